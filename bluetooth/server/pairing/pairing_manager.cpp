#include "bluetooth/server/pairing/pairing_manager.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>

#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/pairing/pairing_device.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/stack/security/security.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Pairing");

// The major device class of a computer (class of device bits 8 to 12).
constexpr uint32_t kMajorClassMask = 0x1F00, kMajorClassComputer = 0x100;
constexpr uint32_t kBrailleServices = 0x2000, kHidServices = 0x20;
constexpr uint32_t kAccessoryControlService = 0x80000;

std::string describe(Device* device) { return device ? PairingDevice::description(device) : std::string("NULL"); }

std::unique_ptr<PairingAttempt> copyOf(const PairingAttempt& attempt) {
    if (auto* p = dynamic_cast<const PinCodeAttempt*>(&attempt)) return std::make_unique<PinCodeAttempt>(*p);
    if (auto* c = dynamic_cast<const ConfirmationAttempt*>(&attempt))
        return std::make_unique<ConfirmationAttempt>(*c);
    if (auto* k = dynamic_cast<const PasskeyAttempt*>(&attempt)) return std::make_unique<PasskeyAttempt>(*k);
    return nullptr;
}

void setIdleTimeout(Device* device, uint32_t seconds) {
    StackLockGuard stack;
    (void)ZB_SECMGR_SetAclIdleTimeout(PairingDevice::address(device).data(), seconds);
}

} // namespace

PairingManager* PairingManager::instance() {
    static PairingManager* object = new PairingManager();
    return object;
}

void InstallCorePairingHooks() {
    CorePairingHooks hooks;
    hooks.addListener = [](PairingListener* l) { PairingManager::instance()->addListener(l); };
    hooks.removeListener = [](PairingListener* l) { PairingManager::instance()->removeListener(l); };
    hooks.pairedDevices = [](std::vector<Device*>& out) { PairingManager::instance()->getPairedDevices(out); };
    hooks.hasPairedDevices = [] { return PairingManager::instance()->hasPairedDevices(); };
    hooks.consumeSandboxExtension = [](const std::string& path, const std::string& token) {
        return KeyStore::instance()->consumeSandboxExtension(&path, &token);
    };
    hooks.releaseSandboxExtension = [](const std::string& token) {
        KeyStore::instance()->releaseSandboxExtension(&token);
    };
    hooks.stackSecurity = [] {
        SecurityManager* security = SecurityManager::instance();
        return StackSecurityTables{security->getExternalSecurityHandlers(), security->getSecurityDatabase()};
    };
    hooks.wantsConnectable = [] { return SecurityManager::instance()->wantsConnectable(); };
    hooks.linkQuirks = [](Device* device) {
        DeviceDatabaseEntry entry;
        DeviceLinkQuirks quirks;
        quirks.listed = PairingDevice::databaseEntry(device, &entry);
        quirks.noRoleSwitch = quirks.listed && entry.quirk20;
        quirks.longSupervision = quirks.listed && entry.quirk21;
        return quirks;
    };
    SetCorePairingHooks(std::move(hooks));
}

void PairingManager::setHooks(Hooks hooks) {
    std::lock_guard<std::mutex> guard(hooksLock_);
    hooks_ = std::move(hooks);
}

PairingManager::Hooks PairingManager::hooks() {
    std::lock_guard<std::mutex> guard(hooksLock_);
    return hooks_;
}

void PairingManager::setAgentHost(PairingAgentHost* host) {
    std::lock_guard<std::recursive_mutex> guard(agentLock_);
    host_ = host;
}

PinCode PairingManager::dockedAccessoryPin() {
    // The PIN is the accessory maker's, not ours: where one ships another,
    // it is set without a new build.
    std::string text;
    if (DebugSettings::instance()->getString("PairingManager", "DockedAccessoryPin", &text) && !text.empty() &&
        text.size() <= PinCode::kMaxLength && text.find('\0') == std::string::npos) {
        PinCode pin(text.c_str());
        std::fill(text.begin(), text.end(), '\0');
        return pin;
    }
    std::lock_guard<std::recursive_mutex> guard(state_);
    return defaultPin_;
}

