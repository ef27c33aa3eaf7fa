// PAN on BNEP connections made without signalling: the filter decisions,
// the NAP's switching between the host and its peers with one frame in
// flight per peer, the peers' filter requests and the application's
// answers, the user role's frame path, and the idle check of
// device-to-device links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/profiles/bnep/tests/bnep_test_link.h"
#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/profiles/pan/zb_pan_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bnep_test::kPeer;
using bnep_test::kPeer2;
using bnep_test::kPeer3;

// Time seen by the stack during a test. It stands still unless advance() moves it, so idle periods
// pass without waiting. testClock splits it: 120500 ms gives 120 seconds and 500 milliseconds.
uint64_t gNowMs = 0;
void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(gNowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(gNowMs % 1000);
}

// Holds a copy of the bytes, so a test can compare a frame after later dispatch rounds have run.
struct Written {
    uint16_t handle;
    Bytes frame;
};
std::vector<Written> gWritten;     // frames BNEP handed to L2CAP
std::vector<Bytes> gHost;          // frames written to the host
std::vector<std::string> gEvents;  // opens, closes, resumes, indications
// Set by hostOpen, so it is null until a test has opened its first connection. Pan::send() calls
// through it unchecked; a test that sends earlier has to call the role's entry directly.
PAN_SEND_FROM_HOST gSend = nullptr;

void observe(uint16_t handle, const uint8_t* frame, uint16_t length) {
    gWritten.push_back({handle, Bytes(frame, frame + length)});
}
void connectCfm(uint16_t, const uint8_t*, ZB_STATUS) {}
ZB_STATUS hostOpen(PAN_SEND_FROM_HOST send) {
    gSend = send;
    gEvents.push_back("open");
    return ZB_OK;
}
ZB_STATUS hostClose() {
    gEvents.push_back("close");
    return ZB_OK;
}
// Takes each frame at once and reports success, so the host side is never busy in these tests and
// only the peers' pending writes hold anything up.
ZB_STATUS hostWrite(const uint8_t* frame, uint16_t length) {
    gHost.emplace_back(frame, frame + length);
    return ZB_OK;
}
void hostResume() { gEvents.push_back("resume"); }
void disconnectInd(uint16_t handle, ZB_STATUS reason) {
    gEvents.push_back("disconnect " + std::to_string(handle) + " " + std::to_string(reason));
}
const PAN_CONNECTION_CALLBACKS kHost = {connectCfm, hostOpen, hostClose, hostWrite, hostResume, disconnectInd};

// How the application answers a filter indication. Later leaves it unanswered inside the callback.
enum class Answer { Accept, Refuse, Later };
Answer gAnswer = Answer::Accept;
// Records the event first, then answers from inside the indication, so PAN has to cope with a
// response arriving before its own call to the application returns. `count` is in ranges, not
// bytes: a four-byte list arrives as 1.
void netFilterInd(uint16_t handle, const BNEP_NET_TYPE_RANGE*, uint16_t count) {
    gEvents.push_back("net-filter " + std::to_string(handle) + " " + std::to_string(count));
    if (gAnswer == Answer::Accept) ZB_PAN_NetFilterResponse(handle, ZB_OK);
    if (gAnswer == Answer::Refuse) ZB_PAN_NetFilterResponse(handle, ZB_BNEP_FILTER_NET_FAILED_SECURITY);
}
void multicastFilterInd(uint16_t handle, const BNEP_MULTICAST_RANGE*, uint16_t count) {
    gEvents.push_back("multicast-filter " + std::to_string(handle) + " " + std::to_string(count));
    if (gAnswer == Answer::Accept) ZB_PAN_MulticastFilterResponse(handle, ZB_OK);
}

