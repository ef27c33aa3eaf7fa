// The server-side face of the local controller for the classic client
// interface. Each client session gets one local-device handle; through it
// the session powers the controller, states whether it wants the device
// discoverable or connectable, registers services summarised in the EIR and
// registers callbacks for local-device events. LocalDevice turns the wishes
// of all sessions into one wanted state for the stack manager and forwards
// power, power-mode and other managers' changes to the registered client
// callbacks as numbered events.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/device_hooks.h"
#include "bluetooth/server/core/le_hooks.h"
#include "bluetooth/server/core/local_device_server.h"
#include "bluetooth/server/core/pairing_hooks.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/service_hooks.h"
#include "bluetooth/server/core/session_events.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

// ---- Events ---------------------------------------------------------------------

inline constexpr uint32_t kLocalDeviceEventPowerChanged = 0;
inline constexpr uint32_t kLocalDeviceEventNameChanged = 1;
inline constexpr uint32_t kLocalDeviceEventDiscoverabilityChanged = 2;
inline constexpr uint32_t kLocalDeviceEventConnectabilityChanged = 3;
inline constexpr uint32_t kLocalDeviceEventPairingStatusChanged = 4;
inline constexpr uint32_t kLocalDeviceEventConnectionStatusChanged = 5;
inline constexpr uint32_t kLocalDeviceEventDiscoveryStarted = 6;
inline constexpr uint32_t kLocalDeviceEventDiscoveryStopped = 7;
inline constexpr uint32_t kLocalDeviceEventAdvertisingChanged = 8;
inline constexpr uint32_t kLocalDeviceEventAirplaneModeChanged = 9;
inline constexpr uint32_t kLocalDeviceEventBlacklistModeChanged = 10;

// The event's log name ("unknown" above 10) and its mask bit (0 above 10);
// a set bit in a handle's event mask suppresses the event for that handle.
const char* LocalDeviceEventName(uint32_t kind);
uint32_t LocalDeviceEventMask(uint32_t kind);

// ---- Results ----------------------------------------------------------------------

inline constexpr int32_t kLocalDeviceOk = 0;
inline constexpr int32_t kLocalDeviceFailed = 1;
inline constexpr int32_t kLocalDeviceUnsupported = 2;
inline constexpr int32_t kLocalDeviceBadArguments = 3;
inline constexpr int32_t kLocalDeviceInvalidHandle = 7;
inline constexpr int32_t kLocalDeviceStatisticsRegistered = 101;
inline constexpr int32_t kLocalDeviceStackNotReady = 111;
inline constexpr int32_t kLocalDeviceNotAllowed = 200;
inline constexpr int32_t kLocalDevicePromptNotShown = 201;
inline constexpr int32_t kLocalDevicePowerNotOn = 202;
inline constexpr int32_t kLocalDeviceIntervalNotElapsed = 205;
inline constexpr int32_t kLocalDeviceNoAclConnection = 312;

// Power state 1 of the power manager: on.
inline constexpr int32_t kLocalDevicePowerStateOn = 1;
inline constexpr size_t kAfhMapSize = 10;
// The AFH map sent when the controller's AFH mode is off: all channels.
inline constexpr uint8_t kDefaultAfhMap[kAfhMapSize] = {0xFF};
// Size of one connected device's name, its terminating zero included.
inline constexpr size_t kDeviceNameSize = 248;

// ---- Registered services ----------------------------------------------------------

inline constexpr size_t kMaxRegisteredServices = 31;
inline constexpr size_t kServicesRecordSize = 36;
// The capability bit of the gaming service that publishes the record.
inline constexpr uint32_t kGamingServiceCapability = 0x800;
// The gaming service (above the core) republishes its record through this
// hook, installed at start-up; true when it published.
void SetGamingRecordPublisher(bool (*publish)());

struct RegisteredService {
    uint64_t handle = 0;
    std::vector<uint8_t> key;
    std::vector<uint8_t> value;
};

