// L2CAP transmit queues: registry, queuing, adjustments, removal and dump.
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

ZB_L2CAP_QUEUE_SYSTEM g_system{};
// Registered queues of priority above ZB_L2CAP_TX_HIGH_PRIORITY, which the
// buffer share asks about for every packet.
uint8_t g_highPriorityQueues = 0;

// Every change of a registered queue's priority goes through here.
void setQueuePriority(ZB_L2CAP_TX_QUEUE* q, uint8_t priority) {
    if (q->priority > ZB_L2CAP_TX_HIGH_PRIORITY) --g_highPriorityQueues;
    q->priority = priority;
    if (priority > ZB_L2CAP_TX_HIGH_PRIORITY) ++g_highPriorityQueues;
}

uint64_t now() { return BT_L2CAP_Queue_NowMs(); }

// The open write run, and the reading its queuing took.
uint32_t g_writeRuns = 0;
bool g_haveRunNow = false;
uint64_t g_runNow = 0;

uint64_t queuingNow() {
    if (g_writeRuns == 0) return now();
    if (!g_haveRunNow) {
        g_runNow = now();
        g_haveRunNow = true;
    }
    return g_runNow;
}

bool hasInterval(const ZB_L2CAP_TX_QUEUE* q) { return q->serviceInterval != ZB_L2CAP_TX_NO_SERVICE_INTERVAL; }

ZB_L2CAP_CHANNEL* channelOf(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK) return nullptr;
    return channel;
}

// The connection of a Brindle channel, or null for any other kind.
ZB_HCI_CONNECTION* brindleConnection(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    if (channel == nullptr || channel->kind != ZB_L2CAP_CHANNEL_BRINDLE) return nullptr;
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(channel);
    return info != nullptr ? info->connection : nullptr;
}

bool isBrindleOn(uint16_t cid, const ZB_HCI_CONNECTION* connection) {
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    if (channel == nullptr || channel->kind != ZB_L2CAP_CHANNEL_BRINDLE) return false;
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(channel);
    return info != nullptr && info->connection == connection;
}

bool usesFcs(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr) return false;
    if (channel->kind != ZB_L2CAP_CHANNEL_CO && channel->kind != ZB_L2CAP_CHANNEL_BRINDLE) return false;
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(channel);
    return info != nullptr && info->fcs != 0;
}

void setFlavour(ZB_L2CAP_TX_QUEUE* q, bool ertm, bool le) {
    if (ertm) {
        q->readyForTx = ertmReadyForTx;
        q->packetSent = ertmPacketSent;
    } else if (le) {
        q->readyForTx = leReadyForTx;
        q->packetSent = lePacketSent;
    } else {
        q->readyForTx = basicReadyForTx;
        q->packetSent = basicPacketSent;
    }
}

bool isLeFlavour(const ZB_L2CAP_TX_QUEUE* q) { return q->packetSent == lePacketSent; }

void unlink(ZB_L2CAP_TX_QUEUE* q) {
    if (q->nextQueue == q) {
        g_system.queues = nullptr;
    } else {
        q->previousQueue->nextQueue = q->nextQueue;
        q->nextQueue->previousQueue = q->previousQueue;
        if (g_system.queues == q) g_system.queues = q->nextQueue;
    }
    q->nextQueue = q->previousQueue = nullptr;
}

void insertBefore(ZB_L2CAP_TX_QUEUE* q, ZB_L2CAP_TX_QUEUE* at) {
    q->nextQueue = at;
    q->previousQueue = at->previousQueue;
    at->previousQueue->nextQueue = q;
    at->previousQueue = q;
}

// Unlinked q becomes the head, in front of the old head.
void makeHead(ZB_L2CAP_TX_QUEUE* q) {
    if (g_system.queues == q) return;
    unlink(q);
    if (g_system.queues == nullptr) {
        q->nextQueue = q->previousQueue = q;
    } else {
        insertBefore(q, g_system.queues);
    }
    g_system.queues = q;
}

// Descending priority, equal priorities in registration order.
void insertByPriority(ZB_L2CAP_TX_QUEUE* q) {
    ZB_L2CAP_TX_QUEUE* head = g_system.queues;
    if (head == nullptr) {
        q->nextQueue = q->previousQueue = q;
        g_system.queues = q;
        return;
    }
    ZB_L2CAP_TX_QUEUE* at = head;
    do {
        if (at->priority < q->priority) break;
        at = at->nextQueue;
    } while (at != head);
    insertBefore(q, at);
    if (at == head && head->priority < q->priority) g_system.queues = q;
}

void (*g_roomHook)(uint16_t cid) = nullptr;

void roomNotification(ZB_DispatchArg* arg) {
    uint16_t cid = 0;
    if (arg != nullptr && arg->data != nullptr && arg->size >= int16_t(sizeof cid)) std::memcpy(&cid, arg->data, sizeof cid);
    if (g_roomHook != nullptr) g_roomHook(cid);
    else ZB_ChanMan_CompleteWrite(cid);
}

// The write that filled the queue completes once the owner may write again.
void scheduleRoomNotification(uint16_t cid) {
    ZB_DispatchArg arg{int16_t(sizeof cid), &cid};
    ZB_DispatchHandle handle = 0;
    ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(roomNotification, &arg, 0, &handle);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to schedule the write completion of cid 0x%x", cid);
}

