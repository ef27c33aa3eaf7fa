// The screen of search results: an ordinary message list whose one source
// is a library search source over the sources of the list that presented
// it. While the user types it runs the suggestions generator; when the
// user asks for a search it turns the bar's tokens and free text into one
// criterion and runs it on its list model, shows a progress footer for
// searches that take a while, and reports each search to the platform's
// search session. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mf_atom_search_bar.h"
#include "mail/app/list/mf_search_results_list.h"
#include "mail/app/search/library_search_source.h"
#include "mail/app/search/mf_search_continuation.h"
#include "mail/app/search/mf_search_road.h"
#include "mail/app/search/mf_search_suggestions_generator.h"
#include "mail/app/search/mf_search_suggestions_view_controller.h"
#include "platform/foundation/gnd_progress.h"
#include "platform/layeranimator/layer_animator.h"
#include "platform/postaid/postaid.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_snapshot_view.h"

namespace tessel::quillon {

class MFSeekwellSuggester;
class SearchScopeControl;
class MFSearchProgressView;
class MFSearchMailboxSuggester;

// User defaults of the search screen.
inline constexpr const char* kMFLocalMailboxSearchOnlyKey = "LocalMailboxSearchOnly";
inline constexpr const char* kMFExcludeTrashFromSearchesKey = "ExcludeTrashFromSearches";
// The list model tag of the search screen's model.
inline constexpr uint64_t kMFSearchMallTag = 6;
// The scope keys of the global scope.
inline constexpr const char* kMFSearchScopeKeyAllMailboxes = "allMailboxes";
inline constexpr const char* kMFSearchScopeKeyCurrentMailbox = "currentMailbox";

// The account property holding the account's statistics kind (a decimal
// number) for the e-mail provider of the search reports.
inline constexpr const char* kMFAccountStatisticsKindKey = "StatisticsKind";

// What noteCriterionUpdated is told.
enum MFSearchCriterionUpdate : uint64_t {
    kMFSearchCriterionUpdateDismissing = 0,
    kMFSearchCriterionUpdateStartSearch = 1,
    kMFSearchCriterionUpdateOptionsChanged = 2,
};

class MailboxContentSearchViewController : public MailboxContentViewController,
                                           public MFSearchSuggestionsGeneratorDelegate,
                                           public MFSearchSuggestionsViewControllerDelegate,
                                           public MFAtomSearchBarDelegate,
                                           public MFSearchResultsList,
                                           public postaid::PDSearchSessionControllerDataSource {
public:
    static std::shared_ptr<MailboxContentSearchViewController> init();
    // Makes these the results lists of the message lists' searches: at
    // start-up, and in every mail test program.
    static void installForMessageLists();
    ~MailboxContentSearchViewController() override;
    std::string className() const override { return "MailboxContentSearchViewController"; }
    bool _isMailboxContentSearchViewController() const override { return true; }

    // ---- What the presenting list hands over -----------------------------------------
    const std::vector<MiniMallSourceRef>& presentingSources() const { return presentingSources_; }
    void setPresentingSources(std::vector<MiniMallSourceRef> sources) { presentingSources_ = std::move(sources); }
    const std::vector<mail::MFMailboxUidRef>& searchMailboxes() const { return mailboxes_; }
    void setSearchMailboxes(std::vector<mail::MFMailboxUidRef> mailboxes) { mailboxes_ = std::move(mailboxes); }
    bool preventMessageSelection() const { return preventMessageSelection_; }
    void setPreventMessageSelection(bool prevent) override { preventMessageSelection_ = prevent; }

    // ---- Presentation ----------------------------------------------------------------
    void loadView() override;
    void willPresentSearchController(MFSearchController& searchController) override;
    void willDismissSearchController(MFSearchController& searchController) override;
    void didDismissSearchController(MFSearchController& searchController) override;
    void willMoveToParentViewController(tv::TVViewController* parent) override;
    // The screen slides in from under the navigation bar as it is presented
    // and, covered by a still picture of itself, slides back as it goes.
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool enablesPresentationAnimation() const { return enablePresentationAnimation_; }
    // The picture laid over the view while it is dismissed; none otherwise.
    const std::shared_ptr<tv::TVSnapshotView>& dismissalSnapshot() const { return dismissalSnapshot_; }
    // How far the view is moved down while it slides (its "position.y",
    // 0 at rest).
    const std::shared_ptr<layers::Layer>& transitionLayer();
    void viewDidLayoutSubviews() override;
    void _setInEditModeAnimated(bool editing, bool animated) override;

    // ---- Standing in for the presenting list ------------------------------------------
    // The list the search is presented over (through the search controller).
    tv::TVViewControllerPtr presentingController() const;
    // While the screen is presented and its parent is not going away.
    bool isSearching() const override;
    bool _shouldUpdateBarButtons() const override;
    std::shared_ptr<tv::TVNavigationController> navigationController() const override;
    std::shared_ptr<tv::TVSplitViewController> splitViewController() const override;
    // Actions go to the presenting list's chain first: the screen shows what
    // it opens where that list would.
    std::shared_ptr<tv::TVViewController> targetViewControllerForActionSender(const std::string& action,
                                                                              const void* sender) const override;
    std::vector<tv::TVBarButtonItemPtr> toolbarItems() const override;
    void setToolbarItemsAnimated(const std::vector<tv::TVBarButtonItemPtr>& items, bool animated) override;
    // A message opened from the results lets go of a top hit's model.
    void displayMessageOptionsAnimated(const mail::MFLibraryMessageRef& message, uint64_t options, bool animated) override;
    // A top hit's conversation neither pages on nor acts on other messages.
    bool conversationViewControllerAdvanceToConversationInDirection(MFConversationViewController& controller,
                                                                    int64_t direction) override;
    bool conversationViewControllerCanAdvanceToNextConversationWithDirection(MFConversationViewController& controller,
                                                                            int64_t direction) override;
    std::optional<std::vector<mail::MFMailMessageRef>> conversationViewControllerMessagesToActOnForReferenceMessage(
        MFConversationViewController& controller, const mail::MFMailMessageRef& reference) override;
    void selectInitialMessageForConversationViewController(MFConversationViewController& controller) override;
    tv::TVViewControllerPtr _viewControllerToPopToFromConversationView() override;
    // Decodes the continued search's tokens and selects its scope; the
    // search starts when the screen is next presented.
    void beginSearchWithEncodedAtomsScopeSearchController(const std::vector<MFSearchBarItem>& items, const std::string& scope,
                                                          MFSearchController& searchController);
    const std::vector<MFSearchBarItem>& representedObjectsForInitialSearch() const { return initialSearchItems_; }
    // The same from a continuation payload's encoded atoms and scope key.
    void beginSearchWithEncodedAtomsScopeSearchController(const prim::Array& encodedAtoms, const std::string& scope,
                                                          MFSearchController& searchController);

    // As the results list of a message list's search.
    std::shared_ptr<MailboxContentViewController> resultsListController() override;
    std::shared_ptr<tv::TVSearchBarDelegate> searchBarDelegate() override;
    void beginResultsSearchWithEncodedAtomsScope(const std::vector<std::string>& encodedAtoms, int64_t scope,
                                                 MFSearchController& searchController) override;
    std::vector<std::string> beginResultsSearchWithEncodedAtomsScopeKey(const prim::Array& encodedAtoms,
                                                                        const std::string& scopeKey,
                                                                        MFSearchController& searchController) override;
    void searchMailboxesSources(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                const std::vector<MiniMallSourceRef>& sources) override;
    // Each forwarded step by name, in order (diagnostics and tests).
    const std::vector<std::string>& presentationSteps() const { return steps_; }

    // ---- The bar's items ---------------------------------------------------------------
    // The bar's represented objects as the search road reads them.
    const std::vector<MFSearchBarItem>& barItems() const { return barItems_; }
    void setBarItems(std::vector<MFSearchBarItem> items);
    MFSearchRepresentedObjects representedObjects() const { return MFSearchRepresentedObjectsFromBarItems(barItems_); }
    void setRepresentedObjects(const MFSearchRepresentedObjects& objects) { setBarItems(MFSearchBarItemsFromRepresentedObjects(objects)); }
    // The free text being typed (the bar's editing string).
    const std::string& editingString() const { return editingString_; }

    // ---- Typing and suggestions --------------------------------------------------------
    // The bar changed: suggestions for its trimmed editing string.
    void updateSearchResultsForSearchController(const std::string& editingString);
    void _generateSuggestionsForPhrase(const std::optional<std::string>& phrase);
    MFSearchSuggestionPhraseManagerRef _phraseManagerForPhrase(const std::optional<std::string>& phrase);
    bool isSearchSuggestionsVisible() const { return suggestionsVisible_; }
    void setSearchSuggestionsVisible(bool visible);
    bool generateCannedSuggestions() const { return generateCannedSuggestions_; }
    void setGenerateCannedSuggestions(bool generate);
    const std::vector<MFSearchSuggestionCategoryRef>& alwaysVisibleCategories();
    const std::vector<MFSearchSuggestionCategoryRef>& basicCategories();
    std::string scopeIdentifierForPeopleSuggestions() const;
    void getDefaultPersonScopeIdentifierAlternativeScopeIdentifier(std::string* preferred, std::string* alternative) const;
    // The suggestions list (made when the view loads).
    const std::shared_ptr<MFSearchSuggestionsViewController>& suggestionsList() const { return suggestionsList_; }
    // Whether the rows were kept for the last phrase (it grew or shrank).
    bool lastGenerationKeptRows() const { return keptRows_; }
    // The list model of a top hit opened from the suggestions.
    const std::shared_ptr<MessageMiniMall>& suggestionsModel() const { return suggestionsModel_; }

    // Suggestions list delegate.
    bool searchSuggestionsViewControllerShouldShowSuggestionsForCategory(MFSearchSuggestionsViewController&,
                                                                         const MFSearchSuggestionCategoryRef& category) override;
    void searchSuggestionsViewControllerDidSelectSuggestion(MFSearchSuggestionsViewController&,
                                                            const MFSearchSuggestionRef& suggestion) override;
    void searchSuggestionsViewControllerDidSelectMessageIndexInformationMall(MFSearchSuggestionsViewController&,
                                                                             const mail::MFMailMessageRef& message,
                                                                             const MFSuggestionsIndexInformation& indexInformation,
                                                                             const std::shared_ptr<MessageMiniMall>& mall) override;
    std::string addressStringForSearchSuggestionsControllerAddressList(MFSearchSuggestionsViewController&,
                                                                      const std::vector<mail::MFAddress>& addressList) override;
    void searchSuggestionsViewControllerDidSelectSearchScopeIndex(MFSearchSuggestionsViewController&, int64_t index) override;
    int64_t selectedScopeIndexForSearchSuggestionsController(MFSearchSuggestionsViewController&) override {
        return selectedScopeIndex_;
    }
    bool shouldDisableGlobalScopeControlForSearchSuggestionsController(MFSearchSuggestionsViewController&) override {
        return globalScopeControlDisabled_;
    }
    std::shared_ptr<tv::TVViewController>
    searchSuggestionsViewControllerPreviewingContextViewControllerForMessageIndexInformationViewCanShowAsConversation(
        MFSearchSuggestionsViewController&, const std::shared_ptr<tv::TVViewControllerPreviewing>& context,
        const mail::MFMailMessageRef& message, const MFSuggestionsIndexInformation& indexInformation,
        const std::shared_ptr<tv::TVView>& view, bool canShowAsConversation) override;
    void searchSuggestionsViewControllerPreviewingContextCommitViewController(
        MFSearchSuggestionsViewController&, const std::shared_ptr<tv::TVViewControllerPreviewing>& context,
        const std::shared_ptr<tv::TVViewController>& viewController) override;
    void searchSuggestionsViewControllerDidDismissPreviewViewControllerCommitting(
        MFSearchSuggestionsViewController&, const std::shared_ptr<tv::TVViewController>& viewController, bool committing) override;
    // Shorthands of the delegate calls (tests).
    void selectSuggestion(const MFSearchSuggestionRef& suggestion) {
        if (suggestionsList_) searchSuggestionsViewControllerDidSelectSuggestion(*suggestionsList_, suggestion);
    }
    void selectSearchScopeIndex(int64_t index) {
        if (suggestionsList_) searchSuggestionsViewControllerDidSelectSearchScopeIndex(*suggestionsList_, index);
    }

    // Generator delegate.
    void suggestionsGeneratorHasSuggestionsCategoriesForIdentifier(MFSearchSuggestionsGenerator& generator,
                                                                   const MFSearchSuggestionList& suggestions,
                                                                   const std::vector<MFSearchSuggestionCategoryRef>& categories,
                                                                   int64_t identifier) override;
    void suggestionsGeneratorFinishedWithIdentifier(MFSearchSuggestionsGenerator& generator, int64_t identifier) override;
    const std::shared_ptr<MFSearchSuggestionsGenerator>& suggestionsGenerator() const { return generator_; }
    bool isGeneratingSuggestions() const { return suggestionsIdentifier_ != 0; }
    int64_t suggestionsIdentifier() const { return suggestionsIdentifier_; }

    // ---- Token bar questions -----------------------------------------------------------
    bool atomSearchBarHasAtomWithSelectedScopeIdentifier(const std::string& identifier) const;
    bool atomSearchBarHasAtomFromCategory(const MFSearchSuggestionCategoryRef& category) const;
    std::vector<std::string> atomSearchBarScopeButtonTitlesForRepresentedObject(const MFSearchBarItem& item) const;
    int64_t atomSearchBarSelectedScopeButtonIndexForRepresentedObject(const MFSearchBarItem& item) const;
    void atomSearchBarSelectedScopeButtonIndexDidChangeForRepresentedObject(int64_t index, const MFSearchBarItem& item);
    void searchButtonTappedForAtomSearchBar();

    // ---- Search road -------------------------------------------------------------------
    void noteCriterionUpdated(uint64_t options);
    mail::MFMessageCriterionRef criterion();
    std::string basicSearchText();
    mail::MFMessageCriterionRef localMailboxCriterion() const { return MFSearchLocalMailboxCriterion(presentingSources_); }
    mail::MFMessageCriterionRef _criterionForTopSuggestedPeople();
    // The global scope: 0 all mailboxes, 1 the current mailbox.
    void globalSearchScopeChanged(int64_t scopeIndex);
    int64_t selectedScopeIndex() const { return selectedScopeIndex_; }
    // The global scope control (made when the view loads); the table's
    // header unless a mailbox token decides where to search.
    const std::shared_ptr<SearchScopeControl>& globalScopeControl() const { return globalScopeControl_; }
    std::string selectedScopeKey() const;
    bool searchesCurrentMailboxOnly() const { return localMailboxSearchOnly_ && !globalScopeControlDisabled_; }
    bool globalScopeControlDisabled() const { return globalScopeControlDisabled_; }
    bool localMailboxSearchOnly() const { return localMailboxSearchOnly_; }
    bool excludeTrashFromSearches() const { return excludeTrashFromSearches_; }
    bool hasStartedRemoteSearch() const { return hasStartedRemoteSearch_; }
    bool dismissedSuggestions() const { return dismissedSuggestions_; }
    bool enableSuggestionDisplay() const { return enableSuggestionDisplay_; }
    // The overall progress the bar shows (none without a search).
    const gnd::GndProgressRef& barProgress() const { return barProgress_; }
    bool barShowsProgress() const { return barShowsProgress_; }
    bool hasBeginSearchTimer() const { return beginSearchTimer_ != nullptr; }

    // Footer, finishing and timing.
    void _showTableFooterContinueSearchingView(bool show);
    bool isShowingContinueSearchingFooter() const { return footerShown_; }
    bool hasPendingFooterDisplay() const { return pendingFooter_ != nullptr; }
    // Made on first use; dropped when the footer is hidden.
    const std::shared_ptr<MFSearchProgressView>& searchProgressView();
    bool hasSearchProgressView() const { return searchProgressView_ != nullptr; }
    void miniMallDidFinishSearch(const MessageMiniMallNotification& notification) override;
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) override;
    void _logSearchPerformance();
    double searchStartTime() const { return searchStartTime_; }

