// Queues and the worker pool.
//
// Every queue keeps its own list. A serial queue with work puts one Drain
// item on its target and runs its blocks from there, one at a time; a
// concurrent queue puts one Drain item on its target per block it lets
// start. Work thus flows down the target chain to a root: a global queue
// (the worker pool) or the main queue (the main thread's run loop). A
// serial queue targeting a serial queue runs inside the target's drain,
// which is what makes them exclusive with each other.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/dispatch/internal.h"

namespace tessel::dispatch {
namespace detail {

void fatal(const std::string& message) {
    std::fprintf(stderr, "dispatch: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

Mutex::Mutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(native_handle(), &attr);
    pthread_mutexattr_destroy(&attr);
}

ThreadState& threadState() {
    thread_local ThreadState state;
    return state;
}

bool heldByCurrentThread(const QueueImpl* q) {
    if (q->isMainRoot() && runloop::RunLoop::isMainThread()) return true;
    ThreadState& ts = threadState();
    int n = std::min(ts.depth, ThreadState::kMaxFrames);
    for (int i = n - 1; i >= 0; --i)
        for (const QueueImpl* p = ts.frames[i]; p; p = p->targetRaw())
            if (p == q) return true;
    return false;
}

void SyncWaiter::set(Step s) {
    std::lock_guard<std::mutex> lock(m);
    step = s;
    cv.notify_all();
}

void SyncWaiter::waitFor(Step s) {
    std::unique_lock<std::mutex> lock(m);
    if (step == s) return;
    BlockingScope blocking;
    cv.wait(lock, [&] { return step == s; });
}

namespace {

void runSyncItem(SyncWaiter& w, QueueImpl* runner) {
    if (w.runOnDrainer) {
        {
            FrameGuard frame(runner);
            (*w.block)();
        }
        w.set(SyncWaiter::Step::Done);
        return;
    }
    // Hand our turn to the caller and keep the queue (and everything it
    // targets) busy until its block has run on its own thread.
    w.set(SyncWaiter::Step::Go);
    w.waitFor(SyncWaiter::Step::Done);
}

} // namespace

void runItem(Item& item, QueueImpl* runner) {
    switch (item.kind) {
    case Item::Kind::Block: {
        FrameGuard frame(runner);
        item.fn();
        break;
    }
    case Item::Kind::Sync:
        runSyncItem(item.waiter(), runner);
        break;
    case Item::Kind::Drain:
        item.child().drain();
        break;
    }
}

// ------------------------------------------------------------ worker pool

namespace {

class Pool {
public:
    Pool() : width_(std::max(1u, std::thread::hardware_concurrency())), cap_(width_ + 256) {}

    size_t width() const { return width_; }

    void push(QoS qos, Item&& item) {
        Wake wake;
        {
            std::lock_guard<std::mutex> lock(m_);
            fifo_[int(qos)].push_back(std::move(item));
            waiting_[int(qos)].store(fifo_[int(qos)].size(), std::memory_order_relaxed);
            ++pending_;
            wake = wakeSearcherLocked();
        }
        wakeUp(wake);
    }

    void willBlock() {
        Wake wake = Wake::None;
        {
            std::lock_guard<std::mutex> lock(m_);
            ++blocked_;
            if (pending_ > 0) wake = wakeSearcherLocked();
        }
        wakeUp(wake);
    }

    void didUnblock() {
        std::lock_guard<std::mutex> lock(m_);
        --blocked_;
    }

    // Whether work at `qos` or above waits for a worker (a hint: read
    // without the lock).
    bool workWaiting(QoS qos) const {
        for (int level = int(qos); level < kLevels; ++level)
            if (waiting_[level].load(std::memory_order_relaxed) != 0) return true;
        return false;
    }

private:
    // One awake worker looking for work is enough: it wakes the next one
    // when it takes an item and more are waiting. Waking a worker per item
    // would make every push a system call and every pop a lock convoy.
    // Says what the caller must do once it has unlocked: a worker woken
    // under the lock would only wait for it again.
    enum class Wake { None, Notify, Start };
    Wake wakeSearcherLocked() {
        if (searching_ > 0) return Wake::None;
        if (idle_ > 0) {
            ++searching_;
            ++wakes_;
            return Wake::Notify;
        }
        if (threads_ - blocked_ < width_ && threads_ < cap_) {
            ++searching_;
            ++threads_;
            return Wake::Start;
        }
        return Wake::None;
    }

    void wakeUp(Wake wake) {
        if (wake == Wake::Notify)
            cv_.notify_one();
        else if (wake == Wake::Start)
            start();
    }

    void start() {
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(m_);
            --threads_;
            --searching_;
            if (threads_ == 0) fatal("cannot start a worker thread");
        }
    }

    // A worker is counted in searching_ while it looks for work; whoever
    // woke or started it counted it.
    void work() {
        threadState().worker = true;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            while (pending_ == 0) {
                --searching_;
                ++idle_;
                bool timedOut = false;
                // Threads beyond the pool's width (started while others
                // blocked) leave once they have been idle a while.
                if (threads_ - blocked_ > width_)
                    timedOut = cv_.wait_for(lock, std::chrono::seconds(5)) == std::cv_status::timeout;
                else
                    cv_.wait(lock);
                --idle_;
                if (wakes_ > 0)
                    --wakes_; // counted by the notifier
                else
                    ++searching_;
                if (timedOut && pending_ == 0 && threads_ - blocked_ > width_) {
                    --searching_;
                    --threads_;
                    return;
                }
            }
            int qos = kLevels - 1;
            while (fifo_[qos].empty()) --qos;
            Item item = fifo_[qos].pop_front();
            waiting_[qos].store(fifo_[qos].size(), std::memory_order_relaxed);
            --pending_;
            --searching_;
            Wake wake = pending_ > 0 ? wakeSearcherLocked() : Wake::None;
            lock.unlock();
            wakeUp(wake);
            runItem(item, globalRoot(QoS(qos)));
            item = Item(); // the block's captures die outside the lock
            lock.lock();
            ++searching_;
        }
    }

    static constexpr int kLevels = 5;
    const size_t width_;
    const size_t cap_;
    Mutex m_;
    std::condition_variable cv_;
    ItemFifo fifo_[kLevels];
    std::atomic<size_t> waiting_[kLevels] = {}; // fifo_ sizes, read without m_
    size_t pending_ = 0;
    size_t threads_ = 0;
    size_t idle_ = 0;
    size_t searching_ = 0;
    size_t wakes_ = 0; // notifications sent to idle threads not yet taken
    size_t blocked_ = 0;
};

// Process-lifetime singletons are never destroyed: workers may still run
// while static destructors do.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

} // namespace

size_t poolWidth() { return pool().width(); }

namespace {

// How often the calling thread was preempted so far (blocking on its own
// does not count).
long preemptions() {
    struct rusage usage {};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : -1;
}

} // namespace

BlockingScope::BlockingScope() {
    ThreadState& ts = threadState();
    counted_ = ts.worker;
    drainers_ = std::min(ts.drainerDepth, ThreadState::kMaxDrainers);
    // Concurrent queues this thread drains may start another drainer, so a
    // block waiting for a later block of the same queue cannot wait for ever.
    for (int i = 0; i < drainers_; ++i) ts.drainers[i]->drainerBlocked(ts.drainerBatches[i]);
    if (counted_) pool().willBlock();
}
BlockingScope::~BlockingScope() {
    if (counted_) pool().didUnblock();
    ThreadState& ts = threadState();
    for (int i = 0; i < drainers_; ++i) ts.drainers[i]->drainerUnblocked();
}

// ------------------------------------------------------------ queue kinds

QueueImplPtr QueueImpl::targetShared() const {
    std::lock_guard<std::mutex> lock(targetMutex_);
    return targetRef_;
}

void QueueImpl::assignTarget(QueuePtr target) {
    if (isRoot()) return;
    if (!target) target = Queue::global(QoS::Default);
    auto t = std::static_pointer_cast<QueueImpl>(std::move(target));
    for (QueueImpl* p = t.get(); p; p = p->targetRaw())
        if (p == this) {
            std::fprintf(stderr, "dispatch: setTarget would make queue '%s' target itself; ignored\n",
                         label_.c_str());
            return;
        }
    std::lock_guard<std::mutex> lock(targetMutex_);
    if (targetRef_) retiredTargets_.push_back(std::move(targetRef_));
    targetRef_ = t;
    target_.store(t.get(), std::memory_order_release);
}

namespace {

// A drain that keeps up with a producer adding blocks one by one would take
// the queue's lock for every block or two, and the lock's cache line would
// move between the two threads on every block. After kSmallTakes takes in a
// row of fewer than kSmallTake blocks, the drain lets the producer add some
// before its next take, spinning without touching the queue. When none came
// by then it waits up to kProducerWait for the first: a producer that fell
// behind for a moment (the host took its processor, say) would otherwise
// find the queue idle and pay a worker's wake-up, a system call and a
// context switch, for its next block, and again each time it falls behind.
// `added` counts the producers' blocks; `seen` is its value at the take.
constexpr size_t kSmallTake = 8;
constexpr int kSmallTakes = 2;
constexpr Duration kProducerPause = std::chrono::microseconds(5);
constexpr Duration kProducerWait = std::chrono::microseconds(50);

void pauseForProducers(const std::atomic<uint64_t>& added, uint64_t seen) {
    const TimePoint start = Clock::now();
    for (TimePoint now = start; now - start < kProducerWait; now = Clock::now()) {
        if (now - start >= kProducerPause && added.load(std::memory_order_relaxed) != seen) return;
        cpuRelax();
    }
}

class SerialQueue final : public QueueImpl {
public:
    explicit SerialQueue(std::string label) : QueueImpl(std::move(label), QueueKind::Serial) {
        taken_.setSpareLimit(SIZE_MAX);
    }

