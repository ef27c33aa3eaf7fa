// The driver-trace, Wi-Fi log and Wi-Fi preference items over small
// fixtures of capture folders and log files below the test root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/netstate/preferences.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_log_item_receipt.h"
#include "wifi/diagd/tools/tests/wb_trace_test_context.h"
#include "wifi/diagd/tools/wb_trace_log_items.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using tracetest::TraceTestContext;
using tracetest::traceItem;

constexpr const char* kRun = "1A2B3C4D-0000-4000-8000-000000000001";
constexpr double kDay = 86400;

fs::path host(const std::string& systemPath) { return gnd::GndTask::systemPath(systemPath); }

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Dates an entry `age` seconds back by the file helpers' clock, which runs
// ahead of the real one (a fixture's creation date is then older than any
// age a case gives).
void age(const fs::path& path, double seconds) {
    const double when = now() + tracetest::kTraceClockAhead - seconds;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(when);
    times[0].tv_nsec = times[1].tv_nsec = long((when - double(time_t(when))) * 1e9);
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void write(const fs::path& path, const std::string& text, double ageSeconds = 0) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ofstream::binary | std::ofstream::trunc) << text;
    age(path, ageSeconds);
}

// A capture folder in a driver trace directory (system path), dated
// `ageSeconds` back.
fs::path capture(const std::string& directory, const std::string& name, double ageSeconds,
                 const std::vector<std::string>& files = {"summary.txt"}) {
    const fs::path folder = host(directory) / name;
    for (const auto& f : files) write(folder / f, "content of " + f);
    age(folder, ageSeconds);
    return folder;
}

std::set<std::string> entries(const fs::path& directory) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(directory, ec)) names.insert(e.path().filename().string());
    return names;
}

// Records the requests and waits of the dump triggers; a wait returns once
// the requests asked for so far have been handled, so that a test sees the
// capture it asked for without a real delay.
class Hooks {
public:
    explicit Hooks(bool realCaptures) {
        WBResetTraceLogHooks();
        auto& h = WBTraceLogHooksForTesting();
        auto real = h.requestDriverTrace;
        h.requestDriverTrace = [this, real, realCaptures](const std::string& reason) {
            if (realCaptures) real(reason);
            std::lock_guard<std::mutex> lock(mutex_);
            reasons_.push_back(reason);
            changed_.notify_all();
        };
        h.requestWiFiLogDump = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++dumps_;
        };
        h.sleep = [this](uint32_t us) {
            std::unique_lock<std::mutex> lock(mutex_);
            sleeps_.push_back(us);
            const size_t asked = sleeps_.size();
            changed_.wait(lock, [&] { return reasons_.size() >= asked; });
        };
    }
    ~Hooks() { WBResetTraceLogHooks(); }
    std::vector<std::string> reasons() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reasons_;
    }
    std::vector<uint32_t> sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }
    int dumps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dumps_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;
    std::vector<uint32_t> sleeps_;
    int dumps_ = 0;
};

class TraceItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tracetest::installPlatformTools());
        static int n = 0;
        for (const auto& d : WBPossibleDriverTracePaths()) fs::remove_all(host(d));
        for (const auto& d : WBPossibleTempWiFiLogPaths()) fs::remove_all(host(d));
        fs::remove_all(host("/Library/Logs"));
        fs::remove_all(host("/private/var/logs"));
        fs::remove_all(host("/var/log/drivertraced.log"));
        fs::remove_all(netstate::preferencesDirectory());
        fs::remove_all(host("/var/mobile/Library/SyncedPreferences"));
        out_ = paths::resolve("var/run/WiFiDiagnostics-test-" + std::to_string(++n));
        fs::remove_all(out_);
        fs::create_directories(out_);
    }

    WBLogItemReceiptRef collect(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
        auto item = traceItem(id, out_, kRun, configuration);
        auto receipt = context_.collectLogItem(item);
        EXPECT_TRUE(receipt);
        if (receipt) {
            EXPECT_EQ(receipt->request().get(), item.get());
            EXPECT_LE(receipt->startedAt(), receipt->completedAt());
        }
        return receipt;
    }

    TraceTestContext context_{true};
    fs::path out_;
};

