// LE credit-based connections: open, accept, refuse, wait for pairing,
// disconnect.
#include <atomic>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

// ---- The LE stack's parts, until it installs its own ------------------------------------

bool noLink(ZB_HCI_CONNECTION*) { return false; }
ZB_STATUS noKeySize(ZB_HCI_CONNECTION*, uint8_t* size) {
    return size ? ZB_LE_SECURITY_NOT_ENCRYPTED : ZB_STATUS_INVALID_PARAMETERS;
}
ZB_STATUS noPairing(ZB_HCI_CONNECTION*, uint8_t) { return ZB_STATUS_NOT_INITIALIZED; }
// With no security manager there is nothing to be told of: registering succeeds.
ZB_STATUS noRegistration(const LE_SMP_STATE_CHANGE_CALLBACKS*) { return ZB_OK; }
ZB_STATUS noUnregistration(const LE_SMP_STATE_CHANGE_CALLBACKS*) { return ZB_OK; }
const ZB_L2CAP_LE_SECURITY kNoSecurity = {
    .isEncrypted = noLink,
    .isAuthenticated = noLink,
    .isBonded = noLink,
    .getKeySize = noKeySize,
    .startPairing = noPairing,
    .isPairingInProgress = noLink,
    .registerStateChangeCallbacks = noRegistration,
    .unregisterStateChangeCallbacks = noUnregistration,
};

ZB_STATUS noConnectReq(ZB_HCI_CONNECTION*, uint8_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t) {
    return ZB_STATUS_NOT_INITIALIZED;
}
ZB_STATUS noCommandReject(ZB_HCI_CONNECTION*, uint16_t, uint16_t, uint16_t, uint16_t, uint8_t) {
    return ZB_STATUS_NOT_INITIALIZED;
}
ZB_STATUS noDisconnect(ZB_HCI_CONNECTION*, uint8_t, uint16_t, uint16_t) { return ZB_STATUS_NOT_INITIALIZED; }
ZB_STATUS noCredit(ZB_HCI_CONNECTION*, uint8_t, uint16_t, uint16_t) { return ZB_STATUS_NOT_INITIALIZED; }
const ZB_L2CAP_LE_SIGNALLING kNoSignalling = {
    .sendConnectReq = noConnectReq,
    .sendConnectRsp = noConnectReq,
    .sendCommandReject = noCommandReject,
    .sendDisconnectReq = noDisconnect,
    .sendDisconnectRsp = noDisconnect,
    .sendFlowControlCredit = noCredit,
};

std::atomic<const ZB_L2CAP_LE_SECURITY*> g_leSecurity{nullptr};
std::atomic<const ZB_L2CAP_LE_SIGNALLING*> g_leSignalling{nullptr};

constexpr uint8_t kStateRequestSent = 1;
constexpr uint8_t kStateWaitAccept = 2;
constexpr uint8_t kStateOpen = 4;
constexpr uint8_t kStateDisconnecting = 6;

bool validSpsm(uint16_t spsm) { return spsm >= LE_L2CAP_SPSM_FIRST && spsm <= LE_L2CAP_SPSM_LAST; }
bool validLeCid(uint16_t cid) { return cid >= LE_L2CAP_CID_FIRST && cid <= LE_L2CAP_CID_LAST; }

uint16_t clampMtu(uint16_t mtu) { return mtu > LE_L2CAP_MAX_MTU ? LE_L2CAP_MAX_MTU : mtu; }

// The SDU we send is capped at 14 of the peer's PDUs.
uint16_t peerOutMtu(uint16_t mtu, uint16_t mps) {
    const uint32_t cap = uint32_t(LE_L2CAP_MAX_SEGMENTS_PER_SDU) * mps;
    return static_cast<uint16_t>(mtu < cap ? mtu : cap);
}

uint32_t serviceIntervalOf(uint32_t ms) { return ms == 0 ? ZB_L2CAP_NO_SERVICE_INTERVAL : ms; }

