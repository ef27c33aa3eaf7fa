/*
 * Turns address-book records into contacts and puts them on screen in two ways: a picker table and
 * a single contact card. The picker converts and sorts its people once, at construction, and from
 * then on the row number is the index that ties together drawing, enabling and selecting. The card
 * is drawn from its stored fields by one routine, which the setters run again once the view is
 * loaded. Both controllers hold their delegate weakly and report the outcome to it, so a delegate
 * that has gone away simply hears nothing.
 */
#include "platform/contacts/cn_contacts.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::contacts {

using namespace tessel::tv;

namespace {

// Lowercases byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which a plain char can hold for non-ASCII text.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isPrefixWord(const std::string& w) {
    static const std::set<std::string> words = {"mr", "mr.", "mrs", "mrs.", "ms", "ms.", "dr", "dr.", "prof", "prof."};
    return words.count(lowered(w)) > 0;
}

bool isSuffixWord(const std::string& w) {
    static const std::set<std::string> words = {"jr", "jr.", "sr", "sr.", "ii", "iii", "iv", "phd", "md"};
    return words.count(lowered(w)) > 0;
}

// The first value stored under a multi-value property, or an empty string when there is none, so
// callers need no separate check for a missing name.
std::string firstValue(const cardfile::CrdRecordRef& person, cardfile::CrdProperty property) {
    auto values = cardfile::CrdMultiValueCopyArrayOfAllValues(cardfile::CrdRecordCopyValue(person, property));
    return values.empty() ? std::string() : values.front();
}

} // namespace

// Gives null for a null person, which the picker's loading loop relies on to skip it. A person
// without addresses still gives a contact, with an empty address list.
CNContactRef CNContactFromPerson(const cardfile::CrdRecordRef& person) {
    if (!person) return nullptr;
    auto contact = std::make_shared<CNContact>();
    contact->recordID = cardfile::CrdRecordGetRecordID(person);
    contact->givenName = firstValue(person, cardfile::kCrdPersonFirstNameProperty);
    contact->familyName = firstValue(person, cardfile::kCrdPersonLastNameProperty);
    for (auto& address : cardfile::CrdMultiValueCopyArrayOfAllValues(
             cardfile::CrdRecordCopyValue(person, cardfile::kCrdPersonEmailProperty)))
        contact->emailAddresses.push_back({kCNLabelOther, std::move(address)});
    return contact;
}

// Splits on whitespace, then takes words off both ends of the range [begin, end), and what is left
// in between becomes the middle name. "Dr. Ada May King Jr." gives prefix "Dr.", suffix "Jr.",
// given "Ada", family "King", middle "May". Blank input leaves every part empty.
CNPersonNameComponents CNPersonNameComponentsFromString(const std::string& name) {
    std::vector<std::string> words;
    std::istringstream in(name);
    for (std::string w; in >> w;) words.push_back(w);
    CNPersonNameComponents c;
    size_t begin = 0, end = words.size();
    // A title or suffix is taken only while another word remains, so a lone "Dr." becomes the
    // given name. With "Dr. Jr." the prefix takes the first word, and "Jr." is then the last one
    // left and becomes the given name.
    if (end - begin > 1 && isPrefixWord(words[begin])) c.namePrefix = words[begin++];
    if (end - begin > 1 && isSuffixWord(words[end - 1])) c.nameSuffix = words[--end];
    // The given name comes before the family name, so a single remaining word is a given name and
    // the family name stays empty.
    if (begin < end) c.givenName = words[begin++];
    if (begin < end) c.familyName = words[--end];
    for (size_t i = begin; i < end; ++i) c.middleName += (c.middleName.empty() ? "" : " ") + words[i];
    return c;
}

// A contact that carries the invalid record id never came from a record, so it is answered with
// null without asking the address book.
cardfile::CrdRecordRef CNContactStore::personForContact(const CNContact& contact) const {
    if (!cardfile_ || contact.recordID == cardfile::kCrdRecordInvalidID) return nullptr;
    return cardfile::CrdCardfileGetPersonWithRecordID(cardfile_, contact.recordID);
}

