// The VIP button of a contact card opened from a message: "Add to VIP" or
// "Remove from VIP" in the card's bottom group, and the card's VIP mark,
// following whether the contact's addresses (or name) belong to a VIP.
#pragma once

#include <memory>
#include <string>

#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MFVIPContactMessageInteraction : public std::enable_shared_from_this<MFVIPContactMessageInteraction> {
public:
    static std::shared_ptr<MFVIPContactMessageInteraction> vipContactMessageInteractionWithViewController(
        const std::shared_ptr<contacts::CNContactViewController>& card);
    static std::shared_ptr<MFVIPContactMessageInteraction> initWithViewController(
        const std::shared_ptr<contacts::CNContactViewController>& card);

    // The card is held weakly: once it is gone the buttons do nothing.
    std::shared_ptr<contacts::CNContactViewController> contactViewController() const { return card_.lock(); }
    contacts::CNContactRef contact() const;
    const MFVIPRef& currentVIP() const { return currentVIP_; }

    // The VIPs asked and changed (the shared instance unless set).
    void setVIPSendersLibrary(std::shared_ptr<MFVIPSendersLibrary> library) { vips_ = std::move(library); }

    // Offers the button for the card's contact and the message it was opened
    // from; a contact without addresses gets none.
    void configureVIPInteractionForMessage(const mail::MFMailMessageRef& message);

    // The button's actions.
    void _addVIP();
    void _removeVIP();
    void _updateVIPContactButtonForViewControllerAddVIPRemovePreviousAction(contacts::CNContactViewController& card,
                                                                           bool addVIP, bool removePreviousAction);

private:
    MFVIPContactMessageInteraction() = default;
    std::shared_ptr<MFVIPSendersLibrary> vipsLibrary() const;

    std::weak_ptr<contacts::CNContactViewController> card_;
    MFVIPRef currentVIP_;
    std::shared_ptr<MFVIPSendersLibrary> vips_;
};

} // namespace tessel::quillon
