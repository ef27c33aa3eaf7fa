// Two stacks on two simulated controllers: the peer publishes a battery
// service, this stack connects to it over a real LE link, exchanges the
// MTU, discovers the service and its characteristic, reads the level,
// writes a new one that the peer then holds, hears the peer notify it, and
// reads it again over a second link after the first went; the session's
// HCI trace decodes as ATT with nothing malformed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;
using l2cap_test::splitWords;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:4A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:4B";

class GattTwoStacks : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress)); }

    void connect() { ASSERT_NO_FATAL_FAILURE(connectOverLe(kLocalAddress, kPeerAddress)); }
    std::string ask(const std::string& command, const std::string& event) {
        EXPECT_EQ(replyStatus(local_.command(command)), 0) << command;
        return local_.events().take(event + " ", 15s);
    }
    // The classic ATT channel names the GATT service, whose level each
    // side's security manager enforces before the channel opens: both
    // register an entity and database asking no security of it.
    void classicSecurity() {
        ASSERT_EQ(replyStatus(local_.command("sec-entity 3 yes 0")), 0);
        ASSERT_EQ(replyStatus(peer_->command("sec-entity 3 yes 0")), 0);
    }
};

TEST_F(GattTwoStacks, AClientReadsWritesAndHearsThePeersAttributesOverAnLeLink) {
    const std::vector<std::string> published = replyValues(peer_->command("gatt-publish 64"));
    ASSERT_EQ(published.size(), 3u);
    ASSERT_EQ(published[0], "0");
    const std::string service = published[1];
    const std::string level = published[2];
    ASSERT_NO_FATAL_FAILURE(connect());

    const std::string peer = kPeerAddress;
    // The peer is slave: it offers 527, so the client's 185 stands.
    EXPECT_EQ(ask("gatt-mtu " + peer + " 185", "gatt-mtu"), "gatt-mtu 0 185");
    EXPECT_EQ(ask("gatt-services " + peer, "gatt-services"), "gatt-services 0 " + service + "-0x5-0x180f");
    const std::vector<std::string> found =
        splitWords(ask("gatt-characteristics " + peer + " " + service + " 0x5", "gatt-characteristics"));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1], "0");
    EXPECT_EQ(found[2], "0x2-0x1a-" + level + "-0x2a19");
    EXPECT_EQ(ask("gatt-read " + peer + " " + level, "gatt-read"), "gatt-read 0 64");
    EXPECT_EQ(ask("gatt-write " + peer + " " + level + " 32", "gatt-written"), "gatt-written 0");
    EXPECT_EQ(replyValues(peer_->command("gatt-value")), (std::vector<std::string>{"0", "32"}));
    EXPECT_EQ(ask("gatt-read " + peer + " 0x9", "gatt-read"), "gatt-read 1 -") << "Invalid Handle from the peer";
    EXPECT_EQ(replyStatus(peer_->command(std::string("gatt-notify ") + kLocalAddress + " 33")), 0);
    EXPECT_EQ(local_.events().take("gatt-notified ", 10s), "gatt-notified " + level + " 33");

    // The link goes and comes back: a new bearer reads the value the peer kept.
    ASSERT_EQ(replyStatus(local_.command("le-drop " + peer)), 0);
    ASSERT_FALSE(local_.events().take("le-disconnected ", 10s).empty());
    ASSERT_FALSE(peer_->events().take("le-disconnected ", 10s).empty());
    local_.events().drop("le-");
    peer_->events().drop("le-");
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(ask("gatt-read " + peer + " " + level, "gatt-read"), "gatt-read 0 33");

    // 200 Write Commands through the write pipeline, more than it holds at
    // once: each reaches the peer's attribute, in full.
    ASSERT_EQ(replyStatus(peer_->command("gatt-quiet 4000")), 0);
    EXPECT_EQ(ask("gatt-flood " + peer + " " + level + " 200 20", "gatt-flood-done"), "gatt-flood-done 0");
    EXPECT_EQ(peer_->events().take("gatt-rx-done ", 15s), "gatt-rx-done 4000");
}

