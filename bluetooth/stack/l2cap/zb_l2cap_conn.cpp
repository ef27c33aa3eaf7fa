// L2CAP connection manager: classic connection-oriented channels from
// request to close.
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace {

const ZB_L2CAP_LINK_SERVICES kDefaultServices = {
    ZB_LP_ConnectReq,
    ZB_LP_DisconnectReq,
    ZB_LP_ConnectionAdded,
    ForceDisconnect,
    ZB_POLICYMGR_NewConnection,
    ZB_POLICYMGR_Disconnect,
    ZB_SECMGR_IsSecurityRequired,
};
ZB_L2CAP_LINK_SERVICES g_services = kDefaultServices;

std::atomic<const ZB_L2CAP_TS_HOOKS*> g_transportSwitch{nullptr};
std::atomic<ZB_L2CAP_LINK_DOWN_OBSERVER> g_linkDownObserver{nullptr};

// Information Request contexts.
void* const kIncoming = reinterpret_cast<void*>(uintptr_t{0});
void* const kOutgoing = reinterpret_cast<void*>(uintptr_t{1});

constexpr uint8_t kQueueDepth = 4;
constexpr uint8_t kQueuePriority = 5;

bool validPsm(uint16_t psm) { return (psm & 0x0001) != 0 && (psm & 0x0100) == 0; }

uint16_t maxReceiveMtu() {
    const auto* c = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    return c != nullptr && c->maxMtu != 0 ? c->maxMtu : ZB_L2CAP_MAX_RECEIVE_MTU;
}

const uint32_t* requirementWords(const ZB_L2CAP_CHANNEL* channel) {
    return channel->securityRequirement != nullptr ? channel->securityRequirement->words : nullptr;
}

// The controller sends non-flushable packets (LMP features page 0, byte 6, bit 6).
bool controllerSupportsNonFlushable() {
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return info != nullptr && (info->features[0][6] & 0x40) != 0;
}

void copyModeParams(ZB_L2CAP_DYNAMIC_INFO* d, const ZB_L2CAP_CONNECT_PARAMS* params) {
    if (params != nullptr && params->ertmParams != nullptr) d->ertmParams = *params->ertmParams;
    else d->ertmParams = ZB_L2CAP_PARAM_SET{};
    d->fcs = params != nullptr ? params->fcs : 0;
}

ZB_STATUS registerQueue(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_CONNECT_PARAMS* params) {
    uint8_t depth = kQueueDepth;
    uint8_t priority = kQueuePriority;
    uint32_t interval = ZB_L2CAP_TX_NO_SERVICE_INTERVAL;
    if (params != nullptr) {
        if (params->queueLimit != 0) depth = params->queueLimit;
        if (params->queuePriority != 0) priority = params->queuePriority;
        if (params->queueServiceInterval != 0) interval = params->queueServiceInterval;
    }
    channel->queueServiceInterval = interval;
    return BT_L2CAP_Queue_Register(channel->cid, depth, priority, nullptr, &channel->txQueue, interval);
}

void clampInMtu(ZB_L2CAP_DYNAMIC_INFO* d) {
    const uint16_t max = maxReceiveMtu();
    if (d->inMtu > max) d->inMtu = max;
}

void sendConnectResponse(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t destinationCid,
                         uint16_t sourceCid, uint16_t result, uint16_t status) {
    const ZB_STATUS sent = ZB_SignalMan_SendCommand("aaaa", ZB_L2CAP_SIG_CONNECT_RSP, nullptr, connection, identifier,
                                                    unsigned(destinationCid), unsigned(sourceCid), unsigned(result),
                                                    unsigned(status));
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, sent, "SignalMan_ConnectRsp failed %!", unsigned(sent));
}

// A Connection Request refused before (or instead of) keeping a record.
void rejectConnectRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t sourceCid, uint16_t result,
                          bool releaseReference) {
    sendConnectResponse(connection, identifier, 0, sourceCid, result, 0);
    if (releaseReference) g_services.disconnectReq(connection, ZB_L2CAP_ACL_RELEASE_REASON);
}

void askExtendedFeatures(ZB_HCI_CONNECTION* acl, void* context) {
    acl->acl.l2capFeaturesRequested = 1;
    const ZB_STATUS status = AllocCommandTracker(infoResponseCallback, context, acl->acl.addr,
                                                 ZB_L2CAP_INFO_EXTENDED_FEATURES);
    if (status != ZB_OK) {
        if (context == kOutgoing)
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Could not ask device for extended features, result is %!",
                   unsigned(status));
        else
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Could not ask device for extended features.");
    }
    return;
}

// Outgoing channel: the policy manager decides before the Connection Request.
void startOutgoingPolicy(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->connectPhase = ZB_L2CAP_PHASE_WAIT_POLICY;
    const ZB_STATUS status = g_services.policyNewConnection(ZB_ConnectMan_PolicyCB, d->address,
                                                            requirementWords(channel), &channel->policyHandle, 0);
    if (status != ZB_OK) ZB_ConnectMan_CloseChannel(channel, status);
}

