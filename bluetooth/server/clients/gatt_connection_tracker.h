// Which stack connection carries each device's GATT link, and over which
// transport, keyed by the device's identifier. The stack reports GATT links
// by connection record; the tracker turns them into device-level events for
// its listeners.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"
#include "platform/dispatch/dispatch.h"

namespace kelp {

inline constexpr uint32_t kGattTransportClassic = 1; // ATT over a classic ACL link
inline constexpr uint32_t kGattTransportLe = 2;

class GattConnectionListener {
public:
    virtual ~GattConnectionListener() = default;
    // `session` is the stack's GATT session value, `bearer` what the stack
    // keeps with the link's ATT bearer (null when unknown).
    virtual void gattConnected(const LePeerId& device, uint16_t session, void* bearer) = 0;
    virtual void gattDisconnected(const LePeerId& device) = 0;
    virtual void gattReady(const LePeerId& device, uint8_t flag, uint16_t mtu) = 0;
};

// What the controller needs of a link to switch its high-priority stream,
// copied from the link's record under the stack lock.
struct GattLinkTarget {
    uint16_t handle = 0;    // the controller's connection handle
    uint8_t address[6] = {}; // the peer (a resolved LE peer by its identity)
};

// What the tracker needs of the layers above it; each may be empty.
struct GattConnectionTrackerHooks {
    // Where every report is handled (the Shoalkit queue in the daemon).
    tessel::dispatch::QueuePtr queue;
    // Joining and leaving the stack manager's stack-event listeners.
    std::function<void()> addToStack;
    std::function<void()> removeFromStack;
    // Under the stack lock: when LE is enabled, registers the link report
    // entry points below with the stack's GATT layer; and clears that.
    std::function<void()> registerWithGatt;
    std::function<void()> clearGattRegistration;
    // The controller's high-priority stream for a link.
    std::function<void(const GattLinkTarget& link, bool enable, uint32_t durationMs)> setHighPriorityStream;
};

class GattConnectionTracker {
public:
    static GattConnectionTracker* instance();

    // Hooks set after start() take effect at once.
    void setHooks(GattConnectionTrackerHooks hooks);
    // Joins and leaves the stack's events (the session manager's start and stop).
    void start();
    void stop();

    // Stack events.
    void stackWillStart() {}
    void stackDidStart();
    void stackWillStop() {}
    // Forgets every link without telling the listeners.
    void stackDidStop();

    void addListener(GattConnectionListener* listener);
    void removeListener(GattConnectionListener* listener);

    // 408 while the stack is not started, 1 when the device has no tracked
    // link, else 0 with the link's transport.
    ZB_STATUS getTransport(const LePeerId& device, uint32_t* transport) const;
    bool isTracked(const LePeerId& device) const;
    void setHighPriorityStream(const LePeerId& device, bool enable, uint32_t durationMs);

    // The stack's link reports (stack thread): each copies its arguments and
    // queues the handling.
    static void linkConnected(ZB_HCI_CONNECTION* connection, uint16_t session, void* bearer, uint32_t transport,
                              ZB_STATUS status);
    static void linkDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
    static void linkReady(ZB_HCI_CONNECTION* connection, uint8_t flag, uint16_t mtu, ZB_STATUS status);
    // The entry points above in the shape the stack's GATT layer reports
    // links with (GATT_RegisterLeCallbacks).
    static const GATT_LE_CALLBACKS* stackCallbacks();

    // Returns once every report queued before has been handled.
    void flush();

private:
    GattConnectionTracker() = default;
    struct Link {
        ZB_HCI_CONNECTION* connection;
        uint32_t transport;
        int32_t stackId; // tells the reported record from a reuse of its memory
    };
    void post(std::function<void()> work);
    // The link's address is copied on the stack thread: the record may be
    // gone or reused by the time the handler runs.
    struct LinkAddress {
        uint64_t le = 0;         // packed LE peer (identity) address, 0 for none
        uint8_t acl[6] = {};     // classic peer address
        bool hasAcl = false;
        int32_t stackId = 0;
    };
    void handleConnected(ZB_HCI_CONNECTION* connection, uint16_t session, void* bearer, uint32_t transport,
                         ZB_STATUS status, LinkAddress address);
    void handleDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
    void handleReady(ZB_HCI_CONNECTION* connection, uint8_t flag, uint16_t mtu, ZB_STATUS status);
    std::vector<GattConnectionListener*> listenersCopy() const;
    tessel::dispatch::QueuePtr queue();

    // The link map is queried from other queues too: one lock serialises
    // those queries with the changes made on the handling queue.
    mutable std::mutex mu_;
    bool started_ = false;
    bool joined_ = false;
    std::map<LePeerId, Link> links_;
    GattConnectionTrackerHooks hooks_;
    tessel::dispatch::QueuePtr ownQueue_;

    mutable std::mutex listenersMu_;
    std::vector<GattConnectionListener*> listeners_;
};

} // namespace kelp
