// Enhanced retransmission mode engine.
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

uint16_t mod64(int value) { return uint16_t(((value % 64) + 64) % 64); }

ZB_L2CAP_ERTM_STATE* stateOf(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return nullptr;
    if (channel->kind != ZB_L2CAP_CHANNEL_CO && channel->kind != ZB_L2CAP_CHANNEL_BRINDLE) return nullptr;
    if (channel->dynamicPart->mode != ZB_L2CAP_MODE_ERTM && channel->dynamicPart->configuredMode != ZB_L2CAP_MODE_ERTM)
        return nullptr;
    return static_cast<ZB_L2CAP_ERTM_STATE*>(channel->dynamicPart->modeContext);
}

ZB_L2CAP_CHANNEL* channelOf(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK) return nullptr;
    return channel;
}

// An owner callback may close the channel: true while the CID still names
// a channel with this very state.
bool stillAlive(uint16_t cid, const ZB_L2CAP_ERTM_STATE* state) {
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    return channel != nullptr && stateOf(channel) == state;
}

const ZB_L2CAP_PARAM_SET& peer(ZB_L2CAP_CHANNEL* channel) { return channel->dynamicPart->peerParams; }
const ZB_L2CAP_PARAM_SET& local(ZB_L2CAP_CHANNEL* channel) { return channel->dynamicPart->localParams; }

uint16_t ticksOf(uint16_t ms) {
    const uint32_t ticks = ms / ZB_DISPATCH_TICK_MS;
    return uint16_t(ticks > ZB_DISPATCH_MAX_TIMEOUT ? ZB_DISPATCH_MAX_TIMEOUT : ticks);
}

void cancelTimer(uint32_t* handle) {
    if (*handle != 0) ZB_Dispatch_CancelFunc(*handle);
    *handle = 0;
}

void retransExpired(ZB_DispatchArg* arg);
void monitorExpired(ZB_DispatchArg* arg);
void ackExpired(ZB_DispatchArg* arg);

uint16_t cidOfArg(const ZB_DispatchArg* arg) {
    uint16_t cid = 0;
    if (arg != nullptr && arg->data != nullptr && arg->size >= 2) std::memcpy(&cid, arg->data, sizeof cid);
    return cid;
}

ZB_STATUS startTimer(ZB_DispatchFunc fn, uint16_t cid, uint16_t ticks, uint32_t* handle) {
    if (*handle != 0 && ZB_Dispatch_SetFuncTimeout(*handle, ticks) == ZB_OK) return ZB_OK;
    *handle = 0;
    ZB_DispatchArg arg{int16_t(sizeof cid), &cid};
    ZB_DispatchHandle h = 0;
    const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(fn, &arg, ticks, &h);
    if (status == ZB_OK) *handle = h;
    return status;
}

void retransExpired(ZB_DispatchArg* arg) { BT_L2CAP_Ertm_RetransTimeout(cidOfArg(arg)); }
void monitorExpired(ZB_DispatchArg* arg) { BT_L2CAP_Ertm_MonitorTimeout(cidOfArg(arg)); }
void ackExpired(ZB_DispatchArg* arg) { BT_L2CAP_Ertm_AckTimeout(cidOfArg(arg)); }

void stopRetransTimer(ZB_L2CAP_ERTM_STATE* s) { cancelTimer(&s->retransmissionTimer); }
void stopMonitorTimer(ZB_L2CAP_ERTM_STATE* s) { cancelTimer(&s->monitorTimer); }

void freeRxFrame(ZB_L2CAP_ERTM_RX_FRAME* frame) {
    if (frame == nullptr) return;
    ZB_Free(frame->payload);
    ZB_Free(frame);
}

ZB_L2CAP_TX_FRAME* findListed(ZB_L2CAP_ERTM_STATE* s, uint16_t txSeq, ZB_QueueNode** nodeOut = nullptr) {
    for (ZB_QueueNode* node = ZB_Queue_First(s->retransmissionList); node != nullptr; node = node->next) {
        auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(node));
        if (frame->txSequence == txSeq) {
            if (nodeOut != nullptr) *nodeOut = node;
            return frame;
        }
    }
    return nullptr;
}

// ReqSeq from expectedACKSeq to nextTxSeq inclusive, modulo 64.
bool validReqSeq(const ZB_L2CAP_ERTM_STATE* s, uint16_t reqSeq) {
    return mod64(reqSeq - s->expectedACKSeq) <= mod64(s->nextTxSeq - s->expectedACKSeq);
}

bool withinLimit(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, uint16_t reqSeq) {
    const uint8_t maxTransmit = peer(channel).maxTransmit;
    if (maxTransmit == 0) return true;
    ZB_L2CAP_TX_FRAME* frame = findListed(s, reqSeq);
    if (frame == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Could not find frame %d in retransmission list", int(reqSeq));
        return true;
    }
    return frame->retryCount < maxTransmit;
}

bool inWindow(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_ERTM_STATE* s, uint16_t t) {
    const uint16_t w = local(channel).txWindow;
    if (s->bufferSeq + w > 63) return t >= s->bufferSeq || t < mod64(s->bufferSeq + w);
    return s->bufferSeq <= t && t <= s->bufferSeq + w;
}

bool duplicate(const ZB_L2CAP_ERTM_STATE* s, uint16_t t) {
    return mod64(t - s->bufferSeq) < mod64(s->expectedTxSeq - s->bufferSeq);
}

bool ahead(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_ERTM_STATE* s, uint16_t t) {
    const uint16_t w = local(channel).txWindow;
    if (s->bufferSeq + w > 63) return t > s->expectedTxSeq || int(t) < int(s->expectedTxSeq) + int(w) - 64;
    return t > s->expectedTxSeq;
}

ZB_STATUS disconnectChannel(ZB_L2CAP_CHANNEL* channel) {
    return ZB_L2CAP_ConfigDisconnect(channel, ZB_L2CAP_DISCONNECT_LOCAL_REQUEST);
}

const char* txStateName(uint8_t v) {
    switch (v) {
    case ZB_L2CAP_ERTM_TX_WAIT_F: return "E_RETRANSMIT_TX_WAIT_F";
    case ZB_L2CAP_ERTM_TX_XMIT: return "E_RETRANSMIT_TX_XMIT";
    default: return "???";
    }
}

const char* rxStateName(uint8_t v) {
    switch (v) {
    case ZB_L2CAP_ERTM_RX_RECV: return "E_RETRANSMIT_RX_RECV";
    case ZB_L2CAP_ERTM_RX_REJ: return "E_RETRANSMIT_RX_REJ";
    case ZB_L2CAP_ERTM_RX_SREJ: return "E_RETRANSMIT_RX_SREJ";
    default: return "???";
    }
}

void dump(const ZB_L2CAP_ERTM_STATE* s) { BT_L2CAP_Ertm_DumpState(s); }

