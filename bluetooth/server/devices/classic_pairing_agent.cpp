/*
 * Reports the progress of Classic pairing attempts to client sessions and carries their answers
 * back to PairingManager. The session routines at the end turn a handle into its
 * ClassicPairingAgent, which keeps callback registrations per handle and the device now being
 * paired. Status events and requests all pass through send(), which queues a delivery per matching
 * registration; the delivery calls the functions set with BTPairingAgentSetEventSink. A handle
 * must be registered before it can start, and attempts are refused until one has started. state_
 * guards the pairing state and callbacksLock_ the registrations; where both are held, state_ is
 * taken first.
 */
#include "bluetooth/server/devices/classic_pairing_agent.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/pairing/pairing_manager.h"
#include "bluetooth/server/pairing/security_manager.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.PairingAgent");

constexpr int32_t kAlreadyStarted = 160;

std::mutex g_sendersLock;
BTPairingAgentSenders g_senders;

BTPairingAgentSenders senders() {
    std::lock_guard<std::mutex> guard(g_sendersLock);
    return g_senders;
}

SessionManager* sessions() { return SessionManager::instance(); }

const char* eventName(uint32_t event) {
    switch (event) {
    case kPairingAgentStarted: return "pairing agent started";
    case kPairingAgentStopped: return "pairing agent stopped";
    case kPairingAttemptStarted: return "pairing attempt started";
    case kPairingAttemptComplete: return "pairing attempt complete";
    default: return "unknown";
    }
}

std::string describe(Device* device) { return device ? device->description() : std::string("NULL"); }

// The session's handle of the device (made when it has none yet); the
// reserved no-device handle without a device.
uint64_t deviceHandleFor(uint64_t session, Device* device) {
    if (device == nullptr) return kPairingNoDeviceHandle;
    BTDeviceAddress address;
    std::memcpy(address.bytes, device->getAddress().data(), 6);
    BTDevice handle = 0;
    return BTDeviceFromAddress(session, &address, &handle) == BT_SUCCESS ? handle : 0;
}

// Handles and sessions for the pairing manager.
class Host : public PairingAgentHost {
public:
    std::unique_ptr<PairingAgent> makeAgent() override { return std::make_unique<ClassicPairingAgent>(); }
    uint64_t createHandle(uint64_t session) override {
        auto object = std::make_shared<ClientObject>(ClientObjectKind::PairingAgent);
        return sessions()->createHandle(session, object);
    }
    void releaseHandle(uint64_t handle) override {
        sessions()->releaseHandle(handle);
        sessions()->removeProcessMapping(handle);
    }
    uint64_t ownerOf(uint64_t handle) override {
        SessionPtr s = sessions()->getSession(handle);
        return s ? s->handle() : 0;
    }
    std::string sessionName(uint64_t handle) override {
        SessionPtr s = sessions()->getSession(handle);
        return s ? s->getName() : std::string("(NULL)");
    }
};

// The pairing manager hears of detached sessions, whose agent handles go.
class DetachListener : public SessionEventListener {
public:
    void sessionDetached(const SessionPtr& session) override {
        if (session) PairingManager::instance()->sessionDetached(session->handle());
    }
};

// The static_cast holds because Host::makeAgent supplies the manager's agents, so that method must
// go on returning this type. A null from the manager stays null, and callers have to test for it.
ClassicPairingAgent* agentFor(uint64_t handle) {
    return static_cast<ClassicPairingAgent*>(PairingManager::instance()->getAgent(handle));
}

Device* classicDevice(uint64_t handle) {
    BTDeviceAddress address;
    if (!DeviceHandleAddress(handle, &address)) return nullptr;
    return SecurityManager::instance()->deviceFor(address.bytes);
}

} // namespace

// Runs on each BTPairingAgentCreate that has a valid session; call_once keeps the listener from
// being added twice, even by concurrent calls. The host and listener are static because the
// managers are given their addresses.
void InstallPairingAgentHost() {
    static Host host;
    static DetachListener listener;
    static std::once_flag once;
    std::call_once(once, [] {
        PairingManager::instance()->setAgentHost(&host);
        sessions()->addListener(&listener);
    });
}

// ---- The agent ------------------------------------------------------------------------------

