/*
 * Runs the search screen laid over a message list: it turns the text and tokens of the search bar
 * into suggestions and tells the search when to start, change or end. Typed text goes to a
 * suggestions generator, whose reports come back under an identifier and fill a list that covers
 * the results. Choosing a suggestion, tapping search or changing a token's scope ends in
 * noteCriterionUpdated. One shared instance serves successive presentations, so the present and
 * dismiss callbacks must set up and clear its state. A search handed over from outside is stored
 * first and starts when the screen is presented.
 */
#include "mail/app/search/mailbox_content_search_view_controller.h"

#include <algorithm>
#include <chrono>

#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/list/mf_search_controller.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/search/library_search_source.h"
#include "mail/app/search/mf_search_atom_view.h"
#include "mail/app/search/mf_search_mailbox_suggester.h"
#include "mail/app/search/mf_search_mailbox_suggestion.h"
#include "mail/app/search/mf_search_message_status_suggester.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_screen_log.h"
#include "mail/app/search/mf_search_time_period_suggester.h"
#include "mail/app/search/search_scope_control.h"
#include "mail/app/search/suggestions/mf_search_top_hits_suggester.h"
#include "mail/app/search/suggestions/mf_seekwell_suggester.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_locale.h"
#include "platform/foundation/gnd_string_folding.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/indexfeed/if_query.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

namespace {

// Only for tests: both waits can be shortened.
double gBeginSearchWait = 2.0;

// Turns a wait in seconds into a point on the run loop's clock. The seconds may be fractional,
// such as 0.05; the cast drops what is finer than the clock's own tick.
runloop::Clock::time_point after(double seconds) {
    return runloop::Clock::now() + std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(seconds));
}

// One phrase begins the other when found at its start, ignoring case
// and diacritics, as the user's language compares text.
bool beginsWith(const std::string& text, const std::string& prefix) {
    // An empty prefix begins every text. MFSearchPhraseKeepsSuggestionRows inherits this: an empty
    // phrase counts as related to whatever was typed before.
    if (prefix.empty()) return true;
    const auto locale = gnd::GndLocale::currentLocale();
    const uint64_t options = gnd::GndCaseInsensitiveSearch | gnd::GndDiacriticInsensitiveSearch | gnd::GndAnchoredSearch;
    // The anchored option allows a match at the start only, so a location of 0 means the prefix
    // was found there. Both strings are converted first because the comparison works on UTF-16.
    return gnd::GndRangeOfString(gnd::GndUTF16FromUTF8(text), gnd::GndUTF16FromUTF8(prefix), options, locale).location == 0;
}

} // namespace

// Tests both directions, since the user may type on or delete. "rep" followed by "report" keeps
// the rows, and so does "report" followed by "rep"; "report" followed by "invoice" does not.
// Without an earlier phrase there are no rows to keep.
bool MFSearchPhraseKeepsSuggestionRows(const std::optional<std::string>& lastPhrase, const std::string& phrase) {
    if (!lastPhrase) return false;
    return beginsWith(*lastPhrase, phrase) || beginsWith(phrase, *lastPhrase);
}

// The begin-search wait is read when the timer is created in searchButtonTappedForAtomSearchBar,
// so a new value has no effect on a timer that is already running.
void MailboxContentSearchViewController::setDelaysForTesting(double beginSearchWait, double footerDelay) {
    gBeginSearchWait = beginSearchWait;
    MFSearchSetFooterDelayForTesting(footerDelay);
}

// Registers a maker instead of an instance: init() runs when the maker is called, not here. The
// message list code thereby gets this class without naming it.
void MailboxContentSearchViewController::installForMessageLists() {
    MFSearchResultsList::setMaker([]() -> std::shared_ptr<MFSearchResultsList> { return init(); });
}

// The cast is static and checks nothing at run time, so the shared controller has to be an
// instance of this class. The same holds for searchBarDelegate and selfSearch.
std::shared_ptr<MailboxContentViewController> MailboxContentSearchViewController::resultsListController() {
    return std::static_pointer_cast<MailboxContentSearchViewController>(sharedController());
}

std::shared_ptr<tv::TVSearchBarDelegate> MailboxContentSearchViewController::searchBarDelegate() {
    return std::static_pointer_cast<MailboxContentSearchViewController>(sharedController());
}

// Each entry becomes a plain text item here and is not decoded into a token. Scope 1 selects the
// current mailbox and any other number selects all mailboxes.
void MailboxContentSearchViewController::beginResultsSearchWithEncodedAtomsScope(const std::vector<std::string>& encodedAtoms,
                                                                                 int64_t scope,
                                                                                 MFSearchController& searchController) {
    std::vector<MFSearchBarItem> items;
    for (const auto& atom : encodedAtoms) items.push_back(MFSearchBarItem::string(atom));
    beginSearchWithEncodedAtomsScopeSearchController(
        items, scope == 1 ? kMFSearchScopeKeyCurrentMailbox : kMFSearchScopeKeyAllMailboxes, searchController);
    // The bar may not be known yet, as it is set in willPresentSearchController. Nothing is lost
    // in that case: the stored items are put into the bar when the screen is presented.
    if (auto bar = atomSearchBar_.lock()) bar->setRepresentedObjects(MFSearchBarObjectsFromBarItems(items));
}

// Unlike the overload taking strings, this one decodes the atoms into tokens. It returns one
// readable string per text or token, the text itself or the token's title; items of another kind
// stay in the bar but add nothing to the result.
std::vector<std::string> MailboxContentSearchViewController::beginResultsSearchWithEncodedAtomsScopeKey(
    const prim::Array& encodedAtoms, const std::string& scopeKey, MFSearchController& searchController) {
    beginSearchWithEncodedAtomsScopeSearchController(encodedAtoms, scopeKey, searchController);
    std::vector<std::string> atoms;
    const auto& items = representedObjectsForInitialSearch();
    for (const auto& item : items) {
        if (item.isString()) atoms.push_back(*item.text);
        if (item.isAtom()) atoms.push_back(item.token->atomTitle());
    }
    if (auto bar = atomSearchBar_.lock()) bar->setRepresentedObjects(MFSearchBarObjectsFromBarItems(items));
    return atoms;
}

// Replaces what is searched. The mailboxes and sources are stored before the old search sources
// go, and the new one is added between the begin and end calls so that the change counts as one
// batch. selectionModelSourcesForMessageInfos relies on the library source added here.
void MailboxContentSearchViewController::searchMailboxesSources(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                                                const std::vector<MiniMallSourceRef>& sources) {
    setSearchMailboxes(mailboxes);
    setPresentingSources(sources);
    _removeAllSources();
    _beginAddingSources();
    _addSource(LibrarySearchSource::initWithLibraryPrimarySources(mail::MFMailMessageLibrary::defaultInstance(), sources));
    _endAddingSources();
}

// Construction has two phases because the generator's delegate and _finishInit need a shared
// pointer to the controller, which does not exist inside the constructor.
std::shared_ptr<MailboxContentSearchViewController> MailboxContentSearchViewController::init() {
    auto controller = std::shared_ptr<MailboxContentSearchViewController>(new MailboxContentSearchViewController());
    _finishInit(controller);
    controller->enableSuggestionDisplay_ = true;
    controller->mall()->setTag(kMFSearchMallTag);
    controller->searchStartTime_ = 0;
    // The generator and its suggesters, in the order their rows are merged.
    controller->generator_ = MFSearchSuggestionsGenerator::initWithDelegate(controller);
    // These two suggesters are also kept as members because _generateSuggestionsForPhrase adjusts
    // them before each generation; the others are handed over and not touched again.
    controller->seekwellSuggester_ = MFSeekwellSuggester::suggester();
    controller->mailboxSuggester_ = MFSearchMailboxSuggester::suggester();
    controller->generator_->setSuggesters({MFSearchRawSuggester::suggester(), MFSearchTopHitsSuggester::suggester(),
                                           controller->seekwellSuggester_, MFSearchTimePeriodSuggester::suggester(),
                                           controller->mailboxSuggester_, MFSearchMessageStatusSuggester::suggester()});
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    controller->localMailboxSearchOnly_ = defaults.boolForKey(kMFLocalMailboxSearchOnlyKey);
    controller->excludeTrashFromSearches_ = defaults.boolForKey(kMFExcludeTrashFromSearchesKey);
    // Index 1 means the current mailbox and 0 means all mailboxes, the same numbering as in
    // beginSearchWithEncodedAtomsScopeSearchController.
    controller->selectedScopeIndex_ = controller->localMailboxSearchOnly_ ? 1 : 0;
    return controller;
}

