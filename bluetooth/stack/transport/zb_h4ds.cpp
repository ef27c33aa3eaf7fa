// H4DS: the in-band message scanner sits in front of the H4 receive
// machine (zb_h4.cpp, run with a 640-byte limit); three small machines
// decide what may flow: link establishment, deep sleep and the message
// sender. The POSIX driver writes at once (625), so messages are written
// directly, outside the packet path.
#include "bluetooth/stack/transport/zb_h4ds.h"

#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_h4.h"

namespace {

enum DsEvent : uint8_t {
    EV_HOST_DATA,
    EV_PEER_AWAKE,
    EV_WAKE_REQUEST,
    EV_PEER_MAY_SLEEP,
    EV_WAKE_TIMER,
    EV_SETTLE_TIMER,
    EV_ACTIVITY_TIMER,
    EV_DATA_WHILE_PEER_IDLE,
    EV_DRAINED,
};

enum Request : uint8_t { REQ_NONE, REQ_WAKE, REQ_IA, REQ_YMS };

// Link-establishment events (the message ids sync..Cack map to 1..4).
enum LinkEvent : uint8_t { LE_SYNC = 1, LE_SACK, LE_CONF, LE_CACK, LE_SYNC_TIMER, LE_CONF_TIMER };

constexpr uint16_t kWakeTicks = 3;     // 300 ms
constexpr uint16_t kSettleTicks = 2;   // 200 ms
constexpr uint16_t kActivityTicks = 3; // 300 ms
constexpr uint16_t kLinkTicks = 3;     // 300 ms
constexpr uint16_t kDrainTicks = 1;    // 100 ms
constexpr uint8_t kMaxWakeAttempts = 50;
constexpr uint8_t kTicksPerWake = 10;

struct Body {
    uint8_t bytes[4];
    uint8_t id;
};
const Body kBodies[] = {
    {{'t', 'i', 'c', 'k'}, ZB_H4DS_MSG_TICK}, {{0, 0, 0, 0}, ZB_H4DS_MSG_ZERO},
    {{'w', 'u', 0, 0}, ZB_H4DS_MSG_WU},       {{'i', 'a', 0, 0}, ZB_H4DS_MSG_IA},
    {{'y', 'm', 's', 0}, ZB_H4DS_MSG_YMS},    {{'s', 'y', 'n', 'c'}, ZB_H4DS_MSG_SYNC},
    {{'S', 'a', 'c', 'k'}, ZB_H4DS_MSG_SACK}, {{'c', 'o', 'n', 'f'}, ZB_H4DS_MSG_CONF},
    {{'C', 'a', 'c', 'k'}, ZB_H4DS_MSG_CACK},
};

struct Backlog {
    bool used;
    uint8_t type;
    uint32_t length;
    uint8_t* bytes;
    uint32_t order;
};

struct State {
    // Receive.
    uint8_t rx = ZB_H4DS_RX_SEARCHING;
    uint8_t scanPos = 0; // 0..7 preamble, 8 first body byte, 9.. further body bytes
    int body = -1;
    // Link establishment.
    uint8_t link = ZB_H4DS_LINK_SYNCING;
    bool hold = false;
    bool syncTimerHeld = false, confTimerHeld = false;
    ZB_DispatchHandle syncTimer = 0, confTimer = 0;
    // Deep sleep.
    uint8_t ds = ZB_H4DS_DS_RESET;
    uint8_t lastHandled = ZB_H4DS_DS_RESET;
    uint8_t wakeAttempts = 0;
    bool activity = false;
    bool peerIdleWatch = false;
    bool drainCheck = false;
    ZB_DispatchHandle wakeTimer = 0, settleTimer = 0, activityTimer = 0, drainTimer = 0;
    // Outgoing messages.
    bool pendSync = false, pendSack = false, pendConf = false, pendCack = false;
    uint8_t queue[3] = {};
    uint8_t queued = 0;
    uint8_t current = REQ_NONE;
    uint8_t wakeSent = 0;
    bool senderScheduled = false;
    // Transmission.
    uint8_t* txBuffer = nullptr;
    uint32_t txSize = 0;
    bool writing = false;
    uint8_t writingType = 0;
    uint8_t* segment = nullptr;
    uint32_t segmentCursor = 0, segmentRemaining = 0;
    Backlog backlog[2] = {};
    uint32_t backlogOrder = 0;
};

State g;

void dsEvent(uint8_t event);
void linkEvent(uint8_t event);
void scheduleSender();

// ---- Helpers -------------------------------------------------------------------------

void cancel(ZB_DispatchHandle* h) {
    if (*h) ZB_Dispatch_CancelFunc(*h);
    *h = 0;
}

void arm(ZB_DispatchHandle* h, ZB_DispatchFunc fn, uint16_t ticks) {
    if (*h && ZB_Dispatch_IsFuncRegistered(*h) && ZB_Dispatch_SetFuncTimeout(*h, ticks) == ZB_OK) return;
    ZB_DispatchArg arg{0, nullptr};
    if (ZB_Dispatch_RegisterTimedFunc(fn, &arg, ticks, h) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Dispatch_RegisterTimedFunc failed");
}

bool h4Allowed() {
    bool dsOk = g.ds == ZB_H4DS_DS_WAKING_PEER || g.ds == ZB_H4DS_DS_AWAKE || g.ds == ZB_H4DS_DS_OFFERED_SLEEP;
    bool linkOk = g.link == ZB_H4DS_LINK_CONFIGURING || g.link == ZB_H4DS_LINK_ESTABLISHED;
    return dsOk && linkOk;
}

bool anyLinkPending() { return g.pendSync || g.pendSack || g.pendConf || g.pendCack; }
bool awakeForData() { return g.ds == ZB_H4DS_DS_AWAKE || g.ds == ZB_H4DS_DS_PEER_OFFERED_SLEEP; }
bool innerResync() { return ZB_H4_Snapshot(ZB_TRANSPORT_KIND_H4DS).resync; }

bool canCarry() {
    return g.link == ZB_H4DS_LINK_ESTABLISHED && !anyLinkPending() && awakeForData() && g.queued == 0 &&
           g.current == REQ_NONE;
}

// When the link cannot carry a packet, the controller is woken.
bool checkCarry() {
    if (canCarry()) return true;
    if (g.link == ZB_H4DS_LINK_ESTABLISHED) dsEvent(EV_HOST_DATA);
    scheduleSender();
    return false;
}

// ---- Outgoing messages ---------------------------------------------------------------------

void drainFired(ZB_DispatchArg*) {
    g.drainTimer = 0;
    if (g.queued == 0 && g.current == REQ_NONE && !anyLinkPending()) {
        g.drainCheck = false;
        dsEvent(EV_DRAINED);
    } else {
        g.drainCheck = true; // checked again after the next message
    }
}

void writeMessage(uint8_t id) {
    // Messages outlive the call for a driver that writes later.
    static uint8_t ring[4][ZB_H4DS_MESSAGE_SIZE];
    static unsigned next = 0;
    uint8_t* m = ring[next++ % 4];
    ZB_H4DS_Message(id, m);
    ZB_STATUS rc = ZB_Driver_Write(m, ZB_H4DS_MESSAGE_SIZE);
    if (rc != ZB_OK && rc != ZB_HCI_TX_COMPLETE)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "H4DS message write failed %!", unsigned(rc));
    g.activity = true;
    if (g.drainCheck) {
        g.drainCheck = false;
        arm(&g.drainTimer, drainFired, kDrainTicks);
    }
}

void queueRequest(uint8_t request) {
    // Already queued: moved to the back.
    uint8_t n = 0;
    for (uint8_t i = 0; i < g.queued; ++i)
        if (g.queue[i] != request) g.queue[n++] = g.queue[i];
    g.queue[n++] = request;
    g.queued = n;
    scheduleSender();
}

bool moreToSend() { return g.queued || g.current != REQ_NONE || (anyLinkPending() && awakeForData()); }

void senderRun(ZB_DispatchArg*) {
    g.senderScheduled = false;
    if (g.current == REQ_NONE && g.queued) {
        g.current = g.queue[0];
        std::memmove(g.queue, g.queue + 1, --g.queued);
        g.wakeSent = 0;
    }
    if (g.current == REQ_WAKE) {
        uint8_t id = g.wakeSent < kTicksPerWake ? ZB_H4DS_MSG_TICK
                     : g.wakeSent == kTicksPerWake ? ZB_H4DS_MSG_ZERO
                                                  : ZB_H4DS_MSG_WU;
        if (++g.wakeSent == kTicksPerWake + 2) g.current = REQ_NONE;
        writeMessage(id);
    } else if (g.current != REQ_NONE) {
        uint8_t id = g.current == REQ_IA ? ZB_H4DS_MSG_IA : ZB_H4DS_MSG_YMS;
        g.current = REQ_NONE;
        writeMessage(id);
    } else if (anyLinkPending()) {
        if (awakeForData()) {
            bool* flags[4] = {&g.pendSync, &g.pendSack, &g.pendConf, &g.pendCack};
            const uint8_t ids[4] = {ZB_H4DS_MSG_SYNC, ZB_H4DS_MSG_SACK, ZB_H4DS_MSG_CONF, ZB_H4DS_MSG_CACK};
            for (int i = 0; i < 4; ++i) {
                if (!*flags[i]) continue;
                *flags[i] = false;
                writeMessage(ids[i]);
                break;
            }
        } else {
            dsEvent(EV_HOST_DATA);
        }
    }
    if (moreToSend()) scheduleSender();
}

void scheduleSender() {
    if (g.senderScheduled) return;
    if (!g.queued && g.current == REQ_NONE && !anyLinkPending()) return;
    ZB_DispatchArg arg{0, nullptr};
    ZB_DispatchHandle handle;
    if (ZB_Dispatch_RegisterFunc(senderRun, &arg, &handle) == ZB_OK)
        g.senderScheduled = true;
    else
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Dispatch_RegisterFunc failed");
}

// ---- Transmission ----------------------------------------------------------------------------

void completionFired(ZB_DispatchArg* arg) {
    struct {
        uint8_t type;
        uint16_t status;
    } report;
    if (!arg || arg->size != int16_t(sizeof report)) return;
    std::memcpy(&report, arg->data, sizeof report);
    if (innerResync()) return;
    ZB_H4_Calls().sendCompleted(report.type, report.status);
}

void queueCompletion(uint8_t type, ZB_STATUS status) {
    struct {
        uint8_t type;
        uint16_t status;
    } report{type, status};
    ZB_DispatchArg arg{int16_t(sizeof report), &report};
    ZB_DispatchHandle handle;
    if (ZB_Dispatch_RegisterFunc(completionFired, &arg, &handle) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Dispatch_RegisterFunc failed");
}

void freeSegment() {
    ZB_Free(g.segment);
    g.segment = nullptr;
    g.segmentCursor = g.segmentRemaining = 0;
}

void afterWrite(ZB_STATUS status);

void writeChunk() {
    if (!g.txBuffer || g.txSize == 0) {
        afterWrite(ZB_STATUS_INTERNAL_ERROR);
        return;
    }
    uint32_t n = g.segmentRemaining < g.txSize ? g.segmentRemaining : g.txSize;
    if (n > 0xFFFF) n = 0xFFFF;
    std::memcpy(g.txBuffer, g.segment + g.segmentCursor, n);
    g.segmentCursor += n;
    g.segmentRemaining -= n;
    g.writing = true;
    ZB_STATUS status = ZB_Driver_Write(g.txBuffer, uint16_t(n));
    if (status == ZB_OK) return;
    // Written at once (or failed): the steps of an asynchronous completion.
    afterWrite(status == ZB_HCI_TX_COMPLETE ? ZB_OK : status);
}

void resumeTransmission() {
    if (g.writing) return;
    int slot = -1;
    for (int i = 0; i < 2; ++i)
        if (g.backlog[i].used && (slot < 0 || g.backlog[i].order < g.backlog[slot].order)) slot = i;
    if (slot < 0 || !checkCarry()) return;
    Backlog next = g.backlog[slot];
    g.backlog[slot] = {};
    g.segment = next.bytes;
    g.segmentCursor = 0;
    g.segmentRemaining = next.length;
    g.writingType = next.type;
    g.activity = true;
    writeChunk();
}

void afterWrite(ZB_STATUS status) {
    g.writing = false;
    if (status == ZB_OK && g.segmentRemaining) {
        writeChunk();
        return;
    }
    queueCompletion(g.writingType, status);
    freeSegment();
    resumeTransmission();
}

ZB_STATUS sendRequest(uint8_t type, uint16_t handleOrOpcode, uint16_t length) {
    if (innerResync()) return ZB_STATUS_RESET_IN_PROGRESS;
    uint32_t size = ZB_H4_PacketSize(type, length);
    bool now = !g.writing && checkCarry();
    if (now && (!g.txBuffer || g.txSize == 0)) return ZB_STATUS_INTERNAL_ERROR;
    int slot = -1;
    if (!now) {
        slot = !g.backlog[0].used ? 0 : !g.backlog[1].used ? 1 : -1;
        if (slot < 0) {
            ZB_SoftAssert();
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_HCIIfc_Send_Req, backlog queue is full, busy fail");
            return ZB_BUSY_FAIL;
        }
    }
    uint8_t* bytes = static_cast<uint8_t*>(ZB_Malloc(size));
    if (!bytes) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Malloc failed, unable to segment packet");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    ZB_H4_BuildPacket(bytes, type, handleOrOpcode, length);
    if (!now) {
        g.backlog[slot] = {true, type, size, bytes, g.backlogOrder++};
        return ZB_OK;
    }
    g.segment = bytes;
    g.segmentCursor = 0;
    g.segmentRemaining = size;
    g.writingType = type;
    g.activity = true;
    writeChunk();
    return ZB_OK;
}

ZB_STATUS resyncSend(void) { return sendRequest(1, 0x0C03, 0); }

// ---- Link start and restart ------------------------------------------------------------------

void syncTimerFired(ZB_DispatchArg*) {
    g.syncTimer = 0;
    linkEvent(LE_SYNC_TIMER);
}
void confTimerFired(ZB_DispatchArg*) {
    g.confTimer = 0;
    linkEvent(LE_CONF_TIMER);
}

void startLink() {
    g.rx = ZB_H4DS_RX_SEARCHING;
    g.pendSync = g.pendSack = g.pendConf = g.pendCack = false;
    g.queued = 0;
    g.current = REQ_NONE;
    g.wakeSent = 0;
    g.ds = ZB_H4DS_DS_RESET;
    dsEvent(EV_HOST_DATA); // Reset reacts to any event
    cancel(&g.syncTimer);
    cancel(&g.confTimer);
    g.hold = g.syncTimerHeld = g.confTimerHeld = false;
    g.link = ZB_H4DS_LINK_SYNCING;
    g.pendSync = true;
    arm(&g.syncTimer, syncTimerFired, kLinkTicks);
    scheduleSender();
}

void linkEvent(uint8_t event) {
    if (event == LE_SYNC_TIMER || event == LE_CONF_TIMER) {
        // Held after the peer went idle: remembered, not acted on.
        if (g.hold || g.ds == ZB_H4DS_DS_PEER_IDLE) {
            (event == LE_SYNC_TIMER ? g.syncTimerHeld : g.confTimerHeld) = true;
            return;
        }
    }
    switch (g.link) {
    case ZB_H4DS_LINK_SYNCING:
        if (event == LE_SYNC) {
            g.pendSack = true;
        } else if (event == LE_SACK) {
            g.pendConf = true;
            arm(&g.confTimer, confTimerFired, kLinkTicks);
            g.link = ZB_H4DS_LINK_CONFIGURING;
        } else if (event == LE_SYNC_TIMER) {
            g.pendSync = true;
            arm(&g.syncTimer, syncTimerFired, kLinkTicks);
        }
        break;
    case ZB_H4DS_LINK_CONFIGURING:
        if (event == LE_SYNC) {
            g.pendSack = true;
        } else if (event == LE_CONF) {
            g.pendCack = true;
        } else if (event == LE_CACK) {
            cancel(&g.syncTimer);
            cancel(&g.confTimer);
            g.link = ZB_H4DS_LINK_ESTABLISHED;
        } else if (event == LE_CONF_TIMER) {
            g.pendConf = true;
            arm(&g.confTimer, confTimerFired, kLinkTicks);
        }
        break;
    case ZB_H4DS_LINK_ESTABLISHED:
        if (event == LE_CONF) {
            g.pendCack = true;
        } else if (event == LE_SYNC) {
            startLink();
            g.link = ZB_H4DS_LINK_DEAD;
        }
        break;
    default: break;
    }
    scheduleSender();
}

// ---- Deep sleep ---------------------------------------------------------------------------------

void wakeTimerFired(ZB_DispatchArg*) {
    g.wakeTimer = 0;
    dsEvent(EV_WAKE_TIMER);
}
void settleTimerFired(ZB_DispatchArg*) {
    g.settleTimer = 0;
    dsEvent(EV_SETTLE_TIMER);
}
void activityTimerFired(ZB_DispatchArg*) {
    g.activityTimer = 0;
    dsEvent(EV_ACTIVITY_TIMER);
}
void peerIdleDataFired(ZB_DispatchArg*) { dsEvent(EV_DATA_WHILE_PEER_IDLE); }

void startWaking() {
    queueRequest(REQ_WAKE);
    arm(&g.wakeTimer, wakeTimerFired, kWakeTicks);
    g.wakeAttempts = 1;
    g.ds = ZB_H4DS_DS_WAKING_PEER;
}

void enterSettling() {
    arm(&g.settleTimer, settleTimerFired, kSettleTicks);
    g.drainCheck = false;
    arm(&g.drainTimer, drainFired, kDrainTicks);
    g.ds = ZB_H4DS_DS_SETTLING;
}

void dsEvent(uint8_t event) {
    g.lastHandled = g.ds;
    switch (g.ds) {
    case ZB_H4DS_DS_RESET:
        cancel(&g.wakeTimer);
        cancel(&g.settleTimer);
        cancel(&g.activityTimer);
        cancel(&g.drainTimer);
        g.peerIdleWatch = g.activity = g.drainCheck = false;
        g.ds = ZB_H4DS_DS_ASLEEP;
        break;
    case ZB_H4DS_DS_ASLEEP:
        if (event == EV_HOST_DATA) {
            startWaking();
        } else if (event == EV_WAKE_REQUEST) {
            startWaking();
            queueRequest(REQ_IA);
        }
        break;
    case ZB_H4DS_DS_WAKING_PEER:
        if (event == EV_PEER_AWAKE) {
            // Awake first, so that the backlog may go out; what it writes
            // does not count against the first activity period.
            g.ds = ZB_H4DS_DS_AWAKE;
            resumeTransmission();
            cancel(&g.wakeTimer);
            g.activity = false;
            arm(&g.activityTimer, activityTimerFired, kActivityTicks);
            scheduleSender();
        } else if (event == EV_WAKE_TIMER) {
            if (g.wakeAttempts < kMaxWakeAttempts) {
                ++g.wakeAttempts;
                queueRequest(REQ_WAKE);
                arm(&g.wakeTimer, wakeTimerFired, kWakeTicks);
            } else {
                g.peerIdleWatch = true;
                g.hold = true;
                g.ds = ZB_H4DS_DS_PEER_IDLE;
            }
        } else if (event == EV_WAKE_REQUEST) {
            queueRequest(REQ_IA);
        }
        break;
    case ZB_H4DS_DS_PEER_IDLE:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT,
                    "H4DS has entered the PEER IDLE state, CSR chip not responding, bailing out");
        ZB_FatalError(ZB_HCI_TRANSPORT_RESET);
    case ZB_H4DS_DS_AWAKE:
        if (event == EV_ACTIVITY_TIMER) {
            if (g.activity) {
                g.activity = false;
                arm(&g.activityTimer, activityTimerFired, kActivityTicks);
            } else {
                queueRequest(REQ_YMS);
                g.ds = ZB_H4DS_DS_OFFERED_SLEEP;
            }
        } else if (event == EV_PEER_MAY_SLEEP) {
            g.ds = ZB_H4DS_DS_PEER_OFFERED_SLEEP;
        } else if (event == EV_WAKE_REQUEST) {
            queueRequest(REQ_IA);
            arm(&g.activityTimer, activityTimerFired, kActivityTicks);
        }
        break;
    case ZB_H4DS_DS_OFFERED_SLEEP:
        if (event == EV_PEER_MAY_SLEEP) {
            enterSettling();
        } else if (event == EV_WAKE_REQUEST) {
            startWaking();
            queueRequest(REQ_IA);
        } else if (event == EV_HOST_DATA) {
            startWaking();
        }
        break;
    case ZB_H4DS_DS_PEER_OFFERED_SLEEP:
        if (event == EV_ACTIVITY_TIMER) {
            if (g.activity) {
                g.activity = false;
                arm(&g.activityTimer, activityTimerFired, kActivityTicks);
            } else {
                enterSettling();
                queueRequest(REQ_YMS);
            }
        } else if (event == EV_WAKE_REQUEST) {
            queueRequest(REQ_IA);
            arm(&g.activityTimer, activityTimerFired, kActivityTicks);
            g.ds = ZB_H4DS_DS_AWAKE;
        }
        break;
    case ZB_H4DS_DS_SETTLING:
        if (event == EV_HOST_DATA) {
            cancel(&g.settleTimer);
            startWaking();
        } else if (event == EV_WAKE_REQUEST) {
            cancel(&g.settleTimer);
            startWaking();
            queueRequest(REQ_IA);
        } else if (event == EV_SETTLE_TIMER || event == EV_DRAINED) {
            cancel(&g.settleTimer);
            cancel(&g.drainTimer);
            g.ds = ZB_H4DS_DS_ASLEEP;
        }
        break;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "DS state machine invalid state");
        startLink();
        break;
    }
}

