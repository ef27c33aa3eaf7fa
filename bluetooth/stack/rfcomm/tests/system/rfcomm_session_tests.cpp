// RFCOMM sessions between two stacks on the simulated air: the server
// channel found through SDP, a link opened over PSM 3, data both ways, a
// close from either side (or the ACL link's loss) with one close event on
// each, a link to a channel nobody listens on refused with DM, and a
// link left open (and a discovery left running) when this process's stack
// stops that opens again after the next start.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::LineLog;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:1A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:1B";
constexpr const char* kServerChannel = "7";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class RfcommSession : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress)); }

    // The peer listens on kServerChannel and offers it in a serial-port record.
    void listen() {
        ASSERT_EQ(peer_->command(std::string("rfcomm-listen ") + kServerChannel),
                  std::string("> rfcomm-listen 0 ") + kServerChannel);
        ASSERT_EQ(replyStatus(peer_->command(std::string("sdp-add-spp ") + kServerChannel + " Serial Link")), ZB_OK);
    }

    // Connects to `channel` of the peer; the local handle.
    std::string connect(const std::string& channel) {
        const std::string reply = local_.command(std::string("rfcomm-connect ") + kPeerAddress + " " + channel);
        EXPECT_EQ(replyStatus(reply), ZB_OK) << reply;
        const std::vector<std::string> values = replyValues(reply);
        return values.size() == 2 ? values[1] : std::string("?");
    }

    // Opens the link the way a profile does: SDP first, then the channel it
    // names. Both handles once both ends say the link is up.
    void open(std::string* localHandle, std::string* peerHandle) {
        ASSERT_NO_FATAL_FAILURE(listen());
        ASSERT_EQ(replyStatus(local_.command(std::string("rfcomm-find ") + kPeerAddress + " 0x1101")), ZB_OK);
        const std::vector<std::string> found = words(local_.events().take("rfcomm-found ", 15s));
        ASSERT_GE(found.size(), 3u) << "no SDP answer";
        ASSERT_EQ(found[1], "0");
        ASSERT_EQ(found[2], kServerChannel);
        *localHandle = connect(found[2]);
        const std::vector<std::string> connected = words(local_.events().take("rfcomm-connected " + *localHandle + " ", 15s));
        ASSERT_GE(connected.size(), 4u) << "no connect confirmation";
        ASSERT_EQ(connected[2], "0");
        EXPECT_EQ(connected[3], "127") << "the frame size both asked for";
        const std::vector<std::string> indication = words(peer_->events().take("rfcomm-connect-ind "));
        ASSERT_EQ(indication.size(), 3u);
        EXPECT_EQ(indication[2], kServerChannel);
        *peerHandle = indication[1];
        const std::vector<std::string> accepted = words(peer_->events().take("rfcomm-connected " + *peerHandle + " "));
        ASSERT_GE(accepted.size(), 3u);
        ASSERT_EQ(accepted[2], "0");
    }

    // One write from `from`, seen whole at `to` (frames of at most 127
    // bytes, so longer data arrives as several).
    static void transfer(const std::function<std::string(const std::string&)>& from, LineLog& fromEvents,
                         const std::string& fromHandle, LineLog& toEvents, const std::string& toHandle,
                         const std::string& hex) {
        ASSERT_EQ(replyStatus(from("rfcomm-send " + fromHandle + " " + hex)), ZB_OK);
        std::string received;
        while (received.size() < hex.size()) {
            const std::vector<std::string> data = words(toEvents.take("rfcomm-data " + toHandle + " "));
            ASSERT_EQ(data.size(), 3u) << "got " << received.size() / 2 << " of " << hex.size() / 2 << " bytes";
            received += data[2];
        }
        EXPECT_EQ(received, hex);
        EXPECT_EQ(fromEvents.take("rfcomm-write-done " + fromHandle + " "),
                  "rfcomm-write-done " + fromHandle + " " + std::to_string(hex.size() / 2) + " 0");
    }

    std::function<std::string(const std::string&)> localCommand() {
        return [this](const std::string& line) { return local_.command(line); };
    }
    std::function<std::string(const std::string&)> peerCommand() {
        return [this](const std::string& line) { return peer_->command(line); };
    }
};

