// Table views: sections of rows drawn from a data source, cells reused by
// identifier, selection, and batch updates checked against the data
// source's counts. Main thread only.
//
// The table keeps its own snapshot of the row counts; the data source is
// asked again on reloadData and when a batch update ends. A batch whose
// changes do not add up to the new counts throws
// TVInternalInconsistencyException ("Invalid update: ...") and leaves the
// table (counts, cells, selection) exactly as it was; reloadData then
// brings it back in step with the data source.
#pragma once

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_drop.h"
#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_indexed_cells.h"
#include "platform/touchviews/tv_prefetch_reach.h"
#include "platform/touchviews/tv_scroll_view_dragging.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessel::tv {

// A cancelable observation: cancelling (or releasing) it stops the
// observer; cancelling twice is harmless.
class TVObservation {
public:
    explicit TVObservation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~TVObservation() { cancel(); }
    TVObservation(const TVObservation&) = delete;
    TVObservation& operator=(const TVObservation&) = delete;
    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }

private:
    std::function<void()> cancel_;
};
using TVObservationRef = std::shared_ptr<TVObservation>;

// A view whose bounds origin is the content offset: subviews are laid out
// in content coordinates and the bounds show the part in view.
// Clips its content to its bounds, as the platform's scroll views do.
class TVScrollView : public TVView {
public:
    TVScrollView() { setClipsToBounds(true); }
    explicit TVScrollView(const TVRect& frame) : TVView(frame) { setClipsToBounds(true); }
    std::string className() const override { return "TVScrollView"; }

    TVPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(TVPoint offset);
    void setContentOffsetAnimated(TVPoint offset, bool animated) { (void)animated; setContentOffset(offset); }
    TVSize contentSize() const { return contentSize_; }
    void setContentSize(TVSize s) { contentSize_ = s; }
    TVEdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(TVEdgeInsets i);
    TVEdgeInsets scrollIndicatorInsets() const { return scrollIndicatorInsets_; }
    void setScrollIndicatorInsets(TVEdgeInsets i);
    // Observers of the two insets hear the current value at once and every
    // change after; the observation ends when cancelled or released.
    TVObservationRef observeContentInset(std::function<void(TVEdgeInsets)> observer);
    TVObservationRef observeScrollIndicatorInsets(std::function<void(TVEdgeInsets)> observer);
    // Observers of the content offset hear every change of it (the new
    // value), after the view's own did-scroll hook; the observation ends
    // when cancelled or released.
    TVObservationRef observeContentOffset(std::function<void(TVPoint)> observer);
    // Scrolls the least so that `rect` (content coordinates) is in view.
    void scrollRectToVisibleAnimated(const TVRect& rect, bool animated);
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool s) { scrollsToTop_ = s; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }
    // Headless: nothing decelerates or bounces unless a test says so.
    bool isDecelerating() const { return decelerating_; }
    bool isBouncingHorizontally() const { return bouncingH_; }
    bool isBouncingVertically() const { return bouncingV_; }
    void setScrollState_(bool decelerating, bool bouncingH, bool bouncingV) {
        decelerating_ = decelerating; bouncingH_ = bouncingH; bouncingV_ = bouncingV;
    }
    // Whether a finger is on the content, and how fast the content offset
    // moves downwards (points per second); a test or gesture says so.
    bool isTracking() const { return tracking_; }
    double _verticalVelocity() const { return verticalVelocity_; }
    void setTracking_(bool tracking, double verticalVelocity = 0) {
        tracking_ = tracking; verticalVelocity_ = verticalVelocity;
    }
    // Called when the content offset changed.
    virtual void scrollViewDidScroll_() {}
    // Kept, not laid out: nothing is drawn above the content while pulling.
    const TVRefreshControlPtr& refreshControl() const { return refreshControl_; }
    void setRefreshControl(TVRefreshControlPtr control) { refreshControl_ = std::move(control); }
    // Headless: there are no indicators to show; the flashes are counted.
    void flashScrollIndicators() { ++scrollIndicatorFlashes_; }
    uint64_t scrollIndicatorFlashCount() const { return scrollIndicatorFlashes_; }
    // Zooming: the scale and its range, whether the pinch is on, and
    // whether a gesture zooms or bounces back now (a test or gesture says so).
    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double s) { zoomScale_ = std::clamp(s, minimumZoomScale_, maximumZoomScale_); }
    double minimumZoomScale() const { return minimumZoomScale_; }
    void setMinimumZoomScale(double s);
    double maximumZoomScale() const { return maximumZoomScale_; }
    void setMaximumZoomScale(double s);
    bool isPinchEnabled() const { return pinchEnabled_; }
    void setPinchEnabled(bool e) { pinchEnabled_ = e; }
    bool isZooming() const { return zooming_; }
    bool isZoomBouncing() const { return zoomBouncing_; }
    void setZoomState_(bool zooming, bool bouncing) { zooming_ = zooming; zoomBouncing_ = bouncing; }
    // ---- Zooming by pinch (tv_scroll_view_zooming.cpp) ----
    // Once in a window with a range to zoom in, two fingers moving apart or
    // together over the content zoom it (the view's own pinch recognizer),
    // when the pinch is on and the delegate names a view for zooming: the
    // scale follows the fingers within the range, the content size follows
    // the scale and the point between the fingers stays under them; the
    // delegate hears the zoom begin, each change and its end. The view for
    // zooming is laid out by its owner from the scale (nothing is
    // transformed here). None while the range is a single scale, until
    // one was made: it then stays, and begins only over a range.
    std::shared_ptr<TVGestureRecognizer> pinchGestureRecognizer();

    // ---- Dragging (tv_scroll_view_dragging.cpp) ----
    // Once in a window, a finger moving mostly up or down over content
    // taller than the view drags it (the view's own pan recognizer, which
    // takes the touch from the views under it); the delegate hears of it.
    virtual std::shared_ptr<TVScrollViewDelegate> scrollDelegate() const { return scrollDelegate_.lock(); }
    void setScrollDelegate(const std::shared_ptr<TVScrollViewDelegate>& d) { scrollDelegate_ = d; }
    std::shared_ptr<TVGestureRecognizer> panGestureRecognizer();
    bool isDragging() const { return dragging_; }
    TVScrollViewKeyboardDismissMode keyboardDismissMode() const { return keyboardDismissMode_; }
    void setKeyboardDismissMode(TVScrollViewKeyboardDismissMode mode) { keyboardDismissMode_ = mode; }
    void didMoveToWindow() override;

    // ---- Exclusive recognition (tv_gesture_exclusion.h) ----
    // The scroll view answers for its own pan, as its delegate: whether the
    // pan recognizes together with `other`. No by default.
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const TVGestureRecognizer&,
                                                                                    const TVGestureRecognizer&) const {
        return false;
    }

    // ---- Bouncing and inset adjustment (tv_scroll_view_bounce.cpp) ----
    // Bouncing: a drag past an end moves the content by a share of the
    // finger's move and springs back when the finger lifts; without it the
    // content stops at its ends. Content that fits drags (and bounces) only
    // while it always bounces vertically.
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }
    TVScrollViewContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior() const { return insetAdjustment_; }
    void setContentInsetAdjustmentBehavior(TVScrollViewContentInsetAdjustmentBehavior b) { insetAdjustment_ = b; }
    // The content inset plus what the behaviour adds of the safe area and
    // the covering bars; the content offset ranges over it.
    TVEdgeInsets adjustedContentInset() const;
    // The indicators' insets plus, while they adjust automatically (the
    // default), the whole safe area and covering bars, whatever the content
    // inset's behaviour (no indicator is drawn here).
    bool automaticallyAdjustsScrollIndicatorInsets() const { return adjustsIndicatorInsets_; }
    void setAutomaticallyAdjustsScrollIndicatorInsets(bool a) { adjustsIndicatorInsets_ = a; }
    TVEdgeInsets adjustedScrollIndicatorInsets() const;
    // The range a drag moves the content offset in (y).
    double minimumContentOffsetY_() const;
    double maximumContentOffsetY_() const;

