#include "platform/touchviews/tv_section_header_table_view.h"

#include <algorithm>

namespace tessel::tv {

TVRect TVSectionHeaderTableView::rectForHeaderInSection(int64_t section) {
    if (section < 0 || section >= numberOfSections()) return TVRectZero;
    const TVRect sectionRect = rectForSection(section);
    double bottom = sectionRect.maxY();
    // The header ends where the section's first row begins.
    if (numberOfRowsInSection(section) > 0) bottom = rectForRowAtIndexPath({section, 0}).minY();
    return {0, sectionRect.minY(), bounds().width(), std::max(0.0, bottom - sectionRect.minY())};
}

void TVSectionHeaderTableView::_scrollToTopHidingTableHeader(bool animated) {
    const double hidden = tableHeaderView() ? std::min(heightForHeaderHiding_, tableHeaderView()->frame().height()) : 0;
    setContentOffsetAnimated({contentOffset().x, std::max(0.0, hidden) - contentInset().top}, animated);
}

void TVSectionHeaderTableView::layoutSubviews() {
    TVTableView::layoutSubviews();
    placeHeaderViews_();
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
        if (rect.height() <= 0 || rect.minY() >= visible.maxY() || rect.maxY() <= visible.minY()) continue;
        auto view = source->tableViewViewForHeaderInSection(*this, section);
        if (!view) continue;
        view->setFrame(rect);
        addSubview(view);
        // Laid out by this pass, which goes on below the table; asking the
        // header to lay out now would lay out its ancestors again.
        view->setNeedsLayout();
        headers_[section] = std::move(view);
    }
}

} // namespace tessel::tv
