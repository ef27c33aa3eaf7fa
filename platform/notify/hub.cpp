#include "platform/notify/hub.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/notify/location.h"
#include "platform/notify/notify.h"
#include "platform/notify/wire.h"

namespace tessel::notify {
namespace fs = std::filesystem;

namespace {

struct Connection {
    uint64_t id = 0;
    UniqueFd fd;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t outPos = 0;
    std::unordered_map<uint32_t, std::string> registrations; // token → name
    bool closing = false;
};

struct NameEntry {
    uint64_t state = 0;
    std::set<std::pair<uint64_t, uint32_t>> registrations; // (connection id, token)
};

bool directoryGone(const fs::path& dir) {
    struct stat st;
    return ::stat(dir.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

} // namespace

struct Hub::Impl {
    Options options;
    UniqueFd listenFd;
    UniqueFd wakeFd;
    uint64_t nextId = 1;
    std::unordered_map<uint64_t, Connection> connections;
    std::unordered_map<std::string, NameEntry> names;

    void accept() {
        for (;;) {
            UniqueFd fd = net::acceptUnix(listenFd.get());
            if (!fd) return;
            if (connections.size() >= kMaxClients || !net::setNonBlocking(fd.get(), true)) continue;
            uint64_t id = nextId++;
            Connection& c = connections[id];
            c.id = id;
            c.fd = std::move(fd);
        }
    }

    void send(Connection& c, const wire::Message& m) {
        if (c.closing) return;
        wire::encode(m, c.out);
        if (c.out.size() - c.outPos > kMaxPendingOutput) c.closing = true;
    }

    void reply(Connection& c, uint32_t requestId, Status status, uint64_t state = 0) {
        if (requestId == 0) return; // the client asked for no answer
        wire::Message m;
        m.type = wire::Type::Reply;
        m.requestId = requestId;
        m.status = status;
        m.state = state;
        send(c, m);
    }

    void unlink(uint64_t connectionId, uint32_t token, const std::string& name) {
        auto it = names.find(name);
        if (it == names.end()) return;
        it->second.registrations.erase({connectionId, token});
        // A name nobody listens to and with no value set costs nothing to forget.
        if (it->second.registrations.empty() && it->second.state == 0) names.erase(it);
    }

    void handle(Connection& c, wire::Message& m) {
        switch (m.type) {
        case wire::Type::Register: {
            if (m.name.empty()) return reply(c, m.requestId, kInvalidName);
            auto existing = c.registrations.find(m.token);
            if (existing == c.registrations.end() && c.registrations.size() >= kMaxRegistrationsPerClient)
                return reply(c, m.requestId, kFailed);
            if (!names.contains(m.name) && names.size() >= kMaxNames) return reply(c, m.requestId, kFailed);
            // Registering a token again (as a client does after reconnecting
            // while it also registers anew) replaces the earlier one.
            if (existing != c.registrations.end()) {
                unlink(c.id, m.token, existing->second);
                existing->second = m.name;
            } else {
                c.registrations.emplace(m.token, m.name);
            }
            names[m.name].registrations.insert({c.id, m.token});
            return reply(c, m.requestId, kOK);
        }
        case wire::Type::Cancel: {
            auto it = c.registrations.find(m.token);
            if (it == c.registrations.end()) return reply(c, m.requestId, kInvalidToken);
            unlink(c.id, m.token, it->second);
            c.registrations.erase(it);
            return reply(c, m.requestId, kOK);
        }
        case wire::Type::Post: {
            if (m.name.empty()) return reply(c, m.requestId, kInvalidName);
            if (auto it = names.find(m.name); it != names.end()) {
                wire::Message n;
                n.type = wire::Type::Notify;
                for (const auto& [connectionId, token] : it->second.registrations) {
                    auto target = connections.find(connectionId);
                    if (target == connections.end()) continue;
                    n.token = token;
                    send(target->second, n);
                }
            }
            // After the notifications, so that the poster's own ones come first.
            return reply(c, m.requestId, kOK);
        }
        case wire::Type::SetState:
        case wire::Type::GetState: {
            auto it = c.registrations.find(m.token);
            if (it == c.registrations.end()) return reply(c, m.requestId, kInvalidToken);
            NameEntry& entry = names[it->second];
            if (m.type == wire::Type::SetState) {
                entry.state = m.state;
                return reply(c, m.requestId, kOK);
            }
            return reply(c, m.requestId, kOK, entry.state);
        }
        case wire::Type::Reply:
        case wire::Type::Notify:
            break;
        }
        c.closing = true; // only the hub sends these
    }

    void read(Connection& c) {
        uint8_t buf[16384];
        // A bounded number of reads per round keeps one busy client from
        // starving the others.
        for (int round = 0; round < 16 && !c.closing; ++round) {
            ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                c.closing = true;
                break;
            }
            c.in.insert(c.in.end(), buf, buf + n);
            size_t pos = 0;
            while (!c.closing) {
                wire::Message m;
                size_t used = 0;
                auto status = wire::decode(std::span(c.in).subspan(pos), m, used);
                if (status == wire::DecodeStatus::kNeedMore) break;
                if (status == wire::DecodeStatus::kMalformed) {
                    c.closing = true;
                    break;
                }
                pos += used;
                handle(c, m);
            }
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(pos));
        }
    }

