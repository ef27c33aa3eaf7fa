#include "platform/touchviews/tv_table_view.h"

#include "platform/log/log.h"
#include "platform/runloop/runloop.h"

#include <algorithm>
#include <cstdio>

namespace tessel::tv {

namespace {
const log::Logger& tableLog() {
    static const log::Logger logger("com.corvex.touchviews", "Table");
    return logger;
}
constexpr double kCellMargin = 15;
constexpr double kAccessoryWidth = 40;
constexpr double kGroupedSectionGap = 18;

std::string pointerText(const void* p) {
    char buf[32];
    snprintf(buf, sizeof buf, "%p", p);
    return buf;
}
} // namespace

// ---- Scroll view ------------------------------------------------------------

void TVScrollView::setContentOffset(TVPoint offset) {
    TVRect b = bounds();
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    scrollViewDidScroll_();
}

void TVScrollView::scrollRectToVisibleAnimated(const TVRect& rect, bool animated) {
    (void)animated;
    const TVRect b = bounds();
    TVPoint o = b.origin;
    if (rect.minY() < b.minY()) o.y = rect.minY();
    else if (rect.maxY() > b.maxY()) o.y = rect.maxY() - b.height();
    if (rect.minX() < b.minX()) o.x = rect.minX();
    else if (rect.maxX() > b.maxX()) o.x = rect.maxX() - b.width();
    o.y = std::max(0.0, std::min(o.y, std::max(0.0, contentSize_.height - b.height())));
    o.x = std::max(0.0, std::min(o.x, std::max(0.0, contentSize_.width - b.width())));
    setContentOffset(o);
}

// ---- Cell -------------------------------------------------------------------

TVTableViewCell::TVTableViewCell(TVTableViewCellStyle style, std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
    contentView_ = std::make_shared<TVView>();
}

std::string TVTableViewCell::dumpText() const {
    std::string out;
    if (selected_) out = "selected";
    if (accessoryType_ == TVTableViewCellAccessoryType::Checkmark) out += out.empty() ? "checkmark" : " checkmark";
    if (accessoryType_ == TVTableViewCellAccessoryType::DisclosureIndicator) out += out.empty() ? ">" : " >";
    return out;
}

TVLabelPtr TVTableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<TVLabel>();
        if (contentView_->superview().get() != this) addSubview(contentView_);
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

TVLabelPtr TVTableViewCell::detailTextLabel() {
    if (style_ == TVTableViewCellStyle::Default) return nullptr;
    if (!detailTextLabel_) {
        detailTextLabel_ = std::make_shared<TVLabel>();
        detailTextLabel_->setTextColor(TVColor::grayColor());
        if (contentView_->superview().get() != this) addSubview(contentView_);
        contentView_->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

TVImageViewPtr TVTableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<TVImageView>();
        if (contentView_->superview().get() != this) addSubview(contentView_);
        contentView_->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

void TVTableViewCell::setAccessoryView(std::shared_ptr<TVView> v) {
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
}

void TVTableViewCell::setSelectedAnimated(bool selected, bool animated) {
    (void)animated;
    selected_ = selected;
}

void TVTableViewCell::prepareForReuse() {
    selected_ = false;
    highlighted_ = false;
}

void TVTableViewCell::layoutSubviews() {
    TVView::layoutSubviews();
    const TVRect b = bounds();
    const bool accessory = accessoryView_ || accessoryType_ != TVTableViewCellAccessoryType::None;
    const double contentWidth = std::max(0.0, b.width() - (accessory ? kAccessoryWidth : 0));
    if (contentView_->superview().get() == this) contentView_->setFrame({0, 0, contentWidth, b.height()});
    if (accessoryView_) {
        TVSize s = accessoryView_->sizeThatFits({kAccessoryWidth, b.height()});
        accessoryView_->setFrame({b.width() - kCellMargin - s.width, (b.height() - s.height) / 2, s.width, s.height});
    }
    double x = kCellMargin;
    if (imageView_ && imageView_->image()) {
        TVSize s = imageView_->image()->size();
        imageView_->setFrame({x, (b.height() - s.height) / 2, s.width, s.height});
        x += s.width + kCellMargin;
    }
    const double w = std::max(0.0, contentWidth - x - kCellMargin);
    const bool detail = detailTextLabel_ && !detailTextLabel_->text().empty();
    if (!textLabel_) return;
    if (!detail) {
        textLabel_->setFrame({x, 0, w, b.height()});
    } else if (style_ == TVTableViewCellStyle::Subtitle) {
        textLabel_->setFrame({x, 0, w, b.height() / 2});
        detailTextLabel_->setFrame({x, b.height() / 2, w, b.height() / 2});
    } else {
        textLabel_->setFrame({x, 0, w / 2, b.height()});
        detailTextLabel_->setFrame({x + w / 2, 0, w / 2, b.height()});
        detailTextLabel_->setTextAlignment(TVTextAlignment::Right);
    }
}

// ---- Table view -------------------------------------------------------------

TVTableView::TVTableView(const TVRect& frame, TVTableViewStyle style) : TVScrollView(frame), style_(style) {
    if (style_ != TVTableViewStyle::Plain) sectionHeaderHeight_ = 38;
}

TVTableView::~TVTableView() = default;

void TVTableView::setDataSource(const std::shared_ptr<TVTableViewDataSource>& ds) {
    dataSource_ = ds;
    if (!loaded_) return;
    for (auto& placed : visible_) enqueue_(placed.cell);
    visible_.clear();
    selected_.clear();
    counts_.clear();
    loaded_ = false;
    setNeedsLayout();
}

void TVTableView::registerClassForCellReuseIdentifier(CellFactory factory, const std::string& identifier) {
    if (factory) factories_[identifier] = std::move(factory);
    else factories_.erase(identifier);
}

TVTableViewCellPtr TVTableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto& queue = reuseQueue_[identifier];
    if (!queue.empty()) {
        auto cell = queue.back();
        queue.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = factories_.find(identifier);
    if (it == factories_.end()) return nullptr;
    return it->second(identifier);
}

TVTableViewCellPtr TVTableView::dequeueReusableCellWithIdentifierForIndexPath(const std::string& identifier,
                                                                             const TVIndexPath& indexPath) {
    (void)indexPath;
    auto cell = dequeueReusableCellWithIdentifier(identifier);
    if (!cell)
        throw TVInternalInconsistencyException("unable to dequeue a cell with identifier " + identifier +
                                               " - must register a class for the identifier");
    return cell;
}

int64_t TVTableView::numberOfRowsInSection(int64_t section) const {
    if (section < 0 || section >= int64_t(counts_.size())) return 0;
    return counts_[size_t(section)];
}

std::vector<int64_t> TVTableView::askCounts_() {
    std::vector<int64_t> counts;
    auto ds = dataSource();
    if (!ds) return counts;
    const int64_t sections = std::max<int64_t>(0, ds->numberOfSectionsInTableView(*this));
    counts.reserve(size_t(sections));
    for (int64_t s = 0; s < sections; ++s) counts.push_back(std::max<int64_t>(0, ds->tableViewNumberOfRowsInSection(*this, s)));
    return counts;
}

void TVTableView::enqueue_(const TVTableViewCellPtr& cell) {
    if (!cell) return;
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) reuseQueue_[cell->reuseIdentifier()].push_back(cell);
}

void TVTableView::reloadData() {
    auto d = delegate();
    for (auto& placed : visible_) {
        if (d) d->tableViewDidEndDisplayingCellForRowAtIndexPath(*this, *placed.cell, placed.path);
        enqueue_(placed.cell);
    }
    visible_.clear();
    selected_.clear();
    counts_ = askCounts_();
    loaded_ = true;
    computeGeometry_();
    setNeedsLayout();
}

void TVTableView::setRowHeight(double h) {
    rowHeight_ = h;
    setNeedsLayout();
}

void TVTableView::setTableHeaderView(std::shared_ptr<TVView> v) {
    if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(v);
    if (tableHeaderView_) addSubview(tableHeaderView_);
    setNeedsLayout();
}

double TVTableView::heightOfRow_(const TVIndexPath& path) {
    if (auto d = delegate())
        if (auto h = d->tableViewHeightForRowAtIndexPath(*this, path)) return std::max(0.0, *h);
    if (rowHeight_ >= 0) return rowHeight_;
    return estimatedRowHeight_ > 0 ? estimatedRowHeight_ : 44;
}

void TVTableView::computeGeometry_() {
    auto ds = dataSource();
    const size_t n = counts_.size();
    sectionTop_.assign(n, 0);
    headerHeight_.assign(n, 0);
    rowTop_.assign(n, {});
    rowHeights_.assign(n, {});
    double y = tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
    for (size_t s = 0; s < n; ++s) {
        if (style_ != TVTableViewStyle::Plain) y += kGroupedSectionGap;
        sectionTop_[s] = y;
        const bool titled = ds && ds->tableViewTitleForHeaderInSection(*this, int64_t(s)).has_value();
        headerHeight_[s] = titled ? sectionHeaderHeight_ : 0;
        y += headerHeight_[s];
        rowTop_[s].resize(size_t(counts_[s]));
        rowHeights_[s].resize(size_t(counts_[s]));
        for (int64_t r = 0; r < counts_[s]; ++r) {
            const double h = heightOfRow_({int64_t(s), r});
            rowTop_[s][size_t(r)] = y;
            rowHeights_[s][size_t(r)] = h;
            y += h;
        }
        if (ds && ds->tableViewTitleForFooterInSection(*this, int64_t(s))) y += sectionHeaderHeight_;
    }
    setContentSize({bounds().width(), y});
}

TVRect TVTableView::rectForRowAtIndexPath(const TVIndexPath& p) {
    if (!loaded_) reloadData();
    if (p.section() < 0 || size_t(p.section()) >= rowTop_.size()) return TVRectZero;
    const auto& tops = rowTop_[size_t(p.section())];
    if (p.row() < 0 || size_t(p.row()) >= tops.size()) return TVRectZero;
    return {0, tops[size_t(p.row())], bounds().width(), rowHeights_[size_t(p.section())][size_t(p.row())]};
}

TVRect TVTableView::rectForSection(int64_t section) {
    if (!loaded_) reloadData();
    if (section < 0 || size_t(section) >= sectionTop_.size()) return TVRectZero;
    const double top = sectionTop_[size_t(section)];
    double bottom = top + headerHeight_[size_t(section)];
    if (!rowTop_[size_t(section)].empty()) bottom = rowTop_[size_t(section)].back() + rowHeights_[size_t(section)].back();
    return {0, top, bounds().width(), bottom - top};
}

std::optional<TVIndexPath> TVTableView::indexPathForRowAtPoint(TVPoint p) {
    if (!loaded_) reloadData();
    for (size_t s = 0; s < rowTop_.size(); ++s)
        for (size_t r = 0; r < rowTop_[s].size(); ++r)
            if (p.y >= rowTop_[s][r] && p.y < rowTop_[s][r] + rowHeights_[s][r]) return TVIndexPath(int64_t(s), int64_t(r));
    return std::nullopt;
}

TVTableViewCellPtr TVTableView::makeCell_(const TVIndexPath& path) {
    auto ds = dataSource();
    TVTableViewCellPtr cell = ds ? ds->tableViewCellForRowAtIndexPath(*this, path) : nullptr;
    if (!cell)
        throw TVInternalInconsistencyException("TVTableView (" + pointerText(this) +
                                               ") failed to obtain a cell from its dataSource for index path " +
                                               path.description());
    return cell;
}

void TVTableView::layoutCells_() {
    if (!loaded_) return;
    const TVRect view = bounds();
    std::vector<TVIndexPath> want;
    for (size_t s = 0; s < rowTop_.size(); ++s)
        for (size_t r = 0; r < rowTop_[s].size(); ++r) {
            const double top = rowTop_[s][r], h = rowHeights_[s][r];
            if (h > 0 && top < view.maxY() && top + h > view.minY()) want.emplace_back(int64_t(s), int64_t(r));
        }
    auto d = delegate();
    std::vector<Placed> kept;
    for (auto& placed : visible_) {
        if (std::binary_search(want.begin(), want.end(), placed.path)) {
            kept.push_back(placed);
        } else {
            if (d) d->tableViewDidEndDisplayingCellForRowAtIndexPath(*this, *placed.cell, placed.path);
            enqueue_(placed.cell);
        }
    }
    std::vector<Placed> next;
    next.reserve(want.size());
    for (const auto& path : want) {
        auto it = std::find_if(kept.begin(), kept.end(), [&](const Placed& p) { return p.path == path; });
        Placed placed;
        if (it != kept.end()) {
            placed = *it;
        } else {
            placed = {path, makeCell_(path)};
            placed.cell->setSelected(selected_.count(path) > 0);
            if (d) d->tableViewWillDisplayCellForRowAtIndexPath(*this, *placed.cell, path);
        }
        if (placed.cell->superview().get() != this) addSubview(placed.cell);
        placed.cell->setFrame(rectForRowAtIndexPath(path));
        placed.cell->setSelected(selected_.count(path) > 0);
        placed.cell->layoutBelow_();
        next.push_back(std::move(placed));
    }
    visible_ = std::move(next);
    if (tableHeaderView_) tableHeaderView_->setFrame({0, 0, view.width(), tableHeaderView_->frame().height()});
}

void TVTableView::layoutSubviews() {
    TVScrollView::layoutSubviews();
    if (!loaded_) {
        counts_ = askCounts_();
        loaded_ = true;
    }
    computeGeometry_();
    layoutCells_();
}

std::vector<TVTableViewCellPtr> TVTableView::visibleCells() {
    layoutIfNeeded();
    std::vector<TVTableViewCellPtr> out;
    for (const auto& p : visible_) out.push_back(p.cell);
    return out;
}

std::vector<TVIndexPath> TVTableView::indexPathsForVisibleRows() {
    layoutIfNeeded();
    std::vector<TVIndexPath> out;
    for (const auto& p : visible_) out.push_back(p.path);
    return out;
}

TVTableViewCellPtr TVTableView::cellForRowAtIndexPath(const TVIndexPath& indexPath) {
    layoutIfNeeded();
    for (const auto& p : visible_)
        if (p.path == indexPath) return p.cell;
    return nullptr;
}

std::optional<TVIndexPath> TVTableView::indexPathForCell(const TVTableViewCell& cell) const {
    for (const auto& p : visible_)
        if (p.cell.get() == &cell) return p.path;
    return std::nullopt;
}

void TVTableView::scrollToRowAtIndexPathAtScrollPositionAnimated(const TVIndexPath& indexPath,
                                                                  TVTableViewScrollPosition position, bool animated) {
    const TVRect r = rectForRowAtIndexPath(indexPath);
    if (r.isEmpty()) return;
    const TVRect b = bounds();
    double y = b.minY();
    switch (position) {
    case TVTableViewScrollPosition::Top: y = r.minY(); break;
    case TVTableViewScrollPosition::Middle: y = r.midY() - b.height() / 2; break;
    case TVTableViewScrollPosition::Bottom: y = r.maxY() - b.height(); break;
    case TVTableViewScrollPosition::None: scrollRectToVisibleAnimated(r, animated); return;
    }
    y = std::max(0.0, std::min(y, std::max(0.0, contentSize().height - b.height())));
    setContentOffsetAnimated({b.minX(), y}, animated);
}

// ---- Selection --------------------------------------------------------------

void TVTableView::setAllowsMultipleSelection(bool a) {
    allowsMultipleSelection_ = a;
    if (!a && selected_.size() > 1) {
        auto first = *selected_.begin();
        for (auto p : std::set<TVIndexPath>(selected_))
            if (p != first) deselectInternal_(p, false);
    }
}

std::optional<TVIndexPath> TVTableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    return *selected_.begin();
}

std::vector<TVIndexPath> TVTableView::indexPathsForSelectedRows() const {
    return {selected_.begin(), selected_.end()};
}

void TVTableView::setCellSelected_(const TVIndexPath& path, bool selected) {
    for (auto& p : visible_)
        if (p.path == path) p.cell->setSelectedAnimated(selected, false);
}

void TVTableView::selectInternal_(const TVIndexPath& path) {
    selected_.insert(path);
    setCellSelected_(path, true);
}

void TVTableView::deselectInternal_(const TVIndexPath& path, bool notify) {
    if (!selected_.erase(path)) return;
    setCellSelected_(path, false);
    if (notify)
        if (auto d = delegate()) d->tableViewDidDeselectRowAtIndexPath(*this, path);
}

void TVTableView::selectRowAtIndexPathAnimatedScrollPosition(const std::optional<TVIndexPath>& indexPath, bool animated,
                                                             TVTableViewScrollPosition position) {
    if (!loaded_) reloadData();
    if (!indexPath) {
        for (auto p : std::set<TVIndexPath>(selected_)) deselectInternal_(p, false);
        return;
    }
    if (indexPath->row() < 0 || indexPath->row() >= numberOfRowsInSection(indexPath->section())) {
        tableLog().error("selectRowAtIndexPath: %{public}s is outside the table", indexPath->description());
        return;
    }
    const bool multiple = allowsMultipleSelection_ || (editing_ && allowsMultipleSelectionDuringEditing_);
    if (!multiple)
        for (auto p : std::set<TVIndexPath>(selected_))
            if (p != *indexPath) deselectInternal_(p, false);
    selectInternal_(*indexPath);
    if (position != TVTableViewScrollPosition::None)
        scrollToRowAtIndexPathAtScrollPositionAnimated(*indexPath, position, animated);
}

void TVTableView::deselectRowAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated) {
    (void)animated;
    deselectInternal_(indexPath, false);
}

