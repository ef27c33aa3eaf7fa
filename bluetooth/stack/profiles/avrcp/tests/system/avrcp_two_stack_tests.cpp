// AVCTP and AVRCP between two stacks on the simulated air: messages cut to
// the MTU and put together again both ways, the IPID answer for an unknown
// profile, malformed packets from a raw channel dropped, and the remote
// control's main road (PASS THROUGH, capabilities, element attributes with
// their continuation, notifications, UNIT INFO and SUBUNIT INFO, the
// company id check, absolute volume), a silent target's time-outs, and the
// browsing channel's length checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "bluetooth/stack/support/support.h"
#include "platform/testing/testing.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
#define AVCTP_TESTS_HAVE_LSAN 1
#endif
#endif

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocal = "00:1B:DC:00:00:3A";
constexpr const char* kPeer = "00:1B:DC:00:00:3B";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }
std::string cmd(const std::string& a, const std::string& b) { return a + " " + b; }

std::string fill(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i);
    return l2cap_test::toHex(bytes.data(), n);
}

class ProfileTwoStack : public profiles_test::ProfileTwoStack {
protected:
    ProfileTwoStack() : profiles_test::ProfileTwoStack(kLocal, kPeer, "avrcp-reset") {}
};

class AvctpTwoStack : public ProfileTwoStack {
protected:

    // Both sides know PID 0x1234; the local side connects with an incoming
    // MTU of `mtu`, so the peer cuts what it sends to that.
    void connect(unsigned mtu) {
        ASSERT_EQ(replyStatus(local_.command("avctp-register 0x1234 accept")), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command("avctp-register 0x1234 accept")), ZB_OK);
        ASSERT_EQ(replyStatus(local_.command(cmd("avctp-connect", kPeer) + " 0x1234 " + std::to_string(mtu))), ZB_OK);
        const std::vector<std::string> up = words(local_.events().take("avctp-connected ", 15s));
        ASSERT_EQ(up.size(), 5u) << "no connect confirmation";
        ASSERT_EQ(up[4], "0");
        EXPECT_EQ(up[2], std::to_string(mtu));
        const std::vector<std::string> peerUp = words(peer_->events().take("avctp-connected ", 15s));
        ASSERT_EQ(peerUp.size(), 5u);
        ASSERT_EQ(peerUp[4], "0");
        EXPECT_EQ(peerUp[3], std::to_string(mtu)) << "the peer sends at most our MTU";
    }
};

TEST_F(AvctpTwoStack, LongMessagesAreCutToTheMtuAndArriveWholeBothWays) {
    ASSERT_NO_FATAL_FAILURE(connect(128));
    // 600 bytes at MTU 128: a start packet of 124, continues of 127, an end.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avctp-send-fill", kLocal) + " 0x1234 5 1 600")), ZB_OK);
    const std::vector<std::string> got = words(local_.events().take("avctp-recv ", 15s));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2], "5");
    EXPECT_EQ(got[3], "1");
    EXPECT_EQ(got[4], "0");
    EXPECT_EQ(got[5], fill(600));
    EXPECT_EQ(peer_->events().take("avctp-sent "), cmd("avctp-sent", kLocal) + " 5 1 600 0");

    // The other way, longer than the peer's MTU too, as a response.
    ASSERT_EQ(replyStatus(local_.command(cmd("avctp-send-fill", kPeer) + " 0x1234 9 2 1500")), ZB_OK);
    const std::vector<std::string> back = words(peer_->events().take("avctp-recv ", 15s));
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(back[2], "9");
    EXPECT_EQ(back[3], "2");
    EXPECT_EQ(back[5], fill(1500));
    EXPECT_EQ(local_.events().take("avctp-sent "), cmd("avctp-sent", kPeer) + " 9 2 1500 0");

    // Close to the most one start packet can announce at MTU 128.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avctp-send-fill", kLocal) + " 0x1234 1 1 30000")), ZB_OK);
    EXPECT_EQ(words(local_.events().take("avctp-recv ", 15s)).back(), fill(30000));
}

