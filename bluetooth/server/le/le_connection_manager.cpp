/*
 * Keeps the devices the daemon wants linked in step with the controller's white list and runs one
 * auto-connection over that list. Requests change the lists under mutex_; stack callbacks come in
 * on the stack thread and mostly post to the LE client queue, where the handlers advance two state
 * machines, one for the connection attempt and one for pausing. A running attempt is normally
 * cancelled before its list or scan timing changes, so changes wanted meanwhile wait on deferred
 * lists until the cancellation is over. The Environment carries the calls to the stack, the
 * settings and the power code, and takes the stack lock after mutex_.
 */
#include "bluetooth/server/le/le_connection_manager.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <type_traits>

#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/le/le_restart.h"
#include "bluetooth/server/core/power_assertion.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Connection");

// Running into either of the first two limits restarts the daemon. The white-list limit also
// bounds how long mutex_ can stay held, because addToWhiteList and removeFromWhiteList wait for
// the stack without letting go of it.
constexpr uint64_t kWhiteListWaitMs = 5000;
constexpr uint64_t kAllDisconnectedWaitMs = 5000;
constexpr uint64_t kHighPriorityWindowMs = 6000;
constexpr uint64_t kDisconnectionAssertionMs = 3000;
// Scan timing of the auto-connection, 0.625 ms units.
constexpr uint16_t kFastScan = 48, kSlowInterval = 480, kSlowWindow = 48, kBatteryWindow = 20;

// A white-list change in flight: set before the stack call, cleared by the
// stack's completion, waited for by the request.
struct WhiteListCompletion {
    // Separate from the manager's mutex_, which the waiting request keeps, so that the stack
    // thread can report the completion without needing mutex_.
    Mutex mutex;
    Condition condition;
    bool pending = false;

    void complete() {
        MutexGuard guard(mutex);
        pending = false;
        condition.broadcast();
    }
    // False when it did not come within the limit.
    bool wait() {
        MutexGuard guard(mutex);
        // The deadline is fixed once, so an early wakeup does not extend the limit. Starting at
        // 1000 the deadline is 6000; a wakeup at 3500 with the change still pending waits for the
        // remaining 2500 ms only.
        const uint64_t deadline = ZB_Time_NowMs() + kWhiteListWaitMs;
        while (pending) {
            const uint64_t now = ZB_Time_NowMs();
            // Answers with the flag and not with plain false: a completion that lands just as the
            // wait runs out still counts as success.
            if (now >= deadline || !condition.waitFor(guard, deadline - now)) return !pending;
        }
        return true;
    }
    // Turned on before the stack call, because the completion may arrive on another thread before
    // that call returns; setting it afterwards would overwrite the completion and let wait run to
    // its limit. Turned off again when the stack refuses the call.
    void set(bool on) {
        MutexGuard guard(mutex);
        pending = on;
    }
};
// Made on first use and never destroyed, so a late stack callback still finds it. One object for
// adds is enough, because the request holds mutex_ until its change has completed and a second add
// cannot start in between.
WhiteListCompletion& addCompletion() {
    static auto* c = new WhiteListCompletion();
    return *c;
}
WhiteListCompletion& removeCompletion() {
    static auto* c = new WhiteListCompletion();
    return *c;
}

// Guards the installed hooks alone. It is a leaf lock: nothing else is locked while it is held.
std::mutex& commandsMutex() {
    static auto* m = new std::mutex();
    return *m;
}
LeConnectionManager::ControllerCommands& commands() {
    static auto* c = new LeConnectionManager::ControllerCommands();
    return *c;
}
// Hands out a copy, so the hook itself runs after the lock is released. A hook may therefore take
// its time or install new commands, and a replacement made meanwhile does not disturb a call
// already under way.
LeConnectionManager::ControllerCommands installedCommands() {
    std::lock_guard<std::mutex> lock(commandsMutex());
    return commands();
}

std::string uuidText(const LeDeviceUuid& uuid) { return LeDeviceUuidString(uuid); }

// ---- Stack callbacks: stack thread, they only log and post ---------------------------------

LeConnectionManager* manager() { return LeConnectionManager::instance(); }

void connectionCompleteCallback(const uint8_t* typedAddr, ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    const uint64_t address = typedAddr != nullptr ? PackStackAddress(typedAddr) : 0;
    // The role is read here, on the stack thread, because the link may be gone by the time the
    // queue runs the handler; the handler checks separately whether it is still active. A
    // completion without a connection, such as a failed attempt, counts as outgoing, and one
    // without an address is passed on as address 0.
    const bool incoming = connection != nullptr && LE_ConnectionIsSlave(connection);
    kLog.notice("%s LE Connection complete for handle %p address %{private}s with status %d",
                incoming ? "Incoming" : "Outgoing", (void*)connection, LeAddressToString(address).c_str(),
                int(status));
    GetShoalkitQueue()->async([=] { manager()->handleConnectionCompleteCallback(address, incoming, connection, status); });
}

void disconnectedCallback(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    // The identity address when the link has one, else the peer's.
    uint8_t typed[7] = {};
    const uint64_t address = LE_GetConnectionAddress(connection, typed, nullptr) == 0 ? PackStackAddress(typed) : 0;
    // Address and role are taken from the stack now and travel with the posted work as plain
    // values. The handler afterwards uses the connection pointer only as a key into connected_ and
    // does not ask the stack about it.
    const int localRole = LE_ConnectionIsSlave(connection) ? 1 : 0;
    kLog.notice("LE Link disconnected for handle %p address %{private}s with reason %d", (void*)connection,
                LeAddressToString(address).c_str(), int(reason));
    GetShoalkitQueue()->async(
        [=] { manager()->handleDisconnectionCompleteCallback(address, connection, localRole, reason); });
}

void connectionCancelledCallback(ZB_STATUS status) {
    kLog.notice("LE Connection Cancelled with status %d", int(status));
    GetShoalkitQueue()->async([=] { manager()->handleConnectionCancelledCallback(status); });
}

void connectionUpdatedCallback(ZB_HCI_CONNECTION* connection, uint16_t interval, uint16_t latency, uint16_t timeout,
                               uint16_t ceLength) {
    kLog.notice("LE Connection Parameters Updated for handle %p, interval:%d slave latency:%d suprvisionTO:%d "
                "maxCELen:%d",
                (void*)connection, int(interval), int(latency), int(timeout), int(ceLength));
    GetShoalkitQueue()->async(
        [=] { manager()->handleConnectionParametersUpdated(connection, interval, latency, timeout); });
}

// Answered later, through the stack, once the LE client queue has decided.
ZB_STATUS parameterRequestCallback(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t minInterval,
                                   uint16_t maxInterval, uint16_t latency, uint16_t timeout) {
    // The identifier travels along because the later answer has to name the request it belongs to.
    // Returning 0 here says nothing about whether the parameters will be accepted.
    GetShoalkitQueue()->async([=] {
        manager()->handleRemoteConnectionParameterRequest(connection, identifier, minInterval, maxInterval, latency,
                                                          timeout);
    });
    return 0;
}

void linkReadyCallback(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    kLog.notice("LE Link Ready for handle %p with status %d", (void*)connection, int(status));
    GetShoalkitQueue()->async([=] { manager()->handleLinkReady(connection, status); });
}

void addressChangedCallback(const uint8_t* typedAddr) {
    if (typedAddr == nullptr) return;
    const uint64_t address = PackStackAddress(typedAddr);
    GetShoalkitQueue()->async([=] { manager()->setLocalAddress(address); });
}

// Unlike its neighbours this one does not post. The request that waits for the completion may
// itself be running on the LE client queue, and work posted there could not run until the wait had
// timed out.
void whiteListAddedCallback(const uint8_t* typedAddr, ZB_STATUS status) {
    LeConnectionManager::whiteListAddComplete(typedAddr ? PackStackAddress(typedAddr) : 0, status);
}
void whiteListRemovedCallback(const uint8_t* typedAddr, ZB_STATUS status) {
    LeConnectionManager::whiteListRemoveComplete(typedAddr ? PackStackAddress(typedAddr) : 0, status);
}

void allDisconnectedCallback() {
    kLog.notice("LE All Disconnected with status %d", 0);
    GetShoalkitQueue()->async([] { manager()->handleAllDisconnected(); });
}

// The entries are positional and must follow the order of the struct's members. The tables have
// static lifetime because the stack is given their addresses, and the same address is used again
// to unregister.
const LE_ConnectionCallbacks kConnectionCallbacks = {&connectionCompleteCallback, &disconnectedCallback,
                                                     &connectionCancelledCallback, &connectionUpdatedCallback,
                                                     &linkReadyCallback};
const LE_WhiteListCallbacks kWhiteListCallbacks = {&whiteListAddedCallback, &whiteListRemovedCallback};
} // namespace

// ---- Environment -----------------------------------------------------------------------------

bool LeConnectionManager::Environment::leEnabled() {
    StackLockGuard lock;
    return LE_IsEnabled();
}
ZB_STATUS LeConnectionManager::Environment::setRole(uint8_t role) {
    StackLockGuard lock;
    return LE_GAP_SetRole(role);
}
ZB_STATUS LeConnectionManager::Environment::clearRole(uint8_t role) {
    StackLockGuard lock;
    return LE_GAP_ClearRole(role);
}
// Works on internal builds only. A setting that is absent leaves the stack's delay untouched.
void LeConnectionManager::Environment::applyForcedConnectionDelay() {
    DebugSettings* settings = DebugSettings::instance();
    if (!settings->isInternalBuild()) return;
    int32_t delay = 0;
    if (!settings->getInt("CONNECTION", "ForceConnectionDelay", &delay)) {
        kLog.notice("Could not find ForceConnectionDelay");
        return;
    }
    kLog.notice("ForceConnectionDelay=%d", int(delay));
    // Checked before the conversion to unsigned: -1 would otherwise become 4294967295.
    if (delay < 0) return; // not a delay
    StackLockGuard lock;
    LE_GAP_SetForceConnectionDelay(uint32_t(delay));
}

void LeConnectionManager::Environment::resetConnectionAttempt() {
    StackLockGuard lock;
    LE_ResetConnectionAttempt();
}

