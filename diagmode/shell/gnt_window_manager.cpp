/*
 * Keeps the shell's windows in stacking order by giving them levels and listing them by layer. A
 * window gets its level before it is shown, but joins its list only once its presentation or
 * launch is reported done. Joining and leaving both rerun the wallpaper placement and the choice
 * of key window, which work from those lists. The status bar is a single shared window, so its
 * earlier state is saved on the window that raises it and read back when that window is dismissed.
 */
#include "diagmode/shell/gnt_window_manager.h"

#include <algorithm>

#include "diagmode/shell/gnt_wallpaper_view_controller.h"
#include "diagmode/shell/gnt_window_root_view_controller.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/touchviews/touchviews_window_levels.h"

namespace gantry {

using namespace tessel;

namespace {

const log::Logger& logger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryWindows);
}

// The running application processes of the diagnostics application.
std::vector<foredeck::FDProcessPtr> diagnosticsProcesses() {
    auto all = foredeck::FDProcessManager::sharedInstance().processesForBundleIdentifier(
        GNTWindowManager::kDiagnosticsBundleIdentifier);
    // Other kinds of process can belong to the same bundle; they must not count, as
    // windowWillDismiss treats a non-empty list as the application running.
    std::erase_if(all, [](const foredeck::FDProcessPtr& p) { return !p->isApplicationProcess(); });
    return all;
}

std::string describe(const std::vector<foredeck::FDProcessPtr>& processes) {
    std::string out = "(";
    for (size_t i = 0; i < processes.size(); ++i) {
        if (i) out += ", ";
        out += processes[i]->description();
    }
    return out + ")";
}

} // namespace

std::shared_ptr<GNTWindowManager> GNTWindowManager::sharedInstance() {
    static const std::shared_ptr<GNTWindowManager> instance = create();
    return instance;
}

// The manager must be owned by a shared pointer, because shared_from_this is called whenever a
// window or representation is made.
std::shared_ptr<GNTWindowManager> GNTWindowManager::create() { return std::make_shared<GNTWindowManager>(); }

GNTWindowManager::GNTWindowManager() {
    // The wallpaper belongs to no layer and has no manager.
    wallpaperWindow_ = GNTWindow::initWithWallpaperTunnel(false);
    // This lies below the pane base of -4990, so the wallpaper starts under the first pane, which
    // gets -4980.
    wallpaperWindow_->setWindowLevel(kWallpaperWindowLevel);
    auto wallpaper = std::make_shared<GNTWallpaperViewController>();
    wallpaperWindow_->setRootViewController(wallpaper);
    wallpaperWindow_->setPresentedView(wallpaper);
    wallpaperWindow_->makeKeyAndVisible();
}

GNTWindowManager::~GNTWindowManager() = default;

double GNTWindowManager::baseLevelForLayer(uint64_t layer) {
    switch (layer) {
    case kPaneLayer: return kPaneLayerBaseLevel;
    case kAlertLayer: return tv::TVWindowLevelAlert;
    default: return tv::TVWindowLevelNormal;
    }
}

double GNTWindowManager::maxLevelForLayer(uint64_t layer) const {
    // Starting from the base makes an empty layer answer its base level.
    double level = baseLevelForLayer(layer);
    // A layer beyond the last has no list, so this return also prevents an index past the end of
    // the array.
    if (layer >= kLayerCount) return level;
    for (const auto& thing : layers_[layer]) level = std::max(level, thing->windowLevel());
    return level;
}

GNTWindowPtr GNTWindowManager::presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
    const std::shared_ptr<tv::TVViewController>& viewController, uint64_t layer, bool wallpaperTunnel,
    bool statusBarVisible, bool animated, std::function<void()> completion) {
    // A refused call answers null and never runs the completion.
    if (!viewController || layer >= kLayerCount) {
        logger().error("Refusing to present %@ on layer %llu", viewController ? viewController->className() : "(null)",
                       static_cast<unsigned long long>(layer));
        return nullptr;
    }
    auto window = GNTWindow::initWithWallpaperTunnel(wallpaperTunnel);
    window->setWindowManager(shared_from_this());
    window->setWindowManagerLayer(layer);
    // In an empty pane layer this gives -4990 + 10 = -4980; with that window listed, the next one
    // gets -4970.
    window->setWindowLevel(maxLevelForLayer(layer) + kLevelStep);
    logger().notice("Set window level to: %f", window->windowLevel());

    window->setPresentViewControllerWithStatusBarShown(statusBarVisible);
    if (statusBarVisible) {
        auto& statusBar = tv::TVStatusBarWindow::sharedStatusBarWindow();
        // Must be saved before windowWillAppear below, which raises and unhides the bar;
        // afterwards the earlier state would be lost.
        window->setPreviousStatusBarWindowLevel(statusBar.windowLevel());
        window->setStatusBarHidden(statusBar.isHidden());
        logger().notice("Status bar (previously hidden %d at level %f) will soon be visible", statusBar.isHidden(),
                        statusBar.windowLevel());
    }

    // The window's dismissal and its description both work from this pointer; the root controller
    // alone would not tell them what is shown.
    window->setPresentedView(viewController);
    auto root = std::make_shared<GNTWindowRootViewController>();
    root->setWindow(window);
    window->setRootViewController(root);
    window->setBackgroundColor(tv::TVColor::clearColor());

    if (auto manager = window->windowManager()) manager->windowWillAppear(window);

    // The capture keeps the window alive during the presentation, when no layer list holds it yet.
    // The caller's completion runs even if the window was dismissed meanwhile.
    root->presentViewControllerAnimatedCompletion(
        viewController, animated, [window, completion = std::move(completion)] {
            logger().notice("Presented");
            // A window dismissed while it was being presented has left its
            // layer already; it must not join it now.
            if (auto manager = window->windowManager(); manager && !window->dismissed())
                manager->windowDidAppear(window);
            if (completion) completion();
        });
    return window;
}

