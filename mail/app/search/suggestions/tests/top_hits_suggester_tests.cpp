// Top hits: the gate (phrase length, sync age, indexed share of a mailbox
// and of its 150 newest messages) and a generation over a real library and
// index: the best message comes back as a suggestion attached to its list
// model; no hit, and cancelling, end with no suggestions once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/suggestions/mf_search_top_hits_suggester.h"
#include "mail/app/search/suggestions/tests/top_hits_test_support.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "platform/base/paths.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Gives each test its own library, index, inbox and fetch dates, with a suggester working on that
// library. add() puts messages in both library and index, unindex() takes them out of the index
// only, and the gate tests count what is left.
class TopHitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests later run the main loop from this thread, so it has to be registered as the
        // main one first.
        runloop::RunLoop::setMainThread();
        store.open("top-hits/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The assertions inside open() return from open() only. Without this check a failed open
        // would go on with null handles.
        if (HasFatalFailure()) return;
        library = store.library;
        indexer = store.indexer;
        inbox = store.inbox;
        dates = store.dates;
        suggester = MFSearchTopHitsSuggester::suggester();
        suggester->setMessageLibrary(library);
    }

    std::vector<mail::MFLibraryMessageRef> add(int count, int64_t firstDate = 1'000'000) {
        std::vector<mail::MFMessageImport> imports;
        // next_ keeps counting across calls, so Message-IDs stay unique within a test. Dates rise
        // by one with each message, which makes the returned list oldest first.
        for (int k = 0; k < count; ++k) imports.push_back(topHitsMessage(next_++, "Message " + std::to_string(k), firstDate + k));
        auto added = library->addMessages(imports, *inbox);
        EXPECT_TRUE(added);
        // Indexing runs on its own, so a test that removes or counts entries must first let it
        // finish.
        indexer->waitUntilIdle();
        return added ? *added : std::vector<mail::MFLibraryMessageRef>{};
    }
    void unindex(const std::vector<mail::MFLibraryMessageRef>& messages) {
        std::vector<std::string> ids;
        // An index item is named by the message's library ID in decimal. The message itself stays
        // in the library, which is what lowers the indexed share.
        for (const auto& m : messages) ids.push_back(std::to_string(m->libraryID()));
        ASSERT_TRUE(indexer->index()->deleteSearchableItemsWithIdentifiers(ids));
    }
    bool gate(const std::string& phrase, std::string* reason) {
        return suggester->shouldGenerateTopHitsForPhraseScopeMailboxURLsOutReason(phrase, {inbox->URLString()}, reason);
    }

    // Members are destroyed in reverse order, so being first means being last to go: the suggester
    // and the other handles are released before the store resets the shared services.
    TopHitsLibrary store;
    mail::MFMailMessageLibraryRef library;
    mail::MFLibraryIndexerRef indexer;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<TopHitsFetchDates> dates;
    std::shared_ptr<MFSearchTopHitsSuggester> suggester;
    int next_ = 0;
};

TEST_F(TopHitsTest, GateOnPhraseAndSyncAge) {
    std::string reason;
    // The inbox has no fetch date yet either, but the reason names the phrase, so the length is
    // tested before the mailboxes.
    EXPECT_FALSE(gate("ab", &reason));
    EXPECT_EQ(reason, "(phrase.length < 3)");
    EXPECT_FALSE(gate("abc", &reason)) << "never fetched";
    EXPECT_EQ(reason.find("[" + inbox->URLString() + "] has not been synced since"), 0u) << reason;
    // Eight days is too old and six is recent enough, so the limit lies between the two.
    dates->setFetchDateForSource(daysAgo(8), inbox->URLString());
    EXPECT_FALSE(gate("abc", &reason));
    EXPECT_NE(reason.find("has not been synced since"), std::string::npos);
    dates->setFetchDateForSource(daysAgo(6), inbox->URLString());
    EXPECT_TRUE(gate("abc", &reason)) << "an empty mailbox passes: " << reason;
    EXPECT_TRUE(suggester->shouldGenerateTopHitsForPhraseScopeMailboxURLsOutReason("abc", {}, nullptr)) << "no mailboxes at all";
}

TEST_F(TopHitsTest, GateOnIndexedShareOfASmallMailbox) {
    dates->setFetchDateForSource(daysAgo(1), inbox->URLString());
    auto messages = add(100);
    // Removing 25 of 100 leaves exactly 75 %, and the share has to be above that. With 100
    // messages the mailbox is smaller than the 150 looked at as recent, so there is no second
    // check of the newest.
    unindex({messages.begin(), messages.begin() + 25});
    std::string reason;
    EXPECT_FALSE(gate("abc", &reason)) << "75 % is not above 75 %";
    EXPECT_EQ(reason, "[" + inbox->URLString() + "] only has 75/100 messages indexed (below recents limit)");
    // Brings the 25 removed entries back, so that the next removal starts from 100 and leaves 76.
    indexer->indexExistingMessages();
    indexer->waitUntilIdle();
    unindex({messages.begin(), messages.begin() + 24});
    EXPECT_TRUE(gate("abc", &reason)) << reason;
}

