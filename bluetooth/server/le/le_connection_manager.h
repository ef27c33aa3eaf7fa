// The daemon's one owner of LE links. Requests to connect a device become
// entries of the controller's white list and one controller
// auto-connection over that list; the LE stack's connection, cancellation,
// link-ready and disconnection events move devices between the connecting,
// connected, ready and disconnecting lists, and the listeners are told.
// Outgoing work can be paused and resumed as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/le/le_connection_parameters.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_lifetime.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

namespace kelp {

class LeDeviceManager;
class PowerAssertion;

// Client-facing results besides 0.
inline constexpr int32_t kLeConnectionUnknownDevice = 8;
inline constexpr int32_t kLeConnectionManagerInvalidState = 12; // pause or resume in the wrong state
inline constexpr int32_t kLeConnectionAlreadyConnectedDisconnecting = 310;
inline constexpr int32_t kLeConnectionAlreadyConnected = 311;
inline constexpr int32_t kLeConnectionNotConnected = 312; // neither connecting nor connected

// Disconnection results handed to listeners.
inline constexpr int32_t kLeDisconnectedLocally = 0;
inline constexpr int32_t kLeDisconnectedUnexpectedly = 1;
inline constexpr int32_t kLeDisconnectedNotEstablished = 305;
inline constexpr int32_t kLeDisconnectedTimedOut = 307;
inline constexpr int32_t kLeDisconnectedRemotely = 313;
// connected(device, kLeConnectFailed): the device found no place in the white list.
inline constexpr int32_t kLeConnectFailed = 1;

enum LeConnectionState : int { kLeConnIdle = 0, kLeConnConnecting = 1, kLeConnCancelling = 2, kLeConnCancelled = 3 };
enum LeConnectionManagerState : int {
    kLeManagerActive = 0,
    kLeManagerPausing = 1,
    kLeManagerPaused = 2,
    kLeManagerResuming = 3
};

// What the manager tells, in slot order; every operation has an empty body.
class LeConnectionManagerListener {
public:
    virtual ~LeConnectionManagerListener() = default;
    virtual void connected(const LeDeviceUuid& device, int32_t result) { (void)device, (void)result; }
    virtual void disconnected(const LeDeviceUuid& device, int32_t result) { (void)device, (void)result; }
    virtual void rssiRead(void* requester, const LeDeviceUuid& device, bool failed, int8_t rssi) {
        (void)requester, (void)device, (void)failed, (void)rssi;
    }
    virtual void connectionParametersUpdated(const LeDeviceUuid& device, uint16_t interval, uint16_t latency,
                                             uint16_t timeout) {
        (void)device, (void)interval, (void)latency, (void)timeout;
    }
    virtual void timeSyncCompleted(uint64_t context, const LeDeviceUuid& device, const uint64_t times[4],
                                   uint32_t value) {
        (void)context, (void)device, (void)times, (void)value;
    }
    virtual void sleepStateChanged(const LeDeviceUuid& device, bool awake) { (void)device, (void)awake; }
    virtual void rssiThresholdCrossed(const LeDeviceUuid& device, bool low, int8_t rssi) {
        (void)device, (void)low, (void)rssi;
    }
    virtual void localAddressChanged(uint64_t address) { (void)address; }
    virtual void connectionManagerPaused() {}
    virtual void connectionManagerResumed() {}
};

// The older two-notice listener of the daemon's components: a ready link
// and a link that went.
class LeConnectionListener : public LeConnectionManagerListener {
public:
    virtual void leDeviceConnected(const LeDeviceUuid& peer) = 0;
    virtual void leDeviceDisconnected(const LeDeviceUuid& peer) = 0;
    void connected(const LeDeviceUuid& device, int32_t result) override {
        if (result == 0) leDeviceConnected(device);
    }
    void disconnected(const LeDeviceUuid& device, int32_t) override { leDeviceDisconnected(device); }
};

// Connection parameters a profile asks for a peer's link (intervals in ms).
struct LeConnectionParameterRequest {
    double minInterval = 0, preferredInterval = 0, maxInterval = 0;
    uint64_t pairs = 0, preferredSlaveLatency = 0, maxSlaveLatency = 0, timeout = 0;
    uint8_t maxDeferment = 0;
};

class LeConnectionManager : public StackEventListener, public ScreenStateListener {
public:
    // What the manager reaches outside itself: the LE stack (each call under
    // the stack lock), the LE client queue, the clock, the screen and power
    // source, the daemon's restart and the published connection count.
    // Tests replace it.
    class Environment {
    public:
        Environment();
        virtual ~Environment();
        virtual bool leEnabled();
        virtual ZB_STATUS setRole(uint8_t role);
        virtual ZB_STATUS clearRole(uint8_t role);
        virtual void resetConnectionAttempt();
        // The debug override of the delay before a new link's encryption
        // and version reads (internal builds only).
        virtual void applyForcedConnectionDelay();
        virtual ZB_STATUS registerCallbacks();
        virtual void unregisterCallbacks();
        virtual void setDataLengthOverride(uint16_t octets);
        // Typed addresses in the server's 64-bit form.
        virtual ZB_STATUS addToWhiteList(uint64_t address);
        virtual ZB_STATUS removeFromWhiteList(uint64_t address);
        virtual ZB_STATUS clearWhiteList();
        virtual ZB_STATUS startAutoConnection(uint16_t interval, uint16_t window);
        virtual ZB_STATUS cancelConnection();
        virtual bool isAutoConnectionRunning(uint16_t interval, uint16_t window);
        virtual ZB_STATUS disconnect(ZB_HCI_CONNECTION* connection);
        virtual ZB_STATUS disconnectAddress(uint64_t address);
        // 0 when the all-disconnected callback follows.
        virtual ZB_STATUS disconnectAll();
        virtual bool isLinkActive(ZB_HCI_CONNECTION* connection);
        virtual bool isSlave(ZB_HCI_CONNECTION* connection);
        // Interval, latency and timeout of a live link; interval 0 when down.
        virtual void linkParameters(ZB_HCI_CONNECTION* connection, uint16_t* interval, uint16_t* latency,
                                    uint16_t* timeout);
        virtual bool isEncrypted(ZB_HCI_CONNECTION* connection);
        virtual uint16_t handleOf(ZB_HCI_CONNECTION* connection);
        virtual void post(std::function<void()> work);
        virtual void after(uint64_t delayMs, std::function<void()> work);
        virtual uint64_t nowMs();
        virtual bool screenOn();
        virtual bool onExternalPower();
        virtual ZB_STATUS updateConnectionParameters(ZB_HCI_CONNECTION* connection, uint16_t minInterval,
                                                     uint16_t maxInterval, uint16_t latency, uint16_t timeout,
                                                     uint16_t ceMin, uint16_t ceMax);
        virtual ZB_STATUS respondToParameterRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, bool accept,
                                                    uint16_t minInterval, uint16_t maxInterval, uint16_t latency,
                                                    uint16_t timeout, uint16_t ceMin, uint16_t ceMax);
        // The debug setting that refuses every remote request, read each time.
        virtual bool parameterUpdatesDisabled();
        // The controller's vendor commands (their results are not used).
        virtual void controllerStackDidStart();
        virtual void setPrioritizationThreshold(ZB_HCI_CONNECTION* connection, uint8_t events);
        virtual void markHighPriorityLink(ZB_HCI_CONNECTION* connection);
        // A white-list entry with its own 15 ms, no latency, 2 s, CE 6/6 timing.
        virtual void addToWhiteListWithParameters(uint64_t address);
        // Link measurements: HCI Read RSSI for the link, LE Set Host Channel
        // Classification and the companion-link time sync. Their completions
        // come back through the manager's handlers on the LE client queue.
        virtual ZB_STATUS readRssi(ZB_HCI_CONNECTION* connection);
        virtual ZB_STATUS setHostChannelClassification(const uint8_t map[5]);
        virtual ZB_STATUS requestClockSync(ZB_HCI_CONNECTION* connection, uint64_t context);
        virtual void holdHighPriorityScanAssertion(bool held);
        // Keeps the system awake for a while after a disconnection.
        virtual void holdDisconnectionAssertion(uint64_t ms);
        virtual void publishConnectionCount(int32_t count);
        // The daemon's restart with a reason; abort is the restart after a
        // state dump for states that should never happen.
        virtual void restartDaemon(int32_t reason);
        virtual void abortDaemon(const char* why);

