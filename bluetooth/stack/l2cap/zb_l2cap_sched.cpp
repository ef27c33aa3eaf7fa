// L2CAP transmit scheduler: TxLoop, readiness of each queue flavour, the
// controller buffer share, the service pass and the resume entries.
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"

#include <pthread.h>

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

int g_state = ZB_L2CAP_TXQ_EMPTY;
ZB_Cond g_condition;
bool g_conditionReady = false;
// TxLoop tells termination it has left its wait, so the condition may go.
ZB_Cond g_exitCondition;
bool g_threadRunning = false;
pthread_t g_thread;
bool g_threadEnabled = true;
// A resume that arrives from inside the pass (a write completing at once)
// only marks the work; the pass in progress picks it up.
bool g_inPass = false;
uint64_t (*g_clock)(void) = nullptr;

// The one queue system, asked for several times per packet.
ZB_L2CAP_QUEUE_SYSTEM& sys() {
    static ZB_L2CAP_QUEUE_SYSTEM* const system = BT_L2CAP_Queue_GetSystem();
    return *system;
}

bool isBroadcast(const ZB_HCI_CONNECTION* c) {
    return c != nullptr && (c == ZB_HCI_ActiveBroadcastConnection() || c == ZB_HCI_PiconetBroadcastConnection());
}

bool aclFlag() { return _ZB_HCIAPI_ReadyToTransmitAcl.load() != 0; }
bool leFlag() { return _ZB_HCIAPI_ReadyToTransmitLe.load() != 0; }
bool otherFlag() { return _ZB_HCIAPI_ReadyToTransmitOther.load() != 0; }

// The link kind's may-send flag; broadcasts use the ACL pool, SCO never.
bool linkMaySend(const ZB_HCI_CONNECTION* c) {
    if (ZB_HCI_IsAclConnection(c)) return aclFlag();
    if (ZB_HCI_IsLeConnection(c)) return leFlag();
    if (ZB_HCI_IsOtherConnection(c)) return otherFlag();
    if (isBroadcast(c)) return aclFlag();
    return false;
}

enum class LinkKind { Acl, Le, Other, Unknown };

// BT_L2CAP_Queue_MaySendOnLink for a link whose kind the caller has
// established already: the readiness routines classify the link for its
// gate, and asking the connection lists again per packet cost more than
// the share's own arithmetic.
bool maySendOnLinkOfKind(ZB_HCI_CONNECTION* connection, LinkKind kind, uint8_t priority);

// The buffer share applies to the controller's ACL and LE pools; links of an
// external transport are gated by its own credits (the other-kind flag).
bool shareAllows(ZB_HCI_CONNECTION* c, LinkKind kind, uint8_t priority) {
    if (kind == LinkKind::Other) return true;
    return maySendOnLinkOfKind(c, kind, priority);
}

// BT_L2CAP_Queue_TakeFrame at the sweep's clock reading.
bool takeFrameAt(ZB_L2CAP_TX_QUEUE* queue, uint64_t now, ZB_L2CAP_TX_FRAME** frame, ZB_L2CAP_TX_QUEUE** source);

void noteEmpty(ZB_L2CAP_TX_QUEUE* q, uint64_t nowMs) {
    if (q->serviceInterval == ZB_L2CAP_TX_NO_SERVICE_INTERVAL) q->lastService = nowMs;
}

bool anythingQueued() {
    if (ZB_Queue_Count(sys().fragmentedQueue) > 0) return true;
    ZB_L2CAP_TX_QUEUE* head = sys().queues;
    if (head == nullptr) return false;
    ZB_L2CAP_TX_QUEUE* q = head;
    do {
        if ((q->frames != nullptr && ZB_Queue_Count(q->frames) > 0) ||
            (q->retransmitEnabled && q->sFrames != nullptr && ZB_Queue_Count(q->sFrames) > 0))
            return true;
        q = q->nextQueue;
    } while (q != head);
    return false;
}

bool nonFlushableSupported() {
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return info != nullptr && (info->features[0][6] & 0x40) != 0; // LMP feature bit 54
}

