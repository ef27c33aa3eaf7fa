#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/internal.h"
#include "platform/hopwire/wire.h"
#include "platform/security/security.h"
#include "platform/warden/warden.h"

namespace tessel::hopwire {

using detail::IoLoop;
using detail::logger;

namespace {

// Reading stops while this many events wait for the handler, and starts
// again once half of them have been delivered.
constexpr size_t kMaxWaitingEvents = 1024;
// Records read per wake-up before other sockets get their turn.
constexpr int kReadBudget = 64;

struct SyncWait {
    std::mutex mu;
    std::condition_variable cv;
    Ref<Object> result;
    bool readerFree = false; // the socket's reader let go: this caller may read for its reply
};

struct Pending {
    dispatch::QueuePtr queue;
    ReplyHandler handler;
    std::shared_ptr<SyncWait> sync;
};

struct OutFrame {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds; // sent with the first record, then closed
    size_t offset = 0;
};

struct Record {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
    bool truncated = false;        // longer than a record may be
    bool controlTruncated = false; // descriptors dropped by the kernel
};

// Records taken by one read: a socket that holds fewer is drained, so the
// reader needs no further read to find it empty.
constexpr int kRecordBatch = 2;

// Reads up to kRecordBatch records in one call into `out`, each with its
// size in `sizes` (0: end of stream; an empty record counts as one).
// Returns how many were read, -1 with errno set. `wait`: blocks for the
// first record until the socket's receive time-out (EAGAIN) or a signal
// (EINTR); never otherwise.
int receiveRecords(int fd, Record* out, size_t* sizes, bool wait = false) {
    constexpr size_t kSlot = wire::kMaxRecordSize + 1; // one more byte shows an oversized record
    // The reader's own: one reader per socket at a time, one socket per thread.
    thread_local std::vector<uint8_t> scratch;
    scratch.resize(kSlot * kRecordBatch);
    alignas(cmsghdr) char control[kRecordBatch][CMSG_SPACE(sizeof(int) * (wire::kMaxFds + 1))];
    iovec iov[kRecordBatch];
    mmsghdr msgs[kRecordBatch];
    std::memset(msgs, 0, sizeof msgs);
    for (int i = 0; i < kRecordBatch; ++i) {
        iov[i] = iovec{scratch.data() + size_t(i) * kSlot, kSlot};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = control[i];
        msgs[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    int got;
    do {
        got = ::recvmmsg(fd, msgs, kRecordBatch, (wait ? MSG_WAITFORONE : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC, nullptr);
    } while (got < 0 && errno == EINTR && !wait);
    if (got < 0) return -1;
    for (int k = 0; k < got; ++k) {
        msghdr& msg = msgs[k].msg_hdr;
        const size_t n = msgs[k].msg_len;
        net::takeReceivedFds(msg, [&](int received) { out[k].fds.emplace_back(received); });
        out[k].truncated = (msg.msg_flags & MSG_TRUNC) || n > wire::kMaxRecordSize;
        out[k].controlTruncated = (msg.msg_flags & MSG_CTRUNC) != 0;
        const uint8_t* data = scratch.data() + size_t(k) * kSlot;
        out[k].bytes.assign(data, data + std::min(n, wire::kMaxRecordSize));
        sizes[k] = n;
    }
    return got;
}

// Sends one record without waiting. False with errno set.
bool sendRecord(int fd, const uint8_t* data, size_t size, const std::vector<UniqueFd>& fds) {
    iovec iov{const_cast<uint8_t*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control;
    if (!fds.empty()) {
        control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        for (size_t i = 0; i < fds.size(); ++i) {
            int v = fds[i].get();
            std::memcpy(CMSG_DATA(cm) + i * sizeof(int), &v, sizeof v);
        }
    }
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

Ref<Error> frameError(const prim::Ref<prim::Error>& e) {
    return Error::make(Error::kConnectionInvalid, "malformed message: " + e->message());
}

} // namespace

struct Connection::Impl : detail::IoHandler, std::enable_shared_from_this<Connection::Impl> {
    enum class Kind { Client, Accepted, Socket };
    enum class State { Idle, Connecting, Connected, Invalid };

    using Start = detail::Mailbox<Ref<Object>>::Start;

    // What the I/O thread's read leaves to start once it is done: the
    // delivery of a message, or the handler of a reply (at most one of the
    // two, so that they start in the order they came). Either may run on
    // the I/O thread itself when its queue is idle; what is left starts on
    // its queue when this goes.
    struct Held {
        std::optional<Start> delivery;
        dispatch::QueuePtr replyQueue;
        dispatch::Block reply;

        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { release(); }

        void release() {
            delivery.reset();
            if (reply) replyQueue->async(std::move(reply));
            reply = nullptr;
        }
        // The delivery's Start for a message read now; a reply read before
        // it starts first.
        Start& deliveryStart() {
            if (reply) release();
            return delivery ? *delivery : delivery.emplace();
        }
        // Holds a reply's handler; what was held before it starts first.
        void holdReply(dispatch::QueuePtr queue, dispatch::Block handler) {
            release();
            replyQueue = std::move(queue);
            reply = std::move(handler);
        }
        void runHere() {
            if (delivery) delivery->runHere();
            if (reply && replyQueue->trySync(reply)) reply = nullptr;
        }
    };

    Impl(Kind k, std::string name, dispatch::QueuePtr queue)
        : kind(k), serviceName(std::move(name)),
          mailbox(std::make_shared<detail::Mailbox<Ref<Object>>>(std::move(queue))) {}

    const Kind kind;
    const std::string serviceName;
    const std::shared_ptr<detail::Mailbox<Ref<Object>>> mailbox;
    std::weak_ptr<Connection> owner;

    mutable std::mutex mu;
    State state = State::Idle;
    bool activated = false;
    UniqueFd fd;
    uint64_t ioToken = 0;
    uint64_t generation = 0; // counts sockets, so that stale reads are recognised
    bool writeBroken = false;
    bool readPaused = false;
    // readPaused as seen without the lock: a delivery takes the lock to
    // start reading again only while reading is paused, so that the thread
    // delivering does not meet the reader at the lock after every message.
    std::atomic<bool> readPausedSeen{false};
    // What the I/O thread watches the socket for: input, except while a
    // caller reads it itself, and room to write, only while output waits
    // (every read by the peer would wake it otherwise).
    bool inWatched = true, outWatched = false;
    // Who reads the socket: the I/O thread, or a sendWithReplySync caller
    // waiting for its reply, which so needs no hand-off from the I/O
    // thread. One at a time: `rx` and `scratch` are the reader's, and the
    // socket closes only once the reader lets go (`retired` until then).
    // With two loop threads, the I/O reader may be either of them.
    enum class Reader { None, Io, Sync };
    Reader reader = Reader::None;
    bool readMissed = false; // the I/O thread saw input while another reader had the socket
    std::vector<std::shared_ptr<SyncWait>> readerWaiters;
    // The socket's receive time-out, which bounds a sync caller's waiting
    // read (zero: none); the reader's. Set again only when a caller's
    // deadline calls for another step.
    std::chrono::milliseconds readTimeout{0};
    std::vector<UniqueFd> retired;
    std::deque<OutFrame> out;
    std::unordered_map<uint64_t, Pending> pending;
    uint64_t nextSerial = 1;
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    AuditToken token;
    void* context = nullptr;
    std::function<void()> finalizer;
    std::function<bool(const AuditToken&)> peerRequirement;

    // Frame being put together from records; the reader's alone.
    struct Assembly {
        uint64_t generation = 0;
        std::vector<uint8_t> bytes;
        size_t expected = 0;
        std::vector<UniqueFd> fds;
        void reset() {
            bytes.clear();
            bytes.shrink_to_fit();
            expected = 0;
            fds.clear();
        }
    } rx;

    // ---- Socket ------------------------------------------------------------

    // Takes over a connected socket.
    void installLocked(UniqueFd socket) {
        // Every read and write says whether it may wait, so that a sync
        // caller waits for its reply in its read, without a poll first.
        net::setNonBlocking(socket.get(), false);
        if (auto cred = net::peerCredentials(socket.get())) {
            pid = cred->pid;
            uid = cred->uid;
            gid = cred->gid;
        }
        if (auto t = auditTokenForPeer(socket.get())) {
            token = *t;
        } else {
            // The peer is already gone; keep what the kernel told.
            token = AuditToken{};
            token.val[0] = token.val[1] = token.val[3] = uid;
            token.val[2] = token.val[4] = gid;
            token.val[5] = static_cast<uint32_t>(pid);
        }
        if (peerRequirement && !peerRequirement(token)) {
            // Nothing queued may reach a peer the owner does not trust.
            socket.reset();
            failLocked(Error::make(Error::kConnectionInvalid, "the peer does not meet the connection's requirement"),
                       true);
            return;
        }
        fd = std::move(socket);
        ++generation;
        writeBroken = false;
        readPaused = false;
        readPausedSeen.store(false);
        state = State::Connected;
        if (activated) registerLocked();
    }

    void registerLocked() {
        if (ioToken || !fd) return;
        ioToken = IoLoop::instance().add(fd.get(), shared_from_this());
        if (!ioToken) {
            int e = errno;
            closeSocketLocked();
            failLocked(Error::make(Error::kConnectionInvalid, std::string("cannot watch the socket: ") + std::strerror(e)), false);
            return;
        }
        inWatched = true;
        outWatched = false;
        watchLocked(reader != Reader::Sync, !out.empty());
    }

    void watchLocked(bool input, bool output) {
        if (!ioToken || (input == inWatched && output == outWatched)) return;
        inWatched = input;
        outWatched = output;
        IoLoop::instance().watch(ioToken, fd.get(), input, output);
    }

    void closeSocketLocked() {
        if (ioToken) IoLoop::instance().remove(ioToken, fd.get());
        ioToken = 0;
        if (reader != Reader::None && fd) {
            // A caller may be waiting in a read on it: wake it, and close the
            // socket once it lets go, so its number cannot be reused meanwhile.
            ::shutdown(fd.get(), SHUT_RDWR);
            retired.push_back(std::move(fd));
        }
        fd.reset();
        out.clear();
    }

    // ---- Ending --------------------------------------------------------------

    // `held` (the I/O thread's read): an async handler is left there to start.
    void completePending(Pending p, Ref<Object> result, Held* held = nullptr) {
        if (p.sync) {
            std::lock_guard lock(p.sync->mu);
            p.sync->result = std::move(result);
            p.sync->cv.notify_all();
            return;
        }
        if (!p.handler) return;
        auto q = p.queue ? p.queue : mailbox->queue();
        dispatch::Block run = [h = std::move(p.handler), r = std::move(result)] { h(r); };
        if (held)
            held->holdReply(std::move(q), std::move(run));
        else
            q->async(std::move(run));
    }

    void failAllPendingLocked(const Ref<Error>& error) {
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [serial, p] : waiting) completePending(std::move(p), error);
    }

    // The socket is gone for good: the last event is `error`.
    void failLocked(const Ref<Error>& error, bool discardMessages) {
        if (state == State::Invalid) return;
        state = State::Invalid;
        closeSocketLocked();
        failAllPendingLocked(error);
        mailbox->postFinal(error, [weak = weak_from_this()] {
            // The released reference may be the last one: the connection
            // is destroyed here, outside every lock.
            if (auto impl = weak.lock()) detail::KeepAlive::instance().release(impl.get());
        }, discardMessages);
    }

    // A client's service went away: report it, and connect again on the
    // next send.
    void interruptLocked(const std::string& reason) {
        closeSocketLocked();
        state = State::Idle;
        auto error = Error::make(Error::kConnectionInterrupted, reason);
        failAllPendingLocked(error);
        mailbox->post(error);
    }

    void peerClosedLocked() {
        if (kind == Kind::Client) {
            logger().info("Hopwire connection to \"%{public}s\" interrupted", serviceName);
            interruptLocked("the service closed the connection");
        } else {
            failLocked(Error::make(Error::kConnectionInvalid, "the peer closed the connection"), false);
        }
    }

    // ---- Connecting ------------------------------------------------------------

    void startConnectLocked() {
        if (kind != Kind::Client || state != State::Idle || !activated) return;
        state = State::Connecting;
        dispatch::Queue::global()->async([self = shared_from_this()] { self->connectNow(); });
    }

    void connectNow() {
        UniqueFd socket;
        auto status = warden::connect(serviceName, &socket);
        std::lock_guard lock(mu);
        if (state != State::Connecting) return; // cancelled meanwhile
        if (status == warden::kSuccess && socket) {
            installLocked(std::move(socket));
            if (state == State::Connected) flushLocked();
            return;
        }
        if (status == warden::kUnknownService || status == warden::kBadName) {
            logger().error("No Hopwire service named \"%{public}s\"", serviceName);
            failLocked(Error::make(Error::kConnectionInvalid, "no service named \"" + serviceName + "\""), false);
            return;
        }
        logger().error("Cannot connect to Hopwire service \"%{public}s\": %{public}s", serviceName,
                       warden::statusText(status));
        interruptLocked(std::string("cannot connect: ") + warden::statusText(status));
    }

    // ---- Writing ----------------------------------------------------------------

    void flushLocked() {
        if (state != State::Connected || !fd || writeBroken) return;
        while (!out.empty()) {
            OutFrame& f = out.front();
            while (f.offset < f.bytes.size()) {
                size_t chunk = std::min(wire::kMaxRecordSize, f.bytes.size() - f.offset);
                static const std::vector<UniqueFd> none;
                if (!sendRecord(fd.get(), f.bytes.data() + f.offset, chunk, f.offset == 0 ? f.fds : none)) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        watchLocked(inWatched, true); // the I/O thread goes on when there is room
                        return;
                    }
                    // The peer is gone. Whatever it sent before is still to be
                    // read; the reader ends the connection at end of stream.
                    writeBroken = true;
                    out.clear();
                    if (ioToken) IoLoop::instance().kick(ioToken);
                    return;
                }
                if (f.offset == 0) f.fds.clear();
                f.offset += chunk;
            }
            out.pop_front();
        }
        watchLocked(inWatched, false);
    }

    // The socket as a sync caller took it to read for its reply.
    struct ReadClaim {
        uint64_t generation = 0;
        int fd = -1;
    };

    // Makes the caller the socket's reader (under `mu`), unless someone
    // else reads it or reading is not up to callers now. Input is no longer
    // watched: the I/O thread need not wake for what the caller reads.
    std::optional<ReadClaim> claimReaderLocked() {
        if (state != State::Connected || !fd || !ioToken || readPaused || reader != Reader::None) return std::nullopt;
        reader = Reader::Sync;
        watchLocked(false, outWatched);
        return ReadClaim{generation, fd.get()};
    }

    // Encodes and queues `message`. Returns the error that stopped it, or
    // null; `serialOut` receives its serial. `claim` (a sync caller's):
    // receives the socket when the caller became its reader before the
    // message went out, so that its reply cannot reach another reader first.
    Ref<Error> submit(const Ref<Dictionary>& message, std::optional<Pending> reply, uint64_t* serialOut,
                      std::optional<ReadClaim>* claim = nullptr) {
        if (!message) return Error::make(Error::kInvalidMessage, "no message");
        wire::Header h;
        if (message->isReply()) {
            if (reply) return Error::make(Error::kInvalidMessage, "a reply cannot want a reply");
            auto target = message->remoteConnection();
            if (!target || target->impl_.get() != this)
                return Error::make(Error::kInvalidMessage, "a reply must be sent on the connection of its request");
            h.flags = wire::kIsReply;
            h.replyTo = message->serial();
        } else if (reply) {
            h.flags = wire::kWantsReply;
        }
        auto encoded = wire::encode(h, *message);
        if (!encoded) {
            logger().error("Cannot send a Hopwire message on \"%{public}s\": %{public}s", serviceName,
                           encoded.error()->message());
            return Error::make(Error::kInvalidMessage, encoded.error()->message());
        }
        std::lock_guard lock(mu);
        if (state == State::Invalid) return Error::make(Error::kConnectionInvalid, "the connection is invalid");
        uint64_t serial = nextSerial++;
        wire::setSerial(encoded->bytes, serial);
        if (serialOut) *serialOut = serial;
        if (reply) pending.emplace(serial, std::move(*reply));
        if (claim) *claim = claimReaderLocked();
        out.push_back(OutFrame{std::move(encoded->bytes), std::move(encoded->fds), 0});
        if (state == State::Connected)
            flushLocked();
        else
            startConnectLocked();
        return nullptr;
    }

    // ---- Reading ------------------------------------------------------------------

    void onIo(uint32_t events) override {
        uint64_t gen;
        int readFd;
        {
            std::lock_guard lock(mu);
            if (state != State::Connected || !ioToken) return;
            if (events & EPOLLOUT) flushLocked();
            if (readPaused || !(events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR))) return;
            if (reader != Reader::None) {
                readMissed = true; // seen again once the reader lets go
                return;
            }
            reader = Reader::Io;
            gen = generation;
            readFd = fd.get();
        }
        // The first message's delivery or a reply's handler, when it is the
        // last one read: it may run on this thread, sparing the hand-off to
        // one of the queue's.
        Held held;
        Drained d;
        for (;;) {
            d = drainSocket(readFd, gen, nullptr, &held);
            if (d != Drained::Empty) break;
            // The other loop thread saw input while this one read: read it
            // here rather than wake a thread for it.
            std::lock_guard lock(mu);
            if (!readMissed || readPaused || generation != gen || state != State::Connected) break;
            readMissed = false;
        }
        releaseReader(d == Drained::More);
        if (d == Drained::Empty && (held.delivery || held.reply) && IoLoop::instance().beginHandlerRun()) {
            held.runHere();
            IoLoop::instance().endHandlerRun();
        }
    }

    enum class Drained { Empty, More, Ended };

    // Reads what the socket holds (up to a budget) and hands it on. The
    // caller is the reader. A read that brings fewer records than it could
    // take found the socket drained: it ends the drain without another read.
    // Each frame is handed on as soon as its read is done, before the next
    // read, so that its handler's queue wakes as early as it can; only the
    // last read's first delivery (or its last reply) waits in `held` (when
    // given) for its reader to run it.
    // `until`: a sync caller's wait. Its reader stops at the read that
    // completes its reply (when no frame is half-read); what follows is
    // reported to the I/O thread once input is watched again.
    // `until` also makes the first read wait for input.
    Drained drainSocket(int readFd, uint64_t gen, SyncWait* until = nullptr, Held* held = nullptr) {
        bool ended = false;
        bool more = false;
        for (int i = 0; i < kReadBudget;) {
            Record r[kRecordBatch];
            size_t sizes[kRecordBatch];
            int got = receiveRecords(readFd, r, sizes, until && i == 0);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                ended = true; // ECONNRESET and the like: the peer is gone
                break;
            }
            for (int k = 0; k < got && !ended; ++k) {
                if (sizes[k] == 0)
                    ended = true;
                else if (!takeRecord(gen, std::move(r[k]), held))
                    return Drained::Ended;
            }
            if (ended) break;
            i += got;
            if (got < kRecordBatch) break;
            if (until && rx.expected == 0 && hasResult(*until)) break;
            if (held) held->release(); // more may wait: the handler starts now, on its queue
            if (!until && i >= kReadBudget) more = true;
        }
        if (ended) {
            rx.reset();
            std::lock_guard lock(mu);
            if (generation == gen && state == State::Connected) peerClosedLocked();
            return Drained::Ended;
        }
        return more ? Drained::More : Drained::Empty;
    }

