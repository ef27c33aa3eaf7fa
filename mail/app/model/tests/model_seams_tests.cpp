// Where the parts of the message model meet: the flag keys the list model
// reacts to, a searching source seen through the plain source protocol, the
// search source keeping its messages across a library-skipping search, a
// criterion source re-keying merged conversations, unread counts honouring a
// source's filter, a failed commit dropping the counts it had adjusted, and
// the fetch notifications carrying their context records to observers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/generic_source.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_mini_mall_observer.h"
#include "mail/app/model/search_services.h"
#include "mail/app/search/library_search_source.h"
#include "mail/app/model/unread_counts.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using mail::MFLibraryMessageRef;
using mail::MFMailboxUidRef;

// Conversations join by Message-ID across the whole library, which lasts the
// whole run: each case's message IDs carry the case's own account name.
std::string caseTag;

std::vector<uint8_t> rfc822(int n, const std::string& references = "") {
    std::string text = "From: a" + std::to_string(n) + "@example.net\r\nTo: me@example.net\r\nSubject: s" +
                       std::to_string(n) + "\r\nMessage-ID: <m" + std::to_string(n) + caseTag + "@example.net>\r\n";
    // The header is left out altogether when no reference is given, so such a message names no
    // other message to join.
    if (!references.empty()) text += "References: <" + references + ">\r\n";
    // The empty line ends the headers. Every message carries the same date, so no case can tell
    // two of them apart by it.
    text += "Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\nbody\r\n";
    return {text.begin(), text.end()};
}

// Wraps a plain pointer without owning it: the aliasing constructor is given an empty owner, so
// nothing is deleted when the result goes away. The criterion must therefore outlive each copy of
// the returned reference.
mail::MFMessageCriterionRef borrowed(const mail::MFMessageCriterion* criterion) {
    return mail::MFMessageCriterionRef(mail::MFMessageCriterionRef{}, criterion);
}

// A source over one mailbox of the library that honours the criteria it is
// asked with, as the mailbox source does.
class BoxSource : public GenericSource {
public:
    // The mailbox must not be null, as most answers below read it without a check. The threads
    // flag is what shouldThreadConversations returns, so a case chooses it here.
    BoxSource(mail::MFMailMessageLibraryRef library, MFMailboxUidRef mailbox, bool threads)
        : library_(std::move(library)), mailbox_(std::move(mailbox)), threads_(threads) {}

    // A null criterion lists the whole mailbox. Otherwise both conditions must hold, so the caller
    // can narrow the list but never reach into another mailbox.
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion* c) override {
        auto criterion = mail::MFMessageCriterion::criterionForMailbox(*mailbox_);
        // The borrowed criterion lives only inside the compound built here, which is gone when the
        // method returns, while the caller still holds the original.
        if (c) criterion = mail::MFMessageCriterion::andCompoundCriterionWithCriteria({criterion, borrowed(c)});
        std::vector<mail::MFMessageInfoRef> out;
        for (auto& info : library_->copyMessageInfosMatchingCriterion(criterion.get()))
            if (!info->deleted()) out.push_back(info);
        return out;
    }
    // Gives only the messages that match and does not widen the answer to the rest of their
    // conversations. That is enough for cases whose criterion already covers the whole mailbox.
    std::vector<mail::MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const mail::MFMessageCriterion* c) override {
        return copyMessageInfosMatchingCriterion(c);
    }
    // The caching hint is ignored: each call asks the library by ID, and a null record gives a
    // null message.
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info, bool) override {
        return info ? library_->messageWithLibraryID(info->uid()) : nullptr;
    }
    // The source keeps no cache of its own, so this also goes to the library and may give a
    // message that was never asked for before.
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) override {
        return messageForMessageInfoCacheIfNotAlready(info, false);
    }
    // Mailboxes are compared by ID, so two references to one mailbox match even if they are
    // different objects. Null matches nothing.
    bool representsMailboxUid(const MFMailboxUidRef& m) override { return m && m->mailboxID() == mailbox_->mailboxID(); }
    bool representsMailboxID(uint32_t id) override { return id == mailbox_->mailboxID(); }
    int32_t correspondingType() override { return mailbox_->type(); }
    bool shouldThreadConversations() override { return threads_; }
    bool shouldShowUnreadCount() override { return true; }
    std::vector<MFMailboxUidRef> mailboxUids() const override { return {mailbox_}; }
    mail::MFMailMessageLibraryRef library() const override { return library_; }

    // Lets a case announce a merge that never took place in the library. The new conversation ID
    // comes first and the old one second, the same order in which listeners receive them.
    void merged(int64_t conversationID, int64_t oldConversationID) {
        postConversationMerged(conversationID, oldConversationID);
    }

