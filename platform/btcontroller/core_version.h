// The Core versions the controller can play. An older controller has fewer
// commands (absent from Supported_Commands, answered with Unknown HCI
// Command), fewer extended feature pages and fewer LMP features; hosts are
// tested against one with --core-version.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessel::btc {

// Version numbers of Read Local Version Information (HCI and LMP alike).
namespace core_version {
inline constexpr uint8_t k1_1 = 0x01;
inline constexpr uint8_t k1_2 = 0x02;
inline constexpr uint8_t k2_0 = 0x03;
inline constexpr uint8_t k2_1 = 0x04;
inline constexpr uint8_t k3_0 = 0x05;
inline constexpr uint8_t k4_0 = 0x06;
inline constexpr uint8_t k4_1 = 0x07;
inline constexpr uint8_t k4_2 = 0x08;
inline constexpr uint8_t k5_0 = 0x09;
} // namespace core_version

// "1.1" … "5.0" to its version number; nullopt for anything else.
std::optional<uint8_t> parseCoreVersion(std::string_view text);

// The version a command of ours first appeared in; 1.1 for the commands of
// the first specification with a command bitmap, and for unknown opcodes.
uint8_t commandVersion(uint16_t opcode);

// Max_Page_Number of the extended features: page 0 only before 2.1 (and no
// Read Local Extended Features before 1.2), the host features (page 1)
// from 2.1, page 2 from 4.1.
uint8_t maxFeaturePage(uint8_t version);

// Page 0 of the LMP features without the bits of later versions.
std::array<uint8_t, 8> featuresOfVersion(uint8_t version, std::array<uint8_t, 8> page0);

} // namespace tessel::btc
