/*
 * Folds text by case, width and accents through ICU, and builds searching and comparing on that
 * folding. The work is done in UTF-16; the UTF-8 functions convert on the way in and, where they
 * return text, on the way out. Folding runs its steps in a fixed order, with a shortcut for ASCII.
 * A search folds both sides with the same options and keeps a table from folded offsets back to
 * the haystack, because folding can change the length of the text. When an ICU call fails, the
 * folding steps return their input unchanged.
 */
#include "platform/foundation/gnd_string_folding.h"

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace tessel::gnd {

namespace {

// With none of these bits set, text passes through unfolded; GndAnchoredSearch is a search option
// and does not count.
constexpr uint64_t kFoldingBits = GndCaseInsensitiveSearch | GndDiacriticInsensitiveSearch | GndWidthInsensitiveSearch;

bool isTurkic(const GndLocaleRef& locale) {
    if (!locale) return false;
    const std::string language = locale->languageCode();
    return language == "tr" || language == "az";
}

bool isMark(UChar32 c) {
    // Takes in nonspacing, spacing and enclosing marks, so many vowel signs of Indic scripts count
    // here as well as accents.
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

std::u16string caseFolded(const std::u16string& text, bool turkic) {
    const uint32_t options = turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    // Full case folding grows a unit to at most three.
    std::u16string out(text.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), options, &status);
    if (U_FAILURE(status)) return text;
    out.resize(size_t(length));
    return out;
}

// Full-width and half-width forms become their ordinary characters.
std::u16string widthFolded(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) return text;
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        UChar32 c;
        const size_t start = i;
        U16_NEXT(text.data(), i, text.size(), c);
        const int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapping;
        // Only wide and narrow forms are replaced: U+FF21 becomes "A", while other compatibility
        // characters, such as the ligature U+FB01, are copied as they are.
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getDecomposition(c, mapping)) {
            out.append(mapping.getBuffer(), size_t(mapping.length()));
        } else {
            out.append(text, start, i - start);
        }
    }
    return out;
}

// Letters lose their accents: decomposed, the marks dropped, composed again.
std::u16string diacriticFolded(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    // This UnicodeString constructor borrows the buffer of text instead of copying it; text
    // outlives the call, so the buffer stays valid.
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString(false, text.data(), int32_t(text.size())), status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // A mark with no letter before it is kept: there is nothing to
        // fold it into.
        if (!isMark(c) || stripped.isEmpty()) stripped.append(c);
        i += U16_LENGTH(c);
    }
    // Composing rebuilds what decomposition split and stripping left alone, such as Hangul
    // syllables, whose parts are letters and not marks.
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) return text;
    return std::u16string(composed.getBuffer(), size_t(composed.length()));
}

bool isASCII(const std::u16string& text) {
    for (char16_t unit : text)
        if (unit >= 0x80) return false;
    return true;
}

} // namespace

std::u16string GndStringByFoldingWithOptions(const std::u16string& text, uint64_t options, const GndLocaleRef& locale) {
    if (!(options & kFoldingBits) || text.empty()) return text;
    if (isASCII(text) && !(isTurkic(locale) && (options & GndCaseInsensitiveSearch))) {
        // ASCII has no accents or width forms: only the letter case folds.
        std::u16string out = text;
        if (options & GndCaseInsensitiveSearch)
            for (char16_t& unit : out)
                if (unit >= u'A' && unit <= u'Z') unit = char16_t(unit + 32);
        return out;
    }
    std::u16string out = text;
    if (options & GndCaseInsensitiveSearch) out = caseFolded(out, isTurkic(locale));
    // Width goes before accents: the half-width voiced sound mark U+FF9E is not a mark by
    // category, and only after it becomes U+3099 can the next step drop it.
    if (options & GndWidthInsensitiveSearch) out = widthFolded(out);
    if (options & GndDiacriticInsensitiveSearch) out = diacriticFolded(out);
    return out;
}

std::string GndStringByFoldingWithOptions(const std::string& text, uint64_t options, const GndLocaleRef& locale) {
    // Returning before the conversion keeps the bytes exactly as they came, invalid UTF-8
    // included.
    if (!(options & kFoldingBits) || text.empty()) return text;
    return GndUTF8FromUTF16(GndStringByFoldingWithOptions(GndUTF16FromUTF8(text), options, locale));
}

