// The library search source over a real library and a real search manager:
// contexts that start nothing, batches of superseded searches, results that
// follow the store, conversation flags, and the
// capabilities of a source without primary sources.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/search/library_search_source.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Pending changes of the shared change manager outlive a case: each case's
// messages have Message-IDs of their own.
std::string caseTag;

mail::MFMessageImport imported(const std::string& messageID, const std::string& subject, int64_t date, uint64_t flags = 0) {
    std::string text = "From: ann@example.com\r\nTo: me@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + messageID +
                       caseTag + ">\r\n\r\nHello\r\n";
    mail::MFMessageImport m;
    m.rfc822.assign(text.begin(), text.end());
    m.flags = flags;
    m.dateReceived = date;
    return m;
}

mail::MFMessageCriterionRef subjectContains(const std::string& text) {
    return std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierContains, text,
                                                      mail::H_SUBJECT);
}

MutableSourceSearchContextRef contextFor(mail::MFMessageCriterionRef criterion, bool allMail = false) {
    auto context = std::make_shared<MutableSourceSearchContext>();
    // Contexts compare by their text and terms too, as the search screen's do.
    context->setSearchText(criterion ? criterion->description() : "");
    context->setSearchTerms(std::vector<std::string>{"term"});
    context->setCriterion(std::move(criterion));
    context->setShouldSearchAllMail(allMail);
    context->setShouldSuppressErrors(true);
    return context;
}

struct Heard {
    std::string name;
    std::set<uint32_t> ids;
};

class LibrarySearchSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        static int cases = 0;
        caseTag = "." + std::to_string(++cases);
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("librarysearch"));
        ASSERT_TRUE(opened.ok());
        lib = *opened;
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        work = lib->mailboxUidForAccountPath("acct", "Work", mail::kMFMailboxTypeOrdinary);
        auto a = lib->addMessages({imported("1@lss", "Budget one", 100), imported("2@lss", "Lunch", 200),
                                   imported("3@lss", "Budget two", 300)},
                                  *inbox);
        ASSERT_TRUE(a.ok());
        inboxMessages = *a;
        ASSERT_TRUE(lib->addMessages({imported("4@lss", "Budget elsewhere", 400)}, *work).ok());
        source = makeSource({MailboxSource::initWithMailbox(inbox, lib)});
        source->setProtectedDataAvailable(true);
    }
    void TearDown() override {
        openQueue();
        // Work a source queued may still post after the case: it no longer
        // reaches the case's lists.
        for (auto& [s, token] : listeners) s->removeSourceChangeListener(token);
        listeners.clear();
        // Changes of this case's library end with it: a committed change
        // would otherwise apply to the next case's records of the same IDs,
        // as the model drops them once it has reloaded.
        auto manager = MailChangeManager::sharedChangeManager();
        while (manager->pauseCount() > 0) manager->resume();
        EXPECT_TRUE(manager->waitUntilIdle(30));
        manager->purgeCommittedChanges();
        source.reset();
        lib.reset();
    }

    LibrarySearchSourceRef makeSource(std::vector<MiniMallSourceRef> primary) {
        auto s = LibrarySearchSource::initWithLibraryPrimarySources(lib, std::move(primary));
        auto token = s->addSourceChangeListener([this](const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                          const mail::MFFlagsDictionary&) {
            Heard h{name, {}};
            for (const auto& m : messages)
                if (auto lm = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m)) h.ids.insert(lm->libraryID());
            std::lock_guard guard(mutex);
            heard.push_back(std::move(h));
        });
        listeners.emplace_back(s, token);
        return s;
    }
    std::vector<Heard> heardSoFar() {
        std::lock_guard guard(mutex);
        return heard;
    }
    void forget() {
        std::lock_guard guard(mutex);
        heard.clear();
    }
    bool heardName(const std::string& name) {
        for (const auto& h : heardSoFar())
            if (h.name == name) return true;
        return false;
    }
    // Everything the source queued before has been posted: a conversation
    // flag change always posts, from the same serial queue.
    void drain(const LibrarySearchSourceRef& s) {
        const int64_t marker = 0x7eadbeef;
        auto before = heardSoFar().size();
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            ConversationFlagsChanged, nullptr,
            prim::dict({{kConversationFlagsChangedConversationIdKey, marker}, {kConversationFlagsChangedFlagsKey, 0}}));
        ASSERT_TRUE(testing::waitFor([&] {
            auto now = heardSoFar();
            for (size_t i = before; i < now.size(); ++i)
                if (now[i].name == MiniMallSourceMessageFlagsChanged && now[i].ids.empty()) return true;
            return false;
        }));
        (void)s;
        forget();
    }
    // One source's work queue, watched through the marker post that drain()
    // uses: held on it until opened, or waited for behind what it queued.
    void watchQueue(const LibrarySearchSourceRef& s) {
        auto token = s->addSourceChangeListener([this](const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                                       const mail::MFFlagsDictionary&) {
            if (name != MiniMallSourceMessageFlagsChanged || !messages.empty()) return;
            std::unique_lock lock(gateMutex);
            ++markersSeen;
            gateChanged.notify_all();
            if (!holdNextMarker) return;
            holdNextMarker = false;
            gateChanged.wait_for(lock, 30s, [&] { return gateOpen; });
        });
        listeners.emplace_back(s, token);
    }
    void passMarker(bool hold) {
        std::unique_lock lock(gateMutex);
        holdNextMarker = hold;
        gateOpen = !hold;
        const int before = markersSeen;
        lock.unlock();
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            ConversationFlagsChanged, nullptr,
            prim::dict({{kConversationFlagsChangedConversationIdKey, int64_t{0x7eadbeef}}, {kConversationFlagsChangedFlagsKey, 0}}));
        lock.lock();
        ASSERT_TRUE(gateChanged.wait_for(lock, 30s, [&] { return markersSeen > before; }));
    }
    // A source a case is done with no longer reaches its lists nor the
    // queue gate: a later source's hold would otherwise be taken by it.
    void stopListening(const LibrarySearchSourceRef& s) {
        std::erase_if(listeners, [&](const auto& entry) {
            if (entry.first != s) return false;
            s->removeSourceChangeListener(entry.second);
            return true;
        });
    }
    void holdQueue() { passMarker(true); }
    void waitForQueue() { passMarker(false); }
    void openQueue() {
        std::lock_guard lock(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    }

    void waitForFinish() {
        ASSERT_TRUE(testing::waitFor([&] { return heardName(MiniMallSourceDidFinishSearch); }, 20s));
        EXPECT_FALSE(source->isSearching());
    }
    std::set<uint32_t> idsOf(const std::vector<mail::MFLibraryMessageRef>& messages) {
        std::set<uint32_t> ids;
        for (const auto& m : messages) ids.insert(m->libraryID());
        return ids;
    }
    std::set<uint32_t> resultIDs() {
        std::set<uint32_t> ids;
        for (const auto& info : source->copyMessageInfos()) ids.insert(info->uid());
        return ids;
    }

    std::mutex mutex;
    std::vector<Heard> heard;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool holdNextMarker = false, gateOpen = true;
    int markersSeen = 0;
    std::vector<std::pair<LibrarySearchSourceRef, uint64_t>> listeners;
    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox, work;
    std::vector<mail::MFLibraryMessageRef> inboxMessages;
    LibrarySearchSourceRef source;
};

TEST_F(LibrarySearchSourceTest, SearchesWithinItsPrimarySourcesAndEqualContextsStartNothing) {
    auto context = contextFor(subjectContains("Budget"));
    auto progress = source->searchForMessagesUsingSearchContext(context);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(progress->identifier());
    waitForFinish();
    auto budget = std::set<uint32_t>{inboxMessages[0]->libraryID(), inboxMessages[2]->libraryID()};
    EXPECT_EQ(resultIDs(), budget);
    EXPECT_EQ(source->messageCount(), 2u);
    // The batches came as added messages before the end.
    auto events = heardSoFar();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, MiniMallSourceDidFinishSearch);
    std::set<uint32_t> added;
    for (const auto& h : events)
        if (h.name == MiniMallSourceMessagesAdded) added.insert(h.ids.begin(), h.ids.end());
    EXPECT_EQ(added, budget);

    EXPECT_FALSE(source->searchForMessagesUsingSearchContext(context)) << "the held context";
    EXPECT_FALSE(source->searchForMessagesUsingSearchContext(contextFor(subjectContains("Budget")))) << "an equal one";
    EXPECT_FALSE(source->isSearching());

    // All mail: the other mailbox too.
    forget();
    ASSERT_TRUE(source->searchForMessagesUsingSearchContext(contextFor(subjectContains("Budget"), true)));
    waitForFinish();
    EXPECT_EQ(source->messageCount(), 3u);
}

