// GNTWindowManager: stacks the shell's windows in three layers above the
// wallpaper window: layer 0 the panes, layer 1 the scenes of applications
// the shell launches (each stood for by a GNTWindowRepresentation), layer 2
// the alert-like windows. A new window goes above everything in its layer;
// the wallpaper stays just below the highest window that wants to see it;
// the status bar is raised above a window that asks for it. Main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_window.h"
#include "diagmode/shell/gnt_window_like.h"
#include "diagmode/shell/gnt_window_representation.h"
#include "platform/touchviews/tv_view_controller.h"

namespace gantry {

class GNTWindowManager : public GNTWindowDelegate, public std::enable_shared_from_this<GNTWindowManager> {
public:
    static constexpr uint64_t kLayerCount = 3;
    static constexpr uint64_t kPaneLayer = 0;
    static constexpr uint64_t kApplicationLayer = 1;
    static constexpr uint64_t kAlertLayer = 2;
    static constexpr double kWallpaperWindowLevel = -5000;
    static constexpr double kPaneLayerBaseLevel = -4990;
    // How far a new window goes above the highest of its layer.
    static constexpr double kLevelStep = 10;
    // The bundle whose running application decides whether the status bar
    // keeps the state a dismissed window found.
    static constexpr const char* kDiagnosticsBundleIdentifier = "com.corvex.Diagnostics";

    // The shell's manager, made on first use (main thread).
    static std::shared_ptr<GNTWindowManager> sharedInstance();
    // A manager of its own (tests); the shell uses the shared one.
    static std::shared_ptr<GNTWindowManager> create();

    GNTWindowPtr wallpaperWindow() const { return wallpaperWindow_; }
    const std::array<std::vector<GNTWindowLikePtr>, kLayerCount>& layers() const { return layers_; }

    // Shows `viewController` in a new window on `layer` (0 to 2; null for
    // any other) and answers the window at once; `completion` runs when the
    // presentation is done.
    GNTWindowPtr presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
        const std::shared_ptr<tessel::tv::TVViewController>& viewController, uint64_t layer, bool wallpaperTunnel,
        bool statusBarVisible, bool animated, std::function<void()> completion = {});

    // A representation on layer 1 with the wallpaper tunnel on, one step
    // above the highest level of that layer.
    GNTWindowRepresentationPtr createRepresentationWithIdentifier(const std::string& identifier);

    // The base level of a layer: -4990, the normal level, the alert level
    // (the normal level for a layer beyond).
    static double baseLevelForLayer(uint64_t layer);
    // The highest level in the layer, never below its base.
    double maxLevelForLayer(uint64_t layer) const;

    // GNTWindowDelegate
    void windowWillAppear(const GNTWindowLikePtr& window) override;
    void windowDidAppear(const GNTWindowLikePtr& window) override;
    void windowWillDismiss(const GNTWindowLikePtr& window) override;
    void windowDidDismiss(const GNTWindowLikePtr& window) override;
    void windowChangedWallpaperTunnel(const GNTWindowLikePtr& window, bool tunnel) override;

    void adjustWallpaperWindowLevel();
    void rekeyWindows();

    GNTWindowManager();
    ~GNTWindowManager() override;

private:
    GNTWindowPtr wallpaperWindow_;
    std::array<std::vector<GNTWindowLikePtr>, kLayerCount> layers_;
};

} // namespace gantry
