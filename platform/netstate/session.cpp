// Sessions: one SOCK_SEQPACKET connection to netstated each.
//
// Requests are synchronous: the caller sends one record and reads until
// its reply, under the session's mutex. Change notices that arrive in
// between, or while the session is idle (read by a dispatch read source
// or a run-loop descriptor source), go into one FIFO of events, which is
// delivered on the session's queue or run loop, one event at a time and in
// order. No lock is held while a callback runs, so callbacks may call the
// session.
#include <sys/socket.h>
#include <sys/time.h>

#include <deque>
#include <mutex>
#include <set>

#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/pattern.h"
#include "platform/netstate/protocol.h"
#include "platform/netstate/transport.h"
#include "platform/primlib/plist.h"

namespace tessel::netstate {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.netstate", "Session");
    return kLog;
}

// Generous: the store answers at once unless it is stopped or gone.
constexpr int kReplyTimeoutSeconds = 30;
constexpr size_t kMaxPendingEvents = 1024;

prim::Ref<prim::Error> makeError(int64_t status, std::string text = {}) {
    if (text.empty()) text = statusText(status);
    return prim::makeError(kErrorDomain, status, std::move(text));
}

struct Connection {
    UniqueFd fd;
    wire::Assembler assembler;
};
using ConnectionPtr = std::shared_ptr<Connection>;

} // namespace

class SessionImpl final : public Session, public std::enable_shared_from_this<SessionImpl> {
public:
    SessionImpl(std::string name, ChangeCallback cb) : name_(std::move(name)), onChange_(std::move(cb)) {}
    ~SessionImpl() override;

    const std::string& name() const { return name_; }

    prim::Result<void> setDispatchQueue(dispatch::QueuePtr queue);
    void schedule(runloop::RunLoop& loop, const runloop::Mode& mode);
    void unschedule(runloop::RunLoop& loop, const runloop::Mode& mode);
    void setChangeCallback(ChangeCallback cb) {
        std::lock_guard<std::mutex> lock(mu_);
        onChange_ = std::move(cb);
    }
    void setDisconnectCallback(DisconnectCallback cb) {
        std::lock_guard<std::mutex> lock(mu_);
        onDisconnect_ = std::move(cb);
    }
    prim::Result<void> setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns);

    // Sends `request` and returns the store's successful reply, or the
    // error (the store's own, or one of this side).
    prim::Result<wire::Message> call(wire::Request request);

private:
    struct Event {
        bool disconnect = false;
        std::vector<std::string> keys;
    };
    // How an exchange on a connection ended.
    enum class Failure { None, Lost, Timeout, Protocol };

    prim::Result<wire::Message> callLocked(wire::Request& request);
    Failure exchangeLocked(Connection& c, wire::Request& request, wire::Message& reply);
    prim::Ref<prim::Error> connectLocked();
    void loseConnectionLocked();
    void attachLocked();
    void detachLocked();
    void pushEventLocked(Event e);
    void scheduleDrainLocked();
    bool scheduledLocked() const { return queue_ || (loop_ && !modes_.empty()); }

    void onReadable(const ConnectionPtr& c);
    void drain();

    const std::string name_;
    std::mutex mu_;
    ChangeCallback onChange_;
    DisconnectCallback onDisconnect_;

    ConnectionPtr conn_;
    uint32_t serial_ = 0;
    std::vector<std::string> keys_, patterns_;
    std::vector<uint8_t> buf_;

    dispatch::QueuePtr queue_;
    dispatch::SourcePtr readSource_;
    runloop::RunLoop* loop_ = nullptr;
    std::set<runloop::Mode> modes_;
    runloop::FdSourcePtr fdSource_;
    runloop::SourcePtr deliverSource_;

    std::deque<Event> pending_;
    bool delivering_ = false;
    bool overflowLogged_ = false;
};

namespace {
SessionImpl& impl(Session* s) { return *static_cast<SessionImpl*>(s); }
} // namespace

SessionImpl::~SessionImpl() {
    std::lock_guard<std::mutex> lock(mu_);
    detachLocked();
    if (deliverSource_) deliverSource_->invalidate();
}

// ---------------------------------------------------------------- requests

