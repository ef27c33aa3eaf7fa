// ReardeckServices stand-in: the application-state monitor. Each
// application's state is the state value of the system notification
// "com.corvex.reardeck.applicationState.<bundle identifier>" (platform/notify);
// a change is that name posted. Monitors watch a set of bundle identifiers
// and call their handler with a state-change dictionary.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::reardeck {

enum : uint32_t {
    kApplicationStateUnknown = 0,
    kApplicationStateTerminated = 1,
    kApplicationStateBackgroundTaskSuspended = 2,
    kApplicationStateBackgroundRunning = 4,
    kApplicationStateForegroundRunning = 8,
    kApplicationStateProcessServer = 16,
    kApplicationStateForegroundRunningObscured = 32,
};
inline constexpr uint32_t kApplicationStateAll = 0xFFFFFFFFu;

// Keys of a state-change dictionary.
inline constexpr const char* kApplicationStateDisplayIDKey = "HDXApplicationStateDisplayIDKey";
inline constexpr const char* kApplicationStateKey = "HDXApplicationStateKey";

// 1 to 255 bytes, no NUL.
bool isValidBundleIdentifier(std::string_view bundleId);
std::string notificationName(std::string_view bundleId);

// For tests and tools (the shell's side): sets the application's state and
// announces the change. False for an invalid identifier or when the hub
// cannot be reached.
bool setApplicationState(std::string_view bundleId, uint32_t state);
// The application's state now; 0 (unknown) when never set.
uint32_t applicationState(std::string_view bundleId);

class ApplicationStateMonitor {
public:
    // The handler runs on the monitor's own serial queue, once per
    // announced change of a watched application whose new state is in the
    // mask (every change for kApplicationStateAll), with the state at the
    // time of delivery.
    using Handler = std::function<void(const prim::Ref<prim::Dictionary>& change)>;

    // Null for an invalid identifier or when a registration fails.
    static std::shared_ptr<ApplicationStateMonitor> create(const std::vector<std::string>& bundleIds,
                                                           uint32_t states);
    virtual void setHandler(Handler handler) = 0;
    virtual uint32_t applicationStateForApplication(std::string_view bundleId) const = 0;
    // Stops delivery: once it returns no handler runs (one already running
    // on another thread is waited for).
    virtual void invalidate() = 0;
    virtual ~ApplicationStateMonitor() = default;
};

} // namespace tessel::reardeck
