// Time-period suggestions with "today" fixed: pinning to the latest date
// not after today, titles, the ranges of pinned dates and of named periods
// (which follow the current date), the date criterion, equality and stored
// tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/search/mf_search_time_period_suggestion.h"
#include "mail/app/search/tests/time_period_test_support.h"

namespace tessel::quillon {
namespace {

using gnd::GndDateComponents;

using testing::noonOf;
using testing::utc;
using testing::ymd;

// The base class clears the fixed date in TearDown, so no date carries over and a case that
// depends on one calls today() first.
class TimePeriodTest : public testing::FixedTodayTest {};

TEST_F(TimePeriodTest, TitlesFollowTheGivenFields) {
    today(2019, 6, 10);
    struct Case {
        GndDateComponents abstract;
        const char* title;
        // The short form abbreviates weekday and month; for a bare year both forms are the same.
        const char* atomTitle;
    };
    // The third case gives a day alone. Day 7 is not after June 10, 2019, so it pins to June 7, a
    // Friday, and the title shows that full date, while the first two titles show just the fields
    // they were given.
    const Case cases[] = {
        {{utc(), 2015}, "2015", "2015"},
        {{utc(), 2019, 3}, "March 2019", "Mar 2019"},
        {{utc(), gnd::kGndDateComponentUndefined, gnd::kGndDateComponentUndefined, 7}, "Friday, Jun 7, 2019",
         "Fri, Jun 7, 2019"},
    };
    for (const auto& c : cases) {
        auto s = MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents(c.abstract);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->title(), c.title);
        EXPECT_EQ(s->atomTitle(), c.atomTitle);
        EXPECT_EQ(s->category(), MFSearchSuggestionCategory::dateCategory());
    }
}

TEST_F(TimePeriodTest, WeekdaysPinToTodayOrTheNearestEarlierDay) {
    today(2019, 6, 10); // a Monday
    struct Case {
        // Counted from Sunday as 1, so 2 is Monday and 7 is Saturday.
        int64_t weekday;
        const char* expected;
    };
    // Monday is today and stays on June 10. Sunday and Saturday step back to June 9 and 8, and
    // Tuesday goes back six days to June 4, since June 11 would be after today.
    for (const Case& c : {Case{2, "2019-6-10"}, Case{1, "2019-6-9"}, Case{3, "2019-6-4"}, Case{7, "2019-6-8"}}) {
        GndDateComponents abstract;
        abstract.calendar = utc();
        abstract.weekday = c.weekday;
        auto s = MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents(abstract);
        ASSERT_TRUE(s);
        EXPECT_EQ(ymd(*s->dateComponents()), c.expected);
    }
    // Nothing usable: no suggestion.
    EXPECT_FALSE(MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents({utc()}));
}

TEST_F(TimePeriodTest, RangesOfPinnedComponentsAndNamedPeriods) {
    today(2019, 6, 12); // a Wednesday; weeks start on Sunday in en_US
    struct PinnedCase {
        GndDateComponents pinned;
        const char* start;
        // The end is exclusive: it is the first day after the range.
        const char* end;
    };
    // Lets the last check below give a month and a day with the year left out.
    const int64_t u = gnd::kGndDateComponentUndefined;
    // Each range is as long as its smallest given field. December 2018 must carry into the next
    // year, and February 28, 2019 must end on March 1, as 2019 is no leap year.
    for (const auto& c : {PinnedCase{{utc(), 2015}, "2015-1-1", "2016-1-1"},
                          PinnedCase{{utc(), 2018, 12}, "2018-12-1", "2019-1-1"},
                          PinnedCase{{utc(), 2019, 2, 28}, "2019-2-28", "2019-3-1"}}) {
        auto range = MFSearchTimePeriodSuggestion::_dateComponentsRangeForDateComponents(c.pinned);
        ASSERT_TRUE(range);
        EXPECT_EQ(ymd(range->first), c.start);
        EXPECT_EQ(ymd(range->second), c.end);
    }
    // March 1 without a year cannot be placed, so no range is expected.
    EXPECT_FALSE(MFSearchTimePeriodSuggestion::_dateComponentsRangeForDateComponents({utc(), u, 3, 1}));

    struct NamedCase {
        // A position in the table of periods, so reordering that table breaks these cases.
        size_t index;
        const char* start;
        const char* end;
    };
    const auto periods = MFSearchHumanTimePeriod::humanTimePeriods();
    // An assertion that stops the case, since the loop indexes as far as 17 and would read past
    // the end of a shorter table.
    ASSERT_EQ(periods->size(), 18u);
    // The rolling periods stop before today: entry 10 covers the seven days June 5 to 11. Calendar
    // periods take in today: entry 8 is the week from Sunday, June 9, up to June 16, and entry 9
    // the week before it.
    for (const auto& c : {NamedCase{0, "2019-1-1", "2020-1-1"},  NamedCase{1, "2018-1-1", "2019-1-1"},
                          NamedCase{2, "2018-6-12", "2019-6-12"}, NamedCase{4, "2019-6-1", "2019-7-1"},
                          NamedCase{5, "2019-5-1", "2019-6-1"},  NamedCase{6, "2019-5-12", "2019-6-12"},
                          NamedCase{8, "2019-6-9", "2019-6-16"},  NamedCase{9, "2019-6-2", "2019-6-9"},
                          NamedCase{10, "2019-6-5", "2019-6-12"}, NamedCase{12, "2019-6-12", "2019-6-13"},
                          NamedCase{13, "2019-6-11", "2019-6-12"}, NamedCase{17, "2019-6-10", "2019-6-11"}}) {
        // Names the period in a failure message, as the cases share the same check lines.
        SCOPED_TRACE((*periods)[c.index]->displayName());
        auto range = (*periods)[c.index]->dateComponentsRange();
        ASSERT_TRUE(range);
        EXPECT_EQ(ymd(range->first), c.start);
        EXPECT_EQ(ymd(range->second), c.end);
    }
}

TEST_F(TimePeriodTest, TheCriterionBoundsTheRangeAndANamedPeriodFollowsTheDate) {
    today(2019, 6, 12);
    const auto periods = MFSearchHumanTimePeriod::humanTimePeriods();
    auto todayToken = MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod((*periods)[12]);
    auto criterion = todayToken->criterion();
    ASSERT_TRUE(criterion);
    // The terms are read by position below, the start of the range first and its end second, so
    // the count has to be right before they are indexed.
    ASSERT_EQ(criterion->criteria().size(), 2u);
    EXPECT_TRUE(criterion->allCriteriaMustBeSatisfied());
    // Twelve hours before noon is midnight UTC, where the day begins; adding 86400 seconds gives
    // the start of June 13.
    const double start = noonOf(2019, 6, 12) - 12 * 3600;
    EXPECT_EQ(criterion->criteria()[0]->criterionType(), 11);
    EXPECT_EQ(criterion->criteria()[0]->qualifier(), 6);
    EXPECT_EQ(std::stod(criterion->criteria()[0]->expression()), start);
    EXPECT_EQ(criterion->criteria()[1]->criterionType(), 11);
    EXPECT_EQ(criterion->criteria()[1]->qualifier(), 5);
    EXPECT_EQ(std::stod(criterion->criteria()[1]->expression()), start + 86400);
    // The next day "today" is the next day.
    MFSearchTimePeriodSetCurrentDateAndCalendarForTesting(noonOf(2019, 6, 13), utc());
    // The same token is asked again without being rebuilt, so the bounds must be worked out at the
    // call and not kept from its creation.
    EXPECT_EQ(std::stod(todayToken->criterion()->criteria()[0]->expression()), start + 86400);
}

TEST_F(TimePeriodTest, EqualityAndHash) {
    today(2019, 6, 10);
    // The names bind by position and must keep the order of the fields in SamplePeriods.
    auto [may, mayAgain, day, todayA, todayB, yesterday] = testing::samplePeriods();
    EXPECT_TRUE(may->isEqual(*mayAgain));
    // Equal suggestions must hash alike, or hashed containers would hold both.
    EXPECT_EQ(may->hash(), mayAgain->hash());
    EXPECT_FALSE(may->isEqual(*day));
    EXPECT_TRUE(todayA->isEqual(*todayB));
    EXPECT_FALSE(todayA->isEqual(*yesterday));
    // A named period and pinned components are different kinds and never compare equal here.
    EXPECT_FALSE(todayA->isEqual(*may));
}

TEST_F(TimePeriodTest, StoredTokensKeepTheirPeriodOrTheirPinnedDate) {
    today(2019, 6, 10);
    const auto periods = MFSearchHumanTimePeriod::humanTimePeriods();
    // One token of each kind: entry 9 is stored as a named period, May 3, 2019 as pinned
    // components.
    for (const auto& s : {MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod((*periods)[9]),
                          MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents({utc(), 2019, 5, 3})}) {
        auto bytes = MFSearchArchivedSuggestion(MFSearchScopedSuggestion::scopedSuggestion(s));
        ASSERT_TRUE(bytes);
        auto back = MFSearchUnarchivedScopedSuggestion(bytes.value());
        ASSERT_TRUE(back && back->suggestion());
        EXPECT_TRUE(back->suggestion()->isEqual(*s));
        EXPECT_EQ(back->title(), s->title());
        ASSERT_TRUE(back->criterion());
        EXPECT_TRUE(back->criterion()->isEquivalentToCriterion(*s->criterion()));
    }
    // A stored position past the table names no period: no suggestion.
    auto coder = prim::Dictionary::make();
    // The table has 18 entries, so 40 lies outside it. The same coder is used again below with
    // just this key replaced.
    coder->set("humanTimePeriodIndex", int64_t(40));
    EXPECT_FALSE(MFSearchTimePeriodSuggestion::initWithCoder(*coder));
    // Neither a period nor components.
    coder->set("humanTimePeriodIndex", kMFSearchNotFound);
    EXPECT_FALSE(MFSearchTimePeriodSuggestion::initWithCoder(*coder));
}

} // namespace
} // namespace tessel::quillon
