/*
 * Finds the capture library, opens it at the first request and calls its function with the options
 * split into parallel arrays, then turns the malloc'ed path it answers into a std::string.
 */
#include "platform/fullsweep/fullsweep.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/base/paths.h"

namespace tessel::fullsweep {

std::filesystem::path libraryPath() {
    const std::filesystem::path installed = paths::resolve("usr/lib/libfullsweep.dylib");
    std::error_code ec;
    if (std::filesystem::exists(installed, ec)) return installed;
    return paths::binDir() / "libfullsweep.dylib";
}

std::optional<std::string> Libfullsweep::fullsweepWithMetadataWithError(const Metadata& metadata, long* error) {
    // The static is set once, and a failed lookup is kept like a good one: a library installed
    // later is not noticed by this process. The handle stays open because the function's code
    // lives in it.
    static const LibfullsweepWithMetadataFn function = [] {
        void* handle = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle ? reinterpret_cast<LibfullsweepWithMetadataFn>(::dlsym(handle, kFullsweepSymbol)) : nullptr;
    }();
    if (error) *error = 0;
    if (!function) {
        if (error) *error = ENOENT;
        return std::nullopt;
    }
    std::vector<const char*> keys;
    std::vector<int> values;
    for (const auto& [key, value] : metadata) {
        // These pointers borrow from `metadata`, which outlives the call.
        keys.push_back(key.c_str());
        values.push_back(value ? 1 : 0);
    }
    char* path = function(keys.data(), values.data(), keys.size(), error);
    if (!path) return std::nullopt;
    std::string out(path);
    std::free(path);
    return out;
}

} // namespace tessel::fullsweep
