// WiFiCommandQueue: order, sequence numbers, when the owner callback runs
// (inside the call, or from the run loop), the recursion limit, the retry
// timer rule, and the process transaction held while records wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace {

using namespace tessel;
using prim::Ref;

struct Owner {
    std::vector<int> ran;       // payloads the callback saw at the head
    bool dequeueInCallback = false;
    int calls = 0;
};

int32_t ownerCallback(WiFiCommandQueue* queue, void* context) {
    auto* owner = static_cast<Owner*>(context);
    ++owner->calls;
    void* payload = nullptr;
    size_t length = sizeof(int);
    if (WiFiCommandQueuePeek(queue, &payload, &length, nullptr) != 0) return -1;
    int value = 0;
    std::memcpy(&value, payload, sizeof value);
    owner->ran.push_back(value);
    if (owner->dequeueInCallback) {
        int out = 0;
        WiFiCommandQueueDequeue(queue, &out, sizeof out, nullptr);
    }
    return 0;
}

class CommandQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue_ = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
        ASSERT_TRUE(queue_);
        WiFiCommandQueueSetCallback(queue_.get(), ownerCallback, &owner_);
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        if (scheduled_) WiFiCommandQueueUnscheduleFromRunLoop(queue_.get(), &loop(), mode_.get());
    }

    runloop::RunLoop& loop() { return runloop::RunLoop::current(); }
    void schedule() {
        WiFiCommandQueueScheduleWithRunLoop(queue_.get(), &loop(), mode_.get());
        scheduled_ = true;
    }
    int32_t push(int value, uint64_t* id = nullptr) {
        return WiFiCommandQueueEnqueue(queue_.get(), &value, sizeof value, id);
    }
    void runOnce() { loop().runInMode(runloop::kDefaultMode, std::chrono::milliseconds(50), true); }
    static bool logHas(const std::string& text) {
        return WiFiLoggingCopyBufferText().find(text) != std::string::npos;
    }

    Ref<WiFiCommandQueue> queue_;
    Owner owner_;
    Ref<prim::String> mode_ = prim::str(runloop::kDefaultMode);
    bool scheduled_ = false;
};

TEST_F(CommandQueueTest, RefusesEmptyPayloadsAndAFullQueue) {
    int value = 1;
    EXPECT_EQ(WiFiCommandQueueEnqueue(queue_.get(), nullptr, 4, nullptr), -3902);
    EXPECT_EQ(WiFiCommandQueueEnqueue(queue_.get(), &value, 0, nullptr), -3902);

    auto small = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 1));
    EXPECT_EQ(WiFiCommandQueueEnqueue(small.get(), &value, sizeof value, nullptr), 0);
    EXPECT_EQ(WiFiCommandQueueEnqueue(small.get(), &value, sizeof value, nullptr), -3902);
    EXPECT_EQ(WiFiCommandQueueGetCount(small.get()), 1);
}

TEST_F(CommandQueueTest, SequenceNumbersGrowAcrossQueuesFromOne) {
    WiFiCommandQueueResetSequenceForTesting(); // as a fresh process has it
    auto other = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
    uint64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(push(1, &a), 0);
    ASSERT_EQ(WiFiCommandQueueEnqueue(other.get(), &a, sizeof a, &b), 0);
    ASSERT_EQ(push(2, &c), 0);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
}

TEST_F(CommandQueueTest, UnscheduledQueueRunsTheHeadInsideTheEnqueue) {
    ASSERT_EQ(push(7), 0);
    EXPECT_EQ(owner_.ran, std::vector<int>{7});
    // A second record waits behind the head.
    ASSERT_EQ(push(8), 0);
    EXPECT_EQ(owner_.ran, std::vector<int>{7});
    int out = 0;
    EXPECT_EQ(WiFiCommandQueueDequeue(queue_.get(), &out, sizeof out, nullptr), 0);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(owner_.ran, (std::vector<int>{7, 8})); // started within the dequeue
}

TEST_F(CommandQueueTest, ScheduledQueueRunsOnTheNextPassAndHoldsATransaction) {
    schedule();
    const auto before = WiFiProcessTransactionCount();
    ASSERT_EQ(push(1), 0);
    EXPECT_TRUE(owner_.ran.empty());
    EXPECT_EQ(WiFiProcessTransactionCount(), before + 1);
    ASSERT_TRUE(loop().runUntil([&] { return !owner_.ran.empty(); }, std::chrono::seconds(2)));
    EXPECT_EQ(owner_.ran, std::vector<int>{1});

    int out = 0;
    WiFiCommandQueueDequeue(queue_.get(), &out, sizeof out, nullptr);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue_.get()), 0);
    EXPECT_EQ(WiFiProcessTransactionCount(), before);
}

