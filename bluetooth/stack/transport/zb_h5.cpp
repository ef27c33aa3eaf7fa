// H5, the three-wire UART transport.
//
// A packet is framed whole into the driver buffer: with the serial
// driver's 4096 bytes the largest escaped packet (2 * (4 + 1024 + 2) + 2)
// always fits. An acknowledgement that opens a full window restarts the
// transmitter at once rather than waiting for the next send or timer.
#include "bluetooth/stack/transport/zb_h5.h"

#include <cstring>
#include <deque>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_h4.h"

namespace {

constexpr uint8_t kOurWindow = 4;
constexpr uint8_t kConfigByte = 0x14; // window 4, no out-of-frame flow control, integrity check
constexpr size_t kFrameSize = ZB_H5_MAX_PAYLOAD + 6;
constexpr uint8_t kSlip = 0xC0;
constexpr uint8_t kEscape = 0xDB;

constexpr uint8_t kTypeAck = 0;
constexpr uint8_t kTypeLink = 15;

enum class Slip { Waiting, InFrame, Skipping, Escape };

struct Record {
    uint16_t length = 0; // HCI header and payload
    uint8_t seq = 0;
    uint8_t type = 0;
    bool reliable = false;
    uint8_t buffer[ZB_H5_MAX_PAYLOAD + 4] = {};
};

struct H5 {
    // Negotiated.
    uint8_t window = kOurWindow;
    bool crc = true;
    // Records.
    Record command;
    Record unreliable;
    Record acl[kOurWindow];
    std::deque<Record*> freeAcl;
    std::deque<Record*> sendQueue;
    std::deque<Record*> unacked;
    // Transmit.
    uint8_t nextSeq = 0;
    uint8_t ackToSend = 0;
    uint32_t acksOwed = 0;
    bool writing = false;
    uint8_t* txBuffer = nullptr;
    uint32_t txSize = 0;
    // Receive.
    uint8_t frame[kFrameSize] = {};
    size_t fill = 0;
    Slip slip = Slip::Waiting;
    uint8_t expected = 0;
    // Link.
    uint8_t link = ZB_H5_UNINITIALIZED;
    uint32_t retries = 0;
    uint8_t retryState = 0;
    bool reportReset = false;
    // Timers.
    ZB_DispatchHandle linkTimer = 0;
    ZB_DispatchHandle retxTimer = 0;
    bool retxArmed = false;
    ZB_DispatchHandle ackTimer = 0;
    bool allocated = false;
};

H5 g;

void logText(const char* text) { ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "%s", text); }

void pump(void);

// ---- Timers --------------------------------------------------------------------------

void arm(ZB_DispatchHandle* handle, ZB_DispatchFunc fn, uint16_t ticks, bool fatalOnFailure) {
    if (ZB_Dispatch_IsFuncRegistered(*handle) && ZB_Dispatch_SetFuncTimeout(*handle, ticks) == ZB_OK) return;
    ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(fn, nullptr, ticks, handle);
    if (status != ZB_OK && fatalOnFailure) ZB_FatalError(status);
}

// The handle is forgotten: after a stack restart renews the dispatcher's
// table, a kept handle would name another module's timer.
void park(ZB_DispatchHandle* handle) {
    if (ZB_Dispatch_IsFuncRegistered(*handle)) ZB_Dispatch_CancelFunc(*handle);
    *handle = 0;
}

void linkTimerFired(ZB_DispatchArg*);
void retxTimerFired(ZB_DispatchArg*);
void ackTimerFired(ZB_DispatchArg*);

void armLink(uint16_t ticks) { arm(&g.linkTimer, linkTimerFired, ticks, true); }

// ---- Completions -----------------------------------------------------------------------

struct Report {
    uint8_t type;
    uint8_t linkRule; // 1: 0 when Active at report time, else 1215
    uint16_t status;
};

void reportFired(ZB_DispatchArg* arg) {
    Report r;
    if (!arg || arg->size != int16_t(sizeof r)) return;
    std::memcpy(&r, arg->data, sizeof r);
    ZB_STATUS status = r.status;
    if (r.linkRule) status = g.link == ZB_H5_ACTIVE ? ZB_OK : ZB_HCITRANS_LINK_NOT_ACTIVE;
    ZB_H4_Calls().sendCompleted(r.type, status);
}

