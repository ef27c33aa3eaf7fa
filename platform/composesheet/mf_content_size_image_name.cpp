/*
 * Chooses the icon name from the text size at the moment of the call, so a later change needs
 * another call.
 */
#include "platform/composesheet/mf_content_size_image_name.h"

#include "platform/touchviews/tv_font.h"

namespace tessel::compose {

std::string MFModernUIContentSizeAwareImageNameWithPrefix(const std::string& prefix) {
    const bool large = tv::TVFont::isAccessibilityCategory(tv::TVFont::preferredContentSizeCategory());
    return large ? prefix + "Large" : prefix;
}

} // namespace tessel::compose
