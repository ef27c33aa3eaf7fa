/*
 * Shows a table that offers a new message in its first section and the drafts of the active
 * accounts in its second, and reports the choice or a cancel through actionBlock_. Row counts and
 * cell contents are read from the mall on demand, and the mall's notifications drive row updates,
 * the header's state and the popover's height. The mall numbers its messages in section 0 while
 * the table shows them in section 1, so index paths are converted at each crossing. Blocks handed
 * to timers, controls and the notification center hold a weak reference to alive_ and do nothing
 * once it is gone.
 */
#include "mail/app/scenes/cards/previous_draft_picker_controller.h"

#include <algorithm>
#include <cctype>

#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_address_atom.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

constexpr const char* kNewMessageCellIdentifier = "Cell";
constexpr const char* kDraftCellIdentifier = "DraftCell";
// The fetch's activity monitor reports its end under this name.
constexpr const char* kMonitoredActivityEnded = "MonitoredActivityEnded";
constexpr double kHeaderHeight = 36;
constexpr double kOtherHeaderHeight = 20;
constexpr double kNewMessageRowHeight = 44;
constexpr double kPopoverShrink = 62;
// The triage statistics' codes of this screen and of a swipe.
constexpr int32_t kDraftPickerInView = 6;
constexpr int32_t kSwipeGesture = 2;
constexpr double kCaptionDelayLoading = 2.0;
constexpr double kCaptionDelayIdle = 1.0;

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative values, which bytes outside ASCII have where char is signed.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// ---- Header ------------------------------------------------------------------------------------

PreviousDraftPickerHeaderView::PreviousDraftPickerHeaderView(const tv::TVRect& frame)
    : tv::TVView(frame),
      label_(std::make_shared<tv::TVLabel>()),
      indicator_(std::make_shared<tv::TVActivityIndicatorView>(tv::TVActivityIndicatorViewStyle::Gray)) {
    setPreservesSuperviewLayoutMargins(true);
    label_->setTextColor(tv::TVColor::colorWithRedGreenBlueAlpha(0.56, 0.56, 0.58, 1));
    label_->setBackgroundColor(tv::TVColor::clearColor());
    indicator_->setHidesWhenStopped(true);
}

// Does the part of the setup that needs the header to be shared already, such as adding its
// subviews. The first updateUI finds neither drafts nor a load, so a new header starts with the
// spinner.
std::shared_ptr<PreviousDraftPickerHeaderView> PreviousDraftPickerHeaderView::create(const tv::TVRect& frame) {
    auto header = std::make_shared<PreviousDraftPickerHeaderView>(frame);
    header->addSubview(header->label_);
    header->addSubview(header->indicator_);
    header->layoutSubviews();
    header->updateUI();
    // The block must not own the header, or the observer would keep it from being destroyed and
    // the destructor would not get to remove that observer. It tests whether alive_ still exists,
    // not the bool's value.
    std::weak_ptr<bool> alive = header->alive_;
    auto* raw = header.get();
    header->sizeObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, dispatch::Queue::main(), [alive, raw](const gnd::GndNotification&) {
            if (alive.lock()) raw->updateUI();
        });
    return header;
}

