// The call to action of a found contact: add it to the address book, or
// add what was found to the contact it updates.
#pragma once

#include "mail/app/content/message_call_to_action.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/hintminer/hm_realtime_suggestions.h"

namespace tessel::quillon {

// Acts both as the model of one contact suggestion and as the delegate of the card that shows it.
// The base class holds the contact as its context, and realtimeContact casts it back to its type.
// Objects must be owned by a shared_ptr, because showing the card and handling its result call
// shared_from_this. The factory is the place where a null contact is refused; the constructor
// accepts what it is given.
class MessageCallToActionRealtimeContact final : public MessageCallToAction,
                                                 public contacts::CNContactViewControllerDelegate {
public:
    static std::shared_ptr<MessageCallToActionRealtimeContact> callToActionForRealtimeContact(
        const prim::Ref<hintminer::HMRealtimeContact>& contact);
    explicit MessageCallToActionRealtimeContact(prim::Ref<hintminer::HMRealtimeContact> contact);

    prim::Ref<hintminer::HMRealtimeContact> realtimeContact() const;
    std::string className() const override { return "MessageCallToActionRealtimeContact"; }
    std::optional<std::string> bundleIdentifier() const override { return std::string("com.corvex.PeopleBook"); }
    std::optional<std::string> title() const override;
    std::optional<std::string> subtitle() const override;
    std::optional<std::string> primaryActionTitle() const override;
    std::optional<std::string> secondaryActionTitle() const override;
    std::optional<std::string> supplementaryActionTitle() const override;
    std::shared_ptr<tv::TVViewController> confirmationViewController() override;
    void confirm() override;
    void ignore() override;

    // The card's delegate.
    void contactViewControllerDidCompleteWithContact(contacts::CNContactViewController& card,
                                                     const contacts::CNContactRef& contact) override;
    bool contactViewControllerShouldPerformDefaultActionForContactProperty(contacts::CNContactViewController& card,
                                                                          const contacts::CNLabeledValue& property) override;

private:
    // The outer optional says whether the text was worked out, the inner one whether there is any.
    // They are mutable because the const getters fill them, and nothing here clears them again.
    mutable std::optional<std::optional<std::string>> title_, subtitle_;
};

} // namespace tessel::quillon
