// The loader's messages: always to the platform's system log, and to the
// log file "/var/logs/skeinboot.log" once logging has been enabled (the
// `LoggingEnabled` preference).
#pragma once

#include "platform/log/log.h"

namespace skeinboot {

// printf-style; a trailing line end of `format` is not doubled.
void logMessage(tessel::log::Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Opens the log client and the log file (appending, created with mode 0644)
// and adds the file as a destination; false when the file did not open
// (messages still reach the system log). Does nothing when already open.
bool openLogFile();
bool logFileOpen();
// Closes the file and the log client.
void closeLogFile();

} // namespace skeinboot

#define SKEINBOOT_LOG(...) ::skeinboot::logMessage(::tessel::log::Level::Default, __VA_ARGS__)
#define SKEINBOOT_ERROR(...) ::skeinboot::logMessage(::tessel::log::Level::Error, __VA_ARGS__)
