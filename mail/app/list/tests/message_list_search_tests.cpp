// The message list's search and mailbox filters: focusing the search bar
// (before the view exists, off screen with the animation delay), presenting
// a search (the results list searching within the list's own sources, the
// key commands moving to it) and dismissing it, the search context, and the
// mailbox filter turned on and off (at once or through the main queue), by
// key command or button, with its usage reports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/library_search_source.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "platform/counterlog/counterlog.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

class MessageListSearchTest : public ListWindowTest {
protected:
    void SetUp() override {
        ListWindowTest::SetUp();
        registry = std::make_shared<MFKeyCommandRegistry>();
        MFKeyCommandRegistry::setGlobalRegistry(registry);
    }
    void TearDown() override {
        if (list->searchController() && list->searchController()->isActive()) list->dismissSearchResultsAnimated(false);
        // Reports of the filter switches go out on a background queue.
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return MFDiagnostic::sharedManager()->submittedReportCount() >= reportsBefore + reportsExpected; }, 5s));
        MFKeyCommandRegistry::setGlobalRegistry(nullptr);
        tv::TVView::setAnimationDragCoefficient(1.0);
        ListWindowTest::TearDown();
    }

    void add(const std::string& id, const std::string& subject, bool read) {
        std::string m = "From: Ann <ann@example.com>\r\nSubject: " + subject + "\r\nDate: 02 Feb 2026 10:00:00 +0000\r\nMessage-ID: <" +
                        id + "." + tag + ">\r\n\r\nHello.\r\n";
        auto added = library->addMessages(
            {{std::vector<uint8_t>(m.begin(), m.end()), {}, read ? uint64_t(mail::kMFMessageFlagRead) : 0, std::nullopt}}, *inbox);
        ASSERT_TRUE(added.ok() && !added->empty());
    }

    MailboxContentSearchViewControllerRef results() {
        return std::dynamic_pointer_cast<MailboxContentSearchViewController>(list->searchController()->searchResultsController());
    }
    int64_t rows() { return list->tableView()->numberOfRowsInSection(0); }
    // Each list has a search command of its own.
    bool registered(const MailboxContentViewControllerRef& reactor) {
        auto own = reactor->mailboxSearchKeyCommand();
        for (const auto& c : registry->combinedKeyCommands())
            if (c == own) return true;
        return false;
    }

    std::shared_ptr<MFKeyCommandRegistry> registry;
    uint64_t reportsBefore = MFDiagnostic::sharedManager()->submittedReportCount();
    uint64_t reportsExpected = 0;
};

TEST_F(MessageListSearchTest, FocusingBeforeTheViewExistsFocusesTheBarWhenTheListIsShown) {
    add("a", "Lunch", false);
    EXPECT_FALSE(list->isViewLoaded());
    list->focusSearchBarAnimated(true);
    EXPECT_TRUE(list->shouldForceFocusOnSearchBar());
    showList(1);
    ASSERT_TRUE(list->atomSearchBar());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->atomSearchBar()->isFirstResponder(); }, 5s));
    EXPECT_FALSE(list->shouldForceFocusOnSearchBar());
    EXPECT_EQ(list->atomSearchBar()->font().pointSize, MailboxContentViewController::_searchFieldFont().pointSize);
    EXPECT_TRUE(list->atomSearchBar()->font().tightLeading);

    // A new text size reaches the field with the rows.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraExtraLarge);
    const double larger = MailboxContentViewController::_searchFieldFont().pointSize;
    list->_updateTableForSettingsOrTimeChange();
    EXPECT_EQ(list->atomSearchBar()->font().pointSize, larger);
    // Going back is announced, and the list follows the announcement.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    EXPECT_GT(larger, MailboxContentViewController::_searchFieldFont().pointSize);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return list->atomSearchBar()->font().pointSize == MailboxContentViewController::_searchFieldFont().pointSize; }, 5s));
}

