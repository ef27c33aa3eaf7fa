// The fetch controller's rules on a manual clock: the account decision,
// joining and pending fetches, the throttles, the reachability and Wi-Fi
// waits, the job list's order and skips, the heal and retry, and the push
// path's bookkeeping. Requests run on test threads through a fake fetcher.
#include <gtest/gtest.h>

#include <google/protobuf/struct.pb.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mailbox_source.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/metrics/metrics.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using keepalivelink::kKLStyleManual;
using keepalivelink::kKLStylePoll;
using keepalivelink::kKLStylePush;

// ---- The account decision ---------------------------------------------------

TEST(AutoFetchAccountDecisionTest, FollowsTheTable) {
    // Each row gives the facts about an account and the fetch's option bits, then the expected
    // answer. Facts that a row leaves out keep the struct's defaults. The first two rows pass
    // 0x7C, which sets the bits 0x4 to 0x40 together, to show that no such option overrides an
    // account that cannot be fetched or is not listed.
    struct Row {
        const char* name;
        AutoFetchAccountFacts facts;
        int32_t type;
        bool fetch;
        const char* reason;
    } rows[] = {
        {"cannot fetch", {.canFetch = false, .visible = true}, 0x7C, false, ""},
        {"not listed", {.inFetchAccounts = false, .style = kKLStylePoll, .pushCapable = true}, 0x7C, false,
         "is not in the set of accounts to fetch"},
        {"visible, active", {.style = kKLStyleManual, .visible = true}, 0, true, "isVisible and not suspended"},
        {"visible, suspended, manual", {.style = kKLStyleManual, .visible = true, .suspended = true}, 0x10, false,
         "refused"},
        {"push-capable poll", {.style = kKLStylePoll, .pushCapable = true}, 0, true, "pushCapable and poll style"},
        {"push-capable push without 0x4", {.style = kKLStylePush, .pushCapable = true}, 0x18, false, "refused"},
        {"push-capable push with 0x4", {.style = kKLStylePush, .pushCapable = true}, 0x14, true,
         "pushCapable, push style, options include push."},
        {"push-capable manual without 0x8", {.style = kKLStyleManual, .pushCapable = true}, 0x14, false, "refused"},
        {"push-capable manual with 0x8", {.style = kKLStyleManual, .pushCapable = true}, 0x18, true,
         "pushCapable, manual style, options include manual."},
        {"not push-capable, push style", {.style = kKLStylePush}, 0, true,
         "!pushCapable, !fetchOnManual, and !manual style"},
        {"not push-capable, poll", {.style = kKLStylePoll}, 0, true, "!pushCapable, !fetchOnManual, and !manual style"},
        {"not push-capable, manual style", {.style = kKLStyleManual}, 0x18, false, "refused"},
        {"fetch on manual with 0x8", {.style = kKLStylePush, .fetchOnManual = true}, 0x8, true,
         "fetchOnManual, not poll style, options include manual"},
        {"fetch on manual, manual style, 0x8", {.style = kKLStyleManual, .fetchOnManual = true}, 0x8, true,
         "fetchOnManual, not poll style, options include manual"},
        {"fetch on manual without 0x8", {.style = kKLStylePush, .fetchOnManual = true}, 0x4, false, "refused"},
        {"fetch on manual, poll style", {.style = kKLStylePoll, .fetchOnManual = true}, 0x8, false, "refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto decision = autoFetchShouldFetchAccount(row.facts, row.type);
        EXPECT_EQ(decision.fetch, row.fetch);
        // The reason is compared word for word, so a change to its wording in the controller has
        // to be made in the table too.
        EXPECT_EQ(decision.reason, row.reason);
    }
}

TEST(AutoFetchJoinTest, NewKindsOfWorkJoinOnlyBeforeTheJobListAndErrorsOnlyBeforeJoining) {
    // A request may bring bits that the running fetch lacks. For 0x04, 0x08 and 0x10 that rules
    // out joining once the job list is being built, since the list was chosen without them: 0x00
    // with 0x04 is refused, while 0x04 with 0x04 joins. A new 0x20 does not prevent joining even
    // in the last state.
    struct Row {
        int32_t running, requested, state;
        bool joins;
    } rows[] = {
        {0x10, 0x10, AutoFetchStateJoiningBackgroundFetches, true}, // nothing new
        {0x00, 0x10, AutoFetchStateWaitingForReachability, true},
        {0x00, 0x10, AutoFetchStateWaitingForJobList, false},
        {0x00, 0x10, AutoFetchStateJoiningBackgroundFetches, false},
        {0x00, 0x08, AutoFetchStateWaitingForWiFi, true},
        {0x00, 0x08, AutoFetchStateWaitingForJobList, false},
        {0x00, 0x04, AutoFetchStateWaitingForJobList, false},
        {0x04, 0x04, AutoFetchStateWaitingForJobList, true},
        {0x02, 0x02, AutoFetchStateWaitingForJobList, true},
        {0x02, 0x02, AutoFetchStateJoiningBackgroundFetches, false}, // errors always need a new fetch then
        {0x00, 0x20, AutoFetchStateJoiningBackgroundFetches, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.running << " + " << r.requested << " in " << r.state);
        EXPECT_EQ(autoFetchMayJoin(r.running, r.requested, r.state), r.joins);
    }
}

TEST(AutoFetchWiFiDelayTest, IsTheRestOfNineSecondsAfterTheWake) {
    // Four seconds have passed since the wake at 100, which leaves 9 - 4 = 5. At 120 the grace is
    // over and the result stops at 0 instead of going negative. With Wi-Fi off there is nothing to
    // wait for.
    EXPECT_DOUBLE_EQ(autoFetchWiFiWakeDelay(true, 100, 104), 5);
    EXPECT_DOUBLE_EQ(autoFetchWiFiWakeDelay(true, 100, 120), 0);
    EXPECT_DOUBLE_EQ(autoFetchWiFiWakeDelay(false, 100, 104), 0);
    // The clock set back after the wake: never more than the grace.
    EXPECT_DOUBLE_EQ(autoFetchWiFiWakeDelay(true, 5000, 100), 9);
}

// "WiFi up" and the additional mailboxes ask whether the link in use is Wi-Fi
// class (the network controller), not whether a Wi-Fi radio is there: this
// test root has no Wi-Fi interface at all.
TEST(AutoFetchPlatformEnvironmentTest, TheFatPipeIsTheNetworkControllersLinkInUse) {
    // The network controller is shared by the whole test process, so its value is saved here and
    // put back at the end. The checks are EXPECT, which lets the test go on to that last step
    // after a mismatch.
    auto& network = mail::MFNetworkController::sharedInstance();
    const bool was = network.isFatPipe();
    // The environment is made once, before the value changes, so the loop also shows that
    // isFatPipe asks anew at each call.
    const auto env = AutoFetchEnvironment::platform();
    for (bool fat : {true, false}) {
        network.setIsFatPipe(fat);
        EXPECT_EQ(env.isFatPipe(), fat) << "link Wi-Fi class: " << fat;
    }
    network.setIsFatPipe(was);
}

// The two name functions cover separate sets of numbers: 5 names a new-messages state but no fetch
// state. An unknown number gives nullopt instead of a made-up name.
TEST(AutoFetchStateNameTest, NamesKnownStatesOnly) {
    EXPECT_EQ(autoFetchStateName(AutoFetchStateJoiningBackgroundFetches), "JoiningBackgroundFetches");
    EXPECT_EQ(autoFetchStateName(5), std::nullopt);
    EXPECT_EQ(autoFetchNewMessagesStateName(5), "new messages (no sound)");
    EXPECT_EQ(autoFetchNewMessagesStateName(6), std::nullopt);
}

// ---- The controller on a manual clock ---------------------------------------

mail::MailAccountRef imapAccount(const std::string& id) {
    // The host lies under the reserved .invalid domain, which never resolves, so a request that
    // slipped past the fake fetcher could not reach a real server.
    return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                     {mail::MailAccountUniqueIdKey, id},
                                                     {mail::MailAccountIsActive, "1"},
                                                     {mail::MailAccountHostname, "imap.invalid"},
                                                     {mail::MFMailAccountUsername, "user"}});
}