// ATT over a classic link: the peer announces its database's handle range
// in SDP, this stack finds it there, opens an ATT channel on PSM 0x001F and
// runs discovery, a read, a write and a notification over it; closing the
// channel reaches both sides.
TEST_F(GattTwoStacks, AClientFindsTheRangeThroughSdpAndRunsTheProceduresOverAClassicLink) {
    ASSERT_NO_FATAL_FAILURE(classicSecurity());
    const std::vector<std::string> published = replyValues(peer_->command("gatt-publish 64"));
    ASSERT_EQ(published.size(), 3u);
    ASSERT_EQ(published[0], "0");
    const std::string service = published[1];
    const std::string level = published[2];
    ASSERT_EQ(replyStatus(peer_->command("gatt-classic-handles " + service + " 0x5")), 0);

    const std::string peer = kPeerAddress;
    const std::string local = kLocalAddress;
    EXPECT_EQ(ask("gatt-classic-find " + peer, "gatt-classic-found"), "gatt-classic-found 0 " + service + " 0x5");
    EXPECT_EQ(ask("gatt-classic-connect " + peer, "gatt-classic-connected"), "gatt-classic-connected " + peer + " 0");
    EXPECT_EQ(peer_->events().take("gatt-classic-ind ", 10s), "gatt-classic-ind " + local);
    EXPECT_EQ(peer_->events().take("gatt-classic-connected ", 10s), "gatt-classic-connected " + local + " 0");
    EXPECT_EQ(replyStatus(local_.command("gatt-classic-connect " + peer)), 101) << "one ATT channel per link";

    EXPECT_EQ(ask("gatt-services " + peer, "gatt-services"), "gatt-services 0 " + service + "-0x5-0x180f");
    const std::vector<std::string> found =
        splitWords(ask("gatt-characteristics " + peer + " " + service + " 0x5", "gatt-characteristics"));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[2], "0x2-0x1a-" + level + "-0x2a19");
    EXPECT_EQ(ask("gatt-read " + peer + " " + level, "gatt-read"), "gatt-read 0 64");
    EXPECT_EQ(ask("gatt-write " + peer + " " + level + " 3132", "gatt-written"), "gatt-written 0");
    EXPECT_EQ(replyValues(peer_->command("gatt-value")), (std::vector<std::string>{"0", "3132"}));
    EXPECT_EQ(ask("gatt-read " + peer + " 0x9", "gatt-read"), "gatt-read 1 -") << "Invalid Handle from the peer";
    EXPECT_EQ(replyStatus(peer_->command("gatt-notify " + local + " 33")), 0);
    EXPECT_EQ(local_.events().take("gatt-notified ", 10s), "gatt-notified " + level + " 33");

    EXPECT_EQ(replyStatus(local_.command("gatt-classic-drop " + peer)), 0);
    EXPECT_FALSE(local_.events().take("gatt-classic-closed " + peer + " ", 10s).empty());
    EXPECT_FALSE(peer_->events().take("gatt-classic-closed " + local + " ", 10s).empty());
    EXPECT_EQ(replyStatus(local_.command("gatt-read " + peer + " " + level)), ZB_STATUS_NOT_CONNECTED)
        << "no bearer is left on the link";
}

// The same exchange recorded by this stack's HCI trace: a capture tool
// decodes every ATT PDU of it, with nothing malformed.
class GattTracedSession : public GattTwoStacks {
protected:
    void SetUp() override {
        if (!l2cap_test::haveTshark()) GTEST_SKIP() << "tshark is not installed";
        startStacks(kLocalAddress, kPeerAddress, {}, [] {
            ASSERT_TRUE(HciTrace_Init(nullptr));
            ASSERT_TRUE(HciTrace_Start());
        });
    }
};

