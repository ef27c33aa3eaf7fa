// Event sources.
//
// Every source funnels its events into `pending_` and, when it may, puts
// one invocation of itself on its queue; events that arrive meanwhile
// coalesce into the next. Descriptor, process and signal events are
// watched by the event thread's run loop; timers by the deadline heap.
// A watch is disarmed when it fires and re-armed after the handler ran, so
// a level-triggered descriptor the handler has not drained yet never spins
// the event thread.
//
// A read source whose events come back to back (the next one arrives
// within kLinger of the last handler's end, as requests of a caller
// waiting on each reply do) is instead watched for a while by a pool
// thread polling the descriptor itself, which runs the handler on the
// queue as sync() would when the queue is idle (and queues it when not):
// each event then wakes one thread, not the event thread and then a worker. The watch stays disarmed meanwhile; a quiet
// kLinger hands the descriptor back to the event thread.
//
// Signals: a process-wide handler (installed while any source watches the
// signal) counts the signal and writes to an eventfd the event thread
// watches. This works whichever thread the kernel picks, and needs no
// signal mask in threads we do not own, which signalfd would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/base/fd.h"
#include "platform/dispatch/internal.h"

namespace tessel::dispatch {
namespace detail {
namespace {

class SourceImpl;
using SourceImplPtr = std::shared_ptr<SourceImpl>;

// ---------------------------------------------------------------- signals

std::atomic<uint32_t> g_signalCounts[NSIG];
int g_signalWakeFd = -1;

void onSignal(int signo) {
    int saved = errno;
    g_signalCounts[signo].fetch_add(1, std::memory_order_relaxed);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalWakeFd, &one, sizeof one);
    errno = saved;
}

class SignalHub {
public:
    static SignalHub& shared() {
        static SignalHub* hub = new SignalHub;
        return *hub;
    }

    bool add(int signo, const SourceImplPtr& s);
    SourceImplPtr remove(int signo, const SourceImpl* s);

private:
    SignalHub() {
        g_signalWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (g_signalWakeFd < 0) fatal("cannot create the signal eventfd");
        watch_ = runloop::FdSource::create(g_signalWakeFd, uint32_t(runloop::FdEvent::Readable),
                                           [this](uint32_t) { deliver(); });
        eventLoop().addFdSource(watch_);
    }
    void deliver();

    Mutex m_;
    std::vector<SourceImplPtr> watchers_[NSIG];
    struct sigaction previous_[NSIG];
    runloop::FdSourcePtr watch_;
};

// ---------------------------------------------------------------- helpers

// `counted` is cleared once the descriptor turns out to have no byte
// count (an epoll or event descriptor), so it is not asked again.
uintptr_t bytesReadable(int fd, bool& counted) {
    if (!counted) return 0;
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) == 0) return n > 0 ? uintptr_t(n) : 0;
    if (errno == ENOTTY || errno == EINVAL) counted = false;
    return 0;
}

// How long a pool thread keeps polling a read source whose events come
// back to back, and how many events it serves before handing the source
// back for a turn through the event thread (a descriptor that is always
// readable would otherwise keep the thread for good). A cancel() meanwhile
// is seen when the poll returns, so within kLinger: a descriptor to wake
// the thread at once would cost every polling thread one for its life.
constexpr Duration kLinger = std::chrono::milliseconds(1);
constexpr int kLingerEvents = 4096;
// A level-triggered epoll set (kReadEpollSet) is waited on with
// epoll_wait rather than poll(): a member's wake-up reaches an epoll_wait
// caller directly, and a poll() of the set only at second hand, which costs
// a few microseconds per event. The wait asks for every member usually
// ready, since epoll moves those it reports behind those it does not, and
// so keeps their order for whoever reads the set next.
constexpr int kEpollWaitEvents = 64;

// Threads polling sources this way at once: each is a pool thread taken
// out of the pool while it waits.
std::atomic<size_t> g_lingering{0};
size_t lingerCap() { return std::max<size_t>(2, poolWidth() / 4); }

