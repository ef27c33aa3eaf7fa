// The run-loop Mach port object of the daemon's service: the service port
// and every client connection port are one of these. Each request is
// answered with a reply of at most `maxReplySize` bytes whose id is the
// request's plus 100; the kernel's no-senders notification (id 70) goes to
// its own callback. Also the process-wide port registry, which maps a port
// name to the WiFiServer or WiFiClient that owns it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mach/message.h"
#include "platform/mach/runloop_port.h"
#include "platform/primlib/object.h"
#include "platform/runloop/runloop.h"

struct WiFiMIGMachPort;

// Called for every request other than the no-senders notification; the
// reply arrives prepared with return code -303 (bad id).
using WiFiMIGMachPortRequestCallback = void (*)(WiFiMIGMachPort* port, tessel::mach::MessageHeader* request,
                                                tessel::mach::MessageHeader* reply, void* context);
using WiFiMIGMachPortNoSendersCallback = void (*)(WiFiMIGMachPort* port, void* context);

struct WiFiMIGMachPort final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    tessel::runloop::RunLoop* runLoop = nullptr;
    std::string mode;
    tessel::mach::RunLoopPortPtr portObject;
    tessel::runloop::FdSourcePtr runLoopSource;
    int32_t maxReplySize = 0;
    // True when the receive right came from the caller (check-in, client
    // allocation) and stays theirs to drop.
    bool borrowedRight = false;
    WiFiMIGMachPortRequestCallback requestCallback = nullptr;
    void* requestContext = nullptr;
    WiFiMIGMachPortNoSendersCallback noSendersCallback = nullptr;
    void* noSendersContext = nullptr;

    ~WiFiMIGMachPort() override; // __WiFiMIGMachPortFinalize
};

tessel::prim::TypeID WiFiMIGMachPortGetTypeID();
// Null when `maxReplySize` is not positive or the port object cannot be
// made. A non-zero `port` is a receive right the caller keeps; 0 makes a
// new receive right the object owns.
WiFiMIGMachPort* WiFiMIGMachPortCreate(const void* allocator, int32_t maxReplySize, tessel::mach::PortName port);
bool WiFiMIGMachPortScheduleWithRunLoop(WiFiMIGMachPort* port, tessel::runloop::RunLoop* runLoop,
                                        const tessel::runloop::Mode& mode);
void WiFiMIGMachPortUnscheduleFromRunLoop(WiFiMIGMachPort* port, tessel::runloop::RunLoop* runLoop,
                                          const tessel::runloop::Mode& mode);
tessel::mach::PortName WiFiMIGMachPortGetPort(const WiFiMIGMachPort* port);
void WiFiMIGMachPortSetDemuxCallback(WiFiMIGMachPort* port, WiFiMIGMachPortRequestCallback callback, void* context);
void WiFiMIGMachPortSetNoSendersCallback(WiFiMIGMachPort* port, WiFiMIGMachPortNoSendersCallback callback,
                                         void* context);
// The same two setters under the names the manager side uses.
inline void WiFiMIGMachPortSetMessageHandler(WiFiMIGMachPort* port, WiFiMIGMachPortRequestCallback callback,
                                             void* context) {
    WiFiMIGMachPortSetDemuxCallback(port, callback, context);
}
inline void WiFiMIGMachPortSetInvalidationHandler(WiFiMIGMachPort* port, WiFiMIGMachPortNoSendersCallback callback,
                                                  void* context) {
    WiFiMIGMachPortSetNoSendersCallback(port, callback, context);
}

// Port registry: neither names nor objects are retained by the registry.
void WiFiPortRegistryAdd(tessel::mach::PortName name, tessel::prim::Object* object);
void WiFiPortRegistryRemove(tessel::mach::PortName name);
// Removes `name` only while it maps to `object` (for finalisers: never
// takes a reference to the object going away).
void WiFiPortRegistryRemoveObject(tessel::mach::PortName name, const tessel::prim::Object* object);
// The object retained (the caller releases it), or null.
tessel::prim::Object* WiFiPortRegistryCopyObject(tessel::mach::PortName name);
tessel::prim::Object* WiFiPortRegistryCopyObjectOfType(tessel::mach::PortName name, tessel::prim::TypeID type);
