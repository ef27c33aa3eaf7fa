// Classic remote devices and discovery as the core sees them: the remote
// device (device.h), its manager (device_manager.h), classic discovery
// (discovery_manager.h) and baseband fast connect (bbfc.h).
#pragma once

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/discovery_manager.h"

// The service and connection managers live in bluetooth/server/services
// (service_manager.h, connection_manager.h).

// Baseband fast connect.
#include "bluetooth/server/devices/bbfc.h"
