// The channel table: N fixed records, CIDs that encode the table index, and
// the lookups and accessors every L2CAP layer goes through.
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

ZB_L2CAP_CHANNEL* g_table = nullptr;
uint32_t g_count = 0;
uint16_t g_generation = 1; // 1 to 255: classic dynamic CIDs never fall below 0x0100

bool isDynamicKind(uint32_t kind) {
    return kind == ZB_L2CAP_CHANNEL_CO || kind == ZB_L2CAP_CHANNEL_BRINDLE;
}

ZB_L2CAP_CHANNEL* firstFree() {
    for (uint32_t i = 0; i < g_count; ++i) {
        if (g_table[i].kind == ZB_L2CAP_CHANNEL_FREE) return &g_table[i];
    }
    return nullptr;
}

uint32_t indexOf(const ZB_L2CAP_CHANNEL* channel) {
    return static_cast<uint32_t>(channel - g_table);
}

// The 6-byte device address of an ACL record, or of an LE record's typed
// address (byte 0 is the type).
const uint8_t* connectionAddress(const ZB_HCI_CONNECTION* connection) {
    if (connection->kind == ZB_HCI_CONN_KIND_LE) return connection->le.addr + 1;
    return connection->acl.addr;
}

// Releases a record's parts without the queue and timer work (used when the
// whole table goes away).
void dropParts(ZB_L2CAP_CHANNEL* channel) {
    ZB_Free(channel->reassemblyBuffer);
    ZB_Free(channel->dynamicPart);
    ZB_Free(channel->fixedPart);
    std::memset(channel, 0, sizeof *channel);
}

ZB_STATUS findDynamic(bool (*match)(const ZB_L2CAP_CHANNEL*, const void*), const void* key,
                      ZB_L2CAP_CHANNEL** out) {
    for (uint32_t i = 0; i < g_count; ++i) {
        ZB_L2CAP_CHANNEL* c = &g_table[i];
        if (isDynamicKind(c->kind) && c->dynamicPart != nullptr && match(c, key)) {
            if (out) *out = c;
            return ZB_OK;
        }
    }
    return ZB_STATUS_CHANNEL_NOT_FOUND;
}

struct IdentifierKey {
    const uint8_t* address;
    uint8_t identifier;
};

bool matchIdentifier(const ZB_L2CAP_CHANNEL* c, const void* key) {
    const auto* k = static_cast<const IdentifierKey*>(key);
    return c->dynamicPart->identifier == k->identifier &&
           std::memcmp(c->dynamicPart->address, k->address, 6) == 0;
}

const char* modeName(uint8_t mode) {
    switch (mode) {
    case ZB_L2CAP_MODE_BASIC: return "L2CAP basic mode";
    case ZB_L2CAP_MODE_RETRANSMIT: return "L2CAP retransmit mode";
    case ZB_L2CAP_MODE_FLOW_CONTROL: return "L2CAP flow control mode";
    case ZB_L2CAP_MODE_ERTM: return "L2CAP enhanced retransmit mode";
    case ZB_L2CAP_MODE_STREAMING: return "L2CAP streaming mode";
    default: return "L2CAP unknown mode";
    }
}

} // namespace

// ---- Core operations -------------------------------------------------------------------

ZB_STATUS ZB_ChanMan_Init(void) {
    ZB_ChanMan_Shutdown();
    uint32_t count = ZB_L2CAP_DEFAULT_CHANNEL_COUNT;
    auto* config = static_cast<const ZB_L2capConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP));
    if (config != nullptr) count = config->maxChannels;
    if (count > ZB_L2CAP_MAX_CHANNEL_COUNT) {
        // The CID keeps the index in 8 bits; a larger table could not be addressed.
        ZB_SoftAssert();
        count = ZB_L2CAP_MAX_CHANNEL_COUNT;
    }
    if (count == 0) {
        ZB_SoftAssert();
        count = 1;
    }
    g_table = static_cast<ZB_L2CAP_CHANNEL*>(ZB_Calloc(count * sizeof(ZB_L2CAP_CHANNEL)));
    if (g_table == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    g_count = count;
    g_generation = 1;
    return ZB_OK;
}

