// The dropped-connection monitor over a real status manager (no Wi-Fi
// interface: no network name) and a diagnostics manager of the test that
// answers scripted failures; time moves only when the test says.
#include "wifi/diagd/diagnostics/wb_wifi_connection_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "wifi/diagd/diagnostics/wb_debug_manager.h"
#include "wifi/diagd/engine/wb_manager_factories.h"
#include "wifi/diagd/diagnostics/tests/wb_connection_monitor_support.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"

namespace tessel::brisance {
namespace {

using namespace std::chrono_literals;
using monitor_test::ManualClock;
using monitor_test::ScriptedDiagnostics;
using testing::waitFor;

// The order counts as well as the ids: the set tests and cycle() compare whole vectors, so a
// reordered set fails just like a missing test. The follow-up set is the initial one with test 23
// added before 32.
const std::vector<int64_t> kInitial = {52, 3, 6, 7, 9, 11, 32};
const std::vector<int64_t> kFollowup = {52, 3, 6, 7, 9, 11, 23, 32};

// Builds a result list holding only the given tests, in the given order, for checks that need less
// than a full set.
prim::Ref<prim::Array> results(std::initializer_list<std::pair<int64_t, bool>> outcomes) {
    auto out = prim::Array::make();
    for (auto [id, passed] : outcomes) {
        auto r = WBDiagnosticsTestResult::make();
        r->setTestID(id);
        r->setDidPass(passed);
        out->append(r);
    }
    return out;
}

// Reasons don't follow the numeric order of test ids, so the table fixes the mapping. Tests 9 and
// 7 failing together give reasons 4 and 5, and the smaller, 4, wins although 9 is the larger id.
// Tests 23 and 32 have no reason: failing alone they give 0, and beside test 6 they leave its
// reason 3 untouched.
TEST(WiFiDropReasonTest, TheSmallestReasonOfTheFailedTestsWins) {
    struct Case {
        const char* name;
        std::set<int64_t> failing;
        int64_t reason;
    };
    const Case cases[] = {
        {"nothing failed", {}, 0},
        {"link", {52}, 1},
        {"ping LAN", {3}, 2},
        {"ping WAN", {6}, 3},
        {"reachability", {9}, 4},
        {"DNS", {7}, 5},
        {"retrieval", {11}, 6},
        {"reachability outranks DNS", {9, 7}, 4},
        {"link outranks everything", {52, 3, 6, 7, 9, 11}, 1},
        {"retrieval and DNS", {11, 7}, 5},
        {"poor signal alone", {32}, 0},
        {"congestion and poor signal", {23, 32}, 0},
        {"a reason beside tests without one", {23, 6, 32}, 3},
    };
    for (const auto& c : cases) {
        auto list = prim::Array::make();
        // Each case gets a result for the whole follow-up set, with passes for the tests not named
        // in it, so passed results must add no reason of their own.
        for (int64_t id : kFollowup) {
            auto r = WBDiagnosticsTestResult::make();
            r->setTestID(id);
            r->setDidPass(!c.failing.count(id));
            list->append(r);
        }
        EXPECT_EQ(WBWiFiDropReasonForResults(list), c.reason) << c.name;
    }
    EXPECT_EQ(WBWiFiDropReasonForResults(nullptr), 0) << "no results";
    EXPECT_EQ(WBWiFiDropReasonForResults(results({{52, true}, {3, true}})), 0);
    // A result without an id, or a value that is no result, gives nothing.
    auto odd = prim::array({prim::str("not a result")});
    odd->append(WBDiagnosticsTestResult::make());
    EXPECT_EQ(WBWiFiDropReasonForResults(odd), 0);
}

TEST(WiFiConnectionMonitorSetsTest, TheTwoSetsInTheirOrderWithoutConfiguration) {
    auto ids = [](const prim::Ref<prim::Array>& tests) {
        std::vector<int64_t> out;
        for (const auto& v : *tests) {
            auto t = prim::cast<WBDiagnosticsTestRequest>(v);
            EXPECT_FALSE(t->configuration());
            // A request without an id becomes -1, which is in neither expected set, so it shows up
            // as a mismatch.
            out.push_back(t->testID().value_or(-1));
        }
        return out;
    };
    EXPECT_EQ(ids(WBWiFiConnectionMonitor::__initialTests()), kInitial);
    EXPECT_EQ(ids(WBWiFiConnectionMonitor::__followupTests()), kFollowup);
}

// Runs the monitor on its own queue while the test thread drives clock_ and diagnostics_. Work on
// that queue finishes later than the call that caused it, so a test must wait for a pending timer
// or a request, or call settle(), before it checks anything.
class WiFiConnectionMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::brisance::status::WBStatusManagerOptions options;
        // An empty interface pointer leaves the status manager without a network, which is why the
        // events here carry no interface name.
        options.makeWiFiInterface = [](const ::brisance::status::WiFiInterfaceHooks&) {
            return std::shared_ptr<::brisance::status::WBWiFiInterface>();
        };
        source_ = ::brisance::status::WBMakeStatusManagerSource(std::move(options));
        ASSERT_TRUE(source_);
        // The monitor gets a plain pointer to diagnostics_, so the fixture has to keep that object
        // alive longer than the monitor.
        monitor_ = WBWiFiConnectionMonitor::create(source_, &diagnostics_, clock_.clock());
        ASSERT_TRUE(monitor_);
        monitor_->setCallback(recorder_.callback());
    }
    // Also called by hand between scenarios, and after tests that have already released the
    // replies or destroyed the monitor, so both steps have to bear repeating.
    void TearDown() override {
        diagnostics_.release();
        monitor_.reset();
    }

