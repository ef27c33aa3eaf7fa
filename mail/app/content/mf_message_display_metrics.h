// MFMessageDisplayMetrics: the distances the conversation's rows and
// message headers are laid out by, for a trait collection (compact on the
// phone or in a compact width, regular otherwise) and layout margins, at
// the user's text size. Values in points. The least form of the content
// area: the values the conversation cells read.
#pragma once

#include <memory>

#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::quillon {

class MFMessageDisplayMetrics {
public:
    // None for an unspecified idiom.
    static std::shared_ptr<const MFMessageDisplayMetrics> displayMetricsWithTraitCollectionLayoutMargins(
        const tv::TVTraitCollection& traits, tv::TVEdgeInsets layoutMargins);

    const tv::TVTraitCollection& traitCollection() const { return traits_; }
    tv::TVEdgeInsets layoutMargins() const { return margins_; }
    bool hasCompactLayout() const { return compact_; }

    double topToSenderBaselineInConversation() const;
    double topToSenderBaseline() const;
    double baselineToBaselineSpacingInConversation() const;
    double baselineToBaselineSpacing() const;
    double recipientBaselineToFirstSeparatorInConversation() const;
    double recipientBaselineToFirstSeparator() const;
    double minHorizontalSpacing() const { return compact_ ? 8 : 10; }
    // The compact or regular diameter grown with the text size (1 up to
    // large, 1.15, 1.3, then 1.45), on the screen's pixels.
    double avatarDiameterForCurrentContentSize() const;
    double messageBottomPaddingInConversation() const {
        return topToSenderBaselineInConversation() + baselineToBaselineSpacingInConversation() -
               avatarDiameterForCurrentContentSize();
    }
    double footerTopToFirstBaselineInConversation() const;

    // Same kind, trait collection and layout margins.
    bool isEqual(const MFMessageDisplayMetrics& other) const {
        return compact_ == other.compact_ && traits_ == other.traits_ && margins_ == other.margins_;
    }

private:
    MFMessageDisplayMetrics(const tv::TVTraitCollection& traits, tv::TVEdgeInsets margins, bool compact)
        : traits_(traits), margins_(margins), compact_(compact) {}
    tv::TVTraitCollection traits_;
    tv::TVEdgeInsets margins_;
    bool compact_;
};
using MFMessageDisplayMetricsRef = std::shared_ptr<const MFMessageDisplayMetrics>;

// The value rounded to the main screen's pixels.
double MFRoundToScreenPixels(double value);

// Equal metrics, or both none.
bool MFDisplayMetricsEqual(const MFMessageDisplayMetricsRef& a, const MFMessageDisplayMetricsRef& b);

} // namespace tessel::quillon
