#include "platform/notify/notify.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/notify/location.h"
#include "platform/notify/wire.h"

namespace tessel::notify {
namespace {

static_assert(kMaxNameLength == wire::kMaxNameBytes);

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: under a sanitizer on a loaded machine a fresh hub takes a while.
constexpr auto kConnectTimeout = 15s;
constexpr auto kRespawnInterval = 3s;
constexpr auto kReplyTimeout = 30s;

enum class Kind { Dispatch, Check, File };

struct Registration {
    Kind kind = Kind::Check;
    std::string name;
    dispatch::QueuePtr queue;
    std::function<void(int)> handler;
    UniqueFd writeEnd;
    bool changed = true; // the first check reports a change
    int suspendCount = 0;
    bool pending = false; // a delivery held back by suspension
    std::atomic<bool> cancelled{false};
};
using RegistrationPtr = std::shared_ptr<Registration>;

// One connection to the hub. Whoever holds a reference may write to it
// (under the write mutex); the descriptor closes with the last reference,
// so no thread ever uses a number that was reused.
struct Connection {
    UniqueFd fd;
};
using ConnectionPtr = std::shared_ptr<Connection>;

struct PendingReply {
    bool done = false;
    bool lost = false;
    uint32_t status = 0;
    uint64_t state = 0;
};

bool validName(std::string_view name) { return !name.empty() && name.size() <= kMaxNameLength; }

class Client {
public:
    static Client& shared() {
        // Never destroyed: the reader thread may still run while the process exits.
        static Client* client = new Client;
        return *client;
    }

    // Sends `m` and waits for the hub's reply, reconnecting (and starting
    // the hub) as needed.
    Status request(wire::Message m, uint64_t* stateOut = nullptr) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (Status s = ensureConnected(true); s != kOK) return s;
            uint32_t id = 0;
            {
                std::lock_guard<std::mutex> w(writeMu_);
                ConnectionPtr c;
                {
                    std::lock_guard<std::mutex> l(mu_);
                    if (!current_) continue;
                    c = current_;
                    id = nextRequest_++;
                    if (nextRequest_ == 0) nextRequest_ = 1;
                    pending_[id] = {};
                }
                m.requestId = id;
                std::vector<uint8_t> frame;
                wire::encode(m, frame);
                if (!net::writeAll(c->fd.get(), frame.data(), frame.size())) {
                    disconnect(c);
                    std::lock_guard<std::mutex> l(mu_);
                    pending_.erase(id);
                    continue;
                }
            }
            std::unique_lock<std::mutex> l(mu_);
            bool answered = cv_.wait_until(l, Clock::now() + kReplyTimeout, [&] {
                const PendingReply& p = pending_[id];
                return p.done || p.lost;
            });
            PendingReply reply = pending_[id];
            pending_.erase(id);
            if (!answered) return kFailed;
            if (reply.lost) continue; // the hub went away: try again on a new one
            if (stateOut) *stateOut = reply.state;
            return static_cast<Status>(reply.status);
        }
        return kFailed;
    }

    // For messages that need no answer and no hub if there is none.
    void sendIfConnected(const wire::Message& m) {
        std::lock_guard<std::mutex> w(writeMu_);
        ConnectionPtr c;
        {
            std::lock_guard<std::mutex> l(mu_);
            c = current_;
        }
        if (!c) return;
        std::vector<uint8_t> frame;
        wire::encode(m, frame);
        if (!net::writeAll(c->fd.get(), frame.data(), frame.size())) disconnect(c);
    }

    int add(RegistrationPtr r) {
        std::lock_guard<std::mutex> l(mu_);
        int token = nextToken_++;
        registrations_.emplace(token, std::move(r));
        return token;
    }

    RegistrationPtr remove(int token) {
        std::lock_guard<std::mutex> l(mu_);
        auto it = registrations_.find(token);
        if (it == registrations_.end()) return nullptr;
        RegistrationPtr r = std::move(it->second);
        registrations_.erase(it);
        r->cancelled = true;
        r->writeEnd.reset();
        return r;
    }

    bool isValid(int token) {
        std::lock_guard<std::mutex> l(mu_);
        return registrations_.contains(token);
    }