// ---- Reception ------------------------------------------------------------------------------------

void messageReceived(uint8_t id) {
    if (id != ZB_H4DS_MSG_YMS) g.activity = true;
    switch (id) {
    case ZB_H4DS_MSG_WU: dsEvent(EV_WAKE_REQUEST); break;
    case ZB_H4DS_MSG_IA: dsEvent(EV_PEER_AWAKE); break;
    case ZB_H4DS_MSG_YMS: dsEvent(EV_PEER_MAY_SLEEP); break;
    case ZB_H4DS_MSG_SYNC: linkEvent(LE_SYNC); break;
    case ZB_H4DS_MSG_SACK: linkEvent(LE_SACK); break;
    case ZB_H4DS_MSG_CONF: linkEvent(LE_CONF); break;
    case ZB_H4DS_MSG_CACK: linkEvent(LE_CACK); break;
    case ZB_H4DS_MSG_TICK:
    case ZB_H4DS_MSG_ZERO: break;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "RX: unknown message id");
        startLink();
        break;
    }
}

uint16_t deliverBytes(const uint8_t* bytes, uint32_t count) {
    if (g.peerIdleWatch) {
        ZB_DispatchArg arg{0, nullptr};
        ZB_DispatchHandle handle;
        ZB_Dispatch_RegisterFunc(peerIdleDataFired, &arg, &handle);
    }
    uint32_t i = 0;
    while (i < count) {
        uint8_t b = bytes[i];
        switch (g.rx) {
        case ZB_H4DS_RX_SEARCHING:
            if (b == 0x40) {
                g.scanPos = 0;
                g.body = -1;
                g.rx = ZB_H4DS_RX_MESSAGE;
                break; // examined again as a message
            }
            ++i;
            if (b == 0) break;
            if (b >= 2 && b <= 4) {
                if (h4Allowed()) {
                    --i; // the indicator starts the packet
                    g.rx = ZB_H4DS_RX_PACKET;
                }
                break;
            }
            if (h4Allowed() && g.link == ZB_H4DS_LINK_ESTABLISHED) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT,
                            "xh4ds_uart_deliverbytes: garbage received when searching for new packet identifier: %x\n",
                            unsigned(b));
                g.rx = ZB_H4DS_RX_PACKET;
            }
            break;
        case ZB_H4DS_RX_PACKET: {
            bool ended = false;
            uint32_t used = ZB_H4_InnerDeliver(bytes + i, count - i, &ended);
            i += used;
            if (ended) g.rx = ZB_H4DS_RX_SEARCHING;
            else if (used == 0) i = count;
            break;
        }
        case ZB_H4DS_RX_MESSAGE: {
            bool match = false;
            if (g.scanPos < 8) {
                match = b == ZB_H4DS_PREAMBLE[g.scanPos];
            } else if (g.scanPos == 8) {
                for (size_t k = 0; k < sizeof kBodies / sizeof kBodies[0]; ++k)
                    if (kBodies[k].bytes[0] == b) g.body = int(k);
                match = g.body >= 0;
            } else {
                match = kBodies[g.body].bytes[g.scanPos - 8] == b;
            }
            if (!match) {
                // The mismatching byte is looked at again.
                g.activity = true;
                g.rx = ZB_H4DS_RX_SEARCHING;
                if (g.scanPos == 0) ++i; // cannot happen: 0x40 opened the message
                break;
            }
            ++i;
            if (++g.scanPos == ZB_H4DS_MESSAGE_SIZE) {
                g.rx = ZB_H4DS_RX_SEARCHING;
                messageReceived(kBodies[g.body].id);
            }
            break;
        }
        default:
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "RX: invalid state ");
            startLink();
            break;
        }
    }
    return ZB_STATUS_NONE;
}