    // Assembles a record and hands on the frame it completes. False when the
    // connection ended (malformed input among them).
    bool takeRecord(uint64_t gen, Record r, Held* held) {
        auto frame = assemble(gen, std::move(r));
        if (!frame) {
            logger().error("Malformed Hopwire message on \"%{public}s\" from pid %d: %{public}s", serviceName,
                           static_cast<int>(pid), frame.error()->message());
            std::lock_guard lock(mu);
            if (generation == gen) failLocked(frameError(frame.error()), false);
            return false;
        }
        return !*frame || deliver(gen, std::move(**frame), held);
    }

    static bool hasResult(SyncWait& wait) {
        std::lock_guard lock(wait.mu);
        return bool(wait.result);
    }

    // The reader lets go; callers waiting to read for their reply may now.
    void releaseReader(bool more) {
        std::vector<std::shared_ptr<SyncWait>> waiters;
        {
            std::lock_guard lock(mu);
            reader = Reader::None;
            retired.clear();
            waiters.swap(readerWaiters);
            // Watching input again reports what waits; input the I/O thread
            // saw meanwhile, or more than one turn's budget, it reads now.
            watchLocked(true, outWatched);
            if ((more || readMissed) && ioToken) IoLoop::instance().kick(ioToken);
            readMissed = false;
        }
        for (auto& w : waiters) {
            std::lock_guard lock(w->mu);
            w->readerFree = true;
            w->cv.notify_all();
        }
    }