void ZB_ChanMan_Shutdown(void) {
    if (g_table == nullptr) return;
    for (uint32_t i = 0; i < g_count; ++i) {
        // A channel still open keeps mode state (credits, retransmission) of its own.
        if (isDynamicKind(g_table[i].kind) && g_table[i].dynamicPart != nullptr) BT_L2CAP_Flow_FreeChannel(&g_table[i]);
        dropParts(&g_table[i]);
    }
    ZB_Free(g_table);
    g_table = nullptr;
    g_count = 0;
}

bool ZB_ChanMan_IsInitialized(void) { return g_table != nullptr; }

uint32_t ZB_ChanMan_GetChannelCount(void) { return g_count; }

ZB_STATUS ZB_ChanMan_GetChannel(uint16_t cid, ZB_L2CAP_CHANNEL** out) {
    if (g_table == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    if (cid < ZB_L2CAP_CID_DYNAMIC_FIRST) {
        for (uint32_t i = 0; i < g_count; ++i) {
            if (g_table[i].kind != ZB_L2CAP_CHANNEL_FREE && g_table[i].cid == cid) {
                if (out) *out = &g_table[i];
                return ZB_OK;
            }
        }
        return ZB_STATUS_CID_NOT_FOUND;
    }
    uint32_t index = cid < ZB_L2CAP_CID_CLASSIC_FIRST ? cid - ZB_L2CAP_CID_DYNAMIC_FIRST : (cid & 0xFFu);
    if (index >= g_count) return ZB_STATUS_CID_NOT_FOUND;
    ZB_L2CAP_CHANNEL* c = &g_table[index];
    if (c->kind == ZB_L2CAP_CHANNEL_FREE || c->cid != cid) return ZB_STATUS_CID_NOT_FOUND;
    if (out) *out = c;
    return ZB_OK;
}

ZB_STATUS ZB_ChanMan_AllocateChannel(uint32_t kind, ZB_L2CAP_CHANNEL** out, bool leRange) {
    if (kind != ZB_L2CAP_CHANNEL_CO && kind != ZB_L2CAP_CHANNEL_BRINDLE &&
        kind != ZB_L2CAP_CHANNEL_GROUP) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_L2CAP_CHANNEL* c = firstFree();
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NO_RESOURCES, "No free channels found\n");
        return ZB_STATUS_NO_RESOURCES;
    }
    uint32_t index = indexOf(c);
    if (leRange && g_count > ZB_L2CAP_MAX_LE_CHANNEL_COUNT) ZB_SoftAssert();
    if (leRange && index >= ZB_L2CAP_MAX_LE_CHANNEL_COUNT) {
        // 0x40 + index would leave the LE dynamic range.
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NO_RESOURCES, "No free channels found\n");
        return ZB_STATUS_NO_RESOURCES;
    }
    if (c->dynamicPart != nullptr || c->fixedPart != nullptr || c->groupPart != nullptr) {
        // A free record keeps no part; drop the leftover rather than leak it.
        ZB_SoftAssert();
        ZB_Free(c->dynamicPart);
        ZB_Free(c->fixedPart);
    }
    ZB_L2CAP_DYNAMIC_INFO* dynamic = nullptr;
    if (kind != ZB_L2CAP_CHANNEL_GROUP) {
        dynamic = static_cast<ZB_L2CAP_DYNAMIC_INFO*>(ZB_Calloc(sizeof(ZB_L2CAP_DYNAMIC_INFO)));
        if (dynamic == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    }
    std::memset(c, 0, sizeof *c);
    if (leRange) {
        c->cid = static_cast<uint16_t>(ZB_L2CAP_CID_DYNAMIC_FIRST + index);
    } else {
        c->cid = static_cast<uint16_t>((g_generation << 8) | index);
        g_generation = g_generation >= 255 ? 1 : static_cast<uint16_t>(g_generation + 1);
    }
    c->kind = kind;
    c->dynamicPart = dynamic;
    if (kind == ZB_L2CAP_CHANNEL_CO) {
        dynamic->inMtu = ZB_L2CAP_DEFAULT_IN_MTU;
        dynamic->outMtu = ZB_L2CAP_DEFAULT_OUT_MTU;
        dynamic->outFlushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
        dynamic->remoteFlushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
        dynamic->linkTimeout = ZB_L2CAP_DEFAULT_LINK_TIMEOUT;
    }
    c->policyHandle = 0;
    c->packetAttribute = 0;
    c->transmitHook = nullptr;
    c->queueServiceInterval = ZB_L2CAP_NO_SERVICE_INTERVAL;
    if (out) *out = c;
    return ZB_OK;
}

