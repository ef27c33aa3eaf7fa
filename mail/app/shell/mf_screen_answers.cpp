#include "mail/app/shell/mf_screen_answers.h"

#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"

#include <algorithm>

namespace tessel::quillon {

using namespace tessel::tv;

double mf_maxDimension() {
    auto b = TVScreen::mainScreen().bounds();
    return std::max(b.width(), b.height());
}

bool mf_isLargeFormatPad() {
    return TVDevice::currentDevice().userInterfaceIdiom() == TVUserInterfaceIdiom::Pad && mf_maxDimension() > 1200;
}

bool mf_mailSplitViewIsExpanded() {
    auto app = MailAppController::sharedController();
    if (!app || !app->mailSplitViewController) return false;
    return !app->mailSplitViewController->isCollapsed();
}

bool mf_splitViewControllerShouldSnapshot(const TVSplitViewController& svc,
                                          const std::function<bool(const TVViewControllerPtr&)>& childShouldSnapshot) {
    for (const auto& child : svc.childViewControllers()) {
        if (!childShouldSnapshot || !childShouldSnapshot(child)) return false;
    }
    return true;
}

} // namespace tessel::quillon
