// This process's stack stopped while its links and channels are up, and
// started again in the same process: nothing above HCI keeps a connection
// record the stop released (ASan sees a use of one), and the new start
// reaches the peer again.
#include <gtest/gtest.h>

#include <functional>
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

constexpr const char* kLocalAddress = "00:1B:DC:00:00:4A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:4B";
constexpr const char* kPsm = "0x1001";
constexpr const char* kSpsm = "0x80";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class StackRestart : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress)); }

    // Opens a channel with `open` (a classic or an LE open command); the local CID.
    std::string openChannel(const std::string& open) {
        const std::string opened = local_.command(open);
        EXPECT_EQ(replyStatus(opened), ZB_OK) << opened;
        const std::vector<std::string> values = replyValues(opened);
        if (values.size() < 2) return {};
        const std::string cid = values.at(1);
        const std::vector<std::string> connected = words(local_.events().take("connected " + cid + " ", 15s));
        EXPECT_FALSE(connected.empty()) << "no connect completion for " << open;
        if (!connected.empty()) EXPECT_EQ(connected.back(), "0");
        return cid;
    }

    int leLinks() {
        const std::vector<std::string> values = replyValues(local_.command("le-links"));
        return values.size() >= 2 ? std::stoi(values[1]) : -1;
    }
    int links() { return std::stoi(replyValues(local_.command("links")).at(1)); }
};

TEST_F(StackRestart, StopWithLinksAndChannelsUpThenStartAgain) {
    ASSERT_EQ(replyStatus(peer_->command(std::string("accept ") + kPsm)), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command(std::string("le-accept ") + kSpsm)), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
    const std::string classic = openChannel(std::string("open ") + kPeerAddress + " " + kPsm);
    ASSERT_FALSE(classic.empty());
    ASSERT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), ZB_OK);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return leLinks() == 1; }, 10s)) << "no LE link";
    const std::string le = openChannel(std::string("le-open ") + kPeerAddress + " " + kSpsm);
    ASSERT_FALSE(le.empty());

    l2cap_test::stopStack();
    // The stale channels between stop and start: nothing to send on, nothing
    // to close, and no released record reached.
    EXPECT_NE(replyStatus(local_.command("send " + classic + " 0102")), ZB_OK);
    EXPECT_NE(replyStatus(local_.command("send " + le + " 0102")), ZB_OK);
    local_.command("close " + classic);
    local_.command("close " + le);
    EXPECT_EQ(links(), 0);
    EXPECT_EQ(leLinks(), 0);
    local_.command(std::string("secure ") + kPeerAddress);

    // The stop let go of the events' sink too.
    l2cap_test::setEventSink([this](const std::string& event) { local_.events().push(event); });
    ASSERT_EQ(local_.start("a"), ZB_OK);
    EXPECT_EQ(links(), 0);
    EXPECT_EQ(leLinks(), 0);
    // The old channels are gone with the stop.
    EXPECT_NE(replyStatus(local_.command("send " + classic + " 0102")), ZB_OK);
    // The new start reaches the peer again once it has seen the old link go.
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] { return std::stoi(replyValues(peer_->command("links")).at(1)) == 0; }, 10s));
    peer_->events().drop("connected ");
    peer_->events().drop("connect-ind ");
    SCOPED_TRACE("after the new start");
    ASSERT_EQ(replyStatus(local_.command(std::string("echo ") + kPeerAddress + " 55")), ZB_OK);
    EXPECT_EQ(local_.events().take("echo-rsp ", 15s), "echo-rsp 0 010055");
    const std::string again = openChannel(std::string("open ") + kPeerAddress + " " + kPsm);
    EXPECT_FALSE(again.empty());
}

} // namespace
