/*
 * Limits layout invalidation to width changes and supplies the start and end attributes for the
 * one item being expanded. The expanding index path, the animation offset and the display metrics
 * must be set before the animation asks for attributes; items at other paths get the base class's
 * behaviour.
 */
#include "mail/app/conversation/mf_conversation_view_flow_layout.h"

#include <cmath>

#include "mail/app/conversation/mf_collapsed_message_cell.h"

namespace tessel::quillon {

namespace {
// Widths closer than a float's precision are the same width.
constexpr double kWidthTolerance = 1.1920928955078125e-07;
} // namespace

bool MFConversationViewFlowLayout::shouldInvalidateLayoutForBoundsChange(const tv::TVRect& newBounds) {
    auto cv = collectionView();
    // Scrolling moves the bounds' origin and leaves the width alone, so it does not trigger a new
    // layout.
    return cv && std::fabs(newBounds.width() - cv->bounds().width()) > kWidthTolerance;
}

tv::TVCollectionViewLayoutInvalidationContext MFConversationViewFlowLayout::invalidationContextForBoundsChange(
    const tv::TVRect& newBounds) {
    auto context = tv::TVCollectionViewFlowLayout::invalidationContextForBoundsChange(newBounds);
    // Makes the flow layout ask its delegate for item sizes again, since heights depend on the
    // width.
    context.invalidateFlowLayoutDelegateMetrics = true;
    return context;
}

std::optional<tv::TVCollectionViewLayoutAttributes>
MFConversationViewFlowLayout::initialLayoutAttributesForAppearingItemAtIndexPath(const tv::TVIndexPath& path) {
    auto attributes = tv::TVCollectionViewFlowLayout::initialLayoutAttributesForAppearingItemAtIndexPath(path);
    if (!attributes || !expanding_ || *expanding_ != path) return attributes;
    attributes->alpha = 0;
    attributes->zIndex = kAppearingZIndex;
    const double collapsed = metrics_ ? MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*metrics_) : 0;
    attributes->frame.size.height = collapsed + offset_.height;
    const auto c = attributes->center();
    // The center is read after the height is set, so the shortened frame is what moves. For an
    // item at y 100, a collapsed height of 80 and an offset of (0, 20), the height is 100 and the
    // center goes from 150 to 130: the frame spans 80 to 180 before scaling.
    attributes->setCenter({c.x - offset_.width, c.y - offset_.height});
    attributes->transformScale = kAppearingScale;
    return attributes;
}

std::optional<tv::TVCollectionViewLayoutAttributes>
MFConversationViewFlowLayout::finalLayoutAttributesForDisappearingItemAtIndexPath(const tv::TVIndexPath& path) {
    if (!expanding_ || *expanding_ != path)
        return tv::TVCollectionViewFlowLayout::finalLayoutAttributesForDisappearingItemAtIndexPath(path);
    auto cv = collectionView();
    auto attributes = cv ? cv->layoutAttributesForItemAtIndexPath(path) : std::nullopt;
    if (!attributes) return attributes;
    attributes->zIndex = kDisappearingZIndex;
    attributes->frame.size.height -= offset_.height;
    const auto c = attributes->center();
    // With the same offset, a row at y 100 and 80 high shrinks to 60 and its center goes from 130
    // to 150. It then spans 120 to 180, so its bottom edge stays put.
    attributes->setCenter({c.x + offset_.width, c.y + offset_.height});
    return attributes;
}

} // namespace tessel::quillon