    private:
        friend class LeConnectionManager;
        // The manager the measurements' completions go to.
        LeConnectionManager* owner_ = nullptr;
        std::mutex assertionMutex_;
        std::unique_ptr<PowerAssertion> highPriorityScan_; // under assertionMutex_
    };

    static LeConnectionManager* instance();
    // A manager of its own (tests): null arguments take the defaults.
    explicit LeConnectionManager(Environment* environment = nullptr, LeDeviceManager* devices = nullptr);
    ~LeConnectionManager() override;

    // Joins the stack manager's and the screen's listener lists.
    void registerListeners();
    void unregisterListeners();
    // The controller object's vendor commands, which sit above this layer:
    // the controller installs them; a missing one is not sent.
    struct ControllerCommands {
        std::function<void()> stackDidStart;
        std::function<void(uint16_t handle, uint8_t events)> setPrioritizationThreshold;
        std::function<void(uint16_t handle)> markHighPriorityLink;
        // Typed address; minimum and maximum interval, latency, timeout, CE minimum and maximum.
        std::function<void(uint64_t address, const uint16_t values[6])> addToWhiteListWithParameters;
    };
    static void setControllerCommands(ControllerCommands commands);

    void addListener(LeConnectionManagerListener* listener, bool highPriority);
    // Older callers name a priority: non-zero is the high-priority list.
    void addListener(LeConnectionManagerListener* listener, int priority) { addListener(listener, priority != 0); }
    void removeListener(LeConnectionManagerListener* listener);