private:
    TVEdgeInsets insetAdjustmentArea_() const;
    bool bounces_ = true, alwaysBounceVertical_ = false, adjustsIndicatorInsets_ = true;
    TVScrollViewContentInsetAdjustmentBehavior insetAdjustment_ = TVScrollViewContentInsetAdjustmentBehavior::Automatic;

    struct Dragging;
    std::shared_ptr<Dragging> drag_;
    struct Zooming;
    std::shared_ptr<Zooming> zoom_;
    void addPinchIfZoomable_();
    std::weak_ptr<TVScrollViewDelegate> scrollDelegate_;
    bool dragging_ = false;
    TVScrollViewKeyboardDismissMode keyboardDismissMode_ = TVScrollViewKeyboardDismissMode::None;

    struct InsetObserver {
        uint64_t token;
        bool indicator;
        std::function<void(TVEdgeInsets)> fn;
    };
    TVObservationRef observeInset_(bool indicator, std::function<void(TVEdgeInsets)> observer);
    void insetChanged_(bool indicator);
    std::vector<InsetObserver> insetObservers_;
    uint64_t nextInsetToken_ = 1;
    std::vector<std::pair<uint64_t, std::function<void(TVPoint)>>> offsetObservers_;
    TVEdgeInsets scrollIndicatorInsets_{};
    double zoomScale_ = 1, minimumZoomScale_ = 1, maximumZoomScale_ = 1;
    bool pinchEnabled_ = true, zooming_ = false, zoomBouncing_ = false;
    TVRefreshControlPtr refreshControl_;
    uint64_t scrollIndicatorFlashes_ = 0;
    TVSize contentSize_;
    TVEdgeInsets contentInset_;
    bool scrollsToTop_ = true;
    bool scrollEnabled_ = true;
    bool decelerating_ = false, bouncingH_ = false, bouncingV_ = false;
    bool tracking_ = false;
    double verticalVelocity_ = 0;
};

enum class TVTableViewStyle { Plain = 0, Grouped = 1, InsetGrouped = 2 };
// EditableText: a cell whose content is one editable text field.
enum class TVTableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3, EditableText = 1000 };
enum class TVTableViewCellAccessoryType { None = 0, DisclosureIndicator = 1, DetailDisclosureButton = 2, Checkmark = 3, DetailButton = 4 };
enum class TVTableViewCellSelectionStyle { None = 0, Blue = 1, Gray = 2, Default = 3 };
enum class TVTableViewScrollPosition { None = 0, Top = 1, Middle = 2, Bottom = 3 };
// What the table draws under its rows.
enum class TVTableViewCellSeparatorStyle { None = 0, SingleLine = 1 };
enum class TVTableViewRowAnimation { Fade = 0, Right = 1, Left = 2, Top = 3, Bottom = 4, None = 5, Middle = 6, Automatic = 100 };

// Automatic row height (a rowHeight below 0): the estimate, else 44; with
// no fonts there is nothing to measure a cell by.
constexpr double TVTableViewAutomaticDimension = -1;

class TVTableView;

