/*
 * Runs classic scans one at a time, for client agents and for name requests. A request becomes a
 * scan object in queue_; runNextScan moves the head into current_ and posts its start to the root
 * queue. The running scan reports back through scanStarted, deviceFound and their neighbours,
 * which pass the news to the agent that asked, until scanCompleted frees the slot and tries the
 * next entry. Scans need a started stack, and while the pause count is above zero only a name
 * request at the head may start. The agents lock and the pause lock are taken before the queue
 * lock, and the state lock after it.
 */
#include "bluetooth/server/devices/discovery_manager.h"

#include <algorithm>
#include <utility>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/work_queue.h"
#include "platform/consentlogger/consentlogger.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Discovery");

// The local device's status events.
constexpr uint32_t kEventDiscoveryStarted = 6;
constexpr uint32_t kEventDiscoveryStopped = 7;

// Scan modes of the start-scan routine.
constexpr uint32_t kModeAdvertisedData = 2;

// Takes a session handle or an agent handle, since both resolve through getSession; one that no
// longer resolves gives "(NULL)", so the result can be logged as it is.
std::string sessionNameOf(uint64_t handle) {
    SessionPtr session = SessionManager::instance()->getSession(handle);
    return session ? session->getName() : std::string("(NULL)");
}

// A session's request: the server's log and the regulatory data-use log.
void logRequest(const char* format, const std::string& name) {
    kLog.notice(format, name);
    if (const auto* consent = tessel::consentlogger::Logger::named("bluetooth")) consent->notice(format, name);
}

// The manager calls its hooks without testing them for empty, so the gaps are filled here; a hook
// the caller supplied is left alone.
DManager::Hooks withDefaults(DManager::Hooks hooks) {
    if (!hooks.readDeviceUnderTestFlag)
        hooks.readDeviceUnderTestFlag = [](bool* set) {
            return StackManager::instance()->isInDeviceUnderTestMode(set) == ZB_OK;
        };
    if (!hooks.notifyStatusEvent) hooks.notifyStatusEvent = [](uint32_t) {};
    if (!hooks.sendNameChangedEvent)
        hooks.sendNameChangedEvent = [](Device* device) {
            // The service hooks are fetched at each call, so one installed after this manager was
            // built is still used; while it is unset the event is dropped.
            auto send = DeviceManager::instance()->serviceHooks().sendServiceEvent;
            if (send) send(device, kAllServicesMask, kServiceEventNameChanged, 0);
        };
    // This default reports no support, so a service-mask filter matches nothing until a real hook
    // is set.
    if (!hooks.findSupportingServices)
        hooks.findSupportingServices = [](Device*, uint32_t, bool* supported, uint32_t*) {
            if (supported) *supported = false;
        };
    if (!hooks.joinConnectionManager)
        hooks.joinConnectionManager = [](ConnectionEventListener* listener, bool join) {
            auto h = DeviceManager::instance()->serviceHooks();
            auto& call = join ? h.addConnectionListener : h.removeConnectionListener;
            if (call) call(listener);
        };
    if (!hooks.joinStackManager)
        hooks.joinStackManager = [](StackEventListener* listener, bool join) {
            if (join) StackManager::instance()->addStackEventListener(listener);
            else StackManager::instance()->removeStackEventListener(listener);
        };
    if (!hooks.joinSessionManager)
        hooks.joinSessionManager = [](SessionEventListener* listener, bool join) {
            if (join) SessionManager::instance()->addListener(listener);
            else SessionManager::instance()->removeListener(listener);
        };
    if (!hooks.dumpAndRestart) hooks.dumpAndRestart = [](int32_t reason) { StateDump::dumpAndRestart(reason, ""); };
    if (!hooks.postToRoot) hooks.postToRoot = [](std::function<void()> block) { GetRootQueue()->async(std::move(block)); };
    // The sleep call takes microseconds: 10 ms becomes 10000, multiplied in 64 bits so that a
    // large value does not wrap.
    if (!hooks.sleepMs) hooks.sleepMs = [](uint32_t ms) { ZB_SleepMicroseconds64(uint64_t(ms) * 1000); };
    if (!hooks.environment) hooks.environment = ScanEnvironment::standard();
    return hooks;
}

} // namespace