ZB_STATUS ZB_ChanMan_AllocateFixedChannel(uint16_t cid, uint8_t linkMask, uint16_t queueLimit,
                                          uint8_t queuePriority, ZB_L2CAP_CHANNEL** out,
                                          ZB_L2CAP_FIXED_RECEIVE_CB receiveCb) {
    if (linkMask == 0) {
        ZB_SoftAssert();
        return ZB_HCIERR_INVALID_PARAMETERS;
    }
    if (g_table == nullptr) return ZB_STATUS_NOT_INITIALIZED;
    if (cid >= ZB_L2CAP_CID_DYNAMIC_FIRST) return ZB_STATUS_INVALID_CID;
    if (ZB_ChanMan_GetChannel(cid, nullptr) == ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_PSM_ALREADY_REGISTERED,
               "CID %d already regitered", static_cast<int>(cid));
        return ZB_STATUS_PSM_ALREADY_REGISTERED;
    }
    ZB_L2CAP_CHANNEL* c = firstFree();
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NO_RESOURCES, "No free channels found\n");
        return ZB_STATUS_NO_RESOURCES;
    }
    auto* fixed = static_cast<ZB_L2CAP_FIXED_INFO*>(ZB_Calloc(sizeof(ZB_L2CAP_FIXED_INFO)));
    if (fixed == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    fixed->mtu = ZB_L2CAP_DEFAULT_FIXED_MTU;
    fixed->flushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
    fixed->linkMask = linkMask;
    fixed->mode = ZB_L2CAP_MODE_BASIC;
    fixed->receiveCb = receiveCb;
    std::memset(c, 0, sizeof *c);
    c->kind = ZB_L2CAP_CHANNEL_FIXED;
    c->cid = cid;
    c->fixedPart = fixed;
    c->queueServiceInterval = ZB_L2CAP_NO_SERVICE_INTERVAL;
    // The queue depth is a byte; larger limits are capped rather than wrapped.
    uint8_t depth = queueLimit > 0xFF ? 0xFF : static_cast<uint8_t>(queueLimit);
    ZB_STATUS status = BT_L2CAP_Queue_Register(cid, depth, queuePriority, nullptr, &c->txQueue,
                                               ZB_L2CAP_NO_SERVICE_INTERVAL);
    if (status != ZB_OK) {
        // Without a queue the channel could never send: give the record back.
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "BT_L2CAP_Queue_Register failed for cid %d",
               static_cast<int>(cid));
        ZB_Free(fixed);
        std::memset(c, 0, sizeof *c);
        return status;
    }
    if (out) *out = c;
    return ZB_OK;
}

