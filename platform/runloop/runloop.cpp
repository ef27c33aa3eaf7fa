// Run loops on epoll. Each loop owns an eventfd (wake-ups) and a timerfd
// (the earliest timer of the mode being run); each mode owns an epoll set
// holding those two plus the descriptors of its FdSources, so a nested run
// in another mode never sees, and never spins on, the outer mode's
// descriptors.
//
// Locking: a loop's mutex guards its modes and queues; an object's mutex
// guards its own fields. Where both are held the loop's is taken first.
// No lock is held while calling out to user code, so callbacks may add,
// remove and invalidate anything, on any loop.
#include "platform/runloop/runloop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace tessel::runloop {

const Mode kDefaultMode = "DefaultMode";
const Mode kCommonModes = "CommonModes";

namespace detail {
namespace {

// Copies that are never destroyed: threads still running a loop while the
// process exits must not compare against destroyed strings.
const Mode& defaultModeName() {
    static const Mode* m = new Mode("DefaultMode");
    return *m;
}
const Mode& commonModesName() {
    static const Mode* m = new Mode("CommonModes");
    return *m;
}

pid_t threadId() {
    thread_local const pid_t tid = pid_t(::syscall(SYS_gettid));
    return tid;
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "runloop: %s\n", what);
    std::abort();
}

constexpr Clock::time_point kNever = Clock::time_point::max();

Clock::time_point addSaturated(Clock::time_point t, Duration d) {
    if (d <= Duration::zero()) return t;
    if (t >= kNever - d) return kNever;
    return t + d;
}

// epoll tags for the loop's own descriptors; descriptor registrations
// carry a generation >= 1 in the high half, so they never collide.
constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kTimerTag = 1;

} // namespace

struct Core;
using CorePtr = std::shared_ptr<Core>;
using CoreWeak = std::weak_ptr<Core>;

// The loops an object was added to, so invalidate() can reach each.
struct LoopRefs {
    std::vector<std::pair<Core*, CoreWeak>> loops;
    void add(Core* raw, const CoreWeak& weak) {
        for (auto& l : loops)
            if (l.first == raw) return;
        loops.emplace_back(raw, weak);
    }
};

struct SourceRec {
    SourceRec(std::function<void()> fn, int o)
        : perform(std::make_shared<std::function<void()>>(std::move(fn))), order(o) {}
    std::mutex m;
    std::shared_ptr<std::function<void()>> perform; // reset by invalidate()
    const int order;
    std::atomic<bool> valid{true};
    std::atomic<bool> signalled{false};
    LoopRefs refs;
};

struct FdRec {
    FdRec(int f, uint32_t ev, std::function<void(uint32_t)> cb)
        : fd(f), events(ev), callback(std::make_shared<std::function<void(uint32_t)>>(std::move(cb))) {}
    std::mutex m;
    const int fd;
    std::atomic<uint32_t> events;
    std::shared_ptr<std::function<void(uint32_t)>> callback;
    std::atomic<bool> valid{true};
    LoopRefs refs;
};

struct TimerRec {
    TimerRec(Clock::time_point fire, Duration iv, Duration tol, std::function<void(Timer&)> cb)
        : callback(std::make_shared<std::function<void(Timer&)>>(std::move(cb))),
          fireAt(fire.time_since_epoch().count()), interval(std::max(iv, Duration::zero())),
          tolerance(std::max(tol, Duration::zero())) {}
    std::mutex m;
    std::shared_ptr<std::function<void(Timer&)>> callback;
    std::atomic<Clock::rep> fireAt; // read without the lock when the loop scans
    const Duration interval;
    const Duration tolerance;
    uint64_t resets = 0;           // bumped by setNextFireTime(); guarded by m
    std::atomic<bool> valid{true};
    Core* loopRaw = nullptr;       // a timer lives in one loop; guarded by m
    CoreWeak loop;

    Clock::time_point fire() const { return Clock::time_point(Duration(fireAt.load())); }
};

struct ObserverRec {
    ObserverRec(uint32_t a, bool r, std::function<void(Activity)> cb, int o)
        : activities(a), repeats(r), order(o),
          callback(std::make_shared<std::function<void(Activity)>>(std::move(cb))) {}
    std::mutex m;
    const uint32_t activities;
    const bool repeats;
    const int order;
    std::shared_ptr<std::function<void(Activity)>> callback;
    std::atomic<bool> valid{true};
    LoopRefs refs;
};

template <class Ptr, class Rec>
struct Entry {
    Ptr obj; // keeps the object (and so `rec`) alive while scheduled
    Rec* rec;
};
using SourceEntry = Entry<SourcePtr, SourceRec>;
using FdEntry = Entry<FdSourcePtr, FdRec>;
using TimerEntry = Entry<TimerPtr, TimerRec>;
using ObserverEntry = Entry<ObserverPtr, ObserverRec>;

template <class E, class Rec>
bool containsRec(const std::vector<E>& v, const Rec* rec) {
    for (auto& e : v)
        if (e.rec == rec) return true;
    return false;
}

template <class E, class Rec>
void extractRec(std::vector<E>& v, const Rec* rec, std::vector<E>& out) {
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->rec == rec) {
            out.push_back(std::move(*it));
            v.erase(it);
            return;
        }
}

// One descriptor in one mode's epoll set, with every FdSource watching it.
struct FdReg {
    uint32_t gen = 0;
    uint32_t armed = 0;       // FdEvent bits registered with epoll
    bool alwaysReady = false; // epoll refuses regular files; poll(2) calls them always ready
    std::vector<FdEntry> list;
};

