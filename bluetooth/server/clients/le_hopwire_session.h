// The session of one connection to the LE attribute service: one central or
// peripheral manager of an LE client process. Check-in registers it with the
// application manager; the managers' events come back through its sink.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/clients/gatt_dictionaries.h"
#include "bluetooth/server/clients/hopwire_session.h"
#include "bluetooth/server/clients/le_l2cap_channels.h"
#include "bluetooth/server/clients/session_gatt.h"

namespace kelp {

inline constexpr int64_t kShoalkitProtocolVersion = 20161219;

inline constexpr uint16_t kSHMsgIdStartAdvertising = 17;
inline constexpr uint16_t kSHMsgIdStopAdvertising = 18;
inline constexpr uint16_t kSHMsgIdAddService = 19;
inline constexpr uint16_t kSHMsgIdRemoveService = 20;
inline constexpr uint16_t kSHMsgIdRemoveAllServices = 21;
inline constexpr uint16_t kSHMsgIdRespondToRequest = 22;
inline constexpr uint16_t kSHMsgIdSendValueNotification = 23;
inline constexpr uint16_t kSHMsgIdSupportsMultipleAdvertising = 24;
inline constexpr uint16_t kSHMsgIdAdvertisingStarted = 28;
inline constexpr uint16_t kSHMsgIdAdvertisingStopped = 29;
inline constexpr uint16_t kSHMsgIdServiceAdded = 30;
inline constexpr uint16_t kSHMsgIdGetAttribute = 31;
inline constexpr uint16_t kSHMsgIdSetAttributes = 32;
inline constexpr uint16_t kSHMsgIdNotificationAdded = 33;
inline constexpr uint16_t kSHMsgIdNotificationRemoved = 34;
inline constexpr uint16_t kSHMsgIdReadyForUpdates = 35;
inline constexpr uint16_t kSHMsgIdRestoringPeripheralManagerState = 36;
inline constexpr uint16_t kSHMsgIdSolicitedServicesFound = 37;
inline constexpr uint16_t kSHMsgIdAdvertisingAddressChanged = 38;
inline constexpr uint16_t kSHMsgIdOverrideLocalLeAddress = 43;
// A built-in service published without the entitlement.
inline constexpr int32_t kBuiltInServiceRefused = 905;
inline constexpr uint16_t kSHMsgIdScan = 46;
inline constexpr uint16_t kSHMsgIdStopScan = 47;
inline constexpr uint16_t kSHMsgIdPeripheralDiscovered = 51;
inline constexpr uint16_t kSHMsgIdPeripheralZoneLostEvent = 56;
inline constexpr uint16_t kSHMsgIdRetrievePeripheralsWithIdentifiers = 44;
inline constexpr uint16_t kSHMsgIdRetrieveConnectedPeripheralsWithServices = 45;
inline constexpr uint16_t kSHMsgIdConnectPeripheral = 48;
inline constexpr uint16_t kSHMsgIdCancelPeripheralConnection = 49;
inline constexpr uint16_t kSHMsgIdRetrievePeripheralWithAddress = 50;
inline constexpr uint16_t kSHMsgIdPeripheralConnectionCompleted = 52;
inline constexpr uint16_t kSHMsgIdPeripheralDisconnectionCompleted = 53;
inline constexpr uint16_t kSHMsgIdPeripheralConnectionStateUpdated = 54;
inline constexpr uint16_t kSHMsgIdRestoringCentralManagerState = 58;
inline constexpr uint16_t kSHMsgIdSetConnectionEventOptions = 59;
inline constexpr uint16_t kSHMsgIdPauseLeConnectionManager = 61;
inline constexpr uint16_t kSHMsgIdResumeLeConnectionManager = 62;
inline constexpr uint16_t kSHMsgIdRandomizeAFHMapForPeripheral = 65;
inline constexpr uint16_t kSHMsgIdPeerSetConnectionLatency = 66;
inline constexpr uint16_t kSHMsgIdPeerMTUChanged = 67;
inline constexpr uint16_t kSHMsgIdPeerHostStateUpdated = 68;
inline constexpr uint16_t kSHMsgIdPeerLinkEncryptionChanged = 69;
inline constexpr uint16_t kSHMsgIdPeerConnectionParametersUpdated = 70;
inline constexpr uint16_t kSHMsgIdPeripheralReadRSSI = 71;
inline constexpr uint16_t kSHMsgIdPeripheralRSSIUpdated = 81;
inline constexpr uint16_t kSHMsgIdPauseScans = 63;
inline constexpr uint16_t kSHMsgIdPeripheralDiscoverServices = 72;
inline constexpr uint16_t kSHMsgIdPeripheralNameUpdated = 79;
inline constexpr uint16_t kSHMsgIdPeripheralServicesChanged = 80;
inline constexpr uint16_t kSHMsgIdPeripheralSetName = 84;
inline constexpr uint16_t kSHMsgIdServiceDiscoverIncludedServices = 86;
inline constexpr uint16_t kSHMsgIdServiceDiscoverCharacteristics = 87;
inline constexpr uint16_t kSHMsgIdCharacteristicReadValue = 90;
inline constexpr uint16_t kSHMsgIdCharacteristicWriteValue = 91;
inline constexpr uint16_t kSHMsgIdCharacteristicNotifyValue = 93;
inline constexpr uint16_t kSHMsgIdCharacteristicDiscoverDescriptors = 94;
inline constexpr uint16_t kSHMsgIdDescriptorReadValue = 100;
inline constexpr uint16_t kSHMsgIdDescriptorWriteValue = 101;
// A handle of a restricted service, refused to a client without the right.
inline constexpr int32_t kRestrictedHandle = 902;
inline constexpr uint16_t kSHMsgIdResumeScans = 64;
inline constexpr uint16_t kSHMsgIdApplicationActivityEvent = 57;
inline constexpr uint16_t kSHMsgIdPairingAgentRegistered = 5;
inline constexpr uint16_t kSHMsgIdPairingAgentUnregistered = 6;
inline constexpr uint16_t kSHMsgIdPairingAgentRetrievePairedDevices = 7;
inline constexpr uint16_t kSHMsgIdPairingAgentPair = 8;
inline constexpr uint16_t kSHMsgIdPairingAgentRespondToPairing = 9;
inline constexpr uint16_t kSHMsgIdPairingAgentUnpair = 10;
inline constexpr uint16_t kSHMsgIdPairingAgentSetOOBEnabled = 11;
inline constexpr uint16_t kSHMsgIdPairingAgentGetOOBData = 12;
inline constexpr uint16_t kSHMsgIdPairingAgentPairingRequested = 13;
inline constexpr uint16_t kSHMsgIdPairingAgentPairingCompleted = 14;
inline constexpr uint16_t kSHMsgIdPairingAgentUnpaired = 15;
inline constexpr uint16_t kSHMsgIdEnablePrivateMode = 25;
// The pairing result of a device merged with another under a new UUID.
inline constexpr int32_t kPairingResultDeviceMerged = 168;
// A pairing that failed for a reason the LE clients have no code of.
inline constexpr int32_t kPairingResultFailed = 1;
inline constexpr uint16_t kSHMsgIdTriggerBTReport = 16;
inline constexpr uint16_t kSHMsgIdPeripheralTag = 73;
inline constexpr uint16_t kSHMsgIdPeripheralUntag = 74;
inline constexpr uint16_t kSHMsgIdPeripheralHasTag = 75;
inline constexpr uint16_t kSHMsgIdPeripheralGetClockAlignData = 76;
inline constexpr uint16_t kSHMsgIdPeripheralClockAlignData = 83;
inline constexpr uint16_t kSHMsgIdPeripheralSetHighPriorityStream = 85;
inline constexpr uint16_t kSHMsgIdRetrieveState = 106;
inline constexpr uint16_t kSHMsgIdDebugCommand = 107;
inline constexpr uint16_t kSHMsgIdPublishL2CAPChannel = 26;
inline constexpr uint16_t kSHMsgIdUnpublishL2CAPChannel = 27;
inline constexpr uint16_t kSHMsgIdL2CAPChannelPublished = 39;
inline constexpr uint16_t kSHMsgIdL2CAPChannelUnpublished = 40;
inline constexpr uint16_t kSHMsgIdL2CAPChannelOpened = 41;
inline constexpr uint16_t kSHMsgIdL2CAPChannelClosed = 42;
inline constexpr uint16_t kSHMsgIdPeripheralOpenL2CAPChannel = 77;
inline constexpr uint16_t kSHMsgIdPeripheralCloseL2CAPChannel = 78;
inline constexpr uint16_t kSHMsgIdInvalidMax = 109;

// What the state and debug messages need of the layers above the client
// interfaces, installed by the daemon's entry. A hook left empty makes its
// command do nothing (and the internal-build check answer no).
struct LeDebugHooks {
    // The local device's state text.
    std::function<std::string()> describeLocalDevice;
    // A boolean debug setting; false when it is not set.
    std::function<bool(const char* section, const char* key)> debugFlag;
    std::function<bool()> isInternalBuild;
    // The stack's unrecoverable-error path; it does not return.
    std::function<void(uint32_t reason, const std::string& text)> fatalError;
    std::function<void(bool state)> writeRemoteApLocalState;
    std::function<void(bool on)> setDefaultAirplaneModePowerState;
    std::function<void()> readFirmwareMemoryStatistics;
    // The controller's profiling counters for `selector`: transmit, receive,
    // sleep and other.
    std::function<void(uint16_t selector, uint64_t counters[4])> readProfilingStats;
};

// The name of a client's problem-report reason; nullptr for one it has not.
const char* btReportReasonName(int64_t reason);

// The advertisement data dictionary of a discovery event. Access level 2
// sees the address; `showCorvexData` the maker's own data.
hw::Ref<hw::Dictionary> advertisementDictionary(const LeAdvertisementData& record,
                                                const std::vector<UuidValue>& hashedServiceUuids, int32_t accessLevel,
                                                bool showCorvexData);

// What a session may ask for in a scan's options: its access level (2
// internal), the manufacturer-data scanner and programmatic pairing rights.
struct LeScanOptionRights {
    int accessLevel = 0;
    bool mfgDataScanner = false;
    bool programmaticPairing = false;
};
// A client's scan option dictionary into `options` (the service UUIDs come
// with the message, not here); 0, or 3 for a value of the wrong kind.
int ParseLeScanOptions(const hw::Ref<hw::Object>& dictionary, LeScanOptions& options, const LeScanOptionRights& rights);
// A client's advertising dictionary into a fresh record: 0, 3 for a bad
// value, 1 for a beacon key of a wrong length. Intervals and the maker's
// manufacturer data only with the manufacturer-data advertising right.
int ParseLeAdvertisingRequest(const hw::Ref<hw::Object>& dictionary, bool mfgDataAdvertising,
                              LeAdvertisementData& advertisement);

// A client's connect request: the device and the connect options.
struct LeConnectRequest {
    std::optional<LePeerId> device;
    bool notifyOnConnection = false, notifyOnDisconnection = false, notifyOnNotification = false;
    int64_t startDelay = 0; // never negative
};
// The request's arguments into `request`: 0, or 3 for a value of the wrong
// kind (a missing device is no error; such a request is dropped).
int ParseLeConnectRequest(const hw::Ref<hw::Dictionary>& args, LeConnectRequest& request);

class LeHopwireSession : public LeHopwireSessionBase, public LeSessionEventSink, public L2capChannelEventSink {
public:
    LeHopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue);
    ~LeHopwireSession() override;

