/*
 * Exercises the handler that turns the phone's accounts and stored mailbox choice into what a sync
 * provider holds for the watch. The fixture pairs a device, seeds two accounts and stores a
 * choice; each test then calls start() itself, so it can first change the pairing, add identities
 * or register an observer. The handler is created and destroyed on the queue it was given, and an
 * empty sync on that queue is the fence the tests put before reading results. Registry, accounts
 * and settings are shared by the whole process, which is why TearDown puts them back.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "mail/app/services/watch/mf_bangle_account_handler.h"
#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "mail/app/shell/mail_app_account_state.h"
#include "mail/app/shell/mail_app_lifecycle.h"
#include "platform/bangleregistry/bangleregistry.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

class WatchAccountHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the thread running the test count as the main thread, which the run loop wait and
        // the isMainThread check further down depend on.
        runloop::RunLoop::setMainThread();
        MFBanglePairdeckSettingsManager::resetForTesting();
        ASSERT_TRUE(bangleregistry::pair({"phone", "watch", "/tmp/h76watch-hub.sock"}));
        watchtest::setAccounts({"one", "two"});
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        work = library->mailboxUidForAccountPath("one", "Projects", mail::kMFMailboxTypeOrdinary);
        other = library->mailboxUidForAccountPath("one", "Other", mail::kMFMailboxTypeOrdinary);
        settings = MFBanglePairdeckSettingsManager::sharedInstance();
        // The settings hold a cache of accounts, so it is reloaded after the accounts are set and
        // before a mailbox choice is stored.
        settings->reloadCachedAccounts();
        // One entry of each kind: unified, shared and account-specific. Only Projects is named,
        // which leaves Other as the mailbox that must not come out selected.
        settings->setIncludeMailMailboxes(
            {MFBanglePairdeckSettingsUnifiedMailbox::initWithType(7), MFBanglePairdeckSettingsSharedMailbox::initWithType(2),
             MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(work, nullptr)});
        provider = banglemail::BGMKSyncProvider::make();
        queue = dispatch::Queue::create("com.corvex.Quillon.BangleServer.test");
    }
    void TearDown() override {
        // Destruction runs on the handler's own queue so that it cannot overlap work still running
        // there. The check covers a test that ended before start().
        if (handler) queue->sync([&] { handler.reset(); });
        (void)bangleregistry::unpair();
        watchtest::forgetAccounts();
        MFBanglePairdeckSettingsManager::resetForTesting();
    }
    void start() {
        queue->sync([&] { handler = MFBangleAccountHandler::initWithExecutionQueueSyncProvider(queue, provider); });
        // Waits for work that the initializer itself put on the queue; without it a test could
        // read the provider too early.
        queue->sync([] {});
    }
    // Returns a pointer into the account's own list, so it is valid only while that account lives;
    // null when the id is absent.
    static const banglemail::BGMKMailbox* find(const banglemail::BGMKAccount& a, const std::string& id) {
        for (const auto& m : a.mailboxes)
            if (m.mailboxId == id) return &m;
        return nullptr;
    }

    mail::MFMailboxUidRef work, other;
    std::shared_ptr<MFBanglePairdeckSettingsManager> settings;
    std::shared_ptr<banglemail::BGMKSyncProvider> provider;
    dispatch::QueuePtr queue;
    std::shared_ptr<MFBangleAccountHandler> handler;
};

TEST_F(WatchAccountHandlerTest, SelectionOfThePhoneBecomesTheWatchs) {
    start();
    auto selection = provider->mailboxSelection();
    ASSERT_TRUE(selection);
    ASSERT_EQ(selection->accounts().size(), 2u);
    for (const auto& account : selection->accounts()) {
        // Mailbox ids are the account id, a slash and the path, such as "one/INBOX".
        auto inbox = find(account, account.accountId + "/INBOX");
        ASSERT_TRUE(inbox) << account.accountId;
        // Compares the whole value: an inbox carries exactly 1 | 4 = 5, while Projects, chosen by
        // itself, carries only 1.
        EXPECT_EQ(inbox->filterType, 1u | 4u);
        EXPECT_TRUE(inbox->syncEnabled);
    }
    const auto& one = selection->accounts()[0];
    ASSERT_TRUE(find(one, "one/Projects"));
    EXPECT_TRUE(find(one, "one/Projects")->syncEnabled);
    EXPECT_EQ(find(one, "one/Projects")->filterType, 1u);
    // An unselected mailbox is still sent, with syncing off, rather than left out of the account.
    ASSERT_TRUE(find(one, "one/Other"));
    EXPECT_FALSE(find(one, "one/Other")->syncEnabled);

    std::vector<std::string> watched;
    queue->sync([&] {
        for (const auto& m : handler->favoriteMailboxUidList()) watched.push_back(m->name());
    });
    // Names carry no account, so both accounts' inboxes read INBOX, with Projects between them.
    // Other is absent because it is not synced.
    EXPECT_EQ(watched, (std::vector<std::string>{"INBOX", "Projects", "INBOX"}));

    // Another key's change pushes nothing; the list's key checks again.
    const uint64_t before = provider->selectionUpdateCount();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailDefaultsChangedNotification,
                                                                     MailDefaultsKeyObject("SomethingElse"));
    // Without this fence the unchanged count would prove nothing, since the handler might not have
    // seen the notification yet.
    queue->sync([] {});
    EXPECT_EQ(provider->selectionUpdateCount(), before);
    settings->setIncludeMailMailboxes({MFBanglePairdeckSettingsSharedMailbox::initWithType(3)});
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailDefaultsChangedNotification,
                                                                     MailDefaultsKeyObject(kIncludeMailBoxesKey));
    queue->sync([] {});
    // Exactly one push for storing the new list and posting its key together, so the two steps
    // must not each cause one.
    EXPECT_EQ(provider->selectionUpdateCount(), before + 1);
}

TEST_F(WatchAccountHandlerTest, WatchedMailboxesReachTheMainThread) {
    std::atomic<bool> seen{false};
    std::atomic<bool> onMain{false};
    const void* object = nullptr;
    // Registered before start(), because the handler may announce its watched mailboxes as soon as
    // it is made. The callback sets seen last, so that the other two values are in place once the
    // wait ends.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFBangleServerWatchedMailboxesDidChange, nullptr, nullptr, [&](const gnd::GndNotification& n) {
            onMain = runloop::RunLoop::isMainThread();
            object = n.object;
            seen = true;
        });
    start();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return seen.load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(onMain.load());
    EXPECT_EQ(object, handler.get());
    // The callback captures locals by reference, so it must be gone before they are.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(WatchAccountHandlerTest, NotPairedStillGetsAccounts) {
    // Takes back the pairing from SetUp before the handler exists. Accounts must still reach the
    // provider, but no selection may, not even after an account change; TearDown ignores its own
    // unpair result, so a second unpair does no harm.
    ASSERT_TRUE(bangleregistry::unpair());
    start();
    EXPECT_FALSE(provider->mailboxSelection());
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailApplicationDidChangeAccounts);
    queue->sync([] {});
    EXPECT_EQ(provider->accounts().size(), 2u);
    EXPECT_FALSE(provider->mailboxSelection());
    queue->sync([&] { EXPECT_TRUE(handler->favoriteMailboxUidList().empty()); });
}

TEST_F(WatchAccountHandlerTest, PendingIdentitiesAndWatchAccounts) {
    // Identities and watch accounts are put in place before start(), so the handler finds them
    // waiting when it is made: it hands over L1 and L2 in order, empties the stored list and asks
    // for the watch's accounts.
    settings->setAccountIdentities({banglemail::BGMKAccountIdentity::make("L1", "a@example.net", "A"),
                                    banglemail::BGMKAccountIdentity::make("L2", "b@example.net", "B")});
    provider->setWatchAccounts({{"L1", 3}});
    start();
    EXPECT_EQ(provider->syncedIdentityLocalIds(), (std::vector<std::string>{"L1", "L2"}));
    EXPECT_TRUE(settings->accountIdentities().empty());
    EXPECT_GE(provider->watchAccountsRequestCount(), 1u);
    auto states = settings->standaloneAccountStateByAccountId();
    ASSERT_TRUE(states);
    // The state 3 reported for L1 ends up in the settings under the same id.
    EXPECT_EQ(states->getInt("L1"), std::optional<int64_t>(3));

    // A selection made on the watch is stored back.
    auto watchSelection = *provider->mailboxSelection();
    // Sends the provider's own selection back through the handler. Inboxes are stored as a shared
    // filter, 1 | 4, and not by id; Projects is stored by id, and Other drops out because its
    // syncing is off.
    queue->sync([&] { handler->updatePairdeckSettingsWithMailboxSelection(watchSelection); });
    auto selection = settings->pairdeckSettingsMailboxSelection();
    EXPECT_EQ(selection.inboxesFilterTypes, 1u | 4u);
    EXPECT_EQ(selection.selectedMailboxes, std::set<std::string>{"one/Projects"});

    // An authentication failure without an account posts nothing.
    std::atomic<int> failures{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFBangleWatchAuthenticationFailedStrataNotification, nullptr, nullptr,
        [&](const gnd::GndNotification&) { ++failures; });
    // A null account and one with an empty local id are both ignored, so only the call with L1
    // raises the count to 1. The counts are read without waiting, which relies on the notification
    // arriving before the call returns.
    handler->notifyAuthenticationFailedForAccount(nullptr);
    banglemail::BGMKAccount noId;
    handler->notifyAuthenticationFailedForAccount(&noId);
    EXPECT_EQ(failures.load(), 0);
    banglemail::BGMKAccount account;
    account.localId = "L1";
    handler->notifyAuthenticationFailedForAccount(&account);
    EXPECT_EQ(failures.load(), 1);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
} // namespace tessel::quillon