struct ModeData {
    Mode name;
    int epfd = -1;
    bool common = false;
    std::vector<SourceEntry> sources;
    std::map<int, FdReg> fds;
    size_t alwaysReadyCount = 0;
    std::vector<TimerEntry> timers;
    std::vector<ObserverEntry> observers; // kept sorted by order
    std::atomic<size_t> observerCount{0};

    ~ModeData() {
        if (epfd >= 0) ::close(epfd);
    }
};

struct RunFrame {
    ModeData* md = nullptr;
    std::atomic<bool> stopped{false};
};

struct PerformItem {
    Mode mode;
    std::function<void()> block;
};

struct Core {
    explicit Core(pid_t t);
    ~Core();

    static CorePtr make(pid_t tid) {
        auto c = std::make_shared<Core>(tid);
        c->self = c;
        return c;
    }

    // ---- registration (any thread) ----
    void addSource(const SourcePtr& obj, SourceRec* rec, const Mode& mode);
    void removeSource(SourceRec* rec, const Mode& mode);
    void purgeSource(SourceRec* rec);
    void addFd(const FdSourcePtr& obj, FdRec* rec, const Mode& mode);
    void removeFd(FdRec* rec, const Mode& mode);
    void purgeFd(FdRec* rec);
    void rearmFd(FdRec* rec);
    void addTimer(const TimerPtr& obj, TimerRec* rec, const Mode& mode);
    void removeTimer(TimerRec* rec, const Mode& mode);
    void purgeTimer(TimerRec* rec);
    void addObserver(const ObserverPtr& obj, ObserverRec* rec, const Mode& mode);
    void removeObserver(ObserverRec* rec, const Mode& mode);
    void purgeObserver(ObserverRec* rec);
    void markCommon(const Mode& mode);
    void perform(std::function<void()> block, const Mode& mode);
    void stop();
    void wakeUp();

    // ---- running (loop thread) ----
    RunResult run(const Mode& mode, Clock::time_point deadline, bool returnAfterSource, bool untilStopped,
                  const std::function<bool()>* condition);

    std::mutex m;
    const pid_t tid;
    int wakeFd = -1;
    int timerFd = -1;
    std::weak_ptr<Core> self;
    std::map<Mode, std::unique_ptr<ModeData>> modes;
    std::set<Mode> commonNames;
    std::vector<SourceEntry> commonSources;
    std::vector<FdEntry> commonFds;
    std::vector<TimerEntry> commonTimers;
    std::vector<ObserverEntry> commonObservers;
    std::deque<PerformItem> performs;
    std::vector<RunFrame*> frames;
    bool pendingStop = false;
    uint32_t nextGen = 1;
    std::atomic<bool> waiting{false};
    std::atomic<bool> wakePending{false};
    std::atomic<const Mode*> current{nullptr};
    Clock::time_point timerArmedAt = kNever; // loop thread only

private:
    ModeData& modeLocked(const Mode& name);
    ModeData* findModeLocked(const Mode& name);
    bool emptyLocked(const ModeData& md) const;
    bool performsPendingLocked(const ModeData& md) const;
    bool alwaysReadyArmedLocked(const ModeData& md) const;
    void insertSourceLocked(ModeData& md, const SourceEntry& e);
    void insertFdLocked(ModeData& md, const FdEntry& e);
    void eraseFdLocked(ModeData& md, const FdRec* rec, std::vector<FdEntry>& dead);
    void rearmLocked(ModeData& md, int fd, FdReg& reg);
    void insertTimerLocked(ModeData& md, const TimerEntry& e);
    void insertObserverLocked(ModeData& md, const ObserverEntry& e);
    // Applies `fn(md)` to `mode`, or to every common mode for kCommonModes.
    template <class F>
    void forModesLocked(const Mode& mode, bool create, F fn);

    void notify(ModeData& md, Activity activity);
    void runPerforms(ModeData& md);
    bool runSources(ModeData& md, bool justOne);
    bool waitAndDispatch(ModeData& md, Clock::time_point wakeAt, bool poll, bool justOne);
    void fireTimers(ModeData& md);
    bool dispatchFd(ModeData& md, uint64_t tag, uint32_t epollEvents, bool justOne);
    bool dispatchAlwaysReady(ModeData& md, bool justOne);
    bool deliverFd(ModeData& md, const FdEntry& e, uint32_t ready);
    Clock::time_point nextTimerWake(ModeData& md);
    void armTimerFd(Clock::time_point when);
};

Core::Core(pid_t t) : tid(t) {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wakeFd < 0 || timerFd < 0) fatal("cannot create the run loop's eventfd or timerfd");
    commonNames.insert(defaultModeName());
}

Core::~Core() {
    // Entries release their objects here; their destructors find this loop
    // expired and do not call back.
    modes.clear();
    ::close(wakeFd);
    ::close(timerFd);
}

ModeData* Core::findModeLocked(const Mode& name) {
    auto it = modes.find(name);
    return it == modes.end() ? nullptr : it->second.get();
}

ModeData& Core::modeLocked(const Mode& name) {
    if (ModeData* md = findModeLocked(name)) return *md;
    auto md = std::make_unique<ModeData>();
    md->name = name;
    md->epfd = ::epoll_create1(EPOLL_CLOEXEC);
    if (md->epfd < 0) fatal("epoll_create1 failed");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    ::epoll_ctl(md->epfd, EPOLL_CTL_ADD, wakeFd, &ev);
    ev.data.u64 = kTimerTag;
    ::epoll_ctl(md->epfd, EPOLL_CTL_ADD, timerFd, &ev);
    ModeData& ref = *md;
    modes.emplace(name, std::move(md));
    if (commonNames.count(name)) {
        ref.common = true;
        for (auto& e : commonSources) insertSourceLocked(ref, e);
        for (auto& e : commonFds) insertFdLocked(ref, e);
        for (auto& e : commonTimers) insertTimerLocked(ref, e);
        for (auto& e : commonObservers) insertObserverLocked(ref, e);
    }
    return ref;
}

