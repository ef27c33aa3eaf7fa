/*
 * Turns a category number into its name and into a shared log handle, with entry 0, "Unknown",
 * answering for numbers past the table's end.
 */
#include "platform/gantryservices/gantry_services.h"

#include <array>

namespace tessel::gantryservices {

namespace {

// Indexed by GantryLogCategory, so the order must follow the enum: 3 gives "Alerts", 12 falls back
// to entry 0.
constexpr std::array<const char*, 12> kCategoryNames = {
    "Unknown",  "Shell",     "Windows", "Alerts", "IdleSleep",  "Services",
    "StatusBar", "Buttons", "WiFi",    "AppManager", "Thermal", "Wallpaper",
};

} // namespace

const char* GantryLogCategoryName(uint32_t category) {
    if (category >= kCategoryNames.size()) return kCategoryNames[0];
    return kCategoryNames[category];
}

// The returned reference stays valid, as the array is static.
const log::Logger& GantryLogHandleForCategory(uint32_t category) {
    // Handles are interned names: made once per category and kept.
    static const std::array<log::Logger, kCategoryNames.size()> handles = [] {
        std::array<log::Logger, kCategoryNames.size()> out;
        for (size_t i = 0; i < out.size(); ++i) out[i] = log::Logger(kGantryLogSubsystem, kCategoryNames[i]);
        return out;
    }();
    if (category >= handles.size()) return handles[0];
    return handles[category];
}

} // namespace tessel::gantryservices
