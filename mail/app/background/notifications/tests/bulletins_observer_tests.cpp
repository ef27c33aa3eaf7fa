// The library observer of new-mail notifications over a real library: what
// it reports for added, read, unread and removed mail, what it stops
// reporting after stop, and how a summary that fails to load is retried.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_message_bulletins_observer.h"
#include "mail/app/model/mf_results_generator.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/cardfile/cardfile.h"
#include "platform/composesheet/mf_cardfile_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"
#include "platform/runloop/runloop.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Keeps what the observer reports so that a test can look at it afterwards. Each callback that
// records takes `m`, because a report may arrive on another thread while the test is reading. The
// lists only grow, so a size can be polled and then checked exactly.
class Recorder : public MFMessageBulletinsObserverDelegate {
public:
    void protectedDataBecameAvailableForNotificationService(MFMessageBulletinsObserver&) override {}
    void messagesInvalidatedForNotificationService(MFMessageBulletinsObserver&) override {
        std::lock_guard lock(m);
        ++invalidations;
    }
    void invalidateSectionParametersForNotificationService(MFMessageBulletinsObserver&) override {}
    // The table is replaced, not merged, so a comparison with `cutoffs` covers the whole of the
    // last table reported, including mailboxes that should not be in it.
    void updateClearedInfoCutoffDatesForMailboxes(const MFMessageBulletinsFilter::CutoffTable& c) override {
        std::lock_guard lock(m);
        cutoffs = c;
    }
    // The array is stored as it comes, even if null, so a test checks the reference before reading
    // it. The error is not recorded.
    void notificationServiceDidChangeAccountsError(MFMessageBulletinsObserver&, const prim::Ref<prim::Array>& s,
                                                   const prim::Ref<prim::Error>&) override {
        std::lock_guard lock(m);
        sections.push_back(s);
    }
    // Batches are flattened: `fetched` counts messages, not calls. Waiting for a size of 2 is met
    // by one call with two results as well as by two calls with one each.
    void notificationServiceDidFetchMessages(MFMessageBulletinsObserver&, const std::vector<MFMessageResults>& r) override {
        std::lock_guard lock(m);
        fetched.insert(fetched.end(), r.begin(), r.end());
    }
    // Kept apart from `fetched`, so a test can tell a message reported when it was stored from one
    // reported at the end of a summary request.
    void notificationServiceDidFetchSummaryForMessages(MFMessageBulletinsObserver&,
                                                       const std::vector<MFMessageResults>& r) override {
        std::lock_guard lock(m);
        summaries.insert(summaries.end(), r.begin(), r.end());
    }
    // Repeated ids are kept. The flag steps below rely on this: a message withdrawn twice must
    // appear twice.
    void notificationServiceDidRemoveMessageIds(MFMessageBulletinsObserver&, const std::vector<std::string>& ids) override {
        std::lock_guard lock(m);
        removed.insert(removed.end(), ids.begin(), ids.end());
    }

    // Guards all the fields below. It is not recursive, so code already holding it, such as a
    // function passed to `locked`, must not take it again.
    std::mutex m;
    int invalidations = 0;
    MFMessageBulletinsFilter::CutoffTable cutoffs;
    std::vector<MFMessageResults> fetched, summaries;
    std::vector<std::string> removed;
    std::vector<prim::Ref<prim::Array>> sections;
};

// Builds a small message with fixed sender, date and body. As the Date header is the same for all,
// tests that need an order set it through `dateReceived`. The one-line body is what the summary
// check expects back.
std::vector<uint8_t> bytes(const std::string& subject, const std::string& id) {
    std::string s = "From: Ann Example <ann@example.com>\r\nTo: tester@example.com\r\nSubject: " + subject +
                    "\r\nMessage-ID: <" + id + "@example.com>\r\nDate: Thu, 31 Dec 2026 10:00:00 +0000\r\n\r\nHello there.\r\n";
    return {s.begin(), s.end()};
}

