// MFActivityCondition: what the device must be doing for background work to
// go on (Wi-Fi, external power, a locked screen, enough battery, a cool
// enough device). The device's state comes from one provider for the
// process; this machine, always on its fixed network and power, reports a
// state that meets every requirement unless a test or tool sets another.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/mailengine/support/mf_cancelation_token.h"

namespace tessel::mail {

// The device as the conditions see it.
struct MFDeviceActivityState {
    bool onWiFi = true;
    bool onExternalPower = true;
    bool screenLocked = true;
    double batteryLevel = 1.0; // 0 to 1
    int thermalPressureLevel = 0;
};

class MFActivityConditionBuilder {
public:
    void setRequireWiFi(bool v) { requireWiFi = v; }
    void setRequireExternalPower(bool v) { requireExternalPower = v; }
    void setRequireScreenLocked(bool v) { requireScreenLocked = v; }
    void setMinBatteryLevel(double v) { minBatteryLevel = v; }
    void setMaxThermalPressureLevel(int v) { maxThermalPressureLevel = v; }

    bool requireWiFi = false;
    bool requireExternalPower = false;
    bool requireScreenLocked = false;
    double minBatteryLevel = 0;
    int maxThermalPressureLevel = -1; // none
};

class MFActivityCondition : public std::enable_shared_from_this<MFActivityCondition> {
public:
    static std::shared_ptr<MFActivityCondition> initWithBuilder(const MFActivityConditionBuilder& builder);
    static std::shared_ptr<MFActivityCondition> alwaysSatisfiedCondition();

    // The condition now.
    bool isSatisfied() const;
    bool isSatisfiedBy(const MFDeviceActivityState& state) const;
    // The observable of the condition: `block` gets the value at once and
    // again whenever the device's state changes. Cancel the answer to stop.
    MFCancelablePtr subscribeWithResultBlock(std::function<void(bool)> block);

    const MFActivityConditionBuilder& requirements() const { return builder_; }

    // The device's state (process-wide). Setting it tells every subscriber.
    static MFDeviceActivityState deviceState();
    static void setDeviceState(const MFDeviceActivityState& state);

private:
    explicit MFActivityCondition(MFActivityConditionBuilder builder) : builder_(builder) {}
    MFActivityConditionBuilder builder_;
    bool always_ = false;
};
using MFActivityConditionRef = std::shared_ptr<MFActivityCondition>;

} // namespace tessel::mail
