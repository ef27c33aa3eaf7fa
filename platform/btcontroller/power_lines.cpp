#include "platform/btcontroller/power_lines.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/paths.h"

namespace tessel::btc {

namespace {
const char* const kNames[3] = {"btpoweroff", "btreset", "btwake"};
} // namespace

bool PowerLines::open(Changed changed, std::string* error) {
    changed_ = std::move(changed);
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) return *error = std::string("inotify: ") + std::strerror(errno), false;
    const auto dir = paths::root() / "dev";
    if (!paths::ensureDirectory(dir)) return *error = "cannot create " + dir.string(), false;
    for (int i = 0; i < 3; ++i) {
        paths_[i] = (dir / kNames[i]).string();
        int fd = ::open(paths_[i].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return *error = "cannot create " + paths_[i], false;
        ::close(fd);
        // Every open and close by anyone shows; a process that ends closes
        // what it held, so its lines are released too.
        watches_[i] = ::inotify_add_watch(inotify_.get(), paths_[i].c_str(), IN_OPEN | IN_CLOSE);
        if (watches_[i] < 0) return *error = "cannot watch " + paths_[i], false;
    }
    // Our own create-and-close above may still be queued: start from nothing.
    service();
    for (int& h : holders_) h = 0;
    return true;
}

void PowerLines::service() {
    alignas(inotify_event) char buf[4096];
    while (true) {
        ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            for (int i = 0; i < 3; ++i) {
                if (e->wd != watches_[i]) continue;
                const bool before = holders_[i] > 0;
                if (e->mask & IN_OPEN) ++holders_[i];
                if ((e->mask & IN_CLOSE) && holders_[i] > 0) --holders_[i];
                const bool now = holders_[i] > 0;
                if (before != now && changed_) changed_(Line(i), now);
            }
        }
    }
}

std::string PowerLines::status() const {
    std::string s = " lines";
    const char* const labels[3] = {"poweroff", "reset", "wake"};
    for (int i = 0; i < 3; ++i) s += std::string(" ") + labels[i] + ":" + (holders_[i] > 0 ? "held" : "released");
    return s;
}

void PowerLines::close() {
    for (const std::string& p : paths_)
        if (!p.empty()) ::unlink(p.c_str());
    inotify_.reset();
}

} // namespace tessel::btc
