/*
 * Takes a shell window from showing its content to reporting that the content is gone. A dismissal
 * starts either here, by request, or in the content itself, and one flag lets whichever comes
 * first do the reporting. On request, the manager hears of it before the content leaves and again
 * once it has left.
 */
#include "diagmode/shell/gnt_window.h"

#include <cstdio>

#include "platform/gantryservices/gantry_services.h"
#include "platform/runloop/runloop.h"

namespace gantry {

using namespace tessel;

namespace {

const log::Logger& logger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryWindows);
}

} // namespace

std::string GNTAddressText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

GNTWindow::GNTWindow(bool wallpaperTunnel)
    : TVLeveledWindow(tv::TVScreen::mainScreen().bounds()), wallpaperTunnel_(wallpaperTunnel) {}

std::shared_ptr<GNTWindow> GNTWindow::initWithWallpaperTunnel(bool wallpaperTunnel) {
    return std::make_shared<GNTWindow>(wallpaperTunnel);
}

void GNTWindow::resignKeyWindow() { TVLeveledWindow::resignKeyWindow(); }

void GNTWindow::makeKeyWindow() { TVLeveledWindow::makeKeyWindow(); }

void GNTWindow::setWallpaperTunnel(bool tunnel) {
    // An unchanged value stops here, which spares the manager a fresh search for the wallpaper's
    // level.
    if (tunnel == wallpaperTunnel_) return;
    wallpaperTunnel_ = tunnel;
    if (auto manager = windowManager()) manager->windowChangedWallpaperTunnel(sharedGNTWindow(), tunnel);
}

void GNTWindow::dismissViewControllerAnimated(bool animated) {
    if (dismissed_) return;
    // Set before anything is called, because the root controller reports back through
    // viewControllerDidDismiss during the dismissal and must find the flag already set.
    dismissed_ = true;
    auto self = sharedGNTWindow();
    if (auto manager = windowManager()) manager->windowWillDismiss(self);
    dismissContent_(animated);
}

void GNTWindow::dismissContent_(bool animated) {
    auto self = sharedGNTWindow();
    // A presentation still under way refuses a dismissal: it is asked again
    // once the presentation is done.
    if (presentedView_ && presentedView_->isBeingPresented()) {
        // The retry calls this private method, since the public one would return at once with the
        // flag set. The captured pointer keeps the window alive until the run loop gets to it.
        runloop::RunLoop::main().perform([self, animated] { self->dismissContent_(animated); });
        return;
    }
    auto finish = [self] {
        // Taken before the reset, since the description reads presentedView_ and would otherwise
        // show "(null)".
        const std::string shown = self->description();
        self->presentedView_.reset();
        logger().notice("Dismissed view controller on %@", shown);
        if (auto manager = self->windowManager()) manager->windowDidDismiss(self);
    };
    // With no content there is no completion to wait for, so the manager gets its second report
    // straight away.
    if (!presentedView_) {
        finish();
        return;
    }
    // Reaches the root controller the content was presented on, which
    // reports to this window (already dismissed: nothing more) and then
    // finishes here.
    presentedView_->dismissViewControllerAnimatedCompletion(animated, finish);
}

void GNTWindow::viewControllerDidDismiss() {
    if (dismissed_) return;
    dismissed_ = true;
    // Holds the window through both reports, as the manager drops its own reference during the
    // first.
    auto self = sharedGNTWindow();
    if (auto manager = windowManager()) {
        manager->windowWillDismiss(self);
        manager->windowDidDismiss(self);
    }
}

std::string GNTWindow::description() const {
    const std::string shown = presentedView_ ? presentedView_->className() : "(null)";
    return "<" + className() + ":" + GNTAddressText(this) + " -> " + shown + ">";
}

} // namespace gantry
