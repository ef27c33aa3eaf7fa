/*
 * Sends each message to the system log and, while the log file is open, appends it there as a
 * stamped line. Logging therefore works before `openLogFile` and after `closeLogFile`, just
 * without the file.
 */
#include "wifi/fwloader/skeinboot_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/base/paths.h"

namespace skeinboot {

namespace {

const tessel::log::Logger kSystemLog("com.corvex.skeinboot", "default");

// Guards `gFile`; `logMessage` holds it from the check through the write, so the descriptor cannot
// be closed in between.
std::mutex gMutex;
int gFile = -1;

std::string stamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    // Nanoseconds are cut, not rounded, to milliseconds: 45678901 prints as "045".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

} // namespace

void logMessage(tessel::log::Level level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Trailing newlines go because the file line adds its own.
    std::string message(text);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    kSystemLog.log(level, "%{public}s", message);
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFile < 0) return;
    const std::string line = stamp() + " skeinboot[" + std::to_string(::getpid()) + "] <" +
                             tessel::log::levelName(level) + ">: " + message + "\n";
    // One write per line keeps the lines of both loader threads whole.
    (void)!::write(gFile, line.data(), line.size());
}

bool openLogFile() {
    std::lock_guard<std::mutex> lock(gMutex);
    // A repeated call keeps the descriptor already open.
    if (gFile >= 0) return true;
    const auto path = tessel::paths::resolve("var/logs/skeinboot.log");
    tessel::paths::ensureDirectory(path.parent_path());
    // On failure `gFile` stays negative, so a later call tries again.
    gFile = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return gFile >= 0;
}

bool logFileOpen() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gFile >= 0;
}

void closeLogFile() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFile >= 0) ::close(gFile);
    // Makes a second close harmless and stops writes to a descriptor number that may be reused.
    gFile = -1;
}

} // namespace skeinboot
