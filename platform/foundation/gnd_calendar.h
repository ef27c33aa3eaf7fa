// Calendars, date components and date formatting in the user's locale,
// over ICU's Gregorian calendar, symbols and pattern generator. Dates are
// seconds since 1970 (UTC), as doubles.
//
//   auto cal = gnd::GndCalendar::currentCalendar();
//   auto today = cal->componentsFromDate(gnd::GndCalendarUnitYear | gnd::GndCalendarUnitMonth |
//                                        gnd::GndCalendarUnitDay, gnd::GndDateNow());
//   gnd::GndDateFormatter f(cal);
//   f.setDateFormat(f.dateFormatFromTemplate("MMMy"));
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"

namespace tessel::gnd {

// A component that is not given.
inline constexpr int64_t kGndDateComponentUndefined = std::numeric_limits<int64_t>::max();

// Unit flags, numbered as the platform calendar numbers them.
enum GndCalendarUnit : uint64_t {
    GndCalendarUnitYear = 4,
    GndCalendarUnitMonth = 8,
    GndCalendarUnitDay = 16,
    GndCalendarUnitWeekday = 512,
    GndCalendarUnitWeekOfYear = 8192,
};

class GndCalendar;
using GndCalendarRef = std::shared_ptr<const GndCalendar>;

// Year, month (1 to 12), day of the month and weekday (1 Sunday to 7
// Saturday), each possibly not given, with the calendar they belong to.
struct GndDateComponents {
    GndCalendarRef calendar;
    int64_t year = kGndDateComponentUndefined;
    int64_t month = kGndDateComponentUndefined;
    int64_t day = kGndDateComponentUndefined;
    int64_t weekday = kGndDateComponentUndefined;

    bool has(int64_t value) const { return value != kGndDateComponentUndefined; }
    int64_t valueForComponent(uint64_t unit) const;
    void setValueForComponent(int64_t value, uint64_t unit);

    // Equal components in equal calendars (same locale and time zone).
    bool operator==(const GndDateComponents& other) const;
    size_t hash() const;
    // "<GndDateComponents> Calendar: en_US Europe/Paris Year: 2019 Month: 3".
    std::string description() const;
};

class GndCalendar {
public:
    // The Gregorian calendar of the user's locale (GndLocale::currentLocale)
    // and the host's time zone.
    static GndCalendarRef currentCalendar();
    // A Gregorian calendar of a locale ("en_US") and a time-zone identifier
    // ("Europe/Paris"); an unknown zone is UTC.
    static GndCalendarRef calendarWithLocaleTimeZone(const std::string& localeIdentifier,
                                                     const std::string& timeZoneIdentifier);

    const std::string& localeIdentifier() const { return locale_; }
    const std::string& timeZoneIdentifier() const { return timeZone_; }
    bool isEqual(const GndCalendar& other) const {
        return locale_ == other.locale_ && timeZone_ == other.timeZone_;
    }

    // Midnight at the start of the given day; a month or day not given is
    // the first. None without a year, or for values out of the calendar's
    // reach.
    std::optional<double> dateFromComponents(const GndDateComponents& components) const;
    // The components the unit flags name (year, month, day, weekday).
    GndDateComponents componentsFromDate(uint64_t units, double date) const;
    // The start of the year, month, week or day that contains the date.
    std::optional<double> startOfUnitContainingDate(uint64_t unit, double date) const;
    // The date moved by a number of years, months, weeks or days; a day of
    // the month past the new month's end becomes its last day.
    std::optional<double> dateByAddingUnitValueToDate(uint64_t unit, int64_t value, double date) const;
    // One past the largest value the unit takes: 13 for months, 32 for days.
    int64_t maximumRangeEndOfUnit(uint64_t unit) const;
    // The number of days of a month (1 to 12) of a year.
    int64_t numberOfDaysInMonthOfYear(int64_t month, int64_t year) const;

private:
    GndCalendar(std::string locale, std::string timeZone) : locale_(std::move(locale)), timeZone_(std::move(timeZone)) {}
    std::string locale_;
    std::string timeZone_;
};

enum class GndDateFormatterStyle { None, Short, Medium, Long, Full };

// Formats and parses dates with a pattern in the calendar's locale.
class GndDateFormatter {
public:
    explicit GndDateFormatter(GndCalendarRef calendar) : calendar_(std::move(calendar)) {}

    // Full names, January first / Sunday first.
    std::vector<std::string> monthSymbols() const;
    std::vector<std::string> standaloneMonthSymbols() const;
    std::vector<std::string> weekdaySymbols() const;
    std::vector<std::string> standaloneWeekdaySymbols() const;

    // The locale's pattern for a template of fields ("EEEEdMMMy").
    std::string dateFormatFromTemplate(const std::string& dateTemplate) const;
    // The locale's own pattern for a date style and a time style, each
    // none, short, medium, long or full; empty when both are none.
    std::string dateFormatForStyles(GndDateFormatterStyle dateStyle, GndDateFormatterStyle timeStyle) const;
    const std::string& dateFormat() const { return format_; }
    void setDateFormat(std::string format) { format_ = std::move(format); }
    // Two-digit years are read as the century that follows this date.
    void setTwoDigitStartDate(double date) { twoDigitStart_ = date; }

    std::string stringFromDate(double date) const;
    // None unless the whole text (white space around it allowed) reads as
    // a date in the format.
    std::optional<double> dateFromString(const std::string& text) const;

private:
    GndCalendarRef calendar_;
    std::string format_;
    std::optional<double> twoDigitStart_;
};

// Now, in seconds since 1970.
double GndDateNow();

// Date components as a value of a secure archive (class "GndDateComponents").
class GndDateComponentsValue final : public GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static const GndCodingClass& secureCodingClass();
    static prim::Ref<GndDateComponentsValue> make(GndDateComponents components);
    const GndDateComponents& components() const { return components_; }

    const GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    std::string description() const override { return components_.description(); }
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override { return components_.hash(); }
    prim::Ref<prim::Value> deepCopy() const override { return make(components_); }

private:
    explicit GndDateComponentsValue(GndDateComponents c) : components_(std::move(c)) {}
    GndDateComponents components_;
};

} // namespace tessel::gnd