    // Reporting.
    void _addSearchEngagementIncludeSuggestionsEngagement(bool includeSuggestionsEngagement);
    std::vector<int64_t> _engagementAtomsTypesFromSearchBarItems() const { return MFSearchEngagementAtomTypes(barItems_); }
    std::optional<postaid::QRMMailUserSuggestionsEngagment> _generateUserSuggestionsEngagement() const;
    const postaid::PDSearchSessionControllerRef& searchSessionController() const { return session_; }
    void setUserSelectedTopHit(bool selected) { userSelectedTopHit_ = selected; }

    // Search session data source.
    std::shared_ptr<postaid::PDDiagnosticManager> diagnosticManager() override;
    uint64_t numberOfMessagesLeftToIndexForSearchSessionController(postaid::PDSearchSessionController&) override;
    uint64_t percentOfMessagesIndexedForSearchSessionController(postaid::PDSearchSessionController&) override;
    int64_t emailProviderForSearchSessionController(postaid::PDSearchSessionController&) override;

    // Problem report (internal devices only).
    std::vector<tv::TVBarButtonItemPtr> _additionalBarButtonItems() override;
    static tv::TVBarButtonItemPtr _searchTapToBugdeskButtonItem();
    // The interaction last offered, for the presentation over the root.
    std::shared_ptr<postaid::PDBugdeskInteraction> invokeTapToBugdesk();
    const std::shared_ptr<postaid::PDBugdeskInteraction>& lastBugdeskInteraction() const { return lastBugdeskInteraction_; }

