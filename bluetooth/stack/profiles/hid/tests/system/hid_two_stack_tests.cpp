// The HID host between two stacks: this stack is the host, the peer a
// keyboard speaking HIDP bytes on raw L2CAP channels (control 0x11,
// interrupt 0x13). Both connection directions, boot and report protocol
// input, GET_REPORT and SET_REPORT answers, the 3 s transaction time-out,
// a device's virtual cable unplug, and the channels' order enforced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocal = "00:1B:DC:00:00:4A";
constexpr const char* kPeer = "00:1B:DC:00:00:4B";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class HidTwoStack : public profiles_test::ProfileTwoStack {
protected:
    HidTwoStack() : profiles_test::ProfileTwoStack(kLocal, kPeer, "hid-reset") {}

    // The host connects to the keyboard: control, then interrupt. The
    // peer's two channel ids.
    void connect() {
        ASSERT_EQ(replyStatus(local_.command("hid-register 2")), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command("accept 0x11")), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command("accept 0x13")), ZB_OK);
        const std::vector<std::string> v = replyValues(local_.command(std::string("hid-connect ") + kPeer));
        ASSERT_EQ(v.size(), 2u);
        ASSERT_EQ(v[0], "0");
        handle_ = v[1];
        ASSERT_EQ(local_.events().take("hid-connected ", 15s), "hid-connected " + handle_ + " 0");
        const std::vector<std::string> c = words(peer_->events().take("connect-ind 0x11 ", 5s));
        const std::vector<std::string> i = words(peer_->events().take("connect-ind 0x13 ", 5s));
        ASSERT_EQ(c.size(), 3u);
        ASSERT_EQ(i.size(), 3u) << "the interrupt channel follows the control channel";
        control_ = c[2];
        interrupt_ = i[2];
    }
    // One write from the device, waited for.
    void deviceSends(const std::string& cid, const std::string& hex) {
        ASSERT_EQ(replyStatus(peer_->command("send " + cid + " " + hex)), ZB_OK) << hex;
        ASSERT_FALSE(peer_->events().take("write-done " + cid + " ", 15s).empty()) << hex;
    }
    // What the device received on a channel next.
    std::string deviceGets(const std::string& cid) {
        const std::vector<std::string> w = words(peer_->events().take("data " + cid + " ", 15s));
        return w.size() == 3 ? w[2] : "";
    }

    std::string handle_, control_, interrupt_;
};

class TracedHid : public HidTwoStack {
protected:
    void SetUp() override {
        traced = true;
        fullHid = true;
        HidTwoStack::SetUp();
    }
};

// Control and interrupt traffic in this side's trace decode as HID.
TEST_F(TracedHid, TheTraceDecodesAsHid) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(replyStatus(local_.command("hid-protocol " + handle_ + " 0")), ZB_OK);
    EXPECT_EQ(deviceGets(control_), "70");
    ASSERT_NO_FATAL_FAILURE(deviceSends(control_, "00"));
    ASSERT_FALSE(local_.events().take("hid-set-protocol ", 15s).empty());
    ASSERT_NO_FATAL_FAILURE(deviceSends(interrupt_, "a1010200040000000000"));
    ASSERT_FALSE(local_.events().take("hid-keyboard ", 15s).empty());
    // In boot protocol the answer is a whole boot keyboard report.
    ASSERT_EQ(replyStatus(local_.command("hid-get-report " + handle_ + " 1 1 64")), ZB_OK);
    EXPECT_EQ(deviceGets(control_), "49014000");
    ASSERT_NO_FATAL_FAILURE(deviceSends(control_, "a1010000050000000000"));
    ASSERT_FALSE(local_.events().take("hid-get-report ", 15s).empty());
    profiles_test::expectCleanTraces(*peer_, {"bthid"});
}

