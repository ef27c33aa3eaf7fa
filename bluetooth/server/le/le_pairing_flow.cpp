// The pairing half of the LE security manager: the stack's key, pairing and
// state-change callbacks (posted to the LE client queue), the pairing agent's
// requests and answers, the keys a pairing hands over and their filing, and
// the answers to the controller's key requests on later links. Key bytes
// never reach a log: only types, lengths and presence do.
#include <algorithm>
#include <mutex>
#include <cstring>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/security/security.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

// Carries pairing events from the stack to the registered manager and turns them into agent
// requests, stored keys and replies. The static callbacks copy their arguments and post them;
// onKeyGenerated gathers a pairing's keys in inProgressKeys_, and onPairingCompleted moves them to
// keyMap_ on success or drops them on failure. On later links onLtkRequest, onKeysRequested and
// onSecurityRequest answer from keyMap_. lock_ guards both maps and comes before the stack lock
// where both are needed. A zero LeDeviceUuid stands for an unknown device throughout.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Pairing");

constexpr const char* kNoRootKeys = "We dont have any root keys, so we can't pair.";
constexpr const char* kUnpairAfterDisconnectionTag = "_UNPAIR_AFTER_DISCONNECTION_";
constexpr const char* kWatchTag = "IsWristlet";

// Installed by the layers above (never destroyed: queues may still call
// them while the process exits).
LeHook<void(uint8_t)>& localDevicePairing() {
    static auto* hook = new LeHook<void(uint8_t)>();
    return *hook;
}
LeHook<int32_t(uint64_t)>& remotePublicAddressCommand() {
    static auto* hook = new LeHook<int32_t(uint64_t)>();
    return *hook;
}

// The manager whose callbacks the stack holds (one registration at a time).
std::atomic<LeSecurityManager*> gRegistered{nullptr};

const char* methodText(uint8_t method) {
    switch (method) {
    case 0: return "Just Works";
    case 1: return "Passkey Display";
    case 2: return "Passkey Entry";
    case 4: return "Numeric Comparison";
    // Method 3 ends up here, the value methodOfDisplayKind gives for Secure Connections
    // out-of-band data.
    default: return "Out-of-band";
    }
}

// The stack's display kinds as the agent's pairing methods: both kinds of
// out-of-band data are method 3.
uint8_t methodOfDisplayKind(uint8_t kind) { return kind == LE_SMP_DISPLAY_SC_OOB ? 3 : kind; }

std::string deviceText(const LeDeviceUuid& device) { return LeDeviceUuidString(device); }

// The manager is looked up twice: now, to drop events nobody is registered for, and again when the
// work runs. The queued work compares the stored pointer before using it, so an event queued
// before unregistration is discarded.
void post(std::function<void(LeSecurityManager*)> work) {
    LeSecurityManager* manager = gRegistered.load();
    if (manager == nullptr) return;
    GetShoalkitQueue()->async([manager, work = std::move(work)] {
        // A manager that unregistered meanwhile gets nothing more.
        if (gRegistered.load() == manager) work(manager);
    });
}

// ---- Stack callbacks: copy, post, return -------------------------------------------------------

void ltkRequestCb(const uint8_t* peer, const uint8_t* rand, uint16_t ediv, void*) {
    const uint64_t address = PackStackAddress(peer);
    std::array<uint8_t, 8> r{};
    // A missing random value becomes eight zeros. Together with an ediv of 0 that is the form
    // onLtkRequest accepts for a key stored without either value.
    if (rand != nullptr) std::memcpy(r.data(), rand, r.size());
    post([address, r, ediv](LeSecurityManager* m) { m->onLtkRequest(address, r.data(), ediv); });
}

void keysRequestCb(const uint8_t* peer, void*) {
    const uint64_t address = PackStackAddress(peer);
    post([address](LeSecurityManager* m) { m->onKeysRequested(address); });
}

void keyStoreCb(const uint8_t* peer, uint32_t keyId, const uint8_t* value, uint16_t length, void*) {
    const uint64_t address = PackStackAddress(peer);
    // The bytes are copied because the work runs after this callback has returned. A null value is
    // given length 0, whatever length says.
    RefPtr<ByteBuffer> bytes = ByteBuffer::create(value, value != nullptr ? length : 0);
    post([address, keyId, bytes](LeSecurityManager* m) {
        m->onKeyGenerated(address, int32_t(keyId), bytes->data(), bytes->length());
    });
}

void securityRequestCb(const uint8_t* peer, uint8_t mitm, void*) {
    const uint64_t address = PackStackAddress(peer);
    post([address, mitm](LeSecurityManager* m) { m->onSecurityRequest(address, mitm != 0); });
}

void pairingRequestCb(const uint8_t* peer, void*) {
    const uint64_t address = PackStackAddress(peer);
    post([address](LeSecurityManager* m) { m->onPairingRequest(address); });
}

void userRequestCb(const uint8_t* peer, uint8_t kind, const uint32_t* value, void*) {
    const uint64_t address = PackStackAddress(peer);
    const uint32_t v = value != nullptr ? *value : 0;
    const uint8_t method = methodOfDisplayKind(kind);
    post([address, method, v](LeSecurityManager* m) { m->onPairingUserRequest(address, method, v); });
}

