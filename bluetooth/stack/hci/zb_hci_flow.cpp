// HCI data flow control.
#include "bluetooth/stack/hci/zb_hci_flow.h"

#include <cstring>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_layers.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

std::atomic<uint8_t> _ZB_HCIAPI_ReadyToTransmitOther{0};
std::atomic<uint8_t> _ZB_HCIAPI_ReadyToTransmitAcl{0};
std::atomic<uint8_t> _ZB_HCIAPI_ReadyToTransmitLe{0};
uint8_t gAssertOnControllerFlowPRoblems = 0;

namespace {

HciFlow flow{};

// Kinds of the data packets the transport accepted for later writing, oldest
// first. Its send-completed report names only "ACL data", so this says
// whether the ACL or the own LE pool's packet finished. At most one of each
// is in flight (each pool waits for its transport-ready flag).
enum : uint8_t { PENDING_ACL = 1, PENDING_LE = 2 };
uint8_t pending[2];
uint8_t pendingCount = 0;

constexpr uint16_t POWER_HOLD_TICKS = 20;  // 2 s

void pushPending(uint8_t kind) {
    if (pendingCount < 2) pending[pendingCount++] = kind;
}

void dropPending(uint8_t kind) {
    uint8_t kept = 0;
    for (uint8_t i = 0; i < pendingCount; ++i)
        if (pending[i] != kind) pending[kept++] = pending[i];
    pendingCount = kept;
}

bool hciReady() { return ZB_HCI_GetState() == ZB_HCI_STATE_READY; }

const ZB_HCI_DATA_CALLBACKS* callbacks() { return ZB_HCI_GetDataCallbacks(); }

void readyToSend(uint8_t kind) {
    const ZB_HCI_DATA_CALLBACKS* cb = callbacks();
    if (cb && cb->readyToSend) cb->readyToSend(0, kind);
}

// The may-send flags change for every packet sent and every buffer
// returned, always under the stack lock. A release store is enough for
// their readers (no one orders them against another atomic) and, unlike
// the default sequentially consistent one, waits for no store buffer to
// drain: right after a packet's bytes were copied that wait was the
// greater part of the write.
void publish(std::atomic<uint8_t>& flag, bool value) { flag.store(value ? 1 : 0, std::memory_order_release); }

void packetSent(ZB_HCI_CONNECTION* c) {
    const ZB_HCI_DATA_CALLBACKS* cb = callbacks();
    if (cb && cb->packetSent) cb->packetSent(c);
}

uint16_t aclReserve() { return flow.needScoBuffers ? 2 : 0; }

bool aclCanSend() { return flow.aclTransportReady && flow.curNumAclSlotsAvail > aclReserve(); }

bool ownLeCanSend() { return flow.leTransportReady && flow.curNumLeSlotsAvail > 0; }

bool leCanSend() { return flow.sharedACLandLEbuffers ? aclCanSend() : ownLeCanSend(); }

void recomputeAcl() { publish(_ZB_HCIAPI_ReadyToTransmitAcl, aclCanSend()); }

bool nonFlushableSupported() {
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return info && (info->features[0][6] & 0x40) != 0;  // LMP feature bit 54
}

bool rxFlowEnabled(uint32_t which) {
    const auto* cfg = static_cast<const ZB_HciConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_HCI));
    return cfg && cfg->flags[which] != 0;
}

bool isBroadcast(const ZB_HCI_CONNECTION* c) {
    return c == ZB_HCI_ActiveBroadcastConnection() || c == ZB_HCI_PiconetBroadcastConnection();
}

bool inSniff(const ZB_HCI_CONNECTION* c) { return (c->acl.mode & ZB_HCI_MODE_MASK) == ZB_HCI_MODE_SNIFF; }

// ---- Receive power hold --------------------------------------------------------------------

void armPowerHold();

void powerHoldFired(ZB_DispatchArg*) {
    flow.powerHoldTimer = 0;
    if (flow.powerHoldCount == 0) {
        if (flow.powerHoldTaken) ZB_PowerAssertion_Release();
        flow.powerHoldTaken = 0;
        return;
    }
    flow.powerHoldCount = 0;
    armPowerHold();
}

void armPowerHold() {
    ZB_DispatchHandle h = 0;
    if (ZB_Dispatch_RegisterTimedFunc(powerHoldFired, nullptr, POWER_HOLD_TICKS, &h) == ZB_OK)
        flow.powerHoldTimer = h;
}

void powerHoldPacket() {
    if (flow.powerHoldTimer && ZB_Dispatch_IsFuncRegistered(flow.powerHoldTimer)) {
        ++flow.powerHoldCount;
        return;
    }
    flow.powerHoldCount = 0;
    if (!flow.powerHoldTaken) {
        ZB_PowerAssertion_Take();
        flow.powerHoldTaken = 1;
    }
    armPowerHold();
}

void stopPowerHold() {
    if (flow.powerHoldTimer && ZB_Dispatch_IsFuncRegistered(flow.powerHoldTimer))
        ZB_Dispatch_CancelFunc(flow.powerHoldTimer);
    flow.powerHoldTimer = 0;
    if (flow.powerHoldTaken) ZB_PowerAssertion_Release();
    flow.powerHoldTaken = 0;
    flow.powerHoldCount = 0;
}

// ---- Receive ---------------------------------------------------------------------------------

void countReceive(ZB_HCIFLOW_RX& rx, uint16_t handle) {
    rx.lmHandle = handle;
    ++rx.numOutstandingReceives;
}

void hostNumCompleted(ZB_HCIFLOW_RX& rx) {
    if (rx.flowIsPaused || rx.numOutstandingReceives == 0) return;
    ZB_STATUS s = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_HOST_NUM_COMPLETED_PKTS, nullptr,
                                     static_cast<unsigned>(rx.lmHandle),
                                     static_cast<unsigned>(rx.numOutstandingReceives));
    if (s == ZB_OK)
        rx.numOutstandingReceives = 0;
    else
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, s, "ZB_HCICMD_HostNumberOfCompletedPackets failed: %!", s);
}