std::string pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(seed + i * 7);
    return l2cap_test::toHex(data.data(), data.size());
}

// What ends the link; each side must see exactly one close event.
enum class Closer { Local, Peer, AclDrop };
struct CloseCase {
    const char* name;
    Closer closer;
};
void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class RfcommClose : public RfcommSession, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(RfcommClose, DataBothWaysThenOneCloseEventEachSide) {
    std::string localHandle;
    std::string peerHandle;
    ASSERT_NO_FATAL_FAILURE(open(&localHandle, &peerHandle));

    // One frame each way, then writes of several frames each way: more than
    // the eight credits the receiver grants at the start, so the data only
    // all arrives if credits come back.
    ASSERT_NO_FATAL_FAILURE(
        transfer(localCommand(), local_.events(), localHandle, peer_->events(), peerHandle, "0102030405"));
    ASSERT_NO_FATAL_FAILURE(
        transfer(peerCommand(), peer_->events(), peerHandle, local_.events(), localHandle, "a1b2c3"));
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(transfer(localCommand(), local_.events(), localHandle, peer_->events(), peerHandle,
                                         pattern(127 * 10 + 5, uint8_t(round))));
        ASSERT_NO_FATAL_FAILURE(transfer(peerCommand(), peer_->events(), peerHandle, local_.events(), localHandle,
                                         pattern(127 * 10 + 9, uint8_t(round + 100))));
    }

    std::string reply;
    switch (GetParam().closer) {
    case Closer::Local: reply = local_.command("rfcomm-close " + localHandle); break;
    case Closer::Peer: reply = peer_->command("rfcomm-close " + peerHandle); break;
    case Closer::AclDrop: reply = local_.command(std::string("drop ") + kPeerAddress); break;
    }
    ASSERT_EQ(replyStatus(reply), ZB_OK) << reply;
    EXPECT_FALSE(local_.events().take("rfcomm-closed " + localHandle + " ").empty()) << "no close event here";
    EXPECT_FALSE(peer_->events().take("rfcomm-closed " + peerHandle + " ").empty()) << "no close event at the peer";
    // The session goes after its last link; nothing more reaches the owners.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(local_.events().count("rfcomm-closed "), 0u);
    EXPECT_EQ(peer_->events().count("rfcomm-closed "), 0u);
    EXPECT_EQ(local_.events().count("rfcomm-connected "), 0u);
    EXPECT_NE(replyStatus(local_.command("rfcomm-send " + localHandle + " 00")), ZB_OK)
        << "the closed link takes no data";
}

