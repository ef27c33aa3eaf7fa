#include "mail/app/model/mailbox_tiny_icon.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "platform/composesheet/mf_content_size_image_name.h"

namespace tessel::quillon {

namespace {
// The side of the folder image as the message view draws it.
constexpr double kTinyIconSide = 22;
// A colour as the cache tells colours apart: its components and its alpha.
std::string colorDescription(const tv::TVColor& color) {
    return "-" + color.hexString() + "/" + std::to_string(std::lround(std::clamp(color.alpha, 0.0, 1.0) * 255));
}
} // namespace

tv::TVImagePtr tinyDisplayIconWithColor(const mail::MFMailboxUid& mailbox, const std::optional<tv::TVColor>& color) {
    static std::mutex mutex;
    static std::map<std::string, tv::TVImagePtr> cache;
    const std::string name = compose::MFModernUIContentSizeAwareImageNameWithPrefix(tinyDisplayIconPrefixForMailboxType(mailbox.type()));
    const std::string key = name + (color ? colorDescription(*color) : "-NO_COLOR");
    std::lock_guard lock(mutex);
    auto& slot = cache[key];
    if (!slot) {
        auto image = tv::TVImage::imageNamed(name, {kTinyIconSide, kTinyIconSide});
        slot = color ? image->_flatImageWithColor(*color) : image;
    }
    return slot;
}

} // namespace tessel::quillon
