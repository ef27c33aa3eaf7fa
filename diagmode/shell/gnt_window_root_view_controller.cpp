#include "diagmode/shell/gnt_window_root_view_controller.h"

namespace gantry {

using namespace tessel;

void GNTWindowRootViewController::loadView() {
    tv::TVViewController::loadView();
    view()->setBackgroundColor(tv::TVColor::clearColor());
}

void GNTWindowRootViewController::dismissViewControllerAnimatedCompletion(bool animated,
                                                                          std::function<void()> completion) {
    std::weak_ptr<GNTWindowLike> weakWindow = window_;
    tv::TVViewController::dismissViewControllerAnimatedCompletion(
        animated, [weakWindow, completion = std::move(completion)] {
            if (auto window = weakWindow.lock()) window->viewControllerDidDismiss();
            if (completion) completion();
        });
}

} // namespace gantry