bool reserveLinger() {
    size_t n = g_lingering.load(std::memory_order_relaxed);
    while (n < lingerCap())
        if (g_lingering.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    return false;
}

// The root a queue's chain ends at; null when it ends at the main queue,
// whose sync blocks run on the main thread.
QueueImpl* rootForLinger(QueueImpl* q) {
    for (QueueImpl* p = q; p; p = p->targetRaw())
        if (p->isRoot()) return p->isMainRoot() ? nullptr : p;
    return nullptr;
}

uintptr_t roomToWrite(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    if (S_ISFIFO(st.st_mode)) {
        int size = ::fcntl(fd, F_GETPIPE_SZ);
        int queued = 0;
        ::ioctl(fd, FIONREAD, &queued);
        if (size > 0) return uintptr_t(std::max(1, size - queued));
    } else if (S_ISSOCK(st.st_mode)) {
        int sndbuf = 0;
        socklen_t len = sizeof sndbuf;
        int queued = 0;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) == 0) {
            ::ioctl(fd, SIOCOUTQ, &queued);
            return uintptr_t(std::max(1, sndbuf - queued));
        }
    }
    return 64 * 1024; // files and devices: no useful figure, but writable
}

// A process we cannot watch with a pidfd is gone once /proc has no entry
// for it, or shows it as a zombie.
bool processGone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

// ----------------------------------------------------------------- source

class SourceImpl final : public Source {
public:
    SourceImpl(SourceType type, uintptr_t handle, unsigned long mask, QueueImplPtr queue)
        : type_(type), handle_(handle), mask_(mask), queue_(std::move(queue)) {}

    SourceImplPtr self() { return std::static_pointer_cast<SourceImpl>(shared_from_this()); }

    const SourceType type_;
    const uintptr_t handle_;
    const unsigned long mask_;
    const QueueImplPtr queue_;

    void setHandler(std::shared_ptr<Block> SourceImpl::*slot, Block h) {
        auto fresh = h ? std::make_shared<Block>(std::move(h)) : nullptr;
        std::lock_guard<std::mutex> lock(m_);
        if (cancelDone_) return; // handlers are released once cancelled
        std::swap(this->*slot, fresh);
    }

    void setTimer(TimePoint start, Duration interval, Duration leeway);
    void merge(uintptr_t value);
    void resume(bool activateOnly);
    void suspend();
    void cancel();

    std::shared_ptr<Block> onEvent_, onCancel_, onRegister_;
    std::atomic<uintptr_t> data_{0};
    std::atomic<bool> cancelFlag_{false};

private:
    struct Disarmed {
        uint64_t timerId = 0;
        runloop::FdSourcePtr watch;
        runloop::TimerPtr poll;
        UniqueFd pidfd;
        SourceImplPtr signalRef;
    };

    bool trySchedule() {
        if (cancelled_ || suspended_ > 0 || !activated_ || scheduled_ || registering_ || pending_ == 0)
            return false;
        scheduled_ = true;
        return true;
    }
    void submit() {
        queue_->async([s = self()] { s->invoke(); });
    }
    void invoke() {
        if (invokeOnce(false)) startLinger();
    }
    bool invokeOnce(bool polled);
    void startLinger();
    void linger();
    void stopLingering();
    void runRegistration();
    void finishCancel();
    bool armLocked();              // true when a process turned out to be gone already
    void rearmLocked();
    Disarmed disarmLocked();
    void armTimerLocked(TimePoint when);
    void timerFired(uint64_t id);
    void fdReady();
    void processExited();
    void pollProcess();
    void fileChanged();

    friend class SignalHub;
    void signalled(uint32_t count);

    Mutex m_;
    int suspended_ = 1; // created suspended
    bool activated_ = false;
    bool cancelled_ = false;
    bool cancelDone_ = false;
    bool scheduled_ = false; // an invocation is queued or running
    bool running_ = false;   // the event handler runs
    bool registering_ = false;
    uintptr_t pending_ = 0;

    // Timers.
    bool timerSet_ = false;
    TimePoint start_{};
    Duration interval_{0};
    Duration leeway_{0};
    uint64_t timerId_ = 0;
    TimePoint armedFor_{};
    bool parked_ = false; // fired; the next slot is armed after the handler
    TimePoint next_{};

    // Descriptors, processes, signals.
    runloop::FdSourcePtr watch_;
    runloop::TimerPtr poll_;
    UniqueFd pidfd_;
    bool signalWatched_ = false;
    bool exitSeen_ = false;

    // Read sources. Touched only by the invocation that owns the source
    // (scheduled_), so without the lock.
    bool counted_ = true;  // FIONREAD works on the descriptor
    TimePoint lastEnd_{};  // when the last handler returned
};

