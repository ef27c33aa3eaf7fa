#include "wifi/diagd/engine/wb_machine_serial_number.h"

#include "platform/deviceports/deviceports.h"

namespace tessel::brisance {

std::optional<std::string> WBMachineSerialNumber() {
    auto serial = deviceports::rootEntry().stringProperty("IOPlatformSerialNumber");
    if (!serial || serial->empty()) return std::nullopt;
    return serial;
}

} // namespace tessel::brisance
