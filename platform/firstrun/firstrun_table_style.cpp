/*
 * Derives the row font from the main screen's idiom at each call, and the row height from that
 * font.
 */
#include "platform/firstrun/firstrun_table_style.h"

#include <algorithm>
#include <cmath>

namespace tessel::firstrun {

namespace {
bool isPad() { return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad; }
} // namespace

tv::TVFont BFRStyleTableCellFont(const BFRStyle&) { return tv::TVFont::systemFontOfSize(isPad() ? 18 : 17); }

double BFRStyleTableCellSingleLineHeightForTableView(const BFRStyle& style, const tv::TVTableView& tableView) {
    const double line = std::ceil(BFRStyleTableCellFont(style).lineHeight());
    // A line height of 20.3 gives 21 + 30 = 51, unless the table's rowHeight is larger.
    return std::max(tableView.rowHeight(), line + 2 * 15);
}

} // namespace tessel::firstrun