ClassicPairingAgent::~ClassicPairingAgent() {
    // Closes a started agent: a current attempt is reported as timed out, pending ones are
    // cancelled, then the stop goes to all registrations. These events can be delivered after the
    // object is gone, because the work queued by send() holds copies and not this.
    std::unique_lock<std::recursive_mutex> guard(state_);
    if (!started_) return;
    kLog.notice("Stopping pairing agent...");
    if (current_) {
        Device* device = current_;
        current_ = nullptr;
        guard.unlock();
        sendStatus(kPairingAttemptComplete, device, kPairingTimedOut, 0);
        guard.lock();
    }
    // Cleared before the cancel, so an attemptComplete that comes back from it is ignored and
    // sends no second completion event.
    started_ = false;
    guard.unlock();
    PairingManager::instance()->cancelPendingAttempts();
    sendStatus(kPairingAgentStopped, nullptr, 0, 0);
}

// Two registrations are the same when handle and slots match; context is not compared. Registering
// the same slots with context 1 and then 2 leaves one entry, with context 1. Different slots on
// the same handle add a second entry.
int32_t ClassicPairingAgent::registerCallbacks(uint64_t handle, const BTPairingAgentCallbacks& callbacks,
                                               uint64_t context) {
    std::lock_guard<std::recursive_mutex> guard(callbacksLock_);
    const bool present = std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        return r.handle == handle && std::memcmp(r.slots, callbacks.slots, sizeof r.slots) == 0;
    });
    if (!present) {
        Registration r;
        r.handle = handle;
        std::memcpy(r.slots, callbacks.slots, sizeof r.slots);
        r.context = context;
        registrations_.push_back(r);
    }
    startedHandles_[handle] = false;
    return 0;
}

int32_t ClassicPairingAgent::unregisterCallbacks(uint64_t handle) {
    bool wasStarted = false;
    {
        std::lock_guard<std::recursive_mutex> guard(callbacksLock_);
        registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                            [&](const Registration& r) { return r.handle == handle; }),
                             registrations_.end());
        auto it = startedHandles_.find(handle);
        if (it != startedHandles_.end()) {
            wasStarted = it->second;
            startedHandles_.erase(it);
        }
    }
    // A started handle stops with it; its stop event would reach only its
    // own registrations, which are gone.
    (void)wasStarted;
    return 0;
}

// Marks one handle as started, and the first of them also starts the agent. With handles A and B,
// start(A) sets started_, start(B) only marks B, and a second start(A) returns kAlreadyStarted
// without an event. Both locks are dropped before the event goes out.
int32_t ClassicPairingAgent::start(uint64_t handle) {
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        // Taken after state_, as in stop(). Taking the two the other way round anywhere could
        // deadlock two threads.
        std::lock_guard<std::recursive_mutex> callbacks(callbacksLock_);
        auto it = startedHandles_.find(handle);
        if (it == startedHandles_.end()) return BT_ERROR_INVALID_HANDLE;
        if (it->second) return kAlreadyStarted;
        it->second = true;
        if (!started_) {
            started_ = true;
            current_ = nullptr;
        }
    }
    sendStatus(kPairingAgentStarted, nullptr, 0, handle);
    return 0;
}

// Clears this handle's mark and tells this handle alone. started_ belongs to the whole agent and
// stays set, so attempts are still taken; the destructor clears it.
int32_t ClassicPairingAgent::stop(uint64_t handle) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    if (!started_) return 0;
    {
        std::lock_guard<std::recursive_mutex> callbacks(callbacksLock_);
        auto it = startedHandles_.find(handle);
        if (it != startedHandles_.end()) it->second = false;
    }
    sendStatus(kPairingAgentStopped, nullptr, 0, handle);
    return 0;
}

bool ClassicPairingAgent::isStarted() {
    std::lock_guard<std::recursive_mutex> guard(state_);
    return started_;
}

int32_t ClassicPairingAgent::endCurrent(int32_t result) {
    Device* device = current_;
    current_ = nullptr;
    return sendStatus(kPairingAttemptComplete, device, result, 0);
}

// Keeps one attempt at a time. If A is pending when B starts, clients get a completion for A with
// kPairingTimedOut and then the start of B. Starting A again while it is pending ends nothing and
// only repeats the start event.
int32_t ClassicPairingAgent::attemptStarted(Device* device) {
    std::unique_lock<std::recursive_mutex> guard(state_);
    if (!started_) {
        kLog.notice("Pairing agent is not started - ignoring pairing attempt");
        return kPairingAgentNotStarted;
    }
    if (current_ && current_ != device) {
        kLog.notice("Pairing already in progress for device %{private}s", describe(current_).c_str());
        endCurrent(kPairingTimedOut);
    }
    current_ = device;
    guard.unlock();
    return sendStatus(kPairingAttemptStarted, device, 0, 0);
}