// ---- Operations -----------------------------------------------------------------------------------

void releaseTx() {
    for (Backlog& b : g.backlog) {
        ZB_Free(b.bytes);
        b = {};
    }
    freeSegment();
}

ZB_STATUS h4dsInit(void) {
    releaseTx();
    cancel(&g.syncTimer);
    cancel(&g.confTimer);
    cancel(&g.wakeTimer);
    cancel(&g.settleTimer);
    cancel(&g.activityTimer);
    cancel(&g.drainTimer);
    uint8_t* buffer = g.txBuffer;
    uint32_t size = g.txSize;
    g = State{};
    g.txBuffer = buffer;
    g.txSize = size;
    ZB_STATUS status = ZB_Driver_OpenSerial(0);
    if (status != ZB_OK) return status;
    ZB_H4_InnerStart(ZB_H4DS_MAX_PACKET, resyncSend);
    startLink();
    return ZB_STATUS_INITIALIZATION_PENDING;
}

ZB_STATUS h4dsIsReady(void) { return checkCarry() ? ZB_OK : ZB_STATUS_INITIALIZATION_PENDING; }

ZB_STATUS h4dsTerminate(void) {
    ZB_H4_InnerStop();
    return ZB_Driver_Close();
}

uint16_t h4dsMaxPacket(void) { return ZB_H4DS_MAX_PACKET; }

