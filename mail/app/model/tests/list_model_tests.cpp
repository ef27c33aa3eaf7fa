// The list model over a real message library: merging several sources and
// threading their messages into rows (every message in exactly one place,
// whatever its headers), and the batches of row changes an observer gets,
// replayed on a copy of the old rows and compared with the model's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/generic_source.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_mini_mall_observer.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using tv::TVIndexPath;

// The same instant as the Date header that imported() writes, so a mail at minute 0 is received
// exactly when its header says.
constexpr int64_t kBaseDate = 1727776800; // 2024-10-01 10:00 UTC

// One message to import. Empty fields leave the header out.
struct Mail {
    // Not explicit, so the case tables can write a mail as {"r@x", 5, "p@x"}. The default subject
    // is shared on purpose-free mails too: two mails that leave it out are both "Lunch", and only
    // their references can tie them together in these tables.
    Mail(std::string id, int64_t minutes, std::string references = "", std::string subject = "Lunch",
         bool hasDate = true, int mailbox = 0)
        : id(std::move(id)), minutes(minutes), references(std::move(references)), subject(std::move(subject)),
          hasDate(hasDate), mailbox(mailbox) {}
    // Written without angle brackets; imported() adds them, so the same mail reads back from
    // messageID() as "<a@x>".
    std::string id;          // Message-ID; "" for none
    // Not used when hasDate is false, since imported() then sets no received date at all.
    int64_t minutes = 0;     // received, minutes after the base date
    std::string references;  // space-separated Message-IDs
    std::string subject;
    bool hasDate = true;
    int mailbox = 0;         // 0 inbox, 1 archive
};

// Builds the raw message text header by header, leaving out the lines whose field is empty, and
// pairs it with the received date that the order of rows depends on.
mail::MFMessageImport imported(const Mail& m) {
    std::string text = "From: ann@example.com\r\nTo: me@example.com\r\n";
    if (!m.subject.empty()) text += "Subject: " + m.subject + "\r\n";
    // Every dated mail carries this same header, whatever its minutes. Mails differ in time
    // through dateReceived alone, so the row orders the tests expect come from that field.
    if (m.hasDate) text += "Date: Tue, 01 Oct 2024 10:00:00 +0000\r\n";
    if (!m.id.empty()) text += "Message-ID: <" + m.id + ">\r\n";
    if (!m.references.empty()) {
        text += "References:";
        size_t start = 0;
        // Splits on single spaces and wraps each piece in brackets. "p@x r1@x" has its space at 3,
        // giving <p@x> and start 4; the next find reaches the end at 8, giving <r1@x> and start 9,
        // which ends the loop.
        while (start < m.references.size()) {
            size_t end = m.references.find(' ', start);
            if (end == std::string::npos) end = m.references.size();
            text += " <" + m.references.substr(start, end - start) + ">";
            start = end + 1;
        }
        text += "\r\n";
    }
    // The leading CRLF is the blank line that ends the headers; without it the greeting would be
    // read as part of the header block.
    text += "\r\nHello " + m.id + "\r\n";
    mail::MFMessageImport out;
    out.rfc822.assign(text.begin(), text.end());
    out.remoteID = m.id;
    // A mail without a date lacks both the header and the received date, so the import gives the
    // library no time from either place.
    if (m.hasDate) out.dateReceived = kBaseDate + m.minutes * 60;
    return out;
}

// A source over one mailbox of the library, as the mailbox source would be.
class LibrarySource : public GenericSource {
public:
    // The mailbox must not be null: the methods below dereference it without a check. The threads
    // flag is fixed for the life of the source.
    LibrarySource(mail::MFMailMessageLibraryRef library, mail::MFMailboxUidRef mailbox, bool threads)
        : library_(std::move(library)), mailbox_(std::move(mailbox)), threads_(threads) {}

    // The criterion passed in is ignored; the source builds its own for its one mailbox. Messages
    // flagged as deleted are dropped here, so they do not reach the model through a load.
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion*) override {
        auto criterion = mail::MFMessageCriterion::criterionForMailbox(*mailbox_);
        std::vector<mail::MFMessageInfoRef> out;
        for (auto& info : library_->copyMessageInfosMatchingCriterion(criterion.get()))
            if (!info->deleted()) out.push_back(info);
        return out;
    }
    // The record's uid is taken as the library ID, which is also how placesOf() matches records to
    // messages. A null record gives a null message.
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info, bool) override {
        return info ? library_->messageWithLibraryID(info->uid()) : nullptr;
    }
    bool representsMailboxUid(const mail::MFMailboxUidRef& m) override { return m && m->mailboxID() == mailbox_->mailboxID(); }
    bool representsMailboxID(uint32_t id) override { return id == mailbox_->mailboxID(); }
    int32_t correspondingType() override { return mailbox_->type(); }
    bool shouldThreadConversations() override { return threads_; }
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override { return {mailbox_}; }
    mail::MFMailMessageLibraryRef library() const override { return library_; }

private:
    mail::MFMailMessageLibraryRef library_;
    mail::MFMailboxUidRef mailbox_;
    bool threads_;
};

