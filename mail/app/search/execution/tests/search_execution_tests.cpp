// The search context, the results consumer and verifier, and the search
// manager's local half, over a library of the case's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "mail/app/model/mailbox_source.h"
#include "mail/app/search/execution/message_search_results_consumer.h"
#include "mail/app/search/execution/search_manager.h"
#include "mail/app/search/execution/search_results_verifier.h"
#include "mail/app/model/source_search_context.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// The defaults suit cases that look at a criterion's type alone. The identifier matters for header
// leaves, where it carries the header's name.
mail::MFMessageCriterionRef leaf(int type, std::string expression = "x", std::string identifier = {}) {
    return std::make_shared<mail::MFMessageCriterion>(type, mail::kMFCriterionQualifierContains, std::move(expression),
                                                      std::move(identifier));
}

// The number n goes into the subject, the Message-ID and the remote ID, so a caller must use
// different numbers to get distinct messages.
mail::MFMessageImport imported(int n, uint64_t flags = 0, const std::string& subject = "Budget") {
    std::string text = "From: ann@example.com\r\nTo: me@example.com\r\nSubject: " + subject + " " + std::to_string(n) +
                       "\r\nDate: Tue, 01 Oct 2024 10:00:00 +0000\r\nMessage-ID: <m" + std::to_string(n) +
                       "@search.test>\r\n\r\nHello\r\n";
    mail::MFMessageImport m;
    m.rfc822.assign(text.begin(), text.end());
    m.remoteID = std::to_string(n);
    m.flags = flags;
    // 1727776800 is the moment in the Date header, 10:00 UTC on 1 October 2024. The header stays
    // the same for every n, while the received date moves on a minute for each: message 2 gets
    // 1727776920.
    m.dateReceived = 1727776800 + n * 60;
    return m;
}

// ---- Search context ----------------------------------------------------------

MutableSourceSearchContextRef filledContext() {
    // Each call builds a new object, so a case can change one context and keep another as its
    // reference. Text, terms and criterion are set because equality fails when they are absent.
    auto c = std::make_shared<MutableSourceSearchContext>();
    c->setSearchText("budget");
    c->setSearchTerms(std::vector<std::string>{"budget"});
    c->setCriterion(mail::MFMessageCriterion::flaggedMessageCriterion());
    return c;
}

TEST(SearchContext, ANewContextHasEveryFieldAtItsZeroValue) {
    SourceSearchContext c;
    EXPECT_FALSE(c.hasSearchText());
    // These fields are absent, not empty: a list with no elements would still test as true here.
    EXPECT_FALSE(c.searchTerms());
    EXPECT_FALSE(c.criterion());
    EXPECT_FALSE(c.shouldStopSearching());
    EXPECT_FALSE(c.shouldSearchAllMail() || c.shouldSkipLocalSearch() || c.shouldSkipRemoteSearch() ||
                 c.shouldSuppressErrors());
    EXPECT_EQ(c.timeoutDelay(), 0.0);
    EXPECT_FALSE(c.currentMailboxes());
    EXPECT_FALSE(c.offset());
    EXPECT_EQ(c.hash(), 0u) << "no search text: hash 0";
    EXPECT_FALSE(c.referencedMailboxes()) << "no criterion: absent";
    EXPECT_FALSE(c.referencedConversations());
}

TEST(SearchContext, CopiesFreezeAMutableContextAndShareAnImmutableOne) {
    auto mutableContext = filledContext();
    mutableContext->setTimeoutDelay(300);
    mutableContext->setOffset(1700000000);
    // The copy has to be taken before the text changes below, otherwise the check that it still
    // reads "budget" would prove nothing.
    SourceSearchContextRef frozen = mutableContext->copy();
    EXPECT_EQ(frozen->className(), "SourceSearchContext");
    EXPECT_EQ(frozen->copy(), frozen) << "an immutable context is shared";
    EXPECT_EQ(frozen->timeoutDelay(), 300);
    EXPECT_EQ(frozen->offset(), 1700000000);
    mutableContext->setSearchText("changed");
    EXPECT_EQ(frozen->searchText(), "budget") << "later changes do not reach a copy";
    auto again = frozen->mutableCopy();
    EXPECT_EQ(again->className(), "MutableSourceSearchContext");
    EXPECT_NE(again.get(), frozen.get());
    EXPECT_TRUE(frozen->isEqual(*again));
}