void PairingManager::setDelaysForTesting(uint64_t timeoutMs, uint64_t easyUnpairMs) {
    timeoutMs_ = timeoutMs;
    easyUnpairMs_ = easyUnpairMs;
}

void PairingManager::flushForTesting() {
    std::unique_lock<std::mutex> guard(queueLock_);
    if (!queue_ || !queue_->queue()) return;
    WorkQueue* queue = queue_.get();
    guard.unlock();
    queue->sync([] {});
}

// ---- Life cycle -----------------------------------------------------------------------------

void PairingManager::start() {
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        if (started_) return;
        started_ = true;
        std::lock_guard<std::mutex> queue(queueLock_);
        queue_ = std::make_unique<WorkQueue>("BT PairingMgr");
        stackStarted_ = false;
    }
    SecurityManager::instance()->addListener(this);
    StackManager::instance()->addStackEventListener(this);
    // A stack that runs already has sent its start.
    if (StackManager::instance()->isReady()) stackDidStart();
}

void PairingManager::stop() {
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        if (!started_) return;
        started_ = false;
    }
    StackManager::instance()->removeStackEventListener(this);
    SecurityManager::instance()->removeListener(this);
    std::unique_ptr<PairingAgent> agent;
    {
        std::lock_guard<std::recursive_mutex> guard(agentLock_);
        for (uint64_t h : agentHandles_) {
            if (agent_) agent_->unregisterCallbacks(h);
            if (host_) host_->releaseHandle(h);
        }
        agentHandles_.clear();
        agent = std::move(agent_);
    }
    agent.reset();
    std::unique_ptr<WorkQueue> queue;
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        stackStarted_ = false;
        std::lock_guard<std::mutex> queueGuard(queueLock_);
        queue = std::move(queue_);
    }
    if (queue) queue->release();
}

void PairingManager::stackDidStart() {
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        if (stackStarted_) return;
        {
            std::lock_guard<std::mutex> queue(queueLock_);
            if (!queue_) return;
            queue_->create(tessel::dispatch::QoS::UserInitiated);
        }
        stackStarted_ = true;
        std::lock_guard<std::recursive_mutex> pending(pendingLock_);
        pending_.clear();
    }
    StackLockGuard stack;
    ZB_SECMGR_SetConfigFlag(1);
}

void PairingManager::stackWillStop() {
    std::lock_guard<std::recursive_mutex> guard(state_);
    if (!stackStarted_) return;
    stackStarted_ = false;
    std::vector<Device*> copy;
    {
        std::lock_guard<std::recursive_mutex> pending(pendingLock_);
        copy.swap(pending_);
    }
    for (Device* d : copy) completePairing(d, kPairingTimedOut);
    std::lock_guard<std::mutex> queue(queueLock_);
    if (queue_) queue_->release();
}

bool PairingManager::isStackStarted() { return stackStarted_.load(); }

// The stack thread posts here with the stack lock held: only the queue's
// own lock is taken, never the state lock (whose holders take the stack
// lock).
void PairingManager::post(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(queueLock_);
    // Without a dispatch queue (the stack is stopped) the work is dropped.
    if (queue_) queue_->async(std::move(work));
}

void PairingManager::postAfter(uint64_t milliseconds, std::function<void()> work) {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (queue_ && queue_->queue()) queue_->asyncAfter(milliseconds, std::move(work));
}

// ---- Requests -------------------------------------------------------------------------------

void PairingManager::pinCodeRequest(const uint8_t* address, uint32_t classOfDevice) {
    BdAddr a;
    std::memcpy(a.data(), address, 6);
    post([this, a, classOfDevice] { resolveAndHandle(a, classOfDevice, Kind::Pin, 0, false); });
}

