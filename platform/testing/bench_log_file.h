// A benchmark baseline's own log file: the lines a program under test writes
// through the platform log, written plainly. Each line gets a dated head
// (local time to the microsecond, zone, process id, level, the logger's
// "[subsystem:category]") and goes out in one write(2) on an O_APPEND
// descriptor in the same log directory as the program's own file.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

namespace tessel::bench {

class PlainLogFile {
public:
    // `tag` is "[subsystem:category]".
    PlainLogFile(const std::filesystem::path& path, std::string tag)
        : path_(path), tag_(std::move(tag)), pid_(::getpid()),
          fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    ~PlainLogFile() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    PlainLogFile(const PlainLogFile&) = delete;
    PlainLogFile& operator=(const PlainLogFile&) = delete;

    bool ok() const { return fd_ >= 0; }

    // One line of `level` ("Default", "Error"); line ends of `text` are dropped.
    void line(const char* level, const char* text, size_t n) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        if (ts.tv_sec != second_) {
            std::tm local{};
            ::localtime_r(&ts.tv_sec, &local);
            dateLength_ = std::strftime(date_, sizeof date_, "%Y-%m-%d %H:%M:%S", &local);
            zoneLength_ = std::strftime(zone_, sizeof zone_, "%z", &local);
            second_ = ts.tv_sec;
        }
        char out[1024];
        int k = std::snprintf(out, sizeof out, "%.*s.%06ld%.*s %d %s %s ", int(dateLength_), date_,
                              long(ts.tv_nsec / 1000), int(zoneLength_), zone_, int(pid_), level, tag_.c_str());
        k = std::min(std::max(k, 0), int(sizeof out) - 1);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
        const size_t m = std::min(n, sizeof out - size_t(k) - 1);
        std::memcpy(out + k, text, m);
        k += int(m);
        out[k++] = '\n';
        if (::write(fd_, out, size_t(k)) < 0) failed_ = true;
    }
    void line(const char* level, const char* text) { line(level, text, std::strlen(text)); }

    bool failed() const { return failed_; }

private:
    std::filesystem::path path_;
    std::string tag_;
    pid_t pid_;
    int fd_;
    bool failed_ = false;
    time_t second_ = -1;
    char date_[48] = {}, zone_[16] = {};
    size_t dateLength_ = 0, zoneLength_ = 0;
};

} // namespace tessel::bench
