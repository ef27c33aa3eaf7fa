// L2CAP channel configuration: our Configuration Request, the answer to the
// peer's, opening and reconfiguration, the configuration timer, and the
// flush and link supervision time-outs that follow from channel parameters.
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"

#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"

namespace {

ZB_L2CAP_CONFIG_SEND_HOOK g_sendHook = nullptr;
ZB_L2CAP_DISCONNECT_HOOK g_disconnectHook = nullptr;
ZB_L2CAP_LSTO_HOOK g_lstoHook = nullptr;

const ZB_L2capConfig* l2capConfig() {
    return static_cast<const ZB_L2capConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP));
}

uint16_t configTimeoutTicks() {
    const ZB_L2capConfig* config = l2capConfig();
    return config != nullptr ? config->configTimeout : 100;
}

ZB_L2CAP_CHANNEL* channelOf(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK) return nullptr;
    return channel;
}

bool isDynamicKind(const ZB_L2CAP_CHANNEL* c) {
    return c->kind == ZB_L2CAP_CHANNEL_CO || c->kind == ZB_L2CAP_CHANNEL_BRINDLE;
}

uint16_t slotsOf(uint16_t ms) { return uint16_t((uint32_t(ms) * 16) / 10); }

bool controllerHasNonFlushable() {
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return info != nullptr && (info->features[0][6] & 0x40) != 0;
}

ZB_STATUS sendPdu(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_CONFIG_PDU& pdu) {
    if (g_sendHook != nullptr) return g_sendHook(channel, &pdu);
    return ZB_SignalMan_SendConfigPdu(channel, &pdu);
}

void flushWritten(ZB_STATUS status, ZB_HCI_CONNECTION*) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to write FlushTO %!", unsigned(status));
}

// The flush time-out our first request offers when ours is 0: the first
// other dynamic channel on the ACL with a finite one (or an infinite one
// when the controller cannot send non-flushable packets) lends it.
uint16_t borrowedFlushTimeout(const ZB_L2CAP_CHANNEL* self, const ZB_HCI_CONNECTION* connection) {
    ZB_L2CAP_CHANNEL* table = ZB_ChanMan_GetChannelTable();
    const uint32_t count = ZB_ChanMan_GetChannelCount();
    const bool nonFlushable = controllerHasNonFlushable();
    for (uint32_t i = 0; table != nullptr && i < count; ++i) {
        ZB_L2CAP_CHANNEL* c = &table[i];
        if (c == self || !isDynamicKind(c) || c->dynamicPart == nullptr) continue;
        if (c->dynamicPart->connection != connection) continue;
        const uint16_t f = c->dynamicPart->outFlushTimeout;
        if (f == 0) continue;
        if (f != ZB_L2CAP_FLUSH_TIMEOUT_INFINITE || !nonFlushable) return f;
    }
    return 0;
}

// The channel opens once both directions are done.
void openIfDone(ZB_L2CAP_CHANNEL* channel, bool reconfiguration, bool markServiced) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->localConfig != ZB_L2CAP_LOCAL_CONFIG_DONE || d->remoteConfig != ZB_L2CAP_REMOTE_CONFIG_DONE) return;
    if (d->configTimer != 0) ZB_Dispatch_CancelFunc(d->configTimer);
    d->configTimer = 0;
    d->state = ZB_L2CAP_STATE_OPEN;
    d->connectPhase = 0;
    d->identifier = 0;
    if (reconfiguration) return;
    if (markServiced) {
        const ZB_STATUS status = BT_L2CAP_Queue_MarkServiced(channel->cid);
        if (status != ZB_OK)
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Queue Tag serviced failed with status %!", unsigned(status));
    }
    if (d->connectCompleteCb != nullptr) d->connectCompleteCb(channel->cid, d->inMtu, d->outMtu, ZB_OK);
}

bool bothSupportFcs(ZB_L2CAP_CHANNEL* channel) {
    return BT_L2CAP_Flow_IsFcsSupported() &&
           (BT_L2CAP_Flow_PeerFeatureMask(channel->dynamicPart->connection) & ZB_L2CAP_FEATURE_FCS) != 0;
}