// Builds the basic header and enhanced control field in front of the
// I-frame's payload. False when nothing can be taken.
bool buildIFrame(ZB_L2CAP_TX_FRAME* frame) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(frame->cid, &channel) != ZB_OK ||
        (channel->kind != ZB_L2CAP_CHANNEL_CO && channel->kind != ZB_L2CAP_CHANNEL_BRINDLE) ||
        ZB_ChanMan_GetDynamicInfo(channel) == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Failed to get channel for CID 0x%x", frame->cid);
        return false;
    }
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(channel);
    const bool fcs = info->fcs != 0;
    if (frame->mbuf != nullptr) {
        ZB_MBUF_Free(frame->mbuf);
        frame->mbuf = nullptr;
    }
    if (frame->payloadMBuf != nullptr) ZB_MBUF_Rewind(frame->payloadMBuf);
    const uint16_t payload = frame->payloadMBuf != nullptr ? frame->payloadMBuf->totalLen : 0;
    uint8_t header[8];
    uint8_t control[2] = {0, 0};
    BT_L2CAP_Flow_BuildIFrameControl(channel, control, frame->packetPosition, frame->txSequence);
    const bool start = frame->packetPosition == ZB_L2CAP_SAR_START;
    const uint32_t length = uint32_t(payload) + 2 + (start ? 2 : 0) + (fcs ? 2 : 0);
    header[0] = uint8_t(length);
    header[1] = uint8_t(length >> 8);
    header[2] = uint8_t(info->remoteCid);
    header[3] = uint8_t(info->remoteCid >> 8);
    header[4] = control[0];
    header[5] = control[1];
    uint16_t headerLength = 6;
    if (start) {
        header[6] = uint8_t(frame->totalSize);
        header[7] = uint8_t(frame->totalSize >> 8);
        headerLength = 8;
    }
    ZB_MBUF* mbuf = ZB_MBUF_Alloc(7);
    if (mbuf == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Failed to allocate a MBUF for flow control.");
        return false;
    }
    bool ok = ZB_MBUF_Append(mbuf, header, headerLength, ZB_MBUF_COPY) == ZB_OK;
    if (ok && frame->payloadMBuf != nullptr && payload > 0) ok = ZB_MBUF_AppendMbuf(mbuf, frame->payloadMBuf) == ZB_OK;
    if (ok && fcs) {
        uint16_t value = 0;
        ZB_L2CAP_ComputeFcs(mbuf, &value);
        const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
        ok = ZB_MBUF_Append(mbuf, bytes, sizeof bytes, ZB_MBUF_COPY) == ZB_OK;
    }
    if (!ok) {
        ZB_MBUF_Free(mbuf);
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Failed to allocate a MBUF for flow control.");
        return false;
    }
    ZB_MBUF_Rewind(mbuf);
    const uint16_t peerMax = L2CAP_PeerMaxPdu(channel);
    if (peerMax != 0 && uint32_t(payload) + (start ? 2 : 0) > peerMax) ZB_SoftAssert(); // sent all the same
    frame->mbuf = mbuf;
    return true;
}

// A fragmented frame on the candidate's link goes before anything else on it.
ZB_L2CAP_TX_FRAME* takeFragment(const ZB_L2CAP_TX_FRAME* candidate) {
    ZB_Queue* fragments = sys().fragmentedQueue;
    if (fragments == nullptr) return nullptr;
    for (ZB_QueueNode* node = ZB_Queue_First(fragments); node != nullptr; node = node->next) {
        auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(node));
        if (frame->handle != candidate->handle) continue;
        if (!isBroadcast(frame->handle) && !linkMaySend(frame->handle)) continue;
        // Removal takes the head of fragmentedQueue, so the frame goes there
        // (broadcast frames too).
        ZB_Queue_MoveToFront(fragments, node);
        return frame;
    }
    return nullptr;
}

bool fragmentSweep(ZB_L2CAP_TX_FRAME** frame) {
    ZB_Queue* fragments = sys().fragmentedQueue;
    if (fragments == nullptr) return false;
    for (ZB_QueueNode* node = ZB_Queue_First(fragments); node != nullptr; node = node->next) {
        auto* f = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(node));
        if (!linkMaySend(f->handle)) continue;
        ZB_Queue_MoveToFront(fragments, node);
        *frame = f;
        return true;
    }
    return false;
}

void logSendFailure(ZB_STATUS status) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_HCIAPI_WriteAclData failed with %!", status);
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Send packet fail with status %!", status);
}

struct TransmitHookCall {
    ZB_L2CAP_TRANSMIT_HOOK hook;
    ZB_HCI_CONNECTION* connection;
};

