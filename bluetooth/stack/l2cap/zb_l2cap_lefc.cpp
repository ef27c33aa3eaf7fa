// LE credit-based flow control: credits both ways and SDU reassembly.
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"

#include <cstring>

#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

ZB_L2CAP_DYNAMIC_INFO* dynamicOf(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr) return nullptr;
    if (channel->kind != ZB_L2CAP_CHANNEL_CO && channel->kind != ZB_L2CAP_CHANNEL_BRINDLE) return nullptr;
    return channel->dynamicPart;
}

bool isLeCredit(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    return d != nullptr && d->mode == ZB_L2CAP_MODE_LE_CREDIT;
}

// The record is created by whichever initialiser runs first.
ZB_LE_CREDIT_STATE* stateOrCreate(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr) return nullptr;
    if (d->modeContext == nullptr) d->modeContext = ZB_Calloc(sizeof(ZB_LE_CREDIT_STATE));
    return static_cast<ZB_LE_CREDIT_STATE*>(d->modeContext);
}

void resetReassembly(ZB_LE_CREDIT_STATE* s) {
    ZB_Free(s->reassemblyPacket);
    s->reassemblyPacket = nullptr;
    s->currentPos = 0;
    s->sduSize = 0;
}

void disconnect(ZB_L2CAP_CHANNEL* channel) { (void)LE_L2CAP_Disconnect(channel->cid); }

} // namespace

ZB_LE_CREDIT_STATE* LE_L2CAP_GetCreditState(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    return d != nullptr ? static_cast<ZB_LE_CREDIT_STATE*>(d->modeContext) : nullptr;
}

ZB_STATUS LE_L2CAP_InitRemoteParams(ZB_L2CAP_CHANNEL* channel, uint16_t peerCredits) {
    ZB_LE_CREDIT_STATE* s = stateOrCreate(channel);
    if (s == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    const ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const uint32_t pdu = d->localParams.maxPduSize;
    // A peer PDU size of 0 would never carry an SDU: count it as too many segments.
    const uint32_t segments = pdu == 0 ? 0xFF : (uint32_t(d->outMtu) + pdu - 1) / pdu;
    s->segmentsPerSdu = static_cast<uint8_t>(segments > 0xFF ? 0xFF : segments);
    s->remoteCredits = peerCredits;
    return segments >= LE_L2CAP_SEGMENTS_LIMIT ? ZB_STATUS_NO_RESOURCES : ZB_OK;
}

ZB_STATUS LE_L2CAP_InitLocalParams(ZB_L2CAP_CHANNEL* channel, uint16_t initialCredits,
                                   uint16_t creditThreshold) {
    ZB_LE_CREDIT_STATE* s = stateOrCreate(channel);
    if (s == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    s->localCredits = initialCredits;
    s->creditThreshold = creditThreshold;
    return ZB_OK;
}

uint32_t LE_L2CAP_GetLocalCredits(ZB_L2CAP_CHANNEL* channel) {
    ZB_LE_CREDIT_STATE* s = LE_L2CAP_GetCreditState(channel);
    return s != nullptr ? s->localCredits : 0;
}

uint32_t LE_L2CAP_GetRemoteCredits(ZB_L2CAP_CHANNEL* channel) {
    ZB_LE_CREDIT_STATE* s = LE_L2CAP_GetCreditState(channel);
    return s != nullptr ? s->remoteCredits : 0;
}

uint8_t LE_L2CAP_GetSegmentsPerSdu(ZB_L2CAP_CHANNEL* channel) {
    ZB_LE_CREDIT_STATE* s = LE_L2CAP_GetCreditState(channel);
    return s != nullptr ? s->segmentsPerSdu : 0;
}

ZB_STATUS LE_L2CAP_ConsumeRemoteCredits(ZB_L2CAP_CHANNEL* channel, uint32_t n) {
    ZB_LE_CREDIT_STATE* s = LE_L2CAP_GetCreditState(channel);
    if (s == nullptr || n > s->remoteCredits) return ZB_STATUS_INVALID_PARAMETERS;
    s->remoteCredits -= n;
    return ZB_OK;
}

ZB_STATUS LE_L2CAP_IncreaseRemoteCredits(ZB_L2CAP_CHANNEL* channel, uint16_t credits) {
    ZB_LE_CREDIT_STATE* s = LE_L2CAP_GetCreditState(channel);
    if (s == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (credits == 0) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PARAMETERS,
               "LE_L2CAP_IncreaseRemoteCredits credits cannot be 0. Disconnecting.\n");
        disconnect(channel);
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    // Summed wide: a 32-bit total cannot wrap from 16-bit grants, but stay exact.
    const uint64_t total = uint64_t(s->remoteCredits) + credits;
    if (total > LE_L2CAP_MAX_REMOTE_CREDITS) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PARAMETERS,
               "LE_L2CAP_IncreaseRemoteCredits credits exceed max allowed. Disconnecting.\n");
        s->remoteCredits = static_cast<uint32_t>(total);
        disconnect(channel);
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    s->remoteCredits = static_cast<uint32_t>(total);
    BT_L2CAP_Queue_SetReady();
    return ZB_OK;
}

ZB_STATUS LE_L2CAP_Flow_DataIndication(ZB_L2CAP_CHANNEL* channel, const uint8_t* data, uint16_t length) {
    ZB_LE_CREDIT_STATE* s = LE_L2CAP_GetCreditState(channel);
    if (s == nullptr) return ZB_STATUS_INVALID_STATE;
    const ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const uint8_t* payload = data;
    uint32_t payloadLength = length;
    if (s->reassemblyPacket == nullptr) {
        // A first K-frame too short for its SDU length is an overflow like any other.
        if (data == nullptr || length < LE_L2CAP_SDU_LENGTH_SIZE) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_MTU_EXCEEDED,
                   "Too much data received (currentPos=%d, new data size=%d, totalSDU size=%d\n", 0,
                   int(length), 0);
            resetReassembly(s);
            return ZB_L2CAP_MTU_EXCEEDED;
        }
        const uint32_t sduSize = uint32_t(data[0]) | (uint32_t(data[1]) << 8);
        if (sduSize > d->inMtu) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_MTU_EXCEEDED,
                   "SDU Size exceeds MTU (SDU Size=%d inMTU=%d\n", int(sduSize), int(d->inMtu));
            resetReassembly(s);
            return ZB_L2CAP_MTU_EXCEEDED;
        }
        if (length > d->peerParams.maxPduSize) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_MTU_EXCEEDED,
                   "PDU Size exceeds MaxPDUSize (PDU Size=%d maxPDUSize=%d\n", int(length),
                   int(d->peerParams.maxPduSize));
            resetReassembly(s);
            return ZB_L2CAP_MTU_EXCEEDED;
        }
        // An empty SDU is delivered as such; a one-byte buffer keeps "in progress" non-null.
        s->reassemblyPacket = static_cast<uint8_t*>(ZB_Malloc(sduSize == 0 ? 1 : sduSize));
        if (s->reassemblyPacket == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_OUT_OF_MEMORY,
                   "Failed to allocate reassemblyPacket memory.\n");
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        s->sduSize = sduSize;
        s->currentPos = 0;
        payload = data + LE_L2CAP_SDU_LENGTH_SIZE;
        payloadLength = length - LE_L2CAP_SDU_LENGTH_SIZE;
    }
    if (s->currentPos + payloadLength > s->sduSize) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_MTU_EXCEEDED,
               "Too much data received (currentPos=%d, new data size=%d, totalSDU size=%d\n",
               int(s->currentPos), int(payloadLength), int(s->sduSize));
        resetReassembly(s);
        return ZB_L2CAP_MTU_EXCEEDED;
    }
    if (payloadLength != 0) std::memcpy(s->reassemblyPacket + s->currentPos, payload, payloadLength);
    s->currentPos += payloadLength;
    if (s->currentPos == s->sduSize) {
        // Detached first: the owner may close the channel from its callback.
        uint8_t* sdu = s->reassemblyPacket;
        const uint16_t size = static_cast<uint16_t>(s->sduSize);
        s->reassemblyPacket = nullptr;
        s->currentPos = 0;
        s->sduSize = 0;
        ZB_L2CAP_DeliverData(channel->cid, sdu, size);
        ZB_Free(sdu);
    }
    return ZB_OK;
}

