// The H4 family: one receive machine and send path with three variants.
//  H4    resynchronises with HCI_Reset after a receive error, segments a
//        packet larger than the driver buffer, keeps a backlog of two
//        packets while an asynchronous write is in progress.
//  H4BC  reports a receive error to HCI as a Hardware Error event and
//        drops everything but the reset response until the stack has
//        reset the controller; drives the wake line.
//  VIRT  the H4BC machine over the virtual controller files, no wake line.
#include "bluetooth/stack/transport/zb_h4.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"

namespace {

// H4DS runs the H4 receive machine inside its own framing.
enum class Variant { H4, H4BC, VIRT, H4DS };

// Turns a stream of bytes from the driver into HCI packets and HCI packets into driver writes,
// with one Context per variant. Received bytes enter deliver, which steps through indicator,
// header and payload, and packetComplete then decides whether the packet goes to the host, ends a
// reset or is dropped. A timer guards those steps and starts recovery or leaves the error state.
// Outgoing packets pass through sendPacket into the buffer that txDone last handed over, so txDone
// must have supplied one before the first send. Finished asynchronous writes return through
// txDone, which queues the completion on the dispatcher and continues with a segment or a waiting
// packet.
struct Backlog {
    bool used;
    uint8_t type;
    uint32_t length;
    uint8_t* bytes;
};

// All state of one variant. The instances are globals, so the pointer carried in a timer argument
// stays valid for the life of the process.
struct Context {
    explicit Context(Variant v) : variant(v) {}
    Variant variant{};
    // Set by the first resetContext and never cleared; until then the timer handle means nothing
    // and must not be cancelled.
    bool allocated{};
    // Receive.
    ZB_DispatchHandle timer{};
    // Bytes still missing in the current header or payload. It is also the value deliver returns
    // to its caller; while waiting for an indicator it is 5, although a single byte settles that
    // state.
    uint16_t wanted{};
    uint16_t stored{};
    // Header plus payload, without the indicator byte, which is kept in `type` and never stored in
    // `buffer`.
    uint16_t total{};
    uint8_t buffer[ZB_H4_BUFFER_SIZE]{};
    uint8_t type{};
    uint8_t state{};
    // Used by H4 and H4DS: normal traffic is cut off until the response to our own HCI_Reset
    // arrives. `recovering` is the counterpart for H4BC and VIRT, where the stack sends the reset.
    bool resync{};
    bool recovering{};
    uint32_t recoveryStart[2]{};
    bool routingSuspended{};
    // Largest header plus payload accepted. It must not exceed the size of `buffer`, since deliver
    // relies on it to bound its copies.
    uint16_t limit{ZB_H4_BUFFER_SIZE};
    // H4DS: the HCI_Reset of a resynchronisation goes through its send path.
    ZB_STATUS (*resyncSend)(void){};
    // Transmit.
    uint8_t* txBuffer{};
    uint32_t txSize{};
    // True from just before a driver write until its completion. While it is set, `txBuffer`
    // belongs to the driver and must not be refilled.
    bool writing{};
    uint8_t writingType{};
    uint8_t* segment{};
    uint32_t segmentCursor{};
    uint32_t segmentRemaining{};
    Backlog backlog[2]{};
    // Wake line (H4BC).
    bool awake{};
    // Held while the wake line is being released, so that wake() waits rather than reopening a
    // device that is about to be closed.
    std::atomic<bool> goingToSleep{};
    uint64_t lastTxMs{};
    int wakeFd{-1};
    ZB_DispatchHandle idleCheck{};
};

Context gH4(Variant::H4);
Context gH4BC(Variant::H4BC);
Context gVirt(Variant::VIRT);
Context gH4DS(Variant::H4DS);

// ---- Calls out ---------------------------------------------------------------------

// By default the calls go to the host above (HCI and its trace).
void defaultDataReceived(uint8_t type, const uint8_t* b, uint16_t n) { ZB_Transport_Host().dataReceived(type, b, n); }
void defaultSendCompleted(uint8_t type, ZB_STATUS status) { ZB_Transport_Host().sendCompleted(type, status); }
void defaultDeviceReset(void) { ZB_Transport_Host().deviceHasBeenReset(); }
void defaultCopyPayload(uint8_t* destination) { ZB_Transport_Host().copyPayload(destination); }
void defaultTraceSent(uint16_t h, const uint8_t* b, size_t n, uint8_t t) {
    ZB_Transport_Host().tracePacketSent(h, b, n, t);
}
void defaultTraceReceived(const uint8_t* b, size_t n, uint8_t t) { ZB_Transport_Host().tracePacketReceived(b, n, t); }
void defaultPowerNote(const char* text) { ZB_Transport_Host().tracePowerNote(text); }
bool defaultIsWakeLineModel(void) { return ZB_Transport_Host().isWakeLineModel(); }

const ZB_H4Calls kDefaultCalls = {
    defaultDataReceived, defaultSendCompleted, defaultDeviceReset, defaultCopyPayload,
    defaultTraceSent,    defaultTraceReceived, defaultPowerNote,   defaultIsWakeLineModel,
};
ZB_H4Calls gCalls = kDefaultCalls;

// ---- Helpers -----------------------------------------------------------------------------

bool recovers(const Context* c) { return c->variant == Variant::H4BC || c->variant == Variant::VIRT; }

// The indicator is not counted. For type 2 the 4 bytes are a 2-byte handle and a 2-byte length;
// for type 4 they are the event code and a 1-byte length.
uint8_t headerLength(uint8_t type) {
    switch (type) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 3;
    case 4: return 2;
    case 7: return 1;
    default: return 0;
    }
}

