// The diagnostics manager over a status manager without a Wi-Fi interface
// and a table of test operations the test writes: the default list, the
// order of progress reports, results and their configurations, cancel of
// a pending and of the running request, teardown, the failure history and
// the restored network service order.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/hopwire/interface.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/diagnostics/wb_diagnostics_manager.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/status_sources.h"

namespace tessel::brisance {
namespace {

using ::brisance::status::WBStatusManager;
using ::brisance::status::WBStatusManagerOptions;

// The factory returns a null interface, so the status manager comes up without Wi-Fi and the tests
// do not depend on the machine's hardware.
std::shared_ptr<WBStatusManager> bareStatusManager() {
    WBStatusManagerOptions options;
    options.makeWiFiInterface = [](const ::brisance::status::WiFiInterfaceHooks&) {
        return std::shared_ptr<::brisance::status::WBWiFiInterface>();
    };
    return WBStatusManager::init(std::move(options));
}

// Leaves the configuration unset when none is given, so a test can tell a request without a
// configuration from one with an empty one.
WBDiagnosticsTestRequestRef test(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
    auto t = WBDiagnosticsTestRequest::make();
    t->setTestID(id);
    if (configuration) t->setConfiguration(configuration);
    return t;
}

prim::Ref<prim::Array> tests(std::initializer_list<int64_t> ids) {
    auto out = prim::Array::make();
    for (auto id : ids) out->append(test(id));
    return out;
}

// Reads the ids from results and from requests alike, so a reply can be compared directly with the
// list that was asked for. A missing id shows as -1, items of other types are skipped and a null
// list gives an empty vector.
std::vector<int64_t> ids(const prim::Ref<prim::Array>& list) {
    std::vector<int64_t> out;
    if (!list) return out;
    for (const auto& item : *list) {
        if (auto r = prim::cast<WBDiagnosticsTestResult>(item)) out.push_back(r->testID().value_or(-1));
        else if (auto q = prim::cast<WBDiagnosticsTestRequest>(item)) out.push_back(q->testID().value_or(-1));
    }
    return out;
}

// A gate a test operation waits at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;
    // Reports that the operation has arrived, then blocks. The wait gives up the lock while it
    // sleeps, which lets waitReached and release take it.
    void wait() {
        std::unique_lock l(lock);
        reached = true;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    // Polls with a time limit, so an operation that never starts fails the test instead of hanging
    // it.
    bool waitReached() {
        return testing::waitFor([&] {
            std::lock_guard l(lock);
            return reached;
        });
    }
    // The gate stays open afterwards, so a later wait returns at once.
    void release() {
        std::lock_guard l(lock);
        open = true;
        cv.notify_all();
    }
};

// One reply of a request, filled once.
struct Reply {
    // The reply block counts its calls under this lock, which lets a test notice a request that
    // was answered twice.
    std::mutex lock;
    int calls = 0;
    prim::Ref<prim::Error> error;
    prim::Ref<prim::Array> results;
    // The reply block fills the other fields under the same lock as the count, so once this is
    // true the error and the results are in place.
    bool done() {
        std::lock_guard l(lock);
        return calls > 0;
    }
};

// One progress report, copied out of the callback. result is empty when the report brings no
// result, and next is empty when no test follows.
struct Progress {
    std::string uuid;
    std::optional<int64_t> result;
    std::optional<int64_t> next;
    double percent;
};

class DiagnosticsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths::ensureDirectory(paths::runDir());
        // A file left here by an earlier test would be picked up when the next manager is created.
        std::filesystem::remove(paths::runDir() / "wifibrisance-tmp");
        status_ = bareStatusManager();
        ASSERT_TRUE(status_);
    }
    void TearDown() override {
        // The manager was given a share of the status manager, so it is released first.
        manager_.reset();
        status_.reset();
    }

    // A passing result of `id` at the test's clock.
    WBDiagnosticsTestResultRef made(int64_t id, bool pass) {
        auto r = WBDiagnosticsTestResult::make();
        r->setTestID(id);
        r->setDidPass(pass);
        // Start and completion both take the test's clock, so the age of a stored failure depends
        // on clock_ alone and not on real time.
        r->setTestStarted(clock_);
        r->setTestCompleted(clock_);
        return r;
    }

