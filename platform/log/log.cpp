// Settings, handles and the per-process log file.

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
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
    bool open = false; // root and name below are those of fd (reloadSettings clears it)
    std::string root;
    std::string name;
    // What root and name were last checked against: while the root object
    // and the count of renames stay the same, neither needs reading again.
    const std::filesystem::path* rootSeen = nullptr;
    std::uint64_t nameChangesSeen = 0;
    std::filesystem::path path; // of fd
    std::uint64_t unchecked = 0; // bytes written since the file's size was last looked at
};

Sink& sink() {
    static Sink* s = new Sink;
    return *s;
}

void openFile(Sink& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = ::open(s.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    s.unchecked = kRotationCheckBytes; // a file an earlier run left full is rotated on the first line
}

std::filesystem::path rotatedPath(const std::filesystem::path& path, int n) {
    std::filesystem::path out = path;
    out += "." + std::to_string(n);
    return out;
}

static_assert(kKeptFiles >= 1, "the full file is renamed to the first kept name");

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Keeps the file within its bound: rotates it when full and follows a
// rotation (or removal) done by another process of the same name.
void checkSize(Sink& s) {
    s.unchecked = 0;
    struct stat open {};
    struct stat named {};
    if (::fstat(s.fd, &open) != 0) return;
    const bool current = ::stat(s.path.c_str(), &named) == 0 && sameFile(open, named);
    if (current && static_cast<std::uint64_t>(open.st_size) < kMaxFileBytes) return;
    if (current) {
        // The processes sharing the file take its lock to rotate it, so it is
        // rotated once; the others find a new file under the name.
        while (::flock(s.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (::stat(s.path.c_str(), &named) == 0 && sameFile(open, named)) {
            // Renaming onto the last kept name drops the oldest file.
            for (int n = kKeptFiles - 1; n >= 1; --n)
                (void)::rename(rotatedPath(s.path, n).c_str(), rotatedPath(s.path, n + 1).c_str());
            (void)::rename(s.path.c_str(), rotatedPath(s.path, 1).c_str());
        }
        (void)::flock(s.fd, LOCK_UN);
    }
    openFile(s);
}

void writeLine(std::string_view line) {
    const std::filesystem::path& root = paths::root();
    const std::uint64_t nameChanges = process::nameChanges();
    const bool mirror = settings().mirror.load(std::memory_order_relaxed);

    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.open || &root != s.rootSeen || nameChanges != s.nameChangesSeen) [[unlikely]] {
        // The count is read before the name, so a rename racing with this
        // line is seen by the next one at the latest. The raw name is
        // compared (a rename is rare); only a change asks whether it is a
        // safe file name.
        const std::string name = process::name();
        s.rootSeen = &root;
        s.nameChangesSeen = nameChanges;
        if (!s.open || root.native() != s.root || name != s.name) {
            if (s.fd >= 0) ::close(s.fd);
            s.root = root.native();
            s.name = name;
            s.open = true;
            s.path = paths::logDir() / (detail::fileSafe(name) + ".log");
            openFile(s);
        }
    }
    // One write per line: with O_APPEND the kernel places it whole at the end,
    // even when other processes append to the same file.
    if (s.fd >= 0 && s.unchecked >= kRotationCheckBytes) [[unlikely]]
        checkSize(s);
    if (s.fd >= 0) {
        detail::writeAll(s.fd, line.data(), line.size());
        s.unchecked += line.size();
    }
    if (s.fd < 0 || mirror) detail::writeAll(STDERR_FILENO, line.data(), line.size());
}

// Every line of the file starts with an entry's head: a message's line
// breaks start a new line with the same head (see emitLine), and the other
// control characters are written as escapes.
bool needsEscape(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

// The first character at or after `i` that needs an escape (or the end).
// Eight at a time while none of the eight can be one.
std::size_t nextToEscape(std::string_view s, std::size_t i) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        const std::uint64_t below20 = (w - 0x20 * kOnes) & ~w & kHighs;
        const std::uint64_t x = w ^ (0x7F * kOnes);
        const std::uint64_t is7f = (x - kOnes) & ~x & kHighs;
        if ((below20 | is7f) != 0) break;
    }
    while (i < s.size() && !needsEscape(s[i])) ++i;
    return i;
}

void appendEscaped(std::string& line, std::string_view message) {
    std::size_t i = 0;
    while (i < message.size()) {
        // The run up to the next character to escape goes in at once.
        const std::size_t run = nextToEscape(message, i);
        line.append(message.data() + i, run - i);
        if (run == message.size()) break;
        // Line breaks never get here (appendLines splits at them).
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(message[run]));
        line += esc;
        i = run + 1;
    }
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// `line` holds an entry's head (its first `head` bytes) and anything after;
// it becomes the message's lines, each after a copy of the head. A banner's
// or a property list's line breaks read as lines then, not as "\n", while
// a value can still not make a line that looks like another process's or
// level's entry. Blank lines (a message that starts with "\n", or "\n\n"
// inside) are left out, unless the message has nothing else.
void appendLines(std::string& line, std::size_t head, std::string_view message) {
    line.resize(head);
    bool first = true;
    std::size_t i = 0;
    while (i < message.size()) {
        std::size_t next = i;
        while (next < message.size() && !isLineBreak(message[next])) ++next;
        if (next > i) {
            if (!first) {
                line.push_back('\n');
                line.append(line, 0, head);
            }
            first = false;
            appendEscaped(line, message.substr(i, next - i));
        }
        i = next + 1;
    }
}

// The process id, asked of the kernel once and again after a fork.
pid_t processId() {
    static std::atomic<pid_t> pid{0};
    static std::once_flag registered;
    pid_t p = pid.load(std::memory_order_relaxed);
    if (p != 0) return p;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { pid.store(0); }); });
    p = ::getpid();
    pid.store(p, std::memory_order_relaxed);
    return p;
}

