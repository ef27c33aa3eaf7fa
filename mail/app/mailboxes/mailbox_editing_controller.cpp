/*
 * Drives the form that creates, renames, moves or deletes a mailbox, and the screen it pushes to
 * choose the mailbox's location. The factory builds the form and runs setUp() once, then the
 * picker reports a choice back through mailboxParentPickerDidSelectMailbox(), which updates the
 * parent and account the form holds. Save, the keyboard's Done key and a confirmed delete all end
 * in applyChangesAndDismissView(), which checks the input and hands operations to the shared
 * MailChangeManager instead of changing a mailbox itself. Names and parents are also read back
 * from that manager, so changes still pending show in the form. Closing is left to the delegate,
 * told through finish().
 */
#include "mail/app/mailboxes/mailbox_editing_controller.h"

#include <algorithm>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

// Shared by the picker's table and the form's table. It is only an estimate: the height methods
// below give the real heights where they return a value.
constexpr double kEstimatedRowHeight = 75;

// A function-local static, so the logger is built on first use and that first construction is
// thread-safe.
const log::Logger& editorLog() {
    static const log::Logger logger("com.corvex.mail", "MailboxEditing");
    return logger;
}

bool isTablet() { return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad; }

// Null for a null mailbox, and callers also check for an identifier that finds no account. The
// account comes from the mailbox itself, so it can differ from the form's account_.
mail::MailAccountRef accountOf(const mail::MFMailboxUidRef& mailbox) {
    return mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
}

// `relative` with `name` as its last component.
std::string appendPathComponent(const std::string& relative, const std::string& name) {
    // A parent that is the account's root has an empty relative path and must not yield a leading
    // slash: "" and "Bills" give "Bills", while "Work" and "Bills" give "Work/Bills".
    return relative.empty() ? name : relative + "/" + name;
}

// Asked for anew on each call and not stored, so the row's font and its height, which both come
// from here, stay in step.
tv::TVFont bodyFont() { return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Body); }

} // namespace

// ---- Location list rows --------------------------------------------------------

std::shared_ptr<MailboxParentPickerTableController>
MailboxParentPickerTableController::initWithMailboxUidParentMailboxVisibleAccounts(
    mail::MFMailboxUidRef mailbox, mail::MFMailboxUidRef parentMailbox, std::vector<mail::MailAccountRef> visibleAccounts) {
    // `mailbox` is the one being edited, null when a new one is made, and serves only to leave it
    // out of the list. `parentMailbox` is the current choice, which gets the checkmark.
    std::shared_ptr<MailboxParentPickerTableController> controller(new MailboxParentPickerTableController());
    controller->mailbox_ = std::move(mailbox);
    controller->parentMailbox_ = std::move(parentMailbox);
    controller->visibleAccounts_ = std::move(visibleAccounts);
    return controller;
}

// Builds one flat list: a row for the account with a null mailbox, then a row for each of its
// mailboxes. Accounts A with two mailboxes and B with one give A at 0, its mailboxes at 1 and 2, B
// at 3 and its mailbox at 4. The list is built once and kept, even when empty, so row numbers stay
// stable while this controller lives. The form makes a new picker each time, which gives a new
// list.
const std::vector<MailboxParentPickerTableController::Row>& MailboxParentPickerTableController::sortedAccountsMailboxes() {
    if (sortedAccountsMailboxes_) return *sortedAccountsMailboxes_;
    auto manager = MailChangeManager::sharedChangeManager();
    std::vector<Row> rows;
    for (const auto& account : visibleAccounts_) {
        // Null accounts get no row, which is why the code below may use row.account without a
        // check.
        if (!account) continue;
        rows.push_back({account, nullptr});
        // Passing mailbox_ keeps the mailbox being edited from being offered as its own parent.
        for (auto& mailbox : manager->genericMailboxUidsSortedForAccountIncludingLocalsExcludingMailbox(account, false, mailbox_))
            rows.push_back({account, std::move(mailbox)});
    }
    sortedAccountsMailboxes_ = std::move(rows);
    return *sortedAccountsMailboxes_;
}

