// Shared by the Hopwire test suites.
#pragma once

#include <dirent.h>
#include <cstdlib>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hopwire/hopwire.h"

namespace tessel::hopwire::test {

// Events in arrival order, for waiting on from the test thread. Copies
// share one log, and handlers keep it alive: a connection's final event
// may come after the test that made it has ended.
class EventLog {
public:
    EventHandler handler() const {
        return [s = s_](const Ref<Object>& e) { s->add(e); };
    }
    ReplyHandler replyHandler() const { return handler(); }
    void add(const Ref<Object>& e) const { s_->add(e); }

    // Waits until there are at least `n` events (generous time-out).
    bool waitCount(size_t n, std::chrono::seconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(s_->mu);
        return s_->cv.wait_for(lock, timeout, [&] { return s_->events.size() >= n; });
    }
    // Waits until some event satisfies `pred`.
    bool waitFor(const std::function<bool(const Ref<Object>&)>& pred,
                 std::chrono::seconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(s_->mu);
        return s_->cv.wait_for(lock, timeout, [&] {
            for (const auto& e : s_->events)
                if (pred(e)) return true;
            return false;
        });
    }
    bool waitError(Error::Code code, std::chrono::seconds timeout = std::chrono::seconds(20)) const {
        return waitFor([code](const Ref<Object>& e) { return isError(e, code); }, timeout);
    }

    std::vector<Ref<Object>> events() const {
        std::lock_guard lock(s_->mu);
        return s_->events;
    }
    std::vector<Ref<Dictionary>> messages() const {
        std::vector<Ref<Dictionary>> out;
        for (const auto& e : events())
            if (auto d = prim::cast<Dictionary>(e)) out.push_back(d);
        return out;
    }
    size_t count() const {
        std::lock_guard lock(s_->mu);
        return s_->events.size();
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<Ref<Object>> events;
        void add(const Ref<Object>& e) {
            std::lock_guard lock(mu);
            events.push_back(e);
            cv.notify_all();
        }
    };
    std::shared_ptr<State> s_ = std::make_shared<State>();
};

// How many of this process's descriptors refer to the same open socket,
// pipe or file as `fd` (the same inode on the same device). Other threads
// of the process open and close descriptors of their own meanwhile (a
// connection of an earlier case finishing its close, the log), so a
// count of all of them says nothing.
struct FdTarget {
    dev_t dev = 0;
    ino_t ino = 0;
};
inline FdTarget fdTarget(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}
inline int descriptorsReferring(FdTarget target) {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            if (fd == own) continue;
            const FdTarget t = fdTarget(fd);
            if (t.ino == target.ino && t.dev == target.dev) ++n;
        }
        ::closedir(d);
    }
    return n;
}

} // namespace tessel::hopwire::test
