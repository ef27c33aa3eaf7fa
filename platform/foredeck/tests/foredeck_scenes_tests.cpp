/*
 * Drives application launches, scenes and their teardown against real child processes. The fixture
 * registers two small executables and attaches one Events recorder to the shared process and scene
 * managers; launch() attaches the same recorder to a transaction. Results arrive later on the main
 * run loop, so a test starts an operation, runs the loop until a flag or log entry appears, and
 * only then checks state. The managers are shared by the whole test process, which is why each
 * fixture test resets them when it ends.
 */
#include "platform/foredeck/foredeck_processes.h"
#include "platform/foredeck/foredeck_scenes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

using namespace std::chrono_literals;
using namespace tessel;
using namespace tessel::foredeck;

namespace {

// Runs the main run loop while it waits, so work queued for the main queue can execute; a plain
// sleep on the main thread would hold that work up until the timeout.
bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return runloop::RunLoop::main().runUntil(condition, timeout);
}

// One log serves all three observer roles, so a test can compare the order of events that come
// from different sources, such as a scene commit falling between the transaction's "will commit"
// and "did commit".
struct Events final : FDProcessManagerObserver, FDSceneManagerObserver, FDSceneUpdateTransactionObserver {
    std::vector<std::string> log;
    void processManagerDidAddProcess(FDProcessManager&, const FDProcessPtr& p) override {
        log.push_back("add " + p->bundleIdentifier());
    }
    void processManagerDidRemoveProcess(FDProcessManager&, const FDProcessPtr& p) override {
        log.push_back("remove " + p->bundleIdentifier());
    }
    void sceneManagerDidCommitUpdateForSceneTransactionIDSuccess(FDSceneManager&, const FDScenePtr& s, uint64_t,
                                                                 bool ok) override {
        // The transaction ID is left out of the entry, so a test can match the whole string
        // without knowing the number.
        log.push_back("commit " + s->identifier() + (ok ? " ok" : " failed"));
    }
    void sceneManagerDidDestroyScene(FDSceneManager&, const FDScenePtr& s) override {
        log.push_back("destroy " + s->identifier());
    }
    void transactionWillLaunchProcess(FDApplicationSceneUpdateTransaction&, const FDProcessPtr&) override {
        log.push_back("will launch");
    }
    void transactionDidLaunchProcess(FDApplicationSceneUpdateTransaction&, const FDProcessPtr& p,
                                     const prim::Ref<prim::Error>& e) override {
        // A launch counts as ok only with a process and no error. A null process is logged as
        // "failed" and never dereferenced.
        log.push_back(std::string("did launch ") + (p && !e ? "ok" : "failed"));
    }
    void transactionWillCommitSceneUpdate(FDApplicationSceneUpdateTransaction&) override { log.push_back("will commit"); }
    void transactionDidCommitSceneUpdate(FDApplicationSceneUpdateTransaction&) override { log.push_back("did commit"); }
    // Matches a whole entry: "add com.example.sleeper" is found, "add" alone is not.
    bool has(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }
};

