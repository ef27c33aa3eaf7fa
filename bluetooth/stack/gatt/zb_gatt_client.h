// The GATT client as the ATT server reaches it: the bearer MTU a peer's
// Exchange MTU Request settled. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// 0, or 149 when the link has no ATT bearer.
ZB_STATUS GATT_SetBearerMtu(ZB_HCI_CONNECTION* connection, uint16_t mtu);
