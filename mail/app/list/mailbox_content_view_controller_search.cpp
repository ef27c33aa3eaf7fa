// The message list's search and mailbox filters: the token search bar and
// the search controller whose results list searches within the list's own
// sources; presenting and dismissing the search with the selection put
// back afterwards; and the filter of the list's mailboxes (on and off, the
// picked filters) applied to its sources.
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"
#include "mail/app/list/mf_atom_search_bar.h"
#include "mail/app/list/mf_search_results_list.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/counterlog/counterlog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/support/mf_observable.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// Before the keyboard comes up for a bar that had to scroll into view.
constexpr double kSearchBarFocusDelay = 0.3;
constexpr uint64_t kSearchTitleOptions = 2;
constexpr const char* kEnableFilterCounter = "com.corvex.quillon.decluttering.enableFilterUI";

// These values go as they stand into the engagement reports sent by _enableMailboxFilter,
// _disableMailboxFilter and the picker's delegate method, so renumbering one changes what is
// reported.
enum : int32_t {
    kFilterEngagementEnabled = 1,
    kFilterEngagementDisabled = 2,
    kFilterEngagementPicked = 3,
};

// Reaches the results list through the search controller instead of keeping a second pointer to
// it. Callers test the result for null before using it.
std::shared_ptr<MFSearchResultsList> searchList(const MFSearchControllerRef& controller) {
    return MFSearchResultsList::ofSearchController(controller.get());
}

// A date-received test, or a compound made only of them (a range).
bool isDateCriterion(const mail::MFMessageCriterion& criterion) {
    if (criterion.criterionType() == mail::kMFCriterionTypeDateReceived) return true;
    // An empty compound is turned away here because the loop below would find nothing to reject
    // and would call it a date test.
    if (criterion.criterionType() != mail::kMFCriterionTypeCompound || criterion.criteria().empty()) return false;
    // One part that is not a date spoils the whole compound: two date tests give true, a date test
    // beside a sender test gives false. Nested compounds are checked the same way.
    for (const auto& part : criterion.criteria())
        if (!part || !isDateCriterion(*part)) return false;
    return true;
}

// Runs with the platform's view animations switched to `animated`.
template <class F>
void withAnimations(bool animated, F work) {
    // The earlier setting is saved and put back, not simply set to true, so a call made while
    // animations are already off leaves them off.
    const bool was = tv::TVView::areAnimationsEnabled();
    tv::TVView::setAnimationsEnabled(animated);
    work();
    tv::TVView::setAnimationsEnabled(was);
}

} // namespace

// Searches depth first and returns the first date test it meets, in the order of the parts. For
// "sender and (after A and before B)" the sender part yields null, then the inner compound is
// returned whole as a range. For "sender or after A" the result is null.
mail::MFMessageCriterionRef MFExtractedDateCriterion(const mail::MFMessageCriterionRef& criterion) {
    if (!criterion) return nullptr;
    // This comes before the check for "and", so a compound made only of dates is returned whole
    // whatever joins its parts; here the dates are the entire criterion.
    if (isDateCriterion(*criterion)) return criterion;
    // Only a part every match must satisfy limits the search's dates (a
    // date under "or" or "not" does not).
    if (criterion->criterionType() != mail::kMFCriterionTypeCompound || !criterion->allCriteriaMustBeSatisfied()) return nullptr;
    for (const auto& part : criterion->criteria()) {
        if (auto date = MFExtractedDateCriterion(part)) return date;
    }
    return nullptr;
}

// ---- The search bar and controller ----------------------------------------------------

tv::TVFont MailboxContentViewController::_searchFieldFont() {
    return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body, tv::TVFontSymbolicTraitTightLeading);
}

