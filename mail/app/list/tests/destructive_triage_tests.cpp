// Delete and archive: the interaction a mode gives, one change set per
// store (a store that cannot archive left out of an archive), when a
// delete asks first, and its titles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/message_operations.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_account.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Checks which messages and operations a delete or archive takes in, mostly by building
// transactions and interactions and inspecting them without performing them. Messages are stored
// first through the fixture, since a transaction takes stored messages only. The library, mail
// accounts and user defaults outlive a case, so cases use accounts of their own and clear the
// accounts and the default they set. The last case performs a delete and pumps the main run loop
// until the library shows it. TestDelete makes _requiresConfirmationPrompt public so that a case
// can ask for the decision directly.
class TestDelete : public MFDeleteTriageInteraction {
public:
    using MFDeleteTriageInteraction::_requiresConfirmationPrompt;
};

class DestructiveTriageTest : public ::testing::Test {
protected:
    // The current thread is declared the main one before anything else, because cases later run
    // RunLoop::main() from it.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // The library lasts the whole run: each case's mailboxes belong to
        // accounts of its own, without the messages of earlier cases.
        static int cases = 0;
        // Incremented before use, so the first case works with destructive-a1 and destructive-b1,
        // the next with a2 and b2. That lets several cases store an "a@x" without finding each
        // other's copy in their inbox.
        const std::string tag = std::to_string(++cases);
        accountA = "destructive-a" + tag;
        accountB = "destructive-b" + tag;
        // The first account has an archive mailbox; the second has none.
        work = library->mailboxUidForAccountPath(accountA, "INBOX", mail::kMFMailboxTypeInbox);
        // The result is dropped: the call is made for the mailbox it sets up, which is what lets
        // messages in work be archived while those in home cannot be.
        library->mailboxUidForAccountPath(accountA, "Archive", mail::kMFMailboxTypeArchive);
        home = library->mailboxUidForAccountPath(accountB, "INBOX", mail::kMFMailboxTypeInbox);
    }

    // Imports one message and returns the library's own object for it, found by scanning the
    // mailbox. The id is passed bare: "a@x" becomes the subject as it is and the Message-ID
    // "<a@x>". The first match is returned, so an id should be used once per mailbox. On failure
    // the result is null, which callers check before using it.
    mail::MFMailMessageRef add(const mail::MFMailboxUidRef& into, const std::string& id) {
        std::string m = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: " + id +
                        "\r\nDate: Mon, 01 Jun 2026 09:00:00 +0000\r\nMessage-ID: <" + id +
                        ">\r\nContent-Type: text/plain\r\n\r\nHi.\r\n";
        auto added = library->addMessages({mail::MFMessageImport{{m.begin(), m.end()}, {}, 0, std::nullopt}}, *into);
        // A non-fatal check, because ASSERT_ macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(added.ok());
        for (const auto& message : library->messagesMatchingCriterion(
                 mail::MFMessageCriterion::criterionForMailbox(*into).get(), mail::MFSortOrder::DateReceivedAscending)) {
            if (message->messageID() == "<" + id + ">") return message;
        }
        ADD_FAILURE() << "not stored: " << id;
        return nullptr;
    }

    // Folds a null set and an empty one into 0, so an expectation of 0 accepts either. The
    // transaction itself must not be null.
    static size_t count(const std::shared_ptr<MailChangeTransaction>& transaction) {
        auto set = transaction->messagesSet();
        return set ? set->size() : 0;
    }

    std::string accountA, accountB;
    mail::MFMailMessageLibraryRef library;
    // Inboxes of accountA and accountB in that order; tests rely on work being the one whose
    // account has an archive mailbox.
    mail::MFMailboxUidRef work, home;
};

// With no messages and no list model, the mode alone decides the class. Mode 0 still gives an
// interaction, but one that is neither the delete nor the archive class.
TEST_F(DestructiveTriageTest, EachModeItsInteraction) {
    std::vector<mail::MFMailMessageRef> none;
    auto byStore = MFDestructiveTriageInteractionFactory::interactionWithMessagesMallDeleteOrArchive(none, nullptr, 0);
    ASSERT_TRUE(byStore);
    EXPECT_FALSE(std::dynamic_pointer_cast<MFDeleteTriageInteraction>(byStore));
    EXPECT_FALSE(std::dynamic_pointer_cast<MFArchiveTriageInteraction>(byStore));
    EXPECT_TRUE(std::dynamic_pointer_cast<MFDeleteTriageInteraction>(
        MFDestructiveTriageInteractionFactory::interactionWithMessagesMallDeleteOrArchive(none, nullptr, 1)));
    EXPECT_TRUE(std::dynamic_pointer_cast<MFArchiveTriageInteraction>(
        MFDestructiveTriageInteractionFactory::interactionWithMessagesMallDeleteOrArchive(none, nullptr, 2)));
    // An unknown mode gives null instead of falling back to some interaction that would remove
    // mail.
    EXPECT_FALSE(MFDestructiveTriageInteractionFactory::interactionWithMessagesMallDeleteOrArchive(none, nullptr, 3));
}

