// Link control of established ACL links: role switches (with encryption
// turned off and on around them when the controllers cannot pause it), the
// become-master pass that tries to make this device master of its links
// and falls back to asking the master for a short poll latency, and the
// link supervision time-out with its per-link floor.
#include "bluetooth/stack/devmgr/zb_devmgr_role.h"

#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

#define DEVMGR_DEBUG(...) ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_DEVMGR, __VA_ARGS__)
#define DEVMGR_ERROR(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, __VA_ARGS__)

// Role-switch steps.
constexpr uint8_t kStepSwitchSent = 0;
// An unencrypted link stays at step 0 and ends on the Role Change. An encrypted one goes 1, 2, 3:
// the Encryption Change handler moves it from 1 to 2, the Role Change handler from 2 to 3, and the
// next Encryption Change ends it.
constexpr uint8_t kStepEncryptionOffSent = 1;
constexpr uint8_t kStepSwitchAfterOffSent = 2;
constexpr uint8_t kStepEncryptionOnSent = 3;

// Become-master marks.
constexpr uint8_t kMarkDeferredByVendor = 0x01;
// Set when the pass meets a link whose role is still unknown; ZB_DEVMGR_GentleMasterRoleKnown
// clears it and tries that link again.
constexpr uint8_t kMarkCheckWhenRoleKnown = 0x02;
// Set once a link is still slave after a switch attempt and cleared when a later attempt makes
// this device master. While set, it narrows the conditions for another attempt.
constexpr uint8_t kMarkQosRequested = 0x04;

// Bit 0 of the link policy word. With it cleared, the local controller refuses role switches on
// the link.
constexpr uint16_t kPolicyRoleSwitch = 0x0001;
constexpr uint8_t kReasonUnacceptableParameters = 0x0E;
constexpr uint16_t kReencryptDelayTicks = 10;      // 1 s
constexpr uint16_t kStoppingSupervisionTimeout = 800;  // 500 ms
// What the pass asks a master that keeps its role for.
constexpr uint32_t kQosTokenRate = 11200;   // bytes per second
// Serves both as the requested value and as the limit qosSetupCompleteCB accepts; 20000 us is 32
// slots of 625 us.
constexpr uint32_t kQosLatency = 20000;     // microseconds
// Counts repeats after the first request, so a master is asked at most three times per role-switch
// attempt.
constexpr uint8_t kQosRetryLimit = 2;

bool isAcl(const ZB_HCI_CONNECTION* acl) { return ZB_HCI_IsAclConnection(acl); }

// Without security operations, or without this entry in them, the link counts as unencrypted and a
// role switch is sent straight away.
bool linkEncrypted(ZB_HCI_CONNECTION* acl) {
    const ZB_DEVMGR_SECURITY_OPS* ops = ZB_DEVMGR_SecurityOps();
    return ops != nullptr && ops->connectionIsEncrypted != nullptr && ops->connectionIsEncrypted(acl);
}

// Both controllers pause encryption around a role switch themselves.
bool bothPauseEncryption(const ZB_HCI_CONNECTION* acl) {
    // The feature is octet 5, bit 2 of the first feature page. It must be set on both sides, since
    // a single controller cannot pause encryption alone.
    const ZB_HCI_CONTROLLER_INFO* local = ZB_HCI_GetControllerInfo();
    return local != nullptr && (local->features[0][5] & 0x04) != 0 && (acl->acl.remoteFeatures[5] & 0x04) != 0;
}

// The become-master pass does not wait for its policy writes, so their completion has nothing to
// continue; a failure to send is logged by writeLinkPolicy.
void ignoreCompletion(ZB_STATUS, ZB_HCI_CONNECTION*) {}

ZB_STATUS setEncryption(ZB_HCI_CONNECTION* acl, bool on) {
    return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_SET_CNCT_ENCRYPTION, acl, unsigned{on ? 1u : 0u});
}

// Switch Role names the peer by device address, not by connection handle, and the Role Change
// event that answers it is matched by address too.
ZB_STATUS sendSwitchRole(ZB_HCI_CONNECTION* acl, uint8_t role) {
    return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_SWITCH_ROLE, acl->acl.addr, unsigned{role});
}

// Leaves roleSwitchRole and the link state alone. Resetting roleSwitchStatus to ZB_OK matters to
// the next switch: one that ends without sending Switch Role reports this value.
void releaseRoleSwitch(ZB_HCI_CONNECTION* acl) {
    acl->acl.roleSwitchRunning = 0;
    acl->acl.roleSwitchStep = 0;
    acl->acl.roleSwitchDone = nullptr;
    acl->acl.roleSwitchStatus = ZB_OK;
}

// Ends a running switch and reports it. The record is released and the state is back to connected
// before the callback runs, because callbacks build on that: enforcePolicyRsCb goes on to
// enforcementWriteLinkPolicy, which insists on a connected link.
void finishRoleSwitch(ZB_HCI_CONNECTION* acl, ZB_STATUS status) {
    // Taken first, as releaseRoleSwitch clears the field.
    ZB_HCI_RoleSwitchCb done = acl->acl.roleSwitchDone;
    releaseRoleSwitch(acl);
    // A link that is already disconnecting or disconnected keeps that state; putting it back to
    // connected would hide the disconnection.
    const uint8_t state = acl->acl.state;
    if (state == ZB_HCI_CONN_SETTING_ROLE) {
        acl->acl.state = ZB_HCI_CONN_CONNECTED;
    } else if (state != ZB_HCI_CONN_DISC_IN_PROGRESS && state != ZB_HCI_CONN_DISCONNECTED) {
        ZB_SoftAssert();
    }
    uint8_t address[6];
    // The callback gets a copy of the address, so the pointer it holds does not depend on the
    // connection record. The role passed is the one the link really has, not the one asked for.
    std::memcpy(address, acl->acl.addr, 6);
    if (done != nullptr) done(status, address, acl->acl.role);
}

