// The device's serial number, as log archive names carry it.
#pragma once

#include <optional>
#include <string>

namespace tessel::brisance {

// The device tree root's "IOPlatformSerialNumber"; none when the device
// does not describe one.
std::optional<std::string> WBMachineSerialNumber();

} // namespace tessel::brisance
