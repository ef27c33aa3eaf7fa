// Queues, groups, semaphores and event sources.
//
// Work is submitted to queues as blocks. Serial queues run one block at a
// time in submission order; concurrent queues run blocks in parallel on the
// worker pool (sized to the cores). A queue may target another queue: its
// blocks then run as if submitted to the target (one at a time for a serial
// queue), which is how several queues share one serial context.
// The main queue runs its blocks on the main thread, from the main thread's
// run loop (or from dispatch::runMain()).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessel::dispatch {

using Block = std::function<void()>;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// Waiting for ever.
inline constexpr TimePoint kForever = TimePoint::max();
inline TimePoint timeFromNow(Duration d) { return Clock::now() + d; }

enum class QueueKind { Serial, Concurrent };
enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };

class Queue;
using QueuePtr = std::shared_ptr<Queue>;

class Queue : public std::enable_shared_from_this<Queue> {
public:
    // `target` defaults to the global queue of the default QoS.
    static QueuePtr create(std::string label, QueueKind kind = QueueKind::Serial,
                           QueuePtr target = nullptr);
    static QueuePtr main();
    static QueuePtr global(QoS qos = QoS::Default);
    // The queue whose block is running on this thread (innermost), or null.
    static QueuePtr current();

    const std::string& label() const;
    QueueKind kind() const;

    void async(Block block);
    // Runs `block` on the queue and waits for it. Calling sync on a serial
    // queue that the caller is already running on (directly or through a
    // target) would never return: it prints a message naming the queue and
    // aborts instead.
    void sync(const Block& block);
    // Runs `block` at once on this thread, as the queue, when the queue and
    // the queues it targets are idle and it does not end at the main queue;
    // otherwise returns false without running it. Never waits.
    bool trySync(const Block& block);
    void asyncAfter(Duration delay, Block block);
    void asyncAt(TimePoint when, Block block);
    // On a concurrent queue: waits for blocks already running, runs alone,
    // then lets later blocks run. On a serial queue: the same as async/sync.
    void barrierAsync(Block block);
    void barrierSync(const Block& block);
    // Calls `body(i)` for i in [0, iterations), in parallel where the queue
    // is concurrent, and returns when all have run.
    void apply(size_t iterations, const std::function<void(size_t)>& body);

    // Suspension counts: blocks already running finish, later ones wait
    // until resume() balances every suspend().
    void suspend();
    void resume();

    // Must be set before the queue first runs a block.
    void setTarget(QueuePtr target);
    QueuePtr target() const;

    // Context data keyed by address. getSpecific(key) on the current queue
    // walks the target chain, like a lookup from inside a block.
    void setSpecific(const void* key, std::shared_ptr<void> value);
    std::shared_ptr<void> specific(const void* key) const;
    static std::shared_ptr<void> currentSpecific(const void* key);

    // Whether the calling thread runs a block of this queue (directly or
    // through a queue that targets it).
    bool isCurrent() const;

    virtual ~Queue();

protected:
    Queue() = default;
};

// Serves the main queue (and the main run loop) for ever. For daemons
// whose main thread does nothing else.
[[noreturn]] void runMain();

class Group;
using GroupPtr = std::shared_ptr<Group>;

class Group {
public:
    static GroupPtr create();
    void enter();
    void leave(); // more leaves than enters aborts with a message
    void async(const QueuePtr& queue, Block block);
    // True when every entered block finished before `deadline`.
    bool wait(TimePoint deadline = kForever);
    // Runs `block` on `queue` once the group is empty (at once if it is).
    void notify(const QueuePtr& queue, Block block);
    virtual ~Group();

protected:
    Group() = default;
};

class Semaphore;
using SemaphorePtr = std::shared_ptr<Semaphore>;

class Semaphore {
public:
    static SemaphorePtr create(long value);
    // Returns true when a waiter was woken.
    bool signal();
    // True when decremented before `deadline`; false on time-out.
    bool wait(TimePoint deadline = kForever);
    virtual ~Semaphore();

protected:
    Semaphore() = default;
};

using OnceFlag = std::once_flag;
inline void once(OnceFlag& flag, const Block& block) { std::call_once(flag, block); }

enum class SourceType { Timer, Signal, Read, Write, Process, DataAdd, DataOr, FileDeletion };

// What a process source watches for.
enum ProcessEvent : unsigned long { kProcessExit = 0x80000000ul };
// What a file source reports: the file's last name is gone.
enum FileEvent : unsigned long { kFileDeleted = 0x1ul };
// What a read source may know of its descriptor.
enum ReadFlags : unsigned long {
    // An epoll set whose members are all level-triggered: a thread waiting
    // for it may use epoll_wait, which reports members without consuming
    // them, and whose wake-up is cheaper than that of poll() on the set.
    kReadEpollSet = 0x1ul,
};

class Source;
using SourcePtr = std::shared_ptr<Source>;

// Event sources start suspended: set handlers, then resume() (or
// activate()). The event handler runs on the source's queue; events that
// arrive while it runs or while the source is suspended coalesce, and
// data() tells how many (timer fires, signals), how much (bytes readable,
// room to write) or which (process events, or-ed data).
// After cancel() the event handler is never called again, and the cancel
// handler runs once on the queue, after any running event handler has
// returned; only then may a watched descriptor be closed.
class Source : public std::enable_shared_from_this<Source> {
public:
    static SourcePtr createTimer(QueuePtr queue);
    // Signals are taken from their default action for the whole process
    // while a source watches them.
    static SourcePtr createSignal(int signo, QueuePtr queue);
    static SourcePtr createRead(int fd, QueuePtr queue);
    // `flags`: ReadFlags.
    static SourcePtr createRead(int fd, QueuePtr queue, unsigned long flags);
    static SourcePtr createWrite(int fd, QueuePtr queue);
    static SourcePtr createProcess(pid_t pid, unsigned long events, QueuePtr queue);
    // The file open on `fd` losing its last name (unlinked, even while it
    // stays open): data() is kFileDeleted. Watched through inotify on the
    // descriptor; the caller keeps `fd` open until the cancel handler ran.
    static SourcePtr createFileDeletion(int fd, QueuePtr queue);
    // Sources the program triggers itself with mergeData().
    static SourcePtr createDataAdd(QueuePtr queue);
    static SourcePtr createDataOr(QueuePtr queue);

    SourceType type() const;
    // The signal number, descriptor or process id the source watches.
    uintptr_t handle() const;

    // Timer sources: first fire at `start`, then every `interval` (zero:
    // one shot), each within `leeway` after its due time.
    void setTimer(TimePoint start, Duration interval, Duration leeway = Duration::zero());

    void setEventHandler(Block handler);
    void setCancelHandler(Block handler);
    void setRegistrationHandler(Block handler);

    // Pending data of the event being handled (valid in the handler).
    uintptr_t data() const;
    // Data sources: adds or ors `value` into the pending data and fires.
    void mergeData(uintptr_t value);

    void activate(); // the first resume
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;

    virtual ~Source();

protected:
    Source() = default;
};

} // namespace tessel::dispatch
