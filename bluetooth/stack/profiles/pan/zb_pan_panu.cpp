// PAN's PANU module: the user role towards a NAP (PSM 0x000F) and towards
// another PANU device (PSM 0x100F) with the idle check of such links, the
// shared PANU filter lists, and the frame path in the user role.
#include <cstring>

#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/profiles/bnep/zb_bnep_testing.h"
#include "bluetooth/stack/profiles/pan/zb_pan_internal.h"
#include "bluetooth/stack/support/support.h"

namespace pan {

PanuContext* gPanu = nullptr;

namespace {


const ZB_DataElement kClasses[] = {uuidElement(PAN_UUID_PANU)};
const ZB_DataElement kL2cap[] = {uuidElement(0x0100), uint16Element(ZB_PSM_BNEP_D2D)};
const ZB_DataElement kTypes[] = {uint16Element(0x0800), uint16Element(0x0806), uint16Element(0x8100),
                                 uint16Element(0x86DD)};
const ZB_DataElement kBnep[] = {uuidElement(0x000F), uint16Element(0x0100), sequence(kTypes, 4)};
const ZB_DataElement kProtocols[] = {sequence(kL2cap, 2), sequence(kBnep, 3)};
const ZB_DataElement kProfile[] = {uuidElement(PAN_UUID_PANU), uint16Element(0x0100)};
const ZB_DataElement kProfiles[] = {sequence(kProfile, 2)};

ZB_DataElement gSecurity = uint16Element(0);
ZB_SDPDB_ATTRIBUTE panuAttributes[4];
Record gPanuRecord{};

const ZB_BNEP_SECURITY_POLICY* panuPolicy() { return ZB_BNEP_ServicePolicy(PAN_UUID_PANU); }

PanuConnection* byHandle(uint16_t handle) {
    if (gPanu == nullptr) return nullptr;
    for (uint8_t i = 0; i < gPanu->count; ++i)
        if (gPanu->connections[i].handle == handle && gPanu->connections[i].state != 0) return &gPanu->connections[i];
    return nullptr;
}

PanuConnection* byAddress(const uint8_t* address) {
    if (gPanu == nullptr) return nullptr;
    for (uint8_t i = 0; i < gPanu->count; ++i)
        if (std::memcmp(gPanu->connections[i].address, address, 6) == 0) return &gPanu->connections[i];
    return nullptr;
}

PanuConnection* append(const uint8_t* address) {
    if (gPanu->count >= kMaxConnections) return nullptr;
    PanuConnection* c = &gPanu->connections[gPanu->count++];
    *c = PanuConnection{};
    std::memcpy(c->address, address, 6);
    return c;
}

void removeRecord(PanuConnection* c) {
    const uint8_t at = uint8_t(c - gPanu->connections);
    for (uint8_t i = at; i + 1 < gPanu->count; ++i) gPanu->connections[i] = gPanu->connections[i + 1];
    gPanu->count--;
    gPanu->connections[gPanu->count] = PanuConnection{};
}

void idleTimeout(ZB_DispatchArg*);

void startIdle() {
    if (gPanu->idleTimer != 0 && ZB_Dispatch_IsFuncRegistered(gPanu->idleTimer)) return;
    gPanu->idleTimer = 0;
    ZB_Dispatch_RegisterTimedFunc(idleTimeout, nullptr, kIdleTicks, &gPanu->idleTimer);
}

void idleTimeout(ZB_DispatchArg*) {
    if (gPanu == nullptr) return;
    gPanu->idleTimer = 0;
    bool active = false;
    for (uint8_t i = 0; i < gPanu->count;) {
        PanuConnection& c = gPanu->connections[i];
        const uint16_t handle = c.handle;
        if (c.d2d && c.activity) {
            active = true;
        } else if (c.d2d && c.state == 3) {
            if (ZB_BNEP_Disconnect(handle) == ZB_OK)
                if (PanuConnection* still = byHandle(handle)) still->state = 4;
            if (gPanu == nullptr) return;
            // A link that ended at once took its record with it and moved
            // the ones behind it up: the one now here is not checked yet.
            if (i >= gPanu->count || gPanu->connections[i].handle != handle) continue;
        }
        if (c.d2d) c.activity = 0;
        ++i;
    }
    if (active && gPanu != nullptr) startIdle();
}

void bnepConnectCfm(uint16_t handle, const uint8_t* address, ZB_STATUS status) {
    PanuConnection* c = byAddress(address);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Connection %d not found for %:\n", int(handle), address);
        return;
    }
    const PAN_CONNECTION_CALLBACKS cb = c->callbacks;
    cb.connectCfm(handle, address, status);
    c = byAddress(address);
    if (c == nullptr) return;
    if (status != ZB_OK) {
        removeRecord(c);
        cb.close();
        return;
    }
    c->handle = handle;
    c->state = 3;
    c->activity = 1;
    if (c->d2d) startIdle();
}

void bnepDisconnectInd(uint16_t handle, ZB_STATUS reason) {
    PanuConnection* c = byHandle(handle);
    if (c == nullptr) return;
    const PAN_CONNECTION_CALLBACKS cb = c->callbacks;
    removeRecord(c);
    if (cb.close != nullptr) cb.close();
    if (cb.disconnectInd != nullptr) cb.disconnectInd(handle, reason);
    if (gPanu != nullptr && gPanu->count == 0 && gPanu->idleTimer != 0) {
        ZB_Dispatch_CancelFunc(gPanu->idleTimer);
        gPanu->idleTimer = 0;
    }
}

void bnepDataInd(uint16_t handle, const uint8_t* destination, const uint8_t* source, uint16_t protocol,
                 const uint8_t*, uint16_t, const uint8_t* payload, uint16_t payloadLength) {
    if (gPanu == nullptr) return;
    if (payloadLength > PAN_MAX_FRAME - PAN_ETHERNET_HEADER) payloadLength = PAN_MAX_FRAME - PAN_ETHERNET_HEADER;
    uint8_t* frame = gPanu->recvBuf;
    std::memcpy(frame, destination, 6);
    std::memcpy(frame + 6, source, 6);
    frame[12] = uint8_t(protocol >> 8);
    frame[13] = uint8_t(protocol);
    if (payloadLength > 0) std::memcpy(frame + PAN_ETHERNET_HEADER, payload, payloadLength);
    PanuConnection* c = byHandle(handle);
    if (c == nullptr || c->state < 3) return;
    static const uint8_t kZero[6] = {};
    if (std::memcmp(c->learned, kZero, 6) == 0 || !isGroup(destination)) std::memcpy(c->learned, source, 6);
    if (!isGroup(destination)) c->activity = 1;
    const ZB_STATUS s = c->callbacks.write(frame, uint16_t(payloadLength + PAN_ETHERNET_HEADER));
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "Forwarding packet to host failed - %!\n", s);
}

