#include "platform/mailengine/mf_activity_condition.h"

#include <mutex>

namespace tessel::mail {

namespace {
std::mutex gMutex;
MFDeviceConditions gConditions;
} // namespace

std::shared_ptr<MFActivityCondition> MFActivityCondition::initWithBuilder(const std::function<void(Builder&)>& build) {
    Builder builder;
    if (build) build(builder);
    return std::shared_ptr<MFActivityCondition>(new MFActivityCondition(builder));
}

std::shared_ptr<MFActivityCondition> MFActivityCondition::alwaysSatisfiedCondition() {
    static auto always = std::shared_ptr<MFActivityCondition>(new MFActivityCondition(Builder{}));
    return always;
}

bool MFActivityCondition::isSatisfied() const {
    const auto now = deviceConditions();
    if (builder_.requiresExternalPower && !now.externalPower) return false;
    if (builder_.requiresScreenLocked && !now.screenLocked) return false;
    return now.thermalPressureLevel <= builder_.maximumThermalPressureLevel;
}

MFDeviceConditions MFActivityCondition::deviceConditions() {
    std::lock_guard lock(gMutex);
    return gConditions;
}

void MFActivityCondition::setDeviceConditions(const MFDeviceConditions& conditions) {
    std::lock_guard lock(gMutex);
    gConditions = conditions;
}

} // namespace tessel::mail
