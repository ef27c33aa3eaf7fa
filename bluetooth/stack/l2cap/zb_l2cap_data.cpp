// L2CAP channel data write and delivery.
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr uint8_t kStateConfiguring = 3;
constexpr uint8_t kStateOpen = 4;
constexpr uint8_t kStateReconfiguring = 5;
constexpr uint8_t kReasonRemoteUserTerminated = 0x13;

bool isDynamicKind(uint32_t kind) { return kind == ZB_L2CAP_CHANNEL_CO || kind == ZB_L2CAP_CHANNEL_BRINDLE; }

void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A request over caller storage; cells follow the header (ZB_MBUF_Cells).
void initRequest(ZB_L2CAP_TX_REQUEST* request, ZB_L2CAP_CHANNEL* channel, uint8_t cells) {
    std::memset(request, 0, sizeof *request);
    ZB_MBUF_Init(&request->mbuf, cells);
    if (channel != nullptr) {
        request->packetAttribute = channel->packetAttribute;
        channel->packetAttribute = 0;
        request->transmitHook = channel->transmitHook;
        channel->transmitHook = nullptr;
    }
}

bool reliableOf(const ZB_L2CAP_CHANNEL* channel) {
    const ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    return d != nullptr && d->outFlushTimeout == ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
}

void completeLater(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr) return;
    uint16_t cid = 0;
    std::memcpy(&cid, arg->data, sizeof cid);
    ZB_ChanMan_CompleteWrite(cid);
}

void setPending(ZB_L2CAP_CHANNEL* channel, ZB_L2CAP_WRITE_COMPLETE_CB cb, ZB_MBUF* mbuf, uint16_t length) {
    channel->writeCompleteCb = cb;
    channel->pendingMbuf = mbuf;
    channel->pendingLength = length;
}

// The next piece of an SDU for the K-frame and segmenting writers.
uint16_t pull(ZB_MBUF* mbuf, uint8_t* into, uint16_t want) {
    const uint16_t got = ZB_MBUF_PullBytes(into, mbuf, want);
    if (got < want)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "Failed to get the full payload size (%d), only got %d bytes", int(want), int(got));
    return got;
}

} // namespace

// ---- Write ------------------------------------------------------------------------------

ZB_STATUS ZB_L2CAP_WriteMBUF(ZB_L2CAP_WRITE_COMPLETE_CB writeCompleteCb, uint16_t cid,
                             ZB_HCI_CONNECTION* connection, ZB_MBUF* mbuf, bool reportImmediate) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) return ZB_STATUS_CID_NOT_FOUND;
    if (mbuf == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const bool dynamic = isDynamicKind(channel->kind);
    if (dynamic) {
        const uint8_t state = channel->dynamicPart != nullptr ? channel->dynamicPart->state : 0;
        if (state != kStateConfiguring && state != kStateOpen && state != kStateReconfiguring) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_CID_NOT_FOUND,
                   "ZB_L2CAP_WriteMBUF, channel is not OPEN (%d)", int(state));
            return ZB_STATUS_CID_NOT_FOUND;
        }
    } else if (channel->kind != ZB_L2CAP_CHANNEL_FIXED) {
        return ZB_STATUS_CID_NOT_FOUND;
    }
    if (channel->writeCompleteCb != nullptr || channel->pendingMbuf != nullptr) return ZB_STATUS_WRITE_IN_PROGRESS;

    const uint16_t length = mbuf->totalLen;
    ZB_STATUS status;
    if (!dynamic) status = ZB_ConnectMan_WriteFixedMBUF(channel, connection, mbuf);
    else if (channel->dynamicPart->mode == ZB_L2CAP_MODE_ERTM) status = ZB_L2CAP_SegmentWriteMBUF(channel, mbuf);
    else if (channel->dynamicPart->mode == ZB_L2CAP_MODE_LE_CREDIT) status = LE_L2CAP_FragmentWriteMBUF(channel, mbuf);
    else status = ZB_ConnectMan_WriteMBUF(channel, mbuf);

    if (status == ZB_STATUS_SEND_COMPLETE && reportImmediate) {
        // The caller takes 412 as the completion: nothing stays pending.
        setPending(channel, nullptr, nullptr, 0);
        return ZB_STATUS_SEND_COMPLETE;
    }
    if (status == ZB_STATUS_SEND_COMPLETE) {
        setPending(channel, writeCompleteCb, mbuf, length);
        // The owner hears of completion only after this call returned.
        const ZB_DispatchArg arg = {static_cast<int16_t>(sizeof cid), &cid};
        ZB_DispatchHandle handle = 0;
        const ZB_STATUS registered = ZB_Dispatch_RegisterTimedFunc(completeLater, &arg, 0, &handle);
        if (registered != ZB_OK) {
            // The frames are queued; without a completion entry the channel
            // would stay busy for good.
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, registered, "ZB_L2CAP_WriteMBUF: completion not scheduled %!",
                   unsigned(registered));
            setPending(channel, nullptr, nullptr, 0);
        }
        return ZB_OK;
    }
    if (status == ZB_OK || status == ZB_STATUS_SEND_COMPLETE) {
        setPending(channel, writeCompleteCb, mbuf, length);
        return ZB_OK;
    }
    setPending(channel, nullptr, nullptr, 0);
    return status;
}