// Builds the search controller, its bar and the results list, and wires them together. Either
// early return leaves searchController_ and searchBar_ unset, which is why other methods test them
// before use.
void MailboxContentViewController::_configureSearchWithTableView(tv::TVTableView&) {
    if (_isMailboxContentSearchViewController()) return;
    // No results list installed: no search, and no field for one.
    auto results = MFSearchResultsList::make();
    if (!results) return;
    auto resultsList = results->resultsListController();
    searchController_ = MFSearchController::initWithSearchResultsController(resultsList);
    searchController_->setDelegate(self());
    // The results list is both the screen shown and the updater, so changes in the search go
    // straight to it, while this controller, as delegate, handles presenting and dismissing.
    searchController_->setSearchResultsUpdater(resultsList);
    searchController_->addKeyCommand(mailboxSearchKeyCommand());
    searchBar_ = searchController_->searchBar();
    searchBar_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth);
    searchBar_->setFont(_searchFieldFont());
    // The field sits on the light navigation bar: dark typed text over the
    // grey placeholder and glyph (the default backdrop draws the text grey
    // too, as if it were still the placeholder).
    searchBar_->_setBackdropStyle(kMFSearchBarBackdropStyleUltraLight);
    searchBar_->setPlaceholder(searchPlaceholder_);
    // The results screen answers the bar's questions about its tokens.
    searchBar_->setDelegate(results->searchBarDelegate());
    results->setAtomSearchBar(searchBar_);
    // The navigation bar shows the field under the list's title.
    navigationItem()->setSearchController(anySourceSupportsSearch_ ? searchController_ : nullptr);
    // A view built again after its search was suspended shows that search.
    if (wasSearchActive_) _resumeSearchControllerAnimated(false);
}

// Notes an ongoing search so that _resumeSearchControllerAnimated can bring it back. Only a search
// with text is worth keeping; without text it is just marked inactive.
void MailboxContentViewController::_suspendSearchController() {
    // A second call must not record the focus again: by then the bar may have lost it, and the
    // true answer from the first call would be overwritten.
    if (wasSearchActive_) return;
    if (_hasSearchText()) {
        wasSearchActive_ = true;
        wasSearchBarFirstResponder_ = searchBar_ && searchBar_->isFirstResponder();
    } else {
        isSearchActive_ = false;
    }
}

// Undoes _suspendSearchController, and does nothing unless a search was suspended. The argument is
// ignored: the cancel button appears without animation in either case.
void MailboxContentViewController::_resumeSearchControllerAnimated(bool) {
    if (!wasSearchActive_) return;
    if (searchBar_) searchBar_->setShowsCancelButtonAnimated(true, false);
    isSearchActive_ = true;
    if (wasSearchBarFirstResponder_) {
        if (searchBar_) searchBar_->becomeFirstResponder();
        wasSearchBarFirstResponder_ = false;
    }
    // Both flags are used up by the resume, so calling this again does not take the focus a second
    // time.
    wasSearchActive_ = false;
}

// Forgets a suspended search. willDismissSearchController calls this so that a view built later
// does not bring back a search that has ended.
void MailboxContentViewController::_clearSuspendedSearchState() {
    wasSearchActive_ = false;
    wasSearchBarFirstResponder_ = false;
}

// Scrolls the bar into view, then gives it the focus in a later turn of the run loop, never before
// returning. Callers can therefore finish setting up the search first.
void MailboxContentViewController::focusSearchBarAnimated(bool animated) {
    if (!searchBar_) {
        // With no bar yet there is nothing to focus, so the wish is only recorded.
        shouldForceFocusOnSearchBar_ = true;
        return;
    }
    auto table = tableView();
    // Sources that can be searched came after the table was set up.
    if (!navigationItem()->searchController() && anySourceSupportsSearch_) navigationItem()->setSearchController(searchController_);
    // The bar's frame is converted to the table's coordinates so that it can be compared with the
    // table's bounds, whose origin moves with scrolling.
    const tv::TVRect rect = searchBar_->convertRectToView(searchBar_->bounds(), table.get());
    tv::TVRect visible = table->bounds();
    const auto insets = table->contentInset();
    // Areas covered by the insets do not count as visible. With bounds from y 100, a height of 800
    // and insets of 90 above and 50 below, the visible part runs from 190 to 850, so a bar at 150
    // to 186 counts as hidden.
    visible.origin.x += insets.left;
    visible.origin.y += insets.top;
    visible.size.width -= insets.left + insets.right;
    visible.size.height -= insets.top + insets.bottom;
    // The whole bar must fit, edges included. The bounds were read before the scroll below, so
    // this tells whether the bar had to move.
    const bool wasVisible = rect.minX() >= visible.minX() && rect.minY() >= visible.minY() && rect.maxX() <= visible.maxX() &&
                            rect.maxY() <= visible.maxY();
    table->scrollRectToVisibleAnimated(rect, animated);
    // Waits only when an animated scroll really has to bring the bar in. The drag coefficient
    // stretches the wait along with slowed animations: at 1 it is 0.3 seconds, at 10 it is 3
    // seconds.
    const double delay = animated && !wasVisible ? kSearchBarFocusDelay * tv::TVView::animationDragCoefficient() : 0;
    // Held weakly because the bar may be gone by the time the delayed focus runs.
    std::weak_ptr<MFAtomSearchBar> bar = searchBar_;
    auto focus = [bar] {
        if (auto b = bar.lock()) b->becomeFirstResponder();
    };
    if (delay <= 0) {
        // Still after the current event, as the delayed perform does.
        runloop::RunLoop::main().perform(focus);
        return;
    }
    auto timer = runloop::Timer::create(runloop::Clock::now() + std::chrono::duration_cast<runloop::Duration>(
                                                                    std::chrono::duration<double>(delay)),
                                        runloop::Duration::zero(), [focus](runloop::Timer&) { focus(); });
    runloop::RunLoop::main().addTimer(timer);
}

