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

// Hands a file to the crash reporter under a category: a copy lands in
// <reportDir>/<category>/ with the file's own name. Answers the copy's
// path, empty when the file could not be read or copied.
std::filesystem::path submitFile(const std::string& category, const std::filesystem::path& file);

} // namespace tessel::crashreporter