TEST_F(MessageListSearchTest, AnOffScreenBarTakesTheKeyboardAfterTheScaledDelayOnlyWhenAnimated) {
    add("a", "Lunch", false);
    showList(1);
    auto bar = list->atomSearchBar();
    // The navigation item carries the search: its bar shows under the title
    // and the rows start below it.
    ASSERT_TRUE(bar);
    EXPECT_EQ(list->navigationItem()->searchController(), list->searchController());
    ASSERT_EQ(bar->superview(), nav->navigationBar());
    window->layoutIfNeeded();
    EXPECT_EQ(list->tableView()->frame().minY(), nav->navigationBar()->frame().maxY());
    EXPECT_GT(bar->frame().height(), 0);
    // Outside the table's bounds, the bar does not count as in view.
    tv::TVView::setAnimationDragCoefficient(0.5);
    const auto start = std::chrono::steady_clock::now();
    list->focusSearchBarAnimated(true);
    EXPECT_FALSE(bar->isFirstResponder()) << "not before the delay";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return bar->isFirstResponder(); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "0.3 s times the drag coefficient";

    bar->resignFirstResponder();
    list->focusSearchBarAnimated(false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return bar->isFirstResponder(); }, 5s));

    // Disabled, the bar refuses the keyboard and the search command does not run.
    bar->resignFirstResponder();
    bar->_setEnabledAnimated(false, false);
    EXPECT_FALSE(list->canPerformActionWithSender("_mailboxSearchKeyCommandInvoked:", nullptr));
    bar->_setEnabledAnimated(true, false);
    EXPECT_TRUE(list->canPerformActionWithSender("_mailboxSearchKeyCommandInvoked:", nullptr)) << "the list is on top";
}

// A list offers its keyboard commands once its view is loaded, and no
// longer once it is gone.
TEST_F(MessageListSearchTest, ALoadedListOffersItsKeyCommands) {
    auto other = MailboxContentViewController::init();
    EXPECT_FALSE(registered(other));
    other->loadViewIfNeeded();
    EXPECT_TRUE(registered(other));
    auto own = other->mailboxSearchKeyCommand();
    other.reset();
    for (const auto& c : registry->combinedKeyCommands()) EXPECT_NE(c, own);
}

TEST_F(MessageListSearchTest, ASearchRunsInTheResultsListOverTheListsSourcesAndDismissingPutsEverythingBack) {
    add("a", "Lunch plans", false);
    add("b", "Budget", false);
    add("c", "Lunch again", true);
    showList(3);
    registry->registerReactorForKeyCommands(list);
    auto search = results();
    ASSERT_TRUE(search);
    EXPECT_FALSE(list->isSearching());

    list->beginSearchWithEncodedAtomsScope({"Lunch"}, 1);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->presentedViewController() == list->searchController(); }, 5s));
    EXPECT_TRUE(list->isSearching());
    EXPECT_TRUE(list->searchController()->isActive());
    EXPECT_FALSE(search->preventMessageSelection());
    EXPECT_EQ(search->presentingSources(), list->unfilteredSources());
    auto sources = search->sources();
    ASSERT_EQ(sources.size(), 1u);
    auto librarySource = std::dynamic_pointer_cast<LibrarySearchSource>(sources[0]);
    ASSERT_TRUE(librarySource) << "one library search over the list's sources";
    EXPECT_EQ(librarySource->primarySources(), list->unfilteredSources());
    EXPECT_EQ(list->atomSearchBar()->representedObjects(), std::vector<MFRepresentedObject>{"Lunch"});
    EXPECT_EQ(search->selectedScopeKey(), "currentMailbox");
    EXPECT_TRUE(search->searchesCurrentMailboxOnly());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 2; }, 5s))
        << search->mall()->messageCount() << " results";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return registered(search) && !registered(list); }, 5s))
        << "the key commands follow the search list";
    EXPECT_EQ(search->title(), list->mall()->titleWithUnreadCountOptions(0, 2));

    // A result shown names the mailbox it lives in; once the search is
    // gone, a message of the list no longer does.
    auto result = std::dynamic_pointer_cast<mail::MFLibraryMessage>(search->mall()->copyAllMessages().front());
    ASSERT_TRUE(result);
    search->displayMessageAnimated(result, false);
    ASSERT_TRUE(search->conversationViewController());
    EXPECT_TRUE(search->conversationViewController()->messagesShowSourceMailbox());

    list->atomSearchBar()->setProgress(gnd::GndProgress::progressWithTotalUnitCount(2));
    list->dismissSearchResultsAnimated(false);
    EXPECT_FALSE(list->isSearching());
    EXPECT_FALSE(list->presentedViewController());
    EXPECT_TRUE(list->atomSearchBar()->representedObjects().empty());
    EXPECT_FALSE(list->atomSearchBar()->progress());
    EXPECT_TRUE(search->preventMessageSelection());
    list->displayMessageAnimated(result, false);
    EXPECT_FALSE(list->conversationViewController()->messagesShowSourceMailbox());
    EXPECT_EQ(search->presentationSteps(),
              (std::vector<std::string>{"willPresentSearchController", "willDismissSearchController", "didDismissSearchController"}));
    EXPECT_TRUE(registered(list));
    EXPECT_FALSE(registered(search));
    EXPECT_EQ(rows(), 3) << "the list itself was not narrowed";
}

