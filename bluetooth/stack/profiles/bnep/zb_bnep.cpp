// BNEP: registrations, the connection table, the set-up handshake, the send
// and resend queues with the set-up request's response timer, and closing.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/bnep/bnep.h"
#include "bluetooth/stack/profiles/bnep/zb_bnep_internal.h"
#include "bluetooth/stack/profiles/bnep/zb_bnep_testing.h"
#include "bluetooth/stack/support/support.h"

namespace bnep {

Module* gBnep = nullptr;

namespace {

ZB_BNEP_WRITE_OBSERVER gObserver = nullptr;

// The same for every BNEP channel, incoming and outgoing.
const ZB_L2CAP_CONNECT_PARAMS kChannelParams = [] {
    ZB_L2CAP_CONNECT_PARAMS p{};
    p.inMtu = ZB_BNEP_MIN_MTU;
    p.flushTimeout = 0xFFFF;
    p.linkTimeout = 5000;
    p.queueLimit = 2;
    p.queuePriority = 2;
    p.mode = ZB_L2CAP_MODE_BASIC;
    return p;
}();

// "D2D": the base 00000000 with the tail DECACAFE DECACAFE DECACAFE.
const ZB_UUID128 kD2dUuid = {0x00000000, {0xDE, 0xCA, 0xCA, 0xFE, 0xDE, 0xCA, 0xCA, 0xFE, 0xDE, 0xCA, 0xCA, 0xFE}};

void queuePush(Queue& q, Packet* p) {
    p->next = nullptr;
    if (q.tail != nullptr) q.tail->next = p;
    else q.head = p;
    q.tail = p;
}

Packet* queuePop(Queue& q) {
    Packet* p = q.head;
    if (p == nullptr) return nullptr;
    q.head = p->next;
    if (q.head == nullptr) q.tail = nullptr;
    p->next = nullptr;
    return p;
}

bool queueRemove(Queue& q, Packet* target) {
    Packet* prev = nullptr;
    for (Packet* p = q.head; p != nullptr; prev = p, p = p->next) {
        if (p != target) continue;
        if (prev != nullptr) prev->next = p->next;
        else q.head = p->next;
        if (q.tail == p) q.tail = prev;
        p->next = nullptr;
        return true;
    }
    return false;
}

// Records of finished packets, kept for the next ones: a frame's path took
// an allocation for the record, one for its chain and one for its header.
ZB_SpareBlocks<8> gSparePackets;

bool chainInRecord(const Packet* p) { return p->mbuf == &p->frame.header; }

void freePacket(Packet* p) {
    if (p == nullptr) return;
    if (p->timer != 0) ZB_Dispatch_CancelFunc(p->timer);
    if (chainInRecord(p)) ZB_MBUF_Reset(p->mbuf);
    else if (p->mbuf != nullptr) ZB_MBUF_Free(p->mbuf);
    if (!gSparePackets.keep(p, sizeof *p)) ZB_Free(p);
}

bool isControl(const Packet* p) {
    const ZB_MBUF_CELL* cells = ZB_MBUF_Cells(p->mbuf);
    if (p->mbuf->numUsed == 0) return false;
    const ZB_MBUF_CELL& first = cells[0];
    const uint8_t b = first.kind == ZB_MBUF_INLINE ? first.data.bytes[0] : first.data.ptr[0];
    return (b & 0x7F) == ZB_BNEP_CONTROL;
}

Connection* byCid(uint16_t cid) {
    if (gBnep == nullptr || cid == 0) return nullptr;
    for (uint16_t i = 0; i < gBnep->config.maxConnections; ++i) {
        if (gBnep->connections[i].cid == cid && gBnep->connections[i].state != ZB_BNEP_STATE_FREE)
            return &gBnep->connections[i];
    }
    return nullptr;
}

bool isZero(const uint8_t* a) {
    for (int i = 0; i < 6; ++i)
        if (a[i] != 0) return false;
    return true;
}

Connection* byAddress(const uint8_t* address) {
    if (gBnep == nullptr) return nullptr;
    for (uint16_t i = 0; i < gBnep->config.maxConnections; ++i) {
        Connection& c = gBnep->connections[i];
        if (!isZero(c.address) && std::memcmp(c.address, address, 6) == 0) return &c;
    }
    return nullptr;
}

Connection* byPolicy(uint32_t policyHandle) {
    if (gBnep == nullptr || policyHandle == 0) return nullptr;
    for (uint16_t i = 0; i < gBnep->config.maxConnections; ++i)
        if (gBnep->connections[i].policyHandle == policyHandle) return &gBnep->connections[i];
    return nullptr;
}

ZB_STATUS init() {
    if (gBnep != nullptr) return ZB_OK;
    BNEP_CONFIG config{2, 7, 50, 50};
    if (const void* record = ZB_ConfigTable_GetConfig(ZB_CONFIG_BNEP); record != nullptr)
        std::memcpy(&config, record, sizeof config);
    // Out of range is a fault of the configuration, used anyway.
    if (config.setupResponseTimeout < 10 || config.setupResponseTimeout > 300) ZB_SoftAssert();
    if (config.reserved < 10 || config.reserved > 300) ZB_SoftAssert();
    auto* m = static_cast<Module*>(ZB_Calloc(sizeof(Module)));
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    m->config = config;
    m->registrations = static_cast<Registration*>(ZB_Calloc(sizeof(Registration) * (config.maxRegistrations + 1u)));
    m->connections = static_cast<Connection*>(ZB_Calloc(sizeof(Connection) * (config.maxConnections + 1u)));
    if (m->registrations == nullptr || m->connections == nullptr) {
        ZB_Free(m->registrations);
        ZB_Free(m->connections);
        ZB_Free(m);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    gBnep = m;
    return ZB_OK;
}

void terminate() {
    if (gBnep == nullptr) return;
    for (uint16_t i = 0; i < gBnep->config.maxConnections; ++i) {
        Connection& c = gBnep->connections[i];
        if (c.sendQueue.head != nullptr)
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Send queue to %: not empty\n", c.address);
        if (c.resendQueue.head != nullptr)
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Resend queue to %: not empty\n", c.address);
        while (Packet* p = queuePop(c.sendQueue)) freePacket(p);
        while (Packet* p = queuePop(c.resendQueue)) freePacket(p);
        ZB_Free(c.savedExtensions);
    }
    ZB_Free(gBnep->registrations);
    ZB_Free(gBnep->connections);
    ZB_Free(gBnep);
    gBnep = nullptr;
    gSparePackets.drain(sizeof(Packet));
}

void oneUserLess() {
    if (gBnep == nullptr) return;
    if (gBnep->users > 0) gBnep->users--;
    if (gBnep->users == 0) terminate();
}

Connection* allocConnection(const uint8_t* address) {
    for (uint16_t i = 0; i < gBnep->config.maxConnections; ++i) {
        Connection& c = gBnep->connections[i];
        if (c.state == ZB_BNEP_STATE_FREE && isZero(c.address)) {
            c = Connection{};
            std::memcpy(c.address, address, 6);
            gBnep->users++;
            return &c;
        }
    }
    return nullptr;
}

void releaseConnection(Connection* c, ZB_STATUS status);

void l2capConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
void l2capDisconnectInd(uint16_t cid, ZB_STATUS reason);
void l2capDataInd(uint16_t cid, const uint8_t* data, uint16_t length);
void writeCfm(uint16_t cid, ZB_MBUF* mbuf, uint16_t length, ZB_STATUS status);

ZB_DispatchArg handleArg(uint16_t* handle) { return ZB_DispatchArg{2, handle}; }

uint16_t argHandle(ZB_DispatchArg* arg) {
    uint16_t handle = 0;
    if (arg != nullptr && arg->size == 2 && arg->data != nullptr) std::memcpy(&handle, arg->data, 2);
    return handle;
}

void setupWaitTimeout(ZB_DispatchArg* arg) {
    Connection* c = byHandle(argHandle(arg));
    if (c == nullptr) return;
    c->setupTimer = 0;
    if (c->state != ZB_BNEP_STATE_WAIT_SETUP) return;
    freeConnection(c, ZB_BNEP_TIMEOUT);
}

ZB_STATUS writePacket(Packet* p);
ZB_STATUS sendPacket(Packet* p);

void resendTimeout(ZB_DispatchArg* arg) {
    Packet* target = nullptr;
    if (arg != nullptr && arg->size == int16_t(sizeof target) && arg->data != nullptr)
        std::memcpy(&target, arg->data, sizeof target);
    if (gBnep == nullptr || target == nullptr) return;
    // The packet is ours only while it waits in a resend queue.
    Connection* c = nullptr;
    for (uint16_t i = 0; i < gBnep->config.maxConnections && c == nullptr; ++i) {
        for (Packet* p = gBnep->connections[i].resendQueue.head; p != nullptr; p = p->next)
            if (p == target) c = &gBnep->connections[i];
    }
    if (c == nullptr) return;
    target->timer = 0;
    queueRemove(c->resendQueue, target);
    if (target->retries >= 1) {
        freePacket(target);
        c->pending &= uint8_t(~kPendingSetup);
        freeConnection(c, ZB_BNEP_RESPONSE_TIMEOUT);
        return;
    }
    target->retries = 1;
    // A link still busy with the first copy takes the second from the send
    // queue once it is free, as any other packet.
    const ZB_STATUS s = sendPacket(target);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "Resend failed %!\n", s);
        freePacket(target);
        c->pending &= uint8_t(~kPendingSetup);
        freeConnection(c, s);
    }
}

// Hands the packet to L2CAP; on success it waits in the resend queue.
ZB_STATUS writePacket(Packet* p) {
    Connection* c = p->connection;
    if (p->timeout != 0) {
        if (p->timer != 0 && ZB_Dispatch_IsFuncRegistered(p->timer)) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "StartTimer called while timer already active\n");
            ZB_Dispatch_CancelFunc(p->timer);
        }
        p->timer = 0;
        const ZB_DispatchArg arg{int16_t(sizeof p), &p};
        const ZB_STATUS t = ZB_Dispatch_RegisterTimedFunc(resendTimeout, &arg, p->timeout, &p->timer);
        if (t != ZB_OK) return t;
    }
    uint8_t flat[1700];
    uint16_t n = 0;
    if (gObserver != nullptr) {
        ZB_MBUF_Rewind(p->mbuf);
        n = ZB_MBUF_PullBytes(flat, p->mbuf, sizeof flat);
        ZB_MBUF_Rewind(p->mbuf);
    }
    const ZB_STATUS s = ZB_L2CAP_WriteMBUF(writeCfm, c->cid, nullptr, p->mbuf, false);
    if (s == ZB_OK && gObserver != nullptr) gObserver(handleOf(c), flat, n);
    if (s != ZB_OK) {
        if (p->timer != 0) ZB_Dispatch_CancelFunc(p->timer);
        p->timer = 0;
        return s;
    }
    p->inFlight = 1;
    queuePush(c->resendQueue, p);
    return ZB_OK;
}

