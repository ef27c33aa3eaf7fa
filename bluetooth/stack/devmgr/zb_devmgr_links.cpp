// The device manager's classic ACL links: the reference count each user
// holds, the idle and disconnect time-outs of a link nobody holds, forced
// disconnection, the per-link queries, and the HCI events that create and
// end links (Connection Request, Connection Complete with the reads that
// follow it, Disconnection Complete, Remote Name Request Complete, Data
// Buffer Overflow). Stack thread, stack lock held.
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"

#include <atomic>
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_devmgr_role.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Carries each classic link through one state field on its record. A completed page or accept
// moves it to POST_CONNECT_BUSY, where a chain of commands runs, each callback starting the next
// step: remote features, extended features, role, link policy. The end of the chain sets CONNECTED
// and answers whoever asked for the link. Users then hold the link by refCount; when
// ZB_LP_DisconnectReq drops the last reference a timer starts, and its firing sends the
// Disconnect. Callbacks into other code may release the record, so the code keeps its pointer with
// a stackId, and often a copy of the address, and looks the record up again before touching it.
constexpr int32_t kMaxRefs = 255;
// Accept Connection Request roles.
constexpr unsigned kBecomeMaster = 0x00;
constexpr unsigned kRemainSlave = 0x01;
// Class of device: major class computer, minor class handheld.
constexpr uint32_t kMajorMask = 0x1F00;
constexpr uint32_t kMajorComputer = 0x0100;
constexpr uint32_t kMinorMask = 0x00FC;
constexpr uint32_t kMinorHandheld = 0x0010;

#define DEVMGR_DEBUG(...) ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_DEVMGR, __VA_ARGS__)
#define DEVMGR_ERROR(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, __VA_ARGS__)

// L2CAP's handler of a link that went down, installed at its start-up.
std::atomic<ZB_DEVMGR_LINK_DOWN_CB> g_linkDown{nullptr};

// Plain fields, read and written under the stack lock, unlike the atomic hooks beside them.
// ZB_DEVMGR_ResetObservers clears both slots together.
struct Observers {
    const ZB_DEVMGR_EXTRA_CALLBACKS* extra;
    ZB_DEVMGR_CONNECTION_COMPLETE_CB connectionComplete;
};
Observers g_observers = {};
// The transport switch's ACL connection-complete hook (its own slot, beside the one observer).
std::atomic<ZB_DEVMGR_TS_ACL_CB> g_transportSwitchAcl{nullptr};

bool isAcl(const ZB_HCI_CONNECTION* c) { return ZB_HCI_IsAclConnection(c); }

// The read is atomic, but testing the count and acting on it are separate steps; the stack lock is
// what keeps the two together.
int32_t refs(const ZB_HCI_CONNECTION* acl) { return __atomic_load_n(&acl->acl.refCount, __ATOMIC_SEQ_CST); }

// Zero marks that no timer was set. A non-zero handle can outlast its function, so the dispatcher
// is asked whether it is still registered before the timer counts as pending.
bool timerPending(uint32_t handle) { return handle != 0 && ZB_Dispatch_IsFuncRegistered(handle); }

// Feature bits are numbered across the byte array, lowest bit of each byte first: bit 31 is in
// features[31 / 8] = features[3], shifted down by 31 % 8 = 7, so its mask in that byte is 0x80.
bool hasBit(const uint8_t* features, unsigned bit) { return (features[bit / 8] >> (bit % 8)) & 1; }

// ---- Disconnect timer --------------------------------------------------------------------

struct DisconnectArg {
    // May dangle by the time the timer fires; liveRecord compares it with the list before anything
    // reads through it.
    ZB_HCI_CONNECTION* acl;
    // Tells this link from a later one whose record sits at the same address.
    int32_t stackId;
    // HCI reason for the Disconnect, settled when the timer is set and carried along until it
    // fires.
    uint8_t reason;
};

// The record is looked up again: it may have gone since the timer was set.
ZB_HCI_CONNECTION* liveRecord(ZB_HCI_CONNECTION* acl, int32_t stackId) {
    ZB_HCI_CONNECTION* cursor = nullptr;
    // Pointers are compared first and stackId is read from the list's own record, so a dangling
    // acl is not dereferenced here.
    while (ZB_HCI_NextAclConnection(&cursor))
        if (cursor == acl && cursor->stackId == stackId) return cursor;
    // Null means the caller must not touch its pointer: either no ACL record is at that address,
    // or the one there belongs to another link.
    return nullptr;
}

// Declared ahead because the timer callback can post itself again.
ZB_STATUS postDisconnectTimeout(ZB_HCI_CONNECTION* acl, uint16_t delay, uint8_t reason);

struct DeadRecord {
    ZB_HCI_CONNECTION* connection;
    int32_t stackId;
};

// Second half of the delayed release that ZB_DEVMGR_ReleaseConnectionRef starts. Between posting
// and running, the record may have been released by another path or taken by a new user, so
// existence, state and count are all tested anew.
void releaseDeadRecord(ZB_DispatchArg* arg) {
    DeadRecord dead;
    std::memcpy(&dead, arg->data, sizeof dead);
    ZB_HCI_CONNECTION* acl = liveRecord(dead.connection, dead.stackId);
    if (acl != nullptr && acl->acl.state == ZB_HCI_CONN_DISCONNECTED && refs(acl) == 0) {
        // The announcement takes the record as its argument, so it has to come before the release;
        // after that acl must not be used.
        ZB_DEVMGR_TellLinkGone(acl, ZB_OK);
        ZB_HCI_ReleaseConnection(acl);
    }
}

void scheduleRelease(ZB_HCI_CONNECTION* acl) {
    DeadRecord dead = {acl, acl->stackId};
    const ZB_DispatchArg arg = {int16_t(sizeof dead), &dead};
    const ZB_STATUS status = ZB_Dispatch_RegisterFunc(releaseDeadRecord, &arg, nullptr);
    if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_Dispatch_RegisterFunc failed");
}

// Ends a link nobody holds. It is reached from the timer or, for a zero delay, by a direct call
// from postDisconnectTimeout. Four tests come before the Disconnect: the record still exists, no
// user holds it, the link is up, and security is not busy with it.
void disconnectTimeoutCb(ZB_DispatchArg* arg) {
    DisconnectArg a;
    std::memcpy(&a, arg->data, sizeof a);
    ZB_HCI_CONNECTION* acl = liveRecord(a.acl, a.stackId);
    if (acl == nullptr) {
        ZB_SoftAssert();
        return;
    }
    // The timer has fired, so its handle is dropped before a re-post further down can store a new
    // one.
    acl->acl.idleTimer = 0;
    DEVMGR_DEBUG("disconnectTimeoutCb, handle %d, %:", int(acl->lmHandle), acl->acl.addr);
    // ZB_DEVMGR_AddConnectionRef cancels the timer at the first reference; this test covers a call
    // that could no longer be cancelled.
    if (refs(acl) > 0) {
        DEVMGR_DEBUG("disconnectTimeoutCb - connection in use again");
        return;
    }
    // ForceDisconnect, for one, leaves this timer running and moves the link to DISC_IN_PROGRESS;
    // a second Disconnect is not sent for such a link.
    if (!ZB_DEVMGR_IsLinkUp(acl)) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "disconnectTimeoutCb - connection state no longer connected");
        return;
    }
    if (ZB_DEVMGR_SecurityBusyWith(acl)) {
        const ZB_STATUS status = postDisconnectTimeout(acl, ZB_DEVMGR_Config().disconnectDelay, a.reason);
        if (status != ZB_OK) DEVMGR_ERROR(status, "postDisconnectTimeout failed");
        return;
    }
    ZB_DEVMGR_AbortLinkOperations(acl);
    // On success the record moves to DISC_IN_PROGRESS and stays in the list; the clean-up waits
    // for the Disconnection Complete event.
    const ZB_STATUS status = ZB_DEVMGR_SendDisconnect(acl, a.reason);
    if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_HCICMD_Disconnect failed (%d)", int(acl->lmHandle));
}