TEST_F(LibrarySearchSourceTest, ClearingPostsTheResultsAsRemovedButTheSynchronousClearPostsNothing) {
    ASSERT_TRUE(source->searchForMessagesUsingSearchContext(contextFor(subjectContains("Budget"))));
    waitForFinish();
    drain(source);
    EXPECT_FALSE(source->searchForMessagesUsingSearchContext(nullptr));
    EXPECT_EQ(source->messageCount(), 0u);
    ASSERT_TRUE(testing::waitFor([&] { return heardName(MiniMallSourceMessagesCompacted); }));
    EXPECT_EQ(heardSoFar().front().ids,
              (std::set<uint32_t>{inboxMessages[0]->libraryID(), inboxMessages[2]->libraryID()}));

    // The synchronous search has its results when it returns.
    source->performSynchronousLocalSearchUsingContext(contextFor(subjectContains("Lunch")));
    EXPECT_EQ(resultIDs(), std::set<uint32_t>{inboxMessages[1]->libraryID()});
    drain(source);
    source->performSynchronousLocalSearchUsingContext(nullptr);
    EXPECT_EQ(source->messageCount(), 0u);
    drain(source); // asserts only the marker came: nothing was posted
}

TEST_F(LibrarySearchSourceTest, BatchesOfAnotherSearchAreDropped) {
    auto progress = source->searchForMessagesUsingSearchContext(contextFor(subjectContains("Budget")));
    ASSERT_TRUE(progress);
    waitForFinish();
    drain(source);
    // An identifier of the same value is not the search's identifier.
    auto lunch = lib->messagesMatchingCriterion(subjectContains("Lunch").get());
    source->searchManagerFoundMessagesForSearchWithIdentifierShouldWait(lunch, std::make_shared<const int64_t>(*progress->identifier()),
                                                                       true);
    source->searchManagerFoundMessagesForSearchWithIdentifierShouldWait(lunch, progress->identifier(), false);
    EXPECT_EQ(source->messageCount(), 2u);
    drain(source);
    // A finish of a search that is not held changes nothing either.
    source->searchManagerFinishedSearchWithIdentifier(std::make_shared<const int64_t>(5));
    drain(source);
}

// A batch handed over just before the search was replaced or cleared waits
// on the source's queue; when it runs its search is gone, and its messages
// must not come back into the emptied results.
TEST_F(LibrarySearchSourceTest, ABatchQueuedBeforeTheSearchChangedIsDroppedWhenItRuns) {
    struct Case {
        const char* name;
        const char* next; // none: the search is cleared
        std::set<uint32_t> results;
    };
    const Case cases[] = {
        {"replaced", "Lunch", {inboxMessages[1]->libraryID()}},
        {"cleared", nullptr, {}},
    };
    auto stale = lib->messagesMatchingCriterion(subjectContains("Budget").get());
    ASSERT_FALSE(stale.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = makeSource({MailboxSource::initWithMailbox(inbox, lib)});
        s->setProtectedDataAvailable(true);
        watchQueue(s);
        holdQueue();
        forget();
        // The search's own batches wait behind the held queue, so it holds
        // its identifier until the queue opens.
        ASSERT_TRUE(s->searchForMessagesUsingSearchContext(contextFor(subjectContains("Budget"))));
        auto held = s->searchIdentifier();
        ASSERT_TRUE(held);
        s->searchManagerFoundMessagesForSearchWithIdentifierShouldWait(stale, held, false);
        if (c.next) ASSERT_TRUE(s->searchForMessagesUsingSearchContext(contextFor(subjectContains(c.next))));
        else EXPECT_FALSE(s->searchForMessagesUsingSearchContext(nullptr));
        openQueue();
        if (c.next) ASSERT_TRUE(testing::waitFor([&] { return heardName(MiniMallSourceDidFinishSearch); }, 20s));
        waitForQueue();

        std::set<uint32_t> results;
        for (const auto& info : s->copyMessageInfos()) results.insert(info->uid());
        EXPECT_EQ(results, c.results);
        std::set<uint32_t> staleAdded;
        for (const auto& h : heardSoFar())
            if (h.name == MiniMallSourceMessagesAdded)
                for (const auto& m : stale)
                    if (h.ids.count(m->libraryID())) staleAdded.insert(m->libraryID());
        EXPECT_TRUE(staleAdded.empty()) << "posted to the model as added";
        stopListening(s);
    }
}