// Starts a search from tokens that are already encoded. The focus call comes first because it also
// puts the search controller on the navigation item if it was not there; the tokens are handed
// over before the search is made active, so the results have them when they are presented.
void MailboxContentViewController::beginSearchWithEncodedAtomsScope(const std::vector<std::string>& encodedAtoms,
                                                                    int64_t scope) {
    focusSearchBarAnimated(false);
    // Stored before the results list is looked up, so the tokens are remembered even when the
    // method returns early.
    searchAtoms_ = encodedAtoms;
    auto results = searchList(searchController_);
    if (!results) return;
    results->beginResultsSearchWithEncodedAtomsScope(encodedAtoms, scope, *searchController_);
    // The search starts as the results are presented.
    searchController_->setActive(true);
}

// Like the overload above, but the scope is given by key and searchAtoms_ takes what the results
// list returns, not the input. A null array or a lack of results leaves searchAtoms_ unchanged,
// though the focus has already been requested.
void MailboxContentViewController::beginSearchWithEncodedAtomsScopeKey(const prim::Ref<prim::Array>& encodedAtoms,
                                                                       const std::string& scopeKey) {
    focusSearchBarAnimated(false);
    auto results = searchList(searchController_);
    if (!results || !encodedAtoms) return;
    searchAtoms_ = results->beginResultsSearchWithEncodedAtomsScopeKey(*encodedAtoms, scopeKey, *searchController_);
    searchController_->setActive(true);
}

// Empties the tokens in the bar and the remembered copy as well, so neither carries over into the
// next search, and then deactivates the controller.
void MailboxContentViewController::_dismissSearchResults() {
    if (searchBar_) searchBar_->setRepresentedObjects(std::nullopt);
    searchAtoms_.clear();
    if (searchController_) searchController_->setActive(false);
}

// setActive takes no animation argument, so the choice is made through the platform-wide switch,
// which holds only while the dismissal call runs.
void MailboxContentViewController::dismissSearchResultsAnimated(bool animated) {
    withAnimations(animated, [this] { _dismissSearchResults(); });
}

void MailboxContentViewController::setSearchContext(const SourceSearchContextRef& context) {
    // The same object, two nulls or two equal contexts change nothing, which avoids a log line and
    // a new extraction of the date.
    if (context == searchContext_ || (context && searchContext_ && context->isEqual(*searchContext_))) return;
    messageListLog().info("#ChangeSetActions setting search context: %@",
                          context ? context->description() : std::string("(null)"));
    // A copy is kept, so later changes to the caller's object do not reach this list.
    searchContext_ = context ? context->copy() : nullptr;
    // dateCriterion_ is derived from searchContext_ and must change with it; a null context clears
    // both.
    dateCriterion_ = searchContext_ ? MFExtractedDateCriterion(searchContext_->criterion()) : nullptr;
}