GNTWindowRepresentationPtr GNTWindowManager::createRepresentationWithIdentifier(const std::string& identifier) {
    auto representation = std::make_shared<GNTWindowRepresentation>(identifier);
    representation->setWindowManagerLayer(kApplicationLayer);
    representation->setWallpaperTunnel(true);
    representation->setWindowLevel(maxLevelForLayer(kApplicationLayer) + kLevelStep);
    // Set last, so that setting the wallpaper tunnel above finds no manager and triggers no
    // wallpaper pass for a scene that is not listed yet.
    representation->setWindowManager(shared_from_this());
    return representation;
}

void GNTWindowManager::windowWillAppear(const GNTWindowLikePtr& window) {
    window->setHidden(false);
    if (!window->presentViewControllerWithStatusBarShown()) return;
    logger().notice("Window with a status bar will appear");
    auto& statusBar = tv::TVStatusBarWindow::sharedStatusBarWindow();
    // One above the window stays well under the next step of 10: for a window at -4980 the bar
    // goes to -4979, and a later window at -4970 covers it.
    statusBar.setWindowLevel(window->windowLevel() + 1);
    logger().notice("Setting status bar window level to %f", statusBar.windowLevel());
    statusBar.setHidden(false);
}

void GNTWindowManager::windowDidAppear(const GNTWindowLikePtr& window) {
    const uint64_t layer = window->windowManagerLayer();
    // Appending keeps the newest window at the back, where rekeyWindows looks for it. The two
    // calls below need it listed already.
    if (layer < kLayerCount) layers_[layer].push_back(window);
    adjustWallpaperWindowLevel();
    rekeyWindows();
}

void GNTWindowManager::windowWillDismiss(const GNTWindowLikePtr& window) {
    if (window->presentViewControllerWithStatusBarShown()) {
        logger().notice("Window with a status bar will dismiss");
        auto& statusBar = tv::TVStatusBarWindow::sharedStatusBarWindow();
        // The level is put back in every case; only the hidden state depends on the running
        // processes.
        statusBar.setWindowLevel(window->previousStatusBarWindowLevel());
        const auto processes = diagnosticsProcesses();
        logger().notice("Number of Diagnostics processes (%@): %lu", describe(processes),
                        static_cast<unsigned long>(processes.size()));
        if (!processes.empty()) {
            logger().notice("Changing Gantry's status bar visibility…");
            statusBar.setHidden(window->isStatusBarHidden());
        } else {
            logger().notice("We are returning back to Gantry and not Diagnostics, which means we must have reset GNT "
                            "flow. Ignoring status bar visibility reset");
        }
        logger().notice("Reset status bar back to window level %f and is now hidden (%d)", statusBar.windowLevel(),
                        statusBar.isHidden());
    }
    // A window dismissed while still being presented is in no list, and then this removes nothing.
    // The removal comes before the two calls below so that neither can choose the window that is
    // leaving.
    for (auto& list : layers_) std::erase(list, window);
    adjustWallpaperWindowLevel();
    rekeyWindows();
}

// GNTWindow reports this after its content has gone, so the window stays visible while a requested
// dismissal is animated.
void GNTWindowManager::windowDidDismiss(const GNTWindowLikePtr& window) { window->setHidden(true); }

void GNTWindowManager::windowChangedWallpaperTunnel(const GNTWindowLikePtr& window, bool tunnel) {
    (void)window;
    (void)tunnel;
    // The arguments are not needed, as the pass reads the tunnel flag again from the listed
    // windows. A change on an unlisted window therefore has no effect until it joins.
    adjustWallpaperWindowLevel();
}

void GNTWindowManager::adjustWallpaperWindowLevel() {
    double target = 0;
    for (const auto& list : layers_) {
        for (const auto& thing : list) {
            if (!thing->wallpaperTunnel()) continue;
            logger().notice("Examining %@ for wallpaper leveling: %f", thing->description(), thing->windowLevel());
            // Later matches overwrite earlier ones, so the last tunnel window of the highest layer
            // having one decides. With panes at -4980 and -4970 both wanting the wallpaper, it
            // goes to -4971, between the two.
            target = thing->windowLevel() - 1;
        }
    }
    if (target == wallpaperWindow_->windowLevel()) return;
    logger().notice("Setting wallpaper to level %f.", target);
    wallpaperWindow_->setWindowLevel(target);
}

void GNTWindowManager::rekeyWindows() {
    // Alerts come before applications. Panes are left out, so when only they remain the key window
    // is not changed here. A representation ends the search too, although its makeKeyWindow does
    // nothing.
    for (uint64_t layer : {kAlertLayer, kApplicationLayer}) {
        const auto& list = layers_[layer];
        if (list.empty()) continue;
        logger().notice("Making %@ the key window.", list.back()->description());
        list.back()->makeKeyWindow();
        return;
    }
}

} // namespace gantry
