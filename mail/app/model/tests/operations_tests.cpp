// Message and mailbox operations over a real message library: what each
// operation does to cached records at once, what its commit and revert do
// to the stores, and the answers that drive unread counts and alerts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mailbox_operations.h"
#include "mail/app/model/message_operations.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

// An account whose mailboxes live in the test's library only; a few of its
// answers can be changed to show how the operations react.
class TestAccount : public mail::MailAccount {
public:
    // The constructor is private, so every account is made here and has its library before anyone
    // can use it.
    static std::shared_ptr<TestAccount> make(const std::string& id, mail::MFMailMessageLibraryRef library) {
        std::shared_ptr<TestAccount> account(new TestAccount({{mail::MailAccountUniqueIdKey, id}}));
        account->setLibrary(std::move(library));
        return account;
    }
    std::string accountTypeString() const override { return "TestAccount"; }
    bool canCreateNewMailboxes() const override { return canCreate; }
    // Only counts the call and reports success; the mailbox keeps its name in the library. A case
    // can thus tell whether an operation reached the account at all.
    bool renameMailboxNewName(const mail::MFMailboxUid&, std::string_view) override {
        ++renames;
        return true;
    }
    // Counts and succeeds like the rename, and leaves the mailbox where it is.
    bool moveMailboxIntoParent(const mail::MFMailboxUid&, const mail::MFMailboxUid*) override {
        ++moves;
        return true;
    }
    void saveState() override { ++saves; }

    // Cleared by a case to make the account refuse new mailboxes.
    bool canCreate = true;
    int renames = 0, moves = 0, saves = 0;

private:
    explicit TestAccount(Properties p) : MailAccount(std::move(p)) {}
};

// The id becomes the Message-ID, so two messages made with the same id are copies of one another
// to code that matches by that header.
std::string rfc822(const std::string& id, const std::string& subject) {
    return "From: ann@example.com\r\nTo: me@example.com\r\nSubject: " + subject +
           "\r\nDate: Tue, 01 Oct 2024 10:00:00 +0000\r\nMessage-ID: <" + id + ">\r\n\r\nHello\r\n";
}

// Each case opens a library of its own, with two accounts whose mailboxes live in that one
// library. Its members are public because the table of operations below builds some of its entries
// from them.
class OperationsTest : public ::testing::Test {
public:
    void SetUp() override {
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("lib"));
        // An ASSERT, as the result is dereferenced on the next line.
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        account = TestAccount::make("acct-a", lib);
        other = TestAccount::make("acct-b", lib);
        // Both accounts are registered under the same IDs that the mailbox paths below use, so an
        // operation that has only a mailbox can find the account behind it.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account, other}).ok());
        inbox = lib->mailboxUidForAccountPath("acct-a", "INBOX", mail::kMFMailboxTypeInbox);
        work = lib->mailboxUidForAccountPath("acct-a", "Work", mail::kMFMailboxTypeOrdinary);
        otherInbox = lib->mailboxUidForAccountPath("acct-b", "INBOX", mail::kMFMailboxTypeInbox);
    }

    // Each id serves as Message-ID and as remote ID, and also shows in the subject. A failed
    // import is reported and gives an empty list, since an ASSERT cannot be used in a function
    // that returns a value.
    std::vector<mail::MFLibraryMessageRef> add(const mail::MFMailboxUidRef& box, const std::vector<std::string>& ids,
                                               uint64_t flags = 0) {
        std::vector<mail::MFMessageImport> imports;
        for (const auto& id : ids) {
            auto text = rfc822(id, "Subject " + id);
            imports.push_back({{text.begin(), text.end()}, id, flags, std::nullopt});
        }
        auto added = lib->addMessages(imports, *box);
        EXPECT_TRUE(added.ok());
        return added.ok() ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }

    // Reads the mailbox from the library each time, so it shows what was stored and not what a
    // message object in hand says. Messages marked deleted are left out, which the trash case
    // below relies on.
    std::vector<mail::MFLibraryMessageRef> in(const mail::MFMailboxUidRef& box) {
        auto c = mail::MFMessageCriterion::criterionForMailbox(*box);
        return lib->messagesMatchingCriterion(c.get(), mail::MFSortOrder::DateReceivedAscending);
    }

    static MCSMessageSet setOf(const std::vector<mail::MFLibraryMessageRef>& v) { return {v.begin(), v.end()}; }

    mail::MFMailMessageLibraryRef lib;
    std::shared_ptr<TestAccount> account, other;
    mail::MFMailboxUidRef inbox, work, otherInbox;
};

