// The policy manager: every channel opened on a classic ACL link has its
// policy enforced in three steps (security through the security manager,
// the link policy and master role through the device manager, then the
// power-saving policy), one channel at a time for the whole stack; the
// others poll every 100 ms. A channel that goes makes the link policy of
// the channels left to its device be enforced again. Stack thread, stack
// lock held.
#include <cstring>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

#define POLICY_ERROR(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_POLICYMGR, status, __VA_ARGS__)

// The values start at 1, so the zero-filled g_pm is in none of these states until
// ZB_POLICYMGR_Init sets kIdle. A new channel moves through them in this order and finish brings
// it back to kIdle.
constexpr uint32_t kIdle = 1;
constexpr uint32_t kEnforcingSecurity = 2;
constexpr uint32_t kEnforcingLinkPolicy = 3;
constexpr uint32_t kEnforcingPower = 4;

// Smallest generation a handle can carry. It keeps each handle made here nonzero, so 0 can mark a
// free entry, and lets handleInRange turn down small numbers that were never handles.
constexpr uint16_t kFirstGeneration = 420;
// Bits of the link policy word. They are not the ZB_POLICYMGR_FORBID_* flags of a channel: flag
// 0x02 forbids sniff, which is bit 0x0004 here.
constexpr uint16_t kPolicyHold = 0x0002;
constexpr uint16_t kPolicySniff = 0x0004;
constexpr uint16_t kDefaultTableSize = 20;

// One slot of the channel table. A slot is freed by overwriting it with an empty Entry, which
// zeroes the handle; the table itself does not shrink, so the indexes inside other handles stay
// valid.
struct Entry {
    uint8_t address[6];
    ZB_POLICYMGR_CHANNEL_POLICY policy;
    uint32_t handle; // 0: free
    uint8_t incoming;
};

// The current* fields and state describe the single enforcement in progress, while entries holds
// the registered channels. An entry can be removed while its enforcement is still running, so each
// step looks the handle up again instead of keeping an Entry pointer between steps.
struct PolicyState {
    uint32_t currentHandle;
    ZB_POLICYMGR_RESULT_CB currentCallback;
    uint32_t state;
    std::vector<Entry> entries;
    uint16_t generation;
    ZB_POLICYMGR_RELEASE_CB notifier;
};
PolicyState g_pm = {};
// Kept outside g_pm, so the reset in ZB_POLICYMGR_Init leaves it in place. Null means no device
// counts as busy.
bool (*g_accessoryBusy)(const uint8_t* address) = nullptr;

bool ready() { return ZB_InitFlags_IsSet(ZB_CONFIG_POLICYMGR) != 0; }

// The generation is in the high 16 bits, the entry's index in the low ones.
bool handleInRange(uint32_t handle) {
    // For example, 0x01A50003 splits into generation 421 and index 3, and passes when the table
    // has at least four entries. Handle 0 fails on its generation.
    return (handle >> 16) >= kFirstGeneration && (handle & 0xFFFF) < g_pm.entries.size();
}
// The whole handle must match, not just the index. If 0x01A50000 is removed and slot 0 is taken
// again as 0x01A60000, the old handle finds the slot but gets null, so a late callback cannot
// touch the new channel.
Entry* entryOf(uint32_t handle) {
    if (!handleInRange(handle)) return nullptr;
    Entry& e = g_pm.entries[handle & 0xFFFF];
    return e.handle == handle ? &e : nullptr;
}

bool accessoryPairingBusyWith(const uint8_t* address) { return g_accessoryBusy != nullptr && g_accessoryBusy(address); }

// Frees the entry; the device's link, while it is up, hears of it.
void removeEntry(uint32_t handle) {
    Entry* e = entryOf(handle);
    if (e == nullptr) {
        POLICY_ERROR(ZB_STATUS_NONE, "Invalid handle 0x%x", unsigned(handle));
        return;
    }
    // The address is saved first because clearing the entry wipes it. The notifier runs last, when
    // the channel no longer counts in any lookup.
    uint8_t address[6];
    std::memcpy(address, e->address, 6);
    *e = {};
    ZB_HCI_CONNECTION* acl = nullptr;
    if (g_pm.notifier != nullptr && ZB_DEVMGR_GetAclHandleFromAddr(address, &acl) == ZB_OK) g_pm.notifier(acl);
}

