// The pinned message and what keeps it in place: scrolling to the chosen
// message, the bottom padding, the user's scrolling (mark-as-read, loading
// older messages, the collapsible header) and the stored heights of
// rendered messages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_size_metadata_key.h"
#include "mail/app/conversation/mf_conversation_app_hooks.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/touchviews/tv_font.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_network_controller.h"

namespace tessel::quillon {

namespace {

// Tolerance for comparing doubles that have been through sums: padding within this distance of
// zero, or of the needed amount, counts as equal, and so does a drag velocity that is practically
// zero.
constexpr double kFloatEpsilon = 1.1920928955078125e-7;
// The shortest gap between two loads set off by scrolling. scrollViewDidScroll can run many times
// during one drag, and without the gap each run would ask again for the same older messages.
constexpr auto kLoadMoreInterval = std::chrono::milliseconds(500);

} // namespace

// Setting the path that is already pinned does nothing, so the loading order and the preloading
// are renewed only on a change. Clearing the pin stops early and leaves the last loading
// comparator in force; a path without a message is still stored as the pin.
void MFConversationViewController::setPinnedIndexPath(std::optional<tv::TVIndexPath> path) {
    if (path == pinnedIndexPath_) return;
    pinnedIndexPath_ = path;
    if (!path) return;
    if (auto message = _messageAtIndexPath(*path)) {
        _setLoadingComparatorAroundMessage(message);
        _preloadMessagesAdjacentToMessage(message);
    }
}

// Probes one point, halfway across the view and just under the top inset, in content coordinates.
// With an offset of 300 and a top inset of 64 it looks at y = 364. The result is empty when that
// point falls into a gap between two items, so callers that pin the result then clear the pin.
std::optional<tv::TVIndexPath> MFConversationViewController::_indexPathForTopMostVisibleRow() {
    if (!conversationView_) return std::nullopt;
    const tv::TVPoint point{conversationView_->bounds().width() / 2,
                            conversationView_->contentOffset().y + conversationView_->contentInset().top};
    for (const auto& path : conversationView_->indexPathsForVisibleItems())
        if (conversationView_->frameForItemAtIndexPath(path).containsPoint(point)) return path;
    return std::nullopt;
}

void MFConversationViewController::_scrollToReferenceMessage() {
    if (!conversationView_) return;
    // An offset of {0, 0} means that none was given. Any other offset wins over the reference
    // message and is applied as it stands, without pinning a message or changing the padding.
    if (!(initialScrollOffset_ == tv::TVPoint{0, 0})) {
        conversationView_->setContentOffset(initialScrollOffset_);
        return;
    }
    if (auto path = _indexPathForReferenceMessage()) {
        _scrollToItemAtIndexPathAnimatedPin(*path, false, true);
        // The scroll has already handed over the message it found at the path; this puts the
        // reference message itself in that place.
        relaytask_->setRelaytaskMessage(referenceMessage_);
    }
}

std::optional<tv::TVCollectionViewLayoutAttributes> MFConversationViewController::_layoutAttributesForItemAtIndexPath(
    const tv::TVIndexPath& path) {
    if (!conversationView_) return std::nullopt;
    // Pending header layout is finished before the attributes are read, so that a frame is not
    // measured against a header that is about to change. This applies while the conversation
    // layout is the one in use.
    if (headerView_ && conversationView_->collectionViewLayout() == conversationLayout_) headerView_->layoutIfNeeded();
    return conversationView_->layoutAttributesForItemAtIndexPath(path);
}

// The order matters: pin and padding come first, because the padding decides how far the content
// can scroll, then the offset adjustment, then the scroll itself. Without the padding a short last
// message could not reach the top.
void MFConversationViewController::_scrollToItemAtIndexPathAnimatedPin(const tv::TVIndexPath& path, bool animated, bool pin) {
    if (!conversationView_) return;
    if (headerView_ && conversationView_->collectionViewLayout() == conversationLayout_) headerView_->layoutIfNeeded();
    if (pin) {
        setPinnedIndexPath(path);
        if (path.item() > 0) {
            // A pinned scroll ends the effect of an earlier collapse by the user. The flag has to
            // be cleared before the call, since _updateBottomPadding returns at once while it is
            // set. The first item needs no room below it to reach the top, so for item 0 the
            // padding stays as it is.
            userDidCollapseBottomPadding_ = false;
            _updateBottomPadding();
        }
    }
    auto message = _messageAtIndexPath(path);
    if (message) relaytask_->setRelaytaskMessage(message);
    // The arrows step from the message now in focus.
    if (viewIsVisible_) updateArrowControlsView();
    _ensurePagingAnimator();
    // Computed anew for each scroll, because the header height and the part of it under the
    // navigation bar can differ from one scroll to the next.
    pagingAnimator_->setAutoScrollOffsetAdjustment(_autoscrollAdjustment());
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    pagingAnimator_->scrollToItemAtIndexPathAnimatedCompletion(path, animated, [weak, message] {
        auto self = weak.lock();
        if (!self || !message) return;
        // The cell is looked up when the scroll has ended, not before: a message that was off
        // screen at the start may have had no cell then.
        auto cell = self->_cellForMessage(message);
        if (cell && cell->isEligibleForAutomaticallyMarkingAsRead()) self->scheduleAutomaticMarkAsReadForMessage(message);
    });
}

// The distance to keep between the top of the view and the message scrolled to: the item spacing,
// 10 points, and the part of the header that the navigation bar does not cover. With a spacing of
// 8, a header of 100 and an overlap of 44 this is 8 + 10 + 100 - 44 = 74.
double MFConversationViewController::_autoscrollAdjustment() {
    double adjustment = _itemSpacing() + 10;
    if (_shouldShowConversationHeader() && !beingPreviewed_ && headerView_) {
        double covered = 0;
        if (auto nav = navigationController()) {
            auto bar = nav->navigationBar();
            if (bar && !nav->isNavigationBarHidden()) {
                // Both rectangles must be in the coordinates of the header's superview before they
                // are intersected; the bar lives in another view.
                const auto barFrame = bar->convertRectToView(bar->bounds(), headerView_->superview().get());
                const auto overlap = barFrame.intersection(headerView_->frame());
                covered = overlap.height();
            }
        }
        adjustment += headerView_->contentHeight() - covered;
    }
    return adjustment;
}

// Measures the last item of section 0 and sizes the padding from it. An empty conversation stops
// here, as count - 1 would otherwise give row -1. After the user has collapsed the padding it
// stays collapsed until the next pinned scroll to an item past the first.
void MFConversationViewController::_updateBottomPadding() {
    if (userDidCollapseBottomPadding_ || !cellConfigurator_) return;
    const uint64_t count = mall_->messageCount();
    if (count == 0) return;
    const auto size =
        cellConfigurator_->sizeForItemAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(int64_t(count) - 1, 0));
    _updateBottomPaddingWithLastItemHeight(size.height);
}

