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
#include "platform/eap8021x/eap8021x.h"
#include "platform/foundation/gnd_task.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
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
    // One driver for the suite: its cases share the root it runs in.
    static void SetUpTestSuite() {
        skeind_test::keepRootThroughSuite();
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
        // Each case sees only the captures it asks for.
        for (const auto& d : WBPossibleDriverTracePaths()) fs::remove_all(gnd::GndTask::systemPath(d));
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

// The driver-trace items through the DriverTraceTap library as brisanced
// opens it, with the default wait after each request.
TEST_F(TraceSystemTest, PreAndPostCapturesOfARunComeFromTheFacility) {
    WBResetTraceLogHooks();
    ASSERT_TRUE(collect(22));
    ASSERT_TRUE(collect(23));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_ / "DriverTrace")) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.find("~PRE[") != std::string::npos && b.find("~PRE[") == std::string::npos;
    });
    EXPECT_NE(names[0].find("WiFiDebug~PRE[61626]"), std::string::npos) << names[0];
    EXPECT_NE(names[1].find("WiFiDebug~POST[61626]"), std::string::npos) << names[1];
    EXPECT_TRUE(fs::exists(out_ / "DriverTrace" / names[1] / "WiFi.bin"));
    const std::string log = ::tessel::testing::readFile(out_ / "drivertraced.log");
    EXPECT_NE(log.find("reason=WiFiDebug~POST[61626]"), std::string::npos) << log;
}

// Without the facility the request is skipped; the item still waits its
// delay and collects what there is.
TEST(TraceWithoutFacility, TheRequestIsSkippedAndTheWaitKept) {
    ASSERT_TRUE(tracetest::installPlatformTools());
    const fs::path out = paths::resolve("var/run/WiFiDiagnostics-nofacility");
    const fs::path earlier = paths::resolve("Library/Logs/DriverTrace/WiFi/DriverTrace_earlier");
    for (const auto& d : WBPossibleDriverTracePaths()) fs::remove_all(gnd::GndTask::systemPath(d));
    fs::remove_all(gnd::GndTask::systemPath("/var/log/drivertraced.log"));
    fs::remove_all(out);
    fs::create_directories(out);
    fs::create_directories(earlier);
    ::setenv("TESSEL_DRIVERTRACETAP_PATH", "/nonexistent/DriverTraceTap", 1);
    WBResetTraceLogHooks();
    TraceTestContext context;
    const auto started = std::chrono::steady_clock::now();
    auto receipt = context.collectLogItem(traceItem(19, out, kRun, prim::dict({{kWBLogDelayKey, 300}})));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    ::unsetenv("TESSEL_DRIVERTRACETAP_PATH");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"DriverTrace"});
    EXPECT_TRUE(fs::exists(out / "DriverTrace/DriverTrace_earlier"));
    // No capture was made: the trace folder holds only what was there.
    EXPECT_EQ(std::distance(fs::directory_iterator(earlier.parent_path()), fs::directory_iterator()), 1);
    fs::remove_all(earlier);
    fs::remove_all(out);
}

// skeind's dumped debug logs and the supplicant's log, from the running
// programs.
class TraceLogsSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        skeind_test::writeSkeindRoot({}, {});
        ASSERT_TRUE(tracetest::installPlatformTools());
        out_ = paths::resolve("var/run/WiFiDiagnostics-logs");
        fs::remove_all(out_);
        fs::create_directories(out_);
        WBResetTraceLogHooks();
    }
    void TearDown() override { skeind_test::stopWarden(); }
    WBLogItemReceiptRef collect(int64_t id) { return context_.collectLogItem(traceItem(id, out_, kRun)); }
    TraceTestContext context_;
    fs::path out_;
};

bool hasPrefix(const std::vector<std::string>& names, const std::string& prefix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
}

TEST_F(TraceLogsSystemTest, TheWiFiDaemonsDumpedLogsAreCollected) {
    auto client = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client) << skeind_test::skeindOutput();
    client->setPower(1); // lines for the daemon's ring
    const fs::path dumped = paths::resolve("var/mobile/Library/Logs/CrashReporter/WiFi/WiFiManager");
    auto dumpedAny = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dumped, ec))
            if (e.path().filename().string().rfind("wifi-buf-", 0) == 0) return true;
        return false;
    };
    // The item asks the daemon to dump its ring and gives it half a second;
    // on a loaded machine the file may come later, for the next item.
    auto first = collect(39);
    ASSERT_TRUE(first);
    ASSERT_TRUE(testing::waitFor(dumpedAny, 20s)) << skeind_test::skeindLog().substr(0, 2000);
    std::vector<std::string> names = WBLogReceiptFiles(first);
    if (!hasPrefix(names, "wifi-buf-")) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        names = WBLogReceiptFiles(collect(39));
    }
    ASSERT_TRUE(hasPrefix(names, "wifi-buf-")) << ::testing::PrintToString(names);
    for (const auto& n : names) EXPECT_TRUE(fs::exists(out_ / n)) << n;
    EXPECT_FALSE(fs::exists(out_ / "WiFiManager"));
}

TEST_F(TraceLogsSystemTest, TheSupplicantsNewestLogIsCollected) {
    ASSERT_EQ(EAPOLControlStart("en7", prim::dict({{"UserPassword", "secret"}}).get()), 0);
    ASSERT_EQ(EAPOLControlStop("en7"), 0);
    auto receipt = collect(33);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"com.corvex.networking.eapol.log.en7"});
    const std::string log = ::tessel::testing::readFile(out_ / "com.corvex.networking.eapol.log.en7");
    EXPECT_NE(log.find("en7: ControlState 2 SupplicantState 1 ClientStatus 0"), std::string::npos) << log;
    EXPECT_NE(log.find("en7: ControlState 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

} // namespace
} // namespace tessel::brisance
