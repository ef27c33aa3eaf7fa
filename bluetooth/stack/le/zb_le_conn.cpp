// LE links: the one pending connection attempt, its cancel and restart,
// connection and update completions, references, disconnection and
// master-side parameter updates. Upward news goes through the connection
// callback tables (zb_le_events.cpp).
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_internal.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

constexpr uint8_t kRandomAddress = 1;
constexpr uint16_t kDefaultCeLength = 12; // 7.5 ms
// The chipset whose data length extension is not used on LE links.
constexpr uint32_t kChipsetWithoutPeerLength = 8;

struct Attempt {
    uint8_t inProgress;
    uint8_t restart;
    uint8_t cancel;
    ConnectionInProgressStruct params;
};
Attempt g_attempt = {};

std::vector<std::unique_ptr<ZB_LE_CONNECTION>> g_links;

#define LE_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)
#define LE_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, __VA_ARGS__)

const ZB_HCI_CONTROLLER_INFO* controller() { return ZB_HCI_GetControllerInfo(); }

// The stored cost of a link's current lengths over its CE length.
void recomputeThroughput(ZB_HCI_CONNECTION* c, ZB_LE_CONNECTION* l) {
    const uint32_t ce = uint32_t(c->le.ceLength) * 625u;
    l->bytesPerInterval = LE_BytesPerInterval(c->le.maxRxOctets, c->le.maxTxOctets, ce, l->rxPhy, l->txPhy);
    l->throughput = LE_ThroughputKbps(c->le.maxRxOctets, c->le.maxTxOctets, ce, uint32_t(c->le.interval) * 5u / 4u,
                                      l->rxPhy, l->txPhy);
}

bool anyLinkSettingUp() {
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c))
        if (c->le.readyState != LE_READY_IDLE) return true;
    return false;
}

// Checks 1 and 2 of both kinds of attempt.
ZB_STATUS checkAttempt() {
    if (g_attempt.inProgress) {
        LE_LOG(ZB_DEVMGR_CONNECTION_LIST_FULL, "Cannot connect to device, pending attempt already in progress.");
        return ZB_DEVMGR_CONNECTION_LIST_FULL;
    }
    if (g_attempt.cancel) {
        LE_LOG(ZB_DEVMGR_BUSY, "Cannot connect to device, pending cancel connection already in progress.");
        return ZB_DEVMGR_BUSY;
    }
    return ZB_OK;
}

ZB_STATUS checkRanges(uint16_t scanInterval, uint16_t scanWindow, uint16_t latency) {
    if (scanInterval < 4 || scanInterval > 16384) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid scan interval %d", int(scanInterval));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (scanWindow < 4 || scanWindow > 16384) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid scan window %d", int(scanWindow));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (latency > 500) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid connection latency %d", int(latency));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return ZB_OK;
}

// Check 5: the interval in 1.25 ms units.
ZB_STATUS intervalUnits(uint16_t ms, uint32_t* units) {
    *units = uint32_t(ms) * 4u / 5u;
    if (*units < 6 || *units > 3200) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid connection interval %dms", int(ms));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return ZB_OK;
}

// Check 6, and the supervision timeout it bounds (10 ms units).
ZB_STATUS supervisionFor(uint16_t latency, uint32_t maxUnits, uint16_t ms, uint16_t* timeout) {
    const uint32_t span = (3u * latency + 3u) * maxUnits;
    if (span >= 601) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS,
               "Connection latency (%d) and connection interval (%d ms) are in a range taht will cause issues",
               int(latency), int(ms));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    uint32_t t = maxUnits * 5u / 4u;
    if (span > t) t = span;
    *timeout = uint16_t(t > 600 ? 600 : t);
    return ZB_OK;
}