void runTransmitHook(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr || arg->size < int16_t(sizeof(TransmitHookCall))) return;
    TransmitHookCall call;
    std::memcpy(&call, arg->data, sizeof call);
    call.hook(call.connection);
}

// The hook's owner may write on the channel again, so it runs from the
// dispatcher rather than from inside the scheduler's pass.
void scheduleTransmitHook(ZB_L2CAP_TRANSMIT_HOOK hook, ZB_HCI_CONNECTION* connection) {
    TransmitHookCall call{hook, connection};
    const ZB_DispatchArg arg{int16_t(sizeof call), &call};
    ZB_DispatchHandle handle = 0;
    const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(runTransmitHook, &arg, 0, &handle);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to schedule a transmit hook %!", unsigned(status));
}

// One frame sent completely: account, remove and hand to its flavour.
void frameDone(ZB_L2CAP_TX_FRAME* frame, ZB_L2CAP_TX_QUEUE* source) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(frame->cid, &channel) == ZB_OK && frame->frameType != ZB_L2CAP_FRAME_S)
        channel->bytesWritten += frame->totalSize;
    if (frame->packetAttribute != 0 && ZB_HCI_IsAclConnection(frame->handle)) {
        frame->handle->acl.packetAttribute = frame->packetAttribute;
        frame->handle->acl.packetAttributeOutstanding = ZB_HCIFlow_GetPacketsInController(frame->handle);
    }
    if (frame->transmitHook != nullptr) scheduleTransmitHook(frame->transmitHook, frame->handle);
    ZB_L2CAP_TX_FRAME* removed = BT_L2CAP_Queue_Dequeue(source);
    if (removed != frame) {
        BT_L2CAP_Queue_DumpAll();
        ZB_SoftAssert();
    }
    ZB_L2CAP_TX_QUEUE* owner = source != nullptr ? source : BT_L2CAP_Queue_Find(frame->cid);
    if (owner == nullptr) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "could not find the original Queue for a packet, can't free it.");
        // Its queue is gone with nothing left to hold it: release it here.
        if (removed == frame) BT_L2CAP_Queue_FreeFrame(frame);
        return;
    }
    if (owner->stallCallback != nullptr && owner->stallTimer != 0) {
        ZB_Dispatch_CancelFunc(owner->stallTimer);
        owner->stallTimer = 0;
    }
    owner->packetSent(owner, frame);
}

// One sweep at the pass's clock reading: false when nothing could be sent
// (or the pass must end).
bool sweep(uint64_t now) {
    ZB_L2CAP_TX_FRAME* frame = nullptr;
    ZB_L2CAP_TX_QUEUE* source = nullptr;
    bool found = false;
    ZB_L2CAP_TX_QUEUE* head = sys().queues;
    if (head != nullptr) {
        ZB_L2CAP_TX_QUEUE* q = head;
        do {
            const uint64_t idle = now >= q->lastService ? now - q->lastService : 0;
            const bool due = q->serviceInterval != ZB_L2CAP_TX_NO_SERVICE_INTERVAL ? idle > q->serviceInterval
                                                                                  : idle > ZB_L2CAP_TX_STARVATION_MS;
            if (due && takeFrameAt(q, now, &frame, &source)) {
                found = true;
                break;
            }
            q = q->nextQueue;
        } while (q != head);
        if (!found) {
            q = head;
            do {
                if (takeFrameAt(q, now, &frame, &source)) {
                    found = true;
                    break;
                }
                q = q->nextQueue;
            } while (q != head);
        }
    }
    if (!found && fragmentSweep(&frame)) {
        found = true;
        source = nullptr;
    }
    if (!found) {
        g_state = anythingQueued() ? ZB_L2CAP_TXQ_HALT : ZB_L2CAP_TXQ_EMPTY;
        return false;
    }

    uint8_t pb;
    if (frame->sendState == ZB_L2CAP_SEND_NONE) {
        pb = frame->reliable && nonFlushableSupported() ? ZB_HCIFLOW_PB_FIRST_NON_FLUSHABLE : ZB_HCIFLOW_PB_FIRST_FLUSHABLE;
    } else {
        if (frame->sendState != ZB_L2CAP_SEND_FIRST_SENT) ZB_SoftAssert();
        pb = ZB_HCIFLOW_PB_CONTINUING;
    }
    const ZB_STATUS status = ZB_HCIAPI_WriteAclData(frame->handle, pb, frame->mbuf, uint8_t(frame->broadcastKind));
    if (status == ZB_OK) {
        frame->sendState = frame->mbuf == nullptr || frame->mbuf->totalLen == 0 ? ZB_L2CAP_SEND_DONE : ZB_L2CAP_SEND_FIRST_SENT;
    } else if (status == ZB_HCI_TRANSMIT_NOT_READY || status == ZB_BUSY_FAIL) {
        if (status == ZB_HCI_TRANSMIT_NOT_READY && ZB_HCIFlow_GetLeOutstanding() == 0) ZB_FatalError(ZB_HCI_TRANSMIT_NOT_READY);
        logSendFailure(status);
        // Nothing of the frame was consumed: it waits for returned buffers.
        g_state = ZB_L2CAP_TXQ_HALT;
        return false;
    } else {
        logSendFailure(status);
        frame->sendState = ZB_L2CAP_SEND_DONE;
    }

    if (frame->sendState == ZB_L2CAP_SEND_DONE) {
        frameDone(frame, source);
    } else if (source != nullptr) {
        ZB_L2CAP_TX_FRAME* removed = BT_L2CAP_Queue_Dequeue(source);
        if (removed != frame) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Wrong packet dequeued !!!");
        if (ZB_Queue_Enqueue(sys().fragmentedQueue, frame, sizeof *frame) == nullptr) {
            // Without a node the rest of the frame cannot be kept.
            ZB_SoftAssert();
            source->packetSent(source, frame);
        }
    }
    return true;
}