template <class F>
void Core::forModesLocked(const Mode& mode, bool create, F fn) {
    if (mode == commonModesName()) {
        for (auto& name : commonNames)
            if (ModeData* md = create ? &modeLocked(name) : findModeLocked(name)) fn(*md);
    } else if (ModeData* md = create ? &modeLocked(mode) : findModeLocked(mode)) {
        fn(*md);
    }
}

bool Core::performsPendingLocked(const ModeData& md) const {
    for (auto& p : performs)
        if (p.mode == md.name || (md.common && p.mode == commonModesName())) return true;
    return false;
}

bool Core::alwaysReadyArmedLocked(const ModeData& md) const {
    if (!md.alwaysReadyCount) return false;
    for (auto& [fd, reg] : md.fds)
        if (reg.alwaysReady && reg.armed) return true;
    return false;
}

bool Core::emptyLocked(const ModeData& md) const {
    return md.sources.empty() && md.fds.empty() && md.timers.empty() && !performsPendingLocked(md);
}

// ---------------------------------------------------------------- sources

void Core::insertSourceLocked(ModeData& md, const SourceEntry& e) {
    if (!containsRec(md.sources, e.rec)) md.sources.push_back(e);
}

void Core::addSource(const SourcePtr& obj, SourceRec* rec, const Mode& mode) {
    std::lock_guard<std::mutex> lock(m);
    {
        std::lock_guard<std::mutex> sl(rec->m);
        if (!rec->valid) return;
        rec->refs.add(this, self);
    }
    SourceEntry e{obj, rec};
    if (mode == commonModesName() && !containsRec(commonSources, rec)) commonSources.push_back(e);
    forModesLocked(mode, true, [&](ModeData& md) { insertSourceLocked(md, e); });
}

void Core::removeSource(SourceRec* rec, const Mode& mode) {
    std::vector<SourceEntry> dead; // released after the lock
    std::lock_guard<std::mutex> lock(m);
    if (mode == commonModesName()) extractRec(commonSources, rec, dead);
    forModesLocked(mode, false, [&](ModeData& md) { extractRec(md.sources, rec, dead); });
}

void Core::purgeSource(SourceRec* rec) {
    std::vector<SourceEntry> dead;
    std::lock_guard<std::mutex> lock(m);
    extractRec(commonSources, rec, dead);
    for (auto& [name, md] : modes) extractRec(md->sources, rec, dead);
}

// ------------------------------------------------------------ descriptors

void Core::rearmLocked(ModeData& md, int fd, FdReg& reg) {
    uint32_t want = 0;
    for (auto& e : reg.list) want |= e.rec->events.load();
    want &= uint32_t(FdEvent::Readable) | uint32_t(FdEvent::Writable);
    if (reg.alwaysReady) {
        reg.armed = want;
        return;
    }
    if (want == reg.armed) return;
    epoll_event ev{};
    ev.events = ((want & uint32_t(FdEvent::Readable)) ? EPOLLIN : 0u) |
                ((want & uint32_t(FdEvent::Writable)) ? EPOLLOUT : 0u);
    if (want == 0) {
        // Even an empty interest set reports errors and hang-ups, which would
        // wake the loop for nobody: leave the set instead.
        ::epoll_ctl(md.epfd, EPOLL_CTL_DEL, fd, nullptr);
        reg.armed = 0;
        return;
    }
    int op = EPOLL_CTL_MOD;
    if (reg.armed == 0) {
        op = EPOLL_CTL_ADD;
        reg.gen = nextGen++;
        if (nextGen == 0) nextGen = 1;
    }
    ev.data.u64 = (uint64_t(reg.gen) << 32) | uint32_t(fd);
    int rc = ::epoll_ctl(md.epfd, op, fd, &ev);
    if (rc != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) rc = ::epoll_ctl(md.epfd, EPOLL_CTL_MOD, fd, &ev);
    // The descriptor was closed and its number reused without invalidating.
    if (rc != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) rc = ::epoll_ctl(md.epfd, EPOLL_CTL_ADD, fd, &ev);
    if (rc != 0 && errno == EPERM) {
        reg.alwaysReady = true;
        ++md.alwaysReadyCount;
        reg.armed = want;
        return;
    }
    if (rc != 0) {
        std::fprintf(stderr, "runloop: cannot watch descriptor %d: %s\n", fd, std::strerror(errno));
        reg.armed = 0;
        return;
    }
    reg.armed = want;
}

void Core::insertFdLocked(ModeData& md, const FdEntry& e) {
    FdReg& reg = md.fds[e.rec->fd];
    if (containsRec(reg.list, e.rec)) return;
    reg.list.push_back(e);
    rearmLocked(md, e.rec->fd, reg);
}

void Core::eraseFdLocked(ModeData& md, const FdRec* rec, std::vector<FdEntry>& dead) {
    auto it = md.fds.find(rec->fd);
    if (it == md.fds.end()) return;
    FdReg& reg = it->second;
    size_t before = dead.size();
    extractRec(reg.list, rec, dead);
    if (dead.size() == before) return;
    if (!reg.list.empty()) {
        rearmLocked(md, rec->fd, reg);
        return;
    }
    if (reg.alwaysReady)
        --md.alwaysReadyCount;
    else if (reg.armed)
        ::epoll_ctl(md.epfd, EPOLL_CTL_DEL, rec->fd, nullptr);
    md.fds.erase(it);
}

