#include "platform/mach/space.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/log/log.h"

namespace tessel::mach::detail {

namespace {
const log::Logger kLog("com.corvex.mach", "PortSpace");

} // namespace

void logDebug(const char* what, long value) { kLog.debug("%{public}s (%ld)", what, value); }

uint64_t newPortId() {
    // Drawn like reply tokens: an identity one holder has seen tells
    // nothing of the others.
    return secretRandom();
}

uint64_t portIdForAddress(const void* address, size_t length) {
    // FNV-1a: every holder of the same bound address computes the same id.
    uint64_t h = 0xcbf29ce484222325ull;
    auto* p = static_cast<const uint8_t*>(address);
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h ? h : 1;
}

uint64_t listenerPortId(int listener) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && len > sizeof(sa_family_t))
        return portIdForAddress(&addr, len);
    return newPortId();
}

PortKey sendRightKey(int fd, uint64_t claimed) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && len > sizeof(sa_family_t))
        return {portIdForAddress(&addr, len), kServiceOwner};
    ucred cred{};
    socklen_t credLen = sizeof cred;
    pid_t maker = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0 ? cred.pid : 0;
    return {claimed ? claimed : newPortId(), maker};
}

namespace {
// The inode of the socket at the other end of Unix socket `fd`, as the
// kernel's socket diagnostics tell it; 0 when it has none or they cannot.
uint64_t peerInode(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl) return 0;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_ino = uint32_t(st.st_ino);
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    ask.request.udiag_cookie[0] = ask.request.udiag_cookie[1] = ~0u; // any socket of that inode
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do n = ::sendto(nl.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof ask)) return 0;
    alignas(nlmsghdr) uint8_t buf[1024];
    do n = ::recv(nl.get(), buf, sizeof buf, 0); while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    if (!NLMSG_OK(h, uint32_t(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        return 0;
    auto* m = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
    if (m->udiag_ino != ask.request.udiag_ino) return 0;
    int left = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
    for (auto* a = reinterpret_cast<rtattr*>(m + 1); RTA_OK(a, left); a = RTA_NEXT(a, left))
        if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
            uint32_t peer;
            std::memcpy(&peer, RTA_DATA(a), sizeof peer);
            return peer;
        }
    return 0;
}

bool isSocketInode(int fd, uint64_t inode) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_ino == inode;
}
} // namespace

bool reachesReceiverLocked(int fd, const Receiver& r) {
    const uint64_t peer = peerInode(fd);
    if (!peer) return false;
    for (const auto& [key, c] : r.connections)
        if (c.flags == 0 && isSocketInode(key, peer)) return true;
    for (int pending : r.pendingJoins)
        if (isSocketInode(pending, peer)) return true;
    return false;
}

size_t openDescriptorCount() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
        if (n) --n; // the directory stream itself
    }
    return n;
}

// ---------------------------------------------------------------- sockets

bool makeRightPair(UniqueFd* receiving, UniqueFd* sending) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
    receiving->reset(sv[0]);
    sending->reset(sv[1]);
    int on = 1;
    ::setsockopt(sv[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    return true;
}

uint64_t newConnectionSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

pid_t selfPid() {
    static const pid_t pid = ::getpid();
    return pid;
}

uint64_t secretRandom() {
    // Drawn from the kernel in batches: one system call per 512 numbers.
    thread_local uint64_t pool[512];
    thread_local size_t left = 0;
    for (;;) {
        if (left == 0) {
            size_t got = 0;
            while (got < sizeof pool) {
                ssize_t n = ::getrandom(reinterpret_cast<uint8_t*>(pool) + got, sizeof pool - got, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) std::abort(); // no randomness: a guessable token would let others answer our calls
                got += size_t(n);
            }
            left = std::size(pool);
        }
        uint64_t v = pool[--left];
        if (v != 0) return v;
    }
}

namespace {
bool sendPacket(int fd, const std::vector<uint8_t>& bytes) {
    ssize_t n;
    do n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); while (n < 0 && errno == EINTR);
    return n == ssize_t(bytes.size());
}

std::vector<uint8_t> notificationImage(MsgId id, const void* body, size_t bodySize, uint16_t flags) {
    std::vector<uint8_t> bytes(sizeof(RecordHeader) + sizeof(MessageHeader) + bodySize);
    RecordHeader rh{kRecordMagic, kRecordVersion, flags, uint32_t(sizeof(MessageHeader) + bodySize), 0, 0, 0};
    std::memcpy(bytes.data(), &rh, sizeof rh);
    MessageHeader h{0, MsgSize(sizeof(MessageHeader) + bodySize), 0, 0, 0, id};
    std::memcpy(bytes.data() + sizeof rh, &h, sizeof h);
    if (bodySize) std::memcpy(bytes.data() + sizeof rh + sizeof h, body, bodySize);
    return bytes;
}

std::vector<uint8_t> controlImage(ControlOp op, uint64_t value) {
    std::vector<uint8_t> bytes(sizeof(RecordHeader) + sizeof(ControlRecord));
    RecordHeader rh{kRecordMagic, kRecordVersion, kRecordControl, 0, 0, 0, 0};
    ControlRecord c{op, 0, value};
    std::memcpy(bytes.data(), &rh, sizeof rh);
    std::memcpy(bytes.data() + sizeof rh, &c, sizeof c);
    return bytes;
}
} // namespace

