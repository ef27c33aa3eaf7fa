// The change manager: commit order, applying pending and committed changes,
// undo and redo, failures, and unread counts while changes are pending. The
// changes here are small flag changes over the real message library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/unread_counts.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using mail::MFLibraryMessageRef;
using mail::MFMailboxUidRef;

// Runs the change manager and its helpers against the process-wide message library. Two scripted
// changes stand in for user edits: one writes real message flags, the other only counts calls and
// answers as told. A typical test pauses the manager, adds changes, checks what shows while they
// are pending, then resumes and waits for idle before it reads the library. The pause is required
// by addChange, and the wait is needed because commits run after resume. Library and notification
// center outlive a test, so the fixture gives each of its tests a new account and tests remove
// their observers at the end.
std::vector<uint8_t> rfc822(int n) {
    // The number goes into sender, subject and Message-ID, so 7 gives a7, s7 and m7, and two
    // messages differ as long as their numbers do. The date is the same for all of them.
    std::string text = "From: a" + std::to_string(n) + "@example.net\r\nTo: me@example.net\r\nSubject: s" +
                       std::to_string(n) + "\r\nMessage-ID: <m" + std::to_string(n) +
                       "@example.net>\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\nbody\r\n";
    return {text.begin(), text.end()};
}

// A flag change over library messages: sets one flag on commit, clears it on
// revert. Can be told to fail or throw, and records the order of commits.
class FlagTestChange : public MCSChange {
public:
    // Shared by several changes to record the order in which they were asked to commit. The mutex
    // is there because commits may run on a thread other than the test's.
    struct Journal {
        std::mutex mutex;
        std::vector<int> commits;
    };
    // Ok writes the flag. Fail is journaled but returns false and leaves the library alone. Throw
    // leaves commit() before the journal is touched, so such a change never shows up there.
    enum class Mode { Ok, Fail, Throw };

    // Builds a change that is ready to add: the fields are filled first, then what depends on
    // them, and finalizing comes last because the manager refuses an unfinalized change. Without a
    // journal, commits are simply not recorded.
    static std::shared_ptr<FlagTestChange> make(int id, std::vector<MFLibraryMessageRef> messages, std::string key,
                                                bool value, Mode mode = Mode::Ok,
                                                std::shared_ptr<Journal> journal = nullptr) {
        std::shared_ptr<FlagTestChange> c(new FlagTestChange());
        c->id_ = id;
        c->messages_ = std::move(messages);
        c->key_ = std::move(key);
        c->value_ = value;
        c->mode_ = mode;
        c->journal_ = std::move(journal);
        // Messages without a mailbox add no store, and so no URL in URLStrings() either. Several
        // messages of one mailbox should end up as one store, as the set holds no duplicates.
        for (const auto& m : c->messages_)
            if (m->mailbox()) c->stores_.insert(m->library()->storeForMailbox(*m->mailbox()));
        // The flag state before the change is taken now, while nothing has been committed by this
        // change. adjustUnreadCountWithCriterion() needs it to tell messages that really change
        // from those that already have the value.
        for (const auto& m : c->messages_) c->wasSet_.push_back(flagOf(*m, c->key_));
        c->setFinalized();
        return c;
    }

    // A key other than read or flagged is answered with the deleted flag, so this fits only the
    // three flags named here.
    static bool flagOf(const mail::MFMailMessage& m, const std::string& key) {
        if (key == mail::MessageIsRead) return m.messageFlags() & mail::kMFMessageFlagRead;
        if (key == mail::MessageIsFlagged) return m.messageFlags() & mail::kMFMessageFlagFlagged;
        return m.messageFlags() & mail::kMFMessageFlagDeleted;
    }

    // Reports which of the given objects this change touches, filed under the key for its flag and
    // direction. The objects are not altered and the library is not written; the caller gets a map
    // that is empty when nothing matches.
    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override {
        MCSMessageChanges changes;
        std::string resultKey = key_ == mail::MessageIsRead
                                    ? (value_ ? MCSChangeSetReadMessages : MCSChangeSetUnreadMessages)
                                    : (value_ ? MCSChangeSetFlaggedMessages : MCSChangeSetUnflaggedMessages);
        for (const auto& object : objects) {
            for (const auto& m : messages_) {
                const auto& info = object.messageInfo();
                // An object matches only when both the message's ID and its mailbox agree. Objects
                // without message info are passed over.
                if (info && info->uid() == m->libraryID() && info->mailboxID() == m->mailboxID()) {
                    addObjectToSetForKey(changes, object, resultKey);
                }
            }
        }
        return changes;
    }
    bool commit() override {
        // Thrown before the journal and the library are touched, so the change leaves no trace of
        // its own for a test to clean up.
        if (mode_ == Mode::Throw) throw std::runtime_error("store went away");
        if (journal_) {
            std::lock_guard g(journal_->mutex);
            // Recorded before the Fail check, so the journal lists attempts and not successes: a
            // transaction whose second part fails journals 1 and 2.
            journal_->commits.push_back(id_);
        }
        if (mode_ == Mode::Fail) return false;
        // The library is taken from the first message, so a change needs at least one message, and
        // all of them must come from the same library.
        messages_.front()->library()->setFlagsForMessages({{key_, value_}}, messages_);
        // Drawn after the flags are written. Drawn before, a record read in between could be
        // numbered later than the commit and still carry the old flags, and would then miss the
        // change. A failed or thrown commit draws no number.
        drawCommittedNumber();
        return true;
    }
    bool revert() override {
        // Lets a test tell a change that was reverted from one that was never committed, since the
        // flag reads the same in both cases.
        ++reverts;
        messages_.front()->library()->setFlagsForMessages({{key_, !value_}}, messages_);
        return true;
    }
    bool isRevertible() override { return true; }
    std::set<std::string> URLStrings() override {
        std::set<std::string> urls;
        for (const auto& s : stores_) urls.insert(s->mailbox()->URLString());
        return urls;
    }
    MCSStoreSet stores() override { return stores_; }
    MCSAccountSet accounts() override { return {}; }
    // Only Fail has an error text. A change that throws gives an empty title and description,
    // which is what the test for failures without an alert relies on.
    std::string localizedErrorDescription() override { return mode_ == Mode::Fail ? "Could not change" : ""; }
    std::string localizedErrorTitle() override { return mode_ == Mode::Fail ? "Change failed" : ""; }
    std::string localizedChangeDescription() override { return "Change " + std::to_string(id_); }
    int64_t localizedChangeDescriptionPriority() override { return priority; }
    // Gives the part of the change that concerns one mailbox, or null when none of its messages is
    // there. The part carries the same ID, flag and mode but no journal, so committing it would
    // not be recorded.
    std::shared_ptr<MCSChange> copyChangeSetForFullPath(const std::string& path) override {
        std::vector<MFLibraryMessageRef> part;
        for (const auto& m : messages_)
            if (m->mailbox() && MCSMailboxFullPath(*m->mailbox()) == path) part.push_back(m);
        if (part.empty()) return nullptr;
        return make(id_, part, key_, value_, mode_);
    }
    // Works out what the count will be once this change is in. Only messages whose earlier state
    // differs from the new value count: with 3 unread and two of them marked read, the delta is -2
    // and the result 1. The criterion is ignored, and a change of another flag returns the count
    // as it came.
    uint64_t adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion*) override {
        if (key_ != mail::MessageIsRead) return count;
        int64_t delta = 0;
        for (size_t i = 0; i < messages_.size(); ++i)
            if (wasSet_[i] != value_) delta += value_ ? -1 : 1;
        // The sum is clamped at zero, as the unsigned count would otherwise wrap to a huge number.
        return MFAddClamped(count, delta);
    }
    std::optional<MCSMessageSet> messagesSet() override {
        return MCSMessageSet(messages_.begin(), messages_.end());
    }
    std::string description() override { return "FlagTestChange " + std::to_string(id_); }

    // Atomic because the revert may run on the manager's thread while the test reads it.
    std::atomic<int> reverts{0};
    // Public so that a test can raise it after make(). In a transaction the part with the highest
    // value supplies the texts.
    int64_t priority = 0;

