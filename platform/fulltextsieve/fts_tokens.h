// FullTextSieve, the full-text library: the words of a text with their
// places and collation sort keys, and the sort key of a typed term. A
// term's key is a byte prefix of the key of every word that begins with the
// term under the locale's collation at primary strength (letter case and
// accents aside), which is how highlighting finds the words a term starts.
//
//   FTSieveEnumerateTokens(text, kFTSieveTokenizeWithSortKeys, locale,
//                          [&](const FTSieveToken& token, bool& stop) { ... });
//   std::vector<uint8_t> key = FTSieveCopySortKeyForTerm(u"new", locale);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_locale.h"
#include "platform/foundation/gnd_range.h"

namespace tessel::fulltextsieve {

// Enumeration options: give every token its sort key.
inline constexpr uint64_t kFTSieveTokenizeWithSortKeys = 4096;

// Token flags.
// The token's text is not the text's own units (it was normalised), so
// its place in the text must be found again rather than counted from it.
inline constexpr uint32_t kFTSieveTokenFlagDerived = 2;
// The token holds a digit.
inline constexpr uint32_t kFTSieveTokenFlagHasNumbers = 4;

struct FTSieveToken {
    std::u16string text;
    gnd::GndRange range;          // UTF-16 units of the enumerated text
    std::vector<uint8_t> sortKey; // empty without kFTSieveTokenizeWithSortKeys
    uint32_t flags = 0;
};

// Calls `block` for every word of the text (segments with a letter or a
// digit; the spaces and punctuation between words are not tokens), in
// order, until it sets `stop`. An absent locale is the system locale.
void FTSieveEnumerateTokens(const std::u16string& text, uint64_t options, const gnd::GndLocaleRef& locale,
                            const std::function<void(const FTSieveToken& token, bool& stop)>& block);

// The sort key of a word at primary strength, as tokens carry it.
std::vector<uint8_t> FTSieveCopySortKey(const std::u16string& word, const gnd::GndLocaleRef& locale);
// The key of a typed term: the word's key without its terminator, so that
// it is a prefix of the keys of the words that begin with the term.
std::vector<uint8_t> FTSieveCopySortKeyForTerm(const std::u16string& term, const gnd::GndLocaleRef& locale);
std::vector<uint8_t> FTSieveCopySortKeyForTerm(const std::string& term, const gnd::GndLocaleRef& locale);

} // namespace tessel::fulltextsieve