// Our connection to the peer is still pending (the peer sits on its
// Connection Request) when the peer connects to us: its channel replaces
// ours and is accepted without asking the profile.
TEST_F(AvctpTwoStack, AnIncomingConnectionWinsOverOurPendingOne) {
    ASSERT_EQ(replyStatus(local_.command("avctp-register 0x1234 accept")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("avctp-register 0x1234 accept")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("hold-psm 0x17 on")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(cmd("avctp-connect", kPeer) + " 0x1234 672")), ZB_OK);
    ASSERT_FALSE(peer_->events().take("conn-req-held 0x17", 15s).empty());
    ASSERT_EQ(replyStatus(peer_->command(cmd("avctp-connect", kLocal) + " 0x1234 672")), ZB_OK);
    const std::vector<std::string> up = words(local_.events().take("avctp-connected ", 15s));
    ASSERT_EQ(up.size(), 5u);
    EXPECT_EQ(up[4], "0");
    EXPECT_EQ(words(peer_->events().take("avctp-connected ", 15s)).back(), "0");
    EXPECT_EQ(local_.events().count("avctp-connect-ind "), 0u) << "accepted without the profile";
    // The connection that won carries messages.
    ASSERT_EQ(replyStatus(local_.command(cmd("avctp-send", kPeer) + " 0x1234 4 1 c0ffee")), ZB_OK);
    EXPECT_EQ(peer_->events().take("avctp-recv ", 15s), cmd("avctp-recv", kLocal) + " 4 1 0 c0ffee");
}