class ForedeckScenes : public ::testing::Test {
protected:
    void SetUp() override {
        // Thirty seconds outlast the default 10 s wait, so this process is still alive when a test
        // looks at it or kills it. The other application exits at once.
        ASSERT_TRUE(registerApplication({"com.example.sleeper", "/bin/sleep", {"30"}}));
        ASSERT_TRUE(registerApplication({"com.example.quick", "/bin/true", {}}));
        events_ = std::make_shared<Events>();
        FDProcessManager::sharedInstance().addObserver(events_);
        FDSceneManager::sharedInstance().addObserver(events_);
    }
    void TearDown() override {
        FDProcessManager::sharedInstance().resetForTesting();
        FDSceneManager::sharedInstance().resetForTesting();
        // The condition never holds, so the loop runs for the full 20 ms.
        runloop::RunLoop::main().runUntil([] { return false; }, 20ms); // drain queued main-queue work
    }
    // Begins a transaction and returns without waiting for it. The one identifier names both the
    // application and its scene. The completion block writes through done and success, so both
    // must outlive it.
    FDApplicationSceneUpdateTransactionPtr launch(const std::string& id, bool* done, bool* success) {
        auto tx = FDApplicationSceneUpdateTransaction::create(id, [] {
            FDProcessExecutionContext c;
            c.launchIntent = 4;
            return c;
        });
        // The observer, the scene update and the completion block are all in place before begin(),
        // so no event of the launch can be missed.
        tx->addObserver(events_);
        FDSceneParameters p;
        // A recognisable value: the launch test reads 7 back from the scene to show that these
        // settings arrived there.
        p.settings.level = 7;
        tx->updateSceneWithIdentifier(id, p, nullptr);
        // The result is stored before the flag, so a caller that sees done set can read success.
        tx->setCompletionBlock([done, success](bool ok) {
            *success = ok;
            *done = true;
        });
        tx->begin();
        return tx;
    }
    std::shared_ptr<Events> events_;
};

} // namespace

// Covers the registry first, then the parser. An unknown identifier is not found, and a record
// with an empty identifier or an empty executable is refused.
TEST(ForedeckApplications, FileRoundTripsAndDamagedEntriesAreLeftOut) {
    ASSERT_TRUE(registerApplication({"com.example.a", "/bin/a", {"x", "y"}}));
    ApplicationRecord rec;
    ASSERT_TRUE(copyApplication("com.example.a", &rec));
    EXPECT_EQ(rec.executable, "/bin/a");
    EXPECT_EQ(rec.arguments, (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(copyApplication("com.example.none", &rec));
    EXPECT_FALSE(registerApplication({"", "/bin/a", {}}));
    EXPECT_FALSE(registerApplication({"com.example.b", "", {}}));

    std::map<std::string, ApplicationRecord> apps;
    // Text that is no plist, or a plist whose root is not a dictionary, fails the whole parse.
    EXPECT_FALSE(parseApplications("not a plist", &apps));
    EXPECT_FALSE(parseApplications("<plist><array/></plist>", &apps));
    // Damage inside a single entry does not fail the parse. Of the four entries, "noexe" has no
    // executable, "badargs" has an integer among its arguments and "notdict" is a string, so only
    // "good" is kept.
    ASSERT_TRUE(parseApplications("<plist><dict>"
                                  "<key>good</key><dict><key>executable</key><string>/bin/x</string></dict>"
                                  "<key>noexe</key><dict/>"
                                  "<key>badargs</key><dict><key>executable</key><string>/bin/x</string>"
                                  "<key>arguments</key><array><integer>1</integer></array></dict>"
                                  "<key>notdict</key><string>x</string>"
                                  "</dict></plist>",
                                  &apps));
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps.begin()->first, "good");
}

TEST(ForedeckApplications, TerminationReasons) {
    EXPECT_EQ(terminationReasonDescription(kTerminationReasonThermal), "thermal");
    // A code without a name still gives usable text, with the number kept in it.
    EXPECT_EQ(terminationReasonDescription(99), "unknown (99)");
    EXPECT_FALSE(isGracefulTerminationReason(kTerminationReasonThermal));
    EXPECT_TRUE(isGracefulTerminationReason(kTerminationReasonUserInitiated));
}

// Follows one application from launch to removal: transaction events in order, then the process
// and scene objects, then a kill that must end both.
TEST_F(ForedeckScenes, LaunchStartsTheProcessCommitsTheSceneAndKillEndsBoth) {
    bool done = false, ok = false;
    auto tx = launch("com.example.sleeper", &done, &ok);
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    // Waited for separately, because the transaction's completion does not promise that the
    // process manager has already reported the process.
    ASSERT_TRUE(runMainUntil([&] { return events_->has("add com.example.sleeper"); }));
    // "add" is not in this list, so its place among the transaction events is left open.
    auto expected = std::vector<std::string>{"will launch", "did launch ok", "will commit",
                                             "commit com.example.sleeper ok", "did commit"};
    std::vector<std::string> order;
    // Keeps the log's own order and drops other entries. An expected event that occurs twice is
    // kept twice and fails the comparison.
    for (const auto& e : events_->log)
        if (std::find(expected.begin(), expected.end(), e) != expected.end()) order.push_back(e);
    EXPECT_EQ(order, expected);

    auto& pm = FDProcessManager::sharedInstance();
    auto procs = pm.processesForBundleIdentifier("com.example.sleeper");
    ASSERT_EQ(procs.size(), 1u);
    // Manager and transaction must hold the same process object, not two objects for one process.
    EXPECT_EQ(procs[0], tx->process());
    EXPECT_TRUE(procs[0]->isRunning());
    EXPECT_TRUE(procs[0]->isApplicationProcess());
    EXPECT_EQ(procs[0]->name(), "sleep");
    auto scene = FDSceneManager::sharedInstance().sceneWithIdentifier("com.example.sleeper");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->settings().level, 7);
    EXPECT_EQ(scene->clientProcess(), procs[0]);

    bool killed = false;
    procs[0]->killForReason(kTerminationReasonThermal, true, "hot", [&] {
        // The flag is set on the main queue, so it is written on the thread where runMainUntil
        // reads it, whichever thread the kill completes on.
        dispatch::Queue::main()->async([&] { killed = true; });
    });
    // The test never destroys the scene itself; ending the client process has to bring that about.
    ASSERT_TRUE(runMainUntil([&] { return killed && events_->has("destroy com.example.sleeper"); }));
    EXPECT_FALSE(procs[0]->isRunning());
    ASSERT_TRUE(procs[0]->termination().has_value());
    EXPECT_EQ(procs[0]->termination()->reason, kTerminationReasonThermal);
    EXPECT_TRUE(procs[0]->termination()->reportCrash);
    // Removal from the manager is a further event after the kill, so the list is checked only once
    // it has been logged.
    ASSERT_TRUE(runMainUntil([&] { return events_->has("remove com.example.sleeper"); }));
    EXPECT_TRUE(pm.processesForBundleIdentifier("com.example.sleeper").empty());
}

