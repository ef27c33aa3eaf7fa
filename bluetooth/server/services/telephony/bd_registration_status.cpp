#include "bluetooth/server/services/telephony/bd_registration_status.h"

#include <cstdio>

namespace kelp {

bool BDRegistrationStatus::isEqual(const BDRegistrationStatus* other) const {
    return other != nullptr && other->service_ == service_ && other->roaming_ == roaming_;
}

std::string BDRegistrationStatus::description() const {
    char buf[40];
    snprintf(buf, sizeof buf, "<service:%d roaming:%d>", service_ ? 1 : 0, roaming_ ? 1 : 0);
    return buf;
}

} // namespace kelp
