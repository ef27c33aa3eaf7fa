// AVDTP's message layer: labels, one command outstanding per channel, the
// transmit queue cut into packets of the peer's MTU, reassembly, the command
// time-out with its local answer, and the receive dispatch.
#include <cstring>

#include "bluetooth/stack/profiles/avdtp/zb_avdtp_internal.h"

namespace avdtp {

namespace {

// Outgoing messages are built by the send functions, passed with their ownership to QueueSignal
// and written one packet at a time; SignalWriteCfm, the write completion, sends the next packet or
// starts the next message. SendCommand adds a timer and an outstanding label, which RecvSignal
// clears when a response with that label arrives. Incoming packets enter at SignalingRecvInd, are
// joined if fragmented, and go through RecvSignal to a handler chosen by signal number. The shared
// state sits in the channel's SignalInfo record, looked up by CID. When gTap is set, it takes the
// packets in place of L2CAP.
ZB_AVDTP_PacketTap gTap = nullptr;

// Travels through the dispatcher to CommandTimeout, which looks the channel up again by CID
// because the record may be gone by then, and needs the label and signal to build its local
// reject.
struct TimerArg {
    uint16_t cid;
    uint8_t label;
    uint8_t signal;
};

// The floor also matters to SendFragment, which subtracts 3 from the result: a recorded MTU of 0
// gives 48, while 672 stays 672.
uint16_t effectiveMtu(const SignalInfo* info) {
    // Nothing smaller than the L2CAP minimum is ever negotiated; a record
    // without an MTU yet must not divide by zero.
    return info->peerMtu < 48 ? 48 : info->peerMtu;
}

// The table is indexed by signal number, so its order must follow the numbers from 0 to
// kDelayReport; larger numbers give UNKNOWN without touching it.
const char* signalName(uint8_t signal) {
    static const char* const names[] = {"",      "DISCOVER",   "GET_CAPABILITIES", "SET_CONFIGURATION",
                                        "GET_CONFIGURATION", "RECONFIGURE", "OPEN", "START", "CLOSE", "SUSPEND",
                                        "ABORT", "SECURITY_CONTROL", "GET_ALL_CAPABILITIES", "DELAYREPORT"};
    return signal <= kDelayReport ? names[signal] : "UNKNOWN";
}

void SignalWriteCfm(uint16_t cid, ZB_MBUF* buffer, uint16_t length, ZB_STATUS status);
bool SendFragment(SignalInfo* info);

// Hands one packet (prefix bytes, then `n` message bytes from `body`) to L2CAP.
ZB_STATUS writePacket(SignalInfo* info, const uint8_t* prefix, uint8_t prefixLength, const uint8_t* body,
                      uint16_t n) {
    // With a tap set, the packet is first made contiguous, on the stack up to 1028 bytes and on
    // the heap beyond that. A tap result other than ZB_OK is returned like a refused L2CAP write,
    // and no completion follows.
    if (gTap != nullptr) {
        uint8_t packet[1024 + 4];
        uint8_t* out = packet;
        uint8_t* heap = nullptr;
        if (prefixLength + n > static_cast<int>(sizeof packet)) {
            heap = static_cast<uint8_t*>(ZB_Malloc(prefixLength + n));
            if (heap == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
            out = heap;
        }
        std::memcpy(out, prefix, prefixLength);
        if (n != 0) std::memcpy(out + prefixLength, body, n);
        const ZB_STATUS status = gTap(info->cid, out, static_cast<uint16_t>(prefixLength + n));
        ZB_Free(heap);
        if (status != ZB_OK) return status;
        // As L2CAP would, the completion comes after the write returned.
        const uint16_t cid = info->cid;
        const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof cid), const_cast<uint16_t*>(&cid)};
        // The null buffer tells SignalWriteCfm that there is no chain to free. Going through the
        // dispatcher keeps SendFragment from being entered again before it has returned.
        return ZB_Dispatch_RegisterFunc(
            [](ZB_DispatchArg* a) { SignalWriteCfm(*static_cast<uint16_t*>(a->data), nullptr, 0, ZB_OK); }, &arg,
            nullptr);
    }
    ZB_MBUF* chain = ZB_MBUF_Alloc(2);
    if (chain == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    // The prefix is copied because it can be a local array of SendFragment. The body is only
    // referenced, so the head message's bytes must stay allocated until SignalWriteCfm has run for
    // this packet.
    ZB_STATUS status = ZB_MBUF_Append(chain, prefix, prefixLength, ZB_MBUF_COPY);
    if (status == ZB_OK && n != 0) status = ZB_MBUF_Append(chain, body, n, ZB_MBUF_REF);
    if (status == ZB_OK) status = ZB_L2CAP_WriteMBUF(SignalWriteCfm, info->cid, nullptr, chain, false);
    // After a failure the chain still belongs to this function and is freed here; once the write
    // is accepted, SignalWriteCfm frees it.
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "L2CAP Write failed: %!", unsigned(status));
        ZB_MBUF_Free(chain);
        return status;
    }
    info->packetChain = chain;
    return ZB_OK;
}