void writeCfm(uint16_t handle, ZB_STATUS) {
    if (gPanu == nullptr || gPanu->inFlight == 0) return;
    if (--gPanu->inFlight != 0) return;
    if (PanuConnection* c = byHandle(handle); c != nullptr && c->callbacks.resume != nullptr) c->callbacks.resume();
}

template <typename Range>
void filterInd(uint16_t handle, const Range* ranges, uint16_t count, bool net) {
    if (gPanu == nullptr) return;
    PAN_FILTER_LIST* pending = net ? &gPanu->pendingNetTypes : &gPanu->pendingMulticast;
    freeList(pending);
    if (copyList(pending, ranges, count, sizeof(Range)) != ZB_OK) {
        if (net) ZB_BNEP_SendNetFilterResponse(handle, ZB_BNEP_FILTER_NET_FAILED_MAX_LIMIT_REACHED);
        else ZB_BNEP_SendMulticastFilterResponse(handle, ZB_BNEP_FILTER_MULTI_FAILED_MAX_LIMIT_REACHED);
        return;
    }
    if (net && gPanu->netFilterInd != nullptr) {
        gPanu->netFilterInd(handle, reinterpret_cast<const BNEP_NET_TYPE_RANGE*>(ranges), count);
        return;
    }
    if (!net && gPanu->multicastFilterInd != nullptr) {
        gPanu->multicastFilterInd(handle, reinterpret_cast<const BNEP_MULTICAST_RANGE*>(ranges), count);
        return;
    }
    freeList(pending);
    if (net) ZB_BNEP_SendNetFilterResponse(handle, ZB_BNEP_FILTER_NET_UNSUPPORTED_REQUEST);
    else ZB_BNEP_SendMulticastFilterResponse(handle, ZB_BNEP_FILTER_MULTI_UNSUPPORTED_REQUEST);
}

void bnepNetFilterInd(uint16_t handle, const BNEP_NET_TYPE_RANGE* ranges, uint16_t count) {
    filterInd(handle, ranges, count, true);
}
void bnepMulticastFilterInd(uint16_t handle, const BNEP_MULTICAST_RANGE* ranges, uint16_t count) {
    filterInd(handle, ranges, count, false);
}