// The delay counts units of 100 ms, so 40 is logged as 4000 ms. Zero runs the callback inside this
// call, and on return the link may already be in DISC_IN_PROGRESS. Otherwise the handle goes into
// idleTimer, where ZB_DEVMGR_AddConnectionRef finds it to cancel.
ZB_STATUS postDisconnectTimeout(ZB_HCI_CONNECTION* acl, uint16_t delay, uint8_t reason) {
    DEVMGR_DEBUG("Restart %: ACL idle timeout for %d ms, reason %d", acl->acl.addr, int(delay) * 100, int(reason));
    // A link has room for one timer handle. Overwriting a pending one would leave that timer
    // running with nothing to cancel it by.
    if (timerPending(acl->acl.idleTimer)) ZB_SoftAssert();
    DisconnectArg a = {acl, acl->stackId, reason};
    const ZB_DispatchArg arg = {int16_t(sizeof a), &a};
    if (delay == 0) {
        // The callback type takes a mutable argument, but disconnectTimeoutCb just copies the data
        // out, so casting the const away changes nothing.
        disconnectTimeoutCb(const_cast<ZB_DispatchArg*>(&arg));
        return ZB_OK;
    }
    ZB_DispatchHandle handle = 0;
    // While the stack is stopping the wait shrinks to 0, yet the callback still comes through the
    // dispatcher and not from within this call.
    const ZB_STATUS status =
        ZB_Dispatch_RegisterTimedFunc(disconnectTimeoutCb, &arg, ZB_DEVMGR_IsStopping() ? 0 : delay, &handle);
    if (status != ZB_OK) {
        DEVMGR_ERROR(status, "ZB_Dispatch_RegisterTimedFunc failed");
        return status;
    }
    acl->acl.idleTimer = handle;
    return ZB_OK;
}

// Also clears the handle of a timer that has already fired, so idleTimer is 0 afterwards in either
// case.
void cancelIdleTimer(ZB_HCI_CONNECTION* acl) {
    if (timerPending(acl->acl.idleTimer)) ZB_Dispatch_CancelFunc(acl->acl.idleTimer);
    acl->acl.idleTimer = 0;
}

// ---- Connection events -------------------------------------------------------------------

void linkDown(ZB_HCI_CONNECTION* acl, ZB_STATUS reason) {
    // The handler is loaded once into a local, so replacing it with null between the test and the
    // call cannot lead to a call through null.
    if (ZB_DEVMGR_LINK_DOWN_CB handler = g_linkDown.load()) handler(acl, reason);
}

// eSCO requests have a reject command of their own; other link types go through Reject Connection
// Request. The reason given is limited resources in either case.
void rejectRequest(const uint8_t* address, uint8_t linkType) {
    DEVMGR_DEBUG("ACL/SCO/ESCO connection request - REJECTED");
    const uint32_t command = linkType == ZB_DEVMGR_LINK_ESCO ? ZB_HCI_CMD_ID_REJ_SYNCHRONOUS_CNCT
                                                              : ZB_HCI_CMD_ID_REJ_CNCT_REQ;
    const ZB_STATUS status =
        ZB_HCI_SendEventCommand(command, address, unsigned{ZB_DEVMGR_REJECT_LIMITED_RESOURCES});
    if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_HCICMD_RejectConnectionRequest failed");
}

// Completion callback for commands whose outcome nothing waits for; a failure reported by the
// controller is dropped here.
void ignoreCompletion(ZB_STATUS, ZB_HCI_CONNECTION*) {}

// Common end of a connection attempt, successful or not. The state becomes CONNECTED before the
// requester is answered, so a requester that uses the link from its callback finds it up.
void handleAclConnectionCompleted(ZB_HCI_CONNECTION* acl, ZB_STATUS status) {
    DEVMGR_DEBUG("handleAclConnectionCompleted(status=%!,handle=%d)", unsigned(status), int(acl->lmHandle));
    if (status == ZB_OK) acl->acl.state = ZB_HCI_CONN_CONNECTED;
    uint8_t address[6];
    // Address and stackId are copied out first: answering the requester may release the record,
    // and liveRecord needs the stackId without reading it through acl.
    std::memcpy(address, acl->acl.addr, 6);
    const int32_t stackId = acl->stackId;
    ZB_DEVMGR_FinishConnectRequestFor(address, acl, status);
    if (status == ZB_OK && liveRecord(acl, stackId) != nullptr) ZB_DEVMGR_GentleMasterRoleKnown(acl);
    // The requester may have let the record go.
    if (status != ZB_OK && liveRecord(acl, stackId) != nullptr && acl->acl.state != ZB_HCI_CONN_POST_CONNECT_BUSY) {
        // Reached for attempts that failed before set-up began, such as a page that was not
        // answered. No Disconnection Complete will follow for those, so the record goes here.
        ZB_DEVMGR_TellLinkGone(acl, status);
        ZB_HCI_ReleaseConnection(acl);
    }
}

// Gives up a link that exists in the controller but whose set-up failed. The state stays
// POST_CONNECT_BUSY, which keeps handleAclConnectionCompleted from releasing the record: the
// Disconnect just sent still has to be answered by a Disconnection Complete that needs it.
void postConnectCompleteFailure(ZB_HCI_CONNECTION* acl, ZB_STATUS status) {
    DEVMGR_DEBUG("postConnectCompleteFailure(status=%!,handle=%d)", unsigned(status), int(acl->lmHandle));
    const ZB_STATUS sent = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, acl, unsigned{ZB_DEVMGR_REASON_LOW_RESOURCES});
    if (sent != ZB_OK) DEVMGR_ERROR(sent, "ZB_HCICMD_Disconnect failed");
    handleAclConnectionCompleted(acl, status);
}

// The setup step's record: a live ACL record in POST_CONNECT_BUSY, or null
// after the line the step logs for a link that went or moved on.
ZB_HCI_CONNECTION* setupRecord(ZB_HCI_CONNECTION* acl, ZB_STATUS status, const char* step) {
    if (!isAcl(acl)) {
        // A successful answer for a link that no longer exists is unexpected and asserts; a failed
        // one is the ordinary result of the link going away, so it is logged without the assert.
        if (status == ZB_OK) ZB_SoftAssert();
        DEVMGR_ERROR(status, "%s: connection has gone away", step);
        return nullptr;
    }
    // The disconnection under way will finish this link, so the chain stops quietly and reports
    // nothing.
    if (acl->acl.state == ZB_HCI_CONN_DISC_IN_PROGRESS) return nullptr;
    if (acl->acl.state != ZB_HCI_CONN_POST_CONNECT_BUSY) {
        ZB_SoftAssert();
        DEVMGR_ERROR(ZB_STATUS_NONE, "orphaned %s, handle %d, state %s", step, int(acl->lmHandle),
                     ZB_HCI_ConnectionStateName(acl->acl.state));
        return nullptr;
    }
    return acl;
}

// Role Discovery and Write Link Policy Settings are optional commands: a
// controller without one leaves the link as it is, never the link unmade.
constexpr const char* kRoleDiscovery = "Role Discovery";
constexpr const char* kWriteLinkPolicy = "Write Link Policy Settings";

// Last step of the set-up chain. It tells apart a controller without the command, a real failure,
// and success, and each of them ends the chain if the link is still in POST_CONNECT_BUSY.
void newConnectionWritePolicyCb(ZB_STATUS status, ZB_HCI_CONNECTION* acl) {
    if (!isAcl(acl)) {
        if (status == ZB_OK) ZB_SoftAssert();
        DEVMGR_ERROR(status, "newConnectionWritePolicyCb: connection has gone away");
        return;
    }
    if (acl->acl.state == ZB_HCI_CONN_POST_CONNECT_BUSY && ZB_HCI_PassOverMissing(status, ZB_MODULE_DEVMGR, kWriteLinkPolicy)) {
        // Each failure path of this write leaves 0xFFFF in linkPolicy in place of the value that
        // was to be written; the link itself still completes as good here.
        acl->acl.linkPolicy = 0xFFFF;
        handleAclConnectionCompleted(acl, ZB_OK);
        return;
    }
    if (status != ZB_OK) {
        acl->acl.linkPolicy = 0xFFFF;
        // A failure takes the link down only during set-up. If the link has meanwhile moved to
        // another state, its policy field is changed but the link is left alone.
        if (acl->acl.state == ZB_HCI_CONN_POST_CONNECT_BUSY) postConnectCompleteFailure(acl, status);
        return;
    }
    if (acl->acl.state == ZB_HCI_CONN_DISC_IN_PROGRESS) return;
    if (acl->acl.state != ZB_HCI_CONN_POST_CONNECT_BUSY) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "Unexpected writeLinkPolicy callback, handle: %d", int(acl->lmHandle));
        return;
    }
    handleAclConnectionCompleted(acl, ZB_OK);
}