// The set is lowercased once and moved into the returned function, so each test only has to
// lowercase the contact's own addresses. One listed address is enough to refuse a contact. With an
// empty set, every contact that has an address passes.
CNContactPredicate CNPredicateNoneOfEmailAddressesIn(std::set<std::string> addresses) {
    std::set<std::string> lower;
    for (const auto& a : addresses) lower.insert(lowered(a));
    return [lower = std::move(lower)](const CNContact& contact) {
        // Without this check a contact with no address would fall through the loop and pass,
        // although the predicate also demands at least one address.
        if (contact.emailAddresses.empty()) return false;
        for (const auto& address : contact.emailAddresses)
            if (lower.count(lowered(address.value))) return false;
        return true;
    };
}

// ---- Picker -----------------------------------------------------------------

std::shared_ptr<CNContactPickerViewController> CNContactPickerViewController::create(cardfile::CrdCardfileRef cardfile) {
    // The controller must be owned by a shared_ptr, because viewDidLoad calls shared_from_this.
    return std::make_shared<CNContactPickerViewController>(std::move(cardfile));
}

CNContactPickerViewController::CNContactPickerViewController(cardfile::CrdCardfileRef cardfile)
    : TVTableViewController(TVTableViewStyle::Plain), cardfile_(std::move(cardfile)) {
    setTitle("Contacts");
    reload_();
}

// Rebuilds the list from nothing; without an address book it stays empty. Row numbers are indexes
// into this vector, so its order must not change while a table is showing it.
void CNContactPickerViewController::reload_() {
    contacts_.clear();
    if (!cardfile_) return;
    for (const auto& person : cardfile::CrdCardfileCopyArrayOfAllPeople(cardfile_))
        if (auto contact = CNContactFromPerson(person)) contacts_.push_back(contact);
    // Sorts by display name without regard to case. The stable sort leaves people with equal names
    // in the order the address book gave them.
    std::stable_sort(contacts_.begin(), contacts_.end(), [](const CNContactRef& a, const CNContactRef& b) {
        return lowered(a->displayName()) < lowered(b->displayName());
    });
}

// Rows take their enabled look from the predicate when their cell is made, so a table already
// loaded has to be reloaded. Before that there are no cells to refresh.
void CNContactPickerViewController::setPredicateForEnablingContact(CNContactPredicate p) {
    predicate_ = std::move(p);
    if (isViewLoaded()) tableView()->reloadData();
}

void CNContactPickerViewController::viewDidLoad() {
    // The Cancel handlers are stored in items this controller owns. Capturing a strong pointer
    // would form a cycle and keep the picker alive forever, so they hold a weak one and do nothing
    // once it is gone.
    std::weak_ptr<CNContactPickerViewController> weak =
        std::static_pointer_cast<CNContactPickerViewController>(shared_from_this());
    navigationItem()->setLeftBarButtonItems({TVBarButtonItem::itemWithTitle("Cancel", TVBarButtonItemStyle::Plain,
                                                                            [weak](TVBarButtonItem&) {
                                                                                if (auto self = weak.lock()) self->cancel();
                                                                            })});
    // Presented on its own, the picker covers what is under it and carries
    // its own bar: the title and Cancel.
    auto table = tableView();
    table->setBackgroundColor(TVColor::whiteColor());
    const double width = table->bounds().size.width;
    auto bar = std::make_shared<TVView>(TVRect{{0, 0}, {width, 44}});
    bar->setBackgroundColor(TVColor{0.97, 0.97, 0.97, 1});
    // Centres a 120-point title: at width 375 it spans 127.5 to 247.5, clear of the Cancel button,
    // which ends at 88.
    auto title = std::make_shared<TVLabel>(TVRect{{width / 2 - 60, 0}, {120, 44}});
    title->setText(this->title());
    title->setFont(TVFont::preferredFontForTextStyle(TVFontTextStyle::Headline));
    title->setTextAlignment(TVTextAlignment::Center);
    auto cancelButton = TVButton::buttonWithType(TVButtonType::System);
    cancelButton->setFrame({{8, 0}, {80, 44}});
    cancelButton->setTitleForState("Cancel", TVControlStateNormal);
    cancelButton->addTargetActionForControlEvents(
        [weak](TVControl&, const TVEvent*) {
            if (auto self = weak.lock()) self->cancel();
        },
        TVControlEventTouchUpInside);
    bar->addSubview(cancelButton);
    bar->addSubview(title);
    table->setTableHeaderView(bar);
}

