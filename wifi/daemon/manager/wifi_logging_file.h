// File logging of the daemon: while "LoggingFileEnabled" is on, lines go to
// the log file ("MM/dd/yy HH:mm:ss.SSS <LEVEL>: message") instead of the
// ring. The file is rotated at 5,000,000 bytes to its last 2,500,000 (when
// logging is set up, and on the run loop that opened it once its lines
// reach that size), watched for deletion and re-created; opening it dumps what the ring
// collected. A managed debug profile switches file logging on with a fresh
// dated file. Every log path is resolved under TESSEL_ROOT; a name that
// would leave it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "wifi/daemon/wifi_logging.h"

struct WiFiManager;

inline constexpr const char* kWiFiLoggingDefaultFile = "/Library/Logs/wifi.log";
inline constexpr uint64_t kWiFiLoggingRotateBytes = 5000000;
inline constexpr uint64_t kWiFiLoggingRotatedBytes = 2500000;
// After a rotation that failed, what the file grows by before the next try.
inline constexpr uint64_t kWiFiLoggingRotationRetryBytes = 65536;

// Writes a line to the log file when file logging is on and a file is
// open; false otherwise (the line then goes to the ring).
bool __WiFiLoggingWriteToFile(WiFiLogLevel level, std::string_view message);

// The log file name under TESSEL_ROOT; nullopt for a name that leaves it.
std::optional<std::filesystem::path> WiFiLoggingResolvePath(std::string_view name);

// Opens, re-opens, rotates or closes the log file (no name: closes).
void WiFiLoggingSetLogFile(WiFiManager* manager, const char* name, bool classC);
// The logging preferences of the Wi-Fi preference file, applied. With
// `locked` the caller holds the preference lock and commits what was
// written back (the answer: true when something was).
bool WiFiLoggingApplyPreferences(WiFiManager* manager, bool locked = false);
// Reads the managed debug profile and switches file logging on or off.
void WiFiLoggingLoadDebugSettings(WiFiManager* manager);
// "Managed Preferences/mobile/com.corvex.SkeinClient.debug.plist" under TESSEL_ROOT.
std::filesystem::path WiFiLoggingDebugProfilePath();
// What a debug profile asks: 1 logging on, 0 off, -1 not a dictionary,
// -2 an empty dictionary, -3 not a property list (the parser's words in
// `error`).
int WiFiLoggingParseDebugProfile(const uint8_t* bytes, size_t size, std::string* error = nullptr);
// Rotates `path` when it has reached kWiFiLoggingRotateBytes; true when it did.
bool __WiFiLoggingRotateLogFile(const std::filesystem::path& path);

// For tests: the current log file's path (empty when none) and whether
// file logging is on.
std::filesystem::path WiFiLoggingCurrentFileForTesting();
bool WiFiLoggingFileEnabledForTesting();
