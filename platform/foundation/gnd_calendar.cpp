/*
 * Answers calendar questions and formats, parses and archives dates by building ICU objects on
 * demand. A GndCalendar holds just a locale and a time-zone identifier; icuCalendar turns them
 * into a fresh ICU calendar for each question, so no mutable ICU state is shared between calls.
 * GndDateFormatter does the same through icuFormatter. ICU counts months from 0 and time in
 * milliseconds, so the methods convert at their edges to months from 1 and to seconds. ICU
 * failures come back as fallback values, such as an empty optional or 0, not as exceptions.
 */
#include "platform/foundation/gnd_calendar.h"

#include "platform/foundation/gnd_locale.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tessel::gnd {

namespace {

// Values past these are no date any calendar question here needs, and would
// not fit ICU's 32-bit fields.
constexpr int64_t kLargestComponent = 1000000;

// Both ends are excluded, so 999999 passes and 1000000 does not. kGndDateComponentUndefined fails
// too, being the largest 64-bit number. Callers test this before they narrow a value to int32_t.
bool fits(int64_t v) { return v > -kLargestComponent && v < kLargestComponent; }

icu::UnicodeString unicode(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The ICU calendar takes ownership of the zone, so the raw pointer is not deleted here. Null means
// ICU could not build the calendar, and callers must test for it.
std::unique_ptr<icu::Calendar> icuCalendar(const GndCalendar& c) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(unicode(c.timeZoneIdentifier()));
    std::unique_ptr<icu::Calendar> cal(
        new icu::GregorianCalendar(zone, icu::Locale(c.localeIdentifier().c_str()), status));
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

// Used for adding, not for reading. A unit without a case of its own, the day included, falls to
// UCAL_DATE and so moves the date by days.
UCalendarDateFields fieldOf(uint64_t unit) {
    switch (unit) {
    case GndCalendarUnitYear: return UCAL_YEAR;
    case GndCalendarUnitMonth: return UCAL_MONTH;
    case GndCalendarUnitWeekOfYear: return UCAL_WEEK_OF_YEAR;
    case GndCalendarUnitWeekday: return UCAL_DAY_OF_WEEK;
    default: return UCAL_DATE;
    }
}

// Sets the 24-hour field, since UCAL_HOUR would depend on the morning or afternoon field as well.
// The day itself is left as it was, in the calendar's own time zone.
void toStartOfDay(icu::Calendar& cal) {
    cal.set(UCAL_HOUR_OF_DAY, 0);
    cal.set(UCAL_MINUTE, 0);
    cal.set(UCAL_SECOND, 0);
    cal.set(UCAL_MILLISECOND, 0);
}

// Reading the time makes ICU resolve the fields set so far, so this is where a bad combination
// shows up as a failure. The result goes from milliseconds to seconds: 1500 becomes 1.5.
std::optional<double> timeOf(icu::Calendar& cal) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate ms = cal.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return ms / 1000.0;
}

// The context matters in languages that inflect names: Russian writes March one way inside a date
// (FORMAT) and another way alone (STANDALONE). The names array belongs to dfs, so its entries are
// copied out before dfs goes away.
std::vector<std::string> symbols(const GndCalendar& c, bool months, icu::DateFormatSymbols::DtContextType context) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols dfs(icu::Locale(c.localeIdentifier().c_str()), status);
    std::vector<std::string> out;
    if (U_FAILURE(status)) return out;
    int32_t count = 0;
    const icu::UnicodeString* names = months ? dfs.getMonths(count, context, icu::DateFormatSymbols::WIDE)
                                             : dfs.getWeekdays(count, context, icu::DateFormatSymbols::WIDE);
    // Weekday lists start with an empty entry so that Sunday is 1.
    for (int32_t i = months ? 0 : 1; i < count; ++i) out.push_back(utf8(names[i]));
    return out;
}

std::string hostTimeZone() {
    // detectHostTimeZone hands over a new object, which the unique_ptr frees. A zone without an
    // identifier counts as UTC, so a calendar gets a usable name.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    const std::string s = utf8(id);
    return s.empty() ? "UTC" : s;
}

} // namespace

// ---- Components -------------------------------------------------------------------

int64_t GndDateComponents::valueForComponent(uint64_t unit) const {
    switch (unit) {
    case GndCalendarUnitYear: return year;
    case GndCalendarUnitMonth: return month;
    case GndCalendarUnitDay: return day;
    case GndCalendarUnitWeekday: return weekday;
    // Week of year is not a stored field, so asking for it gives undefined, and
    // setValueForComponent drops it in the same way.
    default: return kGndDateComponentUndefined;
    }
}

