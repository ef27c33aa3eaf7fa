// The LE L2CAP channel manager against the stack's PSM registry and its LE
// credit-based channels over HCI's fake transport: publication results, PSM
// choice, credit defaults, the channel size rule, channels opened and
// accepted as sockets with bytes both ways, unpublishing and sessions that
// go with channels open, and power cycles. The test plays the peer on the
// LE signalling channel.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/pipes/pipe_platform.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/server/pipes/tests/pipe_test_support.h"
#include "bluetooth/stack/companion/tests/cl_fixture.h"
#include "bluetooth/stack/le/le_stack.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using cl_test::Bytes;
using cl_test::get16;

// Exercises the process-wide channel manager as up to two client sessions and, where a link is up,
// as the remote peer too. A ChannelSink keeps the manager's answers in the order they came, and
// its address also serves as the session pointer. Requests on a link go through onQueue; the
// peer's side is built by hand as signalling commands and fed in with peerSays, which waits for
// the resulting work so that the checks can follow directly. Since the manager is a singleton,
// teardown removes both sessions and stops it, or its records would reach the next test.
struct ChannelSink : L2capChannelEventSink {
    // Keeps the arguments of an opening that the plain result list leaves out; both lists grow
    // together, so the same index means the same answer.
    struct Opened {
        std::array<uint8_t, 16> device;
        int32_t result;
        uint16_t psm, cid;
        int socket;
    };
    std::vector<std::pair<uint16_t, int32_t>> published, unpublished;
    std::vector<int32_t> opened, closed;
    std::vector<Opened> openings;
    void channelPublished(uint16_t psm, int32_t result) override { published.emplace_back(psm, result); }
    void channelUnpublished(uint16_t psm, int32_t result) override { unpublished.emplace_back(psm, result); }
    void channelOpenedWithSocket(const std::array<uint8_t, 16>& device, int32_t result, uint16_t psm, uint16_t cid,
                                 int socket) override {
        opened.push_back(result);
        openings.push_back({device, result, psm, cid, socket});
    }
    // The interface's other way to deliver a channel; these tests look at sockets, so it records
    // nothing.
    void channelOpenedWithChannel(const std::array<uint8_t, 16>&, int32_t, uint16_t, uint16_t,
                                  const std::array<uint8_t, 16>&) override {}
    void channelClosed(const std::array<uint8_t, 16>&, int32_t result, uint16_t, uint16_t) override {
        closed.push_back(result);
    }
};

class LeL2capChannelManagerTest : public cl_test::ClFixture {
protected:
    // The sessions go first and the manager stops next, while the fixture's stack is still there
    // for it to call.
    void TearDown() override {
        manager_->removeSession(&a_);
        manager_->removeSession(&b_);
        manager_->stackWillStop();
        ClFixture::TearDown();
    }
    // The last argument packs two values: initial credits in the low 16 bits and the delta in the
    // high 16, so 5u << 16 means no initial credits and a delta of 5.
    void publish(ChannelSink& sink, uint16_t psm, uint32_t credits = 0) {
        manager_->publish(&sink, &sink, 1, psm, false, 0, 0, credits);
    }
    // Asks the stack's registry and not the manager, so a test can tell a PSM that is really
    // registered from one the manager merely has on record.
    static bool registered(uint16_t psm) {
        StackLockGuard stack;
        return ZB_L2CAP_FindPsm(psm, true) != nullptr;
    }
    L2CAPChannelManager* manager_ = L2CAPChannelManager::instance();
    ChannelSink a_, b_;
};

using Answers = std::vector<std::pair<uint16_t, int32_t>>;

// stackDidStart is not called here, so the request is answered at once and nothing reaches the
// registry.
TEST_F(LeL2capChannelManagerTest, PublishingBeforeTheStackStartsAnswers111) {
    publish(a_, 0x80);
    EXPECT_EQ(a_.published, (Answers{{0x80, 111}}));
    EXPECT_FALSE(registered(0x80));
}

TEST_F(LeL2capChannelManagerTest, PublicationResults) {
    manager_->stackDidStart();
    publish(a_, 0);    // the lowest free PSM from 0xC0
    publish(a_, 0x80);
    publish(b_, 0x80); // held by another session: the stack refuses it
    publish(b_, 0x100); // not an LE PSM
    EXPECT_EQ(a_.published, (Answers{{0xC0, 0}, {0x80, 0}}));
    EXPECT_EQ(b_.published, (Answers{{0x80, L2CAPChannelManager::kPsmTaken}, {0x100, L2CAPChannelManager::kInvalidPsm}}));
    EXPECT_TRUE(registered(0xC0));
    // The same session asks for its PSM again. Unlike the refusal b_ got, this costs a_ its whole
    // record, so 0xC0 is gone too although the request did not name it.
    publish(a_, 0x80);
    EXPECT_EQ(a_.published.back(), std::make_pair(uint16_t(0x80), L2CAPChannelManager::kAlreadyPublished));
    EXPECT_FALSE(manager_->publicationOf(&a_, 0xC0)) << "103 discards the session's record";
}