// FCS is used unless both sides sent the FCS option with "No FCS" (a side
// leaving the option out asks for the default, the 16-bit FCS), so both
// ends reach the same answer from the same two options whatever their
// order. It needs a mode whose frames carry one, our support, and the
// peer's: an FCS option from it, or the FCS bit of its feature mask.
void resolveFcs(ZB_L2CAP_CHANNEL* channel, uint8_t mode) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const bool fcsMode = mode == ZB_L2CAP_MODE_ERTM || mode == ZB_L2CAP_MODE_STREAMING;
    const bool peerSupports = d->fcsReceived != 0 ||
                              (BT_L2CAP_Flow_PeerFeatureMask(d->connection) & ZB_L2CAP_FEATURE_FCS) != 0;
    const bool bothNoFcs = d->fcsSent == 1 && d->fcsReceived == 1;
    d->fcs = fcsMode && BT_L2CAP_Flow_IsFcsSupported() && peerSupports && !bothNoFcs ? 1 : 0;
}

uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

void ZB_ConnectMan_SetConfigSendHookForTesting(ZB_L2CAP_CONFIG_SEND_HOOK hook) { g_sendHook = hook; }
void ZB_ConnectMan_SetDisconnectHookForTesting(ZB_L2CAP_DISCONNECT_HOOK hook) { g_disconnectHook = hook; }
void ZB_L2CAP_SetLinkSupervisionHookForTesting(ZB_L2CAP_LSTO_HOOK hook) { g_lstoHook = hook; }

