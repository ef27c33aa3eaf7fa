// brisanced's monitor-mode packet capture from end to end: the daemon
// started by wardend, joined through skeind to the open "RoadCafe" of the
// simulated driver's crowded street, and the platform's tcpdump in the
// root, whose monitor mode writes what the simulated radio hears on the
// tuned channel. This program is the client: it asks for captures (request
// 12), cancels one mid-run, and reads the files back with Debian's tshark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/systools/systools.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/diagd/engine/tests/road/brisanced_road_support.h"
#include "wifi/diagd/engine/tests/system/brisanced_test_support.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Client = test::WBTestClient;

constexpr const char* kNetwork = "RoadCafe";
constexpr const char* kInterface = "en0";
// The crowded street's networks on channel 6.
const std::set<std::string> kChannel6 = {"RoadCafe", "Middle2G-A", "Middle2G-B", "Middle2G-C", "Middle2G-D"};

Client::Answer await(const Client::Pending& pending, std::chrono::milliseconds limit) {
    std::unique_lock lock(pending->mu);
    pending->cv.wait_for(lock, limit, [&] { return pending->answer.has_value(); });
    return pending->answer.value_or(Client::Answer{prim::makeError("test", 0, "no answer"), {}});
}

// The capture file the reply names.
fs::path fileOf(const Client::Answer& answer) {
    auto url = answer.reply.size() >= 2 ? prim::cast<gnd::GndURLValue>(answer.reply[1]) : nullptr;
    return url ? fs::path(url->path()) : fs::path();
}

std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// One field of every frame tshark reads from the file, filtered.
std::vector<std::string> tsharkField(const fs::path& file, const std::string& filter, const std::string& field) {
    return lines(testing::commandOutput("tshark -r '" + file.string() + "' -Y '" + filter + "' -T fields -e " + field +
                                        " 2>/dev/null"));
}

// The SSIDs of the frames that match `filter` (tshark prints the field's
// bytes in hexadecimal).
std::vector<std::string> ssids(const fs::path& file, const std::string& filter) {
    std::vector<std::string> out;
    for (const auto& hex : tsharkField(file, filter, "wlan.ssid")) {
        std::string text;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(text);
    }
    return out;
}

// Whether a process whose command line names `needle` still runs.
bool processNaming(const std::string& needle) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        auto cmdline = testing::readFile(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(needle) == std::string::npos) continue;
        const auto stat = testing::readFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') return true;
    }
    return false;
}

class BrisancedCaptureRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for the daemons' root";
        if (testing::commandOutput("command -v tshark").empty()) GTEST_SKIP() << "no tshark";
        const fs::path root = testing::testRoot();
        ASSERT_TRUE(systools::install(root));
        road::writeRoadRoot();
        if (HasFatalFailure()) return;
        startDaemons();
    }

    void TearDown() override {
        client_.reset();
        skein_.reset();
        EXPECT_TRUE(testing::stopLauncher());
        driver_.reset();
    }

    void startDaemons() {
        ASSERT_EQ(warden::lookUp(kWBServiceName), warden::kSuccess);
        driver_ = std::make_unique<testing::HelperProcess>(
            "wifidriver", std::vector<std::string>{
                              "--fixture", (wifidriver::fixtureDirectory() / "crowded_channels.plist").string(),
                              "--publish-interfaces"});
        ASSERT_TRUE(driver_->waitForLine("wifidriver ready"));
        road::joinOpenNetwork(kInterface, kNetwork, skein_);
        if (HasFatalFailure()) return;
        client_ = std::make_unique<Client>(kWBServiceName);
        ASSERT_TRUE(road::daemonSeesNetwork(*client_, kNetwork, kInterface)) << test::brisancedLog();
    }

    static std::string driverStatus() {
        std::string line;
        wifidriver::control(std::string("status ") + kInterface, &line);
        return line;
    }

    // Request 12 for `channel` and `seconds`.
    Client::Pending capture(int64_t channel, double seconds, const prim::Ref<prim::UUID>& uuid) {
        auto c = WBWiFiChannel::make();
        c->setChannel(channel);
        c->setFlags(2 | 8);
        return client_->send(kWBRunWiFiSniffer, {c, prim::Number::fromDouble(seconds), nullptr, uuid});
    }

    std::unique_ptr<testing::HelperProcess> driver_;
    std::unique_ptr<skein::Client> skein_;
    std::unique_ptr<Client> client_;
};

