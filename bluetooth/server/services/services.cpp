// Least body of the profile services: an AVRCP agent client that knows its
// owner and service.
#include "bluetooth/server/services/services.h"

namespace kelp {

std::unique_ptr<AvrcpAgentClient> AvrcpAgentClient::create(void* owner) {
    return std::unique_ptr<AvrcpAgentClient>(new AvrcpAgentClient(owner));
}

} // namespace kelp
