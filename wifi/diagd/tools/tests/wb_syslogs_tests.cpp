// The system-log items: event history texts, crash reports, the copies,
// the system log and archives, and the credential store and test-tool output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/systools/systools.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/tests/wb_log_test_context.h"
#include "wifi/diagd/tools/tests/wb_utc_test_zone.h"
#include "wifi/diagd/tools/wb_syslogs_items.h"
#include "wifi/diagd/tools/wb_syslogs_texts.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using prim::Ref;

fs::path host(const std::string& systemPath) { return gnd::GndTask::systemPath(systemPath); }

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ofstream::binary | std::ofstream::trunc) << text;
}

WBEventRef event(int64_t id, Ref<prim::Dictionary> info, double timestamp = 0) {
    auto e = WBEvent::make();
    e->setEventID(id);
    e->setTimestamp(timestamp);
    if (info) e->setInfo(std::move(info));
    return e;
}

Ref<WBNetworkStatus> networkStatus(int64_t flags) {
    auto s = WBNetworkStatus::make();
    s->setPrimaryIPv4InterfaceName("en0");
    s->setPrimaryIPv4Addresses(prim::array({prim::str("10.0.0.2"), prim::str("10.0.0.3")}));
    s->setPrimaryIPv4Router("10.0.0.1");
    s->setPrimaryDNSAddresses(prim::array({prim::str("10.0.0.53")}));
    s->setIsCorvexReachable(flags);
    return s;
}

// ---- Event history texts ------------------------------------------------------------

