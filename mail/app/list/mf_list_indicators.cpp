#include "mail/app/list/mf_list_indicators.h"

#include <algorithm>
#include <string>

#include "mail/app/model/mf_address_label_badge.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "platform/touchviews/tv_pixel_scale.h"

namespace tessel::quillon {

using namespace tessel::tv;


bool MFShowToCCIndicators(bool refresh) {
    static int cached = -1;
    if (cached < 0 || refresh) cached = MFMailPreferenceBool("ShowToCCIndicatorsKey") ? 1 : 0;
    return cached == 1;
}

namespace {
bool& boldText() {
    static bool b = false;
    return b;
}
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}
} // namespace

void mf_setBoldTextEnabledForTesting(bool enabled) { boldText() = enabled; }

TVImagePtr MFBackButtonBadgeImage(const std::string& text) {
    std::string t = trimmed(text);
    // Medium, or the heaviest face there is (black has none here) with bold
    // text; measured in a box 40 wide and 19 high whose last line truncates.
    const TVFont font = TVFont::systemFontOfSizeWeight(12, boldText() ? TVFontWeight::Bold : TVFontWeight::Medium);
    const double textWidth = std::min(40.0, font.widthOfText(t));
    const double textHeight = std::min(19.0, font.lineHeight());
    double h = boldText() ? 21 : 19;
    double w = (h - textWidth > 10) ? h : textWidth + 12;
    // The count cut out of a capsule in the back button's tint, centred on
    // whole pixels.
    const TVPoint origin{TVRoundToScreenScale((w - textWidth) / 2), TVRoundToScreenScale((h - textHeight) / 2)};
    return std::make_shared<quillon::MFAddressLabelBadge>(t, TVSize{w, h}, origin, h / 2, TVColor::blackColor(), font,
                                                          "MFBackButtonBadge:" + t, true);
}

} // namespace tessel::quillon
