// Ductway: a user-space channel between two processes, made of slot rings
// in shared memory with explicit syncs.
//
// A nexus controller registers providers; each provider instance has two
// ports, each bound to one process by its process id. A process opens a
// channel on the port bound to it and gets one transmit and one receive ring
// of fixed-size slots. Filled slots reach the peer only when the producer
// syncs its transmit side (or at once with automatic sync); consumed slots
// go back to the peer only when the consumer syncs its receive side.
//
// A channel has one descriptor to wait on: it is readable while the receive
// ring holds slots not yet consumed (or once the peer has gone) and writable
// while the transmit ring has a free slot. It is only for waiting: never
// read or write it.
//
// The provider's process serves its instances: a process opening a port of
// an instance it does not own asks over the instance's socket under
// TESSEL_ROOT, and the kernel's word on its process id (SO_PEERCRED) must be
// the one the port was bound to.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::ductway {

using Uuid = std::array<uint8_t, 16>;

// Upper-case "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; parse takes either case.
std::string uuidText(const Uuid& uuid);
std::optional<Uuid> parseUuid(std::string_view text);

// Ports of an instance: the provider's side and the client's side.
constexpr uint32_t kClientPort = 0;
constexpr uint32_t kProviderPort = 1;

struct NexusAttributes {
    uint64_t slotBufferSize = 2048;
    uint64_t rxRings = 1;
    uint64_t txRings = 1;
    // Slots of the ring the provider's port sends on and of the one it
    // receives on.
    uint64_t txSlots = 32;
    uint64_t rxSlots = 32;
};

// Channel attributes by number.
enum class ChannelAttribute : uint32_t {
    NoAutoSync = 7, // 1: slots move only on an explicit sync
};

struct ChannelAttributes {
    bool noAutoSync = false;
    // The key a port was bound with (Controller::bindPortWithKey).
    std::optional<Uuid> key;
    void setKey(const Uuid& value) { key = value; }
    // 0, or EINVAL for an attribute this channel does not know.
    int set(ChannelAttribute attribute, uint64_t value);
};

class Channel;

// One ring of a channel. A transmit ring is filled slot by slot and each
// slot committed; a receive ring is read from its first filled slot and
// slots are marked consumed. Neither reaches the peer before a sync of its
// side (see Channel::sync).
class Ring {
public:
    uint32_t slotCount() const { return slots_; }
    uint32_t slotBufferSize() const { return bufferSize_; }

    // Transmit: free slots; receive: filled slots not yet consumed.
    uint32_t availableSlotCount() const;

    // Transmit: the buffer of the next free slot (slotBufferSize bytes), or
    // null when none is free; commitSlot(length) fills it.
    uint8_t* nextFreeSlot();
    void commitSlot(uint32_t length);

    // Receive: the `index`-th filled slot not yet consumed (0 is the
    // oldest) and its length, or null; consume(count) marks the oldest
    // `count` of them consumed.
    const uint8_t* filledSlot(uint32_t index, uint32_t* length) const;
    void consume(uint32_t count);

    // Receive: slots the peer may still fill before the ring is full (what
    // is consumed but not yet synced counts as full).
    uint32_t peerFreeSlotCount() const;

    // The ring's counters in the shared region.
    struct Shared;

private:
    friend class Channel;
    Channel* channel_ = nullptr;
    Shared* shared_ = nullptr;
    uint8_t* slotBase_ = nullptr;
    uint32_t slots_ = 0;
    uint32_t bufferSize_ = 0;
    bool transmit_ = false;
};

class Channel {
public:
    enum class Direction { Transmit, Receive };

    // Opens `port` of an instance from any process: through the instance's
    // socket unless this process provides the instance. Null with `*error`
    // (errno values): ENOENT no such instance, ENXIO the port is not bound,
    // EPERM bound to another process, EBUSY already open, EPROTO a bad
    // answer.
    static std::unique_ptr<Channel> open(const Uuid& instance, uint32_t port, const ChannelAttributes& attributes,
                                         int* error = nullptr);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int descriptor() const;
    Ring& txRing() { return tx_; }
    Ring& rxRing() { return rx_; }
    uint32_t txSlotCount() const { return tx_.slots_; }
    uint32_t rxSlotCount() const { return rx_.slots_; }

    // Hands committed transmit slots, or consumed receive slots, to the
    // peer and wakes it. 0, or EPIPE once the peer has gone.
    int sync(Direction direction);

    // The peer closed its channel or its process ended, or it broke the
    // rings' rules; nothing it sends arrives any more.
    bool peerGone() const;

    struct Core;

private:
    friend class Ring;
    friend void breakRingForTesting(Channel& channel);
    friend uint8_t* sharedRegionForTesting(Channel& channel, size_t* size);
// The shared region of a channel's instance, for a fuzz target that writes
// what a hostile peer could.
uint8_t* sharedRegionForTesting(Channel& channel, size_t* size);
    explicit Channel(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
    Ring tx_, rx_;
};

// Publishes a transmit counter past anything committed, as a peer that
// breaks the rings' rules would; the other side must cut it off.
void breakRingForTesting(Channel& channel);
// The shared region of a channel's instance, for a fuzz target that writes
// what a hostile peer could.
uint8_t* sharedRegionForTesting(Channel& channel, size_t* size);

// The provider's side: providers, their instances and port bindings.
class Controller {
public:
    // Null with errno set when the instances' socket directory cannot be
    // made.
    static std::unique_ptr<Controller> create();
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // `name` is kept in a 64-byte field (at most 63 bytes). 0 or an errno.
    int registerProvider(const NexusAttributes& attributes, std::string_view name, uint32_t type, Uuid* providerId);
    int deregisterProvider(const Uuid& providerId);

    int allocInstance(const Uuid& providerId, Uuid* instanceId);
    // Binds `port` to the process `pid`: only that process may open it.
    int bindPortToPid(const Uuid& instanceId, uint32_t port, pid_t pid);
    // Binds `port` to whoever presents `key` when opening it (and, when
    // `pid` is not 0, is that process too).
    int bindPortWithKey(const Uuid& instanceId, uint32_t port, pid_t pid, const Uuid& key);
    // Channels already open stay usable; a port not yet opened can no
    // longer be.
    int freeInstance(const Uuid& instanceId);

    size_t instanceCount() const;

    struct Instance;

private:
    Controller() = default;
    std::shared_ptr<Instance> findInstance(const Uuid& instanceId) const;
    mutable std::mutex mu_;
    struct Provider {
        NexusAttributes attributes;
        std::array<char, 64> name{};
        uint32_t type = 0;
    };
    std::map<Uuid, Provider> providers_;
    std::map<Uuid, std::shared_ptr<Instance>> instances_;
};

} // namespace tessel::ductway