// Stands in for the clock, timers, network, disk and work queue that the controller sees. Nothing
// moves by itself: a test sets the fields, moves time with advance() and runs queued work with
// runQueued().
struct ManualWorld {
    double now = 10000;
    struct Timer {
        double at;
        std::function<void()> block;
        bool cancelled = false;
    };
    // Timers stay in the list after they have fired or been cancelled; the cancelled flag marks
    // both, so neither can fire again.
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<std::function<void()>> queued; // invocations not yet run
    // Grows with each queued invocation and is not emptied by runQueued(), so back() is the
    // priority of the latest one.
    std::vector<int> priorities;
    // Off by default, so a fetch started without setting this stops in the reachability wait.
    bool reachable = false;
    bool wifi = false;
    // With the clock starting at 10000, a wake at 0 lies far outside the nine-second grace.
    double lastWake = 0;
    bool diskWrites = true;
    bool suspended = false;
    // Looked up by account id. An account without an entry has push style, and a poll interval of
    // 900 in the map below.
    std::map<std::string, int64_t> styles;
    std::map<std::string, int64_t> intervals;
    std::vector<mail::MailAccountRef> accounts;
    // Holds one callback only: a controller created later from the same world replaces the one
    // stored here.
    std::function<void(bool)> reachabilityObserver;
    int heals = 0;
    int reportedErrors = 0;
    std::vector<int32_t> reportedCodes;
    bool usesBackgroundNetwork = false;