TEST(WBSyslogsEventTexts, EachEventKindHasItsLine) {
    auto ping = WBPingResult::make();
    ping->setInterfaceName("en0");
    ping->setAddress("10.0.0.1");
    ping->setMin(1.5);
    ping->setMax(20.25);
    ping->setPacketLoss(33.333);
    auto quality = WBWiFiLinkQualityUpdate::make();
    quality->setRssi(-61);
    quality->setTxRate(433.9);
    quality->setCca(12.34);
    auto channel = WBWiFiChannel::make();
    channel->setChannel(6);
    channel->setFlags(0);
    struct Case {
        const char* name;
        WBEventRef event;
        const char* text; // null: no line
    };
    const auto en0 = [](std::initializer_list<std::pair<const std::string, prim::ValueArg>> more = {}) {
        auto d = prim::Dictionary::make();
        d->set("InterfaceName", "en0");
        for (const auto& [k, v] : more) d->set(k, v);
        return d;
    };
    const std::vector<Case> cases = {
        {"reachable", event(4, prim::dict({{"NetworkStatus", networkStatus(2)}})),
         "Network Status: ipv4[if=en0 ip=10.0.0.2 router=10.0.0.1] ipv6[if=(null) ip=(null) router=(null)] "
         "dns=10.0.0.53 reach=yes"},
        {"connection required", event(4, prim::dict({{"NetworkStatus", networkStatus(6)}})),
         "Network Status: ipv4[if=en0 ip=10.0.0.2 router=10.0.0.1] ipv6[if=(null) ip=(null) router=(null)] "
         "dns=10.0.0.53 reach=no"},
        {"no network status", event(4, nullptr),
         "Network Status: ipv4[if=(null) ip=(null) router=(null)] ipv6[if=(null) ip=(null) router=(null)] "
         "dns=(null) reach=no"},
        {"paging start", event(12, nullptr), "BT Paging Start"},
        {"paging end", event(13, nullptr), "BT Paging End"},
        {"power on", event(18, en0({{"WiFiPowerOn", true}})), "Wi-Fi Power: if=en0 state=ON"},
        {"power off", event(18, en0({{"WiFiPowerOn", false}})), "Wi-Fi Power: if=en0 state=OFF"},
        {"ssid", event(19, en0({{"WiFiSSIDString", "Cafe/Net"}})), "Wi-Fi SSID: if=en0 ssid=Cafe/Net"},
        {"ssid missing", event(19, en0()), "Wi-Fi SSID: if=en0 ssid=(null)"},
        {"bssid", event(20, en0({{"WiFiBSSID", "0:11:22:33:44:55"}})), "Wi-Fi BSSID: if=en0 bssid=0:11:22:33:44:55"},
        {"rsn", event(21, en0()), "Wi-Fi RSN Handshake: if=en0"},
        {"link down",
         event(22, en0({{"WiFiLinkUp", 0}, {"WiFiLinkChangeReason", 8}, {"WiFiLinkChangeSubreason", 2},
                        {"WiFiLinkChangeInvoluntary", 1}})),
         "Wi-Fi Link: if=en0 link=DOWN reason=8 subreason=2 involuntary=1"},
        {"link without info", event(22, nullptr), "Wi-Fi Link: if=(null) link=DOWN reason=0 subreason=0 involuntary=0"},
        {"country", event(24, en0({{"WiFiCountryCode", "DE"}})), "Wi-Fi Country Code: if=en0 cc=DE"},
        {"quality object", event(25, en0({{"WiFiLinkQualityUpdate", quality}})),
         "Wi-Fi Link Quality: if=en0 rssi=-61dBm txrate=433Mbps cca=12.3%"},
        {"quality as the interface records it",
         event(25, en0({{"WiFiLinkQualityUpdate", prim::dict({{"RSSI", -70}, {"TXRATE", 54}, {"CCA", 5.0}})}})),
         "Wi-Fi Link Quality: if=en0 rssi=-70dBm txrate=54Mbps cca=5.0%"},
        {"deauth", event(26, en0()), "Wi-Fi Deauth: if=en0"},
        {"reset", event(27, en0()), "Wi-Fi Reset: if=en0"},
        {"available", event(28, en0()), "Wi-Fi Availabe: if=en0"},
        {"roam start", event(30, en0()), "Wi-Fi Roam Start: if=en0"},
        {"roam end", event(31, en0()), "Wi-Fi Roam End: if=en0"},
        {"rtm start", event(32, en0()), "Pairlane RTM Start: if=en0"},
        {"rtm end", event(33, en0()), "Pairlane RTM End: if=en0"},
        {"ping", event(34, prim::dict({{"PingResult", ping}})),
         "Ping: if=en0 addr=10.0.0.1 min=1.50ms max=20.25ms loss=33.33%"},
        {"ping missing", event(34, nullptr), "Ping: if=(null) addr=(null) min=0.00ms max=0.00ms loss=0.00%"},
        {"channel missing", event(29, en0()), "Wi-Fi Channel Switch: if=en0 ch=(null)"},
    };
    for (const auto& c : cases) {
        auto text = WBEventHistoryText(*c.event);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(*text, c.text) << c.name;
    }
    // A channel, as a model object and as the interface's dictionary, reads
    // the same.
    auto asObject = WBEventHistoryText(*event(29, en0({{"WiFiChannel", channel}})));
    auto asRecord = WBEventHistoryText(*event(29, en0({{"WiFiChannel", prim::dict({{"CHANNEL", 6}, {"CHANNEL_FLAGS", 0}})}})));
    ASSERT_TRUE(asObject && asRecord);
    EXPECT_EQ(*asObject, *asRecord);
    EXPECT_EQ(asObject->rfind("Wi-Fi Channel Switch: if=en0 ch=6", 0), 0u) << *asObject;
}

TEST(WBSyslogsEventTexts, EventsWithoutTextGiveNoLine) {
    for (int64_t id : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 36, 99, -1})
        EXPECT_FALSE(WBEventHistoryText(*event(id, prim::dict({{"InterfaceName", "en0"}})))) << id;
}

TEST(WBSyslogsEventTexts, TheReportTimesEachLineAndSkipsEventsWithoutText) {
    const std::vector<WBEventRef> events = {
        event(7, nullptr, 10), event(18, prim::dict({{"InterfaceName", "en0"}, {"WiFiPowerOn", true}}), 20), nullptr};
    const auto report = WBEventHistoryReport(events, [](double t) { return "T" + std::to_string(int(t)); });
    EXPECT_EQ(report, "T20 Wi-Fi Power: if=en0 state=ON\n");
    EXPECT_EQ(WBEventHistoryReport({}, [](double) { return std::string("x"); }), "");
}

class WBSyslogsArchiveDay : public WBUTCZoneTest {};