// Registers in a fixed order and returns the first failure, which makes stackWillStart stop there.
// The result of installing the parameter request handler is ignored, so that step alone never
// makes the start fail.
ZB_STATUS LeConnectionManager::Environment::registerCallbacks() {
    StackLockGuard lock;
    ZB_STATUS status = LE_RegisterConnectionCallbacks(&kConnectionCallbacks);
    if (status != 0) {
        kLog.error("Failed to set connection callbacks with result %{bluetooth:ZB_STATUS}u", unsigned(status));
        return status;
    }
    status = LE_GAP_RegisterAddressChangeCallback(&addressChangedCallback);
    if (status != 0) {
        kLog.error("Failed to set address change callbacks with result %{bluetooth:ZB_STATUS}u", unsigned(status));
        return status;
    }
    status = LE_WhiteList_RegisterCallbacks(&kWhiteListCallbacks);
    if (status != 0) {
        kLog.error("Failed to add whitelist callbacks with result %{bluetooth:ZB_STATUS}u", unsigned(status));
        return status;
    }
    (void)LE_RegisterConnectionParameterRequestHandler(&parameterRequestCallback);
    return 0;
}

void LeConnectionManager::Environment::unregisterCallbacks() {
    StackLockGuard lock;
    LE_UnregisterConnectionCallbacks(&kConnectionCallbacks);
    LE_GAP_UnregisterAddressChangeCallback(&addressChangedCallback);
}

void LeConnectionManager::Environment::setDataLengthOverride(uint16_t octets) {
    StackLockGuard lock;
    LE_SetTxLengthOverride(octets);
}

namespace {
// A stack call on a typed address in the stack's byte order.
ZB_STATUS withStackAddress(uint64_t address, ZB_STATUS (*call)(const uint8_t* typedAddr)) {
    // The callee gets a pointer into this frame, valid only until it returns. The conversion is
    // done before the stack lock is taken, which keeps the locked part down to the call itself.
    uint8_t bytes[7];
    LeAddressToStackBytes(address, bytes);
    StackLockGuard lock;
    return call(bytes);
}
} // namespace

ZB_STATUS LeConnectionManager::Environment::addToWhiteList(uint64_t address) {
    return withStackAddress(address, &LE_WhiteList_Add);
}
ZB_STATUS LeConnectionManager::Environment::removeFromWhiteList(uint64_t address) {
    return withStackAddress(address, &LE_WhiteList_Remove);
}
ZB_STATUS LeConnectionManager::Environment::clearWhiteList() {
    StackLockGuard lock;
    return LE_WhiteList_Clear();
}
ZB_STATUS LeConnectionManager::Environment::startAutoConnection(uint16_t interval, uint16_t window) {
    StackLockGuard lock;
    return LE_GAP_StartAutoConnection(interval, window);
}
ZB_STATUS LeConnectionManager::Environment::cancelConnection() {
    StackLockGuard lock;
    return LE_GAP_CancelConnection();
}
bool LeConnectionManager::Environment::isAutoConnectionRunning(uint16_t interval, uint16_t window) {
    // Both questions are asked under one lock, so they describe the same attempt. True only when
    // an attempt is in progress and it scans with exactly this interval and window.
    StackLockGuard lock;
    return LE_IsConnectionInProgress() && LE_PendingConnectionUsesScan(interval, window);
}
ZB_STATUS LeConnectionManager::Environment::disconnect(ZB_HCI_CONNECTION* connection) {
    StackLockGuard lock;
    return LE_Disconnect(connection);
}
ZB_STATUS LeConnectionManager::Environment::disconnectAddress(uint64_t address) {
    return withStackAddress(address, &LE_DisconnectAddress);
}
ZB_STATUS LeConnectionManager::Environment::disconnectAll() {
    StackLockGuard lock;
    // The stack reports the end through allDisconnectedCallback, which posts handleAllDisconnected
    // to the LE client queue. Whoever waits for that must not be occupying the queue.
    return LE_DisconnectAll(&allDisconnectedCallback);
}
bool LeConnectionManager::Environment::isLinkActive(ZB_HCI_CONNECTION* connection) {
    StackLockGuard lock;
    return LE_GetConnection(connection) != nullptr;
}
bool LeConnectionManager::Environment::isSlave(ZB_HCI_CONNECTION* connection) {
    StackLockGuard lock;
    return LE_ConnectionIsSlave(connection);
}
void LeConnectionManager::Environment::linkParameters(ZB_HCI_CONNECTION* connection, uint16_t* interval,
                                                      uint16_t* latency, uint16_t* timeout) {
    StackLockGuard lock;
    *interval = LE_GetInterval(connection);
    *latency = LE_GetLatency(connection);
    *timeout = LE_GetSupervisionTimeout(connection);
}
bool LeConnectionManager::Environment::isEncrypted(ZB_HCI_CONNECTION* connection) {
    StackLockGuard lock;
    return LE_SMP_IsEncrypted(connection);
}
uint16_t LeConnectionManager::Environment::handleOf(ZB_HCI_CONNECTION* connection) {
    StackLockGuard lock;
    return ZB_HCI_HandleFromConnection(connection);
}
void LeConnectionManager::Environment::post(std::function<void()> work) { GetShoalkitQueue()->async(std::move(work)); }
void LeConnectionManager::Environment::after(uint64_t delayMs, std::function<void()> work) {
    GetShoalkitQueue()->asyncAfter(delayMs, std::move(work));
}
uint64_t LeConnectionManager::Environment::nowMs() { return ZB_Time_NowMs(); }
// A failed query counts as screen off, which leads getConnectionScanParameters to the smaller
// window unless the device is charging.
bool LeConnectionManager::Environment::screenOn() {
    bool on = false;
    return SystemSettings::instance()->isScreenOn(on) == 0 && on;
}
bool LeConnectionManager::Environment::onExternalPower() {
    bool charging = false;
    uint8_t percentage = 0;
    // Only the charging flag matters; the percentage is fetched because the call returns both. A
    // failed query counts as running on battery.
    return SystemSettings::instance()->getBatteryState(charging, percentage) == 0 && charging;
}
ZB_STATUS LeConnectionManager::Environment::updateConnectionParameters(ZB_HCI_CONNECTION* connection,
                                                                      uint16_t minInterval, uint16_t maxInterval,
                                                                      uint16_t latency, uint16_t timeout,
                                                                      uint16_t ceMin, uint16_t ceMax) {
    StackLockGuard lock;
    return LE_GAP_UpdateConnectionParameters(connection, minInterval, maxInterval, latency, timeout, ceMin, ceMax);
}
ZB_STATUS LeConnectionManager::Environment::respondToParameterRequest(ZB_HCI_CONNECTION* connection,
                                                                     uint8_t identifier, bool accept,
                                                                     uint16_t minInterval, uint16_t maxInterval,
                                                                     uint16_t latency, uint16_t timeout,
                                                                     uint16_t ceMin, uint16_t ceMax) {
    StackLockGuard lock;
    return LE_RespondConnectionParameterUpdate(connection, identifier, accept ? 1 : 0, minInterval, maxInterval,
                                               latency, timeout, ceMin, ceMax);
}
bool LeConnectionManager::Environment::parameterUpdatesDisabled() {
    bool disabled = false;
    // An absent setting means that updates stay enabled.
    return DebugSettings::instance()->getBool("LE", "DisableConnectionParameterUpdates", &disabled) && disabled;
}
void LeConnectionManager::Environment::controllerStackDidStart() {
    // Commands are optional. One that has not been installed is skipped silently, here and in the
    // three methods below.
    if (auto c = installedCommands(); c.stackDidStart) c.stackDidStart();
}
void LeConnectionManager::Environment::setPrioritizationThreshold(ZB_HCI_CONNECTION* connection, uint8_t events) {
    if (auto c = installedCommands(); c.setPrioritizationThreshold) c.setPrioritizationThreshold(handleOf(connection), events);
}
void LeConnectionManager::Environment::markHighPriorityLink(ZB_HCI_CONNECTION* connection) {
    if (auto c = installedCommands(); c.markHighPriorityLink) c.markHighPriorityLink(handleOf(connection));
}
void LeConnectionManager::Environment::addToWhiteListWithParameters(uint64_t address) {
    // 15 ms both ways, no latency, 2 s, CE 6 and 6.
    static const uint16_t values[6] = {12, 12, 0, 200, 6, 6};
    if (auto c = installedCommands(); c.addToWhiteListWithParameters) c.addToWhiteListWithParameters(address, values);
}

void LeConnectionManager::setControllerCommands(ControllerCommands installed) {
    std::lock_guard<std::mutex> lock(commandsMutex());
    commands() = std::move(installed);
}

LeConnectionManager::Environment::Environment() = default;
LeConnectionManager::Environment::~Environment() = default;

// Can be called repeatedly with the same value: a second hold keeps the existing assertion and a
// second release finds nothing to drop. The mutex covers the check and the change together, so two
// callers cannot both create one.
void LeConnectionManager::Environment::holdHighPriorityScanAssertion(bool held) {
    std::lock_guard<std::mutex> lock(assertionMutex_);
    if (!held)
        highPriorityScan_.reset();
    else if (!highPriorityScan_)
        highPriorityScan_ = PowerAssertion::create("com.corvex.bluetooth.LeConnectionManager.HighPriorityScan");
}

void LeConnectionManager::Environment::holdDisconnectionAssertion(uint64_t ms) {
    std::shared_ptr<PowerAssertion> assertion =
        PowerAssertion::create("com.corvex.bluetooth.LeConnectionManager.DisconnectionTimer");
    // The empty closure is the timer. It owns the assertion through the shared pointer, so the
    // assertion lives until the queue has run and destroyed the closure, about ms milliseconds
    // later. Each call makes an assertion of its own, so overlapping disconnections do not cut one
    // another short.
    if (assertion) after(ms, [assertion] {});
}
void LeConnectionManager::Environment::publishConnectionCount(int32_t count) {
    // The count is captured by value and delivered on the root queue, so DaemonServer is not
    // called with mutex_ held. Posting in order also keeps a later count from being overtaken by
    // an earlier one.
    GetRootQueue()->async([count] { DaemonServer::instance()->setLeConnectionCount(count); });
}
void LeConnectionManager::Environment::restartDaemon(int32_t reason) {
    RestartDaemonFromLeManager(reason, "LE connections");
}
// Logs the reason as a fault and asks for a restart with reason 0. Callers carry on with their
// bookkeeping after this call, so code placed behind it must still cope with being reached.
void LeConnectionManager::Environment::abortDaemon(const char* why) {
    kLog.fault("%s", why);
    restartDaemon(0);
}