    // Begins with the platform's services and replaces those the tests control. The lambdas
    // capture this world, so it must outlive each controller made from the result.
    AutoFetchEnvironment environment() {
        AutoFetchEnvironment e = AutoFetchEnvironment::platform();
        e.now = [this] { return now; };
        e.after = [this](double seconds, std::function<void()> block) -> std::function<void()> {
            auto timer = std::make_shared<Timer>(Timer{now + seconds, std::move(block)});
            timers.push_back(timer);
            // The canceller shares ownership of the timer, so it may be called at any later time,
            // even after the timer has fired.
            return [timer] { timer->cancelled = true; };
        };
        e.isNetworkReachable = [this] { return reachable; };
        e.isWiFiEnabled = [this] { return wifi; };
        // The link class follows the Wi-Fi switch, so a test that sets wifi changes both answers.
        e.isFatPipe = [this] { return wifi; };
        e.lastSystemWakeDate = [this] { return lastWake; };
        e.observeReachability = [this](std::function<void(bool)> changed) -> std::function<void()> {
            reachabilityObserver = std::move(changed);
            return [] {};
        };
        e.dataStatus = [] { return 0; };
        e.style = [this](const mail::MailAccount& a) {
            auto it = styles.find(a.uniqueId());
            return it == styles.end() ? kKLStylePush : it->second;
        };
        e.pollInterval = [this](const mail::MailAccount& a) {
            auto it = intervals.find(a.uniqueId());
            return it == intervals.end() ? int64_t{900} : it->second;
        };
        e.canPerformDiskWrites = [this] { return diskWrites; };
        e.isSuspended = [this] { return suspended; };
        e.setUsesBackgroundNetwork = [this](bool v) { usesBackgroundNetwork = v; };
        e.reportError = [this](const prim::Ref<prim::Error>&, const mail::MailAccountRef&, bool) { ++reportedErrors; };
        // Counts in the same total as reportError but also keeps the code, so a test can tell
        // which report was made.
        e.reportMailErrorCode = [this](int32_t code, bool) {
            ++reportedErrors;
            reportedCodes.push_back(code);
        };
        e.displayError = [](const prim::Ref<prim::Error>&, const mail::MailAccountRef&, int) {};
        e.activeAccounts = [this] { return accounts; };
        e.displayedAccounts = [this] { return accounts; };
        e.processDeliveryQueue = [] {};
        e.queueInvocation = [this](std::function<void()> work, int priority,
                                   std::function<void(const std::shared_ptr<mail::MFActivityMonitor>&)> before) {
            // The preparation step runs at once on the caller's thread, without an activity
            // monitor. The work itself waits until runQueued().
            if (before) before(nullptr);
            queued.push_back(std::move(work));
            priorities.push_back(priority);
        };
        e.healSilently = [this](const mail::MailAccountRef&, const prim::Ref<prim::Error>&,
                                std::function<void(bool)> completion) {
            ++heals;
            // Answers at once that the account was not healed. The controller retries the request
            // all the same, as the retry test relies on.
            completion(false);
        };
        return e;
    }

    // Moves the clock, firing the timers that come due, in order.
    void advance(double seconds) {
        const double until = now + seconds;
        for (;;) {
            // Looks for the earliest due timer afresh in each round, because a block may add
            // timers that fall due within the same span or cancel others. Of two due at the same
            // moment, the one added first goes first.
            std::shared_ptr<Timer> next;
            for (const auto& t : timers)
                if (!t->cancelled && t->at <= until && (!next || t->at < next->at)) next = t;
            if (!next) break;
            // The clock stands at the timer's own time while its block runs, so a delay started
            // there counts from that moment and not from the end of the span.
            now = next->at;
            // Marked before the block is called, so the timer is not chosen again.
            next->cancelled = true;
            next->block();
        }
        // Moves on to the full span even when no timer was due.
        now = until;
    }
    // Runs what was queued, each on a thread of its own (requests never run
    // on the main thread), then lets the main thread take the completions.
    void runQueued() {
        // Completions taken on the main thread may queue more work, such as the job list of a
        // pending fetch, so this goes on until a round leaves nothing behind.
        while (!queued.empty()) {
            // The batch is moved out first, because work that queues more would otherwise change
            // the vector during the loop.
            auto work = std::move(queued);
            queued.clear();
            for (auto& w : work) {
                // A visible request waits for the main thread while it runs.
                std::atomic<bool> done{false};
                std::thread t([&] {
                    w();
                    done = true;
                });
                // Keeps the main run loop turning while the worker runs. A bare join() would block
                // the main thread that a visible request is waiting for, and neither would finish.
                runloop::RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(10));
                t.join();
            }
            // The condition is never true, so the loop runs for its full 20 ms and takes
            // completions that the workers have posted. What these queue is seen by the next test
            // of the while loop.
            runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
        }
    }
};

// Shows whatever mailboxes the test puts in visible. It counts the visible requests announced to
// it and turns off error display on each of them.
class FakeSource : public AutoFetchControllerDataSource {
public:
    std::vector<MiniMallSourceRef> visible;
    int told = 0;
    std::vector<MiniMallSourceRef> copySourcesCurrentlyVisible() override { return visible; }
    void willPerformVisibleStoreFetch(const AutoFetchRequestRef& request) override {
        ++told;
        request->setDisplayErrors(false);
    }
};

class AutoFetchControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test's thread the main one, which runQueued() and the tests then drive by hand
        // through the run loop.
        runloop::RunLoop::setMainThread();
        // Accounts are kept process-wide, so what an earlier test registered is cleared before
        // these two are set.
        mail::MailAccount::resetForTesting();
        a = imapAccount("acct-a");
        b = imapAccount("acct-b");
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({a, b}).ok());
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        inboxA = library->mailboxUidForAccountPath(a->uniqueId(), "INBOX", mail::kMFMailboxTypeInbox);
        inboxB = library->mailboxUidForAccountPath(b->uniqueId(), "INBOX", mail::kMFMailboxTypeInbox);
        world.accounts = {a, b};
        // By the decision table an account with poll style needs neither 0x4 nor 0x8 to be
        // fetched, unless it is one that fetches on manual.
        world.styles = {{"acct-a", kKLStylePoll}, {"acct-b", kKLStylePoll}};
        controller = AutoFetchController::create(world.environment());
        source = std::make_shared<FakeSource>();
        controller->setDataSource(source);
        // The fetcher is global and is called on the threads of runQueued(), hence the lock around
        // what it records. An attempt is recorded before it may fail, so fetched counts failures
        // as well.
        AutoFetchRequestPrivate::setMailboxFetcher(
            [this](const mail::MailAccountRef& account, const mail::MFMailboxUidRef&, bool) -> prim::Result<size_t> {
                std::lock_guard lock(mutex);
                fetched.push_back(account->uniqueId());
                // The first failuresLeft attempts fail with 1032, one of the two codes for which
                // the account healer renews credentials. Later attempts succeed with a result of
                // 1.
                if (failuresLeft > 0) {
                    --failuresLeft;
                    return prim::Error::make("MFMessageErrorDomain", 1032, "expired");
                }
                return size_t{1};
            });
    }
    // The installed fetcher captures the fixture, so it has to go before the fixture does.
    void TearDown() override { AutoFetchRequestPrivate::setMailboxFetcher(nullptr); }

    std::vector<std::string> fetchedSoFar() {
        std::lock_guard lock(mutex);
        return fetched;
    }

    // Declared ahead of the controller and so destroyed after it, since the controller's
    // environment points into this object.
    ManualWorld world;
    mail::MailAccountRef a, b;
    mail::MFMailboxUidRef inboxA, inboxB;
    AutoFetchControllerRef controller;
    std::shared_ptr<FakeSource> source;
    std::mutex mutex;
    std::vector<std::string> fetched;
    int failuresLeft = 0;
};

TEST_F(AutoFetchControllerTest, RequestsJoinOrBecomeOnePendingFetchThatStartsForcedAfterTheReachabilityWait) {
    // The network is unreachable by default, so this fetch waits, and requests made meanwhile have
    // something to join.
    controller->fetchNowWithAccounts(0x10, std::vector<mail::MailAccountRef>{a});
    ASSERT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForReachability);
    // The same accounts (another array, equal elements): joins.
    controller->fetchNowWithAccounts(0x08, std::vector<mail::MailAccountRef>{a});
    // Joining adds the new bits to the running fetch: 0x10 | 0x08 = 0x18.
    EXPECT_EQ(controller->fetchType(), 0x18);
    EXPECT_EQ(controller->pendingFetchType(), 0);
    // Other accounts: pending, forced; later ones merge bits, the last accounts win.
    controller->fetchNowWithAccounts(0x04, std::vector<mail::MailAccountRef>{b});
    controller->fetchNowWithAccounts(0x20, std::vector<mail::MailAccountRef>{a, b});
    // Both requests and the forced bit are merged: 0x04 | 0x20 | 0x01 = 0x25.
    EXPECT_EQ(controller->pendingFetchType(), 0x25);
    ASSERT_TRUE(controller->pendingFetchAccounts());
    EXPECT_EQ(controller->pendingFetchAccounts()->size(), 2u);
    // Nothing (0) is dropped.
    controller->fetchNow(0);
    EXPECT_EQ(controller->pendingFetchType(), 0x25);

    // The wait lasts 40 s. The two steps stop at 39.9 and 40.1, just before and just after its
    // end.
    world.advance(39.9);
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForReachability);
    world.advance(0.2);
    // The first fetch gave up; the pending one started at once despite the throttle.
    EXPECT_TRUE(controller->tryFetchWhenReachable());
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForReachability);
    EXPECT_EQ(controller->fetchType(), 0x25);
    EXPECT_EQ(controller->pendingFetchType(), 0);
    // The pending fetch began its own 40 s when the first gave up, so it ends in this step and
    // leaves nothing running or pending.
    world.advance(40);
    EXPECT_TRUE(controller->isIdle());

    // The network comes back (past the 3-s throttle): a background fetch starts.
    world.advance(3.5);
    world.reachable = true;
    ASSERT_TRUE(world.reachabilityObserver);
    world.reachabilityObserver(true);
    EXPECT_FALSE(controller->isIdle());
    EXPECT_EQ(controller->fetchType() & 0x10, 0x10);
    // The flag asks for one fetch on the network's return, so starting that fetch clears it.
    EXPECT_FALSE(controller->tryFetchWhenReachable());
}