ZB_STATUS ZB_L2CAP_ConfigDisconnect(ZB_L2CAP_CHANNEL* channel, ZB_STATUS reason) {
    if (channel == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    if (g_disconnectHook != nullptr) {
        g_disconnectHook(channel->cid, reason);
        return ZB_OK;
    }
    if (reason == ZB_L2CAP_DISCONNECT_LOCAL_REQUEST) return ZB_L2CAP_Disconnect(channel->cid);
    return ZB_ConnectMan_SendDisconnect(channel, reason);
}

// ---- Options ------------------------------------------------------------------------------

ZB_STATUS ZB_L2CAP_ParseConfigOptions(const uint8_t* data, uint16_t length, ZB_L2CAP_CONFIG_REQUEST* out,
                                      uint16_t* unknownCount) {
    if (out == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    std::memset(out, 0, sizeof *out);
    if (unknownCount != nullptr) *unknownCount = 0;
    uint32_t pos = 0;
    while (pos < length) {
        if (data == nullptr || length - pos < 2) return ZB_STATUS_INVALID_PACKET;
        const uint8_t type = data[pos];
        const uint8_t optionLength = data[pos + 1];
        pos += 2;
        if (length - pos < optionLength) return ZB_STATUS_INVALID_PACKET;
        const uint8_t* v = data + pos;
        // Options shorter than their layout are treated as unrecognised.
        switch (type & uint8_t(~ZB_L2CAP_OPT_HINT)) {
        case ZB_L2CAP_OPT_MTU:
            if (optionLength < 2) goto unknown;
            out->mtu = readU16(v);
            out->present |= ZB_L2CAP_CFG_HAS_MTU;
            break;
        case ZB_L2CAP_OPT_FLUSH:
            if (optionLength < 2) goto unknown;
            out->flushTimeout = readU16(v);
            out->present |= ZB_L2CAP_CFG_HAS_FLUSH;
            break;
        case ZB_L2CAP_OPT_QOS:
            if (optionLength < 2) goto unknown;
            out->qosServiceType = v[1];
            out->present |= ZB_L2CAP_CFG_HAS_QOS;
            break;
        case ZB_L2CAP_OPT_FLOW:
            if (optionLength < 9) goto unknown;
            out->flow.mode = v[0];
            out->flow.txWindow = v[1];
            out->flow.maxTransmit = v[2];
            out->flow.retransmissionTimeout = readU16(v + 3);
            out->flow.monitorTimeout = readU16(v + 5);
            out->flow.maxPduSize = readU16(v + 7);
            out->present |= ZB_L2CAP_CFG_HAS_FLOW;
            break;
        case ZB_L2CAP_OPT_FCS:
            if (optionLength < 1) goto unknown;
            out->fcs = v[0];
            out->present |= ZB_L2CAP_CFG_HAS_FCS;
            break;
        case ZB_L2CAP_OPT_EXT_FLOW_SPEC:
            if (optionLength < 16) goto unknown;
            out->extFlowSpec.identifier = v[0];
            out->extFlowSpec.serviceType = v[1];
            out->extFlowSpec.maxSduSize = readU16(v + 2);
            out->extFlowSpec.sduInterArrivalTime = readU32(v + 4);
            out->extFlowSpec.accessLatency = readU32(v + 8);
            out->extFlowSpec.flushTimeout = readU32(v + 12);
            out->present |= ZB_L2CAP_CFG_HAS_EXT_FLOW_SPEC;
            break;
        case ZB_L2CAP_OPT_EXT_WINDOW:
            if (optionLength < 2) goto unknown;
            out->extWindowSize = readU16(v);
            out->present |= ZB_L2CAP_CFG_HAS_EXT_WINDOW;
            break;
        default:
        unknown:
            if ((type & ZB_L2CAP_OPT_HINT) == 0 && unknownCount != nullptr) ++*unknownCount;
            break;
        }
        pos += optionLength;
    }
    return ZB_OK;
}

// ---- Start and our request ------------------------------------------------------------------

ZB_STATUS ZB_ConnectMan_StartConfig(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->state = d->state == ZB_L2CAP_STATE_OPEN ? ZB_L2CAP_STATE_RECONFIGURING : ZB_L2CAP_STATE_CONFIGURING;
    d->localConfig = ZB_L2CAP_LOCAL_CONFIG_NONE;
    d->remoteConfig = ZB_L2CAP_REMOTE_CONFIG_WAITING;
    if (d->configTimer != 0) ZB_Dispatch_CancelFunc(d->configTimer);
    d->configTimer = 0;
    const uint16_t cid = channel->cid;
    ZB_DispatchArg arg{int16_t(sizeof cid), const_cast<uint16_t*>(&cid)};
    ZB_DispatchHandle handle = 0;
    const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(ZB_ConnectMan_ConfigTimeout, &arg, configTimeoutTicks(), &handle);
    if (status == ZB_OK) d->configTimer = handle;
    return status;
}

ZB_STATUS ConfigReqHelper(ZB_L2CAP_CHANNEL* channel, uint16_t inMtu, uint16_t flushTimeout, uint16_t linkTimeout,
                          const ZB_L2CAP_FLOW_OPTION* rfcOption, const uint8_t* fcs) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->state != ZB_L2CAP_STATE_CONFIGURING && d->state != ZB_L2CAP_STATE_OPEN &&
        d->state != ZB_L2CAP_STATE_RECONFIGURING) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "invalid state for config (%d)", int(d->state));
        return ZB_STATUS_INVALID_STATE;
    }
    const uint16_t previousInMtu = d->inMtu;
    const uint16_t previousFlush = d->outFlushTimeout;
    d->inMtu = inMtu;
    d->outFlushTimeout = flushTimeout;
    d->linkTimeout = linkTimeout;
    ZB_STATUS status = ZB_Sar_SetMTU(d->connection);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_Sar_SetMTU(%d, %d) failed %!", int(channel->cid), int(inMtu),
               unsigned(status));
        return status;
    }
    // The link settings that go with the request are the controller's to
    // have: one it lacks leaves the link as it is, never the channel unmade.
    if (flushTimeout != 0 && flushTimeout != ZB_L2CAP_FLUSH_TIMEOUT_INFINITE) {
        status = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_AUTO_FLUSH_TO, ZB_HCI_CB(flushWritten), d->connection,
                                    unsigned(slotsOf(flushTimeout)));
        if (status != ZB_OK && !ZB_HCI_PassOverMissing(status, ZB_MODULE_L2CAP, "Write Automatic Flush Timeout")) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Write flushTO failed %!", unsigned(status));
            return status;
        }
    }
    if (linkTimeout != ZB_L2CAP_FLUSH_TIMEOUT_INFINITE) {
        status = ZB_L2CAP_UpdateLinkSupervisionTimeout(d->connection);
        if (status != ZB_OK && !ZB_HCI_IsMissingCommand(status)) return status;
    }

    ZB_L2CAP_CONFIG_PDU pdu{};
    pdu.code = 0x04;
    pdu.remoteCid = d->remoteCid;
    uint16_t mtu = d->inMtu;
    uint16_t flush = d->outFlushTimeout;
    const bool reconfiguration = d->connectPhase != 3;
    if (!reconfiguration) {
        if (mtu != ZB_L2CAP_DEFAULT_IN_MTU) pdu.mtu = &mtu;
        if (channel->kind == ZB_L2CAP_CHANNEL_CO || channel->kind == ZB_L2CAP_CHANNEL_BRINDLE) {
            if (flush == 0) flush = borrowedFlushTimeout(channel, d->connection);
            if (flush != 0 && flush != ZB_L2CAP_FLUSH_TIMEOUT_INFINITE) pdu.flushTimeout = &flush;
        }
    } else {
        if (mtu != previousInMtu) pdu.mtu = &mtu;
        if (flush != previousFlush && previousFlush != 0) pdu.flushTimeout = &flush;
    }
    ZB_L2CAP_FLOW_OPTION flow{};
    if (rfcOption != nullptr) {
        flow = *rfcOption;
        pdu.flow = &flow;
    } else if (d->configuredMode != ZB_L2CAP_MODE_BASIC) {
        flow.mode = d->configuredMode;
        flow.txWindow = d->localParams.txWindow;
        flow.maxTransmit = d->localParams.maxTransmit;
        flow.maxPduSize = d->localParams.maxPduSize;
        pdu.flow = &flow;
    }
    uint8_t fcsValue = fcs != nullptr ? *fcs : 0;
    if (fcs != nullptr && pdu.flow != nullptr) pdu.fcs = &fcsValue;
    // A request without the option keeps what an earlier one said.
    if (pdu.fcs != nullptr && fcsValue <= 1) d->fcsSent = uint8_t(fcsValue + 1);
    resolveFcs(channel, pdu.flow != nullptr ? pdu.flow->mode : d->mode);

    if (d->state == ZB_L2CAP_STATE_OPEN) {
        status = ZB_ConnectMan_StartConfig(channel);
        if (status != ZB_OK) return status;
    }
    status = sendPdu(channel, pdu);
    if (status != ZB_OK) return status;
    d->localConfig = ZB_L2CAP_LOCAL_CONFIG_SENT;
    return ZB_OK;
}