// Timers and observers go first so that nothing fires into a controller being destroyed. The
// generator's delegate is cleared before cancel() for the same reason: cancelling then has nobody
// to report to.
MailboxContentSearchViewController::~MailboxContentSearchViewController() {
    if (beginSearchTimer_) beginSearchTimer_->invalidate();
    if (pendingFooter_) pendingFooter_->invalidate();
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (generator_) {
        generator_->setDelegate(nullptr);
        generator_->cancel();
    }
}

std::shared_ptr<MailboxContentSearchViewController> MailboxContentSearchViewController::selfSearch() {
    return std::static_pointer_cast<MailboxContentSearchViewController>(sharedController());
}

// Reads the stored scope again and overwrites the one in memory, so a caller that wants another
// scope must load the view before setting it. The suggestions list and the scope control are
// created here too, which is why other methods test them for null.
void MailboxContentSearchViewController::loadView() {
    MailboxContentViewController::loadView();
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    localMailboxSearchOnly_ = defaults.boolForKey(kMFLocalMailboxSearchOnlyKey);
    excludeTrashFromSearches_ = defaults.boolForKey(kMFExcludeTrashFromSearchesKey);
    selectedScopeIndex_ = localMailboxSearchOnly_ ? 1 : 0;
    suggestionsList_ = MFSearchSuggestionsViewController::initWithDelegate(
        std::static_pointer_cast<MFSearchSuggestionsViewControllerDelegate>(selfSearch()));
    // The control belongs to this controller and keeps the closure, so a strong pointer in the
    // closure would hold both alive forever.
    std::weak_ptr<MailboxContentSearchViewController> weak = selfSearch();
    globalScopeControl_ = SearchScopeControl::searchScopeControlForTableViewTargetAction(
        *tableView(), [weak](tv::TVControl&, const tv::TVEvent*) {
            auto self = weak.lock();
            if (self && self->globalScopeControl_) self->globalSearchScopeChanged(self->globalScopeControl_->selectedScopeIndex());
        });
    globalScopeControl_->setSelectedScopeIndex(selectedScopeIndex_);
    tableView()->setRefreshControl(nullptr);
    // The results cover the list that presented them.
    view()->setBackgroundColor(tv::TVColor::whiteColor());
    _updateTableHeader();
}

// A disabled scope control leaves header null, which takes the existing header away. The header is
// assigned only when it differs, so repeated calls leave the table alone.
void MailboxContentSearchViewController::_updateTableHeader() {
    if (!isViewLoaded()) return;
    std::shared_ptr<tv::TVView> header;
    if (!globalScopeControlDisabled_) header = globalScopeControl_;
    if (tableView()->tableHeaderView() != header) tableView()->setTableHeaderView(header);
}

// ---- Presentation -----------------------------------------------------------------------

void MailboxContentSearchViewController::willPresentSearchController(MFSearchController& searchController) {
    // Order matters here. The bar has to be stored before setBarItems, which fills it, and the
    // session has to exist before an initial search is started further down.
    steps_.push_back("willPresentSearchController");
    if (searchController.searchBar()) atomSearchBar_ = searchController.searchBar();
    // Without an initial search this starts the canned suggestions and shows their list. With one,
    // enableSuggestionDisplay_ is already false, so only the flag is recorded and the list does
    // not flash up before the results.
    setGenerateCannedSuggestions(true);
    hasStartedRemoteSearch_ = false;
    session_ = std::make_shared<postaid::PDSearchSessionController>(
        std::static_pointer_cast<postaid::PDSearchSessionControllerDataSource>(selfSearch()));
    _setDismissalSnapshot(nullptr);
    // Used up by the next viewWillAppear, so the slide runs once per presentation and not on later
    // appearances.
    enablePresentationAnimation_ = true;
    if (hasInitialSearch_) {
        // The search runs at once: the keyboard goes, after the presentation
        // has made the bar first responder.
        dispatch::Queue::main()->async([bar = atomSearchBar_] {
            if (auto b = bar.lock()) b->resignFirstResponder();
        });
        setBarItems(std::move(initialSearchItems_));
        // A moved-from vector has no guaranteed content, so it is emptied explicitly. Together
        // with the flag below this makes the initial search run once and not again at the next
        // presentation.
        initialSearchItems_.clear();
        hasInitialSearch_ = false;
        setSearchSuggestionsVisible(false);
        noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    }
    userSelectedTopHit_ = false;
    if (searchUserActivity_) searchUserActivity_->becomeCurrent();
}

void MailboxContentSearchViewController::willDismissSearchController(MFSearchController&) {
    steps_.push_back("willDismissSearchController");
    // The results are cleared below; the picture keeps them on screen while
    // the view slides away.
    if (isViewLoaded()) {
        // The false asks for the view as it is on screen now, without waiting for pending updates.
        // The picture has to be taken before the criterion update below, or it could show the
        // cleared results.
        auto snapshot = tv::TVSnapshotView::snapshotOfViewAfterScreenUpdates(*view(), false);
        snapshot->setFrame(view()->bounds());
        // Besides covering the view, a stored snapshot is the sign by which viewWillDisappear
        // knows that this is a dismissal.
        _setDismissalSnapshot(snapshot);
        view()->addSubview(snapshot);
    }
    // Turning the flag off starts no generation and hides nothing by itself; it only keeps an
    // empty phrase from bringing canned rows back.
    setGenerateCannedSuggestions(false);
    noteCriterionUpdated(kMFSearchCriterionUpdateDismissing);
    hasStartedRemoteSearch_ = false;
    if (session_) session_->endSession();
    session_ = nullptr;
    // A tap on search may still be waiting for suggestions. Without this its timer would start a
    // search after the screen has been dismissed.
    _invalidateBeginSearchTimer();
    userSelectedTopHit_ = false;
    if (searchUserActivity_) searchUserActivity_->resignCurrent();
}

// The snapshot is dropped here as well as at the end of the slide, so it goes even if no slide
// took place. The bar's items and text are kept until this point and do not carry over into the
// next presentation.
void MailboxContentSearchViewController::didDismissSearchController(MFSearchController&) {
    steps_.push_back("didDismissSearchController");
    _setDismissalSnapshot(nullptr);
    barItems_.clear();
    editingString_.clear();
}

// Keeps at most one snapshot in the view: the old one leaves its superview before the new one is
// stored. Passing null just removes it, and doing so twice is harmless because equal pointers
// return early.
void MailboxContentSearchViewController::_setDismissalSnapshot(std::shared_ptr<tv::TVSnapshotView> snapshot) {
    if (dismissalSnapshot_ == snapshot) return;
    if (dismissalSnapshot_) dismissalSnapshot_->removeFromSuperview();
    dismissalSnapshot_ = std::move(snapshot);
}

// Created at first use and kept. It carries the vertical offset of the slide, where 0 is the
// position at rest.
const std::shared_ptr<layers::Layer>& MailboxContentSearchViewController::transitionLayer() {
    if (!transitionLayer_) {
        transitionLayer_ = layers::LayerAnimator::shared().makeLayer();
        transitionLayer_->setModelValue(layers::kPositionY, 0);
    }
    return transitionLayer_;
}