// Looks at mailbox rows only. When the parent is an account's root there is no such row, so the
// answer is kNotFound, whereas indexPathForMailbox() falls back to the account's row.
int64_t MailboxParentPickerTableController::indexOfParentMailbox() {
    if (!parentMailbox_) return kNotFound;
    // Both tests are needed: a mailbox that compares equal but sits under another account's
    // identifier is not the chosen parent.
    const auto& rows = sortedAccountsMailboxes();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].mailbox && rows[i].mailbox->isEqual(*parentMailbox_) &&
            rows[i].mailbox->accountIdentifier() == parentMailbox_->accountIdentifier())
            return int64_t(i);
    return kNotFound;
}

// Turns a row back into a parent. An account row stands for the top level, so it gives that
// account's root mailbox. A path outside section 0 or past either end gives null.
mail::MFMailboxUidRef MailboxParentPickerTableController::mailboxForIndexPath(const tv::TVIndexPath& indexPath) {
    const auto& rows = sortedAccountsMailboxes();
    if (indexPath.section() != 0 || indexPath.row() < 0 || size_t(indexPath.row()) >= rows.size()) return nullptr;
    const auto& row = rows[size_t(indexPath.row())];
    return row.mailbox ? row.mailbox : row.account->rootMailbox();
}

// The reverse of mailboxForIndexPath(). An exact mailbox row wins, and the account's own row is
// remembered as the fallback for a root mailbox, which has no row of its own. With A at 0, its
// mailboxes at 1 and 2, and B at 3, B's root gives row 3. The fallback also catches any other
// mailbox of that account that is not listed.
std::optional<tv::TVIndexPath> MailboxParentPickerTableController::indexPathForMailbox(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return std::nullopt;
    const auto& rows = sortedAccountsMailboxes();
    std::optional<int64_t> accountRow;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row.mailbox) {
            if (row.mailbox->isEqual(*mailbox) && row.mailbox->accountIdentifier() == mailbox->accountIdentifier())
                return tv::TVIndexPath::indexPathForRowInSection(int64_t(i), 0);
        } else if (!accountRow && row.account->uniqueId() == mailbox->accountIdentifier()) {
            accountRow = int64_t(i);
        }
    }
    if (accountRow) return tv::TVIndexPath::indexPathForRowInSection(*accountRow, 0);
    return std::nullopt;
}

// Moves the checkmark by hand, without a reload, then records the choice and tells the target.
void MailboxParentPickerTableController::tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView,
                                                                         const tv::TVIndexPath& indexPath) {
    // This must run before parentMailbox_ is replaced, since the old value is what finds the row
    // to clear. Clearing first also makes a tap on the row already chosen come out right: its mark
    // is taken off and put back just below.
    if (auto current = indexPathForMailbox(parentMailbox_)) {
        auto path = tv::TVIndexPath::indexPathForRowInSection(current->row(), indexPath.section());
        // A row without a cell at the moment needs no work: tableViewCellForRowAtIndexPath() sets
        // the mark from parentMailbox_ when the row is next drawn.
        if (auto cell = tableView.cellForRowAtIndexPath(path)) cell->setAccessoryType(tv::TVTableViewCellAccessoryType::None);
    }
    if (auto cell = tableView.cellForRowAtIndexPath(indexPath)) cell->setAccessoryType(tv::TVTableViewCellAccessoryType::Checkmark);
    parentMailbox_ = mailboxForIndexPath(indexPath);
    if (target_) target_->mailboxParentPickerDidSelectMailbox(parentMailbox_);
}

// The section is ignored because the whole list is one section, and mailboxForIndexPath() accepts
// section 0 only.
int64_t MailboxParentPickerTableController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) {
    return int64_t(sortedAccountsMailboxes().size());
}