TEST_F(LeL2capChannelManagerTest, TheLogsNameTheClientSession) {
    AppSessionRegistration registration;
    registration.pid = 1;
    registration.name = "com.example.channels";
    int32_t power = 0;
    bool restricted = false;
    // A real registered session instead of a sink's address, because the log line takes the
    // client's name from the registration.
    void* session = AppManager::instance()->registerSession(registration, &power, &restricted);
    ASSERT_NE(session, nullptr);
    // Set before the publications, so that earlier output in the shared log file cannot satisfy
    // the checks.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    manager_->stackDidStart();
    manager_->publish(session, &a_, 1, 0x84, false, 0, 0, 0);
    manager_->publish(session, &a_, 1, 0x84, false, 0, 0, 0);
    // The log is searched now but checked at the end, so the session is cleaned up whatever the
    // result.
    const bool registering = log.has("Registering L2CAP Channel with PSM 0x0084 for session \"com.example.channels\"");
    const bool refused = log.has("Failed to register L2CAP Channel with PSM 0x0084 as it is already registered by "
                                 "session \"com.example.channels\"");
    // The channel manager lets go of the session before it is unregistered, as it knows the
    // session by this pointer.
    manager_->removeSession(session);
    AppManager::instance()->unregisterSession(session, 0);
    EXPECT_EQ(a_.published, (Answers{{0x84, 0}, {0x84, L2CAPChannelManager::kAlreadyPublished}}));
    EXPECT_TRUE(registering) << log.text();
    EXPECT_TRUE(refused) << log.text();
}

TEST_F(LeL2capChannelManagerTest, RunningOutOfPsmsAnswers1102) {
    manager_->stackDidStart();
    // PSMs are handed out in order until the dynamic range or the stack's
    // registry is used up; then every further publication answers 1102.
    uint16_t next = 0xC0;
    // Stops at the first refusal; 64 merely bounds the loop should none come.
    for (int i = 0; i < 64 && (a_.published.empty() || a_.published.back().second == 0); ++i) {
        publish(a_, 0);
        // Successes must count up without gaps from 0xC0, which shows that the lowest free PSM is
        // chosen.
        if (a_.published.back().second == 0) EXPECT_EQ(a_.published.back().first, next++);
    }
    // At least one PSM was handed out, so the refusal below comes from running out and not from a
    // manager that never worked.
    ASSERT_GT(next, 0xC0);
    EXPECT_EQ(a_.published.back().second, L2CAPChannelManager::kNoResources);
    // Another session is refused as well: the PSMs are shared, not counted per session.
    publish(b_, 0);
    ASSERT_EQ(b_.published.size(), 1u);
    EXPECT_EQ(b_.published[0].second, L2CAPChannelManager::kNoResources);
}

TEST_F(LeL2capChannelManagerTest, CreditAndSizeDefaults) {
    // The full credit default applies only when both values are 0. With a delta given, 0 credits
    // stay 0, which lets a client hold the peer back until the channel is open; a missing delta
    // becomes 30000 in either case.
    struct Case {
        uint16_t credits, delta, wantCredits, wantDelta;
    } cases[] = {{0, 0, 65535, 30000}, {0, 5, 0, 5}, {10, 0, 10, 30000}, {7, 3, 7, 3}};
    for (const Case& c : cases) {
        uint16_t credits = c.credits, delta = c.delta;
        L2CAPChannelManager::applyCreditDefaults(&credits, &delta);
        EXPECT_EQ(credits, c.wantCredits) << c.credits << "/" << c.delta;
        EXPECT_EQ(delta, c.wantDelta) << c.credits << "/" << c.delta;
    }
    manager_->stackDidStart();
    publish(a_, 0x81);
    const auto p = manager_->publicationOf(&a_, 0x81);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->inMtu, 1024);
    EXPECT_EQ(p->inMps, 1024);
    // The defaults in packed form: 65535 credits in the low half, a delta of 30000 in the high
    // half.
    EXPECT_EQ(p->credits, 65535u | 30000u << 16);
}

TEST_F(LeL2capChannelManagerTest, UnpublishAndAPowerCycleRegistersPublishedPsmsAgain) {
    manager_->stackDidStart();
    publish(a_, 0x82);
    publish(a_, 0x83);
    // 0x82 stays published, so the power cycle below has something to restore.
    manager_->unpublish(&a_, 0x83);
    EXPECT_EQ(a_.unpublished, (Answers{{0x83, 0}}));
    EXPECT_FALSE(registered(0x83));
    manager_->unpublish(&b_, 0x83);
    EXPECT_TRUE(b_.unpublished.empty()) << "a session without publications gets no answer";

    manager_->stackWillStop();
    // A publication while stopped is refused but leaves the session's record alone: 0x82 is still
    // there after the restart.
    publish(a_, 0x84);
    EXPECT_EQ(a_.published.back(), std::make_pair(uint16_t(0x84), kL2capNotStarted));
    {
        // The stack's registry does not survive its stop.
        StackLockGuard stack;
        // stackWillStop tells only the manager, and the fixture's stack keeps running. The entry
        // is removed by hand, so that finding it later proves that the manager registered it
        // again.
        ASSERT_EQ(LE_L2CAP_Deregister(0x82), ZB_OK);
    }
    manager_->stackDidStart();
    EXPECT_TRUE(registered(0x82));
    EXPECT_TRUE(manager_->publicationOf(&a_, 0x82));
}

