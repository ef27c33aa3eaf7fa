#include "bluetooth/server/clients/testclient/le_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelp::leclient {
namespace {

using namespace std::chrono_literals;

bool hasEvent3(const std::vector<hw::Ref<hw::Dictionary>>& events) {
    for (const auto& e : events)
        if (e->getInt64("kSHMsgId") == 3) return true;
    return false;
}

// A client over one end of a socket pair; the test plays the service on
// the other.
class LeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        clientEnd_ = hw::Connection::createWithSocket(tessel::UniqueFd(sv[0]), tessel::dispatch::Queue::create("client"));
        service_ = hw::Connection::createWithSocket(tessel::UniqueFd(sv[1]), tessel::dispatch::Queue::create("service"));
        service_->setEventHandler([](const hw::Ref<hw::Object>&) {});
        service_->resume();
    }
    void TearDown() override {
        if (service_) service_->cancel();
    }

    hw::ConnectionPtr clientEnd_;
    hw::ConnectionPtr service_;
};

// The program prints each event from the observer and may end as soon as
// its wait is over: the event's line must be out by then.
TEST_F(LeClientTest, TheObserverHasSeenAnEventBeforeAWaiterWakes) {
    std::atomic<bool> observed{false};
    ServiceClient client(clientEnd_, [&](const hw::Ref<hw::Dictionary>&) {
        std::this_thread::sleep_for(100ms); // a slow observer: printing to a full pipe
        observed = true;
    });
    ASSERT_TRUE(service_->send(ServiceClient::message(3, nullptr)));
    ASSERT_TRUE(client.waitForEvents(hasEvent3, 20s));
    EXPECT_TRUE(observed);
}

// A service that goes away sends nothing more: a waiter hears of it at
// once, not when its time-out ends.
TEST_F(LeClientTest, AConnectionErrorWakesAWaiterAtOnce) {
    ServiceClient client(clientEnd_);
    std::thread closer([this] {
        std::this_thread::sleep_for(50ms); // the waiter is waiting by then
        service_->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.waitForEvents(hasEvent3, 30s));
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(client.connectionErrors().empty());
    EXPECT_EQ(client.connectionErrors().front().rfind("Connection invalid", 0), 0u) << client.connectionErrors().front();
    // A wait that starts after the error fails at once too.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.waitForEvents(hasEvent3, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
}

} // namespace
} // namespace kelp::leclient
