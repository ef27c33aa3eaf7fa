// PAN between two stacks carrying real Ethernet frames: each side's host
// interface is a TAP device moved into a network namespace of the test, and
// ping crosses from one namespace to the other over BNEP. The NAP road with
// a peer's net type filter, PANU to PANU over the device-to-device PSM, the
// set-up guards against a silent BNEP peer, a channel too small, link loss,
// and both sides' traces read back as BNEP. Skipped (with the reason) where
// the test may not make namespaces and TAP devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "bluetooth/stack/profiles/pan/tests/system/pan_network_namespace.h"
#include "bluetooth/stack/support/support.h"
#include "platform/deviceports/ethernet.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocal = "00:1B:DC:00:00:5A";
constexpr const char* kPeer = "00:1B:DC:00:00:5B";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

using pan_test::missingNetworking;
using pan_test::sh;
using Namespace = pan_test::NetworkNamespace;

class PanTwoStack : public profiles_test::ProfileTwoStack {
protected:
    PanTwoStack() : profiles_test::ProfileTwoStack(kLocal, kPeer, "pan-reset") {}

    void SetUp() override {
        if (needsNetworking_) {
            const std::string missing = missingNetworking();
            if (!missing.empty()) GTEST_SKIP() << missing;
        }
        profiles_test::ProfileTwoStack::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(replyStatus(peer_->command("pan-reset")), ZB_OK);
        const std::string tag = std::to_string(::getpid() % 100000);
        tapLocal_ = "pnl" + tag;
        tapPeer_ = "pnp" + tag;
        if (needsNetworking_) {
            nsLocal_ = std::make_unique<Namespace>("h59-local-" + tag);
            nsPeer_ = std::make_unique<Namespace>("h59-peer-" + tag);
            ASSERT_TRUE(nsLocal_->ok() && nsPeer_->ok()) << "ip netns add failed";
            subnet_ = "10.59." + std::to_string(::getpid() % 200 + 20);
            subnet6_ = "fd59:" + std::to_string(::getpid() % 9000 + 1000) + "::";
        }
    }
    void TearDown() override {
        if (peer_) peer_->command("pan-reset");
        profiles_test::ProfileTwoStack::TearDown();
        nsLocal_.reset();
        nsPeer_.reset();
    }

    // Each side's TAP, once its open callback made it, into its namespace.
    void adoptTaps() {
        ASSERT_TRUE(nsLocal_->adopt(tapLocal_, kLocal, subnet_ + ".1", subnet6_ + "1")) << "local TAP";
        ASSERT_TRUE(nsPeer_->adopt(tapPeer_, kPeer, subnet_ + ".2", subnet6_ + "2")) << "peer TAP";
    }

