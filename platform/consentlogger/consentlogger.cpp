/*
 * Writes consent records as tab-separated lines, one file per logger name, and parses them back.
 * Logger::record escapes the process name and the message, so a tab or line feed in the file is
 * always a separator; parseRecords relies on this by splitting first and unescaping afterwards.
 * Loggers come from one table guarded by a mutex and live as long as the process. Writing takes no
 * lock of its own: each record opens the file, appends and closes it again.
 */
#include "platform/consentlogger/consentlogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/base/process.h"

namespace tessel::consentlogger {
namespace {

// Backslash is escaped as well, or a message holding a backslash and a t would read back as a tab.
// Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; the loop variable is unsigned
// because a signed char would make those bytes negative and send them down the control character
// branch.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Room for a backslash, x, two digits and the final NUL.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

bool hexDigit(char c, int* v) {
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
    else return false;
    return true;
}

// Reverses escape(). On failure the output may hold the part decoded so far, so callers must go by
// the result.
bool unescape(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case '\\': *out += '\\'; break;
        case 't': *out += '\t'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 'x': {
            int hi = 0, lo = 0;
            // Both digits must be there: for m\x4 the x is at index 2 of 4 characters, 2 + 2
            // reaches the size, and the text is refused.
            if (i + 2 >= text.size() || !hexDigit(text[i + 1], &hi) || !hexDigit(text[i + 2], &lo)) return false;
            *out += char(hi * 16 + lo);
            // Stops on the second digit; the loop's own increment then steps past it.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool parseNumber(std::string_view text, uint64_t* out) {
    // Nineteen nines still fit in 64 bits, so the multiplication below cannot overflow. Any text
    // of 20 digits is refused, even one that would fit.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *out = v;
    return true;
}

} // namespace

const Logger* Logger::named(std::string_view name) {
    // The name becomes part of a file name in recordsPath(), so separators and dot names must be
    // stopped here.
    if (!paths::isSafeComponent(name)) return nullptr;
    static std::mutex mutex;
    // Never deleted, so the pointers handed out stay valid even while static objects are being
    // destroyed. std::less<> lets find() take the string_view without building a string.
    static auto* loggers = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>();
    std::lock_guard<std::mutex> guard(mutex);
    auto it = loggers->find(name);
    if (it == loggers->end())
        it = loggers->emplace(std::string(name), std::unique_ptr<Logger>(new Logger(std::string(name)))).first;
    return it->second.get();
}

std::filesystem::path Logger::path() const { return recordsPath(name_); }

std::filesystem::path recordsPath(std::string_view name) {
    return paths::logDir() / "consent" / (std::string(name) + ".log");
}

bool Logger::record(log::Level level, std::string_view message) const {
    const std::filesystem::path file = path();
    if (!paths::ensureDirectory(file.parent_path())) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string line = std::to_string(ms) + "\t" + std::to_string(::getpid()) + "\t" + escape(process::name()) +
                       "\t" + log::levelName(level) + "\t" + escape(message) + "\n";
    // One write of an O_APPEND descriptor: records of several processes
    // never interleave.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    // A short write counts as a failure too.
    return written == ssize_t(line.size());
}

bool parseRecords(std::string_view bytes, std::vector<Record>* out) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        if (end == std::string_view::npos) return false;
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        std::string_view fields[5];
        for (int i = 0; i < 4; ++i) {
            const size_t tab = line.find('\t');
            if (tab == std::string_view::npos) return false;
            fields[i] = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        // Four tabs have been consumed, so one more means a field too many; a tab inside the
        // message would have been written as \t.
        if (line.find('\t') != std::string_view::npos) return false;
        fields[4] = line;
        Record r;
        uint64_t pid = 0;
        if (!parseNumber(fields[0], &r.timeMs) || !parseNumber(fields[1], &pid)) return false;
        r.pid = int64_t(pid);
        if (!unescape(fields[2], &r.process) || !unescape(fields[4], &r.message)) return false;
        r.level = std::string(fields[3]);
        // A null out makes this a check of the format alone.
        if (out) out->push_back(std::move(r));
    }
    return true;
}

bool readRecords(std::string_view name, std::vector<Record>* out) {
    std::ifstream in(recordsPath(name), std::fstream::binary);
    // The stream does not say why it failed to open: a file that does not exist is an empty log,
    // one that exists but cannot be opened is an error.
    if (!in) return !std::filesystem::exists(recordsPath(name));
    std::stringstream buffer;
    // An empty file inserts nothing and sets the buffer's failbit, but str() still gives an empty
    // string, which parses as no records.
    buffer << in.rdbuf();
    return parseRecords(buffer.str(), out);
}

} // namespace tessel::consentlogger