// ---- Object ----------------------------------------------------------------------------------

LeConnectionManager* LeConnectionManager::instance() {
    static LeConnectionManager* m = new LeConnectionManager();
    return m;
}

// Null arguments select the real environment, owned by this object, and the shared device manager.
// An environment passed in stays the caller's and must outlive the manager, which keeps only a
// plain pointer to it.
LeConnectionManager::LeConnectionManager(Environment* environment, LeDeviceManager* devices)
    : env_(environment), devices_(devices != nullptr ? devices : LeDeviceManager::instance()) {
    if (env_ == nullptr) {
        ownEnv_ = std::make_unique<Environment>();
        env_ = ownEnv_.get();
    }
    // The back pointer is set for a passed environment too, so one environment can serve only one
    // manager at a time.
    env_->owner_ = this;
    auto* settings = DebugSettings::instance();
    int32_t value = 0;
    if (settings->getInt("LE", "MaxWhiteListSize", &value)) {
        // Only values above 1 are taken; 1, 0 and negative numbers are logged and leave the
        // default in place. A maxWhiteListSize_ of 0 means that addToWhiteList applies no limit of
        // its own and relies on the stack to say when the list is full.
        if (value > 1) {
            maxWhiteListSize_ = uint8_t(value);
            kLog.notice("Using override value (%d) for max number of devices in connection whitelist",
                        int(maxWhiteListSize_));
        } else {
            kLog.error("Ignoring invalid override value (%d) for max number of devices in connection whitelist",
                       int(value));
        }
    }
    value = 0;
    // Zero stands for no override, here and again in stackWillStart, which hands the value to the
    // stack at each start.
    if (settings->getInt("LE", "DataLength", &value) && value != 0) {
        dataLengthOverride_ = uint16_t(value);
        kLog.notice("Using override value %d ms for LE data length", int(dataLengthOverride_));
    }
    value = 0;
    if (settings->getInt("LE", "AllowAllConnectionParameterUpdates", &value)) {
        if (value != 0) {
            allowAllParameterUpdates_ = true;
            kLog.notice("Allow all connection parameters from remote request");
        } else {
            kLog.error("Ignoring invalid override value (%d) for connection parameter updates", int(value));
        }
    }
}

LeConnectionManager::~LeConnectionManager() = default;

// Kept out of the constructor: a manager built on its own hears neither stack nor screen events
// until this is called. Both lists hold a plain pointer, so unregisterListeners has to run before
// the object goes away.
void LeConnectionManager::registerListeners() {
    StackManager::instance()->stackEventListeners().add(this);
    SystemSettings::instance()->screenStateListeners.add(this);
}

void LeConnectionManager::unregisterListeners() {
    StackManager::instance()->stackEventListeners().remove(this);
    SystemSettings::instance()->screenStateListeners.remove(this);
}

const char* LeConnectionManager::connectionStateName(int state) {
    // The index is the numeric value of the state, so the names must stay in the order of the
    // constants. Anything outside 0 to 3 gives UNKNOWN instead of reading past the table.
    static const char* names[] = {"Idle", "Connecting", "Cancelling", "Cancelled"};
    return state >= 0 && state <= 3 ? names[state] : "UNKNOWN";
}

const char* LeConnectionManager::managerStateName(int state) {
    static const char* names[] = {"Active", "Pausing", "Paused", "Resuming"};
    return state >= 0 && state <= 3 ? names[state] : "UNKNOWN";
}

void LeConnectionManager::addListener(LeConnectionManagerListener* listener, bool highPriority) {
    (highPriority ? highPriorityListeners_ : listeners_).add(listener);
}

void LeConnectionManager::removeListener(LeConnectionManagerListener* listener) {
    // Taken off both lists, because the caller does not say with which priority the listener was
    // added.
    highPriorityListeners_.remove(listener);
    listeners_.remove(listener);
}

// A device counts as connecting while it is on any of the three lists: in the controller's white
// list, waiting for room in it, or waiting for a cancellation or a resume. A device on
// pendingRemove_ still counts until its removal is carried out. The caller holds mutex_.
bool LeConnectionManager::isConnectingLocked(const LeDeviceUuid& device) const {
    return whiteList_.count(device) != 0 || overflow_.count(device) != 0 || pendingAdd_.count(device) != 0;
}

// A linear search, since connected_ is keyed by device. The pointer is only compared and never
// followed, so a connection that has already ended is fine to ask about and simply gives no
// result. The caller holds mutex_.
std::optional<LeDeviceUuid> LeConnectionManager::deviceOfConnectionLocked(const void* connection) const {
    for (const auto& [uuid, link] : connected_)
        if (link == connection) return uuid;
    return std::nullopt;
}

// ---- Requests --------------------------------------------------------------------------------

int32_t LeConnectionManager::connect(const LeDeviceUuid& device) {
    const std::string name = uuidText(device);
    kLog.notice("Connect called to \"%{public}s\"", name.c_str());
    // The checks and the placing below happen under one hold of mutex_, so no event handler can
    // change the lists in between. Helpers called from here lock mutex_ again, which works only
    // because it can be taken repeatedly by its holder.
    MutexGuard guard(mutex_);
    if (!devices_->isKnownDevice(device)) {
        kLog.error("Ignoring connection request for unknown device \"%{public}s\"", name.c_str());
        return kLeConnectionUnknownDevice;
    }
    // A repeated request is a success without effect; the device keeps the place it already has.
    if (isConnectingLocked(device)) {
        kLog.notice("Already trying to connect device \"%s\"", name.c_str());
        return 0;
    }
    if (connected_.count(device) != 0) {
        if (disconnecting_.count(device) != 0) {
            kLog.notice("Device \"%s\" as it is already connected and in the process of disconnecting", name.c_str());
            return kLeConnectionAlreadyConnectedDisconnecting;
        }
        kLog.notice("Cannot connect device \"%s\" as it is already connected", name.c_str());
        return kLeConnectionAlreadyConnected;
    }
    kLog.notice("Current state when trying to connect %s(%d)", connectionStateName(connectionState_),
                connectionState_);
    // While pausing, paused or resuming, nothing may reach the white list. The device waits on the
    // deferred list, and the request still reports success because the list is worked off once the
    // manager is active again.
    if (managerState_ != kLeManagerActive) {
        deferAddToWhiteList(device);
        return 0;
    }
    const bool processList = placeForConnection(
        device, {"Adding device to connecting list", "Lets wait for the controller, cancelling",
                 "will add the device to connecting list once we're done with the pending cancelation",
                 "adding the device to connecting list , will wait for cancelation to complete before trying to "
                 "connect to it."});
    // Posted even when processList is false, because processOutgoingConnections also opens the
    // fast-scan window, and the attempt that follows a cancellation should profit from it.
    env_->post([this, processList] { processOutgoingConnections(processList); });
    return 0;
}

bool LeConnectionManager::placeForConnection(const LeDeviceUuid& device, const std::array<const char*, 4>& logs) {
    // The index is clamped to the last entry, so an unexpected state logs the fourth text instead
    // of reading past the array. It shares that text with the default branch of the switch.
    kLog.notice("%s", logs[std::min(connectionState_, int(kLeConnCancelled))]);
    // Returns true only in the idle state, where the caller has to start the attempt itself. In
    // the other states an event still to come from the stack leads back to idle, and its handler
    // starts the next attempt. When the cancel succeeds, the device must be deferred after it and
    // not before: cancelPendingConnections(true) empties the deferred list and would drop the
    // device.
    switch (connectionState_) {
    case kLeConnIdle: addToWhiteList(device); return true;
    case kLeConnConnecting:
        // The running attempt is cancelled; the device joins once it is over,
        // or now when there was nothing to cancel.
        if (cancelPendingConnections(true) != 0)
            addToWhiteList(device);
        else
            deferAddToWhiteList(device);
        return false;
    case kLeConnCancelling: deferAddToWhiteList(device); return false;
    // The cancellation has succeeded and only its connection complete event is outstanding. The
    // list is free to change, so the device goes in at once, and that event starts the attempt.
    default: addToWhiteList(device); return false;
    }
}

void LeConnectionManager::processOutgoingConnections(bool processConnectingList) {
    MutexGuard guard(mutex_);
    // The state is checked again because the manager may have been paused between the request and
    // this run on the queue.
    if (managerState_ != kLeManagerActive) {
        kLog.notice("Not processing outgoing connections. LE Connection State=%s LE Connection Manager State=%s "
                    "processConnectingList:%d",
                    connectionStateName(connectionState_), managerStateName(managerState_),
                    int(processConnectingList));
        return;
    }
    // Armed before the devices are processed, so that getConnectionScanParameters already sees the
    // open window and the first attempt scans at full speed.
    armScanLevelExpirationTimer();
    if (processConnectingList) processConnectingDevices();
}

int32_t LeConnectionManager::disconnect(const LeDeviceUuid& device) {
    const std::string name = uuidText(device);
    kLog.notice("Disconnect called to \"%{public}s\"", name.c_str());
    MutexGuard guard(mutex_);
    if (disconnecting_.count(device) != 0) {
        kLog.notice("Already trying to disconnect device \"%s\"", name.c_str());
        return 0;
    }
    if (isConnectingLocked(device) || connected_.count(device) != 0) {
        // Only accepted here and carried out on the queue. The device may connect, drop or be
        // disconnected by another caller in between, so performDisconnect repeats every check.
        env_->post([this, device] { performDisconnect(device); });
        return 0;
    }
    kLog.notice("Cannot disconnect device \"%s\" as it is not connecting or connected!", name.c_str());
    return kLeConnectionNotConnected;
}