// Algorithm 6: at once when open (or a control message), else queued.
ZB_STATUS sendPacket(Packet* p) {
    Connection* c = p->connection;
    const bool now = (c->state == ZB_BNEP_STATE_OPEN || isControl(p)) && c->cid != 0 && c->sendQueue.head == nullptr;
    if (now) {
        const ZB_STATUS s = writePacket(p);
        if (s != ZB_STATUS_WRITE_IN_PROGRESS) return s;
    }
    queuePush(c->sendQueue, p);
    return ZB_OK;
}

// A cleared packet record, without chain; null when memory runs out.
Packet* newPacket(Connection* c, uint8_t kind, uint16_t timeout) {
    auto* p = static_cast<Packet*>(gSparePackets.take(sizeof(Packet)));
    if (p != nullptr) {
        std::memset(static_cast<void*>(p), 0, sizeof *p);
    } else {
        p = static_cast<Packet*>(ZB_Calloc(sizeof(Packet)));
        if (p == nullptr) return nullptr;
    }
    p->connection = c;
    p->kind = kind;
    p->timeout = timeout;
    return p;
}

// Sends or queues the packet by algorithm 6; a failed one is freed.
ZB_STATUS submit(Packet* p) {
    const ZB_STATUS s = sendPacket(p);
    if (s != ZB_OK) freePacket(p);
    return s;
}

