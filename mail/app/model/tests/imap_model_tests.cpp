// Changes to messages through the change manager against a real local IMAP
// server: what the user does reaches the server's maildir, and a commit the
// server refuses takes the change back out of the list and the counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mailbox_operations.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_mini_mall_fetching.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "mail/app/model/unread_counts.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using mail::testing::DovecotServer;
constexpr size_t kInboxSize = mail::testing::kFixtureInboxMessageCount;
using namespace std::chrono_literals;

class ImapModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = DovecotServer::start(DovecotServer::Options{}, &error);
        ASSERT_TRUE(server) << error;
        account = mail::testing::accountForServer(*server);
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        library = account->library();
        ASSERT_TRUE(library);
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->mailboxUidForPath("INBOX");
        ASSERT_TRUE(inbox);
        auto added = account->fetchMessagesInMailbox(*inbox);
        ASSERT_TRUE(added.ok());
        ASSERT_EQ(added.value(), kInboxSize);
        // Every fixture message starts unread and unflagged (the fixture has
        // read and flagged ones).
        ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, false}, {mail::MessageIsFlagged, false}},
                                                 messagesIn(inbox)));
        account->waitForPendingWork();
        manager = MailChangeManager::init();
    }

    void TearDown() override {
        if (manager) manager->waitUntilIdle(30);
        if (account) account->waitForPendingWork();
    }

    std::vector<mail::MFLibraryMessageRef> messagesIn(const mail::MFMailboxUidRef& box) {
        auto c = mail::MFMessageCriterion::criterionForMailbox(*box);
        return library->messagesMatchingCriterion(c.get(), mail::MFSortOrder::DateReceivedAscending);
    }

    MCSObjects recordsOf(const mail::MFMailboxUidRef& box) {
        MCSObjects objects;
        auto c = mail::MFMessageCriterion::criterionForMailbox(*box);
        for (auto& info : library->copyMessageInfosMatchingCriterion(c.get())) objects.emplace_back(info);
        return objects;
    }

    // The order of every change: pause, add, apply to what is cached, resume.
    MCSMessageChanges submit(const MCSChangeRef& change, const MCSObjects& cached) {
        manager->pause();
        manager->addChange(change);
        auto changes = manager->applyPendingChangesToObjects(cached);
        manager->resume();
        return changes;
    }

    void settle() {
        ASSERT_TRUE(manager->waitUntilIdle(30));
        account->waitForPendingWork();
    }

    mail::MFLibraryMessageRef byRemoteID(const std::string& id) { return library->messageWithRemoteID(id, *inbox); }

    // The rows a list model shows.
    static size_t rowsOf(MessageMiniMall& mall) {
        std::lock_guard lock(mall.modelLock());
        return mall.messageInfoSet_ ? mall.messageInfoSet_->count() : size_t(0);
    }

    static MCSMessageSet one(const mail::MFLibraryMessageRef& m) { return {m}; }

    std::unique_ptr<DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    MailChangeManagerRef manager;
};

