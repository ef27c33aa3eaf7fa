// Fetch windows, older messages, the server's unread count and what a fetch
// tells its monitor, against a real Dovecot.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library_testing.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"

using namespace tessel::mail;
using tessel::mail::testing::RawImapClient;

namespace {

std::string message(int n, const std::string& from = "dana@example.com", const std::string& extra = "") {
    const std::string day = std::to_string(10 + n);
    return "From: Sender <" + from + ">\r\nTo: tester@example.com\r\nSubject: Message " + std::to_string(n) +
           "\r\nMessage-ID: <m" + std::to_string(n) + "@example.com>\r\nDate: Thu, " + day +
           " Dec 2026 10:00:00 +0000\r\n" + extra + "\r\nBody of message " + std::to_string(n) + ".\r\n";
}

class ImapWindowTest : public tessel::mail::testing::EmptyServerTest {
protected:
    // The account keeps its messages and conversations in the process's
    // default library, which outlives a case: each case opens it afresh on
    // an empty mail directory, as a new process finds it.
    void SetUp() override {
        resetDefaultMailLibraryForTesting();
        std::filesystem::remove_all(MFMailDirectory());
        EmptyServerTest::SetUp();
    }
    void deliver(int first, int last) {
        for (int n = first; n <= last; ++n) server->addMessage("INBOX", message(n));
    }
    std::vector<std::string> storedSubjects() {
        std::vector<std::string> out;
        for (auto& m : account->library()->messagesMatchingCriterion(MFMessageCriterion::criterionForMailbox(*inbox).get()))
            out.push_back(m->subject());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The fetch's new-messages state and what it stored, on a fresh monitor.
    std::pair<uint64_t, size_t> fetchWithMonitor(const MFMailboxUid& mailbox,
                                                 std::shared_ptr<MFActivityMonitor>* used = nullptr) {
        auto monitor = MFActivityMonitor::create();
        MFActivityMonitor::Scope scope(monitor);
        auto fetched = account->fetchMessagesInMailbox(mailbox);
        EXPECT_TRUE(fetched.ok()) << fetched.error()->description();
        if (used) *used = monitor;
        return {monitor->gotNewMessagesState(), fetched.ok() ? fetched.value() : 0};
    }
};

} // namespace

TEST_F(ImapWindowTest, AFetchStoresTheNewestOfItsWindowAndOlderOnesComeWhenAsked) {
    deliver(1, 7);
    EXPECT_EQ(account->serverMessageCountForMailbox(*inbox), IMAPAccount::kServerCountUnknown);
    EXPECT_EQ(account->library()->storeForMailbox(*inbox)->serverMessageCount(), kMFNotFound);
    auto fetched = account->fetchMessagesInMailboxWithFetchSize(*inbox, false, 3);
    ASSERT_TRUE(fetched.ok()) << fetched.error()->description();
    EXPECT_EQ(fetched.value(), 3u);
    EXPECT_EQ(storedSubjects(), (std::vector<std::string>{"Message 5", "Message 6", "Message 7"}));
    EXPECT_EQ(account->serverMessageCountForMailbox(*inbox), 7u);
    // Kept for the mailbox, not for one store object: a store made later knows it.
    EXPECT_EQ(account->library()->storeForMailbox(*inbox)->serverMessageCount(), 7u);

    // Older: the newest of those older than everything stored, never more
    // than the server has.
    auto older = account->fetchOlderMessagesInMailbox(*inbox, 2);
    ASSERT_TRUE(older.ok());
    EXPECT_EQ(older.value(), 2u);
    EXPECT_EQ(storedSubjects().front(), "Message 3");
    older = account->fetchOlderMessagesInMailbox(*inbox, 10);
    ASSERT_TRUE(older.ok());
    EXPECT_EQ(older.value(), 2u);
    older = account->fetchOlderMessagesInMailbox(*inbox, 10);
    ASSERT_TRUE(older.ok());
    EXPECT_EQ(older.value(), 0u);
    EXPECT_EQ(storedSubjects().size(), 7u);

    // A small window later keeps what is stored and brings the new one.
    deliver(8, 8);
    fetched = account->fetchMessagesInMailboxWithFetchSize(*inbox, false, 3);
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(fetched.value(), 1u);
    EXPECT_EQ(storedSubjects().size(), 8u);
}

// The store's fetch by number, as a list's load of older messages asks it
// (the window set small through the account's setting): exactly the count
// asked for, the newest of the older ones, stored newest first; a word
// without the older-messages bit is refused with an error on the monitor.
TEST_F(ImapWindowTest, TheStoresFetchByNumberBringsThatManyOlderMessagesNewestFirst) {
    // The store finds its mailbox's account among the application's.
    ASSERT_TRUE(MailAccount::setMailAccounts({account}).ok());
    struct Unset {
        ~Unset() { EXPECT_TRUE(MailAccount::setMailAccounts({}).ok()); }
    } unset;
    deliver(1, 7);
    account->setValueForKey("FetchWindow:INBOX", "2");
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    ASSERT_EQ(storedSubjects(), (std::vector<std::string>{"Message 6", "Message 7"}));
    auto store = account->library()->storeForMailbox(*inbox);
    std::mutex mutex;
    std::vector<std::string> arrived;
    const int token = store->addObserver([&](const MFLibraryNotification& n) {
        if (n.name != MailMessageStoreMessagesAdded) return;
        std::lock_guard lock(mutex);
        for (const auto& m : n.messages) arrived.push_back(m->subject());
    });
    struct Remove {
        std::shared_ptr<MFMailMessageStore> store;
        int token;
        ~Remove() { store->removeObserver(token); }
    } remove{store, token};

    auto monitor = MFActivityMonitor::create();
    MFActivityMonitor::Scope scope(monitor);
    EXPECT_EQ(store->fetchNumMessagesPreservingUIDOptions(3, std::string("7"), 0x8), -1);
    ASSERT_TRUE(monitor->error());
    EXPECT_EQ(storedSubjects().size(), 2u) << "a refused word fetches nothing";

    EXPECT_EQ(store->fetchNumMessagesPreservingUIDOptions(3, std::string("7"), 0x2C), 3);
    EXPECT_EQ(storedSubjects(), (std::vector<std::string>{"Message 3", "Message 4", "Message 5", "Message 6", "Message 7"}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived, (std::vector<std::string>{"Message 5", "Message 4", "Message 3"}));
}

TEST_F(ImapWindowTest, TheWindowGrowsInStepsUpToItsCapAndOnlyWhileTheServerHasMore) {
    EXPECT_EQ(account->fetchWindowForMailbox(*inbox), IMAPAccount::kDefaultFetchWindow);
    // Nothing known of the server yet: growing may help.
    EXPECT_TRUE(account->shouldGrowFetchWindowForMailbox(*inbox));
    deliver(1, 2);
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    EXPECT_FALSE(account->shouldGrowFetchWindowForMailbox(*inbox)) << "the window covers the whole mailbox";

    uint64_t window = account->fetchWindowForMailbox(*inbox);
    while (window < IMAPAccount::kFetchWindowCap) {
        const uint64_t grown = account->growFetchWindowForMailbox(*inbox);
        EXPECT_EQ(grown, std::min(window + IMAPAccount::kFetchWindowGrowth, IMAPAccount::kFetchWindowCap));
        EXPECT_EQ(account->fetchWindowForMailbox(*inbox), grown);
        window = grown;
    }
    EXPECT_EQ(account->growFetchWindowForMailbox(*inbox), IMAPAccount::kFetchWindowCap);
    EXPECT_EQ(account->fetchWindowCap(), IMAPAccount::kFetchWindowCap);
    EXPECT_FALSE(account->shouldGrowFetchWindowForMailbox(*inbox));
    // Another mailbox keeps its own.
    auto other = account->newMailboxWithParentName(nullptr, "Projects");
    ASSERT_TRUE(other);
    EXPECT_EQ(account->fetchWindowForMailbox(*other), IMAPAccount::kDefaultFetchWindow);
}

TEST_F(ImapWindowTest, TheServersUnreadCountIsAskedForAndKept) {
    EXPECT_FALSE(account->serverUnreadCountForMailbox(*inbox));
    server->addMessage("INBOX", message(1), "S");
    server->addMessage("INBOX", message(2));
    server->addMessage("INBOX", message(3));
    // Messages outside the window count too: the server counts them.
    ASSERT_TRUE(account->fetchMessagesInMailboxWithFetchSize(*inbox, false, 1).ok());
    auto unread = account->updateServerUnreadCountClosingConnection(*inbox, false);
    ASSERT_TRUE(unread.ok()) << unread.error()->description();
    EXPECT_EQ(unread.value(), 2u);
    EXPECT_EQ(account->serverUnreadCountForMailbox(*inbox), 2u);
    // One of them is stored (the window's), one only on the server.
    auto store = account->library()->storeForMailbox(*inbox);
    EXPECT_EQ(store->serverUnreadOnlyOnServerCount(), 1u);

    // Read elsewhere; then asked again over a connection closed afterwards.
    auto other = RawImapClient::connect(server->port(), server->options().user, server->options().password);
    ASSERT_TRUE(other);
    other->command("SELECT INBOX");
    ASSERT_NE(other->command("STORE 2 +FLAGS (\\Seen)").find("OK"), std::string::npos);
    unread = account->updateServerUnreadCountClosingConnection(*inbox, true);
    ASSERT_TRUE(unread.ok());
    EXPECT_EQ(unread.value(), 1u);
    EXPECT_EQ(store->serverUnreadOnlyOnServerCount(), 0u) << "the stored unread one is all the server has";
    unread = account->updateServerUnreadCountClosingConnection(*inbox, false);
    ASSERT_TRUE(unread.ok()) << "no new connection after a closed one";
    EXPECT_EQ(unread.value(), 1u);

    // Server gone: an error, and the kept count stays.
    server->kill();
    account->releaseAllConnections();
    EXPECT_FALSE(account->updateServerUnreadCountClosingConnection(*inbox, false).ok());
    EXPECT_EQ(account->serverUnreadCountForMailbox(*inbox), 1u);
}

TEST_F(ImapWindowTest, AFetchTellsItsMonitorWhatKindOfNewMailCameAndTheBytesItMoved) {
    account->library()->setVIPSenderAddresses({"boss@example.com"});

    std::shared_ptr<MFActivityMonitor> monitor;
    EXPECT_EQ(fetchWithMonitor(*inbox, &monitor), (std::pair<uint64_t, size_t>{0, 0})) << "nothing new";
    EXPECT_GT(monitor->bytesRead(), 0u);
    EXPECT_GT(monitor->bytesWritten(), 0u);

    server->addMessage("INBOX", message(1));
    EXPECT_EQ(fetchWithMonitor(*inbox, &monitor).first, 1u);
    const uint64_t smallRead = monitor->bytesRead();
    EXPECT_GT(smallRead, message(1).size()) << "the message's own bytes were not counted";

    server->addMessage("INBOX", message(2), "S");
    EXPECT_EQ(fetchWithMonitor(*inbox).first, 5u) << "read elsewhere: nothing to sound for";

    server->addMessage("INBOX", message(3, "boss@example.com"));
    server->addMessage("INBOX", message(4));
    EXPECT_EQ(fetchWithMonitor(*inbox), (std::pair<uint64_t, size_t>{2, 2}));

    // A reply in a conversation the user follows, beside a VIP's message:
    // the louder kind wins.
    auto first = account->library()->messageWithRemoteID("1", *inbox);
    ASSERT_TRUE(first);
    ASSERT_TRUE(account->library()->setConversationFlags(kMFConversationFlagNotify, first->conversationID()));
    server->addMessage("INBOX", message(5, "dana@example.com", "In-Reply-To: <m1@example.com>\r\n"
                                                               "References: <m1@example.com>\r\n"));
    server->addMessage("INBOX", message(8, "boss@example.com"));
    EXPECT_EQ(fetchWithMonitor(*inbox), (std::pair<uint64_t, size_t>{3, 2}));

    // Mail in another pushed mailbox.
    auto other = account->newMailboxWithParentName(nullptr, "Projects");
    ASSERT_TRUE(other);
    server->addMessage("Projects", message(6));
    EXPECT_EQ(fetchWithMonitor(*other).first, 4u);

    // Older mail is no news: the state stays the fetch's.
    auto monitorForOlder = MFActivityMonitor::create();
    monitorForOlder->setGotNewMessagesState(0);
    {
        MFActivityMonitor::Scope scope(monitorForOlder);
        server->addMessage("Projects", message(7));
        ASSERT_TRUE(account->fetchOlderMessagesInMailbox(*other, 5).ok());
    }
    EXPECT_EQ(monitorForOlder->gotNewMessagesState(), 0u);
}

TEST_F(ImapWindowTest, AddedMessagesCarryTheOldestDateTheMailboxHeldBeforeTheirFetch) {
    std::mutex mutex;
    std::vector<std::optional<int64_t>> boundaries;
    auto store = account->library()->storeForMailbox(*inbox);
    const int token = store->addObserver([&](const MFLibraryNotification& n) {
        if (n.name != MailMessageStoreMessagesAdded) return;
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < n.messages.size(); ++i) boundaries.push_back(n.earliestPreviousReceivedDate);
    });
    struct Remove {
        std::shared_ptr<MFMailMessageStore> store;
        int token;
        ~Remove() { store->removeObserver(token); }
    } remove{store, token};

    // An empty mailbox gives none, for every message of the fetch.
    deliver(3, 4);
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(boundaries.size(), 2u);
        EXPECT_FALSE(boundaries[0]);
        EXPECT_FALSE(boundaries[1]) << "the second message saw the first as held before the fetch";
        boundaries.clear();
    }
    auto oldest = account->library()->messageWithRemoteID("1", *inbox);
    ASSERT_TRUE(oldest);
    const int64_t before = oldest->dateReceived();

