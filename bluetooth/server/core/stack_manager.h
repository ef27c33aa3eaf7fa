// The stack manager: the server layer's single owner of the protocol
// stack's life.
//
// The power manager calls start after the controller is powered and stop
// before it is powered down; other managers ask whether the stack is ready,
// read the controller's address and name here, and register as
// StackEventListener to hear of starts and stops. During initialisation the
// manager's configuration hook writes the daemon's static settings, local
// name, EIR and class of device. While running it applies the controller
// settings and test modes (stack_manager_settings.cpp), and it is the
// daemon's recovery point for controller faults (fault_recovery.cpp).
//
// Locks: the state mutex guards the state and flags and is released before
// any call into the stack, before listeners are told and before a wait in
// the completion slot; the identity mutex guards only the address and name.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

class Device;

// ---- States -----------------------------------------------------------------------

inline constexpr uint32_t STACK_OFF = 0;
inline constexpr uint32_t STACK_READY = 1;
inline constexpr uint32_t STACK_BUSY = 2;

// "STACK_OFF", "STACK_READY", "STACK_BUSY", else "Unknown State".
const char* StackStateName(uint32_t state);

// Results of this area besides 0.
inline constexpr ZB_STATUS kStackAlreadyRunning = 110; // also every initCoreStack failure
inline constexpr ZB_STATUS kStackNotReady = 111;        // not ready or in flux
inline constexpr ZB_STATUS kStackTerminated = 103;      // waiters released by termination

// ---- Listener interfaces ---------------------------------------------------------------

class StackEventListener {
public:
    virtual ~StackEventListener() = default;
    virtual void stackWillStart() = 0;
    virtual void stackDidStart() = 0;
    virtual void stackWillStop() = 0;
    virtual void stackDidStop() = 0;
};

// The PCIe driver's controller time-sync record, handed on unchanged.
inline constexpr size_t kTimeSyncRecordSize = 24;
class AudioClockAlignEventListener {
public:
    virtual ~AudioClockAlignEventListener() = default;
    virtual void clockAlignEvent(const uint8_t record[kTimeSyncRecordSize]) = 0;
};

// ---- Status mapping ----------------------------------------------------------------------

// Client result of a stack status: 0 stays 0; a few statuses have fixed
// results (307, 312, 158, 151, 314, 162, 166, 310); every other gives
// base + status. Callers pass 10000 or 20000.
int32_t MapStackStatus(ZB_STATUS status, int32_t base);

// ---- Records -----------------------------------------------------------------------------

// The values registered with the device-identification service at start.
struct DeviceIdRecord {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;
    uint8_t primaryRecord = 1;
    uint16_t vendorIdSource = 1;
    uint8_t secondFlag = 1;
    uint32_t features = 0;
    std::string serviceName; // the record's service description
    // Optional URLs; empty ones are not published.
    std::string clientExecutableUrl;
    std::string documentationUrl;
};
inline constexpr uint32_t kDeviceIdDefaultFeatures = 0x00A026C4;
inline constexpr uint32_t kDeviceIdFastConnectBit = 0x00200000;

// The multi-radio coexistence records (coexistence manager).
struct MwsExternalFrameConfig {
    uint16_t frameDuration;
    uint16_t syncAssertOffset;
    uint16_t syncAssertJitter;
    uint8_t periodCount; // at most 32
    uint16_t periodDurations[32];
    uint8_t periodTypes[32];
};
struct MwsChannelParameters {
    uint8_t enable;
    uint16_t rxCenterFrequency;
    uint16_t txCenterFrequency;
    uint16_t rxBandwidth;
    uint16_t txBandwidth;
    uint8_t channelType;
};
struct MwsSignaling {
    uint16_t values[15];
};
struct MwsScanFrequencyTable {
    uint8_t count; // at most 16
    uint16_t low[16];
    uint16_t high[16];
};

// Process-wide local-name buffer: 131 characters and a terminator, at first
// the operating system's name.
inline constexpr size_t kLocalNameBufferSize = 132;
inline constexpr const char* kDefaultLocalName = "Tessel";
// Extended inquiry response buffer.
inline constexpr size_t kEirSize = 240;

// The cellular transmitter of the telephony (audio/telephony, above this
// area). On a phone the stack manager's start runs `join` on the telephony
// queue: it makes `changed` hear every change of the transmitter and gives
// its state now, or false when the telephony cannot tell it; the stop runs
// `leave` there. Without them the stack follows no transmitter.
struct TransmitStateSource {
    std::function<bool(std::function<void(bool on)> changed, bool* on)> join;
    std::function<void()> leave;
};
void SetTransmitStateSource(TransmitStateSource source);

// ---- StackManager ------------------------------------------------------------------------------

