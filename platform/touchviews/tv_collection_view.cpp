/*
 * Lays a data source's items out in lines, shows cells for the ones that meet the visible bounds,
 * and carries selection and batch edits through. cells_ holds item counts, cells and selection;
 * frames_ holds one rectangle per item; geometryValid_ says whether those rectangles may still be
 * used. Invalidating the layout or reloading clears that flag and requests layout. The next pass
 * then loads counts, computes frames, places cells and updates prefetching, each step needing the
 * one before. A frame query runs the first two steps on demand, while a batch does all its work at
 * once in applyBatch_.
 */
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

// Does nothing while no collection view is attached, so a layout can be configured before it is
// handed to one.
void TVCollectionViewLayout::invalidateLayout() {
    if (collectionView_) collectionView_->layoutInvalidated_();
}

// The context makes no difference here: any invalidation drops all the geometry, and
// computeGeometry_ asks the delegate for sizes again each time it runs.
void TVCollectionViewLayout::invalidateLayoutWithContext(const TVCollectionViewLayoutInvalidationContext& context) {
    (void)context;
    invalidateLayout();
}

// Compares sizes only. A move from origin y 0 to y 100 at the same size keeps the frames, while a
// change from 320 to 480 points wide drops them.
bool TVCollectionViewLayout::shouldInvalidateLayoutForBoundsChange(const TVRect& newBounds) {
    return collectionView_ && !(collectionView_->bounds().size == newBounds.size);
}

TVCollectionViewLayoutInvalidationContext TVCollectionViewLayout::invalidationContextForBoundsChange(
    const TVRect& newBounds) {
    (void)newBounds;
    return {};
}

std::optional<TVCollectionViewLayoutAttributes> TVCollectionViewLayout::layoutAttributesForItemAtIndexPath(
    const TVIndexPath& path) {
    // Without a collection view there are no frames to read. An all-zero frame is how
    // frameForItemAtIndexPath reports a path outside the collection; alpha, z index and scale keep
    // their defaults.
    if (!collectionView_) return std::nullopt;
    const TVRect frame = collectionView_->frameForItemAtIndexPath(path);
    if (frame == TVRectZero) return std::nullopt;
    TVCollectionViewLayoutAttributes a;
    a.indexPath = path;
    a.frame = frame;
    return a;
}

// applyBatch_ asks this after the new frames are computed, so the default is the item's place
// after the batch.
std::optional<TVCollectionViewLayoutAttributes> TVCollectionViewLayout::initialLayoutAttributesForAppearingItemAtIndexPath(
    const TVIndexPath& path) {
    return layoutAttributesForItemAtIndexPath(path);
}

// applyBatch_ asks this while the old counts and frames still stand, so the path is one from
// before the batch and the default is the item's old place.
std::optional<TVCollectionViewLayoutAttributes> TVCollectionViewLayout::finalLayoutAttributesForDisappearingItemAtIndexPath(
    const TVIndexPath& path) {
    return layoutAttributesForItemAtIndexPath(path);
}

TVCollectionView::TVCollectionView(const TVRect& frame, std::shared_ptr<TVCollectionViewLayout> layout)
    : TVScrollView(frame) {
    setCollectionViewLayout(std::move(layout));
    cells_.keepLeaving = [this](const TVCollectionViewCellPtr& cell, const TVIndexPath& path) {
        return keepFirstResponderCell_(cell, path);
    };
}

TVCollectionView::~TVCollectionView() {
    // The layout is shared and may outlive the view. Clearing its raw back pointer keeps a later
    // invalidateLayout from reaching a destroyed view.
    if (layout_) layout_->setCollectionView_(nullptr);
}

// The old layout is detached first, so later changes to it no longer invalidate this view. A null
// argument becomes a fresh flow layout, which is why other methods use layout_ without a null
// check.
void TVCollectionView::setCollectionViewLayout(std::shared_ptr<TVCollectionViewLayout> layout) {
    if (layout_) layout_->setCollectionView_(nullptr);
    layout_ = layout ? std::move(layout) : std::make_shared<TVCollectionViewFlowLayout>();
    layout_->setCollectionView_(this);
    layoutInvalidated_();
}

// Only marks the work. frames_ keeps its old contents until computeGeometry_ runs, so several
// setter calls in a row cost one computation.
void TVCollectionView::layoutInvalidated_() {
    geometryValid_ = false;
    setNeedsLayout();
}

