// Unix-domain stream sockets named by a path under TESSEL_ROOT.
//
// A socket path can be longer than sun_path allows (a deep TESSEL_ROOT);
// such paths are reached through /proc/self/fd/<dir>/<name>, which keeps
// file-system permissions and names intact.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/fd.h"

namespace tessel::net {

// Socket types: SOCK_STREAM (the default) or SOCK_SEQPACKET.
//
// Binds and listens; an existing stale socket file is replaced. The socket
// is non-blocking and close-on-exec. Returns an invalid fd with errno set.
UniqueFd listenUnix(const std::filesystem::path& path, int backlog = 64, int type = SOCK_STREAM);

// Connects (blocking connect, then the fd is left blocking unless
// `nonBlocking`). Returns an invalid fd with errno set.
UniqueFd connectUnix(const std::filesystem::path& path, bool nonBlocking = false,
                     int type = SOCK_STREAM);

// The same for SOCK_SEQPACKET, where a message's boundaries matter.
inline UniqueFd listenSeqpacket(const std::filesystem::path& path, int backlog = 64) {
    return listenUnix(path, backlog, SOCK_SEQPACKET);
}
inline UniqueFd connectSeqpacket(const std::filesystem::path& path) { return connectUnix(path, false, SOCK_SEQPACKET); }

// Accepts one connection (close-on-exec, blocking). Invalid fd when none.
UniqueFd acceptUnix(int listenFd);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
// The kernel's word on who is at the other end (SO_PEERCRED).
std::optional<PeerCredentials> peerCredentials(int fd);

// Writes all bytes, retrying on EINTR and short writes. False on error.
bool writeAll(int fd, const void* data, size_t size);
// Reads exactly `size` bytes. False on error or end of stream.
bool readAll(int fd, void* data, size_t size);

// Sends bytes with descriptors attached (SCM_RIGHTS). The descriptors stay
// owned by the caller.
bool sendWithFds(int fd, std::span<const unsigned char> data, std::span<const int> fds);
// Receives up to `maxSize` bytes and up to `maxFds` descriptors. Returns the
// byte count (0 at end of stream, -1 on error); received descriptors are
// close-on-exec and owned by `fdsOut`. `truncated` is set when the kernel
// dropped control data (more descriptors than asked for).
ssize_t recvWithFds(int fd, void* data, size_t maxSize, std::vector<UniqueFd>& fdsOut,
                    size_t maxFds, bool* truncated = nullptr);

bool setNonBlocking(int fd, bool on);

// Hands each descriptor the kernel attached to a received `msg` (its
// SCM_RIGHTS records, in order) to `take`, which owns it from then on.
template <class Take>
void takeReceivedFds(msghdr& msg, Take&& take) {
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(cm) + i * sizeof(int), sizeof received);
            take(received);
        }
    }
}

} // namespace tessel::net