    void enqueue(Item&& item) override {
        bool schedule = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            incoming_.push_back(std::move(item));
            added_.store(added_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            if (state_ == State::Idle && suspended_ == 0) {
                state_ = State::Scheduled;
                schedule = true;
            }
        }
        if (schedule) submitDrain();
    }

    void drain() override {
        // One batch, then back of the target's line, so queues that share a
        // target take turns. Blocks leave the list a whole list at a time:
        // the drain swaps the list it finished for the one filled meanwhile,
        // and runs them where they lie.
        constexpr size_t kBatch = 64;
        ItemFifo surplus; // chunks given back when idle, freed outside the lock
        uint64_t seen;    // added_ when the list was last taken
        {
            lockForDrain(m_);
            std::lock_guard<std::mutex> lock(m_, std::adopt_lock);
            if (suspended_ > 0 || !hasWorkLocked()) {
                goIdleLocked(surplus);
                return;
            }
            if (taken_.empty()) taken_.swap(incoming_);
            seen = added_.load(std::memory_order_relaxed);
        }
        int smallTakes = 0;
        for (;;) {
            for (size_t ran = 0; ran < kBatch && !taken_.empty(); ++ran) {
                // A suspension takes effect before the next block starts.
                if (ran > 0 && suspendedFlag_.load(std::memory_order_acquire)) break;
                Item item = taken_.pop_front();
                runItem(item, this); // the block's captures die before the next starts
            }
            if (smallTakes >= kSmallTakes && taken_.empty()) pauseForProducers(added_, seen);
            {
                // One lock per batch: whether to go on, and the next list.
                lockForDrain(m_);
                std::lock_guard<std::mutex> lock(m_, std::adopt_lock);
                if (suspended_ > 0 || !hasWorkLocked()) {
                    goIdleLocked(surplus);
                    return;
                }
                if (taken_.empty()) {
                    taken_.swap(incoming_);
                    seen = added_.load(std::memory_order_relaxed);
                    smallTakes = taken_.size() < kSmallTake ? smallTakes + 1 : 0;
                }
            }
            // Taking turns only matters when other work waits for this
            // thread; otherwise the round trip through the target would
            // only hand the queue to another thread.
            if (targetRaw()->othersWaiting()) break;
        }
        submitDrain();
    }