    // A sendWithReplySync caller reads the socket itself until `wait` has
    // its result, the deadline passes or the socket cannot be read. False
    // when another reader has it (the caller hears when it lets go) or
    // reading is not up to callers now.
    // `claimed`: the caller is the reader already (it became so when it sent).
    bool readForReply(const std::shared_ptr<SyncWait>& wait, std::optional<dispatch::TimePoint> deadline,
                      std::optional<ReadClaim> claimed = std::nullopt) {
        if (!claimed) {
            std::lock_guard lock(mu);
            if (state != State::Connected || !fd || !ioToken || readPaused) return false;
            claimed = claimReaderLocked();
            if (!claimed) {
                readerWaiters.push_back(wait);
                return false;
            }
        }
        // The descriptor stays open (retired, if the connection ends) until
        // releaseReader().
        const int readFd = claimed->fd;
        const uint64_t gen = claimed->generation;
        bool more = false;
        bool first = true;
        for (;;) {
            if (hasResult(*wait)) break;
            std::chrono::milliseconds step{0};
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - dispatch::Clock::now());
                if (left.count() <= 0) break;
                step = waitStep(left);
            }
            if (step != readTimeout && setReadTimeout(readFd, step)) readTimeout = step;
            if (!first) {
                std::lock_guard lock(mu);
                if (readPaused || generation != gen) break;
            }
            first = false;
            Drained d = drainSocket(readFd, gen, wait.get());
            if (d == Drained::Ended) break;
            more = d == Drained::More;
        }
        releaseReader(more);
        return true;
    }

    // The longest of a few fixed waits that ends before `left` does, so
    // that callers with like time-outs leave the socket's time-out alone.
    static std::chrono::milliseconds waitStep(std::chrono::milliseconds left) {
        using std::chrono::milliseconds;
        for (milliseconds step : {milliseconds(1000), milliseconds(100), milliseconds(10)})
            if (left >= step) return step;
        return milliseconds(1);
    }

    static bool setReadTimeout(int readFd, std::chrono::milliseconds t) {
        timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>(t.count() % 1000 * 1000)};
        return ::setsockopt(readFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    }

    // Adds a record to the frame in progress; a whole frame comes back decoded.
    prim::Result<std::optional<wire::Frame>> assemble(uint64_t gen, Record r) {
        if (rx.generation != gen) {
            rx.reset();
            rx.generation = gen;
        }
        auto fail = [this](wire::WireError code, std::string text) {
            rx.reset();
            return prim::makeError(wire::kWireErrorDomain, code, std::move(text));
        };
        if (r.truncated) return fail(wire::kTooLarge, "record larger than " + std::to_string(wire::kMaxRecordSize) + " bytes");
        if (r.controlTruncated) return fail(wire::kFdMismatch, "more descriptors than a message may carry");
        if (rx.expected == 0) {
            auto header = wire::decodeHeader(r.bytes);
            if (!header) return fail(static_cast<wire::WireError>(header.error()->code()), header.error()->message());
            size_t total = wire::kHeaderSize + header->payloadSize;
            if (r.bytes.size() > total) return fail(wire::kTrailingBytes, "a record holds more than its frame");
            if (r.bytes.size() == total) {
                auto f = wire::decode(r.bytes, std::move(r.fds));
                if (!f) return f.error();
                return std::optional<wire::Frame>(std::move(*f));
            }
            rx.bytes = std::move(r.bytes);
            rx.bytes.reserve(total);
            rx.expected = total;
            rx.fds = std::move(r.fds);
            return std::optional<wire::Frame>();
        }
        if (!r.fds.empty()) return fail(wire::kFdMismatch, "descriptors after the first record of a frame");
        if (rx.bytes.size() + r.bytes.size() > rx.expected) return fail(wire::kTrailingBytes, "a record runs past its frame");
        rx.bytes.insert(rx.bytes.end(), r.bytes.begin(), r.bytes.end());
        if (rx.bytes.size() < rx.expected) return std::optional<wire::Frame>();
        auto f = wire::decode(rx.bytes, std::move(rx.fds));
        rx.reset();
        if (!f) return f.error();
        return std::optional<wire::Frame>(std::move(*f));
    }

    // Hands a decoded frame on. False when the connection ended meanwhile.
    // The delivery or reply handler it calls for starts in `held` when given.
    bool deliver(uint64_t gen, wire::Frame frame, Held* held) {
        auto& msg = frame.message;
        if (frame.header.flags & wire::kIsReply) {
            msg->setOrigin(Dictionary::Role::Received, owner, frame.header.serial);
            std::optional<Pending> p;
            {
                std::lock_guard lock(mu);
                if (generation != gen || state != State::Connected) return false;
                auto it = pending.find(frame.header.replyTo);
                if (it != pending.end()) {
                    p.emplace(std::move(it->second));
                    pending.erase(it);
                }
            }
            // A reply nobody waits for any more (its wait timed out) is dropped.
            if (p) completePending(std::move(*p), msg, held);
            return true;
        }
        bool wants = frame.header.flags & wire::kWantsReply;
        msg->setOrigin(wants ? Dictionary::Role::ReceivedWantsReply : Dictionary::Role::Received, owner,
                       frame.header.serial);
        Start start; // the handler's worker starts once we unlocked
        Start* use = &start;
        if (held) use = &held->deliveryStart();
        std::lock_guard lock(mu);
        if (generation != gen || state != State::Connected) return false;
        if (mailbox->post(msg, use) >= kMaxWaitingEvents && !readPaused) {
            readPaused = true;
            readPausedSeen.store(true);
            // Deliveries that ran before they could see the pause cannot end
            // it: when they took the queue down far enough, end it here.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (mailbox->waiting() <= kMaxWaitingEvents / 2) {
                readPaused = false;
                readPausedSeen.store(false);
            }
        }
        return true;
    }

    void afterDelivery(size_t waiting) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!readPausedSeen.load()) return;
        std::lock_guard lock(mu);
        if (readPaused && waiting <= kMaxWaitingEvents / 2) {
            readPaused = false;
            readPausedSeen.store(false);
            if (ioToken) IoLoop::instance().kick(ioToken);
        }
    }

    // ---- Lifetime -------------------------------------------------------------------

    void activateLocked() {
        activated = true;
        if (state == State::Invalid) return;
        detail::KeepAlive::instance().hold(this, owner.lock());
        if (state == State::Connected)
            registerLocked();
        else if (!out.empty())
            startConnectLocked();
    }

    // The service-side connections of this process, for announceTermination.
    struct Accepted {
        std::mutex mu;
        std::vector<std::weak_ptr<Impl>> list;
    };
    static Accepted& accepted() {
        static auto* a = new Accepted; // outlives every connection
        return *a;
    }

    static size_t announceTerminationToAccepted(dispatch::Duration wait) {
        std::vector<std::shared_ptr<Impl>> live, announced;
        {
            auto& a = accepted();
            std::lock_guard lock(a.mu);
            std::erase_if(a.list, [](const std::weak_ptr<Impl>& w) { return w.expired(); });
            for (const auto& w : a.list)
                if (auto impl = w.lock()) live.push_back(std::move(impl));
        }
        for (const auto& impl : live) {
            {
                std::lock_guard lock(impl->mu);
                if (impl->state == State::Invalid || !impl->activated) continue;
            }
            impl->mailbox->post(Error::make(Error::kTerminationImminent, "the process is about to end"));
            announced.push_back(impl);
        }
        const size_t told = announced.size();
        // Each queue runs this after the delivery the post started.
        auto latch = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto left = std::make_shared<size_t>(told);
        for (const auto& impl : announced) {
            if (auto q = impl->mailbox->queue()) {
                q->async([latch, left] {
                    std::lock_guard lock(latch->first);
                    if (--*left == 0) latch->second.notify_all();
                });
            } else {
                std::lock_guard lock(latch->first);
                --*left;
            }
        }
        std::unique_lock lock(latch->first);
        latch->second.wait_for(lock, wait, [&] { return *left == 0; });
        return told;
    }

    static ConnectionPtr make(Kind kind, std::string name, dispatch::QueuePtr queue, UniqueFd socket) {
        auto impl = std::make_shared<Impl>(kind, std::move(name), std::move(queue));
        if (kind == Kind::Accepted) {
            auto& a = accepted();
            std::lock_guard lock(a.mu);
            std::erase_if(a.list, [](const std::weak_ptr<Impl>& w) { return w.expired(); });
            a.list.push_back(impl);
        }
        ConnectionPtr c(new Connection(impl));
        impl->owner = c;
        impl->mailbox->setAfterDelivery([weak = std::weak_ptr<Impl>(impl)](size_t waiting) {
            if (auto i = weak.lock()) i->afterDelivery(waiting);
        });
        if (socket) {
            std::lock_guard lock(impl->mu);
            impl->installLocked(std::move(socket));
        }
        return c;
    }

    // The connection object is being destroyed.
    void ownerGone() {
        std::function<void()> fin;
        {
            std::lock_guard lock(mu);
            if (state != State::Invalid) {
                state = State::Invalid;
                closeSocketLocked();
                failAllPendingLocked(Error::make(Error::kConnectionInvalid, "the connection was destroyed"));
            }
            fin = std::move(finalizer);
        }
        auto q = mailbox->queue();
        mailbox->close();
        if (fin) q->async(std::move(fin));
    }
};