bool sendNotification(SendOnceTarget& target, MsgId id, const void* body, size_t bodySize) {
    if (!target || target.fd() < 0) return false;
    auto bytes = notificationImage(id, body, bodySize, kRecordKernel | (target.channel() ? kRecordReplyToken : 0));
    if (target.channel()) {
        uint64_t token = target.token();
        const auto* t = reinterpret_cast<const uint8_t*>(&token);
        bytes.insert(bytes.end(), t, t + sizeof token);
    }
    bool sent = sendPacket(target.fd(), bytes);
    if (!sent) kLog.debug("notification %d not delivered: errno %d", id, errno);
    if (sent) target.used();
    return sent;
}

void sendReleased(int fd, uint64_t token) {
    if (fd >= 0 && !sendPacket(fd, controlImage(kControlReleased, token)))
        kLog.debug("release of a send-once right not delivered: errno %d", errno);
}

SendOnceTarget& SendOnceTarget::operator=(SendOnceTarget&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::move(other.fd_);
        channel_ = std::move(other.channel_);
        token_ = std::exchange(other.token_, 0);
        used_ = std::exchange(other.used_, false);
    }
    return *this;
}

void SendOnceTarget::reset() {
    // A right of its own socket tells its port by closing; one on a reply
    // channel must say so.
    if (channel_ && !used_) sendReleased(channel_->fd.get(), token_);
    channel_.reset();
    fd_.reset();
    token_ = 0;
    used_ = false;
}

void SendOnceTarget::release(UniqueFd* fd, ChannelEndPtr* channel, uint64_t* token) {
    *fd = std::move(fd_);
    *channel = std::move(channel_);
    *token = std::exchange(token_, 0);
    used_ = false;
}

RawRecord makeNotificationRecord(MsgId id, const void* body, size_t bodySize, bool sendOnceDest) {
    RawRecord r;
    r.bytes = notificationImage(id, body, bodySize, kRecordKernel);
    r.kernel = true;
    r.sendOnceDest = sendOnceDest;
    return r;
}

// ---------------------------------------------------------------- receiver

Receiver::~Receiver() = default;

std::shared_ptr<Receiver> makeReceiver(uint64_t portId, UniqueFd* loopbackSend) {
    auto r = std::make_shared<Receiver>(portId);
    r->epfd.reset(::epoll_create1(EPOLL_CLOEXEC));
    r->event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!r->epfd || !r->event) return nullptr;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = r->event.get();
    if (::epoll_ctl(r->epfd.get(), EPOLL_CTL_ADD, r->event.get(), &ev) != 0) return nullptr;
    UniqueFd read;
    if (!makeRightPair(&read, loopbackSend)) return nullptr;
    std::lock_guard<std::mutex> lock(r->mu);
    int fd = read.get();
    if (!r->addConnectionLocked(std::move(read), kConnUncounted)) return nullptr;
    r->loopbackRead = fd;
    return r;
}