const BNEP_NET_TYPE_RANGE kAllTypes[] = {{0x0000, 0xFFFF}};
// Spans every possible address, so as a default list it stops no group frame. Whatever is stopped
// in a test is then due to the list the peer sent.
const BNEP_MULTICAST_RANGE kAllGroups[] = {{{0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
const PAN_FILTER_LIST kPassAllTypes = {kAllTypes, 1};
const PAN_FILTER_LIST kPassAllGroups = {kAllGroups, 1};

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kLocal[6] = {}; // no controller: the cached local address is zero
// The low bit of the first byte 0x02 is clear, which makes these three unicast addresses;
// multicast lists do not apply to them.
const uint8_t kX[6] = {0x02, 0, 0, 0, 0, 0x58};
const uint8_t kY[6] = {0x02, 0, 0, 0, 0, 0x59};
const uint8_t kHostMac[6] = {0x02, 0, 0, 0, 0, 0x01}; // the host interface's own

// Builds a 14-byte Ethernet header and a filler payload, 42 bytes with the default size. The type
// goes in high byte first: 0x0806 becomes 08 06.
Bytes frame(const uint8_t* destination, const uint8_t* source, uint16_t type, size_t payload = 28) {
    Bytes f(destination, destination + 6);
    f.insert(f.end(), source, source + 6);
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    f.insert(f.end(), payload, 0x5A);
    return f;
}

// Fixture with three peer channels and no real signalling. A test registers a role, opens
// connections on the channels, feeds frames in with fromPeer() or send(), and reads the outcome
// from gWritten, gHost and gEvents. Writes stay unconfirmed until advance() runs, which is how a
// test keeps a peer busy on purpose.
class Pan : public ::testing::Test {
protected:
    // The recording vectors are file globals and outlive each test, so they are emptied here. The
    // clock is installed before the stack starts, so timers set from then on run on test time.
    void SetUp() override {
        gWritten.clear();
        gHost.clear();
        gEvents.clear();
        gSend = nullptr;
        gAnswer = Answer::Accept;
        gNowMs = 0;
        ZB_Dispatch_SetClockForTesting(testClock);
        ASSERT_TRUE(bnep_test::start());
        ZB_BNEP_SetWriteObserverForTesting(observe);
        for (int i = 0; i < 3; ++i) {
            cids_[i] = bnep_test::channel(kPeers[i]);
            ASSERT_NE(cids_[i], 0);
        }
    }
    // Settles the outstanding writes while the connections still exist, then takes PAN down before
    // the channels beneath it are dropped. The real clock comes back last, once nothing here uses
    // test time any more.
    void TearDown() override {
        advance(0);
        ZB_PAN_Shutdown();
        ZB_BNEP_SetWriteObserverForTesting(nullptr);
        for (uint16_t cid : cids_) bnep_test::drop(cid);
        bnep_test::stop();
        ZB_Dispatch_SetClockForTesting(nullptr);
    }
    // Write confirmations (and timers) that are due.
    void advance(uint64_t ms) {
        // Moves time in one jump and then alternates confirmations with dispatching, because a
        // confirmation can queue work that writes again. Four rounds let such chains settle.
        // advance(0) moves no time and only completes pending writes.
        gNowMs += ms;
        for (int i = 0; i < 4; ++i) {
            for (uint16_t cid : cids_) bnep_test::drain(cid);
            ZB_Dispatch_Run();
        }
    }
    void nap(uint32_t deliverAll) {
        ASSERT_EQ(ZB_PAN_SetUpRoleForTesting(PAN_ROLE_NAP, nullptr, netFilterInd, &kPassAllTypes, multicastFilterInd,
                                             &kPassAllGroups, deliverAll),
                  ZB_OK);
    }
    // `peer` indexes both kPeers and cids_, so an address always goes with its own channel. A
    // `d2d` of 1 marks a device-to-device link, the kind the idle check watches. Returns the BNEP
    // handle, 0 on failure.
    uint16_t open(uint32_t role, int peer, uint8_t d2d = 0) {
        return ZB_PAN_OpenForTesting(role, kPeers[peer], cids_[peer], d2d, &kHost);
    }
    void fromPeer(int peer, const Bytes& ethernet) {
        // As a general Ethernet BNEP frame.
        Bytes b = {0x00};
        // The type byte 0x00 is followed by the whole Ethernet frame with both addresses, so a
        // 42-byte frame arrives as 43 bytes.
        b.insert(b.end(), ethernet.begin(), ethernet.end());
        ZB_BNEP_ReceiveForTesting(cids_[peer], b.data(), uint16_t(b.size()));
    }
    // The unused bool only selects this overload. The bytes go in as they stand, which is what
    // control messages need.
    void fromPeer(int peer, const Bytes& raw, bool) { ZB_BNEP_ReceiveForTesting(cids_[peer], raw.data(), uint16_t(raw.size())); }
    // Keeps the order of the writes and any repeats, so comparing with {a, b} also proves that
    // each peer was written to once and in that order.
    std::vector<uint16_t> writtenTo() const {
        std::vector<uint16_t> handles;
        for (const Written& w : gWritten) handles.push_back(w.handle);
        return handles;
    }
    int count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : gEvents) n += e == event;
        return n;
    }

    static constexpr const uint8_t* kPeers[3] = {kPeer, kPeer2, kPeer3};
    uint16_t cids_[3] = {};
    Bytes hostFrame_; // a frame from the host stays the caller's until it is resumed
    // Callers pass temporaries, so the frame is parked in hostFrame_, where its address stays
    // valid after this returns. The next send() overwrites it; call advance() first if a peer may
    // still be writing the previous frame.
    ZB_STATUS send(const Bytes& f) {
        hostFrame_ = f;
        return gSend(hostFrame_.data(), uint16_t(hostFrame_.size()));
    }
};

TEST(PanFilter, DecisionsFollowTheCurrentLists) {
    // One range, inclusive at both ends: 0x0800 and 0x0806 pass, and so does everything between
    // them.
    const BNEP_NET_TYPE_RANGE ipv4AndArp[] = {{0x0800, 0x0806}};
    const BNEP_MULTICAST_RANGE broadcastOnly[] = {{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
    const BNEP_MULTICAST_RANGE ipv4Groups[] = {{{0x01, 0x00, 0x5E, 0, 0, 0}, {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFF}}};
    // The lists with count 0 still point at real ranges. That separates "a list that allows
    // nothing" from a null list, which means no filter at all.
    const PAN_FILTER_LIST net = {ipv4AndArp, 1}, netNone = {ipv4AndArp, 0};
    const PAN_FILTER_LIST bcast = {broadcastOnly, 1}, groups = {ipv4Groups, 1}, groupsNone = {ipv4Groups, 0};
    const uint8_t unicast[6] = {0x00, 0x1B, 0xDC, 0, 0, 1};
    const uint8_t mdns[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    // The mDNS group 01:00:5E:00:00:FB lies between 01:00:5E:00:00:00 and 01:00:5E:7F:FF:FF, while
    // broadcast lies above that range. The last row shows that both lists must agree: the group is
    // covered, but 0x86DD is beyond 0x0806.
    struct Case {
        const char* what;
        const uint8_t* destination;
        uint16_t type;
        const PAN_FILTER_LIST* net;
        const PAN_FILTER_LIST* multicast;
        bool passes;
    } cases[] = {
        {"no lists", unicast, 0x86DD, nullptr, nullptr, true},
        {"IPv4 inside the range", unicast, 0x0800, &net, nullptr, true},
        {"ARP at the range's end", unicast, 0x0806, &net, nullptr, true},
        {"IPv6 outside it", unicast, 0x86DD, &net, nullptr, false},
        {"a net type list of count 0 stops all", unicast, 0x0800, &netNone, nullptr, false},
        {"broadcast covered", kBroadcast, 0x0806, nullptr, &bcast, true},
        {"broadcast not covered", kBroadcast, 0x0806, nullptr, &groups, false},
        {"a group inside the range", mdns, 0x0800, nullptr, &groups, true},
        {"a multicast list of count 0 stops every group", mdns, 0x0800, nullptr, &groupsNone, false},
        {"unicast ignores the multicast list", unicast, 0x0800, nullptr, &groupsNone, true},
        {"both lists: group covered, type not", kBroadcast, 0x86DD, &net, &bcast, false},
    };
    for (const Case& c : cases) EXPECT_EQ(PAN_FilterPasses(c.destination, c.type, c.net, c.multicast), c.passes) << c.what;
}

// NAP with peers A and B: what goes where.
TEST_F(Pan, TheNapSwitchesFramesBetweenItsPeersAndTheHost) {
    for (uint32_t deliverAll : {0u, 1u}) {
        SCOPED_TRACE("deliver-all " + std::to_string(deliverAll));
        // The second pass needs a NAP registered with the other deliver-all value, so both layers
        // are cleared first. The channels made in SetUp stay and are used again.
        ZB_PAN_Shutdown();
        ZB_BNEP_Shutdown();
        nap(deliverAll);
        const uint16_t a = open(PAN_ROLE_NAP, 0), b = open(PAN_ROLE_NAP, 1);
        ASSERT_NE(a, 0);
        ASSERT_NE(b, 0);
        EXPECT_EQ(count("open"), 2) << "each activation opens the one host interface";
        gEvents.clear();

        gWritten.clear();
        gHost.clear();
        fromPeer(0, frame(kBroadcast, kPeer, 0x0806));
        EXPECT_EQ(gHost.size(), 1u) << "a broadcast goes up";
        EXPECT_EQ(writtenTo(), (std::vector<uint16_t>{b})) << "and to B, not back to A";
        // Confirms B's write. Without this B would still be busy and would miss the next frame,
        // and the checks below would fail for the wrong reason.
        advance(0);

        gWritten.clear();
        gHost.clear();
        fromPeer(0, frame(kPeer2, kPeer, 0x0800));
        EXPECT_EQ(writtenTo(), (std::vector<uint16_t>{b}));
        // The flag doubles as the expected count: 0 frames without deliver-all, 1 with it.
        EXPECT_EQ(gHost.size(), deliverAll) << "a unicast between peers reaches the host only with deliver-all";
        advance(0);

        gWritten.clear();
        gHost.clear();
        fromPeer(0, frame(kLocal, kPeer, 0x0800));
        EXPECT_EQ(gHost.size(), 1u) << "to the local address";
        EXPECT_TRUE(gWritten.empty());
        advance(0);

        // From the host: a unicast only to its peer, a broadcast to both and
        // the resume after both confirmed.
        gWritten.clear();
        ASSERT_EQ(send(frame(kPeer, kX, 0x0800)), ZB_OK);
        EXPECT_EQ(writtenTo(), (std::vector<uint16_t>{a}));
        advance(0);
        // gEvents was last cleared before the three frames from A, so a total of 1 also shows that
        // confirming frames between peers does not resume the host.
        EXPECT_EQ(count("resume"), 1);
        gWritten.clear();
        gEvents.clear();
        ASSERT_EQ(send(frame(kBroadcast, kX, 0x0806)), ZB_OK);
        EXPECT_EQ(writtenTo(), (std::vector<uint16_t>{a, b}));
        EXPECT_EQ(count("resume"), 0) << "not before the confirmations";
        advance(0);
        EXPECT_EQ(count("resume"), 1);
    }
}

TEST_F(Pan, APeerStillWritingMissesTheNextFrameAndClosingItFinishesTheFrame) {
    nap(1);
    const uint16_t a = open(PAN_ROLE_NAP, 0), b = open(PAN_ROLE_NAP, 1);
    // B is busy with a frame from A.
    fromPeer(0, frame(kPeer2, kPeer, 0x0800));
    // There is deliberately no advance() before this, so B's write is still unconfirmed when the
    // host sends.
    gWritten.clear();
    gEvents.clear();
    ASSERT_EQ(send(frame(kBroadcast, kX, 0x0806)), ZB_OK);
    EXPECT_EQ(writtenTo(), (std::vector<uint16_t>{a})) << "no backlog for B";
    advance(0);
    // The same advance() confirms B's frame from A as well, yet the host is resumed only once, for
    // its own frame.
    EXPECT_EQ(count("resume"), 1);

    // A frame from the host to both; B goes before confirming.
    gWritten.clear();
    gEvents.clear();
    ASSERT_EQ(send(frame(kBroadcast, kX, 0x0806)), ZB_OK);
    ASSERT_EQ(writtenTo(), (std::vector<uint16_t>{a, b}));
    // B leaves with its write outstanding. That write has to count as finished, or the host would
    // wait for a confirmation that can no longer come. A's share remains, so the resume must not
    // happen yet either.
    ZB_BNEP_ChannelClosedForTesting(cids_[1], ZB_STATUS(700 + 0x13));
    EXPECT_EQ(count("resume"), 0) << "A still writes it";
    EXPECT_EQ(count("close"), 1) << "B's activation released";
    advance(0);
    EXPECT_EQ(count("resume"), 1) << "finished when A confirmed";
}

TEST_F(Pan, HostFramesNobodyTakesAreRefusedOrResumedAtOnce) {
    nap(1);
    // No connection at all.
    uint8_t broadcast[64];
    std::memcpy(broadcast, frame(kBroadcast, kX, 0x0806).data(), 42);
    // Calls the role's entry directly because no connection has opened yet and gSend is still
    // null. The 42 bytes are a 14-byte header and 28 of payload.
    EXPECT_EQ(PAN_GN_SendFromHost(broadcast, 42), ZB_STATUS_NOT_CONNECTED);
    EXPECT_EQ(PAN_GN_SendFromHost(broadcast, 13), ZB_STATUS_NOT_CONNECTED) << "no record: 122 first";
    const uint16_t a = open(PAN_ROLE_NAP, 0);
    // The same 13-byte call as above: with a connection present it gets past that check and fails
    // on length, one byte short of the 14-byte header.
    EXPECT_EQ(PAN_GN_SendFromHost(broadcast, 13), ZB_STATUS_INVALID_PARAMETERS) << "shorter than a header";
    // The peer filters everything but IPv4: an IPv6 frame is taken by nobody.
    fromPeer(0, {0x01, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x00}, true);
    advance(0);
    gWritten.clear();
    gEvents.clear();
    // A frame that every peer filters is still accepted with ZB_OK, so the host is owed a resume.
    // No advance() follows, which proves the resume came from within the send itself.
    ASSERT_EQ(send(frame(kPeer, kX, 0x86DD)), ZB_OK);
    EXPECT_TRUE(gWritten.empty());
    EXPECT_EQ(count("resume"), 1) << "resumed at once";
    (void)a;
}

// A peer's net type filter on a NAP connection, and the answers.
TEST_F(Pan, APeersNetTypeFilterDecidesWhatIsForwardedToIt) {
    nap(1);
    const uint16_t a = open(PAN_ROLE_NAP, 0);
    // A control message asking for a net type filter: four bytes of list, holding the single range
    // 0x0800 to 0x0806.
    const Bytes request = {0x01, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x06};
    fromPeer(0, request, true);
    advance(0);
    EXPECT_EQ(gEvents.back(), "net-filter " + std::to_string(a) + " 1");
    ASSERT_FALSE(gWritten.empty());
    EXPECT_EQ(gWritten.back().frame, (Bytes{0x01, 0x04, 0x00, 0x00})) << "accepted";

    // One type outside the range and one at each end of it. send() answers ZB_OK in all three
    // cases, so only gWritten tells whether the peer got the frame.
    struct Case {
        uint16_t type;
        bool forwarded;
    } cases[] = {{0x86DD, false}, {0x0806, true}, {0x0800, true}};
    for (const Case& c : cases) {
        gWritten.clear();
        ASSERT_EQ(send(frame(kPeer, kX, c.type)), ZB_OK);
        advance(0);
        EXPECT_EQ(gWritten.size(), c.forwarded ? 1u : 0u) << std::hex << c.type;
    }

    // Refused with 2024: code 0x0004, and the filter stays.
    gAnswer = Answer::Refuse;
    gWritten.clear();
    fromPeer(0, {0x01, 0x03, 0x00, 0x04, 0x86, 0xDD, 0x86, 0xDD}, true);
    advance(0);
    ASSERT_EQ(gWritten.size(), 1u);
    // The refusal status 2024 goes out as code 4, its offset from 2020.
    EXPECT_EQ(gWritten[0].frame, (Bytes{0x01, 0x04, 0x00, 0x04}));
    gWritten.clear();
    // The refused list would have let 0x86DD through, so silence here means the earlier 0x0800 to
    // 0x0806 range is still in force.
    ASSERT_EQ(send(frame(kPeer, kX, 0x86DD)), ZB_OK);
    advance(0);
    EXPECT_TRUE(gWritten.empty()) << "the refused list did not replace the filter";

    // An empty list puts the default back once accepted.
    gAnswer = Answer::Accept;
    gWritten.clear();
    fromPeer(0, {0x01, 0x03, 0x00, 0x00}, true);
    advance(0);
    ASSERT_EQ(gWritten.size(), 1u);
    EXPECT_EQ(gWritten[0].frame, (Bytes{0x01, 0x04, 0x00, 0x00}));
    // A request without ranges is a reset, unlike a stored list of count 0, which stops
    // everything. The default from nap() passes all types, so 0x86DD goes out again.
    gWritten.clear();
    ASSERT_EQ(send(frame(kPeer, kX, 0x86DD)), ZB_OK);
    advance(0);
    EXPECT_EQ(gWritten.size(), 1u);

    // An answer the application gives later, for a handle nobody has.
    EXPECT_EQ(ZB_PAN_NetFilterResponse(6, ZB_OK), ZB_STATUS_NOT_CONNECTED);
}

TEST_F(Pan, AMulticastFilterDecidesWhichGroupFramesAPeerGets) {
    nap(1);
    open(PAN_ROLE_NAP, 0);
    // Only IPv4 multicast groups.
    fromPeer(0, {0x01, 0x05, 0x00, 0x0C, 0x01, 0x00, 0x5E, 0, 0, 0, 0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFF}, true);
    // The list is 12 bytes long: one range made of two six-byte addresses.
    advance(0);
    const uint8_t mdns[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    struct Case {
        const uint8_t* destination;
        bool forwarded;
    } cases[] = {{kBroadcast, false}, {mdns, true}, {kPeer, true}};
    // The type is 0x0800 throughout and the net type default passes it, so the multicast list
    // alone decides. The frame to kPeer is unicast and goes out although its address is outside
    // the range.
    for (const Case& c : cases) {
        gWritten.clear();
        ASSERT_EQ(send(frame(c.destination, kX, 0x0800)), ZB_OK);
        advance(0);
        EXPECT_EQ(gWritten.size(), c.forwarded ? 1u : 0u);
    }
}

TEST_F(Pan, WithoutAnApplicationIndicationThePeerGetsCode1) {
    // With both indications null there is nobody to ask, so PAN itself has to answer the peer; a
    // request left unanswered would fail the count of two replies below.
    ASSERT_EQ(ZB_PAN_SetUpRoleForTesting(PAN_ROLE_NAP, nullptr, nullptr, &kPassAllTypes, nullptr, &kPassAllGroups, 1),
              ZB_OK);
    open(PAN_ROLE_NAP, 0);
    fromPeer(0, {0x01, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x06}, true);
    advance(0);
    // Even an empty list, which would only restore the default, is refused with code 1.
    fromPeer(0, {0x01, 0x05, 0x00, 0x00}, true);
    advance(0);
    ASSERT_EQ(gWritten.size(), 2u);
    EXPECT_EQ(gWritten[0].frame, (Bytes{0x01, 0x04, 0x00, 0x01}));
    EXPECT_EQ(gWritten[1].frame, (Bytes{0x01, 0x06, 0x00, 0x01}));
    gWritten.clear();
    // 0x86DD is outside the range the peer asked for, so its arrival shows that the refused
    // request left the default in place.
    ASSERT_EQ(send(frame(kPeer, kX, 0x86DD)), ZB_OK);
    advance(0);
    EXPECT_EQ(gWritten.size(), 1u) << "no pending list was applied";
}

// The user role: a unicast from the host reaches only the peer it learned
// the address from.
TEST_F(Pan, TheUserSendsUnicastsOnlyToThePeerThatLearnedTheAddress) {
    ASSERT_EQ(ZB_PAN_SetUpRoleForTesting(PAN_ROLE_PANU, nullptr, netFilterInd, &kPassAllTypes, multicastFilterInd,
                                         &kPassAllGroups, 0),
              ZB_OK);
    const uint16_t a = open(PAN_ROLE_PANU, 0), b = open(PAN_ROLE_PANU, 1);
    // The source is kX, not the peer's own address: A speaks for a device behind it. The user role
    // remembers that kX is reached through A.
    fromPeer(0, frame(kLocal, kX, 0x0800));
    EXPECT_EQ(gHost.size(), 1u);
    gWritten.clear();
    EXPECT_EQ(send(frame(kX, kHostMac, 0x0800)), ZB_OK);
    EXPECT_EQ(writtenTo(), (std::vector<uint16_t>{a}));
    advance(0);
    // Unlike the NAP, which accepts a frame nobody takes and resumes the host, the user role
    // reports the failure through the return value.
    EXPECT_EQ(send(frame(kY, kHostMac, 0x0800)), ZB_STATUS_NOT_CONNECTED) << "nobody learned Y";
    gWritten.clear();
    gEvents.clear();
    EXPECT_EQ(send(frame(kBroadcast, kHostMac, 0x0806)), ZB_OK);
    EXPECT_EQ(writtenTo(), (std::vector<uint16_t>{a, b}));
    advance(0);
    EXPECT_EQ(count("resume"), 1) << "once, after both";

    // The user's own net type filter.
    fromPeer(1, {0x01, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x06}, true);
    advance(0);
    // Only B asked for this filter and A's default still passes 0x86DD, yet the send reports the
    // frame as filtered out.
    EXPECT_EQ(send(frame(kBroadcast, kHostMac, 0x86DD)), ZB_BNEP_PACKET_FILTERED_OUT);
}

TEST_F(Pan, TheUserResumesTheHostOnceAfterTheLastOfThreeWrites) {
    // Null default lists mean no filtering, so the broadcast must reach all three peers.
    ASSERT_EQ(ZB_PAN_SetUpRoleForTesting(PAN_ROLE_PANU, nullptr, nullptr, nullptr, nullptr, nullptr, 0), ZB_OK);
    open(PAN_ROLE_PANU, 0);
    open(PAN_ROLE_PANU, 1);
    open(PAN_ROLE_PANU, 2);
    gEvents.clear();
    // Three writes are outstanding for one host frame. The host may reuse its buffer only after
    // the last confirmation, so a resume per peer would be wrong.
    EXPECT_EQ(send(frame(kBroadcast, kHostMac, 0x0806)), ZB_OK);
    EXPECT_EQ(gWritten.size(), 3u);
    advance(0);
    EXPECT_EQ(count("resume"), 1);
    EXPECT_EQ(PANU_SendFromHost(hostFrame_.data(), 13), ZB_STATUS_INVALID_PARAMETERS);
}

// A device-to-device link without unicast traffic is closed by the second
// idle check; one unicast frame a period keeps it open; a link to a NAP has
// no idle check.
TEST_F(Pan, IdleDeviceToDeviceLinksAreClosedByTheSecondCheck) {
    ASSERT_EQ(ZB_PAN_SetUpRoleForTesting(PAN_ROLE_PANU, nullptr, nullptr, nullptr, nullptr, nullptr, 0), ZB_OK);
    const uint16_t idle = open(PAN_ROLE_PANU, 0, 1);
    const uint16_t busy = open(PAN_ROLE_PANU, 1, 1);
    const uint16_t toNap = open(PAN_ROLE_PANU, 2, 0);
    // One idle period is 120000 ms. Only `busy` receives a unicast in each; `idle` gets nothing
    // and `toNap` shows that silence alone does not close a link opened with d2d 0.
    for (int period = 0; period < 3; ++period) {
        fromPeer(1, frame(kLocal, kPeer2, 0x0800));
        advance(120000);
    }
    // A link closed by the check reads 4 until its channel reports the close; one still open reads
    // 3.
    EXPECT_EQ(ZB_PAN_GetStateForTesting(PAN_ROLE_PANU, idle), 4u) << "closed by the second check";
    EXPECT_EQ(ZB_PAN_GetStateForTesting(PAN_ROLE_PANU, busy), 3u);
    EXPECT_EQ(ZB_PAN_GetStateForTesting(PAN_ROLE_PANU, toNap), 3u);
    gEvents.clear();
    ZB_BNEP_ChannelClosedForTesting(cids_[0], ZB_OK);
    // Compares the whole event list, so the host interface must be closed before the application
    // hears of the disconnect, and each must happen exactly once.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"close", "disconnect " + std::to_string(idle) + " 0"}));
    advance(240000);
    EXPECT_EQ(ZB_PAN_GetStateForTesting(PAN_ROLE_PANU, busy), 4u) << "quiet for two periods";
    EXPECT_EQ(ZB_PAN_GetStateForTesting(PAN_ROLE_PANU, toNap), 3u);
}

// A link the check closes may end at once (its channel already gone), which
// moves the records behind it up during the check: the next link is still
// checked, keeps its activity, and the checks go on.
TEST_F(Pan, ALinkClosedAtOnceByTheIdleCheckLeavesTheOthersChecked) {
    ASSERT_EQ(ZB_PAN_SetUpRoleForTesting(PAN_ROLE_PANU, nullptr, nullptr, nullptr, nullptr, nullptr, 0), ZB_OK);
    // Opened before `busy` so that its record comes first and its removal moves the other one
    // while the check is walking the records. Channel 0 stands for no channel, so there is no
    // close to wait for.
    const uint16_t gone = ZB_PAN_OpenForTesting(PAN_ROLE_PANU, kPeer, 0, 1, &kHost); // no channel: closes at once
    ASSERT_NE(gone, 0);
    const uint16_t busy = open(PAN_ROLE_PANU, 1, 1);
    for (int period = 0; period < 2; ++period) {
        fromPeer(1, frame(kLocal, kPeer2, 0x0800));
        advance(120000);
    }
    // State 0 rather than 4: the record is already gone, because no channel had to report back.
    EXPECT_EQ(ZB_PAN_GetStateForTesting(PAN_ROLE_PANU, gone), 0u) << "closed by the second check";
    EXPECT_EQ(count("disconnect " + std::to_string(gone) + " 0"), 1);
    // Would fail if the moved record lost the activity noted for this period.
    EXPECT_EQ(ZB_PAN_GetStateForTesting(PAN_ROLE_PANU, busy), 3u) << "its unicast kept it open";
    // Two silent periods of 120000 ms. Closing now proves that the timer survived the removal and
    // that the moved record is still being checked.
    advance(240000);
    EXPECT_EQ(ZB_PAN_GetStateForTesting(PAN_ROLE_PANU, busy), 4u) << "quiet for two periods";
}

} // namespace