// ---- Connection ------------------------------------------------------------------

ConnectionPtr Connection::createForService(std::string serviceName, dispatch::QueuePtr targetQueue) {
    return Impl::make(Impl::Kind::Client, std::move(serviceName), std::move(targetQueue), UniqueFd());
}

ConnectionPtr Connection::createWithSocket(UniqueFd socket, dispatch::QueuePtr targetQueue) {
    if (!socket) return nullptr;
    return Impl::make(Impl::Kind::Socket, std::string(), std::move(targetQueue), std::move(socket));
}

size_t announceTermination(dispatch::Duration wait) { return Connection::Impl::announceTerminationToAccepted(wait); }

ConnectionPtr detail::makeAcceptedConnection(UniqueFd socket, std::string serviceName, dispatch::QueuePtr queue) {
    return Connection::Impl::make(Connection::Impl::Kind::Accepted, std::move(serviceName), std::move(queue),
                                  std::move(socket));
}

Connection::~Connection() { impl_->ownerGone(); }

const std::string& Connection::serviceName() const { return impl_->serviceName; }

void Connection::setEventHandler(EventHandler handler) { impl_->mailbox->setHandler(std::move(handler)); }

void Connection::setTargetQueue(dispatch::QueuePtr queue) { impl_->mailbox->setQueue(std::move(queue)); }