// A new packet record for the frame in `m` (ours from here on), sent or
// queued by algorithm 6.
ZB_STATUS queueFrame(Connection* c, ZB_MBUF* m, uint8_t kind, uint16_t timeout) {
    Packet* p = newPacket(c, kind, timeout);
    if (p == nullptr) {
        ZB_MBUF_Free(m);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    p->mbuf = m;
    return submit(p);
}

ZB_STATUS sendControlPacket(Connection* c, const uint8_t* bytes, uint16_t length, uint8_t kind, uint16_t timeout) {
    ZB_MBUF* m = ZB_MBUF_Alloc(1);
    if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_STATUS s = ZB_MBUF_Append(m, bytes, length, ZB_MBUF_COPY);
    if (s != ZB_OK) {
        ZB_MBUF_Free(m);
        return s;
    }
    return queueFrame(c, m, kind, timeout);
}

ZB_STATUS sendSetupRequest(Connection* c) {
    if (c->pending & kPendingSetup) return ZB_STATUS_PENDING;
    const uint8_t bytes[] = {ZB_BNEP_CONTROL,
                             ZB_BNEP_SETUP_REQUEST,
                             0x02,
                             uint8_t(c->remoteUuid >> 8),
                             uint8_t(c->remoteUuid),
                             uint8_t(c->localUuid >> 8),
                             uint8_t(c->localUuid)};
    const ZB_STATUS s = sendControlPacket(c, bytes, sizeof bytes, kKindSetup, gBnep->config.setupResponseTimeout);
    if (s == ZB_OK) c->pending |= kPendingSetup;
    return s;
}

void releaseConnection(Connection* c, ZB_STATUS status) {
    if (c == nullptr || gBnep == nullptr) return;
    const uint16_t handle = handleOf(c);
    const ZB_STATUS reported = c->reason != ZB_OK ? c->reason : status;
    const uint32_t previous = c->previousState;
    uint8_t address[6];
    std::memcpy(address, c->address, 6);
    const ZB_BNEP_CONNECT_CFM connectCfm = c->connectCfm;
    const ZB_BNEP_WRITE_CFM dataCfm = c->writeCfm;
    const ZB_BNEP_CALLBACKS callbacks = c->callbacks;

    c->state = ZB_BNEP_STATE_FREE;
    std::memset(c->address, 0, 6);
    ZB_Free(c->savedExtensions);
    c->savedExtensions = nullptr;
    c->savedExtensionLength = 0;
    if (c->policyHandle != 0) ZB_POLICYMGR_Disconnect(c->policyHandle);
    c->policyHandle = 0;
    if (c->setupTimer != 0) ZB_Dispatch_CancelFunc(c->setupTimer);
    c->setupTimer = 0;
    c->pending = 0;
    c->cid = 0;
    // Every accepted frame gets its one confirmation, with the close status.
    while (Packet* p = queuePop(c->sendQueue)) {
        const bool data = p->kind == kKindData;
        freePacket(p);
        if (data && dataCfm != nullptr) dataCfm(handle, reported);
    }
    while (Packet* p = queuePop(c->resendQueue)) {
        const bool data = p->kind == kKindData;
        freePacket(p);
        if (data && dataCfm != nullptr) dataCfm(handle, reported);
    }
    c->writeCfm = nullptr;
    c->connectCfm = nullptr;
    c->callbacks = {};
    c->reason = ZB_OK;
    oneUserLess();

    switch (previous) {
    case ZB_BNEP_STATE_OUTGOING:
    case ZB_BNEP_STATE_POLICY:
    case ZB_BNEP_STATE_WAIT_RESPONSE:
        if (connectCfm != nullptr) connectCfm(handle, address, reported);
        break;
    case ZB_BNEP_STATE_OPEN:
        if (callbacks.disconnectInd != nullptr) callbacks.disconnectInd(handle, reported);
        break;
    default: break;
    }
}

void l2capConnectInd(uint16_t psm, const uint8_t* address, uint16_t cid) {
    const uint32_t* requirement =
        (psm == ZB_PSM_BNEP_D2D ? ZB_BNEP_D2DPolicy() : ZB_BNEP_ServicePolicy(ZB_PSM_BNEP))->channel.words;
    if (gBnep == nullptr || address == nullptr || byAddress(address) != nullptr) {
        ZB_L2CAP_Accept(nullptr, nullptr, nullptr, cid, &kChannelParams, 0, requirement);
        return;
    }
    Connection* c = allocConnection(address);
    if (c == nullptr) {
        ZB_L2CAP_Accept(nullptr, nullptr, nullptr, cid, &kChannelParams, 0, requirement);
        return;
    }
    c->cid = cid;
    c->state = ZB_BNEP_STATE_INCOMING;
    const ZB_STATUS s = ZB_L2CAP_Accept(l2capConnectCfm, l2capDisconnectInd, l2capDataInd, cid, &kChannelParams, 1,
                                        requirement);
    if (s != ZB_OK) {
        // Released at once: the user never heard of it.
        c->state = ZB_BNEP_STATE_FREE;
        c->previousState = ZB_BNEP_STATE_FREE;
        c->cid = 0;
        releaseConnection(c, s);
    }
}

void l2capConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    Connection* c = byCid(cid);
    if (c == nullptr) return;
    if (status != ZB_OK) {
        c->cid = 0;
        freeConnection(c, status);
        return;
    }
    if (inMtu < ZB_BNEP_MIN_MTU || outMtu < ZB_BNEP_MIN_MTU) {
        freeConnection(c, ZB_BNEP_INVALID_MTU);
        return;
    }
    if (c->state == ZB_BNEP_STATE_OUTGOING) {
        c->state = ZB_BNEP_STATE_WAIT_RESPONSE;
        const ZB_STATUS s = sendSetupRequest(c);
        if (s != ZB_OK) freeConnection(c, s);
    } else if (c->state == ZB_BNEP_STATE_INCOMING) {
        c->state = ZB_BNEP_STATE_WAIT_SETUP;
        uint16_t handle = handleOf(c);
        const ZB_DispatchArg arg = handleArg(&handle);
        ZB_Dispatch_RegisterTimedFunc(setupWaitTimeout, &arg, kSetupWaitTicks, &c->setupTimer);
    } else {
        freeConnection(c, ZB_STATUS_INVALID_STATE);
    }
}