// Records what the model tells its owner.
class Recorder : public MessageMiniMallObserver {
public:
    void miniMallMessageCountWillChange(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    // The name is recorded even when the notification has no row record, so names can hold more
    // changes than batches does. The test that removes all sources tells the two apart this way.
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& n) override {
        names.push_back(n.name);
        if (auto c = n.context<MMRowsChangedContext>()) batches.push_back(c);
    }
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& n) override {
        names.push_back(n.name);
        if (auto c = n.context<MMMessagesChangedContext>()) flagChanges.push_back(c);
    }
    void miniMallStartFetch(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallFinishedFetch(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification& n) override {
        names.push_back(n.name);
        if (auto c = n.context<MMCurrentMessageRemoved>()) removedCurrent.push_back(c);
    }
    void miniMallDidLoadMessages(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallDidFinishSearch(const MessageMiniMallNotification& n) override { names.push_back(n.name); }

    // Counts notifications by name, however many rows or messages each one covers.
    size_t count(const std::string& name) const { return static_cast<size_t>(std::count(names.begin(), names.end(), name)); }
    // Empties all four lists together. Tests call it after loading, so that what they count next
    // comes from the step being tested and not from the load.
    void clear() {
        names.clear();
        batches.clear();
        flagChanges.clear();
        removedCurrent.clear();
    }

    // Names in the order they arrived, from every callback above.
    std::vector<std::string> names;
    std::vector<std::shared_ptr<MMRowsChangedContext>> batches;
    std::vector<std::shared_ptr<MMMessagesChangedContext>> flagChanges;
    std::vector<std::shared_ptr<MMCurrentMessageRemoved>> removedCurrent;
};

// Holds one library, one model and one recorder at a time. A test with a single case uses the
// library from SetUp(); a table test calls freshLibrary() for each case and then builds a new
// model.
class ListModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before any model or source exists. The test of suspended work later runs
        // RunLoop::main() from this same thread.
        runloop::RunLoop::setMainThread();
        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::caseDirectory("Library"));
        // A fatal failure in SetUp() makes the test framework skip the test body, so no test runs
        // with a null library.
        ASSERT_TRUE(opened.ok());
        library = *opened;
        // The positions matter: Mail::mailbox indexes this list, and makeModel() puts source i
        // over mailbox i.
        mailboxes = {library->mailboxUidForAccountPath("acct-1", "INBOX", mail::kMFMailboxTypeInbox),
                     library->mailboxUidForAccountPath("acct-1", "Archive", mail::kMFMailboxTypeArchive)};
    }
    void TearDown() override {
        // Some tests never fill this member, hence the null check. The model was given a plain
        // pointer to the recorder, so it is unhooked before the fixture goes away.
        if (mall) mall->removeObserver(&recorder);
    }

    // Starts one case of a table over a library of its own.
    void freshLibrary(const std::string& name) {
        // Unhooks the recorder from the previous case's model, which stays alive until the next
        // model replaces it. Otherwise that older model could still write into the lists cleared
        // below.
        TearDown();
        // makeModel() appends, so without this sources[0] would still be the previous case's
        // source and announce() would post for a source the new model does not have.
        sources.clear();
        recorder.clear();
        // Each table test puts its own prefix before the case name, which keeps a case's directory
        // apart from those of the other tests.
        library = *mail::MFMailMessageLibrary::open(tessel::testing::testRoot() / name);
        mailboxes = {library->mailboxUidForAccountPath("acct-1", "INBOX", mail::kMFMailboxTypeInbox),
                     library->mailboxUidForAccountPath("acct-1", "Archive", mail::kMFMailboxTypeArchive)};
    }

    // Imports the mails one call at a time, because each may go to a different mailbox. The
    // results keep the order of the input, which lets tests refer to added[1] or inbox[0]. A
    // failed import is reported and skipped, so the result is then shorter. The model is not told;
    // that takes announce().
    std::vector<mail::MFLibraryMessageRef> add(const std::vector<Mail>& mails) {
        std::vector<mail::MFLibraryMessageRef> out;
        for (const auto& m : mails) {
            auto added = library->addMessages({imported(m)}, *mailboxes[static_cast<size_t>(m.mailbox)]);
            EXPECT_TRUE(added.ok());
            if (added.ok()) out.insert(out.end(), added->begin(), added->end());
        }
        return out;
    }

    // The recorder is attached from the start, so the notifications of the first load are recorded
    // too. At most two sources can be asked for, as there are two mailboxes; with one source,
    // archive mails are in the library but not in the list.
    void makeModel(bool threads, size_t sourceCount = 1) {
        mall = MessageMiniMall::initWithObserverTag(&recorder, kMiniMallTagMessageList);
        for (size_t i = 0; i < sourceCount; ++i) {
            sources.push_back(std::make_shared<LibrarySource>(library, mailboxes[i], threads));
            mall->addSource(sources.back());
        }
        mall->ensureWeHaveLoadedMessages();
    }

    // A row's identity: its conversation when threading, else its message.
    int64_t identity(const mail::MFMessageInfoRef& row) const {
        // A conversation's row keeps this identity when another message comes to head it, so the
        // replay sees the same row before and after. A conversation hash of 0 counts as none and
        // falls back to the message's own hash.
        return mall->allSourcesThreadMessages() && row->conversationHash() ? row->conversationHash() : row->messageIDHash();
    }
    // Reads the rows under the model's lock, in display order. A model that has no row set gives
    // an empty list.
    std::vector<int64_t> rowIdentities() {
        std::vector<int64_t> out;
        std::lock_guard lock(mall->modelLock());
        if (!mall->messageInfoSet_) return out;
        for (const auto& row : mall->messageInfoSet_->uniqueMessageInfos()) out.push_back(identity(row));
        return out;
    }

    // How many places (rows, or messages buried in a row's conversation)
    // hold the message with this library ID.
    size_t placesOf(uint32_t libraryID) {
        size_t places = 0;
        std::lock_guard lock(mall->modelLock());
        for (const auto& row : mall->messageInfoSet_->uniqueMessageInfos()) {
            std::vector<mail::MFMessageInfoRef> held;
            // A row with a collection stands for a whole conversation, so its members are
            // searched. A row without one is a single message, and then the copies of that message
            // are searched, since a copy in another mailbox shares the row but has its own library
            // ID.
            if (auto c = mall->_messageCollectionInfoForMessageInfo(row)) {
                held = c->allMessageInfos();
            } else {
                held = mall->messageInfoSet_->allDuplicatesOfMessageInfo(*row);
            }
            for (const auto& info : held)
                if (info->uid() == libraryID) ++places;
        }
        return places;
    }

    // Sends the source's "messages added" for messages already in the library.
    void announce(const char* name, const std::vector<mail::MFLibraryMessageRef>& messages, size_t source = 0) {
        // Carries just the messages; flags and conversation IDs stay at their defaults, so tests
        // about those fill in a change of their own.
        MiniMallSourceChange change;
        change.messages.assign(messages.begin(), messages.end());
        // The source's address goes along as the sender, and a model that does not hold that
        // source ignores the notification.
        postMiniMallSourceNotification(name, sources[source].get(), change);
    }

    mail::MFMailMessageLibraryRef library;
    std::vector<mail::MFMailboxUidRef> mailboxes;
    Recorder recorder;
    MessageMiniMallRef mall;
    std::vector<std::shared_ptr<LibrarySource>> sources;
};

// ---- Merging and threading --------------------------------------------------

struct MergeCase {
    const char* name;
    bool threads;
    size_t sources;
    std::vector<Mail> mails;
    // 0 leaves the number unchecked. The cyclic chain uses it: there the test asks just that no
    // message is lost or doubled, not how the cycle is split into rows.
    size_t rows;
};

