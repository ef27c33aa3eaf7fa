// Channel modes between two stacks over the simulated air: an enhanced
// retransmission channel that loses I-frames at both ends still delivers
// every SDU once and in order, and a peer that never answers our
// Configuration Request makes the channel close with the configuration
// time-out and a single notification.
//
// An LE credit-based channel between the two stacks is not covered: the LE
// stack (bluetooth/stack/le) offers no way to advertise or to create an LE
// connection, so no LE link can come up between them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:1A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:1B";
constexpr const char* kPsm = "0x1003";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class TwoStackModes : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { startStacks(kLocalAddress, kPeerAddress, peerOptions_); }

    std::vector<std::string> peerOptions_;
};

TEST_F(TwoStackModes, EnhancedRetransmissionDeliversEverySduOnceInOrderDespiteLostFrames) {
    // The link comes up first; neither side has asked for the other's
    // feature mask when the channel is configured.
    ASSERT_EQ(replyStatus(local_.command(std::string("echo ") + kPeerAddress + " 01")), ZB_OK);
    ASSERT_FALSE(local_.events().take("echo-rsp 0 ", 15s).empty()) << "the link comes up";
    ASSERT_EQ(replyStatus(peer_->command(std::string("accept ") + kPsm + " ertm")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("echo-data on")), ZB_OK);
    const std::string opened = local_.command(std::string("open ") + kPeerAddress + " " + kPsm + " ertm");
    ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
    const std::string localCid = replyValues(opened).at(1);
    const std::string connected = local_.events().take("connected " + localCid + " ", 15s);
    ASSERT_EQ(words(connected).size(), 5u) << "no connect completion";
    ASSERT_EQ(words(connected).back(), "0") << connected;
    const std::string indication = peer_->events().take(std::string("connect-ind ") + kPsm + " ");
    ASSERT_FALSE(indication.empty());
    const std::string peerCid = words(indication).at(2);
    const std::string accepted = peer_->events().take("connected " + peerCid + " ");
    ASSERT_EQ(words(accepted).size(), 5u);
    ASSERT_EQ(words(accepted).back(), "0") << accepted;

    // Lost on the way out: TxSeq 1 (recovered by a reject, later frames
    // follow it) and the last one, 5 (nothing follows it: only the
    // retransmission timer brings it back). Lost on the way back: the
    // echoes 0 and 3.
    ASSERT_EQ(replyStatus(peer_->command("drop-iframes " + peerCid + " 1,5")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("drop-iframes " + localCid + " 0,3")), ZB_OK);

    std::vector<std::string> sent;
    for (int i = 0; i < 6; ++i) {
        std::string payload = "5a";
        for (int j = 0; j <= i; ++j) payload += "0" + std::to_string(i);
        sent.push_back(payload);
        // One write in progress per channel: each waits for the last.
        const std::string send = local_.command("send " + localCid + " " + payload);
        ASSERT_EQ(replyStatus(send), ZB_OK) << send;
        ASSERT_FALSE(local_.events().take("write-done " + localCid + " ", 10s).empty()) << "write " << i;
    }

    // The peer's channel hands each SDU up once, in the order written; the
    // echoes come back the same way.
    for (const std::string& payload : sent)
        ASSERT_EQ(peer_->events().take("data " + peerCid + " ", 10s), "data " + peerCid + " " + payload);
    for (const std::string& payload : sent)
        ASSERT_EQ(local_.events().take("data " + localCid + " ", 10s), "data " + localCid + " " + payload);
    EXPECT_EQ(peer_->events().count("echo-write-failed "), 0u);
    EXPECT_EQ(peer_->events().count("iframe-dropped " + peerCid + " "), 2u) << "the losses happened";
    EXPECT_EQ(local_.events().count("iframe-dropped " + localCid + " "), 2u);

    // No late duplicate shows up.
    EXPECT_TRUE(local_.events().take("data ", 1500ms).empty());
    EXPECT_TRUE(peer_->events().take("data ", 100ms).empty());

    ASSERT_EQ(replyStatus(local_.command("close " + localCid)), ZB_OK);
    EXPECT_FALSE(local_.events().take("disconnected " + localCid + " ").empty());
    EXPECT_FALSE(peer_->events().take("disconnected " + peerCid + " ").empty());
    EXPECT_TRUE(local_.events().take("disconnected ", 500ms).empty()) << "one notification";
    EXPECT_TRUE(peer_->events().take("disconnected ", 100ms).empty());
}

// The peer drops every Configuration Request it receives and waits far
// longer than we do (60 s, and 60 s for its own requests' answers), so that
// the time-out is ours; our request's own signalling response timer (6 s by
// default) is stretched beyond the configuration time-out (10 s), which
// would otherwise end the channel first (559).
class UnansweredConfiguration : public TwoStackModes {
protected:
    void SetUp() override {
        peerOptions_ = {"--config-timeout", "600", "--response-timeout", "600"};
        l2cap_test::setL2capTimeouts(150, 0);
        TwoStackModes::SetUp();
    }
};

TEST_F(UnansweredConfiguration, ChannelClosesWithTheConfigurationTimeOutAndOneNotification) {
    ASSERT_EQ(replyStatus(peer_->command("ignore-config on")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command(std::string("accept ") + kPsm)), ZB_OK);

    const std::string opened = local_.command(std::string("open ") + kPeerAddress + " " + kPsm);
    ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
    const std::string localCid = replyValues(opened).at(1);
    const std::string indication = peer_->events().take(std::string("connect-ind ") + kPsm + " ", 15s);
    ASSERT_FALSE(indication.empty());
    const std::string peerCid = words(indication).at(2);
    const auto configuring = std::chrono::steady_clock::now();
    EXPECT_FALSE(peer_->events().take("config-req-dropped", 5s).empty());

    // Our channel never opened: its owner hears once, through the connect
    // completion, with 464 after the 10 s configuration time-out.
    const std::string completion = local_.events().take("connected " + localCid + " ", 20s);
    const auto waited = std::chrono::steady_clock::now() - configuring;
    EXPECT_EQ(completion, "connected " + localCid + " 0 0 464");
    EXPECT_GE(waited, 9s);
    EXPECT_LE(waited, 13s);
    // The peer's half closes too, with one notification of its own.
    const std::string peerCompletion = peer_->events().take("connected " + peerCid + " ", 5s);
    ASSERT_EQ(words(peerCompletion).size(), 5u) << peerCompletion;
    EXPECT_NE(words(peerCompletion).back(), "0");

    EXPECT_TRUE(local_.events().take("connected ", 1s).empty()) << "exactly one notification";
    EXPECT_TRUE(local_.events().take("disconnected ", 10ms).empty());
    EXPECT_TRUE(peer_->events().take("connected ", 100ms).empty());
    EXPECT_TRUE(peer_->events().take("disconnected ", 100ms).empty());
}

} // namespace