ZB_STATUS ZB_ChanMan_FreeChannel(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || channel->kind == ZB_L2CAP_CHANNEL_FREE) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    const uint32_t kind = channel->kind;
    const bool dynamicKind = isDynamicKind(kind);
    ZB_L2CAP_DYNAMIC_INFO* dynamic = channel->dynamicPart;
    if (dynamicKind && dynamic == nullptr) ZB_SoftAssert();
    if (dynamicKind && dynamic != nullptr) {
        BT_L2CAP_Flow_FreeChannel(channel);
        ZB_Dispatch_CancelFunc(dynamic->responseTimer);
        dynamic->responseTimer = 0;
    }
    BT_L2CAP_Queue_Deregister(channel->cid);
    channel->txQueue = nullptr;
    ZB_Free(channel->reassemblyBuffer);
    channel->reassemblyBuffer = nullptr;
    channel->kind = ZB_L2CAP_CHANNEL_FREE;
    ZB_STATUS status = ZB_OK;
    if (dynamicKind && dynamic != nullptr) {
        ZB_Dispatch_CancelFunc(dynamic->configTimer);
        ZB_Dispatch_CancelFunc(dynamic->responseTimer);
        dynamic->configTimer = 0;
        dynamic->responseTimer = 0;
        // The channel no longer counts towards its ACL's reassembly size.
        if (dynamic->connection != nullptr && ZB_HCI_IsAclConnection(dynamic->connection))
            status = ZB_Sar_SetMTU(dynamic->connection);
    }
    ZB_Free(channel->dynamicPart);
    ZB_Free(channel->fixedPart);
    channel->dynamicPart = nullptr;
    channel->fixedPart = nullptr;
    channel->groupPart = nullptr;
    return status;
}

namespace {

void reportInvalidAccess(const ZB_L2CAP_CHANNEL* channel) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, 0xFFFF, "Invalid access: type %d, cid %d, psm %d",
           static_cast<int>(channel->kind), static_cast<int>(channel->cid),
           static_cast<int>(channel->psm));
    ZB_SoftAssert();
}

} // namespace

ZB_L2CAP_DYNAMIC_INFO* ZB_ChanMan_GetDynamicInfo(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr) return nullptr;
    if (!isDynamicKind(channel->kind)) reportInvalidAccess(channel);
    if (channel->dynamicPart == nullptr) ZB_SoftAssert();
    return channel->dynamicPart;
}

ZB_L2CAP_FIXED_INFO* ZB_ChanMan_GetFixedInfo(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr) return nullptr;
    if (channel->kind != ZB_L2CAP_CHANNEL_FIXED) reportInvalidAccess(channel);
    if (channel->fixedPart == nullptr) ZB_SoftAssert();
    return channel->fixedPart;
}

ZB_L2CAP_GROUP_INFO* ZB_ChanMan_GetGroupInfo(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr) return nullptr;
    if (channel->kind != ZB_L2CAP_CHANNEL_GROUP) reportInvalidAccess(channel);
    if (channel->groupPart == nullptr) ZB_SoftAssert();
    return channel->groupPart;
}

ZB_L2CAP_CHANNEL* ZB_ChanMan_GetChannelTable(void) { return g_table; }

// ---- Lookups ------------------------------------------------------------------------------

ZB_STATUS ZB_ChanMan_FindChannelByIdentifier(ZB_HCI_CONNECTION* aclConnection, uint8_t identifier,
                                             ZB_L2CAP_CHANNEL** out) {
    if (!ZB_HCI_IsAclConnection(aclConnection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_CHANNEL_NOT_FOUND,
               "Invalid HCI handle provided - cannot retrieve channel");
        return ZB_STATUS_CHANNEL_NOT_FOUND;
    }
    IdentifierKey key{connectionAddress(aclConnection), identifier};
    return findDynamic(matchIdentifier, &key, out);
}

ZB_STATUS ZB_ChanMan_FindLeChannelByIdentifier(ZB_HCI_CONNECTION* leConnection, uint8_t identifier,
                                               ZB_L2CAP_CHANNEL** out) {
    if (!ZB_HCI_IsLeConnection(leConnection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_CHANNEL_NOT_FOUND,
               "Invalid HCI handle provided - cannot retrieve channel");
        return ZB_STATUS_CHANNEL_NOT_FOUND;
    }
    IdentifierKey key{connectionAddress(leConnection), identifier};
    return findDynamic(matchIdentifier, &key, out);
}

