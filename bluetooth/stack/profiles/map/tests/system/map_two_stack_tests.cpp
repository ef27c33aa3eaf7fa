// The message road between two stacks on the simulated air: the peer, as a
// car kit's message client, finds the message access server by SDP,
// connects OBEX, lists folders and messages with the defaults, reads a
// message, and registers for notifications, after which the server's
// notification client connects to the peer's notification server and PUTs
// an event report. Both sides' traces decode as OBEX.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "bluetooth/stack/profiles/obex/tests/system/obex_two_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocal = "00:1B:DC:00:00:6A";
constexpr const char* kPeer = "00:1B:DC:00:00:6B";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }
using obex_test::asciiOfHex;

class MapTwoStack : public obex_test::ObexTwoStack {
protected:
    MapTwoStack() : obex_test::ObexTwoStack(kLocal, kPeer, "map-reset") {}

    void connect() {
        ASSERT_NO_FATAL_FAILURE(openLink("map-register", "0x1132"));
        const std::vector<std::string> rsp = request("obex-connect " + link_ + " map");
        ASSERT_EQ(rsp.size(), 7u);
        ASSERT_EQ(rsp[3], "160");
        ASSERT_EQ(local_.events().take("map-connect ", 10s), std::string("map-connect ") + kPeer);
    }
};

// The road's traces are read back; the refusals below send what a capture
// tool rightly calls malformed, so they go untraced.
class MapTracedTwoStack : public MapTwoStack {
protected:
    MapTracedTwoStack() { traced = true; }
};

TEST_F(MapTracedTwoStack, ListingsMessagesAndAnEventReportThroughTheNotificationServer) {
    const std::vector<std::string> mns = replyValues(peer_->command("mns-listen"));
    ASSERT_EQ(mns.size(), 2u);
    ASSERT_EQ(mns[0], "0");
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(request("obex-setpath " + link_ + " 2 telecom")[3], "160");
    EXPECT_EQ(request("obex-setpath " + link_ + " 2 msg")[3], "160");

    std::vector<std::string> rsp = request("obex-get " + link_ + " x-obex/folder-listing -");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(rsp[5], "11020003") << "FolderListingSize";
    EXPECT_NE(asciiOfHex(rsp[6]).find("<folder name=\"inbox\"/>"), std::string::npos);
    EXPECT_EQ(local_.events().take("map-folders ", 5s), "map-folders 0");

    rsp = request("obex-get " + link_ + " x-bt/MAP-msg-listing inbox");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(local_.events().take("map-listing ", 5s), "map-listing inbox 1024 255 12") << "the defaults";
    EXPECT_EQ(rsp[5], "0d0101190f" + l2cap_test::toHex(reinterpret_cast<const uint8_t*>("20261229T101500"), 15) + "12020001");
    EXPECT_NE(asciiOfHex(rsp[6]).find("handle=\"20000100001\""), std::string::npos);

    rsp = request("obex-get " + link_ + " x-bt/message 20000100001 0A0100140101");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(rsp[5], "160101") << "FractionDeliver";
    EXPECT_EQ(asciiOfHex(rsp[6]).rfind("BEGIN:BMSG\r\n", 0), 0u);
    EXPECT_EQ(local_.events().take("map-message ", 5s), "map-message 20000100001");

    // Registration: the PUT is answered, then the notification client
    // connects to the peer's notification server and an event report goes
    // there.
    rsp = request("obex-put " + link_ + " x-bt/MAP-NotificationRegistration - 0E0101 30");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(local_.events().take("map-notification ", 5s), "map-notification 1");
    ASSERT_FALSE(peer_->events().take("mns-connected", 20s).empty()) << "no notification connection";
    // The peer has seen the CONNECT, whose answer may still be on its way:
    // a report sent now is taken, and goes once the answer is in.
    ASSERT_EQ(replyStatus(local_.command("map-event")), ZB_OK);
    EXPECT_EQ(replyValues(local_.command("map-notifications")).back(), "1");
    const std::vector<std::string> put = words(peer_->events().take("mns-put ", 15s));
    ASSERT_EQ(put.size(), 4u);
    EXPECT_EQ(put[1], "x-bt/MAP-event-report");
    EXPECT_EQ(put[2], "0f0100") << "MASInstanceID 0";
    EXPECT_NE(asciiOfHex(put[3]).find("type=\"NewMessage\""), std::string::npos);
    EXPECT_EQ(local_.events().take("map-event-sent ", 10s), "map-event-sent 0");

    rsp = request("obex-put " + link_ + " x-bt/MAP-NotificationRegistration - 0E0100 30");
    EXPECT_EQ(rsp[3], "160");
    EXPECT_FALSE(peer_->events().take("mns-disconnected", 15s).empty()) << "status 0 closes the notification link";

    EXPECT_EQ(request("obex-disconnect " + link_)[3], "160");
    ASSERT_EQ(replyStatus(peer_->command("obex-close " + link_)), ZB_OK);
    EXPECT_FALSE(local_.events().take("map-disconnect", 10s).empty());

    obex_test::expectObexTraces(*peer_, {unsigned(std::stoul(channel_)), 17}, {"0x00", "0x03", "0x02", "0x05"});
}

TEST_F(MapTwoStack, RefusalsComeWithTheirCodes) {
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(request("obex-setpath " + link_ + " 0 telecom")[3], "195") << "folders are not created";
    EXPECT_EQ(request("obex-put " + link_ + " x-bt/messageStatus h1 170102 -")[3], "209") << "StatusIndicator 2";
    EXPECT_EQ(request("obex-get " + link_ + " x-bt/message 1 0A05")[3], "204") << "a parameter past its header";
    // A second connection of the same peer is refused (the server's one
    // link is taken, so RFCOMM refuses it first).
    if (replyStatus(peer_->command(std::string("obex-open ") + kLocal + " " + channel_)) == ZB_OK) {
        const std::vector<std::string> second = words(peer_->events().take("obex-link ", 15s));
        ASSERT_EQ(second.size(), 3u);
        EXPECT_NE(second[2], "0");
    }
    EXPECT_EQ(request("obex-get " + link_ + " x-obex/folder-listing -")[3], "160") << "the first one is still served";
}

} // namespace
