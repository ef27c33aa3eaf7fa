// PeoplePicker's card of contacts that are not in the address book (the
// contacts of a vCard, say): their names, addresses and numbers, with a
// delegate that may stop the default action of a tapped property (writing
// to an address) and hears Done. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/contacts/cn_contacts.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::contacts {

// The kinds of property a tap can be on.
enum class CNContactPropertyKind { EmailAddress, PhoneNumber };
struct CNContactProperty {
    CNContactRef contact;
    CNContactPropertyKind kind;
    CNLabeledValue value;
};

class CNUnknownContactsController;
class CNUnknownContactsControllerDelegate {
public:
    virtual ~CNUnknownContactsControllerDelegate() = default;
    virtual bool unknownContactsControllerShouldPerformDefaultActionForContactProperty(
        CNUnknownContactsController& controller, const CNContactProperty& property) = 0;
    virtual void unknownContactsControllerDidComplete(CNUnknownContactsController& controller) = 0;
};

class CNUnknownContactsController : public std::enable_shared_from_this<CNUnknownContactsController> {
public:
    // `store` may be null: the contacts cannot then be added to it.
    static std::shared_ptr<CNUnknownContactsController> create(std::vector<CNContactRef> contacts,
                                                               std::shared_ptr<CNContactStore> store);
    const std::vector<CNContactRef>& contacts() const { return contacts_; }
    const std::shared_ptr<CNContactStore>& contactStore() const { return store_; }
    void setDelegate(const std::shared_ptr<CNUnknownContactsControllerDelegate>& d) { delegate_ = d; }

    // The card: a row per name, address and number; "No Contacts" when
    // there are none. Done on the right.
    std::shared_ptr<tv::TVViewController> viewController();
    // The rows' texts, in order.
    std::vector<std::string> rows() const;

    // Test drivers: a tap on a contact's n-th address (whether the default
    // action ran; false past the end), and Done.
    bool tapEmailAddress(size_t contactIndex, size_t addressIndex);
    void complete();
    int defaultActionCount() const { return defaultActions_; }

private:
    CNUnknownContactsController() = default;
    std::vector<CNContactRef> contacts_;
    std::shared_ptr<CNContactStore> store_;
    std::weak_ptr<CNUnknownContactsControllerDelegate> delegate_;
    std::shared_ptr<tv::TVViewController> viewController_;
    int defaultActions_ = 0;
};

} // namespace tessel::contacts
