// GNTAppDelegate: launches the shell: the system and its services, the
// panes in their navigation controller on the window manager's first
// layer, and the return to the opening pane when the diagnostics
// application ends.
#pragma once

#include <memory>

#include "diagmode/shell/gnt_navigation_controller.h"
#include "diagmode/shell/gnt_system.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_application.h"

namespace gantry {

class GNTAppDelegate : public tessel::tv::TVApplicationDelegate, public std::enable_shared_from_this<GNTAppDelegate> {
public:
    ~GNTAppDelegate() override;

    bool applicationDidFinishLaunchingWithOptions(tessel::tv::TVApplication& app,
                                                  const tessel::tv::TVLaunchOptions& options) override;
    void applicationWillResignActive(tessel::tv::TVApplication&) override;
    void applicationDidEnterBackground(tessel::tv::TVApplication&) override;
    void applicationWillEnterForeground(tessel::tv::TVApplication&) override;
    void applicationDidBecomeActive(tessel::tv::TVApplication&) override;
    void applicationWillTerminate(tessel::tv::TVApplication&) override;

    const std::shared_ptr<tessel::tv::TVWindow>& window() const { return window_; }
    const GNTSystemPtr& system() const { return system_; }
    const GNTNavigationControllerPtr& mainNavigationController() const { return mainNavigationController_; }

private:
    std::shared_ptr<tessel::tv::TVWindow> window_;
    GNTSystemPtr system_;
    GNTNavigationControllerPtr mainNavigationController_;
    tessel::gnd::GndObserverToken primaryAppExitToken_ = 0;
};

} // namespace gantry
