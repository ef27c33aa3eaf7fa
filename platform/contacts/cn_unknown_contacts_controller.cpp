/*
 * Turns a list of contacts into flat rows of text and lays them out as labels in a view controller
 * that is built on first request and then reused. Taps and completion are reported to a delegate
 * that is held weakly, so both also work when none is set or it has gone. The indices given to
 * tapEmailAddress count the contacts left after create has dropped the null ones.
 */
#include "platform/contacts/cn_unknown_contacts_controller.h"

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::contacts {

std::shared_ptr<CNUnknownContactsController> CNUnknownContactsController::create(std::vector<CNContactRef> contacts,
                                                                                 std::shared_ptr<CNContactStore> store) {
    auto c = std::shared_ptr<CNUnknownContactsController>(new CNUnknownContactsController);
    // The other methods dereference the elements of contacts_ without a check, so null references
    // must not get in here.
    for (auto& contact : contacts)
        if (contact) c->contacts_.push_back(std::move(contact));
    c->store_ = std::move(store);
    return c;
}

std::vector<std::string> CNUnknownContactsController::rows() const {
    std::vector<std::string> out;
    for (const auto& c : contacts_) {
        out.push_back(c->displayName());
        for (const auto& e : c->emailAddresses) out.push_back(e.value);
        for (const auto& t : c->phoneNumbers) out.push_back(t.value);
    }
    if (out.empty()) out.push_back("No Contacts");
    return out;
}

std::shared_ptr<tv::TVViewController> CNUnknownContactsController::viewController() {
    if (viewController_) return viewController_;
    viewController_ = std::make_shared<tv::TVViewController>();
    // The size test also keeps front() from being called on an empty list, which gets the general
    // title.
    viewController_->setTitle(contacts_.size() == 1 ? contacts_.front()->displayName() : "Contacts");
    auto view = viewController_->view();
    double y = 16;
    for (const auto& text : rows()) {
        // Labels are 22 high and 30 apart: the first three sit at y 16, 46 and 76.
        auto label = std::make_shared<tv::TVLabel>(tv::TVRect{16, y, view->bounds().size.width - 32, 22});
        label->setText(text);
        view->addSubview(label);
        y += 30;
    }
    return viewController_;
}

bool CNUnknownContactsController::tapEmailAddress(size_t contactIndex, size_t addressIndex) {
    if (contactIndex >= contacts_.size() || addressIndex >= contacts_[contactIndex]->emailAddresses.size()) return false;
    CNContactProperty property{contacts_[contactIndex], CNContactPropertyKind::EmailAddress,
                               contacts_[contactIndex]->emailAddresses[addressIndex]};
    auto d = delegate_.lock();
    // Without a live delegate the action goes ahead; a refusal returns before the action is
    // counted.
    if (d && !d->unknownContactsControllerShouldPerformDefaultActionForContactProperty(*this, property)) return false;
    ++defaultActions_;
    return true;
}

void CNUnknownContactsController::complete() {
    if (auto d = delegate_.lock()) d->unknownContactsControllerDidComplete(*this);
}

} // namespace tessel::contacts
