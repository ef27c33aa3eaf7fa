/*
 * Runs the common life of a service: it starts and stops the registered profiles, works through
 * connection requests one at a time and passes the profiles' reports to a process-wide event sink.
 * connect lists a request, processNextRequest picks a profile for the head, and a task on the
 * service's work queue makes the connection; the profile's result removes the head and lets the
 * next go. Separate locks guard the running state, the queue and the requests, and the request
 * lock is released before a profile is called. ServiceStopWaiter stops a set of services and
 * forces a restart when they make no progress.
 */
#include "bluetooth/server/services/service.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/devices/devices.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// Null means nobody listens. Each report loads the pointer once into a local, so a sink changed in
// between cannot turn null after the check.
std::atomic<ServiceEventSink*> gEventSink{nullptr};

} // namespace

void Service::setEventSink(ServiceEventSink* sink) { gEventSink.store(sink); }
ServiceEventSink* Service::eventSink() { return gEventSink.load(); }

// ---- Tasks ----------------------------------------------------------------------

class Service::ConnectionTask : public Task {
public:
    ConnectionTask(Service* service, Device* device) : Task(true), service_(service), device_(device) {}
    void run() override { service_->runConnectionTask(device_); }

private:
    Service* service_;
    Device* device_;
};

// Moves the disconnection to the work queue, so the profile is not told to disconnect from inside
// its own connection report.
class Service::DeauthorizeTask : public Task {
public:
    DeauthorizeTask(Service* service, Device* device) : Task(true), service_(service), device_(device) {}
    void run() override { service_->disconnect(device_); }

private:
    Service* service_;
    Device* device_;
};

// ---- Service --------------------------------------------------------------------

Service::Service(std::string name, int32_t serviceMask) : name_(std::move(name)), serviceMask_(serviceMask) {}

Service::~Service() = default;

std::string DescribeDevice(Device* device) { return device ? device->description() : "(null)"; }

std::string Service::describe(Device* device) const { return DescribeDevice(device); }

// Register before the service is used, since profiles_ is read without a lock. Order matters: the
// first profile that can connect is the one chosen. A duplicate is ignored, as it would be
// started, stopped and counted twice.
void Service::registerProfile(Profile* profile) {
    if (!profile) return;
    kLog.notice("Registering \"%{public}s\" profile in %{public}s", profile->getName(), name_);
    if (std::find(profiles_.begin(), profiles_.end(), profile) == profiles_.end()) profiles_.push_back(profile);
}

// Made on first need, so tasks can be queued before the service starts. dispatch and postTask call
// this with queueLock_ already held, so the lock has to allow a second take by its holder.
WorkQueue* Service::getQueue() {
    MutexGuard guard(queueLock_);
    if (!workQueue_) {
        // The label is not copied: the name lives as long as the queue.
        workQueue_ = std::make_unique<WorkQueue>(name_.c_str());
        workQueue_->create(tessel::dispatch::QoS::UserInitiated);
    }
    return workQueue_.get();
}

void Service::dispatch(WorkBlock block) {
    MutexGuard guard(queueLock_);
    getQueue()->async(std::move(block));
}

// The lock spans lookup and posting, so finishStop cannot release the queue between the two.
void Service::postTask(Task* task) {
    MutexGuard guard(queueLock_);
    getQueue()->asyncTask(task);
}

int32_t Service::start() {
    // Held while the profiles start, so that isStarted waits for the start.
    MutexGuard state(stateLock_);
    if (started_) {
        kLog.error("%{public}s is already started", name_);
        return 0;
    }
    started_ = true;
    {
        // Taken inside stateLock_: code holding queueLock_ must therefore not go on to take
        // stateLock_, or the two could deadlock.
        MutexGuard guard(queueLock_);
        // A stopped service released its queue; one made before the first
        // start is kept, with what is already queued on it.
        if (workQueue_ && !workQueue_->queue()) workQueue_->create(tessel::dispatch::QoS::UserInitiated);
    }
    for (Profile* profile : profiles_)
        if (int32_t result = profile->start(this); result != 0) return result;
    return 0;
}