// The common end of a new channel's enforcement. On success the channel stays registered; on any
// failure its entry is removed before the callback hears of it, so the handle the callback then
// gets is already invalid.
void finish(ZB_STATUS status, uint8_t securityFailed) {
    const uint32_t handle = g_pm.currentHandle;
    ZB_POLICYMGR_RESULT_CB callback = g_pm.currentCallback;
    g_pm.state = kIdle;
    // A late completion of this enforcement finds no current one.
    g_pm.currentHandle = 0;
    g_pm.currentCallback = nullptr;
    if (status != ZB_OK) {
        if (entryOf(handle) == nullptr)
            POLICY_ERROR(ZB_STATUS_NONE, "Orphaned policy, handle 0x%x", unsigned(handle));
        else
            removeEntry(handle);
    }
    // Called after the state is idle and from a local copy, so the callback may itself open or
    // close channels without disturbing this enforcement. It is null for a re-enforcement.
    if (callback != nullptr) callback(handle, status, securityFailed);
}

struct Waiting {
    uint32_t handle;
    ZB_POLICYMGR_RESULT_CB callback;
};

// Schedules fn for the handle after `ticks` 100 ms steps.
ZB_STATUS schedule(ZB_DispatchFunc fn, uint32_t handle, ZB_POLICYMGR_RESULT_CB callback, uint16_t ticks) {
    Waiting w = {handle, callback};
    const ZB_DispatchArg arg = {int16_t(sizeof w), &w};
    ZB_DispatchHandle timer = 0;
    return ZB_Dispatch_RegisterTimedFunc(fn, &arg, ticks, &timer);
}

// An argument of the wrong size gives handle 0 and no callback. Handle 0 belongs to no entry, so
// the steps treat it as a channel that has gone.
Waiting waitingOf(const ZB_DispatchArg* arg) {
    Waiting w = {};
    if (arg != nullptr && arg->size == int16_t(sizeof w)) std::memcpy(&w, arg->data, sizeof w);
    return w;
}

// One enforcement at a time, and none while the accessory pairing protocol
// works on the device: true when the caller must wait.
bool mustWait(uint32_t handle) {
    // A handle whose entry has gone waits only for the running enforcement, as there is no address
    // left to ask the pairing test about.
    const Entry* e = entryOf(handle);
    return g_pm.state != kIdle || (e != nullptr && accessoryPairingBusyWith(e->address));
}

void startPowerPolicyEnforcement(ZB_STATUS status, const uint8_t* address, uint32_t handle);

void startDevmgrPolicyEnforcement(ZB_STATUS status, uint32_t handle) {
    // Completions can come after their enforcement was ended, for instance by
    // ZB_POLICYMGR_DevmgrDisconnect. The handle comes back as the cookie, and a mismatch is
    // dropped without touching the enforcement that now runs.
    if (handle != g_pm.currentHandle) {
        POLICY_ERROR(ZB_STATUS_NONE, "cookie does not match current enforcement (%d vs 0x%x)", int(handle),
                     unsigned(g_pm.currentHandle));
        return;
    }
    if (g_pm.state != kEnforcingSecurity) ZB_SoftAssert();
    if (status != ZB_OK) return finish(status, 1);
    const Entry* e = entryOf(handle);
    // ZB_POLICYMGR_Disconnect frees the entry but does not end a running enforcement. The step
    // that notices ends it here, which frees the queue for the other channels.
    if (e == nullptr) {
        POLICY_ERROR(ZB_STATUS_NONE, "startDevmgrPolicyEnforcement, handle %d no longer valid", int(handle));
        return finish(ZB_STATUS_NOT_CONNECTED, 0);
    }
    uint8_t master = 0;
    uint16_t policy = 0;
    // The policy asked for combines all channels of the device, not just this one, since they
    // share one link.
    ZB_POLICYMGR_GetDevmgrPolicy(e->address, &master, &policy);
    const ZB_STATUS started = ZB_DEVMGR_EnforceLinkPolicy(startPowerPolicyEnforcement, e->address, master, policy, handle);
    if (started != ZB_OK) {
        POLICY_ERROR(started, "ZB_DEVMGR_EnforceLinkPolicy failed %!", unsigned(started));
        return finish(started, 0);
    }
    // Set once the request is accepted. The completion has to come after this line, because
    // startPowerPolicyEnforcement ignores a call made in any other state.
    g_pm.state = kEnforcingLinkPolicy;
}

