/*
 * Shows the VIP senders as a table that can be edited, or a placeholder with an add button when
 * there are none at the start. Rows are drawn from allVIPs_, a name-sorted copy of the library's
 * list, and sectionCount_ decides which of the two layouts the data source callbacks answer for.
 * Adding and deleting go to the library; its change notification then leads to
 * _updateVIPSendersList, which copies the list again and reloads the table. The screen must be
 * made through initWithStyle, because the observer needs a weak pointer to an object that is
 * already shared. Callbacks hold the screen weakly, so none of them keeps it alive.
 */
#include "mail/app/model/mf_vip_senders_list_view_controller.h"

#include <algorithm>
#include <set>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

using namespace tessel::tv;

namespace {

constexpr const char* kCellIdentifier = "Cell";
constexpr double kFirstSectionHeaderHeight = 28;

// Compares the raw strings, so capitals come before small letters: "Zoe" sorts ahead of "adam".
// The stable sort leaves VIPs with equal names in the library's order, which keeps their rows from
// swapping between refreshes.
std::vector<MFVIPRef> sortedByName(std::vector<MFVIPRef> vips) {
    std::stable_sort(vips.begin(), vips.end(),
                     [](const MFVIPRef& a, const MFVIPRef& b) { return a->name() < b->name(); });
    return vips;
}

bool isPortrait(int64_t orientation) { return orientation == 1 || orientation == 2; }

} // namespace

// ---- Placeholder --------------------------------------------------------------

MFContentUnavailableView::MFContentUnavailableView(const TVRect& frame, int64_t style) : TVView(frame), style_(style) {}

// The call to button() is for its side effect: titleLabel_ is null until it has run. The same
// holds for messageLabel_ in setMessage.
void MFContentUnavailableView::setTitle(std::string t) {
    (void)button();
    titleLabel_->setText(std::move(t));
    setNeedsLayout();
}

void MFContentUnavailableView::setMessage(std::string m) {
    (void)button();
    messageLabel_->setText(std::move(m));
    setNeedsLayout();
}

void MFContentUnavailableView::setButtonTitle(std::string t) {
    button()->setTitleForState(std::move(t), TVControlStateNormal);
    setNeedsLayout();
}

// Reading does not create the subviews. Before they exist the getter needs something that outlives
// the call to refer to, hence the static empty string.
const std::string& MFContentUnavailableView::title() const {
    static const std::string none;
    return titleLabel_ ? titleLabel_->text() : none;
}

const std::string& MFContentUnavailableView::message() const {
    static const std::string none;
    return messageLabel_ ? messageLabel_->text() : none;
}

// Made on first use: a view cannot take subviews while it is being made.
std::shared_ptr<TVButton> MFContentUnavailableView::button() {
    // button_ stands for all three subviews: once it is set, both labels exist as well. The first
    // call must come after a shared pointer owns the view, since sharedView() is needed below.
    if (button_) return button_;
    titleLabel_ = std::make_shared<TVLabel>();
    titleLabel_->setFont(TVFont::preferredFontForTextStyle(TVFontTextStyle::Headline));
    titleLabel_->setTextColor(TVColor::grayColor());
    titleLabel_->setTextAlignment(TVTextAlignment::Center);
    messageLabel_ = std::make_shared<TVLabel>();
    messageLabel_->setFont(TVFont::preferredFontForTextStyle(TVFontTextStyle::Body));
    messageLabel_->setTextColor(TVColor::grayColor());
    messageLabel_->setTextAlignment(TVTextAlignment::Center);
    messageLabel_->setNumberOfLines(0);
    button_ = TVButton::buttonWithType(TVButtonType::System);
    // The view owns the button and the button owns this handler, so a strong pointer here would be
    // a cycle that keeps both alive.
    std::weak_ptr<MFContentUnavailableView> weak = std::static_pointer_cast<MFContentUnavailableView>(sharedView());
    button_->addTargetActionForControlEvents(
        [weak](TVControl&, const TVEvent*) {
            // action_ is looked up at the time of the tap, so it may be set or replaced after the
            // button was made; without one the tap does nothing.
            if (auto self = weak.lock(); self && self->action_) self->action_();
        },
        TVControlEventTouchUpInside);
    addSubview(titleLabel_);
    addSubview(messageLabel_);
    addSubview(button_);
    return button_;
}

