// The accessory protocols between two stacks: this stack's accessory
// control client finds the peer's accessory control record by SDP, opens
// the accessory protocol's channel on the PSM it names and connects service
// 4; accessory control messages cross both ways in order; a short message
// is dropped and the next one still arrives; the disconnect closes the
// idle channel. An accessory without the record fails with 819.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;
using l2cap_test::splitWords;

constexpr const char* kLocal = "00:1B:DC:00:00:7A";
constexpr const char* kPeer = "00:1B:DC:00:00:7B";

class AccessoryTwoStack : public profiles_test::ProfileTwoStack {
protected:
    AccessoryTwoStack() : profiles_test::ProfileTwoStack(kLocal, kPeer, "acc-reset") {}

    // Connected by SDP: the accessory's channel id.
    std::string connect() {
        // Earphones: audio/video, headphones.
        EXPECT_EQ(replyStatus(peer_->command("class 4 6")), ZB_OK);
        EXPECT_EQ(replyStatus(peer_->command("acc-serve 0x1001")), ZB_OK);
        EXPECT_EQ(replyStatus(local_.command(std::string("glvm-connect ") + kPeer + " 0")), ZB_OK);
        // The accessory's receive MTU (1013) less the 4-byte header.
        EXPECT_EQ(local_.events().take("glvm-connected ", 20s), std::string("glvm-connected ") + kPeer + " 1009 0");
        const std::vector<std::string> req = splitWords(peer_->events().take("acc-connect-req ", 5s));
        EXPECT_EQ(req.size(), 4u);
        if (req.size() != 4) return "";
        EXPECT_EQ(req[2], "4") << "service id 4";
        EXPECT_EQ(req[3], "1.2") << "the local version";
        return req[1];
    }
    // The next message the accessory received.
    std::string accessoryGets(const std::string& cid) {
        const std::vector<std::string> w = splitWords(peer_->events().take("acc-message " + cid + " 4 ", 10s));
        return w.size() == 4 ? w[3] : "";
    }
};

class TracedAccessory : public AccessoryTwoStack {
protected:
    void SetUp() override {
        traced = true;
        AccessoryTwoStack::SetUp();
    }
};

TEST_F(TracedAccessory, MessagesCrossBothWaysInOrderAndTheTracesHoldNoMalformedFrame) {
    const std::string cid = connect();
    ASSERT_FALSE(cid.empty());
    EXPECT_EQ(replyValues(local_.command(std::string("glvm-info ") + kPeer)),
              (std::vector<std::string>{"0", "3", "1009", "0x00010002"}));
    // The earphones' Device ID record beside the accessory control record.
    ASSERT_EQ(replyStatus(local_.command(std::string("sdp-search ") + kPeer + " 0x1200")), ZB_OK);
    const std::vector<std::string> found = splitWords(local_.events().take("sdp-handles ", 15s));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1], "0");
    EXPECT_NE(found[2], "-");
    // This stack to the accessory, in the order sent.
    for (const std::string& call :
         {std::string("glvm-setup ") + kPeer, std::string("glvm-battery ") + kPeer + " 255",
          std::string("glvm-control ") + kPeer + " 10 1", std::string("glvm-masks ") + kPeer + " 0x1234 0x00ff",
          std::string("glvm-custom ") + kPeer + " 4 0102", std::string("glvm-name ") + kPeer + " Buds"})
        ASSERT_EQ(replyStatus(local_.command(call)), ZB_OK) << call;
    for (const char* expected : {"0d00", "0300ff", "09000a01000000", "0f003412ff00",
                                 // a 1.2 accessory: the custom type is 32 bits wide
                                 "1700040000000200" "0102", "1a0001040042756473"})
        EXPECT_EQ(accessoryGets(cid), expected);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(local_.events().take("glvm-written ", 5s).empty()) << i;

    // The accessory to this stack; the 3-byte in-ear state is dropped and
    // the message after it still arrives.
    for (const char* message : {"0200030478563412010709", "0400020164000000025a000000", "060001", "06000100",
                                "1700030201000200aabb", "1d00020300616263", "1e00050c0102030405", "09000b07000000"})
        ASSERT_EQ(replyStatus(peer_->command("acc-send " + cid + " " + message)), ZB_OK) << message;
    for (const std::string expected : {"glvm-caps 4=305419896 1=7 9=0", "glvm-battery 2 0164000000025a000000",
                                       "glvm-in-ear 0100", "glvm-custom 66051 aabb", "glvm-version 2 616263",
                                       "glvm-session 3 0102030405", "glvm-control 11 7"})
        EXPECT_EQ(local_.events().take(splitWords(expected)[0] + " ", 10s), expected);
    EXPECT_EQ(local_.events().count("glvm-in-ear "), 0u) << "one in-ear state only";

    // A packet to another service id is dropped by this stack's accessory
    // protocol; its connection stays.
    ASSERT_EQ(replyStatus(peer_->command("acc-raw " + cid + " 040009000d00")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("glvm-setup ") + kPeer)), ZB_OK);
    EXPECT_EQ(accessoryGets(cid), "0d00");

    // The disconnect: request, answer, and the channel closes with it.
    ASSERT_EQ(replyStatus(local_.command(std::string("glvm-disconnect ") + kPeer)), ZB_OK);
    EXPECT_FALSE(peer_->events().take("acc-disconnect-req " + cid + " 4", 10s).empty());
    EXPECT_EQ(local_.events().take("glvm-disconnected ", 10s), std::string("glvm-disconnected ") + kPeer + " 0");
    EXPECT_FALSE(peer_->events().take("acc-closed " + cid + " ", 10s).empty()) << "the idle channel goes at once";
    EXPECT_EQ(replyStatus(local_.command(std::string("glvm-info ") + kPeer)), ZB_STATUS_NOT_CONNECTED);

    // tshark knows L2CAP and SDP; the accessory protocol's channel is ours.
    profiles_test::expectCleanTraces(*peer_, {"btl2cap", "btsdp"});
}

TEST_F(AccessoryTwoStack, AnAccessoryWithoutTheRecordFailsWith819AndANamedPsmSkipsTheSearch) {
    ASSERT_EQ(replyStatus(peer_->command("acc-listen 0x1001")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("glvm-connect ") + kPeer + " 0")), ZB_OK);
    EXPECT_EQ(local_.events().take("glvm-connected ", 20s), std::string("glvm-connected ") + kPeer + " 0 819");
    EXPECT_EQ(replyStatus(local_.command(std::string("glvm-info ") + kPeer)), ZB_STATUS_NOT_CONNECTED)
        << "the slot is free again";
    // The PSM given: straight to the accessory protocol.
    ASSERT_EQ(replyStatus(local_.command(std::string("glvm-connect ") + kPeer + " 0x1001")), ZB_OK);
    EXPECT_EQ(local_.events().take("glvm-connected ", 20s), std::string("glvm-connected ") + kPeer + " 1009 0");
    EXPECT_EQ(replyStatus(local_.command(std::string("glvm-connect ") + kPeer + " 0x1001")), ZB_STATUS_ALREADY_CONNECTED);
    ASSERT_EQ(replyStatus(local_.command(std::string("glvm-disconnect ") + kPeer)), ZB_OK);
    EXPECT_FALSE(local_.events().take("glvm-disconnected ", 10s).empty());
}

} // namespace