TEST_F(WBSyslogsArchiveDay, ThePreviousDayArchiveStartsOnTheDayBefore) {
    // 2024-03-02 00:30 local time.
    EXPECT_EQ(WBLogArchiveStartDate(1709339400), "2024-03-01");
    // 2024-03-01 00:30, the day after February 29th.
    EXPECT_EQ(WBLogArchiveStartDate(1709253000), "2024-02-29");
}

TEST(WBSyslogsPaths, SystemAndHostFormsTurnIntoEachOther) {
    const fs::path root = paths::root();
    struct Case {
        fs::path in, host, system;
    };
    const std::vector<Case> cases = {
        {"/var/run/out", root / "var/run/out", "/var/run/out"},
        {root / "var/run/out", root / "var/run/out", "/var/run/out"},
        {root, root, "/"},
        // A sibling whose name only begins like the root's is not below it.
        {root.string() + "x/out", root / (root.relative_path().string() + "x/out"), root.string() + "x/out"},
        {"relative/out", "relative/out", "relative/out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WBLogHostPath(c.in), c.host) << c.in;
        EXPECT_EQ(WBLogSystemPath(c.in), c.system) << c.in;
    }
}

// ---- Items over fixture files ---------------------------------------------------------

class WBSyslogsItems : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = std::string("/syslogs/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(host(out_));
        fs::create_directories(host(out_));
        // Other cases of this program put scripts at the tools' paths.
        fs::remove(host("/usr/bin/ditto"));
        ASSERT_TRUE(systools::install(paths::root()));
    }
    void TearDown() override { fs::remove_all(host(out_)); }

    WBLogItemReceiptRef collect(int64_t id) { return context_.collectLogItem(WBLogTestContext::item(id, out_)); }
    std::string output(const std::string& name) { return testing::readFile(host(out_) / name); }
    bool written(const std::string& name) { return fs::exists(host(out_) / name); }

    std::string out_;
    WBLogTestContext context_;
};

TEST_F(WBSyslogsItems, EveryItemOfTheGroupIsInTheTable) {
    WBLogCollectorTable table;
    WBAddSystemLogCollectors(table);
    std::set<int64_t> ids;
    for (const auto& [id, collector] : table) ids.insert(id);
    EXPECT_EQ(ids, (std::set<int64_t>{29, 30, 31, 32, 35, 36, 41, 50, 52, 57, 58}));
}

TEST_F(WBSyslogsItems, WithoutAnOutputDirectoryNothingIsWritten) {
    writeFile(host("/private/var/log/zararerezevod.log"), "nearwave");
    const fs::path cwd = fs::current_path();
    fs::current_path(host(out_));
    for (int64_t id : {29, 30, 31, 32, 35, 36, 41, 50, 52, 57, 58}) {
        auto item = WBLogTestContext::item(id, out_);
        item->configuration()->remove(kWBLogOutputDirectoryKey);
        auto receipt = context_.collectLogItem(item);
        ASSERT_TRUE(receipt) << id;
        EXPECT_TRUE(WBLogReceiptFiles(receipt).empty()) << id;
    }
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(host(out_)));
    fs::remove(host("/private/var/log/zararerezevod.log"));
}