// Clears the progress counters together with the head, since they describe that message alone and
// the next one must begin at offset 0.
void dropHead(SignalInfo* info) {
    QueuedSignal* head = info->queue;
    if (head == nullptr) return;
    info->queue = head->next;
    ZB_Free(head->bytes);
    ZB_Free(head);
    info->fragmentsToSend = 0;
    info->sentOffset = 0;
}

// Starts the head message: its fragment count, then its first packet.
bool SendNextSignal(SignalInfo* info) {
    QueuedSignal* head = info->queue;
    if (head == nullptr) return true;
    const uint16_t mtu = effectiveMtu(info);
    // A packet carries at most mtu - 1 message bytes: later packets spend one byte on their
    // header, and the start packet spends one on the fragment count. With an MTU of 48, a message
    // of 100 bytes gives 100 / 47 + 1 = 3 packets, holding 47, 47 and 6 bytes.
    const uint32_t fragments = head->length / (mtu - 1u) + 1u;
    info->fragmentsToSend = static_cast<uint8_t>(fragments > 255 ? 255 : fragments);
    info->sentOffset = 0;
    return SendFragment(info);
}

// Sends the next packet of the head message; false (the head dropped) when
// the write was refused.
bool SendFragment(SignalInfo* info) {
    QueuedSignal* head = info->queue;
    const uint16_t mtu = effectiveMtu(info);
    ZB_STATUS status;
    // Offset 0 marks a message not yet begun, which goes out whole or as a start packet; any other
    // offset continues it.
    if (info->sentOffset == 0) {
        if (info->fragmentsToSend <= 1) {
            status = writePacket(info, head->bytes, 0, head->bytes, head->length);
            info->sentOffset = head->length;
        } else {
            info->header = head->bytes[0];
            // Packet type 1 goes into bits 2 and 3 of the first byte, and the fragment count is
            // inserted before the signal. A message whose first byte is 0x20, cut into three,
            // starts with 0x24, 3 and the signal.
            const uint8_t prefix[3] = {static_cast<uint8_t>(info->header | 0x04), info->fragmentsToSend,
                                       head->bytes[1]};
            const uint16_t n = static_cast<uint16_t>(mtu - 3);
            status = writePacket(info, prefix, 3, head->bytes + 2, n);
            // The count byte is not part of the message, so a full packet of 48 bytes moves the
            // offset by 47.
            info->sentOffset = static_cast<uint16_t>(mtu - 1);
        }
    } else {
        // fragmentsToSend still includes the packet about to go, so 1 means the last one, marked
        // as type 3 (0x0C) instead of type 2 (0x08).
        const bool last = info->fragmentsToSend == 1;
        const uint8_t prefix[1] = {static_cast<uint8_t>(info->header | (last ? 0x0C : 0x08))};
        const uint16_t left = static_cast<uint16_t>(head->length - info->sentOffset);
        const uint16_t n = left < mtu - 1 ? left : static_cast<uint16_t>(mtu - 1);
        const uint16_t offset = info->sentOffset;
        info->sentOffset = static_cast<uint16_t>(info->sentOffset + n);
        status = writePacket(info, prefix, 1, head->bytes + offset, n);
    }
    // There is no retry: the whole message is dropped, even if earlier packets of it have gone
    // out, and the caller moves on to the next message.
    if (status != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "SendFragment failed");
        dropHead(info);
        return false;
    }
    return true;
}