void aclReceive(uint16_t handleWord, uint16_t length, const uint8_t* payload) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
               "ZB_HCIIfc_AclPacketReceived, HCI not initialized - discarding data");
        return;
    }
    if (length == 0) return;
    uint8_t pb;
    switch (handleWord & 0x3000) {
    case 0x2000: pb = 2; break;
    case 0x1000: pb = 1; break;
    case 0x3000: pb = 3; break;
    default: pb = nonFlushableSupported() ? 0 : 3; break;
    }
    uint8_t bc;
    switch (handleWord & 0xC000) {
    case 0x4000: bc = 4; break;
    case 0x8000: bc = 3; break;
    case 0xC000: bc = 5; break;
    default: bc = 0; break;
    }
    const uint16_t handle = handleWord & 0x0FFF;
    ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
    const ZB_HCI_DATA_CALLBACKS* cb = callbacks();
    if (!c) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "connection handle %p is invalid, ignoring ACL packet.",
               reinterpret_cast<const void*>(static_cast<uintptr_t>(handle)));
        return;
    }
    switch (c->kind) {
    case ZB_HCI_CONN_KIND_SCO:
        ZB_SoftAssert();
        return;
    case ZB_HCI_CONN_KIND_OTHER:
        if (c->other.state == ZB_HCI_OTHER_DISCONNECTING)
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
                   "Received Other data for disconnecting handle %d, discarding packet", handle);
        else if (cb && cb->aclDataReceived)
            cb->aclDataReceived(c, pb, bc, payload, length);
        return;
    case ZB_HCI_CONN_KIND_LE:
    case ZB_HCI_CONN_KIND_ACL: {
        const bool le = c->kind == ZB_HCI_CONN_KIND_LE;
        ZB_HCIFLOW_RX& rx = le ? flow.leRx : flow.aclRx;
        countReceive(rx, handle);
        const uint8_t state = le ? c->le.state : c->acl.state;
        if (state == ZB_HCI_CONN_DISC_IN_PROGRESS)
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
                   "Received ACL data for disconnecting handle %d, discarding packet", handle);
        else if (cb && cb->aclDataReceived)
            cb->aclDataReceived(c, pb, bc, payload, length);
        if (rxFlowEnabled(le ? ZB_HCI_CFG_LE_FLOW_CONTROL : ZB_HCI_CFG_ACL_FLOW_CONTROL)) hostNumCompleted(rx);
        return;
    }
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_HANDLE,
               "Received ACL data for unknown handle %d, discarding packet", handle);
        return;
    }
}

void scoReceive(uint16_t handleWord, const uint8_t* payload, uint16_t length) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
               "ZB_HCIIfc_ScoPacketReceived, HCI not initialized - discarding data, status %!",
               ZB_STATUS_INVALID_STATE);
        return;
    }
    const uint16_t handle = handleWord & 0x0FFF;
    const bool enabled = rxFlowEnabled(ZB_HCI_CFG_SYNC_FLOW_CONTROL);
    if (enabled) countReceive(flow.scoRx, handle);
    ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
    if (!c || c->kind != ZB_HCI_CONN_KIND_SCO) {
        if (c) ZB_SoftAssert();
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_HANDLE,
               "Received SCO data for unknown handle %d, discarding packet. Status %!", handle,
               ZB_STATUS_INVALID_HANDLE);
    } else if (c->sco.disconnected || !c->sco.aclConnection ||
               c->sco.aclConnection->acl.state == ZB_HCI_CONN_DISC_IN_PROGRESS) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
               "Received SCO data for disconnecting handle %d, discarding packet. Status %!", handle,
               ZB_STATUS_INVALID_STATE);
    } else {
        ZB_HCI_TO_DEVMGR(scoDataReceived, c, payload, length, static_cast<uint8_t>((handleWord >> 12) & 0x3));
    }
    if (enabled) hostNumCompleted(flow.scoRx);
}

// The ACL, LE and OTHER links still up, leaving out `except` (the link
// being removed is still listed while its removal runs).
uint32_t liveAcl(const ZB_HCI_CONNECTION* except) {
    uint32_t n = 0;
    ZB_HCI_CONNECTION* cur = nullptr;
    while (ZB_HCI_NextAclConnection(&cur))
        if (cur != except && cur->acl.state != ZB_HCI_CONN_DISCONNECTED) ++n;
    return n;
}

uint32_t liveLe(const ZB_HCI_CONNECTION* except) {
    uint32_t n = 0;
    ZB_HCI_CONNECTION* cur = nullptr;
    while (ZB_HCI_NextLeConnection(&cur))
        if (cur != except && cur->le.state != ZB_HCI_CONN_DISCONNECTED) ++n;
    return n;
}

uint32_t liveOther(const ZB_HCI_CONNECTION* except) {
    uint32_t n = ZB_HCI_CountOtherConnections();
    if (except && n > 0 && ZB_HCI_IsOtherConnection(except)) --n;
    return n;
}

void scoSentWork(ZB_DispatchArg*);

ZB_STATUS scoPacketSent(ZB_STATUS status, bool fromTransport);

} // namespace

// ---- Set-up ---------------------------------------------------------------------------------

ZB_STATUS ZB_HCIFlow_Init(uint16_t aclLength, uint16_t scoLength, uint16_t leLength, uint16_t aclSlots,
                          uint16_t scoSlots, uint16_t leSlots, uint8_t shared) {
    const uint8_t firstFamily = flow.firstFamily;
    stopPowerHold();
    flow = HciFlow{};
    flow.firstFamily = firstFamily;  // set by the stack manager, not by the controller
    pendingCount = 0;
    const uint16_t transportMax = static_cast<uint16_t>(ZB_Transport_MaxPacketSize() - 4);
    flow.MaxAclDataPacketSize = aclLength < transportMax ? aclLength : transportMax;
    flow.MaxScoDataPacketSize = scoLength;
    flow.MaxLeDataPacketSize = leLength;
    flow.totalNumAclSlots = flow.curNumAclSlotsAvail = aclSlots;
    flow.totalNumScoSlots = scoSlots;
    flow.totalNumLeSlots = flow.curNumLeSlotsAvail = leSlots;
    flow.sharedACLandLEbuffers = shared;
    if (shared) {
        flow.aclTransportReady = flow.scoTransportReady = flow.leTransportReady = 1;
        publish(_ZB_HCIAPI_ReadyToTransmitLe, aclSlots != 0);
    } else {
        flow.aclTransportReady = aclSlots != 0;
        flow.scoTransportReady = scoSlots != 0;
        flow.leTransportReady = leSlots != 0;
        publish(_ZB_HCIAPI_ReadyToTransmitLe, leSlots != 0);
    }
    publish(_ZB_HCIAPI_ReadyToTransmitAcl, aclSlots != 0);
    publish(_ZB_HCIAPI_ReadyToTransmitOther, 0);
    ZB_HCI_RehomeBroadcastConnections();
    return ZB_OK;
}

