// Reading records from a receive right's connections.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>

#include "platform/log/log.h"
#include "platform/mach/space.h"

namespace tessel::mach::detail {

namespace {
const log::Logger kLog("com.corvex.mach", "Receive");

const AuditToken& selfToken() {
    static const AuditToken token = [] {
        auto t = auditTokenForPid(selfPid());
        return t ? *t : AuditToken{};
    }();
    return token;
}

AuditToken tokenForCredentials(const ucred& cred) {
    auto t = auditTokenForPid(cred.pid);
    if (!t) {
        // Gone already: what the kernel said at send time is all there is.
        AuditToken dead;
        dead.val = {cred.uid, cred.uid, cred.gid, cred.uid, cred.gid, uint32_t(cred.pid), 0, 0};
        return dead;
    }
    t->val[3] = cred.uid;
    t->val[4] = cred.gid;
    return *t;
}

uint8_t* scratchBuffer() {
    thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxRecordSize + 1]);
    return buffer.get();
}

enum class ReadResult { Record, NotReady, EndOfStream, Dropped };

ReadResult readOne(Connection& c, RawRecord& out) {
    uint8_t* buf = scratchBuffer();
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxRecordFds) + CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf, kMaxRecordSize + 1};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(c.fd.get(), &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC); while (n < 0 && errno == EINTR);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? ReadResult::NotReady : ReadResult::EndOfStream;

    std::vector<UniqueFd> fds;
    const ucred* cred = nullptr;
    ucred credStore{};
    for (cmsghdr* cm = CMSG_FIRSTHDR(&m); cm; cm = CMSG_NXTHDR(&m, cm)) {
        if (cm->cmsg_level != SOL_SOCKET) continue;
        if (cm->cmsg_type == SCM_RIGHTS) {
            size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
                fds.emplace_back(fd);
            }
        } else if (cm->cmsg_type == SCM_CREDENTIALS && cm->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            std::memcpy(&credStore, CMSG_DATA(cm), sizeof credStore);
            cred = &credStore;
        }
    }
    if (n == 0) return ReadResult::EndOfStream; // descriptors sent with nothing are closed
    if ((m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || size_t(n) > kMaxRecordSize || !cred) {
        kLog.debug("dropped a record: size %zd flags 0x%x", n, m.msg_flags);
        return ReadResult::Dropped;
    }
    out.bytes.assign(buf, buf + n);
    out.fds = std::move(fds);
    out.uid = cred->uid;
    out.gid = cred->gid;
    bool fromSelf = cred->pid == selfPid();
    uint16_t flags = 0;
    if (size_t(n) >= sizeof(RecordHeader)) std::memcpy(&flags, buf + offsetof(RecordHeader, flags), sizeof flags);
    out.kernel = fromSelf && (flags & kRecordKernel);
    if (out.kernel) {
        out.token = AuditToken{};
        out.uid = 0;
        out.gid = 0;
    } else if (fromSelf) {
        out.token = selfToken();
    } else if (c.cachedPid == cred->pid) {
        out.token = c.cachedToken;
    } else {
        out.token = tokenForCredentials(*cred);
        c.cachedPid = cred->pid;
        c.cachedToken = out.token;
    }
    out.sendOnceDest = (c.flags & kConnSendOnce) || ((c.flags & kConnUncounted) && (flags & kRecordDestSendOnce));
    return ReadResult::Record;
}

} // namespace

bool Receiver::readConnectionLocked(int fd, RawRecord& out) {
    auto it = connections.find(fd);
    if (it == connections.end()) {
        ::epoll_ctl(epfd.get(), EPOLL_CTL_DEL, fd, nullptr);
        return false;
    }
    Connection& c = it->second;
    switch (readOne(c, out)) {
    case ReadResult::Record:
        if (!admitRecordLocked(c, out)) {
            out = RawRecord();
            return false;
        }
        lastRead = fd;
        if (c.flags & kConnSendOnce) removeConnectionLocked(fd, true);
        return true;
    case ReadResult::Dropped:
        if (c.flags & kConnSendOnce) removeConnectionLocked(fd, true);
        return false;
    case ReadResult::EndOfStream:
        removeConnectionLocked(fd, false);
        return false;
    case ReadResult::NotReady:
        return false;
    }
    return false;
}

