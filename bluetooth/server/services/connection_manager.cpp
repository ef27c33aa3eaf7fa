/*
 * Tracks, per device, which services are being connected and which are up, and tells listeners and
 * hooks when that changes. A profile reports an attempt, then its result, then a disconnection;
 * the service's mask bit moves from pending to connected and is finally cleared, and a device's
 * record goes once neither mask holds a bit. `lock_` guards the records and the pairing and
 * progress flags, `hooksLock_` guards the hooks. Listener notifications are posted to the root
 * queue, and hooks are called after the locks are released.
 */
#include "bluetooth/server/services/connection_manager.h"

#include <algorithm>

#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/server/services/service_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// Fills in all five hooks, two of them with empty bodies, so callers can invoke any hook without
// testing it first. `setHooks` keeps this true by ignoring empty members.
ConnectionManager::Hooks defaultHooks() {
    ConnectionManager::Hooks hooks;
    hooks.setConnectionState = [](int32_t count) { DaemonServer::instance()->setClassicConnectionCount(count); };
    hooks.setBlacklistMode = [](bool enabled) { StackManager::instance()->setBlacklistMode(enabled); };
    hooks.reportPairingFailure = [](Device*, int32_t) {};
    hooks.startNameRequest = [](Device*) {};
    // Baseband fast connect sits below this layer; profile fast connect,
    // above it, comes with the daemon's hook.
    hooks.appendFastConnectDevices = [](std::vector<Device*>& devices) { BBFC::instance()->addConnectingDevice(devices); };
    return hooks;
}

// A device with one service up still counts while another is being connected: state Connecting
// with `connectedServices` 0x2000 is counted. The same record can therefore satisfy both this test
// and `connecting`.
bool counted(const ConnectionManager::Record& r) {
    return r.state == ConnectionManager::kStateConnected || r.connectedServices != 0;
}
// The SDP state counts as connecting too, so progress is already shown while only a service query
// has started and no profile has reported an attempt.
bool connecting(const ConnectionManager::Record& r) {
    return r.state == ConnectionManager::kStateConnecting || r.state == ConnectionManager::kStateSdp;
}

} // namespace

ConnectionManager* ConnectionManager::instance() {
    // The object is created on first use and never deleted here, so no static destructor tears it
    // down at process exit while other threads may still call in.
    static ConnectionManager* manager = new ConnectionManager();
    return manager;
}

ConnectionManager::ConnectionManager() : hooks_(defaultHooks()) {}

ConnectionManager::~ConnectionManager() { clearRecords(); }

void ConnectionManager::initialize() { StackManager::instance()->addStackEventListener(this); }

void ConnectionManager::shutdown() {}

// Records are dropped on start as well as on stop, so nothing from an earlier run of the stack
// carries over.
void ConnectionManager::stackDidStart() { clearRecords(); }

void ConnectionManager::stackDidStop() { clearRecords(); }

// Replaces only the members that are set; a caller overriding one hook leaves the other four as
// they were.
void ConnectionManager::setHooks(Hooks hooks) {
    MutexGuard guard(hooksLock_);
    if (hooks.setConnectionState) hooks_.setConnectionState = std::move(hooks.setConnectionState);
    if (hooks.setBlacklistMode) hooks_.setBlacklistMode = std::move(hooks.setBlacklistMode);
    if (hooks.reportPairingFailure) hooks_.reportPairingFailure = std::move(hooks.reportPairingFailure);
    if (hooks.startNameRequest) hooks_.startNameRequest = std::move(hooks.startNameRequest);
    if (hooks.appendFastConnectDevices) hooks_.appendFastConnectDevices = std::move(hooks.appendFastConnectDevices);
}

// Returns a copy, so a hook runs without `hooksLock_` held and a concurrent `setHooks` cannot
// replace the function while it is executing.
ConnectionManager::Hooks ConnectionManager::hooks() {
    MutexGuard guard(hooksLock_);
    return hooks_;
}

// Resets both flags with the records, so the next attempt or pairing is again seen as a change
// from idle and gets its notification. Nothing is posted for the records dropped here.
void ConnectionManager::clearRecords() {
    MutexGuard guard(lock_);
    records_.clear();
    pairingInProgress_ = false;
    connectionInProgress_ = false;
}

// The caller must hold `lock_`. Devices are matched by pointer, and the result is null for an
// untracked device.
ConnectionManager::Record* ConnectionManager::recordLocked(Device* device) {
    for (auto& r : records_)
        if (r->device == device) return r.get();
    return nullptr;
}

