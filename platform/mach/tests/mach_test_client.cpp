// A client of mach_test_server for the system tests:
//   mach_test_client call       echo, then register a callback port and take 3 callbacks
//   mach_test_client hang <file>  register a callback port, create <file>, wait to be killed
//   mach_test_client whoami     the server must see our own pid, whatever the bytes claim
//   mach_test_client entitled   exits with the routine's return code (0 or 13)
//   mach_test_client forge <id> <count> [<file>]  register a callback port of ours that
//                               claims the identity <id> (hex), and take <count> callbacks
//                               on it; with <file>, then create it and wait to be killed
// Exit status 0 on success, 1 on any unexpected answer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mach/bootstrap.h"
#include "platform/mach/space.h"
#include "platform/mach/tests/test_protocol.h"
#include "platform/warden/warden.h"

using namespace tessel;
using namespace tessel::mach;
using namespace tessel::mach::testproto;

namespace {
PortName g_server = kPortNull, g_reply = kPortNull;

int fail(const char* what, KernReturn kr) {
    std::fprintf(stderr, "mach_test_client: %s: %d (%s)\n", what, kr, errorString(kr));
    return 1;
}

template <class Request, class Reply>
KernReturn call(Request& req, MsgSize size, MsgId id, Reply* reply) {
    req.header.bits |= msgBits(kCopySend, kMakeSendOnce);
    req.header.remotePort = g_server;
    req.header.localPort = g_reply;
    req.header.id = id;
    std::vector<uint64_t> buf(512);
    std::memcpy(buf.data(), &req, size);
    auto* h = reinterpret_cast<MessageHeader*>(buf.data());
    KernReturn kr = msg(h, kSendMsg | kRcvMsg | kRcvTimeout, size, MsgSize(buf.size() * 8), g_reply, 20000);
    if (kr != kSuccess) return kr;
    if (h->id != id + 100) return kMigReplyMismatch;
    std::memcpy(reply, buf.data(), std::min<size_t>(sizeof *reply, h->size));
    return kSuccess;
}

// Allocates a callback port (one whose records claim identity `claimed`,
// when not 0) and registers it for `count` callbacks.
int registerCallbacks(PortName* callback, uint32_t count, uint64_t claimed = 0) {
    KernReturn kr = portAllocate(kRightReceive, callback);
    if (kr != kSuccess) return fail("allocate", kr);
    if (claimed) {
        // What our records say of the port: any process can write them so.
        auto& sp = detail::Space::instance();
        std::lock_guard<std::mutex> lock(sp.mu);
        sp.find(*callback)->portId = claimed;
    }
    RegisterRequest req{};
    req.header.bits = kMsgBitsComplex;
    req.body.descriptorCount = 1;
    req.callback = {*callback, 0, 0, uint8_t(kMakeSend), kPortDescriptor};
    req.ndr = kNDRRecord;
    req.count = count;
    EchoReply reply{};
    kr = call(req, sizeof req, kRegister, &reply);
    if (kr != kSuccess) return fail("register", kr);
    if (reply.retCode != kSuccess) return fail("register answered", reply.retCode);
    return 0;
}

int takeCallbacks(PortName callback, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint64_t> buf(64);
        auto* h = reinterpret_cast<MessageHeader*>(buf.data());
        KernReturn kr = msg(h, kRcvMsg | kRcvTimeout, 0, MsgSize(buf.size() * 8), callback, 20000);
        if (kr != kSuccess) return fail("callback", kr);
        auto* cb = reinterpret_cast<Callback*>(h);
        if (h->id != kCallback + MsgId(i) || cb->index != i) return fail("callback order", h->id);
    }
    return 0;
}

int doCall() {
    EchoRequest req{};
    req.ndr = kNDRRecord;
    req.value = 41;
    EchoReply reply{};
    if (KernReturn kr = call(req, sizeof req, kEcho, &reply); kr != kSuccess) return fail("echo", kr);
    if (reply.retCode != kSuccess || reply.value != 42) return fail("echo answer", reply.retCode);
    PortName callback;
    if (int rc = registerCallbacks(&callback, 3)) return rc;
    return takeCallbacks(callback, 3);
}

int doForge(const char* id, const char* count, const char* flag) {
    PortName callback;
    const auto n = uint32_t(std::stoul(count));
    if (int rc = registerCallbacks(&callback, n, std::stoull(id, nullptr, 16))) return rc;
    if (int rc = takeCallbacks(callback, n)) return rc;
    if (!flag) return 0;
    // Still registered: the server keeps its right to our port.
    std::ofstream(flag) << ::getpid();
    for (;;) ::pause();
}

