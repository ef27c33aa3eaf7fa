#include "platform/base/audit_token.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/process.h"
#include "platform/base/unix_socket.h"

namespace tessel {

namespace {
// Real and effective ids from the "Uid:" and "Gid:" lines of /proc/<pid>/status.
bool readIds(pid_t pid, uint32_t& ruid, uint32_t& euid, uint32_t& rgid, uint32_t& egid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool haveUid = false, haveGid = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Uid:") haveUid = static_cast<bool>(fields >> ruid >> euid);
        else if (key == "Gid:") haveGid = static_cast<bool>(fields >> rgid >> egid);
    }
    return haveUid && haveGid;
}
} // namespace

std::optional<AuditToken> auditTokenForPid(pid_t pid) {
    auto start = process::startTime(pid);
    if (!start) return std::nullopt;
    uint32_t ruid = 0, euid = 0, rgid = 0, egid = 0;
    if (!readIds(pid, ruid, euid, rgid, egid)) return std::nullopt;
    AuditToken t;
    t.val = {euid, euid, egid, ruid, rgid, static_cast<uint32_t>(pid), 0,
             static_cast<uint32_t>(*start)};
    return t;
}

std::optional<AuditToken> auditTokenForPeer(int socketFd) {
    auto cred = net::peerCredentials(socketFd);
    if (!cred || cred->pid <= 0) return std::nullopt;
    auto t = auditTokenForPid(cred->pid);
    if (!t) return std::nullopt;
    // The socket's credentials are the kernel's record of the connecting
    // process; /proc only adds the start time and real ids.
    t->val[0] = t->val[1] = cred->uid;
    t->val[2] = cred->gid;
    return t;
}

} // namespace tessel
