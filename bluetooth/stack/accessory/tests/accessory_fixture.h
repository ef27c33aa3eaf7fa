// What the accessory module's unit tests and fuzz target share: the
// dispatcher on a test clock, a scripted L2CAP under the accessory protocol
// (channels the test opens and closes, writes it completes, bytes it
// delivers) and a scripted SDP client under the accessory control client.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bluetooth/stack/accessory/accessory.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace accessory_test {

using Bytes = std::vector<uint8_t>;

inline uint64_t gNowMs = 0;
inline void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(gNowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(gNowMs % 1000);
}
inline void noTimer(uint32_t) {}

using Connected = void (*)(uint16_t, uint16_t, uint16_t, ZB_STATUS);
using Disconnected = void (*)(uint16_t, ZB_STATUS);
using Received = void (*)(uint16_t, const uint8_t*, uint16_t);
using WriteDone = void (*)(uint16_t, ZB_MBUF*, uint16_t, ZB_STATUS);

struct Write {
    uint16_t cid;
    ZB_MBUF* chain;
    WriteDone done;
    Bytes bytes;
};

// The scripted L2CAP.
struct FakeL2cap {
    Connected connected = nullptr;
    Disconnected disconnected = nullptr;
    Received received = nullptr;
    uint16_t nextCid = 0x40;
    uint16_t outMtu = 1017;
    ZB_STATUS connectResult = ZB_OK;
    ZB_STATUS writeResult = ZB_OK;
    std::vector<uint16_t> connectPsms;
    std::vector<uint16_t> disconnects;
    std::vector<uint16_t> fastFreed;
    std::deque<Write> writes; // started, not yet completed
    std::vector<Bytes> written;  // every packet handed to L2CAP, in order
};
inline FakeL2cap gL2cap;

inline Bytes chainBytes(ZB_MBUF* chain) {
    Bytes out(chain->totalLen);
    ZB_MBUF_Rewind(chain);
    ZB_MBUF_PullBytes(out.data(), chain, chain->totalLen);
    ZB_MBUF_Rewind(chain);
    return out;
}

inline const GLV_L2CAP_OPS kFakeL2cap = {
    [](Connected c, Disconnected d, Received r, uint16_t psm, const uint8_t*, uint16_t* cid) {
        if (gL2cap.connectResult != ZB_OK) return gL2cap.connectResult;
        gL2cap.connected = c;
        gL2cap.disconnected = d;
        gL2cap.received = r;
        gL2cap.connectPsms.push_back(psm);
        *cid = gL2cap.nextCid++;
        return ZB_OK;
    },
    [](uint16_t cid) {
        gL2cap.disconnects.push_back(cid);
        return ZB_STATUS(ZB_OK);
    },
    [](WriteDone done, uint16_t cid, const uint8_t*, ZB_MBUF* chain) {
        if (gL2cap.writeResult != ZB_OK) return gL2cap.writeResult;
        Bytes b = chainBytes(chain);
        gL2cap.written.push_back(b);
        gL2cap.writes.push_back({cid, chain, done, b});
        return ZB_STATUS(ZB_OK);
    },
    [](uint16_t) { return gL2cap.outMtu; },
    [](Connected c, Disconnected d, Received r, uint16_t, const uint8_t*, uint16_t* cid) {
        gL2cap.connected = c;
        gL2cap.disconnected = d;
        gL2cap.received = r;
        *cid = gL2cap.nextCid++;
        return ZB_STATUS(ZB_OK);
    },
    [](const uint8_t*, uint16_t cid) { gL2cap.fastFreed.push_back(cid); },
};