// Runs an observer over a real account library with one inbox. Mail is put straight into the
// library by `add`, so nothing in these tests has to be fetched from the account's host.
class BulletinsObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"}, {mail::MailAccountHostname, "127.0.0.1"}});
        ASSERT_TRUE(account);
        // The account list is shared by the whole process. TearDown empties it again, so the next
        // test does not start with this account.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        library = account->library();
        inbox = library->mailboxUidForAccountPath(account->uniqueId(), "INBOX", mail::kMFMailboxTypeInbox);
        ASSERT_TRUE(inbox);
        MFMessageBulletinsSources sources;
        // The lambdas below capture these copies instead of `this`, so they keep the account and
        // mailbox alive themselves and do not depend on the fixture.
        auto acct = account;
        auto box = inbox;
        sources.activeAccounts = [acct](prim::Ref<prim::Error>*) { return std::vector<mail::MailAccountRef>{acct}; };
        // The flag is shared with the lambda and read at each call, so a test can change the
        // answer while the observer is already running.
        auto vips = hasVIPs;
        sources.hasVIPSenders = [vips] { return vips->load(); };
        // With both of these false, only the account itself and the VIP state can add entries to
        // the section list, which is why one test can expect exactly two.
        sources.hasSubscribedConversations = sources.hasVisibleFavoriteMailboxes = [] { return false; };
        // Observed as a favourite: this account has no push.
        sources.favoriteMailboxesForAccount = [box](const mail::MailAccountRef&) { return std::vector<mail::MFMailboxUidRef>{box}; };
        // Kept so that a test can create a second observer over the same account and inbox.
        this->sources = sources;
        observer = MFMessageBulletinsObserver::init(sources);
        // Set before `start`, so that nothing reported from the start onwards misses the recorder.
        observer->setDelegate(recorder);
        observer->start();
    }
    void TearDown() override {
        // The pointer is null when a test has already let go of its observer, or when SetUp ended
        // early. A test may also have called `stop` itself, so this can be the second call.
        if (observer) observer->stop();
        (void)mail::MailAccount::setMailAccounts({});
    }

    // Stores one message in the inbox and returns it, or null if storing failed or did not give
    // exactly one message. Callers assert on the result before using it.
    mail::MFLibraryMessageRef add(const std::string& subject, uint64_t flags, int64_t received) {
        // Static, so the number goes on across all tests of the process. Two messages with the
        // same subject still differ in Message-ID and remote ID: the third call of a run uses "3"
        // for both endings.
        static int n = 0;
        mail::MFMessageImport import;
        import.rfc822 = bytes(subject, subject + std::to_string(++n));
        import.remoteID = std::to_string(n);
        import.flags = flags;
        import.dateReceived = received;
        auto added = library->addMessages({import}, *inbox);
        return added.ok() && added.value().size() == 1 ? added.value().front() : nullptr;
    }
    // Waits until the observer's queue has come to an empty block, and so past the work queued
    // before it. Without this, a check that something was not reported could pass merely because
    // it ran too early.
    void flush() { observer->queue()->sync([] {}); }
    MFMessageBulletinsSources sources;
    // Runs `f` on the recorder under its lock. The plain `auto` return type yields a value, not a
    // reference, so the caller can go on using the result after the lock is released.
    template <class F>
    auto locked(F f) {
        std::lock_guard lock(recorder->m);
        return f(*recorder);
    }

    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<std::atomic<bool>> hasVIPs = std::make_shared<std::atomic<bool>>(false);
    // Declared last, so it is released before the recorder, the library and the account above it.
    MFMessageBulletinsObserverRef observer;
};

