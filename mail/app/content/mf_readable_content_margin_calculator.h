// Margins that keep lines of message text at a readable length: content
// spans the whole width unless at least 88 points would be left beside a
// column of the platform's readable width, which is then centred.
#pragma once

#include "platform/touchviews/tv_geometry.h"

namespace tessel::quillon {

class MFReadableContentMarginCalculator {
public:
    MFReadableContentMarginCalculator() = delete;

    static tv::TVEdgeInsets readableContentMarginsForWidthMinMarginsSafeAreaInsets(double width,
                                                                                    tv::TVEdgeInsets minMargins,
                                                                                    tv::TVEdgeInsets safeAreaInsets);
    // The same with the readable column width given (the platform's,
    // before rounding up to a multiple of 8).
    static tv::TVEdgeInsets readableContentMarginsForWidthMinMarginsSafeAreaInsetsReadableWidth(
        double width, tv::TVEdgeInsets minMargins, tv::TVEdgeInsets safeAreaInsets, double readableWidth);
};

} // namespace tessel::quillon