void TVTableView::userSelectRowAtIndexPath(const TVIndexPath& indexPath) {
    if (!loaded_) reloadData();
    const bool multiple = allowsMultipleSelection_ || (editing_ && allowsMultipleSelectionDuringEditing_);
    if (!allowsSelection_ && !(editing_ && allowsMultipleSelectionDuringEditing_)) return;
    if (indexPath.row() < 0 || indexPath.row() >= numberOfRowsInSection(indexPath.section())) return;
    auto d = delegate();
    if (multiple && selected_.count(indexPath)) {
        auto target = d ? d->tableViewWillDeselectRowAtIndexPath(*this, indexPath) : std::optional(indexPath);
        if (target) deselectInternal_(*target, true);
        return;
    }
    auto target = d ? d->tableViewWillSelectRowAtIndexPath(*this, indexPath) : std::optional(indexPath);
    if (!target || target->row() < 0 || target->row() >= numberOfRowsInSection(target->section())) return;
    if (!multiple)
        for (auto p : std::set<TVIndexPath>(selected_)) {
            if (p == *target) continue;
            auto out = d ? d->tableViewWillDeselectRowAtIndexPath(*this, p) : std::optional(p);
            if (out) deselectInternal_(*out, true);
        }
    selectInternal_(*target);
    if (d) d->tableViewDidSelectRowAtIndexPath(*this, *target);
}