void MFConversationViewController::_updateBottomPaddingWithLastItemHeight(double height) {
    double padding = 0;
    if (!_isDisplayingSingleMessage() && conversationView_) {
        const auto insets = conversationView_->contentInset();
        // The present padding is taken out of the bottom inset first, or each call would build on
        // the result of the one before. With a height of 800, a top inset of 64 and a bottom inset
        // of 250 that includes 200 of padding, 800 - 64 - 50 = 686 points are visible.
        const double visible = conversationView_->bounds().height() - insets.top - (insets.bottom - bottomPadding_);
        // What is left of the visible height under the last message once it stands at the top.
        // From 686 visible points, an adjustment of 18 and a message of 300 leave 368. A message
        // taller than the view gives a negative number, which _setBottomPadding turns into 0.
        padding = visible - (_autoscrollAdjustment() + height);
    }
    _setBottomPadding(padding);
}

void MFConversationViewController::_setBottomPadding(double padding) {
    const double scale = 2.0;
    // Rounds to half points and never goes below zero: 368.3 becomes 737 / 2 = 368.5, and -40
    // becomes 0.
    padding = std::max(std::round(padding * scale) / scale, 0.0);
    if (!conversationView_) {
        bottomPadding_ = padding;
        return;
    }
    // The padding is room below the content, on top of the bottom inset.
    auto insets = conversationView_->contentInset();
    // Adds the difference alone, so the part of the inset that is not padding survives.
    // bottomPadding_ must still hold the old value here; stored first, the difference would be
    // zero and the inset would not move.
    insets.bottom += padding - bottomPadding_;
    bottomPadding_ = padding;
    conversationView_->setContentInset(insets);
}

