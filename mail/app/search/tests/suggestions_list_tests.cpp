// The suggestions list: sections by grouping category in the fixed category
// order whatever order batches arrive in, categories not renewed dropped
// when an update ends, the delegate's say over categories, top-hit rows
// (selection, previews, removal and reload), and the section headers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_message_status_suggestion.h"
#include "mail/app/search/mf_search_message_suggestion.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestions_table_view_cell.h"
#include "mail/app/search/mf_search_suggestions_view_controller.h"
#include "mail/app/search/mf_search_time_period_suggestion.h"
#include "mail/app/search/suggestions/mf_contains_suggestion.h"
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"
#include "mail/app/search/tests/suggestions_list_test_support.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using Category = MFSearchSuggestionCategory;
using CategoryList = std::vector<MFSearchSuggestionCategoryRef>;

// Each test drives a newly made controller through its batch calls and reads the result back from
// the table model, the table or the recording delegate.
class SuggestionsList : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        delegate = std::make_shared<RecordingSuggestionsDelegate>();
        list = MFSearchSuggestionsViewController::initWithDelegate(delegate);
        // The frame gives the table a width and height to lay out in. Row rectangles, wrapped
        // titles and the point pressed in the preview test depend on it.
        list->view()->setFrame({0, 0, 375, 667});
    }
    // Text size and the large-text switch belong to the process, not to the fixture, so a test
    // that enlarges them would change the heights seen by later tests. The metric cache is emptied
    // last, once the size is back to Large, so that no measurement of the bigger fonts stays
    // behind.
    void TearDown() override {
        compose::MFSetAccessibilityLargeTextEnabled(false);
        tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    }
    // Asks the controller for its current model on every call. A change may put a new model in
    // place, so a model kept from earlier could show old sections.
    CategoryList sections() const { return list->tableViewModel()->orderedIdentifiers(); }

    // The test keeps its own reference, so the delegate lives until the test ends whatever hold
    // the controller has on it.
    std::shared_ptr<RecordingSuggestionsDelegate> delegate;
    std::shared_ptr<MFSearchSuggestionsViewController> list;
};

TEST_F(SuggestionsList, SectionsComeInCategoryOrderWhateverOrderBatchesArrive) {
    const SuggestionSamples s;
    list->beginUpdatingSuggestions();
    // Every suggestion travels in a batch of its own, in exactly the reverse of the expected
    // order. A list that appended sections as they came would show them backwards.
    for (const auto& suggestion :
         {s.mailbox, s.other, s.canned, s.subject, s.date, s.person, s.topHit, s.raw})
        list->updateSuggestionsCategories({suggestion}, {suggestion->category()});
    // The batches named all eight categories during this update, so ending it drops none of them.
    list->endUpdatingSuggestions();
    EXPECT_EQ(sections(), (CategoryList{Category::rawCategory(), Category::topHitsCategory(), Category::peopleCategory(),
                                        Category::dateCategory(), Category::subjectCategory(), Category::cannedCategory(),
                                        Category::otherCategory(), Category::mailboxCategory()}));
    EXPECT_TRUE(list->hasSuggestions());

    // Categories beyond the fixed ones come last, by display name, without
    // regard to case.
    auto aardvark = Category::initWithDisplayName("aardvark"), zebra = Category::initWithDisplayName("Zebra");
    // The mailbox category is expected between aardvark and Zebra, so it takes its place by name
    // as well, while raw and other keep fixed places ahead of the named ones. A comparison that
    // minded case would put Zebra before aardvark, because capitals sort first in ASCII.
    CategoryList all = {zebra, Category::mailboxCategory(), Category::otherCategory(), aardvark, Category::rawCategory()};
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        // The comparator answers with a negative, zero or positive number, while std::sort wants a
        // strict "comes before". Testing for less than zero makes equal categories compare false,
        // as the sort requires.
        return MFSearchSuggestionsViewController::categoryComparator(a, b) < 0;
    });
    EXPECT_EQ(all, (CategoryList{Category::rawCategory(), Category::otherCategory(), aardvark, Category::mailboxCategory(), zebra}));
    EXPECT_EQ(MFSearchSuggestionsViewController::categoryComparator(Category::peopleCategory(), Category::peopleCategory()), 0);
}

