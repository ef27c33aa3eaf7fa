// Construction, life cycle, the reference message, the data source, the
// expansion decisions, the title, header and background, and the push of a
// single message.
#include "mail/app/conversation/conversation_view_controller.h"

#include <algorithm>
#include <cstdio>

#include "mail/app/content/mf_message_sash_header_block.h"
#include "mail/app/conversation/mf_collapsed_message_cell.h"
#include "mail/app/conversation/mf_conversation_app_hooks.h"
#include "mail/app/conversation/mf_size_metadata_key.h"
#include "mail/app/conversation/mf_mailbox_prediction_controller.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// Text made only of whitespace gives an empty string. Past that check a last non-blank character
// must exist, so the length is valid: for two spaces, "Hi" and a newline, first is 2, last is 3
// and the length is 2.
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// Fills one token per call and returns the format unchanged when the token is absent. A format
// with two equal tokens is filled by calling twice, the second call finding the token that the
// first one left.
std::string replaceFirst(std::string format, const std::string& token, const std::string& value) {
    const auto at = format.find(token);
    if (at != std::string::npos) format.replace(at, token.size(), value);
    return format;
}

// The slot of the expansion press, shared by every conversation view (main
// thread only).
std::optional<tv::TVIndexPath>& expansionSlot() {
    // Starts empty and keeps its value between recognizer callbacks. The end or the cancellation
    // of a press clears it.
    static std::optional<tv::TVIndexPath> slot;
    return slot;
}

} // namespace

const log::Logger& conversationViewLog() {
    static const log::Logger logger("com.corvex.quillon", "ConversationView");
    return logger;
}

// Construction takes two steps because setUp_ hands out shared and weak references to the
// controller, and no shared_ptr owns the object while its constructor runs. Code that creates a
// controller needs both steps, so it goes through here.
std::shared_ptr<MFConversationViewController> MFConversationViewController::init() {
    auto controller = std::shared_ptr<MFConversationViewController>(new MFConversationViewController());
    controller->setUp_();
    return controller;
}

MFConversationViewController::MFConversationViewController()
    : contactStore_(MFCachingContactStore::init()),
      animation_(std::make_shared<MFConversationViewNavigationAnimationController>()) {}

void MFConversationViewController::setUp_() {
    // The mall is given a plain pointer to the controller, which the destructor takes back with
    // removeObserver.
    mall_ = MessageMiniMall::initWithObserverTag(this, kMiniMallTagConversationView);
    // Made before the coordinator and the assistant provider, which both receive this same
    // strategy and so agree on which message is current.
    visibleStrategy_ = std::make_shared<MFConversationCurrentVisibleMessageStrategy>(
        self_<MFConversationVisibleMessagesSource>());
    relaytask_ = std::make_shared<MFConversationRelaytaskCoordinator>(self_<MFUserActivityProvider>(), visibleStrategy_);
    assistant_ = std::make_shared<MFConversationAssistantContextProvider>(visibleStrategy_, contactStore_);

    // Both settings are read once here; the observers registered below keep them current
    // afterwards.
    _updateConversationSortOrder();
    includeRelatedMessages_ = MFConversationViewIncludesRelatedMessages(false);

    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The callbacks hold the controller weakly, so a registered observer does not keep it alive,
    // and a notification that arrives after its end does nothing.
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    // Wraps a member function that takes no arguments as a notification handler. The
    // notification's content is dropped, so each method used this way has to read the new state
    // itself.
    auto onMain = [weak](void (MFConversationViewController::*method)()) {
        return [weak, method](const gnd::GndNotification&) {
            if (auto self = weak.lock()) ((*self).*method)();
        };
    };
    center.addObserver(this, kMailApplicationDidChangeConversationOrder, nullptr,
                       onMain(&MFConversationViewController::_updateConversationSortOrder), dispatch::Queue::main());
    center.addObserver(this, kMailApplicationDidChangeConversationViewIncludesRelatedMessages, nullptr,
                       onMain(&MFConversationViewController::_updateIncludeRelatedMessages), dispatch::Queue::main());
    center.addObserver(this, compose::MFFontMetricCacheInvalidationNotification, nullptr,
                       onMain(&MFConversationViewController::_fontMetricCacheDidInvalidate), dispatch::Queue::main());
    center.addObserver(
        this, MailSplitViewControllerWillTransitionToDisplayModeNotification, nullptr,
        [weak](const gnd::GndNotification& n) {
            auto self = weak.lock();
            if (!self) return;
            // Only a notification that names the new mode changes the bars.
            if (!n.userInfo || !n.userInfo->contains(MailSplitViewControllerNewDisplayModeKey)) return;
            auto mode = n.userInfo->get<prim::Number>(MailSplitViewControllerNewDisplayModeKey);
            // A value that cannot be read as a number leaves the bars as they are.
            if (mode) self->_splitViewDisplayModeDidChange(mode->int64Value());
        },
        dispatch::Queue::main());

    // The scheduler is kept in a member besides being given to the loading queue, because the
    // destructor needs it to wait for a load that is still running.
    loadingScheduler_ = mail::MFScheduler::serialDispatchQueueSchedulerWithNameQualityOfService(
        kMFConversationLoadingQueueName, kMFConversationLoadingQueueQualityOfService);
    loadingContextQueue_ = LoadingQueue::initWithScheduler(loadingScheduler_);
    // Each queued context is loaded on the queue's scheduler, one at a time;
    // a cancelled one (the queue was drained) is not loaded at all.
    loadingContextQueue_->setItemHandler(
        [](const compose::MFMessageLoadingContextRef& context, const std::shared_ptr<mail::MFCancelationToken>& token) {
            if (!context || token->isCanceled()) return;
            mail::MFScheduler::immediateScheduler()->performBlock([context] { context->load(false); });
        });
    isRotating_ = false;
    // The messages scroll under the navigation bar, whose height (the
    // collapsible header's) the top content inset clears.
    setEdgesForExtendedLayout(tv::TVRectEdgeTop);
}