    // Operations passed in take precedence, and the remaining ids from 1 to 58 get a default that
    // records the run and passes unless the id is in failing_. The lambdas read the fixture's
    // fields when they are called, so a test may change the clock or the network after this.
    void make(WBDiagnosticsTestOperations ops = {}) {
        WBDiagnosticsManagerOptions options;
        options.status = status_;
        for (int64_t id = 1; id <= 58; ++id)
            if (!ops.count(id))
                ops[id] = [this, id](WBDiagnosticsTestContext&, const prim::Ref<prim::Dictionary>& c) {
                    seen(id, c);
                    return made(id, !failing_.count(id));
                };
        options.operations = std::move(ops);
        options.now = [this] { return clock_.load(); };
        options.pingAvailable = [this] { return ping_; };
        options.networkName = [this](bool last) { return last ? lastNetwork_ : network_; };
        // Only records the order and reports success, so the machine's real network services are
        // not touched.
        options.setNetworkServiceOrder = [this](const prim::Ref<prim::Array>& order) {
            std::lock_guard l(lock_);
            restoredOrder_ = order;
            return true;
        };
        // A saved service order is dealt with inside this call, because the tests look at
        // restoredOrder_ and the file as soon as make returns.
        manager_ = WBDiagnosticsManager::initWithStatusManager(std::move(options));
        ASSERT_TRUE(manager_);
        // Set before a test can add a request, so the first report, at 0 percent, is not lost.
        manager_->setCompletedTestCallback([this](prim::Ref<prim::UUID> u, WBDiagnosticsTestResultRef r,
                                                  WBDiagnosticsTestRequestRef next, double percent) {
            std::lock_guard l(lock_);
            progress_.push_back({u ? u->string() : "", r ? r->testID() : std::nullopt,
                                 next ? next->testID() : std::nullopt, percent});
        });
    }

    // Test 1 waits at the gate.
    void makeWithTestOneAt(Gate& gate) {
        WBDiagnosticsTestOperations ops;
        // The operation keeps a reference to the gate, so a test has to open the gate and see the
        // run through before the gate goes out of scope.
        ops[1] = [this, &gate](WBDiagnosticsTestContext&, const prim::Ref<prim::Dictionary>& c) {
            seen(1, c);
            gate.wait();
            return made(1, true);
        };
        make(std::move(ops));
    }

    // Keeps a deep copy of the configuration, so that a later change to the dictionary does not
    // alter the record of what the operation was given.
    void seen(int64_t id, const prim::Ref<prim::Dictionary>& c) {
        std::lock_guard l(lock_);
        ran_.push_back(id);
        configurations_.push_back(c ? prim::deepCopy(c) : nullptr);
    }

    // Queues a request and returns at once. The reply block shares ownership of the Reply, so an
    // answer that comes after the test stopped waiting still has somewhere to go. A null list asks
    // for the default tests.
    std::shared_ptr<Reply> add(prim::Ref<prim::UUID> uuid, prim::Ref<prim::Array> list) {
        auto reply = std::make_shared<Reply>();
        auto request = std::make_shared<WBDiagnosticsTestRequestInternal>();
        request->uuid = uuid;
        request->tests = list;
        request->reply = [reply](prim::Ref<prim::Error> e, prim::Ref<prim::Array> results) {
            std::lock_guard l(reply->lock);
            ++reply->calls;
            reply->error = e;
            reply->results = results;
        };
        manager_->addRequest(request);
        return reply;
    }

