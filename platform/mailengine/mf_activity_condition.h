// Conditions of the device under which background work may go on: external
// power, a locked screen, thermal pressure. The state is what the platform
// (or a test) sets: this engine reads no sensors.
#pragma once

#include <climits>
#include <functional>
#include <memory>

namespace tessel::mail {

struct MFDeviceConditions {
    bool externalPower = true;
    bool screenLocked = false;
    int thermalPressureLevel = 0; // 0 nominal, higher is hotter
};

class MFActivityCondition {
public:
    struct Builder {
        bool requiresExternalPower = false;
        bool requiresScreenLocked = false;
        int maximumThermalPressureLevel = INT_MAX;
    };
    static std::shared_ptr<MFActivityCondition> initWithBuilder(const std::function<void(Builder&)>& build);
    // The condition that always holds.
    static std::shared_ptr<MFActivityCondition> alwaysSatisfiedCondition();

    // Asked anew each time: the device may change between two batches.
    bool isSatisfied() const;

    static MFDeviceConditions deviceConditions();
    static void setDeviceConditions(const MFDeviceConditions& conditions);

private:
    explicit MFActivityCondition(Builder builder) : builder_(builder) {}
    Builder builder_;
};
using MFActivityConditionRef = std::shared_ptr<MFActivityCondition>;

} // namespace tessel::mail
