// MFConversationViewController: the reading view. It shows one conversation,
// or one message alone, as a column of message items in a collection view:
// collapsed rows and expanded messages, each expanded one hosting a message
// view controller. Its private list model (tag 3) has the conversation (or
// the message) as its only source; the model's row changes become batch
// updates that keep the message being read in place. Messages load one at a
// time on the priority loading queue, nearest the pinned message first, and
// a message whose body has been on screen for 0.66 s is marked read.
//
// The implementation is spread over units by concern: construction, data
// source, expansion, title and single messages here; loading and hosting
// (_loading), scrolling and position keeping (_scrolling), metrics,
// resizing and keyboard (_metrics), the list model and row updates
// (_row_updates), gestures and presentation (_gestures). Main thread.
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

#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/content/mf_message_view_controller_reuse_queue.h"
#include "mail/app/conversation/mf_attachment_showcase.h"
#include "mail/app/conversation/mf_caching_contact_store.h"
#include "mail/app/conversation/mf_collapsible_header_view.h"
#include "mail/app/conversation/mf_collection_view_paging_animator.h"
#include "mail/app/conversation/mf_conversation_assistant_context_provider.h"
#include "mail/app/conversation/mf_conversation_cell_configurator.h"
#include "mail/app/conversation/mf_conversation_cell_expansion_gesture_recognizer.h"
#include "mail/app/conversation/mf_conversation_current_visible_message_strategy.h"
#include "mail/app/conversation/mf_conversation_relaytask_coordinator.h"
#include "mail/app/conversation/mf_conversation_view_collection_view.h"
#include "mail/app/conversation/mf_conversation_view_flow_layout.h"
#include "mail/app/conversation/mf_conversation_view_navigation_animation_controller.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/conversation/mf_priority_loading_queue.h"
#include "mail/app/conversation/mf_text_selection_scroll_handler.h"
#include "mail/app/conversation/mf_transfer_screen.h"
#include "mail/app/conversation/no_selected_message_view.h"
#include "mail/app/conversation/mf_move_triage_interaction.h"
#include "mail/app/conversation/mf_swipable_collection_view_layout.h"
#include "mail/app/conversation/mf_triage_interaction.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/conversation/mf_arrow_controls_view.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "mail/app/conversation/mf_keyboard_avoidance.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/composesheet/mf_popover_manager.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/mailengine/support/mf_cancelation_token.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_collection_view.h"
#include "platform/touchviews/tv_collection_view_drag.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_popover_presentation_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFConversationViewController;

// The conversation view's log ("ConversationView").
const log::Logger& conversationViewLog();

inline constexpr const char* kMFMailConversationViewDidShow = "MFMailConversationViewDidShow";
inline constexpr const char* kMFMailConversationViewChildMessageViewDidDisplayContent =
    "MFMailConversationViewChildMessageViewDidDisplayContent";
inline constexpr const char* kMFMailConversationViewWillBeginDeleteAnimation = "MFMailConversationViewWillBeginDeleteAnimation";
inline constexpr const char* kMFMailConversationViewDidFinishDeleteAnimationNotification =
    "MFMailConversationViewDidFinishDeleteAnimationNotification";

// Settings notifications the controller follows.
inline constexpr const char* kMailApplicationDidChangeConversationOrder = "MailApplicationDidChangeConversationOrder";
inline constexpr const char* kMailApplicationDidChangeConversationViewIncludesRelatedMessages =
    "MailApplicationDidChangeConversationViewIncludesRelatedMessages";

// The usage-report origin of commands given in the conversation view.
inline constexpr int32_t kMFTriageInViewConversation = 3;

// How long a message's body stays on screen before it is marked read.
inline constexpr auto kMFAutomaticMarkAsReadDelay = std::chrono::milliseconds(660);
// Contexts requested around the reference or pinned message.
inline constexpr uint64_t kMFPreloadedMessageCount = 10;
inline constexpr uint64_t kMFPreloadedMessagesBefore = 5;


// The owner of the view (the message list), or the conversation view that
// pushed a single message. Everything but the advance is optional.
class MFConversationViewControllerDelegate {
public:
    virtual ~MFConversationViewControllerDelegate() = default;
    // Moves to the neighbouring conversation (-1 up, +1 down); answers
    // whether it could.
    virtual bool conversationViewControllerAdvanceToConversationInDirection(MFConversationViewController& controller,
                                                                            int64_t direction) = 0;
    virtual bool conversationViewControllerCanAdvanceToNextConversationWithDirection(
        MFConversationViewController& controller, int64_t direction) {
        (void)controller; (void)direction; return false;
    }
    virtual void conversationViewControllerWillRemoveAllVisibleMessages(
        MFConversationViewController& controller, const std::vector<mail::MFMailMessageRef>& messages) {
        (void)controller; (void)messages;
    }
    virtual void conversationViewControllerDidRemoveAllVisibleMessages(
        MFConversationViewController& controller, const std::vector<mail::MFMailMessageRef>& messages) {
        (void)controller; (void)messages;
    }
    // The messages a command on the reference message acts on (a thread
    // row's messages); none: no answer.
    virtual std::optional<std::vector<mail::MFMailMessageRef>> conversationViewControllerMessagesToActOnForReferenceMessage(
        MFConversationViewController& controller, const mail::MFMailMessageRef& reference) {
        (void)controller; (void)reference; return std::nullopt;
    }
    // The preview actions were asked for (a peek turned into a pop).
    virtual void didOrbOnMessageInConversationViewController(MFConversationViewController& controller) { (void)controller; }
    // None: no answer.
    virtual std::optional<std::string> titleForSingletonConversationViewController(MFConversationViewController& controller) {
        (void)controller; return std::nullopt;
    }
    virtual std::shared_ptr<tv::TVView> shrinkAnimationContainerViewForConversationViewController(
        MFConversationViewController& controller) {
        (void)controller; return nullptr;
    }
    virtual void selectInitialMessageForConversationViewController(MFConversationViewController& controller) {
        (void)controller;
    }
    virtual std::set<std::string> currentAlertContextsForConversationViewController(MFConversationViewController& controller) {
        (void)controller; return {};
    }
    virtual bool canUpdateBackgroundWallpaperVisibilityForConversationViewController(MFConversationViewController& controller) {
        (void)controller; return true;
    }
};

