/*
 * Runs the form for joining a Wi-Fi network by hand, either a hidden network whose name, security
 * and password are typed, or a known encrypted one that lacks just its password. Edits reach
 * updateReturnKey, which copies the cells' text into the form's fields and decides whether Join
 * and the return key are enabled. Joining hands those fields to GNTWiFiManager, whose result comes
 * back as a notification, is moved to the main queue and ends in success, an alert or a timed
 * retry. The form never dismisses itself: success and cancel both post
 * GNTWiFiNetworkAssociationCompletedNotification. Cells, timer and observers live from one
 * appearance to the next disappearance.
 */
#include "diagmode/shell/gnt_alternate_network_view_controller.h"

#include <algorithm>
#include <atomic>

#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/preferencesui/ps_editable_table_cell.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace gantry {

namespace prim = tessel::prim;
namespace ps = tessel::ps;
namespace tv = tessel::tv;
namespace gnd = tessel::gnd;

namespace {

// Row identifiers are the rows' localized labels.
constexpr const char* kNameKey = "OTHER_NETWORK_NAME";
constexpr const char* kPasswordKey = "PASSWORD";
constexpr const char* kSecurityKey = "SECURITY";
constexpr const char* kEditableCellIdentifier = "GNTEditableTableCell";
// The name limit serves twice, as the cap on typing and as the upper bound in isNetworkNameValid.
// The password limit below only caps typing; isPasswordValid sets its own, tighter bounds for WPA
// and WPA2.
constexpr int64_t kNameLimit = 32;
constexpr int64_t kPasswordLimit = 100;

// Atomic, so the interval can be set from another thread than the one that arms the retry timer.
// It holds a bare tick count, 1000000000 for the default second.
std::atomic<int64_t> gJoinRetryNanoseconds{std::chrono::nanoseconds(std::chrono::seconds(1)).count()};

const tessel::log::Logger& wifiLog() {
    return tessel::gantryservices::GantryLogHandleForCategory(tessel::gantryservices::kGantryLogCategoryWiFi);
}

} // namespace

// A notification without userInfo, or without the error key, reads as 0, which associationResult
// takes as success. It touches no form state, so the observers can call it on whatever thread
// posts the notification.
int32_t GNTAlternateNetworkViewController::associationErrorOfNotification(const gnd::GndNotification& notification) {
    auto code = notification.userInfo ? notification.userInfo->getInt(GNTWiFiManagerErrorKey) : std::nullopt;
    return code ? static_cast<int32_t>(*code) : 0;
}

// ---- Security list ----------------------------------------------------------------------

void GNTSecurityListController::viewDidLoad() {
    PSListItemsController::viewDidLoad();
    navigationItem()->setPrompt(GNTLocalizedString("OTHER_NETWORK_PROMPT"));
}

// ---- Rules --------------------------------------------------------------------------------

bool GNTAlternateNetworkViewController::isNetworkNameValid(const std::string& name) {
    const int64_t n = tv::TVUTF16Length(name);
    return n >= 1 && n <= kNameLimit;
}

// WPA and WPA2 take 8 to 63 units of any text, or exactly 64 hexadecimal digits. So 7 letters
// fail, 8 pass, and 64 characters pass only if each is 0-9, A-F or a-f; a non-ASCII character
// fails there because its bytes lie outside those ranges. Every other type, 0 included, just needs
// a password that isn't empty, so callers that allow open networks must test for type 0 first.
bool GNTAlternateNetworkViewController::isPasswordValid(const std::string& password, int64_t securityType) {
    const int64_t n = tv::TVUTF16Length(password);
    if (securityType == GNTWiFiSecurityWPA || securityType == GNTWiFiSecurityWPA2) {
        if (n >= 8 && n <= 63) return true;
        return n == 64 && std::all_of(password.begin(), password.end(), [](unsigned char c) {
                   return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
               });
    }
    return n > 0;
}

// Decides which row group is shown, with or without a password row. The range is wider than the
// list in offeredSecurityTypes, and a type outside 1 to 8 gets no password row.
bool GNTAlternateNetworkViewController::securityTypeNeedsPassword(int64_t securityType) {
    return securityType >= 1 && securityType <= 8;
}

const std::vector<std::pair<int64_t, const char*>>& GNTAlternateNetworkViewController::offeredSecurityTypes() {
    static const std::vector<std::pair<int64_t, const char*>> kTypes = {
        {GNTWiFiSecurityNone, "NONE"}, {GNTWiFiSecurityWEP, "WEP"}, {GNTWiFiSecurityWPA, "WPA"}, {GNTWiFiSecurityWPA2, "WPA2"}};
    return kTypes;
}