TEST_F(ListModelTest, EveryMessageLandsInExactlyOnePlace) {
    // In the case of replies before their parent, three messages end up as 1 row with 2 buried. In
    // the threaded case of duplicates, three imports are two distinct messages, so 2 rows with
    // nothing buried, and the second copy of d@x sits in the same row as the first.
    const std::vector<MergeCase> cases = {
        {"same subject, different threads", true, 1, {{"a@x", 1}, {"b@x", 2}, {"c@x", 3}}, 3},
        {"replies before their parent", true, 1, {{"r2@x", 3, "p@x r1@x"}, {"r1@x", 2, "p@x"}, {"p@x", 1}}, 1},
        {"duplicates across sources", true, 2, {{"d@x", 1, "", "Dup", true, 0}, {"d@x", 1, "", "Dup", true, 1}, {"e@x", 2}}, 2},
        {"duplicates across sources, flat", false, 2, {{"d@x", 1, "", "Dup", true, 0}, {"d@x", 1, "", "Dup", true, 1}}, 1},
        {"missing date, subject and id", true, 1, {{"", 1}, {"s@x", 2, "", ""}, {"n@x", 0, "", "No date", false}}, 3},
        {"missing ids, flat", false, 1, {{"", 1, "", "one"}, {"", 2, "", "two"}}, 2},
        {"cyclic reference chain", true, 1, {{"c1@x", 1, "c2@x"}, {"c2@x", 2, "c1@x"}, {"c3@x", 3, "c2@x c1@x"}}, 0},
        {"flat list of a thread", false, 1, {{"p@x", 1}, {"r@x", 2, "p@x"}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshLibrary(std::string("Library-") + c.name);
        auto added = add(c.mails);
        makeModel(c.threads, c.sources);
        // One load notification for the whole model, also with two sources.
        EXPECT_EQ(recorder.count(kMiniMallDidLoadMessages), 1u);
        size_t rows = rowIdentities().size();
        if (c.rows) EXPECT_EQ(rows, c.rows);
        // Rows plus buried messages are the distinct messages.
        std::set<int64_t> distinct;
        // Copies of a message share its hash and so count once here, while the check by library ID
        // below still asks after each copy separately.
        for (const auto& m : added) distinct.insert(m->messageIDHash());
        EXPECT_EQ(rows + mall->threadedCount(), distinct.size());
        // The counts alone could agree with one message lost and another doubled; looking up each
        // library ID rules that out.
        for (const auto& m : added) EXPECT_EQ(placesOf(m->libraryID()), 1u) << m->messageID();
    }
}

TEST_F(ListModelTest, NewestConversationFirstAndTheRowShowsItsNewestMessage) {
    // p@x alone, at minute 2, would come after mid@x at 5. Its reply at 10 lifts the conversation
    // to the top and hides p@x behind it, which is the one buried message expected below.
    add({{"old@x", 1}, {"p@x", 2}, {"r@x", 10, "p@x"}, {"mid@x", 5}});
    makeModel(true);
    auto rows = mall->messages();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->messageID(), "<r@x>");
    EXPECT_EQ(rows[1]->messageID(), "<mid@x>");
    EXPECT_EQ(rows[2]->messageID(), "<old@x>");
    EXPECT_EQ(mall->threadedCount(), 1u);
}

TEST_F(ListModelTest, SourcesAndCombinedMailboxes) {
    auto empty = MessageMiniMall::initWithObserverTag(nullptr, kMiniMallTagTopHitsSuggestions);
    // With no sources, the question whether all of them thread is true because none says
    // otherwise. The stricter question on the next line needs at least one source, so the two
    // answers differ here.
    EXPECT_TRUE(empty->allSourcesThreadMessages());
    EXPECT_FALSE(empty->_hasOnlyThreadedSources());
    EXPECT_FALSE(empty->isInCombinedInbox());
    EXPECT_FALSE(empty->ensureWeHaveLoadedMessages()); // no comparator: nothing to load

    // An inbox in a second account, needed because a combined inbox takes more than one inbox. A
    // single inbox, or an inbox beside an archive, does not count as one.
    auto inbox2 = library->mailboxUidForAccountPath("acct-2", "INBOX", mail::kMFMailboxTypeInbox);
    struct Case {
        std::vector<mail::MFMailboxUidRef> boxes;
        bool combinedInbox;
    };
    for (const auto& c : std::vector<Case>{{{mailboxes[0], inbox2}, true}, {{mailboxes[0]}, false}, {{mailboxes[0], mailboxes[1]}, false}}) {
        auto model = MessageMiniMall::create();
        for (const auto& box : c.boxes) model->addSource(std::make_shared<LibrarySource>(library, box, true));
        EXPECT_EQ(model->isInCombinedInbox(), c.combinedInbox);
        // Looks up the mailbox added last, so where there are two sources the model has to pass
        // over the first one.
        EXPECT_EQ(model->sourceForMailbox(c.boxes.back()), model->sources().back());
    }
}

TEST_F(ListModelTest, TheSameComparatorDoesNotPurgeADifferentOneReloads) {
    add({{"a@x", 1}, {"b@x", 2}});
    makeModel(false);
    // Its address is the comparator's identity, since two function objects cannot be compared with
    // each other. Being static, it has one address for the whole run; its value is never read.
    static const int kOldestFirst = 0;
    auto oldestFirst = [](const mail::MFMessageInfo& a, const mail::MFMessageInfo& b) {
        // Turning the sign round reverses the usual order, so a@x at minute 1 comes before b@x at
        // minute 2.
        return -mail::MessageInfoComparator(a, b);
    };
    // A comparator with a new identity makes the loaded rows useless, because they are in the old
    // order. The model drops them at once and loads again when next asked to.
    mall->setComparator(oldestFirst, &kOldestFirst);
    EXPECT_FALSE(mall->isLoaded());
    mall->ensureWeHaveLoadedMessages();
    EXPECT_EQ(mall->messages().front()->messageID(), "<a@x>");
    // Same function and same identity: the rows are already in this order and stay loaded.
    mall->setComparator(oldestFirst, &kOldestFirst);
    EXPECT_TRUE(mall->isLoaded());
}

// ---- Row-change batches -------------------------------------------------------

// Applies a batch to the old rows the way an owner does: removed and
// relocated rows leave (old numbering), inserted and destination rows
// arrive (new numbering, taken from the model's new rows).
std::vector<int64_t> applyBatch(std::vector<int64_t> old, const MMRowsChangedContext& batch,
                                const std::vector<int64_t>& now) {
    // Sets, so a row listed as both removed and relocated is taken out once.
    std::set<int64_t> gone;
    for (const auto& p : batch.removedIndexPaths) gone.insert(p.row());
    for (const auto& p : batch.relocatedIndexPaths) gone.insert(p.row());
    // Goes from the highest row down, because erasing a row shifts those after it. Removing rows 0
    // and 2 in rising order would take out old row 3 in the second step.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) old.erase(old.begin() + *it);
    std::set<int64_t> arrived;
    for (const auto& p : batch.insertedIndexPaths) arrived.insert(p.row());
    for (const auto& p : batch.destinationIndexPaths) arrived.insert(p.row());
    // Goes upward, so that everything before a row is in place when it is inserted. With old rows
    // q, p and inserted rows 0, 2 and 4, the list grows to b q p, then b q a p, then b q a p c.
    for (int64_t row : arrived) {
        // A row beyond either list cannot be placed. The empty result then differs from a model
        // that still has rows, and the comparison fails instead of the insert running past the
        // end.
        if (row > static_cast<int64_t>(old.size()) || row >= static_cast<int64_t>(now.size())) return {};
        // The identity is copied from the new rows, so the replay proves nothing about the arrived
        // rows themselves. What it proves is that the rows left alone keep their order and that
        // the row numbers add up.
        old.insert(old.begin() + row, now[static_cast<size_t>(row)]);
    }
    return old;
}

// A case uses either added or removed; if added has entries, removed is not looked at. The four
// counts are rows in the batch, and buriedDelta is the change in messages hidden behind rows.
struct BatchCase {
    const char* name;
    bool threads;
    std::vector<Mail> before;
    std::vector<Mail> added;      // announced as one "messages added"
    std::vector<std::string> removed; // ids announced as one "messages compacted"
    size_t inserted, removedRows, updated, relocated;
    int64_t buriedDelta;
};

TEST_F(ListModelTest, BatchesReplayedOnTheOldRowsGiveTheModelsRows) {
    // When r@x at 30 joins p@x below q@x, the rows q, p become p, q: row 1 is relocated with
    // destination 0, and one more message is buried. When r2@x leaves a conversation of three, the
    // row remains at 0 and is just updated, although its newest message left is from 20 and q@x is
    // from 25.
    const std::vector<BatchCase> cases = {
        {"older reply to a shown conversation", true, {{"p@x", 10}, {"q@x", 20}}, {{"r@x", 5, "p@x"}}, {}, 0, 0, 1, 0, 1},
        {"newer reply moves its conversation up", true, {{"p@x", 10}, {"q@x", 20}}, {{"r@x", 30, "p@x"}}, {}, 0, 0, 0, 1, 1},
        {"newer reply to the top conversation stays", true, {{"p@x", 10}, {"q@x", 20}}, {{"r@x", 30, "q@x"}}, {}, 0, 0, 1, 0, 1},
        {"two messages of a new conversation", true, {{"p@x", 10}}, {{"n@x", 20}, {"m@x", 25, "n@x"}}, {}, 1, 0, 0, 0, 1},
        {"new messages between rows", true, {{"p@x", 10}, {"q@x", 30}}, {{"a@x", 20}, {"b@x", 40}, {"c@x", 5}}, {}, 3, 0, 0, 0, 0},
        {"only message of a conversation leaves", true, {{"p@x", 10}, {"q@x", 20}}, {}, {"p@x"}, 0, 1, 0, 0, 0},
        {"newest of three leaves, the row stays", true, {{"p@x", 10}, {"r1@x", 20, "p@x"}, {"r2@x", 30, "p@x"}, {"q@x", 25}}, {}, {"r2@x"}, 0, 0, 1, 0, -1},
        {"flat add and remove", false, {{"p@x", 10}, {"q@x", 20}}, {{"a@x", 15}}, {}, 1, 0, 0, 0, 0},
        {"flat removal of two", false, {{"p@x", 10}, {"q@x", 20}, {"s@x", 30}}, {}, {"p@x", "s@x"}, 0, 2, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshLibrary(std::string("Batch-") + c.name);
        auto before = add(c.before);
        makeModel(c.threads);
        // Taken before the announcement, since the batch's removed, relocated and updated paths
        // use this old numbering.
        auto oldRows = rowIdentities();
        uint64_t buried = mall->threadedCount();
        recorder.clear();
        if (!c.added.empty()) {
            // The import runs first, as the argument of the call, so the messages are in the
            // library by the time the model hears of them.
            announce(MiniMallSourceMessagesAdded, add(c.added));
        } else {
            std::vector<mail::MFLibraryMessageRef> leaving;
            // messageID() has angle brackets and the table has none, so the first and last
            // characters are cut off: "<p@x>" has five characters, and substr(1, 3) gives p@x.
            for (const auto& m : before)
                if (std::find(c.removed.begin(), c.removed.end(), m->messageID().substr(1, m->messageID().size() - 2)) != c.removed.end()) leaving.push_back(m);
            // The messages are not taken out of the library; the notification alone makes the
            // model drop them.
            announce(MiniMallSourceMessagesCompacted, leaving);
        }
        // Fatal, because the first batch is read just below. It also says that an announcement of
        // several messages gives one batch, not one for each message.
        ASSERT_EQ(recorder.batches.size(), 1u);
        EXPECT_EQ(recorder.count(kMiniMallMessageCountWillChange), 1u);
        const auto& batch = *recorder.batches[0];
        EXPECT_EQ(batch.insertedIndexPaths.size(), c.inserted);
        EXPECT_EQ(batch.removedIndexPaths.size(), c.removedRows);
        EXPECT_EQ(batch.updatedIndexPaths.size(), c.updated);
        EXPECT_EQ(batch.relocatedIndexPaths.size(), c.relocated);
        // Each relocated row has to arrive somewhere, so both sets have the same size.
        EXPECT_EQ(batch.destinationIndexPaths.size(), c.relocated);
        // The casts come before the subtraction: the counts are unsigned, and a conversation that
        // shrinks must give -1 and not a huge number.
        EXPECT_EQ(static_cast<int64_t>(mall->threadedCount()) - static_cast<int64_t>(buried), c.buriedDelta);
        // Updated paths are in the old numbering too. A row that leaves or moves is not also
        // reported as updated, so an owner can redraw updated rows without asking whether they are
        // still there.
        for (const auto& p : batch.updatedIndexPaths) {
            EXPECT_FALSE(batch.removedIndexPaths.count(p) || batch.relocatedIndexPaths.count(p));
            EXPECT_LT(p.row(), static_cast<int64_t>(oldRows.size()));
        }
        auto now = rowIdentities();
        EXPECT_EQ(applyBatch(oldRows, batch, now), now);
        // Despite their names, both counts are rows; buried messages are not included.
        EXPECT_EQ(batch.startingMessageCount, oldRows.size());
        EXPECT_EQ(batch.endingMessageCount, now.size());
    }
}

TEST_F(ListModelTest, MergingConversationsRemovesTheMergedRow) {
    struct Case {
        const char* name;
        std::vector<Mail> mails;
        // The first conversation is merged into the second, so the second one's ID survives.
        std::string from, into; // Message-IDs naming the conversations
        size_t rowsAfter;
        // False where no row changes, in which case no batch is expected at all.
        bool changes;
    };
    const std::vector<Case> cases = {
        {"older into newer", {{"a@x", 10}, {"b@x", 20}, {"c@x", 30}}, "a@x", "b@x", 2, true},
        {"newer into older", {{"a@x", 10}, {"b@x", 20}, {"c@x", 30}}, "c@x", "a@x", 2, true},
        {"into a conversation not shown", {{"a@x", 10}, {"b@x", 20}}, "a@x", "zz@x", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshLibrary(std::string("Merge-") + c.name);
        auto added = add(c.mails);
        makeModel(true);
        // Takes the real conversation ID from the imported message. An ID that is not among the
        // mails, such as zz@x, gives a number that stands for a conversation outside the list.
        auto conversationOf = [&](const std::string& id) -> int64_t {
            for (const auto& m : added)
                if (m->messageID() == "<" + id + ">") return m->conversationID();
            return 987654321; // a conversation the list does not show
        };
        auto oldRows = rowIdentities();
        // A merge moves messages between rows and loses none. Merging one of three single rows
        // into another turns 3 rows with 0 buried into 2 rows with 1 buried, and the sum stays 3.
        size_t messages = oldRows.size() + mall->threadedCount();
        recorder.clear();
        MiniMallSourceChange change;
        // No messages are attached; the model has to find the ones concerned by the old
        // conversation ID.
        change.oldConversationID = conversationOf(c.from);
        change.conversationID = conversationOf(c.into);
        postMiniMallSourceNotification(MiniMallSourceConversationHasMerged, sources[0].get(), change);
        auto now = rowIdentities();
        EXPECT_EQ(now.size(), c.rowsAfter);
        EXPECT_EQ(now.size() + mall->threadedCount(), messages);
        EXPECT_EQ(recorder.batches.size(), c.changes ? 1u : 0u);
        if (!recorder.batches.empty()) {
            const auto& batch = *recorder.batches[0];
            // The batch names the conversation that disappeared, so an owner can carry over what
            // it keeps under the old ID.
            EXPECT_TRUE(batch.mergedConversations.containsIndex(static_cast<uint64_t>(change.oldConversationID)));
            // Old identities of the merged conversation read as the new one.
            for (auto& id : oldRows)
                if (id == change.oldConversationID) id = change.conversationID;
            // With a@x merged into b@x, the old rows C, B, A first read C, B, B. The batch must
            // then take out one of the two, leaving C, B as in the model.
            EXPECT_EQ(applyBatch(oldRows, batch, now), now);
        }
        for (const auto& m : added) EXPECT_EQ(placesOf(m->libraryID()), 1u);
    }
}

TEST_F(ListModelTest, ACopyOfAShownMessageChangesNoRow) {
    add({{"d@x", 1, "", "Dup", true, 0}});
    makeModel(true, 2);
    auto rows = rowIdentities();
    recorder.clear();
    // The copy comes from the second source, whose mailbox was empty at load time. It joins the
    // row of the copy already shown, so there is nothing for an owner to insert or redraw.
    announce(MiniMallSourceMessagesAdded, add({{"d@x", 1, "", "Dup", true, 1}}), 1);
    EXPECT_TRUE(recorder.batches.empty());
    EXPECT_EQ(rowIdentities(), rows);
}

// A conversation whose newer copy of an older message comes to head it (the
// copy preferred as it arrives, or left alone when the other copy goes): its
// row shows that copy, and the conversation can still leave message by
// message.
TEST_F(ListModelTest, ACopyThatComesToHeadItsConversationIsWhatTheRowShows) {
    // The cases reach the same state by different ways: the copy wins at load, wins when
    // announced, or is left as the sole copy of b@x.
    struct Case {
        const char* name;
        bool preferHigherUID;   // as a message list prefers its copies
        bool copyAnnounced;     // the copy arrives after the load, else is loaded
        const char* firstLeaving; // compacted before the rest, if any
    };
    const std::vector<Case> cases = {
        {"preferred copy loaded", true, false, nullptr},
        {"preferred copy added", true, true, nullptr},
        {"the other copy leaves", false, false, "b@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshLibrary(std::string("Head-") + c.name);
        // b@x is older than a@x in the inbox; its copy in the archive is newer.
        auto inbox = add({{"a@x", 30}, {"b@x", 10, "a@x"}});
        std::vector<mail::MFLibraryMessageRef> copy;
        // At minute 40 the copy is newer than a@x at 30, while the inbox copy at 10 is older.
        // Which copy stands for b@x therefore decides which message heads the conversation.
        if (!c.copyAnnounced) copy = add({{"b@x", 40, "a@x", "Lunch", true, 1}});
        // Built by hand, because makeModel() loads at once and the preference between copies has
        // to be set before the load.
        mall = MessageMiniMall::initWithObserverTag(&recorder, kMiniMallTagMessageList);
        if (c.preferHigherUID) {
            mall->setDuplicatePreferenceComparator([](const mail::MFMessageInfo& a, const mail::MFMessageInfo& b) {
                // A negative result puts the first argument ahead, so the copy with the higher uid
                // is preferred.
                return a.uid() > b.uid() ? -1 : a.uid() < b.uid() ? 1 : 0;
            });
        }
        for (size_t i = 0; i < 2; ++i) {
            sources.push_back(std::make_shared<LibrarySource>(library, mailboxes[i], true));
            mall->addSource(sources.back());
        }
        mall->ensureWeHaveLoadedMessages();
        if (c.copyAnnounced) {
            copy = add({{"b@x", 40, "a@x", "Lunch", true, 1}});
            announce(MiniMallSourceMessagesAdded, copy, 1);
        }
        // Fatal, because copy[0] is used from here on.
        ASSERT_EQ(copy.size(), 1u);
        std::vector<mail::MFLibraryMessageRef> rest = {inbox[0], inbox[1], copy[0]};
        if (c.firstLeaving) {
            // Just the inbox copy of b@x leaves. Its message is still in the conversation through
            // the archive copy, which now has to take the head.
            announce(MiniMallSourceMessagesCompacted, {inbox[1]}, 0);
            rest = {inbox[0], copy[0]};
        }
        // Gives the uid and mailbox of the single row, or 0, 0 if there is not exactly one row.
        // The message hash would not do here, as both copies share it.
        auto head = [&]() -> std::pair<uint32_t, uint32_t> {
            std::lock_guard lock(mall->modelLock());
            if (!mall->messageInfoSet_ || mall->messageInfoSet_->count() != 1) return {0, 0};
            auto row = mall->messageInfoSet_->messageInfoAtIndex(0);
            return {row->uid(), row->mailboxID()};
        };
        const auto shown = std::make_pair(copy[0]->libraryID(), mailboxes[1]->mailboxID());
        EXPECT_EQ(head(), shown) << "one row, showing the copy";
        // The wrong head is already reported above. Going on would add failures that merely follow
        // from it, so the loop moves to the next case.
        if (head() != shown) continue;

        // Leaving one by one, newest first: the last one takes the row along.
        recorder.clear();
        // Takes from the back: the archive copy first, then the inbox copy of b@x if it is still
        // there, and a@x last.
        for (size_t left = rest.size(); left > 0; --left) {
            // Each message is announced by the source it was loaded from: 1 for the archive copy,
            // 0 for the inbox ones.
            announce(MiniMallSourceMessagesCompacted, {rest[left - 1]}, rest[left - 1] == copy[0] ? 1 : 0);
            rest.pop_back();
        }
        EXPECT_EQ(mall->messageCount(), 0u);
        EXPECT_EQ(mall->threadedCount(), 0u);
        ASSERT_FALSE(recorder.batches.empty());
        // The last batch takes out one row, so the row was still there for the last message and
        // was not dropped earlier.
        EXPECT_EQ(recorder.batches.back()->removedIndexPaths.size(), 1u);
    }
}

TEST_F(ListModelTest, NotificationsOfAForeignSourceOrBeforeLoadingChangeNothing) {
    add({{"p@x", 10}});
    makeModel(true);
    // Made like the model's own source but never added to it, so nothing but the sender tells the
    // model that the news is not its concern.
    auto foreign = std::make_shared<LibrarySource>(library, mailboxes[1], true);
    recorder.clear();
    MiniMallSourceChange change;
    for (auto& m : add({{"x@x", 20, "", "Lunch", true, 1}})) change.messages.push_back(m);
    postMiniMallSourceNotification(MiniMallSourceMessagesAdded, foreign.get(), change);
    // Even the name of a coming change is absent, so the source is checked before anything is
    // posted.
    EXPECT_TRUE(recorder.names.empty());

    // Removing while nothing is loaded: nothing is posted.
    mall->reload();
    {
        std::lock_guard lock(mall->modelLock());
        // Puts the model in the state before a load. The lock is held around the call, as in the
        // other places here that reach into the model's internals.
        mall->_purgeCachedMessageInfosWithReason("test");
    }
    recorder.clear();
    // Calls the removal step directly to see its result: with nothing loaded there is no batch, so
    // it returns null.
    EXPECT_EQ(mall->_removeMessages(change.messages), nullptr);
    EXPECT_TRUE(recorder.names.empty());
}

TEST_F(ListModelTest, WorkWaitsWhileSuspendedAndRunsInOrderAfterResume) {
    add({{"p@x", 10}});
    makeModel(true);
    recorder.clear();
    mall->suspend();
    // The mail is imported at once; just the model's reaction to the news waits.
    announce(MiniMallSourceMessagesAdded, add({{"a@x", 20}}));
    announce(MiniMallSourceMessagesAdded, add({{"b@x", 30}}));
    EXPECT_TRUE(recorder.batches.empty());
    mall->resume();
    // The held work is carried out as the main loop runs, so the loop is run until both batches
    // are in, for five seconds at most.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return recorder.batches.size() == 2; }, std::chrono::seconds(5)));
    // a@x at 20 is newer than p@x at 10, so it arrives as row 0. Two separate batches also show
    // that held announcements are not merged into one.
    EXPECT_EQ(recorder.batches[0]->insertedIndexPaths, (MMIndexPathSet{TVIndexPath::indexPathForRowInSection(0, 0)}));
    EXPECT_EQ(rowIdentities().size(), 3u);
}

TEST_F(ListModelTest, FlagChangesAreTrackedByRowBelowTwentyFive) {
    std::vector<Mail> mails;
    for (int i = 0; i < 25; ++i) mails.push_back({"m" + std::to_string(i) + "@x", i});
    auto added = add(mails);
    makeModel(false);
    struct Case {
        size_t count;
        mail::MFFlagsDictionary flags;
        // Numbers of notifications, not of rows: one notification for flag changes can cover 24
        // rows.
        size_t rowChanges, fullReloads;
    };
    // At 24 messages the model names the rows, and at 25 it posts a general load notification
    // instead. The draft flag causes neither, though three messages changed.
    for (const auto& c : std::vector<Case>{{24, {{"MessageIsRead", true}}, 1, 0},
                                           {25, {{"MessageIsRead", true}}, 0, 1},
                                           {3, {{"MessageIsDraft", true}}, 0, 0}}) {
        SCOPED_TRACE(c.count);
        recorder.clear();
        MiniMallSourceChange change;
        change.messages.assign(added.begin(), added.begin() + static_cast<long>(c.count));
        change.changedFlags = c.flags;
        postMiniMallSourceNotification(MiniMallSourceMessageFlagsChanged, sources[0].get(), change);
        EXPECT_EQ(recorder.count(kMiniMallMessagesAtIndexesChanged), c.rowChanges);
        EXPECT_EQ(recorder.count(kMiniMallDidLoadMessages), c.fullReloads);
        if (c.rowChanges) {
            // The list is flat, so each changed message has a row of its own and the number of
            // paths equals the number of messages.
            EXPECT_EQ(recorder.flagChanges[0]->indexPaths.size(), c.count);
        }
    }
}

TEST_F(ListModelTest, RemovingTheCurrentMessageProposesTheNextOne) {
    auto added = add({{"a@x", 10}, {"b@x", 20}, {"c@x", 30}});
    makeModel(false);
    // The middle message, so there is a neighbour on both sides when it goes.
    mall->setCurrentMessage(added[1]);
    recorder.clear();
    announce(MiniMallSourceMessagesCompacted, {added[1]});
    ASSERT_EQ(recorder.removedCurrent.size(), 1u);
    EXPECT_EQ(recorder.removedCurrent[0]->removedMessage, added[1]);
    // The model proposes; it does not change its current message itself.
    EXPECT_EQ(mall->currentMessage(), added[1]);
}

TEST_F(ListModelTest, DeletingAllWithoutRowsStillTellsOfACurrentMessageThatIsGone) {
    auto added = add({{"a@x", 10}});
    makeModel(false);
    mall->setCurrentMessage(added[0]);
    mall->markAllMessagesAsDeletedOrArchived(0);
    ASSERT_EQ(recorder.removedCurrent.size(), 1u);
    // Asked again with no rows left: no row change, but the owner hears
    // again that what it shows is not in the list.
    recorder.clear();
    // The current message is still set after the first call, because the model leaves that choice
    // to its owner. That is why it can be reported a second time.
    mall->markAllMessagesAsDeletedOrArchived(0);
    EXPECT_EQ(recorder.count(kMiniMallMessageCountDidChange), 0u);
    ASSERT_EQ(recorder.removedCurrent.size(), 1u);
    EXPECT_EQ(recorder.removedCurrent[0]->removedMessage, added[0]);
}

TEST_F(ListModelTest, RemovingAllSourcesPostsOneChangeWithoutARecord) {
    add({{"a@x", 10}});
    makeModel(true);
    recorder.clear();
    mall->removeAllSources();
    EXPECT_EQ(recorder.count(kMiniMallMessageCountDidChange), 1u);
    // The change is posted without a row record. An owner therefore has to cope with a missing
    // record and cannot count on row paths for every change.
    EXPECT_TRUE(recorder.batches.empty());
    EXPECT_TRUE(mall->sources().empty());
    // The comparator goes along with the sources, and a model without one has nothing to load.
    EXPECT_FALSE(mall->comparator());
    recorder.clear();
    mall->removeAllSources();
    // With no sources left, a second call changes nothing and posts nothing.
    EXPECT_TRUE(recorder.names.empty());
}

// ---- Loading records of several sources ----------------------------------------

// A threading source over records made by the test (no library).
class RecordListSource : public GenericSource {
public:
    RecordListSource(uint32_t mailbox, std::vector<mail::MFMessageInfoRef> records, bool threads = true)
        : mailbox_(mailbox), records_(std::move(records)), threads_(threads) {}
    // Gives the same records on each call, whatever the criterion, so the model's rows depend on
    // these records and on the order of the sources.
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion*) override {
        return records_;
    }
    bool shouldThreadConversations() override { return threads_; }
    bool representsMailboxID(uint32_t id) override { return id == mailbox_; }

private:
    uint32_t mailbox_;
    std::vector<mail::MFMessageInfoRef> records_;
    bool threads_;
};

// The uid and mailbox name one copy, and the message hash says which message it is a copy of. A
// conversation of 0 means that it belongs to none.
mail::MFMessageInfoRef record(uint32_t uid, uint32_t mailbox, int64_t message, int64_t conversation, uint32_t date) {
    auto r = std::make_shared<mail::MFMessageInfo>();
    r->setUid(uid, true);
    r->setMailboxID(mailbox);
    r->setMessageIDHash(message);
    r->setConversationHash(conversation);
    r->setDateReceivedInterval(date);
    return r;
}

using RowKey = std::pair<uint32_t, uint32_t>; // uid, mailbox

// Loads a model with one source per inner list, in that order, and returns its rows as keys. An
// empty threads list makes each source thread; otherwise it needs one entry per source.
std::vector<RowKey> loadedRows(const std::vector<std::vector<mail::MFMessageInfoRef>>& perSource,
                               uint64_t* buried = nullptr, const std::vector<bool>& threads = {}) {
    auto mall = MessageMiniMall::initWithObserverTag(nullptr, kMiniMallTagMessageList);
    for (size_t i = 0; i < perSource.size(); ++i)
        mall->addSource(std::make_shared<RecordListSource>(static_cast<uint32_t>(i + 1), perSource[i],
                                                           threads.empty() || threads[i]));
    mall->ensureWeHaveLoadedMessages();
    std::vector<RowKey> out;
    std::lock_guard lock(mall->modelLock());
    for (const auto& row : mall->messageInfoSet_->uniqueMessageInfos()) out.emplace_back(row->uid(), row->mailboxID());
    if (buried) *buried = mall->threadedCount();
    return out;
}

struct SpreadLoadCase {
    const char* name;
    // A fixed seed gives the same records on each run, so a failure can be repeated. The values
    // are reduced with % because the standard fixes the output of mt19937 but not that of its
    // distributions.
    unsigned seed;
    size_t sources;
    size_t perSource;
    int conversations; // drawn from 1..conversations
    // 0 means something else: each source then gets dates later than those of the source before.
    uint32_t dates;    // drawn from 0..dates-1: few dates give many ties
    // 0 makes no copies. The first source never has any, as there is nothing loaded before it.
    int copyEvery;     // every n-th record of a later source copies an earlier message
};

// A conversation spread over several sources is one row headed by its newest
// message, wherever that message was loaded from: the rows a later source's
// messages take over from an earlier source's leave, and no other row does.
// Against a plain reckoning: each message is its first copy loaded, each
// conversation its first message in the standard order.
TEST(ListModelLoadTest, ConversationsSpreadOverSourcesGiveOneRowHeadedByTheirNewestMessage) {
    runloop::RunLoop::setMainThread();
    const std::vector<SpreadLoadCase> cases = {
        {"two sources, long conversations", 1, 2, 300, 40, 1000, 0},
        {"three sources, short conversations, copies", 2, 3, 400, 300, 5000, 7},
        {"four sources, many date ties, copies", 3, 4, 250, 60, 20, 3},
        {"later sources newer throughout", 4, 3, 200, 50, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.seed);
        std::vector<std::vector<mail::MFMessageInfoRef>> perSource(c.sources);
        std::vector<mail::MFMessageInfoRef> loaded; // in load order
        uint32_t uid = 0;
        for (size_t s = 0; s < c.sources; ++s) {
            for (size_t k = 0; k < c.perSource; ++k) {
                auto mailbox = static_cast<uint32_t>(s + 1);
                mail::MFMessageInfoRef r;
                // Raised before use and never reset, so uids start at 1 and are unique across the
                // sources.
                ++uid;
                if (c.copyEvery && s > 0 && k % static_cast<size_t>(c.copyEvery) == 0) {
                    // A copy of an earlier source's message: same message, conversation and date.
                    const auto& of = loaded[random() % loaded.size()];
                    r = record(uid, mailbox, of->messageIDHash(), of->conversationHash(), of->dateReceivedInterval());
                } else {
                    // With no date range, each source's dates lie after the one before.
                    uint32_t date = c.dates ? random() % c.dates : static_cast<uint32_t>(s * 1000 + random() % 1000);
                    // Starts at 1, because 0 would mean no conversation.
                    int64_t conversation = 1 + static_cast<int64_t>(random() % static_cast<unsigned>(c.conversations));
                    r = record(uid, mailbox, 1000000 + uid, conversation, date);
                }
                perSource[s].push_back(r);
                loaded.push_back(r);
            }
        }
        std::map<int64_t, mail::MFMessageInfoRef> messageRep;      // message -> its first copy
        std::map<int64_t, mail::MFMessageInfoRef> conversationHead; // conversation -> its first message
        for (const auto& r : loaded) {
            // A later copy counts for nothing: emplace keeps the first one. The copy has the same
            // conversation and date, so skipping it cannot hide a newer head.
            if (!messageRep.emplace(r->messageIDHash(), r).second) continue;
            auto [head, made] = conversationHead.emplace(r->conversationHash(), r);
            // Replaces the head only if the new message comes strictly before it, so an equal one
            // leaves the earlier loaded message in place.
            if (!made && mail::MessageInfoComparator(*r, *head->second) < 0) head->second = r;
        }
        std::vector<mail::MFMessageInfoRef> heads;
        for (const auto& [conversation, head] : conversationHead) heads.push_back(head);
        // std::sort promises no order for equal elements, so the expected rows count on the
        // comparator telling heads of the same date apart.
        std::sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) { return mail::MessageInfoComparator(*a, *b) < 0; });
        std::vector<RowKey> expected;
        for (const auto& h : heads) expected.emplace_back(h->uid(), h->mailboxID());

        uint64_t buried = 0;
        EXPECT_EQ(loadedRows(perSource, &buried), expected);
        // Each distinct message is either the head of its conversation or buried: 600 messages in
        // 40 conversations would leave 560 buried.
        EXPECT_EQ(buried, messageRep.size() - conversationHead.size());
    }
}

// Where the row a later source's message takes over also stands for a copy
// of its message in another conversation, the copy keeps the row; rows of the
// same load that leave alone around it still leave.
TEST(ListModelLoadTest, ARowThatALaterSourceTakesOverKeepsACopyFromAnotherConversation) {
    runloop::RunLoop::setMainThread();
    const int64_t m = 500, a = 1, b = 2, d = 3, e = 4;
    // The record with uid 1 heads conversation a at first. The second source's copy joins its row,
    // and the third source then brings uid 3, which is newer and takes a over.
    std::vector<std::vector<mail::MFMessageInfoRef>> perSource = {
        {record(1, 1, m, a, 10), record(4, 1, 600, d, 30), record(6, 1, 700, e, 5)},
        // The same message in conversation b: one row holds both copies.
        {record(2, 2, m, b, 10)},
        // Newer messages of a, d and e: each heads its conversation's row.
        {record(5, 3, 900, d, 40), record(3, 3, 800, a, 20), record(7, 3, 901, e, 6)},
    };
    uint64_t buried = 0;
    // Dates 40, 20, 10 and 6 give the order. uid 2 stays as the row of conversation b, while the
    // rows of uids 4 and 6 go because newer messages now head d and e.
    EXPECT_EQ(loadedRows(perSource, &buried), (std::vector<RowKey>{{5, 3}, {3, 3}, {2, 2}, {7, 3}}));
    // Buried are uids 4, 6 and 1. There are six distinct messages and four rows, but message m
    // counts twice here: its copy uid 1 is buried in a while uid 2 shows in b.
    EXPECT_EQ(buried, 3u);
    // A source that does not thread between them keeps its rows where they are.
    perSource.insert(perSource.begin() + 1, {record(8, 9, 950, 0, 15)});
    // The flat record has date 15, so it falls between the rows of 20 and 10. The other rows keep
    // their order, and nothing more is buried.
    EXPECT_EQ(loadedRows(perSource, &buried, {true, false, true, true}),
              (std::vector<RowKey>{{5, 3}, {3, 3}, {8, 9}, {2, 2}, {7, 3}}));
    EXPECT_EQ(buried, 3u);
}

TEST(MMRowsChangedContextTest, ChangesAndDescription) {
    MMRowsChangedContext c;
    c.mergedConversations.addIndex(5);
    // A merge alone moves no row, so it does not count as a change by itself.
    EXPECT_FALSE(c.hasChanges());
    c.updatedIndexPaths.insert(TVIndexPath::indexPathForRowInSection(2, 0));
    EXPECT_TRUE(c.hasChanges());
    // Empty sets read (none), and a path prints its section first, so row 2 of section 0 reads
    // [0,2].
    EXPECT_EQ(c.description(),
              "MMRowsChangedContext removed:(none), inserted:(none), updated:{[0,2]}, relocated:(none), "
              "destination:(none), mergedConversations:{5}");
    auto copy = c.copy();
    EXPECT_EQ(copy->updatedIndexPaths, c.updatedIndexPaths);
}

} // namespace
} // namespace tessel::quillon