    bool tryAcquire(bool) override {
        std::lock_guard<std::mutex> lock(m_);
        if (state_ != State::Idle || suspended_ > 0) return false;
        state_ = State::Owned;
        return true;
    }

    void release(bool) override {
        bool schedule = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            state_ = State::Idle;
            if (suspended_ == 0 && hasWorkLocked()) {
                state_ = State::Scheduled;
                schedule = true;
            }
        }
        if (schedule) submitDrain();
    }

    void doSuspend() override {
        std::lock_guard<std::mutex> lock(m_);
        ++suspended_;
        suspendedFlag_.store(true, std::memory_order_release);
    }

    void doResume() override {
        bool schedule = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (suspended_ == 0) fatal("resume() of queue '" + label_ + "' without a matching suspend()");
            if (--suspended_ == 0) suspendedFlag_.store(false, std::memory_order_release);
            if (suspended_ == 0 && state_ == State::Idle && hasWorkLocked()) {
                state_ = State::Scheduled;
                schedule = true;
            }
        }
        if (schedule) submitDrain();
    }

private:
    void submitDrain() {
        Item d;
        d.kind = Item::Kind::Drain;
        d.ref = selfPtr();
        targetRaw()->enqueue(std::move(d));
    }

    // Blocks not yet run: the rest of the list the drain took, then the
    // list filled since. Only a drain changes taken_, and only one runs at
    // a time; others look at it only while no drain runs (Idle or Owned).
    bool hasWorkLocked() const { return !taken_.empty() || !incoming_.empty(); }

    void goIdleLocked(ItemFifo& surplus) {
        state_ = State::Idle;
        taken_.trimSpares(0, incoming_);
        incoming_.trimSpares(ItemFifo::kIdleSpares, surplus);
    }

    // Idle: nothing runs. Scheduled: a drain is queued or running. Owned: a
    // synchronous caller runs a block itself.
    enum class State { Idle, Scheduled, Owned };
    // What producers touch (the lock, the list they fill, the state) and
    // what the drain touches per block (taken_) sit on lines of their own:
    // sharing one would move it between the two threads on every block.
    alignas(64) Mutex m_;
    ItemFifo incoming_;
    State state_ = State::Idle;
    int suspended_ = 0;
    // Blocks ever added to incoming_; written under m_, read by a drain
    // waiting for its producer without taking it.
    std::atomic<uint64_t> added_{0};
    alignas(64) ItemFifo taken_;
    // suspended_ > 0, read between blocks of a batch: on a line of its own,
    // away from the fields every enqueue writes.
    alignas(64) std::atomic<bool> suspendedFlag_{false};
};

