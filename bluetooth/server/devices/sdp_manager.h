// The server's single entry point for SDP queries of remote classic
// devices. Callers ask for SDP of a Device and name a listener; the request
// runs on the manager's queue "BT SdpMgr" (which exists only while the
// stack runs), goes to the SDP client (sdp_client.h), and when the query
// has finished the stack's copy of the device's class of device is
// refreshed, the device's link settings applied and the listener told, on
// that queue without the stack lock. It also serves incoming SDP
// connections from possible phones, cancels waiting queries and blocks new
// ones while an outgoing connection is set up.
#pragma once

#include <cstdint>
#include <functional>

#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"

namespace kelp {

// How a caller hears that its query ended: on the SDP manager's queue,
// without the stack lock. Status 1 when queries were not allowed, 308 when
// the query was cancelled while it waited.
class SdpQueryListener {
public:
    virtual ~SdpQueryListener() = default;
    virtual void queryComplete(Device* device, int32_t status) = 0;
};

// The two operations the service connection requests use; the server's
// start-up hands the manager to the service manager as its runner.
class SdpQueryRunner {
public:
    virtual ~SdpQueryRunner() = default;
    virtual void startQuery(Device* device, SdpQueryListener* listener, bool allowFurtherQueries) = 0;
    virtual void allowQueries() = 0;
};

class SdpManager : public StackEventListener, public SdpQueryRunner {
public:
    // What the manager reaches above and beside the device model. Unset
    // members keep their defaults: the device manager finds or makes the
    // device and sets its class; the service manager hears of a changed
    // device through the device manager's service hooks; the discovery
    // manager listens; the stack manager's link settings and listener list.
    struct Hooks {
        // DeviceManager::getDevice (address, create).
        std::function<Device*(const BdAddr& address)> getDevice;
        // DeviceManager::setClassOfDevice.
        std::function<void(Device* device, uint32_t classOfDevice)> setClassOfDevice;
        // ServiceManager::deviceChanged (DeviceManager::serviceDeviceChanged).
        std::function<void(Device* device)> serviceDeviceChanged;
        // The discovery manager's SDP listener; null without one.
        std::function<SdpQueryListener*()> discoveryListener;
        // StackManager::applyDeviceLinkSettings, stack lock held.
        std::function<void(const BdAddr& address)> applyDeviceLinkSettings;
        // Joins (true) or leaves StackManager's StackEventListener list.
        std::function<void(SdpManager* manager, bool join)> joinStackManager;
    };

    static SdpManager* instance();
    // For tests: a manager with the given hooks (the singleton's are the defaults).
    explicit SdpManager(Hooks hooks);
    ~SdpManager() override;
    SdpManager(const SdpManager&) = delete;
    SdpManager& operator=(const SdpManager&) = delete;

    // Joins the stack manager's listeners; once, at the server's start-up.
    void start();

    // ---- SdpQueryRunner
    // A query whose allowFurtherQueries is false cancels the waiting ones and
    // keeps every later query out until allowQueries.
    void startQuery(Device* device, SdpQueryListener* listener, bool allowFurtherQueries) override;
    void allowQueries() override;

    // Waiting queries complete with 308; the running one goes on. Without
    // keepAllowed new queries are forbidden first.
    void cancelQueries(bool keepAllowed);
    bool isQueryInProgress();
    // A possible phone opened an SDP connection (the SDP client).
    void handleIncomingSdp(const BdAddr& address);

    // ---- StackEventListener
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    // Runs everything queued on the manager's queue so far (tests).
    void flushWorkQueue();

private:
    class StartQueryTask;
    class QueryRequest;
    class QueryCompleteTask;
    class IncomingSdpTask;

    bool post(Task* task);
    void runQuery(Device* device, SdpQueryListener* listener, bool allowFurtherQueries);
    void queryCompleted(Device* device, SdpQueryListener* listener, int32_t result);
    void incomingSdp(const BdAddr& address);

    Hooks hooks_;
    Mutex mutex_;
    WorkQueue workQueue_{"BT SdpMgr"};
    bool stackStarted_ = false;
};

} // namespace kelp
