#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd.h"
#include "platform/dispatch/dispatch.h"
#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::dispatch;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& cond) { return tessel::testing::waitFor(cond, 30s); }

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

TEST(TimerSource, FiresInDeadlineOrderWithinLeewayNeverEarly) {
    auto q = Queue::create("test.timers");
    struct Fire {
        int id;
        TimePoint due, at;
    };
    std::vector<Fire> fires; // touched on q only
    std::vector<SourcePtr> sources;
    // A timer armed after its deadline fires at once, so the deadline order
    // is checked only when arming beat the first deadline.
    auto start = Clock::now() + 300ms;
    std::mt19937 rng(42);
    for (int i = 0; i < 40; ++i) {
        auto due = start + std::chrono::milliseconds(rng() % 200);
        auto leeway = std::chrono::milliseconds(rng() % 10);
        auto s = Source::createTimer(q);
        s->setTimer(due, Duration::zero(), leeway);
        s->setEventHandler([&fires, i, due, s = s.get()] {
            fires.push_back({i, due, Clock::now()});
            EXPECT_EQ(s->data(), 1u);
        });
        s->resume();
        sources.push_back(s);
    }
    const bool armedInTime = Clock::now() < start;
    ASSERT_TRUE(eventually([&] {
        size_t n = 0;
        q->sync([&] { n = fires.size(); });
        return n == 40;
    }));
    if (armedInTime)
        for (size_t i = 1; i < fires.size(); ++i) EXPECT_LE(fires[i - 1].due, fires[i].due);
    for (auto& f : fires) {
        EXPECT_GE(f.at, f.due) << "timer " << f.id << " fired early";
        EXPECT_LT(f.at - f.due, 5s); // lateness bound kept generous for loaded machines
    }
    for (auto& s : sources) s->cancel();
}

TEST(TimerSource, OverlappingLeewaysShareOneWakeUp) {
    auto q = Queue::create("test.coalesce");
    auto now = Clock::now();
    std::vector<std::pair<char, TimePoint>> fires;
    // A may wait until +80ms; B is due at +40ms with none: one wake-up
    // at +40ms serves both, A first.
    auto a = Source::createTimer(q), b = Source::createTimer(q);
    a->setTimer(now + 20ms, Duration::zero(), 60ms);
    b->setTimer(now + 40ms, Duration::zero(), Duration::zero());
    a->setEventHandler([&] { fires.emplace_back('a', Clock::now()); });
    b->setEventHandler([&] { fires.emplace_back('b', Clock::now()); });
    a->resume();
    b->resume();
    ASSERT_TRUE(eventually([&] {
        size_t n = 0;
        q->sync([&] { n = fires.size(); });
        return n == 2;
    }));
    EXPECT_EQ(fires[0].first, 'a');
    EXPECT_GE(fires[0].second, now + 40ms);
    EXPECT_GE(fires[1].second, now + 40ms);
}

TEST(TimerSource, RepeatsAndCountsFiresMissedWhileSuspended) {
    auto q = Queue::create("test.repeat");
    auto s = Source::createTimer(q);
    std::atomic<uintptr_t> total{0};
    std::atomic<int> calls{0};
    std::atomic<uintptr_t> biggest{0};
    s->setTimer(Clock::now(), 5ms, 1ms);
    s->setEventHandler([&] {
        total += s->data();
        biggest = std::max<uintptr_t>(biggest, s->data());
        ++calls;
    });
    s->activate();
    ASSERT_TRUE(eventually([&] { return calls >= 3; }));
    s->suspend();
    q->sync([] {}); // no handler runs past this point while suspended
    int callsBefore = calls;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(calls, callsBefore);
    s->resume();
    ASSERT_TRUE(eventually([&] { return calls > callsBefore; }));
    // The 60ms pause (about 12 slots) arrives as one call with a count.
    EXPECT_GE(biggest, 5u);
    // A handler already on its way may still run after cancel() returns;
    // none runs after the cancel handler, so the test waits for that one
    // before the handler's captures go.
    std::atomic<bool> cancelled{false};
    s->setCancelHandler([&] { cancelled = true; });
    s->cancel();
    ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
}

