// A two-stack session recorded by this process's HCI trace: a dynamic
// channel with data both ways, an SDP search and an RFCOMM server channel
// found through SDP, then an RFCOMM session on it over PSM 3 with data both
// ways. A capture tool reading the trace must decode the frames as L2CAP,
// SDP and RFCOMM, with nothing malformed: the trace carries whole, correctly
// framed ACL packets. The same session runs on controllers of older Core
// versions, which lack the optional commands of later ones, and on one
// without Write Link Supervision Timeout, which each channel's set-up would
// send.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/testing/helper_process.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::fieldValues;
using l2cap_test::haveTshark;
using l2cap_test::joined;
using l2cap_test::replyValues;
using l2cap_test::tshark;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:0A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:0B";
constexpr const char* kPsm = "0x1001";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

// What both controllers are.
struct Controllers {
    const char* name;
    std::vector<std::string> options;
};
void PrintTo(const Controllers& c, std::ostream* out) { *out << c.name; }

class TracedSession : public l2cap_test::TwoStackTest, public ::testing::WithParamInterface<Controllers> {
protected:
    void SetUp() override {
        if (!haveTshark()) GTEST_SKIP() << "tshark is not installed";
        controllerOptions_ = GetParam().options;
        // Tracing from before the controller's reset, so the capture sees the
        // Connection Complete that names the ACL handle.
        startStacks(kLocalAddress, kPeerAddress, {}, [] {
            ASSERT_TRUE(HciTrace_Init(nullptr));
            ASSERT_TRUE(HciTrace_Start());
        });
    }

    // Opens a basic-mode channel to `psm` of the peer, which echoes data;
    // the local and the peer's CID.
    void openChannel(const std::string& psm, std::string* localCid, std::string* peerCid) {
        ASSERT_EQ(replyStatus(peer_->command("accept " + psm)), ZB_OK);
        const std::string opened = local_.command(std::string("open ") + kPeerAddress + " " + psm);
        ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
        *localCid = replyValues(opened).at(1);
        const std::string connected = local_.events().take("connected " + *localCid + " ", 15s);
        ASSERT_FALSE(connected.empty()) << "no connect completion";
        ASSERT_EQ(words(connected).back(), "0") << connected;
        const std::string indication = peer_->events().take("connect-ind " + psm + " ");
        ASSERT_FALSE(indication.empty());
        *peerCid = words(indication).at(2);
        ASSERT_FALSE(peer_->events().take("connected " + *peerCid + " ").empty());
    }

    // Sends `hex` on the channel and waits for the peer's echo of it.
    void roundTrip(const std::string& localCid, const std::string& peerCid, const std::string& hex) {
        ASSERT_EQ(replyStatus(local_.command("send " + localCid + " " + hex)), ZB_OK);
        ASSERT_EQ(peer_->events().take("data " + peerCid + " "), "data " + peerCid + " " + hex);
        ASSERT_EQ(local_.events().take("data " + localCid + " "), "data " + localCid + " " + hex);
    }

    void closeChannel(const std::string& localCid, const std::string& peerCid) {
        ASSERT_EQ(replyStatus(local_.command("close " + localCid)), ZB_OK);
        EXPECT_FALSE(local_.events().take("disconnected " + localCid + " ").empty());
        EXPECT_FALSE(peer_->events().take("disconnected " + peerCid + " ").empty());
    }

};

