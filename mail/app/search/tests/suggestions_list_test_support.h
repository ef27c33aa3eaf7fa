// What the suggestions list's tests share: a delegate that records what the
// list tells it, a top-hit suggestion without a message, and one suggestion
// of each standard category.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_mailbox_suggestion.h"
#include "mail/app/search/mf_search_message_status_suggestion.h"
#include "mail/app/search/mf_search_message_suggestion.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestions_view_controller.h"
#include "mail/app/search/mf_search_time_period_suggestion.h"
#include "mail/app/search/suggestions/mf_contains_suggestion.h"
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"

namespace tessel::quillon {

// Stands in for the search screen. A test sets the fields that hold answers before driving the
// list, then reads the fields that record calls; nothing is checked in here, so the expectations
// stay in the tests.
class RecordingSuggestionsDelegate : public MFSearchSuggestionsViewControllerDelegate {
public:
    bool searchSuggestionsViewControllerShouldShowSuggestionsForCategory(MFSearchSuggestionsViewController&,
                                                                         const MFSearchSuggestionCategoryRef& category) override {
        // Recorded before the answer is worked out, so refused categories appear here as well. A
        // category is listed once for each time the list asks.
        asked.push_back(category->displayName());
        // Matches by the address of the category object, not by name. A test has to put in the
        // same shared object that the list passes here.
        return !refused.count(category.get());
    }
    void searchSuggestionsViewControllerDidSelectSuggestion(MFSearchSuggestionsViewController&,
                                                            const MFSearchSuggestionRef& suggestion) override {
        selected.push_back(suggestion);
    }
    void searchSuggestionsViewControllerDidSelectMessageIndexInformationMall(MFSearchSuggestionsViewController&,
                                                                            const mail::MFMailMessageRef& message,
                                                                            const MFSuggestionsIndexInformation& information,
                                                                            const std::shared_ptr<MessageMiniMall>&) override {
        // Both vectors grow together, so the same index in messages and openedMessages describes
        // one tap. The mini mall is not recorded.
        messages.push_back(information);
        openedMessages.push_back(message);
    }
    std::string addressStringForSearchSuggestionsControllerAddressList(MFSearchSuggestionsViewController&,
                                                                      const std::vector<mail::MFAddress>& addresses) override {
        std::string text;
        // The separator goes in only once there is text, so none leads or trails. An address named
        // Dana Partner followed by a nameless one gives "Dana Partner, " and then the second's
        // bare address; no addresses give an empty string.
        for (const auto& a : addresses) text += (text.empty() ? "" : ", ") + (a.displayName.empty() ? a.address : a.displayName);
        return text;
    }
    void searchSuggestionsViewControllerDidSelectSearchScopeIndex(MFSearchSuggestionsViewController&, int64_t index) override {
        // Only logs the choice. scopeIndex stays as the test set it, so the list is still told the
        // old selection when it asks again.
        scopeIndexes.push_back(index);
    }
    int64_t selectedScopeIndexForSearchSuggestionsController(MFSearchSuggestionsViewController&) override { return scopeIndex; }
    bool shouldDisableGlobalScopeControlForSearchSuggestionsController(MFSearchSuggestionsViewController&) override {
        return disableScopeControl;
    }
    std::shared_ptr<tv::TVViewController>
    searchSuggestionsViewControllerPreviewingContextViewControllerForMessageIndexInformationViewCanShowAsConversation(
        MFSearchSuggestionsViewController&, const std::shared_ptr<tv::TVViewControllerPreviewing>&, const mail::MFMailMessageRef&,
        const MFSuggestionsIndexInformation& information, const std::shared_ptr<tv::TVView>&, bool canShowAsConversation) override {
        // Only the latest preview request is kept, unlike the selections above, which pile up in
        // vectors.
        previewInformation = information;
        previewCouldShowConversation = canShowAsConversation;
        // Null unless the test has set a controller, so by default no preview is offered.
        return preview;
    }
    void searchSuggestionsViewControllerPreviewingContextCommitViewController(
        MFSearchSuggestionsViewController&, const std::shared_ptr<tv::TVViewControllerPreviewing>&,
        const std::shared_ptr<tv::TVViewController>& controller) override {
        committed = controller;
    }
    void searchSuggestionsViewControllerDidDismissPreviewViewControllerCommitting(MFSearchSuggestionsViewController&,
                                                                                 const std::shared_ptr<tv::TVViewController>& controller,
                                                                                 bool committing) override {
        // The controller and the flag come from the same call; a later dismissal overwrites both.
        dismissed = controller;
        dismissedCommitting = committing;
    }