void GndDateComponents::setValueForComponent(int64_t value, uint64_t unit) {
    switch (unit) {
    case GndCalendarUnitYear: year = value; break;
    case GndCalendarUnitMonth: month = value; break;
    case GndCalendarUnitDay: day = value; break;
    case GndCalendarUnitWeekday: weekday = value; break;
    default: break;
    }
}

bool GndDateComponents::operator==(const GndDateComponents& other) const {
    if (year != other.year || month != other.month || day != other.day || weekday != other.weekday) return false;
    // Calendars are compared by content below, since componentsFromDate makes a new calendar
    // object on each call and pointers would differ. Two missing calendars are equal; one missing
    // calendar is not equal to a present one.
    if (!calendar || !other.calendar) return !calendar && !other.calendar;
    return calendar->isEqual(*other.calendar);
}

size_t GndDateComponents::hash() const {
    // The calendar is left out of the hash. Equal components still hash alike, as a hash table
    // needs; components that differ only in their calendar collide and are told apart by
    // operator==.
    size_t h = std::hash<int64_t>()(year);
    for (int64_t v : {month, day, weekday}) h = h * 31 + std::hash<int64_t>()(v);
    return h;
}

std::string GndDateComponents::description() const {
    std::string out = "<GndDateComponents>";
    if (calendar) out += " Calendar: " + calendar->localeIdentifier() + " " + calendar->timeZoneIdentifier();
    if (has(year)) out += " Year: " + std::to_string(year);
    if (has(month)) out += " Month: " + std::to_string(month);
    if (has(day)) out += " Day: " + std::to_string(day);
    if (has(weekday)) out += " Weekday: " + std::to_string(weekday);
    return out;
}

// ---- Calendar ---------------------------------------------------------------------

GndCalendarRef GndCalendar::currentCalendar() {
    // The host's zone is detected once, on the first call, and kept for the life of the process.
    // The locale is asked for on each call, so a new current locale shows up in the next calendar.
    static const std::string zone = hostTimeZone();
    return calendarWithLocaleTimeZone(GndLocale::currentLocale()->localeIdentifier(), zone);
}

GndCalendarRef GndCalendar::calendarWithLocaleTimeZone(const std::string& localeIdentifier,
                                                     const std::string& timeZoneIdentifier) {
    // The constructor is private, so std::make_shared could not reach it and the object is created
    // here directly.
    return GndCalendarRef(new GndCalendar(localeIdentifier, timeZoneIdentifier));
}

std::optional<double> GndCalendar::dateFromComponents(const GndDateComponents& components) const {
    if (!components.has(components.year)) return std::nullopt;
    const int64_t month = components.has(components.month) ? components.month : 1;
    const int64_t day = components.has(components.day) ? components.day : 1;
    // This test must come before the casts to int32_t below, which would otherwise cut a large
    // value down to an unrelated date.
    if (!fits(components.year) || !fits(month) || !fits(day)) return std::nullopt;
    auto cal = icuCalendar(*this);
    if (!cal) return std::nullopt;
    // Clearing drops the current time the new ICU calendar starts with, hour and minute included;
    // without it the result would not be midnight.
    cal->clear();
    // The extended year needs no era: 0 is 1 BC and -1 is 2 BC. ICU is lenient by default, so
    // month 13 of 2019 becomes January 2020 and day 0 the last day of the month before.
    cal->set(UCAL_EXTENDED_YEAR, int32_t(components.year));
    cal->set(UCAL_MONTH, int32_t(month - 1));
    cal->set(UCAL_DATE, int32_t(day));
    return timeOf(*cal);
}