void l2capDisconnectInd(uint16_t cid, ZB_STATUS reason) {
    if (gBnep == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "L2CAP disconnected, but BNEP terminated\n");
        return;
    }
    Connection* c = byCid(cid);
    if (c == nullptr) return;
    c->cid = 0;
    if (c->state == ZB_BNEP_STATE_FREE) return;
    if (c->state != ZB_BNEP_STATE_CLOSING) {
        c->previousState = c->state;
        c->state = ZB_BNEP_STATE_PEER_CLOSED;
    }
    releaseConnection(c, reason);
}

void l2capDataInd(uint16_t cid, const uint8_t* data, uint16_t length) {
    if (gBnep == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "L2CAP disconnected, but BNEP terminated\n");
        return;
    }
    Connection* c = byCid(cid);
    if (c == nullptr) return;
    receive(c, data, length);
}

void writeCfm(uint16_t cid, ZB_MBUF* mbuf, uint16_t, ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "Write failed - CID %d!\n", int(cid));
    if (gBnep == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "L2CAP Write complete, but BNEP terminated\n");
        return;
    }
    Connection* c = byCid(cid);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Get connection failed for cid %d\n", int(cid));
        return;
    }
    const uint16_t handle = handleOf(c);
    Packet* p = c->resendQueue.head;
    while (p != nullptr && p->mbuf != mbuf) p = p->next;
    if (p == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Write confirmed for packet not in resend queue\n");
    } else if (p->inFlight = 0; p->timeout == 0) {
        queueRemove(c->resendQueue, p);
        const bool data = p->kind == kKindData;
        freePacket(p);
        if (data && c->writeCfm != nullptr) c->writeCfm(handle, status);
    }
    // The confirmation may have closed the record.
    if (byHandle(handle) != c || c->cid != cid) return;
    if (Packet* next = queuePop(c->sendQueue)) {
        const ZB_STATUS s = writePacket(next);
        if (s == ZB_STATUS_WRITE_IN_PROGRESS) {
            // Not free yet after all: it stays first in line.
            next->next = c->sendQueue.head;
            c->sendQueue.head = next;
            if (c->sendQueue.tail == nullptr) c->sendQueue.tail = next;
        } else if (s != ZB_OK) {
            const bool data = next->kind == kKindData;
            freePacket(next);
            if (data && c->writeCfm != nullptr) c->writeCfm(handle, s);
            if (byHandle(handle) == c) freeConnection(c, s);
        }
    }
}

} // namespace

uint16_t handleOf(const Connection* c) { return uint16_t(c - gBnep->connections + 1); }

Connection* byHandle(uint16_t handle) {
    if (gBnep == nullptr || handle == 0 || handle > gBnep->config.maxConnections) return nullptr;
    Connection* c = &gBnep->connections[handle - 1];
    return c->state == ZB_BNEP_STATE_FREE && isZero(c->address) ? nullptr : c;
}

const Registration* registrationOf(uint16_t uuid) {
    if (gBnep == nullptr || uuid == 0) return nullptr;
    for (uint16_t i = 0; i < gBnep->config.maxRegistrations; ++i)
        if (gBnep->registrations[i].uuid == uuid) return &gBnep->registrations[i];
    return nullptr;
}