tv::TVTableViewCellPtr MailboxParentPickerTableController::tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                                                         const tv::TVIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<MailMailboxGroupedPickerTableCell>(
        tableView.dequeueReusableCellWithIdentifier(kReuseIdentifier));
    // The cast gives null both when there is no cell to reuse and when the reused cell has another
    // type, so either case ends with a new cell.
    if (!cell)
        cell = MailboxGroupedPickerTableCell::initWithStyleReuseIdentifier<MailMailboxGroupedPickerTableCell>(
            tv::TVTableViewCellStyle::Default, kReuseIdentifier);
    auto mailbox = mailboxForIndexPath(indexPath);
    cell->setMailbox(mailbox);
    // An account row compares by its root mailbox here, so a top-level parent gets its checkmark
    // on the account's row.
    const bool chosen = mailbox && parentMailbox_ && mailbox->isEqual(*parentMailbox_) &&
                        mailbox->accountIdentifier() == parentMailbox_->accountIdentifier();
    // Both outcomes are set explicitly, as a reused cell may still carry the checkmark of the row
    // it showed before.
    cell->setAccessoryType(chosen ? tv::TVTableViewCellAccessoryType::Checkmark : tv::TVTableViewCellAccessoryType::None);
    return cell;
}

// ---- Location list screen ---------------------------------------------------------

std::shared_ptr<MailboxParentPickerController> MailboxParentPickerController::initWithMailboxUidParentMailboxVisibleAccounts(
    mail::MFMailboxUidRef mailbox, mail::MFMailboxUidRef parentMailbox, std::vector<mail::MailAccountRef> visibleAccounts) {
    return std::make_shared<MailboxParentPickerController>(
        MailboxParentPickerTableController::initWithMailboxUidParentMailboxVisibleAccounts(
            std::move(mailbox), std::move(parentMailbox), std::move(visibleAccounts)));
}

MailboxParentPickerController::MailboxParentPickerController(std::shared_ptr<MailboxParentPickerTableController> tableController)
    : TVTableViewController(tv::TVTableViewStyle::Grouped), tableController_(std::move(tableController)) {
    setTitle(MFLocalizedString("MAILBOX_LOCATION"));
}

void MailboxParentPickerController::viewDidLoad() {
    TVTableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(kEstimatedRowHeight);
}

// Brings the current parent into view without animation as the screen appears. With kNotFound, as
// for a top-level parent, the list keeps its position.
void MailboxParentPickerController::viewWillAppear(bool animated) {
    TVTableViewController::viewWillAppear(animated);
    const int64_t index = tableController_->indexOfParentMailbox();
    if (index != MailboxParentPickerTableController::kNotFound)
        tableView()->scrollToRowAtIndexPathAtScrollPositionAnimated(tv::TVIndexPath::indexPathForRowInSection(index, 0),
                                                                  tv::TVTableViewScrollPosition::None, false);
}

int64_t MailboxParentPickerController::tableViewNumberOfRowsInSection(tv::TVTableView& tableView, int64_t section) {
    return tableController_->tableViewNumberOfRowsInSection(tableView, section);
}

tv::TVTableViewCellPtr MailboxParentPickerController::tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                                                    const tv::TVIndexPath& indexPath) {
    return tableController_->tableViewCellForRowAtIndexPath(tableView, indexPath);
}

// Rows size themselves only when large accessibility text is on. Otherwise no height is given from
// here.
std::optional<double> MailboxParentPickerController::tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) {
    if (compose::MFAccessibilityLargeTextEnabled()) return tv::TVTableViewAutomaticDimension;
    return std::nullopt;
}

