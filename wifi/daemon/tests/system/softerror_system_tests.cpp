// Soft errors in skeind over the simulated driver: the settings application
// turning Wi-Fi off and on at once, auto-join switched off and on, and
// scans without results that end in a chip reset at the driver.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/metrics/metrics.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi_qrm_metrics.pb.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::waitFor;

namespace {

class SoftErrorSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove(qrm::MetricRecordsPath(9));
        writeSkeindRoot({"Preferences"}, {});
        wifi_ = startSimulatedWiFi();
        ASSERT_TRUE(wifi_);
        client_ = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client_) << skeindOutput();
        ASSERT_TRUE(waitForDevice(*client_))
            << skeindLog().substr(0, 6000);
        client_->setPower(1);
        ASSERT_TRUE(waitFor([] { return skeindLog().find("Manager power ON requested") != std::string::npos; }, 10s));
    }
    void TearDown() override {
        client_.reset();
        stopWarden();
    }
    int64_t counter(const char* key) {
        auto counters = client_->copySoftErrorCounters().as<prim::Dictionary>();
        return counters ? counters->getInt(key).value_or(-1) : -1;
    }
    static std::vector<qrm::wifi::QRMWiFiMetricsManagerSoftError> softErrorMetrics() {
        std::vector<qrm::MetricRecord> records;
        std::vector<qrm::wifi::QRMWiFiMetricsManagerSoftError> out;
        if (!qrm::ReadMetricRecords(9, &records)) return out;
        for (const auto& r : records) {
            if (r.identifier != 0x90053) continue;
            out.emplace_back();
            if (!out.back().ParseFromString(r.payload)) out.pop_back();
        }
        return out;
    }
    static std::string tail() {
        const std::string log = skeindLog();
        return log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
};

TEST_F(SoftErrorSystemTest, TheSettingsApplicationTurningWiFiOffAndOnIsAToggleSoftError) {
    EXPECT_EQ(counter("WiFiToggleErrorCounter"), 0);
    tessel::testing::HelperProcess preferences("Preferences", {"toggle"});
    EXPECT_EQ(preferences.readLine(), "toggled 0 0");
    EXPECT_EQ(preferences.wait(30s), 0);
    ASSERT_TRUE(waitFor([&] { return counter("WiFiToggleErrorCounter") == 1; }, 20s)) << tail();
    EXPECT_EQ(counter("WiFiToggleErrorUserConfirmCounter"), 0);
    EXPECT_NE(skeindLog().find("(Soft Error):WiFi Toggle Error Detected !"), std::string::npos);
    ASSERT_TRUE(waitFor([] { return !softErrorMetrics().empty(); }, 20s)) << tail();
    const auto metrics = softErrorMetrics();
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0].soft_error_type(), 1u);
    EXPECT_LE(metrics[0].sample1_time_stamp(), metrics[0].sample2_time_stamp());
    EXPECT_NE(metrics[0].sample2_time_stamp(), 0u);

    // The same power changes from another client are no soft error.
    client_->setPower(0);
    client_->setPower(1);
    ASSERT_TRUE(waitFor([] { return countInLog("Manager power ON requested") >= 3; }, 10s));
    EXPECT_EQ(counter("WiFiToggleErrorCounter"), 1);
}

TEST_F(SoftErrorSystemTest, AutoJoinSwitchedOffAndOnIsAToggleSoftError) {
    ASSERT_EQ(client_->setUserAutoJoinState(false), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    EXPECT_TRUE(waitFor([&] { return counter("WiFiToggleErrorCounter") == 1; }, 20s)) << tail();
}

TEST_F(SoftErrorSystemTest, FourScansWithoutResultsResetTheChipAtTheDriver) {
    const auto notification = prim::dict({{"CORVEX80211KEY_SOFT_ERROR_EVENT_TYPE", 2}});
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(client_->deviceSoftErrorNotification("en0", *notification).ok());
    ASSERT_TRUE(waitFor([&] { return counter("WiFiNoNetworksFoundErrorCounter") == 1; }, 20s)) << tail();
    std::string status;
    EXPECT_TRUE(waitFor(
        [&] {
            status.clear();
            return tessel::wifidriver::control("status en0", &status) == 0 &&
                   status.find("chipresets 1") != std::string::npos;
        },
        20s))
        << status << "\n"
        << tail();
    EXPECT_TRUE(waitFor([] { return countInLog("Perform mitigation action: for Event:2") == 1; }, 10s));
    ASSERT_TRUE(waitFor([] { return softErrorMetrics().size() == 1; }, 20s));
    EXPECT_EQ(softErrorMetrics()[0].soft_error_type(), 2u);
}

} // namespace