bool validIndicator(const Context* c, uint8_t b) {
    return (b >= 1 && b <= 4) || (c->variant == Variant::H4BC && b == 7);
}

// Type 2 has a little-endian 16-bit length: header bytes 2 and 3 of 0x1B 0x01 give 0x011B, or 283.
// Types 1, 3 and 4 have a single length byte.
uint16_t payloadLength(uint8_t type, const uint8_t* header) {
    switch (type) {
    case 1:
    case 3: return header[2];
    case 2: return uint16_t(header[2] | header[3] << 8);
    case 4: return header[1];
    default: return 62; // QMX
    }
}

// Command Complete of HCI_Reset with status 0.
bool isResetResponse(const Context* c) {
    // Byte 2 is skipped in the comparison because it is the number of commands the controller will
    // accept, which may vary. Bytes 3 and 4 are opcode 0x0C03, low byte first, and byte 5 is the
    // status, so a failed reset does not match.
    static const uint8_t kResponse[6] = {0x0E, 0x04, 0x00, 0x03, 0x0C, 0x00};
    if (c->type != 4 || c->total != 6) return false;
    for (int i = 0; i < 6; ++i)
        if (i != 2 && c->buffer[i] != kResponse[i]) return false;
    return true;
}

void timerFired(ZB_DispatchArg* arg);

// Moves the deadline of the timer if it is still registered, and registers a new one otherwise or
// when the change fails. The argument holds the bytes of the context pointer, which contextOf
// reads back.
void armTimer(Context* c, uint16_t ticks) {
    if (ZB_Dispatch_IsFuncRegistered(c->timer) && ZB_Dispatch_SetFuncTimeout(c->timer, ticks) == ZB_OK) return;
    Context* self = c;
    ZB_DispatchArg arg{int16_t(sizeof self), &self};
    if (ZB_Dispatch_RegisterTimedFunc(timerFired, &arg, ticks, &c->timer) != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, ZB_STATUS_NONE, "ZB_Dispatch_RegisterTimedFunc failed");
}

// Returns null when the argument is missing or its size is not that of a pointer; the timer
// functions then do nothing.
Context* contextOf(ZB_DispatchArg* arg) {
    Context* c = nullptr;
    if (arg && arg->size == int16_t(sizeof c)) std::memcpy(&c, arg->data, sizeof c);
    return c;
}

void toIdle(Context* c) {
    c->state = ZB_H4_STATE_INDICATOR;
    c->wanted = 5;
    armTimer(c, ZB_H4_TIMER_IDLE);
}

// The variant's second line for a receive error ("UART: ..." or
// "VirtualCTRL: ...").
void logSecond(const Context* c, const char* format, int value) {
    // The prefix is joined to the format, not to the finished text, so `format` must still contain
    // its single conversion for `value`. H4 and H4DS write no second line.
    if (c->variant == Variant::H4BC) {
        char text[128];
        std::snprintf(text, sizeof text, "UART: %s", format);
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, text, value);
    } else if (c->variant == Variant::VIRT) {
        char text[128];
        std::snprintf(text, sizeof text, "VirtualCTRL: %s", format);
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, text, value);
    }
}

// The difference comes back as two 32-bit words, high word first, in nanoseconds. Words 1 and 0
// make 4294967296 ns, which is reported as 4294 ms. On failure `ms` is left untouched, so callers
// must check the result first.
bool elapsedMs(const uint32_t start[2], uint64_t* ms) {
    uint32_t now[2];
    ZB_AbsoluteTime_Get(now);
    ZB_Timebase timebase{};
    ZB_AbsoluteTime_GetTimebase(&timebase.numer, &timebase.denom);
    uint32_t out[2];
    ZB_STATUS status = ZB_AbsoluteTime_Diff(now, start, &timebase, out);
    if (status != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_AbsoluteTime_Diff returned %!", unsigned(status));
        return false;
    }
    *ms = ((uint64_t(out[0]) << 32) | out[1]) / 1000000u;
    return true;
}

// ---- Receive errors ------------------------------------------------------------------------

void rxErrorDetected(Context* c, uint8_t code) {
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "RxErrorDetected:%d", int(code));
    // Only the first error of a recovery is reported. Further errors before the reset response
    // would otherwise make the stack start over each time.
    if (!c->recovering) {
        // The stack resets the controller on a Hardware Error.
        const uint8_t event[3] = {0x10, 0x01, code};
        gCalls.dataReceived(4, event, sizeof event);
    }
    c->state = ZB_H4_STATE_ERROR;
    if (!c->recovering) {
        c->recovering = true;
        // Taken once per recovery, so the limit checked in deliver runs from the first error and
        // is not extended by later ones.
        ZB_AbsoluteTime_Get(c->recoveryStart);
    }
    armTimer(c, ZB_H4_TIMER_ERROR);
}

void rxError(Context* c, const char* format, int value, uint8_t code) {
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, format, value);
    // The resynchronising variants send nothing here. They drop input in the error state until the
    // timer fires, and timerH4 then sends the HCI_Reset.
    if (!recovers(c)) {
        c->state = ZB_H4_STATE_ERROR;
        c->resync = true;
        armTimer(c, ZB_H4_TIMER_ERROR);
        return;
    }
    char second[128];
    std::snprintf(second, sizeof second, "%s\n", format);
    logSecond(c, second, value);
    rxErrorDetected(c, code);
}

