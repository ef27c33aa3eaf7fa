// The LE audio control protocol between two stacks on two simulated
// controllers over one LE link: a version PDU and audio in a control PDU
// reach the peer's table, malformed, undefined and unserved PDUs come back
// as error PDUs, and the audio queue takes no more than its ten packets at
// once. (Audio frames on CID 0x002B go without an L2CAP header as packet
// boundary 0b11, which a controller hands the receiving host as the start
// of an L2CAP PDU: they are meant for the accessory's own receiver, and the
// unit tests check their bytes at HCI.)
#include <gtest/gtest.h>

#include <string>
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

class LeAudioTwoStacks : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        ASSERT_EQ(replyStatus(local_.command("lea-init")), 0);
        ASSERT_EQ(replyStatus(peer_->command("lea-init")), 0);
        ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), 0);
        ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
        ASSERT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), 0);
        const std::vector<std::string> here =
            splitWords(local_.events().take(std::string("le-connected ") + kPeerAddress + " ", 10s));
        ASSERT_EQ(here.size(), 4u) << "no connection";
        ASSERT_FALSE(local_.events().take("le-ready " + here[2] + " 0", 10s).empty());
        ASSERT_FALSE(peer_->events().take(std::string("le-connected ") + kLocalAddress + " ", 10s).empty());
    }
    std::string send(const std::string& words) {
        return local_.command(std::string("lea-") + words.substr(0, words.find(' ')) + " " + kPeerAddress +
                              words.substr(words.find(' ')));
    }
};

TEST_F(LeAudioTwoStacks, ControlPdusCrossTheLinkBadOnesComeBackAsErrorsAndTheAudioQueueIsBounded) {
    ASSERT_EQ(replyStatus(local_.command(std::string("lea-version ") + kPeerAddress)), 0);
    EXPECT_EQ(peer_->events().take("lea-version ", 10s), "lea-version 1 65535 1 2");
    ASSERT_EQ(replyStatus(send("send 0a40")), 0);
    EXPECT_EQ(peer_->events().take("lea-volume ", 10s), "lea-volume 64");

    // A set-volume PDU without its byte, and opcode 11, which is not defined.
    ASSERT_EQ(replyStatus(send("send 0a")), 0);
    EXPECT_EQ(local_.events().take("lea-error ", 10s), "lea-error 10 2");
    ASSERT_EQ(replyStatus(send("send 0b01")), 0);
    EXPECT_EQ(local_.events().take("lea-error ", 10s), "lea-error 11 1");
    // A version PDU the peer's table has no slot for would be error 3; an
    // unserved codec list here is one.
    ASSERT_EQ(replyStatus(send("send 020102")), 0);
    EXPECT_EQ(local_.events().take("lea-error ", 10s), "lea-error 2 3");

    ASSERT_EQ(replyStatus(send("send 0e112233")), 0);
    EXPECT_EQ(peer_->events().take("lea-audio ", 10s), "lea-audio 112233");
    ASSERT_EQ(replyStatus(send("audio 445566 0x7f raw")), 0) << "raw ACL data is taken";
    ASSERT_EQ(replyStatus(send("audio 445566 0x7f channel")), 0);

    // The queue holds ten packets at the most: a burst under the stack lock
    // stops there, since nothing leaves while it runs. It starts once what
    // was sent before has left (on a loaded machine that takes a while).
    ASSERT_TRUE(tessel::testing::waitFor([&] { return replyValues(local_.command("lea-room 10")).at(1) == "1"; }, 10s));
    EXPECT_EQ(replyValues(send("audio 01 0x00 fill")), (std::vector<std::string>{"0", "10"}));
    EXPECT_EQ(replyStatus(local_.command(std::string("lea-version ") + kPeerAddress)), 0)
        << "the control channel has its own queue";
}

} // namespace
