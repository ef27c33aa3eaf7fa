// The client of the kernel transport driver's management service
// "CorvexBTMgmt": power, sleep, and the driver's trace and capture
// settings. The connection opens on first use and stays open; a service
// that is not there is remembered as unavailable. Chipwright powers the
// controller through it; kelpd sets the driver's trace and capture with it.
// Calls come from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipwright {

// 0 when the connection is open; 5 when the service is absent or does not open.
uint32_t corvexbt_mgmt_connect();
int corvexbt_mgmt_available();
uint32_t corvexbt_power_on();
uint32_t corvexbt_power_off();
uint32_t corvexbt_power_sleep();
uint32_t corvexbt_exit_power_sleep();
uint32_t corvexbt_set_trace_mode(int mode);
uint32_t corvexbt_set_trace_level(int level);
uint32_t corvexbt_set_trace_mask(const uint64_t mask[4]);
uint32_t corvexbt_set_capture_timeout(int timeout);
uint32_t corvexbt_trigger_capture(int argument);
uint32_t corvexbt_general_debug(uint32_t selector, const uint8_t* bytes, size_t length);

} // namespace chipwright