// Stacks title, message and button as one block centred in the height. In a 320 by 400 view with a
// one-line message at the 22 minimum, the width is 272 and the total 116, so the title starts at
// 142, the message at 180 and the button at 214, ending at 258. When the block is taller than the
// view, y stops at 0 and the lower part runs past the bottom edge.
void MFContentUnavailableView::layoutSubviews() {
    TVView::layoutSubviews();
    (void)button();
    const TVSize size = bounds().size;
    const double width = std::max(0.0, size.width - 48);
    const double messageHeight = std::max(22.0, messageLabel_->sizeThatFits({width, 0}).height);
    // These numbers must match the steps taken by y below: the 38 added after the title is its
    // height of 30 plus the gap of 8. Changing one without the other moves the block off centre.
    const double total = 30 + 8 + messageHeight + 12 + 44;
    double y = std::max(0.0, (size.height - total) / 2);
    titleLabel_->setFrame({{24, y}, {width, 30}});
    y += 38;
    messageLabel_->setFrame({{24, y}, {width, messageHeight}});
    y += messageHeight + 12;
    button_->setFrame({{24, y}, {width, 44}});
}

// ---- Screen -------------------------------------------------------------------

std::shared_ptr<MFVIPSendersListTableViewController> MFVIPSendersListTableViewController::initWithStyle(
    TVTableViewStyle style, std::shared_ptr<MFVIPSendersLibrary> library) {
    auto screen = std::make_shared<MFVIPSendersListTableViewController>(style, std::move(library));
    std::weak_ptr<MFVIPSendersListTableViewController> weak = screen;
    // The screen's raw pointer is the key under which the destructor removes this observer. The
    // weak pointer covers a notification that arrives when the screen is already going away.
    gnd::GndNotificationCenter::defaultCenter().addObserver(screen.get(), MFVIPSendersDidChangeNotification, nullptr,
                                                            [weak](const gnd::GndNotification&) {
                                                                if (auto self = weak.lock()) self->_updateVIPSendersList();
                                                            });
    return screen;
}

// A null library means the shared one. The list is read here, before the view loads, because the
// section count depends on it.
MFVIPSendersListTableViewController::MFVIPSendersListTableViewController(TVTableViewStyle style,
                                                                         std::shared_ptr<MFVIPSendersLibrary> library)
    : TVTableViewController(style), library_(library ? std::move(library) : MFVIPSendersLibrary::defaultInstance()) {
    setTitle(MFLocalizedString("VIP_EDIT"));
    _refreshVIPSendersList();
    // One section means the placeholder and no rows; two mean the VIPs with the add row, then the
    // alerts row. _updateVIPSendersList raises the count to 2 and nothing here lowers it again, so
    // deleting the last VIP leaves the add row on screen and does not bring the placeholder back.
    sectionCount_ = allVIPs_.empty() ? 1 : 2;
}

MFVIPSendersListTableViewController::~MFVIPSendersListTableViewController() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
}

cardfile::CrdCardfileRef MFVIPSendersListTableViewController::cardfile_() {
    // The library's handle is preferred and asked for on each call, as it has none until its first
    // checkForCardfileChanges. Until then the screen uses one handle of its own, opened once and
    // kept.
    if (auto shared = library_ ? library_->cardfile() : nullptr) return shared;
    if (!ownCardfile_) ownCardfile_ = cardfile::CrdCardfileCreateWithOptions(0);
    return ownCardfile_;
}

bool MFVIPSendersListTableViewController::isTablet_() const {
    return traitCollection().userInterfaceIdiom == TVUserInterfaceIdiom::Pad;
}

void MFVIPSendersListTableViewController::_refreshVIPSendersList() {
    allVIPs_ = library_ ? sortedByName(library_->allVIPSenders()) : std::vector<MFVIPRef>{};
}

void MFVIPSendersListTableViewController::viewDidLoad() {
    TVTableViewController::viewDidLoad();
    setClearsSelectionOnViewWillAppear(false);
    auto table = tableView();
    table->registerClassForCellReuseIdentifier<TVTableViewCell>(kCellIdentifier);
    std::weak_ptr<MFVIPSendersListTableViewController> weak =
        std::static_pointer_cast<MFVIPSendersListTableViewController>(sharedController());
    // Made even when the list is empty and the button is not shown: _updateVIPSendersList installs
    // this same item when the first VIP arrives.
    editButton_ = TVBarButtonItem::itemWithTitle("Edit", TVBarButtonItemStyle::Plain, [weak](TVBarButtonItem&) {
        if (auto self = weak.lock()) self->setEditingAnimated(!self->isEditing(), true);
    });
    if (!allVIPs_.empty()) {
        navigationItem()->setRightBarButtonItems({editButton_});
        table->setScrollEnabled(true);
        ++flashes_;
    } else {
        navigationItem()->setRightBarButtonItems({});
        auto app = TVApplication::sharedApplication();
        // Without an application object the screen counts as portrait. An empty list scrolls only
        // outside portrait.
        const bool portrait = !app || isPortrait(app->statusBarOrientation());
        table->setScrollEnabled(!portrait);
        if (!portrait) ++flashes_;
    }
    updatePlaceholder_();
}

