#include "platform/touchviews/tv_font.h"

#include <atomic>

#include "platform/glyphlayout/glyph_layout.h"

namespace tessel::tv {

namespace {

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
    }
    return 17;
}

// Points each text size adds to every style.
double categoryStep(TVContentSizeCategory category) {
    static constexpr double kSteps[] = {-3, -2, -1, 0, 2, 4, 6, 10, 16, 22, 28, 36};
    return kSteps[static_cast<int>(category)];
}

uint32_t baseTraits(TVFontTextStyle style) {
    return style == TVFontTextStyle::Headline || style == TVFontTextStyle::Headline1 ? TVFontSymbolicTraitBold : 0;
}

glyph::GlyphMetrics metrics(const TVFont& font) {
    auto m = glyph::metricsForFace(font.isBold() ? glyph::GlyphWeight::Bold : glyph::GlyphWeight::Regular,
                                   font.pointSize);
    if (m) return *m;
    // Without the face: proportions of a common sans serif.
    double s = font.pointSize;
    return {0.93 * s, -0.24 * s, 1.17 * s, 0.73 * s};
}

} // namespace

TVContentSizeCategory TVFont::preferredContentSizeCategory() { return gCategory.load(); }
void TVFont::setPreferredContentSizeCategory(TVContentSizeCategory category) { gCategory.store(category); }

bool TVFont::isAccessibilityCategory(TVContentSizeCategory category) {
    return category >= TVContentSizeCategory::AccessibilityMedium;
}

TVFont TVFont::preferredFontForTextStyle(TVFontTextStyle style) { return preferredFontForTextStyleWithTraits(style, 0); }

TVFont TVFont::preferredFontForTextStyleWithTraits(TVFontTextStyle style, uint32_t traits) {
    uint32_t all = baseTraits(style) | traits;
    return {baseSize(style) + categoryStep(preferredContentSizeCategory()), (all & TVFontSymbolicTraitBold) != 0,
            (all & TVFontSymbolicTraitTightLeading) != 0};
}

uint32_t TVFont::symbolicTraits() const {
    return (bold ? TVFontSymbolicTraitBold : 0u) | (tightLeading ? TVFontSymbolicTraitTightLeading : 0u);
}

double TVFont::ascender() const { return metrics(*this).ascender; }
double TVFont::descender() const { return metrics(*this).descender; }
double TVFont::lineHeight() const { return metrics(*this).lineHeight; }
double TVFont::capHeight() const { return metrics(*this).capHeight; }

double TVFont::_bodyLeading() const {
    double leading = lineHeight();
    return tightLeading ? leading - 2 : leading;
}

const char* TVContentSizeCategoryName(TVContentSizeCategory category) {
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

double TVFont::widthOfText(std::string_view utf8) const {
    return glyph::advanceWidth(utf8, isBold() ? glyph::GlyphWeight::Bold : glyph::GlyphWeight::Regular, pointSize);
}

} // namespace tessel::tv