// The new interval counts from the next busy result on, since associationResult reads it when it
// makes the timer; a timer already waiting keeps its time. The raw count is stored, so Duration
// has to tick in the same unit as the default.
void GNTAlternateNetworkViewController::setJoinRetryInterval(tessel::runloop::Duration interval) {
    gJoinRetryNanoseconds = interval.count();
}

tessel::runloop::Duration GNTAlternateNetworkViewController::joinRetryInterval() {
    return tessel::runloop::Duration(gJoinRetryNanoseconds.load());
}

// ---- Making the form ---------------------------------------------------------------------

std::shared_ptr<GNTAlternateNetworkViewController> GNTAlternateNetworkViewController::initWithNetworkInfo(
    const prim::Ref<prim::Dictionary>& networkInfo) {
    return std::make_shared<GNTAlternateNetworkViewController>(networkInfo);
}

// No networkInfo means the form for a hidden network, where the user types the name. With
// networkInfo, the name and security type come from the dictionary, and a missing entry falls back
// to an empty name or type 0. No rows are made here: they capture a weak pointer to the form,
// which can't be had until a shared_ptr owns it.
GNTAlternateNetworkViewController::GNTAlternateNetworkViewController(const prim::Ref<prim::Dictionary>& networkInfo) {
    otherNetworkViewActive_ = !networkInfo;
    if (networkInfo) {
        networkName_ = networkInfo->getString("SSID_STR").value_or("");
        networkSecurityType_ = networkInfo->getInt(WiFiManagerNetworkSecurityType).value_or(0);
    }
    joining_ = false;
    retryJoinAttemptCount_ = 0;
}

// cleanUp has usually run from viewWillDisappear already. A second run is harmless, as the timer
// and cells are then null and removing the observers again changes nothing.
GNTAlternateNetworkViewController::~GNTAlternateNetworkViewController() {
    wifiLog().notice("Dealloc was called");
    cleanUp();
}

// Makes a new specifier on each call, because the groups with and without a password each hold
// their own security row. The closures hold the form weakly: the form owns the specifiers, so a
// strong pointer would keep both alive for good.
ps::PSSpecifierRef GNTAlternateNetworkViewController::makeSecuritySpecifier() {
    std::weak_ptr<GNTAlternateNetworkViewController> weak =
        std::static_pointer_cast<GNTAlternateNetworkViewController>(sharedController());
    auto security = ps::PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
        GNTLocalizedString(kSecurityKey),
        [weak](const std::string& value, ps::PSSpecifier&) {
            if (auto self = weak.lock()) {
                try {
                    // The list deals in strings, so a type goes out through to_string and comes
                    // back through stoll, which throws on text that isn't a number or doesn't fit.
                    // In that case the security type stays as it was.
                    self->setSecurityType(std::stoll(value));
                } catch (...) {
                    // Only the list's own values come here.
                }
            }
        },
        [weak](ps::PSSpecifier&) {
            auto self = weak.lock();
            return std::to_string(self ? self->securityType() : 0);
        },
        [] { return std::make_shared<GNTSecurityListController>(); }, ps::PSLinkListCell);
    std::vector<std::string> values;
    std::map<std::string, std::string> titles;
    // The values, the titles' keys and the getter above all use the same to_string form of the
    // type, which lets the current value be matched to its title.
    for (const auto& [type, key] : offeredSecurityTypes()) {
        values.push_back(std::to_string(type));
        titles[std::to_string(type)] = GNTLocalizedString(key);
    }
    security->setValuesTitles(values, titles);
    return security;
}

// The getter returns the stored password, so a cell made anew after cleanUp can show what was
// typed before.
ps::PSSpecifierRef GNTAlternateNetworkViewController::makePasswordSpecifier() {
    std::weak_ptr<GNTAlternateNetworkViewController> weak =
        std::static_pointer_cast<GNTAlternateNetworkViewController>(sharedController());
    auto password = ps::PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
        GNTLocalizedString(kPasswordKey),
        [weak](const std::string& value, ps::PSSpecifier&) {
            if (auto self = weak.lock()) self->setPassword(value);
        },
        [weak](ps::PSSpecifier&) {
            auto self = weak.lock();
            return self ? self->networkPassword_ : std::string();
        },
        nullptr, ps::PSSecureEditTextCell);
    password->setProperty(ps::PSTextFieldPlaceholderKey, GNTLocalizedString("PASSWORD_PLACEHOLDER"));
    return password;
}