void MFVIPSendersListTableViewController::viewWillAppear(bool animated) {
    TVTableViewController::viewWillAppear(animated);
    if (auto services = MailAppServices::shared()) services->setViewControllerFocused(*this, true, animated);
}

void MFVIPSendersListTableViewController::viewWillDisappear(bool animated) {
    TVTableViewController::viewWillDisappear(animated);
    // A pop takes the screen off its navigation stack before it disappears.
    bool popped = isMovingFromParentViewController();
    if (auto nav = navigationController()) {
        const auto& stack = nav->viewControllers();
        popped = popped || std::find(stack.begin(), stack.end(), sharedController()) == stack.end();
    }
    // Being covered by a pushed contact card leaves the screen on the navigation stack, so it
    // keeps the focus it took in viewWillAppear. Only a dismissal or a pop gives the focus up.
    if (isBeingDismissed() || popped)
        if (auto services = MailAppServices::shared()) services->setViewControllerFocused(*this, false, animated);
}

// The reload is needed because the cells depend on the editing state: the add and alerts rows take
// no touches while editing. editButton_ is still null if this runs before viewDidLoad.
void MFVIPSendersListTableViewController::setEditingAnimated(bool editing, bool animated) {
    TVTableViewController::setEditingAnimated(editing, animated);
    navigationItem()->setHidesBackButtonAnimated(editing, animated);
    if (editButton_) editButton_->setTitle(editing ? "Done" : "Edit");
    if (isViewLoaded()) tableView()->reloadData();
}

bool MFVIPSendersListTableViewController::shouldAutorotate() const { return !isTablet_(); }

// Touches are off from here until didRotateFromInterfaceOrientation turns them on again, so the
// two calls must come in pairs.
void MFVIPSendersListTableViewController::willRotateToInterfaceOrientationDuration(int64_t, double) {
    auto table = tableView();
    table->setUserInteractionEnabled(false);
    if (sectionCount_ == 1) table->setScrollEnabled(false);
}

void MFVIPSendersListTableViewController::didRotateFromInterfaceOrientation(int64_t) {
    tableView()->setUserInteractionEnabled(true);
}

// The placeholder fills the visible area as the one section's header; the
// table shows it as its header view.
void MFVIPSendersListTableViewController::updatePlaceholder_() {
    auto table = tableView();
    if (sectionCount_ != 1) {
        placeholder_.reset();
        table->setTableHeaderView(nullptr);
        table->setSectionHeaderHeight(kFirstSectionHeaderHeight);
        return;
    }
    // Calls the table's header callback directly, so the view is built in one place. The first
    // pass creates the placeholder; later passes give the same view a new frame.
    auto header = tableViewViewForHeaderInSection(*table, 0);
    table->setSectionHeaderHeight(0);
    table->setTableHeaderView(header);
}

int64_t MFVIPSendersListTableViewController::numberOfSectionsInTableView(TVTableView&) { return sectionCount_; }

// With three VIPs the first section has four rows: rows 0 to 2 are VIPs and row 3 adds a person.
// The other callbacks recognise the add row by its index being equal to the size of allVIPs_, so
// it must stay last.
int64_t MFVIPSendersListTableViewController::tableViewNumberOfRowsInSection(TVTableView&, int64_t section) {
    if (sectionCount_ != 2) return 0;
    return section == 0 ? static_cast<int64_t>(allVIPs_.size()) + 1 : 1;
}

