#include "diagmode/shell/gnt_app_delegate.h"

#include "diagmode/shell/gnt_app_manager.h"
#include "diagmode/shell/gnt_opening_view_controller.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/firstrun/firstrun_splash.h"
#include "platform/gantryservices/gantry_services.h"

namespace gantry {

using namespace tessel;

namespace {
const log::Logger& logShell() { return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryShell); }
} // namespace

GNTAppDelegate::~GNTAppDelegate() {
    if (primaryAppExitToken_) gnd::GndNotificationCenter::defaultCenter().removeObserver(primaryAppExitToken_);
}

bool GNTAppDelegate::applicationDidFinishLaunchingWithOptions(tv::TVApplication&, const tv::TVLaunchOptions&) {
    logShell().notice("Finished launching");
    system_ = std::make_shared<GNTSystem>();
    system_->start();

    auto opening = std::make_shared<GNTOpeningViewController>();
    mainNavigationController_ = GNTNavigationController::create(opening);

    std::weak_ptr<GNTAppDelegate> weak = weak_from_this();
    primaryAppExitToken_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kAppManagerPrimaryAppDidExit, GNTAppManager::sharedInstance().get(), dispatch::Queue::main(),
        [weak](const gnd::GndNotification&) {
            auto self = weak.lock();
            if (!self) return;
            logShell().error("Primary app exited, resetting flow.");
            self->mainNavigationController_->popToRootViewControllerAnimated(true);
        });

    firstrun::BFRStyle::sharedStyle().applyThemeToNavigationController(*mainNavigationController_);
    window_ = GNTWindowManager::sharedInstance()->presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
        mainNavigationController_, 0, true, false, false, nullptr);
    return true;
}

void GNTAppDelegate::applicationWillResignActive(tv::TVApplication&) { logShell().notice("Resigning active"); }
void GNTAppDelegate::applicationDidEnterBackground(tv::TVApplication&) { logShell().notice("Entered background"); }
void GNTAppDelegate::applicationWillEnterForeground(tv::TVApplication&) { logShell().notice("Entering foreground"); }
void GNTAppDelegate::applicationDidBecomeActive(tv::TVApplication&) { logShell().notice("Became active"); }
void GNTAppDelegate::applicationWillTerminate(tv::TVApplication&) { logShell().notice("Terminating process"); }

} // namespace gantry