MFConversationViewController::~MFConversationViewController() {
    *alive_ = false;
    // The observers were registered with a plain pointer to this object, so they are removed
    // before its members go away.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    invalidateAutomaticMarkAsReadForAllMessages();
    // Waiting loads are cancelled first, so the wait below covers at most the load in progress.
    // That wait is skipped when the destructor itself runs on the loading queue, where a
    // synchronous call would wait for itself.
    if (loadingContextQueue_) loadingContextQueue_->drain();
    // Draining cancels the waiting loads, not one already running: it would
    // go on decoding (a signer's certificate) after its conversation, even
    // after the program's exit handlers. Its end is waited for here; loads
    // only post to the main thread, never wait on it.
    if (loadingScheduler_)
        if (auto queue = loadingScheduler_->queue(); queue && !queue->isCurrent()) queue->sync([] {});
    if (mall_) mall_->removeObserver(this);
}

// ---- The reference message -----------------------------------------------------

mail::MFLibraryMessageRef MFConversationViewController::referenceMessage() const {
    // Gives null when there is no reference message and also when the message is not a library
    // message. Callers that need any kind of message use referenceMailMessage instead.
    return std::dynamic_pointer_cast<mail::MFLibraryMessage>(referenceMessage_);
}

// The single entry point for changing what the controller shows. A null message brings up the
// placeholder. If message, mode and sources all match the current ones, only the automatic mark as
// read is scheduled again; otherwise the old state is cleared, the new one stored and the sources
// updated.
void MFConversationViewController::setReferenceMessageShowAsConversationMessageSourcesAnimated(
    mail::MFMailMessageRef message, bool showAsConversation, std::vector<MiniMallSourceRef> messageSources,
    bool animated) {
    std::shared_ptr<MFMailboxPrediction> prediction;
    if (message) {
        setShouldShowNoMessageSelectedView(false);
        prediction = MFMailboxPredictionController::defaultInstance()->predictForMessagesContext({message},
                                                                                                 kMFMailboxPredictionContextMessageViewBarButton);
        // Only a library message has a conversation to show.
        if (!std::dynamic_pointer_cast<mail::MFLibraryMessage>(message)) showAsConversation = false;
    } else {
        setShouldShowNoMessageSelectedView(true);
    }
    // Stored before the comparison below, so the prediction is refreshed even when the same
    // message is set again.
    mailboxPrediction_ = std::move(prediction);
    // Compares the mode after it was lowered above. A message outside the library requested twice
    // as a conversation is lowered to false both times, so the second call still counts as
    // unchanged. Messages are compared by pointer here, not by their hash.
    if (message == referenceMessage_ && showAsConversation == shownAsConversation_ && messageSources == messageSources_) {
        if (message && !beingPreviewed_) scheduleAutomaticMarkAsReadForMessage(message);
        return;
    }
    // Reused cells and cached configuration belong to the old message, so they are dropped before
    // the new one is stored.
    reuseQueue_.drain();
    if (cellConfigurator_) cellConfigurator_->resetCaches();
    _endEditingAnimated(animated);
    // Marks still pending for the old messages are called off before the switch, so that they do
    // not fire once another message is on screen.
    invalidateAutomaticMarkAsReadForAllMessages();
    referenceMessage_ = std::move(message);
    messageSources_ = std::move(messageSources);
    shownAsConversation_ = showAsConversation;
    // Runs after all three fields are stored, so that the update sees the new message, sources and
    // mode together and not a mixture of old and new.
    _updateSources();
    // Off screen the bars are left alone, because viewWillAppear brings them and the arrow
    // controls up to date anyway.
    if (viewIsVisible_) {
        _updateBarButtonsAnimatedForce(animated, true);
        updateArrowControlsView();
    }
    // Asks for the view without forcing it to load, so a message can be set on a controller that
    // has not been shown yet.
    if (auto view = viewIfLoaded()) view->setNeedsLayout();
    // When the view is not visible yet, viewDidAppear posts this notification instead.
    if (referenceMessage_ && viewIsVisible_)
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailConversationViewDidShow, this);
}

void MFConversationViewController::setIsBeingPreviewed(bool previewed) {
    if (previewed == beingPreviewed_) return;
    beingPreviewed_ = previewed;
    // An unloaded view is not touched. Leaving the screen resets the flag to false through
    // viewDidDisappear.
    if (isViewLoaded()) _updateBackground();
}

// ---- View life cycle ------------------------------------------------------------------

std::shared_ptr<_MFConversationViewCollectionView> MFConversationViewController::collectionView() {
    // Loading the view runs viewDidLoad, which creates the collection view. Code in this class
    // that must not trigger loading reads conversationView_ directly and checks it for null.
    loadViewIfNeeded();
    return conversationView_;
}

void MFConversationViewController::loadView() {
    // The frame is only a starting size. The collection view and the placeholder have flexible
    // width and height, so they follow when the view is resized.
    setView(std::make_shared<tv::TVView>(tv::TVRect{{0, 0}, {320, 480}}));
}