// Up to the pool's width of drainers per queue, each taking blocks from
// the front in a loop (and yielding to the target's other work now and
// then), so a burst of blocks costs one pool round trip per drainer rather
// than one per block. A drainer whose block blocks gives up its slot.
class ConcurrentQueue final : public QueueImpl {
public:
    explicit ConcurrentQueue(std::string label)
        : QueueImpl(std::move(label), QueueKind::Concurrent), width_(poolWidth()) {
        items_.setSpareLimit(SIZE_MAX);
    }

    void enqueue(Item&& item) override {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (item.barrier) ++barriers_;
            items_.push_back(std::move(item));
            added_.store(added_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            n = moreDrainersLocked();
        }
        submit(n);
    }

    void drain() override {
        ItemFifo surplus; // chunks given back when idle, freed outside the lock
        ItemFifo batch;   // taken, not yet started
        batch.setSpareLimit(SIZE_MAX);
        struct DrainerFrame {
            DrainerFrame(QueueImpl* q, ItemFifo* batch) {
                ThreadState& ts = threadState();
                if (ts.drainerDepth < ThreadState::kMaxDrainers) {
                    ts.drainers[ts.drainerDepth] = q;
                    ts.drainerBatches[ts.drainerDepth] = batch;
                }
                ++ts.drainerDepth;
            }
            ~DrainerFrame() { --threadState().drainerDepth; }
        } frame(this, &batch);
        constexpr int kRounds = 16;
        int smallTakes = 0;
        std::unique_lock<std::mutex> lock(m_, std::defer_lock);
        lockForDrain(lock);
        for (int round = 0;; ++round) {
            // Spent chunks go back to the list the producers fill; a couple
            // stay for the next take's odd end.
            batch.trimSpares(2, items_);
            if (!runnableLocked()) {
                if (--drainers_ == 0) items_.trimSpares(ItemFifo::kIdleSpares, surplus);
                lock.unlock();
                return;
            }
            // Short blocks want one drainer (moreDrainersLocked); ones started
            // before the blocks were timed, or while they looked slow, leave
            // rather than contend with it for the list and for what the
            // blocks share. One that is not waiting always stays.
            if (shortBlocks_ && !items_.barrierAt(0) && drainers_ - std::min(drainers_, blockedDrainers_) > 1) {
                --drainers_;
                lock.unlock();
                return;
            }
            if (round == kRounds) {
                // Back of the target's line only when others wait there.
                if (targetRaw()->othersWaiting()) break;
                round = 0;
            }
            const bool barrier = items_.barrierAt(0);
            if (barrier) {
                batch.push_back(items_.pop_front());
                --barriers_;
                barrierActive_ = true;
            } else {
                takeLocked(batch);
            }
            smallTakes = !barrier && batch.size() < kSmallTake ? smallTakes + 1 : 0;
            const uint64_t seen = added_.load(std::memory_order_relaxed);
            running_ += batch.size();
            ++runningDrainers_;
            size_t extra = moreDrainersLocked();
            lock.unlock();
            submit(extra);
            const long preemptedBefore = preemptions();
            const auto started = Clock::now();
            size_t ran = 0;
            // Only blocks are timed: a synchronous caller's turn or a
            // barrier says nothing of them.
            bool timed = !barrier;
            while (!batch.empty()) {
                if (ran > 0 && suspendedFlag_.load(std::memory_order_acquire)) break;
                Item item = batch.pop_front();
                if (item.kind != Item::Kind::Block) timed = false;
                runItem(item, this);
                // Blocks slower than their pace promised: others take the
                // rest rather than wait behind this drainer.
                if (++ran % 16 == 0 && !batch.empty() && Clock::now() - started > kTakeWork * 4) {
                    lockForDrain(lock);
                    giveBackLocked(batch);
                    size_t more = moreDrainersLocked();
                    lock.unlock();
                    submit(more);
                }
            }
            const auto took = Clock::now() - started;
            if (smallTakes >= kSmallTakes && batch.empty()) pauseForProducers(added_, seen);
            lockForDrain(lock);
            // Blocks a suspension held back go back to the front.
            giveBackLocked(batch);
            running_ -= ran;
            --runningDrainers_;
            if (barrier) barrierActive_ = false;
            // Nor is a batch during which the thread lost its processor.
            if (ran > 0 && timed && preemptions() == preemptedBefore) timeBlocksLocked(took, ran);
        }
        lock.unlock();
        submit(1); // back of the target's line, still counted in drainers_
    }

