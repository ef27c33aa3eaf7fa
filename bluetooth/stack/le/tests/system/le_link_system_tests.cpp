// LE links between two stacks on two simulated controllers: this stack
// connects to the advertising peer through the LE stack, both links run the
// set-up sequence (remote version, features, the controllers' data length
// exchange and their move to LE 2M) to linkReady, the slave's parameter
// request is accepted by the master's rules and a master-side update
// reaches both sides, a pending attempt is refused a second time and can be cancelled, a
// disconnection reaches both sides' tables, and a peer on a rotating
// resolvable private address is known by its identity to a stack holding
// its identity key, which refuses a second link to it.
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
using l2cap_test::splitWords;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:3A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:3B";

constexpr const char* kIrk = "EC0234A357C8AD05341010A60A397D9B";

// The peer's new resolvable address, once its controller has it.
std::string settledAddress(l2cap_test::PeerProcess& peer, const std::string& reply) {
    const std::vector<std::string> values = l2cap_test::replyValues(reply);
    if (values.size() != 3 || values[1] != "1") return "";
    const std::string address = values[2];
    if (peer.events().take("le-local-address 1 " + address) != "le-local-address 1 " + address) return "";
    return address;
}

class LeTwoStacks : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress)); }

    // Connects to the advertising peer; each side's handle once both are ready.
    void connect(std::string* localHandle, std::string* peerHandle) {
        ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), ZB_OK);
        ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
        ASSERT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), ZB_OK);
        const std::vector<std::string> here =
            splitWords(local_.events().take(std::string("le-connected ") + kPeerAddress + " ", 10s));
        ASSERT_EQ(here.size(), 4u) << "no connection here";
        EXPECT_EQ(here[3], "0");
        *localHandle = here[2];
        const std::vector<std::string> there =
            splitWords(peer_->events().take(std::string("le-connected ") + kLocalAddress + " ", 10s));
        ASSERT_EQ(there.size(), 4u) << "no connection at the peer";
        EXPECT_EQ(there[3], "0");
        *peerHandle = there[2];
        // Both controllers extend data length: the link is ready at 251 octets.
        EXPECT_EQ(local_.events().take("le-ready " + *localHandle + " ", 10s),
                  "le-ready " + *localHandle + " 0 251 251");
        EXPECT_EQ(peer_->events().take("le-ready " + *peerHandle + " ", 10s), "le-ready " + *peerHandle + " 0 251 251");
    }
};

TEST_F(LeTwoStacks, BothSidesRunSetUpToLinkReadyThenUpdateAndDisconnect) {
    std::string localHandle;
    std::string peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&localHandle, &peerHandle));
    EXPECT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), ZB_STATUS_ALREADY_CONNECTED);

    // The slave asks on the signalling channel; this stack's own rules
    // accept, and the controller applies the parameters on both sides.
    const std::string peerUpdate = std::string("le-update ") + kLocalAddress;
    EXPECT_EQ(replyStatus(peer_->command(peerUpdate + " 24 40 5 300")), ZB_STATUS_INVALID_PARAMETERS)
        << "a latency above 4 is refused before it is sent";
    EXPECT_EQ(replyStatus(peer_->command(peerUpdate + " 24 40 0 500")), ZB_STATUS_INVALID_PARAMETERS)
        << "so is a timeout past 3.2 s";
    ASSERT_EQ(replyStatus(peer_->command(peerUpdate + " 24 40 0 300")), ZB_OK);
    EXPECT_EQ(local_.events().take("le-updated " + localHandle + " "), "le-updated " + localHandle + " 40 0 300");
    EXPECT_EQ(peer_->events().take("le-updated " + peerHandle + " "), "le-updated " + peerHandle + " 40 0 300");

    ASSERT_EQ(replyStatus(local_.command(std::string("le-update ") + kPeerAddress + " 16 32 0 400")), ZB_OK);
    EXPECT_EQ(local_.events().take("le-updated " + localHandle + " "), "le-updated " + localHandle + " 32 0 400");
    EXPECT_EQ(peer_->events().take("le-updated " + peerHandle + " "), "le-updated " + peerHandle + " 32 0 400");

    ASSERT_EQ(replyStatus(local_.command(std::string("le-drop ") + kPeerAddress)), ZB_OK);
    EXPECT_EQ(local_.events().take("le-disconnected " + localHandle + " "),
              "le-disconnected " + localHandle + " " + std::to_string(ZB_HCIERR_CONNECTION_TERMINATED_LOCALLY));
    EXPECT_EQ(peer_->events().take("le-disconnected " + peerHandle + " "),
              "le-disconnected " + peerHandle + " " + std::to_string(ZB_HCIERR_OTHER_END_USER_DISCONNECT));
}