// Runs its body once. The specifiers must stay the same objects afterwards, because
// setSecurityType compares groups by pointer and the cell lookup compares specifiers with the ones
// it remembered.
void GNTAlternateNetworkViewController::buildSpecifiers() {
    if (specifiersBuilt_) return;
    specifiersBuilt_ = true;
    if (!otherNetworkViewActive_) {
        encryptedGroup_ = {makePasswordSpecifier()};
        return;
    }
    std::weak_ptr<GNTAlternateNetworkViewController> weak =
        std::static_pointer_cast<GNTAlternateNetworkViewController>(sharedController());
    nameSpecifier_ = ps::PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
        GNTLocalizedString(kNameKey),
        [weak](const std::string& value, ps::PSSpecifier&) {
            if (auto self = weak.lock()) self->setName(value);
        },
        [weak](ps::PSSpecifier&) {
            auto self = weak.lock();
            return self ? self->name() : std::string();
        },
        nullptr, ps::PSEditTextCell);
    nameSpecifier_->setProperty(ps::PSTextFieldPlaceholderKey, GNTLocalizedString("OTHER_NETWORK_PLACEHOLDER"));
    separatorSpecifier_ = ps::PSSpecifier::emptyGroupSpecifier();
    hiddenNetworkWithNoPasswordGroup_ = {makeSecuritySpecifier()};
    hiddenNetworkWithPasswordGroup_ = {makeSecuritySpecifier(), makePasswordSpecifier()};
    // A group is copied as a list of shared pointers, so the current group and its source refer to
    // the same row objects and compare equal.
    currentSecurityGroup_ = securityTypeNeedsPassword(networkSecurityType_) ? hiddenNetworkWithPasswordGroup_
                                                                            : hiddenNetworkWithNoPasswordGroup_;
}

// The known-network form has the password row alone. The hidden form gives name at 0, separator at
// 1, security at 2 and, for a type that needs one, password at 3.
std::vector<ps::PSSpecifierRef> GNTAlternateNetworkViewController::loadSpecifiers() {
    buildSpecifiers();
    if (!otherNetworkViewActive_) return encryptedGroup_;
    std::vector<ps::PSSpecifierRef> all{nameSpecifier_, separatorSpecifier_};
    all.insert(all.end(), currentSecurityGroup_.begin(), currentSecurityGroup_.end());
    return all;
}

// Stores the type first, so that if buildSpecifiers has yet to run it already picks the right
// group and no reload follows. Later, going from WPA to WPA2 keeps the same group and its cells,
// while going from an open network to WEP swaps the group and reloads the list.
void GNTAlternateNetworkViewController::setSecurityType(int64_t type) {
    networkSecurityType_ = type;
    if (!otherNetworkViewActive_) return;
    buildSpecifiers();
    auto& next = securityTypeNeedsPassword(type) ? hiddenNetworkWithPasswordGroup_ : hiddenNetworkWithNoPasswordGroup_;
    if (next == currentSecurityGroup_) return;
    // The rows below the name are the new group's; the cells are made again.
    currentSecurityGroup_ = next;
    // Without this, updateReturnKey would go on reading the password from a cell whose row is
    // gone. The password itself stays in networkPassword_, so it is there again if a type that
    // needs one is chosen later.
    if (!securityTypeNeedsPassword(type)) passwordCell_.reset();
    reloadSpecifiers();
}

// ---- Rows ------------------------------------------------------------------------------------

int64_t GNTAlternateNetworkViewController::rowIndexForIdentifier(const std::string& identifier) {
    // Index among the list's specifiers, as the platform's list counts them.
    const auto& all = specifiers();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] && !all[i]->isGroup() && all[i]->name() == GNTLocalizedString(identifier.c_str()))
            return static_cast<int64_t>(i);
    return -1;
}