bool Receiver::addConnectionLocked(UniqueFd fd, uint8_t flags) {
    if (!fd) return false;
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd.get();
    if (::epoll_ctl(epfd.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) return false;
    if (flags & kConnSendOnce)
        ++sendOnceCount;
    else if (!(flags & (kConnUncounted | kConnReplyChannel)))
        ++counted;
    int key = fd.get();
    Connection c;
    c.fd = std::move(fd);
    c.flags = flags;
    c.serial = ++connectionSerial;
    connections[key] = std::move(c);
    return true;
}

void Receiver::pushHeldLocked(RawRecord record, bool front) {
    if (front)
        held.push_front(std::move(record));
    else
        held.push_back(std::move(record));
    uint64_t one = 1;
    (void)!::write(event.get(), &one, sizeof one);
}

void Receiver::drainEventLocked() {
    if (destroyed) return; // stays readable, so waiters see the death
    uint64_t v;
    (void)!::read(event.get(), &v, sizeof v);
    if (!held.empty()) {
        uint64_t one = 1;
        (void)!::write(event.get(), &one, sizeof one);
    }
}

void Receiver::removeConnectionLocked(int fd, bool used) {
    auto it = connections.find(fd);
    if (it == connections.end()) return;
    Connection gone = std::move(it->second);
    const uint8_t flags = gone.flags;
    ::epoll_ctl(epfd.get(), EPOLL_CTL_DEL, fd, nullptr);
    connections.erase(it);
    if (fd == loopbackRead) loopbackRead = -1;
    if (flags & kConnSendOnce) {
        --sendOnceCount;
        // A send-once right destroyed unused tells its port so.
        if (!used && !destroyed) pushHeldLocked(makeNotificationRecord(kNotifySendOnce, nullptr, 0, true), false);
    } else if (flags & kConnReplyChannel) {
        // Every holder of the channel's end is gone: so are its rights.
        for (size_t i = 0; i < gone.tokens.size(); ++i) {
            --sendOnceCount;
            if (!destroyed) pushHeldLocked(makeNotificationRecord(kNotifySendOnce, nullptr, 0, true), false);
        }
        auto ch = replyChannels.find(gone.destination);
        if (ch != replyChannels.end() && ch->second.connection == fd) replyChannels.erase(ch);
    } else if (!(flags & kConnUncounted)) {
        --counted;
        checkNoSendersLocked();
    }
}

void Receiver::acceptPendingLocked() {
    if (!listener) return;
    for (;;) {
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (!addConnectionLocked(UniqueFd(fd), 0)) return;
    }
}

ChannelEndPtr Connection::keptChannel(uint64_t id) const {
    for (auto& [kid, end] : kept)
        if (kid == id) return end;
    return nullptr;
}

bool Connection::takeToken(uint64_t token) {
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        if (*it == token) {
            *it = tokens.back();
            tokens.pop_back();
            return true;
        }
    return false;
}

void Receiver::releaseTokenLocked(Connection& c, uint64_t token) {
    if (!c.takeToken(token)) return;
    --sendOnceCount;
    if (!destroyed) pushHeldLocked(makeNotificationRecord(kNotifySendOnce, nullptr, 0, true), false);
}

namespace {
// Keeps a channel a sender on `c` handed over and tells the channel so;
// false when it is not kept (its id is taken, or the connection holds as
// many as it may), and the channel then serves its one request only.
bool keepChannel(Connection& c, uint64_t id, const ChannelEndPtr& end) {
    if (c.keptChannel(id)) return false; // the first with an id keeps it: nobody takes over a channel
    if (c.kept.size() >= kMaxKeptChannels) {
        // Channels whose reply port is gone make room.
        std::vector<pollfd> polls;
        for (auto& [kid, e] : c.kept) polls.push_back({e->fd.get(), POLLRDHUP, 0});
        if (::poll(polls.data(), polls.size(), 0) > 0) {
            size_t i = 0;
            std::erase_if(c.kept, [&](const auto&) { return (polls[i++].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0; });
        }
        if (c.kept.size() >= kMaxKeptChannels) return false;
    }
    if (!sendPacket(end->fd.get(), controlImage(kControlKept, id))) return false;
    c.kept.emplace_back(id, end);
    return true;
}
} // namespace

bool Receiver::admitRecordLocked(Connection& c, RawRecord& record) {
    if (c.flags & kConnReplyChannel) {
        ControlRecord control;
        if (parseControl(record, &control)) {
            if (control.op == kControlReleased) {
                releaseTokenLocked(c, control.value);
            } else if (auto ch = replyChannels.find(c.destination);
                       ch != replyChannels.end() && ch->second.id == control.value &&
                       ch->second.connection == c.fd.get()) {
                ch->second.kept = true;
            }
            return false;
        }
        // Only an answer through a right we made, and once.
        uint64_t token = 0;
        if (!takeReplyToken(record, &token) || !c.takeToken(token)) {
            kLog.debug("dropped a record on a reply channel that no right of it sent");
            return false;
        }
        --sendOnceCount;
        record.sendOnceDest = true;
    }
    if (record.bytes.size() < sizeof(RecordHeader) || load<RecordHeader>(record.bytes.data()).slotCount == 0) return true;
    std::vector<ChannelSlot> refs;
    if (!channelSlots(record, &refs) || refs.empty()) return true; // the decoder judges it
    // Bound now, a right tells its port if the record is destroyed unread.
    // A channel handed over is kept only with a record the decoder will
    // take: a refused one brings nothing that stays.
    std::vector<ChannelEndPtr> ends(refs.size());
    bool sound = true, keeps = false;
    for (size_t i = 0; i < refs.size(); ++i) {
        const ChannelSlot& ref = refs[i];
        if (ref.fdIndex < 0)
            ends[i] = c.keptChannel(ref.id); // unknown: the decoder refuses the record
        else if (isSeqpacketSocket(record.fds[size_t(ref.fdIndex)].get(), false))
            ends[i] = std::make_shared<ChannelEnd>(UniqueFd());
        sound = sound && ends[i];
        keeps = keeps || ref.keep;
    }
    if (sound && keeps) sound = recordWellFormed(record);
    record.channels.resize(load<RecordHeader>(record.bytes.data()).slotCount);
    for (size_t i = 0; i < refs.size(); ++i) {
        const ChannelSlot& ref = refs[i];
        if (!ends[i]) continue;
        if (ref.fdIndex >= 0) {
            ends[i]->fd = std::move(record.fds[size_t(ref.fdIndex)]);
            if (ref.keep && sound) keepChannel(c, ref.id, ends[i]);
        }
        record.channels[ref.slot] = SendOnceTarget(std::move(ends[i]), ref.token);
    }
    return true;
}

void Receiver::reapHangupsLocked() {
    std::vector<int> gone;
    for (auto& [fd, c] : connections) {
        if (c.flags & kConnUncounted) continue;
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLHUP | POLLRDHUP))) continue;
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0) gone.push_back(fd);
    }
    for (int fd : gone) removeConnectionLocked(fd, false);
}

