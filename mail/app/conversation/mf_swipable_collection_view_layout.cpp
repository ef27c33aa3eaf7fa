/*
 * Connects a collection view's layout to the swipe configurator it owns. The configurator is
 * created with the layout but set up only by installSwipeHandling, once there is a collection
 * view. The layout then answers questions about views, touch locations and permission from that
 * view, which it holds weakly, and passes those about actions to the swipe delegate.
 */
#include "mail/app/conversation/mf_swipable_collection_view_layout.h"

#include "mail/app/conversation/mf_conversation_view_cell.h"
#include "platform/touchviews/tv_collection_view.h"

namespace tessel::quillon {

MFSwipableCollectionViewLayout::MFSwipableCollectionViewLayout()
    : configurator_(std::make_unique<MFSwipeActionUIConfigurator>(this, MFSwipeActionPullViewStyleCircular)) {}

MFSwipableCollectionViewLayout::~MFSwipableCollectionViewLayout() = default;

void MFSwipableCollectionViewLayout::installSwipeHandling() {
    // Without a collection view nothing is set up, so the call has to be made again once one is
    // attached; a repeated call after setup does nothing.
    if (hasSwipeHandling() || !collectionView()) return;
    view_ = std::static_pointer_cast<tv::TVView>(collectionView()->shared_from_this());
    configurator_->setUp();
}

std::optional<tv::TVIndexPath> MFSwipableCollectionViewLayout::swipedIndexPath() const {
    return configurator_->swipedIndexPath();
}

void MFSwipableCollectionViewLayout::setSwipedIndexPathAnimatedCompletion(const std::optional<tv::TVIndexPath>& indexPath,
                                                                         bool animated, std::function<void()> completion) {
    // With no swipe handling there is nothing to move, yet the completion still runs, at once, so
    // a caller waiting on it is not left hanging.
    if (!hasSwipeHandling()) {
        if (completion) completion();
        return;
    }
    configurator_->setSwipedIndexPathAnimatedCompletion(indexPath, animated, [completion](bool) {
        if (completion) completion();
    });
}

std::shared_ptr<tv::TVView> MFSwipableCollectionViewLayout::viewForItemAtIndexPath(const tv::TVIndexPath& indexPath) {
    auto view = std::dynamic_pointer_cast<tv::TVCollectionView>(view_.lock());
    // The result is null when the view is gone, when it gives no cell for the path, or when the
    // cell is of another class.
    auto cell = view ? std::dynamic_pointer_cast<MFConversationViewCell>(view->cellForItemAtIndexPath(indexPath)) : nullptr;
    // The wrapper moves, the cell keeps the place the layout gives it.
    return cell ? cell->contentWrapperView() : nullptr;
}

std::optional<tv::TVIndexPath> MFSwipableCollectionViewLayout::indexPathForTouchLocation(tv::TVPoint location) {
    auto view = std::dynamic_pointer_cast<tv::TVCollectionView>(view_.lock());
    if (!view) return std::nullopt;
    // Only visible items are tried and the first frame holding the point wins. A point in a gap
    // between items gives no path. The location must be in the same coordinates as the item
    // frames.
    for (const auto& path : view->indexPathsForVisibleItems())
        if (view->frameForItemAtIndexPath(path).containsPoint(location)) return path;
    return std::nullopt;
}

std::vector<MFSwipeActionRef> MFSwipableCollectionViewLayout::leadingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) {
    auto d = swipeDelegate();
    // Without a delegate the item simply has no actions on this side.
    return d ? d->swipableCollectionViewLayoutLeadingSwipeActionsForItemAtIndexPath(*this, p) : std::vector<MFSwipeActionRef>{};
}

std::vector<MFSwipeActionRef> MFSwipableCollectionViewLayout::trailingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) {
    auto d = swipeDelegate();
    return d ? d->swipableCollectionViewLayoutTrailingSwipeActionsForItemAtIndexPath(*this, p) : std::vector<MFSwipeActionRef>{};
}

void MFSwipableCollectionViewLayout::animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(
    const MFSwipeActionRef&, const tv::TVIndexPath&, const MFSwipeInfo&, std::function<void(bool)> completion) {
    // No animation is made here; success is reported before this returns.
    if (completion) completion(true);
}

bool MFSwipableCollectionViewLayout::swipeMayBeginForItemAtIndexPath(const tv::TVIndexPath&) {
    auto view = view_.lock();
    // The layout must still belong to the view it was set up with; once detached or moved to
    // another view, it lets no swipe begin.
    return view && collectionView() == view.get();
}

void MFSwipableCollectionViewLayout::swipeWillBeginForItemAtIndexPath(const tv::TVIndexPath& p) {
    if (auto d = swipeDelegate()) d->swipableCollectionViewLayoutWillBeginSwipeAtIndexPath(*this, p);
}

} // namespace tessel::quillon