TEST_F(LeL2capChannelManagerTest, OpeningWithoutAnLeLinkAnswers1104) {
    manager_->stackDidStart();
    // No link was brought up, so the device has no connection and the answer comes without any
    // signalling.
    manager_->connect(&a_, &a_, 1, 0x80, 0, 0, 0, 0, std::array<uint8_t, 16>{1});
    EXPECT_EQ(a_.opened, std::vector<int32_t>{L2CAPChannelManager::kNotReachable});
    EXPECT_EQ(a_.openings[0].socket, -1) << "a failure carries no socket";
    // A session without any record is not answered; one with a record but
    // no open channel to the device hears 1104.
    manager_->disconnect(&a_, &a_, 0x80, std::array<uint8_t, 16>{1});
    EXPECT_TRUE(a_.closed.empty());
    // Gives the session a record, the one difference between the unanswered disconnect above and
    // the answered one below.
    publish(a_, 0x85);
    manager_->disconnect(&a_, &a_, 0x80, std::array<uint8_t, 16>{1});
    EXPECT_EQ(a_.closed, std::vector<int32_t>{L2CAPChannelManager::kNotReachable});
}

TEST(LeL2capChannelSizes, TheEventMtuGivesTheChannelSizeAndCutsThePeersMtu) {
    // The expected sizes follow one rule: the smallest whole number of events strictly above 1024,
    // at most 2048. For 247, four events give 988, so it takes five, 1235; for 27 it takes 38,
    // 1026. That is also why 1 gives 1025 and 1024 gives 2048.
    struct Case {
        uint16_t eventMtu, size;
    } sizes[] = {
        {251, 1255},  // a central link whose event carries 255 bytes
        {1024, 2048}, // a peripheral link
        {247, 1235}, {27, 1026}, {1, 1025},
        {1502, 1502}, // one event above 1024
        {2506, 2048}, // more than an LE channel takes
        {0, 0},       // no live link: nothing to go by
    };
    for (const Case& c : sizes) EXPECT_EQ(L2CAPChannelManager::channelSizeFor(c.eventMtu), c.size) << c.eventMtu;
    // The peer's MTU is rounded down to whole events: 1000 holds four of 247, 988, but three of
    // 251, 753. An MTU smaller than one event, or an event size of 0, leaves it as it is.
    struct Cut {
        uint16_t outMtu, eventMtu, want;
    } cuts[] = {{1000, 247, 988}, {1000, 251, 753}, {200, 247, 200}, {247, 247, 247}, {1000, 0, 1000}};
    for (const Cut& c : cuts)
        EXPECT_EQ(L2CAPChannelManager::eventAlignedOutMtu(c.outMtu, c.eventMtu), c.want) << c.outMtu << "/" << c.eventMtu;
}

