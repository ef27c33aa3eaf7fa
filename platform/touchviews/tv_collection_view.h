// Collection views: the table view's model (sections of items from a data
// source, cells reused by identifier, checked batch updates) laid out by a
// flow layout: items left to right in lines, lines top to bottom. Main
// thread only.
#pragma once

#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_indexed_cells.h"
#include "platform/touchviews/tv_prefetch_reach.h"
#include "platform/touchviews/tv_table_view.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessel::tv {

class TVCollectionView;
class TVCollectionViewDragDelegate;
class TVCollectionViewDragInteraction;
class TVDragSession;

struct TVCollectionViewLayoutAttributes;

class TVCollectionViewCell : public TVView {
public:
    TVCollectionViewCell() = default;
    explicit TVCollectionViewCell(std::string reuseIdentifier) : reuseIdentifier_(std::move(reuseIdentifier)) {}
    std::string className() const override { return "TVCollectionViewCell"; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s) { selected_ = s; }
    virtual void prepareForReuse() { selected_ = false; }
    // Self-sizing: the size the cell wants for the attributes it is given
    // (default: the size it is given). Asked when the flow layout has an
    // estimated item size.
    virtual TVSize preferredSizeFittingSize(TVSize size) { return size; }
    // ---- The layout's attributes for the cell's item, given each time the
    // cell is placed (its frame is already set; the z index is the cell's
    // to apply). Nothing by default.
    virtual void applyLayoutAttributes(const TVCollectionViewLayoutAttributes& attributes) { (void)attributes; }

private:
    std::string reuseIdentifier_;
    bool selected_ = false;
};
using TVCollectionViewCellPtr = std::shared_ptr<TVCollectionViewCell>;

// Where an item is and how it is shown; the scale is about its center.
struct TVCollectionViewLayoutAttributes {
    TVIndexPath indexPath;
    TVRect frame;
    double alpha = 1;
    int64_t zIndex = 0;
    double transformScale = 1;

    TVPoint center() const { return {frame.origin.x + frame.width() / 2, frame.origin.y + frame.height() / 2}; }
    void setCenter(TVPoint c) { frame.origin = {c.x - frame.width() / 2, c.y - frame.height() / 2}; }
};

// What an invalidation drops: everything, or (for the flow layout) the
// sizes the delegate gave, which are then asked for again.
struct TVCollectionViewLayoutInvalidationContext {
    bool invalidateFlowLayoutDelegateMetrics = false;
};

// Where items go. The flow layout is the one layout there is.
class TVCollectionViewLayout {
public:
    virtual ~TVCollectionViewLayout() = default;
    // Drops what was computed; the collection view lays out again.
    virtual void invalidateLayout();
    virtual void invalidateLayoutWithContext(const TVCollectionViewLayoutInvalidationContext& context);
    // Asked before the collection view's bounds change (resizing and
    // scrolling); default: only a change of size invalidates.
    virtual bool shouldInvalidateLayoutForBoundsChange(const TVRect& newBounds);
    virtual TVCollectionViewLayoutInvalidationContext invalidationContextForBoundsChange(const TVRect& newBounds);
    // The item's attributes in the present layout (none outside it).
    virtual std::optional<TVCollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const TVIndexPath& path);
    // Where an animated batch starts an item that appears (inserted or
    // reloaded) and ends one that goes away; default: its own place.
    virtual std::optional<TVCollectionViewLayoutAttributes> initialLayoutAttributesForAppearingItemAtIndexPath(
        const TVIndexPath& path);
    virtual std::optional<TVCollectionViewLayoutAttributes> finalLayoutAttributesForDisappearingItemAtIndexPath(
        const TVIndexPath& path);
    TVCollectionView* collectionView() const { return collectionView_; }
    void setCollectionView_(TVCollectionView* cv) { collectionView_ = cv; }

private:
    TVCollectionView* collectionView_ = nullptr;
};