bool SignalHub::add(int signo, const SourceImplPtr& s) {
    std::lock_guard<std::mutex> lock(m_);
    auto& list = watchers_[signo];
    list.push_back(s); // listed first, so an early signal finds it
    if (list.size() > 1) return true;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(signo, &sa, &previous_[signo]) != 0) {
        list.pop_back();
        return false;
    }
    return true;
}

SourceImplPtr SignalHub::remove(int signo, const SourceImpl* s) {
    std::lock_guard<std::mutex> lock(m_);
    auto& list = watchers_[signo];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != s) continue;
        SourceImplPtr ref = std::move(*it);
        list.erase(it);
        if (list.empty()) ::sigaction(signo, &previous_[signo], nullptr);
        return ref;
    }
    return nullptr;
}

void SignalHub::deliver() {
    uint64_t v;
    while (::read(g_signalWakeFd, &v, sizeof v) < 0 && errno == EINTR) {
    }
    for (int signo = 1; signo < NSIG; ++signo) {
        uint32_t n = g_signalCounts[signo].exchange(0, std::memory_order_relaxed);
        if (n == 0) continue;
        std::vector<SourceImplPtr> list;
        {
            std::lock_guard<std::mutex> lock(m_);
            list = watchers_[signo];
        }
        for (auto& s : list) s->signalled(n);
    }
}

void SourceImpl::setTimer(TimePoint start, Duration interval, Duration leeway) {
    if (type_ != SourceType::Timer) return;
    uint64_t old;
    {
        std::lock_guard<std::mutex> lock(m_);
        old = timerId_;
        timerId_ = 0;
        parked_ = false;
        pending_ = 0;
        start_ = start;
        interval_ = std::max(interval, Duration::zero());
        leeway_ = std::max(leeway, Duration::zero());
        timerSet_ = true;
        if (activated_ && !cancelled_ && start != kForever) armTimerLocked(start);
    }
    if (old) TimerHeap::shared().disarm(old);
}

void SourceImpl::armTimerLocked(TimePoint when) {
    armedFor_ = when;
    timerId_ = TimerHeap::shared().arm(when, leeway_, [s = self()](uint64_t id) { s->timerFired(id); });
}

void SourceImpl::timerFired(uint64_t id) {
    bool go;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_ || id != timerId_) return;
        timerId_ = 0;
        uintptr_t count = 1;
        if (interval_ > Duration::zero()) {
            // Slots missed while the thread was late count as fires too.
            auto late = Clock::now() - armedFor_;
            if (late > Duration::zero()) count += uintptr_t(late / interval_);
            next_ = armedFor_ + interval_ * count;
            parked_ = true;
        }
        pending_ += count;
        go = trySchedule();
    }
    if (go) submit();
}

void SourceImpl::fdReady() {
    bool go;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_ || !watch_) return;
        watch_->setEvents(0);
        pending_ = 1; // data() is measured when the handler runs
        go = trySchedule();
    }
    if (go) submit();
}

void SourceImpl::processExited() {
    bool go;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_ || exitSeen_) return;
        exitSeen_ = true;
        if (watch_) watch_->setEvents(0);
        if (poll_) poll_->invalidate();
        pending_ |= uintptr_t(mask_ & kProcessExit);
        go = trySchedule();
    }
    if (go) submit();
}

void SourceImpl::fileChanged() {
    // Drain the inotify events, then look at the link count itself: an
    // unlinked file that is still open keeps its inode, so only its
    // attributes change.
    alignas(inotify_event) char buffer[4096];
    while (::read(pidfd_.get(), buffer, sizeof buffer) > 0) {
    }
    struct stat st {};
    if (::fstat(int(handle_), &st) != 0 || st.st_nlink > 0) return;
    bool go;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_ || exitSeen_) return;
        exitSeen_ = true; // reported once
        pending_ |= uintptr_t(kFileDeleted);
        go = trySchedule();
    }
    if (go) submit();
}

void SourceImpl::pollProcess() {
    if (processGone(pid_t(handle_))) processExited();
}

void SourceImpl::signalled(uint32_t count) {
    bool go;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_) return;
        pending_ += count;
        go = trySchedule();
    }
    if (go) submit();
}

void SourceImpl::merge(uintptr_t value) {
    bool go;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_) return;
        if (type_ == SourceType::DataAdd)
            pending_ += value;
        else if (type_ == SourceType::DataOr)
            pending_ |= value;
        else
            return;
        go = trySchedule();
    }
    if (go) submit();
}