TEST_F(MessageListSearchTest, TheSearchCommandFocusesTheBarOrEndsTheSearchAndEscapeStartsOver) {
    add("a", "Lunch", false);
    showList(1);
    auto bar = list->atomSearchBar();
    auto search = list->mailboxSearchKeyCommand();
    // Nothing happens in edit mode.
    list->editButtonClicked();
    search->action()(*search);
    runloop::RunLoop::main().runInMode(runloop::kDefaultMode, std::chrono::milliseconds(20));
    EXPECT_FALSE(bar->isFirstResponder());
    list->cancelEditModeAnimated(false);

    search->action()(*search);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return bar->isFirstResponder(); }, 5s));
    list->beginSearchWithEncodedAtomsScope({"Lunch"}, 0);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->presentedViewController() == list->searchController(); }, 5s));
    ASSERT_TRUE(bar->isFirstResponder());
    // Escape: the results go, the bar keeps the keyboard for a new search.
    list->escKeyPressed();
    EXPECT_FALSE(list->searchController()->isActive());
    EXPECT_TRUE(bar->representedObjects().empty());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return bar->isFirstResponder(); }, 5s));
    // The search command while searching in the bar ends the search.
    list->beginSearchWithEncodedAtomsScope({"Lunch"}, 0);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->presentedViewController() == list->searchController(); }, 5s));
    search->action()(*search);
    EXPECT_FALSE(list->searchController()->isActive());
}

