/*
 * Turns named periods and dates into titled suggestions, and those suggestions into bounds on the
 * received date. Partly given dates pass through _pinnedDateComponentsFromAbstract, which fills
 * the gaps from today and fixes the result; a named period keeps a unit with two offsets and works
 * out its range on request. Both routes meet in dateComponentsRange(), whose pair of
 * year-month-day ends criterion() converts to seconds. The fixed time, the calendar and the
 * named-period table sit in one process-wide object behind a mutex. Coding stores a named period
 * as its position in that table, so the order of the rows is part of the stored form.
 */
#include "mail/app/search/mf_search_time_period_suggestion.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/search/suggestions/mf_search_term_matching.h"

namespace tessel::quillon {

namespace {

using gnd::GndCalendarUnitDay;
using gnd::GndCalendarUnitMonth;
using gnd::GndCalendarUnitWeekday;
using gnd::GndCalendarUnitWeekOfYear;
using gnd::GndCalendarUnitYear;
using gnd::GndDateComponents;
using gnd::kGndDateComponentUndefined;

// Ranges are cut to these fields, so their ends are whole days with no time of day.
constexpr uint64_t kYMD = GndCalendarUnitYear | GndCalendarUnitMonth | GndCalendarUnitDay;
// Both keys are part of the stored form: under another name, suggestions encoded earlier would no
// longer decode.
constexpr const char* kDateComponentsKey = "dateComponents";
constexpr const char* kHumanTimePeriodIndexKey = "humanTimePeriodIndex";

// ---- Now, and what is built from it once -------------------------------------------

struct Clock {
    // Guards the three fields below. It is not recursive, so no function here may call another one
    // that locks it while holding it.
    std::mutex mutex;
    std::optional<double> fixedNow;
    gnd::GndCalendarRef fixedCalendar;
    // Null until first asked for. Callers hold their own reference, so resetting this leaves a
    // table already handed out intact.
    std::shared_ptr<const std::vector<MFSearchHumanTimePeriodRef>> periods;
};

// Allocated once and left in place, so it stays usable while other static objects are being
// destroyed at exit.
Clock& periodClock() {
    static Clock* c = new Clock;
    return *c;
}

// The number of days between now and the same moment one unit earlier.
int64_t daysInPast(const gnd::GndCalendar& calendar, uint64_t unit, double now) {
    // The calendar does the step back, so the count follows real month and year lengths: from 15
    // March 2023 one month back is 15 February, 28 days. Adding 0.5 before the cast rounds to the
    // nearest day, which absorbs a clock change: 28 days less one hour is 27.96, and still gives
    // 28.
    auto earlier = calendar.dateByAddingUnitValueToDate(unit, -1, now);
    // With 0 both offsets of the PAST row are 0, so that period covers an empty range.
    if (!earlier) return 0;
    return int64_t((now - *earlier) / 86400.0 + 0.5);
}

// Must run without the clock's mutex held, because the two calls that read the calendar and the
// date lock it themselves.
std::shared_ptr<const std::vector<MFSearchHumanTimePeriodRef>> buildPeriods() {
    const auto calendar = MFSearchTimePeriodCurrentCalendar();
    const double now = MFSearchTimePeriodCurrentDate();
    const int64_t dy = daysInPast(*calendar, GndCalendarUnitYear, now);
    const int64_t dm = daysInPast(*calendar, GndCalendarUnitMonth, now);
    const int64_t dw = daysInPast(*calendar, GndCalendarUnitWeekOfYear, now);
    struct Row {
        const char* key;
        uint64_t unit;
        int64_t from, to;
    };
    // Positions are stored, so existing rows must keep their places. LAST and PREVIOUS rows cover
    // the whole unit before the current one, while PAST rows count days back from the start of
    // today. On 15 March 2023 LAST_MONTH runs from 1 February up to 1 March, and PAST_MONTH, with
    // dm at 28, from 15 February up to 15 March, today excluded.
    const Row rows[] = {
        {"SEARCH_HUMAN_DATE_THIS_YEAR", GndCalendarUnitYear, 0, 1},
        {"SEARCH_HUMAN_DATE_LAST_YEAR", GndCalendarUnitYear, -1, 0},
        {"SEARCH_HUMAN_DATE_PAST_YEAR", GndCalendarUnitDay, -dy, 0},
        {"SEARCH_HUMAN_DATE_PREVIOUS_YEAR", GndCalendarUnitYear, -1, 0},
        {"SEARCH_HUMAN_DATE_THIS_MONTH", GndCalendarUnitMonth, 0, 1},
        {"SEARCH_HUMAN_DATE_LAST_MONTH", GndCalendarUnitMonth, -1, 0},
        {"SEARCH_HUMAN_DATE_PAST_MONTH", GndCalendarUnitDay, -dm, 0},
        {"SEARCH_HUMAN_DATE_PREVIOUS_MONTH", GndCalendarUnitMonth, -1, 0},
        {"SEARCH_HUMAN_DATE_THIS_WEEK", GndCalendarUnitWeekOfYear, 0, 1},
        {"SEARCH_HUMAN_DATE_LAST_WEEK", GndCalendarUnitWeekOfYear, -1, 0},
        {"SEARCH_HUMAN_DATE_PAST_WEEK", GndCalendarUnitDay, -dw, 0},
        {"SEARCH_HUMAN_DATE_PREVIOUS_WEEK", GndCalendarUnitWeekOfYear, -1, 0},
        {"SEARCH_HUMAN_DATE_TODAY", GndCalendarUnitDay, 0, 1},
        {"SEARCH_HUMAN_DATE_YESTERDAY", GndCalendarUnitDay, -1, 0},
        {"SEARCH_HUMAN_DATE_LAST_DAY", GndCalendarUnitDay, -1, 0},
        {"SEARCH_HUMAN_DATE_PAST_DAY", GndCalendarUnitDay, -1, 0},
        {"SEARCH_HUMAN_DATE_PREVIOUS_DAY", GndCalendarUnitDay, -1, 0},
    };
    auto table = std::make_shared<std::vector<MFSearchHumanTimePeriodRef>>();
    for (const auto& r : rows)
        table->push_back(std::make_shared<MFSearchHumanTimePeriod>(MFLocalizedString(r.key), r.unit, r.from, r.to));
    // Languages without a word for the day before yesterday leave it empty
    // or a zero-width space.
    const std::string beforeYesterday = MFLocalizedString("SEARCH_HUMAN_DATE_DAY_BEFORE_YESTERDAY");
    // This entry comes last, at position 17 after the 17 fixed rows, so leaving it out shifts no
    // other position.
    if (!beforeYesterday.empty() && beforeYesterday != "\u200b")
        table->push_back(std::make_shared<MFSearchHumanTimePeriod>(beforeYesterday, GndCalendarUnitDay, -2, -1));
    return table;
}

GndDateComponents todayComponents(const gnd::GndCalendarRef& calendar) {
    return calendar->componentsFromDate(kYMD | GndCalendarUnitWeekday, MFSearchTimePeriodCurrentDate());
}

GndDateComponents ymdOfDate(const gnd::GndCalendarRef& calendar, double date) {
    return calendar->componentsFromDate(kYMD, date);
}

// Gives an empty string when the components name no date. The template says which fields to show;
// the formatter turns it into an actual pattern first.
std::string formatFor(const gnd::GndCalendarRef& calendar, const GndDateComponents& c, const char* dateTemplate) {
    auto date = calendar->dateFromComponents(c);
    if (!date) return "";
    gnd::GndDateFormatter formatter(calendar);
    formatter.setDateFormat(formatter.dateFormatFromTemplate(dateTemplate));
    return formatter.stringFromDate(*date);
}

std::string rangeText(const std::optional<MFDateComponentsRange>& range, bool start) {
    if (!range) return "(null)";
    return _mf_isoDescription(start ? range->first : range->second);
}

prim::Ref<prim::Value> timePeriodWithCoder(const prim::Dictionary& coder) {
    return MFSearchSuggestionCodingValue::make(MFSearchTimePeriodSuggestion::initWithCoder(coder));
}

// Names the class of the one object nested in the coded form; the period index beside it is a
// plain integer. It has to stay in step with encodeWithCoder.
gnd::GndClassList timePeriodMembers() { return {&gnd::GndDateComponentsValue::secureCodingClass()}; }

} // namespace

// ---- Now ----------------------------------------------------------------------------

double MFSearchTimePeriodCurrentDate() {
    auto& c = periodClock();
    std::lock_guard guard(c.mutex);
    return c.fixedNow ? *c.fixedNow : gnd::GndDateNow();
}

gnd::GndCalendarRef MFSearchTimePeriodCurrentCalendar() {
    auto& c = periodClock();
    std::lock_guard guard(c.mutex);
    return c.fixedCalendar ? c.fixedCalendar : gnd::GndCalendar::currentCalendar();
}

void MFSearchTimePeriodSetCurrentDateAndCalendarForTesting(std::optional<double> now, gnd::GndCalendarRef calendar) {
    auto& c = periodClock();
    std::lock_guard guard(c.mutex);
    c.fixedNow = now;
    c.fixedCalendar = std::move(calendar);
    // The day counts in the PAST rows were measured from the previous now, so the table is dropped
    // and the next humanTimePeriods() call builds it afresh.
    c.periods.reset();
}

// ---- Named periods ------------------------------------------------------------------

std::shared_ptr<const std::vector<MFSearchHumanTimePeriodRef>> MFSearchHumanTimePeriod::humanTimePeriods() {
    {
        // This block ends before buildPeriods() runs, since that locks the same mutex and would
        // deadlock if it were still held.
        auto& c = periodClock();
        std::lock_guard guard(c.mutex);
        if (c.periods) return c.periods;
    }
    auto built = buildPeriods();
    auto& c = periodClock();
    std::lock_guard guard(c.mutex);
    // Two threads may both have built a table. The first one stored wins and the other is
    // discarded, so callers share the same period objects, which isEqual and encodeWithCoder
    // compare by pointer.
    if (!c.periods) c.periods = std::move(built);
    return c.periods;
}

std::optional<MFDateComponentsRange> MFSearchHumanTimePeriod::dateComponentsRange() const {
    const auto calendar = MFSearchTimePeriodCurrentCalendar();
    // Offsets count from the start of the unit, not from now. For yesterday, with day offsets -1
    // and 0, asked at 15:00 on 10 May, the start is 10 May 00:00 and the range runs from 9 May to
    // 10 May.
    auto start = calendar->startOfUnitContainingDate(calendarUnit_, MFSearchTimePeriodCurrentDate());
    if (!start) return std::nullopt;
    auto from = calendar->dateByAddingUnitValueToDate(calendarUnit_, deltaFrom_, *start);
    auto to = calendar->dateByAddingUnitValueToDate(calendarUnit_, deltaTo_, *start);
    if (!from || !to) return std::nullopt;
    return MFDateComponentsRange{ymdOfDate(calendar, *from), ymdOfDate(calendar, *to)};
}

std::string MFSearchHumanTimePeriod::description() const {
    auto range = dateComponentsRange();
    return "<MFSearchHumanTimePeriod: " + MFSearchPointerText(this) + "> " + displayName_ + " [" +
           rangeText(range, true) + " : " + rangeText(range, false) + ")";
}

// ---- Suggestion ---------------------------------------------------------------------

GndDateComponents MFSearchTimePeriodSuggestion::_pinnedDateComponentsFromAbstract(const GndDateComponents& abstract) {
    // Today is read in the calendar of the components, so that year, month and day numbers are
    // compared within one numbering.
    const auto calendar = abstract.calendar ? abstract.calendar : MFSearchTimePeriodCurrentCalendar();
    const auto today = todayComponents(calendar);
    const int64_t ty = today.year, tm = today.month, td = today.day;
    GndDateComponents out;
    out.calendar = calendar;
    int64_t year = abstract.year;
    // Just the year is dropped here; a month or day given with it is still pinned as if no year
    // had been named.
    if (abstract.has(year) && year > ty) year = kGndDateComponentUndefined; // the future is no one's search
    const bool hasMonth = abstract.has(abstract.month), hasDay = abstract.has(abstract.day);
    // A usable year is taken with the month and day as given. Undefined ones stay undefined, which
    // later makes the range a whole month or a whole year.
    if (abstract.has(year)) {
        out.year = year;
        out.month = abstract.month;
        out.day = abstract.day;
    } else if (hasMonth) {
        // With today at 15 March 2023, April gives April 2022, 20 March gives 20 March 2022, and
        // March without a day gives March 2023, since a month already begun counts as reached.
        const bool later = abstract.month > tm || (abstract.month == tm && hasDay && abstract.day > td);
        out.year = later ? ty - 1 : ty;
        out.month = abstract.month;
        out.day = abstract.day;
    } else if (!hasDay) {
        // With no year, month, day or weekday left, the result carries a calendar and nothing
        // else.
        if (!abstract.has(abstract.weekday)) return out;
        // Today when it is that weekday, else the nearest earlier one.
        auto day = calendar->startOfUnitContainingDate(GndCalendarUnitDay, MFSearchTimePeriodCurrentDate());
        // Seven steps back, starting with today, meet each weekday once. A step the calendar
        // cannot make ends the loop, and the result then has no year.
        for (int i = 0; day && i < 7; ++i) {
            if (calendar->componentsFromDate(GndCalendarUnitWeekday, *day).weekday == abstract.weekday) {
                auto c = ymdOfDate(calendar, *day);
                out.year = c.year;
                out.month = c.month;
                out.day = c.day;
                return out;
            }
            day = calendar->dateByAddingUnitValueToDate(GndCalendarUnitDay, -1, *day);
        }
        return out;
    } else if (abstract.day <= td) {
        // Today's own day number counts as reached, so it stays in the current month.
        out.year = ty;
        out.month = tm;
        out.day = abstract.day;
    } else {
        // A day after today's belongs to the previous month; one that month
        // does not have is its last day, not a day of the next.
        out.year = tm == 1 ? ty - 1 : ty;
        out.month = tm == 1 ? 12 : tm - 1;
        // On 10 March 2023 the day 31 becomes 28 February 2023; on 10 January 2023 it becomes 31
        // December 2022.
        out.day = std::min(abstract.day, calendar->numberOfDaysInMonthOfYear(out.month, out.year));
    }
    return out;
}

std::optional<MFDateComponentsRange> MFSearchTimePeriodSuggestion::_dateComponentsRangeForDateComponents(
    const GndDateComponents& c) {
    if (!c.has(c.year)) return std::nullopt;
    const auto calendar = c.calendar ? c.calendar : MFSearchTimePeriodCurrentCalendar();
    GndDateComponents start;
    start.calendar = calendar;
    start.year = c.year;
    // Missing fields start at 1, so a bare 2021 begins on 1 January 2021.
    start.month = c.has(c.month) ? c.month : 1;
    start.day = c.has(c.day) ? c.day : 1;
    auto date = calendar->dateFromComponents(start);
    if (!date) return std::nullopt;
    // The finest field present sets the length: a day lasts one day, March 2021 runs to 1 April,
    // and a bare year to the next 1 January. The calendar adds the unit, so 31 December 2021 ends
    // at 1 January 2022.
    const uint64_t unit = c.has(c.day) ? GndCalendarUnitDay : c.has(c.month) ? GndCalendarUnitMonth : GndCalendarUnitYear;
    auto end = calendar->dateByAddingUnitValueToDate(unit, 1, *date);
    if (!end) return std::nullopt;
    return MFDateComponentsRange{ymdOfDate(calendar, *date), ymdOfDate(calendar, *end)};
}

MFSearchTimePeriodSuggestionRef MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents(
    const GndDateComponents& components) {
    auto pinned = _pinnedDateComponentsFromAbstract(components);
    // The check belongs here because initWithPinnedDateComponents does not test that its
    // components form a date.
    if (!pinned.calendar || !pinned.calendar->dateFromComponents(pinned)) return nullptr;
    return initWithPinnedDateComponents(std::move(pinned));
}

MFSearchTimePeriodSuggestionRef MFSearchTimePeriodSuggestion::initWithPinnedDateComponents(GndDateComponents c) {
    // The calendar is fixed along with the numbers, so a later change of the current calendar does
    // not give them another meaning.
    if (!c.calendar) c.calendar = MFSearchTimePeriodCurrentCalendar();
    const auto calendar = c.calendar;
    std::string title, atomTitle;
    // The finest field present also picks the format. The atom title is the shorter form: an
    // abbreviated weekday for a day, an abbreviated month for a month. Components with none of the
    // three fields leave both titles empty.
    if (c.has(c.day)) {
        title = formatFor(calendar, c, "EEEEdMMMy");
        atomTitle = formatFor(calendar, c, "EEEdMMMy");
    } else if (c.has(c.month)) {
        title = formatFor(calendar, c, "MMMMy");
        atomTitle = formatFor(calendar, c, "MMMy");
    } else if (c.has(c.year)) {
        title = atomTitle = formatFor(calendar, c, "y");
    }
    // The factories set either the period or the components, not both; the range, equality, hash
    // and coding methods rely on that.
    return std::make_shared<MFSearchTimePeriodSuggestion>(nullptr, std::move(c), std::move(title), std::move(atomTitle));
}

MFSearchTimePeriodSuggestionRef MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod(
    MFSearchHumanTimePeriodRef period) {
    if (!period) return nullptr;
    std::string title = period->displayName();
    // The empty atom title makes atomTitle() fall back to the display name.
    return std::make_shared<MFSearchTimePeriodSuggestion>(std::move(period), std::nullopt, std::move(title), "");
}

std::optional<MFDateComponentsRange> MFSearchTimePeriodSuggestion::dateComponentsRange() const {
    if (humanTimePeriod_) return humanTimePeriod_->dateComponentsRange();
    if (dateComponents_) return _dateComponentsRangeForDateComponents(*dateComponents_);
    return std::nullopt;
}

mail::MFMessageCriterionRef MFSearchTimePeriodSuggestion::criterion() const {
    auto range = dateComponentsRange();
    if (!range) return nullptr;
    const auto calendar = range->first.calendar ? range->first.calendar : MFSearchTimePeriodCurrentCalendar();
    auto start = calendar->dateFromComponents(range->first);
    auto end = calendar->dateFromComponents(range->second);
    // If either end fails there is no criterion at all, rather than one bounded on a single side.
    if (!start || !end) return nullptr;
    auto seconds = [](double t) {
        char buf[64];
        // The criterion takes its value as text; %f writes plain decimal digits without an
        // exponent.
        std::snprintf(buf, sizeof buf, "%f", t);
        return std::string(buf);
    };
    // Including the start and excluding the end puts a message received exactly at midnight into
    // the day that begins then, and into no other.
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeDateReceived,
                                                    mail::kMFCriterionQualifierIsGreaterThanOrEqual, seconds(*start)),
         std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeDateReceived,
                                                    mail::kMFCriterionQualifierIsLessThan, seconds(*end))});
}

