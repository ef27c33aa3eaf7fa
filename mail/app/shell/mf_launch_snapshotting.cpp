#include "mail/app/shell/mf_launch_snapshotting.h"

#include "mail/app/shell/account_setup_controller.h"
#include "mail/app/shell/mf_screen_answers.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger kLog("com.corvex.mail", "Application");

bool isNeverSnapshotted(const tv::TVViewController& vc) {
    // A contact card or a calendar invitation shows personal details that
    // must not sit in a launch image.
    const std::string name = vc.className();
    return name == "CNContactViewController" || name == "CalendarInvitationWrapperController";
}

} // namespace

bool shouldSnapshot(const std::shared_ptr<tv::TVViewController>& viewController) {
    if (!viewController) return true;
    if (auto setup = std::dynamic_pointer_cast<AccountSetupController>(viewController)) return setup->shouldSnapshot();
    if (auto own = std::dynamic_pointer_cast<MFLaunchSnapshotting>(viewController)) return own->shouldSnapshot();
    if (auto split = viewController->asSplitViewController())
        return mf_splitViewControllerShouldSnapshot(
            *split, [](const tv::TVViewControllerPtr& child) { return shouldSnapshot(child); });
    if (auto nav = viewController->asNavigationController()) {
        auto visible = nav->visibleViewController();
        return visible ? shouldSnapshot(visible) : true;
    }
    return !isNeverSnapshotted(*viewController);
}

std::string customDefaultPNGName(const std::shared_ptr<tv::TVViewController>& viewController) {
    if (auto setup = std::dynamic_pointer_cast<AccountSetupController>(viewController))
        return setup->customDefaultPNGName();
    if (auto own = std::dynamic_pointer_cast<MFLaunchSnapshotting>(viewController)) return own->customDefaultPNGName();
    return "Default";
}

std::string MFLaunchSnapshotRelativePath(const std::string& imageName) {
    return "Library/Caches/Snapshots/com.corvex.quillon/" + imageName + ".svg";
}

bool MFUpdateSnapshotForBackgroundApplication(const std::shared_ptr<tv::TVWindow>& window,
                                              const std::string& imageName) {
    // The name comes from view controllers; it must stay one file name.
    if (!window || !paths::isSafeComponent(imageName)) {
        kLog.error("Not updating the launch image %{public}s", imageName);
        return false;
    }
    const std::string relative = MFLaunchSnapshotRelativePath(imageName);
    paths::ensureDirectory(paths::resolve(relative).parent_path(), 0700);
    return tv::TVWriteViewTreeSVG(*window, relative);
}

} // namespace tessel::quillon
