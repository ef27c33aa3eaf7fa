/*
 * Exercises the loader that turns message ids into full records, from its back-off arithmetic and
 * per-batch bookkeeping up to whole loads. Ids go in as a batch, and its completion runs on a
 * callback queue once each id has a record or has been cancelled. Lock state, network state and
 * accounts are shared by the whole process, so the fixture sets them before each test and puts
 * them back afterwards. Tests that need several batches waiting start locked and offline, which
 * suspends the loader's operation queue until one of the two conditions changes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "mail/app/services/watch/mf_bangle_full_message_loader.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"

namespace tessel::quillon {
namespace {

// Polls every 5 ms on the calling thread and gives up after the limit. The predicate is tried
// before the clock is read, so a condition that already holds returns at once. It runs many times,
// so it must do its own locking and change nothing.
template <typename Pred> bool waitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(WatchFullMessageLoaderBackoff, DelaysDoubleFromTenUpToAnHour) {
    // Negative values give 0 and 0 gives 10; from there the delay doubles up to 3600. So 2560
    // becomes 3600 and not 5120, while 5000, already above the limit, stays as it is.
    const std::pair<double, double> cases[] = {{-1.0, 0},   {-0.5, 0},     {0, 10},       {10, 20},     {20, 40},
                                               {1280, 2560}, {2560, 3600}, {3000, 3600}, {3600, 3600}, {5000, 5000}};
    for (const auto& [from, to] : cases) EXPECT_EQ(MFBangleServerFullMessageLoader::nextExponentialBackoff(from), to) << from;
    // The series after a reset.
    std::vector<double> series;
    // Feeds each result back in, starting from the negative value that stands for a fresh start,
    // so the first retry has no delay.
    double b = -1.0;
    for (int i = 0; i < 12; ++i) series.push_back(b = MFBangleServerFullMessageLoader::nextExponentialBackoff(b));
    EXPECT_EQ(series, (std::vector<double>{0, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 3600, 3600}));
}

banglemail::BGMKMessage record(const std::string& id) {
    banglemail::BGMKMessage r;
    r.messageId = id;
    return r;
}

// Walks ids through a batch without a loader: a dequeued id can be put back until its record
// arrives, and the batch is complete once no id still waits for a record.
TEST(WatchFullMessageLoaderBatch, IdsMoveBetweenOutstandingPendingAndRecorded) {
    // The second "a" is dropped and the first keeps its place.
    MFBangleServerFullMessageLoaderBatchRequest batch({"a", "b", "a", "c"}, nullptr);
    EXPECT_EQ(batch.outstandingMessageIdRequests(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(batch.dequeueMessageId(), std::optional<std::string>("a"));
    EXPECT_EQ(batch.dequeueAllMessageIds(), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(batch.dequeueMessageId());

    // Only a pending id goes back, once.
    EXPECT_FALSE(batch.enqueueMessageId("zzz"));
    // True because one id did go back. The repeated "b" and the unknown "zzz" add nothing.
    EXPECT_TRUE(batch.enqueueMessageIds({"b", "b", "zzz"}));
    EXPECT_EQ(batch.outstandingMessageIdRequests(), (std::vector<std::string>{"b"}));

    // Records for ids not pending are ignored; the flag is or-ed.
    batch.addResult(record("zzz"), true);
    batch.addResult(record("a"), false);
    // "b" is back in the outstanding list here and its record is still accepted, so an id need not
    // be dequeued again to be answered.
    batch.addResults({{"b", record("b")}}, true);
    // Only "a" and "b" count; the record for "zzz" was dropped.
    EXPECT_EQ(batch.results().size(), 2u);
    EXPECT_TRUE(batch.resultIncludesProtectedMessages());
    batch.addResult(record("a"), false);
    EXPECT_EQ(batch.results().size(), 2u);
    // An id that already has its record cannot be queued again, which would load it twice.
    EXPECT_FALSE(batch.enqueueMessageId("a"));
    // "c" was dequeued but has neither a record nor a cancellation, and that alone keeps the batch
    // open.
    EXPECT_FALSE(batch.isRequestCompleted());

    // Cancelling also takes back a record already stored: "b" is gone from the results below.
    // After "c" is cancelled too, only the answered "a" is left and the batch is complete.
    batch.cancelRequestForMessageId("b");
    batch.cancelRequestForMessageId("c");
    EXPECT_TRUE(batch.outstandingMessageIdRequests().empty());
    EXPECT_EQ(batch.results().count("b"), 0u);
    EXPECT_TRUE(batch.isRequestCompleted());
}

// What one completion delivered. It is written on the callback queue and read by the test thread,
// hence the mutex, and it is held by shared_ptr so that a late completion still has somewhere to
// write.
struct Outcome {
    std::mutex mu;
    int calls = 0;
    BangleRecordsById records;
    bool includesProtected = false;
    bool onCallbackQueue = false;
    int count() {
        std::lock_guard lock(mu);
        return calls;
    }
};

class WatchFullMessageLoaderTest : public ::testing::Test {
protected:
    // Begins unlocked and online; tests that need the opposite change it before they create the
    // loader.
    void SetUp() override {
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        watchtest::setAccounts({"A1"});
        library = mail::MFMailMessageLibrary::defaultInstance();
        inbox = library->mailboxUidForAccountPath("A1", "INBOX", mail::kMFMailboxTypeInbox);
        callbackQueue = dispatch::Queue::create("full-loader-callbacks");
    }
    void TearDown() override {
        // The fixture lets go of the loader before it restores the lock and network state that a
        // test may have left locked or offline.
        loader.reset();
        (void)lockvault::setLockState(lockvault::kLockStateUnlocked);
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        watchtest::forgetAccounts();
    }
    // Stores a message in the inbox and returns its watch id. The serial keeps tags apart, also
    // between loop passes of one test. On failure it records the error and returns an empty id.
    std::string addMessage(const std::string& tag) {
        static int serial = 0;
        auto message = watchtest::addMessage(inbox, tag + "-" + std::to_string(++serial));
        EXPECT_TRUE(message);
        return message ? bangleMessageId(*message) : std::string();
    }
    // Builds a completion that copies its arguments into `outcome`. It captures the shared pointer
    // and the queue by value, so it stays valid after the calling test has returned, and it counts
    // calls so that a second one would show up.
    BangleFullLoadCompletion into(const std::shared_ptr<Outcome>& outcome) {
        auto queue = callbackQueue;
        return [outcome, queue](const BangleRecordsById& records, bool includesProtected) {
            std::lock_guard lock(outcome->mu);
            ++outcome->calls;
            outcome->records = records;
            outcome->includesProtected = includesProtected;
            outcome->onCallbackQueue = dispatch::Queue::current() == queue;
        };
    }
    // An id of the same form naming no stored message.
    static std::string missingId(const std::string& real, int n) {
        // Works only on ids built from the tag "found". The six characters of "found-" are
        // replaced, so a part reading "found-7" becomes "gone1-7" for n = 1, and the rest of the
        // id is kept.
        auto at = real.find("found-");
        EXPECT_NE(at, std::string::npos) << real;
        return real.substr(0, at) + "gone" + std::to_string(n) + "-" + real.substr(at + 6);
    }
    // Left out of SetUp because a new loader decides from the current lock and network state
    // whether its queue starts suspended. Calling it again replaces the previous loader.
    void makeLoader() { loader = MFBangleServerFullMessageLoader::create(callbackQueue); }

    std::shared_ptr<mail::MFMailMessageLibrary> library;
    mail::MFMailboxUidRef inbox;
    dispatch::QueuePtr callbackQueue;
    MFBangleServerFullMessageLoaderRef loader;
};

TEST_F(WatchFullMessageLoaderTest, NoIdsCompleteAtOnceOnTheCallbackQueue) {
    makeLoader();
    auto outcome = std::make_shared<Outcome>();
    // An empty request is answered too, and through the callback queue, so the test has to wait
    // for it.
    loader->loadFullMessagesForMessageIds({}, into(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome->count() == 1; }));
    std::lock_guard lock(outcome->mu);
    EXPECT_TRUE(outcome->records.empty());
    EXPECT_FALSE(outcome->includesProtected);
    EXPECT_TRUE(outcome->onCallbackQueue);
}

TEST_F(WatchFullMessageLoaderTest, RecordsComeFromTheLibraryOrFromHeadersWhenLocked) {
    // The locked case expects the protected flag to be false: records are still produced, but only
    // from header data.
    struct Case {
        const char* name;
        bool locked;
        bool includesProtected;
    };
    const Case cases[] = {{"unlocked: from the library", false, true}, {"locked: from the headers", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the loader is created, so that it starts in the state under test.
        ASSERT_TRUE(lockvault::setLockState(c.locked ? lockvault::kLockStateLocked : lockvault::kLockStateUnlocked));
        makeLoader();
        auto a = addMessage("lib"), b = addMessage("lib");
        auto outcome = std::make_shared<Outcome>();
        loader->loadFullMessagesForMessageIds({a, b}, into(outcome));
        ASSERT_TRUE(waitFor([&] { return outcome->count() == 1; }));
        std::lock_guard lock(outcome->mu);
        EXPECT_TRUE(outcome->onCallbackQueue);
        EXPECT_EQ(outcome->includesProtected, c.includesProtected);
        ASSERT_EQ(outcome->records.size(), 2u);
        EXPECT_EQ(outcome->records.at(a).messageId, a);
        EXPECT_EQ(outcome->records.at(b).from->address, "pia@example.net");
        // Checked with no further wait, so the power assertion must be released and the batch
        // dropped by the time the completion is seen.
        EXPECT_FALSE(mail::MFPowerController::sharedInstance().isHoldingAssertion());
        EXPECT_EQ(loader->requestCount(), 0u);
    }
}

TEST_F(WatchFullMessageLoaderTest, NothingLoadsWhileOfflineAndLockedUntilEitherReturns) {
    // Each pass changes only one of the two conditions, which shows that either one is enough to
    // start loading.
    const char* cases[] = {"network comes up", "library becomes readable"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
        mail::MFNetworkController::sharedInstance().setDataAvailable(false);
        makeLoader();
        EXPECT_TRUE(loader->isOperationQueueSuspended());
        auto id = addMessage("wait");
        auto outcome = std::make_shared<Outcome>();
        loader->loadFullMessagesForMessageIds({id}, into(outcome));
        EXPECT_EQ(loader->requestCount(), 1u); // queued behind the submission
        EXPECT_EQ(outcome->count(), 0);
        if (std::string(c) == "network comes up") {
            mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        } else {
            // The lock state changes first and the notification is posted by hand afterwards, so
            // the loader finds the library readable when it hears of it.
            ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(mail::MailMessageLibraryDidBecomeAvailable);
        }
        ASSERT_TRUE(waitFor([&] { return outcome->count() == 1; }));
        EXPECT_FALSE(loader->isOperationQueueSuspended());
        std::lock_guard lock(outcome->mu);
        EXPECT_EQ(outcome->records.count(id), 1u);
    }
}

TEST_F(WatchFullMessageLoaderTest, ARecordCountsForEveryBatchWaitingForIt) {
    // Offline and locked, so both batches are in before any pass runs.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    mail::MFNetworkController::sharedInstance().setDataAvailable(false);
    makeLoader();
    auto shared = addMessage("both"), own = addMessage("own");
    auto first = std::make_shared<Outcome>(), second = std::make_shared<Outcome>();
    loader->loadFullMessagesForMessageIds({shared, own}, into(first));
    loader->loadFullMessagesForMessageIds({shared}, into(second));
    // Makes sure both batches are waiting before anything is released; otherwise the shared id
    // could be loaded separately for each.
    ASSERT_EQ(loader->requestCount(), 2u);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    // The end of reconciliation resumes the loader as well, not just the notification used in the
    // test above.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(mail::MailMessageLibraryDidFinishReconciliation);
    ASSERT_TRUE(waitFor([&] { return first->count() == 1 && second->count() == 1; }));
    // The record for `shared` goes to both batches, while the one for `own` goes only to the batch
    // that asked for it: 2 and 1.
    EXPECT_EQ(first->records.size(), 2u);
    EXPECT_EQ(second->records.size(), 1u);
    EXPECT_TRUE(second->includesProtected);
    EXPECT_EQ(loader->requestCount(), 0u);
}

TEST_F(WatchFullMessageLoaderTest, AMissingIdIsRetriedWithBackoffAndCancellingItCompletesTheBatch) {
    makeLoader();
    auto found = addMessage("found");
    // Two different missing ids, so each batch has one of its own that keeps it open.
    const std::string missing = missingId(found, 1), missing2 = missingId(found, 2);
    auto outcome = std::make_shared<Outcome>();
    loader->loadFullMessagesForMessageIds({found, missing}, into(outcome));
    // The first retry runs at once and fails again: the next one waits 10 s.
    ASSERT_TRUE(waitFor([&] { return loader->currentBackoff() == 10; }));
    // The record for `found` is ready by now, but a batch does not report partial results while an
    // id is still being retried.
    EXPECT_EQ(outcome->count(), 0);
    EXPECT_EQ(loader->requestCount(), 1u);

    // A new batch resets the back-off: its failure retries at once, then waits 10 s again.
    auto second = std::make_shared<Outcome>();
    loader->loadFullMessagesForMessageIds({missing2}, into(second));
    ASSERT_TRUE(waitFor([&] { return loader->requestCount() == 2; }));

    // Cancelling what is left answers both batches with what they have.
    loader->attemptToCancelFullMessageLoadForMessageIds({missing, missing2});
    ASSERT_TRUE(waitFor([&] { return outcome->count() == 1 && second->count() == 1; }));
    // A cancelled id counts as settled but leaves no record, so the first batch returns one record
    // and the second returns none, and both completions still run.
    EXPECT_EQ(outcome->records.size(), 1u);
    EXPECT_EQ(outcome->records.count(found), 1u);
    EXPECT_TRUE(second->records.empty());
    EXPECT_EQ(loader->requestCount(), 0u);
}

TEST_F(WatchFullMessageLoaderTest, CancellingEverythingCallsNoCompletion) {
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    mail::MFNetworkController::sharedInstance().setDataAvailable(false);
    makeLoader();
    auto outcome = std::make_shared<Outcome>();
    loader->loadFullMessagesForMessageIds({addMessage("drop")}, into(outcome));
    // Unlike cancelling by id, this discards the batch together with its completion.
    loader->cancelAllPendingOperations();
    EXPECT_EQ(loader->requestCount(), 0u);
    mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    ASSERT_TRUE(waitFor([&] { return !loader->isOperationQueueSuspended(); }));
    // One more batch goes all the way through; the dropped one stays silent.
    auto after = std::make_shared<Outcome>();
    loader->loadFullMessagesForMessageIds({addMessage("after")}, into(after));
    ASSERT_TRUE(waitFor([&] { return after->count() == 1; }));
    // Lets callbacks queued earlier run first, so a stray call for the dropped batch would already
    // be counted in the check below.
    callbackQueue->sync([] {});
    EXPECT_EQ(outcome->count(), 0);
}

} // namespace
} // namespace tessel::quillon