TEST_F(AutoFetchControllerTest, ThrottlesByWhetherTheLastFetchShowedSources) {
    world.reachable = true;
    // No accounts and no visible mailbox mean no requests, so each of these fetches ends inside
    // the call. The finish date then tells whether a fetch ran: it equals the clock if so and
    // stays behind if it was refused.
    world.accounts = {};
    // A fetch with nothing to do finishes at once.
    controller->fetchNow(0x10);
    ASSERT_TRUE(controller->isIdle());
    EXPECT_EQ(controller->lastNonvisibleAutoFetchDate(), world.now);
    world.advance(2);
    controller->fetchNow(16);
    EXPECT_EQ(controller->lastNonvisibleAutoFetchDate(), world.now - 2) << "too close to the last one";
    // 17 is 16 with the forced bit 0x01, which passes the throttle that just refused 16.
    controller->fetchNow(17); // forced
    EXPECT_EQ(controller->lastNonvisibleAutoFetchDate(), world.now) << "the forced fetch ran and finished";
    world.advance(3.1);
    controller->fetchNow(16);
    EXPECT_EQ(controller->lastNonvisibleAutoFetchDate(), world.now) << "3 s after a fetch without sources";

    // A fetch that showed a mailbox: 30 s.
    source->visible = {MailboxSource::initWithMailbox(inboxA)};
    world.advance(3.1);
    controller->fetchNow(16);
    // The account list is still empty, so the visible mailbox is the only request and the fetch
    // goes straight to waiting for it.
    ASSERT_EQ(controller->autoFetchState(), AutoFetchStateJoiningBackgroundFetches);
    world.runQueued();
    ASSERT_TRUE(controller->isIdle());
    EXPECT_EQ(source->told, 1) << "the data source saw the visible request before it fetched";
    EXPECT_EQ(fetchedSoFar(), (std::vector<std::string>{"acct-a"}));
    const double finished = controller->lastNonvisibleAutoFetchDate();
    // Nothing is visible from here on, yet the 30 s still hold: the throttle goes by what the last
    // fetch showed, not by what the new one would show.
    source->visible.clear();
    world.advance(29);
    controller->fetchNow(16);
    EXPECT_EQ(controller->lastNonvisibleAutoFetchDate(), finished);
    // 29 + 1.5 = 30.5 s after the finish, just past the limit.
    world.advance(1.5);
    controller->fetchNow(16);
    EXPECT_EQ(controller->lastNonvisibleAutoFetchDate(), world.now);
}

TEST_F(AutoFetchControllerTest, TheJobListWaitsOutTheWiFiGraceAfterAWake) {
    world.reachable = true;
    world.wifi = true;
    // Four of the nine seconds are gone, so 5 remain. The steps below stop at 4.9 and 5.1.
    world.lastWake = world.now - 4;
    auto& power = mail::MFPowerController::sharedInstance();
    // The power controller is shared in the process, so the test compares with the count it found
    // instead of with zero.
    const int held = power.assertionCountForIdentifier(kAutoFetchPowerAssertion);
    controller->fetchNow(0x14);
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForWiFi);
    world.advance(4.9);
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForWiFi);
    world.advance(0.2);
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForJobList);
    EXPECT_EQ(power.assertionCountForIdentifier(kAutoFetchPowerAssertion), held + 1);
    world.runQueued();
    EXPECT_TRUE(controller->isIdle());
    EXPECT_EQ(power.assertionCountForIdentifier(kAutoFetchPowerAssertion), held);
    auto got = fetchedSoFar();
    // Sorted because this test is about the wait, not about the order of the accounts.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"acct-a", "acct-b"}));

    // Wi-Fi off: at once.
    world.wifi = false;
    // Goes past the fetch throttle and the 60 s in which a mailbox counts as fresh.
    world.advance(61);
    // The device woke just now, which would mean the full nine seconds if Wi-Fi were on.
    world.lastWake = world.now;
    controller->fetchNow(0x15);
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForJobList);
    world.runQueued();
    EXPECT_TRUE(controller->isIdle());
}

TEST_F(AutoFetchControllerTest, ABackgroundRequestWhileJoiningBecomesPending) {
    world.reachable = true;
    controller->fetchNow(0x14);
    ASSERT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForJobList);
    // Run the job list builder only: its requests are queued, none ran.
    auto builder = std::move(world.queued.front());
    world.queued.clear();
    std::thread(builder).join();
    // The builder's result reaches the controller through the main thread, so the run loop has to
    // turn before the state changes.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return controller->autoFetchState() == AutoFetchStateJoiningBackgroundFetches; }, std::chrono::seconds(5)));
    EXPECT_EQ(controller->outstandingAutoFetchRequests(), 2u);
    EXPECT_EQ(world.priorities.back(), 10) << "inboxes go at priority 10";
    controller->fetchNow(0x1C);
    // 0x1C brings 0x08, which the running 0x14 lacks, so it cannot join. The running type stays as
    // it was, and the pending one is 0x1C | 0x01 = 0x1D.
    EXPECT_EQ(controller->fetchType(), 0x14);
    EXPECT_EQ(controller->pendingFetchType(), 0x1D);
    world.runQueued();
    // The pending fetch started after the first finished; its job list
    // (not user-requested) skipped both inboxes, fetched under 60 s ago.
    EXPECT_TRUE(controller->isIdle());
    EXPECT_EQ(fetchedSoFar().size(), 2u) << "the pending fetch's job list skipped the fresh mailboxes";
    auto entry = controller->fetchHistory()->entryForPath(inboxA->URLString());
    ASSERT_TRUE(entry);
    // One entry for one completed fetch: the pending fetch skipped this mailbox and added nothing.
    // The state comes from the fake fetcher's result of 1.
    EXPECT_EQ(entry->frequency, 1u);
    EXPECT_EQ(entry->newMessagesState, kAutoFetchNewMessages);
}

