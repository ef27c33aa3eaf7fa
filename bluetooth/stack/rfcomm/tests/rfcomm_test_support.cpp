#include "bluetooth/stack/rfcomm/tests/rfcomm_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace rfcomm_test {

Lower g_lower;
Owner g_owner;
uint64_t g_nowMs = 1000000;

namespace {

void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(g_nowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(g_nowMs % 1000);
}

ZB_STATUS fakeRegister(void) { return ZB_OK; }
ZB_STATUS fakeDeregister(void) { return ZB_OK; }
ZB_STATUS fakeConnect(const uint8_t*, uint16_t, uint16_t* cid) {
    ++g_lower.connects;
    *cid = g_lower.nextCid++;
    return ZB_OK;
}
ZB_STATUS fakeAccept(uint16_t, uint16_t inMtu, bool accept) {
    g_lower.accepts.push_back(accept);
    g_lower.acceptMtu = inMtu;
    return ZB_OK;
}
ZB_STATUS fakeDisconnect(uint16_t) {
    ++g_lower.disconnects;
    return ZB_OK;
}
ZB_STATUS fakeWrite(uint16_t, ZB_MBUF* frame) {
    if (g_lower.writeStatus != ZB_OK) return g_lower.writeStatus;
    ZB_MBUF_Rewind(frame);
    Bytes bytes(frame->totalLen);
    ZB_MBUF_PullBytes(bytes.data(), frame, frame->totalLen);
    ZB_MBUF_Rewind(frame);
    g_lower.sent.push_back(bytes);
    g_lower.inFlight.push_back(frame);
    return ZB_OK;
}
void fakePurge(uint16_t) { ++g_lower.purges; }
ZB_STATUS fakeCreateFastConnect(const uint8_t*, uint16_t, uint16_t* cid) {
    *cid = g_lower.nextCid++;
    return ZB_OK;
}
ZB_STATUS fakeFreeChannel(uint16_t) {
    ++g_lower.freedChannels;
    return ZB_OK;
}
ZB_STATUS fakeGetMtus(uint16_t, uint16_t* inMtu, uint16_t* outMtu) {
    *inMtu = 1021;
    *outMtu = 300;
    return ZB_OK;
}
uint16_t fakeMaxMtu(void) { return 2048; }
ZB_STATUS fakePolicy(ZB_RFCOMM_POLICY_CB, const uint8_t*, const ZB_RFCOMM_POLICY*, uint32_t* handle, bool) {
    *handle = ++g_lower.nextPolicy;
    g_lower.policyPending.push_back(*handle);
    return ZB_OK;
}
void fakePolicyDisconnect(uint32_t) {}
void fakeForce(const uint8_t*) { ++g_lower.forcedDisconnects; }
ZB_STATUS fakeRelease(const uint8_t*) {
    ++g_lower.aclReleases;
    return ZB_OK;
}

const ZB_RFCOMM_LOWER_OPS kFakeOps = {
    fakeRegister, fakeDeregister, fakeConnect, fakeAccept, fakeDisconnect, fakeWrite, fakePurge,
    fakeCreateFastConnect, fakeFreeChannel, fakeGetMtus, fakeMaxMtu, fakePolicy, fakePolicyDisconnect, fakeForce,
    fakeRelease,
};

void onDisconnect(uint16_t handle, ZB_STATUS status) {
    g_owner.disconnects.emplace_back(handle, status);
    g_owner.contextsSeen.push_back(ZB_RFCOMM_GetLinkInfo(handle));
}
void onData(uint16_t, const uint8_t* data, uint16_t length) { g_owner.data.emplace_back(data, data + length); }

} // namespace

const ZB_RFCOMM_INDICATIONS kIndications = {onDisconnect, onData, nullptr, nullptr, nullptr};

void OnConfirm(uint16_t handle, uint16_t frameSize, ZB_STATUS status) {
    g_owner.confirms.push_back({handle, frameSize, status});
}
void OnConnectInd(const uint8_t*, uint8_t, uint16_t, uint16_t handle) { g_owner.indications.push_back(handle); }
void OnWriteBuffer(uint16_t handle, const uint8_t*, uint16_t, ZB_STATUS status) {
    g_owner.writes.emplace_back(handle, status);
}
void OnWriteMbuf(uint16_t handle, ZB_MBUF*, ZB_STATUS status) { g_owner.writes.emplace_back(handle, status); }

void SetUpStack() {
    g_lower = Lower{};
    g_owner = Owner{};
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_Dispatch_SetClockForTesting(testClock);
    ASSERT_EQ(ZB_Dispatch_Init(nullptr, nullptr), ZB_OK);
    ZB_RFCOMM_SetLowerOpsForTesting(&kFakeOps);
}

void TearDownStack() {
    // Frames still held by the fake L2CAP go back as the real one would.
    ZB_RFCOMM_ResetForTesting();
    for (ZB_MBUF* m : g_lower.inFlight) ZB_MBUF_Free(m);
    g_lower.inFlight.clear();
    ZB_RFCOMM_SetLowerOpsForTesting(nullptr);
    ZB_Dispatch_SetClockForTesting(nullptr);
}