ZB_STATUS ZB_L2CAP_WriteMBUFToAddr(ZB_L2CAP_WRITE_COMPLETE_CB writeCompleteCb, uint16_t cid,
                                   const uint8_t* address, const uint8_t* buffer, uint16_t length) {
    if (writeCompleteCb == nullptr || buffer == nullptr || length == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS found = ZB_ChanMan_GetChannel(cid, &channel);
    if (found != ZB_OK || channel == nullptr) return found != ZB_OK ? found : ZB_STATUS_CID_NOT_FOUND;
    ZB_HCI_CONNECTION* connection = nullptr;
    if (address != nullptr) {
        connection = ZB_HCI_AclConnectionFromAddr(address);
        if (connection == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NOT_CONNECTED, "Invalid address.");
            return ZB_STATUS_NOT_CONNECTED;
        }
    }
    // The queues copy the frame, so the wrapping chain is released at once;
    // the caller's buffer stays the write in progress until completion.
    ZB_MBUF* wrapped = ZB_MBUF_Wrap(buffer, length, ZB_MBUF_REF);
    if (wrapped == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    const ZB_STATUS status = ZB_L2CAP_WriteMBUF(nullptr, cid, connection, wrapped, false);
    ZB_MBUF_Free(wrapped);
    if (status == ZB_OK) setPending(channel, writeCompleteCb, reinterpret_cast<ZB_MBUF*>(const_cast<uint8_t*>(buffer)), length);
    return status;
}

ZB_STATUS ZB_ConnectMan_WriteMBUF(ZB_L2CAP_CHANNEL* channel, ZB_MBUF* mbuf) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const uint16_t length = mbuf->totalLen;
    if (length > d->outMtu) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_MTU_EXCEEDED, "MTU size (%d) exceeded! - data length = %d",
               int(d->outMtu), int(length));
        return ZB_L2CAP_MTU_EXCEEDED;
    }
    ZB_L2CAP_TX_REQUEST request;
    initRequest(&request, channel, 2);
    request.reliable = reliableOf(channel) ? 1 : 0;
    uint8_t header[4];
    putU16(header, static_cast<uint16_t>(length + (d->fcs == 1 ? 2 : 0)));
    putU16(header + 2, d->remoteCid);
    ZB_STATUS status = ZB_MBUF_Append(&request.mbuf, header, sizeof header, ZB_MBUF_COPY);
    if (status == ZB_OK) status = ZB_MBUF_AppendMbuf(&request.mbuf, mbuf);
    if (status == ZB_OK) {
        request.totalSize = request.mbuf.totalLen;
        status = BT_L2CAP_Queue_Send(&request, d->connection, ZB_L2CAP_TX_POINT_TO_POINT, channel->cid);
    }
    if (status != ZB_STATUS_SEND_COMPLETE && status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_ConnectMan_WriteMBUF %! to %p", unsigned(status),
               static_cast<const void*>(d->connection));
    ZB_MBUF_Reset(&request.mbuf);
    return status;
}

