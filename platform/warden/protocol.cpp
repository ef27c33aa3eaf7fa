#include "platform/warden/protocol.h"


#include <cstdio>

#include "platform/base/paths.h"
#include "platform/warden/warden.h"

namespace tessel::warden::detail {
namespace fs = std::filesystem;

bool isValidName(std::string_view name) {
    return name.size() <= kMaxNameLength && paths::isSafeComponent(name);
}

fs::path controlSocketPath() { return paths::runDir() / "warden.sock"; }
fs::path instanceLockPath() { return paths::runDir() / "warden.lock"; }
fs::path startLockPath() { return paths::runDir() / "warden.start.lock"; }

fs::path servicesDir() {
    fs::path dir = paths::runDir() / "services";
    paths::ensureDirectory(dir);
    return dir;
}

std::string serviceSocketName(std::string_view name) {
    constexpr size_t kShort = 60;
    if (name.size() <= kShort && name[0] != '~') return std::string(name);
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
    char buf[24];
    std::snprintf(buf, sizeof buf, "~%016llx", static_cast<unsigned long long>(h));
    return buf;
}

fs::path serviceSocketPath(std::string_view name) { return servicesDir() / serviceSocketName(name); }

} // namespace tessel::warden::detail
