/*
 * Tests background-work requirements against one device state for the process and tells
 * subscribers when that state is set. Subscriptions live in a single mutex-guarded structure,
 * keyed by increasing tokens, so blocks are told in the order they subscribed. Blocks run outside
 * the mutex, on the thread that subscribes or sets the state.
 */
#include "platform/mailengine/mf_activity_condition.h"

#include <vector>

namespace tessel::mail {

namespace {

struct Subscriber {
    // Weak, so a subscription does not keep its condition alive; once the condition is gone, its
    // block is no longer called.
    std::weak_ptr<const MFActivityCondition> condition;
    std::shared_ptr<std::function<void(bool)>> block;
};

struct DeviceState {
    std::mutex mutex;
    MFDeviceActivityState state;
    uint64_t nextToken = 1;
    std::map<uint64_t, Subscriber> subscribers;
};

DeviceState& device() {
    // Never destroyed: subscriptions may end during process exit.
    static auto* d = new DeviceState();
    return *d;
}

} // namespace

// Conditions must be owned by a shared_ptr for weak_from_this() to work when subscribing, so the
// constructor is private. That also rules out make_shared here.
std::shared_ptr<MFActivityCondition> MFActivityCondition::initWithBuilder(const MFActivityConditionBuilder& builder) {
    return std::shared_ptr<MFActivityCondition>(new MFActivityCondition(builder));
}

std::shared_ptr<MFActivityCondition> MFActivityCondition::alwaysSatisfiedCondition() {
    static const std::shared_ptr<MFActivityCondition> always = [] {
        auto c = std::shared_ptr<MFActivityCondition>(new MFActivityCondition(MFActivityConditionBuilder{}));
        // A default builder alone would still compare the battery level with 0; this flag skips
        // the checks altogether.
        c->always_ = true;
        return c;
    }();
    return always;
}

// Limits are inclusive: with a minimum of 0.5, a level of 0.5 passes and 0.49 fails. A thermal
// maximum of 0 is a real limit; a negative one means none.
bool MFActivityCondition::isSatisfiedBy(const MFDeviceActivityState& s) const {
    if (always_) return true;
    if (builder_.requireWiFi && !s.onWiFi) return false;
    if (builder_.requireExternalPower && !s.onExternalPower) return false;
    if (builder_.requireScreenLocked && !s.screenLocked) return false;
    if (s.batteryLevel < builder_.minBatteryLevel) return false;
    if (builder_.maxThermalPressureLevel >= 0 && s.thermalPressureLevel > builder_.maxThermalPressureLevel) return false;
    return true;
}

bool MFActivityCondition::isSatisfied() const { return isSatisfiedBy(deviceState()); }

MFCancelablePtr MFActivityCondition::subscribeWithResultBlock(std::function<void(bool)> block) {
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(block));
    uint64_t token;
    MFDeviceActivityState now;
    {
        auto& d = device();
        std::lock_guard lock(d.mutex);
        token = d.nextToken++;
        d.subscribers[token] = Subscriber{weak_from_this(), shared};
        // Registering and copying the state under one lock leaves no gap in which a change could
        // be missed.
        now = d.state;
    }
    (*shared)(isSatisfiedBy(now));
    return MFBlockCancelable::cancelableWithBlock([token] {
        auto& d = device();
        std::lock_guard lock(d.mutex);
        d.subscribers.erase(token);
    });
}

MFDeviceActivityState MFActivityCondition::deviceState() {
    auto& d = device();
    std::lock_guard lock(d.mutex);
    return d.state;
}

// Blocks are called even if their result is the same as before.
void MFActivityCondition::setDeviceState(const MFDeviceActivityState& state) {
    std::vector<std::pair<std::shared_ptr<const MFActivityCondition>, std::shared_ptr<std::function<void(bool)>>>> tell;
    {
        auto& d = device();
        std::lock_guard lock(d.mutex);
        d.state = state;
        for (auto& [token, s] : d.subscribers)
            if (auto c = s.condition.lock()) tell.emplace_back(std::move(c), s.block);
    }
    // Outside the lock: a block may cancel its own subscription.
    for (auto& [condition, block] : tell) (*block)(condition->isSatisfiedBy(state));
}

} // namespace tessel::mail
