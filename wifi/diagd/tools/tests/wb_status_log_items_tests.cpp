// The status, scan, diagnostics, history, leaky access-point and Hailnet
// items over a real status manager without a Wi-Fi interface (its other
// monitors answer what the test sets) and diagnostics the test answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/tests/wb_status_test_context.h"
#include "wifi/diagd/tools/wb_description_texts.h"
#include "wifi/diagd/tools/wb_status_log_items.h"
#include "wifi/diagd/tools/wb_status_report_texts.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
namespace status = ::brisance::status;
using namespace std::chrono_literals;
using status_test::itemRequest;
using status_test::readFile;
using status_test::TestLogContext;

// Runs the items through a real manager whose network values come from global_, so a test can
// change the address in the middle of a run and see which reports notice.
class StatusItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = status_test::freshOutputDirectory("status-items");
        // The values are filled in before the manager exists, because it may call the source as
        // soon as it has it.
        global_.ipv4InterfaceName = "en0";
        global_.ipv4Router = "192.168.1.1";
        global_.ipv4Addresses = prim::array({"192.168.1.20"});
        status::WBStatusSources sources;
        // The closure captures the fixture and returns a copy made under the lock, so the manager
        // must not outlive the fixture's members. TearDown ensures that by releasing it first.
        sources.globalValues = [this] {
            std::lock_guard guard(lock_);
            return global_;
        };
        manager_ = status_test::managerWithoutWiFi(std::move(sources));
        ASSERT_TRUE(manager_);
        context_ = std::make_unique<TestLogContext>(manager_);
    }
    void TearDown() override {
        context_.reset();
        manager_.reset();
        fs::remove_all(dir_);
    }

    // The default configuration is made anew for each call, so one test's entries cannot leak into
    // the next request.
    WBLogItemReceiptRef collect(int64_t id, prim::Ref<prim::Dictionary> configuration = prim::Dictionary::make()) {
        auto item = itemRequest(id, dir_, configuration);
        auto receipt = context_->collect(item);
        EXPECT_TRUE(receipt) << id;
        // Returns early because gtest's ASSERT macros cannot be used in a function that returns a
        // value. The failure is already recorded, and the caller gets the null.
        if (!receipt) return receipt;
        EXPECT_EQ(receipt->request().get(), item.get());
        // The two defaults are chosen so that a receipt without a completion time fails: it counts
        // as -1, which is below any start time from 0 up.
        EXPECT_LE(receipt->startedAt().value_or(0), receipt->completedAt().value_or(-1));
        return receipt;
    }
    // Takes the same lock as the source closure, since the manager may read the values from
    // another thread.
    void setAddress(const std::string& address) {
        std::lock_guard guard(lock_);
        global_.ipv4Addresses = prim::array({address});
    }

    fs::path dir_;
    // Declared before the manager, together with global_, so that both are destroyed after it and
    // its source closure has valid members to read.
    std::mutex lock_;
    status::WBGlobalNetworkValues global_;
    std::shared_ptr<status::WBStatusManager> manager_;
    std::unique_ptr<TestLogContext> context_;
};