TEST_F(GattTracedSession, TheTraceDecodesEveryAttPdu) {
    const std::vector<std::string> published = replyValues(peer_->command("gatt-publish 64"));
    ASSERT_EQ(published.size(), 3u);
    const std::string level = published[2];
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string peer = kPeerAddress;
    EXPECT_EQ(ask("gatt-mtu " + peer + " 185", "gatt-mtu"), "gatt-mtu 0 185");
    EXPECT_FALSE(ask("gatt-services " + peer, "gatt-services").empty());
    EXPECT_FALSE(ask("gatt-characteristics " + peer + " 0x1 0x5", "gatt-characteristics").empty());
    EXPECT_EQ(ask("gatt-read " + peer + " " + level, "gatt-read"), "gatt-read 0 64");
    EXPECT_EQ(ask("gatt-read " + peer + " 0x9", "gatt-read"), "gatt-read 1 -");
    EXPECT_EQ(ask("gatt-write " + peer + " " + level + " 32", "gatt-written"), "gatt-written 0");
    EXPECT_EQ(replyStatus(peer_->command(std::string("gatt-notify ") + kLocalAddress + " 33")), 0);
    EXPECT_FALSE(local_.events().take("gatt-notified ", 10s).empty());

    HciTrace_Flush();
    const std::string trace = HciTrace_CurrentPath();
    ASSERT_FALSE(trace.empty());
    const std::vector<std::string> protocols = l2cap_test::tshark(trace, "-T fields -e frame.protocols");
    ASSERT_FALSE(protocols.empty()) << "tshark read nothing from " << trace;
    for (const std::string& line : protocols) EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
    const std::vector<std::string> expert = l2cap_test::tshark(trace, "-Y _ws.malformed -T fields -e frame.number");
    EXPECT_TRUE(expert.empty()) << "malformed frame " << expert.front();
    const std::set<std::string> seen = l2cap_test::fieldValues(trace, "btatt.opcode");
    // Error, MTU, Read By Group Type (the service list ends with an error),
    // Read By Type, Read, Write, Notification.
    for (const char* opcode : {"0x01", "0x02", "0x03", "0x08", "0x09", "0x0a", "0x0b", "0x10", "0x11", "0x12", "0x13",
                               "0x1b"})
        EXPECT_TRUE(seen.count(opcode)) << opcode << " not among " << l2cap_test::joined(seen);
}

// ATT over the classic channel in the trace: the capture tool takes PSM
// 0x001F as ATT, and nothing of it is malformed.
TEST_F(GattTracedSession, TheClassicChannelDecodesAsAtt) {
    ASSERT_NO_FATAL_FAILURE(classicSecurity());
    const std::vector<std::string> published = replyValues(peer_->command("gatt-publish 64"));
    ASSERT_EQ(published.size(), 3u);
    const std::string level = published[2];
    ASSERT_EQ(replyStatus(peer_->command("gatt-classic-handles " + published[1] + " 0x5")), 0);
    const std::string peer = kPeerAddress;
    EXPECT_EQ(ask("gatt-classic-connect " + peer, "gatt-classic-connected"), "gatt-classic-connected " + peer + " 0");
    EXPECT_FALSE(ask("gatt-services " + peer, "gatt-services").empty());
    EXPECT_EQ(ask("gatt-read " + peer + " " + level, "gatt-read"), "gatt-read 0 64");
    EXPECT_EQ(ask("gatt-write " + peer + " " + level + " 32", "gatt-written"), "gatt-written 0");

    HciTrace_Flush();
    const std::string trace = HciTrace_CurrentPath();
    ASSERT_FALSE(trace.empty());
    const std::vector<std::string> expert = l2cap_test::tshark(trace, "-Y _ws.malformed -T fields -e frame.number");
    EXPECT_TRUE(expert.empty()) << "malformed frame " << expert.front();
    const std::set<std::string> psms = l2cap_test::fieldValues(trace, "btl2cap.psm");
    EXPECT_TRUE(psms.count("0x001f")) << l2cap_test::joined(psms);
    const std::set<std::string> seen = l2cap_test::fieldValues(trace, "btatt.opcode");
    for (const char* opcode : {"0x0a", "0x0b", "0x10", "0x11", "0x12", "0x13"})
        EXPECT_TRUE(seen.count(opcode)) << opcode << " not among " << l2cap_test::joined(seen);
}

} // namespace