// Builds and queues one S-frame.
ZB_STATUS sendSFrame(ZB_L2CAP_CHANNEL* channel, uint8_t type, uint8_t poll, uint8_t final, uint16_t reqSeq) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const bool fcs = d->fcs != 0;
    uint8_t bytes[8];
    const uint16_t length = fcs ? 4 : 2;
    bytes[0] = uint8_t(length);
    bytes[1] = uint8_t(length >> 8);
    bytes[2] = uint8_t(d->remoteCid);
    bytes[3] = uint8_t(d->remoteCid >> 8);
    if (BT_L2CAP_Flow_BuildSFrameControl(channel, type, poll, final, reqSeq, bytes + 4) != 2) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_FLOW_UNEXPECTED_STATE, "Failed to send S-Frame %!.",
               unsigned(ZB_L2CAP_FLOW_UNEXPECTED_STATE));
        return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    }
    uint16_t total = 6;
    if (fcs) {
        ZB_MBUF_Storage storage;
        ZB_MBUF_Init(&storage.header, 1);
        uint16_t value = 0;
        if (ZB_MBUF_Append(&storage.header, bytes, 6, ZB_MBUF_REF) == ZB_OK) ZB_L2CAP_ComputeFcs(&storage.header, &value);
        ZB_MBUF_Reset(&storage.header);
        bytes[6] = uint8_t(value);
        bytes[7] = uint8_t(value >> 8);
        total = 8;
    }
    ZB_L2CAP_TX_REQUEST request;
    std::memset(&request, 0, sizeof request);
    ZB_MBUF_Init(&request.mbuf, 3);
    request.reliable = d->outFlushTimeout == ZB_L2CAP_FLUSH_TIMEOUT_INFINITE ? 1 : 0;
    request.connection = d->connection;
    request.broadcastKind = ZB_L2CAP_TX_POINT_TO_POINT;
    request.cid = channel->cid;
    request.totalSize = total;
    ZB_STATUS status = ZB_MBUF_Append(&request.mbuf, bytes, total, ZB_MBUF_COPY);
    if (status == ZB_OK) status = BT_L2CAP_Queue_SendSFrame(&request);
    ZB_MBUF_Reset(&request.mbuf);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to send S-Frame %!.", unsigned(status));
    return status;
}

void retransTimerRule(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s) {
    if (s->remoteBusy && ZB_Queue_Count(s->retransmissionList) > 0) BT_L2CAP_Ertm_StartRetransTimer(channel);
}

// The S-frame whose conditions failed: log, dump, disconnect.
ZB_STATUS rejectSFrame(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const char* stateText) {
    dump(s);
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid S-Frame header while in %s", stateText);
    return disconnectChannel(channel);
}

} // namespace

// ---- Life cycle ------------------------------------------------------------------------

ZB_L2CAP_ERTM_STATE* BT_L2CAP_Ertm_GetState(ZB_L2CAP_CHANNEL* channel) { return stateOf(channel); }

ZB_STATUS BT_L2CAP_Ertm_InitState(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    auto* s = static_cast<ZB_L2CAP_ERTM_STATE*>(d->modeContext);
    if (s == nullptr) {
        s = static_cast<ZB_L2CAP_ERTM_STATE*>(ZB_Calloc(sizeof *s));
        if (s == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    } else {
        // A reset: what the old state held goes first.
        cancelTimer(&s->retransmissionTimer);
        cancelTimer(&s->monitorTimer);
        cancelTimer(&s->ackTimer);
        for (ZB_L2CAP_ERTM_RX_FRAME*& slot : s->rxSlots) {
            freeRxFrame(slot);
            slot = nullptr;
        }
        ZB_Free(s->sduBuffer);
        ZB_Queue_Destroy(s->retransmissionList);
        std::memset(s, 0, sizeof *s);
    }
    s->cid = channel->cid;
    s->txState = ZB_L2CAP_ERTM_TX_XMIT;
    s->rxState = ZB_L2CAP_ERTM_RX_RECV;
    s->timersEnabled = 1;
    s->retransmissionList = ZB_Queue_Create(nullptr, BT_L2CAP_Queue_FreeFrame);
    if (s->retransmissionList == nullptr) {
        ZB_Free(s);
        d->modeContext = nullptr;
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    d->modeContext = s;
    return ZB_OK;
}

void BT_L2CAP_Ertm_FreeState(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return;
    auto* s = static_cast<ZB_L2CAP_ERTM_STATE*>(channel->dynamicPart->modeContext);
    if (s == nullptr) return;
    for (ZB_L2CAP_ERTM_RX_FRAME*& slot : s->rxSlots) {
        freeRxFrame(slot);
        slot = nullptr;
    }
    ZB_Free(s->sduBuffer);
    cancelTimer(&s->monitorTimer);
    cancelTimer(&s->retransmissionTimer);
    cancelTimer(&s->ackTimer);
    ZB_Queue_Destroy(s->retransmissionList);
    ZB_Free(s);
    channel->dynamicPart->modeContext = nullptr;
}

// ---- Transmit side ---------------------------------------------------------------------

uint16_t BT_L2CAP_Ertm_NextTxSeq(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return 0;
    const uint16_t value = s->nextTxSeq;
    s->nextTxSeq = mod64(value + 1);
    return value;
}

uint16_t BT_L2CAP_Ertm_PeekNextTxSeq(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    return s != nullptr ? s->nextTxSeq : 0;
}

uint16_t BT_L2CAP_Ertm_ExpectedTxSeq(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    return s != nullptr ? s->expectedTxSeq : 0;
}

uint32_t BT_L2CAP_Ertm_UnackedCount(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    return s != nullptr ? ZB_Queue_Count(s->retransmissionList) : 0;
}

uint8_t BT_L2CAP_Ertm_TakeFinal(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return 0;
    const uint8_t value = s->pendingFinal;
    s->pendingFinal = 0;
    return value;
}

void BT_L2CAP_Ertm_SetTimersEnabled(ZB_L2CAP_CHANNEL* channel, bool on) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return;
    s->timersEnabled = on ? 1 : 0;
    if (!on) {
        stopRetransTimer(s);
        stopMonitorTimer(s);
    }
}

bool BT_L2CAP_Ertm_MaySendIFrame(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return false;
    return ZB_Queue_Count(s->retransmissionList) < peer(channel).txWindow && s->remoteBusy == 0 &&
           s->txState == ZB_L2CAP_ERTM_TX_XMIT;
}

int BT_L2CAP_Ertm_CompareTxSeq(uint16_t a, uint16_t b, uint16_t n) {
    if (a <= n && n < b) return 1;
    if (n < a && b < n) return -1;
    return int(a) - int(b);
}

namespace {
uint16_t g_compareNextTxSeq = 0;
int compareListed(const void* listed, const void* added) {
    const auto* a = static_cast<const ZB_L2CAP_TX_FRAME*>(listed);
    const auto* b = static_cast<const ZB_L2CAP_TX_FRAME*>(added);
    return BT_L2CAP_Ertm_CompareTxSeq(a->txSequence, b->txSequence, g_compareNextTxSeq);
}
} // namespace

ZB_STATUS BT_L2CAP_Ertm_IFrameSent(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_TX_FRAME* frame) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr || frame == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    if (peer(channel).maxTransmit != 0) ++frame->retryCount;
    ++s->framesSent;
    BT_L2CAP_Ertm_StartRetransTimer(channel);
    if (findListed(s, frame->txSequence) != nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE; // caller frees it
    g_compareNextTxSeq = s->nextTxSeq;
    if (ZB_Queue_InsertSorted(s->retransmissionList, frame, sizeof *frame, compareListed) == nullptr)
        return ZB_STATUS_OUT_OF_MEMORY;
    return ZB_OK;
}

void BT_L2CAP_Ertm_MoveConnection(ZB_L2CAP_CHANNEL* channel, ZB_HCI_CONNECTION* oldConnection,
                                  ZB_HCI_CONNECTION* newConnection) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return;
    for (ZB_QueueNode* node = ZB_Queue_First(s->retransmissionList); node != nullptr; node = node->next) {
        auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(node));
        if (frame->handle == oldConnection) frame->handle = newConnection;
    }
}

