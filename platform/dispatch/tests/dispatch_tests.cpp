/*
 * Runs queues, groups, semaphores, timers and the main run loop on real threads and checks order,
 * exclusion, thread identity and misuse aborts. Blocks mostly capture the test's locals by
 * reference, so tests drain their work with a sync, a barrier, a group wait or the run loop before
 * they read plain variables or return. Long timeouts bound a hang and turn it into a failure,
 * while short sleeps give a wrong early start time to show. Work for the main queue advances only
 * while the test's own thread runs the main run loop, and the death tests run their statements in
 * a child process.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::dispatch;
using namespace std::chrono_literals;

namespace {

// Counts blocks inside a region and remembers the most seen at once.
struct Exclusivity {
    // Atomic because an overlap, the very thing looked for, means two threads change it at once.
    std::atomic<int> inside{0};
    // High-water mark that never falls, so a brief overlap is still visible at the end: two blocks
    // inside together leave it at 2 after both have left.
    std::atomic<int> most{0};
    void enter() {
        int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads `seen`, so the loop ends once another thread has stored a mark
        // at least as high. With now = 2 and seen = 1, losing to a thread that stored 3 makes seen
        // 3 and leaves the higher mark alone.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield(); // widen the window for an overlap
    }
    void leave() { --inside; }
};

// Asks the kernel for the thread id, a plain integer that blocks can store in an atomic and the
// test can compare across threads.
pid_t tid() { return pid_t(::syscall(SYS_gettid)); }

// Must be called on the main thread, because main-queue blocks run only while this loop serves
// them; waiting there in another way would leave them pending. Callers check the result so that a
// timeout is reported.
bool runMainUntil(const std::function<bool()>& cond) {
    return runloop::RunLoop::main().runUntil(cond, std::chrono::seconds(30));
}

} // namespace

TEST(SerialQueue, KeepsOrderUnderManyProducers) {
    auto q = Queue::create("test.order");
    constexpr int kProducers = 8, kEach = 2000;
    // Number of the last block run for each producer. Starting at -1 makes block 0 the expected
    // first, since 0 - 1 is -1. Plain ints are enough because blocks of one serial queue write
    // them and the test reads them after the final sync.
    std::vector<int> last(kProducers, -1);
    bool inOrder = true;
    Exclusivity ex;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                q->async([&, p, i] {
                    ex.enter();
                    // Order is defined only within one producer; blocks of different producers may
                    // interleave freely, so each is compared with its own predecessor.
                    if (last[p] != i - 1) inOrder = false;
                    last[p] = i;
                    ex.leave();
                });
        });
    for (auto& t : producers) t.join();
    // All producers have been joined, so this empty block queues behind all 16,000 others and
    // returns after the last of them.
    q->sync([] {});
    EXPECT_TRUE(inOrder);
    // Exactly 1 also shows that blocks ran at all, as 0 would mean that none entered.
    EXPECT_EQ(ex.most, 1);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(last[p], kEach - 1);
}

TEST(SerialQueue, QueuesTargetingOneSerialQueueAreExclusive) {
    auto target = Queue::create("test.target");
    // A concurrent queue over a serial target loses its parallelism: its blocks must exclude each
    // other as well as those of its serial siblings.
    auto concurrentChild = Queue::create("test.child.concurrent", QueueKind::Concurrent, target);
    std::vector<QueuePtr> children;
    for (int i = 0; i < 4; ++i) children.push_back(Queue::create("test.child." + std::to_string(i),
                                                                  QueueKind::Serial, target));
    children.push_back(concurrentChild);
    Exclusivity ex;
    std::atomic<int> wrongContext{0};
    auto group = Group::create();
    for (int round = 0; round < 300; ++round)
        for (auto& c : children)
            group->async(c, [&, c] {
                ex.enter();
                // isCurrent() holds for the block's own queue and for the target above it, while
                // Queue::current() names only the queue the block was submitted to.
                if (!c->isCurrent() || !target->isCurrent() || Queue::current() != c) ++wrongContext;
                ex.leave();
            });
    // Blocks put straight on the target compete with the 1,500 that arrive through the five
    // children, and must not overlap them either.
    for (int i = 0; i < 300; ++i) group->async(target, [&] {
            ex.enter();
            ex.leave();
        });
    ASSERT_TRUE(group->wait(timeFromNow(60s)));
    EXPECT_EQ(ex.most, 1);
    EXPECT_EQ(wrongContext, 0);
    EXPECT_EQ(children[0]->target(), target);
}

TEST(SerialQueue, SetTargetRefusesACycle) {
    auto a = Queue::create("test.a");
    auto b = Queue::create("test.b", QueueKind::Serial, a);
    // b already targets a, so accepting this would make the chain a, b, a without end. The call is
    // refused without an abort and a keeps the target it was created with.
    a->setTarget(b);
    EXPECT_EQ(a->target(), Queue::global());
    std::atomic<bool> ran{false};
    // A block still gets through b and a to the root, so the refused call left the chain working.
    b->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

namespace {

// Puts on `q`, in `g`, two blocks that each wait for the other, so that only
// parallel execution finishes them; `between` runs after the first is
// queued. Each that saw the other adds one to `ok`.
void asyncWaitingPair(const QueuePtr& q, const GroupPtr& g, std::atomic<int>& ok,
                      const std::function<void()>& between = {}) {
    // The blocks copy these pointers because this function returns before they need to have run.
    // `ok` is held by reference, so the caller must keep it alive until the group is done.
    auto a = Semaphore::create(0), b = Semaphore::create(0);
    g->async(q, [a, b, &ok] {
        a->signal();
        // Each block signals before it waits; the other way round both would wait for ever. Run
        // one after the other, the first would time out after 30 s and the second would find its
        // signal already there, leaving `ok` at 1 instead of 2.
        if (b->wait(timeFromNow(30s))) ++ok;
    });
    if (between) between();
    g->async(q, [a, b, &ok] {
        b->signal();
        if (a->wait(timeFromNow(30s))) ++ok;
    });
}

} // namespace

TEST(ConcurrentQueue, RunsBlocksInParallel) {
    auto q = Queue::create("test.parallel", QueueKind::Concurrent);
    std::atomic<int> ok{0};
    auto g = Group::create();
    asyncWaitingPair(q, g, ok);
    ASSERT_TRUE(g->wait(timeFromNow(60s)));
    EXPECT_EQ(ok, 2);
}

// Tiny blocks make a concurrent queue keep one drainer; blocks that wait for
// each other must still run side by side after them, and while more tiny
// ones keep coming, and every tiny one runs once.
TEST(ConcurrentQueue, BlocksThatWaitForEachOtherRunInParallelAfterAndAmongTinyOnes) {
    // The first case is the plain pair with no tiny blocks. The last has 4 producers with 5,000
    // before and 5,000 during, so 40,000 tiny blocks must be counted at its end.
    const struct {
        int producers;
        int tinyBefore;  // per producer, waited for before the pair
        int tinyDuring;  // per producer, added while the pair runs
    } cases[] = {{1, 0, 0}, {1, 20000, 0}, {4, 5000, 0}, {1, 20000, 20000}, {4, 5000, 5000}};
    for (const auto& c : cases) {
        auto q = Queue::create("test.tiny-then-waiting", QueueKind::Concurrent);
        std::atomic<int> tiny{0};
        // Returns threads that are still running, and the caller must join them. `each` is copied
        // into them because the parameter is gone once this returns, while `c`, `q` and `tiny`
        // outlive the threads.
        auto feed = [&](int each) {
            std::vector<std::thread> producers;
            for (int p = 0; p < c.producers; ++p)
                producers.emplace_back([&, each] {
                    for (int i = 0; i < each; ++i) q->async([&] { tiny.fetch_add(1, std::memory_order_relaxed); });
                });
            return producers;
        };
        for (auto& t : feed(c.tinyBefore)) t.join();
        // The joins above put all tiny blocks in the queue first, and the barrier returns after
        // they finish, so the count is exact although the increments are relaxed.
        q->barrierSync([] {});
        EXPECT_EQ(tiny.load(), c.producers * c.tinyBefore);

        std::atomic<int> ok{0};
        auto g = Group::create();
        std::vector<std::thread> during;
        // The feeding threads start after the first waiting block is queued and before the second,
        // so the second has to get started amid a stream of tiny ones.
        asyncWaitingPair(q, g, ok, [&] { during = feed(c.tinyDuring); });
        for (auto& t : during) t.join();
        ASSERT_TRUE(g->wait(timeFromNow(60s))) << c.producers << " " << c.tinyBefore << " " << c.tinyDuring;
        EXPECT_EQ(ok, 2) << c.producers << " " << c.tinyBefore << " " << c.tinyDuring;
        // The group covers only the waiting pair; this barrier is what waits for the tiny blocks
        // still queued.
        q->barrierSync([] {});
        EXPECT_EQ(tiny.load(), c.producers * (c.tinyBefore + c.tinyDuring));
    }
}

// A block that waits in a system call, unknown to the pool (a tool's exit,
// a read), does not keep a later block of its concurrent queue from
// starting: here the later block is the one it waits for. Both on a fresh
// queue and on one whose blocks have been timed as waiting ones.
TEST(ConcurrentQueue, ABlockWaitingInASystemCallLetsTheNextStart) {
    auto q = Queue::create("test.syscall-wait", QueueKind::Concurrent);
    // Round 0 meets a fresh queue; rounds 1 and 2 reuse it after its blocks have spent time
    // waiting.
    for (int round = 0; round < 3; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::atomic<bool> started{false}, read{false}, done{false};
        q->async([&] {
            started = true;
            pollfd p{fds[0], POLLIN, 0};
            // The 20 s limit is shorter than the test's 30 s deadline, so if the writer never
            // starts this block ends by itself, with `read` still false, before the pipe and the
            // locals go away.
            if (::poll(&p, 1, 20000) == 1) {
                char c;
                read = ::read(fds[0], &c, 1) == 1;
            }
            // Set last and on both paths, since the block must not touch the locals after the test
            // has seen it.
            done = true;
        });
        while (!started) std::this_thread::sleep_for(1ms);
        // Queued once the first block has started, whether or not it has reached poll(). The byte
        // stays in the pipe, so a write that comes first is not missed.
        q->async([&] { (void)!::write(fds[1], "x", 1); });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(read) << "round " << round;
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// A producer that stops now and then (the drain waits for it a while, then
// goes idle) loses no block and keeps its order.
TEST(SerialQueue, AProducerThatPausesKeepsOrderAndLosesNothing) {
    auto q = Queue::create("test.pausing-producer");
    int next = 0;
    bool inOrder = true;
    int i = 0;
    // Six runs of 500 blocks, 3,000 in all, with a pause after each 50th block. The lengths differ
    // so that the next block can find the drain at different stages, and the last run returns to
    // no pauses.
    for (auto pause : {0us, 2us, 30us, 80us, 300us, 0us}) {
        for (int k = 0; k < 500; ++k, ++i) {
            q->async([&, i] {
                if (next != i) inOrder = false;
                // Following the block that ran, not the one expected, keeps the check going after
                // a mismatch. Losing the very last block triggers no mismatch, but leaves `next`
                // below the final count of 3,000.
                next = i + 1;
            });
            if (k % 50 == 49 && pause > 0us) std::this_thread::sleep_for(pause);
        }
    }
    q->sync([] {});
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, i);
}

TEST(ConcurrentQueue, BarrierRunsAloneBetweenEarlierAndLaterBlocks) {
    auto q = Queue::create("test.barrier", QueueKind::Concurrent);
    std::atomic<int> running{0}, before{0}, after{0};
    std::atomic<bool> barrierAlone{true}, laterStartedEarly{false};
    std::atomic<bool> barrierDone{false};
    for (int i = 0; i < 50; ++i) q->async([&] {
            ++running;
            // Keeps the earlier blocks running long enough for the barrier to be queued behind
            // unfinished work.
            std::this_thread::sleep_for(1ms);
            ++before;
            --running;
        });
    q->barrierAsync([&] {
        // The barrier may start only when all 50 earlier blocks are done; the second look, after
        // the sleep, catches a later block that slipped in while it ran.
        if (running != 0 || before != 50) barrierAlone = false;
        std::this_thread::sleep_for(5ms);
        if (running != 0) barrierAlone = false;
        barrierDone = true;
    });
    for (int i = 0; i < 50; ++i) q->async([&] {
            ++running;
            // Catches a later block that starts and ends between the barrier's two looks at
            // `running`.
            if (!barrierDone) laterStartedEarly = true;
            ++after;
            --running;
        });
    int seen = 0;
    // As a barrier it waits for the 50 later blocks too, so it must read 50. `seen` can be a plain
    // int because the call returns after the block has run.
    q->barrierSync([&] { seen = after; });
    EXPECT_TRUE(barrierAlone);
    EXPECT_FALSE(laterStartedEarly);
    EXPECT_EQ(seen, 50);
}

TEST(Sync, RunsAfterEarlierBlocksAndSeesTheirEffects) {
    auto q = Queue::create("test.sync");
    std::vector<int> log;
    for (int i = 0; i < 100; ++i) q->async([&, i] { log.push_back(i); });
    size_t seen = 0;
    QueuePtr inside;
    q->sync([&] {
        seen = log.size();
        inside = Queue::current();
    });
    EXPECT_EQ(seen, 100u);
    EXPECT_EQ(inside, q);
    // The calling thread is on no queue again once sync returns, even if the block ran on that
    // very thread.
    EXPECT_EQ(Queue::current(), nullptr);
}

// trySync runs a block here only when nothing else could be running on
// the queue or the queues above it, and never waits.
TEST(Sync, TrySyncRunsHereOnlyOnAnIdleQueue) {
    // The state the queue, or a queue above it, is put in before the attempt. Inside and
    // InsideOther instead say from which block the attempt is made.
    enum class Busy { Idle, Running, Waiting, Suspended, TargetSuspended, TargetRunning, Main, Inside, InsideOther };
    struct Case {
        const char* name;
        QueueKind kind;
        Busy busy;
        bool runs;
    };
    const Case cases[] = {
        {"idle serial", QueueKind::Serial, Busy::Idle, true},
        {"idle concurrent", QueueKind::Concurrent, Busy::Idle, true},
        {"serial running a block", QueueKind::Serial, Busy::Running, false},
        {"serial with a block waiting", QueueKind::Serial, Busy::Waiting, false},
        {"concurrent with a block waiting", QueueKind::Concurrent, Busy::Waiting, false},
        {"suspended serial", QueueKind::Serial, Busy::Suspended, false},
        {"serial under a suspended target", QueueKind::Serial, Busy::TargetSuspended, false},
        {"serial under a busy target", QueueKind::Serial, Busy::TargetRunning, false},
        {"serial under the main queue", QueueKind::Serial, Busy::Main, false},
        {"serial from its own block", QueueKind::Serial, Busy::Inside, false},
        {"concurrent from its own block", QueueKind::Concurrent, Busy::Inside, false},
        // Running a block of another queue on the same root keeps nothing busy.
        {"serial from another queue's block", QueueKind::Serial, Busy::InsideOther, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueuePtr target;
        if (c.busy == Busy::TargetSuspended || c.busy == Busy::TargetRunning) target = Queue::create("test.try.target");
        if (c.busy == Busy::Main) target = Queue::main();
        auto q = Queue::create("test.try", c.kind, target);
        // The queue whose thread gets occupied: the target when the queue under test should itself
        // look empty, otherwise that queue.
        auto holder = c.busy == Busy::TargetRunning ? target : q;
        auto started = Semaphore::create(0), release = Semaphore::create(0);
        if (c.busy == Busy::Running || c.busy == Busy::TargetRunning || c.busy == Busy::Waiting) {
            holder->async([&] {
                started->signal();
                release->wait();
            });
            // Waits until the holding block is really running, so that the attempt meets a running
            // block and not just a queued one.
            ASSERT_TRUE(started->wait(Clock::now() + 10s));
        }
        // A serial queue's waiting block waits behind the running one; a
        // concurrent one waits behind a barrier.
        if (c.busy == Busy::Waiting) {
            if (c.kind == QueueKind::Concurrent) q->barrierAsync([] {});
            q->async([] {});
        }
        if (c.busy == Busy::Suspended) q->suspend();
        if (c.busy == Busy::TargetSuspended) target->suspend();

        // Kept apart so that the return value is checked against what really happened: a refused
        // block must not run, and one that ran must be reported.
        bool ran = false, returned = false;
        pid_t ranOn = 0;
        QueuePtr inside;
        auto attempt = [&] {
            returned = q->trySync([&] {
                ran = true;
                ranOn = tid();
                inside = Queue::current();
            });
        };
        if (c.busy == Busy::Inside) {
            bool runsOuter = false;
            // sync returns after its block, so the attempt is over before the results are read.
            // The refusal applies to the concurrent queue too, though a plain sync from its own
            // block is allowed.
            q->sync([&] {
                runsOuter = true;
                attempt();
            });
            ASSERT_TRUE(runsOuter);
        } else if (c.busy == Busy::InsideOther) {
            // A source's polling thread tries from a block of the root its queue targets.
            bool ranOuter = false;
            Queue::global(QoS::Default)->sync([&] {
                ranOuter = true;
                attempt();
            });
            ASSERT_TRUE(ranOuter);
        } else {
            attempt();
        }
        EXPECT_EQ(returned, c.runs);
        EXPECT_EQ(ran, c.runs);
        if (c.runs) {
            // A block that runs does so on the thread that made the attempt, here also when the
            // attempt came from a block of the global queue.
            EXPECT_EQ(ranOn, tid());
            EXPECT_EQ(inside, q);
            EXPECT_EQ(Queue::current(), nullptr);
        }
        // The holder waits without a time limit, so it has to be released before the sync below,
        // which would otherwise wait behind it for ever.
        if (c.busy == Busy::Running || c.busy == Busy::TargetRunning || c.busy == Busy::Waiting) release->signal();
        if (c.busy == Busy::Suspended) q->resume();
        if (c.busy == Busy::TargetSuspended) target->resume();
        // Left out under the main queue, because this is the thread that serves it and no run loop
        // is running here.
        if (c.busy != Busy::Main) q->sync([] {}); // the queue still works afterwards
    }
}

TEST(Sync, ManyThreadsSyncOntoABusySerialQueue) {
    auto q = Queue::create("test.sync.busy");
    Exclusivity ex;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // The thread's own sync follows, so each async block has run by the time its
                // thread goes on to the next round.
                q->async([&] {
                    ex.enter();
                    ++counter;
                    ex.leave();
                });
                q->sync([&] {
                    ex.enter();
                    ++counter;
                    ex.leave();
                });
            }
        });
    for (auto& t : threads) t.join();
    q->sync([] {});
    // 300 async and 300 sync blocks from each of 8 threads give 4,800. The counter is a plain int,
    // so overlapping blocks could also show up as lost increments.
    EXPECT_EQ(counter, 8 * 600);
    EXPECT_EQ(ex.most, 1);
}

TEST(Sync, FromWorkersIntoOtherQueuesAndReentrantConcurrent) {
    auto a = Queue::create("test.a");
    auto b = Queue::create("test.b");
    auto c = Queue::create("test.c", QueueKind::Concurrent);
    std::atomic<int> done{0};
    auto g = Group::create();
    // More blocks than workers, each syncing through other queues.
    for (int i = 0; i < 64; ++i)
        g->async(c, [&] {
            // Every block enters a before b. With mixed orders two blocks could each hold one
            // queue and wait for the other.
            a->sync([&] {
                b->sync([&] {
                    EXPECT_TRUE(a->isCurrent());
                    EXPECT_TRUE(b->isCurrent());
                    // A synced block counts as being on all queues its caller was on, not just the
                    // innermost one.
                    EXPECT_TRUE(c->isCurrent());
                    c->sync([&] { ++done; }); // already inside c: runs at once
                });
            });
        });
    ASSERT_TRUE(g->wait(timeFromNow(60s)));
    EXPECT_EQ(done, 64);
}

TEST(Sync, WorkersBlockedOnASemaphoreDoNotStarveTheBlockThatFreesThem) {
    auto q = Queue::global();
    // More waiting blocks than hardware threads, so the block that signals can start only if the
    // pool adds threads beyond one per core. Should the count be unknown and reported as 0, there
    // are still 4.
    const int blockers = int(std::thread::hardware_concurrency()) + 4;
    auto sem = Semaphore::create(0);
    auto g = Group::create();
    for (int i = 0; i < blockers; ++i) g->async(q, [&] { EXPECT_TRUE(sem->wait(timeFromNow(60s))); });
    g->async(q, [&] {
        for (int i = 0; i < blockers; ++i) sem->signal();
    });
    EXPECT_TRUE(g->wait(timeFromNow(60s)));
}

using DispatchDeath = ::testing::Test;

TEST_F(DispatchDeath, SyncOntoARunningQueueIsCaughtWithAClearMessage) {
    struct Case {
        const char* name;
        std::function<void()> run;
        // The queue the message must name, which is the one being synced onto and not always the
        // one already held: in the target case outer is held and inner is named.
        const char* label;
    };
    std::vector<Case> cases = {
        {"direct",
         [] {
             auto q = Queue::create("deadlock.direct");
             q->sync([&] { q->sync([] {}); });
         },
         "deadlock.direct"},
        {"through a target",
         [] {
             auto outer = Queue::create("deadlock.outer");
             auto inner = Queue::create("deadlock.inner", QueueKind::Serial, outer);
             outer->sync([&] { inner->sync([] {}); });
         },
         "deadlock.inner"},
        {"from an async block",
         [] {
             auto q = Queue::create("deadlock.async");
             // The block runs on a worker, so the abort comes from another thread than the one
             // that queued it.
             q->async([q] { q->sync([] {}); });
             // Keeps the child process alive until the worker aborts. Without an abort the
             // statement returns after 30 s and the death test fails.
             std::this_thread::sleep_for(30s);
         },
         "deadlock.async"},
        {"back through a chain of syncs",
         [] {
             auto a = Queue::create("deadlock.a");
             auto b = Queue::create("deadlock.b");
             // The innermost sync is made from a block of b, so looking only at the current queue
             // would miss that a is still held two levels out.
             a->sync([&] { b->sync([&] { a->sync([] {}); }); });
         },
         "deadlock.a"},
        {"barrier inside its concurrent queue",
         [] {
             auto q = Queue::create("deadlock.barrier", QueueKind::Concurrent);
             q->sync([&] { q->barrierSync([] {}); });
         },
         "deadlock.barrier"},
        {"main queue from the main thread",
         [] { Queue::main()->sync([] {}); },
         "tessel.main"},
        {"serial apply inside itself",
         [] {
             auto q = Queue::create("deadlock.apply");
             // On a serial queue apply has the same problem as sync and must report it with the
             // same message.
             q->sync([&] { q->apply(3, [](size_t) {}); });
         },
         "deadlock.apply"},
    };
    for (auto& c : cases) {
        std::string regex = std::string("dispatch: sync onto queue '") + c.label +
                            "' from a block already running on it would deadlock";
        EXPECT_DEATH(c.run(), regex) << c.name;
    }
}

TEST_F(DispatchDeath, GroupLeaveWithoutEnterAborts) {
    // The message is matched as a regular expression, so its parentheses need escaping.
    EXPECT_DEATH(Group::create()->leave(), "dispatch: Group::leave\\(\\) called more times than Group::enter\\(\\)");
}

TEST_F(DispatchDeath, ResumeWithoutSuspendAborts) {
    EXPECT_DEATH(Queue::create("over.resume")->resume(), "resume\\(\\) of queue 'over.resume' without a matching");
}

TEST(Group, WaitTimesOutThenSucceedsAndNotifyRunsAfterAll) {
    auto q = Queue::create("test.group", QueueKind::Concurrent);
    auto g = Group::create();
    auto gate = Semaphore::create(0);
    std::atomic<int> finished{0};
    for (int i = 0; i < 5; ++i) g->async(q, [&] {
            // The gate starts at 0, so all five blocks are held and the first wait below has to
            // time out.
            gate->wait();
            ++finished;
        });
    g->enter(); // manual work too
    std::atomic<int> notifiedAt{-1};
    std::atomic<bool> manualDone{false};
    // Packs both conditions into one number: 5 finished blocks plus 100 for the manual work give
    // 105. Running before the manual leave would give 5 or less.
    g->notify(q, [&] { notifiedAt = finished + (manualDone ? 100 : 0); });
    EXPECT_FALSE(g->wait(timeFromNow(50ms)));
    for (int i = 0; i < 5; ++i) gate->signal();
    EXPECT_FALSE(g->wait(timeFromNow(50ms))); // still entered by hand
    EXPECT_EQ(notifiedAt, -1);
    manualDone = true;
    g->leave();
    EXPECT_TRUE(g->wait(timeFromNow(30s)));
    // The notify block is queued when the group empties, so it may still be pending when wait()
    // returns.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return notifiedAt != -1; }, 30s));
    EXPECT_EQ(notifiedAt, 105);

    std::atomic<bool> immediate{false};
    g->notify(q, [&] { immediate = true; }); // empty group: at once
    EXPECT_TRUE(tessel::testing::waitFor([&] { return immediate.load(); }, 30s));
    // The deadline does not matter to a group that was never entered, as there is nothing to wait
    // for.
    EXPECT_TRUE(Group::create()->wait(TimePoint{}));
}

TEST(Semaphore, CountsTimesOutAndReportsWokenWaiters) {
    // A negative start count yields null instead of a semaphore.
    EXPECT_EQ(Semaphore::create(-1), nullptr);
    auto s = Semaphore::create(2);
    // A zero timeout only tries. The count goes from 2 to 1 to 0 here, so the 40 ms wait further
    // down has to run out.
    EXPECT_TRUE(s->wait(timeFromNow(0ms)));
    EXPECT_TRUE(s->wait(timeFromNow(0ms)));
    auto start = Clock::now();
    EXPECT_FALSE(s->wait(timeFromNow(40ms)));
    EXPECT_GE(Clock::now() - start, 40ms);
    EXPECT_FALSE(s->signal()); // nobody waits: the count rises
    EXPECT_TRUE(s->wait(timeFromNow(0ms)));

    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = s->wait(timeFromNow(60s)); });
    // signal() reports a woken waiter once the waiter is blocked; until then
    // take back each signal that found nobody.
    bool reported = false;
    while (!woke && !reported) {
        reported = s->signal();
        if (!reported) {
            // Brings the count back from 1 to 0 so that unclaimed signals do not pile up. If the
            // waiter took the signal first, this fails and `woke` soon ends the loop.
            s->wait(timeFromNow(0ms)); // fails only if the waiter took it
            std::this_thread::sleep_for(2ms);
        }
    }
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Suspend, HoldsLaterBlocksUntilBalancedResume) {
    for (auto kind : {QueueKind::Serial, QueueKind::Concurrent}) {
        auto q = Queue::create("test.suspend", kind);
        std::atomic<int> ran{0};
        q->suspend();
        // Suspensions nest: two calls need two resumes, and after the first resume the count is
        // still 1.
        q->suspend();
        for (int i = 0; i < 10; ++i) q->async([&] { ++ran; });
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(ran, 0);
        q->resume();
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(ran, 0); // one suspend still outstanding
        q->resume();
        EXPECT_TRUE(tessel::testing::waitFor([&] { return ran == 10; }, 30s));
    }
    // A serial queue suspended by its own running block finishes that block only.
    auto q = Queue::create("test.suspend.self");
    std::vector<int> order;
    q->async([&] {
        // Suspending does not cut off the running block, which still records its 1; the block
        // queued next stays held until the resume below.
        q->suspend();
        order.push_back(1);
    });
    q->async([&] { order.push_back(2); });
    std::this_thread::sleep_for(30ms);
    q->resume();
    // Queues behind block 2 and returns after it, so `order` can be read without a lock.
    q->sync([&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Apply, CoversEveryIndexOnce) {
    struct Case {
        QueuePtr queue;
        size_t n;
    };
    // Covers a private concurrent queue, a single index, a global queue of another class and a
    // serial queue, with index counts that are not all round.
    for (auto c : {Case{Queue::create("apply.c", QueueKind::Concurrent), 10000}, Case{Queue::global(), 1},
                   Case{Queue::global(QoS::Utility), 777}, Case{Queue::create("apply.s"), 500}}) {
        // One counter per index tells a skipped index (0) from a repeated one (2). They can be
        // read right after apply, which returns once all its calls are done.
        std::vector<std::atomic<int>> hits(c.n);
        std::atomic<bool> offQueue{false};
        c.queue->apply(c.n, [&](size_t i) {
            hits[i]++;
            if (!c.queue->isCurrent()) offQueue = true;
        });
        for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i], 1) << c.queue->label() << " index " << i;
        EXPECT_FALSE(offQueue) << c.queue->label();
    }
}

TEST(Apply, SerialQueueRunsInOrderAndNestedAppliesFromEveryWorkerFinish) {
    auto s = Queue::create("apply.serial");
    std::vector<size_t> order;
    // The unlocked push_back relies on a serial queue running one index at a time.
    s->apply(100, [&](size_t i) { order.push_back(i); });
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(order.size(), 100u);

    // Every worker busy in an apply of its own, inside an apply.
    auto c = Queue::create("apply.nested", QueueKind::Concurrent);
    std::atomic<size_t> total{0};
    // About twice as many outer calls as hardware threads: with 8 threads it is 18, for a total of
    // 900 inner calls.
    const size_t outer = std::thread::hardware_concurrency() * 2 + 2;
    // Each outer call waits for its inner apply on the same queue. If inner calls could run only
    // on idle workers, all workers could end up waiting for each other.
    c->apply(outer, [&](size_t) { c->apply(50, [&](size_t) { ++total; }); });
    EXPECT_EQ(total, outer * 50);
}

TEST(MainQueue, ServedByTheMainRunLoopInOrderOnTheMainThread) {
    const pid_t mainTid = tid();
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i)
            Queue::main()->async([&, i] {
                if (tid() != mainTid || !Queue::main()->isCurrent()) offMain = true;
                order.push_back(i);
            });
    });
    // Nothing has run yet at this point; all 200 blocks are queued by one thread, which fixes the
    // order they must run in.
    producer.join();
    // The blocks and this condition run on the same thread, so `order` needs no lock.
    ASSERT_TRUE(runMainUntil([&] { return order.size() == 200; }));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainQueue, SyncFromAnotherThreadRunsOnTheMainThread) {
    const pid_t mainTid = tid();
    auto child = Queue::create("test.main.child", QueueKind::Serial, Queue::main());
    std::atomic<pid_t> ranOn{0}, childRanOn{0};
    std::atomic<bool> done{false};
    // Needs a thread of its own, since a sync onto the main queue from the main thread aborts.
    std::thread t([&] {
        Queue::main()->sync([&] { ranOn = tid(); });
        child->sync([&] { childRanOn = tid(); });
        done = true;
    });
    // The run loop must serve both syncs before the join; joining first would block the only
    // thread that can run them.
    EXPECT_TRUE(runMainUntil([&] { return done.load(); }));
    t.join();
    EXPECT_EQ(ranOn, mainTid);
    EXPECT_EQ(childRanOn, mainTid);
}

TEST(MainQueue, NestedRunLoopInsideAMainBlockDoesNotInterleaveMainBlocks) {
    std::vector<std::string> log;
    bool done = false;
    Queue::main()->async([&] {
        log.push_back("outer-start");
        Queue::main()->async([&] { log.push_back("inner"); });
        // Gives the nested loop 50 ms in which it could wrongly start "inner" while the outer
        // block is still running.
        runloop::RunLoop::main().runInMode(runloop::kDefaultMode, 50ms);
        log.push_back("outer-end");
    });
    Queue::main()->async([&] { done = true; });
    // `done` is queued before "inner", which is added only once the outer block runs, so `done`
    // alone would end the loop too early; the third log entry is needed as well.
    ASSERT_TRUE(runMainUntil([&] { return done && log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"outer-start", "outer-end", "inner"}));
}

// Exit code 7 shows that the main-queue block ran and that exit() went through to the end, since a
// crash on the way would end the child with a signal.
TEST_F(DispatchDeath, RunMainServesTheMainQueueAndExitWhileWorkersRunIsClean) {
    // exit() from a main-queue block while workers, timers and the event
    // thread are busy: static destruction must not crash them, and the
    // leak check at exit must find nothing.
    EXPECT_EXIT(
        {
            // Registered before dispatch makes anything, so it runs after
            // every static destructor: the workers keep running meanwhile.
            std::atexit([] { std::this_thread::sleep_for(100ms); });
            auto busy = Queue::create("exit.busy", QueueKind::Concurrent);
            for (int i = 0; i < 64; ++i)
                busy->async([busy] {
                    // 64 blocks queue 1,000 sleepers each, at least 3.2 s of sleeping in total
                    // against the 30 ms before exit.
                    for (int j = 0; j < 1000; ++j) busy->async([] { std::this_thread::sleep_for(50us); });
                });
            auto timer = Source::createTimer(Queue::global());
            timer->setTimer(Clock::now(), 1ms);
            timer->setEventHandler([] {});
            timer->resume();
            Queue::main()->asyncAfter(30ms, [] { std::exit(7); });
            runMain();
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(After, RunsInDeadlineOrderAndNeverEarly) {
    auto q = Queue::create("test.after");
    // Needed although q is serial, because the test thread looks at `fired` while blocks are still
    // adding to it.
    std::mutex m;
    std::vector<std::pair<int, Clock::time_point>> fired;
    // Deadlines that pass before they are armed run at once, in submission
    // order; the order is checked only when arming beat the first deadline.
    auto start = Clock::now() + 300ms;
    // Deliberately out of order. Sorted by delay, 0, 10, 20, 30, 40 and 50 ms belong to indices 3,
    // 1, 4, 2, 0 and 5, which is the order expected at the end.
    const int delaysMs[] = {40, 10, 30, 0, 20, 50};
    for (int i = 0; i < 6; ++i) {
        auto due = start + std::chrono::milliseconds(delaysMs[i]);
        q->asyncAt(due, [&, i, due] {
            std::lock_guard<std::mutex> lock(m);
            fired.emplace_back(i, Clock::now());
            EXPECT_GE(Clock::now(), due);
        });
    }
    const bool armedInTime = Clock::now() < start;
    std::atomic<bool> pastRan{false};
    // Submitted after the six others, yet it need not wait for their deadlines.
    q->asyncAfter(-5ms, [&] { pastRan = true; }); // in the past: at once
    EXPECT_TRUE(tessel::testing::waitFor([&] { return pastRan.load(); }, 30s));
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return fired.size() == 6;
    }, 30s));
    std::vector<int> order;
    for (auto& f : fired) order.push_back(f.first);
    if (armedInTime) EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 2, 0, 5}));
}

TEST(Specific, OwnValueAndLookupThroughTheTargetChain) {
    // Only the addresses serve as keys, so the ints are never given a value.
    static int keyA, keyB;
    auto root = Queue::create("test.spec.root");
    auto leaf = Queue::create("test.spec.leaf", QueueKind::Serial, root);
    root->setSpecific(&keyA, std::make_shared<int>(1));
    leaf->setSpecific(&keyB, std::make_shared<int>(2));
    // specific() looks at the queue itself and does not climb to its target, where keyA is set.
    EXPECT_EQ(leaf->specific(&keyA), nullptr);
    EXPECT_EQ(*std::static_pointer_cast<int>(leaf->specific(&keyB)), 2);
    EXPECT_EQ(Queue::currentSpecific(&keyA), nullptr);
    int a = 0, b = 0;
    leaf->sync([&] {
        // currentSpecific() starts at the running block's queue and climbs the targets, so a block
        // on leaf finds the value set on root.
        a = *std::static_pointer_cast<int>(Queue::currentSpecific(&keyA));
        b = *std::static_pointer_cast<int>(Queue::currentSpecific(&keyB));
    });
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    // Storing null removes the value.
    leaf->setSpecific(&keyB, nullptr);
    EXPECT_EQ(leaf->specific(&keyB), nullptr);
}

TEST(Once, RunsExactlyOnceAcrossThreads) {
    OnceFlag flag;
    std::atomic<int> runs{0};
    // 64 calls compete for one flag, and apply returns after the last of them, so the count is
    // final when it is read.
    Queue::global()->apply(64, [&](size_t) { once(flag, [&] { ++runs; }); });
    EXPECT_EQ(runs, 1);
}
