// Folding, folded search, word tokens and UTF-8/UTF-16 ranges: the text
// services the search matchers stand on.
#include "platform/foundation/gnd_string_folding.h"
#include "platform/foundation/gnd_string_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/gnd_locale.h"

namespace tessel::gnd {
namespace {

constexpr uint64_t kAllFolding = GndCaseInsensitiveSearch | GndDiacriticInsensitiveSearch | GndWidthInsensitiveSearch;

TEST(StringFolding, EachBitFoldsItsOwnDifferenceOnly) {
    const auto root = GndLocale::systemLocale();
    const auto turkish = GndLocale::localeWithLocaleIdentifier("tr_TR");
    struct Case {
        const char* name;
        std::string text;
        uint64_t options;
        GndLocaleRef locale;
        std::string expected;
    } cases[] = {
        {"case only keeps accents", "CAFÉ", GndCaseInsensitiveSearch, root, "café"},
        {"accents only keep case", "CAFÉ", GndDiacriticInsensitiveSearch, root, "CAFE"},
        {"decomposed accents go too", "Cafe\u0301", kAllFolding, root, "cafe"},
        {"full width letters become ordinary", "\uFF21\uFF22c", GndWidthInsensitiveSearch, root, "ABc"},
        {"half width katakana become full width", "\uFF76", GndWidthInsensitiveSearch, root, "\u30AB"},
        {"no folding bit leaves the text", "ÉTÉ", 0x8, root, "ÉTÉ"},
        {"sharp s folds to ss", "Straße", GndCaseInsensitiveSearch, root, "strasse"},
        {"dotted capital I folds to i in Turkish", "\u0130stanbul", GndCaseInsensitiveSearch, turkish, "istanbul"},
        {"capital I folds to dotless i in Turkish", "IRMAK", GndCaseInsensitiveSearch, turkish, "\u0131rmak"},
        {"capital I folds to i elsewhere", "IRMAK", GndCaseInsensitiveSearch, root, "irmak"},
        {"an absent locale folds by the root rules", "Ünïcödé", kAllFolding, nullptr, "unicode"},
        {"empty stays empty", "", kAllFolding, root, ""},
        {"a mark with no letter before it stays", "\u0301x", GndDiacriticInsensitiveSearch, root, "\u0301x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GndStringByFoldingWithOptions(c.text, c.options, c.locale), c.expected);
    }
}

TEST(StringFolding, UpperCaseFollowsTheLocalesRules) {
    const struct {
        const char* locale;
        const char* text;
        const char* upper;
    } rows[] = {
        {"en_US", "M\xC3\xBCller Mail", "M\xC3\x9CLLER MAIL"},          // ü to Ü
        {"de_DE", "Stra\xC3\x9F" "e", "STRASSE"},                        // ß to SS
        {"tr_TR", "istanbul", "\xC4\xB0STANBUL"},                          // dotted capital I
        {"en_US", "istanbul", "ISTANBUL"},
        {"en_US", "", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(GndUppercaseString(r.text, *GndLocale::localeWithLocaleIdentifier(r.locale)), r.upper) << r.locale;
}

TEST(StringFolding, FoldedSearchFindsWholeCharactersOfTheHaystack) {
    const uint64_t loose = GndCaseInsensitiveSearch | GndDiacriticInsensitiveSearch;
    struct Case {
        const char* name;
        std::u16string haystack, needle;
        uint64_t options;
        GndRange range; // the search range; not found: the whole haystack
        GndRange expected;
    } cases[] = {
        {"plain", u"New York", u"york", loose, {}, {4, 4}},
        {"an accented letter with its combining mark", u"cafe\u0301 noir", u"cafe", loose, {}, {0, 5}},
        {"a precomposed letter", u"Ame\u0301lie Émile", u"emile", loose, {}, {8, 5}},
        {"anchored finds only at the start", u"ann anna", u"anna", loose | GndAnchoredSearch, {}, {kGndNotFound, 0}},
        {"anchored at the start", u"Annabel", u"ann", loose | GndAnchoredSearch, {}, {0, 3}},
        {"within the range only", u"ann ann", u"ann", loose, {1, 6}, {4, 3}},
        {"case counts without the bit", u"Ann", u"ann", GndDiacriticInsensitiveSearch, {}, {kGndNotFound, 0}},
        {"a part of a folded character is no match", u"Stra\u00DFe", u"stras", loose, {}, {kGndNotFound, 0}},
        {"an empty needle", u"abc", u"", loose, {}, {kGndNotFound, 0}},
        {"a range past the end", u"abc", u"a", loose, {2, 5}, {kGndNotFound, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GndRange range = c.range.found() ? c.range : GndRange{0, int64_t(c.haystack.size())};
        EXPECT_EQ(GndRangeOfString(c.haystack, c.needle, c.options, range, nullptr), c.expected);
    }
}

struct Token {
    std::u16string text;
    uint64_t type;
    bool operator==(const Token&) const = default;
};

std::vector<Token> tokens(const std::u16string& text, const GndLocaleRef& locale = nullptr) {
    GndStringTokenizer tokenizer(text, {0, int64_t(text.size())}, GndStringTokenizerUnitWordBoundary, locale);
    std::vector<Token> out;
    while (uint64_t type = tokenizer.advanceToNextToken()) {
        const GndRange r = tokenizer.currentTokenRange();
        out.push_back({text.substr(size_t(r.location), size_t(r.length)), type});
    }
    EXPECT_FALSE(tokenizer.currentTokenRange().found()) << "the end has no range";
    return out;
}

TEST(StringTokenizer, EverySegmentIsATokenAndSaysWhetherItHoldsNonLetters) {
    constexpr uint64_t kNormal = GndStringTokenizerTokenNormal;
    constexpr uint64_t kNonLetters = GndStringTokenizerTokenHasNonLettersMask;
    constexpr uint64_t kNumbers = GndStringTokenizerTokenHasHasNumbersMask | kNonLetters;
    EXPECT_EQ(tokens(u"Hello, wörld 42!"),
              (std::vector<Token>{{u"Hello", kNormal},
                                  {u",", kNormal | kNonLetters},
                                  {u" ", kNormal | kNonLetters},
                                  {u"wörld", kNormal},
                                  {u" ", kNormal | kNonLetters},
                                  {u"42", kNormal | kNumbers},
                                  {u"!", kNormal | kNonLetters}}));
    EXPECT_EQ(tokens(u"cafe\u0301"), (std::vector<Token>{{u"cafe\u0301", kNormal}})) << "a combining mark is no non-letter";
    EXPECT_TRUE(tokens(u"").empty());
}

TEST(StringTokenizer, SetStringStartsOverAndTheRangeIsCutToTheText) {
    const std::u16string text = u"one two";
    GndStringTokenizer tokenizer(text, {4, 100}, GndStringTokenizerUnitWordBoundary, nullptr);
    ASSERT_NE(tokenizer.advanceToNextToken(), GndStringTokenizerTokenNone);
    EXPECT_EQ(tokenizer.currentTokenRange(), (GndRange{4, 3}));
    EXPECT_EQ(tokenizer.advanceToNextToken(), GndStringTokenizerTokenNone);
    tokenizer.setString(u"three", {0, 5});
    ASSERT_NE(tokenizer.advanceToNextToken(), GndStringTokenizerTokenNone);
    EXPECT_EQ(tokenizer.currentTokenRange(), (GndRange{0, 5}));
}

TEST(TextRanges, UTF16RangesBecomeTheBytesOfTheSameCharacters) {
    const std::u16string text = GndUTF16FromUTF8("aé😀b");
    ASSERT_EQ(text.size(), 5u);
    struct Case {
        GndRange in, out;
    } cases[] = {
        {{0, 1}, {0, 1}}, {{1, 1}, {1, 2}}, {{2, 2}, {3, 4}}, {{4, 1}, {7, 1}},
        {{4, 10}, {7, 1}}, // cut to the end
        {{kGndNotFound, 0}, {kGndNotFound, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(GndUTF8RangeFromUTF16Range(text, c.in), c.out);
    EXPECT_EQ(GndUTF8FromUTF16(GndUTF16FromUTF8("x\xff" "y")), "x\uFFFDy") << "bad bytes become U+FFFD";
}

TEST(CharacterClasses, LettersAndSpaces) {
    EXPECT_TRUE(GndCharacterIsLetter(U'a'));
    EXPECT_TRUE(GndCharacterIsLetter(U'\u00E9'));
    EXPECT_TRUE(GndCharacterIsLetter(U'\u0301'));
    EXPECT_FALSE(GndCharacterIsLetter(U'1'));
    EXPECT_FALSE(GndCharacterIsLetter(U','));
    EXPECT_TRUE(GndCharacterIsWhitespaceOrNewline(U'\n'));
    EXPECT_TRUE(GndCharacterIsWhitespaceOrNewline(U'\u00A0'));
    EXPECT_FALSE(GndCharacterIsWhitespaceOrNewline(U','));
    EXPECT_EQ(GndLowercaseString("ANN@Example.ORG", nullptr), "ann@example.org");
}

TEST(CharacterClasses, TheFirstStrongLetterGivesTheNaturalDirection) {
    struct Case {
        std::string text;
        GndWritingDirection direction;
    } cases[] = {
        {"Lunch on Friday", GndWritingDirection::LeftToRight},
        {"\u05E9\u05DC\u05D5\u05DD", GndWritingDirection::RightToLeft},          // Hebrew
        {"\u0645\u0631\u062D\u0628\u0627 Ann", GndWritingDirection::RightToLeft}, // Arabic, then Latin
        {"12: (!) \u05E9\u05DC\u05D5\u05DD", GndWritingDirection::RightToLeft},  // neutrals before the letter
        {"Re: \u05E9\u05DC\u05D5\u05DD", GndWritingDirection::LeftToRight},       // a Latin prefix leads
        {"2026-12-29 !", GndWritingDirection::Natural},
        {"", GndWritingDirection::Natural},
    };
    for (const auto& c : cases) EXPECT_EQ(GndStringNaturalWritingDirection(c.text), c.direction) << c.text;
}

} // namespace
} // namespace tessel::gnd
