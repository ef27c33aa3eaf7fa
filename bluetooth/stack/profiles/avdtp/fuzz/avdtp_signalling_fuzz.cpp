// Peer bytes on an AVDTP signalling channel (and its stream's media
// channel): reassembly, the receive dispatch, every procedure handler and
// capability parsing, with the answers and their fragmentation.
//
// Input: byte 0 bit 0 turns the module's own answers on, bit 1 configures
// and opens a stream on the local endpoint first (as fast connect does);
// bits 2..7 pick the peer MTU (48 + 16 × value). Then records, each a
// length octet and its bytes: bit 7 of the length sends the bytes (length
// & 0x7F of them) to the media channel instead. Dispatcher work (write
// completions, deferred confirmations, the command time-out) runs between
// records.
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr uint16_t kCid = 0x0041;
constexpr uint16_t kMediaCid = 0x0077;
constexpr uint8_t kAddress[6] = {1, 2, 3, 4, 5, 6};
uint64_t g_nowMs = 0;

void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(g_nowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(g_nowMs % 1000);
}

ZB_STATUS tap(uint16_t, const uint8_t*, uint16_t) { return ZB_OK; }

// The application answers what it is asked at once, as the A2DP client does
// later: every configuration accepted, every stream command accepted.
uint16_t gPendingConfig = 0;
uint8_t gPendingLabel = 0;

const ZB_AVDTP_CALLBACKS kCallbacks = {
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

void pump() {
    g_nowMs += 100;
    for (int i = 0; i < 8; ++i) ZB_Dispatch_Run();
    if (gPendingConfig != 0) {
        const uint16_t stream = gPendingConfig;
        gPendingConfig = 0;
        AVDTP_SetConfigRsp(stream, gPendingLabel, 0, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ZB_Dispatch_SetClockForTesting(testClock);
    if (l2cap_test::bringUpL2capWithoutThread(nullptr) != ZB_OK) return 0;
    ZB_AVDTP_SetPacketTapForTesting(tap);
    gPendingConfig = 0;
    uint8_t codec[4] = {0x3F, 0xFF, 0x02, 0x35};
    ZB_AVDTP_CAP caps[3] = {{ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr},
                            {ZB_AVDTP_CAT_MEDIA_CODEC, 0x00, 0x00, 4, codec},
                            {ZB_AVDTP_CAT_DELAY_REPORTING, 0, 0, 0, nullptr}};
    uint8_t seid = 0;
    uint16_t handle = 0;
    const uint8_t flags = data[0];
    if (AVDTP_Register(&kCallbacks, (flags & 1) != 0, nullptr, nullptr) == ZB_OK &&
        AVDTP_RegisterMultipoint(0x00, 0, caps, 3, 2, &seid) == ZB_OK &&
        ZB_AVDTP_AttachSignallingForTesting(kCid, kAddress, uint16_t(48 + 16 * (flags >> 2)), &handle) == ZB_OK) {
        if (flags & 2) {
            uint16_t stream = 0;
            ZB_AVDTP_FastConnectSetConfig(handle, 1, seid, caps, 2, &stream, kMediaCid);
        }
        size_t pos = 1;
        while (pos < size) {
            const uint8_t header = data[pos++];
            const size_t length = header & 0x7F;
            if (length > size - pos) break;
            // A copy of exactly the record: nothing may be read past it.
            uint8_t* record = new uint8_t[length == 0 ? 1 : length];
            std::memcpy(record, data + pos, length);
            if (header & 0x80) ZB_AVDTP_MediaRecvIndForTesting(kMediaCid, record, uint16_t(length));
            else ZB_AVDTP_SignalingRecvIndForTesting(kCid, record, uint16_t(length));
            delete[] record;
            pos += length;
            pump();
        }
        // The command time-out's answer too.
        g_nowMs += 20000;
        pump();
    }
    for (uint8_t s = 1; s < 63; ++s) AVDTP_DeregisterEndpoint(s);
    AVDTP_Deregister();
    ZB_AVDTP_SetPacketTapForTesting(nullptr);
    ZB_L2CAP_Shutdown();
    ZB_Dispatch_SetClockForTesting(nullptr);
    return 0;
}