void LeConnectionManager::performDisconnect(const LeDeviceUuid& device) {
    const std::string name = uuidText(device);
    MutexGuard guard(mutex_);
    if (disconnecting_.count(device) != 0) {
        kLog.notice("Device \"%{public}s\" is already disconnecting", name.c_str());
        return;
    }
    const bool connecting = isConnectingLocked(device);
    auto link = connected_.find(device);
    if (!connecting && link == connected_.end()) {
        kLog.error("Device \"%{public}s\" is not connected nor pending connection", name.c_str());
        return;
    }
    if (link != connected_.end()) {
        kLog.notice("Disconnecting connected device \"%{public}s\"", name.c_str());
        // The mark makes further disconnect requests succeed without effect and makes connect
        // refuse the device. It also tells handleDisconnectionCompleteCallback that the end was
        // wanted, so no retry follows. The entry in connected_ stays until that event arrives.
        disconnecting_.insert(device);
        env_->disconnect(link->second);
        return;
    }
    // An overflowed device never reached the controller, so forgetting it is enough and the
    // running attempt is left alone.
    if (overflow_.erase(device) != 0) {
        kLog.notice("Removing device \"%{public}s\" from connection overflow list", name.c_str());
        return;
    }
    kLog.notice("\"Disconnecting\" pending device \"%{public}s\"", name.c_str());
    // What happens to a white-listed device depends on the attempt. Once cancelled, the list can
    // be changed now; while cancelling, the removal waits for the end; while connecting, a cancel
    // has to be issued first.
    switch (connectionState_) {
    case kLeConnCancelled: removeFromWhiteList(device); break;
    case kLeConnCancelling: deferRemoveFromWhiteList(device); break;
    case kLeConnConnecting:
        kLog.notice("cancelling, waiting for controller before removing from whitelist");
        // When the cancel is refused, the link may already be coming up. Marking the device as
        // disconnecting makes handleConnectionCompleteCallback take the link down as soon as it
        // appears. When the cancel goes through, the removal is done by
        // processPendingWhiteListChanges.
        if (cancelPendingConnections(true) != 0)
            disconnecting_.insert(device);
        else
            deferRemoveFromWhiteList(device);
        break;
    default:
        // Only on the deferred list: taking it off is the whole disconnect.
        pendingAdd_.erase(device);
        break;
    }
}

bool LeConnectionManager::hasDevice(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    return connected_.count(device) != 0;
}

bool LeConnectionManager::isReady(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    return ready_.count(device) != 0;
}

bool LeConnectionManager::isConnecting(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    return isConnectingLocked(device);
}

bool LeConnectionManager::isDisconnecting(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    return disconnecting_.count(device) != 0;
}

bool LeConnectionManager::getConnection(const LeDeviceUuid& device, ZB_HCI_CONNECTION** connection) {
    MutexGuard guard(mutex_);
    auto it = connected_.find(device);
    if (it == connected_.end()) return false;
    if (connection != nullptr) *connection = it->second;
    return true;
}

bool LeConnectionManager::getConnection(const LeDeviceUuid& device, uint16_t* handle) {
    ZB_HCI_CONNECTION* connection = nullptr;
    if (!getConnection(device, &connection)) return false;
    // Asks the environment only after the lookup succeeded; on false the caller's handle is left
    // unchanged.
    if (handle != nullptr) *handle = env_->handleOf(connection);
    return true;
}

bool LeConnectionManager::getUuidForConnection(const void* connection, LeDeviceUuid* uuid) {
    MutexGuard guard(mutex_);
    auto found = deviceOfConnectionLocked(connection);
    if (!found) return false;
    if (uuid != nullptr) *uuid = *found;
    return true;
}

std::optional<LeDeviceUuid> LeConnectionManager::getDeviceForConnection(const void* connection) {
    MutexGuard guard(mutex_);
    return deviceOfConnectionLocked(connection);
}

std::vector<LeDeviceUuid> LeConnectionManager::getConnectedDeviceUuids() {
    MutexGuard guard(mutex_);
    std::vector<LeDeviceUuid> out;
    for (const auto& entry : connected_) out.push_back(entry.first);
    return out;
}

std::vector<LeDeviceUuid> LeConnectionManager::getConnectingDeviceUuids() {
    MutexGuard guard(mutex_);
    std::vector<LeDeviceUuid> out;
    // Gathers the same three lists that isConnectingLocked looks at, with the devices the
    // controller already knows first, so the two answers agree.
    for (const auto& entry : whiteList_) out.push_back(entry.first);
    out.insert(out.end(), overflow_.begin(), overflow_.end());
    out.insert(out.end(), pendingAdd_.begin(), pendingAdd_.end());
    return out;
}

bool LeConnectionManager::hasConnections() {
    MutexGuard guard(mutex_);
    return !connected_.empty();
}

bool LeConnectionManager::isLinkEncrypted(const LeDeviceUuid& device) {
    ZB_HCI_CONNECTION* connection = nullptr;
    // Held over both the lookup and the query, so the device's entry cannot be removed between
    // them. getConnection takes the same mutex again.
    MutexGuard guard(mutex_);
    if (!getConnection(device, &connection)) return false;
    return env_->isEncrypted(connection);
}

uint8_t LeConnectionManager::getConnectionRole(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    // 255 stands for not connected. Otherwise the answer is the local side's role, 0 for central
    // and 1 for peripheral.
    if (connected_.count(device) == 0) return 255;
    return devices_->isLocalCentral(device) ? 0 : 1;
}

void LeConnectionManager::addLowLatencyDevice(const LeDeviceUuid& device) {
    kLog.notice("Device \"%{public}s\" requires low latency", uuidText(device).c_str());
    MutexGuard guard(mutex_);
    // The need lasts for one connection at most: handleDisconnectionCompleteCallback takes the
    // device off again, and so does a stack stop. It has to be registered before the connection
    // completes to influence the white-list entry and the first interval check.
    lowLatency_.insert(device);
}

void LeConnectionManager::removeLowLatencyDevice(const LeDeviceUuid& device) {
    kLog.notice("Device \"%{public}s\" does not require low latency", uuidText(device).c_str());
    MutexGuard guard(mutex_);
    lowLatency_.erase(device);
}

uint64_t LeConnectionManager::getLocalLeAddress() {
    MutexGuard guard(mutex_);
    return localAddress_;
}

int32_t LeConnectionManager::pauseConnectionManager() {
    MutexGuard guard(mutex_);
    kLog.notice("pauseConnectionManager called, LeConnectionState=%s LeConnectionManagerState=%s",
                connectionStateName(connectionState_), managerStateName(managerState_));
    if (managerState_ != kLeManagerActive) {
        kLog.error("Invalid state");
        return kLeConnectionManagerInvalidState;
    }
    // Pausing is entered first, because the connection complete event that ends a cancellation
    // moves the white list to the deferred list only in this state. From connecting the path is:
    // cancel, cancelling, cancelled, connection complete, idle, and setConnectionState then turns
    // pausing into paused.
    setManagerState(kLeManagerPausing);
    switch (connectionState_) {
    case kLeConnCancelling:
    case kLeConnCancelled:
        kLog.notice("We're in the middle of connection cancellation - will pause when idle");
        break;
    case kLeConnConnecting:
        kLog.notice("We're trying to connect - cancelling all connections, will pause when idle");
        cancelPendingConnections(true);
        break;
    default:
        kLog.notice("We're idle, lets move on");
        // With no attempt running there is no event to wait for, so paused is reached within this
        // call and the listeners hear of it before the method returns.
        setManagerState(kLeManagerPaused);
        break;
    }
    return 0;
}

int32_t LeConnectionManager::resumeConnectionManager() {
    MutexGuard guard(mutex_);
    kLog.notice("resumeConnectionManager called, LeConnectionState=%s LeConnectionManagerState=%s",
                connectionStateName(connectionState_), managerStateName(managerState_));
    // Only a finished pause can be resumed. A call that comes while the manager is still pausing
    // is refused, and the caller has to wait for connectionManagerPaused.
    if (managerState_ != kLeManagerPaused) {
        kLog.error("Invalid state");
        return kLeConnectionManagerInvalidState;
    }
    kLog.notice("Resuming LE Connection Manager");
    setManagerState(kLeManagerResuming);
    // Success is reported although the manager is not active yet; setConnectionState finishes the
    // step when the attempt reaches idle.
    if (connectionState_ != kLeConnIdle) {
        kLog.notice("We're doing something else right now, will resume when idle");
        return 0;
    }
    kLog.notice("We're idle, lets move on");
    // The order matters. processConnectingDevices refuses to run unless the manager is active, the
    // deferred devices must be in the white list before an attempt starts over it, and the window
    // must be open before the scan timing is picked.
    setManagerState(kLeManagerActive);
    processPendingWhiteListChanges();
    armScanLevelExpirationTimer();
    processConnectingDevices();
    return 0;
}

// ---- States ----------------------------------------------------------------------------------

void LeConnectionManager::setConnectionState(int state) {
    // The power assertion is held only while an attempt is under way inside the fast window. With
    // a deadline of 16000, going to connecting at 12000 takes it, and a change at 16000 releases
    // it because the comparison is strict. It is reconsidered only on a state change;
    // scanLevelExpired causes one by cancelling the running attempt.
    const bool windowOpen = highPriorityDeadlineMs_ != 0 && env_->nowMs() < highPriorityDeadlineMs_;
    const bool hold = state != kLeConnIdle && windowOpen;
    if (hold != highPriorityAssertionHeld_) {
        highPriorityAssertionHeld_ = hold;
        env_->holdHighPriorityScanAssertion(hold);
    }
    kLog.notice("Setting new connection state %s(%d) --> %s(%d), current Connection Manager state %s(%d)",
                connectionStateName(connectionState_), connectionState_, connectionStateName(state), state,
                managerStateName(managerState_), managerState_);
    // Stored before the manager's state is settled, so listeners told about a pause or a resume
    // already find the connection state idle.
    connectionState_ = state;
    if (state != kLeConnIdle) return;
    kLog.notice("Idle, checking Connection Manager state");
    // Idle is the point at which a half-finished pause or resume completes. Callers that test
    // managerState_ after setting idle depend on this having happened.
    if (managerState_ == kLeManagerResuming)
        setManagerState(kLeManagerActive);
    else if (managerState_ == kLeManagerPausing)
        setManagerState(kLeManagerPaused);
    else
        kLog.notice("Connection Manager state is settled");
}

