// The suggestions generator and the phrase manager: reports reach the
// delegate on the main thread with their generation's identifier, a
// stopped generation reports nothing more, suggesters are copied when a
// generation starts; what the phrase manager says of its tokens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mail/app/search/mf_search_mailbox_suggestion.h"
#include "mail/app/search/mf_search_message_status_suggestion.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestions_generator.h"
#include "mail/app/search/mf_search_time_period_suggestion.h"
#include "mail/app/search/suggestions/mf_contains_suggestion.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using Category = MFSearchSuggestionCategory;

// One delegate call, flattened. Suggestion reports and the final end share this type, so a test
// can check the order of both kinds by index in a single list. An end is stored with an empty
// title, none false and zero categories.
struct Report {
    int64_t identifier;
    bool finished;
    std::string title; // first suggestion's, when there is one
    // True when the list itself was absent. A list that is present but empty leaves this false and
    // the title empty.
    bool none;
    size_t categories;
    bool onMainThread;
};

class RecordingDelegate : public MFSearchSuggestionsGeneratorDelegate {
public:
    void suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(MFSearchSuggestionsGenerator&,
                                                                   const MFSearchSuggestionList& suggestions,
                                                                   const std::vector<MFSearchSuggestionCategoryRef>& categories,
                                                                   int64_t identifier) override {
        // Stays empty for an absent list, an empty one, or a first suggestion that is not an atom
        // suggestion, so an empty title alone does not tell these apart.
        std::string title;
        if (suggestions && !suggestions->empty())
            if (auto atom = std::dynamic_pointer_cast<MFSearchAtomSuggestion>(suggestions->front())) title = atom->title();
        // The thread is sampled inside the callback. Asking later from the test body would
        // describe the test's thread, not the one that delivered the report.
        reports.push_back({identifier, false, title, !suggestions, categories.size(), runloop::RunLoop::isMainThread()});
    }
    void suggestionsGeneratorFinishedWithIdentifier(MFSearchSuggestionsGenerator&, int64_t identifier) override {
        reports.push_back({identifier, true, "", false, 0, runloop::RunLoop::isMainThread()});
    }
    // Both fields must match: an ordinary report with the same identifier does not count as the
    // end, nor does the end of another generation.
    bool finished(int64_t identifier) const {
        for (const auto& r : reports)
            if (r.finished && r.identifier == identifier) return true;
        return false;
    }
    // Kept in order of arrival. No lock guards it, so recording and reading rely on the callbacks
    // arriving on the main thread, where the tests read it.
    std::vector<Report> reports;
};