// Cells are reused, so whatever one kind of row changes must be set for the other kinds too.
// Colour and accessory are reset at the top; alignment and touch handling are set in each branch.
TVTableViewCellPtr MFVIPSendersListTableViewController::tableViewCellForRowAtIndexPath(TVTableView& tableView,
                                                                                      const TVIndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifierForIndexPath(kCellIdentifier, indexPath);
    cell->setSelectionStyle(TVTableViewCellSelectionStyle::Default);
    cell->setAccessoryType(TVTableViewCellAccessoryType::None);
    auto label = cell->textLabel();
    label->setFont(TVFont::preferredFontForTextStyleWithTraits(TVFontTextStyle::Body, TVFontSymbolicTraitTightLeading));
    label->setTextColor(TVColor::blackColor());
    const bool editing = isEditing();
    const auto row = static_cast<size_t>(indexPath.row());
    // The section is tested before the row. The alerts row is row 0 of its section and would
    // otherwise be taken for the first VIP.
    if (indexPath.section() == 1) {
        label->setText(MFLocalizedString("VIP_ALERTS"));
        label->setTextColor(tableView.tintColor());
        label->setTextAlignment(TVTextAlignment::Center);
        cell->setUserInteractionEnabled(!editing);
    } else if (row >= allVIPs_.size()) {
        label->setText(MFLocalizedString("VIP_ADD_PERSON"));
        label->setTextColor(tableView.tintColor());
        // Centred when it is the only row of its section, otherwise aligned like the names above
        // it.
        label->setTextAlignment(allVIPs_.empty() ? TVTextAlignment::Center : TVTextAlignment::Natural);
        cell->setUserInteractionEnabled(!editing);
    } else {
        label->setText(allVIPs_[row]->name());
        label->setTextAlignment(TVTextAlignment::Natural);
        cell->setAccessoryType(TVTableViewCellAccessoryType::DisclosureIndicator);
        cell->setUserInteractionEnabled(true);
    }
    return cell;
}

std::optional<std::string> MFVIPSendersListTableViewController::tableViewTitleForFooterInSection(TVTableView&,
                                                                                               int64_t section) {
    if (sectionCount_ == 2 && section == 1) return MFLocalizedString("VIP_CUSTOM_ALERT_EXPLANATION");
    return std::nullopt;
}

// In the one-section layout this is the space left for the placeholder: from the bottom of the
// navigation bar to the bottom of the table. A table at y 0 with height 568 under a bar at y 20
// with height 44 gives 568 - 64 = 504. Without a navigation controller the bar's bottom counts as
// 0, and a negative result becomes 0.
std::optional<double> MFVIPSendersListTableViewController::tableViewHeightForHeaderInSection(TVTableView& tableView, int64_t section) {
    if (sectionCount_ == 2) return section == 0 ? kFirstSectionHeaderHeight : 0;
    double navigationBottom = 0;
    if (auto nav = navigationController()) {
        auto bar = nav->navigationBar();
        navigationBottom = bar->frame().origin.y + bar->frame().size.height;
    }
    const TVRect frame = tableView.frame();
    return std::max(0.0, frame.origin.y + frame.size.height - navigationBottom);
}

std::shared_ptr<TVView> MFVIPSendersListTableViewController::tableViewViewForHeaderInSection(TVTableView& tableView,
                                                                                            int64_t section) {
    if (sectionCount_ != 1 || section != 0) return nullptr;
    const double height = tableViewHeightForHeaderInSection(tableView, section).value_or(0);
    if (!placeholder_) {
        placeholder_ = std::make_shared<MFContentUnavailableView>(TVRect{{0, 0}, {tableView.frame().size.width, height}}, 1);
        placeholder_->setTitle(MFLocalizedString("VIP_MAILBOX"));
        placeholder_->setMessage(MFLocalizedString("VIP_FIRST_PART_EXPLANATION"));
        placeholder_->setButtonTitle(MFLocalizedString("VIP_ADD_PERSON_NO_ELLIPSIS"));
        // The screen holds the placeholder, and the placeholder holds this action, so the action
        // refers back weakly.
        std::weak_ptr<MFVIPSendersListTableViewController> weak =
            std::static_pointer_cast<MFVIPSendersListTableViewController>(sharedController());
        placeholder_->setButtonAction([weak] {
            if (auto self = weak.lock()) self->_addNewVIPSender();
        });
    } else {
        placeholder_->setFrame({{0, 0}, {tableView.frame().size.width, height}});
    }
    return placeholder_;
}

// The last section, which holds the alerts row, stays in place while editing. The section above it
// indents as a whole, including the add row, although that row has no delete control.
bool MFVIPSendersListTableViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TVTableView&,
                                                                                       const TVIndexPath& indexPath) {
    return indexPath.section() != sectionCount_ - 1;
}

