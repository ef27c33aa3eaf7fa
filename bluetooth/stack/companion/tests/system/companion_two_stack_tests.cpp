// The companion link between two stacks on simulated controllers of the
// family's manufacturer (15): this stack connects over LE and, as master,
// starts the link; the version exchange, SERVICES and COMMON run; both
// sides' pipe of one service name opens, and bytes cross both ways in order.
// A controller of another manufacturer gets no companion link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;
using l2cap_test::splitWords;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:6A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:6B";
constexpr const char* kService = "com.corvex.test.hopwire";

class CompanionTwoStacks : public l2cap_test::TwoStackTest {
protected:
    void start(const char* manufacturer) {
        controllerOptions_ = {"--manufacturer", manufacturer};
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        for (auto side : {&CompanionTwoStacks::onLocal, &CompanionTwoStacks::onPeer}) {
            ASSERT_EQ(replyStatus((this->*side)("cl-init 1 0")), 0);
            ASSERT_EQ(replyStatus((this->*side)(std::string("cl-register ") + kService + " 2 6 0")), 0);
        }
        ASSERT_NO_FATAL_FAILURE(connectOverLe(kLocalAddress, kPeerAddress));
    }
    void TearDown() override {
        // This process's companion link outlives the test's stack otherwise.
        local_.command("cl-deinit");
        TwoStackTest::TearDown();
    }
    std::string onLocal(const std::string& line) { return local_.command(line); }
    std::string onPeer(const std::string& line) { return peer_->command(line); }

    // The pipe a side opened: its id.
    static std::string pipeOpened(l2cap_test::LineLog& events) {
        const std::vector<std::string> w = splitWords(events.take("cl-pipe-opened ", 10s));
        if (w.size() != 5 || w[2] != kService || w[3] != "2" || w[4] != "6") return "";
        return w[1];
    }
};

TEST_F(CompanionTwoStacks, TheMasterStartsTheLinkAndBytesCrossThePipeBothWaysInOrder) {
    ASSERT_NO_FATAL_FAILURE(start("15"));
    ASSERT_EQ(replyStatus(local_.command(std::string("cl-start ") + kPeerAddress)), 0);
    const std::string here = pipeOpened(local_.events());
    const std::string there = pipeOpened(peer_->events());
    ASSERT_FALSE(here.empty()) << "no pipe here";
    ASSERT_FALSE(there.empty()) << "no pipe at the peer";
    // Version 6, features 0x01 and Secure Connections (0x02), active.
    EXPECT_EQ(replyValues(local_.command(std::string("cl-peer ") + kPeerAddress)),
              (std::vector<std::string>{"0", "6", "3", "1"}));
    EXPECT_EQ(replyValues(peer_->command(std::string("cl-peer ") + kLocalAddress)),
              (std::vector<std::string>{"0", "6", "3", "1"}));

    // The last one fills most of a pipe's 2042-byte MTU.
    const std::vector<std::string> messages = {"0102030405", "a0a1a2", std::string(4000, 'c')};
    for (const std::string& m : messages) {
        const ZB_STATUS s = replyStatus(local_.command("cl-send " + here + " " + m));
        ASSERT_TRUE(s == ZB_OK || s == ZB_STATUS_SEND_COMPLETE) << s;
        if (s == ZB_OK) ASSERT_FALSE(local_.events().take("cl-write-done " + here + " 0", 10s).empty());
    }
    for (const std::string& m : messages)
        EXPECT_EQ(peer_->events().take("cl-data " + there + " ", 10s), "cl-data " + there + " " + m);
    for (const std::string& m : messages) {
        const ZB_STATUS s = replyStatus(peer_->command("cl-send " + there + " " + m));
        ASSERT_TRUE(s == ZB_OK || s == ZB_STATUS_SEND_COMPLETE) << s;
        if (s == ZB_OK) ASSERT_FALSE(peer_->events().take("cl-write-done " + there + " 0", 10s).empty());
    }
    for (const std::string& m : messages)
        EXPECT_EQ(local_.events().take("cl-data " + here + " ", 10s), "cl-data " + here + " " + m);
}

TEST_F(CompanionTwoStacks, AnotherManufacturersControllerGetsNoCompanionLink) {
    ASSERT_NO_FATAL_FAILURE(start("2"));
    ASSERT_EQ(replyStatus(local_.command(std::string("cl-start ") + kPeerAddress)), 0);
    EXPECT_EQ(replyStatus(local_.command(std::string("cl-peer ") + kPeerAddress)), ZB_STATUS_NOT_CONNECTED);
    // Nothing was sent: the peer never learns of one either.
    EXPECT_EQ(local_.events().take("cl-pipe-opened ", 1s), "");
    EXPECT_EQ(replyStatus(peer_->command(std::string("cl-peer ") + kLocalAddress)), ZB_STATUS_NOT_CONNECTED);
}

} // namespace