// ---- Transmission ----------------------------------------------------------------------------

void completionFired(ZB_DispatchArg* arg);

// Completions go through the dispatcher, so the host's handler is not called from inside txDone.
// The report carries the variant number, which contextOfVariant maps back to its context.
void queueCompletion(Context* c, uint8_t type, ZB_STATUS status) {
    struct {
        uint8_t variant;
        uint8_t type;
        uint16_t status;
    } report{uint8_t(c->variant), type, status};
    ZB_DispatchArg arg{int16_t(sizeof report), &report};
    ZB_DispatchHandle handle;
    ZB_STATUS rc = ZB_Dispatch_RegisterFunc(completionFired, &arg, &handle);
    if (rc != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Dispatch_RegisterFunc failed %!", unsigned(rc));
}

Context* contextOfVariant(uint8_t v) {
    switch (Variant(v)) {
    case Variant::H4: return &gH4;
    case Variant::H4BC: return &gH4BC;
    case Variant::H4DS: return &gH4DS;
    default: return &gVirt;
    }
}

void completionFired(ZB_DispatchArg* arg) {
    struct {
        uint8_t variant;
        uint8_t type;
        uint16_t status;
    } report;
    if (!arg || arg->size != int16_t(sizeof report)) return;
    std::memcpy(&report, arg->data, sizeof report);
    Context* c = contextOfVariant(report.variant);
    // Checked when the report runs, not when it was queued. During a resynchronisation the host
    // thus hears nothing of our own reset or of packets sent before it; it is told through
    // deviceHasBeenReset instead.
    if (!recovers(c) && c->resync) return;
    gCalls.sendCompleted(report.type, report.status);
}

// Bytes on the line for a packet of `type` with `length` payload bytes.
uint32_t packetSize(const Context* c, uint8_t type, uint16_t length) {
    // Other types need indicator, two handle or opcode bytes and one length byte, with a second
    // length byte for type 2. HCI_Reset without payload takes 4 bytes, and an ACL packet with 27
    // payload bytes takes 32. This must agree with buildPacket, which writes without a bound of
    // its own.
    if (type == ZB_TRANSPORT_PKT_QMX) return c->variant == Variant::H4BC ? 3 : 4;
    return (type == 2 ? 5u : 4u) + length;
}

// Indicator, header and payload into `out`. The payload is pulled from the
// HCI request in progress, or taken from `raw`.
void buildPacket(const Context* c, uint8_t* out, uint8_t type, uint16_t handleOrOpcode, uint16_t length,
                 const uint8_t* raw) {
    out[0] = type;
    // Low byte first, as HCI requires: opcode 0x0C03 goes out as 03 0C.
    out[1] = uint8_t(handleOrOpcode);
    out[2] = uint8_t(handleOrOpcode >> 8);
    if (type == ZB_TRANSPORT_PKT_QMX) {
        if (c->variant != Variant::H4BC) out[3] = 0;
        gCalls.tracePacketSent(handleOrOpcode, nullptr, 0, type);
        return;
    }
    size_t at = 4;
    out[3] = uint8_t(length);
    // Only type 2 has a high length byte, so the other types can describe at most 255 payload
    // bytes.
    if (type == 2) out[at++] = uint8_t(length >> 8);
    if (length == 0) {
        gCalls.tracePacketSent(handleOrOpcode, nullptr, 0, type);
    } else if (raw) {
        std::memcpy(out + at, raw, length);
        gCalls.tracePacketSent(handleOrOpcode, raw, length, type);
    } else {
        // Reads from the host's current request, so the packet must be built while that request is
        // still in progress. This branch makes no trace call of its own.
        gCalls.copyPayload(out + at);
    }
}

void wake(Context* c);

// Writes the next chunk of the segment; a synchronous driver is fed until
// the segment is used up.
ZB_STATUS writeSegment(Context* c) {
    // ZB_OK means the write is under way and txDone will continue; ZB_HCI_TX_COMPLETE means it is
    // already done, so the loop sends the next chunk. With a 100-byte buffer and 250 bytes left, a
    // synchronous driver gets 100, 100 and 50.
    for (;;) {
        uint32_t n = c->segmentRemaining < c->txSize ? c->segmentRemaining : c->txSize;
        std::memcpy(c->txBuffer, c->segment + c->segmentCursor, n);
        // The position moves on before the write, so a completion that arrives at once already
        // sees what is left.
        c->segmentCursor += n;
        c->segmentRemaining -= n;
        c->writing = true;
        ZB_STATUS status = ZB_Driver_Write(c->txBuffer, uint16_t(n));
        if (status == ZB_OK) return status;
        c->writing = false;
        if (status != ZB_HCI_TX_COMPLETE || c->segmentRemaining == 0) return status;
    }
}

void freeSegment(Context* c) {
    ZB_Free(c->segment);
    c->segment = nullptr;
    // Zero remaining bytes tell txDone that the packet is finished and the next one may start.
    c->segmentCursor = c->segmentRemaining = 0;
}

ZB_STATUS sendPacket(Context* c, uint8_t type, uint16_t handleOrOpcode, uint16_t length, const uint8_t* raw) {
    // resynchronise clears the flag around its own call, so its reset is the one H4 packet that
    // passes while a resynchronisation is under way.
    if (c->variant == Variant::H4 && c->resync) return ZB_STATUS_RESET_IN_PROGRESS;
    // Commands still pass during recovery, because the stack's HCI_Reset is what ends it.
    if (recovers(c) && c->recovering && type != 1) return ZB_STATUS_RESET_IN_PROGRESS;
    uint32_t size = packetSize(c, type, length);

    if (c->writing) {
        // These variants keep no backlog: the caller must wait for the completion of one packet
        // before sending the next.
        if (recovers(c)) {
            ZB_SoftAssert();
            return ZB_BUSY_FAIL;
        }
        int slot = !c->backlog[0].used ? 0 : !c->backlog[1].used ? 1 : -1;
        // A packet of the type now being written is refused even when a slot is free. While an ACL
        // packet is going out, a command can wait but a second ACL packet cannot.
        if (type == c->writingType || slot < 0) {
            ZB_SoftAssert();
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_HCIIfc_Send_Req, busy fail");
            return ZB_BUSY_FAIL;
        }
        uint8_t* copy = static_cast<uint8_t*>(ZB_Malloc(size));
        if (!copy) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Malloc failed, unable to segment packet");
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        // Built now rather than when its turn comes, since the payload belongs to the request in
        // progress. The slot owns the copy until txDone moves it to the segment; ZB_OK here means
        // accepted, with the completion to follow.
        buildPacket(c, copy, type, handleOrOpcode, length, raw);
        c->backlog[slot] = {true, type, size, copy};
        return ZB_OK;
    }

    if (!c->txBuffer || c->txSize == 0) {
        ZB_SoftAssert();
        return ZB_STATUS_INTERNAL_ERROR;
    }
    uint32_t count = size;
    // With a 256-byte driver buffer, an ACL packet with 1021 payload bytes has size 1026. The
    // indicator goes out alone, then the remaining 1025 bytes follow as four chunks of 256 and one
    // of 1.
    if (size > c->txSize) {
        if (recovers(c)) {
            ZB_SoftAssert();
            return ZB_STATUS_INTERNAL_ERROR;
        }
        // The indicator now, header and payload as the segment.
        uint8_t* whole = static_cast<uint8_t*>(ZB_Malloc(size));
        if (!whole) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Malloc failed, unable to segment packet");
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        buildPacket(c, whole, type, handleOrOpcode, length, raw);
        c->txBuffer[0] = whole[0];
        c->segment = whole;
        // The indicator stays at offset 0 of the allocation and is skipped by the cursor, so
        // `segment` remains the pointer that has to be freed.
        c->segmentCursor = 1;
        c->segmentRemaining = size - 1;
        count = 1;
    } else {
        buildPacket(c, c->txBuffer, type, handleOrOpcode, length, raw);
    }

    // The wake line must be up before the first byte is written.
    if (c->variant == Variant::H4BC) wake(c);
    // Set before the driver is called, because the completion may arrive before ZB_Driver_Write
    // returns.
    c->writing = true;
    c->writingType = type;
    ZB_STATUS status = ZB_Driver_Write(c->txBuffer, uint16_t(count));
    // Any result but ZB_OK, including ZB_HCI_TX_COMPLETE, means that no completion will follow.
    // The flag and the time of the last transmission are therefore updated here instead of in
    // txDone.
    if (status != ZB_OK) {
        c->writing = false;
        if (c->variant == Variant::H4BC) c->lastTxMs = ZB_Time_NowMs();
    }
    if (c->segment) {
        // A synchronous driver never calls back: the rest goes out now.
        if (status == ZB_HCI_TX_COMPLETE && c->segmentRemaining) status = writeSegment(c);
        // After ZB_OK the segment is kept, since txDone continues from it.
        if (status != ZB_OK) freeSegment(c);
    }
    // In the error state all input is dropped. Once a command has been sent during recovery, the
    // machine must listen again or the reset response would be lost.
    if (recovers(c) && type == 1 && c->recovering && c->state == ZB_H4_STATE_ERROR) toIdle(c);
    return status;
}

// ---- Resynchronisation (H4) -------------------------------------------------------------------

void resynchronise(Context* c) {
    // Lowered so that sendPacket does not refuse the reset, then raised again so that
    // packetComplete checks the next packet against the reset response instead of delivering it.
    c->resync = false;
    ZB_STATUS status = c->resyncSend ? c->resyncSend() : sendPacket(c, 1, 0x0C03, 0, nullptr);
    c->resync = true;
    // H4DS always completes later, so only 0 is a success there.
    if (status == ZB_OK || (!c->resyncSend && status == ZB_HCI_TX_COMPLETE)) {
        c->state = ZB_H4_STATE_INDICATOR;
        c->wanted = 5;
        armTimer(c, ZB_H4_TIMER_PACKET_LONG);
    } else {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "startResynchronize, ZB_HCIIfc_Send failed %!", unsigned(status));
        // The state is still the error state here, so the next expiry of the timer tries the reset
        // again.
        armTimer(c, ZB_H4_TIMER_ERROR);
    }
}

