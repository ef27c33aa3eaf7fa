// The search road of the search screen: starting and clearing searches,
// the progress footer, the end of a search and its timing, and what the
// screen reports to the search session and the problem-report button.
#include <chrono>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/search/mailbox_content_search_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/search/mf_search_progress_view.h"
#include "mail/app/search/mf_search_screen_log.h"
#include "mail/app/search/search_scope_control.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

// Seconds between asking for the footer and its appearing. It is read when the timer is made, so a
// new value leaves a timer already running as it was.
double gFooterDelay = 1.0;

// The steady clock never steps back when the wall clock is set, so differences between two
// readings are valid durations. A single reading means nothing by itself.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

} // namespace

void MFSearchSetFooterDelayForTesting(double seconds) { gFooterDelay = seconds; }

// Without a suggestions list the people vector stays empty and is still passed on, together with
// the index of the people scope this screen uses.
mail::MFMessageCriterionRef MailboxContentSearchViewController::_criterionForTopSuggestedPeople() {
    const auto category = MFSearchSuggestionCategory::peopleCategory();
    std::vector<MFSearchSuggestionRef> people;
    if (suggestionsList_) people = suggestionsList_->searchSuggestionsForCategory(category);
    return MFSearchCriterionForTopSuggestedPeople(people, category->indexOfScopeWithIdentifier(scopeIdentifierForPeopleSuggestions()));
}

// Builds from barItems_ as last read, so noteCriterionUpdated calls _readBarItems first. The
// result can be null, and then no search is started.
mail::MFMessageCriterionRef MailboxContentSearchViewController::criterion() {
    return MFSearchCriterionForBarItems(barItems_, _criterionForTopSuggestedPeople(), searchesCurrentMailboxOnly(),
                                        localMailboxCriterion());
}

std::string MailboxContentSearchViewController::basicSearchText() { return MFSearchBasicSearchText(barItems_, basicCategories()); }

std::string MailboxContentSearchViewController::selectedScopeKey() const {
    // The key is the scope control's once the screen has one.
    if (globalScopeControl_) return globalScopeControl_->selectedScopeKey();
    // Before the control exists, index 1 means the current mailbox and every other index means all
    // mailboxes.
    return selectedScopeIndex_ == 1 ? kMFSearchScopeKeyCurrentMailbox : kMFSearchScopeKeyAllMailboxes;
}

// Records the choice in the member, the control and the user defaults before noteCriterionUpdated
// runs, so that the criterion and scope key built there already see the new scope.
void MailboxContentSearchViewController::globalSearchScopeChanged(int64_t scopeIndex) {
    selectedScopeIndex_ = scopeIndex;
    // Writing only on a difference means a change that came from the control itself is not set on
    // it again.
    if (globalScopeControl_ && globalScopeControl_->selectedScopeIndex() != scopeIndex) globalScopeControl_->setSelectedScopeIndex(scopeIndex);
    localMailboxSearchOnly_ = scopeIndex == 1;
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(localMailboxSearchOnly_, kMFLocalMailboxSearchOnlyKey);
    // This reruns the search only when one was started before and the suggestions are hidden.
    // Otherwise the old results are just cleared.
    noteCriterionUpdated(kMFSearchCriterionUpdateOptionsChanged);
}

