// Set request encodings: the driver records that Corvex80211Set builds from
// its argument object for every structured set request (the entry point is
// _encodeSetRequest, declared with the transport in corvex80211_requests.h).
// The sizes are the driver's ABI. The helpers below read dictionary values
// and write little-endian fields for the library's record builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/primlib/values.h"

enum : uint32_t {
    kCorvex80211BackgroundScanRecordSize = 3716, // 47
    kCorvex80211BackgroundScanMaxBSSIDs = 180,
    kCorvex80211WoWRecordSize = 208,             // 69
    kCorvex80211WoWMaxPatterns = 12,
    kCorvex80211WoWMaxPatternLength = 1500,
    kCorvex80211VirtualIfRecordSize = 32,        // 94
    kCorvex80211VirtualIfDeleteRecordSize = 20,  // 95
    kCorvex80211PeerServiceRecordSize = 32,      // 120
    kCorvex80211TrafficRecordSize = 180,         // 164, one peer or none
    kCorvex80211TrafficMultiRecordSize = 512,    // 164, two or more peers (version 2)
    kCorvex80211TrafficMaxPeers = 16,
    kCorvex80211PeerKeyCommitSize = 8,           // 220
    kCorvex80211LearnedDataRecordSize = 1244,    // 245
    kCorvex80211CoexProfileRecordSize = 44,      // 255
    kCorvex80211ChipResetRecordSize = 132,       // 239
    kCorvex80211RateSetRecordSize = 188,         // 32
    kCorvex80211RateSetMaxEntries = 15,
};

namespace corvex80211 {

inline void put8(uint8_t* p, size_t off, uint32_t v) { p[off] = uint8_t(v); }
inline void put16(uint8_t* p, size_t off, uint32_t v) {
    p[off] = uint8_t(v);
    p[off + 1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, size_t off, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[off + i] = uint8_t(v >> (8 * i));
}
inline uint32_t get16(const uint8_t* p, size_t off) { return uint32_t(p[off]) | uint32_t(p[off + 1]) << 8; }
inline uint32_t get32(const uint8_t* p, size_t off) {
    return uint32_t(p[off]) | uint32_t(p[off + 1]) << 8 | uint32_t(p[off + 2]) << 16 | uint32_t(p[off + 3]) << 24;
}

// Field widths: a value fits when it is an integer within the signed or
// unsigned range of the width.
enum class Width { W8, W16, W32 };
enum class Read { Absent, Ok, Bad };

// A number of `key` that fits `width` (nothing is written unless Ok).
Read readNumber(const tessel::prim::Dictionary* dict, std::string_view key, Width width, uint32_t* out);
Read readNumberValue(const tessel::prim::Value* value, Width width, uint32_t* out);
// True only for a true boolean or a non-zero number.
bool isTrue(const tessel::prim::Dictionary* dict, std::string_view key);
// An address text (the C library's form) into 6 bytes; false when absent or
// unparsable, or longer than `maxLength` characters.
bool readAddressText(const tessel::prim::Value* value, uint8_t address[6], size_t maxLength = 17);

} // namespace corvex80211