// started_ goes false before the queue is released, so connect already refuses by the time its
// tasks would have no queue.
void Service::finishStop() {
    {
        MutexGuard state(stateLock_);
        started_ = false;
    }
    MutexGuard guard(queueLock_);
    if (workQueue_) workQueue_->release();
}

// A non-zero result from a profile's stop leaves it counted until it calls profileStopped. With
// two profiles where only the first stops at once, the count goes from 2 to 1 and this returns
// kServiceStopPending; the later profileStopped brings it to 0 and finishes the stop.
int32_t Service::stop() {
    if (!isStarted()) {
        kLog.error("%{public}s is already stopped", name_);
        return 0;
    }
    kLog.notice("Stopping %{public}s and its registered profiles", name_);
    {
        // Dropped first, so nothing already queued connects while the profiles go down; a
        // connection task already posted finds no head request and connects no device.
        MutexGuard guard(requestLock_);
        requests_.clear();
    }
    {
        MutexGuard state(stateLock_);
        // Set in full before the first stop, because a profile may report through profileStopped
        // while the loop is still running.
        profilesPendingStop_ = profiles_.size();
    }
    for (Profile* profile : profiles_) {
        if (profile->stop() == 0) {
            MutexGuard state(stateLock_);
            if (profilesPendingStop_ > 0) --profilesPendingStop_;
        }
    }
    size_t pending;
    {
        MutexGuard state(stateLock_);
        pending = profilesPendingStop_;
    }
    if (pending > 0) {
        kLog.notice("%{public}s still has %zu profile(s) pending disconnection - delaying stop", name_, pending);
        return kServiceStopPending;
    }
    finishStop();
    kLog.notice("%{public}s has stopped", name_);
    return 0;
}

void Service::profileStopped() {
    size_t pending;
    {
        MutexGuard state(stateLock_);
        if (profilesPendingStop_ > 0) --profilesPendingStop_;
        pending = profilesPendingStop_;
    }
    if (pending > 0) {
        kLog.notice("%{public}s still has %zu profile(s) pending disconnection", name_, pending);
        return;
    }
    kLog.notice("%{public}s has stopped", name_);
    finishStop();
    // The sink is told last and with no lock held here: isStarted() is already false when it hears
    // of the stop.
    if (ServiceEventSink* sink = eventSink()) sink->serviceStopped(this);
}

bool Service::isStarted() {
    MutexGuard state(stateLock_);
    return started_;
}

// Reads the recorded verdict only, which a subclass's updateServiceSupport or an earlier
// successful connection has set. A null device is unsupported.
bool Service::isSupportedByDevice(Device* device) {
    return device && device->getServiceSupport(uint32_t(serviceMask_)) == kServiceSupportSupported;
}

bool Service::isAvailableOnDevice(Device*) { return true; }

void Service::checkDeviceSupport(Device*, bool* supported, uint32_t*) {
    if (supported) *supported = false;
}

bool Service::requiresPairing() { return true; }

// kServiceSuccess means the work was handed on; the outcome arrives in profileConnectionResult. On
// an idle service a request for A returns success, then one for B kServiceRequestQueued, and a
// second for A kServiceDuplicateRequest while the first is still listed.
int32_t Service::connect(Device* device) {
    if (!isStarted()) {
        kLog.error("%{public}s is not started", name_);
        return kServiceNotStarted;
    }
    if (!isSupportedByDevice(device)) {
        kLog.debug("%{public}s is not supported by device %{private}s", name_, describe(device));
        return kServiceNotSupportedByDevice;
    }
    if (!isAvailableOnDevice(device)) {
        kLog.error("%{public}s is not available on device %{private}s", name_, describe(device));
        return kServiceNotAvailableOnDevice;
    }
    MutexGuard guard(requestLock_);
    for (const ConnectionRequest& r : requests_) {
        if (r.device == device) {
            kLog.debug("%{public}s is currently processing another connection for device %{private}s - ignoring "
                       "duplicate request",
                       name_, describe(device));
            return kServiceDuplicateRequest;
        }
    }
    requests_.push_back(ConnectionRequest{device, kRequestWaiting, nullptr, serviceMask_});
    // A list of one means nothing is ahead, so this caller starts the work. The lock is given up
    // first because processNextRequest takes it itself and calls profiles.
    if (requests_.size() == 1) {
        guard.unlock();
        return processNextRequest() ? kServiceFailed : kServiceSuccess;
    }
    kLog.notice("%{public}s is currently processing another connection - queueing connection to device %{private}s",
                name_, describe(device));
    return kServiceRequestQueued;
}