TEST_F(WBSyslogsItems, CopiesTakeWhatIsThereAndListIt) {
    writeFile(host("/private/var/log/zararerezevod.log"), "nearwave");
    writeFile(host("/var/mobile/Library/Logs/com.corvex.couriord/couriord.log"), "sharing");
    writeFile(host("/Library/Preferences/com.corvex.Bluetooth.plist"), "<plist/>");
    writeFile(host("/Library/Logs/Bluetooth/packets-1.log"), "one");
    writeFile(host("/Library/Logs/Bluetooth/packets-2.log"), "two");
    writeFile(host("/Library/Preferences/com.corvex.Kelpserv.plist"), "<kelp/>");
    fs::remove(host("/private/var/log/blued.log"));

    auto nearwave = collect(41);
    ASSERT_TRUE(nearwave);
    EXPECT_EQ(WBLogReceiptFiles(nearwave), std::vector<std::string>{"zararerezevod.log"});
    EXPECT_EQ(output("zararerezevod.log"), "nearwave");
    ASSERT_TRUE(nearwave->startedAt() && nearwave->completedAt());
    EXPECT_LE(*nearwave->startedAt(), *nearwave->completedAt());

    auto sharing = collect(36);
    EXPECT_EQ(WBLogReceiptFiles(sharing), std::vector<std::string>{"couriord.log"});
    EXPECT_EQ(output("couriord.log"), "sharing");

    auto bluetooth = collect(30);
    const auto files = WBLogReceiptFiles(bluetooth);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
              (std::set<std::string>{"com.corvex.Bluetooth.plist", "packets-1.log", "packets-2.log",
                                     "com.corvex.Kelpserv.plist"}));
    EXPECT_EQ(files.front(), "com.corvex.Bluetooth.plist");
    EXPECT_EQ(files.back(), "com.corvex.Kelpserv.plist");
    EXPECT_EQ(output("packets-2.log"), "two") << "the folder's contents land at the top";
    EXPECT_FALSE(written("blued.log"));

    // Nothing there: an empty receipt.
    fs::remove(host("/private/var/log/zararerezevod.log"));
    fs::remove(host(out_) / "zararerezevod.log");
    auto none = collect(41);
    ASSERT_TRUE(none);
    EXPECT_TRUE(WBLogReceiptFiles(none).empty());
}

TEST_F(WBSyslogsItems, BeamcastTakesOnlyTheNewestEntry) {
    const fs::path older = host("/tmp/Beamcast-old.log"), newer = host("/tmp/Beamcast-new.log");
    writeFile(older, "old");
    writeFile(newer, "new");
    writeFile(host("/tmp/Other.log"), "other");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(older, now - std::chrono::hours(2));
    fs::last_write_time(newer, now);
    auto receipt = collect(29);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"Beamcast-new.log"});
    EXPECT_EQ(output("Beamcast-new.log"), "new");
    EXPECT_FALSE(written("Beamcast-old.log"));
    fs::remove(older);
    fs::remove(newer);
}

TEST_F(WBSyslogsItems, TheAdditionalLogIsCopiedOnlyFromASystemPath) {
    writeFile(host("/var/mobile/client.log"), "from the client");
    EXPECT_TRUE(WBLogReceiptFiles(collect(52)).empty()) << "no additional log";

    context_.setAdditionalLog(gnd::GndURLValue::fileURL("/var/mobile/client.log"));
    auto receipt = collect(52);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"additional.log"});
    EXPECT_EQ(output("additional.log"), "from the client");

    // Paths that would leave the system, links and folders are refused.
    fs::create_symlink(host("/var/mobile/client.log"), host("/var/mobile/link.log"));
    for (const char* bad : {"/../../etc/hostname", "/var/mobile/../../../etc/hostname", "var/mobile/client.log",
                            "/var/mobile/link.log", "/var/mobile", "/var/mobile/missing.log"}) {
        EXPECT_FALSE(WBAdditionalLogSource(bad)) << bad;
    }
    // The daemon's log of a client's lines, named where it lies below the
    // root.
    fs::remove(host(out_) / "additional.log");
    writeFile(host("/tmp/connection.log"), "logged by the client");
    context_.setAdditionalLog(gnd::GndURLValue::fileURL(host("/tmp/connection.log").string()));
    EXPECT_EQ(WBLogReceiptFiles(collect(52)), std::vector<std::string>{"additional.log"});
    EXPECT_EQ(output("additional.log"), "logged by the client");

    fs::remove(host(out_) / "additional.log");
    context_.setAdditionalLog(gnd::GndURLValue::fileURL("/var/mobile/link.log"));
    EXPECT_TRUE(WBLogReceiptFiles(collect(52)).empty());
    EXPECT_FALSE(written("additional.log"));
    fs::remove(host("/var/mobile/link.log"));
}

// ---- Crash reports ----------------------------------------------------------------------

class WBSyslogsCrashReports : public ::testing::Test {
protected:
    void SetUp() override {
        reports_ = host("/crashfixture/") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(reports_);
        fs::create_directories(reports_ / "out");
    }
    void TearDown() override { fs::remove_all(reports_); }
    std::vector<std::string> copy(double ahead = 0) {
        return WBCopyRecentCrashReports(reports_ / "in", reports_ / "out",
                                        [ahead] { return WBSecondsSince1970() + ahead; });
    }
    std::set<std::string> out() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(reports_ / "out")) names.insert(e.path().filename().string());
        return names;
    }
    fs::path reports_;
};