const std::array<uint8_t, 16> kDevice = {0xD1, 0xD2, 0xD3, 0xD4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
// The channel number the simulated peer gives to its own end. Frames sent to the peer carry it,
// while the local number is read from the stack's signalling.
constexpr uint16_t kPeerCid = 0x0060;

// Channels on one LE link whose device is kDevice; the manager runs on the
// LE client queue, as the sessions call it.
class LeL2capChannelTest : public LeL2capChannelManagerTest {
protected:
    void SetUp() override {
        LeL2capChannelManagerTest::SetUp();
        {
            // The LE signalling channel the credit-based channels talk on.
            StackLockGuard stack;
            // Has to be in place before a channel is opened, as requests and answers travel over
            // it.
            ASSERT_EQ(LE_SignalMan_Init(), ZB_OK);
        }
        // The functions read link_ at the time of the call, so they can be installed before a test
        // brings its link up. Until then no connection belongs to kDevice.
        manager_->setDeviceLookupForTesting(
            {[this](const std::array<uint8_t, 16>& d) { return d == kDevice ? link_ : nullptr; },
             [this](ZB_HCI_CONNECTION* c) {
                 // Tested for null first, because link_ is null until link() ran and a null
                 // connection would otherwise match it.
                 return c != nullptr && c == link_ ? std::optional<std::array<uint8_t, 16>>(kDevice) : std::nullopt;
             }});
        manager_->stackDidStart();
    }
    // The session is removed on the queue and the posted work run out while the fixture still
    // exists. The lookup is reset last, since the base teardown still uses the manager and the
    // functions hold a pointer to this object.
    void TearDown() override {
        onQueue([&] { manager_->removeSession(&a_); });
        settle();
        LeL2capChannelManagerTest::TearDown();
        manager_->setDeviceLookupForTesting({});
    }
    // Waits for the work, so locals captured by reference stay valid and answers given within it
    // can be checked on return.
    static void onQueue(const std::function<void()>& work) { GetShoalkitQueue()->sync(work); }
    // Runs the work the stack callbacks posted (and what that posted).
    static void settle() {
        // Two rounds, because work posted by the first batch lands behind the first empty item;
        // the pipes' own queue is emptied after that.
        onQueue([] {});
        onQueue([] {});
        PipePlatform::instance()->flushQueueForTesting();
    }
    // A link of `role` (0 central) whose events carry `tx` octets out and
    // `rx` in every `interval` (1.25 ms).
    void link(uint8_t role, uint16_t interval = 8, uint16_t tx = 51, uint16_t rx = 27) {
        // The assertion below leaves only this helper, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        link_ = up(0x0040, role);
        ASSERT_NE(link_, nullptr);
        StackLockGuard stack;
        link_->le.interval = interval;
        link_->le.maxTxOctets = tx;
        link_->le.maxRxOctets = rx;
    }
    // The LE signalling commands sent since the last call.
    std::vector<Bytes> signals() {
        StackLockGuard stack;
        // 0x0005 is the fixed LE signalling channel of L2CAP.
        return onCid(0x0005);
    }
    void peerSays(const Bytes& command) {
        {
            // Released before settle(), because the queued work may need the stack lock and would
            // otherwise never finish.
            StackLockGuard stack;
            LE_SignalMan_Recv(link_, command.data(), uint16_t(command.size()));
        }
        settle();
    }
    static Bytes command(uint8_t code, uint8_t identifier, std::initializer_list<uint16_t> fields) {
        Bytes b = {code, identifier};
        // The length counts bytes, two per field: a command with five fields has a length of 10
        // and is 14 bytes long with its header, the size the tests check for connection requests
        // and responses.
        le_link_test::put16(b, uint16_t(fields.size() * 2));
        for (uint16_t f : fields) le_link_test::put16(b, f);
        return b;
    }
    // The first K-frame of an SDU.
    static Bytes sdu(const std::string& text) {
        Bytes b;
        // An SDU's first frame starts with the length of the whole SDU: "one" becomes 5 bytes, a
        // length of 3 and the text.
        le_link_test::put16(b, uint16_t(text.size()));
        b.insert(b.end(), text.begin(), text.end());
        return b;
    }
    void receive(uint16_t cid, const std::string& text) {
        // Goes in as a frame on the local channel and, unlike peerSays, does not wait for the
        // queue, so a test can let data arrive before earlier work has run.
        const Bytes frame = sdu(text);
        StackLockGuard stack;
        ZB_Sar_RouteFrame(link_, cid, frame.data(), uint16_t(frame.size()));
    }
    // The frames sent to the peer's channel within 20 s, at least `count`.
    std::vector<Bytes> framesToPeer(size_t count) {
        std::vector<Bytes> frames;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Polls because bytes written to a socket reach the stack from another thread. The lock is
        // taken anew in each round, which lets that thread in between. On a timeout fewer frames
        // come back, so callers check the count.
        while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
            StackLockGuard stack;
            for (Bytes& f : onCid(kPeerCid)) frames.push_back(std::move(f));
        }
        return frames;
    }
    // An outgoing channel to kDevice on `psm`, answered by the peer: its cid.
    uint16_t openOutgoing(uint16_t psm, uint16_t peerMtu = 1000) {
        onQueue([&] { manager_->connect(&a_, &a_, 1, psm, 0, 0, 0, 0, kDevice); });
        std::vector<Bytes> sent = signals();
        EXPECT_EQ(sent.size(), 1u);
        // The expectation above does not stop the helper, so a missing or unexpected request
        // returns 0 here, before its bytes are indexed; callers check for a non-zero channel
        // number.
        if (sent.size() != 1 || sent[0].size() != 14 || sent[0][0] != LE_SIGNAL_CONNECT_REQ) return 0;
        request_ = sent[0];
        // Offsets in a connection request: the header takes 4 bytes, then come PSM at 4, source
        // channel at 6, MTU at 8, MPS at 10 and credits at 12.
        const uint16_t cid = get16(sent[0], 6);
        // Repeats the request's identifier, by which the stack matches the answer. The fields are
        // the peer's channel, MTU, MPS, credits and result, where 0 accepts.
        peerSays(command(LE_SIGNAL_CONNECT_RSP, sent[0][1], {kPeerCid, peerMtu, 100, 10, 0}));
        return cid;
    }
    // Failed openings are passed over, so -1 means that no channel with this number was opened.
    int socketOf(uint16_t cid) const {
        for (const auto& o : a_.openings)
            if (o.cid == cid && o.result == 0) return o.socket;
        return -1;
    }
    ZB_HCI_CONNECTION* link_ = nullptr;
    Bytes request_;
};