void h4dsTxDone(uint8_t* buffer, uint32_t size, ZB_STATUS status) {
    g.txBuffer = buffer;
    g.txSize = size;
    if (status == ZB_HCITRANS_INITIALIZING) return;
    if (!g.writing) {
        resumeTransmission();
        return;
    }
    afterWrite(status);
}

ZB_STATUS h4dsPrepareForSleep(void) {
    if (g.ds == ZB_H4DS_DS_ASLEEP || g.ds == ZB_H4DS_DS_WAKING_PEER) return ZB_OK;
    writeMessage(ZB_H4DS_MSG_YMS);
    g.ds = ZB_H4DS_DS_OFFERED_SLEEP;
    return ZB_BUSY_FAIL;
}

} // namespace

const HciTransport_t ZB_H4DSTransport = {
    ZB_TRANSPORT_KIND_H4DS, "H4DS", h4dsInit, h4dsIsReady, h4dsTerminate, h4dsMaxPacket, sendRequest,
    h4dsTxDone, deliverBytes, h4dsPrepareForSleep, nullptr, nullptr, nullptr,
};

bool ZB_H4DS_Message(uint8_t id, uint8_t out[ZB_H4DS_MESSAGE_SIZE]) {
    for (const Body& b : kBodies) {
        if (b.id != id) continue;
        std::memcpy(out, ZB_H4DS_PREAMBLE, 8);
        std::memcpy(out + 8, b.bytes, 4);
        return true;
    }
    return false;
}

ZB_H4DSSnapshot ZB_H4DS_Snapshot(void) {
    return {g.rx,
            g.link,
            g.ds,
            g.wakeAttempts,
            uint8_t(g.queued + (g.current != REQ_NONE)),
            {g.backlog[0].used, g.backlog[1].used},
            g.writing};
}
