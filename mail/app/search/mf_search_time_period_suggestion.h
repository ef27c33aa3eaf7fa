// Time-period suggestions: named periods ("today", "last month", in the
// user's language), which follow the current date whenever their range is
// asked for, and pinned dates (a year, a month of a year, a day), fixed
// when the suggestion is made. A picked period's criterion bounds the
// message date to the half-open range [start, end).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "platform/foundation/gnd_calendar.h"

namespace tessel::quillon {

using MFDateComponentsRange = std::pair<gnd::GndDateComponents, gnd::GndDateComponents>;

// The date and calendar the time periods take as now: the system's unless
// fixed. Fixing them builds the named-period table again.
double MFSearchTimePeriodCurrentDate();
gnd::GndCalendarRef MFSearchTimePeriodCurrentCalendar();
void MFSearchTimePeriodSetCurrentDateAndCalendarForTesting(std::optional<double> now, gnd::GndCalendarRef calendar);

class MFSearchHumanTimePeriod;
using MFSearchHumanTimePeriodRef = std::shared_ptr<const MFSearchHumanTimePeriod>;

class MFSearchHumanTimePeriod {
public:
    // The named periods, in the order their positions are stored in.
    static std::shared_ptr<const std::vector<MFSearchHumanTimePeriodRef>> humanTimePeriods();

    MFSearchHumanTimePeriod(std::string displayName, uint64_t calendarUnit, int64_t from, int64_t to)
        : displayName_(std::move(displayName)), calendarUnit_(calendarUnit), deltaFrom_(from), deltaTo_(to) {}

    const std::string& displayName() const { return displayName_; }
    uint64_t calendarUnit() const { return calendarUnit_; }
    int64_t deltaFrom() const { return deltaFrom_; }
    int64_t deltaTo() const { return deltaTo_; }
    // From the start of the current unit moved by deltaFrom units to that
    // start moved by deltaTo units, as days; none when the calendar cannot
    // say where the unit starts.
    std::optional<MFDateComponentsRange> dateComponentsRange() const;
    std::string description() const;

private:
    std::string displayName_;
    uint64_t calendarUnit_;
    int64_t deltaFrom_;
    int64_t deltaTo_;
};

class MFSearchTimePeriodSuggestion;
using MFSearchTimePeriodSuggestionRef = std::shared_ptr<MFSearchTimePeriodSuggestion>;

class MFSearchTimePeriodSuggestion : public MFSearchAtomSuggestion {
public:
    // None when the components pin to no date (a future year, nothing usable).
    static MFSearchTimePeriodSuggestionRef suggestionWithAbstractDateComponents(const gnd::GndDateComponents& components);
    static MFSearchTimePeriodSuggestionRef suggestionWithHumanTimePeriod(MFSearchHumanTimePeriodRef period);
    static MFSearchTimePeriodSuggestionRef initWithPinnedDateComponents(gnd::GndDateComponents components);

    // The latest date matching the components that is not after today, as
    // year, month and day (or year and month, or year).
    static gnd::GndDateComponents _pinnedDateComponentsFromAbstract(const gnd::GndDateComponents& components);
    // One year, month or day from the components' start; none without a year.
    static std::optional<MFDateComponentsRange> _dateComponentsRangeForDateComponents(
        const gnd::GndDateComponents& components);

    const MFSearchHumanTimePeriodRef& humanTimePeriod() const { return humanTimePeriod_; }
    const std::optional<gnd::GndDateComponents>& dateComponents() const { return dateComponents_; }
    std::optional<MFDateComponentsRange> dateComponentsRange() const;

    // The date range as two date criteria, on or after the start and
    // before the end; computed when asked, so a named period follows the
    // current date.
    mail::MFMessageCriterionRef criterion() const override;
    MFSearchSuggestionCategoryRef category() const override;
    std::string title() const override { return title_; }
    std::string atomTitle() const override { return atomTitle_.empty() ? title_ : atomTitle_; }
    std::string subtitle() const override { return ""; }
    std::string contactIdentifier() const override { return ""; }

    bool isEqual(const MFSearchSuggestion& other) const override;
    size_t hash() const override;

    // "dateComponents" and "humanTimePeriodIndex" (the period's position in
    // the table, or the not-found value).
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static MFSearchTimePeriodSuggestionRef initWithCoder(const prim::Dictionary& coder);

    std::string description() const override;
    const char* className() const override { return "MFSearchTimePeriodSuggestion"; }

    MFSearchTimePeriodSuggestion(MFSearchHumanTimePeriodRef period, std::optional<gnd::GndDateComponents> components,
                                 std::string title, std::string atomTitle)
        : humanTimePeriod_(std::move(period)),
          dateComponents_(std::move(components)),
          title_(std::move(title)),
          atomTitle_(std::move(atomTitle)) {}

private:
    MFSearchHumanTimePeriodRef humanTimePeriod_;
    std::optional<gnd::GndDateComponents> dateComponents_;
    std::string title_;
    std::string atomTitle_;
};

} // namespace tessel::quillon