void newConnectionWritePolicy(ZB_HCI_CONNECTION* acl);

// Third step of the chain. Going on with the policy write is the normal way out; a failure other
// than a missing command ends the link through postConnectCompleteFailure.
void newConnectionReadRoleCb(ZB_STATUS status, ZB_HCI_CONNECTION* connection, int32_t role) {
    ZB_HCI_CONNECTION* acl = setupRecord(connection, status, "newConnectionReadRoleCb");
    if (acl == nullptr) return;
    // Without the answer the role stays as the connection's events left it.
    if (ZB_HCI_PassOverMissing(status, ZB_MODULE_DEVMGR, kRoleDiscovery)) return newConnectionWritePolicy(acl);
    if (status != ZB_OK) {
        DEVMGR_ERROR(status, "newConnectionReadRoleCb failed");
        postConnectCompleteFailure(acl, status);
        return;
    }
    // The controller's answer replaces the role assumed at Connection Complete, which was master
    // for a link this side paged.
    acl->acl.role = uint8_t(role);
    newConnectionWritePolicy(acl);
}

// Sends the policy already stored in the record. The chain then ends in one of three ways: in the
// callback if the command went out, as a success at once if the controller lacks the command, or
// as a failure.
void newConnectionWritePolicy(ZB_HCI_CONNECTION* acl) {
    DEVMGR_DEBUG("Writing link policy 0x%x to %:", unsigned(acl->acl.linkPolicy), acl->acl.addr);
    const ZB_STATUS sent = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_LINKPOLICY, ZB_HCI_CB(newConnectionWritePolicyCb),
                                              acl, unsigned(acl->acl.linkPolicy));
    if (sent == ZB_OK) return;
    acl->acl.linkPolicy = 0xFFFF;
    if (ZB_HCI_PassOverMissing(sent, ZB_MODULE_DEVMGR, kWriteLinkPolicy)) return handleAclConnectionCompleted(acl, ZB_OK);
    DEVMGR_ERROR(sent, "ZB_HCICMD_WriteLinkPolicySettings failed");
    postConnectCompleteFailure(acl, sent);
}

// Second step of the chain. Besides being the real callback, it is called directly with page 0 and
// null features when the peer has no extended features or the read could not be sent. A failed
// read does not end the link: remoteSsp becomes 0 and the chain goes on to Role Discovery.
void newConnectionReadExtendedFeaturesCb(ZB_STATUS status, const uint8_t* address, uint8_t page, uint8_t,
                                         const uint8_t* features) {
    ZB_HCI_CONNECTION* found = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    ZB_HCI_CONNECTION* acl = setupRecord(found, ZB_STATUS_NONE, "newConnectionReadExtendedFeaturesCb");
    if (acl == nullptr) return;
    // Bit 0 of page 1 says that the peer's host supports Secure Simple Pairing. The page test
    // keeps a byte of another page from being taken for it.
    acl->acl.remoteSsp = (status == ZB_OK && page == 1 && features != nullptr && (features[0] & 1)) ? 1 : 0;
    // Set whether the reads worked or not: it marks that they are over, not that their results are
    // known.
    acl->acl.setupReadsDone = 1;
    const ZB_STATUS sent = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_ROLE_DISCOVERY, ZB_HCI_CB(newConnectionReadRoleCb), acl);
    if (ZB_HCI_PassOverMissing(sent, ZB_MODULE_DEVMGR, kRoleDiscovery)) return newConnectionWritePolicy(acl);
    if (sent != ZB_OK) {
        DEVMGR_ERROR(sent, "ZB_HCICMD_RoleDiscovery");
        postConnectCompleteFailure(acl, sent);
    }
}

// The numbers are LMP feature bits of page 0: 12 and 13 are HV2 and HV3, 31 is eSCO with EV3, 32
// and 33 are EV4 and EV5, 45 and 46 are EDR eSCO at 2 and 3 Mb/s. A peer with bit 31 and none of
// the last four gets remoteEscoEv3Only.
void storeFeatures(ZB_HCI_CONNECTION* acl, const uint8_t* features) {
    // The features buffer must hold at least 8 bytes, one full page.
    std::memcpy(acl->acl.remoteFeatures, features, 8);
    acl->acl.remoteEsco = hasBit(features, 31);
    acl->acl.remoteScoHv23 = hasBit(features, 12) || hasBit(features, 13);
    acl->acl.remoteEscoEv3Only = hasBit(features, 31) && !hasBit(features, 32) && !hasBit(features, 33) &&
                                 !hasBit(features, 45) && !hasBit(features, 46);
    // Bits 25 and 26 as they stand: non-zero with EDR ACL.
    acl->acl.remoteEdr = uint8_t(features[3] & 0x06);
}

// First step of the chain. startNewConnection also calls it directly, with null features, when the
// read could not be sent, so every link goes through the same steps. It starts the idle timer as
// well, once the next step has been set going.
void newConnectionReadFeaturesCb(ZB_STATUS status, const uint8_t* address, const uint8_t* features) {
    ZB_HCI_CONNECTION* found = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (!isAcl(found)) {
        DEVMGR_ERROR(status, "newConnectionReadFeaturesCb: connection has gone away");
        return;
    }
    ZB_HCI_CONNECTION* acl = setupRecord(found, ZB_STATUS_NONE, "newConnectionReadFeaturesCb");
    if (acl == nullptr) return;
    bool extended = false;
    if (status != ZB_OK || features == nullptr) {
        // Nothing known: eSCO and EDR are assumed.
        acl->acl.remoteEsco = 1;
        acl->acl.remoteEdr = 1;
    } else {
        storeFeatures(acl, features);
        // Bit 63 tells that the peer has further feature pages; without it page 1 is not asked
        // for.
        extended = hasBit(features, 63);
        DEVMGR_DEBUG("Remote host supports extended-features %B, eSCO: %B, EDR: %B", int(extended),
                     int(acl->acl.remoteEsco), int(acl->acl.remoteEdr != 0));
    }
    // Saved now because the next step can run the rest of the chain inside this call, fail, and
    // let the record be released.
    const int32_t stackId = acl->stackId;
    if (extended) {
        const ZB_STATUS sent =
            ZB_DEVMGR_ReadRemoteExtendedFeatures(newConnectionReadExtendedFeaturesCb, acl->acl.addr, 1);
        if (sent != ZB_OK) {
            DEVMGR_ERROR(sent, "ZB_DEVMGR_ReadRemoteExtendedFeatures");
            // The failed send is handed on as if it were the answer. Page 0 with null features
            // makes the callback record no SSP and continue.
            newConnectionReadExtendedFeaturesCb(sent, acl->acl.addr, 0, 0, nullptr);
        }
    } else {
        newConnectionReadExtendedFeaturesCb(ZB_STATUS_NOT_IMPLEMENTED, acl->acl.addr, 0, 0, nullptr);
    }
    // A link nobody claims goes after the idle time-out.
    if (liveRecord(acl, stackId) == nullptr || !ZB_DEVMGR_IsLinkUp(acl)) return;
    const ZB_DevMgrConfig& config = ZB_DEVMGR_Config();
    // This can start the timer while the chain still waits for answers, since POST_CONNECT_BUSY
    // counts as up. A user arriving later cancels it through ZB_DEVMGR_AddConnectionRef. A
    // configured value of zero turns the time-out off, even for a link with a value of its own.
    if (refs(acl) == 0 && config.idleTimeout != 0 && !timerPending(acl->acl.idleTimer)) {
        // The longer of the two wins, in units of 100 ms: a configured 40 and a link value of 60
        // give 60, which is 6 seconds.
        const uint16_t idle = config.idleTimeout > acl->acl.idleTimeout ? config.idleTimeout : acl->acl.idleTimeout;
        const ZB_STATUS posted = postDisconnectTimeout(acl, idle, ZB_DEVMGR_REASON_LOW_RESOURCES);
        if (posted != ZB_OK) DEVMGR_ERROR(posted, "postDisconnectTimeout failed");
    }
}

