#include "platform/base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tessel::paths {
namespace fs = std::filesystem;

namespace {
// Each root, once published, is never changed or freed: a caller keeps the
// reference root() gave it (code running at exit too), and a later root is a
// new object. setRootForTesting is rare, so keeping the old ones costs little.
std::mutex g_mutex; // serialises making and publishing a root
std::atomic<const fs::path*> g_root{nullptr};

std::vector<std::unique_ptr<const fs::path>>& rootsKept() {
    static auto* kept = new std::vector<std::unique_ptr<const fs::path>>;
    return *kept;
}

// Under g_mutex.
const fs::path& publishRoot(fs::path p) {
    auto& kept = rootsKept();
    kept.push_back(std::make_unique<const fs::path>(std::move(p)));
    const fs::path* fresh = kept.back().get();
    g_root.store(fresh, std::memory_order_release);
    return *fresh;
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
    if (const fs::path* r = g_root.load(std::memory_order_acquire)) [[likely]]
        return *r;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const fs::path* r = g_root.load(std::memory_order_relaxed)) return *r;
    return publishRoot(computeRoot());
}

void setRootForTesting(const fs::path& newRoot) {
    fs::path p = fs::absolute(newRoot).lexically_normal();
    std::lock_guard<std::mutex> lock(g_mutex);
    publishRoot(std::move(p));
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
