#include "platform/clockalign/clockalign.h"

#include <cmath>

namespace tessel::clockalign {

namespace {
// A pair within this share of the expected host span agrees with the rate.
constexpr double kAgreement = 0.05;
} // namespace

UserFilteredClock::UserFilteredClock(uint64_t machInterval, uint64_t domainInterval, unsigned filterShift,
                                     bool adaptive)
    : rate_(double(machInterval) / double(domainInterval)),
      weight_(1.0 / double(1u << (filterShift > 16 ? 16 : filterShift))),
      adaptive_(adaptive) {}

int UserFilteredClock::lockState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (agreeing_ >= kPairsToLock) return kLocked;
    return havePair_ ? kLocking : kUnlocked;
}

bool UserFilteredClock::addTimestamp(uint64_t machAbsolute, uint64_t domainTime, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (havePair_ && (machAbsolute <= lastMach_ || domainTime <= lastDomain_)) {
        if (error) *error = "timestamp out of order";
        return false;
    }
    if (havePair_) {
        const double measured = double(machAbsolute - lastMach_) / double(domainTime - lastDomain_);
        const bool agrees = std::fabs(measured - rate_) <= rate_ * kAgreement;
        // An adaptive clock takes every pair; a fixed one only those that agree.
        if (agrees || adaptive_) rate_ += (measured - rate_) * weight_;
        agreeing_ = agrees ? agreeing_ + 1 : 0;
    }
    havePair_ = true;
    lastMach_ = machAbsolute;
    lastDomain_ = domainTime;
    return true;
}

uint64_t UserFilteredClock::convertFromDomainToMachAbsoluteTime(uint64_t domainTime, uint32_t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (agreeing_ < kPairsToLock) return 0;
    const double offset = (double(domainTime) - double(lastDomain_)) * rate_;
    const double mach = double(lastMach_) + offset;
    return mach <= 0 ? 0 : uint64_t(std::llround(mach));
}

ClockManager* ClockManager::sharedClockManager() {
    static ClockManager* manager = new ClockManager();
    return manager;
}

ClockIdentifier ClockManager::addUserFilteredClock(uint64_t machInterval, uint64_t domainInterval,
                                                   unsigned filterShift, bool adaptive, std::string* error) {
    if (machInterval == 0 || domainInterval == 0) {
        if (error) *error = "intervals must not be 0";
        return kNullClockIdentifier;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const ClockIdentifier id = next_++;
    clocks_[id] = std::make_shared<UserFilteredClock>(machInterval, domainInterval, filterShift, adaptive);
    return id;
}

std::shared_ptr<UserFilteredClock> ClockManager::clockWithClockIdentifier(ClockIdentifier identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clocks_.find(identifier);
    return it == clocks_.end() ? nullptr : it->second;
}

bool ClockManager::removeUserFilteredClock(ClockIdentifier identifier, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clocks_.erase(identifier) == 0) {
        if (error) *error = "no such clock";
        return false;
    }
    return true;
}

size_t ClockManager::clockCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clocks_.size();
}

} // namespace tessel::clockalign