// The model value is set to the end position first and the animation only plays over it. The layer
// therefore stays at the target when the animation is gone, instead of jumping back to where it
// started.
void MailboxContentSearchViewController::_slideTransitionLayer(double from, double to, double duration) {
    auto& layer = transitionLayer();
    layer->setModelValue(layers::kPositionY, to);
    layer->addAnimationForKey(std::make_shared<layers::BasicAnimation>(layers::kPositionY, from, to, duration), "slide");
}

// Without a presenter, a navigation controller or a bar the height is 0, and the slides that use
// it then move the view by nothing.
double MailboxContentSearchViewController::_navigationBarHeight() const {
    auto presenting = presentingController();
    auto nav = presenting ? presenting->navigationController() : nullptr;
    auto bar = nav ? nav->navigationBar() : nullptr;
    return bar ? bar->frame().height() : 0;
}

// Callers can hand over the two steps without knowing whether a transition is running; the
// animation step comes before the completion step in either case.
void MailboxContentSearchViewController::_alongsideTransition(const tv::TVViewControllerTransitionCoordinator::Block& animation,
                                                              const tv::TVViewControllerTransitionCoordinator::Block& completion) {
    if (auto coordinator = transitionCoordinator()) {
        coordinator->animateAlongsideTransition(animation, completion);
        return;
    }
    // Outside a transition both steps happen at once.
    tv::TVViewControllerTransitionCoordinator now(false);
    // This coordinator is a local that ends with the method, so the blocks may use it during the
    // call but must not keep a reference to it.
    animation(now);
    completion(now);
}

// Starts the view lower by the height of the navigation bar and slides it up into place. With a
// frame at y 64 and a bar 44 high, the view begins at y 108 and ends at y 64.
void MailboxContentSearchViewController::viewWillAppear(bool animated) {
    MailboxContentViewController::viewWillAppear(animated);
    if (!enablePresentationAnimation_) return;
    enablePresentationAnimation_ = false;
    auto v = view();
    // Taken before the view is moved. Both blocks capture this value, so the offset applied below
    // cannot leak into the final position.
    const tv::TVRect frame = v->frame();
    const double height = _navigationBarHeight();
    v->setFrame(frame.offsetBy(0, height));
    // The blocks run later, possibly after the controller has gone, so they hold it weakly and do
    // nothing if it no longer exists.
    std::weak_ptr<MailboxContentSearchViewController> weak = selfSearch();
    auto slideIn = [weak, frame, height](tv::TVViewControllerTransitionCoordinator& coordinator) {
        auto self = weak.lock();
        if (!self) return;
        self->view()->setFrame(frame);
        self->_slideTransitionLayer(height, 0, coordinator.transitionDuration());
    };
    // Where the presented layout puts the view once the transition is over:
    // the container lays it out afresh (the frame taken here came before it
    // did).
    auto settle = [weak, frame](tv::TVViewControllerTransitionCoordinator&) {
        auto self = weak.lock();
        if (!self) return;
        self->view()->setFrame(frame);
        // The parent's view is marked before layoutIfNeeded, because a layout is otherwise carried
        // out only when one is already pending.
        if (auto parent = self->parentViewController(); parent && parent->isViewLoaded()) {
            parent->view()->setNeedsLayout();
            parent->view()->layoutIfNeeded();
        }
    };
    _alongsideTransition(slideIn, settle);
}

// The slide out runs only while a dismissal snapshot exists. When the screen disappears for
// another reason, such as a conversation opening over it, its frame stays untouched.
void MailboxContentSearchViewController::viewWillDisappear(bool animated) {
    MailboxContentViewController::viewWillDisappear(animated);
    if (!dismissalSnapshot_) return;
    auto v = view();
    const tv::TVRect frame = v->frame();
    const double height = _navigationBarHeight();
    std::weak_ptr<MailboxContentSearchViewController> weak = selfSearch();
    auto slideOut = [weak, frame, height](tv::TVViewControllerTransitionCoordinator& coordinator) {
        auto self = weak.lock();
        if (!self) return;
        self->view()->setFrame(frame.offsetBy(0, height));
        self->_slideTransitionLayer(0, height, coordinator.transitionDuration());
    };
    // The controller is used again, so the view gets its original frame back and the layer returns
    // to 0. Otherwise the next presentation would measure from the lowered position.
    auto restore = [weak, frame](tv::TVViewControllerTransitionCoordinator&) {
        auto self = weak.lock();
        if (!self) return;
        self->_setDismissalSnapshot(nullptr);
        self->view()->setFrame(frame);
        self->transitionLayer()->setModelValue(layers::kPositionY, 0);
    };
    _alongsideTransition(slideOut, restore);
}

// A null parent means the controller is being removed. The search context goes before the sources,
// and the call with no phrase stops a running generation, clears the rows and forgets the last
// phrase.
void MailboxContentSearchViewController::willMoveToParentViewController(tv::TVViewController* parent) {
    MailboxContentViewController::willMoveToParentViewController(parent);
    if (parent) return;
    mall()->setSearchContext(nullptr);
    _removeAllSources();
    _generateSuggestionsForPhrase(std::nullopt);
}

// Starts nothing by itself. The items are stored and hasInitialSearch_ is raised;
// willPresentSearchController then puts them into the bar and begins the search.
void MailboxContentSearchViewController::beginSearchWithEncodedAtomsScopeSearchController(const std::vector<MFSearchBarItem>& items,
                                                                                         const std::string& scope,
                                                                                         MFSearchController&) {
    // The scope below is the loaded screen's: loading later would read the
    // stored scope over it.
    (void)view();
    dismissedSuggestions_ = true;
    // While this is false, _generateSuggestionsForPhrase leaves dismissedSuggestions_ set, so rows
    // arriving for the initial search cannot cover the results. It turns true again when a
    // generation finishes.
    enableSuggestionDisplay_ = false;
    initialSearchItems_ = items;
    hasInitialSearch_ = true;
    // A key other than the two leaves the scope as it was.
    if (scope == kMFSearchScopeKeyCurrentMailbox) selectedScopeIndex_ = 1;
    if (scope == kMFSearchScopeKeyAllMailboxes) selectedScopeIndex_ = 0;
    if (globalScopeControl_) globalScopeControl_->setSelectedScopeKey(scope);
    // Follows the chosen index in memory only. The user's stored preference is not written, so the
    // next load of the view reads the old setting.
    localMailboxSearchOnly_ = selectedScopeIndex_ == 1;
}

// Decodes in two steps, from the encoded array to represented objects and from those to bar items,
// and then shares the path of the overload above.
void MailboxContentSearchViewController::beginSearchWithEncodedAtomsScopeSearchController(const prim::Array& encodedAtoms,
                                                                                         const std::string& scope,
                                                                                         MFSearchController& searchController) {
    beginSearchWithEncodedAtomsScopeSearchController(
        MFSearchBarItemsFromRepresentedObjects(MFSearchRepresentedObjectsFromContinuedAtoms(encodedAtoms)), scope,
        searchController);
}

// ---- The token bar ----------------------------------------------------------------------

namespace {

// The conversion works on lists, so one object is wrapped into a list and the first result taken.
// If nothing comes out, a placeholder item is returned, so callers can test its token or category
// without a separate failure case.
MFSearchBarItem itemOf(const MFRepresentedObject& object) {
    auto items = MFSearchBarItemsFromBarObjects({object});
    return items.empty() ? MFSearchBarItem::other("MFRepresentedObject") : items.front();
}

} // namespace

// The bar is the authority whenever there is one. Items and editing text are read together so that
// they describe the same moment; without a bar both members keep their values.
void MailboxContentSearchViewController::_readBarItems() {
    auto bar = atomSearchBar_.lock();
    if (!bar) return;
    barItems_ = MFSearchBarItemsFromBarObjects(bar->representedObjects());
    editingString_ = bar->currentEditingString();
}