void ZB_HCIFlow_Reset(void) {
    std::vector<ZB_HCI_CONNECTION*> links;
    ZB_HCI_CONNECTION* cur = nullptr;
    while (ZB_HCI_NextScoConnection(&cur)) links.push_back(cur);
    for (ZB_HCI_CONNECTION* c : links) {
        if (c->lmHandle == ZB_HCI_NO_HANDLE) {
            const uint8_t* addr = c->sco.aclConnection ? ZB_HCI_AclConnectionAddr(c->sco.aclConnection) : nullptr;
            ZB_HCI_TO_DEVMGR(connectionComplete, ZB_STATUS_RESET_IN_PROGRESS, c, addr, 0, 0);
        } else {
            c->sco.disconnected = 1;
            ZB_HCI_TO_DEVMGR(disconnectionComplete, ZB_STATUS_RESET_IN_PROGRESS, c, ZB_STATUS_RESET_IN_PROGRESS);
        }
    }
    links.clear();
    cur = nullptr;
    while (ZB_HCI_NextAclConnection(&cur)) links.push_back(cur);
    for (ZB_HCI_CONNECTION* c : links) {
        const uint8_t st = c->acl.state;
        if (st == ZB_HCI_CONN_CREATING_CONN || st == ZB_HCI_CONN_ACCEPTING_CONNECT) {
            ZB_HCI_TO_DEVMGR(connectionComplete, ZB_STATUS_RESET_IN_PROGRESS, c, c->acl.addr, 1, 0);
        } else if (st != ZB_HCI_CONN_DISCONNECTED) {
            c->acl.state = ZB_HCI_CONN_DISCONNECTED;
            ZB_HCIFlow_ConnectionRemoved(c);
            ZB_HCI_TO_DEVMGR(disconnectionComplete, ZB_STATUS_RESET_IN_PROGRESS, c, ZB_STATUS_RESET_IN_PROGRESS);
            if (c->acl.refCount == 0) {
                ZB_HCI_TO_SECMGR(linkGone, c, ZB_STATUS_RESET_IN_PROGRESS);
                ZB_HCI_ReleaseConnection(c);
            }
        }
    }
    links.clear();
    cur = nullptr;
    while (ZB_HCI_NextLeConnection(&cur)) links.push_back(cur);
    for (ZB_HCI_CONNECTION* c : links) {
        const uint8_t st = c->le.state;
        if (st == ZB_HCI_CONN_CREATING_CONN || st == ZB_HCI_CONN_ACCEPTING_CONNECT) {
            ZB_HCI_TO_LE(connectionComplete, ZB_STATUS_RESET_IN_PROGRESS, c);
        } else if (st != ZB_HCI_CONN_DISCONNECTED) {
            c->le.state = ZB_HCI_CONN_DISCONNECTED;
            ZB_HCIFlow_ConnectionRemoved(c);
            ZB_HCI_TO_LE(disconnectionComplete, ZB_STATUS_RESET_IN_PROGRESS, c, ZB_STATUS_RESET_IN_PROGRESS);
            if (c->le.refCount == 0) {
                ZB_HCI_TO_SECMGR(linkGone, c, ZB_STATUS_RESET_IN_PROGRESS);
                ZB_HCI_ReleaseConnection(c);
            }
        }
    }

    flow.curNumAclSlotsAvail = flow.totalNumAclSlots;
    flow.curNumLeSlotsAvail = flow.totalNumLeSlots;
    flow.totalNumOutstandingTransmits = 0;
    flow.sniffPacketsOutstanding = 0;
    flow.needScoBuffers = 0;
    pendingCount = 0;
    if (flow.sharedACLandLEbuffers) {
        flow.aclTransportReady = flow.scoTransportReady = 1;
        flow.leTransportReady = 0;
    } else {
        flow.aclTransportReady = flow.totalNumAclSlots != 0;
        flow.scoTransportReady = flow.totalNumScoSlots != 0;
        flow.leTransportReady = flow.totalNumLeSlots != 0;
    }
    publish(_ZB_HCIAPI_ReadyToTransmitAcl, flow.curNumAclSlotsAvail != 0 && flow.aclTransportReady);
    publish(_ZB_HCIAPI_ReadyToTransmitLe, leCanSend() || ZB_HCI_CountLeCreditBypass() > 0);
    publish(_ZB_HCIAPI_ReadyToTransmitOther, flow.numExternalTransports > 0);
    stopPowerHold();
}

void ZB_HCIFlow_Terminate(void) { stopPowerHold(); }

void ZB_HCIFlow_RegisterExternalTransport(uint8_t transportId, uint16_t credits, uint16_t maxPacketLength,
                                          ZB_HCIFlow_ExternalSend send) {
    if (flow.numExternalTransports >= 1) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE,
               "Failed to add external transport - too many alreay registered.");
        return;
    }
    flow.external = ZB_HCIFLOW_EXTERNAL{credits, credits, maxPacketLength, 1, transportId, send};
    flow.numExternalTransports = 1;
    publish(_ZB_HCIAPI_ReadyToTransmitOther, 1);
}

void ZB_HCIFlow_SetFirstFamilyFlag(uint8_t f) { flow.firstFamily = f; }
uint8_t ZB_HCIFlow_IsFirstFamily(void) { return flow.firstFamily; }
void ZB_HCIFlow_EnableAssertOnFlowProblems(void) { gAssertOnControllerFlowPRoblems = 1; }

// ---- Transmit ---------------------------------------------------------------------------------