TEST_F(LeL2capChannelTest, AnOutgoingChannelOnACentralLinkBecomesASocketAndBytesCrossBothWays) {
    ASSERT_NO_FATAL_FAILURE(link(0));
    onQueue([&] { manager_->connect(&a_, &a_, 7, 0x0081, 0, 0, 0, 0, kDevice); });
    std::vector<Bytes> sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 14u);
    EXPECT_EQ(sent[0][0], LE_SIGNAL_CONNECT_REQ);
    const uint16_t cid = get16(sent[0], 6);
    // Five 51-byte events fit the 10 ms interval: 251 bytes a K-frame's
    // header less, five of them above 1024.
    EXPECT_EQ(get16(sent[0], 4), 0x0081);
    EXPECT_EQ(get16(sent[0], 8), 1255) << "MTU";
    EXPECT_EQ(get16(sent[0], 10), 1255) << "MPS";
    EXPECT_EQ(get16(sent[0], 12), 65535) << "credits";
    {
        // The peer's answer and its first data come before the queue made
        // the pipe: the data waits for it.
        StackLockGuard stack;
        // Answer and first data go in under one lock, so queued work that needs the lock cannot
        // get in between them.
        const Bytes rsp = command(LE_SIGNAL_CONNECT_RSP, sent[0][1], {kPeerCid, 1000, 100, 10, 0});
        LE_SignalMan_Recv(link_, rsp.data(), uint16_t(rsp.size()));
        const Bytes first = sdu("one");
        ZB_Sar_RouteFrame(link_, cid, first.data(), uint16_t(first.size()));
        EXPECT_TRUE(manager_->cidPending(cid));
    }
    // Comes before settle(), so this too may arrive before the pipe exists; the read below checks
    // that nothing is lost or reordered.
    receive(cid, "two");
    settle();
    ASSERT_EQ(a_.openings.size(), 1u);
    const auto opened = a_.openings[0];
    EXPECT_EQ(opened.device, kDevice);
    EXPECT_EQ(opened.result, 0);
    EXPECT_EQ(opened.psm, 0x0081);
    EXPECT_EQ(opened.cid, cid);
    ASSERT_GE(opened.socket, 0);
    EXPECT_EQ(pipe_test::readBytes(opened.socket, 6), "onetwo");
    // Data on the finished channel, now that the socket has been handed over.
    receive(cid, "!");
    EXPECT_EQ(pipe_test::readBytes(opened.socket, 1), "!");
    EXPECT_FALSE(manager_->cidPending(cid));
    std::vector<L2CAPChannelManager::ChannelInfo> channels;
    onQueue([&] { channels = manager_->channelsOf(&a_); });
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].state, 1);
    EXPECT_EQ(channels[0].outMtu, 753) << "the peer's 1000 cut to whole events of 251";

    ASSERT_EQ(::write(opened.socket, "back", 4), 4);
    const std::vector<Bytes> frames = framesToPeer(1);
    // One write arrives as one SDU with its length in front, not split or merged.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], sdu("back"));

    // A second channel of this session to the device and PSM is refused.
    onQueue([&] { manager_->connect(&a_, &a_, 7, 0x0081, 0, 0, 0, 0, kDevice); });
    EXPECT_EQ(a_.opened.back(), L2CAPChannelManager::kAlreadyConnected);
    // The refusal is the manager's own: the peer is not asked.
    EXPECT_TRUE(signals().empty());
    std::vector<std::array<uint8_t, 16>> devices;
    onQueue([&] { devices = manager_->getConnectedDevices(); });
    EXPECT_EQ(devices, (std::vector<std::array<uint8_t, 16>>{kDevice}));

    // Closing: the peer confirms, the session hears it and the socket ends.
    onQueue([&] { manager_->disconnect(&a_, &a_, 0x0081, kDevice); });
    sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    // A disconnect request names the receiver's channel first, so the peer's number stands before
    // the local one.
    EXPECT_EQ(sent[0], command(LE_SIGNAL_DISCONNECT_REQ, sent[0][1], {kPeerCid, cid}));
    peerSays(command(LE_SIGNAL_DISCONNECT_RSP, sent[0][1], {kPeerCid, cid}));
    EXPECT_EQ(a_.closed.size(), 1u);
    onQueue([&] { channels = manager_->channelsOf(&a_); });
    EXPECT_TRUE(channels.empty());
    // Closing the channel also removed the pipe behind the socket.
    EXPECT_EQ(PipePlatform::instance()->pipeCount(), 0u);
}

