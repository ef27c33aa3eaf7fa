// The profile services and agents as the daemon core sees them: the AVRCP
// agent client and the phonebook contacts source. The services subsystem
// fills these in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kelp {

inline constexpr const char* kAvrcpAgentService = "com.corvex.Kelpserv.avrcp";

// Client of the outside AVRCP agent service, owned by the caller.
class AvrcpAgentClient {
public:
    static std::unique_ptr<AvrcpAgentClient> create(void* owner);
    void* owner() const { return owner_; }
    const char* serviceName() const { return kAvrcpAgentService; }

private:
    explicit AvrcpAgentClient(void* owner) : owner_(owner) {}
    void* owner_;
};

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