// Folds the needle whole and the range character by character, then compares at each folded
// offset. A match must start and end on character boundaries. In "Straße", ignoring case, ß
// becomes "ss" at folded offsets 4 and 5: the needle "ss" is found and maps back to {4, 1}, while
// "as" would end at offset 5, inside ß, and is refused.
GndRange GndRangeOfString(const std::u16string& haystack, const std::u16string& needle, uint64_t options,
                          GndRange searchRange, const GndLocaleRef& locale) {
    const int64_t size = int64_t(haystack.size());
    // The length is compared with the room left after the location, so searchRange.end() cannot
    // overflow or pass the text below.
    if (needle.empty() || !searchRange.found() || searchRange.location < 0 || searchRange.length < 0 ||
        searchRange.location > size || searchRange.length > size - searchRange.location)
        return {};
    const std::u16string foldedNeedle = GndStringByFoldingWithOptions(needle, options, locale);
    if (foldedNeedle.empty()) return {};

    // The range is folded one character (a code point with the marks that
    // follow it) at a time, so that every place in the folded text maps
    // back to whole characters of the haystack.
    std::u16string folded;
    std::vector<int64_t> origin;   // haystack offset of each folded unit's character
    std::vector<bool> boundary;    // a character starts at this folded offset
    const size_t end = size_t(searchRange.end());
    for (size_t i = size_t(searchRange.location); i < end;) {
        const size_t start = i;
        UChar32 c;
        U16_NEXT(haystack.data(), i, end, c);
        while (i < end) {
            size_t next = i;
            UChar32 mark;
            U16_NEXT(haystack.data(), next, end, mark);
            if (!isMark(mark)) break;
            i = next;
        }
        const std::u16string character = haystack.substr(start, i - start);
        const std::u16string foldedCharacter = GndStringByFoldingWithOptions(character, options, locale);
        boundary.resize(folded.size() + 1, false);
        boundary[folded.size()] = true;
        folded += foldedCharacter;
        // Every unit a character folds to gets that character's start, so origin stays as long as
        // folded.
        origin.resize(folded.size(), int64_t(start));
    }
    boundary.resize(folded.size() + 1, false);
    boundary[folded.size()] = true;
    // This extra entry lets a match that runs to the end of the folded text map to the end of the
    // range.
    origin.push_back(searchRange.end());

    // Offset in the haystack where the character at folded offset f starts
    // (f is a boundary).
    auto haystackOffset = [&](size_t f) { return origin[f]; };

    for (size_t at = 0; at + foldedNeedle.size() <= folded.size(); ++at) {
        if (boundary[at] && boundary[at + foldedNeedle.size()] &&
            folded.compare(at, foldedNeedle.size(), foldedNeedle) == 0) {
            const int64_t from = haystackOffset(at);
            return {from, haystackOffset(at + foldedNeedle.size()) - from};
        }
        if (options & GndAnchoredSearch) break;
    }
    return {};
}

bool GndCharacterIsLetter(char32_t c) {
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool GndCharacterIsWhitespaceOrNewline(char32_t c) {
    return u_isUWhiteSpace(UChar32(c)) != 0;
}

char32_t GndCharacterAtIndex(std::u16string_view text, size_t index) {
    if (index >= text.size()) return 0;
    UChar32 c;
    // The macro advances index, which is this function's own copy. An index on the second half of
    // a pair gives that half alone.
    U16_NEXT(text.data(), index, text.size(), c);
    return char32_t(c);
}

GndWritingDirection GndStringNaturalWritingDirection(const std::string& text) {
    const std::u16string text16 = GndUTF16FromUTF8(text);
    // ICU takes a 32-bit length, so longer text reports no direction instead of being cut.
    if (text16.empty() || text16.size() > size_t(INT32_MAX)) return GndWritingDirection::Natural;
    switch (ubidi_getBaseDirection(text16.data(), int32_t(text16.size()))) {
    case UBIDI_LTR: return GndWritingDirection::LeftToRight;
    case UBIDI_RTL: return GndWritingDirection::RightToLeft;
    default: return GndWritingDirection::Natural;
    }
}

std::string GndLowercaseString(const std::string& text, const GndLocaleRef& locale) {
    const std::u16string text16 = GndUTF16FromUTF8(text);
    if (text16.empty()) return {};
    const std::string id = locale ? locale->localeIdentifier() : std::string();
    // Lower case can be longer than the text: under the root rules İ becomes i with U+0307, two
    // units for one.
    std::u16string out(text16.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(out.data(), int32_t(out.size()), text16.data(), int32_t(text16.size()),
                                        id.empty() ? "" : id.c_str(), &status);
    if (U_FAILURE(status)) return text;
    out.resize(size_t(length));
    return GndUTF8FromUTF16(out);
}

bool GndStringsEqualCaseInsensitive(const std::string& a, const std::string& b, const GndLocaleRef& locale) {
    // Full case folding makes "Straße" and "STRASSE" equal, both being "strasse"; accents still
    // count, so "é" and "e" differ.
    return GndStringByFoldingWithOptions(a, GndCaseInsensitiveSearch, locale) ==
           GndStringByFoldingWithOptions(b, GndCaseInsensitiveSearch, locale);
}

} // namespace tessel::gnd