TEST(TimerSource, RearmingReplacesTheSchedule) {
    auto q = Queue::create("test.rearm");
    auto s = Source::createTimer(q);
    std::atomic<int> calls{0};
    s->setEventHandler([&] { ++calls; });
    s->setTimer(Clock::now() + 1h, Duration::zero());
    s->resume();
    auto soon = Clock::now() + 10ms;
    s->setTimer(soon, Duration::zero());
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    s->setTimer(kForever, Duration::zero()); // disarmed
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls, 1);
    s->cancel();
}

TEST(SourceCancel, HandlerNeverRunsAfterTheCancelHandler) {
    // Data sources fed from several threads, cancelled at random moments,
    // on serial and concurrent queues.
    auto serial = Queue::create("test.cancel.serial");
    auto concurrent = Queue::create("test.cancel.concurrent", QueueKind::Concurrent);
    constexpr int kSources = 300;
    std::atomic<int> violations{0}, cancelRuns{0}, events{0};
    struct Tracked {
        SourcePtr source;
        std::atomic<bool> cancelled{false};
        std::atomic<int> cancelCount{0};
        std::atomic<bool> inHandler{false};
    };
    std::vector<std::unique_ptr<Tracked>> all;
    for (int i = 0; i < kSources; ++i) {
        auto t = std::make_unique<Tracked>();
        t->source = Source::createDataAdd(i % 2 ? serial : concurrent);
        Tracked* raw = t.get();
        t->source->setEventHandler([raw, &violations, &events] {
            raw->inHandler = true;
            if (raw->cancelled) ++violations;
            ++events;
            if (events % 7 == 0) std::this_thread::yield();
            raw->inHandler = false;
        });
        t->source->setCancelHandler([raw, &violations, &cancelRuns] {
            if (raw->inHandler) ++violations;
            raw->cancelled = true;
            raw->cancelCount++;
            ++cancelRuns;
        });
        t->source->resume();
        all.push_back(std::move(t));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int f = 0; f < 4; ++f)
        feeders.emplace_back([&, f] {
            std::mt19937 rng(f);
            while (!stop) all[rng() % kSources]->source->mergeData(1);
        });
    std::thread canceller([&] {
        std::mt19937 rng(99);
        std::vector<int> order(kSources);
        for (int i = 0; i < kSources; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (int i : order) {
            all[i]->source->cancel();
            if (rng() % 4 == 0) std::this_thread::sleep_for(100us);
        }
    });
    canceller.join();
    stop = true;
    for (auto& t : feeders) t.join();
    ASSERT_TRUE(eventually([&] { return cancelRuns == kSources; }));
    std::this_thread::sleep_for(20ms);
    serial->sync([] {});
    concurrent->barrierSync([] {});
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(cancelRuns, kSources);
    for (auto& t : all) {
        EXPECT_EQ(t->cancelCount, 1);
        EXPECT_TRUE(t->source->isCancelled());
    }
    EXPECT_GT(events, 0);
}

TEST(SourceCancel, CancelHandlerWaitsForTheRunningHandler) {
    auto q = Queue::create("test.cancel.wait", QueueKind::Concurrent);
    auto s = Source::createDataOr(q);
    auto entered = Semaphore::create(0), proceed = Semaphore::create(0);
    std::atomic<bool> handlerDone{false}, orderOk{false}, cancelled{false};
    s->setEventHandler([&] {
        entered->signal();
        proceed->wait(timeFromNow(30s));
        handlerDone = true;
    });
    s->setCancelHandler([&] {
        orderOk = handlerDone.load();
        cancelled = true;
    });
    s->activate();
    s->mergeData(1);
    ASSERT_TRUE(entered->wait(timeFromNow(30s)));
    s->cancel();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(cancelled); // the handler still runs
    proceed->signal();
    ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
    EXPECT_TRUE(orderOk);
}

TEST(SourceCancel, FromInsideTheHandlerAndBeforeActivation) {
    auto q = Queue::create("test.cancel.self");
    auto s = Source::createDataAdd(q);
    std::atomic<int> events{0};
    std::atomic<bool> cancelled{false};
    s->setEventHandler([&, raw = s.get()] {
        ++events;
        raw->cancel();
        raw->mergeData(1); // ignored once cancelled
    });
    s->setCancelHandler([&] { cancelled = true; });
    s->resume();
    s->mergeData(2);
    ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
    q->sync([] {});
    EXPECT_EQ(events, 1);

    auto idle = Source::createDataAdd(q);
    std::atomic<bool> idleCancelled{false};
    idle->setEventHandler([] { ADD_FAILURE() << "never activated"; });
    idle->setCancelHandler([&] { idleCancelled = true; });
    idle->mergeData(1);
    idle->cancel();
    EXPECT_TRUE(eventually([&] { return idleCancelled.load(); }));
}

TEST(DataSource, CoalescesWhileSuspendedAndStartsSuspended) {
    auto q = Queue::create("test.data");
    struct Case {
        SourcePtr source;
        std::vector<uintptr_t> values;
        uintptr_t expected;
    };
    std::vector<Case> cases = {
        {Source::createDataAdd(q), {1, 2, 3, 0, 10}, 16},
        {Source::createDataOr(q), {1, 4, 4, 64}, 69},
    };
    for (auto& c : cases) {
        std::vector<uintptr_t> seen;
        std::atomic<bool> registered{false}, registeredFirst{true};
        c.source->setRegistrationHandler([&] { registered = true; });
        c.source->setEventHandler([&, s = c.source.get()] {
            if (!registered) registeredFirst = false;
            seen.push_back(s->data());
        });
        std::vector<std::thread> threads;
        for (auto v : c.values) threads.emplace_back([&, v] { c.source->mergeData(v); });
        for (auto& t : threads) t.join();
        q->sync([] {});
        EXPECT_TRUE(seen.empty()); // created suspended
        c.source->activate();
        c.source->activate(); // only the first counts
        ASSERT_TRUE(eventually([&] {
            bool got = false;
            q->sync([&] { got = !seen.empty(); });
            return got;
        }));
        q->sync([] {});
        EXPECT_EQ(seen, std::vector<uintptr_t>{c.expected});
        EXPECT_TRUE(registeredFirst);
        c.source->cancel();
        q->sync([] {});
    }
}

// An event whose handler is already queued when the source is suspended
// waits for resume(), and the events after it join it.
TEST(DataSource, AHandlerQueuedBeforeSuspendWaitsForResume) {
    auto q = Queue::create("test.data.suspend");
    auto s = Source::createDataAdd(q);
    std::atomic<int> calls{0};
    std::atomic<uintptr_t> seen{0};
    s->setEventHandler([&] {
        ++calls;
        seen += s->data();
    });
    s->activate();
    q->sync([] {});
    auto gate = Semaphore::create(0);
    q->async([&] { EXPECT_TRUE(gate->wait(timeFromNow(30s))); });
    s->mergeData(2); // its handler queues behind the gate
    s->suspend();
    gate->signal();
    q->sync([] {});
    EXPECT_EQ(calls, 0);
    s->mergeData(3);
    s->resume();
    ASSERT_TRUE(eventually([&] { return calls > 0; }));
    q->sync([] {});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 5u);
    std::atomic<bool> cancelled{false};
    s->setCancelHandler([&] { cancelled = true; });
    s->cancel();
    ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
}

