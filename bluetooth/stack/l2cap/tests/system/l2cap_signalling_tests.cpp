// Two stacks over two simulated controllers on one air: this process's stack
// pages the peer program's, the ACL link comes up, the peer answers Echo and
// Information Requests, and a dynamic channel connects, configures, carries
// data both ways and closes with exactly one notification at each end; the
// peer's SDP server answers over PSM 1 and names an RFCOMM server channel.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:0A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:0B";
constexpr const char* kPsm = "0x1001";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class TwoStacks : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { startStacks(kLocalAddress, kPeerAddress); }

    // Live ACL links as the local stack, resp. the peer, counts them.
    int localLinks() { return std::stoi(replyValues(local_.command("links")).at(1)); }
    int peerLinks() { return std::stoi(replyValues(peer_->command("links")).at(1)); }
    // The accepting side serves the link while its own set-up commands
    // (role, link policy) are still out, and counts it once they are done:
    // that can come after our first exchange over it.
    bool peerLinkCompletes() { return tessel::testing::waitFor([&] { return peerLinks() == 1; }, 10s); }

    // Opens a channel on kPsm from here; the local and the peer's CID.
    void openChannel(std::string* localCid, std::string* peerCid) {
        ASSERT_EQ(replyStatus(peer_->command(std::string("accept ") + kPsm)), ZB_OK);
        const std::string opened = local_.command(std::string("open ") + kPeerAddress + " " + kPsm);
        ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
        *localCid = replyValues(opened).at(1);
        const std::string connected = local_.events().take("connected " + *localCid + " ", 15s);
        ASSERT_FALSE(connected.empty()) << "no connect completion";
        EXPECT_EQ(words(connected).back(), "0") << connected;
        const std::string indication = peer_->events().take(std::string("connect-ind ") + kPsm + " ");
        ASSERT_FALSE(indication.empty());
        *peerCid = words(indication).at(2);
        const std::string accepted = peer_->events().take("connected " + *peerCid + " ");
        ASSERT_FALSE(accepted.empty());
        EXPECT_EQ(words(accepted).back(), "0") << accepted;
        // Configuration agreed: each side sends within what the other takes.
        const std::vector<std::string> here = words(connected);
        const std::vector<std::string> there = words(accepted);
        ASSERT_EQ(here.size(), 5u);
        ASSERT_EQ(there.size(), 5u);
        EXPECT_LE(std::stoi(here[3]), std::stoi(there[2])) << "we send no more than the peer takes";
        EXPECT_LE(std::stoi(there[3]), std::stoi(here[2]));
        EXPECT_GE(std::stoi(here[3]), 600);
        EXPECT_GE(std::stoi(there[3]), 600);
    }

};

TEST_F(TwoStacks, AclLinkComesUpAndSignallingRequestsAreAnswered) {
    // The Echo Request pages the peer: the link comes up under it. The
    // request's data is the caller's behind its u16 length, and the peer
    // answers all of it.
    ASSERT_EQ(replyStatus(local_.command(std::string("echo ") + kPeerAddress + " 0102a0ff")), ZB_OK);
    EXPECT_EQ(local_.events().take("echo-rsp ", 15s), "echo-rsp 0 04000102a0ff");
    EXPECT_EQ(localLinks(), 1);
    EXPECT_TRUE(peerLinkCompletes());

    // Extended features: FCS option, fixed channels, enhanced retransmission
    // is not offered (0x000002A8, little-endian).
    ASSERT_EQ(replyStatus(local_.command(std::string("info ") + kPeerAddress + " 2")), ZB_OK);
    EXPECT_EQ(local_.events().take("info-rsp "), "info-rsp 2 0 a8020000");
    ASSERT_EQ(replyStatus(local_.command(std::string("info ") + kPeerAddress + " 3")), ZB_OK);
    const std::vector<std::string> fixed = words(local_.events().take("info-rsp "));
    ASSERT_EQ(fixed.size(), 4u);
    EXPECT_EQ(fixed[1], "3");
    EXPECT_EQ(fixed[2], "0");
    ASSERT_EQ(fixed[3].size(), 16u) << "eight bytes of fixed channel map";
    const auto map = l2cap_test::fromHex(fixed[3]);
    EXPECT_TRUE(map[0] & 0x02) << "the signalling channel is always there";

    // The requests share the one link.
    EXPECT_EQ(localLinks(), 1);

    // Closing the link takes it down at both ends.
    ASSERT_EQ(replyStatus(local_.command(std::string("drop ") + kPeerAddress)), ZB_OK);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return localLinks() == 0; }, 5s));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return peerLinks() == 0; }, 5s));

    // A later request pages again.
    ASSERT_EQ(replyStatus(local_.command(std::string("echo ") + kPeerAddress + " 55")), ZB_OK);
    EXPECT_EQ(local_.events().take("echo-rsp ", 15s), "echo-rsp 0 010055");
}