    prim::Ref<prim::Error> cancel(prim::Ref<prim::UUID> uuid) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto error = std::make_shared<prim::Ref<prim::Error>>();
        manager_->cancelRequestWithUUID(uuid, [done, error](prim::Ref<prim::Error> e) {
            *error = e;
            *done = true;
        });
        EXPECT_TRUE(testing::waitFor([&] { return done->load(); }));
        return *error;
    }

    // Returns a copy taken under the lock, because operations may append from another thread while
    // the test looks.
    std::vector<int64_t> ran() {
        std::lock_guard l(lock_);
        return ran_;
    }

    std::shared_ptr<WBStatusManager> status_;
    std::unique_ptr<WBDiagnosticsManager> manager_;
    // Atomic because the manager's queue reads it through the now option while the test thread
    // moves it.
    std::atomic<double> clock_{1000.0};
    bool ping_ = true;
    // Ids whose default operation returns a failed result. Like ping_ and the network names this
    // has no lock, so a test changes it only while no request is running.
    std::set<int64_t> failing_;
    // The network names handed to the manager: network_ for the current one and lastNetwork_ when
    // it asks for the last one. Clearing network_ plays the part of not being associated.
    std::optional<std::string> network_ = "A";
    std::optional<std::string> lastNetwork_ = "Last";
    // Guards the records below, which the manager's callbacks and operations fill while the test
    // thread reads them.
    std::mutex lock_;
    std::vector<int64_t> ran_;
    std::vector<prim::Ref<prim::Dictionary>> configurations_;
    std::vector<Progress> progress_;
    prim::Ref<prim::Array> restoredOrder_;
};

TEST(DiagnosticsDefaultTests, FortyFourTestsWithPingOrTheUrlLoaderInItsPlace) {
    auto with = WBDiagnosticsManager::__defaultDiagnosticsTests(true);
    auto without = WBDiagnosticsManager::__defaultDiagnosticsTests(false);
    // The length is the same with and without ping because tests are exchanged and not dropped: 3
    // stands in for 1, and 6 for 4.
    ASSERT_EQ(with->size(), 44u);
    ASSERT_EQ(without->size(), 44u);
    const auto a = ids(with), b = ids(without);
    EXPECT_EQ(std::vector<int64_t>(a.begin(), a.begin() + 6), (std::vector<int64_t>{52, 57, 58, 1, 4, 12}));
    EXPECT_EQ(std::vector<int64_t>(b.begin(), b.begin() + 6), (std::vector<int64_t>{52, 57, 58, 3, 6, 12}));
    for (int64_t absent : {2, 5, 10, 24, 25, 26, 33, 49, 50, 53, 55, 56})
        EXPECT_EQ(std::count(a.begin(), a.end(), absent), 0) << absent;
    // One shared configuration with the five keys.
    auto first = with->get<WBDiagnosticsTestRequest>(0)->configuration();
    auto last = with->get<WBDiagnosticsTestRequest>(43)->configuration();
    // Compares the pointers, so the first and the last request have to hold the same dictionary
    // and not two equal ones.
    EXPECT_EQ(first.get(), last.get());
    EXPECT_EQ(first->getInt("MaxScanCacheAge"), 20);
    EXPECT_EQ(first->getInt("PingCount"), 1);
    EXPECT_EQ(first->getDouble("PingTimeout"), 1.0);
    EXPECT_EQ(first->getDouble("PingWait"), 1.0);
    EXPECT_EQ(first->getDouble("PingInterval"), 0.1);
    EXPECT_EQ(a.back(), 42);
}

TEST_F(DiagnosticsManagerTest, ARequestWithoutAListRunsTheDefaultTests) {
    // Has to match the false passed to __defaultDiagnosticsTests in the comparison below. With
    // ping available the list would hold 1 and 4 in place of 3 and 6.
    ping_ = false;
    make();
    auto reply = add(prim::UUID::random(), nullptr);
    ASSERT_TRUE(testing::waitFor([&] { return reply->done(); }));
    EXPECT_FALSE(reply->error);
    // Compares the order as well as the ids, so the results have to come back in the order of the
    // list.
    EXPECT_EQ(ids(reply->results), ids(WBDiagnosticsManager::__defaultDiagnosticsTests(false)));
    EXPECT_EQ(ran().size(), 44u);
}

