// GantryServices stand-in: the constants the diagnostics-mode shell and its
// clients agree on (service name, entitlements, reuse identifier) and the
// shell's log handles.
#pragma once

#include <cstdint>

#include "platform/log/log.h"

namespace tessel::gantryservices {

// The shell's Hopwire service.
inline constexpr const char* kGantryRemoteServerMachName = "com.corvex.Gantry.services";

// Boolean entitlements of a client of the service, from the most to the
// least it may do: everything, remote alerts only, exiting only.
inline constexpr const char* kGantryServicesEntitlement = "com.corvex.Gantry.services.client";
inline constexpr const char* kGantryRemoteAlertsEntitlement = "com.corvex.Gantry.services.remote-alerts";
inline constexpr const char* kGantrySystemServicesEntitlement = "com.corvex.Gantry.services.system";

// The reuse identifier of the shell's table panes' cells.
inline constexpr const char* kCellIdentifier = "GNTSTableViewCell";

// Subsystem of every shell log handle.
inline constexpr const char* kGantryLogSubsystem = "com.corvex.Gantry";

// The shell's log categories by number.
enum GantryLogCategory : uint32_t {
    kGantryLogCategoryShell = 1,        // start-up, panes, user settings, check-out
    kGantryLogCategoryWindows = 2,
    kGantryLogCategoryAlerts = 3,
    kGantryLogCategoryIdleSleep = 4,
    kGantryLogCategoryServices = 5,
    kGantryLogCategoryStatusBar = 6,
    kGantryLogCategoryButtons = 7,
    kGantryLogCategoryWiFi = 8,
    kGantryLogCategoryAppManager = 9,
    kGantryLogCategoryThermal = 10,
    kGantryLogCategoryWallpaper = 11,
};

// The category's name ("Shell", "Windows", ... "Wallpaper"); "Unknown" for
// any other number.
const char* GantryLogCategoryName(uint32_t category);

// The handle of a category: subsystem "com.corvex.Gantry", the category's
// name. Any number answers a handle (an unknown one logs under "Unknown").
const log::Logger& GantryLogHandleForCategory(uint32_t category);

} // namespace tessel::gantryservices
