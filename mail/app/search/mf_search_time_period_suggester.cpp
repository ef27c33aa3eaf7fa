/*
 * Turns a typed phrase into date suggestions and hands them to a handler in one synchronous call.
 * A phrase that reads as an integer is tried as a year, a month and a day; other text is tried
 * against the named periods, and only if those give nothing against months with a year and the
 * names of months and weekdays. What either path finds is stripped of duplicates and reversed
 * before delivery. Matching of names depends on a shared minimum phrase length, measured from the
 * names themselves and cached under a mutex.
 */
#include "mail/app/search/mf_search_time_period_suggester.h"

#include <algorithm>
#include <mutex>

#include "mail/app/search/mf_search_fuzzy_matching.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/suggestions/mf_search_term_matching.h"

namespace tessel::quillon {

namespace {

using gnd::GndCalendarUnitDay;
using gnd::GndCalendarUnitMonth;
using gnd::GndCalendarUnitWeekday;
using gnd::GndCalendarUnitYear;
using gnd::GndDateComponents;

} // namespace

// ---- Suggester ----------------------------------------------------------------------

std::vector<MFSearchSuggestionCategoryRef> MFSearchTimePeriodSuggester::categories() const {
    return {MFSearchSuggestionCategory::dateCategory()};
}

size_t MFSearchTimePeriodSuggester::_minimumUsefulDatePhraseLength() {
    // Worked out once for the named-period table of the moment (built once
    // per process, again only when a test fixes the date).
    // Never destroyed: a generation may still ask while the process exits.
    static auto* mutex = new std::mutex;
    // Holding the table itself, not just its address, keeps it alive, so a new table can't turn up
    // at the same address and pass for the measured one.
    static auto* measured = new std::shared_ptr<const std::vector<MFSearchHumanTimePeriodRef>>;
    static size_t length = 3;
    const auto periods = MFSearchHumanTimePeriod::humanTimePeriods();
    {
        std::lock_guard guard(*mutex);
        if (*measured == periods) return length;
    }
    // Starting at 3 makes that the ceiling: longer names never raise the minimum, while a
    // two-character name lowers it to 2, so that it can still be typed in full and matched.
    size_t shortest = 3;
    for (const auto& p : *periods) shortest = std::min(shortest, MFSearchCharacterCount(p->displayName()));
    gnd::GndDateFormatter formatter(MFSearchTimePeriodCurrentCalendar());
    for (const auto& list : {formatter.weekdaySymbols(), formatter.monthSymbols(), formatter.standaloneWeekdaySymbols(),
                             formatter.standaloneMonthSymbols()})
        for (const auto& name : list) shortest = std::min(shortest, MFSearchCharacterCount(name));
    // The lock is not held while measuring, so two threads may both do the work. Table and length
    // are then stored under one lock, so that a reader never pairs a table with another's length.
    std::lock_guard guard(*mutex);
    *measured = periods;
    length = shortest;
    return length;
}

// One exact match is enough to drop the loose ones; loose matches are returned only when no name
// matches exactly. Table order is kept.
std::vector<MFSearchHumanTimePeriodRef> MFSearchTimePeriodSuggester::_humanTimePeriodsMatchingPhrase(
    const std::string& phrase) {
    const size_t minimum = _minimumUsefulDatePhraseLength();
    std::vector<MFSearchHumanTimePeriodRef> exact, loose;
    for (const auto& p : *MFSearchHumanTimePeriod::humanTimePeriods()) {
        switch (MFSearchPhraseMatchesName(phrase, p->displayName(), minimum)) {
        case MFSearchNameMatch::Exact:
            exact.push_back(p);
            loose.push_back(p);
            break;
        case MFSearchNameMatch::Loose: loose.push_back(p); break;
        case MFSearchNameMatch::None: break;
        }
    }
    return exact.empty() ? loose : exact;
}

std::vector<GndDateComponents> MFSearchTimePeriodSuggester::_abstractDateComponentsMatchingPhrase(
    const std::string& phrase) {
    const auto calendar = MFSearchTimePeriodCurrentCalendar();
    const size_t minimum = _minimumUsefulDatePhraseLength();
    gnd::GndDateFormatter formatter(calendar);
    std::vector<GndDateComponents> out;
    // A month with a year ("mar 2019", "march 19") first: the names would
    // take it for the month alone, the year's digits being no word of it,
    // and offer this year's March for "mar 2017". A year too long ago names
    // no period worth offering.
    const double now = MFSearchTimePeriodCurrentDate();
    // The year bounds the result below and, through the two-digit window, decides the century. If
    // this year is 2024, the window opens in 2014: "march 19" becomes 2019, while "march 13"
    // becomes 2113 and is refused as later than this year.
    const int64_t thisYear = calendar->componentsFromDate(GndCalendarUnitYear, now).year;
    if (auto tenYearsAgo = calendar->dateByAddingUnitValueToDate(GndCalendarUnitYear, -10, now))
        formatter.setTwoDigitStartDate(*tenYearsAgo);
    formatter.setDateFormat(formatter.dateFormatFromTemplate("MMMy"));
    if (auto date = formatter.dateFromString(phrase)) {
        auto c = calendar->componentsFromDate(GndCalendarUnitYear | GndCalendarUnitMonth, *date);
        if (c.year <= thisYear && c.year >= thisYear - 19) out.push_back(std::move(c));
        // Returns even when the year was refused, so the empty result stands and the phrase
        // doesn't fall through to the bare month names.
        return out;
    }
    const std::pair<std::vector<std::string>, uint64_t> lists[] = {
        {formatter.monthSymbols(), GndCalendarUnitMonth},
        {formatter.standaloneMonthSymbols(), GndCalendarUnitMonth},
        {formatter.weekdaySymbols(), GndCalendarUnitWeekday},
        {formatter.standaloneWeekdaySymbols(), GndCalendarUnitWeekday},
    };
    // A name that is the same in the plain and standalone lists is added twice here;
    // _reverseAndUniquify later drops suggestions that compare equal.
    for (const auto& [names, unit] : lists)
        for (size_t i = 0; i < names.size(); ++i)
            if (MFSearchPhraseMatchesName(phrase, names[i], minimum) != MFSearchNameMatch::None) {
                GndDateComponents c;
                c.calendar = calendar;
                // Months and weekdays count from 1 but the lists from 0, so the name at index 2
                // gives component 3.
                c.setValueForComponent(int64_t(i) + 1, unit);
                out.push_back(std::move(c));
            }
    return out;
}

std::vector<MFSearchTimePeriodSuggestionRef> MFSearchTimePeriodSuggester::_suggestionsForPhrase(
    const std::string& phrase) const {
    std::vector<MFSearchTimePeriodSuggestionRef> out;
    // Too short a phrase gives no suggestions at all, before any table or formatter is consulted.
    if (MFSearchCharacterCount(phrase) < _minimumUsefulDatePhraseLength()) return out;
    for (const auto& p : _humanTimePeriodsMatchingPhrase(phrase))
        if (auto s = MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod(p)) out.push_back(s);
    if (!out.empty()) return out;
    for (const auto& c : _abstractDateComponentsMatchingPhrase(phrase))
        if (auto s = MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents(c)) out.push_back(s);
    return out;
}

// One number may fit several units, and each fit becomes its own candidate: 5 gives a month and
// then a day, while 2020 in 2024 gives only a year, the range then being 2004 to 2034. There is no
// lower bound for month and day, so the caller must pass n of at least 1.
std::vector<MFSearchTimePeriodSuggestionRef> MFSearchTimePeriodSuggester::_suggestionsForInteger(int64_t n) const {
    const auto calendar = MFSearchTimePeriodCurrentCalendar();
    const int64_t year = calendar->componentsFromDate(GndCalendarUnitYear, MFSearchTimePeriodCurrentDate()).year;
    std::vector<GndDateComponents> candidates;
    auto with = [&](uint64_t unit) {
        GndDateComponents c;
        c.calendar = calendar;
        c.setValueForComponent(n, unit);
        candidates.push_back(std::move(c));
    };
    if (n >= year - 20 && n <= year + 10) with(GndCalendarUnitYear);
    // The comparison is strict, so a number equal to the range's end is not taken.
    if (n < calendar->maximumRangeEndOfUnit(GndCalendarUnitMonth)) with(GndCalendarUnitMonth);
    if (n < calendar->maximumRangeEndOfUnit(GndCalendarUnitDay)) with(GndCalendarUnitDay);
    std::vector<MFSearchTimePeriodSuggestionRef> out;
    for (const auto& c : candidates)
        if (auto s = MFSearchTimePeriodSuggestion::suggestionWithAbstractDateComponents(c)) out.push_back(s);
    return out;
}

// Keeps the first of equal suggestions, skips nulls, then reverses: A, B, A, C becomes C, B, A.
// Removing duplicates has to come before reversing, or the later A would decide the place. Each
// item is compared with all those kept, which suits only short lists.
std::vector<MFSearchTimePeriodSuggestionRef> MFSearchTimePeriodSuggester::_reverseAndUniquify(
    const std::vector<MFSearchTimePeriodSuggestionRef>& suggestions) {
    std::vector<MFSearchTimePeriodSuggestionRef> kept;
    for (const auto& s : suggestions) {
        if (!s) continue;
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k->isEqual(*s); });
        if (!seen) kept.push_back(s);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// The handler is called exactly once, before this returns, and the progress handed back is already
// complete.
gnd::GndProgressRef MFSearchTimePeriodSuggester::generateSuggestionsUsingPhraseManagerHandler(
    const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) {
    if (!phraseManager || phraseManager->hasTimePeriodSuggestion()) {
        // No value, as opposed to an empty list, marks that nothing was searched, either for want
        // of a phrase manager or because it already has a time period suggestion.
        handler(true, std::nullopt);
        return MFSearchCompletedProgress();
    }
    const std::string& phrase = phraseManager->phrase();
    const int64_t n = _mf_strictIntegerValue(phrase);
    std::vector<MFSearchTimePeriodSuggestionRef> found;
    // The not-found value means the phrase is no integer, and is tested first so that it is never
    // taken for a number. An integer below 1 matches neither branch and ends in an empty list.
    if (n == kMFSearchNotFound)
        found = _suggestionsForPhrase(phrase);
    else if (n >= 1)
        found = _suggestionsForInteger(n);
    std::vector<MFSearchSuggestionRef> out;
    for (auto& s : _reverseAndUniquify(found)) out.push_back(std::move(s));
    handler(true, std::move(out));
    return MFSearchCompletedProgress();
}

} // namespace tessel::quillon
