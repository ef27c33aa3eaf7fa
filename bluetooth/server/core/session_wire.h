// The session interface's messages as both ends see them: the service
// name, routine and callback ids, sizes, and little readers and writers for
// fields at byte offsets. Shared by the daemon's session server and the
// client library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/mach/message.h"

namespace kelp::wire {

using tessel::mach::MsgId;
using tessel::mach::MsgSize;

inline constexpr const char* kServiceName = "com.corvex.server.bluetooth";

inline constexpr MsgId kFirstRoutine = 0xfa300;
inline constexpr MsgId kLastRoutine = 0xfa389;
inline constexpr size_t kRoutineCount = 138;
inline constexpr MsgId kAttach = 0xfa300;
inline constexpr MsgId kDetach = 0xfa301;
inline constexpr MsgId kReplyIdOffset = 100;

// The largest message of the interface (the reply of 0xfa388); the size
// the server loop receives and replies with.
inline constexpr MsgSize kMaxMessageSize = 3676;
// Longest text of a request or a reply, its terminating zero included.
inline constexpr uint32_t kMaxText = 512;
// Largest count of entries a handle-list routine returns.
inline constexpr uint32_t kMaxListCount = 256;
// Largest byte count a routine copies into a reply's out-of-line buffer;
// the caller decides it, so it is bounded.
inline constexpr uint32_t kMaxOutBuffer = 64 * 1024;

inline constexpr MsgSize kHeaderSize = 24;
inline constexpr MsgSize kSimpleArgs = 32;    // in-line arguments of a simple request
inline constexpr MsgSize kReplyBase = 36;     // header, NDR and return code
inline constexpr MsgSize kListReplySize = 56; // complex reply with one out-of-line region
inline constexpr MsgSize kAttachReplySize = 64;

// ---- Callback messages (one-way, to the session's callback port) -----------------
inline constexpr MsgId kCbLocalDeviceFirst = 0xfa301;
inline constexpr MsgId kCbLocalDeviceSecond = 0xfa302;
inline constexpr MsgId kCbLocalDeviceThird = 0xfa303;
inline constexpr MsgId kCbDiscoveryAgentFirst = 0xfa305;
inline constexpr MsgId kCbDiscoveryAgentSecond = 0xfa306;
inline constexpr MsgId kCbPairingAgentFirst = 0xfa307;
inline constexpr MsgId kCbPairingAgentSecond = 0xfa308;
inline constexpr MsgId kCbPairingAgentThird = 0xfa30a;
inline constexpr MsgId kCbPairingAgentFourth = 0xfa30b;
inline constexpr MsgId kCbAccessoryManager = 0xfa30c;
inline constexpr MsgId kCbAccessoryCustomMessage = 0xfa30d;
inline constexpr MsgId kCbService = 0xfa30e;

// Every callback body: NDR at 24, callback function at 32, handle at 40,
// then the arguments and last the client's context.
inline constexpr MsgSize kCbFunctionOffset = 32;
inline constexpr MsgSize kCbHandleOffset = 40;
inline constexpr MsgSize kCbArgsOffset = 48;
// The custom-message callback: complex, one out-of-line region at 28,
// NDR at 44, then callback, manager, device, type, length and context.
inline constexpr MsgSize kCbCustomSize = 92;

// ---- Field access at byte offsets (little-endian, unaligned) -------------------------
template <class T>
inline T get(const void* message, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(message) + offset, sizeof v);
    return v;
}
template <class T>
inline void put(void* message, size_t offset, const T& v) {
    std::memcpy(static_cast<uint8_t*>(message) + offset, &v, sizeof v);
}

inline constexpr uint32_t padded(uint32_t n) { return (n + 3u) & ~3u; }

// Appends fields to a growing message body.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    Writer& u64(uint64_t v) { return raw(&v, 8); }
    Writer& u32(uint32_t v) { return raw(&v, 4); }
    // A 1- or 2-byte value takes 4 bytes.
    Writer& u16(uint16_t v) { return u32(v); }
    Writer& u8(uint8_t v) { return u32(v); }
    Writer& bytes(const void* p, size_t n, size_t slot) {
        size_t at = out_.size();
        out_.resize(at + slot, 0);
        std::memcpy(out_.data() + at, p, n < slot ? n : slot);
        return *this;
    }
    // An in-line text: offset word, count word (the bytes given, which
    // should include the terminating zero), bytes padded to 4.
    Writer& text(const void* p, uint32_t count) {
        u32(0);
        u32(count);
        return bytes(p, count, padded(count));
    }
    Writer& text(std::string_view s) {
        std::vector<char> z(s.begin(), s.end());
        z.push_back('\0');
        return text(z.data(), uint32_t(z.size()));
    }

private:
    Writer& raw(const void* p, size_t n) {
        size_t at = out_.size();
        out_.resize(at + n);
        std::memcpy(out_.data() + at, p, n);
        return *this;
    }
    std::vector<uint8_t>& out_;
};

} // namespace kelp::wire
