/*
 * Drives two table screens and a link button view. The account list fetches the accounts anew for
 * each table callback and passes a choice to its delegate, while the favourites picker shows one
 * account's mailboxes with check marks whose state the delegate owns. Because rows can be asked
 * for after the data has changed, row numbers are checked before they index a list. App services
 * may be absent: the account list is then empty, network use counts as allowed and the link does
 * nothing. The link view builds its button from a settings specifier and centres it at each
 * layout.
 */
#include "mail/app/mailboxes/account_list_controller.h"

#include <cmath>
#include <cstdlib>

#include "mail/app/list/mail_status_bar.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/conversation/compose_button_item.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/mailengine/mf_local_account.h"

namespace tessel::quillon {

namespace {

bool isTablet() { return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad; }

// Automatic with large text; else `phone` or `tablet` points.
std::optional<double> rowHeight(double phone, double tablet) {
    // Large text takes precedence over both fixed heights, so a row can grow with its text on
    // either kind of device.
    if (compose::MFAccessibilityLargeTextEnabled()) return tv::TVTableViewAutomaticDimension;
    return isTablet() ? tablet : phone;
}

} // namespace

// ---- Account list ---------------------------------------------------------------

std::shared_ptr<AccountListController> AccountListController::init() { return std::make_shared<AccountListController>(); }

// Cancel is offered only off the tablet.
AccountListController::AccountListController() : TVTableViewController(tv::TVTableViewStyle::Plain) {
    setTitle(MFLocalizedString("ACCOUNTS"));
    if (!isTablet()) {
        // The item belongs to this controller's navigation item and dies with it.
        navigationItem()->setRightBarButtonItem(
            tv::TVBarButtonItem::itemWithTitle(MFLocalizedString("CANCEL"), tv::TVBarButtonItemStyle::Plain, [this](tv::TVBarButtonItem&) {
                cancelButtonClicked();
            }));
    }
}

// Nothing is cached, so two calls can return different lists. A method that needs a count and an
// element together takes one copy and works on that. Missing services or a missing provider give
// an empty list.
std::vector<mail::MailAccountRef> AccountListController::accounts() const {
    auto services = MailAppServices::shared();
    auto provider = services ? services->accountsProvider() : nullptr;
    return provider ? provider->orderedAccounts() : std::vector<mail::MailAccountRef>{};
}

// A null account and local accounts are ignored without telling the delegate. The selection is
// stored before the delegate is called, so it is already current if the delegate asks, and
// viewWillAppear() uses it to show the row again.
void AccountListController::selectAccountMailbox(const mail::MailAccountRef& account, const mail::MFMailboxUidRef&) {
    if (!account || account == mail::LocalAccount::localAccount() || account->isLocalAccount()) return;
    selectedAccount_ = account;
    if (delegate_) delegate_->accountListDidSelectAccount(*this, account);
}

void AccountListController::cancelButtonClicked() {
    if (delegate_) delegate_->accountListDidCancel(*this, true);
}

bool AccountListController::shouldAutorotate() const { return !isTablet(); }

// Without services there is nothing to ask, so the answer is yes and the rows aren't dimmed for
// that reason.
bool AccountListController::canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) const {
    auto services = MailAppServices::shared();
    return !services || services->canPerformNetworkOperationOnAccount(account);
}

void AccountListController::viewDidLoad() {
    TVTableViewController::viewDidLoad();
    auto table = tableView();
    table->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    table->setBackgroundColor(TVColorQuillon::tableBackgroundColor());
    table->setEstimatedRowHeight(MailboxTableCell::defaultRowHeight());
}

// Refreshes the rows, shows the remembered account again and puts up the toolbar, on every
// appearance.
void AccountListController::viewWillAppear(bool animated) {
    TVTableViewController::viewWillAppear(animated);
    auto table = tableView();
    // The reload comes before the selection, so the index found below refers to the rows now in
    // the table.
    table->reloadData();
    if (selectedAccount_) {
        // One copy serves the whole search. If the remembered account is no longer in it, no row
        // is selected and the stored choice stays as it was.
        const auto list = accounts();
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] != selectedAccount_) continue;
            const auto path = tv::TVIndexPath::indexPathForRowInSection(int64_t(i), 0);
            // Off the tablet the row is scrolled to the middle, while the tablet keeps its scroll
            // position.
            table->selectRowAtIndexPathAnimatedScrollPosition(
                path, false, isTablet() ? tv::TVTableViewScrollPosition::None : tv::TVTableViewScrollPosition::Middle);
            // One column shows no selection beside it: the row only flashes.
            if (numVisibleColumns_ <= 1) table->deselectRowAtIndexPathAnimated(path, animated);
            break;
        }
    }
    // The items are built once and kept across appearances until viewDidDisappear() clears them.
    if (toolbarItems_.empty()) {
        // Each call makes a new spacer, because one item can't stand at two places in the toolbar.
        auto flexible = [] { return tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FlexibleSpace, nullptr); };
        if (isTablet()) {
            // The status bar's own item: it shows the bar and its updates.
            auto status = MailStatusBar::sharedStatusBar()->mailStatusBarButtonItem();
            auto services = MailAppServices::shared();
            auto fixed = services ? services->toolbarFixedSpaceItem() : nullptr;
            // The shared fixed space is preferred. A plain one fills its place when services are
            // missing or have none, so the toolbar keeps its four items.
            if (!fixed) fixed = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::FixedSpace, nullptr);
            toolbarItems_ = {flexible(), status, flexible(), fixed};
        } else {
            toolbarItems_ = {flexible(), ComposeButtonItem::composeButtonItem()};
        }
    }
    // Runs even when the items were kept.
    showMailboxScreenToolbarItems(*this, toolbarItems_, animated);
}