void Core::addFd(const FdSourcePtr& obj, FdRec* rec, const Mode& mode) {
    std::lock_guard<std::mutex> lock(m);
    {
        std::lock_guard<std::mutex> sl(rec->m);
        if (!rec->valid) return;
        rec->refs.add(this, self);
    }
    FdEntry e{obj, rec};
    if (mode == commonModesName() && !containsRec(commonFds, rec)) commonFds.push_back(e);
    forModesLocked(mode, true, [&](ModeData& md) { insertFdLocked(md, e); });
}

void Core::removeFd(FdRec* rec, const Mode& mode) {
    std::vector<FdEntry> dead;
    std::lock_guard<std::mutex> lock(m);
    if (mode == commonModesName()) extractRec(commonFds, rec, dead);
    forModesLocked(mode, false, [&](ModeData& md) { eraseFdLocked(md, rec, dead); });
}

void Core::purgeFd(FdRec* rec) {
    std::vector<FdEntry> dead;
    std::lock_guard<std::mutex> lock(m);
    extractRec(commonFds, rec, dead);
    for (auto& [name, md] : modes) eraseFdLocked(*md, rec, dead);
}

void Core::rearmFd(FdRec* rec) {
    std::lock_guard<std::mutex> lock(m);
    for (auto& [name, md] : modes) {
        auto it = md->fds.find(rec->fd);
        if (it != md->fds.end() && containsRec(it->second.list, rec)) rearmLocked(*md, rec->fd, it->second);
    }
}

// ----------------------------------------------------------------- timers

void Core::insertTimerLocked(ModeData& md, const TimerEntry& e) {
    if (!containsRec(md.timers, e.rec)) md.timers.push_back(e);
}

void Core::addTimer(const TimerPtr& obj, TimerRec* rec, const Mode& mode) {
    {
        std::lock_guard<std::mutex> lock(m);
        {
            std::lock_guard<std::mutex> tl(rec->m);
            if (!rec->valid) return;
            if (rec->loopRaw && rec->loopRaw != this) {
                std::fprintf(stderr, "runloop: a timer can be scheduled on one run loop only; ignored\n");
                return;
            }
            rec->loopRaw = this;
            rec->loop = self;
        }
        TimerEntry e{obj, rec};
        if (mode == commonModesName() && !containsRec(commonTimers, rec)) commonTimers.push_back(e);
        forModesLocked(mode, true, [&](ModeData& md) { insertTimerLocked(md, e); });
    }
    // A waiting loop must re-arm for a timer earlier than the one it waits for.
    if (threadId() != tid) wakeUp();
}

void Core::removeTimer(TimerRec* rec, const Mode& mode) {
    std::vector<TimerEntry> dead;
    std::lock_guard<std::mutex> lock(m);
    if (mode == commonModesName()) extractRec(commonTimers, rec, dead);
    forModesLocked(mode, false, [&](ModeData& md) { extractRec(md.timers, rec, dead); });
}

void Core::purgeTimer(TimerRec* rec) {
    std::vector<TimerEntry> dead;
    std::lock_guard<std::mutex> lock(m);
    extractRec(commonTimers, rec, dead);
    for (auto& [name, md] : modes) extractRec(md->timers, rec, dead);
}

// -------------------------------------------------------------- observers

void Core::insertObserverLocked(ModeData& md, const ObserverEntry& e) {
    if (containsRec(md.observers, e.rec)) return;
    auto pos = std::upper_bound(md.observers.begin(), md.observers.end(), e.rec->order,
                                [](int order, const ObserverEntry& x) { return order < x.rec->order; });
    md.observers.insert(pos, e);
    md.observerCount = md.observers.size();
}

void Core::addObserver(const ObserverPtr& obj, ObserverRec* rec, const Mode& mode) {
    std::lock_guard<std::mutex> lock(m);
    {
        std::lock_guard<std::mutex> ol(rec->m);
        if (!rec->valid) return;
        rec->refs.add(this, self);
    }
    ObserverEntry e{obj, rec};
    if (mode == commonModesName() && !containsRec(commonObservers, rec)) commonObservers.push_back(e);
    forModesLocked(mode, true, [&](ModeData& md) { insertObserverLocked(md, e); });
}

void Core::removeObserver(ObserverRec* rec, const Mode& mode) {
    std::vector<ObserverEntry> dead;
    std::lock_guard<std::mutex> lock(m);
    if (mode == commonModesName()) extractRec(commonObservers, rec, dead);
    forModesLocked(mode, false, [&](ModeData& md) {
        extractRec(md.observers, rec, dead);
        md.observerCount = md.observers.size();
    });
}

void Core::purgeObserver(ObserverRec* rec) {
    std::vector<ObserverEntry> dead;
    std::lock_guard<std::mutex> lock(m);
    extractRec(commonObservers, rec, dead);
    for (auto& [name, md] : modes) {
        extractRec(md->observers, rec, dead);
        md->observerCount = md->observers.size();
    }
}

void Core::markCommon(const Mode& mode) {
    if (mode == commonModesName()) return;
    std::lock_guard<std::mutex> lock(m);
    if (!commonNames.insert(mode).second) return;
    if (ModeData* md = findModeLocked(mode)) {
        md->common = true;
        for (auto& e : commonSources) insertSourceLocked(*md, e);
        for (auto& e : commonFds) insertFdLocked(*md, e);
        for (auto& e : commonTimers) insertTimerLocked(*md, e);
        for (auto& e : commonObservers) insertObserverLocked(*md, e);
    }
}