class TVCollectionViewFlowLayout : public TVCollectionViewLayout {
public:
    TVSize itemSize() const { return itemSize_; }
    void setItemSize(TVSize s) { itemSize_ = s; invalidateLayout(); }
    double minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(double s) { lineSpacing_ = s; invalidateLayout(); }
    double minimumInteritemSpacing() const { return interitemSpacing_; }
    void setMinimumInteritemSpacing(double s) { interitemSpacing_ = s; invalidateLayout(); }
    TVEdgeInsets sectionInset() const { return sectionInset_; }
    void setSectionInset(TVEdgeInsets i) { sectionInset_ = i; invalidateLayout(); }
    // Non-zero: items size themselves (preferredSizeFittingSize) as their
    // cells are shown; items not shown yet take the delegate's size or this.
    TVSize estimatedItemSize() const { return estimatedItemSize_; }
    void setEstimatedItemSize(TVSize s) { estimatedItemSize_ = s; invalidateLayout(); }

private:
    TVSize estimatedItemSize_{0, 0};
    TVSize itemSize_{50, 50};
    double lineSpacing_ = 10;
    double interitemSpacing_ = 10;
    TVEdgeInsets sectionInset_;
};

class TVCollectionViewDataSource {
public:
    virtual ~TVCollectionViewDataSource() = default;
    virtual int64_t numberOfSectionsInCollectionView(TVCollectionView& cv) { (void)cv; return 1; }
    virtual int64_t collectionViewNumberOfItemsInSection(TVCollectionView& cv, int64_t section) = 0;
    virtual TVCollectionViewCellPtr collectionViewCellForItemAtIndexPath(TVCollectionView& cv, const TVIndexPath& indexPath) = 0;
};

class TVCollectionViewDelegate {
public:
    virtual ~TVCollectionViewDelegate() = default;
    // Default: the flow layout's item size.
    virtual std::optional<TVSize> collectionViewSizeForItemAtIndexPath(TVCollectionView& cv, const TVIndexPath& indexPath) {
        (void)cv; (void)indexPath; return std::nullopt;
    }
    virtual void collectionViewDidSelectItemAtIndexPath(TVCollectionView& cv, const TVIndexPath& indexPath) {
        (void)cv; (void)indexPath;
    }
    virtual void collectionViewDidDeselectItemAtIndexPath(TVCollectionView& cv, const TVIndexPath& indexPath) {
        (void)cv; (void)indexPath;
    }
    // A cell comes on screen (made for the path) or leaves it (taken away,
    // reloaded, or its item deleted).
    virtual void collectionViewWillDisplayCellForItemAtIndexPath(TVCollectionView& cv, TVCollectionViewCell& cell,
                                                                 const TVIndexPath& indexPath) {
        (void)cv; (void)cell; (void)indexPath;
    }
    virtual void collectionViewDidEndDisplayingCellForItemAtIndexPath(TVCollectionView& cv, TVCollectionViewCell& cell,
                                                                      const TVIndexPath& indexPath) {
        (void)cv; (void)cell; (void)indexPath;
    }
    // Where the content offset goes after a batch update moved the items.
    virtual TVPoint collectionViewTargetContentOffsetForProposedContentOffset(TVCollectionView& cv, TVPoint proposed) {
        (void)cv; return proposed;
    }
    // The content offset changed.
    virtual void scrollViewDidScroll(TVCollectionView& cv) { (void)cv; }
};

// Told, during layout, of items about to come on screen (and of those no
// longer wanted) while the view prefetches.
class TVCollectionViewDataSourcePrefetching {
public:
    virtual ~TVCollectionViewDataSourcePrefetching() = default;
    virtual void collectionViewPrefetchItemsAtIndexPaths(TVCollectionView& cv, const std::vector<TVIndexPath>& indexPaths) = 0;
    virtual void collectionViewCancelPrefetchingForItemsAtIndexPaths(TVCollectionView& cv,
                                                                     const std::vector<TVIndexPath>& indexPaths) {
        (void)cv; (void)indexPaths;
    }
};

class TVCollectionView : public TVScrollView {
public:
    using CellFactory = std::function<TVCollectionViewCellPtr(const std::string& reuseIdentifier)>;

    TVCollectionView(const TVRect& frame, std::shared_ptr<TVCollectionViewLayout> layout);
    ~TVCollectionView() override;
    std::string className() const override { return "TVCollectionView"; }

