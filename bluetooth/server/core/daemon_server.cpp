#include "bluetooth/server/core/daemon_server.h"

#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/server/core/device_hooks.h"
#include "bluetooth/server/core/le_hooks.h"
#include "bluetooth/server/core/session_hooks.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"


namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

constexpr const char* kMajorOSVersionKey = "MajorOSVersion";
constexpr const char* kBlacklistEnabledTimeKey = "BlacklistEnabledTime";

tessel::prefs::DomainPtr serverPrefs() {
    auto domain = tessel::prefs::Domain::open(kServerPrefsDomain);
    if (!domain) {
        kLog.error("Unable to open preference domain %{public}s", kServerPrefsDomain);
        return nullptr;
    }
    return domain.value();
}

// Preference failures are logged; the daemon goes on with what it has.
void checked(const tessel::prim::Result<void>& result, const char* what) {
    if (!result)
        kLog.error("%{public}s failed: %{public}s", what, result.error()->message());
}

// Register a name and keep its token; -1 when the registration failed.
int registerToken(const char* name, const char* failure) {
    int token = -1;
    if (tessel::notify::registerCheck(name, &token) != tessel::notify::kOK) {
        kLog.error("%{public}s", failure);
        return -1;
    }
    return token;
}

// Posts go out by name even when the token could not be made.
void publish(const char* name, int token, uint64_t state) {
    if (token >= 0)
        tessel::notify::setState(token, state);
    tessel::notify::post(name);
}

// Resets the controller platform's default power states after an upgrade:
// powered on in normal mode, off in airplane mode. The platform owns how
// they are stored.
void resetDefaultPowerStates() {
    CoreControllers::setDefaultPoweredState(1);
    CoreControllers::setDefaultAirplaneModePowerState(0);
}

} // namespace

DaemonServer* DaemonServer::instance() {
    // Never destroyed: managers may call it while the process exits.
    static DaemonServer* const server = new DaemonServer();
    return server;
}

bool DaemonServer::start() {
    osUpgraded_ = 0;
    powerState_ = 0;
    classicConnectionCount_ = 0;
    leConnectionCount_ = 0;

    powerToken_ = registerToken(kPowerNotification, "Failed to create a power notification token");
    connectionToken_ = registerToken(kConnectionNotification, "Failed to create a connection notification token");
    pairingToken_ = registerToken(kPairingNotification, "Failed to create a pairing notification token");

    publish(kConnectionNotification, connectionToken_, uint64_t(int64_t(classicConnectionCount_ + leConnectionCount_)));
    publish(kPowerNotification, powerToken_, powerState_);

    checkOsUpgrade();

    // Classic discovery follows the sessions and the stack from here on.
    CoreDevices::registerDiscoveryListeners();

    kLog.notice("Bluetooth server started (%{public}@)", kDaemonBuildVersion);

    return CoreSessions::startClientServices();
}

void DaemonServer::stop() { CoreDevices::unregisterDiscoveryListeners(); }

void DaemonServer::checkOsUpgrade() {
    auto version = tessel::devicetraits::stringTrait("ProductVersion");
    if (!version)
        return;
    std::string major = version->substr(0, version->find('.'));
    auto prefs = serverPrefs();
    if (!prefs)
        return;
    auto stored = prefs->getString(kMajorOSVersionKey);
    if (stored && *stored == major)
        return;
    resetDefaultPowerStates();
    checked(prefs->setValue(kMajorOSVersionKey, tessel::prim::str(major)), "Store MajorOSVersion");
    checked(prefs->synchronize(), "Synchronize com.corvex.Kelpserv");
    osUpgraded_ = 1;
}

void DaemonServer::setPowerState(bool on) {
    if (powerState_.exchange(on) == uint8_t(on))
        return;
    publish(kPowerNotification, powerToken_, on ? 1 : 0);
}