GndDateComponents GndCalendar::componentsFromDate(uint64_t units, double date) const {
    GndDateComponents c;
    // A new calendar equal to this one, as a const method has no shared pointer to itself. It is
    // set before the steps that can fail, so even a failed answer carries its calendar, with the
    // fields undefined.
    c.calendar = calendarWithLocaleTimeZone(locale_, timeZone_);
    auto cal = icuCalendar(*this);
    if (!cal) return c;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(date * 1000.0, status);
    if (U_FAILURE(status)) return c;
    auto get = [&](UCalendarDateFields f) {
        UErrorCode s = U_ZERO_ERROR;
        const int32_t v = cal->get(f, s);
        return U_FAILURE(s) ? kGndDateComponentUndefined : int64_t(v);
    };
    if (units & GndCalendarUnitYear) c.year = get(UCAL_EXTENDED_YEAR);
    if (units & GndCalendarUnitMonth) {
        const int64_t m = get(UCAL_MONTH);
        // Undefined is passed through untouched, because adding 1 to the largest 64-bit number
        // would overflow.
        c.month = m == kGndDateComponentUndefined ? m : m + 1;
    }
    if (units & GndCalendarUnitDay) c.day = get(UCAL_DATE);
    if (units & GndCalendarUnitWeekday) c.weekday = get(UCAL_DAY_OF_WEEK);
    return c;
}

std::optional<double> GndCalendar::startOfUnitContainingDate(uint64_t unit, double date) const {
    auto cal = icuCalendar(*this);
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(date * 1000.0, status);
    if (U_FAILURE(status)) return std::nullopt;
    // The time of day goes first, so the cases below only have to move the day.
    toStartOfDay(*cal);
    switch (unit) {
    // ICU lets the most recently set field win, so day 1 of the year replaces the month and day
    // taken from the date.
    case GndCalendarUnitYear: cal->set(UCAL_DAY_OF_YEAR, 1); break;
    case GndCalendarUnitMonth: cal->set(UCAL_DATE, 1); break;
    case GndCalendarUnitWeekOfYear:
        // Steps back a day at a time until the locale's first weekday. From a Wednesday that takes
        // three steps where weeks start on Sunday and two where they start on Monday. Six steps
        // are enough for any day, and the bound ends the loop even if ICU reports errors.
        for (int i = 0; i < 7; ++i) {
            UErrorCode s = U_ZERO_ERROR;
            if (cal->get(UCAL_DAY_OF_WEEK, s) == cal->getFirstDayOfWeek()) break;
            cal->add(UCAL_DATE, -1, s);
        }
        break;
    case GndCalendarUnitDay: break;
    default: return std::nullopt;
    }
    return timeOf(*cal);
}

std::optional<double> GndCalendar::dateByAddingUnitValueToDate(uint64_t unit, int64_t value, double date) const {
    if (!fits(value)) return std::nullopt;
    auto cal = icuCalendar(*this);
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(date * 1000.0, status);
    // ICU does nothing when status already holds a failure, so the one test below covers both
    // calls. Adding works on calendar fields: one month after 31 January 2019 is 28 February, and
    // the time of day is kept across a daylight saving change.
    cal->add(fieldOf(unit), int32_t(value), status);
    if (U_FAILURE(status)) return std::nullopt;
    return timeOf(*cal);
}

int64_t GndCalendar::maximumRangeEndOfUnit(uint64_t unit) const {
    auto cal = icuCalendar(*this);
    if (!cal) return 0;
    // ICU's largest month is 11, counted from 0, so 2 is added to reach 13. Days (31) and weekdays
    // (7) already count from 1 and need just 1 more. Units not listed here give 0.
    if (unit == GndCalendarUnitMonth) return cal->getMaximum(UCAL_MONTH) + 2; // months count from 1
    if (unit == GndCalendarUnitDay) return cal->getMaximum(UCAL_DATE) + 1;
    if (unit == GndCalendarUnitWeekday) return cal->getMaximum(UCAL_DAY_OF_WEEK) + 1;
    return 0;
}

int64_t GndCalendar::numberOfDaysInMonthOfYear(int64_t month, int64_t year) const {
    if (!fits(month) || !fits(year)) return 0;
    auto cal = icuCalendar(*this);
    if (!cal) return 0;
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, int32_t(year));
    cal->set(UCAL_MONTH, int32_t(month - 1));
    cal->set(UCAL_DATE, 1);
    UErrorCode status = U_ZERO_ERROR;
    // The actual maximum depends on the month and year set above, unlike getMaximum, which is the
    // largest for the field in general: February gives 29 in 2020 and 28 in 2019.
    const int32_t days = cal->getActualMaximum(UCAL_DATE, status);
    return U_FAILURE(status) ? 0 : days;
}

// ---- Formatter --------------------------------------------------------------------