TEST_F(TwoStacks, EchoToAnAbsentDeviceFails) {
    ASSERT_EQ(replyStatus(local_.command("echo 00:1B:DC:00:00:0C 01")), ZB_OK);
    const std::vector<std::string> answer = words(local_.events().take("echo-rsp ", 15s));
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_NE(answer[1], "0") << "a page nobody answers fails the request";
    EXPECT_EQ(localLinks(), 0);
}

// The accepting side's device manager: with the blacklist on it refuses the
// page with 0x0D (limited resources, status 713); in test mode it leaves
// Connection Complete alone, so its side never counts the link as up.
TEST_F(TwoStacks, IncomingRequestsFollowBlacklistAndTestMode) {
    ASSERT_EQ(replyStatus(peer_->command("blacklist on")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("echo ") + kPeerAddress + " 01")), ZB_OK);
    EXPECT_EQ(local_.events().take("echo-rsp ", 15s), "echo-rsp 713 -");
    EXPECT_EQ(localLinks(), 0);

    ASSERT_EQ(replyStatus(peer_->command("blacklist off")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("test-mode on")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("info ") + kPeerAddress + " 2")), ZB_OK);
    local_.events().take("info-rsp ", 15s);
    EXPECT_EQ(localLinks(), 1);
    EXPECT_EQ(peerLinks(), 0);
}

// Who closes the channel: each case ends with exactly one disconnect
// notification at each end.
struct CloseCase {
    const char* name;
    bool localCloses;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ChannelLifecycle : public TwoStacks, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ChannelLifecycle, ConnectsCarriesDataBothWaysAndClosesOnce) {
    ASSERT_EQ(replyStatus(peer_->command("echo-data on")), ZB_OK);
    std::string localCid;
    std::string peerCid;
    ASSERT_NO_FATAL_FAILURE(openChannel(&localCid, &peerCid));

    // Here to the peer, which writes it back.
    const std::string payload = "00112233445566778899aabbccddeeff";
    ASSERT_EQ(replyStatus(local_.command("send " + localCid + " " + payload)), ZB_OK);
    EXPECT_EQ(local_.events().take("write-done " + localCid + " "), "write-done " + localCid + " 16 0");
    EXPECT_EQ(peer_->events().take("data " + peerCid + " "), "data " + peerCid + " " + payload);
    EXPECT_EQ(peer_->events().take("write-done " + peerCid + " "), "write-done " + peerCid + " 16 0");
    EXPECT_EQ(local_.events().take("data " + localCid + " "), "data " + localCid + " " + payload);

    // The peer on its own, with a longer frame.
    ASSERT_EQ(replyStatus(peer_->command("echo-data off")), ZB_OK);
    std::string large;
    for (int i = 0; i < 600; ++i) large += l2cap_test::toHex(reinterpret_cast<const uint8_t*>(&i), 1);
    ASSERT_EQ(replyStatus(peer_->command("send " + peerCid + " " + large)), ZB_OK);
    EXPECT_EQ(peer_->events().take("write-done " + peerCid + " "), "write-done " + peerCid + " 600 0");
    EXPECT_EQ(local_.events().take("data " + localCid + " "), "data " + localCid + " " + large);

    const CloseCase& c = GetParam();
    if (c.localCloses) {
        ASSERT_EQ(replyStatus(local_.command("close " + localCid)), ZB_OK);
    } else {
        ASSERT_EQ(replyStatus(peer_->command("close " + peerCid)), ZB_OK);
    }
    EXPECT_FALSE(local_.events().take("disconnected " + localCid + " ").empty());
    EXPECT_FALSE(peer_->events().take("disconnected " + peerCid + " ").empty());
    // Nothing more arrives: one notification each.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(local_.events().count("disconnected "), 0u);
    EXPECT_EQ(peer_->events().count("disconnected "), 0u);
    EXPECT_EQ(local_.events().count("connected "), 0u);
    // The channel is gone: a write to it is refused.
    EXPECT_NE(replyStatus(local_.command("send " + localCid + " 01")), ZB_OK);
}

