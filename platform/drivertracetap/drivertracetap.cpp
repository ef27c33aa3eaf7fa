#include "platform/drivertracetap/drivertracetap.h"

#include <cstdlib>
#include <system_error>

#include "platform/base/paths.h"

namespace tessel::drivertracetap {

std::filesystem::path libraryPath() {
    if (const char* env = ::getenv("TESSEL_DRIVERTRACETAP_PATH"); env && *env) return env;
    const std::filesystem::path system =
        paths::resolve("System/Library/PrivateFrameworks/DriverTraceTap.framework/DriverTraceTap");
    std::error_code ec;
    if (std::filesystem::exists(system, ec)) return system;
    return paths::binDir() / "DriverTraceTap.framework" / "DriverTraceTap";
}

} // namespace tessel::drivertracetap
