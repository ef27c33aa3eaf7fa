#include "wifi/daemon/wifi_logging.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace {

const tessel::log::Logger& logger() {
    static const tessel::log::Logger log("com.corvex.wifi", "WiFiManager");
    return log;
}

// The ring keeps the most recent text; `written` counts every byte ever put
// in since the last reset, so `written % size` is the next write position.
struct Ring {
    std::mutex lock;
    std::vector<char> bytes = std::vector<char>(kWiFiLoggingRingBytes);
    std::size_t written = 0;

    // The pieces of one line, kept together under one lock.
    void append(std::initializer_list<std::string_view> pieces) {
        std::lock_guard<std::mutex> g(lock);
        for (std::string_view text : pieces) appendLocked(text);
    }
    void appendLocked(std::string_view text) {
        // Copied in runs up to the ring's end rather than byte by byte.
        while (!text.empty()) {
            const std::size_t at = written % bytes.size();
            const std::size_t n = std::min(text.size(), bytes.size() - at);
            std::memcpy(bytes.data() + at, text.data(), n);
            written += n;
            text.remove_prefix(n);
        }
    }
    std::string copy() {
        std::lock_guard<std::mutex> g(lock);
        return copyLocked();
    }
    std::string copyLocked() const {
        if (written < bytes.size()) return std::string(bytes.data(), written);
        const std::size_t start = written % bytes.size();
        std::string out(bytes.data() + start, bytes.size() - start);
        out.append(bytes.data(), start);
        return out;
    }
    std::string take() {
        std::lock_guard<std::mutex> g(lock);
        std::string out = copyLocked();
        written = 0;
        std::fill(bytes.begin(), bytes.end(), '\0');
        return out;
    }
};

Ring& ring() {
    static Ring* r = new Ring; // outlives static destructors of other files
    return *r;
}

const tessel::dispatch::QueuePtr& loggerQueue() {
    static const tessel::dispatch::QueuePtr q = tessel::dispatch::Queue::create("com.corvex.skeind.logger");
    return q;
}

// The end of the run of ASCII from `i`: looked through eight bytes at a
// time, none with its top bit set.
std::size_t asciiRunEnd(std::string_view in, std::size_t i) {
    for (std::uint64_t word = 0; i + sizeof word <= in.size(); i += sizeof word) {
        std::memcpy(&word, in.data() + i, sizeof word);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) ++i;
    return i;
}

// Text that is not valid UTF-8 has each offending byte replaced by '?'.
std::string utf8OrQuestionMarks(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        // A run of ASCII goes over at once: most lines are nothing else.
        const std::size_t end = asciiRunEnd(in, i);
        out.append(in.data() + i, end - i);
        i = end;
        if (i == in.size()) break;
        const auto b = static_cast<unsigned char>(in[i]);
        std::size_t n = 0;
        unsigned min = 0;
        if (b < 0x80) n = 1;
        else if ((b & 0xE0) == 0xC0) { n = 2; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { n = 3; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
        bool ok = n != 0 && i + n <= in.size();
        unsigned cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && n > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(in.substr(i, n));
            i += n;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

// utf8OrQuestionMarks(in), without a copy for text that is ASCII only (a
// line most often is): `in` itself then, else the cleaned text in `storage`.
std::string_view cleanText(std::string_view in, std::string& storage) {
    if (asciiRunEnd(in, 0) == in.size()) return in;
    storage = utf8OrQuestionMarks(in);
    return storage;
}

// The wall-clock time now in local time, with its milliseconds.
std::tm localNow(int* milliseconds) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm tm{};
    const time_t secs = tv.tv_sec;
    ::localtime_r(&secs, &tm);
    *milliseconds = static_cast<int>(tv.tv_usec / 1000);
    return tm;
}

// `value` in at least `width` digits, `pad` in front: printf's "%2d" and
// "%02d" for the clock's fields, none of which is negative.
char* putPadded(char* at, int value, int width, char pad) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const int n = static_cast<int>(end - digits);
    for (int i = n; i < width; ++i) *at++ = pad;
    return std::copy(digits, end, at);
}

// "%2d/%02d/%04d %2d:%02d:%02d.%03d " of the local time now, into `buf`
// (room for 32); its length. Written by hand: every line of the ring starts
// with it, and printf's parsing of the format was a good part of a short
// line's cost. Each thread keeps the text of the last second it wrote in,
// so a line of the same second costs the clock and its milliseconds only.
std::size_t timePrefix(char* buf) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    struct Second {
        time_t at = -1;
        char text[32];
        std::size_t length = 0;
    };
    thread_local Second second;
    if (tv.tv_sec != second.at) [[unlikely]] {
        std::tm tm{};
        const time_t secs = tv.tv_sec;
        ::localtime_r(&secs, &tm);
        char* at = putPadded(second.text, tm.tm_mon + 1, 2, ' ');
        *at++ = '/';
        at = putPadded(at, tm.tm_mday, 2, '0');
        *at++ = '/';
        at = putPadded(at, tm.tm_year + 1900, 4, '0');
        *at++ = ' ';
        at = putPadded(at, tm.tm_hour, 2, ' ');
        *at++ = ':';
        at = putPadded(at, tm.tm_min, 2, '0');
        *at++ = ':';
        at = putPadded(at, tm.tm_sec, 2, '0');
        *at++ = '.';
        second.length = static_cast<std::size_t>(at - second.text);
        second.at = tv.tv_sec;
    }
    std::memcpy(buf, second.text, second.length);
    char* at = putPadded(buf + second.length, static_cast<int>(tv.tv_usec / 1000), 3, '0');
    *at++ = ' ';
    return static_cast<std::size_t>(at - buf);
}

} // namespace

