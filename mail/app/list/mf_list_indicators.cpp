#include "mail/app/list/mf_list_indicators.h"

#include <algorithm>
#include <string>

#include "mail/app/model/mf_address_label_badge.h"
#include "mail/app/model/mf_mail_preferences.h"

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
size_t utf8Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) if ((c & 0xC0) != 0x80) ++n;
    return n;
}
} // namespace

void mf_setBoldTextEnabledForTesting(bool enabled) { boldText() = enabled; }

TVImagePtr MFBackButtonBadgeImage(const std::string& text) {
    std::string t = trimmed(text);
    // Text measures 0.5 x the point size per character here; the box is 40 wide
    // and the last line truncates.
    double textWidth = std::min(40.0, 0.5 * 12 * static_cast<double>(utf8Length(t)));
    double h = boldText() ? 21 : 19;
    double w = (h - textWidth > 10) ? h : textWidth + 12;
    // The count cut out of a capsule in the back button's tint.
    const TVFont font = TVFont::systemFontOfSizeWeight(12, TVFontWeight::Semibold);
    const TVPoint origin{(w - font.widthOfText(t)) / 2, (h - font.lineHeight()) / 2};
    return std::make_shared<quillon::MFAddressLabelBadge>(t, TVSize{w, h}, origin, h / 2, TVColor::blackColor(), font,
                                                          "MFBackButtonBadge:" + t, true);
}

} // namespace tessel::quillon
