// Peer bytes as BNEP frames on one connection: data frames of every type,
// control messages (set-up requests and responses, not understood, filter
// requests and responses, unknown types), extension header chains, and for
// a NAP connection PAN's side of the filter requests and its forward path.
// Each input gets a fresh connection.
//
// Input: byte 0: bit 0 a NAP connection through PAN (else BNEP alone);
// bit 1 (BNEP alone) a record still waiting for the set-up request; bit 2
// the filter indications present (and answered, accepting or, with bit 3,
// refusing); bit 4 (NAP) the host sends each frame that came up back out.
// Then records [length (2, big-endian), bytes].
#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/stack/profiles/bnep/tests/bnep_test_link.h"
#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/profiles/pan/zb_pan_testing.h"

namespace {

uint8_t gFlags = 0;
uint16_t gCid = 0;
std::vector<uint8_t> gEcho;

void touch(const uint8_t* p, uint16_t n) {
    volatile uint8_t x = 0;
    for (uint16_t i = 0; p != nullptr && i < n; ++i) x = static_cast<uint8_t>(x ^ p[i]);
}
void disconnectInd(uint16_t, ZB_STATUS) {}
void dataInd(uint16_t, const uint8_t* d, const uint8_t* s, uint16_t, const uint8_t* e, uint16_t en, const uint8_t* p,
             uint16_t n) {
    touch(d, 6);
    touch(s, 6);
    touch(e, en);
    touch(p, n);
}
void netFilterInd(uint16_t handle, const BNEP_NET_TYPE_RANGE* r, uint16_t n) {
    touch(reinterpret_cast<const uint8_t*>(r), uint16_t(n * sizeof *r));
    ZB_BNEP_SendNetFilterResponse(handle, (gFlags & 8) ? ZB_BNEP_FILTER_NET_FAILED_SECURITY : ZB_OK);
}
void multicastFilterInd(uint16_t handle, const BNEP_MULTICAST_RANGE* r, uint16_t n) {
    touch(reinterpret_cast<const uint8_t*>(r), uint16_t(n * sizeof *r));
    ZB_BNEP_SendMulticastFilterResponse(handle, (gFlags & 8) ? ZB_BNEP_FILTER_MULTI_FAILED_SECURITY : ZB_OK);
}
const ZB_BNEP_CALLBACKS kWithFilters = {disconnectInd, dataInd, netFilterInd, multicastFilterInd};
const ZB_BNEP_CALLBACKS kWithout = {disconnectInd, dataInd, nullptr, nullptr};
void connectInd(uint16_t, const uint8_t*, uint16_t, uint16_t) {}

// PAN's side.
void panNetFilterInd(uint16_t handle, const BNEP_NET_TYPE_RANGE*, uint16_t) {
    ZB_PAN_NetFilterResponse(handle, (gFlags & 8) ? ZB_BNEP_FILTER_NET_FAILED_SECURITY : ZB_OK);
}
void panMulticastFilterInd(uint16_t handle, const BNEP_MULTICAST_RANGE*, uint16_t) {
    ZB_PAN_MulticastFilterResponse(handle, (gFlags & 8) ? ZB_BNEP_FILTER_MULTI_FAILED_SECURITY : ZB_OK);
}
void cfm(uint16_t, const uint8_t*, ZB_STATUS) {}
PAN_SEND_FROM_HOST gSend = nullptr;
ZB_STATUS open(PAN_SEND_FROM_HOST send) {
    gSend = send;
    return ZB_OK;
}
ZB_STATUS close() { return ZB_OK; }
ZB_STATUS write(const uint8_t* frame, uint16_t length) {
    touch(frame, length);
    if (gFlags & 16) gEcho.assign(frame, frame + length);
    return ZB_OK;
}
void resume() {}
const PAN_CONNECTION_CALLBACKS kHost = {cfm, open, close, write, resume, disconnectInd};
const BNEP_NET_TYPE_RANGE kAllTypes[] = {{0x0000, 0xFFFF}};
const PAN_FILTER_LIST kPassAllTypes = {kAllTypes, 1};

void run() {
    for (int i = 0; i < 3; ++i) {
        BT_L2CAP_Queue_Flush(gCid);
        ZB_Dispatch_Run();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = bnep_test::start();
    if (!ready || size < 1) return 0;
    gFlags = data[0];
    const uint16_t cid = bnep_test::channel(bnep_test::kPeer);
    if (cid == 0) return 0;
    gCid = cid;
    uint16_t handle = 0;
    if (gFlags & 1) {
        if (ZB_PAN_SetUpRoleForTesting(PAN_ROLE_NAP, nullptr, (gFlags & 4) ? panNetFilterInd : nullptr,
                                       &kPassAllTypes, (gFlags & 4) ? panMulticastFilterInd : nullptr, nullptr,
                                       1) == ZB_OK)
            handle = ZB_PAN_OpenForTesting(PAN_ROLE_NAP, bnep_test::kPeer, cid, 0, &kHost);
    } else {
        ZB_BNEP_Register(ZB_PSM_BNEP, 0x1116, connectInd);
        handle = (gFlags & 2) ? ZB_BNEP_WaitSetupForTesting(bnep_test::kPeer, cid)
                              : ZB_BNEP_OpenForTesting(bnep_test::kPeer, cid, 0x1116, 0x1115,
                                                       (gFlags & 4) ? &kWithFilters : &kWithout);
    }
    size_t at = 1;
    while (handle != 0 && at + 2 <= size) {
        const size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) break;
        // A copy of exactly the frame, so reading past it is caught.
        std::vector<uint8_t> frame(data + at, data + at + n);
        ZB_BNEP_ReceiveForTesting(cid, frame.empty() ? nullptr : frame.data(), uint16_t(n));
        at += n;
        if (!gEcho.empty() && gSend != nullptr) {
            std::vector<uint8_t> echo = gEcho;
            gEcho.clear();
            gSend(echo.data(), uint16_t(echo.size()));
        }
        run();
    }
    run();
    gSend = nullptr;
    gEcho.clear();
    ZB_PAN_Shutdown();
    ZB_BNEP_Shutdown();
    bnep_test::drop(cid);
    return 0;
}