double MFConversationViewController::_itemSpacing() { return _isTabletIdiom() ? 12 : 6; }

bool MFConversationViewController::_isTabletIdiom() {
    return traitCollection().userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad;
}

void MFConversationViewController::viewDidLoad() {
    TVViewController::viewDidLoad();
    const double spacing = _itemSpacing();
    singleMessageLayout_ = std::make_shared<MFConversationViewFlowLayout>();
    conversationLayout_ = std::make_shared<MFSwipableCollectionViewLayout>();
    // The same spacing separates the messages and pads the top and bottom of the list, 12 points
    // on the tablet and 6 elsewhere. The single message layout has no line spacing.
    conversationLayout_->setSectionInset({spacing, 0, spacing, 0});
    conversationLayout_->setMinimumLineSpacing(spacing);
    singleMessageLayout_->setMinimumLineSpacing(0);

    auto view = this->view();
    // Starts with the conversation layout whatever is to be shown. _updateLayout exchanges it for
    // the single message layout once the view is in a window.
    conversationView_ = std::make_shared<_MFConversationViewCollectionView>(view->bounds(), conversationLayout_);
    conversationView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    conversationView_->setMarginsDelegate(self_<_MFConversationViewCollectionViewDelegate>());
    conversationView_->setDelegate(self_<tv::TVCollectionViewDelegate>());
    conversationView_->setDataSource(self_<tv::TVCollectionViewDataSource>());
    conversationView_->setDragDelegate(self_<tv::TVCollectionViewDragDelegate>());
    // Taps expand and collapse messages; they never select one.
    conversationView_->setAllowsSelection(false);
    // A short conversation still follows the finger past its ends.
    conversationView_->setAlwaysBounceVertical(true);
    conversationView_->setBackgroundColor(std::nullopt);
    // Messages load through the controller's own priority queue instead.
    conversationView_->setPrefetchingEnabled(false);
    conversationView_->setOpaque(false);
    // The insets below already clear the bars and the safe area.
    conversationView_->setContentInsetAdjustmentBehavior(tv::TVScrollViewContentInsetAdjustmentBehavior::Never);
    // The indicators, though, run clear of the bars and the home indicator.
    conversationView_->setAutomaticallyAdjustsScrollIndicatorInsets(true);
    conversationView_->setContentInset(_calculateCollectionViewInsets());
    view->addSubview(conversationView_);
    conversationLayout_->setSwipeDelegate(self_<MFSwipableCollectionViewLayoutDelegate>());
    conversationLayout_->installSwipeHandling();

    // Needs the finished collection view, and has to exist before cells are requested, because the
    // data source methods use it without a null check.
    cellConfigurator_ = MFConversationCellConfigurator::initWithCollectionView(conversationView_);
    cellConfigurator_->setDelegate(self_<MFConversationCellConfiguratorDelegate>());
    cellConfigurator_->setContactStore(contactStore_);
    cellConfigurator_->sizeTracker().setDelegate(this);
    _updateDisplayMetrics();

    // Returns at once while the view has no window, so this call alone does not guarantee that the
    // right layout is installed.
    _updateLayout();
    // Applies the placeholder to the view now that it exists. Earlier calls could only record the
    // flag.
    _doSetShouldShowNoMessageSelectedView(referenceMessage_ == nullptr);
    mf_updateAlertSuppressionContextsForReason(*this, "conversation view did load");
}

void MFConversationViewController::viewWillAppear(bool animated) {
    TVViewController::viewWillAppear(animated);
    // Set before the delegate is asked for a first message below, so a message set during that
    // call updates the bars and arrow controls at once.
    viewIsVisible_ = true;
    _updateCollectionViewMargins();
    _updateDisplayMetrics();
    // Forced, because changes made while the view was hidden did not update the bars.
    _updateBarButtonsAnimatedForce(false, true);
    viewIsDisappearing_ = false;
    // On the tablet the bar's commands stay touchable beside a popover.
    if (_isTabletIdiom())
        if (auto services = MailAppServices::shared())
            if (auto manager = services->popoverManager())
                manager->addPassthroughViewProvider(self_<compose::MFPassthroughViewProvider>());
    if (referenceMessage_) {
        setShouldShowNoMessageSelectedView(false);
    } else if (_hasDisplayedAccounts()) {
        // The owner picks a first message; the placeholder shows until then.
        if (auto d = delegate()) d->selectInitialMessageForConversationViewController(*this);
    } else {
        // No account to pick from: the placeholder would only mislead.
        setShouldShowNoMessageSelectedView(false);
    }
    updateArrowControlsView();
    mf_updateAlertSuppressionContextsForReason(*this, "conversation view will appear");
    if (auto registry = MFKeyCommandRegistry::globalRegistry()) registry->registerReactorForKeyCommands(self_<tv::TVResponder>());
}

// Missing services or a missing provider count as no accounts, in which case viewWillAppear hides
// the placeholder and does not ask the delegate for a message.
bool MFConversationViewController::_hasDisplayedAccounts() {
    auto services = MailAppServices::shared();
    auto provider = services ? services->accountsProvider() : nullptr;
    return provider && !provider->displayedAccounts().empty();
}

