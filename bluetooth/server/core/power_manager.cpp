#include "bluetooth/server/core/power_manager.h"

#include <chrono>
#include <thread>

#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/session_hooks.h"
#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Power");

// A boot that keeps failing is retried without limit; the pause keeps a
// missing bring-up service from turning the root queue into a busy loop.
constexpr auto kBootRetryPause = std::chrono::milliseconds(100);

// Power-on asks the controller this many times, booting it again between
// attempts; a controller that never comes up leaves Bluetooth off instead
// of holding the root queue, and every power request behind it, forever.
constexpr int kPowerOnAttempts = 5;

const char* boolText(bool value) { return value ? "true" : "false"; }
} // namespace

uint32_t ModulePowerForState(int32_t state) {
    switch (state) {
    case kPowerStateOff: return kModulePowerOff;
    case kPowerStateOn: return kModulePowerOn;
    case kPowerStateTransitioning: return kModulePowerTransitioning;
    case kPowerStateUnsupported: return kModulePowerUnknown;
    case kPowerStateShutDown: return kModulePowerTerminated;
    default: return kModulePowerUnknown;
    }
}

bool ProfilePolicyIsBluetoothModificationAllowed() {
    auto domain = tessel::prefs::Domain::open(kProfilePolicyDomain);
    if (!domain) return true;
    return (*domain)->getBool(kProfilePolicyAllowBluetoothKey).value_or(true);
}

// ---- Default backend --------------------------------------------------------------

int32_t PowerManagerBackend::bootController() { return CoreControllers::boot(); }
int32_t PowerManagerBackend::powerOnController() { return CoreControllers::powerOn(); }
int32_t PowerManagerBackend::powerOffController() { return CoreControllers::powerOff(); }
int32_t PowerManagerBackend::resetController() { return CoreControllers::reset(); }
ZB_STATUS PowerManagerBackend::startStack() { return StackManager::instance()->start(); }
ZB_STATUS PowerManagerBackend::stopStack() { return StackManager::instance()->stop(); }
void PowerManagerBackend::setBlacklistMode(bool on) { StackManager::instance()->setBlacklistMode(on); }
void PowerManagerBackend::recordBootFailure() { StackManager::instance()->handleChipBootFailure(); }
int PowerManagerBackend::getPowerModes(bool& airplaneMode, bool& lowPowerMode) {
    return SystemSettings::instance()->getPowerModes(airplaneMode, lowPowerMode);
}
bool PowerManagerBackend::defaultPoweredState() { return CoreControllers::defaultPoweredState(); }
void PowerManagerBackend::setDefaultPoweredState(bool on) {
    CoreControllers::setDefaultPoweredState(on ? 1 : 0);
}
bool PowerManagerBackend::defaultAirplaneModePowerState() {
    return CoreControllers::defaultAirplaneModePowerState();
}
void PowerManagerBackend::setDefaultAirplaneModePowerState(bool on) {
    CoreControllers::setDefaultAirplaneModePowerState(on ? 1 : 0);
}
bool PowerManagerBackend::isBluetoothModificationAllowed() { return ProfilePolicyIsBluetoothModificationAllowed(); }
void PowerManagerBackend::setDaemonPowerState(bool on) { DaemonServer::instance()->setPowerState(on); }
void PowerManagerBackend::addPowerModeListener(PowerModeListener* listener) {
    SystemSettings::instance()->powerModeListeners.add(listener);
}
void PowerManagerBackend::removePowerModeListener(PowerModeListener* listener) {
    SystemSettings::instance()->powerModeListeners.remove(listener);
}
void PowerManagerBackend::dumpAndAbort() { CoreSessions::dumpAndAbort(true); }
void PowerManagerBackend::dumpAndRestart() {
    CoreSessions::dumpAndRestart(kStateDumpReasonAbort, std::string());
}

// ---- PowerManager -------------------------------------------------------------------

PowerManager* PowerManager::instance() {
    static std::once_flag once;
    static PowerManager* object = nullptr;
    std::call_once(once, [] { object = new PowerManager(); });
    return object;
}

PowerManager::PowerManager() : backend_(std::make_shared<PowerManagerBackend>()) {}
PowerManager::PowerManager(std::shared_ptr<PowerManagerBackend> backend) : backend_(std::move(backend)) {}
PowerManager::~PowerManager() = default;

void PowerManager::start() {
    backend_->addPowerModeListener(this);
    submit(&PowerManager::asyncInit);
}

void PowerManager::stop() { backend_->removePowerModeListener(this); }