bool sameChannel(uint16_t cid, const ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_CHANNEL* now = nullptr;
    return ZB_ChanMan_GetChannel(cid, &now) == ZB_OK && now == channel;
}

} // namespace

// ---- Per-ACL state ----------------------------------------------------------------------------

uint32_t ZB_ConnectMan_GetPeerFeatureMask(const ZB_HCI_CONNECTION* acl) {
    if (!ZB_HCI_IsAclConnection(acl)) return 0;
    const uint8_t* f = acl->acl.l2capExtendedFeatures;
    return uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
}

// ---- Parameters -----------------------------------------------------------------------------------

ZB_STATUS ZB_ConnectMan_ValidateConnectParams(const ZB_L2CAP_CONNECT_PARAMS* params) {
    if (params == nullptr) return ZB_OK;
    if (params->inMtu < ZB_L2CAP_MIN_CONNECT_MTU) return ZB_L2CAP_INVALID_MTU;
    const uint16_t max = maxReceiveMtu();
    if (params->inMtu > max) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NO_RESOURCES,
               "Could not validate connect parameters: no resources, max %d, in %d", int(max), int(params->inMtu));
        return ZB_STATUS_NO_RESOURCES;
    }
    if (params->flushTimeout != ZB_L2CAP_FLUSH_TIMEOUT_INFINITE && params->flushTimeout > ZB_L2CAP_MAX_FLUSH_TIMEOUT)
        return ZB_L2CAP_INVALID_FLUSHTO;
    return ZB_OK;
}

ZB_STATUS ZB_ConnectMan_handleChannelParamConflicts(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_CONNECT_PARAMS* params) {
    if (channel == nullptr || channel->dynamicPart == nullptr || params == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const uint16_t flush = params->flushTimeout;
    // The automatic flush time-out is one per link: channels to one device
    // must agree on it unless every packet can go non-flushable.
    if (flush != 0 && (flush != ZB_L2CAP_FLUSH_TIMEOUT_INFINITE || !controllerSupportsNonFlushable())) {
        ZB_L2CAP_CHANNEL* table = ZB_ChanMan_GetChannelTable();
        const uint32_t count = ZB_ChanMan_GetChannelCount();
        for (uint32_t i = 0; table != nullptr && i < count; ++i) {
            const ZB_L2CAP_CHANNEL* other = &table[i];
            if (other == channel || other->kind == ZB_L2CAP_CHANNEL_FREE || other->kind == ZB_L2CAP_CHANNEL_FIXED ||
                other->dynamicPart == nullptr)
                continue;
            const ZB_L2CAP_DYNAMIC_INFO* o = other->dynamicPart;
            if (std::memcmp(o->address, d->address, 6) != 0) continue;
            if (o->outFlushTimeout != 0 && o->outFlushTimeout != ZB_L2CAP_FLUSH_TIMEOUT_INFINITE &&
                o->outFlushTimeout != flush) {
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PARAMETERS,
                       "ZB_L2CAP_Accept: conflicting flush timeout, cannot accept connection");
                return ZB_STATUS_INVALID_PARAMETERS;
            }
        }
    }
    d->linkTimeout = params->linkTimeout == 0 ? ZB_L2CAP_LINK_TIMEOUT_NONE : params->linkTimeout;
    d->inMtu = params->inMtu;
    d->outFlushTimeout = flush;
    return ZB_OK;
}

// ---- Owner interfaces -------------------------------------------------------------------------------

ZB_STATUS ZB_L2CAP_Connect(ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb, ZB_L2CAP_DISCONNECT_CB disconnectCb,
                           ZB_L2CAP_RECEIVE_CB receiveCb, uint16_t psm, const uint8_t* address,
                           const ZB_L2CAP_CONNECT_PARAMS* params, uint16_t* cid,
                           const uint32_t* securityRequirement) {
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_L2CAP, "ZB_L2CAP_Connect %: PSM = 0x%x, Cb 0x%x", address, unsigned(psm),
                unsigned(reinterpret_cast<uintptr_t>(connectCompleteCb)));
    if (connectCompleteCb == nullptr || disconnectCb == nullptr || receiveCb == nullptr ||
        securityRequirement == nullptr || cid == nullptr || address == nullptr || !validPsm(psm))
        return ZB_STATUS_INVALID_PARAMETERS;
    ZB_STATUS status = ZB_ConnectMan_ValidateConnectParams(params);
    if (status != ZB_OK) return status;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    status = ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false);
    if (status != ZB_OK) return status;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->incoming = 0;
    std::memcpy(d->address, address, 6);
    channel->psm = psm;
    d->state = ZB_L2CAP_STATE_SETUP;
    d->connectCompleteCb = connectCompleteCb;
    d->disconnectCb = disconnectCb;
    channel->receiveCb = receiveCb;
    channel->securityRequirement = reinterpret_cast<const ZB_L2CAP_SECURITY_REQUIREMENT*>(securityRequirement);
    copyModeParams(d, params);
    status = BT_L2CAP_Flow_InitChannel(channel, params != nullptr ? params->mode : 0,
                                       params != nullptr ? params->modeMandatory : 0);
    if (status == ZB_OK) status = registerQueue(channel, params);
    if (status == ZB_OK) {
        *cid = channel->cid;
        if (params != nullptr) status = ZB_ConnectMan_handleChannelParamConflicts(channel, params);
    }
    if (status == ZB_OK) {
        clampInMtu(d);
        status = g_services.connectReq(ZB_ConnectMan_AclConnectComplete, address, ZB_LP_REQUESTER_L2CAP);
        if (status == ZB_OK) {
            d->connectPhase = ZB_L2CAP_PHASE_WAIT_ACL;
            return ZB_OK;
        }
    }
    ZB_ChanMan_FreeChannel(channel);
    return status;
}

