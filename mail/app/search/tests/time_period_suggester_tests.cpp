// The time-period suggester with "today" fixed: numbers read as days,
// months and years, calendar and period names, and no suggestions once a
// date token is in the bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/mf_search_time_period_suggester.h"
#include "mail/app/search/tests/time_period_test_support.h"

namespace tessel::quillon {
namespace {

using gnd::GndDateComponents;

using testing::noonOf; // noon of a day in UTC
using testing::utc;
using testing::ymd;

class TimePeriodSuggesterTest : public testing::FixedTodayTest {
protected:
    // What the suggester reports for a phrase: each suggestion's pinned
    // date, or its period's name.
    std::vector<std::string> suggest(const std::string& phrase,
                                     std::vector<MFSearchScopedSuggestionRef> selected = {}) {
        auto pm = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions(phrase, std::move(selected));
        std::vector<std::string> out;
        int calls = 0;
        bool none = false;
        auto progress = MFSearchTimePeriodSuggester::suggester()->generateSuggestionsUsingPhraseManagerHandler(
            pm, [&](bool done, const MFSearchSuggestionList& list) {
                ++calls;
                EXPECT_TRUE(done);
                none = !list;
                if (!list) return;
                for (const auto& s : *list) {
                    auto t = std::dynamic_pointer_cast<MFSearchTimePeriodSuggestion>(s);
                    EXPECT_TRUE(t);
                    if (!t) continue;
                    out.push_back(t->dateComponents() ? ymd(*t->dateComponents()) : t->humanTimePeriod()->displayName());
                }
            });
        EXPECT_EQ(calls, 1);
        EXPECT_GE(progress->fractionCompleted(), 1.0);
        if (none) out.push_back("(none)");
        return out;
    }
};

TEST_F(TimePeriodSuggesterTest, NumbersArePinnedToTheLatestDateNotAfterToday) {
    struct Case {
        int64_t y, m, d; // today
        const char* phrase;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Before the 12th: the 12th of last month; before December: last year's.
        {2019, 6, 10, "12", {"2019-5-12", "2018-12"}},
        {2019, 12, 20, "12", {"2019-12-12", "2019-12"}},
        {2019, 12, 12, " 12 ", {"2019-12-12", "2019-12"}},
        {2019, 6, 10, "5", {"2019-6-5", "2019-5"}},
        {2019, 3, 10, "5", {"2019-3-5", "2018-5"}},
        {2019, 6, 10, "2015", {"2015"}},
        // Passes the year window, but the future is never pinned.
        {2019, 6, 10, "2025", {}},
        {2019, 6, 10, "1990", {}},
        {2019, 6, 10, "0", {}},
        {2019, 6, 10, "-3", {}},
        // A day this month has not reached: the previous month, and its last
        // day when it is shorter.
        {2019, 3, 5, "31", {"2019-2-28"}},
        {2020, 3, 5, "30", {"2020-2-29"}},
        {2019, 1, 5, "20", {"2018-12-20"}},
        {2019, 6, 10, "13", {"2019-5-13"}},
        {2019, 6, 10, "32", {}},
        {2019, 6, 10, "12a", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phrase) + " on " + ymd({nullptr, c.y, c.m, c.d}));
        today(c.y, c.m, c.d);
        EXPECT_EQ(suggest(c.phrase), c.expected);
    }
}

TEST_F(TimePeriodSuggesterTest, ADateTokenInTheBarStopsTheSuggester) {
    today(2019, 6, 10);
    auto token = MFSearchScopedSuggestion::scopedSuggestion(
        MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents({utc(), 2019}));
    EXPECT_EQ(suggest("12", {token}), std::vector<std::string>{"(none)"});
}

TEST_F(TimePeriodSuggesterTest, ReverseAndUniquifyKeepsFirstOccurrencesReversed) {
    today(2019, 6, 10);
    auto [may, mayAgain, day, todayA, todayB, yesterday] = testing::samplePeriods();
    auto out = MFSearchTimePeriodSuggester::_reverseAndUniquify({may, todayA, mayAgain, day, todayB});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], day);
    EXPECT_EQ(out[1], todayA);
    EXPECT_EQ(out[2], may);
}

TEST_F(TimePeriodSuggesterTest, NamesOfPeriodsMonthsAndWeekdays) {
    today(2019, 6, 10); // a Monday
    struct Case {
        const char* phrase;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"today", {"Today"}},
        // The phrase anywhere in a name matches it exactly; finer periods
        // come first.
        {"yesterday", {"Day Before Yesterday", "Yesterday"}},
        {"past week", {"Past Week"}},
        // Today's weekday is today; a month after this one is last year's.
        {"monday", {"2019-6-10"}},
        {"sunday", {"2019-6-9"}},
        {"march", {"2019-3"}},
        {"december", {"2018-12"}},
        {"mar 2017", {"2017-3"}},
        {"march 17", {"2017-3"}},
        // Too far back, and a phrase too short to be worth comparing.
        {"mar 1990", {}},
        {"ju", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        EXPECT_EQ(suggest(c.phrase), c.expected);
    }
    EXPECT_EQ(MFSearchTimePeriodSuggester::_minimumUsefulDatePhraseLength(), 3u);
}

} // namespace
} // namespace tessel::quillon