TEST_F(SuggestionsList, EndingAnUpdateKeepsOnlyTheCategoriesItRenewed) {
    const SuggestionSamples s;
    // No update was begun here. A batch is taken in all the same, and the categories it names
    // count as renewed when the update is ended.
    list->updateSuggestionsCategories({s.subject, s.mailbox}, {Category::subjectCategory(), Category::mailboxCategory()});
    list->endUpdatingSuggestions();
    ASSERT_EQ(sections(), (CategoryList{Category::subjectCategory(), Category::mailboxCategory()}));

    // From here the subject and mailbox rows are old ones: they survive the end of this round only
    // if a batch names their categories again.
    list->beginUpdatingSuggestions();
    list->updateSuggestionsCategories({s.date}, {Category::dateCategory()});
    list->updateSuggestionsCategories({s.person}, {Category::peopleCategory()});
    EXPECT_EQ(sections().size(), 4u) << "the old rows stay while the update runs";
    list->endUpdatingSuggestions();
    // People comes before date although its batch came second. Subject and mailbox are gone
    // because no batch of this round named them.
    EXPECT_EQ(sections(), (CategoryList{Category::peopleCategory(), Category::dateCategory()}));
    EXPECT_EQ(list->searchSuggestionsForCategory(Category::peopleCategory()), (std::vector<MFSearchSuggestionRef>{s.person}));
}

TEST_F(SuggestionsList, ABatchWithoutSuggestionsRemovesItsCategoryAtOnce) {
    const SuggestionSamples s;
    list->updateSuggestionsCategories({s.person, s.subject}, {Category::peopleCategory(), Category::subjectCategory()});
    list->beginUpdatingSuggestions();
    // Naming a category with no suggestions for it says that it has no results. That takes effect
    // while the update is still open, unlike a category that is not named, which stays until the
    // end.
    list->updateSuggestionsCategories({}, {Category::peopleCategory()});
    EXPECT_EQ(sections(), (CategoryList{Category::subjectCategory()}));
    // Clearing in the middle of an open update empties the record of touched categories along with
    // the rows, so nothing of the abandoned round carries over.
    list->clearSuggestions();
    EXPECT_FALSE(list->hasSuggestions());
    EXPECT_TRUE(list->searchSuggestionsForCategory(Category::subjectCategory()).empty());
    EXPECT_TRUE(list->touchedCategories().empty());
}

TEST_F(SuggestionsList, SuggestionsGoUnderTheirGroupingCategoryWhenTheDelegateShowsIt) {
    const SuggestionSamples s;
    // This suggestion has a category of its own, peopleContains, but is grouped under people. It
    // shows that sections follow the grouping category.
    auto peopleContains = _MFContainsSuggestion::suggestionForPhrase<_MFPeopleContainsSuggestion>("dan");
    // A second date suggestion puts two of the same refused category in one batch, which is what
    // lets the test see that the delegate is asked about it once.
    auto secondDate = MFSearchTimePeriodSuggestion::suggestionWithHumanTimePeriod(MFSearchHumanTimePeriod::humanTimePeriods()->at(1));
    // The set takes the category's raw pointer, so the refusal relies on dateCategory() giving the
    // same object each time it is called.
    delegate->refused.insert(Category::dateCategory().get());
    // The batch holds five suggestions, but the subject's category is missing from the named ones.
    // The other four fall into two groups: people with two rows and date with two.
    list->updateSuggestionsCategories({s.person, s.date, peopleContains, secondDate, s.subject},
                                      {Category::peopleContainsCategory(), Category::peopleCategory(), Category::dateCategory()});
    EXPECT_EQ(sections(), (CategoryList{Category::peopleCategory()})) << "the subject's category was not named in the batch";
    // Within the shared section the rows keep the order they had in the batch.
    EXPECT_EQ(list->searchSuggestionsForCategory(Category::peopleCategory()),
              (std::vector<MFSearchSuggestionRef>{s.person, peopleContains}));
    EXPECT_EQ(delegate->asked, (std::vector<std::string>{Category::peopleCategory()->displayName(),
                                                         Category::dateCategory()->displayName()}))
        << "asked once per grouping category and batch";
    // Accepted suggestions get the list as their delegate, which is how they later ask for their
    // own reload or removal.
    EXPECT_EQ(s.person->delegate(), list);
    EXPECT_EQ(peopleContains->delegate(), list);
    EXPECT_EQ(s.date->delegate(), nullptr) << "a refused category's suggestions get no delegate";
    EXPECT_EQ(s.subject->delegate(), nullptr);

    // Two questions from the first batch and one from this make three. The earlier answer for
    // people is not kept, so a delegate may change its mind between batches.
    list->updateSuggestionsCategories({s.person}, {Category::peopleCategory()});
    EXPECT_EQ(delegate->asked.size(), 3u) << "a new batch asks again";
}

