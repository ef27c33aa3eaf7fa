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

void* AppManager::registerSession(const AppSessionRegistration& registration, int32_t* powerState, bool* restricted) {
    int32_t power = this->powerState();
    std::lock_guard<std::mutex> lock(mu_);
    if (!registration.restoreIdentifier.empty()) {
        for (auto& [record, r] : sessions_)
            if (r->restoreIdentifier == registration.restoreIdentifier) return nullptr;
    }
    auto entry = std::make_unique<AppSessionRegistration>(registration);
    void* record = entry.get();
    sessions_[record] = std::move(entry);
    if (powerState) *powerState = power;
    if (restricted) *restricted = false;
    return record;
}

void AppManager::unregisterSession(void* record, int32_t /*flags*/) {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(record);
}

void AppManager::sendApplicationStates(void* /*record*/) {}

size_t AppManager::sessionCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_.size();
}

void AppManager::setPowerStateSource(std::function<int32_t()> source) {
    std::lock_guard<std::mutex> lock(mu_);
    powerStateSource_ = std::move(source);
}

int32_t AppManager::powerState() const {
    std::function<int32_t()> source;
    {
        std::lock_guard<std::mutex> lock(mu_);
        source = powerStateSource_;
    }
    return source ? source() : 0;
}

AudioLinkSharedState* audioLinkSharedState() {
    static AudioLinkSharedState* state = new AudioLinkSharedState();
    return state;
}

} // namespace kelp
