/*
 * Moves data in fixed-size slots between two ports through a sealed shared memory region, with a
 * socket pair as the doorbell. A Controller registers a provider, allocates an instance (region,
 * doorbells, listening socket) and binds its ports; Channel::open() then claims a port, directly
 * inside the providing process or over the socket from another. The sender fills nextFreeSlot()
 * and commits it, the receiver reads filledSlot() and consumes it, and sync() or auto-sync shows
 * the new counters to the peer. One agent thread serves doorbells and open requests. Where a
 * channel's lock and the agent's nest, the channel's comes first.
 */
#include "platform/ductway/ductway.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"

namespace tessel::ductway {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMagic = 0x44574159; // "DWAY"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kOpenRequest = 0x4f50454e; // "OPEN"
// Bounds a region announced by a provider must keep.
constexpr uint64_t kMaxSlots = 4096;
constexpr uint64_t kMaxSlotBuffer = 65536;

} // namespace

// Counters of one ring in the shared region: the producer writes
// `produced`, the consumer `released`, each on its own cache line. Each side
// keeps its own copy of the counter it writes and only ever reads the
// other's, which it checks before use.
struct Ring::Shared {
    uint32_t produced;
    uint8_t pad0[60];
    uint32_t released;
    uint8_t pad1[60];
};

namespace {

// Both processes map this, so its layout is the protocol: 20 bytes of fields and 44 of padding
// make 64, and two rings of 128 bytes bring it to 320. The slots of ring 0 follow, then those of
// ring 1. makeCore() refuses a version other than kVersion, so a changed layout has to come with a
// new number.
struct RegionHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t slotBufferSize;
    // Ring 0 carries the provider's port to the client's, ring 1 back.
    uint32_t slots[2];
    uint8_t pad[44];
    Ring::Shared rings[2];
};
static_assert(sizeof(RegionHeader) % 64 == 0);

// A slot is 8 bytes of header, the first four holding the length, then the buffer rounded up to a
// multiple of 8. A buffer of 2048 gives 8 + 2048 = 2056, one of 2049 gives 8 + 2056 = 2064, so
// payloads stay 8-byte aligned.
size_t slotStride(uint32_t bufferSize) { return 8 + ((size_t(bufferSize) + 7) & ~size_t(7)); }

// Two rings of 4 slots with 2048-byte buffers take 320 + 2056 * 8 = 16768 bytes. allocInstance()
// sizes the region with this and makeCore() checks a received one against it.
size_t regionSize(uint32_t bufferSize, uint32_t slots0, uint32_t slots1) {
    return sizeof(RegionHeader) + slotStride(bufferSize) * (size_t(slots0) + slots1);
}

// Pairs with storeRelease(): a side that sees a new counter also sees the slot bytes written
// before it. With plain accesses the count could become visible ahead of the payload.
uint32_t loadAcquire(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void storeRelease(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

Uuid randomUuid() {
    static std::mutex mu;
    static std::random_device device;
    static std::mt19937_64 engine(device());
    Uuid uuid;
    std::lock_guard<std::mutex> lock(mu);
    for (size_t i = 0; i < 16; i += 8) {
        const uint64_t v = engine();
        std::memcpy(uuid.data() + i, &v, 8);
    }
    // Marks the random bytes as a version 4 UUID: 0xFF becomes 0x4F here, and 0xBF in byte 8 for
    // the variant.
    uuid[6] = uint8_t((uuid[6] & 0x0f) | 0x40);
    uuid[8] = uint8_t((uuid[8] & 0x3f) | 0x80);
    return uuid;
}

fs::path instanceDirectory() { return paths::runDir() / "ductway"; }
// An opener in another process finds the socket from the id alone, so both processes must resolve
// the same run directory.
fs::path instanceSocket(const Uuid& id) { return instanceDirectory() / uuidText(id); }

// Watches descriptors for the whole process on one thread: the instances'
// sockets (opens from other processes) and the channels' doorbells (the
// peer synced or went away). Events are routed by a token, so an event of a
// descriptor removed meanwhile finds nothing.
class Agent {
public:
    using Handler = std::function<void(uint32_t events)>;

    // Created on first use and not freed, because the detached thread goes on using it while
    // static objects are destroyed at exit.
    static Agent& shared() {
        static Agent* agent = new Agent;
        return *agent;
    }

    // Returns 0 when epoll refuses the descriptor. Tokens count up from 1, so 0 can mean "not
    // watched", and a reused descriptor number still gets a token of its own. The lock covers both
    // epoll_ctl() and the insertion: an event may arrive at once, and run() must then find the
    // handler.
    uint64_t add(int fd, Handler handler) {
        std::lock_guard<std::mutex> lock(mu_);
        const uint64_t token = ++lastToken_;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = token;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
        handlers_[token] = Entry{fd, std::make_shared<Handler>(std::move(handler))};
        return token;
    }

    // After this returns the handler is not called again, except by a call
    // that had already begun; the descriptor may then be closed.
    void remove(uint64_t token) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = handlers_.find(token);
        // An unknown or already removed token is ignored. For a known one the descriptor must
        // still be open, as epoll is told of it by number.
        if (it == handlers_.end()) return;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
        handlers_.erase(it);
    }

private:
    struct Entry {
        int fd;
        std::shared_ptr<Handler> handler;
    };

    // The thread starts in the body, when all members are initialised. run() has no way out, so
    // the thread is detached and not joined.
    Agent() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        epoll_event events[32];
        for (;;) {
            const int n = ::epoll_wait(epoll_.get(), events, 32, -1);
            if (n < 0) continue;
            for (int i = 0; i < n; ++i) {
                // epoll_event is packed: copy its fields out first.
                const uint64_t token = events[i].data.u64;
                const uint32_t happened = events[i].events;
                // This copy keeps the handler alive if its entry is erased while it runs, as
                // onDoorbell() does with its own token. The lock is dropped before the call for
                // the same reason: remove() takes it again and would deadlock.
                std::shared_ptr<Handler> handler;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    auto it = handlers_.find(token);
                    if (it == handlers_.end()) continue;
                    handler = it->second.handler;
                }
                (*handler)(happened);
            }
        }
    }

    std::mutex mu_;
    UniqueFd epoll_;
    uint64_t lastToken_ = 0;
    std::unordered_map<uint64_t, Entry> handlers_;
};

} // namespace

