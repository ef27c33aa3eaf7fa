/*
 * Finds the fixed parameters of a codec from a packet size and a codec id. One function picks the
 * table, the other walks it to its end entry. The tables are constants, so returned pointers stay
 * valid and nobody frees them.
 */
#include "bluetooth/server/audio/lea/lea_codec.h"

namespace kelp {

namespace {

// id, interval, width, frame, packed, variable, fragmented, reserved, channel mode
constexpr LEACodecDescriptor kCodecs40[] = {
    {1, 2, 8, 40, 40, 0, 0, 0, 1},   {2, 4, 4, 80, 40, 0, 0, 0, 1},   {3, 2, 8, 40, 40, 0, 0, 0, 1},
    {4, 2, 6, 40, 30, 0, 0, 0, 1},   {5, 3, 8, 156, 0, 1, 1, 0, 2},   {6, 2, 8, 156, 0, 1, 1, 0, 2},
    {7, 4, 8, 78, 0, 1, 1, 0, 2},    {8, 2, 8, 92, 0, 1, 1, 0, 0},    {13, 4, 8, 40, 40, 1, 0, 0, 1},
    {9, 4, 8, 40, 40, 1, 0, 0, 1},   {10, 3, 8, 40, 40, 1, 0, 0, 1},  {0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Holds codecs 4, 5 and 7 alone, so looking up id 1 gives null. Codec 4 packs 60 ring bytes at 6
// bits into 60 x 6 / 8 = 45 bytes.
constexpr LEACodecDescriptor kCodecs56[] = {
    {4, 3, 6, 60, 45, 0, 0, 0, 1},
    {5, 2, 8, 165, 0, 1, 1, 0, 2},
    {7, 4, 8, 110, 0, 1, 1, 0, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
};

constexpr LEACodecDescriptor kCodecs60[] = {
    {1, 3, 8, 60, 60, 0, 0, 0, 1},   {2, 6, 4, 120, 60, 0, 0, 0, 1},  {3, 3, 8, 60, 60, 0, 0, 0, 1},
    {4, 4, 6, 80, 60, 0, 0, 0, 1},   {5, 4, 8, 177, 0, 1, 1, 0, 2},   {6, 2, 8, 236, 0, 1, 1, 0, 2},
    {7, 4, 8, 118, 0, 1, 1, 0, 2},   {8, 4, 8, 92, 0, 1, 1, 0, 0},    {13, 4, 8, 40, 40, 1, 0, 0, 1},
    {9, 3, 8, 40, 40, 1, 0, 0, 1},   {11, 4, 8, 60, 60, 1, 0, 0, 1},  {12, 3, 8, 60, 60, 1, 0, 0, 1},
    {16, 6, 8, 60, 60, 1, 0, 0, 1},  {14, 6, 8, 60, 60, 1, 0, 0, 1},  {15, 4, 8, 88, 0, 1, 1, 0, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
};

} // namespace

// Sizes match exactly: 48 gets null, not the 40 table.
const LEACodecDescriptor* LEACodecTable(size_t maxPacketSize) {
    switch (maxPacketSize) {
    case 40:
        return kCodecs40;
    case 56:
        return kCodecs56;
    case 60:
        return kCodecs60;
    default:
        return nullptr;
    }
}

// Id 0 is refused up front because it marks the end entry. Ids are unique in a table but not
// sorted, so the walk cannot stop early at a larger id.
const LEACodecDescriptor* LEAFindCodec(size_t maxPacketSize, uint8_t codecId) {
    const LEACodecDescriptor* entry = LEACodecTable(maxPacketSize);
    if (entry == nullptr || codecId == 0) return nullptr;
    for (; entry->codecId != 0; ++entry)
        if (entry->codecId == codecId) return entry;
    return nullptr;
}

} // namespace kelp