// Outside the set-up chain: the version is logged and not stored, so neither a failure nor a late
// answer affects the link.
void newConnectionReadRemoteVersionInformationCb(ZB_STATUS status, const uint8_t* address, uint8_t version,
                                                 uint16_t manufacturer, uint16_t subversion) {
    if (address == nullptr || !isAcl(ZB_HCI_AclConnectionFromAddr(address))) {
        DEVMGR_ERROR(status, "newConnectionReadRemoteVersionInformationCb: connection has gone away");
        return;
    }
    DEVMGR_DEBUG("newConnectionReadRemoteVersionInformationCb(status=%!, addr=%: LMPVersion=%x, mfgrName=%x, "
                 "LMPSubVersion=%x)",
                 unsigned(status), address, unsigned(version), unsigned(manufacturer), unsigned(subversion));
}

// Null until a vendor table is set. Until then both HDR operations answer
// ZB_STATUS_NOT_IMPLEMENTED, which startNewConnection logs and passes over.
std::atomic<const ZB_DEVMGR_HDR_VENDOR_OPS*> g_hdrOps{nullptr};

// The answer names the link by its handle, so the record is looked up from that. A record already
// in DISCONNECTED is left as it is.
void propRemoteFeaturesRead(ZB_STATUS, uint16_t handle, uint32_t features) {
    ZB_HCI_CONNECTION* acl = ZB_HCI_ConnectionFromHandle(handle);
    if (!isAcl(acl) || acl->acl.state == ZB_HCI_CONN_DISCONNECTED) {
        DEVMGR_DEBUG("Device disconnected during the read of remote features. Ignoring event.");
        return;
    }
    acl->acl.hdrRemoteFeatures = features;
}

// Begins set-up after a successful Connection Complete. The features read carries the chain, so
// its failure is fed to its own callback; failures of the packet type change, the version read and
// the vendor read are just logged.
void startNewConnection(ZB_HCI_CONNECTION* acl, uint8_t linkType) {
    const ZB_DevMgrConfig& config = ZB_DEVMGR_Config();
    if (linkType != ZB_DEVMGR_LINK_ACLHDR) {
        acl->acl.aclHdr = 0;
        const ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_CHANGE_CNCT_PKT_TYPE, acl,
                                                         unsigned(config.aclPacketTypes));
        if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_HCICMD_ChangeConnectionPacketType");
    } else {
        acl->acl.aclHdr = 1;
        uint32_t packetType = config.aclPacketTypes;
        // The override may change the value in place, so the call must come before the value is
        // stored in the record and sent to the controller.
        ZB_DEVMGR_HdrPacketTypeOverride(&packetType);
        acl->acl.hdrPacketType = packetType;
        const ZB_STATUS status = ZB_DEVMGR_HDRChangeConnPktType(acl->acl.addr, packetType);
        if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_DEVMGR_HDRChangeConnPktType");
    }
    // Has to come before the features read. If that read cannot be sent its callback runs inside
    // this call, and setupRecord turns away a record in another state, which would stop the chain
    // before it began.
    acl->acl.state = ZB_HCI_CONN_POST_CONNECT_BUSY;
    // A failed set-up may release the record within this call, and the reads further down still
    // need the address.
    uint8_t address[6];
    std::memcpy(address, acl->acl.addr, 6);
    const ZB_STATUS status = ZB_DEVMGR_ReadRemoteFeatures(newConnectionReadFeaturesCb, address);
    if (status != ZB_OK) {
        DEVMGR_ERROR(status, "ZB_DEVMGR_ReadRemoteExtendedFeatures");
        newConnectionReadFeaturesCb(status, address, nullptr);
    }
    // The address is looked up again because the features step may have run to its end and let the
    // record go.
    if (ZB_DEVMGR_ReadsRemoteVersion() && ZB_HCI_AclConnectionFromAddr(address) != nullptr) {
        const ZB_STATUS sent = ZB_DEVMGR_ReadRemoteVersion(newConnectionReadRemoteVersionInformationCb, address);
        if (sent != ZB_OK) DEVMGR_ERROR(sent, "ZB_DEVMGR_ReadRemoteVersion");
    }
    if (linkType == ZB_DEVMGR_LINK_ACLHDR) {
        const ZB_STATUS sent = ZB_DEVMGR_ReadProprietaryRemoteFeatures(address);
        if (sent != ZB_OK) DEVMGR_ERROR(sent, "ZB_DEVMGR_ReadProprietaryRemoteFeatures");
    }
}

// A link that went away, and every record it leaves.
void disconnectionHandled(ZB_HCI_CONNECTION* acl, ZB_STATUS reason) {
    uint8_t address[6];
    std::memcpy(address, acl->acl.addr, 6);
    // A timer left running would fire for a link that has ended, and disconnectTimeoutCb asserts
    // if the record is gone by then.
    cancelIdleTimer(acl);
    ZB_DEVMGR_LinkModesLinkGone(acl);
    // The policy manager ends its enforcement on the link first (1500).
    ZB_POLICYMGR_DevmgrDisconnect(address);
    // Voice links run on top of the ACL link and cannot outlive it, so they are ended along with
    // it and given the same reason.
    ZB_DEVMGR_ScoDisconnectionComplete(ZB_OK, acl, reason);
    ZB_DEVMGR_AbortLinkOperations(acl);
    ZB_DEVMGR_TellLinkGone(acl, reason);
    ZB_DEVMGR_DropConnectRequestOfLink(address, reason);
    linkDown(acl, reason);
    // The links left may now let this device be master.
    ZB_DEVMGR_BecomeMaster(1);
}

} // namespace

// ---- References -------------------------------------------------------------------------

bool ZB_DEVMGR_IsLinkUp(const ZB_HCI_CONNECTION* acl) {
    if (!isAcl(acl)) return false;
    const uint8_t state = acl->acl.state;
    // DISCONNECTED is the highest state value, so a larger number is no known state. It is logged
    // and the link counts as down.
    if (state > ZB_HCI_CONN_DISCONNECTED) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "unknown connection state %d", int(state));
        return false;
    }
    // POST_CONNECT_BUSY counts as up: the link exists in the controller while the set-up chain
    // runs, so users may take references on it and the idle timer may run.
    return state == ZB_HCI_CONN_CONNECTED || state == ZB_HCI_CONN_POST_CONNECT_BUSY ||
           state == ZB_HCI_CONN_ENFORCING_POLICY || state == ZB_HCI_CONN_SETTING_ROLE;
}

void ZB_DEVMGR_AddConnectionRef(ZB_HCI_CONNECTION* acl) {
    if (!isAcl(acl)) {
        ZB_SoftAssert();
        return;
    }
    if (!ZB_DEVMGR_IsLinkUp(acl)) ZB_SoftAssert();
    const int32_t count = refs(acl);
    // The first user calls off the disconnect that was waiting on the timer. At higher counts no
    // timer should be pending, because each place that starts one does so at a count of zero.
    if (count == 0) {
        cancelIdleTimer(acl);
    } else if (timerPending(acl->acl.idleTimer)) {
        ZB_SoftAssert();
    }
    // The count sticks at 255. A 256th reference is not counted, and from then on releases are
    // ignored too: lowering a count that has missed a user could reach zero while that user still
    // holds the link.
    if (count >= kMaxRefs) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "Reached max connection retain count. Not incrementing ref count");
        return;
    }
    __atomic_add_fetch(&acl->acl.refCount, 1, __ATOMIC_SEQ_CST);
}

// Lowers the count without starting a timer, so by itself it does not bring a live link down;
// ZB_LP_DisconnectReq adds that step.
void ZB_DEVMGR_ReleaseConnectionRef(ZB_HCI_CONNECTION* acl) {
    if (!isAcl(acl)) return;
    const int32_t count = refs(acl);
    if (count >= kMaxRefs) {
        // A saturated link keeps its count for the rest of its life.
        DEVMGR_ERROR(ZB_STATUS_NONE, "Reached max connection retain count. Not decrementing ref count");
        return;
    }
    // A release without a matching reference is refused, so the count does not drop below zero,
    // where the tests for zero would miss it.
    if (count <= 0) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "Device attempted to decrement when reference count is already zero");
        return;
    }
    // A record that went down while users held it goes once the last one
    // let go, after the releasing caller is done with it.
    if (__atomic_sub_fetch(&acl->acl.refCount, 1, __ATOMIC_SEQ_CST) == 0 && acl->acl.state == ZB_HCI_CONN_DISCONNECTED)
        scheduleRelease(acl);
}