// LE Create Connection to typedPeer, or through the white list without one;
// the attempt is stored once the controller has it.
ZB_STATUS startAttempt(const uint8_t* typedPeer, uint16_t scanInterval, uint16_t scanWindow, uint16_t ms,
                       uint32_t minUnits, uint32_t maxUnits, uint16_t latency, uint16_t timeout, uint16_t ceLength) {
    static const uint8_t kAnyPeer[ZB_HCI_TYPED_ADDR_LEN] = {};
    const uint8_t* peer = typedPeer != nullptr ? typedPeer : kAnyPeer;
    uint8_t local[ZB_HCI_TYPED_ADDR_LEN];
    LE_GAP_GetLocalAddress(local);
    LE_NOTE("Connecting with interval:%dms-%dms, latency=%d, timeout=%dms", int(minUnits * 5 / 4),
            int(maxUnits * 5 / 4), int(latency), int(timeout) * 10);
    const ZB_STATUS s = ZB_HCI_SendEventCommand(
        ZB_HCI_CMD_ID_LE_CREATE_CONNECTION, unsigned(scanInterval), unsigned(scanWindow), typedPeer != nullptr ? 0u : 1u,
        unsigned(peer[0]), peer + 1, unsigned(local[0]), unsigned(minUnits), unsigned(maxUnits), unsigned(latency),
        unsigned(timeout), 2u, unsigned(ceLength));
    if (s != ZB_OK) {
        if (typedPeer != nullptr) LE_LOG(s, "Could not connect to device %!", unsigned(s));
        else LE_LOG(s, "Could not start auto-connect : %!", unsigned(s));
        return s;
    }
    g_attempt.inProgress = 1;
    ConnectionInProgressStruct& p = g_attempt.params;
    p.directed = typedPeer != nullptr ? 1 : 0;
    std::memcpy(p.address, peer, sizeof p.address);
    p.scanInterval = scanInterval;
    p.scanWin = scanWindow;
    p.connectionInt = ms;
    p.ConnectionLatency = latency;
    p.supervisionTO = timeout;
    p.CELen = ceLength;
    return ZB_OK;
}

// The pair of a directed attempt; a maximum below 9 units uses itself as
// the minimum, so the pair stays ordered.
void directedPair(uint32_t maxUnits, uint32_t* minUnits) { *minUnits = maxUnits > 16 ? maxUnits - 8 : (maxUnits < 8 ? maxUnits : 8); }

void whiteListPair(uint32_t f, uint32_t* minUnits, uint32_t* maxUnits) {
    if (f + 8 >= 3200) {
        *minUnits = f - 16;
        *maxUnits = f;
    } else if (f > 14) {
        *minUnits = f - 8;
        *maxUnits = f + 8;
    } else {
        *minUnits = f;
        *maxUnits = f + 16;
    }
}

ZB_STATUS reissueAttempt() {
    const ConnectionInProgressStruct p = g_attempt.params;
    return p.directed ? LE_CreateConnection(p.address, p.scanInterval, p.scanWin, p.connectionInt,
                                            p.ConnectionLatency, p.CELen)
                      : LE_CreateAutoConnection(p.scanInterval, p.scanWin, p.connectionInt, p.ConnectionLatency,
                                                p.CELen);
}

} // namespace

// ---- LE's part of each link -------------------------------------------------------------

ZB_LE_CONNECTION* LE_GetConnection(const ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return nullptr;
    for (auto& l : g_links)
        if (l->connection == connection) return l.get();
    return nullptr;
}

ZB_LE_CONNECTION* LE_AddConnectionState(ZB_HCI_CONNECTION* connection) {
    if (ZB_LE_CONNECTION* l = LE_GetConnection(connection)) {
        *l = {};
        l->connection = connection;
        return l;
    }
    auto l = std::make_unique<ZB_LE_CONNECTION>();
    *l = {};
    l->connection = connection;
    g_links.push_back(std::move(l));
    return g_links.back().get();
}

void LE_RemoveConnectionState(ZB_HCI_CONNECTION* connection) {
    for (size_t i = 0; i < g_links.size(); ++i) {
        if (g_links[i]->connection != connection) continue;
        g_links[i] = std::move(g_links.back());
        g_links.pop_back();
        return;
    }
}

void LE_RemoveAllConnectionState(void) { g_links.clear(); }

bool LE_LocalSupportsDataLength(void) { return (controller()->leFeatures[0] & 0x20) != 0; }
bool LE_LocalSupports2M(void) { return (controller()->leFeatures[1] & 0x01) != 0; }
bool LE_LocalSupportsSlaveFeatureExchange(void) { return (controller()->leFeatures[0] & 0x08) != 0; }
bool LE_LocalSupportsChannelSelection2(void) { return (controller()->leFeatures[1] & 0x40) != 0; }

// ---- The connection attempt -------------------------------------------------------------