    bool tryAcquire(bool barrier) override {
        std::lock_guard<std::mutex> lock(m_);
        if (suspended_ > 0 || barrierActive_ || !items_.empty()) return false;
        if (barrier) {
            if (running_ > 0) return false;
            barrierActive_ = true;
        }
        ++running_;
        return true;
    }

    void release(bool barrier) override {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(m_);
            --running_;
            if (barrier) barrierActive_ = false;
            n = moreDrainersLocked();
        }
        submit(n);
    }

    void doSuspend() override {
        std::lock_guard<std::mutex> lock(m_);
        ++suspended_;
        suspendedFlag_.store(true, std::memory_order_release);
    }

    void doResume() override {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (suspended_ == 0) fatal("resume() of queue '" + label_ + "' without a matching suspend()");
            if (--suspended_ == 0) suspendedFlag_.store(false, std::memory_order_release);
            n = moreDrainersLocked();
        }
        submit(n);
    }

    void drainerBlocked(ItemFifo* batch) override {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(m_);
            ++blockedDrainers_;
            // The blocks taken with the one that now waits may be what it
            // waits for: others run them.
            if (batch != nullptr) giveBackLocked(*batch);
            n = moreDrainersLocked();
        }
        submit(n);
    }

    void drainerUnblocked() override {
        std::lock_guard<std::mutex> lock(m_);
        --blockedDrainers_;
    }

private:
    // The front block may start: nothing holds the queue back, and a
    // barrier waits until nothing else runs.
    bool runnableLocked() const {
        if (suspended_ > 0 || barrierActive_ || items_.empty()) return false;
        return !items_.barrierAt(0) || running_ == 0;
    }

    // Blocks one drainer takes at a time: as many as run in about
    // kTakeWork at the pace this queue's blocks have been running, so that
    // short blocks cost a lock per many and long ones (or ones that wait)
    // still start in parallel. Until blocks have been timed, one.
    static constexpr Duration kTakeWork = std::chrono::microseconds(20);
    static constexpr size_t kMaxTake = 1024;
    size_t takeLimitLocked() const { return perTake_; }

    // Takes blocks up to the limit and up to the first barrier.
    void takeLocked(ItemFifo& batch) {
        size_t take = std::min(takeLimitLocked(), items_.size());
        if (barriers_ > 0) take = std::max<size_t>(1, items_.countBeforeBarrier(take));
        items_.moveFront(take, batch);
    }

    // Puts blocks taken but not started back at the front, in order.
    void giveBackLocked(ItemFifo& batch) {
        running_ -= batch.size();
        while (!batch.empty()) items_.push_front(batch.pop_back());
    }

    // Keeps a running average of how long a block takes, including any
    // time it waits, over the blocks of the last several batches (so that
    // a batch of one, with its clock reads and cold start, weighs as one).
    void timeBlocksLocked(Duration took, size_t ran) {
        timedNs_ = timedNs_ * 0.75 + double(took.count());
        timedBlocks_ = timedBlocks_ * 0.75 + double(ran);
        blockNs_ = timedNs_ / timedBlocks_;
        perTake_ = size_t(std::clamp(double(kTakeWork.count()) / std::max(blockNs_, 1.0), 1.0, double(kMaxTake)));
        // Short blocks count as long only after two slow batches in a row:
        // one alone is a cold start or the host taking the processor away
        // (which the thread cannot see), and spreading short blocks over
        // many threads only makes them contend, which slows them further.
        const bool slowBatch = double(took.count()) >= kSpreadNs * double(ran);
        slowBatches_ = slowBatch ? slowBatches_ + 1 : 0;
        if (blockNs_ < kSpreadNs)
            shortBlocks_ = true;
        else if (slowBatches_ >= 2)
            shortBlocks_ = false;
    }

    // How many drainers to add now; counts them as started. Enough that
    // the waiting blocks make one take each, up to the pool's width; but
    // one for blocks that take less than handing them to another thread
    // costs, which would only contend for the list (blocks that wait hand
    // their drainer's other blocks back, so those still run).
    static constexpr double kSpreadNs = 1000;
    size_t moreDrainersLocked() {
        if (!runnableLocked()) return 0;
        size_t active = drainers_ - std::min(drainers_, blockedDrainers_);
        if (active >= width_) return 0;
        size_t wanted = 1;
        if (!items_.barrierAt(0) && !shortBlocks_) {
            // Enough already when each drainer that is not in the middle of
            // its blocks covers the waiting ones with its next take; one
            // running a long block (a tool it waits for without telling the
            // pool) takes nothing until that block ends.
            const size_t idle = drainers_ - std::min(drainers_, runningDrainers_);
            if (items_.size() <= idle * perTake_) return 0;
            const size_t busy = active - std::min(active, idle);
            wanted = std::min((items_.size() + perTake_ - 1) / perTake_ + busy, width_);
        }
        size_t n = wanted > active ? wanted - active : 0;
        drainers_ += n;
        return n;
    }

    void submit(size_t n) {
        if (n == 0) return;
        QueueImplPtr self = selfPtr();
        QueueImpl* target = targetRaw();
        for (size_t i = 0; i < n; ++i) {
            Item d;
            d.kind = Item::Kind::Drain;
            d.ref = self;
            target->enqueue(std::move(d));
        }
    }

    const size_t width_;
    Mutex m_;
    ItemFifo items_;
    std::atomic<uint64_t> added_{0}; // as SerialQueue's, for items_
    size_t running_ = 0;
    size_t drainers_ = 0;        // drain requests queued or running
    size_t blockedDrainers_ = 0; // of those, ones whose block waits
    size_t runningDrainers_ = 0; // of those, ones between taking blocks and their end
    size_t barriers_ = 0;        // barriers in items_
    bool barrierActive_ = false;
    int suspended_ = 0;
    alignas(64) std::atomic<bool> suspendedFlag_{false}; // as SerialQueue's
    double blockNs_ = -1; // average time a block took; negative until one was timed
    bool shortBlocks_ = false; // blocks were timed under kSpreadNs (timeBlocksLocked)
    int slowBatches_ = 0;      // timed batches in a row whose blocks took kSpreadNs or more
    double timedNs_ = 0, timedBlocks_ = 0;
    size_t perTake_ = 1;  // takeLimitLocked()
};

