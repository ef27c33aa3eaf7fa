/*
 * Feeds a StackController with one card per message and keeps the loading state behind those
 * cards. displayStackedViewsForMessagesAnimated rebuilds loadingContexts_, the list that the
 * cards, the title count and stackedMessages all read, and then hands the messages to the stack
 * controller. The stack controller calls back for a view, for whether its data is loaded, and for
 * a load, which runs on messageLoadQueue_ and reports on the main queue by notification. Its
 * will-start callback has to come before it asks for the default card, because that is where the
 * snapshot is made; its did-stop callback drops the snapshot and runs the pending removal
 * completion.
 */
#include "mail/app/scenes/transfer/mf_transfer_stack_view_controller.h"

#include <algorithm>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_display_metrics.h"
#include "mail/app/content/mf_message_header_message_info_block.h"
#include "mail/app/content/mf_conversation_item_header_block.h"
#include "mail/app/conversation/mf_participant_header_parts.h"
#include "mail/app/list/mf_bar_button_items.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/conversation/transfer_options.h"
#include "platform/cardfile/cardfile.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"

namespace tessel::quillon {

namespace {

// Images of remote content stay off on a card.
constexpr int64_t kCardMessageBlockingReason = 4;
constexpr int64_t kCardHeaderDisplayOptions = 1;
constexpr double kDefaultCardColorSeconds = 0.6;
constexpr double kRemoveSeconds = 0.3;
const tv::TVColor kBarBackdropColor = tv::TVColor::colorWithRedGreenBlueAlpha(0.94, 0.94, 0.96, 1);

// The cast is unchecked. It holds because the items this class hands to the stack controller all
// start out as mail messages, so nothing of another type may be put on this stack.
mail::MFMailMessageRef messageOfItem(const StackItem& item) {
    return std::static_pointer_cast<mail::MFMailMessage>(item);
}

// Gives 0 when the controller is in no navigation controller, so the card area then starts right
// below the safe area.
double navigationBarHeight(const tv::TVViewController& controller) {
    auto nav = controller.navigationController();
    return nav ? nav->navigationBar()->frame().size.height : 0;
}

} // namespace

// ---- Card views --------------------------------------------------------------------------------

MFStackWrapperView::MFStackWrapperView(const tv::TVRect& frame, compose::MFMessageLoadingContextRef context)
    : tv::TVView(frame), loadingContext_(std::move(context)) {
    setClipsToBounds(true);
    setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
}

// The view takes the wrapper's size once, here. Afterwards only its side margins flex, so it keeps
// its width and stays centred when the wrapper grows or shrinks with its superview.
void MFStackWrapperView::addWrappedView(const tv::TVViewPtr& view) {
    view->setFrame(bounds());
    view->setAutoresizingMask(tv::TVViewAutoresizingFlexibleLeftMargin | tv::TVViewAutoresizingFlexibleRightMargin);
    addSubview(view);
}

// ---- The controller ----------------------------------------------------------------------------

MFTransferStackViewController::MFTransferStackViewController()
    : stackController_(std::make_shared<StackController>()),
      messageLoadQueue_(dispatch::Queue::create(kMessagePreviewQueueName)) {
    // The stack controller is given plain pointers to this object, and stackController() lets
    // others share ownership of it. The destructor therefore has to clear both pointers, or a
    // stack controller that outlives this object would call into freed memory.
    stackController_->setDelegate(this);
    stackController_->setDataSource(this);
}

MFTransferStackViewController::~MFTransferStackViewController() {
    *alive_ = false;
    // Loads still waiting in the queue see their flag set and return before doing any work.
    for (auto& [message, token] : cancellationTokens_) token->store(true);
    stackController_->setDelegate(nullptr);
    stackController_->setDataSource(nullptr);
}

const std::shared_ptr<contacts::CNContactStore>& MFTransferStackViewController::contactStore() {
    // Created on first use, so a store passed to setContactStore beforehand is used instead and no
    // default one is made.
    if (!contactStore_) contactStore_ = std::make_shared<contacts::CNContactStore>(cardfile::CrdCardfileCreateWithOptions(0));
    return contactStore_;
}

std::vector<mail::MFMailMessageRef> MFTransferStackViewController::stackedMessages() const {
    // Read from the contexts and not from the stack controller, so the answer is also right while
    // the split view is collapsed and no cards have been handed over.
    std::vector<mail::MFMailMessageRef> messages;
    for (const auto& [message, context] : loadingContexts_) messages.push_back(message);
    return messages;
}

std::string MFTransferStackViewController::titleKeyForTransferOptionsCount(uint64_t options, size_t count) {
    // Move is tested first and wins over the archive and trash options. With the move option, a
    // count of 1 gives the single-message title even without the single-message option, while a
    // count of 0 or 3 gives the plural one.
    if (options & kTransferOptionMove) {
        if ((options & kTransferOptionSingleMessage) || count == 1) return "SINGLE_MESSAGE_MOVE_TITLE";
        return "MULTIPE_MESSAGES_MOVE_TITLE";
    }
    if (options & kTransferOptionArchivesByDefault) return "MESSAGE_SELECTION_ARCHIVE_TITLE";
    if (options & kTransferOptionDeleteMovesToTrash) return "MESSAGE_SELECTION_TRASH_TITLE";
    return "MESSAGE_SELECTION_TITLE";
}

void MFTransferStackViewController::displayStackedViewsForMessagesAnimated(const std::vector<mail::MFMailMessageRef>& messages,
                                                                           bool) {
    // Builds the new list beside the old one so that existing contexts can be carried over. Null
    // entries are skipped and a repeated message keeps its first place: A, null, B, A becomes A,
    // B. Messages are compared by pointer, so two objects for the same mail count as two cards.
    std::vector<std::pair<mail::MFMailMessageRef, compose::MFMessageLoadingContextRef>> next;
    for (const auto& message : messages) {
        if (!message) continue;
        if (std::any_of(next.begin(), next.end(), [&](const auto& e) { return e.first == message; })) continue;
        auto kept = std::find_if(loadingContexts_.begin(), loadingContexts_.end(), [&](const auto& e) { return e.first == message; });
        // A message already on the stack keeps its context: no reload.
        next.emplace_back(message, kept != loadingContexts_.end() ? kept->second
                                                                   : std::make_shared<compose::MFMessageLoadingContext>(message));
    }
    // Contexts of messages missing from the new list are let go here. The list has to be in place
    // before updateStackController, which reads it, and before the view callbacks, which look
    // contexts up in it.
    loadingContexts_ = std::move(next);
    updateStackController();
}

bool MFTransferStackViewController::isStackControllerVisible() const {
    auto split = splitViewController();
    return split && !split->isCollapsed();
}

// Returning early loses nothing: the contexts stay in loadingContexts_, and viewWillAppear calls
// this again.
void MFTransferStackViewController::updateStackController() {
    // The edit-mode stack sits in a split view; so does the move screen's.
    // Collapsed (a narrow screen), there is no room for it.
    if (!isStackControllerVisible()) return;
    std::vector<StackItem> items;
    for (const auto& [message, context] : loadingContexts_) items.push_back(message);
    stackController_->displayStackedViewsForItemsAnimated(std::move(items), true);
}

void MFTransferStackViewController::removeStackedViewsAnimatedCompletion(bool animated, const std::function<void()>& completion) {
    // With no cards there is nothing to wait for, so the completion runs at once, before this
    // method returns.
    if (!stackController_->hasStackedItems()) {
        if (completion) completion();
        return;
    }
    // Stored before the removal starts, because stackControllerDidStopStackingViews is what runs
    // it and must find it there.
    removeStackedViewsCompletion_ = completion;
    std::weak_ptr<bool> alive = alive_;
    auto container = container_;
    // The block holds its own reference to the container instead of using this object, so the fade
    // does not depend on the controller staying alive.
    tv::TVView::animateWithDuration(kRemoveSeconds, [container] {
        if (!container) return;
        for (const auto& card : container->subviews()) {
            card->setBackgroundColor(tv::TVColor::clearColor());
            card->setAlpha(0);
            card->setBorderColor(tv::TVColor::clearColor());
        }
    });
    stackController_->removeStackedViews(animated);
}

tv::TVEdgeInsets MFTransferStackViewController::stackEdgeInsets() const {
    // A loaded view with a safe area of 20 under a bar of 44 gives a top inset of 64. Before the
    // view is loaded only the bar counts, so callers that need the final value must ask again
    // later, as viewWillAppear does.
    const double top = (isViewLoaded() ? const_cast<MFTransferStackViewController*>(this)->view()->safeAreaInsets().top : 0) + navigationBarHeight(*this);
    return {top, 0, 0, 0};
}

// With bounds of 700 by 900 and a top inset of 64, the card area is 700 by 836 starting at y 64.
// It is empty until the view is loaded.
tv::TVRect MFTransferStackViewController::stackItemRect() const {
    return isViewLoaded() ? tv::TVEdgeInsetsInsetRect(const_cast<MFTransferStackViewController*>(this)->view()->bounds(), stackEdgeInsets()) : tv::TVRectZero;
}

void MFTransferStackViewController::viewDidLoad() {
    // A container set earlier through setStackContainerView is kept.
    if (!container_) container_ = std::make_shared<MFStackContainerView>();
    container_->setFrame(view()->bounds());
    // Fills the view ("V:|[_container]|", "H:|[_container]|").
    container_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    view()->addSubview(container_);
    view()->setBackgroundColor(tv::TVColor::clearColor());
    // The cards are only for looking at: touches on this view and everything in it are ignored.
    view()->setUserInteractionEnabled(false);
    auto backdrop = std::make_shared<tv::TVView>();
    backdrop->setBackgroundColor(kBarBackdropColor);
    backdrop->setFrame({0, 0, view()->bounds().size.width, stackEdgeInsets().top});
    backdrop->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleBottomMargin);
    // Added after the container so that it lies above the cards and covers whatever reaches into
    // the bar area.
    view()->addSubview(backdrop);
}

