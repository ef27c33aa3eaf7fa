// Folding and searching text without regard to case, accents or
// character width, by the Unicode rules of ICU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/gnd_locale.h"
#include "platform/foundation/gnd_range.h"

namespace tessel::gnd {

// Comparison options (bits as the platform's string class numbers them).
inline constexpr uint64_t GndCaseInsensitiveSearch = 1;
inline constexpr uint64_t GndAnchoredSearch = 8;
inline constexpr uint64_t GndDiacriticInsensitiveSearch = 128;
inline constexpr uint64_t GndWidthInsensitiveSearch = 256;

// The text folded by the case (1), diacritic (128) and width (256) bits
// of `options`; other bits are ignored. Case folding follows the locale's
// language (the dotted and dotless i of Turkish and Azeri); an absent
// locale folds by the root rules.
std::u16string GndStringByFoldingWithOptions(const std::u16string& text, uint64_t options, const GndLocaleRef& locale);
std::string GndStringByFoldingWithOptions(const std::string& text, uint64_t options, const GndLocaleRef& locale);

// Where `needle` first occurs in `haystack` within `searchRange`, compared
// under the folding bits of `options`; with GndAnchoredSearch only at the
// start of the range. The range found covers whole characters of the
// haystack (an accented letter with its combining marks). Not found (or
// an empty needle, or a range outside the haystack): {kGndNotFound, 0}.
GndRange GndRangeOfString(const std::u16string& haystack, const std::u16string& needle, uint64_t options,
                          GndRange searchRange, const GndLocaleRef& locale);
inline GndRange GndRangeOfString(const std::u16string& haystack, const std::u16string& needle, uint64_t options,
                                 const GndLocaleRef& locale) {
    return GndRangeOfString(haystack, needle, options, {0, int64_t(haystack.size())}, locale);
}

// Character classes by the Unicode properties: letters (marks count with
// their letter), and white space or line breaks.
bool GndCharacterIsLetter(char32_t c);
bool GndCharacterIsWhitespaceOrNewline(char32_t c);
// The code point that starts at a UTF-16 index (a lone surrogate as
// itself); 0 past the end.
char32_t GndCharacterAtIndex(std::u16string_view text, size_t index);

// The direction the text reads in by itself: that of its first letter of
// a strong direction (the Unicode bidirectional rules for a paragraph);
// none for text without one (digits, punctuation, empty).
enum class GndWritingDirection { Natural = -1, LeftToRight = 0, RightToLeft = 1 };
GndWritingDirection GndStringNaturalWritingDirection(const std::string& text);

// The text in lower case by the locale's rules (absent: the root rules).
std::string GndLowercaseString(const std::string& text, const GndLocaleRef& locale);

// Equal when folded without regard to case under the locale's rules.
bool GndStringsEqualCaseInsensitive(const std::string& a, const std::string& b, const GndLocaleRef& locale);

} // namespace tessel::gnd
