// The hands-free audio gateway (this process) and a car kit (the peer)
// on the simulated air: the car kit finds the gateway's record by SDP,
// opens RFCOMM and runs the SLC dialogue; a call rings, is answered and
// hung up; the codec is agreed and the voice link comes and goes. Then the
// gateway's rules over the same link: commands refused during set-up,
// lines too long, extended errors, the response queue's limit, codec
// selection failures, and the SLC limit for a car kit that says nothing.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocal = "00:1B:DC:00:00:5A";
constexpr const char* kPeer = "00:1B:DC:00:00:5B";

// Three-way calling, voice recognition, call rejection, enhanced call
// status and control, extended errors, codec negotiation.
constexpr unsigned kGatewayFeatures = 0x3E5;
// Three-way calling, CLI presentation, remote volume, codec negotiation.
constexpr unsigned kCarFeatures = 0x96;

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }
std::string str(unsigned v) { return std::to_string(v); }

class HandsfreeTwoStack : public profiles_test::ProfileTwoStack {
protected:
    HandsfreeTwoStack() : profiles_test::ProfileTwoStack(kLocal, kPeer, "hfag-reset") {}

    void registerGateway(unsigned features = kGatewayFeatures, unsigned codecs = 3) {
        ASSERT_EQ(replyStatus(local_.command("hfag-register " + str(features) + " " + str(codecs))), ZB_OK);
        ASSERT_EQ(replyStatus(local_.command("hfag-register " + str(features) + " " + str(codecs))),
                  ZB_STATUS_ALREADY_INITIALIZED);
    }

    // The car kit finds channel 8 by SDP and opens RFCOMM; the gateway
    // accepts. Both handles.
    void connectCarKit() {
        ASSERT_EQ(replyStatus(peer_->command(std::string("rfcomm-find ") + kLocal + " 0x111F")), ZB_OK);
        const std::vector<std::string> found = words(peer_->events().take("rfcomm-found ", 15s));
        ASSERT_GE(found.size(), 3u) << "no SDP answer";
        ASSERT_EQ(found[1], "0");
        ASSERT_EQ(found[2], "8");
        const std::vector<std::string> connect = replyValues(peer_->command(std::string("hf-connect ") + kLocal + " 8"));
        ASSERT_EQ(connect.size(), 2u);
        ASSERT_EQ(connect[0], "0");
        car_ = connect[1];
        ASSERT_EQ(peer_->events().take("hf-connected " + car_ + " ", 15s), "hf-connected " + car_ + " 0");
        const std::vector<std::string> request = words(local_.events().take("hfag-connect-request ", 5s));
        ASSERT_EQ(request.size(), 3u);
        EXPECT_EQ(request[2], kPeer);
        gateway_ = request[1];
    }

    // The next line the car kit received.
    std::string line(std::chrono::milliseconds limit = 10s) {
        const std::string got = peer_->events().take("hf-line " + car_ + " ", limit);
        return got.empty() ? "<none>" : got.substr(std::string("hf-line " + car_ + " ").size());
    }
    void send(const std::string& text) { ASSERT_EQ(replyStatus(peer_->command("hf-send " + car_ + " " + text)), ZB_OK); }
    void expectLines(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) EXPECT_EQ(line(), l);
    }

    void slc(unsigned features = kCarFeatures, const std::string& codecs = "1,2") {
        ASSERT_EQ(replyStatus(peer_->command("hf-slc " + car_ + " " + str(features) + (codecs.empty() ? "" : " " + codecs))),
                  ZB_OK);
        ASSERT_FALSE(peer_->events().take("hf-slc-done " + car_, 15s).empty()) << "the SLC dialogue stopped";
        peer_->events().drop("hf-line " + car_ + " ");
        ASSERT_EQ(local_.events().take("hfag-connected " + gateway_ + " ", 5s),
                  "hfag-connected " + gateway_ + " 0 " + kPeer);
    }

    std::string event(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
        return local_.events().take(prefix, limit);
    }
    std::string gw(const std::string& command) { return local_.command(command); }

    std::string car_, gateway_;
};