void PowerManager::submit(void (PowerManager::*body)()) {
    GetRootQueue()->async([this, body] { (this->*body)(); });
}

int32_t PowerManager::getPowerState() const { return state_.load(); }
bool PowerManager::getAirplaneMode() const { return airplaneMode_.load(); }
bool PowerManager::getLowPowerMode() const { return lowPowerMode_.load(); }

int32_t PowerManager::checkRequest(bool force) {
    if (state_.load() == kPowerStateUnsupported) return kPowerResultUnsupported;
    if (!force && !backend_->isBluetoothModificationAllowed()) return kPowerResultNotAllowed;
    return 0;
}

// The user's choice becomes the default of the mode the device is in.
void PowerManager::storeChoice(bool on) {
    if (airplaneMode_.load())
        backend_->setDefaultAirplaneModePowerState(on);
    else
        backend_->setDefaultPoweredState(on);
}

int32_t PowerManager::powerOn(bool force) {
    if (int32_t r = checkRequest(force)) return r;
    storeChoice(true);
    submit(&PowerManager::asyncPowerOn);
    return 0;
}

int32_t PowerManager::powerOff(bool force) {
    if (int32_t r = checkRequest(force)) return r;
    storeChoice(false);
    submit(&PowerManager::asyncPowerOff);
    return 0;
}

void PowerManager::shutdown() { submit(&PowerManager::asyncShutdown); }
void PowerManager::reset() { submit(&PowerManager::asyncReset); }

bool PowerManager::bootController() {
    for (;;) {
        int32_t status = backend_->bootController();
        if (status == 0) return true;
        kLog.error("Init failed, still in high power - %{bluetooth:ZB_STATUS}u", unsigned(status));
        backend_->recordBootFailure();
        if (status == kScriptNoHardwareMatch) return false;
        // A daemon that is being terminated stops retrying, so the
        // shutdown queued behind this loop can run.
        if (DaemonServer::instance()->isTerminating()) return false;
        std::this_thread::sleep_for(kBootRetryPause);
    }
}

void PowerManager::asyncInit() {
    kLog.notice("Beginning asynchronous power init");
    if (!bootController()) {
        // A terminating daemon's shutdown decides the final state.
        if (!DaemonServer::instance()->isTerminating()) state_ = kPowerStateUnsupported;
        return;
    }
    bool airplane = false, lowPower = false;
    if (backend_->getPowerModes(airplane, lowPower) == 0) {
        airplaneMode_ = airplane;
        lowPowerMode_ = lowPower;
    }
    bool on = airplaneMode_.load() ? backend_->defaultAirplaneModePowerState() : backend_->defaultPoweredState();
    if (on) {
        asyncPowerOn();
        backend_->setBlacklistMode(false);
        return;
    }
    state_ = kPowerStateOff;
    // Powered on and off again, the controller ends in deep sleep.
    backend_->powerOnController();
    backend_->powerOffController();
    sendPowerStateChanged(kPowerStateOff);
}

void PowerManager::asyncPowerOn() {
    kLog.notice("Beginning asynchronous power on");
    if (state_.load() == kPowerStateOn) {
        sendPowerStateChanged(kPowerStateOn);
        return;
    }
    state_ = kPowerStateTransitioning;
    for (int attempt = 1;; ++attempt) {
        int32_t status = backend_->powerOnController();
        if (status == 0) break;
        kLog.notice("Power on failed - %{bluetooth:ZB_STATUS}u", unsigned(status));
        if (attempt == kPowerOnAttempts) {
            kLog.error("Controller did not power on after %d attempts, staying off", kPowerOnAttempts);
            state_ = kPowerStateOff;
            sendPowerStateChanged(kPowerStateOff);
            return;
        }
        bootController();
        if (DaemonServer::instance()->isTerminating()) {
            state_ = kPowerStateOff;
            return;
        }
    }
    ZB_STATUS status = backend_->startStack();
    if (status != 0) {
        kLog.error("Stack startup failed - %{bluetooth:ZB_STATUS}u", unsigned(status));
        if (int32_t off = backend_->powerOffController(); off != 0) {
            kLog.error("Clean power off failed - %{bluetooth:ZB_STATUS}u", unsigned(off));
            backend_->dumpAndAbort();
        }
    }
    int32_t now = status == 0 ? kPowerStateOn : kPowerStateOff;
    state_ = now;
    sendPowerStateChanged(now);
}