ZB_STATUS ZB_L2CAP_Accept(ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb, ZB_L2CAP_DISCONNECT_CB disconnectCb,
                          ZB_L2CAP_RECEIVE_CB receiveCb, uint16_t cid, const ZB_L2CAP_CONNECT_PARAMS* params,
                          uint8_t accept, const uint32_t* securityRequirement) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_STATUS status = ZB_ChanMan_GetChannel(cid, &channel);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_ChanMan_GetChannel failed: %!", unsigned(status));
        return status;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    // Once answered (waiting for the policy manager) the channel is no
    // longer the owner's to answer again.
    if (d == nullptr || d->state != ZB_L2CAP_STATE_WAIT_ACCEPT || d->connectPhase != ZB_L2CAP_PHASE_NONE ||
        d->closed) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_STATE, "Invalid State: %d",
               d != nullptr ? int(d->state) : -1);
        return ZB_STATUS_INVALID_STATE;
    }
    if (accept == 0) {
        ZB_ConnectMan_CompleteIncoming(channel, ZB_L2CAP_ACCEPT_RESPOND_REJECT, 0);
        return ZB_OK;
    }
    if (connectCompleteCb == nullptr || disconnectCb == nullptr || receiveCb == nullptr ||
        securityRequirement == nullptr)
        return ZB_STATUS_INVALID_PARAMETERS;
    status = ZB_ConnectMan_ValidateConnectParams(params);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Invalid Connect Params: %!", unsigned(status));
        return status;
    }
    d->connectCompleteCb = connectCompleteCb;
    d->disconnectCb = disconnectCb;
    channel->receiveCb = receiveCb;
    channel->securityRequirement = reinterpret_cast<const ZB_L2CAP_SECURITY_REQUIREMENT*>(securityRequirement);
    copyModeParams(d, params);
    status = BT_L2CAP_Flow_InitChannel(channel, params != nullptr ? params->mode : 0,
                                       params != nullptr ? params->modeMandatory : 0);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Flow init failed with %!, rejecting connection", unsigned(status));
        ZB_ConnectMan_CompleteIncoming(channel, status, 0);
        return status;
    }
    status = registerQueue(channel, params);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Queue register failed with %!, rejecting connection",
               unsigned(status));
        ZB_ConnectMan_CompleteIncoming(channel, status, 0);
        return status;
    }
    if (params != nullptr) {
        status = ZB_ConnectMan_handleChannelParamConflicts(channel, params);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_ConnectMan_handleChannelParamConflicts failed: %!",
                   unsigned(status));
            ZB_ConnectMan_CompleteIncoming(channel, status, 0);
            return status;
        }
    }
    clampInMtu(d);
    if (g_services.isSecurityRequired(d->connection, securityRequirement)) {
        const ZB_STATUS sent =
            ZB_SignalMan_SendCommand("aaaa", ZB_L2CAP_SIG_CONNECT_RSP, nullptr, d->connection, d->peerIdentifier,
                                     unsigned(channel->cid), unsigned(d->remoteCid),
                                     unsigned(ZB_L2CAP_CONNECT_RESULT_PENDING),
                                     unsigned(ZB_L2CAP_CONNECT_STATUS_AUTHENTICATION_PENDING));
        if (sent != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, sent, "Sending Pending response failed %!", unsigned(sent));
            ZB_ConnectMan_CompleteIncoming(channel, sent, 0);
            return sent;
        }
    }
    status = g_services.policyNewConnection(ZB_ConnectMan_PolicyCB, d->address, securityRequirement,
                                            &channel->policyHandle, 1);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Policy Mgr for new connection failed %!", unsigned(status));
        ZB_ConnectMan_CompleteIncoming(channel, status, 0);
        return status;
    }
    d->connectPhase = ZB_L2CAP_PHASE_WAIT_POLICY;
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_Disconnect(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    if (channel->kind == ZB_L2CAP_CHANNEL_FIXED || channel->dynamicPart == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_CID,
               "Can't disconnect fixed of Brindle channels using the signal manager.");
        return ZB_STATUS_INVALID_CID;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->closed) return ZB_OK;
    if (d->state != ZB_L2CAP_STATE_OPEN && d->state != ZB_L2CAP_STATE_RECONFIGURING) return ZB_STATUS_INVALID_STATE;
    if (channel->kind == ZB_L2CAP_CHANNEL_BRINDLE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Brindle got messed up");
        ZB_StackDump(BT_TS_L2CAP_ERR);
        const ZB_L2CAP_TS_HOOKS* transportSwitch = g_transportSwitch.load();
        if (transportSwitch == nullptr) return ZB_STATUS_NOT_CONNECTED;
        return transportSwitch->forceDisconnect(d->connection);
    }
    BT_L2CAP_Queue_Promote(cid);
    // A failed send closes the channel with its one notification; the
    // caller learns nothing more from a status.
    ZB_ConnectMan_SendDisconnect(channel, ZB_L2CAP_DISCONNECT_LOCAL_REQUEST);
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_createChannelForFastConnect(uint16_t psm, const ZB_L2CAP_CONNECT_PARAMS* params,
                                               const uint8_t* address,
                                               ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb,
                                               ZB_L2CAP_DISCONNECT_CB disconnectCb, ZB_L2CAP_RECEIVE_CB receiveCb,
                                               uint16_t* cid, const uint32_t* securityRequirement) {
    if (address == nullptr || cid == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_STATUS status = ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false);
    if (status != ZB_OK) return status;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "ZB_L2CAP_createChannelForFastConnect NULL Handle");
    std::memcpy(d->address, address, 6);
    d->connection = acl;
    d->connectPhase = ZB_L2CAP_PHASE_NONE;
    d->identifier = 0;
    if (params != nullptr) d->inMtu = params->inMtu;
    channel->psm = psm;
    // Open from the start: nothing will configure it, and a channel left in
    // set-up would refuse every write.
    d->state = ZB_L2CAP_STATE_OPEN;
    d->incoming = 1;
    d->localConfig = ZB_L2CAP_LOCAL_CONFIG_DONE;
    d->remoteConfig = ZB_L2CAP_REMOTE_CONFIG_DONE;
    d->configuredMode = ZB_L2CAP_MODE_BASIC;
    d->connectCompleteCb = connectCompleteCb;
    d->disconnectCb = disconnectCb;
    channel->receiveCb = receiveCb;
    d->ertmParams = ZB_L2CAP_PARAM_SET{};
    d->fcs = 0;
    status = BT_L2CAP_Flow_InitChannel(channel, ZB_L2CAP_MODE_BASIC, 0);
    if (status != ZB_OK) {
        ZB_ChanMan_FreeChannel(channel);
        return status;
    }
    if (acl != nullptr && g_services.connectionAdded(acl) != ZB_OK) {
        // Without its reference the record must not release one at close.
        d->connection = nullptr;
    }
    status = registerQueue(channel, params);
    if (status != ZB_OK) {
        if (d->connection != nullptr) g_services.disconnectReq(d->connection, ZB_L2CAP_ACL_RELEASE_REASON);
        ZB_ChanMan_FreeChannel(channel);
        return status;
    }
    if (d->connection != nullptr) ZB_Sar_SetMTU(d->connection);
    *cid = channel->cid;
    channel->securityRequirement = reinterpret_cast<const ZB_L2CAP_SECURITY_REQUIREMENT*>(securityRequirement);
    if (params != nullptr) {
        status = ZB_ConnectMan_handleChannelParamConflicts(channel, params);
        if (status != ZB_OK) {
            ZB_HCI_CONNECTION* held = d->connection;
            ZB_ChanMan_FreeChannel(channel);
            if (held != nullptr) g_services.disconnectReq(held, ZB_L2CAP_ACL_RELEASE_REASON);
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status,
                   "ZB_L2CAP_createChannelForFastConnect Failed to set channel params");
            return status;
        }
    }
    return ZB_OK;
}