// ---- The peer's request ---------------------------------------------------------------------

void ZB_ConnectMan_RecvConfigReq(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t destinationCid,
                                 uint8_t continuation, const ZB_L2CAP_CONFIG_REQUEST* request) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS found = ZB_ChanMan_GetChannel(destinationCid, &channel);
    if (found != ZB_OK || channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, found, "cid %d not found %!", int(destinationCid), unsigned(found));
        return;
    }
    if (channel->kind != ZB_L2CAP_CHANNEL_CO || channel->dynamicPart == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Ignoring configuration request on non-connection channel %d",
                    int(destinationCid));
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->connection != connection) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "ZB_ConnectMan_RecvConfigReq unexpected CID");
        return;
    }
    ZB_L2CAP_CONFIG_REQUEST empty{};
    if (request == nullptr) request = &empty;

    if (d->state == ZB_L2CAP_STATE_CONFIGURING && d->localConfig == 0 && d->remoteConfig == 0) {
        // Still within the grace before our own request: full time-out.
        ZB_ConnectMan_StartConfig(channel);
    } else if (d->state == ZB_L2CAP_STATE_OPEN) {
        ZB_ConnectMan_StartConfig(channel);
    }
    if ((d->state != ZB_L2CAP_STATE_CONFIGURING && d->state != ZB_L2CAP_STATE_RECONFIGURING) ||
        d->remoteConfig != ZB_L2CAP_REMOTE_CONFIG_WAITING)
        return;
    const bool reconfiguration = d->state == ZB_L2CAP_STATE_RECONFIGURING;

    uint16_t result = ZB_L2CAP_CONFIG_RESULT_SUCCESS;
    ZB_L2CAP_CONFIG_PDU pdu{};
    pdu.code = 0x05;
    pdu.identifier = identifier;
    pdu.remoteCid = d->remoteCid;
    pdu.flags = continuation ? 1 : 0;
    uint16_t mtu = 0;
    uint16_t flush = 0;
    uint8_t qos = ZB_L2CAP_QOS_BEST_EFFORT;
    uint8_t fcs = 0;
    ZB_L2CAP_FLOW_OPTION flow{};
    bool negotiationImpossible = false;
    uint8_t negotiatedMode = d->mode;

    if (request->present & ZB_L2CAP_CFG_HAS_MTU) {
        if (request->mtu < ZB_L2CAP_MIN_MTU || (reconfiguration && request->mtu < d->outMtu)) {
            result = ZB_L2CAP_CONFIG_RESULT_UNACCEPTABLE;
            mtu = request->mtu < ZB_L2CAP_MIN_MTU ? ZB_L2CAP_MAX_RECEIVE_MTU : d->outMtu;
        } else {
            d->outMtu = request->mtu;
            mtu = request->mtu;
        }
        pdu.mtu = &mtu;
    }
    if (request->present & ZB_L2CAP_CFG_HAS_FLUSH) {
        if (request->flushTimeout == 0) {
            result = ZB_L2CAP_CONFIG_RESULT_UNACCEPTABLE;
            flush = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
            pdu.flushTimeout = &flush;
        } else {
            d->remoteFlushTimeout = request->flushTimeout;
        }
    }
    if ((request->present & ZB_L2CAP_CFG_HAS_QOS) && request->qosServiceType >= 2) {
        result = ZB_L2CAP_CONFIG_RESULT_UNACCEPTABLE;
        pdu.qosServiceType = &qos;
    }
    if (request->present & ZB_L2CAP_CFG_HAS_FLOW) {
        const int answer = BT_L2CAP_Flow_NegotiateMode(channel, &request->flow, true, &flow);
        if (answer == ZB_L2CAP_FLOW_NEGOTIATE_FAILED) {
            negotiationImpossible = true;
        } else {
            if (answer == ZB_L2CAP_FLOW_NEGOTIATE_COUNTER) result = ZB_L2CAP_CONFIG_RESULT_UNACCEPTABLE;
            negotiatedMode = answer == ZB_L2CAP_FLOW_NEGOTIATE_AGREED ? request->flow.mode : flow.mode;
            pdu.flow = &flow;
        }
    }
    if (!negotiationImpossible && (request->present & ZB_L2CAP_CFG_HAS_FCS)) {
        if (!BT_L2CAP_Flow_IsFcsSupported()) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "We don't support FCS.");
            result = ZB_L2CAP_CONFIG_RESULT_UNACCEPTABLE;
        } else if (request->fcs > 1) {
            result = ZB_L2CAP_CONFIG_RESULT_UNACCEPTABLE;
        }
    }
    if (!negotiationImpossible && !(request->present & ZB_L2CAP_CFG_HAS_FLOW)) {
        // The peer named no mode: ours goes into the answer.
        const int answer = BT_L2CAP_Flow_BuildOption(channel, false, &flow);
        if (answer == ZB_L2CAP_FLOW_OPTION_IMPOSSIBLE) {
            negotiationImpossible = true;
        } else if (answer == ZB_L2CAP_FLOW_OPTION_SEND) {
            pdu.flow = &flow;
            negotiatedMode = flow.mode;
        }
    }
    if (negotiationImpossible) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Critical negotiation : disconnecting.");
        ZB_L2CAP_ConfigDisconnect(channel, ZB_L2CAP_CONFIG_FAIL_INVALID_PARAMETERS);
        return;
    }
    // The answer repeats the peer's FCS choice (or offers FCS); what is used
    // follows from its choice and ours together (resolveFcs).
    const bool fcsMode = negotiatedMode == ZB_L2CAP_MODE_ERTM || negotiatedMode == ZB_L2CAP_MODE_STREAMING;
    if (request->present & ZB_L2CAP_CFG_HAS_FCS) {
        if (request->fcs <= 1) {
            // A peer that sends the FCS option supports it, whether or not
            // its feature mask has been asked for: an acceptor never asks.
            d->fcsReceived = uint8_t(request->fcs + 1);
            fcs = fcsMode && BT_L2CAP_Flow_IsFcsSupported() ? request->fcs : 0;
            pdu.fcs = &fcs;
        }
    } else if (fcsMode && bothSupportFcs(channel)) {
        fcs = 1;
        pdu.fcs = &fcs;
    }
    resolveFcs(channel, negotiatedMode);
    if ((request->present & ZB_L2CAP_CFG_HAS_EXT_FLOW_SPEC) && request->extFlowSpec.serviceType > 1) {
        result = ZB_L2CAP_CONFIG_RESULT_UNACCEPTABLE;
        pdu.qosServiceType = &qos;
    }
    d->peerIdentifier = identifier;
    const bool final = continuation == 0;
    if (result == ZB_L2CAP_CONFIG_RESULT_SUCCESS && final) d->remoteConfig = ZB_L2CAP_REMOTE_CONFIG_ANSWERING;
    if (pdu.mtu != nullptr) d->mtuSent = 1;
    if (final) {
        if (pdu.mtu == nullptr && !d->mtuSent) {
            mtu = d->outMtu;
            pdu.mtu = &mtu;
        }
        d->mtuSent = 0;
    }
    pdu.result = result;
    const ZB_STATUS sent = sendPdu(channel, pdu);
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, sent, "Failed to send config response %!", unsigned(sent));

    if (result != ZB_L2CAP_CONFIG_RESULT_SUCCESS || !final) return;
    d->remoteConfig = ZB_L2CAP_REMOTE_CONFIG_DONE;
    if (d->localConfig == ZB_L2CAP_LOCAL_CONFIG_DONE) {
        openIfDone(channel, reconfiguration, true);
        return;
    }
    if (d->localConfig == ZB_L2CAP_LOCAL_CONFIG_NONE) {
        ZB_L2CAP_FLOW_OPTION ours{};
        const ZB_L2CAP_FLOW_OPTION* option = nullptr;
        if (BT_L2CAP_Flow_BuildOption(channel, true, &ours) == ZB_L2CAP_FLOW_OPTION_SEND) option = &ours;
        // Ours goes along with the peer's FCS choice, or asks for FCS.
        const bool peerSentFcs = d->fcsReceived != 0 && BT_L2CAP_Flow_IsFcsSupported();
        const uint8_t fcsChoice = peerSentFcs ? uint8_t(d->fcsReceived - 1) : 1;
        const ZB_STATUS status =
            ConfigReqHelper(channel, d->inMtu, d->outFlushTimeout, d->linkTimeout, option,
                            option != nullptr && (peerSentFcs || bothSupportFcs(channel)) ? &fcsChoice : nullptr);
        if (status != ZB_OK) {
            // Without our request the channel can never open; the peer has it.
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ConfigReqHelper failed %!", unsigned(status));
            ZB_L2CAP_ConfigDisconnect(channel, status);
        }
    }
}

