// The log manager over a table of small collectors: queueing, the item
// loop and its progress, "debug-log.txt", cancels, teardown, archives,
// the clean-up, the dispatcher's defaults and "Multiple".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/hopwire/interface.h"
#include "platform/systools/systools.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_hopwire_connection.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"
#include "wifi/diagd/engine/wb_status_source.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_dispatch.h"
#include "wifi/diagd/tools/wb_log_manager.h"
#include "wifi/diagd/tools/wb_log_presets.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests write paths as the system spells them, such as "/var/run/x", and the files lie below
// the test's own root. Every std::filesystem call on such a path goes through this mapping;
// without it the test would touch the machine's real directories.
fs::path host(const std::string& systemPath) { return gnd::GndTask::systemPath(systemPath); }

// Splits at line ends and keeps terminated lines only: "a\nb\n" gives two lines, "a\nb" gives just
// "a", and empty text gives none. A line count checked with this therefore also checks that the
// last line was closed with a newline.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// A gate a collector waits at until the test opens it.
struct Gate {
    // Guards `arrived` and `open`. Both are read in wait predicates, so they must change under
    // this lock before the notify, or a wake-up could be lost.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool open = false;
    void wait() {
        std::unique_lock lock(mu);
        // The arrival is counted before blocking, so a test that returns from waitArrived(1) knows
        // the collector is inside its item and not merely about to enter it.
        ++arrived;
        cv.notify_all();
        // The predicate lets a collector that comes after release() pass straight through, and it
        // guards against spurious wake-ups.
        cv.wait(lock, [&] { return open; });
    }
    // Gives false when fewer than `n` have come within the limit, so a run that never starts fails
    // the case instead of hanging it.
    bool waitArrived(int n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return arrived >= n; });
    }
    // The gate never closes again, so a second call changes nothing. That matters because a case
    // may open it and TearDown opens it once more.
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

// One request's answers.
struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    // Every answer is kept, not just the first, so that a case can prove that a request was
    // answered once or not at all. The array is null where the reply carried no receipts, which
    // differs from an empty array.
    std::vector<std::pair<prim::Ref<prim::Error>, prim::Ref<prim::Array>>> replies;
    // Waits for at least `n` answers and returns as soon as they are there. It cannot show that no
    // further one follows; cases that care pause and then look at count().
    bool waitFor(size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return replies.size() >= n; });
    }
    size_t count() {
        std::lock_guard lock(mu);
        return replies.size();
    }
    std::pair<prim::Ref<prim::Error>, prim::Ref<prim::Array>> first() {
        std::lock_guard lock(mu);
        // Throws when nothing has been answered, so callers assert waitFor(1) before they come
        // here. The pair is returned as a copy, made under the lock.
        return replies.at(0);
    }
};

// One call of the manager's collected-item callback. `receipt` is null in the report before the
// first item and for an item that was not collected, `next` is null after the last item, and
// `completed` is a percentage from 0 to 100.
struct Progress {
    std::string uuid;
    WBLogItemReceiptRef receipt;
    WBLogItemRequestRef next;
    double completed;
};

// A null array gives an empty list, the same as an array without receipts, so a case that must
// tell the two apart checks the array itself. A receipt without a request or an id shows as -1 and
// keeps its place in the order.
std::vector<int64_t> receiptIds(const prim::Ref<prim::Array>& receipts) {
    std::vector<int64_t> ids;
    for (size_t i = 0; receipts && i < receipts->size(); ++i) {
        auto r = receipts->get<WBLogItemReceipt>(i);
        ids.push_back(r && r->request() ? r->request()->itemID().value_or(-1) : -1);
    }
    return ids;
}

// No error reads as 0, which lets a table of expected codes use 0 for success.
long errorCode(const prim::Ref<prim::Error>& error) { return error ? long(error->code()) : 0; }

// These numbers are ids from the real catalogue with a test collector put behind them. The debug
// log still prints the catalogue's names, so the cases expect "[spindump]" for 1, "[arp]" for 4,
// "[ndp]" for 6 and "[ipconfig]" for 8.
constexpr int64_t kWritesFile = 1;   // writes "one.txt"
constexpr int64_t kWaits = 3;        // waits at the gate
constexpr int64_t kNotCollected = 4; // returns none
constexpr int64_t kTimesOut = 6;     // a receipt with TimeoutOccurred
constexpr int64_t kStartsTool = 7;   // leaves a tool running in the task map
constexpr int64_t kSlow = 8;         // takes 300 ms
constexpr int64_t kMeets = 9;        // waits until a second one arrives

