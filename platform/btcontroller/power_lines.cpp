#include "platform/btcontroller/power_lines.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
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
        // A fresh file of our own: finding its writers needs its owner.
        ::unlink(paths_[i].c_str());
        probes_[i].reset(::open(paths_[i].c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!probes_[i]) return *error = "cannot create " + paths_[i], false;
        // A writer's open while we probe breaks the lease: the signal for
        // it is one whose default is to be ignored.
        ::fcntl(probes_[i].get(), F_SETSIG, SIGURG);
        // Every open and close by anyone shows; a process that ends closes
        // what it held, so its lines are released too.
        watches_[i] = ::inotify_add_watch(inotify_.get(), paths_[i].c_str(), IN_OPEN | IN_CLOSE);
        if (watches_[i] < 0) return *error = "cannot watch " + paths_[i], false;
    }
    // Our own opens above may still be queued: start from nothing.
    service();
    for (bool& h : held_) h = false;
    return true;
}

bool PowerLines::writerPresent(int line) const {
    // A read lease is refused exactly while someone has the file open for
    // writing; it is let go at once.
    const int fd = probes_[line].get();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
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
                // A reader's open and close change nothing. A writer's close
                // whose open we never saw held (it came and went between two
                // looks) was a pulse all the same.
                if (!(e->mask & (IN_OPEN | IN_CLOSE_WRITE))) continue;
                if ((e->mask & IN_CLOSE_WRITE) && !held_[i]) {
                    held_[i] = true;
                    if (changed_) changed_(Line(i), true);
                }
                const bool now = writerPresent(i);
                if (now != held_[i]) {
                    held_[i] = now;
                    if (changed_) changed_(Line(i), now);
                }
            }
        }
    }
}

std::string PowerLines::status() const {
    std::string s = " lines";
    const char* const labels[3] = {"poweroff", "reset", "wake"};
    for (int i = 0; i < 3; ++i) s += std::string(" ") + labels[i] + ":" + (held_[i] ? "held" : "released");
    return s;
}

void PowerLines::close() {
    for (const std::string& p : paths_)
        if (!p.empty()) ::unlink(p.c_str());
    inotify_.reset();
    for (UniqueFd& probe : probes_) probe.reset();
}

} // namespace tessel::btc