ZB_STATUS LE_L2CAP_FragmentWriteMBUF(ZB_L2CAP_CHANNEL* channel, ZB_MBUF* mbuf) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const uint16_t sduLength = mbuf->totalLen;
    if (sduLength > d->outMtu) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_MTU_EXCEEDED, "Error, packet too large");
        return ZB_L2CAP_MTU_EXCEEDED;
    }
    if (sduLength == 0) return ZB_L2CAP_CONMAN_DEFAULT;
    const uint16_t pduSize = d->localParams.maxPduSize;
    // A K-frame carries its 4-byte header plus at least the SDU length.
    if (pduSize <= 6) return ZB_L2CAP_CONMAN_DEFAULT;
    auto* scratch = static_cast<uint8_t*>(ZB_Malloc(pduSize));
    if (scratch == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_STATUS status = ZB_OK;
    uint32_t left = sduLength;
    bool first = true;
    while (left > 0) {
        const uint16_t room = static_cast<uint16_t>(pduSize - 4 - (first ? 2 : 0));
        const uint16_t want = left < room ? static_cast<uint16_t>(left) : room;
        const uint16_t got = pull(mbuf, scratch, want);
        uint8_t header[6];
        putU16(header, static_cast<uint16_t>(got + (first ? 2 : 0)));
        putU16(header + 2, d->remoteCid);
        if (first) putU16(header + 4, sduLength);
        ZB_L2CAP_TX_REQUEST request;
        initRequest(&request, channel, 2);
        request.reliable = reliableOf(channel) ? 1 : 0;
        status = ZB_MBUF_Append(&request.mbuf, header, first ? 6 : 4, ZB_MBUF_COPY);
        if (status == ZB_OK && got != 0) status = ZB_MBUF_Append(&request.mbuf, scratch, got, ZB_MBUF_REF);
        if (status == ZB_OK) {
            request.totalSize = request.mbuf.totalLen;
            status = BT_L2CAP_Queue_Send(&request, d->connection, ZB_L2CAP_TX_POINT_TO_POINT, channel->cid);
        }
        ZB_MBUF_Reset(&request.mbuf);
        if (status != ZB_OK && status != ZB_STATUS_SEND_COMPLETE) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "LE_L2CAP_FragmentWriteMBUF %!", unsigned(status));
            break;
        }
        // A short chain ends the SDU: what it lacked cannot be sent.
        if (got < want) break;
        left -= got;
        first = false;
    }
    ZB_Free(scratch);
    return status;
}

