// GNTWindow: a window of the shell, stacked by the window manager. It shows
// one view controller (its `presentedView`), presented over a clear root
// view controller of its own, and reports its dismissal to the manager
// once, whichever way the dismissal happens.
#pragma once

#include <memory>
#include <string>

#include "diagmode/shell/gnt_window_like.h"
#include "platform/touchviews/touchviews_window_levels.h"
#include "platform/touchviews/tv_view_controller.h"

namespace gantry {

class GNTWindow : public tessel::tv::TVLeveledWindow, public GNTWindowLikeFields {
public:
    // Covers the main screen; hidden until the manager shows it.
    explicit GNTWindow(bool wallpaperTunnel = false);
    static std::shared_ptr<GNTWindow> initWithWallpaperTunnel(bool wallpaperTunnel);
    std::string className() const override { return "GNTWindow"; }

    // GNTWindowLike
    void resignKeyWindow() override;
    void makeKeyWindow() override;
    void dismissViewControllerAnimated(bool animated) override;
    void viewControllerDidDismiss() override;
    double windowLevel() const override { return TVLeveledWindow::windowLevel(); }
    void setWindowLevel(double level) override { TVLeveledWindow::setWindowLevel(level); }
    bool wallpaperTunnel() const override { return wallpaperTunnel_; }
    // Tells the manager when the value changes.
    void setWallpaperTunnel(bool tunnel) override;
    bool isHidden() const override { return TVLeveledWindow::isHidden(); }
    void setHidden(bool hidden) override { TVLeveledWindow::setHidden(hidden); }
    // "<GNTWindow:0x… -> <class of the presented view controller>>"
    std::string description() const override;

    // The dismissal has been reported to the manager.
    bool dismissed() const { return dismissed_; }
    std::shared_ptr<tessel::tv::TVViewController> presentedView() const { return presentedView_; }
    void setPresentedView(std::shared_ptr<tessel::tv::TVViewController> vc) { presentedView_ = std::move(vc); }

    std::shared_ptr<GNTWindow> sharedGNTWindow() { return std::static_pointer_cast<GNTWindow>(sharedWindow()); }

private:
    void dismissContent_(bool animated);

    bool wallpaperTunnel_ = false;
    bool dismissed_ = false;
    std::shared_ptr<tessel::tv::TVViewController> presentedView_;
};

using GNTWindowPtr = std::shared_ptr<GNTWindow>;

// Its address, as the platform's descriptions print it ("0x5581…").
std::string GNTAddressText(const void* p);

} // namespace gantry
