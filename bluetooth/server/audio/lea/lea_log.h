/*
 * Defines the logger that the LE audio profile writes to.
 */
#pragma once

#include "platform/log/log.h"

namespace kelp {
inline const tessel::log::Logger kLEALog("com.corvex.bluetooth", "Server.LEA");
} // namespace kelp
