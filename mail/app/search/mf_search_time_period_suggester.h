// The time-period suggester: the date ranges a phrase names. Month and
// weekday names, a month with a year and bare numbers (a year, a month, a
// day of the month) are pinned to the latest matching date that is not
// after today; named periods follow the current date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_suggester.h"
#include "mail/app/search/mf_search_time_period_suggestion.h"

namespace tessel::quillon {

class MFSearchTimePeriodSuggester : public MFSearchSuggester {
public:
    static std::shared_ptr<MFSearchTimePeriodSuggester> suggester() {
        return std::make_shared<MFSearchTimePeriodSuggester>();
    }

    std::vector<MFSearchSuggestionCategoryRef> categories() const override;
    gnd::GndProgressRef generateSuggestionsUsingPhraseManagerHandler(
        const MFSearchSuggestionPhraseManagerRef& phraseManager, Handler handler) override;

    // The shortest phrase worth comparing with names: 3, or the shortest
    // period, month or weekday name when that is shorter.
    static size_t _minimumUsefulDatePhraseLength();
    static std::vector<MFSearchHumanTimePeriodRef> _humanTimePeriodsMatchingPhrase(const std::string& phrase);
    static std::vector<gnd::GndDateComponents> _abstractDateComponentsMatchingPhrase(const std::string& phrase);
    std::vector<MFSearchTimePeriodSuggestionRef> _suggestionsForPhrase(const std::string& phrase) const;
    std::vector<MFSearchTimePeriodSuggestionRef> _suggestionsForInteger(int64_t n) const;
    // The first occurrence of each suggestion, in reverse order.
    static std::vector<MFSearchTimePeriodSuggestionRef> _reverseAndUniquify(
        const std::vector<MFSearchTimePeriodSuggestionRef>& suggestions);
};

} // namespace tessel::quillon