// ---- Apply to cached records, and the read/flag answers ------------------------

struct ApplyCase {
    const char* name;
    // Takes the fixture as an argument because the mailboxes exist only after SetUp; entries that
    // need none ignore it.
    std::function<MCSMessageOperationRef(OperationsTest&)> make;
    std::set<std::string> keys;  // of the message-changes dictionary
    // What applying does to the record itself.
    bool read, flagged, deleted; // the record afterwards (it starts unread, flagged, not deleted)
    // What the operation answers about itself. These need not agree with the record: a move that
    // does not mark as read leaves the record unread and still answers willMarkRead.
    bool willMarkRead, willMarkUnread, willFlag, willUnflag;
};

TEST_F(OperationsTest, ApplyChangesRecordsAndAnswersReadAndFlagStates) {
    using K = std::set<std::string>;
    // A message that leaves its mailbox counts there as no longer unread or flagged. So the moves
    // answer true to willMarkRead and willUnflag, although the record stays flagged and, without
    // marking as read, unread. Deleting or archiving in place answers false to willUnflag.
    // Not-junk in place changes nothing on a fresh record and reports no key.
    const std::vector<ApplyCase> cases = {
        {"mark read", [](auto&) { return MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {}); },
         K{MCSChangeSetReadMessages}, true, true, false, true, false, false, false},
        {"mark unread", [](auto&) { return MCSFlagChange::initWithFlagsToSetFlagsToClear({}, {mail::MessageIsRead}); },
         K{MCSChangeSetUnreadMessages}, false, true, false, false, true, false, false},
        {"unflag", [](auto&) { return MCSFlagChange::initWithFlagsToSetFlagsToClear({}, {MFMessageIsFlagged}); },
         K{MCSChangeSetUnflaggedMessages}, false, false, false, false, false, false, true},
        {"move to Work", [](OperationsTest& t) { return MCSTransfer::initWithDestinationMarkAsRead(t.work, true); },
         K{MCSChangeSetDeletedMessages, MCSChangeSetReadMessages}, true, true, true, true, false, false, true},
        {"move without marking read",
         [](OperationsTest& t) { return MCSTransfer::initWithDestinationMarkAsRead(t.work, false); },
         K{MCSChangeSetDeletedMessages}, false, true, true, true, false, false, true},
        {"delete in place", [](auto&) { return MCSDelete::initWithDeleteInPlace(true); },
         K{MCSChangeSetDeletedMessages, MCSChangeSetReadMessages}, true, true, true, true, false, false, false},
        {"delete to trash", [](auto&) { return MCSDelete::initWithDeleteInPlace(false); },
         K{MCSChangeSetDeletedMessages, MCSChangeSetReadMessages}, true, true, true, true, false, false, true},
        {"archive in place", [](auto&) { return MCSArchive::initWithArchiveDestination(kMCSSpecialDestinationInPlace); },
         K{MCSChangeSetDeletedMessages, MCSChangeSetReadMessages}, true, true, true, true, false, false, false},
        {"archive to mailbox", [](auto&) { return MCSArchive::initWithArchiveDestination(mail::kMFMailboxTypeArchive); },
         K{MCSChangeSetDeletedMessages, MCSChangeSetReadMessages}, true, true, true, true, false, false, true},
        {"junk", [](auto&) { return MCSJunk::init(); },
         K{MCSChangeSetDeletedMessages, MCSChangeSetReadMessages}, true, true, true, true, false, false, true},
        {"not junk to inbox", [](auto&) { return MCSNotJunk::init(); },
         K{MCSChangeSetDeletedMessages}, false, true, true, true, false, false, true},
        {"not junk in place", [](auto&) { return MCSNotJunk::initWithSpecialDestination(kMCSSpecialDestinationInPlace); },
         K{}, false, true, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each entry, so no state is carried from one operation to the next.
        auto info = std::make_shared<mail::MFMessageInfo>();
        // Flagged from the start, so that unflagging has something to clear and the other
        // operations can be seen to leave the flag alone.
        info->setFlagged(true);
        auto op = c.make(*this);
        auto changes = op->applyPendingChangeToObjects({MCSChangeObject(info)});
        // The keys are gathered and compared as a whole set, so an unexpected extra key fails just
        // as a missing one does.
        K keys;
        for (const auto& [key, objects] : changes) {
            keys.insert(key);
            // One record went in, so it may appear only once under each key.
            EXPECT_EQ(objects.size(), 1u);
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(info->read(), c.read);
        EXPECT_EQ(info->flagged(), c.flagged);
        EXPECT_EQ(info->deleted(), c.deleted);
        EXPECT_EQ(op->willMarkRead(), c.willMarkRead);
        EXPECT_EQ(op->willMarkUnread(), c.willMarkUnread);
        EXPECT_EQ(op->willFlag(), c.willFlag);
        EXPECT_EQ(op->willUnflag(), c.willUnflag);
    }
}

TEST_F(OperationsTest, ApplyToAMessageObjectChangesItsFlagsInMemoryOnly) {
    // The message starts without flags, in the object and in the library alike.
    auto m = add(inbox, {"m1@x"});
    auto op = MCSFlagChange::initWithFlagsToSetFlagsToClear({MFMessageIsFlagged}, {});
    auto changes = op->applyPendingChangeToObjects({MCSChangeObject(m[0])});
    EXPECT_EQ(changes.count(MCSChangeSetFlaggedMessages), 1u);
    // The object passed in is changed at once, which lets lists redraw before anything is
    // committed.
    EXPECT_TRUE(m[0]->messageFlags() & mail::kMFMessageFlagFlagged);
    // Fetched again by ID, the stored message is still unflagged: applying writes nothing, that is
    // left to the commit.
    EXPECT_FALSE(lib->messageWithLibraryID(m[0]->libraryID())->messageFlags() & mail::kMFMessageFlagFlagged);
}

TEST_F(OperationsTest, OverlappingFlagsAreAProgrammingError) {
    // The statement runs in a child process that has to die, and its error output must contain the
    // given text. A key to be both set and cleared is thus stopped when the operation is made, not
    // when it is committed.
    EXPECT_DEATH(MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {mail::MessageIsRead}),
                 "intersectsSet");
}