class TVTableViewCell : public TVView {
public:
    TVTableViewCell() : TVTableViewCell(TVTableViewCellStyle::Default, {}) {}
    TVTableViewCell(TVTableViewCellStyle style, std::string reuseIdentifier);
    std::string className() const override { return "TVTableViewCell"; }
    std::string dumpText() const override;
    // White unless coloured; while selected or highlighted the selection's
    // colour, and the accessory's mark at the trailing edge (the text dump
    // keeps it in the cell's text).
    std::optional<TVColor> drawnBackgroundColor() const override;
    void drawContent(TVGraphics& graphics) const override;
    // Whether the picture shows the cell selected (selected or highlighted,
    // with a selection style).
    bool showsSelection() const;
    // While its table edits with multiple selection, the cell shows the
    // selection control at its leading edge (an empty circle; filled in the
    // tint colour with a check mark while selected) and its content starts
    // after it.
    bool showsSelectionControl() const;
    // Where the content view goes in `rect` (the cell's bounds): after the
    // selection control, short of the accessory. A cell that keeps its
    // content view in a view of its own places it by this.
    TVRect contentViewFrameInRect(const TVRect& rect) const;
    // Their background colours are the selection's: the multiple-selection
    // one while the table is editing. Not subviews.
    std::shared_ptr<TVView> selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<TVView> v) { selectedBackgroundView_ = std::move(v); }
    std::shared_ptr<TVView> multipleSelectionBackgroundView() const { return multipleSelectionBackgroundView_; }
    void setMultipleSelectionBackgroundView(std::shared_ptr<TVView> v) { multipleSelectionBackgroundView_ = std::move(v); }

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    TVTableViewCellStyle style() const { return style_; }
    // Made on first use, as subviews of the content view.
    TVLabelPtr textLabel();
    TVLabelPtr detailTextLabel();
    TVImageViewPtr imageView();
    // The field of an EditableText cell (none in the other styles).
    TVTextFieldPtr editableTextField();
    std::shared_ptr<TVView> contentView() const { return contentView_; }

    TVTableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TVTableViewCellAccessoryType t) { accessoryType_ = t; }
    std::shared_ptr<TVView> accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<TVView> v);
    TVTableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TVTableViewCellSelectionStyle s) { selectionStyle_ = s; }
    // Where the separator under the cell starts and ends (none set: the table's).
    std::optional<TVEdgeInsets> separatorInset() const { return separatorInset_; }
    void setSeparatorInset(TVEdgeInsets insets) { separatorInset_ = insets; }

    bool isSelected() const { return selected_; }
    void setSelected(bool s) { setSelectedAnimated(s, false); }
    virtual void setSelectedAnimated(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlightedAnimated(bool highlighted, bool animated) { (void)animated; highlighted_ = highlighted; }
    // Sent before a reused cell is handed out again.
    virtual void prepareForReuse();
    void layoutSubviews() override;

private:
    std::string reuseIdentifier_;
    TVTableViewCellStyle style_;
    std::shared_ptr<TVView> contentView_;
    TVLabelPtr textLabel_, detailTextLabel_;
    TVImageViewPtr imageView_;
    TVTextFieldPtr editableTextField_;
    TVTableViewCellAccessoryType accessoryType_ = TVTableViewCellAccessoryType::None;
    std::shared_ptr<TVView> accessoryView_;
    TVTableViewCellSelectionStyle selectionStyle_ = TVTableViewCellSelectionStyle::Default;
    std::shared_ptr<TVView> selectedBackgroundView_, multipleSelectionBackgroundView_;
    std::optional<TVEdgeInsets> separatorInset_;
    bool selected_ = false, highlighted_ = false;
};
using TVTableViewCellPtr = std::shared_ptr<TVTableViewCell>;

class TVTableViewDataSource {
public:
    virtual ~TVTableViewDataSource() = default;
    virtual int64_t numberOfSectionsInTableView(TVTableView& tableView) { (void)tableView; return 1; }
    virtual int64_t tableViewNumberOfRowsInSection(TVTableView& tableView, int64_t section) = 0;
    // Must answer a cell; a null one is an inconsistency.
    virtual TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& tableView, const TVIndexPath& indexPath) = 0;
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(TVTableView& tableView, int64_t section) {
        (void)tableView; (void)section; return std::nullopt;
    }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(TVTableView& tableView, int64_t section) {
        (void)tableView; (void)section; return std::nullopt;
    }
};

// Rows the table will soon show (one screen beyond the visible rows, in the
// direction of the last scroll) are announced once each as they come into that reach, and
// withdrawn when they leave it without having been shown. On the main
// thread, during layout.
class TVTableViewDataSourcePrefetching {
public:
    virtual ~TVTableViewDataSourcePrefetching() = default;
    virtual void tableViewPrefetchRowsAtIndexPaths(TVTableView& tableView, const std::vector<TVIndexPath>& indexPaths) = 0;
    virtual void tableViewCancelPrefetchingForRowsAtIndexPaths(TVTableView& tableView,
                                                               const std::vector<TVIndexPath>& indexPaths) {
        (void)tableView;
        (void)indexPaths;
    }
};