PreviousDraftPickerHeaderView::~PreviousDraftPickerHeaderView() {
    *alive_ = false;
    cancelPendingUpdate();
    if (sizeObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(sizeObserver_);
}

// The spinner is centered on the label's frame and not on the view, so uneven margins move both
// together. With a width of 320 and margins of 16 the label spans 16 to 304 and the spinner sits
// at x 160, y 17.5.
void PreviousDraftPickerHeaderView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const auto b = bounds();
    const auto m = layoutMargins();
    const tv::TVRect frame{b.origin.x + m.left, b.origin.y, b.size.width - m.left - m.right, 35};
    label_->setFrame(frame);
    indicator_->setCenter({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
}

// An unchanged value must return early: updateUI cancels the waiting caption change, so a repeated
// call would cut its delay short.
void PreviousDraftPickerHeaderView::setHasDrafts(bool hasDrafts) {
    if (hasDrafts == hasDrafts_) return;
    hasDrafts_ = hasDrafts;
    updateUI();
}

void PreviousDraftPickerHeaderView::cancelPendingUpdate() {
    if (pending_) pending_->invalidate();
    pending_.reset();
}

// Changes the state at once but the caption only after a delay, so that short loads don't make the
// header flicker. Each change replaces the waiting timer: a load that starts at 0 s and ends at
// 0.5 s drops the update due at 2 s and draws once, at 1.5 s, already in the idle state.
void PreviousDraftPickerHeaderView::setLoading(bool loading) {
    if (loading == loading_) return;
    loading_ = loading;
    // Set as the first load starts, not as it ends. updateUI reads it together with !loading_, and
    // the two mean that a load has begun and is over; until then an empty list is not reported as
    // having no drafts.
    if (loading && !completedFirstLoad_) completedFirstLoad_ = true;
    cancelPendingUpdate();
    std::weak_ptr<bool> alive = alive_;
    const double delay = loading ? kCaptionDelayLoading : kCaptionDelayIdle;
    pending_ = runloop::Timer::create(
        runloop::Clock::now() + std::chrono::duration_cast<runloop::Clock::duration>(std::chrono::duration<double>(delay)),
        runloop::Duration::zero(), [this, alive](runloop::Timer&) {
            if (!alive.lock()) return;
            pending_.reset();
            updateUI();
        });
    runloop::RunLoop::main().addTimer(pending_, runloop::kCommonModes);
}

// Draws the current state right away and drops any waiting update, which would only draw the same
// again. Drafts take priority over loading, so a refresh of a list that has drafts keeps its title
// and shows no spinner here.
void PreviousDraftPickerHeaderView::updateUI() {
    cancelPendingUpdate();
    if (hasDrafts_) {
        label_->setText(upper(MFLocalizedString("PREVIOUS_DRAFT_PICKER_PREVIOUS_DRAFTS")));
        label_->setTextAlignment(tv::TVTextAlignment::Natural);
        label_->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline1));
        indicator_->stopAnimating();
    } else if (!loading_ && completedFirstLoad_) {
        label_->setText(MFLocalizedString("PREVIOUS_DRAFT_PICKER_NO_DRAFTS"));
        label_->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote));
        label_->setTextAlignment(tv::TVTextAlignment::Center);
        indicator_->stopAnimating();
    } else {
        // Reached with no drafts while a load runs or before the first one. The text is cleared
        // because the spinner sits in the middle of the label.
        label_->setText("");
        indicator_->startAnimating();
    }
}

// ---- Controller --------------------------------------------------------------------------------

std::shared_ptr<PreviousDraftPickerController> PreviousDraftPickerController::init() {
    auto picker = std::shared_ptr<PreviousDraftPickerController>(new PreviousDraftPickerController());
    // The mall gets a plain pointer to the picker as its observer, so the mall does not keep the
    // picker alive. The destructor empties the mall's sources before the picker goes away.
    picker->mall_ = MessageMiniMall::initWithObserverTag(picker.get(), kListModelTag);
    for (const auto& account : mail::MailAccount::activeAccounts()) {
        // An account without a drafts mailbox is skipped: none is made for it.
        auto drafts = account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeDrafts, false);
        if (!drafts) continue;
        if (auto source = MailboxSource::initWithMailbox(drafts)) picker->mall_->addSource(source);
    }
    // The table is in place before viewDidLoad runs.
    picker->loadViewIfNeeded();
    std::weak_ptr<bool> alive = picker->alive_;
    auto* raw = picker.get();
    picker->observers_.push_back(gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVContentSizeCategoryDidChangeNotification, nullptr, dispatch::Queue::main(), [alive, raw](const gnd::GndNotification&) {
            if (!alive.lock()) return;
            // The cached layout was measured with the old text size, so it has to go before the
            // reload asks for the rows again.
            MailboxContentViewCell::invalidateCachedLayoutInformation();
            if (auto table = raw->tableView()) table->reloadData();
        }));
    return picker;
}