// Sends the first command of a switch and leaves the rest to the event handlers. ZB_OK means that
// done will be called later; on an error done is not called and the caller must act on the
// returned status.
ZB_STATUS doRoleSwitch(ZB_HCI_RoleSwitchCb done, ZB_HCI_CONNECTION* acl, uint8_t role) {
    if (!isAcl(acl) || acl->acl.state != ZB_HCI_CONN_CONNECTED || acl->acl.role == role ||
        acl->acl.roleSwitchRunning) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    acl->acl.roleSwitchRunning = 1;
    acl->acl.roleSwitchRole = role;
    acl->acl.roleSwitchDone = done;
    const bool pauseByControllers = ZB_DEVMGR_Config().noMasterAttempt == 0 && bothPauseEncryption(acl);
    // Encryption is taken off by hand only when it is on and the controllers will not pause it. An
    // unencrypted link thus needs one command, an encrypted one without pause support needs three.
    const bool encryptionOff = linkEncrypted(acl) && !pauseByControllers;
    const ZB_STATUS sent = encryptionOff ? setEncryption(acl, false) : sendSwitchRole(acl, role);
    if (sent != ZB_OK) {
        if (encryptionOff)
            DEVMGR_ERROR(sent, "ZB_HCICMD_SetConnectionEncryption failed %!", unsigned(sent));
        else
            DEVMGR_ERROR(sent, "ZB_HCICMD_SwitchRole failed %!", unsigned(sent));
        // The link state has not been touched yet, so clearing the switch fields is enough to
        // allow a new attempt.
        releaseRoleSwitch(acl);
        return sent;
    }
    // Both event handlers ignore the switch unless the link is in this state, and other operations
    // that need a connected link are held back by it.
    acl->acl.state = ZB_HCI_CONN_SETTING_ROLE;
    acl->acl.roleSwitchStep = encryptionOff ? kStepEncryptionOffSent : kStepSwitchSent;
    return ZB_OK;
}

// The re-encryption timer's argument: the record and its stack id, so
// that a record given back and reused is not mistaken for the link.
struct LinkRef {
    ZB_HCI_CONNECTION* acl;
    int32_t stackId;
};

// Compares the pointer with the records in the list before reading through it, so a stale pointer
// is never dereferenced. The stack id then tells a reused record from the original link.
ZB_HCI_CONNECTION* liveLink(const LinkRef& ref) {
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextAclConnection(&cursor))
        if (cursor == ref.acl && cursor->stackId == ref.stackId) return cursor;
    return nullptr;
}

void reenableEncryptionCb(ZB_DispatchArg* arg) {
    LinkRef ref;
    std::memcpy(&ref, arg->data, sizeof ref);
    ZB_HCI_CONNECTION* acl = liveLink(ref);
    if (acl == nullptr) return;
    // The timer has fired, so its handle is dropped; a zero handle also lets the next loss of
    // encryption arm a new timer.
    acl->acl.reencryptTimer = 0;
    // Encryption may have come back during the delay, in which case there is nothing to send.
    if (linkEncrypted(acl)) return;
    if (setEncryption(acl, true) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, "Could not re-enable encryption on the link.");
}

void cancelReencryptTimer(ZB_HCI_CONNECTION* acl) {
    if (acl->acl.reencryptTimer != 0) ZB_Dispatch_CancelFunc(acl->acl.reencryptTimer);
    acl->acl.reencryptTimer = 0;
}

void writeLinkPolicy(ZB_HCI_CONNECTION* acl) {
    const ZB_STATUS sent =
        ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_LINKPOLICY, ZB_HCI_CB(ignoreCompletion), acl, unsigned(acl->acl.linkPolicy));
    if (sent != ZB_OK) DEVMGR_ERROR(sent, "Could not write link settings to Master only %!", unsigned(sent));
}

void restartIdleTimerOfUnusedLink(ZB_HCI_CONNECTION* acl) {
    // Only links nobody holds a reference to are running towards an idle disconnect; a referenced
    // link is left alone.
    if (acl->acl.refCount != 0) return;
    const ZB_STATUS status = ZB_DEVMGR_RestartIdleTimer(acl);
    if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_DevMgr_aclActivity failed with %!", unsigned(status));
}

bool anyAclWithVendorMode() {
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextAclConnection(&cursor))
        if (cursor->acl.vendorModeMask != 0) return true;
    return false;
}

// A voice link on the ACL link that is not going away: one whose
// Disconnection Complete is being handled no longer holds the link back.
bool voiceLinkOn(const ZB_HCI_CONNECTION* acl) {
    ZB_HCI_CONNECTION* sco = nullptr;
    while (ZB_HCI_NextScoConnection(&sco))
        if (sco->sco.aclConnection == acl && !sco->sco.disconnected) return true;
    return false;
}

// True for exactly one classic link and no LE link; one ACL plus one LE link gives false, as does
// no link at all.
bool onlyClassicLink() { return ZB_HCI_CountAclConnections() == 1 && ZB_HCI_CountLeConnections() == 0; }
unsigned linkCount() { return unsigned(ZB_HCI_CountAclConnections()) + unsigned(ZB_HCI_CountLeConnections()); }

ZB_STATUS sendQosSetup(ZB_HCI_CONNECTION* acl) {
    // The values follow the order of the completion's parameters: flags, service type, token rate,
    // peak bandwidth, latency, delay variation.
    return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_QOS_SETUP, acl, 0u, 0u, kQosTokenRate, 0u, kQosLatency, 0u);
}