void stallExpired(ZB_DispatchArg* arg) {
    uint16_t cid = 0;
    if (arg != nullptr && arg->data != nullptr && arg->size >= int16_t(sizeof cid)) std::memcpy(&cid, arg->data, sizeof cid);
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) {
        ZB_SoftAssert();
        return;
    }
    q->stallTimer = 0;
    if (q->stallCallback != nullptr) q->stallCallback(cid);
}

// Nothing sent for 30 s after a write tells the owner.
void armStallTimer(ZB_L2CAP_TX_QUEUE* q) {
    if (q->stallCallback == nullptr) return;
    if (q->stallTimer != 0 && ZB_Dispatch_IsFuncRegistered(q->stallTimer) &&
        ZB_Dispatch_SetFuncTimeout(q->stallTimer, ZB_L2CAP_TX_STALL_TICKS) == ZB_OK)
        return;
    uint16_t cid = q->cid;
    ZB_DispatchArg arg{int16_t(sizeof cid), &cid};
    ZB_DispatchHandle handle = 0;
    q->stallTimer = ZB_Dispatch_RegisterTimedFunc(stallExpired, &arg, ZB_L2CAP_TX_STALL_TICKS, &handle) == ZB_OK ? handle : 0;
}

void cancelStallTimer(ZB_L2CAP_TX_QUEUE* q) {
    if (q->stallTimer != 0) ZB_Dispatch_CancelFunc(q->stallTimer);
    q->stallTimer = 0;
}

// Frames in `queue` of `cid` (any when cid is 0) on `connection` (any when
// null) are removed and released.
void dropFrames(ZB_Queue* queue, uint16_t cid, const ZB_HCI_CONNECTION* connection) {
    if (queue == nullptr) return;
    ZB_QueueNode* node = ZB_Queue_First(queue);
    while (node != nullptr) {
        ZB_QueueNode* next = node->next;
        auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(node));
        if ((cid == 0 || frame->cid == cid) && (connection == nullptr || frame->handle == connection))
            ZB_Queue_RemoveNode(queue, node, true);
        node = next;
    }
}

void switchFrames(ZB_Queue* queue, ZB_HCI_CONNECTION* from, ZB_HCI_CONNECTION* to, uint16_t exceptCid,
                  bool onlyDynamic) {
    if (queue == nullptr) return;
    for (ZB_QueueNode* node = ZB_Queue_First(queue); node != nullptr; node = node->next) {
        auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(node));
        if (onlyDynamic && (frame->cid < ZB_L2CAP_CID_DYNAMIC_FIRST || frame->cid == exceptCid)) continue;
        if (frame->handle == from) frame->handle = to;
    }
}

uint32_t count(const ZB_Queue* queue) { return queue != nullptr ? ZB_Queue_Count(queue) : 0; }

// A descriptor and the header of its copy of the writer's chain come in one
// block, the chain's cells right after its header; blocks of the usual size
// are kept for the next frames. Allocating and releasing the descriptor and
// the chain separately took a tenth of a frame's whole path.
constexpr size_t kCopyOffset =
    (sizeof(ZB_L2CAP_TX_FRAME) + alignof(ZB_MBUF) - 1) / alignof(ZB_MBUF) * alignof(ZB_MBUF);
// A request's three cells and the FCS cell.
constexpr uint8_t kSpareBlockCells = 4;
constexpr size_t kSpareBlockBytes = kCopyOffset + sizeof(ZB_MBUF) + kSpareBlockCells * sizeof(ZB_MBUF_CELL);
constexpr uint8_t kMaxSpareBlocks = 16;
// copyInBlock: the block is of the usual size and may be kept.
constexpr uint8_t kCopyInSpareBlock = 2;
// A frame's bytes up to the largest the usual channels send (an MTU of 1691
// and its header) are copied as one run into the block's own data area: no
// allocation per copied cell, and one copy of the payload, as before.
constexpr size_t kFlatBlockBytes = 2048;
constexpr size_t kFlatData = kFlatBlockBytes - kSpareBlockBytes;
// copyInBlock: the copy is one cell over the block's data area, kept too.
constexpr uint8_t kCopyFlatInBlock = 3;

ZB_SpareBlocks<kMaxSpareBlocks> g_spareBlocks, g_flatBlocks;

ZB_MBUF* copyStorage(ZB_L2CAP_TX_FRAME* frame) {
    return reinterpret_cast<ZB_MBUF*>(reinterpret_cast<unsigned char*>(frame) + kCopyOffset);
}

uint8_t* flatData(ZB_L2CAP_TX_FRAME* frame) { return reinterpret_cast<uint8_t*>(frame) + kSpareBlockBytes; }

// The bytes of one cell (not nested).
const uint8_t* cellBytes(const ZB_MBUF_CELL& cell) {
    return cell.kind == ZB_MBUF_INLINE ? cell.data.bytes : cell.data.ptr;
}

// Copies `length` bytes of the flat chain `chain` from (cell, pos); false
// when its cells hold fewer.
bool copyFlatRun(const ZB_MBUF* chain, uint8_t cell, uint16_t pos, uint16_t length, uint8_t* out) {
    const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(chain);
    while (length > 0) {
        if (cell >= chain->numUsed || cells[cell].kind == ZB_MBUF_NESTED || pos > cells[cell].len) return false;
        const uint8_t* bytes = cellBytes(cells[cell]);
        const uint16_t take = std::min<uint16_t>(length, uint16_t(cells[cell].len - pos));
        if (take > 0) {
            if (bytes == nullptr) return false;
            std::memcpy(out, bytes + pos, take);
        }
        out += take;
        length = uint16_t(length - take);
        ++cell;
        pos = 0;
    }
    return true;
}