// Two kinds of observers are removed: those kept as tokens in observers_, and those that
// miniMallStartFetch registers with the picker itself as the observer.
PreviousDraftPickerController::~PreviousDraftPickerController() {
    *alive_ = false;
    for (auto token : observers_) gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (mall_) mall_->removeAllSources();
}

void PreviousDraftPickerController::loadView() {
    auto table = std::make_shared<MFSwipableTableView>(tv::TVScreen::mainScreen().bounds(), tv::TVTableViewStyle::Grouped);
    // The picker is its own table's data source and delegate, passed as shared pointers. init
    // therefore loads the view only after a shared_ptr holds the picker.
    auto self = sharedController();
    table->setDataSource(std::dynamic_pointer_cast<tv::TVTableViewDataSource>(self));
    table->setDelegate(std::dynamic_pointer_cast<tv::TVTableViewDelegate>(self));
    table->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    setView(table);
}

void PreviousDraftPickerController::viewDidLoad() {
    tv::TVTableViewController::viewDidLoad();
    setTitle(MFLocalizedString("PREVIOUS_DRAFT_PICKER_TITLE"));
    std::weak_ptr<bool> alive = alive_;
    navigationItem()->setRightBarButtonItem(tv::TVBarButtonItem::itemWithBarButtonSystemItem(
        tv::TVBarButtonSystemItem::Cancel, [this, alive](tv::TVBarButtonItem&) {
            if (alive.lock()) cancel();
        }));
    auto refresh = std::make_shared<tv::TVRefreshControl>();
    refresh->addTargetActionForControlEvents([this, alive](tv::TVControl&, const tv::TVEvent*) {
        if (alive.lock()) pulledToRefresh();
    }, tv::TVControlEventValueChanged);
    tableView()->setRefreshControl(refresh);
    tableView()->reloadData();
    // The first sizing may shrink the popover; later count changes pass false and can only keep or
    // raise its height.
    updateContentSizeForViewInPopoverAllowShrink(true);
}

void PreviousDraftPickerController::viewDidAppear(bool animated) {
    tv::TVTableViewController::viewDidAppear(animated);
    mf_updateAlertSuppressionContextsForReason(*this, "showed previous drafts picker");
    // This check is started by the screen and not by the user, hence the false for a user refresh;
    // pulledToRefresh makes the same call with true.
    if (mall_) mall_->checkForNewMailAndNotifyOnFailureUserRefresh(false, false);
}

tv::TVEdgeInsets PreviousDraftPickerController::tableViewDirectionalLayoutMargins() const {
    auto margins = systemMinimumLayoutMargins();
    // Large text needs the width more than the alignment with the back
    // button's text.
    if (compose::MFAccessibilityLargeTextEnabled()) return margins;
    // The drafts line up with the back button's text.
    margins.left += mf_leadingEdgeToBackButtonText(*this);
    margins.bottom = 0;
    return margins;
}

void PreviousDraftPickerController::viewDidLayoutSubviews() {
    tv::TVTableViewController::viewDidLayoutSubviews();
    const auto margins = tableViewDirectionalLayoutMargins();
    // Margins are set only when they differ, since setting them during layout may ask for another
    // layout pass.
    if (auto table = tableView(); table && !(table->layoutMargins() == margins)) table->setLayoutMargins(margins);
}

void PreviousDraftPickerController::viewWillDisappear(bool animated) {
    tv::TVTableViewController::viewWillDisappear(animated);
    if (auto refresh = tableView()->refreshControl()) refresh->endRefreshing();
}

void PreviousDraftPickerController::pulledToRefresh() {
    if (mall_) mall_->checkForNewMailAndNotifyOnFailureUserRefresh(false, true);
}

void PreviousDraftPickerController::cancel() {
    if (actionBlock_) actionBlock_(kPreviousDraftPickerActionCancel, nullptr);
}

double PreviousDraftPickerController::draftRowHeight() const { return MailboxContentViewCell::defaultRowHeight(); }