// ---- Receive machine -------------------------------------------------------------------------------

void packetComplete(Context* c) {
    // Done before any callback, so the machine already waits for the next indicator when the host
    // reacts. Type, length and buffer are left alone and still describe this packet.
    toIdle(c);
    if (c->variant == Variant::H4 || c->variant == Variant::H4DS) {
        if (!c->resync) {
            gCalls.dataReceived(c->type, c->buffer, c->total);
        } else if (isResetResponse(c)) {
            c->resync = false;
            gCalls.deviceHasBeenReset();
        } else {
            // Another packet, such as an event sent before the reset took effect, puts the machine
            // back in the error state, and the timer then sends a new reset.
            c->state = ZB_H4_STATE_ERROR;
            armTimer(c, ZB_H4_TIMER_ERROR);
        }
        return;
    }
    if (c->type == ZB_TRANSPORT_PKT_QMX) {
        // Packets of this type are only traced and never reach the host. This comes before the
        // suspension and recovery checks, so it also holds during both.
        uint8_t reported = c->buffer[0] == 1 ? ZB_TRANSPORT_PKT_QMX_2 : ZB_TRANSPORT_PKT_QMX;
        gCalls.tracePacketReceived(c->buffer, c->total, reported);
        return;
    }
    if (c->routingSuspended) {
        if (c->variant == Variant::VIRT)
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TRANSPORT, "Rx routing suspended during stack termination!\n");
        return;
    }
    // Unlike in H4, the reset response is also passed on below, because the stack sent the command
    // and is waiting for the answer.
    if (c->recovering) {
        if (!isResetResponse(c)) return;
        c->recovering = false;
    }
    gCalls.dataReceived(c->type, c->buffer, c->total);
}