// An LE credit-based record: kind 2 with a dynamic part, CID in the LE range.
ZB_L2CAP_CHANNEL* leChannel(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (!validLeCid(cid) || ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) return nullptr;
    if (channel->kind != ZB_L2CAP_CHANNEL_CO || channel->dynamicPart == nullptr) return nullptr;
    return channel;
}

void setPeer(ZB_L2CAP_CHANNEL* channel, ZB_HCI_CONNECTION* leConnection) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->connection = leConnection;
    const uint8_t* typed = ZB_HCI_LeConnectionAddr(leConnection);
    if (typed != nullptr) {
        std::memcpy(d->typedAddress, typed, ZB_HCI_TYPED_ADDR_LEN);
        std::memcpy(d->address, typed + 1, sizeof d->address);
    }
}

// Mode 5 from the start: the mode layer then releases the credit record with
// the channel on every path, refusals and failed set-ups included.
void markLeCredit(ZB_L2CAP_CHANNEL* channel) {
    (void)BT_L2CAP_Flow_InitChannel(channel, ZB_L2CAP_MODE_LE_CREDIT, 0);
}

// A record that never reached its owner goes without notification.
void dropChannel(ZB_L2CAP_CHANNEL* channel) {
    LE_L2CAP_FreeParams(channel);
    ZB_ChanMan_FreeChannel(channel);
}

ZB_STATUS sendRequest(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    return ZB_L2CAP_LeSignalling().sendConnectReq(d->connection, d->identifier, channel->psm, channel->cid, d->inMtu,
                                                  d->peerParams.maxPduSize,
                                                  static_cast<uint16_t>(LE_L2CAP_GetLocalCredits(channel)));
}

void refuse(ZB_HCI_CONNECTION* leConnection, uint8_t identifier, uint16_t sourceCid, uint16_t mtu,
            uint16_t mps, uint16_t result) {
    (void)ZB_L2CAP_LeSignalling().sendConnectRsp(leConnection, identifier, sourceCid, mtu, mps, 0, result);
}

// Reassembly follows the open channels' MTUs; the owner hears its status.
ZB_STATUS recomputeReassembly(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const ZB_STATUS status = ZB_Sar_SetMTU(d->connection);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_Sar_SetMTU(%d, %d) failed %!",
               int(ZB_HCI_HandleFromConnection(d->connection)), int(d->inMtu), unsigned(status));
    return status;
}

void copyCid(void* dst, const void* src, uint32_t size) { std::memcpy(dst, src, size); }

void securityByConnection(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t /*encrypted*/,
                          void* /*context*/) {
    // Encryption changes during pairing are steps of it, not its outcome.
    if (ZB_L2CAP_LeSecurity().isPairingInProgress(connection)) return;
    LE_L2CAP_SecurityComplete(connection, status);
}

void securityByAddress(const uint8_t* typedAddress, ZB_STATUS status, void* /*context*/) {
    ZB_HCI_CONNECTION* connection = ZB_HCI_LeConnectionFromAddr(typedAddress);
    if (connection != nullptr) LE_L2CAP_SecurityComplete(connection, status);
}

const LE_SMP_STATE_CHANGE_CALLBACKS kSecurityCallbacks = {
    securityByConnection,
    nullptr,
    securityByAddress,
    nullptr,
};

} // namespace

// ---- Owner calls ---------------------------------------------------------------------

ZB_STATUS LE_L2CAP_ValidateParams(const ZB_LE_L2CAP_PARAMS* params) {
    if (params == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (params->mtu > LE_L2CAP_MAX_MTU) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NO_RESOURCES,
               "Could not validate connect parameters: no resources");
        return ZB_STATUS_NO_RESOURCES;
    }
    if (params->mtu < params->mps) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PARAMETERS,
               "MTU must be equal or greater than MPS (MPS=%d, MTU=%d)\n", int(params->mps), int(params->mtu));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return ZB_OK;
}