// Reports from another thread when released: first a partial list (done
// false), then the final one.
class GatedSuggester : public MFSearchSuggester {
public:
    std::vector<MFSearchSuggestionCategoryRef> categories() const override { return {Category::otherCategory()}; }
    gnd::GndProgressRef generateSuggestionsUsingPhraseManagerHandler(const MFSearchSuggestionPhraseManagerRef& pm,
                                                                     Handler handler) override {
        // A single unit, completed by the worker after its last handler call, so the progress is
        // still unfinished when this method returns it.
        auto progress = gnd::GndProgress::progressWithTotalUnitCount(1);
        // Set before the worker thread exists. It says that a generation has called this
        // suggester, not that anything was reported; the reports still wait for release().
        started = true;
        // The manager, handler and progress are captured by copy because this method returns
        // before the worker uses them. The suggester itself is only a raw pointer here, which is
        // why the destructor has to deal with workers that still run.
        workers.emplace_back([this, pm, handler, progress] {
            std::unique_lock lock(mutex);
            // Waiting on the flag and not just on the notification means a release() that came
            // before the worker got here is not missed, and a spurious wakeup goes back to
            // waiting.
            cv.wait(lock, [&] { return released; });
            // The mutex guards only the flag. It is dropped before the handler calls, so foreign
            // code does not run under it and release() need not wait for the reports to finish.
            lock.unlock();
            // The suffix tells the partial report from the final one: for the phrase "lunch" the
            // titles become "Messages with: lunch 1" and "Messages with: lunch 2".
            handler(false, std::vector<MFSearchSuggestionRef>{_MFRawSuggestion::rawSuggestionForPhrase(pm->phrase() + " 1")});
            handler(true, std::vector<MFSearchSuggestionRef>{_MFRawSuggestion::rawSuggestionForPhrase(pm->phrase() + " 2")});
            // A second done is the suggester's mistake; it changes nothing.
            handler(true, std::nullopt);
            progress->setCompletedUnitCount(1);
        });
        return progress;
    }
    void release() {
        // Changing the flag under the lock keeps a worker from reading false and then going to
        // sleep just after the notification. A repeated call changes nothing, and the destructor
        // makes one after a test's own.
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    // Waits for the reports to have gone out; the generation's operation
    // lets go of this suggester on the worker's thread.
    void join() {
        // Call release() first, since a worker still at the gate would never end. Threads already
        // joined are passed over, so the destructor can walk the same list afterwards.
        for (auto& t : workers)
            if (t.joinable()) t.join();
    }
    ~GatedSuggester() override {
        // Opens the gate for tests that ended early; otherwise the joins below would wait forever.
        release();
        for (auto& t : workers) {
            if (!t.joinable()) continue;
            // When the worker drops the last reference, this destructor runs on the worker itself.
            // A thread that joins itself gets an exception, and a std::thread destroyed while
            // still joinable ends the process, so that one is detached.
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
        }
    }
    // Atomic because the tests poll it from the main thread without taking the mutex.
    std::atomic<bool> started{false};
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. It never goes back to false, so a worker started after release() passes
    // straight through.
    bool released = false;
    std::vector<std::thread> workers;
};

// The test body plays the main thread: delegate calls queued for that thread can run only while
// the test runs the loop through runUntil.
class GeneratorTest : public ::testing::Test {
protected:
    // Names the test's own thread as the main one, which gives RunLoop::main() and the delegate's
    // thread check their meaning here.
    void SetUp() override { runloop::RunLoop::setMainThread(); }
    // Gives the condition 20 seconds at most, so a report that never comes fails the caller's
    // assertion and does not hang the test.
    bool runUntil(const std::function<bool()>& condition) { return runloop::RunLoop::main().runUntil(condition, 20s); }
    MFSearchSuggestionPhraseManagerRef phrase(const std::string& text) {
        return MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions(text, {});
    }
};

// The raw suggester stands first in the list and the gated one reports only after release(), which
// lets the reports be checked by index.
TEST_F(GeneratorTest, ReportsReachTheDelegateOnTheMainThreadWithTheIdentifier) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto generator = MFSearchSuggestionsGenerator::initWithDelegate(delegate);
    auto gated = std::make_shared<GatedSuggester>();
    generator->setSuggesters({MFSearchRawSuggester::suggester(), gated});
    const int64_t first = generator->startGeneratingSuggestionsUsingPhraseManager(phrase("lunch"));
    // Holds the gate shut until the generation has really called the gated suggester.
    ASSERT_TRUE(runUntil([&] { return gated->started.load(); }));
    gated->release();
    ASSERT_TRUE(runUntil([&] { return delegate->finished(first); }));
    // Once the worker is joined, its surplus done call has been made too, so the count below is
    // taken after it.
    gated->join();
    // The raw report, the gated suggester's two, then the end.
    ASSERT_EQ(delegate->reports.size(), 4u);
    // Only the phrase is looked for, so the exact wording of the raw title is left open.
    EXPECT_NE(delegate->reports[0].title.find("lunch"), std::string::npos);
    EXPECT_EQ(delegate->reports[1].title, "Messages with: lunch 1");
    EXPECT_EQ(delegate->reports[2].title, "Messages with: lunch 2");
    EXPECT_TRUE(delegate->reports[3].finished);
    for (const auto& r : delegate->reports) {
        EXPECT_EQ(r.identifier, first);
        EXPECT_TRUE(r.onMainThread);
    }
    // The operation forgets the generation once it has queued the end.
    EXPECT_TRUE(runUntil([&] { return generator->activeGenerationCount() == 0; }));
    // Stopping a finished generation does nothing; identifiers go up.
    generator->stopGeneratingSuggestionsWithIdentifier(first);
    // An empty phrase still gets an identifier. The gate is open by now, so a new gated worker
    // would not wait, and cancel() ends the generation without its reports being checked.
    auto second = generator->startGeneratingSuggestionsUsingPhraseManager(phrase(""));
    EXPECT_GT(second, first);
    generator->cancel();
}