TEST(SignalSource, EverySourceForTheSignalFires) {
    auto q = Queue::create("test.signal");
    std::atomic<uintptr_t> countA{0}, countB{0};
    auto a = Source::createSignal(SIGUSR1, q);
    auto b = Source::createSignal(SIGUSR1, Queue::global());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->handle(), uintptr_t(SIGUSR1));
    a->setEventHandler([&, s = a.get()] { countA += s->data(); });
    b->setEventHandler([&, s = b.get()] { countB += s->data(); });
    std::atomic<bool> registeredA{false}, registeredB{false};
    a->setRegistrationHandler([&] { registeredA = true; });
    b->setRegistrationHandler([&] { registeredB = true; });
    a->resume();
    b->resume();
    ASSERT_TRUE(eventually([&] { return registeredA && registeredB; }));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_TRUE(eventually([&] { return countA == 3 && countB == 3; }));

    std::atomic<int> cancels{0};
    a->setCancelHandler([&] { ++cancels; });
    b->setCancelHandler([&] { ++cancels; });
    a->cancel();
    b->cancel();
    ASSERT_TRUE(eventually([&] { return cancels == 2; }));
    struct sigaction now {};
    ::sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL); // given back once nobody watches
    EXPECT_EQ(Source::createSignal(SIGKILL, q), nullptr);
    EXPECT_EQ(Source::createSignal(0, q), nullptr);
}

