// Application icons by bundle identifier.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

// The icon of an application in an icon format (5: notifications) at a
// screen scale; null for an empty identifier or an unknown format.
std::shared_ptr<TVImage> TVApplicationIconImageForBundleIdentifierFormatScale(const std::string& bundleIdentifier,
                                                                              int format, double scale);

// The application-icon rendering of `image` in an icon format (0 settings,
// 29 points square, to 5 notifications): the image scaled to the format's
// square and cut to the icon's rounded shape. A precomposed image carries
// its own finish; this stand-in adds none to any image, so both come out
// alike. Null for a null image or an unknown format.
std::shared_ptr<TVImage> TVApplicationIconImageForImageFormatPrecomposed(std::shared_ptr<const TVImage> image, int format,
                                                                         bool precomposed);

} // namespace tessel::tv