void bnepConnectInd(uint16_t handle, const uint8_t* address, uint16_t localUuid, uint16_t remoteUuid) {
    PanuConnection* c = byAddress(address);
    const bool fresh = c == nullptr;
    if (c == nullptr) c = append(address);
    if (c == nullptr || (c->state != 0 && c->state != 1) || gPanu->connectInd == nullptr) {
        if (fresh && c != nullptr) removeRecord(c);
        ZB_BNEP_Accept(handle, nullptr, nullptr, 0, panuPolicy());
        return;
    }
    c->handle = handle;
    if (fresh) c->d2d = localUuid == remoteUuid ? 1 : 0;
    c->state = 1;
    gPanu->connectInd(handle, address, PAN_UuidToRole(localUuid), PAN_UuidToRole(remoteUuid));
}

void teardown() {
    if (gPanu == nullptr) return;
    if (registered(PAN_ROLE_PANU)) {
        const ZB_STATUS s = deregisterRole(PAN_ROLE_PANU);
        if (s != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "PAN_DeregisterRole failed inside PANU internalTerminate - %!\n", s);
            return;
        }
    }
    freeUnlessDefault(&gPanu->netTypes, &gPanu->defaultNetTypes, &gPanu->defaultNetTypes);
    freeUnlessDefault(&gPanu->multicast, &gPanu->defaultMulticast, &gPanu->defaultMulticast);
    freeList(&gPanu->pendingNetTypes);
    freeList(&gPanu->pendingMulticast);
    if (gPanu->idleTimer != 0) ZB_Dispatch_CancelFunc(gPanu->idleTimer);
    ZB_Free(gPanu->recvBuf);
    ZB_Free(gPanu);
    gPanu = nullptr;
}

template <typename Range>
ZB_STATUS filterResponse(uint16_t handle, ZB_STATUS status, bool net) {
    if (gPanu == nullptr) return ZB_STATUS_INVALID_STATE;
    PAN_FILTER_LIST* pending = net ? &gPanu->pendingNetTypes : &gPanu->pendingMulticast;
    ZB_STATUS result;
    if (status != ZB_OK) {
        result = net ? ZB_BNEP_SendNetFilterResponse(handle, status) : ZB_BNEP_SendMulticastFilterResponse(handle, status);
    } else {
        const PAN_FILTER_LIST* defaults = net ? &gPanu->defaultNetTypes : &gPanu->defaultMulticast;
        result = applyList(net ? &gPanu->netTypes : &gPanu->multicast, pending,
                           defaults->ranges != nullptr ? defaults : nullptr, sizeof(Range),
                           net ? ZB_BNEP_FILTER_NET_FAILED_MAX_LIMIT_REACHED : ZB_BNEP_FILTER_MULTI_FAILED_MAX_LIMIT_REACHED);
        if (result == ZB_OK)
            result = net ? ZB_BNEP_SendNetFilterResponse(handle, ZB_OK) : ZB_BNEP_SendMulticastFilterResponse(handle, ZB_OK);
    }
    if (gPanu != nullptr) freeList(net ? &gPanu->pendingNetTypes : &gPanu->pendingMulticast);
    return result;
}