// Taking the device and clearing current_ under one lock makes each attempt complete once: a
// second call finds null and returns 0 without an event.
int32_t ClassicPairingAgent::attemptComplete(int32_t result) {
    std::unique_lock<std::recursive_mutex> guard(state_);
    if (!started_) {
        kLog.notice("Pairing agent is not started - ignoring pairing attempt");
        return kPairingAgentNotStarted;
    }
    if (current_ == nullptr) return 0;
    Device* device = current_;
    current_ = nullptr;
    guard.unlock();
    return sendStatus(kPairingAttemptComplete, device, result, 0);
}

// A target of 0 addresses all registrations; another value only those of that handle.
int32_t ClassicPairingAgent::sendStatus(uint32_t event, Device* device, int32_t result, uint64_t target) {
    Values v;
    v.event = event;
    v.result = result;
    return send(Send::Status, device, v, target);
}

// Hands the event to CallbackMgr for each registration with a callback in the matching slot. A
// result of 0 means the list was walked, not that a client was told; an empty list returns
// kPairingAgentNoCallbacks.
int32_t ClassicPairingAgent::send(Send kind, Device* device, const Values& values, uint64_t target) {
    if (kind == Send::Status)
        kLog.debug("Sending '%{public}s' event with result %d", eventName(values.event), int(values.result));
    std::vector<Registration> copy;
    {
        std::lock_guard<std::recursive_mutex> guard(callbacksLock_);
        if (registrations_.empty()) {
            kLog.error("No pairing callbacks registered");
            return kPairingAgentNoCallbacks;
        }
        // The loop walks a copy because it may erase from registrations_ on the way, and so that
        // the session calls run without callbacksLock_.
        copy = registrations_;
    }
    const size_t slot = kind == Send::Status ? 0 : kind == Send::PinCode ? 1 : kind == Send::Confirmation ? 3 : 4;
    for (const Registration& r : copy) {
        if (r.slots[slot] == 0 || (target != 0 && r.handle != target)) continue;
        const uint64_t session = sessions()->getOwnerSessionHandle(r.handle);
        const uint64_t deviceHandle = session ? deviceHandleFor(session, device) : 0;
        // The session is gone or could not get a handle for the device. All entries with this
        // agent handle are removed, not just this one, so later events no longer try them.
        if (session == 0 || deviceHandle == 0) {
            std::lock_guard<std::recursive_mutex> guard(callbacksLock_);
            registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                                [&](const Registration& x) { return x.handle == r.handle; }),
                                 registrations_.end());
            continue;
        }
        const BTClientAddress callback = r.slots[slot];
        const uint64_t agent = r.handle, context = r.context;
        // Captures values only and not this, so the agent may be destroyed before the work runs.
        // The handles are checked again inside because session, agent or device may have been
        // released meanwhile.
        CallbackMgr::instance()->dispatch([kind, session, callback, agent, deviceHandle, values, context] {
            if (!sessions()->isValidHandle(session)) return;
            if (!sessions()->isValidHandle(agent)) return;
            if (deviceHandle != kPairingNoDeviceHandle && !sessions()->isValidHandle(deviceHandle)) return;
            // Read at delivery, so a sink set after the event was queued is the one used. A
            // function left null drops its kind of event.
            const BTPairingAgentSenders s = senders();
            switch (kind) {
            case Send::Status:
                if (s.status) s.status(session, callback, agent, values.event, deviceHandle, uint32_t(values.result), context);
                break;
            case Send::PinCode:
                if (s.pinCode) s.pinCode(session, callback, agent, deviceHandle, uint8_t(values.value), context);
                break;
            case Send::Confirmation:
                if (s.confirmation)
                    s.confirmation(session, callback, agent, deviceHandle, uint32_t(values.value), values.flag, context);
                break;
            case Send::Passkey:
                if (s.passkey) s.passkey(session, callback, agent, deviceHandle, uint32_t(values.value), context);
                break;
            }
        });
    }
    return 0;
}