// Drops the old search, then starts a new one if there is a criterion and the options call for it,
// and finally brings the bar and table header in line. The clearing happens on every call, even
// when no search follows.
void MailboxContentSearchViewController::noteCriterionUpdated(uint64_t options) {
    // The bar items are read first because the atom check and criterion() below both work from
    // barItems_.
    _readBarItems();
    globalScopeControlDisabled_ = MFSearchBarHasAtomFromCategory(barItems_, MFSearchSuggestionCategory::mailboxCategory().get());
    // An options change alone restarts a search only after an earlier one has run. For example,
    // switching scope before the first search gives false here, while switching with results on
    // screen gives true.
    const bool shouldUpdate = !suggestionsVisible_ && hasStartedRemoteSearch_ && options == kMFSearchCriterionUpdateOptionsChanged;
    // Clearing the context clears the results.
    mall()->setSearchContext(nullptr);
    // Also cancels a footer timer left from the previous search, which could otherwise fire during
    // this one.
    _showTableFooterContinueSearchingView(false);
    const auto searchCriterion = criterion();
    const bool shouldStart = options == kMFSearchCriterionUpdateStartSearch || shouldUpdate;
    MFSearchScreenLog().info(
        "#SearchViewController noteCriterionUpdated options:%lu shouldUpdateSearch:%{public}s shouldStartSearch:%{public}s "
        "hasCriterion:%{public}s",
        static_cast<unsigned long>(options), yesNo(shouldUpdate), yesNo(shouldStart), yesNo(searchCriterion != nullptr));
    // Stays null when no search starts, which leaves the overall progress null and so takes the
    // old progress off the bar.
    SearchProgressRef progress;
    if (searchCriterion && shouldStart) {
        auto context = MFSearchContextForCriterion(searchCriterion, basicSearchText(), searchesCurrentMailboxOnly(), presentingSources_);
        _addSearchEngagementIncludeSuggestionsEngagement(true);
        _initializeSearchUserActivityWithMailboxesSearchContext();
        MFSearchScreenLog().info("#SearchViewController noteCriterionUpdated startingSearchWithContext:%@",
                                 context->description());
        progress = mall()->startSearchWithContext(context);
        setSearchContext(context);
        // From now on a change of options is enough to run the search again.
        hasStartedRemoteSearch_ = true;
        // A nonzero start time arms _logSearchPerformance for one log line.
        searchStartTime_ = nowSeconds();
    }
    if (isViewLoaded()) updateNoContentViewForTableViewAnimated(*tableView(), false);
    gnd::GndProgressRef overall;
    if (progress) {
        // Of ten units the search supplies nine and one is completed at once, so the bar starts at
        // 10% instead of empty. With the search half done it stands at 1 + 4.5 of 10, or 55%.
        overall = gnd::GndProgress::progressWithTotalUnitCount(10);
        overall->addChildWithPendingUnitCount(progress, 9);
        overall->setCompletedUnitCount(overall->completedUnitCount() + 1);
        // This only schedules the footer; it appears once the delay has passed without being
        // cancelled.
        _showTableFooterContinueSearchingView(true);
    }
    barProgress_ = overall;
    barShowsProgress_ = barProgress_ && !suggestionsVisible_;
    if (auto bar = atomSearchBar_.lock()) {
        bar->setProgress(barProgress_);
        bar->setShowsProgress(!suggestionsVisible_);
    }
    _updateTableHeader();
}

// ---- Continuation -----------------------------------------------------------------------

void MailboxContentSearchViewController::_initializeSearchUserActivityWithMailboxesSearchContext() {
    // The previous payload is an input here, so it may be cleared only after this call. Clearing
    // it then means an early return leaves no stale payload behind.
    auto browse = relaytaskMailboxActivityPayloadFromMailboxesCurrentActivityPayload(mailboxes_, searchActivityPayload_);
    searchActivityPayload_ = nullptr;
    if (!browse) return;
    auto continuation = MFSearchContinuationPayload(browse, representedObjects(), selectedScopeKey(), representedObjectTransformer_);
    searchActivityPayload_ = continuation.payload;
    // The payload is kept even when there are no encoded atoms, but the activity is then left
    // unconfigured.
    if (!continuation.payload || !continuation.encodedAtoms || continuation.encodedAtoms->size() == 0) return;
    MFSearchActivityTitleNames names;
    names.screenTitle = title();
    // Only the first mailbox gives its names to the title, however many are being searched. An
    // empty list or a null entry leaves both names unset.
    if (!mailboxes_.empty() && mailboxes_.front()) {
        names.mailboxDisplayName = mailboxes_.front()->displayName();
        if (auto account = mail::MailAccount::accountWithUniqueId(mailboxes_.front()->accountIdentifier()))
            names.accountDisplayName = account->displayName();
    }
    // Must be read before the configure call, which is handed searchUserActivity_; afterwards the
    // pointer no longer tells whether the activity is new.
    const bool made = !searchUserActivity_;
    MFSearchConfigureUserActivity(searchUserActivity_, continuation.payload,
                                  MFSearchUserActivityTitle(*continuation.encodedAtoms, *continuation.payload, names),
                                  requiredUserInfoKeysFromUserActivityPayload(continuation.payload), !title().empty());
    // The activity given to a shown screen is what the user does now, over
    // the browsed list's; presentation makes it current again later.
    if (made && isSearching()) searchUserActivity_->becomeCurrent();
}