private:
    int id_ = 0;
    std::vector<MFLibraryMessageRef> messages_;
    // Runs parallel to messages_: entry i holds the flag state of message i when the change was
    // made.
    std::vector<bool> wasSet_;
    std::string key_;
    bool value_ = true;
    Mode mode_ = Mode::Ok;
    std::shared_ptr<Journal> journal_;
    MCSStoreSet stores_;
};

// A mailbox change that renames or moves one mailbox.
class MailboxTestChange : public MCSChange {
public:
    // ok is the answer commit() will give. An empty newName means the change renames nothing; a
    // move is set up through the parent field, before the change is added.
    static std::shared_ptr<MailboxTestChange> make(MFMailboxUidRef mailbox, bool ok, std::string newName) {
        std::shared_ptr<MailboxTestChange> c(new MailboxTestChange());
        c->mailbox_ = std::move(mailbox);
        c->ok_ = ok;
        c->name_ = std::move(newName);
        c->setFinalized();
        return c;
    }
    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects&) override { return {}; }
    // Counts the call even when the answer is failure, and changes nothing in the library.
    // Whatever new name or place a test sees therefore comes from the manager, not from the stored
    // mailbox.
    bool commit() override {
        ++commits;
        return ok_;
    }
    bool revert() override {
        ++reverts;
        return true;
    }
    std::set<std::string> URLStrings() override { return {}; }
    MCSStoreSet stores() override { return {}; }
    MCSAccountSet accounts() override { return {}; }
    std::string localizedErrorDescription() override { return "Could not rename"; }
    std::string localizedErrorTitle() override { return "Rename failed"; }
    std::string localizedChangeDescription() override { return ""; }
    int64_t localizedChangeDescriptionPriority() override { return 0; }
    std::shared_ptr<MCSChange> copyChangeSetForFullPath(const std::string&) override { return nullptr; }
    uint64_t adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion*) override { return count; }
    // No value, rather than an empty string, says that the name stays as it is. A change made with
    // "" is thus a plain move or does nothing to the name.
    std::optional<std::string> modifiedMailboxName() override {
        return name_.empty() ? std::nullopt : std::optional<std::string>(name_);
    }
    // Ties the change to its mailbox, for renames and moves alike. Two changes with the same
    // mailbox here are the ones a failed rename links together.
    MFMailboxUidRef mailboxToMoveOrRename() override { return mailbox_; }
    MFMailboxUidRef mailboxParentForMove() override { return parent; }
    bool isMailboxChange() const override { return true; }

    std::atomic<int> commits{0};
    std::atomic<int> reverts{0};
    MFMailboxUidRef parent; // where a move puts the mailbox; none: no move

private:
    MFMailboxUidRef mailbox_;
    bool ok_ = true;
    std::string name_;
};

// Gives each test a new manager and two empty mailboxes in an account nobody else has used.
// Pending changes, cached counts and messages of an earlier test can therefore not leak into the
// next one.
class ChangeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // The library is the process's: each case counts in an account of its own.
        static int cases = 0;
        account = "changes" + std::to_string(++cases);
        inboxA = library->mailboxUidForAccountPath(account, "INBOX", mail::kMFMailboxTypeInbox);
        boxB = library->mailboxUidForAccountPath(account, "Work", mail::kMFMailboxTypeOrdinary);
        // Created after the mailboxes and new for each test, so undo stack, pause count and
        // committed changes start out empty.
        manager = MailChangeManager::init();
    }

    // Imports count messages numbered from first and returns them in library form. Flags of 0 make
    // them unread. A failed import marks the test as failed and gives an empty vector, so a caller
    // that indexes the result depends on the import having worked.
    std::vector<MFLibraryMessageRef> add(const MFMailboxUidRef& mailbox, int first, int count, uint64_t flags = 0) {
        std::vector<mail::MFMessageImport> imports;
        for (int i = 0; i < count; ++i) imports.push_back({rfc822(first + i), "r" + std::to_string(first + i), flags, std::nullopt});
        auto added = library->addMessages(imports, *mailbox);
        EXPECT_TRUE(added.ok());
        return added.ok() ? added.value() : std::vector<MFLibraryMessageRef>{};
    }

    // Adds one change under a pause of its own, because addChange() stops the process when no
    // pause is held. The commit may still be outstanding on return, so callers wait for idle next.
    void submit(const MCSChangeRef& change) {
        manager->pause();
        manager->addChange(change);
        manager->resume();
    }

    // Looks the message up again by its ID, since the reference a test holds may carry the flags
    // from before the commit. A message that can't be found counts as unread.
    bool isRead(const MFLibraryMessageRef& m) {
        auto fresh = library->messageWithLibraryID(m->libraryID());
        return fresh && (fresh->messageFlags() & mail::kMFMessageFlagRead);
    }

    mail::MFMailMessageLibraryRef library;
    std::string account;
    MFMailboxUidRef inboxA, boxB;
    MailChangeManagerRef manager;
};

