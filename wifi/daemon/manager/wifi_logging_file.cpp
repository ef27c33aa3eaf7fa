#include "wifi/daemon/manager/wifi_logging_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/lockvault/lockvault.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;

namespace {

constexpr const char* kDebugLogDirectory = "/var/mobile/Library/Logs/CrashReporter/WiFi";
constexpr const char* kLogDirectory = "/Library/Logs";
constexpr double kStaleLogSeconds = 604800;

struct FileLog {
    std::mutex lock; // the stream, the flag and the name; never held while logging
    FILE* file = nullptr;
    bool enabled = false;
    std::string currentName;
    fs::path currentPath;
    bool debugProfileInstalled = false;
    tessel::dispatch::SourcePtr watch;
    WiFiManager* manager = nullptr;
    tessel::runloop::RunLoop* runLoop = nullptr;
    // The line stamp up to its second, kept for the lines of that second.
    time_t stampSecond = -1;
    std::string stampPrefix;
    // The open file's size as its lines add up, and the size at which the
    // run loop is next asked to rotate it (once at a time).
    uint64_t fileBytes = 0;
    uint64_t rotateAt = kWiFiLoggingRotateBytes;
    bool rotationPending = false;
    // Whether the ring is taking the lines in the file's stead: set when a
    // call leaves file logging off, cleared when a file takes over.
    bool bufferStarted = false;
};

FileLog& state() {
    static FileLog* s = new FileLog; // outlives other files' static destructors
    return *s;
}

// "MM/dd/yy HH:mm:ss.SSS", local time, appended to `out`. The part up to
// the second is kept in `s` from the last line within the same second; the
// caller holds `s.lock`.
void appendLineTimeStamp(FileLog& s, std::string& out) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const time_t secs = tv.tv_sec;
    if (secs != s.stampSecond) {
        std::tm tm{};
        char buf[32];
        const int n = ::localtime_r(&secs, &tm)
                          ? std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d.", tm.tm_mon + 1, tm.tm_mday,
                                          tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec)
                          : -1;
        if (n <= 0 || size_t(n) >= sizeof buf) {
            out += "00/00/00 00:00:00 E2";
            return;
        }
        s.stampPrefix.assign(buf, size_t(n));
        s.stampSecond = secs;
    }
    const int ms = int(tv.tv_usec / 1000);
    const char millis[3] = {char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10)};
    out.append(s.stampPrefix).append(millis, 3);
}

void stopWatching(FileLog& s) {
    if (s.watch) s.watch->cancel(); // its cancel handler closes the descriptor
    s.watch.reset();
}

void onDeletion();

void startWatching(FileLog& s) {
    stopWatching(s);
    if (s.currentPath.empty()) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: No log file specified\n", "__WiFiLoggingStartWatchingLogFile");
        return;
    }
    const int fd = ::open(s.currentPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 1) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Invalid log file descriptor for %s\n", "__WiFiLoggingStartWatchingLogFile",
                         s.currentName.c_str());
        if (fd == 0) ::close(fd);
        return;
    }
    auto source = tessel::dispatch::Source::createFileDeletion(fd, tessel::dispatch::Queue::global());
    if (!source) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: dispatch_source_create failed\n", "__WiFiLoggingStartWatchingLogFile");
        ::close(fd);
        return;
    }
    source->setEventHandler([] { onDeletion(); });
    source->setCancelHandler([fd] { ::close(fd); });
    source->resume();
    s.watch = source;
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Watching log file %s\n", "__WiFiLoggingStartWatchingLogFile",
                     s.currentName.c_str());
}

void writePreference(WiFiManager* m, const char* key, prim::Ref<prim::Value> value) {
    (void)WiFiManagerSetPreferenceValueAndNotify(m, key, value.get());
}

// Both write the logging preferences; the preferences pass then opens or
// closes the file.
void turnOn(WiFiManager* m) {
    if (!m) return WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: wifimanager is NULL\n", "__WiFiLoggingTurnOnWiFiLogging");
    const std::string name = state().debugProfileInstalled
                                 ? std::string(kDebugLogDirectory) + "/wifi-" + WiFiLoggingDateString() + ".log"
                                 : std::string(kWiFiLoggingDefaultFile);
    writePreference(m, skein::kWiFiLoggingFileClassCKey, prim::Boolean::get(false));
    writePreference(m, skein::kWiFiLoggingFileKey, prim::str(name));
    writePreference(m, skein::kWiFiLoggingFileEnabledKey, prim::Boolean::get(true));
    writePreference(m, skein::kWiFiLoggingSettingsEnabledKey, prim::Boolean::get(true));
    writePreference(m, skein::kWiFiLoggingATJPickerEnabledKey, prim::Boolean::get(true));
}