void encryptionChangedCb(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted, void*) {
    uint8_t typed[7] = {};
    if (LE_GetConnectionAddress(connection, typed, nullptr) != ZB_OK) return;
    // Sampled here and carried along, because the pairing may already be over when the queued work
    // runs. onEncryptionChanged needs the state at the moment encryption changed.
    const bool pairing = LE_SMP_IsPairing(typed);
    kLog.notice("encryptionStatusChangedCb handle:%p status=%{bluetooth:ZB_STATUS}u address=%{private}s isPairing=%d",
                static_cast<void*>(connection), unsigned(status), LeAddressToString(PackStackAddress(typed)).c_str(),
                pairing ? 1 : 0);
    const uint64_t address = PackStackAddress(typed);
    post([address, status, encrypted, pairing](LeSecurityManager* m) {
        m->onEncryptionChanged(address, status, encrypted != 0, pairing);
    });
}

void pairingCompletedCb(ZB_HCI_CONNECTION* connection, ZB_STATUS status, void*) {
    uint8_t typed[7] = {}, identity[7] = {};
    if (LE_GetConnectionAddress(connection, typed, identity) != ZB_OK) return;
    const uint64_t address = PackStackAddress(typed);
    kLog.notice("smpPairingCompleted address=%{private}s status=%{bluetooth:ZB_STATUS}u",
                LeAddressToString(address).c_str(), unsigned(status));
    // The identity comes with the keys (the identity address information).
    post([address, status](LeSecurityManager* m) { m->onPairingCompleted(address, 0, status, std::string()); });
}

const LE_SMP_SECURITY_CALLBACKS kSecurityCallbacks = {ltkRequestCb, keysRequestCb, keyStoreCb};
const LE_SMP_STATE_CHANGE_CALLBACKS kStateChangeCallbacks = {encryptionChangedCb, pairingCompletedCb, nullptr, nullptr};

template <size_t N>
void copyKey(const LeKeySet& keys, int32_t type, uint8_t (&field)[N]) {
    // Copies at most N bytes, so an oversized stored value can't run past the field. A shorter or
    // missing one leaves the remaining bytes as they were, which toStackKeys has zeroed.
    const RefPtr<ByteBuffer> bytes = keys.get(type);
    if (bytes) std::memcpy(field, bytes->data(), std::min(N, bytes->length()));
}

uint8_t byteOf(const LeKeySet& keys, int32_t type) { return keys.byteOf(type); }

uint16_t edivOf(const LeKeySet& keys, int32_t type) {
    const RefPtr<ByteBuffer> bytes = keys.get(type);
    // The value is stored low byte first: 34 12 gives 0x1234. Fewer than two bytes count as 0.
    if (ByteBuffer::length(bytes) < 2) return 0;
    return uint16_t(bytes->data()[0] | bytes->data()[1] << 8);
}

void wipeKeys(LE_SMP_KEYS* keys) { LeWipeKeyMaterial(keys, sizeof *keys); }

} // namespace

LeConnectionManager* LeSecurityManager::connections() {
    // An explicitly set connection manager takes precedence over the shared instance.
    return connections_ ? connections_ : LeConnectionManager::instance();
}

// ---- Registration --------------------------------------------------------------------------

bool LeSecurityManager::registerStackCallbacksLocked() {
    // The input capability is settled in three steps, and the last that applies wins: the
    // platform's default, then ForceBoolIOCaps, then InputCaps. A device that is not handheld with
    // both settings present thus uses InputCaps.
    uint8_t input = PlatformCapabilities::instance()->isHandheld() ? 2 : 1;
    bool forceBool = false;
    if (DebugSettings::instance()->getBool("LE", "ForceBoolIOCaps", &forceBool) && forceBool) {
        kLog.notice("Overriding LE security IO capabilities to YES/NO only - DEPRECATED - please move to modern "
                    "defaults writes");
        input = 2;
    }
    int32_t value = 0;
    if (DebugSettings::instance()->getInt("LE", "InputCaps", &value)) {
        kLog.notice("Using override value (0x%02x) for LE input capabilities", unsigned(value));
        // Only the low byte survives: an override of 0x102 is logged in full but registered as
        // 0x02.
        input = uint8_t(value);
    }
    uint8_t output = 0x20;
    if (DebugSettings::instance()->getInt("LE", "OutputCaps", &value)) {
        kLog.notice("Using override value (0x%02x) for LE output capabilities", unsigned(value));
        output = uint8_t(value);
    }
    bool disableSc = false;
    // Both the read and the value must be true. In any other case the flag is set back to false,
    // so an unsuccessful read can't switch secure connections off.
    if (DebugSettings::instance()->getBool("LE", "DisableSSP", &disableSc) && disableSc)
        kLog.notice("LE secured connections disabled by defaults write");
    else disableSc = false;

    // Published before the first registration, since post drops events while no manager is set and
    // the stack may call as soon as the callbacks are in place. Each failure below takes it back.
    gRegistered = this;
    ZB_STATUS s = LE_SMP_RegisterSecurityCallbacks(&kSecurityCallbacks, this, input, output, disableSc ? 0 : 1, 0);
    if (s != ZB_OK) {
        kLog.error("Failed to register security callbacks with result %{bluetooth:ZB_STATUS}u", unsigned(s));
        gRegistered = nullptr;
        return false;
    }
    s = LE_SMP_RegisterPairingCallbacks(securityRequestCb, pairingRequestCb, userRequestCb, this);
    if (s != ZB_OK) {
        kLog.error("Failed to register pairing callbacks with result %{bluetooth:ZB_STATUS}u", unsigned(s));
        (void)LE_SMP_UnregisterSecurityCallbacks(&kSecurityCallbacks);
        gRegistered = nullptr;
        return false;
    }
    // The last of three registrations. If it fails, the two before it are undone in reverse order,
    // so the method leaves either all three in place or none, and callbacksRegistered_ need not
    // describe a partial state.
    s = LE_SMP_RegisterStateChangeCallbacks(&kStateChangeCallbacks);
    if (s != ZB_OK) {
        kLog.error("Failed to register state change callbacks with result %{bluetooth:ZB_STATUS}u", unsigned(s));
        (void)LE_SMP_UnregisterPairingCallbacks(securityRequestCb, pairingRequestCb, userRequestCb);
        (void)LE_SMP_UnregisterSecurityCallbacks(&kSecurityCallbacks);
        gRegistered = nullptr;
        return false;
    }
    callbacksRegistered_ = true;
    return true;
}

