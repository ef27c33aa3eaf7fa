// A service offered to attached computers: refused without a launcher, and
// under one each computer gets its own connection and the messages sent on it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/hostlink/hostlink.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"

namespace {

using namespace tessel;
using namespace std::chrono_literals;

// The socket is SOCK_SEQPACKET, so one recv takes one whole message. The buffer holds 256 bytes,
// enough for the short texts the tests send. An end of stream (0) and an error (-1) both come back
// as an empty string, so a check for "" does not tell them apart.
std::string receive(int fd) {
    char buffer[256];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// The device's connection to its pairing agent opens while its record,
// the device description, can be read.
TEST(HostLink, TheDeviceConnectionNeedsTheDeviceDescription) {
    std::unique_ptr<hostlink::DeviceConnection> link;
    std::error_code ec;
    // Removing an absent file is no error, and the error_code overload keeps other failures from
    // throwing. The test starts without a description either way.
    std::filesystem::remove(deviceports::descriptionPath(), ec);
    EXPECT_EQ(hostlink::openDeviceConnection(&link), hostlink::kAgentUnreachable);
    EXPECT_FALSE(link);

    // An empty Traits dictionary is enough: opening needs a description that can be read, not a
    // value in it.
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", prim::dict()}})).ok());
    ASSERT_EQ(hostlink::openDeviceConnection(&link), hostlink::kSuccess);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isOpen());
    link->close();
    EXPECT_FALSE(link->isOpen());
    // The description still exists here, so the null out pointer alone gives kAgentUnreachable.
    EXPECT_EQ(hostlink::openDeviceConnection(nullptr), hostlink::kAgentUnreachable);
    std::filesystem::remove(deviceports::descriptionPath(), ec);
    EXPECT_EQ(hostlink::openDeviceConnection(&link), hostlink::kAgentUnreachable) << "the record went";
    EXPECT_FALSE(std::filesystem::exists(deviceports::descriptionPath())) << "none is made up";
}

TEST(HostLink, OffersServicesOnlyUnderARunningLauncher) {
    std::unique_ptr<hostlink::Service> service;
    auto onAttach = [](std::shared_ptr<hostlink::Connection>) {};
    // The refusals below must be seen without a launcher, so the test stops here if one is already
    // running.
    ASSERT_FALSE(warden::launcherRunning());
    EXPECT_EQ(hostlink::Service::checkIn("com.corvex.hostlink.tests", onAttach, &service), warden::kNoLauncher);
    EXPECT_FALSE(service);
    EXPECT_FALSE(warden::launcherRunning()) << "nothing was started";
    // There is still no launcher, yet the answer is kFailed and not kNoLauncher: a missing handler
    // or out pointer is reported ahead of the missing launcher.
    EXPECT_EQ(hostlink::Service::checkIn("com.corvex.hostlink.tests", nullptr, &service), warden::kFailed)
        << "no handler";
    EXPECT_EQ(hostlink::Service::checkIn("com.corvex.hostlink.tests", onAttach, nullptr), warden::kFailed);

    // The launcher needs time to come up. A check-in made before launcherRunning() turns true
    // would be refused with kNoLauncher.
    tessel::testing::HelperProcess launcher("wardend", {"--foreground"});
    ASSERT_TRUE(tessel::testing::waitFor([] { return warden::launcherRunning(); }, 10s));

    std::mutex mutex;
    std::vector<std::shared_ptr<hostlink::Connection>> attached;
    ASSERT_EQ(hostlink::Service::checkIn(
                  "com.corvex.hostlink.tests",
                  [&](std::shared_ptr<hostlink::Connection> c) {
                      // This runs on the service's own thread, hence the lock around the vector.
                      // The greeting is sent before the connection is recorded, so a computer can
                      // read "welcome" while count() is still one short; the test waits for the
                      // count as well.
                      c->send("welcome", 7);
                      std::lock_guard<std::mutex> g(mutex);
                      attached.push_back(std::move(c));
                  },
                  &service),
              0);
    ASSERT_TRUE(service);

    // One after the other, so that the first connection is the first's.
    auto count = [&] {
        std::lock_guard<std::mutex> g(mutex);
        return attached.size();
    };
    UniqueFd first, second;
    ASSERT_EQ(hostlink::attach("com.corvex.hostlink.tests", &first), 0);
    EXPECT_EQ(receive(first.get()), "welcome");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return count() == 1; }, 10s));
    ASSERT_EQ(hostlink::attach("com.corvex.hostlink.tests", &second), 0);
    EXPECT_EQ(receive(second.get()), "welcome");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return count() == 2; }, 10s));
    std::shared_ptr<hostlink::Connection> a, b;
    {
        // The shared pointers are copied under the lock, so the sends below need not hold it.
        std::lock_guard<std::mutex> g(mutex);
        a = attached[0];
        b = attached[1];
    }

    // Messages keep their bounds; a computer that leaves ends its connection.
    EXPECT_TRUE(a->send("one", 3));
    EXPECT_TRUE(a->send("two", 3));
    // Two sends of 3 bytes must arrive as two messages. On a byte stream the first recv could
    // return "onetwo".
    EXPECT_EQ(receive(first.get()), "one");
    EXPECT_EQ(receive(first.get()), "two");
    second.reset();
    // The service's side learns here of the departure by sending, so the send is repeated until it
    // fails, and only then is isOpen() expected to be false.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !b->send("x", 1); }, 10s));
    EXPECT_FALSE(b->isOpen());

    // Closing from the service's side ends the computer's reads.
    a->close();
    EXPECT_FALSE(a->isOpen());
    EXPECT_FALSE(a->send("late", 4));
    // The computer's own descriptor is still open. Its blocking read returns only because the
    // other end is closed, and the empty result also shows that "late" was not delivered.
    EXPECT_EQ(receive(first.get()), "");
    // The service is declared before the mutex and the vector that its handler refers to, so scope
    // exit would destroy it after them. Resetting it here ends it while they still exist.
    service.reset();
}

