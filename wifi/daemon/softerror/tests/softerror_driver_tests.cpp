// The two mitigations reach the simulated driver through a device manager
// over a real WiFiDevice: a chip reset after no networks were found, a roam
// after a transmit stall. The transmit stall's history is handed in here;
// the driver's own stall reports are not simulated.
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"

namespace dmtest {
namespace {

class SoftErrorMitigation : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        queue_ = dispatch::Queue::create("softerror-driver-tests");
        WiFiSoftErrorEnvironment env;
        env.now = [this] { return now_; };
        env.internetReachable = [] { return false; };
        env.reportingDisabled = [](WiFiManager*, double* timeout) {
            *timeout = 0;
            return false;
        };
        env.queue = queue_;
        WiFiSoftErrorSetEnvironmentForTesting(env);
        manager_ = prim::make<WiFiManager>();
        softErrors_ = Ref<WiFiSoftErrorManager>::adopt(
            WiFiSoftErrorManagerCreate(manager_.get(), &loop(), runloop::kDefaultMode));
        softErrors_->isInternalBuild = false;
    }
    void TearDown() override {
        queue_->sync([] {});
        softErrors_ = nullptr;
        manager_ = nullptr;
        WiFiSoftErrorSetEnvironmentForTesting({});
        DeviceManagerTest::TearDown();
    }
    void event(double t, int32_t type, prim::Value* data = nullptr) {
        now_ = t;
        WiFiSoftErrorManagerEvent(dm_.get(), softErrors_.get(), type, data);
        queue_->sync([] {});
    }
    // The driver's status line has `text` once the posted mitigation ran.
    bool driverSays(const std::string& text) {
        return loop().runUntil([&] { return driverStatus().find(text) != std::string::npos; }, 10s);
    }

    dispatch::QueuePtr queue_;
    double now_ = 1000;
    Ref<WiFiManager> manager_;
    Ref<WiFiSoftErrorManager> softErrors_;
};

TEST_F(SoftErrorMitigation, NoNetworksFoundResetsTheChip) {
    openAndSchedule();
    for (double t : {0.0, 5.0, 10.0, 15.0}) event(1000 + t, kWiFiSoftErrorEventUserTriggeredScanWithNoResults);
    EXPECT_TRUE(driverSays("chipresets 1")) << driverStatus();
    EXPECT_TRUE(logHas("Calling ChipREset with reason:SoftErrorTriggeredChipReset"));
    EXPECT_EQ(WiFiSoftErrorManagerGetErrorCounters(softErrors_.get())->noNetworksFoundErrorCount, 1u);
}

TEST_F(SoftErrorMitigation, ATransmitStallRoams) {
    openAndSchedule();
    auto series = prim::array({prim::num(5), prim::num(5)});
    auto history = prim::dict({{"TX_FAILURE_PHYRATE_SERIES_LEGACY_RATES", series}});
    dm_->currentRssi = -60;
    event(1000, kWiFiSoftErrorEventTxDataStall, history.get());
    event(1010, kWiFiSoftErrorEventTxDataStall, history.get());
    EXPECT_TRUE(driverSays("roamrequests 1")) << driverStatus();
    EXPECT_EQ(WiFiSoftErrorManagerGetErrorCounters(softErrors_.get())->txDataStallErrorCount, 1u);
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 8u);
    // The roam status clears the processing state.
    event(1011, kWiFiSoftErrorEventRoamStatus);
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 0u);
}

} // namespace
} // namespace dmtest