TEST(SearchContext, EqualityAsksTermsTextCriterionAndAllMailOnly) {
    struct Case {
        const char* what;
        std::function<void(MutableSourceSearchContext&)> change;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same values", [](MutableSourceSearchContext&) {}, true},
        {"skip flags, time-out, mailboxes, offset", [](MutableSourceSearchContext& c) {
             c.setShouldSkipLocalSearch(true);
             c.setShouldSkipRemoteSearch(true);
             c.setShouldSuppressErrors(true);
             c.setTimeoutDelay(9);
             c.setCurrentMailboxes(std::vector<mail::MFMailboxUidRef>{});
             c.setOffset(5);
         }, true},
        {"all mail", [](MutableSourceSearchContext& c) { c.setShouldSearchAllMail(true); }, false},
        {"no terms", [](MutableSourceSearchContext& c) { c.setSearchTerms(std::nullopt); }, false},
        {"no text", [](MutableSourceSearchContext& c) { c.setSearchText(std::nullopt); }, false},
        {"no criterion", [](MutableSourceSearchContext& c) { c.setCriterion(nullptr); }, false},
        {"other text", [](MutableSourceSearchContext& c) { c.setSearchText("lunch"); }, false},
    };
    for (const auto& k : cases) {
        auto a = filledContext();
        auto b = filledContext();
        k.change(*b);
        // Both sides are copied first so that they have the same class. Comparing a mutable
        // receiver with an immutable argument is unequal by the class rule alone and would hide
        // the effect of the changed field.
        EXPECT_EQ(a->copy()->isEqual(*b->copy()), k.equal) << k.what;
    }
    // Absent on both sides is still unequal.
    auto bare1 = std::make_shared<MutableSourceSearchContext>(), bare2 = std::make_shared<MutableSourceSearchContext>();
    EXPECT_FALSE(bare1->isEqual(*bare2));
    // Identity is enough for equality even with no field set, which is why the same bare context
    // equals itself but not its twin above.
    EXPECT_TRUE(bare1->isEqual(*bare1)) << "the same object";
    // The argument must be of the receiver's class or a subclass of it.
    auto m = filledContext();
    auto frozen = m->copy();
    EXPECT_TRUE(frozen->isEqual(*m));
    EXPECT_FALSE(m->isEqual(*frozen));
}

// An empty set and an absent one mean different things: with a criterion present the sets exist
// and hold nothing, while a context without a criterion gives no set at all.
TEST(SearchContext, ACriterionNamingNothingGivesEmptyReferences) {
    auto c = filledContext();
    ASSERT_TRUE(c->referencedMailboxes());
    EXPECT_TRUE(c->referencedMailboxes()->empty());
    ASSERT_TRUE(c->referencedConversations());
    EXPECT_TRUE(c->referencedConversations()->empty());
    c->setCriterion(mail::MFMessageCriterion::criterionForConversationIDs({12, 7}));
    EXPECT_EQ(*c->referencedConversations(), (std::set<int64_t>{7, 12}));
}

// ---- Results consumer ----------------------------------------------------------