// Returns true only when the head was tried and no profile could connect it; false covers an empty
// list, a head already under way, one cancelled after a profile was found, and a connection
// posted.
bool Service::processNextRequest() {
    MutexGuard guard(requestLock_);
    if (requests_.empty() || requests_.front().state != kRequestWaiting) return false;
    Device* device = requests_.front().device;
    kLog.notice("%{public}s - handling connection that was pending for device %{private}s", name_, describe(device));
    requests_.front().state = kRequestInProgress;
    // The profiles are asked without the request lock; the head stays in
    // progress meanwhile, so no second caller takes it.
    guard.unlock();
    Profile* chosen = nullptr;
    for (Profile* profile : profiles_) {
        if (profile->canConnectOutgoing(device)) {
            chosen = profile;
            break;
        }
    }
    guard.lock();
    // disconnect or stop may have removed the head while the lock was open, so it is compared
    // again before it is written or popped.
    const bool headStillOurs = !requests_.empty() && requests_.front().device == device;
    if (chosen) {
        // A request cancelled meanwhile is not connected.
        if (!headStillOurs) return false;
        // runConnectionTask reads the profile from here, so it has to be in place before the task
        // is posted.
        requests_.front().profile = chosen;
        guard.unlock();
        postConnectionTask(device);
        return false;
    }
    kLog.notice("%{public}s found no connectable profiles on device %{private}s", name_, describe(device));
    if (headStillOurs) requests_.pop_front();
    return true;
}

void Service::postConnectionTask(Device* device) { postTask(new ConnectionTask(this, device)); }

void Service::runConnectionTask(Device* device) {
    if (!isStarted()) {
        kLog.error("%{public}s is not started", name_);
        return;
    }
    Profile* profile = nullptr;
    {
        MutexGuard guard(requestLock_);
        if (!requests_.empty()) profile = requests_.front().profile;
    }
    if (!profile) {
        kLog.error("%{public}s - profile was null", name_);
        // The request was cancelled before its connection started, so no
        // result will come for it: a request queued behind it goes next
        // rather than wait for ever.
        processNextRequest();
        return;
    }
    if (profile->getConnectedCount() < profile->maxConnections()) {
        profile->connect(device);
        return;
    }
    // At the limit with no device to give way, or with this one already connected, the decision is
    // left to the profile and nobody is disconnected.
    Device* connected = profile->getFirstConnectedDevice();
    if (!connected || isConnected(device)) {
        profile->connect(device);
        return;
    }
    {
        MutexGuard guard(requestLock_);
        // Set before the disconnect, since profileDisconnectionResult resumes only a head in this
        // state; a quick disconnection would otherwise leave the request waiting.
        if (!requests_.empty()) requests_.front().state = kRequestWaitingForRoom;
    }
    kLog.notice("%{public}s connection would exceed maximum allowed connections (%d) - disconnecting device %{private}s",
                name_, int(profile->maxConnections()), describe(connected));
    // With a limit of 1 and B connected, a request for A ends B here; B's disconnection result
    // posts A's task again, which then finds room.
    profile->disconnect(connected);
}

int32_t Service::disconnect(Device* device) {
    kLog.notice("%{public}s is disconnecting device %{private}s", name_, describe(device));
    if (!isStarted()) {
        kLog.error("%{public}s is not started", name_);
        return kServiceNotStarted;
    }
    {
        // A listed request is cancelled whatever its state, with no event to the sink, and the
        // profiles are not asked.
        MutexGuard guard(requestLock_);
        auto it = std::find_if(requests_.begin(), requests_.end(),
                               [&](const ConnectionRequest& r) { return r.device == device; });
        if (it != requests_.end()) {
            kLog.notice("Connection was still pending - cancelling");
            requests_.erase(it);
            return 0;
        }
    }
    for (Profile* profile : profiles_)
        if (profile->isConnected(device)) return profile->disconnect(device);
    return kServiceFailed;
}

