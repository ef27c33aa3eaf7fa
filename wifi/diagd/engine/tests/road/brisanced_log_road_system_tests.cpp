// The log collection's main road: brisancetool asks brisanced (on the road
// fixture's network, joined to "RoadCafe") for log items, and the run's
// output is read back as a client would: its progress, the receipts, the
// archive's listing and "debug-log.txt" with a BEGIN and a closing line per
// item, and then the clean-up that removes it. The daemon's clean-up delay
// is shortened through BRISANCED_LOG_CLEANUP_SECONDS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/credstore/credstore.h"
#include "wifi/diagd/engine/wb_log_item_request.h"
#include "wifi/diagd/engine/wb_log_item_receipt.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "wifi/diagd/engine/tests/road/brisanced_road_fixture.h"

namespace tessel::brisance {
namespace {

using namespace road;

constexpr const char* kCleanupSeconds = "20";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What `brisancetool logs` printed.
struct LogRun {
    int status = -1;
    std::string output;
    std::vector<std::string> progress; // the lines after "progress "
    std::vector<std::vector<std::string>> receipts; // per receipt: item id, then its files
    size_t receiptCount = 0;
    fs::path archive;
};

LogRun collect(const std::vector<std::string>& args) {
    LogRun run;
    std::vector<std::string> command = {"logs"};
    command.insert(command.end(), args.begin(), args.end());
    auto tool = testing::HelperProcess::run("brisancetool", command, 600s);
    run.status = tool.status;
    run.output = tool.output;
    for (const auto& line : linesOf(tool.output)) {
        if (line.rfind("progress ", 0) == 0) run.progress.push_back(line.substr(9));
        if (line.rfind("receipt ", 0) == 0) {
            std::vector<std::string> words;
            std::istringstream in(line.substr(8));
            for (std::string w; in >> w;)
                if (w != "files") words.push_back(w);
            run.receipts.push_back(words);
        }
        if (line.rfind("receipts ", 0) == 0) run.receiptCount = std::stoul(line.substr(9));
        if (line.rfind("output ", 0) == 0) run.archive = line.substr(7);
    }
    return run;
}

// The debug log's lines: one BEGIN and then one END, TIMEOUT or ERROR line
// per item, one item after the other. Gives the items' names in order.
std::vector<std::string> itemsOfDebugLog(const std::vector<std::string>& lines) {
    static const std::regex begin(R"(^\d{2}:\d{2}:\d{2}\.\d{3} BEGIN (.+) \[([0-9A-F-]{5})\]$)");
    static const std::regex closing(
        R"(^\d{2}:\d{2}:\d{2}\.\d{3} (END (.+) \[([0-9A-F-]{5})\], took \d+\.\d{6}s|TIMEOUT (.+) \[([0-9A-F-]{5})\], took \d+\.\d{6}s|ERROR (.+) \[([0-9A-F-]{5})\], not collected)$)");
    std::vector<std::string> names;
    EXPECT_EQ(lines.size() % 2, 0u);
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        std::smatch b, c;
        EXPECT_TRUE(std::regex_match(lines[i], b, begin)) << lines[i];
        EXPECT_TRUE(std::regex_match(lines[i + 1], c, closing)) << lines[i + 1];
        if (b.empty() || c.empty()) continue;
        const std::string name = c[2].matched ? c[2] : c[4].matched ? c[4] : c[6];
        const std::string prefix = c[3].matched ? c[3] : c[5].matched ? c[5] : c[7];
        EXPECT_EQ(name, b[1].str()) << lines[i + 1];
        EXPECT_EQ(prefix, b[2].str()) << lines[i + 1];
        names.push_back(b[1]);
    }
    return names;
}

class BrisancedLogRoadTest : public BrisancedRoadTest {
protected:
    void SetUp() override {
        // wardend and the daemons it starts inherit it.
        ::setenv("BRISANCED_LOG_CLEANUP_SECONDS", kCleanupSeconds, 1);
        BrisancedRoadTest::SetUp();
    }
    void TearDown() override {
        BrisancedRoadTest::TearDown();
        ::unsetenv("BRISANCED_LOG_CLEANUP_SECONDS");
    }

