// How the shell's windows, and the records that stand for application
// scenes, are stacked by the window manager: GNTWindowLike is what the
// manager and the shell's parts do with one, GNTWindowLikeInternal what the
// manager keeps on it, GNTWindowDelegate what one tells the manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace gantry {

class GNTWindowDelegate;

class GNTWindowLike {
public:
    virtual ~GNTWindowLike() = default;

    virtual void resignKeyWindow() = 0;
    virtual void makeKeyWindow() = 0;
    virtual void dismissViewControllerAnimated(bool animated) = 0;
    // A dismissal of the content that happened by other means.
    virtual void viewControllerDidDismiss() = 0;
    virtual double windowLevel() const = 0;
    virtual void setWindowLevel(double level) = 0;
    // The wallpaper must be visible below this one.
    virtual bool wallpaperTunnel() const = 0;
    virtual void setWallpaperTunnel(bool tunnel) = 0;
    virtual bool isHidden() const = 0;
    virtual void setHidden(bool hidden) = 0;
    // The status bar is wanted above this one.
    virtual bool presentViewControllerWithStatusBarShown() const = 0;
    virtual void setPresentViewControllerWithStatusBarShown(bool shown) = 0;
    // The status bar window's level and hidden state when this one was made.
    virtual double previousStatusBarWindowLevel() const = 0;
    virtual void setPreviousStatusBarWindowLevel(double level) = 0;
    virtual bool isStatusBarHidden() const = 0;
    virtual void setStatusBarHidden(bool hidden) = 0;

    // "<Class:0x… -> what it shows>", for log lines.
    virtual std::string description() const = 0;
};

class GNTWindowLikeInternal : public GNTWindowLike {
public:
    // Held weakly.
    virtual std::shared_ptr<GNTWindowDelegate> windowManager() const = 0;
    virtual void setWindowManager(const std::shared_ptr<GNTWindowDelegate>& manager) = 0;
    // 0 panes, 1 application scenes, 2 alerts.
    virtual uint64_t windowManagerLayer() const = 0;
    virtual void setWindowManagerLayer(uint64_t layer) = 0;
};

using GNTWindowLikePtr = std::shared_ptr<GNTWindowLikeInternal>;

// What the manager keeps on a window or a representation: the status-bar
// fields, the manager (weakly) and the layer.
class GNTWindowLikeFields : public GNTWindowLikeInternal {
public:
    bool presentViewControllerWithStatusBarShown() const override { return presentWithStatusBarShown_; }
    void setPresentViewControllerWithStatusBarShown(bool shown) override { presentWithStatusBarShown_ = shown; }
    double previousStatusBarWindowLevel() const override { return previousStatusBarWindowLevel_; }
    void setPreviousStatusBarWindowLevel(double level) override { previousStatusBarWindowLevel_ = level; }
    bool isStatusBarHidden() const override { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) override { statusBarHidden_ = hidden; }

    std::shared_ptr<GNTWindowDelegate> windowManager() const override { return windowManager_.lock(); }
    void setWindowManager(const std::shared_ptr<GNTWindowDelegate>& manager) override { windowManager_ = manager; }
    uint64_t windowManagerLayer() const override { return windowManagerLayer_; }
    void setWindowManagerLayer(uint64_t layer) override { windowManagerLayer_ = layer; }

private:
    bool presentWithStatusBarShown_ = false;
    bool statusBarHidden_ = false;
    double previousStatusBarWindowLevel_ = 0;
    std::weak_ptr<GNTWindowDelegate> windowManager_;
    uint64_t windowManagerLayer_ = 0;
};

class GNTWindowDelegate {
public:
    virtual ~GNTWindowDelegate() = default;
    virtual void windowWillAppear(const GNTWindowLikePtr& window) = 0;
    virtual void windowDidAppear(const GNTWindowLikePtr& window) = 0;
    virtual void windowWillDismiss(const GNTWindowLikePtr& window) = 0;
    virtual void windowDidDismiss(const GNTWindowLikePtr& window) = 0;
    virtual void windowChangedWallpaperTunnel(const GNTWindowLikePtr& window, bool tunnel) = 0;
};

} // namespace gantry