    std::vector<WBEventRef> events() { return recorder_.events(); }
    std::vector<int64_t> reasons() {
        std::vector<int64_t> out;
        // An event without a reason reads as -1, which can't be mistaken for 0, the value for no
        // reason.
        for (const auto& e : events()) out.push_back(e->info()->getInt("WiFiDropReason").value_or(-1));
        return out;
    }
    // Waits until the monitor queue has run what was queued so far.
    void settle() { monitor_->queue()->sync([] {}); }
    bool waitForPending() {
        return waitFor([&] { return clock_.pendingCount() > 0; }, 10s);
    }
    // The count runs over the whole test and never restarts per cycle, so callers pass a total,
    // such as the count before a cycle plus one.
    bool waitForRequests(size_t n) {
        return waitFor([&] { return diagnostics_.requestCount() >= n; }, 10s);
    }

    // One cycle: the timer fires, the initial set fails `initial`; when
    // `followup` is given the monitor must ask for it two seconds later. The
    // cycle has ended once the next one is armed ten seconds ahead.
    void cycle(std::set<int64_t> initial, std::optional<std::set<int64_t>> followup) {
        const size_t before = diagnostics_.requestCount();
        // Failures are scripted before the timer fires, one set per request and used in order: the
        // first answers the initial set, the second the follow-up.
        diagnostics_.script(std::move(initial));
        if (followup) diagnostics_.script(*followup);
        ASSERT_TRUE(waitForPending());
        clock_.advanceToNext();
        ASSERT_TRUE(waitForRequests(before + 1));
        EXPECT_EQ(diagnostics_.requests().back(), kInitial);
        // A request being counted doesn't mean its reply has been handled. The next armed timer
        // shows that it has, and its delay tells which way the monitor went: 2 for a follow-up, 10
        // for the next cycle.
        ASSERT_TRUE(waitForPending());
        if (followup) {
            ASSERT_EQ(clock_.pendingDelays(), std::vector<double>{2}) << "the follow-up waits two seconds";
            clock_.advanceToNext();
            ASSERT_TRUE(waitForRequests(before + 2));
            EXPECT_EQ(diagnostics_.requests().back(), kFollowup);
            ASSERT_TRUE(waitForPending());
        }
        // Callers read the events and the cached reason as soon as this returns, so the monitor
        // has to be done with the reason by the time it arms the next cycle.
        ASSERT_EQ(clock_.pendingDelays(), std::vector<double>{10}) << "the next cycle in ten seconds";
        EXPECT_EQ(diagnostics_.requestCount(), before + (followup ? 2 : 1));
    }

    // Starts a cycle whose initial set fails `failing` and keeps the
    // manager's reply back.
    void startHeldCycle(std::set<int64_t> failing) {
        start();
        diagnostics_.script(std::move(failing));
        // Holding has to begin before the timer fires, or the reply could get through before the
        // test acts.
        diagnostics_.hold();
        clock_.advanceToNext();
        ASSERT_TRUE(waitFor([&] { return diagnostics_.heldCount() == 1; }, 10s));
    }