// "2024-05-01 12:34:56.123456+0200 4242 Default [subsystem:category] ": what
// precedes the message. Made in a local buffer and appended at once. Each
// thread keeps the last second's date and time, and what follows the
// microseconds (zone, pid, level and names) for the last handle and level
// it wrote with: a thread mostly writes many lines in a row alike.
void appendHead(std::string& line, const detail::Names& names, Level level) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct Second {
        time_t at = -1;
        char date[32];
        std::size_t dateLength = 0;
        char zone[16];
        std::size_t zoneLength = 0;
    };
    thread_local Second second;
    if (ts.tv_sec != second.at) [[unlikely]] {
        struct tm local;
        ::localtime_r(&ts.tv_sec, &local);
        second.dateLength = std::strftime(second.date, sizeof second.date, "%Y-%m-%d %H:%M:%S", &local);
        second.zoneLength = std::strftime(second.zone, sizeof second.zone, "%z", &local);
        second.at = ts.tv_sec;
    }
    // zone (< 16) + pid (< 16) + level (< 8) + 4 spaces, and the names when they fit
    struct Tail {
        const detail::Names* names = nullptr; // interned, never freed: safe to compare
        Level level = Level::Default;
        pid_t pid = 0;
        time_t second = -1; // the zone is that of this second
        std::size_t length = 0;
        char text[200];
    };
    thread_local Tail tail;
    const pid_t pid = processId();
    if (tail.names != &names || tail.level != level || tail.pid != pid || tail.second != second.at) [[unlikely]] {
        char* p = tail.text;
        std::memcpy(p, second.zone, second.zoneLength);
        p += second.zoneLength;
        *p++ = ' ';
        auto [pidEnd, ec] = std::to_chars(p, p + 16, pid);
        if (ec == std::errc()) p = pidEnd;
        *p++ = ' ';
        const std::string_view word = levelName(level);
        std::memcpy(p, word.data(), word.size());
        p += word.size();
        *p++ = ' ';
        if (names.tag.size() < static_cast<std::size_t>(tail.text + sizeof tail.text - p)) {
            std::memcpy(p, names.tag.data(), names.tag.size());
            p += names.tag.size();
            *p++ = ' ';
            tail.names = &names; // whole: kept for the next line
        } else {
            tail.names = nullptr; // the names follow below, and nothing is kept
        }
        tail.level = level;
        tail.pid = pid;
        tail.second = second.at;
        tail.length = static_cast<std::size_t>(p - tail.text);
    }
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // date (< 32) + micros (7) + the tail (< 200)
    char head[256];
    char* p = head;
    std::memcpy(p, second.date, second.dateLength);
    p += second.dateLength;
    *p = '.';
    long us = ts.tv_nsec / 1000;
    for (int i = 5; i >= 1; i -= 2, us /= 100) std::memcpy(p + i, kPairs + 2 * (us % 100), 2);
    p += 7;
    std::memcpy(p, tail.text, tail.length);
    p += tail.length;
    line.append(head, static_cast<std::size_t>(p - head));
    if (tail.names != &names) {
        line += names.tag;
        line.push_back(' ');
    }
    if (const std::uint64_t activity = Activity::currentId()) [[unlikely]] {
        char text[32] = "activity:";
        auto [end, ec] = std::to_chars(text + 9, text + sizeof text - 1, activity);
        if (ec == std::errc()) {
            *end++ = ' ';
            line.append(text, static_cast<std::size_t>(end - text));
        }
    }
}

