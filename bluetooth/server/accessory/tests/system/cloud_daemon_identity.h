// The root's entitlement policy as the cloud pairing tests need it: the
// stand-in daemon's program carries the cloud pairing daemon's identity, or
// none, as the run's policy gives it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bluetooth/server/accessory/cloud_pairing_client.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace kelp {

inline void trustCloudPairingDaemon(bool trusted) {
    namespace prim = tessel::prim;
    const std::filesystem::path path = tessel::testing::testRoot() / "System/Library/Security/entitlements.plist";
    prim::Ref<prim::Dictionary> policy;
    if (auto read = prim::readPlistFile(path); read.ok()) policy = prim::cast<prim::Dictionary>(read.value());
    if (!policy) policy = prim::Dictionary::make();
    const std::string program = std::filesystem::canonical(tessel::paths::program("driftpaird")).string();
    if (trusted)
        policy->set(program, prim::dict({{"BundleIdentifier", kCloudPairingDaemonIdentity},
                                         {"Entitlements", prim::Dictionary::make()}}));
    else
        policy->remove(program);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(prim::writePlistFile(path, *policy, prim::PlistFormat::XML).ok());
    tessel::security::reloadPolicy();
}

} // namespace kelp
