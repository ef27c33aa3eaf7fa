// The accessory protocol client: 30 service connections over one L2CAP
// channel per accessory, the channel's connect and idle disconnect, packet
// framing, and per channel two priority queues with one write in flight.
#include <cstring>

#include "bluetooth/stack/accessory/accessory.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_GLV;
constexpr uint16_t kConnectTimeoutTicks = 10; // 1 s
constexpr uint16_t kIdleCheckTicks = 50;      // 5 s

constexpr ZB_L2CAP_SECURITY_REQUIREMENT kService = ZB_L2CAP_ServiceRequirement(GLV_SERVICE_UUID32);

using Completion = void (*)(struct Packet* packet, ZB_STATUS status);

struct Packet {
    uint16_t cid;
    uint16_t serviceId;
    uint8_t address[6];
    uint16_t type;
    uint16_t bodyLength;
    uint8_t priority;
    Completion completion;
    // Data packets: whom the message goes back to, even once its
    // connection is gone (a peer's disconnect request frees it at once).
    const GLV_CALLBACKS* callbacks;
    ZB_MBUF* chain;
    const uint8_t* data; // data packets: the caller's message
};

struct ChannelQueue {
    uint16_t cid; // 0: free
    uint8_t kind;
    uint8_t ready;
    ZB_Queue* queues[2];
    Packet* inFlight; // the packet L2CAP is writing
};

struct State {
    bool initialised;
    GLV_CONNECTION entries[GLV_MAX_CONNECTIONS];
    ChannelQueue channels[GLV_MAX_CHANNELS];
    ZB_DispatchHandle idleCheck;
};

State gState;

void logError(ZB_STATUS status, const char* text) { ZB_LOG(ZB_LOG_ERROR, kLog, status, "%s", text); }

// ---- The L2CAP this module runs on ----------------------------------------------------------------

ZB_L2CAP_CONNECT_PARAMS channelParams() {
    ZB_L2CAP_CONNECT_PARAMS p{};
    p.inMtu = GLV_L2CAP_IN_MTU;
    p.flushTimeout = 0xFFFF;
    p.linkTimeout = 5000;
    return p;
}

ZB_STATUS realConnect(ZB_L2CAP_CONNECT_COMPLETE_CB connected, ZB_L2CAP_DISCONNECT_CB disconnected,
                      ZB_L2CAP_RECEIVE_CB received, uint16_t psm, const uint8_t* address, uint16_t* cid) {
    const ZB_L2CAP_CONNECT_PARAMS params = channelParams();
    return ZB_L2CAP_Connect(connected, disconnected, received, psm, address, &params, cid, kService.words);
}

ZB_STATUS realWrite(ZB_L2CAP_WRITE_COMPLETE_CB completed, uint16_t cid, const uint8_t* address, ZB_MBUF* chain) {
    return ZB_L2CAP_WriteMBUF(completed, cid, ZB_HCI_AclConnectionFromAddr(address), chain, false);
}

uint16_t realOutMtu(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) return 0;
    const ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(channel);
    return d != nullptr ? d->outMtu : 0;
}

ZB_STATUS realCreateFast(ZB_L2CAP_CONNECT_COMPLETE_CB connected, ZB_L2CAP_DISCONNECT_CB disconnected,
                         ZB_L2CAP_RECEIVE_CB received, uint16_t psm, const uint8_t* address, uint16_t* cid) {
    // L2CAP keeps its own copy of the parameters.
    const ZB_L2CAP_CONNECT_PARAMS params = channelParams();
    return ZB_L2CAP_createChannelForFastConnect(psm, &params, address, connected, disconnected, received, cid,
                                                kService.words);
}

void realFreeFast(const uint8_t* address, uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (cid == 0 || ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) return;
    ZB_ChanMan_FreeChannel(channel);
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
    if (acl == nullptr) {
        logError(ZB_STATUS_NONE, "BT_GLV_Client_cleanFastConnectGLVM NULL Handle");
        return;
    }
    ZB_DEVMGR_ReleaseConnectionRef(acl);
}