// Takes -1 from rowIndexForIdentifier without a check by the caller and gives null for it. It also
// gives null before the view is loaded, for a row without a cell at the moment, and for a cell of
// another kind, such as the security row.
std::shared_ptr<GNTEditableTableCell> GNTAlternateNetworkViewController::cellAtRowIndex(int64_t index) {
    const auto& all = specifiers();
    if (index < 0 || index >= static_cast<int64_t>(all.size())) return nullptr;
    auto path = indexPathForSpecifier(all[static_cast<size_t>(index)]);
    if (!path || !isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<GNTEditableTableCell>(tableView()->cellForRowAtIndexPath(*path));
}

// The name and password cells are kept by the form and handed out again for the same specifier, so
// a reload doesn't lose the text or the observer. Other rows go to the base class.
tv::TVTableViewCellPtr GNTAlternateNetworkViewController::tableViewCellForRowAtIndexPath(tv::TVTableView& table,
                                                                                         const tv::TVIndexPath& indexPath) {
    auto specifier = specifierAtIndexPath(indexPath);
    if (!specifier || (specifier->cellType() != ps::PSEditTextCell && specifier->cellType() != ps::PSSecureEditTextCell))
        return PSListController::tableViewCellForRowAtIndexPath(table, indexPath);
    // Text rows keep their own cell: what is typed lives in it.
    std::shared_ptr<GNTEditableTableCell> cell;
    if (specifier == nameSpecifier_ && networkNameCell_)
        cell = networkNameCell_;
    else if (specifier == passwordCellSpecifier_ && passwordCell_)
        cell = passwordCell_;
    // A reload may have sent the cell through reuse, which forgets its row.
    if (cell) cell->setSpecifier(specifier);
    if (!cell) {
        cell = GNTEditableTableCell::initWithStyleReuseIdentifierSpecifier(kEditableCellIdentifier, specifier);
        auto field = cell->textField();
        std::weak_ptr<GNTAlternateNetworkViewController> weak =
            std::static_pointer_cast<GNTAlternateNetworkViewController>(sharedController());
        // The observer is registered under this form's address, the key cleanUp uses to remove it.
        // The weak capture covers a change that arrives after the form is gone.
        field->addTextDidChangeObserver(this, [weak](tv::TVTextField& changed) {
            if (auto self = weak.lock()) self->textFieldDidChange(changed);
        });
        // A box shows where to type, empty or not.
        field->setBorderStyle(tv::TVTextBorderStyle::RoundedRect);
        field->setAutocorrectionType(tv::TVTextAutocorrectionType::No);
        field->setAutocapitalizationType(tv::TVTextAutocapitalizationType::None);
        // Text rows are either the name or the password, so whatever isn't the name specifier is
        // the password. Its specifier is remembered too, as it sits inside a group rather than in
        // a field of its own.
        if (specifier == nameSpecifier_) {
            networkNameCell_ = cell;
            cell->setCharacterLimit(kNameLimit);
        } else {
            passwordCell_ = cell;
            passwordCellSpecifier_ = specifier;
            cell->setCharacterLimit(kPasswordLimit);
        }
    }
    return cell;
}

// ---- Life cycle ------------------------------------------------------------------------------

void GNTAlternateNetworkViewController::viewDidLoad() {
    PSListController::viewDidLoad();
    wifiLog().notice("Alternate Network pane loaded");
    tableView()->setBackgroundColor(tv::TVColor::whiteColor());
    auto item = navigationItem();
    if (otherNetworkViewActive_) {
        item->setPrompt(GNTLocalizedString("OTHER_NETWORK_PROMPT"));
        item->setTitle(GNTLocalizedString("OTHER_NETWORK_TITLE"));
    } else {
        item->setPrompt(GNTLocalizedFormat("ENCRYPTED_NETWORK_PROMPT", {networkName_}));
        item->setTitle(GNTLocalizedString("ENCRYPTED_NETWORK_TITLE"));
    }
    std::weak_ptr<GNTAlternateNetworkViewController> weak =
        std::static_pointer_cast<GNTAlternateNetworkViewController>(sharedController());
    cancelButton_ = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::Cancel, [weak](auto&) {
        if (auto self = weak.lock()) self->cancelTapped();
    });
    cancelButton_->setTitle(GNTLocalizedString("CANCEL"));
    joinButton_ = tv::TVBarButtonItem::itemWithTitle(GNTLocalizedString("JOIN"), tv::TVBarButtonItemStyle::Done, [weak](auto&) {
        if (auto self = weak.lock()) self->joinTapped();
    });
    // Join starts disabled and is enabled only through updateReturnKey, once the fields hold
    // something that can be joined.
    joinButton_->setEnabled(false);
    item->setLeftBarButtonItem(cancelButton_);
    item->setRightBarButtonItem(joinButton_);
}