// Starts messages until one goes out or none is left.
void startSending(SignalInfo* info) {
    while (info->queue != nullptr && !SendNextSignal(info)) {
    }
}

// Drives the queue, one completion per packet. The chain is freed before the channel lookup,
// because it must be released even when the channel has gone. The packet is then counted off:
// three fragments run 3, 2, 1, 0, and at 0 the message bytes are no longer referenced and can be
// dropped.
void SignalWriteCfm(uint16_t cid, ZB_MBUF* buffer, uint16_t /*length*/, ZB_STATUS /*status*/) {
    if (buffer != nullptr) ZB_MBUF_Free(buffer);
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No signalling channel found for CID %d", int(cid));
        return;
    }
    if (info->packetChain == buffer) info->packetChain = nullptr;
    if (info->queue == nullptr) return;
    if (info->fragmentsToSend == 0) ZB_SoftAssert();
    else --info->fragmentsToSend;
    if (info->fragmentsToSend == 0) {
        dropHead(info);
        startSending(info);
    } else if (!SendFragment(info)) {
        startSending(info);
    }
}

void CommandTimeout(ZB_DispatchArg* arg);

// Records the connect-event count, by which CommandTimeout can tell that a connection event came
// during the wait. An older timer is cancelled first, so a channel has at most one.
void armTimer(SignalInfo* info, const TimerArg& t) {
    Context* c = ctx();
    info->connectEventSnapshot = c->connectEvents;
    if (info->commandTimer != 0) ZB_Dispatch_CancelFunc(info->commandTimer);
    info->commandTimer = 0;
    const auto* config = static_cast<const uint8_t*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_AVDTP));
    // Without a configuration table the wait is 100 ticks. With one, the two bytes at offset 4
    // decide, and a configured 0 becomes 20.
    uint16_t ticks = 100;
    if (config != nullptr) {
        uint16_t configured = 0;
        std::memcpy(&configured, config + 4, 2);
        ticks = configured == 0 ? 20 : configured;
    }
    const ZB_DispatchArg a = {static_cast<int16_t>(sizeof t), const_cast<TimerArg*>(&t)};
    ZB_Dispatch_RegisterTimedFunc(CommandTimeout, &a, ticks, &info->commandTimer);
}

void CommandTimeout(ZB_DispatchArg* arg) {
    if (ctx() == nullptr || arg == nullptr || arg->size != static_cast<int16_t>(sizeof(TimerArg))) return;
    TimerArg t;
    std::memcpy(&t, arg->data, sizeof t);
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(t.cid);
    // A label that no longer matches belongs to a command already answered, so the late time-out
    // is ignored.
    if (info == nullptr || info->outstandingLabel != t.label) return;
    // This timer has fired, so its id is cleared before armTimer could try to cancel it.
    info->commandTimer = 0;
    Context* c = ctx();
    // While the two connection counts differ, or connectEvents has moved since the timer was
    // armed, the wait starts over with the same label and signal instead of failing the command.
    if (c->connectRequests != c->connectEvents || c->connectEvents != info->connectEventSnapshot) {
        armTimer(info, t);
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Didn't get command response to transaction %d within timeout period",
                int(t.label));
    uint8_t message[4];
    uint16_t length = 0;
    message[length++] = static_cast<uint8_t>((t.label << 4) | kReject);
    message[length++] = t.signal;
    // Rejects of these four signals carry a category or SEID byte ahead of the error, so a zero
    // fills that place: four bytes here, three for the other signals.
    if (t.signal == kSetConfiguration || t.signal == kReconfigure || t.signal == kStart || t.signal == kSuspend)
        message[length++] = 0;
    message[length++] = ZB_AVDTP_ERR_TIMEOUT;
    // Going through RecvSignal clears the outstanding label and reaches the same handler as a
    // reject from the peer would.
    RecvSignal(t.cid, message, length);
}

// Indexed by signal number, so entries cannot be reordered. Slot 0 has no handler; RecvSignal
// checks the range before indexing.
const Handler kHandlers[] = {nullptr,          Recv_Discover, Recv_GetCaps, Recv_SetConfig, Recv_GetConfig,
                             Recv_Reconfigure, Recv_Open,     Recv_Start,   Recv_Close,     Recv_Suspend,
                             Recv_Abort,       Recv_SecurityControl, Recv_GetAllCaps, Recv_DelayReport};