TEST_F(ChangeManagerTest, ChangesAddedFromSeveralThreadsWhilePausedCommitInTheOrderAdded) {
    auto messages = add(inboxA, 1, 4);
    auto journal = std::make_shared<FlagTestChange::Journal>();
    // Held while a number is drawn, the change is added and the number noted. Without it two
    // threads could add in one order and note in the other, and the comparison at the end would
    // fail for no reason.
    std::mutex addMutex;
    std::vector<int> addOrder;
    std::atomic<int> next{0};

    manager->pause();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value because it moves on while the thread runs; it
        // picks the thread's own message.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                std::lock_guard g(addMutex);
                int id = next++;
                manager->addChange(
                    FlagTestChange::make(id, {messages[t]}, mail::MessageIsFlagged, id % 2 == 0,
                                         FlagTestChange::Mode::Ok, journal));
                addOrder.push_back(id);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Nothing signals that a commit did not happen, so the test gives a wrong early one some time
    // to show up in the journal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(journal->commits.empty()) << "committed while paused";
    // Four threads with 25 changes each make 100, and none may be lost or merged although they
    // flag and unflag the same four messages.
    EXPECT_EQ(manager->pendingChanges().size(), 100u);
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(20));

    EXPECT_EQ(journal->commits, addOrder);
    EXPECT_EQ(manager->committedChanges().size(), 100u);
    EXPECT_TRUE(manager->pendingChanges().empty());
    EXPECT_FALSE(manager->currentChange());
    // The power assertion belongs to the process, so a count above zero would mean that some
    // change took one and did not give it back.
    EXPECT_EQ(mail::MFPowerController::sharedInstance().assertionCountForIdentifier("MailPendingChanges"), 0);
}

TEST_F(ChangeManagerTest, NestedPausesNeedAsManyResumes) {
    auto messages = add(inboxA, 1, 1);
    auto journal = std::make_shared<FlagTestChange::Journal>();
    manager->pause();
    manager->pause();
    manager->addChange(FlagTestChange::make(1, messages, mail::MessageIsRead, true, FlagTestChange::Mode::Ok, journal));
    // The first of two resumes only lowers the count from 2 to 1, so the change must stay pending.
    manager->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(journal->commits.empty());
    EXPECT_EQ(manager->pauseCount(), 1);
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_EQ(journal->commits, std::vector<int>{1});
}

TEST_F(ChangeManagerTest, AddingWithoutPausingOrUnfinalizedStops) {
    auto messages = add(inboxA, 1, 1);
    auto change = FlagTestChange::make(1, messages, mail::MessageIsRead, true);
    // gtest runs the statement in a child process and matches the text it prints before dying. The
    // parent's manager never sees the change, which is why the test can go on.
    EXPECT_DEATH(manager->addChange(change), "isProperlyPaused");
    auto unfinalized = MailChangeTransaction::init();
    // Paused first so that the next call gets past the pause check and dies on the unfinalized
    // change instead.
    manager->pause();
    EXPECT_DEATH(manager->addChange(unfinalized), "change isFinalized");
    manager->resume();
}

TEST_F(ChangeManagerTest, ApplyThenCommitAgainstTheLibrary) {
    auto messages = add(inboxA, 1, 3);
    // These records are read before the commit and kept as they are. They play the list on screen
    // that still holds the old flags.
    auto records = library->copyMessageInfosMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*inboxA).get());
    ASSERT_EQ(records.size(), 3u);
    MCSObjects objects(records.begin(), records.end());

    manager->pause();
    manager->addChange(FlagTestChange::make(1, {messages[0], messages[1]}, mail::MessageIsRead, true));
    auto pending = manager->applyPendingChangesToObjects(objects);
    // Nothing is committed while the caller holds the pause.
    EXPECT_FALSE(isRead(messages[0]));
    manager->resume();

    ASSERT_EQ(pending.count(MCSChangeSetReadMessages), 1u);
    EXPECT_EQ(pending[MCSChangeSetReadMessages].size(), 2u);
    // Exactly one key: marking two messages read must not also report the third or file anything
    // under another kind of change.
    EXPECT_EQ(pending.size(), 1u);

    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_TRUE(isRead(messages[0]));
    EXPECT_TRUE(isRead(messages[1]));
    EXPECT_FALSE(isRead(messages[2]));

    // Records read before the commit still get the committed change.
    auto after = manager->applyPendingChangesToObjects(objects);
    EXPECT_EQ(after[MCSChangeSetReadMessages].size(), 2u);
    // A record stamped after the commit already carries it.
    auto fresh = std::make_shared<mail::MFMessageInfo>(*records[0]);
    // A number drawn now is later than the one the change drew when it committed, which marks the
    // copy as read after the commit. The change must then not be applied a second time.
    fresh->setGenerationNumber(mail::MFMessageInfo::newGenerationNumber());
    EXPECT_TRUE(manager->applyPendingChangesToObjects({fresh}).empty());
}