// Quiets the list before the results cover it, then hands the results list what it needs to
// search. didDismissSearchController takes back searching_ and the scroll-to-top setting.
void MailboxContentViewController::willPresentSearchController(MFSearchController&) {
    _invalidateFetchResumptionTimerShouldFire(true);
    cancelEditModeAnimated(true);
    searching_ = true;
    if (isViewLoaded()) tableView()->setScrollsToTop(false);
    auto results = searchList(searchController_);
    if (!results) return;
    auto resultsList = results->resultsListController();
    // Takes over the list's margins so that the rows of the results line up with those of the
    // list.
    if (isViewLoaded()) resultsList->view()->setLayoutMargins(tableView()->layoutMargins());
    // The unfiltered sources are passed on purpose: a search also covers messages that the mailbox
    // filter currently hides from the list.
    results->searchMailboxesSources(mailboxes(), unfilteredSources_);
    resultsList->willPresentSearchController(*searchController_);
    // Selection is allowed again here because willDismissSearchController blocks it at the end of
    // each search.
    results->setPreventMessageSelection(false);
}

// Presents the controller itself, so it also has to tell the delegate: "will" before the
// presentation and "did" from its completion.
bool MailboxContentViewController::presentSearchController(MFSearchController& searchController) {
    if (auto delegate = searchController.delegate()) delegate->willPresentSearchController(searchController);
    if (searchController.modalPresentationStyle() == tv::TVModalPresentationStyle::Popover && searchBar_)
        searchBar_->setPassthroughViews({searchBar_});
    auto shared = std::static_pointer_cast<MFSearchController>(searchController.sharedController());
    // The completion holds the controller weakly, so a pending presentation does not keep it
    // alive; if it has gone, the delegate is not called.
    std::weak_ptr<MFSearchController> weak = shared;
    // Whether this animates follows the platform-wide switch, since no argument carries the
    // choice.
    presentViewControllerAnimatedCompletion(shared, tv::TVView::areAnimationsEnabled(), [weak] {
        auto controller = weak.lock();
        if (!controller) return;
        if (auto delegate = controller->delegate()) delegate->didPresentSearchController(*controller);
    });
    return true;
}

void MailboxContentViewController::didPresentSearchController(MFSearchController&) {
    auto results = searchList(searchController_);
    if (!results) return;
    auto resultsList = results->resultsListController();
    // Kept as the results' fallback: their rows arrive as the search runs,
    // and each batch re-derives a title their own model does not have.
    resultsList->fallbackTitle_ = mall_->titleWithUnreadCountOptions(0, kSearchTitleOptions);
    resultsList->setTitle(resultsList->fallbackTitle_);
    // Key commands move from this list to the results while they are shown. The list is
    // unregistered first so the two do not answer the same keys; didDismissSearchController
    // reverses the move.
    if (auto registry = MFKeyCommandRegistry::globalRegistry()) {
        registry->unregisterReactorForKeyCommands(self());
        registry->registerReactorForKeyCommands(resultsList);
    }
}

void MailboxContentViewController::willDismissSearchController(MFSearchController&) {
    auto results = searchList(searchController_);
    if (results) {
        // Blocks selection in the results while they are on their way out.
        results->setPreventMessageSelection(true);
        results->resultsListController()->willDismissSearchController(*searchController_);
    }
    if (searchBar_) {
        // Tokens are cleared here too, because a dismissal need not come through
        // _dismissSearchResults.
        searchBar_->setRepresentedObjects(std::nullopt);
        searchBar_->setShowsCancelButtonAnimated(false, true);
    }
    setIsRefreshing(false);
    _clearSuspendedSearchState();
}

