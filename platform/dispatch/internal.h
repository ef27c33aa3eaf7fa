// Shared internals of platform/dispatch. Not part of the public API.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/runloop/runloop.h"

namespace tessel::dispatch::detail {

[[noreturn]] void fatal(const std::string& message);

// A std::mutex that spins briefly before sleeping. The critical sections
// here are a few instructions long, and sleeping on each one costs two
// system calls and a convoy of waiters. Works with std::condition_variable.
class Mutex : public std::mutex {
public:
    Mutex();
};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes `m` (a mutex or a unique_lock) for a queue's drain, spinning rather
// than sleeping while a producer holds it. A producer adding blocks one by
// one holds the lock much of the time; a drain that waited in the kernel
// would make the producer's next unlock a system call to wake it, over and
// over, and each wake-up a context switch. Sleeps only once the holder
// seems to have lost its processor (kDrainLockSpin of trying). Between
// tries it only reads the lock's word, and tries when it looks free: each
// try is a write that takes the line from the producer in the middle of
// its next lock or unlock.
inline constexpr Duration kDrainLockSpin = std::chrono::microseconds(50);
inline bool looksLocked(Mutex& m) {
#if defined(__GLIBC__)
    return __atomic_load_n(&m.native_handle()->__data.__lock, __ATOMIC_RELAXED) != 0;
#else
    (void)m;
    return false;
#endif
}
inline void lockForDrain(Mutex& m) {
    if (m.try_lock()) return;
    const TimePoint giveUp = Clock::now() + kDrainLockSpin;
    for (unsigned spins = 4;; spins = spins < 256 ? spins * 2 : spins) {
        for (unsigned i = 0; i < spins; ++i) cpuRelax();
        if (!looksLocked(m) && m.try_lock()) return;
        if (Clock::now() > giveUp) break;
    }
    m.lock();
}
inline void lockForDrain(std::unique_lock<std::mutex>& lock) {
    lockForDrain(*static_cast<Mutex*>(lock.mutex()));
    lock = std::unique_lock<std::mutex>(*lock.release(), std::adopt_lock);
}

class QueueImpl;
using QueueImplPtr = std::shared_ptr<QueueImpl>;
class ItemFifo;

// A synchronous caller waiting for its turn on a queue. Shared between
// the caller and the thread that drains the queue, since either may be the
// last to touch it.
struct SyncWaiter {
    enum class Step { Waiting, Go, Done };
    Mutex m;
    std::condition_variable cv;
    Step step = Step::Waiting;
    bool runOnDrainer = false; // main-thread queues run sync blocks on the main thread
    const Block* block = nullptr;

    void set(Step s);
    void waitFor(Step s);
};

// One unit of work in a queue's list.
struct Item {
    enum class Kind : uint8_t {
        Block, // a submitted block
        Sync,  // a synchronous caller's turn
        Drain, // run some of `child`'s work (child targets this queue)
    };
    Kind kind = Kind::Block;
    bool barrier = false;
    Block fn;
    // A Sync item's waiter or a Drain item's child queue. One member for
    // both keeps items small: a busy queue moves a great many of them.
    std::shared_ptr<void> ref;

    SyncWaiter& waiter() const { return *static_cast<SyncWaiter*>(ref.get()); }
    QueueImpl& child() const;
};

// A FIFO of items in chunks, keeping spent chunks for the next ones: a
// queue's list goes through blocks far faster than small allocations would
// like. A slot holds only the block (or the reference of a Sync or Drain
// item) and a byte of kind and barrier, so a busy list touches little
// memory. Not thread-safe; each list is guarded by its queue.
class ItemFifo {
public:
    ItemFifo() = default;
    ItemFifo(const ItemFifo&) = delete;
    ItemFifo& operator=(const ItemFifo&) = delete;
    ~ItemFifo();

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    bool barrierAt(size_t i) const; // i < size()
    // How many of the first `limit` (<= size()) items come before the
    // first barrier.
    size_t countBeforeBarrier(size_t limit) const;
    void push_back(Item&& item);
    void push_front(Item&& item);
    Item pop_front();
    Item pop_back();
    // Moves the first n (<= size()) items to the empty `into`, whole
    // chunks at a time where it can.
    void moveFront(size_t n, ItemFifo& into);
    // Exchanges the items and the kept chunks; each keeps its limit.
    void swap(ItemFifo& other) noexcept;

    // How many spent chunks to keep. A list that is filled on one thread
    // and emptied on another keeps them all while busy (they go back to the
    // filling side on the next swap) rather than free them on the one
    // thread and have the other fault fresh memory in; trimSpares() gives
    // the surplus back once it is idle.
    void setSpareLimit(size_t limit) { spareLimit_ = limit; }
    static constexpr size_t kIdleSpares = 16;
    // Keeps `keep` spent chunks and moves the rest to `into` (to be freed
    // with it, outside any lock).
    void trimSpares(size_t keep, ItemFifo& into);

private:
    union Slot {
        Block fn;                 // Kind::Block
        std::shared_ptr<void> ref; // Kind::Sync, Kind::Drain
        Slot() {}
        ~Slot() {}
    };
    struct Chunk {
        static constexpr size_t kItems = 32;
        Slot slots[kItems];
        uint8_t flags[kItems]; // the kind, and kBarrierFlag
        Chunk* next = nullptr;
    };
    static constexpr uint8_t kBarrierFlag = 0x80;
    static void put(Chunk* c, size_t i, Item&& item);
    static Item take(Chunk* c, size_t i); // moves the item out of its slot
    const Chunk* chunkAt(size_t& i) const;
    Chunk* takeChunk();
    void recycle(Chunk* chunk);