void MFConversationViewController::viewDidAppear(bool animated) {
    TVViewController::viewDidAppear(animated);
    // The recognizer is created once, on the first appearance of a primary controller, and kept
    // for later ones. viewDidDisappear only detaches it, so each appearance has to attach it
    // again.
    if (isPrimary_ && !cellExpansionRecognizer_) {
        std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
        cellExpansionRecognizer_ = std::make_shared<MFConversationCellExpansionGestureRecognizer>(
            [weak](tv::TVGestureRecognizer& r) {
                auto self = weak.lock();
                auto recognizer = dynamic_cast<MFConversationCellExpansionGestureRecognizer*>(&r);
                if (self && recognizer) self->_expansionRecognizerDidRecognize(*recognizer);
            });
        cellExpansionRecognizer_->setDelegate(self_<tv::TVGestureRecognizerDelegate>());
    }
    if (cellExpansionRecognizer_ && conversationView_) view()->addGestureRecognizer(cellExpansionRecognizer_);
    if (isPrimary_ && conversationView_)
        if (const auto& drag = conversationView_->dragInteraction()) drag->setLiftDelay(kDragLiftDelay);
    // Only a pushed, non-primary controller can be panned away. A primary one gets the expansion
    // recognizer instead.
    if (!isPrimary_) {
        if (!popRecognizer_) {
            std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
            popRecognizer_ = std::make_shared<tv::TVPanGestureRecognizer>([weak](tv::TVGestureRecognizer& r) {
                auto self = weak.lock();
                auto pan = dynamic_cast<tv::TVPanGestureRecognizer*>(&r);
                if (self && pan) self->popGestureDidRecognize(*pan);
            });
            popRecognizer_->setDelegate(self_<tv::TVGestureRecognizerDelegate>());
        }
        // On the tablet the pan lives on the navigation controller's view.
        auto nav = navigationController();
        auto holder = _isTabletIdiom() && nav ? nav->view() : view();
        // The pan may still sit on another view from an earlier appearance, so it is taken off
        // that one before it is added to the current holder.
        if (auto old = popRecognizer_->view(); old && old != holder) old->removeGestureRecognizer(popRecognizer_.get());
        holder->addGestureRecognizer(popRecognizer_);
    }
    mf_updateAlertSuppressionContextsForReason(*this, "conversation view did appear");
    MFKeyboardAvoidance::sharedController()->registerKeyboardAvoidable(self_<MFKeyboardAvoidable>());
    // Covers a message set before the view became visible, for which the setter posted nothing.
    if (referenceMessage_) gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailConversationViewDidShow, this);
}

void MFConversationViewController::viewWillDisappear(bool animated) {
    TVViewController::viewWillDisappear(animated);
    _endEditingAnimated(animated);
    MFKeyboardAvoidance::sharedController()->unregisterKeyboardAvoidable(self_<MFKeyboardAvoidable>());
    textSelectionScrollHandler_.reset();
    disabledMarkAsReadMessageHashes_.reset();
    // Stays true only while the disappearance is under way. viewDidDisappear clears it, and so
    // does viewWillAppear if the view comes back before it has gone.
    viewIsDisappearing_ = true;
}

void MFConversationViewController::viewDidDisappear(bool animated) {
    TVViewController::viewDidDisappear(animated);
    viewIsVisible_ = false;
    viewIsDisappearing_ = false;
    // A preview ends with the view's disappearance, so a later appearance starts with the normal
    // background.
    setIsBeingPreviewed(false);
    if (_isTabletIdiom())
        if (auto services = MailAppServices::shared())
            if (auto manager = services->popoverManager()) manager->removePassthroughViewProvider(this);
    if (auto registry = MFKeyCommandRegistry::globalRegistry()) registry->unregisterReactorForKeyCommands(self_<tv::TVResponder>());
    // Each recognizer is removed from whichever view holds it at the moment. For the pan that can
    // be the navigation controller's view, which may outlive this one and would go on delivering
    // touches to it.
    if (cellExpansionRecognizer_) {
        if (auto holder = cellExpansionRecognizer_->view()) holder->removeGestureRecognizer(cellExpansionRecognizer_.get());
    }
    if (popRecognizer_) {
        if (auto holder = popRecognizer_->view()) holder->removeGestureRecognizer(popRecognizer_.get());
    }
}

// ---- Data source ------------------------------------------------------------------------

int64_t MFConversationViewController::collectionViewNumberOfItemsInSection(tv::TVCollectionView&, int64_t section) {
    // Messages fill section 0 only, one per row, so a row number is also the message's position in
    // the mall. The title and next-message methods below rely on this.
    return section == 0 ? static_cast<int64_t>(mall_->messageCount()) : 0;
}

tv::TVCollectionViewCellPtr MFConversationViewController::collectionViewCellForItemAtIndexPath(
    tv::TVCollectionView&, const tv::TVIndexPath& indexPath) {
    auto message = _messageAtIndexPath(indexPath);
    // A path without a message still yields a cell; the configurator is then given a null context.
    auto context = message ? _messageLoadingContextForMessage(message) : nullptr;
    MFConversationViewCellRef cell;
    // Cells may be requested inside an animation block. Without this their first layout would be
    // animated as well.
    tv::TVView::performWithoutAnimation(
        [&] { cell = cellConfigurator_->cellForItemAtIndexPathLoadingContext(indexPath, context); });
    return cell;
}

std::optional<tv::TVSize> MFConversationViewController::collectionViewSizeForItemAtIndexPath(
    tv::TVCollectionView&, const tv::TVIndexPath& indexPath) {
    return cellConfigurator_->sizeForItemAtIndexPath(indexPath);
}

// ---- Expansion ----------------------------------------------------------------------------

std::string MFConversationViewController::messageIdentifierForInfo(const mail::MFMessageInfoRef& info) {
    // A missing info gives the empty string, the same answer as a path without any infos. A uid of
    // 42 becomes "42".
    return info ? std::to_string(info->uid()) : std::string();
}

