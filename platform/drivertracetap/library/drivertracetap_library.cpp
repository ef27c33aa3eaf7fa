// The DriverTraceTap library: writes a capture folder of a driver component
// on request.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/drivertracetap/drivertracetap.h"

namespace fs = std::filesystem;

struct DriverTraceTapRef {
    uint32_t magic;
};

namespace {

constexpr uint32_t kMagic = 0x44545450; // "DTTP"

// A reason or component as one file-name component: path separators and
// control characters become "_"; at most 128 bytes.
std::string nameComponent(const char* text) {
    std::string out;
    for (const char* p = text; *p && out.size() < 128; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        out += (c == '/' || c < 0x20 || c == 0x7f) ? '_' : char(c);
    }
    if (out == "." || out == "..") out = "_";
    return out;
}

// "yyyy-MM-dd_HH-mm-ss.SSS" of the local time.
std::string stamp(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t seconds = time_t(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(ms % 1000));
    return text;
}

std::mutex& lock() {
    static std::mutex m;
    return m;
}

void logLine(const std::string& line) {
    std::error_code ec;
    const fs::path log = tessel::paths::resolve(tessel::drivertracetap::kLogFile);
    fs::create_directories(log.parent_path(), ec);
    std::ofstream out(log, std::ofstream::app);
    out << line << "\n";
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) DriverTraceTapRef* DriverTraceTapCreate(const void*) {
    auto* tap = static_cast<DriverTraceTapRef*>(std::malloc(sizeof(DriverTraceTapRef)));
    if (tap) tap->magic = kMagic;
    return tap;
}

__attribute__((visibility("default"))) int DriverTraceTapCaptureWithComponentDirectory(DriverTraceTapRef* tap,
                                                                                       const char* component,
                                                                                       const char* reason) {
    if (!tap || tap->magic != kMagic || !component || !*component) return EINVAL;
    const std::string comp = nameComponent(component);
    const std::string why = nameComponent(reason ? reason : "");
    static std::atomic<uint32_t> sequence{0};
    const auto now = std::chrono::system_clock::now();
    std::lock_guard<std::mutex> guard(lock());
    std::error_code ec;
    const fs::path directory = tessel::paths::resolve("Library/Logs/DriverTrace/" + comp);
    fs::create_directories(directory, ec);
    // Two requests within one millisecond still get folders of their own.
    std::string name = "DriverTrace_" + stamp(now) + "_" + why;
    fs::path folder = directory / name;
    if (fs::exists(folder, ec)) {
        name += "-" + std::to_string(sequence.fetch_add(1) + 1);
        folder = directory / name;
    }
    if (!fs::create_directory(folder, ec)) return ec ? ec.value() : EEXIST;
    {
        std::ofstream summary(folder / "summary.txt");
        summary << "Component: " << comp << "\nReason: " << why << "\nTime: " << stamp(now)
                << "\nProcess: " << ::getpid() << "\n";
        if (!summary) return EIO;
    }
    {
        // The trace buffer: a header (magic, version, the time in
        // milliseconds since 1970) and the component and reason texts.
        std::ofstream dump(folder / (comp + ".bin"), std::ofstream::binary);
        const uint32_t header[2] = {kMagic, 1};
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        dump.write(reinterpret_cast<const char*>(header), sizeof header);
        dump.write(reinterpret_cast<const char*>(&ms), sizeof ms);
        dump << comp << '\0' << why << '\0';
        if (!dump) return EIO;
    }
    logLine(stamp(now) + " capture " + comp + " reason=" + why + " -> " + name);
    return 0;
}

// There is no trace ring to switch on: the request is what the facility's
// log keeps.
__attribute__((visibility("default"))) int DriverTraceTapStart(DriverTraceTapRef* tap) {
    if (!tap || tap->magic != kMagic) return EINVAL;
    std::lock_guard<std::mutex> guard(lock());
    logLine(stamp(std::chrono::system_clock::now()) + " start logging pid=" + std::to_string(::getpid()));
    return 0;
}

} // extern "C"
