// Least body of the contacts source: an empty phonebook.
#include "bluetooth/server/services/services.h"

namespace kelp {
namespace {

size_t noContacts() { return 0; }
const ContactsSourceOps kContactsOps = {noContacts};

} // namespace

ContactsSource* ContactsSource::instance() {
    static ContactsSource* source = new ContactsSource(&kContactsOps);
    return source;
}

} // namespace kelp