void Receiver::checkNoSendersLocked() {
    if (!noSendersArmed || destroyed || counted != 0 || selfSend.load()) return;
    if (mscount < noSendersSync) return;
    acceptPendingLocked(); // a connection waiting in the backlog is a sender too
    if (counted != 0) return;
    noSendersArmed = false;
    struct {
        NDRRecord ndr;
        uint32_t mscount;
    } body{kNDRRecord, mscount};
    sendNotification(noSendersTarget, kNotifyNoSenders, &body, sizeof body);
    noSendersTarget.reset();
}

void Receiver::destroyLocked() {
    if (destroyed) return;
    destroyed = true;
    for (auto& [fd, c] : connections) ::epoll_ctl(epfd.get(), EPOLL_CTL_DEL, fd, nullptr);
    connections.clear();
    loopbackRead = -1;
    counted = sendOnceCount = 0;
    if (listener) ::epoll_ctl(epfd.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
    listener.reset();
    held.clear();
    noSendersArmed = false;
    noSendersTarget.reset();
    uint64_t one = 1;
    (void)!::write(event.get(), &one, sizeof one);
}

// ---------------------------------------------------------------- space

Space& Space::instance() {
    static Space* space = new Space; // never destroyed: code at exit may still send
    return *space;
}

Space::Space() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0) {
        ::close(sv[1]);
        inertFd_ = sv[0]; // writes to it fail with EPIPE
    }
    watchEpfd_ = ::epoll_create1(EPOLL_CLOEXEC);
}

Slot* Space::find(PortName name) const {
    if (!portValid(name)) return nullptr;
    uint32_t index = name >> 8;
    uint32_t chunk = index >> kChunkBits;
    if (chunk >= kChunkCount) return nullptr;
    Slot* base = chunks_[chunk].load(std::memory_order_acquire);
    if (!base) return nullptr;
    Slot* s = &base[index & (kChunkSize - 1)];
    return s->name.load(std::memory_order_acquire) == name ? s : nullptr;
}

bool Space::hasRoomLocked(size_t names) const {
    size_t freeCount = free_.size() - freeHead_;
    size_t fresh = size_t(kChunkCount) * kChunkSize - nextIndex_;
    return freeCount + fresh >= names;
}

Slot* Space::allocateLocked() {
    uint32_t index;
    if (freeHead_ < free_.size()) {
        index = free_[freeHead_++];
        if (freeHead_ > 1024 && freeHead_ * 2 > free_.size()) {
            free_.erase(free_.begin(), free_.begin() + long(freeHead_));
            freeHead_ = 0;
        }
    } else {
        if (nextIndex_ >= kChunkCount * kChunkSize) return nullptr;
        index = nextIndex_++;
    }
    uint32_t chunk = index >> kChunkBits;
    Slot* base = chunks_[chunk].load(std::memory_order_acquire);
    if (!base) {
        base = new Slot[kChunkSize];
        for (uint32_t i = 0; i < kChunkSize; ++i) base[i].index = (chunk << kChunkBits) | i;
        chunks_[chunk].store(base, std::memory_order_release);
    }
    return &base[index & (kChunkSize - 1)];
}