TEST_F(CommandQueueTest, PeekAndDequeueWithTooSmallABuffer) {
    WiFiCommandQueueSetCallback(queue_.get(), nullptr, nullptr);
    ASSERT_EQ(push(5), 0);
    void* payload = nullptr;
    size_t length = 2;
    EXPECT_EQ(WiFiCommandQueuePeek(queue_.get(), &payload, &length, nullptr), -3902);
    EXPECT_EQ(WiFiCommandQueuePeek(queue_.get(), nullptr, &length, nullptr), -3902);
    char tiny[2];
    // Still removed.
    EXPECT_EQ(WiFiCommandQueueDequeue(queue_.get(), tiny, sizeof tiny, nullptr), -3902);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue_.get()), 0);
    EXPECT_EQ(WiFiCommandQueueDequeue(queue_.get(), tiny, sizeof tiny, nullptr), -3902);
}

TEST_F(CommandQueueTest, RemoveBySequenceNumberDoesNotStartAnything) {
    schedule();
    uint64_t first = 0, second = 0, third = 0;
    push(1, &first);
    push(2, &second);
    push(3, &third);
    int out = 0;
    EXPECT_EQ(WiFiCommandQueueRemove(queue_.get(), &out, sizeof out, second), 0);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(WiFiCommandQueueRemove(queue_.get(), nullptr, 0, second), -3902);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue_.get()), 2);
    EXPECT_EQ(owner_.calls, 0);
    const auto before = WiFiProcessTransactionCount();
    WiFiCommandQueueRemove(queue_.get(), nullptr, 0, first);
    WiFiCommandQueueRemove(queue_.get(), nullptr, 0, third);
    EXPECT_EQ(WiFiProcessTransactionCount(), before - 1); // the last one closed it
}

// Completing the head starts the next inside the call while at most ten
// wait; beyond that the start goes back through the run loop.
TEST_F(CommandQueueTest, RecursionLimitSendsTheNextStartBackToTheRunLoop) {
    struct Case {
        int queued;
        bool startsInside;
    };
    for (const Case c : {Case{11, true}, Case{12, false}}) {
        SCOPED_TRACE(c.queued);
        auto queue = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
        Owner owner;
        WiFiCommandQueueSetCallback(queue.get(), ownerCallback, &owner);
        WiFiCommandQueueScheduleWithRunLoop(queue.get(), &loop(), mode_.get());
        for (int i = 0; i < c.queued; ++i) WiFiCommandQueueEnqueue(queue.get(), &i, sizeof i, nullptr);
        ASSERT_TRUE(loop().runUntil([&] { return owner.calls == 1; }, std::chrono::seconds(2)));
        WiFiLoggingResetBuffer();
        const tessel::testing::FileMark processLog(log::logFilePath());
        int out = 0;
        WiFiCommandQueueDequeue(queue.get(), &out, sizeof out, nullptr);
        EXPECT_EQ(owner.calls == 2, c.startsInside);
        const std::string message = "command queue size 11 exceeding recurse limit of 10. Back to runloop.";
        EXPECT_EQ(logHas(message), !c.startsInside);
        // One line in the process's log, at the error level: no second copy.
        const std::string lines = processLog.text();
        std::vector<std::string> said;
        for (size_t at = lines.find(message); at != std::string::npos; at = lines.find(message, at + 1))
            said.push_back(lines.substr(lines.rfind('\n', at) + 1, at - lines.rfind('\n', at) - 1));
        ASSERT_EQ(said.size(), c.startsInside ? 0u : 1u) << lines;
        if (!c.startsInside) EXPECT_NE(said[0].find(" Error [com.corvex.wifi:WiFiManager] "), std::string::npos) << said[0];
        if (!c.startsInside) {
            ASSERT_TRUE(loop().runUntil([&] { return owner.calls == 2; }, std::chrono::seconds(2)));
        }
        EXPECT_EQ(owner.ran.back(), 1);
        WiFiCommandQueueUnscheduleFromRunLoop(queue.get(), &loop(), mode_.get());
    }
}

TEST_F(CommandQueueTest, ArmedRetryTimerRunsTheCallbackInsteadOfASignal) {
    schedule();
    WiFiCommandQueueStartRetryTimer(queue_.get());
    ASSERT_EQ(push(4), 0);
    EXPECT_TRUE(logHas("timer is running. Will not signal queue"));
    runOnce();
    EXPECT_TRUE(owner_.ran.empty());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop().runUntil([&] { return !owner_.ran.empty(); }, std::chrono::seconds(3)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(logHas("retrying command"));
    EXPECT_FALSE(queue_->retryTimerArmed);
}

TEST_F(CommandQueueTest, AnEmptyQueueRunLogsAndDoesNothing) {
    schedule();
    uint64_t id = 0;
    ASSERT_EQ(push(1, &id), 0);
    WiFiCommandQueueRemove(queue_.get(), nullptr, 0, id); // gone before the source runs
    // The source's run, however late a loaded machine lets it come.
    EXPECT_TRUE(loop().runUntil([] { return logHas("queue is EMPTY!!!!"); }, std::chrono::seconds(10)));
    EXPECT_EQ(owner_.calls, 0);
}

} // namespace
