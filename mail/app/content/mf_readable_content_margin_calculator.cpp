/*
 * Computes side margins that centre a column of readable width, falling back to the full available
 * width when little would be gained. The minimum margins act as a floor on each side.
 */
#include "mail/app/content/mf_readable_content_margin_calculator.h"

#include <algorithm>
#include <cmath>

#include "mail/app/content/mf_message_display_metrics.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

tv::TVEdgeInsets MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsets(
    double width, tv::TVEdgeInsets minMargins, tv::TVEdgeInsets safeAreaInsets) {
    return readableContentMarginsForWidthMinMarginsSafeAreaInsetsReadableWidth(width, minMargins, safeAreaInsets,
                                                                                tv::TVFont::_readableWidth());
}

tv::TVEdgeInsets MFReadableContentMarginCalculator::readableContentMarginsForWidthMinMarginsSafeAreaInsetsReadableWidth(
    double width, tv::TVEdgeInsets m, tv::TVEdgeInsets s, double readableWidth) {
    const double r = std::ceil(readableWidth / 8) * 8;
    const double available = std::max(width - (s.left + s.right), 0.0);
    // With r at 672, 750 available leaves 78 spare and is used whole; 800 leaves 128, so the
    // content narrows to 672.
    double content = available - r < 88 ? available : r;
    // Keeps the margin inside the safe area: width 844, insets 47 and margins 16 give content 718
    // and sides of 63.
    if (s.left > 0) content -= m.left;
    if (s.right > 0) content -= m.right;
    const double side = MFRoundToScreenPixels((width - content) * 0.5);
    return {std::max(m.top, 0.0), std::max(side, m.left), std::max(m.bottom, 0.0), std::max(side, m.right)};
}

} // namespace tessel::quillon