// Takes a reference after checking the state, and answers with a status where
// ZB_DEVMGR_AddConnectionRef would merely assert. POST_CONNECT_BUSY is accepted, so a user can
// claim the link before set-up is over.
ZB_STATUS ZB_LP_ConnectionAdded(ZB_HCI_CONNECTION* acl) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (!isAcl(acl)) return ZB_STATUS_INVALID_PARAMETERS;
    DEVMGR_DEBUG("ZB_LP_ConnectionAdded, handle %d", int(acl->lmHandle));
    switch (acl->acl.state) {
    case ZB_HCI_CONN_CONNECTED:
    case ZB_HCI_CONN_POST_CONNECT_BUSY:
    case ZB_HCI_CONN_ENFORCING_POLICY:
    case ZB_HCI_CONN_SETTING_ROLE:
        ZB_DEVMGR_AddConnectionRef(acl);
        return ZB_OK;
    case ZB_HCI_CONN_CREATING_CONN:
    case ZB_HCI_CONN_ACCEPTING_CONNECT:
        ZB_SoftAssert();
        return ZB_HCI_NO_SUCH_CONNECTION;
    case ZB_HCI_CONN_DISC_IN_PROGRESS:
        DEVMGR_ERROR(ZB_STATUS_NONE, "Race condition - ZB_LP_ConnectionAdded request while disconnect in progress");
        return ZB_HCI_NO_SUCH_CONNECTION;
    // DISCONNECTED ends up here as well as unknown values: a link that has gone cannot be claimed
    // again through its old record.
    default:
        ZB_SoftAssert();
        return ZB_STATUS_INTERNAL_ERROR;
    }
}

// Gives back one reference and, when none is left, arms the disconnect timer. The reason counts
// just for the call that drops the last reference; reasons from earlier calls are discarded.
ZB_STATUS ZB_LP_DisconnectReq(ZB_HCI_CONNECTION* acl, uint8_t reason) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    // A record that is gone counts as already disconnected, so the caller gets ZB_OK. The pointer
    // value is logged because no field may be read from it.
    if (!isAcl(acl)) {
        DEVMGR_DEBUG("ZB_LP_DisconnectReq, handle %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(acl)));
        DEVMGR_ERROR(ZB_STATUS_NONE, "ZB_LP_DisconnectReq %d already released, ignoring disconnect request", 0);
        return ZB_OK;
    }
    DEVMGR_DEBUG("ZB_LP_DisconnectReq, handle %x", unsigned(acl->lmHandle));
    const uint8_t state = acl->acl.state;
    switch (state) {
    case ZB_HCI_CONN_CREATING_CONN:
    case ZB_HCI_CONN_ACCEPTING_CONNECT:
        DEVMGR_ERROR(ZB_STATUS_NONE, "ZB_LP_DisconnectReq, connection state ST_CONNECT_IN_PROGRESS");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    case ZB_HCI_CONN_DISC_IN_PROGRESS:
        DEVMGR_ERROR(ZB_STATUS_NONE, "ZB_LP_DisconnectReq, disconnect already in progress");
        return ZB_OK;
    default:
        break;
    }
    if (state > ZB_HCI_CONN_DISCONNECTED) {
        ZB_SoftAssert();
        return ZB_STATUS_INTERNAL_ERROR;
    }
    // Without this test a surplus request would fall through to the timer, since the release below
    // changes nothing at zero and the count would still read zero.
    if (refs(acl) == 0) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "ZB_LP_DisconnectReq %: reference count == 0 ignoring disconnect request",
                     acl->acl.addr);
        return ZB_OK;
    }
    if (state == ZB_HCI_CONN_DISCONNECTED) {
        // The last user's release gives the record back.
        if (refs(acl) == 1) DEVMGR_DEBUG("ZB_LP_DisconnectReq, releasing connection %d", int(acl->lmHandle));
        ZB_DEVMGR_ReleaseConnectionRef(acl);
        return ZB_OK;
    }
    ZB_DEVMGR_ReleaseConnectionRef(acl);
    // Others still hold the link, or the count is stuck at 255 and was not lowered; in both cases
    // the link stays up.
    if (refs(acl) != 0) return ZB_OK;
    // The delay gives a new user time to take the link over without a fresh page; its first
    // reference cancels the timer. A configured delay of zero goes to the disconnect within this
    // call.
    return postDisconnectTimeout(acl, ZB_DEVMGR_Config().disconnectDelay, reason);
}

// Gives a link without users a full new wait. If a user holds it or no timer is pending there is
// nothing to restart, and the answer is still ZB_OK.
ZB_STATUS ZB_DEVMGR_RestartIdleTimer(ZB_HCI_CONNECTION* acl) {
    if (!isAcl(acl) || refs(acl) != 0 || !timerPending(acl->acl.idleTimer)) return ZB_OK;
    const uint16_t timeout = ZB_DEVMGR_IsStopping() ? 0 : ZB_DEVMGR_Config().idleTimeout;
    // Adjusts the running timer in place, so the handle in idleTimer remains the one to cancel.
    const ZB_STATUS status = ZB_Dispatch_SetFuncTimeout(acl->acl.idleTimer, timeout);
    if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_Dispatch_SetFuncTimeout failed");
    return status;
}

ZB_STATUS ZB_DEVMGR_SendDisconnect(ZB_HCI_CONNECTION* acl, uint8_t reason) {
    const ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, acl, unsigned{reason});
    // The state changes only when the command was sent. Otherwise no Disconnection Complete would
    // come, and the link would wait in DISC_IN_PROGRESS for it.
    if (status == ZB_OK) acl->acl.state = ZB_HCI_CONN_DISC_IN_PROGRESS;
    return status;
}

// Disconnects whatever the reference count says, without touching it: holders learn of the end
// through the Disconnection Complete path and still have to let go of their references. Voice
// links on the device go first, then the ACL link.
ZB_STATUS ForceDisconnect(const uint8_t* address, uint8_t reason) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    DEVMGR_DEBUG("ForceDisconnect (%:, reason %!)", address, unsigned(ZB_HCI_ErrorToStatus(reason)));
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) return ZB_DEVMGR_NO_SUCH_CONNECTION;
    ZB_STATUS scoFailure = ZB_OK;
    ZB_HCI_CONNECTION* sco = nullptr;
    while (ZB_HCI_NextScoConnection(&sco)) {
        // Voice links of other devices are passed over, and so are those without a handle, which a
        // Disconnect could not name.
        if (sco->sco.aclConnection != acl || sco->lmHandle == ZB_HCI_NO_HANDLE) continue;
        DEVMGR_DEBUG("Disconnecting SCO handle %d on device %:", int(sco->lmHandle), address);
        const ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, sco, unsigned{reason});
        if (status != ZB_OK) {
            DEVMGR_ERROR(status, "ZB_HCICMD_Disconnect SCO handle %d failed", int(sco->lmHandle));
            // A voice link that could not be disconnected does not stop the rest. Its status, the
            // last one if several failed, is returned if the ACL Disconnect goes out.
            scoFailure = status;
        }
    }
    const ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, acl, unsigned{reason});
    if (status != ZB_OK) {
        DEVMGR_ERROR(status, "ZB_HCICMD_Disconnect ACL handle %d failed", int(acl->lmHandle));
        return status;
    }
    // Requests for the address now wait for the disconnection and page again.
    acl->acl.state = ZB_HCI_CONN_DISC_IN_PROGRESS;
    return scoFailure;
}

ZB_STATUS ZB_DEVMGR_ForceDisconnectUserTerminated(const uint8_t* address) {
    return ForceDisconnect(address, ZB_DEVMGR_REASON_USER_TERMINATED);
}

void ZB_DEVMGR_SetLinkDownHandler(ZB_DEVMGR_LINK_DOWN_CB handler) { g_linkDown.store(handler); }

// ---- Registration -------------------------------------------------------------------------