std::string MFConversationViewController::cellConfiguratorMessageIdAtIndexPath(MFConversationCellConfigurator&,
                                                                               const tv::TVIndexPath& path) {
    auto infos = mall_->messageInfosAtTableIndexPath(path);
    // When a row stands for several infos, the first one names it.
    return infos.empty() ? std::string() : messageIdentifierForInfo(infos.front());
}

// Decides which messages open by themselves: the reference message even when it is read, and every
// other row only if it has unread mail. With two read messages and one unread, the reference and
// the unread one are expanded.
bool MFConversationViewController::cellConfiguratorMessageAtIndexPathShouldBeExpanded(MFConversationCellConfigurator&,
                                                                                      const tv::TVIndexPath& path) {
    if (auto reference = _indexPathForReferenceMessage(); reference && *reference == path) return true;
    // The mall reports both states in one call. The flag state is not used here.
    bool hasUnread = false, hasUnflagged = false;
    mall_->getConversationStateAtTableIndexPathHasUnreadHasUnflagged(path, &hasUnread, &hasUnflagged);
    return hasUnread;
}

double MFConversationViewController::_minimumItemHeight() {
    const double collapsed = displayMetrics_ ? MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*displayMetrics_) : 0;
    // An expanded message is at least 67 points taller than a collapsed one. Without display
    // metrics the collapsed height counts as 0, so the minimum is 67.
    return collapsed + 67;
}

// Gives the expansion animation a height before the content has been laid out. The height stored
// with the message is used when it exceeds the minimum: with a collapsed height of 80 the minimum
// is 147, so a stored 600 gives 600, while a stored 100 or no value gives 147.
double MFConversationViewController::cellConfiguratorTargetHeightForExpandingCellAtIndexPath(
    MFConversationCellConfigurator&, const tv::TVIndexPath& path) {
    double stored = 0;
    if (auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(_messageAtIndexPath(path))) {
        // Only a height stored under the key for the current size is used. A value that cannot be
        // read counts as 0, so the minimum wins.
        if (auto value = message->metadataValueForKey(_currentSizeMetadataKey()))
            stored = MFStoredHeightFromValue(*value).value_or(0);
    }
    return std::max(_minimumItemHeight(), stored);
}

tv::TVSize MFConversationViewController::cellConfiguratorAnimationOffsetForExpandingCellAtIndexPath(
    MFConversationCellConfigurator&, const tv::TVIndexPath& path) {
    auto message = _messageAtIndexPath(path);
    // The sash above a message of another mailbox is where its header starts.
    if (message && _shouldShowMailboxForMessage(message)) return {0, MFMessageSashHeaderBlock::heightForCurrentFontMetrics()};
    return {0, 0};
}

void MFConversationViewController::cellConfiguratorDidConfigureCellAtIndexPath(MFConversationCellConfigurator&,
                                                                              const MFConversationViewCellRef& cell,
                                                                              const tv::TVIndexPath& path) {
    // An expanded cell is configured in full with its loading context and the choice about quoted
    // text. Any other cell only receives its flags, and only if it has a message.
    if (auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(cell)) {
        _configureCellAtIndexPathLoadingContextCollapseQuotedContent(
            expanded, path, expanded->messageLoadingContext(), _shouldAutomaticallyCollapseQuotedContentForCellAtIndex(path.row()));
        return;
    }
    if (auto message = cell->message()) _setFlagsForMessageAtIndexPathFlagReceiver(message, path, *cell);
}

void MFConversationViewController::cellConfiguratorDidInvalidateConfigurationForCellsAtIndexPaths(
    MFConversationCellConfigurator&, const std::optional<std::vector<tv::TVIndexPath>>& paths) {
    // A single message is not reloaded here, since that would rebuild the one cell being read.
    if (_isDisplayingSingleMessage() || !conversationView_) return;
    tv::TVView::performWithoutAnimation([&] {
        // Copied before the reload, so the position can be restored even if reloading changes the
        // pinned path.
        const auto pinned = pinnedIndexPath_;
        // Absent paths and an empty list both mean that every cell is out of date.
        if (paths && !paths->empty())
            conversationView_->reloadItemsAtIndexPaths(*paths);
        else
            conversationView_->reloadData();
        if (pinned) _scrollToItemAtIndexPathAnimatedPin(*pinned, false, true);
    });
}

