#include "platform/touchviews/touchviews_screen_touches.h"

#include "platform/touchviews/touchviews_window_levels.h"

namespace tessel::tv {

namespace {

// Whether the window's own area stops a touch: it paints an opaque colour
// there, or its layer says it is to count as opaque.
bool windowAreaTakesTouches(const TVWindow& window) {
    if (window.layer().hitTestsAsOpaque) return true;
    const auto color = window.backgroundColor();
    return color && color->alpha >= 1;
}

} // namespace

TVPoint TVWindowPointForScreenPoint(const TVWindow& window, TVPoint screenPoint) {
    const TVRect frame = window.frame();
    return {screenPoint.x - frame.minX() + window.bounds().minX(), screenPoint.y - frame.minY() + window.bounds().minY()};
}

std::shared_ptr<TVWindow> TVWindowTakingTouchAtScreenPoint(TVPoint screenPoint) {
    const auto windows = TVVisibleWindowsInLevelOrder();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto& window = *it;
        auto hit = window->hitTest(TVWindowPointForScreenPoint(*window, screenPoint), nullptr);
        if (!hit) continue;
        if (hit.get() != window.get() || windowAreaTakesTouches(*window)) return window;
    }
    return nullptr;
}

} // namespace tessel::tv