    // Both sides registered, the peer connecting: the handles of both.
    void connect(const char* localRegistration, const char* peerRegistration, const std::string& connectLine) {
        ASSERT_EQ(replyStatus(local_.command(localRegistration)), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command(peerRegistration)), ZB_OK);
        if (needsNetworking_) {
            ASSERT_EQ(replyStatus(local_.command("pan-tap " + tapLocal_)), ZB_OK);
            ASSERT_EQ(replyStatus(peer_->command("pan-tap " + tapPeer_)), ZB_OK);
        }
        ASSERT_EQ(replyStatus(peer_->command(connectLine)), ZB_OK);
        const std::vector<std::string> ind = words(local_.events().take("pan-connect-ind ", 20s));
        ASSERT_EQ(ind.size(), 5u) << "no connect indication";
        localHandle_ = ind[1];
        EXPECT_EQ(ind[2], kPeer);
        ASSERT_EQ(local_.events().take("pan-connected ", 20s), "pan-connected " + localHandle_ + " 0");
        const std::vector<std::string> cfm = words(peer_->events().take("pan-connected ", 20s));
        ASSERT_EQ(cfm.size(), 3u);
        ASSERT_EQ(cfm[2], "0");
        peerHandle_ = cfm[1];
        ASSERT_EQ(local_.events().take("pan-open ", 1s), "pan-open 0");
        ASSERT_EQ(peer_->events().take("pan-open ", 1s), "pan-open 0");
        if (needsNetworking_) ASSERT_NO_FATAL_FAILURE(adoptTaps());
    }

    long peerStat(size_t index) {
        const std::vector<std::string> v = replyValues(peer_->command("pan-stats"));
        return v.size() > index ? std::atol(v[index].c_str()) : -1;
    }
    int pingPeer6(int count, int wait) const {
        return nsLocal_->exec("ping -6 -c " + std::to_string(count) + " -i 0.2 -W " + std::to_string(wait) + " " +
                              subnet6_ + "2");
    }
    // `wait`: seconds for each answer (a short one where none may come).
    int pingPeer(int count, int wait = 10) const {
        return nsLocal_->exec("ping -c " + std::to_string(count) + " -i 0.2 -W " + std::to_string(wait) + " " +
                              subnet_ + ".2");
    }

    bool needsNetworking_ = true;
    std::unique_ptr<Namespace> nsLocal_, nsPeer_;
    std::string tapLocal_, tapPeer_, subnet_, subnet6_;
    std::string localHandle_, peerHandle_;
};

// The NAP road: the PAN user connects over PSM 0x000F, the NAP accepts, ping
// crosses. Then the user installs the net type range 0x0800..0x0806: IPv6
// stops going to it while ping goes on.
class PanRoad : public PanTwoStack {
protected:
    PanRoad() { traced = true; }
};

TEST_F(PanRoad, APingCrossesTheTwoTapsAndANetTypeFilterStopsIpv6) {
    ASSERT_NO_FATAL_FAILURE(connect("pan-nap 1", "pan-panu", std::string("pan-connect ") + kLocal + " 0xf 2 8"));
    ASSERT_EQ(pingPeer(3), 0) << "ping from the NAP's namespace to the user's";
    EXPECT_GT(peerStat(3), 0) << "IPv4 frames reached the user's host";

    // IPv6 (neighbour discovery, then echo) crosses before the filter...
    ASSERT_EQ(pingPeer6(2, 10), 0) << "IPv6 crossed before the filter";
    EXPECT_GT(peerStat(4), 0);

    // ...and not after it: the NAP's application takes the list. The kernel
    // sends IPv6 frames of its own (neighbour and listener reports) at any
    // time, so the count is read once the list is in force: frames keep
    // their order on the link, and once an IPv4 ping sent after it is
    // answered, every IPv6 frame the NAP forwarded before it has arrived.
    ASSERT_EQ(replyStatus(peer_->command("pan-filter-net " + peerHandle_ + " 0x0800-0x0806")), ZB_OK);
    ASSERT_EQ(local_.events().take("pan-net-filter ", 10s), "pan-net-filter " + localHandle_ + " 0x800-0x806");
    ASSERT_EQ(pingPeer(1), 0) << "IPv4 crosses with the list in force";
    const long ipv6 = peerStat(4);
    nsLocal_->exec("ip -6 neigh flush dev " + tapLocal_);
    EXPECT_NE(pingPeer6(2, 1), 0) << "IPv6 no longer crosses";
    ASSERT_EQ(pingPeer(2), 0) << "IPv4 and ARP still cross";
    EXPECT_EQ(peerStat(4), ipv6) << "no IPv6 frame reached the user";

    SCOPED_TRACE("traces");
    profiles_test::expectCleanTraces(*peer_, {"btbnep"});
}

