/*
 * Builds two stacked views that resize with the container: a white backing, invisible at first,
 * and above it a clipping view that receives the moving message. initWithFrame() must run before
 * addContentSubview(), since the content view is null until then.
 */
#include "mail/app/conversation/mf_conversation_transition_wrapper_view.h"

namespace tessel::quillon {

namespace {
constexpr uint32_t kFlexibleWidthAndHeight = tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight;
}

void _MFConversationTransitionWrapperView::initWithFrame(const tv::TVRect& frame) {
    setFrame(frame);
    setBackgroundColor(tv::TVColor::clearColor());
    setOpaque(false);
    setAutoresizesSubviews(true);
    // Subviews use the container's own coordinates: a frame at (20, 300) sized 350 by 200 gives
    // (0, 0) and the same size.
    const tv::TVRect inside{{0, 0}, frame.size};
    shadowView_ = std::make_shared<tv::TVView>(inside);
    shadowView_->setAutoresizingMask(kFlexibleWidthAndHeight);
    shadowView_->setBackgroundColor(tv::TVColor::whiteColor());
    shadowView_->setAlpha(0);
    addSubview(shadowView_);
    contentView_ = std::make_shared<tv::TVView>(inside);
    contentView_->setAutoresizingMask(kFlexibleWidthAndHeight);
    contentView_->setClipsToBounds(true);
    contentView_->setBackgroundColor(tv::TVColor::whiteColor());
    addSubview(contentView_);
}

void _MFConversationTransitionWrapperView::addContentSubview(const tv::TVViewPtr& view) {
    // Flexible side margins keep the view centred, at its own width, as the container widens.
    view->setAutoresizingMask(tv::TVViewAutoresizingFlexibleLeftMargin | tv::TVViewAutoresizingFlexibleRightMargin);
    contentView_->addSubview(view);
    view->setCenter({contentView_->bounds().size.width / 2, view->center().y});
}

} // namespace tessel::quillon