class GlobalRoot final : public QueueImpl {
public:
    GlobalRoot(std::string label, QoS qos) : QueueImpl(std::move(label), QueueKind::Concurrent), qos_(qos) {}
    void enqueue(Item&& item) override { pool().push(qos_, std::move(item)); }
    bool othersWaiting() const override { return pool().workWaiting(qos_); }
    bool tryAcquire(bool) override { return true; }
    void release(bool) override {}
    bool isRoot() const override { return true; }

private:
    const QoS qos_;
};

// Served by a run-loop source on the main thread's loop, in common modes.
class MainRoot final : public QueueImpl {
public:
    MainRoot() : QueueImpl("tessel.main", QueueKind::Serial) {}

    void install() {
        source_ = runloop::Source::create([this] { drainOnMainThread(); });
        runloop::RunLoop::main().addSource(source_, runloop::kCommonModes);
    }

    void enqueue(Item&& item) override {
        bool poke = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            items_.push_back(std::move(item));
            if (!signalled_ && suspended_ == 0) poke = signalled_ = true;
        }
        if (poke) pokeLoop();
    }

    bool tryAcquire(bool) override { return false; }
    void release(bool) override {}
    bool isRoot() const override { return true; }
    bool isMainRoot() const override { return true; }

    void doSuspend() override {
        std::lock_guard<std::mutex> lock(m_);
        ++suspended_;
    }

    void doResume() override {
        bool poke = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (suspended_ == 0) fatal("resume() of the main queue without a matching suspend()");
            if (--suspended_ == 0 && !items_.empty() && !signalled_) poke = signalled_ = true;
        }
        if (poke) pokeLoop();
    }

private:
    void pokeLoop() {
        source_->signal();
        runloop::RunLoop::main().wakeUp();
    }

    void drainOnMainThread() {
        if (draining_) {
            // A main-queue block runs a nested run loop: main-queue blocks
            // must not interleave, so these wait until it returns.
            std::lock_guard<std::mutex> lock(m_);
            signalled_ = false;
            return;
        }
        draining_ = true;
        size_t budget;
        {
            std::lock_guard<std::mutex> lock(m_);
            signalled_ = false;
            budget = items_.size(); // blocks added meanwhile wait for the next pass
        }
        while (budget-- > 0) {
            Item item;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (suspended_ > 0 || items_.empty()) break;
                item = items_.pop_front();
            }
            runItem(item, this);
        }
        draining_ = false;
        bool poke = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!items_.empty() && suspended_ == 0 && !signalled_) poke = signalled_ = true;
        }
        if (poke) pokeLoop();
    }

    Mutex m_;
    ItemFifo items_;
    int suspended_ = 0;
    bool signalled_ = false;
    bool draining_ = false; // main thread only
    runloop::SourcePtr source_;
};

QueuePtr* globalQueues() {
    static QueuePtr* queues = [] {
        static const char* names[] = {"tessel.global.background", "tessel.global.utility", "tessel.global.default",
                                      "tessel.global.user-initiated", "tessel.global.user-interactive"};
        auto* q = new QueuePtr[5];
        for (int i = 0; i < 5; ++i) q[i] = std::make_shared<GlobalRoot>(names[i], QoS(i));
        return q;
    }();
    return queues;
}

