#include "bluetooth/server/clients/session_server.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "bluetooth/server/clients/routines.h"
#include "bluetooth/server/core/session_wire.h"
#include "platform/log/log.h"
#include "platform/mach/mig.h"
#include "platform/mach/port.h"
#include "platform/mach/sources.h"

namespace kelp {

using namespace tessel::mach;
using tessel::dispatch::QueuePtr;
using tessel::dispatch::SourcePtr;

namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Session");
std::mutex g_mu;

SessionManager* sm() { return SessionManager::instance(); }

template <class T>
std::optional<T> property(const SessionPtr& s, const char* name) {
    auto v = Session::getProperty(s, name);
    if (!v || v->type() != typeid(T)) return std::nullopt;
    return std::any_cast<T>(*v);
}

// A callback message: header, NDR, callback function and handle; the caller
// appends the arguments and the context.
std::vector<uint8_t> callbackMessage(MsgId id, BTClientAddress callback, uint64_t handle) {
    std::vector<uint8_t> m(wire::kHeaderSize, 0);
    wire::put(m.data(), 20, id);
    wire::Writer w(m);
    w.bytes(&kNDRRecord, sizeof kNDRRecord, sizeof kNDRRecord).u64(callback).u64(handle);
    return m;
}

void sendTo(PortName port, std::vector<uint8_t>& m) {
    auto* h = reinterpret_cast<MessageHeader*>(m.data());
    h->bits = (h->bits & kMsgBitsComplex) | msgBits(kCopySend, 0);
    h->size = MsgSize(m.size());
    h->remotePort = port;
    h->localPort = kPortNull;
    // A client that went away or stops reading loses its events; the
    // daemon goes on.
    msg(h, kSendMsg, h->size, 0, kPortNull);
}

// Sends a built message to the session's callback port on its reply queue,
// or calls `direct` for the daemon's own session.
void deliver(BTSession session, std::vector<uint8_t> m, const std::function<void()>& direct) {
    auto s = sm()->getSession(session);
    if (!s || s->handle() != session) return;
    auto port = property<uint32_t>(s, kSessionPropertyCallbackPort);
    if (port) {
        auto queue = property<QueuePtr>(s, kSessionPropertyReplyQueue);
        if (!queue || !*queue) return;
        (*queue)->async([p = *port, m = std::move(m)]() mutable { sendTo(p, m); });
        return;
    }
    if (!s->isRemote() && direct) direct();
}

void* ctx(BTClientAddress c) { return reinterpret_cast<void*>(uintptr_t(c)); }
template <class Fn>
Fn fn(BTClientAddress c) {
    return reinterpret_cast<Fn>(uintptr_t(c));
}
} // namespace

// ---- Server ---------------------------------------------------------------------------

SessionServer* SessionServer::instance() {
    static SessionServer* server = new SessionServer();
    return server;
}

bool SessionServer::start(PortName port, QueuePtr queue) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (source_) return true;
    queue_ = queue;
    source_ = createServerSource(port, std::move(queue), wire::kMaxMessageSize, SessionServerDemux);
    if (!source_) {
        kLog.error("Cannot serve the session interface on port 0x%x", port);
        return false;
    }
    source_->resume();
    BTLocalDeviceSetEventSink(&InvokeLocalDeviceFirstCallback);
    BTServiceSetEventSink(&InvokeServiceCallback);
    BTDiscoveryAgentSetEventSink(&InvokeDiscoveryAgentCallback);
    BTPairingAgentSetEventSink({&InvokePairingAgentFirstCallback, &InvokePairingAgentSecondCallback,
                                &InvokePairingAgentThirdCallback, &InvokePairingAgentFourthCallback});
    return true;
}

void SessionServer::stop() {
    std::lock_guard<std::mutex> lock(g_mu);
    if (source_) source_->cancel();
    source_.reset();
}

