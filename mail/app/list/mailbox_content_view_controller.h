// The message list: the messages of its list model's sources as table
// rows (sender, subject, date; newest first), refreshed when the model
// changes; selecting a row shows the message in the list's conversation
// view. The list takes mailboxes (or a smart mailbox over them) as
// sources, derives the kind of mailbox it shows from them, keeps its title
// and its pull-to-refresh state, and follows fetches, the outbox delivery
// queue and the change manager's errors.
#pragma once

#include <chrono>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_flat_expanded_message_collection_strategy.h"
#include "mail/app/conversation/mf_transfer_screen.h"
#include "mail/app/list/mail_status_bar.h"
#include "mail/app/list/mailbox_content_selection_model.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mf_messages_selection_interaction.h"
#include "mail/app/list/mf_search_controller.h"
#include "mail/app/conversation/mf_triage_interaction.h"
#include "mail/app/list/mf_swipable_table_view.h"
#include "mail/app/conversation/mf_triage_interaction.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mailbox_filter_picker.h"
#include "mail/app/model/mailbox_filter_store.h"
#include "mail/app/model/search_services.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/mf_relationship_annotation_strategy.h"
#include "mail/app/model/thread_banner_view.h"
#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "platform/composesheet/mf_cardfile_manager.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/composesheet/mf_message_content_progress_layer.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_drop.h"
#include "platform/touchviews/tv_user_activity.h"

namespace tessel::quillon {

class MFConversationViewController;
class MFMailboxPrediction;
class MFMoveToPredictionTriageInteraction;
class MCVCMovePresenter;

inline constexpr const char* kMailboxContentViewControllerDidFinishLoadDataNotification =
    "MailboxContentViewControllerDidFinishLoadDataNotification";
inline constexpr const char* kDidFinishExitEditModeTest = "DidFinishExitEditModeTest";
inline constexpr const char* kMailApplicationStatusBarProgressDidHide = "MailApplicationStatusBarProgressDidHide";
inline constexpr const char* kMailboxContentViewCellReuseIdentifier = "MailboxContentViewCell";
inline constexpr const char* kMFUIFocusedMessageDidChange = "MFUIFocusedMessageDidChange";
// Posted with a fetch's activity monitor once the connection it waited for is up.
inline constexpr const char* kNetworkConnectionEstablished = "NetworkConnectionEstablished";

// Reason codes the list gives the automatic fetch controller.
inline constexpr int32_t kMailboxContentFetchReasonPullToRefresh = 111;
inline constexpr int32_t kMailboxContentFetchReasonSources = 109;

// Source type of a message list: ordinary mailboxes or one smart mailbox.
enum MailboxContentSourceType : uint64_t {
    kMailboxContentSourceTypeMailboxes = 0,
    kMailboxContentSourceTypeVIP = 1,
    kMailboxContentSourceTypeFlagged = 2,
    kMailboxContentSourceTypeUnread = 3,
    kMailboxContentSourceTypeToCc = 4,
    kMailboxContentSourceTypeAttachments = 5,
    kMailboxContentSourceTypeNotifiedThreads = 6,
    kMailboxContentSourceTypeToday = 7,
    kMailboxContentSourceTypeMutedThreads = 8,
};

// The list's per-model record: sections showing a spinner and messages
// waiting for a reload. A fresh one whenever the rows start over.
struct MCVCMallContext {
    bool delayingReloadingMessages = false;
    std::vector<mail::MFMailMessageRef> messagesPendingReload;
    std::set<int64_t> sectionsShowingSpinner;
};

// Options of displayMessage.
enum MailboxContentDisplayOptions : uint64_t {
    kMailboxContentDisplayOptionKeepScroll = 0x200,
    kMailboxContentDisplayOptionSingleMessage = 2048,
    kMailboxContentDisplayOptionSelectConversationRow = 0x400,
    kMailboxContentDisplayOptionUserSelection = 0x1000,
};

// What propagateChangeDownwards answers.
enum MFPropagateChangeResult : int64_t {
    kMFPropagateChangeKeep = 1,
    kMFPropagateChangeDropSelf = 2,
    kMFPropagateChangeDropSelfAndAbove = 3,
};

// While set, no message is shown on selection (the triage and paging of
// the message list set it around their own changes).
struct MailboxContentEnvironment {
    bool messageSelectionPrevented = false;
};

class MailboxContentViewController : public tv::TVTableViewController,
                                     public tv::TVTableViewSectionHeaderViews,
                                     public MessageMiniMallObserver,
                                     public MailStatusBarDelegate,
                                     public MFSwipableTableViewDelegate,
                                     public MFExpandedMessageCollectionStrategyDelegate,
                                     public MFConversationViewControllerDelegate,
                                     public MFDisclosureSelectionTableViewDelegate,
                                     public compose::MFCardfileManagerClient,
                                     public MailboxContentSelectionModelDataSource,
                                     public MFTransferStackControllerDelegate,
                                     public MFTriageInteractionDelegate,
                                     public MFKeyCommandReacting,
                                     public MFSearchControllerDelegate,
                                     public MFMailboxFilterPickerViewControllerDelegate {
public:
    static std::shared_ptr<MailboxContentViewController> init();
    ~MailboxContentViewController() override;
    std::string className() const override { return "MailboxContentViewController"; }

    const MessageMiniMallRef& mall() const { return mall_; }
    std::vector<MiniMallSourceRef> sources() const { return mall_->sources(); }
    // Shows these mailboxes; `title` is shown while the list model names
    // none of them.
    void setMailboxesTitle(const std::vector<mail::MFMailboxUidRef>& mailboxes, const std::string& title);
    void setMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes) { setMailboxesSourceType(mailboxes, 0); }
    // Keeps the current sources when they show exactly these mailboxes as
    // this source type; otherwise rebuilds them and scrolls to the top.
    void setMailboxesSourceType(const std::vector<mail::MFMailboxUidRef>& mailboxes, uint64_t sourceType);
    std::vector<mail::MFMailboxUidRef> mailboxes() const;
    std::vector<MiniMallSourceRef> copySourcesCurrentlyVisible() const { return mall_->sources(); }