void PairingManager::userConfirmationRequest(const uint8_t* address, uint32_t classOfDevice, int32_t value,
                                             bool numeric) {
    BdAddr a;
    std::memcpy(a.data(), address, 6);
    post([this, a, classOfDevice, value, numeric] {
        resolveAndHandle(a, classOfDevice, Kind::Confirmation, value, numeric);
    });
}

void PairingManager::passkeyDisplayRequest(const uint8_t* address, uint32_t passkey) {
    BdAddr a;
    std::memcpy(a.data(), address, 6);
    post([this, a, passkey] { resolveAndHandle(a, 0, Kind::Passkey, int32_t(passkey), false); });
}

void PairingManager::pinCodeRequest(const PinCodeAttempt& attempt) {
    auto copy = std::make_shared<PinCodeAttempt>(attempt);
    post([this, copy] { handleRequest(std::make_unique<PinCodeAttempt>(*copy)); });
}

void PairingManager::userConfirmationRequest(const ConfirmationAttempt& attempt) {
    auto copy = std::make_shared<ConfirmationAttempt>(attempt);
    post([this, copy] { handleRequest(std::make_unique<ConfirmationAttempt>(*copy)); });
}

void PairingManager::passkeyDisplayRequest(const PasskeyAttempt& attempt) {
    auto copy = std::make_shared<PasskeyAttempt>(attempt);
    post([this, copy] { handleRequest(std::make_unique<PasskeyAttempt>(*copy)); });
}

void PairingManager::resolveAndHandle(const BdAddr& a, uint32_t classOfDevice, Kind kind, int32_t value,
                                      bool numeric) {
    Device* device = SecurityManager::instance()->deviceFor(a.data());
    const std::string account = BTCSAccountOf(a.data());
    if (device == nullptr) {
        // Not answered here: the stack's own time-out ends the request.
        kLog.error("Invalid device %{private}s", account.c_str());
        return;
    }
    if (kind == Kind::Passkey) {
        kLog.notice("Received a new passkey display request for device %{private}s",
                    PairingDevice::description(device).c_str());
        handleRequest(std::make_unique<PasskeyAttempt>(device, uint32_t(value)));
        return;
    }
    if (kind == Kind::Pin)
        kLog.notice("Received a new pincode request for device %{private}s",
                    PairingDevice::description(device).c_str());
    else
        kLog.notice("Received a new %s request for device %{private}s",
                    numeric ? "numeric comparison" : "user confirmation", PairingDevice::description(device).c_str());
    if (classOfDevice != 0) {
        SecurityManager::DeviceBinding binding = SecurityManager::instance()->binding();
        if (binding.setClassOfDevice) binding.setClassOfDevice(device, classOfDevice);
        if (PairingDevice::name(device).empty() && (classOfDevice & kMajorClassMask) == kMajorClassComputer) {
            kLog.notice("Pairing request coming from a computer without a name - try and get the name");
            if (binding.requestName) binding.requestName(device);
        }
    }
    if (kind == Kind::Pin)
        handleRequest(std::make_unique<PinCodeAttempt>(device, 4));
    else
        handleRequest(std::make_unique<ConfirmationAttempt>(device, value, numeric));
}

