/*
 * Gives a table rows that open sideways to show actions, a closing animation for a removed row and
 * a centred message for an empty table. The table hosts its swipe configurator, which asks it for
 * gesture views, rows and actions; the table passes the questions about actions and editing to its
 * delegate or data source when they implement the swipable interface. The configurator is created
 * in the constructor but set up only on later access, since that needs the table to be held by a
 * shared pointer.
 */
#include "mail/app/list/mf_swipable_table_view.h"

#include <cmath>

#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {

namespace {
// Tolerance for comparing widths, insets and velocities, so that rounding noise does not count as
// a change.
constexpr double kSingleFloatEpsilon = 1.1920929e-7;
}

// ---- Scan line ----

_MFSwipableTableViewCellDeleteScanlineView::_MFSwipableTableViewCellDeleteScanlineView(const tv::TVRect& frame)
    : tv::TVView(frame) {
    const double w = frame.width(), h = frame.height();
    topLine_ = std::make_shared<tv::TVView>(tv::TVRect(0, 0, w, 1));
    bottomLineWrapper_ = std::make_shared<tv::TVView>(bounds());
    // Clips the bottom line to the view's height while the view is being collapsed.
    bottomLineWrapper_->setClipsToBounds(true);
    bottomLine_ = std::make_shared<tv::TVView>(tv::TVRect(0, h - 1, w, 1));
    topLine_->setBackgroundColor(TVColorQuillon::systemRedColor());
    bottomLine_->setBackgroundColor(TVColorQuillon::systemRedColor());
}

void _MFSwipableTableViewCellDeleteScanlineView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    // Subviews join once the view is held by a shared pointer.
    if (!topLine_->superview()) {
        addSubview(topLine_);
        addSubview(bottomLineWrapper_);
        bottomLineWrapper_->addSubview(bottomLine_);
    }
    const tv::TVRect b = bounds();
    bottomLineWrapper_->setFrame(b);
    topLine_->setFrame(tv::TVRect(0, 0, b.width(), 1));
    // At height 60 the bottom line sits at 59; at height 1 both lines fall on y = 0 and show as
    // one.
    bottomLine_->setFrame(tv::TVRect(0, b.height() - 1, b.width(), 1));
}

void _MFSwipableTableViewCellDeleteScanlineView::setDeleteLineColor(const tv::TVColor& color) {
    topLine_->setBackgroundColor(color);
    bottomLine_->setBackgroundColor(color);
}

// ---- Table ----

MFSwipableTableView::MFSwipableTableView(const tv::TVRect& frame, tv::TVTableViewStyle style)
    : tv::TVSectionHeaderTableView(frame, style) {
    configurator_ = std::make_unique<MFSwipeActionUIConfigurator>(this, 0);
    deleteScanLineView_ = std::make_shared<_MFSwipableTableViewCellDeleteScanlineView>(tv::TVRect());
    deleteScanLineView_->setAlpha(0);
    separatorInset_ = MFAutomaticHorizontalEdgeInsets();
    // The observer holds a token of the table's life, never the table.
    std::weak_ptr<void> alive = life_;
    contentSizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, dispatch::Queue::main(),
        [this, alive](const gnd::GndNotification&) {
            if (alive.lock()) _contentSizeCategoryChanged();
        });
}

MFSwipableTableView::~MFSwipableTableView() {
    // The centre holds a block that captures the table, so the registration must end with it.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(contentSizeObserver_);
}

void MFSwipableTableView::_contentSizeCategoryChanged() { _updateSeparatorInsetEditing(isEditing()); }

tv::TVEdgeInsets MFSwipableTableView::MFAutomaticHorizontalEdgeInsets() { return {0, 16, 0, 0}; }

MFSwipeActionUIConfigurator& MFSwipableTableView::configurator() {
    // The handler's recognizers go on this view, which must be shared by then.
    configurator_->setUp();
    return *configurator_;
}

