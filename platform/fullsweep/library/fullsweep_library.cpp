// The full-capture library: writes one capture folder on request.
#include <sys/utsname.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/fullsweep/fullsweep.h"

namespace fs = std::filesystem;

namespace {

// "yyyy-MM-dd_HH-mm-ss.SSS" of the local time.
std::string stamp() {
    // Seconds and milliseconds come from one reading of the clock, so they cannot disagree:
    // 1700000000123 gives second 1700000000 and ".123".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const time_t seconds = time_t(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(ms % 1000));
    return text;
}

std::string fileText(const char* path) {
    // Reads to the end instead of asking for a size, since files under /proc report a size of 0. A
    // file that cannot be opened gives an empty string.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ofstream::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows in the stream's state before it is tested.
    out.close();
    return bool(out);
}

std::string systemText() {
    std::string text;
    struct utsname name {};
    if (::uname(&name) == 0)
        text += std::string("Kernel: ") + name.sysname + " " + name.release + " " + name.version + " " +
                name.machine + "\n";
    text += "Uptime: " + fileText("/proc/uptime");
    text += "Load: " + fileText("/proc/loadavg");
    const std::string memory = fileText("/proc/meminfo");
    // Keeps the lines before "Buffers:", among them MemTotal and MemFree. Without that word find()
    // gives npos and the whole text stays.
    text += "Memory:\n" + memory.substr(0, memory.find("Buffers:"));
    return text;
}

} // namespace

extern "C" __attribute__((visibility("default"))) char* LibfullsweepFullsweepWithMetadata(const char* const* keys,
                                                                                         const int* values,
                                                                                         size_t count, long* error) {
    // One capture at a time, and no two in the same millisecond's folder.
    static std::mutex lock;
    std::lock_guard guard(lock);
    auto fail = [error](int code) -> char* {
        if (error) *error = code;
        return nullptr;
    };
    std::string metadata;
    for (size_t i = 0; i < count; ++i) {
        // Checked before anything is created, so a refusal leaves no folder behind. With a count
        // of 0 the arrays may be null, as an empty vector's data() can be.
        if (!keys || !keys[i] || !values) return fail(EINVAL);
        metadata += std::string(keys[i]) + " = " + (values[i] ? "true" : "false") + "\n";
    }
    const std::string base = std::string(tessel::fullsweep::kCaptureDirectory) + "/fullsweep_" + stamp();
    // The leading slash has to go: joining an absolute path with `/` would discard the root.
    auto hostOf = [](const std::string& system) { return tessel::paths::root() / fs::path(system).relative_path(); };
    std::error_code ec;
    fs::create_directories(hostOf(base).parent_path(), ec);
    std::string system = base;
    fs::path folder = hostOf(system);
    // create_directory() returns false with `ec` clear when the folder exists already, for
    // instance from another process, which the mutex does not hold back. The names then tried are
    // base-1, base-2 and so on to base-100, after which the answer is EEXIST; a real error ends
    // the loop at once.
    for (int n = 1; !fs::create_directory(folder, ec); ++n) {
        if (ec || n > 100) return fail(ec ? ec.value() : EEXIST);
        system = base + "-" + std::to_string(n);
        folder = hostOf(system);
    }
    if (!writeFile(folder / "metadata.txt", metadata) || !writeFile(folder / "system.txt", systemText())) {
        // A half-written capture is removed, so a returned path stands for both files.
        fs::remove_all(folder, ec);
        return fail(EIO);
    }
    // Allocated with malloc, because the caller releases it with free().
    return ::strdup(system.c_str());
}