TEST_F(LeL2capChannelTest, AChannelThePeerRefusesAnswersItsResultWithoutASocket) {
    ASSERT_NO_FATAL_FAILURE(link(0));
    onQueue([&] { manager_->connect(&a_, &a_, 1, 0x0082, 0, 0, 0, 0, kDevice); });
    std::vector<Bytes> sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    // A refusal carries zeros in place of the channel parameters; the result in the last field is
    // what counts.
    peerSays(command(LE_SIGNAL_CONNECT_RSP, sent[0][1], {0, 0, 0, 0, LE_L2CAP_RESULT_SPSM_NOT_SUPPORTED}));
    ASSERT_EQ(a_.openings.size(), 1u);
    EXPECT_NE(a_.openings[0].result, 0);
    EXPECT_EQ(a_.openings[0].socket, -1);
    std::vector<L2CAPChannelManager::ChannelInfo> channels;
    onQueue([&] { channels = manager_->channelsOf(&a_); });
    EXPECT_TRUE(channels.empty());
    EXPECT_FALSE(manager_->cidPending(a_.openings[0].cid));
    // The entry is gone: the device can be tried again.
    onQueue([&] { manager_->connect(&a_, &a_, 1, 0x0082, 0, 0, 0, 0, kDevice); });
    EXPECT_EQ(signals().size(), 1u);
}

TEST_F(LeL2capChannelTest, AnAcceptedChannelOnAPeripheralLinkTakes2048AndItsCreditsOnceOpen) {
    ASSERT_NO_FATAL_FAILURE(link(1));
    // No initial credits, a delta of 5.
    onQueue([&] { publish(a_, 0x0083, 5u << 16); });
    ASSERT_EQ(a_.published, (Answers{{0x0083, 0}}));
    // The peer's request: PSM, its channel, MTU 512, MPS 100 and 3 credits.
    peerSays(command(LE_SIGNAL_CONNECT_REQ, 9, {0x0083, kPeerCid, 512, 100, 3}));
    std::vector<Bytes> sent = signals();
    // Two commands answer one request: the acceptance, which grants no credits, and a separate
    // grant once the channel is open.
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].size(), 14u);
    const uint16_t cid = get16(sent[0], 4);
    // The acceptance gives 2048 for both MTU and MPS, as in the size table for a peripheral link,
    // and 0 credits because the publication asked for none at the start.
    EXPECT_EQ(sent[0], command(LE_SIGNAL_CONNECT_RSP, 9, {cid, 2048, 2048, 0, 0}));
    ASSERT_EQ(sent[1].size(), 8u);
    EXPECT_EQ(sent[1][0], LE_SIGNAL_FLOW_CONTROL_CREDIT);
    EXPECT_EQ(get16(sent[1], 4), cid);
    EXPECT_EQ(get16(sent[1], 6), 5) << "one grant of the delta";
    ASSERT_EQ(a_.openings.size(), 1u);
    EXPECT_EQ(a_.openings[0].result, 0);
    EXPECT_EQ(a_.openings[0].psm, 0x0083);
    const int socket = a_.openings[0].socket;
    ASSERT_GE(socket, 0);
    receive(cid, "hello");
    EXPECT_EQ(pipe_test::readBytes(socket, 5), "hello");
    ASSERT_EQ(::write(socket, "yes", 3), 3);
    const std::vector<Bytes> frames = framesToPeer(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], sdu("yes"));
}

TEST_F(LeL2capChannelTest, AnIndicationForADeviceNobodyTracksIsRefused) {
    ASSERT_NO_FATAL_FAILURE(link(1));
    onQueue([&] { publish(a_, 0x0084); });
    // Replaced after the publication, so the PSM itself is fine and the unknown device is the one
    // reason left to refuse. TearDown resets the lookup.
    manager_->setDeviceLookupForTesting(
        {[](const std::array<uint8_t, 16>&) -> ZB_HCI_CONNECTION* { return nullptr; },
         [](ZB_HCI_CONNECTION*) { return std::optional<std::array<uint8_t, 16>>(); }});
    peerSays(command(LE_SIGNAL_CONNECT_REQ, 4, {0x0084, kPeerCid, 512, 100, 3}));
    const std::vector<Bytes> sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 14u);
    EXPECT_EQ(sent[0][0], LE_SIGNAL_CONNECT_RSP);
    // In a connection response the result is the last field, at offset 12, after channel, MTU, MPS
    // and credits.
    EXPECT_NE(get16(sent[0], 12), 0) << "refused, not left waiting";
    EXPECT_TRUE(a_.openings.empty());
}

