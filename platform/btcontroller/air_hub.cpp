#include "platform/btcontroller/air_hub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace {
const log::Logger kLog("com.corvex.btcontroller", "AirHub");

uint64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

std::filesystem::path airSocketPath() { return paths::runDir() / "btair.sock"; }
std::filesystem::path airLockPath() { return paths::runDir() / "btair.lock"; }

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
    lock_ = process::tryLockFile(airLockPath());
    if (!lock_) return false;
    listen_ = net::listenSeqpacket(airSocketPath());
    if (!listen_) {
        kLog.error("air hub: cannot listen on %{public}s", airSocketPath().c_str());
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
    AirRouter router([&](int c, std::span<const uint8_t> f) {
        // A controller that does not read loses frames rather than stalling the air.
        ::send(c, f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    });
    uint64_t idleSince = monotonicMs();
    uint64_t lastRootCheck = idleSince;
    std::vector<uint8_t> buf(kMaxAirFrame + 1);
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
            if (!std::filesystem::exists(paths::root(), ec)) break;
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
            ssize_t got = ::recv(c, buf.data(), buf.size(), MSG_DONTWAIT);
            if (got > 0) {
                if (size_t(got) <= kMaxAirFrame) router.route(c, std::span<const uint8_t>(buf.data(), got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            router.detach(c);
            clients.erase(c);
        }
        if (!clients.empty()) idleSince = now;
        else if (idleExitMs && now - idleSince >= *idleExitMs) break;
    }
    for (auto& [c, fd] : clients) router.detach(c);
}

int airHubMain() {
    AirHub hub;
    if (!hub.start()) return 0; // another hub serves this root
    kLog.info("air hub serving %{public}s", airSocketPath().c_str());
    hub.run(5000);
    return 0;
}

} // namespace tessel::btc