TEST_F(ImapModelTest, ReadFlagMoveAndDeleteReachTheServer) {
    ASSERT_EQ(server->messageFlags("INBOX"), std::vector<std::string>(kInboxSize, ""));
    auto first = byRemoteID("1"), second = byRemoteID("2"), third = byRemoteID("3");
    ASSERT_TRUE(first && second && third);

    // Mark read: the cached record is read at once, the server soon after.
    auto records = recordsOf(inbox);
    auto changes = submit(MailMessageChangeSet::initWithMessagesOperation(
                              one(first), MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {})),
                          records);
    ASSERT_EQ(changes[MCSChangeSetReadMessages].size(), 1u);
    EXPECT_TRUE(changes[MCSChangeSetReadMessages].begin()->messageInfo()->read());
    settle();
    EXPECT_EQ(server->messageFlags("INBOX")[0], "S");

    submit(MailMessageChangeSet::initWithMessagesOperation(
               one(second), MCSFlagChange::initWithFlagsToSetFlagsToClear({MFMessageIsFlagged}, {})),
           {});
    settle();
    EXPECT_EQ(server->messageFlags("INBOX")[1], "F");
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize - 1);

    // Move the third to the archive mailbox.
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    submit(MailMessageChangeSet::initWithMessagesOperation(one(third),
                                                           MCSTransfer::initWithDestinationMarkAsRead(archive, false)),
           recordsOf(inbox));
    settle();
    EXPECT_EQ(server->messageCount("INBOX"), kInboxSize - 1);
    EXPECT_EQ(server->messageCount("Archive"), 1u);
    EXPECT_EQ(messagesIn(archive).size(), 1u);
    ASSERT_EQ(manager->committedChanges().size(), 3u);

    // Delete the first: the account has a trash, so it goes there.
    auto store = library->storeForMailbox(*inbox);
    submit(MailMessageChangeSet::initWithMessagesOperation(one(byRemoteID("1")), MCSDelete::initWithStore(store)),
           recordsOf(inbox));
    settle();
    EXPECT_EQ(server->messageCount("INBOX"), kInboxSize - 2);
    EXPECT_EQ(server->messageCount("Trash"), 1u);
    EXPECT_EQ(server->messageFlags("Trash")[0], "S") << "deleted messages are marked read";
    EXPECT_EQ(messagesIn(inbox).size(), kInboxSize - 2);
    EXPECT_EQ(manager->committedChanges().size(), 4u);
}

TEST_F(ImapModelTest, UndoOfAMoveBringsTheMessageBackOnTheServer) {
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    auto change = MailMessageChangeSet::initWithMessagesOperation(
        one(byRemoteID("2")), MCSTransfer::initWithDestinationMarkAsRead(archive, false));
    ASSERT_TRUE(change->isRevertible());
    ASSERT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize);
    manager->pause();
    manager->addChange(change);
    // A moved message stops counting in its old mailbox at once.
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize - 1);
    manager->resume();
    settle();
    ASSERT_EQ(server->messageCount("Archive"), 1u);
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize - 1);
    ASSERT_TRUE(manager->undoManager()->canUndo());
    manager->undoManager()->undo();
    settle();
    EXPECT_EQ(server->messageCount("Archive"), 0u);
    EXPECT_EQ(server->messageCount("INBOX"), kInboxSize);
    EXPECT_EQ(messagesIn(inbox).size(), kInboxSize);
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize) << "the undone move counts again";
    EXPECT_EQ(manager->unreadCountForMailbox(archive), 0u);
}

// A transaction that marks one message read and fails on a move the server
// refuses is taken back whole: the inbox counts the mark-read no more,
// although the revert leaves the message read. Marking the whole mailbox
// then sets its count outright.
TEST_F(ImapModelTest, AFailedMarkReadComesBackInTheCountAndMarkingAllSetsIt) {
    auto first = byRemoteID("1"), second = byRemoteID("2");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize);
    auto nowhere = library->mailboxUidForAccountPath(account->uniqueId(), "Nowhere", mail::kMFMailboxTypeOrdinary);
    auto transaction = MailChangeTransaction::init();
    transaction->addChangeSet(MailMessageChangeSet::initWithMessagesOperation(
        one(first), MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {})));
    transaction->addChangeSet(MailMessageChangeSet::initWithMessagesOperation(
        one(second), MCSTransfer::initWithDestinationMarkAsRead(nowhere, true)));
    transaction->finalizeChangeSet();
    manager->pause();
    manager->addChange(transaction);
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize - 2) << "both show as done while pending";
    manager->resume();
    settle();
    EXPECT_TRUE(manager->committedChanges().empty());
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize) << "the failed change no longer counts";
    auto stored = library->messageWithLibraryID(first->libraryID());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->messageFlags() & mail::kMFMessageFlagRead) << "a revert never marks unread";
    EXPECT_EQ(mf_statusCountDelta(*inbox), 1);
    // The unread filter's criterion counts as no criterion: the same count.
    auto unreadFilter = std::make_shared<mail::MFMessageCriterion>(*mail::MFMessageCriterion::unreadMessageCriterion());
    unreadFilter->setName(UnreadCriterionName);
    EXPECT_EQ(manager->unreadCountForMailboxCriteria(inbox, unreadFilter), kInboxSize);

    auto store = library->storeForMailbox(*inbox);
    submit(MailAllMessagesChangeSet::initWithMessageStoreOperation(
               store, MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {})),
           {});
    settle();
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), 0u) << "marking all read sets the count to 0";
    EXPECT_EQ(mf_statusCountDelta(*inbox), 0);
    EXPECT_EQ(server->messageFlags("INBOX"), std::vector<std::string>(kInboxSize, "S"));

    submit(MailAllMessagesChangeSet::initWithMessageStoreOperation(
               store, MCSFlagChange::initWithFlagsToSetFlagsToClear({}, {mail::MessageIsRead})),
           {});
    settle();
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), kInboxSize);
    EXPECT_EQ(mf_statusCountDelta(*inbox), 0);
}