// Built on the first call, which C++ makes thread-safe for a function static, and held by a plain
// pointer, so its destructor does not run at exit.
DManager* DManager::instance() {
    static DManager* const manager = new DManager(Hooks{});
    return manager;
}

DManager::DManager(Hooks hooks) : hooks_(withDefaults(std::move(hooks))) {}

DManager::~DManager() {
    // Clears the global pointer only if it still names this manager, so destroying another
    // instance does not unhook the installed one.
    if (GetDiscoveryServer() == this) SetDiscoveryServer(nullptr);
}

// Empty members leave the present hook in place, so a partial set cannot bring back an empty one.
void DManager::setHooks(Hooks hooks) {
    MutexGuard guard(hooksLock_);
    if (hooks.readDeviceUnderTestFlag) hooks_.readDeviceUnderTestFlag = std::move(hooks.readDeviceUnderTestFlag);
    if (hooks.notifyStatusEvent) hooks_.notifyStatusEvent = std::move(hooks.notifyStatusEvent);
    if (hooks.sendNameChangedEvent) hooks_.sendNameChangedEvent = std::move(hooks.sendNameChangedEvent);
    if (hooks.findSupportingServices) hooks_.findSupportingServices = std::move(hooks.findSupportingServices);
    if (hooks.joinConnectionManager) hooks_.joinConnectionManager = std::move(hooks.joinConnectionManager);
    if (hooks.joinStackManager) hooks_.joinStackManager = std::move(hooks.joinStackManager);
    if (hooks.joinSessionManager) hooks_.joinSessionManager = std::move(hooks.joinSessionManager);
    if (hooks.dumpAndRestart) hooks_.dumpAndRestart = std::move(hooks.dumpAndRestart);
    if (hooks.postToRoot) hooks_.postToRoot = std::move(hooks.postToRoot);
    if (hooks.sleepMs) hooks_.sleepMs = std::move(hooks.sleepMs);
    if (hooks.environment) hooks_.environment = hooks.environment;
}

// Returns a copy, so a hook runs without hooksLock_ held and may itself call setHooks.
DManager::Hooks DManager::hooks() {
    MutexGuard guard(hooksLock_);
    return hooks_;
}

void DManager::registerListeners() {
    Hooks h = hooks();
    h.joinSessionManager(this, true);
    h.joinStackManager(this, true);
    // Kept once installed: the agent handles are this manager's from now on.
    SetDiscoveryServer(this);
}

void DManager::unregisterListeners() {
    Hooks h = hooks();
    h.joinSessionManager(this, false);
    h.joinStackManager(this, false);
}

// ---- Agents ---------------------------------------------------------------------------------------

uint64_t DManager::createAgent(BTSession session, std::shared_ptr<DiscoveryAgent>* out) {
    // The handle comes first because it is the key in agents_; if none can be made, no agent is
    // created.
    const uint64_t handle =
        SessionManager::instance()->createHandle(session, std::make_shared<ClientObject>(ClientObjectKind::DiscoveryAgent));
    if (handle == 0) return 0;
    auto agent = std::make_shared<DiscoveryAgent>();
    {
        MutexGuard guard(agentsLock_);
        agents_[handle] = agent;
    }
    kLog.notice("Creating discovery agent %{public}s", sessionNameOf(session));
    if (out) *out = agent;
    return handle;
}

// The shared pointer keeps the agent alive for the caller even if destroyAgent removes it from the
// map meanwhile.
std::shared_ptr<DiscoveryAgent> DManager::getAgent(uint64_t agentHandle) {
    MutexGuard guard(agentsLock_);
    auto it = agents_.find(agentHandle);
    return it == agents_.end() ? nullptr : it->second;
}

void DManager::destroyAgent(uint64_t agentHandle) {
    // Read before anything is released, because the name is found through the handle.
    const std::string name = sessionNameOf(agentHandle);
    kLog.notice("Destroying discovery agent %{public}s", name);
    MutexGuard guard(agentsLock_);
    auto it = agents_.find(agentHandle);
    // An unknown handle ends here with nothing stopped or released, so destroying an agent twice
    // does no more than log.
    if (it == agents_.end()) return;
    // Must come before the erase: stopScan finds the agent's name by searching agents_. It takes
    // agentsLock_ again on this thread, so the mutex has to allow re-entry.
    stopScan(it->second);
    agents_.erase(it);
    logRequest("Session \"%{public}s\" is asking to destroy scan agent", name);
    SessionManager::instance()->releaseHandle(agentHandle);
    SessionManager::instance()->removeProcessMapping(agentHandle);
}