tv::TVViewPtr MailboxContentSearchViewController::atomSearchBarAtomViewForRepresentedObject(MFAtomSearchBar&,
                                                                                          const MFRepresentedObject& object) {
    auto view = MFSearchAtomView::initWithFrame(tv::TVRect(0, 0, 0, 0));
    const auto item = itemOf(object);
    // An object without a token still gets a view, only with no suggestion set on it.
    if (item.token) view->setSuggestion(item.token);
    return view;
}

tv::TVViewPtr MailboxContentSearchViewController::containingViewForAtomSearchBar(MFAtomSearchBar&) {
    // The navigation controller's palette below its bar, when it has one.
    auto nav = presentingViewController() ? presentingViewController()->navigationController() : navigationController();
    return nav ? nav->existingPaletteForEdge(2) : nullptr;
}

std::vector<std::string> MailboxContentSearchViewController::atomSearchBarScopeButtonTitlesForRepresentedObject(
    MFAtomSearchBar&, const MFRepresentedObject& object) {
    return atomSearchBarScopeButtonTitlesForRepresentedObject(itemOf(object));
}

int64_t MailboxContentSearchViewController::atomSearchBarSelectedScopeButtonIndexForRepresentedObject(MFAtomSearchBar&,
                                                                                                    const MFRepresentedObject& object) {
    return atomSearchBarSelectedScopeButtonIndexForRepresentedObject(itemOf(object));
}

void MailboxContentSearchViewController::atomSearchBarSelectedScopeButtonIndexDidChangeForRepresentedObject(
    MFAtomSearchBar&, int64_t index, const MFRepresentedObject& object) {
    // Brings barItems_ in line with the bar before the scope change is passed on, because the
    // other overload reports a criterion update.
    _readBarItems();
    atomSearchBarSelectedScopeButtonIndexDidChangeForRepresentedObject(index, itemOf(object));
}

std::vector<MFRepresentedObject> MailboxContentSearchViewController::atomSearchBarRepresentedObjectsFromPasteboard(
    MFAtomSearchBar&, const TVPasteboardRef& pasteboard) {
    if (!pasteboard) return {};
    return MFSearchTextViewRepresentedObjects(MFSearchRepresentedObjectsFromPasteboard(*pasteboard));
}

bool MailboxContentSearchViewController::atomSearchBarStoreRepresentedObjectsOnPasteboard(
    MFAtomSearchBar&, const std::vector<MFRepresentedObject>& objects, const TVPasteboardRef& pasteboard) {
    // Returning false tells the caller that nothing was stored; the paste counterpart above
    // answers a missing pasteboard with an empty list.
    if (!pasteboard) return false;
    return MFSearchStoreRepresentedObjectsOnPasteboard(MFSearchRepresentedObjectsFromTextView(objects), *pasteboard);
}

// Passes the bar's raw text on. Trimming and the test for an unchanged phrase are left to
// updateSearchResultsForSearchController.
void MailboxContentSearchViewController::searchBarTextDidChange(tv::TVSearchBar&) {
    auto bar = atomSearchBar_.lock();
    if (!bar) return;
    _readBarItems();
    updateSearchResultsForSearchController(bar->currentEditingString());
}

// Sets the items in code instead of by typing, and updates the bar when there is one. The editing
// text becomes that of the last text item: a token followed by "a" and "b" gives "b", and tokens
// alone give an empty string.
void MailboxContentSearchViewController::setBarItems(std::vector<MFSearchBarItem> items) {
    barItems_ = std::move(items);
    if (auto bar = atomSearchBar_.lock()) bar->setRepresentedObjects(MFSearchBarObjectsFromBarItems(barItems_));
    editingString_.clear();
    for (const auto& item : barItems_)
        if (item.isString()) editingString_ = *item.text;
}

// ---- Typing and suggestions -------------------------------------------------------------

void MailboxContentSearchViewController::updateSearchResultsForSearchController(const std::string& editing) {
    if (atomSearchBar_.lock()) {
        _readBarItems();
    } else {
        // Without a bar the free text is the last string.
        std::vector<MFSearchBarItem> items;
        // Tokens survive and all earlier text is dropped, so the new text replaces the old one
        // instead of being added to it.
        for (auto& item : barItems_)
            if (!item.isString()) items.push_back(item);
        if (!editing.empty()) items.push_back(MFSearchBarItem::string(editing));
        barItems_ = std::move(items);
    }
    editingString_ = editing;
    const std::string phrase = MFSearchTrimmed(editing);
    // The comparison uses the trimmed phrase. Typing a space after "report" gives the same phrase,
    // so the running generation and its rows are left alone.
    if (lastPhrase_ && *lastPhrase_ == phrase) return;
    // Nothing was typed before, nothing is typed now and canned rows are off, so there is neither
    // a list to clear nor one to fill.
    if (!lastPhrase_ && phrase.empty() && !generateCannedSuggestions_) return;
    // The text has just been emptied and no canned rows may take the place of the old ones, so the
    // list is hidden at once instead of waiting for a report.
    if (phrase.empty() && !generateCannedSuggestions_) {
        dismissedSuggestions_ = true;
        setSearchSuggestionsVisible(false);
    }
    _generateSuggestionsForPhrase(phrase);
}

// Collects what the suggesters need to know: the phrase, the tokens already chosen, the scope for
// people and the language. A missing phrase is passed on as an empty one.
MFSearchSuggestionPhraseManagerRef MailboxContentSearchViewController::_phraseManagerForPhrase(const std::optional<std::string>& phrase) {
    std::vector<MFSearchScopedSuggestionRef> selected;
    for (const auto& item : barItems_)
        if (item.isAtom()) selected.push_back(item.token);
    auto manager = MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions(phrase.value_or(""), selected);
    manager->setGenerateCannedSuggestions(generateCannedSuggestions_);
    manager->setScopeIdentifierForPeopleSuggestions(scopeIdentifierForPeopleSuggestions());
    // No keyboard reports its input language here: the user's language.
    const std::string language = gnd::GndLocale::currentLocale()->languageCode();
    manager->setKeyboardLanguage(language.empty() ? "en" : language);
    // A search limited to the current mailbox says so nowhere in the bar. The mailboxes are
    // therefore added as an implicit suggestion, which lets the suggesters respect the limit as if
    // the user had chosen a token for it.
    if (searchesCurrentMailboxOnly() && !mailboxes_.empty()) {
        auto suggestion = MFSearchMailboxSuggestion::suggestionForMailboxes(mailboxes_);
        const int64_t index = suggestion->category()->indexOfScopeWithIdentifier(MFSearchScopeIdentifierMailbox);
        manager->setImplicitSuggestions({MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(suggestion, index)});
    }
    return manager;
}