// Frees the record, so a `Record*` obtained earlier for this device must not be used afterwards.
// Does nothing if the device is not tracked. The caller must hold `lock_`.
void ConnectionManager::eraseLocked(Device* device) {
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [&](const std::unique_ptr<Record>& r) { return r->device == device; }),
                   records_.end());
}

bool ConnectionManager::anyConnectingLocked() const {
    return std::any_of(records_.begin(), records_.end(), [](const std::unique_ptr<Record>& r) { return connecting(*r); });
}

// ---- Queries ------------------------------------------------------------------------

bool ConnectionManager::isDeviceConnected(Device* device) {
    MutexGuard guard(lock_);
    const Record* r = recordLocked(device);
    return r && counted(*r);
}

bool ConnectionManager::isAnyDeviceConnected() {
    MutexGuard guard(lock_);
    return std::any_of(records_.begin(), records_.end(), [](const std::unique_ptr<Record>& r) { return counted(*r); });
}

bool ConnectionManager::isAnyDeviceConnecting() {
    MutexGuard guard(lock_);
    return anyConnectingLocked();
}

bool ConnectionManager::isOutgoingConnection(Device* device) {
    MutexGuard guard(lock_);
    const Record* r = recordLocked(device);
    // False covers both an incoming connection and a device without a record, so it does not by
    // itself mean incoming.
    return r && !r->incoming;
}

const ConnectionManager::Record* ConnectionManager::findRecord(Device* device) {
    MutexGuard guard(lock_);
    return recordLocked(device);
}

// Appends to the caller's vector without clearing it. A device appears once however many services
// it has connected.
void ConnectionManager::getConnectedDevices(std::vector<Device*>& devices) {
    MutexGuard guard(lock_);
    for (const auto& r : records_)
        if (counted(*r)) devices.push_back(r->device);
}

void ConnectionManager::getConnectingDevices(std::vector<Device*>& devices) {
    {
        MutexGuard guard(lock_);
        for (const auto& r : records_)
            if (connecting(*r)) devices.push_back(r->device);
    }
    // Called after the scope above has released `lock_`, because the hook runs code outside this
    // class. It receives the vector with the tracked devices already in it.
    hooks().appendFastConnectDevices(devices);
}

// ---- Activity and notifications -------------------------------------------------------

void ConnectionManager::postToRoot(std::function<void()> block) { GetRootQueue()->async(std::move(block)); }

// Turns the records and the pairing flag into one progress flag and posts only when it flips: the
// first attempt on an idle manager posts true, a second one during it posts nothing. It takes
// `lock_` itself, so callers end their own locked scope first.
void ConnectionManager::updateConnectionActivity() {
    const bool anyConnecting = isAnyDeviceConnecting();
    MutexGuard guard(lock_);
    const bool active = anyConnecting || pairingInProgress_;
    if (connectionInProgress_ == active) return;
    connectionInProgress_ = active;
    // Posting while `lock_` is held makes the posts follow the order in which the flag changed.
    postToRoot([this, active] { notifyConnectionProgress(active); });
}

void ConnectionManager::notifyConnectionProgress(bool inProgress) {
    kLog.notice("Sending 'connection %s' notification", inProgress ? "in progress" : "not in progress");
    listeners_.notify([inProgress](ConnectionEventListener* l) { l->connectionProgressChanged(inProgress); });
}

// The count is taken now and delivered later on the root queue, along with a copy of the hooks as
// they stand now. It counts devices, not services: one device with two connected services adds 1.
void ConnectionManager::postConnectionCount() {
    std::vector<Device*> connected;
    getConnectedDevices(connected);
    const int32_t count = int32_t(connected.size());
    Hooks h = hooks();
    postToRoot([h, count] { h.setConnectionState(count); });
}

// Also runs for failed attempts, with a non-zero `result`. The count is posted and blacklist mode
// switched off either way; only the name request depends on success, and then only for a device
// whose name is still empty.
void ConnectionManager::notifyDeviceConnected(Device* device, int32_t result) {
    kLog.notice("Sending 'device connected' notification for device %{private}s with result %d", DescribeDevice(device),
                result);
    listeners_.notify([&](ConnectionEventListener* l) { l->deviceConnected(device, result); });
    postConnectionCount();
    Hooks h = hooks();
    h.setBlacklistMode(false);
    if (result == 0 && device && device->getName().empty()) h.startNameRequest(device);
}

