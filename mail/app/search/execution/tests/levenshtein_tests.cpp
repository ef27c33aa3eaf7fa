// Scores, distances, folded tokens and the per-thread word tokenizer of
// the fuzzy matching of suggestions.
#include "mail/app/search/execution/mf_levenshtein.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "platform/foundation/gnd_range.h"

namespace tessel::quillon {
namespace {

// The arithmetic is in whole numbers: "work" against "worker" takes 2 edits over 6 units, 200 / 6
// is 33, and 100 - 33 gives 67. A search word shorter than the candidate is held against the
// candidate's beginning and the result is multiplied by 0.98, so "helo" makes 75, then 73.5, which
// is cut to 73.
TEST(Levenshtein, ScoresCandidateFirstAndSearchWordSecond) {
    struct Case {
        const char* candidate;
        const char* searchWord;
        uint64_t score;
    } cases[] = {
        {"hello", "hello", 100},      {"helloworld", "hello", 98}, // a prefix: distance 0, times 0.98
        {"hello", "helo", 73},        // a prefix within one edit: 75 times 0.98
        {"hello", "hlelo", 80},       // one swap of neighbours
        {"Anna", "anna", 75},         // letter case counts
        {"hi", "hello", 0},           // four edits
        {"abc", "xyz", 0},            // 100 - 100 * 3 / 3
        {"a", "b", 0},                {"", "", 100},
        {"abc", "", 0},               {"", "abc", 0},
        {"inbox", "inb", 98},         {"inbox", "ibnx", 49}, // a swap and one more edit within a prefix
        {"work", "worker", 67},       // the longer search word compared whole: 2 edits, no 0.98
        {"ab", "abcd", 50},           {"éclair", "eclair", 84}, // é is another unit: 100 - 100 / 6
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " / " + c.searchWord);
        // The explicit std::string picks the narrow-text overload; the huge-string case further
        // down passes char16_t text instead.
        EXPECT_EQ(mf_levenshteinScore(std::string(c.candidate), std::string(c.searchWord)), c.score);
    }
}

// With the flag set, the distance is the smallest one from a to some beginning of b, and the units
// after that beginning cost nothing: "hxl" meets "hel" at one edit and the remaining "lo" is free.
// Without the flag the whole of b counts.
TEST(Levenshtein, DistanceTableWithAndWithoutThePrefixFlag) {
    struct Case {
        std::u16string a, b;
        bool prefix;
        uint32_t distance;
    } cases[] = {
        {u"", u"abc", false, 3},       {u"", u"abc", true, 0},        {u"abc", u"", false, 3},
        {u"kitten", u"sitting", false, 3},
        {u"ca", u"ac", false, 1},      // one swap
        {u"ca", u"abc", false, 3},     // optimal string alignment: no edit of a swapped pair
        {u"hel", u"hello", true, 0},   {u"hxl", u"hello", true, 1},   {u"helo", u"hello", true, 1},
        {u"abc", u"abc", true, 0},     // equal lengths: the whole string
        {u"abc", u"xbcdefgh", true, 1},
        {u"\U0001F600", u"\U0001F601", false, 1}, // units, not characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(gnd::GndUTF8FromUTF16(c.a) + " / " + gnd::GndUTF8FromUTF16(c.b));
        EXPECT_EQ(levenshtein_damerau_distance(c.a, c.b, c.prefix), c.distance);
        // No row has a distance above 3, so the rows lie at or under the limit and the minimum
        // changes nothing here. It matters for a row with a larger distance, where the bounded
        // form answers 4, the limit plus one.
        EXPECT_EQ(levenshtein_damerau_distance_within(c.a, c.b, c.prefix, 3), std::min<uint32_t>(c.distance, 4));
    }
}

TEST(Levenshtein, TheBoundedDistanceAgreesWithTheFullOneUpToItsLimit) {
    // Random words over a small alphabet make many near misses, swaps and
    // prefixes; the bounded form must give the same answer wherever it
    // is at most its limit.
    std::mt19937 random(71);
    std::uniform_int_distribution<int> length(0, 9), letter(0, 2);
    auto word = [&] {
        std::u16string w(size_t(length(random)), u'a');
        for (auto& c : w) c = char16_t(u'a' + letter(random));
        return w;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::u16string a = word(), b = word();
        // The prefix flag goes with a shorter first word, and the odd rounds alone set it, so such
        // pairs are met in both modes.
        const bool prefix = a.size() < b.size() && (i & 1);
        // Limit 0 is the extreme case: the bounded form then answers 0 for a match and 1 for
        // everything else.
        for (uint32_t limit : {0u, 1u, 3u, 5u}) {
            const uint32_t full = levenshtein_damerau_distance(a, b, prefix);
            ASSERT_EQ(levenshtein_damerau_distance_within(a, b, prefix, limit), std::min(full, limit + 1))
                << gnd::GndUTF8FromUTF16(a) << " / " << gnd::GndUTF8FromUTF16(b) << " limit " << limit;
        }
    }
}

// A full table for two strings of 300,000 units has 90 billion cells, so the time bound at the end
// fails if such a table is ever filled for these calls.
TEST(Levenshtein, HugeStringsScoreSafelyAndQuickly) {
    const std::u16string huge(300'000, u'x');
    std::u16string hugeNearMiss = huge;
    hugeNearMiss[1000] = u'y';
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mf_levenshteinScore(huge, u"xxx"), 98) << "a short word against a huge candidate is a prefix";
    EXPECT_EQ(mf_levenshteinScore(u"xxx", huge), 0) << "a huge search word is far from a short candidate";
    EXPECT_EQ(mf_levenshteinScore(hugeNearMiss, huge), 100) << "one edit in 300,000 costs less than a point";
    EXPECT_EQ(levenshtein_damerau_distance_within(huge, hugeNearMiss, false, 3), 1u);
    EXPECT_EQ(mf_levenshteinScore(huge, huge), 100);
    EXPECT_EQ(levenshtein_damerau_distance(u"x", huge, true), 0u);
    EXPECT_EQ(levenshtein_damerau_distance(u"xy", huge, true), 1u) << "the prefix scan reads no more than it needs";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A word that holds a digit or an apostrophe is dropped whole, as "R2D2" and "O'Neil" show,
// whereas a hyphen separates two words that are both kept.
TEST(FoldedTokens, TokensAreFoldedAndWordsWithNonLettersLeaveOut) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"Café ÉTÉ", {"cafe", "ete"}},
        {"\uFF29\uFF4E\uFF42\uFF4F\uFF58", {"inbox"}},
        {"Meeting at 10 about R2D2!", {"meeting", "at", "about"}},
        {"  ... 42 !!", {}},
        {"", {}},
        {"Ann-Marie O'Neil", {"ann", "marie"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mf_tokensFoldedWithLocale(c.text, nullptr), c.tokens);
    }
    EXPECT_EQ(mf_foldedStringWithLocale(std::string("ÀÉÎ"), nullptr), "aei");
}