void MailboxContentSearchViewController::_generateSuggestionsForPhrase(const std::optional<std::string>& phrase) {
    // At most one generation is current. The old one is stopped before its identifier is
    // forgotten, and 0 stands for none; reports carrying another identifier are dropped by the two
    // delegate methods below.
    if (suggestionsIdentifier_) generator_->stopGeneratingSuggestionsWithIdentifier(suggestionsIdentifier_);
    suggestionsIdentifier_ = 0;
    // New input makes the list eligible again after it was dismissed, except while an initial
    // search has suggestion display switched off.
    if (enableSuggestionDisplay_) dismissedSuggestions_ = false;
    auto manager = _phraseManagerForPhrase(phrase);
    // The suggesters are shared by all generations, so they have to be set anew for each one
    // before it starts. Their settings follow from the tokens: a mailbox already chosen needs no
    // mailbox rows.
    mailboxSuggester_->setEnabled(!manager->hasMailboxSuggestion());
    seekwellSuggester_->setDisableLatelyUsed(manager->hasSubjectSuggestion());
    seekwellSuggester_->setBasePredicate(baseSeekwellSuggesterPredicate());
    keptRows_ = false;
    if (phrase && !phrase->empty()) {
        // This has to compare with the phrase of the previous generation, so lastPhrase_ is
        // replaced only afterwards. Replacing it first would make every phrase look like a
        // continuation of itself, and unrelated rows would stay.
        if (MFSearchPhraseKeepsSuggestionRows(lastPhrase_, *phrase)) {
            // The same phrase grown or shortened: its rows stay and update.
            keptRows_ = true;
            if (suggestionsList_) suggestionsList_->beginUpdatingSuggestions();
        } else if (suggestionsList_) {
            suggestionsList_->clearSuggestions();
        }
        lastPhrase_ = *phrase;
    } else {
        if (suggestionsList_) suggestionsList_->clearSuggestions();
        // An empty phrase is remembered as no phrase at all. The next character typed then counts
        // as a fresh start and not as the growth of an earlier phrase.
        lastPhrase_.reset();
    }
    const bool hasTokens = std::any_of(barItems_.begin(), barItems_.end(), [](const auto& i) { return i.isAtom(); });
    // A given phrase starts a generation even when it is empty. A missing phrase starts one only
    // for canned suggestions with an empty bar, so calling with none while those are off amounts
    // to a stop.
    if (phrase || (generateCannedSuggestions_ && !hasTokens && barItems_.empty()))
        suggestionsIdentifier_ = generator_->startGeneratingSuggestionsUsingPhraseManager(manager);
}

void MailboxContentSearchViewController::setSearchSuggestionsVisible(bool visible) {
    // Before the views exist only the flag at the end is recorded. Whether the list is shown is
    // read from its parent, so asking twice for the same state does not add or remove it twice.
    if (suggestionsList_ && isViewLoaded()) {
        const bool shown = suggestionsList_->parentViewController().get() == this;
        if (!visible && shown) {
            // Scroll-to-top belongs to the list the user can see: the results give it up while the
            // suggestions cover them and take it back here.
            tableView()->setScrollsToTop(true);
            // Removal follows the containment order: announce the missing parent, take the view
            // out, then drop the child. The branch below mirrors it, with the parent added first
            // and confirmed last.
            suggestionsList_->willMoveToParentViewController(nullptr);
            suggestionsList_->view()->removeFromSuperview();
            suggestionsList_->removeFromParentViewController();
            // The observations are needed only while the list lies over the table. Left running,
            // they would go on writing insets into a list that is no longer shown.
            if (contentInsetObservation_) contentInsetObservation_->cancel();
            if (indicatorInsetObservation_) indicatorInsetObservation_->cancel();
            contentInsetObservation_ = nullptr;
            indicatorInsetObservation_ = nullptr;
            updateBarButtons();
        } else if (visible && !shown) {
            tableView()->setScrollsToTop(false);
            addChildViewController(suggestionsList_);
            auto listView = suggestionsList_->view();
            listView->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
            listView->setFrame(view()->bounds());
            listView->setLayoutMargins(tableView()->layoutMargins());
            // Opaque: the results and their no-content text stay hidden under it.
            if (!listView->backgroundColor()) listView->setBackgroundColor(tv::TVColor::whiteColor());
            view()->addSubview(listView);
            suggestionsList_->didMoveToParentViewController(this);
            // The list lies over the results: it takes their insets.
            std::weak_ptr<MFSearchSuggestionsViewController> list = suggestionsList_;
            contentInsetObservation_ = tableView()->observeContentInset([list](tv::TVEdgeInsets insets) {
                if (auto l = list.lock(); l && l->isViewLoaded()) l->tableView()->setContentInset(insets);
            });
            indicatorInsetObservation_ = tableView()->observeScrollIndicatorInsets([list](tv::TVEdgeInsets insets) {
                if (auto l = list.lock(); l && l->isViewLoaded()) l->tableView()->setScrollIndicatorInsets(insets);
            });
            updateBarButtons();
        }
    }
    suggestionsVisible_ = visible;
    // Progress shows in the bar only while the results are visible, and only if there is progress
    // to show. It is worked out here because each change of visibility can alter the answer.
    barShowsProgress_ = !suggestionsVisible_ && barProgress_ != nullptr;
}

// Only the change from off to on does any work. Switching off, repeating the same value or
// switching on while suggestion display is disabled just records the flag.
void MailboxContentSearchViewController::setGenerateCannedSuggestions(bool generate) {
    const bool changed = generate != generateCannedSuggestions_;
    generateCannedSuggestions_ = generate;
    if (changed && generate && enableSuggestionDisplay_) {
        _generateSuggestionsForPhrase(std::nullopt);
        setSearchSuggestionsVisible(true);
    }
}

// Rows of these categories are offered even when the bar already holds a token from the same
// category, as a search may name several people, for instance. The list is built at first use and
// then reused.
const std::vector<MFSearchSuggestionCategoryRef>& MailboxContentSearchViewController::alwaysVisibleCategories() {
    if (alwaysVisibleCategories_.empty())
        alwaysVisibleCategories_ = {MFSearchSuggestionCategory::topHitsCategory(), MFSearchSuggestionCategory::peopleCategory(),
                                    MFSearchSuggestionCategory::rawCategory(), MFSearchSuggestionCategory::otherCategory(),
                                    MFSearchSuggestionCategory::cannedCategory()};
    return alwaysVisibleCategories_;
}

// Differs from the list above in holding the subject category and in beginning with the raw one.
const std::vector<MFSearchSuggestionCategoryRef>& MailboxContentSearchViewController::basicCategories() {
    if (basicCategories_.empty())
        basicCategories_ = {MFSearchSuggestionCategory::rawCategory(),     MFSearchSuggestionCategory::topHitsCategory(),
                            MFSearchSuggestionCategory::peopleCategory(),  MFSearchSuggestionCategory::subjectCategory(),
                            MFSearchSuggestionCategory::otherCategory(),   MFSearchSuggestionCategory::cannedCategory()};
    return basicCategories_;
}

// Either pointer may be null when the caller needs just one of the two identifiers. The
// alternative is empty if the mailboxes give no second choice.
void MailboxContentSearchViewController::getDefaultPersonScopeIdentifierAlternativeScopeIdentifier(std::string* preferred,
                                                                                                  std::string* alternative) const {
    std::string alt;
    const std::string chosen = MFSearchDefaultPersonScopeIdentifier(mailboxes_, &alt);
    if (preferred) *preferred = chosen;
    if (alternative) *alternative = alt;
}

// With a preferred scope A and an alternative B, the first person gets A. Once a token with A is
// in the bar the next person gets B, and so does every further one as long as A stays there.
std::string MailboxContentSearchViewController::scopeIdentifierForPeopleSuggestions() const {
    std::string preferred, alternative;
    getDefaultPersonScopeIdentifierAlternativeScopeIdentifier(&preferred, &alternative);
    // A second person token looks the other way round.
    if (!alternative.empty() && atomSearchBarHasAtomWithSelectedScopeIdentifier(preferred)) return alternative;
    return preferred;
}

bool MailboxContentSearchViewController::searchSuggestionsViewControllerShouldShowSuggestionsForCategory(
    MFSearchSuggestionsViewController&, const MFSearchSuggestionCategoryRef& category) {
    // Categories are compared as pointers, so this works because the category accessors hand out
    // the same object each time. A category outside the list disappears as soon as the bar holds a
    // token from it.
    const auto& always = alwaysVisibleCategories();
    if (std::find(always.begin(), always.end(), category) != always.end()) return true;
    return !atomSearchBarHasAtomFromCategory(category);
}