    // Installs this class as the attribute service's session class.
    static void registerWithListenerSet();
    // The queue of every manager call (the Shoalkit queue in the daemon).
    static void setManagerQueue(tessel::dispatch::QueuePtr queue);
    // Runs `work` there and waits for it (at once when already there).
    static void onManagerQueue(const std::function<void()>& work);
    // Queues `work` there without waiting.
    static void onManagerQueueAsync(std::function<void()> work);
    static void setDebugHooks(LeDebugHooks hooks);

    void connectionInvalidated() override;
    Handler handlerFor(uint16_t id) const override;
    bool isAllowedWhenOff(uint16_t id) const override;
    bool isAlwaysAllowed(uint16_t id) const override;
    const char* messageName(uint16_t id) const override;

    // The device's dictionary: its identifier and name, and with `full` its
    // pairing and connection state.
    hw::Ref<hw::Dictionary> deviceDictionary(const LePeerId& device, bool full) const;

    // Sink operations this class answers itself.
    void deviceDisconnected(const LePeerId& device) override;
    void disconnectionCompleted(const LePeerId& device, int32_t result) override;
    // Sent as a read's value update of the characteristic declared before the value.
    void characteristicValueNotified(const LePeerId& device, uint16_t valueHandle,
                                     const std::vector<uint8_t>& value) override;
    void gattRequestCompleted(const LePeerId& device, int32_t result, const GattResultList& results,
                              void* request) override;
    void nameChanged(const LePeerId& device) override;
    void connectionCompleted(const LePeerId& device, int32_t result) override;
    void connectionStateChanged(const LePeerId& device, bool connected) override;
    void rssiRead(const LePeerId& device, int32_t result, int32_t rssi) override;
    void encryptionChanged(const LePeerId& device, bool encrypted) override;
    void mtuChanged(const LePeerId& device) override;
    void connectionParametersChanged(const LePeerId& device, uint16_t interval, uint16_t latency,
                                     uint16_t timeout) override;
    void hostStateChanged(const LePeerId& device, bool active) override;
    void restoreCentralState(const LeCentralRestoration& restoration) override;
    void restorePeripheralState(const LePeripheralRestoration& restoration) override;
    void advertisingAddressChanged(uint64_t address) override;
    void solicitedServicesFound(const LePeerId& device, const std::vector<UuidValue>& uuids) override;
    void clockAlignDataReady(const LePeerId& device, const LeClockAlignData& data) override;
    void pairingRequested(const LePeerId& device, int32_t type, uint32_t passkey) override;
    void pairingCompleted(const LePeerId& device, int32_t result) override;
    void unpaired(const LePeerId& device) override;
    void channelPublished(uint16_t psm, int32_t result) override;
    void channelUnpublished(uint16_t psm, int32_t result) override;
    void channelOpenedWithSocket(const LePeerId& device, int32_t result, uint16_t psm, uint16_t cid,
                                 int descriptor) override;
    void channelOpenedWithChannel(const LePeerId& device, int32_t result, uint16_t psm, uint16_t cid,
                                  const std::array<uint8_t, 16>& channel) override;
    void channelClosed(const LePeerId& device, int32_t result, uint16_t psm, uint16_t cid) override;