MFTableViewCellEditingStyle MFVIPSendersListTableViewController::tableViewEditingStyleForRowAtIndexPath(
    TVTableView&, const TVIndexPath& indexPath) {
    if (indexPath.section() == sectionCount_ - 1 && sectionCount_ == 2) return MFTableViewCellEditingStyle::None;
    if (indexPath.section() == 0 && static_cast<size_t>(indexPath.row()) < allVIPs_.size())
        return MFTableViewCellEditingStyle::Delete;
    return MFTableViewCellEditingStyle::None;
}

// Deletes in two steps: the row leaves the local list and the table at once, and the library is
// told when the table has finished. The library's notification reloads the table, which should not
// cut into the running batch update.
void MFVIPSendersListTableViewController::tableViewCommitEditingStyleForRowAtIndexPath(TVTableView& tableView,
                                                                                     MFTableViewCellEditingStyle style,
                                                                                     const TVIndexPath& indexPath) {
    if (style != MFTableViewCellEditingStyle::Delete || indexPath.section() != 0) return;
    const auto row = static_cast<size_t>(indexPath.row());
    if (row >= allVIPs_.size()) return;
    // Copied before the erase, because the completion runs when the VIP is no longer in allVIPs_.
    const std::string identifier = allVIPs_[row]->identifier();
    std::weak_ptr<MFVIPSendersLibrary> library = library_;
    tableView.performBatchUpdatesCompletion(
        [&] {
            // The list must shrink in the same batch as the table. With three VIPs the row count
            // goes from 4 to 3, which is what the table expects after one deleted row.
            allVIPs_.erase(allVIPs_.begin() + static_cast<std::ptrdiff_t>(row));
            tableView.deleteRowsAtIndexPaths({indexPath}, TVTableViewRowAnimation::Automatic);
        },
        [library, identifier](bool) {
            if (auto l = library.lock()) l->deleteVIPWithIdentifier(identifier);
        });
}

// A VIP row opens a contact card built from the VIP's own name and addresses. A matching person in
// the address book, if there is one, only adds the picture and the address labels.
void MFVIPSendersListTableViewController::tableViewDidSelectRowAtIndexPath(TVTableView& tableView,
                                                                         const TVIndexPath& indexPath) {
    const auto row = static_cast<size_t>(indexPath.row());
    if (indexPath.section() == 1) {
        if (auto services = MailAppServices::shared()) services->openSensitiveURL(kMFVIPSenderListPreferencesURL);
    } else if (row >= allVIPs_.size()) {
        _addNewVIPSender();
    } else {
        // Holds its own reference, so the VIP stays valid even if the list is replaced while the
        // card is being prepared.
        const MFVIPRef vip = allVIPs_[row];
        auto existing = library_ ? library_->existingPersonForVIPUsingCardfile(vip, cardfile_()) : nullptr;
        auto unknown = std::make_shared<contacts::CNContact>(_copyUnknownPersonForVIP(*vip));
        if (auto known = contacts::CNContactFromPerson(existing)) {
            unknown->imageData = known->imageData;
            // A VIP stores bare addresses, which the copy labels as "other". If the known person
            // has exactly the same string under "work", the card shows "work"; addresses without a
            // match keep "other". If the person lists an address twice, the later label wins.
            for (auto& address : unknown->emailAddresses)
                for (const auto& same : known->emailAddresses)
                    if (same.value == address.value) address.label = same.label;
        }
        auto card = contacts::CNContactViewController::viewControllerForUnknownContact(unknown);
        card->setDelegate(std::static_pointer_cast<MFVIPSendersListTableViewController>(sharedController()));
        // Offering to add the card to an existing contact makes sense only when no person was
        // matched and there is at least one address to add.
        if (existing || vip->emailAddresses().empty())
            card->setActions(card->actions() & ~contacts::CNContactActionAddToExisting);
        if (auto nav = navigationController()) nav->pushViewControllerAnimated(card, true);
    }
    // viewDidLoad turned off the clearing of the selection on return, so it is cleared here,
    // whichever kind of row was tapped.
    tableView.deselectRowAtIndexPathAnimated(indexPath, true);
}

// A VIP without a name leaves all the name parts blank; its addresses are still filled in, in the
// VIP's order.
contacts::CNContact MFVIPSendersListTableViewController::_copyUnknownPersonForVIP(const MFVIP& vip) {
    contacts::CNContact person;
    if (!vip.name().empty()) {
        const auto parts = contacts::CNPersonNameComponentsFromString(vip.name());
        person.namePrefix = parts.namePrefix;
        person.givenName = parts.givenName;
        person.middleName = parts.middleName;
        person.familyName = parts.familyName;
        person.nameSuffix = parts.nameSuffix;
    }
    for (const auto& address : vip.emailAddresses()) person.emailAddresses.push_back({contacts::kCNLabelOther, address});
    return person;
}