// Of the device's channels with a power-saving policy, the one that asks
// most: the higher kind, else the shorter interval, else the longer delay.
const ZB_DEVMGR_POWER_POLICY* chosenPowerPolicy(const uint8_t* address) {
    const ZB_DEVMGR_POWER_POLICY* chosen = nullptr;
    for (const Entry& e : g_pm.entries) {
        if (e.handle == 0 || std::memcmp(e.address, address, 6) != 0 || e.policy.powerPolicy == nullptr) continue;
        const ZB_DEVMGR_POWER_POLICY* p = e.policy.powerPolicy;
        if (chosen == nullptr || p->kind > chosen->kind || p->sniffInterval < chosen->sniffInterval ||
            p->idleDelay > chosen->idleDelay)
            chosen = p;
    }
    return chosen;
}

void powerStep(ZB_DispatchArg* arg) {
    const Waiting w = waitingOf(arg);
    if (g_pm.state != kEnforcingPower || w.handle != g_pm.currentHandle) {
        ZB_SoftAssert();
        return;
    }
    // The choice covers every channel of the device. When none has a power-saving policy,
    // chosenPowerPolicy returns null and that null is handed on.
    if (const Entry* e = entryOf(w.handle)) {
        uint8_t address[6];
        std::memcpy(address, e->address, 6);
        ZB_DEVMGR_ApplyPowerSavingPolicy(address, chosenPowerPolicy(address));
    }
    finish(ZB_OK, 0);
}

void startPowerPolicyEnforcement(ZB_STATUS status, const uint8_t*, uint32_t handle) {
    if (g_pm.state != kEnforcingLinkPolicy) {
        POLICY_ERROR(ZB_STATUS_NONE, "Policy Enforce State == %d", int(g_pm.state));
        return;
    }
    if (handle != g_pm.currentHandle) {
        POLICY_ERROR(ZB_STATUS_NONE, "cookie does not match current enforcement (0x%x vs 0x%x)", unsigned(handle),
                     unsigned(g_pm.currentHandle));
        return;
    }
    if (status != ZB_OK) return finish(status, 0);
    if (entryOf(handle) == nullptr) {
        POLICY_ERROR(ZB_STATUS_NONE, "startPowerPolicyEnforcement, handle %d no longer valid", int(handle));
        return finish(ZB_STATUS_NOT_CONNECTED, 0);
    }
    g_pm.state = kEnforcingPower;
    // Zero ticks: the power step runs from the dispatcher rather than inside the device manager's
    // callback. If it cannot be scheduled, the enforcement must end here, or the state would stay
    // busy and all other channels would keep waiting.
    const ZB_STATUS scheduled = schedule(powerStep, handle, nullptr, 0);
    if (scheduled != ZB_OK) finish(scheduled, 0);
}