    std::shared_ptr<TVCollectionViewLayout> collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(std::shared_ptr<TVCollectionViewLayout> layout);
    // Not owned. A new data source is asked afresh at the next layout.
    void setDataSource(const std::shared_ptr<TVCollectionViewDataSource>& ds);
    std::shared_ptr<TVCollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDelegate(const std::shared_ptr<TVCollectionViewDelegate>& d) { delegate_ = d; }
    std::shared_ptr<TVCollectionViewDelegate> delegate() const { return delegate_.lock(); }

    void registerClassForCellWithReuseIdentifier(CellFactory factory, const std::string& identifier);
    template <class Cell>
    void registerClassForCellWithReuseIdentifier(const std::string& identifier) {
        registerClassForCellWithReuseIdentifier([](const std::string& id) { return std::make_shared<Cell>(id); },
                                                identifier);
    }
    // Throws TVInternalInconsistencyException for an unregistered identifier.
    TVCollectionViewCellPtr dequeueReusableCellWithReuseIdentifierForIndexPath(const std::string& identifier,
                                                                              const TVIndexPath& indexPath);

    int64_t numberOfSections() const { return cells_.numberOfSections(); }
    int64_t numberOfItemsInSection(int64_t section) const;
    void reloadData();

    std::vector<TVCollectionViewCellPtr> visibleCells();
    // The cells on screen as last laid out, without laying out first (safe
    // to ask while the view is making a cell).
    std::vector<TVCollectionViewCellPtr> placedCells() const { return cells_.visibleCells(); }
    std::vector<TVIndexPath> indexPathsForVisibleItems();
    TVCollectionViewCellPtr cellForItemAtIndexPath(const TVIndexPath& indexPath);
    std::optional<TVIndexPath> indexPathForCell(const TVCollectionViewCell& cell) const;
    TVRect frameForItemAtIndexPath(const TVIndexPath& indexPath);

    std::vector<TVIndexPath> indexPathsForSelectedItems() const;
    void selectItemAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated);
    void deselectItemAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated);
    // A tap: selects and tells the delegate, unless selection is off.
    void userSelectItemAtIndexPath(const TVIndexPath& indexPath);
    // Whether the user's taps select items (code still can).
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }

    // As the table view's: checked against the data source at the end;
    // an inconsistent batch throws and leaves the view as it was.
    void performBatchUpdatesCompletion(const std::function<void()>& updates,
                                       std::function<void(bool)> completion = {});
    // Animations apply at once (as the views'): a batch records where its
    // appearing items started and its disappearing ones ended, as the layout
    // said, for the last batch.
    struct BatchAnimation {
        std::vector<TVCollectionViewLayoutAttributes> appearing;
        std::vector<TVCollectionViewLayoutAttributes> disappearing;
    };
    const BatchAnimation& lastBatchAnimation() const { return lastAnimation_; }
    // The item's attributes now (none outside the collection).
    std::optional<TVCollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const TVIndexPath& indexPath);
    void insertSections(const std::set<int64_t>& sections);
    void deleteSections(const std::set<int64_t>& sections);
    void reloadSections(const std::set<int64_t>& sections);
    void moveSectionToSection(int64_t section, int64_t newSection);
    void insertItemsAtIndexPaths(const std::vector<TVIndexPath>& indexPaths);
    void deleteItemsAtIndexPaths(const std::vector<TVIndexPath>& indexPaths);
    void reloadItemsAtIndexPaths(const std::vector<TVIndexPath>& indexPaths);
    void moveItemAtIndexPathToIndexPath(const TVIndexPath& from, const TVIndexPath& to);

    void layoutSubviews() override;
    // The layout is asked first whether the new size invalidates it.
    void setFrame(const TVRect& frame) override;
    void scrollViewDidScroll_() override;
    // Called by the layout's invalidateLayout.
    void layoutInvalidated_();
    // Times the delegate was asked for item sizes (tests).
    uint64_t itemSizeQueryCount() const { return sizeQueries_; }

    // ---- A cell leaving view while it holds the window's first responder
    // stays (not reused, still in the view) so that the keyboard stays: kept
    // as the first-responder view, of type 1 (a cell), for its index path,
    // until it comes into view again, gives up the responder, or the data
    // reloads. Its delegate still hears that it ended displaying.
    std::shared_ptr<TVView> firstResponderView() const { return firstResponderCell_; }
    int64_t firstResponderViewType() const { return firstResponderCell_ ? 1 : 0; }
    std::optional<TVIndexPath> firstResponderIndexPath() const { return firstResponderIndexPath_; }

    // ---- Dragging items out (tv_collection_view_drag.h): the delegate is
    // held weakly; setting one installs the lifting press on this view.
    void setDragDelegate(const std::shared_ptr<TVCollectionViewDragDelegate>& delegate);
    std::shared_ptr<TVCollectionViewDragDelegate> dragDelegate() const { return dragDelegate_.lock(); }
    const std::shared_ptr<TVCollectionViewDragInteraction>& dragInteraction() const { return dragInteraction_; }
    // The drag of this view's items under way, if any.
    const std::shared_ptr<TVDragSession>& activeDragSession() const { return activeDrag_; }
    bool hasActiveDrag() const { return activeDrag_ != nullptr; }

    // ---- Prefetching (tv_collection_view_prefetching.cpp): the prefetch
    // data source (held weakly) hears of the items within a screen beyond
    // those shown, as the table's does, while prefetching is on (the
    // default); never while it is off.
    void setPrefetchDataSource(const std::shared_ptr<TVCollectionViewDataSourcePrefetching>& p);
    std::shared_ptr<TVCollectionViewDataSourcePrefetching> prefetchDataSource() const { return prefetchDataSource_.lock(); }
    bool isPrefetchingEnabled() const { return prefetchingEnabled_; }
    void setPrefetchingEnabled(bool enabled);