    Status check(int token, bool* changed) {
        std::lock_guard<std::mutex> l(mu_);
        auto it = registrations_.find(token);
        if (it == registrations_.end()) return kInvalidToken;
        *changed = std::exchange(it->second->changed, false);
        return kOK;
    }

    Status suspend(int token) {
        std::lock_guard<std::mutex> l(mu_);
        auto it = registrations_.find(token);
        if (it == registrations_.end()) return kInvalidToken;
        ++it->second->suspendCount;
        return kOK;
    }

    Status resume(int token) {
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = registrations_.find(token);
            if (it == registrations_.end()) return kInvalidToken;
            Registration& r = *it->second;
            if (r.suspendCount == 0 || --r.suspendCount > 0 || !r.pending) return kOK;
            r.pending = false;
            run = deliverLocked(it->second, token);
        }
        if (run) run();
        return kOK;
    }

private:
    Client() = default;

    // Applies one delivery; returns what must run after the lock is released.
    std::function<void()> deliverLocked(const RegistrationPtr& r, int token) {
        if (r->suspendCount > 0) {
            r->pending = true;
            return {};
        }
        r->changed = true;
        switch (r->kind) {
        case Kind::Check:
            return {};
        case Kind::File: {
            unsigned char bytes[4] = {static_cast<unsigned char>(token >> 24), static_cast<unsigned char>(token >> 16),
                                      static_cast<unsigned char>(token >> 8), static_cast<unsigned char>(token)};
            // Non-blocking: a reader that stopped reading loses deliveries
            // rather than stalling everybody's. MSG_NOSIGNAL: a caller that
            // closed its end must not kill us with SIGPIPE.
            if (r->writeEnd && ::send(r->writeEnd.get(), bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                // Full buffer or a closed reading end: dropped, as documented.
            }
            return {};
        }
        case Kind::Dispatch:
            return [r, token] {
                r->queue->async([r, token] {
                    if (!r->cancelled) r->handler(token);
                });
            };
        }
        return {};
    }

    void deliver(uint32_t rawToken) {
        if (rawToken > static_cast<uint32_t>(std::numeric_limits<int>::max())) return;
        int token = static_cast<int>(rawToken);
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = registrations_.find(token);
            if (it == registrations_.end()) return; // cancelled meanwhile
            run = deliverLocked(it->second, token);
        }
        if (run) run();
    }

    // Called by whoever first notices that `c` is broken. Requests waiting
    // on it are told so and retry; the descriptor closes when the last user
    // lets go.
    void disconnect(const ConnectionPtr& c) {
        std::lock_guard<std::mutex> l(mu_);
        if (current_ != c) return;
        current_.reset();
        ::shutdown(c->fd.get(), SHUT_RDWR); // wakes the reader
        for (auto& [id, p] : pending_) p.lost = true;
        cv_.notify_all();
    }

    // Connects to the hub, starting it when nobody answers. `mayCreateRoot`
    // is false for the reader's own reconnects: a process whose root was
    // removed must not recreate it (and start a hub that would outlive it).
    UniqueFd connectOrStart(bool mayCreateRoot) {
        if (exiting()) return {};
        if (mayCreateRoot) paths::runDir();
        if (!prepareRunDir()) return {};
        std::filesystem::path socket = hubSocketPath();
        auto deadline = Clock::now() + kConnectTimeout;
        auto nextSpawn = Clock::now();
        auto delay = 2ms;
        for (;;) {
            UniqueFd fd = net::connectUnix(socket);
            if (fd) return fd;
            auto now = Clock::now();
            if (now >= deadline || exiting()) return {};
            if (now >= nextSpawn) {
                // Several clients may do this at once; the hub's lock file
                // lets one win and the others exit.
                process::spawnDetached(paths::program("notifyd"), {"--root", paths::root().string()});
                nextSpawn = now + kRespawnInterval;
            }
            std::this_thread::sleep_for(delay);
            delay = std::min<std::chrono::milliseconds>(delay * 2, 100ms);
        }
    }

    Status ensureConnected(bool mayCreateRoot) {
        std::lock_guard<std::mutex> connecting(connectMu_);
        {
            std::lock_guard<std::mutex> l(mu_);
            if (current_) return kOK;
        }
        UniqueFd fd = connectOrStart(mayCreateRoot);
        if (!fd) return kFailed;
        auto c = std::make_shared<Connection>();
        c->fd = std::move(fd);

        // Holding the write mutex from before the connection is visible until
        // the registrations are re-sent puts them ahead of any request on it.
        std::lock_guard<std::mutex> w(writeMu_);
        std::vector<uint8_t> frames;
        {
            std::lock_guard<std::mutex> l(mu_);
            // The exit handler may have stopped the reader while we were
            // connecting: nothing would read this connection's replies.
            if (exiting_) return kFailed;
            current_ = c;
            for (const auto& [token, r] : registrations_) {
                wire::Message m;
                m.type = wire::Type::Register;
                m.requestId = 0; // no reply wanted
                m.token = static_cast<uint32_t>(token);
                m.name = r->name;
                wire::encode(m, frames);
            }
            if (!readerStarted_) {
                readerStarted_ = true;
                std::thread([this] { readerLoop(); }).detach();
                std::atexit([] { shared().stopReader(); });
            }
            cv_.notify_all();
        }
        if (!frames.empty() && !net::writeAll(c->fd.get(), frames.data(), frames.size())) disconnect(c);
        return kOK;
    }

    bool wantsConnection() {
        std::lock_guard<std::mutex> l(mu_);
        return !exiting_ && !current_ && !registrations_.empty();
    }

    bool exiting() {
        std::lock_guard<std::mutex> l(mu_);
        return exiting_;
    }

    // At exit: the reader ends before the rest of the exit, instead of
    // reconnecting to a hub that is stopping, or starting one, while the
    // process (a test removing its root) goes away. Bounded: a delivery
    // stuck in a callback does not hold the exit for ever.
    void stopReader() {
        std::unique_lock<std::mutex> l(mu_);
        exiting_ = true;
        if (current_) ::shutdown(current_->fd.get(), SHUT_RDWR);
        cv_.notify_all();
        cv_.wait_for(l, 5s, [&] { return readerEnded_; });
    }

    void readerLoop() {
        for (;;) {
            ConnectionPtr c;
            {
                std::unique_lock<std::mutex> l(mu_);
                cv_.wait(l, [&] { return current_ != nullptr || exiting_; });
                if (exiting_) break;
                c = current_;
            }
            read(*c);
            disconnect(c);
            // Live registrations must hear of posts even if this process
            // never calls us again, so reconnect on our own.
            while (wantsConnection())
                if (ensureConnected(false) != kOK) {
                    std::unique_lock<std::mutex> l(mu_);
                    cv_.wait_for(l, 1s, [&] { return exiting_; });
                }
        }
        std::lock_guard<std::mutex> l(mu_);
        readerEnded_ = true;
        cv_.notify_all();
    }

    // Handles frames until the connection ends or the hub misbehaves.
    void read(Connection& c) {
        std::vector<uint8_t> buffer;
        uint8_t chunk[16384];
        for (;;) {
            ssize_t n = ::read(c.fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buffer.insert(buffer.end(), chunk, chunk + n);
            size_t pos = 0;
            for (;;) {
                wire::Message m;
                size_t used = 0;
                auto status = wire::decode(std::span(buffer).subspan(pos), m, used);
                if (status == wire::DecodeStatus::kNeedMore) break;
                if (status == wire::DecodeStatus::kMalformed) return;
                pos += used;
                if (m.type == wire::Type::Notify) {
                    deliver(m.token);
                } else if (m.type == wire::Type::Reply) {
                    std::lock_guard<std::mutex> l(mu_);
                    auto it = pending_.find(m.requestId);
                    if (it != pending_.end()) {
                        it->second.done = true;
                        it->second.status = m.status;
                        it->second.state = m.state;
                        cv_.notify_all();
                    }
                } else {
                    return; // a request type from the hub: not our protocol
                }
            }
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
        }
    }

    // Lock order: connectMu_, then writeMu_, then mu_.
    std::mutex connectMu_; // one connection attempt at a time
    std::mutex writeMu_;   // whole frames, and re-registration before requests
    std::mutex mu_;        // everything below
    std::condition_variable cv_;
    ConnectionPtr current_;
    bool readerStarted_ = false;
    bool exiting_ = false;     // the process exits: no more connections
    bool readerEnded_ = false;
    uint32_t nextRequest_ = 1;
    std::unordered_map<uint32_t, PendingReply> pending_;
    int nextToken_ = 1;
    std::map<int, RegistrationPtr> registrations_;
};

