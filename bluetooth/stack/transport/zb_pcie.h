// The PCIE transport and driver records.
#pragma once

#include "bluetooth/stack/transport/zb_transport.h"

extern const HciTransport_t ZB_PCIeTransport;
extern const HciDriver_t ZB_PCIeDriver;