const GLV_L2CAP_OPS kRealOps = {realConnect, ZB_L2CAP_Disconnect, realWrite, realOutMtu, realCreateFast, realFreeFast};
const GLV_L2CAP_OPS* gOps = &kRealOps;

void init() {
    if (gState.initialised) return;
    gState = State{};
    gState.initialised = true;
}

// ---- Entries --------------------------------------------------------------------------------------

uint32_t handleOf(const GLV_CONNECTION& e) { return GLV_Handle(e.serviceId, e.cid); }

GLV_CONNECTION* byHandle(uint32_t handle) {
    for (GLV_CONNECTION& e : gState.entries)
        if (e.callbacks != nullptr && handleOf(e) == handle) return &e;
    return nullptr;
}

// The receive path's look-up: inlined there, as every packet takes it.
[[gnu::always_inline]] inline GLV_CONNECTION* bySidCid(uint16_t serviceId, uint16_t cid) {
    for (GLV_CONNECTION& e : gState.entries)
        if (e.callbacks != nullptr && e.cid == cid && e.serviceId == serviceId) return &e;
    return nullptr;
}

bool cidInUse(uint16_t cid) {
    for (const GLV_CONNECTION& e : gState.entries)
        if (e.callbacks != nullptr && e.cid == cid) return true;
    return false;
}

void freeEntry(GLV_CONNECTION* e) { *e = GLV_CONNECTION{}; }

GLV_CONNECTION* allocateConnection(const uint8_t* address, uint16_t cid, const GLV_CONNECT_PARAMS* params) {
    for (GLV_CONNECTION& e : gState.entries) {
        if (e.callbacks != nullptr) continue;
        e = GLV_CONNECTION{};
        e.serviceId = params->serviceId;
        e.cid = cid;
        std::memcpy(e.address, address, 6);
        e.callbacks = params->callbacks;
        e.versionMajor = params->versionMajor;
        e.versionMinor = params->versionMinor;
        std::memcpy(e.parameters, params->parameters, 8);
        return &e;
    }
    return nullptr;
}

// ---- Channel queues --------------------------------------------------------------------------------

ChannelQueue* findChannelQueue(uint16_t cid) {
    if (cid == 0) return nullptr;
    for (ChannelQueue& q : gState.channels)
        if (q.cid == cid) return &q;
    return nullptr;
}

void freePacket(Packet* packet) {
    if (packet == nullptr) return;
    if (packet->chain != nullptr) ZB_MBUF_Free(packet->chain);
    ZB_Free(packet);
}

void releaseQueued(void* element) {
    // A packet that never went out still ends: its owner gets its data back.
    auto* packet = static_cast<Packet*>(element);
    if (packet->completion != nullptr) packet->completion(packet, ZB_STATUS_NOT_CONNECTED);
    freePacket(packet);
}

void addChannelQueue(uint16_t cid, uint8_t kind) {
    if (findChannelQueue(cid) != nullptr) return;
    for (ChannelQueue& q : gState.channels) {
        if (q.cid != 0) continue;
        ZB_Queue* low = ZB_Queue_Create(nullptr, releaseQueued);
        ZB_Queue* high = ZB_Queue_Create(nullptr, releaseQueued);
        if (low == nullptr || high == nullptr) {
            ZB_Queue_Destroy(low);
            ZB_Queue_Destroy(high);
            logError(ZB_STATUS_OUT_OF_MEMORY, "addChannelQueue failed");
            return;
        }
        q = ChannelQueue{};
        q.cid = cid;
        q.kind = kind;
        q.ready = 1;
        q.queues[0] = low;
        q.queues[1] = high;
        return;
    }
}

void destroyChannelQueues(ChannelQueue* q) {
    ZB_Queue* queues[2] = {q->queues[0], q->queues[1]};
    Packet* inFlight = q->inFlight;
    q->queues[0] = q->queues[1] = nullptr;
    q->inFlight = nullptr;
    // The write L2CAP held ends with the channel: its completion never comes.
    if (inFlight != nullptr) releaseQueued(inFlight);
    for (ZB_Queue* queue : queues) ZB_Queue_Destroy(queue);
}