TEST_F(HidTwoStack, BootKeyboardReportsReachTheHostAfterSetProtocol) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Report protocol once the interrupt channel is up: input goes to slot 10.
    ASSERT_NO_FATAL_FAILURE(deviceSends(interrupt_, "a1010000050000000000"));
    EXPECT_EQ(local_.events().take("hid-input ", 15s), "hid-input " + handle_ + " 1 1 010000050000000000");

    // SET_PROTOCOL boot: 0x70, answered with a successful handshake.
    ASSERT_EQ(replyStatus(local_.command("hid-protocol " + handle_ + " 0")), ZB_OK);
    EXPECT_EQ(deviceGets(control_), "70");
    ASSERT_NO_FATAL_FAILURE(deviceSends(control_, "00"));
    EXPECT_EQ(local_.events().take("hid-set-protocol ", 15s), "hid-set-protocol " + handle_ + " 0 0");

    // Boot keyboard report: id 1, modifiers, reserved, six keys.
    ASSERT_NO_FATAL_FAILURE(deviceSends(interrupt_, "a1010200040000000000"));
    EXPECT_EQ(local_.events().take("hid-keyboard ", 15s), "hid-keyboard " + handle_ + " 2 040000000000");
    // Eight bytes are too short, an output report type and a HANDSHAKE on
    // the interrupt channel are ignored; the mouse report after them arrives.
    ASSERT_NO_FATAL_FAILURE(deviceSends(interrupt_, "a10102000400000000"));
    ASSERT_NO_FATAL_FAILURE(deviceSends(interrupt_, "a2010200040000000000"));
    ASSERT_NO_FATAL_FAILURE(deviceSends(interrupt_, "00"));
    // A boot report that fills the MTU (672) is a segment of a longer one: dropped.
    ASSERT_NO_FATAL_FAILURE(deviceSends(interrupt_, "a101" + std::string(670 * 2, '0')));
    ASSERT_NO_FATAL_FAILURE(deviceSends(interrupt_, "a10201ff05"));
    EXPECT_EQ(local_.events().take("hid-mouse ", 15s), "hid-mouse " + handle_ + " 1 -1 5");
    EXPECT_EQ(local_.events().count("hid-keyboard "), 0u);
}

TEST_F(HidTwoStack, GetReportAndSetReportAreAnsweredAndASilentDeviceTimesOut) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Input report, id 3, at most 64 bytes.
    ASSERT_EQ(replyStatus(local_.command("hid-get-report " + handle_ + " 1 3 64")), ZB_OK);
    EXPECT_EQ(deviceGets(control_), "49034000");
    // One transaction at a time.
    EXPECT_EQ(replyStatus(local_.command("hid-protocol " + handle_ + " 0")), ZB_BUSY_FAIL);
    ASSERT_NO_FATAL_FAILURE(deviceSends(control_, "a1030102"));
    EXPECT_EQ(local_.events().take("hid-get-report ", 15s), "hid-get-report " + handle_ + " 0 1 1 1 030102");

    // A handshake with "invalid report id" answers a GET_REPORT as a failure.
    ASSERT_EQ(replyStatus(local_.command("hid-get-report " + handle_ + " 1 9 65535")), ZB_OK);
    EXPECT_EQ(deviceGets(control_), "4109");
    ASSERT_NO_FATAL_FAILURE(deviceSends(control_, "02"));
    EXPECT_EQ(local_.events().take("hid-get-report ", 15s), "hid-get-report " + handle_ + " 2 0 1 1 -");

    // SET_REPORT (output, 0x52) answered: the data sent comes back with it.
    ASSERT_EQ(replyStatus(local_.command("hid-set-report " + handle_ + " 2 0107")), ZB_OK);
    EXPECT_EQ(deviceGets(control_), "520107");
    ASSERT_NO_FATAL_FAILURE(deviceSends(control_, "00"));
    EXPECT_EQ(local_.events().take("hid-set-report ", 15s), "hid-set-report " + handle_ + " 0 0 0107");

    // Unanswered: 3 s later result 15 and status 2604.
    ASSERT_EQ(replyStatus(local_.command("hid-set-report " + handle_ + " 2 0108")), ZB_OK);
    EXPECT_EQ(deviceGets(control_), "520108");
    EXPECT_EQ(local_.events().take("hid-set-report ", 10s), "hid-set-report " + handle_ + " 15 2604 -");
    // The host takes requests again after the time-out.
    ASSERT_EQ(replyStatus(local_.command("hid-protocol " + handle_ + " 1")), ZB_OK);
    EXPECT_EQ(deviceGets(control_), "71");
    ASSERT_NO_FATAL_FAILURE(deviceSends(control_, "00"));
    EXPECT_EQ(local_.events().take("hid-set-protocol ", 15s), "hid-set-protocol " + handle_ + " 0 0");

    // Output reports go on the interrupt channel.
    ASSERT_EQ(replyStatus(local_.command("hid-output " + handle_ + " 2 0103")), ZB_OK);
    EXPECT_EQ(deviceGets(interrupt_), "a20103");
    EXPECT_EQ(local_.events().take("hid-output-done ", 15s), "hid-output-done " + handle_ + " 0");
}