void LeConnectionManager::setManagerState(int state) {
    kLog.notice("Setting new Connection Manager State %s(%d) --> %s(%d) current Connection state %s(%d)",
                managerStateName(managerState_), managerState_, managerStateName(state), state,
                connectionStateName(connectionState_), connectionState_);
    managerState_ = state;
    // Only the two settled states are announced, while pausing and resuming stay silent. There is
    // no check for an actual change, so stackWillStop tells listeners of a resume even when the
    // manager was active all along.
    if (state == kLeManagerActive)
        notifyListeners([](LeConnectionManagerListener* l) { l->connectionManagerResumed(); });
    else if (state == kLeManagerPaused)
        notifyListeners([](LeConnectionManagerListener* l) { l->connectionManagerPaused(); });
}

// ---- White list and auto-connection ---------------------------------------------------------

void LeConnectionManager::deferAddToWhiteList(const LeDeviceUuid& device) {
    kLog.notice("Adding \"%{public}s\" to AddToWhitelist list", uuidText(device).c_str());
    // Entering one deferred list leaves the other, so the last request wins: a removal followed by
    // an add ends as an add.
    pendingAdd_.insert(device);
    pendingRemove_.erase(device);
}

void LeConnectionManager::deferRemoveFromWhiteList(const LeDeviceUuid& device) {
    kLog.notice("Adding \"%{public}s\" to RemoveFromWhitelist list", uuidText(device).c_str());
    pendingRemove_.insert(device);
    pendingAdd_.erase(device);
}

void LeConnectionManager::processPendingWhiteListChanges() {
    // Works on a copy taken out of the member, because removeFromWhiteList and addToWhiteList can
    // reach code that changes the deferred lists. The clear afterwards is needed since a
    // moved-from set has no guaranteed content.
    const std::set<LeDeviceUuid> removals = std::move(pendingRemove_);
    pendingRemove_.clear();
    for (const LeDeviceUuid& device : removals) {
        kLog.notice("trying to remove \"%{public}s\" from connecting list", uuidText(device).c_str());
        removeFromWhiteList(device);
    }
    // Additions come second for two reasons: the removals make room first, and removeFromWhiteList
    // also takes its device off pendingAdd_. A device that a pause put on both lists is thus
    // dropped before this line and is not added again.
    const std::set<LeDeviceUuid> additions = std::move(pendingAdd_);
    pendingAdd_.clear();
    for (const LeDeviceUuid& device : additions) {
        kLog.notice("trying to add \"%{public}s\" to the connecting list", uuidText(device).c_str());
        addToWhiteList(device);
    }
}

void LeConnectionManager::addToWhiteList(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    const std::string name = uuidText(device);
    auto overflowDevice = [&] {
        kLog.notice("Added device \"%{public}s\" to connection overflow list", name.c_str());
        overflow_.insert(device);
    };
    // With a limit of 8, the eighth device still enters because the size is 7 at the check, and
    // the ninth goes to the overflow list. moveOneOverflowDevice brings it back when a slot
    // becomes free.
    if (maxWhiteListSize_ != 0 && whiteList_.size() >= maxWhiteListSize_) return overflowDevice();
    // The starting value is the answer for a stack that is not running: the add is skipped and the
    // listeners get a failed connection.
    ZB_STATUS status = ZB_STATUS_NOT_INITIALIZED;
    if (stackStarted_) {
        const uint64_t address = devices_->getAddress(device, false);
        kLog.notice("Adding device \"%{public}s\" with address \"%{private}s\" to connection whitelist, waiting for "
                    "controller to complete.",
                    name.c_str(), LeAddressToString(address).c_str());
        addCompletion().set(true);
        status = env_->addToWhiteList(address);
        if (status == 0) {
            // Blocks with mutex_ held until the stack thread reports, so no other request or
            // handler sees the white list half changed. The device is entered in whiteList_ only
            // after that.
            if (!addCompletion().wait()) {
                kLog.error("Add to whitelist did not complete");
                env_->abortDaemon("Add to whitelist did not complete");
            }
            // The address is kept as it was handed over, since the removal later has to name the
            // same one even if the device manager knows a different address by then.
            whiteList_[device] = address;
        } else {
            kLog.error("Failed to add device to whitelist with error %{bluetooth:ZB_STATUS}u", unsigned(status));
            addCompletion().set(false);
            if (status == LE_WHITELIST_DUPLICATE_ADDRESS_FOUND_ERROR) {
                kLog.notice("address %{private}s is already in the whitelist", LeAddressToString(address).c_str());
                status = 0;
            } else if (status == ZB_STATUS_NO_RESOURCES) {
                return overflowDevice();
            }
        }
    }
    if (status != 0) {
        kLog.error("Failed to add device \"%{public}s\" to whitelist with result %{bluetooth:ZB_STATUS}u",
                   name.c_str(), unsigned(status));
        notifyListeners([&](LeConnectionManagerListener* l) { l->connected(device, kLeConnectFailed); });
        return;
    }
    devices_->setConnecting(device, true);
    const bool lowLatency = lowLatency_.count(device) != 0;
    // These devices get a second, controller-specific entry on top of the ordinary one, carrying
    // fixed link parameters. Without the installed command only the ordinary entry exists.
    const bool params = lowLatency || devices_->hasTag(device, "FastConnection");
    kLog.notice("Added device \"%{public}s\" to connection whitelist with CE min %d, max %d, WLParams %d, contains %d",
                name.c_str(), params ? 6 : 2, params ? 6 : 12, int(params), int(lowLatency));
    if (params) env_->addToWhiteListWithParameters(devices_->getAddress(device, false));
}

void LeConnectionManager::removeFromWhiteList(const LeDeviceUuid& device) {
    MutexGuard guard(mutex_);
    const std::string name = uuidText(device);
    // Done before the lookup, so that it also works for a device that is only deferred. Example: a
    // device marked for removal is moved to pendingAdd_ by a pause; on resume this erase drops it,
    // and the lookup below then finds nothing to do.
    pendingAdd_.erase(device);
    auto it = whiteList_.find(device);
    if (it == whiteList_.end()) {
        kLog.notice("Device \"%{public}s\" is not in our list, cannot remove it", name.c_str());
        return;
    }
    kLog.notice("Removing device \"%{public}s\" with address \"%{private}s\" from connection whitelist, waiting for "
                "controller to complete.",
                name.c_str(), LeAddressToString(it->second).c_str());
    removeCompletion().set(true);
    // Uses the stored address and not the device manager's current one. Whether or not the stack
    // accepts the call, the entry is erased below, so the local list does not keep a device that
    // was meant to go.
    const ZB_STATUS status = env_->removeFromWhiteList(it->second);
    if (status != 0) {
        kLog.error("Failed to remove device from whitelist with error %{bluetooth:ZB_STATUS}u", unsigned(status));
        removeCompletion().set(false);
    } else if (!removeCompletion().wait()) {
        kLog.error("Remove from whitelist did not complete");
        env_->abortDaemon("Remove from whitelist did not complete");
    }
    devices_->setConnecting(device, false);
    whiteList_.erase(device);
}

// Static and free of mutex_: it runs on the stack thread while the requester sits in
// addToWhiteList holding that mutex, and taking it here would block both until the wait timed out.
// A failed change is treated as fatal, but the waiter is still released.
void LeConnectionManager::whiteListAddComplete(uint64_t address, ZB_STATUS status) {
    kLog.notice("Device \"%{private}s\" Added to Whitelist with status:%d", LeAddressToString(address).c_str(),
                int(status));
    if (status != 0) {
        kLog.fault("Failed to add device to whitelist, restarting");
        instance()->env_->abortDaemon("Failed to add device to whitelist, restarting");
    }
    addCompletion().complete();
}

void LeConnectionManager::whiteListRemoveComplete(uint64_t address, ZB_STATUS status) {
    kLog.notice("Device \"%{private}s\" Removed from Whitelist with status:%d", LeAddressToString(address).c_str(),
                int(status));
    if (status != 0) {
        kLog.fault("Failed to remove device from whitelist, restarting");
        instance()->env_->abortDaemon("Failed to remove device from whitelist, restarting");
    }
    removeCompletion().complete();
}

void LeConnectionManager::getConnectionScanParameters(uint16_t* interval, uint16_t* window) {
    MutexGuard guard(mutex_);
    // In units of 0.625 ms: inside the fast window both values are 48, so the radio listens for 30
    // ms in every 30 ms, without a break. Afterwards the interval is 480, which is 300 ms, with a
    // window of 48 (30 ms, a tenth of the time) when the screen is on or the device is charging,
    // and of 20 (12.5 ms, about 4 percent) otherwise.
    if (highPriorityDeadlineMs_ != 0 && env_->nowMs() < highPriorityDeadlineMs_) {
        *interval = kFastScan;
        *window = kFastScan;
        return;
    }
    *interval = kSlowInterval;
    *window = env_->screenOn() || env_->onExternalPower() ? kSlowWindow : kBatteryWindow;
}