// Searches the map by agent, the reverse of its key; an agent already erased gives "(NULL)".
std::string DManager::ownerName(const std::shared_ptr<DiscoveryAgent>& agent) {
    MutexGuard guard(agentsLock_);
    for (const auto& [handle, a] : agents_)
        if (a == agent) return sessionNameOf(handle);
    return "(NULL)";
}

void DManager::sessionDetached(const SessionPtr& session) {
    if (!session) return;
    SessionManager* sessions = SessionManager::instance();
    MutexGuard guard(agentsLock_);
    for (auto it = agents_.begin(); it != agents_.end();) {
        if (sessions->getSession(it->first) != session) {
            ++it;
            continue;
        }
        const uint64_t handle = it->first;
        // This copy keeps the agent alive while its map entry is erased.
        std::shared_ptr<DiscoveryAgent> agent = it->second;
        stopScan(agent);
        agents_.erase(handle);
        sessions->releaseHandle(handle);
        // The erase ended the iterator's life, so the walk starts over. It terminates because each
        // restart follows the removal of one entry.
        it = agents_.begin();
    }
}

// ---- Scans ----------------------------------------------------------------------------------------

int32_t DManager::startScan(const std::shared_ptr<DiscoveryAgent>& agent, uint32_t mode, uint32_t filter) {
    // The filter changes also for a mode that is then refused.
    agent->setFilter(filter);
    // Modes 0 to 4 are known; 5 and above are refused before anything is queued.
    if (mode > 4) return kDiscoveryUnknownMode;
    return queueScan(agent, mode, filter);
}

int32_t DManager::queueScan(const std::shared_ptr<DiscoveryAgent>& agent, uint32_t mode, uint32_t filter) {
    Hooks h = hooks();
    bool underTest = false;
    // The hook's result says whether the flag could be read; a failed read does not block the
    // scan.
    if (h.readDeviceUnderTestFlag(&underTest) && underTest) {
        kLog.error("Unable to scan, device is in DUT mode");
        return kDiscoveryDeviceUnderTest;
    }
    {
        MutexGuard guard(stateLock_);
        // An early refusal only. runNextScan tests the flag again, because the stack can stop
        // while the entry waits.
        if (!stackStarted_) return kDiscoveryStackNotStarted;
    }
    std::unique_ptr<ScanObjBase> scan;
    // Modes 0 and 1 build a ScanObj, 2 and 3 a D2DScanObj, and 4 an InRangeScanObj, the only one
    // given the filter.
    if (mode <= 1) scan = std::make_unique<ScanObj>(this, h.environment);
    else if (mode <= 3) scan = std::make_unique<D2DScanObj>(this, agent->isFirstScan(), h.environment);
    else scan = std::make_unique<InRangeScanObj>(this, filter, h.environment);
    {
        MutexGuard guard(queueLock_);
        // Name requests count too.
        if (queue_.size() >= kMaxQueued) return kDiscoveryQueueFull;
        queue_.push_back({std::move(scan), agent});
    }
    runNextScan();
    // 0 means queued, not started: the scan may still wait behind another one or for a pause to
    // end.
    return 0;
}

int32_t DManager::startNameRequest(Device* device) {
    {
        MutexGuard guard(stateLock_);
        if (!stackStarted_) return kDiscoveryStackNotStarted;
    }
    auto scan = std::make_unique<NameRequestScanObj>(this, device, hooks().environment);
    {
        MutexGuard guard(queueLock_);
        // Goes to the head, since runNextScan looks only there for a request that may run during a
        // pause. kMaxQueued is not applied, a later request overtakes an earlier one, and the null
        // agent means no client gets scan or device events from it.
        queue_.insert(queue_.begin(), Entry{std::move(scan), nullptr});
    }
    runNextScan();
    return 0;
}