void TVCollectionView::setDataSource(const std::shared_ptr<TVCollectionViewDataSource>& ds) {
    dataSource_ = ds;
    // Before the first load there are no counts or cells to drop; the first layout asks the new
    // source anyway.
    if (!cells_.isLoaded()) return;
    releaseFirstResponderCell_(true);
    cells_.unload();
    geometryValid_ = false;
    setNeedsLayout();
}

void TVCollectionView::registerClassForCellWithReuseIdentifier(CellFactory factory, const std::string& identifier) {
    cells_.registerFactory(std::move(factory), identifier);
}

TVCollectionViewCellPtr TVCollectionView::dequeueReusableCellWithReuseIdentifierForIndexPath(const std::string& identifier,
                                                                                            const TVIndexPath& indexPath) {
    (void)indexPath;
    // The index path plays no part in the choice of cell; a null result means that the identifier
    // has no factory.
    auto cell = cells_.dequeue(identifier);
    if (!cell)
        throw TVInternalInconsistencyException("could not dequeue a view of kind: TVCollectionElementKindCell with "
                                               "identifier " + identifier +
                                               " - must register a class for the identifier");
    return cell;
}

int64_t TVCollectionView::numberOfItemsInSection(int64_t section) const { return cells_.countInSection(section); }

std::vector<int64_t> TVCollectionView::askCounts_() {
    // The data source is held weakly. Once it is gone the collection has no sections, rather than
    // the counts it had before.
    auto ds = dataSource();
    if (!ds) return {};
    return TVIndexedCellsBase::countsFrom(ds->numberOfSectionsInCollectionView(*this), [&](int64_t s) {
        return ds->collectionViewNumberOfItemsInSection(*this, s);
    });
}

TVIndexedCells<TVCollectionViewCell>::EndDisplaying TVCollectionView::endDisplaying_() {
    auto d = delegate();
    if (!d) return {};
    // The callback holds the delegate strongly, so it stays alive while cells are being taken away
    // even if its last other owner lets go. With no delegate the callback is empty.
    return [this, d](TVCollectionViewCell& cell, const TVIndexPath& path) {
        d->collectionViewDidEndDisplayingCellForItemAtIndexPath(*this, cell, path);
    };
}