// Completes the oldest write in flight; false when there is none.
inline bool completeWrite(ZB_STATUS status = ZB_OK) {
    if (gL2cap.writes.empty()) return false;
    Write w = gL2cap.writes.front();
    gL2cap.writes.pop_front();
    w.done(w.cid, w.chain, uint16_t(w.bytes.size()), status);
    return true;
}
// Completes writes until none is in flight.
inline void completeAll() {
    for (int i = 0; i < 1000 && completeWrite(); ++i) {
    }
}
// Hands `bytes` to the accessory protocol as L2CAP would, from a buffer of
// exactly their length (a read past it is caught).
inline void deliver(uint16_t cid, const Bytes& bytes) {
    auto* exact = new uint8_t[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
    gL2cap.received(cid, exact, uint16_t(bytes.size()));
    delete[] exact;
}

// An accessory protocol packet: type, service id, body.
inline Bytes packet(uint16_t type, uint16_t serviceId, const Bytes& body = {}) {
    Bytes b = {uint8_t(type), uint8_t(type >> 8), uint8_t(serviceId), uint8_t(serviceId >> 8)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// A connect response with result 0 and the given version, and `parameters`.
inline Bytes connectResponse(uint16_t serviceId, uint16_t major, uint16_t minor, const Bytes& parameters = {},
                             uint16_t result = 0) {
    Bytes body = {uint8_t(result), uint8_t(result >> 8), uint8_t(major), uint8_t(major >> 8), uint8_t(minor),
                  uint8_t(minor >> 8)};
    body.insert(body.end(), parameters.begin(), parameters.end());
    return packet(GLV_PACKET_CONNECT_RSP, serviceId, body);
}

// The scripted SDP client.
struct FakeSdp {
    void (*connected)(ZB_STATUS) = nullptr;
    void (*disconnected)(ZB_STATUS) = nullptr;
    void (*result)(const void*, uint16_t, ZB_STATUS) = nullptr;
    ZB_STATUS connectResult = ZB_OK;
    int connects = 0, searches = 0, disconnectCalls = 0;
    Bytes patternUuid;
    uint32_t attribute = 0;
};
inline FakeSdp gSdp;

inline const GLVM_SDP_OPS kFakeSdp = {
    [](void (*c)(ZB_STATUS), void (*d)(ZB_STATUS), const uint8_t*) {
        if (gSdp.connectResult != ZB_OK) return gSdp.connectResult;
        gSdp.connected = c;
        gSdp.disconnected = d;
        ++gSdp.connects;
        return ZB_STATUS(ZB_OK);
    },
    [](void (*r)(const void*, uint16_t, ZB_STATUS), const ZB_DataElement* pattern, const ZB_DataElement* ids) {
        gSdp.result = r;
        ++gSdp.searches;
        const ZB_DataElement& uuid = pattern->value.elements[0];
        gSdp.patternUuid.assign(uuid.value.bytes, uuid.value.bytes + uuid.size);
        gSdp.attribute = ids->value.elements[0].value.u32;
        return ZB_STATUS(ZB_OK);
    },
    [] {
        ++gSdp.disconnectCalls;
        return ZB_STATUS(ZB_OK);
    },
};

// Both modules empty, the scripts installed and cleared, the clock at 0.
inline void startModules() {
    gNowMs = 0;
    ZB_ConfigTable_Init();
    ZB_Dispatch_SetClockForTesting(testClock);
    ZB_Dispatch_Init(nullptr, noTimer);
    gL2cap = FakeL2cap{};
    gSdp = FakeSdp{};
    BT_GLV_Client_SetL2capOpsForTesting(&kFakeL2cap);
    GLVM_CLIENT_SetSdpOpsForTesting(&kFakeSdp);
    GLVM_CLIENT_Reset();
    BT_GLV_Client_Reset();
}
inline void stopModules() {
    GLVM_CLIENT_Reset();
    BT_GLV_Client_Reset();
    BT_GLV_Client_SetL2capOpsForTesting(nullptr);
    GLVM_CLIENT_SetSdpOpsForTesting(nullptr);
    ZB_Dispatch_SetClockForTesting(nullptr);
}
// Timers due after `ms` more.
inline void advance(uint64_t ms) {
    gNowMs += ms;
    for (int i = 0; i < 4; ++i) ZB_Dispatch_Run();
}

} // namespace accessory_test