void AdvanceTicks(uint32_t ticks) {
    g_nowMs += uint64_t(ticks) * 100;
    ZB_Dispatch_Run();
}

void Pump() {
    for (int guard = 0; guard < 1000; ++guard) {
        if (!g_lower.inFlight.empty()) {
            ZB_MBUF* m = g_lower.inFlight.front();
            g_lower.inFlight.pop_front();
            ZB_RFCOMM_L2capWriteComplete(kCid, m, m->totalLen, ZB_OK);
            continue;
        }
        if (!g_lower.policyPending.empty()) {
            uint32_t h = g_lower.policyPending.front();
            g_lower.policyPending.erase(g_lower.policyPending.begin());
            ZB_RFCOMM_PolicyCB(h, g_lower.policyStatus, false);
            continue;
        }
        return;
    }
}

Bytes PeerFrame(bool localInitiator, uint8_t dlci, uint8_t control, bool pf, const Bytes& info, int credits) {
    uint8_t cr = ZB_RFCOMM_CrBit(localInitiator ? 0 : 1, control, false);
    Bytes out(info.size() + 8);
    size_t n = ZB_RFCOMM_BuildFrame(out.data(), dlci, cr, uint8_t(control | (pf ? ZB_RFCOMM_PF : 0)),
                                    info.empty() ? nullptr : info.data(), uint16_t(info.size()), credits);
    out.resize(n);
    return out;
}

Bytes PeerMux(bool localInitiator, uint8_t type, bool isCommand, const Bytes& values) {
    Bytes info{uint8_t(type | (isCommand ? 2 : 0) | 1), uint8_t(values.size() * 2 + 1)};
    info.insert(info.end(), values.begin(), values.end());
    return PeerFrame(localInitiator, 0, ZB_RFCOMM_UIH, false, info);
}

void Receive(const Bytes& frame, uint16_t cid) { ZB_RFCOMM_L2capReceive(cid, frame.data(), uint16_t(frame.size())); }

ZB_RFCOMM_PARSED_FRAME Parsed(size_t i) {
    ZB_RFCOMM_PARSED_FRAME f{};
    EXPECT_LT(i, g_lower.sent.size());
    if (i >= g_lower.sent.size()) return f;
    EXPECT_EQ(ZB_RFCOMM_ParseFrame(g_lower.sent[i].data(), g_lower.sent[i].size(), true, &f), ZB_RFCOMM_PARSE_OK);
    return f;
}

Bytes MuxOf(size_t i) {
    ZB_RFCOMM_PARSED_FRAME f = Parsed(i);
    if (f.info == nullptr) return {};
    return Bytes(f.info, f.info + f.infoLength);
}

size_t CountSent(uint8_t dlci, uint8_t control) {
    size_t n = 0;
    for (size_t i = 0; i < g_lower.sent.size(); ++i) {
        ZB_RFCOMM_PARSED_FRAME f{};
        if (ZB_RFCOMM_ParseFrame(g_lower.sent[i].data(), g_lower.sent[i].size(), true, &f) != ZB_RFCOMM_PARSE_OK)
            continue;
        if (f.dlci == dlci && f.control == control) ++n;
    }
    return n;
}

uint16_t OpenOutgoingLink(uint8_t channel, uint16_t frameSize, uint8_t peerCredits, uint32_t bufferSize) {
    uint16_t handle = 0;
    EXPECT_EQ(ZB_RFCOMM_Connect(OnConfirm, &kIndications, kAddress, channel, frameSize, bufferSize, &handle, nullptr),
              ZB_OK);
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_FindSessionByAddress(kAddress);
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return 0;
    uint8_t dlci = uint8_t(channel * 2);
    if (s->state != ZB_RFCOMM_SESSION_OPEN) {
        ZB_RFCOMM_L2capConnectComplete(s->cid, 1021, 1021, ZB_OK);
        Pump();
        Receive(PeerFrame(true, 0, ZB_RFCOMM_UA, true), s->cid);
    }
    Pump(); // policy check, then PN
    uint16_t n1 = frameSize;
    Receive(PeerMux(true, ZB_RFCOMM_MUX_PN, false,
                    {dlci, 0xE0, 0, 0, uint8_t(n1 & 0xFF), uint8_t(n1 >> 8), 0, peerCredits}),
            s->cid);
    Pump();
    Receive(PeerFrame(true, dlci, ZB_RFCOMM_UA, true), s->cid);
    Pump();
    Receive(PeerMux(true, ZB_RFCOMM_MUX_MSC, true, {uint8_t(dlci << 2 | 3), 0x8D}), s->cid);
    Receive(PeerMux(true, ZB_RFCOMM_MUX_MSC, false, {uint8_t(dlci << 2 | 3), 0x8D}), s->cid);
    Pump();
    return handle;
}

void OpenIncomingSession(uint16_t cid) {
    ZB_RFCOMM_L2capConnectInd(3, kAddress, cid);
    ZB_RFCOMM_L2capConnectComplete(cid, 1021, 1021, ZB_OK);
    Receive(PeerFrame(false, 0, ZB_RFCOMM_SABM, true), cid);
    Pump();
}

} // namespace rfcomm_test
