// Status changes made on the watch: which change sets a reported status
// makes against the library's state, how they are grouped, and that they
// reach the IMAP server through the change manager.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/services/watch/mf_bangle_message_updater.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"

namespace tessel::quillon {
namespace {

constexpr uint64_t kJunkFlag = 1ULL << 21;

// A change set as one word: the operation, and for a flag change what it sets.
std::string describe(const std::shared_ptr<MailMessageChangeSet>& change) {
    const auto& op = change->operation();
    if (auto flag = std::dynamic_pointer_cast<MCSFlagChange>(op)) {
        std::string out;
        for (const auto& [key, on] : flag->flagChanges())
            out += std::string(key == mail::MessageIsRead ? "read" : key == MFMessageIsFlagged ? "flag" : key) +
                   (on ? "+" : "-");
        return out;
    }
    if (std::dynamic_pointer_cast<MCSJunk>(op)) return "junk";
    if (std::dynamic_pointer_cast<MCSArchive>(op)) return "archive";
    if (std::dynamic_pointer_cast<MCSDelete>(op)) return "delete";
    return "other";
}

std::vector<std::string> describeAll(const std::vector<std::shared_ptr<MailMessageChangeSet>>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(describe(c));
    return out;
}

class WatchUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        watchtest::setAccounts({"U1"});
        library = mail::MFMailMessageLibrary::defaultInstance();
        inbox = library->mailboxUidForAccountPath("U1", "INBOX", mail::kMFMailboxTypeInbox);
        work = library->mailboxUidForAccountPath("U1", "Work", mail::kMFMailboxTypeOrdinary);
    }
    void TearDown() override { watchtest::forgetAccounts(); }
    mail::MFLibraryMessageRef add(const mail::MFMailboxUidRef& box, uint64_t flags) {
        return watchtest::addMessage(box, "u" + std::to_string(counter++), flags);
    }
    static inline int counter = 0;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, work;
};

TEST_F(WatchUpdaterTest, StatusBitsAgainstLibraryFlags) {
    using S = uint64_t;
    const uint64_t R = mail::kMFMessageFlagRead, F = mail::kMFMessageFlagFlagged;
    struct Case {
        const char* what;
        uint64_t libraryFlags;
        S status;
        std::vector<std::string> changes;
    } cases[] = {
        {"unread on both", 0, BGMKMailItemStatusUnread, {}},
        {"read on both", R, 0, {}},
        {"read on the watch", 0, 0, {"read+"}},
        {"unread on the watch", R, BGMKMailItemStatusUnread, {"read-"}},
        {"flagged on the watch", R, BGMKMailItemStatusFlagged, {"flag+"}},
        {"unflagged on the watch", R | F, 0, {"flag-"}},
        {"flagged on both", R | F, BGMKMailItemStatusFlagged, {}},
        {"junk on the watch", R, BGMKMailItemStatusJunk, {"junk"}},
        {"junk on both", R | kJunkFlag, BGMKMailItemStatusJunk, {}},
        {"no way back from junk", R | kJunkFlag, 0, {}},
        {"deleted", R, BGMKMailItemStatusDeleted, {"delete"}},
        {"archived", R, BGMKMailItemStatusArchive, {"archive"}},
        {"archived and deleted is archived", R, BGMKMailItemStatusArchive | BGMKMailItemStatusDeleted, {"archive"}},
        {"everything at once in order", F, BGMKMailItemStatusUnread | BGMKMailItemStatusJunk | BGMKMailItemStatusDeleted,
         {"flag-", "junk", "delete"}},
        {"flag, read, junk, delete", 0, BGMKMailItemStatusFlagged | BGMKMailItemStatusJunk | BGMKMailItemStatusDeleted,
         {"flag+", "read+", "junk", "delete"}},
        {"replied and VIP bits change nothing", R,
         BGMKMailItemStatusReplied | BGMKMailItemStatusVIP | BGMKMailItemStatusForwarded, {}},
    };
    for (const auto& c : cases) {
        auto m = add(inbox, c.libraryFlags);
        ASSERT_TRUE(m) << c.what;
        auto changes = MFBangleServerMessageUpdater::changeSetsForStatuses({{bangleMessageId(*m), c.status}});
        EXPECT_EQ(describeAll(changes), c.changes) << c.what;
        for (const auto& change : changes) {
            ASSERT_TRUE(change->messagesSet()) << c.what;
            EXPECT_EQ(change->messagesSet()->size(), 1u) << c.what;
        }
    }
}

