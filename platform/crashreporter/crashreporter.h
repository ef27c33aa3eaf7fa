// The crash reporter's stackshot: a report of why a process is about to be
// ended and what its threads were, written before the process goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessel::crashreporter {

// Writes <TESSEL_ROOT>/var/log/CrashReporter/stackshot-<pid>-<n>.txt with
// the reason, the code, and one line per thread of this process (id, name
// and state). Answers the report's path, empty when it could not be written.
std::filesystem::path writeStackshot(const std::string& reason, uint64_t code);

std::filesystem::path reportDir();

// Where crash reports of ended processes are kept:
// <TESSEL_ROOT>/Library/Logs/CrashReporter.
std::filesystem::path crashLogDir();

// Writes the crash report of this process, ended for `reason` (a signal's
// name, an exception), as <crashLogDir>/<process>-<yyyy-MM-dd-HHmmss>-<n>.ips:
// a one-line JSON header (process, pid, time, bug type, incident id), then
// the report itself (process, reason, code, date and one line per thread).
// Answers the report's path, empty when it could not be written.
std::filesystem::path writeCrashReport(const std::string& reason, uint64_t code);

// Hands a file to the crash reporter under a category: a copy lands in
// <reportDir>/<category>/ with the file's own name. Answers the copy's
// path, empty when the file could not be read or copied.
std::filesystem::path submitFile(const std::string& category, const std::filesystem::path& file);

} // namespace tessel::crashreporter