ZB_STATUS ZB_ChanMan_FindLeChannelByRemoteCid(uint16_t remoteCid, ZB_HCI_CONNECTION* leConnection,
                                              ZB_L2CAP_CHANNEL** out) {
    if (!ZB_HCI_IsLeConnection(leConnection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_CHANNEL_NOT_FOUND,
               "Invalid HCI handle provided - cannot retrieve channel");
        return ZB_STATUS_CHANNEL_NOT_FOUND;
    }
    for (uint32_t i = 0; i < g_count; ++i) {
        ZB_L2CAP_CHANNEL* c = &g_table[i];
        if (c->kind == ZB_L2CAP_CHANNEL_CO && c->dynamicPart != nullptr &&
            c->dynamicPart->remoteCid == remoteCid && c->dynamicPart->connection == leConnection) {
            if (out) *out = c;
            return ZB_OK;
        }
    }
    return ZB_STATUS_CHANNEL_NOT_FOUND;
}

ZB_STATUS ZB_ChanMan_FindWaitingChannel(const uint8_t* address, ZB_L2CAP_CHANNEL** out) {
    if (address == nullptr) return ZB_STATUS_CHANNEL_NOT_FOUND;
    return findDynamic(
        [](const ZB_L2CAP_CHANNEL* c, const void* key) {
            return c->dynamicPart->state == 0 && c->dynamicPart->connectPhase == 1 &&
                   std::memcmp(c->dynamicPart->address, key, 6) == 0;
        },
        address, out);
}

ZB_L2CAP_CHANNEL* ZB_ChanMan_FindChannelByPolicyHandle(uint32_t handle) {
    if (handle == 0) return nullptr;
    for (uint32_t i = 0; i < g_count; ++i) {
        if (g_table[i].kind != ZB_L2CAP_CHANNEL_FREE && g_table[i].policyHandle == handle)
            return &g_table[i];
    }
    return nullptr;
}

// ---- Accessors and small services ------------------------------------------------------

ZB_STATUS ZB_L2CAP_GetConnectionForCid(uint16_t cid, ZB_HCI_CONNECTION** out) {
    ZB_L2CAP_CHANNEL* c = nullptr;
    ZB_STATUS status = ZB_ChanMan_GetChannel(cid, &c);
    if (status != ZB_OK) return status;
    if (c->dynamicPart == nullptr) return ZB_STATUS_INVALID_CID;
    if (out) *out = c->dynamicPart->connection;
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_GetRemoteAddress(uint16_t cid, uint8_t* address) {
    ZB_L2CAP_CHANNEL* c = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &c) != ZB_OK || c->dynamicPart == nullptr)
        return ZB_STATUS_INVALID_CID;
    if (address) std::memcpy(address, c->dynamicPart->address, 6);
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_getL2CAPChannelInfo(uint16_t cid, uint16_t* psm, uint16_t* inMtu,
                                       uint8_t* configuredMode) {
    ZB_L2CAP_CHANNEL* c = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &c) != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_CID_NOT_FOUND,
               "ZB_L2CAP_getL2CAPChannelInfo Get Channel failed");
        return ZB_STATUS_CID_NOT_FOUND;
    }
    if (psm) *psm = c->psm;
    // A fixed channel has no dynamic part: answer its fixed values.
    if (c->dynamicPart != nullptr) {
        if (inMtu) *inMtu = c->dynamicPart->inMtu;
        if (configuredMode) *configuredMode = c->dynamicPart->configuredMode;
    } else if (c->fixedPart != nullptr) {
        if (inMtu) *inMtu = c->fixedPart->mtu;
        if (configuredMode) *configuredMode = c->fixedPart->mode;
    }
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_SetDisconnectCallback(uint16_t cid, ZB_L2CAP_DISCONNECT_CB callback) {
    ZB_L2CAP_CHANNEL* c = nullptr;
    ZB_STATUS status = ZB_ChanMan_GetChannel(cid, &c);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "GetChannel with cid %d failed with status %!",
               static_cast<int>(cid), static_cast<unsigned>(status));
        return status;
    }
    if (c->dynamicPart == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_CID;
    }
    c->dynamicPart->disconnectCb = callback;
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_RegisterFlushCallback(uint16_t cid, ZB_L2CAP_FLUSH_CB callback) {
    ZB_L2CAP_CHANNEL* c = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &c) != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_CID, "Invalid CID %d",
               static_cast<int>(cid));
        return ZB_STATUS_INVALID_CID;
    }
    if (c->flushCallback != nullptr) ZB_SoftAssert();
    c->flushCallback = callback;
    return ZB_OK;
}