// With `ended`, stops after one packet or at an error (which consumes the
// rest) and reports in `used` how many bytes it took.
uint16_t deliver(Context* c, const uint8_t* bytes, uint32_t count, bool* ended = nullptr, uint32_t* used = nullptr) {
    // State is kept between calls, so a packet may be split anywhere. For 04 0E 04 01 03 0C 00 the
    // indicator asks for 2 header bytes, their length byte asks for 4 more, and the packet
    // completes with a total of 6. Without `ended`, several packets in one call are handled in
    // turn.
    uint32_t i = 0;
    auto stop = [&](bool packetEnded, uint32_t consumed) -> uint16_t {
        if (ended) *ended = packetEnded;
        if (used) *used = consumed;
        return c->wanted ? c->wanted : 5;
    };
    while (i < count) {
        if (recovers(c) && c->recovering) {
            uint64_t ms = 0;
            // The recovery limit is tested only when bytes arrive: from 5001 ms after the first
            // error without a reset response, the failure is fatal.
            if (elapsedMs(c->recoveryStart, &ms) && ms >= 5001)
                ZB_FatalError(c->variant == Variant::H4BC ? ZB_HCITRANS_H4BC_TIMEOUT : ZB_TIMEOUT);
        }
        switch (c->state) {
        case ZB_H4_STATE_INDICATOR: {
            uint8_t b = bytes[i++];
            if (!validIndicator(c, b)) {
                // H4BC knows 7; any other unknown byte is the same error.
                rxError(c, "unknown packet type received %d", b, ZB_H4BC_ERR_PACKET_TYPE);
                // Once an indicator is wrong the packet boundaries are unknown, so the rest of the
                // bytes is given up as well.
                return stop(true, count);
            }
            c->type = b;
            c->wanted = headerLength(b);
            c->stored = 0;
            c->state = ZB_H4_STATE_HEADER;
            // The resynchronising machines (H4, H4DS) give a packet 1 s, the
            // recovering ones 2 s.
            armTimer(c, recovers(c) ? ZB_H4_TIMER_PACKET_LONG : ZB_H4_TIMER_PACKET);
            break;
        }
        case ZB_H4_STATE_HEADER:
        case ZB_H4_STATE_PAYLOAD: {
            // Takes no more than this step needs. If 10 bytes are wanted and 4 are here, `wanted`
            // drops to 6 and the next call goes on behind the stored bytes.
            uint32_t n = count - i < c->wanted ? count - i : c->wanted;
            std::memcpy(c->buffer + c->stored, bytes + i, n);
            c->stored = uint16_t(c->stored + n);
            c->wanted = uint16_t(c->wanted - n);
            i += n;
            if (c->wanted) break;
            if (c->state == ZB_H4_STATE_HEADER) {
                uint16_t header = headerLength(c->type);
                uint16_t payload = payloadLength(c->type, c->buffer);
                uint32_t total = uint32_t(header) + payload;
                // Checked before any payload is copied, which keeps the copy above inside
                // `buffer`.
                if (total > c->limit) {
                    rxError(c, "RxPacketHeader - bogus packet length (%d)", int(total), ZB_H4BC_ERR_BOGUS_LENGTH);
                    return stop(true, count);
                }
                c->total = uint16_t(total);
                c->wanted = payload;
                c->state = ZB_H4_STATE_PAYLOAD;
                // Completed at once: without payload, the machine would otherwise sit in the
                // payload state until the first byte of the next packet arrived.
                if (payload == 0) {
                    packetComplete(c);
                    if (ended) return stop(true, i);
                }
            } else {
                packetComplete(c);
                if (ended) return stop(true, i);
            }
            break;
        }
        case ZB_H4_STATE_ERROR:
            // Bytes are swallowed until the timer or, during recovery, a sent command leaves this
            // state.
            return stop(true, count);
        default:
            ZB_SoftAssert();
            rxError(c, "Invalid receive state %d", c->state, ZB_H4BC_ERR_INVALID_STATE);
            return stop(true, count);
        }
    }
    return stop(false, i);
}

// ---- Receive timer ---------------------------------------------------------------------------------

