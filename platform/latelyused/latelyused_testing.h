// For tests of programs that load the recents store: puts the built
// library where they load it from, below the test's root.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/base/paths.h"

namespace tessel::latelyused {

// `relativePath`: the library's path below the root. True once it is there.
inline bool installForTesting(std::string_view relativePath) {
    namespace fs = std::filesystem;
    const fs::path built = paths::binDir() / "LatelyUsed.dylib";
    const fs::path target = paths::resolve(relativePath);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::remove(target, ec);
    fs::create_symlink(built, target, ec);
    return !ec && fs::exists(target);
}

} // namespace tessel::latelyused