class TVTableViewDelegate : public TVScrollViewDelegate {
public:
    virtual ~TVTableViewDelegate() = default;
    // Default: the table's rowHeight.
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(TVTableView& tableView, const TVIndexPath& indexPath) {
        (void)tableView; (void)indexPath; return std::nullopt;
    }
    // Answer another index path to select that one instead, none to refuse.
    // A section's header and footer heights; none: the table's own (its
    // section header height where the section has a title, else nothing).
    virtual std::optional<double> tableViewHeightForHeaderInSection(TVTableView& tableView, int64_t section) {
        (void)tableView; (void)section; return std::nullopt;
    }
    virtual std::optional<double> tableViewHeightForFooterInSection(TVTableView& tableView, int64_t section) {
        (void)tableView; (void)section; return std::nullopt;
    }
    virtual std::optional<TVIndexPath> tableViewWillSelectRowAtIndexPath(TVTableView& tableView, const TVIndexPath& indexPath) {
        (void)tableView; return indexPath;
    }
    virtual void tableViewDidSelectRowAtIndexPath(TVTableView& tableView, const TVIndexPath& indexPath) {
        (void)tableView; (void)indexPath;
    }
    // None keeps the row selected.
    virtual std::optional<TVIndexPath> tableViewWillDeselectRowAtIndexPath(TVTableView& tableView, const TVIndexPath& indexPath) {
        (void)tableView; return indexPath;
    }
    virtual void tableViewDidDeselectRowAtIndexPath(TVTableView& tableView, const TVIndexPath& indexPath) {
        (void)tableView; (void)indexPath;
    }
    virtual void tableViewWillDisplayCellForRowAtIndexPath(TVTableView& tableView, TVTableViewCell& cell, const TVIndexPath& indexPath) {
        (void)tableView; (void)cell; (void)indexPath;
    }
    virtual void tableViewDidEndDisplayingCellForRowAtIndexPath(TVTableView& tableView, TVTableViewCell& cell, const TVIndexPath& indexPath) {
        (void)tableView; (void)cell; (void)indexPath;
    }
};

class TVTableView : public TVScrollView {
public:
    using CellFactory = std::function<TVTableViewCellPtr(const std::string& reuseIdentifier)>;

    explicit TVTableView(const TVRect& frame = {}, TVTableViewStyle style = TVTableViewStyle::Plain);
    ~TVTableView() override;
    std::string className() const override { return "TVTableView"; }
    TVTableViewStyle style() const { return style_; }
    // Grouped tables stand on the grouped grey unless coloured.
    std::optional<TVColor> drawnBackgroundColor() const override;
    // A hairline under each row shown, within the cell's separator inset
    // (the default 15 points from the leading edge); grouped sections have
    // none under their last row.
    void drawAboveSubviews(TVGraphics& graphics) const override;

    // Neither is owned. A new data source is asked afresh at the next layout.
    void setDataSource(const std::shared_ptr<TVTableViewDataSource>& ds);
    std::shared_ptr<TVTableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDelegate(const std::shared_ptr<TVTableViewDelegate>& d) { delegate_ = d; }
    // Not owned.
    void setPrefetchDataSource(const std::shared_ptr<TVTableViewDataSourcePrefetching>& p);
    std::shared_ptr<TVTableViewDataSourcePrefetching> prefetchDataSource() const { return prefetchDataSource_.lock(); }
    // The rows announced and not yet shown or withdrawn.
    const std::set<TVIndexPath>& prefetchingIndexPaths() const { return prefetchReach_.waiting(); }
    std::shared_ptr<TVTableViewDelegate> delegate() const { return delegate_.lock(); }
    // The table's delegate hears of drags (unless another is set).
    std::shared_ptr<TVScrollViewDelegate> scrollDelegate() const override {
        if (auto own = TVScrollView::scrollDelegate()) return own;
        return delegate();
    }

    // Reuse. A registered factory makes cells that the queue cannot give.
    void registerClassForCellReuseIdentifier(CellFactory factory, const std::string& identifier);
    template <class Cell>
    void registerClassForCellReuseIdentifier(const std::string& identifier) {
        registerClassForCellReuseIdentifier(
            [](const std::string& id) { return std::make_shared<Cell>(TVTableViewCellStyle::Default, id); }, identifier);
    }
    // A queued cell, or a new one from the registered factory, or null.
    TVTableViewCellPtr dequeueReusableCellWithIdentifier(const std::string& identifier);
    // As above, but an identifier that nothing was registered for throws
    // TVInternalInconsistencyException.
    TVTableViewCellPtr dequeueReusableCellWithIdentifierForIndexPath(const std::string& identifier,
                                                                    const TVIndexPath& indexPath);

    // Counts as the table knows them (its snapshot).
    int64_t numberOfSections() const { return cells_.numberOfSections(); }
    int64_t numberOfRowsInSection(int64_t section) const;
    void reloadData();