private:
    mail::MFMailMessageLibraryRef library_;
    MFMailboxUidRef mailbox_;
    bool threads_;
};

// A box source that also searches.
class SearchingBoxSource : public BoxSource, public MiniMallSearchWrapper {
public:
    using BoxSource::BoxSource;
    // Starts nothing and has no progress to report. The two search methods exist to complete the
    // search protocol, and only the flag below changes what the model sees.
    SearchProgressRef searchForMessagesUsingSearchContext(const SourceSearchContextRef&) override { return nullptr; }
    bool isSearching() const override { return searching; }
    void performSynchronousLocalSearchUsingContext(const SourceSearchContextRef&) override {}
    // Set directly by the case; flipping it posts no notification.
    bool searching = false;
};

// What a list model tells its owner.
class Recorder : public MessageMiniMallObserver {
public:
    // Each callback appends the notification's name, so names keeps the order of arrival across
    // all kinds and count() can tell how often one came.
    void miniMallMessageCountWillChange(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& n) override {
        names.push_back(n.name);
    }
    void miniMallStartFetch(const MessageMiniMallNotification& n) override {
        names.push_back(n.name);
        // The name is recorded even when the context is absent or of another type. A case can then
        // tell a notification that lost its context from one that never came.
        if (auto c = n.context<MMStartFetchContext>()) startContexts.push_back(c);
    }
    void miniMallFinishedFetch(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallDidLoadMessages(const MessageMiniMallNotification& n) override { names.push_back(n.name); }
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification& n) override {
        names.push_back(n.name);
        // The same split as for the start of a fetch: the name always, the context only when it is
        // there.
        if (auto c = n.context<MMGrowingFetchContext>()) growingContexts.push_back(c);
    }
    void miniMallDidFinishSearch(const MessageMiniMallNotification& n) override { names.push_back(n.name); }

    // Counts exact matches since names was last cleared, including what loading the model
    // produced.
    size_t count(const std::string& name) const { return static_cast<size_t>(std::count(names.begin(), names.end(), name)); }

    std::vector<std::string> names;
    std::vector<std::shared_ptr<MMStartFetchContext>> startContexts;
    std::vector<std::shared_ptr<MMGrowingFetchContext>> growingContexts;
};

// What a source told its listeners.
struct Heard {
    // Guards posts, because a source may post from its own queue while the test's thread is
    // polling count().
    std::mutex mu;
    struct Post {
        std::string name;
        // Only the number of messages is kept, so a recorded post holds no message alive.
        size_t messages;
        int64_t conversationID, oldConversationID;
    };
    std::vector<Post> posts;
    // The listener holds this object by plain pointer, so it must not be called once this object
    // is gone. It copies what it needs under the lock, as the arguments are only references.
    void listen(GenericSource& source) {
        source.addSourceChangeListener(GenericSource::SourceChangeListener(
            [this](const std::string& name, const std::vector<mail::MFMailMessageRef>& m, const mail::MFFlagsDictionary&,
                   int64_t conversationID, int64_t oldConversationID) {
                std::lock_guard lock(mu);
                posts.push_back({name, m.size(), conversationID, oldConversationID});
            }));
    }
    // Takes the lock itself, so it can be polled from waitFor but must not be called by code that
    // already holds mu.
    size_t count(const std::string& name) {
        std::lock_guard lock(mu);
        return static_cast<size_t>(
            std::count_if(posts.begin(), posts.end(), [&](const Post& p) { return p.name == name; }));
    }
};