PortName Space::publishLocked(Slot* slot, uint32_t type) {
    PortName name = (slot->index << 8) | slot->generation;
    slot->type.store(type);
    slot->name.store(name, std::memory_order_release);
    ++used_;
    return name;
}

void Space::releaseIfEmptyLocked(Slot* slot) {
    if (slot->type.load() != 0) return;
    PortName name = slot->name.load();
    if (!name) return;
    unwatchLocked(slot);
    slot->name.store(0, std::memory_order_release);
    slot->refs = 0;
    slot->sendIsLoopback = false;
    slot->portId = 0;
    slot->portOwner = 0;
    slot->receiver.reset();
    slot->channel.reset();
    slot->replyToken = 0;
    slot->deadRequested = false;
    slot->deadTarget.reset();
    slot->deathCallbacks.clear();
    ++slot->generation;
    free_.push_back(slot->index);
    --used_;
}

void Space::closePublishedLocked(int fd) {
    if (fd < 0) return;
    if (inflight.load() == 0 || inertFd_ < 0) {
        ::close(fd);
        return;
    }
    // A lock-free sender may be about to use this number: point it at a
    // dead socket now (releasing the real one) and close the number later.
    ::dup2(inertFd_, fd);
    deferred_.push_back(fd);
}

void Space::drainDeferredLocked() {
    if (deferred_.empty() || inflight.load() != 0) return;
    for (int fd : deferred_) ::close(fd);
    deferred_.clear();
}

namespace {
bool hungUp(int fd) {
    if (fd < 0) return true;
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}
} // namespace

void Space::refreshLocked(Slot* slot, Callbacks& after) {
    uint32_t t = slot->type.load();
    if (!(t & (kPortTypeSend | kPortTypeSendOnce)) || slot->sendIsLoopback) return;
    if (hungUp(slot->sendFd.load())) markDeadLocked(slot, after);
}

void Space::markDeadLocked(Slot* slot, Callbacks& after) {
    uint32_t t = slot->type.load();
    if (!(t & (kPortTypeSend | kPortTypeSendOnce))) return;
    PortName name = slot->name.load();
    unwatchLocked(slot);
    int fd = slot->sendFd.exchange(-1);
    slot->sendSerial = newConnectionSerial();
    if (slot->channel)
        slot->channel.reset(); // nobody is left to tell
    else if (!slot->sendIsLoopback)
        closePublishedLocked(fd);
    slot->sendIsLoopback = false;
    if (t & kPortTypeSendOnce) slot->refs = 1;
    if (!(t & kPortTypeReceive)) forgetKeyLocked(slot);
    slot->type.store((t & ~(kPortTypeSend | kPortTypeSendOnce)) | kPortTypeDeadName);
    if (slot->deadRequested) {
        slot->deadRequested = false;
        struct {
            NDRRecord ndr;
            PortName name;
        } body{kNDRRecord, name};
        if (sendNotification(slot->deadTarget, kNotifyDeadName, &body, sizeof body) && slot->refs < kMaxUrefs)
            ++slot->refs; // the notification carries a reference of the dead name
        slot->deadTarget.reset();
    }
    for (auto& [id, cb] : slot->deathCallbacks) after.push_back(std::move(cb));
    slot->deathCallbacks.clear();
}

void Space::dropSendLocked(Slot* slot, bool notifyDeleted) {
    uint32_t t = slot->type.load();
    if (!(t & (kPortTypeSend | kPortTypeSendOnce))) return;
    PortName name = slot->name.load();
    unwatchLocked(slot);
    int fd = slot->sendFd.exchange(-1);
    slot->sendSerial = newConnectionSerial();
    if (slot->channel) {
        // The channel stays open for its other rights; this one, destroyed
        // rather than used or moved on, tells its port.
        if (notifyDeleted) sendReleased(fd, slot->replyToken);
        slot->channel.reset();
        slot->replyToken = 0;
    } else if (!slot->sendIsLoopback)
        closePublishedLocked(fd);
    else if (slot->receiver) {
        slot->receiver->selfSend.store(false);
        std::lock_guard<std::mutex> rl(slot->receiver->mu);
        slot->receiver->checkNoSendersLocked();
    }
    slot->sendIsLoopback = false;
    slot->refs = 0;
    if (!(t & kPortTypeReceive)) forgetKeyLocked(slot);
    if (slot->deadRequested) {
        slot->deadRequested = false;
        if (notifyDeleted) {
            struct {
                NDRRecord ndr;
                PortName name;
            } body{kNDRRecord, name};
            sendNotification(slot->deadTarget, kNotifyPortDeleted, &body, sizeof body);
        }
        slot->deadTarget.reset();
    }
    slot->deathCallbacks.clear();
    slot->type.store(t & ~(kPortTypeSend | kPortTypeSendOnce));
    releaseIfEmptyLocked(slot);
}