TEST_F(ChangeManagerTest, UndoAfterCommitAndRedo) {
    auto messages = add(inboxA, 1, 2);
    std::atomic<int> resurrected{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailChangeSetResurrectedMessages, nullptr, nullptr, [&](const gnd::GndNotification&) { ++resurrected; });

    submit(FlagTestChange::make(1, messages, mail::MessageIsRead, true));
    ASSERT_TRUE(manager->waitUntilIdle(10));
    ASSERT_TRUE(isRead(messages[0]));
    ASSERT_TRUE(manager->undoManager()->canUndo());
    // The name comes from the change's own description, which is built from its ID 1.
    EXPECT_EQ(manager->undoManager()->undoActionName(), "Change 1");

    manager->undoManager()->undo();
    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_FALSE(isRead(messages[0]));
    EXPECT_FALSE(isRead(messages[1]));
    EXPECT_EQ(resurrected.load(), 1);
    // Only one change was added, so undoing it empties the undo side and moves the action over to
    // redo.
    EXPECT_FALSE(manager->undoManager()->canUndo());
    ASSERT_TRUE(manager->undoManager()->canRedo());

    manager->undoManager()->redo();
    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_TRUE(isRead(messages[0]));
    // One notification for the undo and one for the redo make 2, so restoring the change counts as
    // much as taking it back.
    EXPECT_EQ(resurrected.load(), 2);
    EXPECT_TRUE(manager->undoManager()->canUndo());
    // The observer refers to a local counter by reference and the center lives on after the test,
    // so it has to go before the function returns.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ChangeManagerTest, UndoOfAPendingChangeDropsIt) {
    auto messages = add(inboxA, 1, 1);
    auto journal = std::make_shared<FlagTestChange::Journal>();
    manager->pause();
    manager->addChange(FlagTestChange::make(1, messages, mail::MessageIsRead, true, FlagTestChange::Mode::Ok, journal));
    // The change has not been committed, so undoing it means taking it out of the queue. Nothing
    // is left to redo, and the resume below finds nothing to commit.
    manager->undoManager()->undo();
    EXPECT_TRUE(manager->pendingChanges().empty());
    EXPECT_FALSE(manager->undoManager()->canRedo());
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_TRUE(journal->commits.empty());
    EXPECT_FALSE(isRead(messages[0]));
}