MFSearchSuggestionCategoryRef MFSearchTimePeriodSuggestion::category() const {
    return MFSearchSuggestionCategory::dateCategory();
}

bool MFSearchTimePeriodSuggestion::isEqual(const MFSearchSuggestion& other) const {
    if (&other == this) return true;
    const auto* o = dynamic_cast<const MFSearchTimePeriodSuggestion*>(&other);
    if (!o) return false;
    // A pinned date and a named period are never equal, even when they cover the same days at the
    // moment: the named one moves on with the date.
    if (dateComponents_ && o->dateComponents_) return *dateComponents_ == *o->dateComponents_;
    if (humanTimePeriod_ && o->humanTimePeriod_) return humanTimePeriod_ == o->humanTimePeriod_;
    return false;
}

size_t MFSearchTimePeriodSuggestion::hash() const {
    // Agrees with isEqual: equal components hash alike, and equal periods are the same object. For
    // a pinned date the null pointer's hash is the same constant.
    return (dateComponents_ ? dateComponents_->hash() : 0) ^ std::hash<const void*>()(humanTimePeriod_.get());
}

const gnd::GndCodingClass& MFSearchTimePeriodSuggestion::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFSearchTimePeriodSuggestion", &timePeriodWithCoder, &timePeriodMembers};
    return c;
}