// ---- The peer's answer ----------------------------------------------------------------------

void ZB_ConnectMan_RecvConfigRsp(ZB_HCI_CONNECTION* connection, uint8_t /*identifier*/, uint16_t sourceCid,
                                 uint8_t continuation, const uint16_t* /*mtu*/, const uint8_t* /*qos*/,
                                 const uint16_t* /*flushTimeout*/, const ZB_L2CAP_FLOW_OPTION* rfcOption,
                                 const uint8_t* fcs, uint16_t result) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS found = ZB_ChanMan_GetChannel(sourceCid, &channel);
    if (found != ZB_OK || channel == nullptr || channel->dynamicPart == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, found, "cid %d not found %!", int(sourceCid), unsigned(found));
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    if (d->connection != connection) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "ZB_ConnectMan_RecvConfigRsp unexpected CID");
        return;
    }
    if ((d->state != ZB_L2CAP_STATE_CONFIGURING && d->state != ZB_L2CAP_STATE_RECONFIGURING) ||
        d->localConfig != ZB_L2CAP_LOCAL_CONFIG_SENT) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid state for configuration");
        return;
    }
    const bool reconfiguration = d->state == ZB_L2CAP_STATE_RECONFIGURING;
    if (result != ZB_L2CAP_CONFIG_RESULT_SUCCESS) {
        ZB_L2CAP_FLOW_OPTION flow{};
        const ZB_L2CAP_FLOW_OPTION* option = nullptr;
        if (rfcOption != nullptr) {
            const int answer = BT_L2CAP_Flow_NegotiateMode(channel, rfcOption, false, &flow);
            if (answer == ZB_L2CAP_FLOW_NEGOTIATE_FAILED) {
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS(ZB_L2CAP_CONFIG_BASE + result), "config rsp = %!\n",
                       unsigned(ZB_L2CAP_CONFIG_BASE + result));
                ZB_L2CAP_ConfigDisconnect(channel, ZB_L2CAP_CONNECT_REFUSED_INVALID_PSM);
                return;
            }
            if (answer == ZB_L2CAP_FLOW_NEGOTIATE_COUNTER) option = &flow;
            else option = rfcOption;
        }
        // The peer's FCS in a refusal is what it wants our request to say.
        const uint8_t fcsChoice = fcs != nullptr && *fcs <= 1 ? *fcs : uint8_t(d->fcsSent != 0 ? d->fcsSent - 1 : 1);
        const ZB_STATUS status = ConfigReqHelper(channel, d->inMtu, d->outFlushTimeout, d->linkTimeout, option,
                                                 option != nullptr && fcs != nullptr ? &fcsChoice : nullptr);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ConfigReqHelper failed %!", unsigned(status));
            ZB_L2CAP_ConfigDisconnect(channel, status);
        }
        return;
    }
    if (continuation) return;
    d->localConfig = ZB_L2CAP_LOCAL_CONFIG_DONE;
    if (d->remoteConfig == ZB_L2CAP_REMOTE_CONFIG_DONE) openIfDone(channel, reconfiguration, false);
}