class HandsfreeRoad : public HandsfreeTwoStack {
protected:
    HandsfreeRoad() { traced = true; }
};

// The SLC dialogue, a call with RING and +CLIP, answered and hung up, the
// codec agreed with +BCS and AT+BCS, the voice link up and down, then the
// car kit leaves; both traces read as HFP.
TEST_F(HandsfreeRoad, TheCarKitConnectsRingsAnswersAndHangsUpWithTheAudioLink) {
    ASSERT_EQ(replyStatus(peer_->command("sco-app accept")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_EQ(replyStatus(gw("hfag-network 1 0 4 3")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_EQ(replyStatus(peer_->command("hf-slc " + car_ + " " + str(kCarFeatures) + " 1,2")), ZB_OK);
    expectLines({"+BRSF:" + str(kGatewayFeatures), "OK", "OK",
                 "+CIND: (\"service\",(0-1)),(\"call\",(0-1)),(\"callsetup\",(0-3)),(\"battchg\",(0-5)),"
                 "(\"signal\",(0-5)),(\"roam\",(0-1)),(\"callheld\",(0-2))",
                 "OK", "+CIND: 1,0,0,3,4,0,0", "OK", "OK", "+CHLD: (1,1x,2,2x)", "OK"});
    ASSERT_FALSE(peer_->events().take("hf-slc-done " + car_, 10s).empty());
    ASSERT_EQ(event("hfag-connected " + gateway_ + " "), "hfag-connected " + gateway_ + " 0 " + kPeer);
    EXPECT_EQ(replyValues(gw("hfag-features " + gateway_)), (std::vector<std::string>{"0", str(kCarFeatures | 0x4000)}))
        << "mSBC is common to both";

    send("AT+CLIP=1");
    EXPECT_EQ(line(), "OK");
    // An incoming call.
    ASSERT_EQ(replyStatus(gw("hfag-ind setup " + gateway_ + " 1")), ZB_OK);
    EXPECT_EQ(line(), "+CIEV: 3,1");
    ASSERT_EQ(replyStatus(gw("hfag-ring " + gateway_ + " 5551234 129 Alice 0")), ZB_OK);
    expectLines({"RING", "+CLIP: \"5551234\",129,,,\"Alice\""});
    send("ATA");
    EXPECT_EQ(event("hfag-event 8 " + gateway_), "hfag-event 8 " + gateway_ + " 0 0");
    ASSERT_EQ(replyStatus(gw("hfag-ok " + gateway_ + " 0")), ZB_OK);
    EXPECT_EQ(line(), "OK");
    ASSERT_EQ(replyStatus(gw("hfag-ind call " + gateway_ + " 1")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind setup " + gateway_ + " 0")), ZB_OK);
    expectLines({"+CIEV: 2,1", "+CIEV: 3,0"});
    ASSERT_EQ(replyStatus(gw("hfag-ind call " + gateway_ + " 1")), ZB_OK);

    // The codec, then the voice link.
    ASSERT_EQ(replyStatus(peer_->command("hf-auto-bcs on")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-codec " + gateway_ + " 2")), ZB_OK);
    EXPECT_EQ(line(), "+BCS:2");
    EXPECT_EQ(line(), "OK") << "AT+BCS=2 confirmed";
    EXPECT_EQ(event("hfag-event 27 " + gateway_), "hfag-event 27 " + gateway_ + " 2 0");
    ASSERT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " connect")), ZB_OK);
    EXPECT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " connect")), ZB_HANDSFREE_AUDIO_ALREADY_CONNECTED);
    EXPECT_EQ(event("hfag-event 5 " + gateway_, 15s), "hfag-event 5 " + gateway_ + " 0 0");
    ASSERT_FALSE(peer_->events().take("sco-connected 0 ", 10s).empty());
    EXPECT_EQ(replyValues(gw("hfag-audio " + gateway_ + " state")), (std::vector<std::string>{"0", "1"}));

    send("AT+CHUP");
    EXPECT_EQ(event("hfag-event 9 " + gateway_), "hfag-event 9 " + gateway_ + " 0 0");
    ASSERT_EQ(replyStatus(gw("hfag-ok " + gateway_ + " 0")), ZB_OK);
    EXPECT_EQ(line(), "OK");
    ASSERT_EQ(replyStatus(gw("hfag-ind call " + gateway_ + " 0")), ZB_OK);
    EXPECT_EQ(line(), "+CIEV: 2,0");
    ASSERT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " disconnect")), ZB_OK);
    EXPECT_EQ(event("hfag-event 6 " + gateway_, 10s), "hfag-event 6 " + gateway_ + " 0 0");
    ASSERT_FALSE(peer_->events().take("sco-disconnected ", 10s).empty());

    ASSERT_EQ(replyStatus(peer_->command("hf-close " + car_)), ZB_OK);
    EXPECT_FALSE(event("hfag-disconnected " + gateway_ + " ", 10s).empty());
    // A gateway with a link no more deregisters.
    ASSERT_EQ(replyStatus(gw("hfag-reset")), ZB_OK);
    profiles_test::expectCleanTraces(*peer_, {"btrfcomm", "bthfp"});
}