void TVCollectionView::scrollViewDidScroll_() {
    // geometryValid_ is left alone: scrolling moves no item, so the next pass reuses the frames
    // and only chooses which cells to show.
    setNeedsLayout();
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void TVCollectionView::reloadData() {
    // The kept cell, the prefetched paths and the fitted sizes all go by index path, which may
    // name another item once the counts change. Counts are asked for at once; frames wait for the
    // next layout or frame query.
    releaseFirstResponderCell_(true);
    withdrawAllPrefetching_();
    cells_.reload([&] { return askCounts_(); }, endDisplaying_());
    fittedSizes_.clear();
    geometryValid_ = false;
    setNeedsLayout();
}

// Flow: items left to right; a line breaks when the next item does not fit
// the width; each section starts a new line.
void TVCollectionView::computeGeometry_() {
    // A layout of another class is laid out with the flow defaults: 50 x 50 items with 10 points
    // between items and between lines.
    auto flow = std::dynamic_pointer_cast<TVCollectionViewFlowLayout>(layout_);
    const TVCollectionViewFlowLayout defaults;
    const TVCollectionViewFlowLayout& f = flow ? *flow : defaults;
    const TVSize estimated = f.estimatedItemSize();
    // One non-zero dimension is enough. layoutCells_ makes the same test, and the two must agree,
    // or sizes would be measured and not used.
    const bool selfSizing = estimated.width > 0 || estimated.height > 0;
    auto d = delegate();
    const double width = bounds().width();
    const auto& counts = cells_.counts();
    frames_.assign(counts.size(), {});
    double y = 0;
    for (size_t s = 0; s < counts.size(); ++s) {
        const TVEdgeInsets inset = f.sectionInset();
        y += inset.top;
        double x = inset.left, lineHeight = 0;
        size_t lineStart = 0;
        // A line of one item holds it in its middle, as the platform's flow layout does.
        auto finishLine = [&](size_t end) {
            // The line is the half-open range from lineStart to end. A lone 50-point item in a
            // 320-point width without insets moves to x = 135; one wider than the room stays at
            // the left inset. An empty section has end 0 and returns here.
            if (end != lineStart + 1) return;
            TVRect& only = frames_[s][lineStart];
            const double room = width - inset.left - inset.right;
            if (only.width() < room) only.origin.x = inset.left + (room - only.width()) / 2;
        };
        for (int64_t i = 0; i < counts[s]; ++i) {
            const TVIndexPath path{int64_t(s), i};
            TVSize size = selfSizing ? estimated : f.itemSize();
            if (d) {
                // A fitted size wins over the delegate's, and the delegate's over the estimate or
                // item size. The delegate is asked even when a fitted size then replaces its
                // answer, so the counter grows by one per item each time.
                ++sizeQueries_;
                if (auto given = d->collectionViewSizeForItemAtIndexPath(*this, path)) size = *given;
            }
            if (selfSizing)
                if (auto it = fittedSizes_.find(path); it != fittedSizes_.end()) size = it->second;
            // The first test keeps an item wider than the view on a line of its own instead of
            // breaking before it. With width 320, no insets, 50-point items and 10-point spacing,
            // five items start at 0 to 240; the sixth would end at 350, so it opens a new line at
            // y = 60.
            if (x > inset.left && x + size.width > width - inset.right) {
                // The finished line must be centered before lineStart moves on, and its height
                // added to y before lineHeight is cleared.
                finishLine(frames_[s].size());
                lineStart = frames_[s].size();
                y += lineHeight + f.minimumLineSpacing();
                x = inset.left;
                lineHeight = 0;
            }
            frames_[s].push_back({x, y, size.width, size.height});
            x += size.width + f.minimumInteritemSpacing();
            lineHeight = std::max(lineHeight, size.height);
        }
        // The loop closes a line only when another follows, so the last one is closed here. No
        // line spacing is added after it, and an empty section takes up just its top and bottom
        // insets.
        finishLine(frames_[s].size());
        y += lineHeight + inset.bottom;
    }
    setContentSize({width, y});
    geometryValid_ = true;
}

// May load the counts and compute frames, but places no cells. Paths outside the collection give
// TVRectZero.
TVRect TVCollectionView::frameForItemAtIndexPath(const TVIndexPath& p) {
    if (!cells_.isLoaded()) reloadData();
    if (!geometryValid_) computeGeometry_();
    if (p.section() < 0 || size_t(p.section()) >= frames_.size()) return TVRectZero;
    const auto& fs = frames_[size_t(p.section())];
    if (p.item() < 0 || size_t(p.item()) >= fs.size()) return TVRectZero;
    return fs[size_t(p.item())];
}

TVCollectionViewCellPtr TVCollectionView::makeCell_(const TVIndexPath& path) {
    // The kept cell still holds the keyboard, so it must come back for its item before the data
    // source is asked for another cell.
    if (auto kept = takeFirstResponderCell_(path)) return kept;
    auto ds = dataSource();
    auto cell = ds ? ds->collectionViewCellForItemAtIndexPath(*this, path) : nullptr;
    if (!cell)
        throw TVInternalInconsistencyException("the collection view's data source did not return a valid cell for "
                                               "index path " + path.description());
    return cell;
}

void TVCollectionView::layoutCells_() {
    auto flow = std::dynamic_pointer_cast<TVCollectionViewFlowLayout>(layout_);
    const bool selfSizing = flow && (flow->estimatedItemSize().width > 0 || flow->estimatedItemSize().height > 0);
    // A cell that sizes itself moves the items after it, which may bring
    // more cells on screen; each round measures only cells not measured yet.
    releaseFirstResponderCell_(false);
    // A round in which no cell changes size ends the loop. The limit bounds the work of one pass,
    // as cells that shrink can keep bringing others into view.
    for (int round = 0; round < 8; ++round) {
        // The bounds' origin is the content offset, so this is the visible part of the content in
        // the same coordinates as frames_.
        const TVRect view = bounds();
        std::vector<TVIndexPath> want;
        for (size_t s = 0; s < frames_.size(); ++s)
            for (size_t i = 0; i < frames_[s].size(); ++i)
                if (frames_[s][i].intersects(view)) want.emplace_back(int64_t(s), int64_t(i));
        bool resized = false;
        cells_.place(
            *this, want, [&](const TVIndexPath& path) { return makeCell_(path); },
            [&](const TVIndexPath& path) { return frames_[size_t(path.section())][size_t(path.item())]; },
            endDisplaying_(),
            [&](TVCollectionViewCell& cell, const TVIndexPath& path) {
                if (auto d = delegate()) d->collectionViewWillDisplayCellForItemAtIndexPath(*this, cell, path);
                // A path is measured once, until fittedSizes_ is cleared. The answer is stored
                // even when it equals the given size, so that the next round does not ask again.
                if (!selfSizing || fittedSizes_.count(path)) return;
                const TVSize given = frames_[size_t(path.section())][size_t(path.item())].size;
                const TVSize wanted = cell.preferredSizeFittingSize(given);
                fittedSizes_[path] = wanted;
                if (!(wanted == given)) resized = true;
            },
            [&](TVCollectionViewCell& cell) {
                // Asking the layout instead of reading frames_ lets a layout subclass pass its own
                // alpha, z index or scale to the cell.
                if (auto path = cells_.pathOf(cell))
                    if (auto attributes = layout_->layoutAttributesForItemAtIndexPath(*path))
                        cell.applyLayoutAttributes(*attributes);
            });
        if (!resized) return;
        computeGeometry_();
    }
}

void TVCollectionView::layoutSubviews() {
    TVScrollView::layoutSubviews();
    cells_.loadIfNeeded([&] { return askCounts_(); });
    if (!geometryValid_) computeGeometry_();
    layoutCells_();
    updatePrefetching_();
}

void TVCollectionView::setFrame(const TVRect& frame) {
    const TVRect newBounds{bounds().origin, frame.size};
    // The layout is asked while bounds() still has the old size, or it would see no difference.
    // Invalidating only marks, so the frames are computed later, at the new width. Fitted sizes go
    // too, since they were measured for the old layout.
    if (layout_ && layout_->shouldInvalidateLayoutForBoundsChange(newBounds)) {
        fittedSizes_.clear();
        layout_->invalidateLayoutWithContext(layout_->invalidationContextForBoundsChange(newBounds));
    }
    TVScrollView::setFrame(frame);
}

std::optional<TVCollectionViewLayoutAttributes> TVCollectionView::layoutAttributesForItemAtIndexPath(
    const TVIndexPath& indexPath) {
    const TVRect frame = frameForItemAtIndexPath(indexPath);
    if (frame == TVRectZero) return std::nullopt;
    TVCollectionViewLayoutAttributes a;
    a.indexPath = indexPath;
    a.frame = frame;
    // Alpha comes from the cell when one is placed; an item off screen reports 1. The layout's own
    // attribute methods are not consulted.
    if (auto cell = cells_.cellAt(indexPath)) a.alpha = cell->alpha();
    return a;
}

std::vector<TVCollectionViewCellPtr> TVCollectionView::visibleCells() {
    // Pending changes are laid out first, so the answer matches the present data and offset;
    // placedCells() skips this step.
    layoutIfNeeded();
    return cells_.visibleCells();
}

std::vector<TVIndexPath> TVCollectionView::indexPathsForVisibleItems() {
    layoutIfNeeded();
    return cells_.visiblePaths();
}

TVCollectionViewCellPtr TVCollectionView::cellForItemAtIndexPath(const TVIndexPath& indexPath) {
    layoutIfNeeded();
    return cells_.cellAt(indexPath);
}

std::optional<TVIndexPath> TVCollectionView::indexPathForCell(const TVCollectionViewCell& cell) const {
    return cells_.pathOf(cell);
}

std::vector<TVIndexPath> TVCollectionView::indexPathsForSelectedItems() const {
    return {cells_.selected().begin(), cells_.selected().end()};
}

void TVCollectionView::selectItemAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated) {
    (void)animated;
    // The range check needs counts, so they are loaded first. The delegate is not told of a
    // selection made by code; userSelectItemAtIndexPath does that itself.
    if (!cells_.isLoaded()) reloadData();
    if (indexPath.item() < 0 || indexPath.item() >= numberOfItemsInSection(indexPath.section())) {
        collectionLog().error("selectItemAtIndexPath: %{public}s is outside the collection", indexPath.description());
        return;
    }
    cells_.select(indexPath);
}