// ---- Timer and link time-outs ------------------------------------------------------------------

void ZB_ConnectMan_ConfigTimeout(ZB_DispatchArg* arg) {
    uint16_t cid = 0;
    if (arg != nullptr && arg->data != nullptr && arg->size >= 2) std::memcpy(&cid, arg->data, sizeof cid);
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    if (channel == nullptr || channel->dynamicPart == nullptr) return;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->configTimer = 0;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "L2CAP Config Timeout on cid %d, psm %d", int(cid), int(channel->psm));
    if (channel->kind == ZB_L2CAP_CHANNEL_CO && d->state == ZB_L2CAP_STATE_CONFIGURING && d->localConfig == 0 &&
        d->remoteConfig == 0 && d->incoming == 1) {
        ZB_ConnectMan_StartConfig(channel);
        const uint8_t fcsChoice = 1;
        const ZB_STATUS status = ConfigReqHelper(channel, d->inMtu, d->outFlushTimeout, d->linkTimeout, nullptr,
                                                 bothSupportFcs(channel) ? &fcsChoice : nullptr);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ConfigReqHelper failed %!", unsigned(status));
            ZB_L2CAP_ConfigDisconnect(channel, status);
        }
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Configuration process timed out, remote device %s",
                ZB_Dbg_BdAddrText(d->address));
    ZB_L2CAP_ConfigDisconnect(channel, ZB_L2CAP_CONFIG_FAIL_TIMEOUT);
}