void removeChannelQueue(uint16_t cid) {
    ChannelQueue* q = findChannelQueue(cid);
    if (q == nullptr) return;
    q->cid = 0;
    q->ready = 0;
    destroyChannelQueues(q);
}

void packetWriteCompleteCb(uint16_t cid, ZB_MBUF* chain, uint16_t length, ZB_STATUS status);

void sendNextPacket(ChannelQueue* q) {
    while (q != nullptr && q->ready && q->cid != 0) {
        ZB_Queue* queue = ZB_Queue_Count(q->queues[0]) > 0 ? q->queues[0] : q->queues[1];
        auto* packet = static_cast<Packet*>(ZB_Queue_Dequeue(queue));
        if (packet == nullptr) return;
        const ZB_STATUS s = gOps->write(packetWriteCompleteCb, q->cid, packet->address, packet->chain);
        if (s == ZB_OK || s == ZB_STATUS_SEND_COMPLETE) {
            q->ready = 0;
            q->inFlight = packet;
            return;
        }
        // A write that cannot start drops its packet and leaves the channel
        // ready; the owner still gets its data back.
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "ZB_L2CAP_WriteMBUF failed for cid %x", unsigned(q->cid));
        releaseQueued(packet);
    }
}

void packetWriteCompleteCb(uint16_t cid, ZB_MBUF* chain, uint16_t, ZB_STATUS status) {
    ChannelQueue* q = findChannelQueue(cid);
    // Only the packet this channel has in flight; anything else is stale.
    if (q == nullptr || q->inFlight == nullptr || q->inFlight->chain != chain) return;
    Packet* packet = q->inFlight;
    q->inFlight = nullptr;
    q->ready = 1;
    if (packet->completion != nullptr) packet->completion(packet, status);
    freePacket(packet);
    sendNextPacket(findChannelQueue(cid));
}

Packet* allocatePacket(const GLV_CONNECTION& e, uint16_t type, const uint8_t* body, uint16_t length) {
    auto* packet = static_cast<Packet*>(ZB_Calloc(sizeof(Packet)));
    if (packet == nullptr) return nullptr;
    packet->cid = e.cid;
    packet->serviceId = e.serviceId;
    std::memcpy(packet->address, e.address, 6);
    packet->type = type;
    packet->bodyLength = length;
    packet->priority = type == GLV_PACKET_DATA ? 0 : 1;
    packet->chain = ZB_MBUF_Alloc(2);
    const uint8_t header[GLV_HEADER_LENGTH] = {uint8_t(type), uint8_t(type >> 8), uint8_t(e.serviceId),
                                               uint8_t(e.serviceId >> 8)};
    bool built = packet->chain != nullptr && ZB_MBUF_Append(packet->chain, header, sizeof header, ZB_MBUF_COPY) == ZB_OK;
    if (built && length > 0) {
        // Data bodies stay the caller's until their completion.
        const uint8_t mode = type == GLV_PACKET_DATA ? ZB_MBUF_REF : ZB_MBUF_COPY;
        built = ZB_MBUF_Append(packet->chain, body, length, mode) == ZB_OK;
    }
    if (!built) {
        freePacket(packet);
        return nullptr;
    }
    if (type == GLV_PACKET_DATA) {
        packet->data = body;
        packet->callbacks = e.callbacks;
    }
    return packet;
}