    // Items run from (head_, begin_) to (tail_, end_); no chunks when empty.
    Chunk* head_ = nullptr;
    Chunk* tail_ = nullptr;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t size_ = 0;
    // Spent chunks kept for reuse, linked through `next`.
    Chunk* spare_ = nullptr;
    Chunk* spareTail_ = nullptr;
    size_t spares_ = 0;
    size_t spareLimit_ = kIdleSpares;
};

// Runs `item` as work of `runner`.
void runItem(Item& item, QueueImpl* runner);

class QueueImpl : public Queue {
public:
    QueueImpl(std::string label, QueueKind kind) : label_(std::move(label)), kind_(kind) {}

    virtual void enqueue(Item&& item) = 0;
    // Called through the Drain item this queue put on its target.
    virtual void drain() {}
    // Claims the queue for a block the calling thread runs itself (sync,
    // apply); false when it must wait its turn instead.
    virtual bool tryAcquire(bool barrier) = 0;
    virtual void release(bool barrier) = 0;
    virtual void doSuspend() {}
    virtual void doResume() {}
    // A block run by one of this queue's drainers blocks, or stops blocking.
    // `batch` holds the blocks that drainer took and has not started.
    virtual void drainerBlocked(ItemFifo* /*batch*/) {}
    virtual void drainerUnblocked() {}
    virtual bool isRoot() const { return false; }
    // Whether work of other queues waits for the thread that drains one of
    // this queue's children, so that the child should give up its turn.
    virtual bool othersWaiting() const { return true; }
    virtual bool isMainRoot() const { return false; }

    QueueImpl* targetRaw() const { return target_.load(std::memory_order_acquire); }
    QueueImplPtr targetShared() const;
    void assignTarget(QueuePtr target);
    QueueImplPtr selfPtr() { return std::static_pointer_cast<QueueImpl>(shared_from_this()); }

    const std::string label_;
    const QueueKind kind_;

    mutable Mutex specificMutex_;
    std::unordered_map<const void*, std::shared_ptr<void>> specifics_;

private:
    mutable Mutex targetMutex_;
    QueueImplPtr targetRef_;
    // Earlier targets stay alive: a thread walking the chain may still hold one.
    std::vector<QueueImplPtr> retiredTargets_;
    std::atomic<QueueImpl*> target_{nullptr};
};

inline QueueImpl& Item::child() const { return *static_cast<QueueImpl*>(ref.get()); }

inline QueueImpl* impl(Queue* q) { return static_cast<QueueImpl*>(q); }
inline const QueueImpl* impl(const Queue* q) { return static_cast<const QueueImpl*>(q); }

QueueImpl* globalRoot(QoS qos);

// Queues whose blocks run on the calling thread, innermost last, and the
// concurrent queues whose drainers it runs. Kept trivially destructible so
// that code running during exit can still use it.
struct ThreadState {
    static constexpr int kMaxFrames = 128;
    static constexpr int kMaxDrainers = 32;
    QueueImpl* frames[kMaxFrames];
    int depth = 0;
    QueueImpl* drainers[kMaxDrainers];
    ItemFifo* drainerBatches[kMaxDrainers]; // each drainer's blocks not yet started
    int drainerDepth = 0;
    bool worker = false;
};
ThreadState& threadState();

struct FrameGuard {
    explicit FrameGuard(QueueImpl* q) {
        ThreadState& ts = threadState();
        if (ts.depth < ThreadState::kMaxFrames) ts.frames[ts.depth] = q;
        ++ts.depth;
    }
    ~FrameGuard() { --threadState().depth; }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;
};

// Whether the calling thread runs work of `q`, directly or through a queue
// that targets it. The main thread always holds the main queue.
bool heldByCurrentThread(const QueueImpl* q);

// Marks a pool worker as blocked for its lifetime, so the pool may start
// another thread rather than let queued work starve behind it.
struct BlockingScope {
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    bool counted_;
    int drainers_; // how many entries of ThreadState::drainers were told
};

size_t poolWidth();

// The thread that watches descriptors, signals, processes and timers for
// every source, running a run loop of its own.
runloop::RunLoop& eventLoop();

// Deadlines served by the event thread. A callback runs there once, at or
// after its deadline and, when nothing delays the thread, no later than
// deadline + leeway; callbacks whose windows overlap share one wake-up.
class TimerHeap {
public:
    using Callback = std::function<void(uint64_t id)>;
    uint64_t arm(TimePoint deadline, Duration leeway, Callback cb);
    void disarm(uint64_t id);
    static TimerHeap& shared();

private:
    TimerHeap();
    void fire();
    void rebuildLocked();

    struct Node {
        TimePoint t;
        uint64_t id;
        bool operator>(const Node& o) const { return t != o.t ? t > o.t : id > o.id; }
    };
    struct Entry {
        TimePoint deadline;
        TimePoint latest;
        Callback cb;
    };
    Mutex m_;
    std::vector<Node> byDeadline_; // min-heaps with lazy deletion
    std::vector<Node> byLatest_;
    std::unordered_map<uint64_t, Entry> live_;
    uint64_t nextId_ = 1;
    runloop::TimerPtr timer_;
};

} // namespace tessel::dispatch::detail