void LeSecurityManager::unregisterStackCallbacksLocked() {
    // Makes a second call, or one after a failed registration, do nothing.
    if (!callbacksRegistered_) return;
    (void)LE_SMP_UnregisterStateChangeCallbacks(&kStateChangeCallbacks);
    (void)LE_SMP_UnregisterPairingCallbacks(securityRequestCb, pairingRequestCb, userRequestCb);
    (void)LE_SMP_UnregisterSecurityCallbacks(&kSecurityCallbacks);
    callbacksRegistered_ = false;
    LeSecurityManager* self = this;
    // Clears the pointer only if it still names this manager; one that registered in the meantime
    // keeps receiving events. Work already queued for this manager then fails the comparison in
    // post.
    gRegistered.compare_exchange_strong(self, nullptr);
}

// ---- Key records ---------------------------------------------------------------------------

void LeSecurityManager::toStackKeys(const LeKeySet& keys, LE_SMP_KEYS* out) {
    *out = LE_SMP_KEYS{};
    // The bits in present tell the stack which fields carry a value, so a zero ediv that was
    // stored can be told from one that was not. Keys filed as local go to the sc and local fields,
    // those filed as remote to the plain ones.
    if (keys.has(kLeKeyLocalLtkLength)) {
        out->scKeySize = byteOf(keys, kLeKeyLocalLtkLength);
        out->present |= LE_SMP_KEYS_SC_LTK;
        if (keys.has(kLeKeyLocalLtkType)) {
            out->scKeyType = byteOf(keys, kLeKeyLocalLtkType);
            copyKey(keys, kLeKeyLocalLtk, out->scLtk);
        }
    }
    if (keys.has(kLeKeyLocalEdiv)) {
        out->localEdiv = edivOf(keys, kLeKeyLocalEdiv);
        out->present |= LE_SMP_KEYS_LOCAL_EDIV;
    }
    if (keys.has(kLeKeyLocalRand)) {
        copyKey(keys, kLeKeyLocalRand, out->localRand);
        out->present |= LE_SMP_KEYS_LOCAL_RAND;
    }
    // The key decides whether this group is filled; its size and type are read along with it.
    if (keys.has(kLeKeyRemoteLtk)) {
        copyKey(keys, kLeKeyRemoteLtk, out->ltk);
        out->keySize = byteOf(keys, kLeKeyRemoteLtkLength);
        out->keyType = byteOf(keys, kLeKeyRemoteLtkType);
        out->present |= LE_SMP_KEYS_LTK;
    }
    if (keys.has(kLeKeyRemoteEdiv)) {
        out->ediv = edivOf(keys, kLeKeyRemoteEdiv);
        out->present |= LE_SMP_KEYS_EDIV;
    }
    if (keys.has(kLeKeyRemoteRand)) {
        copyKey(keys, kLeKeyRemoteRand, out->rand);
        out->present |= LE_SMP_KEYS_RAND;
    }
    if (keys.has(kLeKeyRemoteIrk)) {
        copyKey(keys, kLeKeyRemoteIrk, out->irk);
        out->present |= LE_SMP_KEYS_IRK;
    }
    if (keys.has(kLeKeyRemoteAddress)) {
        copyKey(keys, kLeKeyRemoteAddress, out->identityAddr);
        out->present |= LE_SMP_KEYS_IDENTITY;
    }
    if (keys.has(kLeKeyDeriveLinkKey)) {
        out->linkKeyFunction = byteOf(keys, kLeKeyDeriveLinkKey);
        out->present |= LE_SMP_KEYS_LINK_KEY_FUNCTION;
    }
}