void* TxLoop(void*) {
    ZB_Thread_SetName("TxLoop");
    ZB_StackLock_Acquire();
    while (sys().running) {
        BT_L2CAP_Queue_Service();
        ZB_StackLock_CondWait(&g_condition);
    }
    g_threadRunning = false;
    ZB_Cond_Signal(&g_exitCondition);
    ZB_StackLock_Release();
    return nullptr;
}

} // namespace

uint64_t BT_L2CAP_Queue_NowMs(void) { return g_clock != nullptr ? g_clock() : ZB_Time_NowMs(); }

void BT_L2CAP_Queue_SetClockForTesting(uint64_t (*nowMs)(void)) { g_clock = nowMs; }

void BT_L2CAP_Queue_SetThreadEnabledForTesting(bool enabled) { g_threadEnabled = enabled; }

// ---- Life cycle --------------------------------------------------------------------------

ZB_STATUS BT_L2CAP_Queue_Init(void) {
    ZB_L2CAP_QUEUE_SYSTEM& s = sys();
    if (s.running || s.nbQueues != 0 || s.queues != nullptr) ZB_SoftAssert();
    s.running = 1;
    if (!g_conditionReady) {
        ZB_Cond_Init(&g_condition);
        ZB_Cond_Init(&g_exitCondition);
        g_conditionReady = true;
    }
    g_state = ZB_L2CAP_TXQ_EMPTY;
    if (s.fragmentedQueue == nullptr) s.fragmentedQueue = ZB_Queue_Create(nullptr, BT_L2CAP_Queue_FreeFrame);
    if (s.fragmentedQueue == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_L2CAP_TX_QUEUE* queue = nullptr;
    ZB_STATUS status = BT_L2CAP_Queue_Register(ZB_L2CAP_CID_SIGNALLING, ZB_L2CAP_SIGNALLING_QUEUE_DEPTH,
                                               ZB_L2CAP_SIGNALLING_QUEUE_PRIORITY, nullptr, &queue,
                                               ZB_L2CAP_TX_NO_SERVICE_INTERVAL);
    // A second start (already a failed check above) keeps the queues it has.
    if (status != ZB_OK && status != ZB_STATUS_ALREADY_REGISTERED) return status;
    status = BT_L2CAP_Queue_Register(ZB_L2CAP_CID_CONNECTIONLESS, ZB_L2CAP_CONNECTIONLESS_QUEUE_DEPTH,
                                     ZB_L2CAP_CONNECTIONLESS_QUEUE_PRIORITY, nullptr, &queue,
                                     ZB_L2CAP_TX_NO_SERVICE_INTERVAL);
    if (status != ZB_OK && status != ZB_STATUS_ALREADY_REGISTERED) return status;
    if (g_threadEnabled && !g_threadRunning) {
        if (!ZB_Thread_Create(&g_thread, TxLoop, nullptr)) return ZB_L2CAP_QUEUE_THREAD_CREATION_FAILED;
        g_threadRunning = true;
        ZB_Thread_SetPriority(g_thread, ZB_L2CAP_TXLOOP_PRIORITY); // a refusal leaves the default policy
    }
    return ZB_OK;
}

void BT_L2CAP_Queue_Terminate(void) {
    ZB_L2CAP_QUEUE_SYSTEM& s = sys();
    if (!s.running || s.queues == nullptr || s.nbQueues < 2) ZB_SoftAssert();
    BT_L2CAP_Queue_Deregister(ZB_L2CAP_CID_SIGNALLING);
    BT_L2CAP_Queue_Deregister(ZB_L2CAP_CID_CONNECTIONLESS);
    // Queues whose channels outlive the stack would be lost with the ring.
    while (s.queues != nullptr) BT_L2CAP_Queue_Deregister(s.queues->cid);
    ZB_Queue_Destroy(s.fragmentedQueue);
    s.fragmentedQueue = nullptr;
    s.nbQueues = 0;
    s.queues = nullptr;
    s.running = 0;
    g_state = ZB_L2CAP_TXQ_EMPTY;
    if (!g_conditionReady) return;
    ZB_Cond_Signal(&g_condition);
    // The caller holds the stack lock; TxLoop needs it to leave.
    while (g_threadRunning) ZB_StackLock_CondWait(&g_exitCondition);
    ZB_Cond_Destroy(&g_condition);
    ZB_Cond_Destroy(&g_exitCondition);
    g_conditionReady = false;
}

// ---- Scheduler entries -----------------------------------------------------------------

void BT_L2CAP_Queue_SetReady(void) { g_state = ZB_L2CAP_TXQ_READY; }

void BT_L2CAP_Queue_SetReadyForLeAudio(void) { g_state = ZB_L2CAP_TXQ_READY; }

bool BT_L2CAP_Queue_IsReady(void) { return g_state == ZB_L2CAP_TXQ_READY; }

void BT_L2CAP_Queue_Signal(void) {
    if (g_conditionReady) ZB_Cond_Signal(&g_condition);
}

int BT_L2CAP_Queue_GetState(void) { return g_state; }

const char* BT_L2CAP_Queue_StateName(int state) {
    switch (state) {
    case ZB_L2CAP_TXQ_EMPTY: return "EMPTY";
    case ZB_L2CAP_TXQ_HALT: return "HALT";
    case ZB_L2CAP_TXQ_READY: return "READY";
    default: return "UNKNOWN";
    }
}

void BT_L2CAP_Queue_Resume(uint8_t event, uint8_t /*linkKind*/) {
    if (event == ZB_L2CAP_RESUME_BUFFERS ? g_state != ZB_L2CAP_TXQ_HALT : g_state == ZB_L2CAP_TXQ_READY) return;
    g_state = ZB_L2CAP_TXQ_READY;
    if (!g_inPass) BT_L2CAP_Queue_Service();
}

void BT_L2CAP_Queue_AclWillSend(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsAclConnection(connection)) return;
    ZB_HCI_ACL_VIEW& acl = connection->acl;
    acl.active = 1;
    const uint64_t now = BT_L2CAP_Queue_NowMs();
    if (acl.mode == ZB_HCI_MODE_SNIFF && acl.sniffExitOnTraffic) {
        const uint64_t since = now >= acl.lastPacketMs ? now - acl.lastPacketMs : 0;
        const uint64_t intervalMs = uint64_t(acl.sniffInterval) * 5 / 8;
        if (since <= intervalMs && ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_EXIT_SNIFF_MODE, connection) == ZB_OK)
            acl.mode |= ZB_HCI_MODE_CHANGE_PENDING;
    }
    acl.lastPacketMs = now;
}