TEST_F(DiagnosticsManagerTest, AnEmptyListAnswersAnEmptyArrayWithoutProgress) {
    make();
    // An empty list is a request for nothing, unlike a null list, which stands for the default
    // tests.
    auto reply = add(prim::UUID::random(), prim::Array::make());
    ASSERT_TRUE(testing::waitFor([&] { return reply->done(); }));
    EXPECT_FALSE(reply->error);
    ASSERT_TRUE(reply->results);
    EXPECT_TRUE(reply->results->empty());
    std::lock_guard l(lock_);
    EXPECT_TRUE(progress_.empty());
}

TEST_F(DiagnosticsManagerTest, ProgressNamesTheNextTestAndTheShareDone) {
    make();
    auto uuid = prim::UUID::random();
    // Ids 0 and 59 lie outside the range from 1 to 58 for which make supplies operations.
    auto reply = add(uuid, tests({4, 0, 59, 7}));
    ASSERT_TRUE(testing::waitFor([&] { return reply->done(); }));
    EXPECT_EQ(ids(reply->results), (std::vector<int64_t>{4, 7})); // ids 0 and 59 add nothing
    std::lock_guard l(lock_);
    // Four tests give five reports: one before the first test and one after each of them.
    ASSERT_EQ(progress_.size(), 5u);
    const std::vector<std::optional<int64_t>> results = {std::nullopt, 4, std::nullopt, std::nullopt, 7};
    const std::vector<std::optional<int64_t>> next = {4, 0, 59, 7, std::nullopt};
    // The share counts tests that are over, not results. After id 0, the second of four, it is 50
    // although only test 4 has produced a result.
    const std::vector<double> percent = {0.0, 25.0, 50.0, 75.0, 100.0};
    for (size_t i = 0; i < progress_.size(); ++i) {
        EXPECT_EQ(progress_[i].uuid, uuid->string());
        EXPECT_EQ(progress_[i].result, results[i]) << i;
        EXPECT_EQ(progress_[i].next, next[i]) << i;
        EXPECT_DOUBLE_EQ(progress_[i].percent, percent[i]) << i;
    }
}

TEST_F(DiagnosticsManagerTest, ATestSeesTheRequestUUIDAndItsResultKeepsTheConfigurationWithoutIt) {
    WBDiagnosticsTestOperations ops;
    // Replaces the default operation for 24 with one that sets a configuration on its result, to
    // show that the manager's own copy wins.
    ops[24] = [this](WBDiagnosticsTestContext&, const prim::Ref<prim::Dictionary>& c) {
        seen(24, c);
        auto r = made(24, true);
        r->setConfiguration(prim::dict({{"Mine", true}})); // replaced by the manager
        return r;
    };
    make(std::move(ops));
    auto uuid = prim::UUID::random();
    auto list = prim::Array::make();
    list->append(test(24, prim::dict({{"NetworkName", "Home"}})));
    auto reply = add(uuid, list);
    ASSERT_TRUE(testing::waitFor([&] { return reply->done(); }));
    {
        std::lock_guard l(lock_);
        ASSERT_EQ(configurations_.size(), 1u);
        // The manager adds the request's UUID to the configuration the operation receives, next to
        // the keys from the request.
        EXPECT_EQ(configurations_[0]->getString("InternalUUID"), uuid->string());
        EXPECT_EQ(configurations_[0]->getString("NetworkName"), "Home");
    }
    auto result = reply->results->get<WBDiagnosticsTestResult>(0);
    ASSERT_TRUE(result);
    // The result carries the request's configuration with the added UUID taken out again, so
    // NetworkName is still there while InternalUUID and the operation's own key are not.
    EXPECT_FALSE(result->configuration()->contains("InternalUUID"));
    EXPECT_FALSE(result->configuration()->contains("Mine"));
    EXPECT_EQ(result->configuration()->getString("NetworkName"), "Home");
    // The caller's test request is not changed.
    EXPECT_FALSE(list->get<WBDiagnosticsTestRequest>(0)->configuration()->contains("InternalUUID"));
}