ZB_STATUS BT_L2CAP_Ertm_Poll(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    s->txState = ZB_L2CAP_ERTM_TX_WAIT_F;
    const uint8_t final = s->pendingFinal;
    s->pendingFinal = 0;
    return BT_L2CAP_Ertm_SendRr(channel, 1, final);
}

void BT_L2CAP_Ertm_DumpState(const ZB_L2CAP_ERTM_STATE* s) {
    if (s == nullptr) return;
    ZB_Printf("cid=0x%x, txState=%s, rxState=%s, nextTxSeq=%d, expectedACKSeq=%d, expectedTxSeq=%d, bufferSeq=%d, "
              "remoteBusy=%d, localbusy=%d",
              unsigned(s->cid), txStateName(s->txState), rxStateName(s->rxState), int(s->nextTxSeq),
              int(s->expectedACKSeq), int(s->expectedTxSeq), int(s->bufferSeq), int(s->remoteBusy),
              int(s->localbusy));
    ZB_Printf("sRejListSize=%d, retryCount=%d, rnrSent=%d, rejActioned=%d, srejActioned=%d, sRejSaveReqSeq=%d, "
              "sendRej=%d, bufferSeqSrej=%d, framesSent=%d\n",
              int(s->sRejListSize), int(s->retryCount), int(s->rnrSent), int(s->rejActioned), int(s->srejActioned),
              int(s->sRejSaveReqSeq), int(s->sendRej), int(s->bufferSeqSrej), int(s->framesSent));
    ZB_Printf("retransmissionTimer=%s, monitorTimer=%s\n", s->retransmissionTimer != 0 ? "YES" : "NO",
              s->monitorTimer != 0 ? "YES" : "NO");
}

// ---- S-frames ----------------------------------------------------------------------------

ZB_STATUS BT_L2CAP_Ertm_SendRr(ZB_L2CAP_CHANNEL* channel, uint8_t poll, uint8_t final) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    return sendSFrame(channel, ZB_L2CAP_SFRAME_RR, poll, final, s->bufferSeq);
}

ZB_STATUS BT_L2CAP_Ertm_SendRnr(ZB_L2CAP_CHANNEL* channel, uint8_t poll, uint8_t final) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    s->rnrSent = 1;
    return sendSFrame(channel, ZB_L2CAP_SFRAME_RNR, poll, final, s->bufferSeq);
}

ZB_STATUS BT_L2CAP_Ertm_SendRrOrRnr(ZB_L2CAP_CHANNEL* channel, uint8_t poll, uint8_t final) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    return s->localbusy ? BT_L2CAP_Ertm_SendRnr(channel, poll, final) : BT_L2CAP_Ertm_SendRr(channel, poll, final);
}

ZB_STATUS BT_L2CAP_Ertm_SendRej(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    return sendSFrame(channel, ZB_L2CAP_SFRAME_REJ, 0, 0, s->expectedTxSeq);
}

ZB_STATUS BT_L2CAP_Ertm_SendSrej(ZB_L2CAP_CHANNEL* channel, uint16_t txSeq, uint8_t final) {
    if (stateOf(channel) == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    return sendSFrame(channel, ZB_L2CAP_SFRAME_SREJ, 0, final, txSeq);
}

ZB_STATUS BT_L2CAP_Ertm_SendSrejTail(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    if (s->sRejListSize == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Nothing queued in SREJ list.");
        return ZB_L2CAP_ERTM_SENDSREJTAIL_ERROR;
    }
    return BT_L2CAP_Ertm_SendSrej(channel, s->sRejList[s->sRejListSize - 1], 1);
}

ZB_STATUS BT_L2CAP_Ertm_SendSrejs(ZB_L2CAP_CHANNEL* channel, uint16_t txSeq) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    ZB_STATUS status = ZB_OK;
    for (uint16_t seq = s->expectedTxSeq; seq != mod64(txSeq); seq = mod64(seq + 1)) {
        status = BT_L2CAP_Ertm_SendSrej(channel, seq, 0);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to send SREJ : %!", unsigned(status));
            break;
        }
        if (s->sRejListSize < 63) s->sRejList[s->sRejListSize++] = seq;
    }
    s->expectedTxSeq = mod64(txSeq + 1);
    return status;
}

ZB_STATUS BT_L2CAP_Ertm_SendAck(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    if (s->localbusy) return BT_L2CAP_Ertm_SendRnr(channel, 0, 0);
    if (s->remoteBusy == 0 && BT_L2CAP_Queue_HasIFrames(channel->cid) &&
        ZB_Queue_Count(s->retransmissionList) < peer(channel).txWindow) {
        BT_L2CAP_Ertm_SetFinal(channel, 0);
        return ZB_OK;
    }
    const uint16_t n = ++s->unackedRxCount;
    const uint8_t w = local(channel).txWindow;
    const uint16_t threshold = w >= 36 ? 8 : w / 4;
    if (s->ackTimer != 0 && ZB_Dispatch_IsFuncRegistered(s->ackTimer)) {
        if (n <= threshold) return ZB_OK;
        cancelTimer(&s->ackTimer);
        return startTimer(ackExpired, channel->cid, 0, &s->ackTimer);
    }
    s->ackTimer = 0;
    return startTimer(ackExpired, channel->cid, ticksOf(ZB_L2CAP_ERTM_ACK_TIMEOUT_MS), &s->ackTimer);
}

// ---- Acknowledgement, retransmission, timers ------------------------------------------------