ZB_STATUS LE_L2CAP_Connect(ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb, ZB_L2CAP_DISCONNECT_CB disconnectCb,
                           ZB_L2CAP_RECEIVE_CB receiveCb, uint16_t spsm, ZB_HCI_CONNECTION* leConnection,
                           const ZB_LE_L2CAP_PARAMS* params, uint16_t* cid) {
    if (connectCompleteCb == nullptr || disconnectCb == nullptr || receiveCb == nullptr || cid == nullptr ||
        !validSpsm(spsm))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (!ZB_HCI_IsLeConnection(leConnection)) return ZB_STATUS_INVALID_HANDLE;
    ZB_STATUS status = LE_L2CAP_ValidateParams(params);
    if (status != ZB_OK) return status;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    status = ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, true);
    if (status != ZB_OK) return status;
    *cid = channel->cid;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    markLeCredit(channel);
    d->incoming = 0;
    setPeer(channel, leConnection);
    channel->psm = spsm;
    d->state = kStateRequestSent;
    channel->receiveCb = receiveCb;
    d->disconnectCb = disconnectCb;
    d->connectCompleteCb = connectCompleteCb;
    d->ertmParams = {};
    d->fcs = 0;
    d->identifier = ZB_SignalMan_NextIdentifier();
    d->inMtu = clampMtu(params->mtu);
    d->peerParams.maxPduSize = params->mps;
    channel->queueServiceInterval = serviceIntervalOf(params->queueServiceInterval);
    status = LE_L2CAP_InitLocalParams(channel, params->initialCredits, params->creditThreshold);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status,
               "LE_L2CAP_InitLocalParams returned %!. Failed to initiate parameters. Aborting.\n", unsigned(status));
        dropChannel(channel);
        return status;
    }
    d->connectPhase = 1;
    status = sendRequest(channel);
    if (status != ZB_OK) {
        // No response can come for a request that never left: the channel
        // would wait forever. The owner learns it from the answer alone.
        dropChannel(channel);
        return status;
    }
    return ZB_OK;
}

