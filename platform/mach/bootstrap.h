// Bootstrap names through the service launcher (platform/warden): a
// service's owner checks its name in and gets the receive right; clients
// look the name up and get a send right. There is no bootstrap port
// object: both calls reach wardend directly.
#pragma once

#include <string_view>

#include "platform/mach/port.h"

namespace tessel::mach {

// bootstrap_check_in: the receive right of `name`, with every connection
// that waited for it. Errors are the warden::Status codes (kNotPrivileged,
// kNameInUse, kServiceActive, kBadName, kNoLauncher, ...).
KernReturn bootstrapCheckIn(std::string_view name, PortName* port);

// bootstrap_look_up: a send right to `name` (starting its job when it is
// started on demand). kUnknownService when nobody declared or holds it.
KernReturn bootstrapLookUp(std::string_view name, PortName* port);

} // namespace tessel::mach
