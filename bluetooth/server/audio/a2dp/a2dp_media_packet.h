// One RTP media packet of the A2DP stream as the stack sends it: the
// 12-byte RTP header (version 2, payload type 96, no sources), the SBC
// frame count as the media payload header (absent for AAC), the audio.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/profiles/avdtp/avdtp.h"

namespace kelp {

struct A2DPMediaPacket {
    // False, and nothing made, for a payload the stack cannot carry in one
    // packet (over 65,535 bytes). The packet points at `data`.
    static bool make(uint16_t sequence, uint64_t mediaTimestampMicros, uint32_t frameCount, const uint8_t* data,
                     size_t size, ZB_AVDTP_MEDIA_PACKET* packet);
    // The RTP timestamp: milliseconds of the time line, low 32 bits.
    static uint32_t rtpTimestamp(uint64_t mediaTimestampMicros) { return uint32_t(mediaTimestampMicros / 1000); }
};

} // namespace kelp
