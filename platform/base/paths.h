// Every file the system touches lives under one root directory, TESSEL_ROOT.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessel::paths {

// The root: $TESSEL_ROOT if set, otherwise ./var/tessel (made absolute).
// Read once per process; setRootForTesting() changes it. The reference
// stays valid and its value unchanged for the life of the process: a new
// root is a new object, so a caller holding the old one never sees it change
// beneath it.
const std::filesystem::path& root();
void setRootForTesting(const std::filesystem::path& root);

// A path below the root. `relative` must not escape it ("..", absolute).
// Throws std::invalid_argument for such a path.
std::filesystem::path resolve(std::string_view relative);

// Well-known directories below the root, created on first use (mode 0755).
std::filesystem::path runDir();   // var/run: sockets, lock and pid files
std::filesystem::path logDir();   // var/log
std::filesystem::path prefsDir(); // Library/Preferences (any user)
std::filesystem::path userPrefsDir(const std::string& user); // Users/<user>/Library/Preferences

// Creates `dir` and its parents with `mode`; returns false on failure.
// Below the root it never makes the root itself: once the root is gone
// (whoever set it up removed it), this fails with ENOENT.
bool ensureDirectory(const std::filesystem::path& dir, unsigned mode = 0755);

// Directory holding the system's programs: $TESSEL_BIN_DIR, else the one
// compiled in (the build's bin/), else the directory of this executable.
std::filesystem::path binDir();
std::filesystem::path program(std::string_view name);

// Rejects names that could step out of a directory: empty, ".", "..",
// or containing '/' or NUL. Used for domain, service and file names that
// come from callers.
bool isSafeComponent(std::string_view name);

// A hub's command line: nothing, or "--root DIR", which becomes TESSEL_ROOT
// for the process. Anything else prints "usage: PROGRAM [--root DIR]" and
// answers false.
bool takeRootArgument(int argc, char** argv, const char* program);

} // namespace tessel::paths
