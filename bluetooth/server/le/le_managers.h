// LE managers as the core sees them: each manager has a unit of its own;
// the address records and their text live here.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_observer.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/core/uuid_value.h"

namespace kelp {

// Installs the hooks the core's managers reach the LE managers through
// (core/le_hooks.h); kelpd at start-up and the server's test start.
void InstallCoreLeHooks();

// What the least managers answer for work that needs a part not built yet:
// the not-ready status the managers give before the stack runs.
inline constexpr int32_t kLeManagersNotReady = 111;

// An LE address with its type (0 public, 1 random).
struct LeAddress {
    std::array<uint8_t, 6> bytes{}; // most significant first
    uint8_t type = 0;
};
// The address text as ParseLeAddressText reads it; false when malformed.
bool LeAddressFromString(const std::string& text, LeAddress* address);

// One advertisement as the observer reports it.
struct LeAdvertisementRecord {
    bool connectable = false;
    std::array<uint8_t, 6> address{}; // most significant byte first
    uint8_t addressType = 0;
    std::vector<UuidValue> serviceUuids;
    std::vector<UuidValue> solicitedServiceUuids;
    std::string localName;
    std::optional<int8_t> txPower;
    std::vector<std::pair<UuidValue, std::vector<uint8_t>>> serviceData;
    std::vector<uint8_t> manufacturerData;
    std::vector<uint8_t> leAddress; // address and type, 7 bytes when known
    int64_t proximityLevel = 0;
    uint8_t channel = 0;
    bool wlanRssi = false;
    bool wSaturated = false;
};

} // namespace kelp