TEST_F(DestructiveTriageTest, OneChangePerStoreAndNoArchiveWhereTheAccountHasNone) {
    auto a = add(work, "a@x");
    auto b = add(work, "b@x");
    auto c = add(home, "c@x");
    ASSERT_TRUE(a && b && c);
    auto remove = MFDestructiveMessageTransaction::transactionWithMessagesDeleteOrArchive({a, b, c}, MFDeleteOrArchiveDelete);
    // The transaction comes back finalized from the factory; no further call is needed before
    // reading it.
    EXPECT_TRUE(remove->isFinalized());
    // This counts messages, not change sets: two from work plus one from home.
    EXPECT_EQ(count(remove), 3u);
    EXPECT_EQ(count(MFDestructiveMessageTransaction::transactionWithMessagesDeleteOrArchive({a, c}, MFDeleteOrArchiveByStore)),
              2u);

    // Archiving: the second account has nowhere to archive to; its message stays out.
    auto archive = MFDestructiveMessageTransaction::transactionWithMessagesDeleteOrArchive({a, b, c}, MFDeleteOrArchiveArchive);
    auto set = archive->messagesSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), 2u);
    for (const auto& m : *set) EXPECT_NE(m->messageID(), "<c@x>");
    // With its one message left out, the archive is still a transaction object, just an empty one.
    EXPECT_EQ(count(MFDestructiveMessageTransaction::transactionWithMessagesDeleteOrArchive({c}, MFDeleteOrArchiveArchive)), 0u);

    // Nothing that is not a stored message takes part.
    EXPECT_EQ(count(MFDestructiveMessageTransaction::transactionWithMessagesDeleteOrArchive(
                  {std::make_shared<mail::MFMailMessage>(), nullptr}, MFDeleteOrArchiveDelete)),
              0u);
}

// Left to each store, mail is archived only where the account archives by
// default and has somewhere to archive to; everywhere else it is deleted.
TEST_F(DestructiveTriageTest, EachStoreDecidesByItsAccountsArchiveSetting) {
    // The id must be the one the mailboxes were made with, as that ties the account's archive
    // setting to work or home.
    auto account = [](const std::string& id, bool archives) {
        auto made = mail::MailAccount::accountWithProperties({{mail::MailAccountUniqueIdKey, id},
                                                             {mail::MailAccountTypeKey, "IMAPAccount"},
                                                             {mail::MailAccountHostname, id + ".example.net"},
                                                             {mail::MFMailAccountUsername, "user"}});
        made->setShouldArchiveByDefault(archives);
        return made;
    };
    auto a = add(work, "a@x");
    auto c = add(home, "c@x");
    ASSERT_TRUE(a && c);
    // Captures a and c by reference and builds a new transaction per call, so it follows both the
    // accounts set at that moment and the messages assigned later in the case. Kinds are listed in
    // change set order, which the expected lists take to be the order of the messages. Unexpected
    // entries are kept as "?" or "other" so that a failure shows them.
    auto operations = [&] {
        std::vector<std::string> kinds;
        auto transaction = MFDestructiveMessageTransaction::transactionWithMessagesDeleteOrArchive({a, c}, MFDeleteOrArchiveByStore);
        for (const auto& change : transaction->pendingChangeSets()) {
            auto set = std::dynamic_pointer_cast<MailMessageChangeSet>(change);
            if (!set) kinds.push_back("?");
            else if (std::dynamic_pointer_cast<MCSArchive>(set->operation())) kinds.push_back("archive");
            else if (std::dynamic_pointer_cast<MCSDelete>(set->operation())) kinds.push_back("delete");
            else kinds.push_back("other");
        }
        return kinds;
    };
    struct Case {
        bool firstArchives, secondArchives;
        std::vector<std::string> expected;
    };
    // In the last row work has an archive mailbox but its setting is off, and home has the setting
    // but no mailbox: either one missing means delete.
    const Case cases[] = {
        {false, false, {"delete", "delete"}},
        // The second account has no archive mailbox: its setting cannot archive.
        {true, true, {"archive", "delete"}},
        {false, true, {"delete", "delete"}},
    };
    for (const auto& c : cases) {
        // The flags print as digits, so the row {false, true} is traced as "01".
        SCOPED_TRACE(std::to_string(c.firstArchives) + std::to_string(c.secondArchives));
        // Replaces the accounts of the previous row, and has to come before operations(), which
        // reads the settings through them.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account(accountA, c.firstArchives), account(accountB, c.secondArchives)}).ok());
        EXPECT_EQ(operations(), c.expected);
        // The lists' titles and swipe buttons say what the delete does.
        EXPECT_EQ(MailboxSource::initWithMailbox(work, library)->shouldArchiveByDefault(), c.expected[0] == "archive");
        EXPECT_EQ(MailboxSource::initWithMailbox(home, library)->shouldArchiveByDefault(), c.expected[1] == "archive");
    }
    // Nothing is archived from the archive mailbox itself.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account(accountA, true)}).ok());
    auto archived = add(library->mailboxUidForAccountPath(accountA, "Archive", mail::kMFMailboxTypeArchive), "z@x");
    ASSERT_TRUE(archived);
    // Reassigning a and c redirects operations() to the new messages. The archiving account now
    // yields a delete because its message already lies in Archive; home, whose account is no
    // longer set, yields a delete too.
    a = archived;
    c = add(home, "y@x");
    EXPECT_EQ(operations(), (std::vector<std::string>{"delete", "delete"}));
    // The account list is shared by the process, so it is emptied for the cases that follow.
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
}