// Asks for at least one byte, so that a null result means out of memory and not an empty request.
uint8_t* newMessage(uint16_t length) {
    auto* m = static_cast<uint8_t*>(ZB_Malloc(length == 0 ? 1 : length));
    return m;
}

} // namespace

// Labels have four bits and run from 0 to 15. When the counter wraps from 255 to 0 the sequence
// still goes from 15 to 0, as 256 is a multiple of 16.
uint8_t NextLabel(SignalInfo* info) {
    if (info == nullptr) return 0;
    info->labelCounter = static_cast<uint8_t>(info->labelCounter + 1);
    return static_cast<uint8_t>(info->labelCounter % 16);
}

// Takes over `message` on every path: it is freed here on failure and otherwise by dropHead. ZB_OK
// means the message was queued; a write refused after that drops it in startSending and does not
// change the result.
ZB_STATUS QueueSignal(uint16_t cid, uint8_t* message, uint16_t length) {
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Signalling info not found for CID %d", int(cid));
        ZB_Free(message);
        return ZB_STATUS_INVALID_CID;
    }
    auto* q = static_cast<QueuedSignal*>(ZB_Calloc(sizeof(QueuedSignal)));
    if (q == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Out of memory!");
        ZB_Free(message);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    q->bytes = message;
    q->length = length;
    QueuedSignal** tail = &info->queue;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = q;
    // If the new entry is the head, nothing was in flight and sending starts now. Otherwise
    // SignalWriteCfm reaches it when the earlier messages are done.
    if (info->queue == q) startSending(info);
    return ZB_OK;
}

// Refuses a second command while one is outstanding. The message is freed on that path too, so a
// caller must not touch it after the call whatever the result. An unknown CID is left to
// QueueSignal to report.
ZB_STATUS SendCommand(uint16_t cid, uint8_t label, uint8_t signal, uint8_t* message, uint16_t length) {
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info != nullptr && info->outstandingLabel != kNone) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "cmdPending t:%d", int(info->outstandingLabel));
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Outstanding command pending on CID: %d", int(cid));
        ZB_Free(message);
        return ZB_BUSY_FAIL;
    }
    const ZB_STATUS status = QueueSignal(cid, message, length);
    if (status != ZB_OK) return status;
    // The queue may have dropped the record's head on a failed write, but
    // the record itself stays.
    info = ZB_AVDTP_FindSignalInfo(cid);
    if (info != nullptr) {
        // Armed even if the write was refused and the message dropped: the time-out then answers
        // the command locally.
        armTimer(info, TimerArg{cid, label, signal});
        info->outstandingLabel = label;
    }
    return ZB_OK;
}

// Clearing the label along with the timer lets SendCommand accept the next command and makes a
// time-out already under way fail its label comparison.
void CancelCommandTimer(SignalInfo* info) {
    if (info->commandTimer != 0) ZB_Dispatch_CancelFunc(info->commandTimer);
    info->commandTimer = 0;
    info->outstandingLabel = kNone;
}

// A label must fit four bits, a signal and a SEID six. No result is returned, so the builders do
// not branch on it.
static void checkBuild(uint8_t label, uint8_t signal, uint8_t seid) {
    if (label > 15 || signal > 63 || seid > 63) ZB_SoftAssert();
}

ZB_STATUS sendSimpleCommand(uint16_t cid, uint8_t label, uint8_t signal) {
    checkBuild(label, signal, 0);
    uint8_t* m = newMessage(2);
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    // The low four bits stay 0, which means a single packet holding a command: label 5 gives 0x50.
    m[0] = static_cast<uint8_t>(label << 4);
    m[1] = signal;
    return SendCommand(cid, label, signal, m, 2);
}

ZB_STATUS sendSeidCommand(uint16_t cid, uint8_t label, uint8_t signal, uint8_t seid) {
    return sendSeidListCommand(cid, label, signal, &seid, 1);
}

