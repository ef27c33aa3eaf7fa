// The Wi-Fi statistics items over the simulated driver's statistics
// channels: the driver program publishes the controller's reporting
// service and report hub in its own process, this program subscribes
// across the process boundary as brisanced does, and the driver passes
// traffic between items 61 and 62. Also DriverTraceTap captures taken by
// the driver-trace items through the real library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/diagd/tools/tests/wb_trace_test_context.h"
#include "wifi/diagd/tools/wb_trace_log_items.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
namespace io = tessel::ioreport;
using tracetest::TraceTestContext;
using tracetest::traceItem;
using namespace std::chrono_literals;

constexpr const char* kRun = "61626364-0000-4000-8000-000000000062";

std::string trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

// The value of the chip's channel `subgroup`/`name` in a sample set or
// delta; none when it is not there.
std::optional<int64_t> chipValue(const prim::Ref<prim::Dictionary>& samples, const std::string& subgroup,
                                 const std::string& name) {
    std::optional<int64_t> value;
    if (!samples) return value;
    io::IOReportIterate(samples, [&](const prim::Ref<prim::Dictionary>& channel) {
        auto group = io::IOReportChannelGetGroup(channel);
        auto sub = io::IOReportChannelGetSubGroup(channel);
        auto n = io::IOReportChannelGetChannelName(channel);
        if (group && group->value() == "Chip" && sub && sub->value() == subgroup && n && trimmed(n->value()) == name)
            value = io::IOReportSimpleGetIntegerValue(channel, nullptr);
        return io::kIOReportIterOk;
    });
    return value;
}

class TraceSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto description = prim::dict(
            {{"DeviceTree", prim::dict({{"children", prim::array({skeind_test::wifiControllerNode()})}})}});
        ASSERT_TRUE(deviceports::writeDescription(*description).ok());
        driver_ = new testing::HelperProcess(
            "wifidriver", {"--fixture", (wifidriver::fixtureDirectory() / "run.plist").string()});
        ASSERT_TRUE(driver_->waitForLine("wifidriver ready"));
    }
    static void TearDownTestSuite() {
        delete driver_;
        driver_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(driver_);
        ASSERT_TRUE(tracetest::installPlatformTools());
        static int n = 0;
        out_ = paths::resolve("var/run/WiFiDiagnostics-trace-" + std::to_string(++n));
        fs::remove_all(out_);
        fs::create_directories(out_);
    }
    WBLogItemReceiptRef collect(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
        return context_.collectLogItem(traceItem(id, out_, kRun, configuration));
    }
    // Passes traffic and waits until the hub serves it: a subscription of
    // this test's own sees the transmitted frames grow by `tx`.
    void passTraffic(int tx, int rx) {
        auto channels = WBWiFiStatsDesiredChannels();
        ASSERT_TRUE(channels);
        prim::Ref<prim::Dictionary> delivered;
        auto subscription = io::IOReportCreateSubscription(nullptr, channels, &delivered, 0, nullptr);
        ASSERT_TRUE(subscription);
        const auto before = chipValue(io::IOReportCreateSamples(subscription, delivered, nullptr), "Tx Counters",
                                      "Tx Data Frames");
        ASSERT_TRUE(before);
        std::string reply;
        ASSERT_EQ(wifidriver::control("stats traffic " + std::to_string(tx) + " " + std::to_string(rx), &reply), 0)
            << reply;
        EXPECT_TRUE(testing::waitFor([&] {
            auto now = chipValue(io::IOReportCreateSamples(subscription, delivered, nullptr), "Tx Counters",
                                 "Tx Data Frames");
            return now && *now == *before + tx;
        }));
    }
    prim::Ref<prim::Dictionary> statsFile() {
        auto read = prim::readPlistFile(out_ / "wifi_stats.xml");
        return read ? prim::cast<prim::Dictionary>(*read) : nullptr;
    }

    static testing::HelperProcess* driver_;
    TraceTestContext context_;
    fs::path out_;
};

testing::HelperProcess* TraceSystemTest::driver_ = nullptr;

TEST_F(TraceSystemTest, TheStatisticsFileHoldsTheTrafficPassedBetweenTheTwoItems) {
    ASSERT_TRUE(collect(61));
    passTraffic(500, 300);
    auto post = collect(62);
    ASSERT_TRUE(post);
    EXPECT_EQ(WBLogReceiptFiles(post), std::vector<std::string>{"wifi_stats.xml"});
    auto stats = statsFile();
    ASSERT_TRUE(stats);
    EXPECT_EQ(chipValue(stats, "Tx Counters", "Tx Data Frames"), 500);
    EXPECT_EQ(chipValue(stats, "Rx Counters", "Rx Data Frames"), 300);
    EXPECT_EQ(chipValue(stats, "Bytes Transferred", "Tx Bytes"), 500 * 1500);
    auto debug = stats->getDict("DebugInfo");
    ASSERT_TRUE(debug);
    auto begin = debug->get<prim::Number>("MachBegin"), end = debug->get<prim::Number>("MachEnd"),
         duration = debug->get<prim::Number>("Duration");
    ASSERT_TRUE(begin && end && duration);
    EXPECT_GT(end->uint64Value(), begin->uint64Value());
    EXPECT_EQ(duration->uint64Value(), end->uint64Value() - begin->uint64Value());
    // The capture was torn down: a second item 62 has nothing to measure.
    fs::remove(out_ / "wifi_stats.xml");
    ASSERT_TRUE(collect(62));
    EXPECT_EQ(fs::file_size(out_ / "wifi_stats.xml"), 0u);
}

TEST_F(TraceSystemTest, ASecondItemSixtyOneStartsTheMeasurementAgain) {
    ASSERT_TRUE(collect(61));
    passTraffic(40, 0);
    ASSERT_TRUE(collect(61));
    passTraffic(7, 2);
    ASSERT_TRUE(collect(62, prim::dict({{kWBLogCompressKey, true}})));
    EXPECT_FALSE(fs::exists(out_ / "wifi_stats.xml"));
    ASSERT_TRUE(fs::exists(out_ / "wifi_stats.xml.tgz"));
    const std::string listing =
        ::tessel::testing::commandOutput("tar -xzOf '" + (out_ / "wifi_stats.xml.tgz").string() + "'");
    auto read = prim::readPlist(listing);
    ASSERT_TRUE(read) << listing.substr(0, 200);
    auto stats = prim::cast<prim::Dictionary>(*read);
    EXPECT_EQ(chipValue(stats, "Tx Counters", "Tx Data Frames"), 7);
    EXPECT_EQ(chipValue(stats, "Rx Counters", "Rx Data Frames"), 2);
}

} // namespace
} // namespace tessel::brisance
