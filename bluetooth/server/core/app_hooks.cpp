#include "bluetooth/server/core/app_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

void SetCoreAppHooks(CoreAppHooks hooks) { Installed<CoreAppHooks>().set(std::move(hooks)); }

bool CoreApps::reportControllerProblem(uint32_t kind, const std::string& reason, const std::string& componentId,
                                       const std::string& componentName, const std::string& componentVersion) {
    auto h = InstalledHook(&CoreAppHooks::reportControllerProblem);
    if (!h) return false;
    h(kind, reason, componentId, componentName, componentVersion);
    return true;
}

bool CoreApps::showPowerPrompt(const std::string& application) {
    auto h = InstalledHook(&CoreAppHooks::showPowerPrompt);
    if (!h) return false;
    h(application);
    return true;
}

void CoreApps::setBlacklist(bool on) {
    if (auto h = InstalledHook(&CoreAppHooks::setBlacklist)) h(on);
}

} // namespace kelp