TEST(TraceLogItems, EveryItemOfTheGroupHasACollector) {
    TraceTestContext context;
    for (int64_t id : {19, 20, 21, 22, 23, 33, 34, 37, 38, 39, 40, 61, 62}) EXPECT_TRUE(context.hasCollector(id)) << id;
}

TEST(TraceLogItems, ALiteralIsEscapedForTheExpression) {
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"WiFiDebug~PRE[1A2B3]", "WiFiDebug~PRE\\[1A2B3\\]"},
        {"a.b|c", "a\\.b\\|c"},
        {"(x)*+?{1}^$/-\\", "\\(x\\)\\*\\+\\?\\{1\\}\\^\\$\\/\\-\\\\"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WBEscapedRegexLiteral(c.text), c.escaped);
        EXPECT_TRUE(std::regex_search(std::string("..") + c.text + "..", std::regex(WBEscapedRegexLiteral(c.text))));
    }
}

TEST_F(TraceItemsTest, TheDelayIsTheWaitAfterEachDumpRequest) {
    struct Case {
        int64_t id;
        std::optional<double> delay;
        uint32_t microseconds;
        std::string reason;
    } cases[] = {
        {19, std::nullopt, 2'200'000, "WiFiDebug"},
        {19, 0, 0, "WiFiDebug"},
        {20, 15, 15'000, "WiFiDebug"},
        {21, -5, 0, "WiFiDebug"},
        {21, 1e12, 4'294'967'000u, "WiFiDebug"}, // the longest the 32-bit count holds
        {22, 1, 1'000, "WiFiDebug~PRE[1A2B3]"},
        {23, 2, 2'000, "WiFiDebug~POST[1A2B3]"},
    };
    for (const auto& c : cases) {
        Hooks hooks(false);
        auto configuration = prim::Dictionary::make();
        if (c.delay) configuration->set(kWBLogDelayKey, prim::num(*c.delay));
        collect(c.id, configuration);
        EXPECT_EQ(hooks.sleeps(), std::vector<uint32_t>{c.microseconds}) << c.id;
        EXPECT_EQ(hooks.reasons(), std::vector<std::string>{c.reason}) << c.id;
    }
}

TEST_F(TraceItemsTest, ItemsNineteenToTwentyOneTakeTheirBudgetsFromAllThreeDirectories) {
    const auto& dirs = WBPossibleDriverTracePaths();
    struct Case {
        int64_t id;
        std::optional<int> maxCount;
        std::set<std::string> taken;
    } cases[] = {
        {19, 1, {"DriverTrace_a_old", "DriverTrace_b_recent", "DriverTrace_c_newest"}}, // 19 reads no budget
        {20, std::nullopt, {"DriverTrace_b_recent", "DriverTrace_c_newest"}},          // the last day only
        {21, 2, {"DriverTrace_b_recent", "DriverTrace_c_newest"}},                      // the newest two
    };
    for (const auto& c : cases) {
        SetUp();
        capture(dirs[0], "DriverTrace_a_old", 3 * kDay);
        capture(dirs[1], "DriverTrace_b_recent", 2 * 3600);
        capture(dirs[2], "DriverTrace_c_newest", 60);
        capture(dirs[1], "WiFiDriverTrace_left_out", 10);
        write(host("/var/log/drivertraced.log"), "capture WiFi\n");
        Hooks hooks(false);
        auto configuration = prim::dict({{kWBLogDelayKey, 0}});
        if (c.maxCount) configuration->set(kWBLogMaxCountKey, prim::num(*c.maxCount));
        auto receipt = collect(c.id, configuration);
        EXPECT_EQ(WBLogReceiptFiles(receipt), (std::vector<std::string>{"DriverTrace", "drivertraced.log"})) << c.id;
        EXPECT_EQ(entries(out_ / "DriverTrace"), c.taken) << c.id;
        EXPECT_EQ(::tessel::testing::readFile(out_ / "DriverTrace/DriverTrace_c_newest/summary.txt"),
                  "content of summary.txt");
    }
}

TEST_F(TraceItemsTest, TheSizeBudgetStopsAtTheFirstCaptureThatBreaksIt) {
    const auto& dirs = WBPossibleDriverTracePaths();
    capture(dirs[1], "DriverTrace_big", 10, {});
    write(host(dirs[1]) / "DriverTrace_big" / "trace", std::string(4096, 'x'));
    age(host(dirs[1]) / "DriverTrace_big", 10);
    capture(dirs[1], "DriverTrace_small", 20, {});
    Hooks hooks(false);
    auto receipt = collect(21, prim::dict({{kWBLogDelayKey, 0}, {kWBLogMaxSizeKey, 100}}));
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"DriverTrace"}); // no daemon log to copy
    EXPECT_EQ(entries(out_ / "DriverTrace"), std::set<std::string>{});
}

TEST_F(TraceItemsTest, PreAndPostTakeOnlyTheirRunsCaptures) {
    const auto& dirs = WBPossibleDriverTracePaths();
    capture(dirs[1], "DriverTrace_earlier", 600);
    capture(dirs[1], "DriverTrace_older_PRE", 900);
    capture(dirs[0], "DriverTrace_other_WiFiDebug~PRE[99999]", 300);
    capture(dirs[0], "DriverTrace_other_WiFiDebug~POST[99999]", 30);
    Hooks hooks(true); // the real DriverTraceTap writes the captures asked for
    auto pre = collect(22, prim::dict({{kWBLogDelayKey, 1}, {kWBLogMaxCountKey, 3}}));
    EXPECT_EQ(WBLogReceiptFiles(pre), std::vector<std::string>{"DriverTrace"});
    // The earlier captures (other runs' too), newest first within the
    // count; never the one just asked for.
    EXPECT_EQ(entries(out_ / "DriverTrace"),
              (std::set<std::string>{"DriverTrace_earlier", "DriverTrace_other_WiFiDebug~POST[99999]",
                                     "DriverTrace_other_WiFiDebug~PRE[99999]"}));
    const auto before = entries(out_ / "DriverTrace");

    auto post = collect(23, prim::dict({{kWBLogDelayKey, 1}}));
    EXPECT_EQ(WBLogReceiptFiles(post), (std::vector<std::string>{"DriverTrace", "drivertraced.log"}));
    std::set<std::string> added;
    for (const auto& name : entries(out_ / "DriverTrace"))
        if (!before.count(name)) added.insert(name);
    ASSERT_EQ(added.size(), 2u);
    int preCount = 0, postCount = 0;
    for (const auto& name : added) {
        preCount += name.find("WiFiDebug~PRE[1A2B3]") != std::string::npos;
        postCount += name.find("WiFiDebug~POST[1A2B3]") != std::string::npos;
    }
    EXPECT_EQ(preCount, 1);
    EXPECT_EQ(postCount, 1);
    EXPECT_EQ(hooks.reasons(), (std::vector<std::string>{"WiFiDebug~PRE[1A2B3]", "WiFiDebug~POST[1A2B3]"}));
    // The facility's log names both requests.
    const auto log = ::tessel::testing::readFile(out_ / "drivertraced.log");
    EXPECT_NE(log.find("reason=WiFiDebug~PRE[1A2B3]"), std::string::npos);
    EXPECT_NE(log.find("reason=WiFiDebug~POST[1A2B3]"), std::string::npos);
}

TEST_F(TraceItemsTest, TheFilterDropsRawDumpsAndPacketCapturesAtEveryDepth) {
    const fs::path folder = host("/tmp/filter-case");
    fs::remove_all(folder);
    for (const char* f : {"a.bin", "frames.pcapng.gz", "sub/deep/b.bin", ".hidden.bin", "keep.txt", "a.bin.txt",
                          "frames.pcapng", "sub/deep/keep.log"})
        write(folder / f, "x");
    fs::create_directories(folder / "dir.bin");
    write(folder / "dir.bin/inside.txt", "x");
    WBFilterDriverTraceContent("/tmp/filter-case");
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        left.insert(fs::relative(e.path(), folder).string());
    EXPECT_EQ(left, (std::set<std::string>{"keep.txt", "a.bin.txt", "frames.pcapng", "sub", "sub/deep",
                                           "sub/deep/keep.log"}));
}

TEST_F(TraceItemsTest, AFilteredCompressedCaptureIsOneArchiveInTheFilteredFolder) {
    const auto& dirs = WBPossibleDriverTracePaths();
    const fs::path source = capture(dirs[1], "DriverTrace_x", 30, {"summary.txt", "WiFi.bin", "air.pcapng.gz"});
    Hooks hooks(false);
    auto receipt = collect(19, prim::dict({{kWBLogDelayKey, 0}, {kWBLogFilterContentKey, true},
                                           {kWBLogCompressKey, true}}));
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"DriverTrace-Filtered"});
    EXPECT_EQ(entries(out_ / "DriverTrace-Filtered"), std::set<std::string>{"DriverTrace_x.tgz"});
    const fs::path archive = out_ / "DriverTrace-Filtered/DriverTrace_x.tgz";
    // tar's listing, or the library's cpio when tar is not installed.
    std::string listing = ::tessel::testing::commandOutput("tar -tzf '" + archive.string() + "' 2>/dev/null");
    if (listing.empty())
        listing = ::tessel::testing::commandOutput("gzip -dc '" + archive.string() + "' | cpio -t 2>/dev/null");
    EXPECT_NE(listing.find("summary.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("WiFi.bin"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("pcapng"), std::string::npos) << listing;
    // The filter works on a copy: the capture itself is untouched.
    EXPECT_EQ(entries(source), (std::set<std::string>{"summary.txt", "WiFi.bin", "air.pcapng.gz"}));
}

TEST_F(TraceItemsTest, SupplicantAndIPConfigurationItemsCopyOnlyTheNewestLog) {
    const fs::path logs = host("/Library/Logs/CrashReporter");
    write(logs / "com.corvex.networking.eapol.log.en0", "newest", 10);
    write(logs / "com.corvex.networking.eapol.log.en1", "older", 100);
    write(logs / "com.corvex.networking.eapol.log.en2", "oldest", 1000);
    write(logs / "com.corvex.networking.IPConfiguration.log.1", "ip", 50);
    write(logs / "other.com.corvex.networking.eapol.log", "not a prefix match", 1);
    auto eapol = collect(33);
    EXPECT_EQ(WBLogReceiptFiles(eapol), std::vector<std::string>{"com.corvex.networking.eapol.log.en0"});
    EXPECT_EQ(::tessel::testing::readFile(out_ / "com.corvex.networking.eapol.log.en0"), "newest");
    auto ip = collect(34);
    EXPECT_EQ(WBLogReceiptFiles(ip), std::vector<std::string>{"com.corvex.networking.IPConfiguration.log.1"});
    fs::remove_all(logs);
    EXPECT_EQ(WBLogReceiptFiles(collect(33)), std::vector<std::string>{});
}

TEST_F(TraceItemsTest, WiFiLogItemsTakeTheLogFilesThenTheDumpedLogs) {
    write(host("/Library/Logs/wifi.log"), "wifi", 2 * kDay);
    write(host("/Library/Logs/wifi_driver.log"), "driver", 60);
    write(host("/private/var/logs/skeinboot.log"), "boot", 2 * kDay);
    const fs::path manager = host(WBPossibleTempWiFiLogPaths()[0]);
    const fs::path dumped = host(WBPossibleTempWiFiLogPaths()[1]);
    for (int i = 0; i < 8; ++i) write(manager / ("wifi-buf-" + std::to_string(i) + ".log"), "buf", 100.0 * (i + 1));
    write(dumped / "WiFiDebugInfo.tar.gz", "archive", 30);
    write(dumped / "old-dump.log", "old", 3 * kDay);
    age(manager, 5);

    struct Case {
        int64_t id;
        std::vector<std::string> files;
    } cases[] = {
        {37, {"wifi.log", "wifi_driver.log", "skeinboot.log", "wifi-buf-0.log", "wifi-buf-1.log", "wifi-buf-2.log",
              "wifi-buf-3.log", "wifi-buf-4.log", "wifi-buf-5.log", "wifi-buf-6.log", "wifi-buf-7.log",
              "old-dump.log"}},
        // The last day: the old files keep their dates through the copy.
        {38, {"wifi_driver.log", "WiFiDebugInfo.tar.gz", "wifi-buf-0.log", "wifi-buf-1.log", "wifi-buf-2.log",
              "wifi-buf-3.log", "wifi-buf-4.log", "wifi-buf-5.log", "wifi-buf-6.log", "wifi-buf-7.log"}},
        // The six newest dumped logs.
        {39, {"wifi.log", "wifi_driver.log", "skeinboot.log", "WiFiDebugInfo.tar.gz", "wifi-buf-0.log",
              "wifi-buf-1.log", "wifi-buf-2.log", "wifi-buf-3.log", "wifi-buf-4.log"}},
    };
    for (const auto& c : cases) {
        Hooks hooks(false);
        out_ = paths::resolve("var/run/wifilogs-" + std::to_string(c.id));
        fs::remove_all(out_);
        fs::create_directories(out_);
        auto receipt = collect(c.id);
        EXPECT_EQ(WBLogReceiptFiles(receipt), c.files) << c.id;
        EXPECT_EQ(hooks.dumps(), 1);
        EXPECT_FALSE(fs::exists(out_ / "WiFiManager"));
    }
}

TEST_F(TraceItemsTest, CompressedWiFiLogsOfTheLastDayAreAlwaysKept) {
    // Under the real clock the new archives are what the age test sees.
    TraceTestContext real;
    write(host("/Library/Logs/wifi.log"), "wifi");
    write(host("/Library/Logs/wifi_driver.log"), "driver");
    write(host("/private/var/logs/skeinboot.log"), "boot");
    for (const fs::path& f : {host("/Library/Logs/wifi.log"), host("/Library/Logs/wifi_driver.log"),
                             host("/private/var/logs/skeinboot.log")})
        age(f, tracetest::kTraceClockAhead + 2 * kDay);
    write(host(WBPossibleTempWiFiLogPaths()[0]) / "wifi-buf-0.log", "buf");
    Hooks hooks(false);
    auto receipt = real.collectLogItem(traceItem(38, out_, kRun, prim::dict({{kWBLogCompressKey, true}})));
    EXPECT_EQ(WBLogReceiptFiles(receipt),
              (std::vector<std::string>{"wifi.log.tgz", "wifi_driver.log.tgz", "skeinboot.log.tgz",
                                        "wifi-buf-0.log.tgz"}));
    EXPECT_FALSE(fs::exists(out_ / "wifi.log"));
}

TEST_F(TraceItemsTest, WiFiPreferencesAreCopiedUnderTheirOutputNames) {
    Hooks hooks(false);
    EXPECT_EQ(WBLogReceiptFiles(collect(40)), std::vector<std::string>{});
    write(host("/var/mobile/Library/SyncedPreferences/com.corvex.skeind.plist"), "synced");
    write(netstate::preferencesDirectory() / "com.corvex.wifi.plist", "wifi");
    write(netstate::preferencesDirectory() / "preferences.plist", "network");
    SetUp();
    write(host("/var/mobile/Library/SyncedPreferences/com.corvex.skeind.plist"), "synced");
    write(netstate::preferencesDirectory() / "com.corvex.wifi.plist", "wifi");
    // The known networks added since the file was written whole go with it.
    write(netstate::preferencesDirectory() / "com.corvex.wifi.plist.journal", "journal");
    write(netstate::preferencesDirectory() / "preferences.plist", "network");
    EXPECT_EQ(WBLogReceiptFiles(collect(40)),
              (std::vector<std::string>{"NIMBRA_com.corvex.skeind.plist", "com.corvex.wifi.plist",
                                        "com.corvex.wifi.plist.journal", "preferences.plist"}));
    EXPECT_EQ(::tessel::testing::readFile(out_ / "NIMBRA_com.corvex.skeind.plist"), "synced");
    EXPECT_EQ(::tessel::testing::readFile(out_ / "com.corvex.wifi.plist.journal"), "journal");
    EXPECT_EQ(::tessel::testing::readFile(out_ / "preferences.plist"), "network");
    fs::remove(netstate::preferencesDirectory() / "com.corvex.wifi.plist");
    fs::remove(netstate::preferencesDirectory() / "com.corvex.wifi.plist.journal");
    SetUp();
    write(host("/var/mobile/Library/SyncedPreferences/com.corvex.skeind.plist"), "synced");
    write(netstate::preferencesDirectory() / "preferences.plist", "network");
    EXPECT_EQ(WBLogReceiptFiles(collect(40)),
              (std::vector<std::string>{"NIMBRA_com.corvex.skeind.plist", "preferences.plist"}));
}

} // namespace
} // namespace tessel::brisance
