// HCI connection records: four lists, two broadcast records, lookups,
// counts, iterators and the topology dump.
#include "bluetooth/stack/hci/zb_hci_conn.h"

#include <cstddef>
#include <cstring>

#include "bluetooth/stack/hci/zb_hci_layers.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

struct ConnList {
    ZB_HCI_CONNECTION* head;
    uint32_t count;
};

ConnList gAcl{};
ConnList gSco{};
ConnList gLe{};
ConnList gOther{};
ZB_HCI_CONNECTION gActiveBroadcast{};
ZB_HCI_CONNECTION gPiconetBroadcast{};
// Shared by every kind; never reused while the daemon runs, so not reset by
// ZB_HCI_InitConnections.
int32_t gNextStackId = 1;

// L2CAP's reassembly buffer of a new record; none without L2CAP.
ZB_STATUS allocReassemblyBuffer(ZB_HCI_CONNECTION* c) {
    const ZB_HCI_L2CAP_LINK_OPS* l2cap = ZB_HCI_L2capLinkOps();
    return l2cap && l2cap->allocReassemblyBuffer ? l2cap->allocReassemblyBuffer(c) : ZB_OK;
}

constexpr size_t kHeadSize = offsetof(ZB_HCI_CONNECTION, acl);
constexpr size_t kAclSize = kHeadSize + sizeof(ZB_HCI_ACL_VIEW);
constexpr size_t kScoSize = kHeadSize + sizeof(ZB_HCI_SCO_VIEW);
constexpr size_t kLeSize = kHeadSize + sizeof(ZB_HCI_LE_VIEW);
constexpr size_t kOtherSize = kHeadSize + sizeof(ZB_HCI_OTHER_VIEW);

bool inList(const ConnList& list, const ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return false;
    for (const ZB_HCI_CONNECTION* c = list.head; c != nullptr; c = c->next) {
        if (c == connection) return true;
    }
    return false;
}

void append(ConnList& list, ZB_HCI_CONNECTION* connection) {
    connection->next = nullptr;
    ZB_HCI_CONNECTION** tail = &list.head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = connection;
    ++list.count;
}

bool unlink(ConnList& list, ZB_HCI_CONNECTION* connection) {
    for (ZB_HCI_CONNECTION** p = &list.head; *p != nullptr; p = &(*p)->next) {
        if (*p == connection) {
            *p = connection->next;
            connection->next = nullptr;
            --list.count;
            return true;
        }
    }
    return false;
}

// The cursor rule shared by the iterators and the counts.
bool nextInList(const ConnList& list, ZB_HCI_CONNECTION** cursor) {
    if (cursor == nullptr) return false;
    ZB_HCI_CONNECTION* current = *cursor;
    if (current == nullptr) {
        *cursor = list.head;
    } else if (inList(list, current)) {
        *cursor = current->next;
    } else {
        // A cursor that left the list was most likely freed: its `next`
        // cannot be trusted, so the walk ends here.
        ZB_SoftAssert();
        *cursor = nullptr;
    }
    return *cursor != nullptr;
}

uint8_t limitOf(size_t byteIndex, uint8_t fallback) {
    const auto* config = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    if (config == nullptr) return fallback;
    const auto* bytes = reinterpret_cast<const uint8_t*>(config);
    return bytes[byteIndex];
}

uint16_t defaultLinkPolicy() {
    const auto* config = static_cast<const ZB_DevMgrConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_DEVMGR));
    const uint16_t policy = config != nullptr ? config->defaultLinkPolicy : 4;
    return uint16_t((policy & 0x0006) | 0x0001);
}

bool sniffExitOnTraffic() {
    const auto* config = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    return config != nullptr && config->aclExitSniffForData != 0;
}

void logError(const char* text) { ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "%s", text); }