INSTANTIATE_TEST_SUITE_P(Closer, ChannelLifecycle,
                         ::testing::Values(CloseCase{"Local", true}, CloseCase{"Peer", false}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(TwoStacks, ConnectToAnUnregisteredPsmIsRefused) {
    const std::string opened = local_.command(std::string("open ") + kPeerAddress + " 0x1003");
    ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
    const std::string cid = replyValues(opened).at(1);
    const std::vector<std::string> done = words(local_.events().take("connected " + cid + " ", 15s));
    ASSERT_EQ(done.size(), 5u);
    EXPECT_NE(done[4], "0") << "the peer refuses an unknown PSM";
    EXPECT_EQ(peer_->events().count("connect-ind "), 0u);
}

// The peer's SDP server answers a service search over PSM 1: the server's
// own record (class 0x1000) has handle 0, a serial-port record its own.
TEST_F(TwoStacks, ServiceSearchOfThePeer) {
    const std::string added = peer_->command("sdp-add-spp 5 Test Serial Port");
    ASSERT_EQ(replyStatus(added), ZB_OK) << added;
    const std::string handle = replyValues(added).at(1);

    struct Search {
        const char* uuid;
        std::string handles;
    };
    const Search searches[] = {{"0x1000", "0x00000000"}, {"0x1101", handle}, {"0x1234", "-"}};
    for (const Search& search : searches) {
        SCOPED_TRACE(search.uuid);
        ASSERT_EQ(replyStatus(local_.command(std::string("sdp-search ") + kPeerAddress + " " + search.uuid)), ZB_OK);
        EXPECT_EQ(local_.events().take("sdp-handles ", 15s), "sdp-handles 0 " + search.handles);
        EXPECT_FALSE(local_.events().take("sdp-closed ").empty()) << "the client closes after its answer";
    }
}

// Controllers that list neither Role Discovery nor Write Link Policy
// Settings, as some emulators: each stack sets its links up without them,
// and a link carries signalling and SDP until it is closed.
class TwoStacksWithoutLinkPolicyCommands : public TwoStacks {
protected:
    void SetUp() override {
        controllerOptions_ = {"--lack", "0x0809", "--lack", "0x080D"};
        TwoStacks::SetUp();
    }
};

TEST_F(TwoStacksWithoutLinkPolicyCommands, LinkStaysUpForEchoAndServiceSearch) {
    ASSERT_EQ(replyStatus(local_.command(std::string("echo ") + kPeerAddress + " 0102")), ZB_OK);
    EXPECT_EQ(local_.events().take("echo-rsp ", 15s), "echo-rsp 0 02000102");

    const std::string added = peer_->command("sdp-add-spp 5 Test Serial Port");
    ASSERT_EQ(replyStatus(added), ZB_OK) << added;
    ASSERT_EQ(replyStatus(local_.command(std::string("sdp-search ") + kPeerAddress + " 0x1101")), ZB_OK);
    EXPECT_EQ(local_.events().take("sdp-handles ", 15s), "sdp-handles 0 " + replyValues(added).at(1));
    EXPECT_EQ(localLinks(), 1);
    EXPECT_TRUE(peerLinkCompletes());

    ASSERT_EQ(replyStatus(local_.command(std::string("drop ") + kPeerAddress)), ZB_OK);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return localLinks() == 0; }, 5s));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return peerLinks() == 0; }, 5s));
}

TEST_F(TwoStacks, RfcommServerChannelFoundThroughSdp) {
    ASSERT_EQ(replyStatus(peer_->command("sdp-add-spp 7 Test Serial Port")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command(std::string("rfcomm-find ") + kPeerAddress + " 0x1101")), ZB_OK);
    EXPECT_EQ(local_.events().take("rfcomm-found ", 15s), "rfcomm-found 0 7 Test Serial Port");
    // A service the peer does not offer has no channel.
    ASSERT_EQ(replyStatus(local_.command(std::string("rfcomm-find ") + kPeerAddress + " 0x111f")), ZB_OK);
    const std::vector<std::string> missing = words(local_.events().take("rfcomm-found ", 15s));
    ASSERT_GE(missing.size(), 3u);
    EXPECT_NE(missing[1], "0");
}

} // namespace
