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

#include "bluetooth/stack/profiles/avdtp/fuzz/avdtp_fuzz_setup.h"

using namespace avdtp_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t codec[4];
    ZB_AVDTP_CAP caps[3];
    uint8_t seid = 0;
    uint16_t handle = 0;
    const uint8_t flags = data[0];
    if (bringUp((flags & 1) != 0, false, uint16_t(48 + 16 * (flags >> 2)), codec, caps, &seid, &handle)) {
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
    tearDown();
    return 0;
}