    int32_t connect(const LeDeviceUuid& device);
    int32_t disconnect(const LeDeviceUuid& device);
    bool hasDevice(const LeDeviceUuid& device);
    bool isReady(const LeDeviceUuid& device);
    bool isConnecting(const LeDeviceUuid& device);
    bool isDisconnecting(const LeDeviceUuid& device);
    bool getConnection(const LeDeviceUuid& device, ZB_HCI_CONNECTION** connection);
    // The controller's handle of the device's link.
    bool getConnection(const LeDeviceUuid& device, uint16_t* handle);
    bool getUuidForConnection(const void* connection, LeDeviceUuid* uuid);
    std::optional<LeDeviceUuid> getDeviceForConnection(const void* connection);
    std::vector<LeDeviceUuid> getConnectedDeviceUuids();
    std::vector<LeDeviceUuid> getConnectingDeviceUuids();
    bool hasConnections();
    bool isLinkEncrypted(const LeDeviceUuid& device);
    // 255 not connected, 0 local central, else 1.
    uint8_t getConnectionRole(const LeDeviceUuid& device);
    uint8_t connectionRole(const LeDeviceUuid& device) { return getConnectionRole(device); }
    void addLowLatencyDevice(const LeDeviceUuid& device);
    void removeLowLatencyDevice(const LeDeviceUuid& device);
    int32_t pauseConnectionManager();
    int32_t resumeConnectionManager();
    uint64_t getLocalLeAddress();
    void statedump();

