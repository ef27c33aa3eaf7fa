/*
 * Reads window levels, lists the visible windows back to front by them, and holds the one status
 * bar state.
 */
#include "platform/touchviews/touchviews_window_levels.h"

#include <algorithm>

#include "platform/touchviews/tv_application.h"

namespace tessel::tv {

double TVWindowLevelOfWindow(const TVWindow& window) {
    if (auto leveled = dynamic_cast<const TVLeveledWindow*>(&window)) return leveled->windowLevel();
    return TVWindowLevelNormal;
}

std::vector<std::shared_ptr<TVWindow>> TVVisibleWindowsInLevelOrder() {
    std::vector<std::shared_ptr<TVWindow>> out;
    auto app = TVApplication::sharedApplication();
    if (!app) return out;
    // A window faded out entirely shows nothing and takes no touch.
    for (auto& w : app->windows())
        if (w->isVisible() && w->alpha() > 0) out.push_back(w);
    // The sort must be stable: windows of levels 0, 1000, 0 come out as first, third, second, so
    // equals keep their order in `windows()`.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return TVWindowLevelOfWindow(*a) < TVWindowLevelOfWindow(*b);
    });
    return out;
}

TVStatusBarWindow& TVStatusBarWindow::sharedStatusBarWindow() {
    // Built on the first call; `reset()` assigns over it, so references stay valid.
    static TVStatusBarWindow window;
    return window;
}

} // namespace tessel::tv
