// Stack views whose rows or columns line up on their text baselines, as
// the message headers and the search progress line arrange their labels.
#pragma once

#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

// Vertical, filling its width; rows spaced baseline to baseline.
tv::TVStackViewPtr mf_baselineAlignedVerticalStackView();
// Horizontal, on the first baseline, widths in proportion.
tv::TVStackViewPtr mf_baselineAlignedHorizontalStackView();

} // namespace tessel::quillon
