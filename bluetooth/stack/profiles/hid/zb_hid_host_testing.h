// What the HID host's fuzz target uses of it: a connection made up as if
// both channels had opened (no L2CAP signalling), and the receive entry
// L2CAP calls for both channels. This module only.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

// The handle (the control channel id), or 0 when the host is not
// registered or its table is full.
uint16_t ZB_HIDHost_OpenForTesting(const uint8_t* address, uint16_t controlCid, uint16_t interruptCid, uint16_t inMtu,
                                   uint16_t outMtu, uint8_t protocol);
void ZB_HIDHost_ReceiveForTesting(uint16_t cid, const uint8_t* data, uint16_t length);
// Frees the connection without callbacks.
void ZB_HIDHost_CloseForTesting(uint16_t handle);