TEST_F(ImapModelTest, MailboxChangesReachTheServerAndTheLibrary) {
    std::atomic<int> errors{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        "MailChangeSetEncounteredError", nullptr, nullptr, [&](const gnd::GndNotification&) { ++errors; });

    auto create = MCSCreateMailboxOperation::initWithNameAccount("Projects", account);
    submit(MailMailboxChangeSet::initWithOperation(create), {});
    settle();
    auto created = create->createdMailbox();
    ASSERT_TRUE(created);
    EXPECT_TRUE(std::filesystem::exists(server->maildir("Projects")));
    EXPECT_TRUE(account->mailboxUidForPath("Projects"));

    submit(MailMailboxChangeSet::initWithOperation(
               MCSRenameMailboxOperation::initWithMailboxToRenameToName(created, "Plans")),
           {});
    settle();
    EXPECT_FALSE(std::filesystem::exists(server->maildir("Projects")));
    EXPECT_TRUE(std::filesystem::exists(server->maildir("Plans")));
    auto renamed = account->mailboxUidForPath("Plans");
    ASSERT_TRUE(renamed);

    submit(MailMailboxChangeSet::initWithOperation(MCSDeleteMailboxOperation::initWithMailboxToDelete(renamed)), {});
    settle();
    EXPECT_FALSE(std::filesystem::exists(server->maildir("Plans")));
    EXPECT_FALSE(account->mailboxUidForPath("Plans"));
    EXPECT_EQ(errors.load(), 0);

    // A name the account rejects fails with the account's reason.
    auto rejected = MCSCreateMailboxOperation::initWithNameAccount("", account);
    submit(MailMailboxChangeSet::initWithOperation(rejected), {});
    settle();
    EXPECT_EQ(errors.load(), 1);
    EXPECT_EQ(rejected->localizedErrorDescription(), "The mailbox name is empty.");
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

struct RefusedCase {
    const char* name;
    bool killServer; // else: a move into a mailbox the server does not have
};
[[maybe_unused]] void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ImapRefusedCommitTest : public ImapModelTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ImapRefusedCommitTest, RefusedMoveRevertsTheChangeAndTheUnreadCount) {
    const auto& param = GetParam();
    auto message = byRemoteID("1");
    ASSERT_TRUE(message);
    const uint64_t before = manager->unreadCountForMailbox(inbox);
    ASSERT_EQ(before, kInboxSize);

    std::atomic<int> errors{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        "MailChangeSetEncounteredError", nullptr, nullptr, [&](const gnd::GndNotification&) { ++errors; });

    mail::MFMailboxUidRef destination =
        param.killServer ? account->mailboxUidForPath("Archive")
                         : library->mailboxUidForAccountPath(account->uniqueId(), "Nowhere", mail::kMFMailboxTypeOrdinary);
    ASSERT_TRUE(destination);
    if (param.killServer) {
        server->kill();
        account->releaseAllConnections();
    }

    auto records = recordsOf(inbox);
    manager->pause();
    manager->addChange(MailMessageChangeSet::initWithMessagesOperation(
        one(message), MCSTransfer::initWithDestinationMarkAsRead(destination, true)));
    auto changes = manager->applyPendingChangesToObjects(records);
    // While pending, the list and the count show the move done.
    EXPECT_EQ(changes[MCSChangeSetDeletedMessages].size(), 1u);
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), before - 1);
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(60));

    EXPECT_TRUE(manager->committedChanges().empty()) << "a refused change is dropped";
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), before) << "the count is back";
    auto fresh = recordsOf(inbox);
    EXPECT_EQ(fresh.size(), kInboxSize);
    EXPECT_TRUE(manager->applyPendingChangesToObjects(fresh).empty());
    auto stored = library->messageWithLibraryID(message->libraryID());
    ASSERT_TRUE(stored) << "the message stays where it was";
    EXPECT_FALSE(stored->messageFlags() & (mail::kMFMessageFlagDeleted | mail::kMFMessageFlagRead));
    EXPECT_EQ(errors.load(), 1) << "the failure is reported with the move's texts";
    EXPECT_FALSE(manager->undoManager()->canUndo());
    if (!param.killServer) EXPECT_EQ(server->messageCount("INBOX"), kInboxSize);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImapRefusedCommitTest,
                         ::testing::Values(RefusedCase{"missing mailbox", false}, RefusedCase{"server killed", true}),
                         [](const auto& info) { return std::string(info.param.killServer ? "ServerKilled" : "MissingMailbox"); });

