// Classic remote devices and discovery as the core sees them. The remote
// device is device.h's and its manager device_manager.h's; nothing is
// discovered yet; the devices subsystem fills the discovery manager in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"

namespace kelp {

// The service and connection managers live in bluetooth/server/services
// (service_manager.h, connection_manager.h).

// Classic discovery.
class DManager {
public:
    static DManager* instance();
    bool isDiscovering();
};

} // namespace kelp

// Baseband fast connect.
#include "bluetooth/server/devices/bbfc.h"
