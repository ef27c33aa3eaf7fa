// The least device manager's classic ACL links: a connect request shares a
// live link or creates one with HCI Create Connection and waits for its
// Connection Complete; incoming requests are accepted unless the blacklist
// refuses them; a disconnection takes L2CAP's channels down and gives the
// record back once no user holds it. Stack thread, stack lock held.
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"

#include <atomic>
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_link_services.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

// HCI link type of Connection Request and Connection Complete.
constexpr uint8_t kLinkTypeAcl = 1;
// Create Connection: DM1 DH1 DM3 DH3 DM5 DH5, page scan repetition mode R1,
// role switch allowed.
constexpr unsigned kPacketTypes = 0xCC18;
constexpr unsigned kPageScanRepetitionR1 = 0x01;
constexpr unsigned kAllowRoleSwitch = 0x01;
// Accept Connection Request roles.
constexpr unsigned kBecomeMaster = 0x00;
constexpr unsigned kRemainSlave = 0x01;

constexpr int kMaxWaiters = 16;

// L2CAP's handler of a link that went down, installed at its start-up.
std::atomic<ZB_DEVMGR_LINK_DOWN_CB> g_linkDown{nullptr};

// A connect request waiting for its link's Connection Complete.
struct Waiter {
    bool used;
    ZB_LP_CONNECT_CB callback;
    uint8_t address[6];
    uint8_t requester;
};
Waiter g_waiters[kMaxWaiters] = {};

bool devmgrReady() { return ZB_InitFlags_IsSet(ZB_CONFIG_DEVMGR) != 0; }

bool liveAcl(const ZB_HCI_CONNECTION* acl) {
    return ZB_HCI_IsAclConnection(acl) && acl->acl.state == ZB_HCI_CONN_CONNECTED;
}

bool addWaiter(ZB_LP_CONNECT_CB callback, const uint8_t* address, uint8_t requester) {
    for (Waiter& w : g_waiters) {
        if (w.used) continue;
        w.used = true;
        w.callback = callback;
        std::memcpy(w.address, address, 6);
        w.requester = requester;
        return true;
    }
    return false;
}

bool hasWaiter(const uint8_t* address) {
    for (const Waiter& w : g_waiters)
        if (w.used && std::memcmp(w.address, address, 6) == 0) return true;
    return false;
}

// Answers every waiter of the address. The callbacks may queue new
// requests, so the waiters are taken out before any of them runs.
void answerWaiters(const uint8_t* addressIn, ZB_STATUS status, ZB_HCI_CONNECTION* acl) {
    uint8_t address[6];
    std::memcpy(address, addressIn, 6);
    Waiter taken[kMaxWaiters];
    int count = 0;
    for (Waiter& w : g_waiters) {
        if (!w.used || std::memcmp(w.address, address, 6) != 0) continue;
        taken[count++] = w;
        w.used = false;
    }
    for (int i = 0; i < count; ++i) {
        // Each successful request holds one reference.
        if (status == ZB_OK) __atomic_add_fetch(&acl->acl.refCount, 1, __ATOMIC_SEQ_CST);
        taken[i].callback(status, address, status == ZB_OK ? acl : nullptr);
    }
}

// Answers that reach the requester on the stack thread after the request
// returned.
struct ConnectAnswer {
    ZB_LP_CONNECT_CB callback;
    uint8_t address[6];
    ZB_STATUS status;
};

void deliverConnect(ZB_DispatchArg* arg) {
    ConnectAnswer answer;
    std::memcpy(&answer, arg->data, sizeof answer);
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(answer.address);
    // The link may have gone between the request and now.
    if (answer.status == ZB_OK && !liveAcl(acl)) answer.status = ZB_DEVMGR_NO_SUCH_CONNECTION;
    if (answer.status != ZB_OK) acl = nullptr;
    answer.callback(answer.status, answer.address, acl);
}

ZB_STATUS answerLater(ZB_LP_CONNECT_CB callback, const uint8_t* address, ZB_STATUS status) {
    ConnectAnswer answer = {callback, {}, status};
    std::memcpy(answer.address, address, sizeof answer.address);
    const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof answer), &answer};
    ZB_DispatchHandle handle = 0;
    return ZB_Dispatch_RegisterTimedFunc(deliverConnect, &arg, 0, &handle);
}

// Pages the device: a record in CREATING_CONN until Connection Complete.
ZB_STATUS createLink(const uint8_t* address) {
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(address, ZB_HCI_CONN_CREATING_CONN);
    if (acl == nullptr) return ZB_STATUS_NO_RESOURCES;
    const ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_CREATE_CNCT, address, kPacketTypes,
                                                     kPageScanRepetitionR1, 0u, 0u, kAllowRoleSwitch);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, "ZB_HCICMD_CreateConnection failed %!", unsigned(status));
        ZB_HCI_ReleaseConnection(acl);
    }
    return status;
}