// ---- Pass ----------------------------------------------------------------------------------

void BT_L2CAP_Queue_Service(void) {
    if (!sys().running) return;
    const bool nested = g_inPass;
    g_inPass = true;
    // The clock is read once for the whole pass: a pass takes microseconds
    // against the milliseconds of the service intervals, and a read per
    // packet sent cost about as much as the packet's own work.
    const uint64_t now = BT_L2CAP_Queue_NowMs();
    while (sweep(now)) {
    }
    g_inPass = nested;
}

bool BT_L2CAP_Queue_MaySendOnLink(ZB_HCI_CONNECTION* connection, uint8_t priority) {
    const LinkKind kind = ZB_HCI_IsLeConnection(connection)    ? LinkKind::Le
                          : ZB_HCI_IsAclConnection(connection) ? LinkKind::Acl
                                                               : LinkKind::Unknown;
    return maySendOnLinkOfKind(connection, kind, priority);
}

namespace {

bool maySendOnLinkOfKind(ZB_HCI_CONNECTION* connection, LinkKind kind, uint8_t priority) {
    uint32_t total, links, free;
    if (kind == LinkKind::Le) {
        if (connection->le.audioExempt) return true;
        total = ZB_HCIAPI_GetTotalNumLeBuffers();
        links = ZB_HCI_CountLeConnections();
        free = ZB_HCIFlow_GetFreeBuffers(ZB_HCIFLOW_POOL_LE);
        if (total == 0) {
            // LE shares the ACL pool.
            total = ZB_HCIAPI_GetTotalNumAclBuffers();
            free = ZB_HCIFlow_GetFreeBuffers(ZB_HCIFLOW_POOL_ACL);
        }
    } else if (kind == LinkKind::Acl) {
        const uint32_t reserved =
            (ZB_HCIFlow_IsVoiceBufferReserved() ? 1u : 0u) + (ZB_HCIFlow_IsSpareBufferReserved() ? 1u : 0u);
        const uint32_t all = ZB_HCIAPI_GetTotalNumAclBuffers();
        const uint32_t avail = ZB_HCIFlow_GetFreeBuffers(ZB_HCIFLOW_POOL_ACL);
        total = all > reserved ? all - reserved : 0;
        free = avail > reserved ? avail - reserved : 0;
        links = ZB_HCI_CountAclConnections();
    } else {
        ZB_SoftAssert();
        return false;
    }
    if (links == 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "connectionHandle %x and NumOfConnections %d",
                    connection->lmHandle, int(links));
        return true;
    }
    // A channel counts as high-priority through its queue, and every
    // channel's queue is registered: without such a queue there is no such
    // channel, and the walk over the channel table (once per packet) can be
    // skipped.
    uint32_t highAll = 0;
    const uint32_t highHere =
        BT_L2CAP_Queue_AnyHighPriority() ? ZB_ChanMan_CountPriorityChannels(connection, &highAll) : 0;
    const uint32_t k = links + 2 * highAll <= total ? 2 : (links + highAll <= total ? 1 : 0);
    const uint32_t share = total - links + 1 - k * (highAll - highHere);
    const uint32_t outstanding = ZB_HCIFlow_GetPacketsInController(connection);
    if (outstanding >= share) return false;
    const uint32_t avail = free < share ? free : share;
    if (priority > ZB_L2CAP_TX_HIGH_PRIORITY) return avail > 0;
    return outstanding == 0 || avail > k * highHere;
}

} // namespace