void LeSecurityManager::fillStackKeys(const LeDeviceUuid& device, LE_SMP_KEYS* out) {
    *out = LE_SMP_KEYS{};
    // An unknown device gives a zeroed record with no bit in present, which callers can pass on as
    // it is. Otherwise the record holds copies of the keys, and the caller has to wipe it after
    // use.
    auto it = keyMap_.find(device);
    if (it == keyMap_.end() || !it->second) {
        kLog.debug("No security keys found for device \"%{public}s\"", deviceText(device).c_str());
        return;
    }
    toStackKeys(*it->second, out);
}

uint8_t LeSecurityManager::pairingResultFor(ZB_STATUS status) {
    switch (status) {
    case ZB_OK:
    // A compromised device is reported like a success, because onPairingCompleted continues on the
    // success path for it. Statuses without a case of their own are reported as 1.
    case LE_SECURITY_ERROR_COMPROMISED_DEVICE: return 0;
    case ZB_LE_SECURITY_PASSKEY_ENTRY_FAILED: return 167;
    case ZB_LE_SECURITY_ALREADY_PAIRED: return 168;
    case ZB_LE_SECURITY_CONFIRM_VALUE_FAILED: return 170;
    case ZB_LE_SECURITY_TIMEOUT: return 171;
    case ZB_LE_SECURITY_TIMEOUT_USER_RSP: return 172;
    case ZB_LE_SECURITY_DHKEY_CHECK_FAILED: return 173;
    case ZB_LE_SECURITY_NUM_COMPARISON_FAILED: return 174;
    case ZB_LE_SECURITY_ERROR_NO_CALLBACK: return 175;
    case ZB_LE_SECURITY_ERROR_CRYPTO_FAILED: return 176;
    default: return 1;
    }
}

LeDeviceUuid LeSecurityManager::deviceForStackAddress(uint64_t address, bool create) {
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    ZB_HCI_CONNECTION* connection = nullptr;
    {
        // The stack lock is limited to the lookup, so it is free again before the connection and
        // device managers are asked.
        StackLockGuard stack;
        connection = LE_SMP_ConnectionForPeer(typed);
    }
    LeDeviceUuid uuid{};
    // The connection is asked first, since it names the device whatever address the link uses. A
    // zero identifier from it counts as no answer. The create argument matters only for the
    // address lookup that follows.
    if (connection != nullptr && connections()->getUuidForConnection(connection, &uuid) && uuid != LeDeviceUuid{})
        return uuid;
    // A link the connection manager does not hold (another layer's): its address names it.
    return devices()->trackAddress(address, create, true);
}

void LeSecurityManager::cancelPairing(uint64_t address, const char* device) {
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    StackLockGuard stack;
    // A failure is logged and not returned, so callers go on as if the pairing were over. The
    // device text serves the log message alone.
    const ZB_STATUS s = LE_SMP_CancelPairing(typed);
    if (s != ZB_OK)
        kLog.error("Failed to cancel pairing to device \"%{public}s\" with result %{bluetooth:ZB_STATUS}u", device,
                   unsigned(s));
}

// ---- Client operations ---------------------------------------------------------------------

bool LeSecurityManager::pairDevice(const LeDeviceUuid& device, bool mitm, bool distributeIrk) {
    if (!hasRootKeys()) {
        kLog.error("%{public}s", kNoRootKeys);
        return false;
    }
    if (!started_) return false;
    MutexGuard guard(lock_);
    ZB_HCI_CONNECTION* connection = nullptr;
    // Pairing needs an existing link; this method does not open one. True from pairDevice means
    // only that bonding was started, and the outcome arrives through onPairingCompleted.
    if (!connections()->getConnection(device, &connection) || connection == nullptr) {
        kLog.error("Device \"%{public}s\" isn't connected!", deviceText(device).c_str());
        return false;
    }
    kLog.notice("Initiating pairing to device \"%{public}s\" useMITM=%d distributeIRK=%d", deviceText(device).c_str(),
                mitm ? 1 : 0, distributeIrk ? 1 : 0);
    StackLockGuard stack;
    // The key distribution is a stack setting and not an argument of the bonding call. It is
    // lowered to 1 for this call and put back to 3 whatever the result, all under one stack lock,
    // so no other holder of that lock sees the lowered value.
    if (!distributeIrk) LE_SMP_SetKeyDistribution(1);
    const ZB_STATUS s = LE_GAP_StartBonding(connection, mitm ? 1 : 0);
    LE_SMP_SetKeyDistribution(3);
    if (s != ZB_OK) {
        kLog.error("Failed to pair device \"%{public}s\" with result %{bluetooth:ZB_STATUS}u", deviceText(device).c_str(),
                   unsigned(s));
        return false;
    }
    return true;
}

bool LeSecurityManager::hasPendingPairing() {
    MutexGuard guard(lock_);
    // Judged by gathered keys: a pairing for which onKeyGenerated has not yet stored one is not
    // counted. isPairing asks the stack instead and covers that stage.
    return started_ && !inProgressKeys_.empty();
}