// Replaces the whole user info with the latest payload, which is null if the last attempt to build
// one stopped early.
void MailboxContentSearchViewController::updateSearchUserActivityState(tv::TVUserActivity& activity) {
    activity.userInfo = searchActivityPayload_;
}

// ---- Footer -----------------------------------------------------------------------------

const std::shared_ptr<MFSearchProgressView>& MailboxContentSearchViewController::searchProgressView() {
    if (!searchProgressView_) {
        searchProgressView_ = MFSearchProgressView::initWithFrame(tv::TVRectZero);
        searchProgressView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth);
        // The searching font follows the text size, and its words the locale
        // and clock settings: an existing view is laid out again.
        std::weak_ptr<MFSearchProgressView> weak = searchProgressView_;
        // The handler holds the view weakly, so it neither keeps a dropped view alive nor touches
        // one that is gone.
        auto relayout = [weak](const gnd::GndNotification&) {
            if (auto view = weak.lock()) view->invalidateLayout();
        };
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        center.addObserver(this, gnd::kGndUserDefaultsDidChangeNotification, nullptr, relayout);
        center.addObserver(this, tv::TVApplicationSignificantTimeChangeNotification, nullptr, relayout);
    }
    return searchProgressView_;
}

// Showing is delayed and hiding is immediate. Each call first cancels the pending timer, so a
// repeated request restarts the wait: with a delay of 1.0, requests at 0 and 0.4 seconds bring the
// footer at 1.4.
void MailboxContentSearchViewController::_showTableFooterContinueSearchingView(bool show) {
    if (pendingFooter_) pendingFooter_->invalidate();
    pendingFooter_ = nullptr;
    if (!show) {
        footerShown_ = false;
        if (searchProgressView_) {
            searchProgressView_->setAnimatingFade(false, false);
            // The table's footer is cleared only if it is this view, so a footer set by other code
            // stays in place.
            if (isViewLoaded() && tableView()->tableFooterView() == searchProgressView_) tableView()->setTableFooterView(nullptr);
            searchProgressView_->removeFromSuperview();
            // The observers are registered under this screen, not the view, so they must go when
            // the view does. Otherwise each new progress view would add another pair.
            gnd::GndNotificationCenter::defaultCenter().removeObserver(this, gnd::kGndUserDefaultsDidChangeNotification, nullptr);
            gnd::GndNotificationCenter::defaultCenter().removeObserver(this, tv::TVApplicationSignificantTimeChangeNotification,
                                                                       nullptr);
        }
        searchProgressView_ = nullptr;
        return;
    }
    // A footer already on screen is kept as it is, without a new timer.
    if (footerShown_ || (searchProgressView_ && searchProgressView_->isAnimating())) return;
    // Fast searches never show the footer.
    std::weak_ptr<MailboxContentSearchViewController> weak = selfSearch();
    // A zero interval makes the timer fire once. The run loop holds it, so the callback takes the
    // screen weakly to avoid keeping it alive.
    pendingFooter_ = runloop::Timer::create(
        runloop::Clock::now() + std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(gFooterDelay)),
        runloop::Duration::zero(), [weak](runloop::Timer&) {
            auto self = weak.lock();
            if (!self) return;
            self->pendingFooter_ = nullptr;
            self->footerShown_ = true;
            if (!self->isViewLoaded()) return;
            auto table = self->tableView();
            const auto& progress = self->searchProgressView();
            // The footer is as wide as the table and as tall as one default message row.
            progress->setFrame({0, 0, table->bounds().width(), MailboxContentViewCell::defaultRowHeight()});
            table->setTableFooterView(progress);
            progress->setAnimatingFade(true, true);
        });
    runloop::RunLoop::main().addTimer(pendingFooter_);
}

