// What the settings fuzz targets share: device hooks with the store open,
// and the stored SDP cache stream of a record table.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"

namespace kelp::fuzz {

class SettingsFuzzHooks : public DeviceHooks {
public:
    bool isPaired(const Device&) override { return paired; }
    bool arePrefsAvailable() override { return true; }
    bool paired = false;
};

// The stream of a table that must encode (it decoded before).
inline std::vector<uint8_t> EncodeSdpCacheOrAbort(const std::vector<SdpCacheRecord>& records) {
    std::vector<uint8_t> bytes(kSdpCacheCapacity);
    uint32_t length = 0;
    if (!EncodeSdpCache(records, bytes.data(), kSdpCacheCapacity, &length)) std::abort();
    bytes.resize(length);
    return bytes;
}

} // namespace kelp::fuzz
