// The search screen over a message list in a window: nothing starts without
// a criterion, the search button waits for a running generation only once
// and not for ever, the footer only for slow searches, suggestion rows kept
// while the phrase grows or shrinks, the continued search with its tokens
// and scope, dismissal clearing the results, the global scope kept in the
// user default, and the problem-report button of internal devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mail/app/list/tests/list_window_fixture.h"
#include "mail/app/search/library_search_source.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mf_search_controller.h"
#include "mail/app/search/mf_search_mailbox_suggestion.h"
#include "mail/app/search/mf_search_progress_view.h"
#include "mail/app/search/mf_search_suggestions_generator.h"
#include "mail/app/search/search_scope_control.h"
#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"
#include "platform/layeranimator/layer_animator.h"
#include "platform/touchviews/tv_transition.h"
#include "platform/touchviews/tv_view_animation.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_user_activity.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "mail/app/model/mail_change_manager.h"
#include "platform/mailengine/mf_account.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Puts a search screen over the base fixture's list. Its helpers build on each other: add() fills
// the inbox, showList() from the base shows it, present() opens the search and results() hands out
// the screen. TearDown works through the same steps backwards.
class SearchScreenTest : public ListWindowTest {
protected:
    // The order matters: searches and suggestion generations end first, then the screen is
    // dismissed, and the base class takes down its own state last.
    void TearDown() override {
        // The searches the results started end with the case: a server
        // account's remote search still running on its queue would read the
        // application's favourites while the process ends.
        endSearches(results());
        // The screen leaves before the next case: a dismissal asked for
        // during a presentation happens a run-loop turn later.
        if (list->searchController() && list->searchController()->isActive()) {
            list->dismissSearchResultsAnimated(false);
            EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));
        }
        // The two delays are static, so values set by one test would reach the next. The first is
        // how long the search button waits for a generation, the second how long the footer holds
        // back.
        MailboxContentSearchViewController::setDelaysForTesting(2.0, 1.0);
        ListWindowTest::TearDown();
    }

    // Static and tolerant of a missing screen, so TearDown can call it whatever state the test
    // ended in. A test may also call it earlier, as ending searches twice does no harm here.
    static void endSearches(const MailboxContentSearchViewControllerRef& shown) {
        if (!shown) return;
        // So do the suggestion generations typing started: a suggester still
        // running on the generator's queue would start its index query while
        // the process ends, on a queue already gone.
        if (const auto& generator = shown->suggestionsGenerator()) {
            generator->cancel();
            // Cancelling only asks, and an operation already running still has to return. The run
            // loop is turned while waiting, so work handed to the main thread can go on, and the
            // failure is reported here if the queue is not empty after 10 seconds.
            EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return generator->queue()->operationCount() == 0; }, 10s))
                << "a suggestion generation did not end";
        }
        for (const auto& source : shown->sources())
            if (auto library = std::dynamic_pointer_cast<LibrarySearchSource>(source)) {
                // Cancels before waiting, so the wait is for searches that are winding down and
                // not for full results. Sources of another kind are passed over by the cast.
                library->searchManager()->cancelAllSearches();
                library->searchManager()->waitUntilAllSearchesAreFinished();
            }
    }

    // Builds a whole mail with CRLF line ends and an empty line between headers and body. The
    // sender and date are the same for each message, so tests tell them apart by subject, and the
    // tag keeps message ids of different tests distinct.
    void add(const std::string& id, const std::string& subject) {
        std::string m = "From: Dana Partner <dana@example.com>\r\nSubject: " + subject +
                        "\r\nDate: 02 Feb 2026 10:00:00 +0000\r\nMessage-ID: <" + id + "." + tag + ">\r\n\r\nHello.\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *inbox);
        ASSERT_TRUE(added.ok() && !added->empty());
    }

    // A word only this test's messages hold (the tests share one library).
    std::string word() const { return "zq" + tag; }

    // Gives null if the results controller is of another type, so tests assert the result before
    // using it.
    MailboxContentSearchViewControllerRef results() {
        return std::dynamic_pointer_cast<MailboxContentSearchViewController>(list->searchController()->searchResultsController());
    }

    // The search's presentation is over: the presented controller is set at
    // once, its transition ends a run-loop turn later (a dismissal before
    // that waits a turn of its own).
    bool searchShown() const {
        // Both conditions are needed: the controller counts as presented from the moment the
        // transition begins, and isBeingPresented() stays true until it ends.
        auto controller = list->searchController();
        return list->presentedViewController() == controller && !controller->isBeingPresented();
    }

    // Presents the search over the shown list with nothing in the bar.
    MailboxContentSearchViewControllerRef present() {
        // Activating only starts the presentation. Returning before it has ended would let a test
        // dismiss the search in the middle of its transition.
        list->searchController()->setActive(true);
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return searchShown(); }, 5s));
        return results();
    }

    // An empty list with its search presented: the screen and the bar.
    std::pair<MailboxContentSearchViewControllerRef, std::shared_ptr<MFAtomSearchBar>> presentOverAnEmptyList() {
        // GoogleTest's ASSERT macros need a function returning void, so this one records failures
        // with EXPECT and returns what it has. Callers assert both halves of the pair before they
        // go on.
        showList(0);
        auto search = present();
        EXPECT_TRUE(search);
        EXPECT_TRUE(list->atomSearchBar());
        return {search, list->atomSearchBar()};
    }

    // No session exists before the first search, and that counts as zero engagements, so tests can
    // compare the count at any time.
    size_t engagements(const MailboxContentSearchViewControllerRef& search) {
        return search->searchSessionController() ? search->searchSessionController()->engagements().size() : 0;
    }
};

