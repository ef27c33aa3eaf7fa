// GNTWindowRepresentation: stands in the window manager's layers for an
// application scene that is not a window of the shell. The application
// launch drives it: willLaunchApp / didLaunchApp as the scene comes up,
// dismissViewControllerAnimated when its process ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "diagmode/shell/gnt_window_like.h"

namespace gantry {

class GNTWindowRepresentation : public GNTWindowLikeFields,
                                public std::enable_shared_from_this<GNTWindowRepresentation> {
public:
    explicit GNTWindowRepresentation(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }

    void willLaunchApp();
    void didLaunchApp();

    // GNTWindowLike. The key-window calls do nothing: the scene is not ours.
    void resignKeyWindow() override {}
    void makeKeyWindow() override {}
    void dismissViewControllerAnimated(bool animated) override;
    void viewControllerDidDismiss() override;
    double windowLevel() const override { return windowLevel_; }
    void setWindowLevel(double level) override { windowLevel_ = level; }
    bool wallpaperTunnel() const override { return wallpaperTunnel_; }
    // Tells the manager on every set.
    void setWallpaperTunnel(bool tunnel) override;
    bool isHidden() const override { return hidden_; }
    void setHidden(bool hidden) override { hidden_ = hidden; }
    // "<GNTWindowRepresentation:0x… -> <scene identifier>>"
    std::string description() const override;

private:
    bool wallpaperTunnel_ = false;
    bool hidden_ = false;
    double windowLevel_ = 0;
    const std::string identifier_;
};

using GNTWindowRepresentationPtr = std::shared_ptr<GNTWindowRepresentation>;

} // namespace gantry
