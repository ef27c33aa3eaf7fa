// Settings, handles and the per-process log file.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/log/internal.h"
#include "platform/log/log.h"

namespace tessel::log {
namespace {

constexpr const char* kEnablePrivateDataFile = "Library/Preferences/Logging/EnablePrivateData";

struct Settings {
    std::atomic<int> minimumLevel{static_cast<int>(Level::Info)};
    std::atomic<bool> showPrivate{false};
    std::atomic<bool> mirror{false};
};

std::string lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool envTrue(const char* name) {
    const char* v = ::getenv(name);
    if (!v) return false;
    std::string s = lowercase(v);
    return s == "1" || s == "true" || s == "yes" || s == "on";
}

Level levelFromEnvironment() {
    const char* v = ::getenv("TESSEL_LOG_LEVEL");
    if (!v) return Level::Info;
    std::string s = lowercase(v);
    if (s == "debug") return Level::Debug;
    if (s == "info") return Level::Info;
    if (s == "default" || s == "notice") return Level::Default;
    if (s == "error") return Level::Error;
    if (s == "fault") return Level::Fault;
    return Level::Info;
}

bool privateDataFileExists() {
    try {
        struct stat st;
        return ::stat(paths::resolve(kEnablePrivateDataFile).c_str(), &st) == 0;
    } catch (...) {
        return false;
    }
}

void load(Settings& s) {
    s.minimumLevel.store(static_cast<int>(levelFromEnvironment()));
    s.showPrivate.store(envTrue("TESSEL_LOG_PRIVATE") || privateDataFileExists());
    s.mirror.store(envTrue("TESSEL_LOG_STDERR"));
}

// Never destroyed: threads may log while the process exits.
Settings& settings() {
    static Settings* s = [] {
        auto* fresh = new Settings;
        load(*fresh);
        return fresh;
    }();
    return *s;
}

// The open log file. Reopened when the root or the process name changes
// (tests move the root; a program may name itself after starting).
struct Sink {
    std::mutex mutex;
    int fd = -1;
    std::string key; // root and process name the file belongs to
};

Sink& sink() {
    static Sink* s = new Sink;
    return *s;
}

void writeLine(std::string_view line) {
    const std::string name = detail::fileSafeProcessName();
    std::string key = paths::root().string();
    key.push_back('\0');
    key += name;
    const bool mirror = settings().mirror.load(std::memory_order_relaxed);

    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (key != s.key) {
        if (s.fd >= 0) ::close(s.fd);
        s.key = std::move(key);
        std::filesystem::path path = paths::logDir() / (name + ".log");
        s.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    // One write per line: with O_APPEND the kernel places it whole at the end,
    // even when other processes append to the same file.
    if (s.fd >= 0) detail::writeAll(s.fd, line.data(), line.size());
    if (s.fd < 0 || mirror) detail::writeAll(STDERR_FILENO, line.data(), line.size());
}

// Keeps one entry per line: line breaks and other control characters in a
// message are written as escapes.
void appendEscaped(std::string& line, std::string_view message) {
    for (char c : message) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", u);
            line += esc;
        } else {
            line.push_back(c);
        }
    }
}

// The line end a message brings along (printf-style callers end their
// texts in "\n", relayed lines keep theirs) is the entry's own end, which
// buildLine writes; kept, it would show as an escape.
std::string_view withoutLineEnd(std::string_view message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    return message;
}

std::string buildLine(const detail::Names& names, Level level, std::string_view message) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    ::localtime_r(&ts.tv_sec, &local);
    char stamp[64];
    std::size_t k = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    k += static_cast<std::size_t>(std::snprintf(stamp + k, sizeof stamp - k, ".%06ld", ts.tv_nsec / 1000));
    k += std::strftime(stamp + k, sizeof stamp - k, "%z", &local);

    std::string line;
    line.reserve(k + names.tag.size() + message.size() + 32);
    line.append(stamp, k);
    line.push_back(' ');
    line += std::to_string(::getpid());
    line.push_back(' ');
    line += levelName(level);
    line.push_back(' ');
    line += names.tag;
    line.push_back(' ');
    appendEscaped(line, withoutLineEnd(message));
    line.push_back('\n');
    return line;
}

// Names go into every line; keep them on one line and free of the brackets
// that delimit them.
std::string cleanName(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '[' || c == ']') c = '?';
    return out;
}

} // namespace

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug: return "Debug";
    case Level::Info: return "Info";
    case Level::Default: return "Default";
    case Level::Error: return "Error";
    case Level::Fault: return "Fault";
    }
    return "Default";
}

void setMinimumLevel(Level level) { settings().minimumLevel.store(static_cast<int>(level)); }
Level minimumLevel() { return static_cast<Level>(settings().minimumLevel.load()); }
bool isEnabled(Level level) {
    return static_cast<int>(level) >= settings().minimumLevel.load(std::memory_order_relaxed);
}

void setShowPrivateValues(bool show) { settings().showPrivate.store(show); }
bool showPrivateValues() { return settings().showPrivate.load(std::memory_order_relaxed); }

void setMirrorToStderr(bool mirror) { settings().mirror.store(mirror); }
bool mirrorToStderr() { return settings().mirror.load(); }

void reloadSettings() {
    load(settings());
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.key.clear(); // reopen on the next line
}

std::filesystem::path logFilePath() { return paths::logDir() / (detail::fileSafeProcessName() + ".log"); }

Logger::Logger() : names_(detail::intern("default", "default")) {}
Logger::Logger(std::string_view subsystem, std::string_view category)
    : names_(detail::intern(subsystem, category)) {}

const std::string& Logger::subsystem() const { return names_->subsystem; }
const std::string& Logger::category() const { return names_->category; }

const Logger& defaultLogger() {
    static const Logger* l = new Logger;
    return *l;
}

namespace detail {

const Names* intern(std::string_view subsystem, std::string_view category) {
    static auto* mutex = new std::mutex;
    static auto* table = new std::map<std::pair<std::string, std::string>, std::unique_ptr<Names>>;
    std::pair<std::string, std::string> key{cleanName(subsystem), cleanName(category)};
    std::lock_guard<std::mutex> lock(*mutex);
    auto& slot = (*table)[key];
    if (!slot) {
        slot = std::make_unique<Names>();
        slot->subsystem = key.first;
        slot->category = key.second;
        slot->tag = "[" + key.first + ":" + key.second + "]";
    }
    return slot.get();
}

std::string fileSafeProcessName() {
    std::string name = process::name();
    return paths::isSafeComponent(name) ? name : std::string("unknown");
}

bool writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

void emitMessage(const Names* names, Level level, std::string_view message) noexcept {
    try {
        const Arg text = makeArg(message);
        writeLine(buildLine(*names, level, formatArgs("%{public}s", std::span<const Arg>(&text, 1), true)));
    } catch (...) {
        // Logging must never take its caller down.
    }
}

void emit(const Names* names, Level level, std::string_view fmt, std::span<const Arg> args) noexcept {
    try {
        std::string message = formatArgs(fmt, args, showPrivateValues());
        writeLine(buildLine(*names, level, message));
    } catch (...) {
    }
}

} // namespace detail
} // namespace tessel::log
