// A routine server for the system tests: checks its name in with wardend
// and serves the routines of test_protocol.h on a dispatch queue.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/mach/bootstrap.h"
#include "platform/mach/internal.h"
#include "platform/mach/mig.h"
#include "platform/mach/sources.h"
#include "platform/mach/tests/test_protocol.h"
#include "platform/security/security.h"

using namespace tessel;
using namespace tessel::mach;
using namespace tessel::mach::testproto;

namespace {
std::atomic<uint32_t> g_deaths{0}, g_served{0};
dispatch::QueuePtr g_queue;
// Death sources of the callback ports clients registered.
std::map<PortName, dispatch::SourcePtr> g_clients;

// Keeps `port` in `watched` until it dies: then `onDeath` runs, and the
// name is released and forgotten.
bool watchUntilDead(std::map<PortName, dispatch::SourcePtr>& watched, PortName port, std::function<void()> onDeath) {
    auto death = createDeadNameSource(port, g_queue);
    if (!death) return false;
    death->setEventHandler([&watched, port, onDeath = std::move(onDeath)] {
        onDeath();
        if (auto it = watched.find(port); it != watched.end()) it->second->cancel();
    });
    death->setCancelHandler([&watched, port] {
        portDeallocate(port);
        watched.erase(port);
    });
    death->resume();
    watched[port] = death;
    return true;
}

template <class T>
T* replyAs(MessageHeader* out) {
    auto* r = reinterpret_cast<T*>(out);
    r->header.size = sizeof(T);
    return r;
}

void echo(MessageHeader* in, MessageHeader* out) {
    if (KernReturn kr = checkSimple(in, sizeof(EchoRequest)); kr != kSuccess) return setReturnCode(out, kr);
    replyAs<EchoReply>(out)->value = reinterpret_cast<EchoRequest*>(in)->value + 1;
}

void registerCallback(MessageHeader* in, MessageHeader* out) {
    if (KernReturn kr = checkComplex(in, 1, sizeof(RegisterRequest)); kr != kSuccess) return setReturnCode(out, kr);
    if (KernReturn kr = checkPortDescriptor(in, 28, kPortSend); kr != kSuccess) return setReturnCode(out, kr);
    auto* req = reinterpret_cast<RegisterRequest*>(in);
    PortName port = req->callback.name;
    uint32_t count = req->count;
    if (!watchUntilDead(g_clients, port, [] { ++g_deaths; })) return setReturnCode(out, kFailure);
    // One-way callbacks, sent after the reply.
    g_queue->async([port, count] {
        for (uint32_t i = 0; i < count; ++i) {
            Callback cb{};
            cb.header.bits = msgBits(kCopySend, 0);
            cb.header.remotePort = port;
            cb.header.id = kCallback + MsgId(i);
            cb.ndr = kNDRRecord;
            cb.index = i;
            msg(&cb.header, kSendMsg | kSendTimeout, sizeof cb, 0, kPortNull, 1000);
        }
    });
}

void whoAmI(MessageHeader* in, MessageHeader* out) {
    if (KernReturn kr = checkAuditTrailer(in); kr != kSuccess) return setReturnCode(out, kr);
    AuditToken t = requestAuditToken(in);
    auto* r = replyAs<WhoAmIReply>(out);
    r->pid = uint32_t(t.pid());
    r->pidVersion = t.pidVersion();
}

void entitled(MessageHeader* in, MessageHeader* out) {
    if (KernReturn kr = checkAuditTrailer(in); kr != kSuccess) return setReturnCode(out, kr);
    if (!security::hasEntitlement(requestAuditToken(in), kEntitlement)) return setReturnCode(out, kNotEntitled);
}

void stats(MessageHeader*, MessageHeader* out) {
    auto* r = replyAs<StatsReply>(out);
    r->deaths = g_deaths;
    r->openDescriptors = uint32_t(detail::openDescriptorCount());
    r->served = g_served;
}

// Keeps the request's reply right unanswered for as long as the server
// lives, or until its reply port goes: as a server that parks answers
// should, it lets go of rights nobody waits on any more.
std::map<PortName, dispatch::SourcePtr> g_held;

void hold(MessageHeader* in, MessageHeader* out) {
    setReturnCode(out, kMigNoReply);
    if (in->remotePort != kPortNull && !watchUntilDead(g_held, in->remotePort, [] {})) portDeallocate(in->remotePort);
}

} // namespace

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : kServiceName;
    PortName port;
    KernReturn kr = bootstrapCheckIn(name, &port);
    if (kr != kSuccess) {
        std::fprintf(stderr, "bootstrap_check_in(%s): %d\n", name, kr);
        return 1;
    }
    portInsertRight(port, port, kMakeSend);
    g_queue = dispatch::Queue::create("com.test.mach.server");
    static const RoutineTable table(kFirst, kLast,
                                    {{kEcho, echo}, {kRegister, registerCallback}, {kWhoAmI, whoAmI},
                                     {kEntitled, entitled}, {kStats, stats}, {kHold, hold}});
    auto source = createServerSource(port, g_queue, 1024, [](MessageHeader* in, MessageHeader* out) {
        ++g_served;
        return table.demux(in, out);
    });
    source->resume();
    std::fprintf(stderr, "%s: serving\n", name);
    for (;;) ::pause();
}