// The whole of an unread chain, whose nested chains nest none, as one run
// of at most `room` bytes; false for any other chain (the caller then copies
// it cell by cell).
bool copyFlat(const ZB_MBUF* chain, uint8_t* out, size_t room) {
    if (chain->curCell != 0 || chain->readPos != 0 || chain->totalLen > room) return false;
    const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(chain);
    uint32_t at = 0;
    for (uint8_t i = 0; i < chain->numUsed; ++i) {
        const ZB_MBUF_CELL& cell = cells[i];
        if (at + cell.len > chain->totalLen) return false;
        if (cell.kind == ZB_MBUF_NESTED) {
            const ZB_MBUF* nested = cell.data.nested;
            if (nested == nullptr || !copyFlatRun(nested, cell.savedCell, cell.savedPos, cell.len, out + at))
                return false;
        } else if (!copyFlatRun(chain, i, 0, cell.len, out + at)) {
            return false;
        }
        at += cell.len;
    }
    return at == chain->totalLen;
}

template <unsigned N>
void* takeKept(ZB_SpareBlocks<N>& kept, size_t bytes) {
    void* block = kept.take(bytes);
    return block != nullptr ? block : ZB_Malloc(bytes);
}

// A cleared descriptor holding a deep copy of `chain` with room for
// `extraCells` more cells (as ZB_MBUF_Copy makes it) in *copy; null when
// memory runs out.
ZB_L2CAP_TX_FRAME* allocFrameWithCopy(const ZB_MBUF* chain, uint8_t extraCells, ZB_MBUF** copy) {
    if (chain->totalLen > 0 && chain->totalLen <= kFlatData && 1u + extraCells <= kSpareBlockCells) {
        void* block = takeKept(g_flatBlocks, kFlatBlockBytes);
        if (block == nullptr) return nullptr;
        auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(block);
        if (copyFlat(chain, flatData(frame), kFlatData)) {
            std::memset(block, 0, sizeof(ZB_L2CAP_TX_FRAME));
            ZB_MBUF* flat = copyStorage(frame);
            ZB_MBUF_Init(flat, kSpareBlockCells);
            ZB_MBUF_Append(flat, flatData(frame), chain->totalLen, ZB_MBUF_REF);
            flat->context = chain->context;
            *copy = flat;
            frame->copyInBlock = kCopyFlatInBlock;
            return frame;
        }
        if (!g_flatBlocks.keep(block, kFlatBlockBytes)) ZB_Free(block);
    }
    const uint8_t cells = ZB_MBUF_CopyCells(chain, extraCells);
    void* block;
    uint8_t kind = 1;
    if (cells > kSpareBlockCells) {
        block = ZB_Malloc(kCopyOffset + sizeof(ZB_MBUF) + size_t(cells) * sizeof(ZB_MBUF_CELL));
    } else {
        block = takeKept(g_spareBlocks, kSpareBlockBytes);
        kind = kCopyInSpareBlock;
    }
    if (block == nullptr) return nullptr;
    // The copy fills the chain's header and every cell it uses.
    std::memset(block, 0, sizeof(ZB_L2CAP_TX_FRAME));
    auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(block);
    *copy = copyStorage(frame);
    ZB_MBUF_CopyInto(*copy, cells, chain);
    frame->copyInBlock = kind;
    return frame;
}

void freeBlock(ZB_L2CAP_TX_FRAME* frame) {
    if (frame->copyInBlock == kCopyInSpareBlock && g_spareBlocks.keep(frame, kSpareBlockBytes)) return;
    if (frame->copyInBlock == kCopyFlatInBlock && g_flatBlocks.keep(frame, kFlatBlockBytes)) return;
    ZB_Free(frame);
}

// Releases a copy the frame holds: its own block's, or one of ZB_MBUF_Copy.
void releaseCopy(ZB_L2CAP_TX_FRAME* frame, ZB_MBUF* copy) {
    if (copy == nullptr) return;
    if (frame->copyInBlock && copy == copyStorage(frame)) ZB_MBUF_ReleaseCopy(copy);
    else ZB_MBUF_FreeCopy(copy);
}

// Frames counted against maxPackets of an enhanced-retransmission queue.
uint32_t newIFrames(const ZB_L2CAP_TX_QUEUE* q) {
    uint32_t n = count(q->frames);
    return n > q->queuedRetransmissions ? n - q->queuedRetransmissions : 0;
}

uint16_t chainLength(ZB_MBUF* mbuf) {
    if (mbuf == nullptr) return 0;
    ZB_MBUF_Rewind(mbuf);
    return mbuf->totalLen;
}

const char* yesNo(bool value) { return value ? "Yes" : "No"; }

const char* readyName(const ZB_L2CAP_TX_QUEUE* q) {
    if (q->readyForTx == ertmReadyForTx) return "ertmReadyForTx";
    if (q->readyForTx == leReadyForTx) return "leReadyForTx";
    if (q->readyForTx == basicReadyForTx) return "basicReadyForTx";
    return "none";
}

