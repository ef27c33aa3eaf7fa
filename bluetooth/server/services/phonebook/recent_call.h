// One entry of a call-history list as the outside phone-book service
// answers it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hopwire/hopwire.h"

namespace kelp {

struct RecentCall {
    uint32_t legacyIdentifier = 0; // the contact's identifier; 0 when the call has no contact
    std::string callerId;          // the other party's number
    std::string status;            // "Incoming", "Outgoing", anything else: missed
    int64_t date = 0;              // nanoseconds since 1970 (UTC); 0 when missing
    std::string label;             // the number's label, e.g. "mobile"
    std::string providerIdentifier;
};

// The entry of a "GetRecentCall" reply: defaults for what it lacks or holds
// with another type, and for an error reply.
RecentCall RecentCallFromReply(const tessel::hopwire::Ref<tessel::hopwire::Object>& reply);
// The "kValue" of a "GetSize" reply cut to 32 bits; 0 for an error or
// without one.
int32_t SizeFromReply(const tessel::hopwire::Ref<tessel::hopwire::Object>& reply);

} // namespace kelp
