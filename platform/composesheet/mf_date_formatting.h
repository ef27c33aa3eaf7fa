// Dates of mail headers in the process's local time zone: the long form
// ("December 29, 2026 at 3:10 PM") and the short one ("12/29/26, 3:10 PM").
#pragma once

#include <optional>
#include <string>

namespace tessel::compose {

// `interval`: seconds since the reference date 2001-01-01 (UTC); none
// (a message without a date) gives the empty text.
std::string mf_formatDateShortStyle(std::optional<double> interval, bool shortStyle);

} // namespace tessel::compose
