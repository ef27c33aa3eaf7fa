// A controller gives its view back when it is off screen and can make it
// again.
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

void TVViewController::unloadViewIfReloadable() {
    if (!view_ || !viewLoadedHere_ || view_->window()) return;
    auto view = view_;
    view->removeFromSuperview();
    setView(nullptr);
    viewDidUnload();
}

} // namespace tessel::tv