class StackManager : public HostnameListener,
                     public PowerManagementListener,
                     public TetheringListener,
                     public MicrophoneListener,
                     public DashlinkListener {
public:
    // Created on first use (registerDriverCallbacks runs once after
    // construction); never destroyed.
    static StackManager* instance();

    // Slot 0: the PCIe driver callbacks and the LMP routing default.
    virtual void registerDriverCallbacks();

    // ---- Lifecycle (stack_manager.cpp) ----
    // 0; 111 in flux; 110 already running or initialisation failed.
    ZB_STATUS start();
    // 0 (also when already stopped); 111 in flux.
    ZB_STATUS stop();
    // 0 or 110 (the cause only in the log).
    ZB_STATUS initCoreStack();
    void terminateCoreStack();

    uint32_t getState();
    bool isReady();
    // 0, or 111 "Stack is not ready".
    ZB_STATUS getLocalAddress(uint8_t out[6]);
    ZB_STATUS getLocalName(std::string* out);
    uint32_t getDeviceIdFeatures() const { return deviceIdRecord_.features; }
    const DeviceIdRecord& getDeviceIdRecord() const { return deviceIdRecord_; }
    // The per-device link settings of a remote whose SDP result is in (role
    // switch, extended supervision time-out); called with the stack lock
    // held. Failures are only logged.
    void applyDeviceLinkSettings(const std::array<uint8_t, 6>& address);

    ListenerList<StackEventListener>& stackEventListeners() { return stackEventListeners_; }
    void addStackEventListener(StackEventListener* listener) { stackEventListeners_.add(listener); }
    void removeStackEventListener(StackEventListener* listener) { stackEventListeners_.remove(listener); }
    void addClockAlignListener(AudioClockAlignEventListener* listener) { clockAlignListeners_.add(listener); }
    void removeClockAlignListener(AudioClockAlignEventListener* listener) {
        clockAlignListeners_.remove(listener);
    }
    void notifyClockAlign(const uint8_t record[kTimeSyncRecordSize]);

    // ---- Controller settings and test modes (stack_manager_settings.cpp) ----
    ZB_STATUS applyDiscoverability();
    ZB_STATUS applyConnectability();
    ZB_STATUS isDiscoverable(bool* out);
    ZB_STATUS isConnectable(bool* out);
    ZB_STATUS writeEIR();
    ZB_STATUS postWriteEIR();
    // Builds the EIR into `out` (kEirSize bytes, zero-filled); the used length.
    size_t buildEIR(uint8_t out[kEirSize]);
    void setBlacklistMode(bool on);
    bool isBlacklistMode() const { return blacklistMode_; }
    ZB_STATUS enterDeviceUnderTestMode();
    ZB_STATUS isInDeviceUnderTestMode(bool* out);
    ZB_STATUS startLeTransmitterTest(uint32_t frequencyMHz, uint8_t length, uint8_t payload);
    ZB_STATUS startLeReceiverTest(uint32_t frequencyMHz);
    ZB_STATUS stopLeTest();
    bool isLeTestRunning();
    // 0, or 1 on any failure (handle 0 and no out pointer included).
    ZB_STATUS readRSSI(uint16_t handle, int8_t* out);
    void applyRoleSwitchPolicy(Device* device);
    ZB_STATUS setMwsExternalFrameConfig(const MwsExternalFrameConfig& record);
    ZB_STATUS setMwsChannelParameters(const MwsChannelParameters& record);
    ZB_STATUS setMwsSignaling(const MwsSignaling& record);
    ZB_STATUS setMwsScanFrequencyTable(const MwsScanFrequencyTable& record);

    // Listener operations.
    void hostnameChanged(std::string name) override;
    bool canSystemSleep() override;
    void systemWillSleep() override;
    void systemHasPoweredOn() override;
    void tetheringChanged(bool enabled, uint8_t connectedClients, uint8_t maxClients) override;
    void microphoneChanged(bool on) override;
    void dashlinkChanged(bool allowed) override;
    // The cellular transmitter's state is the call state of coexistence.
    void transmitStateChanged(bool on) { callStateChanged(on ? 1 : 0); }
    void callStateChanged(uint32_t state);

    // ---- Fault recovery and completion (fault_recovery.cpp) ----
    // Never returns; the restart work runs once per process.
    [[noreturn]] void fatalRestart(uint32_t reason, const std::string& context);
    static void completeOperation(ZB_STATUS status);
    static ZB_STATUS waitForCompletion();
    void handleChipBootFailure();
    void reportControllerError(uint8_t code);
    void reportDeviceError();
    void reportErrorOnce(uint32_t kind, uint32_t code, const std::string& text);
    // The device manager's hardware-error event (posted to a high-priority
    // queue) and the HCI layer's command stall (posted to the root queue).
    void handleHardwareError(uint8_t code);
    void handleHciStall(ZB_STATUS status, uint16_t opcode, uint16_t subOpcode);
    uint32_t pendingRestartReason() const { return pendingRestartReason_; }

    // The controller configuration hook installed for the stack's device
    // configuration step (public for tests that drive the stack directly).
    static ZB_STATUS configurationHook(void (*completion)(ZB_STATUS), void* context);

protected:
    StackManager();
    ~StackManager() override = default;

private:
    // The LE test start shared by both directions: `start` runs under the
    // stack lock with the channel of `frequencyMHz`.
    ZB_STATUS startLeTest(const char* kind, const std::function<ZB_STATUS(uint8_t channel)>& start,
                          uint32_t frequencyMHz);
    friend struct StackManagerTestAccess;
    friend struct StackManagerHooks;

    void setState(uint32_t state);  // under the state mutex
    void changeTask(bool discoverability);
    bool changeStep(bool discoverability);
    void armBlacklistExpiry(double expirySeconds);
    void applyBlacklistAtStart();
    void applyLmpRoutingAtStart();
    void setAclSizeForRouting(bool on);

    ListenerList<StackEventListener> stackEventListeners_;
    ListenerList<AudioClockAlignEventListener> clockAlignListeners_;
    Mutex stateMutex_;
    uint32_t state_ = STACK_OFF;
    bool changePending_ = false;
    bool reapplyPending_ = false;
    bool deviceUnderTestMode_ = false;
    bool leTestRunning_ = false;
    bool discoverable_ = false;
    bool discoverableWanted_ = false;
    bool discoverableRequested_ = false;
    bool connectable_ = false;
    bool connectableWanted_ = false;
    bool lmpRouting_ = false;
    std::atomic<bool> blacklistMode_{false};  // read without the state mutex
    Mutex identityMutex_;
    std::array<uint8_t, 6> localAddress_{};
    std::string localName_;
    DeviceIdRecord deviceIdRecord_;
    uint32_t deviceIdHandle_ = 0;
    bool joinedTethering_ = false;
    bool joinedDashlink_ = false;
    uint32_t pendingRestartReason_ = 65535;
    std::string pendingRestartContext_;
};