class RecordingDelegate : public SearchManagerDelegate {
public:
    // A full search makes this call on its own queue while the test thread polls the counts, so
    // what is recorded here is guarded by the mutex.
    void searchManagerFoundMessagesForSearchWithIdentifierShouldWait(SearchManager& manager, const SearchMessages& messages,
                                                                    const SearchIdentifier& identifier,
                                                                    bool shouldWait) override {
        // The sleep comes before the lock, so a slow client does not block a test that reads the
        // counts meanwhile.
        if (delay.count()) std::this_thread::sleep_for(delay);
        std::lock_guard lock(mu);
        batches.push_back(messages.size());
        waits.push_back(shouldWait);
        identifiers.push_back(identifier);
        // The hook runs with the mutex held. Since std::mutex is not recursive, a hook must not
        // call total() or finishedCount(), which would lock it again on the same thread.
        if (onBatch) onBatch(manager, identifier);
    }
    void searchManagerFinishedSearchWithIdentifier(SearchManager&, const SearchIdentifier& identifier) override {
        std::lock_guard lock(mu);
        finished.push_back(identifier);
    }
    size_t total() {
        std::lock_guard lock(mu);
        size_t n = 0;
        for (auto b : batches) n += b;
        return n;
    }
    size_t finishedCount() {
        std::lock_guard lock(mu);
        return finished.size();
    }

    // Public because tests lock it themselves when they read the vectors directly after a search
    // on another thread.
    std::mutex mu;
    std::vector<size_t> batches;
    std::vector<bool> waits;
    std::vector<SearchIdentifier> identifiers;
    std::vector<SearchIdentifier> finished;
    // Set this and the hook below before a search starts, as neither is written under the lock.
    std::chrono::milliseconds delay{0};
    std::function<void(SearchManager&, const SearchIdentifier&)> onBatch;
};

class SearchExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is opened in a directory for the test case, so messages and mailboxes added
        // here belong to this fixture's library.
        auto opened = mail::MFMailMessageLibrary::open(testing::caseDirectory("search"));
        ASSERT_TRUE(opened.ok());
        library = *opened;
        inbox = library->mailboxUidForAccountPath("acct", "INBOX", mail::kMFMailboxTypeInbox);
        delegate = std::make_shared<RecordingDelegate>();
        manager = SearchManager::initWithLibraryPrimarySources(library, {MailboxSource::initWithMailbox(inbox, library)});
        manager->setDelegate(delegate);
    }
    void TearDown() override {
        // The manager is null when SetUp stopped at a failed assertion, and TearDown still runs
        // then. Otherwise the wait lets running searches end before the fixture's library and
        // delegate are released.
        if (manager) manager->waitUntilAllSearchesAreFinished();
    }

    // Numbers run from first to first + count - 1; a second call in one test needs another first
    // to avoid repeating them. A failed assertion leaves this helper but not the test that called
    // it.
    void addMessages(int count, int first = 0) {
        std::vector<mail::MFMessageImport> all;
        for (int i = 0; i < count; ++i) all.push_back(imported(first + i));
        ASSERT_TRUE(library->addMessages(all, *inbox).ok());
    }

    // The operation is built but not started. It gives a consumer the manager to report to and a
    // state that can be cancelled, while the test plays the library and delivers messages by hand.
    std::shared_ptr<LocalSearchOperation> localOperation() {
        auto context = std::make_shared<MutableSourceSearchContext>();
        context->setCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox));
        return LocalSearchOperation::localSearchForManagerSearchContextSourcesLibrary(manager, context->copy(), std::nullopt,
                                                                                      library);
    }

    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<RecordingDelegate> delegate;
    SearchManagerRef manager;
};

