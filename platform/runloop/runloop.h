// Run loops: one per thread, created on first use, serving descriptor
// sources, signalled sources, timers and observers in named modes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessel::runloop {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;
using Mode = std::string;

// The mode a run loop runs in unless told otherwise.
extern const Mode kDefaultMode;
// Adding to kCommonModes adds to every mode marked common (the default
// mode is, and markCommonMode() adds more).
extern const Mode kCommonModes;

class RunLoop;

// A source the owner signals from any thread; the run loop then calls
// `perform` once on its own thread (several signals before it runs
// coalesce). Lower `order` runs first.
class Source : public std::enable_shared_from_this<Source> {
public:
    static std::shared_ptr<Source> create(std::function<void()> perform, int order = 0);
    void signal();              // thread-safe; does not wake the loop (RunLoop::wakeUp does)
    void invalidate();          // removes it from every run loop
    bool isValid() const;
    int order() const;
    virtual ~Source();

protected:
    Source() = default;
    struct State;
    std::shared_ptr<State> state_;
    friend class RunLoop;
};
using SourcePtr = std::shared_ptr<Source>;

// Readiness of a descriptor (a socket, pipe, eventfd or port).
enum class FdEvent : uint32_t { Readable = 1, Writable = 2 };
inline uint32_t operator|(FdEvent a, FdEvent b) { return uint32_t(a) | uint32_t(b); }

class FdSource : public std::enable_shared_from_this<FdSource> {
public:
    // `callback` gets the ready events (FdEvent bits; error and hang-up
    // are reported as Readable). The descriptor stays owned by the caller.
    static std::shared_ptr<FdSource> create(int fd, uint32_t events,
                                            std::function<void(uint32_t ready)> callback);
    int fd() const;
    void setEvents(uint32_t events); // change what is watched
    void invalidate();
    bool isValid() const;
    virtual ~FdSource();

protected:
    FdSource() = default;
    struct State;
    std::shared_ptr<State> state_;
    friend class RunLoop;
};
using FdSourcePtr = std::shared_ptr<FdSource>;

// A timer fires at its fire time and then every `interval` (zero: once).
// Fire times that were missed while the loop was busy are skipped, not
// delivered in a burst. A fired one-shot timer invalidates itself.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    static std::shared_ptr<Timer> create(Clock::time_point fireTime, Duration interval,
                                         std::function<void(Timer&)> callback,
                                         Duration tolerance = Duration::zero());
    void setNextFireTime(Clock::time_point when);
    Clock::time_point nextFireTime() const;
    Duration interval() const;
    void invalidate();
    bool isValid() const;
    virtual ~Timer();

protected:
    Timer() = default;
    struct State;
    std::shared_ptr<State> state_;
    friend class RunLoop;
};
using TimerPtr = std::shared_ptr<Timer>;

enum Activity : uint32_t {
    kEntry = 1u << 0,
    kBeforeTimers = 1u << 1,
    kBeforeSources = 1u << 2,
    kBeforeWaiting = 1u << 5,
    kAfterWaiting = 1u << 6,
    kExit = 1u << 7,
    kAllActivities = 0x0FFFFFFFu,
};

class Observer : public std::enable_shared_from_this<Observer> {
public:
    static std::shared_ptr<Observer> create(uint32_t activities, bool repeats,
                                            std::function<void(Activity)> callback,
                                            int order = 0);
    void invalidate();
    bool isValid() const;
    virtual ~Observer();

protected:
    Observer() = default;
    struct State;
    std::shared_ptr<State> state_;
    friend class RunLoop;
};
using ObserverPtr = std::shared_ptr<Observer>;

enum class RunResult { Finished, Stopped, TimedOut, HandledSource };

class RunLoop {
public:
    // The calling thread's run loop, made on first use.
    static RunLoop& current();
    // The run loop of the process's main thread (the thread that first
    // called main() or current() before any other, normally main()).
    static RunLoop& main();
    // Marks the calling thread as the main thread. Call early in main() of
    // a program whose first run-loop user might be another thread.
    static void setMainThread();
    // Whether the calling thread is the main thread, without making a run
    // loop for it.
    static bool isMainThread();
    bool isMain() const;

    void addSource(const SourcePtr&, const Mode& mode = kDefaultMode);
    void removeSource(const SourcePtr&, const Mode& mode = kDefaultMode);
    void addFdSource(const FdSourcePtr&, const Mode& mode = kDefaultMode);
    void removeFdSource(const FdSourcePtr&, const Mode& mode = kDefaultMode);
    void addTimer(const TimerPtr&, const Mode& mode = kDefaultMode);
    void removeTimer(const TimerPtr&, const Mode& mode = kDefaultMode);
    void addObserver(const ObserverPtr&, const Mode& mode = kDefaultMode);
    void removeObserver(const ObserverPtr&, const Mode& mode = kDefaultMode);
    void markCommonMode(const Mode& mode);

    // Queues a block to run once on this loop's thread, in `mode`, and
    // wakes the loop. Thread-safe.
    void perform(std::function<void()> block, const Mode& mode = kCommonModes);

    // Runs in `mode` until stopped, `timeout` passes, the mode has nothing
    // to serve (Finished), or—when `returnAfterSourceHandled`—one source ran.
    // Must be called on the loop's own thread; may nest.
    RunResult runInMode(const Mode& mode, Duration timeout, bool returnAfterSourceHandled = false);
    // Runs the default mode until stop() (it does not return merely
    // because nothing is attached).
    void run();
    // Runs the default mode until `condition` holds (checked after every
    // pass) or `timeout` passes; returns whether it holds. For tests.
    bool runUntil(const std::function<bool()>& condition, Duration timeout);

    // Makes the innermost run call return. Thread-safe.
    void stop();
    // Wakes the loop if it is waiting. Thread-safe.
    void wakeUp();
    bool isWaiting() const;
    const Mode* currentMode() const; // null when not running

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

private:
    RunLoop();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Objects that deliver their events on a run loop attach with this call;
// unscheduling stops delivery.
class RunLoopSchedulable {
public:
    virtual ~RunLoopSchedulable() = default;
    virtual void scheduleWithRunLoop(RunLoop& loop, const Mode& mode) = 0;
    virtual void unscheduleFromRunLoop(RunLoop& loop, const Mode& mode) = 0;
};

} // namespace tessel::runloop
