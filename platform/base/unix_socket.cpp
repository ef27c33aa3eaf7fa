#include "platform/base/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tessel::net {
namespace fs = std::filesystem;

namespace {

// Fills `addr` for `path`. When the path is too long, opens its directory
// and names the socket through /proc/self/fd; `dirFd` keeps that open for
// the duration of the bind or connect.
bool makeAddress(const fs::path& path, sockaddr_un& addr, socklen_t& len, UniqueFd& dirFd) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) {
        dirFd.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd) return false;
        p = "/proc/self/fd/" + std::to_string(dirFd.get()) + "/" + path.filename().string();
        if (p.size() >= sizeof addr.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(addr.sun_path, p.data(), p.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
    return true;
}

} // namespace

bool setNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

UniqueFd listenUnix(const fs::path& path, int backlog, int type) {
    sockaddr_un addr;
    socklen_t len = 0;
    UniqueFd dirFd;
    if (!makeAddress(path, addr, len, dirFd)) return {};
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return {};
    if (::listen(fd.get(), backlog) != 0) return {};
    return fd;
}

UniqueFd connectUnix(const fs::path& path, bool nonBlocking, int type) {
    sockaddr_un addr;
    socklen_t len = 0;
    UniqueFd dirFd;
    if (!makeAddress(path, addr, len, dirFd)) return {};
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return {};
    if (nonBlocking && !setNonBlocking(fd.get(), true)) return {};
    return fd;
}

UniqueFd acceptUnix(int listenFd) {
    int fd;
    do {
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

bool writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendWithFds(int fd, std::span<const unsigned char> data, std::span<const int> fds) {
    if (fds.empty()) return writeAll(fd, data.data(), data.size());
    if (data.empty()) {
        errno = EINVAL; // descriptors must travel with at least one byte
        return false;
    }
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    iovec iov{const_cast<unsigned char*>(data.data()), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    // The descriptors went with the first byte; the rest is plain data.
    return writeAll(fd, data.data() + n, data.size() - static_cast<size_t>(n));
}

ssize_t recvWithFds(int fd, void* data, size_t maxSize, std::vector<UniqueFd>& fdsOut,
                    size_t maxFds, bool* truncated) {
    std::vector<char> control(CMSG_SPACE(sizeof(int) * (maxFds ? maxFds : 1)));
    iovec iov{data, maxSize};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (truncated) *truncated = (msg.msg_flags & MSG_CTRUNC) != 0;
    takeReceivedFds(msg, [&](int received) { fdsOut.emplace_back(received); });
    return n;
}

} // namespace tessel::net