namespace {

// The one slot of an observer: 103, 101 for none, 119 when taken.
ZB_STATUS checkFreeSlot(const void* incoming, const void* registered) {
    // Readiness is tested first, so a null callback passed before start-up gets
    // ZB_STATUS_NOT_INITIALIZED and not ZB_STATUS_INVALID_PARAMETERS.
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (incoming == nullptr) {
        DEVMGR_ERROR(ZB_STATUS_INVALID_PARAMETERS, "Extra callbacks cannot be null");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (registered != nullptr) {
        DEVMGR_ERROR(ZB_STATUS_ALREADY_REGISTERED, "Extra callbacks already registered");
        return ZB_STATUS_ALREADY_REGISTERED;
    }
    return ZB_OK;
}

} // namespace

// The pointer is stored, not the contents of the table, so the table must stay valid while it is
// registered. A second registration is refused, even of the same table, until
// ZB_DEVMGR_ResetObservers empties the slot.
ZB_STATUS ZB_DEVMGR_RegisterExtraCallbacks(const ZB_DEVMGR_EXTRA_CALLBACKS* table) {
    const ZB_STATUS status = checkFreeSlot(table, g_observers.extra);
    if (status == ZB_OK) g_observers.extra = table;
    return status;
}

ZB_STATUS ZB_DEVMGR_RegisterConnectionCompleteObserver(ZB_DEVMGR_CONNECTION_COMPLETE_CB observer) {
    // The casts let function and table pointers share the null tests; nothing is called through
    // the cast values.
    const ZB_STATUS status = checkFreeSlot(reinterpret_cast<const void*>(observer),
                                           reinterpret_cast<const void*>(g_observers.connectionComplete));
    if (status == ZB_OK) g_observers.connectionComplete = observer;
    return status;
}

ZB_STATUS ZB_DEVMGR_UnregisterConnectionCompleteObserver(ZB_DEVMGR_CONNECTION_COMPLETE_CB observer) {
    if (!ZB_DEVMGR_IsReady()) return ZB_STATUS_NOT_INITIALIZED;
    // Only the registered observer can be taken out, so one user cannot remove another's. The null
    // test is needed as well, since null would equal an empty slot.
    if (observer == nullptr || observer != g_observers.connectionComplete) {
        DEVMGR_ERROR(ZB_STATUS_NOT_FOUND, "Cannot unregister extra callbacks that are not registered");
        return ZB_STATUS_NOT_FOUND;
    }
    g_observers.connectionComplete = nullptr;
    return ZB_OK;
}

// Empties the two observer slots. The link-down handler, the transport switch hook and the vendor
// table are held elsewhere and keep their values.
void ZB_DEVMGR_ResetObservers(void) { g_observers = {}; }

void ZB_DEVMGR_SetTransportSwitchAclHook(ZB_DEVMGR_TS_ACL_CB hook) { g_transportSwitchAcl.store(hook); }

// ---- Queries --------------------------------------------------------------------------------

uint32_t ZB_DEVMGR_GetNumPiconets(void) {
    // All links on which this device is master share one piconet, while each link on which it is
    // slave belongs to the peer's own. Two master links and one slave link give 1 + 1 = 2.
    uint32_t piconets = 0;
    bool master = false;
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextAclConnection(&cursor)) {
        // Classic links count only once they are CONNECTED, so one still in set-up is left out.
        // The LE loop is wider and leaves out just the disconnected ones.
        if (cursor->acl.state != ZB_HCI_CONN_CONNECTED) continue;
        if (cursor->acl.role == ZB_HCI_ROLE_MASTER) master = true;
        else ++piconets;
    }
    cursor = nullptr;
    while (ZB_HCI_NextLeConnection(&cursor)) {
        if (cursor->le.state == ZB_HCI_CONN_DISCONNECTED) continue;
        if (cursor->le.role == ZB_HCI_ROLE_MASTER) master = true;
        else ++piconets;
    }
    return piconets + (master ? 1 : 0);
}

// Room for one more piconet must be left: with a limit of 2, one existing piconet allows it and
// two do not.
bool ZB_DEVMGR_IsRoleSwitchAllowed(void) { return ZB_DEVMGR_GetNumPiconets() < ZB_DEVMGR_Config().piconetLimit; }

// False also stands for no link, a null address or a device manager that is not ready, so it does
// not prove that this device is slave.
bool ZB_DEVMGR_IsMaster(const uint8_t* address) {
    if (!ZB_DEVMGR_IsReady() || address == nullptr) return false;
    const ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    return acl != nullptr && acl->acl.role == ZB_HCI_ROLE_MASTER;
}

// Needs both the slave role and a peer whose features offered EV3 as its sole eSCO packet type, as
// storeFeatures worked out during set-up.
bool ZB_DEVMGR_IsSlaveWithEv3OnlyEsco(const ZB_HCI_CONNECTION* acl) {
    return isAcl(acl) && acl->acl.role == ZB_HCI_ROLE_SLAVE && acl->acl.remoteEscoEv3Only != 0;
}

ZB_STATUS ZB_DEVMGR_GetAclHandleFromAddr(const uint8_t* address, ZB_HCI_CONNECTION** connection) {
    if (address == nullptr || connection == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    // Its users send commands on it: a link without a handle, or gone, is none.
    if (!ZB_DEVMGR_IsLinkUp(acl)) return ZB_DEVMGR_NO_CONNECTION;
    *connection = acl;
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_GetScoHandleFromAddr(const uint8_t* address, ZB_HCI_CONNECTION** connection) {
    if (address == nullptr || connection == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* sco = ZB_HCI_ScoConnectionFromAddr(address);
    if (sco == nullptr) return ZB_DEVMGR_NO_CONNECTION;
    *connection = sco;
    return ZB_OK;
}

// Reads the record in whatever state it is, so values may be from a link still in set-up. On an
// error info is left untouched. The edr field is a flag by being non-zero: it can be 1 when
// assumed, or 2, 4 or 6 from the feature bits.
ZB_STATUS ZB_DEVMGR_GetLinkInfo(const uint8_t* address, ZB_DEVMGR_LINK_INFO* info) {
    if (address == nullptr || info == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) return ZB_DEVMGR_NO_CONNECTION;
    info->edr = acl->acl.remoteEdr;
    info->role = acl->acl.role;
    info->mode = acl->acl.mode;
    info->supervisionTimeout = acl->acl.supervisionTimeout;
    info->sniffInterval = acl->acl.sniffInterval;
    return ZB_OK;
}

uint32_t ZB_DEVMGR_GetRemoteClassOfDevice(const uint8_t* address) {
    if (!ZB_DEVMGR_IsReady() || address == nullptr) return 0;
    ZB_DEVMGR_INQUIRY_CACHE_ENTRY entry;
    // A class seen during inquiry takes precedence over the one kept in the link's record. An
    // entry with class 0 counts as unknown and falls through to the record; 0 is returned when
    // neither source has a value.
    if (ZB_DEVMGR_InquiryCacheLookup(address, &entry) && entry.classOfDevice != 0) return entry.classOfDevice;
    const ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    return acl != nullptr ? acl->acl.classOfDevice : 0;
}

uint32_t ZB_DEVMGR_GetRemoteDeviceClass(const uint8_t* address) { return ZB_DEVMGR_GetRemoteClassOfDevice(address); }

ZB_STATUS ZB_DEVMGR_SetRemoteDeviceClass(const uint8_t* address, uint32_t classOfDevice) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) return ZB_DEVMGR_NO_CONNECTION;
    // 0x1FFC joins the major mask 0x1F00 and the minor mask 0x00FC. A class with neither part set
    // is logged but stored all the same.
    if ((classOfDevice & 0x1FFC) == 0) DEVMGR_ERROR(ZB_STATUS_NONE, "SetRemoteDeviceClass is zero !!!!!!");
    acl->acl.classOfDevice = classOfDevice;
    return ZB_OK;
}

ZB_STATUS ZB_DEVMGR_GetRemoteServiceClasses(const uint8_t* address, uint8_t* serviceClasses) {
    if (address == nullptr || serviceClasses == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) return ZB_DEVMGR_NO_CONNECTION;
    *serviceClasses = uint8_t(acl->acl.classOfDevice >> 16);
    return ZB_OK;
}

// The command counts slots of 0.625 ms, hence the factor 8/5: 100 ms gives 160 slots, and 1 ms
// gives 1.6, cut to 1. Zero stays zero, which in HCI means no automatic flush. The returned status
// tells whether the command was sent, not whether the controller accepted it.
ZB_STATUS ZB_DEVMGR_SetAutomaticFlushTimeout(const uint8_t* address, uint32_t milliseconds) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) return ZB_DEVMGR_NO_CONNECTION;
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_AUTO_FLUSH_TO, ZB_HCI_CB(ignoreCompletion), acl,
                              unsigned(milliseconds * 8 / 5));
}