void startSecurityPolicyEnforcement(ZB_DispatchArg* arg) {
    const Waiting w = waitingOf(arg);
    // While another enforcement runs, the request puts itself back for one 100 ms step. It carries
    // its own callback along, since currentCallback belongs to the enforcement in progress.
    if (mustWait(w.handle)) {
        const ZB_STATUS status = schedule(startSecurityPolicyEnforcement, w.handle, w.callback, 1);
        if (status != ZB_OK) {
            POLICY_ERROR(status, "ZB_Dispatch_RegisterTimedFunc failed %!", unsigned(status));
            if (w.callback != nullptr) w.callback(w.handle, status, 0);
        }
        return;
    }
    // Set before the entry is looked up, because finish takes the handle and callback from here. A
    // channel removed while waiting is thus still answered, with ZB_STATUS_NOT_CONNECTED.
    g_pm.currentHandle = w.handle;
    g_pm.currentCallback = w.callback;
    const Entry* e = entryOf(w.handle);
    if (e == nullptr) {
        POLICY_ERROR(ZB_STATUS_NONE, "startSecurityPolicyEnforcement, handle %d no longer valid", int(w.handle));
        return finish(ZB_STATUS_NOT_CONNECTED, 0);
    }
    const ZB_DEVMGR_SECURITY_OPS* ops = ZB_DEVMGR_SecurityOps();
    // Must come before either way into startDevmgrPolicyEnforcement, which asserts this state; the
    // path without a security manager calls it directly.
    g_pm.state = kEnforcingSecurity;
    if (ops == nullptr || ops->enforcePolicy == nullptr) {
        // Without a security manager there is no level to meet.
        return startDevmgrPolicyEnforcement(ZB_OK, w.handle);
    }
    const ZB_STATUS started = ops->enforcePolicy(startDevmgrPolicyEnforcement, e->address,
                                                 &e->policy.securityRequirement, w.handle, e->incoming);
    if (started != ZB_OK) {
        POLICY_ERROR(started, "ZB_SECMGR_EnforcePolicy failed addr %:, status %!", e->address, unsigned(started));
        finish(started, 1);
    }
}

// The outcome is only logged: a failed re-enforcement removes no channel and calls nobody back.
void reEnforceDevmgrPolicyCb(ZB_STATUS status, const uint8_t*, uint32_t handle) {
    if (g_pm.state != kEnforcingLinkPolicy) ZB_SoftAssert();
    if (handle != g_pm.currentHandle)
        POLICY_ERROR(ZB_STATUS_NONE, "cookie does not match current enforcement (0x%x vs 0x%x)", unsigned(handle),
                     unsigned(g_pm.currentHandle));
    else if (status != ZB_OK)
        POLICY_ERROR(status, "reEnforceDevmgrPolicyCb %!", unsigned(status));
    g_pm.state = kIdle;
    g_pm.currentHandle = 0;
}

// Repeats just the link policy step for a device that lost a channel; security and power saving
// are not run again. It takes its turn like a new channel, going from idle straight to
// kEnforcingLinkPolicy.
void reEnforceDevmgrPolicy(ZB_DispatchArg* arg) {
    const Waiting w = waitingOf(arg);
    if (mustWait(w.handle)) {
        const ZB_STATUS status = schedule(reEnforceDevmgrPolicy, w.handle, nullptr, 1);
        if (status != ZB_OK) POLICY_ERROR(status, "ZB_Dispatch_RegisterTimedFunc failed %!", unsigned(status));
        return;
    }
    // The caller hears nothing of a re-enforcement.
    g_pm.currentHandle = w.handle;
    g_pm.currentCallback = nullptr;
    const Entry* e = entryOf(w.handle);
    if (e == nullptr) return;
    uint8_t master = 0;
    uint16_t policy = 0;
    ZB_POLICYMGR_GetDevmgrPolicy(e->address, &master, &policy);
    const ZB_STATUS started = ZB_DEVMGR_EnforceLinkPolicy(reEnforceDevmgrPolicyCb, e->address, master, policy, w.handle);
    if (started != ZB_OK) {
        POLICY_ERROR(started, "ZB_DEVMGR_EnforceLinkPolicy failed %!", unsigned(started));
        g_pm.currentHandle = 0;
        return;
    }
    g_pm.state = kEnforcingLinkPolicy;
}

} // namespace

// Builds the channel table from the configuration record and must succeed before channels can be
// registered. A second call returns ZB_STATUS_ALREADY_INITIALIZED and leaves the table alone,
// though a config passed with it has by then been stored.
ZB_STATUS ZB_POLICYMGR_Init(const void* config) {
    if (config != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_POLICYMGR, "ZB_POLICYMGR_Init: configuration parameter is deprecated");
        ZB_ConfigTable_SetConfig(config, ZB_CONFIG_POLICYMGR);
    }
    if (ready()) {
        POLICY_ERROR(ZB_STATUS_ALREADY_INITIALIZED, "ZB_POLICYMGR_Init");
        return ZB_STATUS_ALREADY_INITIALIZED;
    }
    const auto* record = static_cast<const uint8_t*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_POLICYMGR));
    if (record == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_NOT_CONFIGURED;
    }
    // The table size is the record's first two bytes, low byte first: 0x20, 0x01 gives 0x0120, or
    // 288 entries. Zero selects the default of 20.
    uint16_t size = uint16_t(record[0] | (record[1] << 8));
    if (size == 0) size = kDefaultTableSize;
    // This also clears the notifier, so one has to be registered after initialisation.
    g_pm = {};
    g_pm.entries.assign(size, Entry{});
    g_pm.generation = kFirstGeneration;
    g_pm.state = kIdle;
    ZB_InitFlags_Set(ZB_CONFIG_POLICYMGR);
    return ZB_OK;
}

