/*
 * Shifts a mail date to the 1970 epoch, splits it into local calendar fields and prints those in a
 * fixed English layout. Input that cannot be converted gives empty text.
 */
#include "platform/composesheet/mf_date_formatting.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tessel::compose {

namespace {
constexpr double kReferenceDateSince1970 = 978307200;
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
} // namespace

std::string mf_formatDateShortStyle(std::optional<double> interval, bool shortStyle) {
    // NaN has to stop here: it would pass both range comparisons below and reach the integer cast.
    if (!interval || !std::isfinite(*interval)) return {};
    // Rounding down keeps times before 1970 in their own second: -0.5 becomes -1, where the cast
    // alone would give 0.
    const double since1970 = std::floor(*interval + kReferenceDateSince1970);
    // Beyond what time_t and struct tm hold, the date is not shown.
    if (since1970 < -6.0e10 || since1970 > 6.0e10) return {};
    const time_t t = static_cast<time_t>(since1970);
    struct tm local {};
    if (!localtime_r(&t, &local)) return {};
    // Hours 0 and 12 both print as 12, and hour 13 prints as 1.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    const char* meridiem = local.tm_hour < 12 ? "AM" : "PM";
    char buffer[96];
    if (shortStyle)
        std::snprintf(buffer, sizeof buffer, "%d/%d/%02d, %d:%02d %s", local.tm_mon + 1, local.tm_mday,
                      (local.tm_year + 1900) % 100, hour12, local.tm_min, meridiem);
    else
        std::snprintf(buffer, sizeof buffer, "%s %d, %d at %d:%02d %s", kMonths[local.tm_mon], local.tm_mday,
                      local.tm_year + 1900, hour12, local.tm_min, meridiem);
    return buffer;
}

} // namespace tessel::compose