    // Categories the delegate says no to; while it is empty, everything is shown. The raw pointers
    // keep nothing alive, so the categories must live elsewhere.
    std::set<const MFSearchSuggestionCategory*> refused;
    std::vector<std::string> asked;
    std::vector<MFSearchSuggestionRef> selected;
    std::vector<MFSuggestionsIndexInformation> messages;
    std::vector<mail::MFMailMessageRef> openedMessages;
    std::vector<int64_t> scopeIndexes;
    int64_t scopeIndex = 0;
    bool disableScopeControl = false;
    // The first is an answer the test supplies; the other two are filled in by the callbacks and
    // stay null until those come.
    std::shared_ptr<tv::TVViewController> preview, committed, dismissed;
    MFSuggestionsIndexInformation previewInformation;
    bool previewCouldShowConversation = false;
    bool dismissedCommitting = false;
};

// A top hit that stands for no message, counting interactions.
class FakeTopHit : public MFSearchMessageSuggestion {
public:
    // Both base arguments are null, so this suits only tests that never need the message itself.
    // The rank is what tells one fake from another.
    explicit FakeTopHit(int64_t rank) : MFSearchMessageSuggestion(nullptr, nullptr), rank_(rank) {}
    MFSearchSuggestionCategoryRef category() const override { return MFSearchSuggestionCategory::topHitsCategory(); }
    int64_t rankingIndex() const override { return rank_; }
    // Replaces the base behaviour and does not call it, so an interaction has no effect beyond the
    // count.
    void userDidInteract() override { ++interactions; }
    const gnd::GndCodingClass& codingClass() const override {
        // A function-local static, built on the first call and shared by all instances, so the
        // returned reference outlives any single suggestion.
        static const gnd::GndCodingClass c{"FakeTopHit"};
        return c;
    }
    // Writes nothing: the rank is not carried over when a fake is encoded.
    void encodeWithCoder(prim::Dictionary&) const override {}
    const char* className() const override { return "FakeTopHit"; }
    int interactions = 0;

private:
    int64_t rank_;
};

// A suggestion of the people category with the texts given.
class ShownSuggestion : public MFSearchAtomSuggestion {
public:
    // The subtitle may be left out and is then empty. The strings are taken by value and moved
    // into the members.
    ShownSuggestion(std::string title, std::string subtitle = {}) : title_(std::move(title)), subtitle_(std::move(subtitle)) {}
    // Fixed, so suggestions made with different texts all land in the same section.
    MFSearchSuggestionCategoryRef category() const override { return MFSearchSuggestionCategory::peopleCategory(); }
    std::string title() const override { return title_; }
    std::string subtitle() const override { return subtitle_; }
    // Empty: the row is tied to no contact, and only the given texts set it apart.
    std::string contactIdentifier() const override { return {}; }
    const gnd::GndCodingClass& codingClass() const override {
        static const gnd::GndCodingClass c{"ShownSuggestion"};
        return c;
    }
    void encodeWithCoder(prim::Dictionary&) const override {}
    const char* className() const override { return "ShownSuggestion"; }

private:
    std::string title_, subtitle_;
};

// Each instance builds a fresh set through the member initialisers, so tests do not share
// suggestion objects by way of this struct. The raw, person and subject samples all fit the phrase
// "dana".
struct SuggestionSamples {
    MFSearchSuggestionRef raw = _MFRawSuggestion::rawSuggestionForPhrase("dana");
    MFSearchSuggestionRef person =
        MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
            "Dana Partner", MFSearchSuggestionCategory::peopleCategory(), {"authorEmailAddresses"}, {"dana@example.com"}, "", 100, 1);
    // Takes the first of the standard periods, so that list must not be empty.
    MFSearchSuggestionRef date =
        MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod(MFSearchHumanTimePeriod::humanTimePeriods()->front());
    MFSearchSuggestionRef subject = _MFContainsSuggestion::suggestionForPhrase<_MFSubjectContainsSuggestion>("dana");
    // A second status sample beside the flagged one below, for tests that need the canned kind.
    MFSearchSuggestionRef canned = MFSearchMessageUnreadCannedStatusSuggestion::suggestion();
    MFSearchSuggestionRef other = MFSearchMessageFlaggedStatusSuggestion::suggestion();
    // Names no mailbox, which is enough to fill a section. A test that needs a real one builds its
    // own, as the picture test does with its inbox.
    MFSearchSuggestionRef mailbox = MFSearchMailboxSuggestion::suggestionForMailboxes({});
    // Has rank 0 and no message, so it can stand in the top hits section but cannot supply content
    // for a message cell.
    MFSearchSuggestionRef topHit = std::make_shared<FakeTopHit>(0);
};

} // namespace tessel::quillon
