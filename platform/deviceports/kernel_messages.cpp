// Messages over the simulated kernel's sockets: one datagram each, with a
// descriptor attached when asked, sent within a time limit.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/unix_socket.h"
#include "platform/deviceports/internal.h"

namespace tessel::deviceports::detail {

void sizeBuffers(int fd) {
    int size = static_cast<int>(4 * wire::kMaxFrameSize);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool sendMessage(int fd, std::span<const uint8_t> bytes, int attachFd, int timeoutMs) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (attachFd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &attachFd, sizeof(int));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<size_t>(n) == bytes.size();
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

ssize_t receiveMessage(int fd, std::vector<uint8_t>& buffer, size_t maxSize, bool& truncated, UniqueFd* fdOut,
                       int flags) {
    // Received into room of the largest size kept per thread, then copied
    // out at the size that came: growing `buffer` to the largest size would
    // clear all of it on every message.
    thread_local std::vector<uint8_t> room;
    if (room.size() < maxSize + 1) room.resize(maxSize + 1);
    iovec iov{room.data(), maxSize + 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    truncated = false;
    // Descriptors are taken (and closed unless wanted) whatever the data.
    net::takeReceivedFds(msg, [&](int received) {
        if (fdOut && !fdOut->valid())
            fdOut->reset(received);
        else
            ::close(received);
    });
    if (n < 0) {
        buffer.clear();
        return -1;
    }
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || static_cast<size_t>(n) > maxSize) truncated = true;
    buffer.assign(room.data(), room.data() + std::min(static_cast<size_t>(n), maxSize));
    return n;
}

} // namespace tessel::deviceports::detail
