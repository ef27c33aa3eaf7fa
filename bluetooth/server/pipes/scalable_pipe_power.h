// The companion links' radio power policy: the external amplifier (ePA)
// policy after an upgrade to classic at a high rate, the country's LE power
// selection for the links that carry pipes, and the limits while the phone
// charges wirelessly. ScalablePipeManager's power operations run it; the
// state is kept here, on the LE client queue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct ZB_HCI_CONNECTION;

namespace kelp {

class Device;

class ScalablePipePowerPolicy {
public:
    static constexpr int8_t kDefaultEpaThreshold = -69;
    static constexpr uint8_t kPolicyRetransmission = 1;
    static constexpr uint8_t kPolicyThreshold = 2;
    static constexpr int32_t kServiceEventEpa = 702;
    static constexpr int32_t kWirelessChargingSource = 2;

    // What the policy asks of the controller, the platform and the
    // daemon's other managers; the real ones unless a test put its own.
    struct Environment {
        std::function<bool(const char* key, bool* value)> debugBool;  // section "ePA"
        std::function<bool(const char* key, int32_t* value)> debugInt; // section "ePA"
        std::function<bool()> supportsEpa, supportsPerPowerControl, isModel10To13, isModelClass4To7, isBcm4377,
            supportsWirelessChargingPower;
        std::function<uint8_t()> epaHighTxPower, epaLowTxPower, epaMidTxPower;
        // Values: mode (3 or 4), policy, high, low, threshold.
        std::function<int32_t(const uint8_t values[5])> setHighPowerMode;
        std::function<int32_t(const std::array<uint8_t, 6>& address, const uint8_t values[5])>
            setHighPowerModeForDevice;
        std::function<int32_t(uint8_t, uint8_t)> setSarLocation;
        std::function<int32_t(uint8_t)> enableEpaEvents;
        std::function<int32_t(const std::array<uint8_t, 6>& address, const uint8_t values[4])> enableHighPower;
        std::function<int32_t(ZB_HCI_CONNECTION* connection, uint8_t flag)> selectCountryPower;
        std::function<void(Device* device, int32_t event)> sendServiceEvent;
        std::function<std::string()> telephonyCountryCode, currentCountryCode;
        std::function<void(const std::string& code, uint8_t* country, uint8_t* leFlag, uint8_t* hdrFlag)>
            lookupPowerSettings;
    };

    static ScalablePipePowerPolicy* instance();
    // Members left empty keep the real ones; {} restores them all.
    void setEnvironmentForTesting(const Environment& environment);
    // Forgets the state, as at construction.
    void resetForTesting();

    void enableEpa(Device* device, const std::array<uint8_t, 6>* address, bool lteFlag);
    void updatePowerSettings(ZB_HCI_CONNECTION* connection);
    bool updateCountryCode();
    // `ready`: the manager runs (else nothing is sent); `assertionHeld`: the
    // upgrade assertion is held, so the new limits go to the controller.
    void updatePowerSource(int32_t powerSource, bool ready, bool assertionHeld);

    bool epaDisabled() const { return epaDisabled_; }
    bool wirelessCharging() const { return wirelessCharging_; }
    uint8_t policy() const { return policy_; }
    int8_t epaThreshold() const { return epaThreshold_; }
    uint8_t epaTxPowerHigh() const { return epaTxPowerHigh_; }
    uint8_t epaTxPowerLow() const { return epaTxPowerLow_; }
    std::string countryCode() const {
        std::lock_guard<std::mutex> lock(countryMu_);
        return countryCode_;
    }
    uint8_t lastLeCountryFlag() const { return lastLeCountryFlag_; }

private:
    ScalablePipePowerPolicy();
    void readEpaDebugSettings();
    void applyHighPowerSettings();
    void sendHighPowerModes(uint8_t mode);

    Environment real_, env_;
    bool epaDisabled_ = false;
    bool wirelessCharging_ = false;
    uint8_t policy_ = kPolicyRetransmission | kPolicyThreshold;
    int8_t epaThreshold_ = kDefaultEpaThreshold;
    uint8_t epaTxPowerHigh_ = 0, epaTxPowerLow_ = 0;
    // The stack's start updates the code on the telephony queue; the links'
    // power settings read it on the LE client queue.
    mutable std::mutex countryMu_;
    std::string countryCode_;
    uint8_t lastLeCountryFlag_ = 1;
};

} // namespace kelp
