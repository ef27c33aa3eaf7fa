// The people and subject categories of the index suggestions, with their
// scopes, and the "contains" suggestions that offer the typed phrase
// itself as a search of the subject or of the people fields.
//
// The categories are MFSearchSuggestionCategory::peopleCategory(),
// peopleContainsCategory(), subjectCategory() and subjectContainsCategory(),
// defined here: each is made once, on first use from any thread.
//
//   auto s = _MFContainsSuggestion::suggestionForPhrase<_MFPeopleContainsSuggestion>("ann");
//   s->criterionWithSelectedScope(scopeOf(s->category(), "people-to"));   // recipient contains "ann"
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"

namespace tessel::quillon {

// What an index suggestion gives the exact scopes of the people and subject
// categories: the addresses or subjects it stands for, in order. The index
// suggestion class implements it.
class MFSearchAttributeValuesProviding {
public:
    virtual ~MFSearchAttributeValuesProviding() = default;
    virtual std::vector<std::string> attributeValues() const = 0;
};

class _MFContainsSuggestion : public MFSearchAtomSuggestion {
public:
    // A new suggestion of the class named for the phrase.
    template <class T>
    static std::shared_ptr<T> suggestionForPhrase(std::string phrase) {
        return std::make_shared<T>(std::move(phrase));
    }
    // initWithPhrase: there is no suggestion without a phrase to offer.
    explicit _MFContainsSuggestion(std::string phrase) : phrase_(std::move(phrase)) {}

    const std::string& phrase() const { return phrase_; }
    void setPhrase(std::string phrase) { phrase_ = std::move(phrase); }

    // The token shows the phrase; there is neither subtitle nor contact.
    std::string atomTitle() const override { return phrase_; }
    std::string subtitle() const override { return {}; }
    std::string contactIdentifier() const override { return {}; }

    // Key "phrase".
    void encodeWithCoder(prim::Dictionary& coder) const override;

protected:
    // The phrase of a coder; empty when it has none (or not a string).
    static std::string phraseFromCoder(const prim::Dictionary& coder);

private:
    std::string phrase_;
};

class _MFSubjectContainsSuggestion final : public _MFContainsSuggestion {
public:
    using _MFContainsSuggestion::_MFContainsSuggestion;

    // "SEARCH_SUGGESTION_SUBJECT_CONTAINS_FORMAT %@" filled with the phrase.
    std::string title() const override;
    MFSearchSuggestionCategoryRef category() const override;

    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    static std::shared_ptr<_MFSubjectContainsSuggestion> initWithCoder(const prim::Dictionary& coder);
    const char* className() const override { return "_MFSubjectContainsSuggestion"; }
};

class _MFPeopleContainsSuggestion final : public _MFContainsSuggestion {
public:
    using _MFContainsSuggestion::_MFContainsSuggestion;

    // The sender-contains format until one is set (the collater sets the
    // recipient one when people are scoped to recipients); read once, it
    // stays.
    const std::string& suggestionFormatString() const;
    void setSuggestionFormatString(std::string format) { format_ = std::move(format); }

    // The format filled with the phrase.
    std::string title() const override;
    MFSearchSuggestionCategoryRef category() const override;

    // Keys "phrase" and, once set or read, "suggestionFormatString".
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    static std::shared_ptr<_MFPeopleContainsSuggestion> initWithCoder(const prim::Dictionary& coder);
    const char* className() const override { return "_MFPeopleContainsSuggestion"; }

private:
    mutable std::string format_;
};

} // namespace tessel::quillon