// Turns a press on a message into highlighting and expansion. The item where the press began stays
// in the shared slot until the press ends. Only that item is ever highlighted, and it is expanded
// only if the finger lifts while still over it.
void MFConversationViewController::_expansionRecognizerDidRecognize(MFConversationCellExpansionGestureRecognizer& recognizer) {
    if (!conversationView_ || !cellConfigurator_) return;
    auto& slot = expansionSlot();
    // Compares the touch with the frames of the visible items in the collection view's
    // coordinates. A touch in the gap between two messages gives no item.
    auto itemUnderTouch = [&]() -> std::optional<tv::TVIndexPath> {
        const auto point = recognizer.locationInView(conversationView_.get());
        for (const auto& path : conversationView_->indexPathsForVisibleItems())
            if (conversationView_->frameForItemAtIndexPath(path).containsPoint(point)) return path;
        return std::nullopt;
    };
    // A press that began in a gap adopts the first item the finger reaches, because the slot is
    // filled on any later callback that finds it empty.
    if (!slot) slot = itemUnderTouch();
    const auto current = itemUnderTouch();
    switch (recognizer.state()) {
    case tv::TVGestureRecognizerState::Began:
        // A new press replaces whatever the slot held, even with nothing when the touch is between
        // items.
        slot = current;
        if (slot) cellConfigurator_->setCellAtIndexPathHighlightedAnimated(*slot, true, true);
        break;
    case tv::TVGestureRecognizerState::Changed:
        // The highlight goes out when the finger leaves the item and returns when it comes back.
        // For a press begun on row 3, moving to row 4 clears row 3 and does not light row 4.
        if (slot) cellConfigurator_->setCellAtIndexPathHighlightedAnimated(*slot, current == slot, true);
        break;
    case tv::TVGestureRecognizerState::Ended:
        if (slot && current == slot)
            cellConfigurator_->expandCellAtIndexPathAnimatedHighlightFirst(*slot, true, true);
        else if (slot)
            cellConfigurator_->setCellAtIndexPathHighlightedAnimated(*slot, false, true);
        // The slot is shared between controllers, so a path left in it would be taken for the
        // start of the next press.
        slot.reset();
        break;
    case tv::TVGestureRecognizerState::Cancelled:
        if (slot) cellConfigurator_->setCellAtIndexPathHighlightedAnimated(*slot, false, true);
        slot.reset();
        break;
    default:
        break;
    }
}

// ---- Shared operations ------------------------------------------------------------------------

mail::MFMailMessageRef MFConversationViewController::_messageAtIndexPath(const tv::TVIndexPath& path) {
    return mall_->messageAtTableIndexPath(path);
}

std::optional<tv::TVIndexPath> MFConversationViewController::_indexPathForReferenceMessage() {
    // Empty when there is no reference message. The expansion decision treats an empty result as
    // no match.
    return referenceMessage_ ? mall_->tableIndexPathOfMessage(referenceMessage_) : std::nullopt;
}

// Two different objects can stand for the same message, so equal message ID hashes count as a
// match besides the same pointer. A null on either side does not match.
bool MFConversationViewController::_messageIsReferenceMessage(const mail::MFMailMessageRef& message) const {
    return message && referenceMessage_ &&
           (message == referenceMessage_ || message->messageIDHash() == referenceMessage_->messageIDHash());
}

bool MFConversationViewController::_isDisplayingSingleMessage() {
    // A conversation that has only one message is displayed as a single one. With no messages and
    // shownAsConversation_ set the answer is false, so the conversation layout stays.
    return !shownAsConversation_ || mall_->messageCount() == 1;
}

MFConversationViewCellRef MFConversationViewController::_cellForMessage(const mail::MFMailMessageRef& message) {
    if (!message || !conversationView_) return nullptr;
    auto path = mall_->tableIndexPathOfMessage(message);
    // A path whose row is kMFNotFound counts as not found, just like an absent path.
    if (!path || static_cast<uint64_t>(path->row()) == mail::kMFNotFound) return nullptr;
    // Gives null when the collection view has no cell for the row, so callers check the result
    // before using it.
    return std::dynamic_pointer_cast<MFConversationViewCell>(conversationView_->cellForItemAtIndexPath(*path));
}

std::vector<mail::MFMailMessageRef> MFConversationViewController::_allMessages() { return mall_->copyAllMessages(); }

void MFConversationViewController::_updateEverything() {
    // Before viewDidLoad there is nothing to refresh. The layout, title and background are worked
    // out after the reload because each depends on the mall's message count.
    if (!conversationView_) return;
    conversationView_->reloadData();
    _updateLayout();
    _updateTitle();
    _updateBackground();
}

// The collapsible header needs a primary controller, a conversation and a non-empty subject. It is
// left out on a tablet with regular width, but a tablet in compact width shows it as a phone does.
bool MFConversationViewController::_shouldShowConversationHeader() {
    if (!isPrimary_ || _isDisplayingSingleMessage()) return false;
    if (!conversationSubject_ || conversationSubject_->empty()) return false;
    const auto traits = traitCollection();
    const bool expandedOnTablet = traits.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Pad &&
                                  traits.horizontalSizeClass == tv::TVUserInterfaceSizeClass::Regular;
    return !expandedOnTablet;
}

void MFConversationViewController::_updateTitle() {
    std::string backTitle = MFLocalizedString("MESSAGE");
    std::string title;
    std::shared_ptr<tv::TVView> titleView;
    const uint64_t rows = mall_->messageCount();
    // The empty title and null title view chosen above also clear what an earlier conversation
    // left in the navigation item.
    if (rows == 0) {
        // No rows: no title.
    } else if (!isPrimary_ || _isDisplayingSingleMessage()) {
        // A pushed controller gets its position text, such as second of five, from the controller
        // that pushed it. Without a delegate or an answer the title is empty.
        if (auto d = delegate()) title = d->titleForSingletonConversationViewController(*this).value_or("");
        // The header is kept for later use but no longer reports to this controller while it is
        // not shown.
        if (headerView_) headerView_->setDelegate(nullptr);
    } else {
        // The count replaces the token in the localized format, so 3 messages put "3" where %lu
        // stood. A translation without the token is used unchanged.
        title = replaceFirst(MFLocalizedString("MESSAGE_COUNT_FORMAT %lu"), "%lu", std::to_string(rows));
        const auto subject = trimmed(conversationSubject_.value_or(""));
        // The trimmed subject is used only for the back button. A subject made of spaces leaves
        // the default text there, so the button is not blank.
        if (!subject.empty()) backTitle = subject;
        if (_shouldShowConversationHeader()) {
            if (!headerView_) headerView_ = MFCollapsibleHeaderView::initWithFrame({0, 0, view()->bounds().width(), 0});
            headerView_->setDelegate(self_<MFCollapsibleHeaderViewDelegate>());
            headerView_->setSuperTitle(title);
            headerView_->setTitle(conversationSubject_.value_or(""));
            titleView = headerView_;
        } else if (headerView_) {
            headerView_->setDelegate(nullptr);
        }
    }
    setTitle(title);
    auto item = navigationItem();
    item->setLargeTitleDisplayMode(tv::TVNavigationItemLargeTitleDisplayMode::Never);
    // A null view removes a header installed earlier, so this has to run in every case and not
    // only when the header is shown.
    item->setTitleView(titleView);
    item->setBackButtonTitle(backTitle);
}