// ------------------------------------------------------ cross-thread calls

void Core::perform(std::function<void()> block, const Mode& mode) {
    {
        std::lock_guard<std::mutex> lock(m);
        performs.push_back(PerformItem{mode, std::move(block)});
    }
    wakeUp();
}

void Core::stop() {
    {
        std::lock_guard<std::mutex> lock(m);
        if (frames.empty())
            pendingStop = true;
        else
            frames.back()->stopped = true;
    }
    wakeUp();
}

void Core::wakeUp() {
    // One write per wait is enough; the loop clears the flag after draining.
    if (wakePending.exchange(true)) return;
    uint64_t one = 1;
    ssize_t n;
    do n = ::write(wakeFd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

// ---------------------------------------------------------------- running

template <class E>
bool stillIn(std::mutex& m, const std::vector<E>& v, const void* rec) {
    std::lock_guard<std::mutex> lock(m);
    for (auto& e : v)
        if (e.rec == rec) return true;
    return false;
}

void Core::notify(ModeData& md, Activity activity) {
    if (md.observerCount.load(std::memory_order_relaxed) == 0) return;
    std::vector<ObserverEntry> list;
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto& e : md.observers)
            if (e.rec->activities & activity) list.push_back(e);
    }
    for (auto& e : list) {
        std::shared_ptr<std::function<void(Activity)>> fn;
        {
            std::lock_guard<std::mutex> ol(e.rec->m);
            if (!e.rec->valid) continue;
            fn = e.rec->callback;
        }
        if (!stillIn(m, md.observers, e.rec)) continue;
        (*fn)(activity);
        if (!e.rec->repeats) e.obj->invalidate();
    }
}

void Core::runPerforms(ModeData& md) {
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard<std::mutex> lock(m);
        if (performs.empty()) return;
        std::deque<PerformItem> keep;
        for (auto& p : performs) {
            if (p.mode == md.name || (md.common && p.mode == commonModesName()))
                blocks.push_back(std::move(p.block));
            else
                keep.push_back(std::move(p));
        }
        performs.swap(keep);
    }
    for (auto& b : blocks) b();
}

bool Core::runSources(ModeData& md, bool justOne) {
    std::vector<SourceEntry> ready;
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto& e : md.sources)
            if (e.rec->signalled.load(std::memory_order_acquire)) ready.push_back(e);
    }
    if (ready.empty()) return false;
    std::stable_sort(ready.begin(), ready.end(),
                     [](const SourceEntry& a, const SourceEntry& b) { return a.rec->order < b.rec->order; });
    bool handled = false;
    for (auto& e : ready) {
        if (!stillIn(m, md.sources, e.rec)) continue;
        std::shared_ptr<std::function<void()>> fn;
        {
            std::lock_guard<std::mutex> sl(e.rec->m);
            if (!e.rec->valid || !e.rec->signalled.exchange(false)) continue;
            fn = e.rec->perform;
        }
        (*fn)();
        handled = true;
        if (justOne) break;
    }
    return handled;
}

Clock::time_point Core::nextTimerWake(ModeData& md) {
    Clock::time_point best = kNever;
    std::lock_guard<std::mutex> lock(m);
    for (auto& e : md.timers) best = std::min(best, addSaturated(e.rec->fire(), e.rec->tolerance));
    return best;
}

void Core::armTimerFd(Clock::time_point when) {
    if (when == timerArmedAt) return;
    itimerspec its{};
    if (when != kNever) {
        auto ns = when.time_since_epoch().count();
        if (ns <= 0) ns = 1; // zero would disarm
        its.it_value.tv_sec = ns / 1000000000;
        its.it_value.tv_nsec = ns % 1000000000;
    }
    ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &its, nullptr);
    timerArmedAt = when;
}

void Core::fireTimers(ModeData& md) {
    auto now = Clock::now();
    std::vector<TimerEntry> due;
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto& e : md.timers)
            if (e.rec->fire() <= now) due.push_back(e);
    }
    if (due.empty()) return;
    std::stable_sort(due.begin(), due.end(),
                     [](const TimerEntry& a, const TimerEntry& b) { return a.rec->fire() < b.rec->fire(); });
    for (auto& e : due) {
        TimerRec* r = e.rec;
        std::shared_ptr<std::function<void(Timer&)>> fn;
        Clock::time_point firedAt;
        uint64_t resets;
        {
            std::lock_guard<std::mutex> tl(r->m);
            if (!r->valid) continue;
            firedAt = r->fire();
            if (firedAt > now) continue; // moved while earlier timers ran
            fn = r->callback;
            resets = r->resets;
        }
        if (!stillIn(m, md.timers, r)) continue;
        (*fn)(*e.obj);
        bool done = false;
        {
            std::lock_guard<std::mutex> tl(r->m);
            // A callback that set a new fire time keeps it; otherwise move to
            // the next slot after now, skipping the missed ones.
            if (r->valid && r->resets == resets) {
                if (r->interval > Duration::zero()) {
                    auto after = Clock::now();
                    auto next = addSaturated(firedAt, r->interval);
                    if (next <= after && next != kNever) {
                        auto missed = (after - firedAt) / r->interval;
                        next = addSaturated(firedAt, r->interval * (missed + 1));
                    }
                    r->fireAt = next.time_since_epoch().count();
                } else {
                    done = true;
                }
            }
        }
        if (done) e.obj->invalidate();
    }
}