void MailboxContentSearchViewController::suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(
    MFSearchSuggestionsGenerator&, const MFSearchSuggestionList& suggestions,
    const std::vector<MFSearchSuggestionCategoryRef>& categories, int64_t identifier) {
    // A generation that was stopped or replaced may still report. Its identifier no longer
    // matches, and its rows must not mix with those of the current phrase.
    if (identifier != suggestionsIdentifier_) return;
    // A report of none renews its categories as empty: their old rows go.
    if (suggestionsList_) suggestionsList_->updateSuggestionsCategories(suggestions.value_or(std::vector<MFSearchSuggestionRef>{}), categories);
    // Rows alone do not open the list. After a tap on search or a chosen suggestion
    // dismissedSuggestions_ is set, so late rows are stored but stay hidden.
    setSearchSuggestionsVisible(!dismissedSuggestions_ && suggestionsList_ && suggestionsList_->hasSuggestions());
}

void MailboxContentSearchViewController::suggestionsGeneratorFinishedWithIdentifier(MFSearchSuggestionsGenerator&,
                                                                                   int64_t identifier) {
    if (identifier != suggestionsIdentifier_) return;
    // Cleared first, because the generation is over and the code below may start a search; from
    // here on there is nothing left to stop.
    suggestionsIdentifier_ = 0;
    if (suggestionsList_) suggestionsList_->endUpdatingSuggestions();
    enableSuggestionDisplay_ = true;
    // A timer here means that a tap on search was waiting for this moment. It is cancelled before
    // the search starts, so the same tap cannot start a second one when the time runs out.
    if (beginSearchTimer_) {
        _invalidateBeginSearchTimer();
        noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
    }
    topHitsPresent_ =
        suggestionsList_ && !suggestionsList_->searchSuggestionsForCategory(MFSearchSuggestionCategory::topHitsCategory()).empty();
    // This is the length in bytes, not in characters: "é" in its single-character form counts as 2
    // in UTF-8.
    searchTermLength_ = lastPhrase_ ? lastPhrase_->size() : 0;
    userSelectedTopHit_ = false;
}

void MailboxContentSearchViewController::searchSuggestionsViewControllerDidSelectSuggestion(MFSearchSuggestionsViewController&,
                                                                                        const MFSearchSuggestionRef& suggestion) {
    // Only suggestions that can become tokens are handled; any other kind leaves the bar and the
    // list as they are.
    auto atom = std::dynamic_pointer_cast<MFSearchAtomSuggestion>(suggestion);
    if (!atom) return;
    dismissedSuggestions_ = true;
    int64_t index = 0;
    const auto category = atom->category();
    // A person token starts with the scope that suits the mailboxes and the tokens already
    // present; tokens of other categories start with their first scope, index 0.
    if (category && category->isGroupedInCategory(MFSearchSuggestionCategory::peopleCategory().get()))
        index = MFSearchSuggestionCategory::peopleCategory()->indexOfScopeWithIdentifier(scopeIdentifierForPeopleSuggestions());
    auto scoped = MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(atom, index);
    // The token takes the place of the text being typed.
    std::vector<MFSearchBarItem> items;
    for (auto& item : barItems_)
        if (!item.isString()) items.push_back(item);
    // The typed text is handed to the token as well, since editingString_ is emptied below. A bar
    // holding token A and "rep" ends up with token A and the new token.
    items.push_back(MFSearchBarItem::atom(scoped, editingString_));
    if (auto bar = atomSearchBar_.lock()) {
        // The bar puts the token where the text was, selected when it
        // offers scopes.
        auto token = MFSearchBarObjectsFromBarItems({items.back()});
        const bool hasScopes = category && !category->scopes().empty();
        bar->replaceCurrentEditingStringWithRepresentedObject(token.front(), hasScopes);
        // Read back from the bar instead of using the list built above, because the bar decides
        // where the token goes and that need not be the end.
        barItems_ = MFSearchBarItemsFromBarObjects(bar->representedObjects());
    } else {
        barItems_ = std::move(items);
    }
    // The text now lives in the token. Leaving it here would let a later scope change generate
    // suggestions for a phrase the user no longer sees.
    editingString_.clear();
    setSearchSuggestionsVisible(false);
    noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
}

void MailboxContentSearchViewController::searchSuggestionsViewControllerDidSelectSearchScopeIndex(MFSearchSuggestionsViewController&,
                                                                                              int64_t index) {
    selectedScopeIndex_ = index;
    // The header control under the list shows the same choice, so it has to follow or the two
    // would disagree once the list is hidden.
    if (globalScopeControl_) globalScopeControl_->setSelectedScopeIndex(index);
    globalSearchScopeChanged(index);
    // The phrase is unchanged but the implicit mailbox suggestion depends on the scope, so
    // suggestions are needed again. The generator is called directly because
    // updateSearchResultsForSearchController returns early for an equal phrase.
    _generateSuggestionsForPhrase(MFSearchTrimmed(editingString_));
}

void MailboxContentSearchViewController::_noteTopHitOpenedIndexInformationPreview(const MFSuggestionsIndexInformation& indexInformation,
                                                                                 bool preview) {
    // Set before the engagement is added, and both happen even when no session is running; the
    // session records below are the part that needs one.
    userSelectedTopHit_ = true;
    _addSearchEngagementIncludeSuggestionsEngagement(false);
    // A position missing from the information is recorded as 0 and does not stop the recording.
    auto at = [&](const char* key) {
        auto found = indexInformation.find(key);
        return found == indexInformation.end() ? int64_t{0} : found->second;
    };
    if (!session_) return;
    const int64_t row = at(MFSuggestionsListIndexKey), ranking = at(MFSuggestionsRankingIndexKey);
    if (preview) {
        session_->recordUserDidOrbMessageIsTopHitMessageListIndexSeekwellListIndex(true, row, ranking);
    } else {
        session_->recordUserDidSelectMessageIsTopHitMessageListIndexSeekwellListIndex(true, row, ranking);
    }
}

void MailboxContentSearchViewController::searchSuggestionsViewControllerDidSelectMessageIndexInformationMall(
    MFSearchSuggestionsViewController&, const mail::MFMailMessageRef& message, const MFSuggestionsIndexInformation& indexInformation,
    const std::shared_ptr<MessageMiniMall>& mall) {
    // Held before the display: the conversation asks while it appears
    // whether it may page on, and a top hit's may not.
    suggestionsModel_ = mall;
    // Recorded before the message type is tested, so choosing a top hit counts even if the message
    // turns out not to be a library message and is not opened.
    _noteTopHitOpenedIndexInformationPreview(indexInformation, false);
    auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
    // Calls the base class on purpose. This class's own override clears suggestionsModel_, and the
    // conversation would then be allowed to page through results the top hit does not belong to.
    if (library) MailboxContentViewController::displayMessageOptionsAnimated(library, 0x1000, true);
}

std::string MailboxContentSearchViewController::addressStringForSearchSuggestionsControllerAddressList(
    MFSearchSuggestionsViewController&, const std::vector<mail::MFAddress>& addressList) {
    std::vector<std::string> addresses;
    for (const auto& address : addressList) addresses.push_back(address.formatted());
    // No cached comment for these addresses gives an empty string, so the caller need not handle a
    // missing value.
    return cachedAddressCommentForAddressList(addresses).value_or("");
}

std::shared_ptr<tv::TVViewController>
MailboxContentSearchViewController::searchSuggestionsViewControllerPreviewingContextViewControllerForMessageIndexInformationViewCanShowAsConversation(
    MFSearchSuggestionsViewController&, const std::shared_ptr<tv::TVViewControllerPreviewing>&, const mail::MFMailMessageRef& message,
    const MFSuggestionsIndexInformation& indexInformation, const std::shared_ptr<tv::TVView>& view, bool canShowAsConversation) {
    // A preview is recorded even if the message or the view is missing and no preview controller
    // can be returned.
    _noteTopHitOpenedIndexInformationPreview(indexInformation, true);
    if (!message || !view) return nullptr;
    MFPreviewingContext context{view, view->bounds()};
    return _previewingContextViewControllerForMessageViewCanShowAsConversation(context, message, *view, canShowAsConversation);
}

