// GNTWallpaperViewController: the shell's wallpaper, the device's default
// wallpaper image under a dark blur, filling the wallpaper window.
#pragma once

#include <memory>
#include <string>

#include "platform/primlib/values.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view_controller.h"

namespace gantry {

class GNTWallpaperViewController : public tessel::tv::TVViewController {
public:
    std::string className() const override { return "GNTWallpaperViewController"; }

    std::shared_ptr<tessel::tv::TVImageView> imageView() const { return imageView_; }

    void viewDidLoad() override;

    // {"type": "static", "directory": <root>/Library/Wallpaper/<device class>,
    //  "imageName": the full-screen name of "default"}
    static tessel::prim::Ref<tessel::prim::Dictionary> defaultWallpaperFromPlist();
    // The directory's image of that name, PNG first, then JPEG; null when
    // there is none.
    static std::shared_ptr<tessel::tv::TVImage> defaultWallpaperImage();

    // Image names by screen: the name with the suffix of the main screen's
    // size where the device needs one.
    static std::string modifiedFullscreenImageNameForName(const std::string& name);
    static std::string modifiedImageNameForNameSizeForMainScene(const std::string& name, tessel::tv::TVSize size,
                                                                bool mainScene);
    // "-<w>w" when the width is not the base width, then "-<h>h" when the
    // height is not the base height; the base is 320 × 480, or 768 × 1024 on
    // a tablet whose width is not 320.
    static std::string imageNameModifierSuffixForSizeForMainScene(tessel::tv::TVSize size, bool mainScene);
    // A phone.
    static bool isKestrelLike();
    // A tablet with a screen taller than 1024 points.
    static bool isVellumProOrTallerScreen();

private:
    std::shared_ptr<tessel::tv::TVImageView> imageView_;
};

} // namespace gantry