// Returns the screen to the plain list: scrolling, title, selection, bar buttons, status and key
// commands. It also copes with a missing results list, so the list's own state is restored in any
// case.
void MailboxContentViewController::didDismissSearchController(MFSearchController& searchController) {
    auto results = searchList(searchController_);
    auto resultsList = results ? results->resultsListController() : nullptr;
    if (resultsList) resultsList->didDismissSearchController(searchController);
    if (searchBar_) searchBar_->setProgress(nullptr);
    if (isViewLoaded()) tableView()->setScrollsToTop(true);
    searching_ = false;
    updateTitle();
    mf_updateAlertSuppressionContextsForReason(*this, "ended search");
    if (splitViewIsExpanded() && isViewLoaded()) {
        // In the split view the conversation may show a message opened from the results. If that
        // is also the list's current message, the selection is left alone.
        auto reference = conversation_ ? mail::MFMailMessageRef(conversation_->referenceMessage()) : nullptr;
        auto current = mall_->currentMessage();
        if (reference != mail::MFMailMessageRef(current)) {
            // The row is selected again only if the message's mailbox is one of the list's sources
            // and the message has a row. Otherwise, as with a result from another mailbox or with
            // no message on display, the old row is deselected, since it would not match the
            // conversation.
            auto mailbox = reference ? reference->mailbox() : nullptr;
            if (reference && mailbox && mall_->sourceForMailbox(mailbox) &&
                expandedCollectionHelper_->tableIndexPathOfMessage(reference)) {
                _selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(reference, *tableView(), true, 0, 0);
            } else {
                _deselectRowOfDisplayedMessageInTableViewSelectionFadeDuration(*tableView(), 0.25);
            }
        }
    }
    if (traitCollection().userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad) unfocus(*this, true);
    isSearchActive_ = false;
    updateBarButtons();
    _updateStatusBarWithOurSources();
    if (auto registry = MFKeyCommandRegistry::globalRegistry()) {
        if (resultsList) registry->unregisterReactorForKeyCommands(resultsList);
        registry->registerReactorForKeyCommands(self());
    }
}

// ---- Mailbox filters ------------------------------------------------------------------

MFMailboxFilterStore& MailboxContentViewController::filterStore() {
    // Created at first use and kept, so later calls get the same store.
    if (!filterStore_) filterStore_ = MFMailboxFilterPersistedStore::init();
    return *filterStore_;
}

// Switches to the filter kept for these mailboxes. If it is on, it is applied with mode 0, so the
// sources are already filtered when this returns; if there is no context, the view model is
// cleared.
void MailboxContentViewController::_setFilterForMailboxesSourceType(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                                                   uint64_t sourceType) {
    auto context = MFMailboxFilterContext::contextWithMailboxesSourceType(mailboxes, sourceType);
    setFilterViewModel(context ? filterStore().filterViewModelForContext(context) : nullptr);
    if (filterViewModel_ && filterViewModel_->isFilterEnabled()) _handleMailboxFilterChanged(0);
}

void MailboxContentViewController::setFilterViewModel(const MFMailboxFilterViewModelPtr& viewModel) {
    // The same model keeps its existing subscriptions.
    if (viewModel == filterViewModel_) return;
    filterViewModel_ = viewModel;
    setupFilterViewModeObservablesWithMode(1);
}

// Subscribes to the model's on/off state and picked filters. The mode is captured by the blocks,
// so the way to change it is to subscribe again: with 1 the filtered sources are applied later on
// the main queue, otherwise within the handler.
void MailboxContentViewController::setupFilterViewModeObservablesWithMode(int64_t mode) {
    // Without cancelling the old token, each change would be handled twice, once in the old mode.
    // This comes before the null check so that removing the model also ends its subscriptions.
    if (filterObservableToken_) filterObservableToken_->cancel();
    filterObservableToken_ = std::make_shared<mail::MFCancelationToken>();
    if (!filterViewModel_) return;
    // This object owns the token that holds the subscriptions, so a strong reference in the blocks
    // could keep it alive through its own member.
    std::weak_ptr<MailboxContentViewController> weak = self();
    filterObservableToken_->addCancelable(filterViewModel_->observableFilterEnabled()->subscribeWithResultBlock(
        [weak, mode](const bool&) {
            if (auto s = weak.lock()) s->_handleMailboxFilterChanged(mode);
        }));
    filterObservableToken_->addCancelable(filterViewModel_->observableSelectedFilters()->subscribeWithResultBlock(
        [weak, mode](const MFMailboxFilterArray&) {
            if (auto s = weak.lock()) s->_handleMailboxSelectedFilterChanged(mode);
        }));
}