TEST_F(GeneratorTest, AStoppedGenerationReportsNothingMore) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto generator = MFSearchSuggestionsGenerator::initWithDelegate(delegate);
    auto gated = std::make_shared<GatedSuggester>();
    generator->setSuggesters({gated});
    const int64_t id = generator->startGeneratingSuggestionsUsingPhraseManager(phrase("tax"));
    ASSERT_TRUE(runUntil([&] { return gated->started.load(); }));
    // The suggester has been called but is held at the gate, so whatever it reports for this
    // identifier comes after the stop.
    generator->stopGeneratingSuggestionsWithIdentifier(id);
    // Checked without running the loop in between: the stop itself forgets the generation, before
    // the suggester has finished.
    EXPECT_EQ(generator->activeGenerationCount(), 0u);
    gated->release();
    // After the join all three handler calls have been made, so they come ahead of the next
    // generation's.
    gated->join();
    // A later generation finishing shows the stopped one's reports would
    // have been delivered by now.
    generator->setSuggesters({MFSearchRawSuggester::suggester()});
    // The phrase is the same as before, so only the identifier can tell a late report of the
    // stopped generation from a new one.
    const int64_t next = generator->startGeneratingSuggestionsUsingPhraseManager(phrase("tax"));
    ASSERT_TRUE(runUntil([&] { return delegate->finished(next); }));
    generator->queue()->waitUntilAllOperationsAreFinished();
    // The condition never holds, so the loop runs for the full 50 ms and delivers what is still
    // queued. The false result is expected and ignored.
    runloop::RunLoop::main().runUntil([] { return false; }, 50ms);
    for (const auto& r : delegate->reports) EXPECT_EQ(r.identifier, next);
}

// ---- Phrase manager ---------------------------------------------------------------