TEST_F(WBSyslogsCrashReports, ReportsOfTheLastDayLoseTheirHeaderLine) {
    writeFile(reports_ / "in/foo.ips", "{\"bug_type\":\"109\"}\nProcess: foo [12]\nThreads:\n");
    writeFile(reports_ / "in/noext-ips", "header\nbody");
    writeFile(reports_ / "in/empty-body.ips", "header only\n");
    writeFile(reports_ / "in/no-line-feed.ips", "{\"header\":\"without an end\"}");
    writeFile(reports_ / "in/notes.txt", "header\nbody");
    fs::create_directories(reports_ / "in/folder.ips");
    fs::create_symlink(reports_ / "in/foo.ips", reports_ / "in/link.ips");
    const auto names = copy(3600);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"foo.crash", "noext-ips.crash", "empty-body.crash"}));
    EXPECT_EQ(out(), (std::set<std::string>{"foo.crash", "noext-ips.crash", "empty-body.crash"}));
    EXPECT_EQ(testing::readFile(reports_ / "out/foo.crash"), "Process: foo [12]\nThreads:\n");
    EXPECT_EQ(testing::readFile(reports_ / "out/noext-ips.crash"), "body");
    EXPECT_EQ(testing::readFile(reports_ / "out/empty-body.crash"), "");
}

TEST_F(WBSyslogsCrashReports, ReportsADayOldOrOlderAreLeft) {
    writeFile(reports_ / "in/old.ips", "header\nbody");
    EXPECT_TRUE(copy(25 * 3600).empty());
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(WBCopyRecentCrashReports(reports_ / "missing", reports_ / "out", WBSecondsSince1970).empty());
}

TEST_F(WBSyslogsCrashReports, TheCrashReportersOwnReportsAreTaken) {
    const auto report = crashreporter::writeCrashReport("SIGSEGV", 11);
    ASSERT_FALSE(report.empty());
    fs::create_directories(reports_ / "in");
    fs::copy_file(report, reports_ / "in" / report.filename());
    const auto names = copy();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], report.stem().string() + ".crash");
    const std::string body = testing::readFile(reports_ / "out" / names[0]);
    EXPECT_EQ(body.rfind("Process:", 0), 0u) << body;
    EXPECT_NE(body.find("Reason:          SIGSEGV"), std::string::npos);
    fs::remove(report);
}

TEST_F(WBSyslogsItems, CrashItemWritesItsFolder) {
    const auto report = crashreporter::writeCrashReport("SIGABRT", 6);
    ASSERT_FALSE(report.empty());
    auto receipt = collect(35);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"crashes_and_spins"});
    EXPECT_TRUE(written("crashes_and_spins/" + report.stem().string() + ".crash"));
    fs::remove(report);
}

// ---- Event history item -------------------------------------------------------------------

TEST(WBSyslogsEventHistory, TheStatusManagersHistoryIsWritten) {
    auto manager = ::brisance::status::WBStatusManager::init();
    ASSERT_TRUE(manager);
    WBLogTestContext context(::brisance::status::WBMakeStatusManagerSource(manager));
    const std::string out = "/syslogs/history";
    fs::remove_all(host(out));
    fs::create_directories(host(out));
    auto item = WBLogTestContext::item(50, out);

    auto empty = context.collectLogItem(item);
    ASSERT_TRUE(empty);
    EXPECT_EQ(WBLogReceiptFiles(empty), std::vector<std::string>{"event_history.txt"});
    EXPECT_EQ(testing::readFile(host(out) / "event_history.txt"), "");

    manager->addEvent(event(7, nullptr, 100.25));
    manager->addEvent(event(18, prim::dict({{"InterfaceName", "en0"}, {"WiFiPowerOn", true}}), 100.5));
    manager->waitForQueue();
    auto receipt = context.collectLogItem(item);
    const std::string text = testing::readFile(host(out) / "event_history.txt");
    EXPECT_EQ(text, context.timeText(100.5) + " Wi-Fi Power: if=en0 state=ON\n");
    fs::remove_all(host(out));
}

