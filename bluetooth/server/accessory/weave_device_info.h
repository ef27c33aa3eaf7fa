// The device information record of a Weave-paired accessory as it travels
// to and from the cloud: 152 bytes, numbers little-endian.
//
//   0   6  address, as the Device stores it
//   6  16  accessory key        22  16  hint        38  4  ratchet
//  42  16  resolving key        58  16  encryption key
//  74  56  name: UTF-8, at most 55 bytes, NUL-terminated, the rest zero
// 130   1  version (1 written; 0: the settings bytes carry nothing)
// 138   4  supported services  142  2  vendor id  144  2  product id
// 147   1  settings: bits 0-1 microphone mode, bit 2 in-ear detection,
//          bit 3 separate left and right double-tap actions
// 148   1  double tap: left action in bits 4-7, right in bits 0-3
// 149   1  colour code (0 none)
//
// A record from the cloud is outside input: decoding refuses one of the
// wrong size, with no NUL in its name, with an all-zero address or
// without an accessory key; what is not UTF-8 in a name is dropped. Key
// bytes are wiped when a decoded record goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/server/accessory/accessory_key_neighbours.h"
#include "bluetooth/server/accessory/cloud_pairing_client.h"

namespace kelp {

inline constexpr uint8_t kWeaveDeviceInfoVersion = 1;
inline constexpr size_t kWeaveDeviceInfoMaxName = 55;
inline constexpr uint8_t kWeaveSettingsInEar = 0x04, kWeaveSettingsSeparateTaps = 0x08;

struct WeaveDeviceInfo {
    BdAddr address{};
    AccessoryKey accessoryKey{};
    AccessoryKey hint{};
    uint32_t ratchet = 0;
    AccessoryKey irk{};
    AccessoryKey encKey{};
    std::string name;
    uint8_t version = kWeaveDeviceInfoVersion;
    uint32_t services = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t settings = 0;
    uint8_t doubleTap = 0;
    uint8_t colour = 0;

    WeaveDeviceInfo() = default;
    WeaveDeviceInfo(const WeaveDeviceInfo&) = default;
    WeaveDeviceInfo& operator=(const WeaveDeviceInfo&) = default;
    ~WeaveDeviceInfo();
};

enum class WeaveDeviceInfoError { kNone, kSize, kName, kAddress, kNoKey };
const char* WeaveDeviceInfoErrorText(WeaveDeviceInfoError error);

// The record of `info`; a name longer than 55 bytes is cut there (never
// inside a UTF-8 sequence).
WeaveDeviceInfoRecord EncodeWeaveDeviceInfo(const WeaveDeviceInfo& info);
// kNone with `info` filled, else the reason; `info` is then untouched.
WeaveDeviceInfoError DecodeWeaveDeviceInfo(const uint8_t* bytes, size_t length, WeaveDeviceInfo* info);

// The settings byte: microphone mode 1 or 2 (anything else 0), in-ear
// detection, separate double-tap actions.
uint8_t WeaveSettingsByte(uint32_t micMode, bool inEarDetection, bool separateTaps);
// The microphone mode of a settings byte (3 counts as 0).
uint32_t WeaveMicModeOf(uint8_t settings);
// A device's double-tap action (left in bits 8-11, right in bits 0-3) as
// the record's byte, and back.
uint8_t WeaveDoubleTapByte(uint32_t action);
uint32_t WeaveDoubleTapAction(uint8_t byte);

} // namespace kelp