bool LeSecurityManager::isPairing(const LeDeviceUuid& device) {
    if (!started_) return false;
    uint8_t typed[7];
    LeAddressToStackBytes(devices()->getAddress(device, false), typed);
    StackLockGuard stack;
    return LE_SMP_IsPairing(typed);
}

void LeSecurityManager::respondToPairingRequest(const LeDeviceUuid& device, bool accept, uint32_t passkey) {
    if (!hasRootKeys()) {
        kLog.error("%{public}s", kNoRootKeys);
        return;
    }
    if (!started_) return;
    MutexGuard guard(lock_);
    const uint64_t address = devices()->getAddress(device, false);
    const std::string text = deviceText(device);
    if (!accept) {
        kLog.notice("Rejecting pairing request from device \"%{public}s\"", text.c_str());
        cancelPairing(address, text.c_str());
        return;
    }
    if (passkey != 0)
        kLog.notice("Accepting pairing request with passkey from device \"%{public}s\" (%{private}s)", text.c_str(),
                    LeAddressToString(address).c_str());
    else
        kLog.notice("Accepting pairing request from device \"%{public}s\"(%{private}s)", text.c_str(),
                    LeAddressToString(address).c_str());
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    ZB_STATUS s;
    {
        StackLockGuard stack;
        // The same reply serves requests with and without a passkey; 0 is passed when there is
        // none.
        s = LE_SMP_PasskeyReply(typed, passkey);
    }
    if (s != ZB_OK) {
        kLog.error("Failed to accept pairing for device \"%{public}s\" with result %{bluetooth:ZB_STATUS}u - "
                   "cancelling...",
                   text.c_str(), unsigned(s));
        // Without an accepted reply the pairing could not go on, so it is ended here. The stack
        // lock from the reply is already released, and cancelPairing takes its own.
        cancelPairing(address, text.c_str());
    }
}

// ---- Stack requests ------------------------------------------------------------------------

void LeSecurityManager::onSecurityRequest(uint64_t address, bool mitm) {
    if (!hasRootKeys()) {
        kLog.error("%{public}s", kNoRootKeys);
        return;
    }
    MutexGuard guard(lock_);
    LE_SMP_KEYS keys{};
    bool accept = false;
    // Looked up without creating an entry, so a security request from an unknown peer does not add
    // a device. Such a peer is still answered below, with accept 0 and an empty key record.
    const LeDeviceUuid device = devices()->trackAddress(address, false, true);
    if (device != LeDeviceUuid{}) {
        const std::string text = deviceText(device);
        kLog.notice("Security (%{public}s man-in-the-middle) was requested by device \"%{public}s\"",
                    mitm ? "with" : "without", text.c_str());
        if (agent_ != nullptr && agent_->canHandle(device, 0)) {
            kLog.notice("Accepting security request from device \"%{public}s\"", text.c_str());
            // Stored keys travel with the acceptance. For a device without any, the record stays
            // empty.
            fillStackKeys(device, &keys);
            accept = true;
        } else {
            kLog.notice("Ignoring security request as %{public}s",
                        agent_ != nullptr ? "there are no sessions that support it!" : "there is no listener");
        }
    }
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    {
        StackLockGuard stack;
        (void)LE_SMP_SecurityRequestReply(typed, accept ? 1 : 0, &keys);
    }
    // The record may hold key copies from keyMap_, and it would otherwise leave them on the stack
    // frame.
    wipeKeys(&keys);
}

void LeSecurityManager::onPairingRequest(uint64_t address) {
    if (!hasRootKeys()) {
        kLog.error("%{public}s", kNoRootKeys);
        return;
    }
    MutexGuard guard(lock_);
    bool accept = false;
    // Unlike in onSecurityRequest, an unknown peer gets an entry here, since a first pairing has
    // to be filed under some device.
    const LeDeviceUuid device = devices()->trackAddress(address, true, true);
    if (device != LeDeviceUuid{}) {
        const std::string text = deviceText(device);
        kLog.notice("Received a pairing request from device \"%{public}s\"", text.c_str());
        accept = agent_ != nullptr && agent_->canHandle(device, 0);
        if (!accept)
            kLog.error("Denying pairing request from device \"%{public}s\" as there's no one to handle the request",
                       text.c_str());
    }
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    StackLockGuard stack;
    uint8_t peerAuth = 0;
    if (LE_SMP_GetPeerAuthReq(typed, &peerAuth) != ZB_OK) return;
    // Bit 0x01 asks for bonding, and 0x04, protection against a man in the middle, is taken over
    // from the peer. A peer value of 0x0D gives 0x05, and 0x09 gives 0x01. A refusal sends 0.
    const uint8_t local = accept ? uint8_t(0x01 | (peerAuth & 0x04)) : 0;
    (void)LE_SMP_PairingRequestReply(typed, accept ? 1 : 0, local);
}