TEST_F(LibrarySearchSourceTest, ResultsFollowAddedFlaggedAndCompactedMail) {
    auto unreadBudget = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {subjectContains("Budget"), mail::MFMessageCriterion::unreadMessageCriterion()});
    ASSERT_TRUE(source->searchForMessagesUsingSearchContext(contextFor(unreadBudget)));
    waitForFinish();
    ASSERT_EQ(source->messageCount(), 2u);
    drain(source);

    // New mail that matches, in a primary source's mailbox; the other
    // mailbox's is not of this search.
    auto three = lib->addMessages({imported("5@lss", "Budget three", 500)}, *inbox);
    ASSERT_TRUE(three.ok());
    ASSERT_TRUE(lib->addMessages({imported("6@lss", "Budget work", 600)}, *work).ok());
    ASSERT_TRUE(testing::waitFor([&] { return source->messageCount() == 3u; }));
    drain(source);
    EXPECT_EQ(source->messageCount(), 3u);

    // Read now, so no longer matching: still among the results.
    auto one = inboxMessages[0];
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsRead, true}}, {one}));
    drain(source);
    EXPECT_EQ(source->messageCount(), 3u);
    // A flag change that keeps it matching is passed on.
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsFlagged, true}}, {inboxMessages[2]}));
    ASSERT_TRUE(testing::waitFor([&] {
        for (const auto& h : heardSoFar())
            if (h.name == MiniMallSourceMessageFlagsChanged && h.ids.count(inboxMessages[2]->libraryID())) return true;
        return false;
    }));

    ASSERT_TRUE(lib->compactMessages({inboxMessages[2]}));
    ASSERT_TRUE(testing::waitFor([&] { return source->messageCount() == 2u; }));
    EXPECT_EQ(resultIDs(), (std::set<uint32_t>{one->libraryID(), three->front()->libraryID()}));
}

TEST_F(LibrarySearchSourceTest, StoreChangesCountOnlyWithASearchAndProtectedData) {
    ASSERT_TRUE(source->searchForMessagesUsingSearchContext(contextFor(subjectContains("Budget"))));
    waitForFinish();
    source->setProtectedDataAvailable(false);
    drain(source);
    ASSERT_TRUE(lib->addMessages({imported("7@lss", "Budget late", 700)}, *inbox).ok());
    ASSERT_TRUE(lib->compactMessages({inboxMessages[0]}));
    drain(source);
    EXPECT_EQ(source->messageCount(), 2u);
    // Turning it on again asks the model to reload.
    source->setProtectedDataAvailable(true);
    EXPECT_TRUE(testing::waitFor([&] { return heardName(MiniMallSourceDidReload); }));

    // A source that holds no search ignores the store.
    auto idle = makeSource({MailboxSource::initWithMailbox(inbox, lib)});
    idle->setProtectedDataAvailable(true);
    ASSERT_TRUE(lib->addMessages({imported("8@lss", "Budget idle", 800)}, *inbox).ok());
    drain(idle);
    EXPECT_EQ(idle->messageCount(), 0u);
}

