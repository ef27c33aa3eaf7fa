// The priority loading queue: one item at a time, nearest the pinned row
// first, re-ordered when the pin moves; enqueuing, comparators, draining.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/conversation/mf_priority_loading_queue.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// The items' own order is ascending by row, and the queue falls back on it when it has no
// comparator. Row 3 against row 5 gives -1, so 3 goes first.
struct LoadItem {
    int64_t row;
    int compare(const LoadItem& other) const { return row < other.row ? -1 : row > other.row ? 1 : 0; }
    std::string description() const { return "<item row " + std::to_string(row) + ">"; }
};
using Queue = MFPriorityLoadingQueue<LoadItem>;
using ItemRef = std::shared_ptr<LoadItem>;

// Runs every block at once on the worker pool: the queue alone keeps its
// items one after another.
class ConcurrentScheduler final : public mail::MFScheduler {
public:
    // Returns before the block has run, and two blocks handed over in a row may run at the same
    // moment on different threads. The item handler therefore runs off the main thread, and what
    // it shares with a test needs the mutex or an atomic.
    void performBlock(std::function<void()> block) override { dispatch::Queue::global()->async(std::move(block)); }
    dispatch::QueuePtr queue() const override { return dispatch::Queue::global(); }
};

// Both lambdas answer with section 0, so only the row distance to the pin decides. A tie goes to
// the higher row: with pin 5, rows 4 and 6 are both one away and 6 is loaded first.
Queue::Comparator pinnedAt(int64_t pin) {
    return Queue::comparatorAroundPinnedIndexPath(
        [](const ItemRef& item) { return std::optional(tv::TVIndexPath::indexPathForItemInSection(item->row, 0)); },
        [pin] { return std::optional(tv::TVIndexPath::indexPathForItemInSection(pin, 0)); });
}

std::vector<int64_t> rowsOf(const std::vector<ItemRef>& items) {
    std::vector<int64_t> out;
    for (const auto& i : items) out.push_back(i->row);
    return out;
}