void turnOff(WiFiManager* m) {
    if (!m) return WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: wifimanager is NULL\n", "__WiFiLoggingTurnOffWiFiLogging");
    writePreference(m, skein::kWiFiLoggingFileClassCKey, prim::Boolean::get(false));
    writePreference(m, skein::kWiFiLoggingFileKey, prim::str(kWiFiLoggingDefaultFile));
    writePreference(m, skein::kWiFiLoggingFileEnabledKey, prim::Boolean::get(false));
    writePreference(m, skein::kWiFiLoggingSettingsEnabledKey, prim::Boolean::get(false));
    writePreference(m, skein::kWiFiLoggingATJPickerEnabledKey, prim::Boolean::get(false));
}

void onDeletion() {
    FileLog& s = state();
    tessel::runloop::RunLoop* loop = s.runLoop;
    if (!loop) return;
    loop->perform([] {
        FileLog& st = state();
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Log file deletion detected, cleaning up and re-creating...\n",
                         "__WiFiLoggingLogFileDeleted");
        {
            std::lock_guard<std::mutex> g(st.lock);
            if (st.file) std::fclose(st.file);
            st.file = nullptr; // file logging stays on: lines are dropped until the re-open
        }
        stopWatching(st);
        turnOn(st.manager);
    });
    loop->wakeUp();
}

// Rotates `path` when it is full and, when it is the open file, counts its
// size afresh from what is now on disk.
void rotateAndRecount(const fs::path& path) {
    FileLog& st = state();
    __WiFiLoggingRotateLogFile(path);
    struct stat now {};
    const bool sized = ::stat(path.c_str(), &now) == 0;
    std::lock_guard<std::mutex> g(st.lock);
    if (!sized || st.currentPath != path) return;
    st.fileBytes = uint64_t(now.st_size);
    // A rotation that failed is tried again after another stretch of lines,
    // not after each one (its failure is a line of its own).
    st.rotateAt = std::max(kWiFiLoggingRotateBytes, st.fileBytes + kWiFiLoggingRotationRetryBytes);
}

// A busy daemon fills its file between two preference changes: the lines
// themselves ask for the rotation check, on the run loop that opened the
// file, which is where rotation runs.
void rotateFromRunLoop() {
    FileLog& st = state();
    fs::path path;
    {
        std::lock_guard<std::mutex> g(st.lock);
        path = st.currentPath;
    }
    if (!path.empty()) rotateAndRecount(path);
    std::lock_guard<std::mutex> g(st.lock);
    st.rotationPending = false;
}

void removeStaleDefaultLog() {
    auto path = WiFiLoggingResolvePath(kWiFiLoggingDefaultFile);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) return;
    if (double(::time(nullptr) - st.st_mtime) > kStaleLogSeconds) ::unlink(path->c_str());
}

// Opened for reading and writing (created readable and writable by all,
// less the umask) and appended to. This platform has no per-file protection
// classes; the class is kept by opening only after the first unlock.
FILE* openClassC(const fs::path& path, const char* name) {
    static const char* const fn = "WiFiLoggingSetLogFile";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: open_dprotected_np failed with %s (%s)\n", fn, name,
                                      std::strerror(errno));
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "a");
    if (!file) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: fdopen failed %s (%s)\n", fn, name, std::strerror(errno));
        ::close(fd);
    }
    return file;
}

// The ring follows the file: announced when lines start going to it, and
// when a file takes them over (its dump then follows the open).
void updateBufferState(FileLog& s) {
    static const char* const fn = "__WiFiLoggingLogBufferStateUpdate";
    bool enabled;
    {
        std::lock_guard<std::mutex> g(s.lock);
        enabled = s.enabled;
    }
    if (!enabled && !s.bufferStarted) {
        s.bufferStarted = true;
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: start logging to temporary buffer.\n", fn);
    } else if (enabled && s.bufferStarted) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: stop logging into temporary buffer.\n", fn);
        s.bufferStarted = false;
    }
}

} // namespace

bool __WiFiLoggingWriteToFile(WiFiLogLevel level, std::string_view message) {
    FileLog& s = state();
    tessel::runloop::RunLoop* rotateOn = nullptr;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.enabled) return false;
        if (!s.file) return true; // on, but no file open: the line is dropped
        std::string line;
        line.reserve(40 + message.size());
        appendLineTimeStamp(s, line);
        line.append(" <").append(WiFiLogLevelName(level)).append(">: ").append(message);
        std::fwrite(line.data(), 1, line.size(), s.file);
        std::fflush(s.file);
        s.fileBytes += line.size();
        if (s.fileBytes >= s.rotateAt && !s.rotationPending && s.runLoop) {
            s.rotationPending = true;
            rotateOn = s.runLoop;
        }
    }
    if (rotateOn) {
        rotateOn->perform([] { rotateFromRunLoop(); });
        rotateOn->wakeUp();
    }
    return true;
}