TEST_F(SearchExecutionTest, TheConsumerBatchesAsTheLibraryDelivers) {
    struct Case {
        const char* what;
        std::vector<size_t> deliveries;
        std::vector<size_t> batchesWhileSearching;
        // The total stands at -1 until something is delivered, then is one above the number
        // delivered. That extra unit keeps the progress unfinished until done() is called: 110 of
        // 111 in the second row.
        int64_t completedBeforeDone, totalBeforeDone;
        size_t lastBatchAtDone; // 0: none
    };
    // One thousand deliveries of a single message. The four batches sent during the search make
    // 100 + 1 + 101 + 101 = 303, and the remaining 697 go out in one batch at done().
    std::vector<size_t> ones(1000, 1);
    const std::vector<Case> cases = {
        {"nothing found", {}, {}, 0, -1, 0},
        {"60 then 50: the loop drains the list", {60, 50}, {100, 10}, 110, 111, 0},
        {"1,000 one at a time", ones, {100, 1, 101, 101}, 303, 1001, 697},
    };
    for (const auto& k : cases) {
        auto recorder = std::make_shared<RecordingDelegate>();
        manager->setDelegate(recorder);
        MessageSearchResultsConsumer consumer(localOperation());
        // The vector holds n default-constructed references, which is enough because the case
        // checks counts and not content.
        for (size_t n : k.deliveries) consumer.newMessagesAvailable(std::vector<mail::MFLibraryMessageRef>(n));
        // The batches are read without the lock because the consumer calls its delegate on this
        // very thread, before newMessagesAvailable returns.
        EXPECT_EQ(recorder->batches, k.batchesWhileSearching) << k.what;
        EXPECT_EQ(consumer.progress()->completedUnitCount(), k.completedBeforeDone) << k.what;
        EXPECT_EQ(consumer.progress()->totalUnitCount(), k.totalBeforeDone) << k.what;
        consumer.done();
        auto expected = k.batchesWhileSearching;
        if (k.lastBatchAtDone) expected.push_back(k.lastBatchAtDone);
        EXPECT_EQ(recorder->batches, expected) << k.what;
        EXPECT_TRUE(consumer.progress()->isFinished()) << k.what;
        // With nothing found the total was -1, so the maximum gives 1: even an empty search ends
        // with one completed unit.
        EXPECT_EQ(consumer.progress()->completedUnitCount(), std::max<int64_t>(1, k.totalBeforeDone)) << k.what;
        for (bool w : recorder->waits) EXPECT_TRUE(w) << "local batches wait for the client";
    }
}

// The first batch takes 100 of the 140 messages, 100 / 3 gives a size of 33, and that leaves 7.
// The short rest is sent without waiting for done().
TEST_F(SearchExecutionTest, ASlowClientShrinksTheBatchAndACancelledSearchSendsNothing) {
    delegate->delay = 120ms;
    MessageSearchResultsConsumer slow(localOperation());
    slow.newMessagesAvailable(std::vector<mail::MFLibraryMessageRef>(140));
    EXPECT_EQ(delegate->batches, (std::vector<size_t>{100, 33, 7})) << "each slow hand-over divides the size by 3";

    auto cancelledRecorder = std::make_shared<RecordingDelegate>();
    // A separate recorder without a delay keeps the slow client's batches out of the emptiness
    // check below.
    manager->setDelegate(cancelledRecorder);
    auto operation = localOperation();
    operation->cancel();
    MessageSearchResultsConsumer cancelled(operation);
    EXPECT_TRUE(cancelled.shouldCancel());
    // 150 messages are more than the 100 at which the consumer above sent its first batch, so the
    // silence comes from the cancellation and not from a list that is still too short.
    cancelled.newMessagesAvailable(std::vector<mail::MFLibraryMessageRef>(150));
    cancelled.done();
    EXPECT_TRUE(cancelledRecorder->batches.empty());
    EXPECT_FALSE(cancelled.progress()->isFinished()) << "a cancelled search leaves its progress unfinished";
}

// ---- Results verifier ------------------------------------------------------------

