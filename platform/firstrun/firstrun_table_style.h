// The setup assistant style's look of table rows (FirstRunPanels), for panes
// that list choices: the font of a row's text and the height of a row of
// one line in a given table.
#pragma once

#include "platform/firstrun/firstrun_splash.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::firstrun {

// The style's table cell font: the system font of 17 points (18 on a tablet).
tv::TVFont BFRStyleTableCellFont(const BFRStyle& style);
// A one-line row: the font's line height with 15 points above and below,
// never below the table's own row height.
double BFRStyleTableCellSingleLineHeightForTableView(const BFRStyle& style, const tv::TVTableView& tableView);

} // namespace tessel::firstrun