void LeSecurityManager::onPairingUserRequest(uint64_t address, uint8_t method, uint32_t value) {
    if (!hasRootKeys()) {
        kLog.error("%{public}s", kNoRootKeys);
        return;
    }
    MutexGuard guard(lock_);
    const LeDeviceUuid device = devices()->trackAddress(address, false, true);
    const std::string text = deviceText(device);
    if (device != LeDeviceUuid{}) {
        if (agent_ != nullptr && agent_->canHandle(device, 0)) {
            kLog.notice("Received \"%{public}s\" pairing request for device \"%{public}s\"", methodText(method),
                        text.c_str());
            // The agent is called with lock_ held, and its answer comes back through
            // respondToPairingRequest or respondToOobPairingRequest. Those take lock_ too, so an
            // agent answering from within this call locks it again on the same thread.
            agent_->pairingRequest(device, method, value);
            return;
        }
        kLog.error("Couldn't find pairing agent to handle request for device \"%{public}s\" - cancelling pairing",
                   text.c_str());
    }
    // Reached for an unknown device and for one no agent can handle. The pairing is cancelled
    // because nobody would ever answer the request.
    cancelPairing(address, text.c_str());
}

void LeSecurityManager::onKeyGenerated(uint64_t address, int32_t type, const uint8_t* data, size_t length) {
    MutexGuard guard(lock_);
    const LeDeviceUuid device = deviceForStackAddress(address, false);
    if (device == LeDeviceUuid{}) return;
    kLog.notice("Device \"%{public}s\" generated key %{public}s (%zu bytes)", deviceText(device).c_str(),
                LeKeyTypeName(type), length);
    // Keys arrive one per call and are collected in one set per device. They stay apart from
    // keyMap_ until the pairing has succeeded, so a failed attempt does not disturb the keys of an
    // earlier one.
    RefPtr<LeKeySet>& keys = inProgressKeys_[device];
    if (!keys) keys = MakeRef<LeKeySet>();
    keys->set(type, data, length);
}

void LeSecurityManager::setLocalDevicePairingNotification(std::function<void(uint8_t)> notify) {
    localDevicePairing().set(std::move(notify));
}

void LeSecurityManager::setRemotePublicAddressCommand(std::function<int32_t(uint64_t)> command) {
    remotePublicAddressCommand().set(std::move(command));
}

// The controller learns the peer's public identity for its link; the answer
// is only logged (a random identity has none to write: 3).
void LeSecurityManager::writeRemotePublicAddress(uint64_t address, const LeDeviceUuid& device) {
    const std::function<int32_t(uint64_t)> command = remotePublicAddressCommand().get();
    // Without an installed command the result is 2. Any result other than 0 is logged, and the
    // pairing or link carries on.
    const int32_t result = command ? command(address) : 2;
    if (result != 0)
        kLog.notice("Remote public address of device \"%{public}s\" not written to the controller (%d)",
                    deviceText(device).c_str(), int(result));
}