TEST_F(LeL2capChannelTest, UnpublishingWithAnOpenChannelAnswersOnceItHasClosed) {
    ASSERT_NO_FATAL_FAILURE(link(1));
    onQueue([&] { publish(a_, 0x0085); });
    peerSays(command(LE_SIGNAL_CONNECT_REQ, 2, {0x0085, kPeerCid, 512, 100, 3}));
    std::vector<Bytes> sent = signals();
    ASSERT_FALSE(sent.empty());
    const uint16_t cid = get16(sent[0], 4);
    // Starts the closing of the channel. The answer and the removal from the registry wait until
    // the peer has confirmed.
    onQueue([&] { manager_->unpublish(&a_, 0x0085); });
    EXPECT_TRUE(a_.unpublished.empty());
    EXPECT_TRUE(registered(0x0085));
    // A publication of the PSM meanwhile waits as pending.
    onQueue([&] { publish(a_, 0x0085); });
    EXPECT_EQ(a_.published.back(), std::make_pair(uint16_t(0x0085), L2CAPChannelManager::kDelayed));
    EXPECT_EQ(manager_->pendingPublishCount(), 1u);
    // This one is answered at once, since a publication that is still pending has no channel to
    // wait for.
    onQueue([&] { manager_->unpublish(&a_, 0x0085); }); // takes back the pending one
    EXPECT_EQ(a_.unpublished, (Answers{{0x0085, 0}}));
    // Cleared so that the answer to the first unpublishing, the same pair of values, can be told
    // apart.
    a_.unpublished.clear();
    sent = signals();
    // Two unpublish calls, but one disconnect request: the second did not close the channel again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], command(LE_SIGNAL_DISCONNECT_REQ, sent[0][1], {kPeerCid, cid}));
    peerSays(command(LE_SIGNAL_DISCONNECT_RSP, sent[0][1], {kPeerCid, cid}));
    EXPECT_EQ(a_.closed.size(), 1u);
    EXPECT_EQ(a_.unpublished, (Answers{{0x0085, 0}}));
    EXPECT_FALSE(registered(0x0085));
}

TEST_F(LeL2capChannelTest, ASessionThatGoesWithAnOpenChannelLeavesAZombieUntilItCloses) {
    ASSERT_NO_FATAL_FAILURE(link(0));
    const uint16_t cid = openOutgoing(0x0086);
    ASSERT_NE(cid, 0);
    ASSERT_GE(socketOf(cid), 0);
    // The session goes while its channel is open. The manager asks the peer to close and keeps the
    // leftover as a zombie, since the peer's confirmation still has to find its channel.
    onQueue([&] { manager_->removeSession(&a_); });
    EXPECT_EQ(manager_->zombieCount(), 1u);
    const std::vector<Bytes> sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], LE_SIGNAL_DISCONNECT_REQ);
    peerSays(command(LE_SIGNAL_DISCONNECT_RSP, sent[0][1], {kPeerCid, cid}));
    EXPECT_EQ(manager_->zombieCount(), 0u);
    EXPECT_TRUE(a_.closed.empty()) << "nobody is left to tell";
    EXPECT_EQ(PipePlatform::instance()->pipeCount(), 0u);
}

TEST_F(LeL2capChannelTest, AStopDropsChannelsAndOutgoingEndpointsAndTheStartRegistersPublishedPsmsAgain) {
    ASSERT_NO_FATAL_FAILURE(link(0));
    onQueue([&] { publish(a_, 0x0087); });
    const uint16_t cid = openOutgoing(0x0088);
    ASSERT_NE(cid, 0);
    const int socket = socketOf(cid);
    ASSERT_GE(socket, 0);
    // Drops the pipe without waiting for an answer from the peer, in contrast to disconnect and
    // unpublish.
    manager_->stackWillStop();
    EXPECT_EQ(PipePlatform::instance()->pipeCount(), 0u);
    char byte;
    pollfd p{socket, POLLIN, 0};
    // The end of the socket shows up from another thread, so the test waits for it, for 20 s at
    // most.
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    // 0 is an orderly end and -1 an error; both mean that the client gets no more data.
    EXPECT_LE(::read(socket, &byte, 1), 0) << "the client's socket ends";
    std::vector<L2CAPChannelManager::ChannelInfo> channels;
    onQueue([&] { channels = manager_->channelsOf(&a_); });
    EXPECT_TRUE(channels.empty());
    {
        StackLockGuard stack;
        ASSERT_EQ(LE_L2CAP_Deregister(0x0087), ZB_OK);
    }
    manager_->stackDidStart();
    EXPECT_TRUE(registered(0x0087));
    EXPECT_TRUE(manager_->publicationOf(&a_, 0x0087));
    // The outgoing endpoint went: a new channel to the device is made afresh.
    onQueue([&] { manager_->connect(&a_, &a_, 1, 0x0088, 0, 0, 0, 0, kDevice); });
    // A new request on the air shows that the old channel left no entry behind, which would have
    // answered kAlreadyConnected.
    EXPECT_EQ(signals().size(), 1u);
}