bool Service::disconnectAll() {
    if (!isStarted()) return false;
    bool any = false;
    // Goes through the whole list even after a yes: stopping at the first, as any_of would, would
    // leave later profiles connected.
    for (Profile* profile : profiles_)
        if (profile->disconnectAll()) any = true;
    return any;
}

Device* Service::getConnectedDevice() {
    if (!isStarted()) return nullptr;
    for (Profile* profile : profiles_)
        if (Device* device = profile->getFirstConnectedDevice()) return device;
    return nullptr;
}

bool Service::isAnyDeviceConnected() {
    if (!isStarted()) return false;
    return std::any_of(profiles_.begin(), profiles_.end(), [](Profile* p) { return p->hasConnectedDevices(); });
}

bool Service::isConnected(Device* device) {
    if (!isStarted()) return false;
    return std::any_of(profiles_.begin(), profiles_.end(), [&](Profile* p) { return p->isConnected(device); });
}

// The refusal covers the whole service: a pending request for A also turns away an incoming B.
bool Service::shouldAcceptIncoming(Device* device, int32_t) {
    MutexGuard guard(requestLock_);
    if (requests_.empty()) return true;
    kLog.notice("%{public}s already has a pending outgoing connection to device %{private}s", name_, describe(device));
    return false;
}

bool Service::hasQueuedConnection(Device* device) {
    MutexGuard guard(requestLock_);
    return std::any_of(requests_.begin(), requests_.end(),
                       [&](const ConnectionRequest& r) { return r.device == device; });
}

std::vector<Service::ConnectionRequest> Service::queuedRequests() {
    MutexGuard guard(requestLock_);
    return {requests_.begin(), requests_.end()};
}

void Service::profileConnectionStarted(Device* device, int32_t profileKind, bool incoming) {
    if (ServiceEventSink* sink = eventSink()) sink->profileConnectionStarted(device, serviceMask_, profileKind, incoming);
}

void Service::profileDisconnectionStarted(Device* device, int32_t profileKind) {
    if (ServiceEventSink* sink = eventSink()) sink->profileDisconnectionStarted(device, serviceMask_, profileKind);
}

void Service::profileConnectionResult(Device* device, int32_t profileKind, int32_t result) {
    {
        MutexGuard guard(requestLock_);
        // Only the head's own device clears it: the result of an incoming connection from another
        // device leaves the request in place. It goes before the sink is told, so a sink that asks
        // hasQueuedConnection gets the new state.
        if (!requests_.empty() && requests_.front().device == device) requests_.pop_front();
    }
    if (ServiceEventSink* sink = eventSink()) sink->profileConnectionResult(device, serviceMask_, profileKind, result);
    if (result == 0) {
        if (requiresPairing() && !(device && device->isPaired())) {
            kLog.error("Device %{private}s is no longer authorized for service %{public}s - disconnecting",
                       describe(device), name_);
            postTask(new DeauthorizeTask(this, device));
        }
        // The connection itself shows that the device has the service, so support is recorded even
        // when the pairing check above is sending it away.
        ZB_Time now;
        ZB_Time_Now(&now);
        if (device) device->setServiceSupport(uint32_t(serviceMask_), kServiceSupportSupported, now);
    }
    // Runs for failures too, or one failed device would block those queued behind it.
    processNextRequest();
}

void Service::profileDisconnectionResult(Device* device, int32_t profileKind, int32_t result, int32_t reason) {
    if (ServiceEventSink* sink = eventSink())
        sink->profileDisconnectionResult(device, serviceMask_, profileKind, result, reason);
    if (result != 0) return;
    Device* waiting = nullptr;
    {
        MutexGuard guard(requestLock_);
        if (!requests_.empty() && requests_.front().state == kRequestWaitingForRoom) waiting = requests_.front().device;
    }
    if (!waiting) return;
    kLog.notice("%{public}s had a queued connection pending this disconnection", name_);
    // Posted directly, as processNextRequest takes only a head in kRequestWaiting and would pass
    // over this one. The profile chosen earlier is still in the request.
    postConnectionTask(waiting);
}