// The content-offset adjustment of a batch update in flight.
class _MFConversationViewUpdateContext {
public:
    static std::shared_ptr<_MFConversationViewUpdateContext> contextWithContentOffsetAdjustment(tv::TVPoint adjustment) {
        auto c = std::make_shared<_MFConversationViewUpdateContext>();
        c->contentOffsetAdjustment = adjustment;
        return c;
    }
    tv::TVPoint contentOffsetAdjustment{0, 0};
};

class MFConversationViewController : public tv::TVViewController,
                                     public MessageMiniMallObserver,
                                     public MFMessageViewControllerDelegate,
                                     public MFArrowControlsViewDelegate,
                                     public MFConversationViewControllerDelegate,
                                     public MFConversationViewCellSizeTrackerDelegate,
                                     public _MFConversationViewCollectionViewDelegate,
                                     public MFUserActivityProvider,
                                     public MFConversationCellConfiguratorDelegate,
                                     public MFConversationVisibleMessagesSource,
                                     public MFCollapsibleHeaderViewDelegate,
                                     public MFTriageInteractionDelegate,
                                     public MFMoveToPredictionTriageInteractionDelegate,
                                     public MFTransferStackControllerDelegate,
                                     public MFSwipableCollectionViewLayoutDelegate,
                                     public MFKeyCommandReacting,
                                     public MFAttachmentShowcaseDelegate,
                                     public tv::TVGestureRecognizerDelegate,
                                     public tv::TVCollectionViewDragDelegate,
                                     public tv::TVPopoverPresentationControllerDelegate,
                                     public contacts::CNContactViewControllerDelegate,
                                     public compose::MFPassthroughViewProvider,
                                     public tv::TVCollectionViewDataSource,
                                     public tv::TVCollectionViewDelegate,
                                     public MFKeyboardAvoidable {
public:
    using LoadingQueue = MFPriorityLoadingQueue<compose::MFMessageLoadingContext>;
    using LoadingComparator = LoadingQueue::Comparator;

    static std::shared_ptr<MFConversationViewController> init();

    // What lists a conversation's messages: the search area's conversation
    // source (search/conversation_source.h), which the shell installs at
    // start-up. While none is installed a conversation shows its reference
    // message alone, as it does for a message of no library. Main thread.
    using ConversationSourceMaker = std::function<MiniMallSourceRef(
        mail::MFMailMessageLibraryRef library, bool includeRelatedMessages, mail::MFLibraryMessageRef referenceMessage,
        std::vector<MiniMallSourceRef> primarySources)>;
    static void setConversationSourceMaker(ConversationSourceMaker maker);
    ~MFConversationViewController() override;
    std::string className() const override { return "MFConversationViewController"; }

    // ---- The reference message (the main entry) ----------------------------
    // A message that is not a library message is never shown as a
    // conversation; none shows the no-selection view.
    void setReferenceMessageShowAsConversationMessageSourcesAnimated(mail::MFMailMessageRef message, bool showAsConversation,
                                                                     std::vector<MiniMallSourceRef> messageSources,
                                                                     bool animated);
    // The same, alone or as a conversation, without sources of a list.
    void setReferenceMessageShowingSingleMessage(mail::MFLibraryMessageRef message, bool singleMessage) {
        setReferenceMessageShowAsConversationMessageSourcesAnimated(std::move(message), !singleMessage, {}, false);
    }
    mail::MFLibraryMessageRef referenceMessage() const;
    const mail::MFMailMessageRef& referenceMailMessage() const { return referenceMessage_; }
    bool shownAsConversation() const { return shownAsConversation_; }
    const std::vector<MiniMallSourceRef>& messageSources() const { return messageSources_; }
    bool isDisplayingSingleMessage() { return _isDisplayingSingleMessage(); }
    // The list model's messages, in row order.
    std::vector<mail::MFMailMessageRef> messages() { return _allMessages(); }
    // The message the toolbar acts on: the one being read.
    mail::MFLibraryMessageRef targetMessageForBarButtonTriage();
    const MessageMiniMallRef& mall() const { return mall_; }

    // ---- Set by the owner ----------------------------------------------------
    bool isPrimary() const { return isPrimary_; }
    void setIsPrimary(bool primary) { isPrimary_ = primary; }
    bool messagesShowSourceMailbox() const { return messagesShowSourceMailbox_; }
    void setMessagesShowSourceMailbox(bool shows) { messagesShowSourceMailbox_ = shows; }
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden) { toolbarHidden_ = hidden; }
    void setDelegate(const std::shared_ptr<MFConversationViewControllerDelegate>& d) { delegate_ = d; }
    std::shared_ptr<MFConversationViewControllerDelegate> delegate() const { return delegate_.lock(); }
    tv::TVPoint initialScrollOffset() const { return initialScrollOffset_; }
    void setInitialScrollOffset(tv::TVPoint offset) { initialScrollOffset_ = offset; }
    std::shared_ptr<MFConversationViewNavigationAnimationController> animationController() const { return animation_; }
    void setAnimationController(std::shared_ptr<MFConversationViewNavigationAnimationController> a) { animation_ = std::move(a); }
    // While a list row's peek shows it.
    bool isBeingPreviewed() const { return beingPreviewed_; }
    void setIsBeingPreviewed(bool previewed);

    // ---- Collaborators ---------------------------------------------------------
    uint64_t conversationSortOrder() const { return conversationSortOrder_; }
    void setConversationSortOrder(uint64_t order);
    // Before this time a scroll does not ask for older messages.
    std::chrono::steady_clock::time_point nextAvailableLoadMoreInterval() const { return nextAvailableLoadMoreInterval_; }
    const std::optional<std::string>& conversationSubject() const { return conversationSubject_; }
    const MFCachingContactStoreRef& contactStore() const { return contactStore_; }
    const MFMessageDisplayMetricsRef& displayMetrics() const { return displayMetrics_; }
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics);
    const MFConversationCellConfiguratorRef& cellConfigurator() const { return cellConfigurator_; }
    const std::shared_ptr<LoadingQueue>& loadingContextQueue() const { return loadingContextQueue_; }
    MFMessageViewControllerReuseQueue& messageViewControllerReuseQueue() { return reuseQueue_; }
    const std::shared_ptr<MFConversationRelaytaskCoordinator>& relaytaskCoordinator() const { return relaytask_; }
    const std::shared_ptr<MFConversationCurrentVisibleMessageStrategy>& currentVisibleMessageStrategy() const {
        return visibleStrategy_;
    }
    const std::shared_ptr<MFConversationAssistantContextProvider>& assistantContextProvider() const { return assistant_; }
    const std::shared_ptr<MFCollapsibleHeaderView>& conversationHeaderView() const { return headerView_; }
    const std::shared_ptr<NoSelectedMessageView>& noSelectedMessageView() const { return noSelectedView_; }
    bool shouldShowNoMessageSelectedView() const { return shouldShowNoMessageSelectedView_; }
    void setShouldShowNoMessageSelectedView(bool show) {
        if (show != shouldShowNoMessageSelectedView_) _doSetShouldShowNoMessageSelectedView(show);
    }
    // The collection view (loads the view first).
    std::shared_ptr<_MFConversationViewCollectionView> collectionView();
    const std::shared_ptr<MFSwipableCollectionViewLayout>& defaultConversationLayout() const { return conversationLayout_; }
    const MFConversationViewFlowLayoutRef& singleMessageLayout() const { return singleMessageLayout_; }
    const std::optional<tv::TVIndexPath>& pinnedIndexPath() const { return pinnedIndexPath_; }
    const std::shared_ptr<MFCollectionViewPagingAnimator>& pagingAnimator() const { return pagingAnimator_; }
    bool viewIsVisible() const { return viewIsVisible_; }
    bool scrollToReferenceMessageOnNextAppearance() const { return scrollToReferenceOnNextAppearance_; }
    // The single-message controller this one pushed last (tests).
    std::shared_ptr<MFConversationViewController> pushedSingleMessageController() const { return pushed_.lock(); }
    // Scrolls while a text selection is dragged near an edge; made on the
    // first selection change, dropped when the view goes.
    const std::shared_ptr<MFTextSelectionScrollHandler>& textSelectionScrollHandler() const {
        return textSelectionScrollHandler_;
    }

    // ---- Toolbar and triage (_toolbar) ------------------------------------------
    // Bar items, made on the first bar update and kept.
    const tv::TVBarButtonItemPtr& replyButtonItem() const { return replyButtonItem_; }
    const tv::TVBarButtonItemPtr& transferButtonItem() const { return transferButtonItem_; }
    void setTransferButtonItem(tv::TVBarButtonItemPtr item) { transferButtonItem_ = std::move(item); }
    const tv::TVBarButtonItemPtr& markButtonItem() const { return markButtonItem_; }
    // Trash or archive, remade when the archive preference changes.
    const std::shared_ptr<LongPressableButtonItem>& deleteButtonItem() const { return deleteButtonItem_; }
    const tv::TVBarButtonItemPtr& arrowControlsButtonItem() const { return arrowControlsButtonItem_; }
    // Mark, move, delete or archive, reply, compose.
    const std::vector<tv::TVBarButtonItemPtr>& defaultBarButtons() const { return defaultBarButtons_; }
    // What the navigation controller's toolbar shows for this controller.
    const std::vector<tv::TVBarButtonItemPtr>& toolbarItems() const { return toolbarItems_; }
    const tv::TVBarButtonItemPtr& doneButton() const { return doneButton_; }
    void setDoneButton(tv::TVBarButtonItemPtr item) { doneButton_ = std::move(item); }
    const std::shared_ptr<MFTransferScreen>& transferController() const { return transferController_; }
    const std::shared_ptr<MFMailboxPrediction>& mailboxPrediction() const { return mailboxPrediction_; }
    bool shouldShowToolbar() const { return shouldShowToolbar_; }
    bool shouldShowDisplayModeButton() const { return shouldShowDisplayModeButton_; }
    bool shouldShowNavigationArrows() const { return shouldShowNavigationArrows_; }
    bool shouldShowArchiveButton() const { return shouldShowArchiveButton_; }
    bool nextArrowPressAdvancesConversation() const { return nextArrowPressAdvancesConversation_; }

    // With the split view's display mode (2: all columns visible).
    void _updateBarButtonsAnimatedForce(bool animated, bool force);
    void _updateBarButtonsAnimatedWithDisplayModeForce(bool animated, int64_t displayMode, bool force);
    void _updateBarButtonsEnabled();
    bool _shouldShowArrowsForDisplayMode(int64_t displayMode);
    std::vector<tv::TVBarButtonItemPtr> _defaultBarButtonsWithFlexibleSpacingReverseOrder(bool flexible, bool reverse);
    tv::TVBarButtonItemPtr _flexibleSpaceBarButton();
    tv::TVBarButtonItemPtr _fixedSpaceBarButton();

    // The bar items' actions (sender: the item).
    void replyButtonTapped(const tv::TVBarButtonItemPtr& sender);
    void deleteButtonTapped(const tv::TVBarButtonItemPtr& sender);
    void deleteButtonLongPressed(const tv::TVBarButtonItemPtr& sender);
    void moveButtonTapped(const tv::TVBarButtonItemPtr& sender);
    void markButtonTapped(const tv::TVBarButtonItemPtr& sender);
    void done(const tv::TVBarButtonItemPtr& sender);
    void _doDeleteSelectedMessagesAskingConfirmationPresentationSourceButtonItem(bool askConfirmation,
                                                                                const tv::TVBarButtonItemPtr& item);
    // Performs the interaction; once performed, the conversation shrinks
    // into the item.
    void _shrinkMessagesToBarButtonWithInteraction(const tv::TVBarButtonItemPtr& item, const MFTriageInteractionRef& interaction);
    // The picture that shrinks while the shrink animation runs (tests).
    const std::shared_ptr<tv::TVView>& shrinkSnapshotView() const { return shrinkSnapshot_; }
    uint64_t shrinkAnimationCount() const { return shrinkCount_; }

    // What the commands act on.
    std::vector<mail::MFMailMessageRef> _messagesForBarButtonTriage();
    bool shouldArchiveByDefault();
    // The selected HTML of the message's expanded, visible cell; none
    // without a selection.
    std::optional<std::vector<std::string>> _getCurrentlySelectedMessageContentForMessage(const mail::MFMailMessageRef& message);
    void _clearSelectedMessageContentForMessage(const mail::MFMailMessageRef& message);

    // Arrows (-1 up, +1 down).
    const std::shared_ptr<MFArrowControlsView>& arrowControlsView();
    void arrowControlsViewDidTapButtonWithDirection(MFArrowControlsView& view, int64_t direction) override;
    void updateArrowControlsView();
    std::optional<tv::TVIndexPath> _nextMessageIndexWithDirection(int64_t direction);
    std::optional<tv::TVIndexPath> _nextIndexPathToSelectFromIndexPathWithDirection(const tv::TVIndexPath& path,
                                                                                    int64_t direction);
    // How often the paging animator bounced at an end (tests).
    uint64_t edgeBounceCount() const { return bounces_; }

    // Shows ahead the state a swipe in the list is about to give.
    void previewNewIndicatorForMessageTriageAction(const mail::MFMailMessageRef& message, uint64_t triageAction);
    tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction& interaction) override;
    void presentTransferUIWithMoveInteractionPredictionFromViewController(
        MFMoveToPredictionTriageInteraction& interaction, const std::shared_ptr<MFMailboxPrediction>& prediction,
        const tv::TVViewControllerPtr& viewController) override;
    tv::TVViewPtr snapshotViewOfCurrentlySelectedMailMessageForStackViewController(MFTransferStack&) override;
    mail::MFMailMessageRef currentlySelectedMailMessageForStackViewController(MFTransferStack&) override;
    // Performance tests: a reply without prompts, a delete without asking.
    void _testReplyForSelectedMessage();
    void _testDeleteSelectedMessage();

    // ---- Swipes, previews and key commands (_commands) ----------------------------
    std::vector<MFSwipeActionRef> swipableCollectionViewLayoutLeadingSwipeActionsForItemAtIndexPath(
        MFSwipableCollectionViewLayout& layout, const tv::TVIndexPath& indexPath) override;
    std::vector<MFSwipeActionRef> swipableCollectionViewLayoutTrailingSwipeActionsForItemAtIndexPath(
        MFSwipableCollectionViewLayout& layout, const tv::TVIndexPath& indexPath) override;
    void swipableCollectionViewLayoutWillBeginSwipeAtIndexPath(MFSwipableCollectionViewLayout& layout,
                                                              const tv::TVIndexPath& indexPath) override;
    MFTriageInteractionRef _triageInteractionForTriageActionWithMessagesIndexPath(
        uint64_t action, const std::vector<mail::MFMailMessageRef>& messages, const tv::TVIndexPath& indexPath);
    MFSwipeActionRef _swipeActionForTriageInteraction(const MFTriageInteractionRef& interaction);
    void _endEditingAnimated(bool animated);
    // The footer's button opens the message's row actions.
    void messageViewControllerDidTapRevealActionsButton(MFMessageViewController& vc) override;
    // The conversation view presents attachments and cards of its messages.
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageViewController(MFMessageViewController&) override {
        return self_<tv::TVViewController>();
    }
    std::shared_ptr<tv::TVViewController> presentingViewControllerForAttachmentShowcase(MFMessageAttachmentShowcase&) override {
        return self_<tv::TVViewController>();
    }

    // A preview action, or a group of them.
    struct PreviewActionItem {
        MFPreviewAction action;
        std::string groupTitle;
        std::vector<PreviewActionItem> groupActions;
        bool isGroup() const { return !groupTitle.empty(); }
    };
    std::vector<PreviewActionItem> previewActionItems();
    std::optional<MFPreviewAction> leadingPreviewAction();
    std::optional<MFPreviewAction> trailingPreviewAction();
    // Entries: an action value, or a group ("SubMenuTitle", "SubMenuItems").
    std::vector<PreviewActionItem> _previewActionsForTriageActionsExcludingActions(const prim::Ref<prim::Array>& actions,
                                                                                 const std::vector<uint64_t>& excluded);
    std::optional<MFPreviewAction> _previewActionForTriageActionWithMessagesForSwipe(
        uint64_t action, const std::vector<mail::MFMailMessageRef>& messages, bool forSwipe);
    // The shared list: reply, reply all, forward, the mark group, notify, mute, move.
    static const prim::Ref<prim::Array>& previewActionList();

    // The 12 commands, in code order, those the target allows.
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override;
    tv::TVKeyCommandPtr _keyCommandForCode(int64_t code);
    int64_t _codeForKeyCommand(const tv::TVKeyCommand* command);
    bool canPerformActionWithSender(std::string_view action, const void* sender) override;
    bool canPerformActionWithSenderTargetMessage(std::string_view action, const void* sender,
                                                 const mail::MFMailMessageRef& target);
    bool respondsToKeyCommandAction(std::string_view action) const override;
    void _replyShortcutInvoked(const tv::TVKeyCommand* sender);
    void _forwardShortcutInvoked(const tv::TVKeyCommand* sender);
    void _markAsJunkKeyCommandInvoked(const tv::TVKeyCommand* sender);
    void _flagMessageKeyCommandInvoked(const tv::TVKeyCommand* sender);
    void _markReadKeyCommandInvoked(const tv::TVKeyCommand* sender);
    void _navigateMessageDownKeyCommandInvoked(const tv::TVKeyCommand* sender);
    void _navigateMessageUpKeyCommandInvoked(const tv::TVKeyCommand* sender);
    void _pageKeyCommandInvoked(const tv::TVKeyCommand* sender);

    // ---- View life cycle ----------------------------------------------------------
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // ---- Data source and collection view delegate -----------------------------------
    int64_t collectionViewNumberOfItemsInSection(tv::TVCollectionView& cv, int64_t section) override;
    tv::TVCollectionViewCellPtr collectionViewCellForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                     const tv::TVIndexPath& indexPath) override;
    std::optional<tv::TVSize> collectionViewSizeForItemAtIndexPath(tv::TVCollectionView& cv,
                                                                   const tv::TVIndexPath& indexPath) override;
    void collectionViewWillDisplayCellForItemAtIndexPath(tv::TVCollectionView& cv, tv::TVCollectionViewCell& cell,
                                                         const tv::TVIndexPath& indexPath) override;
    void collectionViewDidEndDisplayingCellForItemAtIndexPath(tv::TVCollectionView& cv, tv::TVCollectionViewCell& cell,
                                                              const tv::TVIndexPath& indexPath) override;
    tv::TVPoint collectionViewTargetContentOffsetForProposedContentOffset(tv::TVCollectionView& cv,
                                                                         tv::TVPoint proposed) override;
    void scrollViewDidScroll(tv::TVCollectionView& cv) override;

    // ---- Expansion (the cell configurator's delegate) ---------------------------------
    std::string cellConfiguratorMessageIdAtIndexPath(MFConversationCellConfigurator& c, const tv::TVIndexPath& path) override;
    bool cellConfiguratorMessageAtIndexPathShouldBeExpanded(MFConversationCellConfigurator& c,
                                                            const tv::TVIndexPath& path) override;
    void cellConfiguratorDidConfigureCellAtIndexPath(MFConversationCellConfigurator& c, const MFConversationViewCellRef& cell,
                                                     const tv::TVIndexPath& path) override;
    void cellConfiguratorDidInvalidateConfigurationForCellsAtIndexPaths(
        MFConversationCellConfigurator& c, const std::optional<std::vector<tv::TVIndexPath>>& paths) override;
    double cellConfiguratorTargetHeightForExpandingCellAtIndexPath(MFConversationCellConfigurator& c,
                                                                  const tv::TVIndexPath& path) override;
    tv::TVSize cellConfiguratorAnimationOffsetForExpandingCellAtIndexPath(MFConversationCellConfigurator& c,
                                                                         const tv::TVIndexPath& path) override;
    // The press that expands a collapsed row (one slot for all instances).
    void _expansionRecognizerDidRecognize(MFConversationCellExpansionGestureRecognizer& recognizer);

    // ---- Size tracker, margins, visible messages, user activity ----------------------
    tv::TVSize defaultCellSizeForTracker(MFConversationViewCellSizeTracker& tracker) override;
    bool isDisplayingSingleMessageForTracker(MFConversationViewCellSizeTracker& tracker) override;
    tv::TVPoint initialScrollOffsetForTracker(MFConversationViewCellSizeTracker& tracker) override;
    double collectionViewFrameHeightForTracker(MFConversationViewCellSizeTracker& tracker) override;
    MFDirectionalEdgeInsets layoutMarginsForCollectionViewFrame(const tv::TVRect& frame) override;
    void collectionViewMarginsDidChange(const MFDirectionalEdgeInsets& insets) override;
    std::shared_ptr<tv::TVCollectionView> conversationCollectionView() override;
    tv::TVRect conversationVisibleBounds() override;
    int64_t conversationSortOrder() override { return static_cast<int64_t>(conversationSortOrder_); }
    std::shared_ptr<tv::TVScrollView> hostScrollViewForCollapsibleHeader(MFCollapsibleHeaderView& header) override;
    tv::TVUserActivityPtr userActivity() override { return userActivity_; }
    void setUserActivity(const tv::TVUserActivityPtr& activity) override { userActivity_ = activity; }

    // ---- Message view controller delegate (loading and hosting) -----------------------
    void messageViewControllerDidFinishFirstPaint(MFMessageViewController& vc) override;
    void messageViewControllerDidDisplayContent(MFMessageViewController& vc) override;
    void messageViewControllerDidFinishRenderingWithHeight(MFMessageViewController& vc, double height) override;
    void messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(MFMessageViewController& vc,
                                                                            tv::TVPoint collapsed,
                                                                            tv::TVPoint expanded) override;
    void messageViewControllerDidTapToExpand(MFMessageViewController& vc) override;
    void messageViewControllerDidChangeSelectedHTML(MFMessageViewController& vc, const std::string& html) override;
    void messageViewControllerContentViewDidEndZoomingMessageWithOffset(MFMessageViewController& vc,
                                                                       tv::TVPoint offset) override;
    mail::MFMailMessageRef messageViewControllerMostRecentAncestorMessageForMessage(
        MFMessageViewController& vc, const mail::MFMailMessageRef& message) override;
    std::string messageViewControllerDisplayNameForEmailAddressAbbreviated(MFMessageViewController& vc,
                                                                           const std::string& address,
                                                                           bool abbreviated) override;

    // ---- The pushed single message's delegate ----------------------------------------
    bool conversationViewControllerAdvanceToConversationInDirection(MFConversationViewController& controller,
                                                                    int64_t direction) override;
    bool conversationViewControllerCanAdvanceToNextConversationWithDirection(MFConversationViewController& controller,
                                                                            int64_t direction) override;
    void conversationViewControllerWillRemoveAllVisibleMessages(
        MFConversationViewController& controller, const std::vector<mail::MFMailMessageRef>& messages) override;
    std::optional<std::string> titleForSingletonConversationViewController(MFConversationViewController& controller) override;
    std::shared_ptr<tv::TVView> shrinkAnimationContainerViewForConversationViewController(
        MFConversationViewController& controller) override;

    // ---- List model observer ------------------------------------------------------------
    void miniMallMessageCountWillChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) override;
    void miniMallStartFetch(const MessageMiniMallNotification&) override {}
    void miniMallFinishedFetch(const MessageMiniMallNotification&) override {}
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification& notification) override;
    void miniMallDidLoadMessages(const MessageMiniMallNotification& notification) override;
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification&) override {}
    void miniMallDidFinishSearch(const MessageMiniMallNotification&) override {}

    // ---- Operations the other concerns share ------------------------------------------------
    mail::MFMailMessageRef _messageAtIndexPath(const tv::TVIndexPath& path);
    std::optional<tv::TVIndexPath> _indexPathForReferenceMessage();
    bool _messageIsReferenceMessage(const mail::MFMailMessageRef& message) const;
    bool _isDisplayingSingleMessage();
    MFConversationViewCellRef _cellForMessage(const mail::MFMailMessageRef& message);
    std::vector<mail::MFMailMessageRef> _allMessages();
    void _updateEverything();
    void _updateLayout();
    void _updateTitle();
    void _updateBackground();
    void _updateWallpaperBackgroundVisibility();
    bool _shouldShowConversationHeader();
    void _doSetShouldShowNoMessageSelectedView(bool show);
    double _itemSpacing();
    double _minimumItemHeight();
    bool _isTabletIdiom();
    // Whether the accounts provider shows any account to pick a message from.
    static bool _hasDisplayedAccounts();
    void _showSingleMessageAnimationOffsetInitialScrollOffset(const mail::MFMailMessageRef& message,
                                                              tv::TVPoint animationOffset, tv::TVPoint initialScrollOffset);
    static std::string messageIdentifierForInfo(const mail::MFMessageInfoRef& info);

    // ---- Sources, comparators, row updates -----------------------------------------------------
    void _updateSources();
    MiniMallSourceRef _sourceForSingleMessage(const mail::MFMailMessageRef& message);
    void _updateMallComparatorWithSortOrder(uint64_t order);
    void _updateConversationSortOrder();
    void _updateIncludeRelatedMessages();
    mail::MFMessageInfoComparator _duplicatePreferenceComparator();
    static MessageMiniMallGrowthThresholdComparator growthThresholdComparatorForSortOrder(uint64_t order);
    static std::set<int64_t> indexSetForRowsFromIndexPathsSection(const std::set<tv::TVIndexPath>& paths, int64_t section);
    void _hideRemovedSingleMessageCellIfInRemovedIndexPaths(const std::set<tv::TVIndexPath>& paths);
    const std::shared_ptr<_MFConversationViewUpdateContext>& currentUpdateContext() const { return updateContext_; }

    // ---- Loading, hosting and automatic mark-as-read ------------------------------------------
    compose::MFMessageLoadingContextRef _messageLoadingContextForMessage(const mail::MFMailMessageRef& message);
    LoadingComparator priorityLoadingComparatorForPinnedMessage(const mail::MFMailMessageRef& message);
    void _setLoadingComparatorAroundMessage(const mail::MFMailMessageRef& message);
    void _resetLoadingContext();
    void _preloadMessagesAdjacentToMessage(const mail::MFMailMessageRef& message);
    // A subclass may configure its cells in its own way.
    virtual void _configureCellAtIndexPathLoadingContextCollapseQuotedContent(
        const std::shared_ptr<MFExpandedMessageCell>& cell, const tv::TVIndexPath& path,
        const compose::MFMessageLoadingContextRef& context, bool collapseQuotedContent);
    template <class Receiver>
    void _setFlagsForMessageAtIndexPathFlagReceiver(const mail::MFMailMessageRef& message, const tv::TVIndexPath& path,
                                                    Receiver& receiver) {
        uint64_t flags = 0, conversationFlags = 0;
        _flagsForMessageAtIndexPath(message, path, &flags, &conversationFlags);
        receiver.setMessageFlagsConversationFlags(flags, conversationFlags);
    }
    void _flagsForMessageAtIndexPath(const mail::MFMailMessageRef& message, const tv::TVIndexPath& path, uint64_t* flags,
                                     uint64_t* conversationFlags);
    bool _shouldShowMailboxForMessage(const mail::MFMailMessageRef& message);
    uint64_t _headerDisplayOptionsForMessageDisplayedAsSingleMessage(const mail::MFMailMessageRef& message, bool single);
    bool _shouldAutomaticallyCollapseQuotedContentForCellAtIndex(int64_t row);
    mail::MFMailMessageRef _mostRecentAncestorMessageForMessage(const mail::MFMailMessageRef& message);
    bool _shouldAutomaticallyMarkAsReadMessage(const mail::MFMailMessageRef& message);
    void scheduleAutomaticMarkAsReadForMessage(const mail::MFMailMessageRef& message);
    void cancelAutomaticMarkAsReadForMessage(const mail::MFMailMessageRef& message);
    void invalidateAutomaticMarkAsReadForAllMessages();
    void disableAutomaticMarkAsReadForMessages(const std::vector<mail::MFMailMessageRef>& messages);
    bool automaticMarkAsReadIsDisabledForMessage(const mail::MFMailMessageRef& message) const {
        return message && disabledMarkAsReadMessageHashes_ && disabledMarkAsReadMessageHashes_->count(message->messageIDHash());
    }
    bool hasPendingAutomaticMarkAsReadForMessage(const mail::MFMailMessageRef& message) const;

    // ---- Scrolling and position keeping -------------------------------------------------------
    void setPinnedIndexPath(std::optional<tv::TVIndexPath> path);
    std::optional<tv::TVIndexPath> _indexPathForTopMostVisibleRow();
    void _scrollToReferenceMessage();
    void _scrollToItemAtIndexPathAnimatedPin(const tv::TVIndexPath& path, bool animated, bool pin);
    std::optional<tv::TVCollectionViewLayoutAttributes> _layoutAttributesForItemAtIndexPath(const tv::TVIndexPath& path);
    double _autoscrollAdjustment();
    void _updateBottomPadding();
    void _updateBottomPaddingWithLastItemHeight(double height);
    void _setBottomPadding(double padding);
    double bottomPadding() const { return bottomPadding_; }
    void _shrinkBottomPaddingIfNecessary();
    void _attemptLoadMissingMessages();
    std::optional<tv::TVIndexPath> _oldestIndexPath();
    const std::shared_ptr<MFCollectionViewPagingAnimator>& _ensurePagingAnimator();
    void scrollViewDidScrollToTop();
    void scrollViewWillBeginDragging();
    // `targetContentOffset` is where the drag would come to rest; it may be
    // moved. Null: at the current offset.
    void scrollViewWillEndDraggingWithVelocity(tv::TVPoint velocity, tv::TVPoint* targetContentOffset = nullptr);
    void scrollViewDidEndDecelerating();
    void scrollViewDidEndDraggingWillDecelerate(bool decelerate);
    std::string _currentSizeMetadataKey();
    double _expectedCellWidth();
    bool userDidCollapseBottomPadding() const { return userDidCollapseBottomPadding_; }

    // ---- Metrics, resizing, keyboard ----------------------------------------------------------
    tv::TVEdgeInsets _calculateCollectionViewInsets();
    void _updateCollectionViewMargins();
    void _updateDisplayMetrics();
    void prepareForResizing() { setResizingState(1); }
    void beginResizing() { setResizingState(2); }
    void endResizing() { setResizingState(0); }
    int64_t resizingState() const { return resizingState_; }
    void setResizingState(int64_t state);
    void keyboardAvoidanceAdjustForOverlap(double overlap);
    // The shared keyboard-avoidance controller's view of this one, while on screen.
    std::shared_ptr<tv::TVView> viewForKeyboardAvoidance(MFKeyboardAvoidance& controller) override;
    std::shared_ptr<tv::TVViewControllerTransitionCoordinator> transitionCoordinatorForKeyboardAvoidance(
        MFKeyboardAvoidance& controller) override;
    void keyboardAvoidanceAdjustForOverlap(MFKeyboardAvoidance& controller, double overlap) override;
    double adjustmentForKeyboard() const { return adjustmentForKeyboard_; }
    bool wantsBarHidingWhenVerticallyCompact() { return !_shouldShowConversationHeader(); }
    void traitCollectionDidChange(const tv::TVTraitCollection* previous) override;
    void viewWillTransitionToSizeWithTransitionCoordinator(tv::TVSize size,
                                                          tv::TVViewControllerTransitionCoordinator& coordinator) override;
    // True only during a size transition.
    bool isRotating() const { return isRotating_; }
    // While the size changes, cells do not group their opacity (they would
    // flatten and fade as one picture): off for the visible cells now and
    // for cells that start displaying meanwhile, on again after.
    void _toggleCellsGroupOpacityDuringRotationWithCoordinator(tv::TVViewControllerTransitionCoordinator& coordinator);
    void _toggleCellGroupOpacityIfNeededDisplaying(tv::TVCollectionViewCell& cell, bool displaying);

    // ---- Gestures, drag and drop, presentation, alert suppression -----------------------------
    static constexpr const char* kUsedInteractivePopGestureKey =
        "com.corvex.quillon.conversationView.usedInteractivePopGesture";
    // The pan that pops a pushed single message, made on its first appearance.
    const std::shared_ptr<tv::TVPanGestureRecognizer>& popRecognizer() const { return popRecognizer_; }
    const std::shared_ptr<MFConversationCellExpansionGestureRecognizer>& cellExpansionRecognizer() const {
        return cellExpansionRecognizer_;
    }
    bool gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        const tv::TVGestureRecognizer& recognizer, const tv::TVGestureRecognizer& other) const override;
    void popGestureDidRecognize(tv::TVPanGestureRecognizer& recognizer);
    // One item per message of the row, named by its subject; none for a row
    // without messages.
    struct DragItem {
        mail::MFMailMessageRef message;
        std::string suggestedName;
    };
    std::optional<std::vector<DragItem>> _dragItemsForItemAtIndexPath(const tv::TVIndexPath& path);
    // 0 no account, 1 the user's, 2 a managed account's.
    int64_t _collectionViewDataOwnerForItemAtIndexPath(const tv::TVIndexPath& path);
    // The collection view's drag delegate: a press held on a row lifts its
    // messages, the first item carrying a move of them all, unless the row's
    // cell refuses a drag where the finger is.
    std::vector<tv::TVDragItemPtr> collectionViewItemsForBeginningDragSessionAtIndexPath(
        tv::TVCollectionView& cv, const tv::TVDragSession& session, const tv::TVIndexPath& indexPath) override;
    std::vector<tv::TVDragItemPtr> collectionViewItemsForAddingToDragSessionAtIndexPathPoint(
        tv::TVCollectionView& cv, const tv::TVDragSession& session, const tv::TVIndexPath& indexPath,
        tv::TVPoint point) override;
    std::optional<tv::TVDragPreviewParameters> collectionViewDragPreviewParametersForItemAtIndexPath(
        tv::TVCollectionView& cv, const tv::TVIndexPath& indexPath) override;
    int64_t _collectionViewDataOwnerForDragSessionAtIndexPath(tv::TVCollectionView& cv, const tv::TVDragSession& session,
                                                              const tv::TVIndexPath& indexPath) override;
    // The row's items for a touch at a point of the collection view, none
    // where its cell refuses a drag.
    std::vector<tv::TVDragItemPtr> _dragItemsForItemAtIndexPathTouch(tv::TVCollectionView& cv,
                                                                     const tv::TVIndexPath& indexPath,
                                                                     tv::TVPoint pointInView);
    // A press lifts a drag only after this long, so that it first highlights
    // the row for expansion.
    static constexpr double kDragLiftDelay = 0.57;
    static tv::TVRect _defaultSourceRectForView(const tv::TVView& view);
    // Contact cards from address atoms, as popovers pointing at the atom.
    // A message view reports the tapped atom with the card it made.
    void messageViewControllerDidTapAddressAtomContactViewController(
        MFMessageViewController& vc, const std::shared_ptr<tv::TVView>& atom,
        const std::shared_ptr<contacts::CNContactViewController>& card) override;
    void _displayViewControllerFromAtomAnimated(const tv::TVViewControllerPtr& vc, const std::shared_ptr<tv::TVView>& atom,
                                                bool animated);
    // Wrapped in a navigation controller unless it is one; a zero source
    // rectangle points at the upper half of the view.
    void _showModalViewControllerFromViewSourceRectAnimatedCompletion(const tv::TVViewControllerPtr& vc,
                                                                      const std::shared_ptr<tv::TVView>& view,
                                                                      tv::TVRect sourceRect, bool animated,
                                                                      std::function<void()> completion);
    // A popover shown from here goes (without animation) before the next
    // presentation comes.
    void presentViewControllerAnimatedCompletion(const std::shared_ptr<tv::TVViewController>& vc, bool animated,
                                                 std::function<void()> completion = {}) override;
    const tv::TVBarButtonItemPtr& contactLeftDoneButton();
    void _dismissPopover();
    void contactViewControllerDidCompleteWithContact(contacts::CNContactViewController& card,
                                                     const contacts::CNContactRef& contact) override;
    // The presentation of `presented` adapts to a style (0 full screen, 2
    // form sheet, -1 none): the contact card in it gets its done item.
    void presentationControllerWillPresentWithAdaptiveStyle(const tv::TVViewControllerPtr& presented, int64_t style);
    void popoverPresentationControllerDidDismissPopover(tv::TVPopoverPresentationController&) override {}
    // The mark and reply items' views, and the delete item's when deleting
    // asks first: touchable beside a popover on the tablet.
    std::vector<std::shared_ptr<tv::TVView>> passthroughViews() override;
    // The conversation's reference, so that new mail of it is not announced.
    std::optional<std::set<std::string>> mf_suppressedApplicationContexts();
    std::set<std::string> mf_currentApplicationContexts();

