/*
 * Rebuilds the section headers on each layout pass: the base table lays out first, then the old
 * header views are dropped and the delegate is asked again for the sections whose header space
 * meets the visible bounds.
 */
#include "platform/touchviews/tv_section_header_table_view.h"

#include <algorithm>

namespace tessel::tv {

TVRect TVSectionHeaderTableView::rectForHeaderInSection(int64_t section) {
    if (section < 0 || section >= numberOfSections()) return TVRectZero;
    const TVRect sectionRect = rectForSection(section);
    // Without rows the space runs to the section's end. A section at y 100 whose first row starts
    // at 128 has a 28 high header.
    double bottom = sectionRect.maxY();
    // The header ends where the section's first row begins.
    if (numberOfRowsInSection(section) > 0) bottom = rectForRowAtIndexPath({section, 0}).minY();
    return {0, sectionRect.minY(), bounds().width(), std::max(0.0, bottom - sectionRect.minY())};
}

void TVSectionHeaderTableView::layoutSubviews() {
    TVTableView::layoutSubviews();
    placeHeaderViews_();
    const TVPoint offset = contentOffset();
    // lastOffset_ is empty before the first pass, so that pass marks the table header too.
    if (auto header = tableHeaderView(); header && (!lastOffset_ || lastOffset_->x != offset.x || lastOffset_->y != offset.y))
        header->setNeedsLayout();
    lastOffset_ = offset;
}

void TVSectionHeaderTableView::placeHeaderViews_() {
    for (auto& [section, view] : headers_) {
        (void)section;
        if (view) view->removeFromSuperview();
    }
    headers_.clear();
    auto source = std::dynamic_pointer_cast<TVTableViewSectionHeaderViews>(delegate());
    if (!source) return;
    const TVRect visible = bounds();
    for (int64_t section = 0; section < numberOfSections(); ++section) {
        const TVRect rect = rectForHeaderInSection(section);
        // A header that merely touches a visible edge counts as out of view.
        if (rect.height() <= 0 || rect.minY() >= visible.maxY() || rect.maxY() <= visible.minY()) continue;
        auto view = source->tableViewViewForHeaderInSection(*this, section);
        if (!view) continue;
        view->setFrame(rect);
        addSubview(view);
        headers_[section] = std::move(view);
    }
}

} // namespace tessel::tv
