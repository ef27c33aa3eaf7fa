// The cell a collection view keeps off screen while it holds the first
// responder (tv_collection_view.h).
#include "platform/touchviews/tv_collection_view.h"

#include <utility>

namespace tessel::tv {

namespace {

bool holdsFirstResponder(const TVView& view) {
    auto window = view.window();
    // With no window, or a first responder that is not a view, the cast gives null and the answer
    // is false.
    auto responder = std::dynamic_pointer_cast<TVView>(window ? window->firstResponder() : nullptr);
    return responder && (responder.get() == &view || responder->isDescendantOfView(&view));
}

} // namespace

bool TVCollectionView::keepFirstResponderCell_(const TVCollectionViewCellPtr& cell, const TVIndexPath& path) {
    if (!cell || !holdsFirstResponder(*cell)) return false;
    // There is one slot, so a different cell still in it is queued for reuse first, whatever its
    // responder state. Keeping the same cell again just updates its path.
    if (firstResponderCell_ && firstResponderCell_ != cell) releaseFirstResponderCell_(true);
    firstResponderCell_ = cell;
    firstResponderIndexPath_ = path;
    return true;
}

// Without `always`, a cell that still holds the first responder stays in the slot.
void TVCollectionView::releaseFirstResponderCell_(bool always) {
    if (!firstResponderCell_ || (!always && holdsFirstResponder(*firstResponderCell_))) return;
    auto cell = std::move(firstResponderCell_);
    firstResponderCell_ = nullptr;
    firstResponderIndexPath_.reset();
    cells_.enqueue(cell);
}

// Hands the kept cell over and empties the slot, so it isn't queued as well. Another path gets
// null and leaves the slot alone.
TVCollectionViewCellPtr TVCollectionView::takeFirstResponderCell_(const TVIndexPath& path) {
    if (!firstResponderCell_ || firstResponderIndexPath_ != path) return nullptr;
    firstResponderIndexPath_.reset();
    return std::exchange(firstResponderCell_, nullptr);
}

} // namespace tessel::tv
