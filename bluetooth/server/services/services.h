// The profile services as the daemon core sees them: the phonebook
// contacts source. The services subsystem fills it in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kelp {

// The phonebook contacts source: only its operation table; one instance.
struct ContactsSourceOps {
    // Number of contacts the source can offer (none until the phonebook
    // service fills it in).
    size_t (*contactCount)();
};

class ContactsSource {
public:
    static ContactsSource* instance();
    const ContactsSourceOps& ops() const { return *ops_; }

private:
    explicit ContactsSource(const ContactsSourceOps* ops) : ops_(ops) {}
    const ContactsSourceOps* ops_;
};

} // namespace kelp