int doHang(const char* flag) {
    PortName callback;
    if (int rc = registerCallbacks(&callback, 0)) return rc;
    std::ofstream(flag) << ::getpid();
    for (;;) ::pause();
}

int doWhoAmI() {
    // A trailer written into the message itself is only message bytes.
    struct {
        MessageHeader header;
        AuditTrailer fake;
    } req{};
    req.fake.type = kTrailerFormat0;
    req.fake.size = sizeof(AuditTrailer);
    for (auto& v : req.fake.audit.val) v = 1;
    WhoAmIReply reply{};
    if (KernReturn kr = call(req, sizeof req, kWhoAmI, &reply); kr != kSuccess) return fail("whoami", kr);
    if (reply.retCode != kSuccess) return fail("whoami answered", reply.retCode);
    if (reply.pid != uint32_t(::getpid())) return fail("server saw pid", KernReturn(reply.pid));
    auto mine = auditTokenForPid(::getpid());
    if (!mine || reply.pidVersion != mine->pidVersion()) return fail("server saw pid version", KernReturn(reply.pidVersion));

    // A record written by hand, marked as the kernel's own notification:
    // from another process that mark means nothing.
    UniqueFd raw;
    if (warden::connect(kServiceName, &raw) != warden::kSuccess) return fail("raw connection", 0);
    UniqueFd replyEnd, sendOnce;
    if (!detail::makeRightPair(&replyEnd, &sendOnce)) return fail("pair", 0);
    {
        auto r = detail::receiverOf(g_reply);
        std::lock_guard<std::mutex> lock(r->mu);
        r->addConnectionLocked(std::move(replyEnd), detail::kConnSendOnce);
    }
    std::vector<uint8_t> rec(sizeof(detail::RecordHeader) + sizeof(MessageHeader) + sizeof(detail::RecordSlot));
    detail::RecordHeader rh{detail::kRecordMagic, detail::kRecordVersion, detail::kRecordKernel,
                            sizeof(MessageHeader), 1, 0, 1};
    MessageHeader mh{msgBits(kPortSendOnce, 0), sizeof(MessageHeader), 1, 0, 0, kWhoAmI};
    detail::RecordSlot slot{};
    slot.kind = detail::kSlotSendOnce;
    slot.fdCount = 1;
    std::memcpy(rec.data(), &rh, sizeof rh);
    std::memcpy(rec.data() + sizeof rh, &mh, sizeof mh);
    std::memcpy(rec.data() + sizeof rh + sizeof mh, &slot, sizeof slot);
    int fd = sendOnce.get();
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{rec.data(), rec.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&m);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    if (::sendmsg(raw.get(), &m, MSG_NOSIGNAL) != ssize_t(rec.size())) return fail("raw send", 0);
    sendOnce.reset();
    std::vector<uint64_t> buf(64);
    auto* h = reinterpret_cast<MessageHeader*>(buf.data());
    if (KernReturn kr = msg(h, kRcvMsg | kRcvTimeout, 0, MsgSize(buf.size() * 8), g_reply, 20000); kr != kSuccess)
        return fail("raw answer", kr);
    auto* r = reinterpret_cast<WhoAmIReply*>(h);
    if (h->id != kWhoAmI + 100 || r->pid != uint32_t(::getpid())) return fail("raw: server saw pid", KernReturn(r->pid));
    return 0;
}

int doEntitled() {
    EchoRequest req{};
    req.ndr = kNDRRecord;
    EchoReply reply{};
    if (KernReturn kr = call(req, sizeof req, kEntitled, &reply); kr != kSuccess) return fail("entitled", kr);
    if (reply.retCode == kSuccess) return 0;
    if (reply.retCode == kNotEntitled) return 13;
    return fail("entitled answered", reply.retCode);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mach_test_client call|hang <file>|whoami|entitled|forge <id> <count> [<file>]\n");
        return 2;
    }
    if (KernReturn kr = bootstrapLookUp(kServiceName, &g_server); kr != kSuccess) return fail("bootstrap_look_up", kr);
    if (KernReturn kr = portAllocate(kRightReceive, &g_reply); kr != kSuccess) return fail("reply port", kr);
    std::string mode = argv[1];
    if (mode == "call") return doCall();
    if (mode == "hang" && argc == 3) return doHang(argv[2]);
    if (mode == "whoami") return doWhoAmI();
    if (mode == "entitled") return doEntitled();
    if (mode == "forge" && (argc == 4 || argc == 5)) return doForge(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    return 2;
}