    // ParseLeAdvertisingRequest with this session's rights.
    int parseAdvertisement(const hw::Ref<hw::Object>& dictionary, LeAdvertisementData& advertisement) const;
    // A client's service description as local GATT objects; 3 when it is bad.
    int convertService(const hw::Ref<hw::Dictionary>& arguments, GattServiceDecl& service) const;

    // Without the restricted-services right: drops the restricted services.
    GattServiceList filterRestrictedServices(GattServiceList services) const;
    // 0, or 902 for a restricted handle of a session without the right.
    int32_t checkRestrictedHandle(const LePeerId& device, uint16_t handle) const;
    size_t pendingGattRequestCount() const;
    void readyForUpdates() override;
    void readyForUpdatesAgain() override { readyForUpdates(); }
    // A remote device's read, writes and subscriptions of the session's
    // attributes, as the events the client answers through
    // SHMsgIdRespondToRequest.
    bool attributeReadRequested(const LePeerId& device, uint16_t attributeId, uint16_t offset,
                                uint32_t transaction) override;
    bool attributeWritesRequested(const LePeerId& device, const std::vector<AttributeWrite>& writes,
                                  uint32_t transaction) override;
    void centralSubscribed(const LePeerId& device, uint16_t attributeId, bool notification) override;
    void centralUnsubscribed(const LePeerId& device, uint16_t attributeId) override;
    // The peer's Service Changed: its handle range, which the client
    // discovers again.
    void servicesChanged(const LePeerId& device, uint16_t startHandle, uint16_t endHandle) override;
    void powerStateChanged(int32_t powerState) override;
    void restrictedStateChanged(bool restricted) override;
    void applicationStateChanged(const std::string& bundleId, int32_t state) override;
    void zoneLost(const std::vector<uint8_t>& zone, const std::vector<uint8_t>& mask) override;

