#include "platform/crashreporter/crashreporter.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/base/paths.h"

namespace tessel::crashreporter {
namespace {
std::string firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The state letter of /proc/<pid>/task/<tid>/stat: after the name's ')'.
std::string threadState(const std::filesystem::path& stat) {
    const std::string line = firstLine(stat);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line.substr(close + 2, 1) : "?";
}
} // namespace

std::filesystem::path reportDir() { return paths::logDir() / "CrashReporter"; }

std::filesystem::path submitFile(const std::string& category, const std::filesystem::path& file) {
    // A category is one directory level: anything that would climb out of
    // the report directory is refused.
    if (category.empty() || category.find('/') != std::string::npos || category == "." || category == "..")
        return {};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return {};
    const auto dir = reportDir() / category;
    std::filesystem::create_directories(dir, ec);
    const auto copy = dir / file.filename();
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? std::filesystem::path() : copy;
}

std::filesystem::path writeStackshot(const std::string& reason, uint64_t code) {
    static std::atomic<unsigned> serial{0};
    std::error_code ec;
    std::filesystem::create_directories(reportDir(), ec);
    const pid_t pid = ::getpid();
    const auto path = reportDir() / ("stackshot-" + std::to_string(pid) + "-" + std::to_string(serial++) + ".txt");
    std::ostringstream text;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(code));
    text << "Reason: " << reason << "\nCode: " << hex << "\nProcess: " << firstLine("/proc/self/comm") << " [" << pid
         << "]\nThreads:\n";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
        text << "  " << entry.path().filename().string() << " " << firstLine(entry.path() / "comm") << " "
             << threadState(entry.path() / "stat") << "\n";
    std::ofstream out(path);
    out << text.str();
    out.close();
    return out ? path : std::filesystem::path();
}

} // namespace tessel::crashreporter