TEST_P(TracedSession, TheTraceDecodesAsL2capSdpAndRfcomm) {
    ASSERT_EQ(replyStatus(peer_->command("echo-data on")), ZB_OK);

    // A dynamic channel with data both ways.
    std::string localCid;
    std::string peerCid;
    ASSERT_NO_FATAL_FAILURE(openChannel(kPsm, &localCid, &peerCid));
    ASSERT_NO_FATAL_FAILURE(roundTrip(localCid, peerCid, "00112233445566778899aabbccddeeff"));
    ASSERT_NO_FATAL_FAILURE(closeChannel(localCid, peerCid));

    // SDP over PSM 1: a service search and the RFCOMM server channel of the
    // serial-port record.
    ASSERT_EQ(replyStatus(peer_->command("sdp-add-spp 7 Test Serial Port")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("sdp-search ") + kPeerAddress + " 0x1101")), ZB_OK);
    const std::vector<std::string> handles = words(local_.events().take("sdp-handles ", 15s));
    ASSERT_GE(handles.size(), 3u);
    EXPECT_EQ(handles[1], "0");
    local_.events().take("sdp-closed ");
    ASSERT_EQ(replyStatus(local_.command(std::string("rfcomm-find ") + kPeerAddress + " 0x1101")), ZB_OK);
    EXPECT_EQ(local_.events().take("rfcomm-found ", 15s), "rfcomm-found 0 7 Test Serial Port");

    // A real RFCOMM session on the channel SDP named: SABM and UA on DLCI 0
    // and on the link's DLCI, the multiplexer's UIH commands, data both ways,
    // then DISC and UA.
    ASSERT_EQ(peer_->command("rfcomm-listen 7"), "> rfcomm-listen 0 7");
    const std::string connecting = local_.command(std::string("rfcomm-connect ") + kPeerAddress + " 7");
    ASSERT_EQ(replyStatus(connecting), ZB_OK) << connecting;
    const std::string handle = replyValues(connecting).at(1);
    ASSERT_EQ(words(local_.events().take("rfcomm-connected " + handle + " ", 15s)).at(2), "0");
    const std::vector<std::string> indication = words(peer_->events().take("rfcomm-connect-ind "));
    ASSERT_EQ(indication.size(), 3u);
    const std::string peerHandle = indication[1];
    ASSERT_EQ(words(peer_->events().take("rfcomm-connected " + peerHandle + " ")).at(2), "0");
    ASSERT_EQ(replyStatus(local_.command("rfcomm-send " + handle + " 48656c6c6f")), ZB_OK);
    EXPECT_EQ(peer_->events().take("rfcomm-data " + peerHandle + " "), "rfcomm-data " + peerHandle + " 48656c6c6f");
    ASSERT_EQ(replyStatus(peer_->command("rfcomm-send " + peerHandle + " 776f726c64")), ZB_OK);
    EXPECT_EQ(local_.events().take("rfcomm-data " + handle + " "), "rfcomm-data " + handle + " 776f726c64");
    ASSERT_EQ(replyStatus(local_.command("rfcomm-close " + handle)), ZB_OK);
    EXPECT_FALSE(local_.events().take("rfcomm-closed " + handle + " ").empty());
    EXPECT_FALSE(peer_->events().take("rfcomm-closed " + peerHandle + " ").empty());
    // The session's own DISC on DLCI 0 follows its last link.
    std::this_thread::sleep_for(1s);

    HciTrace_Flush();
    const std::string trace = HciTrace_CurrentPath();
    ASSERT_FALSE(trace.empty());

    // Every frame decodes, none is malformed, and the three protocols are there.
    const std::vector<std::string> protocols = tshark(trace, "-T fields -e frame.protocols");
    ASSERT_FALSE(protocols.empty()) << "tshark read nothing from " << trace;
    size_t l2cap = 0, sdp = 0, rfcomm = 0;
    for (const std::string& line : protocols) {
        EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
        l2cap += line.find(":btl2cap") != std::string::npos;
        sdp += line.find(":btsdp") != std::string::npos;
        rfcomm += line.find(":btrfcomm") != std::string::npos;
    }
    EXPECT_GT(l2cap, 0u);
    EXPECT_GE(sdp, 4u) << "two SDP requests and their responses";
    EXPECT_GE(rfcomm, 10u) << "SABM, UA, PN, MSC, data and DISC frames";
    const std::vector<std::string> expert = tshark(trace, "-Y _ws.malformed -T fields -e frame.number");
    EXPECT_TRUE(expert.empty()) << "malformed frame " << expert.front();

    // What the capture decoded is what the session did: each field's values
    // seen in the trace include those the session must have produced.
    struct Expected {
        const char* field;
        std::set<std::string> values;
    };
    const Expected expected[] = {
        // Connection, Configuration and Disconnection Requests and Responses.
        {"btl2cap.cmd_code", {"0x02", "0x03", "0x04", "0x05", "0x06", "0x07"}},
        {"btl2cap.psm", {"0x1001", "0x0001", "0x0003"}},
        // Service Search (the search), Service Search Attribute (the server
        // channel): requests and responses.
        {"btsdp.pdu", {"0x02", "0x03", "0x06", "0x07"}},
        // SABM, UA, UIH (multiplexer commands and data), DISC.
        {"btrfcomm.frame_type", {"0x2f", "0x63", "0xef", "0x43"}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.field);
        const std::set<std::string> seen = fieldValues(trace, e.field);
        for (const std::string& value : e.values)
            EXPECT_TRUE(seen.count(value)) << value << " not among " << joined(seen);
    }
}

INSTANTIATE_TEST_SUITE_P(Controllers, TracedSession,
                         ::testing::Values(Controllers{"Core50", {"--core-version", "5.0"}},
                                           Controllers{"Core40", {"--core-version", "4.0"}},
                                           Controllers{"Core21", {"--core-version", "2.1"}},
                                           Controllers{"WithoutLinkSupervisionTimeout", {"--lack", "0x0c37"}}),
                         [](const ::testing::TestParamInfo<Controllers>& info) { return std::string(info.param.name); });

} // namespace
