#include "bluetooth/server/accessory/weave_device_info.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/stack/support/support.h"

namespace kelp {
namespace {

constexpr size_t kAccessoryKeyOffset = 6, kHintOffset = 22, kIrkOffset = 42, kEncKeyOffset = 58,
                 kVersionOffset = 130, kVendorOffset = 142, kProductOffset = 144, kSettingsOffset = 147,
                 kDoubleTapOffset = 148, kColourOffset = 149;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <typename T>
bool allZero(const T& bytes) {
    return std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == 0; });
}

// At most `limit` bytes of `name`, cut before a UTF-8 continuation byte so
// that a phone reading it gets whole characters.
size_t cutLength(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name.size();
    size_t n = limit;
    while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) --n;
    return n;
}

} // namespace

WeaveDeviceInfo::~WeaveDeviceInfo() {
    accessoryKey.fill(0);
    hint.fill(0);
    irk.fill(0);
    encKey.fill(0);
    ratchet = 0;
}

const char* WeaveDeviceInfoErrorText(WeaveDeviceInfoError error) {
    switch (error) {
    case WeaveDeviceInfoError::kNone: return "none";
    case WeaveDeviceInfoError::kSize: return "wrong size";
    case WeaveDeviceInfoError::kName: return "name not terminated";
    case WeaveDeviceInfoError::kAddress: return "no device address";
    case WeaveDeviceInfoError::kNoKey: return "no accessory key";
    }
    return "unknown";
}

WeaveDeviceInfoRecord EncodeWeaveDeviceInfo(const WeaveDeviceInfo& info) {
    WeaveDeviceInfoRecord r;
    uint8_t* b = r.bytes.data();
    std::memcpy(b + WeaveDeviceInfoRecord::kAddressOffset, info.address.data(), 6);
    std::memcpy(b + kAccessoryKeyOffset, info.accessoryKey.data(), 16);
    std::memcpy(b + kHintOffset, info.hint.data(), 16);
    put32(b + WeaveDeviceInfoRecord::kRatchetOffset, info.ratchet);
    std::memcpy(b + kIrkOffset, info.irk.data(), 16);
    std::memcpy(b + kEncKeyOffset, info.encKey.data(), 16);
    std::memcpy(b + WeaveDeviceInfoRecord::kNameOffset, info.name.data(), cutLength(info.name, kWeaveDeviceInfoMaxName));
    b[kVersionOffset] = info.version;
    put32(b + WeaveDeviceInfoRecord::kServicesOffset, info.services);
    put16(b + kVendorOffset, info.vendorId);
    put16(b + kProductOffset, info.productId);
    b[kSettingsOffset] = info.settings;
    b[kDoubleTapOffset] = info.doubleTap;
    b[kColourOffset] = info.colour;
    return r;
}

WeaveDeviceInfoError DecodeWeaveDeviceInfo(const uint8_t* bytes, size_t length, WeaveDeviceInfo* info) {
    if (!bytes || length != kWeaveDeviceInfoRecordSize) return WeaveDeviceInfoError::kSize;
    const char* name = reinterpret_cast<const char*>(bytes + WeaveDeviceInfoRecord::kNameOffset);
    const size_t nameLength = strnlen(name, WeaveDeviceInfoRecord::kNameSize);
    if (nameLength == WeaveDeviceInfoRecord::kNameSize) return WeaveDeviceInfoError::kName;
    BdAddr address{};
    std::memcpy(address.data(), bytes + WeaveDeviceInfoRecord::kAddressOffset, 6);
    if (allZero(address)) return WeaveDeviceInfoError::kAddress;
    if (std::all_of(bytes + kAccessoryKeyOffset, bytes + kAccessoryKeyOffset + 16, [](uint8_t b) { return b == 0; }))
        return WeaveDeviceInfoError::kNoKey;

    info->address = address;
    std::memcpy(info->accessoryKey.data(), bytes + kAccessoryKeyOffset, 16);
    std::memcpy(info->hint.data(), bytes + kHintOffset, 16);
    info->ratchet = get32(bytes + WeaveDeviceInfoRecord::kRatchetOffset);
    std::memcpy(info->irk.data(), bytes + kIrkOffset, 16);
    std::memcpy(info->encKey.data(), bytes + kEncKeyOffset, 16);
    info->name = SanitizeUtf8String(std::string_view(name, nameLength));
    info->version = bytes[kVersionOffset];
    info->services = get32(bytes + WeaveDeviceInfoRecord::kServicesOffset);
    info->vendorId = get16(bytes + kVendorOffset);
    info->productId = get16(bytes + kProductOffset);
    info->settings = bytes[kSettingsOffset];
    info->doubleTap = bytes[kDoubleTapOffset];
    info->colour = bytes[kColourOffset];
    return WeaveDeviceInfoError::kNone;
}

uint8_t WeaveSettingsByte(uint32_t micMode, bool inEarDetection, bool separateTaps) {
    uint8_t settings = (micMode == 1 || micMode == 2) ? uint8_t(micMode) : 0;
    if (inEarDetection) settings |= kWeaveSettingsInEar;
    if (separateTaps) settings |= kWeaveSettingsSeparateTaps;
    return settings;
}

uint32_t WeaveMicModeOf(uint8_t settings) {
    const uint32_t mode = settings & 0x03;
    return mode == 3 ? 0 : mode;
}

uint8_t WeaveDoubleTapByte(uint32_t action) { return uint8_t(((action >> 8) & 0x0F) << 4 | (action & 0x0F)); }

uint32_t WeaveDoubleTapAction(uint8_t byte) { return uint32_t(byte >> 4) << 8 | (byte & 0x0F); }

} // namespace kelp
