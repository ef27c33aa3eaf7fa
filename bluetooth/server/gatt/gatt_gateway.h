// The daemon's GATT client front towards remote devices: one record per
// device whose GATT link is up (as the GATT connection tracker reports it),
// each with its command queue, so that all client work on a device runs one
// command at a time; the cached database of every device; and the clients
// and listeners told of what the commands find. All of its state is used on
// the Shoalkit queue; calls into the stack take the stack lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/clients/gatt_connection_tracker.h"
#include "bluetooth/server/clients/session_gatt.h"
#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/gatt/gatt_command.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/core/uuid_value.h"

namespace kelp {

struct MetricsEvent;

// Completions as the gateway's clients see them: 0, 1000 plus a stack
// status of 1 to 255, or this for any larger stack status.
inline constexpr int32_t kGattCompletionStackStatusBase = 1000;
inline constexpr int32_t kGattCompletionUnhandledStatus = 1;
// kGattNoLinkRecord (clients/session_gatt.h): a device with no GATT link record.

// Where incoming values and the end of the write queue go, and how a
// session is named: the application manager registers these (it sits
// above the gateway).
struct GattGatewayAppHooks {
    // One call per subscribed session.
    std::function<void(const LePeerId& device, void* session, uint16_t handle, const RefPtr<ByteBuffer>& value,
                       uint64_t timestamp)>
        dispatchIndication;
    std::function<void()> writeQueueDrained;
    std::function<std::string(void* session)> sessionName;
};

// The answer of an unsubscription while other sessions stay subscribed.
inline constexpr int32_t kGattUnsubscriptionAbsorbed = 913;

// The one who asked for a command; `results` stay valid only during the call.
class GattGatewayClient {
public:
    virtual ~GattGatewayClient() = default;
    virtual void commandCompleted(const LePeerId& device, void* session, int32_t status,
                                  const std::vector<GattAttribute*>& results, uintptr_t context) = 0;
};

// Told of what the commands find, in slot order.
class GattGatewayListener {
public:
    virtual ~GattGatewayListener() = default;
    virtual void gapNameUpdated(const LePeerId& device) = 0;
    virtual void primaryServicesDiscovered(const LePeerId& device, const std::vector<UuidValue>& serviceUuids) = 0;
    virtual void servicesChanged(const LePeerId& device, uint16_t startHandle, uint16_t endHandle) = 0;
    virtual void mtuChanged(const LePeerId& device, uint16_t mtu) = 0;
};

struct GattCommandEntry {
    GattGatewayClient* client = nullptr; // null for the gateway's own sequences
    void* session = nullptr;             // the requesting session, handed back
    uintptr_t context = 0;               // handed back unchanged
    RefPtr<GattCommand> command;
};

struct GattGatewayDevice {
    uint16_t linkHandle = 0;
    std::deque<GattCommandEntry> commands; // while `active`, the front one runs
    std::deque<GattCommandEntry> delayedCommands;
    bool active = false;
    bool flowing = false;
    bool delayedTimerArmed = false;
    std::map<uint16_t, std::set<void*>> subscriptions;
};

// What the gateway asks of the LE managers, the metrics reporter and the
// command objects; every member may be left empty and the instance then
// asks the managers themselves.
struct GattGatewayPeers {
    std::function<int32_t(const LePeerId&)> disconnect;
    // The device's name origin; false for a device the LE device manager
    // does not know.
    std::function<bool(const LePeerId&, int32_t*)> nameOrigin;
    std::function<bool(const LePeerId&)> isPaired;
    // The device's identity address as a typed 64-bit value (type in the
    // top byte); 0 for an unknown device.
    std::function<uint64_t(const LePeerId&)> identityAddress;
    std::function<void(const MetricsEvent&)> submitMetric;
    // The LE connection manager still holds the device.
    std::function<bool(const LePeerId&)> stillConnected;
    // Seconds; 0 when unknown.
    std::function<int32_t(const LePeerId&)> lastConnectedTime;
    // The device of a packed peer address (type in bits 48 to 55); an empty
    // (all-zero) UUID for none.
    std::function<LePeerId(uint64_t)> trackAddress;
    // The commands a ready link starts with.
    std::function<RefPtr<GattCommand>(GattCommandOwner*, uint16_t mtu, bool readGapName)> makeInitSequence;
    std::function<RefPtr<GattCommand>(GattCommandOwner*)> makeReadGapName;
    // The tick between promotions of delayed commands.
    uint64_t delayedTickMs = 1000;
};

class GattGateway : public GattConnectionListener, public GattCommandOwner, public StackEventListener {
public:
    static constexpr uint16_t kDefaultMaxUnpairedDatabases = 30;

    // Created on first use; joins the stack manager and the tracker.
    static GattGateway* instance();
    // A gateway of its own, joined to nothing (tests).
    static std::unique_ptr<GattGateway> createForTesting(GattGatewayPeers peers);
    ~GattGateway() override;