namespace {
void acknowledge(ZB_L2CAP_ERTM_STATE* s, uint16_t reqSeq) {
    s->expectedACKSeq = reqSeq;
    while (ZB_Queue_Count(s->retransmissionList) > 0) {
        auto* head = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(s->retransmissionList));
        if (head->txSequence == reqSeq) break;
        BT_L2CAP_Queue_FreeFrame(ZB_Queue_Dequeue(s->retransmissionList));
    }
    if (ZB_Queue_Count(s->retransmissionList) == 0) stopRetransTimer(s);
}
} // namespace

void BT_L2CAP_Ertm_ProcessF(ZB_L2CAP_CHANNEL* channel, uint8_t final) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr || s->txState != ZB_L2CAP_ERTM_TX_WAIT_F || final != 1) return;
    stopMonitorTimer(s);
    if (ZB_Queue_Count(s->retransmissionList) > 0) BT_L2CAP_Ertm_StartRetransTimer(channel);
    s->txState = ZB_L2CAP_ERTM_TX_XMIT;
    BT_L2CAP_Queue_SetReady();
}

void BT_L2CAP_Ertm_ProcessReqSeqAndF(ZB_L2CAP_CHANNEL* channel, uint16_t reqSeq, uint8_t final) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return;
    acknowledge(s, reqSeq);
    BT_L2CAP_Ertm_ProcessF(channel, final);
}

void BT_L2CAP_Ertm_SetFinal(ZB_L2CAP_CHANNEL* channel, uint8_t final) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return;
    if (final != 0) s->pendingFinal = 1;
    BT_L2CAP_Queue_SetReady();
}

ZB_STATUS BT_L2CAP_Ertm_RetransmitFrom(ZB_L2CAP_CHANNEL* channel, uint16_t reqSeq, uint8_t poll) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    ZB_QueueNode* node = nullptr;
    if (findListed(s, reqSeq, &node) == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Could not find the IFrame with reqSeq %d", int(reqSeq));
        return ZB_L2CAP_ERTM_RETRANS_IFRAME_ERROR;
    }
    // Cut the frames from reqSeq on, keeping them in send order.
    ZB_L2CAP_TX_FRAME* cut[64];
    uint32_t count = 0;
    for (ZB_QueueNode* n = node; n != nullptr && count < 64; n = n->next)
        cut[count++] = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(n));
    ZB_Queue_TruncateFrom(s->retransmissionList, node, false);
    const uint8_t maxTransmit = peer(channel).maxTransmit;
    for (uint32_t i = count; i-- > 0;) {
        if (maxTransmit != 0 && cut[i]->retryCount >= maxTransmit) {
            // The channel goes: what was cut goes back to be freed with it.
            for (uint32_t j = 0; j < count; ++j) ZB_Queue_Enqueue(s->retransmissionList, cut[j], sizeof *cut[j]);
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Retry count exceeded");
            disconnectChannel(channel);
            return ZB_L2CAP_ERTM_RETRANS_IFRAME_COUNT_EXCEEDED;
        }
    }
    for (uint32_t i = count; i-- > 0;) {
        if (i == count - 1 && poll == 1) s->pendingFinal = 1;
        if (BT_L2CAP_Queue_Requeue(cut[i]) != ZB_OK) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Failed to retransmit packet.");
            g_compareNextTxSeq = s->nextTxSeq;
            if (ZB_Queue_InsertSorted(s->retransmissionList, cut[i], sizeof *cut[i], compareListed) == nullptr)
                BT_L2CAP_Queue_FreeFrame(cut[i]);
        }
    }
    if (s->retransmissionTimer == 0) BT_L2CAP_Ertm_StartRetransTimer(channel);
    return ZB_OK;
}

ZB_STATUS BT_L2CAP_Ertm_RetransmitOne(ZB_L2CAP_CHANNEL* channel, uint16_t reqSeq, uint8_t withFinal) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_UNEXPECTED_STATE;
    ZB_QueueNode* node = nullptr;
    if (ZB_L2CAP_TX_FRAME* frame = findListed(s, reqSeq, &node)) {
        const uint8_t maxTransmit = peer(channel).maxTransmit;
        if (maxTransmit != 0 && frame->retryCount >= maxTransmit) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Retry count exceeded");
            disconnectChannel(channel);
            return ZB_L2CAP_ERTM_RETRANS_REQ_IFRAME_ERROR;
        }
        if (withFinal) s->pendingFinal = 1;
        if (BT_L2CAP_Queue_Requeue(frame) == ZB_OK) ZB_Queue_RemoveNode(s->retransmissionList, node, false);
        else ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Failed to retransmit packet.");
    }
    if (s->retransmissionTimer == 0) {
        stopMonitorTimer(s);
        BT_L2CAP_Ertm_StartRetransTimer(channel);
    }
    return ZB_OK;
}

void BT_L2CAP_Ertm_StartRetransTimer(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return;
    const uint16_t timeout = peer(channel).retransmissionTimeout;
    if (!s->timersEnabled || timeout == 0 || s->monitorTimer != 0) return;
    const ZB_STATUS status = startTimer(retransExpired, channel->cid, ticksOf(timeout), &s->retransmissionTimer);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Could not register timer %!", unsigned(status));
}

namespace {

// The state a timer of `cid` fires on; null (logged) when the channel went
// away meanwhile.
ZB_L2CAP_ERTM_STATE* timerState(uint16_t cid, ZB_L2CAP_CHANNEL** channel) {
    *channel = channelOf(cid);
    ZB_L2CAP_ERTM_STATE* s = stateOf(*channel);
    if (s == nullptr)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                    "Monitor timer triggered on a released channel (0x%x), this is bad.", unsigned(cid));
    return s;
}

} // namespace

void BT_L2CAP_Ertm_StartMonitorTimer(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return;
    const uint16_t timeout = peer(channel).monitorTimeout;
    if (!s->timersEnabled || timeout == 0) return;
    const ZB_STATUS status = startTimer(monitorExpired, channel->cid, ticksOf(timeout), &s->monitorTimer);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to start monitor timer %!.", unsigned(status));
}

void BT_L2CAP_Ertm_RetransTimeout(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_L2CAP_ERTM_STATE* s = timerState(cid, &channel);
    if (s == nullptr) return;
    s->retransmissionTimer = 0;
    if (s->txState != ZB_L2CAP_ERTM_TX_XMIT) {
        ZB_SoftAssert();
        return;
    }
    const ZB_STATUS status = BT_L2CAP_Ertm_SendRrOrRnr(channel, 1, 0);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to send RR or RNR : %!", unsigned(status));
        return;
    }
    s->retryCount = 1;
    BT_L2CAP_Ertm_StartMonitorTimer(channel);
    s->txState = ZB_L2CAP_ERTM_TX_WAIT_F;
}

