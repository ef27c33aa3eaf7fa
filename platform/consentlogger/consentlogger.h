// libConsentLogger stand-in: the platform's regulatory data-use logger. A
// logger is had by name; every record it takes is appended, as one line, to
// that name's file under TESSEL_ROOT, apart from the process log.
//
//   const auto* consent = tessel::consentlogger::Logger::named("bluetooth");
//   consent->info("Session \"%{public}s\" is asking to start classic scan", name);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"

namespace tessel::consentlogger {

class Logger {
public:
    // The process's logger of that name, the same one for every call; none
    // for a name that is not one safe path component.
    static const Logger* named(std::string_view name);

    const std::string& name() const { return name_; }
    std::filesystem::path path() const;

    // Formatted as the process log formats (private values redacted unless
    // shown there), at the level given.
    template <class... A>
    void info(std::string_view fmt, const A&... args) const {
        record(log::Level::Info, log::format(fmt, args...));
    }
    template <class... A>
    void notice(std::string_view fmt, const A&... args) const {
        record(log::Level::Default, log::format(fmt, args...));
    }
    // Appends one record; false when the file cannot be written.
    bool record(log::Level level, std::string_view message) const;

private:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// One line of a logger's file.
struct Record {
    uint64_t timeMs = 0; // since the Unix epoch
    int64_t pid = 0;
    std::string process;
    std::string level; // levelName()
    std::string message;
};

// <TESSEL_ROOT>/var/log/consent/<name>.log
std::filesystem::path recordsPath(std::string_view name);

// Parses a file's bytes: "<time ms>\t<pid>\t<process>\t<level>\t<message>\n"
// per record, the message's backslashes, tabs, line breaks and other
// control characters escaped. False at the first malformed line (the
// records before it are kept).
bool parseRecords(std::string_view bytes, std::vector<Record>* out);
// The records of a name; a missing file gives none and true.
bool readRecords(std::string_view name, std::vector<Record>* out);

} // namespace tessel::consentlogger