// The stack stops while a long message is still going out, one packet per
// write completion: the message's buffer must not be lost with the record.
TEST_F(AvctpTwoStack, AMessageStillGoingOutWhenTheStackStopsIsNotLeaked) {
#ifndef AVCTP_TESTS_HAVE_LSAN
    GTEST_SKIP() << "needs the leak checker";
#else
    ASSERT_NO_FATAL_FAILURE(connect(672));
    // About 90 packets at MTU 672: the stop comes long before the last one,
    // however slowly this process runs.
    ASSERT_EQ(replyStatus(local_.command(cmd("avctp-send-fill", kPeer) + " 0x1234 3 1 60000")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-reset")), ZB_OK);
    // The peer closes the channel: what L2CAP still held of the message goes.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avctp-disconnect", kLocal))), ZB_OK);
    EXPECT_FALSE(peer_->events().take("avctp-disconnected ", 15s).empty());
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a buffer was lost";
#endif
}

// A second profile's connect to the same device takes a reference of the
// record and is confirmed from the dispatcher; only the last disconnect
// closes the channel.
TEST_F(AvctpTwoStack, ProfilesShareOneConnectionByReference) {
    ASSERT_EQ(replyStatus(local_.command("avctp-register 0x5678")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(connect(672));
    local_.events().drop("avctp-connected ");  // every profile hears the first confirmation
    ASSERT_EQ(replyStatus(local_.command(cmd("avctp-connect", kPeer) + " 0x5678")), ZB_OK);
    EXPECT_EQ(words(local_.events().take("avctp-connected ", 15s)).back(), "0");
    ASSERT_EQ(replyStatus(local_.command(cmd("avctp-disconnect", kPeer))), ZB_OK);
    // Still open: a message goes through.
    ASSERT_EQ(replyStatus(local_.command(cmd("avctp-send", kPeer) + " 0x1234 6 1 0d0e")), ZB_OK);
    EXPECT_EQ(peer_->events().take("avctp-recv ", 15s), cmd("avctp-recv", kLocal) + " 6 1 0 0d0e");
    EXPECT_EQ(peer_->events().count("avctp-disconnected "), 0u);
    ASSERT_EQ(replyStatus(local_.command(cmd("avctp-disconnect", kPeer))), ZB_OK);
    EXPECT_FALSE(peer_->events().take("avctp-disconnected ", 15s).empty());
    EXPECT_FALSE(local_.events().take("avctp-disconnected ", 15s).empty());
}

TEST_F(AvctpTwoStack, AnUnknownPidIsAnsweredWithIpidAndAResponseForItIsDropped) {
    ASSERT_EQ(replyStatus(peer_->command("avctp-register 0x5555")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(connect(672));
    // A response on a PID the local side does not know is dropped silently;
    // the command after it is answered with IPID.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avctp-send", kLocal) + " 0x5555 3 2 0102")), ZB_OK);
    ASSERT_EQ(peer_->events().take("avctp-sent "), cmd("avctp-sent", kLocal) + " 3 2 2 0");
    ASSERT_EQ(replyStatus(peer_->command(cmd("avctp-send", kLocal) + " 0x5555 7 1 0a0b0c")), ZB_OK);
    EXPECT_EQ(peer_->events().take("avctp-recv ", 15s), cmd("avctp-recv", kLocal) + " 7 2 1 -");
    EXPECT_EQ(local_.events().count("avctp-recv "), 0u);
}

// Packets written straight on a raw channel to PSM 0x17.
TEST_F(AvctpTwoStack, MalformedPacketsAreDroppedAndLeaveNoReassembly) {
    ASSERT_EQ(replyStatus(local_.command("avctp-register 0x1234 accept")), ZB_OK);
    const std::vector<std::string> open = replyValues(peer_->command(cmd("open", kLocal) + " 0x17"));
    ASSERT_EQ(open.size(), 2u);
    ASSERT_EQ(open[0], "0");
    const std::string cid = open[1];
    const std::vector<std::string> up = words(peer_->events().take("connected " + cid + " ", 15s));
    ASSERT_EQ(up.size(), 5u);
    ASSERT_EQ(up[4], "0");
    const char* bad[] = {
        "14001234aa",         // start packet announcing 0 packets
        "1403123401",         // start of 3 (label 1) ...
        "2802",               // ... a continue with a foreign label discards it
        "1c03",               // an end with nothing pending
        "1403123401",         // start of 3 ...
        "1c04",               // ... ended after 2 packets
        "0012",               // a single packet shorter than its header
        "08ff",               // a continue with nothing pending
        "14021234",           // start of 2 with no payload ...
    };
    // One write at a time on the raw channel.
    const auto send = [&](const std::string& packet) {
        ASSERT_EQ(replyStatus(peer_->command("send " + cid + " " + packet)), ZB_OK) << packet;
        ASSERT_FALSE(peer_->events().take("write-done " + cid + " ", 15s).empty()) << packet;
    };
    for (const char* packet : bad) ASSERT_NO_FATAL_FAILURE(send(packet));
    // ... which a single packet replaces; it alone is delivered.
    ASSERT_NO_FATAL_FAILURE(send("501234bbcc"));
    EXPECT_EQ(local_.events().take("avctp-recv ", 15s), cmd("avctp-recv", kPeer) + " 5 1 0 bbcc");
    // A command for an unknown PID: the same label and PID back, C/R and IPID set.
    ASSERT_NO_FATAL_FAILURE(send("209999cc"));
    EXPECT_EQ(peer_->events().take("data " + cid + " ", 15s), "data " + cid + " 239999");
    EXPECT_EQ(local_.events().count("avctp-recv "), 0u);
}

class AvrcpTwoStack : public ProfileTwoStack {
protected:
    // The local stack is the target (the phone), the peer the controller
    // (the headset), which connects.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProfileTwoStack::SetUp());
        ASSERT_EQ(replyStatus(local_.command("avrcp-init")), ZB_OK);
        ASSERT_EQ(replyStatus(local_.command("avrcp-target 600")), ZB_OK);
    }
    void connectController(bool browse = false) {
        ASSERT_EQ(replyStatus(peer_->command("avrcp-init")), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command("avrcp-controller")), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-connect", kLocal) + (browse ? " browse" : ""))), ZB_OK);
        ASSERT_EQ(peer_->events().take("avrcp-connected ", 15s), cmd("avrcp-connected", kLocal) + " 0");
        ASSERT_EQ(local_.events().take("avrcp-connected ", 15s), cmd("avrcp-connected", kPeer) + " 0");
    }
    // Sends a controller command from the peer; its label.
    std::string peerCommand(const std::string& line) {
        const std::vector<std::string> v = replyValues(peer_->command(line));
        EXPECT_EQ(v.size(), 2u);
        EXPECT_EQ(v.empty() ? "" : v[0], "0") << line;
        return v.size() == 2 ? v[1] : "?";
    }
    // The metadata answer on `label`: {pdu, packet type, status, code, params}.
    std::vector<std::string> meta(const std::string& label) {
        std::vector<std::string> w = words(peer_->events().take(cmd("avrcp-meta", kLocal) + " " + label + " ", 15s));
        EXPECT_EQ(w.size(), 8u) << "no metadata answer on label " << label;
        return w.size() == 8 ? std::vector<std::string>(w.begin() + 3, w.end()) : std::vector<std::string>(5);
    }
};

TEST_F(AvrcpTwoStack, PassThroughCapabilitiesAndALongTitleWithItsContinuation) {
    ASSERT_NO_FATAL_FAILURE(connectController());
    // Volume up, pressed.
    const std::string pass = peerCommand(cmd("avrcp-pass", kLocal) + " 65");
    EXPECT_EQ(local_.events().take("avrcp-passthrough ", 15s), cmd("avrcp-passthrough", kPeer) + " " + pass + " 65");
    EXPECT_EQ(peer_->events().take("avrcp-response ", 15s),
              cmd("avrcp-response", kLocal) + " " + pass + " 0 9 9 0 124 4100");

    // Events supported: 1, 2 and 13.
    const std::vector<std::string> caps = meta(peerCommand(cmd("avrcp-caps", kLocal)));
    EXPECT_EQ(caps, (std::vector<std::string>{"16", "0", "0", "12", "030301020d"}));

    // A 600-byte title at the 512-byte frame: a start frame of 505 parameter
    // bytes (count, 8-byte header, 496 title bytes), then the end part.
    std::string title;
    for (int i = 0; i < 600; ++i) title += char('a' + i % 26);
    const std::string titleHex = l2cap_test::toHex(reinterpret_cast<const uint8_t*>(title.data()), title.size());
    const std::vector<std::string> first = meta(peerCommand(cmd("avrcp-elements", kLocal)));
    ASSERT_EQ(first[0], "32");
    EXPECT_EQ(first[1], "1") << "a start frame";
    EXPECT_EQ(first[3], "12");
    ASSERT_EQ(first[4].size(), 505u * 2);
    EXPECT_EQ(first[4].substr(0, 18), "0100000001006a0258");
    const std::vector<std::string> rest = meta(peerCommand(cmd("avrcp-continue", kLocal) + " 0x20"));
    ASSERT_EQ(rest[0], "32");
    EXPECT_EQ(rest[1], "3") << "an end frame";
    EXPECT_EQ(rest[4].size(), 104u * 2);
    EXPECT_EQ(first[4].substr(18) + rest[4], titleHex);

    // Nothing is left to continue: the target answers an internal error.
    const std::vector<std::string> none = meta(peerCommand(cmd("avrcp-continue", kLocal) + " 0x20"));
    EXPECT_EQ(none, (std::vector<std::string>{"64", "0", "3308", "10", "03"}));

    // Only the answer being sent can be continued: a request naming another
    // PDU is refused as an invalid parameter, and the pending one still
    // continues.
    meta(peerCommand(cmd("avrcp-elements", kLocal)));
    const std::vector<std::string> other = meta(peerCommand(cmd("avrcp-continue", kLocal) + " 0x11"));
    ASSERT_EQ(other.size(), 5u);
    EXPECT_EQ(other[3], "10") << "rejected";
    EXPECT_EQ(other[4], "01") << "invalid parameter";
    const std::vector<std::string> still = meta(peerCommand(cmd("avrcp-continue", kLocal) + " 0x20"));
    ASSERT_EQ(still[0], "32");
    EXPECT_EQ(still[1], "3") << "the end frame of the pending answer";

    // A new command ends a pending continuation.
    meta(peerCommand(cmd("avrcp-elements", kLocal)));
    meta(peerCommand(cmd("avrcp-play-status", kLocal)));
    EXPECT_EQ(meta(peerCommand(cmd("avrcp-continue", kLocal) + " 0x20"))[2], "3308");
}

class TracedAvrcp : public AvrcpTwoStack {
protected:
    void SetUp() override {
        traced = true;
        AvrcpTwoStack::SetUp();
    }
};

// The main road in this side's trace: AVCTP and AVRCP decode cleanly,
// fragmented and continued frames included.
TEST_F(TracedAvrcp, TheTraceDecodesAsAvctpAndAvrcp) {
    ASSERT_NO_FATAL_FAILURE(connectController());
    const std::string pass = peerCommand(cmd("avrcp-pass", kLocal) + " 65");
    ASSERT_FALSE(peer_->events().take(cmd("avrcp-response", kLocal) + " " + pass + " ", 15s).empty());
    meta(peerCommand(cmd("avrcp-caps", kLocal)));
    meta(peerCommand(cmd("avrcp-notify", kLocal) + " 13"));
    meta(peerCommand(cmd("avrcp-elements", kLocal)));
    meta(peerCommand(cmd("avrcp-continue", kLocal) + " 0x20"));
    ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-disconnect", kLocal))), ZB_OK);
    ASSERT_FALSE(local_.events().take("avrcp-disconnected ", 15s).empty());
    profiles_test::expectCleanTraces(*peer_, {"btavctp", "btavrcp"});
}

TEST_F(AvrcpTwoStack, NotificationsAnswerInterimThenChangedOnTheSameLabel) {
    ASSERT_NO_FATAL_FAILURE(connectController());
    const std::string label = peerCommand(cmd("avrcp-notify", kLocal) + " 13");
    EXPECT_EQ(meta(label), (std::vector<std::string>{"49", "0", "0", "15", "0d40"}));
    // The label stays reserved: the next command takes another.
    const std::string other = peerCommand(cmd("avrcp-caps", kLocal));
    EXPECT_NE(other, label);
    meta(other);
    ASSERT_EQ(replyStatus(local_.command(cmd("avrcp-changed", kPeer) + " 13 48")), ZB_OK);
    EXPECT_EQ(meta(label), (std::vector<std::string>{"49", "0", "0", "13", "0d30"}));
    // Absolute volume reaches the target's handler and is acknowledged.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-volume", kLocal) + " 90")), ZB_OK);
    EXPECT_EQ(local_.events().take("avrcp-volume-set ", 15s), cmd("avrcp-volume-set", kPeer) + " 90");
    const std::vector<std::string> ack = words(peer_->events().take(cmd("avrcp-meta", kLocal), 15s));
    ASSERT_EQ(ack.size(), 8u);
    EXPECT_EQ(ack[3], "80");
    EXPECT_EQ(ack[6], "9");
    EXPECT_EQ(ack[7], "5a");
}

struct FrameCase {
    const char* name;
    const char* frame;    // CTYPE SUBUNIT ID OPCODE [OPERANDS]
    const char* expected; // STATUS CODE SUBUNIT ID OPCODE OPERANDS, or a metadata answer
};

class AvrcpFrames : public AvrcpTwoStack, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(AvrcpFrames, TheTargetAnswersAsTheProfileSays) {
    ASSERT_NO_FATAL_FAILURE(connectController());
    const std::string label = peerCommand(cmd("avrcp-raw", kLocal) + " " + GetParam().frame);
    const std::string prefix = cmd("avrcp-response", kLocal) + " " + label + " ";
    const std::string metaPrefix = cmd("avrcp-meta", kLocal) + " " + label + " ";
    std::string got;
    for (int i = 0; i < 150 && got.empty(); ++i) {
        got = peer_->events().take(prefix, 100ms);
        if (got.empty()) got = peer_->events().take(metaPrefix, 1ms);
    }
    ASSERT_FALSE(got.empty()) << "no answer";
    const std::vector<std::string> w = words(got);
    std::string rest;
    for (size_t i = 3; i < w.size(); ++i) rest += (rest.empty() ? "" : " ") + w[i];
    EXPECT_EQ(rest, GetParam().expected);
    EXPECT_EQ(local_.events().count("avrcp-passthrough "), 0u);
}

const FrameCase kFrames[] = {
    {"UnitInfoWithoutACompanyId", "1 31 7 0x30 07ffffffff", "0 12 31 7 48 0748ffffff"},
    {"SubunitInfoWithFiveOperands", "1 31 7 0x31 07ffffffff", "0 12 31 7 49 0748ffffff"},
    {"SubunitInfoWithFourOperandsIsRejected", "1 31 7 0x31 07ffffff", "0 10 31 7 49 07ffffffff"},
    {"PassThroughToTheUnitIsRejected", "0 31 7 0x7c 4100", "0 10 31 7 124 4100"},
    {"PassThroughWithOperationDataIsNotImplemented", "0 9 0 0x7c 4101", "0 8 9 0 124 4101"},
    // Company id 0x001234: REJECTED with the internal-error code 0x03.
    {"AForeignCompanyIdIsRejected", "1 9 0 0 00123410000103", "16 0 3308 10 03"},
    {"AnUnknownPduIsRejectedAsInvalid", "1 9 0 0 00195877000000", "119 0 3305 10 00"},
    {"TooFewOperandsAfterThePduAreAnInternalError", "1 9 0 0 001958100000", "16 0 3308 10 03"},
    // Parameters that cannot be decoded go to the vendor-dependent callback
    // only; without one the command is never answered and the controller's
    // transaction times out (5 s for STATUS, 800 ms for CONTROL).
    {"AMissingParameterByteIsNotAnswered", "1 9 0 0 0019582000000101", "3312 -1"},
    {"SetAbsoluteVolumeWithoutItsVolumeByteIsNotAnswered", "0 9 0 0 00195850000000", "3312 -1"},
};

INSTANTIATE_TEST_SUITE_P(Frames, AvrcpFrames, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// The response frame at M = 100: 200 one-byte ids go out as 92 after the
// count, then 93, then 15.
TEST_F(AvrcpTwoStack, AListIsCutAtTheConfiguredResponseSize) {
    ASSERT_EQ(replyStatus(local_.command("avrcp-reset")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-config 16 16 100")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-init")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-target")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(connectController());
    std::string ids;
    for (int i = 1; i <= 200; ++i) {
        const uint8_t b = uint8_t(i);
        ids += l2cap_test::toHex(&b, 1);
    }
    const std::vector<std::string> start = meta(peerCommand(cmd("avrcp-raw", kLocal) + " 1 9 0 0 00195811000000"));
    ASSERT_EQ(start[0], "17");
    EXPECT_EQ(start[1], "1");
    EXPECT_EQ(start[4], "c8" + ids.substr(0, 92 * 2));
    const std::vector<std::string> middle = meta(peerCommand(cmd("avrcp-continue", kLocal) + " 0x11"));
    EXPECT_EQ(middle[1], "2");
    EXPECT_EQ(middle[4], ids.substr(92 * 2, 93 * 2));
    const std::vector<std::string> end = meta(peerCommand(cmd("avrcp-continue", kLocal) + " 0x11"));
    EXPECT_EQ(end[1], "3");
    EXPECT_EQ(end[4], ids.substr(185 * 2));
}

TEST_F(AvrcpTwoStack, WithOneConnectionAllowedASecondDeviceIsRefused) {
    ASSERT_EQ(replyStatus(local_.command("avrcp-reset")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-config 16 0 512")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-init")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-controller")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("avrcp-init")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("avrcp-target")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(cmd("avrcp-connect", kPeer))), ZB_OK);
    ASSERT_EQ(local_.events().take("avrcp-connected ", 15s), cmd("avrcp-connected", kPeer) + " 0");
    EXPECT_EQ(replyStatus(local_.command(cmd("avrcp-connect", kPeer))), ZB_AVRCP_TOO_MANY_CONNECTIONS);
    EXPECT_EQ(replyStatus(local_.command("avrcp-connect 00:1B:DC:00:00:99")), ZB_AVRCP_TOO_MANY_CONNECTIONS);
    // Still one working connection.
    const std::string label = replyValues(local_.command(cmd("avrcp-pass", kPeer) + " 66")).at(1);
    EXPECT_EQ(local_.events().take("avrcp-response ", 15s),
              cmd("avrcp-response", kPeer) + " " + label + " 0 9 9 0 124 4200");
}

TEST_F(AvrcpTwoStack, ASilentTargetTimesOutAndLabelsRunOut) {
    // A configured 17 transactions runs as 16.
    ASSERT_EQ(replyStatus(local_.command("avrcp-reset")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-config 17 16 512")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-init")), ZB_OK);
    // The peer speaks AVCTP for the remote-control PID but never answers.
    ASSERT_EQ(replyStatus(peer_->command("avctp-register 0x110E accept")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-controller")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(cmd("avrcp-connect", kPeer))), ZB_OK);
    ASSERT_EQ(local_.events().take("avrcp-connected ", 15s), cmd("avrcp-connected", kPeer) + " 0");
    std::vector<std::string> labels;
    for (int i = 0; i < 16; ++i) {
        const std::vector<std::string> v = replyValues(local_.command(cmd("avrcp-pass", kPeer) + " 65"));
        ASSERT_EQ(v.size(), 2u);
        ASSERT_EQ(v[0], "0");
        labels.push_back(v[1]);
    }
    EXPECT_EQ(labels.front(), "0");
    EXPECT_EQ(labels.back(), "15");
    EXPECT_EQ(replyStatus(local_.command(cmd("avrcp-pass", kPeer) + " 65")), ZB_BUSY_FAIL);
    for (int i = 0; i < 16; ++i) {
        const std::vector<std::string> w = words(local_.events().take("avrcp-response ", 15s));
        ASSERT_EQ(w.size(), 5u);
        EXPECT_EQ(w[3], "3312");
        EXPECT_EQ(w[4], "-1");
    }
    // Labels rotate: the next command takes 0 again only after 15.
    EXPECT_EQ(replyValues(local_.command(cmd("avrcp-pass", kPeer) + " 65")), (std::vector<std::string>{"0", "0"}));
    for (int i = 0; i < 17; ++i) ASSERT_FALSE(peer_->events().take("avctp-recv ", 15s).empty()) << i;
}

// The link goes while a command waits for its answer: the transaction ends
// with the disconnection's reason, not the time-out, then the connection.
TEST_F(AvrcpTwoStack, LinkLossEndsOutstandingCommandsWithTheReason) {
    ASSERT_EQ(replyStatus(peer_->command("avctp-register 0x110E accept")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("avrcp-controller")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(cmd("avrcp-connect", kPeer))), ZB_OK);
    ASSERT_EQ(local_.events().take("avrcp-connected ", 15s), cmd("avrcp-connected", kPeer) + " 0");
    // GetCapabilities waits up to 5 s; the link goes long before.
    const std::vector<std::string> sent = replyValues(local_.command(cmd("avrcp-caps", kPeer)));
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_FALSE(peer_->events().take("avctp-recv ", 15s).empty());
    ASSERT_EQ(replyStatus(peer_->command(cmd("drop", kLocal))), ZB_OK);
    const std::vector<std::string> ended = words(local_.events().take("avrcp-response ", 15s));
    ASSERT_EQ(ended.size(), 5u);
    EXPECT_EQ(ended[2], sent[1]);
    EXPECT_NE(ended[3], std::to_string(ZB_AVRCP_TIMEOUT));
    EXPECT_NE(ended[3], "0");
    EXPECT_EQ(ended[4], "-1");
    const std::vector<std::string> gone = words(local_.events().take("avrcp-disconnected ", 15s));
    ASSERT_EQ(gone.size(), 3u);
    EXPECT_EQ(gone[2], ended[3]) << "the same reason";
}

TEST_F(AvrcpTwoStack, TheControllersDisconnectionReachesTheTarget) {
    ASSERT_NO_FATAL_FAILURE(connectController());
    ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-disconnect", kLocal))), ZB_OK);
    const std::vector<std::string> gone = words(local_.events().take("avrcp-disconnected ", 15s));
    ASSERT_EQ(gone.size(), 3u);
    EXPECT_EQ(gone[1], kPeer);
    EXPECT_EQ(words(peer_->events().take("avrcp-disconnected ", 15s)).size(), 3u);
    // A new connection works after it.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-connect", kLocal))), ZB_OK);
    EXPECT_EQ(peer_->events().take("avrcp-connected ", 15s), cmd("avrcp-connected", kLocal) + " 0");
}

TEST_F(AvrcpTwoStack, BrowsingCommandsAreCheckedForTheirLength) {
    ASSERT_NO_FATAL_FAILURE(connectController(true));
    const std::vector<std::string> browse = words(peer_->events().take("avrcp-browse-connected ", 15s));
    ASSERT_EQ(browse.size(), 4u);
    ASSERT_EQ(browse[2], "0");
    // GetFolderItems, count 2: 14 bytes are too few (General Reject 0x02) ...
    ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-browse", kLocal) + " 71000e01000000000000000a020000000100")),
              ZB_OK);
    EXPECT_EQ(peer_->events().take("avrcp-browse-rsp ", 15s), cmd("avrcp-browse-rsp", kLocal) + " 3 160 02");
    // ... 18 reach the handler.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-browse", kLocal) +
                                         " 71001201000000000000000a020000000100000002")),
              ZB_OK);
    EXPECT_EQ(local_.events().take("avrcp-browse-cmd ", 15s), cmd("avrcp-browse-cmd", kPeer) + " 3 0x71 1 0 10 2");
    EXPECT_EQ(peer_->events().take("avrcp-browse-rsp ", 15s), cmd("avrcp-browse-rsp", kLocal) + " 3 113 0b");
    // A Search whose string runs past the parameters is refused.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-browse", kLocal) + " 800006006a00106162")), ZB_OK);
    EXPECT_EQ(peer_->events().take("avrcp-browse-rsp ", 15s), cmd("avrcp-browse-rsp", kLocal) + " 3 160 01");
    // A PDU announcing more parameters than it carries is dropped unanswered;
    // the command after it is answered.
    ASSERT_EQ(replyStatus(peer_->command(cmd("avrcp-browse", kLocal) + " 70000c0001")), ZB_OK);
    // No answer says when that one has left the peer: its channel takes the
    // next command once it has (410 until then).
    ZB_STATUS next = ZB_OK;
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] { return (next = replyStatus(peer_->command(cmd("avrcp-browse", kLocal) + " 660000"))) != 410; }, 15s));
    ASSERT_EQ(next, ZB_OK);
    EXPECT_EQ(peer_->events().take("avrcp-browse-rsp ", 15s), cmd("avrcp-browse-rsp", kLocal) + " 3 160 00");
}

} // namespace
