#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::runloop;
using namespace std::chrono_literals;

namespace {

struct Pipe {
    UniqueFd r, w;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        r.reset(fds[0]);
        w.reset(fds[1]);
    }
};

} // namespace

// Every object a case makes is invalidated when it ends, so cases also run
// one after another in a single process on the same (main) loop.
class RunLoopTest : public ::testing::Test {
protected:
    template <class P>
    P track(P p) {
        cleanup_.push_back([p] { p->invalidate(); });
        return p;
    }
    // Keeps the default mode alive so run calls do not finish for want of work.
    TimerPtr keepAlive() {
        auto t = track(Timer::create(Clock::now() + 1h, 0ns, [](Timer&) {}));
        RunLoop::current().addTimer(t);
        return t;
    }
    void TearDown() override {
        for (auto& f : cleanup_) f();
        cleanup_.clear();
        RunLoop::current().runInMode(kDefaultMode, 0s); // leftover performs
    }

private:
    std::vector<std::function<void()>> cleanup_;
};
class RunLoopFds : public RunLoopTest {};
class RunLoopModes : public RunLoopTest {};
class RunLoopObservers : public RunLoopTest {};
class RunLoopRun : public RunLoopTest {};
class RunLoopSources : public RunLoopTest {};
class RunLoopThreads : public RunLoopTest {};
class RunLoopTimers : public RunLoopTest {};

TEST_F(RunLoopThreads, MainLoopIsTheMainThreadsLoop) {
    ASSERT_TRUE(RunLoop::isMainThread());
    RunLoop* fromOther = nullptr;
    bool otherIsMainThread = true;
    bool otherLoopIsMain = true;
    std::thread t([&] {
        fromOther = &RunLoop::main();
        otherIsMainThread = RunLoop::isMainThread();
        otherLoopIsMain = RunLoop::current().isMain();
    });
    t.join();
    EXPECT_EQ(fromOther, &RunLoop::current());
    EXPECT_EQ(&RunLoop::main(), &RunLoop::current());
    EXPECT_TRUE(RunLoop::main().isMain());
    EXPECT_FALSE(otherIsMainThread);
    EXPECT_FALSE(otherLoopIsMain);
}

TEST_F(RunLoopThreads, ObjectsOutliveTheLoopOfAThreadThatExited) {
    auto source = track(Source::create([] {}));
    auto timer = track(Timer::create(Clock::now() + 1h, 1s, [](Timer&) {}));
    Pipe p;
    auto fd = track(FdSource::create(p.r.get(), uint32_t(FdEvent::Readable), [](uint32_t) {}));
    std::thread t([&] {
        auto& loop = RunLoop::current();
        loop.addSource(source);
        loop.addTimer(timer);
        loop.addFdSource(fd);
        loop.runInMode(kDefaultMode, 0s);
    });
    t.join();
    // The loop died with its thread; these must not reach it.
    fd->setEvents(0);
    source->invalidate();
    timer->invalidate();
    fd->invalidate();
    EXPECT_FALSE(source->isValid());
}

TEST_F(RunLoopRun, EmptyModeFinishesAtOnceAndTimeoutReportsTimedOut) {
    auto& loop = RunLoop::current();
    EXPECT_EQ(loop.runInMode("NothingHere", 10s), RunResult::Finished);
    EXPECT_EQ(loop.runInMode(kCommonModes, 10s), RunResult::Finished);
    EXPECT_EQ(loop.currentMode(), nullptr);
    auto t = keepAlive();
    auto start = Clock::now();
    EXPECT_EQ(loop.runInMode(kDefaultMode, 30ms), RunResult::TimedOut);
    EXPECT_GE(Clock::now() - start, 30ms);
}

TEST_F(RunLoopRun, StopFromAnotherThreadEndsRun) {
    auto& loop = RunLoop::current();
    std::atomic<bool> sawWaiting{false};
    std::thread stopper([&] {
        // Stop only once the loop sleeps, so the wake-up path is what ends it.
        sawWaiting = tessel::testing::waitFor([&] { return loop.isWaiting(); }, 30s);
        loop.stop();
    });
    loop.run(); // nothing attached: run() still waits for stop()
    stopper.join();
    EXPECT_TRUE(sawWaiting);
    EXPECT_FALSE(loop.isWaiting());
}