TEST_F(ChangeManagerTest, AFailureInTheMiddleFailsThatChangeAlone) {
    auto a = add(inboxA, 1, 1);
    auto b = add(inboxA, 2, 2);
    auto c = add(boxB, 4, 1);
    std::vector<prim::Ref<prim::Dictionary>> errors;
    std::mutex errorsMutex;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailChangeSetEncounteredError, nullptr, nullptr, [&](const gnd::GndNotification& n) {
            std::lock_guard g(errorsMutex);
            errors.push_back(n.userInfo);
        });

    // The middle change is a transaction whose second part fails: its first
    // part is reverted, and the changes around it still commit.
    auto first = FlagTestChange::make(20, {b[0]}, mail::MessageIsRead, true);
    // Added after the part that works, so by the time this one fails there is something to revert.
    auto failing = FlagTestChange::make(21, {b[1]}, mail::MessageIsRead, true, FlagTestChange::Mode::Fail);
    failing->priority = 100; // the transaction's texts are those of its highest-priority part
    auto transaction = MailChangeTransaction::init();
    transaction->addChangeSet(first);
    transaction->addChangeSet(failing);
    transaction->finalizeChangeSet();

    auto changeA = FlagTestChange::make(1, a, mail::MessageIsRead, true);
    auto changeC = FlagTestChange::make(3, c, mail::MessageIsRead, true);
    manager->pause();
    manager->addChange(changeA);
    manager->addChange(transaction);
    manager->addChange(changeC);
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(10));

    EXPECT_TRUE(isRead(a[0]));
    EXPECT_FALSE(isRead(b[0])) << "the committed part of the failed transaction was not reverted";
    // The flag alone would not tell whether the part was committed and taken back or never tried;
    // one revert shows the former.
    EXPECT_EQ(first->reverts.load(), 1);
    EXPECT_FALSE(isRead(b[1]));
    EXPECT_TRUE(isRead(c[0]));
    auto committed = manager->committedChanges();
    // The failed transaction is missing from the committed list, while the changes before and
    // after it are there in their order.
    ASSERT_EQ(committed.size(), 2u);
    EXPECT_EQ(committed[0], changeA);
    EXPECT_EQ(committed[1], changeC);

    {
        std::lock_guard g(errorsMutex);
        ASSERT_EQ(errors.size(), 1u);
        ASSERT_TRUE(errors[0]);
        auto error = errorFromUserInfoValue(errors[0]->get(kMailChangeSetErrorKey));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kMFMessageErrorDomain);
        EXPECT_EQ(error->code(), 1030);
        // The title is that of the failing part, whose priority of 100 beats the 0 of the other
        // part.
        EXPECT_EQ(mf_shortDescription(error), "Change failed");
        EXPECT_TRUE(errors[0]->contains(kMailChangeSetAccountKey));
    }
    // The failure cleared the undo stack, the actions of changes added
    // before it included.
    EXPECT_FALSE(manager->undoManager()->canUndo());
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ChangeManagerTest, AThrowingOrSilentFailureIsDroppedWithoutAnAlert) {
    auto messages = add(inboxA, 1, 2);
    std::atomic<int> alerts{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMailChangeSetEncounteredError, nullptr, nullptr, [&](const gnd::GndNotification&) { ++alerts; });
    auto journal = std::make_shared<FlagTestChange::Journal>();
    manager->pause();
    // This change throws and has no error texts, and the next one must commit all the same: an
    // exception may neither stop the queue nor raise an alert.
    manager->addChange(FlagTestChange::make(1, {messages[0]}, mail::MessageIsRead, true, FlagTestChange::Mode::Throw));
    manager->addChange(FlagTestChange::make(2, {messages[1]}, mail::MessageIsRead, true, FlagTestChange::Mode::Ok, journal));
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_EQ(alerts.load(), 0);
    // Only 2 is expected, since the throwing change has no journal and would leave before reaching
    // one.
    EXPECT_EQ(journal->commits, std::vector<int>{2});
    EXPECT_EQ(manager->committedChanges().size(), 1u);
    EXPECT_TRUE(isRead(messages[1]));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ChangeManagerTest, AFailedRenameDropsLaterChangesOfThatMailbox) {
    std::atomic<int> refreshes{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MVMailboxListHasPendingChangesNotification, nullptr, nullptr,
        [&](const gnd::GndNotification&) { ++refreshes; });
    auto rename = MailboxTestChange::make(boxB, false, "Projects");
    // On its own this change would succeed. A commit count of 0 further down therefore shows that
    // it was dropped because of the failed rename of the same mailbox.
    auto move = MailboxTestChange::make(boxB, true, "");
    // Concerns another mailbox and is added last, to show that the failure does not reach beyond
    // its own.
    auto other = MailboxTestChange::make(inboxA, true, "");
    manager->pause();
    manager->addChange(rename);
    manager->addChange(move);
    manager->addChange(other);
    // Answered from the pending rename, before anything is committed. After the failure the name
    // must fall back to the stored one, Work.
    EXPECT_EQ(manager->displayNameForMailbox(boxB), "Projects");
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_EQ(move->commits.load(), 0);
    // The dropped change is reverted although it was never committed, so a revert() must cope with
    // having nothing of its own to take back.
    EXPECT_EQ(move->reverts.load(), 1);
    EXPECT_EQ(other->commits.load(), 1);
    // One post for the failure, though two changes of the mailbox were lost by it.
    EXPECT_EQ(refreshes.load(), 1);
    EXPECT_EQ(manager->displayNameForMailbox(boxB), "Work");
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

// The mailbox lists show pending renames and moves at once: the rows in
// their new order and place, and the manager answers each row's name,
// parent, level and sub-folders from the list it last worked out.
TEST_F(ChangeManagerTest, PendingMailboxEditsShowInTheComputedList) {
    runloop::RunLoop::setMainThread(); // the lists are worked out on the main thread
    auto mailAccount = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                                  {mail::MailAccountUniqueIdKey, account},
                                                                  {mail::MailAccountHostname, "imap.invalid"},
                                                                  {mail::MFMailAccountUsername, account}});
    ASSERT_TRUE(mailAccount);
    auto q1 = library->mailboxUidForAccountPath(account, "Work/Q1", mail::kMFMailboxTypeOrdinary);
    auto later = library->mailboxUidForAccountPath(account, "Later", mail::kMFMailboxTypeOrdinary);
    // Turns the computed list into short strings such as Q1@1, name and level, so that one
    // comparison covers order, names and depth. Calling it also makes the manager work the list
    // out anew, and later answers depend on that.
    auto rows = [&] {
        std::vector<std::string> out;
        for (const auto& m : manager->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
                 mailAccount, false, nullptr, nullptr))
            out.push_back(manager->displayNameForMailbox(m) + "@" + std::to_string(manager->levelForMailbox(m)));
        return out;
    };
    // The inbox leads as a special mailbox, the others follow by name, and Q1 sits one level down
    // below its parent Work.
    ASSERT_EQ(rows(), (std::vector<std::string>{"INBOX@0", "Later@0", "Work@0", "Q1@1"}));

    auto rename = MailboxTestChange::make(boxB, true, "Archive");
    auto move = MailboxTestChange::make(q1, true, "");
    // Set before the change is added, so the manager never sees the move without its target.
    move->parent = later;
    manager->pause();
    manager->addChange(rename);
    manager->addChange(move);
    // Both edits show at once: Work sorts as Archive and so moves ahead of Later, and Q1 now
    // stands under Later, still at level 1.
    EXPECT_EQ(rows(), (std::vector<std::string>{"INBOX@0", "Archive@0", "Later@0", "Q1@1"}));
    EXPECT_EQ(manager->displayNameForMailbox(boxB), "Archive");
    // A list's title names its mailbox the same way, a special one by its special name.
    EXPECT_EQ(manager->displayNameUsingSpecialNamesForMailbox(boxB), "Archive");
    EXPECT_EQ(manager->displayNameUsingSpecialNamesForMailbox(inboxA), inboxA->displayName());
    auto parent = manager->parentForMailbox(q1);
    ASSERT_TRUE(parent);
    // Compared by what mailbox it is and not by pointer, as the manager may answer with another
    // object for the same one.
    EXPECT_TRUE(parent->isEqual(*later));
    EXPECT_FALSE(manager->parentForMailbox(boxB)) << "a top-level folder has no parent mailbox";
    EXPECT_TRUE(manager->mailboxHasSubMailboxes(later));
    // Its one sub-folder has moved away, so the answer must follow the pending move and not the
    // stored path Work/Q1.
    EXPECT_FALSE(manager->mailboxHasSubMailboxes(boxB));
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(10));
    // These commits write nothing, so the library still knows the mailbox as Work. Archive in the
    // checks below can only come from the list worked out before.
    EXPECT_EQ(rename->commits.load(), 1);
    EXPECT_EQ(move->commits.load(), 1);
    // Committed, and no list worked out since: both name forms still answer
    // from the list on screen, the inbox by its special name.
    EXPECT_EQ(manager->displayNameForMailbox(boxB), "Archive");
    EXPECT_EQ(manager->displayNameUsingSpecialNamesForMailbox(boxB), "Archive");
    EXPECT_EQ(manager->displayNameUsingSpecialNamesForMailbox(inboxA), inboxA->displayName());
}

// ---- Unread counts --------------------------------------------------------