// The one place that decides whether a row can be chosen, used for both drawing and selecting. A
// negative index cast to size_t becomes huge and fails the range check. With no predicate set,
// every listed contact is enabled.
bool CNContactPickerViewController::isContactEnabled(size_t row) const {
    if (row >= contacts_.size()) return false;
    return !predicate_ || predicate_(*contacts_[row]);
}

int64_t CNContactPickerViewController::tableViewNumberOfRowsInSection(TVTableView&, int64_t section) {
    return section == 0 ? static_cast<int64_t>(contacts_.size()) : 0;
}

TVTableViewCellPtr CNContactPickerViewController::tableViewCellForRowAtIndexPath(TVTableView& tableView,
                                                                                const TVIndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier("Contact");
    if (!cell) cell = std::make_shared<TVTableViewCell>(TVTableViewCellStyle::Default, "Contact");
    const auto row = static_cast<size_t>(indexPath.row());
    // A reused cell still carries the look of its previous row, so text, colour, interaction and
    // alpha are all set for enabled and disabled rows alike.
    const bool enabled = isContactEnabled(row);
    cell->textLabel()->setText(row < contacts_.size() ? contacts_[row]->displayName() : std::string());
    cell->textLabel()->setTextColor(enabled ? TVColor::blackColor() : TVColor::lightGrayColor());
    cell->setUserInteractionEnabled(enabled);
    cell->setAlpha(enabled ? 1.0 : 0.5);
    return cell;
}

// Answers no index path for a disabled or out-of-range row, and the path unchanged otherwise. The
// predicate is applied at this step; the did-select method below checks only the range.
std::optional<TVIndexPath> CNContactPickerViewController::tableViewWillSelectRowAtIndexPath(TVTableView&,
                                                                                           const TVIndexPath& indexPath) {
    if (!isContactEnabled(static_cast<size_t>(indexPath.row()))) return std::nullopt;
    return indexPath;
}

void CNContactPickerViewController::tableViewDidSelectRowAtIndexPath(TVTableView&, const TVIndexPath& indexPath) {
    const auto row = static_cast<size_t>(indexPath.row());
    if (row >= contacts_.size()) return;
    if (auto d = delegate()) d->contactPickerDidSelectContact(*this, contacts_[row]);
}

// Matches the display name exactly, including case, and takes the first match in row order. True
// means the row was found and tapped, not that it was enabled or that the delegate was told.
bool CNContactPickerViewController::pressRowForContactNamed(const std::string& name) {
    for (size_t i = 0; i < contacts_.size(); ++i) {
        if (contacts_[i]->displayName() != name) continue;
        auto table = tableView();
        table->layoutIfNeeded();
        table->userSelectRowAtIndexPath(TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(i), 0));
        return true;
    }
    return false;
}

void CNContactPickerViewController::cancel() {
    if (auto d = delegate()) d->contactPickerDidCancel(*this);
}

// ---- Card -------------------------------------------------------------------

std::shared_ptr<CNContactViewController> CNContactViewController::viewControllerForUnknownContact(CNContactRef contact) {
    return std::make_shared<CNContactViewController>(std::move(contact));
}

bool CNContactViewController::shouldAutorotate() const {
    return traitCollection().userInterfaceIdiom != TVUserInterfaceIdiom::Pad;
}

void CNContactViewController::setActions(uint64_t actions) {
    actions_ = actions;
    rebuildIfLoaded_();
}

// Before the view is loaded the setters only store their values; loadView then draws them all at
// once.
void CNContactViewController::rebuildIfLoaded_() {
    if (isViewLoaded()) build_();
}

// Setting the value it already has returns early, which spares the card a full rebuild.
void CNContactContentViewController::setIsMailVIP(bool vip) {
    if (isMailVIP_ == vip) return;
    isMailVIP_ = vip;
    card_.rebuildIfLoaded_();
}

// The group argument is not stored, as there is just one group. Adding the same target and
// selector twice keeps both entries.
void CNContactViewController::addActionWithTitleTargetSelectorInGroup(std::string title, const void* target,
                                                                      std::string selector, std::function<void()> handler,
                                                                      CNContactActionGroup) {
    bottomActions_.push_back({std::move(title), target, std::move(selector), std::move(handler)});
    rebuildIfLoaded_();
}

