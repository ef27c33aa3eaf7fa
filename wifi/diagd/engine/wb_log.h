// The daemon's diagnostic log lines: formatted by the caller and written
// from the main queue as "### (<file>:<line>) <text>", at the default level
// when the boot arguments ask for verbose logging, else at the debug level.
#pragma once

#include <cstdio>
#include <string>

namespace tessel::brisance {

// The daemon's debug-log switch; the entry point sets it from the boot
// arguments ("wifibrisance-debug").
void WBSetVerboseLogging(bool verbose);
bool WBVerboseLogging();

// Posts one line to the main queue.
void WBLogLine(const char* file, int line, std::string text);

// printf-style formatting of one line's text.
std::string WBFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tessel::brisance

#define WB_LOG(...) ::tessel::brisance::WBLogLine(__FILE__, __LINE__, ::tessel::brisance::WBFormat(__VA_ARGS__))