TEST_F(DestructiveTriageTest, ADeleteAsksForSeveralMessagesOrWhenTheUserWantsIt) {
    auto a = add(work, "a@x");
    auto b = add(work, "b@x");
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // A prompt is due when the setting is on or when more than one distinct message is given: {a,
    // a} counts as one, {a, b} as two.
    struct Case {
        bool setting;
        std::vector<mail::MFMailMessageRef> messages;
        bool asks;
    } cases[] = {
        {false, {a}, false},
        {false, {a, a}, false}, // the same message twice is one entry
        {false, {a, b}, true},
        {true, {a}, true},
    };
    for (const auto& c : cases) {
        // The size is that of the list as given, so {a, a} and {a, b} are both traced as "false
        // 2"; the expected value tells them apart.
        SCOPED_TRACE(::testing::Message() << c.setting << " " << c.messages.size());
        defaults.setBoolForKey(c.setting, ShowMessageDeleteConfirmationKey);
        auto interaction = MFTriageInteraction::interactionWithMessagesMall<TestDelete>(c.messages, nullptr);
        EXPECT_EQ(interaction->_requiresConfirmationPrompt(), c.asks);
    }
    // Removed rather than set to false, so that later cases see the key unset.
    defaults.removeObjectForKey(ShowMessageDeleteConfirmationKey);
}

TEST_F(DestructiveTriageTest, TitlesColoursAndStyles) {
    auto a = add(work, "a@x");
    auto b = add(work, "b@x");
    auto remove = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>({a, b}, nullptr);
    // Without a list model nothing is known to move to the trash.
    EXPECT_EQ(remove->title(), "Delete Messages");
    EXPECT_EQ(remove->shortTitle(), "Delete");
    EXPECT_TRUE(remove->isDestructive());
    EXPECT_EQ(remove->alertAction()->style(), tv::TVAlertActionStyle::Destructive);
    EXPECT_EQ(remove->swipeAction()->icon()->name(), "MFSwipeActionIconTrash");

    auto archive = MFTriageInteraction::interactionWithMessagesMall<MFArchiveTriageInteraction>({a}, nullptr);
    // One message gives the singular, where the two above gave "Delete Messages".
    EXPECT_EQ(archive->title(), "Archive Message");
    EXPECT_EQ(archive->alertAction()->style(), tv::TVAlertActionStyle::Default);
    EXPECT_NE(archive->color(), remove->color());
    auto diagnostics = MFDiagnostic::sharedManager();
    // The manager is shared and may have counted reports already, so the wait below compares with
    // this starting value plus the two sent here.
    const uint64_t before = diagnostics->submittedReportCount();
    // One report is sent through the base type and one through the concrete type; both have to be
    // counted.
    MFTriageInteractionRef base = archive;
    base->submitQRMMailFeatureEngagementReport();
    EXPECT_EQ(archive->feature(), 6);
    remove->submitQRMMailFeatureEngagementReport();
    EXPECT_EQ(remove->feature(), 5);
    // Both reports arrive (and none is left running as the process ends).
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return diagnostics->submittedReportCount() >= before + 2; },
                                                  std::chrono::seconds(5)));
}

// The library lasts the whole run: its own message IDs keep other tests' copies out.
TEST_F(DestructiveTriageTest, ADeleteReachesTheStore) {
    auto a = add(work, "reach-a@x");
    // The control: it shares the mailbox but is not handed to the interaction.
    auto b = add(work, "reach-b@x");
    auto remove = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>({a}, nullptr);
    remove->performInteraction();
    // Accepts either outcome of a delete, the deleted flag set or the message gone. An ID that was
    // never stored also reads as deleted, so it must be given with its angle brackets.
    auto deleted = [&](const std::string& id) {
        for (const auto& m : library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*work).get(),
                                                                mail::MFSortOrder::DateReceivedAscending)) {
            if (m->messageID() == id) return (m->messageFlags() & mail::kMFMessageFlagDeleted) != 0;
        }
        return true; // gone from the mailbox
    };
    // The delete may finish after performInteraction returns, so the library is queried afresh
    // while the loop runs, for up to 10 seconds.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return deleted("<reach-a@x>"); }, std::chrono::seconds(10)));
    // Checked after the wait, since before the delete had landed it would hold whatever the
    // interaction did.
    EXPECT_FALSE(deleted("<reach-b@x>"));
}

} // namespace
} // namespace tessel::quillon