// ---- Commit and revert against the library ------------------------------------------

TEST_F(OperationsTest, FlagChangeCommitsToStoresAndRevertNeverMarksUnread) {
    auto m = add(inbox, {"m1@x", "m2@x"});
    MCSMessageSet failures, created;
    // Two flags in one operation, because revert treats them differently: the flagged state is
    // undone, the read state is not.
    auto read = MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead, MFMessageIsFlagged}, {});
    ASSERT_TRUE(read->commitToMessagesFailuresNewMessages(setOf(m), failures, created));
    EXPECT_TRUE(failures.empty());
    // A flag change edits messages where they are, so no new messages come out of it.
    EXPECT_TRUE(created.empty());
    // Read again from the library, since the flags must have reached the store and not just the
    // objects in m.
    for (const auto& msg : in(inbox))
        EXPECT_EQ(msg->messageFlags() & (mail::kMFMessageFlagRead | mail::kMFMessageFlagFlagged),
                  mail::kMFMessageFlagRead | mail::kMFMessageFlagFlagged);
    // The operation does not offer itself for undo, yet the revert below still succeeds when
    // called directly.
    EXPECT_FALSE(read->isRevertibleWithMessages(setOf(m)));

    ASSERT_TRUE(read->revertOnMessagesFailuresNewMessages(setOf(m), failures, created));
    for (const auto& msg : in(inbox)) {
        EXPECT_TRUE(msg->messageFlags() & mail::kMFMessageFlagRead) << "revert kept them read";
        EXPECT_FALSE(msg->messageFlags() & mail::kMFMessageFlagFlagged) << "revert unflagged them";
    }
}

TEST_F(OperationsTest, MarkAllReadActsOnEveryMessageOfTheStore) {
    add(inbox, {"m1@x", "m2@x", "m3@x"});
    auto store = lib->storeForMailbox(*inbox);
    auto op = MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {});
    // Given a store and no message set, so it must reach all three messages without being told
    // which they are.
    ASSERT_TRUE(op->commitToAllMessagesInStore(store));
    EXPECT_EQ(lib->unreadCountForMailbox(*inbox), 0u);
    // With no record of which messages were unread before, the whole-store form neither reverts
    // nor claims that it can.
    EXPECT_FALSE(op->revertForAllMessagesInStore(store));
    EXPECT_FALSE(op->isRevertibleForAllMessagesInStore(store));
}