ZB_STATUS ZB_HCIAPI_WriteAclData(ZB_HCI_CONNECTION* c, uint8_t pbType, ZB_MBUF* data, uint8_t broadcast) {
    if (!c || !data) return ZB_STATUS_INVALID_PARAMETERS;
    const uint16_t chainLen = data->totalLen;
    const bool acl = ZB_HCI_IsAclConnection(c);

    if (acl || isBroadcast(c)) {
        if (!hciReady()) return ZB_STATUS_NOT_INITIALIZED;
        if (!aclCanSend()) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_TRANSMIT_NOT_READY, "writeAclData, transmit is not ready");
            return ZB_HCI_TRANSMIT_NOT_READY;
        }
        const uint16_t length = chainLen < flow.MaxAclDataPacketSize ? chainLen : flow.MaxAclDataPacketSize;
        uint16_t flags;
        if (broadcast == ZB_HCIFLOW_BC_PICONET) {
            if (c != ZB_HCI_PiconetBroadcastConnection()) {
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION,
                       "writeAclData not the piconet broadcast connection handle");
                return ZB_HCI_NO_SUCH_CONNECTION;
            }
            flags = 0x8000;
        } else if (broadcast == ZB_HCIFLOW_BC_ACTIVE) {
            if (c != ZB_HCI_ActiveBroadcastConnection()) {
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION,
                       "writeAclData not the active broadcast connection handle");
                return ZB_HCI_NO_SUCH_CONNECTION;
            }
            flags = 0x4000;
        } else if (broadcast == ZB_HCIFLOW_BC_POINT_TO_POINT) {
            if (!acl) {
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION,
                       "writeAclData, %d is not an ACL connection handle", c->lmHandle);
                return ZB_HCI_NO_SUCH_CONNECTION;
            }
            flags = 0;
        } else {
            return ZB_STATUS_INVALID_PARAMETERS;
        }
        if (pbType == ZB_HCIFLOW_PB_CONTINUING) flags |= 0x1000;
        else if (pbType == ZB_HCIFLOW_PB_FIRST_FLUSHABLE) flags |= 0x2000;
        else if (pbType == ZB_HCIFLOW_PB_FIRST_NON_FLUSHABLE) {
            if (!nonFlushableSupported()) ZB_SoftAssert();
        } else {
            return ZB_STATUS_INVALID_PARAMETERS;
        }
        if (c->acl.state == ZB_HCI_CONN_DISC_IN_PROGRESS) {
            ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, ZB_STATUS_NONE,
                   "writeAclData, handle %d is disconnecting.  Sending anyway", c->lmHandle);
        } else if (c->acl.state == ZB_HCI_CONN_DISCONNECTED) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION,
                   "writeAclData, handle %d is disconnected.  discarding", c->lmHandle);
            return ZB_HCI_NO_SUCH_CONNECTION;
        }
        ZB_STATUS s = ZB_HCIIfc_Send_Req(ZB_HCI_PKT_ACL, static_cast<uint16_t>(c->lmHandle | flags), data, length);
        if (s == ZB_OK || s == ZB_HCI_TX_COMPLETE) {
            if (s == ZB_OK) {
                flow.aclTransportReady = 0;
                pushPending(PENDING_ACL);
            }
            --flow.curNumAclSlotsAvail;
            ++c->packetsInController;
            ++flow.totalNumOutstandingTransmits;
            if (inSniff(c)) ++flow.sniffPacketsOutstanding;
            packetSent(c);
            s = ZB_OK;
        }
        recomputeAcl();
        return s;
    }

    if (ZB_HCI_IsLeConnection(c)) {
        if (!hciReady()) return ZB_STATUS_NOT_INITIALIZED;
        const bool shared = flow.sharedACLandLEbuffers != 0;
        if (!((shared && flow.totalNumAclSlots) || flow.totalNumLeSlots)) ZB_SoftAssert();
        const bool bypass = c->le.creditBypass != 0;
        if (!leCanSend() && !bypass) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_TRANSMIT_NOT_READY, "writeLeData, transmit is not ready");
            return ZB_HCI_TRANSMIT_NOT_READY;
        }
        const uint16_t poolMax = shared ? flow.MaxAclDataPacketSize : flow.MaxLeDataPacketSize;
        const uint16_t length =
            pbType == ZB_HCIFLOW_PB_FIRST_FLUSHABLE ? chainLen : (chainLen < poolMax ? chainLen : poolMax);
        if (broadcast == ZB_HCIFLOW_BC_PICONET) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION,
                   "writeLeData not the piconet broadcast connection handle");
            return ZB_HCI_NO_SUCH_CONNECTION;
        }
        if (broadcast == ZB_HCIFLOW_BC_ACTIVE) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION,
                   "writeLeData not the active broadcast connection handle");
            return ZB_HCI_NO_SUCH_CONNECTION;
        }
        if (broadcast != ZB_HCIFLOW_BC_POINT_TO_POINT) return ZB_STATUS_INVALID_PARAMETERS;
        uint16_t flags;
        if (pbType == ZB_HCIFLOW_PB_FIRST_FLUSHABLE) flags = 0x3000;
        else if (pbType == ZB_HCIFLOW_PB_CONTINUING) flags = 0x1000;
        else if (pbType == ZB_HCIFLOW_PB_FIRST_NON_FLUSHABLE) {
            flags = 0;
            if (!nonFlushableSupported()) ZB_SoftAssert();
        } else {
            return ZB_STATUS_INVALID_PARAMETERS;
        }
        if (c->le.state == ZB_HCI_CONN_DISC_IN_PROGRESS) {
            ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, ZB_STATUS_NONE,
                   "writeLeData, handle %d is disconnecting.  Sending anyway", c->lmHandle);
        } else if (c->le.state == ZB_HCI_CONN_DISCONNECTED) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION,
                   "writeLeData, handle %d is disconnected.  discarding", c->lmHandle);
            return ZB_HCI_NO_SUCH_CONNECTION;
        }
        ZB_STATUS s = ZB_HCIIfc_Send_Req(ZB_HCI_PKT_ACL, static_cast<uint16_t>(c->lmHandle | flags), data, length);
        if (s == ZB_OK || s == ZB_HCI_TX_COMPLETE) {
            if (s == ZB_OK) {
                if (shared) {
                    flow.aclTransportReady = 0;
                    pushPending(PENDING_ACL);
                } else {
                    flow.leTransportReady = 0;
                    pushPending(PENDING_LE);
                }
            }
            if (!bypass) {
                if (shared) --flow.curNumAclSlotsAvail;
                else --flow.curNumLeSlotsAvail;
                ++c->packetsInController;
                ++flow.totalNumOutstandingTransmits;
            }
            packetSent(c);
            s = ZB_OK;
        }
        if (shared) recomputeAcl();
        else publish(_ZB_HCIAPI_ReadyToTransmitLe, ownLeCanSend() || bypass);
        return s;
    }

    if (ZB_HCI_IsOtherConnection(c)) {
        if (flow.numExternalTransports == 0 || flow.external.transportId != c->other.transportId ||
            !flow.external.send)
            return ZB_STATUS_INTERNAL_ERROR;
        if (pbType > ZB_HCIFLOW_PB_CONTINUING) ZB_SoftAssert();
        const uint16_t length = chainLen < flow.external.maxPacketLength ? chainLen : flow.external.maxPacketLength;
        ZB_STATUS s = flow.external.send(c->lmHandle, pbType == ZB_HCIFLOW_PB_FIRST_NON_FLUSHABLE ? 1 : 0, data,
                                         length);
        if (s != ZB_OK && s != ZB_HCI_TX_COMPLETE) {
            publish(_ZB_HCIAPI_ReadyToTransmitOther, flow.external.ready);
            return s;
        }
        if (s == ZB_OK) flow.external.ready = 0;
        // The external transport gates itself with its ready flag; never let
        // the credit count wrap below zero.
        if (flow.external.freeCredits > 0) --flow.external.freeCredits;
        ++flow.totalNumOutstandingTransmits;
        ++c->packetsInController;
        packetSent(c);
        publish(_ZB_HCIAPI_ReadyToTransmitOther, flow.external.ready);
        return ZB_OK;
    }

    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INTERNAL_ERROR, "Can't write to unknown handle type.");
    return ZB_STATUS_INTERNAL_ERROR;
}