    void start() {
        monitor_->startMonitoring();
        // Starting takes effect on the monitor queue, so the timer may not be armed yet when
        // startMonitoring() returns.
        ASSERT_TRUE(waitForPending());
        EXPECT_EQ(clock_.pendingDelays(), std::vector<double>{0}) << "a start fires the timer at once";
    }

    ManualClock clock_;
    ScriptedDiagnostics diagnostics_;
    std::shared_ptr<WBStatusSource> source_;
    std::unique_ptr<WBWiFiConnectionMonitor> monitor_;
    monitor_test::EventRecorder recorder_;
};

TEST_F(WiFiConnectionMonitorTest, CreationNeedsBothManagers) {
    EXPECT_FALSE(WBWiFiConnectionMonitor::create(nullptr, &diagnostics_));
    EXPECT_FALSE(WBWiFiConnectionMonitor::create(source_, nullptr));
    EXPECT_FALSE(monitor_->isMonitoring());
    EXPECT_FALSE(monitor_->isPaused());
    EXPECT_EQ(clock_.pendingCount(), 0u) << "the timer is idle until a start";
}

TEST_F(WiFiConnectionMonitorTest, EventsOncePerNewReason) {
    using Set = std::set<int64_t>;
    using Cycle = std::pair<Set, std::optional<Set>>;
    // In a cycle, the first set fails in the initial run and the second in the follow-up. An empty
    // second set and nullopt differ: the empty set means the follow-up is asked for and passes,
    // nullopt means it must not be asked for at all.
    struct Scenario {
        const char* name;
        std::vector<Cycle> cycles;
        std::vector<int64_t> events;
    };
    // In the fourth scenario the first cycle reports 2, the second has a follow-up that passes and
    // so resets the reason to 0, and the third reports 2 again, giving {2, 2}. In the last one the
    // initial failure stands for reason 3, but the follow-up finds 5 and only 5 is reported.
    const Scenario scenarios[] = {
        {"a link that stays down raises one event",
         {{{52}, Set{52}}, {{52}, Set{52}}, {{52}, Set{52}}},
         {1}},
        {"a failure moving from ping LAN to ping WAN raises a second event",
         {{{3}, Set{3}}, {{6}, Set{6}}},
         {2, 3}},
        {"after a cycle that found nothing the failure is reported again",
         {{{3}, Set{3}}, {{}, std::nullopt}, {{3}, Set{3}}},
         {2, 2}},
        {"a failure the follow-up no longer sees raises nothing and resets the reason",
         {{{3}, Set{3}}, {{3}, Set{}}, {{3}, Set{3}}},
         {2, 2}},
        {"reachability and DNS failing give reason 4", {{{9, 7}, Set{9, 7}}}, {4}},
        {"a poor signal alone asks for no follow-up", {{{32}, std::nullopt}}, {}},
        {"congestion in the follow-up gives no reason", {{{6}, Set{23, 32}}}, {}},
        {"the follow-up's reason is the one reported", {{{6}, Set{7}}}, {5}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A fresh monitor per scenario keeps the last reason of one from silencing the first event
        // of the next. The old monitor goes first, so that it can't add to the recorder or the
        // clock after they are cleared.
        TearDown();
        recorder_.clear();
        clock_.clear();
        SetUp();
        start();
        for (const auto& [initial, followup] : s.cycles) {
            cycle(initial, followup);
            // A fatal assertion inside cycle() only leaves cycle() itself, so the loop has to
            // check for it and stop.
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(reasons(), s.events);
    }
}

TEST_F(WiFiConnectionMonitorTest, TheEventCarriesTheReasonAndTheTime) {
    start();
    cycle({7}, std::set<int64_t>{7});
    auto list = events();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->eventID(), 35);
    // The times match exactly because the clock hasn't moved since it fired the follow-up.
    EXPECT_EQ(list[0]->timestamp(), clock_.now());
    auto info = list[0]->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getInt("WiFiDropReason"), 5);
    // Without a Wi-Fi interface there is no name and no network to look up.
    EXPECT_FALSE(info->contains("InterfaceName"));
    EXPECT_FALSE(info->contains("DiagnosticsTestResults"));
    EXPECT_EQ(diagnostics_.historyReads(), 0u);
    EXPECT_EQ(monitor_->cachedReason(), 5);
}