// Derives the popover's height from the table's content and adds room for missing drafts. With a
// content height of 300, rows of 80 and no drafts, a shrinking call gives 300 - 62 + 160 = 398.
// With three drafts the added term is negative and the inner max ignores it.
void PreviousDraftPickerController::updateContentSizeForViewInPopoverAllowShrink(bool allowShrink) {
    auto table = tableView();
    if (!table) return;
    double h = table->contentSize().height;
    if (allowShrink) h -= kPopoverShrink;
    const double n = static_cast<double>(tableViewNumberOfRowsInSection(*table, 1));
    // Room for at least two drafts.
    h = std::max(h, h + draftRowHeight() * (2 - n));
    // Without shrinking, the current height is the floor, so the popover does not get shorter as
    // drafts disappear.
    if (!allowShrink) h = std::max(h, preferredContentSize().height);
    // Nothing is set until the popover has a width, because this method only ever changes the
    // height.
    if (h > 0 && preferredContentSize().width > 0) setPreferredContentSize({preferredContentSize().width, h});
}

int64_t PreviousDraftPickerController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) {
    if (section == 0) return 1;
    // This is the mall's live count, so a batch update must insert and delete as many rows as the
    // count has changed by.
    if (section == 1) return mall_ ? static_cast<int64_t>(mall_->messageCount()) : 0;
    return 0;
}

std::optional<double> PreviousDraftPickerController::tableViewHeightForHeaderInSection(tv::TVTableView&, int64_t section) {
    return section == 1 ? kHeaderHeight : kOtherHeaderHeight;
}

// Makes the header on first use, either for the table or because a fetch starts before the table
// asks for it. header_ must be assigned before updateHeaderViewDraftsState, which does nothing
// without it.
PreviousDraftPickerHeaderView& PreviousDraftPickerController::headerView() {
    if (!header_) {
        header_ = PreviousDraftPickerHeaderView::create({0, 0, 320, kHeaderHeight});
        updateHeaderViewDraftsState();
    }
    return *header_;
}

std::shared_ptr<tv::TVView> PreviousDraftPickerController::tableViewViewForHeaderInSection(tv::TVTableView&, int64_t section) {
    if (section != 1) return nullptr;
    // The same header is returned after each reload, so its loading state and waiting caption
    // survive.
    headerView();
    return header_;
}

std::optional<double> PreviousDraftPickerController::tableViewHeightForRowAtIndexPath(tv::TVTableView&,
                                                                                     const tv::TVIndexPath& indexPath) {
    if (indexPath.section() == 1) return draftRowHeight();
    // Large text may need more than one line's height.
    return compose::MFAccessibilityLargeTextEnabled() ? tv::TVTableViewAutomaticDimension : kNewMessageRowHeight;
}