void MFTransferStackViewController::viewWillAppear(bool animated) {
    tv::TVViewController::viewWillAppear(animated);
    // The insets are taken again at each appearance, since the navigation bar and safe area may
    // differ from what they were when the view loaded. They are set before updateStackController
    // so that new cards find them in place.
    container_->setLayoutInsets(stackEdgeInsets());
    container_->setNeedsLayout();
    updateStackController();
    updateTitleAnimated(animated);
}

void MFTransferStackViewController::viewWillTransitionToSizeWithTransitionCoordinator(
    tv::TVSize size, tv::TVViewControllerTransitionCoordinator& coordinator) {
    tv::TVViewController::viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
    // A new size can change the split view's display mode, which decides how the title is shown.
    updateTitleAnimated(coordinator.isAnimated());
    if (auto services = MailAppServices::shared()) services->setShowWallpaperBackground(true);
}

void MFTransferStackViewController::updateTitleAnimated(bool animated) {
    const std::string title = MFLocalizedString(titleKeyForTransferOptionsCount(transferOptions_, loadingContexts_.size()));
    auto split = splitViewController();
    if (split && split->displayMode() == tv::TVSplitViewControllerDisplayMode::PrimaryOverlay) {
        // The overlay covers part of the bar: the title is centred in what it leaves free.
        setTitle("");
        auto label = BarLabelItem::initWithTitleStyle(title, 1);
        const double labelWidth = label->label() ? label->label()->sizeThatFits({0, 0}).width : 0;
        auto space = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, {});
        // Half of the free width that the label leaves over. With a view of 1000, a primary column
        // of 320 and a label of 200, the space is (1000 - 320 - 200) / 2 = 240. The first
        // right-hand item sits at the outer edge, so the space goes there and the label lands in
        // the middle of the uncovered part.
        space->setWidth((view()->bounds().size.width - split->primaryColumnWidth() - labelWidth) / 2);
        navigationItem()->setRightBarButtonItemsAnimated({space, label}, animated);
    } else {
        // Also removes the space and label that an earlier overlay layout may have left in the
        // bar; otherwise the title would show twice.
        setTitle(title);
        navigationItem()->setRightBarButtonItemsAnimated({}, animated);
    }
}