int32_t DManager::stopScan(const std::shared_ptr<DiscoveryAgent>& agent) {
    // The agents lock goes before the queue lock.
    const std::string name = ownerName(agent);
    MutexGuard guard(queueLock_);
    // Waiting entries vanish without a stop event, as they never reported a start.
    std::erase_if(queue_, [&agent](const Entry& e) { return e.agent == agent; });
    if (current_ && currentAgent_ == agent) {
        kLog.notice("Stopping current %{public}s scan on behalf of %{public}s", current_->displayName(), name);
        // This only asks the scan to end. current_ and currentAgent_ stay set until scanCompleted,
        // which is what sends the agent its stop event.
        current_->stop();
        return kDiscoveryScanStopped;
    }
    return 0;
}

// Stays true from one scan to the next when they follow directly, because scanCompleted clears the
// flag only if nothing else could start.
bool DManager::isDiscovering() {
    MutexGuard guard(stateLock_);
    return discovering_;
}

size_t DManager::queuedCount() {
    MutexGuard guard(queueLock_);
    return queue_.size();
}

uint8_t DManager::pauseCount() {
    MutexGuard guard(pauseLock_);
    return pauseCount_;
}

// Returns true only if it moved an entry into current_; scanCompleted relies on this to decide
// whether discovery has stopped. resume calls it with the pause lock already held, so that lock is
// re-entered.
bool DManager::runNextScan() {
    MutexGuard pause(pauseLock_);
    MutexGuard queue(queueLock_);
    if (pauseCount_ != 0) {
        if (queue_.empty() || queue_.front().scan->type() != kScanTypeNameRequest) {
            kLog.notice("Scanning is paused with a count of %d - returning", int(pauseCount_));
            return false;
        }
        kLog.notice("Name requests can't be paused. FULL STEAM AHEAD!");
    }
    if (current_ || queue_.empty()) {
        kLog.notice("%{public}s - returning", current_ ? "Scan in progress" : "No scans queued");
        return false;
    }
    {
        MutexGuard state(stateLock_);
        if (!stackStarted_) {
            kLog.notice("Stack wasn't started - returning");
            return false;
        }
    }
    // The entry is moved out before the erase, which would otherwise destroy the scan along with
    // its slot.
    Entry head = std::move(queue_.front());
    queue_.erase(queue_.begin());
    current_ = std::move(head.scan);
    currentAgent_ = std::move(head.agent);
    // Numbers each scan that takes the slot, so that a posted start can tell whether its own scan
    // is still there.
    const uint64_t serial = ++currentSerial_;
    // The pause and queue locks are still held here, so the start is posted and not called
    // directly.
    hooks().postToRoot([this, serial] { startCurrent(serial); });
    return true;
}

void DManager::startCurrent(uint64_t serial) {
    ScanObjBase* scan = nullptr;
    {
        MutexGuard guard(queueLock_);
        // If the block for serial 5 runs after that scan has ended and scan 6 holds the slot, it
        // does nothing; scan 6 has a block of its own.
        if (!current_ || serial != currentSerial_) return;
        scan = current_.get();
        kLog.notice("Running new %{public}s scan", scan->displayName());
    }
    // Started without the queue lock: a scan that ends at once calls back
    // into the pause lock, which goes before it. Only the scan's own
    // completion deletes it, so it stays until then.
    scan->start();
}

// ---- Pause and the stack ---------------------------------------------------------------------------

void DManager::pause() {
    // Pauses are counted, and only the step from 0 to 1 stops a running scan. That scan left the
    // queue when it was taken, so a later resume goes on with the next entry and does not repeat
    // it.
    MutexGuard pause(pauseLock_);
    ++pauseCount_;
    if (pauseCount_ > 1) {
        kLog.notice("Pausing an already paused scan - new count is %d", int(pauseCount_));
        return;
    }
    MutexGuard queue(queueLock_);
    if (current_) {
        kLog.notice("Pausing current %{public}s scan", current_->displayName());
        current_->stop();
    } else {
        kLog.notice("Pausing DManager");
    }
}

void DManager::resume() {
    MutexGuard pause(pauseLock_);
    // Keeps the count from dropping below zero. This can happen in normal use: stackWillStop
    // zeroes the count while a connection still owes its resume.
    if (pauseCount_ == 0) {
        kLog.notice("Tried to resume a scan that wasn't paused!");
        return;
    }
    --pauseCount_;
    kLog.notice("Resuming a scan - new count is %d", int(pauseCount_));
    // After two pauses the first resume leaves 1 and starts nothing; the second reaches 0 and
    // starts the queue.
    if (pauseCount_ == 0) runNextScan();
}

