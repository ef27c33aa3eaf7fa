// Screens of the demo that are not the application's own windows, each
// written as a picture (PNG), its view tree as text and its SVG: the
// hub's banner of a new-mail notification on the locked phone.
#pragma once

#include <filesystem>
#include <ostream>

#include "platform/noticehub/noticehub.h"

namespace tessel::quillon::demo {

// Writes <base>.txt, .svg and .png of the banner; false (said on `log`)
// when one could not be written.
bool writeNotificationScreen(const noticehub::NHBulletinRequest& bulletin, const std::filesystem::path& base,
                             std::ostream& log);

} // namespace tessel::quillon::demo