void dumpQueue(const ZB_L2CAP_TX_QUEUE* q) {
    ZB_Printf("\t cid : 0x%x, address %p\n", q->cid, static_cast<const void*>(q));
    ZB_Printf("\t\t stalled : %s\n", yesNo(q->stalled));
    ZB_Printf("\t\t retransmitEnabled : %s\n", yesNo(q->retransmitEnabled));
    ZB_Printf("\t\t maxPackets : %d\n", q->maxPackets);
    ZB_Printf("\t\t priority : %d\n", q->priority);
    ZB_Printf("\t\t transport : 0x%x\n", q->transport);
    ZB_Printf("\t\t readyForTx : %s\n", readyName(q));
    ZB_Printf("\t\t packetSent : 0x%x\n", unsigned(reinterpret_cast<uintptr_t>(q->packetSent)));
    ZB_Printf("\t\t nextQueue : 0x%x\n", unsigned(reinterpret_cast<uintptr_t>(q->nextQueue)));
    ZB_Printf("\t\t previousQueue : 0x%x\n", unsigned(reinterpret_cast<uintptr_t>(q->previousQueue)));
    auto frames = [](const ZB_Queue* queue, const char* label) {
        int n = 0;
        for (ZB_QueueNode* node = queue != nullptr ? ZB_Queue_First(queue) : nullptr; node != nullptr;
             node = node->next) {
            ZB_Printf(label, n++);
            BT_L2CAP_Queue_DumpFrame(static_cast<const ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(node)));
        }
    };
    if (q->retransmitEnabled) {
        ZB_Printf("\t\t iFrames : %p\n", static_cast<const void*>(q->frames));
        frames(q->frames, "\tiFrame number %d\n");
        ZB_Printf("\t\t sFrames : %p\n", static_cast<const void*>(q->sFrames));
        frames(q->sFrames, "\tsFrame number %d\n");
    } else {
        ZB_Printf("\t\t dataQueues : %p\n", static_cast<const void*>(q->frames));
        frames(q->frames, "\tFrame number %d\n");
    }
}

} // namespace

ZB_L2CAP_QUEUE_SYSTEM* BT_L2CAP_Queue_GetSystem(void) { return &g_system; }

bool BT_L2CAP_Queue_AnyHighPriority(void) { return g_highPriorityQueues != 0; }

void BT_L2CAP_Queue_SetRoomHookForTesting(void (*hook)(uint16_t cid)) { g_roomHook = hook; }

ZB_L2CAP_TX_QUEUE* BT_L2CAP_Queue_Find(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* head = g_system.queues;
    if (head == nullptr) return nullptr;
    ZB_L2CAP_TX_QUEUE* q = head;
    do {
        if (q->cid == cid) return q;
        q = q->nextQueue;
    } while (q != head);
    return nullptr;
}

// ---- Registry ---------------------------------------------------------------------------

ZB_STATUS BT_L2CAP_Queue_Register(uint16_t cid, uint8_t maxPackets, uint8_t priority,
                                  ZB_L2CAP_STALL_CB stallCallback, ZB_L2CAP_TX_QUEUE** queue,
                                  uint32_t serviceInterval) {
    if (g_system.nbQueues > ZB_L2CAP_MAX_TX_QUEUES - 1) return ZB_STATUS_NO_RESOURCES;
    if (BT_L2CAP_Queue_Find(cid) != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    auto* q = static_cast<ZB_L2CAP_TX_QUEUE*>(ZB_Calloc(sizeof(ZB_L2CAP_TX_QUEUE)));
    if (q == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    const bool ertm = BT_L2CAP_Flow_IsErtm(cid);
    const bool le = !ertm && BT_L2CAP_Flow_IsLeCredit(cid);
    q->frames = ZB_Queue_Create(nullptr, BT_L2CAP_Queue_FreeFrame);
    if (ertm) q->sFrames = ZB_Queue_Create(nullptr, BT_L2CAP_Queue_FreeFrame);
    if (q->frames == nullptr || (ertm && q->sFrames == nullptr)) {
        ZB_Queue_Destroy(q->frames);
        ZB_Queue_Destroy(q->sFrames);
        ZB_Free(q);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    q->retransmitEnabled = ertm ? 1 : 0;
    q->queuedRetransmissions = 0;
    setFlavour(q, ertm, le);
    q->cid = cid;
    q->maxPackets = maxPackets;
    setQueuePriority(q, priority == 0 ? 1 : (priority > ZB_L2CAP_TX_MAX_PRIORITY ? ZB_L2CAP_TX_MAX_PRIORITY : priority));
    q->transport = 0xFF;
    q->stalled = 0;
    q->stallCallback = stallCallback;
    q->stallTimer = 0;
    q->lastService = now();
    q->serviceInterval = serviceInterval;
    insertByPriority(q);
    ++g_system.nbQueues;
    if (queue != nullptr) *queue = q;
    if (ZB_HCI_CONNECTION* connection = brindleConnection(cid)) {
        if (const ZB_L2CAP_TS_HOOKS* transportSwitch = ZB_L2CAP_TransportSwitchHooks())
            transportSwitch->channelCreated(connection);
    }
    return ZB_OK;
}

ZB_STATUS BT_L2CAP_Queue_Deregister(uint16_t cid) {
    if (!g_system.running) return ZB_OK;
    if (ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid)) {
        cancelStallTimer(q);
        unlink(q);
        --g_system.nbQueues;
        setQueuePriority(q, 0);
        ZB_Queue_Destroy(q->sFrames);
        ZB_Queue_Destroy(q->frames);
        // The channel record must not keep a pointer to the freed queue.
        if (ZB_L2CAP_CHANNEL* channel = channelOf(cid); channel != nullptr && channel->txQueue == q)
            channel->txQueue = nullptr;
        ZB_Free(q);
    }
    dropFrames(g_system.fragmentedQueue, cid, nullptr);
    return ZB_OK;
}

ZB_STATUS BT_L2CAP_Queue_SyncMode(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    const bool ertm = BT_L2CAP_Flow_IsErtm(cid);
    const uint32_t window = BT_L2CAP_Flow_GetTxWindow(cid);
    if (ertm == (q->retransmitEnabled != 0)) {
        if (!ertm) setFlavour(q, false, BT_L2CAP_Flow_IsLeCredit(cid));
        if (window >= q->maxPackets) q->maxPackets = uint8_t(window + 1);
        return ZB_OK;
    }
    if (q->retransmitEnabled) {
        if (count(q->frames) + count(q->sFrames) > 0) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP,
                        "Warning there is packets queued in the sFrame or iFrame queues. This will drop packets");
            BT_L2CAP_Queue_Flush(cid);
        }
        ZB_Queue_Destroy(q->sFrames);
        ZB_Queue_Destroy(q->frames);
        q->sFrames = nullptr;
        q->frames = ZB_Queue_Create(nullptr, BT_L2CAP_Queue_FreeFrame);
        q->retransmitEnabled = 0;
        q->queuedRetransmissions = 0;
        setFlavour(q, false, BT_L2CAP_Flow_IsLeCredit(cid));
    } else {
        if (count(q->frames) > 0) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP,
                        "Warning there is packets queued in the basic queue. This will drop packets");
            BT_L2CAP_Queue_Flush(cid);
        }
        ZB_Queue_Destroy(q->frames);
        q->frames = ZB_Queue_Create(nullptr, BT_L2CAP_Queue_FreeFrame);
        q->sFrames = ZB_Queue_Create(nullptr, BT_L2CAP_Queue_FreeFrame);
        q->retransmitEnabled = 1;
        q->queuedRetransmissions = 0;
        setFlavour(q, true, false);
        q->maxPackets = uint8_t(window + 1);
    }
    if (q->frames == nullptr || (q->retransmitEnabled && q->sFrames == nullptr)) return ZB_STATUS_OUT_OF_MEMORY;
    return ZB_OK;
}

