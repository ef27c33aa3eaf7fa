// The accessory control service as the service manager sees it (mask
// 0x80000) and its one profile, which wraps the stack's accessory control
// client: it connects and disconnects accessories, moves every event of the
// client from the stack thread to the service's work queue, keeps one
// connection record per connected accessory, runs the set-up that sends
// the phone's settings, and keeps the earphone settings in step with the
// Device, the device settings store, the audio objects, the accessory
// manager's clients and the companion device.
//
// Locks: the connections lock guards the connection list, every field of
// every connection and the companion fields. It is always taken before the
// stack lock, and the stack lock is held only around each call into the
// stack; nothing called from the stack thread takes the connections lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory.h"
#include "bluetooth/server/accessory/easy_pair_agent.h"
#include "bluetooth/server/accessory/glvm_debug_utils.h"
#include "bluetooth/server/accessory/power_source_publisher.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"

struct GLVM_CALLBACKS;

namespace kelp {

class Device;
using BdAddr = std::array<uint8_t, 6>;

inline constexpr uint32_t kServiceMaskGLVMService = 0x80000;
// The base of the accessory control profile's stack statuses in the client
// space; 122 (not connected) maps to 312.
inline constexpr int32_t kGlvmStatusBase = 20000;
inline constexpr int32_t kGlvmNotConnected = 312;

// 7221EC74-0BAD-4D01-8F77-997B2BE0722A as the device's SDP cache keys its
// records, and the attribute that holds the protocol descriptor list.
extern const uint8_t kGlvmServiceUuid[16];
inline constexpr uint16_t kGlvmPsmAttribute = 0x0004;

// Accessory feature numbers of Device::isFeatureSupported.
inline constexpr int kGlvmFeatureTapInterval = 0;
inline constexpr int kGlvmFeatureInEar = 1;
inline constexpr int kGlvmFeatureShortTapInterval = 13;
inline constexpr int kGlvmFeaturePerBudDoubleTap = 14;
inline constexpr int kGlvmFeatureInEarAlt = 15;
inline constexpr int kGlvmFeatureSecondDoubleTapPair = 22;

// Control command identifiers.
enum GlvmControl : uint8_t {
    kGlvmControlMicMode = 1,
    kGlvmControlDoubleTapAction = 4,
    kGlvmControlOwnership = 6,
    kGlvmControlDoubleTapOnOff = 7,
    kGlvmControlRoleRequest = 8,
    kGlvmControlInEarDetection = 10,
    kGlvmControlTapInterval = 11,
    kGlvmControlDoubleTapPerBud = 12,
    kGlvmControlListeningMode = 13,
    kGlvmControlVoiceTrigger = 18,
};

// In-ear status codes, bud sides and stream states.
inline constexpr uint8_t kInEar = 0, kOutOfEar = 1, kInCase = 2, kInEarUnknown = 3;
inline constexpr uint8_t kBudLeft = 1, kBudRight = 2, kBudUnknown = 3;
inline constexpr uint8_t kStreamStopped = 0, kStreamSco = 1, kStreamA2dp = 2, kStreamUnknown = 3;

// A battery entry: component, unused, level, charge status, unused.
inline constexpr size_t kGlvmBatteryEntrySize = 5;
// The power-source part, charging value, part name and the charging case's
// product name of a battery component.
int32_t GlvmBatteryPart(uint8_t component);
int32_t GlvmBatteryChargingValue(uint8_t status);
std::string GlvmBatteryPartName(const std::string& deviceName, uint8_t component);
std::string GlvmChargingCaseName(int32_t productId);

// The in-ear status of a raw code the accessory reports.
uint8_t MapInEarStatus(uint8_t raw);
const char* InEarStatusName(uint8_t raw);
const char* BudSideName(uint8_t side);
const char* ListeningModeName(uint32_t mode);
const char* MicModeName(uint32_t mode);
const char* DoubleTapActionName(uint32_t action);
const char* StreamStateName(uint8_t state);


// Accessory sessions per connection, the longest session data packet and
// the texts of a session's version data.
inline constexpr size_t kGlvmEaSessionCount = 32;
inline constexpr size_t kGlvmEaPacketMax = 1005;
inline constexpr size_t kGlvmEaTextCount = 11;
inline constexpr size_t kGlvmVersionInfoMinLength = 13;
// Product ids of the first earphone generation and of the products that
// publish accessory sessions.
inline constexpr int32_t kGlvmProductFirstGeneration = 0x2002;
inline constexpr int32_t kGlvmProductSessionsFrom = 0x200A;
// The version file under the log directory.
inline constexpr const char* kGlvmVersionInfoFile = "AccessoryVersionInfo.txt";
// Indexes of the version record.
inline constexpr size_t kGlvmVersionActiveBud = 0, kGlvmVersionCaseFirmware = 1, kGlvmVersionCaseHardware = 3;

// One accessory session of the accessory framework, from its version data.
struct GLVMEaSession {
    enum Text {
        kName, kModel, kManufacturer, kSerialRight, kFirmwareActive, kFirmwarePending, kHardware, kProtocolName,
        kSerialLeft, kSerialCase, kMarketingVersion,
    };
    std::array<std::string, kGlvmEaTextCount> texts;
    std::string endpoint; // empty until published
    uint8_t matchAction = 0;
    bool open = false;
};

// Session data waiting for the accessory.
struct GLVMEaPacket {
    uint8_t session = 0;
    std::vector<uint8_t> bytes; // at most kGlvmEaPacketMax
};

// The product's code word ("Unknown" for products not in the table) and the
// labels of the version file.
std::string GlvmProductCodename(int32_t productId);
extern const char* const kGlvmEaTextLabels[kGlvmEaTextCount];
// Reads the match action and the texts of version data (at least its
// first two bytes are read); `build` gets the build string when the
// marketing version carries one, else stays empty.
void GlvmReadVersionTexts(const uint8_t* data, size_t length, GLVMEaSession* session, std::string* build);
// "%d%c%d" of a marketing build number.
std::string GlvmBuildString(uint32_t build);

// One connected accessory. Every field is guarded by the profile's
// connections lock except the packet queue, which has its own.
class GLVMConnection {
public:
    explicit GLVMConnection(Device* device);
    ~GLVMConnection();
    GLVMConnection(const GLVMConnection&) = delete;
    GLVMConnection& operator=(const GLVMConnection&) = delete;