bool handleInUse(uint16_t handle, const ZB_HCI_CONNECTION* except) {
    for (const ConnList* list : {&gAcl, &gSco, &gLe, &gOther}) {
        for (const ZB_HCI_CONNECTION* c = list->head; c != nullptr; c = c->next) {
            if (c != except && c->lmHandle == handle) return true;
        }
    }
    for (const ZB_HCI_CONNECTION* b : {&gActiveBroadcast, &gPiconetBroadcast}) {
        if (b != except && b->lmHandle == handle) return true;
    }
    return false;
}

void rehome(ZB_HCI_CONNECTION* broadcast) {
    uint16_t handle = broadcast->kind == ZB_HCI_CONN_KIND_ACTIVE_BROADCAST ? 0x702 : 0x703;
    // 12-bit handles: the sequence cannot run past 0xEFF in practice.
    while (handle <= 0xEFF && handleInUse(handle, broadcast)) handle = uint16_t(handle + 2);
    broadcast->lmHandle = handle;
}

void initBroadcast(ZB_HCI_CONNECTION* broadcast, uint8_t kind) {
    std::memset(broadcast, 0, sizeof *broadcast);
    broadcast->kind = kind;
    broadcast->stackId = gNextStackId++;
}

bool sameTyped(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, ZB_HCI_TYPED_ADDR_LEN) == 0; }

const char* roleName(uint8_t role) {
    switch (role) {
    case ZB_HCI_ROLE_MASTER: return "MASTER";
    case ZB_HCI_ROLE_SLAVE: return "SLAVE ";
    default: return "unknown";
    }
}

const char* modeName(uint8_t mode) {
    switch (mode & ZB_HCI_MODE_MASK) {
    case ZB_HCI_MODE_ACTIVE: return "active";
    case ZB_HCI_MODE_HOLD: return "hold";
    case ZB_HCI_MODE_SNIFF: return "sniff";
    default: return "unknown";
    }
}

const char* encryptionName(uint8_t encryption) {
    switch (encryption) {
    case ZB_HCI_ENCRYPTION_OFF: return "Encryption off";
    case ZB_HCI_ENCRYPTION_E0: return "Encryption E0 enabled";
    case ZB_HCI_ENCRYPTION_AES_CCM: return "Encryption AES_CCM enabled";
    default: return "unknown";
    }
}

const char* linkTypeName(uint8_t linkType) {
    switch (linkType) {
    case 0: return "SCO";
    case 1: return "ACL";
    case 2: return "eSCO";
    case 3: return "ACLHDR";
    default: return "unknown";
    }
}

const char* readyStateName(int32_t state) {
    static const char* const names[] = {
        "LE_READY_CONNECTION_COMPLETE", "LE_READY_WAIT_FOR_VERSION", "LE_READY_WAIT_FOR_FEATURES",
        "LE_READY_WAIT_FOR_LENGTH",     "LE_READY_WAIT_FOR_PHY",     "LE_READY_SEND_MSG",
        "LE_READY_IDLE",
    };
    return state >= 0 && state <= 6 ? names[state] : "NA";
}

const char* leEncryptionName(uint8_t state) {
    static const char* const names[] = {"OFF", "ON", "PEND", "WAIT_LTK"};
    return state <= 3 ? names[state] : "unknown";
}

} // namespace

// ---- Lifecycle ------------------------------------------------------------------------------

ZB_STATUS ZB_HCI_InitConnections(void) {
    gAcl = {};
    gSco = {};
    gLe = {};
    gOther = {};
    initBroadcast(&gActiveBroadcast, ZB_HCI_CONN_KIND_ACTIVE_BROADCAST);
    initBroadcast(&gPiconetBroadcast, ZB_HCI_CONN_KIND_PICONET_BROADCAST);
    return ZB_OK;
}