void MailboxContentSearchViewController::searchSuggestionsViewControllerPreviewingContextCommitViewController(
    MFSearchSuggestionsViewController&, const std::shared_ptr<tv::TVViewControllerPreviewing>&,
    const std::shared_ptr<tv::TVViewController>& viewController) {
    // By now the preview controller exists and only has to be shown, so the context carries no
    // source view or rectangle.
    MFPreviewingContext context{};
    previewingContextCommitViewController(context, viewController);
}

void MailboxContentSearchViewController::searchSuggestionsViewControllerDidDismissPreviewViewControllerCommitting(
    MFSearchSuggestionsViewController&, const std::shared_ptr<tv::TVViewController>& viewController, bool committing) {
    didDismissPreviewViewControllerCommitting(viewController, committing);
}

// ---- Token bar questions ----------------------------------------------------------------

bool MailboxContentSearchViewController::atomSearchBarHasAtomWithSelectedScopeIdentifier(const std::string& identifier) const {
    return MFSearchBarHasAtomWithSelectedScopeIdentifier(barItems_, identifier);
}

bool MailboxContentSearchViewController::atomSearchBarHasAtomFromCategory(const MFSearchSuggestionCategoryRef& category) const {
    return MFSearchBarHasAtomFromCategory(barItems_, category.get());
}

std::vector<std::string> MailboxContentSearchViewController::atomSearchBarScopeButtonTitlesForRepresentedObject(
    const MFSearchBarItem& item) const {
    std::vector<std::string> titles;
    // Plain text has no category, and a category may have no scopes; both give an empty list and
    // so no scope buttons.
    if (auto category = MFSearchBarItemCategory(item))
        for (const auto& scope : category->scopes()) titles.push_back(scope->title());
    return titles;
}

int64_t MailboxContentSearchViewController::atomSearchBarSelectedScopeButtonIndexForRepresentedObject(const MFSearchBarItem& item) const {
    // Text without a token has no selected scope. The not-found value keeps that apart from index
    // 0, which is a real scope.
    return item.token ? item.token->selectedScopeIndex() : kMFSearchNotFound;
}

void MailboxContentSearchViewController::atomSearchBarSelectedScopeButtonIndexDidChangeForRepresentedObject(int64_t index,
                                                                                                       const MFSearchBarItem& item) {
    if (!item.token) return;
    // The token is changed in place before the update is announced, so whoever reads it during the
    // update sees the new scope.
    item.token->setSelectedScopeIndex(index);
    noteCriterionUpdated(kMFSearchCriterionUpdateOptionsChanged);
}

std::optional<MFSelectionSourceSet> MailboxContentSearchViewController::selectionModelSourcesForMessageInfos(
    MailboxContentSelectionModel&, const Infos& infos) {
    // The first library source answers for all the messages. One must be present, which
    // searchMailboxesSources ensures; asking before that ends in the programming error below.
    for (const auto& source : sources()) {
        if (auto library = std::dynamic_pointer_cast<LibrarySearchSource>(source)) {
            auto found = library->mailboxSourcesForMessageInfos(infos);
            return MFSelectionSourceSet(found.begin(), found.end());
        }
    }
    MFProgrammingError("We should have a LibrarySearchSource in " + className());
}

// ---- Excluded mailboxes -----------------------------------------------------------------

std::vector<mail::MFMailboxUidRef> MailboxContentSearchViewController::allExcludedMailboxes() const {
    // Junk is collected in every case and trash only when the preference asks for it. Local
    // accounts are passed over, so their mailboxes are never excluded. Without a library the list
    // is empty and nothing is excluded.
    std::vector<mail::MFMailboxUidRef> excluded;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    if (!library) return excluded;
    for (const auto& account : mail::MailAccount::activeAccounts()) {
        if (!account || account->isLocalAccount()) continue;
        for (const auto& mailbox : library->mailboxesForAccount(account->uniqueId())) {
            if (!mailbox) continue;
            // Existing ones only: nothing is created for this.
            if (mailbox->type() == mail::kMFMailboxTypeJunk ||
                (excludeTrashFromSearches_ && mailbox->type() == mail::kMFMailboxTypeTrash))
                excluded.push_back(mailbox);
        }
    }
    return excluded;
}

std::vector<mail::MFMailboxUidRef> MailboxContentSearchViewController::excludedMailboxes() const {
    // With trash excluded and the trash of account A being searched, A's junk and both junk and
    // trash of account B remain excluded; only A's trash drops out. Mailboxes are compared with
    // isEqual, as two objects may stand for the same mailbox.
    auto excluded = allExcludedMailboxes();
    // Searching inside junk or trash keeps it.
    std::erase_if(excluded, [&](const mail::MFMailboxUidRef& mailbox) {
        return std::any_of(mailboxes_.begin(), mailboxes_.end(), [&](const auto& m) { return m && m->isEqual(*mailbox); });
    });
    return excluded;
}

// Builds a query condition that a message meets when it is in none of the excluded mailboxes,
// hence the && between the parts. An empty result means that nothing is excluded, and callers must
// then leave the condition out.
std::string MailboxContentSearchViewController::exclusionPredicate() const {
    std::vector<std::string> parts;
    for (const auto& mailbox : excludedMailboxes()) {
        const std::string url = mailbox->URLString();
        if (url.empty()) continue;
        // The URL stands between quotes in the query, so it is escaped; a quote inside it would
        // otherwise end the string early.
        parts.push_back(std::string(indexfeed::IFAttributeMailboxIdentifiers) + " != \"" + indexfeed::IFQueryEscapedString(url) + "\"");
    }
    if (parts.empty()) return {};
    if (parts.size() == 1) return parts.front();
    std::string joined;
    // Each part gets its own parentheses: p1 and p2 become "(p1) && (p2)". A single part has been
    // returned above without any.
    for (const auto& part : parts) joined += (joined.empty() ? "(" : " && (") + part + ")";
    return joined;
}

std::string MailboxContentSearchViewController::baseSeekwellSuggesterPredicate() const {
    std::string base = std::string(indexfeed::IFAttributeContentType) + " = \"" +
                       indexfeed::IFQueryEscapedString(indexfeed::IFContentTypeEmailMessage) + "\"";
    const std::string exclusion = exclusionPredicate();
    if (exclusion.empty()) return base;
    // Both sides are wrapped because the exclusion may itself be a chain of conditions. With no
    // exclusion the base stands alone, as an empty pair of parentheses would not be a condition.
    return "(" + base + ") && (" + exclusion + ")";
}

// ---- Begin-search timer -----------------------------------------------------------------

void MailboxContentSearchViewController::searchButtonTappedForAtomSearchBar() {
    // Set before the list is hidden, so rows still arriving from the running generation do not
    // open it again.
    dismissedSuggestions_ = true;
    setSearchSuggestionsVisible(false);
    if (!isGeneratingSuggestions()) {
        noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
        return;
    }
    // The top people of the criterion come from the running generation:
    // wait for it, but not for long.
    _invalidateBeginSearchTimer();
    std::weak_ptr<MailboxContentSearchViewController> weak = selfSearch();
    // Whichever comes first starts the search: this timer, or the end of the generation, which
    // cancels it. A second tap replaces the timer and the wait begins anew. The closure is weak so
    // that a waiting timer does not keep the controller alive.
    beginSearchTimer_ = runloop::Timer::create(after(gBeginSearchWait), runloop::Duration::zero(), [weak](runloop::Timer&) {
        if (auto self = weak.lock()) self->_beginSearchTimerFired();
    });
    runloop::RunLoop::main().addTimer(beginSearchTimer_);
}