// A stop that comes before the loop runs (another thread was quicker) ends
// the next run, and only that one.
TEST_F(RunLoopRun, StopBeforeRunEndsTheNextRun) {
    auto& loop = RunLoop::current();
    auto keep = keepAlive();
    std::thread stopper([&] { loop.stop(); });
    stopper.join();
    auto start = Clock::now();
    EXPECT_EQ(loop.runInMode(kDefaultMode, 10s), RunResult::Stopped);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(loop.runInMode(kDefaultMode, 20ms), RunResult::TimedOut);
}

TEST_F(RunLoopRun, StopEndsOnlyTheInnermostRun) {
    auto& loop = RunLoop::current();
    auto keep = keepAlive();
    std::vector<std::string> trace;
    auto inner = track(Source::create([&] {
        trace.push_back("inner-start");
        loop.perform([&] { loop.stop(); }, "Inner");
        EXPECT_EQ(loop.runInMode("Inner", 10s), RunResult::Stopped);
        EXPECT_EQ(*loop.currentMode(), kDefaultMode);
        trace.push_back("inner-done");
    }));
    loop.addSource(inner);
    inner->signal();
    EXPECT_EQ(loop.runInMode(kDefaultMode, 10s, true), RunResult::HandledSource);
    EXPECT_EQ(trace, (std::vector<std::string>{"inner-start", "inner-done"}));
}

TEST_F(RunLoopRun, RunUntilSeesAConditionSetByAnotherThread) {
    auto& loop = RunLoop::current();
    std::atomic<bool> flag{false};
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        flag = true; // no wake-up: runUntil must notice by itself
    });
    auto start = Clock::now();
    EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }, 10s));
    EXPECT_LT(Clock::now() - start, 5s); // noticed, not merely found at the deadline
    t.join();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
}

TEST_F(RunLoopSources, SignalledSourcesRunOnceEachInOrder) {
    auto& loop = RunLoop::current();
    std::vector<int> ran;
    std::vector<SourcePtr> sources;
    for (int order : {5, -3, 0, 5, 2}) {
        auto s = track(Source::create([&ran, order] { ran.push_back(order); }, order));
        loop.addSource(s);
        sources.push_back(s);
    }
    for (auto& s : sources) {
        s->signal();
        s->signal(); // coalesces
    }
    loop.runUntil([&] { return ran.size() >= 5; }, 5s);
    loop.runInMode(kDefaultMode, 0s);
    EXPECT_EQ(ran, (std::vector<int>{-3, 0, 2, 5, 5}));
}

