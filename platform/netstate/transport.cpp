#include "platform/netstate/transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/netstate/protocol.h"
#include "platform/warden/warden.h"

namespace tessel::netstate::transport {
namespace fs = std::filesystem;

Status connectToStore(UniqueFd* out) {
    if (const char* path = ::getenv(kSocketOverrideEnv); path && *path) {
        *out = connectSeqpacket(path);
        return *out ? kOK : kStoreUnavailable;
    }
    UniqueFd fd;
    if (warden::connect(kServiceName, &fd) != warden::kSuccess || !fd) return kStoreUnavailable;
    *out = std::move(fd);
    return kOK;
}

bool sendRecord(int fd, std::span<const uint8_t> record, bool wait) {
    int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        ssize_t n = ::send(fd, record.data(), record.size(), flags);
        if (n >= 0) return static_cast<size_t>(n) == record.size();
        if (errno != EINTR) return false;
    }
}

RecvResult recvRecord(int fd, std::vector<uint8_t>& buf, bool wait) {
    // One byte more than the largest record, so that a longer one shows.
    buf.resize(wire::kMaxRecordBytes + 1);
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    for (;;) {
        ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
        if (n < 0) {
            if (errno == EINTR) continue;
            buf.clear();
            if (errno == EAGAIN || errno == EWOULDBLOCK) return RecvResult::WouldBlock;
            if (errno == ECONNRESET) return RecvResult::Closed;
            return RecvResult::Failed;
        }
        if (n == 0) {
            buf.clear();
            return RecvResult::Closed;
        }
        if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) > wire::kMaxRecordBytes) {
            buf.clear();
            return RecvResult::Oversized;
        }
        buf.resize(static_cast<size_t>(n));
        return RecvResult::Record;
    }
}

} // namespace tessel::netstate::transport