ZB_HCI_CONNECTION* ZB_HCI_AllocAclConnection(const uint8_t* addr, uint8_t initialState) {
    if (gAcl.count == limitOf(0, 7)) {
        logError("Max ACL connections reached - refusing to allocate acl connection record");
        return nullptr;
    }
    auto* c = static_cast<ZB_HCI_CONNECTION*>(ZB_Calloc(kAclSize));
    if (c == nullptr) {
        logError("Out of memory - unable to allocate acl connection record");
        return nullptr;
    }
    c->lmHandle = ZB_HCI_NO_HANDLE;
    c->kind = ZB_HCI_CONN_KIND_ACL;
    c->stackId = gNextStackId++;
    if (addr != nullptr) std::memcpy(c->acl.addr, addr, sizeof c->acl.addr);
    c->acl.state = initialState;
    c->acl.linkPolicy = defaultLinkPolicy();
    c->acl.supervisionTimeout = 32000;
    c->acl.role = ZB_HCI_ROLE_UNKNOWN;
    c->acl.mode = ZB_HCI_MODE_ACTIVE;
    c->acl.encryption = ZB_HCI_ENCRYPTION_OFF;
    c->acl.sniffExitOnTraffic = sniffExitOnTraffic() ? 1 : 0;
    append(gAcl, c);
    if (allocReassemblyBuffer(c) != ZB_OK) {
        RemoveAclHandleFromList(c);
        ZB_Free(c);
        logError("Out of memory - unable to allocate acl connection record");
        return nullptr;
    }
    return c;
}

ZB_HCI_CONNECTION* ZB_HCI_AllocScoConnection(const uint8_t* addr) {
    if (gSco.count == limitOf(1, 3)) {
        logError("Max SCO connections reached - refusing to allocate sco connection record");
        return nullptr;
    }
    auto* c = static_cast<ZB_HCI_CONNECTION*>(ZB_Calloc(kScoSize));
    if (c == nullptr) {
        logError("Out of memory - unable to allocate sco connection record");
        return nullptr;
    }
    c->sco.aclConnection = ZB_HCI_AclConnectionFromAddr(addr);
    c->sco.airMode = 255;
    c->sco.linkType = ZB_HCI_LINK_SCO;
    c->kind = ZB_HCI_CONN_KIND_SCO;
    c->lmHandle = ZB_HCI_NO_HANDLE;
    c->stackId = gNextStackId++;
    append(gSco, c);
    return c;
}

ZB_HCI_CONNECTION* ZB_HCI_AllocLeConnection(const uint8_t* typedAddr) {
    if (gLe.count == limitOf(2, 16)) {
        logError("Max LE connections reached - refusing to allocate LE connection record");
        return nullptr;
    }
    auto* c = static_cast<ZB_HCI_CONNECTION*>(ZB_Calloc(kLeSize));
    if (c == nullptr) {
        logError("Out of memory - unable to allocate LE connection record");
        return nullptr;
    }
    if (typedAddr != nullptr) std::memcpy(c->le.addr, typedAddr, ZB_HCI_TYPED_ADDR_LEN);
    c->kind = ZB_HCI_CONN_KIND_LE;
    c->stackId = gNextStackId++;
    if (allocReassemblyBuffer(c) != ZB_OK) {
        ZB_Free(c);
        return nullptr;
    }
    append(gLe, c);
    return c;
}

ZB_HCI_CONNECTION* ZB_HCI_AllocOtherConnection(void* owner) {
    if (gOther.count == limitOf(3, 10)) {
        logError("Max OTHER connections reached - refusing to allocate new OTHER connection record");
        return nullptr;
    }
    auto* c = static_cast<ZB_HCI_CONNECTION*>(ZB_Calloc(kOtherSize));
    if (c == nullptr) {
        logError("Out of memory - unable to allocate OTHER connection record");
        return nullptr;
    }
    c->kind = ZB_HCI_CONN_KIND_OTHER;
    c->other.owner = owner;
    c->stackId = gNextStackId++;
    if (allocReassemblyBuffer(c) != ZB_OK) {
        ZB_Free(c);
        return nullptr;
    }
    append(gOther, c);
    return c;
}

ZB_STATUS RemoveAclHandleFromList(ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr || !unlink(gAcl, connection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_PARAMETERS,
               "RemoveAclHandleFromList: invalid handle %x",
               unsigned(reinterpret_cast<uintptr_t>(connection)));  // may be stale: not read
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return ZB_OK;
}

