// Internals of the port space, shared by its source files and the tests.
#pragma once

#include <sys/epoll.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/base/audit_token.h"
#include "platform/base/fd.h"
#include "platform/mach/port.h"
#include "platform/mach/record.h"

namespace tessel::mach::detail {

// Unaligned reads and writes of message and record fields.
template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void store(uint8_t* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}

// Flags of one connection of a receive right (also carried in records that
// move a receive right).
enum ConnectionFlags : uint8_t {
    kConnSendOnce = 1,  // made for one send-once right: one message, then gone
    kConnUncounted = 2, // the port's own loopback: not a send right of anyone
    // The receiving end of a reply channel: it takes one message for each
    // send-once right made on it (named by its token), and nothing else.
    kConnReplyChannel = 4,
};

// Reply channels a connection keeps for its senders, at most this many.
inline constexpr size_t kMaxKeptChannels = 32;

struct Connection {
    UniqueFd fd;
    uint8_t flags = 0;
    // Which connection of its port this is (descriptor numbers are reused).
    uint64_t serial = 0;
    // The last sender seen on this connection, so /proc is read once per
    // sending process rather than once per message.
    pid_t cachedPid = -1;
    AuditToken cachedToken;
    // Reply channel: the tokens of its send-once rights not yet used, and
    // the destination it answers for (a key of Receiver::replyChannels, 0
    // when none).
    std::vector<uint64_t> tokens;
    uint64_t destination = 0;
    // Reply channels that senders on this connection handed over, by id.
    std::vector<std::pair<uint64_t, ChannelEndPtr>> kept;

    ChannelEndPtr keptChannel(uint64_t id) const;
    bool takeToken(uint64_t token);
};

// A reply port's channel for the replies of one destination connection.
struct ReplyChannel {
    uint64_t id = 0;
    int connection = -1; // key in Receiver::connections; -1 until its first request is sent
    bool kept = false;   // the destination keeps its end: later requests only name it
};

// One receive right: the sockets its senders write to, gathered in one
// epoll set that sources and blocking receives wait on.
struct Receiver {
    explicit Receiver(uint64_t id) : portId(id) {}
    ~Receiver();

    std::mutex mu; // everything below, unless marked otherwise
    // Its identity: fixed once the receive right has a name (a moved one
    // whose claimed identity is taken here gets a new one before).
    uint64_t portId;
    UniqueFd epfd;
    UniqueFd event;    // eventfd: readable while `held` is not empty or once destroyed
    UniqueFd listener; // a launcher's service socket, when the port is one
    int loopbackRead = -1; // key in `connections` of the loopback's receiving end
    std::unordered_map<int, Connection> connections;
    // Receiving ends of send rights made of this port and on their way in a
    // message, until the send commits and they join `connections`.
    std::vector<int> pendingJoins;
    uint32_t counted = 0;      // connections that stand for send rights
    uint64_t connectionSerial = 0; // the last Connection::serial given
    uint32_t sendOnceCount = 0;
    std::deque<RawRecord> held; // made here (notifications) or put back (kRcvLarge)
    // This port's reply channels, by the destination connection they answer
    // for (see Slot::sendSerial).
    std::unordered_map<uint64_t, ReplyChannel> replyChannels;
    uint32_t seqno = 0;
    uint32_t mscount = 0;
    // The connection the last record came from, and how many batches in a
    // row read it first without asking epoll (see PollBatch).
    int lastRead = -1;
    uint32_t lastReadRun = 0;
    bool destroyed = false;
    // A send right of the name that holds this receive right (guarded by
    // the space's lock, read here without it).
    std::atomic<bool> selfSend{false};
    // No-senders request: a send-once right to the notify port.
    bool noSendersArmed = false;
    uint32_t noSendersSync = 0;
    SendOnceTarget noSendersTarget;