// Each thread makes its lines in buffers it keeps, so that a line costs no
// allocation. A line begun while another is being made on the same thread
// (a formatter that logs), or once the thread's buffers are gone at its
// exit, gets buffers of its own.
struct LineBuffers {
    std::string message;
    std::string line;
    bool busy = false;
};
thread_local bool tLineBuffersGone = false;
struct KeptLineBuffers : LineBuffers {
    ~KeptLineBuffers() { tLineBuffersGone = true; }
};

template <class MakeMessage>
void emitLine(const detail::Names& names, Level level, MakeMessage&& makeMessage) {
    std::optional<LineBuffers> own; // made only when the kept ones cannot serve
    LineBuffers* b = nullptr;
    if (!tLineBuffersGone) [[likely]] {
        thread_local KeptLineBuffers kept;
        if (!kept.busy) [[likely]] b = &kept;
    }
    if (!b) b = &own.emplace();
    struct Use {
        LineBuffers& b;
        explicit Use(LineBuffers& buffers) : b(buffers) { b.busy = true; }
        ~Use() {
            b.busy = false;
            // One huge line does not keep its memory for the thread's life.
            constexpr std::size_t kKept = 8192;
            if (b.message.capacity() > kKept) std::string().swap(b.message);
            if (b.line.capacity() > kKept) std::string().swap(b.line);
        }
    } use(*b);
    // The message is made in place after the head; the rare one that holds
    // a control character is copied aside and written back line by line.
    std::string& line = b->line;
    line.clear();
    appendHead(line, names, level);
    const std::size_t start = line.size();
    makeMessage(line);
    // The line end a message brings along (printf-style callers end their
    // texts in "\n", relayed lines keep theirs) is the entry's own end.
    std::size_t end = line.size();
    while (end > start && isLineBreak(line[end - 1])) --end;
    if (end != line.size()) line.resize(end);
    const std::string_view message(line.data() + start, end - start);
    if (nextToEscape(message, 0) != message.size()) {
        b->message.assign(message);
        appendLines(line, start, b->message);
    }
    line.push_back('\n');
    writeLine(line);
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
    s.open = false; // reopen on the next line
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

std::string fileSafe(const std::string& processName) {
    return paths::isSafeComponent(processName) ? processName : std::string("unknown");
}

std::string fileSafeProcessName() { return fileSafe(process::name()); }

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
        emitLine(*names, level, [&](std::string& out) {
            formatArgsInto(out, "%{public}s", std::span<const Arg>(&text, 1), true);
        });
    } catch (...) {
        // Logging must never take its caller down.
    }
}

void emit(const Names* names, Level level, std::string_view fmt, std::span<const Arg> args) noexcept {
    try {
        const bool showPrivate = showPrivateValues();
        emitLine(*names, level, [&](std::string& out) { formatArgsInto(out, fmt, args, showPrivate); });
    } catch (...) {
    }
}

} // namespace detail
} // namespace tessel::log