TEST_F(SuggestionsList, OrdinaryRowsReportTheSuggestionAndDeselect) {
    const SuggestionSamples s;
    list->updateSuggestionsCategories({s.raw, s.person}, {Category::rawCategory(), Category::peopleCategory()});
    auto table = list->tableView();
    // Layout has to run first, because the cell is then looked up among those the table has made.
    table->layoutIfNeeded();
    // The raw category fills section 0, so the person is row 0 of section 1.
    auto cell = std::dynamic_pointer_cast<MFSearchSuggestionsTableViewCell>(table->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->suggestion(), s.person);
    EXPECT_EQ(cell->reuseIdentifier(), MFSearchSuggestionsCellIdentifier);
    table->userSelectRowAtIndexPath({1, 0});
    EXPECT_EQ(delegate->selected, (std::vector<MFSearchSuggestionRef>{s.person}));
    EXPECT_FALSE(table->indexPathForSelectedRow()) << "deselected after reporting";
}

TEST_F(SuggestionsList, SuggestionRowsAreAsTallAsTheirCellNeeds) {
    const SuggestionSamples s;
    // The title is long enough to wrap once the text is enlarged, and the address adds a line
    // below it.
    auto long_ = std::make_shared<ShownSuggestion>("Quarterly planning of the regional distribution budget and its review with Dana",
                                          "dana@example.com");
    list->updateSuggestionsCategories({s.raw, long_}, {Category::rawCategory(), Category::peopleCategory()});
    auto table = list->tableView();
    table->layoutIfNeeded();
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).height(), 44) << "a title line fits the estimate";
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).height(), 44);

    // Both the switch and the size category are changed before the reload, so that the rows are
    // measured again with the large fonts. Without the reload the heights of 44 from the first
    // layout could remain.
    compose::MFSetAccessibilityLargeTextEnabled(true);
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::AccessibilityLarge);
    table->reloadData();
    table->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<MFSearchSuggestionsTableViewCell>(table->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(cell);
    const double row = table->rectForRowAtIndexPath({1, 0}).height();
    // The bound is a loose one, more than twice the ordinary 44, so it does not depend on exact
    // font metrics.
    EXPECT_GT(row, 100) << "the wrapped title and the address";
    EXPECT_GE(row, cell->minimumContentHeight());
    // Confirms that the extra height comes from a title that really wrapped and not merely from a
    // bigger font.
    EXPECT_GT(cell->titleLabel()->linesToDraw().size(), 1u);
}