// Checks what the master granted and asks again while the latency is too long. For example, a
// reply of 30000 us on a slave link leads to another request, while 20000 us or less ends the
// exchange.
void qosSetupCompleteCB(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t flags, uint8_t serviceType,
                        uint32_t tokenRate, uint32_t peakBandwidth, uint32_t latency, uint32_t delayVariation) {
    const bool acl = isAcl(connection);
    DEVMGR_DEBUG("_qosSetupCompleteCB: status %!, role %s, lmhandle 0x%x, retries %d, flags 0x%x, serviceType 0x%x, "
                 "tokenRate 0x%x, peakBandwidth 0x%x, latency 0x%x, delayVariation 0x%x",
                 unsigned(status), acl && connection->acl.role == ZB_HCI_ROLE_MASTER ? "master" : "slave",
                 acl ? unsigned(connection->lmHandle) : 0u, acl ? int(connection->acl.qosRetries) : 0,
                 unsigned(flags), unsigned(serviceType), unsigned(tokenRate), unsigned(peakBandwidth),
                 unsigned(latency), unsigned(delayVariation));
    if (!acl) {
        DEVMGR_DEBUG("qosSetupCompleteCB connection was released, exiting");
        return;
    }
    // A failed setup is not repeated, and a link that has become master meanwhile no longer needs
    // the master's polling.
    if (status != ZB_OK || latency <= kQosLatency || connection->acl.role != ZB_HCI_ROLE_SLAVE) return;
    ++connection->acl.qosRetries;
    // Starting from 0, the first and second poor replies raise the count to 1 and 2 and are
    // followed by new requests; the third makes it 3 and ends the attempts.
    if (connection->acl.qosRetries <= kQosRetryLimit) {
        const ZB_STATUS sent = sendQosSetup(connection);
        if (sent != ZB_OK) DEVMGR_ERROR(sent, "ZB_HCICMD_QoSSetup failed %!", unsigned(sent));
    } else {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, "QOS setup retry limited exceeded");
    }
}

// Declared ahead because the pass is a loop through callbacks: gentleMasterContinue starts a
// switch, gentlyMasterRsCb hears its end and calls gentleMasterContinue for the links behind it.
bool gentleMasterContinue(ZB_HCI_CONNECTION* after);

// Handles the end of one link's switch and moves the pass on. It decides by the role the link now
// has rather than by the status, so a refused switch is dealt with as a master that keeps its
// role.
void gentlyMasterRsCb(ZB_STATUS status, const uint8_t* address, uint8_t role) {
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (!isAcl(acl)) {
        DEVMGR_ERROR(ZB_STATUS_INTERNAL_ERROR, "gentlyMasterRsCb Orphaned!  %!", unsigned(ZB_STATUS_INTERNAL_ERROR));
        // Without the link there is no place in the list to continue from, so the pass is closed
        // here.
        ZB_DEVMGR_SetBecomeMasterAttempted(true);
        return;
    }
    DEVMGR_DEBUG("gentlyMasterRsCb %!, %:, role %d", unsigned(status), address, int(role));
    if (acl->acl.role == ZB_HCI_ROLE_SLAVE) {
        // The master keeps its role: ask it to poll us often enough.
        acl->acl.gentleMasterMarks |= kMarkQosRequested;
        acl->acl.qosRetries = 0;
        // Registered before the request goes out, so that its completion finds the handler.
        ZB_HCI_SetQosSetupCallback(qosSetupCompleteCB);
        const ZB_STATUS sent = sendQosSetup(acl);
        if (sent != ZB_OK) DEVMGR_ERROR(sent, "ZB_HCICMD_QoSSetup failed %!", unsigned(sent));
    } else if (acl->acl.role == ZB_HCI_ROLE_MASTER) {
        acl->acl.gentleMasterMarks &= uint8_t(~kMarkQosRequested);
        // The only link there is may switch back when it was allowed to.
        if (!acl->acl.acceptRoleSwitchOnSingle || linkCount() >= 2) {
            // Being master is worth keeping only if the peer cannot switch back, so the permission
            // is withdrawn. LE links count here too: one classic and one LE link make two.
            acl->acl.linkPolicy &= uint16_t(~kPolicyRoleSwitch);
            writeLinkPolicy(acl);
        }
    }
    restartIdleTimerOfUnusedLink(acl);
    // The attempted flag stays unset as long as another link's switch is running; that switch's
    // callback comes back here and sets it at the end of the list.
    if (!gentleMasterContinue(acl)) ZB_DEVMGR_SetBecomeMasterAttempted(true);
}

// The links after the given one (all when none), in list order: true at
// the first on which a switch to master started.
bool gentleMasterContinue(ZB_HCI_CONNECTION* after) {
    ZB_HCI_CONNECTION* cursor = nullptr;
    // With a link given, everything up to and including it is skipped. For links A, B, C and after
    // = B only C is tried; if the given link is not in the list, none is.
    bool past = after == nullptr;
    while (ZB_HCI_NextAclConnection(&cursor)) {
        if (!past) {
            past = cursor == after;
            continue;
        }
        if (ZB_DEVMGR_GentleMasterTryLink(cursor) == ZB_OK) return true;
    }
    return false;
}

void becomeMasterDispatched(ZB_DispatchArg* arg) {
    uint8_t value = 0;
    // An argument that is absent or not one byte long is taken as 0, which means a single link is
    // not tolerated.
    if (arg != nullptr && arg->size == 1) std::memcpy(&value, arg->data, 1);
    ZB_DEVMGR_BecomeMaster(value);
}

// ---- Link policy enforcement ----------------------------------------------------------------