// During set-up only +BRSF, +BAC, +CIND, +CMER and +CHLD are carried out;
// afterwards the rest of the table is open. Extended errors, the
// call-hold and indicator activation rules, and lines over the buffer.
TEST_F(HandsfreeTwoStack, TheGatewaysCommandRulesOverALiveLink) {
    // Without enhanced call control AT+CHLD=12 is refused.
    ASSERT_NO_FATAL_FAILURE(registerGateway(kGatewayFeatures & ~0x80u));
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    send("AT+CLIP=1");
    EXPECT_EQ(line(), "ERROR") << "not during the SLC set-up";
    // Three bytes alone are answered below the parser.
    ASSERT_EQ(replyStatus(peer_->command("hf-raw " + car_ + " 41540D")), ZB_OK);
    EXPECT_EQ(line(), "AT+OK");
    ASSERT_NO_FATAL_FAILURE(slc());
    send("AT+CLIP=1");
    EXPECT_EQ(line(), "OK");
    send("AT+BRSF=" + str(kCarFeatures));
    EXPECT_EQ(line(), "+BRSF:" + str(kGatewayFeatures & ~0x80u));
    send("AT+CHLD=12");
    EXPECT_EQ(line(), "ERROR");
    send("AT+CHLD=4");
    EXPECT_EQ(event("hfag-event 15 " + gateway_), "hfag-event 15 " + gateway_ + " 4 0");
    send("AT+BIA=0,1,1,0,1,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
    EXPECT_EQ(line(), "ERROR") << "21 parameters";
    // The first six positions still took effect: service and battery off.
    ASSERT_EQ(replyStatus(gw("hfag-ind service " + gateway_ + " 1")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind battery " + gateway_ + " 2")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind signal " + gateway_ + " 3")), ZB_OK);
    EXPECT_EQ(line(), "+CIEV: 5,3") << "only signal is still reported";
    // Call held: 1 twice is sent twice, 0 after 0 is not.
    ASSERT_EQ(replyStatus(gw("hfag-ind held " + gateway_ + " 1")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind held " + gateway_ + " 1")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind held " + gateway_ + " 0")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind held " + gateway_ + " 0")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind call " + gateway_ + " 0")), ZB_OK) << "the value last sent";
    expectLines({"+CIEV: 7,1", "+CIEV: 7,1", "+CIEV: 7,0"});

    // Extended errors once the unit asks for them.
    ASSERT_EQ(replyStatus(gw("hfag-result " + gateway_ + " 2707 30")), ZB_OK);
    EXPECT_EQ(line(), "ERROR");
    send("AT+CMEE=1");
    EXPECT_EQ(line(), "OK");
    ASSERT_EQ(replyStatus(gw("hfag-result " + gateway_ + " 2707 30")), ZB_OK);
    EXPECT_EQ(line(), "+CME ERROR: 30");
    ASSERT_EQ(replyStatus(gw("hfag-ok " + gateway_ + " 2707")), ZB_OK);
    EXPECT_EQ(line(), "ERROR") << "no error number from SendError";
    ASSERT_EQ(replyStatus(gw("hfag-ok " + gateway_ + " 2703")), ZB_OK);
    EXPECT_EQ(line(), "BUSY");

    // Dial strings, a memory location, and a line over the 100-byte buffer.
    send("ATD0123456789;");
    EXPECT_EQ(event("hfag-dial " + gateway_), "hfag-dial " + gateway_ + " 0123456789");
    send("ATD>5;");
    EXPECT_EQ(event("hfag-event 11 " + gateway_), "hfag-event 11 " + gateway_ + " 5 0");
    send("ATD12345");
    EXPECT_EQ(line(), "ERROR") << "a dial string without its ;";
    send("AT+VTS=" + std::string(120, '1'));
    EXPECT_EQ(line(), "ERROR");
    send("AT+CSQ");
    expectLines({"+CSQ: 13,99", "OK"});
    send("AT+NREC=0");
    EXPECT_EQ(line(), "ERROR") << "the gateway has no echo cancelling to switch off";
    send("AT+XYZ");
    EXPECT_EQ(line(), "ERROR") << "no vendor command callback";
}