// Blank text yields no criterion even when a start is asked for explicitly. The checks then go
// through what a started search would leave behind: the remote search, the progress, the pending
// footer, an engagement and results.
TEST_F(SearchScreenTest, NoCriterionStartsNothingAndShowsNoProgress) {
    add("a", "Lunch");
    showList(1);
    auto search = present();
    ASSERT_TRUE(search);
    search->setBarItems({MFSearchBarItem::string("   ")});
    search->noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    EXPECT_FALSE(search->criterion());
    EXPECT_FALSE(search->hasStartedRemoteSearch());
    EXPECT_FALSE(search->barProgress());
    EXPECT_FALSE(search->barShowsProgress());
    EXPECT_FALSE(search->hasPendingFooterDisplay());
    EXPECT_EQ(engagements(search), 0u);
    EXPECT_EQ(search->mall()->messageCount(), 0u);
}

TEST_F(SearchScreenTest, SearchWaitsForTheRunningGenerationOnceAndAtMostItsWait) {
    add("a", "Lunch " + word());
    add("b", "Budget");
    showList(2);
    auto search = present();
    ASSERT_TRUE(search);
    // What was typed is the bar's free text.
    search->setBarItems({MFSearchBarItem::string(word())});
    // Typing starts a generation of suggestions. The bar items were set first, because the
    // criterion is built from the bar and not from the phrase passed here.
    search->updateSearchResultsForSearchController(word());
    // The test rests on this: had the generation ended already, the button below would start the
    // search at once and no timer would be seen.
    ASSERT_TRUE(search->isGeneratingSuggestions());
    ASSERT_EQ(list->atomSearchBar()->representedObjects().size(), 1u) << "the items are the bar's";
    // The tap hides the suggestions straight away but leaves the search itself to the timer or to
    // the end of the generation.
    search->searchButtonTappedForAtomSearchBar();
    EXPECT_TRUE(search->dismissedSuggestions());
    EXPECT_TRUE(search->hasBeginSearchTimer()) << "the search waits for the generation";
    EXPECT_FALSE(search->hasStartedRemoteSearch());
    // Whichever comes first, the generation's end or the wait, starts it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->hasStartedRemoteSearch(); }, 10s));
    // The wait is 2 seconds, and 1.5 more are allowed for a slow machine. The run loop above gets
    // 10 seconds, so a search that starts late fails here with its time and not as one that never
    // started.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s + 1500ms);
    EXPECT_FALSE(search->hasBeginSearchTimer());
    EXPECT_EQ(engagements(search), 1u);
    // Only message "a" holds this test's own word, so one result is the full answer even in a
    // library shared with other tests.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 1; }, 5s));
    // Nothing starts it a second time.
    runloop::RunLoop::main().runUntil([] { return false; }, 300ms);
    // The loop above ran for 300 ms with a condition that is never true, which gives a leftover
    // timer or generation the chance to start the search again.
    EXPECT_EQ(engagements(search), 1u);
    ASSERT_EQ(search->searchSessionController()->engagements()[0].atoms, std::vector<int64_t>{0});

    // Without a running generation the search starts at once.
    search->searchButtonTappedForAtomSearchBar();
    // The generation is over, so the count rises to 2 inside the call itself, with no run loop in
    // between.
    EXPECT_FALSE(search->hasBeginSearchTimer());
    EXPECT_EQ(engagements(search), 2u);
}

TEST_F(SearchScreenTest, TheFooterWaitsAndAFinishedSearchNeverShowsIt) {
    add("a", "Lunch " + word());
    showList(1);
    auto search = present();
    ASSERT_TRUE(search);
    // 30 seconds is far beyond the 5-second waits below. If the pending footer goes away in that
    // time, it was cancelled and did not simply come due.
    MailboxContentSearchViewController::setDelaysForTesting(2.0, 30.0);
    search->setBarItems({MFSearchBarItem::string(word())});
    search->noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    ASSERT_TRUE(search->barProgress());
    EXPECT_TRUE(search->hasPendingFooterDisplay());
    EXPECT_FALSE(search->isShowingContinueSearchingFooter()) << "not before its delay";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 1; }, 5s));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !search->hasPendingFooterDisplay(); }, 5s))
        << "the finished search cancels the footer";
    EXPECT_FALSE(search->isShowingContinueSearchingFooter());
    EXPECT_EQ(search->searchStartTime(), 0) << "the first results were timed";

    // A slow search shows it once the delay is over.
    MailboxContentSearchViewController::setDelaysForTesting(2.0, 0.05);
    // Calls the step directly, with no search running, so no finishing search can cancel the
    // footer before its 0.05 seconds are over.
    search->_showTableFooterContinueSearchingView(true);
    EXPECT_FALSE(search->tableView()->tableFooterView()) << "nothing under the rows before the delay";
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->isShowingContinueSearchingFooter(); }, 5s));
    auto progress = std::dynamic_pointer_cast<MFSearchProgressView>(search->tableView()->tableFooterView());
    ASSERT_TRUE(progress) << "the progress view is the results' footer";
    EXPECT_TRUE(progress->isAnimating());
    // The footer spans the table and is as high as one message row.
    EXPECT_EQ(progress->frame().width(), search->tableView()->bounds().width());
    EXPECT_EQ(progress->frame().height(), MailboxContentViewCell::defaultRowHeight());
    // Asking again while it animates schedules nothing.
    search->_showTableFooterContinueSearchingView(true);
    // The footer is showing already, so a second request must not leave a timer behind that could
    // bring it back after it is hidden.
    EXPECT_FALSE(search->hasPendingFooterDisplay());
    // Hiding undoes all of it at once: the table's footer, the view's place in the tree, its
    // animation and the screen's reference to it.
    search->_showTableFooterContinueSearchingView(false);
    EXPECT_FALSE(search->isShowingContinueSearchingFooter());
    EXPECT_FALSE(search->tableView()->tableFooterView());
    EXPECT_FALSE(progress->superview());
    EXPECT_FALSE(progress->isAnimating());
    EXPECT_FALSE(search->hasSearchProgressView());
}

