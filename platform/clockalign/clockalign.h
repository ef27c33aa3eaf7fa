// ClockAlign: user-filtered clocks that map a device's own time line (its
// domain time) to host time. A caller feeds pairs of host and domain time
// taken at the same instant; once the clock has seen enough pairs that
// agree it is locked, and converts domain times to host times along the
// filtered rate.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessel::clockalign {

using ClockIdentifier = uint64_t;
inline constexpr ClockIdentifier kNullClockIdentifier = 0;

enum LockState : int { kUnlocked = 0, kLocking = 1, kLocked = 2 };

class UserFilteredClock {
public:
    UserFilteredClock(uint64_t machInterval, uint64_t domainInterval, unsigned filterShift, bool adaptive);

    int lockState() const;
    // False with `error` set for a pair that goes back in either time line.
    bool addTimestamp(uint64_t machAbsolute, uint64_t domainTime, std::string* error);
    // The host time of `domainTime`; 0 while the clock is not locked.
    uint64_t convertFromDomainToMachAbsoluteTime(uint64_t domainTime, uint32_t flags) const;

    // Pairs that agree with the rate before the clock locks.
    static constexpr unsigned kPairsToLock = 3;

private:
    mutable std::mutex mutex_;
    double rate_;           // host ticks per domain unit
    double weight_;         // 1 / 2^filterShift
    bool adaptive_;
    unsigned agreeing_ = 0;
    bool havePair_ = false;
    uint64_t firstMach_ = 0;
    uint64_t firstDomain_ = 0;
    uint64_t lastMach_ = 0;
    uint64_t lastDomain_ = 0;
};

class ClockManager {
public:
    // The process's manager.
    static ClockManager* sharedClockManager();

    // The new clock's identifier; the null identifier with `error` set for
    // intervals of 0.
    ClockIdentifier addUserFilteredClock(uint64_t machInterval, uint64_t domainInterval, unsigned filterShift,
                                         bool adaptive, std::string* error);
    std::shared_ptr<UserFilteredClock> clockWithClockIdentifier(ClockIdentifier identifier);
    bool removeUserFilteredClock(ClockIdentifier identifier, std::string* error);
    size_t clockCount();

private:
    std::mutex mutex_;
    ClockIdentifier next_ = 1;
    std::map<ClockIdentifier, std::shared_ptr<UserFilteredClock>> clocks_;
};

} // namespace tessel::clockalign
