// The companion links' radio power policy (see scalable_pipe_power.h) and
// ScalablePipeManager's power operations over it.
#include "bluetooth/server/pipes/scalable_pipe_power.h"

#include <algorithm>
#include <cstdint>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/audio/audio.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/core/uuid_value.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.ScalablePipe");

constexpr const char* kEpaSection = "ePA";

template <typename Call>
int32_t withController(Call call) {
    BluetoothController* controller = BluetoothController::instance();
    return controller != nullptr ? call(*controller) : BT_VSC_RESULT_NOT_SUPPORTED;
}

ScalablePipePowerPolicy::Environment realEnvironment() {
    ScalablePipePowerPolicy::Environment e;
    e.debugBool = [](const char* key, bool* value) { return DebugSettings::instance()->getBool(kEpaSection, key, value); };
    e.debugInt = [](const char* key, int32_t* value) { return DebugSettings::instance()->getInt(kEpaSection, key, value); };
    e.supportsEpa = [] { return ChipsetSupportsEpa(); };
    e.supportsPerPowerControl = [] { return ChipsetSupportsPerPowerControl(); };
    e.isModel10To13 = [] { return PlatformIsModel10To13(); };
    e.isModelClass4To7 = [] {
        const uint8_t model = HardwareModelNumber();
        return model >= 4 && model <= 7;
    };
    e.isBcm4377 = [] { return ChipsetIsBcm4377(); };
    // No wireless charging power source is reported on this platform.
    e.supportsWirelessChargingPower = [] { return false; };
    e.epaHighTxPower = [] { return ChipsetEpaHighTxPower(); };
    e.epaLowTxPower = [] { return ChipsetEpaLowTxPower(); };
    e.epaMidTxPower = [] { return ChipsetEpaMidTxPower(); };
    e.setHighPowerMode = [](const uint8_t v[5]) { return withController([&](auto& c) { return c.setHighPowerAll(v); }); };
    e.setHighPowerModeForDevice = [](const std::array<uint8_t, 6>& address, const uint8_t v[5]) {
        return withController([&](auto& c) { return c.setHighPower(address.data(), v); });
    };
    e.setSarLocation = [](uint8_t a, uint8_t b) { return withController([&](auto& c) { return c.setSarLocation(a, b); }); };
    e.enableEpaEvents = [](uint8_t on) { return withController([&](auto& c) { return c.enableEpaVendorEvent(on); }); };
    e.enableHighPower = [](const std::array<uint8_t, 6>& address, const uint8_t v[4]) {
        return withController([&](auto& c) { return c.enableHighPower(address.data(), v); });
    };
    e.selectCountryPower = [](ZB_HCI_CONNECTION* connection, uint8_t flag) {
        if (connection == nullptr) return int32_t(BT_VSC_RESULT_FAILED);
        return withController([&](auto& c) { return c.reportWatchPresence(connection->lmHandle, flag); });
    };
    e.sendServiceEvent = [](Device* device, int32_t event) {
        if (device != nullptr) ServiceManager::instance()->sendServiceEvent(device, -1, event, 0);
    };
    e.telephonyCountryCode = [] { return TelephonyMonitor::instance()->getCountryCode().value_or(""); };
    e.currentCountryCode = [] { return CountryCodeManager::instance()->currentCountryCode(); };
    e.lookupPowerSettings = [](const std::string& code, uint8_t* country, uint8_t* leFlag, uint8_t* hdrFlag) {
        CountryCodeManager::instance()->getCountrySettings(code, country, leFlag, hdrFlag);
    };
    return e;
}

// The telephony layer's and the country-code manager's news, handed to the
// manager.
class PowerNews : public TelephonyEventListener, public CountryCodeListener {
public:
    void registrationStatusChanged() override { ScalablePipeManager::instance()->registrationStatusChanged(); }
    void countryCodeChanged(const std::string& code, uint8_t country, uint8_t leFlag, uint8_t hdrFlag) override {
        ScalablePipeManager::instance()->countryCodeChanged(code, country, leFlag, hdrFlag);
    }
};

} // namespace

ScalablePipePowerPolicy::ScalablePipePowerPolicy() : real_(realEnvironment()), env_(real_) {}

ScalablePipePowerPolicy* ScalablePipePowerPolicy::instance() {
    static ScalablePipePowerPolicy* policy = new ScalablePipePowerPolicy();
    return policy;
}