// ---- Queuing ------------------------------------------------------------------------------

ZB_STATUS BT_L2CAP_Queue_Send(ZB_L2CAP_TX_REQUEST* request, ZB_HCI_CONNECTION* connection,
                              uint32_t broadcastKind, uint16_t cid) {
    if (request == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (broadcastKind == ZB_L2CAP_TX_POINT_TO_POINT) {
        if (ZB_HCI_IsAclConnection(connection)) {
            const uint8_t state = connection->acl.state;
            if (connection->acl.mode == 0xFF || state == ZB_HCI_CONN_DISC_IN_PROGRESS ||
                state == ZB_HCI_CONN_DISCONNECTED)
                return ZB_STATUS_INVALID_HANDLE;
        } else if (ZB_HCI_IsLeConnection(connection)) {
            const uint8_t state = connection->le.state;
            if (state == ZB_HCI_CONN_DISC_IN_PROGRESS || state == ZB_HCI_CONN_DISCONNECTED)
                return ZB_STATUS_INVALID_HANDLE;
        } else if (ZB_HCI_IsOtherConnection(connection)) {
            const uint8_t state = connection->other.state;
            if (state == ZB_HCI_OTHER_DISCONNECTING || state == ZB_HCI_OTHER_DISCONNECTED)
                return ZB_STATUS_INVALID_HANDLE;
        } else {
            return ZB_STATUS_INVALID_HANDLE;
        }
    }
    request->connection = connection;
    request->broadcastKind = broadcastKind;
    request->cid = cid;
    return BT_L2CAP_Queue_Enqueue(request);
}

ZB_STATUS BT_L2CAP_Queue_Enqueue(ZB_L2CAP_TX_REQUEST* request) {
    if (request == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const uint16_t cid = request->cid;
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    ZB_L2CAP_CHANNEL* channel = channelOf(cid);
    if (BT_L2CAP_Flow_ChannelIsErtm(channel) != (q->retransmitEnabled != 0)) ZB_SoftAssert();

    ZB_STATUS result;
    if (q->retransmitEnabled) {
        const uint32_t n = newIFrames(q);
        if (n >= q->maxPackets) return ZB_STATUS_WRITE_IN_PROGRESS;
        result = n + 1 == q->maxPackets ? ZB_OK : ZB_STATUS_SEND_COMPLETE;
    } else {
        const uint32_t c = count(q->frames);
        if (c >= q->maxPackets) return ZB_STATUS_WRITE_IN_PROGRESS;
        result = c + 1 == q->maxPackets ? ZB_OK : ZB_STATUS_SEND_COMPLETE;
        if (isLeFlavour(q)) {
            // Less than one whole SDU of room left: the writer waits.
            const int32_t room = int32_t(q->maxPackets) - int32_t(BT_L2CAP_Flow_SegmentsPerSdu(cid)) - 1;
            if (room >= 0 && c >= uint32_t(room)) result = ZB_OK;
        }
    }

    const bool fcs = !q->retransmitEnabled && usesFcs(channel);
    ZB_MBUF* copy = nullptr;
    ZB_L2CAP_TX_FRAME* frame = allocFrameWithCopy(&request->mbuf, fcs ? 1 : 0, &copy);
    if (frame == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    frame->reliable = request->reliable;
    frame->sendState = ZB_L2CAP_SEND_NONE;
    frame->handle = request->connection;
    frame->broadcastKind = request->broadcastKind;
    frame->priority = q->priority;
    frame->packetPosition = request->packetPosition;
    frame->cid = cid;
    frame->packetAttribute = request->packetAttribute;
    frame->transmitHook = request->transmitHook;
    if (q->retransmitEnabled) {
        frame->frameType = ZB_L2CAP_FRAME_I;
        frame->payloadMBuf = copy;
        frame->totalSize = request->totalSize;
        // The TxSeq is given when the frame is first sent (zb_l2cap_sched):
        // numbered here, the frames waiting in the queue would run NextTxSeq
        // past the peer's window and reuse the numbers of unacknowledged ones.
    } else {
        frame->frameType = ZB_L2CAP_FRAME_OTHER;
        frame->mbuf = copy;
        if (fcs) {
            uint16_t value = 0;
            ZB_L2CAP_ComputeFcs(frame->mbuf, &value);
            const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
            if (ZB_MBUF_Append(frame->mbuf, bytes, sizeof bytes, ZB_MBUF_COPY) != ZB_OK) {
                BT_L2CAP_Queue_FreeFrame(frame);
                return ZB_STATUS_OUT_OF_MEMORY;
            }
        }
        frame->totalSize = chainLength(frame->mbuf);
    }
    if (count(q->frames) == 0 && !hasInterval(q)) q->lastService = queuingNow();
    if (ZB_Queue_Enqueue(q->frames, frame, sizeof *frame) == nullptr) {
        BT_L2CAP_Queue_FreeFrame(frame);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    BT_L2CAP_Queue_SetReady();
    armStallTimer(q);
    return result;
}

ZB_STATUS BT_L2CAP_Queue_SendSFrame(ZB_L2CAP_TX_REQUEST* request) {
    if (request == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(request->cid);
    if (q == nullptr || !q->retransmitEnabled) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Can't retransmit a basic flow control channel.");
        ZB_SoftAssert();
        return ZB_L2CAP_QUEUE_SUPERVISION_ERROR;
    }
    ZB_MBUF* copy = nullptr;
    ZB_L2CAP_TX_FRAME* frame = allocFrameWithCopy(&request->mbuf, 0, &copy);
    if (frame == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    frame->frameType = ZB_L2CAP_FRAME_S;
    frame->reliable = request->reliable;
    frame->sendState = ZB_L2CAP_SEND_NONE;
    frame->handle = request->connection;
    frame->broadcastKind = request->broadcastKind;
    frame->mbuf = copy;
    frame->priority = q->priority;
    frame->packetPosition = request->packetPosition;
    frame->totalSize = request->totalSize;
    frame->cid = request->cid;
    if (ZB_Queue_Enqueue(q->sFrames, frame, sizeof *frame) == nullptr) {
        BT_L2CAP_Queue_FreeFrame(frame);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    BT_L2CAP_Queue_SetReady();
    return ZB_OK;
}

ZB_STATUS BT_L2CAP_Queue_Requeue(ZB_L2CAP_TX_FRAME* frame) {
    if (frame == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(frame->cid);
    if (q == nullptr || !q->retransmitEnabled) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Can't retransmit a basic flow control channel.");
        ZB_SoftAssert();
        return ZB_L2CAP_QUEUE_RETRANS_ERROR;
    }
    frame->sendState = ZB_L2CAP_SEND_NONE;
    if (ZB_Queue_PushFront(q->frames, frame, sizeof *frame) == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ++q->queuedRetransmissions;
    BT_L2CAP_Queue_SetReady();
    return ZB_OK;
}

void BT_L2CAP_Queue_BeginWriteRun(void) { ++g_writeRuns; }

void BT_L2CAP_Queue_EndWriteRun(void) {
    if (g_writeRuns == 0) {
        ZB_SoftAssert();
        return;
    }
    if (--g_writeRuns == 0) g_haveRunNow = false;
}

// ---- Queries and adjustments -----------------------------------------------------------

bool BT_L2CAP_Queue_HasIFrames(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr || !q->retransmitEnabled) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP,
                    "Why is this called with a channel where retransmission isn't enabled ?");
        return false;
    }
    return count(q->frames) > 0;
}

uint32_t BT_L2CAP_Queue_Count(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    return q != nullptr ? count(q->frames) : 0;
}

ZB_STATUS BT_L2CAP_Queue_Promote(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    setQueuePriority(q, ZB_L2CAP_TX_PROMOTED_PRIORITY);
    makeHead(q);
    return ZB_OK;
}

ZB_STATUS BT_L2CAP_Queue_SetPriority(uint16_t cid, uint8_t priority, uint32_t serviceInterval) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    if (priority > ZB_L2CAP_TX_MAX_PRIORITY) {
        ZB_SoftAssert();
        priority = ZB_L2CAP_TX_MAX_PRIORITY;
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Scaling down requested priority to %d", priority);
    }
    q->serviceInterval = serviceInterval;
    q->lastService = now();
    setQueuePriority(q, priority);
    makeHead(q);
    return ZB_OK;
}

ZB_STATUS BT_L2CAP_Queue_MarkServiced(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    q->lastService = now();
    return ZB_OK;
}

void BT_L2CAP_Queue_SetStalled(ZB_HCI_CONNECTION* connection, uint16_t exceptCid, bool stalled) {
    ZB_L2CAP_TX_QUEUE* head = g_system.queues;
    if (head != nullptr) {
        ZB_L2CAP_TX_QUEUE* q = head;
        do {
            if (q->cid >= ZB_L2CAP_CID_DYNAMIC_FIRST && q->cid != exceptCid && isBrindleOn(q->cid, connection))
                q->stalled = stalled ? 1 : 0;
            q = q->nextQueue;
        } while (q != head);
    }
    if (!stalled) BT_L2CAP_Queue_SetReady();
}

void BT_L2CAP_Queue_MoveConnection(ZB_HCI_CONNECTION* oldConnection, ZB_HCI_CONNECTION* newConnection,
                                   uint16_t exceptCid) {
    ZB_L2CAP_TX_QUEUE* head = g_system.queues;
    if (head != nullptr) {
        ZB_L2CAP_TX_QUEUE* q = head;
        do {
            if (q->cid >= ZB_L2CAP_CID_DYNAMIC_FIRST && q->cid != exceptCid && isBrindleOn(q->cid, oldConnection)) {
                ZB_L2CAP_CHANNEL* channel = channelOf(q->cid);
                ZB_ChanMan_GetDynamicInfo(channel)->connection = newConnection;
                switchFrames(q->frames, oldConnection, newConnection, 0, false);
                switchFrames(q->sFrames, oldConnection, newConnection, 0, false);
                BT_L2CAP_Ertm_MoveConnection(channel, oldConnection, newConnection);
            }
            q = q->nextQueue;
        } while (q != head);
    }
    switchFrames(g_system.fragmentedQueue, oldConnection, newConnection, exceptCid, true);
}

void BT_L2CAP_Queue_Flush(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) return;
    const uint32_t queued = count(q->frames);
    bool full;
    if (q->retransmitEnabled)
        full = queued > 0 && queued + BT_L2CAP_Flow_UnackedCount(cid) >= q->maxPackets;
    else
        full = queued >= q->maxPackets;
    if (full) scheduleRoomNotification(cid);
    ZB_Queue_Clear(q->frames);
    ZB_Queue_Clear(q->sFrames);
    // The requeued I-frames went with the rest.
    q->queuedRetransmissions = 0;
}

ZB_STATUS BT_L2CAP_Queue_DropHead(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_CID_NOT_FOUND;
    }
    if (q->retransmitEnabled) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_DEQUEUE_ERT_ERROR, "Should not be flushing Queue with E/RT enabled");
        return ZB_L2CAP_DEQUEUE_ERT_ERROR;
    }
    if (count(q->frames) == 0) ZB_SoftAssert();
    auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Dequeue(q->frames));
    if (frame == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid packet");
        return ZB_OK;
    }
    q->packetSent(q, frame);
    ZB_ChanMan_ClearPendingWrite(cid);
    return ZB_OK;
}

