// The suggestions list over a real library and index: the top hits the
// index ranks for "dana" show in the message list's own cell with the
// sender the delegate names, beside raw, people, date, subject, status and
// mailbox rows in the fixed order, drawn as the picture search-suggestions.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/mf_search_suggestions_table_view_cell.h"
#include "mail/app/search/suggestions/mf_search_top_hits_suggester.h"
#include "mail/app/search/suggestions/tests/top_hits_test_support.h"
#include "mail/app/search/tests/suggestions_list_test_support.h"
#include "platform/base/paths.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_png_compare.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using Category = MFSearchSuggestionCategory;

// Each test gets its own store with three indexed messages. The window is a member so that
// TearDown can hide it even when an assertion leaves the test early.
class SuggestionsListPicture : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        store.open("suggestions-picture");
        // A fatal assertion inside a helper returns only from that helper. Without this check the
        // set-up would go on with a store that did not open.
        if (HasFatalFailure()) return;
        library = store.library;
        inbox = store.inbox;
        store.dates->setFetchDateForSource(daysAgo(1), inbox->URLString());
        const std::string dana = "Dana Partner <dana@example.com>";
        // Received over the last days, so the cells show weekdays.
        const int64_t now = int64_t(std::time(nullptr));
        // Messages 1 and 3 have Dana as sender and in the subject; message 2 is the one the phrase
        // should leave out, so three messages give two hits. Their dates lie three, two and one
        // days back, at 86400 seconds a day.
        auto added = library->addMessages({topHitsMessage(1, "Dana's plan for the quarter", now - 3 * 86400, dana, "Figures attached."),
                                           topHitsMessage(2, "Lunch on Friday", now - 2 * 86400),
                                           topHitsMessage(3, "Budget review with Dana", now - 86400, dana, "Room 4, at ten.")},
                                          *inbox);
        ASSERT_TRUE(added);
        // Adding a message does not mean it is indexed yet. A search made before the indexer is
        // idle could miss some of the three.
        store.indexer->waitUntilIdle();
    }
    void TearDown() override {
        // There is no window when the set-up or the first assertion of the test failed.
        if (window) window->setHidden(true);
    }

    // The index's top hits for the phrase, on the main thread.
    std::vector<MFSearchSuggestionRef> topHits(const std::string& phrase) {
        auto suggester = MFSearchTopHitsSuggester::suggester();
        suggester->setMessageLibrary(library);
        auto manager = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions(phrase, {});
        // Guards found and done, because the handler may be called on another thread while the
        // loop below polls them.
        std::mutex m;
        bool done = false;
        std::vector<MFSearchSuggestionRef> found;
        suggester->generateSuggestionsUsingPhraseManagerHandler(manager, [&](bool finished, const MFSearchSuggestionList& list) {
            std::lock_guard l(m);
            // Each list replaces the one before, so the last one reported is returned. An absent
            // list keeps what was already found.
            if (list) found = *list;
            // Once set it stays set, even if a later report says it is not finished.
            done = done || finished;
        });
        // The search is turned into a plain call by running the main loop until the final report.
        // A fatal assertion cannot be used in a function that returns a value, so a timeout is
        // recorded as a failure and the hits found so far are returned.
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] {
            std::lock_guard l(m);
            return done;
        }, 20s));
        std::lock_guard l(m);
        return found;
    }

    TopHitsLibrary store;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<tv::TVWindow> window;
};

