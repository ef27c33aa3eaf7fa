// The wire form of Hopwire messages.
//
// A frame is a 32-byte header and a payload, all integers little-endian:
//
//   offset  size  field
//        0     4  magic "HPW1"
//        4     2  version (1)
//        6     2  flags: 1 wants reply, 2 is reply (never both)
//        8     8  serial of this message (never 0)
//       16     8  serial it answers (non-zero exactly for replies)
//       24     4  payload size
//       28     2  descriptors sent with the frame
//       30     2  reserved, 0
//
// The payload is one value, a dictionary. A value is a type tag (the
// numbers of hopwire::Type) followed by:
//   null: nothing              bool: 1 byte, 0 or 1
//   int64, uint64: 8 bytes     double, date: 8 bytes IEEE 754
//   data, string: u32 length, bytes (a string holds no NUL)
//   uuid: 16 bytes             fd: u32 index into the frame's descriptors
//   array: u32 count, values
//   dictionary: u32 count, then per entry u16 key length, key bytes (no NUL,
//     no duplicates), value
// Every descriptor of the frame is named by exactly one fd value.
//
// On a SOCK_SEQPACKET socket a frame starts a record; frames larger than a
// record continue in the next records, and the descriptors travel with the
// first one (SCM_RIGHTS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/base/fd.h"
#include "platform/hopwire/values.h"
#include "platform/primlib/error.h"

namespace tessel::hopwire::wire {

inline constexpr uint32_t kMagic = 0x31575048; // "HPW1" in byte order
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 32;

// Hard limits, checked by the encoder and the decoder alike.
inline constexpr size_t kMaxPayloadSize = 16u << 20; // bytes
inline constexpr size_t kMaxRecordSize = 64u << 10;  // bytes per socket record
inline constexpr size_t kMaxDepth = 32;              // nested containers, the message included
inline constexpr size_t kMaxValues = 1u << 18;       // values in one message
inline constexpr size_t kMaxKeyLength = 4096;        // bytes
inline constexpr size_t kMaxFds = 64;                // descriptors in one message

enum Flags : uint16_t {
    kWantsReply = 1,
    kIsReply = 2,
};

struct Header {
    uint16_t version = kVersion;
    uint16_t flags = 0;
    uint64_t serial = 0;
    uint64_t replyTo = 0;
    uint32_t payloadSize = 0;
    uint16_t fdCount = 0;
};

// Errors of this domain describe what was wrong with a frame.
inline constexpr const char* kWireErrorDomain = "com.corvex.hopwire.wire";
enum WireError : int64_t {
    kTruncated = 1,     // shorter than its header or payload size says
    kBadMagic = 2,
    kBadVersion = 3,
    kTooLarge = 4,      // payload over kMaxPayloadSize
    kBadHeader = 5,     // flags, serials or reserved field
    kBadTag = 6,        // unknown type tag, or a bool byte other than 0 and 1
    kTooDeep = 7,       // over kMaxDepth
    kTooMany = 8,       // over kMaxValues or kMaxFds, or a count the bytes cannot hold
    kBadString = 9,     // a NUL inside a string
    kBadKey = 10,       // a NUL inside a key, a duplicate key, or over kMaxKeyLength
    kFdMismatch = 11,   // descriptor count or index wrong, or one named twice or never
    kTrailingBytes = 12,
    kBadRoot = 13,      // the payload is not a dictionary
    kNotEncodable = 14, // encoder: an Error value, or a descriptor that cannot be duplicated
};

// Checks and reads the header at the start of `bytes`.
prim::Result<Header> decodeHeader(std::span<const uint8_t> bytes);

struct Frame {
    Header header;
    Ref<Dictionary> message;
};

// Turns one whole frame and the descriptors received with it into a
// message. The descriptors are taken over: on success the message's Fd
// values own them, on failure they are closed. Never reads outside `frame`.
prim::Result<Frame> decode(std::span<const uint8_t> frame, std::vector<UniqueFd> fds);

struct Encoded {
    std::vector<uint8_t> bytes;  // header and payload
    std::vector<UniqueFd> fds;   // duplicates of the message's descriptors, in index order
};

// Encodes `message` with the version, flags and serials of `header` (its
// sizes are computed).
prim::Result<Encoded> encode(const Header& header, const Dictionary& message);

// Rewrites the serial of an encoded frame.
void setSerial(std::span<uint8_t> frame, uint64_t serial);

// Writes the encoded frame of `message` to `path` (a fuzz target's seed;
// descriptors are not written). False when it cannot be encoded or written.
bool writeFrameFile(const std::filesystem::path& path, const Header& header, const Dictionary& message);

} // namespace tessel::hopwire::wire
