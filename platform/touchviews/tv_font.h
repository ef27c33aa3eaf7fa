// Fonts of text styles at the user's text size, measured by GlyphLayout.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessel::tv {

enum class TVFontTextStyle {
    Headline,
    Headline1,    // the mail lists' sender line
    Subheadline,
    Subheadline1, // the mail lists' subject line
    Subheadline2, // the same, one step smaller
    Body,
    Footnote,
    Caption1,
    Caption2,
    Title2,
};

enum class TVContentSizeCategory {
    ExtraSmall,
    Small,
    Medium,
    Large, // the default
    ExtraLarge,
    ExtraExtraLarge,
    ExtraExtraExtraLarge,
    AccessibilityMedium,
    AccessibilityLarge,
    AccessibilityExtraLarge,
    AccessibilityExtraExtraLarge,
    AccessibilityExtraExtraExtraLarge,
};

enum TVFontSymbolicTraits : uint32_t {
    TVFontSymbolicTraitBold = 2,
    TVFontSymbolicTraitTightLeading = 0x8000,
    TVFontSymbolicTraitLooseLeading = 0x10000,
};

// The weights the interface asks for, lightest first.
enum class TVFontWeight { Regular, Medium, Semibold, Bold };

// A face at a size. Plain value: `{size, bold}` makes a regular or bold one.
// Each weight is measured and drawn with its own face (GlyphLayout's Inter
// faces); `bold` says whether the weight is semibold or heavier, the trait
// the text styles speak of.
struct TVFont {
    double pointSize = 17;
    bool bold = false;
    bool tightLeading = false;
    TVFontWeight weight = bold ? TVFontWeight::Bold : TVFontWeight::Regular;
    // Two points more between lines (set by the loose-leading trait).
    bool looseLeading = false;

    static TVFont systemFontOfSize(double size) { return {size, false}; }
    static TVFont boldSystemFontOfSize(double size) { return {size, true}; }
    static TVFont systemFontOfSizeWeight(double size, TVFontWeight weight) {
        return {size, weight >= TVFontWeight::Semibold, false, weight};
    }

    // The text size the user chose (process-wide; Large until set).
    static TVContentSizeCategory preferredContentSizeCategory();
    static void setPreferredContentSizeCategory(TVContentSizeCategory category);
    static bool isAccessibilityCategory(TVContentSizeCategory category);

    static TVFont preferredFontForTextStyle(TVFontTextStyle style);
    // The style's font with symbolic traits added, at the style's size.
    static TVFont preferredFontForTextStyleWithTraits(TVFontTextStyle style, uint32_t traits);

    uint32_t symbolicTraits() const;
    bool isBold() const { return bold; }
    TVFontWeight fontWeight() const { return weight; }

    // Points; the descender is negative.
    double ascender() const;
    double descender() const;
    double lineHeight() const;
    double capHeight() const;
    // Baseline-to-baseline distance of body text: the line height, two
    // points less with tight leading.
    double _bodyLeading() const;
    double widthOfText(std::string_view utf8) const;
    // `value` (points at the body size of the default text size) grown in
    // proportion to this font's size.
    double _scaledValueForValue(double value) const;
    // The widest column of body text that still reads comfortably at the
    // user's text size.
    static double _readableWidth();

    bool operator==(const TVFont& other) const = default;
};

// Posted on the default notification centre (object: none) when the text
// size the user chose changes.
inline constexpr const char* TVContentSizeCategoryDidChangeNotification = "TVContentSizeCategoryDidChangeNotification";

// The category's name as the platform spells it ("TVContentSizeCategoryL").
const char* TVContentSizeCategoryName(TVContentSizeCategory category);

// Values scaled with the text size, in proportion to body text.
struct TVFontMetrics {
    static double scaledValueForValue(double value, TVContentSizeCategory category);
    // In proportion to the style's own size at `category` against the
    // default text size.
    static double scaledValueForValueTextStyle(double value, TVFontTextStyle style, TVContentSizeCategory category);
};

} // namespace tessel::tv