QueuePtr& mainQueue() {
    static QueuePtr* q = [] {
        auto root = std::make_shared<MainRoot>();
        root->install();
        return new QueuePtr(std::move(root));
    }();
    return *q;
}

bool chainEndsAtMain(const QueueImpl* q) {
    for (const QueueImpl* p = q; p; p = p->targetRaw())
        if (p->isMainRoot()) return true;
    return false;
}

// Claims every queue from `q` down the target chain for a block the calling
// thread runs itself, stopping at a root or at a queue the thread already
// runs in. Gives everything back on destruction.
class InlineClaim {
public:
    InlineClaim(QueueImpl* q, bool barrier) {
        for (QueueImpl* p = q; p; p = p->targetRaw()) {
            if (heldByCurrentThread(p)) break;
            if (p->isRoot()) {
                ok_ = !p->isMainRoot();
                break;
            }
            if (!p->tryAcquire(barrier && p == q)) {
                ok_ = false;
                break;
            }
            claimed_.emplace_back(p, barrier && p == q);
        }
        if (!ok_) giveBack();
    }
    ~InlineClaim() { giveBack(); }
    bool ok() const { return ok_; }

private:
    void giveBack() {
        while (!claimed_.empty()) {
            auto [p, barrier] = claimed_.back();
            claimed_.pop_back();
            p->release(barrier);
        }
    }
    bool ok_ = true;
    std::vector<std::pair<QueueImpl*, bool>> claimed_;
};

void syncOnto(QueueImpl* q, const Block& block, bool barrier) {
    // Waiting for a queue this thread is running (directly or through the
    // chain) would never end.
    for (QueueImpl* p = q; p; p = p->targetRaw()) {
        bool exclusive = p->kind_ == QueueKind::Serial || (p == q && barrier && !p->isRoot());
        if (exclusive && heldByCurrentThread(p))
            fatal("sync onto queue '" + q->label_ + "' from a block already running on it would deadlock");
    }
    if (!block) return;
    if (!barrier && q->kind_ == QueueKind::Concurrent && heldByCurrentThread(q)) {
        FrameGuard frame(q); // already inside it: just run
        block();
        return;
    }
    {
        InlineClaim claim(q, barrier);
        if (claim.ok()) {
            FrameGuard frame(q);
            block();
            return;
        }
    }
    auto waiter = std::make_shared<SyncWaiter>();
    waiter->runOnDrainer = chainEndsAtMain(q);
    waiter->block = &block;
    Item item;
    item.kind = Item::Kind::Sync;
    item.barrier = barrier;
    item.ref = waiter;
    q->enqueue(std::move(item));
    if (waiter->runOnDrainer) {
        waiter->waitFor(SyncWaiter::Step::Done);
        return;
    }
    waiter->waitFor(SyncWaiter::Step::Go);
    struct Done {
        SyncWaiter& w;
        ~Done() { w.set(SyncWaiter::Step::Done); }
    } done{*waiter};
    FrameGuard frame(q);
    block();
}

} // namespace

QueueImpl* globalRoot(QoS qos) { return impl(globalQueues()[int(qos)].get()); }

} // namespace detail

using namespace detail;

// ------------------------------------------------------------- Queue API

QueuePtr Queue::create(std::string label, QueueKind kind, QueuePtr target) {
    std::shared_ptr<QueueImpl> q;
    if (kind == QueueKind::Serial)
        q = std::make_shared<SerialQueue>(std::move(label));
    else
        q = std::make_shared<ConcurrentQueue>(std::move(label));
    q->assignTarget(std::move(target));
    return q;
}

QueuePtr Queue::main() { return mainQueue(); }

QueuePtr Queue::global(QoS qos) {
    int i = std::clamp(int(qos), 0, 4);
    return globalQueues()[i];
}

QueuePtr Queue::current() {
    ThreadState& ts = threadState();
    if (ts.depth == 0) return nullptr;
    int top = std::min(ts.depth, ThreadState::kMaxFrames) - 1;
    return ts.frames[top]->shared_from_this();
}

const std::string& Queue::label() const { return impl(this)->label_; }
QueueKind Queue::kind() const { return impl(this)->kind_; }

void Queue::async(Block block) {
    if (!block) return;
    Item item;
    item.fn = std::move(block);
    impl(this)->enqueue(std::move(item));
}

void Queue::sync(const Block& block) { syncOnto(impl(this), block, false); }

bool Queue::trySync(const Block& block) {
    QueueImpl* q = impl(this);
    // A queue this thread already runs is busy by definition. A pool's
    // root is not: every pool thread runs one, and it holds no block back.
    for (QueueImpl* p = q; p; p = p->targetRaw())
        if ((!p->isRoot() || p->isMainRoot()) && heldByCurrentThread(p)) return false;
    InlineClaim claim(q, false);
    if (!claim.ok()) return false;
    FrameGuard frame(q);
    if (block) block();
    return true;
}