ZB_STATUS pushPacketToChannelQueue(Packet* packet, Completion completion) {
    ZB_STATUS status = ZB_OK;
    ChannelQueue* q = findChannelQueue(packet->cid);
    if (q == nullptr) {
        logError(ZB_STATUS_INVALID_PARAMETERS, "channel can not be null");
        status = ZB_STATUS_INVALID_PARAMETERS;
    } else {
        if (packet->priority > 1) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NONE, "Invalid priority %d", int(packet->priority));
            packet->priority = 0;
        }
        if (ZB_Queue_Count(q->queues[packet->priority]) > GLV_MAX_QUEUED) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_WRITE_IN_PROGRESS, "Queue size exceeded MAX(%d)", int(GLV_MAX_QUEUED));
            status = ZB_STATUS_WRITE_IN_PROGRESS;
        } else {
            packet->completion = completion;
            if (ZB_Queue_Enqueue(q->queues[packet->priority], packet, sizeof(Packet*)) == nullptr) {
                packet->completion = nullptr;
                status = ZB_STATUS_OUT_OF_MEMORY;
            }
        }
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "pushPacketToChannelQueue failed with result %!", unsigned(status));
        return status;
    }
    sendNextPacket(q);
    return ZB_OK;
}

// Builds and queues one packet of `e`; the packet is freed on failure.
ZB_STATUS queuePacket(const GLV_CONNECTION& e, uint16_t type, const uint8_t* body, uint16_t length,
                      Completion completion) {
    Packet* packet = allocatePacket(e, type, body, length);
    if (packet == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    const ZB_STATUS s = pushPacketToChannelQueue(packet, completion);
    if (s != ZB_OK) freePacket(packet);
    return s;
}

// ---- Idle channels ----------------------------------------------------------------------------

void disconnectIdleChannels(ZB_DispatchArg*) {
    gState.idleCheck = 0;
    for (ChannelQueue& q : gState.channels) {
        if (q.cid == 0 || cidInUse(q.cid)) continue;
        const uint16_t cid = q.cid;
        removeChannelQueue(cid);
        const ZB_STATUS s = gOps->disconnect(cid);
        if (s != ZB_OK) logError(s, "Failed to disconnect L2CAP Channel");
    }
}

void scheduleIdleChannelCheck() {
    // One check at a time: a later arming restarts it.
    if (gState.idleCheck != 0 && ZB_Dispatch_SetFuncTimeout(gState.idleCheck, kIdleCheckTicks) == ZB_OK) return;
    const ZB_STATUS s = ZB_Dispatch_RegisterTimedFunc(disconnectIdleChannels, nullptr, kIdleCheckTicks, &gState.idleCheck);
    if (s != ZB_OK) logError(s, "ZB_Dispatch_RegisterTimedFunc failed ");
}

// ---- Packets and their completions --------------------------------------------------------------

void packetSentCb(Packet* packet, ZB_STATUS status) {
    switch (packet->type) {
    case GLV_PACKET_DISCONNECT_REQ:
    case GLV_PACKET_DISCONNECT_RSP: {
        for (GLV_CONNECTION& e : gState.entries) {
            if (e.callbacks == nullptr || e.serviceId != packet->serviceId || e.cid != packet->cid) continue;
            const GLV_CALLBACKS* cb = e.callbacks;
            const uint32_t handle = handleOf(e);
            freeEntry(&e);
            cb->disconnect(handle, status);
        }
        // The channel may be gone by now (the owner reacted, or it closed).
        if (findChannelQueue(packet->cid) == nullptr) break;
        if (cidInUse(packet->cid)) scheduleIdleChannelCheck();
        else disconnectIdleChannels(nullptr);
        break;
    }
    case GLV_PACKET_DATA:
        if (GLV_CONNECTION* e = bySidCid(packet->serviceId, packet->cid); e != nullptr) {
            e->callbacks->writeComplete(handleOf(*e), packet->data, packet->bodyLength, status);
        } else if (packet->callbacks != nullptr) {
            packet->callbacks->writeComplete(GLV_Handle(packet->serviceId, packet->cid), packet->data,
                                             packet->bodyLength, status);
        }
        break;
    default: break;
    }
}

ZB_STATUS sendConnectReqPacket(const GLV_CONNECTION& e) {
    uint8_t body[12] = {uint8_t(e.versionMajor), uint8_t(e.versionMajor >> 8), uint8_t(e.versionMinor),
                        uint8_t(e.versionMinor >> 8)};
    std::memcpy(body + 4, e.parameters, 8);
    return queuePacket(e, GLV_PACKET_CONNECT_REQ, body, sizeof body, packetSentCb);
}

void connectTimeoutCB(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr || arg->size != sizeof(uint32_t)) return;
    uint32_t handle = 0;
    std::memcpy(&handle, arg->data, sizeof handle);
    GLV_CONNECTION* e = byHandle(handle);
    if (e == nullptr) return;
    ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NONE, "connectTimeoutCB sid=%x cid=%x state=%x", unsigned(e->serviceId),
           unsigned(e->cid), unsigned(e->state));
    if (e->state != GLV_STATE_CONNECTED) freeEntry(e);
}

