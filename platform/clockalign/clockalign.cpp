/*
 * Measures the rate between host and device time from pairs of timestamps and extrapolates host
 * times along it, with a registry that hands clocks out by identifier. A clock begins with the
 * rate its intervals imply; the first pair only sets the base, and each later one is compared with
 * the current rate and then updates it. Three agreeing pairs in a row lock the clock, and one that
 * disagrees unlocks it. Registry and clocks have separate mutexes, so feeding a clock does not
 * hold up lookups.
 */
#include "platform/clockalign/clockalign.h"

#include <cmath>

namespace tessel::clockalign {

namespace {
// A pair within this share of the expected host span agrees with the rate.
constexpr double kAgreement = 0.05;
} // namespace

// The shift is capped at 16 because shifting a 32-bit value by 32 or more is undefined: 4 gives a
// weight of 1/16, 20 gives 1/65536. domainInterval must not be 0; addUserFilteredClock checks that
// before it gets here.
UserFilteredClock::UserFilteredClock(uint64_t machInterval, uint64_t domainInterval, unsigned filterShift,
                                     bool adaptive)
    : rate_(double(machInterval) / double(domainInterval)),
      weight_(1.0 / double(1u << (filterShift > 16 ? 16 : filterShift))),
      adaptive_(adaptive) {}

int UserFilteredClock::lockState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (agreeing_ >= kPairsToLock) return kLocked;
    // havePair_ never goes back to false, so a clock that lost its lock reports kLocking, not
    // kUnlocked.
    return havePair_ ? kLocking : kUnlocked;
}

bool UserFilteredClock::addTimestamp(uint64_t machAbsolute, uint64_t domainTime, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Strict growth in both time lines keeps the unsigned differences below from wrapping and the
    // divisor from being 0. A refused pair changes nothing, so a lock survives it.
    if (havePair_ && (machAbsolute <= lastMach_ || domainTime <= lastDomain_)) {
        if (error) *error = "timestamp out of order";
        return false;
    }
    if (!havePair_) {
        firstMach_ = machAbsolute;
        firstDomain_ = domainTime;
    } else {
        // A fixed clock keeps one rate, so it is measured over everything
        // since the first pair: the host's delay in taking a timestamp
        // shrinks against that span as it grows. An adaptive one follows
        // the rate pair by pair.
        const uint64_t fromMach = adaptive_ ? lastMach_ : firstMach_;
        const uint64_t fromDomain = adaptive_ ? lastDomain_ : firstDomain_;
        const double measured = double(machAbsolute - fromMach) / double(domainTime - fromDomain);
        // Judged against the rate before this pair updates it: at 1000, a measured 1050 agrees and
        // 1051 does not.
        const bool agrees = std::fabs(measured - rate_) <= rate_ * kAgreement;
        // The span is the fixed clock's filter; the adaptive one smooths.
        rate_ = adaptive_ ? rate_ + (measured - rate_) * weight_ : measured;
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
    const uint64_t fromMach = adaptive_ ? lastMach_ : firstMach_;
    const uint64_t fromDomain = adaptive_ ? lastDomain_ : firstDomain_;
    // Subtracted as doubles, so a domain time before the base gives an earlier host time instead
    // of wrapping. A result below 0 becomes 0, the same answer as an unlocked clock's.
    const double mach = double(fromMach) + (double(domainTime) - double(fromDomain)) * rate_;
    return mach <= 0 ? 0 : uint64_t(std::llround(mach));
}

ClockManager* ClockManager::sharedClockManager() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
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
    // Counting starts at 1 and a removed identifier is not handed out again.
    const ClockIdentifier id = next_++;
    clocks_[id] = std::make_shared<UserFilteredClock>(machInterval, domainInterval, filterShift, adaptive);
    return id;
}

std::shared_ptr<UserFilteredClock> ClockManager::clockWithClockIdentifier(ClockIdentifier identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clocks_.find(identifier);
    // The shared pointer keeps a clock alive for its holder after it is removed here.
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