// The footer is removed and the timing logged in either case; only the refresh of the no-content
// view depends on protected data. If there are no services, the data counts as available.
void MailboxContentSearchViewController::miniMallDidFinishSearch(const MessageMiniMallNotification& notification) {
    MailboxContentViewController::miniMallDidFinishSearch(notification);
    auto services = MailAppServices::shared();
    if (services && !services->isProtectedDataAvailable()) {
        MFSearchScreenLog().info("#SearchViewController miniMallDidFinishSearch: Not reloading table view because protected "
                                 "data is not available");
        _showTableFooterContinueSearchingView(false);
    } else {
        if (isViewLoaded()) updateNoContentViewForTableViewAnimated(*tableView(), true);
        _showTableFooterContinueSearchingView(false);
    }
    _logSearchPerformance();
}

// A changed count may be the first sign of results, so the timing can be logged here before the
// search finishes.
void MailboxContentSearchViewController::miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) {
    MailboxContentViewController::miniMallMessageCountDidChange(notification);
    _logSearchPerformance();
}

// Logs once per search, since zero means nothing is being timed. If a search starts at 100.0, a
// count change at 100.4 logs 0.4 seconds, and the finish at 101.0 finds zero and logs nothing.
void MailboxContentSearchViewController::_logSearchPerformance() {
    if (searchStartTime_ == 0) return;
    MFSearchScreenLog().info("#Performance %{public}s : took %fs", "#search-performance - first search results",
                             nowSeconds() - searchStartTime_);
    searchStartTime_ = 0;
}

// ---- Reporting --------------------------------------------------------------------------

std::optional<postaid::QRMMailUserSuggestionsEngagment> MailboxContentSearchViewController::_generateUserSuggestionsEngagement() const {
    return postaid::QRMMailUserSuggestionsEngagment{searchTermLength_, topHitsPresent_, userSelectedTopHit_};
}

void MailboxContentSearchViewController::_addSearchEngagementIncludeSuggestionsEngagement(bool includeSuggestionsEngagement) {
    std::optional<postaid::QRMMailUserSuggestionsEngagment> suggestions;
    // The suggestions part is sent only when asked for and when top hits were present; otherwise
    // the optional stays empty.
    if (includeSuggestionsEngagement && topHitsPresent_) suggestions = _generateUserSuggestionsEngagement();
    if (session_)
        session_->addNewEngagementWithAtomsSearchScopeSuggestionsEngagement(_engagementAtomsTypesFromSearchBarItems(),
                                                                            !searchesCurrentMailboxOnly(), suggestions);
}

std::shared_ptr<postaid::PDDiagnosticManager> MailboxContentSearchViewController::diagnosticManager() {
    return MFDiagnostic::sharedManager();
}

// Zero means either that nothing is waiting or that there is no library or indexer to ask.
uint64_t MailboxContentSearchViewController::numberOfMessagesLeftToIndexForSearchSessionController(postaid::PDSearchSessionController&) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto indexer = library ? mail::MFLibraryIndexer::indexerForLibrary(library.get()) : nullptr;
    return indexer ? indexer->pendingIndexItemsCount() : 0;
}

uint64_t MailboxContentSearchViewController::percentOfMessagesIndexedForSearchSessionController(
    postaid::PDSearchSessionController& controller) {
    const uint64_t pending = numberOfMessagesLeftToIndexForSearchSessionController(controller);
    // Covers a missing indexer as well, which therefore reports 100, and spares the account query
    // below.
    if (pending == 0) return 100;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    std::vector<mail::MFMessageCriterionRef> accounts;
    for (const auto& account : mail::MailAccount::activeAccounts())
        if (account && !account->isLocalAccount()) accounts.push_back(mail::MFMessageCriterion::criterionForAccount(account->uniqueId()));
    // Counts messages of active, non-local accounts. It stays zero without a library or such
    // accounts, and no compound criterion is then built from an empty list.
    uint64_t cached = 0;
    if (library && !accounts.empty()) {
        auto any = mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(accounts));
        cached = library->countMessagesMatchingCriterion(any.get());
    }
    return MFSearchPercentOfMessagesIndexed(pending, cached);
}