TEST_F(LeL2capChannelTest, OnlyALivePublicationTakesAnIncomingChannel) {
    ASSERT_NO_FATAL_FAILURE(link(1));
    // b_ has an outgoing endpoint of the number a_ publishes; b_ comes first
    // or last in the map alike, the channel is a_'s.
    onQueue([&] { manager_->connect(&b_, &b_, 2, 0x008A, 0, 0, 0, 0, kDevice); });
    std::vector<Bytes> sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    // The refusal ends the channel but leaves b_ its outgoing endpoint for 0x008A, the entry that
    // must not be mistaken for a publication below.
    peerSays(command(LE_SIGNAL_CONNECT_RSP, sent[0][1], {0, 0, 0, 0, LE_L2CAP_RESULT_NO_RESOURCES}));
    onQueue([&] { publish(a_, 0x008A); });
    peerSays(command(LE_SIGNAL_CONNECT_REQ, 3, {0x008A, kPeerCid, 512, 100, 3}));
    ASSERT_EQ(a_.openings.size(), 1u);
    EXPECT_EQ(a_.openings[0].result, 0);
    EXPECT_EQ(b_.openings.size(), 1u) << "only its own refused open";
    sent = signals();
    ASSERT_FALSE(sent.empty());
    const uint16_t cid = get16(sent[0], 4);

    // b_ takes back its outgoing endpoint: a_'s publication stays registered.
    onQueue([&] { manager_->unpublish(&b_, 0x008A); });
    EXPECT_EQ(b_.unpublished, (Answers{{0x008A, 0}}));
    EXPECT_TRUE(registered(0x008A));

    // While a_ unpublishes, waiting for its channel, a new one is refused.
    onQueue([&] { manager_->unpublish(&a_, 0x008A); });
    sent = signals(); // the disconnect request of the open channel
    ASSERT_EQ(sent.size(), 1u);
    // A second channel of the peer needs a number of its own, as 0x0060 is still in use.
    peerSays(command(LE_SIGNAL_CONNECT_REQ, 5, {0x008A, 0x0061, 512, 100, 3}));
    sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], LE_SIGNAL_CONNECT_RSP);
    // The PSM is still registered at this point, so the refusal comes from the publication being
    // on its way out.
    EXPECT_NE(get16(sent[0], 12), 0);
    EXPECT_EQ(a_.openings.size(), 1u);
    peerSays(command(LE_SIGNAL_DISCONNECT_RSP, 1, {kPeerCid, cid}));
}

TEST_F(LeL2capChannelTest, AChannelThatOpensAfterItsSessionWentIsClosed) {
    ASSERT_NO_FATAL_FAILURE(link(0));
    onQueue([&] { manager_->connect(&a_, &a_, 1, 0x008B, 0, 0, 0, 0, kDevice); });
    std::vector<Bytes> sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    const uint16_t cid = get16(sent[0], 6);
    // The request has been sent but not answered, so there is a channel to wait for although none
    // has opened yet.
    onQueue([&] { manager_->removeSession(&a_); });
    EXPECT_EQ(manager_->zombieCount(), 1u) << "its channel is still opening";
    // The peer accepts after the session has gone. No opening may be reported and no pipe made;
    // the channel has to be closed again instead.
    peerSays(command(LE_SIGNAL_CONNECT_RSP, sent[0][1], {kPeerCid, 1000, 100, 10, 0}));
    EXPECT_TRUE(a_.openings.empty());
    EXPECT_EQ(PipePlatform::instance()->pipeCount(), 0u);
    sent = signals();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], command(LE_SIGNAL_DISCONNECT_REQ, sent[0][1], {kPeerCid, cid}));
    peerSays(command(LE_SIGNAL_DISCONNECT_RSP, sent[0][1], {kPeerCid, cid}));
    EXPECT_EQ(manager_->zombieCount(), 0u);
}

TEST_F(LeL2capChannelTest, AStopFinishesAnUnpublishingThatWaitedForItsChannels) {
    ASSERT_NO_FATAL_FAILURE(link(1));
    onQueue([&] { publish(a_, 0x008C); });
    peerSays(command(LE_SIGNAL_CONNECT_REQ, 6, {0x008C, kPeerCid, 512, 100, 3}));
    ASSERT_EQ(a_.openings.size(), 1u);
    const uint16_t cid = a_.openings[0].cid;
    onQueue([&] { manager_->unpublish(&a_, 0x008C); });
    EXPECT_TRUE(a_.unpublished.empty());
    // The peer has not confirmed the closing, yet the stop must answer the waiting unpublish,
    // since after it no confirmation can be counted on.
    manager_->stackWillStop();
    EXPECT_EQ(a_.unpublished, (Answers{{0x008C, 0}}));
    EXPECT_FALSE(manager_->publicationOf(&a_, 0x008C));
    // What a real stop does to the stack: the channel and the registry go.
    signals();
    // The roles are reversed here: the peer asks to disconnect, so the local number, being the
    // receiver's, comes first.
    peerSays(command(LE_SIGNAL_DISCONNECT_REQ, 8, {cid, kPeerCid}));
    {
        StackLockGuard stack;
        ASSERT_EQ(LE_L2CAP_Deregister(0x008C), ZB_OK);
    }
    manager_->stackDidStart();
    // The finished unpublishing took the record with it, so the start finds nothing to register.
    EXPECT_FALSE(registered(0x008C)) << "not registered again";
}

} // namespace
} // namespace kelp