// The zeroed context with its frame buffer, indications and lists.
ZB_STATUS createContext(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                        const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                        const PAN_FILTER_LIST* defaultMulticast) {
    gPanu = static_cast<PanuContext*>(ZB_Calloc(sizeof(PanuContext)));
    if (gPanu == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    gPanu->recvBuf = static_cast<uint8_t*>(ZB_Malloc(PAN_MAX_FRAME));
    if (gPanu->recvBuf == nullptr) {
        ZB_Free(gPanu);
        gPanu = nullptr;
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    gPanu->bnep = {bnepDisconnectInd, bnepDataInd, bnepNetFilterInd, bnepMulticastFilterInd};
    gPanu->connectInd = connectInd;
    gPanu->netFilterInd = netFilterInd;
    gPanu->multicastFilterInd = multicastFilterInd;
    if (defaultNetTypes != nullptr) gPanu->defaultNetTypes = gPanu->netTypes = *defaultNetTypes;
    if (defaultMulticast != nullptr) gPanu->defaultMulticast = gPanu->multicast = *defaultMulticast;
    return ZB_OK;
}

} // namespace

bool panuOwns(uint16_t handle) { return byHandle(handle) != nullptr; }

ZB_STATUS panuRegister(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                       const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                       const PAN_FILTER_LIST* defaultMulticast, const ZB_SDPDB_ATTRIBUTE* extra, uint16_t extraCount,
                       uint16_t securityDescription) {
    ZB_STATUS s = registerRole(PAN_ROLE_PANU);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "PAN_RegisterRole inside PANU internalInit failed - %!\n", s);
        teardown();
        return s;
    }
    if (createContext(connectInd, netFilterInd, defaultNetTypes, multicastFilterInd, defaultMulticast) != ZB_OK) {
        deregisterRole(PAN_ROLE_PANU);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    s = ZB_BNEP_Register(ZB_PSM_BNEP_D2D, PAN_UUID_PANU, bnepConnectInd);
    if (s != ZB_OK) {
        teardown();
        return s;
    }
    gPanu->inFlight = 0;
    if (extra == nullptr) return ZB_OK;
    gSecurity = uint16Element(securityDescription);
    panuAttributes[0] = {0x0001, sequence(kClasses, 1)};
    panuAttributes[1] = {0x0004, sequence(kProtocols, 2)};
    panuAttributes[2] = {0x0009, sequence(kProfiles, 1)};
    ZB_DataElement securityRef{};
    securityRef.type = ZB_DATAELEM_REFERENCE;
    securityRef.value.target = &gSecurity;
    panuAttributes[3] = {0x030A, securityRef};
    s = buildRecord(&gPanuRecord, panuAttributes, 4, extra, extraCount);
    if (s == ZB_OK) {
        const ZB_SDPDB_RECORD record = {gPanuRecord.attributes, gPanuRecord.count, nullptr, 0};
        s = ZB_SDPDB_AddServiceRecord(&record, &gPanu->record);
        if (s != ZB_OK) freeRecord(&gPanuRecord);
    }
    if (s != ZB_OK) {
        gPanu->record = 0;
        ZB_BNEP_Deregister(ZB_PSM_BNEP_D2D, PAN_UUID_PANU);
        teardown();
    }
    return s;
}

ZB_STATUS panuDeregister() {
    if (!registered(PAN_ROLE_PANU) || gPanu == nullptr) return ZB_STATUS_INVALID_STATE;
    if (gPanu->record != 0) {
        const ZB_STATUS s = ZB_SDPDB_RemoveServiceRecord(gPanu->record);
        if (s != ZB_OK) return s;
        gPanu->record = 0;
        freeRecord(&gPanuRecord);
    }
    const ZB_STATUS s = ZB_BNEP_Deregister(ZB_PSM_BNEP_D2D, PAN_UUID_PANU);
    if (s != ZB_OK) return s;
    teardown();
    return ZB_OK;
}

ZB_STATUS panuConnect(uint32_t remoteRole, const uint8_t* address, uint16_t psm, const PAN_CONNECTION_CALLBACKS* cb) {
    PanuConnection* c = byAddress(address);
    if (c != nullptr && c->state != 0) return ZB_STATUS_INVALID_STATE;
    if (c == nullptr) c = append(address);
    if (c == nullptr) return ZB_STATUS_NO_RESOURCES;
    c->callbacks = *cb;
    ZB_STATUS s = cb->open(PANU_SendFromHost);
    if (s != ZB_OK) {
        removeRecord(c);
        return s;
    }
    uint16_t destination = PAN_UUID_PANU;
    switch (remoteRole) {
    case PAN_ROLE_PANU: destination = PAN_UUID_PANU; break;
    case PAN_ROLE_NAP: destination = PAN_UUID_NAP; break;
    case PAN_ROLE_GN: destination = PAN_UUID_GN; break;
    default: ZB_SoftAssert(); break;
    }
    const ZB_BNEP_SECURITY_POLICY* policy = psm == ZB_PSM_BNEP ? panuPolicy() : ZB_BNEP_D2DPolicy();
    s = ZB_BNEP_Connect(psm, bnepConnectCfm, &gPanu->bnep, address, PAN_UUID_PANU, destination, policy);
    if (s != ZB_OK) {
        cb->close();
        if (PanuConnection* still = byAddress(address)) removeRecord(still);
        return s;
    }
    c = byAddress(address);
    if (c == nullptr) return ZB_OK;
    if (psm != ZB_PSM_BNEP) c->d2d = 1;
    c->state = 2;
    return ZB_OK;
}