// ---- Outgoing set-up -------------------------------------------------------------------------------

void ZB_ConnectMan_AclConnectComplete(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* connection) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_FindWaitingChannel(address, &channel) != ZB_OK || channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "no waiting channel found for completed ACL link %: with %!",
               address, unsigned(status));
        // The request's reference would otherwise keep the link up for good.
        if (status == ZB_OK && connection != nullptr)
            g_services.disconnectReq(connection, ZB_L2CAP_ACL_RELEASE_REASON);
        return;
    }
    if (status != ZB_OK || !ZB_HCI_IsAclConnection(connection)) {
        ZB_ConnectMan_CloseChannel(channel, status != ZB_OK ? status : ZB_STATUS_NOT_CONNECTED);
        return;
    }
    channel->dynamicPart->connection = connection;
    if (connection->acl.l2capFeaturesRequested) {
        startOutgoingPolicy(channel);
        return;
    }
    connection->acl.l2capFeaturesRequested = 1;
    const ZB_STATUS asked = AllocCommandTracker(infoResponseCallback, kOutgoing, connection->acl.addr,
                                                ZB_L2CAP_INFO_EXTENDED_FEATURES);
    if (asked != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, asked, "Could not ask device for extended features, result is %!",
               unsigned(asked));
        // Go on without the features, but never around the policy manager.
        startOutgoingPolicy(channel);
    }
}