// The provider's queue is the observer's target; its last reference may be
// dropped in a block there, and then the observer is stopped from that
// block: it stops in place instead of waiting on its own target.
TEST_F(BulletinsObserverTest, WithAddressBookAccessTheBookLoadsEarlyAndItsChangesInvalidate) {
    // The test's thread takes the role of the main thread, since it is the one that runs the main
    // run loop below.
    runloop::RunLoop::setMainThread();
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, prim::array({2})).ok());
    // Created after the setting was written, unlike the fixture's observer, which SetUp made
    // before it. It is never started, so what follows must come from `init` alone.
    auto withBook = MFMessageBulletinsObserver::init(sources);
    auto heard = std::make_shared<Recorder>();
    withBook->setDelegate(heard);
    // Loaded from the main queue, without anyone asking for a name.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [] { return compose::MFCardfileManager::sharedManager().isCardfileLoaded(); }, 10s));

    // The change is made and saved through a card file object of its own, not through the shared
    // manager, so it stands for an edit made elsewhere.
    auto other = cardfile::CrdCardfileCreateWithOptions(0);
    ASSERT_TRUE(other);
    auto person = cardfile::CrdPersonCreate();
    ASSERT_TRUE(cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonEmailProperty, {"ann@example.com"}));
    ASSERT_TRUE(cardfile::CrdCardfileAddRecord(other, person));
    ASSERT_TRUE(cardfile::CrdCardfileSave(other));
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard lock(heard->m);
        return heard->invalidations > 0;
    }));
    withBook.reset();
    // The setting lives in the preferences domain and not in the fixture, so it is emptied here
    // for the tests that follow.
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, prim::array({})).ok());
}

TEST_F(BulletinsObserverTest, StartAndStopFromABlockOfTheTargetQueueWorkInPlace) {
    observer->stop();
    auto target = dispatch::Queue::create("bulletins-observer-test.target");
    // No source function is set at all, so start and stop have to work without any of them.
    auto other = MFMessageBulletinsObserver::init({});
    other->setTargetQueue(target);
    // Called while the target queue is busy with this very block. Waiting for that queue here
    // would never end, so a regression shows as a hang and not as a failed expectation.
    target->sync([&] { other->start(); });
    target->sync([&] { other->stop(); });
    // Starting again after a stop is covered too. This time the stop comes from a block of the
    // observer's own queue.
    other->start();
    other->queue()->sync([&] { other->stop(); });
}

// Mail that comes in older than everything the mailbox held (a grown window,
// older messages loaded) is catching up, not news.
TEST_F(BulletinsObserverTest, MailOlderThanWhatTheMailboxHeldIsNotReported) {
    // Sets the boundary at 2000. The wait that follows lets this message be reported first, so the
    // next ones are judged against a mailbox that already holds it.
    auto fresh = add("Fresh", 0, 2000);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return locked([](Recorder& r) { return r.fetched.size(); }) == 1; }));
    // 1500 lies below the 2000 already held, so this one must stay silent, while 3000 lies above
    // it and is reported. The backfill is stored first: had it been reported, the second entry
    // would not be "Newer".
    ASSERT_TRUE(add("Older backfill", 0, 1500));
    auto newer = add("Newer", 0, 3000);
    ASSERT_TRUE(newer);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return locked([](Recorder& r) { return r.fetched.size(); }) == 2; }));
    flush();
    locked([&](Recorder& r) {
        EXPECT_EQ(r.fetched.size(), 2u);
        EXPECT_EQ(r.fetched[1]->getString(PDResultsKeySubject), "Newer");
        return 0;
    });
}

