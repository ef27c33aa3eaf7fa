// Calendars and date formats in a fixed locale and zone: components of
// dates and back, unit starts and steps, names, patterns from templates,
// parsing the whole text only, and date components in secure archives.
#include <gtest/gtest.h>

#include "platform/foundation/gnd_calendar.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_localized_compare.h"

namespace tessel::gnd {
namespace {

GndCalendarRef paris() { return GndCalendar::calendarWithLocaleTimeZone("en_US", "Europe/Paris"); }

double at(const GndCalendarRef& cal, int64_t y, int64_t m, int64_t d) {
    GndDateComponents c;
    c.year = y;
    c.month = m;
    c.day = d;
    return *cal->dateFromComponents(c);
}

TEST(GndCalendar, ComponentsUnitsAndSteps) {
    auto cal = paris();
    const double d = at(cal, 2019, 3, 31) + 15 * 3600; // a Sunday afternoon, after the clocks moved
    auto c = cal->componentsFromDate(GndCalendarUnitYear | GndCalendarUnitMonth | GndCalendarUnitDay | GndCalendarUnitWeekday, d);
    EXPECT_EQ(c.year, 2019);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 31);
    EXPECT_EQ(c.weekday, 1);
    struct Case {
        uint64_t unit;
        int64_t y, m, day;
    };
    for (const auto& s : {Case{GndCalendarUnitYear, 2019, 1, 1}, Case{GndCalendarUnitMonth, 2019, 3, 1},
                          Case{GndCalendarUnitWeekOfYear, 2019, 3, 31}, Case{GndCalendarUnitDay, 2019, 3, 31}})
        EXPECT_EQ(*cal->startOfUnitContainingDate(s.unit, d), at(cal, s.y, s.m, s.day)) << s.unit;
    // A month later than March 31 is April 30.
    auto next = cal->componentsFromDate(GndCalendarUnitMonth | GndCalendarUnitDay,
                                        *cal->dateByAddingUnitValueToDate(GndCalendarUnitMonth, 1, d));
    EXPECT_EQ(next.month, 4);
    EXPECT_EQ(next.day, 30);
    EXPECT_EQ(cal->maximumRangeEndOfUnit(GndCalendarUnitMonth), 13);
    EXPECT_EQ(cal->maximumRangeEndOfUnit(GndCalendarUnitDay), 32);
    EXPECT_EQ(cal->numberOfDaysInMonthOfYear(2, 2020), 29);
    EXPECT_FALSE(cal->dateFromComponents({cal, kGndDateComponentUndefined, 3, 1}));
    EXPECT_FALSE(cal->dateFromComponents({cal, int64_t(1) << 40}));
}

// A week starts on the locale's first weekday (Sunday for en_US), also from
// the middle of the week; steps and sizes that fit no calendar field are
// refused rather than cut to 32 bits.
TEST(GndCalendar, WeekStartsAndOutOfRangeValues) {
    auto cal = paris();
    const double wednesday = at(cal, 2019, 4, 3) + 10 * 3600;
    EXPECT_EQ(cal->startOfUnitContainingDate(GndCalendarUnitWeekOfYear, wednesday), at(cal, 2019, 3, 31));
    EXPECT_FALSE(cal->dateByAddingUnitValueToDate(GndCalendarUnitDay, int64_t(1) << 40, wednesday));
    EXPECT_EQ(cal->numberOfDaysInMonthOfYear(2, int64_t(1) << 40), 0);
    EXPECT_EQ(cal->numberOfDaysInMonthOfYear((int64_t(1) << 32) + 2, 2019), 0);
}

TEST(GndCalendar, NamesPatternsAndParsing) {
    GndDateFormatter f(paris());
    ASSERT_EQ(f.monthSymbols().size(), 12u);
    EXPECT_EQ(f.monthSymbols()[2], "March");
    ASSERT_EQ(f.weekdaySymbols().size(), 7u);
    EXPECT_EQ(f.weekdaySymbols()[0], "Sunday");
    EXPECT_EQ(f.standaloneWeekdaySymbols()[1], "Monday");
    f.setDateFormat(f.dateFormatFromTemplate("MMMy"));
    EXPECT_EQ(f.stringFromDate(at(paris(), 2019, 3, 5)), "Mar 2019");
    auto parsed = f.dateFromString("  Mar 2019 ");
    ASSERT_TRUE(parsed);
    auto c = paris()->componentsFromDate(GndCalendarUnitYear | GndCalendarUnitMonth, *parsed);
    EXPECT_EQ(c.year, 2019);
    EXPECT_EQ(c.month, 3);
    for (const char* bad : {"", "Mar 2019 x", "today", "Mar"}) EXPECT_FALSE(f.dateFromString(bad)) << bad;
    f.setDateFormat(f.dateFormatFromTemplate("y"));
    EXPECT_EQ(f.stringFromDate(at(paris(), 2015, 6, 1)), "2015");
}

// The short and medium forms are the locale's own, not one pattern for all.
TEST(GndCalendar, DateStylesFollowTheLocale) {
    const double june2 = at(paris(), 2026, 6, 2) + 11 * 3600 + 54 * 60;
    const struct {
        const char* locale;
        GndDateFormatterStyle date, time;
        const char* text;
    } rows[] = {
        {"en_US", GndDateFormatterStyle::Short, GndDateFormatterStyle::None, "6/2/26"},
        {"en_GB", GndDateFormatterStyle::Short, GndDateFormatterStyle::None, "02/06/2026"},
        {"de_DE", GndDateFormatterStyle::Short, GndDateFormatterStyle::None, "02.06.26"},
        {"en_GB", GndDateFormatterStyle::None, GndDateFormatterStyle::Short, "11:54"},
        {"en_US", GndDateFormatterStyle::Medium, GndDateFormatterStyle::None, "Jun 2, 2026"},
    };
    for (const auto& r : rows) {
        GndDateFormatter f(GndCalendar::calendarWithLocaleTimeZone(r.locale, "Europe/Paris"));
        f.setDateFormat(f.dateFormatForStyles(r.date, r.time));
        EXPECT_EQ(f.stringFromDate(june2), r.text) << r.locale;
    }
    GndDateFormatter none(paris());
    EXPECT_EQ(none.dateFormatForStyles(GndDateFormatterStyle::None, GndDateFormatterStyle::None), "");
}

TEST(GndCalendar, ComponentsInSecureArchives) {
    GndDateComponents c{paris(), 2019, 3, kGndDateComponentUndefined, kGndDateComponentUndefined};
    auto bytes = GndKeyedArchiver::archivedDataRequiringSecureCoding(*GndDateComponentsValue::make(c));
    ASSERT_TRUE(bytes);
    auto back = GndKeyedUnarchiver::unarchivedObjectOfClasses({&GndDateComponentsValue::secureCodingClass()}, bytes.value());
    ASSERT_TRUE(back);
    ASSERT_EQ(back.value()->typeID(), GndDateComponentsValue::staticTypeID());
    EXPECT_EQ(static_cast<const GndDateComponentsValue&>(*back.value()).components(), c);
}

// An archive's locale that is no locale identifier gives components without
// a calendar, which format by the current one; its bytes used to reach ICU,
// whose pattern generator crashed on some of them.
TEST(GndCalendar, ArchivedComponentsWithALocaleThatIsNoneHaveNoCalendar) {
    const struct {
        const char* locale;
        bool kept;
    } cases[] = {
        {"fr_FR", true},
        {"en_US@calendar=gregorian", true},
        {"\xe5\x95\x9f\xe5\x95\xa5\xe5\x8d\x93", false},
        {"", false},
        {"fr FR", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        GndDateComponents in{GndCalendar::calendarWithLocaleTimeZone(c.locale, "UTC"), 2019, 5, 3,
                             kGndDateComponentUndefined};
        auto bytes = GndKeyedArchiver::archivedDataRequiringSecureCoding(*GndDateComponentsValue::make(in));
        ASSERT_TRUE(bytes);
        auto back =
            GndKeyedUnarchiver::unarchivedObjectOfClasses({&GndDateComponentsValue::secureCodingClass()}, bytes.value());
        ASSERT_TRUE(back);
        const auto& out = static_cast<const GndDateComponentsValue&>(*back.value()).components();
        EXPECT_EQ(out.calendar != nullptr, c.kept);
        EXPECT_EQ(out.year, 2019);
        if (c.kept) EXPECT_EQ(out.calendar->localeIdentifier(), c.locale);
    }
}

TEST(GndLocalizedCompare, CaseDoesNotCountAccentsDo) {
    EXPECT_EQ(GndLocalizedCaseInsensitiveCompare("Receipts", "receipts"), 0);
    EXPECT_LT(GndLocalizedCaseInsensitiveCompare("acorn", "Banana"), 0);
    EXPECT_NE(GndLocalizedCaseInsensitiveCompare("resume", "r\u00e9sum\u00e9"), 0);
}

} // namespace
} // namespace tessel::gnd
