// The words of a text with their places and keys, the prefix property of
// term keys the highlighting relies on, and the phrase matcher's options.
#include "platform/fulltextsieve/fts_phrase_matcher.h"
#include "platform/fulltextsieve/fts_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessel::fulltextsieve {
namespace {

// Runs the enumeration to its end under en_US and copies each token out. The block leaves `stop`
// alone, so no word is dropped. Sort keys are on unless the caller passes 0.
std::vector<FTSieveToken> tokensOf(const std::u16string& text, uint64_t options = kFTSieveTokenizeWithSortKeys) {
    std::vector<FTSieveToken> out;
    FTSieveEnumerateTokens(text, options, gnd::GndLocale::localeWithLocaleIdentifier("en_US"),
                           [&](const FTSieveToken& t, bool&) { out.push_back(t); });
    return out;
}

// The size test comes first because std::equal walks the whole prefix and would read past a
// shorter key. An empty prefix passes against any key.
bool isPrefix(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& key) {
    return prefix.size() <= key.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

TEST(FullTextSieveTokens, WordsComeWithTheirRangesAndNothingBetweenThem) {
    const auto tokens = tokensOf(u"New   York, 2019 — Times!");
    std::vector<std::u16string> texts;
    std::vector<gnd::GndRange> ranges;
    for (const auto& t : tokens) {
        texts.push_back(t.text);
        ranges.push_back(t.range);
        EXPECT_FALSE(t.sortKey.empty());
    }
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"New", u"York", u"2019", u"Times"}));
    // Ranges are place and length in the source text: "New" takes units 0 to 2, the three spaces 3
    // to 5, so "York" starts at 6. The dash is a single unit at 17, which puts "Times" at 19.
    EXPECT_EQ(ranges, (std::vector<gnd::GndRange>{{0, 3}, {6, 4}, {12, 4}, {19, 5}}));
    EXPECT_TRUE(tokens[2].flags & kFTSieveTokenFlagHasNumbers);
    EXPECT_FALSE(tokens[0].flags & kFTSieveTokenFlagDerived);
    EXPECT_TRUE(tokensOf(u"Times", 0)[0].sortKey.empty()) << "keys only when asked";
    EXPECT_TRUE(tokensOf(u"  ,;  ").empty());
}

TEST(FullTextSieveTokens, ADecomposedWordIsNormalisedAndMarkedDerived) {
    const auto tokens = tokensOf(u"cafe\u0301 ok");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].text, u"caf\u00E9");
    // The range counts source units, so it is 5 long (c, a, f, e and the combining accent) while
    // the composed text has 4. That mismatch is what the derived flag warns of.
    EXPECT_EQ(tokens[0].range, (gnd::GndRange{0, 5}));
    EXPECT_TRUE(tokens[0].flags & kFTSieveTokenFlagDerived);
}

TEST(FullTextSieveTokens, EnumerationStopsWhenTheBlockSaysSo) {
    int seen = 0;
    // Assigns the comparison, not the count: `stop` is false at "a" and true at "b", so "c" and
    // "d" are not delivered.
    FTSieveEnumerateTokens(u"a b c d", 0, nullptr, [&](const FTSieveToken&, bool& stop) { stop = ++seen == 2; });
    EXPECT_EQ(seen, 2);
}