Status registerWith(std::string_view name, RegistrationPtr r, int* outToken) {
    r->name = std::string(name);
    Client& client = Client::shared();
    int token = client.add(r);
    wire::Message m;
    m.type = wire::Type::Register;
    m.token = static_cast<uint32_t>(token);
    m.name = r->name;
    Status s = client.request(m);
    if (s != kOK) {
        client.remove(token);
        // A reconnect may have registered it with the hub meanwhile.
        wire::Message undo;
        undo.type = wire::Type::Cancel;
        undo.token = static_cast<uint32_t>(token);
        client.sendIfConnected(undo);
        return s;
    }
    *outToken = token;
    return kOK;
}

} // namespace

Status post(std::string_view name) {
    if (!validName(name)) return kInvalidName;
    wire::Message m;
    m.type = wire::Type::Post;
    m.name = std::string(name);
    return Client::shared().request(m);
}

Status registerDispatch(std::string_view name, int* outToken, dispatch::QueuePtr queue,
                        std::function<void(int token)> handler) {
    if (!validName(name)) return kInvalidName;
    if (!outToken || !queue || !handler) return kInvalidRequest;
    auto r = std::make_shared<Registration>();
    r->kind = Kind::Dispatch;
    r->queue = std::move(queue);
    r->handler = std::move(handler);
    return registerWith(name, std::move(r), outToken);
}