// A request waiting for its link, copied by the dispatcher.
struct EnforceRequest {
    ZB_HCI_PolicyEnforcedCb done;
    uint8_t address[6];
    uint8_t requireMaster;
    uint16_t policy;
    uint32_t cookie;
    // Fixed once when the request is made and carried through every deferral, so repeated waiting
    // does not extend it.
    uint16_t deadline;  // dispatcher tick
};

// The signed 16-bit difference keeps working when the tick counter wraps. With deadline 4, tick
// 0xFFFA gives -10, not passed, and tick 5 gives 1, passed. This needs waits below 32768 ticks;
// the longest made here is 410.
bool tickPassed(uint16_t deadline) { return int16_t(ZB_Dispatch_CurrentTick() - deadline) >= 0; }

// Ends an enforcement from whichever step it reached. A connected link is accepted too, because a
// failed role switch or an abort can end it before the policy write sets the enforcing state.
void finishPolicyEnforcement(ZB_HCI_CONNECTION* acl, ZB_STATUS status) {
    const uint8_t state = acl->acl.state;
    if (state == ZB_HCI_CONN_ENFORCING_POLICY) {
        acl->acl.state = ZB_HCI_CONN_CONNECTED;
    } else if (state != ZB_HCI_CONN_CONNECTED && state != ZB_HCI_CONN_DISC_IN_PROGRESS &&
               state != ZB_HCI_CONN_DISCONNECTED) {
        ZB_SoftAssert();
    }
    // Callback and cookie are taken out and the running flag cleared before the call, so the
    // callback can ask for a new enforcement and the old one cannot be reported twice.
    ZB_HCI_PolicyEnforcedCb done = acl->acl.enforcementDone;
    const uint32_t cookie = acl->acl.enforcementCookie;
    acl->acl.enforcementRunning = 0;
    acl->acl.enforcementDone = nullptr;
    uint8_t address[6];
    std::memcpy(address, acl->acl.addr, 6);
    if (done != nullptr) done(status, address, cookie);
}

// A controller without Write Link Policy Settings keeps its own policy: the
// enforcement goes on without the write, and the link's policy is unknown.
constexpr const char* kWriteLinkPolicy = "Write Link Policy Settings";

void enforcementWriteLinkPolicyCb(ZB_STATUS status, ZB_HCI_CONNECTION* acl) {
    const bool missing = ZB_HCI_IsMissingCommand(status);
    if (status != ZB_OK && !missing) DEVMGR_ERROR(status, "enforcementWriteLinkPolicyCb failed %!", unsigned(status));
    // An abort may have ended the enforcement while the command was under way; a late completion
    // must not report it again.
    if (!isAcl(acl) || !acl->acl.enforcementRunning) {
        DEVMGR_ERROR(ZB_DEVMGR_NO_CONNECTION, "enforcementWriteLinkPolicyCb orphaned!  %!",
                     unsigned(ZB_DEVMGR_NO_CONNECTION));
        return;
    }
    // 0xFFFF cannot equal a policy computed by enforcementWriteLinkPolicy, whose result is at most
    // 0x0007, so the next enforcement writes again instead of trusting a value the controller may
    // not hold.
    if (status != ZB_OK) acl->acl.linkPolicy = 0xFFFF;  // unknown
    if (ZB_HCI_PassOverMissing(status, ZB_MODULE_DEVMGR, kWriteLinkPolicy)) status = ZB_OK;
    finishPolicyEnforcement(acl, status);
}

void enforcementWriteLinkPolicy(ZB_HCI_CONNECTION* acl) {
    if (!isAcl(acl) || acl->acl.state != ZB_HCI_CONN_CONNECTED || !acl->acl.enforcementRunning) {
        ZB_SoftAssert();
        return;
    }
    // The request supplies only bits 1 and 2; the role-switch bit is decided here. A request of
    // 0x0007 that requires master becomes 0x0006. Without that requirement a link whose current
    // policy is 0x0001 ends with 0x0007.
    uint16_t policy = uint16_t(acl->acl.enforcementPolicy & 0x0006);
    if (!acl->acl.enforcementRequireMaster) policy |= uint16_t(acl->acl.linkPolicy & kPolicyRoleSwitch);
    acl->acl.state = ZB_HCI_CONN_ENFORCING_POLICY;
    // Nothing to change: the caller is told at once and no command is sent.
    if (policy == acl->acl.linkPolicy) {
        finishPolicyEnforcement(acl, ZB_OK);
        return;
    }
    // Recorded before the controller answers; both failure paths, here and in the completion,
    // replace it with the unknown value.
    acl->acl.linkPolicy = policy;
    const ZB_STATUS sent = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_LINKPOLICY, ZB_HCI_CB(enforcementWriteLinkPolicyCb),
                                              acl, unsigned{policy});
    if (sent == ZB_OK) return;
    acl->acl.linkPolicy = 0xFFFF;
    if (ZB_HCI_PassOverMissing(sent, ZB_MODULE_DEVMGR, kWriteLinkPolicy)) return finishPolicyEnforcement(acl, ZB_OK);
    DEVMGR_ERROR(sent, "ZB_HCICMD_WriteLinkPolicySettings failed %!", unsigned(sent));
    finishPolicyEnforcement(acl, sent);
}

// The second half of an enforcement that had to become master first. The policy is written only
// after a successful switch; any failure goes to the caller as it is.
void enforcePolicyRsCb(ZB_STATUS status, const uint8_t* address, uint8_t) {
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (!isAcl(acl) || !acl->acl.enforcementRunning) {
        DEVMGR_ERROR(ZB_STATUS_INTERNAL_ERROR, "enforcePolicyRsCb Orphaned!  %!", unsigned(ZB_STATUS_INTERNAL_ERROR));
        return;
    }
    if (status != ZB_OK) {
        finishPolicyEnforcement(acl, status);
        return;
    }
    enforcementWriteLinkPolicy(acl);
}

