// Queue throughput and timer cost, each beside a baseline measured in the
// same run doing the same work: a plain mutex-and-condition-variable worker
// for async, and for timers a thread that keeps the same closures in a
// std::priority_queue by deadline and hands each, once due, to such a
// worker. Each measured benchmark names its baseline in its label.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"

using namespace tessel::dispatch;

namespace {

constexpr int kBlocks = 100000;
constexpr int kTimers = 100000;

// One worker thread taking std::function blocks from a locked deque.
class PlainWorker {
public:
    PlainWorker() : thread_([this] { loop(); }) {}
    ~PlainWorker() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> lock(m_);
            q_.push_back(std::move(f));
        }
        cv_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return !q_.empty(); });
                f = std::move(q_.front());
                q_.pop_front();
            }
            if (!f) return;
            f();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    std::thread thread_;
};

void BM_Baseline_MutexCvWorker(benchmark::State& state) {
    PlainWorker worker;
    for (auto _ : state) {
        std::atomic<int> done{0};
        for (int i = 0; i < kBlocks; ++i) worker.post([&] { done.fetch_add(1, std::memory_order_relaxed); });
        std::mutex m;
        std::condition_variable cv;
        bool flag = false;
        worker.post([&] {
            std::lock_guard<std::mutex> lock(m);
            flag = true;
            cv.notify_one();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return flag; });
        benchmark::DoNotOptimize(done.load());
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_AsyncSerial(benchmark::State& state) {
    state.SetLabel("vs BM_Baseline_MutexCvWorker; goal <= 3x");
    auto q = Queue::create("bench.serial");
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < kBlocks; ++i) q->async([&] { ++done; });
        q->sync([] {});
        benchmark::DoNotOptimize(done);
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_AsyncConcurrent(benchmark::State& state) {
    state.SetLabel("vs BM_Baseline_MutexCvWorker; goal <= 3x");
    auto q = Queue::create("bench.concurrent", QueueKind::Concurrent);
    for (auto _ : state) {
        std::atomic<int> done{0};
        for (int i = 0; i < kBlocks; ++i) q->async([&] { done.fetch_add(1, std::memory_order_relaxed); });
        q->barrierSync([] {});
        benchmark::DoNotOptimize(done.load());
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// A timer thread: closures in a binary heap by deadline (ties in arming
// order); it sleeps until the earliest is due, then hands every due one, in
// deadline order, to the worker. A closure armed when its deadline has
// already passed goes to the worker at once, as asyncAt does.
class PlainTimerThread {
public:
    explicit PlainTimerThread(PlainWorker& worker) : worker_(worker), thread_([this] { loop(); }) {}
    ~PlainTimerThread() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void arm(TimePoint when, std::function<void()> f) {
        if (when <= Clock::now()) {
            worker_.post(std::move(f));
            return;
        }
        bool earliest;
        {
            std::lock_guard<std::mutex> lock(m_);
            earliest = heap_.empty() || when < heap_.front().when;
            heap_.push_back(Entry{when, seq_++, std::move(f)});
            std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
        }
        if (earliest) cv_.notify_one();
    }

private:
    struct Entry {
        TimePoint when;
        uint64_t seq;
        std::function<void()> f;
        bool operator>(const Entry& o) const { return when != o.when ? when > o.when : seq > o.seq; }
    };
    void loop() {
        std::vector<std::function<void()>> due;
        std::unique_lock<std::mutex> lock(m_);
        while (!stop_) {
            if (heap_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const TimePoint now = Clock::now();
            if (heap_.front().when > now) {
                cv_.wait_until(lock, heap_.front().when);
                continue;
            }
            while (!heap_.empty() && heap_.front().when <= now) {
                std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
                due.push_back(std::move(heap_.back().f));
                heap_.pop_back();
            }
            lock.unlock();
            for (auto& f : due) worker_.post(std::move(f));
            due.clear();
            lock.lock();
        }
    }
    PlainWorker& worker_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Entry> heap_;
    uint64_t seq_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// The same timers as BM_ArmAndFire100kTimers through the timer thread.
void BM_Baseline_PriorityQueueTimers(benchmark::State& state) {
    PlainWorker worker;
    PlainTimerThread timers(worker);
    for (auto _ : state) {
        int fired = 0; // on the worker only
        std::mutex m;
        std::condition_variable cv;
        bool all = false;
        auto start = Clock::now() + std::chrono::milliseconds(1);
        for (int i = 0; i < kTimers; ++i)
            timers.arm(start + std::chrono::nanoseconds((i * 7919) % 1000000), [&] {
                if (++fired == kTimers) {
                    std::lock_guard<std::mutex> lock(m);
                    all = true;
                    cv.notify_one();
                }
            });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return all; });
    }
    state.SetItemsProcessed(state.iterations() * kTimers);
}

// The deadlines alone through a heap, for scale: no closures, no threads,
// no waiting.
void BM_PriorityQueueDeadlinesOnly(benchmark::State& state) {
    auto base = Clock::now();
    for (auto _ : state) {
        std::priority_queue<TimePoint, std::vector<TimePoint>, std::greater<>> heap;
        for (int i = 0; i < kTimers; ++i) heap.push(base + std::chrono::nanoseconds((i * 7919) % 1000000));
        while (!heap.empty()) {
            benchmark::DoNotOptimize(heap.top());
            heap.pop();
        }
    }
    state.SetItemsProcessed(state.iterations() * kTimers);
}

// Arms 100,000 one-shot timers due within 1..2ms, firing onto a serial
// queue, and waits for every fire.
void BM_ArmAndFire100kTimers(benchmark::State& state) {
    // The heap is a floor: the dispatcher also hands each firing to a queue
    // and lets a timer be cancelled in place.
    state.SetLabel("vs BM_Baseline_PriorityQueueTimers; floor; goal <= 3x");
    auto q = Queue::create("bench.timers");
    for (auto _ : state) {
        int fired = 0; // on q only
        auto allFired = Semaphore::create(0);
        auto start = Clock::now() + std::chrono::milliseconds(1);
        for (int i = 0; i < kTimers; ++i)
            q->asyncAt(start + std::chrono::nanoseconds((i * 7919) % 1000000), [&] {
                if (++fired == kTimers) allFired->signal();
            });
        allFired->wait();
    }
    state.SetItemsProcessed(state.iterations() * kTimers);
}

} // namespace

BENCHMARK(BM_Baseline_MutexCvWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncConcurrent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_PriorityQueueTimers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PriorityQueueDeadlinesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmAndFire100kTimers)->Unit(benchmark::kMillisecond)->UseRealTime();