ZB_STATUS ZB_HCIFlow_WriteAclRaw(ZB_HCI_CONNECTION* c, ZB_MBUF* data, uint16_t length) {
    if (!c || !data) return ZB_STATUS_INVALID_PARAMETERS;
    return ZB_HCIIfc_Send_Req(ZB_HCI_PKT_ACL, static_cast<uint16_t>(c->lmHandle | 0x3000), data, length);
}

ZB_STATUS ZB_HCIFlow_WriteScoData(ZB_HCI_CONNECTION* c, const uint8_t* bytes, uint16_t length,
                                  uint8_t wantSynchronous) {
    if (!hciReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (length > flow.MaxScoDataPacketSize) ZB_SoftAssert();
    if (!flow.scoTransportReady) return ZB_HCI_TRANSMIT_NOT_READY;
    if (!c || !ZB_HCI_IsScoConnection(c)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION, "0x%x is not SCO connection handle, retval %!",
               c ? c->lmHandle : 0, ZB_HCI_NO_SUCH_CONNECTION);
        return ZB_HCI_NO_SUCH_CONNECTION;
    }
    if (c->sco.disconnected) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_NO_SUCH_CONNECTION, "SCO connection %d is disconnected, retval %!",
               c->lmHandle, ZB_HCI_NO_SUCH_CONNECTION);
        return ZB_HCI_NO_SUCH_CONNECTION;
    }
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    if (length > 0) ZB_MBUF_Append(&storage.header, bytes, length, ZB_MBUF_REF);
    ZB_STATUS s = ZB_HCIIfc_Send_Req(ZB_HCI_PKT_SCO, c->lmHandle, &storage.header, length);
    ZB_MBUF_Reset(&storage.header);
    if (s == ZB_HCI_TX_COMPLETE) {
        if (wantSynchronous) return ZB_HCI_TX_COMPLETE;
        return ZB_Dispatch_RegisterFunc(scoSentWork, nullptr, nullptr);
    }
    if (s == ZB_OK) flow.scoTransportReady = 0;
    return s;
}

ZB_STATUS ZB_HCIFlow_AclPacketSent(ZB_STATUS status) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
               "HCI not initialized, ignoring AclPacketSent event");
        return ZB_STATUS_NOT_INITIALIZED;
    }
    uint8_t kind = PENDING_ACL;
    if (pendingCount > 0) {
        kind = pending[0];
        pending[0] = pending[1];
        --pendingCount;
    } else if (flow.aclTransportReady) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_ORPHAN_SENT_EVENT, "%! (%d)", ZB_HCI_ORPHAN_SENT_EVENT,
               ZB_HCI_ORPHAN_SENT_EVENT);
        ZB_SoftAssert();
    }
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "ACL transmit error (%!)", status);
    if (kind == PENDING_LE) {
        // The own LE pool's packet left the transport.
        flow.leTransportReady = 1;
        publish(_ZB_HCIAPI_ReadyToTransmitLe, ownLeCanSend());
        if (_ZB_HCIAPI_ReadyToTransmitLe) readyToSend(ZB_HCIFLOW_LINK_LE);
        return ZB_OK;
    }
    flow.aclTransportReady = 1;
    recomputeAcl();
    if (_ZB_HCIAPI_ReadyToTransmitAcl) readyToSend(ZB_HCIFLOW_LINK_ACL);
    return ZB_OK;
}

namespace {

ZB_STATUS scoPacketSent(ZB_STATUS status, bool fromTransport) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
               "HCI not initialized, ignoring ScoPacketSent event");
        return ZB_STATUS_NOT_INITIALIZED;
    }
    if (fromTransport && flow.scoTransportReady) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_ORPHAN_SENT_EVENT, "%! (%d)", ZB_HCI_ORPHAN_SENT_EVENT,
               ZB_HCI_ORPHAN_SENT_EVENT);
        ZB_SoftAssert();
    }
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "SCO transmit error (%!)", status);
    flow.scoTransportReady = 1;
    ZB_HCI_TO_DEVMGR(scoSent);
    return ZB_OK;
}

// A packet written at once: its sent report is our own, and the ready flag
// was never cleared for it.
void scoSentWork(ZB_DispatchArg*) { scoPacketSent(ZB_OK, false); }

} // namespace

ZB_STATUS ZB_HCIFlow_ScoPacketSent(ZB_STATUS status) { return scoPacketSent(status, true); }

// ---- Completion -------------------------------------------------------------------------------

