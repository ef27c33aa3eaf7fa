#include "diagmode/shell/gnt_emergency_call_manager.h"

namespace gantry {

std::set<std::string> GNTEmergencyCallManager::setByAddingEmergencyCallAppToSet(
    const std::set<std::string>& bundleIdentifiers) {
    return bundleIdentifiers;
}

void GNTEmergencyCallManager::addEmergencyCallActionToAlertControllerHandler(
    const std::shared_ptr<tessel::tv::TVAlertController>& alertController, const std::function<void()>& handler) {
    (void)alertController;
    (void)handler;
}

} // namespace gantry