TEST_F(WiFiConnectionMonitorTest, AMissingCallbackDropsTheEventButKeepsTheReason) {
    monitor_->setCallback(nullptr);
    EXPECT_FALSE(monitor_->callback());
    start();
    cycle({52}, std::set<int64_t>{52});
    EXPECT_EQ(monitor_->cachedReason(), 1);
    monitor_->setCallback(recorder_.callback());
    // Reason 1 was cached in the first cycle though nobody received it, so this cycle counts as a
    // repeat even with a callback in place.
    cycle({52}, std::set<int64_t>{52});
    EXPECT_TRUE(events().empty()) << "the same reason is not reported later";
}

TEST_F(WiFiConnectionMonitorTest, StartTwiceRunsOneCycle) {
    monitor_->startMonitoring();
    monitor_->startMonitoring();
    settle();
    // One pending entry, not two: the second start must not arm another timer.
    EXPECT_EQ(clock_.pendingDelays(), std::vector<double>{0});
    EXPECT_TRUE(monitor_->isMonitoring());
}

TEST_F(WiFiConnectionMonitorTest, StopMakesTheTimerIdle) {
    start();
    cycle({}, std::nullopt);
    monitor_->stopMonitoring();
    settle();
    EXPECT_FALSE(monitor_->isMonitoring());
    // Ten seconds is exactly when the next cycle was due, so a timer still armed would fire here.
    clock_.advance(10);
    settle();
    EXPECT_EQ(diagnostics_.requestCount(), 1u) << "the armed cycle does not run";
}

TEST_F(WiFiConnectionMonitorTest, ACycleInFlightWhenStoppedEndsWithoutEffect) {
    startHeldCycle({52});
    monitor_->stopMonitoring();
    settle();
    diagnostics_.release();
    // The order matters: first the diagnostics queue drains, so the released reply has been passed
    // on, then the monitor queue, so it has been handled. Checking earlier could pass before the
    // reply arrived.
    diagnostics_.queue()->sync([] {});
    settle();
    EXPECT_EQ(clock_.pendingCount(), 0u) << "no follow-up and no next cycle";
    EXPECT_TRUE(events().empty());
}

TEST_F(WiFiConnectionMonitorTest, APauseDuringTheFollowupDelayEndsTheCycle) {
    start();
    diagnostics_.script({3});
    clock_.advanceToNext();
    ASSERT_TRUE(waitForRequests(1));
    // The timer pending here is the two-second follow-up delay, so the pause falls between the two
    // sets.
    ASSERT_TRUE(waitForPending());
    monitor_->pauseMonitoring();
    settle();
    EXPECT_TRUE(monitor_->isPaused());
    clock_.advance(2);
    settle();
    EXPECT_EQ(diagnostics_.requestCount(), 1u) << "no follow-up while paused";
    EXPECT_EQ(clock_.pendingCount(), 0u);
}

TEST_F(WiFiConnectionMonitorTest, ResumeAfterTenSecondsStartsTheNextCycleElevenSecondsLater) {
    start();
    cycle({}, std::nullopt);
    monitor_->pauseMonitoring();
    settle();
    EXPECT_TRUE(monitor_->isPaused());
    clock_.advance(10);
    settle();
    EXPECT_EQ(diagnostics_.requestCount(), 1u) << "the armed cycle does not run while paused";

    monitor_->resumeMonitoringAfter(10);
    settle();
    // Eleven is the ten seconds of the remaining pause plus one second before the cycle starts.
    // The steps below look at both moments: at 10.5 the pause is over but nothing has run, at 11
    // the request goes out.
    EXPECT_EQ(clock_.pendingDelays(), std::vector<double>{11});
    // A later resume with a longer delay changes nothing.
    monitor_->resumeMonitoringAfter(20);
    settle();
    EXPECT_EQ(clock_.pendingDelays(), std::vector<double>{11});
    clock_.advance(10.5);
    settle();
    EXPECT_FALSE(monitor_->isPaused()) << "the pause ended after ten seconds";
    EXPECT_EQ(diagnostics_.requestCount(), 1u);
    clock_.advance(0.5);
    ASSERT_TRUE(waitForRequests(2));
}

TEST_F(WiFiConnectionMonitorTest, AShorterResumeReplacesALongerOne) {
    start();
    cycle({}, std::nullopt);
    monitor_->pauseMonitoring();
    monitor_->resumeMonitoringAfter(30);
    // With the extra second, the two resumes would start a cycle at 31 and at 6 seconds. Advancing
    // by 6 must run the shorter one, and the further 25 reach the moment of the one it replaced,
    // which must not bring the pause back.
    monitor_->resumeMonitoringAfter(5);
    settle();
    // The timer is one-shot: the second arming wins; the first is stale.
    clock_.advance(6);
    ASSERT_TRUE(waitForRequests(2));
    clock_.advance(25);
    settle();
    EXPECT_FALSE(monitor_->isPaused());
}