// PIN, confirmation and passkey requests all concern the current attempt, so a missing attempt is
// refused with the same code as an agent not started. The device is copied under state_ and the
// send happens after the lock is released.
int32_t ClassicPairingAgent::requestFor(Send kind, const Values& values) {
    Device* device = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        if (!started_) {
            kLog.error("Pairing agent is not started");
            return kPairingAgentNotStarted;
        }
        if (current_ == nullptr) {
            kLog.error("No pairing attempts currently pending");
            return kPairingAgentNotStarted;
        }
        device = current_;
    }
    if (kind == Send::PinCode)
        kLog.notice("Sending 'pincode request' pairing event for device %{private}s", describe(device).c_str());
    else if (kind == Send::Confirmation)
        kLog.notice("Sending '%{public}s request' pairing event for device %{private}s",
                    values.flag ? "numeric comparison" : "user confirmation", describe(device).c_str());
    else
        kLog.notice("Sending 'passkey display request' pairing event for device %{private}s",
                    describe(device).c_str());
    return send(kind, device, values, 0);
}

int32_t ClassicPairingAgent::requestPinCode() {
    Values v;
    v.value = 4;
    return requestFor(Send::PinCode, v);
}

int32_t ClassicPairingAgent::requestUserConfirmation(int32_t value, bool numericComparison) {
    Values v;
    v.value = value;
    v.flag = numericComparison ? 0xFFFFFFFFu : 0;
    return requestFor(Send::Confirmation, v);
}

int32_t ClassicPairingAgent::requestPasskeyDisplay(uint32_t passkey) {
    Values v;
    // send() casts it back to uint32_t, so the passkey comes through the signed field unchanged:
    // 123456 stays 123456.
    v.value = int32_t(passkey);
    return requestFor(Send::Passkey, v);
}

int32_t ClassicPairingAgent::getCachedPinCode(Device* device, PinCode* out) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    auto it = cachedPins_.find(device);
    if (it == cachedPins_.end()) return 1;
    if (out) *out = it->second;
    return 0;
}

// Looks up with find rather than [], so asking creates no entries. A PIN not counted yet gives 0.
uint32_t ClassicPairingAgent::getPinCodeTries(Device* device, const PinCode& pin) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    auto d = tries_.find(device);
    if (d == tries_.end()) return 0;
    auto p = d->second.find(pin);
    return p == d->second.end() ? 0 : p->second;
}

// [] creates a missing count as 0, so the first try makes it 1. Counts are separate per device and
// PIN: 0000 twice and 1234 once gives 2 and 1.
void ClassicPairingAgent::countPinCodeTry(Device* device, const PinCode& pin) {
    std::lock_guard<std::recursive_mutex> guard(state_);
    ++tries_[device][pin];
}

// The PIN is cached before it is passed on, and stays cached if PairingManager returns an error.
// state_ is released first, so it is not held during the manager's work.
int32_t ClassicPairingAgent::setPinCode(Device* device, const PinCode& pin) {
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        cachedPins_[device] = pin;
    }
    return PairingManager::instance()->setPincode(device, pin);
}

int32_t ClassicPairingAgent::respondToSsp(Device* device, int32_t result) {
    return PairingManager::instance()->respondToSsp(device, result);
}

int32_t ClassicPairingAgent::cancelPairing() {
    if (!isStarted()) return 0;
    return PairingManager::instance()->cancelPendingAttempts();
}

// Forgets the cached PIN and the try counts before unpairing, so a later pairing with the same
// Device does not start from old ones.
void ClassicPairingAgent::deletePairing(Device* device) {
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        cachedPins_.erase(device);
        tries_.erase(device);
    }
    PairingManager::instance()->unpairDevice(device);
}

std::string ClassicPairingAgent::statedump() {
    return std::string("\t\tfStarted: ") + (isStarted() ? "YES" : "NO") + "\n";
}

} // namespace kelp

// ---- Session routines 95 to 103 -------------------------------------------------------------

using namespace kelp;

void BTPairingAgentSetEventSink(const BTPairingAgentSenders& s) {
    std::lock_guard<std::mutex> guard(g_sendersLock);
    g_senders = s;
}

BTResult BTPairingAgentCreate(BTSession session, const BTPairingAgentCallbacks* callbacks, BTClientAddress context,
                              BTPairingAgent* agent) {
    if (agent == nullptr) return BT_ERROR_BAD_ARGUMENT;
    *agent = 0;
    SessionPtr s = sessions()->getSession(session);
    // getSession also resolves handles that belong to a session, so the comparison makes sure the
    // caller passed the session's own handle.
    if (!s || s->handle() != session) return BT_ERROR_INVALID_HANDLE;
    // Must come before createAgent, since the manager gets the agent and its handle through the
    // host.
    InstallPairingAgentHost();
    PairingAgent* object = nullptr;
    uint64_t handle = 0;
    const int32_t status = PairingManager::instance()->createAgent(session, &object, &handle);
    if (status != 0) return BTResult(status);
    // Without callbacks the handle is still registered, with all slots zero: start() then finds
    // it, and send() skips it.
    BTPairingAgentCallbacks none{};
    static_cast<ClassicPairingAgent*>(object)->registerCallbacks(handle, callbacks ? *callbacks : none, context);
    *agent = handle;
    return BT_SUCCESS;
}

