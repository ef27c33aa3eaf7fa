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

} // namespace tessel::tv
