// The PAN network interface: one user-space Ethernet interface of the
// system shared by all the connections of a PAN profile. Frames from the
// remote devices wait in the incoming queue for the network writer thread;
// frames the system sends on the interface wait in the outgoing queue for
// the Bluetooth sender thread, which hands them to the stack one at a time
// (the next goes once the stack said it is ready). The interface thread
// reads the system's frames and, for the user and device-to-device roles,
// configures the network service of the interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/server/core/ref_counted.h"
#include "bluetooth/stack/profiles/pan/pan.h"

namespace tessel::deviceports {
class EthernetInterface;
}
namespace tessel::tetherhub {
class Client;
}

namespace kelp {

class Service;

inline constexpr int32_t kPanRoleUser = 0;
inline constexpr int32_t kPanRoleAccessPoint = 1;
inline constexpr int32_t kPanRoleDeviceToDevice = 2;

// Statuses of the interface.
inline constexpr int32_t kPanCallbackError = 3470;      // no callback, or one set already
inline constexpr int32_t kPanInterfaceFailed = 3471;    // the Ethernet interface could not be made
inline constexpr int32_t kPanSharingHostFailed = 3472;  // the sharing client refused the host
inline constexpr int32_t kPanSharingFull = 3473;        // sharing takes no more hosts
inline constexpr int32_t kPanFrameRefused = 3474;       // an empty frame, or no interface
inline constexpr int32_t kPanSharingUnavailable = 2101; // no sharing client, or it is full
inline constexpr int32_t kPanNotStarted = 2105;         // stop while stopped

// Eight frames each way; a slot holds the longest frame a peer may send.
class PacketQueue {
public:
    static constexpr size_t kSlots = 8;
    static constexpr size_t kSlotSize = 1520;

    struct Slot {
        uint8_t bytes[kSlotSize];
        uint16_t length = 0;
    };

    // Empties the queue and opens it again.
    void reset();
    // The free slot to fill (waiting while all are full); null once closed.
    Slot* reserve();
    void commit(uint16_t length);
    // The oldest filled slot (waiting while none is); null once closed,
    // even when filled slots remain.
    Slot* front();
    void pop();
    // Wakes every waiter; reserve and front answer null from now on.
    void close();
    bool closed();
    // The filled slots, the one its reader is at included.
    size_t depth() const { return count_.load(std::memory_order_acquire); }

private:
    void awaitRoomBriefly() const;

    std::mutex mutex_;
    std::condition_variable condition_;
    Slot slots_[kSlots];
    size_t read_ = 0;
    size_t write_ = 0;
    // Changed under the mutex only; atomic so that a full queue can be
    // watched without it.
    std::atomic<size_t> count_ = 0;
    std::atomic<bool> closed_ = false;
};

class PanNetworkInterface : public RefCounted {
public:
    // The stack's entry for a frame towards the remote devices: 0 when it
    // took the frame.
    using StackReceiveCallback = PAN_SEND_FROM_HOST;

    PanNetworkInterface(int32_t role, int32_t instance, Service* owner);

    int32_t start(StackReceiveCallback callback);
    int32_t stop();
    int32_t addSharingHost();
    int32_t removeSharingHost();
    bool linkUp();
    // A frame from a remote device, for the system (stack thread).
    int32_t sendToNetwork(const uint8_t* frame, uint16_t length);
    // The stack has finished with the frame last handed to it.
    void stackReady();
    // For remote devices that only take frames addressed to the last source
    // the system used towards them.
    void setDestinationRewrite(bool enabled);
    // For tests: the system's frames not yet done with by the stack, the one it holds
    // included; 0 while stopped.
    size_t framesForStackForTesting();

    int32_t role() const { return role_; }
    // The interface's name in the system; empty while stopped.
    std::string interfaceName();

    // "Bluetooth PAN", "Bluetooth PAN-NAP", "Bluetooth P2P"; null for
    // another role.
    static const char* roleName(int32_t role);
    // The interface's Ethernet address made from the local address.
    static void hardwareAddress(const uint8_t local[6], int32_t instance, uint8_t out[6]);
    // The name of the system's interface for a role and instance.
    static std::string interfaceNameFor(int32_t role, int32_t instance);
    // Writes the rewrite address over a unicast frame's destination.
    static void rewriteDestination(uint8_t* frame, size_t length, const uint8_t address[6]);
    // Where the local Bluetooth address comes from (the stack's cached one;
    // null restores it).
    using LocalAddressSource = ZB_STATUS (*)(uint8_t address[6]);
    static void setLocalAddressSourceForTesting(LocalAddressSource source);

protected:
    ~PanNetworkInterface() override;

private:
    // What one start made; the threads of that start hold it, so a thread
    // that outlives its stop still finds its own queues and interface.
    struct Run {
        std::shared_ptr<tessel::deviceports::EthernetInterface> ethernet;
        PacketQueue outgoing;
        PacketQueue incoming;
    };

    bool createEthernetInterface(std::shared_ptr<tessel::deviceports::EthernetInterface>* out);
    void interfaceThread(std::shared_ptr<Run> run);
    void bluetoothSenderThread(std::shared_ptr<Run> run);
    void networkWriterThread(std::shared_ptr<Run> run);
    void readPackets(Run& run);
    void configureNetworkService(const std::string& name);
    void reportFailure();
    void startThread(void (PanNetworkInterface::*body)(std::shared_ptr<Run>), std::shared_ptr<Run> run);

    std::mutex mutex_;
    const int32_t role_;
    Service* const owner_;
    const int32_t instance_;
    std::shared_ptr<Run> run_;
    std::unique_ptr<tessel::tetherhub::Client> sharing_;
    // The run's threads that use its interface (the reader and the writer);
    // a stop closes the interface once both are done.
    int interfaceUsers_ = 0;
    std::atomic<int> threads_{0};

    std::mutex flowMutex_;
    std::condition_variable flowCondition_;
    bool waitingForStack_ = false;

    std::mutex rewriteMutex_;
    bool rewrite_ = false;
    uint8_t rewriteAddress_[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // Read by the sender thread under the stack lock.
    std::atomic<StackReceiveCallback> callback_{nullptr};
};

} // namespace kelp