void TVCollectionView::deselectItemAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated) {
    (void)animated;
    // The cell is told even when the path was not selected.
    if (!cells_.deselect(indexPath)) cells_.showSelected(indexPath, false);
}

void TVCollectionView::userSelectItemAtIndexPath(const TVIndexPath& indexPath) {
    if (!allowsSelection_) return;
    if (!cells_.isLoaded()) reloadData();
    if (indexPath.item() < 0 || indexPath.item() >= numberOfItemsInSection(indexPath.section())) return;
    auto d = delegate();
    // Walks a copy because deselecting changes the set. With items 1 and 3 selected, a tap on 3
    // deselects 1 and reports it, then reports 3 as selected again.
    for (auto p : std::set<TVIndexPath>(cells_.selected()))
        if (p != indexPath) {
            deselectItemAtIndexPathAnimated(p, false);
            if (d) d->collectionViewDidDeselectItemAtIndexPath(*this, p);
        }
    selectItemAtIndexPathAnimated(indexPath, false);
    if (d) d->collectionViewDidSelectItemAtIndexPath(*this, indexPath);
}

void TVCollectionView::performBatchUpdatesCompletion(const std::function<void()>& updates,
                                                     std::function<void(bool)> completion) {
    // The edit methods below only write into a TVBatchUpdate; counts, frames and cells change in
    // applyBatch_, reached through applier_().
    cells_.performBatchUpdates(updates, std::move(completion), applier_());
}