void BT_L2CAP_Queue_DropConnectionFrames(ZB_L2CAP_CHANNEL* channel, ZB_HCI_CONNECTION* connection) {
    if (channel == nullptr) return;
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(channel->cid);
    if (q == nullptr) return;
    dropFrames(q->frames, 0, connection);
    dropFrames(q->sFrames, 0, connection);
    if (q->queuedRetransmissions > count(q->frames)) q->queuedRetransmissions = count(q->frames);
}

void BT_L2CAP_Queue_DropFragmentedConnectionFrames(ZB_HCI_CONNECTION* connection) {
    dropFrames(g_system.fragmentedQueue, 0, connection);
}

// ---- Removal ---------------------------------------------------------------------------

ZB_L2CAP_TX_FRAME* BT_L2CAP_Queue_Dequeue(ZB_L2CAP_TX_QUEUE* source) {
    if (source == nullptr) return static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Dequeue(g_system.fragmentedQueue));
    if (source->retransmitEnabled) {
        if (count(source->sFrames) > 0) return static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Dequeue(source->sFrames));
        if (count(source->frames) == 0) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Failed to dequeue packet, there is no SFrames or IFrames queued.");
            ZB_SoftAssert();
            return nullptr;
        }
        if (source->queuedRetransmissions > 0) --source->queuedRetransmissions;
        auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Dequeue(source->frames));
        if (newIFrames(source) + 1 == source->maxPackets) scheduleRoomNotification(source->cid);
        return frame;
    }
    const uint32_t before = count(source->frames);
    auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(ZB_Queue_Dequeue(source->frames));
    if (frame == nullptr) return nullptr;
    if (isLeFlavour(source)) {
        if (before == uint32_t(source->maxPackets) - BT_L2CAP_Flow_SegmentsPerSdu(source->cid))
            scheduleRoomNotification(source->cid);
    } else if (before >= source->maxPackets) {
        scheduleRoomNotification(source->cid);
    }
    return frame;
}