void MailboxParentPickerController::tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView,
                                                                    const tv::TVIndexPath& indexPath) {
    // The choice is reported before the pop, so the form already holds the new parent when it
    // comes back on screen.
    tableController_->tableViewDidSelectRowAtIndexPath(tableView, indexPath);
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- The form ------------------------------------------------------------------------

std::shared_ptr<MailboxEditingController> MailboxEditingController::initWithMailboxAccountValidAccounts(
    mail::MFMailboxUidRef mailbox, mail::MailAccountRef account, std::vector<mail::MailAccountRef> validAccounts) {
    // setUp() calls shared_from_this(), which works only once a shared_ptr owns the object. That
    // is why it runs here and not in the constructor, and why the form must be made through this
    // factory.
    auto editor = std::make_shared<MailboxEditingController>();
    editor->mailbox_ = std::move(mailbox);
    editor->account_ = std::move(account);
    editor->validAccounts_ = std::move(validAccounts);
    editor->setUp();
    return editor;
}

MailboxEditingController::MailboxEditingController() : TVTableViewController(tv::TVTableViewStyle::Grouped) {
    setHidesBottomBarWhenPushed(true);
}

MailboxEditingController::~MailboxEditingController() {
    // The cell is null if setUp() never ran. The text observer is registered under this object's
    // address, so it must be removed before the address goes stale, in case the field outlives the
    // form.
    if (mailboxNameCell_) {
        auto field = mailboxNameCell_->editableTextField();
        field->removeTextDidChangeObserver(this);
        field->setDelegate(nullptr);
    }
}

// Settles the starting parent, then builds the name field, the delete flag and the bar buttons.
// The three members set by the factory must be in place first.
void MailboxEditingController::setUp() {
    MF_MAIN_THREAD_ASSERT();
    auto manager = MailChangeManager::sharedChangeManager();
    if (mailbox_) {
        // A pending move shows already. A top-level mailbox's parent is its
        // account's root, which stands for the account's top level.
        parentMailbox_ = manager->parentForMailbox(mailbox_);
        // The mailbox's own account is preferred to account_, which is used only when the owner
        // cannot be found.
        if (!parentMailbox_) {
            if (auto owner = accountOf(mailbox_)) parentMailbox_ = owner->rootMailbox();
            else if (account_) parentMailbox_ = account_->rootMailbox();
        }
    } else if (account_) {
        parentMailbox_ = account_->rootMailbox();
    }
    // Taken after the fallbacks above, so that saving without visiting the picker compares equal
    // and queues no move.
    oldParentMailbox_ = parentMailbox_;

    mailboxNameCell_ = std::make_shared<tv::TVTableViewCell>(tv::TVTableViewCellStyle::EditableText, std::string());
    // A row's standard height until the table sizes it.
    mailboxNameCell_->setFrame({0, 0, 320, 44});
    auto field = mailboxNameCell_->editableTextField();
    field->setPlaceholder(MFLocalizedString("MAILBOX_NAME_PLACEHOLDER"));
    field->setClearButtonMode(tv::TVTextFieldViewMode::WhileEditing);
    field->setReturnKeyType(tv::TVReturnKeyType::Done);
    field->setEnablesReturnKeyAutomatically(true);
    field->setAutocapitalizationType(tv::TVTextAutocapitalizationType::Sentences);
    field->setDelegate(std::static_pointer_cast<MailboxEditingController>(shared_from_this()));
    // The closures below hold a weak pointer because the form owns the field and the buttons that
    // keep them. A strong one would form a cycle and the form would never be freed.
    std::weak_ptr<MailboxEditingController> weak = std::static_pointer_cast<MailboxEditingController>(shared_from_this());
    field->addTextDidChangeObserver(this, [weak](tv::TVTextField&) {
        if (auto self = weak.lock()) self->updateSaveButton();
    });

    // Decided once, here. It needs an existing mailbox and an account that allows the deletion,
    // and it controls whether the table has a third section.
    showDeleteButton_ = mailbox_ && account_ && account_->canMailboxBeDeleted(*mailbox_);

    auto item = navigationItem();
    item->setTitle(MFLocalizedString(mailbox_ ? "EDIT_MAILBOX" : "NEW_MAILBOX"));
    saveItem_ = tv::TVBarButtonItem::itemWithTitle(MFLocalizedString("SAVE"), tv::TVBarButtonItemStyle::Done,
                                                  [weak](tv::TVBarButtonItem&) {
                                                      if (auto self = weak.lock()) self->applyChangesAndDismissView();
                                                  });
    item->setRightBarButtonItem(saveItem_);
    // Cancel goes straight to finish(), so nothing is queued.
    item->setLeftBarButtonItems({tv::TVBarButtonItem::itemWithTitle(MFLocalizedString("CANCEL"), tv::TVBarButtonItemStyle::Plain,
                                                                  [weak](tv::TVBarButtonItem&) {
                                                                      if (auto self = weak.lock()) self->finish();
                                                                  })});
    // Runs last because it needs both the field and saveItem_. A new mailbox starts with an empty
    // name, so Save starts disabled.
    updateSaveButton();
}

std::shared_ptr<MCSCreateMailboxOperation> MailboxEditingController::createMailboxOperation() {
    // The same fallback as in applyChangesAndDismissView(), so the operation gets the parent that
    // was checked there. The two must be kept alike.
    auto parent = parentMailbox_ ? parentMailbox_ : account_ ? account_->rootMailbox() : nullptr;
    auto operation = MCSCreateMailboxOperation::initWithNameParentMailbox(nameField()->text(), parent);
    return operation;
}

std::shared_ptr<MCSRenameMailboxOperation> MailboxEditingController::renameMailboxOperation() {
    const auto& text = nameField()->text();
    // No name means no operation, and queueMailboxOperation() ignores the null.
    if (text.empty()) return nullptr;
    return MCSRenameMailboxOperation::initWithMailboxToRenameToName(mailbox_, text);
}

std::shared_ptr<MCSMoveMailboxOperation> MailboxEditingController::moveMailboxOperation() {
    return MCSMoveMailboxOperation::initWithMailboxToMoveToParent(mailbox_, parentMailbox_);
}

std::shared_ptr<MCSDeleteMailboxOperation> MailboxEditingController::deleteMailboxOperation() {
    return MCSDeleteMailboxOperation::initWithMailboxToDelete(mailbox_);
}

// The one way operations reach the change manager. A null operation is dropped before the pause,
// and nothing between pause() and resume() returns early, so the two stay paired.
void MailboxEditingController::queueMailboxOperation(const std::shared_ptr<MCSMailboxOperation>& operation) {
    if (!operation) return;
    auto manager = MailChangeManager::sharedChangeManager();
    manager->pause();
    manager->addChange(MailMailboxChangeSet::initWithOperation(operation));
    manager->resume();
}

tv::TVTableViewCellPtr MailboxEditingController::deleteMailboxCell() {
    // Built once and then reused, so the button gets a single action however often the table
    // reloads.
    if (deleteMailboxCell_) return deleteMailboxCell_;
    deleteMailboxCell_ = std::make_shared<tv::TVTableViewCell>(tv::TVTableViewCellStyle::Default, std::string());
    deleteMailboxCell_->setSelectionStyle(tv::TVTableViewCellSelectionStyle::None);
    deleteButton_ = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    deleteButton_->setTitleForState(MFLocalizedString("DELETE_MAILBOX"), tv::TVControlStateNormal);
    deleteButton_->setTintColor(tv::TVColor::systemRedColor());
    deleteButton_->setBackgroundColor(tv::TVColor::whiteColor());
    deleteButton_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    // A nominal row size to start from: the button then follows the row's
    // real size through its flexible width and height.
    const tv::TVRect nominal{0, 0, 320, 44};
    deleteMailboxCell_->setFrame(nominal);
    auto content = deleteMailboxCell_->contentView();
    // The button lives in the content view, so that view has to be under the cell for the button
    // to show.
    if (content->superview().get() != deleteMailboxCell_.get()) deleteMailboxCell_->addSubview(content);
    content->setFrame(nominal);
    deleteButton_->setFrame(nominal);
    content->addSubview(deleteButton_);
    // Weak again: the form owns the button, and the button owns this closure.
    std::weak_ptr<MailboxEditingController> weak = std::static_pointer_cast<MailboxEditingController>(shared_from_this());
    deleteButton_->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->confirmDelete();
        },
        tv::TVControlEventTouchUpInside);
    return deleteMailboxCell_;
}