TEST_F(ForedeckScenes, UnknownApplicationFailsTheTransaction) {
    // ok starts as true, so the false seen below can only have been written by the completion
    // block.
    bool done = false, ok = true;
    launch("com.example.unregistered", &done, &ok);
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    EXPECT_FALSE(ok);
    // A failed launch is still reported to the observer, but the transaction stops there: no
    // commit begins and no scene is left.
    EXPECT_TRUE(events_->has("did launch failed"));
    EXPECT_FALSE(events_->has("will commit"));
    EXPECT_EQ(FDSceneManager::sharedInstance().sceneWithIdentifier("com.example.unregistered"), nullptr);
}

TEST_F(ForedeckScenes, ProcessThatEndsByItselfIsRemoved) {
    bool done = false, ok = false;
    launch("com.example.quick", &done, &ok);
    // Waits for the removal instead of done, as the process's own exit is what is tested. The two
    // flags are still needed, since the completion block writes to them.
    ASSERT_TRUE(runMainUntil([&] { return events_->has("remove com.example.quick"); }));
    EXPECT_TRUE(FDProcessManager::sharedInstance().processesForBundleIdentifier("com.example.quick").empty());
}

// A kill aimed at the system application still calls its completion, so a caller is not left
// waiting, but the process keeps running and no termination is recorded.
TEST_F(ForedeckScenes, SystemApplicationIsListedAndNeverKilled) {
    auto& pm = FDProcessManager::sharedInstance();
    pm.registerSystemApplication("com.corvex.Gantry");
    auto sys = pm.systemApplicationProcess();
    ASSERT_NE(sys, nullptr);
    EXPECT_TRUE(sys->isSystemApplication());
    EXPECT_EQ(pm.processesForBundleIdentifier("com.corvex.Gantry").size(), 1u);
    bool completed = false;
    sys->killForReason(kTerminationReasonThermal, false, "", [&] { completed = true; });
    EXPECT_TRUE(tessel::testing::waitFor([&] { return completed; }));
    EXPECT_TRUE(sys->isRunning());
    EXPECT_FALSE(sys->termination().has_value());
}

