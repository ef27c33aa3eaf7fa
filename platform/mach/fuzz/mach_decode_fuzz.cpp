// The record decoder against arbitrary packets, as a receive right reads
// them: first taken in by the connection they came on (reply tokens,
// control packets, reply channels they name), then decoded. The first
// byte says what comes with the packet: bits 0-1 how many descriptors (0
// to 3), then two bits for each of the first two in turn (bits 2-3 the
// first; the third is of the second's kind): 0 /dev/null, 1 a sealed
// 64-byte memory file, 2 a sequenced-packet socket with a live peer (what
// a send right travels as), 3 a listening one (a receive right); with
// bit 6 set, kind 1 is a pipe holding 64 bytes instead (a streamed
// region, its write end closed). Bit 7
// says whether the connection is a reply channel waiting for token
// 0x0807060504030201. The rest is the packet. A record that decodes is
// destroyed again, so that rights and regions it made are released as a
// receiver would; one the decoder refuses must have left no channel kept
// by the connection.
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mach/internal.h"
#include "platform/mach/port.h"
#include "platform/mach/record.h"

using namespace tessel;
using namespace tessel::mach;

namespace {

constexpr uint64_t kToken = 0x0807060504030201ull;

UniqueFd memoryFile() {
    UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return fd;
    if (::ftruncate(fd.get(), 64) != 0) return {};
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

// One end of a socket pair; the other stays open in `peers` while the
// input is taken in, so that a channel can be kept.
UniqueFd socketEnd(std::vector<UniqueFd>& peers) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return {};
    peers.emplace_back(sv[1]);
    return UniqueFd(sv[0]);
}

UniqueFd listeningSocket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // An unnamed socket listens once the kernel gives it an abstract name.
    sa_family_t family = AF_UNIX;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&family), sizeof family) != 0 || ::listen(fd.get(), 1) != 0)
        return {};
    return fd;
}

UniqueFd filledPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    UniqueFd in(ends[0]), out(ends[1]);
    const uint8_t bytes[64] = {};
    if (::write(out.get(), bytes, sizeof bytes) != ssize_t(sizeof bytes)) return {};
    return in;
}

UniqueFd descriptor(int kind, bool pipes, int devNull, std::vector<UniqueFd>& peers) {
    switch (kind) {
    case 1: return pipes ? filledPipe() : memoryFile();
    case 2: return socketEnd(peers);
    case 3: return listeningSocket();
    default: return UniqueFd(::fcntl(devNull, F_DUPFD_CLOEXEC, 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    static PortName port = [] {
        PortName p = kPortNull;
        portAllocateWithSend(&p);
        return p;
    }();
    static std::shared_ptr<detail::Receiver> receiver = detail::receiverOf(port);
    if (size < 1 || !receiver) return 0;
    std::vector<UniqueFd> peers;
    detail::RawRecord rec;
    rec.bytes.assign(data + 1, data + size);
    for (int i = 0; i < (data[0] & 3); ++i)
        rec.fds.push_back(descriptor((data[0] >> (2 + 2 * std::min(i, 1))) & 3, data[0] & 0x40, devNull, peers));
    detail::Connection connection;
    bool admitted;
    {
        std::lock_guard<std::mutex> lock(receiver->mu);
        if (data[0] & 0x80) {
            connection.flags = detail::kConnReplyChannel;
            connection.tokens.push_back(kToken);
            ++receiver->sendOnceCount;
        }
        admitted = receiver->admitRecordLocked(connection, rec);
        receiver->sendOnceCount -= uint32_t(connection.tokens.size());
        receiver->held.clear();
    }
    if (!admitted) return 0;
    std::vector<uint64_t> out(64 * 1024 / sizeof(uint64_t));
    auto* msg = reinterpret_cast<MessageHeader*>(out.data());
    MsgSize needed = 0;
    KernReturn kr = detail::decodeRecord(rec, port, msg, MsgSize(out.size() * sizeof(uint64_t)), kRcvTrailerAudit,
                                         &needed);
    if (kr == kSuccess) msgDestroy(msg);
    if (kr == kRcvInvalidData && !connection.kept.empty()) __builtin_trap();
    return 0;
}