ZB_STATUS ZB_HCIFlow_NumCompletedPackets(const uint8_t* bytes, uint16_t length) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
               "HCI not initialized, ignoring AclPacketSent event");
        return ZB_STATUS_NOT_INITIALIZED;
    }
    if (!bytes || length < 2 || length < bytes[1] + 2u) {
        const int declared = (bytes && length >= 2) ? bytes[1] + 2 : 2;
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "NumCompletedPackets short packet expected %d, got %d", declared, length);
        return ZB_STATUS_DATA_ERROR;
    }
    const uint8_t paramLen = bytes[1];
    const uint32_t n = paramLen > 0 ? bytes[2] : 0;
    const uint8_t expected = static_cast<uint8_t>(4 * n + 1);
    // The length byte wraps for 64 handles or more: the pairs must also fit
    // in what the controller declared.
    if (paramLen == 0 || paramLen != expected || 4 * n + 1 > paramLen) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "NumCompletedPackets bad parm length: expected %d, got %d", expected, paramLen);
        return ZB_STATUS_DATA_ERROR;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* q = bytes + 3 + 4 * i;
        const uint16_t handle = static_cast<uint16_t>((q[0] | (q[1] << 8)) & 0x0FFF);
        const uint16_t count = static_cast<uint16_t>(q[2] | (q[3] << 8));
        ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
        if (!c) continue;
        switch (c->kind) {
        case ZB_HCI_CONN_KIND_ACL:
            ZB_HCIFlow_CompletePackets(c, count);
            if (flow.drainWatch == c && c->packetsInController == 0 && flow.drainFunc) flow.drainFunc(c);
            if (aclCanSend()) readyToSend(ZB_HCIFLOW_LINK_ACL);
            break;
        case ZB_HCI_CONN_KIND_SCO:
            ZB_HCI_TO_DEVMGR(scoPacketComplete, c, count);
            break;
        case ZB_HCI_CONN_KIND_LE:
            if (!c->le.creditBypass) ZB_HCIFlow_CompletePackets(c, count);
            if (c->le.creditBypass || leCanSend()) readyToSend(ZB_HCIFLOW_LINK_LE);
            break;
        case ZB_HCI_CONN_KIND_OTHER:
            ZB_HCIFlow_CompletePackets(c, count);
            if (flow.external.ready) readyToSend(ZB_HCIFLOW_LINK_OTHER);
            break;
        default:
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "Unknown connection type.");
            break;
        }
    }
    return ZB_OK;
}

void ZB_HCIFlow_CompletePackets(ZB_HCI_CONNECTION* c, uint16_t count) {
    if (!c) return;
    if (count > c->packetsInController) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
               "hciflow inconsistency - %d packets completed for handle %d, but only %d were outstanding", count,
               c->lmHandle, c->packetsInController);
        count = c->packetsInController;
    }
    c->packetsInController = static_cast<uint16_t>(c->packetsInController - count);
    if (count > flow.totalNumOutstandingTransmits) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
               "hciflow inconsistency - %d packets completed, only %d were outstannding", count,
               flow.totalNumOutstandingTransmits);
        count = flow.totalNumOutstandingTransmits;
    }
    flow.totalNumOutstandingTransmits = static_cast<uint16_t>(flow.totalNumOutstandingTransmits - count);
    if (c->kind == ZB_HCI_CONN_KIND_ACL && inSniff(c)) {
        if (count > flow.sniffPacketsOutstanding) {
            ZB_SoftAssert();
            flow.sniffPacketsOutstanding = 0;
        } else {
            flow.sniffPacketsOutstanding = static_cast<uint16_t>(flow.sniffPacketsOutstanding - count);
        }
    }
    if (flow.totalNumOutstandingTransmits == 0) flow.sniffPacketsOutstanding = 0;
    switch (c->kind) {
    case ZB_HCI_CONN_KIND_OTHER:
        flow.external.freeCredits = static_cast<uint16_t>(flow.external.freeCredits + count);
        publish(_ZB_HCIAPI_ReadyToTransmitOther, flow.external.ready);
        break;
    case ZB_HCI_CONN_KIND_LE:
        if (!flow.sharedACLandLEbuffers) {
            flow.curNumLeSlotsAvail = static_cast<uint16_t>(flow.curNumLeSlotsAvail + count);
            publish(_ZB_HCIAPI_ReadyToTransmitLe, ownLeCanSend());
            break;
        }
        [[fallthrough]];
    case ZB_HCI_CONN_KIND_ACL:
    case ZB_HCI_CONN_KIND_ACTIVE_BROADCAST:
    case ZB_HCI_CONN_KIND_PICONET_BROADCAST:
        flow.curNumAclSlotsAvail = static_cast<uint16_t>(flow.curNumAclSlotsAvail + count);
        recomputeAcl();
        break;
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "Unexpected connection type");
        break;
    }
    if (c->drainCountdown > 0) {
        if (--c->drainCountdown == 0) {
            ZB_HCI_DrainedCb cb = c->drainedCb;
            c->drainedCb = nullptr;
            if (cb) cb(c);
            else ZB_SoftAssert();
        }
    }
}

void ZB_HCIFlow_ConnectionAdded(ZB_HCI_CONNECTION* c) {
    if (!c) return;
    c->packetsInController = 0;
    ZB_HCI_RehomeBroadcastForHandle(c->lmHandle);
}