void timerH4(Context* c) {
    switch (c->state) {
    case 0:
    case ZB_H4_STATE_INDICATOR:
        // In normal operation an expiry between packets is harmless and only rearms the timer.
        // During a resynchronisation it means that the reset went unanswered, so another is sent.
        if (!c->resync) {
            armTimer(c, ZB_H4_TIMER_IDLE);
        } else {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "timed out waiting for reset response");
            resynchronise(c);
        }
        break;
    case ZB_H4_STATE_HEADER:
    case ZB_H4_STATE_PAYLOAD:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Timed out while receiving a packet");
        c->state = ZB_H4_STATE_ERROR;
        c->resync = true;
        armTimer(c, ZB_H4_TIMER_ERROR);
        break;
    case ZB_H4_STATE_ERROR:
        // Without a pending resynchronisation this is the end of the wait after initContext: the
        // machine starts listening and isReady begins to return ZB_OK.
        if (c->resync)
            resynchronise(c);
        else
            toIdle(c);
        break;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Invalid receive state %d", int(c->state));
        ZB_SoftAssert();
        c->state = ZB_H4_STATE_ERROR;
        c->resync = true;
        armTimer(c, ZB_H4_TIMER_ERROR);
        break;
    }
}

void timerRecovering(Context* c) {
    switch (c->state) {
    case 0:
    case ZB_H4_STATE_INDICATOR:
        if (c->recovering)
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "timed out waiting for reset response %d", int(c->state));
        else
            armTimer(c, ZB_H4_TIMER_IDLE);
        break;
    case ZB_H4_STATE_HEADER:
    case ZB_H4_STATE_PAYLOAD:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Timed out while receiving a packet. Current state:%d",
                    int(c->state));
        logSecond(c, "Timed out while receiving a packet. Current state:%d\n", c->state);
        rxErrorDetected(c, ZB_H4BC_ERR_RX_TIMEOUT);
        break;
    case ZB_H4_STATE_ERROR:
        // Ends the wait after initialisation. During recovery the machine stays in the error state
        // until sendPacket has sent a command.
        if (!c->recovering) toIdle(c);
        break;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Invalid receive state %d", int(c->state));
        logSecond(c, "Invalid receive state %d\n", c->state);
        rxErrorDetected(c, ZB_H4BC_ERR_TIMER_STATE);
        break;
    }
}

void timerFired(ZB_DispatchArg* arg) {
    Context* c = contextOf(arg);
    if (!c) return;
    if (recovers(c))
        timerRecovering(c);
    else
        timerH4(c);
}

// ---- Wake line (H4BC) --------------------------------------------------------------------------------

void closeWakeDevice(Context* c) {
    if (c->wakeFd >= 0) ::close(c->wakeFd);
    c->wakeFd = -1;
}

void openWakeDevice(Context* c) {
    // An open descriptor is kept, so repeated calls do not leak one.
    if (c->wakeFd >= 0) return;
    // Opened for writing: the wake line is driven while we hold it.
    c->wakeFd = ::open(tessel::paths::resolve("dev/btwake").c_str(), O_WRONLY | O_CLOEXEC);
    if (c->wakeFd < 0) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Unable to turn on BT)_WAKE signal");
}

void idleCheckFired(ZB_DispatchArg* arg);

// Each check arms the next for as long as the line is held, and wake() starts the chain.
void armIdleCheck(Context* c) {
    Context* self = c;
    ZB_DispatchArg arg{int16_t(sizeof self), &self};
    if (ZB_Dispatch_RegisterTimedFunc(idleCheckFired, &arg, 2, &c->idleCheck) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "ZB_Dispatch_RegisterTimedFunc failed");
}

// Spins until a release in another thread has finished. Otherwise the device could be found open
// here and be closed right afterwards, leaving the line down during the write.
void wake(Context* c) {
    while (c->goingToSleep.load()) sched_yield();
    if (c->awake) return;
    armIdleCheck(c);
    openWakeDevice(c);
    gCalls.powerNote("H4 wake");
    c->awake = true;
}

void idleCheckFired(ZB_DispatchArg* arg) {
    Context* c = contextOf(arg);
    if (!c) return;
    // prepareForSleep may already have released the line; the check then ends without arming
    // another.
    if (gCalls.isWakeLineModel() && !c->awake) return;
    if (ZB_Time_NowMs() - c->lastTxMs > 199) {
        // Raised before `writing` is examined, so a sender that reaches wake() from now on waits
        // for the decision. If a write is in progress the release is undone and checking
        // continues.
        c->goingToSleep.store(true);
        c->awake = false;
        if (!c->writing) {
            closeWakeDevice(c);
            gCalls.powerNote("H4 sleep");
            c->goingToSleep.store(false);
            return;
        }
        c->awake = true;
        c->goingToSleep.store(false);
    }
    armIdleCheck(c);
}

// ---- Operations ------------------------------------------------------------------------------------------

void resetContext(Context* c) {
    // The old timer must not fire into the fresh state.
    if (c->allocated) ZB_Dispatch_CancelFunc(c->timer);
    for (Backlog& b : c->backlog) {
        ZB_Free(b.bytes);
        b = {};
    }
    freeSegment(c);
    c->allocated = true;
    c->wanted = 5;
    c->stored = c->total = 0;
    c->type = 0;
    // Input is ignored until the first timer expiry, which moves the machine to the indicator
    // state. isReady reports initialisation as pending for as long as this state lasts.
    c->state = ZB_H4_STATE_ERROR;
    c->resync = c->recovering = c->routingSuspended = false;
    c->writing = false;
    c->awake = false;
    c->goingToSleep.store(false);
    c->lastTxMs = ZB_Time_NowMs();
    c->timer = 0;
}

