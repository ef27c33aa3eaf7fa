// MFConversationViewFlowLayout: the conversation's flow layout. It
// re-measures items only when the width changes, and animates the item
// that is expanding: the expanded cell fades in from the collapsed row's
// height, slightly smaller and displaced, beneath the collapsed row that
// moves away, both beneath every other item. Main thread.
#pragma once

#include <memory>
#include <optional>

#include "mail/app/content/mf_message_display_metrics.h"
#include "platform/touchviews/tv_collection_view.h"

namespace tessel::quillon {

class MFConversationViewFlowLayout : public tv::TVCollectionViewFlowLayout {
public:
    static constexpr int64_t kAppearingZIndex = -10001;
    static constexpr int64_t kDisappearingZIndex = -10000;
    static constexpr double kAppearingScale = 0.98;

    // Set by the cell configurator for one expand animation.
    const std::optional<tv::TVIndexPath>& expandingIndexPath() const { return expanding_; }
    void setExpandingIndexPath(std::optional<tv::TVIndexPath> path) { expanding_ = std::move(path); }
    tv::TVSize animationOffset() const { return offset_; }
    void setAnimationOffset(tv::TVSize offset) { offset_ = offset; }
    const MFMessageDisplayMetricsRef& displayMetrics() const { return metrics_; }
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics) { metrics_ = std::move(metrics); }

    bool shouldInvalidateLayoutForBoundsChange(const tv::TVRect& newBounds) override;
    tv::TVCollectionViewLayoutInvalidationContext invalidationContextForBoundsChange(const tv::TVRect& newBounds) override;
    std::optional<tv::TVCollectionViewLayoutAttributes> initialLayoutAttributesForAppearingItemAtIndexPath(
        const tv::TVIndexPath& path) override;
    std::optional<tv::TVCollectionViewLayoutAttributes> finalLayoutAttributesForDisappearingItemAtIndexPath(
        const tv::TVIndexPath& path) override;

private:
    std::optional<tv::TVIndexPath> expanding_;
    tv::TVSize offset_{0, 0};
    MFMessageDisplayMetricsRef metrics_;
};
using MFConversationViewFlowLayoutRef = std::shared_ptr<MFConversationViewFlowLayout>;

} // namespace tessel::quillon