void ZB_HCI_ReleaseConnection(ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) {
        ZB_SoftAssert();
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "connection handle is null");
        return;
    }
    ConnList* list = nullptr;
    switch (connection->kind) {
    case ZB_HCI_CONN_KIND_ACL:
        list = &gAcl;
        if (!inList(gAcl, connection)) ZB_SoftAssert();
        ZB_HCI_TO_L2CAP(freeReassemblyBuffer, connection);
        if (connection->acl.reassembly != nullptr) ZB_SoftAssert();
        for (void*& buffer : connection->acl.ownedBuffer) {
            if (buffer != nullptr) {
                ZB_SoftAssert();
                ZB_Free(buffer);
                buffer = nullptr;
            }
        }
        ZB_LOG(ZB_LOG_DEBUG, ZB_MODULE_HCI, ZB_STATUS_NONE, "Releasing ACL connection 0x%x with addr %:",
               unsigned(connection->lmHandle), connection->acl.addr);
        ZB_Dispatch_CancelFunc(connection->acl.idleTimer);
        if (connection->acl.policyTimer != 0) ZB_Dispatch_CancelFunc(connection->acl.policyTimer);
        ZB_HCIExpEvQ_Flush(connection);
        break;
    case ZB_HCI_CONN_KIND_SCO:
        list = &gSco;
        if (!inList(gSco, connection)) ZB_SoftAssert();
        ZB_LOG(ZB_LOG_DEBUG, ZB_MODULE_HCI, ZB_STATUS_NONE, "Releasing SCO connection 0x%4x",
               unsigned(connection->lmHandle));
        ZB_HCIExpEvQ_Flush(connection);
        break;
    case ZB_HCI_CONN_KIND_LE:
        list = &gLe;
        if (!inList(gLe, connection)) ZB_SoftAssert();
        ZB_LOG(ZB_LOG_DEBUG, ZB_MODULE_HCI, ZB_STATUS_NONE, "Releasing LE connection 0x%4x",
               unsigned(connection->lmHandle));
        ZB_HCI_TO_L2CAP(freeReassemblyBuffer, connection);
        ZB_Dispatch_CancelFunc(connection->le.leTimer);
        ZB_HCIExpEvQ_Flush(connection);
        ZB_HCI_TO_LE(releaseConnectionState, connection);
        break;
    case ZB_HCI_CONN_KIND_OTHER:
        list = &gOther;
        if (!inList(gOther, connection)) ZB_SoftAssert();
        ZB_HCI_TO_L2CAP(freeReassemblyBuffer, connection);
        break;
    default:
        // A broadcast record is static and never released.
        ZB_SoftAssert();
        return;
    }
    if (!unlink(*list, connection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_PARAMETERS, "ZB_HCI_ReleaseConnection: %x",
               unsigned(connection->lmHandle));
    }
    ZB_Free(connection);
}

void ZB_HCI_ReleaseAllConnections(void) {
    for (ConnList* list : {&gSco, &gLe, &gOther, &gAcl}) {
        while (ZB_HCI_CONNECTION* c = list->head) {
            ZB_HCI_ReleaseConnection(c);
            // A record the release refused leaves the list all the same.
            if (list->head == c) unlink(*list, c);
        }
    }
}

ZB_HCI_CONNECTION* ZB_HCI_ActiveBroadcastConnection(void) { return &gActiveBroadcast; }
ZB_HCI_CONNECTION* ZB_HCI_PiconetBroadcastConnection(void) { return &gPiconetBroadcast; }

void ZB_HCI_RehomeBroadcastForHandle(uint16_t handle) {
    for (ZB_HCI_CONNECTION* b : {&gActiveBroadcast, &gPiconetBroadcast}) {
        if (b->lmHandle == handle) rehome(b);
    }
}

void ZB_HCI_RehomeBroadcastConnections(void) {
    rehome(&gActiveBroadcast);
    rehome(&gPiconetBroadcast);
}