ZB_STATUS LE_CreateConnection(const uint8_t* typedAddr, uint16_t scanInterval, uint16_t scanWindow,
                              uint16_t connectionIntervalMs, uint16_t latency, uint16_t ceLength) {
    if (!ZB_InitFlags_IsSet(ZB_MODULE_LE)) return ZB_STATUS_NOT_INITIALIZED;
    if (typedAddr == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (ZB_STATUS s = checkAttempt(); s != ZB_OK) return s;
    ZB_HCI_CONNECTION* existing = ZB_HCI_LeConnectionFromAddr(typedAddr);
    if (existing != nullptr && existing->le.state != ZB_HCI_CONN_DISCONNECTED) {
        LE_LOG(ZB_STATUS_ALREADY_CONNECTED, "Already connected to this address.");
        return ZB_STATUS_ALREADY_CONNECTED;
    }
    if (ZB_STATUS s = checkRanges(scanInterval, scanWindow, latency); s != ZB_OK) return s;
    uint32_t maxUnits = 0, minUnits = 0;
    if (ZB_STATUS s = intervalUnits(connectionIntervalMs, &maxUnits); s != ZB_OK) return s;
    uint16_t timeout = 0;
    if (ZB_STATUS s = supervisionFor(latency, maxUnits, connectionIntervalMs, &timeout); s != ZB_OK) return s;
    directedPair(maxUnits, &minUnits);
    return startAttempt(typedAddr, scanInterval, scanWindow, connectionIntervalMs, minUnits, maxUnits, latency,
                        timeout, ceLength);
}

ZB_STATUS LE_CreateAutoConnection(uint16_t scanInterval, uint16_t scanWindow, uint16_t connectionIntervalMs,
                                  uint16_t latency, uint16_t ceLength) {
    if (!ZB_InitFlags_IsSet(ZB_MODULE_LE)) return ZB_STATUS_NOT_INITIALIZED;
    if (ZB_STATUS s = checkAttempt(); s != ZB_OK) return s;
    if (ZB_STATUS s = checkRanges(scanInterval, scanWindow, latency); s != ZB_OK) return s;
    uint32_t f = 0;
    if (ZB_STATUS s = intervalUnits(connectionIntervalMs, &f); s != ZB_OK) return s;
    uint32_t minUnits = 0, maxUnits = 0;
    whiteListPair(f, &minUnits, &maxUnits);
    uint16_t timeout = 0;
    if (ZB_STATUS s = supervisionFor(latency, maxUnits, connectionIntervalMs, &timeout); s != ZB_OK) return s;
    return startAttempt(nullptr, scanInterval, scanWindow, connectionIntervalMs, minUnits, maxUnits, latency, timeout,
                        ceLength);
}

ZB_STATUS LE_CancelConnection(uint8_t restart) {
    if (!g_attempt.inProgress) return anyLinkSettingUp() ? ZB_DEVMGR_CONNECTION_PENDING_READY : ZB_DEVMGR_NO_CONNECTION;
    if (g_attempt.cancel && restart == 0) {
        g_attempt.restart = 0;
        return ZB_OK;
    }
    g_attempt.restart = restart;
    const ZB_STATUS s =
        ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_CREATE_CONNECTION_CANCEL, ZB_HCI_CB(LE_CancelConnectionComplete));
    if (s != ZB_OK) {
        LE_LOG(s, "Failed to cancel a connection : %!", unsigned(s));
        return s;
    }
    g_attempt.cancel = 1;
    return ZB_OK;
}

ZB_STATUS LE_RestartConnectionAttempt(uint8_t whiteListChange) {
    if (whiteListChange || !g_attempt.inProgress || g_attempt.restart) return ZB_OK;
    return LE_CancelConnection(1);
}

bool LE_IsConnectionInProgress(void) { return g_attempt.inProgress != 0; }
bool LE_IsCancelInProgress(void) { return g_attempt.cancel != 0; }

bool LE_PendingConnectionUsesScan(uint16_t scanInterval, uint16_t scanWindow) {
    return g_attempt.inProgress && g_attempt.params.scanInterval == scanInterval &&
           g_attempt.params.scanWin == scanWindow;
}

void LE_ResetConnectionAttempt(void) { g_attempt = {}; }

// A requested restart re-issues the stored attempt once, after the old one
// has ended, in whichever order the controller reports the cancel's
// completion and the attempt's end: whichever of the two comes last issues
// it again.
static void restartAttempt() {
    g_attempt.restart = 0;
    g_attempt.inProgress = 0;
    const ZB_STATUS s = reissueAttempt();
    if (s == ZB_OK) return;
    LE_LOG(s, "Could not restart the connection attempt %!", unsigned(s));
    LE_NotifyConnectionAttemptEnded(s);
}