std::optional<fs::path> WiFiLoggingResolvePath(std::string_view name) {
    std::string_view rel = name;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    if (rel.empty()) return std::nullopt;
    const fs::path normal = fs::path(rel).lexically_normal();
    // Nothing above the root: "..", or a name that only climbs.
    if (normal.empty() || *normal.begin() == "..") return std::nullopt;
    return tessel::paths::resolve(normal.string());
}

bool __WiFiLoggingRotateLogFile(const fs::path& path) {
    static const char* const fn = "__WiFiLoggingRotateLogFile";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) < kWiFiLoggingRotateBytes) return false;
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Rotating log file %s from %lld to %ld bytes\n", fn, path.c_str(),
                     static_cast<long long>(st.st_size), static_cast<long>(kWiFiLoggingRotatedBytes));
    FileLog& s = state();
    bool wasEnabled;
    {
        std::lock_guard<std::mutex> g(s.lock);
        wasEnabled = s.enabled;
        s.enabled = false; // lines go to the ring meanwhile
    }
    auto restore = [&] {
        std::lock_guard<std::mutex> g(s.lock);
        s.enabled = wasEnabled;
    };
    FILE* reader = std::fopen(path.c_str(), "r");
    if (!reader) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: #error opening log file %s (%s) for reading\n", fn, path.c_str(),
                         std::strerror(errno));
        restore();
        return false;
    }
    if (std::fseek(reader, -long(kWiFiLoggingRotatedBytes), SEEK_END) != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: #error fseeking log file %s (%s), file size %lld, SEEK_END offset %ld\n", fn,
                         path.c_str(), std::strerror(errno), static_cast<long long>(st.st_size),
                         -long(kWiFiLoggingRotatedBytes));
        std::fclose(reader);
        restore();
        return false;
    }
    FILE* writer = std::fopen(path.c_str(), "r+");
    if (!writer) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: #error opening log file %s (%s) for writing\n", fn, path.c_str(),
                         std::strerror(errno));
        std::fclose(reader);
        restore();
        return false;
    }
    char chunk[1024];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, reader)) > 0;) std::fwrite(chunk, 1, n, writer);
    std::fclose(reader);
    std::fflush(writer);
    std::fclose(writer);
    (void)::truncate(path.c_str(), off_t(kWiFiLoggingRotatedBytes));
    restore();
    return true;
}

void WiFiLoggingSetLogFile(WiFiManager* m, const char* name, bool classC) {
    static const char* const fn = "WiFiLoggingSetLogFile";
    FileLog& s = state();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Current log file: %s, new log file: %s, class C file: %s\n", fn,
                     s.currentName.empty() ? "(null)" : s.currentName.c_str(), name ? name : "(null)",
                     classC ? "YES" : "NO");
    s.manager = m;
    s.runLoop = &tessel::runloop::RunLoop::current();
    bool opened = false;
    if (!name) {
        stopWatching(s);
        std::lock_guard<std::mutex> g(s.lock);
        s.enabled = false;
        if (s.file) std::fclose(s.file);
        s.file = nullptr;
        s.currentName.clear();
        s.currentPath.clear();
    } else if (auto path = WiFiLoggingResolvePath(name); !path) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: refusing log file %s outside the root\n", fn, name);
    } else {
        const auto dir = *WiFiLoggingResolvePath(s.debugProfileInstalled ? kDebugLogDirectory : kLogDirectory);
        bool recreated = false;
        bool dirOk = true;
        if (!fs::exists(dir)) {
            if (!tessel::paths::ensureDirectory(dir, 0775)) {
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Failed to create directory %s, errno = %d\n", fn, dir.c_str(), errno);
                dirOk = false;
            } else {
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Re-created missing log directory %s\n", fn, dir.c_str());
                recreated = true;
            }
        }
        bool open = false;
        if (dirOk) {
            std::lock_guard<std::mutex> g(s.lock);
            // A class C file is readable only once the user unlocked after
            // boot: the key store says whether that happened.
            if (classC)
                open = !s.enabled && tessel::lockvault::isUnlockedSinceBoot();
            else
                open = !(s.currentName == name && !recreated && s.file);
        }
        if (dirOk && !open) {
            rotateAndRecount(*path);
        } else if (dirOk) {
            FILE* file = classC ? openClassC(*path, name) : std::fopen(path->c_str(), "a");
            if (!file) {
                if (!classC)
                    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: fopen failed %s (%s)\n", fn, name,
                                                  std::strerror(errno));
            } else {
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, classC ? "%s: Device unlocked since boot, will log to class C file: %s\n"
                                                       : "%s: Will log to file: %s\n",
                                 fn, name);
                {
                    struct stat opened {};
                    std::lock_guard<std::mutex> g(s.lock);
                    if (s.file) std::fclose(s.file);
                    s.file = file;
                    s.enabled = true;
                    s.currentName = name;
                    s.currentPath = *path;
                    s.fileBytes = ::fstat(::fileno(file), &opened) == 0 ? uint64_t(opened.st_size) : 0;
                    s.rotateAt = kWiFiLoggingRotateBytes;
                    s.rotationPending = false;
                }
                opened = true;
                startWatching(s);
            }
        }
    }
    removeStaleDefaultLog();
    updateBufferState(s);
    // What the ring collected before the file opened is kept in a dump.
    if (opened) WiFiLoggingDumpBuffer();
}