protected:
    // A subclass makes itself as init() does: constructed, then set up.
    MFConversationViewController();
    void setUp_();

private:
    template <class T>
    std::shared_ptr<T> self_() {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }
    void _fontMetricCacheDidInvalidate();
    void _splitViewDisplayModeDidChange(int64_t displayMode);
    // Detaches and queues the cell's message view controller; a cell the
    // collection view keeps for the keyboard gets its item's place first.
    void _dropMessageViewControllerOfCell(MFExpandedMessageCell& cell, tv::TVCollectionView* collectionView);
    tv::TVRect _visibleBodyRectOfCell(MFConversationViewCell& cell);

    // Content and collaborators.
    MessageMiniMallRef mall_;
    mail::MFMailMessageRef referenceMessage_;
    bool shownAsConversation_ = false;
    std::vector<MiniMallSourceRef> messageSources_;
    uint64_t conversationSortOrder_ = 0;
    std::optional<std::string> conversationSubject_;
    std::weak_ptr<MFConversationViewControllerDelegate> delegate_;
    MFCachingContactStoreRef contactStore_;
    MFMessageDisplayMetricsRef displayMetrics_;
    std::shared_ptr<MFConversationCurrentVisibleMessageStrategy> visibleStrategy_;
    std::shared_ptr<MFConversationRelaytaskCoordinator> relaytask_;
    std::shared_ptr<MFConversationAssistantContextProvider> assistant_;
    MFConversationCellConfiguratorRef cellConfigurator_;
    std::shared_ptr<_MFConversationViewCollectionView> conversationView_;
    std::shared_ptr<MFSwipableCollectionViewLayout> conversationLayout_;
    MFConversationViewFlowLayoutRef singleMessageLayout_;
    std::shared_ptr<MFCollapsibleHeaderView> headerView_;
    std::shared_ptr<NoSelectedMessageView> noSelectedView_;
    std::shared_ptr<MFCollectionViewPagingAnimator> pagingAnimator_;
    std::map<mail::MFMailMessageRef, compose::MFMessageLoadingContextRef> loadingContextCache_;
    std::map<mail::MFMailMessageRef, mail::MFMailMessageRef> mostRecentAncestorCache_; // none: looked up, not found
    std::shared_ptr<mail::MFScheduler> loadingScheduler_;
    std::shared_ptr<LoadingQueue> loadingContextQueue_;
    MFMessageViewControllerReuseQueue reuseQueue_;
    std::shared_ptr<_MFConversationViewUpdateContext> updateContext_;
    std::optional<tv::TVIndexPath> pinnedIndexPath_;
    tv::TVPoint initialScrollOffset_{0, 0};
    tv::TVPoint layoutInvalidationContentOffset_{0, 0};
    std::chrono::steady_clock::time_point nextAvailableLoadMoreInterval_{};
    double bottomPadding_ = 0;
    double adjustmentForKeyboard_ = 0;
    std::map<mail::MFMailMessageRef, std::shared_ptr<mail::MFCancelationToken>> delayedReadCancelables_;
    std::optional<std::set<int64_t>> disabledMarkAsReadMessageHashes_;
    std::optional<tv::TVIndexPath> removedSingleMessageIndexPath_;
    std::shared_ptr<MFConversationViewNavigationAnimationController> animation_;
    std::weak_ptr<MFConversationViewController> pushed_;
    std::shared_ptr<MFTextSelectionScrollHandler> textSelectionScrollHandler_;
    std::shared_ptr<MFConversationCellExpansionGestureRecognizer> cellExpansionRecognizer_;
    std::shared_ptr<tv::TVPanGestureRecognizer> popRecognizer_;
    tv::TVBarButtonItemPtr contactLeftDoneButton_;
    tv::TVUserActivityPtr userActivity_;
    std::vector<std::shared_ptr<MFMessageContentView>> resizingContentViews_;
    int64_t resizingState_ = 0;
    uint64_t bounces_ = 0;

    // Toolbar and triage.
    void _configureInteractionForUsage(MFTriageInteraction& interaction, bool fromSwipeMenu, int32_t gesture);
    // An action sheet without title, with its cancel action.
    static std::shared_ptr<tv::TVAlertController> _actionSheet();
    // Read, flag, delete, archive or junk over the messages; none for other actions.
    MFTriageInteractionRef _markingInteractionForTriageActionWithMessages(uint64_t action,
                                                                         const std::vector<mail::MFMailMessageRef>& messages);
    void _presentSheetFromSource(const std::shared_ptr<tv::TVAlertController>& sheet, const std::shared_ptr<tv::TVView>& source);
    compose::MFMessageLoadingContextRef _referenceLoadingContext();
    // The view an item shows in: its own, else the bar's that shows it.
    std::shared_ptr<tv::TVView> _viewForBarButtonItem(const tv::TVBarButtonItemPtr& item);
    void _excludeFromAutomaticMarkAsRead(const MFTriageInteraction& interaction);
    tv::TVBarButtonItemPtr replyButtonItem_, transferButtonItem_, markButtonItem_, arrowControlsButtonItem_, leftSpaceItem_,
        doneButton_, spacer_;
    std::shared_ptr<LongPressableButtonItem> deleteButtonItem_;
    std::shared_ptr<MFArrowControlsView> arrowControlsView_;
    std::vector<tv::TVBarButtonItemPtr> defaultBarButtons_, toolbarItems_;
    std::shared_ptr<MFTransferScreen> transferController_;
    std::shared_ptr<mail::MFCancelationToken> barButtonConnectivityCancelable_;
    std::shared_ptr<MFMailboxPrediction> mailboxPrediction_;
    std::shared_ptr<tv::TVView> shrinkSnapshot_;
    uint64_t shrinkCount_ = 0;
    bool shouldShowToolbar_ = false;
    bool shouldShowDisplayModeButton_ = false;
    bool shouldShowNavigationArrows_ = false;
    bool shouldShowArchiveButton_ = false;
    bool nextArrowPressAdvancesConversation_ = false;

    // Key commands, made on first use.
    mutable std::vector<tv::TVKeyCommandPtr> keyCommands_;
    uint64_t loadedMessagesGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Booleans.
    bool isPrimary_ = false;
    bool beingPreviewed_ = false;
    bool messagesShowSourceMailbox_ = false;
    bool toolbarHidden_ = false;
    bool shouldShowNoMessageSelectedView_ = false;
    // Flags.
    bool scrollToReferenceOnNextAppearance_ = false;
    bool isUpdatingSources_ = false;
    bool userDidCollapseBottomPadding_ = false;
    bool viewIsVisible_ = false;
    bool includeRelatedMessages_ = false;
    bool viewIsDisappearing_ = false;
    bool isRotating_ = false;
    bool wasBeingPreviewed_ = false;
};
using MFConversationViewControllerRef = std::shared_ptr<MFConversationViewController>;

} // namespace tessel::quillon
