// The USB transport and driver records.
#pragma once

#include "bluetooth/stack/transport/zb_transport.h"

extern const HciTransport_t ZB_USBTransport;
extern const HciDriver_t ZB_USBDriver;
