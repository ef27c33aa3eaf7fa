// fetchNow: which accounts and mailboxes reach the server fetch, as the
// data source gates them, and that the fetch runs off the main thread.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/background/auto_fetch_controller.h"
#include "mail/app/model/mailbox_source.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/mailengine/mf_account.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Plays the application's side of the controller: a test sets the public fields to decide what may
// be fetched and what counts as visible, then reads back the requests handed over.
class FakeDataSource : public AutoFetchControllerDataSource {
public:
    bool allowNetwork = true;
    std::vector<MiniMallSourceRef> visible;
    std::vector<AutoFetchRequestRef> visibleRequests;

    bool canPerformNetworkOperationOnAccount(const mail::MailAccountRef&) override { return allowNetwork; }
    std::vector<MiniMallSourceRef> copySourcesCurrentlyVisible() override { return visible; }
    void willPerformVisibleStoreFetch(const AutoFetchRequestRef& request) override {
        // Changes the request in place and keeps a reference to it, so the test can check
        // afterwards that the adjustment stayed on the request.
        request->setDisplayErrors(false);
        visibleRequests.push_back(request);
    }
};

// One call of the mailbox fetcher, as recorded by the fixture.
struct Fetched {
    std::string account;
    std::string path;
    bool onMainThread = false;
};

// The ".invalid" top-level domain is reserved and never resolves, so a fetch that got past the
// test's fetcher would reach no server.
mail::MailAccountRef imapAccount(const std::string& id, bool active) {
    return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                     {mail::MailAccountUniqueIdKey, id},
                                                     {mail::MailAccountIsActive, active ? "1" : "0"},
                                                     {mail::MailAccountHostname, "imap.invalid"},
                                                     {mail::MFMailAccountUsername, "user"}});
}

class AutoFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // Accounts are held statically, so those of an earlier test are dropped before new ones
        // are set.
        mail::MailAccount::resetForTesting();
        active = imapAccount("active-1", true);
        inactive = imapAccount("inactive-1", false);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({active, inactive}).ok());
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        // Both accounts get an inbox, so when the inactive one is left out it is for being
        // inactive and not for want of a mailbox.
        for (const auto& a : {active, inactive}) {
            library->mailboxUidForAccountPath(a->uniqueId(), "INBOX", mail::kMFMailboxTypeInbox);
        }
        // An ordinary mailbox, which a fetch reaches only when the data source shows it or the
        // caller names it.
        notes = library->mailboxUidForAccountPath(active->uniqueId(), "Notes", mail::kMFMailboxTypeOrdinary);

        controller = AutoFetchController::create();
        // Takes the place of the server fetch. It runs off the main thread, hence the lock, and
        // reports success with zero messages.
        controller->setMailboxFetcher([this](const mail::MailAccountRef& account, const mail::MFMailboxUidRef& mailbox) {
            std::lock_guard lock(mutex);
            fetched.push_back({account->uniqueId(), mailbox->path(), gnd::GndThread::isMainThread()});
            return prim::Result<size_t>(size_t{0});
        });
    }

    // Waits up to 10 seconds for the controller, then copies the list under the lock. The list
    // isn't cleared between calls, so a later count includes the earlier fetches of the same test.
    std::vector<Fetched> fetchedSoFar() {
        EXPECT_TRUE(controller->waitUntilIdle(10));
        std::lock_guard lock(mutex);
        return fetched;
    }

    mail::MailAccountRef active, inactive;
    mail::MFMailboxUidRef notes;
    AutoFetchControllerRef controller;
    std::mutex mutex;
    std::vector<Fetched> fetched;
};

TEST_F(AutoFetchTest, FetchNowIsGatedByTheDataSource) {
    // No data source: nothing is fetched.
    controller->fetchNow(kAutoFetchReasonAfterSend);
    EXPECT_TRUE(fetchedSoFar().empty());

    auto source = std::make_shared<FakeDataSource>();
    controller->setDataSource(source);

    // Only the network answer differs from the next step, so the empty result here is due to that
    // gate.
    source->allowNetwork = false;
    controller->fetchNow(kAutoFetchReasonAfterSend);
    EXPECT_TRUE(fetchedSoFar().empty());

    source->allowNetwork = true;
    controller->fetchNow(kAutoFetchReasonAfterSend);
    auto got = fetchedSoFar();
    ASSERT_EQ(got.size(), 1u); // the inactive account cannot fetch
    EXPECT_EQ(got[0].account, "active-1");
    EXPECT_EQ(got[0].path, "INBOX");
    EXPECT_FALSE(got[0].onMainThread);
    EXPECT_TRUE(source->visibleRequests.empty());
    EXPECT_TRUE(controller->isIdle());

    // The data source is not retained.
    source.reset();
    controller->fetchNow(kAutoFetchReasonAfterSend);
    // Still the single fetch from before: the test held the last reference to the source, and
    // without one the call fetches nothing.
    EXPECT_EQ(fetchedSoFar().size(), 1u);
}

TEST_F(AutoFetchTest, VisibleMailboxesAreFetchedWithTheDataSourcesAdjustments) {
    auto source = std::make_shared<FakeDataSource>();
    source->visible = {std::make_shared<MailboxSource>(mail::MFMailMessageLibrary::defaultInstance(), notes)};
    controller->setDataSource(source);

    controller->fetchNow(kAutoFetchReasonListModel);
    auto got = fetchedSoFar();
    // The active account's inbox comes first, then the visible Notes mailbox.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "INBOX");
    EXPECT_EQ(got[1].path, "Notes");
    // Only Notes passes through willPerformVisibleStoreFetch; the inbox is fetched without that
    // call.
    ASSERT_EQ(source->visibleRequests.size(), 1u);
    EXPECT_EQ(source->visibleRequests[0]->mailbox()->path(), "Notes");
    EXPECT_EQ(source->visibleRequests[0]->reason(), kAutoFetchReasonListModel);
    EXPECT_FALSE(source->visibleRequests[0]->displayErrors());
}

TEST_F(AutoFetchTest, FetchNowWithSourcesFetchesOnlyTheirMailboxes) {
    auto source = std::make_shared<FakeDataSource>();
    // The source allows the network but shows nothing, so the mailbox can come only from the
    // sources passed in.
    controller->setDataSource(source);
    auto notesSource = std::make_shared<MailboxSource>(mail::MFMailMessageLibrary::defaultInstance(), notes);
    // The same mailbox twice is fetched once.
    controller->fetchNowWithSources(kAutoFetchReasonSources, {notesSource, notesSource});
    auto got = fetchedSoFar();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "Notes");

    // From another thread the call waits for the main thread.
    std::thread other([&] { controller->fetchNowWithAccounts(kAutoFetchReasonAfterSend, std::vector{active}); });
    // The main loop must turn before the join: the other thread waits for the main thread, and
    // joining first would leave each waiting for the other. The count of 2 is Notes from the first
    // call plus the active account's INBOX.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return controller->mailboxFetchCount() == 2; },
                                                  std::chrono::seconds(5)));
    other.join();
    EXPECT_EQ(fetchedSoFar().size(), 2u);
}

} // namespace
} // namespace tessel::quillon