    // ---- The token bar's delegate ---------------------------------------------------
    // The bar the screen reads its items from and writes them to (held
    // weakly; none: the screen keeps its items itself).
    void setAtomSearchBar(const std::shared_ptr<MFAtomSearchBar>& bar) override { atomSearchBar_ = bar; }
    uint32_t atomSearchBarDelegateMethods() const override { return 0x7f; }
    tv::TVViewPtr atomSearchBarAtomViewForRepresentedObject(MFAtomSearchBar& bar, const MFRepresentedObject& object) override;
    tv::TVViewPtr containingViewForAtomSearchBar(MFAtomSearchBar& bar) override;
    std::vector<std::string> atomSearchBarScopeButtonTitlesForRepresentedObject(MFAtomSearchBar&, const MFRepresentedObject& object) override;
    int64_t atomSearchBarSelectedScopeButtonIndexForRepresentedObject(MFAtomSearchBar&, const MFRepresentedObject& object) override;
    void atomSearchBarSelectedScopeButtonIndexDidChangeForRepresentedObject(MFAtomSearchBar&, int64_t index,
                                                                          const MFRepresentedObject& object) override;
    void searchButtonTappedForAtomSearchBar(MFAtomSearchBar&) override { searchButtonTappedForAtomSearchBar(); }
    std::vector<std::string> supportedPasteboardTypesForAtomSearchBar(MFAtomSearchBar&) override {
        return supportedPasteboardTypesForAtomSearchBar();
    }
    std::vector<MFRepresentedObject> atomSearchBarRepresentedObjectsFromPasteboard(MFAtomSearchBar&, const TVPasteboardRef& pasteboard) override;
    bool atomSearchBarStoreRepresentedObjectsOnPasteboard(MFAtomSearchBar&, const std::vector<MFRepresentedObject>& objects,
                                                          const TVPasteboardRef& pasteboard) override;
    // The bar's text changed: suggestions for its editing string.
    void searchBarTextDidChange(tv::TVSearchBar&) override;