// Null when there is no delegate or it lacks the swipable interface; the callers then fall back to
// no actions, no notice or a zero margin.
MFSwipableTableViewDelegate* MFSwipableTableView::swipeDelegate() const {
    return dynamic_cast<MFSwipableTableViewDelegate*>(delegate().get());
}

void MFSwipableTableView::layoutSubviews() {
    // Called for its effect: layout sets the configurator up if nothing has asked for it before.
    configurator();
    tv::TVSectionHeaderTableView::layoutSubviews();
    // The message view covers the top inset as well: an inset of 64 puts it at y = -64.
    if (noContentView_)
        noContentView_->setFrame(tv::TVRect(0, -contentInset().top, bounds().width(), bounds().height()));
}

void MFSwipableTableView::boundsSizeDidChange_(tv::TVSize oldSize) {
    tv::TVTableView::boundsSizeDidChange_(oldSize);
    // A change of height alone leaves the swipe configuration as it is.
    if (std::abs(bounds().width() - oldSize.width) >= kSingleFloatEpsilon) updateSwipeConfiguration();
}

void MFSwipableTableView::safeAreaInsetsDidChange() {
    auto insets = safeAreaInsets();
    // The stored insets move only when a side inset differs, so small drifts add up against the
    // last applied value.
    if (std::abs(insets.left - previousSafeAreaInsets_.left) >= kSingleFloatEpsilon ||
        std::abs(insets.right - previousSafeAreaInsets_.right) >= kSingleFloatEpsilon) {
        updateSwipeConfiguration();
        previousSafeAreaInsets_ = insets;
    }
}

void MFSwipableTableView::setSwipedIndexPathAnimatedCompletion(const std::optional<tv::TVIndexPath>& indexPath,
                                                               bool animated, std::function<void()> completion) {
    // The finished flag is dropped, so the completion cannot tell an interrupted animation from a
    // full one; it may be null.
    configurator().setSwipedIndexPathAnimatedCompletion(indexPath, animated, [completion](bool) {
        if (completion) completion();
    });
}


void MFSwipableTableView::resetSwipedIndexPathAnimatedWithCompletion(bool animated, std::function<void()> completion) {
    // No index path means that no row is to be open, which closes the current one.
    setSwipedIndexPathAnimatedCompletion(std::nullopt, animated, std::move(completion));
}

std::optional<tv::TVIndexPath> MFSwipableTableView::deleteConfirmationIndexPath() { return configurator().swipedIndexPath(); }

void MFSwipableTableView::updateSwipeConfiguration() {
    // Uses the member, not configurator(), so that a size or inset change before the table is
    // shared does not run setUp().
    if (configurator_) configurator_->updateConfiguration();
}

void MFSwipableTableView::setEditingAnimated(bool editing, bool animated) {
    tv::TVTableView::setEditingAnimated(editing, animated);
    // A change of editing closes an open row, and swipeMayBeginForItemAtIndexPath refuses new
    // swipes while editing lasts.
    setSwipedIndexPathAnimatedCompletion(std::nullopt, animated, nullptr);
    if (animated) tv::TVView::animateWithDuration(0.3, [this, editing] { _updateSeparatorInsetEditing(editing); });
    else _updateSeparatorInsetEditing(editing);
}

void MFSwipableTableView::_updateSeparatorInsetEditing(bool editing) {
    const auto automatic = MFAutomaticHorizontalEdgeInsets();
    double leading = automatic.left;
    if (editing) {
        auto* d = swipeDelegate();
        // A delegate that names no margin gives 0 while editing, not the automatic 16.
        leading = d ? d->leadingMarginPaddingWhenEditingInTableView(*this).value_or(0) : 0;
    }
    // A row that runs its separator edge to edge (inset exactly zero) keeps it.
    for (const auto& cell : visibleCells())
        if (cell && !(cell->separatorInset() && *cell->separatorInset() == tv::TVEdgeInsets{})) cell->setSeparatorInset(automatic);
    // The scan line of a removal starts at this left inset.
    separatorInset_ = {automatic.top, leading, automatic.bottom, automatic.right};
}

