// L2CAP receive routing and reassembly, and the link-event glue that
// restarts the transmit scheduler.
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

const ZB_L2CAP_OPS ZB_L2CAP_Ops = {
    BT_L2CAP_Queue_AclWillSend,
    HciEvent_AclDataPacketReceived,
    BT_L2CAP_Queue_Resume,
    ZB_Sar_FlushOccurred,
};

namespace {

// `received` is 16 bits and counts the header too: a frame may not be so
// large that received + 4 wraps.
constexpr uint16_t kMaxBufferSize = 0xFFFF - ZB_SAR_HEADER_SIZE;

const LE_SMP_STATE_CHANGE_CALLBACKS kLeCallbacks = {ZB_Sar_LeSecurityChange, nullptr, nullptr, nullptr};
const LE_SMP_STATE_CHANGE_CALLBACKS* leCallbacks() { return &kLeCallbacks; }

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void copyCid(void* dst, const void* src, uint32_t size) { std::memcpy(dst, src, size); }

bool isLiveConnection(const ZB_HCI_CONNECTION* c) {
    return ZB_HCI_IsAclConnection(c) || ZB_HCI_IsLeConnection(c) || ZB_HCI_IsOtherConnection(c);
}

void** reassemblySlot(ZB_HCI_CONNECTION* c) {
    switch (c->kind) {
    case ZB_HCI_CONN_KIND_ACL: return &c->acl.reassembly;
    case ZB_HCI_CONN_KIND_LE: return &c->le.reassembly;
    case ZB_HCI_CONN_KIND_OTHER: return &c->other.reassembly;
    default: return nullptr;
    }
}

void freeRecord(void** slot) {
    auto* r = static_cast<ZB_SAR_BUFFER*>(*slot);
    if (r == nullptr) return;
    ZB_Free(r->buffer);
    ZB_Free(r);
    *slot = nullptr;
}

uint16_t connectionHandle(const ZB_HCI_CONNECTION* c) { return c != nullptr ? c->lmHandle : 0xFFFF; }

// A channel's own reassembly buffer takes the frame only when the frame
// fits the channel's incoming MTU: nothing records that buffer's size, so
// whoever sets it must make it hold at least that much.
uint8_t* channelDestination(uint16_t cid, uint16_t frameLength) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) return nullptr;
    if (channel->reassemblyBuffer == nullptr) return nullptr;
    uint16_t limit = 0;
    if (channel->dynamicPart != nullptr) limit = channel->dynamicPart->inMtu;
    else if (channel->fixedPart != nullptr) limit = channel->fixedPart->mtu;
    return frameLength <= limit ? channel->reassemblyBuffer : nullptr;
}

uint16_t connectionlessMtu() {
    const ZB_L2capConfig* cfg = ZB_L2CAP_GetConfig();
    return cfg != nullptr ? cfg->connectionlessMtu : ZB_L2CAP_DEFAULT_FIXED_MTU;
}

void recvFirstPacket(ZB_HCI_CONNECTION* connection, ZB_SAR_BUFFER* r, const uint8_t* data,
                     uint16_t length) {
    if (r->received != 0) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "SAR: Rcvd FIRST packet, previous packet incomplete.  Discarding previous packet.");
        r->received = 0;
    }
    if (length < ZB_SAR_HEADER_SIZE) {
        std::memcpy(r->header, data, length);
        r->received = length;
        return;
    }
    std::memcpy(r->header, data, ZB_SAR_HEADER_SIZE);
    const uint16_t frameLength = readU16(r->header);
    const uint16_t cid = readU16(r->header + 2);
    const uint16_t payload = static_cast<uint16_t>(length - ZB_SAR_HEADER_SIZE);
    const uint8_t* bytes = data + ZB_SAR_HEADER_SIZE;
    if (frameLength < payload) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "Packet size of %d exceeds the payload length %d", int(payload), int(frameLength));
        return;
    }
    if (frameLength > r->bufferSize) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "Recv_FirstPacket, length in L2CAP header %d exceeds buffer size %d",
               int(frameLength), int(r->bufferSize));
        return;
    }
    uint8_t* destination = channelDestination(cid, frameLength);
    if (frameLength == payload) {
        if (destination != nullptr) {
            std::memcpy(destination, bytes, payload);
            bytes = destination;
        }
        ZB_Sar_RouteFrame(connection, cid, bytes, frameLength);
        return;
    }
    if (destination == nullptr) {
        if (r->buffer == nullptr) {
            r->buffer = static_cast<uint8_t*>(ZB_Malloc(r->bufferSize));
            if (r->buffer == nullptr) return;
        }
        destination = r->buffer;
    }
    std::memcpy(destination, bytes, payload);
    r->received = length;
}