void freeConnection(Connection* c, ZB_STATUS reason) {
    if (c->state == ZB_BNEP_STATE_FREE || c->state == ZB_BNEP_STATE_PEER_CLOSED || c->state == ZB_BNEP_STATE_CLOSING)
        return;
    c->previousState = c->state;
    c->state = ZB_BNEP_STATE_CLOSING;
    if (c->cid != 0) {
        // Stored first: a disconnect indication inside the call releases
        // the record with it.
        c->reason = reason;
        const uint16_t handle = handleOf(c);
        const ZB_STATUS s = ZB_L2CAP_Disconnect(c->cid);
        if (byHandle(handle) != c || c->state != ZB_BNEP_STATE_CLOSING) return; // released meanwhile
        if (s == ZB_OK && c->cid != 0) return;                               // the indication ends it
        if (s != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "ZB_L2CAP_Disconnect failed in BNEP_FreeConnection %!\n", s);
            c->reason = ZB_OK;
        }
    }
    releaseConnection(c, reason);
}

ZB_STATUS sendControl(Connection* c, const uint8_t* bytes, uint16_t length) {
    return sendControlPacket(c, bytes, length, kKindControl, 0);
}

ZB_STATUS sendResponse(Connection* c, uint8_t type, uint16_t code) {
    const uint8_t bytes[] = {ZB_BNEP_CONTROL, type, uint8_t(code >> 8), uint8_t(code)};
    return sendControl(c, bytes, sizeof bytes);
}

void cancelControlTimer(Connection* c, uint8_t request, ZB_STATUS status) {
    if ((c->pending & request) == 0) return;
    c->pending &= uint8_t(~request);
    Packet* p = c->resendQueue.head;
    while (p != nullptr && !(request == kPendingSetup && p->kind == kKindSetup)) p = p->next;
    if (p == nullptr) {
        // Still waiting in the send queue, or never queued.
        p = c->sendQueue.head;
        while (p != nullptr && !(request == kPendingSetup && p->kind == kKindSetup)) p = p->next;
        if (p != nullptr) queueRemove(c->sendQueue, p);
        else ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "CancelControlTimer called and no packet found\n");
    } else {
        queueRemove(c->resendQueue, p);
    }
    if (p != nullptr) {
        if (p->timer != 0) ZB_Dispatch_CancelFunc(p->timer);
        p->timer = 0;
        if (p->inFlight) {
            // L2CAP still holds it: its write confirmation frees it.
            p->timeout = 0;
            p->kind = kKindControl;
            queuePush(c->resendQueue, p);
        } else {
            freePacket(p);
        }
    }
    if (request != kPendingSetup) return;
    if (status != ZB_OK) {
        freeConnection(c, status);
        return;
    }
    c->state = ZB_BNEP_STATE_OPEN;
    if (c->connectCfm != nullptr) c->connectCfm(handleOf(c), c->address, ZB_OK);
}

// The extension headers that came with the peer's set-up request, once it is
// answered; then they are freed.
void processSavedExtensions(Connection* c, bool ignoreFilters) {
    if (c->savedExtensions == nullptr) return;
    uint8_t* saved = c->savedExtensions;
    const uint16_t length = c->savedExtensionLength;
    c->savedExtensions = nullptr;
    c->savedExtensionLength = 0;
    const uint8_t* block = nullptr;
    uint16_t blockLength = 0, consumed = 0;
    parseExtensionHeaders(c, saved, length, ignoreFilters, &block, &blockLength, &consumed);
    ZB_Free(saved);
}

void acceptPolicyCB(uint32_t policyHandle, ZB_STATUS status, uint8_t) {
    Connection* c = byPolicy(policyHandle);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "AcceptPolicyCB issued but no connection\n");
        return;
    }
    const uint16_t handle = handleOf(c);
    if (status == ZB_OK) c->state = ZB_BNEP_STATE_OPEN;
    sendResponse(c, ZB_BNEP_SETUP_RESPONSE, status == ZB_OK ? ZB_BNEP_RESPONSE_SUCCESS : ZB_BNEP_RESPONSE_NOT_ALLOWED);
    processSavedExtensions(c, false);
    if (byHandle(handle) != c) return;
    if (status != ZB_OK) {
        freeConnection(c, status);
        return;
    }
    if (c->connectCfm != nullptr) c->connectCfm(handle, c->address, ZB_OK);
}

} // namespace bnep

using namespace bnep;

const ZB_BNEP_SECURITY_POLICY* ZB_BNEP_ServicePolicy(uint16_t uuid) {
    // One constant record per service this system names.
    static ZB_BNEP_SECURITY_POLICY policies[4];
    static uint16_t uuids[4];
    for (int i = 0; i < 4; ++i) {
        if (uuids[i] == uuid) return &policies[i];
        if (uuids[i] == 0) {
            uuids[i] = uuid;
            policies[i].channel = ZB_L2CAP_ServiceRequirement(uuid);
            policies[i].connection = {};
            policies[i].connection.securityRequirement.words[0] = ZB_POLICYMGR_RequirementHeader(2);
            policies[i].connection.securityRequirement.words[1] = uuid;
            return &policies[i];
        }
    }
    static ZB_BNEP_SECURITY_POLICY spare;
    spare.channel = ZB_L2CAP_ServiceRequirement(uuid);
    spare.connection = {};
    spare.connection.securityRequirement.words[0] = ZB_POLICYMGR_RequirementHeader(2);
    spare.connection.securityRequirement.words[1] = uuid;
    return &spare;
}