// ---- Membership and lookups ------------------------------------------------------------------

bool ZB_HCI_IsAclConnection(const ZB_HCI_CONNECTION* connection) { return inList(gAcl, connection); }
bool ZB_HCI_IsScoConnection(const ZB_HCI_CONNECTION* connection) { return inList(gSco, connection); }
bool ZB_HCI_IsLeConnection(const ZB_HCI_CONNECTION* connection) { return inList(gLe, connection); }
bool ZB_HCI_IsOtherConnection(const ZB_HCI_CONNECTION* connection) { return inList(gOther, connection); }

uint8_t ZB_HCI_GetConnectionKind(const ZB_HCI_CONNECTION* connection) {
    if (inList(gAcl, connection)) return 1;
    if (inList(gLe, connection)) return 3;
    return 0;
}

ZB_HCI_CONNECTION* ZB_HCI_ConnectionFromHandle(uint16_t handle) {
    for (ZB_HCI_CONNECTION* c = gAcl.head; c != nullptr; c = c->next) {
        if (c->acl.state != ZB_HCI_CONN_DISCONNECTED && c->lmHandle == handle) return c;
    }
    for (const ConnList* list : {&gSco, &gLe, &gOther}) {
        for (ZB_HCI_CONNECTION* c = list->head; c != nullptr; c = c->next) {
            if (c->lmHandle == handle) return c;
        }
    }
    if (gActiveBroadcast.lmHandle == handle) return &gActiveBroadcast;
    if (gPiconetBroadcast.lmHandle == handle) return &gPiconetBroadcast;
    return nullptr;
}

uint16_t ZB_HCI_HandleFromConnection(const ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return 0;
    for (const ZB_HCI_CONNECTION* c = gAcl.head; c != nullptr; c = c->next) {
        if (c == connection && c->acl.state != ZB_HCI_CONN_DISCONNECTED) return c->lmHandle;
    }
    if (inList(gSco, connection) || inList(gLe, connection) || inList(gOther, connection)) {
        return connection->lmHandle;
    }
    return 0;
}

ZB_HCI_CONNECTION* ZB_HCI_AclConnectionFromAddr(const uint8_t* addr) {
    if (addr == nullptr) return nullptr;
    for (ZB_HCI_CONNECTION* c = gAcl.head; c != nullptr; c = c->next) {
        if (c->acl.state != ZB_HCI_CONN_DISCONNECTED && std::memcmp(c->acl.addr, addr, 6) == 0) return c;
    }
    return nullptr;
}

ZB_HCI_CONNECTION* ZB_HCI_ScoConnectionFromAddr(const uint8_t* addr) {
    if (addr == nullptr) return nullptr;
    for (ZB_HCI_CONNECTION* c = gSco.head; c != nullptr; c = c->next) {
        const ZB_HCI_CONNECTION* acl = c->sco.aclConnection;
        if (acl == nullptr) {
            ZB_SoftAssert();
            continue;
        }
        if (acl->acl.state != ZB_HCI_CONN_DISCONNECTED && std::memcmp(acl->acl.addr, addr, 6) == 0) return c;
    }
    return nullptr;
}

ZB_HCI_CONNECTION* ZB_HCI_PendingScoFromAddr(const uint8_t* addr) {
    if (addr == nullptr) return nullptr;
    for (ZB_HCI_CONNECTION* c = gSco.head; c != nullptr; c = c->next) {
        if (c->lmHandle != ZB_HCI_NO_HANDLE) continue;
        const ZB_HCI_CONNECTION* acl = c->sco.aclConnection;
        if (acl == nullptr) {
            ZB_SoftAssert();
            continue;
        }
        if (std::memcmp(acl->acl.addr, addr, 6) == 0) return c;
    }
    return nullptr;
}

