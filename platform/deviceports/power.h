// Power management: power assertions, system sleep and wake messages with
// their acknowledgements, scheduled wakes and wake claims.
//
//   AssertionID id = 0;
//   createAssertion("PreventUserIdleSystemSleep", kAssertionLevelOn, "com.corvex.BTStack", &id);
//   releaseAssertion(id);
//
//   auto reg = registerForSystemPower(Target::queue(q), [&](uint32_t type, uint32_t nid) {
//       if (type == kMessageCanSystemSleep || type == kMessageSystemWillSleep)
//           reg->allowPowerChange(nid);
//   });
//
// There is no real sleep: a test (or tool) runs one with simulateSleep()
// and simulateWake(), which send the messages to every registration of
// every process of this TESSEL_ROOT and wait for their answers. State
// lives in files under <runDir>/power and travels between processes as
// system notifications (platform/notify).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"

namespace tessel::deviceports {

// ---- Power assertions ---------------------------------------------------------
using AssertionID = uint32_t; // 0 is never an id

inline constexpr uint32_t kAssertionLevelOff = 0;
inline constexpr uint32_t kAssertionLevelOn = 255;

// Assertion types with a meaning here: while one of them is held at a
// level above 0, an idle sleep (SleepKind::Idle) does not happen. Other
// type names are recorded all the same.
inline constexpr const char* kAssertionPreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";
inline constexpr const char* kAssertionNoIdleSleep = "NoIdleSleepAssertion";
inline constexpr const char* kAssertionPreventSystemSleep = "PreventSystemSleep";
inline constexpr const char* kAssertionEnableIdleSleep = "EnableIdleSleep";

// Creates an assertion owned by this process; it ends with
// releaseAssertion() or with the process. kReturnBadArgument: empty type
// or name, a null `out`, a level above 255; kReturnIOError: the state file
// could not be written.
Return createAssertion(std::string_view type, uint32_t level, std::string_view name, AssertionID* out);
// kReturnNotFound: no such assertion; kReturnNotPermitted: another
// process owns it.
Return releaseAssertion(AssertionID id);

struct AssertionInfo {
    AssertionID id = 0;
    pid_t pid = 0;
    std::string type;
    std::string name;
    uint32_t level = 0;
    double created = 0; // seconds since the Unix epoch
};
// Every assertion held by a live process of this TESSEL_ROOT, oldest
// first (those of processes that ended are dropped).
std::vector<AssertionInfo> listAssertions();
// <runDir>/power/assertions.plist, for tests and tools that read it
// directly: {"nextId": n, "assertions": [{id, pid, startTime, type, name,
// level, created}]}.
std::filesystem::path assertionsStatePath();
// Posted whenever the set of assertions changes.
inline constexpr const char* kAssertionsChangedNotification = "com.tessel.deviceports.power.assertions";

// ---- System sleep and wake -------------------------------------------------------
// `messageType` is one of kMessageCanSystemSleep, kMessageSystemWillSleep,
// kMessageSystemWillNotSleep, kMessageSystemWillPowerOn,
// kMessageSystemHasPoweredOn; `notificationId` names the message in
// allowPowerChange / cancelPowerChange.
using SystemPowerHandler = std::function<void(uint32_t messageType, uint32_t notificationId)>;

class PowerRegistration {
public:
    // Answers kMessageCanSystemSleep (allow or cancel) and
    // kMessageSystemWillSleep (allow; a cancel counts as allow, as sleep
    // is already decided). The other messages need no answer: one is sent
    // for them when the handler returns. Any thread; an id that is not the
    // current message's is ignored.
    virtual void allowPowerChange(uint32_t notificationId) = 0;
    virtual void cancelPowerChange(uint32_t notificationId) = 0;
    // Stops delivery; the registration no longer counts as one to wait for.
    virtual void deregister() = 0;
    virtual ~PowerRegistration() = default;
};

// Null when the notification hub cannot be reached.
std::shared_ptr<PowerRegistration> registerForSystemPower(Target target, SystemPowerHandler handler);

enum class SleepKind {
    Idle,  // asks kMessageCanSystemSleep first; any cancel, or an assertion
           // that prevents idle sleep, keeps the system awake
    Forced // goes straight to kMessageSystemWillSleep
};

struct SleepResult {
    bool slept = false;
    bool vetoedByAssertion = false;
    std::vector<pid_t> vetoedBy;    // processes whose registration cancelled
    std::vector<pid_t> notAnswered; // registrations that did not answer in time
};

// Runs a system sleep: sends the messages to every registration (this
// process's too), waits for each answer up to `answerTimeout` (a process
// that ends counts as answered), and records the system as asleep. Do not
// call it on a thread that a registration's target needs. An idle sleep
// that is refused sends kMessageSystemWillNotSleep. When the system is
// already asleep nothing is sent and `slept` is true.
SleepResult simulateSleep(SleepKind kind = SleepKind::Forced,
                          std::chrono::milliseconds answerTimeout = std::chrono::seconds(30));
// Wakes the system: kMessageSystemWillPowerOn, then (the system awake and
// `wakeReason` recorded) kMessageSystemHasPoweredOn, each delivered to
// every registration before the next. Returns false when the system was
// not asleep (nothing is sent).
bool simulateWake(std::string wakeReason = {},
                  std::chrono::milliseconds answerTimeout = std::chrono::seconds(30));

bool isSystemAsleep();
// The reason given to the last simulateWake(); empty before any.
std::string systemWakeReason();

// ---- Wake scheduling and claims -------------------------------------------------
// Records a request to wake the system at `when` (seconds since the Unix
// epoch) with the caller's request dictionary ("scheduledby", "leeway",
// ...). Nothing wakes by itself; tests read the records.
Return scheduleSystemWake(double when, const prim::Dictionary& request);
// Records that the last wake was caused by `type` ("bluetooth") with
// `detail` ("ACL Data").
Return claimSystemWakeEvent(std::string_view type, std::string_view detail);
// Copies of the records: arrays of dictionaries {"pid", "time", "request"}
// and {"pid", "type", "detail"}.
prim::Ref<prim::Array> copyScheduledWakes();
prim::Ref<prim::Array> copyWakeClaims();

// ---- Described power facts --------------------------------------------------------
// The description's "Power" settings: "Capabilities" (a number, 0 when
// absent) and "Sources" (power-source dictionaries, empty when absent).
uint32_t systemPowerCapabilities();
// The power-management library's text for the system power-state
// capability bits in the low 8 bits of `capabilities`: the names of the set
// bits ("CPU", "Graphics", "Audio", "Network"), then any other set bits as
// one hex value, separated by blanks. Written NUL-terminated into `buffer`,
// cut to its `size`. Returns false and writes nothing when no bit is set or
// there is no room.
bool describeSystemPowerCapabilities(uint32_t capabilities, char* buffer, size_t size);
prim::Ref<prim::Array> copyPowerSources();
// Posted when the providing power source changes.
inline constexpr const char* kPowerSourceNotification = "com.corvex.system.powersources.source";
// Posted when battery saver mode turns on or off (its state value: 1 on).
inline constexpr const char* kBatterySaverNotification = "com.corvex.system.batterysavermode";
// What the power-source estimates answer, from the same settings:
// "ProvidingPowerSource" ("AC Power", "Battery Power", "UPS Power"; empty
// when absent), "TimeRemaining" (seconds; kTimeRemainingUnknown when
// absent) and "BatteryWarningLevel" (kBatteryWarningNone when absent).
inline constexpr double kTimeRemainingUnknown = -1.0;
inline constexpr int kBatteryWarningNone = 1;
std::string providingPowerSourceType();
double timeRemainingEstimate();
int batteryWarningLevel();

} // namespace tessel::deviceports