// A trace read with PSM 0x100F decoded as BNEP: BNEP frames in it and none
// malformed.
void expectBnepOnTheDeviceToDevicePsm(const std::string& trace) {
    ASSERT_FALSE(trace.empty());
    const std::string decode = "-d btl2cap.psm==0x100f,btbnep ";
    const std::vector<std::string> frames = l2cap_test::tshark(trace, decode + "-T fields -e frame.protocols");
    bool bnep = false;
    for (const std::string& line : frames) bnep = bnep || line.find(":btbnep") != std::string::npos;
    EXPECT_TRUE(bnep) << "no BNEP in " << trace;
    const std::vector<std::string> malformed =
        l2cap_test::tshark(trace, decode + "-Y _ws.malformed -T fields -e frame.number -e _ws.col.Info");
    EXPECT_TRUE(malformed.empty()) << "malformed frame " << malformed.front() << " in " << trace;
    const std::vector<std::string> setups =
        l2cap_test::tshark(trace, decode + "-Y btbnep.control_type==0x01 -T fields -e frame.number");
    EXPECT_FALSE(setups.empty()) << "the set-up request decodes as one";
}

// PANU to PANU over the device-to-device PSM 0x100F: both sides users,
// ping crosses; both traces decode as BNEP once the PSM is named.
class PanuToPanu : public PanTwoStack {
protected:
    PanuToPanu() { traced = true; }
};

TEST_F(PanuToPanu, PingCrossesOverTheDeviceToDevicePsm) {
    ASSERT_NO_FATAL_FAILURE(connect("pan-panu record", "pan-panu", std::string("pan-connect ") + kLocal + " 0x100f 2 2"));
    ASSERT_EQ(pingPeer(3), 0);
    EXPECT_GT(peerStat(3), 0);
    HciTrace_Flush();
    {
        SCOPED_TRACE("this side's trace");
        expectBnepOnTheDeviceToDevicePsm(HciTrace_CurrentPath());
    }
    const std::vector<std::string> flushed = replyValues(peer_->command("hci-trace-flush"));
    ASSERT_EQ(flushed.size(), 2u);
    SCOPED_TRACE("the peer's trace");
    expectBnepOnTheDeviceToDevicePsm(flushed[1]);
}

// The peer goes while frames flow: both sides report the end, and each
// host interface is closed once.
TEST_F(PanTwoStack, LinkLossEndsTheConnectionOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(connect("pan-nap 1", "pan-panu", std::string("pan-connect ") + kLocal + " 0xf 2 8"));
    ASSERT_EQ(pingPeer(1), 0);
    ASSERT_EQ(replyStatus(peer_->command(std::string("drop ") + kLocal)), ZB_OK);
    const std::vector<std::string> local = words(local_.events().take("pan-disconnected " + localHandle_, 20s));
    ASSERT_EQ(local.size(), 3u) << "this side heard of the loss";
    EXPECT_NE(local[2], "0");
    EXPECT_FALSE(peer_->events().take("pan-disconnected " + peerHandle_, 20s).empty());
    EXPECT_EQ(local_.events().take("pan-close", 5s), "pan-close");
    EXPECT_EQ(peer_->events().take("pan-close", 5s), "pan-close");
    EXPECT_NE(pingPeer(1, 2), 0) << "nothing crosses any more";
}

// The guards, against a raw BNEP peer on plain L2CAP channels.
class BnepGuards : public PanTwoStack {
protected:
    BnepGuards() { needsNetworking_ = false; }
};

// A channel that opens and never carries a set-up request is closed 10 s
// later; the service never hears of it.
TEST_F(BnepGuards, ASilentPeerIsClosedTenSecondsAfterItsChannelOpened) {
    ASSERT_EQ(replyStatus(local_.command("pan-nap 1")), ZB_OK);
    const std::vector<std::string> open = replyValues(peer_->command(std::string("bnep-raw-open ") + kLocal + " 0xf"));
    ASSERT_EQ(open.size(), 2u);
    ASSERT_EQ(open[0], "0");
    ASSERT_EQ(peer_->events().take("bnep-raw-connected " + open[1], 20s), "bnep-raw-connected " + open[1] + " 0");
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_FALSE(peer_->events().take("bnep-raw-closed " + open[1], 30s).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 9s) << "not before the guard";
    EXPECT_EQ(local_.events().count("pan-"), 0u) << "the NAP never heard of it";
}