TEST_F(SearchExecutionTest, TheVerifierAppliesTheChecksTheCriterionCallsFor) {
    using V = SearchResultsVerifier;
    struct Case {
        const char* what;
        mail::MFMessageCriterionRef criterion;
        bool skeleton, index;
    };
    // Type 50 stands for a leaf that header data cannot decide, and one such leaf turns the header
    // check off under an "and" as well as an "or". An index leaf does not: together with a sender
    // leaf it leaves both checks on.
    const std::vector<Case> cases = {
        {"subject header only", leaf(V::kHeaderType, "x", "Subject"), true, false},
        {"another header", leaf(V::kHeaderType, "x", "X-Mailer"), false, false},
        {"index and an uncheckable leaf", mail::MFMessageCriterion::andCompoundCriterionWithCriteria({leaf(V::kIndexSearchType), leaf(50)}), false, true},
        {"index or sender", mail::MFMessageCriterion::orCompoundCriterionWithCriteria({leaf(V::kIndexSearchType), leaf(V::kSenderType)}), true, true},
        {"every checkable type", mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
             {leaf(9), leaf(10), leaf(11), leaf(22), leaf(26), leaf(34), leaf(38), leaf(39)}), true, false},
        {"an uncheckable leaf under an or", mail::MFMessageCriterion::orCompoundCriterionWithCriteria({leaf(V::kSenderType), leaf(50)}), false, false},
    };
    for (const auto& k : cases) {
        // The constructor works out both flags from the criterion, so no message is needed to test
        // them.
        V verifier(k.criterion);
        EXPECT_EQ(verifier.verifySkeletonMessage(), k.skeleton) << k.what;
        EXPECT_EQ(verifier.verifyIndexedBySeekwell(), k.index) << k.what;
    }
}

TEST_F(SearchExecutionTest, TheVerifierDropsIndexedMessagesAndPassesTheRestThroughAnIndexLeaf) {
    auto added = library->addMessages({imported(1, SearchResultsVerifier::kIndexedMessageFlag), imported(2)}, *inbox);
    ASSERT_TRUE(added.ok());
    ASSERT_EQ(added->size(), 2u);
    SearchResultsVerifier both(mail::MFMessageCriterion::orCompoundCriterionWithCriteria(
        {leaf(SearchResultsVerifier::kIndexSearchType), leaf(SearchResultsVerifier::kSenderType)}));
    // The array is passed as a copy here, so the added messages are still there for the second
    // half of the test.
    auto kept = both.filterRemoteSearchResults(*added);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->remoteID(), "2") << "flag bit 33 drops a message without a header check";

    // Neither check: the same array comes back, not a copy.
    SearchResultsVerifier neither(leaf(50));
    std::vector<mail::MFLibraryMessageRef> given = *added;
    // The buffer's address is noted before the move. Moving a vector hands its buffer on while
    // copying allocates another, so an equal address afterwards shows that no copy was made.
    const auto* data = given.data();
    auto back = neither.filterRemoteSearchResults(std::move(given));
    EXPECT_EQ(back.data(), data);
    EXPECT_EQ(back.size(), 2u);
}

// ---- Search manager, local half -----------------------------------------------------

TEST_F(SearchExecutionTest, AFullSearchHandsTheLibrarysMatchesOverAndFinishesOnce) {
    addMessages(250);
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox));
    context->setShouldSkipRemoteSearch(true);
    auto progress = manager->fullSearchUsingSearchContext(context->copy());
    ASSERT_TRUE(progress);
    ASSERT_TRUE(progress->identifier());
    // The counts in this and later cases fit together: 3 units for the local half, 5 with the
    // server half, 0 with neither.
    EXPECT_EQ(progress->totalUnitCount(), 3) << "local half only";
    ASSERT_TRUE(testing::waitFor([&] { return delegate->finishedCount() == 1; }, 20s));
    // total() takes the delegate's mutex itself, so it has to be called before the lock below.
    EXPECT_EQ(delegate->total(), 250u);
    std::lock_guard lock(delegate->mu);
    // Identifiers are shared pointers to a number, so this compares addresses: another object
    // holding the same number would fail.
    for (const auto& id : delegate->identifiers) EXPECT_EQ(id, progress->identifier()) << "the very object of the progress";
    EXPECT_EQ(delegate->finished[0], progress->identifier());
    // The progress is waited for on its own, because the delegate's finish call does not show that
    // the progress has already reached its last unit.
    EXPECT_TRUE(testing::waitFor([&] { return progress->isFinished(); }, 5s));
}

