// Least body of the profile services: an AVRCP agent client that knows its
// owner and service, and a contacts source with an empty phonebook.
#include "bluetooth/server/services/services.h"

namespace kelp {
namespace {

size_t noContacts() { return 0; }
const ContactsSourceOps kContactsOps = {noContacts};

} // namespace

std::unique_ptr<AvrcpAgentClient> AvrcpAgentClient::create(void* owner) {
    return std::unique_ptr<AvrcpAgentClient>(new AvrcpAgentClient(owner));
}

ContactsSource* ContactsSource::instance() {
    static ContactsSource* source = new ContactsSource(&kContactsOps);
    return source;
}

} // namespace kelp