bool SourceImpl::armLocked() {
    switch (type_) {
    case SourceType::Timer:
        if (timerSet_ && start_ != kForever) armTimerLocked(start_);
        return false;
    case SourceType::Signal:
        signalWatched_ = SignalHub::shared().add(int(handle_), self());
        return false;
    case SourceType::Read:
    case SourceType::Write: {
        auto ev = type_ == SourceType::Read ? runloop::FdEvent::Readable : runloop::FdEvent::Writable;
        watch_ = runloop::FdSource::create(int(handle_), uint32_t(ev), [s = self()](uint32_t) { s->fdReady(); });
        eventLoop().addFdSource(watch_);
        return false;
    }
    case SourceType::Process: {
        int fd = int(::syscall(SYS_pidfd_open, pid_t(handle_), 0));
        if (fd >= 0) {
            pidfd_.reset(fd);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            watch_ = runloop::FdSource::create(fd, uint32_t(runloop::FdEvent::Readable),
                                               [s = self()](uint32_t) { s->processExited(); });
            eventLoop().addFdSource(watch_);
            return false;
        }
        if (errno == ESRCH) return true;
        // No pidfds (old kernel, seccomp): look at /proc now and then.
        poll_ = runloop::Timer::create(Clock::now(), std::chrono::milliseconds(50),
                                       [s = self()](runloop::Timer&) { s->pollProcess(); });
        eventLoop().addTimer(poll_);
        return false;
    }
    case SourceType::FileDeletion: {
        int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return false;
        pidfd_.reset(fd);
        const std::string path = "/proc/self/fd/" + std::to_string(int(handle_));
        if (::inotify_add_watch(fd, path.c_str(), IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) return false;
        watch_ = runloop::FdSource::create(fd, uint32_t(runloop::FdEvent::Readable),
                                           [s = self()](uint32_t) { s->fileChanged(); });
        eventLoop().addFdSource(watch_);
        return false;
    }
    case SourceType::DataAdd:
    case SourceType::DataOr:
        return false;
    }
    return false;
}

void SourceImpl::rearmLocked() {
    if (cancelled_) return;
    if (type_ == SourceType::Timer && parked_) {
        parked_ = false;
        armTimerLocked(next_);
    } else if ((type_ == SourceType::Read || type_ == SourceType::Write) && watch_) {
        watch_->setEvents(uint32_t(type_ == SourceType::Read ? runloop::FdEvent::Readable
                                                             : runloop::FdEvent::Writable));
    }
}

SourceImpl::Disarmed SourceImpl::disarmLocked() {
    Disarmed d;
    d.timerId = std::exchange(timerId_, 0);
    parked_ = false;
    d.watch = std::move(watch_);
    d.poll = std::move(poll_);
    d.pidfd = std::move(pidfd_);
    if (signalWatched_) {
        signalWatched_ = false;
        d.signalRef = SignalHub::shared().remove(int(handle_), this);
    }
    return d;
}

void SourceImpl::resume(bool activateOnly) {
    bool go = false, registration = false, goneAlready = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (activateOnly && activated_) return;
        if (suspended_ == 0) fatal("Source::resume() without a matching suspend()");
        --suspended_;
        if (!activated_) {
            activated_ = true;
            if (!cancelled_) {
                goneAlready = armLocked();
                if (onRegister_) {
                    // Holds back events until the registration handler ran.
                    registering_ = scheduled_ = registration = true;
                }
            }
        }
        if (!registration) go = trySchedule();
    }
    if (registration) queue_->async([s = self()] { s->runRegistration(); });
    if (go) submit();
    if (goneAlready) processExited();
}

void SourceImpl::suspend() {
    std::lock_guard<std::mutex> lock(m_);
    ++suspended_;
}

void SourceImpl::cancel() {
    bool go = false;
    Disarmed dead; // released outside the lock
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_) return;
        cancelled_ = true;
        cancelFlag_ = true;
        dead = disarmLocked();
        // Queued or running invocations run the cancel handler themselves.
        if (!scheduled_) go = scheduled_ = true;
    }
    if (dead.watch) dead.watch->invalidate();
    if (dead.poll) dead.poll->invalidate();
    if (dead.timerId) TimerHeap::shared().disarm(dead.timerId);
    if (go) submit();
}