void BT_L2CAP_Ertm_MonitorTimeout(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_L2CAP_ERTM_STATE* s = timerState(cid, &channel);
    if (s == nullptr) return;
    s->monitorTimer = 0;
    if (s->txState != ZB_L2CAP_ERTM_TX_WAIT_F) {
        ZB_SoftAssert();
        return;
    }
    const uint8_t maxTransmit = peer(channel).maxTransmit;
    if (maxTransmit != 0 && s->retryCount >= maxTransmit) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Monitor timeout expired");
        disconnectChannel(channel);
        return;
    }
    ++s->retryCount;
    const ZB_STATUS status = BT_L2CAP_Ertm_SendRrOrRnr(channel, 1, 0);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to send RR or RNR : %!", unsigned(status));
    BT_L2CAP_Ertm_StartMonitorTimer(channel);
}

void BT_L2CAP_Ertm_AckTimeout(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                    "SFrame ac Timeout triggered on a released channel (0x%x), this is bad.", unsigned(cid));
        return;
    }
    s->unackedRxCount = 0;
    s->ackTimer = 0;
    BT_L2CAP_Ertm_SendRr(channel, 0, 0);
}

// ---- Delivery ------------------------------------------------------------------------------

void BT_L2CAP_Ertm_Reassemble(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_RX_FRAME* frame) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr || frame == nullptr) {
        freeRxFrame(frame);
        return;
    }
    const uint16_t cid = channel->cid;
    void* extra = reinterpret_cast<void*>(uintptr_t(frame->txSeq));
    switch (frame->sar) {
    case ZB_L2CAP_SAR_UNSEGMENTED:
        ZB_L2CAP_DeliverDataEx(cid, frame->payload, frame->payloadLength, extra);
        break;
    case ZB_L2CAP_SAR_START:
        if (s->sduBuffer != nullptr) {
            ZB_SoftAssert();
            ZB_Free(s->sduBuffer);
            s->sduBuffer = nullptr;
        }
        s->sduPosition = 0;
        s->sduLength = frame->sduLength;
        s->sduBuffer = static_cast<uint8_t*>(ZB_Malloc(frame->sduLength != 0 ? frame->sduLength : 1));
        [[fallthrough]];
    default:
        if (s->sduBuffer == nullptr) {
            if (frame->sar != ZB_L2CAP_SAR_START)
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                            "Looks like we didn't get a START before this position (%d) -> ignoring.", int(frame->sar));
            break;
        }
        // A segment past the announced length would overrun the buffer:
        // the SDU is dropped.
        if (s->sduPosition + frame->payloadLength > s->sduLength) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "SDU longer than announced (%d), dropping it.", int(s->sduLength));
            ZB_Free(s->sduBuffer);
            s->sduBuffer = nullptr;
            s->sduPosition = 0;
            break;
        }
        if (frame->payloadLength != 0) std::memcpy(s->sduBuffer + s->sduPosition, frame->payload, frame->payloadLength);
        s->sduPosition += frame->payloadLength;
        if (frame->sar == ZB_L2CAP_SAR_END) {
            uint8_t* sdu = s->sduBuffer;
            const uint16_t length = uint16_t(s->sduPosition);
            s->sduBuffer = nullptr;
            s->sduPosition = 0;
            ZB_L2CAP_DeliverDataEx(cid, sdu, length, extra);
            ZB_Free(sdu);
        }
        break;
    }
    freeRxFrame(frame);
}

void BT_L2CAP_Ertm_DeliverFrame(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_RX_FRAME* frame) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) {
        freeRxFrame(frame);
        return;
    }
    s->bufferSeq = mod64(s->bufferSeq + 1);
    stopRetransTimer(s);
    stopMonitorTimer(s);
    BT_L2CAP_Ertm_Reassemble(channel, frame);
}

void BT_L2CAP_Ertm_StoreFrame(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_RX_FRAME* frame) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr || frame == nullptr) {
        freeRxFrame(frame);
        return;
    }
    ZB_L2CAP_ERTM_RX_FRAME*& slot = s->rxSlots[frame->txSeq & 63];
    if (slot != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Got the same frame twice (txSeq=%d", int(frame->txSeq));
        freeRxFrame(slot);
    }
    slot = frame;
}

void BT_L2CAP_Ertm_PopSrej(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr || s->sRejListSize == 0) return;
    std::memmove(s->sRejList, s->sRejList + 1, (s->sRejListSize - 1) * sizeof s->sRejList[0]);
    --s->sRejListSize;
}

void BT_L2CAP_Ertm_DeliverStored(ZB_L2CAP_CHANNEL* channel, uint16_t txSeq) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr || txSeq != s->bufferSeqSrej) return;
    const uint16_t cid = channel->cid;
    while (s->rxSlots[s->bufferSeqSrej] != nullptr) {
        ZB_L2CAP_ERTM_RX_FRAME* frame = s->rxSlots[s->bufferSeqSrej];
        s->rxSlots[s->bufferSeqSrej] = nullptr;
        s->bufferSeqSrej = mod64(s->bufferSeqSrej + 1);
        BT_L2CAP_Ertm_Reassemble(channel, frame);
        if (!stillAlive(cid, s)) return;
    }
}

// ---- Receive -------------------------------------------------------------------------------

namespace {

struct SFrame {
    uint8_t type;
    uint8_t poll;
    uint8_t final;
    uint16_t reqSeq;
};

ZB_STATUS logRetrans(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const char* line, bool valid, bool limit,
                     const char* stateText) {
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, line, int(valid), int(!limit));
    return rejectSFrame(channel, s, stateText);
}

// The REJ rows, shared by every receive state; false when the frame is no REJ.
bool handleRej(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const SFrame& f, const char* stateText,
               ZB_STATUS* out) {
    if (f.type != ZB_L2CAP_SFRAME_REJ) return false;
    const uint16_t cid = channel->cid;
    const bool valid = validReqSeq(s, f.reqSeq);
    const bool limit = withinLimit(channel, s, f.reqSeq);
    const bool waitF = s->txState == ZB_L2CAP_ERTM_TX_WAIT_F;
    const char* line = "S-Frame Reject Error: ValidReqSeq_Retrans %d, MaxRetransExceeded %d";
    if (f.final == 0) {
        if (!(valid && limit)) {
            *out = logRetrans(channel, s, line, valid, limit, stateText);
            return true;
        }
        s->remoteBusy = 0;
        BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, 0);
        ZB_STATUS st = BT_L2CAP_Ertm_RetransmitFrom(channel, f.reqSeq, f.poll);
        if (st == ZB_L2CAP_ERTM_RETRANS_IFRAME_COUNT_EXCEEDED || !stillAlive(cid, s)) {
            *out = st;
            return true;
        }
        if (st != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, st, "Failed to retransmit I-Frames %!.", unsigned(st));
        BT_L2CAP_Ertm_SetFinal(channel, 0);
        if (waitF) s->rejActioned = 1;
        *out = ZB_OK;
        return true;
    }
    if (!(valid && limit && waitF)) {
        *out = logRetrans(channel, s, line, valid, limit, stateText);
        return true;
    }
    s->remoteBusy = 0;
    BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, 1);
    if (s->rejActioned) {
        s->rejActioned = 0;
    } else {
        ZB_STATUS st = BT_L2CAP_Ertm_RetransmitFrom(channel, f.reqSeq, f.poll);
        if (st == ZB_L2CAP_ERTM_RETRANS_IFRAME_COUNT_EXCEEDED || !stillAlive(cid, s)) {
            *out = st;
            return true;
        }
        if (st != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, st, "Failed to retransmit I-Frames %!.", unsigned(st));
        BT_L2CAP_Ertm_SetFinal(channel, 0);
    }
    *out = ZB_OK;
    return true;
}