void infoResponseCallback(const uint8_t* address, void* context, uint16_t infoType, const uint8_t* data,
                          uint16_t length, ZB_STATUS status) {
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (acl == nullptr) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                    "Received infoResponseCallback from %:, but it appears this device is no longer connected", address);
        return;
    }
    if (status == ZB_OK && data != nullptr) {
        if (infoType == ZB_L2CAP_INFO_EXTENDED_FEATURES && length >= 4) {
            std::memcpy(acl->acl.l2capExtendedFeatures, data, 4);
            if ((data[0] & ZB_L2CAP_FEATURE_FIXED_CHANNELS) != 0 &&
                AllocCommandTracker(infoResponseCallback, context, address, ZB_L2CAP_INFO_FIXED_CHANNELS) == ZB_OK)
                return; // the rest runs on the fixed channel answer
        } else if (infoType == ZB_L2CAP_INFO_FIXED_CHANNELS && length >= 8) {
            std::memcpy(acl->acl.l2capPeerFixedChannels, data, 8);
        }
    }
    ZB_ConnectMan_NotifyFixedChannelInfo(address, acl->acl.l2capPeerFixedChannels);
    if (context != kOutgoing) return;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_FindWaitingChannel(address, &channel) != ZB_OK || channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "no waiting channel found for completed ACL link %: %!", address,
               unsigned(status));
        return;
    }
    channel->dynamicPart->connection = acl;
    startOutgoingPolicy(channel);
}

void ZB_ConnectMan_PolicyCB(uint32_t policyHandle, ZB_STATUS status, uint8_t securityFailed) {
    ZB_L2CAP_CHANNEL* channel = ZB_ChanMan_FindChannelByPolicyHandle(policyHandle);
    if (channel == nullptr || channel->dynamicPart == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Channel not found in PolicyCB!");
        return;
    }
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Policy enforcement failed %! - cid 0x%x, handle %d securityFailed %d",
               unsigned(status), unsigned(channel->cid), int(policyHandle), int(securityFailed));
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->connectPhase != ZB_L2CAP_PHASE_WAIT_POLICY) return; // a late answer for a channel past set-up
    if (d->incoming) {
        ZB_ConnectMan_CompleteIncoming(channel, status, securityFailed);
        return;
    }
    if (status != ZB_OK) {
        ZB_ConnectMan_CloseChannel(channel, status);
        return;
    }
    ZB_ConnectMan_SendConnectRequest(channel);
}

ZB_STATUS ZB_ConnectMan_SendConnectRequest(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (BT_L2CAP_Flow_IsModeMandatory(channel) && !BT_L2CAP_Flow_PeerSupportsMode(channel)) {
        ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_CONFIG_FAIL_INVALID_PARAMETERS);
        return ZB_L2CAP_CONFIG_FAIL_INVALID_PARAMETERS;
    }
    const ZB_STATUS status = ZB_SignalMan_SendCommand("aa", ZB_L2CAP_SIG_CONNECT_REQ, channel, d->connection, 0,
                                                      unsigned(channel->psm), unsigned(channel->cid));
    if (status != ZB_OK) {
        // Nothing would ever answer: the owner hears of it now.
        ZB_ConnectMan_CloseChannel(channel, status);
        return status;
    }
    d->state = ZB_L2CAP_STATE_WAIT_CONNECT_RSP;
    d->connectPhase = ZB_L2CAP_PHASE_NONE;
    return ZB_OK;
}

void RecvConnectRsp(ZB_HCI_CONNECTION* connection, uint16_t sourceCid, uint16_t destinationCid, uint16_t result,
                    uint16_t /*status*/, uint8_t identifier) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_FindChannelByIdentifier(connection, identifier, &channel) != ZB_OK || channel == nullptr ||
        channel->dynamicPart == nullptr)
        return;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->connection != connection) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "RecvConnectRsp not excpected for this ACL handle");
        return;
    }
    if (d->state != ZB_L2CAP_STATE_WAIT_CONNECT_RSP) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "RecvConnectRsp, unexpected connect RSP, ignoring");
        return;
    }
    if ((result == ZB_L2CAP_CONNECT_RESULT_SUCCESS || result == ZB_L2CAP_CONNECT_RESULT_PENDING) &&
        sourceCid != channel->cid) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                    "RecvConnectRsp, wrong source CID (s/b %d, rcvd %d).  Dropping connection", int(channel->cid),
                    int(sourceCid));
        ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_CONNECT_REFUSED_NO_RESOURCES);
        return;
    }
    d->remoteCid = destinationCid;
    d->connectPhase = ZB_L2CAP_PHASE_RESPONSE_DONE;
    if (result == ZB_L2CAP_CONNECT_RESULT_PENDING) {
        const ZB_L2capConfig* c = ZB_L2CAP_GetConfig();
        const uint16_t ticks =
            c != nullptr && c->extendedResponseTimeout != 0 ? c->extendedResponseTimeout : ZB_L2CAP_SIG_EXTENDED_RESPONSE_TICKS;
        ZB_SignalMan_StartResponseTimer(channel, ticks);
        return;
    }
    if (result != ZB_L2CAP_CONNECT_RESULT_SUCCESS) {
        // Results beyond the 16-bit status families still end the channel.
        const uint32_t reason = ZB_L2CAP_CONNECT_BASE + uint32_t(result);
        ZB_ConnectMan_CloseChannel(channel, static_cast<ZB_STATUS>(reason));
        return;
    }
    ZB_L2CAP_FLOW_OPTION option{};
    const ZB_L2CAP_FLOW_OPTION* rfc = nullptr;
    const uint8_t* fcs = nullptr;
    const int build = BT_L2CAP_Flow_BuildOption(channel, true, &option);
    if (build == ZB_L2CAP_FLOW_OPTION_IMPOSSIBLE) {
        ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_CONFIG_FAIL_INVALID_PARAMETERS);
        return;
    }
    if (build == ZB_L2CAP_FLOW_OPTION_SEND) {
        rfc = &option;
        // FCS goes only with the retransmission and flow control option.
        if (BT_L2CAP_Flow_IsFcsSupported() &&
            (ZB_ConnectMan_GetPeerFeatureMask(connection) & ZB_L2CAP_FEATURE_FCS) != 0)
            fcs = &d->fcs;
    }
    ZB_STATUS status = ZB_ConnectMan_StartConfig(channel);
    if (status == ZB_OK) status = ConfigReqHelper(channel, d->inMtu, d->outFlushTimeout, d->linkTimeout, rfc, fcs);
    // The peer holds the channel since its answer: it hears that it ends.
    if (status != ZB_OK && sameChannel(channel->cid, channel) && !channel->dynamicPart->closed) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ConfigReqHelper failed %!", unsigned(status));
        ZB_ConnectMan_SendDisconnect(channel, status);
    }
}

