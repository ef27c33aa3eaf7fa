// The shell's answers about the screen: its size, and the application's
// split view as the services and the launch snapshot ask. Main thread only.
#pragma once

#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_view_controller.h"

#include <functional>

namespace tessel::quillon {

double mf_maxDimension();
bool mf_isLargeFormatPad();

// Whether the application's split view shows its columns side by side.
bool mf_mailSplitViewIsExpanded();

// TVSplitViewController(Quillon).shouldSnapshot: true only when every child
// answers true (true with none); `childShouldSnapshot` is the per-controller
// answer of the launch-snapshot code.
bool mf_splitViewControllerShouldSnapshot(const tv::TVSplitViewController& svc,
                                          const std::function<bool(const tv::TVViewControllerPtr&)>& childShouldSnapshot);

} // namespace tessel::quillon