// What the local device drives. The default calls the stack manager, the
// power manager, the platform capabilities and the gaming service; tests
// put their own in place.
class LocalDeviceBackend {
public:
    virtual ~LocalDeviceBackend() = default;
    // Stack manager.
    virtual ZB_STATUS applyConnectability();
    virtual ZB_STATUS applyDiscoverability();
    virtual ZB_STATUS isDiscoverable(bool* out);
    virtual ZB_STATUS isConnectable(bool* out);
    virtual bool isBlacklistMode();
    virtual void setBlacklistMode(bool on);
    virtual ZB_STATUS postWriteEIR();
    virtual ZB_STATUS getLocalAddress(uint8_t out[6]);
    virtual ZB_STATUS getLocalName(std::string* out);
    virtual ZB_STATUS enterDeviceUnderTestMode();
    virtual ZB_STATUS isInDeviceUnderTestMode(bool* out);
    virtual ZB_STATUS startLeTransmitterTest(uint32_t frequencyMHz, uint8_t length, uint8_t payload);
    virtual ZB_STATUS startLeReceiverTest(uint32_t frequencyMHz);
    virtual ZB_STATUS stopLeTest();
    // Power manager.
    virtual PowerManager* powerManager();
    // The gaming service's republishing of its record; false when it could
    // not publish (always without the gaming-service capability).
    virtual bool republishGamingRecord();
    // Platform identity: 0 and the text, else non-zero.
    virtual int32_t readModel(std::string* out);
    virtual int32_t readSoftwareVersion(std::string* out);
    virtual int32_t firmwareVersion(std::string* out);
    virtual void addPowerModeListener(PowerModeListener* listener);
    virtual void removePowerModeListener(PowerModeListener* listener);
    // AFH, under the stack lock: the host channel classification, and the
    // read of a device's channel map (312 when it has no ACL link; the
    // answer comes to LocalDevice::afhMapRead).
    virtual ZB_STATUS setAfhHostChannelClassification(const uint8_t map[kAfhMapSize]);
    virtual ZB_STATUS readAfhChannelMap(const BdAddr& address);
    // HCI trace files, under the stack lock.
    virtual bool startHciTrace();
    // `sizeLimit` 0: no limit.
    virtual bool stopHciTrace(const char* directory, uint32_t sizeLimit, char* outName, size_t outCapacity);
    // The key store's sandbox grant of a client's path: 0 when granted.
    virtual int32_t consumeSandboxExtension(const std::string& path, const std::string& token);
    virtual void releaseSandboxExtension(const std::string& token);
    // The controller's vendor commands (0 on success, 2 when the chipset
    // lacks the command, 1 without a controller object).
    virtual int32_t getPowerConsumption(uint32_t* out);
    virtual int32_t readProfilingStats(bool reset, uint16_t out[4]);
    virtual int32_t readEnhancedProfilingStats(bool reset, BluetoothEnhancedProfilingStats* out);
    virtual int32_t readDetailedProfileStats(uint32_t period, uint32_t out[14]);
    virtual int32_t clearDetailedProfileStats();
    virtual int32_t readTransportSwitchStats(uint32_t out[4]);
    virtual int32_t clearTransportSwitchStats();
    // The system settings' statistics interval check.
    virtual bool statisticsIntervalElapsed(bool restart);
    // The application interaction manager's power prompt: false when there
    // is none to offer it.
    virtual bool showPowerPrompt(const std::string& application);
    // The classic security manager wants connectability or the LE security
    // manager has a pairing pending.
    virtual bool isPairing();
    // The discovery manager runs a classic scan.
    virtual bool isDiscovering();
    // The managers' device lists.
    virtual void connectedDevices(std::vector<Device*>& out);
    virtual void connectingDevices(std::vector<Device*>& out);
    virtual void pairedDevices(std::vector<Device*>& out);
    // A classic or an LE pairing is kept.
    virtual bool hasPairedDevices();
    virtual std::vector<LePeerId> connectedLeDevices();
    // A session's client handle for a device (0 when it has none).
    virtual uint64_t deviceHandleForSession(BTSession session, Device* device);
    // The device object of a link's peer (made when unknown).
    virtual Device* deviceForAddress(const BdAddr& address);
};

// A power-statistics registration: the callback a client gave with it.
struct StatisticsRegistration {
    uint64_t handle = 0;
    BTClientAddress callback = 0;
    BTClientAddress context = 0;
};

// ---- LocalDevice ---------------------------------------------------------------------

