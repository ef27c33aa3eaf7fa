#include "mail/app/conversation/tv_collection_view_mf_pagination.h"

#include <algorithm>

namespace tessel::quillon {

namespace {
constexpr double kPageOverlap = 20;
}

double mf_visibleHeight(const tv::TVScrollView& scrollView) {
    const tv::TVEdgeInsets inset = scrollView.contentInset();
    return std::max(0.0, scrollView.bounds().size.height - inset.top - inset.bottom);
}

double mf_pageTargetOffsetY(const tv::TVScrollView& scrollView, int64_t direction) {
    const double v = mf_visibleHeight(scrollView);
    double y = scrollView.bounds().origin.y;
    const double topRest = -scrollView.contentInset().top;
    if (direction == 1) {
        y -= v - kPageOverlap;
        if (y <= topRest) y = topRest;
    } else if (direction == 0) {
        y += v - kPageOverlap;
        const double height = scrollView.contentSize().height;
        if (v + y >= height) y = std::max(topRest, height - v);
    }
    return y;
}

void mf_pageDirection(tv::TVScrollView& scrollView, int64_t direction) {
    scrollView.setContentOffsetAnimated({0, mf_pageTargetOffsetY(scrollView, direction)}, true);
    scrollView.flashScrollIndicators();
}

} // namespace tessel::quillon