void BT_L2CAP_Queue_FreeFrame(void* data) {
    auto* frame = static_cast<ZB_L2CAP_TX_FRAME*>(data);
    if (frame == nullptr) return;
    if (frame->frameType == ZB_L2CAP_FRAME_I) {
        // The header chain only borrows the payload.
        if (frame->mbuf != nullptr) ZB_MBUF_Free(frame->mbuf);
        releaseCopy(frame, frame->payloadMBuf);
    } else {
        releaseCopy(frame, frame->mbuf);
    }
    freeBlock(frame);
}

void basicPacketSent(ZB_L2CAP_TX_QUEUE*, ZB_L2CAP_TX_FRAME* frame) { BT_L2CAP_Queue_FreeFrame(frame); }

void lePacketSent(ZB_L2CAP_TX_QUEUE*, ZB_L2CAP_TX_FRAME* frame) {
    if (frame == nullptr) return;
    if (ZB_L2CAP_CHANNEL* channel = channelOf(frame->cid)) LE_L2CAP_ConsumeRemoteCredits(channel, 1);
    BT_L2CAP_Queue_FreeFrame(frame);
}

void ertmPacketSent(ZB_L2CAP_TX_QUEUE*, ZB_L2CAP_TX_FRAME* frame) {
    if (frame == nullptr) return;
    if (frame->frameType != ZB_L2CAP_FRAME_I) {
        BT_L2CAP_Queue_FreeFrame(frame);
        return;
    }
    if (frame->mbuf != nullptr) ZB_MBUF_Free(frame->mbuf);
    frame->mbuf = nullptr;
    if (frame->payloadMBuf != nullptr) ZB_MBUF_Rewind(frame->payloadMBuf);
    if (BT_L2CAP_Flow_IFrameSent(frame->cid, frame) != ZB_OK) BT_L2CAP_Queue_FreeFrame(frame);
}

