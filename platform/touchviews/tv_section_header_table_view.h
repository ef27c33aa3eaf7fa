// A table view that shows the header views its delegate gives for its
// sections, in each section's header space (the height the delegate answers
// for the header), asked anew at every layout for the sections in view, as
// the platform's tables ask `tableView:viewForHeaderInSection:`. Its table
// header is laid out again whenever the content scrolled, for headers that
// follow the scroll position (a mask over what is scrolled under). It also
// keeps the estimated header height, which a headless table has no use for
// beyond recording it.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "platform/touchviews/tv_table_view.h"

namespace tessel::tv {

// Answered by a table delegate that brings its own section headers.
class TVTableViewSectionHeaderViews {
public:
    virtual ~TVTableViewSectionHeaderViews() = default;
    // None: the section shows no header view.
    virtual std::shared_ptr<TVView> tableViewViewForHeaderInSection(TVTableView& tableView, int64_t section) = 0;
};

class TVSectionHeaderTableView : public TVTableView {
public:
    using TVTableView::TVTableView;
    std::string className() const override { return "TVTableView"; }

    double estimatedSectionHeaderHeight() const { return estimatedSectionHeaderHeight_; }
    void setEstimatedSectionHeaderHeight(double h) { estimatedSectionHeaderHeight_ = h; }

    // The header space of a section (zero when it has none), in content
    // coordinates.
    TVRect rectForHeaderInSection(int64_t section);
    // The header views shown after the last layout, by section.
    const std::map<int64_t, std::shared_ptr<TVView>>& visibleHeaderViews() const { return headers_; }

    void layoutSubviews() override;

private:
    void placeHeaderViews_();

    double estimatedSectionHeaderHeight_ = 0;
    std::map<int64_t, std::shared_ptr<TVView>> headers_;
    std::optional<TVPoint> lastOffset_;
};
using TVSectionHeaderTableViewPtr = std::shared_ptr<TVSectionHeaderTableView>;

} // namespace tessel::tv
