// A collection view's drags (tv_collection_view_drag.h).
#include "platform/touchviews/tv_collection_view_drag.h"

#include "platform/touchviews/tv_collection_view.h"

namespace tessel::tv {

// The press recognizer is made once, at the first delegate that isn't null, and later calls reuse
// it. Setting a null delegate leaves it installed: a press still reaches dragInteractionChanged_,
// which finds no delegate and lifts nothing.
void TVCollectionView::setDragDelegate(const std::shared_ptr<TVCollectionViewDragDelegate>& delegate) {
    dragDelegate_ = delegate;
    if (!delegate || dragInteraction_) return;
    std::weak_ptr<TVResponder> weak = weak_from_this();
    // The view holds the recognizer and the recognizer holds this handler, so capturing a shared
    // pointer to the view would form a cycle that keeps both alive.
    dragInteraction_ = std::make_shared<TVCollectionViewDragInteraction>([weak](TVGestureRecognizer&) {
        if (auto self = std::static_pointer_cast<TVCollectionView>(weak.lock())) self->dragInteractionChanged_();
    });
    // The press sees the touches beside the view's own handling.
    dragInteraction_->setCancelsTouchesInView(false);
    addGestureRecognizer(dragInteraction_);
}

void TVCollectionView::dragInteractionChanged_() {
    auto delegate = dragDelegate();
    const auto state = dragInteraction_->state();
    if (state == TVGestureRecognizerState::Began) {
        activeDrag_.reset();
        if (!delegate) return;
        const TVPoint point = dragInteraction_->locationInView(this);
        std::optional<TVIndexPath> lifted;
        // There is no break, so where item frames overlap the last visible path containing the
        // point wins.
        for (const auto& path : indexPathsForVisibleItems())
            if (frameForItemAtIndexPath(path).containsPoint(point)) lifted = path;
        if (!lifted) return;
        auto session = std::make_shared<TVDragSession>();
        session->location = dragInteraction_->locationInView(nullptr);
        session->items = delegate->collectionViewItemsForBeginningDragSessionAtIndexPath(*this, *session, *lifted);
        if (session->items.empty()) return;
        (void)delegate->collectionViewDragPreviewParametersForItemAtIndexPath(*this, *lifted);
        // The delegate is asked for the owner once the session has its location and items, so it
        // can decide from them.
        session->dataOwner = delegate->_collectionViewDataOwnerForDragSessionAtIndexPath(*this, *session, *lifted);
        // Stored last, so a press that lifted nothing leaves activeDrag_ null and later Changed
        // events do nothing.
        activeDrag_ = std::move(session);
    } else if (state == TVGestureRecognizerState::Changed) {
        if (activeDrag_) activeDrag_->location = dragInteraction_->locationInView(nullptr);
    } else if (state == TVGestureRecognizerState::Ended || state == TVGestureRecognizerState::Cancelled) {
        activeDrag_.reset();
    }
}

} // namespace tessel::tv