    // ---- Pasteboard and continuation -------------------------------------------------
    std::vector<std::string> supportedPasteboardTypesForAtomSearchBar() const { return MFSearchSupportedPasteboardTypes(); }
    MFSearchRepresentedObjects atomSearchBarRepresentedObjectsFromPasteboard(const tv::TVPasteboard& pasteboard) const {
        return MFSearchRepresentedObjectsFromPasteboard(pasteboard);
    }
    bool atomSearchBarStoreRepresentedObjectsOnPasteboard(const MFSearchRepresentedObjects& objects, tv::TVPasteboard& pasteboard) const {
        return MFSearchStoreRepresentedObjectsOnPasteboard(objects, pasteboard);
    }
    // Run each time a search starts: the payload other devices continue.
    void _initializeSearchUserActivityWithMailboxesSearchContext();
    const prim::Ref<prim::Dictionary>& searchActivityPayload() const { return searchActivityPayload_; }
    const tv::TVUserActivityPtr& searchUserActivity() const { return searchUserActivity_; }
    void updateSearchUserActivityState(tv::TVUserActivity& activity);

    // ---- Exclusion ---------------------------------------------------------------------
    // Every mail account's junk mailbox and, with trash exclusion, its trash.
    std::vector<mail::MFMailboxUidRef> allExcludedMailboxes() const;
    // Those not among the screen's mailboxes.
    std::vector<mail::MFMailboxUidRef> excludedMailboxes() const;
    std::string exclusionPredicate() const;
    std::string baseSeekwellSuggesterPredicate() const;

