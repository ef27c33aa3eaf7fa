// The key of a resolve request as skeind takes it. The host gives
//   byte 0: the instance name's length N, then the N name bytes, then the
//   rest of the key;
// skeind looks for instance names marked with its short name, so the name
// gets the suffix "-skein": one length byte (N + 6, at most 255), the name
// (its first 249 bytes when N + 6 would not fit), the suffix, then the
// bytes that followed the name, unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace skeinpeer {

inline constexpr uint8_t kResolveKeySuffix[6] = {'-', 's', 'k', 'e', 'i', 'n'};

enum class ResolveKeyRewrite {
    Rewritten,
    NoNameLength,      // the first byte is 0: the result is an empty key
    InvalidNameLength, // the first byte is not less than the key's length: an empty key
};

// `key` holds at least one byte. `out` gets the rewritten key, or nothing.
ResolveKeyRewrite rewriteResolveKey(std::span<const uint8_t> key, std::vector<uint8_t>* out);

} // namespace skeinpeer
