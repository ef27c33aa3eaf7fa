/*
 * Converts between seconds since 1970 and wall-clock fields in a named zone, formats English date
 * and time texts from those fields, and carries out the editor's and viewer's closing actions. The
 * texts all go through CalComponentsOfTimeInZone, which takes the libical lock itself. Editor
 * actions change the process-wide event store first and then tell the delegate.
 */
#include "platform/calendarpanels/cal_event_views.h"

#include <libical/ical.h>

#include <cstdio>

#include "platform/calendarpanels/cal_libical_lock.h"
#include "platform/timezone/timezone.h"

namespace tessel::calendar {

// Never deleted, so the lock outlives static destructors. It is not recursive: a function that
// holds it must not call another that takes it.
std::mutex& calLibicalMutex() {
    static auto* m = new std::mutex;
    return *m;
}

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Null for a name the zone database does not know; caller holds the lock.
icaltimezone* zoneNamed(const std::optional<std::string>& zone) {
    if (!zone || *zone == "UTC") return icaltimezone_get_utc_timezone();
    // Names are checked against the zone database before libical is asked for them.
    if (!timezone::isZoneName(*zone)) return nullptr;
    return icaltimezone_get_builtin_timezone(zone->c_str());
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so a leap day falls at the end of its year. For 1970-01-01 the year
    // becomes 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    // Rounds down for negative years too, which plain division would not, so the year of the era
    // stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

std::string timeText(const CalDateComponents& c) {
    // Hours 0 and 12 both show as 12: 0:05 is "12:05 AM", 12:05 is "12:05 PM" and 15:10 is "3:10
    // PM".
    const int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d %s", hour12, c.minute, c.hour < 12 ? "AM" : "PM");
    return buffer;
}

// The month must be 1 to 12, as it indexes the name table; CalComponentsOfTimeInZone returns no
// other. The name is cut to three letters.
std::string mediumDateText(const CalDateComponents& c) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.3s %d, %d", kMonths[c.month - 1], c.day, c.year);
    return buffer;
}

} // namespace

std::optional<CalDateComponents> CalComponentsOfTimeInZone(int64_t since1970, const std::optional<std::string>& zone) {
    std::lock_guard lock(calLibicalMutex());
    icaltimezone* z = zoneNamed(zone);
    if (!z) return std::nullopt;
    const icaltimetype t = icaltime_from_timet_with_zone(time_t(since1970), 0, z);
    // Clears libical's global error state so that a later caller does not see what this conversion
    // left there.
    icalerror_clear_errno();
    if (icaltime_is_null_time(t) || t.month < 1 || t.month > 12) return std::nullopt;
    return CalDateComponents{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

std::optional<int64_t> CalTimeOfComponentsInZone(const CalDateComponents& c, const std::optional<std::string>& zone) {
    // Refused before the lock is taken, so out-of-range months and days never reach libical.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31) return std::nullopt;
    std::lock_guard lock(calLibicalMutex());
    icaltimezone* z = zoneNamed(zone);
    if (!z) return std::nullopt;
    icaltimetype t = icaltime_null_time();
    t.year = c.year;
    t.month = c.month;
    t.day = c.day;
    t.hour = c.hour;
    t.minute = c.minute;
    t.second = c.second;
    // Marks a date with a time; as a pure date the clock fields would not count.
    t.is_date = 0;
    t.zone = z;
    const time_t result = icaltime_as_timet_with_zone(t, z);
    icalerror_clear_errno();
    return int64_t(result);
}

std::optional<std::string> CalDefaultTimeZone() {
    return timezone::defaultTimeZoneName();
}

CalStringFactory& CalStringFactory::sharedInstance() {
    static auto* factory = new CalStringFactory;
    return *factory;
}

std::string CalStringFactory::dateStringForDateAllDayStandaloneShortFormat(int64_t since1970, bool allDay,
                                                                         bool standalone, bool shortFormat) const {
    auto c = CalComponentsOfTimeInZone(since1970, CalDefaultTimeZone());
    // A device zone that cannot be resolved falls back to UTC rather than giving an empty text.
    if (!c) c = CalComponentsOfTimeInZone(since1970, std::nullopt);
    if (!c) return {};
    std::string text;
    if (shortFormat) {
        text = mediumDateText(*c);
    } else {
        const int64_t days = daysFromCivil(c->year, unsigned(c->month), unsigned(c->day));
        // Day 0 gives 4, Thursday. Adding 7 keeps earlier days in range: day -1 gives (-1 + 7 + 4)
        // % 7 = 3, Wednesday.
        const int weekday = int(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
        char buffer[80];
        std::snprintf(buffer, sizeof buffer, "%s%s%s %d, %d", standalone ? kWeekdays[weekday] : "",
                      standalone ? ", " : "", kMonths[c->month - 1], c->day, c->year);
        text = buffer;
    }
    if (!allDay) text += " at " + timeText(*c);
    return text;
}

// Unlike the factory's text, an unknown zone gives an empty string here, with no fallback to UTC.
std::string CalMediumDateString(int64_t since1970, const std::optional<std::string>& zone) {
    auto c = CalComponentsOfTimeInZone(since1970, zone);
    return c ? mediumDateText(*c) : std::string();
}

std::string CalShortTimeString(int64_t since1970, const std::optional<std::string>& zone) {
    auto c = CalComponentsOfTimeInZone(since1970, zone);
    return c ? timeText(*c) : std::string();
}

void CalEventEditViewController::finish(int64_t action) {
    // The delegate is held weakly; once it is gone the action ends silently.
    if (auto d = delegate_.lock()) d->eventEditViewControllerDidCompleteWithAction(*this, action);
}

void CalEventEditViewController::save() {
    // Removing first makes this a replacement: appending alone would leave two events with one id,
    // and lookups would find the older. For a new event nothing is removed, so the result is
    // ignored.
    CalEventStore::removeEventWithUniqueIDSpan(event_.uid, 0);
    CalEventStore::saveEvent(event_);
    finish(kCalEventEditViewActionSaved);
}

void CalEventEditViewController::deleteEvent() {
    CalEventStore::removeEventWithUniqueIDSpan(event_.uid, 0);
    finish(kCalEventEditViewActionDeleted);
}

void CalEventEditViewController::cancel() {
    finish(kCalEventEditViewActionCanceled);
}

void CalEventViewController::done() {
    // The viewer has a single way to finish, so the action is a constant 0.
    if (auto d = delegate_.lock()) d->eventViewControllerDidCompleteWithAction(*this, 0);
}

} // namespace tessel::calendar
