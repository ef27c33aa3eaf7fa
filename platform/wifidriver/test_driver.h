// For test suites: starts the simulated driver program on one of the
// fixture files (fixtures/) and waits until it serves. The driver ends when
// the returned object goes away.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/helper_process.h"
#include "platform/wifidriver/fixtures.h"

namespace tessel::wifidriver {

// Null when the driver did not come up.
inline std::unique_ptr<tessel::testing::HelperProcess> startSimulatedDriver(std::string_view fixture = "basic.plist") {
    auto p = std::make_unique<tessel::testing::HelperProcess>(
        "wifidriver", std::vector<std::string>{"--fixture", (fixtureDirectory() / std::string(fixture)).string()});
    if (!p->waitForLine("wifidriver ready")) return nullptr;
    return p;
}

} // namespace tessel::wifidriver
