#include "mail/app/content/mf_readable_content_margin_calculator.h"

#include <algorithm>

namespace tessel::quillon {

tv::TVEdgeInsets MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(
    double width, tv::TVEdgeInsets minMargins, tv::TVEdgeInsets safeAreaInsets) {
    tv::TVEdgeInsets margins;
    margins.top = std::max(minMargins.top, safeAreaInsets.top);
    margins.bottom = std::max(minMargins.bottom, safeAreaInsets.bottom);
    margins.left = std::max(minMargins.left, safeAreaInsets.left + minMargins.left);
    margins.right = std::max(minMargins.right, safeAreaInsets.right + minMargins.right);
    double text = width - margins.left - margins.right;
    if (text > kMaximumReadableWidth) {
        double extra = (text - kMaximumReadableWidth) / 2;
        margins.left += extra;
        margins.right += extra;
    }
    return margins;
}

} // namespace tessel::quillon
