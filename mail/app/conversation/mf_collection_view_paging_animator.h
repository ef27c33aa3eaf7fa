// Scrolls the conversation to a message (its top just under the insets,
// less the auto-scroll adjustment) and bounces it at its top or bottom
// edge when there is nothing further to page to. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/touchviews/tv_collection_view.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

inline constexpr int64_t kMFRectEdgeTop = 1;
inline constexpr int64_t kMFRectEdgeBottom = 4;
// How far past its edge a bounce pulls the content.
inline constexpr double kMFBounceDistance = 70;

class MFCollectionViewPagingAnimator {
public:
    // The frame of an item's layout attributes in content coordinates; none without attributes.
    using ItemFrameProvider = std::function<std::optional<tv::TVRect>(const tv::TVIndexPath&)>;

    MFCollectionViewPagingAnimator(std::shared_ptr<tv::TVCollectionView> collectionView, ItemFrameProvider itemFrames);

    // Where scrolling to the item puts the content offset's y.
    double targetOffsetYForItemAtIndexPath(const tv::TVIndexPath& indexPath) const;
    void scrollToItemAtIndexPathAnimatedCompletion(const tv::TVIndexPath& indexPath, bool animated,
                                                   std::function<void()> completion);
    // Only the top and bottom edges; any other stops the program.
    void bounceAlongEdge(int64_t edge);
    // The resting and far offsets of a bounce at that edge.
    std::pair<double, double> bounceOffsetsForEdge(int64_t edge) const;
    void cancelAllAnimations();

    double autoScrollOffsetAdjustment() const { return autoScrollOffsetAdjustment_; }
    void setAutoScrollOffsetAdjustment(double adjustment) { autoScrollOffsetAdjustment_ = adjustment; }
    bool isAnimatingScroll() const { return animatingScroll_; }
    void setAnimatingScroll(bool animating) { animatingScroll_ = animating; }
    const std::shared_ptr<tv::TVCollectionView>& collectionView() const { return collectionView_; }

private:
    double topInset() const;

    bool animatingScroll_ = false;
    double autoScrollOffsetAdjustment_ = 0;
    std::shared_ptr<tv::TVCollectionView> collectionView_;
    ItemFrameProvider itemFrames_;
    // Animations end on the render loop; their ends find whether this is still here.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessel::quillon