// ---- HCI events -------------------------------------------------------------------------------

void ZB_HCIEventHandler_ConnectionRequested(const uint8_t* address, uint32_t classOfDevice, uint8_t linkType) {
    // From the null test onwards, each way out of this handler lifts the queue hold, so a new exit
    // has to do the same.
    if (!ZB_DEVMGR_IsReady()) {
        DEVMGR_DEBUG("%!", unsigned(ZB_STATUS_NOT_INITIALIZED));
        return;
    }
    if (address == nullptr) return;
    DEVMGR_DEBUG("HCIEventHandler_ConnectionRequested(addr=%:)", address);
    if (linkType == ZB_DEVMGR_LINK_SCO || linkType == ZB_DEVMGR_LINK_ESCO) {
        ZB_DEVMGR_ScoConnectRequest(address, classOfDevice, linkType);
        ZB_DEVMGR_SetQueueHold(false);
        return;
    }
    if (linkType != ZB_DEVMGR_LINK_ACL && linkType != ZB_DEVMGR_LINK_ACLHDR) {
        DEVMGR_ERROR(ZB_DEVMGR_UNKNOWN_LINK_TYPE, "ZB_HCIEventHandler_ConnectionRequested: (%d)", int(linkType));
        rejectRequest(address, linkType);
        ZB_DEVMGR_SetQueueHold(false);
        return;
    }
    if (ZB_DEVMGR_IsBlacklistRejected(address)) {
        rejectRequest(address, linkType);
        ZB_DEVMGR_SetQueueHold(false);
        return;
    }
    if (ZB_HCI_CONNECTION* old = ZB_HCI_AclConnectionFromAddr(address)) {
        if (old->acl.state == ZB_HCI_CONN_CREATING_CONN) {
            // Both sides connect at once: the local attempt gives way.
            DEVMGR_ERROR(ZB_STATUS_NONE, "Overlapping Local/Remote Connection requests");
            // The hold is set before the completion, which answers the local requester and may
            // make it ask again, and it is lifted after the incoming request has been dealt with.
            ZB_DEVMGR_SetQueueHold(true);
            ZB_HCIEventHandler_ConnectionComplete(ZB_DEVMGR_CONNECTION_OVERLAP, old, address, ZB_DEVMGR_LINK_ACL, 0);
        } else if (old->acl.state == ZB_HCI_CONN_ACCEPTING_CONNECT) {
            DEVMGR_ERROR(ZB_STATUS_NONE, "Duplicate incoming connection requests detected, ignore duplicate");
            ZB_DEVMGR_SetQueueHold(false);
            return;
        } else {
            DEVMGR_ERROR(ZB_STATUS_NONE, "Incoming connection requested on same handle during state %s",
                         ZB_HCI_ConnectionStateName(old->acl.state));
            // The peer asks for a new link, so the old one must be dead even though no event has
            // said so. The record is marked and run through the ordinary disconnection path, then
            // released if nobody holds it; otherwise the last reference to go releases it.
            old->acl.state = ZB_HCI_CONN_DISCONNECTED;
            ZB_HCIFlow_ConnectionRemoved(old);
            ZB_HCIEventHandler_DisconnectionComplete(ZB_OK, old, ZB_DEVMGR_CONNECTION_OVERLAP);
            if (isAcl(old) && refs(old) == 0) ZB_HCI_ReleaseConnection(old);
        }
    }
    // Looked up again, as the handling of an old link may have released its record.
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) acl = ZB_HCI_AllocAclConnection(address, ZB_HCI_CONN_ACCEPTING_CONNECT);
    if (acl == nullptr) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "Cannot accept ACL connection - connection list is full!");
        rejectRequest(address, linkType);
        ZB_DEVMGR_SetQueueHold(false);
        return;
    }
    acl->acl.classOfDevice = classOfDevice;
    const bool computer = (classOfDevice & kMajorMask) == kMajorComputer;
    const bool handheld = (classOfDevice & kMinorMask) == kMinorHandheld;
    // Staying slave adds a piconet, so there must be room for one, and neither setting may ask for
    // master. Computers other than handhelds are made slaves as well. Class 0x5A020C has major
    // 0x0200, no computer, so this side may remain slave; 0x10010C has major 0x0100 and minor
    // 0x0C, so it becomes master.
    const bool remainSlave = ZB_DEVMGR_IsRoleSwitchAllowed() && ZB_DEVMGR_Config().alwaysRequestMaster == 0 &&
                             !ZB_DEVMGR_PrefersMasterRole() && (!computer || handheld);
    DEVMGR_DEBUG("ACL connection request - ACCEPTED, %s with cod major 0x%x, minor 0x%x, NumOfPiconets %d, "
                 "ShouldBeMaster %d",
                 remainSlave ? "remaining slave" : "requiring role switch", unsigned(classOfDevice & kMajorMask),
                 unsigned(classOfDevice & kMinorMask), int(ZB_DEVMGR_GetNumPiconets()),
                 int(ZB_DEVMGR_PrefersMasterRole()));
    const ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_ACCEPT_CNCT_REQ, address,
                                                     remainSlave ? kRemainSlave : kBecomeMaster);
    if (status != ZB_OK) {
        DEVMGR_ERROR(status, "ZB_HCICMD_AcceptConnectionRequest failed (%:)", address);
        ZB_HCI_ReleaseConnection(acl);
    } else if (computer) {
        acl->acl.linkPolicy = ZB_DEVMGR_Config().defaultLinkPolicy;
        ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_LINKPOLICY, ZB_HCI_CB(ignoreCompletion), acl,
                           unsigned(acl->acl.linkPolicy));
    }
    ZB_DEVMGR_SetQueueHold(false);
}

// Stores the pointer alone, so the table has to outlive its use here. Null takes the vendor
// operations away again.
void ZB_DEVMGR_SetHdrVendorOps(const ZB_DEVMGR_HDR_VENDOR_OPS* ops) { g_hdrOps.store(ops); }

ZB_STATUS ZB_DEVMGR_HDRChangeConnPktType(const uint8_t* address, uint32_t packetTypes) {
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (!isAcl(acl)) return ZB_DEVMGR_NO_CONNECTION;
    const ZB_DEVMGR_HDR_VENDOR_OPS* ops = g_hdrOps.load();
    // The table may be filled in part: each operation is tested for null by the function that
    // needs it.
    if (ops == nullptr || ops->changeConnPacketType == nullptr) return ZB_STATUS_NOT_IMPLEMENTED;
    return ops->changeConnPacketType(acl->lmHandle, packetTypes, nullptr);
}

ZB_STATUS ZB_DEVMGR_ReadProprietaryRemoteFeatures(const uint8_t* address) {
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (!isAcl(acl)) return ZB_DEVMGR_NO_CONNECTION;
    const ZB_DEVMGR_HDR_VENDOR_OPS* ops = g_hdrOps.load();
    if (ops == nullptr || ops->readPropRemoteFeatures == nullptr) return ZB_STATUS_NOT_IMPLEMENTED;
    return ops->readPropRemoteFeatures(acl->lmHandle, propRemoteFeaturesRead);
}