// Removes every entry whose target and selector both match, whatever its title. When nothing
// matches the list is unchanged.
void CNContactViewController::removeActionWithTargetSelectorInGroup(const void* target, const std::string& selector,
                                                                    CNContactActionGroup) {
    std::erase_if(bottomActions_,
                  [&](const CNContactCustomAction& a) { return a.target == target && a.selector == selector; });
    rebuildIfLoaded_();
}

std::vector<CNContactCustomAction> CNContactViewController::actionsInGroup(CNContactActionGroup) const {
    return bottomActions_;
}

// Runs the first action with this title and answers true even if its handler is empty. It returns
// straight after the call, so the loop never goes on over a list the handler may have changed.
bool CNContactViewController::pressActionWithTitle(const std::string& title) {
    for (const auto& a : bottomActions_) {
        if (a.title != title) continue;
        // The handler may change the actions: run a copy.
        auto handler = a.handler;
        if (handler) handler();
        return true;
    }
    return false;
}

// The view has to be set before build_ runs, since build_ draws into view(). The size is only a
// starting one; viewDidLayoutSubviews redraws when the width changes.
void CNContactViewController::loadView() {
    auto v = std::make_shared<TVView>(TVRect{{0, 0}, {375, 667}});
    v->setBackgroundColor(TVColor::whiteColor());
    setView(v);
    build_();
}

void CNContactViewController::highlightPropertyWithKeyIdentifier(std::string key, std::string identifier) {
    highlightedKey_ = std::move(key);
    highlightedIdentifier_ = std::move(identifier);
    rebuildIfLoaded_();
}

bool CNContactViewController::isEmailAddressHighlightedAtIndex(size_t index) const {
    if (!contact_ || index >= contact_->emailAddresses.size() || highlightedKey_ != CNContactEmailAddressesKey)
        return false;
    const std::string& value = contact_->emailAddresses[index].value;
    // Sizes are compared first because std::equal is given only the start of the identifier and
    // would read past its end if the address were longer.
    return value.size() == highlightedIdentifier_.size() &&
           std::equal(value.begin(), value.end(), highlightedIdentifier_.begin(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
           });
}

// Setting the same view again does nothing. The previous header is detached before its pointer is
// replaced, so it does not stay behind in the card.
void CNContactViewController::setContactHeaderView(std::shared_ptr<tv::TVView> view) {
    if (view == headerView_) return;
    if (headerView_) headerView_->removeFromSuperview();
    headerView_ = std::move(view);
    rebuildIfLoaded_();
}