void Space::destroyReceiveLocked(Slot* slot) {
    uint32_t t = slot->type.load();
    if (!(t & kPortTypeReceive)) return;
    std::shared_ptr<Receiver> r = std::move(slot->receiver);
    {
        std::lock_guard<std::mutex> rl(r->mu);
        r->destroyLocked();
    }
    int lb = slot->loopbackFd.exchange(-1);
    slot->loopbackSerial = newConnectionSerial();
    if (slot->sendIsLoopback) slot->sendFd.store(-1);
    closePublishedLocked(lb);
    forgetKeyLocked(slot);
    uint32_t nt = t & ~kPortTypeReceive;
    if (slot->sendIsLoopback) {
        // Our own send rights now name a dead port.
        slot->sendIsLoopback = false;
        nt = (nt & ~kPortTypeSend) | kPortTypeDeadName;
    }
    slot->type.store(nt);
    releaseIfEmptyLocked(slot);
}

void Space::destroyNameLocked(Slot* slot) {
    if (slot->type.load() & (kPortTypeSend | kPortTypeSendOnce)) dropSendLocked(slot, true);
    if (!slot->name.load()) return;
    if (slot->type.load() & kPortTypeReceive) destroyReceiveLocked(slot);
    if (!slot->name.load()) return;
    slot->type.store(0);
    releaseIfEmptyLocked(slot);
}

void Space::addLoopbackSendLocked(Slot* slot) {
    slot->refs = 1;
    slot->sendIsLoopback = true;
    slot->sendFd.store(slot->loopbackFd.load());
    slot->sendSerial = newConnectionSerial();
    slot->receiver->selfSend.store(true);
    slot->type.store(slot->type.load() | kPortTypeSend);
}

void Space::forgetKeyLocked(Slot* slot) {
    auto it = byPortId.find({slot->portId, slot->portOwner});
    if (it != byPortId.end() && it->second == slot->name.load()) byPortId.erase(it);
}

Slot* Space::ownReceiverLocked(PortKey key, int fd) {
    auto receiveRight = [&](PortKey k) -> Slot* {
        auto it = byPortId.find(k);
        Slot* s = it == byPortId.end() ? nullptr : find(it->second);
        return s && (s->type.load() & kPortTypeReceive) ? s : nullptr;
    };
    // A service's socket says by its address which port it leads into.
    if (key.owner == kServiceOwner) return receiveRight(key);
    // Any other must lead into one of the port's connections: an identity
    // claimed for a socket of the sender's own, or for a send-once right or
    // reply channel into the port, is not taken.
    for (PortKey k : {PortKey{key.id, kServiceOwner}, PortKey{key.id, selfPid()}}) {
        Slot* s = receiveRight(k);
        if (!s) continue;
        std::lock_guard<std::mutex> rl(s->receiver->mu);
        if (reachesReceiverLocked(fd, *s->receiver)) return s;
    }
    return nullptr;
}

PortName Space::insertSendLocked(UniqueFd fd, PortKey key) {
    if (Slot* s = ownReceiverLocked(key, fd.get())) {
        const PortName name = s->name.load();
        uint32_t t = s->type.load();
        if (t & kPortTypeSend) {
            if (s->refs < kMaxUrefs) ++s->refs;
        } else {
            addLoopbackSendLocked(s); // a send right to our own port joins the receive right's name
        }
        // Only now that the name holds the right may its socket go: a
        // receiver of the port reaps the hang-up at once, under the port's
        // lock alone, and would find no sender left.
        fd.reset();
        std::lock_guard<std::mutex> rl(s->receiver->mu);
        s->receiver->reapHangupsLocked();
        return name;
    }
    auto it = byPortId.find(key);
    Slot* known = it == byPortId.end() ? nullptr : find(it->second);
    if (known && (known->type.load() & (kPortTypeSend | kPortTypeReceive)) == kPortTypeSend) {
        if (known->refs < kMaxUrefs) ++known->refs;
        return it->second; // the right we had already serves
    }
    Slot* s = allocateLocked();
    if (!s) return kPortNull;
    s->refs = 1;
    s->portId = key.id;
    s->portOwner = key.owner;
    s->sendFd.store(fd.release());
    s->sendSerial = newConnectionSerial();
    PortName name = publishLocked(s, kPortTypeSend);
    // An identity our receive right holds stays with it.
    if (!known) byPortId[key] = name;
    return name;
}