    // Geometry, in content coordinates.
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double h) { estimatedRowHeight_ = h; }
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double h) { sectionHeaderHeight_ = h; setNeedsLayout(); }
    std::shared_ptr<TVView> tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<TVView> v);
    // Laid out under the last section, at its own height, across the width.
    std::shared_ptr<TVView> tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<TVView> v);
    // How much of the top the header may hide under the top inset, and
    // whether the table hides it by itself when scrolled near the top.
    double _heightForTableHeaderViewHiding() const { return headerHidingHeight_; }
    void _setHeightForTableHeaderViewHiding(double height) { headerHidingHeight_ = std::max(0.0, height); }
    bool tableHeaderViewShouldAutoHide() const { return headerAutoHide_; }
    void setTableHeaderViewShouldAutoHide(bool autoHide) { headerAutoHide_ = autoHide; }
    // Scrolls to the top with the header's hiding height scrolled under
    // the top inset (just the top without a header).
    void _scrollToTopHidingTableHeader(bool animated);
    TVRect rectForRowAtIndexPath(const TVIndexPath& indexPath);
    TVRect rectForSection(int64_t section);
    std::optional<TVIndexPath> indexPathForRowAtPoint(TVPoint contentPoint);

    // Cells in view after the last layout, top to bottom.
    std::vector<TVTableViewCellPtr> visibleCells();
    std::vector<TVIndexPath> indexPathsForVisibleRows();
    // The cell of a row in view; null otherwise.
    TVTableViewCellPtr cellForRowAtIndexPath(const TVIndexPath& indexPath);
    std::optional<TVIndexPath> indexPathForCell(const TVTableViewCell& cell) const;
    void scrollToRowAtIndexPathAtScrollPositionAnimated(const TVIndexPath& indexPath, TVTableViewScrollPosition position,
                                                         bool animated);

    // Selection. The programmatic calls do not ask the delegate;
    // userSelectRowAtIndexPath is a tap, which does.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool a);
    bool allowsMultipleSelectionDuringEditing() const { return allowsMultipleSelectionDuringEditing_; }
    void setAllowsMultipleSelectionDuringEditing(bool a) { allowsMultipleSelectionDuringEditing_ = a; }
    std::optional<TVIndexPath> indexPathForSelectedRow() const;
    std::vector<TVIndexPath> indexPathsForSelectedRows() const;
    void selectRowAtIndexPathAnimatedScrollPosition(const std::optional<TVIndexPath>& indexPath, bool animated,
                                                    TVTableViewScrollPosition position);
    void deselectRowAtIndexPathAnimated(const TVIndexPath& indexPath, bool animated);
    void userSelectRowAtIndexPath(const TVIndexPath& indexPath);
    bool isEditing() const { return editing_; }
    virtual void setEditingAnimated(bool editing, bool animated);
    // A tap while editing selects a row only when this is on (or multiple
    // selection during editing is); off unless asked, as in the toolkit.
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool a) { allowsSelectionDuringEditing_ = a; }
    // None: no hairline under the rows.
    TVTableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TVTableViewCellSeparatorStyle s) { separatorStyle_ = s; }
    // Drag and drop (tv_drop.h): whether one of this table's rows is being
    // dragged, and whether hovering springs rows open.
    bool hasActiveDrag() const { return hasActiveDrag_; }
    void setHasActiveDrag(bool d) { hasActiveDrag_ = d; }
    bool isSpringLoaded() const { return springLoaded_; }
    void setSpringLoaded(bool s) { springLoaded_ = s; }
    std::shared_ptr<TVTableViewDropDelegate> dropDelegate() const { return dropDelegate_.lock(); }
    void setDropDelegate(const std::shared_ptr<TVTableViewDropDelegate>& d) { dropDelegate_ = d; }
    // The colour of the check circles of rows selected while editing with
    // multiple selection; none: the tint colour.
    std::optional<TVColor> multiselectCheckmarkColor() const { return multiselectCheckmarkColor_; }
    void setMultiselectCheckmarkColor(std::optional<TVColor> c) { multiselectCheckmarkColor_ = c; }

    // Batch updates. Updates made between beginUpdates and endUpdates (or
    // in the block of performBatchUpdates) are applied together at the
    // outermost end. Outside a batch each call is a batch of its own.
    void beginUpdates();
    void endUpdates();
    // The completion runs (with true) on the next turn of the main run
    // loop after the batch was applied; not when the batch threw.
    void performBatchUpdatesCompletion(const std::function<void()>& updates,
                                       std::function<void(bool)> completion = {});
    void insertSections(const std::set<int64_t>& sections, TVTableViewRowAnimation animation);
    void deleteSections(const std::set<int64_t>& sections, TVTableViewRowAnimation animation);
    void reloadSections(const std::set<int64_t>& sections, TVTableViewRowAnimation animation);
    void moveSectionToSection(int64_t section, int64_t newSection);
    void insertRowsAtIndexPaths(const std::vector<TVIndexPath>& indexPaths, TVTableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<TVIndexPath>& indexPaths, TVTableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<TVIndexPath>& indexPaths, TVTableViewRowAnimation animation);
    void moveRowAtIndexPathToIndexPath(const TVIndexPath& from, const TVIndexPath& to);
    bool hasUncommittedUpdates() const { return cells_.updateDepth() > 0; }

    void layoutSubviews() override;
    void scrollViewDidScroll_() override { setNeedsLayout(); }

    // A touch that goes down and up on one row, with no control in it taking
    // the touch, selects that row as the user would.
    void touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;
    void touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;

