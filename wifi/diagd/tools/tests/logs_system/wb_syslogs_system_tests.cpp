// The system-log items against the running system: the event history of a
// status manager over the simulated Wi-Fi driver while a network is joined,
// the crash report of a process that ended, and the system log the
// platform's log wrote, through the platform's tools.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

#include "platform/base/paths.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/systools/systools.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/diagd/engine/wb_ping_result.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/tests/wb_log_test_context.h"
#include "wifi/diagd/tools/wb_syslogs_texts.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/system/join_network.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::brisance::status::WBStatusManager;

// Sets up link events, a crash report and a log entry, collects the matching item and compares its
// files with what was put in. host() turns a path as the tools see it into the place where the
// test can read it. The fixture keeps its own driver session for joining networks, next to the
// manager whose events are under test. Waits on the driver's monitor go through runUntil(), which
// turns this thread's run loop, and the manager's own work is awaited with waitForQueue().
fs::path host(const std::string& systemPath) { return gnd::GndTask::systemPath(systemPath); }

// Keeps the run loop turning while it waits; a plain sleep would hold up the work on the main
// queue. False means that 30 seconds passed without the condition coming true.
bool runUntil(const std::function<bool()>& condition) {
    return runloop::RunLoop::current().runUntil(condition, std::chrono::seconds(30));
}

// Runs what the main queue holds (the driver's event monitor is set up and
// taken down there).
void drainMainQueue() {
    // The main queue runs its blocks in order, so once this last one has set the flag, everything
    // queued before it has run.
    bool done = false;
    dispatch::Queue::main()->async([&] { done = true; });
    runUntil([&] { return done; });
}

class WBSyslogsSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = wifidriver::startSimulatedDriver("basic.plist");
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        ASSERT_EQ(Corvex80211BindToInterface(session_, prim::str("en0").get()), 0);
        manager_ = WBStatusManager::init();
        ASSERT_TRUE(manager_);
        source_ = ::brisance::status::WBMakeStatusManagerSource(manager_);
        ASSERT_TRUE(source_);
        context_ = std::make_unique<WBLogTestContext>(source_);
        ASSERT_TRUE(systools::install(paths::root()));
        // Named after the case, so no two cases share a folder. It is a path inside the system, to
        // be passed through host() before the test touches it.
        out_ = std::string("/var/run/syslogs-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(host(out_));
        fs::create_directories(host(out_));
    }
    void TearDown() override {
        if (manager_) {
            // Holds the interface while the manager stops watching it. Stopping is requested
            // first, the manager's queue is then waited for, and the run loop turns until the
            // monitor is gone, all before the manager is released.
            auto wifi = manager_->wifi();
            manager_->stopEventMonitoring();
            manager_->waitForQueue();
            if (wifi) runUntil([&] { return !wifi->isMonitoringEvents(); });
            drainMainQueue();
        }
        context_.reset();
        source_.reset();
        manager_.reset();
        if (session_) Corvex80211Close(session_);
        fs::remove_all(host(out_));
        testing::stopLauncher();
    }

    WBLogItemReceiptRef collect(int64_t id) { return context_->collectLogItem(WBLogTestContext::item(id, out_)); }
    std::string output(const std::string& name) { return testing::readFile(host(out_) / name); }
    bool recorded(int64_t id) {
        for (const auto& e : manager_->eventHistory())
            if (e->eventID() == id) return true;
        return false;
    }

    std::unique_ptr<testing::HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
    std::shared_ptr<WBStatusManager> manager_;
    std::shared_ptr<WBStatusSource> source_;
    std::unique_ptr<WBLogTestContext> context_;
    std::string out_;
};