compose::MFMessageLoadingContextRef MFTransferStackViewController::loadingContextForItem(const StackItem& item) const {
    // Matches by object identity. The list holds no null messages, so a null item finds nothing
    // and yields null.
    auto it = std::find_if(loadingContexts_.begin(), loadingContexts_.end(), [&](const auto& e) { return e.first.get() == item.get(); });
    return it == loadingContexts_.end() ? nullptr : it->second;
}

// Asks the delegate each time instead of caching, so the answer follows the current selection.
// Without a delegate no message counts as displayed.
bool MFTransferStackViewController::isDisplayedMessage(const StackItem& item) {
    if (!delegate_) return false;
    auto displayed = delegate_->currentlySelectedMailMessageForStackViewController(*this);
    return displayed && displayed.get() == item.get();
}

StackItem MFTransferStackViewController::defaultItemForStackController(StackController&) {
    return delegate_ ? delegate_->currentlySelectedMailMessageForStackViewController(*this) : nullptr;
}

tv::TVViewPtr MFTransferStackViewController::stackControllerViewForItem(StackController&, const StackItem& item) {
    // A null item stands for the default card. It and the message already on screen both use the
    // snapshot, which spares building a second content view for that message. Without a delegate,
    // a null item falls through to the lookup below and gets no card.
    if (delegate_ && (!item || isDisplayedMessage(item))) return defaultItemSnapshotView_;
    auto context = loadingContextForItem(item);
    if (!context) return nullptr;
    auto wrapper = std::make_shared<MFStackWrapperView>(stackItemRect(), context);
    auto content = MFMessageContentView::create(wrapper->bounds());
    content->setMessageBlockingReason(kCardMessageBlockingReason);
    content->setShowsBanners(false);
    auto store = contactStore();
    auto participant =
        MFConversationItemHeaderBlock::create(tv::TVRectZero, MFParticipantHeaderPartsForContactStore(store, false));
    participant->setDisplayOptions(kCardHeaderDisplayOptions);
    content->headerView()->addHeaderBlockAnimated(participant, false);
    content->headerView()->addHeaderBlockAnimated(MFMessageHeaderViewBlock::make<MFMessageHeaderMessageInfoBlock>(tv::TVRectZero), false);
    // The same margins go to the content view and to its display metrics, so that the two agree on
    // the text width.
    const auto margins = view()->layoutMargins();
    content->setLayoutMargins(margins);
    content->setDisplayMetrics(MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(traitCollection(), margins));
    content->setLoadingContext(context);
    wrapper->addWrappedView(content);
    context->load(false);
    return wrapper;
}