private:
    std::optional<TVIndexPath> touchedRow_;
    void applyBatch_(const TVBatchUpdate& batch);
    TVIndexedCellsBase::ApplyBatch applier_() {
        return [this](const TVBatchUpdate& b) { applyBatch_(b); };
    }
    TVIndexedCells<TVTableViewCell>::EndDisplaying endDisplaying_();
    std::vector<int64_t> askCounts_();
    void computeGeometry_();
    TVTableViewCellPtr makeCell_(const TVIndexPath& path);
    double heightOfRow_(const TVIndexPath& path);
    void layoutCells_();
    void updatePrefetching_(const TVRect& view);
    void withdrawAllPrefetching_();
    void deselectInternal_(const TVIndexPath& path, bool notify);

    TVTableViewStyle style_;
    std::weak_ptr<TVTableViewDataSource> dataSource_;
    std::weak_ptr<TVTableViewDelegate> delegate_;
    std::weak_ptr<TVTableViewDataSourcePrefetching> prefetchDataSource_;
    TVPrefetchReach prefetchReach_;
    TVIndexedCells<TVTableViewCell> cells_;
    double rowHeight_ = 44;
    double estimatedRowHeight_ = 0;
    double sectionHeaderHeight_ = 28;
    std::shared_ptr<TVView> tableHeaderView_;
    std::shared_ptr<TVView> tableFooterView_;
    double footerTop_ = 0;
    double headerHidingHeight_ = 0;
    bool headerAutoHide_ = false;
    // Geometry of the snapshot: y of each section's header and of its rows.
    std::vector<double> sectionTop_;
    std::vector<double> headerHeight_;
    std::vector<std::vector<double>> rowTop_, rowHeights_;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    bool allowsMultipleSelectionDuringEditing_ = false;
    bool editing_ = false;
    bool hasActiveDrag_ = false;
    bool springLoaded_ = false;
    std::weak_ptr<TVTableViewDropDelegate> dropDelegate_;
    std::optional<TVColor> multiselectCheckmarkColor_;
    bool allowsSelectionDuringEditing_ = false;
    TVTableViewCellSeparatorStyle separatorStyle_ = TVTableViewCellSeparatorStyle::SingleLine;
};
using TVTableViewPtr = std::shared_ptr<TVTableView>;

// A view controller whose view is a table view it is the data source and
// delegate of.
class TVTableViewController : public TVViewController,
                              public TVTableViewDataSource,
                              public TVTableViewDelegate {
public:
    explicit TVTableViewController(TVTableViewStyle style = TVTableViewStyle::Plain) : style_(style) {}
    std::string className() const override { return "TVTableViewController"; }
    TVTableViewPtr tableView();
    void loadView() override;
    bool clearsSelectionOnViewWillAppear() const { return clearsSelectionOnViewWillAppear_; }
    void setClearsSelectionOnViewWillAppear(bool c) { clearsSelectionOnViewWillAppear_ = c; }
    void viewWillAppear(bool animated) override;
    void setEditingAnimated(bool editing, bool animated) override;
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t) override { return 0; }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView&, const TVIndexPath&) override { return nullptr; }

private:
    TVTableViewStyle style_;
    bool clearsSelectionOnViewWillAppear_ = true;
};

} // namespace tessel::tv