TEST_F(OperationsTest, MoveAndUndoReturnTheCopiesToTheirSource) {
    // Three unread messages, so a zero count in Work afterwards shows that the move marked them
    // read.
    auto m = add(inbox, {"m1@x", "m2@x", "m3@x"});
    auto move = MCSTransfer::initWithDestinationMarkAsRead(work, true);
    MCSMessageSet failures, created;
    ASSERT_TRUE(move->commitToMessagesFailuresNewMessages(setOf(m), failures, created));
    EXPECT_TRUE(failures.empty());
    // The new messages are the copies in Work. They, not the originals, are what a later revert
    // must be given.
    EXPECT_EQ(created.size(), 3u);
    EXPECT_TRUE(in(inbox).empty());
    EXPECT_EQ(in(work).size(), 3u);
    EXPECT_EQ(lib->unreadCountForMailbox(*work), 0u) << "moved messages are marked read";
    // The original locations now name the moved copies.
    auto locations = move->originalLocations();
    // All three came from one mailbox, so there is one entry with three messages. The check also
    // guards the use of begin() below.
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations.begin()->first->mailbox()->mailboxID(), inbox->mailboxID());
    EXPECT_EQ(locations.begin()->second.size(), 3u);
    // Asked with the copies, as these are the messages that exist after the move.
    EXPECT_TRUE(move->isRevertibleWithMessages(created));

    // Fresh sets, so that the counts below belong to the revert alone. The failures are passed
    // before the new messages, as in the commit.
    MCSMessageSet back, failed;
    ASSERT_TRUE(move->revertOnMessagesFailuresNewMessages(created, failed, back));
    EXPECT_EQ(back.size(), 3u);
    EXPECT_EQ(in(inbox).size(), 3u);
    EXPECT_TRUE(in(work).empty());
    // The undo uses up the record of where the messages came from, so nothing is left for a second
    // one.
    EXPECT_TRUE(move->originalLocations().empty());
}

TEST_F(OperationsTest, DeleteToTrashMovesPerAccountAndDeletesWhatIsAlreadyThere) {
    auto a = add(inbox, {"a1@x"});
    auto b = add(otherInbox, {"b1@x"});
    auto del = MCSDelete::initWithStore(lib->storeForMailbox(*inbox));
    MCSMessageSet failures, created;
    // One operation made for the inbox of the first account is given messages of both. Each must
    // land in the trash of its own account: one in each, and two copies in all.
    ASSERT_TRUE(del->commitToMessagesFailuresNewMessages(setOf({a[0], b[0]}), failures, created));
    auto trashA = account->mailboxUidOfType(mail::kMFMailboxTypeTrash);
    auto trashB = other->mailboxUidOfType(mail::kMFMailboxTypeTrash);
    ASSERT_TRUE(trashA && trashB) << "each account's trash is made when needed";
    EXPECT_EQ(in(trashA).size(), 1u);
    EXPECT_EQ(in(trashB).size(), 1u);
    EXPECT_EQ(created.size(), 2u);
    EXPECT_TRUE(del->isRevertibleWithMessages(created));

    // Deleting what is in the trash marks it deleted and read there.
    auto inTrash = in(trashA);
    auto again = MCSDelete::initWithStore(lib->storeForMailbox(*trashA));
    MCSMessageSet f2, c2;
    ASSERT_TRUE(again->commitToMessagesFailuresNewMessages(setOf(inTrash), f2, c2));
    // Nothing was moved this time, so no copy was made.
    EXPECT_TRUE(c2.empty());
    // The message has left the listing but not the library: it is only marked, so the lookup by ID
    // below still finds it.
    EXPECT_TRUE(in(trashA).empty());
    auto stored = lib->messageWithLibraryID(inTrash[0]->libraryID());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->messageFlags() & mail::kMFMessageFlagDeleted);
    EXPECT_TRUE(stored->messageFlags() & mail::kMFMessageFlagRead);
    EXPECT_FALSE(again->isRevertibleWithMessages(setOf(inTrash))) << "already in the trash: no undo";
}