void LeConnectionManager::processConnectingDevices() {
    // Starts an attempt only when the manager is active, the controller has a free connection, no
    // attempt is under way and the list has entries. A call that meets none of this is harmless,
    // so handlers may call it whenever something could have changed.
    MutexGuard guard(mutex_);
    if (managerState_ != kLeManagerActive) {
        kLog.error("We're not supposed to be here, in processConnectingDevices when LE Connection Manager State is %s",
                   managerStateName(managerState_));
        return;
    }
    if (controllerListFull_) {
        kLog.notice("Controller Connection List is full, waiting for something to disconnect first");
        return;
    }
    if (connectionState_ != kLeConnIdle) {
        kLog.notice("Busy doing something else %s(%d).", connectionStateName(connectionState_), connectionState_);
        return;
    }
    if (whiteList_.empty()) {
        kLog.notice("Connection list empty, skipping");
        // Nobody is waiting for a connection, so the fast window is closed. Setting idle once more
        // makes setConnectionState reconsider the power assertion with the closed window.
        highPriorityDeadlineMs_ = 0;
        setConnectionState(kLeConnIdle);
        return;
    }
    uint16_t interval = 0, window = 0;
    getConnectionScanParameters(&interval, &window);
    kLog.notice("Next connection parameters are: window - 0x%x, interval - 0x%x", unsigned(window), unsigned(interval));
    kLog.notice("Starting auto connection for %lu devices", (unsigned long)whiteList_.size());
    const ZB_STATUS status = env_->startAutoConnection(interval, window);
    if (status == 0) {
        kLog.notice("Success, setting new connectionState");
        setConnectionState(kLeConnConnecting);
        return;
    }
    kLog.error("Failed to start %s connection with result %{bluetooth:ZB_STATUS}u", "auto", unsigned(status));
    // A full connection list at this point means the stack and this manager disagree, and it is
    // answered with a restart under that very reason.
    if (status == ZB_DEVMGR_CONNECTION_LIST_FULL) env_->restartDaemon(ZB_DEVMGR_CONNECTION_LIST_FULL);
    // After a failed start both sides are emptied, the controller's list and whiteList_, so that
    // they still match. The devices on the overflow and deferred lists are kept.
    env_->clearWhiteList();
    env_->cancelConnection();
    publishConnectionCount();
    whiteList_.clear();
    kLog.notice("Failure, setting new connectionState");
    setConnectionState(kLeConnIdle);
}

void LeConnectionManager::armScanLevelExpirationTimer() {
    kLog.notice("Arming ScanLevelExpiration Timer");
    const uint64_t deadline = env_->nowMs() + kHighPriorityWindowMs;
    // The deadline also serves as the identity of this arming. Armed at 1000 it is 7000; armed
    // again at 3000 it is 9000. The first task wakes at 7000, sees 9000 and does nothing, so the
    // window really lasts until 9000.
    highPriorityDeadlineMs_ = deadline;
    env_->after(kHighPriorityWindowMs, lifetime_.guard([this, deadline] {
        kLog.notice("ScanLevelExpiration Timer Expired");
        MutexGuard guard(mutex_);
        // A window re-armed meanwhile is not this task's.
        if (highPriorityDeadlineMs_ == deadline) scanLevelExpired();
    }));
}

void LeConnectionManager::scanLevelExpired() {
    MutexGuard guard(mutex_);
    if (highPriorityDeadlineMs_ == 0 || env_->nowMs() < highPriorityDeadlineMs_) return;
    // Only a running attempt has timing to reduce. In the other states the next start picks the
    // slower values by itself, since the deadline has passed.
    if (connectionState_ != kLeConnConnecting) return;
    kLog.notice("Reducing connection timing after %d seconds", int(kHighPriorityWindowMs / 1000));
    // Scan timing cannot be changed in flight, so the attempt is cancelled. The events that follow
    // lead through cancelled to idle, and processConnectingDevices starts again with the slow
    // interval.
    cancelPendingConnections(true);
}

// Returns 0 exactly when a cancel is now in flight; the state is then cancelling and the caller
// has to defer its list changes. Any other result means that no event will follow from this call
// and the state is unchanged. Deferred adds are cleared before the first check, so they are gone
// even if the cancel is not made.
int32_t LeConnectionManager::cancelPendingConnections(bool clearPendingAdds) {
    MutexGuard guard(mutex_);
    if (clearPendingAdds) {
        kLog.notice("Clearing fDevicesToAddToWhitelist");
        pendingAdd_.clear();
    }
    if (whiteList_.empty()) return ZB_STATUS_INVALID_STATE;
    kLog.notice("Cancelling %lu pending %s", (unsigned long)whiteList_.size(),
                whiteList_.size() == 1 ? "connection" : "connections");
    const ZB_STATUS status = env_->cancelConnection();
    if (status == 0) {
        setConnectionState(kLeConnCancelling);
        return 0;
    }
    // These three are expected outcomes: nothing was running, a connection is just becoming ready,
    // or the controller is busy writing a dump. They go back to the caller, while every other
    // failure restarts the daemon.
    if (status == ZB_DEVMGR_NO_CONNECTION || status == ZB_DEVMGR_CONNECTION_PENDING_READY ||
        status == BT_CONTROLLER_CORE_DUMP_INPROGRESS) {
        kLog.error("Failed to cancel connection(s) with result %{bluetooth:ZB_STATUS}u", unsigned(status));
        return status;
    }
    kLog.fault("failed to cancel a connection. This should not happen, file a bugdesk ! status=%{bluetooth:ZB_STATUS}u",
               unsigned(status));
    env_->abortDaemon("An LE connection cancel failed");
    return status;
}

void LeConnectionManager::screenStateChanged(bool) {
    // The argument is ignored and the timing is worked out afresh, because the power source counts
    // as well. Screen on while on battery changes the window from 20 to 48, so the attempt is
    // cancelled and started again; while charging it is 48 either way and the running attempt
    // stays.
    MutexGuard guard(mutex_);
    if (!stackStarted_ || whiteList_.empty()) return;
    uint16_t interval = 0, window = 0;
    getConnectionScanParameters(&interval, &window);
    if (env_->isAutoConnectionRunning(interval, window)) return;
    kLog.notice("Cancelling connections due to screen state changed");
    // Passes false: only the timing changes here, so devices still waiting to be added must not be
    // lost.
    cancelPendingConnections(false);
}

void LeConnectionManager::moveOneOverflowDevice() {
    if (overflow_.empty()) return;
    // Takes the first device in the set's order, not the one that has waited longest. Only one is
    // moved per call, matching the one slot that was freed; if the list turns out to be full after
    // all, addToWhiteList puts the device back.
    const LeDeviceUuid device = *overflow_.begin();
    overflow_.erase(overflow_.begin());
    kLog.notice("Moving device \"%{public}s\" off of the overflow list now that there's room", uuidText(device).c_str());
    if (connectionState_ == kLeConnCancelling)
        deferAddToWhiteList(device);
    else
        addToWhiteList(device);
}

void LeConnectionManager::publishConnectionCount() { env_->publishConnectionCount(int32_t(connected_.size())); }

// ---- Link events -----------------------------------------------------------------------------