SessionImpl::Failure SessionImpl::exchangeLocked(Connection& c, wire::Request& r, wire::Message& reply) {
    r.serial = ++serial_;
    auto record = wire::encodeRequest(r);
    if (!record) return Failure::Protocol; // callers check sizes first
    if (!transport::sendRecord(c.fd.get(), *record, true))
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Failure::Timeout : Failure::Lost;
    bool sawChanges = false;
    Failure result = Failure::None;
    for (;;) {
        auto got = transport::recvRecord(c.fd.get(), buf_, true);
        if (got == transport::RecvResult::WouldBlock) {
            result = Failure::Timeout;
            break;
        }
        if (got != transport::RecvResult::Record) {
            result = got == transport::RecvResult::Oversized ? Failure::Protocol : Failure::Lost;
            break;
        }
        auto step = c.assembler.add(buf_, r.type);
        if (step == wire::Assembler::Step::Incomplete) continue;
        if (step == wire::Assembler::Step::Malformed) {
            result = Failure::Protocol;
            break;
        }
        wire::Message m = c.assembler.take();
        if (m.type == wire::MessageType::Changed) {
            pushEventLocked(Event{false, std::move(m.keys)});
            sawChanges = true;
            continue;
        }
        if (m.serial != r.serial) {
            result = Failure::Protocol;
            break;
        }
        reply = std::move(m);
        break;
    }
    if (sawChanges) scheduleDrainLocked();
    return result;
}

prim::Ref<prim::Error> SessionImpl::connectLocked() {
    UniqueFd fd;
    if (transport::connectToStore(&fd) != kOK) return makeError(kStoreUnavailable, "the store cannot be reached");
    timeval tv{kReplyTimeoutSeconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto c = std::make_shared<Connection>();
    c->fd = std::move(fd);

    wire::Request hello;
    hello.type = wire::MessageType::Hello;
    hello.key = name_;
    wire::Message reply;
    if (exchangeLocked(*c, hello, reply) != Failure::None || reply.status != kOK)
        return makeError(kStoreUnavailable, "the store did not answer");
    if (!keys_.empty() || !patterns_.empty()) {
        wire::Request watch;
        watch.type = wire::MessageType::SetNotificationKeys;
        watch.keys = keys_;
        watch.patterns = patterns_;
        if (exchangeLocked(*c, watch, reply) != Failure::None)
            return makeError(kStoreUnavailable, "the store did not answer");
        if (reply.status != kOK)
            logger().error("Session %{public}s: the store refused its watches again: %{public}s", name_, reply.text);
    }
    conn_ = std::move(c);
    attachLocked();
    return nullptr;
}

void SessionImpl::loseConnectionLocked() {
    if (!conn_) return;
    detachLocked();
    conn_.reset();
    pushEventLocked(Event{true, {}});
    scheduleDrainLocked();
}

prim::Result<wire::Message> SessionImpl::callLocked(wire::Request& r) {
    if (!wire::encodeRequest(r)) return makeError(kTooLarge, "request larger than a record");
    for (int attempt = 0;; ++attempt) {
        if (!conn_)
            if (auto err = connectLocked()) return err;
        wire::Message reply;
        Failure f = exchangeLocked(*conn_, r, reply);
        if (f == Failure::None) {
            if (reply.status != kOK) return makeError(reply.status, reply.text);
            return reply;
        }
        loseConnectionLocked();
        // A store that went away since the last call is the usual case:
        // the request is tried once more, on a new connection.
        if (f == Failure::Lost && attempt == 0) continue;
        if (f == Failure::Protocol) return makeError(kProtocolError, "the store sent a malformed answer");
        return makeError(kStoreUnavailable, f == Failure::Timeout ? "the store did not answer in time"
                                                                  : "the store went away");
    }
}

prim::Result<wire::Message> SessionImpl::call(wire::Request r) {
    std::lock_guard<std::mutex> lock(mu_);
    return callLocked(r);
}

prim::Result<void> SessionImpl::setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) {
    for (const auto& k : keys)
        if (std::string why = checkKey(k); !why.empty()) return makeError(kInvalidKey, why);
    for (const auto& p : patterns)
        if (std::string why = checkPattern(p); !why.empty()) return makeError(kInvalidPattern, why);
    std::lock_guard<std::mutex> lock(mu_);
    auto oldKeys = std::exchange(keys_, keys);
    auto oldPatterns = std::exchange(patterns_, patterns);
    // A new connection registers the watches itself.
    if (!conn_) {
        auto err = connectLocked();
        if (!err) return {};
        // Kept: the next connection registers them.
        return err;
    }
    wire::Request r;
    r.type = wire::MessageType::SetNotificationKeys;
    r.keys = std::move(keys);
    r.patterns = std::move(patterns);
    auto reply = callLocked(r);
    if (!reply && reply.error()->code() != kStoreUnavailable) {
        keys_ = std::move(oldKeys);
        patterns_ = std::move(oldPatterns);
        return reply.error();
    }
    if (!reply) return reply.error();
    return {};
}

