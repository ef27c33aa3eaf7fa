#include "platform/btcontroller/air_hub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace {
const log::Logger kLog("com.corvex.btcontroller", "AirHub");
constexpr int kFramesPerTurn = 64;

uint64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

FrameReader::FrameReader() : buffers_(kBatch * (kMaxAirFrame + 1)) {}

FrameReader::Result FrameReader::receive(int fd, size_t limit,
                                         const std::function<void(std::span<const uint8_t>)>& frame) {
    // One byte past the largest frame, so that a longer one shows as such.
    constexpr size_t kRoom = kMaxAirFrame + 1;
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    while (limit > 0) {
        const size_t want = std::min(limit, kBatch);
        for (size_t i = 0; i < want; ++i) {
            vectors[i] = {buffers_.data() + i * kRoom, kRoom};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int got = ::recvmmsg(fd, messages, unsigned(want), MSG_DONTWAIT, nullptr);
        if (got < 0) return errno == EAGAIN || errno == EINTR ? Result::Drained : Result::Failed;
        for (int i = 0; i < got; ++i) {
            // A sequenced-packet socket ends with an empty message; no frame is empty.
            if (messages[i].msg_len == 0) return Result::Closed;
            frame(std::span<const uint8_t>(buffers_.data() + size_t(i) * kRoom, messages[i].msg_len));
        }
        if (size_t(got) < want) return Result::Drained;
        limit -= size_t(got);
    }
    return Result::Drained;
}

void FrameBatch::add(std::span<const uint8_t> frame) {
    bytes_.insert(bytes_.end(), frame.begin(), frame.end());
    lengths_.push_back(frame.size());
}

void FrameBatch::clear() {
    bytes_.clear();
    lengths_.clear();
}

size_t FrameBatch::send(int fd, int flags, int* lastError) {
    constexpr size_t kChunk = 64;
    size_t refused = 0;
    size_t next = 0;
    size_t offset = 0;
    mmsghdr messages[kChunk];
    iovec vectors[kChunk];
    while (next < lengths_.size()) {
        const size_t n = std::min(kChunk, lengths_.size() - next);
        size_t at = offset;
        for (size_t i = 0; i < n; ++i) {
            vectors[i] = {bytes_.data() + at, lengths_[next + i]};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            at += lengths_[next + i];
        }
        int sent = ::sendmmsg(fd, messages, unsigned(n), flags);
        if (sent < 0 && errno == EINTR) continue;
        // The first frame left was refused: it is lost, the next ones are tried.
        size_t done = sent > 0 ? size_t(sent) : 1;
        if (sent <= 0) {
            ++refused;
            if (lastError) *lastError = errno;
        }
        for (size_t i = 0; i < done; ++i) offset += lengths_[next + i];
        next += done;
    }
    clear();
    return refused;
}

std::filesystem::path airDirectory(const std::optional<std::filesystem::path>& shared) {
    return shared ? *shared : paths::runDir();
}
std::filesystem::path airSocketPath(const std::filesystem::path& directory) { return directory / "btair.sock"; }
std::filesystem::path airLockPath(const std::filesystem::path& directory) { return directory / "btair.lock"; }

void AirRouter::route(int client, std::span<const uint8_t> frame) {
    // Only the header matters here; a bad one is dropped.
    if (frame.size() < kAirHeaderSize || frame.size() > kMaxAirFrame || frame[0] != kAirVersion) return;
    uint8_t type = frame[1];
    BdAddr src, dst;
    std::copy(frame.begin() + 2, frame.begin() + 8, src.begin());
    std::copy(frame.begin() + 8, frame.begin() + 14, dst.begin());
    size_t len = frame[14] | (frame[15] << 8);
    if (len != frame.size() - kAirHeaderSize) return;
    if (type == static_cast<uint8_t>(AirType::Hello)) {
        for (auto& [c, a] : registered_)
            if (a == src && c != client) {
                kLog.error("air: address %{public}s is taken; second controller ignored", formatAddress(src).c_str());
                return;
            }
        registered_[client] = src;
        return;
    }
    if (type == static_cast<uint8_t>(AirType::PeerGone)) return; // the hub's own word
    auto me = registered_.find(client);
    if (me == registered_.end() || me->second != src) return;
    if (dst == kBroadcast) {
        for (auto& [c, a] : registered_)
            if (c != client) deliver_(c, frame);
        return;
    }
    for (auto& [c, a] : registered_)
        if (a == dst && c != client) {
            deliver_(c, frame);
            return;
        }
}

void AirRouter::detach(int client) {
    auto it = registered_.find(client);
    if (it == registered_.end()) return;
    BdAddr gone = it->second;
    registered_.erase(it);
    Bytes f = encodeAirFrame(AirType::PeerGone, gone, kBroadcast, {});
    for (auto& [c, a] : registered_) deliver_(c, f);
}

std::optional<BdAddr> AirRouter::addressOf(int client) const {
    auto it = registered_.find(client);
    if (it == registered_.end()) return std::nullopt;
    return it->second;
}

bool AirHub::start() {
    lock_ = process::tryLockFile(airLockPath(directory_));
    if (!lock_) return false;
    listen_ = net::listenSeqpacket(airSocketPath(directory_));
    if (!listen_) {
        kLog.error("air hub: cannot listen on %{public}s", airSocketPath(directory_).c_str());
        return false;
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_[0].reset(p[0]);
    wake_[1].reset(p[1]);
    return true;
}

void AirHub::stop() {
    stop_ = true;
    if (wake_[1]) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1].get(), &c, 1);
    }
}

