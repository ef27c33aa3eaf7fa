#include "platform/notify/location.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/base/paths.h"

namespace tessel::notify {
namespace fs = std::filesystem;

namespace {
fs::path runDirPath() { return paths::resolve("var/run"); }
} // namespace

fs::path hubSocketPath() { return runDirPath() / "notifyd.sock"; }
fs::path hubLockPath() { return runDirPath() / "notifyd.lock"; }

bool prepareRunDir() {
    // mkdir of each level below the root: it fails with ENOENT when the root
    // itself is missing, where paths::runDir() would recreate it.
    fs::path dir = paths::root();
    for (const char* part : {"var", "run"}) {
        dir /= part;
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace tessel::notify