// Gives each case an inbox of its own in the shared library. The model is made only by cases that
// call makeModel, and TearDown allows for its absence.
class ModelSeamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the thread that runs the test the main thread for the run loop, before the library
        // or a model is used.
        runloop::RunLoop::setMainThread();
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // The library is the process's: each case lists an account of its own.
        static int cases = 0;
        // The counter is static and outlives the fixture, which is built anew for each case. The
        // first case gets "seams1", the second "seams2", and so on.
        const std::string account = "seams" + std::to_string(++cases);
        // Must come before the first add(), because rfc822 puts the tag in each Message-ID. An old
        // tag would join this case's messages to the conversations of the case before.
        caseTag = "." + account;
        inbox = library->mailboxUidForAccountPath(account, "INBOX", mail::kMFMailboxTypeInbox);
    }
    void TearDown() override {
        // The recorder is a member of the fixture and ends with it, so the model must stop telling
        // it first. A case without a model leaves mall null.
        if (mall) mall->removeObserver(&recorder);
        // The shared manager lives on after the case, so its work is given time to finish before
        // the next case begins.
        MailChangeManager::sharedChangeManager()->waitUntilIdle(5);
    }

    // Imports count messages numbered from first: add(1, 3) makes m1 to m3 with the remote IDs r1
    // to r3. Calls within one case need ranges that do not overlap if their messages are to be
    // distinct.
    std::vector<MFLibraryMessageRef> add(int first, int count, uint64_t flags = 0, const std::string& references = "") {
        std::vector<mail::MFMessageImport> imports;
        for (int i = 0; i < count; ++i)
            imports.push_back({rfc822(first + i, references), "r" + std::to_string(first + i), flags, std::nullopt});
        auto added = library->addMessages(imports, *inbox);
        // An ASSERT cannot be used in a function that returns a value, so a failed import is
        // reported here and gives an empty list.
        EXPECT_TRUE(added.ok());
        return added.ok() ? added.value() : std::vector<MFLibraryMessageRef>{};
    }

    // The recorder is attached when the model is made, before it has a source, so the
    // notifications of the first load are recorded too. A case that counts names must clear them
    // first.
    void makeModel(MiniMallSourceRef source) {
        mall = MessageMiniMall::initWithObserverTag(&recorder, kMiniMallTagMessageList);
        mall->addSource(source);
        mall->ensureWeHaveLoadedMessages();
    }

    mail::MFMailMessageLibraryRef library;
    MFMailboxUidRef inbox;
    Recorder recorder;
    MessageMiniMallRef mall;
};

// ---- The list model -----------------------------------------------------------

TEST_F(ModelSeamsTest, TheEnginesFlagKeysRedrawTheChangedRows) {
    auto added = add(1, 3);
    auto source = std::make_shared<BoxSource>(library, inbox, false);
    makeModel(source);
    struct Case {
        const char* key;
        size_t rowChanges;
    };
    // Three keys must redraw rows and the draft key must not. The zero row shows that the model
    // picks by key and does not redraw on every flag change.
    for (const auto& c : std::vector<Case>{{mail::MessageIsFlagged, 1},
                                           {mail::MessageIsRead, 1},
                                           {mail::MFMessageNumberOfAttachmentsChanged, 1},
                                           {mail::MessageIsDraft, 0}}) {
        SCOPED_TRACE(c.key);
        // Drops what the load and the earlier rounds recorded, so the count below belongs to this
        // key alone.
        recorder.names.clear();
        MiniMallSourceChange change;
        change.messages.assign(added.begin(), added.end());
        // One key at a time, so a redraw can only be due to that key.
        change.changedFlags = {{c.key, true}};
        // Posted in the source's name without changing any flag in the library, so the model
        // reacts to the notification alone.
        postMiniMallSourceNotification(MiniMallSourceMessageFlagsChanged, source.get(), change);
        // All three messages are in the change, yet one notification is expected for them together
        // and not one for each row.
        EXPECT_EQ(recorder.count(kMiniMallMessagesAtIndexesChanged), c.rowChanges);
    }
}

