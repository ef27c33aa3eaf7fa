// Named background activities: a program registers an activity with its
// criteria and a handler; the handler is told when the activity checks in
// and each time it is due. See README.md.
#pragma once

#include <functional>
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
inline constexpr const char* kPriorityMaintenance = "Maintenance";
inline constexpr const char* kPriorityUtility = "Utility";

// The activity's state as its handler sees it.
enum State : long {
    kStateCheckIn = 0, // just registered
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
