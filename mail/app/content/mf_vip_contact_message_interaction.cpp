/*
 * Keeps one button on a contact card in step with the VIP library.
 * configureVIPInteractionForMessage looks the contact up and sets currentVIP_, which _addVIP and
 * _removeVIP then save or delete; both do nothing before it is set. Each change goes through one
 * update method that sets the card's mark and swaps the button.
 */
#include "mail/app/content/mf_vip_contact_message_interaction.h"

#include <set>
#include <vector>

#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

namespace {
// An action is found again by target and selector, so the string used to add a button must be the
// one used to remove it.
constexpr const char* kAddVIPSelector = "_addVIP:";
constexpr const char* kRemoveVIPSelector = "_removeVIP:";
} // namespace

std::shared_ptr<MFVIPContactMessageInteraction> MFVIPContactMessageInteraction::vipContactMessageInteractionWithViewController(
    const std::shared_ptr<contacts::CNContactViewController>& card) {
    return initWithViewController(card);
}

std::shared_ptr<MFVIPContactMessageInteraction> MFVIPContactMessageInteraction::initWithViewController(
    const std::shared_ptr<contacts::CNContactViewController>& card) {
    // make_shared cannot reach the private constructor, hence the plain new.
    std::shared_ptr<MFVIPContactMessageInteraction> interaction(new MFVIPContactMessageInteraction());
    interaction->card_ = card;
    return interaction;
}

contacts::CNContactRef MFVIPContactMessageInteraction::contact() const {
    auto card = card_.lock();
    return card ? card->contact() : nullptr;
}

std::shared_ptr<MFVIPSendersLibrary> MFVIPContactMessageInteraction::vipsLibrary() const {
    return vips_ ? vips_ : MFVIPSendersLibrary::defaultInstance();
}

void MFVIPContactMessageInteraction::configureVIPInteractionForMessage(const mail::MFMailMessageRef& message) {
    MF_MAIN_THREAD_ASSERT();
    auto card = card_.lock();
    auto person = contact();
    if (!card || !person) return;
    // The set drops duplicate addresses, and empty ones are left out so that they cannot take part
    // in the lookup.
    std::set<std::string> addresses;
    for (const auto& address : person->emailAddresses)
        if (!address.value.empty()) addresses.insert(address.value);
    if (addresses.empty()) return;

    std::vector<std::string> displayNames;
    // The full name only: a card without one shows an address instead.
    const bool named = !(person->namePrefix + person->givenName + person->middleName + person->familyName +
                         person->nameSuffix)
                            .empty();
    // One filled part is enough: a family name alone counts as named, while five empty parts leave
    // fullName empty and only the sender's name for the lookup.
    const std::string fullName = named ? person->displayName() : std::string();
    if (!fullName.empty()) displayNames.push_back(fullName);
    if (message)
        if (auto sender = message->firstSender(); sender && !sender->displayName.empty())
            displayNames.push_back(sender->displayName);

    auto library = vipsLibrary();
    MFVIPRef found = library ? library->vipForEmailAddressesAndDisplayNames(addresses, displayNames) : nullptr;
    // Without a match currentVIP_ becomes an unsaved record with an empty identifier, which
    // _addVIP later takes as the sign to make one.
    currentVIP_ = found ? found : std::make_shared<MFVIP>(std::string(), fullName,
                                                          std::vector<std::string>(addresses.begin(), addresses.end()));
    // Nothing is removed first, as no button is expected on the card yet.
    _updateVIPContactButtonForViewControllerAddVIPRemovePreviousAction(*card, !found, false);
}

void MFVIPContactMessageInteraction::_addVIP() {
    auto card = card_.lock();
    auto library = vipsLibrary();
    if (!card || !currentVIP_ || !library) return;
    // A new VIP gets its identifier here rather than when it is stored, so
    // that "Remove from VIP" right after finds the record it removes, and a
    // second add saves the same record again instead of a copy.
    if (currentVIP_->identifier().empty())
        currentVIP_ = std::make_shared<MFVIP>(prim::UUID::random()->string(), currentVIP_->name(),
                                              currentVIP_->emailAddresses());
    library->saveVIP(currentVIP_);
    _updateVIPContactButtonForViewControllerAddVIPRemovePreviousAction(*card, false, true);
}

void MFVIPContactMessageInteraction::_removeVIP() {
    auto card = card_.lock();
    auto library = vipsLibrary();
    if (!card || !currentVIP_ || !library) return;
    // currentVIP_ keeps the deleted record and its identifier, so adding again saves it under the
    // same one.
    library->deleteVIPWithIdentifier(currentVIP_->identifier());
    _updateVIPContactButtonForViewControllerAddVIPRemovePreviousAction(*card, true, true);
}

// addVIP is what the new button offers, so it is the opposite of the card's mark. After _addVIP it
// is false: the mark goes on, the "_addVIP:" action goes away and REMOVE_VIP takes its place.
void MFVIPContactMessageInteraction::_updateVIPContactButtonForViewControllerAddVIPRemovePreviousAction(
    contacts::CNContactViewController& card, bool addVIP, bool removePreviousAction) {
    card.contentViewController().setIsMailVIP(!addVIP);
    if (removePreviousAction)
        card.removeActionWithTargetSelectorInGroup(this, addVIP ? kRemoveVIPSelector : kAddVIPSelector,
                                                   contacts::CNContactActionGroup::Bottom);
    // A strong capture would let the card's action keep the interaction alive; with the weak one a
    // late tap does nothing.
    std::weak_ptr<MFVIPContactMessageInteraction> weak = weak_from_this();
    card.addActionWithTitleTargetSelectorInGroup(
        MFLocalizedString(addVIP ? "ADD_VIP" : "REMOVE_VIP"), this, addVIP ? kAddVIPSelector : kRemoveVIPSelector,
        [weak, addVIP] {
            auto self = weak.lock();
            if (!self) return;
            if (addVIP) self->_addVIP();
            else self->_removeVIP();
        },
        contacts::CNContactActionGroup::Bottom);
}

} // namespace tessel::quillon