// The list model over the fetched inbox: each reply joins its parent's row,
// and a mark made through the list reaches the server.
TEST_F(ImapModelTest, TheListModelShowsTheInboxThreadedAndItsMarksReachTheServer) {
    runloop::RunLoop::setMainThread();
    auto mall = MessageMiniMall::create();
    mall->addSource(std::make_shared<MailboxSource>(library, inbox));
    mall->ensureWeHaveLoadedMessages();
    auto rows = [&] { return rowsOf(*mall); };
    // The lunch conversation (two messages), the offsite one (three) and the
    // release one (two) take one row each.
    constexpr size_t kRows = kInboxSize - 1 - 2 - 1;
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows() == kRows; }, std::chrono::seconds(10)))
        << "each conversation in one row, every other message in its own; rows: " << rows();
    EXPECT_EQ(mall->messageCount(), kRows) << "one per row";

    mall->markAllMessagesAsViewed();
    auto shared = MailChangeManager::sharedChangeManager();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            shared->waitUntilIdle(1);
            account->waitForPendingWork();
            return server->messageFlags("INBOX") == std::vector<std::string>(kInboxSize, "S");
        },
        std::chrono::seconds(20)))
        << "server flags: " << server->messageFlags("INBOX").size();
    mall->removeAllSources();
}

TEST_F(ImapModelTest, AMailboxShownInAListHearsTheServerWhileShown) {
    runloop::RunLoop::setMainThread();
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    account->startListeningForNotifications();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return account->isIdlingOnPath("INBOX"); }, 20s))
        << server->log();
    EXPECT_FALSE(account->idleStatisticsForPath("Archive")) << "not a pushed mailbox";

    // Two lists show the archive: the second one leaving keeps it heard.
    auto list = MessageMiniMall::create();
    auto other = MessageMiniMall::create();
    auto source = std::make_shared<MailboxSource>(library, archive);
    list->addSource(source);
    other->addSource(source);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return account->isIdlingOnPath("Archive"); }, 20s))
        << server->log();
    other->removeAllSources();
    EXPECT_TRUE(account->idleStatisticsForPath("Archive"));

    // The list's source follows the mailbox to a new account object.
    auto replacement = mail::testing::accountForServer(*server, {{mail::MailAccountUniqueIdKey, account->uniqueId()}});
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({replacement}).ok());
    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MailApplicationDidChangeAccounts");
    EXPECT_TRUE(account->userFocusMailboxUids().empty());
    ASSERT_EQ(replacement->userFocusMailboxUids().size(), 1u);
    EXPECT_EQ(replacement->userFocusMailboxUids()[0]->path(), "Archive");

    list->removeAllSources();
    EXPECT_TRUE(replacement->userFocusMailboxUids().empty());
    account->stopListeningForNotifications();
}