ZB_STATUS initContext(Context* c) {
    // Comes before the driver is opened, so that whatever the driver reports from then on meets
    // fresh state and is not wiped.
    resetContext(c);
    if (c->variant == Variant::VIRT) {
        ZB_STATUS status = ZB_Driver_OpenPath();
        if (status != ZB_OK) return status;
    } else {
        ZB_STATUS status = ZB_Driver_OpenSerial(0);
        if (status != ZB_OK) return status;
        // `awake` stays false although the device is now open, so the first send still goes
        // through wake() and starts the idle checks.
        if (c->variant == Variant::H4BC) openWakeDevice(c);
    }
    armTimer(c, ZB_H4_TIMER_ERROR);
    return ZB_STATUS_INITIALIZATION_PENDING;
}

ZB_STATUS terminateContext(Context* c) {
    if (c->allocated) {
        ZB_Dispatch_CancelFunc(c->timer);
        if (c->variant == Variant::H4BC) {
            ZB_Dispatch_CancelFunc(c->idleCheck);
            closeWakeDevice(c);
            c->awake = false;
        }
    }
    return ZB_Driver_Close();
}

void txDone(Context* c, uint8_t* buffer, uint32_t size, ZB_STATUS status) {
    // The buffer is taken over even when no write has finished: ZB_HCITRANS_INITIALIZING only
    // hands over the first buffer and has no completion to report.
    c->txBuffer = buffer;
    c->txSize = size;
    if (status == ZB_HCITRANS_INITIALIZING) return;
    if (recovers(c)) {
        // The idle time before the wake line may drop counts from the end of a write, not from its
        // start.
        c->lastTxMs = ZB_Time_NowMs();
        c->writing = false;
        queueCompletion(c, c->writingType, status);
        return;
    }
    if (!c->writing) ZB_SoftAssert();
    c->writing = false;
    // The packet is over when its last chunk is written or one has failed; what is left of a
    // failed packet is discarded. Otherwise the segment continues below and the host hears nothing
    // yet.
    if (status != ZB_OK || c->segmentRemaining == 0) {
        queueCompletion(c, c->writingType, status);
        freeSegment(c);
        int slot = c->backlog[0].used ? 0 : c->backlog[1].used ? 1 : -1;
        if (slot < 0) return;
        Backlog next = c->backlog[slot];
        // Cleared after the copy, so the bytes have one owner, the segment, and resetContext
        // cannot free them twice.
        c->backlog[slot] = {};
        c->segment = next.bytes;
        // Starts at 0 because a waiting packet has not had its indicator sent, unlike one split by
        // sendPacket.
        c->segmentCursor = 0;
        c->segmentRemaining = next.length;
        c->writingType = next.type;
    }
    ZB_STATUS rc = writeSegment(c);
    if (rc != ZB_OK) {
        // Written at once or failed: report it as an asynchronous write would.
        freeSegment(c);
        // sendPacket already answered ZB_OK for this packet, so the host still expects a
        // completion. A synchronous finish is therefore reported as ZB_OK.
        queueCompletion(c, c->writingType, rc == ZB_HCI_TX_COMPLETE ? ZB_OK : rc);
    }
}

ZB_STATUS prepareForSleep(Context* c) {
    if (!gCalls.isWakeLineModel() || !c->awake) return ZB_OK;
    uint64_t elapsed = ZB_Time_NowMs() - c->lastTxMs;
    // Leaves the controller time after the last write: if 50 ms have passed, it sleeps another 151
    // ms, making 201 in all.
    if (elapsed <= 200) ZB_SleepMs(uint32_t(201 - elapsed));
    c->goingToSleep.store(true);
    c->awake = false;
    closeWakeDevice(c);
    gCalls.powerNote("H4/AP sleep");
    c->goingToSleep.store(false);
    return ZB_OK;
}

ZB_STATUS isReady(const Context* c) {
    return c->state == ZB_H4_STATE_ERROR ? ZB_STATUS_INITIALIZATION_PENDING : ZB_OK;
}

uint16_t maxPacket(void) { return ZB_H4_BUFFER_SIZE; }
ZB_STATUS sleepNothing(void) { return ZB_OK; }

// H4
ZB_STATUS h4Init(void) { return initContext(&gH4); }
ZB_STATUS h4IsReady(void) { return isReady(&gH4); }
ZB_STATUS h4Terminate(void) { return terminateContext(&gH4); }
// The slots of the transport record take no context, so each variant has its own small functions
// that bind one. The null makes the payload come from the host's current request.
ZB_STATUS h4Send(uint8_t t, uint16_t h, uint16_t n) { return sendPacket(&gH4, t, h, n, nullptr); }
void h4TxDone(uint8_t* b, uint32_t n, ZB_STATUS s) { txDone(&gH4, b, n, s); }
uint16_t h4Deliver(const uint8_t* b, uint32_t n) { return deliver(&gH4, b, n); }

