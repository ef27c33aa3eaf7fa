#include "platform/mailengine/mf_power_controller.h"

#include "platform/deviceports/power_sources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/energyledger/energyledger.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"

namespace tessel::mail {
namespace {

const log::Logger& powerLog() {
    static const log::Logger logger("com.corvex.mail", "Power");
    return logger;
}

} // namespace

MFPowerController& MFPowerController::sharedInstance() {
    static MFPowerController* shared = new MFPowerController();
    return *shared;
}

void MFPowerController::retainAssertionWithIdentifier(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    ++assertions_[identifier];
}

void MFPowerController::releaseAssertionWithIdentifier(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    auto it = assertions_.find(identifier);
    if (it == assertions_.end()) {
        // An unbalanced release must not take another holder's assertion.
        powerLog().error("release of power assertion %{public}s that is not held", identifier);
        return;
    }
    if (--it->second == 0) assertions_.erase(it);
}

int MFPowerController::assertionCountForIdentifier(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = assertions_.find(identifier);
    return it == assertions_.end() ? 0 : it->second;
}

bool MFPowerController::isHoldingAssertion() const {
    std::lock_guard lock(mutex_);
    return !assertions_.empty();
}

void MFPowerController::startListeningForBatterySaverNotifications() {
    std::lock_guard lock(mutex_);
    listening_ = true;
}

bool MFPowerController::isListeningForBatterySaverNotifications() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

bool MFPowerController::isPluggedIn() const {
    for (const auto& source : deviceports::copyPublishedPowerSources()) {
        if (source.details->getString("Type").value_or("") != "InternalBattery") continue;
        return source.details->getString("Power Source State").value_or("") == "AC Power";
    }
    return true;
}

int MFPowerController::addPowerObserver(std::function<void(bool pluggedIn)> observer) {
    std::lock_guard lock(mutex_);
    const int token = nextPowerObserver_++;
    powerObservers_[token] = std::move(observer);
    if (sourcesToken_ == 0) {
        // Kept for the process: the controller is never destroyed.
        static auto queue = dispatch::Queue::create("com.corvex.mail.power");
        int registered = 0;
        auto status = notify::registerDispatch(deviceports::kPowerSourcesChangedNotification, &registered, queue,
                                               [this](int) {
                                                   const bool plugged = isPluggedIn();
                                                   std::vector<std::function<void(bool)>> observers;
                                                   {
                                                       std::lock_guard lock(mutex_);
                                                       for (const auto& [t, o] : powerObservers_) observers.push_back(o);
                                                   }
                                                   for (const auto& o : observers) o(plugged);
                                               });
        if (status == notify::kOK)
            sourcesToken_ = registered;
        else
            powerLog().error("power sources cannot be observed");
    }
    return token;
}

void MFPowerController::removePowerObserver(int token) {
    std::lock_guard lock(mutex_);
    powerObservers_.erase(token);
}

bool MFPowerController::isBatterySaverModeEnabled() const {
    std::lock_guard lock(mutex_);
    return batterySaver_;
}

void MFPowerController::setBatterySaverModeEnabled(bool enabled) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(mutex_);
        if (batterySaver_ == enabled) return;
        batterySaver_ = enabled;
        if (listening_) handler = handler_;
    }
    if (handler) handler(enabled);
}

void MFPowerController::setBatterySaverChangeHandler(std::function<void(bool enabled)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void MFPowerController::logEnergyLedgerEvent(const std::string& name, const std::map<std::string, int64_t>& data) {
    auto payload = prim::Dictionary::make();
    for (const auto& [key, value] : data) payload->set(key, value);
    energyledger::logRegisteredEvent(kMFEnergyLedgerCategory, name, payload);
}

} // namespace tessel::mail
