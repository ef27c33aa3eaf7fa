/*
 * Turns a fuzzy comparison into a yes/no or a three-way answer: no result means no match, an exact
 * match is accepted whatever its score, and otherwise the average must exceed 70, so 70 itself
 * fails.
 */
#include "mail/app/search/mf_search_fuzzy_matching.h"

#include "mail/app/search/mf_fuzzy_string_comparison_result.h"

namespace tessel::quillon {

namespace {
// What every suggester compares with.
constexpr uint64_t kFuzzyOptions = 7;
constexpr unsigned kAcceptedAverageScore = 70;
constexpr double kAlignedWordScore = 70.0;
} // namespace

bool MFSearchPhraseMatches(const std::string& phrase, const std::string& candidate) {
    auto result = mf_fuzzyCompareOptions(phrase, candidate, kFuzzyOptions);
    return result && (result->isExactMatch() || result->averageGlobalScore() > kAcceptedAverageScore);
}

MFSearchNameMatch MFSearchPhraseMatchesName(const std::string& phrase, const std::string& name,
                                            size_t minimumWordLength) {
    auto result = mf_fuzzyCompareOptionsLocale(phrase, name, kFuzzyOptions, gnd::GndLocale::currentLocale());
    if (!result) return MFSearchNameMatch::None;
    if (result->isExactMatch()) return MFSearchNameMatch::Exact;
    if (result->averageGlobalScore() <= kAcceptedAverageScore) return MFSearchNameMatch::None;
    // A good average alone does not make a Loose match: with a minimum of 4 characters, a
    // candidate whose only aligned word is "Jan" still gives None.
    for (const auto& word : result->alignedWordsWithFuzzyThreshold(kAlignedWordScore))
        if (MFSearchCharacterCount(word) >= minimumWordLength) return MFSearchNameMatch::Loose;
    return MFSearchNameMatch::None;
}

size_t MFSearchCharacterCount(const std::string& text) {
    size_t n = 0;
    // Continuation bytes (10xxxxxx) are skipped, so the two bytes of "é" count once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n; // every byte that starts a character
    return n;
}

} // namespace tessel::quillon