void LE_CancelConnectionComplete(ZB_STATUS status) {
    g_attempt.cancel = 0;
    const bool restart = g_attempt.restart != 0;
    if (status == ZB_HCIERR_COMMAND_DISALLOWED) {
        g_attempt.inProgress = 0;
    } else if (status == ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER) {
        if (!g_attempt.inProgress && !restart) ZB_SoftAssert();
        if (restart) return restartAttempt();
        g_attempt.inProgress = 0;
        g_attempt.params.directed = 0;
    } else if (status == ZB_OK) {
        if (!g_attempt.inProgress && !restart) ZB_SoftAssert();
        if (restart) {
            // Still pending: its end (a failed connection complete) issues it again.
            if (g_attempt.inProgress) return;
            return restartAttempt();
        }
    } else {
        LE_LOG(status, "Unexpected error code %! for connection cancel.", unsigned(status));
    }
    g_attempt.restart = 0;
    if (!restart) LE_NotifyConnectionAttemptEnded(status);
}

// ---- Links ----------------------------------------------------------------------------------

ZB_STATUS LE_DisconnectWithReason(ZB_HCI_CONNECTION* connection, uint8_t reason) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        LE_LOG(ZB_DEVMGR_NO_SUCH_CONNECTION, "This handle is not a LE connection.");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    if (connection->le.state == ZB_HCI_CONN_DISCONNECTED) return ZB_OK;
    const ZB_STATUS s = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, connection, unsigned(reason));
    if (s != ZB_OK) {
        LE_LOG(s, "Could not disconnect LE device %!", unsigned(s));
        return s;
    }
    connection->le.state = ZB_HCI_CONN_DISCONNECTED;
    return ZB_OK;
}

void LE_IncConnectionRef(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        ZB_SoftAssert();
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "This command is only available to LE devices.");
        return;
    }
    std::atomic_ref<int32_t> refs(connection->le.refCount);
    int32_t now = refs.load();
    while (now < 255 && !refs.compare_exchange_weak(now, now + 1)) {
    }
    if (now >= 255) LE_NOTE("Reached max connection retain count. Not incrementing ref count");
}

void LE_DecConnectionRef(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "LE connection is invalid, can't decrement");
        return;
    }
    std::atomic_ref<int32_t> refs(connection->le.refCount);
    int32_t now = refs.load();
    while (now > 0 && now < 255 && !refs.compare_exchange_weak(now, now - 1)) {
    }
    if (now >= 255) LE_NOTE("Reached max connection retain count. Not decrementing ref count");
    else if (now <= 0) ZB_SoftAssert();
}

ZB_STATUS LE_UpdateConnectionParameters(ZB_HCI_CONNECTION* connection, uint16_t intervalMin, uint16_t intervalMax,
                                        uint16_t latency, uint16_t timeout, uint16_t ceMin, uint16_t ceMax) {
    ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (!ZB_HCI_IsLeConnection(connection) || l == nullptr) {
        LE_LOG(ZB_DEVMGR_NO_SUCH_CONNECTION, "Connection handle is invalid.");
        return ZB_DEVMGR_NO_SUCH_CONNECTION;
    }
    if (connection->le.role == ZB_HCI_ROLE_SLAVE) {
        LE_LOG(ZB_STATUS_INVALID_ROLE, "Can't send a connection update as a slave.");
        return ZB_STATUS_INVALID_ROLE;
    }
    if (intervalMax < intervalMin || uint32_t(timeout) * 10u < intervalMax) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Max interval should not be lower than min or larger than timeout");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    LE_NOTE("new connection parameters interval %dms-%dms, timeout=%dms, CE %d-%d latency=%d", int(intervalMin * 5 / 4),
            int(intervalMax * 5 / 4), int(timeout) * 10, int(ceMin), int(ceMax), int(latency));
    LE_NOTE("current connection params interval %dms-%dms, timeout=%dms, CE %d-%d latency=%d",
            int(l->intervalMinimum * 5 / 4), int(l->intervalMaximum * 5 / 4), int(connection->le.supervisionTimeout) * 10,
            int(l->ceMinimum), int(connection->le.ceLength), int(connection->le.latency));
    if (ceMin == l->ceMinimum && ceMax == connection->le.ceLength && intervalMax == l->intervalMaximum &&
        intervalMin == l->intervalMinimum && timeout == connection->le.supervisionTimeout &&
        latency == connection->le.latency) {
        LE_NOTE("Ignoring request to update parameters since we are already configured for the same values");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (l->updatePending) {
        const uint16_t saved[6] = {intervalMin, intervalMax, latency, timeout, ceMin, ceMax};
        std::memcpy(l->savedUpdate, saved, sizeof saved);
        LE_NOTE("Controller connection update pending, saving: interval %dms-%dms, timeout=%dms, CE %d-%d",
                int(intervalMin * 5 / 4), int(intervalMax * 5 / 4), int(timeout) * 10, int(ceMin), int(ceMax));
        return ZB_OK;
    }
    LE_NOTE("Sending parameters to controller");
    const ZB_STATUS s = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_LE_CONNECTION_UPDATE, connection, unsigned(intervalMin),
                                                unsigned(intervalMax), unsigned(latency), unsigned(timeout),
                                                unsigned(ceMin), unsigned(ceMax));
    if (s != ZB_OK) return s;
    if (ceMax != connection->le.ceLength) l->pendingCeLength = ceMax;
    l->pendingCeMinimum = ceMin;
    l->pendingIntervalMaximum = intervalMax;
    l->pendingIntervalMinimum = intervalMin;
    l->updatePending = 1;
    return ZB_OK;
}

