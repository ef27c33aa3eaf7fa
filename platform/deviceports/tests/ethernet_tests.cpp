// The user-space Ethernet interface over a real TAP device: made by name,
// the kernel's frames read whole, a waiting read interrupted. Skipped where
// the process may not make network interfaces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/deviceports/ethernet.h"

namespace {

using tessel::deviceports::EthernetInterface;

class Ethernet : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!tessel::deviceports::ethernetInterfacesAvailable(&reason)) GTEST_SKIP() << reason;
        name_ = "tsleth" + std::to_string(::getpid() % 100000);
    }
    std::string name_;
};

bool exists(const std::string& name) {
    struct stat st {};
    return ::stat(("/sys/class/net/" + name).c_str(), &st) == 0;
}

TEST_F(Ethernet, OpeningMakesTheInterfaceAndClosingRemovesIt) {
    {
        std::string error;
        auto tap = EthernetInterface::open(name_, &error);
        ASSERT_NE(tap, nullptr) << error;
        EXPECT_EQ(tap->name(), name_);
        EXPECT_TRUE(exists(name_));
    }
    EXPECT_FALSE(exists(name_)) << "a non-persistent device goes with its last user";
    std::string error;
    EXPECT_EQ(EthernetInterface::open("a-name-of-16chrs", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(EthernetInterface::open("", &error), nullptr);
}

TEST_F(Ethernet, TheKernelsFramesAreReadWholeAndAWaitingReadCanBeInterrupted) {
    std::string error;
    auto tap = EthernetInterface::open(name_, &error);
    ASSERT_NE(tap, nullptr) << error;
    uint8_t frame[EthernetInterface::kMaxFrame];
    EXPECT_EQ(tap->readFrame(frame, sizeof frame, 50), 0) << "nothing before the link is up";

    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tap->interrupt();
    });
    EXPECT_EQ(tap->readFrame(frame, sizeof frame, -1), 0);
    waker.join();

    const std::string up = "ip link set " + name_ + " up && ip addr add 10.59.9.1/24 dev " + name_;
    ASSERT_EQ(std::system(up.c_str()), 0);
    // An address on the link that nobody has: the kernel asks for it by ARP
    // (the ping itself fails after its second; the frames wait in the device).
    (void)std::system("ping -c 1 -W 1 10.59.9.2 >/dev/null 2>&1");
    bool sawArp = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sawArp && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = tap->readFrame(frame, sizeof frame, 500);
        ASSERT_GE(n, 0);
        if (n >= 42 && frame[12] == 0x08 && frame[13] == 0x06) {
            sawArp = true;
            EXPECT_EQ(frame[0], 0xFF) << "a broadcast request";
            EXPECT_EQ(n, 42) << "one read, one frame, no packet information before it";
            // A reply to it goes back in as one frame.
            uint8_t reply[42];
            std::copy(frame, frame + 42, reply);
            EXPECT_TRUE(tap->writeFrame(reply, sizeof reply));
        }
    }
    EXPECT_TRUE(sawArp);
    EXPECT_FALSE(tap->writeFrame(frame, 0));
    EXPECT_FALSE(tap->writeFrame(frame, EthernetInterface::kMaxFrame + 1));
}

} // namespace