void recvContinuation(ZB_HCI_CONNECTION* connection, ZB_SAR_BUFFER* r, const uint8_t* data,
                      uint16_t length) {
    if (r == nullptr || r->received == 0) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "CONTINUE packet with no FIRST packet - discarding this CONTINUE packet");
        return;
    }
    if (uint32_t(r->received) + length < ZB_SAR_HEADER_SIZE) {
        std::memcpy(r->header + r->received, data, length);
        r->received = static_cast<uint16_t>(r->received + length);
        return;
    }
    const uint8_t* bytes = data;
    uint16_t payload = length;
    uint16_t offset = 0;
    uint16_t frameLength = 0;
    if (r->received < ZB_SAR_HEADER_SIZE) {
        const uint16_t need = static_cast<uint16_t>(ZB_SAR_HEADER_SIZE - r->received);
        std::memcpy(r->header + r->received, data, need);
        frameLength = readU16(r->header);
        if (frameLength > r->bufferSize) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Length in L2CAP header %d exceeds MTU %d",
                   int(frameLength), int(r->bufferSize));
            r->received = 0;
            return;
        }
        bytes = data + need;
        payload = static_cast<uint16_t>(length - need);
        if (payload > frameLength) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
                   "Packet size of %d exceeds the expected payload length %d", int(payload), int(frameLength));
            r->received = 0;
            return;
        }
    } else {
        frameLength = readU16(r->header);
        offset = static_cast<uint16_t>(r->received - ZB_SAR_HEADER_SIZE);
    }
    const uint32_t filled = uint32_t(offset) + payload;
    if (filled > r->bufferSize) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Received data %d exceeds exceeds buffer size %d",
               int(filled), int(r->bufferSize));
        r->received = 0;
        return;
    }
    // Checked before the copy: a channel's own buffer holds only the
    // announced length.
    if (filled > frameLength) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Received data %d exceeds size in L2CAP header %d",
               int(filled), int(frameLength));
        r->received = 0;
        return;
    }
    const uint16_t cid = readU16(r->header + 2);
    uint8_t* destination = channelDestination(cid, frameLength);
    if (destination == nullptr) {
        // A frame whose first fragment carried no payload has no buffer yet
        // on a new broadcast record.
        if (r->buffer == nullptr) {
            r->buffer = static_cast<uint8_t*>(ZB_Malloc(r->bufferSize ? r->bufferSize : 1));
            if (r->buffer == nullptr) {
                r->received = 0;
                return;
            }
        }
        destination = r->buffer;
    }
    if (payload != 0) std::memcpy(destination + offset, bytes, payload);
    if (filled == frameLength) {
        r->received = 0;
        ZB_Sar_RouteFrame(connection, cid, destination, frameLength);
    } else {
        r->received = static_cast<uint16_t>(filled + ZB_SAR_HEADER_SIZE);
    }
}

// The broadcast record of a classic ACL, created at its first broadcast
// frame; null (the packet is dropped) when the link is not a live ACL or
// memory is short.
ZB_SAR_BUFFER* broadcastRecord(ZB_HCI_CONNECTION* connection, bool create) {
    if (!ZB_HCI_IsAclConnection(connection)) return nullptr;
    auto* r = static_cast<ZB_SAR_BUFFER*>(connection->acl.broadcastReassembly);
    if (r != nullptr || !create) return r;
    r = static_cast<ZB_SAR_BUFFER*>(ZB_Calloc(sizeof(ZB_SAR_BUFFER)));
    if (r == nullptr) return nullptr;
    const uint16_t size = connectionlessMtu();
    r->bufferSize = size < kMaxBufferSize ? size : kMaxBufferSize;
    connection->acl.broadcastReassembly = r;
    return r;
}

void resume(uint8_t event, const ZB_HCI_CONNECTION* connection) {
    BT_L2CAP_Queue_Resume(event, ZB_HCI_GetConnectionKind(connection));
}

} // namespace

// ---- Life cycle --------------------------------------------------------------------