// H4BC
ZB_STATUS bcInit(void) { return initContext(&gH4BC); }
ZB_STATUS bcIsReady(void) { return isReady(&gH4BC); }
ZB_STATUS bcTerminate(void) { return terminateContext(&gH4BC); }
ZB_STATUS bcSend(uint8_t t, uint16_t h, uint16_t n) { return sendPacket(&gH4BC, t, h, n, nullptr); }
void bcTxDone(uint8_t* b, uint32_t n, ZB_STATUS s) { txDone(&gH4BC, b, n, s); }
uint16_t bcDeliver(const uint8_t* b, uint32_t n) { return deliver(&gH4BC, b, n); }
ZB_STATUS bcSleep(void) { return prepareForSleep(&gH4BC); }
// Sends the caller's own bytes instead of pulling the payload from the host's request.
ZB_STATUS bcRaw(uint8_t t, uint16_t h, uint16_t n, const uint8_t* b) { return sendPacket(&gH4BC, t, h, n, b); }
// Stays in force until the next initialisation, where resetContext clears it.
void bcSuspend(void) { gH4BC.routingSuspended = true; }

// VIRT
ZB_STATUS virtInit(void) { return initContext(&gVirt); }
ZB_STATUS virtIsReady(void) { return isReady(&gVirt); }
ZB_STATUS virtTerminate(void) { return terminateContext(&gVirt); }
ZB_STATUS virtSend(uint8_t t, uint16_t h, uint16_t n) { return sendPacket(&gVirt, t, h, n, nullptr); }
void virtTxDone(uint8_t* b, uint32_t n, ZB_STATUS s) { txDone(&gVirt, b, n, s); }
uint16_t virtDeliver(const uint8_t* b, uint32_t n) { return deliver(&gVirt, b, n); }
ZB_STATUS virtRaw(uint8_t t, uint16_t h, uint16_t n, const uint8_t* b) { return sendPacket(&gVirt, t, h, n, b); }
void virtSuspend(void) { gVirt.routingSuspended = true; }

} // namespace

const HciTransport_t ZB_H4Transport = {
    ZB_TRANSPORT_KIND_H4, "H4", h4Init, h4IsReady, h4Terminate, maxPacket, h4Send,
    h4TxDone, h4Deliver, sleepNothing, nullptr, nullptr, nullptr,
};

const HciTransport_t ZB_H4BCTransport = {
    ZB_TRANSPORT_KIND_H4BC, "H4BC", bcInit, bcIsReady, bcTerminate, maxPacket, bcSend,
    bcTxDone, bcDeliver, bcSleep, bcRaw, bcSuspend, nullptr,
};

// VIRT has no wake line to release, so its sleep slot does nothing, while the raw send and suspend
// slots are filled as in H4BC.
const HciTransport_t ZB_VirtTransport = {
    ZB_TRANSPORT_KIND_VIRT, "VIRT", virtInit, virtIsReady, virtTerminate, maxPacket, virtSend,
    virtTxDone, virtDeliver, sleepNothing, virtRaw, virtSuspend, nullptr,
};

// Replaces the whole table at once, for all variants. A table passed in needs each entry filled,
// since the calls are made without a null check.
void ZB_H4_SetCallsForTesting(const ZB_H4Calls* calls) { gCalls = calls ? *calls : kDefaultCalls; }

const ZB_H4Calls& ZB_H4_Calls(void) { return gCalls; }

// A kind that is not listed gives the state of H4.
ZB_H4RxSnapshot ZB_H4_Snapshot(uint32_t transportKind) {
    const Context* c = transportKind == ZB_TRANSPORT_KIND_H4BC ? &gH4BC
                       : transportKind == ZB_TRANSPORT_KIND_VIRT ? &gVirt
                       : transportKind == ZB_TRANSPORT_KIND_H4DS ? &gH4DS
                                                                 : &gH4;
    return {c->allocated, c->state,      c->type,       c->wanted,           c->stored,
            c->total,     c->resync,     c->recovering, c->routingSuspended, c->awake};
}

void ZB_H4_InnerStart(uint16_t maxPacket, ZB_STATUS (*resyncSend)(void)) {
    Context* c = &gH4DS;
    resetContext(c);
    // Set after resetContext, which leaves the limit and the send function alone. A larger request
    // is cut to the buffer size.
    c->limit = maxPacket < ZB_H4_BUFFER_SIZE ? maxPacket : ZB_H4_BUFFER_SIZE;
    c->resyncSend = resyncSend;
    // Goes straight to waiting for an indicator, without the initial wait that initContext
    // imposes.
    toIdle(c);
}

void ZB_H4_InnerStop(void) {
    if (gH4DS.allocated) ZB_Dispatch_CancelFunc(gH4DS.timer);
}

// Takes at most one packet per call, so the caller must come again with the bytes after those
// used. Given two 7-byte packets at once, it returns 7 with `ended` true. After an error it
// reports all bytes as used.
uint32_t ZB_H4_InnerDeliver(const uint8_t* bytes, uint32_t count, bool* ended) {
    bool end = false;
    uint32_t used = 0;
    deliver(&gH4DS, bytes, count, &end, &used);
    if (ended) *ended = end;
    return used;
}

uint32_t ZB_H4_PacketSize(uint8_t type, uint16_t length) { return packetSize(&gH4, type, length); }

// Uses the H4 layout, as ZB_H4_PacketSize does, so `out` must have room for the size which that
// function returns. The payload is pulled from the host's current request.
void ZB_H4_BuildPacket(uint8_t* out, uint8_t type, uint16_t handleOrOpcode, uint16_t length) {
    buildPacket(&gH4, out, type, handleOrOpcode, length, nullptr);
}