std::vector<std::string> GndDateFormatter::monthSymbols() const {
    // Without a calendar there is no locale to name months in, so this and the three methods below
    // answer an empty list.
    return calendar_ ? symbols(*calendar_, true, icu::DateFormatSymbols::FORMAT) : std::vector<std::string>{};
}
std::vector<std::string> GndDateFormatter::standaloneMonthSymbols() const {
    return calendar_ ? symbols(*calendar_, true, icu::DateFormatSymbols::STANDALONE) : std::vector<std::string>{};
}
std::vector<std::string> GndDateFormatter::weekdaySymbols() const {
    return calendar_ ? symbols(*calendar_, false, icu::DateFormatSymbols::FORMAT) : std::vector<std::string>{};
}
std::vector<std::string> GndDateFormatter::standaloneWeekdaySymbols() const {
    return calendar_ ? symbols(*calendar_, false, icu::DateFormatSymbols::STANDALONE) : std::vector<std::string>{};
}

std::string GndDateFormatter::dateFormatFromTemplate(const std::string& dateTemplate) const {
    // On failure the template itself comes back, so the caller still has pattern letters to format
    // with. On success "MMMy" in en_US becomes "MMM y", with the locale's own order and
    // separators.
    if (!calendar_) return dateTemplate;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale(calendar_->localeIdentifier().c_str()), status));
    if (U_FAILURE(status) || !generator) return dateTemplate;
    const icu::UnicodeString pattern = generator->getBestPattern(unicode(dateTemplate), status);
    return U_FAILURE(status) ? dateTemplate : utf8(pattern);
}

std::string GndDateFormatter::dateFormatForStyles(GndDateFormatterStyle dateStyle, GndDateFormatterStyle timeStyle) const {
    if (!calendar_ || (dateStyle == GndDateFormatterStyle::None && timeStyle == GndDateFormatterStyle::None)) return {};
    auto icuStyle = [](GndDateFormatterStyle style) {
        switch (style) {
        case GndDateFormatterStyle::Short: return icu::DateFormat::kShort;
        case GndDateFormatterStyle::Medium: return icu::DateFormat::kMedium;
        case GndDateFormatterStyle::Long: return icu::DateFormat::kLong;
        case GndDateFormatterStyle::Full: return icu::DateFormat::kFull;
        case GndDateFormatterStyle::None: break;
        }
        // kNone leaves that half out of the pattern, so a caller can ask for a date without a time
        // or a time without a date.
        return icu::DateFormat::kNone;
    };
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icuStyle(dateStyle), icuStyle(timeStyle), icu::Locale(calendar_->localeIdentifier().c_str())));
    // Only SimpleDateFormat can give its pattern as text. The cast also yields null when ICU
    // returned no format at all, so the one test covers both.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (!simple) return {};
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return utf8(pattern);
}

namespace {
// Builds a formatter for one call; null when the pattern or locale is refused. ICU formatters
// change state while they work, so none is kept between calls.
std::unique_ptr<icu::SimpleDateFormat> icuFormatter(const GndCalendar& calendar, const std::string& format,
                                                    std::optional<double> twoDigitStart) {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::SimpleDateFormat>(unicode(format), icu::Locale(calendar.localeIdentifier().c_str()),
                                                     status);
    if (U_FAILURE(status)) return nullptr;
    // The formatter takes ownership, hence release. Its calendar carries the time zone, without
    // which dates would be formatted and parsed in ICU's default zone.
    if (auto cal = icuCalendar(calendar)) f->adoptCalendar(cal.release());
    // Must follow adoptCalendar, which resets the formatter's century. With a start of 1 January
    // 1950, "50" reads as 1950 and "49" as 2049.
    if (twoDigitStart) f->set2DigitYearStart(*twoDigitStart * 1000.0, status);
    return f;
}
} // namespace

std::string GndDateFormatter::stringFromDate(double date) const {
    if (!calendar_) return "";
    auto f = icuFormatter(*calendar_, format_, twoDigitStart_);
    if (!f) return "";
    icu::UnicodeString out;
    f->format(date * 1000.0, out);
    return utf8(out);
}

std::optional<double> GndDateFormatter::dateFromString(const std::string& text) const {
    if (!calendar_) return std::nullopt;
    auto f = icuFormatter(*calendar_, format_, twoDigitStart_);
    if (!f) return std::nullopt;
    icu::UnicodeString input = unicode(text);
    input.trim();
    if (input.isEmpty()) return std::nullopt;
    icu::ParsePosition position(0);
    const UDate date = f->parse(input, position);
    // The error index stays at -1 when parsing succeeds. ICU stops at the first character it
    // cannot use, so the end is compared too: "2019-03-14x" under "yyyy-MM-dd" stops at 10 of 11
    // and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return date / 1000.0;
}

