// The GATT client as the ATT server and LE GAP reach it: the bearer MTU a
// peer's Exchange MTU Request settled, and the reset of the attribute
// layers. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// 0, or 149 when the link has no ATT bearer.
ZB_STATUS GATT_SetBearerMtu(ZB_HCI_CONNECTION* connection, uint16_t mtu);

// Clears the bearer's event callbacks and ends the ATT layer (every bearer
// goes, the ATT channel is released); LE GAP's LE_GAP_ResetAttributeLayers
// runs it.
void GATT_ResetAttributeLayers(void);

// What this module hands the layers below it: LE GAP's attribute-layer
// reset. Installed while the program starts; the bring-up calls it again.
void GATT_InstallHooks(void);
