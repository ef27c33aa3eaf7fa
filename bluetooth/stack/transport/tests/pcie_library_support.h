// Puts the built converged transport library where the PCIe transport
// loads it from: <TESSEL_ROOT>/usr/lib/CorvexConvergedTransport.dylib.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/base/paths.h"

namespace pcie_test {

inline bool installPcieLibrary() {
    namespace fs = std::filesystem;
    const fs::path built = tessel::paths::binDir() / "CorvexConvergedTransport.dylib";
    const fs::path target = tessel::paths::resolve("usr/lib/CorvexConvergedTransport.dylib");
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::remove(target, ec);
    fs::create_symlink(built, target, ec);
    return !ec && fs::exists(target);
}

} // namespace pcie_test
