// The term matching the search shares with the message list
// (list/mf_search_term_matching.h), and the two small text services of the
// time-period suggester: the strict integer a string spells, and the ISO
// form of date components.
#pragma once

#include <cstdint>
#include <string>

#include "mail/app/list/mf_search_term_matching.h"
#include "platform/foundation/gnd_calendar.h"

namespace tessel::quillon {

// The integer the whole string spells (white space around it allowed);
// kMFSearchTermNotFound otherwise.
inline constexpr int64_t kMFSearchTermNotFound = INT64_MAX;
int64_t _mf_strictIntegerValue(const std::string& string);

// "2019", "2019-03" or "2019-03-14" as far as year, month and day are
// defined; the components' own description without a year.
std::string _mf_isoDescription(const gnd::GndDateComponents& components);

} // namespace tessel::quillon
