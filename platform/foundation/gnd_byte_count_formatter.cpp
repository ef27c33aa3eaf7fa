/*
 * Turns a byte count into short text by dividing by 1000 until the value is below 1000 or the unit
 * is TB.
 */
#include "platform/foundation/gnd_byte_count_formatter.h"

#include <cstdio>

namespace tessel::gnd {

std::string GndByteCountFormatter::stringFromByteCount(uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1500000 divides twice, to 1.5, and prints as "1.5 MB".
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char text[64];
    if (unit == 0) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace tessel::gnd
