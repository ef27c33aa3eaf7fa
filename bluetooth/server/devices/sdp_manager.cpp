/*
 * Carries SDP work for remote devices across one work queue: public calls post a task and return,
 * and the task later calls back into a private method that does the work. A query goes from
 * StartQueryTask through runQuery to the SDP client, whose completion posts QueryCompleteTask to
 * the same queue, where the stack's data is refreshed before the listener hears. mutex_ guards the
 * queue alone and is let go before the SDP client or the stack is called. The queue is created in
 * stackDidStart and released in stackWillStop. The device model and the stack manager are reached
 * through hooks_.
 */
#include "bluetooth/server/devices/sdp_manager.h"

#include <memory>
#include <utility>

#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/discovery_manager.h"
#include "bluetooth/server/devices/sdp_client.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// Each hook is filled in on its own, so a caller can replace one and keep the rest. The defaults
// look up their singletons when called, so building a manager does not create the others.
SdpManager::Hooks withDefaults(SdpManager::Hooks hooks) {
    if (!hooks.getDevice)
        hooks.getDevice = [](const BdAddr& address) { return DeviceManager::instance()->getDevice(address, true); };
    if (!hooks.setClassOfDevice)
        hooks.setClassOfDevice = [](Device* device, uint32_t classOfDevice) {
            DeviceManager::instance()->setClassOfDevice(device, classOfDevice);
        };
    if (!hooks.serviceDeviceChanged)
        hooks.serviceDeviceChanged = [](Device* device) { DeviceManager::instance()->serviceDeviceChanged(device); };
    if (!hooks.discoveryListener) hooks.discoveryListener = []() -> SdpQueryListener* { return DManager::instance(); };
    if (!hooks.applyDeviceLinkSettings)
        hooks.applyDeviceLinkSettings = [](const BdAddr& address) {
            StackManager::instance()->applyDeviceLinkSettings(address);
        };
    if (!hooks.joinStackManager)
        hooks.joinStackManager = [](SdpManager* manager, bool join) {
            if (join) StackManager::instance()->addStackEventListener(manager);
            else StackManager::instance()->removeStackEventListener(manager);
        };
    return hooks;
}

} // namespace

class SdpManager::StartQueryTask : public Task {
public:
    // The device and listener are kept as plain pointers, so both must stay alive until the task
    // has run.
    StartQueryTask(SdpManager* manager, Device* device, SdpQueryListener* listener, bool allow)
        : Task(true), manager_(manager), device_(device), listener_(listener), allow_(allow) {}
    void run() override { manager_->runQuery(device_, listener_, allow_); }

private:
    SdpManager* manager_;
    Device* device_;
    SdpQueryListener* listener_;
    bool allow_;
};

class SdpManager::QueryCompleteTask : public Task {
public:
    QueryCompleteTask(SdpManager* manager, Device* device, SdpQueryListener* listener, int32_t result)
        : Task(true), manager_(manager), device_(device), listener_(listener), result_(result) {}
    void run() override { manager_->queryCompleted(device_, listener_, result_); }

private:
    SdpManager* manager_;
    Device* device_;
    SdpQueryListener* listener_;
    int32_t result_;
};

// The completion the SDP client holds for one request: the result goes on
// to the manager's queue.
class SdpManager::QueryRequest : public SDPClientCompletion {
public:
    QueryRequest(SdpManager* manager, Device* device, SdpQueryListener* listener)
        : manager_(manager), device_(device), listener_(listener) {}
    // Nothing is finished in the SDP client's own call: the result is posted, so that the stack
    // lock and the listener come into play on the manager's queue.
    void queryDone(SDPClient* /*query*/, int32_t result) override {
        result_ = result;
        manager_->post(new QueryCompleteTask(manager_, device_, listener_, result));
    }

private:
    SdpManager* manager_;
    Device* device_;
    SdpQueryListener* listener_;
    int32_t result_ = 1;
};

class SdpManager::IncomingSdpTask : public Task {
public:
    IncomingSdpTask(SdpManager* manager, const BdAddr& address) : Task(true), manager_(manager), address_(address) {}
    void run() override { manager_->incomingSdp(address_); }

private:
    SdpManager* manager_;
    // A copy, because the caller's reference need not last until the task runs.
    BdAddr address_;
};

SdpManager* SdpManager::instance() {
    // Held by pointer, so the destructor does not run with the other statics at process exit.
    static SdpManager* manager = new SdpManager(Hooks{});
    return manager;
}

SdpManager::SdpManager(Hooks hooks) : hooks_(withDefaults(std::move(hooks))) {}

SdpManager::~SdpManager() {
    kLog.info("SDP Manager deconstructor");
    // Leaves the listener list first, so that a later stack start does not create the queue again.
    hooks_.joinStackManager(this, false);
    MutexGuard guard(mutex_);
    workQueue_.release();
}

void SdpManager::start() { hooks_.joinStackManager(this, true); }

// The mutex is shared with stackDidStart and stackWillStop, so the queue cannot be created or
// released halfway through a post.
bool SdpManager::post(Task* task) {
    MutexGuard guard(mutex_);
    return workQueue_.asyncTask(task);
}

