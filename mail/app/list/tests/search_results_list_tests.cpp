// The results list of a message list's search, as the list gets it: none
// before the search area installed its maker, and then no search controller
// and no search field; the search screen once it is installed.
#include <gtest/gtest.h>

#include <memory>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mf_search_results_list.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"

namespace tessel::quillon {
namespace {

class SearchResultsListTest : public ListWindowTest {
protected:
    // Every mail test program starts with the maker installed.
    void TearDown() override {
        MailboxContentSearchViewController::installForMessageLists();
        ListWindowTest::TearDown();
    }
};

TEST_F(SearchResultsListTest, WithoutAMakerTheListMakesNoSearch) {
    MFSearchResultsList::setMaker(nullptr);
    EXPECT_FALSE(MFSearchResultsList::make());
    EXPECT_FALSE(MFSearchResultsList::ofSearchController(nullptr));
    showList(0);
    EXPECT_FALSE(list->searchController());
    EXPECT_FALSE(list->atomSearchBar());
    // A search continued from elsewhere has nothing to begin in.
    list->beginSearchWithEncodedAtomsScope({"lunch"}, 1);
    EXPECT_FALSE(list->searchController());
    EXPECT_FALSE(list->isSearching());
}

TEST_F(SearchResultsListTest, TheInstalledMakerGivesTheSearchScreen) {
    showList(0);
    ASSERT_TRUE(list->searchController());
    ASSERT_TRUE(list->atomSearchBar());
    auto results = MFSearchResultsList::ofSearchController(list->searchController().get());
    auto screen = std::dynamic_pointer_cast<MailboxContentSearchViewController>(results);
    ASSERT_TRUE(screen);
    EXPECT_EQ(results->resultsListController(), screen);
    EXPECT_EQ(list->searchController()->searchResultsController(), screen);
}

} // namespace
} // namespace tessel::quillon
