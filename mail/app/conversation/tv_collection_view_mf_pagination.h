// Page up and page down of a collection view (the conversation's page
// keys): a screenful less 20 points, so consecutive pages overlap, never
// past the top inset or the last screenful.
#pragma once

#include <cstdint>

#include "platform/touchviews/tv_collection_view.h"

namespace tessel::quillon {

// The height the content shows in: the bounds less the top and bottom insets.
double mf_visibleHeight(const tv::TVScrollView& scrollView);
// The offset a page in direction `direction` (1 up, 0 down, others stay) moves to.
double mf_pageTargetOffsetY(const tv::TVScrollView& scrollView, int64_t direction);
// Scrolls there (animated) and flashes the scroll indicators.
void mf_pageDirection(tv::TVScrollView& scrollView, int64_t direction);
inline void mf_pageUp(tv::TVScrollView& scrollView) { mf_pageDirection(scrollView, 1); }
inline void mf_pageDown(tv::TVScrollView& scrollView) { mf_pageDirection(scrollView, 0); }

} // namespace tessel::quillon