// No input for 30 s: slot 14 once; it is not repeated while the device stays
// silent.
TEST_F(HidTwoStack, ThirtySilentSecondsAreReportedOnce) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(local_.events().take("hid-idle ", 60s), "hid-idle " + handle_);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
    EXPECT_TRUE(local_.events().take("hid-idle ", 2s).empty());
}

TEST_F(HidTwoStack, ASecondConnectionToTheDeviceAndDeregistrationWhileUpAreRefused) {
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(replyStatus(local_.command(std::string("hid-connect ") + kPeer)), ZB_STATUS_ALREADY_CONNECTED);
    EXPECT_EQ(replyStatus(local_.command("hid-deregister")), ZB_STATUS_STILL_CONNECTED);
    // The host disconnects: interrupt first, then control; one report.
    ASSERT_EQ(replyStatus(local_.command("hid-disconnect " + handle_)), ZB_OK);
    EXPECT_FALSE(local_.events().take("hid-disconnected " + handle_ + " ", 15s).empty());
    const std::string first = peer_->events().take("disconnected ", 15s);
    EXPECT_EQ(first.rfind("disconnected " + interrupt_ + " ", 0), 0u) << first;
    EXPECT_FALSE(peer_->events().take("disconnected " + control_ + " ", 15s).empty());
    EXPECT_EQ(replyStatus(local_.command("hid-deregister")), ZB_OK);
}

TEST_F(HidTwoStack, TheDeviceConnectsControlThenInterruptAndUnplugs) {
    ASSERT_EQ(replyStatus(local_.command("hid-register 1 accept")), ZB_OK);
    // An interrupt channel before the control channel is refused.
    const std::vector<std::string> early = replyValues(peer_->command(std::string("open ") + kLocal + " 0x13"));
    ASSERT_EQ(early.size(), 2u);
    const std::vector<std::string> refused = words(peer_->events().take("connected " + early[1] + " ", 15s));
    ASSERT_EQ(refused.size(), 5u);
    EXPECT_NE(refused[4], "0");
    EXPECT_EQ(local_.events().count("hid-connect-ind "), 0u);

    const std::vector<std::string> control = replyValues(peer_->command(std::string("open ") + kLocal + " 0x11"));
    ASSERT_EQ(control.size(), 2u);
    const std::vector<std::string> ind = words(local_.events().take("hid-connect-ind ", 15s));
    ASSERT_EQ(ind.size(), 3u);
    EXPECT_EQ(ind[1], kPeer);
    const std::string handle = ind[2];
    ASSERT_EQ(words(peer_->events().take("connected " + control[1] + " ", 15s)).back(), "0");
    const std::vector<std::string> interrupt = replyValues(peer_->command(std::string("open ") + kLocal + " 0x13"));
    ASSERT_EQ(interrupt.size(), 2u);
    ASSERT_EQ(words(peer_->events().take("connected " + interrupt[1] + " ", 15s)).back(), "0");
    EXPECT_EQ(local_.events().take("hid-connected ", 15s), "hid-connected " + handle + " 0");

    // HID_CONTROL virtual cable unplug from the device.
    ASSERT_EQ(replyStatus(peer_->command("send " + control[1] + " 15")), ZB_OK);
    EXPECT_EQ(local_.events().take("hid-unplug ", 15s), "hid-unplug " + handle);
    // The device closes its channels: one disconnection report.
    ASSERT_EQ(replyStatus(peer_->command("close " + interrupt[1])), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("close " + control[1])), ZB_OK);
    EXPECT_FALSE(local_.events().take("hid-disconnected " + handle + " ", 15s).empty());
    EXPECT_EQ(local_.events().count("hid-disconnected "), 0u);
}

} // namespace