    Device* device() const { return device_; }
    const BdAddr& address() const;
    // Withdraws and deletes every battery publisher.
    void destroyBatteries();
    // Withdraws the component's publisher, when it has one.
    void destroyBattery(uint8_t component);
    // Creates or updates the publisher of one 5-byte battery entry.
    void updateBattery(const uint8_t* entry);

    uint8_t primaryInEarStatus = kInEarUnknown;
    uint8_t secondaryInEarStatus = kInEarUnknown;
    uint8_t primaryBudSide = kBudUnknown;
    uint8_t companionPrimaryBudSide = kBudUnknown;
    bool unpairPending = false;
    uint8_t streamState = kStreamUnknown;
    std::map<uint8_t, std::unique_ptr<PowerSourcePublisher>> batteries;
    std::unique_ptr<EasyPairAgent> easyPairAgent;
    std::string sentName;
    int32_t productId = 0;
    uint8_t pairStatus = 0;
    std::array<std::array<uint8_t, 3>, 4> versions{};
    // The accessory framework's connection of the sessions, and the sessions.
    std::string sessionConnection;
    std::array<std::unique_ptr<GLVMEaSession>, kGlvmEaSessionCount> sessions;
    // The charging case's firmware publication (first generation).
    std::string caseConnection;
    std::string caseEndpoint;
    // Session data waiting to be sent; taken after the connections lock.
    Mutex queueLock;
    std::deque<GLVMEaPacket> packetQueue;

private:
    Device* device_;
};

class GLVMClient : public Profile,
                   public DeviceEventListener,
                   public EasyPairDelegate,
                   public VesperInfoManagerListener {
public:
    static GLVMClient* instance();

    // ---- Profile operations
    uint32_t maxConnections() override { return 3; }
    int32_t initialize() override { return migrateSettingsAfterUpgrade(); }
    int32_t registerWithStack() override { return registerProfile(); }
    int32_t deregisterFromStack() override { return deregisterProfile(); }
    int32_t cleanup() override { return 0; }
    int32_t connectDevice(Device* device) override { return connect(device); }
    int32_t disconnectDevice(Device* device) override { return disconnect(device); }

    int32_t migrateSettingsAfterUpgrade();
    int32_t registerProfile();
    int32_t deregisterProfile();
    // 0 when the accessory control client took the request, else 1.
    int32_t connect(Device* device);
    int32_t disconnect(Device* device);
    uint16_t getGLVMPsm(Device* device);
    // The table every connection of this profile gives the stack.
    static const GLVM_CALLBACKS* callbacks();

    // ---- Connections (connections lock held by the caller)
    Mutex& connectionsLock() { return connectionsLock_; }
    GLVMConnection* createConnection(Device* device);
    void destroyConnection(GLVMConnection* connection);
    GLVMConnection* connectionOf(Device* device);
    GLVMConnection* findConnectionByAddress(const uint8_t* address);
    GLVMConnection* getLatestConnection();
    size_t connectionCount();

    // ---- Events, run on the service queue
    void connectionComplete(const BdAddr& address, uint16_t mtu, int32_t status);
    void disconnectionComplete(const BdAddr& address, int32_t reason);
    void capabilitiesEvent(const BdAddr& address, uint8_t count);
    void tapIntervalEvent(const BdAddr& address, uint32_t interval);
    void controlCommandEvent(const BdAddr& address, uint8_t identifier, uint32_t value);
    void inEarStateEvent(const BdAddr& address, uint8_t primaryRaw, uint8_t secondaryRaw);
    void roleStateEvent(const BdAddr& address, const std::array<uint8_t, 4>& bytes);
    void streamStateEvent(const BdAddr& address, uint8_t state);
    void versionInfoEvent(const BdAddr& address, uint8_t type, const std::vector<uint8_t>& data);
    void eaSessionDataEvent(const BdAddr& address, uint8_t session, const std::vector<uint8_t>& data);
    // The accessory control client's write completion.
    void sendEvent(const BdAddr& address, uint16_t opcode, uint16_t value);
    // `entries` holds `count` battery entries of kGlvmBatteryEntrySize bytes.
    void batteryInfoEvent(const BdAddr& address, uint8_t count, const std::vector<uint8_t>& entries);

    // ---- Queries (any thread; never under the stack lock)
    bool isInEarDetectionSupported(Device* device);
    bool isInEarDetectionEnabled(Device* device);
    uint8_t getPrimaryInEarStatus(Device* device);
    uint8_t getSecondaryInEarStatus(Device* device);
    uint8_t getPrimaryBudSide(Device* device);
    uint8_t getStreamState(Device* device);
    void statedump();
    // The charging case's firmware and names into the caller's buffers: 0,
    // 5 (a buffer too small) or 7 (no connection).
    int32_t getCaseFirmwareInfo(const BdAddr& address, char* firmware, size_t firmwareSize, char* name,
                                size_t nameSize, char* name2, size_t name2Size, char* model, size_t modelSize,
                                char* manufacturer, size_t manufacturerSize, char* extra1, size_t extra1Size,
                                char* extra2, size_t extra2Size);

    // ---- Accessory sessions and the case firmware in the accessory
    // framework (connections lock held by the caller)
    void publishAccRemoteFirmware(GLVMConnection* connection);
    void unPublishAccRemoteFirmware(GLVMConnection* connection);
    void publishZ7RemoteFirmware(GLVMConnection* connection);
    void unPublishZ7RemoteFirmware(GLVMConnection* connection);
    // Queues data of an open session for the accessory in packets.
    void addEASessionData(GLVMConnection* connection, uint8_t session, const uint8_t* data, size_t length);
    void sendEASessionPacket(GLVMConnection* connection);
    // The framework's handlers: data an application wrote, and a session
    // opened or closed.
    void eaSessionDataFromFramework(const std::string& sessionConnection, const std::string& endpoint,
                                    const std::vector<uint8_t>& data);
    void eaSessionPropertyChanged(const std::string& endpoint, bool open, const std::string& sessionConnection);

    // ---- Settings
    int32_t setMicMode(Device* device, uint32_t mode);
    int32_t setDoubleTapMode(Device* device, uint32_t action);
    int32_t setDoubleTapModes(Device* device, uint32_t left, uint32_t right);
    int32_t setInEarDetection(Device* device, bool enabled);
    int32_t setListeningMode(const char* address, uint32_t mode);
    int32_t setConnectionOwnership(const char* address, bool owns);
    int32_t sendControlCommand(Device* device, uint8_t identifier, uint32_t value);
    // 122 without a connection, else the accessory control client's status.
    int32_t sendCustomMessage(Device* device, uint32_t type, const uint8_t* data, uint16_t length);

    // ---- Custom messages and the clients' data callbacks
    // Run on the service queue.
    void customMessageEvent(const BdAddr& address, uint32_t type, const std::vector<uint8_t>& data);
    // 0, 2 (fullsweep with a first-generation accessory), 10 (logs already
    // being collected) or 312 (no connection for a log request, mask 64).
    int32_t registerCustomDataCallback(uint64_t managerHandle, uint32_t mask, uint64_t callback, uint64_t value);
    int32_t unregisterCustomDataCallback(uint64_t managerHandle, uint64_t callback);
    GLVMDebugUtils* customDataRegistry() { return &customData_; }
    void voiceTriggerSettingChanged(bool enabled);
    // The voice-assistant state manager's change, joined while registered.
    void voiceTriggerStateChanged(bool enabled) override { voiceTriggerSettingChanged(enabled); }
    int32_t setRemoteDeviceName(Device* device, uint16_t length, const uint8_t* name);
    int32_t companionPrimaryBudSide(Device* device, uint8_t side);
    // The primary bud side the companion sees ("NotifyPrimaryBudSide" through
    // the LE server endpoint); an address without a device is ignored.
    void companionPrimaryBudSide(const BdAddr& address, uint8_t side);
    void initInEarDetection(Device* device);
    bool recoverDoubleTapAction(Device* device);
    void restoreDoubleTapAction(Device* device);

    // ---- Notifications (any thread)
    void notifyInEarStatusChanged(Device* device);
    void notifyListeningModeChanged(Device* device);
    void notifyInEarDetectionChanged(Device* device);
    void notifyStreamStateChanged(Device* device, uint8_t state);
    void notifyUnexpectedDisconnection(Device* device);

    // ---- Device-name listener. A device may change on a thread that holds
    // the stack lock: the comparison runs on the service queue, where the
    // connections lock comes first.
    void deviceChanged(Device* device) override;
    void phonebookSyncPermissionChanged(Device*) override {}
    void deviceNameChanged(Device* device);

    // ---- Companion link
    void setCompanionLink(const BdAddr& address, bool up, uint8_t version);
    bool isCompanionLinkUp();

    // ---- Keys and easy pairing (glvm_keys.cpp)
    // The Weave keys of a new connection, then the key status; stack lock
    // taken here for the whole run.
    void sendWeaveKeys(Device* device);
    // Event 16: `keys` is the copy of `count` entries (glvm_keys.h).
    void keyUpdateEvent(const BdAddr& address, uint8_t count, const std::vector<uint8_t>& keys);
    // The companion's device management pipe, from the LE server endpoint.
    void companionLinkConnected(const std::array<uint8_t, 16>& peer);
    void companionLinkDisconnected(const std::array<uint8_t, 16>& peer);
    // Connections lock held by the caller.
    void startEasyPairAgent(GLVMConnection* connection);
    void startEasyPairAgents();
    void sendPairStatusRequest(const BdAddr& target, const BdAddr& device) override;
    void sendStoreLinkKeyRequest(const BdAddr& target, const BdAddr& device, const uint8_t* key,
                                 uint8_t length) override;
    void easyPairResult(const BdAddr& first, const BdAddr& second, uint8_t result) override;
    // The accessory's answers (events 13 and 11) and the companion's.
    void pairStatusEvent(const BdAddr& address, const BdAddr& other, uint8_t status);
    void easyPairResponseEvent(const BdAddr& address, const BdAddr& other, uint8_t result);
    void companionPairStatusResponse(const BdAddr& device, uint8_t status);
    void companionLinkKeyStoreResult(const BdAddr& device, uint8_t result);
    // 1 when the unpair waits for the accessory's answer, else 0.
    int32_t easyUnpair(Device* device);
    // The companion asked for this unpair: it is not told again.
    void setUnpairByCompanion(bool byCompanion);
    bool isSupportedOverCompanionLink(Device* device);
    // 0, or 7 while the companion link is down.
    int32_t notifyCompanionToReconnect(Device* device);

    // Delays of the scheduled work.
    static constexpr uint64_t kRestoreDoubleTapDelayMs = 2000;
    static constexpr uint64_t kUnexpectedDisconnectionDelayMs = 5000;

    // ---- Fast connect
    // Completes the profile's bookkeeping of a fast-connect set-up; result
    // 0 runs the connection set-up (fastConnectGLVMSetupComplete).
    void fastConnectSetupComplete(Device* device, int32_t result);
    // Destroys the device's connection, then releases the client's slot and
    // the channel of `cid` without any packet.
    void fastConnectCleanGLVM(Device* device, uint16_t cid);

    // Empties the connection list and the companion fields (tests).
    void resetForTesting();
    bool isDeviceNameListenerRegistered() const { return nameListenerRegistered_; }

private:
    GLVMClient();
    // Steps of the connect result.
    void setupConnection(Device* device);
    // Sends the stored companion settings of the device (lock held).
    void sendCompanionSettingsLocked(Device* device);
    ZB_STATUS control(Device* device, uint8_t identifier, uint32_t value);
    ZB_STATUS setEventMasks(Device* device, bool inEarDetection);
    void watchFirstUnlock(Device* device);
    uint8_t inEarStatusOf(Device* device, bool primary);
    // The connection of a session event's device (connections lock held);
    // null, logged under the event's name, without a device or connection.
    GLVMConnection* connectionForSessionEvent(const BdAddr& address, const char* event);
    // The connection whose framework connection is `id` (lock held).
    GLVMConnection* connectionOfSessionConnection(const std::string& id);

    Mutex connectionsLock_;
    std::vector<std::unique_ptr<GLVMConnection>> connections_;
    GLVMDebugUtils customData_;
    BdAddr companionAddress_{};
    bool companionLinkUp_ = false;
    bool unpairByCompanion_ = false;
    uint8_t companionVersion_ = 0;
    bool nameListenerRegistered_ = false;
    int firstUnlockToken_ = -1;
    std::vector<Device*> waitingForUnlock_;
};

class GLVMService : public Service {
public:
    static GLVMService* instance();

    int32_t start() override;
    int32_t stop() override;
    void updateServiceSupport(Device* device) override;
    bool hasServiceRecord(Device* device);

    void addStaleGLVMConnReqDev(Device* device);
    bool isStaleGLVMConnReqDev(Device* device);
    void removeStaleGLVMConnReqDev(Device* device);

private:
    GLVMService();
    Mutex staleLock_;
    std::vector<Device*> stale_;
};

// True when the device's records hold the accessory control service with
// its protocol descriptor list.
bool HasGlvmRecord(Device* device);
// The service class element of the accessory control record.
ZB_DataElement GlvmServiceClass();
// Gives the service manager the GLVM service's row and stale list; kelpd
// calls it at start, before the manager is first made.
void InstallGlvmService();

} // namespace kelp
