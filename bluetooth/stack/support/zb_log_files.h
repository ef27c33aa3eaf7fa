// Where the daemon keeps the files it writes for diagnosis: HCI packet
// traces and their rotations, the controller's UART log and firmware core
// dumps. The stack writes them and the daemon's debug settings point at
// them; programs that only list them (the diagnostic extension) read the
// same place through this header alone.
#pragma once

#include <string>

#include "platform/base/paths.h"

// The log directory below the root: the daemon user's library.
inline constexpr const char* ZB_LOG_FILES_DIRECTORY = "Library/Logs/Bluetooth";
// The controller's UART log, appended to on every dump.
inline constexpr const char* ZB_LOG_FILES_UART_LOG = "uart.log";

// The log directory's full path (below TESSEL_ROOT).
inline std::string ZB_LogFiles_Directory(void) {
    return tessel::paths::resolve(ZB_LOG_FILES_DIRECTORY).string();
}