// Draws the whole card afresh from the stored fields, top to bottom. `y` is the running top edge:
// each block places itself there and then moves it down by its height plus any gap, so the order
// of the blocks is the order on screen.
void CNContactViewController::build_() {
    auto v = view();
    // Iterates over a copy of the list, because removing a subview changes the list being walked.
    for (const auto& sub : std::vector<std::shared_ptr<TVView>>(v->subviews())) sub->removeFromSuperview();
    const double width = v->bounds().size.width;
    // Remembered so that viewDidLayoutSubviews can tell a real width change from an ordinary
    // layout pass.
    builtWidth_ = width;
    double y = 24;
    auto addLabel = [&](const std::string& text, TVFont font, TVColor color, double height) {
        auto label = std::make_shared<TVLabel>(TVRect{{16, y}, {width - 32, height}});
        label->setText(text);
        label->setFont(font);
        label->setTextColor(color);
        v->addSubview(label);
        y += height;
    };
    if (headerView_) {
        // A negative height from the client's view is raised to 0, so it cannot pull the following
        // blocks upwards.
        const double height = std::max(headerView_->sizeThatFits({width, 0}).height, 0.0);
        headerView_->setFrame({{0, y}, {width, height}});
        v->addSubview(headerView_);
        y += height + 8;
    }
    if (contact_ && !contact_->imageData.empty()) {
        auto photo = std::make_shared<TVImageView>(TVRect{{width / 2 - 40, y}, {80, 80}});
        photo->setImage(TVImage::imageNamed("contact-photo"));
        v->addSubview(photo);
        y += 88;
    }
    // The star does not move `y`, so it shares the name's row: 16 points high and starting 10
    // down, it is centred vertically in the 36-point label.
    if (content_.isMailVIP()) {
        auto star = std::make_shared<TVImageView>(TVRect{{16, y + 10}, {16, 16}});
        star->setImage(TVImage::imageNamed("star"));
        v->addSubview(star);
    }
    addLabel(contact_ ? contact_->displayName() : std::string(), TVFont::preferredFontForTextStyle(TVFontTextStyle::Headline),
             TVColor::blackColor(), 36);
    y += 12;
    if (contact_) {
        for (size_t i = 0; i < contact_->emailAddresses.size(); ++i) {
            const auto& address = contact_->emailAddresses[i];
            const bool other = address.label == kCNLabelOther;
            // The band is added before the labels so that it lies behind them. The two labels take
            // 18 + 26 = 44 points; the band starts 2 above them and is 48 high, which leaves 2
            // points below as well.
            if (isEmailAddressHighlightedAtIndex(i)) {
                // The address the card was opened for stands out.
                auto band = std::make_shared<TVView>(TVRect{{0, y - 2}, {width, 48}});
                band->setBackgroundColor(TVColor::colorWithWhiteAlpha(0.5, 0.15));
                v->addSubview(band);
            }
            addLabel(other ? "other" : address.label, TVFont::preferredFontForTextStyle(TVFontTextStyle::Footnote),
                     TVColor::grayColor(), 18);
            addLabel(address.value,
                     isEmailAddressHighlightedAtIndex(i) ? TVFont::preferredFontForTextStyle(TVFontTextStyle::Headline)
                                                         : TVFont::preferredFontForTextStyle(TVFontTextStyle::Body),
                     TVColor::systemBlueColor(), 26);
            y += 8;
        }
    }
    // The table's order, not the bit values, sets the order of the buttons. With the default
    // actions 0x73 all four appear; the call bit 0x02 has no entry and draws nothing.
    static const std::pair<uint64_t, const char*> kActionTitles[] = {
        {CNContactActionSendMessage, "Send Message"},
        {CNContactActionShare, "Share Contact"},
        {CNContactActionCreateNew, "Create New Contact"},
        {CNContactActionAddToExisting, "Add to Existing Contact"},
    };
    y += 12;
    for (const auto& [bit, title] : kActionTitles) {
        if (!(actions_ & bit)) continue;
        auto button = TVButton::buttonWithType(TVButtonType::System);
        button->setFrame({{16, y}, {width - 32, 44}});
        button->setTitleForState(title, TVControlStateNormal);
        v->addSubview(button);
        y += 44;
    }
    for (const auto& action : bottomActions_) {
        auto button = TVButton::buttonWithType(TVButtonType::System);
        button->setFrame({{16, y}, {width - 32, 44}});
        button->setTitleForState(action.title, TVControlStateNormal);
        v->addSubview(button);
        y += 44;
    }
}

// The parent gives the view its size after loading: lay the card out again
// for the width it ends up with.
void CNContactViewController::viewDidLayoutSubviews() {
    // Only the width matters, as every frame is derived from it; a change of height alone keeps
    // the card as it is. Without the comparison each layout pass would rebuild all the subviews.
    if (view()->bounds().size.width != builtWidth_) build_();
}

// The delegate may veto the default action by answering false; with no delegate it goes ahead.
// Only taps that are allowed are counted, so a veto and an index past the end both give false and
// leave the count alone.
bool CNContactViewController::tapEmailAddressAtIndex(size_t index) {
    if (!contact_ || index >= contact_->emailAddresses.size()) return false;
    auto d = delegate_.lock();
    if (d && !d->contactViewControllerShouldPerformDefaultActionForContactProperty(*this, contact_->emailAddresses[index]))
        return false;
    ++defaultActions_;
    return true;
}

void CNContactViewController::complete() {
    // A new or update card that completes without saving saved nothing.
    const bool unsaved = mode_ == CNContactViewMode::New || mode_ == CNContactViewMode::Update;
    // New and update cards report null, while unknown and existing cards hand back the contact
    // they show.
    if (auto d = delegate_.lock()) d->contactViewControllerDidCompleteWithContact(*this, unsaved ? nullptr : contact_);
}

} // namespace tessel::contacts