INSTANTIATE_TEST_SUITE_P(EitherSide, RfcommClose,
                         ::testing::Values(CloseCase{"LocalCloses", Closer::Local},
                                           CloseCase{"PeerCloses", Closer::Peer},
                                           CloseCase{"AclDrops", Closer::AclDrop}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// Whether a received RFCOMM frame ("rx CID HEX": L2CAP header, then the
// frame) is a DM on `dlci`.
bool isDm(const std::string& rxLine, unsigned dlci) {
    const std::vector<std::string> w = words(rxLine);
    if (w.size() != 3) return false;
    const std::vector<uint8_t> pdu = l2cap_test::fromHex(w[2]);
    if (pdu.size() < 4 + 4) return false;
    const uint8_t address = pdu[4];
    const uint8_t control = pdu[5];
    return (address >> 2) == dlci && (control & 0xEF) == 0x0F;
}

TEST_F(RfcommSession, AChannelNobodyListensOnIsRefusedWithDm) {
    ASSERT_NO_FATAL_FAILURE(listen());
    ASSERT_EQ(replyStatus(local_.command("trace-rx on")), ZB_OK);
    // Channel 9 as the session's initiator: DLCI 18.
    const std::string refused = connect("9");
    const std::vector<std::string> confirm = words(local_.events().take("rfcomm-connected " + refused + " ", 15s));
    ASSERT_GE(confirm.size(), 3u) << "no connect confirmation";
    EXPECT_EQ(confirm[2], std::to_string(ZB_RFCOMM_REMOTE_REJECT));
    bool sawDm = false;
    for (std::string rx = local_.events().take("rx ", 0ms); !rx.empty(); rx = local_.events().take("rx ", 0ms))
        sawDm = sawDm || isDm(rx, 18);
    EXPECT_TRUE(sawDm) << "the refusal is a DM on DLCI 18";
    EXPECT_EQ(peer_->events().count("rfcomm-connect-ind "), 0u);

    // The listened-on channel still opens on the session that is there.
    ASSERT_EQ(replyStatus(local_.command("trace-rx off")), ZB_OK);
    const std::string handle = connect(kServerChannel);
    const std::vector<std::string> connected = words(local_.events().take("rfcomm-connected " + handle + " ", 15s));
    ASSERT_GE(connected.size(), 3u);
    EXPECT_EQ(connected[2], "0");
    EXPECT_FALSE(peer_->events().take("rfcomm-connected ").empty());
}

TEST_F(RfcommSession, APeerWithoutServersRefusesTheSessionAndALaterOneOpens) {
    // Nothing registered: the peer's L2CAP refuses PSM 3.
    const std::string refused = connect(kServerChannel);
    const std::vector<std::string> confirm = words(local_.events().take("rfcomm-connected " + refused + " ", 15s));
    ASSERT_GE(confirm.size(), 3u) << "no connect confirmation";
    EXPECT_NE(confirm[2], "0");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(local_.events().count("rfcomm-connected "), 0u) << "one confirmation only";
    EXPECT_EQ(local_.events().count("rfcomm-closed "), 0u);

    // The failed session left nothing behind.
    ASSERT_NO_FATAL_FAILURE(listen());
    const std::string handle = connect(kServerChannel);
    const std::vector<std::string> connected = words(local_.events().take("rfcomm-connected " + handle + " ", 15s));
    ASSERT_GE(connected.size(), 3u);
    EXPECT_EQ(connected[2], "0");
}

TEST_F(RfcommSession, ALinkOpenWhenTheStackStopsOpensAgainAfterTheNextStart) {
    std::string localHandle;
    std::string peerHandle;
    ASSERT_NO_FATAL_FAILURE(open(&localHandle, &peerHandle));
    // A discovery still asking the peer when the stack stops.
    ASSERT_EQ(replyStatus(local_.command(std::string("rfcomm-find ") + kPeerAddress + " 0x1101")), ZB_OK);

    l2cap_test::stopStack();
    l2cap_test::setEventSink([this](const std::string& event) { local_.events().push(event); });
    ASSERT_EQ(local_.start("a"), ZB_OK);
    // The peer hears of the lost link; its server stays registered.
    EXPECT_FALSE(peer_->events().take("rfcomm-closed " + peerHandle + " ").empty());

    ASSERT_EQ(replyStatus(local_.command(std::string("rfcomm-find ") + kPeerAddress + " 0x1101")), ZB_OK);
    const std::vector<std::string> found = words(local_.events().take("rfcomm-found ", 15s));
    ASSERT_GE(found.size(), 3u) << "no SDP answer after the restart";
    ASSERT_EQ(found[1], "0");
    ASSERT_EQ(found[2], kServerChannel);
    const std::string handle = connect(kServerChannel);
    const std::vector<std::string> connected = words(local_.events().take("rfcomm-connected " + handle + " ", 15s));
    ASSERT_GE(connected.size(), 3u) << "no connect confirmation after the restart";
    EXPECT_EQ(connected[2], "0");
    EXPECT_FALSE(peer_->events().take("rfcomm-connect-ind ").empty());
}

} // namespace