// Starts a queued enforcement once its link is free. It looks the link up by address on every run,
// since the connection may have gone or been replaced while the request waited.
void deferredEnforceLinkPolicy(ZB_DispatchArg* arg) {
    EnforceRequest request;
    std::memcpy(&request, arg->data, sizeof request);
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(request.address);
    if (!isAcl(acl)) {
        DEVMGR_ERROR(ZB_DEVMGR_NO_CONNECTION, "deferredEnforceLinkPolicy orphaned %!", unsigned(ZB_DEVMGR_NO_CONNECTION));
        request.done(ZB_DEVMGR_NO_CONNECTION, request.address, request.cookie);
        return;
    }
    // A link in the middle of a role switch, a disconnection or another enforcement is tried again
    // one tick later until the deadline passes.
    if (acl->acl.state != ZB_HCI_CONN_CONNECTED || acl->acl.enforcementRunning) {
        if (tickPassed(request.deadline)) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, "Enforce policy on %: deferral timed out, giving up",
                        request.address);
            request.done(ZB_BUSY_FAIL, request.address, request.cookie);
            return;
        }
        const ZB_DispatchArg again = {static_cast<int16_t>(sizeof request), &request};
        ZB_DispatchHandle handle = 0;
        const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(deferredEnforceLinkPolicy, &again, 1, &handle);
        // If the retry cannot be queued, no later run will report, so the caller is told now.
        if (status != ZB_OK) request.done(status, request.address, request.cookie);
        return;
    }
    // Filled in before the switch starts, because enforcePolicyRsCb treats a link without a
    // running enforcement as orphaned.
    acl->acl.enforcementRunning = 1;
    acl->acl.enforcementDone = request.done;
    acl->acl.enforcementPolicy = request.policy;
    acl->acl.enforcementRequireMaster = request.requireMaster;
    acl->acl.enforcementCookie = request.cookie;
    if (request.requireMaster && acl->acl.role != ZB_HCI_ROLE_MASTER) {
        const ZB_STATUS status = ZB_DEVMGR_StartRoleSwitch(enforcePolicyRsCb, acl, ZB_HCI_ROLE_MASTER);
        if (status != ZB_OK) {
            DEVMGR_ERROR(status, "startRoleSwitch failed %!", unsigned(status));
            // A switch that fails to start does not call enforcePolicyRsCb, so the enforcement is
            // undone and reported here.
            acl->acl.enforcementRunning = 0;
            acl->acl.enforcementDone = nullptr;
            request.done(status, request.address, request.cookie);
        }
        return;
    }
    enforcementWriteLinkPolicy(acl);
}

} // namespace

// Queues the request and returns; ZB_OK says only that it was queued, and the outcome goes to
// completion with the cookie. When an error is returned, completion is not called.
ZB_STATUS ZB_DEVMGR_EnforceLinkPolicy(ZB_HCI_PolicyEnforcedCb completion, const uint8_t* address,
                                      uint8_t requireMaster, uint16_t linkPolicy, uint32_t cookie) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (completion == nullptr || address == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_HCI_CONNECTION* acl = nullptr;
    const ZB_STATUS found = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (found != ZB_OK) return found;
    // Long enough for a link that is busy to come back, and never below 2 s.
    const uint32_t seconds = (uint32_t{acl->acl.supervisionTimeout} + 1599) / 1600;
    // 1600 slots are one second and the sum rounds up; ten ticks make a second. A time-out of
    // 32000 slots gives 20 s, or 200 ticks, while 1700 slots give 2 s, or 20 ticks.
    EnforceRequest request = {completion, {}, requireMaster, linkPolicy, cookie,
                              uint16_t(ZB_Dispatch_CurrentTick() + 10 * (seconds > 2 ? seconds : 2))};
    // The address is copied because the request outlives this call and the caller's buffer may
    // not.
    std::memcpy(request.address, address, 6);
    const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof request), &request};
    ZB_DispatchHandle handle = 0;
    return ZB_Dispatch_RegisterTimedFunc(deferredEnforceLinkPolicy, &arg, 0, &handle);
}

// ---- Role switch -----------------------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_StartRoleSwitch(ZB_HCI_RoleSwitchCb done, ZB_HCI_CONNECTION* acl, uint8_t role) {
    // An error return means done will not be called. Active and hold links start the switch now; a
    // sniffing link only gets Exit Sniff here, and ZB_DEVMGR_RoleSwitchModeChange takes over from
    // the stored role and callback.
    if (!isAcl(acl)) return ZB_STATUS_INVALID_PARAMETERS;
    // A mode command is outstanding: the switch is not started.
    if (acl->acl.mode & ZB_HCI_MODE_CHANGE_PENDING) return ZB_OK;
    const uint8_t mode = acl->acl.mode & ZB_HCI_MODE_MASK;
    if (mode == ZB_HCI_MODE_ACTIVE || mode == ZB_HCI_MODE_HOLD) return doRoleSwitch(done, acl, role);
    if (mode != ZB_HCI_MODE_SNIFF) return ZB_STATUS_INVALID_PARAMETERS;
    // Sniffing links leave sniff first; the Mode Change goes on from there.
    const ZB_STATUS sent = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_EXIT_SNIFF_MODE, acl);
    if (sent != ZB_OK) return sent;
    // roleSwitchRunning stays 0 until sniff has ended, because doRoleSwitch refuses a link on
    // which it is already set. This flag alone marks the waiting switch.
    acl->acl.exitSniffForRoleSwitch = 1;
    acl->acl.roleSwitchRole = role;
    acl->acl.roleSwitchDone = done;
    acl->acl.mode |= ZB_HCI_MODE_CHANGE_PENDING;
    return ZB_OK;
}