// Gives back padding that has been scrolled out of sight after the user's own scrolling. It can
// make the padding smaller but not larger, and it marks the padding as collapsed so that later
// height changes do not bring it back.
void MFConversationViewController::_shrinkBottomPaddingIfNecessary() {
    if (_isDisplayingSingleMessage() || !conversationView_) return;
    if (bottomPadding_ <= kFloatEpsilon) return;
    const auto bounds = conversationView_->bounds();
    const double insetWithoutPadding = conversationView_->contentInset().bottom - bottomPadding_;
    // The padding still in view at this offset, which must stay or the content would jump. With
    // bounds ending at 1100, 50 of other inset and 1000 of content, 50 is needed, so a padding of
    // 200 shrinks to 50.
    const double needed = std::max(bounds.maxY() - insetWithoutPadding - conversationView_->contentSize().height, 0.0);
    if (bottomPadding_ - needed > kFloatEpsilon) {
        userDidCollapseBottomPadding_ = true;
        _setBottomPadding(needed);
    }
}

std::optional<tv::TVIndexPath> MFConversationViewController::_oldestIndexPath() {
    if (!conversationView_) return std::nullopt;
    auto paths = conversationView_->indexPathsForVisibleItems();
    if (paths.empty()) return std::nullopt;
    // Sort order 1 has the newest message at the top, so the oldest visible one is taken from the
    // end of the list; otherwise it is taken from the front.
    return conversationSortOrder_ == 1 ? paths.back() : paths.front();
}

void MFConversationViewController::_attemptLoadMissingMessages() {
    if (auto oldest = _oldestIndexPath()) mall_->loadMoreMessagesWithMaxVisibleIndexPath(*oldest);
    // The wait starts again even when no item was visible and nothing was asked for.
    nextAvailableLoadMoreInterval_ = std::chrono::steady_clock::now() + kLoadMoreInterval;
}

void MFConversationViewController::scrollViewDidScroll(tv::TVCollectionView& cv) {
    // Another collection view may report here too; its scrolling must not mark messages or load
    // any.
    if (&cv != conversationView_.get()) return;
    for (const auto& c : conversationView_->visibleCells()) {
        auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(c);
        if (cell && cell->isEligibleForAutomaticallyMarkingAsRead())
            if (auto message = cell->message()) scheduleAutomaticMarkAsReadForMessage(message);
    }
    // Excludes scrolling done by code, such as the paging animator's, which must not set off
    // loading.
    const bool moving = cv.isTracking() || cv.isDecelerating();
    // The sign is turned for the other sort order, so that one test, direction > 0, means towards
    // older messages in both. In order 0 a velocity of -300 counts as 300.
    const double direction = cv._verticalVelocity() * (conversationSortOrder_ == 1 ? 1 : -1);
    // Without a data network the server has nothing to send: older
    // messages are not asked for until it returns.
    if (std::chrono::steady_clock::now() >= nextAvailableLoadMoreInterval_ && moving && direction > 0 && isViewLoaded() &&
        view()->window() && mail::MFNetworkController::sharedInstance().isDataAvailable())
        _attemptLoadMissingMessages();
    if (view()->window() && !_isDisplayingSingleMessage() && headerView_) headerView_->hostScrollViewDidScroll(cv);
    if (cellExpansionRecognizer_) cellExpansionRecognizer_->cancel();
}

void MFConversationViewController::scrollViewDidScrollToTop() {
    setPinnedIndexPath(std::nullopt);
    if (auto first = _messageAtIndexPath(tv::TVIndexPath::indexPathForItemInSection(0, 0)))
        relaytask_->setRelaytaskMessage(first);
    mf_updateAlertSuppressionContextsForReason(*this, "scrolled to top");
    // In sort order 0 the oldest message is at the top, so arriving there asks for more at once,
    // without waiting for the interval. The call still starts a new interval for the scrolling
    // that follows.
    if (conversationSortOrder_ == 0) _attemptLoadMissingMessages();
}