TEST_F(SearchScreenTest, RowsStayWhileThePhraseGrowsOrShrinksAndClearForAnotherOne) {
    // Rows are kept when one phrase is the beginning of the other, with case and accents ignored:
    // "Émile" folds to "emile", which begins with "emi". "dan" and "ad" share letters but neither
    // begins the other, and "éa" folds to "ea", which is no beginning of "ae". Without an earlier
    // phrase there is nothing to keep.
    const struct {
        std::optional<std::string> last;
        std::string phrase;
        bool keeps;
    } cases[] = {{std::nullopt, "da", false}, {"da", "dan", true}, {"dana", "dan", true}, {"Da", "dAN", true},
                 {"dana", "bob", false},    {"da", "da", true},    {"dan", "ad", false},
                 {"cafe", "café", true},    {"Émile", "emi", true}, {"zoë", "ZOE", true}, {"éa", "ae", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MFSearchPhraseKeepsSuggestionRows(c.last, c.phrase), c.keeps) << c.last.value_or("(none)") << " -> " << c.phrase;

    showList(0);
    auto search = present();
    ASSERT_TRUE(search);
    // The first phrase of this presentation has none before it, so it starts from cleared rows.
    // Each later phrase is compared with the one just before: "da" to "dana" grows, "dana" to
    // "dan" shrinks, "dan" to "lunch" does neither.
    search->updateSearchResultsForSearchController("da");
    EXPECT_FALSE(search->lastGenerationKeptRows());
    search->updateSearchResultsForSearchController("dana");
    EXPECT_TRUE(search->lastGenerationKeptRows());
    search->updateSearchResultsForSearchController("dan");
    EXPECT_TRUE(search->lastGenerationKeptRows());
    search->updateSearchResultsForSearchController("lunch");
    EXPECT_FALSE(search->lastGenerationKeptRows());
}

TEST_F(SearchScreenTest, ASuggesterReportingNoneClearsItsCategoryAtOnceWhileRowsAreKept) {
    showList(0);
    auto search = present();
    ASSERT_TRUE(search);
    // This generator has no delegate and is used only as the sender argument. The test calls the
    // delegate method itself, so it decides what is reported and when.
    auto generator = MFSearchSuggestionsGenerator::initWithDelegate(nullptr);
    const auto mailboxes = MFSearchSuggestionCategory::mailboxCategory();
    // Starts a generation so that the screen has a current identifier, which the report below must
    // carry.
    search->updateSearchResultsForSearchController("inb");
    search->suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(
        *generator, std::vector<MFSearchSuggestionRef>{MFSearchMailboxSuggestion::suggestionForMailboxes({inbox})}, {mailboxes},
        search->suggestionsIdentifier());
    // The mailbox row must be there first, or finding the category empty at the end would prove
    // nothing.
    ASSERT_EQ(search->suggestionsList()->searchSuggestionsForCategory(mailboxes).size(), 1u);
    // One more letter keeps the rows while the next generation runs; the
    // mailbox suggester then has nothing for the phrase.
    search->updateSearchResultsForSearchController("inbq");
    ASSERT_TRUE(search->lastGenerationKeptRows());
    // The absent list means this category has no suggestions. The identifier is read again because
    // the longer phrase began a new generation.
    search->suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(*generator, std::nullopt, {mailboxes},
                                                                      search->suggestionsIdentifier());
    EXPECT_TRUE(search->suggestionsList()->searchSuggestionsForCategory(mailboxes).empty())
        << "a mailbox that no longer matches leaves before the generation ends";
}

TEST_F(SearchScreenTest, AContinuedSearchComesBackWithItsScopeAndDismissalClearsTheResults) {
    add("a", "Lunch plans");
    add("b", "Budget");
    add("c", "Lunch again");
    showList(3);
    // Encodes plain text the way a search to be continued carries it, so the list has to decode it
    // again before the bar can show "Lunch".
    auto encoded = MFSearchEncodedAtomsFromRepresentedObjects({prim::String::make("Lunch")});
    ASSERT_TRUE(encoded && encoded->size() > 0);
    // One call does it all: it presents the search, fills the bar, selects the scope and starts
    // the search without a tap.
    list->beginSearchWithEncodedAtomsScopeKey(encoded, kMFSearchScopeKeyCurrentMailbox);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return searchShown(); }, 5s));
    auto search = results();
    ASSERT_TRUE(search);
    ASSERT_EQ(search->barItems().size(), 1u);
    EXPECT_EQ(search->barItems()[0].text.value_or(""), "Lunch");
    EXPECT_EQ(search->selectedScopeKey(), kMFSearchScopeKeyCurrentMailbox);
    EXPECT_TRUE(search->searchesCurrentMailboxOnly());
    EXPECT_TRUE(search->hasStartedRemoteSearch()) << "started at presentation";
    // The objects handed over for the first search are used up by it, so a later presentation does
    // not start from them again.
    EXPECT_TRUE(search->representedObjectsForInitialSearch().empty());
    // Two of the three messages match. The current-mailbox scope also keeps the count right, since
    // "Lunch" is a word that messages of other tests in the shared library can hold too.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 2; }, 5s));
    ASSERT_EQ(engagements(search), 1u);
    EXPECT_FALSE(search->searchSessionController()->engagements()[0].searchScope) << "the current mailbox only";
    // Keeps the session alive past the dismissal, when the screen lets go of it, so its ended
    // state can still be read.
    auto session = search->searchSessionController();

    list->dismissSearchResultsAnimated(false);
    // The session ends within the dismissal call, so it is checked without waiting. The results
    // are cleared later, which is why the message count needs the run loop.
    EXPECT_TRUE(session->isEnded());
    EXPECT_FALSE(search->searchSessionController());
    EXPECT_FALSE(search->hasStartedRemoteSearch());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 0; }, 5s))
        << "dismissal clears the results";
    EXPECT_TRUE(search->barItems().empty());
}