TEST_F(TopHitsTest, GateOnIndexedShareOfALargeMailboxAndItsNewest) {
    dates->setFetchDateForSource(daysAgo(1), inbox->URLString());
    auto messages = add(1000); // oldest first: the newest 150 are the last
    std::vector<mail::MFLibraryMessageRef> gone(messages.begin(), messages.begin() + 370);
    // Together with the 370 oldest this makes 400 removed. That leaves 600 of 1000 overall, and
    // 120 of the newest 150, which is 80 %.
    gone.insert(gone.end(), messages.end() - 30, messages.end());
    unindex(gone);
    std::string reason;
    EXPECT_TRUE(gate("abc", &reason)) << "600/1000 and 120/150: " << reason;
    // Ten more from among the newest leave 110 of 150, about 73 %, and 590 of 1000. Only the share
    // of the newest fails now.
    unindex({messages.end() - 40, messages.end() - 30});
    EXPECT_FALSE(gate("abc", &reason));
    EXPECT_EQ(reason, "[" + inbox->URLString() + "] only has 110/150 recent messages indexed");
    // Another 130 old ones leave 460 of 1000. The newest are still at 110 of 150, so both shares
    // fail, and the reason shows that the overall one is tested first.
    unindex({messages.begin() + 370, messages.begin() + 500});
    EXPECT_FALSE(gate("abc", &reason));
    EXPECT_EQ(reason, "[" + inbox->URLString() + "] only has 460/1000 messages indexed");
}

// `calls` is counted because a generation must end exactly once. An absent `suggestions` means
// none were delivered, as opposed to an empty list.
struct Delivery {
    std::mutex m;
    int calls = 0;
    bool finished = false;
    std::optional<std::vector<MFSearchSuggestionRef>> suggestions;
};

std::shared_ptr<Delivery> generate(MFSearchTopHitsSuggester& suggester, const std::string& text, gnd::GndProgressRef* progressOut = nullptr) {
    auto manager = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions(text, {});
    auto d = std::make_shared<Delivery>();
    auto progress = suggester.generateSuggestionsUsingPhraseManagerHandler(
        manager, [d](bool finished, const MFSearchSuggestionList& suggestions) {
            std::lock_guard l(d->m);
            ++d->calls;
            d->finished = finished;
            d->suggestions = suggestions;
        });
    // The handler may already have run by now, so callers should look at the delivery and not
    // assume it is still pending.
    if (progressOut) *progressOut = progress;
    return d;
}

// Takes the lock itself, so it must not be called by a thread already holding d->m: std::mutex is
// not recursive.
int calls(const std::shared_ptr<Delivery>& d) {
    std::lock_guard l(d->m);
    return d->calls;
}

TEST_F(TopHitsTest, BestMessagesComeBackAttachedToTheirListModel) {
    std::vector<mail::MFMessageImport> imports = {topHitsMessage(900, "Quarterly report", 2'000'000), topHitsMessage(901, "Lunch", 2'000'001),
                                                  topHitsMessage(902, "Report draft", 2'000'002)};
    auto added = library->addMessages(imports, *inbox);
    ASSERT_TRUE(added);
    indexer->waitUntilIdle();
    auto d = generate(*suggester, "quarterly");
    // Waits by running the main loop, so that work posted to the main thread can go ahead; simply
    // blocking here would hold it up.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return calls(d) > 0; }, 20s));
    std::lock_guard l(d->m);
    EXPECT_EQ(d->calls, 1);
    EXPECT_TRUE(d->finished);
    ASSERT_TRUE(d->suggestions);
    ASSERT_EQ(d->suggestions->size(), 1u);
    auto top = std::dynamic_pointer_cast<MFSearchTopHitsSuggestion>(d->suggestions->front());
    ASSERT_TRUE(top);
    EXPECT_EQ(top->category(), MFSearchSuggestionCategory::topHitsCategory());
    auto m = std::dynamic_pointer_cast<mail::MFLibraryMessage>(top->message());
    ASSERT_TRUE(m);
    // Only the first import contains "quarterly", and the added messages come back in import
    // order, so the hit must be entry 0.
    EXPECT_EQ(m->libraryID(), (*added)[0]->libraryID());
    EXPECT_EQ(top->rankingIndex(), 0);
    ASSERT_TRUE(top->mall());
    EXPECT_TRUE(top->mall()->containsMessage(top->message()));
    EXPECT_FALSE(suggester->topHitsQuery()) << "cleared when the handler ran";
    top->userDidInteract();
    const std::string id = std::to_string(m->libraryID());
    // The engagement reaches the index some time after the call, so the count is polled. A failed
    // read counts as 0 and is tried again.
    EXPECT_TRUE(::tessel::testing::waitFor([&] { return indexer->index()->engagementCountForIdentifier(id).valueOr(0) == 1; }));
}