PortName Space::insertSendOnceLocked(SendOnceTarget right, uint64_t portId) {
    Slot* s = allocateLocked();
    if (!s) return kPortNull; // `right` goes unused, and says so
    UniqueFd fd;
    right.release(&fd, &s->channel, &s->replyToken);
    s->refs = 1;
    s->portId = portId;
    s->sendFd.store(s->channel ? s->channel->fd.get() : fd.release());
    s->sendSerial = newConnectionSerial();
    return publishLocked(s, kPortTypeSendOnce);
}

PortName Space::insertReceiveLocked(std::shared_ptr<Receiver> receiver, UniqueFd loopbackSend) {
    PortKey key{receiver->portId, receiver->listener ? kServiceOwner : selfPid()};
    if (auto it = byPortId.find(key); it != byPortId.end())
        if (Slot* s = find(it->second); s && (s->type.load() & kPortTypeReceive)) {
            // One of our ports has that identity: a moved right claiming it is another port.
            receiver->portId = newPortId();
            key.id = receiver->portId;
        }
    // Our send right into the port stays a connection into it, now ours,
    // when the kernel shows it leads to one of the moved connections.
    Slot* joined = nullptr;
    {
        std::lock_guard<std::mutex> rl(receiver->mu);
        for (auto it = byPortId.lower_bound({key.id, std::numeric_limits<pid_t>::min()});
             it != byPortId.end() && it->first.id == key.id && !joined; ++it) {
            Slot* s = find(it->second);
            if (s && (s->type.load() & (kPortTypeSend | kPortTypeReceive)) == kPortTypeSend &&
                reachesReceiverLocked(s->sendFd.load(), *receiver))
                joined = s;
        }
    }
    if (joined) {
        forgetKeyLocked(joined);
        joined->portId = key.id;
        joined->portOwner = key.owner;
        joined->receiver = std::move(receiver);
        joined->loopbackFd.store(loopbackSend.release());
        joined->loopbackSerial = newConnectionSerial();
        joined->type.store(joined->type.load() | kPortTypeReceive);
        byPortId[key] = joined->name.load();
        return joined->name.load();
    }
    Slot* s = allocateLocked();
    if (!s) return kPortNull;
    s->portId = key.id;
    s->portOwner = key.owner;
    s->receiver = std::move(receiver);
    s->loopbackFd.store(loopbackSend.release());
    s->loopbackSerial = newConnectionSerial();
    PortName name = publishLocked(s, kPortTypeReceive);
    byPortId[key] = name;
    return name;
}

KernReturn Space::makeNotifyTargetLocked(PortName notify, Disposition disposition, SendOnceTarget* target) {
    Slot* s = find(notify);
    if (!s) return kInvalidCapability;
    uint32_t t = s->type.load();
    if (disposition == kMakeSendOnce) {
        if (!(t & kPortTypeReceive)) return kInvalidCapability;
        UniqueFd receiving, sending;
        if (!makeRightPair(&receiving, &sending)) return kResourceShortage;
        std::lock_guard<std::mutex> rl(s->receiver->mu);
        if (!s->receiver->addConnectionLocked(std::move(receiving), kConnSendOnce)) return kResourceShortage;
        *target = SendOnceTarget(std::move(sending));
        return kSuccess;
    }
    if (disposition == kMoveSendOnce) {
        if (!(t & kPortTypeSendOnce)) return kInvalidCapability;
        if (s->channel) {
            *target = SendOnceTarget(s->channel, s->replyToken);
        } else {
            UniqueFd dup(::fcntl(s->sendFd.load(), F_DUPFD_CLOEXEC, 0));
            if (!dup) return kResourceShortage;
            *target = SendOnceTarget(std::move(dup));
        }
        dropSendLocked(s, false); // moved into the request, not destroyed
        return kSuccess;
    }
    return kInvalidValue;
}

// ---------------------------------------------------------------- watcher

void Space::watchLocked(Slot* slot) {
    if (slot->watchId) return;
    int fd = slot->sendFd.load();
    if (fd < 0 || slot->sendIsLoopback) return;
    if (watchEpfd_ < 0) return;
    if (slot->channel) {
        // Other rights share the channel's descriptor: this one is watched through its own.
        slot->watchFd.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!slot->watchFd) return;
        fd = slot->watchFd.get();
    }
    if (!watcherStarted_) {
        watcherStarted_ = true;
        std::thread([this] { watchLoop(); }).detach();
    }
    uint64_t id = nextWatchId_++;
    epoll_event ev{};
    ev.events = EPOLLRDHUP;
    ev.data.u64 = id;
    if (::epoll_ctl(watchEpfd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        slot->watchFd.reset();
        return;
    }
    slot->watchId = id;
    watches_[id] = slot->name.load();
}