ZB_STATUS LE_SendReadRemoteVersion(ZB_HCI_CONNECTION* connection) {
    return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_READ_REMOTE_VER_INFO, connection);
}

ZB_STATUS LE_ReadRemoteUsedFeatures(ZB_HCI_CONNECTION* connection) {
    return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_LE_READ_REMOTE_USED_FEATURES, connection);
}

bool LE_ConnectionHasInterval(const ZB_HCI_CONNECTION* connection, uint16_t interval) {
    return ZB_HCI_IsLeConnection(connection) && connection->le.interval == interval;
}

// ---- Event handlers -------------------------------------------------------------------------

void LE_ConnectionFailed(ZB_STATUS status) {
    if (g_attempt.restart) {
        // The cancelled attempt has ended; once the cancel has completed too
        // it is issued again.
        g_attempt.inProgress = 0;
        if (!g_attempt.cancel) restartAttempt();
        return;
    }
    g_attempt.inProgress = 0;
    g_attempt.restart = 0;
    g_attempt.params.directed = 0;
    const uint8_t* address = g_attempt.params.address;
    if (status == ZB_HCIERR_ACL_CONNECTION_ALREADY_EXISTS)
        LE_LOG(status, "%s connection with %: failed with result %!", "Outgoing", address + 1, unsigned(status));
    else if (status == ZB_HCIERR_MAX_NUM_OF_CONNECTIONS)
        LE_LOG(status, "LE Connection Complete with result %!. Lets tell the upper layer about this.", unsigned(status));
    GAP_ConnectionCompleteCallback(address, nullptr, status);
    ZB_HCI_DumpTopology();
}

