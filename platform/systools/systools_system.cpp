// The system's own reports: sw_vers, top, spindump and the like. Only
// spindump (a stand-in of its own) and top (procps) are here: the others
// have no Linux tool with the same content and are missing tools.
#include "platform/systools/systools_system.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/base/paths.h"

namespace tessel::systools {

namespace fs = std::filesystem;

namespace {

// Answers top by translating its arguments for the Debian tool, and spindump by reading /proc
// itself. For a spin dump, runSpindump hands the root to writeSpindumpReport, which names the
// file, fills it with spindumpReport's text and returns its path. /proc changes while it is read,
// so a process or thread may be gone between listing and reading; the small readers then yield an
// empty line or '?' instead of failing. Refused arguments end with kUsage, an unwritable report
// with 1.
constexpr int kUsage = 64;

// A file that cannot be opened or read gives an empty line, the same as an empty file; the callers
// count on that for processes that have ended.
std::string readFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// "<pid> (<comm>) <state> ...": the state after the last ')', since a
// command name may hold one.
char stateOf(const fs::path& statFile) {
    const std::string stat = readFirstLine(statFile);
    const size_t close = stat.rfind(')');
    // For "42 (a) b) S 1" the last ')' is the one after b, and two characters on stands 'S'. '?'
    // stands for a line that is missing or too short.
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Digits only, so a sign or an empty text fails. It picks the process directories out of /proc and
// checks top's sample count.
bool isNumber(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

std::string spindumpReport() {
    std::ostringstream out;
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &local);
    out << "Date/Time:        " << stamp << "\n";
    out << "Report Version:   1\n\n";
    std::error_code ec;
    // With the error code a /proc that cannot be opened gives a report of the heading alone.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (!isNumber(pid)) continue;
        const std::string name = readFirstLine(entry.path() / "comm");
        if (name.empty()) continue; // gone meanwhile
        out << "Process:          " << name << " [" << pid << "]\n";
        std::error_code taskError;
        for (const auto& task : fs::directory_iterator(entry.path() / "task", taskError)) {
            // The kernel function the thread sleeps in. Empty (unreadable) and "0" (not waiting)
            // both print as "-".
            const std::string wchan = readFirstLine(task.path() / "wchan");
            out << "  Thread " << task.path().filename().string() << "    state " << stateOf(task.path() / "stat")
                << "    waiting in " << (wchan.empty() || wchan == "0" ? "-" : wchan) << "\n";
        }
        out << "\n";
    }
    return out.str();
}

int runSpindump(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "spindump: no arguments are taken here\n");
        return kUsage;
    }
    const auto report = writeSpindumpReport(paths::root());
    if (!report) {
        std::fprintf(stderr, "spindump: cannot write the report\n");
        return 1;
    }
    // Names the path as seen below the root; the host path in `report` would include the root.
    std::printf("Spindump written to /tmp/%s\n", report->filename().c_str());
    return 0;
}

int runTop(const Args& args) {
    std::string why;
    const auto translated = topArguments(args, &why);
    if (!translated) {
        std::fprintf(stderr, "top: %s\n", why.c_str());
        return kUsage;
    }
    return runDebianTool("/usr/bin/top", *translated, nullptr);
}

} // namespace

// Reads the arguments as pairs of option and value and appends each translation in the given
// order. No arguments at all give just the fixed options.
std::optional<Args> topArguments(const Args& platformArgs, std::string* why) {
    auto fail = [&](std::string text) -> std::optional<Args> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    // Batch mode writes plain text instead of driving a terminal; the width keeps long lines from
    // being cut at a narrower default.
    Args out = {"-b", "-w", "512"};
    for (size_t i = 0; i < platformArgs.size(); ++i) {
        const auto& a = platformArgs[i];
        // Each supported option takes a value, so a last argument standing alone is refused, even
        // a known one such as "-l".
        if (i + 1 >= platformArgs.size()) return fail("unsupported argument " + a);
        const auto& value = platformArgs[++i];
        if (a == "-l") {
            if (!isNumber(value) || value == "0") return fail("invalid sample count " + value);
            out.insert(out.end(), {"-n", value});
        } else if (a == "-o") {
            if (value != "+cpu" && value != "cpu" && value != "-cpu") return fail("unsupported key " + value);
            out.insert(out.end(), {"-o", "%CPU"});
        } else {
            return fail("unsupported argument " + a);
        }
    }
    return out;
}

std::optional<fs::path> writeSpindumpReport(const fs::path& root) {
    const fs::path dir = root / "tmp";
    std::error_code ec;
    // The result is not looked at here: without the directory the file below cannot be opened, and
    // that is caught after the close.
    fs::create_directories(dir, ec);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // The pid keeps apart reports that two processes write in the same second. One process writing
    // twice in a second reuses the name and replaces the first report.
    const fs::path path = dir / ("spindump-" + std::string(stamp) + "-" + std::to_string(::getpid()) + ".txt");
    std::ofstream out(path, std::ofstream::trunc);
    out << spindumpReport();
    // Closing writes out what is still buffered, so a full disk may show only now; the check has
    // to follow it. A stream stays failed, so that one check covers opening and writing too.
    out.close();
    if (!out) return std::nullopt;
    return path;
}

std::vector<Tool> systemTools() {
    return {
        {"/usr/sbin/spindump", runSpindump},
        {"/usr/bin/top", runTop},
    };
}

} // namespace tessel::systools