TEST_F(WatchUpdaterTest, ChangesAreGroupedIntoAsFewSetsAsPossible) {
    banglemail::BGMKMessageStatusUpdates statuses;
    for (int i = 0; i < 10; ++i) statuses[bangleMessageId(*add(inbox, 0))] = 0;
    auto read = MFBangleServerMessageUpdater::changeSetsForStatuses(statuses);
    ASSERT_EQ(describeAll(read), std::vector<std::string>{"read+"});
    EXPECT_EQ(read[0]->messagesSet()->size(), 10u);

    // Deletions in two mailboxes: one set per mailbox, with that mailbox's store.
    statuses.clear();
    auto a = add(inbox, mail::kMFMessageFlagRead), b = add(work, mail::kMFMessageFlagRead),
         c = add(inbox, mail::kMFMessageFlagRead);
    for (const auto& m : {a, b, c}) statuses[bangleMessageId(*m)] = BGMKMailItemStatusDeleted;
    auto deletes = MFBangleServerMessageUpdater::changeSetsForStatuses(statuses);
    ASSERT_EQ(describeAll(deletes), (std::vector<std::string>{"delete", "delete"}));
    size_t total = 0;
    for (const auto& d : deletes) {
        auto stores = d->stores();
        ASSERT_EQ(stores.size(), 1u);
        const auto mailbox = (*stores.begin())->mailbox();
        const auto set = d->messagesSet();
        ASSERT_TRUE(set);
        for (const auto& m : *set) EXPECT_EQ(m->mailbox()->mailboxID(), mailbox->mailboxID());
        total += set->size();
    }
    EXPECT_EQ(total, 3u);
}

TEST_F(WatchUpdaterTest, IdsThatNameNoMessageAreSkipped) {
    auto kept = add(inbox, 0);
    auto gone = add(inbox, 0);
    const std::string goneId = bangleMessageId(*gone);
    ASSERT_TRUE(library->compactMessages({gone}));
    banglemail::BGMKMessageStatusUpdates statuses{
        {bangleMessageId(*kept), 0},
        {goneId, 0},
        {"not a url", 0},
        {"", BGMKMailItemStatusDeleted},
        {"x-corvex-message://nothing/here", BGMKMailItemStatusFlagged},
    };
    auto changes = MFBangleServerMessageUpdater::changeSetsForStatuses(statuses);
    ASSERT_EQ(describeAll(changes), std::vector<std::string>{"read+"});
    const auto set = changes[0]->messagesSet();
    ASSERT_TRUE(set && set->size() == 1u);
    EXPECT_EQ((*set->begin())->libraryID(), kept->libraryID());
}

// ---- Against Dovecot ----

class WatchUpdaterServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        std::string error;
        server = mail::testing::DovecotServer::start(mail::testing::DovecotServer::Options{}, &error);
        ASSERT_TRUE(server) << error;
        account = mail::testing::accountForServer(*server);
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        library = account->library();
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->mailboxUidForPath("INBOX");
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
        auto c = mail::MFMessageCriterion::criterionForMailbox(*inbox);
        messages = library->messagesMatchingCriterion(c.get(), mail::MFSortOrder::DateReceivedAscending);
        ASSERT_GE(messages.size(), 4u);
        ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, false}, {mail::MessageIsFlagged, false}},
                                                 messages));
        account->waitForPendingWork();
    }
    void TearDown() override {
        MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
        if (account) account->waitForPendingWork();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    }
    // FETCH FLAGS of every INBOX message, by UID, over IMAP.
    std::string serverFlags() {
        auto client = mail::testing::RawImapClient::connect(server->port(), server->options().user,
                                                            server->options().password);
        if (!client) return "no connection";
        client->command("SELECT INBOX");
        return client->command("UID FETCH 1:* (FLAGS)");
    }
    // Whether the FETCH line of the message with that UID holds the flag.
    static bool hasFlags(const std::string& fetch, const std::string& uid, const std::string& flag) {
        size_t pos = 0;
        while ((pos = fetch.find("* ", pos)) != std::string::npos) {
            auto end = fetch.find('\n', pos);
            auto line = fetch.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (line.find("UID " + uid + ")") != std::string::npos || line.find("UID " + uid + " ") != std::string::npos)
                return line.find(flag) != std::string::npos;
            if (end == std::string::npos) break;
            pos = end;
        }
        return false;
    }
    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    std::vector<mail::MFLibraryMessageRef> messages;
};

TEST_F(WatchUpdaterServerTest, ReadFlaggedAndDeletedOnTheWatchReachTheServer) {
    const auto read = messages[0], flagged = messages[1], deleted = messages[2], untouched = messages[3];
    MFBangleServerMessageUpdater updater;
    updater.updateMessages({
        {bangleMessageId(*read), 0},
        {bangleMessageId(*flagged), BGMKMailItemStatusUnread | BGMKMailItemStatusFlagged},
        {bangleMessageId(*deleted), BGMKMailItemStatusUnread | BGMKMailItemStatusDeleted},
        {bangleMessageId(*untouched), BGMKMailItemStatusUnread},
        {"garbage", 0},
    });
    updater.queue()->sync([] {});
    auto manager = MailChangeManager::sharedChangeManager();
    std::string flags;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        manager->waitUntilIdle(5);
        account->waitForPendingWork();
        flags = serverFlags();
        done = hasFlags(flags, read->remoteID(), "\\Seen") && hasFlags(flags, flagged->remoteID(), "\\Flagged") &&
               server->messageCount("Trash") == 1;
    }
    ASSERT_TRUE(done) << flags << "\nTrash: " << server->messageCount("Trash");
    EXPECT_FALSE(hasFlags(flags, flagged->remoteID(), "\\Seen")) << flags;
    EXPECT_FALSE(hasFlags(flags, untouched->remoteID(), "\\Seen")) << flags;
    EXPECT_FALSE(hasFlags(flags, untouched->remoteID(), "\\Flagged")) << flags;
    EXPECT_EQ(server->messageCount("INBOX"), messages.size() - 1);
}

} // namespace
} // namespace tessel::quillon