Status registerCheck(std::string_view name, int* outToken) {
    if (!validName(name)) return kInvalidName;
    if (!outToken) return kInvalidRequest;
    auto r = std::make_shared<Registration>();
    r->kind = Kind::Check;
    return registerWith(name, std::move(r), outToken);
}

Status check(int token, bool* changed) {
    if (!changed) return kInvalidRequest;
    return Client::shared().check(token, changed);
}

Status registerFileDescriptor(std::string_view name, int* outFd, int* outToken) {
    if (!validName(name)) return kInvalidName;
    if (!outFd || !outToken) return kInvalidRequest;
    // A socket pair rather than a pipe, so that writes can refuse SIGPIPE.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return kInvalidFile;
    UniqueFd readEnd(fds[0]);
    auto r = std::make_shared<Registration>();
    r->kind = Kind::File;
    r->writeEnd.reset(fds[1]);
    // Nothing travels the other way.
    ::shutdown(fds[0], SHUT_WR);
    Status s = registerWith(name, std::move(r), outToken);
    if (s != kOK) return s;
    *outFd = readEnd.release();
    return kOK;
}

Status setState(int token, uint64_t state) {
    if (!isValidToken(token)) return kInvalidToken;
    wire::Message m;
    m.type = wire::Type::SetState;
    m.token = static_cast<uint32_t>(token);
    m.state = state;
    return Client::shared().request(m);
}

Status getState(int token, uint64_t* state) {
    if (!state) return kInvalidRequest;
    if (!isValidToken(token)) return kInvalidToken;
    wire::Message m;
    m.type = wire::Type::GetState;
    m.token = static_cast<uint32_t>(token);
    return Client::shared().request(m, state);
}

Status cancel(int token) {
    Client& client = Client::shared();
    if (!client.remove(token)) return kInvalidToken;
    wire::Message m;
    m.type = wire::Type::Cancel;
    m.requestId = 0;
    m.token = static_cast<uint32_t>(token);
    client.sendIfConnected(m);
    return kOK;
}

Status suspend(int token) { return Client::shared().suspend(token); }
Status resume(int token) { return Client::shared().resume(token); }

bool isValidToken(int token) { return Client::shared().isValid(token); }

Status getNameState(std::string_view name, uint64_t* state) {
    if (!state) return kInvalidRequest;
    int token = 0;
    if (Status s = registerCheck(name, &token); s != kOK) return s;
    const Status read = getState(token, state);
    cancel(token);
    return read;
}

Status setNameStateAndPost(std::string_view name, uint64_t state) {
    int token = 0;
    if (Status s = registerCheck(name, &token); s != kOK) return s;
    const Status set = setState(token, state);
    cancel(token);
    return set != kOK ? set : post(name);
}

} // namespace tessel::notify