void SourceImpl::runRegistration() {
    std::shared_ptr<Block> handler;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!cancelled_) handler = onRegister_;
    }
    if (handler && *handler) (*handler)();
    bool go = false, cancelNow = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        registering_ = scheduled_ = false;
        if (cancelled_) {
            if (!cancelDone_) cancelNow = cancelDone_ = true;
        } else {
            go = trySchedule();
        }
    }
    if (cancelNow)
        finishCancel();
    else if (go)
        submit();
}

// One invocation. Queued (polled false): true when a polling thread is to
// watch the descriptor next; the watch then stays disarmed, scheduled_
// stays set and a polling slot is reserved. Run by that thread (polled
// true): true while it should go on polling.
bool SourceImpl::invokeOnce(bool polled) {
    bool cancelPath = false;
    std::shared_ptr<Block> handler;
    uintptr_t value = 0;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_) {
            scheduled_ = false;
            if (cancelDone_) return false;
            cancelDone_ = true;
            cancelPath = true;
        } else if (suspended_ > 0 || pending_ == 0) {
            scheduled_ = false; // resume() or the next event schedules again
            return false;
        } else {
            if (type_ == SourceType::Timer && parked_ && interval_ > Duration::zero()) {
                auto now = Clock::now();
                if (next_ <= now) {
                    uintptr_t missed = 1 + uintptr_t((now - next_) / interval_);
                    pending_ += missed;
                    next_ += interval_ * missed;
                }
            }
            value = std::exchange(pending_, 0);
            running_ = true;
            handler = onEvent_;
        }
    }
    if (cancelPath) {
        finishCancel();
        return false;
    }
    TimePoint began{};
    if (type_ == SourceType::Read) {
        began = Clock::now();
        value = bytesReadable(int(handle_), counted_);
    } else if (type_ == SourceType::Write) {
        value = roomToWrite(int(handle_));
    }
    data_.store(value);
    if (handler && *handler) (*handler)();
    const bool backToBack = type_ == SourceType::Read && began - lastEnd_ < kLinger;
    if (type_ == SourceType::Read) lastEnd_ = Clock::now();
    bool go = false, cancelNow = false, poll = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        running_ = false;
        if (cancelled_) {
            scheduled_ = false;
            if (!cancelDone_) cancelNow = cancelDone_ = true;
        } else if (polled) {
            poll = true; // the polling thread keeps the watch disarmed
        } else if (backToBack && watch_ && suspended_ == 0 && rootForLinger(queue_.get()) && reserveLinger()) {
            poll = true;
        } else {
            rearmLocked();
            scheduled_ = false;
            go = trySchedule();
        }
    }
    if (cancelNow)
        finishCancel();
    else if (go)
        submit();
    return poll;
}

void SourceImpl::startLinger() {
    QueueImpl* root = rootForLinger(queue_.get());
    if (!root) return stopLingering(); // retargeted to the main queue meanwhile
    Item item;
    item.fn = [s = self()] { s->linger(); };
    root->enqueue(std::move(item));
}

void SourceImpl::linger() {
    BlockingScope blocking; // the pool may start another thread meanwhile
    bool more = false;
    const Block run = [this, &more] { more = invokeOnce(true); };
    const int timeoutMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(kLinger).count());
    for (int served = 0; served < kLingerEvents;) {
        pollfd fd{int(handle_), POLLIN, 0};
        epoll_event ready[kEpollWaitEvents];
        int n = (mask_ & kReadEpollSet) ? ::epoll_wait(int(handle_), ready, kEpollWaitEvents, timeoutMs)
                                        : ::poll(&fd, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (cancelled_ || n <= 0 || (fd.revents & POLLNVAL)) break;
            pending_ = 1;
            if (suspended_ > 0) {
                // As when the event thread sees the event: resume() schedules it.
                scheduled_ = false;
                g_lingering.fetch_sub(1, std::memory_order_relaxed);
                return;
            }
        }
        if (!queue_->trySync(run)) {
            // The queue is busy or suspended: the event waits its turn
            // there, without holding this thread.
            g_lingering.fetch_sub(1, std::memory_order_relaxed);
            submit(); // scheduled_ is still set, pending_ too
            return;
        }
        ++served;
        if (!more) {
            // Cancelled (the cancel handler has run) or suspended meanwhile.
            g_lingering.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
    stopLingering();
}

// Hands the descriptor back to the event thread, or, once cancelled, has
// the queue run the cancel handler.
void SourceImpl::stopLingering() {
    bool go = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (cancelled_) {
            go = true; // scheduled_ stays set: the invocation runs the cancel handler
        } else {
            rearmLocked();
            scheduled_ = false;
            go = trySchedule();
        }
    }
    g_lingering.fetch_sub(1, std::memory_order_relaxed);
    if (go) submit();
}

