// What the attribute layers' harness commands add for benchmarks: raw LE
// ACL data beside the bearer's writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/stack/support/support.h"

namespace gatt_test {

// COUNT ACL packets on the LE link to `address`, each one whole basic
// frame of SIZE payload bytes to `cid`, written straight to HCI as fast as
// the controller's buffers allow (takes the stack lock itself).
ZB_STATUS sendRawLe(const std::string& address, uint16_t cid, size_t count, uint16_t size);

} // namespace gatt_test