void GNTAlternateNetworkViewController::viewWillAppear(bool animated) {
    wifiLog().notice("Alternate Network pane will appear");
    PSListController::viewWillAppear(animated);
    registerObservations();
    // The password row is preferred when there is one, so a return from the security list with WPA
    // chosen lands on the password. An open hidden network has no such row and falls back to the
    // name.
    indexToSelect_ = rowIndexForIdentifier(kPasswordKey);
    wifiLog().notice("Index to be selected %ld", static_cast<long>(indexToSelect_));
    if (indexToSelect_ < 0) {
        indexToSelect_ = rowIndexForIdentifier(kNameKey);
        wifiLog().notice("Not found. New index to be selected %ld", static_cast<long>(indexToSelect_));
    }
    // Coming back from the security list: going away gave the text rows'
    // cells up (cleanUp), so they are made again, holding what was typed,
    // or the fields shown would reach no form.
    if (!networkNameCell_ && !passwordCell_) tableView()->reloadData();
    // The cells exist once the table has laid its rows out.
    tableView()->layoutIfNeeded();
    // The active field is set by hand since no edit has named one yet, and updateReturnKey below
    // depends on it. The second half of the test keeps two null pointers from counting as a match.
    auto selected = cellAtRowIndex(indexToSelect_);
    if (selected == networkNameCell_ && networkNameCell_)
        currentlyActiveTextField_ = networkNameCell_->textField();
    else if (passwordCell_)
        currentlyActiveTextField_ = passwordCell_->textField();
    if (selected) selected->textField()->becomeFirstResponder();
    updateReturnKey();
}

void GNTAlternateNetworkViewController::viewDidAppear(bool animated) {
    PSListController::viewDidAppear(animated);
    // A form that was presented with an animation has no window while it
    // is about to appear: the keyboard goes to its row now.
    auto keyboard = tv::TVKeyboard::activeKeyboard();
    // A field that already took the keyboard in viewWillAppear, or since, is left alone, so focus
    // isn't pulled away from it.
    if (keyboard && keyboard->textField()) return;
    if (auto cell = cellAtRowIndex(indexToSelect_)) {
        cell->textField()->becomeFirstResponder();
        updateReturnKey();
    }
}

void GNTAlternateNetworkViewController::viewWillDisappear(bool animated) {
    wifiLog().notice("Alternate Network pane will disappear");
    PSListController::viewWillDisappear(animated);
    cleanUp();
}

// Undoes what an appearance set up, and runs for a push to the security list as well as for a real
// close. The typed name and password stay in the form's fields, and viewWillAppear makes new cells
// from them.
void GNTAlternateNetworkViewController::cleanUp() {
    wifiLog().notice("Cleaning up Alternate View Controller…");
    wifiLog().notice("Invalidating join timer…");
    // A pending retry would otherwise start another join after the form has left the screen.
    if (joinTimer_) joinTimer_->invalidate();
    joinTimer_.reset();
    for (const auto& cell : {networkNameCell_, passwordCell_}) {
        if (!cell) continue;
        auto field = cell->editableTextField();
        // The observer goes before the field gives up focus, so that ending the edit can't call
        // back into textFieldDidChange.
        field->removeTextDidChangeObserver(this);
        field->resignFirstResponder();
    }
    // The cells give up their target: a later edit reaches no form.
    networkNameCell_.reset();
    passwordCell_.reset();
    wifiLog().notice("Deregistering keyboard and Wi-Fi notifications…");
    removeObservations();
}

// Removes its own earlier registrations first, so a repeated appearance doesn't leave two
// observers that would each handle the same key press or result.
void GNTAlternateNetworkViewController::registerObservations() {
    removeObservations();
    wifiLog().notice("Registering for keyboard and Wi-Fi notifications…");
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<GNTAlternateNetworkViewController> weak =
        std::static_pointer_cast<GNTAlternateNetworkViewController>(sharedController());
    center.addObserver(this, tv::TVKeyboardWillShowNotification, nullptr, [weak](const gnd::GndNotification&) {
        auto self = weak.lock();
        if (!self) return;
        wifiLog().notice("Keyboard will be presented…");
        // The return key starts disabled whenever the keyboard comes up, until the next
        // updateReturnKey judges the fields.
        if (auto keyboard = tv::TVKeyboard::activeKeyboard()) keyboard->setReturnKeyEnabled(false);
    });
    center.addObserver(this, tv::TVKeyboardReturnKeyPressed, nullptr, [weak](const gnd::GndNotification&) {
        wifiLog().notice("Return key tapped before main thread");
        // Deferred to a later turn of the main queue, so that moving focus or starting a join
        // doesn't happen inside the posting of the notification.
        tessel::dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->returnKeyPressed();
        });
    });
    // Results come from the worker of the encrypted join: handled on the main queue.
    center.addObserver(this, GNTWiFiManagerDidAssociateToOpenNetworkNotification, nullptr,
                       [weak](const gnd::GndNotification& n) {
                           // The code is taken out here, while the notification is at hand, and
                           // only the number crosses to the main queue, where the form's state may
                           // be touched.
                           const int32_t error = associationErrorOfNotification(n);
                           tessel::dispatch::Queue::main()->async([weak, error] {
                               if (auto self = weak.lock()) self->associationResult(error, false);
                           });
                       });
    center.addObserver(this, GNTWiFiManagerDidAssociateToEncryptedNetworkNotification, nullptr,
                       [weak](const gnd::GndNotification& n) {
                           const int32_t error = associationErrorOfNotification(n);
                           tessel::dispatch::Queue::main()->async([weak, error] {
                               if (auto self = weak.lock()) self->associationResult(error, true);
                           });
                       });
}

