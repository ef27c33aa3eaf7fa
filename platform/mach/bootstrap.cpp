#include "platform/mach/bootstrap.h"

#include "platform/mach/internal.h"
#include "platform/warden/warden.h"

namespace tessel::mach {

KernReturn bootstrapCheckIn(std::string_view name, PortName* port) {
    if (!port) return kInvalidArgument;
    *port = kPortNull;
    UniqueFd listener;
    warden::Status st = warden::checkIn(name, &listener);
    if (st != warden::kSuccess) return st;
    return detail::insertListener(std::move(listener), port);
}

KernReturn bootstrapLookUp(std::string_view name, PortName* port) {
    if (!port) return kInvalidArgument;
    *port = kPortNull;
    UniqueFd connection;
    warden::Status st = warden::connect(name, &connection);
    if (st != warden::kSuccess) return st;
    return detail::insertSendSocket(std::move(connection), port);
}

} // namespace tessel::mach