void MFSearchTimePeriodSuggestion::encodeWithCoder(prim::Dictionary& coder) const {
    if (dateComponents_) coder.set(kDateComponentsKey, gnd::GndDateComponentsValue::make(*dateComponents_));
    // The index is written for pinned dates too, as the not-found value, which is what sends
    // initWithCoder to the date components. Storing a position rather than a name keeps the coded
    // form independent of the user's language.
    int64_t index = kMFSearchNotFound;
    if (humanTimePeriod_) {
        const auto periods = MFSearchHumanTimePeriod::humanTimePeriods();
        auto it = std::find(periods->begin(), periods->end(), humanTimePeriod_);
        if (it != periods->end()) index = it - periods->begin();
    }
    coder.set(kHumanTimePeriodIndexKey, index);
}

MFSearchTimePeriodSuggestionRef MFSearchTimePeriodSuggestion::initWithCoder(const prim::Dictionary& coder) {
    // A missing index is treated like the not-found value, so decoding then depends on the date
    // components.
    const int64_t index = coder.getInt(kHumanTimePeriodIndexKey).value_or(kMFSearchNotFound);
    if (index == kMFSearchNotFound) {
        auto value = coder.get(kDateComponentsKey);
        // The type is checked before the static_cast below, which checks nothing itself.
        if (!value || value->typeID() != gnd::GndDateComponentsValue::staticTypeID()) return nullptr;
        auto components = static_cast<const gnd::GndDateComponentsValue&>(*value).components();
        if (!components.calendar) components.calendar = MFSearchTimePeriodCurrentCalendar();
        // Titles are not stored; they are formatted again here from the components.
        return initWithPinnedDateComponents(std::move(components));
    }
    const auto periods = MFSearchHumanTimePeriod::humanTimePeriods();
    // The coded index may come from a table of another length. Position 17, for instance, exists
    // only where the language has a word for the day before yesterday, and elsewhere decodes to
    // null.
    if (index < 0 || uint64_t(index) >= periods->size()) return nullptr;
    return suggestionWithHumanTimePeriod((*periods)[size_t(index)]);
}

std::string MFSearchTimePeriodSuggestion::description() const {
    auto range = dateComponentsRange();
    return MFSearchAtomSuggestion::description() + " [" + rangeText(range, true) + " : " + rangeText(range, false) + ")";
}

} // namespace tessel::quillon