void TVTableView::setEditingAnimated(bool editing, bool animated) {
    (void)animated;
    if (editing_ == editing) return;
    editing_ = editing;
    // Leaving multiple selection during editing leaves at most one row.
    if (!editing_ && !allowsMultipleSelection_ && selected_.size() > 1)
        for (auto p : std::set<TVIndexPath>(selected_)) deselectInternal_(p, false);
}

// ---- Batch updates ----------------------------------------------------------

void TVTableView::beginUpdates() { ++updateDepth_; }

void TVTableView::endUpdates() {
    if (updateDepth_ == 0) {
        tableLog().error("endUpdates without beginUpdates");
        return;
    }
    if (--updateDepth_ > 0) return;
    TVBatchUpdate batch = std::move(pending_);
    pending_ = {};
    applyBatch_(batch);
}

void TVTableView::performBatchUpdatesCompletion(const std::function<void()>& updates, std::function<void(bool)> completion) {
    beginUpdates();
    try {
        if (updates) updates();
    } catch (...) {
        // The batch is dropped with the error; the table stays as it was.
        if (--updateDepth_ == 0) pending_ = {};
        throw;
    }
    endUpdates();
    if (completion)
        runloop::RunLoop::main().perform([completion = std::move(completion)] { completion(true); });
}

