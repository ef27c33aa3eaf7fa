// Named background activities: a program registers an activity with its
// criteria and a handler; the handler is told when the activity checks in
// and each time it is due. See README.md.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::activityscheduler {

// Criteria keys.
inline constexpr const char* kCriteriaRepeating = "Repeating";         // boolean
inline constexpr const char* kCriteriaInterval = "Interval";           // seconds, integer > 0
inline constexpr const char* kCriteriaGracePeriod = "GracePeriod";     // seconds, integer >= 0
inline constexpr const char* kCriteriaAllowBattery = "AllowBattery";   // boolean
inline constexpr const char* kCriteriaRequiresClassC = "RequiresClassC"; // boolean
inline constexpr const char* kCriteriaPowerNap = "PowerNap";           // boolean: may wake the device
inline constexpr const char* kCriteriaRequireScreenSleep = "RequireScreenSleep"; // boolean: only while the screen is off
inline constexpr const char* kCriteriaPriority = "Priority";           // string
// Check-in activities (registerCheckInActivity) also read:
inline constexpr const char* kCriteriaDelay = "Delay";                 // seconds, integer >= 0: run once after it
inline constexpr const char* kCriteriaRequireInexpensiveNetworkConnectivity =
    "RequireInexpensiveNetworkConnectivity";                            // boolean
// The scheduler's hour, for criteria that want "about once an hour".
inline constexpr int64_t kIntervalOneHour = 3600;
inline constexpr const char* kPriorityMaintenance = "Maintenance";
inline constexpr const char* kPriorityUtility = "Utility";

// The activity's state as its handler sees it.
enum State : long {
    kStateCheckIn = 0, // just registered
    kStateWait = 1,    // registered, not due
    kStateRun = 2,     // due: do the work now
};

using Handler = std::function<void(State state)>;

// Registers `identifier` (1 to 255 bytes), replacing an activity of the
// same name. The handler runs on the scheduler's serial queue: once with
// kStateCheckIn, then with kStateRun each time the activity is due (every
// "Interval" seconds within "GracePeriod" when repeating, once after
// "Interval" otherwise). False, and nothing registered, for a bad
// identifier, missing handler, or criteria without a positive "Interval"
// (or with an interval or grace period above a hundred years).
bool registerActivity(std::string_view identifier, const prim::Dictionary* criteria, Handler handler);
// False when nothing is registered under the name. Once it returns the
// activity's handler is not started again (a run under way may finish).
bool unregisterActivity(std::string_view identifier);

// Whether the scheduler asks a running activity to stop early and run
// again later (the device is wanted for other work). This stand-in asks
// only when told to (setShouldDefer).
bool shouldDefer(std::string_view identifier);

// ---- Check-in activities ---------------------------------------------------
// An activity registered with the check-in marker brings no criteria of its
// own: its handler is called with the activity in kStateCheckIn, reads the
// criteria the scheduler holds for it (none at first) and sets the ones it
// wants; only then is it scheduled. Criteria with a positive "Interval" run
// it every interval; with "Delay" (and no interval) once, that long after
// they were set. Setting criteria equal to the current ones changes nothing;
// others re-arm the schedule from now. Criteria that give neither (or an
// interval below 1 s, or above a hundred years) are kept but schedule
// nothing: the activity then runs only when asked (runActivityNow).
class Activity {
public:
    virtual ~Activity() = default;
    virtual const std::string& identifier() const = 0;
    // kStateCheckIn during the check-in call, kStateRun during a run,
    // kStateWait otherwise.
    virtual State state() const = 0;
    // A copy, or null before the first setCriteria.
    virtual prim::Ref<prim::Dictionary> copyCriteria() const = 0;
    // Takes a copy. Callable from any thread, also from the handler.
    virtual void setCriteria(const prim::Dictionary* criteria) = 0;
};
using ActivityPtr = std::shared_ptr<Activity>;
using CheckInHandler = std::function<void(const ActivityPtr& activity)>;

// Registers `identifier` with the check-in marker, replacing an activity of
// the same name. The handler runs on the scheduler's serial queue, first for
// the check-in, then for each run. False for a bad identifier or a missing
// handler.
bool registerCheckInActivity(std::string_view identifier, CheckInHandler handler);

// ---- For tests and diagnostics --------------------------------------------
void setShouldDefer(std::string_view identifier, bool defer);
std::vector<std::string> registeredActivities();
// A copy of the criteria, or null.
prim::Ref<prim::Dictionary> copyCriteria(std::string_view identifier);
// Runs the activity's handler now with kStateRun and waits for it to
// return. False when the activity is not registered. Never call it from an
// activity's handler.
bool runActivityNow(std::string_view identifier);

} // namespace tessel::activityscheduler
