// A table whose rows can be swiped sideways to reveal actions, through its
// swipe action UI configurator; a destructive action closes the row with a
// red scan line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/list/mf_swipable_table_view_cell.h"
#include "mail/app/conversation/mf_swipe_handler.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_section_header_table_view.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MFSwipableTableView;

// Optional questions of the table's delegate (and, for editing, its data source).
class MFSwipableTableViewDelegate {
public:
    virtual ~MFSwipableTableViewDelegate() = default;
    // None: not implemented.
    virtual std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
    tableViewLeadingSwipeActionsForRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath&) { return std::nullopt; }
    virtual std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
    tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath&) { return std::nullopt; }
    virtual std::optional<double> leadingMarginPaddingWhenEditingInTableView(MFSwipableTableView&) { return std::nullopt; }
    virtual void tableViewWillBeginEditingRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath&) {}
    virtual void tableViewDidEndEditingRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath&) {}
    // Asked of the data source; YES when it does not answer.
    virtual bool tableViewCanEditRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath&) { return true; }
};

// Two red lines at the top and bottom of a row being removed; they close
// into one.
class _MFSwipableTableViewCellDeleteScanlineView : public tv::TVView {
public:
    explicit _MFSwipableTableViewCellDeleteScanlineView(const tv::TVRect& frame);
    std::string className() const override { return "_MFSwipableTableViewCellDeleteScanlineView"; }
    void setDeleteLineColor(const tv::TVColor& color);
    void layoutSubviews() override;
    const std::shared_ptr<tv::TVView>& topLine() const { return topLine_; }
    const std::shared_ptr<tv::TVView>& bottomLine() const { return bottomLine_; }

private:
    std::shared_ptr<tv::TVView> bottomLineWrapper_, topLine_, bottomLine_;
};

// Section headers come from the delegate (a thread list's banner).
class MFSwipableTableView : public tv::TVSectionHeaderTableView, public MFSwipeActionHost {
public:
    explicit MFSwipableTableView(const tv::TVRect& frame = {}, tv::TVTableViewStyle style = tv::TVTableViewStyle::Plain);
    ~MFSwipableTableView() override;
    std::string className() const override { return "MFSwipableTableView"; }

    MFSwipeActionUIConfigurator& configurator();
    void setSwipedIndexPathAnimatedCompletion(const std::optional<tv::TVIndexPath>& indexPath, bool animated,
                                              std::function<void()> completion);
    void resetSwipedIndexPathAnimatedWithCompletion(bool animated, std::function<void()> completion);
    std::optional<tv::TVIndexPath> deleteConfirmationIndexPath();
    void updateSwipeConfiguration();
    void setEditingAnimated(bool editing, bool animated) override;
    // A new text size measures the separators again for the current editing state.
    void _contentSizeCategoryChanged();
    void setContentUnavailableTitleAnimated(const std::optional<std::string>& title, bool animated);
    void layoutSubviews() override;
    void safeAreaInsetsDidChange();
    const std::shared_ptr<_MFSwipableTableViewCellDeleteScanlineView>& deleteScanLineView() const { return deleteScanLineView_; }
    const std::shared_ptr<tv::TVLabel>& noContentView() const { return noContentView_; }
    // The rows' separator inset.
    tv::TVEdgeInsets separatorInset() const { return separatorInset_; }
    // Automatic horizontal edge insets of mail lists.
    static tv::TVEdgeInsets MFAutomaticHorizontalEdgeInsets();

    // Host.
    std::shared_ptr<tv::TVView> gestureRecognizerView() override;
    std::shared_ptr<tv::TVView> itemContainerView() override;
    std::shared_ptr<tv::TVView> viewForItemAtIndexPath(const tv::TVIndexPath& indexPath) override;
    std::optional<tv::TVIndexPath> indexPathForTouchLocation(tv::TVPoint location) override;
    std::vector<std::shared_ptr<MFSwipeAction>> leadingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) override;
    std::vector<std::shared_ptr<MFSwipeAction>> trailingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) override;
    void animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(const std::shared_ptr<MFSwipeAction>& action,
                                                                     const tv::TVIndexPath& indexPath,
                                                                     const MFSwipeInfo& info,
                                                                     std::function<void(bool)> completion) override;
    bool swipeMayBeginForItemAtIndexPath(const tv::TVIndexPath& p) override;
    void swipeWillBeginForItemAtIndexPath(const tv::TVIndexPath& p) override;
    void swipeDidEndForItemAtIndexPath(const tv::TVIndexPath& p) override;

    // The delay before the last removal's animation started (tests).
    double lastRemovalDelay() const { return lastRemovalDelay_; }

protected:
    void boundsSizeDidChange_(tv::TVSize oldSize) override;

private:
    MFSwipableTableViewDelegate* swipeDelegate() const;
    void _updateSeparatorInsetEditing(bool editing);

    std::shared_ptr<_MFSwipableTableViewCellDeleteScanlineView> deleteScanLineView_;
    std::shared_ptr<tv::TVLabel> noContentView_;
    std::unique_ptr<MFSwipeActionUIConfigurator> configurator_;
    tv::TVEdgeInsets previousSafeAreaInsets_;
    tv::TVEdgeInsets separatorInset_;
    double lastRemovalDelay_ = 0;
    gnd::GndObserverToken contentSizeObserver_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace tessel::quillon