QueuePtr SessionServer::queue() const {
    std::lock_guard<std::mutex> lock(g_mu);
    return queue_;
}

PortName SessionServer::allocateLivenessPort() {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!liveness_ && portAllocate(kRightReceive, &liveness_) != kSuccess) liveness_ = kPortNull;
    return liveness_;
}

bool SessionServerDemux(MessageHeader* request, MessageHeader* reply) {
    initReply(request, reply);
    const session::RoutineInfo* routine = session::findRoutine(request->id);
    if (!routine) {
        setReturnCode(reply, kMigBadId);
        return false;
    }
    session::runRoutine(*routine, request, reply);
    return true;
}

// ---- Attach, detach and death ------------------------------------------------------------

namespace session {

BTResult attachWrapper(Call& c) {
    const char* client = c.text(0);
    char name[1024];
    std::snprintf(name, sizeof name, "%s-%u", client, c.port);
    BTSession handle = 0;
    if (BTResult r = BTSessionAttach(name, &handle); r != BT_SUCCESS) return r;
    SessionPtr s = sm()->getSession(handle);
    if (!s) {
        BTSessionDetach(&handle);
        return BT_ERROR_SESSION_LOST;
    }
    s->setRemote(true);
    Session::setProperty(s, kSessionPropertyReplyQueue, tessel::dispatch::Queue::create(client));
    QueuePtr queue = SessionServer::instance()->queue();
    if (!queue) queue = tessel::dispatch::Queue::main();
    SourcePtr death = createDeadNameSource(c.port, queue);
    if (!death) {
        // No send right came with the request: nothing would tell us of
        // the client's end, so the session is not kept.
        Session::removeProperty(s, kSessionPropertyReplyQueue);
        BTSessionDetach(&handle);
        return BT_ERROR_BAD_ARGUMENT;
    }
    const PortName port = c.port;
    death->setEventHandler([handle] { SessionDeathHandler(handle); });
    death->setCancelHandler([port] { portDeallocate(port); });
    death->resume();
    Session::setProperty(s, kSessionPropertyDeathSource, death);
    Session::setProperty(s, kSessionPropertyCallbackPort, uint32_t(port));
    c.livenessPort = SessionServer::instance()->allocateLivenessPort();
    sm()->setSessionProcess(handle, SessionManager::auditTokenPid(c.token),
                            SessionManager::auditTokenPidVersion(c.token));
    sm()->recordManagedConfigOverride(handle, c.token);
    c.attachValue = c.u64(1);
    c.attachSession = handle;
    kLog.info("Session \"%{public}s\" attached", name);
    return BT_SUCCESS;
}

BTResult detachWrapper(Call& c) {
    if (c.u64(0) != 0) SessionDeathHandler(c.u64(0));
    return BT_SUCCESS;
}

} // namespace session

void SessionDeathHandler(BTSession handle) {
    SessionPtr s = sm()->getSession(handle);
    if (s && s->handle() == handle) {
        Session::removeProperty(s, kSessionPropertyReplyQueue);
        if (auto death = property<SourcePtr>(s, kSessionPropertyDeathSource); death && *death) (*death)->cancel();
        Session::removeProperty(s, kSessionPropertyDeathSource);
        Session::removeProperty(s, kSessionPropertyCallbackPort);
    }
    sm()->removeManagedConfigOverride(handle);
    sm()->removeSessionProcess(handle);
    BTSession h = handle;
    BTSessionDetach(&h);
}

// ---- Callback senders --------------------------------------------------------------------

void InvokeLocalDeviceFirstCallback(BTSession session, BTClientAddress callback, BTLocalDevice device, uint32_t event,
                                    uint32_t result, BTClientAddress context) {
    auto m = callbackMessage(wire::kCbLocalDeviceFirst, callback, device);
    wire::Writer(m).u32(event).u32(result).u64(context);
    deliver(session, std::move(m),
            [=] { fn<BTLocalDeviceCallbackFn>(callback)(device, event, result, ctx(context)); });
}