TEST_F(LeTwoStacks, PendingAttemptIsRefusedASecondTimeAndCancels) {
    // Nobody advertises: the attempt stays pending.
    ASSERT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), ZB_OK);
    EXPECT_EQ(replyStatus(local_.command(std::string("le-connect ") + kPeerAddress)), ZB_DEVMGR_CONNECTION_LIST_FULL);
    ASSERT_EQ(replyStatus(local_.command("le-cancel")), ZB_OK);
    EXPECT_EQ(local_.events().take("le-attempt-ended "), "le-attempt-ended 0");
    // The controller ends the cancelled attempt with Unknown Connection Identifier.
    EXPECT_EQ(local_.events().take("le-connected "),
              std::string("le-connected ") + kPeerAddress + " 0x0 " +
                  std::to_string(ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER));
    EXPECT_EQ(replyStatus(local_.command("le-cancel")), ZB_DEVMGR_NO_CONNECTION) << "nothing left to cancel";

    // A new attempt after the cancel reaches the peer.
    std::string localHandle;
    std::string peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&localHandle, &peerHandle));
}

TEST_F(LeTwoStacks, ResolvableAddressIsKnownByItsIdentityAndASecondLinkIsRefused) {
    ASSERT_EQ(replyStatus(peer_->command(std::string("le-irk ") + kIrk)), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("le-identity ") + kPeerAddress + " 0 " + kIrk)), ZB_OK);
    const std::string first = settledAddress(*peer_, peer_->command("le-address 3"));
    ASSERT_FALSE(first.empty()) << "no resolvable address at the peer";
    EXPECT_TRUE(first[0] >= '4' && first[0] <= '7') << first << ": 01 in the top bits";
    ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");

    ASSERT_EQ(replyStatus(local_.command("le-connect " + first + " random")), ZB_OK);
    const std::vector<std::string> here = splitWords(local_.events().take("le-connected ", 10s));
    ASSERT_EQ(here.size(), 4u);
    EXPECT_EQ(here[1], kPeerAddress) << "the identity, not " << first;
    EXPECT_EQ(here[3], "0");
    const std::string handle = here[2];
    EXPECT_EQ(local_.events().take("le-ready " + handle + " ", 10s), "le-ready " + handle + " 0 251 251");
    const std::vector<std::string> peerFirst = splitWords(peer_->events().take("le-connected ", 10s));
    ASSERT_EQ(peerFirst.size(), 4u);

    // The peer moves to a new address and advertises again.
    const std::string second = settledAddress(*peer_, peer_->command("le-refresh"));
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
    ASSERT_EQ(replyStatus(local_.command("le-connect " + second + " random")), ZB_OK);
    // The controller makes the link; this stack resolves it to the identity
    // it is already connected to and ends it without telling anyone.
    const std::vector<std::string> peerSecond = splitWords(peer_->events().take("le-connected ", 10s));
    ASSERT_EQ(peerSecond.size(), 4u) << "no second link at the peer";
    EXPECT_NE(peerSecond[2], peerFirst[2]);
    const std::string gone = splitWords(peer_->events().take("le-disconnected ", 10s)).at(1);
    EXPECT_EQ(local_.events().count("le-connected "), 0u) << "the duplicate is reported to nobody here";
    EXPECT_EQ(l2cap_test::replyValues(local_.command("le-links")).at(1), "1");
    EXPECT_EQ(gone, peerSecond[2]) << "the second link is the one that went";
}