ZB_STATUS sendSeidListCommand(uint16_t cid, uint8_t label, uint8_t signal, const uint8_t* seids, uint8_t count) {
    checkBuild(label, signal, 0);
    uint8_t* m = newMessage(static_cast<uint16_t>(2 + count));
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    m[0] = static_cast<uint8_t>(label << 4);
    m[1] = signal;
    for (uint8_t i = 0; i < count; ++i) {
        checkBuild(0, 0, seids[i]);
        // A SEID sits in the upper six bits of its byte, so 5 becomes 0x14.
        m[2 + i] = static_cast<uint8_t>(seids[i] << 2);
    }
    return SendCommand(cid, label, signal, m, static_cast<uint16_t>(2 + count));
}

ZB_STATUS sendSetConfigCommand(uint16_t cid, uint8_t label, uint8_t acpSeid, uint8_t intSeid,
                               const ZB_AVDTP_CAP* caps, uint8_t count) {
    checkBuild(label, kSetConfiguration, acpSeid);
    checkBuild(0, 0, intSeid);
    // The two header bytes and the two SEIDs precede the capabilities. This figure sizes the
    // buffer; the length sent is the writer's final position.
    const uint16_t length = static_cast<uint16_t>(4 + ZB_AVDTP_CapsEncodedSize(caps, count));
    uint8_t* m = newMessage(length);
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_AVDTP_WRITER w = ZB_AVDTP_Writer(m, length);
    ZB_AVDTP_WriteU8(&w, static_cast<uint8_t>(label << 4));
    ZB_AVDTP_WriteU8(&w, kSetConfiguration);
    ZB_AVDTP_WriteU8(&w, static_cast<uint8_t>(acpSeid << 2));
    ZB_AVDTP_WriteU8(&w, static_cast<uint8_t>(intSeid << 2));
    ZB_AVDTP_EncodeCaps(&w, caps, count, true);
    return SendCommand(cid, label, kSetConfiguration, m, w.pos);
}

// Error 0 gives a two-byte accept, anything else a three-byte reject ending in the error.
// Responses go straight to QueueSignal, since neither the limit of one command nor the timer
// applies to them.
ZB_STATUS sendSimpleResponse(uint16_t cid, uint8_t label, uint8_t signal, uint8_t error) {
    checkBuild(label, signal, 0);
    uint8_t* m = newMessage(3);
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    m[0] = static_cast<uint8_t>((label << 4) | (error == 0 ? kAccept : kReject));
    m[1] = signal;
    m[2] = error;
    return QueueSignal(cid, m, error == 0 ? 2 : 3);
}

// The SEID, shifted to its place on the wire, takes the byte that sendCategoryResponse calls the
// category. An accept carries neither.
ZB_STATUS sendSeidResponse(uint16_t cid, uint8_t label, uint8_t signal, uint8_t seid, uint8_t error) {
    if (error == 0) return sendSimpleResponse(cid, label, signal, 0);
    return sendCategoryResponse(cid, label, signal, static_cast<uint8_t>(seid << 2), error);
}

ZB_STATUS sendCategoryResponse(uint16_t cid, uint8_t label, uint8_t signal, uint8_t category, uint8_t error) {
    if (error == 0) return sendSimpleResponse(cid, label, signal, 0);
    checkBuild(label, signal, 0);
    uint8_t* m = newMessage(4);
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    m[0] = static_cast<uint8_t>((label << 4) | kReject);
    m[1] = signal;
    m[2] = category;
    m[3] = error;
    return QueueSignal(cid, m, 4);
}

ZB_STATUS sendCapsResponse(uint16_t cid, uint8_t label, uint8_t signal, const ZB_AVDTP_CAP* caps, uint8_t count,
                           bool all) {
    checkBuild(label, signal, 0);
    const uint16_t length = static_cast<uint16_t>(2 + ZB_AVDTP_CapsEncodedSize(caps, count));
    uint8_t* m = newMessage(length);
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_AVDTP_WRITER w = ZB_AVDTP_Writer(m, length);
    ZB_AVDTP_WriteU8(&w, static_cast<uint8_t>((label << 4) | kAccept));
    ZB_AVDTP_WriteU8(&w, signal);
    ZB_AVDTP_EncodeCaps(&w, caps, count, all);
    return QueueSignal(cid, m, w.pos);
}