// People suggestions look at senders, or at recipients from a sent
// mailbox; once a token already looks at senders, the next one looks at
// recipients. The suggesters get that through the phrase manager.
TEST_F(SearchScreenTest, PeopleSuggestionsLookAtRecipientsFromSentMailboxesOrAfterASenderToken) {
    showList(0);
    auto search = present();
    ASSERT_TRUE(search);
    // The mailbox path carries the tag, which gives this test a sent mailbox of its own.
    auto sent = library->mailboxUidForAccountPath("acct-1", "Sent/" + tag, mail::kMFMailboxTypeSent);
    auto dana = MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
        "Dana Partner", MFSearchSuggestionCategory::peopleCategory(), {"authorAddresses"}, {"dana@example.com"}, "", 80, 0);
    // Builds a bar token for the same person under a given scope. The scope's index is looked up
    // by its identifier, so the test does not depend on the order in which the category lists its
    // scopes.
    auto token = [&](const std::string& scope) {
        return MFSearchBarItem::atom(MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
            dana, MFSearchSuggestionCategory::peopleCategory()->indexOfScopeWithIdentifier(scope)));
    };
    // A sent mailbox decides first: even after a recipient token it yields "people-to". Otherwise
    // a sender token turns the next suggestion to recipients, and any other state gives
    // "people-from". The last case mixes inbox and sent, so one sent mailbox among several is
    // enough.
    const struct {
        const char* name;
        std::vector<mail::MFMailboxUidRef> mailboxes;
        std::vector<MFSearchBarItem> items;
        std::string expected;
    } cases[] = {
        {"from the inbox", {inbox}, {}, "people-from"},
        {"after a sender token", {inbox}, {token("people-from")}, "people-to"},
        {"after a recipient token", {inbox}, {token("people-to")}, "people-from"},
        {"from a sent mailbox", {sent}, {}, "people-to"},
        {"from a sent mailbox after a recipient token", {inbox, sent}, {token("people-to")}, "people-to"},
    };
    for (const auto& c : cases) {
        search->setSearchMailboxes(c.mailboxes);
        search->setBarItems(c.items);
        // Asks the phrase manager directly, so the scope can be checked without running a
        // generation for each case.
        EXPECT_EQ(search->_phraseManagerForPhrase(std::string("da"))->scopeIdentifierForPeopleSuggestions(), c.expected) << c.name;
    }
    search->setBarItems({});
}

TEST_F(SearchScreenTest, WhatTheUserSearchesForStaysOutOfTheLogUnlessPrivateValuesShow) {
    add("a", "Lunch " + word());
    showList(1);
    auto search = present();
    ASSERT_TRUE(search);
    // The setting belongs to the whole process, so its old value is kept here and put back at the
    // end.
    const bool shown = log::showPrivateValues();
    log::setShowPrivateValues(false);
    // Marks the end of the log before the search starts, so the text read later is what this
    // search wrote.
    testing::FileMark mark(log::logFilePath());
    search->setBarItems({MFSearchBarItem::string(word())});
    search->noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 1; }, 5s));
    const std::string logged = mark.text();
    // These two lines must be found first. Without them, a search that logged nothing would also
    // pass the check that its text is absent.
    EXPECT_NE(logged.find("#SearchViewController noteCriterionUpdated startingSearchWithContext:"), std::string::npos) << logged;
    EXPECT_NE(logged.find("#ChangeSetActions setting search context:"), std::string::npos) << logged;
    // The word is made from this test's own tag, so if it appears the search text itself was
    // written out.
    EXPECT_EQ(logged.find(word()), std::string::npos) << "the searched text is private:\n" << logged;
    log::setShowPrivateValues(shown);
}

TEST_F(SearchScreenTest, TheFirstSearchOfAPresentationIsTheCurrentActivityUntilDismissal) {
    // The inbox's account is a server account, whose mailboxes continue on
    // the user's other devices.
    mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, "acct-1"},
                                    {mail::MailAccountIsActive, "1"},
                                    {mail::MailAccountHostname, "mail.example.com"},
                                    {mail::MFMailAccountUsername, "ann"},
                                    {mail::MailAccountEmailAddresses, "ann@example.com"},
                                    {mail::MailAccountTypeKey, "IMAPAccount"}};
    auto account = mail::MailAccount::accountWithProperties(p);
    ASSERT_TRUE(account);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    // The guard runs when the test body ends, also after a failed ASSERT, and before TearDown. It
    // waits for the change manager to fall idle, so pending changes do not find their account
    // gone. EXPECT is used because ASSERT does not compile in a destructor.
    struct Accounts {
        ~Accounts() {
            MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
            EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        }
    } accounts;
    add("a", "Lunch " + word());
    showList(1);
    auto search = present();
    ASSERT_TRUE(search);
    ASSERT_FALSE(search->searchUserActivity()) << "none before a search";
    search->setBarItems({MFSearchBarItem::string(word())});
    search->noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    auto activity = search->searchUserActivity();
    ASSERT_TRUE(activity) << "the search is offered for continuation";
    EXPECT_EQ(activity->activityType(), MFMailActivityRelaytaskTypeSearch);
    // Compares addresses: the current activity has to be this very object, not one that is merely
    // equal to it.
    EXPECT_EQ(tv::TVUserActivity::currentActivity().get(), activity.get()) << "what the shown screen does is the current activity";
    // The next search keeps the same activity, and it stays current.
    search->setBarItems({MFSearchBarItem::string("Lunch")});
    search->noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    // A second search updates the activity it finds and does not make a new one, so continuation
    // goes on from one object for as long as the screen is shown.
    EXPECT_EQ(search->searchUserActivity().get(), activity.get());
    EXPECT_EQ(tv::TVUserActivity::currentActivity().get(), activity.get());

    // Cannot be left to TearDown: the guard above removes the account as soon as this body ends,
    // and a remote search for it could still be running then.
    endSearches(search);
    list->dismissSearchResultsAnimated(false);
    EXPECT_NE(tv::TVUserActivity::currentActivity().get(), activity.get()) << "dismissal resigns it";
}

