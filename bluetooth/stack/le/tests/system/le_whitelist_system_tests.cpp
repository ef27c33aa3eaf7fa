// The white list and direct test mode between two stacks on two simulated
// controllers: a filtered discovery finds the peer once it is on the white
// list, the peer's filtered advertising takes this stack's white-list
// connection attempt once this stack is on the peer's list, and a direct
// test ends with the receiver's count of the packets the peer sent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;
using l2cap_test::splitWords;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:4A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:4B";

// Long enough for a few dozen advertisements at 20 ms: what a filter
// passed would have been reported by then.
constexpr auto kQuiet = 400ms;

class LeWhiteListTwoStacks : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress)); }

    // Polls `state` (a command whose reply ends "ACTIVE PENDING") until the
    // test bits are `active` and no command is pending.
    template <typename Command>
    static bool testRuns(Command command, const std::string& active) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            const std::vector<std::string> v = replyValues(command("le-test state"));
            if (v.size() == 3 && v[1] == active && v[2] == "0") return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_F(LeWhiteListTwoStacks, FilteredDiscoveryAdvertisingAndAutoConnectionFollowTheWhiteLists) {
    ASSERT_EQ(replyStatus(peer_->command("le-advertise-filtered")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");

    // Discovery through an empty white list hears nothing of the peer.
    ASSERT_EQ(replyStatus(local_.command("le-discover passive whitelist")), ZB_OK);
    ASSERT_EQ(local_.events().take("le-discovery-started"), "le-discovery-started");
    EXPECT_EQ(local_.events().take("le-found ", kQuiet), "");
    EXPECT_EQ(replyStatus(local_.command(std::string("le-white remove ") + kPeerAddress)),
              LE_WHITELIST_ADDRESS_NOT_FOUND_ERROR);
    // Once the peer is listed, the filtered scan starts again and finds it.
    ASSERT_EQ(replyStatus(local_.command(std::string("le-white add ") + kPeerAddress)), ZB_OK);
    EXPECT_EQ(local_.events().take("le-white-added "), std::string("le-white-added ") + kPeerAddress + " 0");
    EXPECT_EQ(local_.events().take(std::string("le-found ") + kPeerAddress + " ", 10s),
              std::string("le-found ") + kPeerAddress + " 0 26 peer");
    EXPECT_EQ(replyStatus(local_.command(std::string("le-white add ") + kPeerAddress)),
              LE_WHITELIST_DUPLICATE_ADDRESS_FOUND_ERROR);
    // The white-list change restarted the scan; a stop that comes while
    // that enable sequence still runs is refused as busy (118).
    ZB_STATUS stopped = ZB_OK;
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] { return (stopped = replyStatus(local_.command("le-discover-stop"))) != 118; }, 10s));
    ASSERT_EQ(stopped, ZB_OK);
    ASSERT_EQ(local_.events().take("le-discovery-stopped "), "le-discovery-stopped 0");

    // The peer takes connection requests only from its white list, which is
    // empty: this stack's white-list attempt waits.
    ASSERT_EQ(replyStatus(local_.command("le-auto-connect")), ZB_OK);
    EXPECT_EQ(local_.events().take("le-connected ", kQuiet), "");
    EXPECT_EQ(peer_->events().count("le-connected "), 0u);
    // Listing this stack restarts the peer's filtered advertising; the
    // attempt goes through.
    ASSERT_EQ(replyStatus(peer_->command(std::string("le-white add ") + kLocalAddress)), ZB_OK);
    EXPECT_EQ(peer_->events().take("le-white-added "), std::string("le-white-added ") + kLocalAddress + " 0");
    const std::vector<std::string> here =
        splitWords(local_.events().take(std::string("le-connected ") + kPeerAddress + " ", 10s));
    ASSERT_EQ(here.size(), 4u) << "the white-list attempt never connected";
    EXPECT_EQ(here[3], "0");
    const std::vector<std::string> there =
        splitWords(peer_->events().take(std::string("le-connected ") + kLocalAddress + " ", 10s));
    ASSERT_EQ(there.size(), 4u);
    EXPECT_EQ(there[3], "0");

    // A removal reaches the listeners too.
    ASSERT_EQ(replyStatus(local_.command(std::string("le-white remove ") + kPeerAddress)), ZB_OK);
    EXPECT_EQ(local_.events().take("le-white-removed "), std::string("le-white-removed ") + kPeerAddress + " 0");
}

TEST_F(LeWhiteListTwoStacks, ADirectTestEndsWithTheReceiversCountOfThePeersPackets) {
    auto here = [this](std::string_view c) { return local_.command(c); };
    auto there = [this](std::string_view c) { return peer_->command(c); };
    EXPECT_EQ(replyStatus(local_.command("le-test end")), ZB_FAIL) << "no test runs yet";
    EXPECT_EQ(replyStatus(local_.command("le-test rx 40")), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(replyStatus(local_.command("le-test rx 19")), ZB_OK);
    ASSERT_TRUE(testRuns(here, "1")) << "the receiver test never started";
    ASSERT_EQ(replyStatus(peer_->command("le-test tx 19 37 0")), ZB_OK);
    ASSERT_TRUE(testRuns(there, "2")) << "the transmitter test never started";

    // The peer's packets cross the air beside our commands, in no order with
    // them: while none has been counted yet, listen again (the transmitter
    // goes on sending every 10 ms).
    unsigned long counted = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        ASSERT_EQ(replyStatus(local_.command("le-test end")), ZB_OK);
        const std::vector<std::string> ended = splitWords(local_.events().take("le-test-ended "));
        ASSERT_EQ(ended.size(), 3u);
        EXPECT_EQ(ended[1], "0");
        counted = std::stoul(ended[2]);
        if (counted >= 1 || std::chrono::steady_clock::now() > deadline) break;
        ASSERT_EQ(replyStatus(local_.command("le-test rx 19")), ZB_OK);
        ASSERT_TRUE(testRuns(here, "1")) << "the receiver test never started again";
    }
    EXPECT_GE(counted, 1u) << "the peer's packets were counted";
    EXPECT_TRUE(testRuns(here, "0"));
    ASSERT_EQ(replyStatus(peer_->command("le-test end")), ZB_OK);
    EXPECT_EQ(peer_->events().take("le-test-ended "), "le-test-ended 0 0") << "a transmitter counts nothing";
}

} // namespace