class WBLogManagerTest : public ::testing::Test {
protected:
    // Builds the fixture in dependency order: clean directories, then the status source and
    // diagnostics the manager is given, then the collector table, then the manager itself. The
    // case's name is part of the output path, so cases that share a root do not find each other's
    // files.
    void SetUp() override {
        base_ = std::string("/var/run/logmanager-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Passed so that a path which is not there, the normal state on a first run, does not
        // throw. The value is not looked at.
        std::error_code ec;
        fs::remove_all(host(base_), ec);
        fs::remove(host(base_ + ".tgz"), ec);
        fs::create_directories(WBTemporaryDirectory() / kWBScratchFolderName);
        fs::create_directories(host("/var/run"));
        // Decides how archives are made: with no tar below the root, a compressed run yields an
        // archive that the cases read with gzip and cpio. Cases that want the tar path install the
        // system tools themselves.
        fs::remove(host("/usr/bin/tar"), ec);

        status_ = WBMakeNotReadyStatusSource();
        diagnostics_ = WBUnavailableDiagnostics::create(status_);
        WBLogCollectorTable table;
        WBAddMultipleLogCollector(table);
        table[kWritesFile] = [this](WBLogCollectionContext&, const WBLogItemRequestRef& item) {
            seen(item);
            auto receipt = WBBeginLogReceipt(item);
            WBWriteLogFile(item, receipt, "one.txt", "one\n");
            WBEndLogReceipt(receipt);
            return receipt;
        };
        table[kWaits] = [this](WBLogCollectionContext&, const WBLogItemRequestRef& item) {
            // Recorded before the gate, so the list of seen items already holds this one while it
            // is still in progress.
            seen(item);
            auto receipt = WBBeginLogReceipt(item);
            gate_.wait();
            WBEndLogReceipt(receipt);
            return receipt;
        };
        table[kNotCollected] = [this](WBLogCollectionContext&, const WBLogItemRequestRef& item) {
            seen(item);
            // A null receipt is how a collector says it got nothing. The manager then logs an
            // ERROR line and leaves the item out of the receipts, but still counts it in the
            // progress.
            return WBLogItemReceiptRef();
        };
        table[kTimesOut] = [this](WBLogCollectionContext&, const WBLogItemRequestRef& item) {
            seen(item);
            auto receipt = WBBeginLogReceipt(item);
            // This key in the receipt's info is what turns the item's closing log line from END
            // into TIMEOUT; the collector itself returns promptly.
            receipt->setInfo(prim::dict({{kWBLogTimeoutOccurredKey, true}}));
            WBEndLogReceipt(receipt);
            return receipt;
        };
        table[kStartsTool] = [this](WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
            seen(item);
            auto receipt = WBBeginLogReceipt(item);
            // The item's own UUID is the key in the task map, so a case can ask the manager for
            // the tool with the UUID of the item it sent.
            startSleeper(context, item->uuid()->string());
            WBEndLogReceipt(receipt);
            return receipt;
        };
        table[kSlow] = [this](WBLogCollectionContext&, const WBLogItemRequestRef& item) {
            seen(item);
            auto receipt = WBBeginLogReceipt(item);
            // Long enough for order to show. As the first sub-item of a serial Multiple it must
            // still be listed first, and as the last item of a stopped run it must not be seen at
            // all.
            std::this_thread::sleep_for(300ms);
            WBEndLogReceipt(receipt);
            return receipt;
        };
        table[kMeets] = [this](WBLogCollectionContext&, const WBLogItemRequestRef& item) {
            seen(item);
            auto receipt = WBBeginLogReceipt(item);
            {
                // Uses the fields of `meet_` directly and not Gate::wait(), because here the
                // second arrival is what lets both go and nobody calls release().
                std::unique_lock lock(meet_.mu);
                ++meet_.arrived;
                meet_.cv.notify_all();
                // The limit keeps a serial run from hanging. If the two sub-items ran one after
                // the other, the first would sit here for 5 s, past the Multiple's limit of 4000
                // ms, and the concurrent case would fail on its timeout check.
                meet_.cv.wait_for(lock, 5s, [&] { return meet_.arrived >= 2; });
            }
            WBEndLogReceipt(receipt);
            return receipt;
        };
        WBLogManagerOptions options;
        // Read when SetUp runs, which is after the constructors, so a derived fixture can change
        // the delay in its constructor.
        options.cleanupDelay = cleanupDelay_;
        options.collectors = table;
        manager_ = WBLogManager::create(status_, diagnostics_.get(), options);
        ASSERT_TRUE(manager_);
        // The callback captures the fixture and writes `progress_` under `mu_`, as the test thread
        // reads it while a run may still be going. It reports for every request, hence the UUID in
        // each entry.
        manager_->setCollectedItemCallback(
            [this](prim::Ref<prim::UUID> uuid, WBLogItemReceiptRef receipt, WBLogItemRequestRef next, double done) {
                std::lock_guard lock(mu_);
                progress_.push_back({uuid->string(), receipt, next, done});
            });
    }

    void TearDown() override {
        // Must come first. A collector still blocked at the gate would keep the manager from
        // finishing, and the release of the manager below would wait for it.
        gate_.release();
        // Null when the case released the manager itself or when SetUp did not get as far as
        // creating it.
        if (manager_) {
            // Shared with the block and not a local on the stack, so that a notification coming
            // after the wait has run out still finds it alive.
            auto done = std::make_shared<Answers>();
            manager_->teardownAndNotify([done] {
                std::lock_guard lock(done->mu);
                // An empty pair stands for "notified"; just the number of entries matters here.
                done->replies.emplace_back();
                done->cv.notify_all();
            });
            EXPECT_TRUE(done->waitFor(1));
            // The collectors and callbacks hold `this`, so the manager has to go while the
            // fixture's gates, mutex and lists still exist, and before its output directory is
            // removed.
            manager_.reset();
        }
        std::error_code ec;
        fs::remove_all(host(base_), ec);
        fs::remove(host(base_ + ".tgz"), ec);
    }

    // Called at the head of each test collector, possibly from several threads at once under a
    // concurrent Multiple, hence the lock. Items 0, 55 and 65 have no collector here and so never
    // appear in the list.
    void seen(const WBLogItemRequestRef& item) {
        std::lock_guard lock(mu_);
        seenItems_.push_back(item->itemID().value_or(-1));
        // As the collector saw it: the manager takes its keys out again.
        auto configuration = item->configuration();
        // An item without a configuration adds a null entry, so this list and `seenItems_` stay in
        // step: index i of both is the same item.
        seenConfigurations_.push_back(configuration ? prim::cast<prim::Dictionary>(configuration->deepCopy()) : nullptr);
    }

    // A tool that runs until it is killed, registered under `key`.
    void startSleeper(WBLogCollectionContext& context, const std::string& key) {
        const fs::path script = host("/usr/local/bin/logmanager-sleeper");
        fs::create_directories(script.parent_path());
        // The root may be shared by several cases, so a script that is already there is used
        // again.
        if (!fs::exists(script)) {
            // The `exec` makes the sleep take over the shell's process, so killing the process the
            // runner started ends the sleep itself and leaves no child behind. The stream is a
            // temporary, so the file is complete and closed before it is made executable and run.
            std::ofstream(script) << "#!/bin/sh\nexec sleep 60\n";
            ::chmod(script.c_str(), 0755);
        }
        // The collector has to wait for the start block. It makes sure that the task is in the
        // manager's map and `sleeper_` is set before the item's receipt is closed, which the cases
        // rely on as soon as the request is answered.
        auto started = dispatch::Semaphore::create(0);
        runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
            "/usr/local/bin/logmanager-sleeper", std::nullopt, 0, context.taskQueue(),
            [&, started](const WBTaskPtr& task, const WBError&) {
                // A tool that did not start comes as a null task: nothing is registered, and
                // `sleeper_` stays null for the case to notice.
                if (task) context.setTask(key, task);
                sleeper_ = task;
                started->signal();
            },
            nullptr,
            [this](const WBTaskPtr&, const WBError& error, const std::string&, const std::string&) {
                // The end block runs on the task queue long after the collector has returned, so
                // it shares `mu_` with the test thread that polls `sleeperEnded_`.
                std::lock_guard lock(mu_);
                sleeperEnded_ = true;
                sleeperError_ = error;
            });
        // A failed ASSERT returns from this helper only. The collector that called it goes on and
        // closes its receipt, and the case is marked as failed.
        ASSERT_TRUE(started->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    }

    // `name` is a suffix to the case's path, which gives each of several requests its own output.
    // With "-c" and compression the output is base_ + "-c.tgz" and the files are gathered in base_
    // + "-c"; without compression the directory is the output.
    std::shared_ptr<WBLogItemRequestInternal> makeRequest(std::initializer_list<WBLogItemRequestRef> items,
                                                          bool compress, std::shared_ptr<Answers> answers,
                                                          const std::string& name = "") {
        auto request = std::make_shared<WBLogItemRequestInternal>();
        request->uuid = prim::UUID::random();
        request->itemRequests = prim::Array::make();
        for (const auto& item : items) request->itemRequests->append(item);
        request->compress = compress;
        const std::string path = host(base_ + name).string() + (compress ? ".tgz" : "");
        request->outputURL = gnd::GndURLValue::fileURL(path);
        // The block owns a share of `answers`, so a late or second reply is recorded and not lost,
        // even if the case has moved on.
        request->reply = [answers](prim::Ref<prim::Error> error, prim::Ref<prim::Array> receipts) {
            std::lock_guard lock(answers->mu);
            answers->replies.emplace_back(error, receipts);
            answers->cv.notify_all();
        };
        return request;
    }

    // Runs a request of `only`, uncompressed, and gives its one receipt.
    WBLogItemReceiptRef collectOnly(const WBLogItemRequestRef& only) {
        auto answers = std::make_shared<Answers>();
        manager_->addRequest(makeRequest({only}, false, answers));
        EXPECT_TRUE(answers->waitFor(1));
        // The EXPECT above does not leave the function, and first() would throw on an empty list,
        // so a missing answer ends here as a null receipt.
        if (answers->count() == 0) return nullptr;
        auto [error, receipts] = answers->first();
        EXPECT_FALSE(error);
        // Null unless exactly one receipt came back, so a caller's ASSERT on the result also
        // covers a missing or surplus one.
        return receipts && receipts->size() == 1 ? receipts->get<WBLogItemReceipt>(0) : nullptr;
    }

    // Picks one request's reports out of the shared list, in the order they arrived, and returns
    // copies so that the caller can look at them without the lock.
    std::vector<Progress> progressFor(const std::shared_ptr<WBLogItemRequestInternal>& request) {
        std::lock_guard lock(mu_);
        std::vector<Progress> out;
        for (const auto& p : progress_)
            if (p.uuid == request->uuid->string()) out.push_back(p);
        return out;
    }
    std::vector<int64_t> seenItems() {
        std::lock_guard lock(mu_);
        return seenItems_;
    }

    fs::path outputDirectory() const { return host(base_); }
    // Reads the directory without a suffix, so it fits requests made with the default `name`. It
    // must be called before the clean-up if the run was a compressed one.
    std::vector<std::string> debugLog() const { return linesOf(testing::readFile(outputDirectory() / "debug-log.txt")); }

    double cleanupDelay_ = 1.0;
    std::string base_;
    std::shared_ptr<WBStatusSource> status_;
    std::unique_ptr<WBUnavailableDiagnostics> diagnostics_;
    // Declared after `status_` and `diagnostics_`, and so destroyed before them. The manager is
    // given a bare pointer to the diagnostics, which must outlive it.
    std::unique_ptr<WBLogManager> manager_;
    Gate gate_;
    Gate meet_;
    std::mutex mu_;
    std::vector<Progress> progress_;
    std::vector<int64_t> seenItems_;
    std::vector<prim::Ref<prim::Dictionary>> seenConfigurations_;
    WBTaskPtr sleeper_;
    bool sleeperEnded_ = false;
    WBError sleeperError_;
};

// The same with a clean-up delay long enough that nothing of a run is
// cleaned up before the case has looked at it.
class WBLogManagerSlowCleanUpTest : public WBLogManagerTest {
protected:
    // Assigning the base's field here is enough, because the manager is not created until SetUp.
    // The longer delay gives a case time to see directories and tasks between a run's answer and
    // its clean-up.
    WBLogManagerSlowCleanUpTest() { cleanupDelay_ = 4.0; }
};

WBLogItemRequestRef item(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
    return WBMakeLogItemRequest(id, std::move(configuration));
}

// A debug-log line of one kind for an item: "HH:mm:ss.SSS KIND name [abcde]...".
std::regex lineFor(const char* kind, const std::string& name, const WBLogItemRequestRef& item,
                   const std::string& tail) {
    // Names such as "[spindump]" or "Connectivity (PRE)" hold characters with a meaning in a
    // regex. Each gets a backslash in front, "$&" being the matched character, so "[arp]" becomes
    // "\[arp\]". `kind` and `tail` are not escaped, which lets callers pass patterns such as "took
    // [0-9.]+s".
    auto escape = [](const std::string& text) { return std::regex_replace(text, std::regex(R"([()\[\].*+?\\])"), R"(\$&)"); };
    // The log names an item by the first five characters of its UUID. Used with regex_match, the
    // pattern has to cover the whole line, so extra text before or after it fails the case.
    return std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} " + std::string(kind) + " " + escape(name) + " \\[" +
                      item->uuid()->string().substr(0, 5) + "\\]" + tail);
}