bool BT_L2CAP_Queue_TakeFrame(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame, ZB_L2CAP_TX_QUEUE** source) {
    return takeFrameAt(queue, BT_L2CAP_Queue_NowMs(), frame, source);
}

namespace {

bool takeFrameAt(ZB_L2CAP_TX_QUEUE* queue, uint64_t now, ZB_L2CAP_TX_FRAME** frame, ZB_L2CAP_TX_QUEUE** source) {
    ZB_L2CAP_TX_FRAME* candidate = nullptr;
    if (queue == nullptr || queue->readyForTx == nullptr || !queue->readyForTx(queue, &candidate, now)) return false;
    if (ZB_L2CAP_TX_FRAME* fragment = takeFragment(candidate)) {
        ZB_L2CAP_TX_QUEUE* owner = BT_L2CAP_Queue_Find(fragment->cid);
        if (owner == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                        "Fragmented packet with cid 0x%4x available, but no queue with corresponding CID exists",
                        fragment->cid);
            ZB_SoftAssert();
            return false;
        }
        if (owner->retransmitEnabled && !BT_L2CAP_Flow_MaySendIFrame(fragment->cid)) return false;
        owner->lastService = now;
        *frame = fragment;
        *source = nullptr;
        return true;
    }
    ZB_L2CAP_TX_FRAME* chosen;
    if (!queue->retransmitEnabled) {
        chosen = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(queue->frames));
    } else if (ZB_Queue_Count(queue->sFrames) > 0) {
        chosen = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(queue->sFrames));
    } else {
        if (!BT_L2CAP_Flow_MaySendIFrame(queue->cid)) return false;
        chosen = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(queue->frames));
        // A new I-frame is numbered when first sent, so NextTxSeq is never
        // more than the window ahead of the acknowledged frames; a
        // retransmission keeps its number.
        if (chosen != nullptr && !chosen->numbered) {
            chosen->txSequence = BT_L2CAP_Flow_NextTxSeq(queue->cid);
            chosen->numbered = 1;
        }
        if (chosen == nullptr || !buildIFrame(chosen)) return false;
    }
    if (chosen == nullptr) return false;
    queue->lastService = now;
    *frame = chosen;
    *source = queue;
    return true;
}

} // namespace