ZB_HCI_CONNECTION* ZB_HCI_LeConnectionFromAddr(const uint8_t* typedAddr) {
    if (typedAddr == nullptr) return nullptr;
    for (ZB_HCI_CONNECTION* c = gLe.head; c != nullptr; c = c->next) {
        if (c->le.state == ZB_HCI_CONN_DISCONNECTED) continue;
        if (c->le.hasIdentity && sameTyped(c->le.identityAddr, typedAddr)) return c;
        if (sameTyped(c->le.addr, typedAddr)) return c;
    }
    return nullptr;
}

ZB_HCI_CONNECTION* ZB_HCI_LeConnectionFromIdentity(const uint8_t* reversedTypedAddr) {
    if (reversedTypedAddr == nullptr) return nullptr;
    uint64_t packed = 0;
    for (size_t i = 0; i < ZB_HCI_TYPED_ADDR_LEN; ++i) packed |= uint64_t(reversedTypedAddr[i]) << (8 * i);
    packed = ZB_BdAddr_Reverse(packed);
    uint8_t typed[ZB_HCI_TYPED_ADDR_LEN];
    for (size_t i = 0; i < ZB_HCI_TYPED_ADDR_LEN; ++i) typed[i] = uint8_t(packed >> (8 * i));
    return ZB_HCI_LeConnectionFromAddr(typed);
}

const uint8_t* ZB_HCI_AclConnectionAddr(const ZB_HCI_CONNECTION* connection) {
    if (!inList(gAcl, connection) || connection->acl.state == ZB_HCI_CONN_DISCONNECTED) return nullptr;
    return connection->acl.addr;
}

const uint8_t* ZB_HCI_LeConnectionAddr(const ZB_HCI_CONNECTION* connection) {
    if (!inList(gLe, connection) || connection->le.state == ZB_HCI_CONN_DISCONNECTED) return nullptr;
    return connection->le.hasIdentity ? connection->le.identityAddr : connection->le.addr;
}

// ---- State tests, counts and iterators ---------------------------------------------------------

bool ZB_HCI_AclModeSettled(const ZB_HCI_CONNECTION* connection) {
    if (!inList(gAcl, connection)) {
        // Another kind's record has no ACL view to read (it may be shorter).
        ZB_SoftAssert();
        return true;
    }
    return (connection->acl.mode & ZB_HCI_MODE_CHANGE_PENDING) == 0;
}

bool ZB_HCI_AclMayTransmit(const ZB_HCI_CONNECTION* connection) {
    return connection != nullptr && static_cast<int8_t>(connection->acl.mode) >= 0;
}

bool ZB_HCI_LeSecurityReady(const ZB_HCI_CONNECTION* connection) {
    return connection != nullptr && connection->le.securityState != ZB_HCI_LE_SECURITY_PENDING;
}

bool ZB_HCI_LeEncryptionSettled(const ZB_HCI_CONNECTION* connection) {
    if (!inList(gLe, connection)) {
        ZB_SoftAssert();
        return true;
    }
    return connection->le.encryptionState != ZB_HCI_LE_ENC_PEND;
}

uint32_t ZB_HCI_CountAclConnections(void) {
    uint32_t n = 0;
    for (ZB_HCI_CONNECTION* c = nullptr; nextInList(gAcl, &c);) {
        if (c->acl.state != ZB_HCI_CONN_DISCONNECTED) ++n;
    }
    return n;
}

uint32_t ZB_HCI_CountLeConnections(void) {
    uint32_t n = 0;
    for (ZB_HCI_CONNECTION* c = nullptr; nextInList(gLe, &c);) {
        if (c->le.state != ZB_HCI_CONN_DISCONNECTED) ++n;
    }
    return n;
}

uint32_t ZB_HCI_CountOtherConnections(void) {
    uint32_t n = 0;
    for (ZB_HCI_CONNECTION* c = nullptr; nextInList(gOther, &c);) {
        if (c->other.state != ZB_HCI_OTHER_DISCONNECTED) ++n;
    }
    return n;
}

uint32_t ZB_HCI_GetScoConnectionCount(void) { return gSco.count; }