// ---- L2CAP callbacks --------------------------------------------------------------------------

void l2capDisconnectIndCb(uint16_t cid, ZB_STATUS reason) {
    for (GLV_CONNECTION& e : gState.entries) {
        if (e.callbacks == nullptr || e.cid != cid) continue;
        const GLV_CALLBACKS* cb = e.callbacks;
        const uint32_t handle = handleOf(e);
        freeEntry(&e);
        cb->disconnect(handle, reason);
    }
}

void l2capDisconnectCb(uint16_t cid, ZB_STATUS reason) {
    removeChannelQueue(cid);
    l2capDisconnectIndCb(cid, reason);
}

void l2capConnectCompleteCb(uint16_t cid, ZB_STATUS result) {
    if (result != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, result, "l2capConnectCompleteCb failed %!", unsigned(result));
        // Every connection that waited for this channel fails, and only
        // those: another device's connection in progress is not this one.
        for (GLV_CONNECTION& e : gState.entries) {
            if (e.callbacks == nullptr || e.cid != cid || e.state == GLV_STATE_CONNECTED) continue;
            uint8_t address[6];
            std::memcpy(address, e.address, 6);
            const GLV_CALLBACKS* cb = e.callbacks;
            freeEntry(&e);
            cb->connect(address, result, 0, 0, 0, 0, nullptr);
        }
        removeChannelQueue(cid);
        return;
    }
    for (GLV_CONNECTION& e : gState.entries) {
        if (e.callbacks == nullptr || e.cid != cid || e.state != GLV_STATE_WAIT_CHANNEL) continue;
        e.state = GLV_STATE_CONNECT_SENT;
        const ZB_STATUS s = sendConnectReqPacket(e);
        if (s != ZB_OK) {
            logError(s, "sendConnectReqPacket failed");
            freeEntry(&e);
        }
    }
    scheduleIdleChannelCheck();
}

void l2capConnectCb(uint16_t cid, uint16_t, uint16_t, ZB_STATUS result) {
    if (result == ZB_OK) addChannelQueue(cid, 0);
    l2capConnectCompleteCb(cid, result);
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

[[gnu::cold, gnu::noinline]] void logUnknownCidSid(uint16_t cid, uint16_t serviceId) {
    ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NONE, "Incoming message to invalid cid/sid (%d/%d)", int(cid), int(serviceId));
}

void controlPacketReceived(GLV_CONNECTION* e, uint16_t cid, uint16_t type, const uint8_t* body, uint16_t bodyLength,
                           uint16_t length);

// The packet's connection gets its body: data, nearly every packet, goes
// straight on; the rest apart, so that this path carries none of their
// frame.
[[gnu::always_inline]] inline void packetReceived(uint16_t cid, uint16_t type, uint16_t serviceId, const uint8_t* body,
                                                  uint16_t bodyLength, uint16_t length) {
    GLV_CONNECTION* e = bySidCid(serviceId, cid);
    if (e == nullptr) {
        logUnknownCidSid(cid, serviceId);
        return;
    }
    if (type == GLV_PACKET_DATA) {
        e->callbacks->data(handleOf(*e), body, bodyLength);
        return;
    }
    controlPacketReceived(e, cid, type, body, bodyLength, length);
}

