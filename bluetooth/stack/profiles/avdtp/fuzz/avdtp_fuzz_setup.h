// What the AVDTP fuzz targets share: a test clock, the packet tap, an
// application that answers at once, the module brought up on a simulated
// signalling channel with one endpoint, and its teardown.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"
#include "bluetooth/stack/support/support.h"

namespace avdtp_fuzz {

inline constexpr uint16_t kCid = 0x0041;
inline constexpr uint16_t kMediaCid = 0x0077;
inline constexpr uint8_t kAddress[6] = {1, 2, 3, 4, 5, 6};
inline uint64_t g_nowMs = 0;

inline void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(g_nowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(g_nowMs % 1000);
}

inline ZB_STATUS tap(uint16_t, const uint8_t*, uint16_t) { return ZB_OK; }

// The application answers what it is asked at once, as the A2DP client does
// later: every configuration accepted, every stream command accepted.
inline uint16_t gPendingConfig = 0;
inline uint8_t gPendingLabel = 0;

inline const ZB_AVDTP_CALLBACKS kCallbacks = {
    [](const uint8_t*, uint16_t) {},
    [](const uint8_t*, uint16_t, ZB_STATUS) {},
    [](const uint8_t*, uint16_t, ZB_STATUS) {},
    [](uint8_t, uint16_t, const ZB_AVDTP_DISCOVER_ENTRY*, uint8_t, uint8_t) {},
    [](uint8_t, uint16_t, uint8_t, const ZB_AVDTP_CAP*, uint8_t, uint8_t) {},
    [](uint8_t l, uint16_t, uint8_t, uint8_t, uint16_t s, const ZB_AVDTP_CAP*, uint8_t) {
        gPendingConfig = s;
        gPendingLabel = l;
    },
    [](uint8_t, uint16_t, uint8_t, uint8_t) {},
    [](uint8_t, uint16_t, const ZB_AVDTP_CAP*, uint8_t, uint8_t) {},
    [](uint8_t, uint16_t, uint16_t, uint8_t) {},
    [](uint8_t, uint16_t) {},
    [](uint8_t, uint16_t) {},
    [](uint8_t, uint16_t, uint8_t) {},
    [](uint8_t, const uint16_t*, uint8_t) {},
    [](uint8_t, const uint16_t*, uint8_t, uint16_t, uint8_t) {},
    [](uint8_t, const uint16_t*, uint8_t) {},
    [](uint8_t, const uint16_t*, uint8_t, uint16_t, uint8_t) {},
    [](uint8_t, uint16_t, const ZB_AVDTP_CAP*, uint8_t) {},
    [](uint8_t, uint16_t, uint8_t, uint8_t) {},
    [](uint8_t, uint16_t, const uint8_t*, uint16_t) {},
    [](uint8_t, uint16_t, const uint8_t*, uint16_t, uint8_t) {},
    [](uint8_t, uint16_t) {},
    [](uint8_t, uint16_t, uint8_t) {},
    [](uint16_t, uint16_t, uint32_t, const uint8_t* payload, uint16_t length, uint8_t, uint8_t, uint8_t) {
        // Everything handed over must be readable.
        volatile uint8_t sum = 0;
        for (uint16_t i = 0; i < length; ++i) sum = uint8_t(sum + payload[i]);
    },
    [] {},
    [](uint8_t, uint16_t, uint8_t, const ZB_AVDTP_CAP*, uint8_t, uint8_t) {},
    [](uint16_t, uint8_t, uint16_t) {},
    [](uint16_t) {},
};

inline void pump() {
    g_nowMs += 100;
    for (int i = 0; i < 8; ++i) ZB_Dispatch_Run();
    if (gPendingConfig != 0) {
        const uint16_t stream = gPendingConfig;
        gPendingConfig = 0;
        AVDTP_SetConfigRsp(stream, gPendingLabel, 0, 0);
    }
}


// L2CAP and AVDTP up, one SBC endpoint (source unless `sink`), and the
// signalling channel kCid attached with `peerMtu`; the endpoint's SEID and
// the A2DP handle. The capabilities live in `codec` and `caps`.
inline bool bringUp(bool autoRespond, bool sink, uint16_t peerMtu, uint8_t (&codec)[4], ZB_AVDTP_CAP (&caps)[3],
                    uint8_t* seid, uint16_t* handle) {
    ZB_Dispatch_SetClockForTesting(testClock);
    if (l2cap_test::bringUpL2capWithoutThread(nullptr) != ZB_OK) return false;
    ZB_AVDTP_SetPacketTapForTesting(tap);
    gPendingConfig = 0;
    const uint8_t initial[4] = {0x3F, 0xFF, 0x02, 0x35};
    for (int i = 0; i < 4; ++i) codec[i] = initial[i];
    caps[0] = {ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr};
    caps[1] = {ZB_AVDTP_CAT_MEDIA_CODEC, 0x00, 0x00, 4, codec};
    caps[2] = {ZB_AVDTP_CAT_DELAY_REPORTING, 0, 0, 0, nullptr};
    return AVDTP_Register(&kCallbacks, autoRespond, nullptr, nullptr) == ZB_OK &&
           AVDTP_RegisterMultipoint(0x00, sink ? 1 : 0, caps, 3, 2, seid) == ZB_OK &&
           ZB_AVDTP_AttachSignallingForTesting(kCid, kAddress, peerMtu, handle) == ZB_OK;
}

inline void tearDown() {
    for (uint8_t s = 1; s < 63; ++s) AVDTP_DeregisterEndpoint(s);
    AVDTP_Deregister();
    ZB_AVDTP_SetPacketTapForTesting(nullptr);
    ZB_L2CAP_Shutdown();
    ZB_Dispatch_SetClockForTesting(nullptr);
}

} // namespace avdtp_fuzz
