// The layer values of a view that order and compose it (tv_view.h).
#include "platform/touchviews/tv_view.h"

#include <algorithm>

namespace tessel::tv {

std::vector<std::shared_ptr<TVView>> TVView::subviewsInDrawingOrder() const {
    std::vector<std::shared_ptr<TVView>> order = subviews_;
    // Stable: siblings at one z position keep the order they were added in.
    std::stable_sort(order.begin(), order.end(), [](const std::shared_ptr<TVView>& a, const std::shared_ptr<TVView>& b) {
        return a->layer_.zPosition < b->layer_.zPosition;
    });
    return order;
}

} // namespace tessel::tv