void report(uint8_t type, bool linkRule) {
    Report r{type, uint8_t(linkRule), ZB_OK};
    ZB_DispatchArg arg{int16_t(sizeof r), &r};
    ZB_DispatchHandle handle;
    ZB_STATUS status = ZB_Dispatch_RegisterFunc(reportFired, &arg, &handle);
    if (status != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Dispatch_RegisterFunc failed %!", unsigned(status));
}

// ---- Unreliable packets ----------------------------------------------------------------

// The shared unreliable record, at the front of the send queue.
void queueUnreliable(uint8_t type, const uint8_t* bytes, uint16_t length) {
    Record* r = &g.unreliable;
    for (auto it = g.sendQueue.begin(); it != g.sendQueue.end(); ++it)
        if (*it == r) {
            g.sendQueue.erase(it);
            break;
        }
    r->type = type;
    r->reliable = false;
    r->length = length;
    r->seq = g.ackToSend;
    if (length) std::memcpy(r->buffer, bytes, length);
    g.sendQueue.push_front(r);
    pump();
}

void sendLink(uint8_t a, uint8_t b, int config = -1) {
    uint8_t msg[3] = {a, b, uint8_t(config)};
    queueUnreliable(kTypeLink, msg, config < 0 ? 2 : 3);
}

// ---- Framing and transmission ---------------------------------------------------------------

size_t putEscaped(uint8_t* out, size_t at, uint8_t b) {
    if (b == kSlip) {
        out[at++] = kEscape;
        out[at++] = 0xDC;
    } else if (b == kEscape) {
        out[at++] = kEscape;
        out[at++] = 0xDD;
    } else {
        out[at++] = b;
    }
    return at;
}

// Frames `r` into the driver buffer; 0 when it does not fit.
size_t frameRecord(const Record* r) {
    uint8_t h[4];
    h[0] = r->reliable ? uint8_t(0x80 | (r->seq & 7)) : 0;
    if (r->type != kTypeLink) h[0] |= uint8_t(g.ackToSend << 3);
    bool crc = g.crc && r->type != kTypeAck && r->type != kTypeLink;
    if (crc) h[0] |= 0x40;
    h[1] = uint8_t(r->type | (r->length & 0x0F) << 4);
    h[2] = uint8_t(r->length >> 4);
    h[3] = uint8_t(0xFF - uint8_t(h[0] + h[1] + h[2]));
    size_t need = 2 + 2 * (4 + size_t(r->length) + (crc ? 2 : 0));
    if (!g.txBuffer || g.txSize < need) return 0;
    size_t at = 0;
    g.txBuffer[at++] = kSlip;
    for (uint8_t b : h) at = putEscaped(g.txBuffer, at, b);
    for (uint16_t i = 0; i < r->length; ++i) at = putEscaped(g.txBuffer, at, r->buffer[i]);
    if (crc) {
        uint16_t value = 0xFFFF;
        ZB_CRC_CCITT_Update(h, 4, &value);
        ZB_CRC_CCITT_Update(r->buffer, r->length, &value);
        uint8_t two[2];
        ZB_CRC_CCITT_PutReversed(value, two);
        at = putEscaped(g.txBuffer, at, two[0]);
        at = putEscaped(g.txBuffer, at, two[1]);
    }
    g.txBuffer[at++] = kSlip;
    return at;
}

void armRetransmission(void) {
    if (!g.unacked.empty() && !g.retxArmed) {
        arm(&g.retxTimer, retxTimerFired, 2, false);
        g.retxArmed = true;
    }
}

void pump(void) {
    while (!g.writing && !g.sendQueue.empty()) {
        Record* r = g.sendQueue.front();
        if (r->reliable && g.unacked.size() >= g.window) return;
        g.sendQueue.pop_front();
        if (r->type != kTypeLink) {
            g.acksOwed = 0;
            park(&g.ackTimer);
        }
        size_t n = frameRecord(r);
        if (n == 0) {
            ZB_SoftAssert();
            continue;
        }
        if (r->reliable) g.unacked.push_back(r);
        g.writing = true;
        ZB_STATUS status = ZB_Driver_Write(g.txBuffer, uint16_t(n));
        if (status == ZB_OK) return; // txDone continues
        g.writing = false;
        if (status != ZB_HCI_TX_COMPLETE)
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, status, "H5 write failed");
        armRetransmission();
    }
}

void sendPureAck(void) { queueUnreliable(kTypeAck, nullptr, 0); }

// ---- Reliable layer -----------------------------------------------------------------------------

void oweAck(uint8_t s) {
    if (((g.ackToSend - s - 1) & 7) >= g.window) g.ackToSend = uint8_t((s + 1) & 7);
    if (g.writing) return; // the packet being sent carries it
    if (++g.acksOwed == 1) arm(&g.ackTimer, ackTimerFired, 1, false);
    if (g.acksOwed >= g.window) sendPureAck();
}