void SourceImpl::finishCancel() {
    std::shared_ptr<Block> onCancel, onEvent, onRegister;
    {
        std::lock_guard<std::mutex> lock(m_);
        onCancel = std::move(onCancel_);
        onEvent = std::move(onEvent_);
        onRegister = std::move(onRegister_);
    }
    if (onCancel && *onCancel) (*onCancel)();
    // Handlers often capture the source itself; dropping them here breaks
    // that cycle. The invocation running us keeps the source alive.
}

SourceImpl* impl(Source* s) { return static_cast<SourceImpl*>(s); }
const SourceImpl* impl(const Source* s) { return static_cast<const SourceImpl*>(s); }

SourcePtr make(SourceType type, uintptr_t handle, unsigned long mask, QueuePtr queue) {
    if (!queue) queue = Queue::global(QoS::Default);
    return std::make_shared<SourceImpl>(type, handle, mask, std::static_pointer_cast<QueueImpl>(std::move(queue)));
}

} // namespace
} // namespace detail

using namespace detail;

SourcePtr Source::createTimer(QueuePtr queue) { return make(SourceType::Timer, 0, 0, std::move(queue)); }

SourcePtr Source::createSignal(int signo, QueuePtr queue) {
    if (signo <= 0 || signo >= NSIG || signo == SIGKILL || signo == SIGSTOP) return nullptr;
    return make(SourceType::Signal, uintptr_t(signo), 0, std::move(queue));
}

SourcePtr Source::createRead(int fd, QueuePtr queue) { return createRead(fd, std::move(queue), 0); }

SourcePtr Source::createRead(int fd, QueuePtr queue, unsigned long flags) {
    if (fd < 0) return nullptr;
    return make(SourceType::Read, uintptr_t(fd), flags & kReadEpollSet, std::move(queue));
}

SourcePtr Source::createWrite(int fd, QueuePtr queue) {
    if (fd < 0) return nullptr;
    return make(SourceType::Write, uintptr_t(fd), 0, std::move(queue));
}

SourcePtr Source::createProcess(pid_t pid, unsigned long events, QueuePtr queue) {
    if (pid <= 0) return nullptr;
    return make(SourceType::Process, uintptr_t(pid), events, std::move(queue));
}

SourcePtr Source::createFileDeletion(int fd, QueuePtr queue) {
    if (fd < 0) return nullptr;
    return make(SourceType::FileDeletion, uintptr_t(fd), kFileDeleted, std::move(queue));
}

SourcePtr Source::createDataAdd(QueuePtr queue) { return make(SourceType::DataAdd, 0, 0, std::move(queue)); }
SourcePtr Source::createDataOr(QueuePtr queue) { return make(SourceType::DataOr, 0, 0, std::move(queue)); }

SourceType Source::type() const { return impl(this)->type_; }
uintptr_t Source::handle() const { return impl(this)->handle_; }

void Source::setTimer(TimePoint start, Duration interval, Duration leeway) {
    impl(this)->setTimer(start, interval, leeway);
}

void Source::setEventHandler(Block handler) { impl(this)->setHandler(&SourceImpl::onEvent_, std::move(handler)); }
void Source::setCancelHandler(Block handler) { impl(this)->setHandler(&SourceImpl::onCancel_, std::move(handler)); }
void Source::setRegistrationHandler(Block handler) {
    impl(this)->setHandler(&SourceImpl::onRegister_, std::move(handler));
}

uintptr_t Source::data() const { return impl(this)->data_.load(); }
void Source::mergeData(uintptr_t value) { impl(this)->merge(value); }

void Source::activate() { impl(this)->resume(true); }
void Source::resume() { impl(this)->resume(false); }
void Source::suspend() { impl(this)->suspend(); }
void Source::cancel() { impl(this)->cancel(); }
bool Source::isCancelled() const { return impl(this)->cancelFlag_.load(); }

Source::~Source() = default;

} // namespace tessel::dispatch