const ZB_BNEP_SECURITY_POLICY* ZB_BNEP_D2DPolicy(void) {
    static const ZB_BNEP_SECURITY_POLICY policy = [] {
        ZB_BNEP_SECURITY_POLICY p{};
        p.channel = ZB_L2CAP_ServiceRequirement(ZB_PSM_BNEP);
        p.connection.securityRequirement.words[0] = ZB_POLICYMGR_RequirementHeader(16);
        p.connection.securityRequirement.words[1] = uint64_t(reinterpret_cast<uintptr_t>(&kD2dUuid));
        return p;
    }();
    return &policy;
}

ZB_STATUS ZB_BNEP_Register(uint16_t psm, uint16_t serviceUuid, ZB_BNEP_CONNECT_IND connectInd) {
    if (connectInd == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const bool built = gBnep == nullptr;
    if (ZB_STATUS s = init(); s != ZB_OK) return s;
    // Another service on a PSM we hold already shares its registration.
    bool psmOurs = false;
    for (uint16_t i = 0; i < gBnep->config.maxRegistrations; ++i)
        if (gBnep->registrations[i].uuid != 0 && gBnep->registrations[i].psm == psm) psmOurs = true;
    ZB_STATUS status = psmOurs ? ZB_STATUS_PSM_ALREADY_REGISTERED : ZB_L2CAP_Register(psm, l2capConnectInd);
    bool registeredPsm = status == ZB_OK;
    if (status == ZB_OK) {
        if (registrationOf(serviceUuid) != nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Rejecting registration for service already registered\n");
            status = ZB_STATUS_NO_RESOURCES;
        } else {
            Registration* free = nullptr;
            for (uint16_t i = 0; i < gBnep->config.maxRegistrations && free == nullptr; ++i)
                if (gBnep->registrations[i].uuid == 0) free = &gBnep->registrations[i];
            if (free == nullptr) {
                status = ZB_STATUS_NO_RESOURCES;
            } else {
                *free = Registration{serviceUuid, psm, connectInd};
                gBnep->users++;
                return ZB_OK;
            }
        }
    }
    if (registeredPsm) ZB_L2CAP_Deregister(psm);
    if (built && gBnep->users == 0) terminate();
    return status;
}

ZB_STATUS ZB_BNEP_Deregister(uint16_t psm, uint16_t serviceUuid) {
    if (gBnep == nullptr) return ZB_STATUS_INVALID_STATE;
    for (uint16_t i = 0; i < gBnep->config.maxConnections; ++i) {
        const Connection& c = gBnep->connections[i];
        if (c.cid != 0 && c.localUuid == serviceUuid) return ZB_STATUS_STILL_CONNECTED;
    }
    Registration* r = const_cast<Registration*>(registrationOf(serviceUuid));
    if (r == nullptr) return ZB_STATUS_NOT_FOUND;
    (void)ZB_L2CAP_Deregister(psm);
    *r = Registration{};
    oneUserLess();
    return ZB_OK;
}

ZB_STATUS ZB_BNEP_Connect(uint16_t psm, ZB_BNEP_CONNECT_CFM connectCfm, const ZB_BNEP_CALLBACKS* callbacks,
                          const uint8_t* address, uint16_t localUuid, uint16_t remoteUuid,
                          const ZB_BNEP_SECURITY_POLICY* policy) {
    if (connectCfm == nullptr || callbacks == nullptr || callbacks->disconnectInd == nullptr ||
        callbacks->dataInd == nullptr || address == nullptr)
        return ZB_STATUS_INVALID_PARAMETERS;
    if (ZB_STATUS s = init(); s != ZB_OK) return s;
    if (byAddress(address) != nullptr) {
        if (gBnep->users == 0) terminate();
        return ZB_BNEP_CONNECTION_EXISTS;
    }
    Connection* c = allocConnection(address);
    if (c == nullptr) {
        if (gBnep->users == 0) terminate();
        return ZB_STATUS_NO_RESOURCES;
    }
    const uint32_t* requirement = (policy != nullptr ? policy : ZB_BNEP_ServicePolicy(ZB_PSM_BNEP))->channel.words;
    uint16_t cid = 0;
    const ZB_STATUS s = ZB_L2CAP_Connect(l2capConnectCfm, l2capDisconnectInd, l2capDataInd, psm, address,
                                         &kChannelParams, &cid, requirement);
    if (s != ZB_OK) {
        c->cid = 0;
        c->previousState = ZB_BNEP_STATE_FREE;
        releaseConnection(c, s);
        return s;
    }
    c->cid = cid;
    c->connectCfm = connectCfm;
    c->callbacks = *callbacks;
    c->localUuid = localUuid;
    c->remoteUuid = remoteUuid;
    c->state = ZB_BNEP_STATE_OUTGOING;
    return ZB_OK;
}

ZB_STATUS ZB_BNEP_Accept(uint16_t handle, ZB_BNEP_CONNECT_CFM connectCfm, const ZB_BNEP_CALLBACKS* callbacks,
                         uint8_t accept, const ZB_BNEP_SECURITY_POLICY* policy) {
    if (gBnep == nullptr) return ZB_STATUS_INVALID_STATE;
    if (handle == 0 || handle > gBnep->config.maxConnections) return ZB_BNEP_INVALID_HANDLE;
    Connection* c = byHandle(handle);
    if (c == nullptr || c->state != ZB_BNEP_STATE_INDICATED) return ZB_STATUS_INVALID_STATE;
    if (accept) {
        if (callbacks == nullptr || callbacks->disconnectInd == nullptr || callbacks->dataInd == nullptr)
            return ZB_STATUS_INVALID_PARAMETERS;
        const ZB_POLICYMGR_CHANNEL_POLICY* channelPolicy =
            &(policy != nullptr ? policy : ZB_BNEP_ServicePolicy(ZB_PSM_BNEP))->connection;
        const ZB_STATUS s = ZB_POLICYMGR_NewConnection(acceptPolicyCB, c->address, channelPolicy, &c->policyHandle, 1);
        if (s != ZB_OK) {
            c->policyHandle = 0;
            freeConnection(c, ZB_BNEP_CONNECT_FAILED_NOT_ALLOWED);
            return s;
        }
        c->connectCfm = connectCfm;
        c->callbacks = *callbacks;
        c->state = ZB_BNEP_STATE_POLICY;
        return ZB_OK;
    }
    sendResponse(c, ZB_BNEP_SETUP_RESPONSE, ZB_BNEP_RESPONSE_NOT_ALLOWED);
    processSavedExtensions(c, true);
    if (byHandle(handle) == c) freeConnection(c, ZB_BNEP_CONNECT_FAILED_NOT_ALLOWED);
    return ZB_OK;
}

ZB_STATUS ZB_BNEP_Disconnect(uint16_t handle) {
    if (gBnep == nullptr) return ZB_STATUS_INVALID_STATE;
    if (handle == 0 || handle > gBnep->config.maxConnections) return ZB_BNEP_INVALID_HANDLE;
    Connection* c = byHandle(handle);
    if (c == nullptr || c->state == ZB_BNEP_STATE_FREE || c->state == ZB_BNEP_STATE_PEER_CLOSED ||
        c->state == ZB_BNEP_STATE_CLOSING)
        return ZB_OK;
    if (c->cid == 0) {
        freeConnection(c, ZB_OK);
        return ZB_OK;
    }
    return ZB_L2CAP_Disconnect(c->cid);
}

ZB_STATUS ZB_BNEP_Write(ZB_BNEP_WRITE_CFM writeCfm, uint16_t handle, const uint8_t* destination,
                        const uint8_t* source, uint16_t protocol, const uint8_t* extensions,
                        uint16_t extensionLength, const uint8_t* payload, uint16_t payloadLength) {
    if (gBnep == nullptr) return ZB_STATUS_INVALID_STATE;
    if (handle == 0 || handle > gBnep->config.maxConnections) return ZB_BNEP_INVALID_HANDLE;
    Connection* c = byHandle(handle);
    if (c == nullptr || c->state != ZB_BNEP_STATE_OPEN) return ZB_BNEP_INVALID_CONNECTION;
    const bool withExtensions = extensions != nullptr && extensionLength > 0;
    if (writeCfm == nullptr || (!withExtensions && (payload == nullptr || payloadLength == 0)))
        return ZB_STATUS_INVALID_PARAMETERS;
    const uint16_t limit = protocol == ZB_BNEP_PROTOCOL_8021Q ? ZB_BNEP_MAX_PAYLOAD + 4 : ZB_BNEP_MAX_PAYLOAD;
    if (payloadLength > limit) return ZB_STATUS_MTU_EXCEEDED;

    uint8_t local[6] = {};
    ZB_DEVMGR_GetCachedLocalBdAddr(local);
    const bool sendDestination = destination != nullptr && std::memcmp(destination, c->address, 6) != 0;
    const bool sendSource = source != nullptr && std::memcmp(source, local, 6) != 0;
    c->writeCfm = writeCfm;
    Packet* p = newPacket(c, kKindData, 0);
    if (p == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    uint8_t* header = p->header;
    uint8_t n = 1;
    uint8_t type = sendDestination && sendSource ? ZB_BNEP_GENERAL_ETHERNET
                   : sendDestination              ? ZB_BNEP_COMPRESSED_DEST_ONLY
                   : sendSource                   ? ZB_BNEP_COMPRESSED_SOURCE_ONLY
                                                  : ZB_BNEP_COMPRESSED;
    if (withExtensions) type |= ZB_BNEP_EXTENSION_FLAG;
    header[0] = type;
    if (sendDestination) {
        std::memcpy(header + n, destination, 6);
        n += 6;
    }
    if (sendSource) {
        std::memcpy(header + n, source, 6);
        n += 6;
    }
    header[n++] = uint8_t(protocol >> 8);
    header[n++] = uint8_t(protocol);

    // Header, extension headers and payload: three cells in the record.
    ZB_MBUF* m = &p->frame.header;
    ZB_MBUF_Init(m, 3);
    p->mbuf = m;
    ZB_STATUS s = ZB_OK;
    if (payload != nullptr && payloadLength > 0) {
        s = ZB_MBUF_Append(m, payload, payloadLength, ZB_MBUF_REF);
        if (s != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "MBUF append failed\n");
    }
    if (s == ZB_OK && withExtensions) {
        s = ZB_MBUF_Prepend(m, extensions, extensionLength, ZB_MBUF_REF);
        if (s != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "MBUF prepend failed\n");
    }
    if (s == ZB_OK) {
        s = ZB_MBUF_Prepend(m, header, n, ZB_MBUF_REF);
        if (s != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "MBUF prepend failed\n");
    }
    if (s != ZB_OK) {
        freePacket(p);
        return s;
    }
    return submit(p);
}

namespace {

ZB_STATUS sendFilterResponse(uint16_t handle, ZB_STATUS status, uint8_t type, ZB_STATUS base) {
    if (gBnep == nullptr) return ZB_STATUS_INVALID_STATE;
    if (handle == 0 || handle > gBnep->config.maxConnections) return ZB_BNEP_INVALID_HANDLE;
    Connection* c = byHandle(handle);
    if (c == nullptr || c->state != ZB_BNEP_STATE_OPEN) return ZB_STATUS_INVALID_STATE;
    const uint16_t code = status == ZB_OK ? 0 : uint16_t(status - base);
    return sendResponse(c, type, code);
}

} // namespace

ZB_STATUS ZB_BNEP_SendNetFilterResponse(uint16_t handle, ZB_STATUS status) {
    return sendFilterResponse(handle, status, ZB_BNEP_FILTER_NET_TYPE_RESPONSE, ZB_BNEP_FILTER_NET_BASE);
}

ZB_STATUS ZB_BNEP_SendMulticastFilterResponse(uint16_t handle, ZB_STATUS status) {
    return sendFilterResponse(handle, status, ZB_BNEP_FILTER_MULTICAST_RESPONSE, ZB_BNEP_FILTER_MULTI_BASE);
}

uint32_t ZB_BNEP_GetState(uint16_t handle) {
    const Connection* c = byHandle(handle);
    return c != nullptr ? c->state : ZB_BNEP_STATE_FREE;
}

void ZB_BNEP_Shutdown(void) {
    if (gBnep == nullptr) return;
    for (uint16_t i = 0; i < gBnep->config.maxRegistrations; ++i)
        if (gBnep->registrations[i].uuid != 0) (void)ZB_L2CAP_Deregister(gBnep->registrations[i].psm);
    for (uint16_t i = 0; i < gBnep->config.maxConnections; ++i) {
        Connection& c = gBnep->connections[i];
        if (c.setupTimer != 0) ZB_Dispatch_CancelFunc(c.setupTimer);
        if (c.policyHandle != 0) ZB_POLICYMGR_Disconnect(c.policyHandle);
    }
    terminate();
}

void ZB_BNEP_SetWriteObserverForTesting(ZB_BNEP_WRITE_OBSERVER observer) { gObserver = observer; }

uint16_t ZB_BNEP_OpenForTesting(const uint8_t* address, uint16_t cid, uint16_t localUuid, uint16_t remoteUuid,
                                const ZB_BNEP_CALLBACKS* callbacks) {
    if (init() != ZB_OK || address == nullptr) return 0;
    if (byAddress(address) != nullptr) return 0;
    Connection* c = allocConnection(address);
    if (c == nullptr) {
        if (gBnep->users == 0) terminate();
        return 0;
    }
    c->cid = cid;
    c->localUuid = localUuid;
    c->remoteUuid = remoteUuid;
    if (callbacks != nullptr) c->callbacks = *callbacks;
    c->state = ZB_BNEP_STATE_OPEN;
    return handleOf(c);
}

uint16_t ZB_BNEP_ConnectForTesting(const uint8_t* address, uint16_t cid, uint16_t localUuid, uint16_t remoteUuid,
                                   ZB_BNEP_CONNECT_CFM connectCfm, const ZB_BNEP_CALLBACKS* callbacks) {
    const uint16_t handle = ZB_BNEP_OpenForTesting(address, cid, localUuid, remoteUuid, callbacks);
    if (handle == 0) return 0;
    Connection* c = byHandle(handle);
    c->connectCfm = connectCfm;
    c->state = ZB_BNEP_STATE_OUTGOING;
    return handle;
}

uint16_t ZB_BNEP_WaitSetupForTesting(const uint8_t* address, uint16_t cid) {
    if (init() != ZB_OK || address == nullptr || byAddress(address) != nullptr) return 0;
    Connection* c = allocConnection(address);
    if (c == nullptr) {
        if (gBnep->users == 0) terminate();
        return 0;
    }
    c->cid = cid;
    c->state = ZB_BNEP_STATE_INCOMING;
    l2capConnectCfm(cid, ZB_BNEP_MIN_MTU, ZB_BNEP_MIN_MTU, ZB_OK);
    return handleOf(c);
}

void ZB_BNEP_ReceiveForTesting(uint16_t cid, const uint8_t* data, uint16_t length) { l2capDataInd(cid, data, length); }

void ZB_BNEP_ChannelEventForTesting(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    l2capConnectCfm(cid, inMtu, outMtu, status);
}

void ZB_BNEP_ChannelClosedForTesting(uint16_t cid, ZB_STATUS reason) { l2capDisconnectInd(cid, reason); }

void ZB_BNEP_ConnectIndForTesting(uint16_t psm, const uint8_t* address, uint16_t cid) {
    l2capConnectInd(psm, address, cid);
}

ZB_STATUS ZB_BNEP_SendControlForTesting(uint16_t handle, const uint8_t* message, uint16_t length) {
    Connection* c = byHandle(handle);
    if (c == nullptr || c->state != ZB_BNEP_STATE_OPEN) return ZB_BNEP_INVALID_CONNECTION;
    if (message == nullptr || length == 0 || length > 1600) return ZB_STATUS_INVALID_PARAMETERS;
    uint8_t frame[1601];
    frame[0] = ZB_BNEP_CONTROL;
    std::memcpy(frame + 1, message, length);
    return sendControl(c, frame, uint16_t(length + 1));
}
