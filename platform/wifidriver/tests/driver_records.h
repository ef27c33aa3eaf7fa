// Request records as the driver-access library fills them, for the driver
// core's tests and the seed writer: a scan request (type 10) and an
// association request (type 20).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/protocol.h"

namespace tessel::wifidriver {

inline Bytes scanRequestRecord(std::string_view ssid = "", const std::vector<uint32_t>& channels = {},
                               uint32_t type = 1) {
    Bytes b(2516, 0);
    proto::putU32(b, 0, 1);
    proto::putU32(b, 4, 3);
    proto::putU32(b, 16, uint32_t(ssid.size()));
    proto::putBytes(b, 20, ssid.data(), ssid.size());
    proto::putU32(b, 52, type);
    proto::putU32(b, 68, uint32_t(channels.size()));
    for (size_t k = 0; k < channels.size(); ++k) proto::putU32(b, 72 + 12 * k + 4, channels[k]);
    return b;
}

inline Bytes associationRecord(std::string_view ssid, uint16_t keyMgmt, uint32_t keyType, const Bytes& key) {
    Bytes b(468, 0);
    proto::putU32(b, 0, 1);
    proto::putU16(b, 4, 2);
    proto::putU16(b, 6, 1);
    proto::putU16(b, 8, keyMgmt);
    proto::putU32(b, 12, uint32_t(ssid.size()));
    proto::putBytes(b, 16, ssid.data(), ssid.size());
    proto::putU32(b, 56, key.empty() ? 0 : 1);
    proto::putU32(b, 60, uint32_t(key.size()));
    proto::putU32(b, 64, keyType);
    proto::putBytes(b, 72, key.data(), key.size());
    return b;
}

} // namespace tessel::wifidriver