namespace {

// Reads `key` as a boolean and stores it as one, so readers of the file
// that take only booleans see what this daemon acts on. A key already
// stored so is not written: every commit runs the preferences pass again.
bool readBoolWrittenBack(WiFiManager* m, const char* key, bool locked, bool* wrote) {
    const bool value = WiFiManagerGetPreferenceBool(m, key, false);
    auto stored = prim::cast<prim::Boolean>(WiFiManagerGetPreferenceValue(m, key));
    if ((!stored || stored->value() != value) &&
        WiFiManagerSetPreferenceValue(m, key, prim::Boolean::get(value).get(), locked))
        *wrote = true;
    return value;
}

} // namespace

bool WiFiLoggingApplyPreferences(WiFiManager* m, bool locked) {
    if (!m) return false;
    bool wrote = false;
    const bool enabled = readBoolWrittenBack(m, skein::kWiFiLoggingFileEnabledKey, locked, &wrote);
    const bool classC = readBoolWrittenBack(m, skein::kWiFiLoggingFileClassCKey, locked, &wrote);
    auto name = prim::cast<prim::String>(WiFiManagerGetPreferenceValue(m, skein::kWiFiLoggingFileKey));
    if (!name) {
        name = prim::str(kWiFiLoggingDefaultFile);
        if (WiFiManagerSetPreferenceValue(m, skein::kWiFiLoggingFileKey, name.get(), locked)) wrote = true;
    }
    WiFiLoggingSetLogFile(m, enabled ? name->value().c_str() : nullptr, classC);
    return wrote;
}

fs::path WiFiLoggingDebugProfilePath() {
    return tessel::paths::resolve("private/var/Managed Preferences/mobile/com.corvex.SkeinClient.debug.plist");
}

int WiFiLoggingParseDebugProfile(const uint8_t* bytes, size_t size, std::string* error) {
    if (!bytes || !size) return -1;
    auto parsed = prim::readPlist(std::span<const uint8_t>(bytes, size));
    if (!parsed) {
        if (error) *error = parsed.error() ? parsed.error()->message() : std::string();
        return -3;
    }
    auto dict = prim::cast<prim::Dictionary>(*parsed);
    if (!dict) return -1;
    if (dict->size() == 0) return -2;
    return dict->getString("WiFiManagerLoggingEnabled") == std::string("true") ? 1 : 0;
}

void WiFiLoggingLoadDebugSettings(WiFiManager* m) {
    static const char* const fn = "WiFiLoggingLoadDebugSettings";
    FileLog& s = state();
    s.manager = m;
    s.runLoop = &tessel::runloop::RunLoop::current();
    std::ifstream in(WiFiLoggingDebugProfilePath(), std::fstream::binary);
    std::vector<uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in || bytes.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "WiFi debug profile is not installed\n");
        if (s.debugProfileInstalled) {
            WiFiLoggingPrint(kWiFiLogNotice, "Uninstalling logging profile\n");
            s.debugProfileInstalled = false;
            turnOff(m);
        }
        return;
    }
    std::string error;
    const int asks = WiFiLoggingParseDebugProfile(bytes.data(), bytes.size(), &error);
    if (asks == -3)
        return WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: plist creation returned error %s\n", fn, error);
    if (asks == -1) return WiFiLoggingPrint(kWiFiLogNotice, "%s: unknown property format\n", fn);
    if (s.debugProfileInstalled) return WiFiLoggingPrint(kWiFiLogNotice, "wifi debug profile is already installed\n");
    if (asks == -2) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: plist does not even have a single entry in Dictionary\n", fn);
        s.debugProfileInstalled = false;
        return turnOff(m);
    }
    if (asks == 1) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: WiFi Diagnostic Profile enabled\n", fn);
        s.debugProfileInstalled = true;
        turnOn(m);
    } else {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: WiFi Diagnostic Profile disabled\n", fn);
        s.debugProfileInstalled = false;
        turnOff(m);
    }
}

fs::path WiFiLoggingCurrentFileForTesting() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().file ? state().currentPath : fs::path();
}

bool WiFiLoggingFileEnabledForTesting() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().enabled;
}
