/*
 * Builds a navigation controller whose root and pushed panes get one shared background colour
 * before the base class takes them, and logs the view load and each push.
 */
#include "diagmode/shell/gnt_navigation_controller.h"

#include "platform/gantryservices/gantry_services.h"

namespace gantry {

using namespace tessel;

namespace {
const log::Logger& logShell() { return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryShell); }
} // namespace

std::shared_ptr<GNTNavigationController> GNTNavigationController::create(const tv::TVViewControllerPtr& root) {
    auto nav = std::make_shared<GNTNavigationController>();
    // A null root is accepted: the controller is returned without a root having been installed.
    if (root) {
        root->view()->setBackgroundColor(_pushedViewControllerBackgroundColor());
        nav->initWithRootViewController(root);
    }
    return nav;
}

void GNTNavigationController::viewDidLoad() {
    tv::TVNavigationController::viewDidLoad();
    logShell().notice("Navigation Controller's view loaded");
}

void GNTNavigationController::pushViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated) {
    // A null pane is dropped before the log line and the colour change, both of which dereference
    // it.
    if (!viewController) return;
    logShell().notice("Pushed view controller: %@ with animation %d", viewController->className().c_str(),
                      animated);
    viewController->view()->setBackgroundColor(_pushedViewControllerBackgroundColor());
    tv::TVNavigationController::pushViewControllerAnimated(viewController, animated);
}

} // namespace gantry