// A controller that is merely covered still has a parent and keeps its toolbar items. Once it has
// been removed they are dropped and built anew at the next appearance.
void AccountListController::viewDidDisappear(bool animated) {
    TVTableViewController::viewDidDisappear(animated);
    // TouchViews keeps views loaded; the toolbar goes with the view it belongs to.
    if (!parentViewController()) toolbarItems_.clear();
}

int64_t AccountListController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) { return int64_t(accounts().size()); }

tv::TVTableViewCellPtr AccountListController::tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                                           const tv::TVIndexPath& indexPath) {
    // The cast gives null both when no cell is waiting for reuse and when it is of another class;
    // a new cell is made in either case.
    auto cell = std::dynamic_pointer_cast<MailboxTableCell>(tableView.dequeueReusableCellWithIdentifier(kReuseIdentifier));
    if (!cell) cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Value1, kReuseIdentifier);
    const auto list = accounts();
    // The accounts may have changed since the table asked for the row count, so a row past the end
    // gets an unfilled cell rather than a read outside the list.
    if (indexPath.row() < 0 || size_t(indexPath.row()) >= list.size()) return cell;
    const auto& account = list[size_t(indexPath.row())];
    cell->setTitle(account->displayName());
    // A row looks enabled only if its account is within network reach and not in the disabled set.
    // Selection tests only the second condition.
    cell->setCellEnabled(canPerformNetworkOperationOnAccount(account) && !disabledAccounts_.count(account));
    // A reused cell still carries its previous row's settings, so the icon is cleared explicitly.
    cell->setIcon(nullptr);
    // The indicator appears with fewer than two visible columns, where a choice leads to another
    // screen. With 2 or more the row has none.
    cell->setAccessoryType(numVisibleColumns_ < 2 ? tv::TVTableViewCellAccessoryType::DisclosureIndicator
                                                  : tv::TVTableViewCellAccessoryType::None);
    return cell;
}

std::optional<double> AccountListController::tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) {
    return rowHeight(48, 44);
}

// An empty result refuses the selection. A row out of range is let through here and ignored later
// by tableViewDidSelectRowAtIndexPath().
std::optional<tv::TVIndexPath> AccountListController::tableViewWillSelectRowAtIndexPath(tv::TVTableView&,
                                                                                      const tv::TVIndexPath& indexPath) {
    // Only a disabled account refuses: one merely out of network reach looks
    // disabled but can still be picked.
    const auto list = accounts();
    if (indexPath.row() >= 0 && size_t(indexPath.row()) < list.size() && disabledAccounts_.count(list[size_t(indexPath.row())]))
        return std::nullopt;
    return indexPath;
}

void AccountListController::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    const auto list = accounts();
    if (indexPath.row() < 0 || size_t(indexPath.row()) >= list.size()) return;
    // The account alone makes the choice, so no mailbox is passed.
    selectAccountMailbox(list[size_t(indexPath.row())], nullptr);
}

// ---- One account's favourites ------------------------------------------------------------

std::shared_ptr<AccountFavoritesPickerController> AccountFavoritesPickerController::create() {
    // init() is called only after the object is complete and owned by a shared pointer, so virtual
    // calls made from it reach this class. Callers therefore go through create() and not the
    // constructor.
    auto picker = std::shared_ptr<AccountFavoritesPickerController>(new AccountFavoritesPickerController());
    picker->init();
    return picker;
}

AccountFavoritesPickerController::AccountFavoritesPickerController()
    : MailboxListViewControllerBase(tv::TVTableViewStyle::Grouped) {}

bool AccountFavoritesPickerController::shouldAutorotate() const { return !isTablet(); }

