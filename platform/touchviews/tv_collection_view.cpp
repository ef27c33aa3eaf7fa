#include "platform/touchviews/tv_collection_view.h"

#include "platform/log/log.h"
#include "platform/runloop/runloop.h"

#include <algorithm>

namespace tessel::tv {

namespace {
const log::Logger& collectionLog() {
    static const log::Logger logger("com.corvex.touchviews", "Collection");
    return logger;
}
} // namespace

void TVCollectionViewLayout::invalidateLayout() {
    if (collectionView_) collectionView_->layoutInvalidated_();
}

TVCollectionView::TVCollectionView(const TVRect& frame, std::shared_ptr<TVCollectionViewLayout> layout)
    : TVScrollView(frame) {
    setCollectionViewLayout(std::move(layout));
}

TVCollectionView::~TVCollectionView() {
    if (layout_) layout_->setCollectionView_(nullptr);
}

void TVCollectionView::setCollectionViewLayout(std::shared_ptr<TVCollectionViewLayout> layout) {
    if (layout_) layout_->setCollectionView_(nullptr);
    layout_ = layout ? std::move(layout) : std::make_shared<TVCollectionViewFlowLayout>();
    layout_->setCollectionView_(this);
    layoutInvalidated_();
}

void TVCollectionView::layoutInvalidated_() {
    geometryValid_ = false;
    setNeedsLayout();
}

void TVCollectionView::setDataSource(const std::shared_ptr<TVCollectionViewDataSource>& ds) {
    dataSource_ = ds;
    if (!loaded_) return;
    for (auto& p : visible_) enqueue_(p.cell);
    visible_.clear();
    selected_.clear();
    counts_.clear();
    loaded_ = false;
    geometryValid_ = false;
    setNeedsLayout();
}

void TVCollectionView::registerClassForCellWithReuseIdentifier(CellFactory factory, const std::string& identifier) {
    if (factory) factories_[identifier] = std::move(factory);
    else factories_.erase(identifier);
}

TVCollectionViewCellPtr TVCollectionView::dequeueReusableCellWithReuseIdentifierForIndexPath(const std::string& identifier,
                                                                                            const TVIndexPath& indexPath) {
    (void)indexPath;
    auto& queue = reuseQueue_[identifier];
    if (!queue.empty()) {
        auto cell = queue.back();
        queue.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = factories_.find(identifier);
    TVCollectionViewCellPtr cell = it == factories_.end() ? nullptr : it->second(identifier);
    if (!cell)
        throw TVInternalInconsistencyException("could not dequeue a view of kind: TVCollectionElementKindCell with "
                                               "identifier " + identifier +
                                               " - must register a class for the identifier");
    return cell;
}

int64_t TVCollectionView::numberOfItemsInSection(int64_t section) const {
    if (section < 0 || section >= int64_t(counts_.size())) return 0;
    return counts_[size_t(section)];
}

std::vector<int64_t> TVCollectionView::askCounts_() {
    std::vector<int64_t> counts;
    auto ds = dataSource();
    if (!ds) return counts;
    const int64_t sections = std::max<int64_t>(0, ds->numberOfSectionsInCollectionView(*this));
    for (int64_t s = 0; s < sections; ++s)
        counts.push_back(std::max<int64_t>(0, ds->collectionViewNumberOfItemsInSection(*this, s)));
    return counts;
}

void TVCollectionView::enqueue_(const TVCollectionViewCellPtr& cell) {
    if (!cell) return;
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) reuseQueue_[cell->reuseIdentifier()].push_back(cell);
}

void TVCollectionView::reloadData() {
    for (auto& p : visible_) enqueue_(p.cell);
    visible_.clear();
    selected_.clear();
    counts_ = askCounts_();
    loaded_ = true;
    geometryValid_ = false;
    setNeedsLayout();
}

// Flow: items left to right; a line breaks when the next item does not fit
// the width; each section starts a new line.
void TVCollectionView::computeGeometry_() {
    auto flow = std::dynamic_pointer_cast<TVCollectionViewFlowLayout>(layout_);
    const TVCollectionViewFlowLayout defaults;
    const TVCollectionViewFlowLayout& f = flow ? *flow : defaults;
    auto d = delegate();
    const double width = bounds().width();
    frames_.assign(counts_.size(), {});
    double y = 0;
    for (size_t s = 0; s < counts_.size(); ++s) {
        const TVEdgeInsets inset = f.sectionInset();
        y += inset.top;
        double x = inset.left, lineHeight = 0;
        for (int64_t i = 0; i < counts_[s]; ++i) {
            TVSize size = f.itemSize();
            if (d)
                if (auto given = d->collectionViewSizeForItemAtIndexPath(*this, {int64_t(s), i})) size = *given;
            if (x > inset.left && x + size.width > width - inset.right) {
                y += lineHeight + f.minimumLineSpacing();
                x = inset.left;
                lineHeight = 0;
            }
            frames_[s].push_back({x, y, size.width, size.height});
            x += size.width + f.minimumInteritemSpacing();
            lineHeight = std::max(lineHeight, size.height);
        }
        y += lineHeight + inset.bottom;
    }
    setContentSize({width, y});
    geometryValid_ = true;
}

TVRect TVCollectionView::frameForItemAtIndexPath(const TVIndexPath& p) {
    if (!loaded_) reloadData();
    if (!geometryValid_) computeGeometry_();
    if (p.section() < 0 || size_t(p.section()) >= frames_.size()) return TVRectZero;
    const auto& fs = frames_[size_t(p.section())];
    if (p.item() < 0 || size_t(p.item()) >= fs.size()) return TVRectZero;
    return fs[size_t(p.item())];
}

TVCollectionViewCellPtr TVCollectionView::makeCell_(const TVIndexPath& path) {
    auto ds = dataSource();
    auto cell = ds ? ds->collectionViewCellForItemAtIndexPath(*this, path) : nullptr;
    if (!cell)
        throw TVInternalInconsistencyException("the collection view's data source did not return a valid cell for "
                                               "index path " + path.description());
    return cell;
}

void TVCollectionView::layoutCells_() {
    const TVRect view = bounds();
    std::vector<TVIndexPath> want;
    for (size_t s = 0; s < frames_.size(); ++s)
        for (size_t i = 0; i < frames_[s].size(); ++i)
            if (frames_[s][i].intersects(view)) want.emplace_back(int64_t(s), int64_t(i));
    std::vector<Placed> next;
    for (auto& p : visible_)
        if (!std::binary_search(want.begin(), want.end(), p.path)) enqueue_(p.cell);
    for (const auto& path : want) {
        auto it = std::find_if(visible_.begin(), visible_.end(), [&](const Placed& p) { return p.path == path; });
        Placed placed = it != visible_.end() ? *it : Placed{path, makeCell_(path)};
        if (placed.cell->superview().get() != this) addSubview(placed.cell);
        placed.cell->setFrame(frames_[size_t(path.section())][size_t(path.item())]);
        placed.cell->setSelected(selected_.count(path) > 0);
        next.push_back(std::move(placed));
    }
    visible_ = std::move(next);
}

void TVCollectionView::layoutSubviews() {
    TVScrollView::layoutSubviews();
    if (!loaded_) {
        counts_ = askCounts_();
        loaded_ = true;
    }
    computeGeometry_();
    layoutCells_();
}

std::vector<TVCollectionViewCellPtr> TVCollectionView::visibleCells() {
    layoutIfNeeded();
    std::vector<TVCollectionViewCellPtr> out;
    for (const auto& p : visible_) out.push_back(p.cell);
    return out;
}

std::vector<TVIndexPath> TVCollectionView::indexPathsForVisibleItems() {
    layoutIfNeeded();
    std::vector<TVIndexPath> out;
    for (const auto& p : visible_) out.push_back(p.path);
    return out;
}

TVCollectionViewCellPtr TVCollectionView::cellForItemAtIndexPath(const TVIndexPath& indexPath) {
    layoutIfNeeded();
    for (const auto& p : visible_)
        if (p.path == indexPath) return p.cell;
    return nullptr;
}

std::optional<TVIndexPath> TVCollectionView::indexPathForCell(const TVCollectionViewCell& cell) const {
    for (const auto& p : visible_)
        if (p.cell.get() == &cell) return p.path;
    return std::nullopt;
}

std::vector<TVIndexPath> TVCollectionView::indexPathsForSelectedItems() const { return {selected_.begin(), selected_.end()}; }

void TVCollectionView::selectItemAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated) {
    (void)animated;
    if (!loaded_) reloadData();
    if (indexPath.item() < 0 || indexPath.item() >= numberOfItemsInSection(indexPath.section())) {
        collectionLog().error("selectItemAtIndexPath: %{public}s is outside the collection", indexPath.description());
        return;
    }
    selected_.insert(indexPath);
    for (auto& p : visible_)
        if (p.path == indexPath) p.cell->setSelected(true);
}

