#include "platform/touchviews/tv_search_controller.h"

#include <algorithm>

namespace tessel::tv {

namespace {
constexpr double kSearchBarHeight = 52;
constexpr double kSearchFieldHeight = 36;
} // namespace

TVSize TVSearchBar::sizeThatFits(TVSize size) const { return {size.width, kSearchBarHeight}; }

TVRect TVSearchBar::searchFieldFrame() const {
    const TVRect b = bounds();
    const TVEdgeInsets m = layoutMargins();
    const double h = std::min(kSearchFieldHeight, b.height());
    return {b.minX() + m.left, b.minY() + (b.height() - h) / 2, std::max(0.0, b.width() - m.left - m.right), h};
}

} // namespace tessel::tv