    bool allowsAutoSelectionOfInitialMessage() const { return false; }
    // The library search source answers which mailbox sources hold the
    // selected messages; a screen without one is a programming error.
    std::optional<MFSelectionSourceSet> selectionModelSourcesForMessageInfos(MailboxContentSelectionModel&,
                                                                             const Infos& infos) override;

    // The scheduler of the begin-search wait and the footer delay (seconds);
    // tests shorten them.
    static void setDelaysForTesting(double beginSearchWait, double footerDelay);

private:
    MailboxContentSearchViewController() = default;
    std::shared_ptr<MailboxContentSearchViewController> selfSearch();
    // The presenting list's navigation bar height: how far the view slides.
    double _navigationBarHeight() const;
    void _setDismissalSnapshot(std::shared_ptr<tv::TVSnapshotView> snapshot);
    void _slideTransitionLayer(double from, double to, double duration);
    // With the running presentation or dismissal, else at once.
    void _alongsideTransition(const tv::TVViewControllerTransitionCoordinator::Block& animation,
                              const tv::TVViewControllerTransitionCoordinator::Block& completion);
    void _updateTableHeader();
    void _beginSearchTimerFired();
    void _invalidateBeginSearchTimer();

    std::shared_ptr<MFSearchSuggestionsGenerator> generator_;
    std::shared_ptr<MFSeekwellSuggester> seekwellSuggester_;
    std::shared_ptr<MFSearchMailboxSuggester> mailboxSuggester_;
    std::vector<MFSearchSuggestionCategoryRef> alwaysVisibleCategories_;
    std::vector<MFSearchSuggestionCategoryRef> basicCategories_;
    std::optional<std::string> lastPhrase_;
    uint64_t searchTermLength_ = 0;
    int64_t selectedScopeIndex_ = 0;
    std::vector<mail::MFMailboxUidRef> mailboxes_;
    bool globalScopeControlDisabled_ = false;
    bool localMailboxSearchOnly_ = false;
    bool dismissedSuggestions_ = false;
    bool enableSuggestionDisplay_ = false;
    bool excludeTrashFromSearches_ = false;
    bool hasStartedRemoteSearch_ = false;
    bool generateCannedSuggestions_ = false;
    bool enablePresentationAnimation_ = false;
    bool userSelectedTopHit_ = false;
    bool topHitsPresent_ = false;
    std::vector<MiniMallSourceRef> presentingSources_;
    std::vector<MFSearchBarItem> initialSearchItems_;
    bool hasInitialSearch_ = false;
    int64_t suggestionsIdentifier_ = 0;
    std::shared_ptr<runloop::Timer> beginSearchTimer_;
    double searchStartTime_ = 0;

