#include "platform/netstate/server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <set>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/transport.h"
#include "platform/primlib/plist.h"

namespace tessel::netstate {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.netstate", "Store");
    return kLog;
}

// Records read from one session before the others get their turn.
constexpr int kRecordsPerTurn = 32;
constexpr size_t kMaxSessionName = 256;

// The first bad key of a list, as an error text; empty when all are good.
std::string keysProblem(const std::vector<std::string>& keys) {
    for (const auto& k : keys)
        if (std::string why = checkKey(k); !why.empty()) return why;
    return {};
}

std::optional<std::vector<Pattern>> compileAll(const std::vector<std::string>& patterns, std::string& why) {
    std::vector<Pattern> out;
    out.reserve(patterns.size());
    for (const auto& p : patterns) {
        auto compiled = Pattern::compile(p, &why);
        if (!compiled) return std::nullopt;
        out.push_back(std::move(*compiled));
    }
    return out;
}

// Keeps the first occurrence of each key, in order.
void appendUnique(std::vector<std::string>& to, std::set<std::string>& seen, const std::string& key) {
    if (seen.insert(key).second) to.push_back(key);
}

} // namespace

struct Server::Client {
    UniqueFd fd;
    pid_t pid = 0;
    std::string name;
    bool greeted = false;
    bool dead = false;
    std::unordered_set<std::string> keys;
    std::vector<Pattern> patterns;
    std::deque<wire::Bytes> out;
    size_t outBytes = 0;

    bool watches(const std::string& key) const {
        if (keys.count(key)) return true;
        for (const auto& p : patterns)
            if (p.matches(key)) return true;
        return false;
    }
};

Server::Server(UniqueFd listener) : listener_(std::move(listener)) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

Server::~Server() = default;

void Server::stop() {
    uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
        // The counter is full: a wake-up is pending anyway.
    }
}

void Server::run(bool watchRoot) {
    using Clock = std::chrono::steady_clock;
    auto nextRootCheck = Clock::now();
    std::vector<pollfd> fds;
    while (!stopping_) {
        if (watchRoot && Clock::now() >= nextRootCheck) {
            struct stat st;
            if (::stat(paths::root().c_str(), &st) != 0) {
                logger().notice("TESSEL_ROOT %{public}s is gone; the store ends", paths::root().string());
                return;
            }
            nextRootCheck = Clock::now() + std::chrono::seconds(1);
        }
        fds.clear();
        fds.push_back({listener_.get(), POLLIN, 0});
        fds.push_back({wake_.get(), POLLIN, 0});
        for (const auto& c : clients_)
            fds.push_back({c->fd.get(), short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        int n = ::poll(fds.data(), fds.size(), 1000);
        if (n < 0) {
            if (errno == EINTR) continue;
            logger().fault("poll failed: %{public}s", std::strerror(errno));
            return;
        }
        if (fds[1].revents) {
            uint64_t v;
            if (::read(wake_.get(), &v, sizeof v) == sizeof v) stopping_ = true;
        }
        // Clients first: the ones accepted below have no entry in `fds`.
        const size_t polled = fds.size() - 2;
        for (size_t i = 0; i < polled && i < clients_.size(); ++i) {
            Client& c = *clients_[i];
            short ev = fds[i + 2].revents;
            if (c.dead || !ev) continue;
            if ((ev & POLLOUT) && !flush(c)) continue;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                if (!readFrom(c) && !c.dead) drop(c, nullptr);
            }
        }
        if (fds[0].revents & POLLIN) accept();
        std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->dead; });
    }
}

void Server::accept() {
    for (;;) {
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        UniqueFd conn(fd);
        size_t live = std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->dead; });
        if (live >= kMaxClients) {
            logger().error("Refusing a session: already %zu sessions", live);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = std::move(conn);
        if (auto cred = net::peerCredentials(c->fd.get())) c->pid = cred->pid;
        clients_.push_back(std::move(c));
    }
}