tv::TVTableViewCellPtr PreviousDraftPickerController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                   const tv::TVIndexPath& indexPath) {
    if (indexPath.section() == 0) {
        auto cell = table.dequeueReusableCellWithIdentifier(kNewMessageCellIdentifier);
        if (!cell) cell = std::make_shared<tv::TVTableViewCell>(tv::TVTableViewCellStyle::Default, kNewMessageCellIdentifier);
        cell->textLabel()->setText(MFLocalizedString("PREVIOUS_DRAFT_PICKER_NEW_MESSAGE"));
        cell->textLabel()->setTextAlignment(tv::TVTextAlignment::Center);
        cell->textLabel()->setTextColor(TVColorQuillon::mailInteractiveColor());
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(table.dequeueReusableCellWithIdentifier(kDraftCellIdentifier));
    if (!cell) cell = std::make_shared<MailboxContentViewCell>(kDraftCellIdentifier);
    // Converts the table's section 1 to the mall's section 0; the row number stays the same.
    const auto row = tv::TVIndexPath::indexPathForRowInSection(indexPath.row(), 0);
    if (mall_) mall_->updateEntryAtTableIndexPathAddressListOptionsEntryStyle(*cell, row, nullptr, 1, 0);
    cell->updateRecipientToCc(false);
    cell->setShowsAccessory(false);
    cell->setDisplayVIP(false);
    cell->setDisplayUnreadDot(false);
    // Recipients are joined by display name, or by address where the name is empty. The separator
    // goes in only when something precedes it, so none leads or trails. A missing draft ends up
    // like one without recipients, with the NO_TO text.
    std::string address;
    if (auto draft = mall_ ? mall_->messageAtTableIndexPath(row) : nullptr) {
        const std::string separator = compose::MFLocalizedAddressSeparator();
        for (const auto& to : draft->to()) {
            if (!address.empty()) address += separator;
            address += to.displayName.empty() ? to.address : to.displayName;
        }
    }
    if (address.empty()) {
        cell->setAddress(MFLocalizedString("NO_TO"));
        cell->setAddressIsPresent(false);
    } else {
        cell->setAddress(address);
        cell->setAddressIsPresent(true);
    }
    return cell;
}

// Draft rows look their message up at the moment of the tap, as the list may have changed since
// the row was drawn. The new message row, or a picker without a mall, falls through to the last
// call.
void PreviousDraftPickerController::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    if (!actionBlock_) return;
    if (indexPath.section() == 1 && mall_) {
        auto message = std::dynamic_pointer_cast<mail::MFLibraryMessage>(
            mall_->messageAtTableIndexPath(tv::TVIndexPath::indexPathForRowInSection(indexPath.row(), 0)));
        // A draft that can no longer be found starts a new message.
        if (message) actionBlock_(kPreviousDraftPickerActionDraft, message);
        else actionBlock_(kPreviousDraftPickerActionNewMessage, nullptr);
        return;
    }
    actionBlock_(kPreviousDraftPickerActionNewMessage, nullptr);
}

// While a row's delete confirmation is open, no row highlights, the new message row included.
bool PreviousDraftPickerController::tableViewShouldHighlightRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) {
    auto table = swipableTableView();
    return !(table && table->deleteConfirmationIndexPath());
}

std::optional<std::vector<std::shared_ptr<MFSwipeAction>>>
PreviousDraftPickerController::tableViewTrailingSwipeActionsForRowAtIndexPath(MFSwipableTableView&, const tv::TVIndexPath& indexPath) {
    // An empty list, unlike an empty optional, is an explicit answer that the row has no actions.
    // It is given for the new message row and for a draft that can't be found.
    if (indexPath.section() != 1 || !mall_) return std::vector<std::shared_ptr<MFSwipeAction>>{};
    auto message = mall_->messageAtTableIndexPath(tv::TVIndexPath::indexPathForRowInSection(indexPath.row(), 0));
    if (!message) return std::vector<std::shared_ptr<MFSwipeAction>>{};
    auto interaction = MFTriageInteraction::interactionWithMessagesMall<MFDeleteTriageInteraction>({message}, mall_);
    interaction->setFromSwipeMenu(true);
    interaction->setInView(kDraftPickerInView);
    interaction->setInteractionGesture(kSwipeGesture);
    return std::vector<std::shared_ptr<MFSwipeAction>>{interaction->swipeAction()};
}

// The reverse of the conversion used for cells and taps: mall paths of section 0 become table
// paths of section 1.
std::vector<tv::TVIndexPath> PreviousDraftPickerController::transformIndexPaths(const std::set<tv::TVIndexPath>& indexPaths) {
    std::vector<tv::TVIndexPath> out;
    for (const auto& p : indexPaths) out.push_back(tv::TVIndexPath::indexPathForRowInSection(p.row(), 1));
    return out;
}

// Finishes waiting layout while the old count still holds, so that the batch update that follows
// the change starts from a table laid out for the old rows.
void PreviousDraftPickerController::miniMallMessageCountWillChange(const MessageMiniMallNotification&) {
    if (isViewLoaded()) tableView()->layoutIfNeeded();
}