TEST_F(SearchExecutionTest, TheLocalHalfRunsOnAQueueNamedAfterItsOperation) {
    addMessages(3);
    std::string label;
    // The hook is installed before the search starts and runs on the queue that delivers the
    // batch, so the current queue it sees is the search's own.
    delegate->onBatch = [&](SearchManager&, const SearchIdentifier&) {
        if (auto q = dispatch::Queue::current()) label = q->label();
    };
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox));
    context->setShouldSkipRemoteSearch(true);
    manager->fullSearchUsingSearchContext(context->copy());
    ASSERT_TRUE(testing::waitFor([&] { return delegate->finishedCount() == 1; }, 20s));
    // The label was written under this mutex on another thread, and taking it here makes that
    // write visible.
    std::lock_guard lock(delegate->mu);
    // rfind with position 0 matches at the start or not at all. What follows "0x" varies from run
    // to run and is left unchecked.
    EXPECT_EQ(label.rfind("FullSearchOperation.0x", 0), 0u) << label;
}

TEST_F(SearchExecutionTest, IdentifiersCountOnAcrossManagers) {
    // This manager gets no delegate, so its search is not counted by the recorder, which therefore
    // expects one finish and not two.
    auto other = SearchManager::initWithLibraryPrimarySources(library, {});
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setShouldSkipLocalSearch(true);
    context->setShouldSkipRemoteSearch(true);
    auto first = manager->fullSearchUsingSearchContext(context->copy());
    auto second = other->fullSearchUsingSearchContext(context->copy());
    ASSERT_TRUE(first && second);
    // The exact first number depends on the searches that other cases made earlier in the same
    // process, so the test fixes a lower bound and the step of one between the managers.
    EXPECT_GE(*first->identifier(), 0);
    EXPECT_EQ(*second->identifier(), *first->identifier() + 1);
    EXPECT_EQ(first->totalUnitCount(), 0) << "neither half: no units";
    EXPECT_TRUE(testing::waitFor([&] { return delegate->finishedCount() == 1; }, 10s)) << "still reported finished";
    // TearDown waits for the fixture's manager alone, so this one has to be waited for here.
    other->waitUntilAllSearchesAreFinished();
}