// Zeroes the caller's variable, so a repeated call passes 0 rather than the old handle. A null
// pointer counts as nothing to do.
BTResult BTPairingAgentDestroy(BTPairingAgent* agent) {
    if (agent == nullptr) return BT_SUCCESS;
    PairingManager::instance()->destroyAgent(*agent);
    *agent = 0;
    return BT_SUCCESS;
}

BTResult BTPairingAgentStart(BTPairingAgent a) {
    ClassicPairingAgent* agent = agentFor(a);
    return agent ? BTResult(agent->start(a)) : BT_ERROR_INVALID_HANDLE;
}

BTResult BTPairingAgentStop(BTPairingAgent a) {
    ClassicPairingAgent* agent = agentFor(a);
    return agent ? BTResult(agent->stop(a)) : BT_ERROR_INVALID_HANDLE;
}

// Routine 99: cancels every pending attempt.
BTResult BTPairingAgentQueryState(BTPairingAgent a) {
    ClassicPairingAgent* agent = agentFor(a);
    return agent ? BTResult(agent->cancelPairing()) : BT_ERROR_INVALID_HANDLE;
}

BTResult BTPairingAgentSetPinCode(BTPairingAgent a, BTDevice d, const char* pin, size_t length) {
    ClassicPairingAgent* agent = agentFor(a);
    Device* device = classicDevice(d);
    if (!agent || !device) return BT_ERROR_INVALID_HANDLE;
    PinCode code;
    // Takes at most 16 characters, the longest PIN Bluetooth allows, so of 20 given the first 16
    // are used. The bounded copy means pin needs no terminator, and a zero byte inside ends the
    // PIN early. A null or empty pin leaves code at its default, which is still passed on.
    if (pin && length > 0 && pin[0] != '\0') code = PinCode(std::string(pin, std::min<size_t>(length, 16)).c_str());
    return BTResult(agent->setPinCode(device, code));
}

BTResult BTPairingAgentReply(BTPairingAgent a, BTDevice d, uint32_t value) {
    ClassicPairingAgent* agent = agentFor(a);
    Device* device = classicDevice(d);
    if (!agent || !device) return BT_ERROR_INVALID_HANDLE;
    return BTResult(agent->respondToSsp(device, int32_t(value)));
}

// Treats the handle as a Classic device first and turns to the LE identifier only when there is
// none. An invalid agent handle is refused before either pairing is touched.
BTResult BTPairingAgentDeletePairing(BTPairingAgent a, BTDevice d) {
    uint8_t identifier[16] = {};
    const bool le = DeviceHandleIdentifier(d, identifier);
    Device* device = classicDevice(d);
    ClassicPairingAgent* agent = agentFor(a);
    if (!agent) return BT_ERROR_INVALID_HANDLE;
    if (device && device->isConnected()) {
        // Logged before the pairing is deleted, and only for a connected Classic device. The agent
        // handle leads to the session whose name is recorded.
        if (SessionPtr s = sessions()->getSession(a)) ConsentLogDeletePairing(s->getName(), device->description());
    }
    if (device) {
        agent->deletePairing(device);
        return BT_SUCCESS;
    }
    static const uint8_t kZero[16] = {};
    if (!le || std::memcmp(identifier, kZero, 16) == 0) return BT_ERROR_INVALID_HANDLE;
    LeDeviceUuid uuid;
    std::memcpy(uuid.data(), identifier, 16);
    LeSecurityManager::instance()->unpairDevice(uuid);
    return BT_SUCCESS;
}

// Routine 103: the local IO capability.
BTResult BTPairingAgentSetOption(BTPairingAgent a, uint32_t value) {
    // The agent handle is only a check on the caller. The capability is set on SecurityManager, so
    // it is not kept per agent.
    if (!agentFor(a)) return BT_ERROR_INVALID_HANDLE;
    if (int32_t(value) > 3) return 3;
    return BTResult(SecurityManager::instance()->setIoCapability(int32_t(value)));
}