// Scope 1 is the current mailbox only and is stored as true in the user default; scope 0 is all
// mailboxes and is stored as false. A change re-runs the search if one has been started and no
// suggestions are showing, and it is stored in either case.
TEST_F(SearchScreenTest, TheGlobalScopeIsKeptInTheUserDefaultAndReRunsOnlyAfterASearch) {
    add("a", "Lunch");
    showList(1);
    auto search = present();
    ASSERT_TRUE(search);
    search->setBarItems({MFSearchBarItem::string("Lunch")});
    search->globalSearchScopeChanged(1);
    EXPECT_TRUE(gnd::GndUserDefaults::standardUserDefaults().boolForKey(kMFLocalMailboxSearchOnlyKey));
    EXPECT_FALSE(search->hasStartedRemoteSearch()) << "a scope change before any search starts nothing";
    search->noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    ASSERT_TRUE(search->hasStartedRemoteSearch());
    EXPECT_EQ(engagements(search), 1u);
    search->setSearchSuggestionsVisible(true);
    ASSERT_TRUE(search->suggestionsList()->view()->backgroundColor());
    EXPECT_EQ(search->suggestionsList()->view()->backgroundColor()->alpha, 1) << "the results do not show through";
    // A search has been started by now, so the visible suggestions are what holds back the re-run.
    search->globalSearchScopeChanged(0);
    EXPECT_EQ(engagements(search), 1u) << "not while suggestions show";
    search->setSearchSuggestionsVisible(false);
    search->globalSearchScopeChanged(1);
    // The change now re-runs the search inside the call, so the new engagement is there at once,
    // and its missing search scope shows that it kept to the current mailbox.
    EXPECT_EQ(engagements(search), 2u) << "after a search the scope re-runs it";
    EXPECT_FALSE(search->searchSessionController()->engagements()[1].searchScope);
    search->globalSearchScopeChanged(0);
    // Going back to 0 also leaves the stored default false for the tests that follow.
    EXPECT_FALSE(gnd::GndUserDefaults::standardUserDefaults().boolForKey(kMFLocalMailboxSearchOnlyKey));
    EXPECT_EQ(search->tableView()->tableHeaderView(), std::static_pointer_cast<tv::TVView>(search->globalScopeControl()));

    // A mailbox token decides where to search: no global scope then.
    search->setBarItems({MFSearchBarItem::atom(MFSearchScopedSuggestion::scopedSuggestion(
        MFSearchMailboxSuggestion::suggestionForMailboxes({inbox})))});
    // Reports changed options and not a start: the scope control has to follow the bar's tokens
    // without a new search being asked for.
    search->noteCriterionUpdated(kMFSearchCriterionUpdateOptionsChanged);
    EXPECT_TRUE(search->globalScopeControlDisabled());
    // The disabled scope control is taken out of the table's header, so it leaves no empty strip
    // above the rows. It comes back once the mailbox token is gone.
    EXPECT_FALSE(search->tableView()->tableHeaderView());
    search->setBarItems({MFSearchBarItem::string("Lunch")});
    search->noteCriterionUpdated(kMFSearchCriterionUpdateOptionsChanged);
    EXPECT_FALSE(search->globalScopeControlDisabled());
    EXPECT_TRUE(search->tableView()->tableHeaderView());
}

// What a person types into the list's search field is drawn dark, not in
// the grey of the placeholder it replaces.
TEST_F(SearchScreenTest, TypedTextIsDrawnDarkerThanThePlaceholder) {
    auto [search, bar] = presentOverAnEmptyList();
    ASSERT_TRUE(search && bar);
    search->setBarItems({MFSearchBarItem::string("dana")});
    // The field needs its frame and its text in place before it is drawn into an image below.
    window->layoutIfNeeded();
    const auto field = bar->atomTextView();
    // At scale 1 one pixel is one point, so the field's bounds serve as the limits of the loops.
    auto image = tv::TVBitmapImageOfView(*field, 1);
    ASSERT_TRUE(image);
    // Starts at 3, the sum of the three colour parts of pure white, so any drawn pixel can only
    // lower it.
    double darkest = 3;
    for (int y = 0; y < int(field->bounds().height()); ++y)
        for (int x = 0; x < int(field->bounds().width()); ++x) {
            const auto c = image->pixelColor(x, y);
            darkest = std::min(darkest, c.red + c.green + c.blue);
        }
    // 0.6 over three parts is 0.2 each, a dark grey. The darkest pixel is used because the edges
    // of letters blend into the background and are lighter.
    EXPECT_LT(darkest, 0.6) << "the typed text is drawn in the placeholder's grey";
    const auto text = field->textColor(), placeholder = field->placeholderColor();
    EXPECT_LT(text.red + text.green + text.blue, placeholder.red + placeholder.green + placeholder.blue);
}

