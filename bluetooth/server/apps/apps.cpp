// Least application managers: problem reports and power prompts are logged
// (there is no user interface to offer them on yet), the blacklist flag is
// kept, and the audio links' shared state is made on first use.
#include "bluetooth/server/apps/apps.h"

#include "platform/log/log.h"

namespace kelp {

namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Apps");
} // namespace

AppInteractionManager* AppInteractionManager::instance() {
    static AppInteractionManager* manager = new AppInteractionManager();
    return manager;
}

void AppInteractionManager::reportControllerProblem(uint32_t kind, const std::string& reason,
                                                    const std::string& componentId,
                                                    const std::string& componentName,
                                                    const std::string& componentVersion) {
    kLog.error("Controller problem report (kind %u): %{public}s, component %{public}s %{public}s %{public}s",
               kind, reason, componentId, componentName, componentVersion);
}

void AppInteractionManager::showPowerPrompt(const std::string& applicationName) {
    kLog.notice("Bluetooth power prompt for %{public}s", applicationName);
}

AppManager* AppManager::instance() {
    static AppManager* manager = new AppManager();
    return manager;
}

void AppManager::setBlacklist(bool on) { blacklist_ = on; }

AudioLinkSharedState* audioLinkSharedState() {
    static AudioLinkSharedState* state = new AudioLinkSharedState();
    return state;
}

} // namespace kelp