void MailboxContentViewController::_handleMailboxFilterChanged(int64_t mode) {
    // Turning the filter on or off also changes the toolbar; picking other filters does not, and
    // goes straight to the method below.
    updateToolbarButtons();
    _handleMailboxSelectedFilterChanged(mode);
}

// Asks the model for the filtered sources and swaps them in. It runs for a disabled filter as
// well, because that is how the full list comes back.
void MailboxContentViewController::_handleMailboxSelectedFilterChanged(int64_t mode) {
    auto viewModel = filterViewModel_;
    if (!viewModel) return;
    const bool on = viewModel->isFilterEnabled();
    // The picker control is created on demand and may not exist yet; filterPickerButtonItem gives
    // it the description when it is made.
    if (on && filterPickerControl_) filterPickerControl_->setFilterDescription(viewModel->selectedFiltersDescription());
    // The sources that were filtered travel with the result, so both lists handed to
    // _setFilteredSourcesUnfilteredSources belong together.
    auto unfiltered = unfilteredSources_;
    auto future = viewModel->sourcesByApplyingFiltersToSource(unfiltered);
    std::weak_ptr<MailboxContentViewController> weak = self();
    auto apply = [weak, unfiltered](const std::vector<MiniMallSourceRef>& filtered) {
        auto s = weak.lock();
        // Checked again because in mode 1 the view model may have been removed while the filter
        // was running.
        if (!s || !s->filterViewModel_) return;
        s->_setFilteredSourcesUnfilteredSources(filtered, unfiltered);
        if (s->isViewLoaded()) s->_reloadTableData(*s->tableView());
        if (s->filterViewModel_->isFilterEnabled()) {
            messageListLog().info("#Filtering Mailbox filter applied: filterDescription=\"%{public}s\" postChangeCount=%lu",
                                  s->filterViewModel_->selectedFiltersDescription().value_or(""),
                                  static_cast<unsigned long>(s->mall_->messageCount()));
        } else {
            messageListLog().info("#Filtering Mailbox filter disabled: postChangeCount=%lu",
                                  static_cast<unsigned long>(s->mall_->messageCount()));
        }
    };
    if (mode == 1) {
        // Only success is handled: a failed filter leaves the list as it was.
        future.onSuccess(dispatch::Queue::main(), apply);
    } else {
        // Mode 0 takes the result here, so the list has changed before the method returns. A
        // failure again leaves the list alone.
        const auto& result = future.result();
        if (result) apply(*result);
    }
    _updateFiltersPickerAccessibilityHUD();
}

MFMailboxFilterBarButtonItemPtr MailboxContentViewController::filterButtonItem() {
    if (!filterButtonItem_) {
        std::weak_ptr<MailboxContentViewController> weak = self();
        filterButtonItem_ = MFMailboxFilterBarButtonItem::initWithTargetAction([weak] {
            if (auto s = weak.lock()) s->filterButtonPressed();
        });
    }
    // Refreshed at every call, because the button outlives changes of the filter's state and of
    // the view model.
    if (filterViewModel_) filterButtonItem_->setFilterEnabled(filterViewModel_->isFilterEnabled());
    return filterButtonItem_;
}

tv::TVBarButtonItemPtr MailboxContentViewController::filterPickerButtonItem() {
    if (!filterPickerButtonItem_) {
        auto nav = navigationController();
        // Without a toolbar to measure, the control starts at 390 by 44.
        const tv::TVRect frame = nav && nav->toolbar() ? nav->toolbar()->bounds() : tv::TVRect(0, 0, 390, 44);
        filterPickerControl_ = MFMailboxFilterPickerControl::initWithFrame(frame);
        std::weak_ptr<MailboxContentViewController> weak = self();
        filterPickerControl_->addTargetActionForControlEvents(
            [weak](tv::TVControl&, const tv::TVEvent*) {
                if (auto s = weak.lock()) s->filterPickerButtonPressed();
            },
            tv::TVControlEventTouchUpInside);
        filterPickerButtonItem_ = tv::TVBarButtonItem::itemWithCustomView(filterPickerControl_);
        // Set only at creation; later changes reach the control through
        // _handleMailboxSelectedFilterChanged.
        if (filterViewModel_ && filterViewModel_->isFilterEnabled())
            filterPickerControl_->setFilterDescription(filterViewModel_->selectedFiltersDescription());
        // Needs both the item and its control, so it comes last; before that it would return
        // without setting a title.
        _updateFiltersPickerAccessibilityHUD();
    }
    return filterPickerButtonItem_;
}

