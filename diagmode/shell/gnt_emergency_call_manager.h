// GNTEmergencyCallManager: the shell's hook for emergency calls in the
// diagnostics mode. This system places no emergency calls from the shell:
// both operations leave what they are given as it is.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/touchviews/tv_alert_controller.h"

namespace gantry {

class GNTEmergencyCallManager {
public:
    GNTEmergencyCallManager() = delete;

    // The bundle identifiers an allow-list holds, with the emergency-call
    // application added where there is one; here: the same set.
    static std::set<std::string> setByAddingEmergencyCallAppToSet(const std::set<std::string>& bundleIdentifiers);

    // Adds nothing to the alert.
    static void addEmergencyCallActionToAlertControllerHandler(
        const std::shared_ptr<tessel::tv::TVAlertController>& alertController, const std::function<void()>& handler);
};

} // namespace gantry
