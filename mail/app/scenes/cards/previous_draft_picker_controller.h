// The list a long press on compose opens: a new-message row, then every
// saved draft of every active account (read through a list model of its
// own over the drafts mailboxes). A pick starts a new message or resumes a
// draft, a swipe deletes a draft, a pull asks the servers again. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mail/app/list/mf_swipable_table_view.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_mini_mall_observer.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_activity_indicator_view.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_section_header_table_view.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

// The action block receives these as a plain int64_t, so the type system does not stop other
// numbers. A receiver compares against these values before it looks at the message, since a new
// message and a cancel concern no draft.
enum PreviousDraftPickerAction : int64_t {
    kPreviousDraftPickerActionNewMessage = 0,
    kPreviousDraftPickerActionDraft = 1,
    kPreviousDraftPickerActionCancel = 2,
};

// The drafts section's header: a caption, or a spinner while the drafts
// load. Caption changes wait 2 s after a load starts and 1 s after it ends,
// so short loads do not make it flicker.
class PreviousDraftPickerHeaderView : public tv::TVView {
public:
    explicit PreviousDraftPickerHeaderView(const tv::TVRect& frame);
    static std::shared_ptr<PreviousDraftPickerHeaderView> create(const tv::TVRect& frame);
    ~PreviousDraftPickerHeaderView() override;
    std::string className() const override { return "PreviousDraftPickerHeaderView"; }

    bool hasDrafts() const { return hasDrafts_; }
    void setHasDrafts(bool hasDrafts);
    bool isLoading() const { return loading_; }
    void setLoading(bool loading);
    bool completedFirstLoad() const { return completedFirstLoad_; }
    void updateUI();
    void layoutSubviews() override;
    const tv::TVLabelPtr& label() const { return label_; }
    const std::shared_ptr<tv::TVActivityIndicatorView>& activityIndicator() const { return indicator_; }
    // True for as long as pending_ holds a timer, so the pointer has to be reset when the timer
    // has fired or was cancelled. Otherwise a finished update still counts as pending.
    bool hasPendingUpdate() const { return pending_ != nullptr; }

private:
    void cancelPendingUpdate();

    tv::TVLabelPtr label_;
    std::shared_ptr<tv::TVActivityIndicatorView> indicator_;
    bool hasDrafts_ = false;
    bool loading_ = false;
    bool completedFirstLoad_ = false;
    // One slot for both delays, so at most one update is held here at a time. With the delays
    // given above, a load that ends after 0.5 s has its caption change due at 1.5 s, before the 2
    // s mark of its start.
    std::shared_ptr<runloop::Timer> pending_;
    // A separate heap object, so a delayed closure that copies this pointer, or a weak one to it,
    // can still test it after the view is gone. Capturing only this would leave the closure
    // nothing valid to test.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    gnd::GndObserverToken sizeObserver_ = 0;
};

class PreviousDraftPickerController : public tv::TVTableViewController,
                                      public tv::TVTableViewSectionHeaderViews,
                                      public MessageMiniMallObserver,
                                      public MFSwipableTableViewDelegate {
public:
    using ActionBlock = std::function<void(int64_t action, const mail::MFLibraryMessageRef& message)>;
    static constexpr uint64_t kListModelTag = 4;

    // The constructor is private, so instances come from here and are owned through a shared
    // pointer.
    static std::shared_ptr<PreviousDraftPickerController> init();
    ~PreviousDraftPickerController() override;
    std::string className() const override { return "PreviousDraftPickerController"; }

    // Holds one block; a second call replaces the first. Before the first call the std::function
    // is empty, and calling an empty one throws std::bad_function_call, so it needs a test before
    // use.
    void setActionBlock(ActionBlock block) { actionBlock_ = std::move(block); }
    const std::shared_ptr<MessageMiniMall>& listModel() const { return mall_; }
    // Hands out the stored pointer as it is, null included, and does not create the view.
    // headerView() returns a reference instead and therefore needs a view to exist.
    const std::shared_ptr<PreviousDraftPickerHeaderView>& headerViewIfLoaded() const { return header_; }
    // The cast gives null when the table is of another class, so callers check the result.
    std::shared_ptr<MFSwipableTableView> swipableTableView() { return std::dynamic_pointer_cast<MFSwipableTableView>(tableView()); }
    void cancel();
    void pulledToRefresh();
    double draftRowHeight() const;
    void updateContentSizeForViewInPopoverAllowShrink(bool allowShrink);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    tv::TVEdgeInsets tableViewDirectionalLayoutMargins() const;

    // Table.
    int64_t numberOfSectionsInTableView(tv::TVTableView&) override { return 2; }
    // Section 0 is the new-message row and section 1 the drafts. The number of sections is fixed
    // at two, so the drafts section stays in the table even when it has no rows.
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) override;
    std::optional<double> tableViewHeightForHeaderInSection(tv::TVTableView&, int64_t section) override;
    // The drafts section's header: their loading spinner or caption.
    std::shared_ptr<tv::TVView> tableViewViewForHeaderInSection(tv::TVTableView&, int64_t section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) override;
    bool tableViewShouldHighlightRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath);
    // Swipes.
    std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
    tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath& indexPath) override;
    // Restricts swipes to the drafts, because the new-message row in section 0 has nothing to
    // delete. The 1 has to agree with the section that transformIndexPaths() puts into its
    // results.
    bool tableViewCanEditRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath& indexPath) override {
        return indexPath.section() == 1;
    }

    // List model.
    void miniMallMessageCountWillChange(const MessageMiniMallNotification&) override;
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) override;
    void miniMallStartFetch(const MessageMiniMallNotification& notification) override;
    // Does nothing, so the end of a fetch does not reach the header through this call. The spinner
    // has to be stopped by another path.
    void miniMallFinishedFetch(const MessageMiniMallNotification&) override {}
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification&) override {}
    void miniMallDidLoadMessages(const MessageMiniMallNotification&) override;
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification&) override {}
    void miniMallDidFinishSearch(const MessageMiniMallNotification&) override {}

    // The same rows in the drafts section.
    static std::vector<tv::TVIndexPath> transformIndexPaths(const std::set<tv::TVIndexPath>& indexPaths);

private:
    PreviousDraftPickerController() : tv::TVTableViewController(tv::TVTableViewStyle::Grouped) {}
    // The untyped pointer serves as an identity to compare with; it cannot be dereferenced without
    // a cast.
    void monitorActivityDidEnd(const void* monitor);
    void updateHeaderViewDraftsState();
    PreviousDraftPickerHeaderView& headerView();

    ActionBlock actionBlock_;
    std::shared_ptr<MessageMiniMall> mall_;
    std::shared_ptr<PreviousDraftPickerHeaderView> header_;
    // Kept so that the registrations can be undone later; a lost token leaves no handle on its
    // observer.
    std::vector<gnd::GndObserverToken> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessel::quillon