ZB_STATUS ZB_L2CAP_UpdateLinkSupervisionTimeout(ZB_HCI_CONNECTION* aclConnection) {
    uint16_t smallest = 0xFFFF;
    ZB_L2CAP_CHANNEL* table = ZB_ChanMan_GetChannelTable();
    const uint32_t count = ZB_ChanMan_GetChannelCount();
    for (uint32_t i = 0; table != nullptr && i < count; ++i) {
        ZB_L2CAP_CHANNEL* c = &table[i];
        if (!isDynamicKind(c) || c->dynamicPart == nullptr || c->dynamicPart->connection != aclConnection) continue;
        if (c->dynamicPart->linkTimeout < smallest) smallest = c->dynamicPart->linkTimeout;
    }
    uint16_t slots;
    if (smallest == 0xFFFF) slots = 32000;
    else if (smallest == ZB_L2CAP_LINK_TIMEOUT_NONE) slots = 0;
    else slots = slotsOf(smallest);
    if (ZB_HCI_IsAclConnection(aclConnection) && aclConnection->acl.supervisionTimeout == slots) return ZB_OK;
    if (g_lstoHook != nullptr) return g_lstoHook(aclConnection, slots);
    return ZB_DEVMGR_WriteLinkSupervisionTimeout(aclConnection, slots);
}
