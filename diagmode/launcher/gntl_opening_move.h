// The launcher plug-in Gantrystart: made by the display back-end shell at
// boot, it decides whether this is a diagnostics boot and, if so, asks for
// the diagnostics-mode shell as the alternate system application.
#pragma once

#include "platform/log/log.h"
#include "platform/reardeck/reardeck_plugin.h"

namespace gantry {

// Preference that asks for the diagnostics mode at the next boot (internal
// builds), and its domain.
inline constexpr const char* kGNTLaunchGantryKey = "LaunchGantry";
inline constexpr const char* kGantryPreferenceDomain = "com.corvex.Gantry";
// The shell that is activated.
inline constexpr const char* kGantryBundleIdentifier = "com.corvex.Gantry";
// What a diagnostics boot carries among the boot arguments (internal builds).
inline constexpr const char* kGantryBootArgument = "boot_gantry=1";

class GNTLOpeningMove : public tessel::reardeck::PlugInBundleController {
public:
    // All of the work: the decision, and the activation when it is YES.
    GNTLOpeningMove();

private:
    void launchGantry();
    bool hasCheckedIn();
    bool hasDefaultsEnabled();

    tessel::log::Logger logHandle_;
};

} // namespace gantry
