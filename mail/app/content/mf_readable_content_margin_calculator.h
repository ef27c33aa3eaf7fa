// Margins that keep lines of message text at a readable length.
#pragma once

#include "platform/touchviews/tv_geometry.h"

namespace tessel::quillon {


class MFReadableContentMarginCalculator {
public:
    // Text wider than this many points is centred between larger margins.
    static constexpr double kMaximumReadableWidth = 672;

    static tv::TVEdgeInsets readableContentMarginsForWidthMinMarginsSafeAreaInsets(double width,
                                                                                    tv::TVEdgeInsets minMargins,
                                                                                    tv::TVEdgeInsets safeAreaInsets);
};

} // namespace tessel::quillon
