// Frames of the user-client protocol between a client (UserClient) and a
// simulated driver (DriverServer), one frame per SOCK_SEQPACKET message.
//
// Every frame starts with a 16-byte header, all integers little-endian:
//   0  u32 magic 0x43504454 ("TDPC")
//   4  u16 version (kVersion)
//   6  u16 kind (Kind)
//   8  u32 total length of the frame, header included
//   12 u32 request id: chosen by the client, echoed by the reply; 0 in
//          notifications
// and a body laid out per kind (see wire.cpp). The decoder checks every
// count and size against the frame and the limits below, and that reserved
// fields are zero, so a frame either decodes whole or is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessel::deviceports::wire {

inline constexpr uint32_t kMagic = 0x43504454; // "TDPC" in memory order
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 16;

// Limits of one call: scalars each way, structure bytes each way, and the
// length of a service name in an open request.
inline constexpr size_t kMaxScalars = 16;
inline constexpr size_t kMaxStructureSize = 64 * 1024;
inline constexpr size_t kMaxNameLength = 255;
// No frame is larger: the biggest body is a call with every limit used.
inline constexpr size_t kMaxFrameSize = kHeaderSize + 20 + kMaxScalars * 8 + kMaxStructureSize;

enum class Kind : uint16_t {
    Open = 1,           // client: connection type and service name
    OpenReply = 2,      // driver: status and the client id it assigned
    Call = 3,           // client: selector, scalar and structure inputs, output capacities
    CallReply = 4,      // driver: status, scalar and structure outputs
    Notification = 5,   // driver: unsolicited message to the client
    MapMemory = 6,      // client: memory type
    MapMemoryReply = 7, // driver: status and size; a descriptor travels with a success
};

struct Open {
    uint32_t type = 0;
    std::string service;
    bool operator==(const Open&) const = default;
};
struct OpenReply {
    uint32_t status = 0;
    uint64_t clientId = 0;
    bool operator==(const OpenReply&) const = default;
};
struct Call {
    uint32_t selector = 0;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
    uint32_t scalarOutputMax = 0;    // at most kMaxScalars
    uint32_t structureOutputMax = 0; // at most kMaxStructureSize
    bool operator==(const Call&) const = default;
};
struct CallReply {
    uint32_t status = 0;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
    bool operator==(const CallReply&) const = default;
};
struct Notification {
    uint32_t type = 0;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> data; // at most kMaxStructureSize
    bool operator==(const Notification&) const = default;
};
struct MapMemory {
    uint32_t memoryType = 0;
    bool operator==(const MapMemory&) const = default;
};
struct MapMemoryReply {
    uint32_t status = 0;
    uint64_t size = 0;
    bool operator==(const MapMemoryReply&) const = default;
};

using Body = std::variant<Open, OpenReply, Call, CallReply, Notification, MapMemory, MapMemoryReply>;

struct Frame {
    uint32_t requestId = 0;
    Body body;
    bool operator==(const Frame&) const = default;
};

enum class DecodeError {
    None,
    Short,       // fewer bytes than a header, or than the header's length says
    BadMagic,
    BadVersion,
    BadLength,   // the header's length disagrees with the bytes, or exceeds kMaxFrameSize
    UnknownKind,
    BadBody,     // counts or sizes that do not add up, over a limit, or reserved bits set
};
const char* decodeErrorName(DecodeError error);

// Encodes a frame. Empty when a field is over its limit (the frame could
// not be decoded on the other side).
std::vector<uint8_t> encode(const Frame& frame);

// Decodes exactly one frame occupying all of `bytes`.
std::optional<Frame> decode(std::span<const uint8_t> bytes, DecodeError* error = nullptr);

} // namespace tessel::deviceports::wire