void GNTAlternateNetworkViewController::removeObservations() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

// ---- Editing and the return key --------------------------------------------------------------

void GNTAlternateNetworkViewController::textFieldDidChange(tv::TVTextField& field) {
    currentlyActiveTextField_ = std::static_pointer_cast<tv::TVTextField>(field.weak_from_this().lock());
    updateReturnKey();
}

// Judges the stored name and password, so updateReturnKey copies the cells' text first. In the
// hidden form, type 0 needs only a name of 1 to 32 units. The known-network form always needs a
// password: with type 0 or no type in networkInfo, any password that isn't empty will do.
bool GNTAlternateNetworkViewController::_canAttemptJoin() {
    bool allowed;
    if (otherNetworkViewActive_) {
        const bool nameValid = isNetworkNameValid(networkName_);
        wifiLog().notice("Network name is valid %d", nameValid ? 1 : 0);
        const bool passwordValid = networkSecurityType_ == 0 || isPasswordValid(networkPassword_, networkSecurityType_);
        if (networkSecurityType_ != 0) wifiLog().notice("Password is valid %d", passwordValid ? 1 : 0);
        allowed = nameValid && passwordValid;
    } else {
        allowed = isPasswordValid(networkPassword_, networkSecurityType_);
        wifiLog().notice("Password is valid %d", allowed ? 1 : 0);
    }
    wifiLog().notice("Allowing join %d", allowed ? 1 : 0);
    return allowed;
}

bool GNTAlternateNetworkViewController::activeFieldReturnKeyIsJoin() {
    auto active = currentlyActiveTextField();
    return active && active->returnKeyType() == tv::TVReturnKeyType::Join;
}

// The one place where cell text, the Join button and the return key are brought into line, run
// after each edit and whenever the controls are enabled again. A missing cell leaves the stored
// value as it is.
void GNTAlternateNetworkViewController::updateReturnKey() {
    wifiLog().notice("Updating [Return] key…");
    if (networkNameCell_) networkName_ = networkNameCell_->editableTextField()->text();
    if (passwordCell_) networkPassword_ = passwordCell_->editableTextField()->text();
    const bool allowed = _canAttemptJoin();
    if (joinButton_) joinButton_->setEnabled(allowed);
    // The return key may be enabled while Join is not, because on the name field of a secured
    // network it only moves on to the password. With WPA2, the name "Home" and no password yet,
    // Join stays off, but the name field has the Default key and a name, so return works.
    bool returnKey = allowed;
    if (!returnKey) {
        const bool passwordValid = isPasswordValid(networkPassword_, networkSecurityType_);
        if (otherNetworkViewActive_) {
            auto active = currentlyActiveTextField();
            const bool plain = active && active->returnKeyType() == tv::TVReturnKeyType::Default;
            returnKey = !networkName_.empty() &&
                        (plain || (activeFieldReturnKeyIsJoin() && (networkSecurityType_ == 0 || passwordValid)));
        } else {
            returnKey = passwordValid;
        }
    }
    wifiLog().notice("Enabling return key %d", returnKey ? 1 : 0);
    if (auto keyboard = tv::TVKeyboard::activeKeyboard()) keyboard->setReturnKeyEnabled(returnKey);
    // The key types are set last, so the test above sees the types left by the previous pass. An
    // open network joins straight from the name field; a secured one uses return there to go on,
    // and joins from the password field.
    if (networkNameCell_)
        networkNameCell_->editableTextField()->setReturnKeyType(networkSecurityType_ == 0 ? tv::TVReturnKeyType::Join
                                                                                          : tv::TVReturnKeyType::Default);
    if (passwordCell_) passwordCell_->editableTextField()->setReturnKeyType(tv::TVReturnKeyType::Join);
}