TEST_F(WBLogManagerTest, ARunCollectsEachItemAndWritesItsDebugLog) {
    auto answers = std::make_shared<Answers>();
    // "Own" stands for a key of the client's. It must survive the run, while the keys the manager
    // adds for the collector are taken out again.
    auto one = item(kWritesFile, prim::dict({{"Own", "kept"}}));
    auto none = item(0), unknown = item(65), missing = item(kNotCollected), timeout = item(kTimesOut);
    auto request = makeRequest({one, none, unknown, missing, timeout}, false, answers);
    manager_->addRequest(request);
    ASSERT_TRUE(answers->waitFor(1));
    auto [error, receipts] = answers->first();
    ASSERT_FALSE(error) << error->description();
    // The item that returned none is missing from the receipts.
    EXPECT_EQ(receiptIds(receipts), (std::vector<int64_t>{kWritesFile, 0, 65, kTimesOut}));
    auto first = receipts->get<WBLogItemReceipt>(0);
    EXPECT_EQ(WBLogReceiptFiles(first), (std::vector<std::string>{"one.txt"}));
    EXPECT_EQ(testing::readFile(outputDirectory() / "one.txt"), "one\n");
    // The collector saw the run's keys; the receipt's request has them no more.
    ASSERT_FALSE(seenConfigurations_.empty());
    // Index 0 is the kWritesFile item, the first of the request. The manager's keys are looked for
    // in this copy because the request itself has lost them by now.
    auto seen = seenConfigurations_[0];
    EXPECT_EQ(seen->getString(kWBLogInternalUUIDKey), request->uuid->string());
    EXPECT_EQ(seen->get<gnd::GndURLValue>(kWBLogOutputDirectoryKey)->path(), outputDirectory().string());
    EXPECT_EQ(seen->get<gnd::GndURLValue>(kWBLogHomeDirectoryKey)->path(), (paths::root() / "var/mobile").string());
    auto after = first->request()->configuration();
    EXPECT_EQ(after->getString("Own"), "kept");
    EXPECT_FALSE(after->get(kWBLogOutputDirectoryKey));
    EXPECT_FALSE(after->get(kWBLogHomeDirectoryKey));
    EXPECT_FALSE(after->get(kWBLogInternalUUIDKey));
    // The uncompressed directory is open to all.
    EXPECT_EQ(fs::status(outputDirectory()).permissions() & fs::perms::all, fs::perms::all);

    const auto lines = debugLog();
    ASSERT_EQ(lines.size(), 10u) << testing::readFile(outputDirectory() / "debug-log.txt");
    EXPECT_TRUE(std::regex_match(lines[0], lineFor("BEGIN", "[spindump]", one, "")));
    EXPECT_TRUE(std::regex_match(lines[1], lineFor("END", "[spindump]", one, ", took [0-9]+\\.[0-9]{6}s")));
    EXPECT_TRUE(std::regex_match(lines[2], lineFor("BEGIN", "None", none, "")));
    // An item nothing collects gets a receipt whose start and end are the same moment, so its
    // duration is exactly zero and not just small.
    EXPECT_TRUE(std::regex_match(lines[3], lineFor("END", "None", none, ", took 0\\.000000s"))) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[5], lineFor("END", "<65>", unknown, ", took 0\\.000000s"))) << lines[5];
    EXPECT_TRUE(std::regex_match(lines[7], lineFor("ERROR", "[arp]", missing, ", not collected"))) << lines[7];
    EXPECT_TRUE(std::regex_match(lines[9], lineFor("TIMEOUT", "[ndp]", timeout, ", took [0-9.]+s"))) << lines[9];
}