TEST_F(ChangeManagerTest, UnreadCountsReflectPendingChanges) {
    auto a = add(inboxA, 1, 3);            // 3 unread
    auto b = add(boxB, 10, 2);             // 2 unread
    // A read message in B, which must not count: B stays at 2.
    add(boxB, 20, 1, mail::kMFMessageFlagRead);
    // A copy of the unread criterion, so the name is set on this object alone. Asking by the named
    // criterion must give the same number as asking for the mailbox.
    auto unreadNamed = std::make_shared<mail::MFMessageCriterion>(*mail::MFMessageCriterion::unreadMessageCriterion());
    unreadNamed->setName(UnreadCriterionName);

    struct Case {
        const char* name;
        std::function<MCSChangeRef()> pending; // none: no change
        uint64_t a, b, both;
    };
    // Columns after the change are the counts of A, of B and of both. Marking two of A read gives
    // 3 - 2 = 1 and 1 + 2 = 3 together. The last case marks a[0] unread, which it already is, so
    // its delta is 0 and the counts stay 3, 2 and 5.
    const std::vector<Case> cases = {
        {"no change", nullptr, 3, 2, 5},
        {"change of B only leaves A", [&] { return FlagTestChange::make(1, {b[0]}, mail::MessageIsRead, true); }, 3, 1, 4},
        {"mark two of A read", [&] { return FlagTestChange::make(2, {a[0], a[1]}, mail::MessageIsRead, true); }, 1, 2, 3},
        {"already read stays", [&] { return FlagTestChange::make(3, {a[0]}, mail::MessageIsRead, false); }, 3, 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A manager of its own for each case, so that neither pending changes nor cached counts of
        // the case before take part.
        auto m = MailChangeManager::init();
        m->pause(); // hold the changes pending
        if (c.pending) m->addChange(c.pending());
        EXPECT_EQ(m->unreadCountForMailbox(inboxA), c.a);
        EXPECT_EQ(m->unreadCountForMailboxCriteria(inboxA, unreadNamed), c.a);
        EXPECT_EQ(m->unreadCountForMailbox(boxB), c.b);
        // The inbox is listed twice but counts once: without a change the sum is 5, not 8.
        EXPECT_EQ(m->unreadCountForMailboxes({inboxA, boxB, inboxA}), c.both);
        // Asked again: from the caches, the same.
        EXPECT_EQ(m->unreadCountForMailbox(inboxA), c.a);
        // The cases share their mailboxes, so a change held here must leave nothing behind: after
        // the second case marks b[0] read, the third again expects 2 unread in B.
        m->_revertCommittedChange(c.pending ? m->pendingChanges().front() : nullptr);
        m->resume();
    }
}

// A drafts mailbox's badge is the number of its drafts, read or not; other
// mailboxes count their unread messages only.
TEST_F(ChangeManagerTest, DraftsCountTheirMessagesOthersTheirUnreadOnes) {
    struct Case {
        const char* path;
        int type;
        uint64_t expected; // of two read and one unread message
    } cases[] = {
        {"Drafts", mail::kMFMailboxTypeDrafts, 3},
        {"Notes", mail::kMFMailboxTypeOrdinary, 1},
        {"Sent", mail::kMFMailboxTypeSent, 1},
    };
    // Each mailbox uses three numbers, from uid to uid + 2, and the step of 10 keeps the messages
    // of the mailboxes apart.
    int uid = 100;
    for (const auto& c : cases) {
        auto mailbox = library->mailboxUidForAccountPath(account, c.path, c.type);
        ASSERT_TRUE(mailbox) << c.path;
        add(mailbox, uid, 2, mail::kMFMessageFlagRead);
        add(mailbox, uid + 2, 1);
        uid += 10;
        EXPECT_EQ(manager->unreadCountForMailbox(mailbox), c.expected) << c.path;
        // The count for a list of mailboxes is asked as well, so the rule for drafts has to hold
        // on both ways to a count.
        EXPECT_EQ(manager->unreadCountForMailboxes({mailbox}), c.expected) << c.path;
    }
}

TEST_F(ChangeManagerTest, AddingAChangeRecountsItsMailboxAndNotifies) {
    auto a = add(inboxA, 1, 2);
    std::atomic<int> changed{0};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailChangeSetUnreadCountChanged, nullptr, nullptr, [&](const gnd::GndNotification& n) {
            // Posts about other mailboxes are left out. The cast expects the notification's object
            // to be a mailbox, which is the contract for this name.
            if (n.object && static_cast<const mail::MFMailboxUid*>(n.object)->isEqual(*inboxA)) ++changed;
        });
    EXPECT_EQ(manager->unreadCountForMailbox(inboxA), 2u);
    manager->pause();
    manager->addChange(FlagTestChange::make(1, {a[0]}, mail::MessageIsRead, true));
    // At least one, not exactly one: adding a change may post more than once, and only the fact
    // that it posts matters.
    EXPECT_GE(changed.load(), 1);
    EXPECT_EQ(manager->unreadCountForMailbox(inboxA), 1u);
    manager->resume();
    // The library itself now has 1 unread. A change that still lowered the count after its commit
    // would bring it to 0.
    ASSERT_TRUE(manager->waitUntilIdle(10));
    // Once committed the count follows the library.
    EXPECT_EQ(manager->unreadCountForMailbox(inboxA), 1u);
    // New mail in the library drops the cached counts of its mailbox.
    int before = changed.load();
    // Two unread messages on top of the one left give 3, and a cached 1 would show that the import
    // had not dropped the old count.
    add(inboxA, 5, 2);
    EXPECT_GT(changed.load(), before);
    EXPECT_EQ(manager->unreadCountForMailbox(inboxA), 3u);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_NE(manager->copyDiagnosticInformation().find("post-change unread counts"), std::string::npos);
}

