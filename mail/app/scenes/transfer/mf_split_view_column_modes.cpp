/*
 * Each function works out a leading width from the column controller, hands it to the split view
 * as a state request and lays the view out in the same call.
 */
#include "mail/app/scenes/transfer/mf_split_view_column_modes.h"

#include <algorithm>

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

void forceTwoColumnMode(tv::TVSplitViewController& svc, const tv::TVMultiColumnViewController& mcvc) {
    // With a screen scale of 2 and columns of 320 and 320, the width comes to 640.5.
    double width = 1.0 / tv::TVScreen::mainScreen().scale();
    for (double w : mcvc.columnWidths()) width += w;
    svc.setStateRequest(tv::TVSlidingBarStateRequest{width, true});
    svc.view()->layoutIfNeeded();
}

void forceSingleColumnMode(tv::TVSplitViewController& svc, const tv::TVMultiColumnViewController& mcvc) {
    double width = 320;
    for (double w : mcvc.columnWidths()) width = std::max(width, w);
    if (width >= svc.primaryColumnWidth()) return;
    svc.setStateRequest(tv::TVSlidingBarStateRequest{width, true});
    svc.view()->layoutIfNeeded();
}

} // namespace tessel::quillon