double GndDateNow() {
    using namespace std::chrono;
    // The system clock follows changes to the host's time, so two readings can go backwards; it
    // tells dates, not elapsed time.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// ---- Coding -----------------------------------------------------------------------

namespace {
constexpr const char* kLocaleKey = "locale";
constexpr const char* kTimeZoneKey = "timeZone";
// Runs parallel to kComponentUnits: entry i of both names the same field, and the loops below
// count to 4. These keys are stored in archives, so a renamed key would leave that field undefined
// when an older archive is read.
constexpr const char* kComponentKeys[] = {"year", "month", "day", "weekday"};
constexpr uint64_t kComponentUnits[] = {GndCalendarUnitYear, GndCalendarUnitMonth, GndCalendarUnitDay,
                                        GndCalendarUnitWeekday};

// A locale identifier as ICU reads them: ASCII letters, digits and its
// separators and keyword marks, within ICU's own length. ICU's date pattern
// generator crashes on some other bytes, and an archive comes from outside.
bool wellFormedLocaleIdentifier(const std::string& id) {
    // The cast to unsigned char matters, as isalnum is undefined for negative values, and the test
    // against 0x80 keeps out letters that only the C locale would accept.
    // "en_US@calendar=gregorian" passes; "en US" fails on its space.
    constexpr size_t kMaxLength = 157; // ULOC_FULLNAME_CAPACITY
    if (id.empty() || id.size() > kMaxLength) return false;
    return std::all_of(id.begin(), id.end(), [](char ch) {
        const unsigned char u = static_cast<unsigned char>(ch);
        return (u < 0x80 && std::isalnum(u)) || ch == '_' || ch == '-' || ch == '@' || ch == '=' || ch == ';' ||
               ch == '.';
    });
}

prim::Ref<prim::Value> componentsWithCoder(const prim::Dictionary& coder) {
    GndDateComponents c;
    auto locale = coder.getString(kLocaleKey);
    auto zone = coder.getString(kTimeZoneKey);
    // A calendar whose locale is not one stays out: the components decode
    // without it, as they do without a locale at all.
    if (locale && zone && wellFormedLocaleIdentifier(*locale))
        c.calendar = GndCalendar::calendarWithLocaleTimeZone(*locale, *zone);
    // An absent key leaves its field undefined. Values are not checked for range here;
    // dateFromComponents refuses those it cannot use.
    for (size_t i = 0; i < 4; ++i)
        if (auto v = coder.getInt(kComponentKeys[i])) c.setValueForComponent(*v, kComponentUnits[i]);
    return GndDateComponentsValue::make(std::move(c));
}
} // namespace

prim::TypeID GndDateComponentsValue::staticTypeID() {
    // Registered on first use and then kept, so isEqual compares the same identifier throughout
    // the process.
    static const prim::TypeID id = prim::registerType("GndDateComponents");
    return id;
}

const GndCodingClass& GndDateComponentsValue::secureCodingClass() {
    static const GndCodingClass c{"GndDateComponents", &componentsWithCoder, nullptr};
    return c;
}

prim::Ref<GndDateComponentsValue> GndDateComponentsValue::make(GndDateComponents components) {
    return prim::Ref<GndDateComponentsValue>::adopt(new GndDateComponentsValue(std::move(components)));
}

void GndDateComponentsValue::encodeWithCoder(prim::Dictionary& coder) const {
    // Locale and zone are written together because componentsWithCoder rebuilds a calendar only
    // when it finds both.
    if (components_.calendar) {
        coder.set(kLocaleKey, components_.calendar->localeIdentifier());
        coder.set(kTimeZoneKey, components_.calendar->timeZoneIdentifier());
    }
    for (size_t i = 0; i < 4; ++i) {
        const int64_t v = components_.valueForComponent(kComponentUnits[i]);
        // Undefined fields are left out, not stored as the largest number, so decoding brings back
        // the same set of given fields.
        if (components_.has(v)) coder.set(kComponentKeys[i], v);
    }
}

bool GndDateComponentsValue::isEqual(const prim::Object& other) const {
    // The type is tested before the cast, which would be undefined on another class. The class is
    // final, so a matching identifier means exactly this type.
    return other.typeID() == staticTypeID() && static_cast<const GndDateComponentsValue&>(other).components_ == components_;
}

} // namespace tessel::gnd
