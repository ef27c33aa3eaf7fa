// The small folder image that names where a message lies (the message
// view's "found in" line).
#pragma once

#include <optional>

#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// The tiny folder image of the mailbox's type, flattened to `color` when one
// is given. One image per image name and colour for the life of the
// process: the name follows the text size, so a new text size gives a new
// image and the old one stays for when the size comes back.
tv::TVImagePtr tinyDisplayIconWithColor(const mail::MFMailboxUid& mailbox, const std::optional<tv::TVColor>& color);

} // namespace tessel::quillon