void ZB_DEVMGR_RoleSwitchModeChange(ZB_STATUS status, ZB_HCI_CONNECTION* acl, uint8_t mode) {
    if (!isAcl(acl)) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "roleChangeCb : The connection is gone.");
        return;
    }
    // Mode changes that no role switch is waiting for are of no concern here.
    if (!acl->acl.exitSniffForRoleSwitch) return;
    acl->acl.exitSniffForRoleSwitch = 0;
    ZB_HCI_RoleSwitchCb done = acl->acl.roleSwitchDone;
    const uint8_t role = acl->acl.roleSwitchRole;
    // Cleared before going on; doRoleSwitch stores the callback again if the switch starts, so no
    // stale copy is left behind if it does not.
    acl->acl.roleSwitchDone = nullptr;
    uint8_t address[6];
    std::memcpy(address, acl->acl.addr, 6);
    if (status != ZB_OK) {
        DEVMGR_ERROR(status, "roleChangeCb : Cound not change mode : %!", unsigned(status));
        if (done != nullptr) done(status, address, role);
        return;
    }
    if ((mode & ZB_HCI_MODE_MASK) != ZB_HCI_MODE_ACTIVE) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "roleChangeCb : why didn't we unsniff ? We want to change role !");
        if (done != nullptr) done(ZB_OK, address, role);
        return;
    }
    const ZB_STATUS started = doRoleSwitch(done, acl, role);
    // The original caller already got ZB_OK when sniff exit was sent, so a failure to start can
    // only reach it through the callback.
    if (started != ZB_OK && done != nullptr) done(started, address, role);
}

// Takes in every role change, including those the peer began, and then advances a switch of this
// device if one is running.
void ZB_HCIEventHandler_RoleChange(ZB_STATUS status, const uint8_t* address, uint8_t role) {
    if (!ZB_DEVMGR_IsReady() || address == nullptr) return;
    if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_HCIEventHandler_RoleChange: %! (%:)", unsigned(status), address);
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (!isAcl(acl)) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "ZB_HCIEventHandler_RoleChange, no connection to %:", address);
        return;
    }
    // A failed event leaves the recorded role as it was.
    if (status == ZB_OK) {
        acl->acl.role = role;
        // The master owns the supervision time-out.
        if (role == ZB_HCI_ROLE_MASTER && ZB_DEVMGR_IsLinkUp(acl))
            ZB_DEVMGR_WriteLinkSupervisionTimeout(acl, acl->acl.supervisionTimeout);
    }
    // A change outside a running switch ends here, with just the role recorded.
    if (acl->acl.state != ZB_HCI_CONN_SETTING_ROLE || !acl->acl.roleSwitchRunning) return;
    switch (acl->acl.roleSwitchStep) {
    case kStepSwitchSent:
        finishRoleSwitch(acl, status);
        break;
    // No Switch Role of this sequence is outstanding, so the new role is only recorded above; the
    // Encryption Change still to come takes the next step.
    case kStepEncryptionOffSent:
    case kStepEncryptionOnSent:
        break;
    case kStepSwitchAfterOffSent: {
        // Encryption goes back on whatever the switch's own outcome; that
        // outcome is what the caller hears once it is on.
        const ZB_STATUS sent = setEncryption(acl, true);
        if (sent == ZB_OK) {
            acl->acl.roleSwitchStep = kStepEncryptionOnSent;
            acl->acl.roleSwitchStatus = status;
            break;
        }
        DEVMGR_ERROR(sent, "ZB_HCICMD_SetConnectionEncryption failed %!, forcing disconnect", unsigned(sent));
        // Encryption was removed for the switch and cannot be requested again, so the link is
        // dropped rather than left open in the clear. The address is saved first because
        // finishRoleSwitch runs a callback before the disconnect needs it.
        uint8_t peer[6];
        std::memcpy(peer, acl->acl.addr, 6);
        finishRoleSwitch(acl, sent);
        ForceDisconnect(peer, kReasonUnacceptableParameters);
        break;
    }
    default:
        DEVMGR_ERROR(ZB_STATUS_INTERNAL_ERROR, "ZB_HCIEventHandler_RoleChange %!", unsigned(ZB_STATUS_INTERNAL_ERROR));
        finishRoleSwitch(acl, ZB_STATUS_INTERNAL_ERROR);
        break;
    }
}