// One text in flight and 32 queued: the 33rd queued gives 104 and the unit
// is disconnected; every queued text is reported with 122.
TEST_F(HandsfreeTwoStack, AFullResponseQueueDisconnectsTheUnit) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_NO_FATAL_FAILURE(slc());
    const std::vector<std::string> sent = replyValues(gw("hfag-text " + gateway_ + " 34 hello"));
    ASSERT_EQ(sent.size(), 2u);
    std::string expected;
    for (int i = 0; i < 33; ++i) expected += "0,";
    EXPECT_EQ(sent[1], expected + "104");
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(event("hfag-event 21 " + gateway_, 5s), "hfag-event 21 " + gateway_ + " 25 122") << i;
    EXPECT_FALSE(event("hfag-disconnected " + gateway_ + " ", 10s).empty());
    EXPECT_FALSE(peer_->events().take("hf-closed " + car_, 10s).empty());
}

// Codec selection: a codec the unit did not list, a wrong confirmation, no
// confirmation within 2.9 s, and a late right one answered without event.
TEST_F(HandsfreeTwoStack, CodecSelectionFailures) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_NO_FATAL_FAILURE(slc(kCarFeatures, "1"));
    EXPECT_EQ(replyStatus(gw("hfag-codec " + gateway_ + " 2")), ZB_HANDSFREE_CODEC_NOT_SUPPORTED);
    ASSERT_EQ(replyStatus(gw("hfag-codec " + gateway_ + " 1")), ZB_OK);
    EXPECT_EQ(line(), "+BCS:1");
    send("AT+BCS=2");
    EXPECT_EQ(line(), "ERROR");
    EXPECT_EQ(event("hfag-event 5 " + gateway_), "hfag-event 5 " + gateway_ + " 1810 0");

    ASSERT_EQ(replyStatus(gw("hfag-codec " + gateway_ + " 1")), ZB_OK);
    EXPECT_EQ(line(), "+BCS:1");
    EXPECT_EQ(event("hfag-event 5 " + gateway_, 2s), "") << "not before 2.9 s";
    EXPECT_EQ(event("hfag-event 5 " + gateway_, 5s), "hfag-event 5 " + gateway_ + " 1809 0");
    send("AT+BCS=1");
    EXPECT_EQ(line(), "OK");
    EXPECT_EQ(event("hfag-event 27 ", 1s), "") << "the selection had ended";
}