std::shared_ptr<tv::TVScrollView> MFConversationViewController::hostScrollViewForCollapsibleHeader(MFCollapsibleHeaderView&) {
    return conversationView_;
}

void MFConversationViewController::_updateBackground() {
    auto view = viewIfLoaded();
    if (!view) return;
    // The preview colour wins over the message count. Otherwise zero or one message gets white,
    // and two or more leave the view clear so that the wallpaper can show through.
    if (beingPreviewed_)
        view->setBackgroundColor(TVColorQuillon::mailAppBackgroundColor());
    else if (mall_->messageCount() < 2)
        view->setBackgroundColor(tv::TVColor::whiteColor());
    else
        view->setBackgroundColor(std::nullopt);
}

void MFConversationViewController::_updateWallpaperBackgroundVisibility() {
    // The setting applies to the whole app, so a pushed controller leaves it to the primary one.
    // The delegate may also refuse the change; without a delegate it goes ahead.
    if (!isPrimary_) return;
    if (auto d = delegate(); d && !d->canUpdateBackgroundWallpaperVisibilityForConversationViewController(*this)) return;
    if (!conversationView_) return;
    // The wallpaper shows through a conversation's cards, not behind a
    // single message or the no-selection placeholder.
    const bool placeholderShown = noSelectedView_ && noSelectedView_->superview();
    // The layout in use is compared by identity, so this gives the right answer only after the
    // layout has been exchanged. _updateLayout therefore calls it last.
    MFMailAppSetShowWallpaperBackground(conversationView_->collectionViewLayout() == conversationLayout_ && !placeholderShown);
}

void MFConversationViewController::_doSetShouldShowNoMessageSelectedView(bool show) {
    // Recorded even when no view is loaded. viewDidLoad calls this method again once there is a
    // view to put the placeholder in.
    shouldShowNoMessageSelectedView_ = show;
    auto view = viewIfLoaded();
    if (!view) return;
    if (show) {
        // Created on first use and kept after removal, so showing it again only inserts the same
        // view.
        if (!noSelectedView_) {
            noSelectedView_ = std::make_shared<NoSelectedMessageView>(view->bounds());
            noSelectedView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
            noSelectedView_->setBackgroundColor(std::nullopt);
        }
        // It is the collection view's background: beneath its items.
        if (noSelectedView_->superview().get() != view.get()) view->insertSubviewAtIndex(noSelectedView_, 0);
        noSelectedView_->setHidden(false);
        _updateWallpaperBackgroundVisibility();
    } else if (noSelectedView_) {
        // Taking it out of the hierarchy also makes the wallpaper check see it as not shown,
        // because that check looks at its superview.
        noSelectedView_->removeFromSuperview();
    }
}

void MFConversationViewController::_updateLayout() {
    // Without a window the layout is left alone. A caller that changes the messages off screen
    // needs another layout update once the view is in a window.
    if (!conversationView_ || !view()->window()) return;
    auto wanted = _isDisplayingSingleMessage() ? singleMessageLayout_ : conversationLayout_;
    // Setting the layout is skipped when it is already in place, so repeated updates do not
    // disturb the cells on screen. The wallpaper is still updated each time.
    if (conversationView_->collectionViewLayout() != wanted) {
        conversationView_->setCollectionViewLayout(wanted);
        // Cells that are already expanded were configured for the previous layout, so their
        // quoted-text choice is made again. Each keeps its loading context, so the message is not
        // requested anew, and a cell without a path is skipped.
        cellConfigurator_->enumerateExpandedCellsWithBlock([&](const MFConversationViewCellRef& cell, size_t, bool&) {
            auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(cell);
            auto path = conversationView_->indexPathForCell(*cell);
            if (!expanded || !path) return;
            _configureCellAtIndexPathLoadingContextCollapseQuotedContent(
                expanded, *path, expanded->messageLoadingContext(),
                _shouldAutomaticallyCollapseQuotedContentForCellAtIndex(path->row()));
        });
    }
    _updateWallpaperBackgroundVisibility();
}

// ---- Single message display -----------------------------------------------------------------