// Drives the encrypted form of the switch from its first and last events. Outside a switch it arms
// the timer that brings lost encryption back.
void ZB_DEVMGR_RoleSwitchEncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* acl, uint8_t on) {
    if (!ZB_DEVMGR_IsReady() || !isAcl(acl)) return;
    if (acl->acl.state != ZB_HCI_CONN_SETTING_ROLE || !acl->acl.roleSwitchRunning) {
        // Encryption that went off outside a switch comes back on shortly.
        if (status == ZB_OK && !on && acl->acl.reencryptTimer == 0) {
            // These locals can be handed over because the dispatcher copies the argument. A timer
            // already armed is not doubled, as the handle must be zero to get here.
            const LinkRef ref = {acl, acl->stackId};
            const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof ref), const_cast<LinkRef*>(&ref)};
            ZB_DispatchHandle handle = 0;
            if (ZB_Dispatch_RegisterTimedFunc(reenableEncryptionCb, &arg, kReencryptDelayTicks, &handle) == ZB_OK)
                acl->acl.reencryptTimer = handle;
        }
        return;
    }
    switch (acl->acl.roleSwitchStep) {
    // Such switches end on the Role Change event; an encryption event in between changes nothing.
    case kStepSwitchSent:
    case kStepSwitchAfterOffSent:
        break;
    case kStepEncryptionOffSent: {
        // An event that reports success but encryption still on counts as a failure too, since
        // Switch Role was to be sent with encryption off.
        if (status != ZB_OK || on) {
            DEVMGR_ERROR(status, "Failed to disable encryption %! %:, encrypt = %d", unsigned(status), acl->acl.addr,
                         int(on));
            finishRoleSwitch(acl, ZB_DEVMGR_REENCRYPT_FAILED);
            break;
        }
        // The peer may have switched roles while encryption was going off. The wanted role is then
        // reached without a Switch Role command, and only encryption has to return;
        // roleSwitchStatus is still ZB_OK, so success is reported.
        if (acl->acl.role == acl->acl.roleSwitchRole) {
            const ZB_STATUS sent = setEncryption(acl, true);
            if (sent == ZB_OK) {
                acl->acl.roleSwitchStep = kStepEncryptionOnSent;
            } else {
                DEVMGR_ERROR(sent, "ZB_HCICMD_SetConnectionEncryption failed %!", unsigned(sent));
                finishRoleSwitch(acl, sent);
            }
            break;
        }
        const ZB_STATUS sent = sendSwitchRole(acl, acl->acl.roleSwitchRole);
        if (sent == ZB_OK) {
            acl->acl.roleSwitchStep = kStepSwitchAfterOffSent;
        } else {
            DEVMGR_ERROR(sent, "ZB_HCICMD_SwitchRole failed %!", unsigned(sent));
            finishRoleSwitch(acl, sent);
        }
        break;
    }
    case kStepEncryptionOnSent:
        // The sequence has its answer about encryption, so a timer armed by an earlier loss must
        // not send the request again.
        cancelReencryptTimer(acl);
        if (status != ZB_OK) {
            finishRoleSwitch(acl, status);
        } else if (on) {
            // A refused switch is not reported as done because encryption
            // came back.
            finishRoleSwitch(acl, acl->acl.roleSwitchStatus);
        } else {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, "Failed to re-enable encryption after role switch");
            finishRoleSwitch(acl, ZB_DEVMGR_REENCRYPT_FAILED);
        }
        break;
    default:
        DEVMGR_ERROR(ZB_STATUS_INTERNAL_ERROR, "ZB_HCIEventHandler_RoleChange %!", unsigned(ZB_STATUS_INTERNAL_ERROR));
        finishRoleSwitch(acl, ZB_STATUS_INTERNAL_ERROR);
        break;
    }
}

// Ends everything still pending on a link that is going away, so that each waiting caller hears
// ZB_DEVMGR_NO_CONNECTION. The role switch comes before the enforcement because an enforcement may
// be waiting for that very switch.
void ZB_DEVMGR_AbortLinkOperations(ZB_HCI_CONNECTION* acl) {
    if (!isAcl(acl)) return;
    cancelReencryptTimer(acl);
    // A switch still waiting for sniff to end is not marked as running, so it needs its own
    // ending; finishRoleSwitch would not be reached for it.
    if (acl->acl.exitSniffForRoleSwitch) {
        acl->acl.exitSniffForRoleSwitch = 0;
        ZB_HCI_RoleSwitchCb done = acl->acl.roleSwitchDone;
        acl->acl.roleSwitchDone = nullptr;
        uint8_t address[6];
        std::memcpy(address, acl->acl.addr, 6);
        if (done != nullptr) done(ZB_DEVMGR_NO_CONNECTION, address, acl->acl.roleSwitchRole);
    }
    if (acl->acl.roleSwitchRunning) {
        if (acl->acl.state != ZB_HCI_CONN_SETTING_ROLE)
            DEVMGR_ERROR(ZB_STATUS_NONE, "Connection Handle state inconsistent: %s",
                         ZB_HCI_ConnectionStateName(acl->acl.state));
        finishRoleSwitch(acl, ZB_DEVMGR_NO_CONNECTION);
    }
    // The switch's end may have finished the enforcement already.
    if (acl->acl.enforcementRunning) {
        if (acl->acl.state != ZB_HCI_CONN_ENFORCING_POLICY)
            DEVMGR_ERROR(ZB_STATUS_NONE, "Connection Handle state inconsistent: %s",
                         ZB_HCI_ConnectionStateName(acl->acl.state));
        finishPolicyEnforcement(acl, ZB_DEVMGR_NO_CONNECTION);
    }
}

ZB_STATUS ZB_DEVMGR_DisableRoleSwitch(const uint8_t* address, uint8_t disabled) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = nullptr;
    const ZB_STATUS status = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (status != ZB_OK) return status;
    // This keeps the link out of the become-master pass. ZB_DEVMGR_StartRoleSwitch does not look
    // at it, so an enforcement that requires master can still switch the link.
    acl->acl.roleSwitchDisabled = disabled;
    return ZB_OK;
}