TEST_F(WBSyslogsSystemTest, TheEventHistoryTellsOfTheLinkTheNetworkAndThePings) {
    ASSERT_EQ(corvex80211_test::joinOpenNetwork(session_, "CoffeeShop"), 0);
    manager_->startEventMonitoring();
    manager_->waitForQueue();
    auto wifi = manager_->wifi();
    ASSERT_TRUE(wifi);
    ASSERT_TRUE(runUntil([&] { return wifi->isMonitoringEvents(); }));
    drainMainQueue();

    // The link drops, and the network is joined again.
    ASSERT_EQ(wifidriver::control("drop en0 7"), 0);
    // The drop has to be recorded before the network is joined again, so that the history holds
    // the link going down ahead of it coming up.
    ASSERT_TRUE(runUntil([&] { return recorded(22); }));
    ASSERT_EQ(corvex80211_test::joinOpenNetwork(session_, "CoffeeShop"), 0);
    ASSERT_TRUE(runUntil([&] { return recorded(20) && recorded(25); }));
    // The history holds still while it is compared with the file.
    manager_->stopEventMonitoring();
    manager_->waitForQueue();
    ASSERT_TRUE(runUntil([&] { return !wifi->isMonitoringEvents(); }));
    // Events taken in just before monitoring ended may still be waiting on the manager's queue;
    // this lets them into the history before the comparison.
    manager_->waitForQueue();
    // A ping result, as the engine records it.
    auto ping = WBPingResult::make();
    ping->setInterfaceName("en0");
    ping->setAddress("192.0.2.1");
    // These values show the two decimals of the text: 1.25 becomes 1.25ms, 9.5 becomes 9.50ms and
    // a loss of 0 becomes 0.00%.
    ping->setMin(1.25);
    ping->setMax(9.5);
    ping->setPacketLoss(0);
    auto event = WBEvent::make();
    event->setEventID(34);
    event->setTimestamp(WBLogNow());
    event->setInfo(prim::dict({{"PingResult", ping}}));
    source_->addEventToHistory(event);
    manager_->waitForQueue();

    auto receipt = collect(50);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"event_history.txt"});
    const std::string text = output("event_history.txt");
    const size_t down = text.find(" Wi-Fi Link: if=en0 link=DOWN reason=7 ");
    // The search starts at the drop, so an earlier link-up does not count. If the drop is missing,
    // down is npos and this finds nothing either.
    const size_t up = text.find(" Wi-Fi Link: if=en0 link=UP ", down);
    EXPECT_NE(down, std::string::npos) << text;
    EXPECT_NE(up, std::string::npos) << text;
    EXPECT_NE(text.find(" Wi-Fi BSSID: if=en0 bssid="), std::string::npos) << text;
    EXPECT_EQ(text.find("bssid=(null)"), std::string::npos) << text;
    EXPECT_NE(text.find(" Wi-Fi Link Quality: if=en0 rssi=-"), std::string::npos) << text;
    EXPECT_NE(text.find(" Ping: if=en0 addr=192.0.2.1 min=1.25ms max=9.50ms loss=0.00%\n"), std::string::npos)
        << text;
    // One line per event with a text, each headed by its time, oldest first.
    size_t lines = 0, last = 0;
    for (const auto& e : manager_->eventHistory()) {
        if (!WBEventHistoryText(*e)) continue;
        const std::string line = context_->timeText(e->timestamp().value_or(0)) + " " + *WBEventHistoryText(*e) + "\n";
        // Starting after the previous match makes the order count, and makes two equal lines need
        // two places in the text.
        const size_t at = text.find(line, last);
        ASSERT_NE(at, std::string::npos) << line;
        last = at + line.size();
        ++lines;
    }
    EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), lines);
}

TEST_F(WBSyslogsSystemTest, TheCrashOfAProcessEndsUpInTheCrashFolder) {
    // A process that ends on a crash leaves its report behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit, so it runs none of the exit handlers and flushes none of the
    // buffered output it copied from the test.
    if (child == 0) {
        const auto report = crashreporter::writeCrashReport("SIGSEGV", 11);
        ::_exit(report.empty() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::path report;
    // The folder may hold reports of other processes. The brackets keep the pid whole: [123] does
    // not match inside [1234].
    for (const auto& e : fs::directory_iterator(crashreporter::crashLogDir()))
        if (testing::readFile(e.path()).find("[" + std::to_string(child) + "]") != std::string::npos) report = e.path();
    ASSERT_FALSE(report.empty());
    // A report cut short before its first line ends is left out.
    const fs::path cut = crashreporter::crashLogDir() / "cut-short.ips";
    { std::ofstream(cut) << "{\"app_name\":\"cut\""; }

    auto receipt = collect(35);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"crashes_and_spins"});
    // The report keeps its stem and changes its extension, so name.ips is collected as name.crash.
    const std::string crash = output("crashes_and_spins/" + report.stem().string() + ".crash");
    EXPECT_EQ(crash.rfind("Process:", 0), 0u) << crash;
    EXPECT_NE(crash.find("[" + std::to_string(child) + "]"), std::string::npos);
    EXPECT_NE(crash.find("Reason:          SIGSEGV"), std::string::npos);
    EXPECT_FALSE(fs::exists(host(out_) / "crashes_and_spins/cut-short.crash"));
    fs::remove(cut);
    fs::remove(report);
}

TEST_F(WBSyslogsSystemTest, TheSystemLogHoldsWhatTheSystemLogged) {
    static const log::Logger kLog("com.corvex.wifibrisance", "tests");
    // The pid sets this run's entry apart from those that earlier runs left in the log.
    const std::string mark = "syslogs-mark-" + std::to_string(::getpid());
    kLog.error("%{public}s", mark.c_str());
    auto receipt = collect(31);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), (std::vector<std::string>{"syslog.csl", "system.logarchive"}));
    EXPECT_NE(output("syslog.csl").find(mark), std::string::npos);
    bool inArchive = false;
    // The mark may be in any file of the archive; once it is found, the rest are not read.
    for (const auto& e : fs::directory_iterator(host(out_) / "system.logarchive"))
        inArchive = inArchive || testing::readFile(e.path()).find(mark) != std::string::npos;
    EXPECT_TRUE(inArchive);
}

} // namespace
} // namespace tessel::brisance