    // Parameters of live links. A latency class (kLeLatencyClassFirst to
    // kLeLatencyClassLast) for the device's link: 0 (also when the local
    // role does not match `asPeripheral`: nothing is sent), 3 not connected
    // or an unknown class, kLeConnectionUpdateRefused.
    int32_t setConnectionLatency(const LeDeviceUuid& device, int latencyClass, bool asPeripheral);
    // A profile's parameters (intervals and timeout in ms); nothing without
    // a link or with a zero interval or timeout.
    void setProfileConnectionParameters(const LeDeviceUuid& device, uint16_t pairs, uint16_t preferredSlaveLatency,
                                        uint16_t maxSlaveLatency, uint16_t timeoutMs, uint8_t maxDeferment,
                                        float minIntervalMs, float preferredIntervalMs, float maxIntervalMs);
    // Older callers: the request kept per device (the latest), then applied.
    void updateConnectionParameters(const LeDeviceUuid& peer, const LeConnectionParameterRequest& request);
    std::optional<LeConnectionParameterRequest> requestedConnectionParameters(const LeDeviceUuid& peer);
    std::optional<ConnectionParameters> connectionParameters(const LeDeviceUuid& device);
    // A remote request (stack units) answered through the stack.
    void handleRemoteConnectionParameterRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                                uint16_t minInterval, uint16_t maxInterval, uint16_t latency,
                                                uint16_t timeout);
    // True to accept; may raise the intervals and set the CE maximum.
    static bool validateConnectionParameters(uint16_t* minInterval, uint16_t* maxInterval, uint16_t latency,
                                             uint16_t timeout, const ConnectionParameters* record, uint16_t* ceMax);
    void handleConnectionParametersUpdated(ZB_HCI_CONNECTION* connection, uint16_t interval, uint16_t latency,
                                           uint16_t timeout);
    // Re-sends every connected link's threshold (a voice link came up).
    void setVoicePrioritizationThreshold();

    // The controller's LE channel map (5 bytes, the controller as a whole;
    // the device only has to be connected): 0, 1 not sent, 3 not connected.
    int32_t setConnectionAFHMap(const LeDeviceUuid& device, const uint8_t map[5]);

    // Link measurements and link events. RSSI reads are merged per device:
    // a requester joining a read in flight (or within a second of a result)
    // hears the next read's result; `force` sends one at once. 0, 312 not
    // connected, 7 not sent.
    int32_t readRssi(void* requester, const LeDeviceUuid& device, bool force);
    int32_t sendReadRssi(const LeDeviceUuid& device);
    void handleRssiResult(ZB_STATUS status, ZB_HCI_CONNECTION* connection, int8_t rssi);
    void continueRssiReads(const LeDeviceUuid& device);
    // The companion-link time sync (only the slave side may start one): 0,
    // 10 one pending, 409 local master, 312 not connected, 1 other failure.
    int32_t requestClockSync(uint64_t context, const LeDeviceUuid& device);
    void handleClockSyncResult(ZB_HCI_CONNECTION* connection, const uint64_t times[4], uint32_t value,
                               uint64_t context);
    void handleDeviceSleepState(ZB_HCI_CONNECTION* connection, bool awake);
    void handleRssiThresholdCrossed(ZB_HCI_CONNECTION* connection, bool low, int8_t rssi);
    // Devices with an RSSI entry (tests and the state dump).
    std::vector<LeDeviceUuid> rssiRequestDevices();

    // StackEventListener, ScreenStateListener.
    void stackWillStart() override;
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}
    void screenStateChanged(bool on) override;

    // The stack's events as they arrive on the LE client queue.
    void handleConnectionCompleteCallback(uint64_t address, bool incoming, ZB_HCI_CONNECTION* connection,
                                          ZB_STATUS status);
    void handleConnectionCancelledCallback(ZB_STATUS status);
    void handleLinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status);
    void handleDisconnectionCompleteCallback(uint64_t address, ZB_HCI_CONNECTION* connection, int localRole,
                                             ZB_STATUS reason);
    void handleAllDisconnected();
    void setLocalAddress(uint64_t address);
    void processOutgoingConnections(bool processConnectingList);
    void scanLevelExpired();
    // The stack's white-list completions (stack thread): they only wake
    // the waiting request.
    static void whiteListAddComplete(uint64_t address, ZB_STATUS status);
    static void whiteListRemoveComplete(uint64_t address, ZB_STATUS status);

    // Read-outs (tests and the state dump).
    int connectionState();
    int managerState();
    void getConnectionScanParameters(uint16_t* interval, uint16_t* window);
    static const char* connectionStateName(int state);
    static const char* managerStateName(int state);