// A packet shorter than its header: the fields it lacks read 0, and its
// body is empty.
[[gnu::noinline]] void shortPacketReceived(uint16_t cid, const uint8_t* data, uint16_t length) {
    const uint16_t type = length >= 2 ? get16(data) : 0;
    packetReceived(cid, type, 0, data + length, 0, length);
}

void l2capDataIndCb(uint16_t cid, const uint8_t* data, uint16_t length) {
    if (length < GLV_HEADER_LENGTH) {
        shortPacketReceived(cid, data, length);
        return;
    }
    packetReceived(cid, get16(data), get16(data + 2), data + GLV_HEADER_LENGTH, uint16_t(length - GLV_HEADER_LENGTH),
                   length);
}

[[gnu::noinline]] void controlPacketReceived(GLV_CONNECTION* e, uint16_t cid, uint16_t type, const uint8_t* body,
                                             uint16_t bodyLength, uint16_t length) {
    const uint32_t handle = handleOf(*e);
    const GLV_CALLBACKS* cb = e->callbacks;
    switch (type) {
    case GLV_PACKET_CONNECT_RSP: {
        const uint16_t result = bodyLength >= 2 ? get16(body) : 0;
        uint8_t address[6];
        std::memcpy(address, e->address, 6);
        if (result != 0) {
            const uint16_t mtu = e->mtu, major = e->versionMajor, minor = e->versionMinor;
            uint8_t parameters[8];
            std::memcpy(parameters, e->parameters, 8);
            freeEntry(e);
            cb->connect(address, ZB_STATUS(result), handle, mtu, major, minor, parameters);
            return;
        }
        if (e->state == GLV_STATE_CONNECT_SENT) {
            e->state = GLV_STATE_CONNECTED;
            const uint16_t outMtu = gOps->outMtu(cid);
            e->mtu = outMtu > GLV_HEADER_LENGTH ? uint16_t(outMtu - GLV_HEADER_LENGTH) : 0;
            if (bodyLength >= 4) e->versionMajor = get16(body + 2);
            if (bodyLength >= 6) e->versionMinor = get16(body + 4);
            if (length > 10) {
                const uint16_t n = uint16_t(length - 10) < 8 ? uint16_t(length - 10) : 8;
                std::memcpy(e->parameters, body + 6, n);
            }
        } else {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NONE, "connection sid=%x cid=%x state=%d invalid state\n",
                   unsigned(e->serviceId), unsigned(cid), int(e->state));
        }
        cb->connect(address, ZB_OK, handle, e->mtu, e->versionMajor, e->versionMinor, e->parameters);
        return;
    }
    case GLV_PACKET_DISCONNECT_REQ: {
        static const uint8_t kZero[2] = {0, 0};
        // The answer takes the connection's fields with it.
        const GLV_CONNECTION copy = *e;
        freeEntry(e);
        const ZB_STATUS s = queuePacket(copy, GLV_PACKET_DISCONNECT_RSP, kZero, 2, packetSentCb);
        if (s != ZB_OK) logError(s, "sendDisconnectRspPacket failed");
        cb->disconnect(handle, s);
        return;
    }
    case GLV_PACKET_DISCONNECT_RSP: return;
    default: logError(ZB_STATUS_NONE, "Should not be here"); return;
    }
}

} // namespace