    // A discovery event, as the session's application record sends it.
    void sendPeripheralDiscovered(const LePeerId& device, const LeAdvertisementData& record, int64_t rssi,
                                  const std::vector<UuidValue>& hashedServiceUuids = {});
    void peripheralDiscovered(const LePeerId& device, const RefPtr<LeAdvertisementData>& record,
                              const std::vector<UuidValue>& hashedServiceUuids) override;
    // Parses a scan's option dictionary into `options` with the session's
    // rights; 0 or 3.
    int parseScanOptions(const hw::Ref<hw::Object>& dictionary, LeScanOptions& options) const;

    bool receiveSystemEvents() const { return receiveSystemEvents_; }
    bool receiveAppActivityEvents() const { return receiveAppActivityEvents_; }
    bool needsRestrictedState() const { return needsRestrictedState_; }
    bool allowRestrictedServices() const { return allowRestrictedServices_; }
    bool consentDenied() const { return consentDenied_; }

private:
    void checkIn(const hw::Ref<hw::Dictionary>& request);
    void checkOut(const hw::Ref<hw::Dictionary>& request);
    void scan(const hw::Ref<hw::Dictionary>& request);
    void stopScan(const hw::Ref<hw::Dictionary>& request);
    void pauseScans(const hw::Ref<hw::Dictionary>& request);
    void resumeScans(const hw::Ref<hw::Dictionary>& request);
    void gattRequest(const hw::Ref<hw::Dictionary>& request);
    void peripheralSetName(const hw::Ref<hw::Dictionary>& request);
    void retrieveWithIdentifiers(const hw::Ref<hw::Dictionary>& request);
    void retrieveConnectedWithServices(const hw::Ref<hw::Dictionary>& request);
    void retrieveWithAddress(const hw::Ref<hw::Dictionary>& request);
    void connectPeripheral(const hw::Ref<hw::Dictionary>& request);
    void cancelPeripheralConnection(const hw::Ref<hw::Dictionary>& request);
    void setConnectionEventOptions(const hw::Ref<hw::Dictionary>& request);
    void pauseLeConnectionManager(const hw::Ref<hw::Dictionary>& request);
    void resumeLeConnectionManager(const hw::Ref<hw::Dictionary>& request);
    void randomizeAfhMap(const hw::Ref<hw::Dictionary>& request);
    void setConnectionLatency(const hw::Ref<hw::Dictionary>& request);
    void readRssi(const hw::Ref<hw::Dictionary>& request);
    void startAdvertising(const hw::Ref<hw::Dictionary>& request);
    void stopAdvertising(const hw::Ref<hw::Dictionary>& request);
    void supportsMultipleAdvertising(const hw::Ref<hw::Dictionary>& request);
    void overrideLocalLeAddress(const hw::Ref<hw::Dictionary>& request);
    void addService(const hw::Ref<hw::Dictionary>& request);
    void removeService(const hw::Ref<hw::Dictionary>& request);
    void removeAllServices(const hw::Ref<hw::Dictionary>& request);
    void respondToRequest(const hw::Ref<hw::Dictionary>& request);
    void sendValueNotification(const hw::Ref<hw::Dictionary>& request);
    void registerPairingAgent(const hw::Ref<hw::Dictionary>& request);
    void unregisterPairingAgent(const hw::Ref<hw::Dictionary>& request);
    void retrievePairedDevices(const hw::Ref<hw::Dictionary>& request);
    void pairDevice(const hw::Ref<hw::Dictionary>& request);
    void respondToPairing(const hw::Ref<hw::Dictionary>& request);
    void unpairDevice(const hw::Ref<hw::Dictionary>& request);
    void setOobEnabled(const hw::Ref<hw::Dictionary>& request);
    void getOobData(const hw::Ref<hw::Dictionary>& request);
    void enablePrivateMode(const hw::Ref<hw::Dictionary>& request);
    void publishL2capChannel(const hw::Ref<hw::Dictionary>& request);
    void unpublishL2capChannel(const hw::Ref<hw::Dictionary>& request);
    void openL2capChannel(const hw::Ref<hw::Dictionary>& request);
    void closeL2capChannel(const hw::Ref<hw::Dictionary>& request);
    void changeTag(const hw::Ref<hw::Dictionary>& request);
    void hasTag(const hw::Ref<hw::Dictionary>& request);
    void getClockAlignData(const hw::Ref<hw::Dictionary>& request);
    void setHighPriorityStream(const hw::Ref<hw::Dictionary>& request);
    void triggerBtReport(const hw::Ref<hw::Dictionary>& request);
    void retrieveState(const hw::Ref<hw::Dictionary>& request);
    void debugCommand(const hw::Ref<hw::Dictionary>& request);
    // Replies to the request with `key` holding `value` (left out when null);
    // nothing for a one-way message.
    void reply(const hw::Ref<hw::Dictionary>& request, const char* key, const hw::Ref<hw::Object>& value);
    // Replies to the request with "kSHMsgArgDevices" (left out when null).
    void replyDevices(const hw::Ref<hw::Dictionary>& request, const hw::Ref<hw::Array>& devices);
    // The gateway's client operation of a request, given the session and the
    // request as the completion's context.
    using GattOperation = std::function<int32_t(SessionGatt& gatt, void* session, uintptr_t context)>;
    // Starts a request on the manager queue after checking the handle, if
    // any; a refusal answers at once.
    void startGattRequest(const hw::Ref<hw::Dictionary>& message, std::unique_ptr<GattClientRequest> request,
                          std::optional<uint16_t> checkedHandle, const GattOperation& operation);

    bool receiveSystemEvents_ = false;
    bool receiveAppActivityEvents_ = false;
    bool mfgDataScanner_ = false;
    bool allowQuickRSSIRead_ = false;
    bool allowRestrictedServices_ = false;
    bool mfgDataAdvertising_ = false;
    bool programmaticPairing_ = false;
    bool needsRestrictedState_ = false;
    bool screenOffScanning_ = false;
    bool consentDenied_ = false;
    std::map<LePeerId, std::set<std::unique_ptr<GattClientRequest>>> pendingGattRequests_;
};

} // namespace kelp
