// The LE audio codecs: one constant table per maximum packet size of the
// earpieces (40, 56 and 60 bytes). An entry is what the send thread and the
// receive path need of a codec: the connection interval it runs at, how its
// samples are packed, how big its frames are and whether they travel in
// fragments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp {

struct LEACodecDescriptor {
    uint8_t codecId;     // 0 ends a table
    uint8_t interval;    // LE connection interval units (1.25 ms); one send period is interval x 2.5 ms
    uint8_t sampleWidth; // bits per sample on the air: 8, 6 or 4
    uint8_t frameSize;   // bytes per frame and channel from the ring; largest payload taken from an earpiece
    uint8_t packedSize;  // bytes of a frame after packing
    uint8_t variable;    // 1: the ring carries whole packets of varying length
    uint8_t fragmented;  // 1: a frame goes in up to four fragments behind a header byte
    uint8_t reserved;
    uint32_t channelMode; // 1: a stereo pair gets left and right, one per earpiece
};
static_assert(sizeof(LEACodecDescriptor) == 12, "one table entry is 12 bytes");

// The table of a maximum packet size, ended by an entry of id 0; null for
// any size without one.
const LEACodecDescriptor* LEACodecTable(size_t maxPacketSize);
// The first entry of that table with the id; null when none.
const LEACodecDescriptor* LEAFindCodec(size_t maxPacketSize, uint8_t codecId);

// The send period of a codec in microseconds.
inline uint64_t LEACodecIntervalMicros(const LEACodecDescriptor& codec) { return uint64_t(codec.interval) * 2500; }

} // namespace kelp