bool Server::readFrom(Client& c) {
    for (int i = 0; i < kRecordsPerTurn && !c.dead; ++i) {
        switch (transport::recvRecord(c.fd.get(), buffer_, false)) {
        case transport::RecvResult::WouldBlock:
            return true;
        case transport::RecvResult::Closed:
            drop(c, nullptr);
            return false;
        case transport::RecvResult::Oversized:
            drop(c, "record too large");
            return false;
        case transport::RecvResult::Failed:
            drop(c, "receive failed");
            return false;
        case transport::RecvResult::Record:
            break;
        }
        auto request = wire::decodeRequest(buffer_);
        if (!request) {
            drop(c, "malformed record");
            return false;
        }
        if (!handle(c, *request)) return false;
    }
    return true;
}

void Server::drop(Client& c, const char* why) {
    if (c.dead) return;
    if (why)
        logger().error("Dropping session \"%{public}s\" (pid %d): %{public}s", c.name, static_cast<int>(c.pid),
                       why);
    c.dead = true;
    c.fd.reset();
    c.out.clear();
    c.outBytes = 0;
}

void Server::queue(Client& c, std::vector<wire::Bytes> records) {
    if (c.dead) return;
    for (auto& r : records) {
        c.outBytes += r.size();
        c.out.push_back(std::move(r));
    }
    if (c.outBytes > kMaxUnreadBytes) {
        drop(c, "too much left unread");
        return;
    }
    flush(c);
}

bool Server::flush(Client& c) {
    while (!c.out.empty()) {
        const auto& r = c.out.front();
        if (!transport::sendRecord(c.fd.get(), r, false)) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            drop(c, nullptr); // gone; its end of the socket is closed
            return false;
        }
        c.outBytes -= r.size();
        c.out.pop_front();
    }
    return true;
}

void Server::reply(Client& c, const wire::Request& r, wire::Message m) {
    m.type = wire::MessageType::Reply;
    m.serial = r.serial;
    queue(c, wire::encodeMessage(m, r.type));
}

bool Server::replyError(Client& c, const wire::Request& r, int64_t status, std::string text) {
    wire::Message m;
    m.status = static_cast<uint32_t>(status);
    m.text = std::move(text);
    reply(c, r, std::move(m));
    return true;
}

void Server::notifyWatchers(const std::vector<std::string>& changed) {
    if (changed.empty()) return;
    for (auto& c : clients_) {
        if (c->dead || !c->greeted) continue;
        wire::Message m;
        m.type = wire::MessageType::Changed;
        for (const auto& k : changed)
            if (c->watches(k)) m.keys.push_back(k);
        if (!m.keys.empty()) queue(*c, wire::encodeMessage(m));
    }
}

Server::Outcome Server::setMultiple(const wire::ValuePairs& set, const std::vector<std::string>& remove,
                                    const std::vector<std::string>& notify) {
    Outcome o;
    // Everything is checked before anything changes: a request is applied
    // whole or not at all.
    std::vector<prim::Ref<prim::Value>> values;
    values.reserve(set.size());
    for (const auto& [key, bytes] : set) {
        if (std::string why = checkKey(key); !why.empty()) return {kInvalidKey, why, {}};
        prim::PlistFormat format;
        auto v = prim::readPlist(std::span<const uint8_t>(bytes), &format);
        if (!v || format != prim::PlistFormat::Binary)
            return {kInvalidValue, "value of \"" + key + "\" is not a binary property list", {}};
        values.push_back(v.value());
    }
    if (std::string why = keysProblem(remove); !why.empty()) return {kInvalidKey, why, {}};
    if (std::string why = keysProblem(notify); !why.empty()) return {kInvalidKey, why, {}};

    // Size after the change, counting a key set twice once (the last wins).
    size_t bytes = storeBytes_, count = store_.size();
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < set.size(); ++i) last[set[i].first] = i;
    for (const auto& [key, i] : last) {
        auto it = store_.find(key);
        if (it != store_.end()) bytes -= key.size() + it->second.bytes.size();
        else ++count;
        bytes += key.size() + set[i].second.size();
    }
    if (count > kMaxStoreKeys || bytes > kMaxStoreBytes) return {kStoreFull, "the store is full", {}};

    std::set<std::string> seen;
    for (size_t i = 0; i < set.size(); ++i) {
        const std::string& key = set[i].first;
        auto it = store_.find(key);
        if (it != store_.end()) {
            if (prim::equal(it->second.value, values[i])) continue;
            storeBytes_ -= key.size() + it->second.bytes.size();
            it->second = Entry{values[i], set[i].second};
        } else {
            store_.emplace(key, Entry{values[i], set[i].second});
        }
        storeBytes_ += key.size() + set[i].second.size();
        appendUnique(o.changed, seen, key);
    }
    for (const auto& key : remove) {
        auto it = store_.find(key);
        if (it == store_.end()) continue;
        storeBytes_ -= key.size() + it->second.bytes.size();
        store_.erase(it);
        appendUnique(o.changed, seen, key);
    }
    for (const auto& key : notify) appendUnique(o.changed, seen, key);
    return o;
}