// The device-manager and HCI calls the manager makes for the controller
// settings, in one table so that tests can stand in for the controller's
// answers. Defaults: the ZB_DEVMGR_* and ZB_HCI_* functions of the same
// names.
struct StackManagerStackOps {
    ZB_STATUS (*getCachedLocalBdAddr)(uint8_t address[6]);
    ZB_STATUS (*writeStaticSettings)(void (*completion)(ZB_STATUS status, const void* settings),
                                     const uint8_t record[22]);
    ZB_STATUS (*writeLocalName)(void (*completion)(ZB_STATUS status), const char* name);
    ZB_STATUS (*writeEIR)(void (*completion)(ZB_STATUS status), uint8_t fecRequired, const uint8_t* eir240);
    ZB_STATUS (*setClassOfDevice)(uint16_t major, uint8_t minor); // major in bits 8 to 12
    ZB_STATUS (*setDiscoverability)(void (*completion)(ZB_STATUS status), uint8_t mode);
    ZB_STATUS (*setConnectability)(void (*completion)(ZB_STATUS status, uint8_t state), uint8_t on);
    // The LMP version learned at HCI initialisation (4 = 2.1).
    uint8_t (*controllerVersion)(void);
};
// Null restores the defaults.
void SetStackManagerStackOpsForTesting(const StackManagerStackOps* ops);
const StackManagerStackOps& CurrentStackManagerStackOps();
// For tests without a controller: whether initCoreStack lets the stack
// reach the controller (default true).
void SetStackManagerControllerBringUpForTesting(bool on);

// The process-wide local-name buffer (kLocalNameBufferSize bytes, always
// terminated). Read by the configuration hook and the EIR builder.
char* LocalNameBuffer();
void SetLocalNameBuffer(const std::string& name);

// The blacklist's expiry: 05:00 local time on the calendar day after `t`
// (seconds since the epoch).
double BlacklistExpiry(double enabledTime);
inline constexpr const char* kBlacklistActivity = "com.corvex.bluetooth.blacklist.autoExpire";

// The static settings record written by the configuration hook (22 bytes).
inline constexpr std::array<uint8_t, 22> kStackManagerStaticSettings = {
    0xA0, 0x1F, 0x00, 0x20, 0x00, 0x08, 0x12, 0x00, 0x00, 0x08, 0x12,
    0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x01};

// Class of device by the platform's device type: true and the major/minor
// class for types 8, 12, 21 and 40.
bool ClassOfDeviceForDeviceType(int32_t deviceType, uint16_t* major, uint8_t* minor);

} // namespace kelp
