/*
 * Measures and builds the small address label badges, and mixes colours toward white. The geometry
 * helper derives font, then text and its size, then the badge rectangle; the image and width
 * functions both go through it, so a width asked for in advance agrees with a badge built from the
 * same arguments. Images made with a width limit of zero are kept in a process-wide map that takes
 * no lock, so calls that reach it must not overlap.
 */
#include "mail/app/model/mf_address_label_badge.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <unordered_map>

#include "mail/app/model/tv_color_quillon.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {

namespace {

// Rounds to whole device pixels: at scale 2, 5.3 points become round(10.6) / 2 = 5.5. A scale of
// zero or less counts as 1, which keeps the division defined.
double pixelRounded(double v) {
    double scale = tv::TVScreen::mainScreen().scale();
    if (scale <= 0) scale = 1;
    return std::round(v * scale) / scale;
}

tv::TVSize textSizeFor(const std::string& text, const tv::TVFont& font) {
    // Empty text has no height either, rather than one blank line's.
    if (text.empty()) return {0, 0};
    return {font.widthOfText(text), font.lineHeight()};
}

// Lines from the line fragment origin, last visible line truncated: the
// text keeps one line and its width is at most `width`.
tv::TVSize boundingSizeTruncated(const std::string& text, const tv::TVFont& font, double width) {
    tv::TVSize s = textSizeFor(text, font);
    // Only the measured width is capped; the height stays that of one line, and a width of zero or
    // less sets no cap.
    if (width > 0) s.width = std::min(s.width, width);
    return s;
}

struct BadgeGeometry {
    std::string text;
    tv::TVSize textSize;
    tv::TVRect rect;
    tv::TVFont font;
};

BadgeGeometry geometry(int64_t labelType, tv::TVContentSizeCategory category, const gnd::GndBundle& bundle,
                       double maxWidth) {
    BadgeGeometry g;
    g.font = MFAddressLabelBadgeFont(category);
    g.textSize = MFAddressLabelBadgeTextSize(labelType, g.font, &g.text, bundle, maxWidth);
    g.rect = MFAddressLabelBadgeRect(g.font, g.textSize.width);
    return g;
}

// Keys are plain integers; a null entry records that no badge could be made.
std::unordered_map<size_t, tv::TVImagePtr>& badgeCache() {
    // Allocated once and not destroyed, so the map stays usable while other statics are torn down
    // at exit.
    static auto* cache = new std::unordered_map<size_t, tv::TVImagePtr>();
    return *cache;
}

size_t badgeKey(int64_t labelType, tv::TVContentSizeCategory category) {
    return std::hash<std::string>{}(tv::TVContentSizeCategoryName(category)) ^ size_t(labelType * 31);
}

} // namespace

tv::TVFont MFAddressLabelBadgeFont(tv::TVContentSizeCategory category) {
    return tv::TVFont::boldSystemFontOfSize(tv::TVFontMetrics::scaledValueForValue(7.5, category));
}

std::string MFAddressLabelBadgeText(int64_t labelType, bool shortText, const gnd::GndBundle& bundle) {
    const char* key = nullptr;
    switch (labelType) {
    case kMailboxContentViewCellLabelFrom: key = "FROM_LABEL"; break;
    case kMailboxContentViewCellLabelTo: key = shortText ? "TO_LABEL_SHORT" : "TO_LABEL"; break;
    case kMailboxContentViewCellLabelCc: key = shortText ? "CC_LABEL_SHORT" : "CC_LABEL"; break;
    default: return {};
    }
    return bundle.localizedStringForKey(key, "Main", "");
}

tv::TVSize MFAddressLabelBadgeTextSize(int64_t labelType, const tv::TVFont& font, std::string* outText,
                                       const gnd::GndBundle& bundle, double maxWidth) {
    double allowed = 0;
    if (maxWidth > 0) {
        double scale = tv::TVScreen::mainScreen().scale();
        if (scale <= 0) scale = 1;
        // The first term is half a device pixel in points. At scale 2 a maxWidth of 30 leaves 0.25
        // + 30 - 6 = 24.25 points for the text.
        allowed = std::max(0.0, 1 / (2 * scale) + maxWidth - 6);
    }
    std::string text = MFAddressLabelBadgeText(labelType, false, bundle);
    tv::TVSize size = textSizeFor(text, font);
    if (allowed > 0 && size.width > allowed) {
        // From has the same key in both forms, so for it this step changes the measured width and
        // not the text.
        text = MFAddressLabelBadgeText(labelType, true, bundle);
        size = boundingSizeTruncated(text, font, allowed);
    }
    if (outText) *outText = text;
    return size;
}

tv::TVRect MFAddressLabelBadgeRect(const tv::TVFont& font, double textWidth) {
    double c = font.capHeight();
    // The inset is the same on all four sides and stops growing at 5 points. At scale 2, a cap
    // height of 5 gives 2.727, rounded to 2.5, so the badge is 10 high and text 20 wide makes it
    // 25 wide. A cap height of 10 would give 5.45 and is held to 5.
    double inset = pixelRounded(std::min((c * 2.090909090909091 - c) / 2, 5.0));
    return {{0, 0}, {pixelRounded(textWidth + 2 * inset), pixelRounded(2 * inset + c)}};
}

MFAddressLabelBadge::MFAddressLabelBadge(std::string text, tv::TVSize size, tv::TVPoint textOrigin,
                                         double cornerRadius, tv::TVColor fill, tv::TVFont font, std::string name,
                                         bool fillsWithTint)
    : tv::TVImage(name.empty() ? "MFAddressLabelBadge " + text : std::move(name), size), text_(std::move(text)),
      textOrigin_(textOrigin), cornerRadius_(cornerRadius), fill_(fill), font_(font), fillsWithTint_(fillsWithTint) {}