class LocalDevice : public ConnectionEventListener,
                    public PairingListener,
                    public SessionEventListener,
                    public PowerEventListener,
                    public LeEventListener,
                    public PowerModeListener {
public:
    // Created on first use (registerListeners runs once after construction);
    // installs itself as the client interface's local-device server.
    static LocalDevice* instance();

    // For tests: a local device over its own backend (not the singleton;
    // registerListeners is up to the test).
    explicit LocalDevice(std::shared_ptr<LocalDeviceBackend> backend);
    ~LocalDevice() override;

    virtual void registerListeners();
    virtual void unregisterListeners();

    // ---- Handles and callbacks
    // The session's local-device handle, made on first use; 0 for an
    // unknown session.
    uint64_t getHandleForSession(BTSession session);
    bool isValidHandle(uint64_t handle);
    int32_t addCallbacks(uint64_t handle, BTClientAddress statusEvent, BTClientAddress leTest, BTClientAddress afh,
                         BTClientAddress context);
    int32_t removeCallbacks(uint64_t handle, BTClientAddress statusEvent, BTClientAddress leTest,
                            BTClientAddress afh);
    void sessionDetached(const SessionPtr& session) override;

    // ---- Power
    int32_t powerOn(bool force = false);
    int32_t powerOff(bool force = false);
    int32_t getPowerState(int32_t* out);
    int32_t isAirplaneMode(bool* out);
    int32_t powerDown();
    int32_t reset();

    // ---- Wishes (sessions are session handles)
    int32_t setConnectable(BTSession session, bool on);
    int32_t setDiscoverable(BTSession session, bool on);
    int32_t setBlacklisting(BTSession session, bool on);
    bool anySessionWantsConnectable();
    bool anySessionWantsDiscoverable();
    bool sessionWantsConnectable(BTSession session);
    bool sessionWantsDiscoverable(BTSession session);

    // ---- State queries
    int32_t isAdvertising(bool* out);
    int32_t isScanning(bool* out);
    int32_t isConnected(bool* out);
    int32_t isDiscoverable(bool* out);
    int32_t isConnectable(bool* out);
    int32_t isBlacklistMode(bool* out);
    int32_t isInDeviceUnderTestMode(bool* out);
    int32_t getLocalAddress(uint8_t out[6]);
    int32_t getLocalName(std::string* out);
    std::string getModel();
    std::string getVersion();
    std::string getManufacturer();

    // ---- Test modes
    int32_t enterDeviceUnderTestMode();
    int32_t startLeTransmitterTest(uint32_t frequencyMHz, uint8_t length, uint8_t payload);
    int32_t startLeReceiverTest(uint32_t frequencyMHz);
    int32_t stopLeTest();

    // ---- Registered services
    int32_t addService(uint64_t handle, const uint8_t* key, size_t keyLength, const uint8_t* value,
                       size_t valueLength);
    int32_t removeService(uint64_t handle, const uint8_t* key, size_t keyLength, const uint8_t* value,
                          size_t valueLength);
    bool getServicesRecord(uint8_t out[kServicesRecordSize], size_t* length);
    size_t getServiceCount();
    int32_t getServiceChangeCounter(uint8_t* out);
    void copyServices(std::vector<RegisteredService>* list);

    // ---- Events
    void notifyStatusEvent(uint32_t kind, int32_t status);
    void sendEvent(uint32_t kind) { notifyStatusEvent(kind, 0); }
    // To the registrations with an LE-test callback (second slot), unmasked.
    void notifyLeTestStopped(int32_t status, uint32_t packets);
    // To the registrations with an AFH callback (third slot), each with its
    // session's handle of the device.
    void notifyAfhMapChanged(int32_t status, Device* device, const uint8_t map[kAfhMapSize]);
    // The Read AFH Channel Map completion: `address` is the link's peer
    // (null when the connection handle was unknown); the map counts only
    // while `mode` is on, otherwise the default map is sent.
    void afhMapRead(int32_t status, const uint8_t* address, uint8_t mode, const uint8_t map[kAfhMapSize]);

    // ---- AFH
    int32_t setAFHMap(const uint8_t map[kAfhMapSize]);
    int32_t readAFHMap(const BdAddr& device);

    // ---- HCI traces
    int32_t startHCITraces();
    // The saved trace's path goes to `outName` (may be null).
    int32_t stopHCITraces(const char* path, const char* token, uint32_t sizeLimit, bool limit, char* outName,
                          size_t outCapacity);

    // ---- Power statistics (the handle must hold the one registration)
    int32_t registerForPowerUpdates(uint64_t handle, BTClientAddress callback, BTClientAddress context);
    int32_t registerForPowerProfileStatistics(uint64_t handle, BTClientAddress callback, BTClientAddress context);
    int32_t unregisterForPowerUpdates(uint64_t handle);
    int32_t unregisterForPowerProfileStatistics(uint64_t handle);
    int32_t readPowerConsumption(uint64_t handle, uint32_t* out);
    int32_t readPowerProfileStatistics(uint64_t handle, bool reset, uint32_t out[4]);
    int32_t readEnhancedPowerProfileStatistics(uint64_t handle, bool reset, BluetoothEnhancedProfilingStats* out);
    int32_t readDetailedPowerProfileStatistics(uint64_t handle, bool reset, uint32_t out[14]);
    int32_t readTransportSwitchStatistics(uint64_t handle, bool reset, uint32_t out[4]);
    bool statisticsRegistration(StatisticsRegistration* out);

    // ---- Other managers
    // Names of 248 bytes (zero-terminated), at most `capacity` of them.
    int32_t getConnectedDeviceNames(uint8_t (*names)[kDeviceNameSize], size_t* count, size_t capacity);
    int32_t showPowerPrompt(const std::string& application);
    int32_t isPairing(bool* out);
    int32_t getConnectedDevices(std::vector<Device*>* out);
    int32_t getConnectingDevices(std::vector<Device*>* out);
    int32_t getPairedDevices(std::vector<Device*>* out);
    int32_t hasPairedDevices(bool* out);

    // ---- Listener operations
    void deviceConnected(Device* device, int32_t result) override;
    void deviceDisconnected(Device* device, int32_t result, int32_t reason) override;
    void connectionProgressChanged(bool) override {}
    void pairingCompleted(Device* device, uint32_t status) override;
    // A pairing of another transport than the classic one (the LE security
    // manager's notification): a success tells the classic clients that
    // the pairing status changed (event 4); a failure changes nothing.
    enum class PairingTransport { Classic = 0, Le = 1 };
    void pairingCompleted(PairingTransport transport, int32_t status);
    void deviceUnpaired(Device* device, uint32_t reason) override;
    void leDeviceConnected(const LePeerId& peer) override;
    void leDeviceDisconnected(const LePeerId& peer) override;
    void powerEvent(uint32_t event, int32_t value) override;
    void advertisingStateChanged(bool advertising) override;
    void powerModesChanged(bool airplaneMode, bool lowPowerMode) override;

    // ---- State dump
    std::string describe();
    void statedump();

private:
    struct CallbackRegistration {
        uint64_t handle;
        BTClientAddress statusEvent;
        BTClientAddress leTest;
        BTClientAddress afh;
        int32_t reserved;  // always -1
        BTClientAddress context;
    };

    void removeRegistrationsOf(uint64_t handle);
    int32_t registerStatistics(uint64_t handle, BTClientAddress callback, BTClientAddress context);
    int32_t unregisterStatistics(uint64_t handle);
    bool holdsStatistics(uint64_t handle);
    // 7 unless the handle holds the registration, 205 unless the interval passed.
    int32_t checkStatisticsRead(uint64_t handle, bool reset);
    bool poweredOn();
    std::string sessionName(BTSession session);
    void setWish(std::vector<BTSession>& list, BTSession session, bool on);

    std::shared_ptr<LocalDeviceBackend> backend_;
    bool pairingHookInstalled_ = false;

    struct HandleEntry {
        uint64_t handle;
        BTSession session;
    };
    Mutex handleMutex_;
    std::vector<HandleEntry> handles_;

    Mutex servicesMutex_;
    std::vector<RegisteredService> services_;
    uint8_t serviceChangeCounter_ = 0;

    Mutex identityMutex_;
    std::string model_;
    std::string version_;
    std::string manufacturer_;

    Mutex callbacksMutex_;
    std::vector<CallbackRegistration> callbacks_;

    Mutex statisticsMutex_;
    bool hasStatistics_ = false;
    StatisticsRegistration statistics_;

    Mutex wishesMutex_;
    std::vector<BTSession> connectableSessions_;
    std::vector<BTSession> discoverableSessions_;
};

} // namespace kelp