void DManager::connectionProgressChanged(bool inProgress) {
    if (inProgress) pause();
    else resume();
}

void DManager::stackDidStart() {
    hooks().joinConnectionManager(this, true);
    {
        MutexGuard guard(stateLock_);
        stackStarted_ = true;
    }
    // stackWillStop leaves the queue alone, so entries that were waiting then can start now.
    runNextScan();
}

void DManager::stackWillStop() {
    Hooks h = hooks();
    h.joinConnectionManager(this, false);
    {
        MutexGuard guard(stateLock_);
        // Cleared before the scan is stopped: its completion calls runNextScan, which would
        // otherwise start the next entry while the loop below waits for the slot to empty.
        stackStarted_ = false;
    }
    {
        MutexGuard queue(queueLock_);
        if (current_) {
            kLog.notice("Stopping current %{public}s scan", current_->displayName());
            current_->stop();
        }
        uint32_t sleeps = 0;
        while (current_) {
            // Tested for equality, so it fires once, after kStopWaitSteps sleeps of
            // kStopWaitStepMs each. If the hook returns, the wait goes on.
            if (sleeps == kStopWaitSteps) h.dumpAndRestart(current_->type());
            // scanCompleted needs the queue lock to clear current_, so it is released for each
            // sleep; holding it would make the wait endless.
            queue.unlock();
            h.sleepMs(kStopWaitStepMs);
            ++sleeps;
            queue.lock();
        }
    }
    // Taken only after the block above has released the queue lock, which keeps the pause lock
    // first in the order.
    MutexGuard pause(pauseLock_);
    pauseCount_ = 0;
}

// ---- What the running scan reports ------------------------------------------------------------------

void DManager::scanStarted(ScanObjBase* scan) {
    {
        MutexGuard guard(queueLock_);
        kLog.notice("%{public}s scan started", scan->displayName());
        // A name request has no agent, so no client gets a scan event for it, but it still sets
        // the discovering flag and sends the status event.
        if (scan == current_.get() && currentAgent_) currentAgent_->scanStarted();
    }
    {
        MutexGuard guard(stateLock_);
        discovering_ = true;
    }
    hooks().notifyStatusEvent(kEventDiscoveryStarted);
}

void DManager::deviceFound(Device* device) {
    // Forwarded under the queue lock, so scanCompleted cannot drop the agent in the middle of the
    // call. deviceLost and deviceChanged do the same.
    MutexGuard guard(queueLock_);
    if (current_ && currentAgent_) currentAgent_->deviceFound(device);
}

void DManager::deviceLost(Device* device) {
    MutexGuard guard(queueLock_);
    if (current_ && currentAgent_) currentAgent_->deviceLost(device);
}

void DManager::deviceChanged(Device* device) {
    MutexGuard guard(queueLock_);
    if (current_ && currentAgent_) currentAgent_->deviceChanged(device);
}

void DManager::nameChanged(Device* device) {
    kLog.notice("Sending 'name changed' event for device %{private}s", device->description());
    hooks().sendNameChangedEvent(device);
}

void DManager::scanCompleted(int32_t) {
    {
        MutexGuard guard(queueLock_);
        if (currentAgent_) {
            // The agent hears of the stop before its reference is dropped, which may be the last
            // one if the agent was destroyed during the scan.
            currentAgent_->scanStopped();
            currentAgent_.reset();
        }
        if (current_) {
            kLog.notice("%{public}s scan completed", current_->displayName());
            // Deletes the scan object, so a scan that reports its own completion must not touch
            // its members once this call returns.
            current_.reset();
        } else {
            kLog.notice("Scan completed");
        }
    }
    // Called with the queue lock released, because it takes the pause lock first. If another scan
    // takes the slot, discovery counts as unbroken and no stopped event is sent.
    if (runNextScan()) return;
    {
        MutexGuard guard(stateLock_);
        discovering_ = false;
    }
    hooks().notifyStatusEvent(kEventDiscoveryStopped);
}