void MFConversationViewController::scrollViewWillBeginDragging() {
    mf_updateAlertSuppressionContextsForReason(*this, "begin Dragging");
    // Once the user drags, the pinned message no longer describes the position. A new pin is taken
    // when the scrolling comes to rest.
    setPinnedIndexPath(std::nullopt);
    if (headerView_ && conversationView_) headerView_->hostScrollViewWillBeginDragging(*conversationView_);
}

void MFConversationViewController::scrollViewWillEndDraggingWithVelocity(tv::TVPoint velocity,
                                                                       tv::TVPoint* targetContentOffset) {
    // A finger lifted without speed brings no deceleration, so the resting position is settled
    // here. With speed, scrollViewDidEndDecelerating does the same work later.
    if (std::fabs(velocity.y) < kFloatEpsilon) {
        setPinnedIndexPath(_indexPathForTopMostVisibleRow());
        relaytask_->updateRelaytaskMessageBasedOnMessageVisibility();
        updateArrowControlsView();
    }
    if (headerView_ && conversationView_) {
        // The header may move where the scroll comes to rest, so that it
        // never stays half collapsed.
        tv::TVPoint resting = conversationView_->contentOffset();
        headerView_->hostScrollViewWillEndDraggingWithVelocityTargetContentOffset(
            *conversationView_, velocity, targetContentOffset ? targetContentOffset : &resting);
    }
}

void MFConversationViewController::scrollViewDidEndDecelerating() {
    setPinnedIndexPath(_indexPathForTopMostVisibleRow());
    _shrinkBottomPaddingIfNecessary();
    relaytask_->updateRelaytaskMessageBasedOnMessageVisibility();
    updateArrowControlsView();
    mf_updateAlertSuppressionContextsForReason(*this, "ended decelerating");
}

void MFConversationViewController::scrollViewDidEndDraggingWillDecelerate(bool decelerate) {
    // The pane the user last touched takes the keyboard's focus.
    if (auto split = splitViewController())
        MFConversationApplicationHooks::focusViewControllerInSplitView(split, sharedController());
    // Without deceleration this is the last chance to trim the padding; otherwise the trimming
    // waits until the content has stopped, when the amount still in view is known.
    if (!decelerate) _shrinkBottomPaddingIfNecessary();
    mf_updateAlertSuppressionContextsForReason(*this, "ended dragging");
}

std::string MFConversationViewController::_currentSizeMetadataKey() {
    // A stored height holds for one width, one text size and one display mode. All three go into
    // the key, so a height saved under other conditions is not taken for this one.
    const double width = conversationView_ ? conversationView_->bounds().width() : 0;
    return MFSizeMetadataKey(width, tv::TVContentSizeCategoryName(tv::TVFont::preferredContentSizeCategory()),
                             _isDisplayingSingleMessage());
}