void TVCollectionView::deselectItemAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated) {
    (void)animated;
    selected_.erase(indexPath);
    for (auto& p : visible_)
        if (p.path == indexPath) p.cell->setSelected(false);
}

void TVCollectionView::userSelectItemAtIndexPath(const TVIndexPath& indexPath) {
    if (!loaded_) reloadData();
    if (indexPath.item() < 0 || indexPath.item() >= numberOfItemsInSection(indexPath.section())) return;
    auto d = delegate();
    for (auto p : std::set<TVIndexPath>(selected_))
        if (p != indexPath) {
            deselectItemAtIndexPathAnimated(p, false);
            if (d) d->collectionViewDidDeselectItemAtIndexPath(*this, p);
        }
    selectItemAtIndexPathAnimated(indexPath, false);
    if (d) d->collectionViewDidSelectItemAtIndexPath(*this, indexPath);
}

void TVCollectionView::performBatchUpdatesCompletion(const std::function<void()>& updates,
                                                     std::function<void(bool)> completion) {
    ++updateDepth_;
    try {
        if (updates) updates();
    } catch (...) {
        if (--updateDepth_ == 0) pending_ = {};
        throw;
    }
    if (--updateDepth_ == 0) {
        TVBatchUpdate batch = std::move(pending_);
        pending_ = {};
        applyBatch_(batch);
    }
    if (completion) runloop::RunLoop::main().perform([completion = std::move(completion)] { completion(true); });
}

