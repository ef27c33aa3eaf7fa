// Which window of the application the screen gives a touch to. The screen
// looks at the visible windows from the front (the highest level, the
// latest shown of a level) to the back; a window takes a touch that lands
// on one of its views, or on its own area where it paints an opaque
// background or its layer hit-tests as opaque (`hitTestsAsOpaque` of
// TVLayerValues). On a clear part of any other window the touch goes on to
// what lies behind it.
#pragma once

#include <memory>

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

// The window taking a touch at `screenPoint` (screen coordinates), or null
// when the touch lands on nothing of the application. Main thread.
std::shared_ptr<TVWindow> TVWindowTakingTouchAtScreenPoint(TVPoint screenPoint);

// A point of the screen in the window's own coordinates.
TVPoint TVWindowPointForScreenPoint(const TVWindow& window, TVPoint screenPoint);

} // namespace tessel::tv