void ZB_HCIFlow_ConnectionRemoved(ZB_HCI_CONNECTION* c) {
    if (!c) return;
    // The record is freed next: a watch on it must not match a later one.
    if (flow.drainWatch == c) {
        flow.drainWatch = nullptr;
        flow.drainFunc = nullptr;
    }
    const bool aclBefore = aclCanSend();
    const bool leBefore = leCanSend();
    const bool extBefore = flow.external.ready != 0;
    if (c->kind == ZB_HCI_CONN_KIND_SCO) {
        // SCO packets are not counted against a pool; only the device
        // manager hears of what was left.
        if (c->packetsInController > 0) {
            const uint16_t left = c->packetsInController;
            c->packetsInController = 0;
            ZB_HCI_TO_DEVMGR(scoPacketComplete, c, left);
        }
    } else if (c->packetsInController > 0) {
        ZB_HCIFlow_CompletePackets(c, c->packetsInController);
    }
    switch (c->kind) {
    case ZB_HCI_CONN_KIND_ACL:
        if (!aclBefore && aclCanSend()) readyToSend(ZB_HCIFLOW_LINK_ACL);
        break;
    case ZB_HCI_CONN_KIND_SCO: break;
    case ZB_HCI_CONN_KIND_LE:
        if ((!leBefore && leCanSend()) || c->le.creditBypass) readyToSend(ZB_HCIFLOW_LINK_LE);
        break;
    case ZB_HCI_CONN_KIND_OTHER:
        if (!extBefore && flow.external.ready) readyToSend(ZB_HCIFLOW_LINK_OTHER);
        break;
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "Unknown connection type.");
        break;
    }
    const uint32_t acl = liveAcl(c), le = liveLe(c), other = liveOther(c);
    if (acl == 0) {
        for (ZB_HCI_CONNECTION* bc : {ZB_HCI_ActiveBroadcastConnection(), ZB_HCI_PiconetBroadcastConnection()})
            if (bc && bc->packetsInController > 0) ZB_HCIFlow_CompletePackets(bc, bc->packetsInController);
        if (!(flow.sharedACLandLEbuffers && le > 0)) {
            if (flow.curNumAclSlotsAvail != flow.totalNumAclSlots) ZB_SoftAssert();
            flow.curNumAclSlotsAvail = flow.totalNumAclSlots;
            flow.aclTransportReady = 1;
            dropPending(PENDING_ACL);
            recomputeAcl();
        }
        stopPowerHold();
    }
    if (le == 0) {
        flow.curNumLeSlotsAvail = flow.totalNumLeSlots;
        flow.leTransportReady = 1;
        dropPending(PENDING_LE);
        publish(_ZB_HCIAPI_ReadyToTransmitLe, flow.sharedACLandLEbuffers ? aclCanSend() : flow.totalNumLeSlots != 0);
    }
    if (other == 0 && flow.numExternalTransports > 0) {
        if (flow.external.freeCredits != flow.external.totalCredits) ZB_SoftAssert();
        flow.external.freeCredits = flow.external.totalCredits;
        flow.external.ready = 1;
        publish(_ZB_HCIAPI_ReadyToTransmitOther, 1);
    }
    if (acl == 0 && le == 0 && other == 0) {
        if (flow.totalNumOutstandingTransmits != 0 && gAssertOnControllerFlowPRoblems) ZB_SoftAssert();
        flow.totalNumOutstandingTransmits = 0;
    }
}

void ZB_HCIFlow_SetDrainedCallback(ZB_HCI_CONNECTION* c, ZB_HCIFlow_DrainFunc function, uint8_t enable) {
    if (enable) {
        flow.drainWatch = c;
        flow.drainFunc = function;
    } else {
        flow.drainWatch = nullptr;
        flow.drainFunc = nullptr;
    }
}

// ---- Receive -----------------------------------------------------------------------------------

ZB_STATUS ZB_HCIFlow_AclFrame(const uint8_t* bytes, uint16_t length) {
    if (!bytes || length < 4) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "Short ACL packet received (%d bytes), ignoring packet", length);
        return ZB_STATUS_DATA_ERROR;
    }
    const uint16_t declared = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
    if (declared != length - 4) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "Potentially malicious packet received (actually %d bytes, but claims it is %d bytes), ignoring packet",
               length - 4, declared);
        return ZB_STATUS_DATA_ERROR;
    }
    aclReceive(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), declared, bytes + 4);
    powerHoldPacket();
    return ZB_OK;
}

ZB_STATUS ZB_HCIFlow_ScoFrame(const uint8_t* bytes, uint16_t length) {
    if (!bytes || length <= 2) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "Short SCO packet received (%d bytes), ignoring packet. Status %!", length, ZB_STATUS_DATA_ERROR);
        return ZB_STATUS_DATA_ERROR;
    }
    if (bytes[2] != length - 3) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "Potentially malicious packet received (actually %d bytes, but claims it is %d bytes), ignoring packet",
               length - 3, bytes[2]);
        return ZB_STATUS_DATA_ERROR;
    }
    scoReceive(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), bytes + 3, bytes[2]);
    return ZB_OK;
}

uint8_t ZB_HCIFlow_LinkKindOfHandle(uint16_t handleWord) {
    const uint16_t handle = handleWord & 0x0FFF;
    ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
    if (!c) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
               "No stack handle found for lmHandle 0x%x, falling back to KIND_UNKNOWN\n", handle);
        return ZB_HCIFLOW_KIND_UNKNOWN;
    }
    if (c->kind == ZB_HCI_CONN_KIND_ACL) return ZB_HCIFLOW_KIND_ACL;
    if (c->kind == ZB_HCI_CONN_KIND_LE)
        return (handleWord & 0x3000) == 0x3000 ? ZB_HCIFLOW_KIND_LE_COMPLETE : ZB_HCIFLOW_KIND_LE;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE,
           "lmHandle 0x%x found as connectionHandle 0x%x of non ACL/LE kind????\n", handle,
           static_cast<uint32_t>(c->stackId));
    return ZB_HCIFLOW_KIND_UNKNOWN;
}

// ---- Queries -------------------------------------------------------------------------------------

uint16_t ZB_HCIAPI_GetTotalNumAclBuffers(void) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED, "ZB_HCIAPI_GetTotalNumAclBuffers - not initialized");
        return 0;
    }
    return flow.totalNumAclSlots;
}

uint16_t ZB_HCIAPI_GetTotalNumLeBuffers(void) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED, "ZB_HCIAPI_GetTotalNumLeBuffers - not initialized");
        return 0;
    }
    return flow.totalNumLeSlots;
}

uint16_t ZB_HCIAPI_GetTotalNumScoBuffers(void) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED, "ZB_HCIAPI_GetTotalNumScoBuffers - not initialized");
        return 0;
    }
    return flow.totalNumScoSlots;
}

bool ZB_HCIAPI_ReadyToTransmitSco(void) {
    if (!hciReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED, "ZB_HCIAPI_ReadyToTransmitSco - not initialized");
        return false;
    }
    return flow.scoTransportReady != 0;
}