ZB_STATUS ZB_L2CAP_SegmentWriteMBUF(ZB_L2CAP_CHANNEL* channel, ZB_MBUF* mbuf) {
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    const uint16_t sduLength = mbuf->totalLen;
    const uint32_t limit = uint32_t(d->peerParams.txWindow) * d->peerParams.maxPduSize;
    if (sduLength > limit) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_MTU_EXCEEDED,
               "Error, packet too large (exceeds MaxPDUSize * window)");
        return ZB_L2CAP_MTU_EXCEEDED;
    }
    if (sduLength == 0) return ZB_L2CAP_CONMAN_DEFAULT;
    const uint16_t overhead = d->fcs == 1 ? 8 : 6;
    if (d->peerParams.maxPduSize <= overhead + 2) return ZB_L2CAP_CONMAN_DEFAULT;
    const uint16_t segment = static_cast<uint16_t>(d->peerParams.maxPduSize - overhead);
    auto* scratch = static_cast<uint8_t*>(ZB_Malloc(segment));
    if (scratch == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_STATUS status = ZB_OK;
    uint32_t left = sduLength;
    bool first = true;
    while (left > 0) {
        uint8_t sar;
        uint16_t want;
        if (first && left <= segment) {
            sar = ZB_L2CAP_SAR_UNSEGMENTED;
            want = static_cast<uint16_t>(left);
        } else if (first) {
            sar = ZB_L2CAP_SAR_START;
            want = static_cast<uint16_t>(segment - 2);
        } else if (left <= segment) {
            sar = ZB_L2CAP_SAR_END;
            want = static_cast<uint16_t>(left);
        } else {
            sar = ZB_L2CAP_SAR_CONTINUATION;
            want = segment;
        }
        const uint16_t got = pull(mbuf, scratch, want);
        ZB_L2CAP_TX_REQUEST request;
        initRequest(&request, channel, 1);
        request.reliable = reliableOf(channel) ? 1 : 0;
        request.packetPosition = sar;
        request.totalSize = sduLength;
        status = got != 0 ? ZB_MBUF_Append(&request.mbuf, scratch, got, ZB_MBUF_REF) : ZB_OK;
        if (status == ZB_OK)
            status = BT_L2CAP_Queue_Send(&request, d->connection, ZB_L2CAP_TX_POINT_TO_POINT, channel->cid);
        ZB_MBUF_Reset(&request.mbuf);
        if (status != ZB_OK && status != ZB_STATUS_SEND_COMPLETE) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to send packet. Bailing. result %!",
                   unsigned(status));
            break;
        }
        if (got < want) break;
        left -= got;
        first = false;
    }
    ZB_Free(scratch);
    return status;
}

ZB_STATUS ZB_ConnectMan_WriteFixedMBUF(ZB_L2CAP_CHANNEL* channel, ZB_HCI_CONNECTION* connection,
                                       ZB_MBUF* mbuf) {
    if (channel->kind != ZB_L2CAP_CHANNEL_FIXED || channel->fixedPart == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_FIXCHAN_WRONG_TYPE, "CID %d is not a fixed channel",
               int(channel->cid));
        return ZB_L2CAP_FIXCHAN_WRONG_TYPE;
    }
    const ZB_L2CAP_FIXED_INFO* f = channel->fixedPart;
    const uint16_t length = mbuf->totalLen;
    if (length > f->mtu) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_MTU_EXCEEDED, "MTU size (%d) exceeded! - data length = %d",
               int(f->mtu), int(length));
        return ZB_L2CAP_MTU_EXCEEDED;
    }
    ZB_L2CAP_TX_REQUEST request;
    initRequest(&request, channel, 2);
    ZB_STATUS status = ZB_OK;
    if (channel->cid == ZB_L2CAP_CID_LE_AUDIO) {
        // LE audio data goes without an L2CAP header; the connection decides
        // whether it may be flushed.
        request.reliable = ZB_HCI_IsLeConnection(connection) && connection->le.audioNoFlush != 0 ? 1 : 0;
    } else {
        uint8_t header[4];
        putU16(header, length);
        putU16(header + 2, channel->cid);
        status = ZB_MBUF_Append(&request.mbuf, header, sizeof header, ZB_MBUF_COPY);
        request.reliable = f->flushTimeout == ZB_L2CAP_FLUSH_TIMEOUT_INFINITE ? 1 : 0;
    }
    if (status == ZB_OK) status = ZB_MBUF_AppendMbuf(&request.mbuf, mbuf);
    if (status == ZB_OK) {
        request.totalSize = request.mbuf.totalLen;
        status = BT_L2CAP_Queue_Send(&request, connection, ZB_L2CAP_TX_POINT_TO_POINT, channel->cid);
    }
    if (status != ZB_STATUS_SEND_COMPLETE && status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_ConnectMan_WriteMBUF %!", unsigned(status));
    ZB_MBUF_Reset(&request.mbuf);
    return status;
}

