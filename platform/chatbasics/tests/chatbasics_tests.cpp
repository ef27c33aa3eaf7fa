// The ping test in a network namespace of the test's own: loopback answers
// with its statistics, an address without a route fails, and the refused
// starts answer NO.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/chatbasics/chatbasics.h"
#include "platform/testing/network_namespace.h"

namespace tessel::chatbasics {
namespace {

// Initialised with the other statics, before any test body runs, so the namespace is entered ahead
// of the queue each fixture creates. SetUp checks the result.
const std::string kPrivateNetwork = testing::enterPrivateNetwork();

// Runs the test to its completion handler: the success flag.
bool run(const std::shared_ptr<CBPingTest>& test, double timeout, dispatch::QueuePtr queue) {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<bool> success;
    // The handler holds references to this function's locals, which works only because run does
    // not return until the handler has stored its flag.
    test->startWithTimeoutQueueCompletionHandler(timeout, std::move(queue),
                                                 [&](const std::shared_ptr<CBPingTest>& t, bool ok) {
                                                     EXPECT_EQ(t, test);
                                                     std::lock_guard guard(lock);
                                                     success = ok;
                                                     // Notified with the lock still held, so the waiter
                                                     // cannot return and destroy `changed` before
                                                     // notify_all is done.
                                                     changed.notify_all();
                                                 });
    // Locked only after the start call has returned: a handler run inside that call would
    // otherwise block on a mutex its own thread holds. The predicate then finds the flag already
    // set and does not wait.
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return success.has_value(); });
    return *success;
}

class ChatBasicsPing : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_EQ(kPrivateNetwork, "") << "the test needs root for its own network namespace"; }
    dispatch::QueuePtr queue_ = dispatch::Queue::create("chatbasics-test", dispatch::QueueKind::Concurrent);
};

TEST_F(ChatBasicsPing, LoopbackAnswersOneEchoPerSecondOfTimeOut) {
    auto test = CBPingTest::initWithAddressWifi("127.0.0.1", true);
    ASSERT_TRUE(test);
    EXPECT_TRUE(test->wifi());
    ASSERT_TRUE(run(test, 2, queue_));
    EXPECT_EQ(test->numPingsTransmitted(), 2);
    EXPECT_EQ(test->numPingsReceived(), 2);
    EXPECT_EQ(test->packetLossRate(), 0.0);
    EXPECT_GT(test->averageRoundtripTime(), 0.0);
    EXPECT_LE(test->minRoundtripTime(), test->averageRoundtripTime());
    EXPECT_GE(test->maxRoundtripTime(), test->averageRoundtripTime());
    EXPECT_GE(test->standardDeviationRoundtripTime(), 0.0);
    // Two seconds shared by two echoes leave each 1 s, so a reply that counts took less.
    EXPECT_LT(test->maxRoundtripTime(), 1.0);
}

TEST_F(ChatBasicsPing, AnAddressWithoutRouteFailsWithFullLoss) {
    auto test = CBPingTest::initWithAddressWifi("192.0.2.1", true);
    // Half a second holds no whole second, so the minimum of one echo applies.
    EXPECT_FALSE(run(test, 0.5, queue_));
    EXPECT_EQ(test->packetLossRate(), 100.0);
    EXPECT_EQ(test->averageRoundtripTime(), 0.0);
}

TEST_F(ChatBasicsPing, RefusedStartsAnswerNo) {
    EXPECT_FALSE(CBPingTest::initWithAddressWifi("", true));
    EXPECT_FALSE(run(CBPingTest::initWithAddressWifi("127.0.0.1", false), 0, queue_)) << "no time-out";
    EXPECT_FALSE(run(CBPingTest::initWithAddressWifi("127.0.0.1", false), 1, nullptr)) << "no queue";
    // run dereferences its test, so the factory has to return an object even for this address; the
    // refusal comes through the handler.
    EXPECT_FALSE(run(CBPingTest::initWithAddressWifi("not-an-address", false), 1, queue_));
    auto once = CBPingTest::initWithAddressWifi("127.0.0.1", false);
    EXPECT_TRUE(run(once, 1, queue_));
    EXPECT_FALSE(run(once, 1, queue_)) << "a test runs once";
    // One echo from the one-second first run: the refused start neither resets the count nor adds
    // to it.
    EXPECT_EQ(once->numPingsReceived(), 1) << "the first run's figures stay";
}

} // namespace
} // namespace tessel::chatbasics