private:
    // High-priority listeners first. Each list is walked on a copy, so that
    // a listener may leave while it is told.
    template <typename F>
    void notifyListeners(F&& tell) {
        highPriorityListeners_.notify(tell);
        listeners_.notify(tell);
    }
    void setConnectionState(int state);
    void setManagerState(int state);
    void addToWhiteList(const LeDeviceUuid& device);
    void removeFromWhiteList(const LeDeviceUuid& device);
    void deferAddToWhiteList(const LeDeviceUuid& device);
    void deferRemoveFromWhiteList(const LeDeviceUuid& device);
    void processPendingWhiteListChanges();
    void processConnectingDevices();
    void armScanLevelExpirationTimer();
    int32_t cancelPendingConnections(bool clearPendingAdds);
    void performDisconnect(const LeDeviceUuid& device);
    void notifyDisconnection(const LeDeviceUuid& device, int32_t result);
    void moveOneOverflowDevice();
    void publishConnectionCount();
    bool isConnectingLocked(const LeDeviceUuid& device) const;
    // Puts a device to connect where the connection state allows (the log
    // line of each state given); true when the white list should be
    // processed now.
    bool placeForConnection(const LeDeviceUuid& device, const std::array<const char*, 4>& logs);
    void sendPrioritizationThreshold(ZB_HCI_CONNECTION* connection, const LeDeviceUuid& device, const char* occasion);
    ConnectionParameters& recordLocked(const LeDeviceUuid& device);
    std::optional<LeDeviceUuid> deviceOfConnectionLocked(const void* connection) const;

    Environment* env_;
    std::unique_ptr<Environment> ownEnv_;
    LeDeviceManager* devices_;

    Mutex mutex_;
    bool stackStarted_ = false;
    ListenerList<LeConnectionManagerListener> highPriorityListeners_;
    ListenerList<LeConnectionManagerListener> listeners_;
    uint64_t localAddress_ = 0;
    std::map<LeDeviceUuid, uint64_t> whiteList_;
    std::map<LeDeviceUuid, ZB_HCI_CONNECTION*> connected_;
    std::map<LeDeviceUuid, ZB_HCI_CONNECTION*> ready_;
    std::set<LeDeviceUuid> disconnecting_;
    std::set<LeDeviceUuid> overflow_;
    std::set<LeDeviceUuid> pendingAdd_;
    std::set<LeDeviceUuid> pendingRemove_;
    std::set<LeDeviceUuid> lowLatency_;
    uint8_t maxWhiteListSize_ = 0;
    uint16_t dataLengthOverride_ = 0;
    bool allowAllParameterUpdates_ = false;
    int connectionState_ = kLeConnIdle;
    uint64_t highPriorityDeadlineMs_ = 0; // 0: none
    bool highPriorityAssertionHeld_ = false;
    int managerState_ = kLeManagerActive;
    Condition linksPendingCondition_;
    bool linksPending_ = true;
    bool controllerListFull_ = false;
    std::map<LeDeviceUuid, LeConnectionParameterRequest> parameterRequests_;
    std::map<LeDeviceUuid, ConnectionParameters> parameterRecords_; // never erased
    // Requesters of each device's RSSI (a read in flight or a result less
    // than a second old).
    std::map<LeDeviceUuid, std::set<void*>> rssiRequests_;
    // Last, so that it goes first: delayed tasks do nothing once it is gone.
    LeLifetime lifetime_;
};

} // namespace kelp