void MailboxContentViewController::_updateFiltersPickerAccessibilityHUD() {
    if (!filterPickerButtonItem_ || !filterPickerControl_) return;
    std::string title = MFLocalizedString("FILTERS_CHOOSE");
    const auto description = filterPickerControl_->filterDescription();
    // A description of "Unread" gives the localized prompt, a line break and "Unread"; an empty
    // one leaves the prompt alone, with no trailing break.
    if (!description.empty()) title += "\n" + description;
    filterPickerButtonItem_->setTitle(title);
}

void MailboxContentViewController::_toggleMailboxFilter() {
    if (!filterViewModel_) return;
    filterViewModel_->isFilterEnabled() ? _disableMailboxFilter() : _enableMailboxFilter();
}

// Only flips the model's state; the sources and toolbar follow through the subscriptions, in the
// mode they were made with.
void MailboxContentViewController::_enableMailboxFilter() {
    if (!filterViewModel_) return;
    counterlog::addValueForScalarKey(kEnableFilterCounter, 1);
    // Read before the switch, because in mode 0 the handler may already have replaced the sources
    // when setFilterEnabled returns. It pairs with postChangeCount in the log.
    const auto before = static_cast<unsigned long>(mall_->messageCount());
    filterViewModel_->setFilterEnabled(true);
    messageListLog().info("#Filtering Enabling mailbox filter: preChangeCount=%lu", before);
    MFDiagnostic::sharedManager()->submitFeatureEngagementReportForFilter(kFilterEngagementEnabled);
}

void MailboxContentViewController::_disableMailboxFilter() {
    if (!filterViewModel_) return;
    const auto before = static_cast<unsigned long>(mall_->messageCount());
    filterViewModel_->setFilterEnabled(false);
    messageListLog().info("#Filtering Disabling mailbox filter: preChangeCount=%lu", before);
    MFDiagnostic::sharedManager()->submitFeatureEngagementReportForFilter(kFilterEngagementDisabled);
}

// Turns the filter on and has the list filtered by the time it returns. The subscriptions are
// remade in mode 0 for the change and then in mode 1, so that later changes are applied on the
// main queue again. This relies on the model notifying its subscribers during setFilterEnabled.
void MailboxContentViewController::_sync_enableMailboxFilter() {
    setupFilterViewModeObservablesWithMode(0);
    _enableMailboxFilter();
    setupFilterViewModeObservablesWithMode(1);
}

void MailboxContentViewController::_sync_disableMailboxFilter() {
    // The same three steps as _sync_enableMailboxFilter; leaving out the last would make every
    // later filter change hold up its caller for the result.
    setupFilterViewModeObservablesWithMode(0);
    _disableMailboxFilter();
    setupFilterViewModeObservablesWithMode(1);
}

void MailboxContentViewController::filterPickerButtonPressed() {
    if (!filterViewModel_) return;
    // The picker gets its own model built from the current filter; the choice comes back through
    // the delegate method below.
    auto pickerModel = MFMailboxFilterPickerViewModel::initWithFilterViewModel(*filterViewModel_);
    auto picker = MFMailboxFilterPickerViewController::initWithViewModelDelegate(pickerModel, self());
    auto nav = tv::TVNavigationController::create(picker);
    nav->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
    presentViewControllerAnimatedCompletion(nav, true);
}

void MailboxContentViewController::mailboxFilterPickerViewControllerDidFinishPickingWithFilters(
    MFMailboxFilterPickerViewController&, const MFMailboxFilterArray& filters) {
    // Setting the filters is enough to update the list, since the subscription to the picked
    // filters reacts. The picker is dismissed and the report sent even if the view model has gone
    // meanwhile.
    if (filterViewModel_) filterViewModel_->setSelectedFilters(filters);
    dismissViewControllerAnimatedCompletion(true);
    MFDiagnostic::sharedManager()->submitFeatureEngagementReportForFilter(kFilterEngagementPicked);
}

} // namespace tessel::quillon