    std::vector<MFSearchBarItem> barItems_;
    std::string editingString_;
    std::shared_ptr<MFSearchSuggestionsViewController> suggestionsList_;
    std::shared_ptr<SearchScopeControl> globalScopeControl_;
    std::shared_ptr<MessageMiniMall> suggestionsModel_;
    tv::TVObservationRef contentInsetObservation_;
    tv::TVObservationRef indicatorInsetObservation_;
    bool suggestionsVisible_ = false;
    bool keptRows_ = false;
    gnd::GndProgressRef barProgress_;
    bool barShowsProgress_ = false;
    bool footerShown_ = false;
    std::shared_ptr<runloop::Timer> pendingFooter_;
    std::shared_ptr<MFSearchProgressView> searchProgressView_;
    postaid::PDSearchSessionControllerRef session_;
    std::vector<std::string> steps_;
    bool preventMessageSelection_ = true;
    std::shared_ptr<postaid::PDBugdeskInteraction> lastBugdeskInteraction_;
    prim::Ref<prim::Dictionary> searchActivityPayload_;
    // The bar's objects leave the screen encoded; a continued search comes
    // back through MFSearchRepresentedObjectsFromContinuedAtoms.
    MFSearchRepresentedObjectTransformer representedObjectTransformer_;
    std::weak_ptr<MFAtomSearchBar> atomSearchBar_;
    // The session's bookkeeping of a top hit opened or previewed.
    void _noteTopHitOpenedIndexInformationPreview(const MFSuggestionsIndexInformation& indexInformation, bool preview);
    // Reads the bar's objects into the items.
    void _readBarItems();
    tv::TVUserActivityPtr searchUserActivity_;
    std::shared_ptr<tv::TVSnapshotView> dismissalSnapshot_;
    std::shared_ptr<layers::Layer> transitionLayer_;
};
using MailboxContentSearchViewControllerRef = std::shared_ptr<MailboxContentSearchViewController>;

// The footer's delay (seconds; tests shorten it).
void MFSearchSetFooterDelayForTesting(double seconds);

// Whether suggestion rows stay for a new phrase: it begins with the last
// one or the last one begins with it, ignoring case and diacritics.
bool MFSearchPhraseKeepsSuggestionRows(const std::optional<std::string>& lastPhrase, const std::string& phrase);

} // namespace tessel::quillon
