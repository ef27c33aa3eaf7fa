// The dropped-connection monitor and the debug-logging manager against real
// components: the simulated Wi-Fi driver (the network name and interface of
// the event), skeind (the Wi-Fi logging property) started by the root's
// wardend, and the DNS daemon stand-in hailcastd with the dynamic store and
// the platform's killall.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/systools/systools.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/diagd/diagnostics/tests/wb_connection_monitor_support.h"
#include "wifi/diagd/diagnostics/wb_debug_manager.h"
#include "wifi/diagd/diagnostics/wb_wifi_connection_monitor.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/wb_task_util.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/system/join_network.h"

namespace tessel::brisance {
namespace {

using namespace std::chrono_literals;
using monitor_test::ManualClock;
using monitor_test::ScriptedDiagnostics;
using testing::waitFor;

// ---- The dropped-connection event on a joined network --------------------------------------

class DroppedConnectionSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = wifidriver::startSimulatedDriver("basic.plist");
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        ASSERT_EQ(Corvex80211BindToInterface(session_, prim::str("en0").get()), 0);
        // The network is joined before the manager is made, so the manager and the monitor start
        // on an interface that already has the name CoffeeShop to look history up by.
        ASSERT_EQ(corvex80211_test::joinOpenNetwork(session_, "CoffeeShop"), 0);
        manager_ = ::brisance::status::WBStatusManager::init({});
        ASSERT_TRUE(manager_);
        source_ = ::brisance::status::WBMakeStatusManagerSource(manager_);
        // The monitor is given the address of diagnostics_ and a clock taken from clock_, so no
        // real time has to pass: a timer fires when the test moves the clock.
        monitor_ = WBWiFiConnectionMonitor::create(source_, &diagnostics_, clock_.clock());
        ASSERT_TRUE(monitor_);
        monitor_->setCallback(recorder_.callback());
    }
    // Takes the fixture down from the user to the used: the scripted diagnostics are released,
    // then the monitor goes, then its source, then the manager, and the driver session closes
    // last.
    void TearDown() override {
        diagnostics_.release();
        monitor_.reset();
        source_.reset();
        // SetUp may have stopped before the manager was made. Work on the manager's queue can post
        // to the main queue, so its own queue is waited for first and the main queue drained
        // second; the other way round, a late post would be left behind.
        if (manager_) {
            manager_->waitForQueue();
            drainMainQueue();
            manager_.reset();
        }
        if (session_) Corvex80211Close(session_);
        // A look-up of skeind may have started the launcher.
        testing::stopLauncher();
    }
    // Posts a marker block to the main queue and runs this thread's run loop until it has run. The
    // main queue is serial and first in, first out, so by then the blocks posted earlier have run
    // too.
    void drainMainQueue() {
        bool done = false;
        dispatch::Queue::main()->async([&] { done = true; });
        runloop::RunLoop::current().runUntil([&] { return done; }, 20s);
    }
    // A failing result with the two values the event depends on: the test's ID and the time it
    // completed, by which the event orders its results.
    static WBDiagnosticsTestResultRef failed(int64_t id, double completed) {
        auto r = WBDiagnosticsTestResult::make();
        r->setTestID(id);
        r->setDidPass(false);
        r->setTestCompleted(completed);
        return r;
    }
    // The timer, then the follow-up two seconds later: both sets asked for.
    void runFailingCycle() {
        monitor_->startMonitoring();
        for (size_t step = 1; step <= 2; ++step) {
            // The timer may be set on another thread, so the clock is moved only once it holds
            // one. Step 1 fires the monitoring timer and step 2 the follow-up; waiting for the
            // request count to reach the step keeps the second advance from overtaking the first
            // request.
            ASSERT_TRUE(waitFor([&] { return clock_.pendingCount() > 0; }, 20s));
            clock_.advanceToNext();
            ASSERT_TRUE(waitFor([&] { return diagnostics_.requestCount() == step; }, 20s));
        }
        // Two failing sets make one event, not one for each set.
        ASSERT_TRUE(waitFor([&] { return recorder_.count() == 1; }, 20s));
    }

    std::unique_ptr<testing::HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
    std::shared_ptr<::brisance::status::WBStatusManager> manager_;
    std::shared_ptr<WBStatusSource> source_;
    // Declared before monitor_, which refers to both; members are destroyed in reverse order, so
    // these outlive it even when TearDown has not reset it.
    ManualClock clock_;
    ScriptedDiagnostics diagnostics_;
    std::unique_ptr<WBWiFiConnectionMonitor> monitor_;
    monitor_test::EventRecorder recorder_;
};