void MFSwipableTableView::setContentUnavailableTitleAnimated(const std::optional<std::string>& title, bool animated) {
    if (title && !title->empty()) {
        if (noContentView_) {
            // A message already shown only changes its text, without a second fade.
            noContentView_->setText(*title);
            return;
        }
        noContentView_ = std::make_shared<tv::TVLabel>(bounds());
        noContentView_->setText(*title);
        noContentView_->setTextAlignment(tv::TVTextAlignment::Center);
        noContentView_->setUserInteractionEnabled(false);
        noContentView_->setBackgroundColor(tv::TVColor::whiteColor());
        noContentView_->setAlpha(animated ? 0 : 1);
        insertSubviewAtIndex(noContentView_, 0);
        setSeparatorStyle(tv::TVTableViewCellSeparatorStyle::None);
        if (animated) {
            auto view = noContentView_;
            tv::TVView::animateWithDuration(0.25, [view] { view->setAlpha(1); });
        }
        setNeedsLayout();
        return;
    }
    if (!noContentView_) return;
    setSeparatorStyle(tv::TVTableViewCellSeparatorStyle::SingleLine);
    auto view = noContentView_;
    // Let go of at once, so a title set during the fade makes a new view; the closures keep the
    // old one until it is removed.
    noContentView_.reset();
    if (animated) {
        tv::TVView::animateWithDuration(0.25, [view] { view->setAlpha(0); }, [view](bool) { view->removeFromSuperview(); });
    } else {
        view->setAlpha(0);
        view->removeFromSuperview();
    }
}

// ---- Host ----

// TouchViews' table has no inner wrapper view: the table takes the pan.
std::shared_ptr<tv::TVView> MFSwipableTableView::gestureRecognizerView() {
    // shared_from_this() throws unless a shared pointer already owns the table, hence the late
    // setUp().
    return std::static_pointer_cast<tv::TVView>(shared_from_this());
}

std::shared_ptr<tv::TVView> MFSwipableTableView::itemContainerView() { return gestureRecognizerView(); }

std::shared_ptr<tv::TVView> MFSwipableTableView::viewForItemAtIndexPath(const tv::TVIndexPath& indexPath) {
    // A row without a cell, or with a cell of another class, gives null.
    auto cell = std::dynamic_pointer_cast<MFSwipableTableViewCell>(cellForRowAtIndexPath(indexPath));
    return cell ? cell->contentWrapperView() : nullptr;
}

std::optional<tv::TVIndexPath> MFSwipableTableView::indexPathForTouchLocation(tv::TVPoint location) {
    return indexPathForRowAtPoint(location);
}

std::vector<std::shared_ptr<MFSwipeAction>> MFSwipableTableView::leadingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) {
    auto* d = swipeDelegate();
    if (!d) return {};
    return d->tableViewLeadingSwipeActionsForRowAtIndexPath(*this, p).value_or(std::vector<std::shared_ptr<MFSwipeAction>>{});
}

std::vector<std::shared_ptr<MFSwipeAction>> MFSwipableTableView::trailingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) {
    auto* d = swipeDelegate();
    if (!d) return {};
    return d->tableViewTrailingSwipeActionsForRowAtIndexPath(*this, p).value_or(std::vector<std::shared_ptr<MFSwipeAction>>{});
}

bool MFSwipableTableView::swipeMayBeginForItemAtIndexPath(const tv::TVIndexPath& p) {
    // The data source is asked here, not the delegate; one without the interface leaves its rows
    // swipeable outside editing.
    auto* ds = dynamic_cast<MFSwipableTableViewDelegate*>(dataSource().get());
    const bool canEdit = ds ? ds->tableViewCanEditRowAtIndexPath(*this, p) : true;
    return canEdit && !isEditing();
}

void MFSwipableTableView::swipeWillBeginForItemAtIndexPath(const tv::TVIndexPath& p) {
    if (auto* d = swipeDelegate()) d->tableViewWillBeginEditingRowAtIndexPath(*this, p);
}

