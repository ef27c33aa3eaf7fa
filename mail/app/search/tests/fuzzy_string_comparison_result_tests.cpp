// The fuzzy comparison of a typed phrase with candidate names: word scores,
// greedy alignments, the log score, the exact match and the per-thread
// matcher cache.
#include "mail/app/search/mf_fuzzy_string_comparison_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tessel::quillon {
namespace {

using Alignment = MFFuzzyStringComparisonResult::Alignment;

// Options 7 sets bits 0 to 2, which the exact match cases below rely on for ignoring case and
// accepting a prefix. The locale is fixed so that results do not depend on the machine's settings.
MFFuzzyStringComparisonResultRef compare(const std::string& phrase, const std::string& candidate) {
    return mf_fuzzyCompareOptionsLocale(phrase, candidate, 7, gnd::GndLocale::localeWithLocaleIdentifier("en_US"));
}

TEST(FuzzyStringComparison, WithoutWordsOnEitherSideEverythingIsZeroOrEmpty) {
    // Either side can lack words: the phrase is empty, the candidate is only punctuation, or, in
    // the last pair, both hold only digits and punctuation. "42" therefore does not match itself
    // here.
    for (auto [phrase, candidate] : {std::pair{"", "Inbox"}, std::pair{"inbox", "..."}, std::pair{"42 !", "42"}}) {
        SCOPED_TRACE(std::string(phrase) + " / " + candidate);
        auto r = compare(phrase, candidate);
        // The matrix is null, not an empty one, so callers must test it before dereferencing.
        EXPECT_FALSE(r->allScoreCombinations());
        EXPECT_TRUE(r->hasEmptySentence());
        EXPECT_EQ(r->bestGlobalScore(), 0u);
        EXPECT_EQ(r->worstGlobalScore(), 0u);
        EXPECT_EQ(r->averageGlobalScore(), 0u);
        EXPECT_EQ(r->lastWordScore(), 0u);
        EXPECT_TRUE(r->alignment().empty());
        EXPECT_TRUE(r->tailAlignment().empty());
        EXPECT_TRUE(r->perfectAlignment().empty());
        EXPECT_EQ(r->perfectAlignmentScore(), 0u);
        EXPECT_TRUE(r->alignedWordsWithFuzzyThreshold(70).empty());
        // With nothing aligned there is no likelihood term, and the gap term is that of zero gaps:
        // ln 0.8 - ln 0.2 = ln 4, weighted by 0.005.
        EXPECT_DOUBLE_EQ(r->alignmentLogScore(), 0.005 * std::log(4.0));
    }
}

TEST(FuzzyStringComparison, ScoresAndAlignmentsOfTheEdgeCases) {
    struct Case {
        const char* name;
        const char* phrase;
        const char* candidate;
        // These summarise each search word's best score, whether or not that word won a column.
        // "abc ab" against "abc" gives 100 and 98, so the average is 99 although "abc" stays
        // unaligned. "ann helo" gives (100 + 73) / 2 = 86.5, kept as 86.
        uint64_t best, average, worst, lastWord;
        // Entry i is the candidate word index taken by search word i, or -1 for none. The last
        // search word chooses first, so "ab" takes the only column at 98 and "abc" gets -1 despite
        // its 100. The perfect alignment keeps prefix matches at 98 but drops "helo" at 73.
        Alignment alignment, perfect;
        // Not the number of perfect entries: "ann zzzz lee" has two and scores 1, "ann helo" has
        // one and scores 0. A miss in a later search word cuts off the matches before it.
        uint64_t perfectScore;
    } cases[] = {
        {"a prefix of the candidate's word", "inb", "Inbox", 98, 98, 98, 98, {0}, {0}, 1},
        {"a longer search word is compared whole", "inboxes", "inbox", 72, 72, 72, 72, {0}, {-1}, 0},
        {"four edits from everything", "zzzz", "abcd efgh", 0, 0, 0, 0, {-1}, {-1}, 0},
        {"among equal scores the later column", "re", "re re", 100, 100, 100, 100, {1}, {1}, 1},
        {"greedy from the last word", "abc ab", "abc", 100, 99, 98, 98, {-1, 0}, {-1, 0}, 1},
        {"averages truncate", "ann helo", "Ann Hello", 100, 86, 73, 73, {0, 1}, {0, -1}, 0},
        {"a gap in the middle", "ann zzzz lee", "ann bob lee", 100, 66, 0, 100, {0, -1, 2}, {0, -1, 2}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = compare(c.phrase, c.candidate);
        EXPECT_EQ(r->bestGlobalScore(), c.best);
        EXPECT_EQ(r->averageGlobalScore(), c.average);
        EXPECT_EQ(r->worstGlobalScore(), c.worst);
        EXPECT_EQ(r->lastWordScore(), c.lastWord);
        EXPECT_EQ(r->alignment(), c.alignment);
        EXPECT_EQ(r->perfectAlignment(), c.perfect);
        EXPECT_EQ(r->perfectAlignmentScore(), c.perfectScore);
    }
}

TEST(FuzzyStringComparison, TheScoreMatrixHasARowPerSearchWord) {
    auto r = compare("Ann helo", "ann Hello lee");
    ASSERT_TRUE(r->allScoreCombinations());
    EXPECT_EQ(*r->allScoreCombinations(),
              (MFFuzzyStringComparisonResult::ScoreMatrix{{100, 0, 0}, {0, 73, 25}})); // helo/lee: 3 edits of 4
    // The maximum of each row: 100 from the first, 73 from the second.
    EXPECT_EQ(r->_globalScores(), (std::vector<uint64_t>{100, 73}));
    // The words returned are the candidate's, in lower case: "hello", not the typed "helo". Its 73
    // passes a threshold of 70 but not one of 80.
    EXPECT_EQ(r->alignedWordsWithFuzzyThreshold(70), (std::vector<std::string>{"ann", "hello"}));
    EXPECT_EQ(r->alignedWordsWithFuzzyThreshold(80), (std::vector<std::string>{"ann"}));
}

// The expected values are 1.995 times the sum of ln(score / 100), plus 0.005 times ((gaps - 1) *
// ln 0.2 + ln 0.8). Adjacent words have no gap, which leaves ln 4; one word between leaves ln 0.8.
// An unaligned word counts as 0.005 instead of 0, which keeps the logarithm finite.
TEST(FuzzyStringComparison, TheLogScoreWeighsLikelihoodAndGaps) {
    const double lnGap = std::log(0.2), lnNoGap = std::log(0.8);
    struct Case {
        const char* name;
        const char* phrase;
        const char* candidate;
        // Unlike alignment(), this keeps only the run that reaches the last search word: "zzzz"
        // breaks it, so the match of "ann" becomes -1 too.
        Alignment tail;
        double expected;
    } cases[] = {
        {"next to each other from the first word", "ann lee", "ann lee", {0, 1}, 0.005 * std::log(4.0)},
        {"one word between", "ann lee", "ann x lee", {0, 2}, 0.005 * std::log(0.8)},
        {"only the trailing run counts", "ann zzzz lee", "ann bob lee", {-1, -1, 2},
         1.995 * (2 * std::log(0.005)) + 0.005 * ((4 - 1) * lnGap + lnNoGap)},
        {"a prefix's likelihood", "ann helo", "ann hello", {0, 1}, 1.995 * std::log(0.73) + 0.005 * std::log(4.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = compare(c.phrase, c.candidate);
        EXPECT_EQ(r->tailAlignment(), c.tail);
        EXPECT_NEAR(r->alignmentLogScore(), c.expected, 1e-12);
        EXPECT_EQ(r->alignmentLogScore(), r->alignmentLogScore()) << "kept once computed";
    }
}

// A match may start at any word of the candidate but not inside one, so "week" is found in "Last
// Week" and "box" is not found in "Inbox". The last typed word may be a prefix, accents are
// ignored, and an empty phrase matches nothing.
TEST(FuzzyStringComparison, TheExactMatchIsThePhraseMatchersAnswer) {
    struct Case {
        const char* phrase;
        const char* candidate;
        bool exact;
    } cases[] = {
        {"inb", "Inbox", true},     {"box", "Inbox", false},      {"last we", "Last Week", true},
        {"week", "Last Week", true}, {"résumé", "Resume", true},  {"", "Inbox", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phrase) + " / " + c.candidate);
        EXPECT_EQ(compare(c.phrase, c.candidate)->isExactMatch(), c.exact);
    }
    EXPECT_FALSE(mf_fuzzyCompareOptions("inb", "Inbox", 0)->isExactMatch()) << "without bit 2 no prefix, without bit 0 case counts";
    EXPECT_EQ(MFFuzzyStringComparisonMatcherOptions(7), 0x57u);
    // Bit 3 has no counterpart among the matcher's options and is dropped.
    EXPECT_EQ(MFFuzzyStringComparisonMatcherOptions(0x8), 0u);
}

TEST(FuzzyStringComparison, EachThreadCachesOneMatcherPerStringLocaleAndOptions) {
    const auto en = gnd::GndLocale::localeWithLocaleIdentifier("en_US");
    auto a = MFFuzzyStringComparisonResult::matcherForSearchStringLocaleOptions("inb", en, 7);
    auto b = MFFuzzyStringComparisonResult::matcherForSearchStringLocaleOptions(
        "inb", gnd::GndLocale::localeWithLocaleIdentifier("en_US"), 7);
    // Comparing shared pointers compares addresses, so equality means the very same cached
    // matcher. Holding a throughout also keeps its address from being reused, which the inequality
    // checks below need.
    EXPECT_EQ(a, b) << "locales compare by identifier";
    EXPECT_NE(a, MFFuzzyStringComparisonResult::matcherForSearchStringLocaleOptions("inb", en, 3));
    EXPECT_NE(a, MFFuzzyStringComparisonResult::matcherForSearchStringLocaleOptions("inbo", en, 7));
    std::shared_ptr<const fulltextsieve::FTSievePhraseMatcher> other;
    // The join orders the thread's write to other before the read below, and the shared pointer
    // keeps that matcher alive after its thread has ended.
    std::thread([&] { other = MFFuzzyStringComparisonResult::matcherForSearchStringLocaleOptions("inb", en, 7); }).join();
    EXPECT_NE(a, other);

    const _MFFuzzyStringComparisonMatcherKey k1("x", en, 7), k2("x", gnd::GndLocale::localeWithLocaleIdentifier("en_US"), 7);
    EXPECT_TRUE(k1.isEqual(k2));
    // Equal keys must hash alike, or a hashed lookup would miss the cached entry.
    EXPECT_EQ(k1.hash(), k2.hash());
    EXPECT_FALSE(k1.isEqual(_MFFuzzyStringComparisonMatcherKey("x", nullptr, 7)));
}

TEST(FuzzyStringComparison, DescriptionsShowTheStringsAndScores) {
    auto r = compare("inb", "Inbox");
    EXPECT_NE(r->description().find("\"inb\" vs \"Inbox\""), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(r->description().rfind("<MFFuzzyStringComparisonResult: ", 0), 0u);
    EXPECT_NE(r->debugDescription().find(" exact-match=1 scores=(b98/a98/w98/lw98/pa1/alog="), std::string::npos);
}

TEST(FuzzyStringComparison, HugeStringsScoreSafely) {
    std::string phrase, candidate;
    for (int i = 0; i < 5000; ++i) phrase += "word" + std::string(1, char('a' + i % 26)) + " ";
    for (int i = 0; i < 50000; ++i) candidate += "word" + std::string(1, char('a' + (i / 3) % 26)) + " ";
    const auto start = std::chrono::steady_clock::now();
    auto r = compare(phrase, candidate);
    // 5000 search words yield only kMaximumWords rows, which bounds the matrix however long the
    // input is.
    EXPECT_EQ(r->allScoreCombinations()->size(), MFFuzzyStringComparisonResult::kMaximumWords);
    EXPECT_GT(r->averageGlobalScore(), 0u);
    EXPECT_TRUE(std::isfinite(r->alignmentLogScore()));
    // A phrase that almost matches at every word of the candidate.
    std::string many(50000 * 2, ' '), almost;
    for (size_t i = 0; i < many.size(); i += 2) many[i] = 'a';
    for (int i = 0; i < 5000; ++i) almost += "a ";
    almost += "b";
    // Each start in the candidate can match up to 5000 words before failing on "b". Restarting
    // from every word would take up to 50000 * 5000 = 250 million word comparisons.
    EXPECT_FALSE(compare(almost, many)->isExactMatch());
    // The phrase is a prefix of the candidate's single word, so it scores 98 just as "inb" does
    // against "Inbox". A full edit distance table for these lengths would have 4 * 10^11 cells.
    auto single = compare(std::string(500000, 'a'), std::string(800000, 'a'));
    EXPECT_EQ(single->bestGlobalScore(), 98u);
    // One generous limit covers all three comparisons since start; it is there to catch runaway
    // growth, not to measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

} // namespace
} // namespace tessel::quillon