bool ZB_ChanMan_HasFiniteFlushTimeout(const ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return false;
    uint16_t t = channel->dynamicPart->outFlushTimeout;
    return t != 0 && t != ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
}

uint16_t ZB_ChanMan_GetMaxMtu(const ZB_HCI_CONNECTION* connection, bool incoming) {
    uint16_t best = ZB_L2CAP_MIN_MTU;
    if (connection == nullptr) return best;
    for (uint32_t i = 0; i < g_count; ++i) {
        const ZB_L2CAP_CHANNEL* c = &g_table[i];
        uint16_t mtu = 0;
        if (isDynamicKind(c->kind) && c->dynamicPart != nullptr) {
            const ZB_L2CAP_DYNAMIC_INFO* d = c->dynamicPart;
            if (d->connection != connection || d->state < 3 || d->closed) continue;
            mtu = incoming ? d->inMtu : d->outMtu;
        } else if (c->kind == ZB_L2CAP_CHANNEL_FIXED && c->fixedPart != nullptr) {
            mtu = c->fixedPart->mtu;
        }
        if (mtu > best) best = mtu;
    }
    return best;
}

void ZB_ChanMan_GetFixedChannelMap(uint8_t map[8]) {
    std::memset(map, 0, 8);
    map[0] = 0x06; // signalling and connectionless reception
    for (uint32_t i = 0; i < g_count; ++i) {
        const ZB_L2CAP_CHANNEL* c = &g_table[i];
        if (c->kind == ZB_L2CAP_CHANNEL_FIXED && c->cid <= 63)
            map[c->cid / 8] |= static_cast<uint8_t>(1u << (c->cid % 8));
    }
}

uint32_t ZB_ChanMan_CountPriorityChannels(const ZB_HCI_CONNECTION* connection,
                                          uint32_t* sameKindCount) {
    uint32_t onConnection = 0;
    uint32_t sameKind = 0;
    for (uint32_t i = 0; i < g_count; ++i) {
        const ZB_L2CAP_CHANNEL* c = &g_table[i];
        if (c->kind == ZB_L2CAP_CHANNEL_FREE || c->txQueue == nullptr) continue;
        if (c->txQueue->priority <= ZB_L2CAP_TX_HIGH_PRIORITY) continue;
        const ZB_HCI_CONNECTION* conn = c->dynamicPart ? c->dynamicPart->connection : nullptr;
        if (conn == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, 0xFFFF,
                   "L2CAP reserved priority channel does not contain valid ACL");
            continue;
        }
        if (conn == connection) ++onConnection;
        if (connection != nullptr && conn->kind == connection->kind) ++sameKind;
    }
    if (sameKindCount) *sameKindCount = sameKind;
    return onConnection;
}

uint32_t ZB_ChanMan_GetBrindleBytesReceived(void) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < g_count; ++i)
        if (g_table[i].kind == ZB_L2CAP_CHANNEL_BRINDLE) sum += g_table[i].bytesReceived;
    return sum;
}

uint32_t ZB_ChanMan_GetBrindleBytesWritten(void) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < g_count; ++i)
        if (g_table[i].kind == ZB_L2CAP_CHANNEL_BRINDLE) sum += g_table[i].bytesWritten;
    return sum;
}

// ---- Statedump -------------------------------------------------------------------------