ZB_STATUS BT_GLV_Client_Connect(const uint8_t* address, uint16_t psm, const GLV_CONNECT_PARAMS* params) {
    init();
    if (address == nullptr || params == nullptr || params->callbacks == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    uint16_t cid = 0;
    bool connecting = false, open = false;
    for (const GLV_CONNECTION& e : gState.entries) {
        if (e.callbacks == nullptr || std::memcmp(e.address, address, 6) != 0) continue;
        if (e.serviceId == params->serviceId) return ZB_STATUS_ALREADY_CONNECTED;
        if (e.cid != 0) cid = e.cid;
        if (e.state == GLV_STATE_WAIT_CHANNEL) connecting = true;
        if (e.state == GLV_STATE_CONNECT_SENT || e.state == GLV_STATE_CONNECTED) open = true;
    }
    GLV_CONNECTION* e = allocateConnection(address, cid, params);
    if (e == nullptr) {
        logError(ZB_STATUS_NO_RESOURCES, "allocateConnection failed");
        return ZB_STATUS_NO_RESOURCES;
    }
    if (connecting) {
        e->state = GLV_STATE_WAIT_CHANNEL;
        return ZB_OK;
    }
    if (open) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "GLV_Client: L2CAP connected, beginning GLV connection");
        e->state = GLV_STATE_CONNECT_SENT;
        ZB_STATUS s = sendConnectReqPacket(*e);
        if (s != ZB_OK) {
            logError(s, "sendConnectReqPacket failed");
            freeEntry(e);
            return s;
        }
        const uint32_t handle = handleOf(*e);
        const ZB_DispatchArg arg = {int16_t(sizeof handle), const_cast<uint32_t*>(&handle)};
        s = ZB_Dispatch_RegisterTimedFunc(connectTimeoutCB, &arg, kConnectTimeoutTicks, nullptr);
        if (s != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, s,
                   "ZB_Dispatch_RegisterTimedFunc failed for connection sid=%x cid=%x. Freeing connection now.",
                   unsigned(e->serviceId), unsigned(e->cid));
            freeEntry(e);
            return s;
        }
        return ZB_OK;
    }
    e->state = GLV_STATE_WAIT_CHANNEL;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "GLV_Client: querying SDP record");
    const ZB_STATUS s = gOps->connect(l2capConnectCb, l2capDisconnectCb, l2capDataIndCb, psm, address, &e->cid);
    if (s != ZB_OK) {
        logError(s, "ZB_L2CAP_Connect failed");
        freeEntry(e);
        return s;
    }
    return ZB_OK;
}

ZB_STATUS BT_GLV_Client_Disconnect(uint32_t handle) {
    init();
    GLV_CONNECTION* e = byHandle(handle);
    if (e == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_HANDLE, "Invalid Handle %x", unsigned(handle));
        return ZB_STATUS_INVALID_HANDLE;
    }
    static const uint8_t kZero[2] = {0, 0};
    const ZB_STATUS s = queuePacket(*e, GLV_PACKET_DISCONNECT_REQ, kZero, 2, packetSentCb);
    if (s != ZB_OK) logError(s, "sendDisconnectReqPacket failed");
    return s;
}

ZB_STATUS BT_GLV_Client_SendData(uint32_t handle, const uint8_t* data, uint16_t length) {
    init();
    GLV_CONNECTION* e = byHandle(handle);
    if (e == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_HANDLE, "Invalid handle %x", unsigned(handle));
        return ZB_STATUS_INVALID_HANDLE;
    }
    if (length > e->mtu) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_MTU_EXCEEDED, "MTU=%d", int(e->mtu));
        return ZB_STATUS_MTU_EXCEEDED;
    }
    if (data == nullptr && length > 0) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_STATUS s = queuePacket(*e, GLV_PACKET_DATA, data, length, packetSentCb);
    if (s != ZB_OK) logError(s, "sendDataPacket failed");
    return s;
}