TEST_F(WiFiConnectionMonitorTest, ResumeOnAStoppedMonitorDoesNothing) {
    monitor_->pauseMonitoring();
    monitor_->resumeMonitoringAfter(10);
    settle();
    EXPECT_EQ(clock_.pendingCount(), 0u);
    EXPECT_TRUE(monitor_->isPaused()) << "a pause holds also when not monitoring";
    EXPECT_FALSE(monitor_->isMonitoring());
}

TEST_F(WiFiConnectionMonitorTest, TheLastReasonSurvivesAPause) {
    start();
    cycle({6}, std::set<int64_t>{6});
    // Two sets are scripted because the cycle after the pause makes two requests, the third and
    // fourth of the test.
    diagnostics_.script({6});
    diagnostics_.script({6});
    monitor_->pauseMonitoring();
    monitor_->resumeMonitoringAfter(10);
    settle();
    clock_.advance(11);
    ASSERT_TRUE(waitForRequests(3));
    ASSERT_TRUE(waitForPending());
    clock_.advanceToNext();
    ASSERT_TRUE(waitForRequests(4));
    // Once the next cycle is armed, the follow-up's reason has been compared with the one kept
    // from before the pause, so a second event would already be recorded.
    ASSERT_TRUE(waitForPending());
    EXPECT_EQ(reasons(), std::vector<int64_t>{3}) << "a failure lasting through the pause is reported once";
}

TEST_F(WiFiConnectionMonitorTest, RunningASetAnswersTheReasonOnTheMonitorQueue) {
    diagnostics_.script({11, 7});
    // The reply arrives on the monitor queue while the test thread polls, so the shared values are
    // guarded. Both are written under one lock, so seeing the reason set means onQueue is set too.
    std::mutex m;
    std::optional<int64_t> reason;
    bool onQueue = false;
    monitor_->__runDiagnosticsTests(WBWiFiConnectionMonitor::__initialTests(),
                                    [&](int64_t r, prim::Ref<prim::Array> list) {
                                        std::lock_guard l(m);
                                        reason = r;
                                        onQueue = dispatch::Queue::current() == monitor_->queue();
                                        EXPECT_EQ(list->size(), kInitial.size());
                                    });
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard l(m);
            return reason.has_value();
        },
        10s));
    // Tests 11 and 7 stand for reasons 6 and 5, and the smaller one is answered.
    EXPECT_EQ(*reason, 5);
    EXPECT_TRUE(onQueue);
}

TEST_F(WiFiConnectionMonitorTest, RepliesAfterTheMonitorIsGoneTouchNothing) {
    startHeldCycle({52});
    monitor_.reset();
    diagnostics_.release();
    // Only the diagnostics queue is drained here, since settle() goes through the monitor, which
    // no longer exists.
    diagnostics_.queue()->sync([] {});
    clock_.advance(100);
    EXPECT_EQ(clock_.pendingCount(), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(WiFiConnectionMonitorTest, TheEngineMakesTheRealManagersOnceRegistered) {
    WBManagerFactories factories;
    factories.debug = []() -> std::unique_ptr<WBDebugService> { return WBDebugManager::create(); };
    factories.connectionMonitor = [](std::shared_ptr<WBStatusSource> s,
                                     WBDiagnosticsService* d) -> std::unique_ptr<WBConnectionMonitorService> {
        return WBWiFiConnectionMonitor::create(std::move(s), d);
    };
    WBSetManagerFactories(std::move(factories));
    auto monitor = WBMakeConnectionMonitor(source_, &diagnostics_);
    auto debug = WBMakeDebugService();
    // Clears the factories so that later tests don't get these managers. The two objects already
    // made are unaffected and are checked afterwards.
    WBSetManagerFactories({});
    EXPECT_TRUE(dynamic_cast<WBWiFiConnectionMonitor*>(monitor.get()));
    EXPECT_TRUE(dynamic_cast<WBDebugManager*>(debug.get()));
    EXPECT_FALSE(WBMakeConnectionMonitor(source_, nullptr));
}

} // namespace
} // namespace tessel::brisance