bool MFTransferStackViewController::stackControllerIsDataLoadedForItemInView(StackController&, const StackItem& item,
                                                                            const tv::TVViewPtr&) {
    // The displayed message's card is a finished snapshot, so there is nothing to load for it. For
    // others, some loaded content is enough, and an item without a context counts as not loaded.
    if (isDisplayedMessage(item)) return true;
    auto context = loadingContextForItem(item);
    return context && context->hasLoadedSomeContent();
}

void MFTransferStackViewController::stackControllerLoadDataForItemInView(StackController&, const StackItem& item,
                                                                        const tv::TVViewPtr&) {
    auto context = loadingContextForItem(item);
    auto message = messageOfItem(item);
    if (!context || !message) return;
    auto token = std::make_shared<std::atomic<bool>>(false);
    cancellationTokens_.erase(std::remove_if(cancellationTokens_.begin(), cancellationTokens_.end(),
                                             [&](const auto& e) { return e.first == message; }),
                              cancellationTokens_.end());
    // One entry per message: the newest load's flag replaces an older one, so
    // stackControllerWillRemoveViewForItem finds the flag of the latest load.
    cancellationTokens_.emplace_back(message, token);
    std::weak_ptr<bool> alive = alive_;
    messageLoadQueue_->async([this, alive, context, message, token] {
        // The flag is read once, before the load. Cancelling therefore stops a load that is still
        // queued, while one that has begun runs to its end.
        if (token->load()) return;
        context->load(false);
        dispatch::Queue::main()->async([this, alive, message, token] {
            // alive_ is the only strong reference, so the lock fails once the controller is gone,
            // and members are touched only after this check.
            if (!alive.lock()) return;
            gnd::GndNotificationCenter::defaultCenter().postNotificationName(kStackDataSourceDidLoadItemData, message.get());
            // Matched by flag and not by message: if a newer load for the same message has been
            // queued meanwhile, its entry has to survive the end of this one.
            cancellationTokens_.erase(std::remove_if(cancellationTokens_.begin(), cancellationTokens_.end(),
                                                     [&](const auto& e) { return e.second == token; }),
                                      cancellationTokens_.end());
        });
    });
}

