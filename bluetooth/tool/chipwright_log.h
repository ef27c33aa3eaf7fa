// The tool's log handles (subsystem "com.corvex.bluetooth"), each made once
// on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/log/log.h"

namespace chipwright {

const tessel::log::Logger& toolLog();      // "Chipwright"
const tessel::log::Logger& hciClientLog(); // "corvexbt_hci"

// Bytes as lower-case hexadecimal pairs, for the log lines that dump a
// buffer the chip is sent.
std::string hex_bytes(const uint8_t* bytes, size_t count);

} // namespace chipwright