TEST_F(DroppedConnectionSystemTest, TheEventNamesTheInterfaceAndCarriesTheNetworksHistory) {
    auto history = prim::Dictionary::make();
    // The history maps a network's name to a dictionary, and that maps a test's ID to its kept
    // result.
    auto coffee = prim::Dictionary::make();
    coffee->set(prim::num(52), failed(52, 900));
    coffee->set(prim::num(7), failed(7, 950));
    history->set("CoffeeShop", coffee);
    history->set("Elsewhere", prim::dict({{"x", failed(3, 10)}}));
    diagnostics_.setHistory(history);
    // One script for each of the two steps of runFailingCycle.
    diagnostics_.script({7});
    diagnostics_.script({7});

    runFailingCycle();
    WBEventRef event = recorder_.events().at(0);
    EXPECT_EQ(event->eventID(), 35);
    auto info = event->info();
    EXPECT_EQ(info->getString("InterfaceName"), "en0");
    // The reason depends on which test failed: test 7 gives 5 here, and test 52 gives 1 in the
    // next test.
    EXPECT_EQ(info->getInt("WiFiDropReason"), 5);
    auto results = info->getArray("DiagnosticsTestResults");
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u) << "every result kept for the network, and only those";
    // The latest result comes first: test 7 completed at 950 and test 52 at 900. Test 3 belongs to
    // Elsewhere and is left out.
    EXPECT_EQ(results->get<WBDiagnosticsTestResult>(0)->testID(), 7);
    EXPECT_EQ(results->get<WBDiagnosticsTestResult>(1)->testID(), 52);
}

TEST_F(DroppedConnectionSystemTest, ANetworkWithoutHistoryLeavesTheResultsOut) {
    diagnostics_.setHistory(prim::dict({{"Elsewhere", prim::dict({{"x", failed(3, 10)}})}}));
    diagnostics_.script({52});
    diagnostics_.script({52});
    runFailingCycle();
    auto info = recorder_.events().at(0)->info();
    EXPECT_EQ(info->getInt("WiFiDropReason"), 1);
    EXPECT_EQ(info->getString("InterfaceName"), "en0");
    // With nothing kept for CoffeeShop the key itself is missing; readers of the event must not
    // expect an empty array.
    EXPECT_FALSE(info->contains("DiagnosticsTestResults"));
}

// ---- Debug logging: Wi-Fi through skeind ------------------------------------------------------

struct Query {
    prim::Ref<prim::Error> error;
    bool enabled = false;
};

// Turns a call that answers through a callback into one that waits for the answer. The reply may
// run on another thread, so the mutex guards the value on both sides. T cannot be deduced from a
// lambda, so callers name it.
template <class T>
T await(const std::function<void(std::function<void(T)>)>& ask) {
    std::mutex m;
    std::optional<T> out;
    ask([&](T v) {
        std::lock_guard l(m);
        out = std::move(v);
    });
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard l(m);
            return out.has_value();
        },
        60s));
    std::lock_guard l(m);
    // After a timeout the expectation above has already failed the test, and the caller goes on
    // with a default value: for a Query that is no error and not enabled.
    return out.value_or(T{});
}

// Packs the reply's two arguments into one Query, since await holds a single value. The reply
// keeps its own copy of done because it may run after this lambda has returned.
Query queryOf(const std::function<void(WBDebugManager::QueryReply)>& ask) {
    return await<Query>([&](std::function<void(Query)> done) {
        ask([done](prim::Ref<prim::Error> e, bool enabled) { done({e, enabled}); });
    });
}

// Gives null when the change succeeded, so EXPECT_FALSE around a call means that it worked.
prim::Ref<prim::Error> changeOf(const std::function<void(WBDebugManager::ChangeReply)>& ask) {
    return await<prim::Ref<prim::Error>>([&](std::function<void(prim::Ref<prim::Error>)> done) { ask(done); });
}

class DebugLoggingWiFiSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        skeind_test::writeSkeindRoot({}, {});
        // The first session starts skeind, which takes a while.
        client_ = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client_) << skeind_test::skeindOutput();
        manager_ = WBDebugManager::create();
    }
    void TearDown() override {
        manager_.reset();
        client_.reset();
        skeind_test::stopWarden();
    }
    std::unique_ptr<skein::Client> client_;
    std::unique_ptr<WBDebugManager> manager_;
};

TEST_F(DebugLoggingWiFiSystemTest, TheLoggingPropertyOfSkeindIsReadAndSet) {
    EXPECT_FALSE(queryOf([&](auto r) { manager_->queryWiFiDebugLoggingAndReply(r); }).enabled);
    EXPECT_FALSE(changeOf([&](auto r) { manager_->setWiFiDebugLoggingEnabled(true, r); }));
    // Read through the test's own session and not through the manager, which shows that the value
    // reached skeind.
    auto property = client_->copyProperty(kWiFiLoggingFileEnabledKey).as<prim::Boolean>();
    ASSERT_TRUE(property);
    EXPECT_TRUE(property->value());
    EXPECT_TRUE(queryOf([&](auto r) { manager_->queryWiFiDebugLoggingAndReply(r); }).enabled);

    using Answer = std::pair<prim::Ref<prim::Error>, WBDebugConfigurationRef>;
    auto answer = await<Answer>([&](std::function<void(Answer)> done) {
        manager_->queryDebugConfigurationAndReply([done](auto e, auto c) { done({e, c}); });
    });
    ASSERT_FALSE(answer.first);
    EXPECT_EQ(answer.second->wifi(), 1);

    // Any value but 1 turns it off.
    auto configuration = WBDebugConfiguration::make();
    configuration->setWifi(7);
    // Logging is still on from the steps above, so finding it off afterwards shows that 7 was
    // applied and not ignored.
    EXPECT_FALSE(changeOf([&](auto r) { manager_->setDebugConfiguration(configuration, r); }));
    EXPECT_FALSE(queryOf([&](auto r) { manager_->queryWiFiDebugLoggingAndReply(r); }).enabled);
}

