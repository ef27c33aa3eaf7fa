// The encryption of a BR/EDR link's ACL data on the air: the link's
// encryption key (E3 of the link key, EN_RAND and the last E1's ACO; with
// Secure Connections h3 of the link key, both addresses and the ACO of h5)
// and AES-CCM over each packet, whose 4-octet MIC shows whether both sides
// hold the same key. AES-CCM stands in for E0 on links without Secure
// Connections. Keys never leave the link's state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/btcontroller/air.h"
#include "platform/btcontroller/ciphers.h"

namespace tessel::btc::link_cipher {

inline constexpr size_t kMicSize = 4;
// An AclData frame's transport octet with this bit: counter(4), then the
// packet sealed (data, MIC).
inline constexpr uint8_t kSealed = 0x80;

// h3(T, "btak", BD_ADDR_master, BD_ADDR_slave, ACO): the first 128 bits of
// HMAC-SHA-256 under the link key.
Key h3(const Key& linkKey, const BdAddr& master, const BdAddr& slave, std::span<const uint8_t> aco);

// The direction of packets from `from` to `to`: one for each way, whatever
// role switches do.
inline uint8_t direction(const BdAddr& from, const BdAddr& to) { return from < to ? 0 : 1; }

// One packet under the key: its counter in its direction makes the nonce. seal: the data encrypted, then the MIC; open:
// the data, or nothing when the MIC does not match.
Bytes seal(const Key& key, uint64_t counter, uint8_t direction, std::span<const uint8_t> data);
std::optional<Bytes> open(const Key& key, uint64_t counter, uint8_t direction, std::span<const uint8_t> sealed);

} // namespace tessel::btc::link_cipher