uint32_t ZB_HCI_CountMarkedAcl(void) {
    uint32_t n = 0;
    for (ZB_HCI_CONNECTION* c = nullptr; nextInList(gAcl, &c);) {
        if (c->acl.marker != 0) ++n;
    }
    return n;
}

uint32_t ZB_HCI_CountLeCreditBypass(void) {
    uint32_t n = 0;
    for (ZB_HCI_CONNECTION* c = nullptr; nextInList(gLe, &c);) {
        if (c->le.state != ZB_HCI_CONN_DISCONNECTED) n += c->le.creditBypassRequested;
    }
    return n;
}

bool ZB_HCI_NextAclConnection(ZB_HCI_CONNECTION** cursor) { return nextInList(gAcl, cursor); }
bool ZB_HCI_NextScoConnection(ZB_HCI_CONNECTION** cursor) { return nextInList(gSco, cursor); }
bool ZB_HCI_NextLeConnection(ZB_HCI_CONNECTION** cursor) { return nextInList(gLe, cursor); }

// ---- Names and dump ------------------------------------------------------------------------------

const char* ZB_HCI_ConnectionStateName(uint8_t state) {
    static const char* const names[] = {
        "CONNECTED",        "CREATING_CONN", "ACCEPTING_CONNECT", "POST_CONNECT_BUSY",
        "ENFORCING_POLICY", "SETTING_ROLE",  "DISC_IN_PROGRESS",  "DISCONNECTED",
    };
    return state <= 7 ? names[state] : "unknown";
}

void ZB_HCI_DumpTopology(void) {
    if (gAcl.count == 0 && gSco.count == 0 && gLe.count == 0) return;
    ZB_Printf("-Topology------------");
    if (gAcl.count != 0) {
        ZB_Printf("ACL lmhandle     BD ADDR         refs    state             role      mode  encryption  LSTO  SniffInterval \n");
        for (const ZB_HCI_CONNECTION* c = gAcl.head; c != nullptr; c = c->next) {
            const ZB_HCI_ACL_VIEW& a = c->acl;
            ZB_Printf("  0x%2x     %:   %2d    %s   %s   %s   %s  %dms  %dms\n", unsigned(c->lmHandle), a.addr,
                      int(a.refCount), ZB_HCI_ConnectionStateName(a.state), roleName(a.role), modeName(a.mode),
                      encryptionName(a.encryption), int(a.supervisionTimeout) * 5 / 8,
                      (int(a.sniffInterval) + 99) / 100);
            if (a.gentleMasterWaiting) ZB_Printf("Gentle Master waiting for security on this link\n");
        }
    }
    if (gSco.count != 0) {
        ZB_Printf("SCO lmhandle   aclHandle airMode linkType\n");
        for (const ZB_HCI_CONNECTION* c = gSco.head; c != nullptr; c = c->next) {
            const ZB_HCI_CONNECTION* acl = c->sco.aclConnection;
            ZB_Printf(" 0x%2x\t  %4d\t %3d\t  %s\n", unsigned(c->lmHandle), acl ? int(acl->lmHandle) : 0,
                      int(c->sco.airMode), linkTypeName(c->sco.linkType));
        }
    }
    for (const ZB_HCI_CONNECTION* c = gLe.head; c != nullptr; c = c->next) {
        const ZB_HCI_LE_VIEW& l = c->le;
        ZB_Printf("LE [%: 0x%2x], [interval %d latency %d CE %d], [Tx %d Rx %d], %s, Ready %d(%s), State %d(%s), Enc %s LSTO %d",
                  l.addr + 1, unsigned(c->lmHandle), int(l.interval) * 5 / 4, int(l.latency), int(l.ceLength),
                  int(l.maxTxOctets), int(l.maxRxOctets), l.role == ZB_HCI_ROLE_SLAVE ? "SLAVE" : "MASTER",
                  int(l.readyState), readyStateName(l.readyState), int(l.state), ZB_HCI_ConnectionStateName(l.state),
                  leEncryptionName(l.encryptionState), int(l.supervisionTimeout));
    }
    ZB_Printf("---------------------");
}
