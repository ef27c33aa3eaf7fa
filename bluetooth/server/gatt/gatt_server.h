// The daemon's one local GATT server: the GAP and GATT services it builds
// itself and the services LE clients publish, handed to the stack's local
// attribute database at stack start and whenever published, removed again,
// and re-laid when the handle map has become fragmented. Its state is
// guarded by its own recursive mutex, always taken before the stack lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/clients/gatt_attribute.h"
#include "bluetooth/server/clients/gatt_connection_tracker.h"
#include "bluetooth/server/clients/session_gatt.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/le/le_managers.h"

namespace kelp {

// Publishing results.
inline constexpr int32_t kGattPublishStackRefused = 1;
inline constexpr int32_t kGattPublishStackDown = 111;          // a republish while the stack is down
inline constexpr int32_t kGattPublishUnknownInclude = 904;     // also: unpublishing an included service
inline constexpr int32_t kGattPublishReservedUuid = 905;
inline constexpr int32_t kGattPublishDuplicateDescriptor = 906;
inline constexpr int32_t kGattPublishNoExtendedProperties = 907;
inline constexpr int32_t kGattPublishNoServerConfiguration = 908;
inline constexpr int32_t kGattPublishNoClientConfiguration = 909;
inline constexpr int32_t kGattPublishCachedNotReadOnly = 910;
inline constexpr int32_t kGattPublishCachedWriteable = 911;
inline constexpr int32_t kGattUnknownService = 1010;

// ATT statuses between the server and the ATT layer besides the ATT errors.
inline constexpr uint8_t kGattStatusAnswerFollows = 0xF0;
inline constexpr uint8_t kGattStatusTimedOut = 0xF1;
inline constexpr uint8_t kGattStatusNobodyCanAnswer = 0xF2;
inline constexpr uint8_t kGattStatusPrepareRefused = 0xF4;
inline constexpr uint8_t kGattStatusConfigurationNotAllowed = 0xF5;

// What the application side hears from the server, in slot order; every
// call is made on the Shoalkit queue.
class GattServerListener {
public:
    virtual ~GattServerListener() = default;
    virtual void attributeAccessed(const LePeerId& device, uint32_t serviceId) = 0;
    virtual void readyForUpdates(void* session) = 0;
    virtual void mtuChanged(const LePeerId& device, uint16_t mtu) = 0;
    virtual void readRequest(const LePeerId& device, uint32_t attributeId, uint16_t offset,
                             const RefPtr<ByteBuffer>& cachedValue, uint32_t transactionId) = 0;
    struct Write {
        uint32_t attributeId = 0;
        uint16_t offset = 0;
        RefPtr<ByteBuffer> value;
        bool withoutResponse = false;
    };
    virtual void writeRequests(const LePeerId& device, const std::vector<Write>& writes, uint32_t transactionId) = 0;
    virtual void subscribed(uint32_t descriptorId, const LePeerId& device, bool notification) = 0;
    virtual void unsubscribed(uint32_t descriptorId, const LePeerId& device) = 0;
    // The name of an application session that sends updates, for the logs
    // (asked, not told: answered at once on the caller's thread).
    virtual std::string sessionName(void* session) {
        (void)session;
        return {};
    }
};

// What the server asks of the LE managers and the ATT layer about peers.
// Every member may be left empty: the instance then asks the managers
// themselves and the stack.
struct GattServerPeers {
    // Bonded (the LE security manager's pairing).
    std::function<bool(const LePeerId&)> isPaired;
    // Holds an LE link (the LE connection manager's record), whatever its
    // ATT session: a session can outlive the link it came on.
    std::function<bool(const LePeerId&)> isConnected;
    // The paired devices whose Service Changed subscription is stored.
    std::function<std::vector<LePeerId>()> storedServiceChangedDevices;
    std::function<void(const LePeerId&, bool)> storeServiceChanged;
    // The platform's generic model name; false when it has none.
    std::function<bool(std::string*)> modelName;
    // Under the stack lock: a notification or indication, and a session's MTU.
    std::function<ZB_STATUS(LE_ATT_DB_LINK*, const LE_ATT_ATTRIBUTE*, bool, const uint8_t*, uint16_t)> sendUpdate;
    std::function<uint16_t(LE_ATT_DB_LINK*)> sessionMtu;
};

class GattServer : public StackEventListener,
                   public LeSecurityListener,
                   public GattConnectionListener,
                   public HostnameListener {
public:
    static GattServer* instance();
    // A server of its own, joined to nothing, whose "LE is enabled" answer
    // is the given one (the instance asks the stack).
    static std::unique_ptr<GattServer> createForTesting(std::function<bool()> leEnabled, GattServerPeers peers = {});
    ~GattServer() override;

    // Joins the stack manager's events and builds the GAP and GATT services;
    // later calls do nothing (the daemon's managers may start again).
    void initialize();

    // StackEventListener.
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    // 0, or the result codes above. A first publication is the server's
    // from then on whatever the answer, except a refusal or a validation
    // failure (the service is destroyed then); a republish is one of the
    // listed services.
    int32_t publishService(std::unique_ptr<GattServiceDecl> service);
    // Hands a listed service to the stack again (111 while it is down).
    int32_t republishService(GattServiceDecl& service);
    int32_t unpublishService(uint32_t serviceId);
    void compactDatabase();

    // True for the UUIDs only entitled clients may publish.
    bool isBuiltInService(const UuidValue& uuid) const;
    void setListener(GattServerListener* listener);
    // Lookups in the listed services (null when none matches). The service
    // and parent outputs may be null.
    GattServiceDecl* findService(uint32_t serviceId);
    GattAttribute* findAttribute(uint32_t attributeId, GattServiceDecl** service = nullptr);
    GattAttribute* findAttributeByRecord(const LE_ATT_ATTRIBUTE* record, GattAttribute** parent = nullptr,
                                         GattServiceDecl** service = nullptr);
    bool isStarted() const;
    // The listed services' UUIDs and handles, in order (for tests and the dump).
    std::vector<GattServiceDecl*> services();

    static constexpr uint16_t kDefaultMtu = kSessionGattDefaultMtu;
    // The ATT MTU of the device's ATT session; 23 without one.
    uint16_t getMtuForDevice(const LePeerId& device);

    // Remote attribute access. The ATT layer's callbacks post these to the
    // Shoalkit queue; they run under the mutex and answer under the stack
    // lock. `respond` is null for a write command.
    void handleValueRead(LE_ATT_ATTRIBUTE* record, uint16_t offset, uint32_t transactionId, LE_ATT_DB_LINK* session,
                         LE_ATT_READ_COMPLETE respond);
    void handleValueWrite(LE_ATT_ATTRIBUTE* record, bool prepare, uint16_t offset, RefPtr<ByteBuffer> value,
                          uint32_t transactionId, LE_ATT_DB_LINK* session, LE_ATT_WRITE_COMPLETE respond);
    void handleConfigRead(LE_ATT_ATTRIBUTE* record, uint16_t offset, uint32_t transactionId, LE_ATT_DB_LINK* session,
                          LE_ATT_READ_COMPLETE respond);
    void handleConfigWrite(LE_ATT_ATTRIBUTE* record, bool prepare, uint16_t offset, RefPtr<ByteBuffer> value,
                           uint32_t transactionId, LE_ATT_DB_LINK* session, LE_ATT_WRITE_COMPLETE respond);
    void executeWrite(uint32_t transactionId, LE_ATT_DB_LINK* session, bool execute, LE_ATT_EXECUTE_COMPLETE respond);
    void transactionTimedOut(uint32_t transactionId);
    void attributeWritten(LE_ATT_ATTRIBUTE* record, LE_ATT_DB_LINK* session);
    // The application's answer to a pending read, write or execute write
    // (the value for reads; the error attribute for a failed execute).
    void respondToTransaction(uint32_t transactionId, uint8_t status, const RefPtr<ByteBuffer>& value,
                              uint32_t errorAttributeId);
    size_t pendingTransactionCount();
    // The bytes queued by prepared writes on the session.
    size_t preparedBytes(LE_ATT_DB_LINK* session);

    // Peers (the GATT connection tracker's and the LE security manager's
    // reports) and updates.
    void deviceConnected(const LePeerId& device, uint16_t linkHandle, LE_ATT_DB_LINK* session);
    void deviceDisconnected(const LePeerId& device);
    // The GATT connection tracker's reports; the ATT layer tells readiness.
    void gattConnected(const LePeerId& device, uint16_t linkHandle, void* session) override {
        deviceConnected(device, linkHandle, static_cast<LE_ATT_DB_LINK*>(session));
    }
    void gattDisconnected(const LePeerId& device) override { deviceDisconnected(device); }
    void gattReady(const LePeerId&, uint8_t, uint16_t) override {}
    void pairingCompleted(const LeDeviceUuid& device, uint8_t status) override;
    void deviceUnpaired(const LeDeviceUuid& device) override;
    void encryptionChanged(const LeDeviceUuid&, bool) override {}
    void deviceNameChanged(const std::string& name);
    // The system's device name, which bonded peers read: taken now and
    // followed from then on (once; the instance follows the settings).
    void followSystemName(SystemMonitor* monitor);
    void hostnameChanged(std::string name) override { deviceNameChanged(name); }
    void indicationDone(LE_ATT_DB_LINK* session);
    void readyEvent(LE_ATT_DB_LINK* session);
    void mtuChanged(LE_ATT_DB_LINK* session, uint16_t mtu);
    void sendUpdate(void* session, const std::vector<LePeerId>& devices, uint32_t characteristicId,
                    const RefPtr<ByteBuffer>& value);
    std::vector<LePeerId> getSubscribedDevices();
    // The service, appending (device, characteristic identifier) for every
    // non-zero client configuration of its characteristics.
    GattServiceDecl* getSubscribers(uint32_t serviceId, std::vector<std::pair<LePeerId, uint32_t>>* out);
    // The device's pending Service Changed range; false when it has none.
    bool serviceChangedRange(const LePeerId& device, uint16_t* start, uint16_t* end);
    size_t queuedUpdateCount();

    // "statedump:" lines: the local database, one attribute per line.
    void dumpLocalDatabase();
    // The lines of dumpLocalDatabase without their prefix.
    std::vector<std::string> localDatabaseLines();
    void statedump();

private:
    GattServer(std::function<bool()> leEnabled, GattServerPeers peers);
    void buildBuiltInServices();
    int32_t publishLocked(GattServiceDecl& service, bool republish);
    int32_t validateCharacteristic(const GattCharacteristicDecl& c) const;
    int32_t addToStack(GattServiceDecl& service);
    // Widens the pending range of every subscribed peer (the one given) and
    // indicates it to those connected.
    void markServiceChanged(const LePeerId* device, uint16_t start, uint16_t end);
    void processUpdates();
    void forgetDevice(const LePeerId& device);
    bool deviceForSession(LE_ATT_DB_LINK* session, LePeerId* device);
    bool isPaired(const LePeerId& device);
    bool isConnected(const LePeerId& device);
    void post(std::function<void(GattServerListener*)> call);
    // A value or descriptor with its characteristic and service; null, logged, for any other record.
    GattAttribute* findCharacteristicAttribute(const LE_ATT_ATTRIBUTE* record, GattCharacteristicDecl** characteristic,
                                               GattServiceDecl** service);
    // A validated client configuration value the device wrote.
    void recordConfiguration(GattConfigDescriptor* descriptor, const LePeerId& device, uint16_t value);
    // Unpublishing: the service's transactions, prepared writes and subscriptions.
    void dropServiceState(GattServiceDecl& service);
    void clearPeerState();

    struct PendingTransaction {
        uint32_t attributeId = 0; // 0 for an execute write
        uint32_t serviceId = 0;   // the service the request reached
        bool isExecuteWrite = false;
        LE_ATT_READ_COMPLETE readRespond = nullptr;
        LE_ATT_WRITE_COMPLETE writeRespond = nullptr;
        LE_ATT_EXECUTE_COMPLETE executeRespond = nullptr;
    };
    struct ServiceChangedRange {
        LePeerId device{};
        uint16_t start = 0, end = 0;
    };
    struct DeviceSubscription {
        LePeerId device{};
        uint16_t configuration = 0;
    };
    struct PendingUpdate {
        void* session = nullptr; // none for Service Changed
        std::vector<LePeerId> devices;
        GattCharacteristicDecl* characteristic = nullptr;
        GattConfigDescriptor* descriptor = nullptr;
        RefPtr<ByteBuffer> value;
        bool inFlight = false;
    };

    std::function<bool()> leEnabled_;
    GattServerPeers peers_;
    std::string deviceName_;
    SystemMonitor* nameMonitor_ = nullptr;
    std::map<uint32_t, PendingTransaction> pendingTransactions_;
    std::map<LE_ATT_DB_LINK*, std::vector<GattServerListener::Write>> preparedWrites_;
    std::map<LePeerId, LE_ATT_DB_LINK*> deviceSessions_;
    std::vector<ServiceChangedRange> serviceChangedRanges_;
    std::map<GattConfigDescriptor*, std::vector<DeviceSubscription>> subscriptions_;
    std::deque<PendingUpdate> updateQueue_;
    bool txQueueFull_ = false;
    std::set<LePeerId> stalledDevices_;
    std::set<LePeerId> serverIndications_;
    std::map<LePeerId, void*> appIndications_;
    std::once_flag initialized_;
    bool started_ = false;
    mutable std::recursive_mutex mutex_;
    GattServerListener* listener_ = nullptr;
    GattServiceDecl* gapService_ = nullptr;
    GattAttribute* deviceNameValue_ = nullptr;
    GattServiceDecl* gattService_ = nullptr;
    GattCharacteristicDecl* serviceChangedCharacteristic_ = nullptr;
    GattConfigDescriptor* serviceChangedDescriptor_ = nullptr;
    std::vector<UuidValue> builtInServiceUuids_;
    std::vector<std::unique_ptr<GattServiceDecl>> services_;
};

} // namespace kelp