void Service::profileEvent(Device* device, int32_t, int32_t eventCode, int32_t eventResult) {
    if (ServiceEventSink* sink = eventSink()) sink->sendServiceEvent(device, serviceMask_, eventCode, eventResult);
}

std::string Service::getPortName(Device*) { return {}; }

std::string Service::getName() { return name_; }

void Service::getEirData(uint8_t*, uint16_t* length) {
    if (length) *length = 0;
}

int32_t Service::setDeviceSetting(Device*, const std::string&, const std::string&) { return kServiceNotSupported; }

int32_t Service::getDeviceSetting(Device*, const std::string&, uint16_t*) { return kServiceNotSupported; }

int32_t Service::getServiceValue(Device*, const std::string&, char*, size_t) { return kServiceNotSupported; }

bool Service::canSystemSleep() { return true; }

// ---- ServiceStopWaiter ------------------------------------------------------------

ServiceStopWaiter::ServiceStopWaiter() {
    // Null installs the defaults, so wait_ and restart_ are callable from the start.
    setWaitForTesting(nullptr);
    setRestartForTesting(nullptr);
}

void ServiceStopWaiter::setWaitForTesting(WaitFn wait) {
    MutexGuard guard(lock_);
    wait_ = wait ? std::move(wait)
                 : WaitFn([](Condition& c, MutexGuard& g, uint64_t ms) { return c.waitFor(g, ms); });
}

void ServiceStopWaiter::setRestartForTesting(RestartFn restart) {
    MutexGuard guard(lock_);
    restart_ = restart ? std::move(restart)
                       : RestartFn([](int reason, const std::string& context) {
                             StateDump::dumpAndRestart(reason, context);
                         });
}

void ServiceStopWaiter::add(Service* service) {
    MutexGuard guard(lock_);
    pending_.push_back(service);
}

// Erasing a service that is not listed changes nothing, but the signal still wakes the waiter.
void ServiceStopWaiter::serviceStopped(Service* service) {
    MutexGuard guard(lock_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), service), pending_.end());
    condition_.signal();
}

std::vector<Service*> ServiceStopWaiter::pending() {
    MutexGuard guard(lock_);
    return pending_;
}

bool ServiceStopWaiter::stopAll(const std::vector<Service*>& services) {
    for (Service* service : services) {
        if (!service->isStarted()) continue;
        // Listed before its stop, because a delayed stop may report from another thread before
        // stop returns; added afterwards, it would be waited for with no report left to come.
        add(service);
        // A stop that completed (or failed) at once is no longer waited for;
        // one that stays pending reports through serviceStopped.
        if (service->stop() != kServiceStopPending) serviceStopped(service);
    }
    return waitForAll();
}

// Returns true once all have stopped, false after the restart function was called. With three
// services pending, each report restarts the clock, so the total wait may come close to three
// times kProgressTimeoutMs.
bool ServiceStopWaiter::waitForAll() {
    MutexGuard guard(lock_);
    while (!pending_.empty()) {
        // Every wake-up is progress: the next wait gets the full time again.
        if (wait_(condition_, guard, kProgressTimeoutMs)) continue;
        // The last service may be removed just as the time runs out, before this thread has the
        // lock again.
        if (pending_.empty()) break;
        kLog.error("Still waiting for %lu services to shut down", static_cast<unsigned long>(pending_.size()));
        // Just the first service left is named in the reason: for A2DPService it would be 0x10, or
        // 16.
        const int reason = pending_.front()->getServiceMask();
        // Copied under the lock and called without it, so the restart function can itself call
        // pending() or serviceStopped().
        RestartFn restart = restart_;
        guard.unlock();
        restart(reason, std::string());
        return false;
    }
    return true;
}

} // namespace kelp