ZB_STATUS LE_L2CAP_Accept(ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb, ZB_L2CAP_DISCONNECT_CB disconnectCb,
                          ZB_L2CAP_RECEIVE_CB receiveCb, uint16_t cid, const ZB_LE_L2CAP_PARAMS* params,
                          bool accept) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_STATUS status = ZB_ChanMan_GetChannel(cid, &channel);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_ChanMan_GetChannel failed: %!", unsigned(status));
        return status;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->kind == ZB_L2CAP_CHANNEL_CO ? channel->dynamicPart : nullptr;
    if (d == nullptr || d->state != kStateWaitAccept) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_STATE, "Invalid State: %d",
               d != nullptr ? int(d->state) : -1);
        return ZB_STATUS_INVALID_STATE;
    }
    ZB_HCI_CONNECTION* connection = d->connection;
    uint16_t result = LE_L2CAP_RESULT_NO_RESOURCES;
    bool accepting = false;
    const bool encryptionRequired = params != nullptr && params->encryptionRequired;
    const bool authenticationRequired = params != nullptr && params->authenticationRequired;
    const ZB_L2CAP_LE_SECURITY& smp = ZB_L2CAP_LeSecurity();
    if (encryptionRequired) {
        uint8_t keySize = 0;
        if (!smp.isEncrypted(connection))
            result = LE_L2CAP_RESULT_INSUFFICIENT_ENCRYPTION;
        else if (smp.isBonded(connection) && smp.getKeySize(connection, &keySize) == ZB_OK && keySize < 16)
            result = LE_L2CAP_RESULT_INSUFFICIENT_KEY_SIZE;
        else if (!smp.isAuthenticated(connection))
            result = LE_L2CAP_RESULT_INSUFFICIENT_AUTHENTICATION;
        else
            accepting = accept;
    } else if (authenticationRequired) {
        if (!smp.isAuthenticated(connection))
            result = LE_L2CAP_RESULT_INSUFFICIENT_AUTHORIZATION;
        else
            accepting = accept;
    } else {
        accepting = accept;
    }
    if (accepting) {
        if (connectCompleteCb == nullptr || disconnectCb == nullptr || receiveCb == nullptr)
            return ZB_STATUS_INVALID_PARAMETERS;
        status = LE_L2CAP_ValidateParams(params);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Invalid Connect Params: %!", unsigned(status));
            return status;
        }
        channel->receiveCb = receiveCb;
        d->disconnectCb = disconnectCb;
        d->connectCompleteCb = connectCompleteCb;
        d->ertmParams = {};
        d->inMtu = params->mtu;
        channel->queueServiceInterval = serviceIntervalOf(params->queueServiceInterval);
        status = BT_L2CAP_Flow_InitChannel(channel, ZB_L2CAP_MODE_LE_CREDIT, 0);
        if (status == ZB_OK)
            status = BT_L2CAP_Queue_Register(cid, ZB_L2CAP_LE_QUEUE_DEPTH, ZB_L2CAP_LE_QUEUE_PRIORITY, nullptr,
                                             &channel->txQueue, channel->queueServiceInterval);
        if (status != ZB_OK) {
            dropChannel(channel);
            return status;
        }
        d->peerParams.maxPduSize = params->mps;
        (void)LE_L2CAP_InitLocalParams(channel, params->initialCredits, params->creditThreshold);
        d->inMtu = clampMtu(d->inMtu);
        result = LE_L2CAP_RESULT_SUCCESS;
    }
    status = ZB_L2CAP_LeSignalling().sendConnectRsp(connection, d->peerIdentifier, cid, d->inMtu,
                                                    d->peerParams.maxPduSize,
                                                    static_cast<uint16_t>(LE_L2CAP_GetLocalCredits(channel)), result);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "SignalMan_LeChannelConnectionRsp failed %!",
               unsigned(status));
    d->state = kStateOpen;
    if (result != LE_L2CAP_RESULT_SUCCESS) {
        ZB_ConnectMan_CloseChannel(channel, static_cast<ZB_STATUS>(ZB_L2CAP_LE_BASE + result));
        return status;
    }
    const ZB_STATUS sar = recomputeReassembly(channel);
    connectCompleteCb(cid, d->inMtu, d->outMtu, sar);
    return status;
}

ZB_STATUS LE_L2CAP_Disconnect(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_STATUS status = ZB_ChanMan_GetChannel(cid, &channel);
    if (status != ZB_OK) return status;
    if (channel->kind == ZB_L2CAP_CHANNEL_FIXED || channel->kind == ZB_L2CAP_CHANNEL_BRINDLE) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_CID,
               "Can't disconnect fixed of Brindle channels using the signal manager.");
        return ZB_STATUS_INVALID_CID;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d == nullptr) return ZB_STATUS_INVALID_CID;
    if (d->closed) return ZB_OK;
    if (d->state != kStateOpen) return ZB_STATUS_INVALID_STATE;
    d->state = kStateDisconnecting;
    d->closeReason = ZB_L2CAP_DISCONNECT_LOCAL_REQUEST;
    d->identifier = ZB_SignalMan_NextIdentifier();
    status = ZB_L2CAP_LeSignalling().sendDisconnectReq(d->connection, d->identifier, cid, d->remoteCid);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to send disconnect, closing channel");
        ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_DISCONNECT_LOCAL_REQUEST);
    }
    return ZB_OK;
}

// ---- Received commands ------------------------------------------------------------------