    // GattConnectionListener: handled on the Shoalkit queue, whichever
    // queue the report comes from.
    void gattConnected(const LePeerId& device, uint16_t linkHandle, void* bearer) override;
    void gattDisconnected(const LePeerId& device) override;
    void gattReady(const LePeerId& device, uint8_t isInitiator, uint16_t mtu) override;
    void deviceConnected(const LePeerId& device, uint16_t linkHandle) { gattConnected(device, linkHandle, nullptr); }
    void deviceDisconnected(const LePeerId& device) { gattDisconnected(device); }
    void deviceReady(const LePeerId& device, bool isInitiator, uint16_t mtu) { gattReady(device, isInitiator, mtu); }

    // StackEventListener (the stack manager's power sequence).
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    // GattCommandOwner: the running command of a device's queue finished.
    void commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) override;

    // Queue operations (Shoalkit queue): 0, or kGattNoLinkRecord without a
    // record (the entry is dropped).
    int32_t enqueueCommand(const LePeerId& device, GattCommandEntry entry, bool priority);
    int32_t enqueueDelayedCommand(const LePeerId& device, GattCommandEntry entry);

    // The device's cached database; with `create`, an empty one when it has
    // none. Null otherwise.
    RefPtr<GattDatabaseCache> getDatabase(const LePeerId& device, bool create);
    void clearDatabase(const LePeerId& device);
    // Copies of the device's cached services, in the cache's order; the
    // caller owns them.
    GattResults copyServices(const LePeerId& device);
    // The device's database holds a service of one of the UUIDs.
    bool isServiceCached(const LePeerId& device, const std::vector<UuidValue>& services);
    std::vector<LePeerId> devicesWithCachedServices(const std::vector<UuidValue>& services);
    std::vector<LePeerId> devicesWithDatabases() const;

    // Incoming notifications and indications: the stack's handler (stack
    // thread, stack lock held; copies and posts), the queue side.
    static void handleStackValue(ZB_HCI_CONNECTION* connection, uint16_t handle, const uint8_t* value,
                                 uint16_t length, void* context);
    void dispatchIncomingValue(uint64_t address, uint16_t handle, RefPtr<ByteBuffer> value, uint64_t timestamp);
    // `device` null: the address was no device's.
    void handleIncomingValue(const LePeerId* device, uint16_t handle, const RefPtr<ByteBuffer>& value,
                             uint64_t timestamp);
    void setAppHooks(GattGatewayAppHooks hooks);

    // What commands call; each posts its work to the Shoalkit queue.
    void notifyGapNameUpdated(const LePeerId& device);
    void notifyPrimaryServices(const LePeerId& device, const std::vector<UuidValue>& serviceUuids);
    void notifyMtuChanged(const LePeerId& device, uint16_t mtu);
    // The block runs only while the device's record still has that link handle.
    void runIfStillConnected(const LePeerId& device, uint16_t linkHandle, std::function<void()> block);

    ListenerList<GattGatewayListener>& listeners() { return listeners_; }
    uint16_t maxUnpairedDatabases() const { return maxUnpairedDatabases_; }
    uint16_t mtuOverride() const { return mtuOverride_; }

    // "statedump:" lines of the records, queues, databases and subscriptions.
    void statedump();

    // For tests (Shoalkit queue): a copy of the device's record's queue
    // state; false without a record.
    struct DeviceState {
        uint16_t linkHandle = 0;
        size_t commands = 0, delayedCommands = 0;
        bool active = false, flowing = false;
        std::vector<GattCommand*> queue;
    };
    bool deviceStateForTesting(const LePeerId& device, DeviceState* out);
    size_t databaseCountForTesting() const { return databases_.size(); }
    GattGatewayDevice* deviceRecordForTesting(const LePeerId& device) { return findDevice(device); }

    // ---- Client operations (Shoalkit queue): 0 queued, or kGattNoLinkRecord
    // without a record (nothing is queued). The completion reaches `client`
    // with the session and context. -----------------------------------------
    int32_t findAllPrimaryServices(GattGatewayClient* client, void* session, const LePeerId& device, uintptr_t context);
    int32_t findPrimaryServicesByUuids(GattGatewayClient* client, void* session, const LePeerId& device,
                                       const std::vector<UuidValue>& uuids, uintptr_t context);
    int32_t findIncludedServices(GattGatewayClient* client, void* session, const LePeerId& device, uint16_t start,
                                 uint16_t end, uintptr_t context);
    int32_t findAllCharacteristics(GattGatewayClient* client, void* session, const LePeerId& device, uint16_t start,
                                   uint16_t end, uintptr_t context);
    int32_t findAllDescriptors(GattGatewayClient* client, void* session, const LePeerId& device,
                               uint16_t characteristicHandle, uintptr_t context);
    // The characteristic handle is accepted and not used: the value handle is read.
    int32_t readCharacteristicValue(GattGatewayClient* client, void* session, const LePeerId& device,
                                    uint16_t characteristicHandle, uint16_t valueHandle, uintptr_t context);
    int32_t readDescriptorValue(GattGatewayClient* client, void* session, const LePeerId& device, uint16_t handle,
                                uintptr_t context);
    // The value handle is only logged.
    int32_t writeCharacteristicValue(GattGatewayClient* client, void* session, const LePeerId& device,
                                     bool withResponse, uint16_t characteristicHandle, uint16_t valueHandle,
                                     RefPtr<ByteBuffer> value, uintptr_t context);
    int32_t writeDescriptorValue(GattGatewayClient* client, void* session, const LePeerId& device, uint16_t handle,
                                 RefPtr<ByteBuffer> value, uintptr_t context);
    // Also kGattUnsubscriptionAbsorbed: other sessions stay subscribed.
    int32_t setSubscription(GattGatewayClient* client, void* session, const LePeerId& device,
                            uint16_t characteristicHandle, bool enable, uintptr_t context);
    int32_t setGapName(GattGatewayClient* client, void* session, const LePeerId& device, const std::string& name,
                       uintptr_t context);
    // The LE security manager's sequences.
    int32_t beginGapNameUpdate(GattGatewayClient* client, const LePeerId& device);
    int32_t beginDeleteBond(GattGatewayClient* client, const LePeerId& device);
    // The two sequences as the security manager's hooks: the name update
    // after a pairing, and the delete-bond sequence whose end, or the
    // link's, finishes an unpairing. Attaching registers them (the instance
    // does this with the daemon's manager).
    LeGattSequenceHooks securitySequenceHooks();
    void attachSecurityManager(LeSecurityManager* security);