// The type of the active field's return key decides between joining and moving focus. When neither
// applies, the active field is just forgotten, and the next edit names it again through
// textFieldDidChange.
void GNTAlternateNetworkViewController::returnKeyPressed() {
    if (activeFieldReturnKeyIsJoin()) {
        wifiLog().notice("[Return] key is [Join]");
        joinTapped();
        return;
    }
    auto active = currentlyActiveTextField();
    const bool onName = active && networkNameCell_ && active == networkNameCell_->editableTextField();
    const bool onPassword = active && passwordCell_ && active == passwordCell_->editableTextField();
    if (onName && networkSecurityType_ != 0) {
        indexToSelect_ = rowIndexForIdentifier(kPasswordKey);
    } else if (onPassword) {
        indexToSelect_ = rowIndexForIdentifier(kNameKey);
    } else {
        currentlyActiveTextField_.reset();
        return;
    }
    if (auto cell = cellAtRowIndex(indexToSelect_)) cell->textField()->becomeFirstResponder();
    currentlyActiveTextField_.reset();
}

// ---- Controls ------------------------------------------------------------------------------------

void GNTAlternateNetworkViewController::_enableUI(bool enable) {
    wifiLog().notice("Enabling UI (%d)", enable ? 1 : 0);
    if (isViewLoaded()) {
        auto table = tableView();
        // Turning off touches for the whole table also covers rows that aren't visible, which the
        // loop below doesn't reach.
        table->setUserInteractionEnabled(enable);
        for (const auto& cell : table->visibleCells()) {
            if (auto ps = std::dynamic_pointer_cast<ps::PSTableCell>(cell)) ps->setCellEnabled(enable);
            if (auto editable = std::dynamic_pointer_cast<GNTEditableTableCell>(cell))
                editable->editableTextField()->setEnabled(enable);
        }
    }
    if (cancelButton_) cancelButton_->setEnabled(enable);
    if (enable) {
        updateReturnKey();
        wifiLog().notice("I'm bringing keyboard back");
        if (auto active = currentlyActiveTextField()) active->becomeFirstResponder();
    } else {
        if (joinButton_) joinButton_->setEnabled(false);
        if (auto keyboard = tv::TVKeyboard::activeKeyboard()) keyboard->setReturnKeyEnabled(false);
    }
}

void GNTAlternateNetworkViewController::setPromptKey(const char* key) {
    navigationItem()->setPrompt(GNTLocalizedFormat(key, {networkName_}));
}

// ---- Joining ------------------------------------------------------------------------------------

void GNTAlternateNetworkViewController::cancelTapped() {
    wifiLog().notice("Cancel tapped");
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        GNTWiFiNetworkAssociationCompletedNotification, nullptr,
        prim::dict({{GNTWiFiManagerErrorKey, static_cast<int64_t>(GNTWiFiManagerErrorNoNetwork)}}));
}

void GNTAlternateNetworkViewController::joinTapped() {
    wifiLog().notice("Joined tapped");
    // A tap starts a fresh series, so the retries used up by an earlier one don't count. The retry
    // timer calls attemptJoin directly for the opposite reason: going through here would reset the
    // count and the retries would never end.
    retryJoinAttemptCount_ = 0;
    attemptJoin();
}

// Shared by the first try and the retries. It doesn't check the name or password itself; that is
// decided beforehand by enabling the button and return key.
void GNTAlternateNetworkViewController::attemptJoin() {
    wifiLog().notice("Preparing to join network…");
    if (joining_) {
        wifiLog().notice("We are already in the middle of an association…");
        return;
    }
    // Set before anything else so a second request returns early, and cleared only by
    // associationResult, which ignores results while it is false.
    joining_ = true;
    setPromptKey("JOINING_NETWORK_PROMPT");
    _enableUI(false);
    wifiLog().notice("Dismissing the keyboard…");
    // Ending the edit writes the typed value through the row's setter.
    if (auto active = currentlyActiveTextField()) active->resignFirstResponder();
    // From here on the stored name and password are used, so the edit has to be ended first. The
    // hidden form picks its call by whether the type is 0; the known network always goes with a
    // password.
    auto& manager = GNTWiFiManager::sharedInstance();
    const auto type = prim::Number::fromInt(networkSecurityType_);
    if (otherNetworkViewActive_ && networkSecurityType_ != 0) {
        manager.associateToHiddenEncryptedNetworkWithNamePasswordSecurityType(networkName_, networkPassword_, type);
    } else if (otherNetworkViewActive_) {
        manager.associateToHiddenUnencryptedNetworkWithName(networkName_);
    } else {
        manager.associateToEncryptedNetworkWithNamePasswordSecurityType(networkName_, networkPassword_, type);
    }
}