TEST_F(WBLogManagerTest, ProgressIsReportedBeforeTheFirstItemAndAfterEach) {
    auto answers = std::make_shared<Answers>();
    auto a = item(kWritesFile), b = item(kNotCollected), c = item(0);
    auto request = makeRequest({a, b, c}, false, answers);
    manager_->addRequest(request);
    ASSERT_TRUE(answers->waitFor(1));
    const auto progress = progressFor(request);
    // Three items give four reports: one at 0 before the first item, then one after each at 100/3,
    // 200/3 and 100. The list is read right after the answer, so the last report has to come
    // before the reply.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_FALSE(progress[0].receipt);
    EXPECT_EQ(progress[0].completed, 0.0);
    ASSERT_TRUE(progress[0].next);
    EXPECT_EQ(progress[0].next->uuid()->string(), a->uuid()->string());
    EXPECT_TRUE(progress[1].receipt);
    EXPECT_EQ(progress[1].next->uuid()->string(), b->uuid()->string());
    EXPECT_DOUBLE_EQ(progress[1].completed, 100.0 / 3);
    // An item not collected still counts.
    EXPECT_FALSE(progress[2].receipt);
    EXPECT_DOUBLE_EQ(progress[2].completed, 200.0 / 3);
    EXPECT_TRUE(progress[3].receipt);
    EXPECT_FALSE(progress[3].next);
    EXPECT_DOUBLE_EQ(progress[3].completed, 100.0);
}

