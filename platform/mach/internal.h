// Internals of the port space, shared by its source files and the tests.
#pragma once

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
};

struct Connection {
    UniqueFd fd;
    uint8_t flags = 0;
    // The last sender seen on this connection, so /proc is read once per
    // sending process rather than once per message.
    pid_t cachedPid = -1;
    AuditToken cachedToken;
};

// One receive right: the sockets its senders write to, gathered in one
// epoll set that sources and blocking receives wait on.
struct Receiver {
    explicit Receiver(uint64_t id) : portId(id) {}
    ~Receiver();

    std::mutex mu; // everything below, unless marked otherwise
    const uint64_t portId;
    UniqueFd epfd;
    UniqueFd event;    // eventfd: readable while `held` is not empty or once destroyed
    UniqueFd listener; // a launcher's service socket, when the port is one
    int loopbackRead = -1; // key in `connections` of the loopback's receiving end
    std::unordered_map<int, Connection> connections;
    uint32_t counted = 0;      // connections that stand for send rights
    uint32_t sendOnceCount = 0;
    std::deque<RawRecord> held; // made here (notifications) or put back (kRcvLarge)
    uint32_t seqno = 0;
    uint32_t mscount = 0;
    bool destroyed = false;
    // A send right of the name that holds this receive right (guarded by
    // the space's lock, read here without it).
    std::atomic<bool> selfSend{false};
    // No-senders request: a send-once right to the notify port.
    bool noSendersArmed = false;
    uint32_t noSendersSync = 0;
    UniqueFd noSendersTarget;

    // Helpers; the caller holds `mu`.
    bool addConnectionLocked(UniqueFd fd, uint8_t flags);
    void removeConnectionLocked(int fd, bool used);
    void acceptPendingLocked();
    bool pollRecordLocked(RawRecord& out);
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

// A new random port identity.
uint64_t newPortId();
// The identity of a service port from the address its socket is bound to.
uint64_t portIdForAddress(const void* address, size_t length);

// Writes a notification message (header, and `body` after it) to a
// send-once right's socket, marked as coming from the kernel.
bool sendNotification(int fd, MsgId id, const void* body, size_t bodySize);
// A synthesized notification as a record, for a port's own held queue.
RawRecord makeNotificationRecord(MsgId id, const void* body, size_t bodySize, bool sendOnceDest);

// A socketpair for one new right to `receiver`: the receiving end joins the
// receiver (by the caller, when the right is really given away), the other
// end is the right.
bool makeRightPair(UniqueFd* receiving, UniqueFd* sending);

// Receives into `buffer` from a receive right (see msg()).
KernReturn receiveFrom(const std::shared_ptr<Receiver>& receiver, PortName receivedOn, MessageHeader* buffer,
                       MsgSize limit, MsgOption option, bool timed, MsgTimeout timeoutMs);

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
