// The shell's navigation controller: panes pushed on white, without the
// custom transition controller.
#pragma once

#include <memory>

#include "platform/touchviews/tv_navigation_controller.h"

namespace gantry {

class GNTNavigationController : public tessel::tv::TVNavigationController {
public:
    static std::shared_ptr<GNTNavigationController> create(const tessel::tv::TVViewControllerPtr& root);
    std::string className() const override { return "GNTNavigationController"; }

    void viewDidLoad() override;
    // Logs the push and puts the pane's view on white.
    void pushViewControllerAnimated(const tessel::tv::TVViewControllerPtr& viewController, bool animated);
    bool _usesTransitionController() const { return false; }
    static tessel::tv::TVColor _pushedViewControllerBackgroundColor() { return tessel::tv::TVColor::whiteColor(); }
};
using GNTNavigationControllerPtr = std::shared_ptr<GNTNavigationController>;

} // namespace gantry