TEST_F(RunLoopSources, ReturnAfterSourceHandledRunsOneSource) {
    auto& loop = RunLoop::current();
    int a = 0, b = 0;
    auto sa = track(Source::create([&] { ++a; }, 0));
    auto sb = track(Source::create([&] { ++b; }, 1));
    loop.addSource(sa);
    loop.addSource(sb);
    sa->signal();
    sb->signal();
    EXPECT_EQ(loop.runInMode(kDefaultMode, 5s, true), RunResult::HandledSource);
    EXPECT_EQ(a + b, 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(loop.runInMode(kDefaultMode, 5s, true), RunResult::HandledSource);
    EXPECT_EQ(b, 1);
}

TEST_F(RunLoopSources, SignalFromAnotherThreadThenWakeUp) {
    auto& loop = RunLoop::current();
    std::atomic<int> ran{0};
    auto s = track(Source::create([&] { ++ran; }));
    loop.addSource(s);
    std::thread t([&] {
        tessel::testing::waitFor([&] { return loop.isWaiting(); }, 30s);
        s->signal();
        loop.wakeUp();
    });
    EXPECT_EQ(loop.runInMode(kDefaultMode, 10s, true), RunResult::HandledSource);
    t.join();
    EXPECT_EQ(ran, 1);
}

TEST_F(RunLoopSources, InvalidatedSourceIsNotCalledAndLeavesTheMode) {
    auto& loop = RunLoop::current();
    int firstRan = 0, secondRan = 0;
    SourcePtr second;
    auto first = track(Source::create([&] {
        ++firstRan;
        second->invalidate(); // already collected for this pass
    }, 0));
    second = track(Source::create([&] { ++secondRan; }, 1));
    loop.addSource(first);
    loop.addSource(second);
    first->signal();
    second->signal();
    loop.runInMode(kDefaultMode, 0s);
    EXPECT_EQ(firstRan, 1);
    EXPECT_EQ(secondRan, 0);
    first->invalidate();
    EXPECT_EQ(loop.runInMode(kDefaultMode, 1s), RunResult::Finished); // nothing left
}

TEST_F(RunLoopSources, SourceInvalidatesItselfAndDropsItsCaptures) {
    auto& loop = RunLoop::current();
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    SourcePtr s;
    s = track(Source::create([&, token] {
        EXPECT_EQ(*token, 7);
        s->invalidate();
        EXPECT_EQ(*token, 7); // the running callout keeps its captures
    }));
    token.reset();
    loop.addSource(s);
    s->signal();
    loop.runInMode(kDefaultMode, 0s);
    EXPECT_FALSE(s->isValid());
    EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopModes, ItemsRunOnlyInTheirModes) {
    auto& loop = RunLoop::current();
    // Marking a mode common lasts for the loop's life: fresh names per run.
    static int run = 0;
    ++run;
    const Mode custom = "Custom" + std::to_string(run), later = "Later" + std::to_string(run);
    int inDefault = 0, inCustom = 0, inCommon = 0;
    auto sd = track(Source::create([&] { ++inDefault; }));
    auto sc = track(Source::create([&] { ++inCustom; }));
    auto sx = track(Source::create([&] { ++inCommon; }));
    loop.addSource(sd, kDefaultMode);
    loop.addSource(sc, custom);
    loop.addSource(sx, kCommonModes);
    for (auto* s : {&sd, &sc, &sx}) (*s)->signal();

    loop.runInMode(custom, 0s);
    EXPECT_EQ(inCustom, 1);
    EXPECT_EQ(inDefault, 0);
    EXPECT_EQ(inCommon, 0); // Custom is not common yet

    loop.markCommonMode(custom);
    loop.runInMode(custom, 0s);
    EXPECT_EQ(inCommon, 1);

    sx->signal();
    loop.runInMode(kDefaultMode, 0s);
    EXPECT_EQ(inDefault, 1);
    EXPECT_EQ(inCommon, 2);

    // A mode marked common after it was made, and one made after marking.
    loop.markCommonMode(later);
    sx->signal();
    loop.runInMode(later, 0s);
    EXPECT_EQ(inCommon, 3);

    loop.removeSource(sx, kCommonModes);
    sx->signal();
    loop.runInMode(kDefaultMode, 0s);
    loop.runInMode(custom, 0s);
    EXPECT_EQ(inCommon, 3);
}

// Timers of the common modes join a mode marked common after they were added.
TEST_F(RunLoopModes, CommonTimersJoinAModeMarkedCommonLater) {
    auto& loop = RunLoop::current();
    static int run = 0;
    const Mode mode = "MarkedLater" + std::to_string(++run);
    int fired = 0;
    auto t = track(Timer::create(Clock::now(), 0ns, [&](Timer&) { ++fired; }));
    loop.addTimer(t, kCommonModes);
    auto keep = track(Timer::create(Clock::now() + 1h, 0ns, [](Timer&) {}));
    loop.addTimer(keep, mode);
    loop.runInMode(mode, 0s);
    EXPECT_EQ(fired, 0);
    loop.markCommonMode(mode);
    loop.runInMode(mode, 0s);
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopModes, PerformRunsInItsModeOnly) {
    auto& loop = RunLoop::current();
    std::vector<std::string> ran;
    loop.perform([&] { ran.push_back("custom"); }, "Custom");
    loop.perform([&] { ran.push_back("default"); }, kDefaultMode);
    loop.perform([&] { ran.push_back("common"); });
    loop.runInMode(kDefaultMode, 0s);
    EXPECT_EQ(ran, (std::vector<std::string>{"default", "common"}));
    loop.runInMode("Custom", 0s);
    EXPECT_EQ(ran.back(), "custom");
}

TEST_F(RunLoopModes, PerformFromAnotherThreadWakesTheLoop) {
    auto& loop = RunLoop::current();
    auto keep = keepAlive();
    std::atomic<bool> ran{false};
    std::thread t([&] {
        tessel::testing::waitFor([&] { return loop.isWaiting(); }, 30s);
        loop.perform([&] {
            ran = true;
            loop.stop();
        });
    });
    EXPECT_EQ(loop.runInMode(kDefaultMode, 30s), RunResult::Stopped);
    t.join();
    EXPECT_TRUE(ran);
}

TEST_F(RunLoopModes, NestedRunInAnotherModeDoesNotServeTheOuterDescriptors) {
    auto& loop = RunLoop::current();
    Pipe p;
    int outerReads = 0;
    auto fd = track(FdSource::create(p.r.get(), uint32_t(FdEvent::Readable), [&](uint32_t) {
        ++outerReads;
        char buf[16];
        [[maybe_unused]] auto n = ::read(p.r.get(), buf, sizeof buf);
    }));
    loop.addFdSource(fd);
    std::vector<const Mode*> modesSeen;
    auto trigger = track(Source::create([&] {
        modesSeen.push_back(loop.currentMode());
        ASSERT_EQ(::write(p.w.get(), "x", 1), 1);
        auto keep = Timer::create(Clock::now() + 1h, 0ns, [](Timer&) {});
        loop.addTimer(keep, "Modal");
        loop.perform([&] { modesSeen.push_back(loop.currentMode()); }, "Modal");
        // The readable pipe is not part of "Modal": this must sleep, not spin.
        EXPECT_EQ(loop.runInMode("Modal", 50ms), RunResult::TimedOut);
        keep->invalidate();
        EXPECT_EQ(outerReads, 0);
    }));
    loop.addSource(trigger);
    trigger->signal();
    loop.runUntil([&] { return outerReads > 0; }, 5s);
    ASSERT_EQ(modesSeen.size(), 2u);
    EXPECT_EQ(*modesSeen[0], kDefaultMode);
    EXPECT_EQ(*modesSeen[1], "Modal");
    EXPECT_EQ(outerReads, 1);
}

TEST_F(RunLoopFds, ReadableWritableAndHangUp) {
    auto& loop = RunLoop::current();
    Pipe p;
    std::vector<uint32_t> readerEvents, writerEvents;
    auto reader = track(FdSource::create(p.r.get(), uint32_t(FdEvent::Readable), [&](uint32_t ev) {
        readerEvents.push_back(ev);
        char buf[64];
        [[maybe_unused]] auto n = ::read(p.r.get(), buf, sizeof buf);
    }));
    auto writer = track(FdSource::create(p.w.get(), uint32_t(FdEvent::Writable), [&](uint32_t ev) {
        writerEvents.push_back(ev);
    }));
    loop.addFdSource(reader);
    loop.addFdSource(writer);
    ASSERT_TRUE(loop.runUntil([&] { return !writerEvents.empty(); }, 5s));
    EXPECT_EQ(writerEvents[0], uint32_t(FdEvent::Writable));
    writer->setEvents(0); // an empty pipe stays writable: stop asking
    writerEvents.clear();
    ASSERT_EQ(::write(p.w.get(), "hello", 5), 5);
    ASSERT_TRUE(loop.runUntil([&] { return !readerEvents.empty(); }, 5s));
    EXPECT_EQ(readerEvents[0], uint32_t(FdEvent::Readable));
    EXPECT_TRUE(writerEvents.empty());

    readerEvents.clear();
    loop.removeFdSource(writer);
    p.w.reset(); // hang-up is reported as readable
    ASSERT_TRUE(loop.runUntil([&] { return !readerEvents.empty(); }, 5s));
    EXPECT_EQ(readerEvents[0], uint32_t(FdEvent::Readable));
    reader->invalidate();
}

// A writer waiting for room hears that the reader is gone, though the pipe
// never has room again.
TEST_F(RunLoopFds, AWriterOfAFullPipeHearsTheReaderGo) {
    auto& loop = RunLoop::current();
    Pipe p;
    char block[4096] = {};
    while (::write(p.w.get(), block, sizeof block) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    std::vector<uint32_t> writerEvents;
    auto writer = track(FdSource::create(p.w.get(), uint32_t(FdEvent::Writable),
                                         [&](uint32_t ev) { writerEvents.push_back(ev); }));
    loop.addFdSource(writer);
    EXPECT_EQ(loop.runInMode(kDefaultMode, 20ms), RunResult::TimedOut);
    EXPECT_TRUE(writerEvents.empty());
    p.r.reset();
    ASSERT_TRUE(loop.runUntil([&] { return !writerEvents.empty(); }, 10s));
    EXPECT_EQ(writerEvents[0], uint32_t(FdEvent::Writable));
    writer->invalidate();
}

TEST_F(RunLoopFds, TwoSourcesOnOneDescriptor) {
    auto& loop = RunLoop::current();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd a(fds[0]), b(fds[1]);
    int reads = 0, writes = 0;
    auto r = track(FdSource::create(a.get(), uint32_t(FdEvent::Readable), [&](uint32_t) {
        ++reads;
        char c;
        [[maybe_unused]] auto n = ::read(a.get(), &c, 1);
    }));
    FdSourcePtr w;
    w = track(FdSource::create(a.get(), uint32_t(FdEvent::Writable), [&](uint32_t) {
        ++writes;
        w->setEvents(0);
    }));
    loop.addFdSource(r);
    loop.addFdSource(w);
    ASSERT_EQ(::write(b.get(), "x", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return reads == 1 && writes == 1; }, 5s));
    r->invalidate();
    w->invalidate();
}

TEST_F(RunLoopFds, RegularFilesAreAlwaysReady) {
    auto& loop = RunLoop::current();
    auto path = tessel::testing::testRoot() / "plain";
    UniqueFd f(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(f.valid());
    int calls = 0;
    FdSourcePtr s;
    s = track(FdSource::create(f.get(), uint32_t(FdEvent::Readable), [&](uint32_t ev) {
        EXPECT_EQ(ev, uint32_t(FdEvent::Readable));
        if (++calls == 3) s->invalidate();
    }));
    loop.addFdSource(s);
    auto keep = keepAlive();
    // Served without sleeping: the run must not need its time-out.
    EXPECT_EQ(loop.runInMode(kDefaultMode, 60s, true), RunResult::HandledSource);
    EXPECT_EQ(loop.runInMode(kDefaultMode, 60s, true), RunResult::HandledSource);
    EXPECT_EQ(loop.runInMode(kDefaultMode, 60s, true), RunResult::HandledSource);
    EXPECT_EQ(calls, 3);
    keep->invalidate();
    EXPECT_EQ(loop.runInMode(kDefaultMode, 1s), RunResult::Finished);
}

TEST_F(RunLoopTimers, FireInOrderNeverEarly) {
    auto& loop = RunLoop::current();
    struct Fire {
        int id;
        Clock::time_point due, at;
    };
    std::vector<Fire> fires;
    auto base = Clock::now() + 20ms;
    std::vector<TimerPtr> timers;
    const int offsetsMs[] = {30, 0, 50, 10, 40, 20};
    for (int i = 0; i < 6; ++i) {
        auto due = base + std::chrono::milliseconds(offsetsMs[i]);
        auto t = track(Timer::create(due, 0ns, [&fires, i, due](Timer&) { fires.push_back({i, due, Clock::now()}); }));
        loop.addTimer(t);
        timers.push_back(t);
    }
    EXPECT_EQ(loop.runInMode(kDefaultMode, 10s), RunResult::Finished); // one-shots leave
    ASSERT_EQ(fires.size(), 6u);
    std::vector<int> order;
    for (auto& f : fires) {
        order.push_back(f.id);
        EXPECT_GE(f.at, f.due);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 0, 4, 2}));
    for (auto& t : timers) EXPECT_FALSE(t->isValid());
}