TEST_F(ModelSeamsTest, ASearchingSourceIsSeenThroughTheSourceProtocol) {
    auto searching = std::make_shared<SearchingBoxSource>(library, inbox, false);
    auto plain = std::make_shared<BoxSource>(library, inbox, false);
    // Starts with a source that has no search side, so the first answer shows that such a source
    // counts as not searching.
    makeModel(plain);
    EXPECT_FALSE(mall->areAnySourcesSearching());
    mall->addSource(searching);
    EXPECT_FALSE(mall->areAnySourcesSearching());
    // Nothing is posted after the flip, so the model must ask the source at the time of the call
    // and not rely on an answer kept from addSource.
    searching->searching = true;
    EXPECT_TRUE(mall->areAnySourcesSearching());
}

// ---- Sources ----------------------------------------------------------------

TEST_F(ModelSeamsTest, ASearchSkippingTheLibraryKeepsTheListedMessages) {
    add(1, 3);
    auto source = LibrarySearchSource::initWithLibraryPrimarySources(library, {});
    ASSERT_TRUE(source);
    Heard heard;
    heard.listen(*source);

    auto local = std::make_shared<MutableSourceSearchContext>();
    local->setCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox));
    // Runs to its end before returning, so the three messages can be counted on the next line
    // without waiting.
    source->performSynchronousLocalSearchUsingContext(local);
    ASSERT_EQ(source->messageCount(), 3u);
    // Its end is told on the source's queue, after it returned.
    ASSERT_TRUE(testing::waitFor([&] { return heard.count(MiniMallSourceDidFinishSearch) == 1u; }, std::chrono::seconds(10)));

    // As a conversation loading its older messages asks: the server only.
    auto remote = std::make_shared<MutableSourceSearchContext>();
    // No message in the library has this Message-ID. If the search below did replace the listed
    // messages, the count would fall from 3 to 0.
    remote->setCriterion(std::make_shared<mail::MFMessageCriterion>(
        mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, "missing@example.net", mail::H_MESSAGE_ID));
    remote->setShouldSkipLocalSearch(true);
    source->searchForMessagesUsingSearchContext(remote);
    // The listener's count adds up over the whole case, so the second search is finished when it
    // reaches 2.
    ASSERT_TRUE(testing::waitFor([&] { return heard.count(MiniMallSourceDidFinishSearch) == 2u; }, std::chrono::seconds(10)));
    EXPECT_EQ(source->messageCount(), 3u);
    // The count alone could hide a removal followed by a reload; the absence of this post shows
    // that no messages were dropped on the way.
    EXPECT_EQ(heard.count(MiniMallSourceMessagesCompacted), 0u);

    // A search of the library replaces them once the old search is
    // cleared, as the search screen clears it before each search.
    auto none = std::make_shared<MutableSourceSearchContext>();
    // The same criterion as before but without the skip, so the skip is what separates the 3 kept
    // above from the 0 expected below.
    none->setCriterion(remote->criterion());
    source->searchForMessagesUsingSearchContext(nullptr);
    source->searchForMessagesUsingSearchContext(none);
    ASSERT_TRUE(testing::waitFor([&] { return heard.count(MiniMallSourceDidFinishSearch) == 3u; }, std::chrono::seconds(10)));
    EXPECT_EQ(source->messageCount(), 0u);
}