ZB_STATUS ZB_HCIFlow_GetMaxAclLength(uint16_t* length) {
    if (!hciReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (length) *length = flow.MaxAclDataPacketSize;
    return ZB_OK;
}

ZB_STATUS ZB_HCIFlow_GetMaxScoLength(uint8_t* length) {
    if (!hciReady()) return ZB_STATUS_NOT_INITIALIZED;
    if (length) *length = static_cast<uint8_t>(flow.MaxScoDataPacketSize);
    return ZB_OK;
}

uint16_t ZB_HCIFlow_MaxAclLength(void) { return flow.MaxAclDataPacketSize; }

ZB_STATUS ZB_HCIAPI_GetAclDataPacketLength(uint16_t* length) { return ZB_HCIFlow_GetMaxAclLength(length); }

uint16_t ZB_HCIFlow_GetPacketsInController(const ZB_HCI_CONNECTION* c) { return c ? c->packetsInController : 0; }

uint16_t ZB_HCIFlow_GetFreeBuffers(uint8_t pool) {
    switch (pool) {
    case ZB_HCIFLOW_POOL_ACL: return flow.curNumAclSlotsAvail;
    case ZB_HCIFLOW_POOL_SCO: return flow.totalNumScoSlots;  // SCO slots are not consumed
    case ZB_HCIFLOW_POOL_LE: return flow.curNumLeSlotsAvail;
    default: return 0;
    }
}

uint16_t ZB_HCIFlow_NeedScoBuffers(void) { return flow.needScoBuffers; }

bool ZB_HCIFlow_IsVoiceBufferReserved(void) { return flow.needScoBuffers != 0; }

bool ZB_HCIFlow_IsSpareBufferReserved(void) { return aclReserve() > 1; }

uint32_t ZB_HCIFlow_GetLeOutstanding(void) {
    uint32_t total = 0;
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) {
        if (c->le.state != ZB_HCI_CONN_DISCONNECTED) total += c->packetsInController;
    }
    return total;
}

// ---- SCO reserve -----------------------------------------------------------------------------------

void ZB_HCIFlow_ReserveForSco(void) {
    flow.needScoBuffers = 1;
    publish(_ZB_HCIAPI_ReadyToTransmitAcl, flow.aclTransportReady && flow.curNumAclSlotsAvail > 2);
}

void ZB_HCIFlow_ReleaseScoReserve(void) {
    flow.needScoBuffers = 0;
    publish(_ZB_HCIAPI_ReadyToTransmitAcl, flow.aclTransportReady && flow.curNumAclSlotsAvail >= 1);
}

bool ZB_HCIFlow_AclHasRoom(void) { return flow.curNumAclSlotsAvail > 1 || flow.needScoBuffers == 0; }

// ---- Dump --------------------------------------------------------------------------------------------

namespace {

const char* tf(uint32_t v) { return v ? "TRUE" : "FALSE"; }

void dumpRx(const char* name, const ZB_HCIFLOW_RX& rx, uint32_t which) {
    if (!rxFlowEnabled(which)) {
        ZB_Printf("HciFlow - %s not enabled\n", name);
        return;
    }
    ZB_Printf("HciFlow - %s:\n", name);
    ZB_Printf("   lmHandle\t = %d\n", rx.lmHandle);
    ZB_Printf("   flowIsPaused = %s\n", tf(rx.flowIsPaused));
    ZB_Printf("   numOutstandingReceives = %d\n", rx.numOutstandingReceives);
}

} // namespace

void ZB_HCIFlow_Dump(void) {
    ZB_Printf("HciFlow - txFlowControl\n");
    ZB_Printf("   gAssertOnControllerFlowPRoblems  = %d\n", gAssertOnControllerFlowPRoblems);
    ZB_Printf("   MaxAclDataPacketSize\t\t\t= %d\n", flow.MaxAclDataPacketSize);
    ZB_Printf("   MaxScoDataPacketSize\t\t\t= %d\n", flow.MaxScoDataPacketSize);
    ZB_Printf("   MaxLeDataPacketSize\t\t\t= %d\n", flow.MaxLeDataPacketSize);
    ZB_Printf("   sharedACLandLEbuffers     \t= %s\n", tf(flow.sharedACLandLEbuffers));
    ZB_Printf("   totalNumOutstandingTransmits\t= %d\n", flow.totalNumOutstandingTransmits);
    ZB_Printf("   totalNumAclSlots\t\t\t\t= %d\n", flow.totalNumAclSlots);
    ZB_Printf("   totalNumScoSlots\t\t\t\t= %d\n", flow.totalNumScoSlots);
    ZB_Printf("   totalNumLeSlots\t\t\t\t= %d\n", flow.totalNumLeSlots);
    ZB_Printf("   curNumAclSlotsAvail\t\t\t= %d\n", flow.curNumAclSlotsAvail);
    ZB_Printf("   curNumLeSlotsAvail\t\t\t= %d\n", flow.curNumLeSlotsAvail);
    ZB_Printf("   aclTransportReady\t\t\t\t= %s\n", tf(flow.aclTransportReady));
    ZB_Printf("   scoTransportReady\t\t\t\t= %s\n", tf(flow.scoTransportReady));
    ZB_Printf("   leTransportReady\t\t\t\t= %s\n", tf(flow.leTransportReady));
    ZB_Printf("   needScoBuffers\t\t\t\t= %d\n", flow.needScoBuffers);
    ZB_Printf("   _ZB_HCIAPI_ReadyToTransmitLe  = %d\n", _ZB_HCIAPI_ReadyToTransmitLe.load());
    ZB_Printf("   _ZB_HCIAPI_ReadyToTransmitAcl  = %d\n", _ZB_HCIAPI_ReadyToTransmitAcl.load());
    ZB_Printf("   _ZB_HCIAPI_ReadyToTransmitOther  = %d\n", _ZB_HCIAPI_ReadyToTransmitOther.load());
    ZB_HCI_DumpTopology();
    dumpRx("aclRxFlowControl", flow.aclRx, ZB_HCI_CFG_ACL_FLOW_CONTROL);
    dumpRx("scoRxFlowControl", flow.scoRx, ZB_HCI_CFG_SYNC_FLOW_CONTROL);
    dumpRx("leRxFlowControl", flow.leRx, ZB_HCI_CFG_LE_FLOW_CONTROL);
}

const HciFlow* ZB_HCIFlow_GetState(void) { return &flow; }

// ---- Start-up hooks ----------------------------------------------------------------------

// Flow control's section of the stack dump.
void ZB_HCIFlow_InstallHooks(void) {
    ZB_StackDump_AddSection(ZB_DUMP_HCI_FLOW, ZB_HCIFlow_Dump);
}

namespace {

const ZB_StartupHook kHooks(ZB_HCIFlow_InstallHooks);

} // namespace