ZB_STATUS retransmitOneLogged(ZB_L2CAP_CHANNEL* channel, uint16_t reqSeq, uint8_t withFinal) {
    const ZB_STATUS st = BT_L2CAP_Ertm_RetransmitOne(channel, reqSeq, withFinal);
    if (st != ZB_OK && st != ZB_L2CAP_ERTM_RETRANS_REQ_IFRAME_ERROR)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, st, "Failed to retransmit requested I-Frames %!.", unsigned(st));
    return st;
}

// SREJ rows P=0 F=0 and P=1 (shared); P=0 F=1 differs in SREJ_SENT.
bool handleSrej(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const SFrame& f, const char* stateText,
                bool inSrejSent, ZB_STATUS* out) {
    if (f.type != ZB_L2CAP_SFRAME_SREJ) return false;
    const bool valid = validReqSeq(s, f.reqSeq);
    const bool limit = withinLimit(channel, s, f.reqSeq);
    const bool waitF = s->txState == ZB_L2CAP_ERTM_TX_WAIT_F;
    const bool fOk = f.final == 0 || waitF;
    ZB_STATUS st = ZB_OK;
    if (f.poll == 0 && f.final == 0) {
        if (!(valid && limit)) {
            *out = logRetrans(channel, s, "S-Frame Select Reject Error: ValidReqSeq_Retrans %d, MaxRetransExceeded %d",
                              valid, limit, stateText);
            return true;
        }
        s->remoteBusy = 0;
        st = retransmitOneLogged(channel, f.reqSeq, 0);
        if (st == ZB_OK && waitF) {
            s->srejActioned = 1;
            s->sRejSaveReqSeq = uint8_t(f.reqSeq);
        }
    } else if (f.poll == 0) {
        if (!(valid && limit && waitF)) {
            *out = logRetrans(channel, s, "S-Frame p 0, f 1, Error: ValidReqSeq_Retrans %d, MaxRetransExceeded %d",
                              valid, limit, stateText);
            return true;
        }
        s->remoteBusy = 0;
        BT_L2CAP_Ertm_ProcessF(channel, 1);
        if (s->srejActioned && s->sRejSaveReqSeq == f.reqSeq) {
            if (!inSrejSent) s->srejActioned = 0;
        } else {
            st = retransmitOneLogged(channel, f.reqSeq, 0);
        }
    } else {
        if (!(valid && limit && fOk)) {
            *out = logRetrans(channel, s, "S-Frame p == 1 Error ValidReqSeq_Retrans %d, MaxRetransExceeded %d", valid,
                              limit, stateText);
            return true;
        }
        s->remoteBusy = 0;
        BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, f.final);
        st = retransmitOneLogged(channel, f.reqSeq, 1);
        if (st == ZB_OK) {
            BT_L2CAP_Ertm_SetFinal(channel, 0);
            if (waitF) {
                s->srejActioned = 1;
                s->sRejSaveReqSeq = uint8_t(f.reqSeq);
            }
        }
    }
    *out = st;
    return true;
}

// RR with F=1: the same in every state.
ZB_STATUS rrFinal(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const SFrame& f) {
    const uint16_t cid = channel->cid;
    s->remoteBusy = 0;
    BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, 1);
    if (s->rejActioned) {
        s->rejActioned = 0;
        return ZB_OK;
    }
    const ZB_STATUS st = BT_L2CAP_Ertm_RetransmitFrom(channel, f.reqSeq, f.poll);
    if (st == ZB_L2CAP_ERTM_RETRANS_IFRAME_COUNT_EXCEEDED || !stillAlive(cid, s)) return st;
    // Nothing left to resend is the usual case of a poll answer.
    if (st != ZB_OK && st != ZB_L2CAP_ERTM_RETRANS_IFRAME_ERROR)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, st, "Failed to retransmit I-Frames %!.", unsigned(st));
    BT_L2CAP_Ertm_SetFinal(channel, 0);
    return ZB_OK;
}

ZB_STATUS logged(ZB_STATUS st, const char* line) {
    if (st != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, st, line, unsigned(st));
    return st;
}

ZB_STATUS recvSFrame(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const SFrame& f) {
    const bool valid = validReqSeq(s, f.reqSeq);
    const bool waitF = s->txState == ZB_L2CAP_ERTM_TX_WAIT_F;
    const bool fOk = f.final == 0 || waitF;
    static const char* const kStateText[] = {"RECV", "REJ", "SREJ"};
    const char* stateText = kStateText[s->rxState];
    ZB_STATUS out = ZB_OK;
    if (handleRej(channel, s, f, stateText, &out)) return out;

    if (s->rxState == ZB_L2CAP_ERTM_RX_RECV) {
        if (handleSrej(channel, s, f, stateText, false, &out)) return out;
        if (f.type == ZB_L2CAP_SFRAME_RR) {
            const bool ok = f.final == 1 ? (valid && waitF) : valid;
            if (!ok) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "S-Frame Receiver Ready Error: ValidReqSeq %d, ValidF-bit %d",
                            int(valid), int(fOk));
                return rejectSFrame(channel, s, stateText);
            }
            if (f.final == 1) return rrFinal(channel, s, f);
            BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, 0);
            if (f.poll == 1) s->framesSent = 0;
            retransTimerRule(channel, s);
            s->remoteBusy = 0;
            if (f.poll == 1) return BT_L2CAP_Ertm_SendRr(channel, 0, 1);
            BT_L2CAP_Ertm_SetFinal(channel, 0);
            return ZB_OK;
        }
        // RNR
        if (!valid) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid reqseq");
            return disconnectChannel(channel);
        }
        if (!fOk) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                        "S-Frame Receiver Not Ready Error: P-bit %d, ValidReqSeq %d, ValidF-bit %d", int(f.poll),
                        int(valid), int(fOk));
            return rejectSFrame(channel, s, stateText);
        }
        s->remoteBusy = 1;
        BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, f.final);
        stopRetransTimer(s);
        if (f.poll == 1) return logged(BT_L2CAP_Ertm_SendRr(channel, 0, 1), "Failed to send RR or RNR %!");
        return ZB_OK;
    }

    const bool srejSent = s->rxState == ZB_L2CAP_ERTM_RX_SREJ;
    if (f.type == ZB_L2CAP_SFRAME_SREJ) {
        if (!srejSent) {
            handleSrej(channel, s, f, stateText, false, &out);
            return out;
        }
        handleSrej(channel, s, f, stateText, true, &out);
        return out;
    }
    if (f.type == ZB_L2CAP_SFRAME_RR) {
        if (f.final == 1) {
            if (!(valid && waitF)) return rejectSFrame(channel, s, stateText);
            return rrFinal(channel, s, f);
        }
        if (!valid) return rejectSFrame(channel, s, stateText);
        BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, 0);
        retransTimerRule(channel, s);
        s->remoteBusy = 0;
        if (f.poll == 0) return BT_L2CAP_Ertm_SendAck(channel);
        if (srejSent) return logged(BT_L2CAP_Ertm_SendSrejTail(channel), "Failed to send SREJ's tail %!");
        return logged(BT_L2CAP_Ertm_SendRr(channel, 0, 1), "Failed to send RR(F=1) : %!");
    }
    // RNR
    if (!(valid && fOk)) return rejectSFrame(channel, s, stateText);
    s->remoteBusy = 1;
    BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, f.final);
    if (f.poll == 0) return logged(BT_L2CAP_Ertm_SendRr(channel, 0, 0), "Failed to send RR(F=1) : %!");
    if (srejSent) return logged(BT_L2CAP_Ertm_SendSrejTail(channel), "Failed to send SREJ's tail %!");
    return logged(BT_L2CAP_Ertm_SendRr(channel, 0, 1), "Failed to send RR(F=1) : %!");
}