// Four updates give two reports. Each diff is taken against the scene's previous client settings,
// so it names only what changed since the last update.
TEST_F(ForedeckScenes, ClientSettingsChangeReachesTheDelegateWithItsDiff) {
    struct Delegate final : FDSceneManagerDelegate {
        std::vector<std::set<std::string>> diffs;
        void sceneManagerSceneDidUpdateClientSettingsWithDiff(FDSceneManager&, const FDScenePtr&,
                                                              const FDSceneClientSettingsDiff& d,
                                                              const FDSceneClientSettings&,
                                                              const FDTransitionContextPtr&) override {
            diffs.push_back(d.changedKeys);
        }
    };
    auto delegate = std::make_shared<Delegate>();
    auto& sm = FDSceneManager::sharedInstance();
    sm.setDelegate(delegate);
    sm.createHostSceneWithIdentifier("host", {}, {});
    FDSceneClientSettings c;
    c.idleTimerDisabled = true;
    sm.clientUpdatedSettings("host", c);
    sm.clientUpdatedSettings("host", c); // no change: not reported
    // idleTimerDisabled is still true from the first update, so the second diff holds only the
    // preferred level.
    c.preferredLevel = 3;
    sm.clientUpdatedSettings("host", c);
    // No scene has this identifier, so the update is dropped without a report.
    sm.clientUpdatedSettings("missing", c);
    ASSERT_EQ(delegate->diffs.size(), 2u);
    EXPECT_EQ(delegate->diffs[0], (std::set<std::string>{kClientSettingIdleTimerDisabled}));
    EXPECT_EQ(delegate->diffs[1], (std::set<std::string>{kClientSettingPreferredLevel}));
}

TEST_F(ForedeckScenes, OpenRequestWithoutSystemApplicationIsRefused) {
    FDSystemService::sharedInstance().setDelegate(nullptr);
    bool done = false;
    prim::Ref<prim::Error> error;
    // The requested application is registered by the fixture, so the refusal comes from the absent
    // delegate and not from an unknown identifier.
    FDSystemService::sharedInstance().openApplication({"com.example.sleeper", "test", nullptr},
                                                      [&](prim::Ref<prim::Error> e) {
                                                          error = e;
                                                          done = true;
                                                      });
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->is(kOpenApplicationErrorDomain, kOpenApplicationErrorNoHandler));
}

TEST_F(ForedeckScenes, WorkspaceEventsRunInOrderOnTheMainQueue) {
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i)
        executeWorkspaceEvent({"event " + std::to_string(i), [&seen, i] {
                                   EXPECT_TRUE(runloop::RunLoop::isMainThread());
                                   seen.push_back(i);
                               }});
    ASSERT_TRUE(runMainUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

// A second transaction for a running application goes through the same launch events but ends up
// with the existing process, so the manager still lists one.
TEST_F(ForedeckScenes, SecondLaunchOfARunningApplicationReusesItsProcess) {
    bool done = false, ok = false;
    auto first = launch("com.example.sleeper", &done, &ok);
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    // Emptied so that the has() checks below can only match events of the second transaction.
    events_->log.clear();
    // Left true, this would end the next wait before the second transaction had finished.
    done = false;
    auto second = launch("com.example.sleeper", &done, &ok);
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(second->process(), first->process());
    EXPECT_TRUE(events_->has("will launch"));
    EXPECT_TRUE(events_->has("did launch ok"));
    EXPECT_EQ(FDProcessManager::sharedInstance().processesForBundleIdentifier("com.example.sleeper").size(), 1u);
}
