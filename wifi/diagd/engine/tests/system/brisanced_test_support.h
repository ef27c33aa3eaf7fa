// What brisanced's system tests set up in their test root: the entitlement
// policy naming the programs that talk to the daemon, the boot arguments
// that make its diagnostic lines visible, and the logs they read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_engine.h"

namespace tessel::brisance::test {

// The root's policy: each program, with the daemon's entitlement or
// without it.
inline void writeBrisancedPolicy(const std::vector<std::filesystem::path>& programs, bool entitled) {
    const std::filesystem::path security = testing::testRoot() / "System/Library/Security";
    std::filesystem::create_directories(security);
    auto policy = prim::Dictionary::make();
    for (const auto& program : programs) {
        auto granted = prim::Dictionary::make();
        if (entitled) granted->set(kWBEntitlement, prim::boolean(true));
        policy->set(std::filesystem::canonical(program).string(), prim::dict({{"Entitlements", granted}}));
    }
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

// Boot arguments that make the daemon's diagnostic lines visible, beside
// the device tree's `nodes` (hardware a test describes).
inline void writeBrisancedDevice(const std::vector<prim::Ref<prim::Dictionary>>& nodes = {}) {
    auto options = prim::dict({{"name", "options"}, {"properties", prim::dict({{"boot-args", "wifibrisance-debug"}})}});
    auto children = prim::array({options});
    for (const auto& node : nodes) children->append(node);
    auto description = prim::dict({{"DeviceTree", prim::dict({{"children", children}})}});
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
}

inline std::string brisancedLog() { return testing::readFile(paths::logDir() / "brisanced.log"); }
inline std::string wardenLog() { return testing::readFile(paths::logDir() / "wardend.log"); }

} // namespace tessel::brisance::test
