// One remote LE device as the LE device manager keeps it, the typed LE
// address and its text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kelp {

// The 16 bytes of a device UUID; all zero means no device.
using LeDeviceUuid = std::array<uint8_t, 16>;

// Typed LE address: the six address bytes in bits 0 to 47 (the first
// written byte in bits 40 to 47), the type in bits 48 to 55 (0 public, 1
// random).
inline uint8_t LeAddressType(uint64_t address) { return uint8_t(address >> 48); }
// Public, or static random (top two address bits 11).
bool LeAddressIsIdentityStable(uint64_t address);
// Non-zero and public, or random with a sub-type other than the reserved 10.
bool LeAddressIsValidRemote(uint64_t address);
// "Public 00:11:22:33:44:55" or "Random C0:11:22:33:44:55".
std::string LeAddressToString(uint64_t address);
// The text back, at most 24 characters: six colon-separated hexadecimal
// fields (the low 8 bits of each count; text after the sixth is ignored),
// public, or after a type word and blanks ("Public" is type 0, any other
// word type 1); 0 when malformed.
uint64_t LeAddressFromText(const std::string& text);
// The same, false when malformed (so that an all-zero address parses).
bool ParseLeAddressText(const std::string& text, uint64_t* address);
// The stack's 7-byte form: type, then the six bytes in written order.
void LeAddressToStackBytes(uint64_t address, uint8_t out[7]);
// The six address bytes in written order, and back with a type.
void LeAddressToBytes(uint64_t address, uint8_t out[6]);
uint64_t LeAddressFromBytes(const uint8_t address[6], uint8_t type);

// Where a name came from; a higher origin wins.
inline constexpr int32_t kLeNameOriginNone = 0;
inline constexpr int32_t kLeNameOriginAdvertisement = 1;
inline constexpr int32_t kLeNameOriginGap = 2;

struct LeDevice {
    LeDeviceUuid uuid{};
    std::optional<LeDeviceUuid> originalUuid;
    uint64_t address = 0;
    uint64_t resolvedAddress = 0;
    bool hasResolvedAddress = false;
    bool dualMode = false;
    std::string name;
    int32_t nameOrigin = kLeNameOriginNone;
    int32_t lastSeen = 0;
    int32_t lastConnection = 0;
    int32_t lastConnectedSeconds = 0;
    int64_t lastConnectedMs = 0;
    bool paired = false;
    bool serviceChanged = false;
    bool connecting = false;
    bool connected = false;
    std::set<std::string> tags;
    std::string cloudIdentifier;
    bool localCentral = false;

    // The name rule: the text made valid UTF-8 (invalid bytes dropped); a lower origin never
    // replaces, an equal one only a different text. True when it changed.
    bool updateName(const std::string& text, int32_t origin);
    // The identity address: the resolved one when held.
    uint64_t identityAddress() const { return hasResolvedAddress ? resolvedAddress : address; }
    std::string description() const;
};

// The 8-4-4-4-12 upper-case text.
std::string LeDeviceUuidString(const LeDeviceUuid& uuid);

} // namespace kelp
