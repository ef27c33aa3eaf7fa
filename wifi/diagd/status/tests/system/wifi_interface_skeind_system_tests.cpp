// The Wi-Fi interface's client-side work with skeind running over the
// simulated driver: a scan on chosen channels, the current network after a
// join, and disassociation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/diagd/engine/wb_status_source.h"
#include "wifi/diagd/engine/wb_wifi_preferred_network.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/skein_link.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/status_sources.h"
#include "wifi/diagd/status/wifi_interface.h"

namespace brisance::status {
namespace {

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using tessel::runloop::RunLoop;

// Each test gets a freshly started daemon with a client in skeind_, and a hook-less interface
// object for en0 in wifi_. Joins go through the client, and the checks read the interface.
class WiFiInterfaceSkeindTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion inside a helper only leaves that helper, so the wrapper is what ends
        // SetUp here before an interface is made without a daemon.
        ASSERT_NO_FATAL_FAILURE(skeind_test::startWiFiWithDevice(skeind_));
        wifi_ = WBWiFiInterface::initWithInterfaceName(std::string("en0"));
        ASSERT_TRUE(wifi_);
    }
    void TearDown() override {
        // The interface and the client are released while the daemon still runs, and only then is
        // the warden stopped.
        wifi_.reset();
        skeind_.client.reset();
        skeind_test::stopWarden();
    }

    // Turns the asynchronous scan into a plain call by running the current run loop until the
    // reply has come. After 30 seconds without one the expectation fails and the result is null,
    // which is why callers assert it before use.
    prim::Ref<prim::Array> scan(std::vector<WiFiChannel> channels) {
        bool replied = false;
        prim::Ref<prim::Array> results;
        wifi_->performScanOnChannelsReply(channels, [&](prim::Ref<prim::Array> r) {
            results = std::move(r);
            replied = true;
        });
        EXPECT_TRUE(RunLoop::current().runUntil([&] { return replied; }, 30s));
        return results;
    }
    // Entries that are not dictionaries, or that have no SSID_STR, are passed over, so the result
    // can be shorter than the scan.
    static std::vector<std::string> ssids(const prim::Array& records) {
        std::vector<std::string> out;
        for (const auto& item : records)
            if (auto d = prim::cast<prim::Dictionary>(item))
                if (auto s = d->getString("SSID_STR")) out.push_back(*s);
        return out;
    }

    skeind_test::RunningWiFi skeind_;
    std::shared_ptr<WBWiFiInterface> wifi_;
};

TEST_F(WiFiInterfaceSkeindTest, ScansJoinsAndLeaves) {
    auto all = scan({});
    ASSERT_TRUE(all) << skeind_test::skeindLog().substr(0, 4000);
    auto found = ssids(*all);
    EXPECT_NE(std::find(found.begin(), found.end(), "TesselGuest"), found.end());

    EXPECT_FALSE(wifi_->currentNetwork());
    prim::Ref<prim::Dictionary> guest;
    // An entry without an SSID_STR compares unequal to the name and is skipped. The loop does not
    // stop at a match, so with several access points of that name the last one is joined.
    for (const auto& item : *all)
        if (auto d = prim::cast<prim::Dictionary>(item); d && d->getString("SSID_STR") == "TesselGuest") guest = d;
    ASSERT_TRUE(guest);
    ASSERT_EQ(skeind_.client->deviceAssocAsync("en0", *guest).result(), 0);
    // The join was made by the client, so the interface is polled until it sees it. The assertion
    // also guards the dereference on the next line.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return bool(wifi_->currentNetwork()); }, 20s));
    EXPECT_EQ(wifi_->currentNetwork()->getString("SSID_STR"), "TesselGuest");
    EXPECT_EQ(wifi_->ssidString(), "TesselGuest");
    EXPECT_EQ(wifi_->security(), kWiFiSecurityNone);

    wifi_->disassociate();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !wifi_->ssidString(); }, 20s));
    EXPECT_FALSE(wifi_->currentNetwork());
}

TEST_F(WiFiInterfaceSkeindTest, SetChannelLeavesTheNetworkAndTunesTheDriver) {
    auto all = scan({});
    ASSERT_TRUE(all);
    prim::Ref<prim::Dictionary> guest;
    for (const auto& item : *all)
        if (auto d = prim::cast<prim::Dictionary>(item); d && d->getString("SSID_STR") == "TesselGuest") guest = d;
    ASSERT_TRUE(guest);
    ASSERT_EQ(skeind_.client->deviceAssocAsync("en0", *guest).result(), 0);
    // The association has to be seen first, since otherwise the later wait for an empty SSID would
    // succeed without the network ever having been left.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return wifi_->ssidString() == "TesselGuest"; }, 20s));

    // The answer is NO whatever happens.
    EXPECT_FALSE(wifi_->setChannel({11, 0}));
    // The return value tells nothing, so the effect is checked in two steps: the SSID goes away,
    // then the channel reads 11 although no network is joined.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !wifi_->ssidString(); }, 20s));
    auto channel = wifi_->channel();
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->channel, 11);
}

// The daemon's known networks reach both lists the diagnostics tests read:
// the interface's per-request list and the model's fresh one.
TEST_F(WiFiInterfaceSkeindTest, KnownNetworksAreTheWiFiDaemons) {
    ASSERT_EQ(skeind_.client->addNetwork(*prim::dict({{"SSID_STR", "Cafe"}, {"SSID", prim::bytes(std::string_view("Cafe"))}})),
              tessel::mach::kSuccess);
    // A null list gives an empty vector, so a missing list shows up as a failed comparison with
    // Cafe and not as a crash.
    auto names = [](const prim::Ref<prim::Array>& list) {
        std::vector<std::string> out;
        if (list)
            for (const auto& item : *list)
                if (auto d = prim::cast<prim::Dictionary>(item))
                    if (auto n = d->getString("SSID_STR")) out.push_back(*n);
        return out;
    };
    EXPECT_EQ(names(SkeinLink().copyKnownNetworks()), std::vector<std::string>{"Cafe"});
    auto options = WBMakeStatusManagerOptions();
    ASSERT_TRUE(options && options->wifiHooks.preferredNetworksList);
    // The fixture's interface was made without hooks, so a second one is built with the hooks of
    // the status manager's options, which supply its preferred networks.
    auto interface = WBWiFiInterface::initWithInterfaceName(std::string("en0"), options->wifiHooks);
    ASSERT_TRUE(interface);
    EXPECT_EQ(names(interface->cachedPreferredNetworksListWithUUID("R-1")), std::vector<std::string>{"Cafe"});

    WBRegisterStatusManager();
    auto fresh = tessel::brisance::WBWiFiPreferredNetwork::preferredNetworksList();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->size(), 1u);
    EXPECT_EQ(fresh->get<tessel::brisance::WBWiFiPreferredNetwork>(0)->ssidString(), "Cafe");
    // Both setters work without an instance, so what they hold would outlast this test. Null puts
    // them back for the tests that run later in the same process.
    tessel::brisance::WBWiFiPreferredNetwork::setPreferredNetworksListProvider(nullptr);
    tessel::brisance::WBSetStatusSourceFactory(nullptr);
}

} // namespace
} // namespace brisance::status