// Both hosts rebuild the link from descriptors: no RFCOMM signalling, no
// SLC; commands are carried out at once, the unit's descriptor values
// (features, codecs 1, 2 and 128, reporting, activation 1,1,1,0,1,0,1)
// take effect, and the gateway's own descriptor reads back.
TEST_F(HandsfreeTwoStack, FastConnectRebuildsTheLinkWithoutRfcommSignallingOrSlc) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_EQ(replyStatus(gw("hfag-network 1 1 3 2")), ZB_OK);
    // The car kit's channel takes the link it finds when it is made: one
    // made before the peer's host has the link has no link to write on,
    // and leaves the link unclaimed there, to go at its idle time-out.
    ASSERT_NO_FATAL_FAILURE(connectAcl(kPeer));
    const std::vector<std::string> here = replyValues(gw(std::string("hfag-fast ") + kPeer + " 8"));
    const std::vector<std::string> there = replyValues(peer_->command(std::string("hf-fast ") + kLocal + " 8"));
    ASSERT_EQ(here.size(), 3u);
    ASSERT_EQ(there.size(), 3u);
    ASSERT_EQ(here[0], "0");
    ASSERT_EQ(there[0], "0");
    gateway_ = here[1];
    car_ = there[1];
    ASSERT_EQ(replyStatus(gw("hf-fast-remote " + here[2] + " " + there[2])), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("hf-fast-remote " + there[2] + " " + here[2])), ZB_OK);
    ASSERT_EQ(replyStatus(gw(std::string("hf-fast-params ") + kPeer + " " + here[2] + " 8")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command(std::string("hf-fast-params ") + kLocal + " " + there[2] + " 8")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-fast-set " + gateway_ + " " + str(kCarFeatures) + " 010280 1 01010100010001")), ZB_OK);
    EXPECT_EQ(replyValues(gw("hfag-features " + gateway_)), (std::vector<std::string>{"0", str(kCarFeatures | 0x4000)}));

    send("AT+CLIP=1");
    EXPECT_EQ(line(), "OK") << "the SLC counts as complete";
    EXPECT_EQ(local_.events().count("hfag-connected "), 0u);
    ASSERT_EQ(replyStatus(gw("hfag-ind service " + gateway_ + " 1")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind battery " + gateway_ + " 2")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind signal " + gateway_ + " 3")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind roam " + gateway_ + " 1")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind call " + gateway_ + " 1")), ZB_OK);
    expectLines({"+CIEV: 1,1", "+CIEV: 5,3", "+CIEV: 2,1"});
    // Codec 128 of the descriptor is the third codec, 256 in +BCS.
    ASSERT_EQ(replyStatus(gw("hfag-codec " + gateway_ + " 256")), ZB_OK);
    EXPECT_EQ(line(), "+BCS:256");

    EXPECT_EQ(replyValues(gw("hfag-fast-get")),
              (std::vector<std::string>{"0", str(kGatewayFeatures), "01010002030100", "01010305050102", "30", "1018"}));
    ASSERT_EQ(replyStatus(gw(std::string("hfag-fast-destroy ") + kPeer + " " + here[2] + " " + gateway_)), ZB_OK);
    EXPECT_EQ(replyValues(gw("hfag-features " + gateway_)), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(replyStatus(peer_->command(std::string("hf-fast-destroy ") + kLocal + " " + there[2])), ZB_OK);
    EXPECT_EQ(local_.events().count("hfag-event 5 "), 0u) << "the selection went with the slot";
}