TEST(SearchManagerProcess, TheFirstSearchOfAProcessIsZero) {
    // A child of its own, whatever the command line asks: a forked one
    // would count on from the searches earlier cases made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child tells its outcome by exit code: 2 when the library does not open, 1 when the
    // progress or identifier is missing or not zero, and 0 on success. std::_Exit ends it at once,
    // without running destructors or exit handlers.
    EXPECT_EXIT(
        {
            auto opened = mail::MFMailMessageLibrary::open(testing::testRoot() / "first-search");
            if (!opened.ok()) std::_Exit(2);
            auto manager = SearchManager::initWithLibraryPrimarySources(*opened, {});
            auto context = std::make_shared<MutableSourceSearchContext>();
            context->setShouldSkipLocalSearch(true);
            context->setShouldSkipRemoteSearch(true);
            auto progress = manager->fullSearchUsingSearchContext(context->copy());
            std::_Exit(progress && progress->identifier() && *progress->identifier() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SearchManagerProcess, AManagerWithoutALibraryIsAProgrammingError) {
    // The call is made in a child process, so the abort does not end the test run, and the text is
    // matched against what the child writes to standard error.
    EXPECT_DEATH(SearchManager::initWithLibraryPrimarySources(nullptr, {}), "Invalid parameter not satisfying: library");
}

TEST_F(SearchExecutionTest, AirplaneModeLeavesTheServerHalfOut) {
    auto context = std::make_shared<MutableSourceSearchContext>();
    // The criterion needs a form that a server can be asked; this subject leaf has one, so the
    // first search shows the full count for comparison.
    context->setCriterion(leaf(mail::kMFCriterionTypeSubject, "budget"));
    auto withServer = manager->fullSearchUsingSearchContext(context->copy());
    EXPECT_EQ(withServer->totalUnitCount(), 5) << "a server form exists: both halves";
    // The controller is shared by the whole process, so the mode is put back straight after the
    // second search starts, before any check. The count of 3 shows that the mode is read when the
    // search is set up.
    mail::MFNetworkController::sharedInstance().setInAirplaneMode(true);
    auto grounded = manager->fullSearchUsingSearchContext(context->copy());
    mail::MFNetworkController::sharedInstance().setInAirplaneMode(false);
    EXPECT_EQ(grounded->totalUnitCount(), 3);
    // Both searches report their end, including the first one, which had a server half.
    EXPECT_TRUE(testing::waitFor([&] { return delegate->finishedCount() == 2; }, 10s));
}

TEST_F(SearchExecutionTest, ACancelledSearchReportsNothingMore) {
    addMessages(600);
    SearchIdentifier cancelledID;
    // The search is cancelled from inside its own first batch, on the search's queue and with the
    // delegate's mutex held. That makes the moment exact, where a cancel from the test thread
    // could come after several batches.
    delegate->onBatch = [&](SearchManager& m, const SearchIdentifier& id) {
        cancelledID = id;
        m.cancelSearchWithIdentifier(id);
    };
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox));
    context->setShouldSkipRemoteSearch(true);
    auto progress = manager->fullSearchUsingSearchContext(context->copy());
    ASSERT_TRUE(testing::waitFor([&] { return progress->isCancelled(); }, 20s));
    // The absence of further calls can be checked only once the search has ended; a cancelled
    // progress alone would still leave time for a late batch or finish.
    manager->waitUntilAllSearchesAreFinished();
    std::lock_guard lock(delegate->mu);
    // Of 600 messages the first 100 had been handed over when the cancel came, and the other 500
    // are dropped.
    EXPECT_EQ(delegate->batches, std::vector<size_t>{100}) << "the batch under way was the last";
    EXPECT_TRUE(delegate->finished.empty());
    EXPECT_EQ(manager->searchCount(), 0u);
}

TEST_F(SearchExecutionTest, ASynchronousLocalSearchRunsOnTheCallersThreadUnderItsIdentifier) {
    addMessages(30);
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(mail::MFMessageCriterion::criterionForMailbox(*inbox));
    // The caller supplies this identifier. Numbers given out by the managers count up from 0, so
    // -1 does not meet one of them.
    auto minusOne = std::make_shared<const int64_t>(-1);
    // No waiting follows, as batch and finish have been delivered on return. The delegate's mutex
    // must not be held around this call, because the callbacks take it on the same thread.
    manager->synchronousLocalSearchUsingContextWithIdentifier(context->copy(), minusOne);
    std::lock_guard lock(delegate->mu);
    EXPECT_EQ(delegate->batches, std::vector<size_t>{30}) << "done before the call returned";
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0], minusOne);
}

TEST_F(SearchExecutionTest, GivenSourcesAreSearchedCurrentFirstThenInboxOthersSentAndDrafts) {
    // Creates the mailbox in the library under the fixture's account and wraps it in a source,
    // converted to the common source type that the ordering takes.
    auto box = [&](const char* path, int type) {
        return MiniMallSourceRef(MailboxSource::initWithMailbox(library->mailboxUidForAccountPath("acct", path, type), library));
    };
    auto sent = box("Sent", mail::kMFMailboxTypeSent), work = box("Work", mail::kMFMailboxTypeOrdinary),
         drafts = box("Drafts", mail::kMFMailboxTypeDrafts), second = box("Inbox 2", mail::kMFMailboxTypeInbox),
         notes = box("Notes", mail::kMFMailboxTypeOrdinary), third = box("Inbox 3", mail::kMFMailboxTypeInbox),
         current = box("INBOX", mail::kMFMailboxTypeInbox);
    auto context = std::make_shared<MutableSourceSearchContext>();
    // The path "INBOX" names the mailbox that SetUp created. It is given last in the list below,
    // so its leading place cannot come from the given order.
    context->setCurrentMailboxes(current->mailboxUids());
    auto operation = FullSearchOperation::fullSearchForManagerSearchContextSourcesLibrary(manager, context->copy(),
                                                                                         std::nullopt, library);
    // The source covering a current mailbox leads even though it is an
    // inbox; of two more inboxes the second goes with the other sources.
    auto ordered =
        operation->_orderedSourcesForSourcesWithAccount({sent, work, drafts, second, notes, third, current}, nullptr);
    // After the current source and the first other inbox, work, notes and the third inbox keep the
    // order in which they were given; sent and drafts close the list although they were given
    // first and third.
    EXPECT_EQ(ordered, (std::vector<MiniMallSourceRef>{current, second, work, notes, third, sent, drafts}));
    EXPECT_EQ(operation->_orderedSourcesForSourcesWithAccount({sent}, nullptr), std::vector<MiniMallSourceRef>{sent})
        << "one source: as it is";
}