void MFTransferStackViewController::stackControllerWillStartStackingViews(StackController&) {
    if (delegate_) {
        if (auto snapshot = delegate_->snapshotViewOfCurrentlySelectedMailMessageForStackViewController(*this)) {
            snapshot->setAutoresizingMask(tv::TVViewAutoresizingFlexibleLeftMargin | tv::TVViewAutoresizingFlexibleRightMargin);
            const auto r = stackItemRect();
            const double w = snapshot->frame().size.width;
            // Cuts off the part of the snapshot above the card area.
            auto clip = std::make_shared<tv::TVView>(tv::TVRect{r.origin.x, r.origin.y, w, r.size.height});
            clip->setClipsToBounds(true);
            // Moving the bounds origin down keeps the picture where it was on screen. With a card
            // area starting at y 64, the clip sits at 64 and shows its content from 64 on, so row
            // 64 of a snapshot placed at y 0 appears at the clip's top edge.
            clip->setBounds({0, r.origin.y, w, r.size.height});
            const auto color = conversationColor_;
            tv::TVView::animateWithDuration(kDefaultCardColorSeconds, [clip, color] { clip->setBackgroundColor(color); });
            clip->addSubview(snapshot);
            clip->setAutoresizingMask(tv::TVViewAutoresizingFlexibleLeftMargin | tv::TVViewAutoresizingFlexibleRightMargin);
            defaultItemSnapshotView_ = clip;
        }
    }
    if (container_) container_->setAlpha(1);
}

void MFTransferStackViewController::stackControllerDidStopStackingViews(StackController&) {
    defaultItemSnapshotView_.reset();
    // Taken out and cleared before the call, so a completion that starts another removal can store
    // its own without having it wiped here.
    auto completion = std::move(removeStackedViewsCompletion_);
    removeStackedViewsCompletion_ = nullptr;
    if (completion) completion();
}

void MFTransferStackViewController::stackControllerWillRemoveViewForItem(StackController&, const StackItem& item) {
    auto message = messageOfItem(item);
    auto token = std::find_if(cancellationTokens_.begin(), cancellationTokens_.end(), [&](const auto& e) { return e.first == message; });
    if (token != cancellationTokens_.end()) {
        // The pending load is cancelled in both cases below, whether the card merely lost its view
        // or its message left the stack.
        token->second->store(true);
        cancellationTokens_.erase(token);
    }
    // A card that sinks below the visible levels loses its view but stays
    // on the stack: its context (the stack's content) goes only with the
    // message itself.
    const auto& stacked = stackController_->stackedItems();
    if (std::find(stacked.begin(), stacked.end(), item) != stacked.end()) return;
    auto context = std::find_if(loadingContexts_.begin(), loadingContexts_.end(), [&](const auto& e) { return e.first == message; });
    if (context != loadingContexts_.end()) loadingContexts_.erase(context);
}

} // namespace tessel::quillon