// -------------------------------------------------------------- scheduling

void SessionImpl::attachLocked() {
    if (!conn_) return;
    std::weak_ptr<SessionImpl> weak = weak_from_this();
    ConnectionPtr c = conn_;
    if (queue_ && !readSource_) {
        readSource_ = dispatch::Source::createRead(c->fd.get(), queue_);
        readSource_->setEventHandler([weak, c] {
            if (auto s = weak.lock()) s->onReadable(c);
        });
        // The descriptor stays open until the source is done with it.
        readSource_->setCancelHandler([c] {});
        readSource_->activate();
    }
    if (loop_ && !modes_.empty() && !fdSource_) {
        fdSource_ = runloop::FdSource::create(c->fd.get(), uint32_t(runloop::FdEvent::Readable), [weak, c](uint32_t) {
            if (auto s = weak.lock()) s->onReadable(c);
        });
        for (const auto& m : modes_) loop_->addFdSource(fdSource_, m);
    }
}

void SessionImpl::detachLocked() {
    if (readSource_) {
        readSource_->cancel();
        readSource_.reset();
    }
    if (fdSource_) {
        fdSource_->invalidate();
        fdSource_.reset();
    }
}

prim::Result<void> SessionImpl::setDispatchQueue(dispatch::QueuePtr queue) {
    std::lock_guard<std::mutex> lock(mu_);
    if (loop_) return makeError(kInvalidArgument, "the session is scheduled on a run loop");
    if (queue == queue_) return {};
    if (readSource_) {
        readSource_->cancel();
        readSource_.reset();
    }
    queue_ = std::move(queue);
    attachLocked();
    scheduleDrainLocked();
    return {};
}

void SessionImpl::schedule(runloop::RunLoop& loop, const runloop::Mode& mode) {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_ || (loop_ && loop_ != &loop)) {
        logger().error("Session %{public}s is scheduled elsewhere; not adding it to a run loop", name_);
        return;
    }
    if (!loop_) {
        loop_ = &loop;
        std::weak_ptr<SessionImpl> weak = weak_from_this();
        deliverSource_ = runloop::Source::create([weak] {
            if (auto s = weak.lock()) s->drain();
        });
    }
    if (!modes_.insert(mode).second) return;
    loop.addSource(deliverSource_, mode);
    if (fdSource_) loop.addFdSource(fdSource_, mode);
    else attachLocked();
    scheduleDrainLocked();
}

void SessionImpl::unschedule(runloop::RunLoop& loop, const runloop::Mode& mode) {
    std::lock_guard<std::mutex> lock(mu_);
    if (loop_ != &loop || !modes_.erase(mode)) return;
    loop.removeSource(deliverSource_, mode);
    if (fdSource_) loop.removeFdSource(fdSource_, mode);
    if (modes_.empty()) {
        deliverSource_->invalidate();
        deliverSource_.reset();
        if (fdSource_) {
            fdSource_->invalidate();
            fdSource_.reset();
        }
        loop_ = nullptr;
    }
}

// ---------------------------------------------------------------- delivery

void SessionImpl::pushEventLocked(Event e) {
    if (pending_.size() >= kMaxPendingEvents) {
        if (!overflowLogged_)
            logger().error("Session %{public}s is not delivering; dropping its oldest changes", name_);
        overflowLogged_ = true;
        pending_.pop_front();
    }
    pending_.push_back(std::move(e));
}