TEST_F(MessageListSearchTest, DismissingInTwoColumnsSelectsTheShownMessagesRowOrFadesTheSelectionOut) {
    add("a", "Lunch", false);
    add("b", "Budget", false);
    auto elsewhere = library->mailboxUidForAccountPath("acct-1", "Elsewhere/" + tag, mail::kMFMailboxTypeOrdinary);
    std::string m = "From: Bo <bo@example.com>\r\nSubject: Lunch elsewhere\r\nMessage-ID: <e." + tag + ">\r\n\r\nHi.\r\n";
    auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *elsewhere);
    ASSERT_TRUE(added.ok() && !added->empty());
    auto outside = added->front();

    // Two columns: the list beside the detail column.
    auto split = std::make_shared<tv::TVSplitViewController>();
    auto listNav = tv::TVNavigationController::create(list);
    split->setViewControllers({listNav, tv::TVNavigationController::create(std::make_shared<tv::TVViewController>())});
    auto wide = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 1024, 768));
    tv::TVTraitCollection regular;
    regular.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    wide->setTraitCollection(regular);
    wide->setRootViewController(split);
    wide->makeKeyAndVisible();
    list->setMailboxes({inbox});
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows() == 2; }, 5s));
    ASSERT_EQ(list->splitViewController(), split);
    ASSERT_FALSE(split->isCollapsed());
    auto table = list->tableView();
    auto search = [&] {
        list->beginSearchWithEncodedAtomsScope({"Lunch"}, 0);
        ASSERT_TRUE(
            runloop::RunLoop::main().runUntil([&] { return list->presentedViewController() == list->searchController(); }, 5s));
    };

    // A result of the list's own mailbox was shown from the search: its row is selected.
    auto shown = std::dynamic_pointer_cast<mail::MFLibraryMessage>(
        list->expandedCollectionHelper()->messageAtTableIndexPath(tv::TVIndexPath::indexPathForRowInSection(1, 0)));
    ASSERT_TRUE(shown);
    search();
    list->conversationViewController()->setReferenceMessageShowingSingleMessage(shown, false);
    // Dismissed while the results are still coming up: it happens once they are.
    list->dismissSearchResultsAnimated(false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));
    ASSERT_TRUE(table->indexPathForSelectedRow());
    EXPECT_EQ(table->indexPathForSelectedRow()->row(), 1);

    // A message of another mailbox: the list's selection fades out.
    search();
    list->conversationViewController()->setReferenceMessageShowingSingleMessage(outside, false);
    list->dismissSearchResultsAnimated(false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_EQ(list->lastSelectionFadeDuration(), 0.25);
    wide->setHidden(true);
}

// A search under way when the application suspends comes back when the list
// appears again, or when its view is built again, keyboard included.
TEST_F(MessageListSearchTest, ASuspendedSearchIsResumedOnTheNextAppearanceOrANewView) {
    add("a", "Lunch", false);
    showList(1);
    auto bar = list->atomSearchBar();
    ASSERT_TRUE(bar);

    // Nothing searched: suspending records nothing and the search is off.
    list->setIsSearchActive(true);
    list->applicationWillSuspend();
    EXPECT_FALSE(list->wasSearchActive());
    EXPECT_FALSE(list->isSearchActive());

    auto controller = list->searchController();
    bar->becomeFirstResponder();
    controller->setActive(true);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return controller->isActive() && list->isSearching(); }, 5s));
    ASSERT_TRUE(bar->isFirstResponder());
    list->applicationWillSuspend();
    EXPECT_TRUE(list->wasSearchActive());
    EXPECT_TRUE(list->wasSearchBarFirstResponder());
    // A second suspension keeps what the first recorded.
    bar->resignFirstResponder();
    list->applicationWillSuspend();
    EXPECT_TRUE(list->wasSearchBarFirstResponder());

    bar->setShowsCancelButton(false);
    list->setIsSearchActive(false);
    list->viewWillAppear(false);
    EXPECT_TRUE(bar->showsCancelButton());
    EXPECT_TRUE(list->isSearchActive());
    EXPECT_TRUE(bar->isFirstResponder()) << "the bar takes the keyboard again";
    EXPECT_FALSE(list->wasSearchActive());
    EXPECT_FALSE(list->wasSearchBarFirstResponder());
    list->viewDidAppear(false);

    // Suspended again with the keyboard away, then the search built anew.
    bar->resignFirstResponder();
    list->applicationWillSuspend();
    ASSERT_TRUE(list->wasSearchActive());
    list->setIsSearchActive(false);
    list->_configureSearchWithTableView(*list->tableView());
    ASSERT_NE(list->atomSearchBar(), bar);
    EXPECT_TRUE(list->atomSearchBar()->showsCancelButton());
    EXPECT_TRUE(list->isSearchActive());
    EXPECT_FALSE(list->atomSearchBar()->isFirstResponder());
    EXPECT_FALSE(list->wasSearchActive());
    controller->setActive(false);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));
}