void ackReceived(uint8_t a) {
    if (g.unacked.empty()) return;
    if (((a - g.unacked.front()->seq + 7) & 7) >= g.window) return;
    bool freed = false;
    while (!g.unacked.empty() && ((a - g.unacked.front()->seq - 1) & 7) < g.window) {
        Record* r = g.unacked.front();
        g.unacked.pop_front();
        if (r == &g.command) {
            report(1, false);
        } else {
            bool wasEmpty = g.freeAcl.empty();
            g.freeAcl.push_back(r);
            if (wasEmpty) report(2, false);
        }
        freed = true;
    }
    if (g.unacked.empty()) {
        park(&g.retxTimer);
        g.retxArmed = false;
    } else {
        arm(&g.retxTimer, retxTimerFired, 2, false);
        g.retxArmed = true;
    }
    if (freed) pump();
}

void resetReliableLayer(void) {
    park(&g.retxTimer);
    park(&g.ackTimer);
    g.retxArmed = false;
    for (std::deque<Record*>* list : {&g.unacked, &g.sendQueue})
        for (Record* r : *list)
            if (r != &g.command && r != &g.unreliable) g.freeAcl.push_back(r);
    g.unacked.clear();
    g.sendQueue.clear();
    g.acksOwed = 0;
    g.ackToSend = 0;
    g.nextSeq = 0;
    g.writing = false;
    g.fill = 0;
    g.slip = Slip::Waiting;
    g.expected = 0;
}

// ---- Link establishment ----------------------------------------------------------------------------

void linkControl(const uint8_t* p, uint16_t n) {
    if (n < 2) return;
    uint16_t msg = uint16_t(p[0] << 8 | p[1]);
    switch (g.link) {
    case ZB_H5_UNINITIALIZED:
        if (msg == 0x017E) {
            sendLink(0x02, 0x7D);
        } else if (msg == 0x027D) {
            g.link = ZB_H5_INITIALIZED;
            sendLink(0x03, 0xFC, kConfigByte);
        }
        break;
    case ZB_H5_INITIALIZED:
        if (msg == 0x017E) {
            sendLink(0x02, 0x7D);
        } else if (msg == 0x03FC) {
            sendLink(0x04, 0x7B);
        } else if (msg == 0x047B) {
            // A response without a configuration byte asks for the defaults.
            uint8_t config = n >= 3 ? p[2] : 0x01;
            g.crc = (config & 0x10) != 0;
            g.window = config & 7;
            if (g.window == 0) g.window = 1;
            if (kOurWindow < g.window) {
                logText("Configuration failed - device is not configuring link correctly");
                g.link = ZB_H5_UNINITIALIZED;
                armLink(1);
                break;
            }
            g.link = ZB_H5_ACTIVE;
            if (g.reportReset) {
                g.reportReset = false;
                ZB_H4_Calls().deviceHasBeenReset();
            }
            pump();
        }
        break;
    case ZB_H5_ACTIVE:
        if (msg == 0x017E) {
            logText("Transport resynching");
            g.link = ZB_H5_UNINITIALIZED;
            resetReliableLayer();
            g.reportReset = true;
            armLink(1);
        } else if (msg == 0x03FC) {
            sendLink(0x04, 0x7B);
        } else if (msg == 0x05FA) {
            sendLink(0x06, 0xF9);
        } else if (msg == 0x0778) {
            g.link = ZB_H5_PEER_ASLEEP;
        }
        break;
    case ZB_H5_PEER_ASLEEP:
        if (msg == 0x05FA) {
            g.link = ZB_H5_ACTIVE;
            sendLink(0x06, 0xF9);
        }
        break;
    case ZB_H5_WAKING:
        if (msg == 0x06F9) {
            g.link = ZB_H5_ACTIVE;
            pump();
        }
        break;
    }
}

void linkTimerFired(ZB_DispatchArg*) {
    if (g.link == g.retryState) {
        if (g.retries >= 26) {
            logText("H5 transport error sending link packet: retry limit exceeded, giving up");
            ZB_FatalError(ZB_TIMEOUT);
        }
        ++g.retries;
    } else {
        g.retries = 0;
        g.retryState = g.link;
    }
    switch (g.link) {
    case ZB_H5_UNINITIALIZED:
        sendLink(0x01, 0x7E);
        armLink(2);
        break;
    case ZB_H5_INITIALIZED:
        sendLink(0x03, 0xFC, kConfigByte);
        armLink(2);
        break;
    case ZB_H5_WAKING:
        sendLink(0x05, 0xFA);
        armLink(1);
        break;
    default: break;
    }
}