    // Sources. Additions nest; title and initial selection follow the
    // outermost one.
    void _setSourcesForMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes);
    void _setSources(const std::vector<MiniMallSourceRef>& sources) { _setFilteredSourcesUnfilteredSources(sources, sources); }
    void _setFilteredSourcesUnfilteredSources(const std::vector<MiniMallSourceRef>& sources,
                                              const std::vector<MiniMallSourceRef>& unfilteredSources);
    void _beginAddingSources() { ++addingSourcesCount_; }
    void _addSource(const MiniMallSourceRef& source);
    void _endAddingSources();
    void _removeAllSources();
    int64_t addingSourcesCount() const { return addingSourcesCount_; }
    const std::vector<MiniMallSourceRef>& unfilteredSources() const { return unfilteredSources_; }
    const std::shared_ptr<MCVCMallContext>& mallContext() const { return mallContext_; }

    uint64_t sourceType() const { return sourceType_; }
    void setSourceType(uint64_t sourceType) { sourceType_ = sourceType; }
    bool shouldResetSources() const { return shouldResetSources_; }
    void setShouldResetSources(bool reset) { shouldResetSources_ = reset; }
    uint64_t numVisibleColumns() const { return numVisibleColumns_; }
    // A changed count drops the default toolbar and refreshes the bar buttons.
    void setNumVisibleColumns(uint64_t columns);

    // The kind of mailbox shown, from the sources added (the last one
    // added decides all but the outgoing, drafts and search flags).
    bool isOutgoingMailbox() const { return isOutgoingMailbox_; }
    bool isDraftsMailbox() const { return isDraftsMailbox_; }
    bool isOutbox() const { return isOutbox_; }
    bool isTrashMailbox() const { return isTrashMailbox_; }
    bool isArchiveMailbox() const { return isArchiveMailbox_; }
    bool isInbox() const { return isInbox_; }
    bool anySourceSupportsSearch() const { return anySourceSupportsSearch_; }
    bool isThreadedMCVC() const { return isThreadedMCVC_; }
    void setIsThreadedMCVC(bool threaded) { isThreadedMCVC_ = threaded; }
    bool savedContentOffsetIsValid() const { return savedContentOffsetIsValid_; }

    // Title and search placeholder.
    void updateTitle();
    std::string _subtitleFormat() const;
    const std::string& searchPlaceholder() const { return searchPlaceholder_; }

    // Pull to refresh (main thread only).
    bool isRefreshing() const;
    void setIsRefreshing(bool refreshing);
    void updateIsRefreshing();
    void pulledToRefresh();
    // The table's refresh control stops showing (on the table loaded).
    void _endRefreshingAnimated(bool animated);
    void statusBarProgressDidChange();
    void _updateStatusBarWithOurSources();

    // The outbox's delivery queue.
    void _deliveryQueueProcessingStart();
    void _deliveryQueueProcessingStop();

    // Fetching.
    const std::shared_ptr<mail::MFActivityMonitor>& fetchActivityMonitor() const { return fetchActivityMonitor_; }
    void _fetchIfNecessary();
    // The connection a slow fetch waited for is up (the object is its monitor).
    void _connectionEstablished(const void* monitor);
    void _didFinishLaunching();
    void setShouldFetchAfterFinishLaunching(bool fetch) { shouldFetchAfterFinishLaunching_ = fetch; }
    bool shouldFetchAfterFinishLaunching() const { return shouldFetchAfterFinishLaunching_; }

    // Settings shown in the rows, the text size or the day changed.
    void _updateTableForSettingsOrTimeChange();
    // A change set that did not commit: the rows are rebuilt from the stores.
    void _changeSetHadError();
    // The message now focused (a notification's object).
    void _focusedMessageChanged(const mail::MFMailMessage* message);
    // A message whose body loaded on a retry: its row's summary is read again.
    void _handleMessageLoadingContextReload(const mail::MFMailMessageRef& message);

    bool isDeletingMessages() const { return isDeletingMessages_ || interactivelyDeletedIndexPath_.has_value(); }
    bool _isPerformingInteractiveDelete() const { return interactivelyDeletedIndexPath_.has_value(); }
    const std::optional<tv::TVIndexPath>& interactivelyDeletedIndexPath() const { return interactivelyDeletedIndexPath_; }
    void setInteractivelyDeletedIndexPath(std::optional<tv::TVIndexPath> path) { interactivelyDeletedIndexPath_ = path; }
    MailUndoManagerRef undoManager() const override;
    // The messages in row order.
    std::vector<mail::MFLibraryMessageRef> messages() const { return mall_->messages(); }

    // The reading view for a message (the message itself is not asked): in
    // a drafts or outbox list a new draft conversation view, primary, on
    // every call; elsewhere the one shared conversation view: the first
    // one asked for, or the bottom-most one the split view's detail column
    // already holds, is kept.
    std::shared_ptr<MFConversationViewController> conversationViewControllerForMessage(const mail::MFMailMessageRef& message);
    std::shared_ptr<MFConversationViewController> conversationViewController() {
        return conversationViewControllerForMessage(nullptr);
    }
    tv::TVTableViewPtr tableView() { return TVTableViewController::tableView(); }

    static MailboxContentEnvironment& environment();

    void applicationDidResume();
    bool allowBackNavigationForSplitViewController(const tv::TVSplitViewController& splitViewController) const;
    void beginIgnoringUserInteractionForDraftRefresh();
    bool isIgnoringUserInteractionForDraftRefresh() const { return ignoringForDraftRefresh_; }
    void beginSearchWithEncodedAtomsScope(const std::vector<std::string>& encodedAtoms, int64_t scope);
    // A search continued from elsewhere: its encoded tokens and scope key.
    void beginSearchWithEncodedAtomsScopeKey(const prim::Ref<prim::Array>& encodedAtoms, const std::string& scopeKey);
    virtual bool isSearching() const { return searching_; }
    void cancelEditMode() { cancelEditModeAnimated(false); }
    void cancelEditModeAnimated(bool animated);
    void editButtonClicked();
    void dismissSearchResultsAnimated(bool animated);
    void displayMessageAnimated(const mail::MFLibraryMessageRef& message, bool animated) {
        displayMessageOptionsAnimated(message, 0, animated);
    }
    virtual void displayMessageOptionsAnimated(const mail::MFLibraryMessageRef& message, uint64_t options, bool animated);
    void displayMessageFromExternalEvent(const mail::MFLibraryMessageRef& message);
    void focusSearchBarAnimated(bool animated);
    void handleFailureToDisplayRelaytaskMessage() {}
    bool isEditableMailbox() const { return isEditableMailbox_; }
    std::set<std::string> mf_currentApplicationContexts() const;
    std::set<std::string> mf_suppressedApplicationContexts() const;
    void preventNextScrollbarFlash() { preventScrollbarFlash_ = true; }
    void preventScrollOnNextAppear() { preventScroll_ = true; }
    int64_t propagateChangeDownwards(const std::string& userDefaultKey);
    void scrollToMessageVisible(const mail::MFLibraryMessageRef& message);
    void selectInitialMessageASAP();
    void selectInitialMessageWhenAvailable();
    void selectMessageAtIndex(int32_t index);
    void setProgressUIVisibleAnimated(bool visible, bool animated);
    bool isProgressUIVisible() const { return progressVisible_; }
    void willPerformVisibleStoreFetch(const std::shared_ptr<AFCVisibleMailboxFetch>& request);

    // The row of a message, none when it is not listed.
    std::optional<int64_t> rowOfMessage(const mail::MFMailMessage& message) const;

    // View life cycle. Each phase is a callback and an action method that
    // also runs when the mailbox selection changes under a list on screen.
    // The list's table is swipable.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    // The system's minimum margins, plus the room up to the back button's
    // text at the leading edge unless large text is on.
    MFDirectionalEdgeInsets _tableViewDirectionalLayoutMargins() const;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void _doViewWillAppearActionsMailboxSelectionDidUpdate(bool animated, bool update);
    void _doViewWillFirstAppearActionsMailboxSelectionDidUpdate(bool animated, bool update);
    void _doViewWillReappearActionsMailboxSelectionDidUpdate(bool animated, bool update);
    void _doViewDidAppearActionsMailboxSelectionDidUpdate(bool animated, bool update);
    void _doViewWillDisappearActionsMailboxSelectionDidUpdate(bool animated, bool update);
    void _doViewDidDisappearActionsMailboxSelectionDidUpdate(bool animated, bool update);
    // Edit mode ends and a smart list rebuilds its sources once the list has left its parent.
    void _leaveIfGoneFromParent(bool update);
    // The default recipient list concatenator and the message web views, made ahead of use.
    static void _warmUpMessageContent();
    void refreshForMailboxSelectionUpdate();
    // Runs the block with the search list only while it shows over this one.
    void _invokeSearchViewControllerAppearanceCallback(const std::function<void(tv::TVViewController&)>& block);
    // Readies the suggestions service for the messages about to be read.
    void tickleSuggestionsService();
    // The table is the source view of the list's peeks.
    struct MFPreviewingContext;
    const std::shared_ptr<MFPreviewingContext>& viewControllerPreviewing() const { return viewControllerPreviewing_; }
    bool viewIsVisible() const { return viewIsVisible_; }
    bool allowLoadingMoreMessages() const { return allowLoadingMoreMessages_; }
    bool loadingMoreMessages() const { return loadingMoreMessages_; }
    // The table scrolled: scrolling down under the user's finger or momentum
    // asks the list model for older messages, at most once every 0.5 s.
    void scrollViewDidScroll(tv::TVTableView& table);
    // Background body loading waits for the whole of a user scroll, so the
    // rows drawn meanwhile do not compete with it.
    void scrollViewWillBeginDragging(tv::TVScrollView& scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(tv::TVScrollView& scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(tv::TVScrollView& scrollView) override;
    bool shouldClearCurrentMessage() const { return shouldClearCurrentMessage_; }
    bool preventsScrollOnNextAppear() const { return preventScroll_; }
    void setShouldFadeOutSelectionOnDisappear(bool fade) { shouldFadeOutSelectionOnDisappear_ = fade; }
    double savedContentOffset() const { return savedContentOffset_; }
    void restoreContentOffset();
    // Editing rows leave this much room before their contents.
    static constexpr double kEditingLeadingMargin = 34;
    double leadingMarginPaddingWhenEditingInTableView(const tv::TVTableView&) const { return kEditingLeadingMargin; }
    std::optional<double> leadingMarginPaddingWhenEditingInTableView(MFSwipableTableView&) override { return kEditingLeadingMargin; }

    // A list of one thread pops itself once it is empty.
    void _popIfNecessary() { _popIfNecessaryWithDelay(0); }
    void _popIfNecessaryWithDelay(double delaySeconds);
    bool willPop() const { return willPop_; }

    // Initial message of the two-column layout.
    void _doInitialMessageSelection();
    bool allowsAutoSelectionOfInitialMessage() const;
    bool shouldSelectInitialMessage() const { return shouldSelectInitialMessage_; }
    void setInitialMessageToDisplay(mail::MFLibraryMessageRef message) { initialMessageToDisplay_ = std::move(message); }
    void _statusBarProgressDidHide();

    // The application leaves the screen and comes back.
    void applicationWillSuspend();

    // Shown as a card.
    bool canResignFocus() const { return false; }
    bool canDismiss() const;
    void willDismiss(bool animated);
    void didDismiss(bool animated);
    bool isDismissing() const { return isDismissing_; }
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override;

    // The list model's notifications: the rows are read again on every
    // change of the model's rows.
    void miniMallMessageCountWillChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) override;
    void miniMallStartFetch(const MessageMiniMallNotification& notification) override;
    void miniMallFinishedFetch(const MessageMiniMallNotification& notification) override;
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification& notification) override;
    void miniMallDidLoadMessages(const MessageMiniMallNotification&) override { mallDidChange(); }
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification&) override {}
    void miniMallDidFinishSearch(const MessageMiniMallNotification&) override {}
    // A sync of the mailbox found nothing new: the first source showing it
    // counts as fetched now.
    void mailboxUpdatedWithNoChanges(uint32_t mailboxID);

    // ---- The table: its data source and delegate --------------------------
    // Rows come from the list model through the expanded-rows strategy; a
    // section showing a spinner has one more row, its last.
    const std::shared_ptr<MFFlatExpandedMessageCollectionStrategy>& expandedCollectionHelper() const {
        return expandedCollectionHelper_;
    }
    int64_t numberOfSectionsInTableView(tv::TVTableView&) override;
    bool _isShowingSpinnerInSectionForTableView(int64_t section, tv::TVTableView& table) const;
    bool _isShowingSpinnerInAnySectionForTableView(tv::TVTableView& table) const;
    void _setShowingSpinnerInSectionForTableView(bool showing, int64_t section, tv::TVTableView& table);
    bool _shouldShowSpinnerAtIndexPathForTableView(const tv::TVIndexPath& indexPath, tv::TVTableView& table);
    tv::TVTableViewCellPtr _reusableCellInTableViewForRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath);
    double tableViewEstimatedHeightForRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath);
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) override;
    bool tableViewCanEditRowAtIndexPath(MFSwipableTableView& table, const tv::TVIndexPath& indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath);
    // 0 none, 3 multiple selection.
    int64_t tableViewEditingStyleForRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath);
    bool tableViewShouldHighlightRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath);
    tv::TVEdgeInsets _separatorInsetForIndexPath(const tv::TVIndexPath& indexPath);
    tv::TVEdgeInsets _separatorInsetWithFlushLeadingEdge(bool flush);
    void updateNoContentViewForTableViewAnimated(tv::TVTableView& table, bool animated);
    bool _needsStatusBarHeightOffset() const;
    void tableViewDidDeselectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) override;
    // A swipe on a row: the list model waits until 0.7 s after it ends.
    void tableViewWillBeginEditingRowAtIndexPath(MFSwipableTableView& table, const tv::TVIndexPath& indexPath) override;
    void tableViewDidEndEditingRowAtIndexPath(MFSwipableTableView& table, const tv::TVIndexPath& indexPath) override;
    void _suspendMalls();
    void _resumeMalls();
    void _invalidateFetchResumptionTimerShouldFire(bool fire);
    void _createFetchResumptionTimer();
    bool hasFetchResumptionTimer() const { return fetchResumptionTimer_ != nullptr; }
    bool isShowingSwipeDeleteConfirmation() const { return isShowingSwipeDeleteConfirmation_; }
    // The name shown for a row's addresses, cached by the joined list.
    std::optional<std::string> cachedAddressCommentForAddressList(const std::vector<std::string>& addresses);
    std::optional<std::string> addressCommentForAddressList(const std::vector<std::string>& addresses);
    void invalidateCommentCache();
    size_t commentCacheCount() const { return commentCache_.size(); }
    void cardfilePreferencesChangedForCardfileManager() { invalidateCommentCache(); }
    void cardfileManagerCardfileDidChange() { invalidateCommentCache(); }
    // The address book changed (any thread): names are looked up again.
    void cardfileManagerDidChange() override;
    bool useCompactRows() const { return useCompactRows_; }
    void setUseCompactRows(bool compact) { useCompactRows_ = compact; }
    bool deselectingDeletedRow() const { return deselectingDeletedRow_; }
    void setDeselectingDeletedRow(bool deselecting) { deselectingDeletedRow_ = deselecting; }
    const tv::TVTableViewCellPtr& quasiSelectedCell() const { return quasiSelectedCell_; }
    const mail::MFMailMessageRef& quasiSelectedMessage() const { return quasiSelectedMessage_; }
    const std::optional<tv::TVIndexPath>& previouslySelectedIndexPath() const { return previouslySelectedIndexPath_; }
    // Row updates the expanded-rows strategy reports.
    void messageCollectionStrategyMessageCountDidChange(MFFlatExpandedMessageCollectionStrategy& strategy,
                                                        const std::shared_ptr<MMRowsChangedContext>& context) override;
    void messageCollectionStrategyMessagesAtIndexPathsChanged(
        MFFlatExpandedMessageCollectionStrategy& strategy, const std::shared_ptr<MMMessagesChangedContext>& context) override;

    // ---- Row updates: the model's reports turned into table batches --------
    void _messageCountDidChangeContextMallTableViewIsExpandedRowsUpdate(const std::shared_ptr<MMRowsChangedContext>& context,
                                                                       MessageMiniMall& mall, tv::TVTableView& table,
                                                                       bool isExpandedRowsUpdate);
    void _messagesAtIndexPathsChangedContextMallTableView(const std::shared_ptr<MMMessagesChangedContext>& context,
                                                         MessageMiniMall& mall, tv::TVTableView& table);
    void _reloadTableData(tv::TVTableView& table) { _reloadTableDataSections(table, std::nullopt); }
    void _reloadTableDataSections(tv::TVTableView& table, const std::optional<std::set<int64_t>>& sections);
    // The offset that makes the row just visible; false without one.
    bool getContentOffsetEnsuringIndexPathVisibleInTableView(tv::TVPoint* offset, const std::optional<tv::TVIndexPath>& indexPath,
                                                            tv::TVTableView& table);
    void _ensureIndexPathVisibleWithTableViewAnimated(const tv::TVIndexPath& indexPath, tv::TVTableView& table, bool animated);
    void tableViewDidEndDisplayingCellForRowAtIndexPath(tv::TVTableView& table, tv::TVTableViewCell& cell,
                                                       const tv::TVIndexPath& indexPath) override;
    // Every source told to read its preferences again and added back; a
    // thread's own source only while threading is on.
    void _dumpAndReloadSourcesForMallShouldThread(MessageMiniMall& mall, bool shouldThread);
    void didReceiveMemoryWarning();
    void purgeForMemoryReclamation();
    // Rows of messages whose flags changed while reloads are held back.
    void setDelayingReloadingMessages(bool delaying) { if (mallContext_) mallContext_->delayingReloadingMessages = delaying; }

    // ---- The row of the shown message ------------------------------------------
    // Chooses the initial message (the last viewed one, else the model's
    // default) and shows it now or keeps it for the list's appearance.
    void _selectInitialMessageNowWithOptions(uint64_t options);
    void _selectInitialMessageIfNecessaryAndDisplayImmediatelyWithOptions(bool displayNow, uint64_t options);
    const mail::MFLibraryMessageRef& initialMessageToDisplay() const { return initialMessageToDisplay_; }
    mail::MFMailMessageRef _displayedMessage();
    void _selectRowOfDisplayedMessageInTableViewScrollToVisibleAnimated(tv::TVTableView& table, bool scrollToVisible,
                                                                       bool animated, uint64_t options = 0);
    void _selectRowOfMessageInTableViewScrollToVisibleSelectionFadeDurationOptions(const mail::MFMailMessageRef& message,
                                                                                  tv::TVTableView& table, bool scrollToVisible,
                                                                                  double fade, uint64_t options);
    void _deselectRowOfDisplayedMessageInTableViewAnimated(tv::TVTableView& table, bool animated);
    void _deselectRowOfDisplayedMessageInTableViewSelectionFadeDuration(tv::TVTableView& table, double fade);
    // The fade the last selected or deselected row was given.
    double lastSelectionFadeDuration() const { return lastSelectionFadeDuration_; }
    // Tablet only: the cell standing for the shown message's row.
    void _setRowOfDisplayedMessageQuasiSelected(bool quasiSelected);
    void setQuasiSelectedCell(const tv::TVTableViewCellPtr& cell);
    void _setCurrentFocusedMessage(const mail::MFMailMessageRef& message);
    void _setCurrentMessageOutsideSearchResults(bool outside);
    void _updateCurrentMessageOutsideSearchResultsAnimated(bool animated);
    bool currentMessageOutsideSearchResults() const { return currentMessageOutsideSearchResults_; }
    // Scripted runs: the first row of one message (or of a thread).
    mail::MFMailMessageRef referenceMessageForFirstConversationWithSingleMessageMarkAsRead(bool singleMessage, bool markAsRead);
    bool _shouldShowMessageAsConversation(const mail::MFMailMessageRef& message);
    // The conversation view's delegate.
    bool conversationViewControllerAdvanceToConversationInDirection(MFConversationViewController& controller,
                                                                    int64_t direction) override;
    bool _conversationViewWantsToSelectMessageOptionsDirection(const mail::MFMailMessageRef& message, uint64_t options,
                                                               int64_t direction);
    bool conversationViewControllerCanAdvanceToNextConversationWithDirection(MFConversationViewController& controller,
                                                                            int64_t direction) override;
    std::optional<std::vector<mail::MFMailMessageRef>> conversationViewControllerMessagesToActOnForReferenceMessage(
        MFConversationViewController& controller, const mail::MFMailMessageRef& reference) override;
    // The message to show in their place is found while the removed ones
    // are still in the list; they are told gone once the view's shrink
    // animation has ended.
    void conversationViewControllerWillRemoveAllVisibleMessages(MFConversationViewController& controller,
                                                                const std::vector<mail::MFMailMessageRef>& messages) override;
    void conversationViewControllerDidRemoveAllVisibleMessages(MFConversationViewController& controller,
                                                               const std::vector<mail::MFMailMessageRef>& messages) override;
    mail::MFMailMessageRef _messageToShowAfterRemovingMessages(const std::vector<mail::MFMailMessageRef>& messages);
    bool _shouldPopToMailboxContentViewControllerFromConversationViewController(MFConversationViewController& controller);
    // Where the navigation returns once a conversation view emptied: this list.
    virtual tv::TVViewControllerPtr _viewControllerToPopToFromConversationView() { return self(); }
    // Shows the message chosen to follow one that went (none: nothing).
    void _displayMessageInPlaceOfRemovedMessage(const mail::MFMailMessageRef& next);
    void selectInitialMessageForConversationViewController(MFConversationViewController& controller) override;
    std::set<std::string> currentAlertContextsForConversationViewController(MFConversationViewController& controller) override;
    bool canUpdateBackgroundWallpaperVisibilityForConversationViewController(MFConversationViewController& controller) override;

    // ---- Showing messages and threads -----------------------------------------
    void _displayConversationContainingMessageOptionsAnimated(const mail::MFLibraryMessageRef& message, uint64_t options,
                                                             bool animated);
    // The detail column shows the controller, now or once the running
    // transition is over (later requests meanwhile are dropped).
    void _makeSplitViewControllerShowAnimatedImmediately(const tv::TVViewControllerPtr& controller, bool animated,
                                                         bool immediately);
    void updateSelectionAnimated(bool animated) { _updateSelectionAnimatedOptions(animated, 0); }
    void _updateSelectionAnimatedOptions(bool animated, uint64_t options);
    void restoreDraftOrOutboxMessage(const mail::MFLibraryMessageRef& message);
    // Shows the composer for a restore (context, animated, initial title):
    // the application object's unless a test sets another.
    using RestoreComposePresenter = std::function<void(std::shared_ptr<compose::MFMailCompositionContext>, bool,
                                                       std::optional<std::string>)>;
    void setRestoreComposePresenter_(RestoreComposePresenter presenter) { restoreComposePresenter_ = std::move(presenter); }
    // Pushes (or reuses) the list of one thread; none without the thread's row.
    std::shared_ptr<MailboxContentViewController> _displayThreadedViewForMessageMallAnimateIncludeRelatedSources(
        const mail::MFMailMessageRef& message, MessageMiniMall& mall, bool animate, bool includeRelated);
    const std::shared_ptr<MailboxContentViewController>& threadViewController() const { return threadViewController_; }
    bool _isMessagePartOfAThread(const mail::MFMailMessageRef& message);
    // The row of the message's open thread, else the row of its thread (or
    // its own) in the list.
    std::optional<tv::TVIndexPath> _rootOrThreadRowOfMessage(const mail::MFMailMessageRef& message);
    bool tableViewCellDidSelectDisclosureButtonInRowAtIndexPath(tv::TVTableView& table, MailboxContentViewCell& cell,
                                                                const tv::TVIndexPath& indexPath) override;
    void collapseThreadKeyCommandInvoked();
    void expandThreadMessageKeyCommandInvoked();
    std::optional<std::string> _firstMessageSubject();
    bool _isNotifyThread();
    bool _isMuteThread();
    // The thread list's banner over section 0.
    std::optional<std::string> tableViewTitleForHeaderInSection(tv::TVTableView& table, int64_t section) override;
    std::optional<double> tableViewHeightForHeaderInSection(tv::TVTableView& table, int64_t section) override;
    // Section 0 of a thread list: the banner (bannerView()); nothing otherwise.
    std::shared_ptr<tv::TVView> tableViewViewForHeaderInSection(tv::TVTableView& table, int64_t section) override;
    const std::shared_ptr<ThreadBannerView>& bannerView() const { return bannerView_; }
    // Sent (and, when the user asks, drafts) mailboxes of the message's account.
    std::vector<MiniMallSourceRef> supplementaryRelatedSourcesForMessage(const mail::MFMailMessageRef& message);
    bool _messageMayHaveRelatedMessages(const mail::MFMailMessageRef& message);
    bool showRelatedMessages() const { return showRelatedMessages_; }
    void setShowRelatedMessages(bool show) { showRelatedMessages_ = show; }
    bool shouldAnnotateRelationshipsGivenCount(const std::function<int64_t()>& count);
    void prepareRelationshipAnnotationStrategyGivenCount(const std::function<int64_t()>& count);
    void _annotateCellForMessage(MailboxContentViewCell& cell, const mail::MFMailMessage& message);
    // Unread counts, delivered on the main thread while the list lives.
    void _obtainMallUnreadMessageCountWithCompletion(std::function<void(MailboxContentViewController&, uint64_t)> completion);
    bool observesUnreadCountChanges() const { return observesUnreadCountChanges_; }
    void setObservesUnreadCountChanges(bool observes);
    void _updateBadgeCount();
    void _updateBackButtonImage();
    void _updateBackButtonImageWithCount(uint64_t count);

    // ---- Toolbar, edit mode and bulk actions ------------------------------------
    void updateBarButtons();
    virtual bool _shouldUpdateBarButtons() const { return !searching_; }
    void updateNavigationBarButtons();
    tv::TVBarButtonItemPtr multiEditButtonItem();
    tv::TVBarButtonItemPtr currentEditButtonItem();
    // The Edit button of the toolbar while search tokens are shown.
    tv::TVBarButtonItemPtr searchEditButtonItem();
    // Search tokens in the bar (and the list not going away).
    bool shouldDisplaySearchEditButtons();
    void updateCurrentEditButton();
    std::shared_ptr<LongPressableButtonItem> deleteButtonItem();
    // What the last delete was pressed on. TouchViews bar items have no
    // button views of their own: the item stands for its button.
    tv::TVBarButtonItemPtr deleteButtonView() const { return deleteButtonView_.lock(); }
    tv::TVBarButtonItemPtr moveButtonItem();
    tv::TVBarButtonItemPtr markButtonItem();
    tv::TVBarButtonItemPtr composeButton();
    // The items the list last gave its toolbar.
    virtual std::vector<tv::TVBarButtonItemPtr> toolbarItems() const { return toolbarItems_; }
    // Keeps the items and shows them while the list is on top.
    virtual void setToolbarItemsAnimated(const std::vector<tv::TVBarButtonItemPtr>& items, bool animated);
    bool allowDeleteAll();
    // A hook for lists that add items of their own.
    virtual std::vector<tv::TVBarButtonItemPtr> _additionalBarButtonItems() { return {}; }
    void updateToolbarButtons();
    void updateToolbarButtonTitles();
    // The table's own editing counts too (set by those who drive it directly).
    bool inEditMode() const { return inEditMode_ || isEditing(); }
    virtual void _setInEditModeAnimated(bool editing, bool animated);
    void setRowDeletionEnabledAnimated(bool enabled, bool animated);
    // The messages of the rows selected in edit mode (a conversation row is
    // all its messages) with their marking and delete state.
    MFMessageListSelection _currentSelection();
    uint64_t _selectionStateForAllMessages();
    void deleteButtonPressed();
    void deleteButtonLongPressed();
    void deleteAllButtonPressed();
    void deleteActionInteractionShowChoices(const tv::TVBarButtonItemPtr& sender,
                                            const std::shared_ptr<MFDeleteMessagesSelectionInteraction>& interaction,
                                            bool showChoices);
    void _deleteMessagesWithInteraction(const std::shared_ptr<MFDeleteMessagesSelectionInteraction>& interaction);
    // An action sheet as a popover pointing up or down at a toolbar item.
    void _presentSheetFromBarButtonItem(const std::shared_ptr<tv::TVAlertController>& sheet,
                                        const tv::TVBarButtonItemPtr& item, bool ignoreSiblings);
    void deleteShortcutInvoked() { deleteOrArchivePreference(kMFDeletePreferenceDefault); }
    void archiveShortcutInvoked() { deleteOrArchivePreference(kMFDeletePreferenceArchive); }
    void deleteOrArchivePreference(uint64_t preference);
    void transferButtonPressed();
    void transferAllButtonPressed();
    void bulkMarkButtonPressed();
    void bulkMarkAllButtonPressed();
    void bulkMarkInteractionSelectionState(const std::shared_ptr<MFMessagesSelectionInteraction>& interaction, uint64_t state);
    void _bulkMarkSelectionInteractionAsRead(const MFMessagesSelectionInteraction& interaction, bool read);
    void _bulkMarkSelectionInteractionAsFlagged(const MFMessagesSelectionInteraction& interaction, bool flagged);
    void _bulkMarkSelectionInteractionAsJunk(const MFMessagesSelectionInteraction& interaction, bool junk);
    void _finishBulkMarkWhilePausingReloadingMessagesForMallShouldPause(MessageMiniMall& mall, bool shouldPause);
    // Moving through the move screen (the prediction's "Other" and moving all).
    void presentTransferUIWithMoveInteractionPredictionFromViewController(
        const std::shared_ptr<MFMoveToPredictionTriageInteraction>& interaction,
        const std::shared_ptr<MFMailboxPrediction>& prediction, const tv::TVViewControllerPtr& presenter);
    void _transferMessagesWithInteraction(const std::shared_ptr<MFMessagesSelectionInteraction>& interaction);
    std::shared_ptr<MFTransferScreen> _transferControllerWithMessagesOptions(
        const std::vector<mail::MFMailMessageRef>& messages, uint64_t options);
    uint64_t _stackViewTransferOptions();
    void _transferControllerDidFinish(bool animated);
    // Set while the move screen is up.
    const std::shared_ptr<MFTransferScreen>& transferController() const { return transferController_; }
    bool isMovingAllMessages() const { return isMovingAllMessages_; }

    // ---- Continuation, previews, drag and drop ---------------------------------
    // The browsed mailbox offered to the user's other devices: a remote
    // mailbox URL for one server mailbox, VIP or All Inboxes for those
    // lists, nothing for a local or mixed set.
    void _initializeMailboxBrowseUserActivityWithMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes);
    prim::Ref<prim::Dictionary> relaytaskMailboxActivityPayloadFromMailboxesCurrentActivityPayload(
        const std::vector<mail::MFMailboxUidRef>& mailboxes, const prim::Ref<prim::Dictionary>& current);
    static std::set<std::string> requiredUserInfoKeysFromUserActivityPayload(const prim::Ref<prim::Dictionary>& payload);
    static bool _isActivityEligibleForPredictionWithPayload(const prim::Ref<prim::Dictionary>& payload);
    // "x-corvex-mail-mailboxurl://<user>[@<host>]/<path>".
    static std::string remoteMailboxURLForMailboxAccount(const mail::MFMailboxUid& mailbox, const mail::MailAccount& account);
    void updateUserActivityState(tv::TVUserActivity& activity);
    // After scrolling: the message at the reading position joins the payload.
    void _updateMailboxPositionUserActivity();
    // x and y in 0..1 of the view.
    mail::MFMailMessageRef _focusedMessageAtNormalizedFocalPoint(tv::TVPoint point);
    const tv::TVUserActivityPtr& userActivity() const { return userActivity_; }
    const prim::Ref<prim::Dictionary>& mailboxBrowseActivityPayload() const { return mailboxBrowseActivityPayload_; }
    void prepareToDisplayMessageFromRelaytask() {}
    const std::shared_ptr<compose::MFMessageContentProgressLayer>& progressView() const { return progressView_; }

    // Peek and commit of a row. The context is the previewing registration
    // (its source view) and gets the preview's source rectangle.
    struct MFPreviewingContext {
        std::shared_ptr<tv::TVView> sourceView;
        tv::TVRect sourceRect;
    };
    tv::TVViewControllerPtr previewingContextViewControllerForLocation(MFPreviewingContext& context, tv::TVPoint location);
    tv::TVViewControllerPtr _previewingContextViewControllerForMessageViewCanShowAsConversation(
        MFPreviewingContext& context, const mail::MFMailMessageRef& message, const tv::TVView& view, bool canShowAsConversation);
    void previewingContextCommitViewController(MFPreviewingContext& context, const tv::TVViewControllerPtr& preview);
    void didDismissPreviewViewControllerCommitting(const tv::TVViewControllerPtr& preview, bool committing);
    void _restoreDetailViewControllerToDetailNavigationController(const tv::TVViewControllerPtr& controller);

    // The split view's detail column changed.
    void detailViewControllerConfigurationChanged();
    void _invalidateCachedUseCompactRows();
    bool _wantsCompactMessageListRows() const;

    // Dragging rows out: one item per message, the first carrying a move of
    // them all; dropping messages of other mailboxes moves them here.
    std::vector<tv::TVDragItemPtr> _dragItemsForDragSessionAtIndexPath(const tv::TVDragSession& session,
                                                                      const tv::TVIndexPath& indexPath);
    std::vector<tv::TVDragItemPtr> tableViewItemsForBeginningDragSessionAtIndexPath(tv::TVTableView& table,
                                                                                   const tv::TVDragSession& session,
                                                                                   const tv::TVIndexPath& indexPath);
    std::vector<tv::TVDragItemPtr> tableViewItemsForAddingToDragSessionAtIndexPathPoint(tv::TVTableView& table,
                                                                                        const tv::TVDragSession& session,
                                                                                        const tv::TVIndexPath& indexPath,
                                                                                        tv::TVPoint point);
    void tableViewDragSessionWillBegin(tv::TVTableView& table, const tv::TVDragSession& session);
    bool tableViewCanHandleDropSession(tv::TVTableView& table, const tv::TVDropSession& session);
    // The same over plain values: a search list or not, the list's source
    // type, its sources' mailbox types, its mailboxes and the items.
    static bool dropIsAcceptable(bool searchList, uint64_t sourceType, const std::vector<int32_t>& sourceTypes,
                                 const std::vector<mail::MFMailboxUidRef>& listed, const std::vector<tv::TVDragItemPtr>& items);
    tv::TVTableViewDropProposal tableViewDropSessionDidUpdateWithDestinationIndexPath(
        tv::TVTableView& table, const tv::TVDropSession& session, const std::optional<tv::TVIndexPath>& destination);
    void tableViewPerformDropWithCoordinator(tv::TVTableView& table, tv::TVTableViewDropCoordinator& coordinator);
    // 0 no account, 1 unmanaged, 2 managed, 3 several sources (drop only).
    int64_t _tableViewDataOwnerForDragSessionAtIndexPath(tv::TVTableView& table, const tv::TVDragSession& session,
                                                         const tv::TVIndexPath& indexPath);
    int64_t _tableViewDataOwnerForDropSessionWithDestinationIndexPath(tv::TVTableView& table,
                                                                     const tv::TVDropSession& session,
                                                                     const std::optional<tv::TVIndexPath>& destination);
    // Every item hands over a message (or carries a move of messages).
    static bool dragItemsAreAllMessages(const std::vector<tv::TVDragItemPtr>& items);
    // The preview target of the last drop: the table's centre, scaled to 0.
    const std::optional<tv::TVPoint>& lastDropPreviewCenter() const { return lastDropPreviewCenter_; }

    // Answers to the status bar, the triage interactions and the application.
    std::string mailboxQualifier() override;
    std::optional<uint64_t> badgeCount() override;
    bool shouldShowSubtitle() override;
    tv::TVViewControllerPtr presentingViewControllerForTriageInteraction();
    void _beginIgnoringUserInteractionForDraftRefresh();
    void _endIgnoringUserInteractionForDraftRefresh();

    // ---- Multi-selection ----------------------------------------------------------
    // Present exactly while the table selects many rows (edit mode).
    const MailboxContentSelectionModelRef& selectionModel() const { return selectionModel_; }
    // Made on first use; kept for the list's life.
    std::shared_ptr<MFTransferStack> _transferStackViewController();
    tv::TVViewPtr snapshotViewOfCurrentlySelectedMailMessageForStackViewController(MFTransferStack&) override;
    mail::MFMailMessageRef currentlySelectedMailMessageForStackViewController(MFTransferStack&) override;
    // What the selection model asks of the rows.
    std::vector<MiniMallSourceRef> sourcesForSelectionModel(MailboxContentSelectionModel&) override;
    MiniMallSourceRef selectionModelSourceForMessageInfo(MailboxContentSelectionModel&, const mail::MFMessageInfoRef& info) override;
    std::optional<tv::TVIndexPath> selectionModelIndexPathForMessageInfo(MailboxContentSelectionModel&, const mail::MFMessageInfoRef& info) override;
    std::optional<tv::TVIndexPath> selectionModelRootIndexPathForCollectionContainingMessageInfo(MailboxContentSelectionModel&,
                                                                                              const mail::MFMessageInfoRef& info) override;
    MFSelectionIndexPathSet selectionModelExpandedIndexPathsForRootIndexPath(MailboxContentSelectionModel&,
                                                                             const tv::TVIndexPath& root) override;
    std::vector<mail::MFMessageInfoRef> selectionModelMessageInfosAtTableIndexPath(MailboxContentSelectionModel&, const tv::TVIndexPath& indexPath) override;
    MFSelectionMessageSet selectionModelMessagesForMessageInfos(MailboxContentSelectionModel&, const std::vector<mail::MFMessageInfoRef>& infos) override;
    bool selectionModelIsRootIndexPath(MailboxContentSelectionModel&, const tv::TVIndexPath& indexPath) override;
    bool selectionModelIsExpandedIndexPath(MailboxContentSelectionModel&, const tv::TVIndexPath& indexPath) override;
    bool selectionModelDeleteMovesToTrashForTableIndexPaths(MailboxContentSelectionModel&, const MFSelectionIndexPathSet& rows) override;
    bool selectionModelSupportsArchivingForTableIndexPaths(MailboxContentSelectionModel&, const MFSelectionIndexPathSet& rows) override;
    bool selectionModelShouldArchiveByDefaultForTableIndexPaths(MailboxContentSelectionModel&,
                                                                const MFSelectionIndexPathSet& rows) override;
    void selectionModelGetConversationStateAtTableIndexPath(MailboxContentSelectionModel&, const tv::TVIndexPath& indexPath,
                                                            bool& hasUnread, bool& hasUnflagged) override;
    void selectionModelGetSourceState(MailboxContentSelectionModel&, bool& hasUnread, bool& hasUnflagged) override;
    // A row picked or unpicked in edit mode: the model's answer reaches the
    // table, the stack and the bars.
    void _multiSelectDidSelectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath);
    void _multiSelectDidDeselectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath);

    // ---- Swipe actions -------------------------------------------------------------
    // Built from the two swipe settings each time a row is swiped.
    std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
    tableViewLeadingSwipeActionsForRowAtIndexPath(MFSwipableTableView& table, const tv::TVIndexPath& indexPath) override;
    std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
    tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView& table, const tv::TVIndexPath& indexPath) override;
    // None for action 0 and for numbers no swipe offers.
    std::shared_ptr<MFSwipeAction> _swipeActionForTriageActionInTableViewIndexPath(uint64_t action, tv::TVTableView& table,
                                                                                 const tv::TVIndexPath& indexPath);
    // The row's indicators as they will be after a read, flag or junk swipe.
    void tableViewWillPerformSwipeActionAtIndexPath(tv::TVTableView& table, uint64_t action, const tv::TVIndexPath& indexPath);
    // Where the swiped message's row is now; none once it is gone.
    std::optional<tv::TVIndexPath> _currentRowOfSwipedMessage(const mail::MFMailMessageRef& message, bool expandedRow);

    // ---- Menus and key commands -------------------------------------------------
    // What a menu's interaction reports when it ends: whether it acted, and
    // whether the menu went on to show something else.
    using MFMenuCompletion = std::function<void(bool performed, bool showedOther)>;
    // The More menu of one row (reply, reply all, forward, Mark, related
    // messages, notify, mute, move).
    void _presentMoreMenuFromViewIndexPathTableView(const tv::TVViewPtr& view, const tv::TVIndexPath& indexPath,
                                                    tv::TVTableView& table);
    void _showMarkMenuFromViewWithMessagesMallInteractionCompletion(const tv::TVViewPtr& view,
                                                                    const std::vector<mail::MFMailMessageRef>& messages,
                                                                    const MessageMiniMallRef& mall,
                                                                    MFMenuCompletion completion);
    // Tags an interaction for the usage report: shown in the message list.
    void _configureInteractionForQRMMailFeatureEngagementReportFromSwipeMenuInteractionGesture(
        MFTriageInteraction& interaction, bool fromSwipeMenu, int32_t gesture);
    tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction& interaction) override;
    // The loading context of the More menu shown last, while it lives.
    std::shared_ptr<compose::MFMessageLoadingContext> moreMenuLoadingContext() const { return moreMenuLoadingContext_.lock(); }
    // The list takes the keyboard for its commands.
    bool canBecomeFirstResponder() const override { return true; }
    // The list's hardware-keyboard commands, then the conversation view's.
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override;
    tv::TVKeyCommandPtr mailboxSearchKeyCommand();
    tv::TVKeyCommandPtr mailboxFilterKeyCommand() const;
    void _mailboxSearchKeyCommandInvoked();
    void escKeyPressed();
    // Action names as the key commands carry them (e.g. "escKeyPressed:").
    bool respondsToKeyCommandAction(std::string_view action) const override;
    bool canPerformActionWithSender(std::string_view action, const void* sender) override;
    std::shared_ptr<tv::TVResponder> targetForActionWithSender(std::string_view action, const void* sender) override;

    // ---- Search presentation and mailbox filters -------------------------------
    const MFSearchControllerRef& searchController() const { return searchController_; }
    const std::shared_ptr<MFAtomSearchBar>& atomSearchBar() const { return searchBar_; }
    bool isSearchActive() const { return isSearchActive_; }
    void setIsSearchActive(bool active) { isSearchActive_ = active; }
    bool shouldForceFocusOnSearchBar() const { return shouldForceFocusOnSearchBar_; }
    virtual bool _isMailboxContentSearchViewController() const { return false; }
    void _configureSearchWithTableView(tv::TVTableView& table);
    // A search with text survives the application's suspension: it is
    // recorded here and shown again when the list next appears.
    void _suspendSearchController();
    void _resumeSearchControllerAnimated(bool animated);
    void _clearSuspendedSearchState();
    bool wasSearchActive() const { return wasSearchActive_; }
    bool wasSearchBarFirstResponder() const { return wasSearchBarFirstResponder_; }
    static tv::TVFont _searchFieldFont();
    void _dismissSearchResults();
    bool _hasSearchText() const { return isSearching(); }
    const SourceSearchContextRef& searchContext() const { return searchContext_; }
    void setSearchContext(const SourceSearchContextRef& context);
    // The first date-received part of the search context's criterion.
    const mail::MFMessageCriterionRef& dateCriterion() const { return dateCriterion_; }
    void willPresentSearchController(MFSearchController& searchController) override;
    bool presentSearchController(MFSearchController& searchController) override;
    void didPresentSearchController(MFSearchController& searchController) override;
    void willDismissSearchController(MFSearchController& searchController) override;
    void didDismissSearchController(MFSearchController& searchController) override;
    bool isMailboxFilterAvailable() const { return filterViewModel_ != nullptr; }
    MFMailboxFilterStore& filterStore();
    void setFilterStore(std::shared_ptr<MFMailboxFilterStore> store) { filterStore_ = std::move(store); }
    const MFMailboxFilterViewModelPtr& filterViewModel() const { return filterViewModel_; }
    void setFilterViewModel(const MFMailboxFilterViewModelPtr& viewModel);
    void _setFilterForMailboxesSourceType(const std::vector<mail::MFMailboxUidRef>& mailboxes, uint64_t sourceType);
    // Mode 1: the filtered sources arrive on the main queue; 0: at once.
    void setupFilterViewModeObservablesWithMode(int64_t mode);
    void _handleMailboxFilterChanged(int64_t mode);
    void _handleMailboxSelectedFilterChanged(int64_t mode);
    void filterButtonPressed() { _toggleMailboxFilter(); }
    void _toggleMailboxFilter();
    void _enableMailboxFilter();
    void _disableMailboxFilter();
    void _sync_enableMailboxFilter();
    void _sync_disableMailboxFilter();
    void filterPickerButtonPressed();
    void mailboxFilterPickerViewControllerDidFinishPickingWithFilters(MFMailboxFilterPickerViewController& picker,
                                                                     const MFMailboxFilterArray& filters) override;
    // The toolbar's filter controls, made on first use.
    MFMailboxFilterBarButtonItemPtr filterButtonItem();
    tv::TVBarButtonItemPtr filterPickerButtonItem();
    const std::shared_ptr<MFMailboxFilterPickerControl>& filterPickerControl() const { return filterPickerControl_; }
    // The picker item's title: "FILTERS_CHOOSE", then the filters in use.
    void _updateFiltersPickerAccessibilityHUD();