TEST_F(OperationsTest, RevertibilityAndShortDescriptions) {
    // An inbox message, so each entry of the table is judged for a message that would really have
    // to move.
    auto m = setOf(add(inbox, {"m1@x"}));
    struct Case {
        const char* name;
        MCSMessageOperationRef op;
        bool revertible;
    };
    // Undo depends on the operation and not just on the destination: a plain transfer to junk
    // offers none, while the junk operation does. Trash and archive transfers and a move to
    // another account can be undone; deleting in place cannot.
    const std::vector<Case> cases = {
        {"junk transfer", MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(1, true, false), false},
        {"trash transfer", MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(3, true, true), true},
        {"archive transfer", MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(2, true, true), true},
        {"inbox transfer", MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(7, false, false), false},
        {"move between accounts", MCSTransfer::initWithDestinationMarkAsRead(otherInbox, false), true},
        {"delete in place", MCSDelete::initWithDeleteInPlace(true), false},
        {"archive", MCSArchive::initWithArchiveDestination(2), true},
        {"junk", MCSJunk::init(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.op->isRevertibleWithMessages(m), c.revertible);
        // Every operation needs a short text, including those that cannot be undone.
        EXPECT_FALSE(c.op->localizedShortOperationDescription().empty());
    }
    // The trash may not exist yet in a new library, so it is made here before a message is put in
    // it.
    auto trash = account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeTrash, true);
    auto inTrash = setOf(add(trash, {"t1@x"}));
    // The same trash transfer was revertible for the inbox message above. For a message already in
    // the trash it would move nothing, so there is nothing to undo.
    EXPECT_FALSE(MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(3, true, true)
                     ->isRevertibleWithMessages(inTrash));
}

TEST_F(OperationsTest, TransferTextsUseSingularAndPluralKeys) {
    auto move = MCSTransfer::initWithSpecialDestinationMarkAsReadDeleteIfSame(mail::kMFMailboxTypeTrash, true, true);
    auto one = move->localizedErrorDescriptionForMessageCount(1);
    // The not-found value is passed in place of a real count and must select a different text than
    // a count of one.
    auto all = move->localizedErrorDescriptionForMessageCount(mail::kMFNotFound);
    // Both texts are optional, so they are checked before being dereferenced.
    ASSERT_TRUE(one && all);
    EXPECT_NE(*one, *all);
    EXPECT_NE(one->find("Trash"), std::string::npos) << *one;
    // The title also depends on the number: 1 and 2 must not give the same one.
    EXPECT_NE(*move->localizedErrorTitleForMessageCount(1), *move->localizedErrorTitleForMessageCount(2));
    // Flag, junk and in-place operations give no alert texts.
    EXPECT_FALSE(MCSJunk::init()->localizedErrorTitleForMessageCount(1));
    EXPECT_FALSE(MCSDelete::initWithDeleteInPlace(true)->localizedErrorDescriptionForMessageCount(1));
    EXPECT_FALSE(MCSArchive::initWithArchiveDestination(kMCSSpecialDestinationInPlace)
                     ->localizedErrorTitleForMessageCount(1));
}

TEST_F(OperationsTest, InPlaceArchiveRevertBringsBackTheArchivedCopy) {
    auto m = add(inbox, {"m1@x"});
    auto archiveBox = lib->mailboxUidForAccountPath("acct-a", "Archive", mail::kMFMailboxTypeArchive);
    // The same id gives this message the Message-ID of the one in the inbox, which makes it the
    // archived copy that the revert looks for.
    auto archived = add(archiveBox, {"m1@x"});
    auto archive = MCSArchive::initWithArchiveDestination(kMCSSpecialDestinationInPlace);
    MCSMessageSet failures, created;
    ASSERT_TRUE(archive->commitToMessagesFailuresNewMessages(setOf(m), failures, created));
    // In place means that the message leaves the inbox without the operation itself making a copy
    // elsewhere.
    EXPECT_TRUE(in(inbox).empty());
    MCSMessageSet back;
    // Given the original message, unlike the undo of a move, because the commit made no new one to
    // pass. The archived counterpart is found from it and comes back as one message in the inbox.
    ASSERT_TRUE(archive->revertOnMessagesFailuresNewMessages(setOf(m), failures, back));
    EXPECT_EQ(in(inbox).size(), 1u);
    EXPECT_EQ(back.size(), 1u);

    // Without an archive copy there is nothing to bring back.
    auto lonely = add(work, {"w1@x"});
    auto archive2 = MCSArchive::initWithArchiveDestination(kMCSSpecialDestinationInPlace);
    ASSERT_TRUE(archive2->commitToMessagesFailuresNewMessages(setOf(lonely), failures, created));
    EXPECT_FALSE(archive2->revertOnMessagesFailuresNewMessages(setOf(lonely), failures, back));
}

