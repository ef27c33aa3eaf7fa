// What the road tests share: the root's policy and device for brisanced over
// skeind, and the join of the simulated driver's open network through skeind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/diagd/engine/tests/system/brisanced_test_support.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/driverapi/corvex80211.h"

namespace tessel::brisance::road {

inline constexpr const char* kSkeindAccess = "com.corvex.wifi.manager-access";

// The launch job of skeind, the policy (in place of skeind's alone: the test
// program talks to both daemons, brisanced reads skeind, brisancetool asks
// brisanced) and the device description (the Wi-Fi controller with en0, and
// the boot arguments that show the daemon's diagnostic lines).
inline void writeRoadRoot() {
    namespace fs = std::filesystem;
    const fs::path root = testing::testRoot();
    skeind_test::writeSkeindRoot({}, {});
    auto both = prim::dict({{"Entitlements", prim::dict({{kWBEntitlement, true}, {kSkeindAccess, true}})}});
    auto reader = prim::dict({{"Entitlements", prim::dict({{kSkeindAccess, true}})}});
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(), both);
    policy->set(fs::canonical(paths::program("brisanced")).string(), reader);
    // The Wi-Fi test tool of the log items asks skeind through skeintool.
    policy->set(fs::canonical(paths::program("skeintool")).string(), reader);
    policy->set(fs::canonical(paths::program("brisancetool")).string(),
                prim::dict({{"Entitlements", prim::dict({{kWBEntitlement, true}})}}));
    fs::create_directories(root / "System/Library/Security");
    ASSERT_TRUE(
        prim::writePlistFile(root / "System/Library/Security/entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();

    test::writeBrisancedDevice({skeind_test::wifiControllerNode()});
}

// skeind associates `interfaceName` with the open `network`, found in the
// driver's scan; `skein` is the connection it was asked through.
inline void joinOpenNetwork(const std::string& interfaceName, const char* network,
                            std::unique_ptr<skein::Client>& skein) {
    using namespace std::chrono_literals;
    skein = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(skein);
    ASSERT_TRUE(testing::waitFor(
        [&] {
            auto devices = skein->copyDevices().as<prim::Array>();
            return devices && !devices->empty();
        },
        30s));
    CorvexSessionRef session = nullptr;
    ASSERT_EQ(Corvex80211Open(&session), 0);
    struct Close {
        CorvexSessionRef s;
        ~Close() { Corvex80211Close(s); }
    } close{session};
    ASSERT_EQ(Corvex80211BindToInterface(session, prim::str(interfaceName).get()), 0);
    prim::Array* raw = nullptr;
    ASSERT_EQ(Corvex80211Scan(session, &raw, nullptr), 0);
    auto records = prim::Ref<prim::Array>::adopt(raw);
    prim::Ref<prim::Dictionary> found;
    for (const auto& item : *records)
        if (auto d = prim::cast<prim::Dictionary>(item); d && d->getString("SSID_STR") == network) found = d;
    ASSERT_TRUE(found) << "the fixture's network is not in the scan";
    ASSERT_EQ(skein->deviceAssocAsync(interfaceName, *found).result(), 0);
}

// Whether the daemon's status shows `network` joined on `interfaceName`
// within a minute.
inline bool daemonSeesNetwork(test::WBTestClient& client, const char* network, const std::string& interfaceName) {
    using namespace std::chrono_literals;
    return testing::waitFor(
        [&] {
            auto answer = client.call(kWBQueryStatus, {nullptr});
            auto status = answer.reply.size() >= 2 ? prim::cast<WBStatus>(answer.reply[1]) : nullptr;
            return status && status->wifi() && status->wifi()->ssidString() == network &&
                   status->wifi()->interfaceName() == interfaceName;
        },
        60s);
}

} // namespace tessel::brisance::road