bool Server::handle(Client& c, const wire::Request& r) {
    using T = wire::MessageType;
    if (!c.greeted && r.type != T::Hello) {
        drop(c, "request before hello");
        return false;
    }
    wire::Message ok;
    switch (r.type) {
    case T::Hello:
        c.name = r.key.substr(0, kMaxSessionName);
        c.greeted = true;
        reply(c, r, ok);
        return true;

    case T::CopyValue: {
        if (std::string why = checkKey(r.key); !why.empty()) return replyError(c, r, kInvalidKey, why);
        auto it = store_.find(r.key);
        if (it == store_.end()) return replyError(c, r, kNoKey, "no value for \"" + r.key + "\"");
        ok.value = it->second.bytes;
        reply(c, r, std::move(ok));
        return true;
    }

    case T::CopyMultiple: {
        if (std::string why = keysProblem(r.keys); !why.empty()) return replyError(c, r, kInvalidKey, why);
        std::string why;
        auto patterns = compileAll(r.patterns, why);
        if (!patterns) return replyError(c, r, kInvalidPattern, why);
        std::set<std::string> wanted(r.keys.begin(), r.keys.end());
        for (const auto& [key, entry] : store_) {
            bool take = wanted.count(key) > 0;
            for (size_t i = 0; !take && i < patterns->size(); ++i) take = (*patterns)[i].matches(key);
            if (take) ok.pairs.emplace_back(key, entry.bytes);
        }
        reply(c, r, std::move(ok));
        return true;
    }

    case T::SetValue:
    case T::SetMultiple: {
        Outcome o = r.type == T::SetValue ? setMultiple({{r.key, r.value}}, {}, {})
                                          : setMultiple(r.set, r.remove, r.notify);
        if (o.status != kOK) return replyError(c, r, o.status, o.text);
        reply(c, r, ok);
        notifyWatchers(o.changed);
        return true;
    }

    case T::RemoveValue: {
        if (std::string why = checkKey(r.key); !why.empty()) return replyError(c, r, kInvalidKey, why);
        if (!store_.count(r.key)) return replyError(c, r, kNoKey, "no value for \"" + r.key + "\"");
        Outcome o = setMultiple({}, {r.key}, {});
        reply(c, r, ok);
        notifyWatchers(o.changed);
        return true;
    }

    case T::NotifyValue: {
        if (std::string why = checkKey(r.key); !why.empty()) return replyError(c, r, kInvalidKey, why);
        reply(c, r, ok);
        notifyWatchers({r.key});
        return true;
    }

    case T::CopyKeyList: {
        std::string why;
        auto p = Pattern::compile(r.key, &why);
        if (!p) return replyError(c, r, kInvalidPattern, why);
        for (const auto& [key, entry] : store_)
            if (p->matches(key)) ok.keys.push_back(key);
        reply(c, r, std::move(ok));
        return true;
    }

    case T::SetNotificationKeys: {
        if (std::string why = keysProblem(r.keys); !why.empty()) return replyError(c, r, kInvalidKey, why);
        if (r.keys.size() > kMaxWatchKeys || r.patterns.size() > kMaxWatchPatterns)
            return replyError(c, r, kStoreFull, "too many keys or patterns to watch");
        std::string why;
        auto patterns = compileAll(r.patterns, why);
        if (!patterns) return replyError(c, r, kInvalidPattern, why);
        c.keys = std::unordered_set<std::string>(r.keys.begin(), r.keys.end());
        c.patterns = std::move(*patterns);
        reply(c, r, ok);
        return true;
    }

    case T::Reply:
    case T::Changed:
        break;
    }
    drop(c, "not a request");
    return false;
}

} // namespace tessel::netstate