ZB_STATUS sendDataResponse(uint16_t cid, uint8_t label, uint8_t signal, const uint8_t* data, uint16_t length) {
    checkBuild(label, signal, 0);
    uint8_t* m = newMessage(static_cast<uint16_t>(2 + length));
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    m[0] = static_cast<uint8_t>((label << 4) | kAccept);
    m[1] = signal;
    if (length != 0) std::memcpy(m + 2, data, length);
    return QueueSignal(cid, m, static_cast<uint16_t>(2 + length));
}

// The signal is masked to its six bits: an unrecognized 0x4E is answered as 0x0E.
ZB_STATUS sendGeneralReject(uint16_t cid, uint8_t label, uint8_t signal) {
    uint8_t* m = newMessage(2);
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    m[0] = static_cast<uint8_t>((label << 4) | kGeneralReject);
    m[1] = static_cast<uint8_t>(signal & 0x3F);
    return QueueSignal(cid, m, 2);
}

// A missing or zero error byte is replaced by an error code, so that a reject cannot look like
// success to the callbacks.
uint8_t readRejectError(ZB_AVDTP_READER* reader) {
    if (ZB_AVDTP_ReaderLeft(*reader) < 1) return ZB_AVDTP_ERR_BAD_LENGTH;
    const uint8_t error = ZB_AVDTP_ReadU8(reader);
    return error == 0 ? ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT : error;
}

void SignalingRecvInd(uint16_t cid, const uint8_t* data, uint16_t length) {
    // Channels outlive a deregistration until L2CAP closes them.
    if (ctx() == nullptr) return;
    if (data == nullptr) {
        ZB_SoftAssert();
        return;
    }
    if (length == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid packet length!");
        return;
    }
    // Bits 2 and 3 give the packet type: 0 single, 1 start, 2 continue, 3 end.
    const uint8_t type = static_cast<uint8_t>((data[0] >> 2) & 0x03);
    if (type == 0) {
        RecvSignal(cid, data, length);
        return;
    }
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Packet received on invalid CID");
        return;
    }
    const uint8_t label = static_cast<uint8_t>(data[0] >> 4);
    // A null reassembly pointer marks that no message is being joined, so the pointer and the
    // counters are reset together.
    auto drop = [info] {
        ZB_Free(info->reassembly);
        info->reassembly = nullptr;
        info->fragmentsExpected = 0;
        info->filled = 0;
        info->spaceLeft = 0;
    };
    if (type == 1) {
        if (length <= 2) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid packet length!");
            drop();
            return;
        }
        if (info->reassembly != nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected START fragment! - discarding previous packet");
            drop();
        }
        const uint8_t count = data[1];
        if (count == 0) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid number of packets (0)!");
            drop();
            return;
        }
        // The start packet is taken as the largest: 48 bytes announcing 3 packets reserve 3 * 47 =
        // 141 bytes. A size over 65535 is treated like a failed allocation, because `filled` has
        // 16 bits.
        const uint32_t size = uint32_t(count) * (length - 1u);
        info->reassembly = size <= 0xFFFF ? static_cast<uint8_t*>(ZB_Malloc(size)) : nullptr;
        if (info->reassembly == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not allocate reassembly buffer!");
            uint8_t* m = newMessage(3);
            if (m != nullptr) {
                m[0] = static_cast<uint8_t>((label << 4) | kReject);
                m[1] = data[2];
                m[2] = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
                QueueSignal(cid, m, 3);
            }
            return;
        }
        // Rebuilds the message header without the count byte. The start bits stay in byte 0, but
        // RecvSignal reads only the label and the low two bits.
        info->reassembly[0] = data[0];
        info->reassembly[1] = data[2];
        std::memcpy(info->reassembly + 2, data + 3, length - 3u);
        // For that 48-byte start packet, 47 bytes are filled, 94 are left and 2 more packets are
        // expected.
        info->filled = static_cast<uint16_t>(length - 1);
        info->spaceLeft = int32_t(size) - int32_t(length - 1);
        info->fragmentsExpected = static_cast<uint8_t>(count - 1);
        info->reassemblyLabel = label;
        return;
    }
    if (info->reassembly == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected packet fragment!");
        return;
    }
    if (label != info->reassemblyLabel) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid transaction number in fragment");
        drop();
        return;
    }
    const uint16_t n = static_cast<uint16_t>(length - 1);
    if (int32_t(n) > info->spaceLeft) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Buffer overflow !");
        drop();
        return;
    }
    if (n != 0) std::memcpy(info->reassembly + info->filled, data + 1, n);
    info->filled = static_cast<uint16_t>(info->filled + n);
    info->spaceLeft -= n;
    // Read before the decrement, because an end packet fits only when exactly one was still
    // expected. The count stops at 0 instead of wrapping to 255.
    const bool wasLast = info->fragmentsExpected == 1;
    if (info->fragmentsExpected != 0) --info->fragmentsExpected;
    if (type == 2) return;
    if (!wasLast) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Incorrect number of packet fragments - dropping packet!");
        drop();
        return;
    }
    // The buffer is detached before the dispatch, so anything the handler sets off finds no
    // reassembly in progress and cannot free these bytes a second time. `info` is not used after
    // RecvSignal.
    uint8_t* message = info->reassembly;
    const uint16_t filled = info->filled;
    info->reassembly = nullptr;
    info->filled = 0;
    info->spaceLeft = 0;
    RecvSignal(cid, message, filled);
    ZB_Free(message);
}