void PairingManager::handleRequest(std::unique_ptr<PairingAttempt> attempt) {
    Device* device = attempt->device();
    std::lock_guard<std::recursive_mutex> guard(state_);
    {
        std::lock_guard<std::recursive_mutex> pending(pendingLock_);
        pending_.push_back(device);
        records_[device] = copyOf(*attempt);
        const char* what = attempt->kind() == PairingAttempt::kPinCode        ? "pin-code"
                           : attempt->kind() == PairingAttempt::kConfirmation ? "numeric comparison"
                                                                               : "passkey";
        kLog.notice("Tracking %s request for device %{private}s", what, describe(device).c_str());
    }
    if (!stackStarted_) {
        kLog.error("Stack is not running - rejecting pairing attempt");
        attempt->reject();
        return;
    }
    if (auto started = hooks().connectionPairingStarted) started(device);
    notifyStarted(device, false);
    const uint64_t delay = timeoutMs_.load();
    auto postTimeout = [this, device, delay] { postAfter(delay, [this, device] { pairingTimedOut(device); }); };
    setIdleTimeout(device, attempt->timeoutSeconds());
    std::lock_guard<std::recursive_mutex> agent(agentLock_);
    if (auto* p = dynamic_cast<PinCodeAttempt*>(attempt.get())) handlePinCode(*p, postTimeout);
    else if (auto* c = dynamic_cast<ConfirmationAttempt*>(attempt.get())) handleConfirmation(*c, postTimeout);
    else if (auto* k = dynamic_cast<PasskeyAttempt*>(attempt.get())) handlePasskey(*k, postTimeout);
}

bool PairingManager::isLegacyBrailleDisplay(Device* device) {
    auto braille = hooks().isLegacyBrailleDisplay;
    return braille ? braille(device) : PairingDevice::isLegacyBrailleDisplay(device);
}

bool PairingManager::docked(Device* device) {
    auto isDocked = hooks().isDockedAccessory;
    return isDocked && isDocked(device);
}

void PairingManager::rejectNoAgent(PairingAttempt& attempt) {
    kLog.error("No pairing agent - rejecting pairing attempt");
    completePairing(attempt.device(), kPairingNoAgent);
    attempt.reject();
}

void PairingManager::handlePinCode(PinCodeAttempt& attempt, const std::function<void()>& postTimeout) {
    Device* device = attempt.device();
    if (docked(device)) {
        PinCode pin = dockedAccessoryPin();
        PinCode stored;
        if (SecurityManager::instance()->getPinCode(device, &stored) == 0 && stored.length() > 0) pin = stored;
        if (agent_) agent_->attemptStarted(device);
        kLog.notice("Detected docked accessory - automatically pairing device %{private}s",
                    PairingDevice::description(device).c_str());
        attempt.acceptWithPinCode(pin);
        postTimeout();
        return;
    }
    kLog.notice("Checking if this device does unnecessary pairing");
    if (doesUnnecessaryPairing(device)) {
        PinCode stored;
        if (SecurityManager::instance()->getPinCode(device, &stored) == 0 && stored.length() > 0) {
            kLog.notice("Using the stored pin code for device %{private}s", PairingDevice::description(device).c_str());
            attempt.acceptWithPinCode(stored);
            postTimeout();
            return;
        }
        kLog.notice("Failed to get pin code for this device");
    }
    if (!agent_) return rejectNoAgent(attempt);
    agent_->attemptStarted(device);
    postTimeout();
    auto outgoing = hooks().isOutgoingConnection;
    DeviceDatabaseEntry entry;
    if (outgoing && outgoing(device) && PairingDevice::databaseEntry(device, &entry) && entry.hasPincode) {
        kLog.notice("Using the default pin code of the device database for device %{private}s",
                    PairingDevice::description(device).c_str());
        attempt.acceptWithPinCode(entry.pincode);
        return;
    }
    PinCode cached;
    // A PIN refused as too short is never offered again on its own.
    if (agent_->getCachedPinCode(device, &cached) == 0 && cached.length() >= 4 &&
        agent_->getPinCodeTries(device, cached) == 0) {
        kLog.notice("Using the pin code a client gave for device %{private}s",
                    PairingDevice::description(device).c_str());
        agent_->countPinCodeTry(device, cached);
        attempt.acceptWithPinCode(cached);
        return;
    }
    if (agent_->requestPinCode() != 0) {
        attempt.reject();
        completePairing(device, kPairingAgentUnreachable);
    }
}