TEST(HostLink, ASendWaitsForASlowComputerAndConnectionsOutliveTheService) {
    tessel::testing::HelperProcess launcher("wardend", {"--foreground"});
    ASSERT_TRUE(tessel::testing::waitFor([] { return warden::launcherRunning(); }, 10s));
    std::unique_ptr<hostlink::Service> service;
    std::mutex mutex;
    std::shared_ptr<hostlink::Connection> connection;
    ASSERT_EQ(hostlink::Service::checkIn(
                  "com.corvex.hostlink.slow",
                  [&](std::shared_ptr<hostlink::Connection> c) {
                      std::lock_guard<std::mutex> g(mutex);
                      connection = std::move(c);
                  },
                  &service),
              0);
    UniqueFd computer;
    ASSERT_EQ(hostlink::attach("com.corvex.hostlink.slow", &computer), 0);
    // The handler runs on another thread, so wait until it has stored the connection. Otherwise
    // the reset below could come first and the sender would find a null pointer.
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            std::lock_guard<std::mutex> g(mutex);
            return connection != nullptr;
        },
        10s));
    service.reset(); // the connection handed out stays

    // Far more than the socket holds: each send waits for the computer's reads.
    constexpr int kMessages = 128;
    // 128 messages of 64 KiB make 8 MiB in all.
    const std::string message(64 * 1024, 'm');
    std::atomic<int> sent = 0;
    // The sends need a thread of their own: on this one, the first send to find the socket full
    // would wait for reads that come only after it.
    std::thread sender([&] {
        for (int i = 0; i < kMessages && connection->send(message.data(), message.size()); ++i) ++sent;
    });
    int received = 0;
    // One byte more than a message, so a message that is too long gives a length other than 65536
    // and ends the loop instead of being cut to the expected size.
    std::string buffer(message.size() + 1, '\0');
    for (; received < kMessages; ++received) {
        pollfd p{computer.get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        if (::recv(computer.get(), buffer.data(), buffer.size(), 0) != ssize_t(message.size())) break;
    }
    sender.join();
    EXPECT_EQ(sent.load(), kMessages) << "a send to a computer that reads slowly failed";
    EXPECT_EQ(received, kMessages);
    EXPECT_TRUE(connection->isOpen());
}

} // namespace
