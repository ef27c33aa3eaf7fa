// skeind with its cloud sync engine: the test stands for the user's other
// devices on the cloud store. A network a client adds is handed up without
// its password; one another device puts in the cloud becomes known with
// reason 3 and is not handed back; a record without SSID changes nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/knownnetrelay/knownnetrelay.h"
#include "platform/lockvault/lockvault.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace {

using namespace std::chrono_literals;
namespace prim = tessel::prim;
using tessel::knownnetrelay::KnownNetRelayCopyCloudRecords;
using tessel::knownnetrelay::KnownNetRelayInjectCloudChange;
using tessel::testing::waitFor;

class CloudSyncSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        skeind_test::writeSkeindRoot({}, {});
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        client = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client) << skeind_test::skeindOutput();
    }
    void TearDown() override {
        client.reset();
        skeind_test::stopWarden();
    }
    bool known(const std::string& ssid) {
        auto list = client->copyNetworks(false);
        if (list)
            for (const auto& v : *list)
                if (auto d = prim::cast<prim::Dictionary>(v); d && d->getString("SSID_STR") == ssid) return true;
        return false;
    }
    bool inCloud(const std::string& ssid) { return KnownNetRelayCopyCloudRecords()->contains(ssid); }

    std::unique_ptr<skein::Client> client;
};

TEST_F(CloudSyncSystemTest, ClientNetworksGoUpAndCloudNetworksBecomeKnown) {
    ASSERT_EQ(client->addNetwork(*skeind_test::personal("Home", "cloud-sync-pass", true)), 0);
    ASSERT_TRUE(waitFor([&] { return inCloud("Home"); }, 20s)) << skeind_test::skeindLog();
    EXPECT_FALSE(KnownNetRelayCopyCloudRecords()->getDict("Home")->contains("WiFiNetworkPasswordString"));

    // A record without SSID first: logged, nothing known; then a good one.
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Broken", prim::dict({{"AP_MODE", 2}})));
    ASSERT_TRUE(waitFor([&] { return skeind_test::skeindLog().find("entry <Broken> does not name its network") !=
                                     std::string::npos; }, 20s))
        << skeind_test::skeindLog();
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Cafe", prim::dict({{"SSID_STR", "Cafe"}, {"AP_MODE", 2}})));
    ASSERT_TRUE(waitFor([&] { return known("Cafe"); }, 20s)) << skeind_test::skeindLog();
    EXPECT_FALSE(known("Broken"));
    EXPECT_NE(skeind_test::skeindLog().find("<Cafe> added due to sync"), std::string::npos);
    EXPECT_EQ(skeind_test::skeindLog().find("sync the added network <Cafe>"), std::string::npos);
    EXPECT_EQ(skeind_test::skeindLog().find("cloud-sync-pass"), std::string::npos);

    // Removed by the client: the cloud entry goes.
    auto home = skeind_test::personal("Home", "", true);
    home->remove("WiFiNetworkPasswordString");
    ASSERT_EQ(client->removeNetwork(*home, 2), 0);
    ASSERT_TRUE(waitFor([&] { return !inCloud("Home"); }, 20s)) << skeind_test::skeindLog();
}

} // namespace