    // A later fetch: the oldest date held before it, for each message.
    server->addMessage("INBOX", message(1));
    server->addMessage("INBOX", message(9));
    ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
    std::lock_guard lock(mutex);
    ASSERT_EQ(boundaries.size(), 2u);
    for (const auto& b : boundaries) EXPECT_EQ(b, std::optional<int64_t>(before));
}

TEST_F(ImapWindowTest, ServerSearchResultsAreLeftOutOfTheMailboxsOwnCounts) {
    server->addMessage("INBOX", message(1, "dana@example.com", "X-Tag: zanzibar\r\n"));
    deliver(2, 3);
    ASSERT_TRUE(account->fetchMessagesInMailboxWithFetchSize(*inbox, false, 1).ok());
    auto found = account->searchMailboxOnServer(*inbox, "zanzibar", nullptr, 10, std::nullopt);
    ASSERT_TRUE(found.ok()) << found.error()->description();
    auto lib = account->library();
    auto store = lib->storeForMailbox(*inbox);
    EXPECT_EQ(store->allNonDeletedCountIncludingServerSearchAndThreadSearch(true, true), 2u);
    EXPECT_EQ(store->allNonDeletedCountIncludingServerSearchAndThreadSearch(false, true), 1u);

    auto mine = MFMessageCriterion::criterionForMailbox(*inbox);
    auto results = MFMessageCriterion::andCompoundCriterionWithCriteria(
        {mine, MFMessageCriterion::messageIsServerSearchResultCriterion(true)});
    auto others = MFMessageCriterion::andCompoundCriterionWithCriteria(
        {mine, MFMessageCriterion::messageIsServerSearchResultCriterion(false)});
    auto r = lib->messagesMatchingCriterion(results.get());
    auto o = lib->messagesMatchingCriterion(others.get());
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(r[0]->subject(), "Message 1");
    EXPECT_EQ(o[0]->subject(), "Message 3");
    // No flag change can make a message a search result.
    EXPECT_EQ(MFMessageFlagsByApplyingDictionary(0, {{MessageIsServerSearchResult, true}}), 0u);
}
