// The identity of a process as the kernel vouches for it.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>

namespace tessel {

// Eight 32-bit words in the layout callers of the message interfaces
// expect: 0 audit user, 1 effective uid, 2 effective gid, 3 real uid,
// 4 real gid, 5 process id, 6 audit session, 7 process version (the low
// 32 bits of the process's start time, so a reused pid gets a new token).
struct AuditToken {
    std::array<uint32_t, 8> val{};

    pid_t pid() const { return static_cast<pid_t>(val[5]); }
    uint32_t pidVersion() const { return val[7]; }
    uid_t euid() const { return val[1]; }
    gid_t egid() const { return val[2]; }
    bool operator==(const AuditToken&) const = default;
};

// Token of a live process from /proc (uid and gid from its status). Empty
// when the process does not exist.
std::optional<AuditToken> auditTokenForPid(pid_t pid);

// Token of the process at the other end of a Unix socket, from SO_PEERCRED.
std::optional<AuditToken> auditTokenForPeer(int socketFd);

} // namespace tessel