// RING with in-band ringing waits for the audio link unless forced; +CLIP
// takes numbers of up to 32 characters.
TEST_F(HandsfreeTwoStack, RingRules) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_NO_FATAL_FAILURE(slc());
    send("AT+CLIP=1");
    EXPECT_EQ(line(), "OK");
    ASSERT_EQ(replyStatus(gw("hfag-set-features " + str(kGatewayFeatures | 0x08))), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ring " + gateway_ + " 5551234 129 - 0")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ring " + gateway_ + " 5551234 129 - 1")), ZB_OK);
    expectLines({"RING", "+CLIP: \"5551234\",129"});
    ASSERT_EQ(replyStatus(gw("hfag-set-features " + str(kGatewayFeatures))), ZB_OK);
    const std::string n32(32, '7');
    ASSERT_EQ(replyStatus(gw("hfag-ring " + gateway_ + " " + n32 + " 145 - 0")), ZB_OK);
    expectLines({"RING", "+CLIP: \"" + n32 + "\",145"});
    ASSERT_EQ(replyStatus(gw("hfag-ring " + gateway_ + " " + n32 + "7 145 Bob 0")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-ind battery " + gateway_ + " 1")), ZB_OK);
    expectLines({"RING", "+CIEV: 4,1"});
    EXPECT_EQ(replyStatus(gw("hfag-ring 4660 1 129 - 0")), ZB_HANDSFREE_NOT_CONNECTED);
}

// A vendor command callback takes the commands the table does not know,
// and with its flag +CIND, +CMER and +CHLD during set-up too; the
// gateway's own indicator setters then give 117, battery charge 0.
TEST_F(HandsfreeTwoStack, TheVendorCallbackTakesUnknownAndSetUpCommands) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_EQ(replyStatus(gw("hfag-vendor 1")), ZB_OK);
    EXPECT_EQ(replyStatus(gw("hfag-vendor 1")), ZB_STATUS_ALREADY_REGISTERED);
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    send("AT+XAPL=0000-0000-0100,7");
    EXPECT_EQ(event("hfag-vendor-command " + gateway_), "hfag-vendor-command " + gateway_ + " +XAPL 2 0000-0000-0100,7");
    EXPECT_EQ(line(), "OK");
    ASSERT_NO_FATAL_FAILURE(slc());
    EXPECT_EQ(event("hfag-vendor-command " + gateway_), "hfag-vendor-command " + gateway_ + " +CIND 0");
    EXPECT_EQ(event("hfag-vendor-command " + gateway_), "hfag-vendor-command " + gateway_ + " +CIND 1");
    EXPECT_EQ(event("hfag-vendor-command " + gateway_), "hfag-vendor-command " + gateway_ + " +CMER 2 3,0,0,1");
    EXPECT_EQ(event("hfag-vendor-command " + gateway_), "hfag-vendor-command " + gateway_ + " +CHLD 0");
    EXPECT_EQ(replyStatus(gw("hfag-ind call " + gateway_ + " 1")), ZB_STATUS_INVALID_COMMAND);
    EXPECT_EQ(replyStatus(gw("hfag-ind signal " + gateway_ + " 1")), ZB_STATUS_INVALID_COMMAND);
    EXPECT_EQ(replyStatus(gw("hfag-ind battery " + gateway_ + " 1")), ZB_OK);
}

// A unit whose link drops during the SLC set-up is reported with event 1
// and 1814, not with event 2.
TEST_F(HandsfreeTwoStack, ALinkLostDuringTheSlcSetUpIsReportedAsATimeOut) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    send("AT+BRSF=" + str(kCarFeatures));
    expectLines({"+BRSF:" + str(kGatewayFeatures), "OK"});
    ASSERT_EQ(replyStatus(peer_->command("hf-close " + car_)), ZB_OK);
    EXPECT_EQ(event("hfag-connected " + gateway_ + " ", 10s), "hfag-connected " + gateway_ + " 1814 " + kPeer);
    EXPECT_EQ(local_.events().count("hfag-disconnected "), 0u);
}