TEST_F(SearchScreenTest, TokensCopiedFromOneBarPasteIntoAnotherAsTokens) {
    auto [search, bar] = presentOverAnEmptyList();
    ASSERT_TRUE(search && bar);
    // The token holds a mailbox suggestion for the inbox, which is the category the pasted token
    // must still have at the end.
    auto flagged = MFSearchScopedSuggestion::scopedSuggestion(
        MFSearchMailboxSuggestion::suggestionForMailboxes({inbox}));
    search->setBarItems({MFSearchBarItem::string("hello"), MFSearchBarItem::atom(flagged, "in")});
    const auto objects = bar->representedObjects();
    ASSERT_EQ(objects.size(), 2u);
    // A pasteboard with a unique name keeps the test away from the general one, which other
    // programs share.
    auto pasteboard = tv::TVPasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(search->atomSearchBarStoreRepresentedObjectsOnPasteboard(*bar, objects, pasteboard));
    // The empty list is refused with false, which tells the bar that nothing was stored.
    EXPECT_FALSE(search->atomSearchBarStoreRepresentedObjectsOnPasteboard(*bar, {}, pasteboard)) << "nothing to store";

    // A second bar of its own reads them back through the same delegate.
    auto second = MFAtomSearchBar::create();
    second->setDelegate(search);
    const auto pasted = search->atomSearchBarRepresentedObjectsFromPasteboard(*second, pasteboard);
    second->setRepresentedObjects(pasted);
    // Turns the bar's raw objects back into items, so text and token can be checked apart. The
    // order must hold as well: the text first, then the token.
    const auto items = MFSearchBarItemsFromBarObjects(second->representedObjects());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text.value_or(""), "hello");
    ASSERT_TRUE(items[1].isAtom()) << "the token stays a token";
    EXPECT_EQ(items[1].token->category(), MFSearchSuggestionCategory::mailboxCategory());
    // The text the token was made from travels with it, so a pasted token can be edited like the
    // one it was copied from.
    EXPECT_EQ(items[1].editingString, "in");
    const auto types = search->supportedPasteboardTypesForAtomSearchBar(*bar);
    EXPECT_NE(std::find(types.begin(), types.end(), MFSearchAtomPasteboardType), types.end());
}

// A top hit can be opened or previewed, and both go to the session's selections with the places
// given in the index information. The session exists afterwards although no search was started.
TEST_F(SearchScreenTest, OpeningOrPreviewingATopHitIsRecordedWithItsPlaces) {
    showList(0);
    auto search = present();
    ASSERT_TRUE(search);
    auto mall = MessageMiniMall::create();
    const MFSuggestionsIndexInformation info{{MFSuggestionsListIndexKey, 2}, {MFSuggestionsRankingIndexKey, 5}};
    // The message itself is null here: recording needs only the places, and the model passed along
    // becomes the screen's suggestions model.
    search->searchSuggestionsViewControllerDidSelectMessageIndexInformationMall(*search->suggestionsList(), nullptr, info, mall);
    EXPECT_EQ(search->suggestionsModel(), mall);
    // There is no message, so no preview controller comes back, but the selection is recorded all
    // the same. This information leaves out the ranking index on purpose of the check further
    // down.
    EXPECT_FALSE(search->searchSuggestionsViewControllerPreviewingContextViewControllerForMessageIndexInformationViewCanShowAsConversation(
        *search->suggestionsList(), nullptr, nullptr, {{MFSuggestionsListIndexKey, 1}}, nullptr, true));
    auto session = search->searchSessionController();
    ASSERT_EQ(session->selections().size(), 2u);
    EXPECT_FALSE(session->selections()[0].preview);
    EXPECT_TRUE(session->selections()[0].isTopHit);
    // The list index 2 and the ranking index 5 from the information above land in separate fields;
    // swapping them would go unnoticed if they were equal.
    EXPECT_EQ(session->selections()[0].messageListIndex, 2);
    EXPECT_EQ(session->selections()[0].seekwellListIndex, 5);
    EXPECT_TRUE(session->selections()[1].preview);
    // A place missing from the information counts as 0.
    EXPECT_EQ(session->selections()[1].seekwellListIndex, 0);
    ASSERT_EQ(session->engagements().size(), 2u);
    EXPECT_FALSE(session->engagements()[0].suggestionsEngagement) << "no suggestions record for an opened top hit";
}

TEST_F(SearchScreenTest, TheScreenStandsInForThePresentingListWhileShown) {
    showList(0);
    auto search = present();
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->isSearching());
    EXPECT_TRUE(search->_shouldUpdateBarButtons());
    EXPECT_TRUE(list->atomSearchBar()->showsCancelButton()) << "an active search offers Cancel";
    EXPECT_EQ(search->presentingController(), list);
    EXPECT_EQ(search->navigationController(), nav) << "the presenter's navigation";
    // The search screen does not handle the show action itself. It passes the action to the
    // navigation controller below the search, so a message opens on the list's own stack.
    EXPECT_EQ(search->targetViewControllerForActionSender(tv::TVShowViewControllerAction, nullptr), nav)
        << "a show goes where the list shows";
    // The toolbar is the list's: read and set through it.
    EXPECT_EQ(search->toolbarItems(), list->toolbarItems());
    auto item = std::make_shared<tv::TVBarButtonItem>();
    // Set on the search screen but read from the list, which shows that the screen keeps no
    // toolbar items of its own.
    search->setToolbarItemsAnimated({item}, false);
    EXPECT_EQ(list->toolbarItems(), std::vector<tv::TVBarButtonItemPtr>{item});

    // Layout: the scope control keeps the system's least margins, the
    // suggestions list the table's.
    search->view()->setNeedsLayout();
    search->view()->layoutIfNeeded();
    // Called by hand so that the margins are applied after the layout above, whether or not that
    // layout reached this method.
    search->viewDidLayoutSubviews();
    ASSERT_TRUE(search->globalScopeControl());
    EXPECT_EQ(search->globalScopeControl()->layoutMargins(), search->systemMinimumLayoutMargins());
    if (search->suggestionsList()->isViewLoaded())
        EXPECT_EQ(search->suggestionsList()->view()->layoutMargins(), search->tableView()->layoutMargins());

    // Editing the results turns the scope control off, and back on after.
    for (const bool animated : {false, true}) {
        // The control and its segments are both checked, since the control has to pass its state
        // on. The state is final as soon as the call returns, also when the change is animated.
        search->_setInEditModeAnimated(true, animated);
        EXPECT_FALSE(search->globalScopeControl()->isEnabled()) << animated;
        EXPECT_FALSE(search->globalScopeControl()->segments()->isEnabled()) << animated;
        search->_setInEditModeAnimated(false, animated);
        EXPECT_TRUE(search->globalScopeControl()->isEnabled()) << animated;
    }

    list->dismissSearchResultsAnimated(false);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !search->isSearching(); }, 5s)) << "dismissed";
    EXPECT_FALSE(list->atomSearchBar()->showsCancelButton());
    // Told not to, the controller leaves the button alone.
    list->searchController()->setAutomaticallyShowsCancelButton(false);
    // Presents a second time with the automatic button switched off. The button was hidden by the
    // dismissal, so it would show again if the controller still handled it.
    present();
    EXPECT_FALSE(list->atomSearchBar()->showsCancelButton());
}