void ConnectionManager::notifyDeviceDisconnected(Device* device, int32_t result, int32_t reason) {
    kLog.notice("Sending 'device disconnected' notification for device %{private}s with result %d",
                DescribeDevice(device), result);
    listeners_.notify([&](ConnectionEventListener* l) { l->deviceDisconnected(device, result, reason); });
    postConnectionCount();
}

// ---- Pairing ---------------------------------------------------------------------------

void ConnectionManager::pairingStarted() {
    {
        // The inner scope releases `lock_` before `updateConnectionActivity` takes it again. While
        // this flag is set, failed connections are also passed to the pairing failure hook.
        MutexGuard guard(lock_);
        pairingInProgress_ = true;
    }
    updateConnectionActivity();
}

void ConnectionManager::pairingEnded() {
    {
        MutexGuard guard(lock_);
        pairingInProgress_ = false;
    }
    updateConnectionActivity();
}

// ---- Bookkeeping -------------------------------------------------------------------------

void ConnectionManager::serviceConnectionStarted(Device* device) {
    {
        MutexGuard guard(lock_);
        // An existing record is left untouched, so a service query on a connected device does not
        // push its state back to SDP.
        if (!recordLocked(device)) {
            auto r = std::make_unique<Record>();
            r->state = kStateSdp;
            r->device = device;
            records_.push_back(std::move(r));
        }
    }
    updateConnectionActivity();
}

void ConnectionManager::serviceConnectionEnded(Device* device, int32_t status) {
    bool reportFailure = false;
    {
        MutexGuard guard(lock_);
        if (Record* r = recordLocked(device)) {
            // Only a record with no attempt pending and no service connected goes away. If a
            // profile attempt began in the meantime, the record stays until that attempt's result
            // arrives.
            if (r->pendingAttempts == 0 && r->connectedServices == 0) eraseLocked(device);
            // A failure is reported only for a tracked device and only during pairing. `r` may
            // already be freed by the line above, so it is not read here.
            reportFailure = status != 0 && pairingInProgress_;
        }
    }
    if (reportFailure) hooks().reportPairingFailure(device, status);
    updateConnectionActivity();
}

void ConnectionManager::profileConnectionAttempt(Device* device, uint32_t serviceMask, int32_t profileKind,
                                                 bool incoming) {
    kLog.notice("Received %{public}s connection attempt for \"%{public}s\" profile on device %{private}s",
                incoming ? "incoming" : "outgoing", Profile::getKindName(profileKind), DescribeDevice(device));
    {
        MutexGuard guard(lock_);
        if (Record* r = recordLocked(device)) {
            kLog.notice("Already tracking an %{public}s connection for device %{private}s with %d pending attempt(s)",
                        r->incoming ? "incoming" : "outgoing", DescribeDevice(device), int(r->pendingAttempts));
            // One overlapping bit is enough to ignore the whole attempt. Counting a repeat would
            // leave `pendingAttempts` too high, as the first result clears the bit and a second
            // one for it is turned away. Nothing changed, so the progress update is skipped as
            // well.
            if (serviceMask & r->pendingServices) {
                kLog.notice("Ignoring duplicate connection attempt for service 0x%x", serviceMask);
                return;
            }
            r->pendingServices |= serviceMask;
            r->incoming = incoming;
            // A connected device returns to Connecting when a further service is tried. Its
            // `connectedServices` are kept, so it still counts as connected.
            r->state = kStateConnecting;
            // Stops at the 8-bit maximum; wrapping to 0 would make the next result look like the
            // last one outstanding.
            if (r->pendingAttempts < UINT8_MAX) ++r->pendingAttempts;
        } else {
            auto fresh = std::make_unique<Record>();
            fresh->state = kStateConnecting;
            fresh->device = device;
            fresh->incoming = incoming;
            fresh->pendingAttempts = 1;
            fresh->pendingServices = serviceMask;
            records_.push_back(std::move(fresh));
        }
    }
    updateConnectionActivity();
}