// The ACL link goes while the voice link is up: the audio link and then
// the unit are reported gone, and the gateway takes the car kit again.
TEST_F(HandsfreeTwoStack, LinkLossWithTheAudioLinkUp) {
    ASSERT_EQ(replyStatus(peer_->command("sco-app accept")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(registerGateway(kGatewayFeatures & ~0x200u));
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_NO_FATAL_FAILURE(slc(kCarFeatures & ~0x80u, ""));
    ASSERT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " connect")), ZB_OK);
    ASSERT_EQ(event("hfag-event 5 " + gateway_, 15s), "hfag-event 5 " + gateway_ + " 0 0");
    ASSERT_EQ(replyStatus(peer_->command(std::string("drop ") + kLocal)), ZB_OK);
    EXPECT_EQ(event("hfag-event 6 " + gateway_, 10s), "hfag-event 6 " + gateway_ + " 0 0");
    EXPECT_FALSE(event("hfag-disconnected " + gateway_ + " ", 10s).empty());
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_NO_FATAL_FAILURE(slc(kCarFeatures & ~0x80u, ""));
}

// The far side stops answering: the gateway's disconnect ends with event 2
// after the 5 s guard, the ACL link forced down.
TEST_F(HandsfreeTwoStack, ASilentFarSideIsForcedDownAfterTheGuard) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_NO_FATAL_FAILURE(slc());
    const std::vector<std::string> cid = replyValues(peer_->command(std::string("hf-session-cid ") + kLocal));
    ASSERT_EQ(cid.size(), 2u);
    ASSERT_EQ(cid[0], "0");
    ASSERT_EQ(replyStatus(peer_->command("raw-sink " + cid[1] + " 1000000")), ZB_OK);
    ASSERT_EQ(replyStatus(gw("hfag-disconnect " + gateway_)), ZB_OK);
    EXPECT_EQ(replyStatus(gw("hfag-disconnect " + gateway_)), ZB_STATUS_PENDING);
    EXPECT_EQ(event("hfag-disconnected " + gateway_ + " ", 4s), "") << "the guard runs 5 s";
    EXPECT_FALSE(event("hfag-disconnected " + gateway_ + " ", 5s).empty());
    std::vector<std::string> links;
    for (int i = 0; i < 100; ++i) {
        links = replyValues(gw("links"));
        if (links == std::vector<std::string>{"0", "0"}) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(links, (std::vector<std::string>{"0", "0"})) << "the ACL link was forced down";
}

// A gateway without three-way calling completes the SLC at AT+CMER; the
// car kit's AT+CHLD=? that follows is refused.
TEST_F(HandsfreeTwoStack, WithoutThreeWayCallingTheSlcCompletesAtCmer) {
    ASSERT_NO_FATAL_FAILURE(registerGateway(kGatewayFeatures & ~0x01u));
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_EQ(replyStatus(peer_->command("hf-slc " + car_ + " " + str(kCarFeatures) + " 1,2")), ZB_OK);
    EXPECT_EQ(event("hfag-connected " + gateway_ + " ", 15s), "hfag-connected " + gateway_ + " 0 " + kPeer);
    EXPECT_EQ(peer_->events().take("hf-slc-failed " + car_, 10s), "hf-slc-failed " + car_ + " ERROR");
}