// The order is the change manager's own, with special mailboxes at the top; nothing is sorted
// again here.
std::vector<mail::MFMailboxUidRef> AccountFavoritesPickerController::ntsMailboxesForAccount(const mail::MailAccountRef& account) {
    return MailChangeManager::sharedChangeManager()->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(
        account, true, utilsClient(), nullptr);
}

// A null account gives false.
bool AccountFavoritesPickerController::shouldHideNotesForAccount(const mail::MailAccountRef& account) {
    return account && account->isSyncingNotes();
}

// Turns a table position into a mailbox. A missing path, a section other than 0 and a row outside
// the list all give null, which callers must test for.
mail::MFMailboxUidRef AccountFavoritesPickerController::mailboxForIndexPath(const std::optional<tv::TVIndexPath>& indexPath) const {
    if (!indexPath || indexPath->section() != 0 || indexPath->row() < 0 || size_t(indexPath->row()) >= sortedMailboxes_.size())
        return nullptr;
    return sortedMailboxes_[size_t(indexPath->row())];
}

// The reverse of mailboxForIndexPath(). It compares with isEqual() and not by pointer, so another
// object for the same mailbox is found too. The first match wins.
std::optional<tv::TVIndexPath> AccountFavoritesPickerController::indexPathForMailbox(const mail::MFMailboxUidRef& mailbox) const {
    if (!mailbox) return std::nullopt;
    for (size_t i = 0; i < sortedMailboxes_.size(); ++i)
        if (sortedMailboxes_[i]->isEqual(*mailbox)) return tv::TVIndexPath::indexPathForRowInSection(int64_t(i), 0);
    return std::nullopt;
}

void AccountFavoritesPickerController::viewWillAppear(bool animated) {
    MailboxListViewControllerBase::viewWillAppear(animated);
    navigationItem()->setTitle(account_ ? account_->displayName() : std::string());
    // The button's handler captures a weak pointer to the delegate and not the picker, so it keeps
    // neither alive. A tap after the delegate has gone does nothing.
    std::weak_ptr<AccountFavoritesPickerControllerDelegate> delegate = delegate_;
    navigationItem()->setRightBarButtonItem(
        tv::TVBarButtonItem::itemWithTitle(MFLocalizedString("DONE"), tv::TVBarButtonItemStyle::Done, [delegate](tv::TVBarButtonItem&) {
            if (auto d = delegate.lock()) d->didFinish();
        }));
    // The check marks come from the delegate while cells are filled, so a reload picks up changes
    // made while the picker was off screen.
    tableView()->reloadData();
}

tv::TVTableViewCellPtr AccountFavoritesPickerController::tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                                                      const tv::TVIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<MailboxTableCell>(tableView.dequeueReusableCellWithIdentifier(kReuseIdentifier));
    if (!cell) cell = MailboxTableCell::initWithStyleReuseIdentifier(tv::TVTableViewCellStyle::Subtitle, kReuseIdentifier);
    auto mailbox = mailboxForIndexPath(indexPath);
    // A position without a mailbox gets the cell as it is, with no mailbox set on it.
    if (!mailbox) return cell;
    cell->setMailboxes({mailbox});
    // The check mark stands in a column of its own, before the icon.
    cell->setHasLeftAccessory(true);
    auto d = delegate();
    // The value is set in both cases, because a reused cell may still show the mark of another
    // row. Without a delegate no row is marked.
    cell->setLeftAccessoryType(d && d->selectedStateForMailbox(mailbox) ? 3 : 0);
    return cell;
}

std::optional<double> AccountFavoritesPickerController::tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) {
    const double h = MailboxTableCell::defaultRowHeight();
    // The same height is passed for both devices, so rowHeight() matters here only for its
    // automatic height with large text.
    return rowHeight(h, h);
}

// The delegate makes the change and returns the new state, and the cell only shows it. The picker
// keeps no copy, so the two can't drift apart.
void AccountFavoritesPickerController::tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView,
                                                                        const tv::TVIndexPath& indexPath) {
    auto mailbox = mailboxForIndexPath(indexPath);
    auto d = delegate();
    if (mailbox && d) {
        const bool selected = d->toggleAndReturnSelectedStateForMailbox(mailbox);
        // The table may have no cell for this row at the moment. It then gets the right mark when
        // it is next filled.
        if (auto cell = std::dynamic_pointer_cast<MailboxTableCell>(tableView.cellForRowAtIndexPath(indexPath)))
            cell->setLeftAccessoryType(selected ? 3 : 0);
    }
    // The check mark tells what is chosen, so the row highlight is always removed, even when
    // nothing was toggled.
    tableView.deselectRowAtIndexPathAnimated(indexPath, true);
}

