#include "platform/warden/warden.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/warden/protocol.h"

namespace tessel::warden {
using namespace detail;
using Clock = std::chrono::steady_clock;

namespace {

// How long a call keeps trying to reach (and start) wardend.
constexpr auto kReachTimeout = std::chrono::seconds(10);
constexpr auto kRespawnAfter = std::chrono::seconds(1);
// How long a call waits for wardend's answer.
constexpr int kReplyTimeoutMs = 15000;

UniqueFd connectControl() { return connectSeqpacket(controlSocketPath()); }

// A connection to wardend, starting it when nobody answers.
UniqueFd reachLauncher() {
    UniqueFd fd = connectControl();
    if (fd) return fd;
    auto deadline = Clock::now() + kReachTimeout;
    UniqueFd startLock;
    bool spawned = false;
    Clock::time_point spawnedAt;
    auto pause = std::chrono::milliseconds(5);
    while (Clock::now() < deadline) {
        // One caller at a time starts it; the others wait for it to answer.
        if (!spawned) {
            startLock = process::tryLockFile(startLockPath());
            if (startLock) {
                fd = connectControl(); // it may have come up while we took the lock
                if (fd) return fd;
                spawned = process::spawnDetached(paths::program("wardend"), {});
                spawnedAt = Clock::now();
            }
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
        fd = connectControl();
        if (fd) return fd;
        // The one started may have found an old wardend still ending (it
        // holds the instance lock) and left at once: start another. One
        // that is only slow finds the new one's lock taken and leaves.
        if (spawned && Clock::now() - spawnedAt >= kRespawnAfter) spawned = false;
        // A starter that failed to bring it up lets the next one try.
        if (!spawned) startLock.reset();
    }
    return {};
}

// `control`, when given, receives the connection to wardend, left open.
Status request(Op op, std::string_view name, UniqueFd* fdOut, UniqueFd* control = nullptr) {
    if (!isValidName(name)) return kBadName;
    UniqueFd fd = reachLauncher();
    if (!fd) return kNoLauncher;
    std::string packet = encodeRequest(op, name);
    if (::send(fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size())) return kNoLauncher;

    pollfd p{fd.get(), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, kReplyTimeoutMs); while (r < 0 && errno == EINTR);
    if (r <= 0) return kNoLauncher;
    ReplyHeader reply{};
    std::vector<UniqueFd> fds;
    ssize_t n = net::recvWithFds(fd.get(), &reply, sizeof reply, fds, 1);
    if (n != ssize_t(sizeof reply) || reply.magic != kMagic) return kNoLauncher;
    if (reply.status == kSuccess && fdOut) {
        if (fds.size() != 1) return kFailed;
        *fdOut = std::move(fds[0]);
    }
    if (control) *control = std::move(fd);
    return static_cast<Status>(reply.status);
}

} // namespace

Status checkIn(std::string_view name, UniqueFd* listener) {
    if (!listener) return kFailed;
    listener->reset();
    UniqueFd control;
    Status st = request(kOpCheckIn, name, listener, &control);
    if (st != kSuccess) return st;
    // The kernel gives a connecting client the credentials of whoever last
    // called listen() on the socket; wardend made it, so listening again
    // here makes clients see the owner, not the launcher. Clients waiting
    // for the name are let go once this is done: the acknowledgement (or
    // the control connection closing) tells wardend so.
    bool listening = ::listen(listener->get(), kServiceBacklog) == 0;
    const char ack = 1;
    (void)::send(control.get(), &ack, 1, MSG_NOSIGNAL);
    if (!listening) {
        listener->reset();
        return kFailed;
    }
    return kSuccess;
}

Status lookUp(std::string_view name) { return request(kOpLookUp, name, nullptr); }

Status isRunning(std::string_view name) { return request(kOpRunning, name, nullptr); }

bool launcherRunning() { return bool(connectControl()); }

namespace {

pid_t launcherPid() {
    std::ifstream in(paths::runDir() / "warden.pid");
    long pid = 0;
    in >> pid;
    return pid_t(pid);
}

// A connection the owner of the service answers. One made while wardend
// held the socket alone carries wardend's identity, and one made just as
// the owner died carries the dead owner's: those are thrown away and made
// again once the (next) owner has checked in.
bool servedByOwner(int fd) {
    auto cred = net::peerCredentials(fd);
    if (!cred || !process::isRunning(cred->pid)) return false;
    pid_t launcher = launcherPid();
    return launcher <= 0 || cred->pid != launcher;
}

} // namespace

Status connect(std::string_view name, UniqueFd* connection) {
    if (!connection) return kFailed;
    connection->reset();
    if (!isValidName(name)) return kBadName;
    // The usual case costs no round trip to wardend: the owner is running
    // and listening.
    UniqueFd fd = connectSeqpacket(serviceSocketPath(name));
    for (int attempt = 0; attempt < 3 && !(fd && servedByOwner(fd.get())); ++attempt) {
        fd.reset();
        Status st = request(kOpAwait, name, nullptr);
        if (st != kSuccess) return st;
        fd = connectSeqpacket(serviceSocketPath(name));
    }
    if (!fd || !servedByOwner(fd.get())) return kFailed;
    *connection = std::move(fd);
    return kSuccess;
}

const char* statusText(int status) {
    switch (status) {
    case kSuccess: return "success";
    case kNotPrivileged: return "not privileged";
    case kNameInUse: return "name in use";
    case kUnknownService: return "unknown service";
    case kServiceActive: return "service already active";
    case kBadName: return "bad name";
    case kNoLauncher: return "launcher not reachable";
    case kFailed: return "failed";
    default: return "unknown status";
    }
}

} // namespace tessel::warden