struct IFrame {
    uint16_t txSeq;
    uint8_t final;
    uint16_t reqSeq;
};

// "AckF(F)" followed by the case's own steps; answers whether the channel is
// still there to go on with.
bool ackF(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const IFrame& f) {
    const uint16_t cid = channel->cid;
    BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, f.final);
    return stillAlive(cid, s);
}

// In-sequence frame with F=1 while waiting for F (RECV and REJ_SENT case 2).
ZB_STATUS inSequenceFinal(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const IFrame& f,
                          ZB_L2CAP_ERTM_RX_FRAME* frame) {
    const uint16_t cid = channel->cid;
    s->expectedTxSeq = mod64(s->expectedTxSeq + 1);
    BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, 1);
    BT_L2CAP_Ertm_DeliverFrame(channel, frame);
    if (!stillAlive(cid, s)) return ZB_OK;
    if (s->rejActioned) {
        s->rejActioned = 0;
    } else {
        const ZB_STATUS st = BT_L2CAP_Ertm_RetransmitFrom(channel, f.reqSeq, 0);
        if (st == ZB_L2CAP_ERTM_RETRANS_IFRAME_COUNT_EXCEEDED || !stillAlive(cid, s)) return st;
        if (st != ZB_OK && st != ZB_L2CAP_ERTM_RETRANS_IFRAME_ERROR)
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, st, "Failed to retransmit I-Frames %!.", unsigned(st));
        BT_L2CAP_Ertm_SetFinal(channel, 0);
    }
    return BT_L2CAP_Ertm_SendAck(channel);
}

ZB_STATUS inSequence(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const IFrame& f,
                     ZB_L2CAP_ERTM_RX_FRAME* frame) {
    const uint16_t cid = channel->cid;
    s->expectedTxSeq = mod64(s->expectedTxSeq + 1);
    BT_L2CAP_Ertm_ProcessReqSeqAndF(channel, f.reqSeq, 0);
    BT_L2CAP_Ertm_DeliverFrame(channel, frame);
    if (!stillAlive(cid, s)) return ZB_OK;
    return BT_L2CAP_Ertm_SendAck(channel);
}

// Case 5 of SREJ_SENT: t is a later entry of sRejList.
ZB_STATUS srejListHit(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, uint16_t t) {
    uint16_t index = 0;
    while (index < s->sRejListSize && s->sRejList[index] != t) {
        if (index >= 62) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Could not find txSeq %d in our SREJ list", int(t));
            return ZB_L2CAP_ERTM_SENDSREJLIST_ERROR;
        }
        ++index;
    }
    if (s->sRejListSize <= 1) {
        ZB_SoftAssert();
        return ZB_L2CAP_ERTM_SENDSREJLIST_ERROR;
    }
    for (uint16_t i = 0; i < index; ++i) {
        const ZB_STATUS st = BT_L2CAP_Ertm_SendSrej(channel, s->sRejList[i], 0);
        if (st != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, st, "Failed to send SREJ: %!", unsigned(st));
    }
    // As the standard has it: the received entry leaves the list and the
    // re-requested ones move behind the rest.
    uint16_t rebuilt[63];
    uint16_t n = 0;
    for (uint16_t i = uint16_t(index + 1); i < s->sRejListSize; ++i) rebuilt[n++] = s->sRejList[i];
    for (uint16_t i = 0; i < index; ++i) rebuilt[n++] = s->sRejList[i];
    std::memcpy(s->sRejList, rebuilt, n * sizeof rebuilt[0]);
    s->sRejListSize = n;
    return ZB_OK;
}