ZB_STATUS ZB_Sar_Init(void) {
    ZB_DEVMGR_RegisterModeChangeCallback(ZB_Sar_ModeChange);
    ZB_SECMGR_RegisterEncryptionChangeCallback(ZB_Sar_EncryptionChange);
    ZB_POLICYMGR_RegisterReleaseCallback(ZB_Sar_PolicyReleased);
    (void)ZB_L2CAP_LeSecurity().registerStateChangeCallbacks(leCallbacks());
    const ZB_L2CAP_OPS* previous = nullptr;
    return ZB_HCI_RegisterL2capOps(&ZB_L2CAP_Ops, &previous);
}

void ZB_Sar_UnregisterLeCallbacks(void) { (void)ZB_L2CAP_LeSecurity().unregisterStateChangeCallbacks(leCallbacks()); }

ZB_STATUS ZB_Sar_AllocReassemblyBuffer(ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // HCI calls this before an LE record is in its list: go by the kind byte.
    void** slot = reassemblySlot(connection);
    if (slot == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    auto* r = static_cast<ZB_SAR_BUFFER*>(ZB_Calloc(sizeof(ZB_SAR_BUFFER)));
    if (r == nullptr) return ZB_STATUS_NO_RESOURCES;
    r->buffer = static_cast<uint8_t*>(ZB_Malloc(ZB_SAR_INITIAL_BUFFER_SIZE));
    if (r->buffer == nullptr) {
        ZB_Free(r);
        return ZB_STATUS_NO_RESOURCES;
    }
    r->bufferSize = ZB_SAR_INITIAL_BUFFER_SIZE;
    if (connection->kind == ZB_HCI_CONN_KIND_LE) {
        ZB_Queue* waiting = ZB_Queue_Create(copyCid, ZB_Free);
        if (waiting == nullptr) {
            ZB_Free(r->buffer);
            ZB_Free(r);
            return ZB_STATUS_NO_RESOURCES;
        }
        connection->le.pairingWaitQueue = waiting;
    }
    *slot = r;
    return ZB_OK;
}

void ZB_Sar_FreeReassemblyBuffer(ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return;
    void** slot = reassemblySlot(connection);
    if (slot == nullptr) return;
    freeRecord(slot);
    if (connection->kind == ZB_HCI_CONN_KIND_ACL) freeRecord(&connection->acl.broadcastReassembly);
    if (connection->kind != ZB_HCI_CONN_KIND_LE) return;
    // Detached first: a completion callback must not find the queue.
    ZB_Queue* waiting = connection->le.pairingWaitQueue;
    connection->le.pairingWaitQueue = nullptr;
    if (waiting == nullptr) return;
    while (ZB_Queue_Count(waiting) != 0) {
        void* element = ZB_Queue_Dequeue(waiting);
        if (element == nullptr) break;
        uint16_t cid = 0;
        std::memcpy(&cid, element, sizeof cid);
        ZB_Free(element);
        ZB_L2CAP_CHANNEL* channel = nullptr;
        if (ZB_ChanMan_GetChannel(cid, &channel) == ZB_OK && channel != nullptr &&
            channel->dynamicPart != nullptr && channel->dynamicPart->connectCompleteCb != nullptr)
            channel->dynamicPart->connectCompleteCb(cid, 0, 0, ZB_STATUS_INVALID_HANDLE);
    }
    ZB_Queue_Destroy(waiting);
}

ZB_SAR_BUFFER* ZB_Sar_GetReassembly(ZB_HCI_CONNECTION* connection, bool broadcast) {
    if (connection == nullptr) return nullptr;
    if (broadcast) {
        return connection->kind == ZB_HCI_CONN_KIND_ACL
                   ? static_cast<ZB_SAR_BUFFER*>(connection->acl.broadcastReassembly)
                   : nullptr;
    }
    void** slot = reassemblySlot(connection);
    return slot != nullptr ? static_cast<ZB_SAR_BUFFER*>(*slot) : nullptr;
}

ZB_STATUS ZB_Sar_SetMTU(ZB_HCI_CONNECTION* connection) {
    if (!isLiveConnection(connection)) return ZB_OK;
    uint16_t size = ZB_ChanMan_GetMaxMtu(connection, true);
    if (size < ZB_SAR_INITIAL_BUFFER_SIZE) {
        ZB_SoftAssert();
        size = ZB_SAR_INITIAL_BUFFER_SIZE;
    }
    if (size > kMaxBufferSize) size = kMaxBufferSize;
    ZB_SAR_BUFFER* r = ZB_Sar_GetReassembly(connection, false);
    if (r == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INTERNAL_ERROR;
    }
    if (size == r->bufferSize) return ZB_OK;
    if (r->received == 0) {
        ZB_Free(r->buffer);
        r->buffer = static_cast<uint8_t*>(ZB_Malloc(size));
        if (r->buffer != nullptr) {
            r->bufferSize = size;
            return ZB_OK;
        }
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_OUT_OF_MEMORY, "Could not allocate new reassembly buffer");
        r->buffer = static_cast<uint8_t*>(ZB_Malloc(r->bufferSize));
        // Without even the old size the next first fragment allocates again.
        if (r->buffer == nullptr) ZB_SoftAssert();
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    auto* replacement = static_cast<uint8_t*>(ZB_Malloc(size));
    if (replacement == nullptr) {
        if (size < r->bufferSize) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
                   "Could not allocate new reassembly buffer - continuing with existing buffer");
            return ZB_OK;
        }
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_OUT_OF_MEMORY, "No resources for larger reassembly buffer");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    if (size < r->received) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "The new MTU is smaller than the current data size we have in the buffer ... dropping the "
               "current data (curRecvCount == %d, newBufsize=%d)",
               int(r->received), int(size));
        r->received = 0;
    } else if (r->received > ZB_SAR_HEADER_SIZE && r->buffer != nullptr) {
        std::memcpy(replacement, r->buffer, r->received - ZB_SAR_HEADER_SIZE);
    }
    ZB_Free(r->buffer);
    r->buffer = replacement;
    r->bufferSize = size;
    return ZB_OK;
}

