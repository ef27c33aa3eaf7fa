// The LE device manager the LE managers' tests stand on.
#pragma once

#include <filesystem>
#include <memory>

#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/pairing/le_device_cache.h"

namespace kelp {

// A started device manager over an LE device cache in `root`; the cache
// counts as unlocked since boot.
inline std::unique_ptr<LeDeviceManager> StartedLeDeviceManager(const std::filesystem::path& root) {
    auto cache = std::make_unique<LeDeviceCache>(root / "cache.sqlite");
    cache->setUnlockedSinceBootCheck([] { return true; });
    auto devices = std::make_unique<LeDeviceManager>(std::move(cache));
    devices->start();
    return devices;
}

} // namespace kelp