private:
    void updatePrefetching_();
    void withdrawAllPrefetching_();
    std::weak_ptr<TVCollectionViewDataSourcePrefetching> prefetchDataSource_;
    TVPrefetchReach prefetchReach_;
    bool prefetchingEnabled_ = true;

    std::vector<int64_t> askCounts_();
    void applyBatch_(const TVBatchUpdate& batch);
    TVIndexedCellsBase::ApplyBatch applier_() {
        return [this](const TVBatchUpdate& b) { applyBatch_(b); };
    }
    void computeGeometry_();
    TVCollectionViewCellPtr makeCell_(const TVIndexPath& path);
    void layoutCells_();
    TVIndexedCells<TVCollectionViewCell>::EndDisplaying endDisplaying_();
    bool keepFirstResponderCell_(const TVCollectionViewCellPtr& cell, const TVIndexPath& path);
    // Queues the kept cell when it no longer holds the responder (or always).
    void releaseFirstResponderCell_(bool always);
    TVCollectionViewCellPtr takeFirstResponderCell_(const TVIndexPath& path);

    std::shared_ptr<TVCollectionViewLayout> layout_;
    std::weak_ptr<TVCollectionViewDataSource> dataSource_;
    std::weak_ptr<TVCollectionViewDelegate> delegate_;
    TVIndexedCells<TVCollectionViewCell> cells_;
    bool allowsSelection_ = true;
    bool geometryValid_ = false;
    std::vector<std::vector<TVRect>> frames_;
    // Sizes self-sizing cells asked for.
    std::map<TVIndexPath, TVSize> fittedSizes_;
    BatchAnimation lastAnimation_;
    uint64_t sizeQueries_ = 0;
    void dragInteractionChanged_();
    std::weak_ptr<TVCollectionViewDragDelegate> dragDelegate_;
    std::shared_ptr<TVCollectionViewDragInteraction> dragInteraction_;
    std::shared_ptr<TVDragSession> activeDrag_;
    TVCollectionViewCellPtr firstResponderCell_;
    std::optional<TVIndexPath> firstResponderIndexPath_;
};
using TVCollectionViewPtr = std::shared_ptr<TVCollectionView>;

} // namespace tessel::tv