void LeConnectionManager::handleConnectionCompleteCallback(uint64_t address, bool incoming,
                                                           ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    MutexGuard guard(mutex_);
    // The link may have ended while this work was queued, so the stack is asked again before the
    // connection is used.
    const bool active = connection != nullptr && env_->isLinkActive(connection);
    kLog.notice("handleConnectionCompleteCallback address=%{private}s handle=%p status=%d connectionIsActive=%d",
                LeAddressToString(address).c_str(), (void*)connection, int(status), int(active));
    // A successful cancel ends with two events: the cancelled callback, which sets the cancelled
    // state, and then a connection complete with an error. The second one is handled here and is
    // no real failure; it marks the moment when the white list may be changed again.
    if (status != 0 && connectionState_ == kLeConnCancelled) {
        kLog.notice("Received connection complete event after successful cancellation. Parsing pending operations "
                    "and processing pending connections");
        // Has to be tested before idle is set below, because that turns pausing into paused. The
        // devices move to the deferred list so that a resume can add them again, and both copies
        // of the white list are emptied so that nothing connects during the pause.
        if (managerState_ == kLeManagerPausing) {
            for (const auto& entry : whiteList_) {
                kLog.notice("Moving %s out of the whitelist and into the pending list", uuidText(entry.first).c_str());
                pendingAdd_.insert(entry.first);
            }
            whiteList_.clear();
            kLog.notice("calling LE_ClearWhitelist");
            const ZB_STATUS cleared = env_->clearWhiteList();
            kLog.notice("LE_ClearWhitelist returned %d", int(cleared));
        }
        kLog.notice("Connection complete after successful connection cancelation");
        setConnectionState(kLeConnIdle);
        // Reads the state after idle has settled it: a pause has just become paused and ends here,
        // while a resume has just become active and goes on to work off the deferred changes.
        if (managerState_ != kLeManagerActive) {
            kLog.notice("Not updating connection list, current LE Connection Manager State is %s",
                        managerStateName(managerState_));
            return;
        }
        processPendingWhiteListChanges();
        processConnectingDevices();
        return;
    }

    // Set where an attempt has ended and the remaining devices need a new one. An incoming link
    // leaves it false, because it did not end the outgoing attempt.
    bool reprocess = false;
    if (status == ZB_HCIERR_MAX_NUM_OF_CONNECTIONS) {
        kLog.error("Controller is too busy, we need to wait until something disconnects.");
        // Not reprocessed, since another attempt would fail in the same way. The mark holds
        // processConnectingDevices back until a disconnection frees a slot or the stack stops.
        controllerListFull_ = true;
        setConnectionState(kLeConnIdle);
    } else if (status == ZB_HCIERR_ACL_CONNECTION_ALREADY_EXISTS) {
        const LeDeviceUuid device = devices_->trackAddress(address, true, false);
        if (device == LeDeviceUuid{}) {
            kLog.error("We may have an un-tracked connection to address \"%{private}s\" :(",
                       LeAddressToString(address).c_str());
            return;
        }
        kLog.error("Already have a connection to device \"%{public}s\" (handle %p)", uuidText(device).c_str(),
                   (void*)connection);
        // The link already exists, so the device needs no attempt; its freed slot goes to a
        // waiting device.
        if (isConnectingLocked(device)) {
            removeFromWhiteList(device);
            moveOneOverflowDevice();
        }
        // In the cancelling state nothing is touched, as the cancellation's own events still have
        // to arrive and will lead to idle.
        if (connectionState_ == kLeConnConnecting) {
            kLog.notice("Connection already exists");
            setConnectionState(kLeConnIdle);
            reprocess = true;
        }
    } else if (status != 0) {
        kLog.notice("Failed to connect to device \"%{private}s\" with result %{bluetooth:ZB_STATUS}u",
                    LeAddressToString(address).c_str(), unsigned(status));
        setConnectionState(kLeConnIdle);
        reprocess = true;
    } else {
        const LeDeviceUuid device = devices_->trackAddress(address, true, false);
        if (device == LeDeviceUuid{}) {
            kLog.error("We may have an un-tracked connection to address \"%{private}s\" :( Sadly, we say goodbye.",
                       LeAddressToString(address).c_str());
            setConnectionState(kLeConnIdle);
            // Without a tracked device the link could not be entered in connected_ or be asked for
            // by anyone, so it is taken down by its address.
            env_->disconnectAddress(address);
            return;
        }
        const std::string name = uuidText(device);
        devices_->setLastConnectedTime(device, true);
        devices_->setConnected(device, true);
        if (isConnectingLocked(device)) {
            if (incoming) {
                kLog.notice("Cancelling outgoing connection to same device");
                // The device reached us first, so the outgoing attempt to it is pointless, but the
                // attempt also covers other devices. If the cancel is in flight, the removal waits
                // for its end and the attempt is then started again for the rest; if there was
                // nothing to cancel, the list can be changed at once.
                if (cancelPendingConnections(true) != 0) {
                    kLog.notice("No pending event.");
                    removeFromWhiteList(device);
                } else {
                    kLog.notice("Canceled pending connection successfuly, waiting for event");
                    deferRemoveFromWhiteList(device);
                }
            } else {
                removeFromWhiteList(device);
                // If a cancel was issued just before the link came up, the state is cancelling or
                // cancelled and stays so, because the events of that cancel are still expected to
                // bring it to idle.
                if (connectionState_ == kLeConnConnecting) {
                    kLog.notice("Successful outgoing connection");
                    setConnectionState(kLeConnIdle);
                } else {
                    kLog.notice("Current state when connection completed is %s(%d), lets wait for the controller.",
                                connectionStateName(connectionState_), connectionState_);
                }
                reprocess = true;
            }
            // Also off the deferred list, where a connect made while paused put it.
            pendingAdd_.erase(device);
            moveOneOverflowDevice();
        } else if (!incoming) {
            // An outgoing link can only result from a device on the lists. One that was not there
            // means the lists and the controller no longer agree, and the daemon restarts.
            kLog.fault("Outgoing LE link to device \"%{public}s\" that was not connecting", name.c_str());
            env_->restartDaemon(ZB_STATUS_INVALID_ROLE);
        }
        // Entered even if the link has already ended. Its disconnection event is handled later on
        // the same queue and finds the device only through this map.
        connected_[device] = connection;
        if (active) {
            uint16_t interval = 0, latency = 0, timeout = 0;
            env_->linkParameters(connection, &interval, &latency, &timeout);
            if (!incoming) devices_->setLocalCentral(device, true);
            kLog.notice("%s connection %s device \"%{public}s\" (%{private}s) with handle:%p was successful with "
                        "connection interval %d active=%d",
                        incoming ? "Incoming" : "Outgoing", incoming ? "from" : "to", name.c_str(),
                        LeAddressToString(address).c_str(), (void*)connection, int(interval), int(active));
            sendPrioritizationThreshold(connection, device, "Connection Complete");
            // The interval counts in steps of 1.25 ms, so 12 is 15 ms. A link that came up at 24,
            // which is 30 ms, gets a request for lower latency, and one at 12 or below is left as
            // it is. Zero means that there is no valid interval to judge.
            if (interval != 0 && !incoming && lowLatency_.count(device) != 0 && interval > 12) {
                kLog.notice("Boosting connection interval to Nimbra paired device \"%s\"", name.c_str());
                setConnectionLatency(device, kLeLatencyVantrel, false);
            }
            // Set earlier by performDisconnect when the cancel was refused. The link that nobody
            // wants any more is ended now, and it is not counted below.
            if (disconnecting_.count(device) != 0) {
                kLog.notice("Disconnecting connected device \"%{public}s\"", name.c_str());
                env_->disconnect(connection);
            }
        } else {
            kLog.notice("%s connection %s device \"%{public}s\" (%{private}s) with handle:%p was successful but "
                        "already disconnected",
                        incoming ? "Incoming" : "Outgoing", incoming ? "from" : "to", name.c_str(),
                        LeAddressToString(address).c_str(), (void*)connection);
        }
        if (disconnecting_.count(device) == 0) publishConnectionCount();
    }

    if (managerState_ != kLeManagerActive) {
        kLog.notice("Skipping processConnectingDevices, current LE Connection Manager State is %s",
                    managerStateName(managerState_));
    } else if (reprocess) {
        // Deferred changes go first, so that the new attempt runs over the final list.
        processPendingWhiteListChanges();
        processConnectingDevices();
    } else {
        kLog.notice("Skipping processConnectingDevices, reissueConnections=%d", int(reprocess));
    }
}

void LeConnectionManager::handleConnectionCancelledCallback(ZB_STATUS status) {
    MutexGuard guard(mutex_);
    // Outside cancelling the event belongs to no cancel of this manager and must not disturb the
    // state.
    if (connectionState_ != kLeConnCancelling) {
        kLog.error("Got a connection cancel complete event in wrong state %s(%d)", connectionStateName(connectionState_),
                   connectionState_);
        return;
    }
    if (status == 0) {
        kLog.notice("Pending connection(s) canceled successfully");
        // Not idle yet: the stack still owes the connection complete event, and starting an
        // attempt before it arrives would make that event look like the new attempt's failure.
        setConnectionState(kLeConnCancelled);
        return;
    }
    kLog.error("Failed to cancel pending connection(s) with result %{bluetooth:ZB_STATUS}u", unsigned(status));
    if (status == ZB_HCI_EXPECTED_EVENT_TIMEOUT) {
        env_->abortDaemon("The LE connection cancel timed out");
        return;
    }
    if (managerState_ != kLeManagerActive) {
        kLog.notice("handleConnectionCancelledCallback skipping processConnectingDevices, current Le Connection "
                    "Manager state is %s",
                    managerStateName(managerState_));
        return;
    }
    setConnectionState(kLeConnIdle);
    // A failed cancel brings no further event, so the attempt is started again from here.
    processConnectingDevices();
}

// This is where listeners learn of a connection, not at connection complete. A link that ends
// before it is ready was never announced, and ready_ is what lets
// handleDisconnectionCompleteCallback tell the two cases apart.
void LeConnectionManager::handleLinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    MutexGuard guard(mutex_);
    auto device = deviceOfConnectionLocked(connection);
    if (!device) {
        kLog.error("Unable to find connected device for HCI handle %p", (void*)connection);
        return;
    }
    const std::string name = uuidText(*device);
    if (status != 0) {
        kLog.error("Le link \"%{public}s\" is ready with error %{bluetooth:ZB_STATUS}u", name.c_str(), unsigned(status));
        return;
    }
    kLog.notice("Le link \"%{public}s\" is ready with status %{bluetooth:ZB_STATUS}u", name.c_str(), unsigned(status));
    uint16_t interval = 0, latency = 0, timeout = 0;
    env_->linkParameters(connection, &interval, &latency, &timeout);
    // A live link has a nonzero interval, so zero shows that it went down meanwhile. Leaving it
    // out of ready_ means that listeners hear neither of the connection nor of its end.
    if (interval == 0) {
        kLog.error("LE link is down, wait for disconnection complete");
        return;
    }
    ready_[*device] = connection;
    const LeDeviceUuid uuid = *device;
    notifyListeners([&](LeConnectionManagerListener* l) {
        l->connected(uuid, 0);
        l->connectionParametersUpdated(uuid, interval, latency, timeout);
    });
}

namespace {
struct DisconnectReason {
    int32_t result;
    bool retry;
};
// Turns the stack's reason into the result for listeners and says whether a new attempt makes
// sense. Only an end requested on this side gives no retry. The flag is merely a permission: the
// caller uses it just for a link that never became ready, that was outgoing and whose end was not
// asked for.
DisconnectReason mapDisconnectReason(ZB_STATUS reason, const std::string& name) {
    switch (reason) {
    case 0:
    case ZB_HCIERR_CONNECTION_TERMINATED_LOCALLY:
        kLog.notice("Disconnected from device \"%{public}s\" successfully (locally-initiated)", name.c_str());
        return {kLeDisconnectedLocally, false};
    case ZB_STATUS_RESET_IN_PROGRESS:
        kLog.error("Disconnected from device \"%{public}s\" due to hardware reset", name.c_str());
        return {kLeDisconnectedUnexpectedly, true};
    case ZB_HCIERR_CONNECTION_TIMEOUT:
        kLog.error("Connection timed out to device \"%{public}s\"", name.c_str());
        return {kLeDisconnectedTimedOut, true};
    case ZB_HCIERR_OTHER_END_USER_DISCONNECT:
        kLog.notice("Disconnected from device \"%{public}s\" successfully (remotely-initiated)", name.c_str());
        return {kLeDisconnectedRemotely, true};
    case ZB_HCIERR_CONNECTION_FAILED_TO_BE_ESTABLISHED:
        kLog.error("Connection failed to device \"%{public}s\", Retrying", name.c_str());
        return {kLeDisconnectedNotEstablished, true};
    default:
        kLog.error("Disconnected unexpectedly from device \"%{public}s\" with error %{bluetooth:ZB_STATUS}u",
                   name.c_str(), unsigned(reason));
        return {kLeDisconnectedUnexpectedly, true};
    }
}
} // namespace