// The returned pointers are held to the end of the case, so a freed tokenizer's address cannot be
// reused and make two different ones compare equal.
TEST(FoldedTokens, TheThreadKeepsOneTokenizerPerLocale) {
    const auto english = gnd::GndLocale::localeWithLocaleIdentifier("en_US");
    const auto turkish = gnd::GndLocale::localeWithLocaleIdentifier("tr_TR");
    auto first = _mf_wordTokenizerWithLocale(u"one", english);
    auto second = _mf_wordTokenizerWithLocale(u"two", turkish);
    auto third = _mf_wordTokenizerWithLocale(u"three", turkish);
    EXPECT_NE(first, second) << "another locale makes a new tokenizer";
    EXPECT_EQ(second, third) << "the same locale reuses it";
    EXPECT_EQ(third->string(), u"three") << "pointed at the new text";
    EXPECT_EQ(mf_tokensFoldedWithLocale("IRMAK", turkish), (std::vector<std::string>{"\u0131rmak"}));

    std::shared_ptr<gnd::GndStringTokenizer> other;
    // The join comes before the comparison, so the write to the captured pointer is complete. Text
    // and locale match those of the third call, which leaves the thread as the one difference.
    std::thread([&] { other = _mf_wordTokenizerWithLocale(u"three", turkish); }).join();
    EXPECT_NE(other, third) << "each thread has its own";
}

} // namespace
} // namespace tessel::quillon