TEST_F(AutoFetchControllerTest, AFailedJobIsHealedAndRetriedOnceFiveSecondsLater) {
    world.reachable = true;
    world.accounts = {a};
    // Enough for the first attempt and its retry, so the request fails for good.
    failuresLeft = 2;
    controller->fetchNow(0x14);
    world.runQueued();
    EXPECT_EQ(world.heals, 1);
    // The request still counts while it waits to be retried. Dropping it here would end the fetch,
    // and a new one could start, before the retry had run.
    EXPECT_EQ(controller->outstandingAutoFetchRequests(), 1u) << "unchanged until the retry completes";
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateJoiningBackgroundFetches);
    world.advance(4.9);
    EXPECT_TRUE(world.queued.empty());
    // 4.9 + 0.2 takes the clock past the five-second delay, and the retry is queued as ordinary
    // work.
    world.advance(0.2);
    ASSERT_EQ(world.queued.size(), 1u);
    world.runQueued();
    EXPECT_EQ(world.heals, 1) << "one heal per request";
    // Two attempts in all, the first and the retry. The second failure leads to neither another
    // heal nor another retry.
    EXPECT_EQ(fetchedSoFar().size(), 2u);
    EXPECT_TRUE(controller->isIdle());
    EXPECT_TRUE(controller->lastAutoFetchHadErrors());
    // The failure's penalty puts the account last next time.
    EXPECT_GE(controller->accountResponsiveness().at(std::to_string(inboxA->mailboxID())), 60000);
}

TEST_F(AutoFetchControllerTest, AFullDiskRefusesFetchesAndPushes) {
    world.reachable = true;
    world.diskWrites = false;
    const int before = world.reportedErrors;
    // 0x15 includes the forced bit 0x01, which passes the throttle but not the disk check.
    controller->fetchNow(0x15);
    EXPECT_TRUE(controller->isIdle());
    EXPECT_EQ(world.reportedErrors, before + 1);
    EXPECT_EQ(world.reportedCodes, std::vector<int32_t>{31});
    controller->fetchNowWithMailboxes(kAutoFetchReasonPush, {inboxA});
    // A refused push must leave no trace: no counted request, no queued work and no background
    // network use, since no completion would come to undo them.
    EXPECT_EQ(controller->outstandingAccountChangeFetchRequests(), 0u);
    EXPECT_TRUE(world.queued.empty());
    EXPECT_FALSE(world.usesBackgroundNetwork);
}

// What the metrics service receives for a refused fetch: the report's own
// code for a full disk, sent as the controller's own report (no account,
// protocol 1), not as a mail error of that number.
TEST_F(AutoFetchControllerTest, AFullDiskIsReportedWithTheDiskFullReportCode) {
    // Reads the stored records again at each call and keeps those of this one metric, so two calls
    // can be compared by size.
    auto cannotGetMail = [] {
        std::vector<google::protobuf::Struct> out;
        std::vector<qrm::MetricRecord> all;
        EXPECT_TRUE(qrm::ReadMetricRecords(0x45, &all));
        for (const auto& r : all) {
            if (r.identifier != kMFMailCannotGetMailMetric) continue;
            google::protobuf::Struct s;
            EXPECT_TRUE(s.ParseFromString(r.payload));
            out.push_back(s);
        }
        return out;
    };
    auto environment = world.environment();
    // Only this service goes back to the platform's own, because the world's version would merely
    // count the report and nothing would reach the metrics service.
    environment.reportMailErrorCode = AutoFetchEnvironment::platform().reportMailErrorCode;
    auto reporting = AutoFetchController::create(environment);
    world.reachable = true;
    world.diskWrites = false;
    // Reports other cases left waiting for the service are taken first.
    (void)qrm::QueryMetric(kMFMailCannotGetMailMetric);
    const size_t before = cannotGetMail().size();
    reporting->fetchNow(0x15);
    EXPECT_TRUE(reporting->isIdle());
    // The report waits until the metric is queried, so this has to come before the records are
    // read again.
    ASSERT_TRUE(qrm::QueryMetric(kMFMailCannotGetMailMetric));
    auto reports = cannotGetMail();
    // Stops the test if no report was added, because back() would then be an older one, or
    // undefined on an empty list.
    ASSERT_EQ(reports.size(), before + 1);
    const auto& fields = reports.back().fields();
    EXPECT_FALSE(fields.count("hostname"));
    EXPECT_EQ(fields.at("protocol").number_value(), 1);
    EXPECT_EQ(fields.at("provider").number_value(), 0);
    const auto& error = fields.at("mailError").struct_value().fields();
    ASSERT_TRUE(error.count("errorCode")) << "a report code, not a mail error code";
    EXPECT_EQ(error.at("errorCode").number_value(), 31);
}