void Space::unwatchLocked(Slot* slot) {
    if (!slot->watchId) return;
    int fd = slot->watchFd ? slot->watchFd.get() : slot->sendFd.load();
    if (fd >= 0) ::epoll_ctl(watchEpfd_, EPOLL_CTL_DEL, fd, nullptr);
    slot->watchFd.reset();
    watches_.erase(slot->watchId);
    slot->watchId = 0;
}

void Space::watchLoop() {
    for (;;) {
        epoll_event evs[32];
        int n = ::epoll_wait(watchEpfd_, evs, 32, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            kLog.error("dead-name watcher stops: errno %d", errno);
            return;
        }
        Callbacks after;
        {
            std::lock_guard<std::mutex> lock(mu);
            for (int i = 0; i < n; ++i) {
                const uint64_t id = evs[i].data.u64; // epoll_event is packed: copy, never bind
                auto it = watches_.find(id);
                if (it == watches_.end()) continue;
                Slot* s = find(it->second);
                if (!s || s->watchId != id) {
                    watches_.erase(it);
                    continue;
                }
                refreshLocked(s, after);
                if (s->watchId == id && hungUp(s->sendFd.load())) markDeadLocked(s, after);
            }
            drainDeferredLocked();
        }
        for (auto& cb : after) cb();
    }
}

// ---------------------------------------------------------------- helpers for other files

std::shared_ptr<Receiver> receiverOf(PortName name) {
    Space& sp = Space::instance();
    std::lock_guard<std::mutex> lock(sp.mu);
    Slot* s = sp.find(name);
    if (!s || !(s->type.load() & kPortTypeReceive)) return nullptr;
    return s->receiver;
}

uint64_t addDeathCallback(PortName name, std::function<void()> callback, KernReturn* error) {
    Space& sp = Space::instance();
    Callbacks after;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(sp.mu);
        Slot* s = sp.find(name);
        if (!s) {
            *error = kInvalidName;
            return 0;
        }
        sp.refreshLocked(s, after);
        uint32_t t = s->type.load();
        id = sp.nextCallbackId++;
        if (t & kPortTypeDeadName) {
            after.push_back(std::move(callback));
        } else if (t & (kPortTypeSend | kPortTypeSendOnce)) {
            if (s->sendIsLoopback) {
                // Our own port dies only when we destroy it; nothing to watch.
                s->deathCallbacks.emplace_back(id, std::move(callback));
            } else {
                s->deathCallbacks.emplace_back(id, std::move(callback));
                sp.watchLocked(s);
            }
        } else {
            *error = kInvalidRight;
            return 0;
        }
    }
    for (auto& cb : after) cb();
    *error = kSuccess;
    return id;
}

void removeDeathCallback(PortName name, uint64_t id) {
    Space& sp = Space::instance();
    std::function<void()> dead; // destroyed outside the lock
    std::lock_guard<std::mutex> lock(sp.mu);
    Slot* s = sp.find(name);
    if (!s) return;
    auto& v = s->deathCallbacks;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->first == id) {
            dead = std::move(it->second);
            v.erase(it);
            break;
        }
    if (v.empty() && !s->deadRequested) sp.unwatchLocked(s);
}

KernReturn insertListener(UniqueFd listener, PortName* name) {
    *name = kPortNull;
    uint64_t id = listenerPortId(listener.get());
    int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags >= 0) ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK);
    // Accepted sockets take this from the listener as they are accepted, so
    // a message sent just after the accept still carries its sender's
    // credentials (setting it on the accepted socket comes too late for it).
    int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    UniqueFd loopback;
    auto r = makeReceiver(id, &loopback);
    if (!r) return kResourceShortage;
    {
        std::lock_guard<std::mutex> rl(r->mu);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener.get();
        if (::epoll_ctl(r->epfd.get(), EPOLL_CTL_ADD, listener.get(), &ev) != 0) return kResourceShortage;
        r->listener = std::move(listener);
    }
    Space& sp = Space::instance();
    std::lock_guard<std::mutex> lock(sp.mu);
    *name = sp.insertReceiveLocked(std::move(r), std::move(loopback));
    return *name ? kSuccess : kNoSpace;
}

KernReturn insertSendSocket(UniqueFd socket, PortName* name) {
    *name = kPortNull;
    // A sender that passes credentials itself has them attached to every
    // message, whatever the receiving end has set so far.
    int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    PortKey key = sendRightKey(socket.get(), 0);
    Space& sp = Space::instance();
    std::lock_guard<std::mutex> lock(sp.mu);
    *name = sp.insertSendLocked(std::move(socket), key);
    return *name ? kSuccess : kNoSpace;
}

} // namespace tessel::mach::detail