// Built on first use by whichever comes first, the table asking for the row or the picker
// reporting a choice.
std::shared_ptr<MailMailboxGroupedPickerTableCell> MailboxEditingController::parentMailboxCell() {
    if (parentMailboxCell_) return parentMailboxCell_;
    parentMailboxCell_ = MailboxGroupedPickerTableCell::initWithStyleReuseIdentifier<MailMailboxGroupedPickerTableCell>(
        tv::TVTableViewCellStyle::Default, std::string());
    parentMailboxCell_->setAlwaysDisplayAsTopLevel(true);
    parentMailboxCell_->setAccessoryType(tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    return parentMailboxCell_;
}

void MailboxEditingController::viewDidLoad() {
    TVTableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(kEstimatedRowHeight);
}

void MailboxEditingController::viewWillAppear(bool animated) {
    TVTableViewController::viewWillAppear(animated);
    tableView()->reloadData();
    // A pending rename shows as the name.
    if (mailbox_) nameField()->setText(MailChangeManager::sharedChangeManager()->displayNameForMailbox(mailbox_));
    updateSaveButton();
}

void MailboxEditingController::viewDidAppear(bool animated) {
    TVTableViewController::viewDidAppear(animated);
    // The name row must be on screen to take the focus.
    tableView()->layoutIfNeeded();
    auto field = nameField();
    auto frame = field->frame();
    // Keeps the field's left edge and width but stretches it over the row's full height from the
    // top. The layout pass above has to come first, since it gives the cell the bounds read here.
    field->setFrame({frame.origin.x, 0, frame.width(), mailboxNameCell_->bounds().height()});
    field->becomeFirstResponder();
}

void MailboxEditingController::updateSaveButton() {
    // Save needs both a parent and a name. The check on saveItem_ matters during setUp(), where
    // the text observer is registered before the button exists.
    if (saveItem_) saveItem_->setEnabled(parentMailbox_ && !nameField()->text().empty());
}

// Name, location and, if allowed, delete, with one row each. Section numbers 0, 1 and 2 are relied
// on by the methods below.
int64_t MailboxEditingController::numberOfSectionsInTableView(tv::TVTableView&) { return showDeleteButton_ ? 3 : 2; }

int64_t MailboxEditingController::tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) { return 1; }

