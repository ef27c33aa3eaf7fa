// Files, locks and sockets of the simulated kernel.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/deviceports/internal.h"
#include "platform/primlib/plist.h"

namespace tessel::deviceports::detail {
namespace fs = std::filesystem;

const log::Logger& registryLog() {
    static const log::Logger l("com.tessel.deviceports", "Registry");
    return l;
}
const log::Logger& userClientLog() {
    static const log::Logger l("com.tessel.deviceports", "UserClient");
    return l;
}
const log::Logger& driverLog() {
    static const log::Logger l("com.tessel.deviceports", "Driver");
    return l;
}
const log::Logger& powerLog() {
    static const log::Logger l("com.tessel.deviceports", "Power");
    return l;
}

// Paths only: readers must not create directories (a test's root may be
// going away); writers make what they need.
fs::path driversDir() { return paths::resolve("var/run/drivers"); }
fs::path overlayPath() { return paths::resolve("var/run/deviceports/properties.plist"); }
fs::path powerDir() { return paths::resolve("var/run/power"); }

fs::path endpointSocketPath(std::string_view endpoint) {
    return driversDir() / (std::string(endpoint) + ".sock");
}

fs::path publishedServicesPath(std::string_view endpoint) {
    return driversDir() / (std::string(endpoint) + ".services.plist");
}

prim::Ref<prim::Dictionary> readPlistDictionary(const fs::path& path) {
    auto r = prim::readPlistFile(path);
    if (r) {
        if (auto d = prim::cast<prim::Dictionary>(r.value())) return d;
    }
    return prim::Dictionary::make();
}

bool updateLockedPlist(const fs::path& path, const std::function<bool(prim::Dictionary& state)>& change) {
    paths::ensureDirectory(path.parent_path());
    fs::path lockPath = path;
    lockPath += ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock) return false;
    int rc;
    do {
        rc = ::flock(lock.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    auto state = readPlistDictionary(path);
    if (!change(*state)) return true;
    auto w = prim::writePlistFile(path, *state, prim::PlistFormat::Binary);
    if (!w) {
        registryLog().error("cannot write %{public}s: %{public}s", path, w.error()->description());
        return false;
    }
    return true;
}

bool processRuns(pid_t pid, unsigned long long startTime) {
    if (pid <= 0) return false;
    auto t = process::startTime(pid);
    return t && *t == startTime;
}

unsigned long long selfStartTime() {
    static const unsigned long long t = process::startTime(::getpid()).value_or(0);
    return t;
}

bool recordOfLiveProcess(const prim::Dictionary& record) {
    auto pid = record.getInt("pid");
    auto start = record.getInt("startTime");
    return pid && start && processRuns(static_cast<pid_t>(*pid), static_cast<unsigned long long>(*start));
}

bool recordOfThisProcess(const prim::Dictionary& record) {
    return record.getInt("pid") == static_cast<int64_t>(::getpid()) &&
           record.getInt("startTime") == static_cast<int64_t>(selfStartTime());
}

void pruneRecordsOfEndedProcesses(prim::Array& list) {
    for (size_t i = list.size(); i-- > 0;) {
        auto r = list.get<prim::Dictionary>(i);
        if (!r || !recordOfLiveProcess(*r)) list.removeAt(i);
    }
}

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
