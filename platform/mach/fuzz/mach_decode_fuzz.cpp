// The record decoder against arbitrary packets. The first byte picks the
// descriptors that come with the packet: bits 0-1 how many (0 to 3), then
// two bits for each of them in turn (bits 2-3 the first): 0 /dev/null, 1 a
// sealed 64-byte memory file, 2 a connected sequenced-packet socket (what
// a send right travels as), 3 a listening one (a receive right). The rest
// is the packet. A record that decodes is destroyed again, so that rights
// and regions it made are released as a receiver would.
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mach/port.h"
#include "platform/mach/record.h"

using namespace tessel;
using namespace tessel::mach;

namespace {

UniqueFd memoryFile() {
    UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return fd;
    if (::ftruncate(fd.get(), 64) != 0) return {};
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

UniqueFd connectedSocket() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {};
    ::close(pair[1]);
    return UniqueFd(pair[0]);
}

UniqueFd listeningSocket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // An unnamed socket listens once the kernel gives it an abstract name.
    sa_family_t family = AF_UNIX;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&family), sizeof family) != 0 || ::listen(fd.get(), 1) != 0)
        return {};
    return fd;
}

UniqueFd descriptor(int kind, int devNull) {
    switch (kind) {
    case 1: return memoryFile();
    case 2: return connectedSocket();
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
    if (size < 1) return 0;
    detail::RawRecord rec;
    rec.bytes.assign(data + 1, data + size);
    for (int i = 0; i < (data[0] & 3); ++i) rec.fds.push_back(descriptor((data[0] >> (2 + 2 * i)) & 3, devNull));
    std::vector<uint64_t> out(64 * 1024 / sizeof(uint64_t));
    auto* msg = reinterpret_cast<MessageHeader*>(out.data());
    MsgSize needed = 0;
    KernReturn kr = detail::decodeRecord(rec, port, msg, MsgSize(out.size() * sizeof(uint64_t)), kRcvTrailerAudit,
                                         &needed);
    if (kr == kSuccess) msgDestroy(msg);
    return 0;
}