TEST_F(ModelSeamsTest, ACriterionSourceReKeysMergedConversationsWithoutReloading) {
    auto added = add(1, 2);
    // Threading is on here, since the case is about conversations.
    auto base = std::make_shared<BoxSource>(library, inbox, true);
    // The criterion covers the whole mailbox, so both messages are listed and neither can leave
    // the source by failing to match.
    auto source = CriterionSource::initWithSourceCriterion(base, mail::MFMessageCriterion::criterionForMailbox(*inbox));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->messageCount(), 2u);
    int64_t oldID = source->copyMessageInfos().front()->conversationHash();
    // A zero ID would not name a conversation that could be merged, so the case stops here.
    ASSERT_NE(oldID, 0);
    // The new ID only has to differ from the old one.
    const int64_t newID = oldID + 7777;
    Heard heard;
    heard.listen(*source);

    // Posted by the base source while the listener sits on the criterion source, so the post has
    // to pass through the latter. The checks follow without a wait, so it must arrive within this
    // call.
    base->merged(newID, oldID);

    EXPECT_EQ(heard.count(MiniMallSourceDidReload), 0u) << "reloaded instead of re-keying";
    ASSERT_EQ(heard.count(MiniMallSourceConversationHasMerged), 1u);
    {
        std::lock_guard lock(heard.mu);
        for (const auto& p : heard.posts) {
            if (p.name != MiniMallSourceConversationHasMerged) continue;
            EXPECT_EQ(p.conversationID, newID);
            EXPECT_EQ(p.oldConversationID, oldID);
        }
    }
    // The first record is known to have carried the old ID, so at least one must now carry the new
    // one. None may keep the old ID, or the list would still show the conversation under its
    // former key.
    size_t rekeyed = 0;
    for (const auto& info : source->copyMessageInfos()) {
        EXPECT_NE(info->conversationHash(), oldID);
        if (info->conversationHash() == newID) ++rekeyed;
    }
    EXPECT_GE(rekeyed, 1u);
}

// ---- Unread counts ---------------------------------------------------------

TEST_F(ModelSeamsTest, AnUnreadCountOfASourceHonoursItsCriterion) {
    add(1, 3);
    // Number 10 keeps this message's IDs apart from those of m1 to m3. The mailbox now holds four
    // unread messages, one of them flagged.
    add(10, 1, mail::kMFMessageFlagFlagged);
    auto base = std::make_shared<BoxSource>(library, inbox, false);
    auto flagged = CriterionSource::initWithSourceCriterion(base, mail::MFMessageCriterion::flaggedMessageCriterion());
    ASSERT_TRUE(flagged);
    EXPECT_FALSE(base->criterion());
    ASSERT_TRUE(flagged->criterion());
    // Asked through the base type, the source must give the same criterion object, since the
    // manager knows sources only through that type.
    MiniMallSource& asSource = *flagged;
    EXPECT_EQ(asSource.criterion(), flagged->criterion());

    auto manager = MailChangeManager::sharedChangeManager();
    EXPECT_EQ(manager->unreadCountForSource(base), 4u);
    // The expected count comes from the mailbox and the criterion directly, not through the
    // source. It must be below 4, or a source whose filter was ignored would pass as well.
    uint64_t expected = manager->unreadCountForMailboxCriteria(inbox, flagged->criterion());
    EXPECT_LT(expected, 4u);
    EXPECT_EQ(manager->unreadCountForSource(flagged), expected);
    // Sources with different criteria are counted one by one; a source
    // without one does not take part in the comparison.
    auto whole = CriterionSource::initWithSourceCriterion(base, mail::MFMessageCriterion::criterionForMailbox(*inbox));
    ASSERT_TRUE(whole);
    uint64_t wholeCount = manager->unreadCountForSource(whole);
    // The two criteria differ, so the counts are added and a message that matches both is counted
    // in each.
    EXPECT_EQ(manager->unreadCountForSources({whole, flagged}), wholeCount + expected);
    // The base alone counts 4, but it has no criterion, so the result is the flagged count and not
    // 4 plus that count.
    EXPECT_EQ(manager->unreadCountForSources({base, flagged}), expected);
}