// Both association notifications end here, and the encrypted flag changes only the log line. A
// wrong password and other errors unlock the form and show an alert, busy waits for a retry, and 0
// reports completion.
void GNTAlternateNetworkViewController::associationResult(int32_t error, bool encrypted) {
    // A result that comes when no attempt runs (a second one, or a late one) is ignored.
    if (!joining_) return;
    joining_ = false;
    wifiLog().notice(encrypted ? "Wi-Fi network did associate to encrypted network notification sent with error (%d)"
                               : "Wi-Fi network did associate to unencrypted network notification sent with error (%d)",
                     error);
    if (error == GNTWiFiManagerErrorWrongPassword) {
        setPromptKey("FAILED_NETWORK_PROMPT");
        _enableUI(true);
        wifiLog().error("Invalid password");
        presentFailedAssociationAlert(GNTLocalizedFormat("INCORRECT_PASSWORD_TITLE", {networkName_}), {});
    } else if (error == GNTWiFiManagerErrorBusy) {
        wifiLog().error("Device and/or resources are busy at the moment…");
        std::weak_ptr<GNTAlternateNetworkViewController> weak =
            std::static_pointer_cast<GNTAlternateNetworkViewController>(sharedController());
        // The controls stay disabled and the joining prompt stays up while waiting, since
        // _enableUI(true) isn't called in this branch. The timer is kept in joinTimer_ so that
        // cleanUp can stop it.
        joinTimer_ = tessel::runloop::Timer::create(tessel::runloop::Clock::now() + joinRetryInterval(), {},
                                                    [weak](tessel::runloop::Timer&) {
                                                        if (auto self = weak.lock()) self->joinRetryTimerFired();
                                                    });
        tessel::runloop::RunLoop::main().addTimer(joinTimer_);
    } else if (error != 0) {
        setPromptKey("FAILED_NETWORK_PROMPT");
        _enableUI(true);
        presentFailedAssociationAlert(GNTLocalizedFormat("COULD_NOT_FIND_NETWORK_TITLE", {networkName_}), {});
    } else {
        setPromptKey("JOINED_NETWORK_PROMPT");
        wifiLog().notice("No association error");
        wifiLog().notice("Checking out Alternate Network View Controller…");
        // The form stays locked after success; the error value 0 tells observers that the join
        // worked, where cancelTapped sends the no-network error.
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            GNTWiFiNetworkAssociationCompletedNotification, nullptr, prim::dict({{GNTWiFiManagerErrorKey, int64_t(0)}}));
    }
}

void GNTAlternateNetworkViewController::joinRetryTimerFired() {
    wifiLog().notice("Network Join Retry timeout fired…");
    if (joinTimer_) joinTimer_->invalidate();
    joinTimer_.reset();
    // The count is tested before it is raised, so retries 1 to 5 run and the sixth firing gives
    // up. If the network stays busy, that makes six attempts in all, with about six seconds of
    // waiting at the default interval.
    if (retryJoinAttemptCount_ > 4) {
        wifiLog().error("Device and/or resources are still busy… Please try again later.");
        setPromptKey("FAILED_NETWORK_PROMPT");
        _enableUI(true);
        presentFailedAssociationAlert(GNTLocalizedFormat("UNABLE_TO_JOIN_TITLE", {networkName_}),
                                      GNTLocalizedString("TRY_AGAIN_MESSAGE"));
        return;
    }
    ++retryJoinAttemptCount_;
    wifiLog().notice("Join Retry Attempt [#%lu]", static_cast<unsigned long>(retryJoinAttemptCount_));
    attemptJoin();
}

// The alert only informs: its one button has no handler, and the form beneath has already been
// unlocked by the caller, so the user can correct the fields and join again.
void GNTAlternateNetworkViewController::presentFailedAssociationAlert(const std::string& title, const std::string& message) {
    wifiLog().notice("Presenting failed association alert");
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title, message,
                                                                                     tv::TVAlertControllerStyle::Alert);
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(GNTLocalizedString("DISMISS"),
                                                                    tv::TVAlertActionStyle::Cancel, nullptr));
    presentViewControllerAnimatedCompletion(alert, true);
}

} // namespace gantry
