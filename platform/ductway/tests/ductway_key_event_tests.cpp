// Ports bound by key, and the event queue the channel readers wait on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/ductway/ductway.h"
#include "platform/ductway/event_queue.h"

namespace tessel::ductway {
namespace {

// Gives each test a new controller and an instance with no port bound yet, its rings 8 slots of
// 2048 bytes each way. A failed assertion in SetUp keeps the test body from running.
struct KeyedInstance : testing::Test {
    void SetUp() override {
        controller = Controller::create();
        ASSERT_TRUE(controller);
        ASSERT_EQ(controller->registerProvider(NexusAttributes{2048, 1, 1, 8, 8}, "keyed.test", 0, &provider), 0);
        ASSERT_EQ(controller->allocInstance(provider, &instance), 0);
        key.fill(0x42);
    }
    std::unique_ptr<Controller> controller;
    Uuid provider{}, instance{}, key{};
};

TEST_F(KeyedInstance, OpensOnlyWithTheKey) {
    // Process id 0 leaves the process out of the check, so the key alone decides.
    ASSERT_EQ(controller->bindPortWithKey(instance, kClientPort, 0, key), 0);
    struct Case {
        const char* name;
        bool withKey;
        uint8_t fill;
        int error;
    } cases[] = {{"no key", false, 0, EPERM}, {"another key", true, 0x43, EPERM}, {"the key", true, 0x42, 0}};
    // The refused cases run first, so the last one also shows that a refused open leaves the port
    // free to be opened.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelAttributes attributes;
        if (c.withKey) {
            Uuid k;
            k.fill(c.fill);
            attributes.setKey(k);
        }
        // Starts at -1 so that the successful case proves open writes 0 itself.
        int error = -1;
        auto channel = Channel::open(instance, kClientPort, attributes, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(channel != nullptr, c.error == 0);
    }
}

TEST_F(KeyedInstance, KeyAndProcessBothCount) {
    // The key presented below is the right one, but the port is bound to a different process id,
    // so EPERM can come only from the process check.
    ASSERT_EQ(controller->bindPortWithKey(instance, kClientPort, ::getpid() + 1, key), 0);
    ChannelAttributes attributes;
    attributes.setKey(key);
    int error = 0;
    EXPECT_FALSE(Channel::open(instance, kClientPort, attributes, &error));
    EXPECT_EQ(error, EPERM);
}

TEST(DuctwayEventQueue, ReadReadinessAndUserTrigger) {
    auto queue = EventQueue::create();
    ASSERT_TRUE(queue);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(queue->add({{EventQueue::Read, fds[0], 7}, {EventQueue::User, -1, 9}}), 0);
    EXPECT_EQ(queue->trigger(8), ENOENT);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EventQueue::Event e{};
    ASSERT_TRUE(queue->wait(&e));
    EXPECT_EQ(e.kind, EventQueue::Read);
    EXPECT_EQ(e.ident, 7u);
    char c;
    // The read source is level-triggered: with the byte left in the pipe, the next wait could
    // report it again instead of the user event.
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    // The trigger may run before or after the wait begins; the eventfd keeps its count, so the
    // wake-up is not lost either way.
    std::thread waker([&] { EXPECT_EQ(queue->trigger(9), 0); });
    ASSERT_TRUE(queue->wait(&e));
    EXPECT_EQ(e.kind, EventQueue::User);
    EXPECT_EQ(e.ident, 9u);
    waker.join();
    // A negative descriptor is refused before epoll is asked.
    EXPECT_EQ(queue->add({{EventQueue::Read, -1, 1}}), EBADF);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace tessel::ductway