void DaemonServer::publishConnectionState() {
    int64_t total = int64_t(classicConnectionCount_) + int64_t(leConnectionCount_);
    publish(kConnectionNotification, connectionToken_, uint64_t(total));
}

void DaemonServer::setClassicConnectionCount(int32_t n) {
    if (classicConnectionCount_.exchange(n) == n)
        return;
    publishConnectionState();
}

void DaemonServer::setLeConnectionCount(int32_t n) {
    if (leConnectionCount_.exchange(n) == n)
        return;
    publishConnectionState();
}

void DaemonServer::setPairingState(uint64_t value) {
    publish(kPairingNotification, pairingToken_, value);
}

namespace {
std::string deviceText(const Device* device) {
    if (!device)
        return "(null)";
    const BdAddr a = CoreDevices::address(device);
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}
} // namespace

void DaemonServer::setA2dpStreaming(bool on, Device* device) {
    if (a2dpStreaming_ == uint8_t(on))
        return;
    kLog.notice("Bluetooth Daemon: A2DP streaming to %{private}s: %s", deviceText(device), on ? "on" : "off");
    a2dpStreaming_ = on;
    notifyStreaming(device, on, kStreamingProfileA2dp);
}

void DaemonServer::setHfpStreaming(bool on, Device* device) {
    if (hfpStreaming_ == uint8_t(on))
        return;
    kLog.notice("Bluetooth Daemon: HFP streaming to %{private}s: %s", deviceText(device), on ? "on" : "off");
    hfpStreaming_ = on;
    notifyStreaming(device, on, kStreamingProfileHfp);
}

void DaemonServer::setLeaStreaming(bool on) {
    if (leaStreaming_ == uint8_t(on))
        return;
    kLog.notice("Bluetooth Daemon: LEA streaming: %s", on ? "on" : "off");
    leaStreaming_ = on;
}

void DaemonServer::setLePipeActive(bool flag) {
    if (lePipeActive_.exchange(flag) != uint8_t(flag))
        CoreLe::reassessScanParameters();
}

bool DaemonServer::isAudioIdle() const {
    return !a2dpStreaming_ && !hfpStreaming_ && !leaStreaming_ && !lePipeActive_;
}

bool DaemonServer::isVoiceIdle() const {
    return !hfpStreaming_ && !leaStreaming_ && !lePipeActive_;
}

void DaemonServer::addStreamingListener(StreamingStateListener* listener) {
    std::lock_guard<std::mutex> guard(listenerLock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
    listeners_.shrink_to_fit();
}

void DaemonServer::removeStreamingListener(StreamingStateListener* listener) {
    std::lock_guard<std::mutex> guard(listenerLock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end())
        listeners_.erase(it);
    listeners_.shrink_to_fit();
}

void DaemonServer::notifyStreaming(Device* device, bool on, int profile) {
    std::vector<StreamingStateListener*> copy;
    {
        std::lock_guard<std::mutex> guard(listenerLock_);
        copy = listeners_;
    }
    for (StreamingStateListener* listener : copy)
        listener->streamingStateChanged(device, on, profile);
}

void DaemonServer::setBlacklistEnabledTime(double seconds) {
    auto prefs = serverPrefs();
    if (!prefs)
        return;
    if (seconds > 0)
        checked(prefs->setValue(kBlacklistEnabledTimeKey, tessel::prim::date(seconds)), "Store BlacklistEnabledTime");
    else
        checked(prefs->removeValue(kBlacklistEnabledTimeKey), "Remove BlacklistEnabledTime");
    checked(prefs->synchronize(), "Synchronize com.corvex.Kelpserv");
}

double DaemonServer::getBlacklistEnabledTime() const {
    auto prefs = serverPrefs();
    if (!prefs)
        return 0;
    auto date = prefs->getDate(kBlacklistEnabledTimeKey);
    return date ? date->secondsSinceReferenceDate() : 0;
}

} // namespace kelp