// A push request that completes once its controller is gone (the
// application tore it down meanwhile) still lets go of its assertion: held,
// it would keep the device awake for good.
TEST_F(AutoFetchControllerTest, APushRequestCompletingAfterItsControllerWentReleasesItsAssertion) {
    auto& power = mail::MFPowerController::sharedInstance();
    const int before = power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion);
    controller->fetchNowWithMailboxes(kAutoFetchReasonPush, {inboxA});
    // The assertion is taken when the request is queued, before any of it has run.
    ASSERT_EQ(power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion), before + 1);
    // Drops the test's reference while the request is still in the world's queue, so the request
    // completes with no controller to report to.
    controller.reset();
    world.runQueued();
    EXPECT_EQ(power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion), before);
}

// A failed push request waits for the account's silent heal before its
// retry; a heal that answers once the controller is gone ends the request,
// and its assertion goes with it.
TEST_F(AutoFetchControllerTest, APushRequestWhoseHealAnswersAfterItsControllerWentReleasesItsAssertion) {
    auto& power = mail::MFPowerController::sharedInstance();
    const int before = power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion);
    std::function<void(bool)> healed;
    auto environment = world.environment();
    // Stores the completion instead of answering, which leaves the request waiting for its heal
    // until the test calls it.
    environment.healSilently = [&](const mail::MailAccountRef&, const prim::Ref<prim::Error>&,
                                   std::function<void(bool)> completion) { healed = std::move(completion); };
    // Replaces the fixture's controller, as the heal service is part of the environment given at
    // creation.
    controller = AutoFetchController::create(std::move(environment));
    failuresLeft = 1;
    controller->fetchNowWithMailboxes(kAutoFetchReasonPush, {inboxA});
    world.runQueued();
    ASSERT_TRUE(healed) << "the failed request asks for a heal";
    // The fetch has failed and the heal is still open, so the assertion must stay held.
    EXPECT_EQ(power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion), before + 1);
    controller.reset();
    // Even a successful heal cannot lead to a retry now, as the controller that would run it is
    // gone.
    healed(true);
    // Leaves time for a release that arrives through the main thread. The check after it fails the
    // test if the five seconds pass without one.
    runloop::RunLoop::main().runUntil(
        [&] { return power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion) == before; },
        std::chrono::seconds(5));
    EXPECT_EQ(power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion), before);
}

TEST_F(AutoFetchControllerTest, PushRequestsAreCountedApartAndOnlyPushesEnterThePushHistory) {
    // Optional, to tell a start notification without the key from one that carries false.
    std::vector<std::optional<bool>> startedDontNotify;
    std::vector<bool> completedDontNotify;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Both observers filter on this controller, so notices from another one are not recorded.
    auto t1 = center.addObserverForName(kAutoFetchPushStartedNotification, controller.get(), nullptr,
                                        [&](const gnd::GndNotification& n) {
                                            startedDontNotify.push_back(
                                                n.userInfo ? n.userInfo->getBool(kAutoFetchDontNotifyKey) : std::nullopt);
                                        });
    auto t2 = center.addObserverForName(kAutoFetchPushCompletedNotification, controller.get(), nullptr,
                                        [&](const gnd::GndNotification& n) {
                                            completedDontNotify.push_back(
                                                n.userInfo->getBool(kAutoFetchDontNotifyKey).value_or(false));
                                        });
    controller->fetchNowWithMailboxes(kAutoFetchReasonPush, {});
    EXPECT_TRUE(world.queued.empty()) << "an empty list does nothing";

    // Two changes of one mailbox: two requests, no throttle; a running
    // automatic fetch is not touched.
    controller->fetchNow(0x10);
    ASSERT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForReachability);
    // The network is still unreachable, yet the push requests are queued at once: the wait belongs
    // to the automatic fetch alone.
    controller->fetchNowWithMailboxes(kAutoFetchReasonPush | AutoFetchTypeDontNotify, {inboxA});
    controller->fetchNowWithMailboxes(kAutoFetchReasonPush, {inboxA});
    controller->fetchNowWithMailboxes(kAutoFetchReasonAfterSend, {inboxB});
    // Each call counts, even the two for the same mailbox, and each holds its own power assertion
    // until it completes.
    EXPECT_EQ(controller->outstandingAccountChangeFetchRequests(), 3u);
    auto& power = mail::MFPowerController::sharedInstance();
    EXPECT_EQ(power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion), 3);
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForReachability);
    world.runQueued();
    EXPECT_EQ(controller->outstandingAccountChangeFetchRequests(), 0u);
    EXPECT_EQ(power.assertionCountForIdentifier(kAutoFetchChangedUidsPowerAssertion), 0);
    // The key is present only for the request made with the don't-notify bit. The order is that of
    // the calls, because runQueued() runs one request at a time.
    EXPECT_EQ(startedDontNotify, (std::vector<std::optional<bool>>{true, std::nullopt, std::nullopt}));
    EXPECT_EQ(completedDontNotify, (std::vector<bool>{true, false, false}));
    auto entry = controller->pushFetchHistory()->entryForPath(inboxA->URLString());
    ASSERT_TRUE(entry);
    // Both pushes for this mailbox are counted, where merged changes would have given 1.
    EXPECT_EQ(entry->frequency, 2u);
    EXPECT_FALSE(controller->pushFetchHistory()->entryForPath(inboxB->URLString())) << "109 is not a push";
    EXPECT_EQ(controller->autoFetchState(), AutoFetchStateWaitingForReachability);
    // The observers write to this test's local vectors, so they must be removed before it returns.
    center.removeObserver(t1);
    center.removeObserver(t2);
    // Past the 40 s reachability wait, so the automatic fetch started above gives up before the
    // fixture is torn down.
    world.advance(41);
}

