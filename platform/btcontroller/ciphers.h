// The cipher services the controller's security uses: AES-128 of one block
// and random octets.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <openssl/rand.h>

namespace tessel::btc {

using Key = std::array<uint8_t, 16>;

// AES-128 of one block, as the security function e (and LE Encrypt) uses
// it: key and data most significant octet first.
Key aes128(const Key& keyMsbFirst, const Key& plainMsbFirst);

// The random address hash function ah (Vol 3 Part H, 2.2.2): the low 24
// bits of e(k, padding || r) for the 24-bit prand r.
uint32_t ah(const Key& irkMsbFirst, uint32_t prand);

// Whether a resolvable private address (HCI order) resolves with an IRK
// that HCI carried (least significant octet first).
bool resolvesWith(std::span<const uint8_t, 16> irkLsbFirst, std::span<const uint8_t, 6> address);

// The first 16 octets of b in reverse order: HCI carries keys least
// significant octet first.
Key reversed(std::span<const uint8_t> b);

template <size_t N>
std::array<uint8_t, N> randomBytes() {
    std::array<uint8_t, N> out{};
    if (RAND_bytes(out.data(), N) != 1) {
        for (auto& b : out) b = static_cast<uint8_t>(std::rand());
    }
    return out;
}

} // namespace tessel::btc