void PairingManager::handleConfirmation(ConfirmationAttempt& attempt, const std::function<void()>& postTimeout) {
    Device* device = attempt.device();
    if (docked(device)) {
        if (agent_) agent_->attemptStarted(device);
        kLog.notice("Detected docked accessory - automatically pairing device %{private}s",
                    PairingDevice::description(device).c_str());
        attempt.accept();
        postTimeout();
        return;
    }
    if (!agent_) return rejectNoAgent(attempt);
    agent_->attemptStarted(device);
    postTimeout();
    auto outgoing = hooks().isOutgoingConnection;
    if (!(outgoing && outgoing(device)) || attempt.isNumericComparison()) {
        if (agent_->requestUserConfirmation(attempt.value(), attempt.isNumericComparison()) != 0) {
            attempt.reject();
            completePairing(device, kPairingAgentUnreachable);
        }
        return;
    }
    kLog.notice("Auto accepting outgoing SSP request.");
    attempt.accept();
}

void PairingManager::handlePasskey(PasskeyAttempt& attempt, const std::function<void()>& postTimeout) {
    if (!agent_) return rejectNoAgent(attempt);
    agent_->attemptStarted(attempt.device());
    postTimeout();
    if (agent_->requestPasskeyDisplay(attempt.passkey()) != 0) {
        attempt.reject();
        completePairing(attempt.device(), kPairingAgentUnreachable);
    }
}

// ---- Completion, time-outs, failures --------------------------------------------------------

void PairingManager::completePairing(Device* device, int32_t result) {
    if (device == nullptr) return;
    // An older Braille display asks for its PIN at every connection: a
    // failed pairing does not take it away.
    if (result != 0 && !isLegacyBrailleDisplay(device)) SecurityManager::instance()->deletePinCode(device);
    if (isStackStarted())
        setIdleTimeout(device, 0);
    else
        kLog.notice("Stack shutting down, ignore pairing timeout");
    kLog.notice("Pairing complete for device %{private}s", PairingDevice::description(device).c_str());
    {
        std::lock_guard<std::recursive_mutex> pending(pendingLock_);
        auto it = std::find(pending_.begin(), pending_.end(), device);
        if (it != pending_.end()) pending_.erase(it);
        records_.erase(device);
    }
    {
        std::lock_guard<std::recursive_mutex> agent(agentLock_);
        if (agent_) agent_->attemptComplete(result);
    }
    if (auto ended = hooks().connectionPairingEnded) ended(device, result);
    notifyComplete(device, result);
}

void PairingManager::pairingTimedOut(Device* device) {
    bool wasPending = false;
    std::unique_ptr<PairingAttempt> record;
    {
        std::lock_guard<std::recursive_mutex> pending(pendingLock_);
        auto it = std::find(pending_.begin(), pending_.end(), device);
        if (it != pending_.end()) {
            pending_.erase(it);
            wasPending = true;
        }
        auto r = records_.find(device);
        if (r != records_.end()) {
            record = std::move(r->second);
            records_.erase(r);
        }
    }
    if (wasPending)
        kLog.error("Reached pairing timeout for pending attempt with device %{private}s", describe(device).c_str());
    if (record) {
        record->reject();
    } else if (wasPending) {
        kLog.error("Pairing timedout, request for device %{private}s not found", describe(device).c_str());
    }
    if (wasPending) {
        std::lock_guard<std::recursive_mutex> guard(state_);
        completePairing(device, kPairingTimedOut);
    }
}

bool PairingManager::isPending(Device* device) {
    std::lock_guard<std::recursive_mutex> pending(pendingLock_);
    return std::find(pending_.begin(), pending_.end(), device) != pending_.end();
}