// "MM-dd-yyyy__HH:mm:ss.SSS", local time.
std::string WiFiLoggingDateString() {
    int ms = 0;
    const std::tm tm = localNow(&ms);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d__%02d:%02d:%02d.%03d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

namespace {

void writeDump(const std::string& text) {
    if (text.empty()) return;
    const auto dir = tessel::paths::resolve("var/mobile/Library/Logs/CrashReporter/WiFi/WiFiManager");
    if (!tessel::paths::ensureDirectory(dir, 0775)) {
        // The daemon's own log would only feed the ring being dumped.
        WiFiLoggingWriteSystemLog(
            tessel::log::format("%s: failed to create %s", "__WiFiLoggingDumpLogBuffer", dir.c_str()));
        return;
    }
    const auto file = dir / ("wifi-buf-" + WiFiLoggingDateString() + ".log");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

const char* WiFiLogLevelName(WiFiLogLevel level) {
    return level == kWiFiLogError ? "ERROR" : "NOTICE";
}

namespace {

void writeLine(WiFiLogLevel level, std::string_view ringText, std::string_view logText) {
    // While file logging is on the line goes to the log file, not the ring.
    std::string ringStorage;
    const std::string_view ringClean = cleanText(ringText, ringStorage);
    if (!WiFiManagerCalls().writeLogToFile(level, ringClean)) {
        char prefix[32];
        ring().append({std::string_view(prefix, timePrefix(prefix)), ringClean});
    }
    // The platform log adds its own time and line end. The same text (private
    // values shown) is cleaned once: a line end is ASCII and never part of a
    // multi-byte character, so cutting it before or after gives the same.
    auto withoutLineEnds = [](std::string_view text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        return text;
    };
    std::string logStorage;
    const std::string_view clean =
        logText == ringText ? withoutLineEnds(ringClean) : cleanText(withoutLineEnds(logText), logStorage);
    if (level == kWiFiLogError)
        logger().error("%{public}s", clean);
    else
        logger().notice("%{public}s", clean);
}

} // namespace


void WiFiLoggingWriteSystemLog(std::string_view message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    static const tessel::log::Logger system("com.corvex.wifi", "system");
    system.error("WiFi:[%f]: %{public}s", tessel::prim::Date::now()->secondsSinceReferenceDate(),
                 utf8OrQuestionMarks(message));
}

void WiFiLoggingWriteFormatted(WiFiLogLevel level, std::string_view format,
                               std::span<const tessel::log::detail::Arg> args) {
    const std::string full = tessel::log::detail::formatArgs(format, args, true);
    if (tessel::log::showPrivateValues()) {
        writeLine(level, full, full);
        return;
    }
    writeLine(level, full, tessel::log::detail::formatArgs(format, args, false));
}

void WiFiLoggingDumpBuffer() {
    loggerQueue()->async([] { writeDump(ring().take()); });
}

std::string WiFiLoggingCopyBufferText() { return ring().copy(); }

void WiFiLoggingResetBuffer() { (void)ring().take(); }

void WiFiLoggingFlush() {
    loggerQueue()->sync([] {});
}
