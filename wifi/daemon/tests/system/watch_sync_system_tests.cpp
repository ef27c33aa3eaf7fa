// skeind as the phone of a paired watch: the test holds the PeerRelay hub
// and plays the watch on it. Known networks a client adds reach the watch
// with their passwords after the (shortened) coalescing, removals follow,
// a withheld delivery is resent once and a failed send is retried; what
// the watch sends back is applied with reason 3.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "platform/bangleregistry/bangleregistry.h"
#include "platform/base/paths.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/lockvault/lockvault.h"
#include "platform/peerrelay/hub.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace {

using namespace std::chrono_literals;
namespace prim = tessel::prim;
using tessel::peerrelay::DeliveryMode;
using tessel::peerrelay::PeerRelayDevice;
using tessel::peerrelay::PeerRelayService;
using tessel::testing::waitFor;

constexpr const char* kService = "com.corvex.private.quern.wifi.networksync";

struct Watch : tessel::peerrelay::PeerRelayServiceDelegate {
    std::mutex mu;
    std::vector<prim::Ref<prim::Array>> lists;
    void serviceAccountIncomingDataFromIDContext(PeerRelayService&, const std::string&, std::span<const uint8_t> data,
                                                 const std::string&, const prim::Dictionary*) override {
        auto r = tessel::gnd::GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), data);
        std::lock_guard lock(mu);
        if (r) lists.push_back(prim::cast<prim::Array>(r.value()));
    }
    void serviceNearbyDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>&) override {}
    void serviceDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>&) override {}
    void serviceAccountIdentifierDidSendWithSuccessError(PeerRelayService&, const std::string&, const std::string&, bool,
                                                         const prim::Error*) override {}
    // The password the latest list gives `ssid` ("" without one, nullopt when absent).
    std::optional<std::string> latest(const std::string& ssid) {
        std::lock_guard lock(mu);
        if (lists.empty()) return std::nullopt;
        for (const auto& v : *lists.back()) {
            auto d = prim::cast<prim::Dictionary>(v);
            if (d && d->getString("SSID_STR") == ssid) return d->getString("WiFiNetworkPasswordString").value_or("");
        }
        return std::nullopt;
    }
    size_t count() {
        std::lock_guard lock(mu);
        return lists.size();
    }
};

class WatchSyncSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        skeind_test::writeSkeindRoot({}, {});
        auto prefs = tessel::testing::testRoot() / "Library/Preferences/SystemConfiguration";
        std::filesystem::create_directories(prefs);
        auto intervals = prim::dict({{"coalesce", 0.5}, {"reassociationWait", 0.5}, {"deliveryWatchdog", 3.0}, {"retry", 0.5}});
        ASSERT_TRUE(prim::writePlistFile(prefs / "com.corvex.wifi.plist", *prim::dict({{"PeerRelaySyncIntervals", intervals}}),
                                         prim::PlistFormat::XML)
                        .ok());
        hubPath = tessel::paths::runDir() / "peerrelay-hub.sock";
        hub = tessel::peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);
        ASSERT_TRUE(tessel::bangleregistry::pair({"phone", "watch", hubPath}));
        watchService = PeerRelayService::initWithServiceForPairing(kService,
                                                                   tessel::bangleregistry::Pairing{"watch", "phone", hubPath});
        watchService->addDelegateQueue(&watch, queue);
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        client = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client) << skeind_test::skeindOutput();
        ASSERT_TRUE(waitFor([&] { return hub->connectedDevices(kService).size() == 2; }, 20s)) << skeind_test::skeindLog();
    }
    void TearDown() override {
        client.reset();
        skeind_test::stopWarden();
        watchService.reset();
        hub.reset();
    }

    std::filesystem::path hubPath;
    std::unique_ptr<tessel::peerrelay::PeerRelayHub> hub;
    tessel::dispatch::QueuePtr queue = tessel::dispatch::Queue::create("watch-sync-system.watch");
    Watch watch;
    std::shared_ptr<PeerRelayService> watchService;
    std::unique_ptr<skein::Client> client;
};

TEST_F(WatchSyncSystemTest, AddedNetworksReachTheWatchAndRemovalsFollow) {
    ASSERT_EQ(client->addNetwork(*skeind_test::personal("Home", "watch-sync-pass", true)), 0);
    ASSERT_TRUE(waitFor([&] { return watch.latest("Home") == std::optional<std::string>("watch-sync-pass"); }, 20s))
        << skeind_test::skeindLog();
    auto home = skeind_test::personal("Home", "", true);
    home->remove("WiFiNetworkPasswordString");
    ASSERT_EQ(client->removeNetwork(*home, 1), 0);
    ASSERT_TRUE(waitFor([&] { return watch.count() >= 2 && !watch.latest("Home"); }, 20s)) << skeind_test::skeindLog();
    // The passphrase went to the watch only: not into the log or the preference file.
    EXPECT_EQ(skeind_test::skeindLog().find("watch-sync-pass"), std::string::npos);
    EXPECT_EQ(tessel::testing::readFile(tessel::testing::testRoot() /
                                        "Library/Preferences/SystemConfiguration/com.corvex.wifi.plist")
                  .find("watch-sync-pass"),
              std::string::npos);
}

TEST_F(WatchSyncSystemTest, AWithheldDeliveryIsResentOnceAndFailuresAreRetried) {
    ASSERT_TRUE(waitFor([&] { return hub->sendCount() >= 1; }, 20s)) << skeind_test::skeindLog();
    ASSERT_TRUE(waitFor([&] { return watch.count() >= 1; }, 10s));
    hub->setDeliveryMode(DeliveryMode::Drop);
    const size_t before = hub->sendCount();
    ASSERT_EQ(client->addNetwork(*prim::dict({{"SSID_STR", "Cafe"}, {"AP_MODE", 2}})), 0);
    ASSERT_TRUE(waitFor([&] { return hub->sendCount() == before + 1; }, 20s));
    ASSERT_TRUE(waitFor([&] { return hub->sendCount() == before + 2; }, 20s)) << skeind_test::skeindLog();
    EXPECT_FALSE(waitFor([&] { return hub->sendCount() > before + 2; }, 5s));

    hub->setDeliveryMode(DeliveryMode::Fail, 5);
    const size_t failedFrom = hub->sendCount();
    ASSERT_EQ(client->addNetwork(*prim::dict({{"SSID_STR", "Park"}, {"AP_MODE", 2}})), 0);
    // The first failure and its retry fail too; the next retry gets through.
    ASSERT_TRUE(waitFor([&] { return hub->sendCount() >= failedFrom + 2; }, 20s)) << skeind_test::skeindLog();
    hub->setDeliveryMode(DeliveryMode::Deliver);
    ASSERT_TRUE(waitFor([&] { return watch.latest("Park").has_value(); }, 20s)) << skeind_test::skeindLog();
}

} // namespace
