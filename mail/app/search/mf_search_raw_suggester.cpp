/*
 * Offers the typed phrase itself as a suggestion and stores and restores such suggestions. The
 * suggester answers its handler before it returns; the coding class leads a stored dictionary back
 * through initWithCoder to the same factory the suggester uses.
 */
#include "mail/app/search/mf_search_raw_suggester.h"

#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"

namespace tessel::quillon {

namespace {
constexpr const char* kPhraseKey = "phrase";

// Wraps the decoded suggestion in the value type that the coding class's decoder returns.
prim::Ref<prim::Value> rawWithCoder(const prim::Dictionary& coder) {
    return MFSearchSuggestionCodingValue::make(_MFRawSuggestion::initWithCoder(coder));
}
} // namespace

std::string _MFRawSuggestion::title() const {
    return MFFormatLocalized(MFLocalizedString("SEARCH_SUGGESTION_RAW_FORMAT %@"), {phrase_});
}

MFSearchSuggestionCategoryRef _MFRawSuggestion::category() const { return MFSearchSuggestionCategory::rawCategory(); }

const gnd::GndCodingClass& _MFRawSuggestion::secureCodingClass() {
    // Built on the first call and shared by all later ones, so the returned reference stays valid.
    static const gnd::GndCodingClass c{"_MFRawSuggestion", &rawWithCoder, nullptr};
    return c;
}

void _MFRawSuggestion::encodeWithCoder(prim::Dictionary& coder) const { coder.set(kPhraseKey, phrase_); }

MFRawSuggestionRef _MFRawSuggestion::initWithCoder(const prim::Dictionary& coder) {
    auto phrase = coder.getString(kPhraseKey);
    if (!phrase) return nullptr;
    return rawSuggestionForPhrase(std::move(*phrase));
}

std::vector<MFSearchSuggestionCategoryRef> MFSearchRawSuggester::categories() const {
    return {MFSearchSuggestionCategory::rawCategory()};
}

gnd::GndProgressRef MFSearchRawSuggester::generateSuggestionsUsingPhraseManagerHandler(
    const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) {
    // The handler runs exactly once on either path. A missing manager counts as an empty phrase,
    // while a phrase of blanks alone is not empty here and does get a suggestion.
    if (phraseManager && !phraseManager->phrase().empty())
        handler(true, std::vector<MFSearchSuggestionRef>{_MFRawSuggestion::rawSuggestionForPhrase(phraseManager->phrase())});
    else
        handler(true, std::nullopt);
    return MFSearchCompletedProgress();
}

} // namespace tessel::quillon