// Channel 6 for 10 s: the daemon leaves the network, tunes the channel and
// the tool ends by itself after its rotation time; the reply names a file
// in "/var/run" that tshark reads, with the street's channel 6 networks in
// its beacons and probe responses.
TEST_F(BrisancedCaptureRoadTest, TenSecondsOnChannel6) {
    ASSERT_NE(driverStatus().find("associated"), std::string::npos) << driverStatus();
    const auto start = std::chrono::steady_clock::now();
    auto answer = await(capture(6, 10, prim::UUID::random()), 60s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer.transportError) << answer.transportError->description();
    ASSERT_FALSE(answer.error()) << answer.error()->description() << test::brisancedLog();
    EXPECT_GE(took, 10s);

    const fs::path file = fileOf(answer);
    EXPECT_EQ(file.parent_path(), paths::runDir());
    EXPECT_NE(file.filename().string().find("_ch6_"), std::string::npos) << file;
    EXPECT_EQ(file.extension(), ".pcap");
    ASSERT_TRUE(fs::exists(file)) << file;

    const auto beacons = ssids(file, "wlan.fc.type_subtype == 8");
    const auto probes = ssids(file, "wlan.fc.type_subtype == 5");
    EXPECT_EQ(std::set<std::string>(beacons.begin(), beacons.end()), kChannel6);
    EXPECT_EQ(std::set<std::string>(probes.begin(), probes.end()), kChannel6);
    // About ten beacons a second from each network.
    EXPECT_GT(beacons.size(), 5u * kChannel6.size() * 5);
    const auto frequencies = tsharkField(file, "wlan.fc.type_subtype == 8", "radiotap.channel.freq");
    EXPECT_EQ(std::set<std::string>(frequencies.begin(), frequencies.end()), std::set<std::string>{"2437"});

    // The daemon left the network for the capture.
    EXPECT_EQ(driverStatus().find("associated"), std::string::npos) << driverStatus();
    EXPECT_NE(test::brisancedLog().find("tcpdump started"), std::string::npos);
}

// A capture cancelled mid-run: the tool is killed, the capture answers 6
// and the canceller success; the next capture runs.
TEST_F(BrisancedCaptureRoadTest, CancelledMidRun) {
    // Captures of earlier cases stay in the root.
    std::set<fs::path> before;
    for (const auto& entry : fs::directory_iterator(paths::runDir())) before.insert(entry.path());
    const auto uuid = prim::UUID::random();
    auto pending = capture(6, 60, uuid);
    // The tool has started once its file is there.
    fs::path file;
    ASSERT_TRUE(testing::waitFor(
        [&] {
            for (const auto& entry : fs::directory_iterator(paths::runDir()))
                if (entry.path().extension() == ".pcap" && !before.count(entry.path())) file = entry.path();
            return !file.empty() && processNaming(file.string());
        },
        30s))
        << test::brisancedLog();
    auto cancel = client_->call(kWBCancelRequest, {uuid});
    ASSERT_FALSE(cancel.transportError);
    EXPECT_FALSE(cancel.error());
    auto answer = await(pending, 10s);
    ASSERT_TRUE(answer.error());
    EXPECT_EQ(answer.error()->code(), kWBErrorCancelled);
    EXPECT_TRUE(testing::waitFor([&] { return !processNaming(file.string()); }, 10s)) << "the tool still runs";
    // What it heard before it was killed is in the file.
    EXPECT_FALSE(ssids(file, "wlan.fc.type_subtype == 5").empty());

    auto next = await(capture(1, 1, prim::UUID::random()), 30s);
    ASSERT_FALSE(next.error());
    const auto heard = ssids(fileOf(next), "wlan.fc.type_subtype == 8");
    EXPECT_TRUE(std::count(heard.begin(), heard.end(), "Corner2G-A") > 0);
}

// Two captures asked for at once run one after the other: the second's
// first frame comes after the first's last.
TEST_F(BrisancedCaptureRoadTest, OneAtATime) {
    auto first = capture(1, 2, prim::UUID::random());
    auto second = capture(36, 2, prim::UUID::random());
    auto a = await(first, 30s), b = await(second, 30s);
    ASSERT_FALSE(a.error());
    ASSERT_FALSE(b.error());
    ASSERT_NE(fileOf(a), fileOf(b));
    const auto aTimes = tsharkField(fileOf(a), "wlan", "frame.time_epoch");
    const auto bTimes = tsharkField(fileOf(b), "wlan", "frame.time_epoch");
    ASSERT_FALSE(aTimes.empty());
    ASSERT_FALSE(bTimes.empty());
    EXPECT_LE(std::stod(aTimes.back()), std::stod(bTimes.front()));
    const auto heard = ssids(fileOf(b), "wlan.fc.type_subtype == 8");
    EXPECT_EQ(std::set<std::string>(heard.begin(), heard.end()), (std::set<std::string>{"Lower5G-A", "Lower5G-E"}));
}

} // namespace
} // namespace tessel::brisance