void PowerManager::asyncPowerOff() {
    kLog.notice("Beginning asynchronous power off");
    bool stackStillUp = false;
    if (state_.load() == kPowerStateOn) {
        state_ = kPowerStateTransitioning;
        ZB_STATUS status = backend_->stopStack();
        if (status != 0) {
            kLog.error("Stack shutdown failed - %{bluetooth:ZB_STATUS}u", unsigned(status));
            stackStillUp = true;
        } else if (int32_t off = backend_->powerOffController(); off != 0) {
            kLog.error("Clean power off failed - %{bluetooth:ZB_STATUS}u", unsigned(off));
            backend_->dumpAndRestart();
        }
    }
    int32_t now = stackStillUp ? kPowerStateOn : kPowerStateOff;
    state_ = now;
    sendPowerStateChanged(now);
}

void PowerManager::asyncShutdown() {
    kLog.notice("Beginning asynchronous power shutdown");
    backend_->stopStack();
    state_ = kPowerStateShutDown;
    sendPowerStateChanged(kPowerStateShutDown);
}

void PowerManager::asyncReset() {
    kLog.notice("Beginning asynchronous power reset");
    ZB_STATUS stopped = backend_->stopStack();
    if (stopped != 0) kLog.error("Stack shutdown failed - %{bluetooth:ZB_STATUS}u", unsigned(stopped));
    int32_t reset = backend_->resetController();
    if (reset != 0) kLog.error("Power reset failed - %{bluetooth:ZB_STATUS}u", unsigned(reset));
    if (stopped != 0 || reset != 0) return;
    ZB_STATUS started = backend_->startStack();
    if (started == 0) {
        sendPowerStateChanged(kPowerStateOn);
        return;
    }
    kLog.error("Stack startup failed - %{bluetooth:ZB_STATUS}u", unsigned(started));
    if (int32_t off = backend_->powerOffController(); off != 0)
        kLog.error("Clean power off failed - %{bluetooth:ZB_STATUS}u", unsigned(off));
}

void PowerManager::sendPowerStateChanged(int32_t value) {
    kLog.notice("Sending 'power state changed' event for local device");
    if (value == kPowerStateOff || value == kPowerStateOn) {
        auto backend = backend_;
        GetRootQueue()->async([backend, value] { backend->setDaemonPowerState(value == kPowerStateOn); });
    }
    listeners_.notify([value](PowerEventListener* l) { l->powerEvent(kPowerEventPowerStateChanged, value); });
}

void PowerManager::powerModesChanged(bool airplaneMode, bool lowPowerMode) {
    if (airplaneMode == airplaneMode_.load() && lowPowerMode == lowPowerMode_.load()) return;
    kLog.notice("Setting airplane mode to %{public}s", boolText(airplaneMode));
    kLog.notice("Setting low power mode to %{public}s", boolText(lowPowerMode));

    int32_t state = state_.load();
    bool overridden = false;
    if (airplaneMode && state == kPowerStateOff) {
        kLog.notice("Override power state transition : Don't turn on bluetooth in airplane mode if current power "
                    "state is off");
        overridden = true;
    } else if (!airplaneMode && state != kPowerStateOff) {
        kLog.notice("Override power state transition : Don't turn off bluetooth in normal mode if current airplane "
                    "mode power is on");
        backend_->setDefaultPoweredState(true);
        overridden = true;
    }

    bool airplaneDefault = backend_->defaultAirplaneModePowerState();
    bool normalDefault = backend_->defaultPoweredState();
    if (!airplaneMode) {
        if (!overridden && normalDefault && state != kPowerStateOn) {
            kLog.notice("Exiting airplane mode : Turn power on");
            asyncPowerOn();
        }
        backend_->setBlacklistMode(false);
    } else if (!overridden) {
        int32_t wanted = airplaneDefault ? kPowerStateOn : kPowerStateOff;
        if (wanted != state) {
            if (!airplaneDefault) {
                kLog.notice("Turn power off for airplane mode");
                asyncPowerOff();
            } else {
                kLog.notice("Turn power on for airplane mode");
                asyncPowerOn();
            }
        }
    }
    airplaneMode_ = airplaneMode;
    lowPowerMode_ = lowPowerMode;
}

void PowerManager::dumpState() {
    kLog.notice("statedump: ------------------- Power Manager -------------------");
    kLog.notice("statedump: Airplane Mode: %{public}s", airplaneMode_.load() ? "On" : "Off");
    kLog.notice("statedump: Low Power Mode: %{public}s", lowPowerMode_.load() ? "On" : "Off");
    kLog.notice("statedump: Power State: %{public}s", state_.load() != 0 ? "On" : "Off");
}

} // namespace kelp