bool Core::deliverFd(ModeData& md, const FdEntry& e, uint32_t ready) {
    std::shared_ptr<std::function<void(uint32_t)>> fn;
    {
        std::lock_guard<std::mutex> fl(e.rec->m);
        if (!e.rec->valid) return false;
        fn = e.rec->callback;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = md.fds.find(e.rec->fd);
        if (it == md.fds.end() || !containsRec(it->second.list, e.rec)) return false;
    }
    (*fn)(ready);
    return true;
}

bool Core::dispatchFd(ModeData& md, uint64_t tag, uint32_t epollEvents, bool justOne) {
    int fd = int(uint32_t(tag & 0xffffffffu));
    uint32_t gen = uint32_t(tag >> 32);
    std::vector<FdEntry> list;
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = md.fds.find(fd);
        if (it == md.fds.end() || it->second.gen != gen) return false; // a stale event
        list = it->second.list;
    }
    const bool failed = epollEvents & (EPOLLERR | EPOLLHUP);
    uint32_t ready = ((epollEvents & (EPOLLIN | EPOLLPRI)) || failed ? uint32_t(FdEvent::Readable) : 0u) |
                     ((epollEvents & EPOLLOUT) ? uint32_t(FdEvent::Writable) : 0u);
    bool handled = false;
    for (auto& e : list) {
        uint32_t want = e.rec->events.load();
        uint32_t got = ready & want;
        // A writer must hear of the error too, or it would wait for ever.
        if (!got && failed) got = want;
        if (!got) continue;
        if (deliverFd(md, e, got)) {
            handled = true;
            if (justOne) break;
        }
    }
    return handled;
}

bool Core::dispatchAlwaysReady(ModeData& md, bool justOne) {
    std::vector<std::pair<FdEntry, uint32_t>> list;
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto& [fd, reg] : md.fds)
            if (reg.alwaysReady)
                for (auto& e : reg.list)
                    if (uint32_t want = e.rec->events.load()) list.emplace_back(e, want);
    }
    bool handled = false;
    for (auto& [e, want] : list)
        if (deliverFd(md, e, want)) {
            handled = true;
            if (justOne) break;
        }
    return handled;
}

bool Core::waitAndDispatch(ModeData& md, Clock::time_point wakeAt, bool poll, bool justOne) {
    int timeoutMs = 0;
    if (!poll) {
        if (wakeAt <= Clock::now()) {
            timeoutMs = 0;
        } else {
            armTimerFd(wakeAt);
            timeoutMs = -1;
        }
    }
    epoll_event evs[64];
    waiting.store(true);
    int n = ::epoll_wait(md.epfd, evs, 64, timeoutMs);
    waiting.store(false);
    if (n < 0) {
        if (errno != EINTR) fatal("epoll_wait failed");
        n = 0;
    }
    bool handled = false;
    for (int i = 0; i < n; ++i) {
        if (evs[i].data.u64 == kWakeTag) {
            uint64_t v;
            while (::read(wakeFd, &v, sizeof v) < 0 && errno == EINTR) {
            }
            // Drain before clearing: a wakeUp() racing with us then either
            // sees the flag clear and writes again, or is observed through
            // this exchange (and so its data is visible below).
            wakePending.exchange(false);
        } else if (evs[i].data.u64 == kTimerTag) {
            uint64_t v;
            while (::read(timerFd, &v, sizeof v) < 0 && errno == EINTR) {
            }
            timerArmedAt = kNever; // a fired timerfd is disarmed
        }
    }
    fireTimers(md);
    for (int i = 0; i < n; ++i) {
        uint64_t tag = evs[i].data.u64;
        if (tag == kWakeTag || tag == kTimerTag) continue;
        if (justOne && handled) break;
        handled |= dispatchFd(md, tag, evs[i].events, justOne);
    }
    if (md.alwaysReadyCount && !(justOne && handled)) handled |= dispatchAlwaysReady(md, justOne);
    return handled;
}

RunResult Core::run(const Mode& name, Clock::time_point deadline, bool returnAfterSource, bool untilStopped,
                    const std::function<bool()>* condition) {
    if (threadId() != tid) fatal("a run loop can only be run by its own thread");
    if (name == commonModesName()) return RunResult::Finished;
    RunFrame frame;
    ModeData* mdp;
    {
        std::lock_guard<std::mutex> lock(m);
        mdp = &modeLocked(name);
        if (!untilStopped && !condition && emptyLocked(*mdp)) return RunResult::Finished;
        frame.md = mdp;
        if (pendingStop) {
            pendingStop = false;
            frame.stopped = true;
        }
        frames.push_back(&frame);
    }
    ModeData& md = *mdp;
    const Mode* previous = current.exchange(&md.name);
    notify(md, kEntry);

    // runUntil() rechecks its condition at least this often, since another
    // thread may make it true without waking the loop.
    constexpr auto kConditionPoll = std::chrono::milliseconds(10);
    RunResult result;
    for (;;) {
        notify(md, kBeforeTimers);
        notify(md, kBeforeSources);
        runPerforms(md);
        bool handled = runSources(md, returnAfterSource);
        runPerforms(md);
        if (handled && returnAfterSource) {
            result = RunResult::HandledSource;
            break;
        }
        bool poll = handled || frame.stopped || (condition && (*condition)());
        if (!poll) {
            std::lock_guard<std::mutex> lock(m);
            poll = performsPendingLocked(md) || alwaysReadyArmedLocked(md);
        }
        if (!poll) notify(md, kBeforeWaiting);
        Clock::time_point wakeAt = std::min(nextTimerWake(md), deadline);
        if (condition) wakeAt = std::min(wakeAt, Clock::now() + kConditionPoll);
        handled |= waitAndDispatch(md, wakeAt, poll, returnAfterSource);
        if (!poll) notify(md, kAfterWaiting);
        runPerforms(md);

        if (handled && returnAfterSource) {
            result = RunResult::HandledSource;
            break;
        }
        if (frame.stopped) {
            result = RunResult::Stopped;
            break;
        }
        if (condition && (*condition)()) {
            result = RunResult::Finished;
            break;
        }
        if (deadline != kNever && Clock::now() >= deadline) {
            result = RunResult::TimedOut;
            break;
        }
        if (!untilStopped && !condition) {
            std::lock_guard<std::mutex> lock(m);
            if (emptyLocked(md)) {
                result = RunResult::Finished;
                break;
            }
        }
    }
    notify(md, kExit);
    {
        std::lock_guard<std::mutex> lock(m);
        frames.pop_back();
    }
    current.store(previous);
    return result;
}