void ZB_POLICYMGR_RegisterDisconnectNotifier(ZB_POLICYMGR_RELEASE_CB notifier) {
    if (!ready()) ZB_SoftAssert();
    g_pm.notifier = notifier;
}

ZB_STATUS ZB_POLICYMGR_RegisterReleaseCallback(ZB_POLICYMGR_RELEASE_CB callback) {
    ZB_POLICYMGR_RegisterDisconnectNotifier(callback);
    return ZB_OK;
}

void ZB_POLICYMGR_SetAccessoryPairingBusyTest(bool (*busyWith)(const uint8_t* address)) { g_accessoryBusy = busyWith; }

ZB_STATUS ZB_POLICYMGR_NewConnection(ZB_POLICYMGR_RESULT_CB callback, const uint8_t* address,
                                     const ZB_POLICYMGR_CHANNEL_POLICY* policy, uint32_t* handle, uint8_t incoming) {
    if (policy == nullptr || address == nullptr || handle == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (!ready()) return ZB_STATUS_NOT_INITIALIZED;
    ZB_HCI_CONNECTION* acl = nullptr;
    // The link must already be up; no connection is started here, and the lookup's own status is
    // returned when there is none.
    const ZB_STATUS linked = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (linked != ZB_OK) return linked;
    size_t index = 0;
    while (index < g_pm.entries.size() && g_pm.entries[index].handle != 0) ++index;
    if (index == g_pm.entries.size()) {
        POLICY_ERROR(ZB_STATUS_NO_RESOURCES, "ZB_POLICYMGR_NewConnection: connection list full!");
        return ZB_STATUS_NO_RESOURCES;
    }
    // Raised before use, so the first channel after initialisation gets generation 421 and, in
    // slot 0, handle 0x01A50000. After 0xFFFF it returns to 420 rather than 0, which keeps handles
    // within handleInRange.
    g_pm.generation = g_pm.generation == 0xFFFF ? kFirstGeneration : uint16_t(g_pm.generation + 1);
    Entry& e = g_pm.entries[index];
    std::memcpy(e.address, address, 6);
    e.policy = *policy;
    e.handle = (uint32_t(g_pm.generation) << 16) | uint32_t(index);
    e.incoming = incoming;
    *handle = e.handle;
    return schedule(startSecurityPolicyEnforcement, e.handle, callback, 0);
}

ZB_STATUS ZB_POLICYMGR_NewConnection(ZB_POLICYMGR_RESULT_CB callback, const uint8_t* address,
                                     const uint32_t* requirement, uint32_t* handle, uint8_t incoming) {
    // The cast picks the other overload, which asserts and returns ZB_STATUS_INVALID_PARAMETERS
    // for the null policy.
    if (requirement == nullptr)
        return ZB_POLICYMGR_NewConnection(callback, address, static_cast<const ZB_POLICYMGR_CHANNEL_POLICY*>(nullptr),
                                          handle, incoming);
    // Word 1 cannot carry a 128-bit UUID's pointer here.
    if (requirement[0] == ZB_POLICYMGR_RequirementHeader(16)) {
        POLICY_ERROR(ZB_STATUS_INVALID_PARAMETERS, "ZB_POLICYMGR_NewConnection: 128-bit UUID in a 32-bit requirement");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    // Everything but the security words stays zero: no master role, nothing forbidden and no
    // power-saving policy, so such a channel adds no restriction to the device's link policy.
    ZB_POLICYMGR_CHANNEL_POLICY policy = {};
    policy.securityRequirement.words[0] = requirement[0];
    policy.securityRequirement.words[1] = requirement[1];
    return ZB_POLICYMGR_NewConnection(callback, address, &policy, handle, incoming);
}

void ZB_POLICYMGR_Disconnect(uint32_t handle) {
    if (handle == 0) return;
    if (!ready()) {
        POLICY_ERROR(ZB_STATUS_NOT_INITIALIZED, "ZB_POLICYMGR_Disconnect");
        return;
    }
    if (!handleInRange(handle)) {
        POLICY_ERROR(ZB_STATUS_NONE, "ZB_POLICYMGR_Disconnect invalid handle 0x%x", unsigned(handle));
        return;
    }
    const Entry* e = entryOf(handle);
    uint8_t address[6] = {};
    // Copied while the entry is still filled, since the search below needs the address after
    // removeEntry has wiped it. From then on e serves only to tell whether there was an entry.
    if (e != nullptr) std::memcpy(address, e->address, 6);
    removeEntry(handle);
    if (e == nullptr) return;
    // The channels left to the device may allow what the one that went forbade.
    for (const Entry& other : g_pm.entries) {
        if (other.handle == 0 || std::memcmp(other.address, address, 6) != 0) continue;
        const ZB_STATUS status = schedule(reEnforceDevmgrPolicy, other.handle, nullptr, 0);
        if (status != ZB_OK) POLICY_ERROR(status, "ZB_Dispatch_RegisterFunc failed %!", unsigned(status));
        // One remaining channel is enough: its handle stands for the device, and the
        // re-enforcement collects the policy from all channels with that address.
        break;
    }
}

void ZB_POLICYMGR_DevmgrDisconnect(const uint8_t* address) {
    if (!ready()) {
        POLICY_ERROR(ZB_STATUS_NOT_INITIALIZED, "ZB_POLICYMGR_DevmgrDisconnect");
        return;
    }
    if (address == nullptr) return;
    // The running enforcement is ended before the entries are cleared, while its entry can still
    // show that it belongs to this device. Its callback runs inside finish.
    if (g_pm.state != kIdle) {
        const Entry* current = entryOf(g_pm.currentHandle);
        if (current != nullptr && std::memcmp(current->address, address, 6) == 0)
            finish(ZB_DEVMGR_POLICY_ACL_DISCONNECTED, 1);
    }
    // These entries go without the notifier. Channels still waiting for their turn keep their
    // scheduled step, which finds the handle stale and answers with ZB_STATUS_NOT_CONNECTED.
    for (Entry& e : g_pm.entries)
        if (e.handle != 0 && std::memcmp(e.address, address, 6) == 0) e = {};
}

void ZB_POLICYMGR_GetDevmgrPolicy(const uint8_t* address, uint8_t* masterRequired, uint16_t* linkPolicy) {
    if (masterRequired == nullptr || linkPolicy == nullptr) {
        ZB_SoftAssert();
        return;
    }
    *masterRequired = 0;
    *linkPolicy = ZB_DEVMGR_Config().defaultLinkPolicy;
    // The outputs are already set, so a caller gets the default link policy and no master role
    // even before initialisation or without an address.
    if (!ready()) {
        POLICY_ERROR(ZB_STATUS_NOT_INITIALIZED, "ZB_POLICYMGR_GetDevmgrPolicy");
        return;
    }
    if (address == nullptr) return;
    // Restrictions add up and the order of channels does not matter. From a default of 0x0006, a
    // channel forbidding sniff leaves 0x0002, and another forbidding hold leaves 0; no channel can
    // put back a bit another took out.
    for (const Entry& e : g_pm.entries) {
        if (e.handle == 0 || std::memcmp(e.address, address, 6) != 0) continue;
        if (e.policy.masterRoleRequired != 0) *masterRequired = 1;
        if (e.policy.flags & ZB_POLICYMGR_FORBID_HOLD) *linkPolicy &= uint16_t(~kPolicyHold);
        if (e.policy.flags & ZB_POLICYMGR_FORBID_SNIFF) *linkPolicy &= uint16_t(~kPolicySniff);
    }
}