void LeConnectionManager::handleDisconnectionCompleteCallback(uint64_t address, ZB_HCI_CONNECTION* connection,
                                                              int localRole, ZB_STATUS reason) {
    MutexGuard guard(mutex_);
    kLog.notice("LE ConnManager disconnection complete reason %d address=%{private}s localRole=%s", int(reason),
                LeAddressToString(address).c_str(), localRole == 1 ? "Slave" : "Master");
    // Taken before anything else, also for an unknown link, so that the system stays awake for a
    // few seconds while those concerned react.
    env_->holdDisconnectionAssertion(kDisconnectionAssertionMs);
    auto found = deviceOfConnectionLocked(connection);
    if (!found) {
        kLog.error("Unable to find connected device, most likely because the device probably had a bad address and we "
                   "ignored it when it connected.");
        return;
    }
    // A copy of the key, so it remains valid after the map entries are erased below.
    const LeDeviceUuid device = *found;
    const std::string name = uuidText(device);
    devices_->setLastConnectedTime(device, false);
    connected_.erase(device);
    lowLatency_.erase(device);
    // Its waiting requesters hear nothing more.
    rssiRequests_.erase(device);
    // The erase both clears the mark and tells whether the end had been requested; after this line
    // the information exists only in the local variable.
    const bool wasDisconnecting = disconnecting_.erase(device) != 0;
    devices_->setConnected(device, false);
    bool noticeRequired = false;
    if (ready_.erase(device) != 0) {
        kLog.notice("Found link-ready device calling disconnection notification");
        noticeRequired = true;
    }
    const DisconnectReason mapped = mapDisconnectReason(reason, name);
    kLog.notice("disconnectNotificationRequired:%d disconnectDevice:%d localRole:%d reason:%d result:%d",
                int(noticeRequired), int(wasDisconnecting), localRole, int(reason), int(mapped.result));
    bool reprocess = false;
    if (noticeRequired) {
        notifyDisconnection(device, mapped.result);
    } else {
        kLog.notice("Device disconnected without being ready, skipping disconnection notification.");
        // Role 0 is central, the side that opens links, so only then can this side try again; as
        // peripheral it has to wait for the other device. Listeners are not told of the retry,
        // since to them the connect is still under way.
        if (localRole == 0 && mapped.retry && !wasDisconnecting) {
            kLog.notice("Retrying the connection attempt.");
            reprocess = placeForConnection(
                device,
                {"LeConnectionStateIdle, lets add to whitelist and process connecting devices.",
                 "LeConnectionStateConnecting, lets cancel pending connection, try to add the device to the whitelist.",
                 "LeConnectionStateCancelling, lets add to pending, wait for cancelation to complete.",
                 "LeConnectionStateCancelled, lets add to whitelist, wait for cancelation to complete."});
        } else {
            kLog.notice("Will not retry disconnectDevice:%d localRole:%d reason:%d", int(wasDisconnecting), localRole,
                        int(reason));
        }
    }
    if (devices_->hasTag(device, "_UNPAIR_AFTER_DISCONNECTION_")) {
        kLog.notice("Device %s marked to be unpaired and removed after disconnection", name.c_str());
        LeSecurityManager::instance()->unpairDevice(device);
        devices_->clearAllRecords(device);
    }
    // Any disconnection frees a slot in the controller. The mark must be cleared before the call
    // below, because processConnectingDevices returns at once while it is set.
    if (controllerListFull_) {
        kLog.notice("Controller is no longer full");
        controllerListFull_ = false;
        reprocess = true;
    }
    if (reprocess && managerState_ == kLeManagerActive) {
        kLog.notice("Processing connecting devices");
        processConnectingDevices();
    } else {
        kLog.notice("handleDisconnectionCompleteCallback skipping processConnectingList, processConnectingList=%d, LE "
                    "Connection Manager State is %s",
                    int(reprocess), managerStateName(managerState_));
    }
}

void LeConnectionManager::notifyDisconnection(const LeDeviceUuid& device, int32_t result) {
    // An attempt that was never properly established is not reported as a disconnection; only the
    // new connection count goes out.
    if (result != kLeDisconnectedNotEstablished)
        notifyListeners([&](LeConnectionManagerListener* l) { l->disconnected(device, result); });
    publishConnectionCount();
}

void LeConnectionManager::handleAllDisconnected() {
    MutexGuard guard(mutex_);
    kLog.notice("All devices have been disconnected");
    // The flag is kept besides the signal, so that stackWillStop sees the event even if it came
    // before the wait began.
    linksPending_ = false;
    linksPendingCondition_.signal();
}

void LeConnectionManager::setLocalAddress(uint64_t address) {
    MutexGuard guard(mutex_);
    localAddress_ = address;
    kLog.notice("Local LE address is now \"%{private}s\"", LeAddressToString(address).c_str());
    // Sent on every report from the stack, also when the address is the same as before.
    notifyListeners([&](LeConnectionManagerListener* l) { l->localAddressChanged(address); });
}

// ---- Stack life ------------------------------------------------------------------------------

void LeConnectionManager::stackWillStart() {
    kLog.notice("Stack Will Start");
    // Roles come before the callbacks, and any failure ends the sequence there, leaving the later
    // steps undone. No manager state is touched, so mutex_ is not taken; stackStarted_ is set only
    // in stackDidStart, and until then adds to the white list fail.
    if (!env_->leEnabled()) return;
    env_->applyForcedConnectionDelay();
    env_->resetConnectionAttempt();
    ZB_STATUS status = env_->setRole(LE_ROLE_CENTRAL);
    if (status != 0) {
        kLog.error("Failed to set central role with result %{bluetooth:ZB_STATUS}u", unsigned(status));
        return;
    }
    status = env_->setRole(LE_ROLE_PERIPHERAL);
    if (status != 0) {
        kLog.error("Failed to set peripheral role with result %{bluetooth:ZB_STATUS}u", unsigned(status));
        return;
    }
    if (env_->registerCallbacks() != 0) return;
    if (dataLengthOverride_ != 0) env_->setDataLengthOverride(dataLengthOverride_);
}

void LeConnectionManager::stackDidStart() {
    kLog.notice("Stack Did Start");
    // The installed hook runs before mutex_ is taken, so it may call back into the manager from
    // another thread without a deadlock.
    env_->controllerStackDidStart();
    MutexGuard guard(mutex_);
    stackStarted_ = true;
    // Assumed true for the whole run, even without any link, because it stands for the answer to
    // disconnectAll. Only handleAllDisconnected clears it.
    linksPending_ = true;
}

void LeConnectionManager::stackWillStop() {
    kLog.notice("Stack Will stop");
    if (!env_->leEnabled()) return;
    kLog.notice("Trying to disconnect all LE connections");
    const ZB_STATUS status = env_->disconnectAll();
    if (status != 0) kLog.notice("LE_GAP_DisconnectAll returned %{bluetooth:ZB_STATUS}u", unsigned(status));
    kLog.notice("waiting for all LE devices complete disconnection, timeout %d", int(kAllDisconnectedWaitMs));
    {
        MutexGuard guard(mutex_);
        // The wait gives up mutex_ while it sleeps, which handleAllDisconnected needs to clear the
        // flag. It is skipped if the disconnect call failed, as no callback would follow, or if
        // the flag is already clear. The flag is read once more after a timeout, so a callback
        // arriving at the last moment does not cause a restart.
        if (status == 0 && linksPending_ && !linksPendingCondition_.waitFor(guard, kAllDisconnectedWaitMs) &&
            linksPending_) {
            kLog.error("Timedout while waiting for all LE connections to complete disconnection");
            env_->restartDaemon(ZB_STATUS_STILL_CONNECTED);
        }
    }
    addCompletion().complete();
    removeCompletion().complete();
    kLog.notice("No more LE connections");
    if (ZB_STATUS cleared = env_->clearRole(LE_ROLE_CENTRAL); cleared != 0)
        kLog.error("Failed to unset central role with result %{bluetooth:ZB_STATUS}u", unsigned(cleared));
    env_->unregisterCallbacks();
    MutexGuard guard(mutex_);
    stackStarted_ = false;
    // Nothing of this run survives: links, waiting devices, deferred changes and latency needs all
    // have to be requested again after the next start. The lists are cleared without telling the
    // listeners about single devices.
    whiteList_.clear();
    connected_.clear();
    ready_.clear();
    disconnecting_.clear();
    overflow_.clear();
    pendingAdd_.clear();
    pendingRemove_.clear();
    lowLatency_.clear();
    rssiRequests_.clear();
    highPriorityDeadlineMs_ = 0;
    // The controller comes back with every connection slot free, and no
    // disconnection of this run would come to lift the mark.
    controllerListFull_ = false;
    kLog.notice("Setting initial connection state");
    // Comes after the deadline was zeroed, so the power assertion is released here. A pause does
    // not outlast the stack either, since the manager is put back to active whatever its state
    // was.
    setConnectionState(kLeConnIdle);
    setManagerState(kLeManagerActive);
}

// ---- Read-outs -------------------------------------------------------------------------------

int LeConnectionManager::connectionState() {
    MutexGuard guard(mutex_);
    return connectionState_;
}
int LeConnectionManager::managerState() {
    MutexGuard guard(mutex_);
    return managerState_;
}

void LeConnectionManager::statedump() {
    MutexGuard guard(mutex_);
    kLog.notice("statedump: ------------------ LE Connection Manager -------------------");
    kLog.notice("statedump: Local address: %llx", (unsigned long long)localAddress_);
    kLog.notice("statedump: state: %s(%d),%s(%d), fControllerConnectionListFull=%s", managerStateName(managerState_),
                managerState_, connectionStateName(connectionState_), connectionState_,
                controllerListFull_ ? "YES" : "NO");
    // One lambda for both kinds of container: sets hold the device itself, maps hold a pair with
    // the device first. The test must be made at compile time, because a device has no member
    // called first.
    auto list = [](const char* title, const auto& devices) {
        kLog.notice("statedump: %s:", title);
        for (const auto& entry : devices) {
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, LeDeviceUuid>)
                kLog.notice("statedump:    %s", uuidText(entry).c_str());
            else
                kLog.notice("statedump:    %s", uuidText(entry.first).c_str());
        }
    };
    list("Connected devices", connected_);
    list("Ready devices", ready_);
    list("Connecting devices", whiteList_);
    list("Devices pending to go into whitelist", pendingAdd_);
    list("Devices pending to go out of whitelist", pendingRemove_);
    list("Overflowed connecting devices", overflow_);
    list("Disconnecting devices", disconnecting_);
    list("Requiring low latency devices", lowLatency_);
}

} // namespace kelp
