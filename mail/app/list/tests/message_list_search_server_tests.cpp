// The list's search against a real IMAP server: the inbox list's search,
// typed "da" then "dana", Dana Partner picked as a token whose scopes are
// from, to and content, and Search listing the fetched messages that match,
// drawn as the picture search-results.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "mail/app/list/mf_search_controller.h"
#include "mail/app/list/tests/list_server_fixture.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"
#include "platform/base/paths.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

class SearchScreenServerTest : public ListServerWindowTest {};

TEST_F(SearchScreenServerTest, APickedPersonSearchesTheirMailAndTheResultsAreDrawn) {
    showInboxList();
    list->searchController()->setActive(true);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->presentedViewController() == list->searchController(); }, 10s));
    auto search = std::dynamic_pointer_cast<MailboxContentSearchViewController>(list->searchController()->searchResultsController());
    ASSERT_TRUE(search);

    // Typed into the bar's text view, which tells the screen.
    auto bar = list->atomSearchBar();
    ASSERT_TRUE(bar);
    bar->atomTextView()->setEditingString("da");
    search->searchBarTextDidChange(*bar);
    EXPECT_EQ(search->editingString(), "da");
    EXPECT_FALSE(search->lastGenerationKeptRows());
    bar->atomTextView()->setEditingString("dana");
    search->searchBarTextDidChange(*bar);
    EXPECT_EQ(search->editingString(), "dana");
    EXPECT_TRUE(search->lastGenerationKeptRows()) << "the phrase grew";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !search->isGeneratingSuggestions(); }, 20s));

    // Picking Dana Partner makes a token offering from, to and content.
    auto dana = MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
        "Dana Partner", MFSearchSuggestionCategory::peopleCategory(), {"authorEmailAddresses"}, {"dana@partner.example"}, "", 100, 1);
    search->selectSuggestion(dana);
    ASSERT_EQ(search->barItems().size(), 1u);
    ASSERT_TRUE(search->barItems()[0].isAtom());
    EXPECT_EQ(search->atomSearchBarScopeButtonTitlesForRepresentedObject(search->barItems()[0]).size(), 3u);
    EXPECT_EQ(MFSearchBarItemSelectedScopeIdentifier(search->barItems()[0]), "people-from");
    EXPECT_TRUE(search->hasStartedRemoteSearch());
    ASSERT_TRUE(waitForLaidOut([&] { return search->mall()->messageCount() >= 1; })) << search->mall()->messageCount();
    EXPECT_EQ(search->searchSessionController()->engagements().back().atoms, std::vector<int64_t>{3});

    // The search button runs it again; the results are drawn.
    search->searchButtonTappedForAtomSearchBar();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !search->hasBeginSearchTimer(); }, 5s));
    ASSERT_TRUE(waitForLaidOut([&] { return search->mall()->messageCount() >= 1; }));
    const std::string png = tv::TVViewTreePNG(*window, 2);
    ASSERT_EQ(png.substr(1, 3), "PNG");
    EXPECT_TRUE(tv::TVWriteViewTreePNG(*window, "quillon/search-results.png"));
    if (const char* keep = std::getenv("QUILLON_KEEP_SNAPSHOTS"))
        std::filesystem::copy_file(paths::resolve("quillon/search-results.png"), std::string(keep) + "/search-results.png",
                                   std::filesystem::copy_options::overwrite_existing);

    list->dismissSearchResultsAnimated(false);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 0; }, 10s));
}

} // namespace
} // namespace tessel::quillon