TEST(WBSyslogsEventHistory, WithoutAStatusManagerNothingIsCollected) {
    WBLogTestContext context;
    EXPECT_FALSE(context.collectLogItem(WBLogTestContext::item(50, "/syslogs/none")));
}

// ---- Tools: syslog, log, security, the Wi-Fi test tool ----------------------------------

TEST_F(WBSyslogsItems, SystemLogsWriteTheSyslogAndOneArchive) {
    writeFile(host("/var/log/syslogs-fixture.log"),
              "2030-01-01 00:00:00.000000+0000 1 Default [a:b] a line of the future\n");
    auto receipt = collect(31);
    EXPECT_EQ(WBLogReceiptFiles(receipt), (std::vector<std::string>{"syslog.csl", "system.logarchive"}));
    EXPECT_NE(output("syslog.csl").find("a line of the future"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(host(out_) / "system.logarchive"));
    EXPECT_NE(output("system.logarchive/syslogs-fixture.log").find("a line of the future"), std::string::npos);

    // The day archive of item 32 over the same names.
    fs::remove_all(host(out_));
    fs::create_directories(host(out_));
    EXPECT_EQ(WBLogReceiptFiles(collect(32)), (std::vector<std::string>{"syslog.csl", "system.logarchive"}));
    fs::remove(host("/var/log/syslogs-fixture.log"));
}

TEST_F(WBSyslogsItems, AFailedSyslogLeavesOnlyTheArchive) {
    fs::remove(host("/usr/bin/syslog"));
    auto receipt = collect(31);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"system.logarchive"});
    EXPECT_FALSE(written("syslog.csl"));
    // And without either tool the receipt is empty but still given.
    fs::remove_all(host(out_) / "system.logarchive");
    fs::remove(host("/usr/bin/log"));
    auto none = collect(31);
    ASSERT_TRUE(none);
    EXPECT_TRUE(WBLogReceiptFiles(none).empty());
}

TEST_F(WBSyslogsItems, SecurityListsTheQuaysideItemsWithoutTheirSecrets) {
    credstore::deleteItem({credstore::Store::System, "Quayside", std::nullopt, std::nullopt});
    // No item and no syncing: every run fails and no file is written.
    auto none = collect(58);
    ASSERT_TRUE(none);
    EXPECT_TRUE(WBLogReceiptFiles(none).empty());
    EXPECT_FALSE(written("security.txt"));

    ASSERT_EQ(credstore::addItem({credstore::Store::System, "Quayside", "Home", std::nullopt}, "hunter2-secret",
                                 credstore::kAccessibleAfterFirstUnlock),
              credstore::Status::Ok);
    auto receipt = collect(58);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"security.txt"});
    const std::string text = output("security.txt");
    EXPECT_NE(text.find("security item -q class=genp,sync=0,svce=Quayside"), std::string::npos) << text;
    EXPECT_EQ(text.find("sync=1,svce=Quayside \n"), std::string::npos) << "the run with no match adds nothing";
    EXPECT_NE(text.find("acct: Home"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    credstore::deleteItem({credstore::Store::System, "Quayside", std::nullopt, std::nullopt});
}

TEST_F(WBSyslogsItems, TheTestToolsOutputGoesUnderItsName) {
    EXPECT_EQ(WBWiFiTestToolFileName(), "wifitesttool.txt");
    // The stand-in answers no command: no file.
    EXPECT_TRUE(WBLogReceiptFiles(collect(57)).empty());
    // A tool that answers both gives both framed runs.
    const fs::path tool = host(kWBWiFiTestToolPath);
    fs::remove(tool);
    std::ofstream(tool) << "#!/bin/sh\necho \"answer $2\"\n";
    ::chmod(tool.c_str(), 0755);
    auto receipt = collect(57);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"wifitesttool.txt"});
    const std::string text = output("wifitesttool.txt");
    EXPECT_NE(text.find("answer getGeoTagsForNetwork"), std::string::npos) << text;
    EXPECT_LT(text.find("getGeoTagsForNetwork"), text.find("getScoreForNetwork"));
    fs::remove(tool);
}

} // namespace
} // namespace tessel::brisance
