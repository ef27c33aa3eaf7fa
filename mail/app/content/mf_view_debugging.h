// The views' debug mode: with the engineering switch "TVDebuggingEnabled"
// (mf_internal_settings_cache.h) on, the views that ask draw a border, the
// only debugging drawing TouchViews can show. Main thread only.
#pragma once

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

bool mf_debugModeEnabled(const tv::TVView& view);
void mf_activateDebugModeIfEnabled(tv::TVView& view);
// The view and all its subviews.
void mf_enableDebugModeInView(tv::TVView& view);
// The debug border TouchViews has no layer for; kept per view.
struct MFDebugBorder { tv::TVColor color; double width = 0; };

} // namespace tessel::quillon