void LeSecurityManager::onPairingCompleted(uint64_t address, uint64_t identity, ZB_STATUS status,
                                           const std::string& cloudId) {
    // The link's address is tried first. The identity is a second way to find the device when the
    // caller supplies one; pairingCompletedCb passes 0.
    LeDeviceUuid device = deviceForStackAddress(address, false);
    if (device == LeDeviceUuid{} && identity != 0) device = devices()->trackAddress(identity, false, true);
    if (device == LeDeviceUuid{}) {
        kLog.debug("Device \"%{private}s\" finished pairing but wasn't being tracked by device manager, ignoring "
                   "this event",
                   LeAddressToString(address).c_str());
        return;
    }
    const std::string text = deviceText(device);
    kLog.debug("Device \"%{public}s\" finished pairing with status  %{bluetooth:ZB_STATUS}u", text.c_str(),
               unsigned(status));
    // Worked out from the stack's own status, before the branch for a compromised device rewrites
    // it to ZB_OK.
    uint8_t reported = pairingResultFor(status);
    {
        MutexGuard guard(lock_);
        RefPtr<LeKeySet> keys;
        if (auto it = inProgressKeys_.find(device); it != inProgressKeys_.end()) keys = it->second;
        if (status == LE_SECURITY_ERROR_COMPROMISED_DEVICE) {
            // The stack dropped the pairing's trust; the link goes when it ends.
            inProgressKeys_.erase(device);
            keys = RefPtr<LeKeySet>();
            devices()->addTag(device, kUnpairAfterDisconnectionTag);
            enqueueAuthorization(device);
            GetShoalkitQueue()->async(lifetime_.guard([this] { showAuthorizationAlert(); }));
            status = ZB_OK;
        }
        if (status != ZB_OK) {
            kLog.error("Pairing failed to device \"%{public}s\" with error %{bluetooth:ZB_STATUS}u", text.c_str(),
                       unsigned(status));
            // The peer turned out to be known under its identity, so the device seen on this link
            // is tied to the earlier one. That needs an identity, and the lookup must not create a
            // new device for it.
            if (status == ZB_LE_SECURITY_ALREADY_PAIRED && identity != 0) {
                const LeDeviceUuid known = devices()->trackAddress(identity, false, true);
                if (known != LeDeviceUuid{}) devices()->setOriginalUuid(device, known);
            }
            inProgressKeys_.erase(device);
        } else {
            kLog.notice("Pairing succeeded to device \"%{public}s\"", text.c_str());
            devices()->setCloudIdentifier(device, cloudId);
            devices()->setLastConnectedTime(device, true);
            if (!keys || keys->empty()) {
                auto marker = MakeRef<LeKeySet>();
                // A pairing that handed over no keys still gets an entry in keyMap_, holding just
                // the marker. toStackKeys finds none of its keys in it, so the stack is given an
                // empty record, and nothing is written to disk.
                const uint8_t one = 1;
                marker->set(kLeKeySessionMarker, &one, 1);
                keyMap_[device] = marker;
            } else {
                if (identity == 0) {
                    const RefPtr<ByteBuffer> id = keys->get(kLeKeyRemoteAddress);
                    // The stored identity is used only at its full 7 bytes, type and address.
                    // Otherwise identity stays 0, and the steps that depend on it are skipped.
                    if (ByteBuffer::length(id) == 7) identity = PackStackAddress(id->data());
                }
                if (identity != 0) devices()->setResolvedAddress(device, identity);
                const RefPtr<ByteBuffer> remoteIrk = keys->get(kLeKeyRemoteIrk);
                // Points into the buffer held by remoteIrk, which therefore has to live until the
                // last use below. A key that is not exactly 16 bytes long is treated as missing.
                const uint8_t* irk = ByteBuffer::length(remoteIrk) == 16 ? remoteIrk->data() : nullptr;
                if (started_ && identity != 0) {
                    if (devices()->hasTag(device, kWatchTag)) {
                        devices()->removeDuplicateDevices(device, identity);
                        queueResolvingListTask(identity, nullptr, true);
                    }
                    queueResolvingListTask(identity, irk, false);
                }
                if (started_) writeRemotePublicAddress(address, device);
                // The set is filed before it leaves inProgressKeys_, both under lock_, so a key
                // request finds it in keyMap_ as soon as this section ends.
                keyMap_[device] = keys;
                inProgressKeys_.erase(device);
                const uint64_t stored = devices()->getAddress(device, false);
                // Writing is left to the queue so that it does not run under lock_. The work
                // captures its own reference to the keys, which keeps them alive even if the
                // device's entry in keyMap_ is replaced first.
                GetShoalkitQueue()->async(
                    lifetime_.guard([this, stored, device, keys] { writeKeysToDisk(stored, device, keys); }));
                // The peer's later private addresses resolve to this device.
                if (started_ && irk != nullptr && identity != 0) addToResolvingCache(identity, irk);
                // A link key needs a lasting address: the identity, or failing that the link's own
                // address if its type is 0, public. With identity 0 and an address such as
                // 0x01AABBCCDDEEFF, a random one, nothing is derived.
                if (started_ && (identity != 0 || LeAddressType(address) == 0))
                    deriveLinkKeyForAddress(identity != 0 ? identity : address, keys);
            }
        }
    }
    // The GAP name is read after every pairing outcome.
    std::function<void(const LeDeviceUuid&)> nameUpdate;
    {
        MutexGuard guard(lock_);
        // The hook is copied under lock_ and called after this section, so that reading the name
        // does not run under the lock taken here.
        nameUpdate = gattHooks_.beginGapNameUpdate;
    }
    if (nameUpdate)
        nameUpdate(device);
    else
        kLog.notice("GAP name update of device \"%{public}s\" not started (1)", text.c_str());
    // Listeners get the reported value, not status, which may have been rewritten above.
    notifyListeners([device, reported](LeSecurityListener* l) { l->pairingCompleted(device, reported); });
    // The work captures only a number and looks the hook up when it runs. It does not touch the
    // manager, so it needs no lifetime_ guard, unlike the disk write.
    GetShoalkitQueue()->async([reported] {
        if (const std::function<void(uint8_t)> notify = localDevicePairing().get()) notify(reported);
    });
}

LeDeviceUuid LeSecurityManager::completeCloudPairing(uint64_t address, const std::string& name,
                                                     const RefPtr<LeKeySet>& keys, const std::string& cloudId) {
    // Held across onPairingCompleted, which takes lock_ again on the same thread, so lock_ has to
    // be recursive. For the same reason the name hook and the listeners run with lock_ held when a
    // pairing comes in this way.
    MutexGuard guard(lock_);
    const LeDeviceUuid device = devices()->trackAddress(address, true, false);
    if (device == LeDeviceUuid{}) return device;
    devices()->setName(device, name, kLeNameOriginGap);
    // The supplied keys are put where a pairing over the air collects its own, so
    // onPairingCompleted files them by the same path. With null keys and nothing gathered before,
    // the device gets the session marker.
    if (keys) inProgressKeys_[device] = keys;
    // The address serves as link address and identity alike, so the identity is known even if the
    // key set does not contain it.
    onPairingCompleted(address, address, ZB_OK, cloudId);
    return device;
}