namespace {
template <class F>
void asBatch(TVTableView& table, F&& f) {
    table.beginUpdates();
    f();
    table.endUpdates();
}
} // namespace

void TVTableView::insertSections(const std::set<int64_t>& sections, TVTableViewRowAnimation) {
    asBatch(*this, [&] { pending_.insertedSections.insert(sections.begin(), sections.end()); });
}
void TVTableView::deleteSections(const std::set<int64_t>& sections, TVTableViewRowAnimation) {
    asBatch(*this, [&] { pending_.deletedSections.insert(sections.begin(), sections.end()); });
}
void TVTableView::reloadSections(const std::set<int64_t>& sections, TVTableViewRowAnimation) {
    asBatch(*this, [&] { pending_.reloadedSections.insert(sections.begin(), sections.end()); });
}
void TVTableView::moveSectionToSection(int64_t section, int64_t newSection) {
    asBatch(*this, [&] { pending_.movedSections.emplace_back(section, newSection); });
}
void TVTableView::insertRowsAtIndexPaths(const std::vector<TVIndexPath>& paths, TVTableViewRowAnimation) {
    asBatch(*this, [&] { pending_.insertedRows.insert(paths.begin(), paths.end()); });
}
void TVTableView::deleteRowsAtIndexPaths(const std::vector<TVIndexPath>& paths, TVTableViewRowAnimation) {
    asBatch(*this, [&] { pending_.deletedRows.insert(paths.begin(), paths.end()); });
}
void TVTableView::reloadRowsAtIndexPaths(const std::vector<TVIndexPath>& paths, TVTableViewRowAnimation) {
    asBatch(*this, [&] { pending_.reloadedRows.insert(paths.begin(), paths.end()); });
}
void TVTableView::moveRowAtIndexPathToIndexPath(const TVIndexPath& from, const TVIndexPath& to) {
    asBatch(*this, [&] { pending_.movedRows.emplace_back(from, to); });
}