void LE_ConnectionComplete(uint8_t hciStatus, uint16_t handle, uint8_t role, const uint8_t* typedPeer,
                           uint16_t interval, uint16_t latency, uint16_t timeout, uint8_t clockAccuracy) {
    const ZB_STATUS status = ZB_HCI_ErrorToStatus(hciStatus);
    if (status != ZB_OK) {
        if (status == ZB_HCIERR_ACL_CONNECTION_ALREADY_EXISTS && !g_attempt.restart) {
            if (ZB_HCI_CONNECTION* known = ZB_HCI_ConnectionFromHandle(handle); ZB_HCI_IsLeConnection(known)) {
                g_attempt.inProgress = 0;
                g_attempt.params.directed = 0;
                GAP_ConnectionCompleteCallback(typedPeer, known, status);
                ZB_HCI_DumpTopology();
                return;
            }
        }
        LE_ConnectionFailed(status);
        return;
    }
    const bool attemptPending = g_attempt.inProgress != 0;
    const uint16_t attemptCe = g_attempt.params.CELen;
    if (role == 0) {
        g_attempt.inProgress = 0;
        g_attempt.restart = 0;
        g_attempt.params.directed = 0;
    }
    // A controller that reports a handle still in use is not believed: the
    // link that holds the handle stays, and the daemon keeps running.
    if (ZB_HCI_CONNECTION* owner = ZB_HCI_ConnectionFromHandle(handle); owner != nullptr) {
        LE_LOG(ZB_STATUS_ALREADY_CONNECTED, "We already have that LM handle(%x).... This is bad.", unsigned(handle));
        ZB_HCI_DumpTopology();
        ZB_SoftAssert();
        return;
    }
    uint8_t identity[ZB_HCI_TYPED_ADDR_LEN] = {};
    uint8_t resolved = 0;
    bool duplicate = false;
    if (typedPeer[0] == kRandomAddress && typedPeer[1] >= 64) {
        (void)ZB_SMP_ResolveAddress(typedPeer, identity, &resolved);
        if (resolved) {
            ZB_HCI_CONNECTION* previous = ZB_HCI_LeConnectionFromAddr(identity);
            if (previous != nullptr && previous->le.state != ZB_HCI_CONN_DISCONNECTED) {
                LE_LOG(ZB_STATUS_ALREADY_CONNECTED,
                       "%: is already connected (previous handle=%p lmHandle=%x randomAddress=%:)", identity + 1,
                       static_cast<void*>(previous), unsigned(previous->lmHandle), typedPeer + 1);
                duplicate = true;
            }
        }
    }
    ZB_HCI_CONNECTION* record = ZB_HCI_AllocLeConnection(typedPeer);
    ZB_LE_CONNECTION* l = record != nullptr ? LE_AddConnectionState(record) : nullptr;
    if (l == nullptr) {
        LE_LOG(ZB_STATUS_NO_RESOURCES, "Could not create connection for address %:", typedPeer + 1);
        if (record != nullptr) ZB_HCI_ReleaseConnection(record);
        return;
    }
    record->lmHandle = handle;
    record->le.state = ZB_HCI_CONN_POST_CONNECT_BUSY;
    record->le.interval = interval;
    record->le.latency = latency;
    record->le.supervisionTimeout = timeout;
    record->le.role = role != 0 ? ZB_HCI_ROLE_SLAVE : ZB_HCI_ROLE_MASTER;
    record->le.maxTxOctets = 27;
    record->le.maxRxOctets = 27;
    record->le.readyState = LE_READY_CONNECTION_COMPLETE;
    record->le.ceLength = attemptPending && attemptCe != 0 ? attemptCe : kDefaultCeLength;
    l->masterClockAccuracy = clockAccuracy;
    l->maxTxTime = 328;
    l->maxRxTime = 328;
    l->allTimeMaxRxOctets = 27;
    l->rxPhy = 1;
    l->txPhy = 1;
    recomputeThroughput(record, l);
    ZB_HCIFlow_ConnectionAdded(record);
    LE_GAP_GetLocalAddress(l->localAddr);
    if (duplicate) {
        LE_NOTE("Disconnecting duplicate lmHandle=0x%x", unsigned(handle));
        record->le.state = ZB_HCI_CONN_CONNECTED;
        (void)LE_DisconnectWithReason(record, 0x13);
        ZB_HCI_DumpTopology();
        return;
    }
    if (resolved) {
        record->le.hasIdentity = 1;
        std::memcpy(record->le.identityAddr, identity, sizeof identity);
    }
    GAP_ConnectionCompleteCallback(typedPeer, record, ZB_OK);
    if (record->le.state == ZB_HCI_CONN_POST_CONNECT_BUSY) record->le.state = ZB_HCI_CONN_CONNECTED;
    ZB_HCI_DumpTopology();
}