TEST_F(LeTwoStacks, DiscoveryFindsThePeerAndItsIdentityBehindAResolvableAddress) {
    ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
    ASSERT_EQ(replyStatus(local_.command("le-discover active")), ZB_OK);
    EXPECT_EQ(local_.events().take("le-discovery-started"), "le-discovery-started");
    EXPECT_EQ(local_.events().take(std::string("le-found ") + kPeerAddress + " ", 10s),
              std::string("le-found ") + kPeerAddress + " 0 26 peer");
    ASSERT_EQ(replyStatus(local_.command("le-discover-stop")), ZB_OK);
    EXPECT_EQ(local_.events().take("le-discovery-stopped "), "le-discovery-stopped 0");

    // The peer advertises from a resolvable address; this stack knows its key.
    ASSERT_EQ(replyStatus(peer_->command("le-advertise off")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
    ASSERT_EQ(replyStatus(peer_->command(std::string("le-irk ") + kIrk)), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("le-identity ") + kPeerAddress + " 0 " + kIrk)), ZB_OK);
    const std::string rpa = settledAddress(*peer_, peer_->command("le-address 3"));
    ASSERT_FALSE(rpa.empty());
    ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), ZB_OK);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
    ASSERT_EQ(replyStatus(local_.command("le-discover passive")), ZB_OK);
    // Passive: only advertisements, which carry the flags GAP builds (general
    // discoverable beside this dual-mode controller's BR/EDR bits).
    EXPECT_EQ(local_.events().take(std::string("le-found ") + kPeerAddress + " 0 26 ", 10s),
              std::string("le-found ") + kPeerAddress + " 0 26 peer")
        << "reported by its identity, not " << rpa;
    EXPECT_EQ(local_.events().count("le-found " + rpa), 0u);
    ASSERT_EQ(replyStatus(local_.command("le-discover-stop")), ZB_OK);
}

// The same session recorded by this stack's HCI trace: a capture tool
// decodes the LE events and the LE signalling channel's parameter update
// PDUs, with nothing malformed.
class LeTracedSession : public LeTwoStacks {
protected:
    void SetUp() override {
        if (!l2cap_test::haveTshark()) GTEST_SKIP() << "tshark is not installed";
        startStacks(kLocalAddress, kPeerAddress, {}, [] {
            ASSERT_TRUE(HciTrace_Init(nullptr));
            ASSERT_TRUE(HciTrace_Start());
        });
    }
};

TEST_F(LeTracedSession, TheTraceDecodesLeEventsAndSignalling) {
    std::string localHandle;
    std::string peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&localHandle, &peerHandle));
    ASSERT_EQ(replyStatus(peer_->command(std::string("le-update ") + kLocalAddress + " 24 40 0 300")), ZB_OK);
    EXPECT_FALSE(local_.events().take("le-updated " + localHandle + " ").empty());
    ASSERT_EQ(replyStatus(local_.command(std::string("le-drop ") + kPeerAddress)), ZB_OK);
    EXPECT_FALSE(local_.events().take("le-disconnected " + localHandle + " ").empty());

    HciTrace_Flush();
    const std::string trace = HciTrace_CurrentPath();
    ASSERT_FALSE(trace.empty());
    const std::vector<std::string> protocols = l2cap_test::tshark(trace, "-T fields -e frame.protocols");
    ASSERT_FALSE(protocols.empty()) << "tshark read nothing from " << trace;
    for (const std::string& line : protocols) EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
    const std::vector<std::string> expert = l2cap_test::tshark(trace, "-Y _ws.malformed -T fields -e frame.number");
    EXPECT_TRUE(expert.empty()) << "malformed frame " << expert.front();

    struct Expected {
        const char* field;
        std::set<std::string> values;
    };
    const Expected expected[] = {
        // Connection Complete, Connection Update Complete, Read Remote
        // Features Complete, Data Length Change, PHY Update Complete.
        {"bthci_evt.le_meta_subevent", {"0x01", "0x03", "0x04", "0x07", "0x0c"}},
        // Connection Parameter Update Request and Response on CID 5.
        {"btl2cap.cmd_code", {"0x12", "0x13"}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.field);
        const std::set<std::string> seen = l2cap_test::fieldValues(trace, e.field);
        for (const std::string& value : e.values)
            EXPECT_TRUE(seen.count(value)) << value << " not among " << l2cap_test::joined(seen);
    }
}

} // namespace