TEST_F(RunLoopTimers, RepeatingTimerSkipsMissedFires) {
    auto& loop = RunLoop::current();
    std::vector<Clock::time_point> fires;
    auto start = Clock::now() + 10ms;
    auto t = track(Timer::create(start, 20ms, [&](Timer& self) {
        fires.push_back(Clock::now());
        if (fires.size() == 1) std::this_thread::sleep_for(110ms); // misses about five slots
        if (fires.size() == 3) self.invalidate();
    }));
    loop.addTimer(t);
    EXPECT_EQ(loop.runInMode(kDefaultMode, 10s), RunResult::Finished);
    ASSERT_EQ(fires.size(), 3u);
    // After the stall it fires once, at the next slot on the original grid
    // (+120ms at the earliest), then at the slot after: a burst of missed
    // fires would put the third right after the second.
    EXPECT_GE(fires[1], start + 120ms);
    EXPECT_GE(fires[2], start + 140ms);
}

TEST_F(RunLoopTimers, ToleranceLetsTimersFireTogether) {
    auto& loop = RunLoop::current();
    auto now = Clock::now();
    std::vector<std::pair<int, Clock::time_point>> fires;
    // Due at +20ms and +40ms; the first tolerates 60ms, so one wake-up
    // at +40ms serves both, first one first.
    auto a = track(Timer::create(now + 20ms, 0ns, [&](Timer&) { fires.emplace_back(0, Clock::now()); }, 60ms));
    auto b = track(Timer::create(now + 40ms, 0ns, [&](Timer&) { fires.emplace_back(1, Clock::now()); }));
    loop.addTimer(a);
    loop.addTimer(b);
    loop.runInMode(kDefaultMode, 10s);
    ASSERT_EQ(fires.size(), 2u);
    EXPECT_EQ(fires[0].first, 0);
    EXPECT_GE(fires[0].second, now + 40ms);
    EXPECT_GE(fires[1].second, now + 40ms);
}

