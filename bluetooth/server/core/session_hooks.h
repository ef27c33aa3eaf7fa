// What the core's local device, fault recovery, the power manager and the
// daemon server ask of the client sessions above them: the session a client
// handle belongs to, its name and event mask, a new local-device handle and
// handing one back, the callback queue's tasks and the local-device
// callbacks they send, the server state dump with the daemon's two ways out
// after a fault, and the start of the client services. clients installs
// them (InstallCoreSessionHooks, clients/session_manager.h), kelpd in its
// early settings step and the server's test start. Without them the calls
// answer as a daemon with no client sessions: a handle has no session, no
// name and no events, no handle is made or handed back, no callback task
// runs and nothing is sent, a restart or abort ends the process without a
// state dump, and the client services do not start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bluetooth/server/core/local_device_server.h"
#include "bluetooth/server/core/session_events.h"

namespace kelp {

// The reasons of a state dump: asked for by a client or a signal, and
// before an abort.
inline constexpr int kStateDumpReasonDebugDump = 3700;
inline constexpr int kStateDumpReasonAbort = 3705;

struct CoreSessionHooks {
    std::function<BTSession(uint64_t handle)> sessionOf;
    std::function<BTSession(const SessionPtr& session)> handleOf;
    std::function<std::string(uint64_t handle)> sessionName;
    std::function<uint32_t(uint64_t handle)> eventMask;
    std::function<uint64_t(BTSession session)> newLocalDeviceHandle;
    // Hands the handle back and forgets the process it was made for.
    std::function<void(uint64_t handle)> releaseHandle;
    // Runs the task on the callback queue with the session found again then
    // (0 when it went away meanwhile).
    std::function<void(BTSession session, std::function<void(BTSession live)> task)> dispatchCallback;
    // The local-device callbacks of the first, second and third slot.
    std::function<void(BTSession session, BTClientAddress callback, BTLocalDevice device, uint32_t event,
                       uint32_t result, BTClientAddress context)>
        sendLocalDeviceEvent;
    std::function<void(BTSession session, BTClientAddress callback, BTLocalDevice device, uint32_t event,
                       uint32_t result, BTClientAddress context)>
        sendLocalDeviceSecondCallback;
    std::function<void(BTSession session, BTClientAddress callback, BTLocalDevice device, uint32_t event,
                       uint64_t first, uint64_t second, uint16_t value, BTClientAddress context)>
        sendLocalDeviceThirdCallback;
    // The state dump's ways out: they do not return.
    std::function<void(int reason, const std::string& context)> dumpAndRestart;
    std::function<void(bool dump)> dumpAndAbort;
    std::function<bool()> startClientServices;
};

// Installed for the life of the process.
void SetCoreSessionHooks(CoreSessionHooks hooks);

// The calls the core makes, through the installed hooks.
struct CoreSessions {
    // 0 (no session) without the hook.
    static BTSession sessionOf(uint64_t handle);
    static BTSession handleOf(const SessionPtr& session);
    // Empty without the hook.
    static std::string sessionName(uint64_t handle);
    // No events without the hook.
    static uint32_t eventMask(uint64_t handle);
    // 0 (none made) without the hook.
    static uint64_t newLocalDeviceHandle(BTSession session);
    static void releaseHandle(uint64_t handle);
    // Without the hook the task does not run.
    static void dispatchCallback(BTSession session, std::function<void(BTSession live)> task);
    // Nothing is sent without the hooks.
    static void sendLocalDeviceEvent(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                     uint32_t event, uint32_t result, BTClientAddress context);
    static void sendLocalDeviceSecondCallback(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                              uint32_t event, uint32_t result, BTClientAddress context);
    static void sendLocalDeviceThirdCallback(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                             uint32_t event, uint64_t first, uint64_t second, uint16_t value,
                                             BTClientAddress context);
    // Without the hook the process ends with no state dump: exit status 0
    // for the restart (the launcher starts it again), abnormally for the
    // abort.
    [[noreturn]] static void dumpAndRestart(int reason, const std::string& context);
    [[noreturn]] static void dumpAndAbort(bool dump);
    // False without the hook.
    static bool startClientServices();
};

} // namespace kelp