class PriorityLoadingQueueTest : public ::testing::Test {
protected:
    // The calling thread is registered as the main thread before the queue exists, because
    // processing the queue from another thread ends the process. The handler captures the fixture
    // by plain pointer, which is why TearDown must wait for it.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        queue = Queue::initWithScheduler(std::make_shared<ConcurrentScheduler>());
        queue->setItemHandler([this](const ItemRef& item, const std::shared_ptr<mail::MFCancelationToken>& token) {
            {
                std::lock_guard lock(mutex);
                started.push_back(item->row);
                // The count goes up on entry and down on exit, both under the lock. A second
                // handler entering before the first has left would make it 2, and the flag then
                // stays set for the rest of the test.
                if (++running > 1) overlapped = true;
            }
            // The gate is polled without holding the mutex, so the main thread can still read the
            // started rows while an item is held here.
            if (gated.load()) {
                while (!gateOpen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::lock_guard lock(mutex);
            // The token is read after the gate, so a cancellation made while the item was held is
            // recorded. Reading it on entry would miss it.
            if (token->isCanceled()) cancelled.push_back(item->row);
            --running;
            // This count rises while the handler is still running, so the queue may report itself
            // working for a moment after the last item is counted. Tests that need a quiet queue
            // wait for both conditions.
            ++finished;
        });
    }
    void TearDown() override {
        // A test that stopped early at an ASSERT may have left a handler polling the gate. Opening
        // it first lets that handler end, where the wait below would otherwise use up its 30
        // seconds.
        gateOpen = true;
        // The last work function ends before the queue and the test go.
        runloop::RunLoop::main().runUntil([&] { return !queue->isWorking(); }, std::chrono::seconds(30));
        queue.reset();
    }
    std::vector<ItemRef> items(std::vector<int64_t> rows) {
        std::vector<ItemRef> out;
        for (auto r : rows) out.push_back(std::make_shared<LoadItem>(LoadItem{r}));
        return out;
    }
    bool waitUntil(const std::function<bool()>& condition) {
        return runloop::RunLoop::main().runUntil(condition, std::chrono::seconds(30));
    }
    std::vector<int64_t> startedRows() {
        std::lock_guard lock(mutex);
        return started;
    }
    size_t finishedCount() {
        std::lock_guard lock(mutex);
        return finished;
    }

    std::shared_ptr<Queue> queue;
    std::mutex mutex;
    std::vector<int64_t> started;
    std::vector<int64_t> cancelled;
    size_t finished = 0;
    int running = 0;
    bool overlapped = false;
    // Both flags are atomics because the handler reads them on a pool thread outside the mutex.
    std::atomic<bool> gated{false};
    std::atomic<bool> gateOpen{false};
};

TEST_F(PriorityLoadingQueueTest, LoadsNearestThePinFirstOneAtATime) {
    struct Case {
        int64_t pin;
        std::vector<int64_t> rows;
        std::vector<int64_t> order;
    };
    // The pinned row need not be among the items. Pin 9 over 1, 8, 5, 9 has distances 8, 1, 4, 0
    // and so loads 9, 8, 5, 1. Pin 2 is not queued at all: 3 and 1 tie at distance one, 4 and 0 at
    // two, and 6 comes last.
    const std::vector<Case> cases = {
        {5, {3, 4, 5, 6, 7}, {5, 6, 4, 7, 3}},
        {0, {4, 2, 0, 1, 3}, {0, 1, 2, 3, 4}},
        {9, {1, 8, 5, 9}, {9, 8, 5, 1}},
        {2, {0, 1, 3, 4, 6}, {3, 1, 4, 0, 6}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            started.clear();
            finished = 0;
        }
        // The second argument identifies the comparator, and setting the same identity again does
        // not re-sort. Each case has its own address in the vector, so each pin takes effect.
        queue->setComparator(pinnedAt(c.pin), &c);
        // Nothing is started while this loop runs, as the run loop gets no turn before the wait
        // below. All rows are therefore waiting when the first is picked; otherwise row 3 of the
        // first case would start ahead of the pinned 5.
        for (const auto& item : items(c.rows)) queue->enqueue(item);
        ASSERT_TRUE(waitUntil([&] { return finishedCount() == c.rows.size() && !queue->isWorking(); })) << "pin " << c.pin;
        EXPECT_EQ(startedRows(), c.order) << "pin " << c.pin;
    }
    EXPECT_FALSE(overlapped) << "two items were worked at once";
}

TEST_F(PriorityLoadingQueueTest, ReordersWaitingItemsWhenThePinMoves) {
    gated = true;
    int first = 0, second = 0;
    queue->setComparator(pinnedAt(0), &first);
    for (const auto& item : items({3, 0, 6, 1, 5, 2, 4})) queue->enqueue(item);
    ASSERT_TRUE(waitUntil([&] { return startedRows().size() == 1; }));
    // Row 0 has left the waiting list because it is being worked, so six of the seven items
    // remain.
    EXPECT_EQ(rowsOf(queue->allObjects()), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    // The user scrolls to the last row while the first load runs.
    queue->setComparator(pinnedAt(6), &second);
    EXPECT_EQ(rowsOf(queue->allObjects()), (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
    // The condition never holds, so the run loop turns for the full 20 milliseconds. That gives a
    // wrongly started second item time to show up.
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(startedRows().size(), 1u) << "the next item waits for the first to end";
    gateOpen = true;
    ASSERT_TRUE(waitUntil([&] { return finishedCount() == 7 && !queue->isWorking(); }));
    EXPECT_EQ(startedRows(), (std::vector<int64_t>{0, 6, 5, 4, 3, 2, 1}));
    EXPECT_FALSE(overlapped);
}

TEST_F(PriorityLoadingQueueTest, AnItemWaitsOnceAtTheCurrentComparatorsPlace) {
    auto all = items({1, 2, 3});
    int descending = 0;
    // Negating the result reverses the order: 3 against 1 compares as 1, becomes -1, and 3 goes
    // first.
    queue->setComparator([](const ItemRef& a, const ItemRef& b) { return -a->compare(*b); }, &descending);
    for (const auto& item : all) queue->enqueue(item);
    queue->enqueue(all[1]);
    EXPECT_EQ(rowsOf(queue->allObjects()), (std::vector<int64_t>{3, 2, 1})) << "enqueued twice, waiting once";
    queue->setComparator(nullptr, nullptr);
    EXPECT_EQ(rowsOf(queue->allObjects()), (std::vector<int64_t>{1, 2, 3})) << "null restores the items' own order";
    queue->dequeueObject(all[0]);
    EXPECT_EQ(rowsOf(queue->allObjects()), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(rowsOf(queue->drain()), (std::vector<int64_t>{2, 3}));
    EXPECT_TRUE(queue->allObjects().empty());
}

TEST_F(PriorityLoadingQueueTest, TheSameComparatorAgainDoesNotReorder) {
    // The counter is shared, so every copy of the lambda, including one kept by the queue, adds to
    // the same number.
    auto calls = std::make_shared<int>(0);
    int identity = 0;
    auto comparator = [calls](const ItemRef& a, const ItemRef& b) {
        ++*calls;
        return a->compare(*b);
    };
    queue->setComparator(comparator, &identity);
    for (const auto& item : items({2, 1, 3})) queue->enqueue(item);
    const int before = *calls;
    queue->setComparator(comparator, &identity);
    EXPECT_EQ(*calls, before);
    // Empties the queue so that the three items are not started during TearDown.
    queue->drain();
}

TEST_F(PriorityLoadingQueueTest, DrainingCancelsTheItemBeingWorked) {
    gated = true;
    for (const auto& item : items({1, 2, 3})) queue->enqueue(item);
    ASSERT_TRUE(waitUntil([&] { return startedRows().size() == 1; }));
    // Draining hands back only the waiting items. Row 1 is already with the handler, so it is
    // cancelled through its token and not returned.
    EXPECT_EQ(rowsOf(queue->drain()), (std::vector<int64_t>{2, 3}));
    EXPECT_TRUE(queue->isWorking()) << "the token stays until its work ends";
    gateOpen = true;
    ASSERT_TRUE(waitUntil([&] { return !queue->isWorking(); }));
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(startedRows(), (std::vector<int64_t>{1})) << "idle until the next enqueue";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(cancelled, (std::vector<int64_t>{1}));
    }
    queue->enqueue(items({9})[0]);
    ASSERT_TRUE(waitUntil([&] { return finishedCount() == 2; }));
    EXPECT_EQ(startedRows(), (std::vector<int64_t>{1, 9}));
}

TEST_F(PriorityLoadingQueueTest, ImmediateProcessingStartsWithoutATurnOfTheRunLoop) {
    queue->enqueue(items({4})[0]);
    queue->immediatelyProcessQueue();
    // The pool may finish the item before this line is reached, so either state proves that it was
    // started without the run loop.
    EXPECT_TRUE(queue->isWorking() || finishedCount() == 1);
    ASSERT_TRUE(waitUntil([&] { return finishedCount() == 1 && !queue->isWorking(); }));
}

TEST(PriorityLoadingQueueDeathTest, ProcessingOffTheMainThreadStops) {
    // The block runs in a child process, so marking the main thread there leaves this process
    // alone. The second thread makes the call, and the text is matched against what the child
    // writes to its error output.
    EXPECT_DEATH(
        {
            runloop::RunLoop::setMainThread();
            auto queue = Queue::initWithScheduler(mail::MFScheduler::immediateScheduler());
            std::thread([&] { queue->immediatelyProcessQueue(); }).join();
        },
        "This method must be called on the main thread");
}

} // namespace
} // namespace tessel::quillon