void SdpManager::startQuery(Device* device, SdpQueryListener* listener, bool allowFurtherQueries) {
    kLog.info("Running SDP on device %{private}s", device->description());
    post(new StartQueryTask(this, device, listener, allowFurtherQueries));
}

// The order matters when further queries are refused: the waiting ones are cleared, this one is
// handed over, and only then is the door closed. Closed earlier, it would turn away this query
// too, with status 1.
void SdpManager::runQuery(Device* device, SdpQueryListener* listener, bool allowFurtherQueries) {
    auto query = std::make_unique<SDPClient>(device);
    if (!allowFurtherQueries) SDPClient::clearClientQueue(true);
    SDPClient::startQuery(std::move(query),
                          std::make_unique<QueryRequest>(this, device, listener));
    SDPClient::setQueriesAllowed(allowFurtherQueries);
}

// Runs for failed and cancelled queries as well: the class and link settings are refreshed
// whatever the result is.
void SdpManager::queryCompleted(Device* device, SdpQueryListener* listener, int32_t result) {
    kLog.info("SDP query has completed for device %{private}s with status %d", device->description(), result);
    uint32_t classOfDevice = 0;
    // A device without a cached class is written to the stack with class 0.
    if (!device->getCachedClassOfDevice(&classOfDevice)) classOfDevice = 0;
    const BdAddr address = device->getAddress();
    {
        // Covers both the class and the link settings, which expect the lock held, and ends before
        // the listener is called.
        StackLockGuard lock;
        const ZB_STATUS status = ZB_DEVMGR_SetRemoteDeviceClass(address.data(), classOfDevice);
        if (status != ZB_OK) kLog.info("Set Remote Device class failed with %{bluetooth:ZB_STATUS}u", status);
        hooks_.applyDeviceLinkSettings(address);
    }
    if (listener != nullptr) listener->queryComplete(device, result);
}

void SdpManager::cancelQueries(bool keepAllowed) {
    // Forbidding comes before clearing, so no new query slips in behind the emptied queue.
    if (!keepAllowed) SDPClient::setQueriesAllowed(false);
    SDPClient::clearClientQueue(true);
}

void SdpManager::allowQueries() { SDPClient::setQueriesAllowed(true); }

bool SdpManager::isQueryInProgress() { return SDPClient::isQueryInProgress(); }

void SdpManager::handleIncomingSdp(const BdAddr& address) { post(new IncomingSdpTask(this, address)); }

void SdpManager::incomingSdp(const BdAddr& address) {
    uint32_t classOfDevice = 0;
    {
        // Held for the read alone; the device manager is called without it.
        StackLockGuard lock;
        classOfDevice = ZB_DEVMGR_GetRemoteClassOfDevice(address.data());
    }
    Device* device = hooks_.getDevice(address);
    if (device == nullptr) return;
    hooks_.setClassOfDevice(device, classOfDevice);
    // The class of device has been stored by now, even for a device that needs no query.
    if (device->hasSdpRecords()) return;
    // A possible phone without cached records: only its PANU records are read.
    device->d2dFlag = 1;
    hooks_.serviceDeviceChanged(device);
    runQuery(device, hooks_.discoveryListener(), true);
}

void SdpManager::stackDidStart() {
    kLog.info("SDP Manager stackDidStart");
    {
        MutexGuard guard(mutex_);
        // The queue must exist before the hooks are set, since an incoming connection posts to it.
        workQueue_.create(tessel::dispatch::QoS::Utility);
        stackStarted_ = true;
    }
    SdpClientHooks clientHooks;
    clientHooks.incomingFromPhone = [this](const BdAddr& address) { handleIncomingSdp(address); };
    // Unlike an incoming connection, this does not go through the queue: the class is stored
    // within the SDP client's call.
    clientHooks.storeClassOfDevice = [this](const BdAddr& address, uint32_t classOfDevice) {
        Device* device = hooks_.getDevice(address);
        if (device == nullptr) {
            kLog.error("Device for addr %{private}s not found", BDAddrToString(address));
            return;
        }
        hooks_.setClassOfDevice(device, classOfDevice);
    };
    // Copied rather than moved, because queryCompleted still uses the manager's own hook.
    clientHooks.applyDeviceLinkSettings = hooks_.applyDeviceLinkSettings;
    SetSdpClientHooks(std::move(clientHooks));
    // The SDP client takes the stack lock: no manager lock is held over it.
    SDPClient::init();
    allowQueries();
}

void SdpManager::stackWillStop() {
    kLog.info("SDP Manager stackWillStop");
    {
        // The lock ends before the SDP client is called, as in stackDidStart.
        MutexGuard guard(mutex_);
        workQueue_.release();
        stackStarted_ = false;
    }
    SDPClient::stackWillStop();
    SDPClient::clearClientQueue(false);
}

void SdpManager::flushWorkQueue() {
    tessel::dispatch::QueuePtr queue;
    {
        MutexGuard guard(mutex_);
        queue = workQueue_.queue();
    }
    // Waits without the mutex: a queued task that posts needs it, and would otherwise block for
    // good. With the stack stopped there is no queue and nothing to wait for.
    if (queue) queue->sync([] {});
}

} // namespace kelp
