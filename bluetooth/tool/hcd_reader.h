// Records of an HCD patch image: each an HCI command (16-bit opcode, low
// byte first, 8-bit parameter length, the parameters), with or without the
// command indicator 0x01 in front. The reader hands each record on as a
// complete HCI command packet, indicator first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace chipwright {

// Room for the longest record: indicator, opcode, length, 255 parameters.
inline constexpr size_t kHcdRecordBuffer = 259;

// Up to `count` bytes of the image into `out`: the number read, 0 at its
// end, negative on failure.
using HcdByteSource = std::function<long(uint8_t* out, size_t count)>;

// The next record into `buffer` (kHcdRecordBuffer bytes): its length, 0
// at the end of the image, -1 when the image is corrupt or is not vendor
// commands (logged). Never reads past the record's own length.
int hcd_read_record(const HcdByteSource& source, uint8_t* buffer);

} // namespace chipwright