TEST(ReadSource, ReportsBytesAvailableAndEndOfFile) {
    auto q = Queue::create("test.read");
    Pipe p;
    std::vector<uintptr_t> sizes;
    std::string received;
    std::atomic<bool> eof{false}, cancelled{false};
    auto s = Source::createRead(p.r.get(), q);
    s->setEventHandler([&, raw = s.get()] {
        sizes.push_back(raw->data());
        char buf[256];
        ssize_t n = ::read(p.r.get(), buf, sizeof buf);
        if (n > 0) received.append(buf, size_t(n));
        if (n == 0) {
            eof = true;
            raw->cancel();
        }
    });
    s->setCancelHandler([&] {
        p.r.reset(); // only now may the descriptor be closed
        cancelled = true;
    });
    s->resume();
    ASSERT_EQ(::write(p.w.get(), "hello", 5), 5);
    ASSERT_TRUE(eventually([&] {
        bool got = false;
        q->sync([&] { got = received == "hello"; });
        return got;
    }));
    ASSERT_EQ(::write(p.w.get(), "world!", 6), 6);
    p.w.reset();
    ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
    EXPECT_TRUE(eof);
    EXPECT_EQ(received, "helloworld!");
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes.front(), 5u);
    EXPECT_EQ(sizes.back(), 0u); // end of file
    EXPECT_EQ(Source::createRead(-1, q), nullptr);
}

// A caller that writes a request and waits for the answer before writing
// the next, as a caller of a routine does, so the source's events come back
// to back. Each round writes 1 to 3 bytes; the handler answers every read
// with one byte. Other blocks of the queue run between the rounds.
enum class Ending {
    CancelWhileIdle,
    CancelFromTheHandler,
    SuspendedWhileIdleThenCancel,
    QueueSuspendedWhileIdleThenCancel,
};

// With `overEpollSet`, the source watches a level-triggered epoll set
// holding the pipe (kReadEpollSet), which has no byte count to report.
struct BackToBack {
    static constexpr int kRounds = 300;
    const Ending ending;
    const bool overEpollSet;
    QueuePtr q = Queue::create("test.read.backtoback");
    Pipe in, out;
    UniqueFd epoll;
    SourcePtr s;
    std::atomic<int> inside{0}, violations{0}, handled{0}, cancels{0};
    std::vector<uint8_t> seen; // on q only
    size_t total = 0;