// ---- Receive -------------------------------------------------------------------------

void HciEvent_AclDataPacketReceived(ZB_HCI_CONNECTION* connection, uint8_t packetBoundary,
                                    uint8_t broadcast, const uint8_t* data, uint16_t length) {
    if (connection == nullptr) return;
    if (connection->kind == ZB_HCI_CONN_KIND_ACL) {
        if (connection->acl.refCount == 0) ZB_DEVMGR_RestartIdleTimer(connection);
        connection->acl.active = 1;
    }
    if (length == 0 || data == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "SAR, HciEvent_AclDataPacketReceived received zero-length packet, ignoring");
        return;
    }
    if (packetBoundary > ZB_SAR_PB_COMPLETE_NO_HEADER) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Invalid packet boundary flag - dropping packet");
        return;
    }
    if (packetBoundary == ZB_SAR_PB_COMPLETE_NO_HEADER) {
        ZB_L2CAP_DeliverFixedData(connection, ZB_L2CAP_CID_LE_AUDIO, data, length);
        return;
    }
    const bool first = packetBoundary != ZB_SAR_PB_CONTINUATION;
    ZB_SAR_BUFFER* r = nullptr;
    if (broadcast != 0) {
        if (connection->kind != ZB_HCI_CONN_KIND_ACL) {
            if (first)
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
                       "Braodcast packet on non-ACL handle 0x%x. Bailing.", unsigned(connectionHandle(connection)));
            else
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
                       "CONTINUE packet with no FIRST packet - discarding this CONTINUE packet");
            return;
        }
        r = broadcastRecord(connection, first);
        if (r == nullptr && first) return;
    } else {
        r = ZB_Sar_GetReassembly(connection, false);
    }
    if (first) {
        if (r == nullptr) {
            ZB_SoftAssert();
            return;
        }
        recvFirstPacket(connection, r, data, length);
    } else {
        recvContinuation(connection, r, data, length);
    }
}

void ZB_Sar_RouteFrame(ZB_HCI_CONNECTION* connection, uint16_t cid, const uint8_t* data,
                       uint16_t length) {
    if (cid == ZB_L2CAP_CID_CONNECTIONLESS) {
        ZB_GroupMan_Recv(data, length);
        return;
    }
    if (cid == ZB_L2CAP_CID_SIGNALLING) {
        ZB_SignalMan_Recv(connection, data, length);
        return;
    }
    if (cid == 0x0000) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INTERNAL_ERROR, "%! (%d)",
               unsigned(ZB_STATUS_INTERNAL_ERROR), 0);
        return;
    }
    if (cid < ZB_L2CAP_CID_DYNAMIC_FIRST) {
        ZB_L2CAP_DeliverFixedData(connection, cid, data, length);
        return;
    }
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Data received for invalid CID %d, ignoring packet",
               int(cid));
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* dynamic = channel->dynamicPart;
    ZB_HCI_CONNECTION* stored = dynamic != nullptr ? dynamic->connection : nullptr;
    if (stored != connection) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE,
               "(CID: %#06x) Received ACL handle %#06x (%p) does not match stored handle %#06x (%p), ignoring "
               "packet",
               unsigned(cid), unsigned(connectionHandle(connection)), static_cast<const void*>(connection),
               unsigned(connectionHandle(stored)), static_cast<const void*>(stored));
        return;
    }
    if (dynamic->fcs == 1) {
        // Too short to hold an FCS: nothing to check it against.
        if (length < 2) return;
        const uint16_t body = static_cast<uint16_t>(length - 2);
        const uint8_t header[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(cid), uint8_t(cid >> 8)};
        if (!ZB_L2CAP_CheckFcs(header, sizeof header, data, body, readU16(data + body))) return;
        length = body;
    }
    if (dynamic->mode == ZB_L2CAP_MODE_ERTM || dynamic->mode == ZB_L2CAP_MODE_LE_CREDIT) {
        BT_L2CAP_Flow_RecvData(cid, data, length);
        return;
    }
    ZB_L2CAP_DeliverData(cid, data, length);
}

