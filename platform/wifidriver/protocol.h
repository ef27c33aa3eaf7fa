// Wire format between the client stand-in and the simulated driver. Both
// ends are ours; the driver still bounds-checks every frame it reads.
//
// Request socket (stream), one frame each way per call:
//   client: u32 frame length, u32 op, u32 command, Request (40), u32 segment
//           count, then per segment u32 length and its bytes
//   driver: u32 frame length, i32 status, Request (40), u32 segment count,
//           segments
// Segment 0 is the buffer the record's data address points at; the others
// are the buffers that records of some requests point at themselves (what
// the kernel copies in and out for such requests), in the order nestedFields()
// gives. Data addresses travel as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wifidriver/wifidriver.h"

namespace tessel::wifidriver::proto {

enum Op : uint32_t {
    kOpControl = 1,      // interface control call
    kOpInterfaces = 2,   // interface address list, in segment 0
    kOpMedia = 3,        // media word of Request.interfaceName, in value
    kOpLinkAddress = 4,  // hardware address of Request.interfaceName, segment 0
};

inline constexpr uint32_t kMaxSegments = 16;
inline constexpr uint32_t kMaxNestedData = 65536;
inline constexpr uint32_t kMaxFrame = kMaxRequestData + kMaxSegments * (kMaxNestedData + 4) + 64;

// A buffer a request record points at from inside its own data: address at
// addressOffset (8 bytes), its length at lengthOffset (lengthWidth bytes).
struct NestedField {
    uint32_t addressOffset;
    uint32_t lengthOffset;
    uint8_t lengthWidth;
    // The buffer is the driver's to fill: nothing is sent, and the length
    // field of the answer says how much comes back.
    bool lengthFromAnswer = false;
};
// The nested buffers of one request (by command and request number).
std::vector<NestedField> nestedFields(uint32_t command, uint32_t type);

// One entry of the interface list answer: 16 name, u32 family, 6 address,
// 2 padding.
inline constexpr size_t kInterfaceEntrySize = 28;

struct Frame {
    uint32_t opOrStatus = 0; // op from the client, status from the driver
    uint32_t command = 0;    // client frames only
    Request request{};
    std::vector<std::vector<uint8_t>> segments;
};

std::vector<uint8_t> encodeClientFrame(const Frame& frame);
std::vector<uint8_t> encodeDriverFrame(const Frame& frame);
// Decodes the body of a frame (after its length word). Nothing on any
// inconsistency: counts, lengths or bytes left over.
std::optional<Frame> decodeClientFrame(std::span<const uint8_t> body);
std::optional<Frame> decodeDriverFrame(std::span<const uint8_t> body);

// Little-endian field access on byte buffers, bounds-checked: reads give 0
// and writes do nothing outside the buffer.
uint32_t getU32(std::span<const uint8_t> b, size_t off);
uint16_t getU16(std::span<const uint8_t> b, size_t off);
uint64_t getU64(std::span<const uint8_t> b, size_t off);
void putU32(std::span<uint8_t> b, size_t off, uint32_t v);
void putU16(std::span<uint8_t> b, size_t off, uint16_t v);
void putU64(std::span<uint8_t> b, size_t off, uint64_t v);
void putBytes(std::span<uint8_t> b, size_t off, const void* data, size_t n);

// Socket paths below TESSEL_ROOT.
std::string requestSocketPath();
std::string eventSocketPath();
std::string controlSocketPath();

} // namespace tessel::wifidriver::proto