    explicit BackToBack(Ending e, bool overEpollSet = false) : ending(e), overEpollSet(overEpollSet) {
        if (overEpollSet) {
            epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
            epoll_event ev{};
            ev.events = EPOLLIN;
            EXPECT_EQ(::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, in.r.get(), &ev), 0);
            s = Source::createRead(epoll.get(), q, kReadEpollSet);
        } else {
            s = Source::createRead(in.r.get(), q);
        }
        for (int i = 0; i < kRounds; ++i) total += size_t(i % 3 + 1);
        s->setEventHandler([this, raw = s.get()] {
            if (!q->isCurrent() || inside.fetch_add(1) != 0 || cancels != 0) ++violations;
            const uintptr_t available = raw->data();
            uint8_t buf[16];
            ssize_t n = ::read(in.r.get(), buf, sizeof buf);
            ++handled; // before the answer, which lets the caller go on
            if (n > 0) {
                if (available != (this->overEpollSet ? 0 : uintptr_t(n))) ++violations;
                seen.insert(seen.end(), buf, buf + n);
                if (ending == Ending::CancelFromTheHandler && seen.size() == total) raw->cancel();
                if (::write(out.w.get(), "r", 1) != 1) ++violations;
            }
            inside.fetch_sub(1);
        });
        s->setCancelHandler([this] {
            if (!q->isCurrent() || inside != 0) ++violations;
            in.r.reset(); // only now may the descriptor be closed
            epoll.reset();
            ++cancels;
        });
        s->resume();
    }

    bool answered() {
        pollfd p{out.r.get(), POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        char c;
        return ::read(out.r.get(), &c, 1) == 1;
    }

    bool run() {
        uint8_t next = 0;
        for (int i = 0; i < kRounds; ++i) {
            uint8_t req[3];
            const size_t n = size_t(i % 3 + 1);
            for (size_t j = 0; j < n; ++j) req[j] = next++;
            if (i % 10 == 0)
                q->async([this] {
                    if (inside.fetch_add(1) != 0) ++violations;
                    inside.fetch_sub(1);
                });
            if (::write(in.w.get(), req, n) != ssize_t(n) || !answered()) return false;
        }
        return true;
    }
};

TEST(ReadSource, BackToBackEventsRunOnTheQueueInOrderAndEndOnce) {
    for (bool overEpollSet : {false, true}) {
        for (Ending ending : {Ending::CancelWhileIdle, Ending::CancelFromTheHandler,
                              Ending::SuspendedWhileIdleThenCancel, Ending::QueueSuspendedWhileIdleThenCancel}) {
            SCOPED_TRACE(std::to_string(int(ending)) + (overEpollSet ? " over an epoll set" : ""));
            BackToBack t(ending, overEpollSet);
            ASSERT_TRUE(t.run());
            const bool sourceSuspended = ending == Ending::SuspendedWhileIdleThenCancel;
            const bool suspends = sourceSuspended || ending == Ending::QueueSuspendedWhileIdleThenCancel;
            if (suspends) {
                if (sourceSuspended)
                    t.s->suspend();
                else
                    t.q->suspend();
                const int before = t.handled;
                ASSERT_EQ(::write(t.in.w.get(), "x", 1), 1);
                std::this_thread::sleep_for(20ms);
                EXPECT_EQ(t.handled, before) << "a handler ran while suspended";
                if (sourceSuspended)
                    t.s->resume();
                else
                    t.q->resume();
                ASSERT_TRUE(t.answered());
                t.total += 1;
            }
            if (ending != Ending::CancelFromTheHandler) t.s->cancel();
            ASSERT_TRUE(eventually([&] { return t.cancels == 1; }));
            // The number the cancel handler freed, reused at once, is no longer watched.
            Pipe reused;
            ASSERT_EQ(::write(reused.w.get(), "y", 1), 1);
            std::this_thread::sleep_for(20ms);
            t.q->sync([] {});
            EXPECT_EQ(t.violations, 0);
            EXPECT_EQ(t.cancels, 1);
            std::vector<uint8_t> want;
            for (size_t i = 0; i < t.total; ++i) want.push_back(uint8_t(i));
            if (suspends) want.back() = 'x'; // written while suspended
            t.q->sync([&] { EXPECT_EQ(t.seen, want); });
        }
    }
}