void ScalablePipePowerPolicy::setEnvironmentForTesting(const Environment& e) {
    env_ = real_;
    auto take = [](auto& into, const auto& from) {
        if (from) into = from;
    };
    take(env_.debugBool, e.debugBool);
    take(env_.debugInt, e.debugInt);
    take(env_.supportsEpa, e.supportsEpa);
    take(env_.supportsPerPowerControl, e.supportsPerPowerControl);
    take(env_.isModel10To13, e.isModel10To13);
    take(env_.isModelClass4To7, e.isModelClass4To7);
    take(env_.isBcm4377, e.isBcm4377);
    take(env_.supportsWirelessChargingPower, e.supportsWirelessChargingPower);
    take(env_.epaHighTxPower, e.epaHighTxPower);
    take(env_.epaLowTxPower, e.epaLowTxPower);
    take(env_.epaMidTxPower, e.epaMidTxPower);
    take(env_.setHighPowerMode, e.setHighPowerMode);
    take(env_.setHighPowerModeForDevice, e.setHighPowerModeForDevice);
    take(env_.setSarLocation, e.setSarLocation);
    take(env_.enableEpaEvents, e.enableEpaEvents);
    take(env_.enableHighPower, e.enableHighPower);
    take(env_.selectCountryPower, e.selectCountryPower);
    take(env_.sendServiceEvent, e.sendServiceEvent);
    take(env_.telephonyCountryCode, e.telephonyCountryCode);
    take(env_.currentCountryCode, e.currentCountryCode);
    take(env_.lookupPowerSettings, e.lookupPowerSettings);
}

void ScalablePipePowerPolicy::resetForTesting() {
    epaDisabled_ = false;
    wirelessCharging_ = false;
    policy_ = kPolicyRetransmission | kPolicyThreshold;
    epaThreshold_ = kDefaultEpaThreshold;
    epaTxPowerHigh_ = epaTxPowerLow_ = 0;
    {
        std::lock_guard<std::mutex> lock(countryMu_);
        countryCode_.clear();
    }
    lastLeCountryFlag_ = 1;
}

void ScalablePipePowerPolicy::readEpaDebugSettings() {
    bool value = false;
    epaDisabled_ = env_.debugBool("DisableBrindleEPA", &value) && value;
    policy_ = kPolicyRetransmission | kPolicyThreshold;
    value = false;
    if (env_.debugBool("DisableReTxEPA", &value) && value) {
        kLog.notice("Disabling ePA for retransmission policy through defaults write");
        policy_ = kPolicyThreshold;
    }
    value = false;
    if (env_.debugBool("DisableThresholdEPA", &value) && value) {
        kLog.notice("Disabling threshold based ePA policy through defaults write");
        policy_ &= kPolicyRetransmission;
    }
}

void ScalablePipePowerPolicy::sendHighPowerModes(uint8_t mode) {
    for (uint8_t which : {uint8_t(3), uint8_t(4)}) {
        const uint8_t values[5] = {which, mode, epaTxPowerHigh_, epaTxPowerLow_, uint8_t(epaThreshold_)};
        (void)env_.setHighPowerMode(values);
    }
}

void ScalablePipePowerPolicy::applyHighPowerSettings() {
    if (epaDisabled_) return;
    (void)env_.setSarLocation(1, 0);
    sendHighPowerModes(wirelessCharging_ ? 5 : 0);
}

void ScalablePipePowerPolicy::enableEpa(Device* device, const std::array<uint8_t, 6>* address, bool lteFlag) {
    readEpaDebugSettings();
    if (epaDisabled_) {
        kLog.notice("ePA disabled by defaults write");
        return;
    }
    if (env_.supportsEpa()) {
        int32_t threshold = kDefaultEpaThreshold;
        if (env_.debugInt("ePAThreshold", &threshold)) {
            kLog.notice("Setting user defined ePA threshold to %d dBm through defaults write", int(threshold));
        } else {
            threshold = kDefaultEpaThreshold;
        }
        epaThreshold_ = int8_t(std::clamp<int32_t>(threshold, INT8_MIN, INT8_MAX));
        epaTxPowerHigh_ = env_.epaHighTxPower();
        const uint8_t chipsetLow = env_.epaLowTxPower();
        epaTxPowerLow_ = env_.isModel10To13() && !lteFlag ? env_.epaMidTxPower() : chipsetLow;
        applyHighPowerSettings();
        if (epaTxPowerLow_ == chipsetLow)
            kLog.notice("Enabling ePA, policy: %#x, Threshold: %d dBm, Tx power high: %d, low: %d", unsigned(policy_),
                        int(epaThreshold_), int(epaTxPowerHigh_) * 25, int(epaTxPowerLow_) * 25);
        else
            kLog.notice("Enabling ePA, policy: %#x, Threshold: %d dBm, Tx power high: %d, medium: %d, low (unused): %d",
                        unsigned(policy_), int(epaThreshold_), int(epaTxPowerHigh_) * 25, int(epaTxPowerLow_) * 25,
                        int(chipsetLow) * 25);
        if (address != nullptr) {
            for (uint8_t which : {uint8_t(3), uint8_t(4)}) {
                const uint8_t values[5] = {which, policy_, epaTxPowerHigh_, epaTxPowerLow_, uint8_t(epaThreshold_)};
                (void)env_.setHighPowerModeForDevice(*address, values);
                (void)env_.enableEpaEvents(1);
            }
        }
    } else if (env_.supportsPerPowerControl()) {
        kLog.notice("Enable increased Tx power for Halyard2");
        if (address != nullptr) {
            const uint8_t values[4] = {2, 0, 30, 10};
            (void)env_.enableHighPower(*address, values);
        }
    } else {
        return;
    }
    env_.sendServiceEvent(device, kServiceEventEpa);
}