// A set-up request nobody answers is sent twice, 5 s apart, and the
// connection fails with 2005 after 10 s; the host interface is closed.
TEST_F(BnepGuards, AnUnansweredSetupRequestIsSentTwiceThenFailsWith2005) {
    ASSERT_EQ(replyStatus(peer_->command("bnep-raw-accept 0xf")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("pan-panu")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("pan-connect ") + kPeer + " 0xf 2 8")), ZB_OK);
    const std::string first = peer_->events().take("bnep-raw-data ", 20s);
    ASSERT_FALSE(first.empty());
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(words(first).back(), "01010211161115") << "set-up request from PANU to NAP";
    EXPECT_EQ(words(peer_->events().take("bnep-raw-data ", 10s)).back(), "01010211161115");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 4500ms);
    const std::vector<std::string> cfm = words(local_.events().take("pan-connected ", 10s));
    ASSERT_EQ(cfm.size(), 3u);
    EXPECT_EQ(cfm[2], "2005");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 9500ms);
    EXPECT_EQ(local_.events().take("pan-close", 2s), "pan-close");
    EXPECT_EQ(peer_->events().count("bnep-raw-data "), 0u) << "two copies only";
}

// A peer's channel whose MTU is below 1691 is closed (2001) at once.
TEST_F(BnepGuards, AChannelBelowTheBnepMtuIsClosed) {
    ASSERT_EQ(replyStatus(local_.command("pan-nap 1")), ZB_OK);
    const std::vector<std::string> open = replyValues(peer_->command(std::string("open ") + kLocal + " 0xf"));
    ASSERT_EQ(open.size(), 2u);
    ASSERT_EQ(open[0], "0");
    EXPECT_FALSE(peer_->events().take("disconnected " + open[1], 10s).empty());
    EXPECT_EQ(local_.events().count("pan-"), 0u);
}

// A refused filter list: the peer gets code 0x0004 and frames still flow
// unfiltered; an inverted range gets 0x0002 without reaching the
// application. The codes are read back from the peer's trace.
class PanFilterAnswers : public PanTwoStack {
protected:
    PanFilterAnswers() {
        needsNetworking_ = false;
        traced = true;
    }
};

TEST_F(PanFilterAnswers, ARefusedFilterIsAnsweredWithCode4AndAnInvertedRangeWithCode2) {
    ASSERT_NO_FATAL_FAILURE(connect("pan-nap 1", "pan-panu", std::string("pan-connect ") + kLocal + " 0xf 2 8"));
    ASSERT_EQ(replyStatus(local_.command("pan-filter-app refuse 2024")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("pan-filter-net " + peerHandle_ + " 0x0800-0x0806")), ZB_OK);
    ASSERT_FALSE(local_.events().take("pan-net-filter ", 10s).empty());
    ASSERT_EQ(replyStatus(peer_->command("pan-filter-net " + peerHandle_ + " 0x86dd-0x0800")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("pan-filter-multicast " + peerHandle_ + " 333300000001-333300000001")),
              ZB_OK);
    ASSERT_FALSE(local_.events().take("pan-multicast-filter ", 10s).empty());
    // Frames from the host still reach the peer unfiltered; once this one is
    // there, the answers sent before it are too.
    // An IPv6 header with no next header, to the peer.
    ASSERT_EQ(replyStatus(local_.command(std::string("pan-send ") + kPeer + " " + kLocal + " 0x86dd " +
                                         "6000000000003b40fe800000000000000000000000000001ff020000000000000000000000000001")),
              ZB_OK);
    EXPECT_EQ(peer_->events().take("pan-frame ", 10s), std::string("pan-frame 0x86dd 54 ") + kPeer);
    EXPECT_EQ(local_.events().count("pan-net-filter "), 0u) << "the inverted range never reached the application";

    const std::vector<std::string> flushed = replyValues(peer_->command("hci-trace-flush"));
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(l2cap_test::fieldValues(flushed[1], "btbnep.filter_net_type_response_message"),
              (std::set<std::string>{"0x0002", "0x0004"}));
    EXPECT_EQ(l2cap_test::fieldValues(flushed[1], "btbnep.filter_multi_addr_response_message"),
              (std::set<std::string>{"0x0004"}));
    profiles_test::expectCleanPeerTrace(*peer_, {"btbnep"});
}

