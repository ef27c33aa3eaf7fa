#include "wifi/daemon/wifi_mig_port.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/mach/mig.h"
#include "platform/mach/port.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;

namespace {

struct PortRegistry {
    std::mutex mu;
    std::unordered_map<mach::PortName, prim::Object*> objects;
};

PortRegistry& registry() {
    static PortRegistry* r = new PortRegistry; // lives for the process: ports may outlive static destructors
    return *r;
}

// Notifications come from our own port space, which sends them with a zero
// token; a message that only claims the id comes from a peer.
bool isFromOwnSpace(const mach::MessageHeader* request) {
    return mach::requestAuditToken(request) == tessel::AuditToken{};
}

void __WiFiMIGMachPortCallback(mach::MessageHeader* request, WiFiMIGMachPort* info) {
    if (!info) return;
    prim::Ref<WiFiMIGMachPort> self = prim::Ref<WiFiMIGMachPort>::retain(info);
    size_t bytes = size_t(self->maxReplySize) < sizeof(mach::MigReplyError) ? sizeof(mach::MigReplyError)
                                                                            : size_t(self->maxReplySize);
    auto* buffer = static_cast<uint64_t*>(std::calloc((bytes + 7) / 8, 8));
    if (!buffer) {
        mach::msgDestroy(request);
        return;
    }
    auto* reply = reinterpret_cast<mach::MessageHeader*>(buffer);
    mach::initReply(request, reply);
    if (request->id == mach::kNotifyNoSenders && isFromOwnSpace(request)) {
        reply->bits = 0;
        reply->remotePort = mach::kPortNull;
        if (self->noSendersCallback) self->noSendersCallback(self.get(), self->noSendersContext);
    } else {
        mach::setReturnCode(reply, mach::kMigBadId);
        if (self->requestCallback) self->requestCallback(self.get(), request, reply, self->requestContext);
    }
    mach::finishRequest(request, reply);
    std::free(buffer);
}

} // namespace

prim::TypeID WiFiMIGMachPort::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiMIGMachPort");
    return id;
}

prim::TypeID WiFiMIGMachPortGetTypeID() {
    (void)registry();
    return WiFiMIGMachPort::staticTypeID();
}

WiFiMIGMachPort::~WiFiMIGMachPort() {
    // __WiFiMIGMachPortFinalize: stop delivery; a borrowed right stays its owner's.
    if (runLoop && runLoopSource) runLoop->removeFdSource(runLoopSource, mode);
    if (runLoopSource) runLoopSource->invalidate();
    if (portObject) portObject->invalidate();
}

WiFiMIGMachPort* WiFiMIGMachPortCreate(const void*, int32_t maxReplySize, mach::PortName port) {
    if (maxReplySize <= 0) return nullptr;
    (void)WiFiMIGMachPortGetTypeID();
    auto self = prim::Ref<WiFiMIGMachPort>::adopt(new WiFiMIGMachPort);
    self->maxReplySize = maxReplySize;
    WiFiMIGMachPort* raw = self.get();
    // The port object must not keep its owner alive: the callback reaches
    // the owner through a plain pointer that the finaliser invalidates.
    auto callback = [raw](mach::RunLoopPort&, mach::MessageHeader* m) { __WiFiMIGMachPortCallback(m, raw); };
    if (port != mach::kPortNull) {
        self->portObject = mach::RunLoopPort::createWithPort(port, callback);
        self->borrowedRight = true;
    } else {
        self->portObject = mach::RunLoopPort::create(callback);
    }
    if (!self->portObject) return nullptr;
    return self.detach();
}

bool WiFiMIGMachPortScheduleWithRunLoop(WiFiMIGMachPort* port, tessel::runloop::RunLoop* runLoop,
                                        const tessel::runloop::Mode& mode) {
    if (!port || !runLoop || !port->portObject) return false;
    if (!port->runLoopSource) port->runLoopSource = port->portObject->createRunLoopSource(1);
    if (!port->runLoopSource) return false;
    port->runLoop = runLoop;
    port->mode = mode;
    runLoop->addFdSource(port->runLoopSource, mode);
    return true;
}

void WiFiMIGMachPortUnscheduleFromRunLoop(WiFiMIGMachPort* port, tessel::runloop::RunLoop* runLoop,
                                          const tessel::runloop::Mode& mode) {
    if (!port || !runLoop || !port->runLoop) return;
    if (port->runLoop != runLoop || port->mode != mode) return;
    port->runLoop = nullptr;
    port->mode.clear();
    if (port->runLoopSource) runLoop->removeFdSource(port->runLoopSource, mode);
}

mach::PortName WiFiMIGMachPortGetPort(const WiFiMIGMachPort* port) {
    return port && port->portObject ? port->portObject->port() : mach::kPortNull;
}

void WiFiMIGMachPortSetDemuxCallback(WiFiMIGMachPort* port, WiFiMIGMachPortRequestCallback callback, void* context) {
    if (!port) return;
    port->requestCallback = callback;
    port->requestContext = context;
}

void WiFiMIGMachPortSetNoSendersCallback(WiFiMIGMachPort* port, WiFiMIGMachPortNoSendersCallback callback,
                                         void* context) {
    if (!port) return;
    port->noSendersCallback = callback;
    port->noSendersContext = context;
}

void WiFiPortRegistryAdd(mach::PortName name, prim::Object* object) {
    if (!object) return;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.objects[name] = object;
}

void WiFiPortRegistryRemove(mach::PortName name) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.objects.erase(name);
}

void WiFiPortRegistryRemoveObject(mach::PortName name, const prim::Object* object) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.objects.find(name);
    if (it != r.objects.end() && it->second == object) r.objects.erase(it);
}

prim::Object* WiFiPortRegistryCopyObject(mach::PortName name) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.objects.find(name);
    if (it == r.objects.end()) return nullptr;
    it->second->retain();
    return it->second;
}

prim::Object* WiFiPortRegistryCopyObjectOfType(mach::PortName name, prim::TypeID type) {
    prim::Object* object = WiFiPortRegistryCopyObject(name);
    if (object && object->typeID() != type) {
        object->release();
        return nullptr;
    }
    return object;
}