TEST_F(RunLoopTimers, CallbackMayRearmAOneShotAndOthersMayMoveIt) {
    auto& loop = RunLoop::current();
    int fired = 0;
    auto t = track(Timer::create(Clock::now(), 0ns, [&](Timer& self) {
        if (++fired < 3) self.setNextFireTime(Clock::now() + 5ms);
    }));
    loop.addTimer(t);
    EXPECT_EQ(loop.runInMode(kDefaultMode, 10s), RunResult::Finished);
    EXPECT_EQ(fired, 3);

    // Moved earlier from another thread while the loop sleeps for it.
    std::atomic<bool> ran{false};
    auto late = track(Timer::create(Clock::now() + 1h, 0ns, [&](Timer&) { ran = true; }));
    loop.addTimer(late);
    std::thread mover([&] {
        tessel::testing::waitFor([&] { return loop.isWaiting(); }, 30s);
        late->setNextFireTime(Clock::now());
    });
    EXPECT_EQ(loop.runInMode(kDefaultMode, 30s), RunResult::Finished);
    mover.join();
    EXPECT_TRUE(ran);
}

// A due timer that an earlier timer's callback moves waits for its new time.
TEST_F(RunLoopTimers, ADueTimerMovedByAnEarlierCallbackWaits) {
    auto& loop = RunLoop::current();
    auto keep = keepAlive();
    const auto now = Clock::now();
    int secondFired = 0;
    auto second = track(Timer::create(now - 1ms, 0ns, [&](Timer&) { ++secondFired; }));
    auto first = track(Timer::create(now - 2ms, 0ns, [&](Timer&) { second->setNextFireTime(Clock::now() + 1h); }));
    loop.addTimer(first);
    loop.addTimer(second);
    loop.runInMode(kDefaultMode, 0s);
    EXPECT_FALSE(first->isValid()); // fired
    EXPECT_EQ(secondFired, 0);
    EXPECT_TRUE(second->isValid());
    EXPECT_GT(second->nextFireTime(), Clock::now() + 30min);
}