ZB_STATUS BT_GLV_Client_FastConnect(const uint8_t* address, uint16_t psm, const GLV_CONNECT_PARAMS* params,
                                    uint16_t* cid, uint32_t* handle) {
    init();
    if (address == nullptr || params == nullptr || params->callbacks == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    for (const GLV_CONNECTION& e : gState.entries)
        if (e.callbacks != nullptr && e.serviceId == params->serviceId && std::memcmp(e.address, address, 6) == 0)
            return ZB_STATUS_ALREADY_CONNECTED;
    GLV_CONNECTION* e = allocateConnection(address, 0, params);
    if (e == nullptr) {
        logError(ZB_STATUS_NO_RESOURCES, "allocateConnection failed");
        return ZB_STATUS_NO_RESOURCES;
    }
    uint16_t newCid = 0;
    const ZB_STATUS s = gOps->createFastChannel(l2capConnectCb, l2capDisconnectCb, l2capDataIndCb, psm, address, &newCid);
    if (s != ZB_OK) {
        logError(s, "BT_GLV_Client_FastConnect error creating GLVM signaling");
        freeEntry(e);
        return s;
    }
    e->state = GLV_STATE_CONNECTED;
    e->cid = newCid;
    const uint16_t outMtu = gOps->outMtu(newCid);
    e->mtu = outMtu > GLV_HEADER_LENGTH ? uint16_t(outMtu - GLV_HEADER_LENGTH) : 0;
    addChannelQueue(newCid, 0);
    if (cid != nullptr) *cid = newCid;
    if (handle != nullptr) *handle = handleOf(*e);
    return ZB_OK;
}

void BT_GLV_Client_SetMtu(uint16_t mtu, uint16_t serviceId, uint16_t cid) {
    init();
    if (serviceId == 0 && cid == 0) return;
    if (GLV_CONNECTION* e = bySidCid(serviceId, cid); e != nullptr) e->mtu = mtu;
}

void BT_GLV_Client_cleanFastConnectGLVM(const uint8_t* address, uint16_t cid) {
    init();
    removeChannelQueue(cid);
    if (cid != 0 && address != nullptr) gOps->freeFastChannel(address, cid);
    if (address == nullptr) return;
    for (GLV_CONNECTION& e : gState.entries)
        if (e.callbacks != nullptr && std::memcmp(e.address, address, 6) == 0) freeEntry(&e);
}

ZB_STATUS ZB_LinkKeyStorage_Init(void) { return ZB_OK; }

const GLV_CONNECTION* BT_GLV_Client_FindForTesting(uint32_t handle) {
    init();
    return byHandle(handle);
}

uint32_t BT_GLV_Client_CountForTesting(void) {
    init();
    uint32_t n = 0;
    for (const GLV_CONNECTION& e : gState.entries) n += e.callbacks != nullptr;
    return n;
}

int32_t BT_GLV_Client_QueuedForTesting(uint16_t cid, uint8_t priority) {
    init();
    const ChannelQueue* q = findChannelQueue(cid);
    if (q == nullptr || priority > 1) return -1;
    return int32_t(ZB_Queue_Count(q->queues[priority]));
}

bool BT_GLV_Client_ChannelBusyForTesting(uint16_t cid) {
    init();
    const ChannelQueue* q = findChannelQueue(cid);
    return q != nullptr && !q->ready;
}

void BT_GLV_Client_Reset(void) {
    init();
    if (gState.idleCheck != 0) ZB_Dispatch_CancelFunc(gState.idleCheck);
    for (GLV_CONNECTION& e : gState.entries) freeEntry(&e);
    for (ChannelQueue& q : gState.channels) {
        if (q.cid == 0) continue;
        // Owners get their messages back through their write-complete
        // callback, and hear nothing else.
        auto drop = [](Packet* packet) {
            if (packet == nullptr) return;
            if (packet->type == GLV_PACKET_DATA && packet->callbacks != nullptr)
                packet->callbacks->writeComplete(GLV_Handle(packet->serviceId, packet->cid), packet->data,
                                                 packet->bodyLength, ZB_STATUS_NOT_CONNECTED);
            freePacket(packet);
        };
        for (ZB_Queue* queue : q.queues) {
            while (auto* packet = static_cast<Packet*>(ZB_Queue_Dequeue(queue))) drop(packet);
            ZB_Queue_Destroy(queue);
        }
        drop(q.inFlight);
    }
    gState = State{};
    gState.initialised = true;
}

void BT_GLV_Client_SetL2capOpsForTesting(const GLV_L2CAP_OPS* ops) { gOps = ops != nullptr ? ops : &kRealOps; }
