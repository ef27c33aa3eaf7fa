// What the time-period tests share: a calendar in UTC, "today" fixed to
// noon of a given day for the length of a case, and dates as "2019-6-10".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mail/app/search/mf_search_time_period_suggestion.h"
#include "platform/foundation/gnd_calendar.h"

namespace tessel::quillon::testing {

inline gnd::GndCalendarRef utc() { return gnd::GndCalendar::calendarWithLocaleTimeZone("en_US", "UTC"); }

// Noon of a day, in UTC.
inline double noonOf(int64_t y, int64_t m, int64_t d) {
    gnd::GndDateComponents c;
    c.year = y;
    c.month = m;
    c.day = d;
    return *utc()->dateFromComponents(c) + 12 * 3600;
}

inline std::string ymd(const gnd::GndDateComponents& c) {
    std::string out = std::to_string(c.year);
    if (c.has(c.month)) out += "-" + std::to_string(c.month);
    if (c.has(c.day)) out += "-" + std::to_string(c.day);
    return out;
}

// Suggestions to compare: May 2019 twice, May 3rd, today twice, yesterday.
struct SamplePeriods {
    MFSearchTimePeriodSuggestionRef may, mayAgain, day, todayA, todayB, yesterday;
};
inline SamplePeriods samplePeriods() {
    const auto periods = MFSearchHumanTimePeriod::humanTimePeriods();
    return {MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents({utc(), 2019, 5}),
            MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents({utc(), 2019, 5}),
            MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents({utc(), 2019, 5, 3}),
            MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod((*periods)[12]),
            MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod((*periods)[12]),
            MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod((*periods)[13])};
}

class FixedTodayTest : public ::testing::Test {
protected:
    void today(int64_t y, int64_t m, int64_t d) {
        MFSearchTimePeriodSetCurrentDateAndCalendarForTesting(noonOf(y, m, d), utc());
    }
    void TearDown() override { MFSearchTimePeriodSetCurrentDateAndCalendarForTesting(std::nullopt, nullptr); }
};

} // namespace tessel::quillon::testing