    // Helpers; the caller holds `mu`.
    bool addConnectionLocked(UniqueFd fd, uint8_t flags);
    void removeConnectionLocked(int fd, bool used);
    // Takes the record just read from `c` in, or says why not: binds the
    // reply channels its send-once rights name, and on a reply channel
    // checks and uses its token (or acts on a control record).
    bool admitRecordLocked(Connection& c, RawRecord& record);
    // A send-once right made on reply channel `c` is gone unused.
    void releaseTokenLocked(Connection& c, uint64_t token);
    // Reads one record from connection `fd`; false when there is none to
    // deliver (not ready, dropped, or the connection ended).
    bool readConnectionLocked(int fd, RawRecord& out);
    void acceptPendingLocked();
    void checkNoSendersLocked();
    // Drops connections whose sender hung up with nothing left to read, so
    // that no-senders and send-once notifications need not wait for the
    // next receive.
    void reapHangupsLocked();
    void pushHeldLocked(RawRecord record, bool front);
    void drainEventLocked();
    // Closes every socket (the port dies for its senders) and wakes waiters.
    void destroyLocked();
};

// Creates an empty receive right's sockets: epoll set, eventfd and the
// loopback pair, whose sending end is returned in `loopbackSend`.
std::shared_ptr<Receiver> makeReceiver(uint64_t portId, UniqueFd* loopbackSend);

// A new port identity nobody can guess.
uint64_t newPortId();
// The identity of a service port from the address its socket is bound to.
uint64_t portIdForAddress(const void* address, size_t length);

// An identity and who vouches for it: a service port's is the address its
// socket is bound to (kServiceOwner); any other is what the process that
// made the right's socket says (its pid, as the kernel tells it), so that
// a process names only ports whose sockets it made.
inline constexpr pid_t kServiceOwner = -1;
struct PortKey {
    uint64_t id = 0;
    pid_t owner = 0;
    auto operator<=>(const PortKey&) const = default;
};
// The identity a send right on socket `fd` comes under, from what the
// kernel says of it: the address its peer is bound to, else `claimed` (a
// new identity when nothing is claimed) as the socket's maker vouches.
PortKey sendRightKey(int fd, uint64_t claimed);
// The identity of a receive right that listens on `listener`.
uint64_t listenerPortId(int listener);
// Whether socket `fd` is a send right into `r`: its peer is one of r's
// connections that stand for send rights. The caller holds r.mu.
bool reachesReceiverLocked(int fd, const Receiver& r);

// Writes a notification message (header, and `body` after it) to a
// send-once right, marked as coming from the kernel; on success the right
// is used.
bool sendNotification(SendOnceTarget& target, MsgId id, const void* body, size_t bodySize);
// A synthesized notification as a record, for a port's own held queue.
RawRecord makeNotificationRecord(MsgId id, const void* body, size_t bodySize, bool sendOnceDest);

// A socketpair for one new right to `receiver`: the receiving end joins the
// receiver (by the caller, when the right is really given away), the other
// end is the right.
bool makeRightPair(UniqueFd* receiving, UniqueFd* sending);

// Tells a reply channel that the send-once right `token` is gone unused.
void sendReleased(int fd, uint64_t token);

// Random numbers nobody else can guess: reply channel ids and tokens.
uint64_t secretRandom();

// This process's id, read once (the space does not survive a fork anyway).
pid_t selfPid();

// A batch of polling receives, as a source or run-loop port makes each
// time the port's epoll descriptor is readable; that descriptor stays
// readable while anything is left, so a batch may stop early.
struct PollBatch {
    // The batch's first receive: it reads the connection of the port's last
    // record before asking epoll (one caller waiting on each reply sends
    // on the same connection every time), except after kMaxLastReadRun
    // batches in a row, so that a connection always full holds no other back.
    bool first = true;
    // Set on success: false when nothing else is known to be ready (the
    // wait that found the message found nothing else, or it was read
    // without one), and the batch should stop rather than wait once more to
    // find nothing.
    bool more = true;
    static constexpr uint32_t kMaxLastReadRun = 8;
    // What the batch's last wait found ready, in epoll's order, and how
    // many of them were looked at. Each gets its turn before the next wait:
    // epoll reports the ones it returns in the same order again.
    static constexpr int kWaitEvents = 4;
    epoll_event ready[kWaitEvents];
    int found = 0, taken = 0;
};

// Receives into `buffer` from a receive right (see msg()); `batch` for the
// receives of a batch of polls.
KernReturn receiveFrom(const std::shared_ptr<Receiver>& receiver, PortName receivedOn, MessageHeader* buffer,
                       MsgSize limit, MsgOption option, bool timed, MsgTimeout timeoutMs,
                       PollBatch* batch = nullptr);

// The receive right named `name` (null when there is none).
std::shared_ptr<Receiver> receiverOf(PortName name);

// Dead-name callbacks for the dispatch integration: `callback` runs once,
// on the watcher thread or at once when the name is already dead. Returns
// an id for removal, or 0 when `name` is no send or send-once right.
uint64_t addDeathCallback(PortName name, std::function<void()> callback, KernReturn* error);
void removeDeathCallback(PortName name, uint64_t id);

// Wraps an existing socket as a right of this space (used by bootstrap).
KernReturn insertListener(UniqueFd listener, PortName* name);
KernReturn insertSendSocket(UniqueFd socket, PortName* name);

// Descriptors this process has open (for leak checks in tests).
size_t openDescriptorCount();

} // namespace tessel::mach::detail