namespace {
template <class F>
void asBatch(TVCollectionView& cv, F&& f) {
    cv.performBatchUpdatesCompletion(std::forward<F>(f));
}
} // namespace

void TVCollectionView::insertSections(const std::set<int64_t>& s) {
    asBatch(*this, [&] { pending_.insertedSections.insert(s.begin(), s.end()); });
}
void TVCollectionView::deleteSections(const std::set<int64_t>& s) {
    asBatch(*this, [&] { pending_.deletedSections.insert(s.begin(), s.end()); });
}
void TVCollectionView::reloadSections(const std::set<int64_t>& s) {
    asBatch(*this, [&] { pending_.reloadedSections.insert(s.begin(), s.end()); });
}
void TVCollectionView::moveSectionToSection(int64_t a, int64_t b) {
    asBatch(*this, [&] { pending_.movedSections.emplace_back(a, b); });
}
void TVCollectionView::insertItemsAtIndexPaths(const std::vector<TVIndexPath>& p) {
    asBatch(*this, [&] { pending_.insertedRows.insert(p.begin(), p.end()); });
}
void TVCollectionView::deleteItemsAtIndexPaths(const std::vector<TVIndexPath>& p) {
    asBatch(*this, [&] { pending_.deletedRows.insert(p.begin(), p.end()); });
}
void TVCollectionView::reloadItemsAtIndexPaths(const std::vector<TVIndexPath>& p) {
    asBatch(*this, [&] { pending_.reloadedRows.insert(p.begin(), p.end()); });
}
void TVCollectionView::moveItemAtIndexPathToIndexPath(const TVIndexPath& a, const TVIndexPath& b) {
    asBatch(*this, [&] { pending_.movedRows.emplace_back(a, b); });
}

void TVCollectionView::applyBatch_(const TVBatchUpdate& batch) {
    if (!loaded_) {
        reloadData();
        return;
    }
    const auto after = askCounts_();
    TVBatchUpdateMapping mapping;
    try {
        mapping = TVResolveBatchUpdate(batch, counts_, after, "item", "collection view");
    } catch (const TVInternalInconsistencyException& e) {
        collectionLog().fault("%{public}s", e.what());
        throw;
    }
    std::vector<Placed> moved;
    for (auto& p : visible_) {
        auto to = mapping.map(p.path);
        if (to && !mapping.freshRows.count(*to)) moved.push_back({*to, p.cell});
        else enqueue_(p.cell);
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

} // namespace tessel::tv