ZB_STATUS recvIFrame(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_ERTM_STATE* s, const IFrame& f,
                     ZB_L2CAP_ERTM_RX_FRAME* frame) {
    const uint16_t t = f.txSeq;
    const bool valid = validReqSeq(s, f.reqSeq);
    const bool waitF = s->txState == ZB_L2CAP_ERTM_TX_WAIT_F;
    const bool fOk = f.final == 0 || waitF;
    const bool window = inWindow(channel, s, t);
    switch (s->rxState) {
    case ZB_L2CAP_ERTM_RX_RECV:
        if (t == s->expectedTxSeq && f.final == 0 && valid) return inSequence(channel, s, f, frame);
        if (t == s->expectedTxSeq && f.final == 1 && valid && waitF) return inSequenceFinal(channel, s, f, frame);
        if (window && duplicate(s, t) && valid && fOk) {
            dump(s);
            freeRxFrame(frame);
            ackF(channel, s, f);
            return ZB_OK;
        }
        if (window && ahead(channel, s, t) && valid && fOk) {
            dump(s);
            const uint16_t missing = mod64(t - s->expectedTxSeq);
            if (!ackF(channel, s, f)) {
                freeRxFrame(frame);
                return ZB_OK;
            }
            if (missing > 2) {
                freeRxFrame(frame);
                logged(BT_L2CAP_Ertm_SendRej(channel), "Failed to send a REJ %!");
                s->rxState = ZB_L2CAP_ERTM_RX_REJ;
                return ZB_OK;
            }
            s->sRejListSize = 0;
            s->sendRej = 0;
            s->bufferSeqSrej = s->bufferSeq;
            BT_L2CAP_Ertm_StoreFrame(channel, frame);
            logged(BT_L2CAP_Ertm_SendSrejs(channel, t), "Failed to send SREJ : %!");
            s->rxState = ZB_L2CAP_ERTM_RX_SREJ;
            return ZB_OK;
        }
        dump(s);
        freeRxFrame(frame);
        return ZB_L2CAP_ERTM_RX_IFRAME_IN_RX_UNEXPECTED_STATE;

    case ZB_L2CAP_ERTM_RX_REJ:
        if (t == s->expectedTxSeq && f.final == 0 && valid) {
            s->rxState = ZB_L2CAP_ERTM_RX_RECV;
            return inSequence(channel, s, f, frame);
        }
        if (t == s->expectedTxSeq && f.final == 1 && valid && waitF) {
            s->rxState = ZB_L2CAP_ERTM_RX_RECV;
            return inSequenceFinal(channel, s, f, frame);
        }
        if (window && ahead(channel, s, t) && valid && fOk) {
            freeRxFrame(frame);
            ackF(channel, s, f);
            return ZB_OK;
        }
        dump(s);
        freeRxFrame(frame);
        return ZB_L2CAP_ERTM_RX_IFRAME_IN_REJ_UNEXPECTED_STATE;

    default: { // SREJ_SENT
        const bool listed = s->sRejListSize > 0;
        const uint16_t head = listed ? s->sRejList[0] : 0xFFFF;
        if (listed && t == head && valid && fOk) {
            const bool last = s->sRejListSize == 1;
            BT_L2CAP_Ertm_StoreFrame(channel, frame);
            BT_L2CAP_Ertm_PopSrej(channel);
            if (!ackF(channel, s, f)) return ZB_OK;
            const uint16_t cid = channel->cid;
            BT_L2CAP_Ertm_DeliverStored(channel, t);
            if (!stillAlive(cid, s)) return ZB_OK;
            if (last) {
                s->bufferSeq = s->bufferSeqSrej;
                const ZB_STATUS st = BT_L2CAP_Ertm_SendAck(channel);
                s->rxState = ZB_L2CAP_ERTM_RX_RECV;
                return st;
            }
            return ZB_OK;
        }
        if (t == s->expectedTxSeq && valid && fOk) {
            BT_L2CAP_Ertm_StoreFrame(channel, frame);
            s->expectedTxSeq = mod64(s->expectedTxSeq + 1);
            ackF(channel, s, f);
            return ZB_OK;
        }
        if (window && ahead(channel, s, t) && valid && fOk) {
            BT_L2CAP_Ertm_StoreFrame(channel, frame);
            if (!ackF(channel, s, f)) return ZB_OK;
            logged(BT_L2CAP_Ertm_SendSrejs(channel, t), "Failed to send SREJ : %!");
            return ZB_OK;
        }
        bool later = false;
        for (uint16_t i = 1; i < s->sRejListSize; ++i) later = later || s->sRejList[i] == t;
        if (later && valid && fOk) {
            BT_L2CAP_Ertm_StoreFrame(channel, frame);
            if (!ackF(channel, s, f)) return ZB_OK;
            const ZB_STATUS st = srejListHit(channel, s, t);
            return logged(st, "Failed to send SREJ list : %!");
        }
        if (s->rxSlots[t & 63] != nullptr && valid && fOk) {
            freeRxFrame(frame);
            ackF(channel, s, f);
            return ZB_OK;
        }
        dump(s);
        freeRxFrame(frame);
        return ZB_L2CAP_ERTM_RX_IFRAME_IN_SREJ_UNEXPECTED_STATE;
    }
    }
}

} // namespace

ZB_STATUS BT_L2CAP_Ertm_RecvData(ZB_L2CAP_CHANNEL* channel, const uint8_t* pdu, uint16_t length) {
    ZB_L2CAP_ERTM_STATE* s = stateOf(channel);
    if (s == nullptr) return ZB_L2CAP_FLOW_RECV_INVALID_CHAN;
    if (pdu == nullptr || length < 2) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Received bad packet with length %d", int(length));
        dump(s);
        return ZB_L2CAP_ERTM_RETRANS_BAD_LENGTH_RECVD_DATA;
    }
    const uint16_t control = uint16_t(pdu[0] | (pdu[1] << 8));
    if (control & 1) {
        if (length != 2 && length != 4) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Received bad S-Frame packet with length %d", int(length));
            dump(s);
            return ZB_L2CAP_ERTM_RETRANS_BAD_SFRAME_RECVD_DATA;
        }
        if (s->rxState > ZB_L2CAP_ERTM_RX_SREJ) {
            dump(s);
            dump(s);
            return ZB_L2CAP_ERTM_RECVDATA_UNEXPECTED_STATE;
        }
        const SFrame f{uint8_t((control >> 2) & 3), uint8_t((control >> 4) & 1), uint8_t((control >> 7) & 1),
                       uint16_t((control >> 8) & 0x3F)};
        return recvSFrame(channel, s, f);
    }
    const uint8_t sar = uint8_t((control >> 14) & 3);
    const uint16_t minimum = channel->dynamicPart->fcs != 0 ? 4 : 2;
    // A start segment also needs its two SDU length bytes.
    if (length < minimum || (sar == ZB_L2CAP_SAR_START && length < 4)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Received bad I-Frame packet with length %d", int(length));
        dump(s);
        return ZB_L2CAP_ERTM_RETRANS_BAD_IFRAME_RECVD_DATA;
    }
    if (s->rxState > ZB_L2CAP_ERTM_RX_SREJ) {
        dump(s);
        dump(s);
        return ZB_L2CAP_ERTM_RECVDATA_UNEXPECTED_STATE;
    }
    const IFrame f{uint16_t((control >> 1) & 0x3F), uint8_t((control >> 7) & 1), uint16_t((control >> 8) & 0x3F)};
    auto* frame = static_cast<ZB_L2CAP_ERTM_RX_FRAME*>(ZB_Calloc(sizeof(ZB_L2CAP_ERTM_RX_FRAME)));
    const uint16_t offset = sar == ZB_L2CAP_SAR_START ? 4 : 2;
    const uint16_t payloadLength = uint16_t(length - offset);
    uint8_t* payload = frame != nullptr ? static_cast<uint8_t*>(ZB_Malloc(payloadLength != 0 ? payloadLength : 1)) : nullptr;
    if (frame == nullptr || payload == nullptr) {
        ZB_Free(frame);
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Could not allocate enough memory for incoming frame.");
        return ZB_L2CAP_ERTM_RETRANS_ALLOC_FAIL_RECVD_DATA;
    }
    frame->cid = channel->cid;
    frame->txSeq = f.txSeq;
    frame->sar = sar;
    frame->sduLength = sar == ZB_L2CAP_SAR_START ? uint16_t(pdu[2] | (pdu[3] << 8)) : 0;
    if (payloadLength != 0) std::memcpy(payload, pdu + offset, payloadLength);
    frame->payload = payload;
    frame->payloadLength = payloadLength;
    return recvIFrame(channel, s, f, frame);
}