// Returns whether no service of the device is left pending. With 0x2000 and 0x1 pending, success
// for 0x2000 leaves the state Connecting and returns false; a failure for 0x1 then sets Connected,
// since 0x2000 is up, and returns true.
bool ConnectionManager::profileConnectionResult(Device* device, uint32_t serviceMask, int32_t profileKind,
                                                int32_t result) {
    kLog.notice("Received connection result for \"%{public}s\" profile on device %{private}s - result was %d",
                Profile::getKindName(profileKind), DescribeDevice(device), result);
    bool reportFailure = false;
    bool done = true;
    {
        MutexGuard guard(lock_);
        if (Record* r = recordLocked(device)) {
            // A result for a service that is not pending on a tracked device changes nothing and
            // posts no notification.
            if ((serviceMask & r->pendingServices) == 0) return false;
            r->pendingServices &= ~serviceMask;
            if (r->pendingAttempts > 0) --r->pendingAttempts;
            const bool nothingPending = r->pendingServices == 0 || r->pendingAttempts == 0;
            if (result == 0) {
                r->connectedServices |= serviceMask;
                if (nothingPending) r->state = kStateConnected;
            } else if (nothingPending) {
                if (r->connectedServices != 0) {
                    r->state = kStateConnected;
                } else {
                    eraseLocked(device);
                    // The record has just been freed. The null makes the `done` test below skip it
                    // and report the device as finished.
                    r = nullptr;
                    reportFailure = pairingInProgress_;
                }
            }
            done = r == nullptr || r->pendingServices == 0;
        } else if (result == 0) {
            // A connection the remote made on its own.
            auto fresh = std::make_unique<Record>();
            fresh->state = kStateConnected;
            fresh->device = device;
            fresh->incoming = true;
            fresh->connectedServices = serviceMask;
            records_.push_back(std::move(fresh));
        }
    }
    // Set only when the last pending service failed, none is connected and pairing is under way.
    // The hook runs after `lock_` is released.
    if (reportFailure) hooks().reportPairingFailure(device, result);
    postToRoot([this, device, result] { notifyDeviceConnected(device, result); });
    updateConnectionActivity();
    return done;
}

// Returns true when the device has no record left. With 0x2001 connected, dropping 0x2000 leaves
// 0x1 and returns false; dropping 0x1 then erases the record, notifies and returns true.
bool ConnectionManager::profileDisconnectionResult(Device* device, uint32_t serviceMask, int32_t profileKind,
                                                   int32_t result, int32_t reason) {
    kLog.notice("Received disconnection result for \"%{public}s\" profile on device %{private}s - result was %d - "
                "reason was %d",
                Profile::getKindName(profileKind), DescribeDevice(device), result, reason);
    {
        MutexGuard guard(lock_);
        Record* r = recordLocked(device);
        // A failed disconnection leaves the record and its services as they are and sends no
        // notification.
        if (result != 0) return r == nullptr;
        if (r) {
            r->connectedServices &= ~serviceMask;
            // Pending services hold the record too, so listeners are not told that a device
            // disconnected while another of its services is still connecting.
            if (r->connectedServices != 0 || r->pendingServices != 0) {
                kLog.debug("There is at least one connected (0x%08x) or pending (0x%08x) service left",
                           r->connectedServices, r->pendingServices);
                return false;
            }
            eraseLocked(device);
        }
    }
    // The result passed on is the constant 0, because non-zero results have already returned
    // above.
    postToRoot([this, device, reason] { notifyDeviceDisconnected(device, 0, reason); });
    return true;
}

// ---- State dump ----------------------------------------------------------------------------

const char* ConnectionManager::stateName(int32_t state) {
    switch (state) {
    case kStateNotConnected: return "Not connected";
    case kStateConnecting: return "Connecting";
    case kStateConnected: return "Connected";
    case kStateSdp: return "SDP";
    default: return "Unknown";
    }
}

void ConnectionManager::statedump() {
    std::vector<Record> records;
    bool pairing, connectingNow;
    {
        MutexGuard guard(lock_);
        // Copies the records by value so the logging below runs without `lock_` and prints one
        // consistent snapshot of records and flags.
        for (const auto& r : records_) records.push_back(*r);
        pairing = pairingInProgress_;
        connectingNow = connectionInProgress_;
    }
    kLog.notice("statedump: ----------------- Connection Manager ----------------");
    kLog.notice("statedump: Pairing in progress: %{public}s", pairing ? "Yes" : "No");
    kLog.notice("statedump: Connection in progress: %{public}s", connectingNow ? "Yes" : "No");
    kLog.notice("statedump: Connections:");
    for (const Record& r : records) {
        kLog.notice("statedump: %s", DescribeDevice(r.device));
        kLog.notice("statedump:    State: %{public}s", stateName(r.state));
        kLog.notice("statedump:    Direction: %{public}s", r.incoming ? "Incoming" : "Outgoing");
        kLog.notice("statedump:    Connected services: %{public}s", ServiceManager::describeMask(r.connectedServices));
        kLog.notice("statedump:    Pending services: %{public}s", ServiceManager::describeMask(r.pendingServices));
    }
}

} // namespace kelp