void Queue::asyncAfter(Duration delay, Block block) {
    if (delay <= Duration::zero()) {
        async(std::move(block));
        return;
    }
    asyncAt(Clock::now() + delay, std::move(block));
}

void Queue::asyncAt(TimePoint when, Block block) {
    if (!block || when == kForever) return;
    if (when <= Clock::now()) {
        async(std::move(block));
        return;
    }
    auto self = impl(this)->selfPtr();
    TimerHeap::shared().arm(when, Duration::zero(),
                            [self, b = std::move(block)](uint64_t) mutable { self->Queue::async(std::move(b)); });
}

void Queue::barrierAsync(Block block) {
    if (!block) return;
    Item item;
    item.fn = std::move(block);
    item.barrier = true;
    impl(this)->enqueue(std::move(item));
}

void Queue::barrierSync(const Block& block) { syncOnto(impl(this), block, true); }

void Queue::apply(size_t iterations, const std::function<void(size_t)>& body) {
    if (iterations == 0) return;
    QueueImpl* q = impl(this);
    if (q->kind_ == QueueKind::Serial) {
        sync([&] {
            for (size_t i = 0; i < iterations; ++i) body(i);
        });
        return;
    }
    // Helpers on the queue and the caller itself take chunks of indices
    // from one counter, so the call finishes even when every worker is
    // busy (or is the caller).
    struct Shared {
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
        size_t total = 0;
        size_t chunk = 1;
        const std::function<void(size_t)>* body = nullptr;
        Mutex m;
        std::condition_variable cv;
        void work() {
            for (;;) {
                size_t begin = next.fetch_add(chunk);
                if (begin >= total) return;
                size_t end = std::min(total, begin + chunk);
                for (size_t i = begin; i < end; ++i) (*body)(i);
                if (done.fetch_add(end - begin) + (end - begin) == total) {
                    std::lock_guard<std::mutex> lock(m);
                    cv.notify_all();
                }
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    const size_t width = poolWidth();
    shared->total = iterations;
    shared->chunk = std::max<size_t>(1, iterations / (width * 8));
    shared->body = &body;
    size_t chunks = (iterations + shared->chunk - 1) / shared->chunk;
    size_t helpers = std::min(chunks, width);

    bool inside = heldByCurrentThread(q);
    std::unique_ptr<InlineClaim> claim;
    if (!inside) {
        claim = std::make_unique<InlineClaim>(q, false);
        if (!claim->ok()) claim.reset();
    }
    const bool participate = inside || claim;
    if (participate) --helpers;
    for (size_t i = 0; i < helpers; ++i) async([shared] { shared->work(); });
    if (participate) {
        FrameGuard frame(q);
        shared->work();
        claim.reset();
    }
    std::unique_lock<std::mutex> lock(shared->m);
    if (shared->done.load() == iterations) return;
    BlockingScope blocking;
    shared->cv.wait(lock, [&] { return shared->done.load() == iterations; });
}

void Queue::suspend() { impl(this)->doSuspend(); }
void Queue::resume() { impl(this)->doResume(); }

void Queue::setTarget(QueuePtr target) { impl(this)->assignTarget(std::move(target)); }
QueuePtr Queue::target() const { return impl(this)->targetShared(); }

void Queue::setSpecific(const void* key, std::shared_ptr<void> value) {
    QueueImpl* q = impl(this);
    std::shared_ptr<void> old; // released outside the lock
    std::lock_guard<std::mutex> lock(q->specificMutex_);
    auto it = q->specifics_.find(key);
    if (it != q->specifics_.end()) {
        old = std::move(it->second);
        q->specifics_.erase(it);
    }
    if (value) q->specifics_.emplace(key, std::move(value));
}

std::shared_ptr<void> Queue::specific(const void* key) const {
    const QueueImpl* q = impl(this);
    std::lock_guard<std::mutex> lock(q->specificMutex_);
    auto it = q->specifics_.find(key);
    return it == q->specifics_.end() ? nullptr : it->second;
}

std::shared_ptr<void> Queue::currentSpecific(const void* key) {
    ThreadState& ts = threadState();
    if (ts.depth == 0) return nullptr;
    QueueImpl* top = ts.frames[std::min(ts.depth, ThreadState::kMaxFrames) - 1];
    for (QueueImpl* p = top; p; p = p->targetRaw())
        if (auto v = p->specific(key)) return v;
    return nullptr;
}

bool Queue::isCurrent() const { return heldByCurrentThread(impl(this)); }

Queue::~Queue() = default;

void runMain() {
    if (!runloop::RunLoop::isMainThread()) fatal("runMain() must be called on the main thread");
    Queue::main();
    for (;;) runloop::RunLoop::main().run();
}

} // namespace tessel::dispatch