TEST_F(TopHitsTest, NoHitOrShortPhraseEndWithNoSuggestions) {
    add(3);
    // "zzzzz" is long enough but matches no message; "ab" is below the three characters the gate
    // asks for. Both must end alike.
    for (const std::string phrase : {"zzzzz", "ab"}) {
        SCOPED_TRACE(phrase);
        gnd::GndProgressRef progress;
        auto d = generate(*suggester, phrase, &progress);
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return calls(d) > 0 && progress->isFinished(); }, 20s));
        // The condition is never true, so this just keeps the loop running for 100 ms, long enough
        // for a wrong second delivery to show up in the count.
        runloop::RunLoop::main().runUntil([] { return false; }, 100ms);
        std::lock_guard l(d->m);
        EXPECT_EQ(d->calls, 1);
        EXPECT_TRUE(d->finished);
        EXPECT_FALSE(d->suggestions);
    }
}

TEST_F(TopHitsTest, CancellingEndsTheGenerationOnce) {
    add(5);
    gnd::GndProgressRef progress;
    auto d = generate(*suggester, "message", &progress);
    // The search may or may not have finished when this runs, so the test checks only that there
    // is one final delivery, not what it holds.
    progress->cancel();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return calls(d) > 0; }, 20s));
    runloop::RunLoop::main().runUntil([] { return false; }, 300ms);
    std::lock_guard l(d->m);
    EXPECT_EQ(d->calls, 1);
    EXPECT_TRUE(d->finished);
}

TEST(TopHitsQueryTest, ItemsAfterCancellationAreDroppedAndTheLockStaysFree) {
    auto query = MFSeekwellTopHitsQuery::initWithSearchStringFilterQueriesKeyboardLanguageLimit("report", {}, "en", 2);
    auto set = indexfeed::IFSearchableItemAttributeSet::initWithItemContentType(indexfeed::IFContentTypeEmailMessage);
    const std::vector<indexfeed::IFSearchableItemRef> items = {std::make_shared<indexfeed::IFSearchableItem>("1", "m", set)};
    query->cancel();
    EXPECT_TRUE(query->seekwellTopHitsQueryResultFuture().isCancelled());
    EXPECT_FALSE(query->topHitSearchQuery());
    // Called twice on purpose: if the early return after cancelling kept the lock, the second call
    // would hang.
    query->searchFoundItems(items);
    query->searchFoundItems(items);
    EXPECT_TRUE(query->foundItems().empty());
    query->searchDidComplete(nullptr); // the future stays cancelled
    EXPECT_TRUE(query->seekwellTopHitsQueryResultFuture().isCancelled());
}

TEST(TopHitsQueryResultTest, IdentifiersIndexesAndCriterion) {
    auto set = indexfeed::IFSearchableItemAttributeSet::initWithItemContentType(indexfeed::IFContentTypeEmailMessage);
    MFSeekwellTopHitsQueryResult result(nullptr, {std::make_shared<indexfeed::IFSearchableItem>("12", "m", set),
                                                   std::make_shared<indexfeed::IFSearchableItem>("x7", "m", set),
                                                   std::make_shared<indexfeed::IFSearchableItem>("5", "m", set)});
    // "x7" is not a number and is left out of the identifiers, which come back as a sorted set.
    EXPECT_EQ(result.libraryIdentifiers(), (std::set<uint32_t>{5, 12}));
    // The index counts all found items, including "x7", so "5" is at 2 and not at 1.
    EXPECT_EQ(result.seekwellTopHitsIndexOfMessageLibraryID("5"), 2);
    EXPECT_EQ(result.seekwellTopHitsIndexOfMessageLibraryID("6"), kMFSearchNotFound);
    result.userDidInteractWithLibraryIdentifier("5"); // no query: nothing to tell
    auto c = MFSearchTopHitsSuggester::topHitsMessageCriterionForLibraryIdentifiers({5, 12});
    EXPECT_EQ(c->criterionType(), 23);
    EXPECT_EQ(c->qualifier(), 3);
    // The identifiers travel in a list of their own, in ascending order, so the criterion needs no
    // expression.
    EXPECT_TRUE(c->expression().empty());
    EXPECT_EQ(c->libraryIdentifiers(), (std::vector<uint32_t>{5, 12}));
}

} // namespace
} // namespace tessel::quillon
