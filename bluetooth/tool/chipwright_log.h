// The tool's log handles (subsystem "com.corvex.bluetooth"), each made once
// on first use.
#pragma once

#include "platform/log/log.h"

namespace chipwright {

const tessel::log::Logger& toolLog();      // "Chipwright"
const tessel::log::Logger& mgmtLog();      // "corvexbt_mgmt"
const tessel::log::Logger& hciClientLog(); // "corvexbt_hci"

} // namespace chipwright