bool MFAddressLabelBadge::drawInGraphics(tv::TVGraphics& graphics, const tv::TVRect& rect, const tv::TVColor& tint) const {
    const tv::TVSize s = size();
    // Nothing to draw counts as drawn; the test also keeps the divisions below from meeting a zero
    // size.
    if (s.width <= 0 || s.height <= 0) return true;
    // The smaller ratio scales the text and corner radius, while the fill covers the whole of
    // rect. A 20 by 10 badge shown in 40 by 30 uses min(2, 3) = 2.
    const double scale = std::min(rect.width() / s.width, rect.height() / s.height);
    tv::TVFont font = font_;
    font.pointSize *= scale;
    graphics.beginGroup(1);
    // The fill has to come before the cut-out, because the letters are taken out of what is
    // already painted.
    graphics.fillRect(rect, fillsWithTint_ ? tint : fill_, cornerRadius_ * scale);
    // The ascender comes from the unscaled font_, since the whole sum is multiplied by scale; the
    // scaled copy would count it twice.
    graphics.cutOutText(text_, {rect.minX() + textOrigin_.x * scale, rect.minY() + (textOrigin_.y + font_.ascender()) * scale},
                        font);
    graphics.endGroup();
    return true;
}

tv::TVImagePtr MFAddressLabelBadgeImage(int64_t labelType, std::optional<tv::TVContentSizeCategory> category,
                                        const gnd::GndBundle& bundle, tv::TVColor fill, double maxWidth) {
    tv::TVContentSizeCategory cat = category.value_or(tv::TVFont::preferredContentSizeCategory());
    size_t key = badgeKey(labelType, cat);
    // Only exactly zero uses the cache. A negative limit is also treated as no limit when
    // measuring, but its badge is built anew.
    if (maxWidth == 0) {
        auto it = badgeCache().find(key);
        if (it != badgeCache().end()) return it->second;
    }
    BadgeGeometry g = geometry(labelType, cat, bundle, maxWidth);
    tv::TVImagePtr image;
    // The text needs its own test: the rectangle includes the insets, so it has a size even for an
    // unknown type.
    if (!g.text.empty() && g.rect.size.width > 0 && g.rect.size.height > 0) {
        double c = g.font.capHeight();
        // Drawing adds the ascender back to y, which leaves the baseline at (height + c) / 2 and
        // so centres the capitals. With height 10 and c 5 the baseline is at 7.5 and the capitals
        // span 2.5 to 7.5.
        tv::TVPoint origin{pixelRounded((g.rect.size.width - g.textSize.width) / 2),
                           (c - g.font.ascender()) + (g.rect.size.height - c) / 2};
        double radius = std::clamp(tv::TVFontMetrics::scaledValueForValue(2, cat), 2.0, 4.0);
        image = std::make_shared<MFAddressLabelBadge>(g.text, g.rect.size, origin, radius, fill, g.font);
    }
    if (maxWidth == 0) badgeCache()[key] = image;
    return image;
}

tv::TVImagePtr MFDefaultAddressLabelBadgeImage(int64_t labelType, std::optional<tv::TVContentSizeCategory> category,
                                               double maxWidth) {
    return MFAddressLabelBadgeImage(labelType, category, gnd::GndBundle::mainBundle(),
                                    TVColorQuillon::mailTransparentLightGrayColor(), maxWidth);
}

double MFAddressLabelBadgeWidthInBundle(int64_t labelType, std::optional<tv::TVContentSizeCategory> category,
                                        const gnd::GndBundle& bundle, double maxWidth) {
    tv::TVContentSizeCategory cat = category.value_or(tv::TVFont::preferredContentSizeCategory());
    // An unknown type still yields the width of the two insets, though the image functions return
    // none for it.
    return geometry(labelType, cat, bundle, maxWidth).rect.size.width;
}

double MFAddressLabelBadgeWidth(int64_t labelType, std::optional<tv::TVContentSizeCategory> category, double maxWidth) {
    return MFAddressLabelBadgeWidthInBundle(labelType, category, gnd::GndBundle::mainBundle(), maxWidth);
}

tv::TVColor MFColorTowardWhite(float fraction, float red, float green, float blue) {
    // The two ends are returned directly, without passing through the float arithmetic below.
    if (fraction == 1) return tv::TVColor::whiteColor();
    if (fraction == 0) {
        if (red == 0 && green == 0 && blue == 0) return tv::TVColor::blackColor();
        return {red / 255.0, green / 255.0, blue / 255.0, 1};
    }
    // Each component keeps (1 - fraction) of its distance from 255: 142 at fraction 0.5 becomes
    // 255 - 56.5 = 198.5, or about 0.778.
    auto toward = [fraction](float c) { return (255.0 - (1.0 - fraction) * (255.0 - c)) / 255.0; };
    return {toward(red), toward(green), toward(blue), 1};
}

tv::TVColor MFBlackColorTowardWhite(float fraction) { return MFColorTowardWhite(fraction, 0, 0, 0); }

tv::TVColor MFGrayColorTowardWhite(float fraction) {
    if (fraction == 0) {
        static const tv::TVColor gray = [] {
            // Going through float gives a value slightly different from the double 142 / 255 that
            // MFColorTowardWhite would return, which matters to an exact comparison of colours.
            double c = static_cast<float>(142.0 / 255.0);
            return tv::TVColor{c, c, c, 1};
        }();
        return gray;
    }
    return MFColorTowardWhite(fraction, 142, 142, 142);
}

tv::TVColor MFDefaultGrayTextColor() { return MFGrayColorTowardWhite(0); }

} // namespace tessel::quillon