// ---- Debug logging: DNS through hailcastd -----------------------------------------------------

class DebugLoggingDNSSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The toggle signals the daemon through killall, so the tools have to be in the test root
        // before a test changes the setting.
        ASSERT_TRUE(systools::install(paths::root()));
        manager_ = WBDebugManager::create();
        store_ = netstate::Session::create("test");
        ASSERT_TRUE(store_);
    }
    void TearDown() override {
        manager_.reset();
        // Set only in a test that called startDaemon. The process is asked to end and waited for
        // before its handle is dropped.
        if (daemon_) {
            ::kill(daemon_->pid(), SIGTERM);
            daemon_->wait(10s);
            daemon_.reset();
        }
        store_.reset();
        testing::stopLauncher();
    }
    void startDaemon() {
        daemon_ = std::make_unique<testing::HelperProcess>("hailcastd", std::vector<std::string>{});
        // Without this wait a query could come before the daemon has published its state and get
        // the missing-key error.
        ASSERT_TRUE(daemon_->waitForLine("ready"));
    }
    // Null when the key is missing or holds something other than a dictionary.
    prim::Ref<prim::Dictionary> state() {
        auto v = store_->copyValue(kWBDNSDebugStateKey);
        return v.ok() ? prim::cast<prim::Dictionary>(*v) : nullptr;
    }
    // The daemon's own count of toggles. It is -1 when there is no state or no count, which keeps
    // that case apart from 0, a running daemon that has not been toggled.
    int64_t toggles() {
        auto s = state();
        return s ? s->getInt("Toggles").value_or(-1) : -1;
    }

    std::unique_ptr<WBDebugManager> manager_;
    netstate::SessionPtr store_;
    std::unique_ptr<testing::HelperProcess> daemon_;
};

TEST_F(DebugLoggingDNSSystemTest, TheDaemonIsSignalledOnlyWhenItsStateDiffers) {
    // No daemon: the state cannot be had.
    auto none = queryOf([&](auto r) { manager_->queryDNSDebugLoggingAndReply(r); });
    ASSERT_TRUE(none.error);
    // The store's own error reaches the caller unchanged.
    EXPECT_EQ(none.error->domain(), netstate::kErrorDomain);
    EXPECT_EQ(none.error->code(), netstate::kNoKey);

    // The manager that just failed now gets an answer, so it must look the state up on each query
    // and not keep an earlier outcome.
    startDaemon();
    EXPECT_FALSE(queryOf([&](auto r) { manager_->queryDNSDebugLoggingAndReply(r); }).enabled);
    // A signal carries no wanted value and only flips the state, so the manager has to compare
    // first. The count follows the real changes: off to off 0, to on 1, on again 1, back to off 2.
    EXPECT_FALSE(changeOf([&](auto r) { manager_->setDNSDebugLoggingEnabled(false, r); }));
    EXPECT_EQ(toggles(), 0) << "the state it already has sends no signal";

    EXPECT_FALSE(changeOf([&](auto r) { manager_->setDNSDebugLoggingEnabled(true, r); }));
    // The reply can arrive before the daemon has handled the signal and published its new state,
    // so the count is waited for.
    ASSERT_TRUE(waitFor([&] { return toggles() == 1; }, 20s));
    EXPECT_TRUE(queryOf([&](auto r) { manager_->queryDNSDebugLoggingAndReply(r); }).enabled);
    EXPECT_FALSE(changeOf([&](auto r) { manager_->setDNSDebugLoggingEnabled(true, r); }));
    EXPECT_EQ(toggles(), 1);

    EXPECT_FALSE(changeOf([&](auto r) { manager_->setDNSDebugLoggingEnabled(false, r); }));
    ASSERT_TRUE(waitFor([&] { return toggles() == 2; }, 20s));
    EXPECT_FALSE(queryOf([&](auto r) { manager_->queryDNSDebugLoggingAndReply(r); }).enabled);
}

TEST_F(DebugLoggingDNSSystemTest, ADaemonThatIsGoneFailsTheToggle) {
    // The state is there but no process answers to the name.
    ASSERT_TRUE(store_->setValue(kWBDNSDebugStateKey, prim::dict({{"VerboseLogging", false}})).ok());
    // The stored state is off, so asking for on needs a signal; asking for off would match it and
    // never get as far as killall.
    auto error = changeOf([&](auto r) { manager_->setDNSDebugLoggingEnabled(true, r); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kWBPosixErrorDomain);
    EXPECT_EQ(error->code(), 1) << "killall matched no process";
    (void)store_->removeValue(kWBDNSDebugStateKey);
}

} // namespace
} // namespace tessel::brisance