ZB_STATUS panuAccept(uint16_t handle, const PAN_CONNECTION_CALLBACKS* cb, uint8_t accept) {
    PanuConnection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_NOT_CONNECTED;
    ZB_STATUS opened = ZB_OK;
    bool open = false;
    if (accept) {
        c->callbacks = *cb;
        opened = cb->open(PANU_SendFromHost);
        open = opened == ZB_OK;
    }
    if (c->state != 1) {
        if (open) cb->close();
        return ZB_STATUS_INVALID_STATE;
    }
    const ZB_STATUS s = ZB_BNEP_Accept(handle, bnepConnectCfm, &gPanu->bnep, uint8_t(open ? 1 : 0),
                                       c->d2d ? ZB_BNEP_D2DPolicy() : panuPolicy());
    if (open && s == ZB_OK) return ZB_OK;
    if (open) cb->close();
    if (PanuConnection* still = byHandle(handle)) removeRecord(still);
    return accept && !open ? opened : s;
}

ZB_STATUS panuNetFilterResponse(uint16_t handle, ZB_STATUS status) {
    return filterResponse<BNEP_NET_TYPE_RANGE>(handle, status, true);
}

ZB_STATUS panuMulticastFilterResponse(uint16_t handle, ZB_STATUS status) {
    return filterResponse<BNEP_MULTICAST_RANGE>(handle, status, false);
}

ZB_STATUS panuSetUpForTesting(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                              const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                              const PAN_FILTER_LIST* defaultMulticast) {
    gPan->registeredRoles |= PAN_ROLE_PANU;
    return createContext(connectInd, netFilterInd, defaultNetTypes, multicastFilterInd, defaultMulticast);
}

uint16_t panuOpenForTesting(const uint8_t* address, uint16_t cid, uint8_t d2d, const PAN_CONNECTION_CALLBACKS* cb) {
    if (gPanu == nullptr) return 0;
    const uint16_t handle = ZB_BNEP_OpenForTesting(address, cid, PAN_UUID_PANU, d2d ? PAN_UUID_PANU : PAN_UUID_NAP,
                                                   &gPanu->bnep);
    if (handle == 0) return 0;
    PanuConnection* c = append(address);
    if (c == nullptr) return 0;
    c->callbacks = *cb;
    c->d2d = d2d;
    c->state = 2;
    if (cb->open(PANU_SendFromHost) != ZB_OK) {
        removeRecord(c);
        return 0;
    }
    bnepConnectCfm(handle, address, ZB_OK);
    return handle;
}

uint32_t panuStateForTesting(uint16_t handle) {
    const PanuConnection* c = byHandle(handle);
    return c != nullptr ? c->state : 0;
}

void panuShutdown() {
    if (gPanu == nullptr) return;
    if (gPanu->record != 0) (void)ZB_SDPDB_RemoveServiceRecord(gPanu->record);
    freeRecord(&gPanuRecord);
    if (gPan != nullptr) gPan->registeredRoles &= ~PAN_ROLE_PANU;
    teardown();
}

} // namespace pan

using namespace pan;

ZB_STATUS PANU_SendFromHost(const uint8_t* frame, uint16_t length) {
    // Shorter than its Ethernet header: nothing to send.
    if (frame == nullptr || length < PAN_ETHERNET_HEADER) return ZB_STATUS_INVALID_PARAMETERS;
    if (length > PAN_MAX_FRAME) return ZB_STATUS_MTU_EXCEEDED;
    if (gPanu == nullptr) return ZB_STATUS_NOT_CONNECTED;
    const uint8_t* destination = frame;
    const uint8_t* source = frame + 6;
    const uint16_t protocol = uint16_t(frame[12] << 8 | frame[13]);
    if (!PAN_FilterPasses(destination, protocol, gPanu->netTypes.ranges ? &gPanu->netTypes : nullptr,
                          gPanu->multicast.ranges ? &gPanu->multicast : nullptr))
        return ZB_BNEP_PACKET_FILTERED_OUT;
    if (gPanu->count == 0) return ZB_STATUS_NOT_CONNECTED;
    bool taken = false;
    for (uint8_t i = 0; i < gPanu->count && gPanu != nullptr; ++i) {
        PanuConnection& c = gPanu->connections[i];
        if (c.state != 3) continue;
        const bool toLearned = std::memcmp(c.learned, destination, 6) == 0;
        if (!toLearned && !isGroup(destination)) continue;
        if (std::memcmp(c.learned, source, 6) == 0) continue;
        if (toLearned) c.activity = 1;
        if (ZB_BNEP_Write(writeCfm, c.handle, destination, source, protocol, nullptr, 0, frame + PAN_ETHERNET_HEADER,
                          uint16_t(length - PAN_ETHERNET_HEADER)) == ZB_OK) {
            gPanu->inFlight++;
            taken = true;
        }
    }
    return taken ? ZB_OK : ZB_STATUS_NOT_CONNECTED;
}
