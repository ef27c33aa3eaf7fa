/*
 * Follows the presented controllers from the root to the last one, and resizes the window only if
 * that one does not refuse.
 */
#include "platform/touchviews/tv_window_rotation.h"

#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

bool TVWindowRotateToSize(TVWindow& window, TVSize size, const std::optional<TVTraitCollection>& traits) {
    auto top = window.rootViewController();
    while (top && top->presentedViewController()) top = top->presentedViewController();
    if (top && !top->shouldAutorotate()) return false;
    window.transitionToSize(size, traits);
    return true;
}

} // namespace tessel::tv