// Waiters whose link went away before it came up page the device again; a
// failed page fails them.
void restartWaiters(const uint8_t* address) {
    if (!hasWaiter(address) || ZB_HCI_AclConnectionFromAddr(address) != nullptr) return;
    const ZB_STATUS status = createLink(address);
    if (status != ZB_OK) answerWaiters(address, status, nullptr);
}

// A record that went down while users held it is given back once the last
// one let go, after the releasing caller is done with it.
struct DeadRecord {
    ZB_HCI_CONNECTION* connection;
    int32_t stackId;
};

void releaseDeadRecord(ZB_DispatchArg* arg) {
    DeadRecord dead;
    std::memcpy(&dead, arg->data, sizeof dead);
    ZB_HCI_CONNECTION* cursor = nullptr;
    while (ZB_HCI_NextAclConnection(&cursor)) {
        if (cursor != dead.connection) continue;
        if (cursor->stackId == dead.stackId && cursor->acl.state == ZB_HCI_CONN_DISCONNECTED &&
            __atomic_load_n(&cursor->acl.refCount, __ATOMIC_SEQ_CST) == 0)
            ZB_HCI_ReleaseConnection(cursor);
        return;
    }
}

void scheduleRelease(ZB_HCI_CONNECTION* connection) {
    DeadRecord dead = {connection, connection->stackId};
    const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof dead), &dead};
    ZB_DispatchHandle handle = 0;
    const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(releaseDeadRecord, &arg, 0, &handle);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, "ZB_Dispatch_RegisterTimedFunc failed");
}

} // namespace

// ---- Connect requests ----------------------------------------------------------------------

ZB_STATUS ZB_LP_ConnectReq(ZB_LP_CONNECT_CB callback, const uint8_t* address, uint8_t requester) {
    if (!devmgrReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (callback == nullptr || address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (liveAcl(acl)) {
        __atomic_add_fetch(&acl->acl.refCount, 1, __ATOMIC_SEQ_CST);
        const ZB_STATUS status = answerLater(callback, address, ZB_OK);
        if (status != ZB_OK) ZB_DEVMGR_ReleaseConnectionRef(acl);
        return status;
    }
    if (!addWaiter(callback, address, requester)) return ZB_STATUS_NO_RESOURCES;
    // A link being set up or taken down already: its completion answers.
    if (acl != nullptr) return ZB_OK;
    const ZB_STATUS status = createLink(address);
    if (status != ZB_OK) {
        // No page could be started: the requester hears that there is no link.
        for (Waiter& w : g_waiters)
            if (w.used && w.callback == callback && std::memcmp(w.address, address, 6) == 0) {
                w.used = false;
                break;
            }
        return answerLater(callback, address, ZB_DEVMGR_NO_SUCH_CONNECTION);
    }
    return ZB_OK;
}

void ZB_DEVMGR_ReleaseConnectionRef(ZB_HCI_CONNECTION* acl) {
    if (!ZB_HCI_IsAclConnection(acl)) return;
    if (__atomic_load_n(&acl->acl.refCount, __ATOMIC_SEQ_CST) <= 0) return;
    if (__atomic_sub_fetch(&acl->acl.refCount, 1, __ATOMIC_SEQ_CST) == 0 &&
        acl->acl.state == ZB_HCI_CONN_DISCONNECTED)
        scheduleRelease(acl);
}

void ZB_DEVMGR_SetLinkDownHandler(ZB_DEVMGR_LINK_DOWN_CB handler) { g_linkDown.store(handler); }

void ZB_DEVMGR_ResetLinks(void) { std::memset(g_waiters, 0, sizeof g_waiters); }

uint32_t ZB_DEVMGR_CountWaitingConnects(void) {
    uint32_t n = 0;
    for (const Waiter& w : g_waiters) n += w.used ? 1 : 0;
    return n;
}

void ZB_DEVMGR_DumpWaitingConnects(void) {
    for (const Waiter& w : g_waiters)
        if (w.used)
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "  connect %: for requester %u", w.address,
                        unsigned(w.requester));
}

// ---- HCI events -----------------------------------------------------------------------------

void ZB_HCIEventHandler_ConnectionRequested(const uint8_t* address, uint32_t classOfDevice, uint8_t linkType) {
    if (address == nullptr) return;
    if (linkType != kLinkTypeAcl) {
        // Synchronous links belong to the voice owner.
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "Connection request, link type %u from %: not handled",
                    unsigned(linkType), address);
        return;
    }
    if (ZB_DEVMGR_IsBlacklistRejected(address)) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "Rejecting connection from %: (blacklist)", address);
        const ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_REJ_CNCT_REQ, address,
                                                         unsigned{ZB_DEVMGR_REJECT_LIMITED_RESOURCES});
        if (status != ZB_OK)
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, "ZB_HCICMD_RejectConnectionRequest failed %!",
                   unsigned(status));
        return;
    }
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    bool allocated = false;
    if (acl == nullptr) {
        acl = ZB_HCI_AllocAclConnection(address, ZB_HCI_CONN_ACCEPTING_CONNECT);
        allocated = acl != nullptr;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "Accepting connection from %: (class 0x%x)", address,
                unsigned(classOfDevice));
    const unsigned role = ZB_DEVMGR_PrefersMasterRole() ? kBecomeMaster : kRemainSlave;
    const ZB_STATUS status = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_ACCEPT_CNCT_REQ, address, role);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, "ZB_HCICMD_AcceptConnectionRequest failed %!",
               unsigned(status));
        if (allocated) ZB_HCI_ReleaseConnection(acl);
    }
}