// The application as far as the smart mailboxes ask it: the IMAP account is
// the one displayed account.
class OneAccountServices final : public MailAppServices, public MFAccountsProvider {
public:
    explicit OneAccountServices(mail::MailAccountRef account) : account_(std::move(account)) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&,
                                    ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    std::shared_ptr<MFAccountsProvider> accountsProvider() override {
        return std::shared_ptr<MFAccountsProvider>(std::shared_ptr<void>(), this);
    }
    MFMailAccountArray mailAccounts() const override { return {account_}; }
    MFMailAccountArray orderedAccounts() override { return {account_}; }
    MFMailAccountSet displayedAccounts() const override { return {account_}; }
    MFMailAccountSet autofetchAccounts() const override { return {account_}; }
    bool isDisplayingMultipleAccounts() const override { return false; }

private:
    mail::MailAccountRef account_;
};

TEST_F(ImapModelTest, ReadingAVIPsMessageLowersTheVIPCountWhichSurvivesARestart) {
    auto first = byRemoteID("1");
    ASSERT_TRUE(first && first->firstSender());
    const std::string vip = first->firstSender()->address;
    library->setVIPSenderAddresses({vip});
    size_t fromVIP = 0;
    for (const auto& m : messagesIn(inbox)) fromVIP += m->firstSender() && m->firstSender()->address == vip;
    ASSERT_GE(fromVIP, 1u);
    // The smart mailboxes take their inboxes from the services there were
    // when they were made: an earlier case's, or none.
    SharedMailboxController::resetSharedInstancesForTesting();
    auto services = std::make_shared<OneAccountServices>(account);
    MailAppServices::setShared(services);

    auto controller = SharedMailboxController::sharedInstanceForSourceType(kMFSourceTypeVIP);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return controller->mailboxes().size() == 1; }, 10s));
    controller->resume();
    controller->setExposure(1);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return controller->badgeCount() == static_cast<int64_t>(fromVIP); }, 20s))
        << controller->badgeCount();

    // The whole conversation of the VIP's message read through its source.
    auto base = MailboxSource::initWithMailbox(inbox, library);
    ASSERT_TRUE(base);
    auto conversation = ThreadedMiniMallSource::initWithSourceConversationID(base, first->conversationID());
    ASSERT_GE(conversation->messageCount(), 1u);
    conversation->markAllMessagesAsViewed();
    ASSERT_TRUE(MailChangeManager::sharedChangeManager()->waitUntilIdle(30));
    account->waitForPendingWork();
    EXPECT_EQ(server->messageFlags("INBOX")[0], "S");
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return controller->badgeCount() == static_cast<int64_t>(fromVIP - 1); }, 20s))
        << controller->badgeCount();

    // The next launch shows the last count before counting anything.
    SharedMailboxController::resetSharedInstancesForTesting();
    auto relaunched = SharedMailboxController::sharedInstanceForSourceType(kMFSourceTypeVIP);
    EXPECT_EQ(relaunched->badgeCount(), static_cast<int64_t>(fromVIP - 1));
    SharedMailboxController::resetSharedInstancesForTesting();
    MailAppServices::setShared(nullptr);
}

// What the list model is told after a bulk operation.
class EmptiedSources final : public MiniMallSourceBulkOperationsDelegate {
public:
    void didDeleteAllMessagesInSource(const MiniMallSourceRef&) override { ++emptied; }
    int emptied = 0;
};