// The unit's own voice link request: without codec negotiation the
// application is asked (and the gateway's own creation meanwhile gives
// 1806); with it the request is refused and the application sees nothing.
TEST_F(HandsfreeTwoStack, TheUnitsOwnAudioRequest) {
    ASSERT_EQ(replyStatus(peer_->command("sco-app accept")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(registerGateway(kGatewayFeatures & ~0x200u));
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    ASSERT_NO_FATAL_FAILURE(slc(kCarFeatures & ~0x80u, ""));
    ASSERT_EQ(replyStatus(peer_->command(std::string("sco-connect ") + kLocal)), ZB_OK);
    ASSERT_EQ(event("hfag-event 3 " + gateway_, 10s), "hfag-event 3 " + gateway_ + " 1 0");
    EXPECT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " connect")), ZB_HANDSFREE_AUDIO_ALREADY_CONNECTED);
    ASSERT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " accept")), ZB_OK);
    EXPECT_EQ(event("hfag-event 5 " + gateway_, 10s), "hfag-event 5 " + gateway_ + " 0 0");
    ASSERT_FALSE(peer_->events().take("sco-connected 0 ", 10s).empty());
    ASSERT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " disconnect")), ZB_OK);
    EXPECT_EQ(event("hfag-event 6 " + gateway_, 10s), "hfag-event 6 " + gateway_ + " 0 0");
    EXPECT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " disconnect")), ZB_HANDSFREE_AUDIO_NOT_CONNECTED);

    // The same unit with codec negotiation must ask with AT+BCC.
    ASSERT_EQ(replyStatus(gw("hfag-set-features " + str(kGatewayFeatures))), ZB_OK);
    send("AT+BRSF=" + str(kCarFeatures));
    expectLines({"+BRSF:" + str(kGatewayFeatures)});
    ASSERT_EQ(replyStatus(peer_->command(std::string("sco-connect ") + kLocal)), ZB_OK);
    const std::vector<std::string> refused = words(peer_->events().take("sco-connected ", 10s));
    ASSERT_GE(refused.size(), 2u);
    EXPECT_NE(refused[1], "0");
    EXPECT_EQ(local_.events().count("hfag-event 3 "), 0u);
    send("AT+BCC");
    EXPECT_EQ(event("hfag-event 4 " + gateway_), "hfag-event 4 " + gateway_ + " 0 0");
    ASSERT_EQ(replyStatus(gw("hfag-audio " + gateway_ + " reject")), ZB_OK);
    EXPECT_EQ(line(), "ERROR");
}

// A link whose voice callbacks cannot be registered is reported with
// event 1 and the registration's status, and is then disconnected.
TEST_F(HandsfreeTwoStack, ALinkWithoutVoiceCallbacksIsReportedAndDisconnected) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_EQ(replyStatus(gw(std::string("acl-connect ") + kPeer)), ZB_OK);
    ASSERT_FALSE(event(std::string("acl-connected ") + kPeer + " 0", 15s).empty());
    ASSERT_EQ(replyStatus(gw(std::string("hfag-sco-claim ") + kPeer)), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    EXPECT_EQ(event("hfag-connected " + gateway_ + " ", 10s),
              "hfag-connected " + gateway_ + " " + str(ZB_DEVMGR_SCO_ALREADY_REGISTERED) + " " + kPeer);
    EXPECT_FALSE(peer_->events().take("hf-closed " + car_, 10s).empty());
    EXPECT_FALSE(event("hfag-disconnected " + gateway_ + " ", 10s).empty()) << "the record goes with the link";
    EXPECT_EQ(replyStatus(gw("hfag-disconnect " + gateway_)), ZB_HANDSFREE_NOT_CONNECTED);
}

// A car kit that opens RFCOMM and says nothing: at the SLC limit (set to
// 10 s here; the unit tests hold the 60 s default on the dispatcher's
// clock) the gateway ends the link and reports event 1 with 1814, not
// event 2.
TEST_F(HandsfreeTwoStack, ASilentCarKitIsDisconnectedAfterTheSlcLimit) {
    ASSERT_NO_FATAL_FAILURE(registerGateway());
    ASSERT_EQ(replyStatus(local_.command("hfag-slc-timeout 100")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(connectCarKit());
    EXPECT_EQ(event("hfag-connected ", 7s), "") << "not before 10 s";
    EXPECT_EQ(event("hfag-connected " + gateway_ + " ", 15s), "hfag-connected " + gateway_ + " 1814 " + kPeer);
    EXPECT_FALSE(peer_->events().take("hf-closed " + car_, 10s).empty());
    EXPECT_EQ(local_.events().count("hfag-disconnected "), 0u);
}

} // namespace