TEST_F(SearchScreenTest, ATopHitsConversationNeitherPagesNorActsOnOtherMessagesUntilAResultOpens) {
    add("a", "Lunch " + word());
    showList(1);
    auto search = present();
    ASSERT_TRUE(search);
    auto conversation = search->conversationViewController();
    ASSERT_TRUE(conversation);
    auto mall = MessageMiniMall::create();
    // Opens a top hit with a model of its own. From here the conversation shows something that is
    // not a row of the results, so moving on from it in the results list would have no meaning.
    search->searchSuggestionsViewControllerDidSelectMessageIndexInformationMall(*search->suggestionsList(), nullptr, {}, mall);
    ASSERT_EQ(search->suggestionsModel(), mall);
    for (const int64_t direction : {-1, 1}) {
        // Both answers must agree: the first governs whether moving on is offered, and the second
        // refuses it if it is asked for anyway.
        EXPECT_FALSE(search->conversationViewControllerCanAdvanceToNextConversationWithDirection(*conversation, direction));
        EXPECT_FALSE(search->conversationViewControllerAdvanceToConversationInDirection(*conversation, direction));
    }
    const auto toActOn = search->conversationViewControllerMessagesToActOnForReferenceMessage(*conversation, nullptr);
    // An empty list and no value mean different things: an empty list says to act on no other
    // messages, while no value would leave the choice to the default.
    ASSERT_TRUE(toActOn.has_value()) << "none, not the list's choice";
    EXPECT_TRUE(toActOn->empty());

    // Opening a result lets go of the top hit's model.
    search->displayMessageOptionsAnimated(nullptr, 0, false);
    // Once the top hit's model is gone, the screen answers as the list does, which the comparison
    // below shows by asking both the same question.
    EXPECT_FALSE(search->suggestionsModel());
    EXPECT_EQ(search->conversationViewControllerMessagesToActOnForReferenceMessage(*conversation, nullptr),
              list->conversationViewControllerMessagesToActOnForReferenceMessage(*conversation, nullptr))
        << "the list decides again";
}

TEST_F(SearchScreenTest, ATopHitOpensWithItsConversationAlreadyKeptFromPagingOn) {
    add("a", "Lunch " + word());
    add("b", "Dinner " + word());
    showList(2);
    auto search = present();
    ASSERT_TRUE(search);
    search->setBarItems({MFSearchBarItem::string(word())});
    search->noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 2; }, 5s));
    // The newer result, so the list has another one to page on to.
    auto shown = search->mall()->messages();
    ASSERT_EQ(shown.size(), 2u);
    auto conversation = search->conversationViewController();
    ASSERT_TRUE(conversation);
    // A real result is passed this time, so the conversation is actually shown. The model has to
    // be in place before that, because the conversation asks about paging while it appears.
    search->searchSuggestionsViewControllerDidSelectMessageIndexInformationMall(*search->suggestionsList(), shown[0], {},
                                                                                MessageMiniMall::create());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return conversation->viewIsVisible(); }, 5s));
    // The arrows were set while the conversation appeared: both off.
    for (const auto& button : {conversation->arrowControlsView()->upButton(), conversation->arrowControlsView()->downButton()}) {
        // The list holds two results, so at least one arrow would be enabled if the conversation
        // were paging through them.
        ASSERT_TRUE(button);
        EXPECT_FALSE(button->isEnabled());
    }
}