void MFConversationViewController::messageViewControllerDidFinishRenderingWithHeight(MFMessageViewController& vc,
                                                                                   double height) {
    // Reports are accepted from direct child controllers alone, and need both the view and the
    // configurator.
    if (vc.parentViewController().get() != this || !conversationView_ || !cellConfigurator_) return;
    auto message = vc.message();
    auto path = message ? mall_->tableIndexPathOfMessage(message) : std::nullopt;
    if (!path) return;
    auto visible = conversationView_->indexPathsForVisibleItems();
    // Sorted because the binary search below depends on it, and because the anchor has to be the
    // first match from the top.
    std::sort(visible.begin(), visible.end());
    auto infos = mall_->messageInfosAtTableIndexPath(*path);
    const std::string id = infos.empty() ? std::string() : messageIdentifierForInfo(infos.front());
    const auto bounds = conversationView_->bounds();
    // Must be read before the tracker gets the new size, otherwise old and new would be equal and
    // the change would go unnoticed.
    const double oldHeight = cellConfigurator_->sizeForItemAtIndexPath(*path).height;
    const double minimum = _minimumItemHeight();
    auto& sizes = cellConfigurator_->sizeTracker();
    sizes.setIntrinsicSizeForCellWithMessageID({conversationView_->frame().width(), std::max(minimum, std::ceil(height))}, id);
    // Read back instead of using the reported height, because the size to display is the one the
    // layout works with and may differ from the intrinsic one.
    const double newHeight = sizes.displaySizeForCellWithMessageID(id).height;
    const double delta = newHeight - oldHeight;
    // A change of one point or less causes neither a stored height nor a new layout, though the
    // tracker has already taken the new size.
    if (std::fabs(delta) <= 1) return;
    if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message)) {
        const auto bytes = MFStoredHeightValue(newHeight);
        library->setMetadataValueForKey(_currentSizeMetadataKey(), &bytes);
    }
    const bool onScreen = std::binary_search(visible.begin(), visible.end(), *path);
    conversationViewLog().info("#ConversationView height changed for %@ cell at {%ld, %ld} (%g->%g, delta=%g) for message: %@",
                        onScreen ? "visible" : "off-screen", long(path->section()), long(path->row()), oldHeight,
                        newHeight, delta, message->messageID());
    bool adjust = false;
    if (!_isDisplayingSingleMessage() && !visible.empty()) {
        std::optional<tv::TVIndexPath> anchor;
        // The anchor is the first visible item whose top edge is in view. With the view starting
        // at 500, row 2 at 300 and row 3 at 700, row 3 is the anchor. If row 2 grows by 80, the
        // offset moves by 80 too and row 3 stays where the user sees it.
        for (const auto& p : visible)
            if (auto a = _layoutAttributesForItemAtIndexPath(p); a && a->frame.minY() >= bounds.minY()) {
                anchor = p;
                break;
            }
        // One message can fill the whole view, so that no top edge is in sight; then the first
        // visible item serves.
        if (!anchor) anchor = visible.front();
        adjust = *path < *anchor;
        conversationViewLog().info("#ConversationView %@ content offset (resizedPath={%ld, %ld}, pinnedPath={%ld, %ld}",
                            adjust ? "will adjust" : "will NOT adjust", long(path->section()), long(path->row()),
                            long(anchor->section()), long(anchor->row()));
    }
    double offsetAdjustment = adjust ? delta : 0;
    // An adjustment left by an earlier step replaces the computed one, and is reset so that it is
    // used once.
    if (!(layoutInvalidationContentOffset_ == tv::TVPoint{0, 0})) {
        offsetAdjustment = layoutInvalidationContentOffset_.y;
        layoutInvalidationContentOffset_ = {0, 0};
    }
    // When this returns true the configurator has taken the change over, and the layout, offset
    // and padding steps below are left out.
    if (cellConfigurator_->animatePendingHeightChangesIfNecessary()) return;
    const bool isLast = path->row() == static_cast<int64_t>(mall_->messageCount()) - 1;
    const bool paddingFree = !userDidCollapseBottomPadding_;
    // A last message that shrinks gets its padding before the layout, one that grows gets it
    // afterwards. Either way the scrollable length does not drop in between, which could pull the
    // content down. 100 points less of message become up to 100 more of padding.
    if (paddingFree && isLast && delta < 0) _updateBottomPaddingWithLastItemHeight(newHeight);
    conversationViewLog().info("#ConversationView invalidate collection view layout (cSA=%{public}@, cOA=%{public}@)",
                        "{0, " + std::to_string(delta) + "}", "{0, " + std::to_string(offsetAdjustment) + "}");
    tv::TVCollectionViewLayoutInvalidationContext context;
    context.invalidateFlowLayoutDelegateMetrics = true;
    conversationView_->collectionViewLayout()->invalidateLayoutWithContext(context);
    // The layout has to be done now, so that the offset set next is applied to the new heights.
    conversationView_->layoutIfNeeded();
    if (offsetAdjustment != 0) {
        auto offset = conversationView_->contentOffset();
        offset.y += offsetAdjustment;
        conversationView_->setContentOffset(offset);
    }
    if (paddingFree && isLast && delta >= 0) _updateBottomPaddingWithLastItemHeight(newHeight);
}