void MailboxContentSearchViewController::_beginSearchTimerFired() {
    // A null pointer means that the wait has already been ended elsewhere. The pointer is cleared
    // before the update so that nothing called from there still sees a waiting search.
    if (!beginSearchTimer_) return;
    beginSearchTimer_ = nullptr;
    noteCriterionUpdated(kMFSearchCriterionUpdateStartSearch);
}

void MailboxContentSearchViewController::_invalidateBeginSearchTimer() {
    // Clearing the pointer matters as much as stopping the timer:
    // suggestionsGeneratorFinishedWithIdentifier takes a non-null pointer as a search that is
    // still waiting to start.
    if (beginSearchTimer_) beginSearchTimer_->invalidate();
    beginSearchTimer_ = nullptr;
}


// ---- Layout, edit mode and standing in for the presenting list ---------------------------

void MailboxContentSearchViewController::viewDidLayoutSubviews() {
    // The base class lays out first, since the table margins copied below may change in that step.
    MailboxContentViewController::viewDidLayoutSubviews();
    if (globalScopeControl_) {
        // Directional: the leading edge is the right one in right-to-left text.
        tv::TVEdgeInsets minimum = systemMinimumLayoutMargins();
        if (MFListPrefersRightToLeft()) std::swap(minimum.left, minimum.right);
        // Margins are written only when they differ. This method runs in each layout pass, and
        // writing equal values could ask for another pass without need.
        if (!(globalScopeControl_->layoutMargins() == minimum)) globalScopeControl_->setLayoutMargins(minimum);
    }
    if (suggestionsList_ && suggestionsList_->isViewLoaded()) {
        const auto margins = tableView()->layoutMargins();
        if (!(suggestionsList_->view()->layoutMargins() == margins)) suggestionsList_->view()->setLayoutMargins(margins);
    }
}

void MailboxContentSearchViewController::_setInEditModeAnimated(bool editing, bool animated) {
    // After the base class has switched modes the scope control is disabled for the time of
    // editing, so the scope cannot change the results while messages are being selected.
    MailboxContentViewController::_setInEditModeAnimated(editing, animated);
    if (!globalScopeControl_) return;
    // The local copy keeps the control alive until the animation block has run, whatever happens
    // to the member.
    auto control = globalScopeControl_;
    if (animated) {
        tv::TVView::animateWithDuration(0.35, [control, editing] { control->setEnabled(!editing); });
    } else {
        control->setEnabled(!editing);
    }
}

tv::TVViewControllerPtr MailboxContentSearchViewController::presentingController() const {
    // The results usually sit inside a container, and it is the container that was presented. The
    // parent is therefore asked when this controller has no presenter of its own.
    if (auto own = presentingViewController()) return own;
    auto parent = parentViewController();
    return parent ? parent->presentingViewController() : nullptr;
}

// True while the container is presented and not on its way out, so it turns false as soon as the
// dismissal begins and not when it ends.
bool MailboxContentSearchViewController::isSearching() const {
    auto parent = parentViewController();
    return parent && parent->presentingViewController() && !parent->isBeingDismissed();
}

bool MailboxContentSearchViewController::_shouldUpdateBarButtons() const {
    auto parent = parentViewController();
    // Not simply the same as isSearching: without a parent the buttons may still be updated, and
    // only a dismissal in progress holds them back.
    return !(parent && parent->isBeingDismissed());
}

std::shared_ptr<tv::TVNavigationController> MailboxContentSearchViewController::navigationController() const {
    // The base class is called by its qualified name because a plain call would come back to this
    // override. If it finds nothing, the presenter's navigation controller stands in, so
    // conversations open in the presenting list's stack.
    if (auto own = MailboxContentViewController::navigationController()) return own;
    auto presenting = presentingController();
    return presenting ? presenting->navigationController() : nullptr;
}

std::shared_ptr<tv::TVSplitViewController> MailboxContentSearchViewController::splitViewController() const {
    if (auto own = MailboxContentViewController::splitViewController()) return own;
    auto presenting = presentingController();
    return presenting ? presenting->splitViewController() : nullptr;
}

std::shared_ptr<tv::TVViewController> MailboxContentSearchViewController::targetViewControllerForActionSender(
    const std::string& action, const void* sender) const {
    // The presenting list is asked first, so an action both can handle goes to it. This
    // controller's own chain is used if there is no presenter or it has no target.
    if (auto presenting = presentingController())
        if (auto target = presenting->targetViewControllerForActionSender(action, sender)) return target;
    return MailboxContentViewController::targetViewControllerForActionSender(action, sender);
}

std::vector<tv::TVBarButtonItemPtr> MailboxContentSearchViewController::toolbarItems() const {
    // The toolbar on screen is the presenting list's, so its items are reported as the ones of
    // this screen. With no presenter, or one of another kind, there are none.
    auto list = std::dynamic_pointer_cast<MailboxContentViewController>(presentingController());
    return list ? list->toolbarItems() : std::vector<tv::TVBarButtonItemPtr>{};
}

void MailboxContentSearchViewController::setToolbarItemsAnimated(const std::vector<tv::TVBarButtonItemPtr>& items,
                                                                 bool animated) {
    // Goes to the same list that toolbarItems reads from; without such a list the items are
    // dropped.
    if (auto list = std::dynamic_pointer_cast<MailboxContentViewController>(presentingController()))
        list->setToolbarItemsAnimated(items, animated);
}

void MailboxContentSearchViewController::displayMessageOptionsAnimated(const mail::MFLibraryMessageRef& message,
                                                                       uint64_t options, bool animated) {
    // A message opened from the results is not a top hit. Forgetting the top hit's model lets the
    // conversation page through the results again; opening a top hit avoids this method for that
    // reason.
    suggestionsModel_ = nullptr;
    MailboxContentViewController::displayMessageOptionsAnimated(message, options, animated);
}

bool MailboxContentSearchViewController::conversationViewControllerAdvanceToConversationInDirection(
    MFConversationViewController& controller, int64_t direction) {
    // A top hit has no neighbours in the result list, so there is nothing to move on to. The
    // overrides that follow make the same test.
    if (suggestionsModel_) return false;
    return MailboxContentViewController::conversationViewControllerAdvanceToConversationInDirection(controller, direction);
}

bool MailboxContentSearchViewController::conversationViewControllerCanAdvanceToNextConversationWithDirection(
    MFConversationViewController& controller, int64_t direction) {
    if (suggestionsModel_) return false;
    return MailboxContentViewController::conversationViewControllerCanAdvanceToNextConversationWithDirection(controller,
                                                                                                              direction);
}

std::optional<std::vector<mail::MFMailMessageRef>>
MailboxContentSearchViewController::conversationViewControllerMessagesToActOnForReferenceMessage(
    MFConversationViewController& controller, const mail::MFMailMessageRef& reference) {
    // This is an empty list and not a missing value: the answer is that there are no messages to
    // act on, and the base class is not consulted.
    if (suggestionsModel_) return std::vector<mail::MFMailMessageRef>{};
    return MailboxContentViewController::conversationViewControllerMessagesToActOnForReferenceMessage(controller, reference);
}

void MailboxContentSearchViewController::selectInitialMessageForConversationViewController(
    MFConversationViewController& controller) {
    // The user has already chosen the message by tapping the top hit, and selecting an initial one
    // from the results would replace it.
    if (suggestionsModel_) return;
    MailboxContentViewController::selectInitialMessageForConversationViewController(controller);
}

tv::TVViewControllerPtr MailboxContentSearchViewController::_viewControllerToPopToFromConversationView() {
    // navigationController() may be the presenter's, whose stack holds the presenter and not this
    // screen. The presenter is therefore the place to return to, with the search still over it.
    if (auto presenting = presentingController()) return presenting;
    return MailboxContentViewController::_viewControllerToPopToFromConversationView();
}

} // namespace tessel::quillon