// A count read from the store just before new mail arrives and cached just
// after must not hide the new mail: nothing would recount it until the
// mailbox changes again. The first count of a fresh mailbox races its first
// message, started at points spread over the time an import takes.
TEST_F(ChangeManagerTest, ACountReadWhileMailArrivesDoesNotOverwriteTheNewCount) {
    static int boxes = 0; // fresh mailboxes however often the case runs
    auto fresh = [&] {
        return library->mailboxUidForAccountPath(account, "Race" + std::to_string(++boxes), mail::kMFMailboxTypeOrdinary);
    };
    manager->unreadCountForMailbox(inboxA); // the manager now follows the library
    // Times one import on this machine, so that the delays below are spread over the time the race
    // can really happen in.
    auto t0 = std::chrono::steady_clock::now();
    add(fresh(), 20000, 1);
    const auto importTime = std::chrono::steady_clock::now() - t0;
    // The delay goes through 40 steps, and 6 * 40 = 240 rounds try each of them six times.
    constexpr int kSteps = 40;
    for (int round = 0; round < 6 * kSteps; ++round) {
        SCOPED_TRACE(round);
        auto box = fresh();
        ASSERT_TRUE(box);
        // From zero up to just under one import time: round 50 is step 10 of 40 and waits a
        // quarter of it.
        const auto delay = importTime * (round % kSteps) / kSteps;
        // Holds the thread back until the import is about to begin, so that the time to start a
        // thread does not add to the delay.
        std::atomic<bool> go{false};
        std::thread counter([&] {
            while (!go.load()) std::this_thread::yield();
            // Spins on the clock because a sleep may well last longer than the short steps between
            // the delays.
            for (auto until = std::chrono::steady_clock::now() + delay; std::chrono::steady_clock::now() < until;) {
            }
            // The number returned doesn't matter, as 0 and 1 are both right while the mail
            // arrives. What counts is what this call leaves in the cache.
            manager->unreadCountForMailbox(box);
        });
        go = true;
        add(box, 10000 + round, 1);
        // Joined before the check: the late count must have been cached by then, and an assertion
        // that returned with the thread still joinable would end the process.
        counter.join();
        // With import and count both done only 1 is right. A 0 would be the count read before the
        // mail and stored after it.
        ASSERT_EQ(manager->unreadCountForMailbox(box), 1u);
    }
}

TEST(UnreadCountArithmeticTest, ClampsAtZero) {
    struct Case {
        uint64_t base;
        int64_t delta;
        uint64_t expected;
    };
    // 0 - 2 and 1 + INT64_MIN both stop at 0. The last case matters because INT64_MIN has no
    // positive counterpart in int64_t, so simply negating the delta would overflow.
    for (const auto& c : std::vector<Case>{{0, -2, 0}, {3, -2, 1}, {3, 4, 7}, {1, INT64_MIN, 0}}) {
        EXPECT_EQ(MFAddClamped(c.base, c.delta), c.expected) << c.base << " " << c.delta;
    }
}

// ---- Change sets, transactions, utilities ---------------------------------

TEST_F(ChangeManagerTest, TransactionRevertsCommittedSetsWhenOneFails) {
    auto m = add(inboxA, 1, 3);
    auto journal = std::make_shared<FlagTestChange::Journal>();
    auto one = FlagTestChange::make(1, {m[0]}, mail::MessageIsFlagged, true, FlagTestChange::Mode::Ok, journal);
    auto two = FlagTestChange::make(2, {m[1]}, mail::MessageIsFlagged, true, FlagTestChange::Mode::Fail, journal);
    auto three = FlagTestChange::make(3, {m[2]}, mail::MessageIsFlagged, true, FlagTestChange::Mode::Ok, journal);
    // The third part has the highest priority but is never reached by the commit. It still
    // supplies the description, so the texts don't depend on how far a commit got.
    three->priority = 100;
    auto t = MailChangeTransaction::init();
    for (const auto& c : {one, two, three}) t->addChangeSet(c);
    t->finalizeChangeSet();

    EXPECT_FALSE(t->commit());
    // The second part is journaled as it fails and the third is not tried at all.
    EXPECT_EQ(journal->commits, (std::vector<int>{1, 2}));
    EXPECT_EQ(one->reverts.load(), 1);
    auto pending = t->pendingChangeSets();
    // After the failure all three parts are pending again in the order they were added; the one
    // already committed has to go back in front.
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0], one);
    EXPECT_EQ(pending[1], two);
    EXPECT_EQ(pending[2], three);
    EXPECT_TRUE(t->completedChangeSets().empty());
    // The highest priority names the transaction.
    EXPECT_EQ(t->localizedChangeDescription(), "Change 3");
    EXPECT_TRUE(t->isRevertible());
    EXPECT_EQ(t->messagesSet()->size(), 3u);
    // A finalized transaction takes no more parts. The call dies in a child process, so the
    // transaction checked above is not affected.
    EXPECT_DEATH(t->addChangeSet(one), "isFinalized\\] == NO");
}

std::shared_ptr<MCSFlagChange> markRead() {
    return MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {});
}

// Checks the real change set for messages: one that is already read is part of the set but has no
// effect on the unread count. The same rule has to hold for the part split off for one mailbox.
TEST_F(ChangeManagerTest, MessageChangeSetCountsOnlyMessagesItChanges) {
    auto unread = add(inboxA, 1, 2);
    auto read = add(inboxA, 3, 1, mail::kMFMessageFlagRead);
    MCSMessageSet messages{unread[0], unread[1], read[0]};
    auto set = MailMessageChangeSet::initWithMessagesOperation(messages, markRead());
    ASSERT_TRUE(set);
    // Three messages went in, but one of them was read before, so two are marked.
    EXPECT_EQ(set->messagesMarkedRead().size(), 2u);
    EXPECT_TRUE(set->messagesMarkedUnread().empty());
    auto adjustments = set->_unreadCountAdjustmentByMailboxForCriterion(nullptr);
    ASSERT_EQ(adjustments.size(), 1u);
    // One unread message less for each of the two that change, in the one mailbox they share.
    EXPECT_EQ(adjustments.begin()->second, -2);
    EXPECT_EQ(set->adjustUnreadCountWithCriterion(5, nullptr), 3u);
    // The clamp again: 1 - 2 gives 0.
    EXPECT_EQ(set->adjustUnreadCountWithCriterion(1, nullptr), 0u);
    EXPECT_EQ(set->URLStrings(), std::set<std::string>{inboxA->URLString()});

    // The part for a mailbox none of its messages is in: empty, count unchanged.
    auto part = set->copyChangeSetForFullPath(MCSMailboxFullPath(*boxB));
    ASSERT_TRUE(part);
    // Unlike FlagTestChange, this set answers with an empty part instead of null when no message
    // of the mailbox is in it.
    EXPECT_TRUE(part->messagesSet()->empty());
    EXPECT_EQ(part->adjustUnreadCountWithCriterion(4, nullptr), 4u);
    auto own = set->copyChangeSetForFullPath(MCSMailboxFullPath(*inboxA));
    EXPECT_EQ(own->adjustUnreadCountWithCriterion(5, nullptr), 3u);

    // A mark-all-read change of A has no part for B.
    auto all = MailAllMessagesChangeSet::initWithMessageStoreOperation(library->storeForMailbox(*inboxA), markRead());
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->copyChangeSetForFullPath(MCSMailboxFullPath(*boxB)));
    // The change covers its whole mailbox, so its part for that mailbox is the very same object
    // and not a copy.
    EXPECT_EQ(all->copyChangeSetForFullPath(MCSMailboxFullPath(*inboxA)), all);
    // Marking all read leaves no unread message, whatever the count was before.
    EXPECT_EQ(all->adjustUnreadCountWithCriterion(7, nullptr), 0u);
}