bool DManager::checkDevice(Device* device, uint32_t* flags, bool eirChanged) {
    uint32_t ignored = 0;
    if (flags == nullptr) flags = &ignored;
    *flags = 0;
    MutexGuard guard(queueLock_);
    // A running name request has no agent to match for, so the answer is false with the flags at
    // 0.
    if (!current_ || !currentAgent_) return false;
    if (currentAgent_->matchDevice(device, flags, eirChanged)) return true;
    bool supported = false;
    // Removes the advertised-data bit, so only service bits reach the hook: 0x800 becomes 0, and
    // 0x801 becomes 1.
    hooks().findSupportingServices(device, currentAgent_->filter() & ~DiscoveryAgent::kFilterAdvertisedData,
                                   &supported, flags);
    if (supported && device->getName().empty()) *flags |= kScanNeedsName;
    return supported;
}

void DManager::queryComplete(Device* device, int32_t status) {
    // A device whose match was waiting for SDP gets tested again this way, now that the query has
    // succeeded, and can enter the found list. A failed query changes nothing.
    if (status == 0) deviceChanged(device);
}

// ---- The discovery-agent routines -------------------------------------------------------------------

BTResult DManager::serverCreateAgent(BTSession session, BTClientAddress scanCallback, BTClientAddress deviceCallback,
                                     BTClientAddress context, BTDiscoveryAgent* out) {
    std::shared_ptr<DiscoveryAgent> agent;
    const uint64_t handle = createAgent(session, &agent);
    if (handle == 0 || !agent) return BT_ERROR_INVALID_HANDLE;
    // Registered after the handle exists, because events find the client's session through the
    // agent handle stored with the callbacks.
    agent->addCallbacks(handle, scanCallback, deviceCallback, context);
    if (out) *out = handle;
    return BT_SUCCESS;
}

BTResult DManager::serverDestroyAgent(BTDiscoveryAgent agent) {
    // Success is returned for an unknown handle too, since destroyAgent reports nothing back.
    destroyAgent(agent);
    return BT_SUCCESS;
}

BTResult DManager::serverStartScan(BTDiscoveryAgent handle, uint32_t mode, uint32_t filter) {
    auto agent = getAgent(handle);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    logRequest("Session \"%{public}s\" is asking to start classic scan", sessionNameOf(handle));
    return startScan(agent, mode, filter);
}

BTResult DManager::serverStartScanForAdvertizedData(BTDiscoveryAgent handle) {
    auto agent = getAgent(handle);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    logRequest("Session \"%{public}s\" is asking to start classic scan for advertized data", sessionNameOf(handle));
    return startScan(agent, kModeAdvertisedData, DiscoveryAgent::kFilterAdvertisedData);
}

BTResult DManager::serverStopScan(BTDiscoveryAgent handle) {
    auto agent = getAgent(handle);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    logRequest("Session \"%{public}s\" is asking to stop classic scan", sessionNameOf(handle));
    // Passes on kDiscoveryScanStopped if the agent's scan was running, and 0 if at most waiting
    // entries were removed.
    return stopScan(agent);
}

BTResult DManager::serverGetDevices(BTDiscoveryAgent handle, BTDevice* devices, size_t* count, size_t capacity) {
    // Zeroed first, so the count reads 0 on each error return.
    if (count) *count = 0;
    auto agent = getAgent(handle);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    const std::vector<Device*> found = agent->getFoundDevices();
    // A short buffer is not an error: with 5 devices found and room for 3, the first 3 are written
    // and the count is 3.
    const size_t n = std::min(found.size(), capacity);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t deviceHandle = DeviceManager::instance()->getHandleForDevice(handle, found[i]);
        // Slots already filled stay written, but the count remains 0, so the caller must not use
        // them.
        if (deviceHandle == 0) return BT_ERROR_INVALID_HANDLE;
        devices[i] = deviceHandle;
    }
    if (count) *count = n;
    return BT_SUCCESS;
}

BTResult DManager::serverAddKey(BTDiscoveryAgent handle, const void* key, size_t size) {
    auto agent = getAgent(handle);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    return agent->addKey(key, size);
}

BTResult DManager::serverRemoveKey(BTDiscoveryAgent handle, const void* key, size_t size) {
    auto agent = getAgent(handle);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    return agent->removeKey(key, size);
}

} // namespace kelp