tv::TVTableViewCellPtr MailboxEditingController::tableViewCellForRowAtIndexPath(tv::TVTableView&,
                                                                              const tv::TVIndexPath& indexPath) {
    switch (indexPath.section()) {
    case 0:
        nameField()->setFont(bodyFont());
        return mailboxNameCell_;
    case 1: {
        auto cell = parentMailboxCell();
        if (parentMailbox_) cell->setMailbox(parentMailbox_);
        return cell;
    }
    default: {
        // This call must come before the font is set, because it is what creates deleteButton_ the
        // first time.
        auto cell = deleteMailboxCell();
        deleteButton_->setFont(tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body,
                                                                              tv::TVFontSymbolicTraitTightLeading));
        return cell;
    }
    }
}

std::optional<std::string> MailboxEditingController::tableViewTitleForHeaderInSection(tv::TVTableView&, int64_t section) {
    if (section == 1) return MFLocalizedString("MAILBOX_LOCATION");
    return std::nullopt;
}

std::optional<double> MailboxEditingController::tableViewHeightForRowAtIndexPath(tv::TVTableView&,
                                                                                const tv::TVIndexPath& indexPath) {
    if (indexPath.section() != 0) return std::nullopt;
    // The row never gets lower than the cell's present height but grows with the text. From the
    // starting 44, a line height of 20 gives 44 and one of 60 gives 60.
    return std::max(bodyFont().lineHeight(), mailboxNameCell_->frame().height());
}