// ---- Identifiers ---------------------------------------------------------------------------

std::string uuidText(const Uuid& uuid) {
    // 36 characters and the NUL. The letters are upper case, and since instanceSocket() uses the
    // text as a file name, a change of case would change the path.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", uuid[0],
                  uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9], uuid[10],
                  uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
    return text;
}

// Takes exactly the 36-character form with dashes, letters in either case; everything else gives
// nullopt.
std::optional<Uuid> parseUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid uuid{};
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // The dashes leave runs of 8, 4, 4, 4 and 12 digits, all even, so text[i + 1] never lands
        // on a dash's place or past the end, and exactly 16 bytes are written.
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "A7" gives hi = 10 and lo = 7, hence 10 << 4 | 7 = 0xA7.
        uuid[byte++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    return uuid;
}

// Any non-zero value turns the flag on; an attribute the switch does not know gives EINVAL and
// changes nothing.
int ChannelAttributes::set(ChannelAttribute attribute, uint64_t value) {
    switch (attribute) {
    case ChannelAttribute::NoAutoSync:
        noAutoSync = value != 0;
        return 0;
    }
    return EINVAL;
}

// ---- Channel state -------------------------------------------------------------------------

struct Channel::Core {
    // txInUse(), rxFilled(), ring() and refresh() expect the caller to hold this. onDoorbell()
    // comes from the agent's thread and takes it itself, so it must not be called with the lock
    // held.
    std::mutex mu;
    uint8_t* base = nullptr;
    size_t size = 0;
    UniqueFd doorbell; // to the peer's channel (a seqpacket pair)
    // The descriptor handed out (`ready`) and the end only we hold: a byte
    // from `readyPeer` makes `ready` readable; filling `ready`'s send buffer
    // makes it unwritable until `readyPeer` drains it.
    UniqueFd ready, readyPeer;
    // The doorbell's token at the agent, 0 while it is not watched. Whoever sets it back to 0 also
    // makes the remove() call.
    uint64_t token = 0;
    bool autoSync = true;
    bool peerGone = false;
    // What `ready` currently shows. Not readable but writable is how a new socket pair behaves,
    // and refresh() works from there by differences.
    bool readable = false;
    bool writable = true;
    // Ring state, written under `mu` only.
    Ring::Shared* txShared = nullptr;
    Ring::Shared* rxShared = nullptr;
    uint32_t txSlots = 0, rxSlots = 0;
    // The counters run on and are reduced to a slot only on use: with 4 slots, 7 committed and 5
    // released, two are in use and the next is 7 % 4 = 3. txCommitted may be ahead of txPublished
    // by slots the peer has not been shown, and rxConsumed ahead of rxReleased likewise.
    uint32_t txCommitted = 0, txPublished = 0;
    uint32_t rxConsumed = 0, rxReleased = 0;

    ~Core() {
        // The mapping goes with the last reference to the core, so slot pointers must not be used
        // after their Channel.
        if (base != nullptr) ::munmap(base, size);
    }