// Registration and connection refusals of the PAN API on a running stack.
TEST_F(BnepGuards, RolesAreRegisteredOnceAndConnectionsNeedCompatibleRoles) {
    ASSERT_EQ(replyStatus(local_.command("pan-deregister 8")), ZB_STATUS_INVALID_STATE) << "PAN not initialised";
    ASSERT_EQ(replyStatus(local_.command("pan-nap 1")), ZB_OK);
    EXPECT_EQ(replyStatus(local_.command("pan-nap 1")), ZB_STATUS_ALREADY_REGISTERED);
    EXPECT_EQ(replyStatus(local_.command("pan-deregister 4")), ZB_STATUS_NOT_REGISTERED) << "GN is never registered";
    EXPECT_EQ(replyStatus(local_.command(std::string("pan-connect ") + kPeer + " 0xf 8 8")), ZB_PAN_INCOMPATIBLE_ROLES);
    EXPECT_EQ(replyStatus(local_.command(std::string("pan-connect ") + kPeer + " 0x100f 2 2")), ZB_PAN_ROLE_NOT_ALLOWED);
    EXPECT_EQ(replyStatus(local_.command(std::string("pan-connect ") + kPeer + " 0xf 4 2")), ZB_PAN_ROLE_NOT_ALLOWED);
    ASSERT_EQ(replyStatus(local_.command("pan-panu")), ZB_OK);
    EXPECT_EQ(replyStatus(local_.command("pan-panu")), ZB_STATUS_ALREADY_REGISTERED);

    // While a NAP connection is open NAP is the active role.
    ASSERT_EQ(replyStatus(peer_->command("pan-panu")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command(std::string("pan-connect ") + kLocal + " 0xf 2 8")), ZB_OK);
    const std::vector<std::string> cfm = words(peer_->events().take("pan-connected ", 20s));
    ASSERT_EQ(cfm.size(), 3u);
    ASSERT_EQ(cfm[2], "0");
    EXPECT_EQ(replyStatus(local_.command("pan-deregister 8")), ZB_STATUS_STILL_CONNECTED);
    // The user's role is no active role, but its BNEP service has a
    // connection: the refusal is reported and the role stays.
    EXPECT_EQ(replyStatus(peer_->command("pan-deregister 2")), ZB_STATUS_STILL_CONNECTED);
    EXPECT_EQ(replyStatus(peer_->command("pan-panu")), ZB_STATUS_ALREADY_REGISTERED);
    EXPECT_EQ(replyStatus(local_.command("pan-deregister 3")), ZB_STATUS_NOT_REGISTERED) << "not a role";
    ASSERT_EQ(replyStatus(peer_->command("pan-disconnect " + cfm[1])), ZB_OK);
    EXPECT_FALSE(local_.events().take("pan-disconnected ", 20s).empty());
    EXPECT_EQ(replyStatus(local_.command("pan-deregister 8")), ZB_OK);
    EXPECT_EQ(replyStatus(local_.command("pan-deregister 2")), ZB_OK);
    EXPECT_EQ(replyStatus(local_.command("pan-deregister 2")), ZB_STATUS_INVALID_STATE) << "PAN gone with its last role";
}

} // namespace