TEST_F(ChangeManagerTest, RealChangeSetAppliesThenCommitsToTheLibrary) {
    auto messages = add(inboxA, 1, 3);
    auto records = library->copyMessageInfosMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*inboxA).get());
    MCSObjects objects(records.begin(), records.end());
    auto set = MailMessageChangeSet::initWithMessagesOperation({messages[0], messages[2]}, markRead());
    ASSERT_TRUE(set);

    manager->pause();
    manager->addChange(set);
    // Taken while the pause is held, so the two entries checked below come from the pending
    // change. The count of 1 is 3 unread less the two marked.
    auto applied = manager->applyPendingChangesToObjects(objects);
    EXPECT_EQ(manager->unreadCountForMailbox(inboxA), 1u);
    manager->resume();
    EXPECT_EQ(applied[MCSChangeSetReadMessages].size(), 2u);

    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_TRUE(isRead(messages[0]));
    EXPECT_FALSE(isRead(messages[1]));
    EXPECT_TRUE(isRead(messages[2]));
    // A number above zero shows that the commit drew one, which is what lets later records be told
    // from earlier ones.
    EXPECT_GT(set->committedNumber(), 0u);
    EXPECT_EQ(library->unreadCountForMailbox(*inboxA), 1u);
}

TEST(MessageChangesTest, MergeKeepsOnlyNonEmptyUnions) {
    auto m1 = std::make_shared<mail::MFMessageInfo>();
    auto m2 = std::make_shared<mail::MFMessageInfo>();
    MCSMessageChanges a{{MCSChangeSetReadMessages, {MCSChangeObject(m1)}}};
    // The second map shares one key with the first and brings another with an empty set. The
    // shared sets are joined, and the empty one must not appear in the result, which leaves one
    // key.
    MCSMessageChanges b{{MCSChangeSetReadMessages, {MCSChangeObject(m2)}}, {MCSChangeSetDeletedMessages, {}}};
    auto merged = MCSChangeUtilities::mergeMessageChangesWithChanges(&a, &b);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[MCSChangeSetReadMessages], (MCSObjectSet{MCSChangeObject(m1), MCSChangeObject(m2)}));
    // A null map counts as one without changes, so the result is just the other map.
    EXPECT_EQ(MCSChangeUtilities::mergeMessageChangesWithChanges(nullptr, &a).size(), 1u);
    EXPECT_EQ(MCSChangeUtilities::allMessagesInChanges(merged).size(), 2u);

    struct Case {
        const char* key;
        const char* flag;
        bool value;
    };
    // Read and flagged have a key for each direction, deleted only for setting it. Each key must
    // map to exactly one flag and its value.
    for (const auto& c : std::vector<Case>{{MCSChangeSetDeletedMessages, mail::MessageIsDeleted, true},
                                           {MCSChangeSetReadMessages, mail::MessageIsRead, true},
                                           {MCSChangeSetUnreadMessages, mail::MessageIsRead, false},
                                           {MCSChangeSetFlaggedMessages, mail::MessageIsFlagged, true},
                                           {MCSChangeSetUnflaggedMessages, mail::MessageIsFlagged, false}}) {
        auto flags = MCSChangeUtilities::flagChangesForKey(c.key);
        ASSERT_TRUE(flags) << c.key;
        EXPECT_EQ(*flags, (mail::MFFlagsDictionary{{c.flag, c.value}}));
    }
    // An unknown key gives null, so callers have to check before they look inside.
    EXPECT_EQ(MCSChangeUtilities::flagChangesForKey("other"), nullptr);

    MCSMessageChanges d;
    // An object without a message and an empty key are both ignored, and neither may leave an
    // entry with an empty set in the map.
    addObjectToSetForKey(d, MCSChangeObject(), MCSChangeSetReadMessages);
    addObjectToSetForKey(d, MCSChangeObject(m1), "");
    EXPECT_TRUE(d.empty());
}

TEST(CollectingInvocationTest, CallsEveryElementAndCombines) {
    struct Op {
        bool answer;
        int calls = 0;
        bool ask() {
            ++calls;
            return answer;
        }
    };
    std::vector<std::shared_ptr<Op>> ops{std::make_shared<Op>(Op{true}), std::make_shared<Op>(Op{false})};
    EXPECT_FALSE(mf_andOperations(ops)([](Op& op) { return op.ask(); }));
    // The first answer is already true, so an "or" that stopped early would not reach the second
    // element. The call counts of 2 below show that both combiners ask all elements.
    EXPECT_TRUE(mf_orOperations(ops)([](Op& op) { return op.ask(); }));
    EXPECT_EQ(ops[0]->calls, 2);
    EXPECT_EQ(ops[1]->calls, 2);
    std::vector<std::shared_ptr<Op>> none;
    // With no elements "and" is true and "or" is false, the values that leave a combination
    // unchanged. Callers get an answer for an empty list without a check of their own.
    EXPECT_TRUE(mf_andOperations(none)([](Op& op) { return op.ask(); }));
    EXPECT_FALSE(mf_orOperations(none)([](Op& op) { return op.ask(); }));
}

} // namespace
} // namespace tessel::quillon
