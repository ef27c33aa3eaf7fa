// The environment tests as the daemon runs them: over the Wi-Fi interface
// of a real status manager, against the simulated driver program, joined
// to the open network "CoffeeShop" (channel 6) of the basic fixture.
//
// With BRISANCE_DIAGNOSTICS_SEEDS set to a directory, the driver's scan
// records are also written there as seeds of the scan_record fuzz target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/diagd/diagnostics/tests/wb_fixture_context.h"
#include "wifi/diagd/diagnostics/wb_environment_tests.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/system/join_network.h"

namespace tessel::brisance {
namespace {

namespace status = ::brisance::status;

void recordSeeds(const prim::Ref<prim::Array>& records) {
    const char* dir = std::getenv("BRISANCE_DIAGNOSTICS_SEEDS");
    if (!dir || !records) return;
    size_t i = 0;
    for (const auto& record : *records)
        (void)prim::writePlistFile(std::filesystem::path(dir) / ("driver_scan_record_" + std::to_string(i++)), *record,
                                   prim::PlistFormat::Binary);
}

class EnvironmentSystemTest : public ::testing::Test {
protected:
    void SetUp() override { startDriver("basic.plist"); }
    // The driver over `fixture` (a name in the fixture directory or a path).
    void startDriver(const std::string& fixture) {
        driver_ = wifidriver::startSimulatedDriver(fixture);
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        ASSERT_EQ(Corvex80211BindToInterface(session_, prim::str("en0").get()), 0);
    }
    // The status manager over en0 as the driver has it now.
    void createManager() {
        status::WBStatusManagerOptions options;
        options.makeWiFiInterface = [](const status::WiFiInterfaceHooks& hooks) {
            return status::WBWiFiInterface::initWithInterfaceName(std::string("en0"), hooks);
        };
        manager_ = status::WBStatusManager::init(std::move(options));
        ASSERT_TRUE(manager_);
        ASSERT_TRUE(manager_->wifi());
        context_ = std::make_unique<WBFixtureContext>(manager_);
        auto wifi = manager_->wifi();
        context_->scan = [wifi] { return wifi->scanCache(); };
        WBAddEnvironmentTests(ops_);
        context_->ops = &ops_;
    }
    // A peer-link interface of en0 (made before the manager, which finds it
    // when it makes its Wi-Fi interface), then the manager.
    void createPairlaneAndManager() {
        auto created = prim::dict({{"VIRT_IF_ROLE", 4}});
        ASSERT_EQ(Corvex80211Set(session_, 94, 0, created.get(), 8), 0);
        auto name = created->getString("VIRT_IF_NAME");
        ASSERT_TRUE(name);
        pairlane_ = *name;
        createManager();
        ASSERT_TRUE(manager_->wifi()->pairlaneInterface());
    }
    // The peer link's sync switched on, as its user sets it.
    void switchPairlaneSyncOn() {
        CorvexSessionRef vif = nullptr;
        ASSERT_EQ(Corvex80211Open(&vif), 0);
        auto bound = prim::str(pairlane_);
        const int32_t bind = Corvex80211BindToInterface(vif, bound.get());
        int32_t on = 1;
        const int32_t set = bind == 0 ? Corvex80211Set(vif, 117, 0, &on, sizeof on) : -1;
        Corvex80211Close(vif);
        ASSERT_EQ(bind, 0);
        ASSERT_EQ(set, 0);
    }
    void TearDown() override {
        context_.reset();
        manager_.reset();
        if (session_) Corvex80211Close(session_);
    }

    WBDiagnosticsTestResultRef run(int64_t id, prim::Ref<prim::Dictionary> configuration = prim::dict()) {
        configuration->set("InternalUUID", "REQUEST-1");
        auto result = ops_.at(id)(*context_, configuration);
        EXPECT_TRUE(result);
        return result;
    }