// ---- Readiness -------------------------------------------------------------------------

bool basicReadyForTx(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame, uint64_t nowMs) {
    if (queue->stalled) return false;
    auto* head = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(queue->frames));
    if (head == nullptr) {
        noteEmpty(queue, nowMs);
        return false;
    }
    ZB_HCI_CONNECTION* c = head->handle;
    if (isBroadcast(c)) {
        *frame = head;
        return true;
    }
    LinkKind kind;
    if (ZB_HCI_IsAclConnection(c)) {
        if (!aclFlag() || !ZB_HCI_AclMayTransmit(c)) return false;
        kind = LinkKind::Acl;
    } else if (ZB_HCI_IsLeConnection(c)) {
        if (c->le.audioExempt) {
            *frame = head;
            return true;
        }
        if (!leFlag() || !ZB_HCI_LeSecurityReady(c)) return false;
        kind = LinkKind::Le;
    } else if (ZB_HCI_IsOtherConnection(c)) {
        if (!otherFlag()) return false;
        kind = LinkKind::Other;
    } else {
        // Not a live record: HCI refuses the write and the frame completes.
        *frame = head;
        return true;
    }
    if (!shareAllows(c, kind, head->priority)) return false;
    *frame = head;
    return true;
}

bool ertmReadyForTx(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame, uint64_t nowMs) {
    if (queue->stalled) return false;
    auto* head = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(queue->sFrames));
    if (head == nullptr) head = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(queue->frames));
    if (head == nullptr) {
        noteEmpty(queue, nowMs);
        return false;
    }
    ZB_HCI_CONNECTION* c = head->handle;
    LinkKind kind;
    if (ZB_HCI_IsAclConnection(c)) {
        if (!aclFlag() || !ZB_HCI_AclMayTransmit(c)) return false;
        kind = LinkKind::Acl;
    } else if (ZB_HCI_IsLeConnection(c)) {
        if (!leFlag()) return false;
        kind = LinkKind::Le;
    } else if (ZB_HCI_IsOtherConnection(c)) {
        if (!otherFlag()) return false;
        kind = LinkKind::Other;
    } else {
        *frame = head;
        return true;
    }
    if (!shareAllows(c, kind, queue->priority)) return false;
    *frame = head;
    return true;
}

bool leReadyForTx(ZB_L2CAP_TX_QUEUE* queue, ZB_L2CAP_TX_FRAME** frame, uint64_t nowMs) {
    auto* head = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Peek(queue->frames));
    if (head == nullptr) {
        noteEmpty(queue, nowMs);
        return false;
    }
    ZB_HCI_CONNECTION* c = head->handle;
    const LinkKind kind = ZB_HCI_IsLeConnection(c)      ? LinkKind::Le
                          : ZB_HCI_IsAclConnection(c)   ? LinkKind::Acl
                          : ZB_HCI_IsOtherConnection(c) ? LinkKind::Other
                                                        : LinkKind::Unknown;
    if (kind == LinkKind::Unknown) {
        *frame = head;
        return true;
    }
    if (kind == LinkKind::Le && (!leFlag() || !ZB_HCI_LeSecurityReady(c))) return false;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(head->cid, &channel) != ZB_OK) return false;
    if (LE_L2CAP_GetRemoteCredits(channel) == 0) return false;
    if (!shareAllows(c, kind, head->priority)) return false;
    *frame = head;
    return true;
}

// ---- Start-up hooks ----------------------------------------------------------------------

// Releasing the stack lock wakes the transmit thread when it has work.
void BT_L2CAP_Scheduler_InstallHooks(void) {
    ZB_StackLock_SetReleaseHook(BT_L2CAP_Queue_IsReady, BT_L2CAP_Queue_Signal);
}

namespace {

const ZB_StartupHook kHooks(BT_L2CAP_Scheduler_InstallHooks);

} // namespace