void SessionImpl::scheduleDrainLocked() {
    if (pending_.empty()) return;
    std::weak_ptr<SessionImpl> weak = weak_from_this();
    if (queue_) {
        queue_->async([weak] {
            if (auto s = weak.lock()) s->drain();
        });
    } else if (loop_ && deliverSource_) {
        deliverSource_->signal();
        loop_->wakeUp();
    }
}

void SessionImpl::onReadable(const ConnectionPtr& c) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (conn_ != c) return; // a connection given up meanwhile
        bool lost = false;
        for (;;) {
            auto got = transport::recvRecord(c->fd.get(), buf_, false);
            if (got == transport::RecvResult::WouldBlock) break;
            if (got != transport::RecvResult::Record) {
                lost = true;
                break;
            }
            // No request is in flight: only change notices may come.
            auto step = c->assembler.add(buf_, wire::MessageType::Hello);
            if (step == wire::Assembler::Step::Incomplete) continue;
            wire::Message m;
            if (step == wire::Assembler::Step::Complete) m = c->assembler.take();
            if (step == wire::Assembler::Step::Malformed || m.type != wire::MessageType::Changed) {
                logger().error("Session %{public}s: unexpected record from the store", name_);
                lost = true;
                break;
            }
            pushEventLocked(Event{false, std::move(m.keys)});
        }
        if (lost) {
            detachLocked();
            conn_.reset();
            pushEventLocked(Event{true, {}});
        }
    }
    drain();
}

void SessionImpl::drain() {
    std::unique_lock<std::mutex> lock(mu_);
    // One delivery at a time, so events keep their order even on a
    // concurrent queue; a drain running elsewhere takes what came meanwhile.
    if (delivering_) return;
    delivering_ = true;
    while (!pending_.empty() && scheduledLocked()) {
        Event e = std::move(pending_.front());
        pending_.pop_front();
        if (e.disconnect) {
            DisconnectCallback cb = onDisconnect_;
            lock.unlock();
            if (cb) cb(*this);
            lock.lock();
            // A session that only watches would otherwise stay deaf until
            // its next call.
            if (!conn_ && (!keys_.empty() || !patterns_.empty())) {
                if (auto err = connectLocked())
                    logger().info("Session %{public}s: not reconnected yet: %{public}s", name_, err->message());
            }
        } else {
            ChangeCallback cb = onChange_;
            lock.unlock();
            if (cb) cb(*this, e.keys);
            lock.lock();
        }
    }
    delivering_ = false;
}

// ------------------------------------------------------------- the facade

SessionPtr Session::create(std::string name, ChangeCallback callback) {
    return std::make_shared<SessionImpl>(std::move(name), std::move(callback));
}

Session::~Session() = default;

const std::string& Session::name() const { return static_cast<const SessionImpl*>(this)->name(); }

prim::Result<void> Session::setDispatchQueue(dispatch::QueuePtr queue) {
    return impl(this).setDispatchQueue(std::move(queue));
}

void Session::scheduleWithRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) { impl(this).schedule(loop, mode); }

void Session::unscheduleFromRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) {
    impl(this).unschedule(loop, mode);
}

void Session::setChangeCallback(ChangeCallback callback) { impl(this).setChangeCallback(std::move(callback)); }

void Session::setDisconnectCallback(DisconnectCallback callback) {
    impl(this).setDisconnectCallback(std::move(callback));
}

prim::Result<void> Session::setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) {
    return impl(this).setNotificationKeys(std::move(keys), std::move(patterns));
}

