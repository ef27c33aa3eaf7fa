// The daemon's side of the client-session interface "com.corvex.server.bluetooth":
// the demultiplexer of the routine table, session attach and detach with
// each session's reply queue, death source and callback port, the clean-up
// when a client dies, and the one-way callback messages to clients.
//
// kelpd's main checks the service in and starts the server on the main
// queue:
//     mach::PortName port;  mach::bootstrapCheckIn(kelp::wire::kServiceName, &port);
//     kelp::SessionServer::instance()->start(port, dispatch::Queue::main());
#pragma once

#include <cstdint>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mach/message.h"

namespace kelp {

class SessionServer {
public:
    static SessionServer* instance();

    // Serves every request arriving on the receive right `port` on `queue`
    // (requests of at most 3676 bytes, with the audit trailer); the death
    // sources of sessions run there too. False when the source cannot be
    // made (no receive right).
    bool start(tessel::mach::PortName port, tessel::dispatch::QueuePtr queue);
    // Cancels the receive source; sessions stay.
    void stop();

    // The queue of the server (null before start): where death sources run.
    tessel::dispatch::QueuePtr queue() const;

    // The liveness port (null until the first attach).
    tessel::mach::PortName livenessPort() const { return liveness_; }
    tessel::mach::PortName allocateLivenessPort();

private:
    SessionServer() = default;
    tessel::dispatch::QueuePtr queue_;
    tessel::dispatch::SourcePtr source_;
    tessel::mach::PortName liveness_ = 0;
};

// The demultiplexer handed to the server loop: false (and -303 in the
// reply) for an id that is not a routine of the interface.
bool SessionServerDemux(tessel::mach::MessageHeader* request, tessel::mach::MessageHeader* reply);

// The event handler of every session's death source and the body of detach.
void SessionDeathHandler(BTSession session);

// ---- Callback senders: each takes the session, the client's callback
// function, the event's handle, the arguments and the client's context.
void InvokeLocalDeviceFirstCallback(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                    uint32_t event, uint32_t result, BTClientAddress context);
void InvokeLocalDeviceSecondCallback(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                     uint32_t event, uint32_t result, BTClientAddress context);
void InvokeLocalDeviceThirdCallback(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                    uint32_t event, uint64_t first, uint64_t second, uint16_t value,
                                    BTClientAddress context);
void InvokeDiscoveryAgentFirstCallback(BTSession session, BTClientAddress callback, BTDiscoveryAgent agent,
                                       uint32_t event, BTDevice device, uint32_t value, BTClientAddress context);
void InvokeDiscoveryAgentSecondCallback(BTSession session, BTClientAddress callback, BTDiscoveryAgent agent,
                                        uint32_t event, BTDevice device, uint32_t value, BTClientAddress context);
// Slot 0 the scan events (the first callback), 1 the device events.
void InvokeDiscoveryAgentCallback(BTSession session, uint32_t slot, BTClientAddress callback, BTDiscoveryAgent agent,
                                  uint32_t event, BTDevice device, uint32_t value, BTClientAddress context);
void InvokePairingAgentFirstCallback(BTSession session, BTClientAddress callback, BTPairingAgent agent,
                                     uint32_t event, BTDevice device, uint32_t value, BTClientAddress context);
void InvokePairingAgentSecondCallback(BTSession session, BTClientAddress callback, BTPairingAgent agent,
                                      BTDevice device, uint8_t value, BTClientAddress context);
void InvokePairingAgentThirdCallback(BTSession session, BTClientAddress callback, BTPairingAgent agent,
                                     BTDevice device, uint32_t first, uint32_t second, BTClientAddress context);
void InvokePairingAgentFourthCallback(BTSession session, BTClientAddress callback, BTPairingAgent agent,
                                      BTDevice device, uint32_t value, BTClientAddress context);
void InvokeAccessoryManagerCallback(BTSession session, BTClientAddress callback, BTAccessoryManager manager,
                                    uint32_t event, BTDevice device, uint32_t value, BTClientAddress context);
void InvokeBTAccessoryCustomMessageCallback(BTSession session, BTClientAddress callback,
                                            BTAccessoryManager manager, BTDevice device, uint32_t type,
                                            const void* data, size_t length, BTClientAddress context);
void InvokeServiceCallback(BTSession session, BTClientAddress callback, BTDevice device, uint32_t first,
                           uint32_t second, uint32_t third, uint32_t fourth, BTClientAddress context);

// What the daemon's own session's callbacks are called as (its callback
// addresses are real functions of this process).
using BTLocalDeviceCallbackFn = void (*)(BTLocalDevice device, uint32_t event, uint32_t result, void* context);
using BTLocalDeviceThirdCallbackFn = void (*)(BTLocalDevice device, uint32_t event, uint64_t first, uint64_t second,
                                              uint16_t value, void* context);
using BTAgentCallbackFn = void (*)(uint64_t handle, uint32_t event, BTDevice device, uint32_t value, void* context);
using BTPairingSecondCallbackFn = void (*)(BTPairingAgent agent, BTDevice device, uint8_t value, void* context);
using BTPairingThirdCallbackFn = void (*)(BTPairingAgent agent, BTDevice device, uint32_t first, uint32_t second,
                                          void* context);
using BTPairingFourthCallbackFn = void (*)(BTPairingAgent agent, BTDevice device, uint32_t value, void* context);
using BTAccessoryCustomMessageCallbackFn = void (*)(BTAccessoryManager manager, BTDevice device, uint32_t type,
                                                    const void* data, size_t length, void* context);
using BTServiceCallbackFn = void (*)(BTDevice device, uint32_t first, uint32_t second, uint32_t third,
                                     uint32_t fourth, void* context);

} // namespace kelp
