// The platform's full-capture library "/usr/lib/libfullsweep.dylib", as its
// callers see it: opened by path at first use (immediate binding), one
// function that takes the capture's metadata (boolean options by name),
// blocks until the capture is finished and answers the path of what it
// wrote.
//
// Stand-in: the library (<bin>/libfullsweep.dylib, or "usr/lib/
// libfullsweep.dylib" below TESSEL_ROOT when installed there) writes one
// capture folder "/var/tmp/fullsweep/fullsweep_<yyyy-MM-dd_HH-mm-ss.SSS>"
// (a system path) holding "metadata.txt" (the options it was given) and
// "system.txt" (the kernel, uptime, load and memory of the moment), and
// answers that folder's system path. The caller owns the capture and
// removes it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
// The capture's system path (free() it), or null with an errno value in
// `error` (when given).
using LibfullsweepWithMetadataFn = char* (*)(const char* const* keys, const int* values, size_t count,
                                             long* error);
}

namespace tessel::fullsweep {

inline constexpr const char* kFullsweepSymbol = "LibfullsweepFullsweepWithMetadata";
// Where captures go, as a system path.
inline constexpr const char* kCaptureDirectory = "/var/tmp/fullsweep";

// The library's host path: the installed one below the root when it
// exists, else the one beside the programs.
std::filesystem::path libraryPath();

// The library's class as the system calls it. The library is opened once,
// on the first call; a library that cannot be opened (or lacks the
// function) gives no path and ENOENT.
class Libfullsweep {
public:
    using Metadata = std::vector<std::pair<std::string, bool>>;
    // The finished capture's system path; none, with an errno value in
    // `error` (when given), when there is no capture.
    static std::optional<std::string> fullsweepWithMetadataWithError(const Metadata& metadata, long* error = nullptr);
};

} // namespace tessel::fullsweep