    std::unique_ptr<testing::HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
    std::shared_ptr<status::WBStatusManager> manager_;
    std::unique_ptr<WBFixtureContext> context_;
    WBDiagnosticsTestOperations ops_;
    std::string pairlane_;
};

TEST_F(EnvironmentSystemTest, NotAssociated) {
    createManager();
    auto link = run(52);
    EXPECT_FALSE(link->didPass());
    EXPECT_EQ(link->result(), 0);
    for (int64_t id : {32, 35, 38}) {
        auto r = run(id);
        EXPECT_FALSE(r->didPass()) << id;
        EXPECT_FALSE(r->info()) << id;
    }
}

TEST_F(EnvironmentSystemTest, ReadsTheJoinedOpenNetwork) {
    ASSERT_EQ(corvex80211_test::joinOpenNetwork(session_, "CoffeeShop"), 0);
    createManager();

    auto link = run(52);
    EXPECT_TRUE(link->didPass());
    EXPECT_EQ(link->result(), 1);
    EXPECT_EQ(link->info()->getString("NetworkName"), "CoffeeShop");

    auto open = run(38);
    EXPECT_EQ(open->result(), 1) << "an open network is detected";
    EXPECT_EQ(open->info()->getInt("Security"), 0);

    auto signal = run(32);
    ASSERT_TRUE(signal->info());
    EXPECT_NEAR(double(signal->info()->getInt("RSSI").value_or(0)), -55.0, 10.0);
    EXPECT_TRUE(signal->didPass());

    // The driver's channel and supported channels, and the scan it answers.
    auto cca = run(23, prim::dict({{"MaxScanCacheAge", 0}}));
    ASSERT_TRUE(cca->info());
    auto channel = cca->info()->get<WBWiFiChannel>("CurrentChannel");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->channel(), 6);
    EXPECT_TRUE(cca->info()->get<WBWiFiChannel>("2GHzChannel"));
    EXPECT_EQ(context_->scans, 1);
    recordSeeds(manager_->wifi()->scanCache());

    auto seen = run(31, prim::dict({{"MaxScanCacheAge", -1}}));
    EXPECT_TRUE(seen->didPass()) << "the scan found the fixture's networks";
    EXPECT_GT(seen->info()->getArray("ScanResults")->size(), 3u);

    auto country = run(28);
    EXPECT_EQ(country->info()->getString("AdoptedCountryCode"), "us");

    // A named network of the scan: its beacon interval, the fixture's 100.
    auto beacon = run(34, prim::dict({{"NetworkName", "OldRouter"}, {"MaxScanCacheAge", -1}}));
    EXPECT_TRUE(beacon->didPass());
    EXPECT_EQ(beacon->info()->getInt("BeaconInterval"), 100);
}

// The peer-link tests read the records of en0's Pairlane sub-interface.
TEST_F(EnvironmentSystemTest, PeerLinkSyncOfThePairlaneInterface) {
    createPairlaneAndManager();
    if (HasFatalFailure()) return;

    auto off = run(21);
    EXPECT_TRUE(off->didPass()) << "sync off";
    EXPECT_EQ(off->result(), 0);

    switchPairlaneSyncOn();
    if (HasFatalFailure()) return;

    auto enabled = run(21);
    EXPECT_FALSE(enabled->didPass());
    EXPECT_EQ(enabled->result(), 1);
    // The strategy record is one the driver does not keep: its empty record.
    EXPECT_TRUE(run(22)->didPass());
    // A request reads the snapshot it saw first.
    auto cached = prim::dict({{"UseCachedStatus", true}});
    EXPECT_EQ(run(21, cached)->result(), 1);
}

// A radio whose fixture reports hybrid coexistence (mode 7) and, on its
// peer-link interface, the real-time strategy (9): tests 20 and 22 detect
// them as the driver answers them.
class EnvironmentCoexSystemTest : public EnvironmentSystemTest {
protected:
    void SetUp() override {
        auto fixture = prim::readPlistFile(wifidriver::fixtureDirectory() / "basic.plist");
        ASSERT_TRUE(fixture.ok());
        auto root = prim::cast<prim::Dictionary>(fixture.value());
        auto interfaces = root ? root->getArray("Interfaces") : nullptr;
        auto en0 = interfaces && !interfaces->empty() ? interfaces->get<prim::Dictionary>(0) : nullptr;
        ASSERT_TRUE(en0);
        en0->set("CoexMode", int64_t(7));
        en0->set("PairlaneStrategy", int64_t(9));
        const auto path = testing::testRoot() / "coex.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *root, prim::PlistFormat::XML).ok());
        startDriver(path.string());
    }
};

TEST_F(EnvironmentCoexSystemTest, CoexistenceAndRealTimePeerLinkAreDetected) {
    createPairlaneAndManager();
    if (HasFatalFailure()) return;

    auto coex = run(20);
    EXPECT_FALSE(coex->didPass());
    EXPECT_EQ(coex->result(), 1);
    // The peer link reports its strategy only while its sync is on.
    EXPECT_TRUE(run(22)->didPass());
    switchPairlaneSyncOn();
    if (HasFatalFailure()) return;
    auto realTime = run(22);
    EXPECT_FALSE(realTime->didPass());
    EXPECT_EQ(realTime->result(), 1);
}

} // namespace
} // namespace tessel::brisance