// Marks messages read; its commit always fails without touching the library.
class FailingReadChange : public MCSChange {
public:
    // The stores are gathered once, before the change is finalized, because stores() and
    // URLStrings() answer from them. Messages without a mailbox are kept but add no store.
    static std::shared_ptr<FailingReadChange> make(std::vector<MFLibraryMessageRef> messages) {
        std::shared_ptr<FailingReadChange> c(new FailingReadChange());
        c->messages_ = std::move(messages);
        for (const auto& m : c->messages_)
            if (m->mailbox()) c->stores_.insert(m->library()->storeForMailbox(*m->mailbox()));
        c->setFinalized();
        return c;
    }
    // Matches records to messages by library ID and files them under the read key. The record's
    // own read flag is left as it was, and records without info are passed over.
    MCSMessageChanges applyPendingChangeToObjects(const MCSObjects& objects) override {
        MCSMessageChanges changes;
        for (const auto& object : objects)
            for (const auto& m : messages_) {
                const auto& info = object.messageInfo();
                if (info && info->uid() == m->libraryID()) addObjectToSetForKey(changes, object, MCSChangeSetReadMessages);
            }
        return changes;
    }
    // Reports failure every time, which drives the manager down the path this case is about.
    bool commit() override { return false; }
    bool revert() override { return true; }
    bool isRevertible() override { return true; }
    std::set<std::string> URLStrings() override {
        std::set<std::string> urls;
        for (const auto& s : stores_) urls.insert(s->mailbox()->URLString());
        return urls;
    }
    MCSStoreSet stores() override { return stores_; }
    MCSAccountSet accounts() override { return {}; }
    std::string localizedErrorDescription() override { return ""; }
    std::string localizedErrorTitle() override { return ""; }
    std::string localizedChangeDescription() override { return "Mark read"; }
    int64_t localizedChangeDescriptionPriority() override { return 0; }
    // Gives a finalized change with just the messages of one mailbox, or null when none of them is
    // there.
    std::shared_ptr<MCSChange> copyChangeSetForFullPath(const std::string& path) override {
        std::vector<MFLibraryMessageRef> part;
        for (const auto& m : messages_)
            if (m->mailbox() && MCSMailboxFullPath(*m->mailbox()) == path) part.push_back(m);
        return part.empty() ? nullptr : make(part);
    }
    // Takes one off for each message, whatever the criterion: a count of 3 with one message
    // becomes 2. The size is made signed before it is negated, since negating the unsigned value
    // would wrap to a huge number.
    uint64_t adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion*) override {
        return MFAddClamped(count, -static_cast<int64_t>(messages_.size()));
    }
    std::optional<MCSMessageSet> messagesSet() override { return MCSMessageSet(messages_.begin(), messages_.end()); }
    std::string description() override { return "FailingReadChange"; }

private:
    std::vector<MFLibraryMessageRef> messages_;
    MCSStoreSet stores_;
};

TEST_F(ModelSeamsTest, AFailedCommitDropsThePostChangeCountsOfItsMailboxes) {
    auto messages = add(1, 3);
    // A manager of its own, so pausing it does not hold up the shared one and its pending list
    // holds only this case's change.
    auto manager = MailChangeManager::init();
    // Asked once before the change is added, to fix the starting count that the later answers are
    // measured against.
    ASSERT_EQ(manager->unreadCountForMailbox(inbox), 3u);
    // Paused so that the change stays pending long enough for the adjusted count to be seen;
    // otherwise the commit could fail before the next line asks.
    manager->pause();
    manager->addChange(FailingReadChange::make({messages[0]}));
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), 2u) << "the pending change adjusts the count";
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(10));
    EXPECT_TRUE(manager->pendingChanges().empty());
    // Nothing changed in the library, so nothing else reports the mailbox.
    EXPECT_EQ(manager->unreadCountForMailbox(inbox), 3u);
}

// ---- Fetch notifications ----------------------------------------------------

TEST_F(ModelSeamsTest, FetchNotificationsCarryTheirContexts) {
    auto source = std::make_shared<BoxSource>(library, inbox, false);
    makeModel(source);
    auto activity = mail::MFActivityMonitor::create();
    // With the growing option one call must produce both a start notification and a growing one,
    // each with its own context.
    mall->trackFetchVisibleMailboxActivityOptions(inbox, activity, kMiniMallTrackFetchGrowsWindow);
    // An ASSERT, because the next line indexes the list. The same goes for the check before back()
    // below.
    ASSERT_EQ(recorder.startContexts.size(), 1u);
    EXPECT_EQ(recorder.startContexts[0]->monitor, activity);
    ASSERT_FALSE(recorder.growingContexts.empty());
    // The model has a single source, so its section is 0 and no other section may be listed as
    // growing.
    EXPECT_EQ(recorder.growingContexts.back()->growingFetchSections, std::set<uint64_t>{0});
}

} // namespace
} // namespace tessel::quillon