int32_t PairingManager::cancelPendingAttempts() {
    std::vector<Device*> copy;
    {
        std::lock_guard<std::recursive_mutex> guard(state_);
        if (!stackStarted_) {
            kLog.error("Stack is not running");
            return kPairingNothingToAnswer;
        }
        kLog.notice("Cancelling all currently pending pairing attempts");
        std::lock_guard<std::recursive_mutex> pending(pendingLock_);
        copy.swap(pending_);
    }
    for (Device* device : copy) {
        std::unique_ptr<PairingAttempt> record;
        {
            std::lock_guard<std::recursive_mutex> pending(pendingLock_);
            auto r = records_.find(device);
            if (r != records_.end()) {
                record = std::move(r->second);
                records_.erase(r);
            }
        }
        if (record) record->reject();
        blockPairing(device, true);
        completePairing(device, kPairingTimedOut);
    }
    return 0;
}

void PairingManager::blockPairing(Device* device, bool block) {
    kLog.notice(block ? "Blocking pairing for device %{private}s" : "Unblocking pairing for device %{private}s",
                describe(device).c_str());
    if (device == nullptr) return;
    StackLockGuard stack;
    (void)ZB_SECMGR_SetAutoReject(PairingDevice::address(device).data(), block ? 1 : 0);
}

void PairingManager::reportPairingFailure(const uint8_t* address, int32_t result) {
    if (!isStackStarted()) return;
    BdAddr a;
    std::memcpy(a.data(), address, 6);
    post([this, a, result] {
        if (Device* device = SecurityManager::instance()->deviceFor(a.data())) pairingFailed(device, result);
    });
}

void PairingManager::pairingFailed(Device* device, int32_t result) {
    if (!isPending(device)) return;
    kLog.error("Pairing failure reported for device %{private}s", describe(device).c_str());
    blockPairing(device, false);
    PinCode cached;
    bool shortPin = false;
    {
        std::lock_guard<std::recursive_mutex> agent(agentLock_);
        shortPin = agent_ && agent_->getCachedPinCode(device, &cached) == 0 && cached.length() <= 3;
    }
    if (shortPin) return completePairing(device, kPairingShortPinFailed);
    DeviceDatabaseEntry entry;
    if (PairingDevice::databaseEntry(device, &entry) && entry.quirk1.isFalse() && entry.quirk2.isTrue()) {
        cancelPendingAttempts();
        return;
    }
    completePairing(device, result);
}

void PairingManager::devicePaired(Device* device, uint32_t fromAccessoryPairing) {
    // Keys the accessory pairing stored end no pairing here.
    if (fromAccessoryPairing & 1) return;
    std::lock_guard<std::recursive_mutex> guard(state_);
    completePairing(device, 0);
}

// ---- Client answers -------------------------------------------------------------------------

int32_t PairingManager::setPincode(Device* device, const PinCode& pin) {
    kLog.notice("Setting a pin code for device %{private}s", describe(device).c_str());
    if (device == nullptr) return kPairingPinTooShort;
    if (docked(device)) return 0;
    std::lock_guard<std::recursive_mutex> guard(state_);
    if (!stackStarted_) return 0;
    if (pin.length() <= 3) {
        PinCodeAttempt(device, 0).reject();
        return kPairingPinTooShort;
    }
    if (!isPending(device)) return 0;
    {
        std::lock_guard<std::recursive_mutex> agent(agentLock_);
        if (agent_) agent_->countPinCodeTry(device, pin);
    }
    PinCodeAttempt attempt(device, 0);
    if (isLegacyBrailleDisplay(device))
        (void)KeyStore::instance()->writePinCode(PairingDevice::address(device).data(), pin);
    attempt.acceptWithPinCode(pin);
    return 0;
}

int32_t PairingManager::respondToSsp(Device* device, int32_t result) {
    std::unique_ptr<PairingAttempt> record;
    {
        std::lock_guard<std::recursive_mutex> pending(pendingLock_);
        if (std::find(pending_.begin(), pending_.end(), device) == pending_.end()) {
            kLog.error("No pending pairing attempts for device %{private}s", describe(device).c_str());
            return kPairingAgentUnreachable;
        }
        auto r = records_.find(device);
        if (r == records_.end()) {
            kLog.error("No authentification request found for device %{private}s", describe(device).c_str());
            return kPairingNothingToAnswer;
        }
        record = std::move(r->second);
        records_.erase(r);
    }
    if (result != 0) {
        kLog.notice("Rejecting SSP request for device %{private}s", describe(device).c_str());
        record->reject();
    } else {
        kLog.notice("Accepting SSP request for device %{private}s", describe(device).c_str());
        record->accept();
    }
    return 0;
}