// ---- The become-master pass ----------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_GentleMasterTryLink(ZB_HCI_CONNECTION* acl) {
    // ZB_OK means a switch was started and gentlyMasterRsCb will carry the pass on. The skip code
    // and start errors both make gentleMasterContinue move to the next link.
    if (!isAcl(acl) || acl->acl.roleSwitchDisabled) return ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN;
    if (acl->acl.state == ZB_HCI_CONN_POST_CONNECT_BUSY && acl->acl.role == ZB_HCI_ROLE_UNKNOWN) {
        acl->acl.gentleMasterMarks |= kMarkCheckWhenRoleKnown;
        return ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN;
    }
    if (acl->acl.state != ZB_HCI_CONN_CONNECTED || acl->acl.role != ZB_HCI_ROLE_SLAVE)
        return ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN;
    // The mark (shown in the connection dump) lasts while the security
    // manager works on the device.
    acl->acl.gentleMasterWaiting = ZB_DEVMGR_SecurityBusyWith(acl) ? 1 : 0;
    // Only the mark is left here; the link gets its turn in a later pass.
    if (acl->acl.gentleMasterWaiting) return ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN;
    if (voiceLinkOn(acl)) return ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN;
    if (acl->acl.vendorModeMask != 0) {
        acl->acl.gentleMasterMarks |= kMarkDeferredByVendor;
        return ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN;
    }
    if (acl->acl.disableRoleSwitchOnSingle && onlyClassicLink()) return ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN;
    // A master that kept its role once is asked again only where a switch
    // cannot upset a voice link, a vendor mode or the only link there is.
    if ((acl->acl.gentleMasterMarks & kMarkQosRequested) &&
        (ZB_HCI_GetScoConnectionCount() != 0 || anyAclWithVendorMode() || onlyClassicLink()))
        return ZB_DEVMGR_GENTLY_MASTER_SKIP_CONN;
    // An unreferenced link could otherwise reach its idle time-out during the switch.
    restartIdleTimerOfUnusedLink(acl);
    const ZB_STATUS status = ZB_DEVMGR_StartRoleSwitch(gentlyMasterRsCb, acl, ZB_HCI_ROLE_MASTER);
    if (status != ZB_OK) DEVMGR_ERROR(status, "startRoleSwitch failed %!", unsigned(status));
    return status;
}

bool ZB_DEVMGR_GentleMasterContinueAll(void) { return ZB_DEVMGR_IsReady() && gentleMasterContinue(nullptr); }

void ZB_DEVMGR_GentleMasterRoleKnown(ZB_HCI_CONNECTION* acl) {
    if (!isAcl(acl) || !(acl->acl.gentleMasterMarks & kMarkCheckWhenRoleKnown)) return;
    // Cleared before the attempt, which sets it again if the role turns out to be still unknown.
    acl->acl.gentleMasterMarks &= uint8_t(~kMarkCheckWhenRoleKnown);
    ZB_DEVMGR_GentleMasterTryLink(acl);
}

// Works in two parts: it first fixes the role-switch permission on links that are already master,
// then starts the chain of switches on slave links. Only the start happens here; the chain
// continues in gentlyMasterRsCb.
void ZB_DEVMGR_BecomeMaster(uint8_t singleLinkTolerated) {
    if (!ZB_DEVMGR_IsReady()) return;
    // Links this device is master of keep the role: no switch is allowed,
    // except on a single link that accepts one.
    const bool single = linkCount() <= (singleLinkTolerated ? 1u : 0u);
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextAclConnection(&cursor)) {
        if (cursor->acl.state != ZB_HCI_CONN_CONNECTED || cursor->acl.role != ZB_HCI_ROLE_MASTER) continue;
        const uint16_t policy = cursor->acl.acceptRoleSwitchOnSingle && single
                                    ? uint16_t(cursor->acl.linkPolicy | kPolicyRoleSwitch)
                                    : uint16_t(cursor->acl.linkPolicy & ~kPolicyRoleSwitch);
        // An unchanged policy costs no command. With one tolerated link that accepts a switch,
        // 0x0006 becomes 0x0007; when a second link exists, the same link goes back to 0x0006.
        if (policy == cursor->acl.linkPolicy) continue;
        cursor->acl.linkPolicy = policy;
        writeLinkPolicy(cursor);
    }
    if (ZB_DEVMGR_Config().skipGentleMaster != 0) {
        ZB_DEVMGR_SetBecomeMasterAttempted(true);
        return;
    }
    // The pass counts as attempted at once only if no switch started; otherwise the last callback
    // of the chain sets the flag.
    ZB_DEVMGR_SetBecomeMasterAttempted(!gentleMasterContinue(nullptr));
}

// Runs the pass from the dispatcher instead of inside the caller's event handling. The link serves
// only as a gate: the pass itself covers all links.
void ZB_DEVMGR_DispatchGentleMaster(ZB_HCI_CONNECTION* acl, uint8_t value) {
    if (acl == nullptr || !isAcl(acl) || acl->acl.state == ZB_HCI_CONN_SETTING_ROLE) return;
    const ZB_DispatchArg arg = {1, &value};
    ZB_DispatchHandle handle = 0;
    const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(becomeMasterDispatched, &arg, 0, &handle);
    if (status != ZB_OK) DEVMGR_ERROR(status, "Gentle Master dispatch failed %!", unsigned(status));
}

// ---- Supervision time-out ------------------------------------------------------------------

ZB_STATUS ZB_DEVMGR_SetLinkSupervisionTimeout(const uint8_t* address, uint32_t milliseconds) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = nullptr;
    const ZB_STATUS status = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (status != ZB_OK) return status;
    // Converts to slots of 0.625 ms, so 2000 ms becomes 3200; the 64-bit product cannot overflow.
    // The value is only stored and acts as a floor when a time-out is next worked out.
    acl->acl.minSupervisionTimeout = uint16_t(uint64_t{milliseconds} * 16 / 10);
    return ZB_OK;
}

uint16_t ZB_DEVMGR_SupervisionTimeoutFor(const ZB_HCI_CONNECTION* acl, uint16_t slots) {
    // While the stack is stopping, the requested time-out gives way to a short one, so that links
    // to silent peers end quickly.
    uint16_t value = ZB_DEVMGR_IsStopping() ? kStoppingSupervisionTimeout : slots;
    // The floor wins over both values: when stopping, a floor of 1600 slots turns 800 into 1600. A
    // floor of 0 changes nothing.
    if (value < acl->acl.minSupervisionTimeout) value = acl->acl.minSupervisionTimeout;
    return value;
}
