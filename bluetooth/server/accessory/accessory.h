// The accessory protocols as the daemon core sees them: the accessory log
// manager (accessory_log_manager.h). The battery power sources and the
// cloud pairing client have headers of their own
// (power_source_publisher.h, cloud_pairing_client.h).
#pragma once

#include "bluetooth/server/accessory/accessory_log_manager.h"