TEST_F(DiagnosticsManagerTest, TestsFiftyFiveAndFiftySixAlwaysPass) {
    make();
    // Moved away from the initial 1000 so that the times in the results can only come from the now
    // option at the time of the run.
    clock_ = 5000;
    auto reply = add(prim::UUID::random(), tests({55, 56}));
    ASSERT_TRUE(testing::waitFor([&] { return reply->done(); }));
    ASSERT_EQ(ids(reply->results), (std::vector<int64_t>{55, 56}));
    for (const auto& item : *reply->results) {
        auto r = prim::cast<WBDiagnosticsTestResult>(item);
        EXPECT_TRUE(r->didPass());
        EXPECT_EQ(r->result(), 1);
        EXPECT_EQ(r->testStarted(), 5000);
        EXPECT_EQ(r->testCompleted(), 5000);
    }
    // make put recording operations under 55 and 56 too. That none ran shows the manager answers
    // these two by itself.
    EXPECT_TRUE(ran().empty());
    EXPECT_FALSE(std::filesystem::exists(paths::runDir() / "wifibrisance-tmp"));
}

// Requests run one at a time and tests hold the manager's queue, so a
// cancel is handled between two tests: a cancelled pending request is
// answered with code 6; a cancelled running request lets its test finish,
// is answered with code 6 and no results, runs no further test, and the
// next request starts only once its run has ended.
TEST_F(DiagnosticsManagerTest, CancelOfPendingAndOfRunningRequests) {
    Gate gate;
    makeWithTestOneAt(gate);
    auto first = prim::UUID::random(), second = prim::UUID::random(), third = prim::UUID::random();
    auto a = add(first, tests({1, 2}));
    // Waits until test 1 is really running. Otherwise the first request could still be pending
    // when it is cancelled, and the case of a running request would go untested.
    ASSERT_TRUE(gate.waitReached());
    auto b = add(second, tests({3}));
    auto c = add(third, tests({4}));
    std::vector<std::shared_ptr<Reply>> cancels;
    // Cancels a pending request, then the running one, then a UUID that no request has.
    for (const auto& uuid : {second, first, prim::UUID::random()}) {
        auto reply = std::make_shared<Reply>();
        manager_->cancelRequestWithUUID(uuid, [reply](prim::Ref<prim::Error> e) {
            std::lock_guard l(reply->lock);
            ++reply->calls;
            reply->error = e;
        });
        cancels.push_back(reply);
    }
    // The cancels were sent while test 1 holds the queue, so even the pending request cannot have
    // been answered yet.
    EXPECT_FALSE(b->done());
    gate.release();
    // Requests run one after another, so once the third has replied the first two are over and the
    // cancels have been handled.
    ASSERT_TRUE(testing::waitFor([&] { return c->done(); }));
    for (const auto& cancelled : {a, b}) {
        std::lock_guard l(cancelled->lock);
        // The cancelled request's run still ends after its reply has gone out. The count shows
        // that this end does not answer a second time.
        EXPECT_EQ(cancelled->calls, 1);
        ASSERT_TRUE(cancelled->error);
        EXPECT_EQ(cancelled->error->code(), kWBErrorCancelled);
        // Test 1 did finish with a pass, but its result is not handed out with the cancel error.
        EXPECT_FALSE(cancelled->results);
    }
    EXPECT_FALSE(cancels[0]->error);
    EXPECT_FALSE(cancels[1]->error);
    ASSERT_TRUE(cancels[2]->error);
    // A cancel for a UUID that is not known gets an error of its own, while the two that hit a
    // request succeed.
    EXPECT_EQ(cancels[2]->error->code(), 1);
    EXPECT_EQ(ran(), (std::vector<int64_t>{1, 4})); // test 2 of the cancelled request never ran
    EXPECT_FALSE(c->error);
}