void Connection::setFinalizer(std::function<void()> finalizer) {
    std::function<void()> old;
    std::lock_guard lock(impl_->mu);
    old.swap(impl_->finalizer);
    impl_->finalizer = std::move(finalizer);
}

void Connection::setPeerRequirement(std::function<bool(const AuditToken& peer)> requirement) {
    std::function<bool(const AuditToken&)> old;
    std::lock_guard lock(impl_->mu);
    old.swap(impl_->peerRequirement);
    impl_->peerRequirement = std::move(requirement);
}

void Connection::setContext(void* context) {
    std::lock_guard lock(impl_->mu);
    impl_->context = context;
}

void* Connection::context() const {
    std::lock_guard lock(impl_->mu);
    return impl_->context;
}

void Connection::resume() {
    {
        std::lock_guard lock(impl_->mu);
        if (!impl_->activated) {
            impl_->activateLocked();
            impl_->mailbox->resume();
            return;
        }
    }
    if (!impl_->mailbox->resume())
        logger().error("Hopwire connection \"%{public}s\" resumed more often than suspended", impl_->serviceName);
}

void Connection::suspend() { impl_->mailbox->suspend(); }

void Connection::cancel() {
    std::lock_guard lock(impl_->mu);
    impl_->failLocked(Error::make(Error::kConnectionInvalid, "cancelled"), true);
}