void TVTableView::applyBatch_(const TVBatchUpdate& batch) {
    if (!loaded_) {
        // Nothing was shown yet, so there is nothing to reconcile.
        reloadData();
        return;
    }
    const std::vector<int64_t> after = askCounts_();
    TVBatchUpdateMapping mapping;
    try {
        mapping = TVResolveBatchUpdate(batch, counts_, after, "row", "table view");
    } catch (const TVInternalInconsistencyException& e) {
        tableLog().fault("%{public}s", e.what());
        throw;
    }
    auto d = delegate();
    std::vector<Placed> moved;
    for (auto& placed : visible_) {
        auto to = mapping.map(placed.path);
        if (to && !mapping.freshRows.count(*to)) {
            moved.push_back({*to, placed.cell});
        } else {
            if (d) d->tableViewDidEndDisplayingCellForRowAtIndexPath(*this, *placed.cell, placed.path);
            enqueue_(placed.cell);
        }
    }
    std::sort(moved.begin(), moved.end(), [](const Placed& a, const Placed& b) { return a.path < b.path; });
    std::set<TVIndexPath> selected;
    for (const auto& p : selected_)
        if (auto to = mapping.map(p); to && !mapping.freshRows.count(*to)) selected.insert(*to);
    visible_ = std::move(moved);
    selected_ = std::move(selected);
    counts_ = after;
    computeGeometry_();
    layoutCells_();
}

// ---- Table view controller --------------------------------------------------

void TVTableViewController::loadView() {
    auto table = std::make_shared<TVTableView>(TVScreen::mainScreen().bounds(), style_);
    auto self = sharedController();
    table->setDataSource(std::dynamic_pointer_cast<TVTableViewDataSource>(self));
    table->setDelegate(std::dynamic_pointer_cast<TVTableViewDelegate>(self));
    table->setAutoresizingMask(TVViewAutoresizingFlexibleWidth | TVViewAutoresizingFlexibleHeight);
    setView(table);
}

TVTableViewPtr TVTableViewController::tableView() { return std::dynamic_pointer_cast<TVTableView>(view()); }

void TVTableViewController::viewWillAppear(bool animated) {
    TVViewController::viewWillAppear(animated);
    auto table = tableView();
    if (!table) return;
    if (clearsSelectionOnViewWillAppear_)
        for (const auto& p : table->indexPathsForSelectedRows()) table->deselectRowAtIndexPathAnimated(p, animated);
}

void TVTableViewController::setEditingAnimated(bool editing, bool animated) {
    TVViewController::setEditingAnimated(editing, animated);
    if (auto table = tableView()) table->setEditingAnimated(editing, animated);
}

} // namespace tessel::tv
