// The LE device manager the LE managers' tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_device_cache.h"
#include "platform/testing/testing.h"

namespace kelp {

// A started device manager over an LE device cache in `root`; the cache
// counts as unlocked since boot. The cache reports its protected table
// loaded on another queue, and until then the manager makes no UUID for an
// unpaired address (guarded lookups answer none), so it is awaited here.
inline std::unique_ptr<LeDeviceManager> StartedLeDeviceManager(const std::filesystem::path& root) {
    auto cache = std::make_unique<LeDeviceCache>(LeDeviceCacheLocations::under(root / "lecache"));
    cache->setUnlockedSinceBootCheck([] { return true; });
    auto devices = std::make_unique<LeDeviceManager>(std::make_unique<LeDeviceCacheProxy>(std::move(cache)));
    devices->start();
    if (!tessel::testing::waitFor([&] { return devices->isProtectedCacheLoaded(); }))
        ADD_FAILURE() << "the LE device cache never reported its protected table loaded";
    return devices;
}

} // namespace kelp