// The concurrent test runs sub-tests on a queue of its own while the
// manager's queue waits; a sub-test's ping event still reaches the ping
// callback.
TEST_F(DiagnosticsManagerTest, APingEventOfASubTestRunOffTheQueueReachesTheCallback) {
    WBDiagnosticsTestOperations ops;
    // Stands for a test that pings: it emits one event, whose id the callback below looks for, and
    // passes.
    ops[1] = [this](WBDiagnosticsTestContext& context, const prim::Ref<prim::Dictionary>& c) {
        seen(1, c);
        auto event = WBEvent::make();
        event->setEventID(34);
        context.emitPingEvent(event);
        return made(1, true);
    };
    // Runs on the manager's queue and blocks it until both sub-tests are over. If a ping event had
    // to pass through that queue, the sub-tests and this operation would wait for each other.
    ops[53] = [this](WBDiagnosticsTestContext& context, const prim::Ref<prim::Dictionary>&) {
        auto queue = dispatch::Queue::create("test.concurrent", dispatch::QueueKind::Concurrent);
        auto group = dispatch::Group::create();
        std::atomic<int> passed{0};
        for (int i = 0; i < 2; ++i)
            group->async(queue, [&] {
                if (auto r = context.runDiagnosticsTest(test(1)); r && r->didPass()) ++passed;
            });
        // The wait is limited, so sub-tests that are stuck turn into a failed result. The test
        // itself waits 30 seconds for the reply, longer than these 20, and so still sees that
        // result.
        const bool ended = group->wait(dispatch::timeFromNow(std::chrono::seconds(20)));
        return made(53, ended && passed == 2);
    };
    make(std::move(ops));
    std::atomic<int> pings{0};
    manager_->setPingCallback([&](WBEventRef e) {
        if (e && e->eventID() == 34) ++pings;
    });
    auto reply = add(prim::UUID::random(), tests({53}));
    ASSERT_TRUE(testing::waitFor([&] { return reply->done(); }, std::chrono::seconds(30)));
    ASSERT_EQ(ids(reply->results), (std::vector<int64_t>{53}));
    EXPECT_TRUE(reply->results->get<WBDiagnosticsTestResult>(0)->didPass());
    // One event from each of the two sub-tests. The count is read as soon as the reply is in, so
    // the events have to be delivered before it.
    EXPECT_EQ(pings.load(), 2);
}

TEST_F(DiagnosticsManagerTest, TeardownCallsNoReply) {
    Gate gate;
    makeWithTestOneAt(gate);
    auto a = add(prim::UUID::random(), tests({1}));
    ASSERT_TRUE(gate.waitReached());
    auto b = add(prim::UUID::random(), tests({2}));
    auto c = add(prim::UUID::random(), tests({3}));
    std::atomic<bool> notified{false};
    // The test operation holds the queue at this point, so the teardown is queued behind it and
    // the gate has to be opened before the notification can come.
    manager_->teardownAndNotify([&] { notified = true; });
    // Teardown comes after the running test; its run then ends answering no one.
    gate.release();
    ASSERT_TRUE(testing::waitFor([&] { return notified.load(); }));
    // The manager is destroyed before the replies are looked at, so the checks below are final and
    // not a glance at a moment when a reply may still be on its way.
    manager_.reset();
    EXPECT_FALSE(a->done());
    EXPECT_FALSE(b->done());
    EXPECT_FALSE(c->done());
    // Test 1 was already running and finishes. The tests of the two pending requests are dropped
    // without a run.
    EXPECT_EQ(ran(), (std::vector<int64_t>{1}));
}

TEST_F(DiagnosticsManagerTest, ARequestHoldsTheProcessForTwoMinutesAfterItsRun) {
    make();
    // The count belongs to the whole process and may include holds from earlier tests, so only the
    // difference is checked.
    const auto before = hopwire::processTransactionCount();
    auto reply = add(prim::UUID::random(), tests({1}));
    ASSERT_TRUE(testing::waitFor([&] { return reply->done(); }));
    // The request has been answered and its hold is still there. The test does not sit out the two
    // minutes.
    EXPECT_EQ(hopwire::processTransactionCount(), before + 1);
}