void MFSwipableTableView::swipeDidEndForItemAtIndexPath(const tv::TVIndexPath& p) {
    if (auto* d = swipeDelegate()) d->tableViewDidEndEditingRowAtIndexPath(*this, p);
}

void MFSwipableTableView::animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(
    const std::shared_ptr<MFSwipeAction>& action, const tv::TVIndexPath& indexPath, const MFSwipeInfo& info,
    std::function<void(bool)> completion) {
    auto cell = std::dynamic_pointer_cast<MFSwipableTableViewCell>(cellForRowAtIndexPath(indexPath));
    if (!cell) return;
    const tv::TVRect rect = rectForRowAtIndexPath(indexPath);
    // One device pixel in points, 0.5 at scale 2.
    const double s = 1 / tv::TVScreen::mainScreen().scale();
    addSubview(deleteScanLineView_);
    // At scale 2, a row at y 100 and 60 high gives a view from 99.5 to 158.5, with its two lines
    // near the row's edges.
    deleteScanLineView_->setFrame(tv::TVRect(separatorInset_.left, rect.minY() - s, rect.width(), rect.height() - 1));
    deleteScanLineView_->layoutIfNeeded();
    if (action) deleteScanLineView_->setDeleteLineColor(action->color());
    // The order counts: the row above comes forward, the scan line goes over it, and the closing
    // row drops behind its siblings.
    if (auto parent = cell->superview()) {
        if (indexPath.row() > 0)
            if (auto above = cellForRowAtIndexPath(tv::TVIndexPath::indexPathForRowInSection(indexPath.row() - 1, indexPath.section())))
                parent->bringSubviewToFront(above.get());
        bringSubviewToFront(deleteScanLineView_.get());
        parent->sendSubviewToBack(cell.get());
    }
    setUserInteractionEnabled(false);
    // Keeps the cell's subviews at their size while its height shrinks to zero.
    cell->setAutoresizesSubviews(false);
    // A row released with speed closes at once; one at rest waits 0.08 seconds. The scan line uses
    // the same delay to stay in step.
    lastRemovalDelay_ = std::abs(info.initialVelocity) > kSingleFloatEpsilon ? 0 : 0.08;
    std::weak_ptr<tv::TVView> weakSelf = std::static_pointer_cast<tv::TVView>(shared_from_this());
    std::weak_ptr<MFSwipableTableViewCell> weakCell = cell;
    tv::TVView::animateWithDurationDelayOptions(
        0.4, lastRemovalDelay_, 0,
        [weakCell] {
            // The row closes to nothing.
            if (auto c = weakCell.lock()) c->setFrame(tv::TVRect(c->frame().origin, {c->frame().width(), 0}));
        },
        [weakSelf, weakCell, completion](bool finished) {
            // The weak references let the table and the cell go during the animation; the
            // completion still runs and gets the finished flag.
            if (auto t = weakSelf.lock()) t->setUserInteractionEnabled(true);
            if (auto c = weakCell.lock()) c->setAutoresizesSubviews(true);
            if (completion) completion(finished);
        });
    auto scan = deleteScanLineView_;
    tv::TVView::animateWithDurationDelayOptions(
        0.4, lastRemovalDelay_, 0,
        [scan, rect, s] {
            scan->setAlpha(1);
            // Collapses to height 1 at the row's top edge, so the two lines meet there as the row
            // closes.
            scan->setFrame(tv::TVRect(0, rect.minY() - s, 2 * rect.width(), 1));
            scan->layoutIfNeeded();
        },
        [scan](bool finished) {
            // An interrupted animation removes the lines at once; otherwise they fade for half a
            // second first.
            if (!finished) {
                scan->removeFromSuperview();
                return;
            }
            tv::TVView::animateWithDurationDelayOptions(0.5, 0, 0, [scan] { scan->setAlpha(0); },
                                                         [scan](bool) { scan->removeFromSuperview(); });
        });
}

} // namespace tessel::quillon