// --------------------------------------------------------- loop registry

namespace {

struct Registry {
    std::mutex m;
    std::unordered_map<pid_t, RunLoop*> loops;
    std::atomic<pid_t> mainTid{0};
    std::atomic<RunLoop*> mainLoop{nullptr};
};

// Never destroyed: worker threads may still look loops up during exit.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

pid_t mainThreadId() {
    pid_t t = registry().mainTid.load();
    return t ? t : ::getpid();
}

thread_local RunLoop* t_loop = nullptr;

// Destroys the loop of a thread other than the main one when it exits.
struct LoopReaper {
    RunLoop* loop = nullptr;
    pid_t tid = 0;
    ~LoopReaper() {
        if (!loop) return;
        t_loop = nullptr;
        Registry& reg = registry();
        {
            std::lock_guard<std::mutex> lock(reg.m);
            if (tid == mainThreadId()) return; // became the main thread: keep it
            reg.loops.erase(tid);
        }
        delete loop;
    }
};

} // namespace
} // namespace detail

using namespace detail;

// ------------------------------------------------------------- the objects

struct Source::State : SourceRec {
    using SourceRec::SourceRec;
};
struct FdSource::State : FdRec {
    using FdRec::FdRec;
};
struct Timer::State : TimerRec {
    using TimerRec::TimerRec;
};
struct Observer::State : ObserverRec {
    using ObserverRec::ObserverRec;
};

namespace {
template <class Rec>
LoopRefs takeRefs(Rec& rec) {
    LoopRefs refs;
    std::swap(refs, rec.refs);
    return refs;
}
} // namespace

std::shared_ptr<Source> Source::create(std::function<void()> perform, int order) {
    struct Made : Source {};
    auto s = std::make_shared<Made>();
    s->state_ = std::make_shared<State>(std::move(perform), order);
    return s;
}

void Source::signal() {
    if (state_->valid.load()) state_->signalled.store(true, std::memory_order_release);
}

void Source::invalidate() {
    auto keep = weak_from_this().lock(); // removal may drop the loops' references
    LoopRefs refs;
    std::shared_ptr<std::function<void()>> drop; // a running callout keeps its own copy
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (!state_->valid) return;
        state_->valid = false;
        refs = takeRefs(*state_);
        drop.swap(state_->perform);
    }
    for (auto& [raw, weak] : refs.loops)
        if (auto core = weak.lock()) core->purgeSource(state_.get());
}

bool Source::isValid() const { return state_->valid.load(); }
int Source::order() const { return state_->order; }
Source::~Source() = default;

std::shared_ptr<FdSource> FdSource::create(int fd, uint32_t events, std::function<void(uint32_t)> callback) {
    struct Made : FdSource {};
    auto s = std::make_shared<Made>();
    s->state_ = std::make_shared<State>(fd, events, std::move(callback));
    return s;
}

int FdSource::fd() const { return state_->fd; }

void FdSource::setEvents(uint32_t events) {
    LoopRefs refs;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (!state_->valid) return;
        state_->events = events;
        refs = state_->refs;
    }
    for (auto& [raw, weak] : refs.loops)
        if (auto core = weak.lock()) core->rearmFd(state_.get());
}

void FdSource::invalidate() {
    auto keep = weak_from_this().lock();
    LoopRefs refs;
    std::shared_ptr<std::function<void(uint32_t)>> drop;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (!state_->valid) return;
        state_->valid = false;
        refs = takeRefs(*state_);
        drop.swap(state_->callback);
    }
    for (auto& [raw, weak] : refs.loops)
        if (auto core = weak.lock()) core->purgeFd(state_.get());
}

bool FdSource::isValid() const { return state_->valid.load(); }
FdSource::~FdSource() = default;

std::shared_ptr<Timer> Timer::create(Clock::time_point fireTime, Duration interval,
                                     std::function<void(Timer&)> callback, Duration tolerance) {
    struct Made : Timer {};
    auto t = std::make_shared<Made>();
    t->state_ = std::make_shared<State>(fireTime, interval, tolerance, std::move(callback));
    return t;
}

void Timer::setNextFireTime(Clock::time_point when) {
    CorePtr core;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (!state_->valid) return;
        state_->fireAt = when.time_since_epoch().count();
        ++state_->resets;
        core = state_->loop.lock();
    }
    // The loop's own thread recomputes its wait before sleeping.
    if (core && threadId() != core->tid) core->wakeUp();
}

Clock::time_point Timer::nextFireTime() const { return state_->fire(); }
Duration Timer::interval() const { return state_->interval; }