TEST_F(OperationsTest, JunkMovesToJunkAndNotJunkInPlaceOnlyChangesFlags) {
    auto m = add(inbox, {"m1@x"});
    MCSMessageSet failures, created;
    auto junk = MCSJunk::init();
    ASSERT_TRUE(junk->commitToMessagesFailuresNewMessages(setOf(m), failures, created));
    // The account had no junk mailbox set up, so finding one here shows that the operation had it
    // made.
    auto junkBox = account->mailboxUidOfType(mail::kMFMailboxTypeJunk);
    ASSERT_TRUE(junkBox);
    EXPECT_EQ(in(junkBox).size(), 1u);
    MCSMessageSet back;
    // The copy in the junk mailbox is what goes back, so the created set is passed and not m.
    ASSERT_TRUE(junk->revertOnMessagesFailuresNewMessages(created, failures, back));
    EXPECT_EQ(in(inbox).size(), 1u);

    // The message that came back is read anew, as the undo made another copy and the old object no
    // longer stands for it.
    auto here = in(inbox);
    auto notJunk = MCSNotJunk::initWithSpecialDestination(kMCSSpecialDestinationInPlace);
    // Staying in place leaves a single operation to run; no transfer is added.
    EXPECT_EQ(notJunk->operations().size(), 1u);
    ASSERT_TRUE(notJunk->commitToMessagesFailuresNewMessages(setOf(here), failures, created));
    EXPECT_EQ(in(inbox).size(), 1u);
}

// ---- Mailbox operations ----------------------------------------------------------

TEST_F(OperationsTest, MailboxOperationsAnswerHowTheListsWillLook) {
    // None of the four is committed. The answers must be there beforehand, so that lists can show
    // the outcome while the change is pending.
    auto del = MCSDeleteMailboxOperation::initWithMailboxToDelete(work);
    auto move = MCSMoveMailboxOperation::initWithMailboxToMoveToParent(work, inbox);
    auto rename = MCSRenameMailboxOperation::initWithMailboxToRenameToName(work, "Projects");
    auto create = MCSCreateMailboxOperation::initWithNameParentMailbox("New", inbox);
    EXPECT_EQ(del->mailboxToRemove(), work);
    EXPECT_FALSE(del->mailboxToMoveOrRename());
    EXPECT_EQ(move->mailboxToMoveOrRename(), work);
    EXPECT_EQ(move->mailboxParentForMove(), inbox);
    // Each operation answers only for what it changes: a move gives no new name, and a rename
    // gives no new parent.
    EXPECT_FALSE(move->modifiedMailboxName());
    EXPECT_EQ(rename->mailboxToMoveOrRename(), work);
    EXPECT_EQ(rename->modifiedMailboxName().value_or(""), "Projects");
    EXPECT_FALSE(rename->mailboxParentForMove());
    // A mailbox still to be created does not exist yet, so there is none to remove, move or
    // rename.
    EXPECT_FALSE(create->mailboxToRemove() || create->mailboxToMoveOrRename() || create->modifiedMailboxName());
    // Plain pointers bring the four types under one loop; the references above keep the operations
    // alive throughout.
    for (MCSMailboxOperation* op : std::vector<MCSMailboxOperation*>{del.get(), move.get(), rename.get(), create.get()}) {
        EXPECT_TRUE(op->isFinalized());
        EXPECT_EQ(op->accountForErrorHandling(), account);
        // Mailbox operations change no messages, so they contribute nothing to the message
        // changes.
        EXPECT_TRUE(op->applyPendingChangeToObjects({}).empty());
        // Succeeds although nothing was committed, so a caller may revert without first asking how
        // far the operation got.
        EXPECT_TRUE(op->revert());
        EXPECT_FALSE(op->localizedErrorTitle().empty());
    }
}