void LE_ConnectMan_RecvConnectReq(ZB_HCI_CONNECTION* leConnection, uint16_t spsm, uint16_t sourceCid,
                                  uint16_t mtu, uint16_t mps, uint16_t initialCredits, uint8_t identifier) {
    if (!ZB_HCI_IsLeConnection(leConnection)) return;
    if (!validSpsm(spsm)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_LE_LE_PSM_NOT_SUPPORTED,
               "%! - rejecting connect attempt due to invalid PSM %d", unsigned(ZB_L2CAP_LE_LE_PSM_NOT_SUPPORTED),
               int(spsm));
        refuse(leConnection, identifier, sourceCid, mtu, mps, LE_L2CAP_RESULT_SPSM_NOT_SUPPORTED);
        return;
    }
    if (!validLeCid(sourceCid)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_LE_INVALID_SOURCE_CID,
               "%! - Rejecting connect attempt due to source CID out of range",
               unsigned(ZB_L2CAP_LE_INVALID_SOURCE_CID));
        refuse(leConnection, identifier, sourceCid, mtu, mps, LE_L2CAP_RESULT_INVALID_SOURCE_CID);
        return;
    }
    if (ZB_ChanMan_FindLeChannelByRemoteCid(sourceCid, leConnection, nullptr) == ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_LE_SOURCE_CID_ALREADY_REGISTERED,
               "%! - Rejecting connect attempt due to source CID already connected",
               unsigned(ZB_L2CAP_LE_SOURCE_CID_ALREADY_REGISTERED));
        refuse(leConnection, identifier, sourceCid, mtu, mps, LE_L2CAP_RESULT_SOURCE_CID_IN_USE);
        return;
    }
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, true) != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_LE_NO_RESOURCES,
               "%! - rejecting connect attempt due to ailure to allocate channel", unsigned(ZB_L2CAP_LE_NO_RESOURCES));
        refuse(leConnection, identifier, sourceCid, mtu, mps, LE_L2CAP_RESULT_NO_RESOURCES);
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    markLeCredit(channel);
    channel->psm = spsm;
    setPeer(channel, leConnection);
    d->incoming = 1;
    d->remoteCid = sourceCid;
    d->peerIdentifier = identifier;
    d->outMtu = peerOutMtu(mtu, mps);
    d->localParams.maxPduSize = mps;
    const ZB_STATUS status = LE_L2CAP_InitRemoteParams(channel, initialCredits);
    if (status != ZB_OK) {
        dropChannel(channel);
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_LE_NO_RESOURCES,
               "%! - rejecting connect attempt due to failure to init remote parameters, returned %!(%d), "
               "ejecting connection",
               unsigned(ZB_L2CAP_LE_NO_RESOURCES), unsigned(status), int(status));
        refuse(leConnection, identifier, sourceCid, mtu, mps, LE_L2CAP_RESULT_NO_RESOURCES);
        return;
    }
    d->state = kStateWaitAccept;
    const uint16_t cid = channel->cid;
    const uint8_t* typed = d->typedAddress;
    uint8_t typedCopy[ZB_HCI_TYPED_ADDR_LEN];
    std::memcpy(typedCopy, typed, sizeof typedCopy);
    if (ZB_L2CAP_FindPsm(spsm, true) == nullptr) {
        dropChannel(channel);
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_LE_LE_PSM_NOT_SUPPORTED,
               "%! - rejecting connect attempt due to failure to find a handler for this channel",
               unsigned(ZB_L2CAP_LE_LE_PSM_NOT_SUPPORTED));
        refuse(leConnection, identifier, sourceCid, mtu, mps, LE_L2CAP_RESULT_SPSM_NOT_SUPPORTED);
        return;
    }
    // The owner may accept (or refuse) from inside its indication.
    (void)LE_L2CAP_IndicateConnect(typedCopy, cid, spsm);
}