TEST_F(StatusItemsTest, EachReportIsItsTitledFileAndTheReceiptListsIt) {
    // A leaky-AP report without data is expected to look like a driver record of all zero bytes,
    // so the wanted text is made from one of the right size. The description is returned as a
    // string while the byte buffer still exists.
    const std::string zeroLeaky = [] {
        std::vector<uint8_t> zeros(sizeof(status::LeakyAPStats), 0);
        return WBDescriptionForLeakyAPStats(WBDriverRecord(zeros.data(), zeros.size()));
    }();
    struct Case {
        int64_t id;
        std::string file;
        // The wanted texts are worked out before any item runs, from the same manager, so the
        // network values must not change during this test. The scan report differs from the others
        // in having no title line.
        std::string text;
    } cases[] = {
        {44, "network_status.txt", "# --- Network Status\n\n" + WBLogNetworkStatus(manager_->networkStatus().get()) + "\n\n"},
        {45, "wifi_status.txt", "# --- Wi-Fi Status\n\n" + WBLogWiFiStatus(nullptr) + "\n\n"},
        {47, "bluetooth_status.txt", "# --- Bluetooth Status\n\n" + WBLogBluetoothStatus(nullptr) + "\n\n"},
        {48, "leaky_ap_stats.txt", "# --- Leaky AP Stats\n\n" + zeroLeaky + "\n\n"},
        {28, "wifi_scan.txt", WBLogScanResults(nullptr)},
    };
    for (const auto& c : cases) {
        auto receipt = collect(c.id);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{c.file}) << c.id;
        EXPECT_EQ(readFile(dir_ / c.file), c.text) << c.id;
        EXPECT_FALSE(receipt->info()) << c.id;
    }
    auto pairlane = collect(46);
    EXPECT_EQ(WBLogReceiptFiles(pairlane), std::vector<std::string>{"pairlane_status.txt"});
    // Checks the beginning alone: rfind with position 0 can match nowhere but at the start of the
    // text.
    EXPECT_EQ(readFile(dir_ / "pairlane_status.txt").rfind("# --- Pairlane Status\n\n", 0), 0u);

    auto cache = collect(28, prim::dict({{"UseScanCache", true}}));
    EXPECT_EQ(WBLogReceiptFiles(cache), std::vector<std::string>{"wifi_scan_cache.txt"});
}

// Three collections in one context write the same file name, so each text has to be read before
// the next run replaces it. The flag chooses between the snapshot held for the run and a new
// reading.
TEST_F(StatusItemsTest, CachedStatusIsTheRunsSnapshotAndAFreshOneIsNew) {
    auto cached = prim::dict({{"UseCachedStatus", true}});
    collect(44, cached);
    const std::string first = readFile(dir_ / "network_status.txt");
    // Makes sure that the first report holds the old address; without it, the comparison below
    // could pass on two equally empty reports.
    ASSERT_NE(first.find("192.168.1.20"), std::string::npos) << first;

    setAddress("192.168.7.20");
    collect(44, prim::dict({{"UseCachedStatus", true}}));
    EXPECT_EQ(readFile(dir_ / "network_status.txt"), first) << "the run's snapshot";

    collect(44);
    const std::string fresh = readFile(dir_ / "network_status.txt");
    EXPECT_NE(fresh.find("192.168.7.20"), std::string::npos) << fresh;
}

TEST_F(StatusItemsTest, AnUnwritableDirectoryGivesAReceiptWithoutFiles) {
    // The subdirectory is not created, so the file cannot be opened. The item still answers with a
    // receipt, whose list of files is empty, and a caller has to look at that list to learn
    // whether anything was written.
    auto item = itemRequest(44, dir_ / "missing");
    auto receipt = context_->collect(item);
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(WBLogReceiptFiles(receipt).empty());
}

// The completion time matters to the history test, which expects results sorted by it.
WBDiagnosticsTestResultRef testResult(int64_t id, double completed) {
    auto r = WBDiagnosticsTestResult::make();
    r->setTestID(id);
    r->setTestCompleted(completed);
    return r;
}

TEST_F(StatusItemsTest, DiagnosticsReportTheResultsOfTheRunsRequest) {
    auto results = prim::array({testResult(1, 100), testResult(4, 101)});
    // The closure holds its own handle on the results and replies before it returns, so the 5000
    // ms limit is not reached and TimeoutOccurred is false.
    context_->testDiagnostics().answer = [results](const auto& request) { request->reply(nullptr, results); };
    auto tests = prim::array({WBDiagnosticsTestRequest::make()});
    auto receipt = collect(26, prim::dict({{"DiagnosticsTests", tests}, {"Timeout", 5000},
                                          {"FileNameOverride", "diagnostics-pre.txt"}}));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"diagnostics-pre.txt"});
    ASSERT_TRUE(receipt->info());
    EXPECT_EQ(receipt->info()->getBool("TimeoutOccurred"), false);
    EXPECT_EQ(receipt->info()->size(), 1u);
    // No Wi-Fi interface: the radio counts as off, and the tests run all the same.
    EXPECT_EQ(readFile(dir_ / "diagnostics-pre.txt"),
              "# --- Diagnostics\n\n!!! Wi-Fi is OFF\n\n" + WBLogDiagnosticsTestResults(results.get()) + "\n\n");

    auto requests = context_->testDiagnostics().requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0]->uuid);
    EXPECT_EQ(requests[0]->uuid->string(), "6B29FC40-CA47-1067-B31D-00DD010662DA") << "the run's caches";
    // The same array object is passed on to the request, not a copy of it.
    EXPECT_EQ(requests[0]->tests.get(), tests.get());
}