TEST_F(SearchScreenTest, TheScreenSlidesInAndLeavesUnderAStillPictureOfItself) {
    // The slides run on a clock the test steps.
    auto clock = std::make_shared<layers::ManualClock>();
    layers::LayerAnimator::shared().setClock(clock);
    // The animator is shared, so the guard drops the test's clock when the body ends. That is
    // before TearDown, which still has to dismiss the screen presented last.
    struct RestoreClock {
        ~RestoreClock() { layers::LayerAnimator::shared().setClock(nullptr); }
    } restore;
    add("a", "Lunch " + word());
    showList(1);
    // Activates the search directly and does not use present(), which waits for the transition to
    // end: on a clock that nobody moves, that would not happen.
    list->searchController()->setActive(true);
    auto search = results();
    ASSERT_TRUE(search);
    const double bar = nav->navigationBar()->frame().height();
    ASSERT_GT(bar, 0);
    // In: from a navigation bar's height down, back to rest, once.
    EXPECT_FALSE(search->enablesPresentationAnimation()) << "used by this presentation";
    auto slide = search->transitionLayer()->animationForKey("slide");
    ASSERT_TRUE(slide);
    // The slide starts one bar height below and ends at an offset of 0, the resting place.
    EXPECT_EQ(slide->fromValue(), bar);
    EXPECT_EQ(slide->toValue(), 0);
    EXPECT_GT(slide->duration(), 0) << "alongside an animated presentation";
    // The presentation itself runs on the same clock.
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(tv::kTVModalTransitionDuration + 0.1));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return searchShown(); }, 5s));
    window->layoutIfNeeded();
    // Kept to compare with the frame after the dismissal, which must not leave the view shifted.
    const tv::TVRect rest = search->view()->frame();
    EXPECT_GE(rest.minY(), nav->navigationBar()->frame().maxY()) << "settled under the bar, not over it";
    // Moving the clock has no effect until the animator ticks; the tick then brings the slide to
    // its end, where the offset is 0.
    clock->set(1);
    layers::LayerAnimator::shared().tick();
    EXPECT_EQ(search->transitionLayer()->presentationValue(layers::kPositionY), 0);
    EXPECT_FALSE(search->dismissalSnapshot());

    search->setBarItems({MFSearchBarItem::string(word())});
    search->noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return search->mall()->messageCount() == 1; }, 5s));
    search->view()->layoutIfNeeded();
    // Drawn while the results are still shown, since the dismissal clears them and the picture
    // could not be compared afterwards.
    const std::string before = tv::TVViewTreePNG(*search->view());

    // Out: the still picture covers the cleared results as the view slides
    // down, and goes with the transition.
    list->searchController()->setActive(false);
    // Taken before any time passes: the picture has to be in place when the slide out begins, or
    // the emptied list would be seen on its way down.
    auto snapshot = search->dismissalSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->superview(), search->view());
    EXPECT_EQ(snapshot->frame(), search->view()->bounds());
    // The two PNGs must be equal byte for byte, so the picture matches the screen in each pixel.
    EXPECT_EQ(tv::TVViewTreePNG(*snapshot), before) << "the picture is the screen as it was";
    slide = search->transitionLayer()->animationForKey("slide");
    ASSERT_TRUE(slide);
    // The way out mirrors the way in, from 0 down to one bar height.
    EXPECT_EQ(slide->fromValue(), 0);
    EXPECT_EQ(slide->toValue(), bar);
    ASSERT_TRUE(tv::TVRenderLoop::shared().advanceAndRunCompletions(tv::kTVModalTransitionDuration + 0.1));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 5s));
    EXPECT_FALSE(search->dismissalSnapshot());
    // The test still holds the picture, so its missing superview shows that it was taken out of
    // the view and not only forgotten by the screen.
    EXPECT_FALSE(snapshot->superview());
    EXPECT_EQ(search->view()->frame(), rest) << "restored for the next presentation";

    // The next presentation slides in again, with no picture left over.
    list->searchController()->setActive(true);
    // The first presentation used up its permission to animate, so a slide here shows that the
    // dismissal gave it back.
    EXPECT_EQ(search->transitionLayer()->animationForKey("slide")->fromValue(), bar);
    EXPECT_FALSE(search->dismissalSnapshot());
}

// Two conditions have to hold, and they are switched on one after the other: the device is marked
// internal, and the report application can be opened. With neither, or with the first alone, there
// is no button.
TEST_F(SearchScreenTest, TheProblemReportButtonOnlyOnInternalDevicesThatCanOpenIt) {
    showList(0);
    auto search = present();
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->_additionalBarButtonItems().empty());
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidInternalDeviceKey, prim::Boolean::get(true)).ok());
    // Writes the value out, so a reader of the preferences with its own view of the domain finds
    // it too.
    ASSERT_TRUE((*domain)->synchronize().ok());
    EXPECT_TRUE(search->_additionalBarButtonItems().empty()) << "the report application cannot be opened";
    postaid::PDBugdeskURLBuilder::setCanOpenBugdeskForTesting(true);
    auto items = search->_additionalBarButtonItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0]->press());
    ASSERT_TRUE(search->lastBugdeskInteraction());
    EXPECT_EQ(search->lastBugdeskInteraction()->title(), "Mail Search Problem?");
    const auto filled = search->lastBugdeskInteraction()->buildTemplate();
    EXPECT_EQ(filled.classification, 6);
    EXPECT_EQ(filled.reproducibility, 5);
    EXPECT_EQ(filled.component, 20);
    // The prompt comes up over the window's root, above the search itself.
    auto prompt = std::dynamic_pointer_cast<tv::TVAlertController>(search->lastBugdeskInteraction()->viewController());
    ASSERT_TRUE(prompt);
    // The button press only asks for the prompt; it is presented in a later turn of the run loop.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return prompt->presentingViewController() != nullptr; }, 5s));
    // The presenter is the window's root and not the search screen, which is itself presented at
    // this point.
    EXPECT_EQ(prompt->presentingViewController(), window->rootViewController());
    EXPECT_EQ(prompt->title(), "Mail Search Problem?");
    EXPECT_EQ(prompt->message(), "Having trouble with search? We've got a Tap-to-Bugdesk template ready to go.");
    // Reporting fills the template but says the report could not be filed:
    // there is no report application here.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !prompt->isBeingPresented(); }, 5s));
    // Pressed after the prompt has finished appearing, as the wait above makes sure, so the
    // dismissal that follows does not meet a running presentation.
    EXPECT_TRUE(prompt->pressActionWithTitle("Report"));
    EXPECT_EQ(search->lastBugdeskInteraction()->outcome(), postaid::PDBugdeskInteraction::Outcome::Unavailable);
    ASSERT_TRUE(search->lastBugdeskInteraction()->filledTemplate());
    // The placeholder in angle brackets stays in the title for the person reporting to fill in.
    EXPECT_EQ(search->lastBugdeskInteraction()->filledTemplate()->title, "Mail Search TTB - <description>");
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !prompt->presentingViewController(); }, 5s));
    postaid::PDBugdeskURLBuilder::setCanOpenBugdeskForTesting(false);
    // The preference is stored outside the process's memory and would outlive the test, so it is
    // written back to false and synchronised, as the static switch is turned off above.
    EXPECT_TRUE((*domain)->setValue(letteraid::kLetterAidInternalDeviceKey, prim::Boolean::get(false)).ok());
    EXPECT_TRUE((*domain)->synchronize().ok());
}

} // namespace
} // namespace tessel::quillon
