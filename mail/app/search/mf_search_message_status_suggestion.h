// The message-status suggestions: unread, flagged, VIP and has
// attachments, and their canned forms (their own category), offered by the
// message-status suggester.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "mail/app/search/mf_search_suggester.h" // MFSearchSuggestionPhraseManager

namespace tessel::quillon {

class MFSearchMessageStatusSuggestion;
using MFSearchMessageStatusSuggestionRef = std::shared_ptr<MFSearchMessageStatusSuggestion>;

class MFSearchMessageStatusSuggestion : public MFSearchAtomSuggestion {
public:
    enum class Status { Unread, Flagged, VIP, HasAttachments };

    // A suggestion of the class `Class` with the given texts: the words
    // are kept followed by the title.
    template <class Class>
    static std::shared_ptr<Class> suggestionWithTitleAtomTitleWordsCriterion(std::string title, std::string atomTitle,
                                                                             std::vector<std::string> words,
                                                                             mail::MFMessageCriterionRef criterion) {
        return std::make_shared<Class>(std::move(title), std::move(atomTitle), std::move(words), std::move(criterion));
    }

    virtual Status status() const = 0;
    virtual bool isCanned() const { return false; }

    // Not offered again once a token has its criterion; otherwise offered
    // when one of its words matches the phrase (has attachments: and when
    // the mailboxes the tokens restrict the search to hold attachments).
    // With the suggester, in mf_search_message_status_suggester.cpp.
    bool matchesUsingPhraseManager(const MFSearchSuggestionPhraseManager& phraseManager) const;

    std::string title() const override { return title_; }
    std::string atomTitle() const override { return atomTitle_.empty() ? title_ : atomTitle_; }
    std::string subtitle() const override { return ""; }
    std::string contactIdentifier() const override { return ""; }
    mail::MFMessageCriterionRef criterion() const override { return criterion_; }
    const std::vector<std::string>& words() const { return words_; }
    MFSearchSuggestionCategoryRef category() const override;
    std::shared_ptr<tv::TVImage> image() const override;
    std::shared_ptr<tv::TVImage> atomImage() const override;

    // "title", "atomTitle", "words" (the title included) and "criterion"
    // (the criterion's defaults array). Without a word, a title or exactly
    // one criterion a stored suggestion does not decode.
    void encodeWithCoder(prim::Dictionary& coder) const override;
    template <class Class>
    static std::shared_ptr<Class> initWithCoderOfClass(const prim::Dictionary& coder) {
        auto fields = decodedFields(coder);
        if (!fields) return nullptr;
        return suggestionWithTitleAtomTitleWordsCriterion<Class>(std::move(fields->title), std::move(fields->atomTitle),
                                                                 std::move(fields->words), std::move(fields->criterion));
    }
    static gnd::GndClassList codingMembers();

    MFSearchMessageStatusSuggestion(std::string title, std::string atomTitle, std::vector<std::string> words,
                                    mail::MFMessageCriterionRef criterion);

protected:
    struct Fields {
        std::string title;
        std::string atomTitle;
        std::vector<std::string> words;
        mail::MFMessageCriterionRef criterion;
    };
    static std::optional<Fields> decodedFields(const prim::Dictionary& coder);

private:
    std::string title_;
    std::string atomTitle_;
    mail::MFMessageCriterionRef criterion_;
    std::vector<std::string> words_;
    // Made on first use and kept: the list image (the flagged suggestion
    // keeps one per flag style) and the token image.
    mutable std::mutex imagesMutex_;
    mutable std::shared_ptr<tv::TVImage> listImage_;
    mutable std::shared_ptr<tv::TVImage> shapeListImage_;
    mutable std::shared_ptr<tv::TVImage> atomImage_;
};

// The four statuses and their canned forms. `suggestion()` makes the
// status's suggestion from the string table and the common search words.
#define MF_SEARCH_STATUS_SUGGESTION_CLASS(Name, Parent, StatusValue, Canned)                                  \
    class Name : public Parent {                                                                             \
    public:                                                                                                  \
        using Parent::Parent;                                                                                \
        static std::shared_ptr<Name> suggestion();                                                           \
        static const gnd::GndCodingClass& secureCodingClass();                                               \
        const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }              \
        const char* className() const override { return #Name; }                                             \
        Status status() const override { return Status::StatusValue; }                                       \
        bool isCanned() const override { return Canned; }                                                    \
    }

MF_SEARCH_STATUS_SUGGESTION_CLASS(MFSearchMessageUnreadStatusSuggestion, MFSearchMessageStatusSuggestion, Unread, false);
MF_SEARCH_STATUS_SUGGESTION_CLASS(MFSearchMessageFlaggedStatusSuggestion, MFSearchMessageStatusSuggestion, Flagged, false);
MF_SEARCH_STATUS_SUGGESTION_CLASS(MFSearchMessageVIPStatusSuggestion, MFSearchMessageStatusSuggestion, VIP, false);
MF_SEARCH_STATUS_SUGGESTION_CLASS(MFSearchMessageHasAttachmentsStatusSuggestion, MFSearchMessageStatusSuggestion,
                                  HasAttachments, false);
MF_SEARCH_STATUS_SUGGESTION_CLASS(MFSearchMessageUnreadCannedStatusSuggestion, MFSearchMessageUnreadStatusSuggestion,
                                  Unread, true);
MF_SEARCH_STATUS_SUGGESTION_CLASS(MFSearchMessageFlaggedCannedStatusSuggestion, MFSearchMessageFlaggedStatusSuggestion,
                                  Flagged, true);
MF_SEARCH_STATUS_SUGGESTION_CLASS(MFSearchMessageVIPCannedStatusSuggestion, MFSearchMessageVIPStatusSuggestion, VIP, true);
MF_SEARCH_STATUS_SUGGESTION_CLASS(MFSearchMessageHasAttachmentsCannedStatusSuggestion,
                                  MFSearchMessageHasAttachmentsStatusSuggestion, HasAttachments, true);

#undef MF_SEARCH_STATUS_SUGGESTION_CLASS

} // namespace tessel::quillon