TEST_F(RunLoopThreads, InvalidateFromOtherThreadsWhileEverythingFires) {
    auto& loop = RunLoop::current();
    auto keep = keepAlive();
    std::atomic<int> calls{0};
    std::vector<std::function<void()>> invalidators;
    std::vector<SourcePtr> sources;
    for (int i = 0; i < 100; ++i) {
        auto t = track(Timer::create(Clock::now(), 100us, [&calls](Timer&) { ++calls; }));
        loop.addTimer(t);
        invalidators.push_back([t] { t->invalidate(); });
        auto s = track(Source::create([&calls] { ++calls; }, i % 7));
        loop.addSource(s, kCommonModes);
        sources.push_back(s);
        invalidators.push_back([s] { s->invalidate(); });
    }
    std::vector<Pipe> pipes(20);
    for (auto& p : pipes) {
        ASSERT_EQ(::write(p.w.get(), "x", 1), 1); // stays readable: never drained
        auto f = track(FdSource::create(p.r.get(), uint32_t(FdEvent::Readable), [&calls](uint32_t) { ++calls; }));
        loop.addFdSource(f);
        invalidators.push_back([f] { f->invalidate(); });
    }
    for (int i = 0; i < 20; ++i) {
        auto o = track(Observer::create(kAllActivities, true, [&calls](Activity) { ++calls; }, i));
        loop.addObserver(o);
        invalidators.push_back([o] { o->invalidate(); });
    }
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done) {
            for (auto& s : sources) s->signal();
            loop.wakeUp();
            std::this_thread::yield();
        }
    });
    std::thread killer([&] {
        std::mt19937 rng(7);
        std::shuffle(invalidators.begin(), invalidators.end(), rng);
        for (size_t i = 0; i < invalidators.size(); ++i) {
            invalidators[i]();
            if (i % 8 == 0) std::this_thread::sleep_for(200us);
        }
        done = true;
    });
    loop.runUntil([&] { return done.load(); }, 60s);
    killer.join();
    signaller.join();
    loop.runInMode(kDefaultMode, 0s);
    int settled = calls;
    loop.runInMode(kDefaultMode, 20ms);
    EXPECT_EQ(calls, settled); // nothing invalidated calls out again
    EXPECT_GT(settled, 0);
}

