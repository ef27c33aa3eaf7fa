// No application is installed with pictures of its own here, so an icon is
// a named image of the format's size, "AppIcon/<identifier>@<scale>x",
// drawn as the image of that name.
#include "platform/touchviews/tv_application_icon.h"

#include "platform/touchviews/tv_graphics.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tessel::tv {

namespace {
// Sizes in points of the icon formats: settings, search results, home screen,
// large home screen, the home screen of a tablet, notifications.
constexpr double kSizes[] = {29, 40, 60, 76, 83.5, 20};
// The corner of the icon shape as a share of its side.
constexpr double kCornerShare = 0.225;

class IconRendering : public TVImage {
public:
    IconRendering(std::shared_ptr<const TVImage> source, double side)
        : TVImage(source->name(), {side, side}), source_(std::move(source)) {}
    bool drawInGraphics(TVGraphics& graphics, const TVRect& rect, const TVColor& tint) const override {
        graphics.pushClip(rect, std::min(rect.width(), rect.height()) * kCornerShare);
        graphics.image(*source_, rect, tint);
        graphics.popClip();
        return true;
    }

private:
    std::shared_ptr<const TVImage> source_;
};
} // namespace

std::shared_ptr<TVImage> TVApplicationIconImageForImageFormatPrecomposed(std::shared_ptr<const TVImage> image, int format,
                                                                         bool precomposed) {
    (void)precomposed;
    if (!image || format < 0 || format >= int(std::size(kSizes))) return nullptr;
    return std::make_shared<IconRendering>(std::move(image), kSizes[format]);
}

std::shared_ptr<TVImage> TVApplicationIconImageForBundleIdentifierFormatScale(const std::string& bundleIdentifier,
                                                                              int format, double scale) {
    if (bundleIdentifier.empty() || format < 0 || format >= int(std::size(kSizes))) return nullptr;
    const int wholeScale = std::isfinite(scale) && scale >= 1 ? int(std::lround(scale)) : 1;
    return std::make_shared<TVImage>("AppIcon/" + bundleIdentifier + "@" + std::to_string(wholeScale) + "x",
                                     TVSize{kSizes[format], kSizes[format]});
}

} // namespace tessel::tv