namespace {
// What epoll said is ready, under the receiver's lock: the record it gave,
// if any.
bool takeReadyLocked(Receiver& r, int fd, RawRecord& out) {
    if (fd == r.event.get()) {
        r.drainEventLocked();
        return false;
    }
    if (r.listener && fd == r.listener.get()) {
        r.acceptPendingLocked();
        return false;
    }
    return r.readConnectionLocked(fd, out);
}

// A batch's first look: the connection the last record came from, if it
// is still one of the port's and has not been read this way too often.
bool takeLastReadLocked(Receiver& r, RawRecord& out) {
    if (r.lastRead < 0 || r.lastReadRun >= PollBatch::kMaxLastReadRun || !r.connections.count(r.lastRead)) {
        r.lastReadRun = 0;
        return false;
    }
    ++r.lastReadRun;
    return r.readConnectionLocked(r.lastRead, out);
}

bool takeHeldLocked(Receiver& r, RawRecord& out) {
    if (r.held.empty()) return false;
    out = std::move(r.held.front());
    r.held.pop_front();
    r.drainEventLocked();
    return true;
}
} // namespace

namespace {
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7fffffff ? 0x7fffffff : int(left.count());
}
} // namespace

KernReturn receiveFrom(const std::shared_ptr<Receiver>& receiver, PortName receivedOn, MessageHeader* buffer,
                       MsgSize limit, MsgOption option, bool timed, MsgTimeout timeoutMs, PollBatch* batch) {
    if (trailerTypeOf(option) != kTrailerFormat0) return kRcvInvalidTrailer;
    // Only a timed receive reads the clock.
    const auto deadline = timed ? std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)
                                : std::chrono::steady_clock::time_point{};
    Receiver& r = *receiver;
    // A receive of its own waits for one event at a time: epoll then moves
    // the connection it reports behind the others that are ready.
    PollBatch single;
    PollBatch& b = batch ? *batch : single;
    const int waitEvents = batch ? PollBatch::kWaitEvents : 1;
    for (;;) {
        RawRecord record;
        bool got;
        {
            std::lock_guard<std::mutex> lock(r.mu);
            if (r.destroyed) return kRcvPortDied;
            bool held = takeHeldLocked(r, record), last = false;
            int ready = !held && b.taken < b.found ? b.ready[b.taken++].data.fd : -1;
            if (ready >= 0) r.lastReadRun = 0; // epoll had its say
            got = held || (ready >= 0 && takeReadyLocked(r, ready, record));
            if (!got && batch && b.first) got = last = takeLastReadLocked(r, record);
            b.first = false;
            // A wait that filled every event may have left some out.
            b.more = held || (!last && (b.taken < b.found || b.found == waitEvents));
            if (got && !record.hasSeqno) {
                record.seqno = r.seqno++;
                record.hasSeqno = true;
            }
        }
        if (got) {
            MsgSize needed = 0;
            KernReturn kr = decodeRecord(record, receivedOn, buffer, limit, option, &needed);
            if (kr == kSuccess) return kSuccess;
            if (kr == kRcvTooLarge) {
                if (limit >= sizeof(MessageHeader)) buffer->size = needed;
                if (option & kRcvLarge) {
                    std::lock_guard<std::mutex> lock(r.mu);
                    if (!r.destroyed) r.pushHeldLocked(std::move(record), true);
                }
                return kRcvTooLarge; // otherwise the message is destroyed with `record`
            }
            kLog.debug("dropped a malformed record on port 0x%x: %{public}s", receivedOn, errorString(kr));
            continue;
        }
        if (b.taken < b.found) continue;
        // Waiting needs no lock: epoll says what became ready, and the
        // next rounds read it (or find that another receiver did).
        int wait = timed ? remainingMs(deadline) : -1;
        int n = ::epoll_wait(r.epfd.get(), b.ready, waitEvents, wait);
        if (n < 0 && errno != EINTR) return kRcvPortDied;
        b.found = n > 0 ? n : 0;
        b.taken = 0;
        if (n == 0 && timed && remainingMs(deadline) == 0) return kRcvTimedOut;
    }
}

} // namespace tessel::mach::detail