void InvokeLocalDeviceSecondCallback(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                     uint32_t event, uint32_t result, BTClientAddress context) {
    auto m = callbackMessage(wire::kCbLocalDeviceSecond, callback, device);
    wire::Writer(m).u32(event).u32(result).u64(context);
    deliver(session, std::move(m),
            [=] { fn<BTLocalDeviceCallbackFn>(callback)(device, event, result, ctx(context)); });
}

void InvokeLocalDeviceThirdCallback(BTSession session, BTClientAddress callback, BTLocalDevice device, uint32_t event,
                                    uint64_t first, uint64_t second, uint16_t value, BTClientAddress context) {
    auto m = callbackMessage(wire::kCbLocalDeviceThird, callback, device);
    wire::Writer(m).u32(event).u64(first).u64(second).u16(value).u64(context);
    deliver(session, std::move(m), [=] {
        fn<BTLocalDeviceThirdCallbackFn>(callback)(device, event, first, second, value, ctx(context));
    });
}

static void agentCallback(MsgId id, BTSession session, BTClientAddress callback, uint64_t handle, uint32_t event,
                          BTDevice device, uint32_t value, BTClientAddress context) {
    auto m = callbackMessage(id, callback, handle);
    wire::Writer(m).u32(event).u64(device).u32(value).u64(context);
    deliver(session, std::move(m),
            [=] { fn<BTAgentCallbackFn>(callback)(handle, event, device, value, ctx(context)); });
}

void InvokeDiscoveryAgentFirstCallback(BTSession session, BTClientAddress callback, BTDiscoveryAgent agent,
                                       uint32_t event, BTDevice device, uint32_t value, BTClientAddress context) {
    agentCallback(wire::kCbDiscoveryAgentFirst, session, callback, agent, event, device, value, context);
}

void InvokeDiscoveryAgentSecondCallback(BTSession session, BTClientAddress callback, BTDiscoveryAgent agent,
                                        uint32_t event, BTDevice device, uint32_t value, BTClientAddress context) {
    agentCallback(wire::kCbDiscoveryAgentSecond, session, callback, agent, event, device, value, context);
}

void InvokeDiscoveryAgentCallback(BTSession session, uint32_t slot, BTClientAddress callback, BTDiscoveryAgent agent,
                                  uint32_t event, BTDevice device, uint32_t value, BTClientAddress context) {
    if (slot == 0) InvokeDiscoveryAgentFirstCallback(session, callback, agent, event, device, value, context);
    else InvokeDiscoveryAgentSecondCallback(session, callback, agent, event, device, value, context);
}

void InvokePairingAgentFirstCallback(BTSession session, BTClientAddress callback, BTPairingAgent agent,
                                     uint32_t event, BTDevice device, uint32_t value, BTClientAddress context) {
    agentCallback(wire::kCbPairingAgentFirst, session, callback, agent, event, device, value, context);
}

void InvokePairingAgentSecondCallback(BTSession session, BTClientAddress callback, BTPairingAgent agent,
                                      BTDevice device, uint8_t value, BTClientAddress context) {
    auto m = callbackMessage(wire::kCbPairingAgentSecond, callback, agent);
    wire::Writer(m).u64(device).u8(value).u64(context);
    deliver(session, std::move(m),
            [=] { fn<BTPairingSecondCallbackFn>(callback)(agent, device, value, ctx(context)); });
}

void InvokePairingAgentThirdCallback(BTSession session, BTClientAddress callback, BTPairingAgent agent,
                                     BTDevice device, uint32_t first, uint32_t second, BTClientAddress context) {
    auto m = callbackMessage(wire::kCbPairingAgentThird, callback, agent);
    wire::Writer(m).u64(device).u32(first).u32(second).u64(context);
    deliver(session, std::move(m),
            [=] { fn<BTPairingThirdCallbackFn>(callback)(agent, device, first, second, ctx(context)); });
}