    void flush(Connection& c) {
        while (c.outPos < c.out.size()) {
            ssize_t n = ::send(c.fd.get(), c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                c.closing = true;
                return;
            }
            c.outPos += static_cast<size_t>(n);
        }
        if (c.outPos == c.out.size()) {
            c.out.clear();
            c.outPos = 0;
        } else if (c.outPos > (64 << 10)) {
            c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(c.outPos));
            c.outPos = 0;
        }
    }

    void sweep() {
        for (auto it = connections.begin(); it != connections.end();) {
            if (!it->second.closing) {
                ++it;
                continue;
            }
            for (const auto& [token, name] : it->second.registrations) unlink(it->first, token, name);
            it = connections.erase(it);
        }
    }

    void run() {
        using Clock = std::chrono::steady_clock;
        auto lastWatch = Clock::now();
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        for (;;) {
            fds.clear();
            ids.clear();
            fds.push_back({wakeFd.get(), POLLIN, 0});
            fds.push_back({listenFd.get(), POLLIN, 0});
            for (auto& [id, c] : connections) {
                short events = POLLIN;
                if (c.outPos < c.out.size()) events |= POLLOUT;
                fds.push_back({c.fd.get(), events, 0});
                ids.push_back(id);
            }
            int n = ::poll(fds.data(), fds.size(), 1000);
            if (n < 0 && errno != EINTR) return;

            if (!options.watchDir.empty() && Clock::now() - lastWatch >= std::chrono::seconds(1)) {
                lastWatch = Clock::now();
                if (directoryGone(options.watchDir)) return;
            }
            if (n <= 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) accept();
            for (size_t i = 0; i < ids.size(); ++i) {
                short revents = fds[i + 2].revents;
                if (!revents) continue;
                auto it = connections.find(ids[i]);
                if (it == connections.end()) continue;
                if (revents & (POLLIN | POLLHUP | POLLERR)) read(it->second);
            }
            // Posts queue notifications on other connections; send them now
            // rather than a poll round later.
            for (auto& [id, c] : connections)
                if (!c.closing && c.outPos < c.out.size()) flush(c);
            sweep();
        }
    }
};

Hub::Hub(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Hub::~Hub() = default;

std::unique_ptr<Hub> Hub::create(const Options& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->wakeFd) return nullptr;
    impl->listenFd = net::listenUnix(options.socketPath);
    if (!impl->listenFd) return nullptr;
    return std::unique_ptr<Hub>(new Hub(std::move(impl)));
}

void Hub::run() { impl_->run(); }

void Hub::stop() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->wakeFd.get(), &one, sizeof one);
}

int hubMain(int argc, char** argv) {
    if (!paths::takeRootArgument(argc, argv, "notifyd")) return 2;
    ::signal(SIGPIPE, SIG_IGN);
    process::setName("notifyd");
    process::endWithTestOwner();
    if (!prepareRunDir()) return 0; // the root is gone: nothing to serve
    // The holder's pid in the lock file, for people looking at a live system.
    UniqueFd lock = process::tryLockFileAsHolder(hubLockPath());
    if (!lock) return 0; // another hub serves this root

    auto hub = Hub::create({hubSocketPath(), paths::root()});
    if (!hub) {
        std::fprintf(stderr, "notifyd: cannot listen on %s: %s\n", hubSocketPath().c_str(), std::strerror(errno));
        return 1;
    }
    hub->run();
    return 0;
}

} // namespace tessel::notify