protected:
    MailboxContentViewController();
    // What init does once the controller is made (subclasses' init too).
    static void _finishInit(const std::shared_ptr<MailboxContentViewController>& controller);

private:
    RestoreComposePresenter restoreComposePresenter_;
    std::set<tv::TVIndexPath> _modelRowsForTableRows(const MFSelectionIndexPathSet& rows);
    void observeNotifications();
    tv::TVBarButtonItemPtr newEditButton();
    void observeOnMainThread(const std::string& name, const void* object, void (MailboxContentViewController::*handler)());
    void mallDidChange();
    void selectRowOfMessage(const mail::MFLibraryMessageRef& message, bool scrollToVisible);
    bool splitViewIsExpanded() const;
    std::shared_ptr<MailboxContentViewController> self();
    void updateMailboxKindFlags(int32_t mailboxType);
    // Runs `work` now on the main thread, else posts it there (no waiting).
    void onMainThread(std::function<void()> work);
    uint64_t selectedMessageCount();
    // The rows a person sees picked: a conversation picked whole counts
    // once, however many messages it holds.
    uint64_t selectedRowCount();
    void rememberFocusedMessageID(const std::string& messageID);

    MessageMiniMallRef mall_;
    std::shared_ptr<MFConversationViewController> conversation_;
    bool searching_ = false;
    bool ignoringForDraftRefresh_ = false;
    bool preventScrollbarFlash_ = false;
    bool preventScroll_ = false;
    bool progressVisible_ = false;
    std::vector<std::string> searchAtoms_;

    std::shared_ptr<MCVCMallContext> mallContext_;
    std::shared_ptr<MailboxContentViewController> threadViewController_;
    std::vector<MiniMallSourceRef> unfilteredSources_;
    std::shared_ptr<mail::MFActivityMonitor> fetchActivityMonitor_;
    std::optional<tv::TVIndexPath> interactivelyDeletedIndexPath_;
    std::string fallbackTitle_;
    std::string searchPlaceholder_;
    uint64_t sourceType_ = 0;
    uint64_t numVisibleColumns_ = 1;
    int64_t addingSourcesCount_ = 0;
    bool shouldResetSources_ = false;
    bool isOutgoingMailbox_ = false;
    bool isDraftsMailbox_ = false;
    bool isOutbox_ = false;
    bool isTrashMailbox_ = false;
    bool isArchiveMailbox_ = false;
    bool isEditableMailbox_ = false;
    bool isInbox_ = false;
    bool anySourceSupportsSearch_ = false;
    bool isThreadedMCVC_ = false;
    bool savedContentOffsetIsValid_ = false;
    bool wasSearchActive_ = false;
    bool wasSearchBarFirstResponder_ = false;
    bool isRefreshing_ = false;
    bool isDeletingMessages_ = false;
    bool shouldFetchAfterFinishLaunching_ = false;
    bool viewIsVisible_ = false;
    bool allowLoadingMoreMessages_ = false;
    bool loadingMoreMessages_ = false;
    tv::TVPoint lastScrolledContentOffset_{};
    std::chrono::steady_clock::time_point nextAvailableLoadMore_{};
    tv::TVObservationRef contentOffsetObservation_;
    bool shouldClearCurrentMessage_ = false;
    bool shouldFadeOutSelectionOnDisappear_ = false;
    bool didFadeOutSelectionOnDisappear_ = false;
    bool shouldSelectInitialMessage_ = false;
    bool shouldForceFocusOnSearchBar_ = false;
    bool currentMessageOutsideSearchResults_ = false;
    bool willPop_ = false;
    bool isDismissing_ = false;
    bool observesStatusBar_ = false;
    bool observesProgressDidHide_ = false;
    double savedContentOffset_ = 0;
    mail::MFLibraryMessageRef initialMessageToDisplay_;
    std::shared_ptr<MFFlatExpandedMessageCollectionStrategy> expandedCollectionHelper_;
    std::map<std::string, std::string> commentCache_;
    runloop::TimerPtr fetchResumptionTimer_;
    bool useCompactRows_ = false;
    bool deselectingDeletedRow_ = false;
    bool isShowingSwipeDeleteConfirmation_ = false;
    tv::TVTableViewCellPtr quasiSelectedCell_;
    mail::MFMailMessageRef quasiSelectedMessage_;
    // What conversationViewControllerWillRemoveAllVisibleMessages found.
    mail::MFMailMessageRef nextAfterRemoval_;
    std::optional<tv::TVIndexPath> previouslySelectedIndexPath_;
    double lastSelectionFadeDuration_ = 0;
    std::shared_ptr<ThreadBannerView> bannerView_;
    std::shared_ptr<MFRelationshipAnnotationStrategy> relationshipAnnotationStrategy_;
    bool showRelatedMessages_ = false;
    bool observesUnreadCountChanges_ = false;
    bool splitViewScheduledDetailPresentation_ = false;
    bool inEditMode_ = false;
    std::weak_ptr<tv::TVBarButtonItem> deleteButtonView_;
    bool ignoringUserInteractionForDelete_ = false;
    bool deliveryQueueProcessing_ = false;
    bool _firstSourceHasMailbox() const;
    tv::TVBarButtonItemPtr searchEditButtonItem_;
    tv::TVBarButtonItemPtr multiEditButtonItem_, moveButtonItem_, markButtonItem_, composeButton_;
    std::shared_ptr<LongPressableButtonItem> deleteButtonItem_;
    std::vector<tv::TVBarButtonItemPtr> toolbarItems_;
    uint64_t outsideSearchResultsGeneration_ = 0;
    MailboxContentSelectionModelRef selectionModel_;
    // Continuation, previews, drag and drop.
    tv::TVUserActivityPtr userActivity_;
    prim::Ref<prim::Dictionary> mailboxBrowseActivityPayload_;
    std::shared_ptr<compose::MFMessageContentProgressLayer> progressView_;
    std::optional<tv::TVPoint> lastDropPreviewCenter_;
    uint64_t draftRefreshGeneration_ = 0;
    // The move screen.
    std::shared_ptr<MFTransferScreen> transferController_;
    std::shared_ptr<MFTransferStack> transferStackViewController_;
    std::shared_ptr<MCVCMovePresenter> movePresenter_;
    // The delegate of every move through the prediction: it opens the move screen.
    std::shared_ptr<MFTriageInteractionDelegate> _movePresenter();
    bool isMovingAllMessages_ = false;
    MFSearchControllerRef searchController_;
    std::shared_ptr<MFAtomSearchBar> searchBar_;
    std::shared_ptr<MFPreviewingContext> viewControllerPreviewing_;
    tv::TVKeyCommandPtr mailboxSearchKeyCommand_;
    std::weak_ptr<compose::MFMessageLoadingContext> moreMenuLoadingContext_;
    bool isSearchActive_ = false;
    SourceSearchContextRef searchContext_;
    mail::MFMessageCriterionRef dateCriterion_;
    std::shared_ptr<MFMailboxFilterStore> filterStore_;
    MFMailboxFilterViewModelPtr filterViewModel_;
    std::shared_ptr<mail::MFCancelationToken> filterObservableToken_;
    std::shared_ptr<MFMailboxFilterPickerControl> filterPickerControl_;
    MFMailboxFilterBarButtonItemPtr filterButtonItem_;
    tv::TVBarButtonItemPtr filterPickerButtonItem_;
};
using MailboxContentViewControllerRef = std::shared_ptr<MailboxContentViewController>;

// The first date-received part of a search's criterion, or none.
mail::MFMessageCriterionRef MFExtractedDateCriterion(const mail::MFMessageCriterionRef& criterion);

} // namespace tessel::quillon
