// String services of the fuzzy matching of suggestions: a 0 to 100
// similarity of a candidate word to a searched word over an edit distance
// (insertions, deletions, substitutions and swaps of two neighbours, each
// costing 1, by UTF-16 unit, with a prefix mode for words still being
// typed), the folded form of a text and its folded word tokens.
//
//   mf_levenshteinScore("helloworld", "hello");     // 98: a prefix
//   mf_tokensFoldedWithLocale("Café ÉTÉ 42", {});   // {"cafe", "ete"}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/gnd_locale.h"
#include "platform/foundation/gnd_string_tokenizer.h"

namespace tessel::quillon {

// The edit distance of `a` to `b`; with `prefix`, to the closest prefix of
// `b` at least as long as `a` (the score sets it when `a` is the shorter).
// Two rows of counters; any length.
uint32_t levenshtein_damerau_distance(std::u16string_view a, std::u16string_view b, bool prefix);
// The same distance when it is at most `limit`, else limit + 1; it looks
// only at the cells within `limit` of the diagonal, so a huge text costs
// time in proportion to its length.
uint32_t levenshtein_damerau_distance_within(std::u16string_view a, std::u16string_view b, bool prefix,
                                             uint32_t limit);

// How well the receiver (a candidate word) matches the searched word, 0 to
// 100: 100 when both are empty, 0 when one is; 0 beyond 3 edits; else
// 100 - edits * 100 / length of the searched word, times 0.98 (truncated)
// when the searched word is the shorter.
uint64_t mf_levenshteinScore(std::u16string_view receiver, std::u16string_view searchWord);
uint64_t mf_levenshteinScore(const std::string& receiver, const std::string& searchWord);

// The text folded without regard to case, accents or width (options 385)
// for the locale (absent: the root rules).
inline constexpr uint64_t kMFLevenshteinFoldingOptions = 385;
std::string mf_foldedStringWithLocale(const std::string& text, const gnd::GndLocaleRef& locale);
std::u16string mf_foldedStringWithLocale(const std::u16string& text, const gnd::GndLocaleRef& locale);

// The folded word tokens of the text in order, without the tokens holding
// anything but letters (numbers, punctuation, spaces); empty when none.
std::vector<std::string> mf_tokensFoldedWithLocale(const std::string& text, const gnd::GndLocaleRef& locale);

// The calling thread's word tokenizer set to the text, for the locale
// (absent: the system locale). One is kept per thread under
// "MFCachedWordTokenizer" with its locale under
// "MFCachedWordTokenizerLocale", and made again when the locale changes, so
// a walk over its tokens must end before the thread tokenizes again.
inline constexpr const char* kMFCachedWordTokenizerKey = "MFCachedWordTokenizer";
inline constexpr const char* kMFCachedWordTokenizerLocaleKey = "MFCachedWordTokenizerLocale";
std::shared_ptr<gnd::GndStringTokenizer> _mf_wordTokenizerWithLocale(const std::u16string& text,
                                                                     const gnd::GndLocaleRef& locale);

} // namespace tessel::quillon