TEST_F(SuggestionsListPicture, TopHitsShowInMessageCellsAmongTheOtherSections) {
    const auto hits = topHits("dana");
    // Fatal, because the code below indexes hits 0 and 1.
    ASSERT_EQ(hits.size(), 2u) << "both of Dana's messages";

    auto delegate = std::make_shared<RecordingSuggestionsDelegate>();
    auto list = MFSearchSuggestionsViewController::initWithDelegate(delegate);
    window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 375, 812));
    window->setRootViewController(list);
    window->makeKeyAndVisible();
    // The search screen gives the list its results table's margins.
    list->tableView()->setLayoutMargins({0, 16, 0, 16});

    const SuggestionSamples s;
    auto mailbox = MFSearchMailboxSuggestion::suggestionForMailboxes({inbox});
    // The updates come in a different order from the one shown: mailbox first, raw last. The order
    // checked below therefore has to come from the list's model and not from arrival.
    list->beginUpdatingSuggestions();
    list->updateSuggestionsCategories({mailbox}, {Category::mailboxCategory()});
    // One update may carry several categories; each suggestion goes to the section of its own
    // category.
    list->updateSuggestionsCategories({s.person, s.subject}, {Category::peopleCategory(), Category::subjectCategory()});
    list->updateSuggestionsCategories(hits, {Category::topHitsCategory()});
    list->updateSuggestionsCategories({s.date, s.other}, {Category::dateCategory(), Category::otherCategory()});
    list->updateSuggestionsCategories({s.raw}, {Category::rawCategory()});
    list->endUpdatingSuggestions();
    window->layoutIfNeeded();

    EXPECT_EQ(list->tableViewModel()->orderedIdentifiers(),
              (std::vector<MFSearchSuggestionCategoryRef>{Category::rawCategory(), Category::topHitsCategory(),
                                                          Category::peopleCategory(), Category::dateCategory(),
                                                          Category::subjectCategory(), Category::otherCategory(),
                                                          Category::mailboxCategory()}));
    auto table = list->tableView();
    for (int64_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // Section 1 is top hits, second in the order checked above. The cast gives null for a cell
        // of another kind, which the assertion then catches.
        auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(table->cellForRowAtIndexPath({1, row}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), MFSearchSuggestionsMailboxContentCellIdentifier);
        // The name and not the bare address, because the recording delegate prefers a display name
        // when there is one.
        EXPECT_EQ(cell->address(), "Dana Partner") << "the delegate's address line";
        EXPECT_EQ(table->rectForRowAtIndexPath({1, row}).height(), MailboxContentViewCell::topHitsRowHeight());
        auto hit = std::dynamic_pointer_cast<MFSearchMessageSuggestion>(hits[size_t(row)]);
        EXPECT_EQ(hit->delegate(), list) << "it tells the list when its message changes or leaves";
    }
    // People is the third section, so its index is 2, and the sample person is its only row.
    auto person = std::dynamic_pointer_cast<MFSearchSuggestionsTableViewCell>(table->cellForRowAtIndexPath({2, 0}));
    ASSERT_TRUE(person);
    EXPECT_EQ(person->titleLabel()->text(), "Dana Partner");

    const std::string png = tv::TVViewTreePNG(*window, 2);
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
    ASSERT_EQ(png.substr(1, 3), "PNG");
    EXPECT_TRUE(tv::TVWriteViewTreePNG(*window, "quillon/search-suggestions.png"));
    // The picture is copied out only when the variable names a directory, which must already
    // exist. Overwriting lets a second run replace the first one's file, where the copy would
    // otherwise throw.
    if (const char* keep = getenv("QUILLON_KEEP_SNAPSHOTS"))
        std::filesystem::copy_file(paths::resolve("quillon/search-suggestions.png"), std::string(keep) + "/search-suggestions.png",
                                   std::filesystem::copy_options::overwrite_existing);

    // Tapping a top hit hands the screen its message and model.
    table->userSelectRowAtIndexPath({1, 0});
    // Fatal, as the next line reads the first element.
    ASSERT_EQ(delegate->openedMessages.size(), 1u);
    // Compares pointers: the delegate must get the very message object held by the hit, which also
    // shows that row 0 stands for hits[0].
    EXPECT_EQ(delegate->openedMessages[0], std::dynamic_pointer_cast<MFSearchMessageSuggestion>(hits[0])->message());
}

} // namespace
} // namespace tessel::quillon