void InvokePairingAgentFourthCallback(BTSession session, BTClientAddress callback, BTPairingAgent agent,
                                      BTDevice device, uint32_t value, BTClientAddress context) {
    auto m = callbackMessage(wire::kCbPairingAgentFourth, callback, agent);
    wire::Writer(m).u64(device).u32(value).u64(context);
    deliver(session, std::move(m),
            [=] { fn<BTPairingFourthCallbackFn>(callback)(agent, device, value, ctx(context)); });
}

void InvokeAccessoryManagerCallback(BTSession session, BTClientAddress callback, BTAccessoryManager manager,
                                    uint32_t event, BTDevice device, uint32_t value, BTClientAddress context) {
    agentCallback(wire::kCbAccessoryManager, session, callback, manager, event, device, value, context);
}

void InvokeBTAccessoryCustomMessageCallback(BTSession session, BTClientAddress callback, BTAccessoryManager manager,
                                            BTDevice device, uint32_t type, const void* data, size_t length,
                                            BTClientAddress context) {
    auto s = sm()->getSession(session);
    if (!s || s->handle() != session) {
        std::fprintf(stderr, "%s: cannot get session object from accessory manager handle.\n",
                     "void InvokeBTAccessoryCustomMessageCallback(BTSession, BTAccessoryCustomMessageCallback, "
                     "BTAccessoryManager, BTDevice, BTAccessoryCustomMessageType, BTData, size_t, void *)");
        return;
    }
    if (length > UINT32_MAX || (length && !data)) return;
    // The bytes are the caller's only for this call: the message takes a copy.
    auto copy = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                       static_cast<const uint8_t*>(data) + length);
    auto port = property<uint32_t>(s, kSessionPropertyCallbackPort);
    if (port) {
        auto queue = property<QueuePtr>(s, kSessionPropertyReplyQueue);
        if (!queue || !*queue) return;
        (*queue)->async([p = *port, copy, callback, manager, device, type, context] {
            std::vector<uint8_t> m(wire::kCbCustomSize, 0);
            auto* h = reinterpret_cast<MessageHeader*>(m.data());
            h->bits = kMsgBitsComplex;
            h->id = wire::kCbAccessoryCustomMessage;
            wire::put<uint32_t>(m.data(), 24, 1);
            OOLDescriptor d{};
            d.address = copy->empty() ? 0 : uint64_t(uintptr_t(copy->data()));
            d.deallocate = 0;
            d.copy = kVirtualCopy;
            d.type = kOOLDescriptor;
            d.size = uint32_t(copy->size());
            wire::put(m.data(), 28, d);
            wire::put(m.data(), 44, kNDRRecord);
            wire::put<uint64_t>(m.data(), 52, callback);
            wire::put<uint64_t>(m.data(), 60, manager);
            wire::put<uint64_t>(m.data(), 68, device);
            wire::put<uint32_t>(m.data(), 76, type);
            wire::put<uint32_t>(m.data(), 80, uint32_t(copy->size()));
            wire::put<uint64_t>(m.data(), 84, context);
            sendTo(p, m);
        });
        return;
    }
    if (!s->isRemote())
        fn<BTAccessoryCustomMessageCallbackFn>(callback)(manager, device, type, copy->data(), copy->size(),
                                                         ctx(context));
}

void InvokeServiceCallback(BTSession session, BTClientAddress callback, BTDevice device, uint32_t first,
                           uint32_t second, uint32_t third, uint32_t fourth, BTClientAddress context) {
    auto m = callbackMessage(wire::kCbService, callback, device);
    wire::Writer(m).u32(first).u32(second).u32(third).u32(fourth).u64(context);
    deliver(session, std::move(m), [=] {
        fn<BTServiceCallbackFn>(callback)(device, first, second, third, fourth, ctx(context));
    });
}

} // namespace kelp