TEST_F(ImapModelTest, AConversationsFlagMoveAndDeleteReachTheServer) {
    auto base = MailboxSource::initWithMailbox(inbox, library);
    auto first = byRemoteID("1");
    auto conversation = ThreadedMiniMallSource::initWithSourceConversationID(base, first->conversationID());
    const auto size = conversation->messageCount();
    ASSERT_GE(size, 1u);
    auto shared = MailChangeManager::sharedChangeManager();

    conversation->markAllMessagesAsFlagged();
    ASSERT_TRUE(shared->waitUntilIdle(30));
    account->waitForPendingWork();
    EXPECT_EQ(server->messageFlags("INBOX")[0], "F");

    EmptiedSources listModel;
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    conversation->moveAllMessagesWithObserverToMailbox(&listModel, archive);
    ASSERT_TRUE(shared->waitUntilIdle(30));
    account->waitForPendingWork();
    EXPECT_EQ(listModel.emptied, 1);
    EXPECT_EQ(server->messageCount("Archive"), size);
    EXPECT_EQ(server->messageCount("INBOX"), kInboxSize - size);

    // Delete of the next conversation goes to the trash.
    auto second = byRemoteID("2");
    if (!second) GTEST_SKIP() << "the fixture's first conversation held every message";
    auto next = ThreadedMiniMallSource::initWithSourceConversationID(base, second->conversationID());
    const auto nextSize = next->messageCount();
    next->markAllMessagesAsDeletedOrArchivedWithObserver(1, &listModel);
    ASSERT_TRUE(shared->waitUntilIdle(30));
    account->waitForPendingWork();
    EXPECT_EQ(listModel.emptied, 2);
    EXPECT_EQ(server->messageCount("Trash"), nextSize);
}

TEST_F(ImapModelTest, AListOffersOlderMessagesWhileTheServerHoldsMoreThanItFetched) {
    auto box = account->newMailboxWithParentName(nullptr, "Older");
    ASSERT_TRUE(box);
    // The first is marked deleted on the server: it is not one the list lacks.
    for (int n = 1; n <= 7; ++n) {
        const std::string day = std::to_string(10 + n);
        server->addMessage("Older",
                           "From: <dana@example.com>\r\nTo: <tester@example.com>\r\nSubject: Old " + std::to_string(n) +
                               "\r\nMessage-ID: <old" + std::to_string(n) + "@example.com>\r\nDate: Thu, " + day +
                               " Dec 2026 10:00:00 +0000\r\n\r\nBody.\r\n",
                           n == 1 ? "T" : "");
    }
    auto source = std::make_shared<MailboxSource>(library, box);

    // Nothing heard of the server yet.
    EXPECT_EQ(source->remoteMessageCount(), mail::kMFNotFound);
    EXPECT_FALSE(source->canLoadOlderMessages());
    EXPECT_FALSE(source->needsFetch());

    auto fetched = account->fetchMessagesInMailboxWithFetchSize(*box, false, 2);
    ASSERT_TRUE(fetched.ok()) << fetched.error()->description();
    ASSERT_EQ(fetched.value(), 2u);
    EXPECT_EQ(source->remoteMessageCount(), 6u);
    EXPECT_TRUE(source->canLoadOlderMessages());
    EXPECT_TRUE(source->needsFetch());

    // Loading older messages as the list does brings the rest.
    EXPECT_GE(source->fetchNumOlderMessagesPreservingUID(10, std::nullopt), 0);
    EXPECT_EQ(messagesIn(box).size(), 6u);
    EXPECT_EQ(source->remoteMessageCount(), 6u);
    EXPECT_FALSE(source->canLoadOlderMessages());
    EXPECT_FALSE(source->needsFetch());
}

// A message of its own subject (no conversation joins it), dated by `n`.
std::string datedMessage(const std::string& tag, int n) {
    const std::string day = std::to_string(10 + n);
    return "From: <dana@example.com>\r\nTo: <tester@example.com>\r\nSubject: " + tag + " " + std::to_string(n) +
           "\r\nMessage-ID: <" + tag + std::to_string(n) + "@example.com>\r\nDate: Thu, " + day +
           " Dec 2026 10:00:00 +0000\r\n\r\nBody.\r\n";
}

