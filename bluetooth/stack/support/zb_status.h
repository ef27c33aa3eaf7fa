// Status codes of the Bluetooth stack. Every stack function reports its
// outcome as a ZB_STATUS: 0 is success, 0xFFFF is "no status", everything
// else is an error or an outcome other than plain success. Codes are
// grouped in ranges by module; a number in a gap between named codes is a
// valid value without a name.
#pragma once

#include <cstdint>

using ZB_STATUS = uint16_t;

// The numbers and names come from one list (zb_status_codes.def).
#define ZB_STATUS_CODE(name, number) inline constexpr ZB_STATUS name = number;
#include "bluetooth/stack/support/zb_status_codes.def"
