// KelpClient stand-in: the Bluetooth client framework calls the Wi-Fi
// manager makes (session attach, service events, the local device and its
// power). The Bluetooth daemon publishes nothing for it yet, so the state
// lives in this process and tests and tools drive it with the simulate*
// calls below. Callbacks run on the dispatch queue given at attach.
#pragma once

#include <cstdint>

#include "platform/dispatch/dispatch.h"
#include "platform/kelpclient/bt_result.h"

namespace tessel::kelpclient {

// Results: BT_SUCCESS and the BT_ERROR_ codes of bt_result.h. A session that
// is not (or no longer) attached is an invalid handle.
using ::BTResult;

struct BTSessionImpl;
struct BTLocalDeviceImpl;
struct BTDeviceImpl;
using BTSession = BTSessionImpl*;
using BTLocalDevice = BTLocalDeviceImpl*;
using BTDevice = BTDeviceImpl*; // a remote device; null for events without one

// Session events.
inline constexpr int32_t kBTSessionAttached = 0;
inline constexpr int32_t kBTSessionTerminated = 1;
inline constexpr int32_t kBTSessionTerminatedReattach = 2; // the server restarted: attach again
inline constexpr int32_t kBTSessionAttachFailed = 3;

// Local-device status events.
inline constexpr int32_t kBTLocalDevicePowerChanged = 0;
inline constexpr int32_t kBTLocalDeviceInquiryStarted = 6;
inline constexpr int32_t kBTLocalDeviceInquiryStopped = 7;

inline constexpr int32_t kBTPowerOff = 0;
inline constexpr int32_t kBTPowerOn = 1;

using BTSessionCallback = void (*)(BTSession session, int32_t event, int32_t result, void* userData);
struct BTSessionCallbacks {
    BTSessionCallback sessionEvent = nullptr;
};
using BTServiceCallback = void (*)(BTDevice device, uint32_t services, int32_t eventType, int32_t event,
                                   int32_t result, void* userData);
using BTLocalDeviceStatusCallback = void (*)(BTLocalDevice localDevice, int32_t event, int32_t result,
                                             void* userData);
struct BTLocalDeviceCallbacks {
    BTLocalDeviceStatusCallback statusEvent = nullptr;
    void* reserved[4] = {}; // other slots, unused
};

// Starts a session; its callback gets kBTSessionAttached (with the session)
// on `queue`, or kBTSessionAttachFailed. Returns BT_ERROR_BAD_ARGUMENT for a
// missing name, callbacks or queue, or the failure a test armed.
BTResult BTSessionAttachWithQueue(const char* name, const BTSessionCallbacks* callbacks, void* userData,
                                  dispatch::QueuePtr queue);
// Ends a session; its callbacks are not called again.
BTResult BTSessionDetachWithQueue(BTSession* session);
BTResult BTServiceAddCallbacksWithFilter(BTSession session, BTServiceCallback callback, uint32_t serviceFilter,
                                         void* userData);
BTResult BTLocalDeviceGetDefault(BTSession session, BTLocalDevice* localDevice);
BTResult BTLocalDeviceAddCallbacks(BTLocalDevice localDevice, const BTLocalDeviceCallbacks* callbacks,
                                   void* userData);
BTResult BTLocalDeviceGetPower(BTLocalDevice localDevice, int32_t* power);

// ---- Simulation (tests and tools; this process) -------------------------------
// Sets the local device power and reports kBTLocalDevicePowerChanged.
void simulateLocalDevicePower(bool on);
// Reports a local-device status event (inquiry started or stopped ...).
void simulateLocalDeviceEvent(int32_t event, int32_t result = BT_SUCCESS);
// Reports a service event to every service callback whose filter matches
// `services` (a filter with all bits set matches everything).
void simulateServiceEvent(uint32_t services, int32_t eventType, int32_t event, int32_t result = BT_SUCCESS);
// Reports a session event (kBTSessionTerminated, kBTSessionTerminatedReattach)
// to every attached session and ends them.
void simulateSessionEvent(int32_t event);
// The next call of `which` ("attach", "service", "localdevice", "callbacks",
// "power") fails with `result`.
void failNext(const char* which, BTResult result);
// Number of attached sessions.
int attachedSessionCount();
// Forgets every session and armed failure; power off.
void resetForTesting();

} // namespace tessel::kelpclient