TEST_F(SuggestionsList, TopHitRowsReportTheMessageWithItsIndexInformation) {
    // The numbers 4 and 9 are ranking indexes. They differ from the list positions 0 and 1, so a
    // mix-up of the two keys would show.
    auto first = std::make_shared<FakeTopHit>(4), second = std::make_shared<FakeTopHit>(9);
    list->updateSuggestionsCategories({first, second}, {Category::topHitsCategory()});
    auto table = list->tableView();
    table->layoutIfNeeded();
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->reuseIdentifier(), MFSearchSuggestionsMailboxContentCellIdentifier);
    table->userSelectRowAtIndexPath({0, 1});
    ASSERT_EQ(delegate->messages.size(), 1u);
    // The second row gives list index 1, its position, and ranking index 9, its own number.
    EXPECT_EQ(delegate->messages[0], (MFSuggestionsIndexInformation{{MFSuggestionsListIndexKey, 1}, {MFSuggestionsRankingIndexKey, 9}}));
    EXPECT_EQ(second->interactions, 1);
    EXPECT_EQ(table->indexPathForSelectedRow(), tv::TVIndexPath(0, 1)) << "the screen opens the message; the row stays";

    // A press on a row previews through the delegate; outside every row
    // nothing.
    ASSERT_TRUE(list->viewControllerPreviewing());
    // The middle of the row's rectangle is used as the press point, which stays inside the row
    // whatever its height.
    const tv::TVRect firstRow = table->rectForRowAtIndexPath({0, 0});
    const tv::TVPoint onFirst{firstRow.midX(), firstRow.midY()};
    delegate->preview = std::make_shared<tv::TVViewController>();
    EXPECT_EQ(list->viewControllerPreviewing()->previewAtLocation(onFirst), delegate->preview);
    EXPECT_EQ(first->interactions, 1);
    EXPECT_EQ(delegate->previewInformation, (MFSuggestionsIndexInformation{{MFSuggestionsListIndexKey, 0}, {MFSuggestionsRankingIndexKey, 4}}));
    // A y of 5000 lies far below the two rows, so there is no suggestion to preview.
    EXPECT_EQ(list->viewControllerPreviewing()->previewAtLocation({10, 5000}), nullptr);
    delegate->preview = nullptr;
    EXPECT_EQ(list->viewControllerPreviewing()->previewAtLocation(onFirst), nullptr);
    // The count is still the 1 from the first preview: an interaction is noted once the delegate
    // has supplied a controller, not for the press alone.
    EXPECT_EQ(first->interactions, 1) << "no preview, no interaction";
    auto committed = std::make_shared<tv::TVViewController>();
    list->viewControllerPreviewing()->commitViewController(committed);
    EXPECT_EQ(delegate->committed, committed);
}

TEST_F(SuggestionsList, ChangedTopHitsAreReloadedAndRemovedOnesLeave) {
    const SuggestionSamples s;
    auto first = std::make_shared<FakeTopHit>(0), second = std::make_shared<FakeTopHit>(1);
    list->updateSuggestionsCategories({first, second, s.person}, {Category::topHitsCategory(), Category::peopleCategory()});
    list->tableView()->layoutIfNeeded();
    // Holding the old model keeps its address from being reused, so the comparison below truly
    // tells whether it was replaced.
    auto before = list->tableViewModel();
    // The call goes through the suggestion's own delegate, the same way a top hit would announce a
    // change in its message.
    first->delegate()->shouldReloadSearchSuggestion(first);
    EXPECT_EQ(list->tableViewModel(), before) << "a reload keeps the model";
    second->delegate()->didRemoveSearchSuggestion(second);
    EXPECT_EQ(list->searchSuggestionsForCategory(Category::topHitsCategory()), (std::vector<MFSearchSuggestionRef>{first}));
    // This was the last top hit, so the section goes with it and people moves up from section 1 to
    // section 0.
    first->delegate()->didRemoveSearchSuggestion(first);
    EXPECT_EQ(sections(), (CategoryList{Category::peopleCategory()}));
    auto after = list->tableViewModel();
    // The list is called directly with a suggestion it has already dropped. Neither call may
    // replace the model or disturb the remaining section.
    list->didRemoveSearchSuggestion(first);
    list->shouldReloadSearchSuggestion(first);
    EXPECT_EQ(list->tableViewModel(), after) << "an unknown suggestion is only logged";
    EXPECT_EQ(list->tableView()->numberOfSections(), 1);
}