TEST_F(BulletinsObserverTest, NewMailIsReportedAndReadOrRemovedMailIsWithdrawn) {
    EXPECT_TRUE(observer->isObservingMailboxIDInAccountID(*inbox, account->uniqueId()));
    EXPECT_FALSE(observer->isObservingMailboxIDInAccountID(*inbox, "not-observed"));

    // The read one first: a batch older than what the mailbox holds would
    // bring the cutoff up to that boundary instead.
    auto read = add("Seen already", mail::kMFMessageFlagRead, 1000);
    auto unread = add("Fresh", 0, 2000);
    ASSERT_TRUE(unread && read);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return locked([](Recorder& r) { return r.fetched.size(); }) == 1; }));
    flush();
    // The reference identifies the message in reports and withdrawals alike, so the steps below
    // compare the recorded removals with it.
    const std::string ref = MFMessageBulletinsObserver::localMessageReferenceForMessage(unread);
    ASSERT_FALSE(ref.empty());
    locked([&](Recorder& r) {
        EXPECT_EQ(r.fetched[0]->getString(PDResultsKeySubject), "Fresh");
        EXPECT_EQ(r.fetched[0]->getString(_PDResultsKeyLocalMessageReference), ref);
        EXPECT_EQ(r.fetched[0]->getString(PDResultsKeyBodySummary), "Hello there.") << "a stored body's summary, no download";
        EXPECT_EQ(r.cutoffs, (MFMessageBulletinsFilter::CutoffTable{{inbox->URLString(), 1000}})) << "the read one set the cutoff";
        return 0;
    });
    EXPECT_EQ(observer->pendingSummaryRequestCount(), 0u);

    // The steps run in order on the same message, and `removedAfter` is the whole list so far, not
    // what one step adds: empty after flagging, one entry after reading, still one after
    // unreading, two after deleting.
    struct Step {
        const char* name;
        mail::MFFlagsDictionary change;
        std::vector<std::string> removedAfter;
    } steps[] = {
        {"flagging withdraws nothing", {{mail::MessageIsFlagged, true}}, {}},
        {"marking read withdraws", {{mail::MessageIsRead, true}}, {ref}},
        {"marking unread again withdraws nothing more", {{mail::MessageIsRead, false}}, {ref}},
        {"deleting withdraws, whatever the value", {{mail::MessageIsDeleted, true}}, {ref, ref}},
    };
    // Compared with "greater than", because the rule is that each change invalidates at least
    // once; how many times is left open.
    int invalidationsBefore = locked([](Recorder& r) { return r.invalidations; });
    for (const auto& s : steps) {
        ASSERT_TRUE(library->setFlagsForMessages(s.change, {unread})) << s.name;
        flush();
        EXPECT_EQ(locked([](Recorder& r) { return r.removed; }), s.removedAfter) << s.name;
        EXPECT_GT(locked([](Recorder& r) { return r.invalidations; }), invalidationsBefore) << s.name;
        invalidationsBefore = locked([](Recorder& r) { return r.invalidations; });
    }

    // Here the message leaves the library without a flag change, which has to withdraw its
    // reference as well.
    auto gone = add("Compacted", 0, 3000);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(library->compactMessages({gone}));
    flush();
    EXPECT_EQ(locked([](Recorder& r) { return r.removed.back(); }),
              MFMessageBulletinsObserver::localMessageReferenceForMessage(gone));

    observer->stop();
    // Counted after the stop. The mail added next is dated 4000, newer than everything before it,
    // so its age cannot be the reason that it goes unreported.
    size_t fetchedBefore = locked([](Recorder& r) { return r.fetched.size(); });
    ASSERT_TRUE(add("After stop", 0, 4000));
    flush();
    EXPECT_EQ(locked([](Recorder& r) { return r.fetched.size(); }), fetchedBefore) << "nothing is observed after stop";
    EXPECT_FALSE(observer->isObservingMailboxIDInAccountID(*inbox, account->uniqueId()));
    observer.reset();
}

TEST_F(BulletinsObserverTest, TheSectionListIsReportedOnlyWhenTheVIPStateChanges) {
    auto post = [] { gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFVIPSendersDidChangeNotification); };
    post(); // still none
    flush();
    EXPECT_TRUE(locked([](Recorder& r) { return r.sections.empty(); }));
    // One change followed by two posts: the first finds the VIP state changed from false to true,
    // the second finds it as last reported and adds nothing.
    hasVIPs->store(true);
    post();
    post();
    flush();
    auto sections = locked([](Recorder& r) { return r.sections; });
    ASSERT_EQ(sections.size(), 1u) << "reported once for one change";
    ASSERT_TRUE(sections[0]);
    ASSERT_EQ(sections[0]->size(), 2u);
    EXPECT_EQ(sections[0]->get<prim::Dictionary>(0)->getString(PDAccountResultsKeyAccountReference), account->uniqueId());
    EXPECT_EQ(sections[0]->get<prim::Dictionary>(1)->getString(PDAccountResultsKeyAccountReference),
              "com.corvex.quillon.bulletin-subsection.VIP");
}