void TVCollectionView::insertSections(const std::set<int64_t>& s) {
    cells_.record([&](TVBatchUpdate& b) { b.insertedSections.insert(s.begin(), s.end()); }, applier_());
}
void TVCollectionView::deleteSections(const std::set<int64_t>& s) {
    cells_.record([&](TVBatchUpdate& b) { b.deletedSections.insert(s.begin(), s.end()); }, applier_());
}
void TVCollectionView::reloadSections(const std::set<int64_t>& s) {
    cells_.record([&](TVBatchUpdate& b) { b.reloadedSections.insert(s.begin(), s.end()); }, applier_());
}
void TVCollectionView::moveSectionToSection(int64_t a, int64_t b) {
    cells_.record([&](TVBatchUpdate& u) { u.movedSections.emplace_back(a, b); }, applier_());
}
void TVCollectionView::insertItemsAtIndexPaths(const std::vector<TVIndexPath>& p) {
    // The batch type calls items rows.
    cells_.record([&](TVBatchUpdate& b) { b.insertedRows.insert(p.begin(), p.end()); }, applier_());
}
void TVCollectionView::deleteItemsAtIndexPaths(const std::vector<TVIndexPath>& p) {
    cells_.record([&](TVBatchUpdate& b) { b.deletedRows.insert(p.begin(), p.end()); }, applier_());
}
void TVCollectionView::reloadItemsAtIndexPaths(const std::vector<TVIndexPath>& p) {
    cells_.record([&](TVBatchUpdate& b) { b.reloadedRows.insert(p.begin(), p.end()); }, applier_());
}
void TVCollectionView::moveItemAtIndexPathToIndexPath(const TVIndexPath& a, const TVIndexPath& b) {
    cells_.record([&](TVBatchUpdate& u) { u.movedRows.emplace_back(a, b); }, applier_());
}

void TVCollectionView::applyBatch_(const TVBatchUpdate& batch) {
    // Its index path may name another item after the batch.
    releaseFirstResponderCell_(true);
    withdrawAllPrefetching_();
    // With nothing loaded there are no old items to map from, and a reload reads the data source
    // as it is after the edits.
    if (!cells_.isLoaded()) {
        reloadData();
        return;
    }
    // The data source already answers with the new counts, while cells_ still has the old ones.
    // resolveBatch needs both to match the edits against them.
    auto after = askCounts_();
    const auto mapping = cells_.resolveBatch(batch, after, "item", "collection view", collectionLog());
    // The disappearing items' places are read from the old frames, so these must be valid before
    // the mapping is applied.
    if (!geometryValid_) computeGeometry_();
    BatchAnimation animation;
    for (size_t s = 0; s < mapping.rowMap.size(); ++s)
        for (size_t i = 0; i < mapping.rowMap[s].size(); ++i) {
            const auto to = mapping.rowMap[s][i];
            // Skips items that stayed or moved. Of three items, with item 1 deleted and item 2
            // reloaded, item 0 is skipped, item 1 has no new place, and item 2 is recorded because
            // it is made afresh.
            if (to && !mapping.freshRows.count(*to)) continue;
            if (auto a = layout_->finalLayoutAttributesForDisappearingItemAtIndexPath({int64_t(s), int64_t(i)}))
                animation.disappearing.push_back(*a);
        }
    // From here the counts are the new ones. Fitted sizes are dropped because their paths may name
    // other items, and the frames are rebuilt before the appearing items are asked about.
    cells_.applyMapping(mapping, std::move(after), endDisplaying_());
    fittedSizes_.clear();
    computeGeometry_();
    for (const auto& path : mapping.freshRows)
        if (auto a = layout_->initialLayoutAttributesForAppearingItemAtIndexPath(path)) animation.appearing.push_back(*a);
    lastAnimation_ = std::move(animation);
    if (auto d = delegate()) {
        // Asked once the new frames and content size are in place, and before cells are placed, so
        // that layoutCells_ shows the items at the chosen offset. The default answer is the
        // present offset, which changes nothing.
        const TVPoint target = d->collectionViewTargetContentOffsetForProposedContentOffset(*this, contentOffset());
        if (!(target == contentOffset())) {
            TVRect b = bounds();
            b.origin = target;
            setBounds(b);
        }
    }
    layoutCells_();
    updatePrefetching_();
}

} // namespace tessel::tv