namespace {

prim::Result<wire::Bytes> encodeValue(const prim::Value& value) {
    auto bytes = prim::writePlist(value, prim::PlistFormat::Binary);
    if (!bytes) return makeError(kInvalidValue, bytes.error()->message());
    return std::move(bytes.value());
}

prim::Result<prim::Ref<prim::Value>> decodeValue(const wire::Bytes& bytes) {
    auto v = prim::readPlist(std::span<const uint8_t>(bytes));
    if (!v) return makeError(kProtocolError, "the store sent an unreadable value");
    return v.value();
}

prim::Ref<prim::Error> checkKeys(const std::vector<std::string>& keys) {
    for (const auto& k : keys)
        if (std::string why = checkKey(k); !why.empty()) return makeError(kInvalidKey, why);
    return nullptr;
}

wire::Request keyRequest(wire::MessageType type, std::string_view key) {
    wire::Request r;
    r.type = type;
    r.key = std::string(key);
    return r;
}

} // namespace

prim::Result<prim::Ref<prim::Value>> Session::copyValue(std::string_view key) {
    if (std::string why = checkKey(key); !why.empty()) return makeError(kInvalidKey, why);
    auto reply = impl(this).call(keyRequest(wire::MessageType::CopyValue, key));
    if (!reply) return reply.error();
    return decodeValue(reply->value);
}

prim::Result<prim::Ref<prim::Dictionary>> Session::copyMultiple(const std::vector<std::string>& keys,
                                                                const std::vector<std::string>& patterns) {
    if (auto err = checkKeys(keys)) return err;
    for (const auto& p : patterns)
        if (std::string why = checkPattern(p); !why.empty()) return makeError(kInvalidPattern, why);
    wire::Request r;
    r.type = wire::MessageType::CopyMultiple;
    r.keys = keys;
    r.patterns = patterns;
    auto reply = impl(this).call(std::move(r));
    if (!reply) return reply.error();
    auto out = prim::Dictionary::make();
    for (const auto& [k, bytes] : reply->pairs) {
        auto v = decodeValue(bytes);
        if (!v) return v.error();
        out->set(k, v.value());
    }
    return out;
}

prim::Result<void> Session::setValue(std::string_view key, prim::ValueArg value) {
    if (std::string why = checkKey(key); !why.empty()) return makeError(kInvalidKey, why);
    auto bytes = encodeValue(*value.get());
    if (!bytes) return bytes.error();
    wire::Request r = keyRequest(wire::MessageType::SetValue, key);
    r.value = std::move(bytes.value());
    auto reply = impl(this).call(std::move(r));
    if (!reply) return reply.error();
    return {};
}

prim::Result<void> Session::setMultiple(const prim::Dictionary& toSet, const std::vector<std::string>& toRemove,
                                        const std::vector<std::string>& toNotify) {
    wire::Request r;
    r.type = wire::MessageType::SetMultiple;
    for (const auto& e : toSet) {
        auto key = prim::cast<prim::String>(e.key);
        if (!key) return makeError(kInvalidKey, "keys must be strings");
        if (std::string why = checkKey(key->value()); !why.empty()) return makeError(kInvalidKey, why);
        auto bytes = encodeValue(*e.value);
        if (!bytes) return bytes.error();
        r.set.emplace_back(key->value(), std::move(bytes.value()));
    }
    if (auto err = checkKeys(toRemove)) return err;
    if (auto err = checkKeys(toNotify)) return err;
    r.remove = toRemove;
    r.notify = toNotify;
    auto reply = impl(this).call(std::move(r));
    if (!reply) return reply.error();
    return {};
}

prim::Result<void> Session::removeValue(std::string_view key) {
    if (std::string why = checkKey(key); !why.empty()) return makeError(kInvalidKey, why);
    auto reply = impl(this).call(keyRequest(wire::MessageType::RemoveValue, key));
    if (!reply) return reply.error();
    return {};
}

prim::Result<void> Session::notifyValue(std::string_view key) {
    if (std::string why = checkKey(key); !why.empty()) return makeError(kInvalidKey, why);
    auto reply = impl(this).call(keyRequest(wire::MessageType::NotifyValue, key));
    if (!reply) return reply.error();
    return {};
}

prim::Result<std::vector<std::string>> Session::copyKeyList(std::string_view pattern) {
    if (std::string why = checkPattern(pattern); !why.empty()) return makeError(kInvalidPattern, why);
    auto reply = impl(this).call(keyRequest(wire::MessageType::CopyKeyList, pattern));
    if (!reply) return reply.error();
    return std::move(reply->keys);
}

} // namespace tessel::netstate