void retxTimerFired(ZB_DispatchArg*) {
    g.retxArmed = false;
    if (g.link != ZB_H5_ACTIVE || g.unacked.empty()) return;
    auto at = g.sendQueue.begin();
    if (at != g.sendQueue.end() && *at == &g.unreliable) ++at;
    g.sendQueue.insert(at, g.unacked.begin(), g.unacked.end());
    g.unacked.clear();
    pump();
}

void ackTimerFired(ZB_DispatchArg*) {
    if (g.acksOwed) sendPureAck();
}

// ---- Reception ------------------------------------------------------------------------------------------

void frameClosed(void) {
    const uint8_t* f = g.frame;
    size_t n = g.fill;
    if (n < 4) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Short packet %@", f, uint32_t(n));
        return;
    }
    if (uint8_t(f[0] + f[1] + f[2] + f[3]) != 0xFF) {
        logText("Header checksum error");
        return;
    }
    bool integrity = (f[0] & 0x40) != 0;
    size_t body = n - 4;
    if (integrity) body = body >= 2 ? body - 2 : size_t(-1);
    uint16_t length = uint16_t((f[1] >> 4) | f[2] << 4);
    if (body == size_t(-1) || length != body) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Wrong packet length header says %d read %d bytes", int(length),
                    int(n - 4));
        return;
    }
    uint8_t type = f[1] & 0x0F;
    const uint8_t* payload = f + 4;
    if (type == kTypeLink) {
        linkControl(payload, length);
        return;
    }
    if (g.link != ZB_H5_ACTIVE) return;
    if (integrity) {
        if (!g.crc) {
            logText("Data integrity bit not allowed");
            return;
        }
        uint16_t value = 0xFFFF;
        ZB_CRC_CCITT_Update(f, uint32_t(4 + length), &value);
        uint8_t two[2];
        ZB_CRC_CCITT_PutReversed(value, two);
        if (two[0] != f[4 + length] || two[1] != f[5 + length]) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Data integrity error - discarding packet\n%@", f,
                        uint32_t(n));
            return;
        }
    }
    ackReceived(uint8_t((f[0] >> 3) & 7));
    bool reliable = (f[0] & 0x80) != 0;
    uint8_t seq = f[0] & 7;
    if (type > 4) {
        logText("Unknown packet type");
        return;
    }
    if (type == kTypeAck) return;
    if (type == 3) {
        if (reliable) {
            logText("Reliable flag not expected on SCO data packet");
            return;
        }
        ZB_H4_Calls().dataReceived(type, payload, length);
        return;
    }
    if (!reliable) logText("Data packets expected to have reliable flag set");
    if (seq == g.expected) {
        g.expected = uint8_t((g.expected + 1) & 7);
        oweAck(seq);
        ZB_H4_Calls().dataReceived(type, payload, length);
    } else if (((seq - g.expected - 1) & 7) >= g.window) {
        oweAck(seq); // a repeat
    }
}

uint16_t deliver(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        switch (g.slip) {
        case Slip::Waiting:
            if (b == kSlip) {
                g.fill = 0;
                g.slip = Slip::InFrame;
            } else {
                g.slip = Slip::Skipping;
            }
            break;
        case Slip::Skipping:
            if (b == kSlip) g.slip = Slip::Waiting;
            break;
        case Slip::InFrame:
            if (b == kEscape) {
                g.slip = Slip::Escape;
            } else if (b == kSlip) {
                g.slip = Slip::Waiting;
                frameClosed();
            } else if (g.fill >= kFrameSize) {
                g.slip = Slip::Waiting;
            } else {
                g.frame[g.fill++] = b;
            }
            break;
        case Slip::Escape:
            if ((b == 0xDC || b == 0xDD) && g.fill < kFrameSize) {
                g.frame[g.fill++] = b == 0xDC ? kSlip : kEscape;
                g.slip = Slip::InFrame;
            } else {
                // Abandoned; the byte is looked at again as if between frames.
                g.slip = Slip::Waiting;
                --i;
            }
            break;
        }
    }
    size_t left = kFrameSize - g.fill;
    return uint16_t(left ? left : 1);
}

// ---- Operations ------------------------------------------------------------------------------------------

ZB_STATUS h5Init(void) {
    if (g.allocated) {
        park(&g.linkTimer);
        park(&g.retxTimer);
        park(&g.ackTimer);
    }
    resetReliableLayer();
    g.freeAcl.clear();
    for (Record& r : g.acl) g.freeAcl.push_back(&r);
    g.window = kOurWindow;
    g.crc = true;
    g.link = ZB_H5_UNINITIALIZED;
    g.retries = 0;
    g.retryState = 0;
    g.reportReset = false;
    g.allocated = true;
    ZB_STATUS status = ZB_Driver_OpenSerial(1);
    if (status != ZB_OK) return status;
    armLink(1);
    return ZB_STATUS_INITIALIZATION_PENDING;
}