TEST(FullTextSieveTokens, ABlockMayEnumerateAnotherTextOnTheSameThread) {
    std::vector<std::u16string> outer, inner;
    FTSieveEnumerateTokens(u"one two", 0, nullptr, [&](const FTSieveToken& t, bool&) {
        outer.push_back(t.text);
        // The inner run starts and finishes inside each outer call, hence "x", "y" twice. An
        // enumerator that kept its place in state shared by the thread could lose the outer text's
        // second word here.
        FTSieveEnumerateTokens(u"x y", 0, nullptr, [&](const FTSieveToken& u, bool&) { inner.push_back(u.text); });
    });
    EXPECT_EQ(outer, (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_EQ(inner, (std::vector<std::u16string>{u"x", u"y", u"x", u"y"}));
}

TEST(FullTextSieveSortKeys, ATermKeyStartsTheKeysOfTheWordsItBeginsAndNoOthers) {
    const auto locale = gnd::GndLocale::localeWithLocaleIdentifier("en_US");
    // The rows cover case, accents on either side, a term longer than the word, and "ß", which has
    // the primary weights of "ss" and so matches "strasse".
    struct Case {
        std::u16string term, word;
        bool prefix;
    } cases[] = {
        {u"new", u"New", true},         {u"ne", u"Newton", true},    {u"york", u"YORK", true},
        {u"cafe", u"Café", true},       {u"émi", u"Emile", true},    {u"new", u"ne", false},
        {u"york", u"new", false},       {u"an", u"Lee", false},      {u"strasse", u"Straße", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term.begin(), c.term.end()));
        EXPECT_EQ(isPrefix(FTSieveCopySortKeyForTerm(c.term, locale), FTSieveCopySortKey(c.word, locale)), c.prefix);
    }
    // Checked by itself because isPrefix accepts an empty key for every word and could not show a
    // difference.
    EXPECT_TRUE(FTSieveCopySortKeyForTerm(u"", locale).empty());
    EXPECT_EQ(FTSieveCopySortKeyForTerm(std::string("new"), locale), FTSieveCopySortKeyForTerm(u"new", locale));
}

TEST(FullTextSievePhraseMatcher, OptionsDecideCasePrefixesAndWhereThePhraseMayStart) {
    // The base set of options; rows take one away with `& ~` to show that this option alone
    // changes the answer, as "inb" finds "Inbox" only while the last word may be a prefix.
    constexpr uint64_t kLoose = kFTSieveMatchCaseInsensitive | kFTSieveMatchDiacriticInsensitive |
                                kFTSieveMatchLastWordPrefix | kFTSieveMatchWidthInsensitive | kFTSieveMatchAnyWord;
    struct Case {
        const char* phrase;
        const char* candidate;
        uint64_t options;
        const char* language;
        bool matches;
    } cases[] = {
        {"inb", "Inbox", kLoose, "en", true},
        {"inb", "Inbox", kLoose & ~kFTSieveMatchLastWordPrefix, "en", false},
        {"last week", "Last Week", kLoose, "en", true},
        {"last we", "Last Week", kLoose, "en", true},
        {"la week", "Last Week", kLoose, "en", false},
        {"week", "Last Week", kLoose, "en", true},
        {"week", "Last Week", kLoose & ~kFTSieveMatchAnyWord, "en", false},
        {"week last", "Last Week", kLoose, "en", false},
        {"LAST", "last", kFTSieveMatchLastWordPrefix, "en", false},
        {"resume", "Résumé", kLoose, "en", true},
        {"resume", "Résumé", kFTSieveMatchCaseInsensitive, "en", false},
        {"\uFF49\uFF4E\uFF42\uFF4F\uFF58", "inbox", kLoose, "en", true},
        {"ırmak", "IRMAK", kLoose, "tr", true},
        {"", "anything", kLoose, "en", false},
        {"...", "anything", kLoose, "en", false},
        {"sent items", "Sent", kLoose, "en", false},
        // Found only by going on from the longest start of the phrase that ends
        // where its first try failed.
        {"a a b a a a c", "a a b a a a b a a a c", kFTSieveMatchAnyWord, "en", true},
    };
    // In the last row the first six words agree from text word 0, then "c" meets "b" at word 6.
    // The "a a" just before it already begins the phrase again, so the match starts at word 4 and
    // ends at word 10.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phrase) + " / " + c.candidate);
        EXPECT_EQ(FTSievePhraseMatcher(std::string(c.phrase), c.language, c.options).matches(std::string(c.candidate)),
                  c.matches);
    }
}

