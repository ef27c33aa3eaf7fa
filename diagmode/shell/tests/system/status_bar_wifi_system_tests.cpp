// The status bar's Wi-Fi item against the real skeind on the simulated
// driver: joining the open "TesselGuest" fills bars, raw signal and the data
// network type and enables item 9; losing the association clears bars and
// raw signal and disables the item, while the type stays 5.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "diagmode/shell/gnt_status_bar_state_aggregator.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace gantry {
namespace {

using namespace std::chrono_literals;
using tessel::runloop::RunLoop;

// Owns the running Wi-Fi stack together with the manager and aggregator under test. The aggregator
// is built on a reference to the manager, which fixes the order in which they are made and
// released.
class StatusBarWiFiSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the aggregator's check-out with an empty function, so a lock change during the
        // test cannot end in the real one.
        GNTStatusBarStateAggregator::setCheckoutForTesting([] {});
        ASSERT_NO_FATAL_FAILURE(skeind_test::startWiFiWithDevice(wifi_));
    }
    void TearDown() override {
        // The scan callback captures this, so it goes first, which also covers a test that stopped
        // early. The aggregator goes before the manager it refers to, and the client is released
        // before the daemon side is stopped and the hardware dropped.
        tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
        aggregator_.reset();
        manager_.reset();
        wifi_.client.reset();
        skeind_test::stopWarden();
        wifi_.hardware.reset();
        GNTStatusBarStateAggregator::setCheckoutForTesting(nullptr);
    }
    bool runUntil(const std::function<bool()>& condition, std::chrono::seconds timeout = 30s) {
        return RunLoop::current().runUntil(condition, timeout);
    }

    skeind_test::RunningWiFi wifi_;
    std::unique_ptr<GNTWiFiManager> manager_;
    std::shared_ptr<GNTStatusBarStateAggregator> aggregator_;
    int scans_ = 0;
};

TEST_F(StatusBarWiFiSystemTest, AssociationFillsTheWiFiItemAndItsLossClearsIt) {
    manager_ = std::make_unique<GNTWiFiManager>();
    aggregator_ = std::make_shared<GNTStatusBarStateAggregator>(*manager_);
    aggregator_->start();
    // Kept as a reference because the waits below poll it for the aggregator's later updates; a
    // copy would stay at the first values.
    const auto& data = aggregator_->statusBarData();
    EXPECT_FALSE(data.itemIsEnabled[kGNTStatusBarItemDataNetwork]);

    // A join by name picks the network from the last scan.
    scans_ = 0;
    tessel::gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, GNTWiFiNetworkScanCompletedNotification, nullptr, [this](const tessel::gnd::GndNotification&) { ++scans_; });
    manager_->startWiFiNetworkScan();
    // Needs both a scan completed since the counter was zeroed and the name in the manager's
    // networks, because the join looks the name up there.
    ASSERT_TRUE(runUntil([&] { return scans_ > 0 && manager_->filteredNetworksDictionary()->contains("TesselGuest"); }));
    manager_->stopWiFiNetworkScan();
    tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    manager_->associateToNetworkBySSID("TesselGuest");
    ASSERT_TRUE(runUntil([&] {
        return data.itemIsEnabled[kGNTStatusBarItemDataNetwork] && data.wifiSignalStrengthBars > 0;
    })) << skeind_test::skeindLog().substr(0, 4000);
    EXPECT_EQ(data.dataNetworkType, kGNTDataNetworkTypeWiFi);
    EXPECT_LE(data.wifiSignalStrengthBars, 3);
    // Signal levels in dBm are negative here, which leaves 0 free to mean no signal after the
    // loss.
    EXPECT_LT(data.wifiSignalStrengthRaw, 0) << "an RSSI in dBm";

    // The link is dropped through the fixture's own client and not through the manager, so the
    // aggregator has to learn of it from the daemon.
    wifi_.client->deviceDisassociate("en0");
    // Only the item is waited for. Bars and raw signal are read right after it, so they must be
    // cleared by the time the item goes off.
    ASSERT_TRUE(runUntil([&] { return !data.itemIsEnabled[kGNTStatusBarItemDataNetwork]; }));
    EXPECT_EQ(data.wifiSignalStrengthBars, 0);
    EXPECT_EQ(data.wifiSignalStrengthRaw, 0);
    EXPECT_EQ(data.dataNetworkType, kGNTDataNetworkTypeWiFi) << "the type keeps its last value";
}

} // namespace
} // namespace gantry