// ---- Agents ---------------------------------------------------------------------------------

int32_t PairingManager::createAgent(uint64_t session, PairingAgent** agent, uint64_t* handle) {
    std::lock_guard<std::recursive_mutex> guard(agentLock_);
    if (host_ == nullptr) return 7;
    if (!agent_) agent_ = host_->makeAgent();
    const uint64_t h = host_->createHandle(session);
    if (h == 0) return 7;
    agentHandles_.push_back(h);
    if (agent) *agent = agent_.get();
    if (handle) *handle = h;
    kLog.notice("Creating pairing agent for session %{public}s", host_->sessionName(session).c_str());
    return 0;
}

void PairingManager::destroyAgent(uint64_t handle) {
    std::unique_ptr<PairingAgent> gone;
    {
        std::lock_guard<std::recursive_mutex> guard(agentLock_);
        if (host_) kLog.notice("Destroying pairing agent for session %{public}s", host_->sessionName(handle).c_str());
        auto it = std::find(agentHandles_.begin(), agentHandles_.end(), handle);
        if (it != agentHandles_.end()) {
            if (agent_) agent_->unregisterCallbacks(handle);
            if (host_) host_->releaseHandle(handle);
            agentHandles_.erase(it);
        }
        if (agentHandles_.empty()) gone = std::move(agent_);
    }
    // Deleting the agent stops it, which cancels what is pending.
    gone.reset();
}

void PairingManager::sessionDetached(uint64_t session) {
    std::unique_ptr<PairingAgent> gone;
    {
        std::lock_guard<std::recursive_mutex> guard(agentLock_);
        if (host_ == nullptr) return;
        for (auto it = agentHandles_.begin(); it != agentHandles_.end();) {
            if (host_->ownerOf(*it) == session || host_->ownerOf(*it) == 0) {
                if (agent_) agent_->unregisterCallbacks(*it);
                host_->releaseHandle(*it);
                it = agentHandles_.erase(it);
            } else {
                ++it;
            }
        }
        if (agentHandles_.empty()) gone = std::move(agent_);
    }
    gone.reset();
}

PairingAgent* PairingManager::getAgent(uint64_t handle) {
    std::lock_guard<std::recursive_mutex> guard(agentLock_);
    if (std::find(agentHandles_.begin(), agentHandles_.end(), handle) == agentHandles_.end()) return nullptr;
    return agent_.get();
}

int32_t PairingManager::incomingPairingStarted(Device* device) {
    notifyStarted(device, true);
    std::lock_guard<std::recursive_mutex> guard(agentLock_);
    return agent_ ? agent_->attemptStarted(device) : 0;
}

// ---- Unpairing ------------------------------------------------------------------------------

void PairingManager::unpairDevice(Device* device) {
    if (device == nullptr) return;
    auto easy = hooks().requestEasyUnpair;
    if (PairingDevice::supportsService(device, kAccessoryControlService) && easy && easy(device)) {
        kLog.notice("Easy Unpairing device %{private}s - Wait for Easy Unpair to complete before tearing down link",
                    PairingDevice::description(device).c_str());
        postAfter(easyUnpairMs_.load(), [this, device] { (void)finishUnpair(device); });
        return;
    }
    removePairing(device);
}