// ---- Size tracker delegate -----------------------------------------------------------------------

double MFConversationViewController::_expectedCellWidth() {
    if (!conversationView_) return 0;
    const double width = conversationView_->frame().width();
    if (_isDisplayingSingleMessage()) return width;
    // The smallest side margin: 12 points on a tablet in regular width, 6 elsewhere.
    const double minimumEdge = _isTabletIdiom() && traitCollection().horizontalSizeClass == tv::TVUserInterfaceSizeClass::Regular
                                   ? 12
                                   : 6;
    const double left = std::max(conversationView_->layoutMargins().left - 60,
                                 conversationView_->safeAreaInsets().left + minimumEdge);
    // The left margin is taken off on both sides. With a width of 390, a layout margin of 16 and
    // no safe area inset, the margin is max(-44, 6) = 6 and the cell is 378 wide.
    return width - 2 * left;
}

tv::TVSize MFConversationViewController::defaultCellSizeForTracker(MFConversationViewCellSizeTracker&) {
    // A single message is taken to fill the view; a message among others starts from a fixed
    // height.
    const double height = _isDisplayingSingleMessage() && conversationView_ ? conversationView_->bounds().height() : 276;
    return {_expectedCellWidth(), height};
}

bool MFConversationViewController::isDisplayingSingleMessageForTracker(MFConversationViewCellSizeTracker&) {
    return _isDisplayingSingleMessage();
}

tv::TVPoint MFConversationViewController::initialScrollOffsetForTracker(MFConversationViewCellSizeTracker&) {
    return initialScrollOffset_;
}

double MFConversationViewController::collectionViewFrameHeightForTracker(MFConversationViewCellSizeTracker&) {
    return conversationView_ ? conversationView_->frame().height() : 0;
}

// The pending scroll to the reference message runs at layout time.
void MFConversationViewController::viewDidLayoutSubviews() {
    TVViewController::viewDidLayoutSubviews();
    if (resizingState_ == 2 || !conversationView_) return;
    const auto insets = _calculateCollectionViewInsets();
    // Entering or leaving the preview changes the room around the messages, so the reference
    // message has to be scrolled to again.
    if (beingPreviewed_ != wasBeingPreviewed_) scrollToReferenceOnNextAppearance_ = true;
    auto current = conversationView_->contentInset();
    // The computed insets do not contain the padding, so it is taken out before comparing and put
    // back when setting. Otherwise any padding would look like a changed inset on every layout
    // pass.
    current.bottom -= bottomPadding_;
    if (!(current == insets)) {
        auto withPadding = insets;
        withPadding.bottom += bottomPadding_;
        conversationView_->setContentInset(withPadding);
    }
    _updateCollectionViewMargins();
    // With no messages yet the flag stays set, and a later layout pass does the scroll.
    if (scrollToReferenceOnNextAppearance_ && mall_->messageCount() > 0) {
        tv::TVView::performWithoutAnimation([&] {
            // The items need their frames before the scroll can aim at one of them.
            conversationView_->layoutIfNeeded();
            _scrollToReferenceMessage();
        });
        scrollToReferenceOnNextAppearance_ = false;
    }
    wasBeingPreviewed_ = beingPreviewed_;
}

const std::shared_ptr<MFCollectionViewPagingAnimator>& MFConversationViewController::_ensurePagingAnimator() {
    if (!pagingAnimator_) {
        // The animator belongs to this controller, so its block holds the controller weakly; a
        // strong reference would keep both alive. An empty answer stands for a controller that is
        // gone or an item without attributes.
        std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
        pagingAnimator_ = std::make_shared<MFCollectionViewPagingAnimator>(
            conversationView_, [weak](const tv::TVIndexPath& p) -> std::optional<tv::TVRect> {
                auto self = weak.lock();
                if (!self) return std::nullopt;
                auto a = self->_layoutAttributesForItemAtIndexPath(p);
                if (!a) return std::nullopt;
                return a->frame;
            });
    }
    return pagingAnimator_;
}

} // namespace tessel::quillon