TEST_F(OperationsTest, CreateMailboxFailuresGiveTheAccountsReasonOrTheGenericText) {
    // Taken from an operation that was never committed, so it is the text used when no reason is
    // known.
    const std::string generic = MCSCreateMailboxOperation::initWithNameParentMailbox("x", inbox)->localizedErrorDescription();
    ASSERT_FALSE(generic.empty());

    auto rejected = MCSCreateMailboxOperation::initWithNameParentMailbox("", inbox);
    // The empty name is refused with a reason of its own, which replaces the generic description;
    // the title stays the same.
    EXPECT_FALSE(rejected->commit());
    EXPECT_EQ(rejected->localizedErrorDescription(), "The mailbox name is empty.");
    EXPECT_EQ(rejected->localizedErrorTitle(),
              MCSCreateMailboxOperation::initWithNameParentMailbox("y", inbox)->localizedErrorTitle());

    // Now the name is fine and the account is what refuses. It gives no reason, so the description
    // falls back to the generic text.
    account->canCreate = false;
    auto refused = MCSCreateMailboxOperation::initWithNameParentMailbox("Fine", inbox);
    EXPECT_FALSE(refused->commit());
    EXPECT_EQ(refused->localizedErrorDescription(), generic);

    account->canCreate = true;
    auto good = MCSCreateMailboxOperation::initWithNameParentMailbox("Fine", inbox);
    ASSERT_TRUE(good->commit());
    // The created mailbox is set only through a successful commit, and it is checked before its
    // path is read.
    ASSERT_TRUE(good->createdMailbox());
    // The path is the parent's path and the new name joined by a slash: "INBOX" and "Fine" give
    // "INBOX/Fine".
    EXPECT_EQ(good->createdMailbox()->path(), "INBOX/Fine");
    // Exactly one save for three commits: the two that failed must not have saved the account's
    // state.
    EXPECT_EQ(account->saves, 1);
}

TEST_F(OperationsTest, DeleteRenameAndMoveMailboxCommitThroughTheAccount) {
    // Special mailboxes cannot be deleted or renamed.
    EXPECT_FALSE(MCSDeleteMailboxOperation::initWithMailboxToDelete(inbox)->commit());
    auto renameInbox = MCSRenameMailboxOperation::initWithMailboxToRenameToName(inbox, "Other");
    // Refused because of the mailbox and not the name, so no reason is given, and the zero below
    // shows that the account was never asked.
    EXPECT_FALSE(renameInbox->commit());
    EXPECT_FALSE(renameInbox->reasonForFailure());
    EXPECT_EQ(account->renames, 0);

    // An allowed mailbox with a name that is not: this time the refusal does carry a reason.
    auto badName = MCSRenameMailboxOperation::initWithMailboxToRenameToName(work, "..");
    EXPECT_FALSE(badName->commit());
    EXPECT_EQ(badName->localizedErrorDescription(), "The mailbox name is not allowed.");
    EXPECT_TRUE(MCSRenameMailboxOperation::initWithMailboxToRenameToName(work, "Projects")->commit());
    // One call for three renames, so the refused ones stopped before reaching the account.
    EXPECT_EQ(account->renames, 1);

    // Never into another account's mailbox, and the account is not asked.
    EXPECT_FALSE(MCSMoveMailboxOperation::initWithMailboxToMoveToParent(work, otherInbox)->commit());
    EXPECT_EQ(account->moves, 0);
    // A parent within the same account goes through, which shows that the refusal above was due to
    // the other account.
    EXPECT_TRUE(MCSMoveMailboxOperation::initWithMailboxToMoveToParent(work, inbox)->commit());
    EXPECT_EQ(account->moves, 1);

    // The account's rename and move only counted, so work is still the same mailbox with the same
    // ID and can be deleted here.
    EXPECT_TRUE(MCSDeleteMailboxOperation::initWithMailboxToDelete(work)->commit());
    // The mailbox itself must be gone from the library, not just emptied of its messages.
    EXPECT_FALSE(lib->mailboxUidForMailboxID(work->mailboxID()));
}

} // namespace
} // namespace tessel::quillon