// A name with a path in it is dropped as a whole and not trimmed to its last part: "sub/dir.txt"
// gives diagnostics.txt, not dir.txt. The last check looks beside the output directory, where
// "../escaped.txt" would have landed.
TEST_F(StatusItemsTest, AFileNameOverrideStaysInsideTheOutputDirectory) {
    context_->testDiagnostics().answer = [](const auto& request) { request->reply(nullptr, prim::array()); };
    for (const char* name : {"../escaped.txt", "sub/dir.txt", "..", ""}) {
        auto receipt = collect(26, prim::dict({{"FileNameOverride", name}}));
        EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"diagnostics.txt"}) << name;
    }
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escaped.txt"));
}

TEST_F(StatusItemsTest, DiagnosticsThatMissTheirLimitWriteTheTimeoutLine) {
    struct Case {
        const char* name;
        std::chrono::milliseconds answerAfter; // 0: never
    } cases[] = {{"never", 0ms}, {"late", 700ms}};
    // The late case answers after 700 ms against a limit of 300, so its reply comes about 400 ms
    // after the wait was given up. The pause at the end of the test is long enough for that reply
    // to arrive while the context still exists.
    for (const auto& c : cases) {
        // The delay is copied into the closure, which would otherwise refer to a loop variable
        // that may be gone when the closure is used.
        context_->testDiagnostics().answer = [after = c.answerAfter](const auto& request) {
            if (after == 0ms) return;
            std::this_thread::sleep_for(after);
            request->reply(nullptr, prim::array({testResult(1, 1)}));
        };
        const auto start = std::chrono::steady_clock::now();
        auto receipt = collect(26, prim::dict({{"Timeout", 300}}));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(receipt) << c.name;
        // There is a lower bound but no upper one, so a slow machine cannot fail the test.
        EXPECT_GE(took, 300ms) << c.name;
        EXPECT_EQ(receipt->info()->getBool("TimeoutOccurred"), true) << c.name;
        // The time-out line brings its own line feed, and the two that end a section follow it,
        // which makes three in a row.
        EXPECT_EQ(readFile(dir_ / "diagnostics.txt"),
                  "# --- Diagnostics\n\n!!! Wi-Fi is OFF\n\n"
                  "Diagnostics timeout occurred, took longer than 300 ms\n\n\n")
            << c.name;
    }
    // The late answer lands after its wait gave up, and is dropped.
    std::this_thread::sleep_for(800ms);
}

TEST_F(StatusItemsTest, DiagnosticsRunOutsideTheirLimitKeepsTheReplysError) {
    context_->testDiagnostics().answer = [](const auto& request) {
        request->reply(prim::Error::make("com.corvex.wifibrisance.error", 8, "unsupported"), nullptr);
    };
    WBError error;
    // Called without a time limit, so the error seen here is the one in the reply, code 8, handed
    // through unchanged.
    auto results = WBRunDiagnosticsTests(*context_, prim::UUID::random(), nullptr, 0, &error);
    EXPECT_FALSE(results);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 8);
    auto receipt = collect(26);
    EXPECT_EQ(receipt->info()->getBool("TimeoutOccurred"), false) << "another error is no time-out";

    // Limits a client may send: none, or one too long to run out.
    for (double limit : {-5.0, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        // The reply comes at once with that same error, so a time-out reported here could come
        // only from misreading the limit. A negative limit taken literally has already run out,
        // 1e300 ms does not fit an integer duration, and NaN makes ordinary comparisons false, so
        // a check like "limit <= 0" would let it through.
        receipt = collect(26, prim::dict({{"Timeout", limit}}));
        EXPECT_EQ(receipt->info()->getBool("TimeoutOccurred"), false) << limit;
    }
}