ZB_STATUS ZB_ChanMan_CompleteWrite(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS found = ZB_ChanMan_GetChannel(cid, &channel);
    if (found != ZB_OK || channel == nullptr) return found != ZB_OK ? found : ZB_STATUS_CID_NOT_FOUND;
    ZB_L2CAP_WRITE_COMPLETE_CB cb = channel->writeCompleteCb;
    ZB_MBUF* buffer = channel->pendingMbuf;
    const uint16_t length = channel->pendingLength;
    setPending(channel, nullptr, nullptr, 0);
    channel->bytesWritten += length;
    if (cb != nullptr) cb(cid, buffer, length, ZB_OK);
    return ZB_OK;
}

void ZB_ChanMan_ClearPendingWrite(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_CID_NOT_FOUND, "Invalid CID %d", int(cid));
        return;
    }
    setPending(channel, nullptr, nullptr, 0);
}

// ---- Delivery ---------------------------------------------------------------------------

void ZB_L2CAP_DeliverData(uint16_t cid, const uint8_t* data, uint16_t length) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Data received for invalid CID %d, ignoring packet",
               int(cid));
        return;
    }
    if (channel->dynamicPart == nullptr || channel->dynamicPart->state != kStateOpen) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "Data received for connection not in OPEN state, ignoring packet with cid %d", int(cid));
        return;
    }
    channel->bytesReceived += length;
    if (channel->receiveCbEx != nullptr) channel->receiveCbEx(cid, data, length, nullptr);
    else if (channel->receiveCb != nullptr) channel->receiveCb(cid, data, length);
}

void ZB_L2CAP_DeliverDataEx(uint16_t cid, const uint8_t* data, uint16_t length, void* extra) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Data received for invalid CID %d, ignoring packet",
               int(cid));
        return;
    }
    if (channel->dynamicPart == nullptr || channel->dynamicPart->state != kStateOpen) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "Data received for connection not in OPEN state, ignoring packet");
        return;
    }
    channel->bytesReceived += length;
    if (channel->receiveCbEx != nullptr) channel->receiveCbEx(cid, data, length, extra);
    else if (channel->receiveCb != nullptr) channel->receiveCb(cid, data, length);
}

void ZB_L2CAP_DeliverFixedData(ZB_HCI_CONNECTION* connection, uint16_t cid, const uint8_t* data,
                               uint16_t length) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr || channel->fixedPart == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Can't find channel %d, dropping packet.", int(cid));
        return;
    }
    channel->bytesReceived += length;
    const ZB_L2CAP_FIXED_INFO* f = channel->fixedPart;
    uint8_t kindBit = 0;
    if (ZB_HCI_IsAclConnection(connection)) kindBit = ZB_L2CAP_LINK_MASK_ACL;
    else if (ZB_HCI_IsLeConnection(connection)) kindBit = ZB_L2CAP_LINK_MASK_LE;
    if ((f->linkMask & kindBit) == 0) {
        ZB_SoftAssert();
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "Fixed Channel 0x%x on wrong physical link 0x%x, should be 0x%x", unsigned(cid),
               unsigned(ZB_HCI_GetConnectionKind(connection)), unsigned(f->linkMask));
        // Only a live link can be told to go.
        if (kindBit != 0) {
            const ZB_STATUS s = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, connection, kReasonRemoteUserTerminated);
            if (s != ZB_OK)
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, s, "Disconnect failed with status %!", unsigned(s));
        }
        return;
    }
    if (f->receiveCb != nullptr) f->receiveCb(connection, data, length);
}

void ZB_GroupMan_Recv(const uint8_t* data, uint16_t length) {
    if (data == nullptr || length <= 5) return;
    const uint16_t psm = static_cast<uint16_t>(data[0] | (data[1] << 8));
    uint16_t count = 0;
    ZB_L2CAP_GROUP_ENTRY* table = ZB_GroupMan_GetTable(&count);
    if (table == nullptr) return;
    for (uint16_t i = 0; i < count; ++i) {
        if (table[i].psm == psm && table[i].callback != nullptr)
            table[i].callback(psm, data + 2, static_cast<uint16_t>(length - 2));
    }
}