void PairingManager::removePairing(Device* device) {
    kLog.notice("Unpairing device %{private}s - disconnecting and removing link key",
                PairingDevice::description(device).c_str());
    PairingDevice::setSecurityEnforced(device, false);
    SecurityManager::instance()->deletePinCode(device);
    if (SecurityManager::instance()->deleteLinkKey(device) != 0) {
        PairingDevice::setSecurityEnforced(device, true);
        kLog.error("Credstore delete link-key failed");
    }
    notifyUnpaired(device, 0);
    if (auto disconnect = hooks().forceDisconnect) disconnect(device);
}

int32_t PairingManager::finishUnpair(Device* device) {
    if (device == nullptr) return 0;
    if (!isStackStarted()) {
        kLog.error("Unpairing device %{private}s - failed as stack is not running",
                   PairingDevice::description(device).c_str());
        return kPairingStackNotRunning;
    }
    LinkKeyRecord record;
    if (SecurityManager::instance()->getLinkKey(PairingDevice::address(device).data(), &record) != 0) {
        kLog.notice("Device %{private}s -  already unpaired", PairingDevice::description(device).c_str());
        return 0;
    }
    removePairing(device);
    return 0;
}

bool PairingManager::doesUnnecessaryPairing(Device* device) {
    if (device == nullptr) return false;
    DeviceDatabaseEntry entry;
    const bool quirk7 = PairingDevice::databaseEntry(device, &entry) && entry.quirk7;
    if (!quirk7) {
        const uint32_t services = PairingDevice::supportedServices(device);
        if (services != kBrailleServices && services != kHidServices) return false;
    }
    std::vector<Device*> paired;
    getPairedDevices(paired);
    return std::find(paired.begin(), paired.end(), device) != paired.end();
}

// ---- Listeners and the paired list ----------------------------------------------------------

void PairingManager::addListener(PairingListener* listener) { listeners_.add(listener); }

void PairingManager::removeListener(PairingListener* listener) { listeners_.remove(listener); }

int32_t PairingManager::getPairedDevices(std::vector<Device*>& out) {
    SecurityManager::instance()->getPairedDevices(out);
    return 0;
}

bool PairingManager::hasPairedDevices() { return SecurityManager::instance()->hasPairedDevices(); }

void PairingManager::setPairedDevices(std::vector<Device*> devices) {
    SecurityManager::instance()->setExtraPairedDevices(devices);
}

void PairingManager::forEachListener(const std::function<void(PairingListener*)>& call) { listeners_.notify(call); }

void PairingManager::notifyStarted(Device* device, bool incoming) {
    kLog.notice("Sending 'pairing started' event for %{public}s %s", incoming ? "incoming device" : "device",
                describe(device).c_str());
    forEachListener([&](PairingListener* l) { l->pairingStarted(device); });
}

void PairingManager::notifyComplete(Device* device, int32_t result) {
    kLog.notice("Sending 'pairing complete' event for device %{private}s with result %d", describe(device).c_str(),
                int(result));
    forEachListener([&](PairingListener* l) { l->pairingCompleted(device, uint32_t(result)); });
    setPairingState(1);
}

void PairingManager::notifyUnpaired(Device* device, int32_t result) {
    kLog.notice("Sending 'device unpaired' event for device %{private}s with result %d", describe(device).c_str(),
                int(result));
    forEachListener([&](PairingListener* l) { l->deviceUnpaired(device, uint32_t(result)); });
    setPairingState(0);
}

void PairingManager::setPairingState(uint64_t value) {
    auto set = hooks().setPairingState;
    GetRootQueue()->async([set, value] {
        if (set) set(value);
        else DaemonServer::instance()->setPairingState(value);
    });
}

std::string PairingManager::statedump() {
    std::string text = "\nPairingManager STATUS :{\n\tfStackStarted: ";
    text += isStackStarted() ? "YES" : "NO";
    text += "\n\tfAgent : {\n";
    {
        std::lock_guard<std::recursive_mutex> guard(agentLock_);
        text += agent_ ? agent_->statedump() : std::string("\t\t(null)");
    }
    text += "}\n} END PairingManager STATUS\n\n";
    return text;
}

} // namespace kelp