ZB_STATUS h5IsReady(void) { return g.link == ZB_H5_ACTIVE ? ZB_OK : ZB_STATUS_INITIALIZATION_PENDING; }

ZB_STATUS h5Terminate(void) {
    if (g.allocated) {
        park(&g.linkTimer);
        park(&g.retxTimer);
        park(&g.ackTimer);
    }
    return ZB_Driver_Close();
}

uint16_t h5Max(void) { return ZB_H5_MAX_PAYLOAD; }

ZB_STATUS queuePacket(uint8_t type, uint16_t handleOrOpcode, uint16_t length, const uint8_t* raw) {
    if (type < 1 || type > 4) {
        ZB_SoftAssert();
        return ZB_OK;
    }
    if (g.link == ZB_H5_PEER_ASLEEP) {
        g.link = ZB_H5_WAKING;
        armLink(0);
    }
    if (g.link != ZB_H5_ACTIVE && g.link != ZB_H5_WAKING) {
        report(type, true);
        return ZB_OK;
    }
    Record* r = nullptr;
    size_t header = type == 2 ? 4 : 3;
    if (header + length > sizeof r->buffer || type == 4) {
        ZB_SoftAssert();
        return ZB_OK;
    }
    if (type == 1) {
        r = &g.command;
    } else if (type == 2) {
        if (g.freeAcl.empty()) {
            // Callers wait for the previous completion; refuse rather than overwrite.
            ZB_SoftAssert();
            return ZB_BUSY_FAIL;
        }
        r = g.freeAcl.front();
        g.freeAcl.pop_front();
    } else {
        if (g.link == ZB_H5_WAKING) {
            report(type, true);
            return ZB_OK;
        }
        r = &g.unreliable;
    }
    uint8_t* b = r->buffer;
    b[0] = uint8_t(handleOrOpcode);
    b[1] = uint8_t(handleOrOpcode >> 8);
    b[2] = uint8_t(length);
    if (type == 2) b[3] = uint8_t(length >> 8);
    if (length) {
        if (raw) {
            std::memcpy(b + header, raw, length);
            ZB_H4_Calls().tracePacketSent(handleOrOpcode, raw, length, type);
        } else {
            ZB_H4_Calls().copyPayload(b + header);
        }
    } else {
        ZB_H4_Calls().tracePacketSent(handleOrOpcode, nullptr, 0, type);
    }
    r->type = type;
    r->length = uint16_t(header + length);
    if (type == 3) {
        for (auto it = g.sendQueue.begin(); it != g.sendQueue.end(); ++it)
            if (*it == r) {
                g.sendQueue.erase(it);
                break;
            }
        r->reliable = false;
        r->seq = g.ackToSend;
        g.sendQueue.push_front(r);
        report(3, false);
    } else {
        r->reliable = true;
        r->seq = g.nextSeq;
        g.nextSeq = uint8_t((g.nextSeq + 1) & 7);
        g.sendQueue.push_back(r);
        if (type == 2 && !g.freeAcl.empty()) report(2, false);
    }
    pump();
    return ZB_OK;
}

ZB_STATUS h5Send(uint8_t type, uint16_t handleOrOpcode, uint16_t length) {
    return queuePacket(type, handleOrOpcode, length, nullptr);
}

ZB_STATUS h5Raw(uint8_t type, uint16_t handle, uint16_t length, const uint8_t* bytes) {
    return queuePacket(type, handle, length, bytes);
}

void h5TxDone(uint8_t* buffer, uint32_t size, ZB_STATUS status) {
    g.txBuffer = buffer;
    g.txSize = size;
    if (status == ZB_HCITRANS_INITIALIZING) return;
    g.writing = false;
    armRetransmission();
    pump();
}

uint16_t h5Deliver(const uint8_t* bytes, uint32_t count) { return deliver(bytes, count); }

ZB_STATUS h5Sleep(void) { return ZB_OK; }

} // namespace

const HciTransport_t ZB_H5Transport = {
    ZB_TRANSPORT_KIND_H5, "H5", h5Init, h5IsReady, h5Terminate, h5Max, h5Send,
    h5TxDone, h5Deliver, h5Sleep, h5Raw, nullptr, nullptr,
};

ZB_H5Snapshot ZB_H5_Snapshot(void) {
    return {g.link,    g.window,   g.crc, g.nextSeq, g.ackToSend, g.expected, uint32_t(g.unacked.size()),
            uint32_t(g.sendQueue.size())};
}
