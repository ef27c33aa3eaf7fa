// The daemon's log function. Each line goes to the log file while file
// logging is on (wifi_logging_file.h), else gets a local-time prefix and is
// kept in an in-memory ring of the most recent text (dumped on request and
// when the file opens); it also goes to the platform log of the process.
//
//   WiFiLoggingPrint(kWiFiLogNotice, "%s: enabled %d\n", __func__, enabled);
//
// `%@` prints an object through its description(); never pass a secret.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/log/log.h"

enum WiFiLogLevel { kWiFiLogNotice, kWiFiLogError };

// "NOTICE" or "ERROR".
const char* WiFiLogLevelName(WiFiLogLevel level);

// The ring keeps the whole text; the platform log redacts values the way
// its privacy setting says.
void WiFiLoggingWriteFormatted(WiFiLogLevel level, std::string_view format,
                               std::span<const tessel::log::detail::Arg> args);

template <class... A>
void WiFiLoggingPrint(WiFiLogLevel level, const char* format, const A&... args) {
    const std::array<tessel::log::detail::Arg, sizeof...(A)> argv{tessel::log::detail::makeArg(args)...};
    WiFiLoggingWriteFormatted(level, format ? format : "", argv);
}

// The system log's copy of a failure line: "WiFi:[<absolute time>]: " and
// the message without its final newline, at error priority. Private values
// are redacted as the platform log's setting says.
void WiFiLoggingWriteSystemLog(std::string_view message);

// WiFiLoggingPrint, and the line's copy in the system log (sites that
// report failures).
template <class... A>
void WiFiLoggingPrintWithSystemLog(WiFiLogLevel level, const char* format, const A&... args) {
    const std::array<tessel::log::detail::Arg, sizeof...(A)> argv{tessel::log::detail::makeArg(args)...};
    const std::string_view fmt = format ? format : "";
    WiFiLoggingWriteFormatted(level, fmt, argv);
    WiFiLoggingWriteSystemLog(tessel::log::detail::formatArgs(fmt, argv, tessel::log::showPrivateValues()));
}

// Writes the ring's text, oldest first, to the buffer dump file under
// TESSEL_ROOT and empties the ring. Asynchronous; no result.
void WiFiLoggingDumpBuffer();

// "MM-dd-yyyy__HH:mm:ss.SSS" in local time, for dated log file names.
std::string WiFiLoggingDateString();

// Capacity of the ring in bytes; older text is overwritten.
inline constexpr std::size_t kWiFiLoggingRingBytes = 300000;

// ---- For tests and state dumps ---------------------------------------------
// The ring's text, oldest first.
std::string WiFiLoggingCopyBufferText();
// Empties the ring.
void WiFiLoggingResetBuffer();
// Waits until every queued dump has been written.
void WiFiLoggingFlush();