void ZB_Sar_FlushOccurred(ZB_HCI_CONNECTION* connection) {
    ZB_L2CAP_CHANNEL* table = ZB_ChanMan_GetChannelTable();
    if (table == nullptr) return;
    const uint32_t count = ZB_ChanMan_GetChannelCount();
    for (uint32_t i = 0; i < count; ++i) {
        ZB_L2CAP_CHANNEL* channel = &table[i];
        if (channel->kind != ZB_L2CAP_CHANNEL_CO && channel->kind != ZB_L2CAP_CHANNEL_BRINDLE) continue;
        const ZB_L2CAP_DYNAMIC_INFO* dynamic = channel->dynamicPart;
        if (dynamic == nullptr || dynamic->connection != connection || dynamic->state != 4) continue;
        if (!ZB_ChanMan_HasFiniteFlushTimeout(channel)) continue;
        const uint16_t cid = channel->cid;
        BT_L2CAP_Flow_Poll(cid);
        ++channel->flushCount;
        if (channel->flushCallback != nullptr) channel->flushCallback(cid);
    }
}

// ---- Link events -------------------------------------------------------------------

void ZB_Sar_EncryptionChange(ZB_STATUS /*status*/, ZB_HCI_CONNECTION* connection, uint8_t encrypted) {
    if (ZB_HCI_IsAclConnection(connection)) {
        const bool turnedOn = encrypted != 0 && connection->acl.encryption == 0;
        connection->acl.encryption = encrypted;
        if (turnedOn) resume(ZB_L2CAP_RESUME_SECURITY, connection);
        return;
    }
    if (ZB_HCI_IsLeConnection(connection)) {
        resume(ZB_L2CAP_RESUME_SECURITY, connection);
        return;
    }
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Invalid connection type.");
}

void ZB_Sar_LeSecurityChange(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted,
                             void* /*context*/) {
    ZB_Sar_EncryptionChange(status, connection, encrypted);
}

void ZB_Sar_ModeChange(ZB_STATUS /*status*/, ZB_HCI_CONNECTION* connection, uint8_t /*mode*/,
                       uint16_t /*interval*/) {
    if (!ZB_HCI_IsAclConnection(connection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NONE, "Received mode change for non ACL connection handle.");
        return;
    }
    resume(ZB_L2CAP_RESUME_MODE_CHANGE, connection);
}

void ZB_Sar_PolicyReleased(ZB_HCI_CONNECTION* connection) { resume(ZB_L2CAP_RESUME_POLICY, connection); }

void ZB_Sar_Dump(void) {}

// The HCI QoS Violation event: nothing at this layer acts on it.
void ZB_L2CAP_QosViolation(ZB_HCI_CONNECTION* /*connection*/) {}

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

const ZB_HCI_L2CAP_LINK_OPS kHciLinkOps = {
    .allocReassemblyBuffer = ZB_Sar_AllocReassemblyBuffer,
    .freeReassemblyBuffer = ZB_Sar_FreeReassemblyBuffer,
    .qosViolation = ZB_L2CAP_QosViolation,
};

} // namespace

// HCI gives every new link record its reassembly buffer and hands the QoS
// Violation event over, from start-up on.
void ZB_Sar_InstallHooks(void) {
    ZB_HCI_SetL2capLinkOps(&kHciLinkOps);
}

namespace {

const ZB_StartupHook kHooks(ZB_Sar_InstallHooks);

} // namespace