std::optional<double> MailboxEditingController::tableViewHeightForHeaderInSection(tv::TVTableView&, int64_t section) {
    // The fixed heights apply only to the location header and only at ordinary text sizes. With
    // large text no fixed height is given, so the title is not held to 34 or 26.
    if (section != 1 || compose::MFAccessibilityLargeTextEnabled()) return std::nullopt;
    return isTablet() ? 34 : 26;
}

std::optional<double> MailboxEditingController::tableViewHeightForFooterInSection(tv::TVTableView&, int64_t section) {
    if (section == 1 && isTablet()) return 25;
    return std::nullopt;
}

void MailboxEditingController::tableViewDidSelectRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    // Only the location row reacts to selection. The name row works through its text field and the
    // delete row through its button.
    if (indexPath.section() == 1) showParentPicker();
}

void MailboxEditingController::showParentPicker() {
    auto picker = MailboxParentPickerController::initWithMailboxUidParentMailboxVisibleAccounts(mailbox_, parentMailbox_,
                                                                                               validAccounts_);
    // The form is the picker's target, so a choice arrives in
    // mailboxParentPickerDidSelectMailbox().
    picker->setMailboxSelectionTarget(std::static_pointer_cast<MailboxEditingController>(shared_from_this()));
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(picker, true);
}

void MailboxEditingController::mailboxParentPickerDidSelectMailbox(const mail::MFMailboxUidRef& mailbox) {
    parentMailbox_ = mailbox;
    // The account follows the new parent, so the name checks on saving run against the account the
    // mailbox is going to. If no owner is found, the former account stays.
    if (auto owner = accountOf(mailbox)) account_ = owner;
    parentMailboxCell()->setMailbox(mailbox);
    updateSaveButton();
}

// Done on the keyboard takes the same path as Save. False is returned because the key press has
// been dealt with here.
bool MailboxEditingController::textFieldShouldReturn(tv::TVTextField&) {
    applyChangesAndDismissView();
    return false;
}

// The alert has a single button with no handler, so dismissing it leaves the form open with its
// text, ready for another try.
void MailboxEditingController::showErrorAlert(const std::string& title, const std::string& message) {
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title, message,
                                                                                       tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("OK"), tv::TVAlertActionStyle::Default));
    presentViewControllerAnimatedCompletion(alert, true);
}

// The form does not take itself off the screen. That is up to the delegate, and without one this
// call does nothing.
void MailboxEditingController::finish() {
    if (auto d = delegate()) d->mailboxEditingControllerDidFinish(*this);
}

