// The profile services and agents as the daemon core sees them: the AVRCP
// agent client. The services subsystem fills it in.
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

// The phonebook contacts source is ContactsSource of services/phonebook.

} // namespace kelp
