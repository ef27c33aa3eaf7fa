/*
 * Turns a text style and the process-wide text size into a font, and measures fonts through the
 * glyph layer. A style's point size is its base size plus a step for the chosen category, and the
 * scaling helpers read the same two tables. Metrics and text widths choose their face through one
 * weight mapping, so heights and widths agree on the face. Changing the category posts a
 * notification; fonts made earlier are plain values and keep their old size.
 */
#include "platform/touchviews/tv_font.h"

#include <atomic>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_glyphs.h"

namespace tessel::tv {

namespace {

// Atomic, so the category can be read and swapped from several threads without a data race.
std::atomic<TVContentSizeCategory> gCategory{TVContentSizeCategory::Large};

// Size of each style at the default text size.
double baseSize(TVFontTextStyle style) {
    switch (style) {
    case TVFontTextStyle::Headline:
    case TVFontTextStyle::Headline1:
    case TVFontTextStyle::Body: return 17;
    case TVFontTextStyle::Subheadline:
    case TVFontTextStyle::Subheadline1: return 15;
    case TVFontTextStyle::Subheadline2: return 14;
    case TVFontTextStyle::Footnote: return 13;
    case TVFontTextStyle::Caption1: return 12;
    case TVFontTextStyle::Caption2: return 11;
    case TVFontTextStyle::Title2: return 22;
    }
    return 17;
}

// Points each text size adds to every style.
double categoryStep(TVContentSizeCategory category) {
    // Indexed by the enum's value, so the entries must keep its order: Large is the fourth and
    // adds 0, AccessibilityMedium the eighth and adds 10.
    static constexpr double kSteps[] = {-3, -2, -1, 0, 2, 4, 6, 10, 16, 22, 28, 36};
    return kSteps[static_cast<int>(category)];
}

uint32_t baseTraits(TVFontTextStyle style) {
    return style == TVFontTextStyle::Headline || style == TVFontTextStyle::Headline1 ? TVFontSymbolicTraitBold : 0;
}

glyph::GlyphMetrics metrics(const TVFont& font) {
    auto m = glyph::metricsForFace(TVFontGlyphWeight(font), font.pointSize);
    if (m) return *m;
    // Without the face: proportions of a common sans serif.
    double s = font.pointSize;
    // The line height is the ascender less the negative descender: 0.93 + 0.24 = 1.17, or 19.89
    // points at size 17.
    return {0.93 * s, -0.24 * s, 1.17 * s, 0.73 * s};
}

} // namespace

TVContentSizeCategory TVFont::preferredContentSizeCategory() { return gCategory.load(); }
void TVFont::setPreferredContentSizeCategory(TVContentSizeCategory category) {
    // The exchange stores the new value and returns the old one in a single step, so setting the
    // same category again posts nothing and observers already read the new one.
    if (gCategory.exchange(category) == category) return;
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVContentSizeCategoryDidChangeNotification);
}

bool TVFont::isAccessibilityCategory(TVContentSizeCategory category) {
    return category >= TVContentSizeCategory::AccessibilityMedium;
}

TVFont TVFont::preferredFontForTextStyle(TVFontTextStyle style) { return preferredFontForTextStyleWithTraits(style, 0); }

TVFont TVFont::preferredFontForTextStyleWithTraits(TVFontTextStyle style, uint32_t traits) {
    uint32_t all = baseTraits(style) | traits;
    // Body at ExtraSmall gives 17 - 3 = 14 points. The weight is not listed here, so its default
    // follows the bold flag: Bold or Regular.
    TVFont font{baseSize(style) + categoryStep(preferredContentSizeCategory()), (all & TVFontSymbolicTraitBold) != 0,
                (all & TVFontSymbolicTraitTightLeading) != 0};
    font.looseLeading = (all & TVFontSymbolicTraitLooseLeading) != 0;
    // The headlines are set semibold; a bold trait asked of another style is bold.
    if (baseTraits(style) & TVFontSymbolicTraitBold) font.weight = TVFontWeight::Semibold;
    return font;
}

uint32_t TVFont::symbolicTraits() const {
    return (bold ? TVFontSymbolicTraitBold : 0u) | (tightLeading ? TVFontSymbolicTraitTightLeading : 0u) |
           (looseLeading ? TVFontSymbolicTraitLooseLeading : 0u);
}

double TVFont::ascender() const { return metrics(*this).ascender; }
double TVFont::descender() const { return metrics(*this).descender; }
// The two points of loose leading enter here, so _bodyLeading inherits them; with both leading
// traits set they cancel out there.
double TVFont::lineHeight() const { return metrics(*this).lineHeight + (looseLeading ? 2 : 0); }
double TVFont::capHeight() const { return metrics(*this).capHeight; }

double TVFont::_bodyLeading() const {
    double leading = lineHeight();
    return tightLeading ? leading - 2 : leading;
}

const char* TVContentSizeCategoryName(TVContentSizeCategory category) {
    // Indexed by the enum's value, so a new category needs its entry at the same place here and in
    // categoryStep.
    static constexpr const char* kNames[] = {
        "TVContentSizeCategoryXS",    "TVContentSizeCategoryS",     "TVContentSizeCategoryM",
        "TVContentSizeCategoryL",     "TVContentSizeCategoryXL",    "TVContentSizeCategoryXXL",
        "TVContentSizeCategoryXXXL",  "TVContentSizeCategoryAccessibilityM",
        "TVContentSizeCategoryAccessibilityL", "TVContentSizeCategoryAccessibilityXL",
        "TVContentSizeCategoryAccessibilityXXL", "TVContentSizeCategoryAccessibilityXXXL"};
    return kNames[static_cast<int>(category)];
}

double TVFontMetrics::scaledValueForValue(double value, TVContentSizeCategory category) {
    double body = baseSize(TVFontTextStyle::Body);
    return value * (body + categoryStep(category)) / body;
}

double TVFontMetrics::scaledValueForValueTextStyle(double value, TVFontTextStyle style, TVContentSizeCategory category) {
    // The step is equal for all styles, so small ones grow by a larger share: at ExtraLarge an
    // 11-point style scales by 13/11, a 22-point one by 24/22.
    const double base = baseSize(style);
    return value * (base + categoryStep(category)) / base;
}

// Measured against the 17-point body size, not the current category: a 34-point font doubles the
// value.
double TVFont::_scaledValueForValue(double value) const { return value * pointSize / baseSize(TVFontTextStyle::Body); }

// Large gives 672 points, ExtraLarge 672 * 19 / 17, about 751.
double TVFont::_readableWidth() {
    // About 70 characters of body text.
    return TVFontMetrics::scaledValueForValue(672, preferredContentSizeCategory());
}

double TVFont::widthOfText(std::string_view utf8) const {
    return glyph::advanceWidth(utf8, TVFontGlyphWeight(*this), pointSize);
}

glyph::GlyphWeight TVFontGlyphWeight(const TVFont& font) {
    // A bold trait on a lighter weight (a text style made bold) sets bold.
    if (font.bold && font.weight < TVFontWeight::Semibold) return glyph::GlyphWeight::Bold;
    switch (font.weight) {
    case TVFontWeight::Regular: return glyph::GlyphWeight::Regular;
    case TVFontWeight::Medium: return glyph::GlyphWeight::Medium;
    case TVFontWeight::Semibold: return glyph::GlyphWeight::Semibold;
    case TVFontWeight::Bold: return glyph::GlyphWeight::Bold;
    }
    return glyph::GlyphWeight::Regular;
}

} // namespace tessel::tv
