/*
 * Scores each visible message cell by the share of its own height that lies inside the visible
 * bounds and returns the message of the winner. Sorting by position first makes newer messages win
 * ties.
 */
#include "mail/app/conversation/mf_conversation_current_visible_message_strategy.h"

#include <algorithm>

#include "mail/app/conversation/mf_conversation_view_cell.h"
#include "mail/app/model/mf_programming_error.h"

namespace tessel::quillon {

MFConversationCurrentVisibleMessageStrategy::MFConversationCurrentVisibleMessageStrategy(
    const std::shared_ptr<MFConversationVisibleMessagesSource>& viewController)
    : viewController_(viewController) {
    if (!viewController) MFInvalidParameter("viewController");
}

mail::MFMailMessageRef MFConversationCurrentVisibleMessageStrategy::currentVisibleMessage() {
    auto vc = viewController_.lock();
    auto cv = vc ? vc->conversationCollectionView() : nullptr;
    // With the view or its collection view gone there is no current message.
    if (!cv) return nullptr;
    const tv::TVRect visible = vc->conversationVisibleBounds();
    const bool newestAtTop = vc->conversationSortOrder() == 1;
    auto cells = cv->visibleCells();
    // Newest message first either way.
    std::stable_sort(cells.begin(), cells.end(), [&](const auto& a, const auto& b) {
        // With the newest at the top, a smaller y is newer; otherwise a larger y is.
        return newestAtTop ? a->frame().origin.y < b->frame().origin.y : a->frame().origin.y > b->frame().origin.y;
    });
    std::shared_ptr<MFConversationViewCell> best;
    double bestFraction = 0;
    for (const auto& c : cells) {
        auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(c);
        if (!cell) continue;
        const auto f = cell->frame();
        // An empty frame would mean dividing by zero below.
        if (f.height() <= 0) continue;
        const double top = std::max(f.origin.y, visible.origin.y);
        const double bottom = std::min(f.origin.y + f.height(), visible.origin.y + visible.height());
        // A cell from y 100 to 500 in bounds from 300 to 900 shows 200 of 400 points, 0.5. One
        // outside the bounds gives a negative overlap, raised to 0.
        const double fraction = std::max(0.0, bottom - top) / f.height();
        // Strictly greater, so an equal share does not displace a newer message, and a cell with
        // nothing showing is never chosen.
        if (fraction > bestFraction) {
            best = cell;
            bestFraction = fraction;
        }
        if (fraction >= 1) break;
    }
    return best ? best->message() : nullptr;
}

} // namespace tessel::quillon
