// No application is installed with pictures of its own here, so an icon is
// a named image of the format's size, "AppIcon/<identifier>@<scale>x",
// drawn as the image of that name.
#include "platform/touchviews/tv_application_icon.h"

#include <cmath>
#include <iterator>

namespace tessel::tv {

std::shared_ptr<TVImage> TVApplicationIconImageForBundleIdentifierFormatScale(const std::string& bundleIdentifier,
                                                                              int format, double scale) {
    // Sizes in points of the icon formats: settings, spotlight, home
    // screen, large home screen, the home screen of a tablet, notifications.
    static constexpr double kSizes[] = {29, 40, 60, 76, 83.5, 20};
    if (bundleIdentifier.empty() || format < 0 || format >= int(std::size(kSizes))) return nullptr;
    const int wholeScale = std::isfinite(scale) && scale >= 1 ? int(std::lround(scale)) : 1;
    return std::make_shared<TVImage>("AppIcon/" + bundleIdentifier + "@" + std::to_string(wholeScale) + "x",
                                     TVSize{kSizes[format], kSizes[format]});
}

} // namespace tessel::tv
