// TVSplitViewController(MailSplitViewControllerMultiColumnWorkarounds): the
// leading width of a split view whose primary column is a multi-column
// controller, as the application's split view and the transfer screen
// switch between one and two columns.
#pragma once

#include "platform/touchviews/tv_multi_column_view_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"

namespace tessel::quillon {

// Two columns: the leading width becomes the sum of the column widths plus
// one device pixel. One column: the largest of 320 and every column width,
// only when that is narrower than the current leading width.
void forceTwoColumnMode(tv::TVSplitViewController& svc, const tv::TVMultiColumnViewController& multiColumnController);
void forceSingleColumnMode(tv::TVSplitViewController& svc, const tv::TVMultiColumnViewController& multiColumnController);

} // namespace tessel::quillon