void RecvLeConnectRsp(ZB_HCI_CONNECTION* leConnection, uint16_t destinationCid, uint16_t mtu, uint16_t mps,
                      uint16_t initialCredits, uint16_t result, uint8_t identifier) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_FindLeChannelByIdentifier(leConnection, identifier, &channel) != ZB_OK || channel == nullptr ||
        channel->dynamicPart == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "RecvLeConnectRsp, unknown identifier 0x%x, ignoring",
               unsigned(identifier));
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->connection != leConnection) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "RecvLeConnectRsp not excpected for this ACL handle");
        return;
    }
    if (d->state != kStateRequestSent || d->incoming) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "RecvLeConnectRsp, unexpected connect RSP, ignoring");
        return;
    }
    if (result == LE_L2CAP_RESULT_SUCCESS) {
        if (!validLeCid(destinationCid)) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_LE_INVALID_SOURCE_CID, "destination CID out of range");
            ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_LE_INVALID_SOURCE_CID);
            return;
        }
        d->remoteCid = destinationCid;
        d->outMtu = peerOutMtu(mtu, mps);
        d->localParams.maxPduSize = mps;
        ZB_STATUS status = LE_L2CAP_InitRemoteParams(channel, initialCredits);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "LE_L2CAP_InitRemoteParams returned %d\n", int(status));
        } else if ((status = BT_L2CAP_Flow_InitChannel(channel, ZB_L2CAP_MODE_LE_CREDIT, 0)) != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "BT_L2CAP_Flow_InitChannel returned %d\n", int(status));
        } else if ((status = BT_L2CAP_Queue_Register(channel->cid, ZB_L2CAP_LE_QUEUE_DEPTH, ZB_L2CAP_LE_QUEUE_PRIORITY,
                                                     nullptr, &channel->txQueue, channel->queueServiceInterval)) !=
                   ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "BT_L2CAP_Queue_Register returned %d\n", int(status));
        }
        if (status != ZB_OK) {
            ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_LE_NO_RESOURCES);
            return;
        }
        // Open first, so that the reassembly size counts this channel too.
        d->state = kStateOpen;
        const ZB_STATUS sar = recomputeReassembly(channel);
        if (d->connectCompleteCb != nullptr) d->connectCompleteCb(channel->cid, d->inMtu, d->outMtu, sar);
        return;
    }
    if (result == LE_L2CAP_RESULT_INSUFFICIENT_AUTHENTICATION || result == LE_L2CAP_RESULT_INSUFFICIENT_KEY_SIZE ||
        result == LE_L2CAP_RESULT_INSUFFICIENT_ENCRYPTION) {
        ZB_Queue*& waiting = leConnection->le.pairingWaitQueue;
        if (waiting == nullptr) waiting = ZB_Queue_Create(copyCid, ZB_Free);
        const uint16_t cid = channel->cid;
        if (waiting == nullptr || ZB_Queue_Enqueue(waiting, &cid, sizeof cid) == nullptr) {
            ZB_ConnectMan_CloseChannel(channel, LE_L2CAP_PAIRING_WAIT_NO_MEMORY);
            return;
        }
        ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_L2CAP, "Start Pairing");
        (void)ZB_L2CAP_LeSecurity().startPairing(leConnection, 1);
        return;
    }
    ZB_ConnectMan_CloseChannel(channel, static_cast<ZB_STATUS>(ZB_L2CAP_LE_BASE + result));
}

void LE_ConnectMan_RecvDisconnectReq(ZB_HCI_CONNECTION* leConnection, uint16_t destinationCid, uint16_t sourceCid,
                                     uint8_t identifier) {
    ZB_L2CAP_CHANNEL* channel = leChannel(destinationCid);
    if (channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_CID_NOT_FOUND, "No channel exists for CID %d (%!)",
               int(destinationCid), unsigned(ZB_STATUS_CID_NOT_FOUND));
        (void)ZB_L2CAP_LeSignalling().sendCommandReject(leConnection, LE_SIGNAL_REJECT_INVALID_CID, 0,
                                                        destinationCid, sourceCid, identifier);
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->remoteCid != sourceCid) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Invalid source CID %d", int(sourceCid));
        return;
    }
    if (d->connection != leConnection) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "ZB_ConnectMan_RecvDisconnectReq unexpected CID");
        return;
    }
    d->peerIdentifier = identifier;
    (void)ZB_L2CAP_LeSignalling().sendDisconnectRsp(leConnection, identifier, destinationCid, d->remoteCid);
    ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_DISCONNECT_REMOTE_REQUEST);
}