// ---- Statedump -------------------------------------------------------------------------

void BT_L2CAP_Queue_DumpAll(void) {
    ZB_Printf("L2CAP Queue states :\n");
    ZB_Printf("\trunning = 0x%x\n", g_system.running);
    ZB_Printf("\tnbQueues = %d\n", g_system.nbQueues);
    ZB_Printf("\tqueues = %p\n", static_cast<void*>(g_system.queues));
    ZB_Printf("\tfragmentedQueue = %p\n", static_cast<void*>(g_system.fragmentedQueue));
    ZB_Printf("TxQ State: %s\n", BT_L2CAP_Queue_StateName(BT_L2CAP_Queue_GetState()));
    ZB_Printf("L2CAP Queues :\n");
    if (ZB_L2CAP_TX_QUEUE* head = g_system.queues) {
        ZB_L2CAP_TX_QUEUE* q = head;
        do {
            dumpQueue(q);
            q = q->nextQueue;
        } while (q != head);
    }
    if (g_system.fragmentedQueue != nullptr) {
        ZB_Printf("Fragmented Queue : %p\n", static_cast<void*>(g_system.fragmentedQueue));
        int n = 0;
        for (ZB_QueueNode* node = ZB_Queue_First(g_system.fragmentedQueue); node != nullptr; node = node->next) {
            ZB_Printf("\tFrame number %d\n", n++);
            BT_L2CAP_Queue_DumpFrame(static_cast<const ZB_L2CAP_TX_FRAME*>(ZB_Queue_NodeData(node)));
        }
    }
}

void BT_L2CAP_Queue_Dump(uint16_t cid) {
    ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(cid);
    if (q == nullptr) {
        ZB_SoftAssert();
        ZB_Printf("Queue is null, cid 0x%x", cid);
        return;
    }
    dumpQueue(q);
}

void BT_L2CAP_Queue_DumpFrame(const ZB_L2CAP_TX_FRAME* frame) {
    if (frame == nullptr) return;
    ZB_Printf("\t\t\t address : %p\n", static_cast<const void*>(frame));
    ZB_Printf("\t\t\t frameType : 0x%x\n", frame->frameType);
    ZB_Printf("\t\t\t reliable : %s\n", yesNo(frame->reliable));
    ZB_Printf("\t\t\t sendState : 0x%x\n", frame->sendState);
    ZB_Printf("\t\t\t handle : %p\n", static_cast<const void*>(frame->handle));
    ZB_Printf("\t\t\t mbuf : %p\n", static_cast<const void*>(frame->mbuf));
    ZB_Printf("\t\t\t priority : %d\n", frame->priority);
    ZB_Printf("\t\t\t packetPosition : 0x%x\n", frame->packetPosition);
    ZB_Printf("\t\t\t totalSize : %d\n", frame->totalSize);
    ZB_Printf("\t\t\t cid : 0x%x\n", frame->cid);
    ZB_Printf("\t\t\t txSequence : %d\n", frame->txSequence);
    if (frame->payloadMBuf != nullptr)
        ZB_Printf("\t\t\t payloadMBuf : %p, numbytes %d\n", static_cast<const void*>(frame->payloadMBuf),
                  frame->payloadMBuf->totalLen);
    else
        ZB_Printf("\t\t\t payloadMBuf : NONE\n");
    ZB_Printf("\t\t\t retryCount : %d\n", frame->retryCount);
}

// ---- Links to the mode layers ----------------------------------------------------------


uint16_t L2CAP_PeerMaxPdu(ZB_L2CAP_CHANNEL* channel) {
    ZB_L2CAP_DYNAMIC_INFO* info = channel != nullptr ? ZB_ChanMan_GetDynamicInfo(channel) : nullptr;
    return info != nullptr ? info->peerParams.maxPduSize : 0;
}

// ---- Start-up hooks ----------------------------------------------------------------------

// The transmit queues' section of the stack dump.
void BT_L2CAP_Queue_InstallHooks(void) {
    ZB_StackDump_AddSection(ZB_DUMP_L2CAP_QUEUES, BT_L2CAP_Queue_DumpAll);
}

namespace {

const ZB_StartupHook kHooks(BT_L2CAP_Queue_InstallHooks);

} // namespace