bool Connection::send(const Ref<Dictionary>& message) { return !impl_->submit(message, std::nullopt, nullptr); }

void Connection::sendWithReply(const Ref<Dictionary>& message, dispatch::QueuePtr queue, ReplyHandler handler) {
    Pending p{queue, handler, nullptr};
    if (auto error = impl_->submit(message, std::move(p), nullptr))
        impl_->completePending(Pending{std::move(queue), std::move(handler), nullptr}, error);
}

Ref<Object> Connection::sendWithReplySync(const Ref<Dictionary>& message, dispatch::Duration timeout) {
    auto wait = std::make_shared<SyncWait>();
    uint64_t serial = 0;
    std::optional<Impl::ReadClaim> claim;
    if (auto error = impl_->submit(message, Pending{nullptr, nullptr, wait}, &serial, &claim)) return error;
    // Durations past a few years mean for ever (and would overflow a deadline).
    std::optional<dispatch::TimePoint> deadline;
    if (timeout < std::chrono::hours(24 * 365 * 10)) deadline = dispatch::Clock::now() + timeout;
    // Read for the reply at once when the socket became ours as the request
    // went out; this lets go of it however the read ends.
    if (claim) impl_->readForReply(wait, deadline, claim);
    std::unique_lock lock(wait->mu);
    auto done = [&] { return static_cast<bool>(wait->result); };
    auto turn = [&] { return wait->result || wait->readerFree; };
    for (;;) {
        if (wait->result) return wait->result;
        if (deadline && dispatch::Clock::now() >= *deadline) break;
        // The reply is read on this thread when the socket is free to;
        // otherwise whoever reads it hands the reply over.
        wait->readerFree = false;
        lock.unlock();
        bool read = impl_->readForReply(wait, deadline);
        lock.lock();
        if (read) continue;
        if (!deadline)
            wait->cv.wait(lock, turn);
        else if (!wait->cv.wait_until(lock, *deadline, turn))
            break;
    }
    if (wait->result) return wait->result;
    lock.unlock();
    {
        std::lock_guard implLock(impl_->mu);
        if (impl_->pending.erase(serial)) return Error::make(Error::kReplyTimedOut);
    }
    // The reply came while we gave up: it is on its way to us.
    lock.lock();
    wait->cv.wait(lock, done);
    return wait->result;
}

pid_t Connection::peerPid() const {
    std::lock_guard lock(impl_->mu);
    return impl_->pid;
}

uid_t Connection::peerUid() const {
    std::lock_guard lock(impl_->mu);
    return impl_->uid;
}

gid_t Connection::peerGid() const {
    std::lock_guard lock(impl_->mu);
    return impl_->gid;
}

AuditToken Connection::peerAuditToken() const {
    std::lock_guard lock(impl_->mu);
    return impl_->token;
}

Ref<Object> Connection::copyEntitlementValue(std::string_view key) const {
    AuditToken t = peerAuditToken();
    if (t.pid() <= 0) return nullptr;
    return fromPrim(security::copyEntitlementValue(t, key));
}

std::optional<std::string> Connection::peerBundleIdentifier() const {
    AuditToken t = peerAuditToken();
    if (t.pid() <= 0) return std::nullopt;
    return security::bundleIdentifier(t);
}

} // namespace tessel::hopwire
