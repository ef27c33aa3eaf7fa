// LE advertising between two stacks: the peer advertises through its LE
// GAP (connectable, scannable, non-connectable, limited), this stack
// discovers what GAP built; a slave link ends the peer's advertising; on a
// first-family controller the peer runs two vendor instances, the second
// non-connectable on its own non-resolvable address.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/le/le_stack.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;
using l2cap_test::splitWords;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:4A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:4B";

class LeAdvertising : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress)); }

    void advertise(const std::string& how) {
        ASSERT_EQ(replyStatus(peer_->command("le-advertise " + how)), ZB_OK) << how;
        ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0") << how;
    }
    // A report of the peer as "type flags name" (a scannable peer's name
    // comes in its scan response), or empty when none comes.
    std::string discover(const char* mode, const std::string& seen) {
        EXPECT_EQ(replyStatus(local_.command(std::string("le-discover ") + mode)), ZB_OK);
        EXPECT_EQ(local_.events().take("le-discovery-started"), "le-discovery-started");
        const std::string prefix = std::string("le-found ") + kPeerAddress + " ";
        const std::string line = local_.events().take(prefix + seen, 10s);
        EXPECT_EQ(replyStatus(local_.command("le-discover-stop")), ZB_OK);
        EXPECT_EQ(local_.events().take("le-discovery-stopped "), "le-discovery-stopped 0");
        local_.events().drop("le-found ");
        return line.size() > prefix.size() ? line.substr(prefix.size()) : "";
    }
    // Records 0 and 1's states, the instance count, instance 1's address.
    std::vector<std::string> advertising() { return replyValues(peer_->command("le-advertising")); }
    std::string advertisingState() {
        const std::vector<std::string> v = advertising();
        return v.size() == 5 ? v[1] + " " + v[2] + " " + v[3] : "";
    }
};

TEST_F(LeAdvertising, KindsOfAdvertisingCarryGapFlagsAndData) {
    // The peer's controller does BR/EDR as well: flags 0x18 with the
    // discoverable bit of the kind asked for.
    struct Case {
        const char* how;
        const char* mode;
        const char* seen;
    } cases[] = {
        {"connectable", "passive", "0 26 peer"},
        {"connectable limited", "passive", "0 25 peer"},
        {"scannable", "active", "0 0 peer"},
        {"nonconnectable", "passive", "0 24 peer"},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(advertise(c.how));
        const char* mode = std::string(c.how) == "connectable limited" ? "active limited" : c.mode;
        EXPECT_EQ(discover(mode, c.seen), c.seen) << c.how;
        ASSERT_NO_FATAL_FAILURE(advertise("off"));
    }
}

TEST_F(LeAdvertising, ASlaveLinkEndsAdvertising) {
    ASSERT_NO_FATAL_FAILURE(advertise("on"));
    EXPECT_EQ(advertisingState(), "2 0 0");
    ASSERT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), ZB_OK);
    ASSERT_NE(peer_->events().take(std::string("le-connected ") + kLocalAddress + " ", 10s), "");
    ASSERT_NE(local_.events().take(std::string("le-connected ") + kPeerAddress + " ", 10s), "");
    EXPECT_EQ(peer_->events().take("le-advertise-done ", 10s), "le-advertise-done 0")
        << "the sequence ends as a stop";
    EXPECT_EQ(advertisingState(), "0 0 0");
    ASSERT_EQ(replyStatus(local_.command(std::string("le-drop ") + kPeerAddress)), ZB_OK);
    EXPECT_NE(local_.events().take("le-disconnected "), "");
    EXPECT_NE(peer_->events().take("le-disconnected "), "");
}

class LeTwoInstances : public LeAdvertising {
protected:
    void SetUp() override {
        peerControllerOptions_ = {"--chipset", "100"};
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        ASSERT_EQ(replyStatus(peer_->command("vsc-init 100")), ZB_OK);
    }
};

TEST_F(LeTwoInstances, SecondInstanceIsNonConnectableOnItsOwnAddress) {
    ASSERT_EQ(replyStatus(peer_->command("le-instances")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-instances ", 10s), "le-instances 0 2");
    ASSERT_NO_FATAL_FAILURE(advertise("two"));
    EXPECT_EQ(advertisingState(), "2 2 2");
    const std::vector<std::string> v = advertising();
    ASSERT_EQ(v.size(), 5u);
    const std::string second = v[4];

    // Instance 0 on the peer's own address; instance 1 elsewhere, random,
    // with both discoverable bits.
    ASSERT_EQ(replyStatus(local_.command("le-discover passive")), ZB_OK);
    EXPECT_EQ(local_.events().take(std::string("le-found ") + kPeerAddress + " ", 10s),
              std::string("le-found ") + kPeerAddress + " 0 26 peer");
    EXPECT_LT(std::stoul(second.substr(0, 2), nullptr, 16) & 0xC0, 1u) << "non-resolvable: " << second;
    EXPECT_EQ(local_.events().take("le-found " + second + " ", 10s), "le-found " + second + " 1 27 peer")
        << "random, both discoverable bits";
    ASSERT_EQ(replyStatus(local_.command("le-discover-stop")), ZB_OK);

    ASSERT_NO_FATAL_FAILURE(advertise("off"));
    EXPECT_EQ(advertisingState(), "0 0 2");
}

} // namespace