    // Slots of the transmit ring in use (committed, not given back), or
    // nullopt when the peer's counter breaks the ring's rules.
    std::optional<uint32_t> txInUse() const {
        // Unsigned subtraction holds across the wrap: 2 committed and 4294967295 released give 3.
        // A peer claiming 6 released of 5 committed gives 4294967295, which is above txSlots and
        // yields nullopt.
        const uint32_t used = txCommitted - loadAcquire(&txShared->released);
        if (used > txSlots) return std::nullopt;
        return used;
    }
    std::optional<uint32_t> rxFilled() const {
        // With 4 slots and 3 consumed, a `produced` of 7 means a full ring, while 8 would claim a
        // slot that does not exist and yields nullopt.
        const uint32_t filled = loadAcquire(&rxShared->produced) - rxConsumed;
        if (filled > rxSlots) return std::nullopt;
        return filled;
    }

    void ring() {
        const char bell = 1;
        // Must not block, as callers hold `mu`. MSG_NOSIGNAL turns writing to a closed peer into
        // an error, recorded below as peerGone, where SIGPIPE would end the process.
        const ssize_t n = ::send(doorbell.get(), &bell, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        // EAGAIN: doorbells wait unread at the peer, which reads the rings
        // after taking them, so it sees this change too.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) peerGone = true;
    }

    // Makes the descriptor's readiness match the rings.
    void refresh() {
        const auto filled = rxFilled();
        const auto inUse = txInUse();
        if (!filled || !inUse) peerGone = true; // a peer that breaks the rules is cut off
        // A lost peer makes the descriptor readable even when the ring is empty, so that an owner
        // waiting on it wakes and learns of it from peerGone() or sync().
        const bool wantReadable = peerGone || (filled && *filled > 0);
        const bool wantWritable = inUse && *inUse < txSlots;
        // Bytes move only when the state changes. Calls repeated while data is waiting therefore
        // do not pile up more bytes in the pair.
        if (wantReadable != readable) {
            if (wantReadable) {
                const char byte = 1;
                (void)!::send(readyPeer.get(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            } else {
                char sink[64];
                while (::recv(ready.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
            }
            readable = wantReadable;
        }
        if (wantWritable != writable) {
            if (wantWritable) {
                char sink[4096];
                while (::recv(readyPeer.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
            } else {
                static const char filler[4096] = {};
                while (::send(ready.get(), filler, sizeof filler, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
                }
            }
            writable = wantWritable;
        }
    }

    // The agent: the peer rang or went away.
    void onDoorbell(uint32_t events) {
        std::lock_guard<std::mutex> lock(mu);
        // The bells are emptied before refresh() reads the counters. A bell that arrives later
        // raises a new event, so its change is not missed.
        char sink[64];
        for (;;) {
            const ssize_t n = ::recv(doorbell.get(), sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0) continue;
            // A bell is one byte long, so a result of zero means that the peer's end is closed.
            if (n == 0) peerGone = true;
            break;
        }
        if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) peerGone = true;
        // A closed socket stays ready for epoll. If it were still watched, the agent's thread
        // would wake for it without pause.
        if (peerGone && token != 0) {
            Agent::shared().remove(token);
            token = 0;
        }
        refresh();
    }
};

namespace {

// Maps a region and makes the channel of `port` on it.
std::shared_ptr<Channel::Core> makeCore(int memfd, UniqueFd doorbell, uint32_t port, bool autoSync, int* error) {
    // Failures here return null with *error set. The descriptor remains the caller's, who may
    // close it after success too, since a mapping outlives it. The size is checked first because
    // the header's fields are read through the mapping.
    struct stat st;
    if (::fstat(memfd, &st) != 0 || size_t(st.st_size) < sizeof(RegionHeader)) {
        *error = EPROTO;
        return nullptr;
    }
    // A region whose size could change beneath us would fault on access.
    const int seals = ::fcntl(memfd, F_GET_SEALS);
    if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_SEAL)) != (F_SEAL_SHRINK | F_SEAL_SEAL)) {
        *error = EPROTO;
        return nullptr;
    }
    const size_t size = size_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (map == MAP_FAILED) {
        *error = errno;
        return nullptr;
    }
    // From here the core owns the mapping, so the error returns below unmap it through ~Core().
    auto core = std::make_shared<Channel::Core>();
    core->base = static_cast<uint8_t*>(map);
    core->size = size;
    auto* header = reinterpret_cast<RegionHeader*>(map);
    const uint32_t bufferSize = header->slotBufferSize;
    const uint32_t slots0 = header->slots[0], slots1 = header->slots[1];
    if (header->magic != kMagic || header->version != kVersion || bufferSize == 0 || bufferSize > kMaxSlotBuffer ||
        slots0 == 0 || slots0 > kMaxSlots || slots1 == 0 || slots1 > kMaxSlots ||
        regionSize(bufferSize, slots0, slots1) > size) {
        *error = EPROTO;
        return nullptr;
    }
    // The ports use the rings crosswise: the provider sends on ring 0 and receives on ring 1, the
    // client the other way round.
    const int txIndex = port == kProviderPort ? 0 : 1;
    core->txShared = &header->rings[txIndex];
    core->rxShared = &header->rings[1 - txIndex];
    core->txSlots = header->slots[txIndex];
    core->rxSlots = header->slots[1 - txIndex];
    // Start from where the rings stand.
    core->txCommitted = core->txPublished = loadAcquire(&core->txShared->produced);
    // Starting at `released` and not at `produced` keeps what the peer published before this side
    // opened: with 3 produced and 0 released, three slots are waiting at once.
    core->rxConsumed = core->rxReleased = loadAcquire(&core->rxShared->released);
    core->autoSync = autoSync;
    core->doorbell = std::move(doorbell);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        *error = errno;
        return nullptr;
    }
    core->ready.reset(pair[0]);
    core->readyPeer.reset(pair[1]);
    // The smaller the send buffer, the less filler refresh() has to write before `ready` stops
    // being writable.
    const int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    net::setNonBlocking(core->doorbell.get(), true);
    return core;
}

} // namespace

// Lays the two rings over the mapped region and registers the doorbell. Both rings keep a pointer
// to this object, so it must not move in memory.
Channel::Channel(std::shared_ptr<Core> core) : core_(std::move(core)) {
    auto* header = reinterpret_cast<RegionHeader*>(core_->base);
    const uint32_t stride = uint32_t(slotStride(header->slotBufferSize));
    uint8_t* slots = core_->base + sizeof(RegionHeader);
    const bool provider = core_->txShared == &header->rings[0];
    uint8_t* ring0 = slots;
    // Ring 1's slots begin where ring 0's end: with a stride of 2056 and 4 slots, at 320 + 8224 =
    // 8544 from the base.
    uint8_t* ring1 = slots + size_t(stride) * header->slots[0];
    for (Ring* r : {&tx_, &rx_}) {
        r->channel_ = this;
        r->bufferSize_ = header->slotBufferSize;
        r->transmit_ = r == &tx_;
    }
    tx_.shared_ = core_->txShared;
    rx_.shared_ = core_->rxShared;
    tx_.slots_ = core_->txSlots;
    rx_.slots_ = core_->rxSlots;
    tx_.slotBase_ = provider ? ring0 : ring1;
    rx_.slotBase_ = provider ? ring1 : ring0;
    // The agent gets a weak reference, since a strong one in its table would keep the core and its
    // mapping alive after the Channel.
    std::weak_ptr<Core> weak = core_;
    // Held across add(), so that a doorbell event arriving at once waits until the token is stored
    // and can be used for removal.
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->token = Agent::shared().add(core_->doorbell.get(), [weak](uint32_t events) {
        if (auto core = weak.lock()) core->onDoorbell(events);
    });
    // Without the agent no bell would be noticed, so the channel counts as cut off from the start.
    if (core_->token == 0) core_->peerGone = true;
    // The peer may have published slots before this side opened; this makes the descriptor show
    // them without waiting for another bell.
    core_->refresh();
}

Channel::~Channel() {
    uint64_t token;
    {
        std::lock_guard<std::mutex> lock(core_->mu);
        // Exchanged under the lock, so that either this or onDoorbell() does the removal. remove()
        // has to come before the doorbell is closed below.
        token = std::exchange(core_->token, 0);
    }
    if (token != 0) Agent::shared().remove(token);
    // A doorbell handler still running holds the core; it closes the
    // descriptors when it returns. Closing our doorbell tells the peer.
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->doorbell.reset();
    core_->peerGone = true;
}

// For polling only. The core owns the descriptor, and its bytes are refresh()'s signals, so a
// caller that read, wrote or closed it would upset the readiness.
int Channel::descriptor() const { return core_->ready.get(); }

bool Channel::peerGone() const {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->peerGone;
}

int Channel::sync(Direction direction) {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (direction == Direction::Transmit) {
        // One store publishes all slots committed since the last sync, which is what makes batches
        // cheaper than auto-sync.
        core_->txPublished = core_->txCommitted;
        storeRelease(&core_->txShared->produced, core_->txPublished);
    } else {
        core_->rxReleased = core_->rxConsumed;
        storeRelease(&core_->rxShared->released, core_->rxReleased);
    }
    // Rung after the store, so that a peer woken by the bell finds the new counter.
    if (!core_->peerGone) core_->ring();
    core_->refresh();
    // The counter has been stored even when this returns EPIPE. refresh() may itself have set
    // peerGone just now, on finding the peer's counters out of range.
    return core_->peerGone ? EPIPE : 0;
}

void breakRingForTesting(Channel& channel) {
    std::lock_guard<std::mutex> lock(channel.core_->mu);
    Channel::Core& core = *channel.core_;
    // The peer has consumed at most txCommitted slots, so it computes at least txSlots + 1 filled
    // ones and cuts the channel off. The local counters stay as they were, and the next transmit
    // sync overwrites this value.
    storeRelease(&core.txShared->produced, core.txCommitted + core.txSlots + 1);
    core.ring();
}

// The pointer is good as long as the channel's core lives; `size` may be null.
uint8_t* sharedRegionForTesting(Channel& channel, size_t* size) {
    if (size != nullptr) *size = channel.core_->size;
    return channel.core_->base;
}

// ---- Rings ---------------------------------------------------------------------------------

uint32_t Ring::availableSlotCount() const {
    Channel::Core& core = *channel_->core_;
    std::lock_guard<std::mutex> lock(core.mu);
    // Free slots when sending, filled ones when receiving. Counters out of range count as none, so
    // a caller looping on this number stops.
    if (transmit_) {
        const auto inUse = core.txInUse();
        return inUse ? slots_ - *inUse : 0;
    }
    return core.rxFilled().value_or(0);
}

uint8_t* Ring::nextFreeSlot() {
    Channel::Core& core = *channel_->core_;
    std::lock_guard<std::mutex> lock(core.mu);
    if (!transmit_) return nullptr;
    const auto inUse = core.txInUse();
    if (!inUse || *inUse >= slots_) return nullptr;
    // Nothing is reserved: until commitSlot() the same slot comes back. With 4 slots and 5
    // committed it is slot 1, whose payload at a stride of 2056 starts at 2056 + 8 = 2064 from
    // slotBase_.
    return slotBase_ + slotStride(bufferSize_) * (core.txCommitted % slots_) + 8;
}

void Ring::commitSlot(uint32_t length) {
    Channel::Core& core = *channel_->core_;
    std::lock_guard<std::mutex> lock(core.mu);
    if (!transmit_) return;
    const auto inUse = core.txInUse();
    // Checked again, as nextFreeSlot() reserved nothing. On a full or broken ring the commit is
    // dropped without notice.
    if (!inUse || *inUse >= slots_) return;
    uint8_t* slot = slotBase_ + slotStride(bufferSize_) * (core.txCommitted % slots_);
    // A length above the buffer is cut to it: 3000 in a 2048-byte slot is recorded as 2048.
    const uint32_t kept = std::min(length, bufferSize_);
    std::memcpy(slot, &kept, 4);
    ++core.txCommitted;
    // Without auto-sync the slot counts as used here but stays hidden from the peer until
    // sync(Transmit).
    if (core.autoSync) {
        core.txPublished = core.txCommitted;
        storeRelease(&core.txShared->produced, core.txPublished);
        if (!core.peerGone) core.ring();
    }
    core.refresh();
}

const uint8_t* Ring::filledSlot(uint32_t index, uint32_t* length) const {
    Channel::Core& core = *channel_->core_;
    std::lock_guard<std::mutex> lock(core.mu);
    if (transmit_) return nullptr;
    const auto filled = core.rxFilled();
    if (!filled || index >= *filled) return nullptr;
    // `index` counts from the oldest unconsumed slot and moves nothing: with 4 slots, 6 consumed
    // and index 1 this is slot 7 % 4 = 3. The contents hold until the slot has been consumed and
    // released, after which the peer may write there.
    const uint8_t* slot = slotBase_ + slotStride(bufferSize_) * ((core.rxConsumed + index) % slots_);
    uint32_t announced;
    std::memcpy(&announced, slot, 4);
    // The peer writes the length; never read past the slot.
    if (length != nullptr) *length = std::min(announced, bufferSize_);
    return slot + 8;
}

void Ring::consume(uint32_t count) {
    Channel::Core& core = *channel_->core_;
    std::lock_guard<std::mutex> lock(core.mu);
    if (transmit_) return;
    const uint32_t filled = core.rxFilled().value_or(0);
    // Asking for more than is there consumes what is there, so rxConsumed cannot pass `produced`.
    core.rxConsumed += std::min(count, filled);
    // Without auto-sync the sender gets the slots back only at the next sync(Receive).
    if (core.autoSync) {
        core.rxReleased = core.rxConsumed;
        storeRelease(&core.rxShared->released, core.rxReleased);
        if (!core.peerGone) core.ring();
    }
    core.refresh();
}

uint32_t Ring::peerFreeSlotCount() const {
    Channel::Core& core = *channel_->core_;
    std::lock_guard<std::mutex> lock(core.mu);
    if (transmit_) return 0;
    // Measured from rxReleased, because that is what the peer has been told. With 4 slots, 7
    // produced, 4 released and 6 consumed, the peer still sees 3 held and 1 free.
    const uint32_t held = loadAcquire(&core.rxShared->produced) - core.rxReleased;
    return held > slots_ ? 0 : slots_ - held;
}

// ---- Controller ----------------------------------------------------------------------------

struct Controller::Instance {
    std::mutex mu;
    Uuid id{};
    UniqueFd memfd;
    // Zero stands for no pid. On a keyed port it admits any process that presents the key.
    pid_t bound[2] = {0, 0};
    bool keyed[2] = {false, false};
    Uuid key[2]{};
    bool opened[2] = {false, false};
    // The doorbell end of each port until that port is opened.
    UniqueFd doorbell[2];
    UniqueFd listener;
    fs::path socketPath;
    uint64_t token = 0;

    // Hands the port's channel ends to a process that proved it is `pid`.
    int take(uint32_t port, pid_t pid, const Uuid* presentedKey, UniqueFd* doorbellOut) {
        // Called with `mu` held. A port that does not exist or was not bound gives ENXIO, a wrong
        // pid or key EPERM, and one already taken EBUSY. The pid and key come first, so EBUSY is
        // told only to a process entitled to the port.
        if (port > 1) return ENXIO;
        if (bound[port] == 0 && !keyed[port]) return ENXIO;
        if (bound[port] != 0 && bound[port] != pid) return EPERM;
        if (keyed[port]) {
            // Compared in full whatever differs, so the time taken says
            // nothing about the key.
            uint8_t diff = presentedKey ? 0 : 1;
            for (size_t i = 0; i < key[port].size(); ++i) diff |= presentedKey ? (key[port][i] ^ (*presentedKey)[i]) : 0;
            if (diff != 0) return EPERM;
        }
        if (opened[port]) return EBUSY;
        // Nothing sets this back, so a port is handed out once in an instance's life. The doorbell
        // end leaves with it.
        opened[port] = true;
        *doorbellOut = std::move(doorbell[port]);
        return 0;
    }

    // The agent: a process asks for a port over the instance's socket.
    void onConnection() {
        std::lock_guard<std::mutex> lock(mu);
        while (listener) {
            UniqueFd conn = net::acceptUnix(listener.get());
            if (!conn) return;
            // A client that connects and says nothing must not hold the
            // agent for long.
            timeval limit{1, 0};
            ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            // The port, then the key when the opener has one.
            unsigned char request[8 + sizeof(Uuid)] = {};
            // A bare request has 8 bytes, one with a key sizeof(Uuid) more; any other length
            // leaves the status at EPROTO. The pid is taken from the socket's credentials, not
            // from the request.
            const ssize_t n = ::recv(conn.get(), request, sizeof request, 0);
            int32_t status = EPROTO;
            UniqueFd end;
            const auto peer = net::peerCredentials(conn.get());
            uint32_t words[2] = {};
            std::memcpy(words, request, 8);
            Uuid presented{};
            std::memcpy(presented.data(), request + 8, presented.size());
            if ((n == 8 || n == ssize_t(sizeof request)) && words[0] == kOpenRequest && peer)
                status = take(words[1], peer->pid, n == 8 ? nullptr : &presented, &end);
            unsigned char reply[4];
            std::memcpy(reply, &status, 4);
            // The region goes first and the doorbell second, the order in which Channel::open()
            // unpacks them. The receiver gets duplicates, so `end` may close here while the
            // instance keeps its memfd.
            if (status == 0) {
                const int fds[2] = {memfd.get(), end.get()};
                net::sendWithFds(conn.get(), reply, fds);
            } else {
                net::sendWithFds(conn.get(), reply, {});
            }
        }
    }
};

namespace {

// Instances this process provides, so that its own opens need no socket.
std::mutex g_localMu;
std::map<Uuid, std::weak_ptr<Controller::Instance>>& localInstances() {
    // Not freed, so a Controller destroyed during exit can still erase its instances from it. Weak
    // entries leave the lifetime to the Controller.
    static auto* instances = new std::map<Uuid, std::weak_ptr<Controller::Instance>>;
    return *instances;
}

} // namespace

std::unique_ptr<Controller> Controller::create() {
    const fs::path dir = instanceDirectory();
    // Instances put their sockets in this directory, so without it there is no controller and the
    // result is null.
    if (!paths::ensureDirectory(dir, 0755)) return nullptr;
    return std::unique_ptr<Controller>(new Controller());
}

Controller::~Controller() {
    std::vector<Uuid> ids;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The ids are copied first because freeInstance() takes mu_ itself and erases from the map
        // this loop walks.
        for (auto& [id, instance] : instances_) ids.push_back(id);
    }
    for (const Uuid& id : ids) freeInstance(id);
}

int Controller::registerProvider(const NexusAttributes& attributes, std::string_view name, uint32_t type,
                                 Uuid* providerId) {
    if (providerId == nullptr || name.size() > 63) return EINVAL;
    // The limits are those makeCore() applies on opening, so a bad size is refused here and not at
    // the first open. Exactly one ring each way is supported.
    if (attributes.slotBufferSize == 0 || attributes.slotBufferSize > kMaxSlotBuffer || attributes.txSlots == 0 ||
        attributes.txSlots > kMaxSlots || attributes.rxSlots == 0 || attributes.rxSlots > kMaxSlots ||
        attributes.txRings != 1 || attributes.rxRings != 1)
        return EINVAL;
    Provider provider;
    provider.attributes = attributes;
    std::copy(name.begin(), name.end(), provider.name.begin());
    provider.type = type;
    std::lock_guard<std::mutex> lock(mu_);
    *providerId = randomUuid();
    providers_[*providerId] = provider;
    return 0;
}

int Controller::deregisterProvider(const Uuid& providerId) {
    std::lock_guard<std::mutex> lock(mu_);
    // Instances already allocated go on, since allocInstance() copied the attributes it needed.
    return providers_.erase(providerId) != 0 ? 0 : ENOENT;
}

int Controller::allocInstance(const Uuid& providerId, Uuid* instanceId) {
    if (instanceId == nullptr) return EINVAL;
    // A copy, so that mu_ is not held during the system calls below and the provider may be
    // deregistered meanwhile.
    NexusAttributes attributes;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = providers_.find(providerId);
        if (it == providers_.end()) return ENOENT;
        attributes = it->second.attributes;
    }
    auto instance = std::make_shared<Instance>();
    instance->id = randomUuid();
    const uint32_t bufferSize = uint32_t(attributes.slotBufferSize);
    const uint32_t slots0 = uint32_t(attributes.txSlots), slots1 = uint32_t(attributes.rxSlots);
    const size_t size = regionSize(bufferSize, slots0, slots1);
    instance->memfd.reset(::memfd_create("ductway", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!instance->memfd || ::ftruncate(instance->memfd.get(), off_t(size)) != 0) return errno;
    // The size has to be set before these seals, which forbid changing it. F_SEAL_SEAL also keeps
    // an opener from adding seals of its own, and makeCore() insists on it and on F_SEAL_SHRINK.
    if (::fcntl(instance->memfd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return errno;
    // Only the header is mapped and filled in. A new memfd reads as zeroes, so the ring counters
    // already stand at 0.
    void* map = ::mmap(nullptr, sizeof(RegionHeader), PROT_READ | PROT_WRITE, MAP_SHARED, instance->memfd.get(), 0);
    if (map == MAP_FAILED) return errno;
    auto* header = static_cast<RegionHeader*>(map);
    header->magic = kMagic;
    header->version = kVersion;
    header->slotBufferSize = bufferSize;
    header->slots[0] = slots0;
    header->slots[1] = slots1;
    ::munmap(map, sizeof(RegionHeader));

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return errno;
    instance->doorbell[kProviderPort].reset(pair[0]);
    instance->doorbell[kClientPort].reset(pair[1]);

    instance->socketPath = instanceSocket(instance->id);
    instance->listener = net::listenSeqpacket(instance->socketPath, 8);
    if (!instance->listener) return errno;
    // The agent does not keep the instance alive; an event that comes after its end finds the
    // reference empty.
    std::weak_ptr<Instance> weak = instance;
    instance->token = Agent::shared().add(instance->listener.get(), [weak](uint32_t) {
        if (auto i = weak.lock()) i->onConnection();
    });
    if (instance->token == 0) {
        // Saved before the removal of the socket file, which may change errno.
        const int error = errno;
        std::error_code ec;
        fs::remove(instance->socketPath, ec);
        return error;
    }
    {
        std::lock_guard<std::mutex> lock(g_localMu);
        localInstances()[instance->id] = instance;
    }
    std::lock_guard<std::mutex> lock(mu_);
    instances_[instance->id] = instance;
    *instanceId = instance->id;
    return 0;
}

// Returns a shared reference, so callers can let go of mu_ before taking the instance's own lock,
// and the instance survives a freeInstance() in between.
std::shared_ptr<Controller::Instance> Controller::findInstance(const Uuid& instanceId) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = instances_.find(instanceId);
    return it == instances_.end() ? nullptr : it->second;
}

int Controller::bindPortToPid(const Uuid& instanceId, uint32_t port, pid_t pid) {
    if (port > 1 || pid <= 0) return EINVAL;
    std::shared_ptr<Instance> instance = findInstance(instanceId);
    if (!instance) return ENOENT;
    std::lock_guard<std::mutex> lock(instance->mu);
    // Binding comes before opening: once the port is taken the answer is EBUSY. Until then a later
    // call replaces the pid, while a key set earlier stays in force.
    if (instance->opened[port]) return EBUSY;
    instance->bound[port] = pid;
    return 0;
}

int Controller::bindPortWithKey(const Uuid& instanceId, uint32_t port, pid_t pid, const Uuid& key) {
    // Unlike bindPortToPid() this accepts pid 0, which leaves the key as the one condition.
    if (port > 1 || pid < 0) return EINVAL;
    std::shared_ptr<Instance> instance = findInstance(instanceId);
    if (!instance) return ENOENT;
    std::lock_guard<std::mutex> lock(instance->mu);
    if (instance->opened[port]) return EBUSY;
    instance->bound[port] = pid;
    instance->keyed[port] = true;
    instance->key[port] = key;
    return 0;
}

int Controller::freeInstance(const Uuid& instanceId) {
    std::shared_ptr<Instance> instance;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = instances_.find(instanceId);
        if (it == instances_.end()) return ENOENT;
        // Out of both tables first, so that no new open in this process finds the instance while
        // it is taken down; the local reference keeps it alive until the return.
        instance = std::move(it->second);
        instances_.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(g_localMu);
        localInstances().erase(instanceId);
    }
    Agent::shared().remove(instance->token);
    std::error_code ec;
    fs::remove(instance->socketPath, ec);
    // An onConnection() that had already begun holds this lock, so the descriptors are closed only
    // after it is done. Its loop then ends on the empty listener.
    std::lock_guard<std::mutex> lock(instance->mu);
    instance->listener.reset();
    // Ports nobody opened: their peers learn the instance is gone.
    instance->doorbell[0].reset();
    // Ends handed out earlier were moved from here, so channels already open keep their doorbells
    // and mappings and go on working.
    instance->doorbell[1].reset();
    return 0;
}

size_t Controller::instanceCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return instances_.size();
}

// ---- Opening a channel ---------------------------------------------------------------------

std::unique_ptr<Channel> Channel::open(const Uuid& instanceId, uint32_t port, const ChannelAttributes& attributes,
                                       int* error) {
    int scratch = 0;
    // Lets the rest write through `error` without asking whether the caller wanted it.
    if (error == nullptr) error = &scratch;
    *error = 0;
    std::shared_ptr<Controller::Instance> local;
    {
        std::lock_guard<std::mutex> lock(g_localMu);
        auto it = localInstances().find(instanceId);
        // An instance on its way out may leave an entry whose reference is already empty; the open
        // then goes by the socket.
        if (it != localInstances().end()) local = it->second.lock();
    }
    UniqueFd memfd, doorbell;
    if (local) {
        // take() does not lock for itself, and the agent may be giving out a port of the same
        // instance at this moment.
        std::lock_guard<std::mutex> lock(local->mu);
        UniqueFd end;
        *error = local->take(port, ::getpid(), attributes.key ? &*attributes.key : nullptr, &end);
        if (*error != 0) return nullptr;
        // A duplicate, because this function closes its descriptor on return and the instance
        // still needs its own for the other port.
        memfd.reset(::fcntl(local->memfd.get(), F_DUPFD_CLOEXEC, 0));
        doorbell = std::move(end);
    } else {
        UniqueFd conn = net::connectSeqpacket(instanceSocket(instanceId));
        // Any failure to connect is reported as ENOENT, whatever its cause.
        if (!conn) {
            *error = ENOENT;
            return nullptr;
        }
        unsigned char request[8 + sizeof(Uuid)] = {};
        const uint32_t words[2] = {kOpenRequest, port};
        std::memcpy(request, words, 8);
        size_t requestSize = 8;
        if (attributes.key) {
            std::memcpy(request + 8, attributes.key->data(), sizeof(Uuid));
            requestSize = sizeof request;
        }
        if (::send(conn.get(), request, requestSize, MSG_NOSIGNAL) != ssize_t(requestSize)) {
            *error = EPROTO;
            return nullptr;
        }
        int32_t status = 0;
        std::vector<UniqueFd> fds;
        const ssize_t n = net::recvWithFds(conn.get(), &status, sizeof status, fds, 2);
        // Anything but a complete status, such as a closed connection, is a protocol error. A
        // complete non-zero one is the errno value from take() and is passed on.
        if (n != ssize_t(sizeof status)) {
            *error = EPROTO;
            return nullptr;
        }
        if (status != 0) {
            *error = status;
            return nullptr;
        }
        if (fds.size() != 2) {
            *error = EPROTO;
            return nullptr;
        }
        memfd = std::move(fds[0]);
        doorbell = std::move(fds[1]);
    }
    // Also catches a failed duplication in the local branch above.
    if (!memfd || !doorbell) {
        *error = EPROTO;
        return nullptr;
    }
    // The attribute says what to leave out and the core what to do, hence the negation.
    auto core = makeCore(memfd.get(), std::move(doorbell), port, !attributes.noAutoSync, error);
    if (!core) return nullptr;
    return std::unique_ptr<Channel>(new Channel(std::move(core)));
}

} // namespace tessel::ductway
