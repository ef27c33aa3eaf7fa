// Received media packets alone: a stream configured by fast connect and
// started by the peer's START, then the packets of the input on its media
// channel, each a copy of exactly its bytes.
//
// Input: records of a two-byte length (big-endian) and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/profiles/avdtp/fuzz/avdtp_fuzz_setup.h"

using namespace avdtp_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t codec[4];
    ZB_AVDTP_CAP caps[3];
    uint8_t seid = 0;
    uint16_t handle = 0;
    if (bringUp(true, true, 672, codec, caps, &seid, &handle)) {
        uint16_t stream = 0;
        if (ZB_AVDTP_FastConnectSetConfig(handle, 1, seid, caps, 2, &stream, kMediaCid) != ZB_OK) std::abort();
        // The source starts the stream; the module answers it itself.
        const uint8_t start[3] = {0x00, 0x07, uint8_t(seid << 2)};
        ZB_AVDTP_SignalingRecvIndForTesting(kCid, start, sizeof start);
        pump();
        if (ZB_AVDTP_StreamStateForTesting(stream) != 4) std::abort(); // not streaming: the target tests nothing
        size_t pos = 0;
        while (size - pos >= 2) {
            const size_t length = size_t(data[pos] << 8 | data[pos + 1]);
            pos += 2;
            if (length > size - pos) break;
            uint8_t* packet = new uint8_t[length == 0 ? 1 : length];
            std::memcpy(packet, data + pos, length);
            ZB_AVDTP_MediaRecvIndForTesting(kMediaCid, packet, uint16_t(length));
            delete[] packet;
            pos += length;
            pump();
        }
    }
    tearDown();
    return 0;
}