// With no history the receipt holds an empty list and not a null one, so callers can tell "nothing
// to write" from "no list".
TEST_F(StatusItemsTest, HistoryWritesOneFileANetworkNewestResultFirst) {
    auto empty = collect(51);
    ASSERT_TRUE(empty->relativeURLs());
    EXPECT_EQ(empty->relativeURLs()->size(), 0u);

    // The completion times, 100 and 200, decide the order: the file must list the newer result
    // first, although it has the higher key in the dictionary.
    auto older = testResult(1, 100), newer = testResult(2, 200);
    auto home = prim::Dictionary::make();
    home->set(prim::num(int64_t(1)), older);
    home->set(prim::num(int64_t(2)), newer);
    auto cafe = prim::Dictionary::make();
    cafe->set(prim::num(int64_t(3)), testResult(3, 50));
    context_->testDiagnostics().history = prim::dict({{"Home/Office", home}, {"Cafe", cafe}});

    auto receipt = collect(51);
    auto files = WBLogReceiptFiles(receipt);
    // Sorted so that the test does not depend on the order in which the networks are gone through.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Cafe-diagnostics.txt", "Home_Office-diagnostics.txt"}));
    // The slash is replaced in the file name alone; the title inside the file keeps the network's
    // name as it is.
    EXPECT_EQ(readFile(dir_ / "Home_Office-diagnostics.txt"),
              "# --- Diagnostics (Home/Office)\n\n" +
                  WBLogDiagnosticsTestResults(prim::array({newer, older}).get()) + "\n\n");
    EXPECT_FALSE(fs::exists(dir_ / "Home")) << "the name stays inside one file name";
}

// Fields are runs of text between blanks. A browse line has seven, the last being the instance, so
// "Living Room" makes eight and is passed over, as is the heading with nine. Removed instances
// (Rmv) are named like added ones, a last line without a line feed counts, and a carriage return
// is not kept in the name.
TEST(HailnetBrowseLines, OnlyLinesOfSevenFieldsNameAnInstance) {
    const struct {
        const char* output;
        std::vector<std::string> names;
    } cases[] = {
        {"Browsing for _quayside._tcp\n", {}},
        {"Timestamp     A/R    Flags  if Domain               Service Type         Instance Name\n", {}},
        {" 6:57:04.935  Add        3   1 local.               _quayside._tcp.      Kitchen-Base\n", {"Kitchen-Base"}},
        {" 6:57:04.935  Add        3   1 local.               _quayside._tcp.      Living Room\n", {}},
        {" 6:57:07.378  Rmv        0   1 local.               _quayside._tcp.      Hall", {"Hall"}},
        {"a b c d e f g\r\n\t1 2 3 4 5 6 seven\n\n1 2 3 4 5 6\n", {"g", "seven"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(WBHailnetInstancesFromBrowseOutput(c.output), c.names) << c.output;
    // The order of the service types is part of what is checked.
    EXPECT_EQ(WBHailnetServiceTypes(),
              (std::vector<std::string>{"_hearthbox-v2._tcp", "_quayside._tcp", "_dwellnet._tcp"}));
}

TEST_F(StatusItemsTest, HailnetRecordsWithoutTheToolHoldOnlyTheTitle) {
    // Another test may have left a tool under the shared root, so it is removed first; the call
    // does no harm if there is none. The report is still written and listed in the receipt, with
    // no error text in place of the records.
    fs::remove(paths::root() / "usr/bin/dns-sd");
    auto receipt = collect(49);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"hailnet_records.txt"});
    EXPECT_EQ(readFile(dir_ / "hailnet_records.txt"), "# --- Hailnet Records\n\n");
}

} // namespace
} // namespace tessel::brisance
