// The log of the audio devices and their plug-in connections.
#pragma once

#include "platform/log/log.h"

namespace kelp {
inline const tessel::log::Logger kAudioLog("com.corvex.bluetooth", "Server.Audio");
} // namespace kelp