bool ScalablePipePowerPolicy::updateCountryCode() {
    const std::string code = env_.isBcm4377() ? env_.currentCountryCode() : env_.telephonyCountryCode();
    std::lock_guard<std::mutex> lock(countryMu_);
    if (code == countryCode_) return false;
    countryCode_ = code;
    kLog.notice("Updated country code: %{public}s", code.c_str());
    return true;
}

void ScalablePipePowerPolicy::updatePowerSettings(ZB_HCI_CONNECTION* connection) {
    const std::string code = countryCode();
    if (!env_.isModelClass4To7() && !env_.isBcm4377()) {
        (void)env_.selectCountryPower(connection, code == "us" ? 1 : 0);
        return;
    }
    uint8_t country = 0, leFlag = 1, hdrFlag = 1;
    env_.lookupPowerSettings(code, &country, &leFlag, &hdrFlag);
    // One flag for all links: a later link gets no command unless it changed.
    if (leFlag == lastLeCountryFlag_) return;
    lastLeCountryFlag_ = leFlag;
    kLog.notice("Updating power settings for Nightglass");
    (void)env_.selectCountryPower(connection, leFlag);
}

void ScalablePipePowerPolicy::updatePowerSource(int32_t powerSource, bool ready, bool assertionHeld) {
    if (!env_.supportsWirelessChargingPower()) return;
    if (!ready) {
        kLog.notice("Stack is not ready, cannot update power source");
        return;
    }
    const bool charging = powerSource == kWirelessChargingSource;
    if (charging == wirelessCharging_) return;
    wirelessCharging_ = charging;
    if (!assertionHeld) return;
    // The limits follow the charging state as the upgrade's own settings do.
    sendHighPowerModes(charging ? 5 : 0);
    kLog.notice(charging ? "Wireless charging started: PCAP limits bypassed"
                         : "Wireless charging stopped: PCAP limits enforced");
}

// ---- ScalablePipeManager's power operations ------------------------------------------------------

namespace {
PowerNews& powerNews() {
    static PowerNews* news = new PowerNews();
    return *news;
}
} // namespace

// Once, when the managers start: country-code news from then on.
void ScalablePipeManager::initializePowerPolicy() { CountryCodeManager::instance()->addListener(&powerNews()); }

// At every stack start: country-code news again (the list keeps no
// duplicates), then telephony's, and the country code as it stands. The
// code is only stored here: the links' power follows it with their next
// pipe, or with the next news of a change.
void ScalablePipeManager::attachPowerListeners() {
    CountryCodeManager::instance()->addListener(&powerNews());
    GetTelephonyQueue()->sync([this] {
        TelephonyMonitor::instance()->addListener(&powerNews());
        updateCountryCode();
    });
}

// At stack stop: telephony's news first, then the country code's.
void ScalablePipeManager::detachPowerListeners() {
    GetTelephonyQueue()->sync([] { TelephonyMonitor::instance()->removeListener(&powerNews()); });
    CountryCodeManager::instance()->removeListener(&powerNews());
}

void ScalablePipeManager::enableEpa(Device* device, bool lteFlag) {
    ScalablePipePowerPolicy::instance()->enableEpa(device, device != nullptr ? &device->getAddress() : nullptr, lteFlag);
}

void ScalablePipeManager::updatePowerSettings(ZB_HCI_CONNECTION* connection) {
    ScalablePipePowerPolicy::instance()->updatePowerSettings(connection);
}

bool ScalablePipeManager::updateCountryCode() { return ScalablePipePowerPolicy::instance()->updateCountryCode(); }

void ScalablePipeManager::registrationStatusChanged() {
    // The news comes on the telephony layer's thread; the country code and
    // the links are the LE client queue's.
    GetShoalkitQueue()->async([this] {
        if (updateCountryCode()) applyCountryPowerToAllDevices();
    });
}

void ScalablePipeManager::countryCodeChanged(const std::string& code, uint8_t country, uint8_t leFlag,
                                             uint8_t hdrFlag) {
    kLog.notice("CountryCode callback: %{public}s %d %d %d", code.c_str(), int(country), int(leFlag), int(hdrFlag));
    registrationStatusChanged();
}

void ScalablePipeManager::applyCountryPowerToAllDevices() {
    for (const std::array<uint8_t, 16>& device : getConnectedDevices()) {
        ZB_HCI_CONNECTION* connection = nullptr;
        const bool found = lookup_.connectionForDevice
                               ? (connection = lookup_.connectionForDevice(device)) != nullptr
                               : LeConnectionManager::instance()->getConnection(device, &connection);
        if (!found || connection == nullptr) {
            kLog.error("Could not get handle from uuid %{public}s", UUIDToString(device.data()).c_str());
            continue;
        }
        updatePowerSettings(connection);
    }
}

void ScalablePipeManager::updatePowerSource(int32_t powerSource) {
    // While upgraded the new limits go to the controller at once; otherwise
    // with the next upgrade's settings.
    ScalablePipePowerPolicy::instance()->updatePowerSource(powerSource, ready(), upgradeAssertionHeld());
}

} // namespace kelp