TEST_F(RunLoopObservers, ActivitiesOfAPassInOrder) {
    auto& loop = RunLoop::current();
    std::vector<uint32_t> seen;
    auto obs = track(Observer::create(kAllActivities, true, [&](Activity a) { seen.push_back(a); }));
    loop.addObserver(obs);
    auto t = track(Timer::create(Clock::now() + 10ms, 0ns, [&](Timer&) { seen.push_back(0); }));
    loop.addTimer(t);
    loop.runInMode(kDefaultMode, 10s);
    std::vector<uint32_t> want = {kEntry, kBeforeTimers, kBeforeSources, kBeforeWaiting, 0, kAfterWaiting, kExit};
    // A spurious early wake-up may add passes; the first and last match.
    ASSERT_GE(seen.size(), want.size());
    EXPECT_EQ(std::vector<uint32_t>(seen.begin(), seen.begin() + 4),
              std::vector<uint32_t>(want.begin(), want.begin() + 4));
    EXPECT_EQ(std::vector<uint32_t>(seen.end() - 3, seen.end()), std::vector<uint32_t>(want.end() - 3, want.end()));
    obs->invalidate();
}

TEST_F(RunLoopObservers, OneShotAndOrderedObservers) {
    auto& loop = RunLoop::current();
    auto keep = keepAlive();
    std::vector<std::string> seen;
    auto once = track(Observer::create(kBeforeWaiting, false, [&](Activity) { seen.push_back("once"); }, 0));
    auto late = track(Observer::create(kEntry, true, [&](Activity) { seen.push_back("late"); }, 10));
    auto early = track(Observer::create(kEntry, true, [&](Activity) { seen.push_back("early"); }, -10));
    loop.addObserver(once);
    loop.addObserver(late);
    loop.addObserver(early);
    loop.runInMode(kDefaultMode, 30ms);
    loop.runInMode(kDefaultMode, 30ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"early", "late", "once", "early", "late"}));
    EXPECT_FALSE(once->isValid());
}