TEST_F(SuggestionsList, SectionHeadersShowTheCategoryNameInTheHeadlineFont) {
    const SuggestionSamples s;
    list->updateSuggestionsCategories({s.raw, s.person}, {Category::rawCategory(), Category::peopleCategory()});
    auto table = list->tableView();
    auto header = std::dynamic_pointer_cast<MFSearchSuggestionsHeader>(list->tableViewViewForHeaderInSection(*table, 1));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->textLabel()->text(), Category::peopleCategory()->displayName());
    EXPECT_EQ(header->textLabel()->font(), tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Headline));
    // A long category name may wrap to a second line but no further.
    EXPECT_EQ(header->textLabel()->numberOfLines(), 2);
    EXPECT_EQ(header->frame().height(), header->textLabel()->frame().height());
    const double line = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Headline).lineHeight();
    // The height must lie from one line height up to less than one point more, which leaves room
    // for rounding up to a whole point.
    EXPECT_GE(*list->tableViewHeightForHeaderInSection(*table, 1), line) << "one line of the name";
    EXPECT_LT(*list->tableViewHeightForHeaderInSection(*table, 1), line + 1);
    // The answer is an explicit 0 and not an empty optional, so the table is told to leave no room
    // for a header.
    EXPECT_EQ(*list->tableViewHeightForHeaderInSection(*table, 0), 0) << "the raw category has no name";
    EXPECT_EQ(header->_textSizeForWidth(300).height, header->frame().height());
    EXPECT_NE(list->tableViewViewForHeaderInSection(*table, 1), list->tableViewViewForHeaderInSection(*table, 1))
        << "a new header for every request";
    // The headers requested above were made by direct calls. Layout is needed before the table has
    // visible headers of its own.
    table->layoutIfNeeded();
    auto shown = std::dynamic_pointer_cast<tv::TVSectionHeaderTableView>(table);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->visibleHeaderViews().count(1));
    // The header's lower edge meets the top of the first row, with neither gap nor overlap.
    EXPECT_EQ(shown->visibleHeaderViews().at(1)->frame().maxY(), table->rectForRowAtIndexPath({1, 0}).minY());
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

TEST_F(SuggestionsList, GlobalScopeControlHeadsTheTableScrolledOutOfSight) {
    auto table = list->tableView();
    auto control = list->searchGlobalScopeControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->scopeTitles().size(), 2u);
    // The delegate's index is set before the header is updated, because the update reads it to
    // choose the selected scope.
    delegate->scopeIndex = 1;
    list->_updateTableHeaderView();
    EXPECT_EQ(table->tableHeaderView().get(), control.get());
    EXPECT_EQ(control->selectedScopeIndex(), 1) << "the delegate's index";
    EXPECT_TRUE(table->tableHeaderViewShouldAutoHide());
    EXPECT_EQ(table->_heightForTableHeaderViewHiding(), 44);
    // The offset skips the 44 points of the header, less the top inset. With an inset of 20, for
    // example, the table would rest at 24.
    EXPECT_EQ(table->contentOffset().y, 44 - table->contentInset().top) << "scrolled to the top with the header hidden";

    // The user picks the other scope: the delegate hears it and the header
    // follows the delegate's answer; it is not scrolled away again.
    table->setContentOffset({0, 0});
    // The delegate's answer changes before the action is sent, since the header asks for it again
    // while handling the action.
    delegate->scopeIndex = 0;
    control->setSelectedScopeIndex(0);
    control->sendActionsForControlEvents(tv::TVControlEventValueChanged);
    // A single entry shows that setting the index and sending the action together make one report,
    // not two.
    EXPECT_EQ(delegate->scopeIndexes, (std::vector<int64_t>{0}));
    EXPECT_EQ(table->contentOffset().y, 0);

    delegate->disableScopeControl = true;
    list->_updateTableHeaderView();
    EXPECT_EQ(table->tableHeaderView(), nullptr);
    EXPECT_FALSE(table->tableHeaderViewShouldAutoHide());
    // With no header there are no 44 points to skip, so the resting offset is just the negative
    // inset.
    EXPECT_EQ(table->contentOffset().y, -table->contentInset().top) << "no header: at the top";
}

} // namespace
} // namespace tessel::quillon