TEST(PhraseManager, WhatTheTokensSay) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto inbox = library->mailboxUidForAccountPath("phrase-acct", "INBOX", mail::kMFMailboxTypeInbox);
    auto work = library->mailboxUidForAccountPath("phrase-acct", "Work", mail::kMFMailboxTypeOrdinary);
    // The scope decides what a mailbox token means: under "mailbox" it counts for
    // hasMailboxSuggestion and mailboxURLs, under "content" it does not.
    const int64_t mailboxScope = Category::mailboxCategory()->indexOfScopeWithIdentifier("mailbox");
    const int64_t contentScope = Category::mailboxCategory()->indexOfScopeWithIdentifier("content");
    auto current = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        MFSearchMailboxSuggestion::suggestionForMailboxes({inbox, work}), mailboxScope);

    auto implicitOnly = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("", {});
    implicitOnly->setImplicitSuggestions({current});
    EXPECT_FALSE(implicitOnly->hasPhraseOrSuggestions());
    EXPECT_TRUE(implicitOnly->hasMailboxSuggestion());
    // One token that names two mailboxes yields both URLs; comparing sets leaves their order open.
    EXPECT_EQ(implicitOnly->mailboxURLs(), (std::set<std::string>{inbox->URLString(), work->URLString()}));

    auto byName = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        MFSearchMailboxSuggestion::suggestionForMailboxes({work}), contentScope);
    auto date = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod((*MFSearchHumanTimePeriod::humanTimePeriods())[12]), 4);
    auto unread = MFSearchScopedSuggestion::scopedSuggestion(MFSearchMessageUnreadStatusSuggestion::suggestion());
    auto pm = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("", {byName, date, unread});
    EXPECT_TRUE(pm->hasPhraseOrSuggestions());
    // A mailbox token searching the name in the text restricts nothing.
    EXPECT_FALSE(pm->hasMailboxSuggestion());
    EXPECT_TRUE(pm->mailboxURLs().empty());
    EXPECT_TRUE(pm->hasTimePeriodSuggestion());
    EXPECT_TRUE(pm->hasSuggestionWithCriterion(mail::MFMessageCriterion::unreadMessageCriterion()));
    EXPECT_FALSE(pm->hasSuggestionWithCriterion(mail::MFMessageCriterion::flaggedMessageCriterion()));
    // The mailbox token was selected with the "content" scope, so asking for "mailbox" fails,
    // while nullopt accepts the category under whichever scope.
    EXPECT_FALSE(pm->hasCategoryAndScope(Category::mailboxCategory(), std::string("mailbox")));
    EXPECT_TRUE(pm->hasCategoryAndScope(Category::mailboxCategory(), std::nullopt));
    // An implicit suggestion is not a selected one.
    implicitOnly->setImplicitSuggestions({unread});
    EXPECT_FALSE(implicitOnly->hasSuggestionWithCriterion(mail::MFMessageCriterion::unreadMessageCriterion()));
    // This manager was given no implicit suggestions, so the three selected ones are the whole
    // list.
    EXPECT_EQ(pm->_implicitAndSelectedSuggestions().size(), 3u);
}

TEST(PhraseManager, IndexQueryStringsOfTheTokens) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto work = library->mailboxUidForAccountPath("query-acct", "Work", mail::kMFMailboxTypeOrdinary);
    auto subject = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        _MFContainsSuggestion::suggestionForPhrase<_MFSubjectContainsSuggestion>("it's *due*"),
        Category::subjectContainsCategory()->indexOfScopeWithIdentifier("subject"));
    auto text = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        _MFRawSuggestion::rawSuggestionForPhrase("say \"hi\""), 0);
    auto mailbox = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
        MFSearchMailboxSuggestion::suggestionForMailboxes({work}), 0);
    auto unread = MFSearchScopedSuggestion::scopedSuggestion(MFSearchMessageUnreadStatusSuggestion::suggestion());
    auto vip = MFSearchScopedSuggestion::scopedSuggestion(MFSearchMessageVIPStatusSuggestion::suggestion());
    auto pm = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions("", {subject, text, unread, vip});
    // Set last, yet its query string comes first: implicit suggestions go ahead of the selected
    // ones.
    pm->setImplicitSuggestions({mailbox});
    EXPECT_TRUE(pm->hasSubjectSuggestion());
    // Quotes, backslashes and wildcards of the user's text are escaped; a
    // status the index cannot answer adds nothing, nor VIP without VIPs.
    const std::vector<std::string> expected = {"((mailboxIdentifiers = '" + work->URLString() + "'cd))",
                                               "(subject = 'it\\'s \\*due\\**'cdw)",
                                               "(* = 'say \\\"hi\\\"*'cdw)"};
    // Five tokens give three strings, as unread and VIP add none. In the subject, it's *due*
    // becomes it\'s \*due\* followed by a bare asterisk; that last one is added by the query and
    // stays a working wildcard, while the user's own are literal.
    EXPECT_EQ(pm->seekwellQueryStrings(), expected);
    // Without a library to ask for VIPs there is no query string at all, not an empty one.
    EXPECT_FALSE(pm->_seekwellQueryStringForVIPWithLibrary(nullptr));
}

} // namespace
} // namespace tessel::quillon