namespace {

// One record's block without its closing line end.
ZB_STATUS formatBlock(ZB_VarString* out, const ZB_L2CAP_CHANNEL* c) {
    if (c->kind == ZB_L2CAP_CHANNEL_FIXED && c->fixedPart != nullptr) {
        const ZB_L2CAP_FIXED_INFO* f = c->fixedPart;
        return ZB_VarString_Printf(out, "FX cid=0x%x mtu=%d flushTO=%d %s", unsigned(c->cid),
                                   int(f->mtu), int(f->flushTimeout), modeName(f->mode));
    }
    if (isDynamicKind(c->kind) && c->dynamicPart != nullptr) {
        const ZB_L2CAP_DYNAMIC_INFO* d = c->dynamicPart;
        return ZB_VarString_Printf(
            out,
            "%slocalCID=0x%x remoteCID=0x%x psm=0x%x addr=%: inMTU=%d outMTU=%d outFlushTO=%d "
            "linkTO=%d \n",
            c->kind == ZB_L2CAP_CHANNEL_CO ? "CO " : "MAG", unsigned(c->cid), unsigned(d->remoteCid),
            unsigned(c->psm), d->address, int(d->inMtu), int(d->outMtu), int(d->outFlushTimeout),
            int(d->linkTimeout));
    }
    return ZB_VarString_PutStr(out, c->kind == ZB_L2CAP_CHANNEL_GROUP ? "CL " : "?? ");
}

bool hasErtmState(const ZB_L2CAP_CHANNEL* c) {
    return isDynamicKind(c->kind) && c->dynamicPart != nullptr &&
           c->dynamicPart->mode == ZB_L2CAP_MODE_ERTM;
}

// Writes each text line of `vs` as one state-dump line, then empties it.
void printLines(ZB_VarString* vs) {
    char* text = ZB_VarString_GetString(vs);
    for (char* line = text; line != nullptr && *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        if (*line != '\0') ZB_Printf("%s", line);
        line = end != nullptr ? end + 1 : nullptr;
    }
    vs->length = 0;
}

} // namespace

ZB_STATUS ZB_ChanMan_FormatChannels(ZB_VarString* out) {
    if (out == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_STATUS status = ZB_VarString_PutStr(out, "L2CAP data dump:\n");
    int blocks = 0;
    for (uint32_t i = 0; i < g_count && status == ZB_OK; ++i) {
        const ZB_L2CAP_CHANNEL* c = &g_table[i];
        if (c->kind == ZB_L2CAP_CHANNEL_FREE) continue;
        ++blocks;
        status = formatBlock(out, c);
        if (status == ZB_OK) status = ZB_VarString_PutStr(out, "\n");
    }
    if (status == ZB_OK) status = ZB_VarString_Printf(out, "%d channels in use\n", blocks);
    return status;
}

void ZB_L2CAP_DumpChannels(void) {
    if (!ZB_L2CAP_IsInitialized() || g_table == nullptr) return;
    ZB_VarString vs{};
    if (ZB_VarString_Alloc(&vs, 256) != ZB_OK) return;
    ZB_Printf("L2CAP data dump:");
    int blocks = 0;
    for (uint32_t i = 0; i < g_count; ++i) {
        ZB_L2CAP_CHANNEL* c = &g_table[i];
        if (c->kind == ZB_L2CAP_CHANNEL_FREE) continue;
        ++blocks;
        formatBlock(&vs, c);
        printLines(&vs);
        // The enhanced-retransmission state belongs inside the channel's block.
        if (hasErtmState(c)) BT_L2CAP_Flow_Dump(c);
    }
    ZB_VarString_Printf(&vs, "%d channels in use", blocks);
    printLines(&vs);
    ZB_VarString_Free(&vs);
    ZB_Sar_Dump();
}

// ---- Start-up hooks ----------------------------------------------------------------------

// The channel table's section of the stack dump.
void ZB_ChanMan_InstallHooks(void) {
    ZB_StackDump_AddSection(ZB_DUMP_L2CAP_CHANNELS, ZB_L2CAP_DumpChannels);
}

namespace {

const ZB_StartupHook kHooks(ZB_ChanMan_InstallHooks);

} // namespace