void ZB_HCIEventHandler_ConnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t* address,
                                           uint8_t linkType, uint8_t encryptionMode) {
    if (!ZB_DEVMGR_IsReady()) return;
    // In the test modes completions are logged and go no further, so no record changes state and
    // no set-up starts.
    if (ZB_DEVMGR_IsDutMode() || ZB_DEVMGR_IsTestMode()) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "Connection complete in test mode: status %u, link type %u",
                    unsigned(status), unsigned(linkType));
        return;
    }
    if (address == nullptr) return;
    // The address belongs to the caller, while peer is still needed after observers, security and
    // set-up have run.
    uint8_t peer[6];
    std::memcpy(peer, address, 6);
    DEVMGR_DEBUG("HCIEventHandler_ConnectionComplete(status=%!,addr=%:,handle=%d)", unsigned(status), peer,
                 connection ? int(connection->lmHandle) : -1);
    const bool aclType = linkType == ZB_DEVMGR_LINK_ACL || linkType == ZB_DEVMGR_LINK_ACLHDR;
    if (connection == nullptr) {
        if (status != ZB_OK) {
            // No record to finish: the requester of the page still hears it.
            if (aclType)
                ZB_DEVMGR_FinishConnectRequestFor(peer, nullptr, status);
            else
                ZB_DEVMGR_ScoConnectionComplete(nullptr, peer, linkType, status);
            return;
        }
        if (aclType)
            ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, status, "Ignoring ConnectionComplete for %: Unknown connection handle",
                   peer);
        else
            ZB_SoftAssert();
        // A success without a record cannot be set up, since there is nothing to hold its state.
        // It is ignored, with an assert for voice links.
        return;
    }
    if (status == ZB_OK && aclType) {
        // A new ACL link clears the mark of an earlier attempt to become master, so that another
        // attempt can be made with this link counted.
        ZB_DEVMGR_SetBecomeMasterAttempted(false);
        if (const ZB_DEVMGR_SECURITY_OPS* ops = ZB_DEVMGR_SecurityOps(); ops && ops->newLink)
            ops->newLink(connection, encryptionMode);
    }
    // Sees completions of voice and ACL links alike, failures included, before the state checks
    // below; a link it hears of as connected may still be dropped there.
    if (g_observers.connectionComplete) g_observers.connectionComplete(status, connection, peer, linkType, encryptionMode);
    // A failed link reaches the transport switch at once; a new one once it
    // is up, so that the switch can take its reference on it.
    if (aclType && status != ZB_OK)
        if (ZB_DEVMGR_TS_ACL_CB hook = g_transportSwitchAcl.load(); hook != nullptr) hook(status, peer, nullptr);
    if (status != ZB_OK) {
        DEVMGR_ERROR(status, "ZB_HCIEventHandler_ConnectionComplete with status %!, bdaddr %:, lm 0x%x, type %d, mode %d",
                     unsigned(status), peer, unsigned(connection->lmHandle), int(linkType), int(encryptionMode));
        if (status == ZB_HCIERR_ACL_CONNECTION_ALREADY_EXISTS) DEVMGR_DEBUG("Controller returned CONNECTION_ALREADY_EXISTS");
    }
    if (!isAcl(connection)) {
        if (ZB_HCI_IsScoConnection(connection)) ZB_DEVMGR_ScoConnectionComplete(connection, peer, linkType, status);
        return;
    }
    ZB_HCI_CONNECTION* acl = connection;
    // A completion fits only a link being paged or accepted. For another state the link is
    // disconnected and everyone is told in this same call. The release comes last because each
    // call before it takes the record.
    if (acl->acl.state != ZB_HCI_CONN_CREATING_CONN && acl->acl.state != ZB_HCI_CONN_ACCEPTING_CONNECT) {
        DEVMGR_ERROR(ZB_STATUS_NONE, "ZB_HCIEventHandler_ConnectionComplete %:, inconsistent state %d, dropping connection",
                     peer, int(acl->acl.state));
        const ZB_STATUS sent = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, acl, unsigned{ZB_DEVMGR_REASON_USER_TERMINATED});
        if (sent != ZB_OK) DEVMGR_ERROR(sent, "ZB_HCICMD_Disconnect failed (%d)", int(acl->lmHandle));
        acl->acl.state = ZB_HCI_CONN_DISCONNECTED;
        ZB_DEVMGR_ScoAclLinkLost(acl, ZB_DEVMGR_DISCONNECT_UNCONDITIONAL);
        ZB_DEVMGR_TellLinkGone(acl, ZB_DEVMGR_DISCONNECT_UNCONDITIONAL);
        linkDown(acl, ZB_DEVMGR_DISCONNECT_UNCONDITIONAL);
        ZB_HCIFlow_ConnectionRemoved(acl);
        ZB_HCI_ReleaseConnection(acl);
        return;
    }
    if (status != ZB_OK) {
        handleAclConnectionCompleted(acl, status);
        // Requests made from the answer find the way clear.
        return;
    }
    // Until Role Discovery says otherwise: the pager is master.
    if (acl->acl.state == ZB_HCI_CONN_CREATING_CONN) acl->acl.role = ZB_HCI_ROLE_MASTER;
    // Needed to find the record again: set-up may fail within startNewConnection and release it,
    // and then the hook must not be given the pointer.
    const int32_t stackId = acl->stackId;
    startNewConnection(acl, linkType);
    if (liveRecord(acl, stackId) == nullptr || !ZB_DEVMGR_IsLinkUp(acl)) return;
    if (ZB_DEVMGR_TS_ACL_CB hook = g_transportSwitchAcl.load(); hook != nullptr) hook(ZB_OK, peer, acl);
}

void ZB_HCIEventHandler_DisconnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    // Without a record there is nothing to clean up, whatever the status says.
    if (connection == nullptr) {
        DEVMGR_ERROR(status, "ZB_HCIEventHandler_DisconnectionComplete no connection handle: reason %! ignoring",
                     unsigned(reason));
        return;
    }
    if (!ZB_DEVMGR_IsReady()) return;
    DEVMGR_DEBUG("ZB_HCIEventHandler_DisconnectionComplete %!, handle %d", unsigned(status), int(connection->lmHandle));
    // The observer gets status and reason as the event delivered them, before the rewriting below
    // turns an unknown link into a successful disconnection.
    if (g_observers.extra && g_observers.extra->disconnectionComplete)
        g_observers.extra->disconnectionComplete(status, connection, reason);
    if (status == ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER) {
        // The controller no longer knows the link: it is gone.
        status = ZB_OK;
        reason = ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER;
    }
    if (!isAcl(connection)) {
        ZB_DEVMGR_ScoDisconnectionComplete(status, connection, reason);
        // Without its voice link the ACL link may now let this device be master.
        ZB_DEVMGR_BecomeMaster(1);
        return;
    }
    ZB_HCI_CONNECTION* acl = connection;
    if (status != ZB_OK && acl->acl.state != ZB_HCI_CONN_DISCONNECTED) {
        // Our Disconnect was refused: the link stays.
        DEVMGR_ERROR(status, "ZB_HCIEventHandler_DisconnectionComplete error (%d)", int(acl->lmHandle));
        // Back to CONNECTED, so the link counts as up again and can take references or a later
        // Disconnect.
        if (acl->acl.state == ZB_HCI_CONN_DISC_IN_PROGRESS) acl->acl.state = ZB_HCI_CONN_CONNECTED;
        ZB_DEVMGR_BecomeMaster(1);
        return;
    }
    // A failed status on a record HCI already marked gone (a controller
    // reset) takes the link down all the same.
    disconnectionHandled(acl, reason);
}

void ZB_HCIEventHandler_RemoteNameRequestComplete(ZB_STATUS status, const uint8_t* address, const uint8_t* name) {
    if (address == nullptr) return;
    DEVMGR_DEBUG("HCIEventHandler_RemoteNameRequestComplete(status=%!,addr=%:)", unsigned(status), address);
    if (status != ZB_OK) DEVMGR_ERROR(status, "ZB_HCIEventHandler_RemoteNameRequestComplete: (%:)", address);
    // The request is matched by address. False means that nobody was waiting for this name, and
    // the event is just noted.
    if (!ZB_DEVMGR_FinishNameRequestFor(address, status, name))
        DEVMGR_DEBUG("orphan event - RemoteNameRequestComplete %:", address);
}

void ZB_HCIEventHandler_DataBufferOverflow(uint8_t linkType) {
    DEVMGR_ERROR(ZB_STATUS_NONE, "ZB_HCIEventHandler_DataBufferOverflow, linkType %s", ZB_LinkTypeName(linkType));
    // An overflow on a voice link is passed to the SCO side; for other link types the log line is
    // the whole reaction.
    if (linkType == ZB_DEVMGR_LINK_SCO) ZB_DEVMGR_ScoDataBufferOverflow();
}