// Failures are kept per network and test, replaced by the next failure,
// kept over a later pass, and purged a day after their completion.
TEST_F(DiagnosticsManagerTest, FailureHistoryPerNetwork) {
    make();
    // Runs a list and waits for its reply, so the clock and the failing ids may be changed between
    // two calls.
    auto run = [&](std::initializer_list<int64_t> list) {
        auto reply = add(prim::UUID::random(), tests(list));
        ASSERT_TRUE(testing::waitFor([&] { return reply->done(); }));
    };
    failing_ = {24, 52};
    // Fails at clock 1000, and again at 2000 below. Both failures belong to network "A" and test
    // 24, so they compete for one place in the history.
    run({24});
    clock_ = 2000;
    run({24});
    auto history = manager_->diagnosticsHistory();
    ASSERT_TRUE(history->getDict("A"));
    // The history is a dictionary of networks, each holding a dictionary that maps a test id, as a
    // number, to the failed result.
    auto stored = prim::cast<WBDiagnosticsTestResult>(history->getDict("A")->get(*prim::Number::fromInt(24)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->testCompleted(), 2000); // the later failure replaced the first

    failing_.clear();
    run({24});
    // Test 24 has just passed on the same network. The stored failure stays, so the history tells
    // what went wrong before and not the present state.
    EXPECT_TRUE(manager_->diagnosticsHistory()->getDict("A"));

    // The link test while not associated is kept under the last network.
    clock_ = 50000;
    network_.reset();
    failing_ = {52, 7};
    // Both tests fail without a current network. Only 52 is filed under the last network's name; a
    // failure of 7 has no name to go under and is not kept.
    run({52, 7});
    history = manager_->diagnosticsHistory();
    ASSERT_TRUE(history->getDict("Last"));
    EXPECT_TRUE(history->getDict("Last")->get(*prim::Number::fromInt(52)));
    EXPECT_FALSE(history->getDict("Last")->get(*prim::Number::fromInt(7))); // no name for test 7

    // The last failure on "A" was completed at 2000, so its age is now exactly the limit.
    clock_ = 2000 + kWBDiagnosticsHistoryAge;
    EXPECT_TRUE(manager_->diagnosticsHistory()->getDict("A")); // exactly a day old stays
    // One second more puts the failure on "A" past the limit. No request ran in between, so
    // reading the history is enough to have it purged. The failure on "Last" dates from 50000 and
    // is still young enough.
    clock_ = 2001 + kWBDiagnosticsHistoryAge;
    history = manager_->diagnosticsHistory();
    // The network's entry goes together with its only failure and does not stay behind as an empty
    // dictionary.
    EXPECT_FALSE(history->getDict("A"));
    EXPECT_TRUE(history->getDict("Last"));
}

TEST_F(DiagnosticsManagerTest, TheOrderLeftInTheFileIsRestoredAndTheFileDeleted) {
    const auto file = paths::runDir() / "wifibrisance-tmp";
    auto order = prim::array({"service-1", "service-2"});
    // The file has to be in place before make, because the manager looks for it when it is
    // created.
    ASSERT_TRUE(prim::writePlistFile(file, *order, prim::PlistFormat::XML));
    make();
    {
        std::lock_guard l(lock_);
        ASSERT_TRUE(restoredOrder_);
        EXPECT_TRUE(restoredOrder_->isEqual(*order));
    }
    // Deleting the file after the restore keeps the next start from applying the same old order
    // again.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DiagnosticsManagerTest, AnUnreadableOrderFileIsDeletedAndAnEmptyOneChangesNothing) {
    const auto file = paths::runDir() / "wifibrisance-tmp";
    // remains tells whether the file should still be there after the manager has been created.
    struct Case {
        const char* what;
        std::string bytes;
        bool remains;
    };
    for (const Case& c : {Case{"not a property list", "garbage", false}, Case{"empty", "", true}}) {
        {
            // The inner scope closes the stream, so the manager created next finds the complete
            // content.
            std::ofstream out(file, std::ofstream::binary);
            out << c.bytes;
        }
        // Called once per case, so each content meets a newly created manager.
        make();
        std::lock_guard l(lock_);
        EXPECT_FALSE(restoredOrder_) << c.what;
        EXPECT_EQ(std::filesystem::exists(file), c.remains) << c.what;
        // The empty file was left in place by the manager, so it is removed here to keep it from
        // reaching another test.
        std::filesystem::remove(file);
    }
}

} // namespace
} // namespace tessel::brisance