// Works in order: a confirmed delete, then the checks on path and name, then creating or editing.
// The checks only record a result in `valid` and `message`, and each branch decides whether it
// matters. An empty name queues nothing and just closes the form.
void MailboxEditingController::applyChangesAndDismissView() {
    MF_MAIN_THREAD_ASSERT();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // A delete skips the name checks, so a half-edited or empty name cannot block it. The
    // operation is queued before the notification, so observers that look for pending changes find
    // it.
    if (isDeletingMailbox_) {
        queueMailboxOperation(deleteMailboxOperation());
        center.postNotificationName(MVMailboxListHasPendingChangesNotification);
        finish();
        return;
    }
    auto field = nameField();
    // Ends a composition still in progress, so the text below is final.
    if (field->isEditing()) {
        // Focus is given back at once, so the field is still being edited if an error alert keeps
        // the form open.
        field->resignFirstResponder();
        field->becomeFirstResponder();
    }
    const std::string name = field->text();

    auto parent = parentMailbox_ ? parentMailbox_ : account_ ? account_->rootMailbox() : nullptr;
    auto parentAccount = accountOf(parent);
    // Taken from the parent's own account, as the path built below is relative to that account's
    // root.
    auto root = parentAccount ? parentAccount->rootMailbox() : nullptr;
    bool valid = true;
    std::string message;
    if (account_ && parent) {
        const std::string path = appendPathComponent(parent->pathRelativeToMailbox(root.get()), name);
        // A mailbox saved unchanged finds itself at this path and makes `valid` false. That does
        // no harm, because the edit branch looks at `valid` only when there is a rename or a move.
        if (account_->mailboxUidForPath(path)) {
            // The lookup uses the plain relative path, while the message uses the display form of
            // the same parent path.
            message = MFFormatLocalized(MFLocalizedString("MAILBOX_ALREADY_EXISTS"),
                                   {appendPathComponent(parent->pathRelativeToMailboxForDisplay(root.get()), name)});
            valid = false;
        }
    }
    // No account accepts a name without one.
    std::string reason;
    if (!account_) {
        valid = false;
    } else if (!account_->newMailboxNameIsAcceptableReasonForFailure(name, &reason)) {
        // Replaces any message about an existing mailbox, so when both checks fail the reason
        // about the name is the one shown.
        message = reason;
        valid = false;
    }

    if (!name.empty()) {
        if (!mailbox_) {
            if (!valid) {
                showErrorAlert(MFLocalizedString("ERROR_CREATING_MAILBOX_TITLE"), message);
                return;
            }
            queueMailboxOperation(createMailboxOperation());
        } else {
            // The typed name is converted to the account's stored form first, so that it is
            // compared with mailbox_->name() like for like. Without an account the typed text is
            // used as it is.
            const std::string stored = account_ ? account_->uidNameForPathComponent(name) : name;
            const bool renamed = !stored.empty() && stored != mailbox_->name();
            const bool moved = parentMailbox_ != oldParentMailbox_;
            if ((renamed || moved) && !valid) {
                // When both the name and the parent changed, the alert carries the renaming title.
                showErrorAlert(MFLocalizedString(renamed ? "ERROR_RENAMING_MAILBOX_TITLE" : "ERROR_MOVING_MAILBOX_TITLE"),
                               message);
                return;
            }
            // The rename goes first: the move then takes the mailbox under its new name.
            if (renamed) queueMailboxOperation(renameMailboxOperation());
            if (moved) queueMailboxOperation(moveMailboxOperation());
            if (renamed || moved) {
                editorLog().info("#Mailboxes queued %{public}s%{public}s for %s", renamed ? "rename " : "",
                                 moved ? "move" : "", mailbox_->URLString());
                // Posted once, after both operations are queued, so a rename with a move announces
                // itself a single time.
                center.postNotificationName(MVMailboxListHasPendingChangesNotification);
            }
        }
    }
    finish();
}

// Asks before deleting. The wording depends on whether the mailbox has mailboxes under it, and the
// name shown is the manager's display name, which includes a pending rename.
void MailboxEditingController::confirmDelete() {
    if (!mailbox_) return;
    auto manager = MailChangeManager::sharedChangeManager();
    const char* key = manager->mailboxHasSubMailboxes(mailbox_) ? "MAILBOX_WITH_SUBMAILBOXES_DELETE_DESCRIPTION_FORMAT"
                                                                : "MAILBOX_DELETE_DESCRIPTION_FORMAT";
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        MFLocalizedString("DELETE_MAILBOX"), MFFormatLocalized(MFLocalizedString(key), {manager->displayNameForMailbox(mailbox_)}),
        tv::TVAlertControllerStyle::Alert);
    std::weak_ptr<MailboxEditingController> weak = std::static_pointer_cast<MailboxEditingController>(shared_from_this());
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("DELETE"), tv::TVAlertActionStyle::Destructive,
                                                                    [weak](tv::TVAlertAction&) {
                                                                        if (auto self = weak.lock()) {
                                                                            // The flag has to be set before the call, as it is
                                                                            // what turns the save path into a delete. With the
                                                                            // flag set that path always ends in finish(). The
                                                                            // Cancel action has no handler, so the form stays as
                                                                            // it was.
                                                                            self->isDeletingMailbox_ = true;
                                                                            self->applyChangesAndDismissView();
                                                                        }
                                                                    }));
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(MFLocalizedString("CANCEL"), tv::TVAlertActionStyle::Cancel));
    presentViewControllerAnimatedCompletion(alert, true);
}

} // namespace tessel::quillon