TEST(FullTextSieveTokens, NumbersOfEveryKindAreWordsAndOnlyDecimalDigitsCount) {
    // The Roman numeral twelve and the one-half sign are numbers but not decimal digits, so they
    // make a word without the flag; the Arabic-Indic three is a decimal digit and sets it.
    struct Case {
        std::u16string text;
        bool hasNumbers;
    } cases[] = {{u"\u216B", false}, {u"\u00BD", false}, {u"\u0663", true}, {u"R2D2", true}, {u"abc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        const auto tokens = tokensOf(c.text);
        // Must be an ASSERT: the lines below read tokens[0], which does not exist if no word was
        // found.
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].text, c.text);
        EXPECT_EQ(bool(tokens[0].flags & kFTSieveTokenFlagHasNumbers), c.hasNumbers);
    }
}

TEST(FullTextSieveSortKeys, AWordWhoseKeyIsLongerThanItsTextHasItsWholeKey) {
    // One character that collates as eighteen: its key needs far more room than its length.
    const auto locale = gnd::GndLocale::localeWithLocaleIdentifier("en_US");
    const std::u16string ligature = u"\uFDFA";
    const auto key = FTSieveCopySortKey(ligature, locale);
    // The text is one unit long, so the bound is 1 * 4 + 16 = 20 bytes. Passing it proves that the
    // key outgrows a buffer sized that way, without which the checks below would show little.
    ASSERT_GT(key.size(), ligature.size() * 4 + 16);
    // The closing zero is the key's terminator; a key cut short would not end in it.
    EXPECT_EQ(key.back(), 0);
    // The term's key has no terminator, so it still has to lead the key when more letters follow
    // the ligature.
    EXPECT_TRUE(isPrefix(FTSieveCopySortKeyForTerm(ligature, locale),
                         FTSieveCopySortKey(ligature + u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", locale)));
}

// Every phrase of up to four words of "a" and "b" against every text of up
// to six, beside the plain reading of the rule: the words before the last
// stand together exactly, the last one follows them.
TEST(FullTextSievePhraseMatcher, PhrasesMatchWhereTheirWordsStandTogetherInOrder) {
    // Bit i chooses word i, lowest bit first, so bits 2 with length 3 spells "a b a". Counting
    // through the bits thus gives every text of that length.
    auto spelled = [](unsigned bits, unsigned length) {
        std::vector<std::string> words;
        for (unsigned i = 0; i < length; ++i) words.push_back((bits >> i) & 1 ? "b" : "a");
        return words;
    };
    auto joined = [](const std::vector<std::string>& words) {
        std::string text;
        for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
        return text;
    };
    // 30 phrases (2 + 4 + 8 + 16) meet 127 texts, the empty one included, and each pair is put to
    // both matchers.
    for (unsigned k = 1; k <= 4; ++k)
        for (unsigned pb = 0; pb < (1u << k); ++pb) {
            const auto phrase = spelled(pb, k);
            // Both matchers are built once per phrase and used for all the texts, so a result that
            // depended on an earlier call would show up as well.
            const FTSievePhraseMatcher anywhere(joined(phrase), "en", kFTSieveMatchAnyWord);
            const FTSievePhraseMatcher fromStart(joined(phrase), "en", 0);
            for (unsigned n = 0; n <= 6; ++n)
                for (unsigned cb = 0; cb < (1u << n); ++cb) {
                    const auto text = spelled(cb, n);
                    bool atStart = false, somewhere = false;
                    // Written as a sum because `n - k` is unsigned and would wrap when the phrase
                    // is longer than the text. With k = 4 and n = 2 the loop does not run and both
                    // answers stay false.
                    for (size_t j = 0; j + k <= n; ++j)
                        if (std::equal(phrase.begin(), phrase.end(), text.begin() + long(j))) {
                            somewhere = true;
                            atStart = atStart || j == 0;
                        }
                    SCOPED_TRACE(joined(phrase) + " / " + joined(text));
                    EXPECT_EQ(anywhere.matches(joined(text)), somewhere);
                    EXPECT_EQ(fromStart.matches(joined(text)), atStart);
                }
        }
}

} // namespace
} // namespace tessel::fulltextsieve
