#include "diagmode/shell/gnt_wallpaper_view_controller.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "platform/base/paths.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/touchviews/touchviews_file_image.h"
#include "platform/touchviews/touchviews_visual_effect_view.h"

namespace gantry {

using namespace tessel;

namespace {

const log::Logger& logger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryWallpaper);
}

constexpr tv::TVSize kBaseSize{320, 480};
constexpr tv::TVSize kTabletBaseSize{768, 1024};
constexpr double kTallTabletHeight = 1024;

std::string wholeNumber(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

} // namespace

void GNTWallpaperViewController::viewDidLoad() {
    tv::TVViewController::viewDidLoad();
    const tv::TVRect bounds = tv::TVScreen::mainScreen().bounds();
    imageView_ = std::make_shared<tv::TVImageView>(bounds);
    imageView_->setImage(defaultWallpaperImage());
    auto blur = std::make_shared<tv::TVVisualEffectView>(tv::TVBlurEffectStyle::Dark, imageView_->frame());
    imageView_->addSubview(blur);
    view()->addSubview(imageView_);
}

prim::Ref<prim::Dictionary> GNTWallpaperViewController::defaultWallpaperFromPlist() {
    const std::filesystem::path base = paths::root() / "Library" / "Wallpaper";
    logger().notice("Wallpaper base path (%@)", base.string());
    const std::optional<std::string> deviceClass = devicetraits::deviceClass();
    logger().notice("Device class (%@)", deviceClass.value_or("(null)"));
    std::filesystem::path directory = base;
    if (deviceClass && !deviceClass->empty()) {
        // The device class names one directory below the base, never a
        // path elsewhere.
        try {
            directory = paths::resolve((std::filesystem::path("Library") / "Wallpaper" / *deviceClass).string());
        } catch (const std::invalid_argument&) {
            logger().error("Device class (%@) is not a directory name", *deviceClass);
        }
    }
    const std::string imageName = modifiedFullscreenImageNameForName("default");
    logger().notice("directory (%@), imageName (%@)", directory.string(), imageName);
    auto out = prim::Dictionary::make();
    out->set("type", "static");
    out->set("directory", directory.string());
    out->set("imageName", imageName);
    return out;
}

std::shared_ptr<tv::TVImage> GNTWallpaperViewController::defaultWallpaperImage() {
    auto description = defaultWallpaperFromPlist();
    const std::filesystem::path directory = description->getString("directory").value_or("");
    const std::string imageName = description->getString("imageName").value_or("");
    auto image = tv::TVImageWithContentsOfFile((directory / (imageName + ".png")).string());
    if (!image) image = tv::TVImageWithContentsOfFile((directory / (imageName + ".jpg")).string());
    logger().notice("Wallpaper image (%@)", image ? image->name() : std::string("(null)"));
    return image;
}

std::string GNTWallpaperViewController::modifiedFullscreenImageNameForName(const std::string& name) {
    return modifiedImageNameForNameSizeForMainScene(name, tv::TVScreen::mainScreen().bounds().size, true);
}

std::string GNTWallpaperViewController::modifiedImageNameForNameSizeForMainScene(const std::string& name,
                                                                                 tv::TVSize size, bool mainScene) {
    if (isKestrelLike() || isVellumProOrTallerScreen() || !mainScene)
        return name + imageNameModifierSuffixForSizeForMainScene(size, mainScene);
    return name;
}

std::string GNTWallpaperViewController::imageNameModifierSuffixForSizeForMainScene(tv::TVSize size, bool mainScene) {
    if (mainScene) size = tv::TVScreen::mainScreen().bounds().size;
    tv::TVSize base = kBaseSize;
    if (tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad && size.width != kBaseSize.width)
        base = kTabletBaseSize;
    std::string suffix;
    if (size.width != base.width) suffix += wholeNumber("-%.0fw", size.width);
    if (size.height != base.height) suffix += wholeNumber("-%.0fh", size.height);
    return suffix;
}

bool GNTWallpaperViewController::isKestrelLike() {
    return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Phone;
}

bool GNTWallpaperViewController::isVellumProOrTallerScreen() {
    const auto& screen = tv::TVScreen::mainScreen();
    return screen.idiom() == tv::TVUserInterfaceIdiom::Pad && screen.bounds().size.height > kTallTabletHeight;
}

} // namespace gantry
