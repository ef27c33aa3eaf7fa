// The management user client "CorvexBTMgmt": the controller's power on the
// kernel HCI transport.
#pragma once

#include <cstdint>

namespace chipwright {

// 0, or the platform status of the failure.
uint32_t corvexbt_power_on();
uint32_t corvexbt_power_off();

} // namespace chipwright
