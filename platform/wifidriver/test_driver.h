// For test suites: starts the simulated driver program on one of the
// fixture files (fixtures/) and waits until it serves. The driver ends when
// the returned object goes away.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/wifidriver.h"

namespace tessel::wifidriver {

// Null when the driver did not come up.
inline std::unique_ptr<tessel::testing::HelperProcess> startSimulatedDriver(std::string_view fixture = "basic.plist") {
    auto p = std::make_unique<tessel::testing::HelperProcess>(
        "wifidriver", std::vector<std::string>{"--fixture", (fixtureDirectory() / std::string(fixture)).string()});
    if (!p->waitForLine("wifidriver ready")) return nullptr;
    return p;
}

// Whether the running driver's interface address list names `name` now.
inline bool interfaceListed(const std::string& name) {
    std::vector<InterfaceAddress> list;
    if (getInterfaceAddresses(&list) != 0) return false;
    return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.name == name; });
}

// Drops the properties set on registry entries, which are kept beside the
// description for every later reader: hardware described afresh has none
// that an earlier case's device wrote.
inline void forgetDeviceProperties() {
    std::error_code ec;
    std::filesystem::remove(paths::runDir() / "deviceports/properties.plist", ec);
    deviceports::reload();
}

// Describes one 802.11 interface (an "IO80211Interface" under an
// "IO80211Controller") with that BSD name as the machine's hardware.
inline bool describeWiFiInterface(const std::string& bsdName = "en0") {
    forgetDeviceProperties();
    auto interface = prim::dict({{"name", bsdName},
                                 {"superclasses", prim::array({"IO80211Interface"})},
                                 {"properties", prim::dict({{"BSD Name", bsdName}})}});
    auto core = prim::dict({{"name", "core"},
                            {"superclasses", prim::array({"IO80211Controller"})},
                            {"children", prim::array({interface})}});
    auto description = prim::dict(
        {{"DeviceTree", prim::dict({{"children", prim::array({prim::dict({{"name", "wlan"},
                                                                           {"services", prim::array({core})}})})}})}});
    return deviceports::writeDescription(*description).ok();
}

} // namespace tessel::wifidriver