// ---- Incoming set-up --------------------------------------------------------------------------------

void ZB_ConnectMan_RecvConnectReq(ZB_HCI_CONNECTION* connection, uint16_t psm, uint16_t sourceCid, uint8_t identifier) {
    if (!validPsm(psm)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_PSM_NOT_FOUND, "%! - rejecting connect attempt to invalid PSM %d",
               unsigned(ZB_STATUS_PSM_NOT_FOUND), int(psm));
        rejectConnectRequest(connection, identifier, sourceCid, ZB_L2CAP_CONNECT_RESULT_PSM_NOT_SUPPORTED, false);
        return;
    }
    ZB_STATUS status = g_services.connectionAdded(connection);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_LP_ConnectionAdded failed (%!), rejecting connection",
               unsigned(status));
        rejectConnectRequest(connection, identifier, sourceCid, ZB_L2CAP_CONNECT_RESULT_NO_RESOURCES, false);
        return;
    }
    ZB_L2CAP_CHANNEL* channel = nullptr;
    status = ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to allocate channel, rejecting connection");
        rejectConnectRequest(connection, identifier, sourceCid, ZB_L2CAP_CONNECT_RESULT_NO_RESOURCES, true);
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const uint16_t cid = channel->cid;
    channel->psm = psm;
    std::memcpy(d->address, connection->acl.addr, 6);
    d->connection = connection;
    d->incoming = 1;
    d->remoteCid = sourceCid;
    d->peerIdentifier = identifier;
    d->state = ZB_L2CAP_STATE_WAIT_ACCEPT;
    uint8_t address[6];
    std::memcpy(address, d->address, 6);
    if (ZB_L2CAP_IndicateConnect(address, cid, psm) != ZB_OK) {
        if (sameChannel(cid, channel)) ZB_ChanMan_FreeChannel(channel);
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Connection refused - invalid PSM");
        rejectConnectRequest(connection, identifier, sourceCid, ZB_L2CAP_CONNECT_RESULT_PSM_NOT_SUPPORTED, true);
        return;
    }
    // The owner may have accepted or refused already.
    if (sameChannel(cid, channel) && ZB_HCI_IsAclConnection(connection) && !connection->acl.l2capFeaturesRequested)
        askExtendedFeatures(connection, kIncoming);
}

void ZB_ConnectMan_CompleteIncoming(ZB_L2CAP_CHANNEL* channel, ZB_STATUS status, uint8_t securityFailed) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (status == ZB_OK) {
        if (d->state != ZB_L2CAP_STATE_WAIT_ACCEPT) ZB_SoftAssert();
        d->connectPhase = ZB_L2CAP_PHASE_RESPONSE_DONE;
        status = ZB_SignalMan_SendCommand("aaaa", ZB_L2CAP_SIG_CONNECT_RSP, nullptr, d->connection, d->peerIdentifier,
                                          unsigned(channel->cid), unsigned(d->remoteCid),
                                          unsigned(ZB_L2CAP_CONNECT_RESULT_SUCCESS), 0u);
        if (status == ZB_OK) {
            status = ZB_ConnectMan_StartConfig(channel);
            if (status == ZB_OK) {
                // Our Configuration Request follows after a short grace
                // unless the peer sends its own first.
                const ZB_STATUS moved = ZB_Dispatch_SetFuncTimeout(d->configTimer, 1);
                if (moved != ZB_OK)
                    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, moved, "ZB_Dispatch_SetFuncTimeout failed %!", unsigned(moved));
                return;
            }
            // The peer has our success answer: it hears the channel end.
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to complete incoming connection %!", unsigned(status));
            ZB_ConnectMan_SendDisconnect(channel, status);
            return;
        }
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to complete incoming connection %!", unsigned(status));
        securityFailed = 0;
    }
    uint16_t result;
    if (securityFailed) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Incoming connection security failed");
        result = ZB_L2CAP_CONNECT_RESULT_SECURITY_BLOCK;
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Incoming connection refused: %!", unsigned(status));
        result = ZB_L2CAP_CONNECT_RESULT_NO_RESOURCES;
    }
    sendConnectResponse(d->connection, d->peerIdentifier, channel->cid, d->remoteCid, result, 0);
    ZB_ConnectMan_CloseChannel(channel, static_cast<ZB_STATUS>(ZB_L2CAP_CONNECT_BASE + result));
}