    // Services only entitled sessions may touch.
    bool hasService(const UuidValue& uuid) const;
    bool isRestrictedService(const UuidValue& uuid) const { return hasService(uuid); }
    // True when the service holding the handle is restricted, or when the
    // device or its service is not known.
    bool isRestrictedHandle(const LePeerId& device, uint16_t handle);
    // Ascending characteristic handles the session is subscribed to.
    std::vector<uint16_t> getSubscribedHandles(void* session, const LePeerId& device);
    // A session went: it leaves every subscriber set, and a set left empty
    // switches the characteristic's updates off.
    void removeSession(void* session);

    // For tests: a client operation's command goes here instead of the
    // device's queue; its answer is the operation's.
    using ClientCommandHook = std::function<int32_t(const LePeerId& device, GattCommand& command, uintptr_t context)>;
    void setClientCommandHookForTesting(ClientCommandHook hook);

private:
    // The client of the security manager's delete-bond sequences.
    class BondDeletionClient final : public GattGatewayClient {
    public:
        explicit BondDeletionClient(GattGateway* gateway) : gateway_(gateway) {}
        void commandCompleted(const LePeerId& device, void* session, int32_t status,
                              const std::vector<GattAttribute*>& results, uintptr_t context) override;

    private:
        GattGateway* gateway_;
    };
    // Runs the first waiting end of the device's unpairings (all of them
    // when `all`).
    void finishBondDeletions(const LePeerId& device, bool all);

    explicit GattGateway(GattGatewayPeers peers);
    void readSettings();
    GattGatewayDevice* findDevice(const LePeerId& device);
    void startNextIfIdle(const LePeerId& device, GattGatewayDevice& record);
    void startNextCommand(const LePeerId& device, GattGatewayDevice& record);
    void completeActiveCommand(GattCommand* command, ZB_STATUS status, GattResults& results);
    void promoteDelayedCommand(const LePeerId& device);
    void scheduleDelayedTick(const LePeerId& device);
    void initDevice(const LePeerId& device, uint16_t mtu);
    void beginInitSequence(const LePeerId& device, uint16_t mtu, bool readGapName);
    // The keeping rule when a device's link goes.
    void releaseDatabase(const LePeerId& device);
    void enforceUnpairedLimit();
    static void stackWriteQueueDrained();
    void onQueue(std::function<void()> work);
    // The tracker may report links on a queue of its own: a report made
    // anywhere but the Shoalkit queue is posted there, in the order it came,
    // so that the records are only ever touched on that queue. True when
    // `work` was posted.
    bool deferToQueue(std::function<void()> work);
    int32_t enqueueClientCommand(GattGatewayClient* client, void* session, const LePeerId& device,
                                 RefPtr<GattCommand> command, uintptr_t context);
    void submitDiscoverMetric(void* session, const LePeerId& device, const std::vector<UuidValue>& uuids);
    // The application manager's name of the session; empty without one.
    std::string sessionName(void* session) const;

    GattGatewayPeers peers_;
    ListenerList<GattGatewayListener> listeners_;
    std::map<LePeerId, GattGatewayDevice> devices_;
    std::map<LePeerId, RefPtr<GattDatabaseCache>> databases_;
    uint16_t maxUnpairedDatabases_ = kDefaultMaxUnpairedDatabases;
    uint16_t mtuOverride_ = 0;
    bool joined_ = false;
    GattGatewayAppHooks hooks_; // guarded by mu_

    BondDeletionClient bondDeletionClient_{this};
    // What finishes each queued delete-bond sequence's unpairing, in order.
    std::map<LePeerId, std::deque<std::function<void()>>> bondDeletions_;
    // The hooks; called from other queues.
    mutable std::mutex mu_;
    ClientCommandHook clientCommandHook_; // guarded by mu_
};

} // namespace kelp