TEST_F(MessageListSearchTest, AnEqualSearchContextIsNotCopiedAgainAndItsDateIsExtracted) {
    showList(0);
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setSearchText("lunch");
    context->setSearchTerms(std::vector<std::string>{"lunch"});
    auto date = mail::MFMessageCriterion::dateReceivedCriterion(1700000000, std::nullopt);
    context->setCriterion(mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {mail::MFMessageCriterion::freeTextCriterion("lunch"), date}));
    list->setSearchContext(context->copy());
    auto held = list->searchContext();
    ASSERT_TRUE(held);
    ASSERT_TRUE(list->dateCriterion());
    EXPECT_TRUE(list->dateCriterion()->isEquivalentToCriterion(*date));
    list->setSearchContext(context->copy());
    EXPECT_EQ(list->searchContext(), held) << "an equal context keeps the one held";
    context->setSearchText("dinner");
    list->setSearchContext(context->copy());
    EXPECT_NE(list->searchContext(), held);
    EXPECT_EQ(list->searchContext()->searchText(), "dinner");
    list->setSearchContext(nullptr);
    EXPECT_FALSE(list->dateCriterion());
}

TEST_F(MessageListSearchTest, TheFilterNarrowsTheListThroughTheMainQueueOrAtOnceAndIsReported) {
    add("a", "Unread one", false);
    add("b", "Unread two", false);
    add("c", "Read", true);
    showList(3);
    ASSERT_TRUE(list->isMailboxFilterAvailable());
    auto viewModel = list->filterViewModel();
    ASSERT_FALSE(viewModel->isFilterEnabled());
    auto filterCommand = [&] {
        for (const auto& c : list->keyCommands())
            if (c->input() == "l") return c;
        return tv::TVKeyCommandPtr();
    };
    ASSERT_TRUE(filterCommand());
    EXPECT_EQ(filterCommand()->discoverabilityTitle(), MFLocalizedString("ENABLE_FILTER"));
    EXPECT_EQ(filterCommand()->modifierFlags(), static_cast<uint32_t>(tv::TVKeyModifierCommand));
    const int64_t counted = counterlog::valueForScalarKey("com.corvex.quillon.decluttering.enableFilterUI").value_or(0);

    // The key command: the filtered sources arrive through the main queue.
    filterCommand()->action()(*filterCommand());
    ++reportsExpected;
    EXPECT_TRUE(viewModel->isFilterEnabled());
    EXPECT_EQ(filterCommand()->discoverabilityTitle(), MFLocalizedString("DISABLE_FILTER"));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows() == 2; }, 5s)) << rows() << " rows";
    EXPECT_EQ(list->unfilteredSources().size(), 1u) << "the unfiltered sources are kept beside";
    EXPECT_EQ(counterlog::valueForScalarKey("com.corvex.quillon.decluttering.enableFilterUI").value_or(0), counted + 1);

    // The synchronous form: applied before it returns.
    list->_sync_disableMailboxFilter();
    ++reportsExpected;
    EXPECT_FALSE(viewModel->isFilterEnabled());
    EXPECT_EQ(rows(), 3);
    list->_sync_enableMailboxFilter();
    ++reportsExpected;
    EXPECT_EQ(rows(), 2);

    // The button toggles too.
    list->filterButtonPressed();
    ++reportsExpected;
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return rows() == 3; }, 5s));

    // Another mailbox has its own filter state, and a released list hears nothing more.
    auto other = library->mailboxUidForAccountPath("acct-1", "Other/" + tag, mail::kMFMailboxTypeOrdinary);
    list->setMailboxes({other});
    EXPECT_NE(list->filterViewModel(), viewModel);
    viewModel->setFilterEnabled(true);
    runloop::RunLoop::main().runInMode(runloop::kDefaultMode, std::chrono::milliseconds(20));
    EXPECT_EQ(rows(), 0) << "the old view model no longer drives the list";
}

} // namespace
} // namespace tessel::quillon