// ---- Link button --------------------------------------------------------------------------

AccountLinkButton::AccountLinkButton(const tv::TVRect& frame) {
    setFrame(frame);
    setFont(tv::TVFont::boldSystemFontOfSize(16));
}

tv::TVColor AccountLinkButton::titleColorForState(uint32_t state) const {
    // The state is a set of bits, so the highlighted bit is tested by itself and counts even when
    // others are set with it. White then stands against the fill from highlightFill().
    if (state & tv::TVControlStateHighlighted) return tv::TVColor::whiteColor();
    return tv::TVColor::colorWithRedGreenBlueAlpha(76.0 / 255, 86.0 / 255, 108.0 / 255, 1);
}

tv::TVColor AccountLinkButton::titleShadowColorForState(uint32_t state) const {
    // The normal shadow is white and would blur the white highlighted title, so it is made
    // transparent.
    if (state & tv::TVControlStateHighlighted) return tv::TVColor::clearColor();
    return tv::TVColor::whiteColor();
}

// The base class takes the new state first. The title colours, the fill and the underline all
// depend on it, so both a redraw and a layout are requested.
void AccountLinkButton::setHighlighted(bool highlighted) {
    TVButton::setHighlighted(highlighted);
    needsRedraw_ = true;
    setNeedsLayout();
}

// The fill covers the whole button while it is pressed; no value means there is nothing to fill.
std::optional<tv::TVRect> AccountLinkButton::highlightFill() const {
    if (!isHighlighted()) return std::nullopt;
    return bounds();
}

// Gives two lines of one point each under the title, the first in the title colour and the second
// in the shadow colour just below it. With bounds of 100 by 40 at the origin and a title of 60 by
// 20, minX is 20 and maxY is 30, so the lines lie at y 28 and 29 and are 60 wide.
std::vector<AccountLinkButton::Stroke> AccountLinkButton::underline() const {
    // The title sits centred in the content rectangle (the bounds).
    const auto b = bounds();
    // The call names the base class, so the title is measured by the plain button's own rule.
    const auto size = TVButton::sizeThatFits({b.width(), b.height()});
    const double minX = b.origin.x + (b.width() - size.width) / 2;
    const double maxY = b.origin.y + (b.height() + size.height) / 2;
    return {{{minX, maxY - 2, size.width, 1}, titleColorForState(state())},
            {{minX, maxY - 1, size.width, 1}, titleShadowColorForState(state())}};
}

std::shared_ptr<AccountLinkButtonView> AccountLinkButtonView::initWithSpecifier(const AccountSettingsSpecifier& specifier) {
    auto view = std::make_shared<AccountLinkButtonView>();
    view->linkButton_ = std::make_shared<AccountLinkButton>(tv::TVRect{0, 0, 0, 0});
    // The view owns the button and the button owns this handler, so a strong pointer here would
    // form a cycle and neither would ever be freed.
    std::weak_ptr<AccountLinkButtonView> weak = view;
    view->linkButton_->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->goToAccountURL();
        },
        tv::TVControlEventTouchUpInside);
    view->addSubview(view->linkButton_);
    // A missing key gives no value, which stays distinct from a key with empty text.
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = specifier.find(key);
        return it == specifier.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    view->linkButton_->setTitleForState(value("accountLinkButtonTitle").value_or(""), tv::TVControlStateNormal);
    // Without this key the URL stays unset and goToAccountURL() returns at once.
    view->helpURL_ = value("accountLinkButtonURL");
    // A missing key keeps the height the view already has. Text that doesn't start with a number
    // parses as 0, and "44.5" gives 44.5.
    if (auto h = value("accountLinkButtonViewHeight")) view->height_ = std::strtof(h->c_str(), nullptr);
    return view;
}

void AccountLinkButtonView::goToAccountURL() {
    if (!helpURL_) return;
    if (auto services = MailAppServices::shared()) services->openURL(*helpURL_);
}

void AccountLinkButtonView::layoutSubviews() {
    TVView::layoutSubviews();
    const auto b = bounds();
    auto size = linkButton_->sizeThatFits({b.width(), b.height()});
    // Six extra points leave a margin of three on each side of the title. The underline is
    // measured without them and so stays as wide as the title.
    size.width += 6;
    size.height += 6;
    // Only the origin is rounded, to keep the button on whole points. With bounds of 320 by 44 and
    // a title of 101 by 19, the button is 107 by 25; x is 106.5 and becomes 107, and y is 9.5 and
    // becomes 10.
    linkButton_->setFrame({std::round(b.origin.x + (b.width() - size.width) / 2),
                           std::round(b.origin.y + (b.height() - size.height) / 2), size.width, size.height});
}

} // namespace tessel::quillon