void MFConversationViewController::_showSingleMessageAnimationOffsetInitialScrollOffset(
    const mail::MFMailMessageRef& message, tv::TVPoint animationOffset, tv::TVPoint initialScrollOffset) {
    // Only a message whose cell exists and is expanded can be opened on its own; for any other the
    // call does nothing.
    auto cell = _cellForMessage(message);
    if (!cell || !cell->isExpanded()) return;
    auto single = MFConversationViewController::init();
    if (_isTabletIdiom()) {
        // The message grows out of its cell and shrinks back into it.
        auto animation = std::make_shared<MFConversationViewNavigationAnimationController>();
        animation->setConversationCell(std::dynamic_pointer_cast<MFExpandedMessageCell>(cell));
        animation->setAnimationOffset(animationOffset);
        single->setAnimationController(animation);
        // Kept here as well as in the pushed controller, replacing the animation object made in
        // the constructor.
        animation_ = animation;
    }
    // This controller acts as the pushed one's delegate: it supplies the title, moves to the
    // neighbouring messages and pops the pushed controller when its message is removed.
    single->setDelegate(self_<MFConversationViewControllerDelegate>());
    single->setMessagesShowSourceMailbox(messagesShowSourceMailbox_);
    // The scroll offset and the mailbox setting are handed over before the message, so they are in
    // place when the message is set.
    single->setInitialScrollOffset(initialScrollOffset);
    // Shown as a single message with no sources. The new controller is not visible yet, so its
    // bars and notification wait until it appears.
    single->setReferenceMessageShowAsConversationMessageSourcesAnimated(message, false, {}, false);
    pushed_ = single;
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(single, true);
}

// Answers for a controller pushed from this one. Rows count from 0 and the title from 1, so row 1
// of 5 messages fills the format with 2 and 5. There is no title when the message is no longer in
// the mall.
std::optional<std::string> MFConversationViewController::titleForSingletonConversationViewController(
    MFConversationViewController& controller) {
    if (!controller.referenceMailMessage()) return std::nullopt;
    auto path = mall_->tableIndexPathOfMessage(controller.referenceMailMessage());
    if (!path) return std::nullopt;
    std::string format = MFLocalizedString("BROWSER_INDEX %@ %@");
    format = replaceFirst(format, "%@", std::to_string(path->row() + 1));
    // The first token is already gone from the format, so this call fills the second one.
    return replaceFirst(format, "%@", std::to_string(mall_->messageCount()));
}

// Accepts only single steps, -1 or 1, that stay inside the conversation. With 5 messages, row 4
// plus 1 gives 5 and is refused, as is row 0 minus 1. A message the mall does not know cannot move
// at all.
bool MFConversationViewController::conversationViewControllerCanAdvanceToNextConversationWithDirection(
    MFConversationViewController& controller, int64_t direction) {
    auto path = mall_->tableIndexPathOfMessage(controller.referenceMailMessage());
    if (!path || (direction != -1 && direction != 1)) return false;
    const int64_t next = path->row() + direction;
    return next >= 0 && next < static_cast<int64_t>(mall_->messageCount());
}

bool MFConversationViewController::conversationViewControllerAdvanceToConversationInDirection(
    MFConversationViewController& controller, int64_t direction) {
    if (!conversationViewControllerCanAdvanceToNextConversationWithDirection(controller, direction)) return false;
    // The check above has already found this path, which is why it is used below without another
    // test.
    auto path = mall_->tableIndexPathOfMessage(controller.referenceMailMessage());
    auto next = _messageAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(path->row() + direction, 0));
    if (!next) return false;
    // The pushed controller switches to the neighbour in place, so nothing is pushed and the way
    // back still leads to this conversation.
    controller.setReferenceMessageShowAsConversationMessageSourcesAnimated(next, false, {}, false);
    return true;
}

void MFConversationViewController::conversationViewControllerWillRemoveAllVisibleMessages(
    MFConversationViewController&, const std::vector<mail::MFMailMessageRef>& messages) {
    // The row is looked up before the message goes, while the mall can still find it. It is
    // recorded only when exactly one message is removed.
    if (messages.size() == 1) removedSingleMessageIndexPath_ = mall_->tableIndexPathOfMessage(messages.front());
    // Returns to the conversation without animation, since the message on screen is about to
    // disappear.
    if (auto nav = navigationController()) nav->popToViewControllerAnimated(self_<tv::TVViewController>(), false);
}

std::shared_ptr<tv::TVView> MFConversationViewController::shrinkAnimationContainerViewForConversationViewController(
    MFConversationViewController&) {
    auto parent = parentViewController();
    // Without a parent controller there is no container view, and the caller gets null.
    return parent ? parent->view() : nullptr;
}

// ---- What the visible-message strategy reads ----------------------------------------------------

std::shared_ptr<tv::TVCollectionView> MFConversationViewController::conversationCollectionView() {
    return conversationView_;
}

// The part of the content not covered by the bars, in content coordinates. With bounds at y 200
// and height 800, insets of 100 and 80 and a bottomPadding_ of 30, it starts at 300 and is 800 -
// 100 - 50 = 650 high. The padding is subtracted from the bottom inset because it hides nothing.
tv::TVRect MFConversationViewController::conversationVisibleBounds() {
    if (!conversationView_) return tv::TVRectZero;
    auto bounds = conversationView_->bounds();
    const auto insets = conversationView_->contentInset();
    bounds.origin.y += insets.top;
    // Insets larger than the view would make the height negative, so it stops at 0.
    bounds.size.height = std::max(0.0, bounds.size.height - insets.top - (insets.bottom - bottomPadding_));
    return bounds;
}

// ---- Environment changes -------------------------------------------------------------------------

void MFConversationViewController::_fontMetricCacheDidInvalidate() { _updateCollectionViewMargins(); }

void MFConversationViewController::_splitViewDisplayModeDidChange(int64_t displayMode) {
    // The new mode is passed on explicitly because the notification arrives before the transition,
    // when the split view may still report the old one. The update is neither animated nor forced.
    tv::TVView::performWithoutAnimation([&] { _updateBarButtonsAnimatedWithDisplayModeForce(false, displayMode, false); });
}

} // namespace tessel::quillon
