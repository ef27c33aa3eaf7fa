// MFMessageDisplayMetrics: the distances message headers, the banners above
// a message and the spacing around it in the conversation are laid out by,
// for a trait collection (compact on the phone or in a compact width,
// regular otherwise) and the hosting view's layout margins. Values in
// points; those that follow text are scaled with the user's text size
// through the font metric cache on every call, so nothing derived is kept.
// Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::quillon {

class MFMessageDisplayMetrics {
public:
    virtual ~MFMessageDisplayMetrics() = default;

    // None for an unspecified idiom; compact on the phone and in a compact
    // width, regular otherwise.
    static std::shared_ptr<const MFMessageDisplayMetrics> displayMetricsWithTraitCollectionLayoutMargins(
        const tv::TVTraitCollection& traits, tv::TVEdgeInsets layoutMargins);

    const tv::TVTraitCollection& traitCollection() const { return traits_; }
    void setTraitCollection(const tv::TVTraitCollection& traits) { traits_ = traits; }
    tv::TVEdgeInsets layoutMargins() const { return margins_; }
    void setLayoutMargins(tv::TVEdgeInsets margins) { margins_ = margins; }

    // `value` scaled for the user's text size by `style` (the shared font
    // metric cache).
    static double _scaledFloatWithValueFontStyle(double value, tv::TVFontTextStyle style);

    bool hasCompactLayout() const;
    // A left margin above 30 points.
    bool hasGenerousMargins() const;
    bool prefersFlushSeparator() const;

    virtual double avatarDiameter() const = 0;
    virtual double minHorizontalSpacing() const = 0;
    virtual double topToSenderBaseline() const = 0;
    virtual double topToSenderBaselineInConversation() const = 0;
    virtual double baselineToBaselineSpacing() const = 0;
    virtual double baselineToBaselineSpacingInConversation() const = 0;
    virtual double recipientBaselineToFirstSeparator() const = 0;
    virtual double recipientBaselineToFirstSeparatorInConversation() const = 0;
    virtual double firstSeparatorToSubjectBaseline() const = 0;
    virtual double headerBottomPadding() const = 0;
    virtual double statusIndicatorVerticalSpacing() const = 0;

    double statusIndicatorHorizontalSpacing() const { return 8; }
    double footerTopToFirstBaselineInConversation() const;
    double messageBottomPaddingInConversation() const;
    // `avatarDiameter` grown with the trait collection's text size (1 up to
    // large, 1.15, 1.3, then 1.45; 0 for a size outside the table), on the
    // screen's pixels.
    double avatarDiameterForCurrentContentSize() const;

    // Same concrete class, equal trait collections and all four margins.
    bool isEqual(const MFMessageDisplayMetrics& other) const;
    bool operator==(const MFMessageDisplayMetrics& other) const { return isEqual(other); }
    // The trait collection's hash.
    std::size_t hash() const;
    virtual const char* className() const = 0;
    std::string description() const;

protected:
    MFMessageDisplayMetrics() = default;

private:
    tv::TVTraitCollection traits_;
    tv::TVEdgeInsets margins_{};
};

class MFMessageDisplayMetricsCompact final : public MFMessageDisplayMetrics {
public:
    double avatarDiameter() const override { return 32; }
    double minHorizontalSpacing() const override { return 13; }
    double topToSenderBaseline() const override;
    double topToSenderBaselineInConversation() const override;
    double baselineToBaselineSpacing() const override;
    double baselineToBaselineSpacingInConversation() const override;
    double recipientBaselineToFirstSeparator() const override;
    double recipientBaselineToFirstSeparatorInConversation() const override;
    double firstSeparatorToSubjectBaseline() const override;
    double headerBottomPadding() const override;
    double statusIndicatorVerticalSpacing() const override;
    const char* className() const override { return "MFMessageDisplayMetricsCompact"; }
};

class MFMessageDisplayMetricsRegular final : public MFMessageDisplayMetrics {
public:
    double avatarDiameter() const override { return 36; }
    double minHorizontalSpacing() const override { return 18; }
    double topToSenderBaseline() const override;
    double topToSenderBaselineInConversation() const override;
    double baselineToBaselineSpacing() const override;
    double baselineToBaselineSpacingInConversation() const override;
    double recipientBaselineToFirstSeparator() const override;
    double recipientBaselineToFirstSeparatorInConversation() const override;
    double firstSeparatorToSubjectBaseline() const override;
    // 56 points of body text below the last line, less the body font's
    // line height (cached under "messageRegularDisplayMetrics.…").
    double headerBottomPadding() const override;
    double statusIndicatorVerticalSpacing() const override;
    const char* className() const override { return "MFMessageDisplayMetricsRegular"; }
};

using MFMessageDisplayMetricsRef = std::shared_ptr<const MFMessageDisplayMetrics>;

// The value rounded to the main screen's pixels.
double MFRoundToScreenPixels(double value);

// Equal metrics, or both none.
bool MFDisplayMetricsEqual(const MFMessageDisplayMetricsRef& a, const MFMessageDisplayMetricsRef& b);

} // namespace tessel::quillon
