#include "platform/base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace tessel::paths {
namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
// Never destroyed, so code running at exit still finds the root.
fs::path& rootStorage() {
    static auto* p = new fs::path;
    return *p;
}

fs::path computeRoot() {
    const char* env = ::getenv("TESSEL_ROOT");
    fs::path p = (env && *env) ? fs::path(env) : fs::path("var/tessel");
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

fs::path wellKnown(std::string_view rel) {
    fs::path p = resolve(rel);
    ensureDirectory(p);
    return p;
}
} // namespace

const fs::path& root() {
    std::lock_guard<std::mutex> lock(g_mutex);
    fs::path& r = rootStorage();
    if (r.empty()) r = computeRoot();
    return r;
}

void setRootForTesting(const fs::path& newRoot) {
    std::lock_guard<std::mutex> lock(g_mutex);
    rootStorage() = fs::absolute(newRoot).lexically_normal();
}

bool isSafeComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

fs::path resolve(std::string_view relative) {
    fs::path rel(relative);
    if (rel.is_absolute()) throw std::invalid_argument("path must be relative to TESSEL_ROOT");
    for (const auto& part : rel)
        if (part == "..") throw std::invalid_argument("path must not leave TESSEL_ROOT");
    return root() / rel;
}

bool ensureDirectory(const fs::path& dir, unsigned mode) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    // Below the root only what is missing under it is made: a root that is
    // gone stays gone (a test removed it, or the system is being torn down),
    // instead of coming back piecemeal under processes still running.
    const fs::path top = root();
    fs::path normal = dir.lexically_normal();
    auto [end, _] = std::mismatch(top.begin(), top.end(), normal.begin(), normal.end());
    bool below = end == top.end();
    if (below && !fs::is_directory(top, ec)) {
        errno = ENOENT;
        return false;
    }
    fs::path partial;
    for (const auto& part : normal) {
        partial /= part;
        if (below && partial.native().size() <= top.native().size()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return fs::is_directory(dir, ec);
}

fs::path runDir() { return wellKnown("var/run"); }
fs::path logDir() { return wellKnown("var/log"); }
fs::path prefsDir() { return wellKnown("Library/Preferences"); }

fs::path userPrefsDir(const std::string& user) {
    if (!isSafeComponent(user)) throw std::invalid_argument("bad user name");
    return wellKnown("Users/" + user + "/Library/Preferences");
}

fs::path binDir() {
    if (const char* env = ::getenv("TESSEL_BIN_DIR"); env && *env) return fs::path(env);
#ifdef TESSEL_COMPILED_BIN_DIR
    {
        std::error_code ec;
        fs::path compiled(TESSEL_COMPILED_BIN_DIR);
        if (fs::is_directory(compiled, ec)) return compiled;
    }
#endif
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

fs::path program(std::string_view name) { return binDir() / fs::path(name); }

bool takeRootArgument(int argc, char** argv, const char* program) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            ::setenv("TESSEL_ROOT", argv[++i], 1);
        } else {
            std::fprintf(stderr, "usage: %s [--root DIR]\n", program);
            return false;
        }
    }
    return true;
}

} // namespace tessel::paths