TEST_F(LibrarySearchSourceTest, ConversationFlagsReachTheFoundMessagesUnderOneKey) {
    ASSERT_TRUE(source->searchForMessagesUsingSearchContext(contextFor(subjectContains("Budget"))));
    waitForFinish();
    drain(source);
    auto target = inboxMessages[2];
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        ConversationFlagsChanged, nullptr,
        prim::dict({{kConversationFlagsChangedConversationIdKey, target->conversationID()},
                    {kConversationFlagsChangedFlagsKey, static_cast<int64_t>(MFConversationFlagMute)}}));
    ASSERT_TRUE(testing::waitFor([&] {
        for (const auto& h : heardSoFar())
            if (h.name == MiniMallSourceMessageFlagsChanged && h.ids == std::set<uint32_t>{target->libraryID()}) return true;
        return false;
    }));
    auto info = target->copyMessageInfo();
    info->setUid(target->libraryID(), true);
    auto cached = source->cachedMessageForMessageInfo(info);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->conversationFlags(), MFConversationFlagMute);
    EXPECT_EQ(source->messageForMessageID("<3@lss" + caseTag + ">"), cached);
    EXPECT_FALSE(source->messageForMessageID("<2@lss" + caseTag + ">")) << "not a result";
}

TEST_F(LibrarySearchSourceTest, APendingDeletionLeavesTheResultsAtOnce) {
    ASSERT_TRUE(source->searchForMessagesUsingSearchContext(contextFor(subjectContains("Budget"))));
    waitForFinish();
    drain(source);
    auto gone = inboxMessages[0];
    auto kept = inboxMessages[2];
    auto manager = MailChangeManager::sharedChangeManager();
    auto change = MailMessageChangeSet::initWithMessagesOperation(MCSMessageSet{gone}, MCSDelete::initWithDeleteInPlace(true));
    ASSERT_TRUE(change);
    // Held pending: the change is not yet in the library.
    manager->pause();
    manager->addChange(change);
    auto ids = [](const std::vector<mail::MFMessageInfoRef>& infos) {
        std::set<uint32_t> out;
        for (const auto& info : infos) out.insert(info->uid());
        return out;
    };
    EXPECT_EQ(ids(source->copyMessageInfos()), std::set<uint32_t>{kept->libraryID()});
    EXPECT_EQ(ids(source->copyMessageInfosMatchingCriterion(subjectContains("Budget").get())), std::set<uint32_t>{kept->libraryID()});
    EXPECT_EQ(source->messageCount(), 2u) << "the result set itself changes when the model applies the changes";

    // Applying the pending changes takes it out of the results and tells
    // the model it is gone.
    source->applyChanges();
    ASSERT_TRUE(testing::waitFor([&] {
        for (const auto& h : heardSoFar())
            if (h.name == MiniMallSourceMessagesCompacted && h.ids == std::set<uint32_t>{gone->libraryID()}) return true;
        return false;
    }));
    EXPECT_EQ(source->messageCount(), 1u);
    manager->resume();
    ASSERT_TRUE(manager->waitUntilIdle(30));
    EXPECT_EQ(ids(source->copyMessageInfos()), std::set<uint32_t>{kept->libraryID()});
}

TEST_F(LibrarySearchSourceTest, WithoutPrimarySources) {
    auto bare = makeSource({});
    EXPECT_TRUE(bare->representsMailboxID(12345));
    EXPECT_TRUE(bare->deleteMovesToTrash());
    EXPECT_FALSE(bare->supportsArchiving());
    EXPECT_FALSE(bare->shouldArchiveByDefault());
    EXPECT_FALSE(bare->supportsFlagging());
    ASSERT_TRUE(bare->baseCriterion());
    EXPECT_EQ(bare->baseCriterion()->criterionType(), mail::kMFCriterionTypeCompound);
    EXPECT_FALSE(bare->baseCriterion()->allCriteriaMustBeSatisfied());
    EXPECT_TRUE(bare->baseCriterion()->criteria().empty());
    EXPECT_TRUE(bare->mailboxUids().empty());
    EXPECT_FALSE(bare->isSearching());
    // Sources over the same library are the same source to the model.
    EXPECT_TRUE(bare->isEqual(*source));
    EXPECT_EQ(bare->hash(), source->hash());
    EXPECT_EQ(bare->uniqueIDForStorage(), "LibrarySearchSource-MFMailMessageLibrary");
    auto description = source->diagnosticDescription();
    EXPECT_NE(description.find("    unique id                     : LibrarySearchSource-MFMailMessageLibrary\n"), std::string::npos);
    EXPECT_NE(description.find("    primary sources               : 1 sources\n"), std::string::npos);
}

} // namespace
} // namespace tessel::quillon