// Reached from both the placeholder's button and the add row. The predicate is built from the VIP
// addresses known at this moment, so a contact who already has one of them cannot be picked.
void MFVIPSendersListTableViewController::_addNewVIPSender() {
    auto picker = contacts::CNContactPickerViewController::create(cardfile_());
    picker->setDelegate(std::static_pointer_cast<MFVIPSendersListTableViewController>(sharedController()));
    picker->setPredicateForEnablingContact(contacts::CNPredicateNoneOfEmailAddressesIn(
        library_ ? library_->allVIPEmailAddresses() : std::set<std::string>{}));
    if (isTablet_()) picker->setModalPresentationStyle(TVModalPresentationStyle::OverCurrentContext);
    picker_ = picker;
    presentViewControllerAnimatedCompletion(picker, true);
}

void MFVIPSendersListTableViewController::contactPickerDidCancel(contacts::CNContactPickerViewController& picker) {
    dismissContactPicker(picker);
}

// Turns the picked contact into a VIP holding the addresses of the person and of everyone linked
// to them. If the contact has no person in the address book, nothing is saved, but the picker
// still closes.
void MFVIPSendersListTableViewController::contactPickerDidSelectContact(contacts::CNContactPickerViewController& picker,
                                                                        const contacts::CNContactRef& contact) {
    auto cardfile = cardfile_();
    auto person = contacts::CNContactStore(cardfile).personForContact(*contact);
    if (person && library_) {
        std::vector<std::string> addresses;
        std::set<std::string> seen;
        auto linked = cardfile::CrdPersonCopyArrayOfAllLinkedPeople(cardfile, person);
        // With no linked people reported, the person's own addresses are still collected.
        if (linked.empty()) linked.push_back(person);
        // Keeps the first occurrence of each address in the order found: a person with A and B
        // linked to one with B and C gives A, B, C. The set takes its copy before the string is
        // moved into the list.
        for (const auto& each : linked)
            for (auto& address : cardfile::CrdMultiValueCopyArrayOfAllValues(
                     cardfile::CrdRecordCopyValue(each, cardfile::kCrdPersonEmailProperty)))
                if (seen.insert(address).second) addresses.push_back(std::move(address));
        // The new VIP is passed with an empty identifier and is not put into allVIPs_ here; its
        // row appears when the library announces the change.
        library_->saveVIP(std::make_shared<MFVIP>(std::string(), cardfile::CrdRecordCopyCompositeName(person),
                                                  std::move(addresses)));
    }
    dismissContactPicker(picker);
}

// The delegate is cleared first, so the closing picker cannot call back into this screen. The
// reference is not used after picker_ is reset, as that may release the picker.
void MFVIPSendersListTableViewController::dismissContactPicker(contacts::CNContactPickerViewController& picker) {
    picker.setDelegate(nullptr);
    picker_.reset();
    dismissViewControllerAnimatedCompletion(true);
}

void MFVIPSendersListTableViewController::contactViewControllerDidCompleteWithContact(contacts::CNContactViewController&,
                                                                                    const contacts::CNContactRef&) {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(false);
}

// Refuses the default action for every property, so tapping an address on the card does not start
// a message.
bool MFVIPSendersListTableViewController::contactViewControllerShouldPerformDefaultActionForContactProperty(
    contacts::CNContactViewController&, const contacts::CNLabeledValue&) {
    return false;
}

// Runs on the library's change notification. The old state must be noted before the refresh,
// because only the step from empty to filled switches to the two-section layout.
void MFVIPSendersListTableViewController::_updateVIPSendersList() {
    const bool hadVIPs = !allVIPs_.empty();
    _refreshVIPSendersList();
    if (!hadVIPs && !allVIPs_.empty()) sectionCount_ = 2;
    // Nothing more to do before the view loads: viewDidLoad sets itself up from the list and
    // section count just updated.
    if (!isViewLoaded()) return;
    auto table = tableView();
    updatePlaceholder_();
    table->reloadData();
    if (!allVIPs_.empty()) {
        navigationItem()->setRightBarButtonItems({editButton_});
        table->setScrollEnabled(true);
    } else {
        navigationItem()->setRightBarButtonItems({});
        // The Edit button has just been removed, so the user could not leave editing mode, in
        // which the add and alerts rows ignore touches and the back button is hidden.
        if (isEditing()) setEditingAnimated(false, true);
    }
}

} // namespace tessel::quillon