void PreviousDraftPickerController::miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) {
    auto table = isViewLoaded() ? tableView() : nullptr;
    if (auto rows = notification.context<MMRowsChangedContext>(); rows && table) {
        // A move is handled as a delete plus an insert. A draft that goes from row 3 to row 0 has
        // 3 among the relocated paths and 0 among the destinations, so row 3 is deleted and row 0
        // inserted.
        std::set<tv::TVIndexPath> inserted = rows->insertedIndexPaths, removed = rows->removedIndexPaths;
        inserted.insert(rows->destinationIndexPaths.begin(), rows->destinationIndexPaths.end());
        removed.insert(rows->relocatedIndexPaths.begin(), rows->relocatedIndexPaths.end());
        const auto updated = rows->updatedIndexPaths;
        table->performBatchUpdatesCompletion([&] {
            table->insertRowsAtIndexPaths(transformIndexPaths(inserted), tv::TVTableViewRowAnimation::Fade);
            table->reloadRowsAtIndexPaths(transformIndexPaths(updated), tv::TVTableViewRowAnimation::Fade);
            table->deleteRowsAtIndexPaths(transformIndexPaths(removed), tv::TVTableViewRowAnimation::Fade);
        }, {});
    } else if (table) {
        // Without row details the whole table is read again from the mall.
        table->reloadData();
    }
    updateHeaderViewDraftsState();
    updateContentSizeForViewInPopoverAllowShrink(false);
}

void PreviousDraftPickerController::miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) {
    auto changed = notification.context<MMMessagesChangedContext>();
    // A table that isn't loaded yet needs no update, since its cells are filled from the mall when
    // it asks for them.
    if (!changed || !isViewLoaded()) return;
    auto table = tableView();
    table->performBatchUpdatesCompletion([&] {
        for (const auto& p : transformIndexPaths(changed->indexPaths)) table->reloadRowsAtIndexPaths({p}, tv::TVTableViewRowAnimation::None);
    }, {});
}

void PreviousDraftPickerController::miniMallStartFetch(const MessageMiniMallNotification& notification) {
    auto fetch = notification.context<MMStartFetchContext>();
    if (fetch && fetch->monitor) {
        std::weak_ptr<bool> alive = alive_;
        // The raw pointer only identifies the monitor, to match its notification and later to
        // remove the observer; it is not dereferenced here.
        const void* monitor = fetch->monitor.get();
        gnd::GndNotificationCenter::defaultCenter().addObserver(
            this, kMonitoredActivityEnded, monitor, [this, alive, monitor](const gnd::GndNotification&) {
                if (alive.lock()) monitorActivityDidEnd(monitor);
            });
    }
    headerView().setLoading(true);
}

void PreviousDraftPickerController::miniMallDidLoadMessages(const MessageMiniMallNotification&) {
    if (isViewLoaded()) tableView()->reloadData();
    updateHeaderViewDraftsState();
    // The engine's fetch ends with the list model's load: the activity
    // monitor posts no end of its own.
    if (header_ && header_->isLoading()) monitorActivityDidEnd(nullptr);
}

// Ends the loading state for a monitor, or for the list model's own load when monitor is null. A
// call on another thread is sent to the main queue first, because all that follows touches views,
// and alive is tested again there since the picker may be gone by then.
void PreviousDraftPickerController::monitorActivityDidEnd(const void* monitor) {
    if (!runloop::RunLoop::isMainThread()) {
        std::weak_ptr<bool> alive = alive_;
        dispatch::Queue::main()->async([this, alive, monitor] {
            if (alive.lock()) monitorActivityDidEnd(monitor);
        });
        return;
    }
    // Each fetch registers an observer for its own monitor, so it is removed once that monitor has
    // ended. Null skips this, as there is no monitor to match.
    if (monitor) gnd::GndNotificationCenter::defaultCenter().removeObserver(this, kMonitoredActivityEnded, monitor);
    // The loading state is cleared before the drafts state. If the latter changes, it redraws at
    // once with loading already off and cancels the delayed caption that setLoading has just set
    // up.
    headerView().setLoading(false);
    updateHeaderViewDraftsState();
    if (isViewLoaded()) {
        if (auto refresh = tableView()->refreshControl()) refresh->endRefreshing();
    }
}

// Without a header there is nothing to update; headerView calls this again when it makes one.
void PreviousDraftPickerController::updateHeaderViewDraftsState() {
    if (header_) header_->setHasDrafts(mall_ && mall_->messageCount() != 0);
}

} // namespace tessel::quillon