// ---- Disconnection ----------------------------------------------------------------------------------

ZB_STATUS ZB_ConnectMan_SendDisconnect(ZB_L2CAP_CHANNEL* channel, ZB_STATUS reason) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->state = ZB_L2CAP_STATE_WAIT_DISCONNECT_RSP;
    d->closeReason = reason;
    // A channel on its way out needs no configuration time-out.
    if (d->configTimer != 0) ZB_Dispatch_CancelFunc(d->configTimer);
    d->configTimer = 0;
    const ZB_STATUS status = ZB_SignalMan_SendCommand("aa", ZB_L2CAP_SIG_DISCONNECT_REQ, channel, d->connection, 0,
                                                      unsigned(d->remoteCid), unsigned(channel->cid));
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to send disconnect, closing channel");
        ZB_ConnectMan_CloseChannel(channel, reason);
    }
    return status;
}

void ZB_ConnectMan_RecvDisconnectReq(ZB_HCI_CONNECTION* connection, uint16_t destinationCid, uint16_t sourceCid,
                                     uint8_t identifier) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS found = ZB_ChanMan_GetChannel(destinationCid, &channel);
    if (found != ZB_OK || channel == nullptr || channel->dynamicPart == nullptr) {
        const ZB_STATUS status = found != ZB_OK ? found : ZB_STATUS_CID_NOT_FOUND;
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "No channel exists for CID %d (%!)", int(destinationCid),
               unsigned(status));
        ZB_SignalMan_SendCommandReject(connection, ZB_L2CAP_REJECT_INVALID_CID, 0, destinationCid, sourceCid, identifier);
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (sourceCid != d->remoteCid) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid source CID %d", int(sourceCid));
        return;
    }
    if (d->connection != connection) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "ZB_ConnectMan_RecvDisconnectReq unexpected CID");
        return;
    }
    d->peerIdentifier = identifier;
    ZB_SignalMan_SendCommand("aa", ZB_L2CAP_SIG_DISCONNECT_RSP, nullptr, connection, identifier,
                             unsigned(channel->cid), unsigned(d->remoteCid));
    ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_DISCONNECT_REMOTE_REQUEST);
}

void ZB_ConnectMan_RecvDisconnectRsp(ZB_HCI_CONNECTION* connection, uint16_t destinationCid, uint16_t sourceCid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(sourceCid, &channel) != ZB_OK || channel == nullptr || channel->dynamicPart == nullptr ||
        channel->dynamicPart->state != ZB_L2CAP_STATE_WAIT_DISCONNECT_RSP ||
        channel->dynamicPart->remoteCid != destinationCid) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid packet");
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->connection != connection) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "ZB_ConnectMan_RecvDisconnectRsp unexpected CID");
        return;
    }
    d->identifier = 0;
    // The reason our request was sent for is what the owner hears (a
    // configuration that failed still ends in its connect completion).
    const ZB_STATUS reason = d->closeReason != ZB_OK ? d->closeReason : ZB_L2CAP_DISCONNECT_LOCAL_REQUEST;
    ZB_ConnectMan_CloseChannel(channel, reason);
}

void ZB_ConnectMan_CloseChannel(ZB_L2CAP_CHANNEL* channel, ZB_STATUS reason) {
    if (channel == nullptr || channel->dynamicPart == nullptr) {
        ZB_SoftAssert();
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->closed) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Disconnect notification for PSM: %x already pending on dispatcher",
                    unsigned(channel->psm));
        return;
    }
    const ZB_L2CAP_DISCONNECT_CB disconnectCb = d->disconnectCb;
    const ZB_L2CAP_CONNECT_COMPLETE_CB connectCompleteCb = d->connectCompleteCb;
    const uint16_t cid = channel->cid;
    // One disconnected while still being configured never opened: its owner
    // hears of a failed set-up.
    const bool configuring = d->state == ZB_L2CAP_STATE_WAIT_DISCONNECT_RSP &&
                             d->connectPhase == ZB_L2CAP_PHASE_RESPONSE_DONE;
    const uint8_t previousState = configuring ? ZB_L2CAP_STATE_CONFIGURING : d->state;
    const uint8_t incoming = d->incoming;
    ZB_HCI_CONNECTION* connection = d->connection;
    const uint32_t policyHandle = channel->policyHandle;
    d->closeReason = reason;
    d->closed = 1;
    d->state = ZB_L2CAP_STATE_SETUP;
    BT_L2CAP_Queue_Flush(cid);
    ZB_ChanMan_FreeChannel(channel);
    if (connection != nullptr && ZB_HCI_IsAclConnection(connection)) {
        g_services.disconnectReq(connection, ZB_L2CAP_ACL_RELEASE_REASON);
        ZB_L2CAP_UpdateLinkSupervisionTimeout(connection);
    }
    if (policyHandle != 0) g_services.policyDisconnect(policyHandle);
    if (previousState == ZB_L2CAP_STATE_WAIT_ACCEPT ||
        (previousState > ZB_L2CAP_STATE_CONFIGURING && reason != ZB_L2CAP_CONFIG_FAIL_TIMEOUT)) {
        if (disconnectCb != nullptr) disconnectCb(cid, reason);
    } else if (!incoming || previousState == ZB_L2CAP_STATE_CONFIGURING) {
        if (connectCompleteCb != nullptr) connectCompleteCb(cid, 0, 0, reason);
    }
}

