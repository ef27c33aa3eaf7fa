// LE credit-based channels between two stacks: an LE link made with the HCI
// commands themselves (the peer advertises, this stack creates the
// connection), SDUs both ways within both sides' credits, and a peer that
// sends past the credits it was given, which loses the channel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:2A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:2B";
constexpr const char* kSpsm = "0x80";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class LeCreditChannels : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), ZB_OK);
        ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
        ASSERT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), ZB_OK);
        ASSERT_TRUE(waitForLink([this] { return local_.command("le-links"); }, kPeerAddress)) << "no LE link here";
        ASSERT_TRUE(waitForLink([this] { return peer_->command("le-links"); }, kLocalAddress))
            << "no LE link at the peer";
    }

    // Polls `links` until one LE link to `address` is up.
    static bool waitForLink(const std::function<std::string()>& links, const std::string& address) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> values = replyValues(links());
            if (values.size() == 3 && values[1] == "1" && values[2].find("@" + address) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Opens a channel to the peer's SPSM; `openCredits` are the credits this
    // side grants ("" for the default). The local and the peer's CID.
    void open(const std::string& openCredits, std::string* localCid, std::string* peerCid) {
        if (!accepting_) ASSERT_EQ(replyStatus(peer_->command(std::string("le-accept ") + kSpsm)), ZB_OK);
        accepting_ = true;
        const std::string opened =
            local_.command(std::string("le-open ") + kPeerAddress + " " + kSpsm + (openCredits.empty() ? "" : " ") +
                           openCredits);
        ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
        *localCid = replyValues(opened).at(1);
        const std::vector<std::string> connected = words(local_.events().take("connected " + *localCid + " ", 10s));
        ASSERT_EQ(connected.size(), 5u) << "no connect completion";
        EXPECT_EQ(connected[4], "0");
        EXPECT_EQ(connected[2], "512") << "our MTU";
        EXPECT_EQ(connected[3], "512") << "the peer's MTU";
        const std::vector<std::string> indication = words(peer_->events().take(std::string("connect-ind ") + kSpsm + " "));
        ASSERT_EQ(indication.size(), 3u);
        *peerCid = indication[2];
        const std::vector<std::string> accepted = words(peer_->events().take("connected " + *peerCid + " "));
        ASSERT_EQ(accepted.size(), 5u);
        EXPECT_EQ(accepted[4], "0");
    }

    bool accepting_ = false; // the peer has registered kSpsm
};

std::string pattern(size_t bytes, unsigned seed) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(seed * 31 + i);
    return l2cap_test::toHex(data.data(), data.size());
}

TEST_F(LeCreditChannels, SdusBothWaysWithinCreditsThenOneCloseEventEachSide) {
    std::string localCid;
    std::string peerCid;
    ASSERT_NO_FATAL_FAILURE(open("", &localCid, &peerCid));
    // Each side starts with ten credits and returns five at a time: more SDUs
    // than that each way only arrive when credits come back. Every fourth
    // SDU is longer than the 100-byte PDU size, so it goes as three K-frames.
    for (unsigned i = 0; i < 16; ++i) {
        SCOPED_TRACE("SDU " + std::to_string(i));
        const std::string out = pattern(i % 4 == 3 ? 250 : 20 + i, i);
        ASSERT_EQ(replyStatus(local_.command("send " + localCid + " " + out)), ZB_OK);
        ASSERT_EQ(peer_->events().take("data " + peerCid + " "), "data " + peerCid + " " + out);
        ASSERT_FALSE(local_.events().take("write-done " + localCid + " ").empty());
        const std::string back = pattern(i % 4 == 1 ? 300 : 10 + i, i + 50);
        ASSERT_EQ(replyStatus(peer_->command("send " + peerCid + " " + back)), ZB_OK);
        ASSERT_EQ(local_.events().take("data " + localCid + " "), "data " + localCid + " " + back);
        ASSERT_FALSE(peer_->events().take("write-done " + peerCid + " ").empty());
    }

    ASSERT_EQ(replyStatus(local_.command("le-close " + localCid)), ZB_OK);
    EXPECT_FALSE(local_.events().take("disconnected " + localCid + " ").empty());
    EXPECT_FALSE(peer_->events().take("disconnected " + peerCid + " ").empty());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(local_.events().count("disconnected "), 0u);
    EXPECT_EQ(peer_->events().count("disconnected "), 0u);
}

TEST_F(LeCreditChannels, APeerSendingPastItsCreditsLosesTheChannel) {
    std::string localCid;
    std::string peerCid;
    // Three credits for the peer, none returned.
    ASSERT_NO_FATAL_FAILURE(open("3 0", &localCid, &peerCid));
    EXPECT_EQ(peer_->command("le-flood " + peerCid + " 6"), "> le-flood 0 6");

    // The three SDUs within the credits arrive; the fourth K-frame closes the
    // channel, with one notification on each side.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(local_.events().take("data " + localCid + " ").empty()) << "SDU " << i << " within the credits";
    // This side ends the channel; the peer is asked to.
    EXPECT_EQ(local_.events().take("disconnected " + localCid + " "),
              "disconnected " + localCid + " " + std::to_string(ZB_L2CAP_DISCONNECT_LOCAL_REQUEST))
        << "the channel stayed open";
    EXPECT_EQ(peer_->events().take("disconnected " + peerCid + " "),
              "disconnected " + peerCid + " " + std::to_string(ZB_L2CAP_DISCONNECT_REMOTE_REQUEST));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(local_.events().count("data "), 0u) << "nothing past the credits is delivered";
    EXPECT_EQ(local_.events().count("disconnected "), 0u);
    EXPECT_EQ(peer_->events().count("disconnected "), 0u);
    // Only the channel goes; the LE link stays.
    EXPECT_EQ(replyValues(local_.command("le-links")).at(1), "1");
}

TEST_F(LeCreditChannels, TheLinkGoingDownClosesTheChannelOnceAndALinkComesBack) {
    std::string localCid;
    std::string peerCid;
    ASSERT_NO_FATAL_FAILURE(open("", &localCid, &peerCid));
    ASSERT_EQ(replyStatus(local_.command(std::string("le-drop ") + kPeerAddress)), ZB_OK);
    EXPECT_FALSE(local_.events().take("disconnected " + localCid + " ").empty());
    EXPECT_FALSE(peer_->events().take("disconnected " + peerCid + " ").empty());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(local_.events().count("disconnected "), 0u);
    EXPECT_EQ(peer_->events().count("disconnected "), 0u);
    EXPECT_EQ(replyValues(local_.command("le-links")).at(1), "0");

    // A new link to the same device carries a new channel.
    ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
    ASSERT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), ZB_OK);
    ASSERT_TRUE(waitForLink([this] { return local_.command("le-links"); }, kPeerAddress));
    ASSERT_TRUE(waitForLink([this] { return peer_->command("le-links"); }, kLocalAddress));
    ASSERT_NO_FATAL_FAILURE(open("", &localCid, &peerCid));
    ASSERT_EQ(replyStatus(local_.command("send " + localCid + " 0badc0de")), ZB_OK);
    EXPECT_EQ(peer_->events().take("data " + peerCid + " "), "data " + peerCid + " 0badc0de");
}

} // namespace
