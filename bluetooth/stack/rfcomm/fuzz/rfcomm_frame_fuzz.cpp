// Peer bytes as RFCOMM frames on a live session: the frame parser, the
// session and link reactions and the multiplexer.
//
// Input: byte 0 bit 0 makes this side the session's initiator, bit 1 opens
// a link first; the rest is a sequence of frames, each preceded by its
// length octet. Frames L2CAP holds are completed between frames.
#include <cstdint>
#include <deque>
#include <vector>

#include "bluetooth/stack/rfcomm/zb_rfcomm.h"
#include "bluetooth/stack/rfcomm/zb_rfcomm_frame.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr uint16_t kCid = 0x0141;
constexpr uint8_t kAddress[6] = {1, 2, 3, 4, 5, 6};
std::deque<ZB_MBUF*> g_inFlight;
std::deque<uint32_t> g_policy;
uint32_t g_nextPolicy = 1;
// The echoed bytes: a write references its data until it completes, and a
// write waiting for credits outlives the received frame.
std::deque<std::vector<uint8_t>> g_echoes;

ZB_STATUS ok(void) { return ZB_OK; }
ZB_STATUS connect(const uint8_t*, uint16_t, uint16_t* cid) {
    *cid = kCid;
    return ZB_OK;
}
ZB_STATUS accept(uint16_t, uint16_t, bool) { return ZB_OK; }
ZB_STATUS disconnect(uint16_t) { return ZB_OK; }
ZB_STATUS write(uint16_t, ZB_MBUF* frame) {
    g_inFlight.push_back(frame);
    return ZB_OK;
}
void purge(uint16_t) {}
ZB_STATUS fast(const uint8_t*, uint16_t, uint16_t* cid) {
    *cid = kCid;
    return ZB_OK;
}
ZB_STATUS freeChannel(uint16_t) { return ZB_OK; }
ZB_STATUS mtus(uint16_t, uint16_t* in, uint16_t* out) {
    *in = *out = 672;
    return ZB_OK;
}
uint16_t maxMtu(void) { return 2048; }
ZB_STATUS policy(ZB_RFCOMM_POLICY_CB, const uint8_t*, const ZB_RFCOMM_POLICY*, uint32_t* handle, bool) {
    *handle = g_nextPolicy++;
    g_policy.push_back(*handle);
    return ZB_OK;
}
void policyDisconnect(uint32_t) {}
void force(const uint8_t*) {}
ZB_STATUS release(const uint8_t*) { return ZB_OK; }
const ZB_RFCOMM_LOWER_OPS kOps = {ok,   ok,          connect, accept, disconnect, write,  purge, fast, freeChannel,
                                  mtus, maxMtu, policy,  policyDisconnect, force, release};

void pump() {
    for (int guard = 0; guard < 256; ++guard) {
        if (!g_inFlight.empty()) {
            ZB_MBUF* m = g_inFlight.front();
            g_inFlight.pop_front();
            ZB_RFCOMM_L2capWriteComplete(kCid, m, m->totalLen, ZB_OK);
        } else if (!g_policy.empty()) {
            uint32_t h = g_policy.front();
            g_policy.pop_front();
            ZB_RFCOMM_PolicyCB(h, ZB_OK, false);
        } else {
            return;
        }
    }
}

void onInd(const uint8_t*, uint8_t, uint16_t, uint16_t handle) { ZB_RFCOMM_Accept([](uint16_t, uint16_t, ZB_STATUS) {}, handle, true); }
void onDisc(uint16_t, ZB_STATUS) {}
void onData(uint16_t handle, const uint8_t* data, uint16_t length) {
    // Echo, so that writes, credits and flow control run too.
    const std::vector<uint8_t>& copy = g_echoes.emplace_back(data, data + length);
    ZB_RFCOMM_Write([](uint16_t, const uint8_t*, uint16_t, ZB_STATUS) {}, handle, copy.data(), length);
}
void onConfirm(uint16_t, uint16_t, ZB_STATUS) {}
const ZB_RFCOMM_INDICATIONS kInd = {onDisc, onData, nullptr, nullptr, nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    if (ZB_Dispatch_Init(nullptr, nullptr) != ZB_OK) return 0;
    ZB_RFCOMM_SetLowerOpsForTesting(&kOps);
    uint8_t ch = 1;
    ZB_RFCOMM_RegisterServer(onInd, &kInd, 127, 127 * 4, &ch, nullptr);
    bool initiator = data[0] & 1;
    if (initiator) {
        uint16_t handle = 0;
        ZB_RFCOMM_Connect(onConfirm, &kInd, kAddress, 2, 127, 127 * 2, &handle, nullptr);
        ZB_RFCOMM_L2capConnectComplete(kCid, 672, 672, ZB_OK);
    } else {
        ZB_RFCOMM_L2capConnectInd(3, kAddress, kCid);
        ZB_RFCOMM_L2capConnectComplete(kCid, 672, 672, ZB_OK);
        if (data[0] & 2) {
            uint8_t sabm[4];
            ZB_RFCOMM_BuildFrame(sabm, 0, ZB_RFCOMM_CrBit(1, ZB_RFCOMM_SABM, false), 0x3F, nullptr, 0, -1);
            sabm[3] = ZB_RFCOMM_ComputeFcs(sabm, 3);
            ZB_RFCOMM_L2capReceive(kCid, sabm, 4);
        }
    }
    pump();
    size_t pos = 1;
    while (pos < size) {
        size_t n = data[pos++];
        if (n > size - pos) n = size - pos;
        // An exact-size copy: a read past the frame is caught.
        std::vector<uint8_t> frame(data + pos, data + pos + n);
        pos += n;
        ZB_RFCOMM_L2capReceive(kCid, frame.data(), uint16_t(frame.size()));
        pump();
    }
    ZB_RFCOMM_L2capDisconnectInd(kCid, 430);
    pump();
    ZB_RFCOMM_ResetForTesting();
    for (ZB_MBUF* m : g_inFlight) ZB_MBUF_Free(m);
    g_inFlight.clear();
    g_policy.clear();
    g_echoes.clear();
    return 0;
}
