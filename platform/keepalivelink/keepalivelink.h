// KeepaliveLink stand-in: persistent timers. A persistent timer fires at a
// wall-clock moment, whatever the process did meanwhile (on the device it
// also wakes the system); here it is a run-loop timer on the loop it is
// scheduled in, and its fire date is published under TESSEL_ROOT so that
// tools and tests can see what is pending:
//
//   auto t = keepalivelink::PCPersistentTimer::create(300, "com.corvex.Gantry.inactivitytimer",
//                                                    [](PCPersistentTimer&) { ... });
//   t->setMinimumEarlyFireProportion(1.0);
//   t->scheduleInRunLoop(runloop::RunLoop::main());
//   t->invalidate();
//
// Everything runs on the thread of the run loop the timer is scheduled in.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::keepalivelink {

class PCPersistentTimer : public std::enable_shared_from_this<PCPersistentTimer> {
public:
    using Action = std::function<void(PCPersistentTimer& timer)>;

    // A timer that fires `secondsFromNow` from now (scaled by the test time
    // scale, see below) and calls `action` once. `userInfo` may be null.
    static std::shared_ptr<PCPersistentTimer> create(double secondsFromNow, std::string serviceIdentifier,
                                                     Action action, prim::Ref<prim::Value> userInfo = nullptr);
    ~PCPersistentTimer();

    // The platform may fire a timer early, by up to (1 - proportion) of its
    // interval, to coalesce wake-ups; 1.0 means never early. Clamped to
    // [0, 1]. The stand-in fires at the earliest moment the proportion allows.
    void setMinimumEarlyFireProportion(double proportion);
    double minimumEarlyFireProportion() const { return earlyFireProportion_; }

    // Starts it. A timer is scheduled once; later calls do nothing.
    void scheduleInRunLoop(runloop::RunLoop& loop);
    // Stops it for good: the action never runs afterwards.
    void invalidate();
    bool isValid() const { return valid_; }

    const std::string& serviceIdentifier() const { return serviceIdentifier_; }
    const prim::Ref<prim::Value>& userInfo() const { return userInfo_; }
    std::chrono::system_clock::time_point fireDate() const { return fireDate_; }

    PCPersistentTimer(const PCPersistentTimer&) = delete;
    PCPersistentTimer& operator=(const PCPersistentTimer&) = delete;

private:
    PCPersistentTimer() = default;
    void fire_();
    void publish_(bool pending) const;

    std::string serviceIdentifier_;
    Action action_;
    prim::Ref<prim::Value> userInfo_;
    double interval_ = 0;
    double earlyFireProportion_ = 0;
    std::chrono::system_clock::time_point fireDate_;
    runloop::TimerPtr timer_;
    bool valid_ = true;
};
using PCPersistentTimerPtr = std::shared_ptr<PCPersistentTimer>;

// <runDir>/keepalivelink/<service identifier>.plist: {"FireDate": date,
// "Interval": seconds} while the timer is scheduled; removed when it fires
// or is invalidated. Identifiers that are not safe file names are not
// published.
std::filesystem::path pendingTimerPath(const std::string& serviceIdentifier);

// Tests run a long timer in short time: every interval created from now on
// is multiplied by `scale` (1 by default). The environment variable
// TESSEL_KEEPALIVELINK_TIME_SCALE sets it for a whole process (a system
// test's shell, say); values that are not positive numbers are ignored.
void setTimeScaleForTesting(double scale);
double timeScale();

} // namespace tessel::keepalivelink
