// Queue throughput and timer cost, each beside a baseline measured in the
// same run: a plain mutex-and-condition-variable worker for async, and a
// std::priority_queue of the same deadlines for timers.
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
    auto q = Queue::create("bench.concurrent", QueueKind::Concurrent);
    for (auto _ : state) {
        std::atomic<int> done{0};
        for (int i = 0; i < kBlocks; ++i) q->async([&] { done.fetch_add(1, std::memory_order_relaxed); });
        q->barrierSync([] {});
        benchmark::DoNotOptimize(done.load());
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_Baseline_PriorityQueueDeadlines(benchmark::State& state) {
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
BENCHMARK(BM_Baseline_PriorityQueueDeadlines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArmAndFire100kTimers)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