TEST_F(SearchExecutionTest, AWholeAccountIsSearchedCurrentFirstThenPrimaryOthersSentAndDrafts) {
    // The unique ID has to be "acct", the account under which the mailboxes are created; the INBOX
    // expected below is the one from SetUp.
    auto account =
        mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"}, {mail::MailAccountUniqueIdKey, "acct"}});
    ASSERT_TRUE(account);
    account->setLibrary(library);
    // Sent and Drafts are created before their second namesakes, which makes them the first of
    // their types, and these are the two that go to the end.
    for (auto [path, type] : std::vector<std::pair<const char*, int>>{{"Sent", mail::kMFMailboxTypeSent},
                                                                        {"Work", mail::kMFMailboxTypeOrdinary},
                                                                        {"Drafts", mail::kMFMailboxTypeDrafts},
                                                                        {"Sent 2", mail::kMFMailboxTypeSent},
                                                                        {"Drafts 2", mail::kMFMailboxTypeDrafts}})
        library->mailboxUidForAccountPath("acct", path, type);
    auto archive = library->mailboxUidForAccountPath("acct", "Archive", mail::kMFMailboxTypeArchive);
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCurrentMailboxes(std::vector<mail::MFMailboxUidRef>{archive});
    auto operation = FullSearchOperation::fullSearchForManagerSearchContextSourcesLibrary(manager, context->copy(),
                                                                                         std::nullopt, library);
    auto ordered = operation->_orderedMailboxesForAccount(account);
    std::vector<std::string> paths;
    // Comparing paths and not mailbox references makes a failure print a readable order.
    for (const auto& m : ordered) paths.push_back(m->path());
    // A current mailbox leads, then the primary one (once), the rest with
    // the second sent and drafts mailboxes, the first of each last.
    EXPECT_EQ(paths, (std::vector<std::string>{"Archive", "INBOX", "Work", "Sent 2", "Drafts 2", "Sent", "Drafts"}));
}

TEST_F(SearchExecutionTest, AccountsOfASearchLeaveOutTheLocalOneAndFollowChanges) {
    auto context = std::make_shared<MutableSourceSearchContext>();
    // The operation is not started; the account list is kept and changed on the object itself.
    auto operation = FullSearchOperation::fullSearchForManagerSearchContextSourcesLibrary(manager, context->copy(),
                                                                                         std::nullopt, library);
    auto a = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"}, {mail::MailAccountUniqueIdKey, "a"}});
    auto b = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"}, {mail::MailAccountUniqueIdKey, "b"}});
    ASSERT_TRUE(a && b);
    operation->updateWithAccounts({a, mail::LocalAccount::localAccount(), b});
    EXPECT_EQ(operation->accounts().size(), 2u) << "the on-device account has no server";
    // The new list replaces the old one: account a is gone though nothing removed it by name, and
    // b is kept once, not added a second time.
    operation->updateWithAccounts({b});
    ASSERT_EQ(operation->accounts().size(), 1u);
    EXPECT_EQ(operation->accounts()[0]->uniqueId(), "b");
}

} // namespace
} // namespace tessel::quillon