void LE_ConnectMan_RecvDisconnectRsp(ZB_HCI_CONNECTION* leConnection, uint16_t sourceCid, uint16_t destinationCid) {
    ZB_L2CAP_CHANNEL* channel = leChannel(sourceCid);
    if (channel == nullptr || channel->dynamicPart->state != kStateDisconnecting ||
        channel->dynamicPart->remoteCid != destinationCid) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Invalid packet");
        return;
    }
    if (channel->dynamicPart->connection != leConnection) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "LE_ConnectMan_RecvDisconnectRsp unexpected CID");
        return;
    }
    ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_DISCONNECT_LOCAL_REQUEST);
}

// ---- LE security ------------------------------------------------------------------------

ZB_STATUS LE_SecurityCbInit(void) {
    const ZB_STATUS status = ZB_L2CAP_LeSecurity().registerStateChangeCallbacks(&kSecurityCallbacks);
    // A controller without LE (a Core 2.1 one) has no LE link to secure: the
    // security manager refuses the registration, and L2CAP serves BR/EDR.
    return status == ZB_STATUS_LE_NOT_SUPPORTED ? ZB_OK : status;
}

void LE_SecurityCbDeinit(void) { (void)ZB_L2CAP_LeSecurity().unregisterStateChangeCallbacks(&kSecurityCallbacks); }

void LE_L2CAP_SecurityComplete(ZB_HCI_CONNECTION* leConnection, ZB_STATUS status) {
    if (!ZB_HCI_IsLeConnection(leConnection)) return;
    // Detached first: a resent request may be answered with another wait.
    ZB_Queue* waiting = leConnection->le.pairingWaitQueue;
    if (waiting == nullptr) return;
    leConnection->le.pairingWaitQueue = nullptr;
    while (ZB_Queue_Count(waiting) != 0) {
        void* element = ZB_Queue_Dequeue(waiting);
        if (element == nullptr) break;
        uint16_t cid = 0;
        std::memcpy(&cid, element, sizeof cid);
        ZB_Free(element);
        ZB_L2CAP_CHANNEL* channel = leChannel(cid);
        // A channel that went away, or whose CID now names another one, is skipped.
        if (channel == nullptr || channel->dynamicPart->connection != leConnection ||
            channel->dynamicPart->state != kStateRequestSent)
            continue;
        if (status != ZB_OK) {
            ZB_ConnectMan_CloseChannel(channel, status);
            continue;
        }
        const ZB_STATUS sent = sendRequest(channel);
        if (sent != ZB_OK) ZB_ConnectMan_CloseChannel(channel, sent);
    }
    ZB_Queue_Destroy(waiting);
}

// ---- The LE stack's parts ------------------------------------------------------------------

void ZB_L2CAP_SetLeSecurity(const ZB_L2CAP_LE_SECURITY* security) { g_leSecurity.store(security); }

const ZB_L2CAP_LE_SECURITY& ZB_L2CAP_LeSecurity(void) {
    const ZB_L2CAP_LE_SECURITY* security = g_leSecurity.load();
    return security != nullptr ? *security : kNoSecurity;
}

void ZB_L2CAP_SetLeSignalling(const ZB_L2CAP_LE_SIGNALLING* signalling) { g_leSignalling.store(signalling); }

const ZB_L2CAP_LE_SIGNALLING& ZB_L2CAP_LeSignalling(void) {
    const ZB_L2CAP_LE_SIGNALLING* signalling = g_leSignalling.load();
    return signalling != nullptr ? *signalling : kNoSignalling;
}