void Timer::invalidate() {
    auto keep = weak_from_this().lock();
    CorePtr core;
    std::shared_ptr<std::function<void(Timer&)>> drop;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (!state_->valid) return;
        state_->valid = false;
        core = state_->loop.lock();
        drop.swap(state_->callback);
    }
    if (core) core->purgeTimer(state_.get());
}

bool Timer::isValid() const { return state_->valid.load(); }
Timer::~Timer() = default;

std::shared_ptr<Observer> Observer::create(uint32_t activities, bool repeats, std::function<void(Activity)> callback,
                                           int order) {
    struct Made : Observer {};
    auto o = std::make_shared<Made>();
    o->state_ = std::make_shared<State>(activities, repeats, std::move(callback), order);
    return o;
}

void Observer::invalidate() {
    auto keep = weak_from_this().lock();
    LoopRefs refs;
    std::shared_ptr<std::function<void(Activity)>> drop;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (!state_->valid) return;
        state_->valid = false;
        refs = takeRefs(*state_);
        drop.swap(state_->callback);
    }
    for (auto& [raw, weak] : refs.loops)
        if (auto core = weak.lock()) core->purgeObserver(state_.get());
}

bool Observer::isValid() const { return state_->valid.load(); }
Observer::~Observer() = default;

// --------------------------------------------------------------- RunLoop

struct RunLoop::Impl {
    CorePtr core;
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::current() {
    if (t_loop) return *t_loop;
    const pid_t tid = threadId();
    Registry& reg = registry();
    RunLoop* loop;
    {
        std::lock_guard<std::mutex> lock(reg.m);
        auto it = reg.loops.find(tid);
        if (it != reg.loops.end()) {
            loop = it->second;
        } else {
            loop = new RunLoop();
            loop->impl_->core = Core::make(tid);
            reg.loops.emplace(tid, loop);
        }
    }
    t_loop = loop;
    if (tid != mainThreadId()) {
        thread_local LoopReaper reaper;
        reaper.loop = loop;
        reaper.tid = tid;
    }
    return *loop;
}

RunLoop& RunLoop::main() {
    Registry& reg = registry();
    if (RunLoop* cached = reg.mainLoop.load(std::memory_order_acquire)) return *cached;
    const pid_t tid = mainThreadId();
    RunLoop* loop;
    {
        std::lock_guard<std::mutex> lock(reg.m);
        auto it = reg.loops.find(tid);
        if (it != reg.loops.end()) {
            loop = it->second;
        } else {
            // The main thread's loop may be made by another thread first;
            // the main thread finds it by its id.
            loop = new RunLoop();
            loop->impl_->core = Core::make(tid);
            reg.loops.emplace(tid, loop);
        }
        if (tid == mainThreadId()) reg.mainLoop.store(loop, std::memory_order_release);
    }
    return *loop;
}

void RunLoop::setMainThread() {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.m);
    reg.mainTid.store(threadId());
    reg.mainLoop.store(nullptr);
}

bool RunLoop::isMainThread() { return threadId() == mainThreadId(); }
bool RunLoop::isMain() const { return impl_->core->tid == mainThreadId(); }

void RunLoop::addSource(const SourcePtr& s, const Mode& mode) {
    if (s) impl_->core->addSource(s, s->state_.get(), mode);
}
void RunLoop::removeSource(const SourcePtr& s, const Mode& mode) {
    if (s) impl_->core->removeSource(s->state_.get(), mode);
}
void RunLoop::addFdSource(const FdSourcePtr& s, const Mode& mode) {
    if (s) impl_->core->addFd(s, s->state_.get(), mode);
}
void RunLoop::removeFdSource(const FdSourcePtr& s, const Mode& mode) {
    if (s) impl_->core->removeFd(s->state_.get(), mode);
}
void RunLoop::addTimer(const TimerPtr& t, const Mode& mode) {
    if (t) impl_->core->addTimer(t, t->state_.get(), mode);
}
void RunLoop::removeTimer(const TimerPtr& t, const Mode& mode) {
    if (t) impl_->core->removeTimer(t->state_.get(), mode);
}
void RunLoop::addObserver(const ObserverPtr& o, const Mode& mode) {
    if (o) impl_->core->addObserver(o, o->state_.get(), mode);
}
void RunLoop::removeObserver(const ObserverPtr& o, const Mode& mode) {
    if (o) impl_->core->removeObserver(o->state_.get(), mode);
}
void RunLoop::markCommonMode(const Mode& mode) { impl_->core->markCommon(mode); }

void RunLoop::perform(std::function<void()> block, const Mode& mode) {
    if (block) impl_->core->perform(std::move(block), mode);
}

RunResult RunLoop::runInMode(const Mode& mode, Duration timeout, bool returnAfterSourceHandled) {
    auto deadline = addSaturated(Clock::now(), timeout);
    return impl_->core->run(mode, deadline, returnAfterSourceHandled, false, nullptr);
}

void RunLoop::run() {
    while (impl_->core->run(defaultModeName(), kNever, false, true, nullptr) != RunResult::Stopped) {
    }
}

bool RunLoop::runUntil(const std::function<bool()>& condition, Duration timeout) {
    if (condition()) return true;
    auto deadline = addSaturated(Clock::now(), timeout);
    impl_->core->run(defaultModeName(), deadline, false, false, &condition);
    return condition();
}

void RunLoop::stop() { impl_->core->stop(); }
void RunLoop::wakeUp() { impl_->core->wakeUp(); }
bool RunLoop::isWaiting() const { return impl_->core->waiting.load(); }
const Mode* RunLoop::currentMode() const { return impl_->core->current.load(); }

} // namespace tessel::runloop
