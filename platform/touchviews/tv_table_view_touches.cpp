// Rows selected by touch: down and up on the same row is a tap on it.
#include "platform/touchviews/tv_table_view.h"

namespace tessel::tv {

void TVTableView::touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    (void)event;
    touchedRow_.reset();
    if (touches.size() != 1) return;
    touchedRow_ = indexPathForRowAtPoint(touches.front()->locationInView(this));
}

void TVTableView::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    (void)event;
    auto row = touchedRow_;
    touchedRow_.reset();
    if (!row || touches.size() != 1 || !isUserInteractionEnabled()) return;
    if (indexPathForRowAtPoint(touches.front()->locationInView(this)) != row) return;
    userSelectRowAtIndexPath(*row);
}

void TVTableView::touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    (void)touches, (void)event;
    touchedRow_.reset();
}

} // namespace tessel::tv