ZB_STATUS LE_L2CAP_Flow_RecvData(ZB_L2CAP_CHANNEL* channel, const uint8_t* data, uint16_t length) {
    ZB_LE_CREDIT_STATE* s = LE_L2CAP_GetCreditState(channel);
    if (s == nullptr) return ZB_STATUS_INVALID_STATE;
    if (s->localCredits == 0) {
        disconnect(channel);
        return ZB_STATUS_INVALID_STATE;
    }
    const uint16_t cid = channel->cid;
    const ZB_STATUS status = LE_L2CAP_Flow_DataIndication(channel, data, length);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status,
               "LE_L2CAP_Flow_DataIndication returned %!. Disconnecting L2CAP Channel\n", unsigned(status));
        disconnect(channel);
        return status;
    }
    // The owner may have closed the channel while the SDU was delivered.
    ZB_L2CAP_CHANNEL* still = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &still) != ZB_OK || still != channel) return ZB_OK;
    s = LE_L2CAP_GetCreditState(channel);
    if (s == nullptr) return ZB_OK;
    s->pdusSinceReturn++;
    s->localCredits--;
    if (s->creditThreshold >= 1 && s->pdusSinceReturn >= s->creditThreshold) {
        // The peer is counted as having the credits whatever the send answers.
        (void)ZB_L2CAP_LeSignalling().sendFlowControlCredit(channel->dynamicPart->connection,
                                                            ZB_SignalMan_NextIdentifier(), cid, s->pdusSinceReturn);
        s->localCredits += s->pdusSinceReturn;
        s->pdusSinceReturn = 0;
    }
    return ZB_OK;
}

ZB_STATUS LE_L2CAP_GrantCredits(uint16_t cid, uint16_t credits) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS lookup = ZB_ChanMan_GetChannel(cid, &channel);
    if (lookup != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, lookup, "ZB_ChanMan_GetChannel failed: %!", unsigned(lookup));
        return lookup;
    }
    ZB_LE_CREDIT_STATE* s = LE_L2CAP_GetCreditState(channel);
    if (!isLeCredit(channel) || s == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_CID, "This channel is not LE Credit based");
        return ZB_STATUS_INVALID_CID;
    }
    const ZB_STATUS status = ZB_L2CAP_LeSignalling().sendFlowControlCredit(channel->dynamicPart->connection,
                                                                           ZB_SignalMan_NextIdentifier(), cid,
                                                                           credits);
    if (status != ZB_OK) return status;
    s->localCredits += credits;
    s->pdusSinceReturn = credits >= s->pdusSinceReturn ? 0 : static_cast<uint16_t>(s->pdusSinceReturn - credits);
    return ZB_OK;
}

void LE_L2CAP_FreeParams(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* d = dynamicOf(channel);
    if (d == nullptr || d->modeContext == nullptr) return;
    auto* s = static_cast<ZB_LE_CREDIT_STATE*>(d->modeContext);
    ZB_Free(s->reassemblyPacket);
    ZB_Free(s);
    d->modeContext = nullptr;
}
