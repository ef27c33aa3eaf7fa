/*
 * Passes the launch and the end of an application scene on to the window manager, in the same
 * pairs of calls a real window makes, and does nothing there when no manager is set.
 */
#include "diagmode/shell/gnt_window_representation.h"

#include "diagmode/shell/gnt_window.h"

namespace gantry {

void GNTWindowRepresentation::willLaunchApp() {
    if (auto manager = windowManager()) manager->windowWillAppear(shared_from_this());
}

void GNTWindowRepresentation::didLaunchApp() {
    if (auto manager = windowManager()) manager->windowDidAppear(shared_from_this());
}

void GNTWindowRepresentation::dismissViewControllerAnimated(bool animated) {
    (void)animated;
    // There is no content here to animate away, so both kinds of dismissal take the same path.
    viewControllerDidDismiss();
}

void GNTWindowRepresentation::viewControllerDidDismiss() {
    // Keeps this object alive after the manager removes it from its layer.
    auto self = shared_from_this();
    if (auto manager = windowManager()) {
        manager->windowWillDismiss(self);
        manager->windowDidDismiss(self);
    }
}

void GNTWindowRepresentation::setWallpaperTunnel(bool tunnel) {
    wallpaperTunnel_ = tunnel;
    if (auto manager = windowManager()) manager->windowChangedWallpaperTunnel(shared_from_this(), tunnel);
}

std::string GNTWindowRepresentation::description() const {
    return "<GNTWindowRepresentation:" + GNTAddressText(this) + " -> " + identifier_ + ">";
}

} // namespace gantry
