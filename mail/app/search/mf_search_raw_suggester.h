// The raw suggester and its suggestion: the typed phrase itself, to be
// searched in the message text or in the subject.
#pragma once

#include <memory>
#include <string>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "mail/app/search/mf_search_suggester.h"

namespace tessel::quillon {

class _MFRawSuggestion;
using MFRawSuggestionRef = std::shared_ptr<_MFRawSuggestion>;

class _MFRawSuggestion : public MFSearchAtomSuggestion {
public:
    static MFRawSuggestionRef rawSuggestionForPhrase(std::string phrase) {
        return std::make_shared<_MFRawSuggestion>(std::move(phrase));
    }
    explicit _MFRawSuggestion(std::string phrase) : phrase_(std::move(phrase)) {}

    const std::string& phrase() const { return phrase_; }
    void setPhrase(std::string phrase) { phrase_ = std::move(phrase); }

    // "SEARCH_SUGGESTION_RAW_FORMAT %@" filled with the phrase.
    std::string title() const override;
    std::string atomTitle() const override { return phrase_; }
    std::string subtitle() const override { return ""; }
    std::string contactIdentifier() const override { return ""; }
    MFSearchSuggestionCategoryRef category() const override;

    // "phrase"; a stored suggestion without one does not decode.
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static MFRawSuggestionRef initWithCoder(const prim::Dictionary& coder);

    const char* className() const override { return "_MFRawSuggestion"; }

private:
    std::string phrase_;
};

class MFSearchRawSuggester : public MFSearchSuggester {
public:
    static std::shared_ptr<MFSearchRawSuggester> suggester() { return std::make_shared<MFSearchRawSuggester>(); }

    std::vector<MFSearchSuggestionCategoryRef> categories() const override;
    // One raw suggestion of a phrase that is not empty; none otherwise.
    gnd::GndProgressRef generateSuggestionsUsingPhraseManagerHandler(
        const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) override;
};

} // namespace tessel::quillon