// More callers at once than threads may poll: every source is still
// served, whether polled or watched by the event thread.
TEST(ReadSource, ManyBackToBackSourcesAtOnceAreAllServed) {
    constexpr int kSources = 12;
    std::vector<std::unique_ptr<BackToBack>> all;
    for (int i = 0; i < kSources; ++i) all.push_back(std::make_unique<BackToBack>(Ending::CancelWhileIdle, i % 2 == 1));
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (auto& t : all) callers.emplace_back([&, raw = t.get()] { done += raw->run() ? 1 : 0; });
    for (auto& c : callers) c.join();
    EXPECT_EQ(done, kSources);
    for (auto& t : all) t->s->cancel();
    for (auto& t : all) {
        ASSERT_TRUE(eventually([&] { return t->cancels == 1; }));
        EXPECT_EQ(t->violations, 0);
        t->q->sync([&] { EXPECT_EQ(t->seen.size(), t->total); });
    }
}

TEST(WriteSource, FiresWithRoomAndStopsWhenSuspended) {
    auto q = Queue::create("test.write");
    Pipe p;
    std::atomic<int> calls{0};
    std::atomic<uintptr_t> room{0};
    auto s = Source::createWrite(p.w.get(), q);
    s->setEventHandler([&, raw = s.get()] {
        room = raw->data();
        if (++calls == 2) raw->suspend();
    });
    s->resume();
    ASSERT_TRUE(eventually([&] { return calls == 2; }));
    EXPECT_GT(room, 0u);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, 2);
    std::atomic<bool> cancelled{false};
    s->setCancelHandler([&] { cancelled = true; });
    s->cancel(); // cancel handlers run even for a suspended source
    EXPECT_TRUE(eventually([&] { return cancelled.load(); }));
}

TEST(ProcessSource, ReportsTheExitOfAChild) {
    auto q = Queue::create("test.process");
    Pipe hold; // the child exits once we close our end
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls after fork() in a threaded process.
        ::close(hold.w.get());
        ::fcntl(hold.r.get(), F_SETFL, 0);
        char c;
        while (::read(hold.r.get(), &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(3);
    }
    hold.r.reset();
    std::atomic<uintptr_t> data{0};
    auto s = Source::createProcess(child, kProcessExit, q);
    ASSERT_TRUE(s);
    s->setEventHandler([&, raw = s.get()] { data = raw->data(); });
    s->resume();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(data, 0u); // still alive
    hold.w.reset();
    ASSERT_TRUE(eventually([&] { return data != 0; }));
    EXPECT_EQ(data, uintptr_t(kProcessExit));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    s->cancel();
    EXPECT_EQ(Source::createProcess(0, kProcessExit, q), nullptr);
}

TEST(FileDeletionSource, ReportsTheUnlinkOfAFileStillOpenOnce) {
    auto q = Queue::create("test.file");
    const auto path = tessel::testing::testRoot() / "watched.log";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    std::atomic<int> fired{0};
    std::atomic<uintptr_t> data{0};
    std::atomic<bool> cancelled{false};
    auto s = Source::createFileDeletion(fd.get(), q);
    ASSERT_TRUE(s);
    s->setEventHandler([&, raw = s.get()] {
        data = raw->data();
        ++fired;
    });
    s->setCancelHandler([&] { cancelled = true; });
    s->resume();
    // Writing to it and changing its mode are not a deletion.
    ASSERT_EQ(::write(fd.get(), "line\n", 5), 5);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fired, 0);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return fired == 1; }));
    EXPECT_EQ(data, uintptr_t(kFileDeleted));
    ASSERT_EQ(::write(fd.get(), "more\n", 5), 5);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fired, 1);
    s->cancel();
    ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
    EXPECT_EQ(Source::createFileDeletion(-1, q), nullptr);
}