// Takes whole messages from single packets, from reassembly and from CommandTimeout. At least one
// byte must be present, since the label is read even when the header is too short.
void RecvSignal(uint16_t cid, const uint8_t* message, uint16_t length) {
    if (length < 2) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Error parsing AVDTP Signal header");
        sendGeneralReject(cid, static_cast<uint8_t>(message[0] >> 4), 0);
        return;
    }
    const uint8_t label = static_cast<uint8_t>(message[0] >> 4);
    const uint8_t type = static_cast<uint8_t>(message[0] & 0x03);
    const uint8_t signal = message[1];
    if (type != kCommand) {
        SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
        // Done before the handler runs, so that a callback can send the next command from inside
        // it; SendCommand would otherwise refuse it as busy. A response with another label leaves
        // the timer running.
        if (info != nullptr && info->outstandingLabel == label) CancelCommandTimer(info);
    }
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "AVDTP receive %s msgType:%d transaction:%d)\n", signalName(signal), int(type),
                int(label));
    if (signal >= kDiscover && signal <= kDelayReport) {
        ZB_AVDTP_READER reader = ZB_AVDTP_Reader(message + 2, static_cast<uint16_t>(length - 2));
        // The result is only logged here; any answer to the peer comes from the handler or the
        // application.
        const uint8_t result = kHandlers[signal](cid, &reader, label, type);
        if (result != 0) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Error on receipt (%s) - %d", signalName(signal), int(result));
        return;
    }
    if (signal == 0xFF && type != kCommand) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Got general reject message");
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unrecognized command %d!", int(signal));
    // Only commands are answered: a general reject answering a peer's
    // general reject (or response) of an unknown signal would be answered
    // the same way, and the two ends would never stop.
    if (type == kCommand) sendGeneralReject(cid, label, signal);
}

} // namespace avdtp

using namespace avdtp;

void ZB_AVDTP_SetPacketTapForTesting(ZB_AVDTP_PacketTap tap) { gTap = tap; }

void ZB_AVDTP_SignalingRecvIndForTesting(uint16_t cid, const uint8_t* data, uint16_t length) {
    SignalingRecvInd(cid, data, length);
}

bool ZB_AVDTP_ReassemblingForTesting(uint16_t cid) {
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    return info != nullptr && info->reassembly != nullptr;
}

// Creates a channel record without a connection, so that packets can be fed in and caught by the
// tap. The MTU is stored as given; effectiveMtu raises small values when sending.
ZB_STATUS ZB_AVDTP_AttachSignallingForTesting(uint16_t cid, const uint8_t* address, uint16_t peerMtu,
                                              uint16_t* a2dpHandle) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = AllocSignal(cid, address);
    if (info == nullptr) return ZB_AVDTP_OUT_OF_RESOURCES;
    info->peerMtu = peerMtu;
    if (a2dpHandle != nullptr) *a2dpHandle = info->a2dpHandle;
    return ZB_OK;
}