TEST_F(AutoFetchControllerTest, TheDumpNamesTheStateAndTheHistories) {
    controller->fetchNow(0x10);
    auto dump = controller->copyDiagnosticInformation();
    // The dump is compared as text, including the spaces that align its columns. A dash stands for
    // an empty responsiveness table.
    EXPECT_NE(dump.find("==== Autofetcher State ====\n"), std::string::npos);
    EXPECT_NE(dump.find("  current state                   : WaitingForReachability\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  account responsiveness          : -\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("==== Fetch History (Push) ===="), std::string::npos);

    // The application's diagnostics dump holds each living controller's part.
    auto dumps = [] {
        // Counts the section heading, which appears once for each controller that contributes to
        // the dump.
        const std::string all = mail::MFDiagnostics::sharedController().copyDiagnosticInformation();
        size_t n = 0;
        for (auto at = all.find("==== Autofetcher State ===="); at != std::string::npos;
             at = all.find("==== Autofetcher State ====", at + 1))
            ++n;
        return n;
    };
    EXPECT_NE(mail::MFDiagnostics::sharedController().copyDiagnosticInformation().find(
                  "  current state                   : WaitingForReachability\n"),
              std::string::npos);
    // Counted as a difference, so other controllers alive in the process do not matter.
    const size_t before = dumps();
    auto another = AutoFetchController::create(world.environment());
    EXPECT_EQ(dumps(), before + 1);
    another.reset();
    EXPECT_EQ(dumps(), before) << "a controller that is gone is not asked";
    world.advance(41);
}

// ---- The job list -------------------------------------------------------------

TEST_F(AutoFetchControllerTest, TheJobListOrdersAccountsByResponsivenessAndSkipsFreshAndVisibleMailboxes) {
    auto history = std::make_shared<AutoFetchHistory>();
    // The request exists only to fill in the history entry; it is never run.
    auto probe = AutoFetchRequestPrivate::initRequestForMailboxUid(inboxB, b);
    // Puts the fetch of b's inbox at 941, which is 59 s before the builder's clock of 1000 and so
    // just inside the 60 s of freshness.
    history->update(inboxB->URLString(), *probe, 1000 - 59);
    // A value above 60000, as a failed fetch leaves behind. Account b has no value and so comes
    // before a.
    std::map<std::string, double> responsiveness{{std::to_string(inboxA->mailboxID()), 60002}};

    // The bits 0x20 and 0x40 each lift the freshness rule, so b returns in the second and third
    // rows. A visible mailbox is left out because it gets a request of its own.
    struct Row {
        const char* name;
        int32_t type;
        std::vector<mail::MFMailboxUidRef> visible;
        std::vector<std::string> expected; // accounts of the job list, in order
    } rows[] = {
        {"background: b's inbox is too fresh", 0x10, {}, {"acct-a"}},
        {"user-requested: nothing is too fresh; a is slow, so last", 0x30, {}, {"acct-b", "acct-a"}},
        {"foreground, a visible", 0x50, {inboxA}, {"acct-b"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built directly with a fixed clock and run on this thread, so neither the controller nor
        // its queue takes part.
        AutoFetchCreateJobListPrivate builder(row.visible, {a, b}, responsiveness, row.type, history, 1000);
        builder.run();
        std::vector<std::string> got;
        for (const auto& r : builder.jobList()) {
            got.push_back(r->account()->uniqueId());
            // The two option bits must reach each request, while the visible, push and scheduled
            // marks belong to other ways of fetching and stay off.
            EXPECT_EQ(r->isUserRequested(), bool(row.type & 0x20));
            EXPECT_EQ(r->isForegroundRequest(), bool(row.type & 0x40));
            EXPECT_FALSE(r->isVisibleFetch() || r->isPush() || r->isScheduled());
            EXPECT_EQ(r->key(), std::to_string(r->mailbox()->mailboxID()));
        }
        EXPECT_EQ(got, row.expected);
    }
}

} // namespace
} // namespace tessel::quillon
