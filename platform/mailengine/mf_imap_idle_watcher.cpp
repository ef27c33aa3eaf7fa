/*
 * Keeps one mailbox in IDLE on a background thread and turns what the server reports into hook
 * calls. run() repeats runSession(), which opens a connection, selects the mailbox and cycles
 * through idleStart, idleWait and idleDone until an error or a stop; between sessions pause()
 * sleeps for a growing time. stop() sets stopping_ and then writes to the wake pipe, whose read
 * end is given to the connection and polled by pause(), so both kinds of waiting end early.
 * Counters are guarded by statsMutex_, and the hooks run on the watcher's thread.
 */
#include "platform/mailengine/mf_imap_idle_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::mail {
namespace {

const log::Logger& idleLog() {
    static const log::Logger logger("com.corvex.mail", "IMAPIdle");
    return logger;
}

} // namespace

std::shared_ptr<MFIMAPIdleWatcher> MFIMAPIdleWatcher::create(std::string path, MFIMAPIdleSettings settings,
                                                              Hooks hooks) {
    return std::shared_ptr<MFIMAPIdleWatcher>(new MFIMAPIdleWatcher(std::move(path), settings, std::move(hooks)));
}

MFIMAPIdleWatcher::MFIMAPIdleWatcher(std::string path, MFIMAPIdleSettings settings, Hooks hooks)
    : path_(std::move(path)), settings_(settings), hooks_(std::move(hooks)) {
    // If the pipe cannot be made, both ends stay -1, which the destructor, stop() and pause() test
    // for before using them.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

MFIMAPIdleWatcher::~MFIMAPIdleWatcher() {
    // The thread polls the pipe, so it has to be finished with it before the descriptors are
    // closed.
    stop();
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void MFIMAPIdleWatcher::start() {
    // Does nothing on a running watcher, nor on a stopped one: stopping_ is not reset, so watching
    // again takes a new watcher.
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void MFIMAPIdleWatcher::stop() {
    // The exchange lets just the first call write. Nothing here reads the byte back, so the pipe
    // stays readable and a later poll returns at once too.
    if (!stopping_.exchange(true) && wake_[1] >= 0) {
        const char byte = 1;
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (!thread_.joinable()) return;
    // On the thread itself (a hook stopped it, or it let go of the last
    // hold): it ends by itself once back from the hook.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

MFIMAPIdleStatistics MFIMAPIdleWatcher::statistics() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

bool MFIMAPIdleWatcher::pause(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!stopping_) {
        // Worked out anew on each pass, so a poll interrupted by a signal resumes with the time
        // left, not the full duration.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd fd{wake_[0], POLLIN, 0};
        if (::poll(&fd, wake_[0] >= 0 ? 1 : 0, int(left.count())) < 0 && errno != EINTR) return !stopping_;
    }
    return false;
}

void MFIMAPIdleWatcher::run() {
    auto backoff = settings_.minBackoff;
    bool reconnected = false;
    while (!stopping_) {
        prim::Ref<prim::Error> error;
        const uint64_t sessionsBefore = statistics().sessions;
        if (!runSession(reconnected, &error)) break;
        {
            std::lock_guard lock(statsMutex_);
            ++stats_.failures;
        }
        // A session that got as far as idling was a good one: the pause
        // starts short again.
        if (statistics().sessions != sessionsBefore) backoff = settings_.minBackoff;
        idleLog().error("idle on %{public}s ended: %{public}s; again in %lld ms", path_,
                        error ? error->message() : std::string("no reason"), static_cast<long long>(backoff.count()));
        if (hooks_.failed) hooks_.failed(error);
        if (!pause(backoff)) break;
        // With the default settings the pauses run 1, 2, 4 and so on to 256 seconds, then stay at
        // 300.
        backoff = std::min(backoff * 2, settings_.maxBackoff);
        // Also set when the very first attempt failed, so the first idle after it reports a
        // possible change as well.
        reconnected = true;
    }
    idling_ = false;
}

bool MFIMAPIdleWatcher::runSession(bool reconnected, prim::Ref<prim::Error>* error) {
    {
        std::lock_guard lock(statsMutex_);
        ++stats_.attempts;
    }
    auto connection = hooks_.connect ? hooks_.connect(wake_[0]) : prim::Result<std::unique_ptr<MFIMAPConnection>>(
                                                              prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "no way to connect"));
    if (!connection) {
        *error = connection.error();
        // A failure met while stopping returns false, so run() neither counts it nor calls
        // `failed`.
        return !stopping_;
    }
    auto& c = *connection.value();
    if (!c.hasIdle()) {
        *error = prim::makeError(kMFAccountErrorDomain, kMFAccountErrorInvalid, "the server has no IDLE");
        return !stopping_;
    }
    if (auto selected = c.select(path_); !selected) {
        *error = selected.error();
        return !stopping_;
    }
    bool first = true;
    while (!stopping_) {
        if (auto started = c.idleStart(); !started) {
            *error = started.error();
            break;
        }
        idling_ = true;
        {
            std::lock_guard lock(statsMutex_);
            ++(first ? stats_.sessions : stats_.renewals);
        }
        if (first && reconnected) {
            // Whatever arrived while the connection was away was not heard
            // of; only the idle being in place again makes it safe to say so
            // (a change after this is heard).
            {
                std::lock_guard lock(statsMutex_);
                ++stats_.changes;
            }
            if (hooks_.changed) hooks_.changed(MFIMAPIdleEvents{});
        }
        first = false;
        auto waited = c.idleWait(settings_.renewal, wake_[0]);
        if (!waited) {
            *error = waited.error();
            break;
        }
        if (waited.value() == MFIMAPIdleWait::Woken) break;
        auto events = c.idleDone();
        idling_ = false;
        if (!events) {
            *error = events.error();
            break;
        }
        if (events.value().any()) {
            {
                // The lock is released before the hook runs, so the hook may call statistics()
                // without deadlock.
                std::lock_guard lock(statsMutex_);
                ++stats_.changes;
            }
            if (hooks_.changed) hooks_.changed(events.value());
        }
    }
    idling_ = false;
    if (stopping_) {
        c.logout();
        return false;
    }
    if (!*error) *error = prim::makeError(kMFAccountErrorDomain, kMFAccountErrorConnectionFailed, "the idle ended");
    return true;
}

} // namespace tessel::mail
