#include "platform/crashreporter/crashreporter.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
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

namespace {

std::atomic<unsigned> gSerial{0};

std::string hexCode(uint64_t code) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(code));
    return hex;
}

// One line per thread of this process: id, name and scheduler state.
std::string threadLines() {
    std::ostringstream text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
        text << "  " << entry.path().filename().string() << " " << firstLine(entry.path() / "comm") << " "
             << threadState(entry.path() / "stat") << "\n";
    return text.str();
}

std::filesystem::path writeReport(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto path = dir / name;
    std::ofstream out(path);
    out << text;
    out.close();
    return out ? path : std::filesystem::path();
}

// A text as a JSON string's contents.
std::string jsonText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

std::filesystem::path writeStackshot(const std::string& reason, uint64_t code) {
    const pid_t pid = ::getpid();
    std::ostringstream text;
    text << "Reason: " << reason << "\nCode: " << hexCode(code) << "\nProcess: " << firstLine("/proc/self/comm") << " ["
         << pid << "]\nThreads:\n"
         << threadLines();
    return writeReport(reportDir(), "stackshot-" + std::to_string(pid) + "-" + std::to_string(gSerial++) + ".txt",
                       text.str());
}

std::filesystem::path crashLogDir() { return paths::resolve("Library/Logs/CrashReporter"); }

std::filesystem::path writeCrashReport(const std::string& reason, uint64_t code) {
    const pid_t pid = ::getpid();
    const std::string process = firstLine("/proc/self/comm");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32], date[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %z", &local);
    const unsigned serial = gSerial++;
    std::ostringstream text;
    // The header is one line: readers drop it and keep the report below.
    text << "{\"app_name\":\"" << jsonText(process) << "\",\"pid\":" << pid << ",\"timestamp\":\"" << date
         << "\",\"bug_type\":\"109\",\"incident_id\":\"" << pid << "-" << now << "-" << serial << "\"}\n";
    text << "Process:         " << process << " [" << pid << "]\n"
         << "Date/Time:       " << date << "\n"
         << "Reason:          " << reason << "\n"
         << "Code:            " << hexCode(code) << "\n\n"
         << "Threads:\n"
         << threadLines();
    const std::string safe = paths::isSafeComponent(process) ? process : "unknown";
    return writeReport(crashLogDir(), safe + "-" + stamp + "-" + std::to_string(serial) + ".ips", text.str());
}

} // namespace tessel::crashreporter
