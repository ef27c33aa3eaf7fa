// GNTWindowRootViewController: the clear root controller of a shell window;
// the window's content is presented over it, so that every dismissal of the
// content, whoever starts it, passes here and reaches the window.
#pragma once

#include <functional>
#include <memory>

#include "diagmode/shell/gnt_window_like.h"
#include "platform/touchviews/tv_view_controller.h"

namespace gantry {

class GNTWindowRootViewController : public tessel::tv::TVViewController {
public:
    std::string className() const override { return "GNTWindowRootViewController"; }

    std::shared_ptr<GNTWindowLike> window() const { return window_.lock(); }
    void setWindow(const std::shared_ptr<GNTWindowLike>& window) { window_ = window; }

    void loadView() override;
    // Dismisses through the platform; then tells the window and runs the
    // caller's completion.
    void dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion = {}) override;

private:
    std::weak_ptr<GNTWindowLike> window_;
};

} // namespace gantry