TEST_F(WBLogManagerTest, NothingToCollectIsAnsweredWithNoReceiptsAndAnEmptyDebugLog) {
    for (bool compress : {false, true}) {
        auto answers = std::make_shared<Answers>();
        auto request = makeRequest({}, compress, answers, compress ? "-c" : "-d");
        manager_->addRequest(request);
        ASSERT_TRUE(answers->waitFor(1));
        auto [error, receipts] = answers->first();
        EXPECT_FALSE(error);
        ASSERT_TRUE(receipts);
        EXPECT_EQ(receipts->size(), 0u);
        // With no items there is not even the opening report at 0 percent, as there is no next
        // item to announce.
        EXPECT_TRUE(progressFor(request).empty());
        const fs::path directory = host(base_ + (compress ? "-c" : "-d"));
        EXPECT_TRUE(fs::exists(directory / "debug-log.txt"));
        EXPECT_EQ(testing::readFile(directory / "debug-log.txt"), "");
        if (compress) {
            // The archive's path is the staging directory's with ".tgz" added. The directory
            // itself can still be read above because it goes only after the clean-up delay.
            const fs::path archive = directory.string() + ".tgz";
            // The names in the archive start at the directory's own name, not at the root, and the
            // directory comes before its file. cpio's block count goes to stderr and is dropped so
            // that the whole output can be compared.
            EXPECT_EQ(testing::commandOutput("gzip -dc '" + archive.string() + "' | cpio -it 2>/dev/null"),
                      "logmanager-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                          "-c\nlogmanager-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-c/debug-log.txt\n");
        }
    }
}

TEST_F(WBLogManagerTest, ACompressedRunIsOneArchiveThatOutlivesTheCleanUp) {
    struct Case {
        bool tar;
        std::string list;
    } cases[] = {
        {true, "tar -tzf '%s'"},
        {false, "gzip -dc '%s' | cpio -it 2>/dev/null"},
    };
    for (const auto& c : cases) {
        // Installing the system tools puts a tar below the root. Both ways of archiving have to
        // give the same contents, so the loop runs once with the tool and once without.
        if (c.tar) ASSERT_TRUE(systools::install(paths::root()));
        else fs::remove(host("/usr/bin/tar"));
        const std::string name = c.tar ? "-tar" : "-cpio";
        auto answers = std::make_shared<Answers>();
        manager_->addRequest(makeRequest({item(kWritesFile)}, true, answers, name));
        ASSERT_TRUE(answers->waitFor(1));
        auto [error, receipts] = answers->first();
        ASSERT_FALSE(error) << error->description();
        EXPECT_EQ(receiptIds(receipts), (std::vector<int64_t>{kWritesFile}));
        const fs::path directory = host(base_ + name), archive = directory.string() + ".tgz";
        ASSERT_TRUE(fs::exists(archive));
        char command[512];
        std::snprintf(command, sizeof command, c.list.c_str(), archive.c_str());
        const std::string listing = testing::commandOutput(command);
        EXPECT_NE(listing.find("one.txt"), std::string::npos) << listing;
        EXPECT_NE(listing.find("debug-log.txt"), std::string::npos) << listing;
        // The staging directory goes after the clean-up delay; the archive
        // is the client's and stays.
        EXPECT_TRUE(testing::waitFor([&] { return !fs::exists(directory); }, 30s));
        EXPECT_TRUE(fs::exists(archive));
        // TearDown removes the archive without a suffix, so this one is taken away here.
        fs::remove(archive);
    }
    fs::remove(host("/usr/bin/tar"));
}

TEST_F(WBLogManagerTest, AnArchiveThatCannotBeWrittenFailsTheRequest) {
    for (bool tar : {true, false}) {
        if (tar) ASSERT_TRUE(systools::install(paths::root()));
        else fs::remove(host("/usr/bin/tar"));
        const std::string name = tar ? "-tar" : "-cpio";
        // A folder where the archive would go.
        fs::create_directories(host(base_ + name + ".tgz/in-the-way"));
        auto answers = std::make_shared<Answers>();
        manager_->addRequest(makeRequest({item(kWritesFile)}, true, answers, name));
        ASSERT_TRUE(answers->waitFor(1));
        auto [error, receipts] = answers->first();
        EXPECT_TRUE(error) << tar;
        // A failed request has no array at all, unlike an empty run, which is answered with an
        // array of size 0.
        EXPECT_FALSE(receipts);
        fs::remove_all(host(base_ + name + ".tgz"));
    }
    fs::remove(host("/usr/bin/tar"));
}

TEST_F(WBLogManagerTest, NoOutputLocationIsError7) {
    auto answers = std::make_shared<Answers>();
    auto request = makeRequest({item(kWritesFile)}, false, answers);
    // The manager is to refuse the request before it collects anything: the reply is error 7, and
    // no collector is reached.
    request->outputURL = nullptr;
    manager_->addRequest(request);
    ASSERT_TRUE(answers->waitFor(1));
    EXPECT_EQ(errorCode(answers->first().first), 7);
    EXPECT_TRUE(seenItems().empty());
    // The manager goes on with the next request.
    auto next = std::make_shared<Answers>();
    manager_->addRequest(makeRequest({item(kWritesFile)}, false, next));
    ASSERT_TRUE(next->waitFor(1));
    // A refused request must not leave the manager busy, or every request queued after it would
    // wait forever.
    EXPECT_FALSE(next->first().first);
}

TEST_F(WBLogManagerSlowCleanUpTest, RequestsRunOneAfterTheOther) {
    auto first = std::make_shared<Answers>(), second = std::make_shared<Answers>();
    auto a = makeRequest({item(kWaits)}, false, first, "-a");
    auto b = makeRequest({item(kWritesFile)}, false, second, "-b");
    manager_->addRequest(a);
    manager_->addRequest(b);
    ASSERT_TRUE(gate_.waitArrived(1));
    // That something does not happen cannot be waited for, so the second request gets a moment in
    // which it could wrongly start. The gate holds the first one throughout.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(progressFor(b).empty()) << "the second started before the first was answered";
    EXPECT_EQ(second->count(), 0u);
    gate_.release();
    ASSERT_TRUE(first->waitFor(1));
    // The second does not wait for the first's clean-up.
    ASSERT_TRUE(second->waitFor(1));
    // This needs the slow clean-up fixture: the first run's directory must still be there after
    // the second run was answered, which shows that the second did not wait for the clean-up.
    EXPECT_TRUE(fs::exists(host(base_ + "-a")));
    EXPECT_EQ(seenItems(), (std::vector<int64_t>{kWaits, kWritesFile}));
}

TEST_F(WBLogManagerTest, CancelsOfPendingActiveAndUnknownRequests) {
    auto active = std::make_shared<Answers>(), pending = std::make_shared<Answers>();
    // Three items, because a cancelled run still collects the one after the item in progress. The
    // third, kSlow, is the one that must never be seen.
    auto a = makeRequest({item(kWaits), item(kWritesFile), item(kSlow)}, false, active, "-a");
    auto p = makeRequest({item(kWritesFile)}, false, pending, "-p");
    manager_->addRequest(a);
    manager_->addRequest(p);
    ASSERT_TRUE(gate_.waitArrived(1));

    auto cancels = std::make_shared<Answers>();
    auto cancelReply = [cancels](prim::Ref<prim::Error> error) {
        std::lock_guard lock(cancels->mu);
        cancels->replies.emplace_back(error, nullptr);
        cancels->cv.notify_all();
    };
    // The three cancels are made in this order and answered in this order, so replies[0] belongs
    // to the pending request, [1] to the unknown UUID and [2] to the active one.
    manager_->cancelRequestWithUUID(p->uuid, cancelReply);
    manager_->cancelRequestWithUUID(prim::UUID::random(), cancelReply);
    manager_->cancelRequestWithUUID(a->uuid, cancelReply);
    // The item in progress holds the queue: the cancels take effect after it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(cancels->count(), 0u);
    gate_.release();
    ASSERT_TRUE(cancels->waitFor(3));
    {
        std::lock_guard lock(cancels->mu);
        EXPECT_FALSE(cancels->replies[0].first);
        // Error 1 is the cancel's own failure, as no request has that UUID. Error 6, checked
        // below, goes to the cancelled requests through their own replies.
        EXPECT_EQ(errorCode(cancels->replies[1].first), 1);
        EXPECT_FALSE(cancels->replies[2].first);
    }
    ASSERT_TRUE(pending->waitFor(1));
    EXPECT_EQ(errorCode(pending->first().first), 6);
    ASSERT_TRUE(active->waitFor(1));
    EXPECT_EQ(errorCode(active->first().first), 6);
    EXPECT_FALSE(active->first().second);

    // The item in progress finishes and the next one is still collected;
    // then the run stops, and answers nobody a second time.
    ASSERT_TRUE(testing::waitFor([&] { return fs::exists(host(base_ + "-a/debug-log.txt")); }, 30s));
    // The debug log shows that the cancelled run has left its item loop. The pause then gives a
    // third item or a second answer time to turn up, if one were wrongly on its way.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(seenItems(), (std::vector<int64_t>{kWaits, kWritesFile}));
    EXPECT_EQ(active->count(), 1u);
    EXPECT_EQ(pending->count(), 1u);
    // The pending request was dropped before its turn, so its output directory was never made.
    EXPECT_FALSE(fs::exists(host(base_ + "-p")));
    // The cancelled run's own directory goes after its clean-up.
    EXPECT_TRUE(testing::waitFor([&] { return !fs::exists(host(base_ + "-a")); }, 30s));
}

TEST_F(WBLogManagerTest, ARequestAddedAfterACancelWaitsForTheCancelledRun) {
    auto cancelled = std::make_shared<Answers>(), next = std::make_shared<Answers>();
    auto a = makeRequest({item(kWaits), item(kWritesFile)}, false, cancelled, "-a");
    auto b = makeRequest({item(kWritesFile)}, false, next, "-b");
    manager_->addRequest(a);
    ASSERT_TRUE(gate_.waitArrived(1));
    // The reply is optional: a null one means that the caller does not want to hear how the cancel
    // went.
    manager_->cancelRequestWithUUID(a->uuid, nullptr);
    // Added while the gate is still closed, so both the cancel and this request line up behind the
    // item in progress.
    manager_->addRequest(b);
    gate_.release();
    ASSERT_TRUE(cancelled->waitFor(1));
    ASSERT_TRUE(next->waitFor(1));
    // The cancelled run collected its next item before the new one began.
    EXPECT_EQ(seenItems(), (std::vector<int64_t>{kWaits, kWritesFile, kWritesFile}));
    EXPECT_FALSE(next->first().first);
    // Each run wrote only its own debug log.
    const auto own = linesOf(testing::readFile(host(base_ + "-b/debug-log.txt")));
    // Two lines for the new run's single item, and below four for the two items the cancelled run
    // still collected. Any other count would mean that one run wrote into the other's log.
    ASSERT_EQ(own.size(), 2u);
    const auto cancelledLines = linesOf(testing::readFile(host(base_ + "-a/debug-log.txt")));
    EXPECT_EQ(cancelledLines.size(), 4u);
}

TEST_F(WBLogManagerSlowCleanUpTest, TheCleanUpKillsTheToolsTheRunLeft) {
    auto answers = std::make_shared<Answers>();
    auto starter = item(kStartsTool);
    manager_->addRequest(makeRequest({starter}, false, answers));
    ASSERT_TRUE(answers->waitFor(1));
    ASSERT_TRUE(sleeper_);
    // The answer does not end the run's tools. The task stays in the map until the clean-up, which
    // the longer delay puts off until after this check.
    EXPECT_TRUE(manager_->task(starter->uuid()->string()));
    ASSERT_TRUE(testing::waitFor(
        [&] {
            std::lock_guard lock(mu_);
            return sleeperEnded_;
        },
        30s));
    // This and the directory are checked without waiting. Both must therefore be gone by the time
    // the killed tool's end block has run.
    EXPECT_FALSE(manager_->task(starter->uuid()->string()));
    EXPECT_FALSE(fs::exists(outputDirectory()));
}

TEST_F(WBLogManagerTest, TeardownAnswersNobodyAndKillsTheTasks) {
    auto answers = std::make_shared<Answers>(), pending = std::make_shared<Answers>();
    // The tool is started by the first item and the second holds the run at the gate, so the
    // teardown finds a task in the map and a run in progress. A further request is pending behind
    // it.
    manager_->addRequest(makeRequest({item(kStartsTool), item(kWaits), item(kWritesFile), item(kSlow)}, false,
                                     answers, "-a"));
    manager_->addRequest(makeRequest({item(kWritesFile)}, false, pending, "-p"));
    ASSERT_TRUE(gate_.waitArrived(1));
    auto done = std::make_shared<Answers>();
    // The fixture's TearDown calls this again on the same manager, so a second teardown has to
    // notify its caller too.
    manager_->teardownAndNotify([done] {
        std::lock_guard lock(done->mu);
        done->replies.emplace_back();
        done->cv.notify_all();
    });
    gate_.release();
    ASSERT_TRUE(done->waitFor(1));
    ASSERT_TRUE(testing::waitFor(
        [&] {
            std::lock_guard lock(mu_);
            return sleeperEnded_;
        },
        30s));
    ASSERT_TRUE(testing::waitFor([&] { return fs::exists(host(base_ + "-a/debug-log.txt")); }, 30s));
    // As with the cancels, a pause in which a wrong answer or a further item could still show.
    // Neither the active nor the pending request may be answered after a teardown.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(answers->count(), 0u);
    EXPECT_EQ(pending->count(), 0u);
    // The run stopped after the item that followed the teardown.
    EXPECT_EQ(seenItems(), (std::vector<int64_t>{kStartsTool, kWaits, kWritesFile}));
}

// A packet trace's end may come after its item and its run: it holds the
// manager's lifetime while it touches the task map, and the manager is
// released only once it has let go.
TEST_F(WBLogManagerTest, TheManagerIsReleasedOnlyOnceLateWorkLetsGoOfItsLifetime) {
    std::weak_ptr<const void> weak = manager_->lifetime();
    // Plays the part of the late work: as long as this strong reference exists, the manager's
    // release has to block.
    auto held = weak.lock();
    ASSERT_TRUE(held);
    std::atomic<bool> released{false};
    // The release needs a thread of its own. On this thread it would wait for `held`, which is let
    // go further down, and never return.
    std::thread release([&] {
        manager_.reset();
        released = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(released);
    held.reset();
    release.join();
    EXPECT_TRUE(released);
    // Nobody can take hold of the lifetime any more, so work that comes later finds lock() empty
    // and must leave the manager alone. TearDown sees the null manager and skips it.
    EXPECT_TRUE(weak.expired());
}

TEST_F(WBLogManagerTest, TheDispatcherDefaults) {
    // 0, 5, an unexpanded preset and ids outside the catalogue: an empty
    // receipt with equal times and error 1; 63 and 64 collect nothing.
    struct Case {
        int64_t id;
        long error;
        std::string name;
    } cases[] = {{0, 1, "None"},           {5, 1, "System Profiler"},
                 {55, 1, "For WiFi Diagnostics Extension"}, {65, 1, "<65>"},
                 {1000, 1, "<1000>"},      {-2, 1, "<-2>"},
                 {63, 0, "BEGIN Wi-Fi Default Route"},      {64, 0, "END Wi-Fi Default Route"}};
    for (const auto& c : cases) {
        WBLogDebugLog log;
        auto request = item(c.id);
        WBError error;
        // Calls the dispatcher on the test's own thread with an empty table, so no id can reach a
        // collector and what comes back is the dispatcher's default.
        auto receipt = WBCollectLogItem(*manager_, WBLogCollectorTable{}, log, request, &error);
        ASSERT_TRUE(receipt) << c.id;
        EXPECT_EQ(errorCode(error), c.error) << c.id;
        EXPECT_FALSE(receipt->relativeURLs()) << c.id;
        // The receipt refers to the very request that was passed in, not to a copy of it.
        EXPECT_EQ(receipt->request().get(), request.get());
        if (c.error) {
            EXPECT_EQ(receipt->startedAt(), receipt->completedAt()) << c.id;
        }
        const auto lines = linesOf(log.take());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(std::regex_match(lines[0], lineFor("BEGIN", c.name, request, ""))) << lines[0];
        if (c.error) {
            EXPECT_TRUE(std::regex_match(lines[1], lineFor("END", c.name, request, ", took 0\\.000000s")))
                << lines[1];
        }
        // Without an out-parameter the run simply goes on.
        EXPECT_TRUE(WBCollectLogItem(*manager_, WBLogCollectorTable{}, log, request));
    }
}

TEST_F(WBLogManagerTest, ANameOverrideNamesTheLinesAndCannotForgeOne) {
    // The name comes from the client: a line break or another control
    // character in it must not start a line of its own.
    struct Case {
        // A control character is shown as \x and two hex digits, so "a\rb" becomes a\x0db. The
        // backslash is escaped too, as \x5c; otherwise a name that really contains the text \x0a
        // would look the same as an escaped line break.
        std::string name, shown;
    } cases[] = {
        {"Connectivity (PRE)", "Connectivity (PRE)"},
        {"x\n12:00:00.000 END [spindump] [abcde], took 0.000000s", "x\\x0a12:00:00.000 END [spindump] [abcde], took 0.000000s"},
        {"a\rb\tc\x7f\x01", "a\\x0db\\x09c\\x7f\\x01"},
        {"back\\x0aslash", "back\\x5cx0aslash"},
    };
    WBLogCollectorTable table;
    table[kWritesFile] = [](WBLogCollectionContext&, const WBLogItemRequestRef& i) {
        auto r = WBBeginLogReceipt(i);
        WBEndLogReceipt(r);
        return r;
    };
    for (const auto& c : cases) {
        WBLogDebugLog log;
        auto named = item(kWritesFile, prim::dict({{kWBLogNameOverrideKey, c.name}}));
        ASSERT_TRUE(WBCollectLogItem(*manager_, table, log, named));
        const std::string text = log.take();
        const auto lines = linesOf(text);
        // One BEGIN and one closing line, whatever the name holds. With a raw line break in it,
        // each of the two would split and the count would be four.
        ASSERT_EQ(lines.size(), 2u) << text;
        EXPECT_TRUE(std::regex_match(lines[0], lineFor("BEGIN", c.shown, named, ""))) << lines[0];
        EXPECT_TRUE(std::regex_match(lines[1], lineFor("END", c.shown, named, ", took [0-9.]+s"))) << lines[1];
    }
}

// "Multiple" ----------------------------------------------------------------

prim::Ref<prim::Array> list(std::initializer_list<WBLogItemRequestRef> items) {
    auto out = prim::Array::make();
    for (const auto& i : items) out->append(i);
    return out;
}

// Compares by UUID and not by id, since two sub-items may have the same id, as in the concurrent
// case. It expects each receipt to have a request with a UUID; a null array gives an empty list.
std::vector<std::string> receiptUuids(const prim::Ref<prim::Array>& receipts) {
    std::vector<std::string> out;
    for (size_t i = 0; receipts && i < receipts->size(); ++i)
        out.push_back(receipts->get<WBLogItemReceipt>(i)->request()->uuid()->string());
    return out;
}

TEST_F(WBLogManagerTest, ASerialMultipleReportsItsSubItemsInListOrder) {
    // The slowest comes first, so list order cannot be mistaken for order of completion. The other
    // three are a plain item, one that returns none, and a preset id for which nothing is
    // collected.
    auto a = item(kSlow), b = item(kWritesFile), c = item(kNotCollected), d = item(55);
    auto multiple = item(53, prim::dict({{kWBLogRequestsKey, list({a, b, c, d})},
                                         {kWBLogRunConcurrentKey, false},
                                         {kWBLogTimeoutKey, int64_t(0)}}));
    auto receipt = collectOnly(multiple);
    ASSERT_TRUE(receipt);
    // The Multiple writes no file of its own and names none. What the sub-items wrote is named in
    // their receipts, which lie in its info.
    EXPECT_FALSE(receipt->relativeURLs());
    auto info = receipt->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getInt(kWBLogTimeoutOccurredKey), 0);
    // The sub-item that returned none is missing; the preset is not expanded.
    auto subs = info->getArray(kWBLogReceiptsKey);
    EXPECT_EQ(receiptUuids(subs), (std::vector<std::string>{a->uuid()->string(), b->uuid()->string(),
                                                              d->uuid()->string()}));
    // The sub-items wrote into the run's directory, with the run's keys.
    EXPECT_TRUE(fs::exists(outputDirectory() / "one.txt"));
    for (size_t i = 0; i < subs->size(); ++i) {
        auto configuration = subs->get<WBLogItemReceipt>(i)->request()->configuration();
        // A sub-item made without a configuration may have none afterwards, so null is accepted;
        // what must not remain is the run's output directory.
        EXPECT_FALSE(configuration && configuration->get(kWBLogOutputDirectoryKey));
    }
    // Their lines lie between the Multiple's.
    const auto lines = debugLog();
    // One line opens the Multiple, four sub-items write two each and one line closes it: 1 + 4 * 2
    // + 1. Sub-item c is the third, so its lines are 5 and 6.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_TRUE(std::regex_match(lines[0], lineFor("BEGIN", "Multiple", multiple, "")));
    EXPECT_TRUE(std::regex_match(lines[1], lineFor("BEGIN", "[ipconfig]", a, "")));
    EXPECT_TRUE(std::regex_match(lines[6], lineFor("ERROR", "[arp]", c, ", not collected")));
    EXPECT_TRUE(std::regex_match(lines[9], lineFor("END", "Multiple", multiple, ", took [0-9.]+s")));
}

// The range has to be tested before the limit is turned into a time. Not-a-number compares false
// with everything and slips past a test such as "limit <= 0", and converting it or 1e300 to an
// integer is undefined. A negative limit used as it stands would be a deadline already past.
TEST_F(WBLogManagerTest, AMultiplesTimeLimitOutsideAClocksRangeWaitsForAll) {
    // Limits a client may send: none, negative, not a number, too large for
    // a clock.
    for (double limit : {0.0, -5.0, std::nan(""), 1e300, 1e12}) {
        auto a = item(kSlow), b = item(kWritesFile);
        auto multiple = item(53, prim::dict({{kWBLogRequestsKey, list({a, b})}, {kWBLogTimeoutKey, limit}}));
        WBLogDebugLog log;
        auto receipt = WBCollectLogItem(*manager_, WBMakeLogCollectorTable(), log, multiple);
        ASSERT_TRUE(receipt) << limit;
        EXPECT_EQ(receipt->info()->getInt(kWBLogTimeoutOccurredKey), 0) << limit;
    }
}

TEST_F(WBLogManagerTest, AConcurrentMultipleRunsItsSubItemsTogether) {
    // Two sub-items that each wait for the other: only together do they end.
    auto a = item(kMeets), b = item(kMeets);
    auto multiple = item(53, prim::dict({{kWBLogRequestsKey, list({a, b})},
                                         {kWBLogRunConcurrentKey, true},
                                         {kWBLogNameOverrideKey, "Connectivity (PRE)"},
                                         {kWBLogTimeoutKey, int64_t(4000)}}));
    auto receipt = collectOnly(multiple);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->info()->getInt(kWBLogTimeoutOccurredKey), 0);
    EXPECT_EQ(receipt->info()->getArray(kWBLogReceiptsKey)->size(), 2u);
    // Together the two meet at once and finish quickly. One after the other, the first alone would
    // take its 5 s, so 3 s separates the two ways clearly.
    EXPECT_LT(receipt->completedAt().value_or(0) - receipt->startedAt().value_or(0), 3.0);
    const auto lines = debugLog();
    // Two lines of the Multiple and two for each sub-item. The four in the middle may come in
    // either order because the sub-items run at once, so just the first and the last line are
    // matched.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(std::regex_match(lines[0], lineFor("BEGIN", "Connectivity (PRE)", multiple, "")));
    EXPECT_TRUE(std::regex_match(lines[5], lineFor("END", "Connectivity (PRE)", multiple, ", took [0-9.]+s")));
}

TEST_F(WBLogManagerTest, AMultiplePastItsTimeLimitClosesWithTimeout) {
    auto quick = item(kWritesFile), stuck = item(kWaits);
    auto multiple = item(53, prim::dict({{kWBLogRequestsKey, list({quick, stuck})},
                                         {kWBLogRunConcurrentKey, true},
                                         {kWBLogNameOverrideKey, "Connectivity (POST)"},
                                         {kWBLogTimeoutKey, int64_t(300)}}));
    auto receipt = collectOnly(multiple);
    ASSERT_TRUE(receipt);
    // The receipt still arrives without an error: a Multiple past its limit counts as collected,
    // with this flag set and the receipts that were ready in time.
    EXPECT_EQ(receipt->info()->getInt(kWBLogTimeoutOccurredKey), 1);
    // Only what had finished by then.
    EXPECT_EQ(receiptUuids(receipt->info()->getArray(kWBLogReceiptsKey)),
              (std::vector<std::string>{quick->uuid()->string()}));
    const double took = receipt->completedAt().value_or(0) - receipt->startedAt().value_or(0);
    // The limit is in milliseconds, so 300 means 0.3 s. The bound lies 10 ms lower to leave room
    // for rounding between clocks, and the upper one shows that the Multiple did not wait for the
    // gate.
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 5.0);
    const auto lines = debugLog();
    // The number of lines is left open, since the stuck sub-item has no end yet. What counts is
    // that the Multiple's own TIMEOUT line comes last.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), lineFor("TIMEOUT", "Connectivity (POST)", multiple, ", took [0-9.]+s")))
        << lines.back();
    // The sub-item left behind still ends, and the manager waits for it
    // when it goes (TearDown opens the gate).
}

} // namespace
} // namespace tessel::brisance

