/*
 * Creates a view controller's popover presentation on first request and keeps it, and plays an
 * outside tap as a dismissal followed by word to the delegate.
 */
#include "platform/touchviews/tv_popover_presentation_controller.h"

namespace tessel::tv {

std::shared_ptr<TVPopoverPresentationController> TVViewController::popoverPresentationController() {
    if (!popover_) popover_ = std::make_shared<TVPopoverPresentationController>(*this);
    return popover_;
}

void TVPopoverPresentationController::dismissByTappingOutside() {
    auto presenter = presented_.presentingViewController();
    if (!presenter) return;
    // Locked before dismissing, so the delegate survives until it is told.
    auto delegate = delegate_.lock();
    presenter->dismissViewControllerAnimatedCompletion(false);
    if (delegate) delegate->popoverPresentationControllerDidDismissPopover(*this);
}

} // namespace tessel::tv