TEST_F(BulletinsObserverTest, AFailingSummaryIsRetriedTwiceWithLowerOrderingThenReportedWithout) {
    // The address is a VIP only while the message is stored and read back. The second read, by
    // library ID, gives a message carrying the VIP flag, and that object keeps the flag after the
    // list is emptied.
    library->setVIPSenderAddresses({"ann@example.com"});
    auto added = add("From a VIP", 0, 5000);
    ASSERT_TRUE(added);
    auto vip = library->messageWithLibraryID(added->libraryID());
    library->setVIPSenderAddresses({});
    ASSERT_TRUE(vip && (vip->messageFlags() & mail::kMFMessageFlagSenderIsVIP));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return locked([](Recorder& r) { return r.fetched.size(); }) == 1; }));
    flush();
    // Without a registered account there is no body loader to answer, so
    // the failures below are the only answers the request gets.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    auto client = std::make_shared<MFMessageBulletinsObserver::SummaryClient>(observer, vip);
    observer->requestSummaryWithClient(client);
    EXPECT_EQ(client->priority(), 100) << "VIP mail's summaries go first";
    EXPECT_EQ(client->ordering(), 5000);
    // The ordering starts at the received date, 5000, and each failure takes off 60, giving 4940
    // and then 4880, so a failing request falls behind others of the same priority.
    const double expected[] = {5000 - 60, 5000 - 120};
    for (double ordering : expected) {
        client->notifyContentsUnavailableForMessageError(vip, true);
        EXPECT_EQ(client->ordering(), ordering);
        EXPECT_EQ(observer->pendingSummaryRequestCount(), 1u) << "re-queued";
    }
    // The third failure uses up the retries: nothing stays pending, and the message is reported
    // through the summary callback with what is known of it.
    client->notifyContentsUnavailableForMessageError(vip, true);
    EXPECT_EQ(observer->pendingSummaryRequestCount(), 0u);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return locked([](Recorder& r) { return r.summaries.size(); }) == 1; }));
    EXPECT_EQ(locked([](Recorder& r) { return r.summaries[0]->getString(PDResultsKeySubject); }), "From a VIP");
    EXPECT_FALSE(client->observer()) << "a reported request lets go of the observer";
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

// Server-search results are stored mail too, but never notify: the query
// leaves them out itself, so the newest of them cannot crowd out the mail
// that was asked for.
TEST_F(BulletinsObserverTest, TheQueryForShownMailLeavesServerSearchResultsOutAndFillsItsCount) {
    // Four messages are stored and two are asked for. If the limit were applied before the search
    // results were dropped, those dated 4000 and 3000 would use it up and the answer would be
    // empty.
    ASSERT_TRUE(add("Older one", 0, 1000));
    ASSERT_TRUE(add("Newer one", 0, 2000));
    ASSERT_TRUE(add("Found on the server", mail::kMFMessageFlagServerSearchResult, 3000));
    ASSERT_TRUE(add("Found again", mail::kMFMessageFlagServerSearchResult, 4000));
    auto results = observer->messagesForAccountIDsCountClearedInfoSinceDate({account->uniqueId()}, 2, nullptr,
                                                                             std::nullopt);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0]->getString(PDResultsKeySubject), "Newer one");
    EXPECT_EQ((*results)[1]->getString(PDResultsKeySubject), "Older one");
}

} // namespace
} // namespace tessel::quillon