void ZB_HCIEventHandler_ConnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t* address,
                                           uint8_t linkType, uint8_t encryptionMode) {
    if (ZB_DEVMGR_IsDutMode() || ZB_DEVMGR_IsTestMode()) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "Connection complete in test mode: status %u, link type %u",
                    unsigned(status), unsigned(linkType));
        return;
    }
    if (linkType != kLinkTypeAcl || address == nullptr) return;
    uint8_t peer[6];
    std::memcpy(peer, address, 6);
    const bool acl = ZB_HCI_IsAclConnection(connection);
    if (status != ZB_OK || !acl) {
        if (status == ZB_OK) status = ZB_DEVMGR_NO_SUCH_CONNECTION;
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, status, "ACL connection to %: failed %!", peer, unsigned(status));
        // The requesters hear it while the record still names the device;
        // then the record, which never carried a link, goes.
        answerWaiters(peer, status, nullptr);
        if (acl && connection->acl.state != ZB_HCI_CONN_CONNECTED) ZB_HCI_ReleaseConnection(connection);
        // Requests made from those answers page again.
        restartWaiters(peer);
        return;
    }
    const uint8_t previous = connection->acl.state;
    connection->acl.state = ZB_HCI_CONN_CONNECTED;
    connection->acl.encryption = encryptionMode != 0 ? ZB_HCI_ENCRYPTION_E0 : ZB_HCI_ENCRYPTION_OFF;
    // Until a Role Change says otherwise: the pager is master.
    if (previous == ZB_HCI_CONN_CREATING_CONN) connection->acl.role = ZB_HCI_ROLE_MASTER;
    else if (previous == ZB_HCI_CONN_ACCEPTING_CONNECT)
        connection->acl.role = ZB_DEVMGR_PrefersMasterRole() ? ZB_HCI_ROLE_MASTER : ZB_HCI_ROLE_SLAVE;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, "ACL connection 0x%x to %: up", unsigned(connection->lmHandle),
                peer);
    answerWaiters(peer, ZB_OK, connection);
}

void ZB_HCIEventHandler_DisconnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    if (!ZB_HCI_IsAclConnection(connection)) return;
    uint8_t peer[6];
    std::memcpy(peer, connection->acl.addr, 6);
    if (status != ZB_OK && connection->acl.state != ZB_HCI_CONN_DISCONNECTED) {
        // Our Disconnect was refused: the link stays, and requests that
        // waited for it to go share it again.
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DEVMGR, status, "ZB_HCICMD_Disconnect failed %!", unsigned(status));
        if (connection->acl.state == ZB_HCI_CONN_DISC_IN_PROGRESS) connection->acl.state = ZB_HCI_CONN_CONNECTED;
        if (connection->acl.state == ZB_HCI_CONN_CONNECTED) answerWaiters(peer, ZB_OK, connection);
        return;
    }
    ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_DEVMGR, reason, "ACL connection 0x%x to %: down (status %u)",
           unsigned(connection->lmHandle), peer, unsigned(status));
    // HCI gives the record back after this handler when no user held it;
    // otherwise the last ZB_DEVMGR_ReleaseConnectionRef does.
    if (ZB_DEVMGR_LINK_DOWN_CB linkDown = g_linkDown.load()) linkDown(connection, reason);
    restartWaiters(peer);
}
