// How a modally presented controller comes on and goes off screen. The
// style is only kept (an animated presentation slides up whatever it is):
// the presenting code sets it, and tests and dumps read it back. A
// controller that never had one set answers CoverVertical.
#pragma once

#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

enum class TVModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };

// Main thread, like every controller call.
void TVSetModalTransitionStyle(const TVViewController& controller, TVModalTransitionStyle style);
TVModalTransitionStyle TVModalTransitionStyleOf(const TVViewController& controller);

} // namespace tessel::tv
