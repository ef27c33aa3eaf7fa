// DriverTraceTap, the platform's driver trace-capture facility, as its
// callers see it: a library opened by path at first use whose two
// functions make a capture-control object and ask for a capture of one
// driver component. A capture is one folder in the component's directory
// "/Library/Logs/DriverTrace/<component>" whose name holds the reason text
// of the request; the facility logs each request to
// "/var/log/drivertraced.log".
//
// Stand-in: the library (<bin>/DriverTraceTap.framework/DriverTraceTap, or
// the same path below TESSEL_ROOT's System/Library/PrivateFrameworks when
// installed there) writes the folder at once, holding "summary.txt" (the
// request) and "<component>.bin" (the trace buffer as the facility dumps
// it), and appends one line to the log.
#pragma once

#include <filesystem>

extern "C" {
// An opaque capture-control object; the caller releases it with free().
struct DriverTraceTapRef;
using DriverTraceTapCreateFn = DriverTraceTapRef* (*)(const void* allocator);
// 0 when the capture was written, else an errno value.
using DriverTraceTapCaptureWithComponentDirectoryFn = int (*)(DriverTraceTapRef* tap, const char* component,
                                                              const char* reason);
// Asks the capture service to start logging driver traces: 0, or an errno
// value (22 for a null object).
using DriverTraceTapStartFn = int (*)(DriverTraceTapRef* tap);
}

namespace tessel::drivertracetap {

inline constexpr const char* kCreateSymbol = "DriverTraceTapCreate";
inline constexpr const char* kCaptureSymbol = "DriverTraceTapCaptureWithComponentDirectory";
inline constexpr const char* kStartSymbol = "DriverTraceTapStart";
// The facility's own log, as a path below the root.
inline constexpr const char* kLogFile = "var/log/drivertraced.log";

// The library's host path: TESSEL_DRIVERTRACETAP_PATH when set, else the
// installed framework below the root when it exists, else the one beside
// the programs.
std::filesystem::path libraryPath();

} // namespace tessel::drivertracetap