void AirHub::run(std::optional<uint64_t> idleExitMs) {
    std::map<int, UniqueFd> clients;
    // Frames for each controller, sent at the end of the turn that routed them.
    std::map<int, FrameBatch> outgoing;
    AirRouter router([&](int c, std::span<const uint8_t> f) { outgoing[c].add(f); });
    auto sendOutgoing = [&] {
        for (auto& [c, batch] : outgoing) {
            // A controller that does not read loses frames rather than stalling the air.
            if (!batch.empty()) batch.send(c, MSG_DONTWAIT | MSG_NOSIGNAL, nullptr);
        }
    };
    FrameReader reader;
    uint64_t idleSince = monotonicMs();
    uint64_t lastRootCheck = idleSince;
    while (!stop_) {
        std::vector<pollfd> fds;
        fds.push_back({listen_.get(), POLLIN, 0});
        fds.push_back({wake_[0].get(), POLLIN, 0});
        for (auto& [c, fd] : clients) fds.push_back({c, POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), 500);
        uint64_t now = monotonicMs();
        if (now - lastRootCheck >= 1000) {
            lastRootCheck = now;
            std::error_code ec;
            if (!std::filesystem::exists(directory_, ec)) break;
        }
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            while (true) {
                UniqueFd c = net::acceptUnix(listen_.get());
                if (!c) break;
                int id = c.get();
                clients[id] = std::move(c);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            int c = fds[i].fd;
            // What a controller sent since the last poll goes on in one turn
            // (a bounded one, so that no controller holds up the others).
            const FrameReader::Result got = reader.receive(c, kFramesPerTurn, [&](std::span<const uint8_t> f) {
                if (f.size() <= kMaxAirFrame) router.route(c, f);
            });
            if (got == FrameReader::Result::Drained) continue;
            router.detach(c);
            clients.erase(c);
            outgoing.erase(c);
        }
        sendOutgoing();
        if (!clients.empty()) idleSince = now;
        else if (idleExitMs && now - idleSince >= *idleExitMs) break;
    }
    for (auto& [c, fd] : clients) router.detach(c);
    sendOutgoing();
}

int airHubMain(const std::optional<std::filesystem::path>& shared) {
    AirHub hub(airDirectory(shared));
    if (!hub.start()) return 0; // another hub serves this air
    process::endWithTestOwner();
    kLog.info("air hub serving %{public}s", airSocketPath(airDirectory(shared)).c_str());
    hub.run(5000);
    return 0;
}

} // namespace tessel::btc