namespace tessel::brisance {
namespace {

TEST(WBLogItemRequestInternal, IsItsUUIDAndDescribesItsFields) {
    WBLogItemRequestInternal a, b;
    a.uuid = prim::UUID::parse("00000000-0000-4000-8000-0000000000AA");
    b.uuid = prim::UUID::parse("00000000-0000-4000-8000-0000000000aa");
    // Set on one side only, to show that equality and hash rest on the UUID and ignore the other
    // fields. The two UUIDs differ just in letter case, which parsing evens out.
    b.compress = true;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    b.uuid = prim::UUID::random();
    EXPECT_FALSE(a == b);

    // Missing fields print as "(null)" and are not left out, the UUID comes out in capitals, and
    // the text ends with a newline even when there are no requests.
    EXPECT_EQ(a.description(), "UUID: 00000000-0000-4000-8000-0000000000AA\nOutputURL: (null)\n"
                               "AdditionalLog: (null)\nRequests:\n");
    a.outputURL = gnd::GndURLValue::fileURL("/var/run/WiFiDiagnostics-X.tgz");
    a.itemRequests = prim::Array::make();
    a.itemRequests->append(WBMakeLogItemRequest(3));
    a.itemRequests->append(WBMakeLogItemRequest(55));
    const auto lines = linesOf(a.description());
    // Four fixed lines and one for each of the two items. As linesOf drops text that is not
    // terminated, the last item's line must end with a newline too.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "OutputURL: " + a.outputURL->description());
    EXPECT_EQ(lines[3], "Requests:");
    EXPECT_EQ(lines[4], a.itemRequests->at(0)->description());
}

} // namespace
} // namespace tessel::brisance

