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
};

class TVFont {
public:
    // The text size the user chose (process-wide; Large until set).
    static TVContentSizeCategory preferredContentSizeCategory();
    static void setPreferredContentSizeCategory(TVContentSizeCategory category);
    static bool isAccessibilityCategory(TVContentSizeCategory category);

    static TVFont preferredFontForTextStyle(TVFontTextStyle style);
    // The style's font with traits added, at the style's size.
    static TVFont preferredFontForTextStyleWithTraits(TVFontTextStyle style, uint32_t traits);
    static TVFont systemFontOfSize(double pointSize, uint32_t traits = 0) { return TVFont(pointSize, traits); }

    double pointSize() const { return pointSize_; }
    uint32_t symbolicTraits() const { return traits_; }
    bool isBold() const { return (traits_ & TVFontSymbolicTraitBold) != 0; }

    // Points; the descender is negative.
    double ascender() const;
    double descender() const;
    double lineHeight() const;
    double capHeight() const;
    // Baseline-to-baseline distance of body text: the line height, two
    // points less with tight leading.
    double _bodyLeading() const;
    double widthOfText(std::string_view utf8) const;

    bool operator==(const TVFont& other) const = default;

private:
    TVFont(double pointSize, uint32_t traits) : pointSize_(pointSize), traits_(traits) {}
    double pointSize_;
    uint32_t traits_;
};

} // namespace tessel::tv