void LE_ConnectionUpdateComplete(uint8_t hciStatus, uint16_t handle, uint16_t interval, uint16_t latency,
                                 uint16_t timeout) {
    ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
    ZB_LE_CONNECTION* l = LE_GetConnection(c);
    if (!ZB_HCI_IsLeConnection(c) || l == nullptr) {
        LE_NOTE("We are not tracking this LM handle...");
        return;
    }
    const ZB_STATUS status = ZB_HCI_ErrorToStatus(hciStatus);
    c->le.interval = interval;
    c->le.latency = latency;
    c->le.supervisionTimeout = timeout;
    l->updatePending = 0;
    if (status != ZB_OK) {
        LE_LOG(status, "Connection Update Completed with error %!", unsigned(status));
        if (status != ZB_HCIERR_LMP_RESPONSE_TIMEOUT) ZB_SoftAssert();
    } else {
        if (l->pendingCeLength != 0) {
            c->le.ceLength = l->pendingCeLength;
            l->pendingCeLength = 0;
        }
        if (c->le.maxTxOctets > 27 || c->le.maxRxOctets > 27) {
            const ZB_STATUS r = LE_ScaleDataLength(c);
            if (r != ZB_OK && r != LE_LENGTH_ALREADY_BEST_FIT)
                LE_LOG(r, "Connection Update Completed with error %!", unsigned(r));
        } else {
            recomputeThroughput(c, l);
        }
        if (l->pendingCeMinimum != 0) l->ceMinimum = l->pendingCeMinimum;
        if (l->pendingIntervalMaximum != 0) l->intervalMaximum = l->pendingIntervalMaximum;
        if (l->pendingIntervalMinimum != 0) l->intervalMinimum = l->pendingIntervalMinimum;
        l->pendingCeMinimum = l->pendingIntervalMaximum = l->pendingIntervalMinimum = 0;
    }
    if (l->savedUpdate[3] != 0) {
        uint16_t s[6];
        std::memcpy(s, l->savedUpdate, sizeof s);
        std::memset(l->savedUpdate, 0, sizeof l->savedUpdate);
        const ZB_STATUS r = LE_UpdateConnectionParameters(c, s[0], s[1], s[2], s[3], s[4], s[5]);
        if (r != ZB_OK) LE_LOG(r, "Error executing pending connection update with %!", unsigned(r));
    }
    LE_NotifyConnectionUpdate(c, c->le.interval, c->le.latency, c->le.supervisionTimeout, c->le.ceLength);
}

void LE_DisconnectionComplete(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    if (connection == nullptr) {
        LE_NOTE("ZB_HCIEventHandler_DisconnectionComplete no connection handle: reason %! ignoring", unsigned(reason));
        return;
    }
    // HCI releases a record nobody held; one whose holders all let go
    // during the callbacks is released here.
    const int32_t heldOnEntry = std::atomic_ref<int32_t>(connection->le.refCount).load();
    ZB_L2CAP_HandleLinkDown(connection, reason);
    LE_NotifyDisconnection(connection, reason);
    if (heldOnEntry != 0 && std::atomic_ref<int32_t>(connection->le.refCount).load() == 0)
        ZB_HCI_ReleaseConnection(connection);
    ZB_HCI_DumpTopology();
}

void LE_ReadRemoteUsedFeaturesComplete(ZB_STATUS status, uint16_t handle, const uint8_t* features) {
    ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
    ZB_LE_CONNECTION* l = LE_GetConnection(c);
    if (status != ZB_OK) LE_LOG(status, "Remote used features error: %!", unsigned(status));
    if (!ZB_HCI_IsLeConnection(c) || l == nullptr) {
        LE_LOG(ZB_STATUS_INVALID_HANDLE, "Invaid LM handle %x", unsigned(handle));
        return;
    }
    if (status == ZB_OK) {
        std::memcpy(l->remoteFeatures, features, sizeof l->remoteFeatures);
        if (ZB_VSC_GetChipsetId() == kChipsetWithoutPeerLength) l->remoteFeatures[0] &= uint8_t(~0x20);
    }
    LE_RemoteFeaturesReceived(status, c, l->remoteFeatures);
}

void LE_DumpConnectionState(void) {
    const ConnectionInProgressStruct& p = g_attempt.params;
    const ZB_HCI_CONTROLLER_INFO* info = controller();
    (void)info;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "LE_Connection:\n");
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE,
                "lConnectionInProgress:%x lCancelConnectionInProgress:%x lRestartConnectionInProgress:%x\n",
                unsigned(g_attempt.inProgress), unsigned(g_attempt.cancel), unsigned(g_attempt.restart));
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE,
                "ConnectionInProgressStruct: directed: address:%: scanInterval:%x scanWin:%x connectionInt:%x "
                "ConnectionLatency:%x supervisionTO:%x CELen:%x\n",
                p.address + 1, unsigned(p.scanInterval), unsigned(p.scanWin), unsigned(p.connectionInt),
                unsigned(p.ConnectionLatency), unsigned(p.supervisionTO), unsigned(p.CELen));
    const LE_CONTROLLER_INFO* le = LE_GetControllerInfo();
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, "Local EDL support: maxTxOctets %d, maxTxTime %d, maxRxOctets %d, maxRxTime %d\n\n",
                int(le->maxTxOctets), int(le->maxTxTime), int(le->maxRxOctets), int(le->maxRxTime));
}