namespace tessel::brisance {
namespace {

TEST(WBLogSystemPath, PathsBelowTheRootLoseTheRoot) {
    EXPECT_EQ(WBLogSystemPath(paths::root() / "var/run/WiFiDiagnostics-X"), "/var/run/WiFiDiagnostics-X");
    // A path outside the root is returned unchanged, and that is no error.
    EXPECT_EQ(WBLogSystemPath("/elsewhere/x"), "/elsewhere/x");
    // This begins with the root's text but climbs out of it: "tmp/.." is the root and the next
    // ".." its parent. Cutting off the prefix would turn it into a wrong system path, so it comes
    // back as it was, not even normalized.
    EXPECT_EQ(WBLogSystemPath(paths::root() / "tmp/../.."), (paths::root() / "tmp/../..").string());
}

TEST(WBLogFileName, AnOverrideIsTakenOnlyAsOnePlainName) {
    struct Case {
        // None here means an item without any configuration, which is a different case from an
        // override that is present but empty. Both end with the default name.
        std::optional<std::string> override;
        std::string name;
    } cases[] = {
        {std::nullopt, "netstat.txt"},
        {"netstat-PRE.txt", "netstat-PRE.txt"},
        {"", "netstat.txt"},
        {"..", "netstat.txt"},
        {".", "netstat.txt"},
        {"../../etc/passwd", "netstat.txt"},
        {"sub/netstat.txt", "netstat.txt"},
        {"/var/run/x", "netstat.txt"},
        {std::string("a\0b", 3), "netstat.txt"},
    };
    // An unfit override is not repaired: "sub/netstat.txt" is not cut down to its last part but
    // replaced by the default. The name with a zero byte is built with its length of 3, because as
    // a plain C string it would end at "a" and pass as a good name.
    for (const auto& c : cases) {
        auto item = WBMakeLogItemRequest(3);
        if (c.override) item->setConfiguration(prim::dict({{kWBLogFileNameOverrideKey, *c.override}}));
        EXPECT_EQ(WBLogFileName(item, "netstat.txt"), c.name) << c.override.value_or("(none)");
    }
}

// A log file is written whole into the item's output directory and named in
// its receipt; a write that fails (here a full disk) is a failure and names
// nothing, as does an item without an output directory.
TEST(WBWriteLogFile, OnlyAFileWrittenWholeIsNamedInTheReceipt) {
    const auto directory = testing::testRoot() / "write-log-file";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    auto item = WBMakeLogItemRequest(3);
    // The directory is given as a string here, while the manager puts in a file URL, so the writer
    // has to accept both forms.
    item->setConfiguration(prim::dict({{kWBLogOutputDirectoryKey, directory.string()}}));

    auto receipt = WBBeginLogReceipt(item);
    ASSERT_TRUE(WBWriteLogFile(item, receipt, "netstat.txt", "routes\n"));
    std::ifstream in(directory / "netstat.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "routes\n");
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"netstat.txt"});

    // On Linux /dev/full can be opened for writing, but writes to it fail with "no space left".
    // The link makes it the item's output file, so the failure comes after a successful open.
    std::filesystem::create_symlink("/dev/full", directory / "full.txt");
    // 65,536 bytes in one go. The result has to reflect whether the data was really written,
    // including what is still buffered until the file is flushed or closed.
    EXPECT_FALSE(WBWriteLogFile(item, receipt, "full.txt", std::string(64 * 1024, 'x')));
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"netstat.txt"}) << "a failed write is named";

    // No configuration, hence no output directory. The write is refused and not sent to some
    // default place such as the current directory.
    auto nowhere = WBMakeLogItemRequest(3);
    auto empty = WBBeginLogReceipt(nowhere);
    EXPECT_FALSE(WBWriteLogFile(nowhere, empty, "netstat.txt", "routes\n"));
    EXPECT_TRUE(WBLogReceiptFiles(empty).empty());
}

} // namespace
} // namespace tessel::brisance