void ZB_L2CAP_HandleLinkDown(ZB_HCI_CONNECTION* connection, ZB_STATUS reason) {
    if (connection == nullptr) return;
    const ZB_L2CAP_TS_HOOKS* transportSwitch = g_transportSwitch.load();
    if (transportSwitch != nullptr && transportSwitch->linkDown != nullptr) transportSwitch->linkDown(connection, reason);
    if (reason == ZB_OK) reason = ZB_L2CAP_DISCONNECT_LOWER_LAYER;
    ZB_L2CAP_CHANNEL* table = ZB_ChanMan_GetChannelTable();
    const uint32_t count = ZB_ChanMan_GetChannelCount();
    for (uint32_t i = 0; table != nullptr && i < count; ++i) {
        ZB_L2CAP_CHANNEL* channel = &table[i];
        if (channel->kind == ZB_L2CAP_CHANNEL_FIXED) {
            BT_L2CAP_Queue_DropConnectionFrames(channel, connection);
            continue;
        }
        if (channel->kind != ZB_L2CAP_CHANNEL_CO && channel->kind != ZB_L2CAP_CHANNEL_BRINDLE) continue;
        ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
        if (d == nullptr || d->connection != connection || d->closed) continue;
        BT_L2CAP_Queue_Flush(channel->cid);
        const bool classic = connection->kind == ZB_HCI_CONN_KIND_ACL;
        if (channel->kind == ZB_L2CAP_CHANNEL_CO && classic && d->state == ZB_L2CAP_STATE_WAIT_CONNECT_RSP &&
            !d->reconnectTried) {
            // The link dropped under our Connection Request: one more try.
            d->reconnectTried = 1;
            ZB_SignalMan_StopResponseTimer(channel);
            if (d->configTimer != 0) ZB_Dispatch_CancelFunc(d->configTimer);
            d->configTimer = 0;
            if (channel->policyHandle != 0) g_services.policyDisconnect(channel->policyHandle);
            channel->policyHandle = 0;
            d->state = ZB_L2CAP_STATE_SETUP;
            d->connectPhase = ZB_L2CAP_PHASE_WAIT_ACL;
            d->connection = nullptr;
            const ZB_STATUS status =
                g_services.connectReq(ZB_ConnectMan_AclConnectComplete, d->address, ZB_LP_REQUESTER_L2CAP);
            if (status != ZB_OK) {
                ZB_ConnectMan_CloseChannel(channel, reason);
            } else {
                g_services.disconnectReq(connection, ZB_L2CAP_ACL_RELEASE_REASON);
            }
            continue;
        }
        ZB_ConnectMan_CloseChannel(channel, reason);
    }
    BT_L2CAP_Queue_DropFragmentedConnectionFrames(connection);
    ZB_SignalMan_LinkDown(connection);
    if (connection->kind != ZB_HCI_CONN_KIND_ACL) return;
    if (ZB_L2CAP_LINK_DOWN_OBSERVER observer = g_linkDownObserver.load()) observer(connection->acl.addr, reason);
}

void ZB_L2CAP_SetLinkDownObserver(ZB_L2CAP_LINK_DOWN_OBSERVER observer) { g_linkDownObserver.store(observer); }

// ---- Test seams --------------------------------------------------------------------------------------

void ZB_ConnectMan_SetLinkServicesForTesting(const ZB_L2CAP_LINK_SERVICES* services) {
    g_services = services != nullptr ? *services : kDefaultServices;
}

const ZB_L2CAP_LINK_SERVICES* ZB_ConnectMan_LinkServices(void) { return &g_services; }

void ZB_L2CAP_SetTransportSwitchHooks(const ZB_L2CAP_TS_HOOKS* hooks) { g_transportSwitch.store(hooks); }

const ZB_L2CAP_TS_HOOKS* ZB_L2CAP_TransportSwitchHooks(void) { return g_transportSwitch.load(); }

// ---- Start-up hooks ----------------------------------------------------------------------

// The device manager reports classic links that went down from start-up on.
void ZB_ConnectMan_InstallHooks(void) {
    ZB_DEVMGR_SetLinkDownHandler(ZB_L2CAP_HandleLinkDown);
}

namespace {

const ZB_StartupHook kHooks(ZB_ConnectMan_InstallHooks);

} // namespace
