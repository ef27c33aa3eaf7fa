// The frames that notification clients and the notifyd hub exchange over
// their Unix stream socket.
//
// Frame: a 4-byte big-endian body length, then the body:
//   u8 version (kVersion), u8 type, then the fields of that type, all
//   integers big-endian, names as a u16 length and that many bytes.
//
//   Register  requestId u32, token u32, name    client → hub, answered by Reply
//   Cancel    requestId u32, token u32           client → hub, Reply
//   Post      requestId u32, name                client → hub, Notify to each
//                                                registration of the name, then Reply
//   SetState  requestId u32, token u32, state u64   client → hub, Reply
//   GetState  requestId u32, token u32           client → hub, Reply with the state
//   Reply     requestId u32, status u32, state u64  hub → client
//   Notify    token u32                          hub → client
//
// Request id 0 asks for no Reply (a client re-registering after a reconnect
// does not wait for answers).
//
// A body must be exactly as long as its type says; anything else (unknown
// version or type, a length over kMaxBodySize, a name over kMaxNameBytes,
// trailing bytes) is malformed and ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessel::notify::wire {

inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kLengthSize = 4;
inline constexpr size_t kMaxNameBytes = 512;
// The largest body any type produces (Register with the longest name),
// rounded up; a reader never buffers more than this per frame.
inline constexpr size_t kMaxBodySize = 1024;

enum class Type : uint8_t {
    Register = 1,
    Cancel = 2,
    Post = 3,
    SetState = 4,
    GetState = 5,
    Reply = 64,
    Notify = 65,
};

// Fields a type does not carry are zero or empty after decoding and are
// ignored by encoding.
struct Message {
    Type type = Type::Post;
    uint32_t requestId = 0;
    uint32_t token = 0;
    uint32_t status = 0;
    uint64_t state = 0;
    std::string name;

    bool operator==(const Message&) const = default;
};

// Appends the frame for `message` to `out`. False (and `out` unchanged)
// when the name is longer than kMaxNameBytes or the type is unknown.
bool encode(const Message& message, std::vector<uint8_t>& out);

enum class DecodeStatus {
    kOk,        // `message` holds the first frame; `consumed` bytes used
    kNeedMore,  // the bytes so far are a valid beginning of a frame
    kMalformed, // not a frame of this protocol
};

// Decodes the first frame at the start of `bytes`.
DecodeStatus decode(std::span<const uint8_t> bytes, Message& message, size_t& consumed);

} // namespace tessel::notify::wire