void LeSecurityManager::onLtkRequest(uint64_t address, const uint8_t rand[8], uint16_t ediv) {
    MutexGuard guard(lock_);
    // The peer is tracked even if it was unknown; without an entry in keyMap_ it is answered with
    // length 0.
    const LeDeviceUuid device = devices()->trackAddress(address, true, true);
    RefPtr<LeKeySet> keys;
    if (auto it = keyMap_.find(device); it != keyMap_.end()) keys = it->second;
    uint8_t length = 0, type = 0;
    if (keys) {
        const bool hasRand = keys->has(kLeKeyLocalRand), hasEdiv = keys->has(kLeKeyLocalEdiv);
        const uint8_t zero[8] = {};
        bool proceed;
        // A set with neither value has nothing to compare. Types 2 and 3 are accepted as they are;
        // another type only if the request carries ediv 0 and eight zero bytes, the form Secure
        // Connections uses.
        if (!hasRand && !hasEdiv) {
            const uint8_t t = byteOf(*keys, kLeKeyLocalLtkType);
            proceed = (keys->has(kLeKeyLocalLtkType) && (t == 2 || t == 3)) ||
                      (ediv == 0 && std::memcmp(rand, zero, 8) == 0);
        } else if (hasRand != hasEdiv) {
            // With just one of the two stored, the request can't be matched to the key, so it is
            // refused.
            proceed = false;
        } else {
            const RefPtr<ByteBuffer> storedRand = keys->get(kLeKeyLocalRand);
            // Both must match the request. Stored bytes 34 12 match an ediv of 0x1234; the random
            // value must be 8 bytes long, which is checked before the comparison reads that many.
            proceed = edivOf(*keys, kLeKeyLocalEdiv) == ediv && ByteBuffer::length(storedRand) == 8 &&
                      std::memcmp(storedRand->data(), rand, 8) == 0;
        }
        // Length and type stay 0 unless the request matched and a type is stored. The reply
        // carries these two numbers and not the key.
        if (proceed && keys->has(kLeKeyLocalLtkType)) {
            type = byteOf(*keys, kLeKeyLocalLtkType);
            length = byteOf(*keys, kLeKeyLocalLtkLength);
        }
    }
    kLog.notice("LTK request from device \"%{public}s\": %{public}s", deviceText(device).c_str(),
                length != 0 ? "key present" : "no key");
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    StackLockGuard stack;
    (void)LE_SMP_KeyRequestReply(typed, rand, ediv, length, type);
}

void LeSecurityManager::onKeysRequested(uint64_t address) {
    MutexGuard guard(lock_);
    const LeDeviceUuid device = devices()->trackAddress(address, true, true);
    LE_SMP_KEYS keys{};
    // The reply is sent in either case. For an unknown device or one without keys it carries an
    // empty record, so the stack is not left waiting for this request.
    if (device != LeDeviceUuid{}) fillStackKeys(device, &keys);
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    {
        StackLockGuard stack;
        (void)LE_SMP_ProvideKeys(typed, &keys);
    }
    wipeKeys(&keys);
}

void LeSecurityManager::onEncryptionChanged(uint64_t address, ZB_STATUS status, bool encrypted, bool pairing) {
    const LeDeviceUuid device = devices()->trackAddress(address, false, true);
    kLog.notice("Encryption is now %{public}s for device \"%{public}s\" (%{private}s)",
                encrypted ? "enabled" : "disabled", deviceText(device).c_str(), LeAddressToString(address).c_str());
    // Nothing below applies to a peer without a device entry, and the listeners are not told about
    // it either.
    if (device == LeDeviceUuid{}) return;
    if (encrypted && isDevicePaired(device)) writeRemotePublicAddress(address, device);
    // An encrypted link to an unpaired device is expected only during a pairing. The flag from the
    // callback shows one running at that moment.
    if (encrypted && !isDevicePaired(device) && !pairing) {
        bool stillPairing = false;
        {
            MutexGuard guard(lock_);
            // The stack may have finished pairing while onPairingCompleted is still to run. Keys
            // gathered but not yet filed reveal that case, and the link is kept. The lock is
            // released before disconnect is called.
            stillPairing = inProgressKeys_.count(device) != 0;
        }
        if (!stillPairing) {
            kLog.error("Unexpected encryption state for device \"%{public}s\" (%{private}s), disconnecting",
                       deviceText(device).c_str(), LeAddressToString(address).c_str());
            connections()->disconnect(device);
        }
    }
    // An encryption error with a paired device also discards the GATT data held for it. The hook
    // is copied under lock_ and called without it.
    if (status != ZB_OK && isDevicePaired(device)) {
        std::function<void(const LeDeviceUuid&)> clear;
        {
            MutexGuard guard(lock_);
            clear = gattHooks_.clearDatabase;
        }
        if (clear) clear(device);
    }
    // Told for each tracked device, even if the link was just ordered to disconnect. The status is
    // not passed on; listeners learn only whether the link is encrypted.
    notifyListeners([device, encrypted](LeSecurityListener* l) { l->encryptionChanged(device, encrypted); });
}

} // namespace kelp