// A source's load of older messages brings exactly the number asked for,
// the newest of those the list lacks, and no more than the server has; the
// window is made small through the account's setting, so that a fetch
// leaves older messages on the server.
TEST_F(ImapModelTest, ASourceLoadsExactlyTheAskedNumberOfOlderMessages) {
    auto box = account->newMailboxWithParentName(nullptr, "Backlog");
    ASSERT_TRUE(box);
    for (int n = 1; n <= 9; ++n) server->addMessage("Backlog", datedMessage("Backlog", n));
    account->setValueForKey("FetchWindow:Backlog", "2");
    ASSERT_TRUE(account->fetchMessagesInMailbox(*box).ok());
    auto source = std::make_shared<MailboxSource>(library, box);
    auto subjects = [&] {
        std::vector<std::string> out;
        for (const auto& m : messagesIn(box)) out.push_back(m->subject());
        return out;
    };
    ASSERT_EQ(subjects(), (std::vector<std::string>{"Backlog 8", "Backlog 9"}));
    ASSERT_TRUE(source->canLoadOlderMessages());

    EXPECT_EQ(source->fetchNumOlderMessagesPreservingUID(4, std::string("9")), 4);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Backlog 4", "Backlog 5", "Backlog 6", "Backlog 7", "Backlog 8",
                                                    "Backlog 9"}));
    EXPECT_TRUE(source->canLoadOlderMessages());
    EXPECT_EQ(source->fetchNumOlderMessagesPreservingUID(10, std::nullopt), 3) << "only what the server has";
    EXPECT_EQ(subjects().size(), 9u);
    EXPECT_FALSE(source->canLoadOlderMessages());
}

// An IMAP mailbox's list asks for a fetch by its account's window for the
// mailbox: short of the server's count and below three quarters of that
// window, here 500 and then 8.
TEST_F(ImapModelTest, AListNeedsAFetchByItsAccountsWindowForTheMailbox) {
    auto box = account->newMailboxWithParentName(nullptr, "Deep");
    ASSERT_TRUE(box);
    for (int n = 1; n <= 41; ++n) server->addMessage("Deep", datedMessage("Deep" + std::to_string(n) + "-", n % 18));
    ASSERT_TRUE(account->fetchMessagesInMailboxWithFetchSize(*box, false, 40).ok());
    auto source = std::make_shared<MailboxSource>(library, box);
    ASSERT_EQ(source->remoteMessageCount(), 41u);
    EXPECT_EQ(source->storeFetchWindow(), 500u);
    EXPECT_TRUE(source->needsFetch()) << "40 of 41 fetched, below 375";
    account->setValueForKey("FetchWindow:Deep", "8");
    EXPECT_EQ(source->storeFetchWindow(), 8u);
    EXPECT_FALSE(source->needsFetch()) << "40 is not below 6";
}

// The list grows a mailbox's window while the window can grow and does not
// cover the server; otherwise (here: a window of 500 over nine messages, two
// of them fetched) its load of older messages brings the rest in.
TEST_F(ImapModelTest, TheListLoadsOlderMessagesWhereTheWindowNeedNotGrow) {
    runloop::RunLoop::setMainThread();
    auto box = account->newMailboxWithParentName(nullptr, "Shelf");
    ASSERT_TRUE(box);
    for (int n = 1; n <= 9; ++n) server->addMessage("Shelf", datedMessage("Shelf", n));
    ASSERT_TRUE(account->fetchMessagesInMailboxWithFetchSize(*box, false, 2).ok());
    auto source = std::make_shared<MailboxSource>(library, box);
    account->setValueForKey("FetchWindow:Shelf", "2");
    EXPECT_TRUE(source->shouldGrowFetchWindow()) << "a window of 2 over 9 messages grows";
    account->setValueForKey("FetchWindow:Shelf", "500");
    EXPECT_FALSE(source->shouldGrowFetchWindow());
    ASSERT_TRUE(source->canLoadOlderMessages());

    auto mall = MessageMiniMall::create();
    mall->addSource(source);
    mall->ensureWeHaveLoadedMessages();
    auto rows = [&] { return rowsOf(*mall); };
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows() == 2; }, 10s)) << "rows: " << rows();
    mall->loadOlderMessages();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows() == 9 && !mall->fetchActivity(); }, 20s))
        << "rows: " << rows();
    EXPECT_FALSE(source->canLoadOlderMessages());
    mall->removeAllSources();
}

