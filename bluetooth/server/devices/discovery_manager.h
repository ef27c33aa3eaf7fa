// The daemon's single classic discovery manager. It owns the client
// sessions' discovery agents (by agent handle), serves the discovery-agent
// routines, keeps one queue of scan requests and runs one scan object at a
// time, puts the remote name requests of other managers ahead of client
// scans, pauses while a connection is being made, refuses scans in
// device-under-test mode, forwards what the running scan reports to the
// agent that asked for it and tells the local device when discovery starts
// and stops.
//
// Locks, in the order they may be taken together: pause, queue, state; the
// agents lock alone or before the queue lock. All are recursive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/discovery_agent.h"
#include "bluetooth/server/devices/scan_objects.h"
#include "bluetooth/server/devices/sdp_manager.h"

namespace kelp {

// Client statuses of discovery besides 0, 3, 4 and 7.
inline constexpr int32_t kDiscoveryStackNotStarted = 111;
inline constexpr int32_t kDiscoveryDeviceUnderTest = 211;
inline constexpr int32_t kDiscoveryScanStopped = 400;
inline constexpr int32_t kDiscoveryQueueFull = 411;
inline constexpr int32_t kDiscoveryUnknownMode = 412;

class DManager : public ScanObjListener,
                 public SessionEventListener,
                 public SdpQueryListener,
                 public ConnectionEventListener,
                 public StackEventListener,
                 public DiscoveryServer {
public:
    // What the manager reaches outside the device model. Unset members keep
    // their defaults: the stack manager's device-under-test flag and
    // listener list, the session manager's list, the connection manager
    // through the device manager's service hooks, the name-change service
    // event through the same hooks, the restart path, the root queue, and
    // nothing for the local device's status events and the service
    // manager's support test until the daemon installs them.
    struct Hooks {
        // True when the flag could be read; the flag in *set.
        std::function<bool(bool* set)> readDeviceUnderTestFlag;
        std::function<void(uint32_t event)> notifyStatusEvent;
        std::function<void(Device* device)> sendNameChangedEvent;
        // ServiceManager::findSupportingServices.
        std::function<void(Device* device, uint32_t serviceMask, bool* supported, uint32_t* flags)>
            findSupportingServices;
        std::function<void(ConnectionEventListener* listener, bool join)> joinConnectionManager;
        std::function<void(StackEventListener* listener, bool join)> joinStackManager;
        std::function<void(SessionEventListener* listener, bool join)> joinSessionManager;
        // StateDump::dumpAndRestart with the reason (does not return in the daemon).
        std::function<void(int32_t reason)> dumpAndRestart;
        std::function<void(std::function<void()> block)> postToRoot;
        // The wait between two looks at a scan that is stopping with the stack.
        std::function<void(uint32_t milliseconds)> sleepMs;
        // Where the scan objects reach the stack, SDP and the device manager.
        ScanEnvironment* environment = nullptr;
    };

    static DManager* instance();
    // For tests: a manager of its own with the given hooks.
    explicit DManager(Hooks hooks);
    ~DManager() override;
    DManager(const DManager&) = delete;
    DManager& operator=(const DManager&) = delete;

    // Merges the set members into the current hooks.
    void setHooks(Hooks hooks);

    // ---- Agents
    // 0 when the session has no handle to give.
    uint64_t createAgent(BTSession session, std::shared_ptr<DiscoveryAgent>* agent);
    std::shared_ptr<DiscoveryAgent> getAgent(uint64_t agentHandle);
    void destroyAgent(uint64_t agentHandle);

    // ---- Scans
    int32_t startScan(const std::shared_ptr<DiscoveryAgent>& agent, uint32_t mode, uint32_t filter);
    // 400 when the agent's running scan was told to stop, else 0.
    int32_t stopScan(const std::shared_ptr<DiscoveryAgent>& agent);
    // Queued ahead of everything waiting; 111 before the stack started.
    int32_t startNameRequest(Device* device);
    bool isDiscovering();
    size_t queuedCount();
    uint8_t pauseCount();

    void registerListeners();
    void unregisterListeners();
    void pause();
    void resume();

    // ---- ScanObjListener
    void scanStarted(ScanObjBase* scan) override;
    void deviceChanged(Device* device) override;
    void nameChanged(Device* device) override;
    void deviceFound(Device* device) override;
    void deviceLost(Device* device) override;
    void scanCompleted(int32_t status) override;
    bool checkDevice(Device* device, uint32_t* flags, bool eirChanged) override;

    // ---- SessionEventListener
    void sessionDetached(const SessionPtr& session) override;

    // ---- SdpQueryListener: queries of incoming possible phones.
    void queryComplete(Device* device, int32_t status) override;

    // ---- ConnectionEventListener
    void deviceConnected(Device*, int32_t) override {}
    void deviceDisconnected(Device*, int32_t, int32_t) override {}
    void connectionProgressChanged(bool inProgress) override;

    // ---- StackEventListener
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    // ---- The discovery-agent routines
    BTResult serverCreateAgent(BTSession session, BTClientAddress scanCallback, BTClientAddress deviceCallback,
                               BTClientAddress context, BTDiscoveryAgent* agent) override;
    BTResult serverDestroyAgent(BTDiscoveryAgent agent) override;
    BTResult serverStartScan(BTDiscoveryAgent agent, uint32_t mode, uint32_t filter) override;
    BTResult serverStartScanForAdvertizedData(BTDiscoveryAgent agent) override;
    BTResult serverStopScan(BTDiscoveryAgent agent) override;
    BTResult serverGetDevices(BTDiscoveryAgent agent, BTDevice* devices, size_t* count, size_t capacity) override;
    BTResult serverAddKey(BTDiscoveryAgent agent, const void* key, size_t size) override;
    BTResult serverRemoveKey(BTDiscoveryAgent agent, const void* key, size_t size) override;

    static constexpr size_t kMaxQueued = 32;
    // How long stackWillStop waits for a stopping scan before restarting the daemon.
    static constexpr uint32_t kStopWaitSteps = 100;
    static constexpr uint32_t kStopWaitStepMs = 100;

private:
    struct Entry {
        std::unique_ptr<ScanObjBase> scan;
        std::shared_ptr<DiscoveryAgent> agent;
    };

    int32_t queueScan(const std::shared_ptr<DiscoveryAgent>& agent, uint32_t mode, uint32_t filter);
    // Whether discovery goes on.
    bool runNextScan();
    void startCurrent(uint64_t serial);
    std::string ownerName(const std::shared_ptr<DiscoveryAgent>& agent);
    Hooks hooks();

    Mutex hooksLock_;
    Hooks hooks_;

    Mutex stateLock_;
    bool stackStarted_ = false;
    bool discovering_ = false;

    Mutex pauseLock_;
    uint8_t pauseCount_ = 0;

    Mutex agentsLock_;
    std::map<uint64_t, std::shared_ptr<DiscoveryAgent>> agents_;

    Mutex queueLock_;
    std::unique_ptr<ScanObjBase> current_;
    std::shared_ptr<DiscoveryAgent> currentAgent_;
    uint64_t currentSerial_ = 0;
    std::vector<Entry> queue_;
};

} // namespace kelp
