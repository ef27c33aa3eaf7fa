// Calendar date components: the fields a date is made of, each possibly
// undefined (GndDateComponentUndefined, the largest signed 64-bit number).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace tessel::gnd {

inline constexpr int64_t GndDateComponentUndefined = std::numeric_limits<int64_t>::max();

struct GndDateComponents {
    int64_t era = GndDateComponentUndefined;
    int64_t year = GndDateComponentUndefined;
    int64_t month = GndDateComponentUndefined;
    int64_t day = GndDateComponentUndefined;
    int64_t hour = GndDateComponentUndefined;
    int64_t minute = GndDateComponentUndefined;
    int64_t second = GndDateComponentUndefined;
    int64_t weekday = GndDateComponentUndefined;
    int64_t weekOfYear = GndDateComponentUndefined;

    bool operator==(const GndDateComponents&) const = default;

    // The defined fields, "<GndDateComponents> { Month: 3 Day: 14 }";
    // "<GndDateComponents> { }" with none.
    std::string description() const {
        std::string out = "<GndDateComponents> {";
        auto add = [&](const char* name, int64_t value) {
            if (value != GndDateComponentUndefined) out += std::string(" ") + name + ": " + std::to_string(value);
        };
        add("Era", era);
        add("Year", year);
        add("Month", month);
        add("Day", day);
        add("Hour", hour);
        add("Minute", minute);
        add("Second", second);
        add("Weekday", weekday);
        add("Week of Year", weekOfYear);
        return out + " }";
    }
};

} // namespace tessel::gnd