// The application's automatic fetch as the list model asks for it: the
// reasons it was given, each fetching the one mailbox as the automatic fetch
// would, on a queue of its own.
class FetchingBackgroundWork final : public MailBackgroundWork {
public:
    FetchingBackgroundWork(std::shared_ptr<mail::IMAPAccount> account, mail::MFMailboxUidRef mailbox)
        : account_(std::move(account)), mailbox_(std::move(mailbox)) {}
    void fetchNow(int32_t reason) override {
        {
            std::lock_guard lock(mutex_);
            reasons_.push_back(reason);
        }
        queue_->async([account = account_, mailbox = mailbox_] { (void)account->fetchMessagesInMailbox(*mailbox); });
    }
    void fetchNowWithSources(int32_t reason, const std::vector<std::shared_ptr<MiniMallSource>>&) override {
        std::lock_guard lock(mutex_);
        reasons_.push_back(reason);
    }
    void reportCannotGetMailForAccount(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, bool) override {}
    std::vector<int32_t> reasons() {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    // Waits for the fetches asked for so far.
    void drain() { queue_->sync([] {}); }

private:
    std::shared_ptr<mail::IMAPAccount> account_;
    mail::MFMailboxUidRef mailbox_;
    dispatch::QueuePtr queue_ = dispatch::Queue::create("test.background-fetch");
    std::mutex mutex_;
    std::vector<int32_t> reasons_;
};

// Another client adds messages on the server; a sync that stores none of
// them (a load of older messages) hears the server's new count; the list
// model, told of it by its source, asks for a fetch with the server-count
// reason, and the list then shows the new messages.
TEST_F(ImapModelTest, ANewServerCountMakesTheListFetchAndShowTheNewMessages) {
    runloop::RunLoop::setMainThread();
    auto box = account->newMailboxWithParentName(nullptr, "Arrivals");
    ASSERT_TRUE(box);
    for (int n = 1; n <= 3; ++n) server->addMessage("Arrivals", datedMessage("Arrival", n));
    ASSERT_TRUE(account->fetchMessagesInMailbox(*box).ok());
    auto work = std::make_shared<FetchingBackgroundWork>(account, box);
    auto previous = MailBackgroundWork::shared();
    MailBackgroundWork::setShared(work);
    struct Restore {
        std::shared_ptr<MailBackgroundWork> previous;
        std::shared_ptr<FetchingBackgroundWork> work;
        ~Restore() {
            work->drain();
            MailBackgroundWork::setShared(previous);
        }
    } restore{previous, work};

    auto mall = MessageMiniMall::create();
    mall->addSource(std::make_shared<MailboxSource>(library, box));
    mall->ensureWeHaveLoadedMessages();
    auto rows = [&] { return rowsOf(*mall); };
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows() == 3; }, 10s)) << "rows: " << rows();
    EXPECT_TRUE(work->reasons().empty()) << "the list holds what the server has";

    auto other = mail::testing::RawImapClient::connect(server->port(), server->options().user, server->options().password);
    ASSERT_TRUE(other);
    for (int n = 4; n <= 5; ++n) ASSERT_TRUE(other->append("Arrivals", datedMessage("Arrival", n)));
    auto synced = account->fetchOlderMessagesInMailbox(*box, 1);
    ASSERT_TRUE(synced.ok()) << synced.error()->description();
    EXPECT_EQ(synced.value(), 0u) << "nothing older to store";

    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows() == 5; }, 20s)) << "rows: " << rows();
    const auto reasons = work->reasons();
    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons.front(), kMiniMallFetchReasonServerCount);
    mall->removeAllSources();
}

} // namespace
} // namespace tessel::quillon
