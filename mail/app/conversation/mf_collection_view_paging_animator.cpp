/*
 * Moves a collection view's content offset to show a chosen item, or pulls it past an edge and
 * lets it spring back. Both moves first cancel what is running, then work out plain offsets from
 * the insets and the item's frame or the content size, and pass closures to the view animation
 * calls. Those closures own the collection view but reach the animator through a raw pointer
 * guarded by a weak token, so an animation may outlive the animator.
 */
#include "mail/app/conversation/mf_collection_view_paging_animator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tessel::quillon {

namespace {
constexpr double kScrollSpringDuration = 0.45;
constexpr double kBounceOutDuration = 0.2;
constexpr double kBounceBackDuration = 0.5;
constexpr double kBounceBackDamping = 0.8;
constexpr double kBounceBackVelocity = 10;
} // namespace

MFCollectionViewPagingAnimator::MFCollectionViewPagingAnimator(std::shared_ptr<tv::TVCollectionView> collectionView,
                                                               ItemFrameProvider itemFrames)
    : collectionView_(std::move(collectionView)), itemFrames_(std::move(itemFrames)) {}

double MFCollectionViewPagingAnimator::topInset() const {
    // What the system adds (nothing, as the conversation asks for no
    // adjustment) and the content inset: the adjusted inset.
    return collectionView_->adjustedContentInset().top;
}

double MFCollectionViewPagingAnimator::targetOffsetYForItemAtIndexPath(const tv::TVIndexPath& indexPath) const {
    // The first item goes to the very top, so neither its frame nor the auto-scroll adjustment
    // counts here.
    if (indexPath.item() == 0) return -topInset();
    const auto frame = itemFrames_ ? itemFrames_(indexPath) : std::nullopt;
    if (!frame) return 0;
    // With the item's top at 500, a top inset of 90 and an adjustment of 10, the offset is 400,
    // which leaves the item 100 below the view's top edge.
    return frame->minY() - (topInset() + autoScrollOffsetAdjustment_);
}

void MFCollectionViewPagingAnimator::scrollToItemAtIndexPathAnimatedCompletion(const tv::TVIndexPath& indexPath,
                                                                              bool animated,
                                                                              std::function<void()> completion) {
    cancelAllAnimations();
    const double target = targetOffsetYForItemAtIndexPath(indexPath);
    auto view = collectionView_;
    auto scroll = [view, target, animated] {
        // The offset is set first so that the layout pass below works for the destination; with
        // animations off, new cells take their places at once instead of sliding in with the
        // spring.
        view->setContentOffset({0, target});
        // The cells along the way are loaded before the content moves.
        if (animated) tv::TVView::performWithoutAnimation([&] { view->layoutIfNeeded(); });
    };
    if (!animated) {
        scroll();
        if (completion) completion();
        return;
    }
    animatingScroll_ = true;
    std::weak_ptr<bool> alive = alive_;
    tv::TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
        kScrollSpringDuration, 0, 1.0, 0, 0, scroll, [this, alive, completion](bool) {
            // The token expires with the animator, so its flag is touched only while it exists;
            // the caller's completion runs either way.
            if (alive.lock()) animatingScroll_ = false;
            if (completion) completion();
        });
}

std::pair<double, double> MFCollectionViewPagingAnimator::bounceOffsetsForEdge(int64_t edge) const {
    const tv::TVEdgeInsets inset = collectionView_->contentInset();
    if (edge == kMFRectEdgeTop) return {-inset.top, -kMFBounceDistance - inset.top};
    // With content 2000 high, a frame of 800 and a bottom inset of 50, rest is 1250 and the far
    // point 1320. For content shorter than the view the first value can be negative, and the
    // current offset wins.
    const double rest = std::max(collectionView_->contentSize().height - (collectionView_->frame().size.height - inset.bottom),
                                 collectionView_->contentOffset().y);
    return {rest, rest + kMFBounceDistance};
}

void MFCollectionViewPagingAnimator::bounceAlongEdge(int64_t edge) {
    // Edges are compared as whole values, not as bits, so a combined 5 (top and bottom) stops the
    // program too.
    if (edge != kMFRectEdgeTop && edge != kMFRectEdgeBottom) {
        std::fprintf(stderr, "bounceOnEdge currently only supports TVRectEdgeTop and TVRectEdgeBottom\n");
        std::abort();
    }
    cancelAllAnimations();
    const auto offsets = bounceOffsetsForEdge(edge);
    const double rest = offsets.first, far = offsets.second;
    animatingScroll_ = true;
    auto view = collectionView_;
    std::weak_ptr<bool> alive = alive_;
    tv::TVView::animateWithDurationDelayOptions(
        kBounceOutDuration, 0, tv::TVViewAnimationOptionCurveEaseIn, [view, far] { view->setContentOffset({0, far}); },
        [this, alive, view, rest](bool finished) {
            // When the outward leg is cut short the return leg never starts, so it can't pull the
            // content away from whatever replaced the bounce.
            if (!finished || !alive.lock()) return;
            tv::TVView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptions(
                kBounceBackDuration, 0, kBounceBackDamping, kBounceBackVelocity, 0,
                [view, rest] { view->setContentOffset({0, rest}); },
                [this, alive](bool) {
                    if (alive.lock()) animatingScroll_ = false;
                });
        });
}

void MFCollectionViewPagingAnimator::cancelAllAnimations() {
    // The scroll or bounce that runs stops where its model value is.
    collectionView_->removeAllAnimations();
}

} // namespace tessel::quillon