// Returns 0 unless exactly one mailbox is searched and it belongs to a known, non-local account
// with a numeric statistics kind.
int64_t MailboxContentSearchViewController::emailProviderForSearchSessionController(postaid::PDSearchSessionController&) {
    if (mailboxes_.size() != 1 || !mailboxes_.front()) return 0;
    auto account = mail::MailAccount::accountWithUniqueId(mailboxes_.front()->accountIdentifier());
    if (!account || account->isLocalAccount()) return 0;
    // Accounts keep their statistics kind with their other properties.
    const std::string kind = account->valueForKey(kMFAccountStatisticsKindKey);
    // An empty string has to be caught here: strtoll would stop at its terminator and the check
    // below would accept it as the number 0.
    if (kind.empty()) return 0;
    char* end = nullptr;
    const long long value = std::strtoll(kind.c_str(), &end, 10);
    // The whole string must be a number, so "12" is accepted and "12a" gives 0.
    if (!end || *end != '\0') return 0;
    return postaid::PDAccountToEmailProvider::emailProviderFromAccountStatisticsKind(value);
}

// ---- Problem report ---------------------------------------------------------------------

tv::TVBarButtonItemPtr MailboxContentSearchViewController::_searchTapToBugdeskButtonItem() {
    if (!letteraid::MFIsInternalDevice() || !postaid::PDBugdeskURLBuilder::canOpenBugdesk()) return nullptr;
    // One item is built on first need and shared by every screen. The device and URL checks above
    // still run on each call. Its empty action is replaced in _additionalBarButtonItems.
    static tv::TVBarButtonItemPtr item = [] {
        auto button = tv::TVBarButtonItem::itemWithImage(tv::TVImage::imageNamed("TapToBugdesk"), tv::TVBarButtonItemStyle::Plain,
                                                         [](tv::TVBarButtonItem&) {});
        button->setTintColor(tv::TVColor::colorWithRedGreenBlueAlpha(164.0 / 255, 0, 248.0 / 255, 1));
        return button;
    }();
    return item;
}

std::vector<tv::TVBarButtonItemPtr> MailboxContentSearchViewController::_additionalBarButtonItems() {
    auto item = _searchTapToBugdeskButtonItem();
    if (!item) return {};
    std::weak_ptr<MailboxContentSearchViewController> weak = selfSearch();
    // The action is set on each call because the item is shared, so it serves the screen that
    // asked last. The static item can outlive that screen, hence the weak reference.
    item->setAction([weak](tv::TVBarButtonItem&) {
        if (auto self = weak.lock()) self->invokeTapToBugdesk();
    });
    return {item};
}

// Returns the interaction even when there is no root to present it from, so a caller cannot take a
// non-null result as proof that it was shown.
std::shared_ptr<postaid::PDBugdeskInteraction> MailboxContentSearchViewController::invokeTapToBugdesk() {
    auto interaction = postaid::PDBugdeskInteraction::interactionWithTitleMessageBuilder(
        "Mail Search Problem?", "Having trouble with search? We've got a Tap-to-Bugdesk template ready to go.",
        [](postaid::PDBugdeskURLBuilder& builder) {
            builder.title = "Mail Search TTB - <description>";
            builder.description = "I was just using search in Mail and ran into a problem with:\n";
            builder.classification = 6;
            builder.reproducibility = 5;
            builder.component = 20;
        });
    // Stored before presenting, so the interaction is kept on the early return too.
    lastBugdeskInteraction_ = interaction;
    // Over everything: from the root of the application's key window (this
    // screen's window when no application runs).
    auto application = tv::TVApplication::sharedApplication();
    auto window = application ? application->keyWindow() : nullptr;
    if (!window && isViewLoaded()) window = view()->window();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root) {
        MFSearchScreenLog().error("#SearchViewController no root view controller to present the problem report from");
        return interaction;
    }
    root->presentViewControllerAnimatedCompletion(interaction->viewController(), true);
    return interaction;
}

} // namespace tessel::quillon