    static void expectProgressFromZeroToHundred(const LogRun& run, size_t items) {
        ASSERT_EQ(run.progress.size(), items + 1) << run.output;
        EXPECT_EQ(run.progress.front().rfind("0.000000 next ", 0), 0u) << run.progress.front();
        double last = 0;
        for (size_t k = 1; k < run.progress.size(); ++k) {
            const double done = std::stod(run.progress[k]);
            EXPECT_GT(done, last) << run.progress[k];
            last = done;
        }
        EXPECT_EQ(run.progress.back().rfind("100.000000", 0), 0u) << run.progress.back();
        EXPECT_NE(run.progress.back().find(" next -"), std::string::npos) << run.progress.back();
    }
};

// The display names of preset 55's items, in order.
std::vector<std::string> extensionNames(bool ping) {
    return {"Wi-Fi Scan Results", "DriverTrace (Pre)", "TCP Dump (Pre)", "[netstat]", "BEGIN Wi-Fi Default Route",
            ping ? "[ping]" : "Ping (using UrlLoader)", "Diagnostics", "WiFi Env Diagnostics",
            "END Wi-Fi Default Route", "[netstat]", "TCP Dump (Post)", "DriverTrace (Post)", "Wi-Fi Logs (24h)",
            "Wi-Fi Preferences", "Bluetooth Logs", "Wi-Fi Status", "Pairlane Status", "Network Status",
            "Bluetooth Status", "[ndp]", "[traceroute]", "[arp]", "[strataup]", "[pmset]", "[ifconfig]",
            "[ipconfig]", "[swvers]", "[ioreg]", "[kextstat]", "Crash/Spin (24h)", "Dynamic Store",
            "Hailnet Records", "Leaky AP Stats", "[security]", "[wifitesttool]", "Additional Log", "Event History",
            "Per-SSID Diagnostics History"};
}

// Preset 55, compressed: 38 items one by one, the archive in /var/run with
// "debug-log.txt" and each receipt's files, gone after the clean-up.
TEST_F(BrisancedLogRoadTest, ThePresetForTheExtensionIsCollectedIntoOneArchive) {
    const bool ping = fs::exists(testing::testRoot() / "sbin/ping");
    auto run = collect({"--compress", "55"});
    ASSERT_EQ(run.status, 0) << run.output << daemonLog();
    expectProgressFromZeroToHundred(run, 38);
    EXPECT_EQ(run.receipts.size(), run.receiptCount);
    EXPECT_LE(run.receiptCount, 38u);

    // "/var/run/WiFiDiagnostics-<serial>-<yyyy-MM-dd_HH.mm.ss>.tgz" below the root.
    EXPECT_EQ(run.archive.parent_path(), testing::testRoot() / "var/run");
    EXPECT_TRUE(std::regex_match(run.archive.filename().string(),
                                 std::regex(R"(WiFiDiagnostics-.+-\d{4}-\d{2}-\d{2}_\d{2}\.\d{2}\.\d{2}\.tgz)")))
        << run.archive;
    ASSERT_TRUE(fs::exists(run.archive)) << run.output;
    const auto listing = linesOf(testing::commandOutput("tar -tzf " + quoted(run.archive)));
    auto listed = [&](const std::string& name) {
        return std::find(listing.begin(), listing.end(), "./" + name) != listing.end() ||
               std::find(listing.begin(), listing.end(), "./" + name + "/") != listing.end();
    };
    EXPECT_TRUE(listed("debug-log.txt")) << testing::commandOutput("tar -tzf " + quoted(run.archive));
    for (const auto& receipt : run.receipts)
        for (size_t k = 1; k < receipt.size(); ++k) EXPECT_TRUE(listed(receipt[k])) << "item " << receipt[0] << ": " << receipt[k];
    // What the running system gives the items on this network: the scan,
    // the driver traces around the tests, the interface's packet trace, the
    // tools' reports, the pings, both diagnostics reports, the status
    // reports, the Wi-Fi preferences and the event history.
    for (const char* name :
         {"wifi_scan.txt", "DriverTrace", "drivertraced.log.tgz", "en0_tcpdump.pcap", "netstat-PRE.txt",
          "netstat-POST.txt", "ping.txt", "diagnostics.txt", "diagnostics-env.txt", "preferences.plist",
          "wifi_status.txt", "pairlane_status.txt", "network_status.txt", "bluetooth_status.txt", "ndp.txt",
          "traceroute.txt", "arp.txt", "ifconfig.txt", "hailnet_records.txt", "leaky_ap_stats.txt",
          "wifitesttool.txt", "event_history.txt"})
        EXPECT_TRUE(listed(name)) << name << " is not in the archive\n" << run.output;

    const auto lines = linesOf(testing::commandOutput("tar -xzOf " + quoted(run.archive) + " ./debug-log.txt"));
    EXPECT_EQ(itemsOfDebugLog(lines), extensionNames(ping));

    // The archive and the directory it was made of go after the clean-up.
    fs::path directory = run.archive;
    directory.replace_extension();
    EXPECT_TRUE(testing::waitFor([&] { return !fs::exists(run.archive) && !fs::exists(directory); }, 120s))
        << daemonLog();
}

// The Wi-Fi test tool's item: both of its commands are answered by skeind
// for the joined network.
TEST_F(BrisancedLogRoadTest, TheWiFiTestToolAsksSkeindOfTheJoinedNetwork) {
    auto run = collect({"57"});
    ASSERT_EQ(run.status, 0) << run.output << daemonLog();
    ASSERT_EQ(run.receipts.size(), 1u) << run.output;
    EXPECT_EQ(run.receipts[0], (std::vector<std::string>{"57", "wifitesttool.txt"})) << run.output;
    const std::string text = testing::readFile(run.archive / "wifitesttool.txt");
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
    for (const char* command : {"getGeoTagsForNetwork", "getScoreForNetwork"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(text.find(std::string("wifitesttool -- ") + command + " \n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(command) + ": " + kNetwork + "\n"), std::string::npos) << text;
    }
}

// Without tar below the root the archive is gzip-compressed cpio, whose top
// entry is the run's directory. Unknown ids and ids without a collector get
// empty receipts.
TEST_F(BrisancedLogRoadTest, WithoutTarTheArchiveIsCompressedCpio) {
    fs::remove(testing::testRoot() / "usr/bin/tar");
    auto run = collect({"--compress", "0", "5", "63", "64", "65"});
    ASSERT_EQ(run.status, 0) << run.output << daemonLog();
    expectProgressFromZeroToHundred(run, 5);
    EXPECT_EQ(run.receiptCount, 5u);
    ASSERT_TRUE(fs::exists(run.archive)) << run.output;
    fs::path directory = run.archive;
    directory.replace_extension();
    const std::string top = directory.filename().string();
    const auto listing = linesOf(testing::commandOutput("gzip -dc " + quoted(run.archive) + " | cpio -it 2>/dev/null"));
    EXPECT_EQ(listing, (std::vector<std::string>{top, top + "/debug-log.txt"}));
    const auto lines = linesOf(testing::commandOutput("cd " + quoted(testing::testRoot()) + " && gzip -dc " + quoted(run.archive) +
                                     " | cpio -i --to-stdout '" + top + "/debug-log.txt' 2>/dev/null"));
    EXPECT_EQ(itemsOfDebugLog(lines), (std::vector<std::string>{"None", "System Profiler", "BEGIN Wi-Fi Default Route",
                                                                "END Wi-Fi Default Route", "<65>"}));
    EXPECT_TRUE(testing::waitFor([&] { return !fs::exists(run.archive) && !fs::exists(directory); }, 120s));
}

// Without tar an uncompressed run leaves a directory open to all, until the
// clean-up. (A case of its own: each waits out a clean-up.)
TEST_F(BrisancedLogRoadTest, WithoutTarAnUncompressedRunLeavesADirectoryOpenToAll) {
    fs::remove(testing::testRoot() / "usr/bin/tar");
    auto plain = collect({"0"});
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_TRUE(fs::is_directory(plain.archive)) << plain.output;
    EXPECT_EQ(fs::status(plain.archive).permissions() & fs::perms::all, fs::perms::all);
    EXPECT_TRUE(fs::exists(plain.archive / "debug-log.txt"));
    EXPECT_TRUE(testing::waitFor([&] { return !fs::exists(plain.archive); }, 120s));
}

// The other presets that stand for the extension's list: the diagnostics
// app's (the list and then the full capture), the feedback application's
// and Tap-to-Bugdesk's (the list as it is), each expanded before its run.
TEST_F(BrisancedLogRoadTest, ThePresetsBuiltOnTheExtensionsListCollectIt) {
    const bool ping = fs::exists(testing::testRoot() / "sbin/ping");
    auto withFullsweep = extensionNames(ping);
    withFullsweep.push_back("[fullsweep]");
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"54", withFullsweep},
        {"59", extensionNames(ping)},
        {"60", extensionNames(ping)},
    };
    for (const auto& [preset, names] : cases) {
        SCOPED_TRACE(preset);
        auto run = collect({preset});
        ASSERT_EQ(run.status, 0) << run.output << daemonLog();
        expectProgressFromZeroToHundred(run, names.size());
        EXPECT_EQ(itemsOfDebugLog(linesOf(testing::readFile(run.archive / "debug-log.txt"))), names);
        for (const char* name : {"diagnostics.txt", "wifi_status.txt", "en0_tcpdump.pcap"})
            EXPECT_TRUE(fs::exists(run.archive / name)) << name;
    }
}

// The security item lists the base-station passwords the credential store
// holds, by their attributes: the secret stays in the store.
TEST_F(BrisancedLogRoadTest, TheSecurityItemListsTheBaseStationItemsWithoutTheirSecrets) {
    const std::string secret = "landing-secret-2026";
    ASSERT_EQ(credstore::setPassword("Quayside", "Landing", secret), credstore::Status::Ok);
    auto run = collect({"58"});
    ASSERT_EQ(run.status, 0) << run.output << daemonLog();
    ASSERT_EQ(run.receipts.size(), 1u) << run.output;
    EXPECT_EQ(run.receipts[0], (std::vector<std::string>{"58", "security.txt"})) << run.output;
    const std::string text = testing::readFile(run.archive / "security.txt");
    EXPECT_NE(text.find("svce: Quayside\nacct: Landing\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << "the secret left the store";
}

// The additional log: what a client logged through the daemon is the
// "Additional Log" item of the collection that client asks for.
TEST_F(BrisancedLogRoadTest, WhatTheClientLoggedIsItsAdditionalLog) {
    ASSERT_FALSE(client_->call(kWBLog, {prim::String::make("stamped line"), prim::boolean(true)}).error());
    ASSERT_FALSE(client_->call(kWBLog, {prim::String::make("plain line"), prim::boolean(false)}).error());
    auto item = WBLogItemRequest::make();
    item->setItemID(52);
    item->setUuid(prim::UUID::random());
    auto answer = await(client_->send(kWBCollectLogItems, {prim::array({item}), prim::boolean(false), nullptr,
                                                           prim::UUID::random()}),
                        120s);
    ASSERT_FALSE(answer.transportError) << daemonLog();
    ASSERT_FALSE(answer.error()) << answer.error()->description();
    ASSERT_GE(answer.reply.size(), 3u);
    auto receipts = prim::cast<prim::Array>(answer.reply[1]);
    ASSERT_TRUE(receipts && receipts->size() == 1);
    auto receipt = receipts->get<WBLogItemReceipt>(0);
    ASSERT_TRUE(receipt && receipt->relativeURLs());
    ASSERT_EQ(receipt->relativeURLs()->size(), 1u);
    auto output = prim::cast<gnd::GndURLValue>(answer.reply[2]);
    ASSERT_TRUE(output);
    const std::string text = testing::readFile(fs::path(output->path()) / "additional.log");
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d stamped line\nplain line\n$)")))
        << text;
}

// The items no preset of the extension holds, one by one in one run: what
// each lists is what this system has for it. The daemons whose logs items
// 29, 33, 34, 36 and 41 gather do not run here (and the network joined is
// open, so there is no supplicant log), and the first item of a statistics
// pair writes nothing; item 20 and 21 find the capture daemon's log already
// copied by item 19, and item 32 the log archive of item 31, which they
// leave as it is.
TEST_F(BrisancedLogRoadTest, TheItemsOutsideThePresetsAreCollectedFromTheRunningSystem) {
    const fs::path root = testing::testRoot();
    fs::create_directories(root / "etc");
    const std::string hosts = "127.0.0.1 localhost\n192.168.1.1 router.road\n";
    {
        std::ofstream(root / "etc/hosts") << hosts;
    }
    struct Case {
        int64_t id;
        std::vector<std::string> files; // an entry ending in '*' is a name's beginning
    };
    const std::vector<Case> cases = {
        {1, {"spindump-*"}},
        {13, {"hosts"}},
        {14, {"fullsweep_*"}},
        {17, {"top.txt"}},
        {19, {"DriverTrace", "drivertraced.log"}},
        {20, {"DriverTrace"}},
        {21, {"DriverTrace"}},
        {27, {"NetStateStore"}},
        {29, {}},
        {31, {"syslog.csl", "system.logarchive"}},
        {32, {"syslog.csl"}},
        {33, {}},
        {34, {}},
        {36, {}},
        {37, {"wifi-buf-*"}},
        {39, {"wifi-buf-*"}},
        {41, {}},
        {42, {"ping-ChatBasics.txt"}},
        {43, {"ping-UrlLoader.txt"}},
        {61, {}},
        {62, {"wifi_stats.xml"}},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) ids.push_back(std::to_string(c.id));
    auto run = collect(ids);
    ASSERT_EQ(run.status, 0) << run.output << daemonLog();
    expectProgressFromZeroToHundred(run, cases.size());
    ASSERT_EQ(run.receipts.size(), cases.size()) << run.output;
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        const auto& receipt = run.receipts[k];
        SCOPED_TRACE(::testing::Message() << "item " << c.id);
        ASSERT_FALSE(receipt.empty());
        EXPECT_EQ(receipt[0], std::to_string(c.id));
        const std::vector<std::string> files(receipt.begin() + 1, receipt.end());
        ASSERT_EQ(files.size(), c.files.size()) << run.output;
        for (size_t f = 0; f < files.size(); ++f) {
            const std::string& want = c.files[f];
            if (!want.empty() && want.back() == '*')
                EXPECT_EQ(files[f].rfind(want.substr(0, want.size() - 1), 0), 0u) << files[f];
            else
                EXPECT_EQ(files[f], want);
            EXPECT_TRUE(fs::exists(run.archive / files[f])) << files[f];
        }
    }
    EXPECT_EQ(testing::readFile(run.archive / "hosts"), hosts);
    // The network configuration store's preferences: the service the road
    // set up for en0.
    const std::string prefs = testing::readFile(run.archive / "NetStateStore/preferences.plist");
    EXPECT_NE(prefs.find("IEEE80211"), std::string::npos) << prefs;
    EXPECT_NE(daemonLog().find("FAILED to collect logarchive, returned error 73"), std::string::npos) << daemonLog();
    const auto lines = linesOf(testing::readFile(run.archive / "debug-log.txt"));
    EXPECT_EQ(itemsOfDebugLog(lines).size(), cases.size());
}

// The full-capture preset: three "Multiple" items under their own names,
// whose sub-items write around the tests what a connectivity check needs.
TEST_F(BrisancedLogRoadTest, TheFullCapturePresetCollectsThreeMultipleItems) {
    auto run = collect({"56"});
    ASSERT_EQ(run.status, 0) << run.output << daemonLog();
    expectProgressFromZeroToHundred(run, 3);
    ASSERT_EQ(run.receipts.size(), 3u) << run.output;
    for (const auto& receipt : run.receipts)
        EXPECT_EQ(receipt, std::vector<std::string>{"53"}) << "no files of its own";
    for (const char* name : {"netstat-PRE.txt", "netstat-POST.txt", "en0_tcpdump.pcap", "diagnostics.txt",
                             "wifi_scan.txt", "arp.txt", "ifconfig.txt", "wifi_status.txt", "DriverTrace"})
        EXPECT_TRUE(fs::exists(run.archive / name)) << name << "\n" << run.output;
    const std::string log = testing::readFile(run.archive / "debug-log.txt");
    for (const char* name : {"Connectivity (PRE)", "Connectivity (DIAG)", "Connectivity (POST)"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(log.find(std::string(" BEGIN ") + name + " ["), std::string::npos) << log;
        EXPECT_TRUE(log.find(std::string(" END ") + name + " [") != std::string::npos ||
                    log.find(std::string(" TIMEOUT ") + name + " [") != std::string::npos)
            << log;
    }
    // The sub-items' lines fall between those of their "Multiple".
    EXPECT_LT(log.find("BEGIN Connectivity (PRE)"), log.find("BEGIN TCP Dump (Pre)"));
    EXPECT_LT(log.find("BEGIN Connectivity (POST)"), log.find("BEGIN TCP Dump (Post)"));
}

} // namespace
} // namespace tessel::brisance
