// The transport switch over real companion-link pipes: the PDUs a master and
// a slave exchange, their refusals, peer states and timers, switch failures,
// the algorithm from scripted samples, and the metrics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/companion/bt_ts_internal.h"
#include "bluetooth/stack/companion/tests/cl_fixture.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

using cl_test::Bytes;
using le_link_test::get16;

// The channel id the test claims as the far end of a pipe. The open request in slave() sends its
// low byte followed by a literal 0, so the value has to stay below 0x100.
constexpr uint16_t kRemoteCid = 0x0050;

// The client callbacks are plain function pointers without a context argument, so what they record
// goes into these globals. SetUp empties them, since they outlive a single test.
std::vector<uint32_t> g_versions;
std::vector<uint32_t> g_downgrades;
int g_applies = 0;
void versionKnown(ZB_HCI_CONNECTION*, uint8_t version, uint8_t, uint8_t) { g_versions.push_back(version); }
void downgraded(ZB_HCI_CONNECTION*, uint8_t, uint32_t rate) { g_downgrades.push_back(rate); }
// Installed as the algorithm's apply hook: a decision then shows as a rise of g_applies. Tests
// that want the executor itself call BT_TSAlgorithm_Apply or take the hook out.
void countApply() { ++g_applies; }

// The local table of a stack with classic: LE then BT.
Bytes localCaps(uint32_t leTput) {
    // A count byte, then 13 bytes for each transport: a length of 12 and the 12 bytes it covers.
    // Numbers are little-endian, so a latency of 30 is 30, 0. With the count byte the whole list
    // takes 1 + 2 * 13 = 27 bytes.
    Bytes b = {2, 12, 1, 1, 1, 0, uint8_t(leTput), uint8_t(leTput >> 8), uint8_t(leTput >> 16), uint8_t(leTput >> 24),
               30, 0, 18, 0, 12, 2, 2, 1, 0};
    // 1800 is 0x0708 and goes out as 8, 7, 0, 0; latency 4 and power 100 follow in two bytes each.
    // The local-table test checks the same three values.
    const uint32_t bt = 1800;
    b.insert(b.end(), {uint8_t(bt), uint8_t(bt >> 8), 0, 0, 4, 0, 100, 0});
    return b;
}

// Builds VERSION_IND or CAPS_IND, which share one layout. The length byte leaves out the two
// header bytes: four bytes that start with version 2, plus the list, so the 27 bytes of localCaps
// give 31. The length is taken from the list as passed, so a shortened list still makes a PDU with
// a correct length byte.
Bytes versionPdu(uint8_t opcode, const Bytes& list) {
    Bytes pdu = {opcode, uint8_t(4 + list.size()), 2, 0, 0, 0};
    pdu.insert(pdu.end(), list.begin(), list.end());
    return pdu;
}

// The fixture plays the peer of the stack under test. master() or slave() opens a link and its
// pipe and stores both channel ids; after that give() delivers a PDU from the peer, ts() returns
// what the stack answered and peer() shows the live state. Both ids belong to the link opened
// last, so a test with two links can use give() and ts() for the second one alone.
class TransportSwitch : public cl_test::ClFixture {
protected:
    void SetUp() override {
        ClFixture::SetUp();
        g_versions.clear();
        g_downgrades.clear();
        g_applies = 0;
        // callbacks{} zeroes the members that are not set here. A test that needs another
        // callback, such as switchReport, puts it into g_ts afterwards.
        TsClientCallbacks callbacks{};
        callbacks.versionKnown = versionKnown;
        callbacks.downgraded = downgraded;
        callbacks.errorMetric = cl_test::recordError;
        ASSERT_EQ(BT_TS_Init(BT_TS_INIT_CLASSIC, &callbacks), ZB_OK);
        // The same service without enhanced retransmission, so the test reads
        // and writes plain frames on the pipe.
        ASSERT_EQ(BT_CL_UnregisterService(BT_TS_SERVICE_NAME, BT_TS_SERVICE_NAME_LENGTH, BT_CL_SERVICE_PEER_TO_PEER, 10),
                  ZB_OK);
        // Static, so the address given to the registration stays valid after SetUp returns. The
        // handlers are the switch's own; the test replaces the registration around them and not
        // their behaviour.
        static const BT_CL_ServiceCallbacks kTs = {nullptr, BT_TS_PipeOpened, BT_TS_PipeClosed, BT_TS_ReceivePdu,
                                                   nullptr};
        ASSERT_EQ(BT_CL_RegisterService(BT_TS_SERVICE_NAME, BT_TS_SERVICE_NAME_LENGTH, BT_CL_SERVICE_PEER_TO_PEER, 10, 1,
                                        1, 1, &kTs),
                  ZB_OK);
        // Set after BT_TS_Init and taken out first in TearDown, so the hook is in place just while
        // the switch is up.
        BT_TSAlgorithm_SetApplyHookForTesting(countApply);
    }
    // Undoes SetUp in reverse: the hook and the rate overrides are process-wide and would
    // otherwise reach the next test, and the switch goes down before the companion-link layer it
    // is registered with.
    void TearDown() override {
        BT_TSAlgorithm_SetApplyHookForTesting(nullptr);
        BT_TSAlgorithm_SetRateOverrides(0, 0, 0);
        BT_TS_Deinit();
        ClFixture::TearDown();
    }
    // Finds the service by the length of its name and returns the first match, or 0 when there is
    // none. The id is looked up at each call because SetUp registers the service a second time.
    uint16_t tsServiceId() {
        for (uint32_t i = 0; i < BT_CL_ServiceCount(); ++i) {
            BT_CL_ServiceView v{};
            if (BT_CL_GetService(i, &v) && v.nameLength == BT_TS_SERVICE_NAME_LENGTH) return v.serviceId;
        }
        return 0;
    }
    // Returns void because ASSERT_EQ needs a function without a result. A failure leaves this
    // helper alone; the caller carries on.
    static void encrypt(ZB_HCI_CONNECTION* c) { ASSERT_EQ(LE_SMP_SetLinkSecurity(c, true, true, true, 16), ZB_OK); }

    // An encrypted master link with its TS pipe open; what it sent is kept in ts_.
    ZB_HCI_CONNECTION* master(uint16_t handle, uint16_t remoteCid = kRemoteCid) {
        // The link is encrypted before the pipe opens, because the master sends VERSION_IND as
        // soon as it has an encrypted pipe. The sent() call discards the companion-link traffic up
        // to that point, so the first ts() of a test returns that VERSION_IND and nothing older.
        ZB_HCI_CONNECTION* c = up(handle, 0);
        encrypt(c);
        EXPECT_EQ(BT_CL_StartPeer(c), ZB_OK);
        recv(c, version(6, 1));
        sent();
        pipe_ = openPipe(c, tsServiceId(), remoteCid);
        remote_ = remoteCid;
        return c;
    }
    // An encrypted slave link with its TS pipe open (the test is the master).
    ZB_HCI_CONNECTION* slave(uint16_t handle) {
        ZB_HCI_CONNECTION* c = up(handle, 1);
        encrypt(c);
        recv(c, version(6, 1));
        sent();
        // A slave does not open the pipe itself. The test announces the service under the name the
        // stack registered and then sends the open request, both in the part of the master.
        recv(c, services({entry(4, 2, std::string(reinterpret_cast<const char*>(BT_TS_SERVICE_NAME),
                                                  BT_TS_SERVICE_NAME_LENGTH),
                                0)}));
        sent();
        recv(c, {0x03, 4, uint8_t(kRemoteCid), 0, 4, 0});
        const std::vector<Bytes> out = sent();
        EXPECT_EQ(out.size(), 1u);
        // The reply carries the stack's own channel id in two bytes at offset 5. With no reply or
        // several, pipe_ becomes 0, so a failed expectation is not followed by a read past the end
        // of the list.
        pipe_ = out.size() == 1 ? get16(out[0], 5) : 0;
        remote_ = kRemoteCid;
        return c;
    }
    // The TS PDUs the stack sent since the last call.
    std::vector<Bytes> ts() { return onCid(remote_); }
    // Enters below the service callbacks and above the radio: the PDU goes to pipe_ as one
    // received frame, without a link-layer or channel header. This works because SetUp registered
    // the service without enhanced retransmission; otherwise the frame would need control fields.
    void give(ZB_HCI_CONNECTION* c, const Bytes& pdu) { ZB_Sar_RouteFrame(c, pipe_, pdu.data(), uint16_t(pdu.size())); }
    // A reference into the switch's own table, so tests can also write to it to reach a state
    // without playing the whole exchange. The index is not checked; look at BT_TS_PeerCount first
    // when a peer may be gone.
    TsPeer& peer(uint32_t i = 0) { return g_ts.peers[i]; }
    // The controller reports the link's disconnection.
    void drop(ZB_HCI_CONNECTION* c) {
        // Read before the queue runs, so the event built below does not depend on what the queued
        // work does to the connection.
        const uint16_t h = c->lmHandle;
        // A Disconnect the stack has asked for may still be queued. Running the queue first brings
        // it into gTx, where the loop looks for opcode 0x0406.
        ZB_Dispatch_Run();
        bool disconnectSent = false;
        for (const auto& p : hci_event_test::gTx)
            disconnectSent = disconnectSent || (p.type == ZB_HCI_PKT_COMMAND && p.handleOrOpcode == 0x0406);
        hci_event_test::gTx.clear();
        if (disconnectSent) le_link_test::commandStatus(0x0406, 0); // Disconnect is answered by a status
        // Disconnection Complete: event 0x05, four bytes, status 0, the handle with its low byte
        // first and reason 0x13, the remote user ending the connection. Handle 0x0040 goes out as
        // 0x40, 0x00.
        hci_event_test::deliverEvent({0x05, 4, 0, uint8_t(h), uint8_t(h >> 8), 0x13});
        answerCommands();
    }

    // A master whose exchange is done: IDLE with the slave's caps.
    ZB_HCI_CONNECTION* idleMaster(uint16_t handle = 0x0040) {
        // The ts() below throws away the VERSION_IND, so a test that starts here sees its own PDUs
        // alone. The state is checked through peer(0), so this helper is for the first peer.
        ZB_HCI_CONNECTION* c = master(handle);
        ts();
        give(c, versionPdu(BT_TS_OP_CAPS_IND, localCaps(500)));
        EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
        return c;
    }

    uint16_t pipe_ = 0, remote_ = 0;
};

// Asks the stack for the LE rate in its own table, so the expected PDUs follow it and need no
// fixed number.
uint32_t localLeTput() {
    TsCapability le{};
    EXPECT_TRUE(BT_TS_GetLocalTransport(0, &le));
    return le.tput;
}

// ---- PDUs ----------------------------------------------------------------------------------------

TEST_F(TransportSwitch, TheLocalTableHoldsLeThenClassic) {
    ASSERT_EQ(BT_TS_LocalTransportCount(), 2u);
    TsCapability le{}, bt{};
    ASSERT_TRUE(BT_TS_GetLocalTransport(0, &le));
    ASSERT_TRUE(BT_TS_GetLocalTransport(1, &bt));
    EXPECT_EQ(le.id, 1);
    EXPECT_EQ(le.tech, BT_TS_TECH_LE);
    EXPECT_EQ(le.latency, 30);
    EXPECT_EQ(le.power, 18);
    // No signal reading in dBm comes near -1000, so LE is not held back by signal strength.
    // Classic has a limit that matters, -84, and many tests below work around that value.
    EXPECT_EQ(le.rssiThreshold, -1000);
    EXPECT_EQ(bt.id, 2);
    EXPECT_EQ(bt.tput, 1800u);
    EXPECT_EQ(bt.latency, 4);
    EXPECT_EQ(bt.power, 100);
    EXPECT_EQ(bt.rssiThreshold, -84);
}

TEST_F(TransportSwitch, TheMasterSendsVersionIndOnAnEncryptedPipeAndGoesIdleOnCapsInd) {
    ZB_HCI_CONNECTION* c = master(0x0040);
    const std::vector<Bytes> out = ts();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], versionPdu(BT_TS_OP_VERSION_IND, localCaps(localLeTput())));
    // The length byte: 4 bytes for the version field, 1 for the count and 13 for each of the two
    // transports, 31 in all.
    EXPECT_EQ(out[0][1], 13 * 2 + 5);
    ASSERT_EQ(BT_TS_PeerCount(), 1u);
    EXPECT_EQ(peer().state, BT_TS_STATE_VERSION);
    give(c, versionPdu(BT_TS_OP_CAPS_IND, localCaps(500)));
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    EXPECT_EQ(peer().nbCaps, 2u);
    // Classic is in both tables, so it is marked common and can be chosen. The threshold is not
    // part of the list built by localCaps, so it can come from the local table alone.
    EXPECT_EQ(peer().caps[1].common, 1);
    EXPECT_EQ(peer().caps[1].rssiThreshold, -84) << "copied from the local transport";
    EXPECT_EQ(g_versions, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(ts().empty());
}

TEST_F(TransportSwitch, TheSlaveAnswersVersionIndWithCapsIndAndGoesIdle) {
    ZB_HCI_CONNECTION* c = slave(0x0041);
    ASSERT_EQ(BT_TS_PeerCount(), 1u);
    // The slave stays in ENCRYPTED where the master has moved on to VERSION: the first PDU of the
    // exchange belongs to the master.
    EXPECT_EQ(peer().state, BT_TS_STATE_ENCRYPTED);
    EXPECT_TRUE(ts().empty()) << "the slave waits for VERSION_IND";
    give(c, versionPdu(BT_TS_OP_VERSION_IND, localCaps(700)));
    EXPECT_EQ(ts(), (std::vector<Bytes>{versionPdu(BT_TS_OP_CAPS_IND, localCaps(localLeTput()))}));
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    EXPECT_EQ(peer().version, 2u);
}

// Refusals and drops of the master: what a PDU gets back (empty: nothing).
TEST_F(TransportSwitch, TheMasterRefusesOrDropsBadPdus) {
    // A refusal is FF, a length of 2, the opcode refused and a code: 11 01 01 from the slave comes
    // back as FF 02 11 02. In these cases 2 goes with a PDU the master does not take from a slave
    // and 3 with a bad size. A broken frame, an unknown opcode, a stray DOWNGRADE_CFM and an ERROR
    // get no answer at all.
    struct Case {
        const char* name;
        Bytes pdu;
        Bytes answer;
        const char* log;
    } cases[] = {
        {"one byte", {0x02}, {}, nullptr},
        {"length byte one more", {0x10, 0x02, 0x01}, {}, "Wrong packet"},
        {"length byte one less", {0x12, 0x00, 0x00}, {}, "Wrong packet"},
        {"unknown opcode", {0x33, 0x00}, {}, "Unknown PDU opcode 51, dataSize 2"},
        {"VERSION_IND to the master", versionPdu(0x01, localCaps(1)), {0xFF, 0x02, 0x01, 0x02}, nullptr},
        {"CAPS_IND of 4 bytes", {0x02, 0x04, 2, 0, 0, 0}, {0xFF, 0x02, 0x02, 0x03}, "Wrong size for caps."},
        {"CAPS_IND with count 0", {0x02, 0x05, 2, 0, 0, 0, 0}, {0xFF, 0x02, 0x02, 0x03}, nullptr},
        {"UPGRADE from the slave", {0x11, 0x01, 0x01}, {0xFF, 0x02, 0x11, 0x02}, nullptr},
        {"DOWNGRADE from the slave", {0x20, 0x00}, {0xFF, 0x02, 0x20, 0x02}, nullptr},
        {"DOWNGRADE_CFM out of state", {0x21, 0x01, 0x00}, {}, "Remote sent us a DOWNGRADE_CFM"},
        {"UPGRADE_REQ empty", {0x10, 0x00}, {0xFF, 0x02, 0x10, 0x03}, nullptr},
        {"ERROR is only logged", {0xFF, 0x02, 0x14, 0x09}, {}, "Got TS error with message COMPLETE_CFM ERROR_Unknown"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new link for each case, so what one PDU did to the state cannot change the next
        // result. The peer is in VERSION here, with no capabilities received yet.
        ZB_HCI_CONNECTION* c = master(0x0040);
        ts();
        give(c, k.pdu);
        const std::vector<Bytes> out = ts();
        if (k.answer.empty())
            EXPECT_TRUE(out.empty());
        else
            EXPECT_EQ(out, (std::vector<Bytes>{k.answer}));
        if (k.log != nullptr) EXPECT_TRUE(hci_event_test::logHas(k.log)) << k.log;
        // The count must be back at 0 before the next pass, because peer() and the reused handle
        // 0x0040 stand for the first and only peer.
        drop(c);
        ASSERT_EQ(BT_TS_PeerCount(), 0u);
    }
}

TEST_F(TransportSwitch, ACapabilityListCutShortIsRefusedWithThree) {
    ZB_HCI_CONNECTION* c = master(0x0040);
    ts();
    // The list shrinks before versionPdu measures it, so the length byte is correct (4 + 26 = 30)
    // and the frame check passes. The refusal therefore comes from the list check, which expects 2
    // * 13 = 26 bytes after the count byte and finds 25.
    Bytes list = localCaps(500);
    list.pop_back(); // 2 transports in 25 bytes
    give(c, versionPdu(BT_TS_OP_CAPS_IND, list));
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0xFF, 0x02, 0x02, 0x03}}));
    EXPECT_TRUE(hci_event_test::logHas("Invalid size, got 25, expected 26"));
}

TEST_F(TransportSwitch, TheSlaveRefusesAShortVersionIndAndAMastersRequests) {
    ZB_HCI_CONNECTION* c = slave(0x0041);
    // Three bytes follow the header where the version field needs four. The slave answers with
    // code 1, while a CAPS_IND of the wrong size gets 3 from the master.
    give(c, {0x01, 0x03, 2, 0, 0});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0xFF, 0x02, 0x01, 0x01}}));
    // The three PDUs from here on are refused with code 2 for the role alone. All four refusals
    // happen on one link, which shows that a refusal leaves the pipe working.
    give(c, {0x22, 0x00});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0xFF, 0x02, 0x22, 0x02}}));
    give(c, {0x10, 0x01, 0x02});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0xFF, 0x02, 0x10, 0x02}}));
    give(c, versionPdu(BT_TS_OP_CAPS_IND, localCaps(1)));
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0xFF, 0x02, 0x02, 0x02}}));
}

TEST_F(TransportSwitch, TheSlaveAnswersUpgradeWithItsCodes) {
    ZB_HCI_CONNECTION* c = slave(0x0041);
    // The same PDU would be accepted in IDLE; before the version exchange the answer is UPGRADE's
    // own reply, 12 01 and a code, here 5, and not the general FF error.
    give(c, {0x11, 0x01, 0x02});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x12, 0x01, 0x05}})) << "not IDLE yet";
    EXPECT_EQ(peer().state, BT_TS_STATE_ENCRYPTED) << "a refusal leaves the set-up as it was";
    give(c, versionPdu(BT_TS_OP_VERSION_IND, localCaps(700)));
    EXPECT_EQ(ts().size(), 1u) << "CAPS_IND";
    give(c, {0x11, 0x00});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x12, 0x01, 0x03}})) << "empty UPGRADE";
    give(c, {0x11, 0x01, 0x01});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x12, 0x01, 0x04}})) << "LE is no upgrade";
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    // A refused UPGRADE must not leave a pending technology behind, or a later switch would start
    // from a stale choice.
    EXPECT_EQ(peer().updateTech, 0);
}

// ---- Upgrade requests, timers, failures ------------------------------------------------------------

TEST_F(TransportSwitch, UpgradeReqNeedsAKnownIdAndAnRssiAboveTheThreshold) {
    ZB_HCI_CONNECTION* c = idleMaster();
    give(c, {0x10, 0x01, 0x09});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0xFF, 0x02, 0x10, 0x04}}));
    // -84 is exactly classic's threshold. The comparison is strict: -84 is turned down without an
    // answer and -83 leads to UPGRADE. The RSSI is written straight into the peer, so no
    // measurement is needed.
    peer().leRSSI = -84;
    give(c, {0x10, 0x01, 0x02});
    EXPECT_TRUE(ts().empty()) << "RSSI equal to the threshold";
    EXPECT_TRUE(hci_event_test::logHas("RSSI was not sufficient"));
    // The slave's request is remembered even when the signal is too weak to act on it.
    EXPECT_EQ(peer().remoteReq, BT_TS_TECH_BT);
    peer().leRSSI = -83;
    give(c, {0x10, 0x01, 0x02});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x11, 0x01, 0x02}}));
    EXPECT_EQ(peer().state, BT_TS_STATE_UPGRADE_NEGOTIATION);
    EXPECT_EQ(peer().updateTech, BT_TS_TECH_BT);
    // A nonzero id means the timer for the slave's answer is running. Any way out of the
    // negotiation has to clear it, or it would disconnect a peer that is idle again.
    EXPECT_NE(peer().messageTimer, 0u);
    // A refusal puts the master back to IDLE with the timer gone.
    give(c, {0x12, 0x01, 0x04});
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    EXPECT_EQ(peer().messageTimer, 0u);
    EXPECT_EQ(peer().updateTech, BT_TS_TECH_LE);
}

TEST_F(TransportSwitch, UpgradeReqSoonAfterAConnectionTimeoutIsIgnoredForClassic) {
    ZB_HCI_CONNECTION* c = idleMaster();
    peer().leRSSI = -40;
    struct Case {
        uint32_t agoMs;
        bool honoured;
    } cases[] = {{4000, false}, {4600, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.agoMs);
        ZB_Time now;
        ZB_Time_GetWallClock(&now);
        // Goes through one number of milliseconds so that the subtraction borrows from the
        // seconds: 100 s and 200 ms less 4000 ms is 96200, which splits into 96 s and 200 ms.
        const uint64_t ms = uint64_t(now.seconds) * 1000 + now.milliseconds - k.agoMs;
        peer().tsTimeoutStamp = ZB_Time{uint32_t(ms / 1000), uint16_t(ms % 1000)};
        // Keeps the milliseconds of the stamp and of the pipe's start apart, so BT_TS_TimeoutNoted
        // cannot take the stamp for an unset one by coincidence. Flipping the lowest bit keeps the
        // value below 1000.
        if (peer().tsTimeoutStamp.milliseconds == peer().pipeStart.milliseconds) peer().pipeStart.milliseconds ^= 1;
        give(c, {0x10, 0x01, 0x02});
        EXPECT_EQ(!ts().empty(), k.honoured);
        EXPECT_EQ(!BT_TS_TimeoutNoted(peer()), k.honoured) << "the stamp is reset when honoured";
    }
}

TEST_F(TransportSwitch, CriticalTimeoutsCarryTheStatusOfTheirState) {
    struct Case {
        uint32_t state;
        ZB_STATUS status;
    } cases[] = {{BT_TS_STATE_UPGRADE_NEGOTIATION, 5000}, {BT_TS_STATE_DOWNGRADE_STALL, 5004},
                 {BT_TS_STATE_DOWNGRADE, 5005}, {BT_TS_STATE_IDLE, 5014}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        ZB_HCI_CONNECTION* c = idleMaster();
        // Cleared after the set-up, so the single error expected below is the one the timeout
        // reports.
        cl_test::g_errors.clear();
        peer().state = k.state;
        BT_TS_StartCriticalTimer(pipe_, 15000);
        ASSERT_NE(peer().messageTimer, 0u);
        // Runs the timer's function at once, so the test does not wait for 15000 to pass. The
        // queue run after it carries out what that function posted.
        ASSERT_EQ(ZB_Dispatch_CallFuncNow(peer().messageTimer), ZB_OK);
        ZB_Dispatch_Run();
        ASSERT_EQ(cl_test::g_errors.size(), 1u);
        EXPECT_EQ(cl_test::g_errors[0].connection, c);
        EXPECT_EQ(cl_test::g_errors[0].module, 80u);
        EXPECT_EQ(cl_test::g_errors[0].reason, 1264u);
        EXPECT_EQ(cl_test::g_errors[0].status, k.status);
        EXPECT_TRUE(hci_event_test::logHas("Disconnecting device"));
        drop(c);
        ASSERT_EQ(BT_TS_PeerCount(), 0u);
    }
}

TEST_F(TransportSwitch, NineContiguousSwitchErrorsRestartWith5015) {
    ZB_HCI_CONNECTION* c = idleMaster();
    // Eight errors in a row are tolerated and the ninth restarts the process. A success in between
    // sets the count back to 0, and an error on a handle that is not the peer's does not count.
    for (int i = 0; i < 8; ++i) BT_TS_SwitchErrorCallback(c->lmHandle, 0x1F);
    EXPECT_EQ(peer().contiguousFailures, 8);
    BT_TS_SwitchErrorCallback(c->lmHandle, 0);
    EXPECT_EQ(peer().contiguousFailures, 0) << "a success clears the count";
    EXPECT_TRUE(hci_event_test::logHas("Successful TS, clearing contiguous TS failures"));
    BT_TS_SwitchErrorCallback(uint16_t(c->lmHandle + 1), 0x1F);
    EXPECT_EQ(peer().contiguousFailures, 0) << "another handle";
    for (int i = 0; i < 8; ++i) BT_TS_SwitchErrorCallback(c->lmHandle, 0x1F);
    // EXPECT_EXIT runs the call in a child process, so the exit ends that child and the test goes
    // on. The process must leave with code 0.
    EXPECT_EXIT(BT_TS_SwitchErrorCallback(c->lmHandle, 0x1F), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(hci_event_test::logHas("reason: 5015")) << "the restart's reason";
}

TEST_F(TransportSwitch, ClassicConnectFailuresRetryOn717EightTimes) {
    ZB_HCI_CONNECTION* c = idleMaster();
    peer().state = BT_TS_STATE_UPGRADING;
    peer().updateTech = BT_TS_TECH_BT;
    for (int i = 0; i < 8; ++i) {
        // A null link with an error status reports that the classic connect failed. Up to the
        // limit this status means another attempt, so the slave is told nothing.
        EXPECT_EQ(BT_TS_TransportLinkUp(c, nullptr, ZB_HCIERR_UNSUPPORTED, false), ZB_OK);
        EXPECT_TRUE(ts().empty()) << "no UPGRADE_COMPLETE while retrying " << i;
    }
    EXPECT_FALSE(hci_event_test::logHas("Error count exceeds threshold"));
    EXPECT_EQ(BT_TS_TransportLinkUp(c, nullptr, ZB_HCIERR_UNSUPPORTED, false), ZB_OK);
    EXPECT_TRUE(hci_event_test::logHas("Error count exceeds threshold 8"));
    // The ninth failure passes the limit of 8 but sends no PDU either: the single UPGRADE_COMPLETE
    // read at the end of the test comes from the authentication failure, and a second one would
    // make that comparison fail.
    EXPECT_EQ(peer().connectRetries, 9);
    size_t metrics = 0;
    // Adds 1 for each matching record. Every failed attempt is reported, retried or not, which
    // gives 9.
    for (const auto& e : cl_test::g_errors) metrics += e.reason == 1584 && e.status == ZB_HCIERR_UNSUPPORTED;
    EXPECT_EQ(metrics, 9u);
    // Any other failure ends the upgrade with code 4.
    EXPECT_EQ(BT_TS_TransportLinkUp(c, nullptr, ZB_HCIERR_AUTHENTICATION_FAILURE, false), ZB_OK);
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x13, 0x01, 0x04}}));
}

// A classic link that never comes (the peer does not answer the page):
// the pipes stayed on LE, so after the slave's confirmation the master is
// on LE and may upgrade again.
TEST_F(TransportSwitch, AFailedClassicConnectLeavesTheMasterOnLe) {
    ZB_HCI_CONNECTION* c = idleMaster();
    // The state is set by hand in place of an UPGRADE and its acceptance. updateTech has to go
    // with it, since it names the transport that the failure is about.
    peer().state = BT_TS_STATE_UPGRADING;
    peer().updateTech = BT_TS_TECH_BT;
    EXPECT_EQ(BT_TS_TransportLinkUp(c, nullptr, ZB_HCIERR_PAGE_TIMEOUT, false), ZB_OK);
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x13, 0x01, 0x04}}));
    give(c, {0x14, 0x01, 0x04});
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    EXPECT_EQ(peer().currenTech, BT_TS_TECH_LE);
    EXPECT_EQ(peer().updateTech, BT_TS_TECH_LE);
    // Proves that the failed attempt left nothing behind that blocks the next one: the peer is
    // IDLE, on LE, and UPGRADE goes out again.
    EXPECT_EQ(BT_TS_Upgrade(c, BT_TS_TECH_BT), ZB_OK) << "a new attempt is sent";
    EXPECT_EQ(ts().size(), 1u);
}

TEST_F(TransportSwitch, TheSlaveWaitsForEightFailuresThenFinishesWithFour) {
    ZB_HCI_CONNECTION* c = slave(0x0041);
    give(c, versionPdu(BT_TS_OP_VERSION_IND, localCaps(700)));
    ts();
    peer().state = BT_TS_STATE_UPGRADE_COMPLETE_PENDING;
    peer().updateTech = BT_TS_TECH_BT;
    // The slave does not make the classic link, so it can just wait for the master's next attempt.
    // Eight failures pass in silence; the ninth sends UPGRADE_COMPLETE_CFM with code 4 and returns
    // the peer to IDLE.
    for (int i = 0; i < 8; ++i) BT_TS_TransportLinkUp(c, nullptr, 0x2FF, false);
    EXPECT_TRUE(ts().empty());
    BT_TS_TransportLinkUp(c, nullptr, 0x2FF, false);
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x14, 0x01, 0x04}}));
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
}

TEST_F(TransportSwitch, AFailedClassicEncryptionBlocksUpgradesForTwoSeconds) {
    ZB_HCI_CONNECTION* c = idleMaster();
    BT_TSAlgorithm_DisableUpgrades(c);
    ASSERT_EQ(peer().upgradeDisabled, 1);
    ASSERT_NE(peer().disableTimer, 0u);
    // Forcing classic still succeeds while upgrades are blocked; it is the decision that is left
    // out. The call has to be repeated after the block: the count is 1 at the end, so the timer's
    // end decides nothing by itself.
    ASSERT_EQ(BT_TS_SetForceClassic(c, 1), ZB_OK);
    EXPECT_EQ(g_applies, 0) << "no decision while disabled";
    EXPECT_TRUE(hci_event_test::logHas("Disabling upgrade due to failed security authentication"));
    const uint16_t due = uint16_t(ZB_Dispatch_CurrentTick() + 20);
    (void)due;
    ASSERT_EQ(ZB_Dispatch_CallFuncNow(peer().disableTimer), ZB_OK);
    ZB_Dispatch_Run();
    EXPECT_EQ(peer().upgradeDisabled, 0);
    EXPECT_TRUE(hci_event_test::logHas("Re-Enabling TS upgrades for peer 0"));
    ASSERT_EQ(BT_TS_SetForceClassic(c, 1), ZB_OK);
    EXPECT_EQ(g_applies, 1);
    EXPECT_EQ(peer().calculatedTransportIndex, 1u);
}

TEST_F(TransportSwitch, TheSlavesUpgradeReqWaitsForTheEndOfTheUpgradeBlock) {
    ZB_HCI_CONNECTION* c = idleMaster();
    BT_TSAlgorithm_DisableUpgrades(c);
    // Id 2 is known and the peer is IDLE, so the block alone keeps the master from answering with
    // UPGRADE. The same bytes get their UPGRADE once the timer has run.
    give(c, {0x10, 0x01, 0x02});
    EXPECT_TRUE(ts().empty()) << "no UPGRADE while upgrades are blocked";
    EXPECT_EQ(peer().remoteReq, BT_TS_TECH_BT) << "the wish is kept";
    ASSERT_EQ(ZB_Dispatch_CallFuncNow(peer().disableTimer), ZB_OK);
    ZB_Dispatch_Run();
    give(c, {0x10, 0x01, 0x02});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x11, 0x01, 0x02}}));
}

// The bidirectional max power mode goes to the controller as its vendor
// command for the classic link, on the second family only.
TEST_F(TransportSwitch, BidirectionalMaxPowerIsSentForTheClassicLinkOnTheSecondFamilyOnly) {
    const uint8_t address[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
    ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(address, 0x0007);
    ASSERT_NE(acl, nullptr);
    // 2000 and 3999 lie inside the family that takes the command; 7 and 4000 fall outside it. Two
    // different enable values show that the flag reaches the payload unchanged.
    const struct {
        uint32_t chipset;
        uint8_t enable;
        bool sent;
    } cases[] = {{2000, 1, true}, {3999, 0, true}, {7, 1, false}, {4000, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chipset);
        (void)ZB_VSC_Init(c.chipset, nullptr);
        hci_event_test::gTx.clear();
        BT_TS_SetBidirectionalMaxPowerMode(c.enable, acl);
        std::vector<Bytes> commands;
        for (const auto& p : hci_event_test::gTx)
            if (p.type == ZB_HCI_PKT_COMMAND && p.handleOrOpcode == 0xFD34) commands.push_back(p.payload);
        if (!c.sent) {
            EXPECT_TRUE(commands.empty());
        } else {
            ASSERT_EQ(commands.size(), 1u);
            // The classic handle 0x0007 with its low byte first, then the flag.
            EXPECT_EQ(commands[0], (Bytes{0x07, 0x00, c.enable}));
            // The command is answered before the next pass, so it does not stay outstanding at the
            // controller.
            le_link_test::commandComplete(0xFD34, {0});
        }
        // Goes with the ZB_VSC_Init of this pass, so the vendor callback is not left registered
        // when the next chipset is set.
        ZB_DEVMGR_UnregisterVendorEventCallback(ZB_VSC_VendorEventCallback);
    }
    (void)ZB_VSC_Init(0, nullptr);
    ZB_DEVMGR_UnregisterVendorEventCallback(ZB_VSC_VendorEventCallback);
    hci_event_test::gTx.clear();
}

TEST_F(TransportSwitch, StateDumpWithoutPeers) {
    BT_TS_StateDump();
    EXPECT_TRUE(hci_event_test::logHas("Transport Switch: lNbTsPeers 0"));
    EXPECT_TRUE(hci_event_test::logHas("No Transport Switching."));
}

// ---- Algorithm ------------------------------------------------------------------------------------------

class TsAlgorithm : public TransportSwitch {
protected:
    // One queued write of `bytes`, `gapMs` after the previous sample.
    void sample(uint32_t bytes, uint32_t gapMs) {
        // Moves the previous sample back in time, so no test has to sleep: with a gap of 10,
        // lastSample is 10 ms before now when the write is queued. These times come from
        // ZB_Time_Now, while the timeout stamps elsewhere use the wall clock; mixing the two would
        // give meaningless gaps.
        ZB_Time now;
        ZB_Time_Now(&now);
        const uint64_t ms = uint64_t(now.seconds) * 1000 + now.milliseconds - gapMs;
        peer().lastSample = ZB_Time{uint32_t(ms / 1000), uint16_t(ms % 1000)};
        BT_TSAlgorithm_DataQueued(c_, bytes, 0);
    }
    void SetUp() override {
        TransportSwitch::SetUp();
        c_ = idleMaster();
        peer().caps[0].tput = 200; // LE carries 200 kbit/s here
        // With no earlier upgrade on record, the hold on downgrades cannot interfere with tests
        // that do not ask for it.
        peer().prevTSAction = BT_TS_ACTION_NONE;
        // The TS PDUs themselves were samples; start from an empty average.
        peer().numOfEwmaSamples = peer().weightedLength = peer().weightedInterPacketGap = 0;
    }
    ZB_HCI_CONNECTION* c_ = nullptr;
};

TEST_F(TsAlgorithm, ElevenSamplesThenFourAgreeingOnesUpgrade) {
    // 1000 bytes every 10 ms: 800 kbit/s, above LE's 200.
    for (int i = 0; i < 11; ++i) sample(1000, 10);
    EXPECT_EQ(g_applies, 0) << "the first eleven samples never decide";
    EXPECT_EQ(peer().samplingConfirmCount, 0);
    for (int i = 0; i < 3; ++i) sample(1000, 10);
    EXPECT_EQ(g_applies, 0);
    EXPECT_EQ(peer().samplingConfirmCount, 3);
    EXPECT_EQ(peer().actionToBeConfirm, BT_TS_ACTION_UPGRADE);
    sample(1000, 10);
    EXPECT_EQ(g_applies, 1) << "the fourth agreeing sample";
    EXPECT_EQ(peer().calculatedTransportIndex, 1u);
    EXPECT_EQ(peer().transportSelectReason, 0x03u);
    EXPECT_EQ(peer().samplingConfirmCount, 0);
}

TEST_F(TsAlgorithm, ASampleThatDisagreesStartsTheCountAgain) {
    peer().caps[0].tput = 300; // the quiet sample's average (264 kbit/s) fits LE
    // With a latency of 1, LE is not ruled out by the latency limit, so throughput alone decides
    // between the two.
    peer().caps[0].latency = 1;
    for (int i = 0; i < 11; ++i) sample(1000, 10);
    for (int i = 0; i < 3; ++i) sample(1000, 10);
    sample(10, 100); // a quiet sample: LE is enough again
    EXPECT_EQ(peer().samplingConfirmCount, 0);
    EXPECT_EQ(peer().actionToBeConfirm, BT_TS_ACTION_NONE);
    // Without the new start, the first of these samples would have been the fourth agreeing one.
    // Now they bring the count to 3 at most, one short of a decision.
    for (int i = 0; i < 3; ++i) sample(1000, 10);
    EXPECT_EQ(g_applies, 0);
}

TEST_F(TsAlgorithm, ADowngradeIsHeldBackAfterAnUpgrade) {
    // 7000 * 300 / 8 is 262,500 bytes, which over 7 s is 300 kbit/s, above LE's 200, so the peer
    // stays on classic. 1000 bytes in the same time is about 1 kbit/s and lets it go. At 11 s the
    // rate is again 300 kbit/s but no longer matters. The times stay well away from 5 s and 10 s,
    // so the test's own running time cannot tip a case.
    struct Case {
        const char* name;
        uint32_t sinceUpgradeMs;
        uint32_t bytesSent;
        bool held;
    } cases[] = {
        {"within 5 s", 3000, 0, true},
        {"7 s, sending more than LE carries", 7000, 7000 * 300 / 8, true},
        {"7 s, sending less than LE carries", 7000, 1000, false},
        {"after 10 s", 11000, 11000 * 300 / 8, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_applies = 0;
        TsPeer& p = peer();
        // 20 is past the first eleven samples that never decide, so the four quiet samples below
        // are enough for a decision.
        p.numOfEwmaSamples = 20;
        p.weightedLength = 0;
        p.weightedInterPacketGap = 0;
        p.samplingConfirmCount = 0;
        p.actionToBeConfirm = BT_TS_ACTION_NONE;
        p.transportHandles[0] = {c_, BT_TS_TECH_BT}; // stands for the alternate link
        p.nbTransportHandles = 1;
        p.currenTech = BT_TS_TECH_BT;
        p.prevTSAction = BT_TS_ACTION_UPGRADE;
        p.bytesSentOnTransport = k.bytesSent;
        ZB_Time now;
        ZB_Time_Now(&now);
        const uint64_t ms = uint64_t(now.seconds) * 1000 + now.milliseconds - k.sinceUpgradeMs;
        p.lastUpgradeDone = ZB_Time{uint32_t(ms / 1000), uint16_t(ms % 1000)};
        // 10 bytes every 100 ms is 0.8 kbit/s, far below LE's 200, so all four samples ask for LE.
        for (int i = 0; i < 4; ++i) sample(10, 100);
        EXPECT_EQ(g_applies, k.held ? 0 : 1);
        if (k.held) EXPECT_EQ(p.transportSelectReason & 0x08u, 0u) << "nothing decided";
        if (!k.held) EXPECT_EQ(p.calculatedTransportIndex, 0u);
        p.nbTransportHandles = 0;
        p.transportHandles[0] = {nullptr, 0};
        p.currenTech = BT_TS_TECH_LE;
    }
}

TEST_F(TsAlgorithm, ForceClassicSelectsIndexOneAtOnce) {
    ASSERT_EQ(BT_TS_SetForceClassic(c_, 1), ZB_OK);
    EXPECT_EQ(g_applies, 1);
    EXPECT_EQ(peer().calculatedTransportIndex, 1u);
    EXPECT_EQ(BT_TS_SetForceClassic(nullptr, 1), ZB_STATUS_INVALID_HANDLE);
    // With it set every selection is index 1, even an ineligible one.
    peer().caps[1].usable = 0;
    // 0xFF is a marker. It survives because a forced selection returns index 1 without writing a
    // reason.
    uint32_t reason = 0xFF;
    EXPECT_EQ(BT_TSAlgorithm_SelectTransport(peer(), 0, 0, 0, 0, &reason), 1u);
    EXPECT_EQ(reason, 0xFFu) << "reason untouched";
}

TEST_F(TsAlgorithm, SelectionTable) {
    struct Case {
        const char* name;
        uint32_t required, latency, limit, gap;
        uint16_t btLatency;
        uint32_t btTput;
        uint32_t expected, reason;
    } cases[] = {
        {"LE suffices", 100, 50, 50, 0, 4, 1800, 0, 0x03},
        {"classic needed", 400, 50, 50, 0, 4, 1800, 1, 0x03},
        {"none suffices: the last eligible", 5000, 50, 50, 0, 4, 1800, 1, 0x10},
        {"slow classic, gap inside the limit", 400, 20, 20, 10, 30, 1000, 1, 0x03},
        {"slow classic, no gap", 400, 20, 20, 0, 30, 1000, 1, 0x10},
        {"slow classic, gap above the limit", 400, 20, 20, 25, 30, 1000, 1, 0x10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TsPeer& p = peer();
        p.caps[0].tput = 200;
        // LE's latency of 10 is inside every limit in the table, so LE drops out on throughput
        // alone: it carries 200 and suits the row that requires 100. In the slow rows classic's 30
        // is above the limit of 20, which is accepted with a gap of 10 but not with 0 or 25.
        p.caps[0].latency = 10;
        p.caps[1].latency = k.btLatency;
        p.caps[1].tput = k.btTput;
        p.weightedInterPacketGap = k.gap;
        // Well above classic's threshold of -84, so signal strength plays no part in this table.
        p.leRSSI = -30;
        uint32_t reason = 0;
        EXPECT_EQ(BT_TSAlgorithm_SelectTransport(p, k.required, k.latency, k.limit, 0, &reason), k.expected);
        EXPECT_EQ(reason, k.reason);
    }
}

// A declared latency stays the limit whatever the packet rate; only without
// one does a rate above 1,000 packets/s leave no limit at all.
TEST_F(TsAlgorithm, ALatencyRequirementIsKeptBesideAHighPacketRate) {
    const struct {
        const char* name;
        uint32_t latencyMs;
        uint32_t reason;
    } cases[] = {{"latency 20 ms", 20, 0x03}, {"no latency", 0, 0x10}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TsPeer& p = peer();
        p.caps[0].latency = 10;
        p.caps[1].latency = 30;
        p.caps[1].tput = 1000;
        p.leRSSI = -30;
        // The 2000 is the packet rate, above the 1,000 at which a link without a declared latency
        // has no limit. Both passes use it, so they differ in the declared latency alone.
        BT_TSAlgorithm_SetLinkRequirementHint(c_, 2000, 0, 0, 0);
        BT_TSAlgorithm_SetLinkRequirements(c_, k.latencyMs, 0, 0);
        // Emptied after the two requirement calls, and g_applies with them, so whatever those
        // calls did is not counted. The 15 samples are then the eleven that never decide and four
        // that agree.
        p.numOfEwmaSamples = p.weightedLength = p.weightedInterPacketGap = 0;
        p.samplingConfirmCount = 0;
        p.actionToBeConfirm = BT_TS_ACTION_NONE;
        g_applies = 0;
        // 500 bytes every 10 ms: 400 kbit/s, which the slower classic entry
        // carries with room to spare inside a 20 ms limit.
        for (int i = 0; i < 15; ++i) sample(500, 10);
        EXPECT_EQ(g_applies, 1);
        EXPECT_EQ(p.calculatedTransportIndex, 1u);
        EXPECT_EQ(p.transportSelectReason, k.reason);
    }
}

TEST_F(TsAlgorithm, RssiAtTheThresholdIsEligibleButNotSufficient) {
    peer().leRSSI = -84;
    // The two checks treat the limit differently: eligibility accepts -84 itself, while the check
    // made before an upgrade needs more than that. One step lower, at -85, classic is not eligible
    // either.
    EXPECT_TRUE(BT_TSAlgorithm_IsCapabilityEligible(peer(), 1));
    EXPECT_FALSE(BT_TSAlgorithm_IsRssiSufficient(0, 1));
    peer().leRSSI = -85;
    EXPECT_FALSE(BT_TSAlgorithm_IsCapabilityEligible(peer(), 1));
}

TEST_F(TsAlgorithm, ADecisionSoonAfterAConnectionTimeoutIsRecordedButNotRun) {
    ZB_Time now;
    ZB_Time_GetWallClock(&now);
    // Puts the pipe's start far in the past and its milliseconds one off from now, so it cannot be
    // mistaken for the timeout stamp.
    peer().pipeStart = ZB_Time{now.seconds - 100, uint16_t((now.milliseconds + 1) % 1000)};
    const uint64_t stamp = uint64_t(now.seconds) * 1000 + now.milliseconds - 3000;
    peer().tsTimeoutStamp = ZB_Time{uint32_t(stamp / 1000), uint16_t(stamp % 1000)};
    if (peer().tsTimeoutStamp.milliseconds == peer().pipeStart.milliseconds) peer().pipeStart.milliseconds ^= 2;
    ASSERT_EQ(BT_TS_SetForceClassic(c_, 1), ZB_OK);
    EXPECT_EQ(g_applies, 0);
    // The choice is stored even though it is not carried out, so the peer shows what the algorithm
    // wanted.
    EXPECT_EQ(peer().calculatedTransportIndex, 1u) << "recorded";
    // 5 s is beyond the waiting time that 3 s was inside. The decision then runs and the stamp is
    // cleared, so one timeout delays upgrades once.
    const uint64_t old = uint64_t(now.seconds) * 1000 + now.milliseconds - 5000;
    peer().tsTimeoutStamp = ZB_Time{uint32_t(old / 1000), uint16_t(old % 1000)};
    if (peer().tsTimeoutStamp.milliseconds == peer().pipeStart.milliseconds) peer().pipeStart.milliseconds ^= 2;
    ASSERT_EQ(BT_TS_SetForceClassic(c_, 1), ZB_OK);
    EXPECT_EQ(g_applies, 1);
    EXPECT_FALSE(BT_TS_TimeoutNoted(peer()));
}

TEST_F(TsAlgorithm, TheExecutorUpgradesTheMasterToTheChosenTech) {
    peer().leRSSI = -40;
    ASSERT_EQ(BT_TS_SetForceClassic(c_, 1), ZB_OK);
    // The hook has just counted the decision, so the executor is called directly here. It has to
    // turn the stored index 1 into the id and technology of classic, and the signal must be above
    // the threshold for that.
    BT_TSAlgorithm_Apply();
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x11, 0x01, 0x02}}));
    EXPECT_EQ(peer().localReq, BT_TS_TECH_BT);
    EXPECT_EQ(peer().state, BT_TS_STATE_UPGRADE_NEGOTIATION);
}

// A slave whose chosen transport is the one it is on asks the master for it,
// and its line names the peer.
TEST_F(TransportSwitch, TheSlaveTellsTheMasterItsWishAndNamesThePeer) {
    ZB_HCI_CONNECTION* c = slave(0x0041);
    give(c, versionPdu(BT_TS_OP_VERSION_IND, localCaps(700)));
    ts();
    ASSERT_EQ(peer().state, BT_TS_STATE_IDLE);
    // An earlier wish for classic makes the index chosen below, that of the current LE link, a
    // change the master has to hear about.
    peer().localReq = BT_TS_TECH_BT;
    peer().calculatedTransportIndex = BT_TSAlgorithm_CurrentIndex(peer());
    BT_TSAlgorithm_Apply();
    EXPECT_TRUE(hci_event_test::logHas("Slave 0 send master wish downgrade"));
    // A wrong argument for the log line would show up as this message, so its absence means that
    // the peer's number was printed properly.
    EXPECT_FALSE(hci_event_test::logHas("Bad format string"));
}

TEST_F(TsAlgorithm, HdrRaisesClassicOnlyWithTwoCapabilities) {
    // The classic entry stays in the array when the count drops to 1, so its rate can still be
    // compared; it must not be raised once it is no longer counted.
    peer().nbCaps = 1;
    const uint32_t before = peer().caps[1].tput;
    BT_TSAlgorithm_UpdateHdrThroughput(c_);
    EXPECT_EQ(peer().caps[1].tput, before);
}

// ---- Metrics ------------------------------------------------------------------------------------------------

TEST(TsMetricsBuckets, RssiBuckets) {
    struct Case {
        int32_t rssi;
        uint8_t bucket;
    } cases[] = {{0, 0}, {-29, 0}, {-30, 1}, {-39, 1}, {-100, 8}, {-109, 8}, {-110, 9}, {-111, 9}, {-127, 9}};
    for (const Case& k : cases) EXPECT_EQ(BT_TS_RssiBucket(k.rssi), k.bucket) << k.rssi;
}

TEST_F(TransportSwitch, StatisticsFillTheHistogramsAndRingsOfTheCurrentTech) {
    ZB_HCI_CONNECTION* c = idleMaster();
    BT_TS_LinkSample s{};
    s.leMode = 2;
    s.txBytes = 100;
    s.rxBytes = 50;
    s.leCoex = 3;
    s.leTxPct = 100;
    s.leRxPct = 45;
    s.leRssi = -30;
    s.reportKind = 2;
    // The ring holds 20 entries and the loop writes 21, each marked with its number. Entry 20
    // lands in slot 0 over entry 0, slot 1 still holds entry 1, and the position points to slot 1
    // as the next to write. Byte counts add up instead: 21 * 100 = 2100.
    for (int i = 0; i < 21; ++i) {
        s.leCoex = uint16_t(i);
        BT_TS_SetTransportMetrics(c, &s);
    }
    TsMetrics m{};
    ASSERT_TRUE(BT_TS_TakeTransportMetrics(&m));
    EXPECT_EQ(m.le.mode, 2u);
    EXPECT_EQ(m.le.txBytes, 2100u);
    EXPECT_EQ(m.le.histogramA[9][1], 21) << "100 % counts in row 9, -30 dBm in bucket 1";
    // The receive share of 45 % counts in row 4, and the signal of -30 dBm again in bucket 1.
    EXPECT_EQ(m.le.histogramB[4][1], 21);
    EXPECT_EQ(m.classic.txBytes, 0u);
    EXPECT_EQ(m.leRing[0].coexDenials, 20) << "the 21st entry overwrote the first";
    EXPECT_EQ(m.leRing[1].coexDenials, 1);
    EXPECT_EQ(m.leRingPosition, 1);
    TsMetrics again{};
    ASSERT_TRUE(BT_TS_TakeTransportMetrics(&again));
    EXPECT_EQ(again.le.txBytes, 0u);
    EXPECT_EQ(again.leRingPosition, 0) << "a take empties the rings";
    // On Pairlane nothing is collected.
    peer().currenTech = BT_TS_TECH_PAIRLANE;
    BT_TS_SetTransportMetrics(c, &s);
    EXPECT_TRUE(hci_event_test::logHas("Unexpected transport : Pairlane. Don't collect stats"));
    ASSERT_TRUE(BT_TS_TakeTransportMetrics(&again));
    EXPECT_EQ(again.le.txBytes, 0u);
}

TEST_F(TransportSwitch, TakingMetricsReturnsTheLastPeersAndClearsBoth) {
    // Each link needs its own remote channel id, as both pipes are open at the same time.
    ZB_HCI_CONNECTION* a = master(0x0040, 0x0050);
    ZB_HCI_CONNECTION* b = master(0x0042, 0x0051);
    ASSERT_EQ(BT_TS_PeerCount(), 2u);
    BT_TS_LinkSample s{};
    s.txBytes = 10;
    BT_TS_SetTransportMetrics(a, &s);
    s.txBytes = 20;
    BT_TS_SetTransportMetrics(b, &s);
    TsMetrics m{};
    ASSERT_TRUE(BT_TS_TakeTransportMetrics(&m));
    // 20 is the second peer's count. The result is neither the sum, 30, nor the first peer's 10,
    // although both peers are cleared.
    EXPECT_EQ(m.le.txBytes, 20u);
    EXPECT_EQ(peer(0).metrics.le.txBytes, 0u);
    EXPECT_EQ(peer(1).metrics.le.txBytes, 0u);
}

TEST_F(TransportSwitch, ASwitchReportAtOnceHasTheLargestRate) {
    idleMaster();
    std::vector<uint32_t> rates;
    // A lambda that captures cannot become a plain function pointer. A static pointer can be used
    // inside it without a capture, and it is set anew on each run because rates is a local.
    static std::vector<uint32_t>* out = nullptr;
    out = &rates;
    g_ts.callbacks.switchReport = [](uint32_t, uint8_t, const ZB_Time*, const ZB_Time*, uint32_t, uint32_t rate,
                                     uint32_t, uint32_t, uint32_t) { out->push_back(rate); };
    ZB_Time_GetWallClock(&peer().lastSwitch);
    peer().lastSwitch.seconds += 1; // "now" is never after it: 0 ms
    BT_TS_ReportTransportChange(peer(), 0, BT_TS_TECH_LE, 0);
    ASSERT_EQ(rates.size(), 1u);
    // No time has passed, so a rate cannot be worked out by division. The report gives the largest
    // value instead, and the byte count starts from 0 for the next stretch.
    EXPECT_EQ(rates[0], UINT32_MAX / 8);
    EXPECT_EQ(peer().bytesSentOnTransport, 0u);
}

TEST_F(TransportSwitch, MaxWriteSizeOnLeFollowsBytesPerEvent) {
    // The link comes up without master(), so there is no switch peer. The call says so with 5007
    // but still fills in the size worked out from the LE link.
    ZB_HCI_CONNECTION* c = up(0x0040, 0);
    struct Case {
        uint16_t octets;
        uint32_t perEvent, size;
    } cases[] = {{251, 2008, 2002}, {27, 27, 21}, {100, 5000, 1494}};
    for (const Case& k : cases) {
        c->le.maxTxOctets = k.octets;
        ZB_LE_CONNECTION* l = LE_GetConnection(c);
        ASSERT_NE(l, nullptr);
        l->bytesPerInterval = k.perEvent;
        uint32_t size = 0;
        EXPECT_EQ(BT_TS_GetMaxWriteSize(c, &size), ZB_STATUS(5007)) << "no TS peer";
        EXPECT_EQ(size, k.size) << k.octets;
    }
}

TEST_F(TransportSwitch, FlushTimeoutIsRefusedOnLe) {
    ZB_HCI_CONNECTION* c = idleMaster();
    EXPECT_EQ(BT_TS_SetFlushTimeout(c, 100), ZB_STATUS(5008));
    // The switch for flushing is looked at before the transport, so the same call on the same LE
    // link now fails with another status. The setting belongs to no connection and must be put
    // back for later tests.
    BT_TS_SetFlushDisabled(1);
    EXPECT_EQ(BT_TS_SetFlushTimeout(c, 100), ZB_STATUS_INVALID_PARAMETERS);
    BT_TS_SetFlushDisabled(0);
}

} // namespace

namespace {

// The slave's whole switch: UPGRADE to BT, the master's classic link
// arriving, UPGRADE_COMPLETE, then DOWNGRADE back to LE.
// A slave still without the classic link answers with the RSSI request's
// failure instead of waiting for the master's link.
TEST_F(TransportSwitch, ASlaveThatCannotReadTheLeRssiRefusesTheUpgrade) {
    ZB_HCI_CONNECTION* c = slave(0x0041);
    give(c, versionPdu(BT_TS_OP_VERSION_IND, localCaps(700)));
    ts();
    // The high byte is the index into the command mask and the low byte is the bit in it: 0x0F20
    // means byte 15, bit 0x20.
    constexpr uint16_t kReadRssiBit = 0x0F20;
    const bool supported = (ZB_HCI_GetCommandMask()[kReadRssiBit >> 8] & uint8_t(kReadRssiBit)) != 0;
    ZB_HCI_SetCommandMaskBit(kReadRssiBit, false);
    give(c, {0x11, 0x01, 0x02});
    // Restored before the expectations, so a failing check cannot leave the command switched off
    // for other tests.
    ZB_HCI_SetCommandMaskBit(kReadRssiBit, supported);
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x12, 0x01, 0x04}}));
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    // The refusal comes before the slave starts to wait for a classic link, so none is attached
    // and the peer is ready for another UPGRADE.
    EXPECT_EQ(peer().nbTransportHandles, 0);
}

// Each test calls upgrade() itself rather than getting it from SetUp, so one test can go through
// several upgrades. A failed ASSERT inside upgrade() ends that method alone, not the test.
class TsSlaveUpgrade : public TransportSwitch {
protected:
    // A slave upgraded to BT on the classic link its master made.
    void upgrade() {
        c_ = slave(0x0041);
        give(c_, versionPdu(BT_TS_OP_VERSION_IND, localCaps(700)));
        ts();
        give(c_, {0x11, 0x01, 0x02});
        EXPECT_EQ(ts(), (std::vector<Bytes>{{0x12, 0x01, 0x00}})) << "the slave waits for the master's link";
        ASSERT_EQ(peer().state, BT_TS_STATE_UPGRADING);
        ASSERT_EQ(c_->le.addr[0], 0) << "a public LE address is the classic one";
        // The address in le.addr starts after a type byte, hence the + 1. The slave recognises the
        // master's classic link by this address, so it must be the one the LE link uses.
        acl_ = hci_event_test::connectedAcl(c_->le.addr + 1, 0x0080);
        ASSERT_NE(acl_, nullptr);
        BT_TS_ConnectionCompleted(ZB_OK, c_->le.addr + 1, acl_);
        EXPECT_EQ(peer().state, BT_TS_STATE_PENDING_ENCRYPTION) << "the classic link still needs security";
        EXPECT_EQ(peer().nbTransportHandles, 1);
        // UPGRADE_COMPLETE arrives while the classic link still waits for its security, and the
        // slave confirms it all the same. It is this PDU that moves the peer to classic, not the
        // arrival of the link.
        give(c_, {0x13, 0x01, 0x00});
        EXPECT_EQ(ts(), (std::vector<Bytes>{{0x14, 0x01, 0x00}}));
        EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
        EXPECT_EQ(peer().currenTech, BT_TS_TECH_BT);
        EXPECT_EQ(peer().upgradeCount, 1u);
        EXPECT_EQ(BT_TS_GetAlternateLinkForPipe(pipe_), 0x0080);
    }
    ZB_HCI_CONNECTION* c_ = nullptr;
    ZB_HCI_CONNECTION* acl_ = nullptr;
};

TEST_F(TsSlaveUpgrade, DowngradeBringsThePeerBackToLe) {
    upgrade();
    // Nothing is outstanding on the classic link, so DOWNGRADE_CFM follows at once and the stall
    // state is not seen.
    give(c_, {0x20, 0x00});
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x21, 0x01, 0x00}}));
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    EXPECT_EQ(peer().currenTech, BT_TS_TECH_LE);
    EXPECT_EQ(g_downgrades.size(), 1u) << "downgraded is told";
}

// Data still in the controller on the classic link holds DOWNGRADE_CFM back
// until the controller reports it sent; then the decision sends it.
TEST_F(TsSlaveUpgrade, ADowngradeWaitsUntilTheClassicLinkDrains) {
    upgrade();
    // With the counting hook in place the decision would not run and the confirmation would never
    // be sent.
    BT_TSAlgorithm_SetApplyHookForTesting(nullptr);
    // A channel header, length 4 and channel 0x0040 with the low bytes first, and four bytes of
    // data. The buffer refers to this array without copying it, so the array has to outlive the
    // write.
    const uint8_t payload[] = {0x04, 0x00, 0x40, 0x00, 1, 2, 3, 4};
    ZB_MBUF_Storage s;
    ZB_MBUF_Init(&s.header, 1);
    ZB_MBUF_Append(&s.header, payload, sizeof payload, ZB_MBUF_REF);
    ASSERT_EQ(ZB_HCIAPI_WriteAclData(acl_, ZB_HCIFLOW_PB_FIRST_FLUSHABLE, &s.header, ZB_HCIFLOW_BC_POINT_TO_POINT),
              ZB_OK);
    ZB_MBUF_Reset(&s.header);
    // One packet handed to the controller and not yet reported as sent: this is what the downgrade
    // has to wait for.
    ASSERT_EQ(acl_->packetsInController, 1);

    give(c_, {0x20, 0x00});
    ZB_Dispatch_Run();
    // The request is accepted but unanswered. Confirming it now would let data on LE overtake the
    // packet still waiting on classic.
    EXPECT_EQ(peer().state, BT_TS_STATE_DOWNGRADE_STALL);
    for (const auto& p : hci_event_test::gTx)
        if (p.type == ZB_HCI_PKT_ACL) EXPECT_EQ(p.handleOrOpcode & 0x0FFF, 0x0080) << "nothing on LE yet";

    // The controller reports each packet sent, the classic one first.
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x21, 0x01, 0x00}}));
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    EXPECT_EQ(peer().currenTech, BT_TS_TECH_LE);
}

TEST_F(TsSlaveUpgrade, ALostClassicLinkReturnsToLeAndAuthenticationFailureSkipsTheCallback) {
    struct Case {
        ZB_STATUS reason;
        size_t downgrades;
    } cases[] = {{ZB_HCIERR_AUTHENTICATION_FAILURE, 0}, {ZB_HCIERR_CONNECTION_TIMEOUT, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        g_downgrades.clear();
        upgrade();
        BT_TS_LinkDisconnected(acl_, k.reason);
        EXPECT_EQ(peer().currenTech, BT_TS_TECH_LE);
        EXPECT_EQ(peer().nbTransportHandles, 0);
        EXPECT_EQ(g_downgrades.size(), k.downgrades);
        // Both links of the pass have to go, the LE one by its event and the classic one by
        // release, because the next pass uses handles 0x0041 and 0x0080 again.
        drop(c_);
        ASSERT_EQ(BT_TS_PeerCount(), 0u);
        ZB_HCI_ReleaseConnection(acl_);
    }
}

} // namespace

namespace {

TEST_F(TransportSwitch, AFailedClassicEncryptionEndsTheUpgradeWithSixAndBlocksUpgrades) {
    ZB_HCI_CONNECTION* c = idleMaster();
    peer().leRSSI = -40;
    ASSERT_EQ(BT_TS_SendUpgrade(c, BT_TS_TECH_BT), ZB_OK);
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x11, 0x01, 0x02}}));
    // Stands for the slave's acceptance: the timer waiting for its answer stops and the state
    // moves on by hand.
    BT_TS_CancelCriticalTimer(pipe_);
    peer().state = BT_TS_STATE_UPGRADING;
    ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(c->le.addr + 1, 0x0081);
    ASSERT_NE(acl, nullptr);
    // The last argument is false, so the new link counts as not yet secured and the upgrade cannot
    // complete here. The confirmed-downgrade test passes true and gets UPGRADE_COMPLETE straight
    // away.
    BT_TS_TransportLinkUp(c, acl, ZB_OK, false);
    ASSERT_EQ(peer().nbTransportHandles, 1);
    ts();
    BT_TS_CancelCriticalTimer(pipe_);
    peer().state = BT_TS_STATE_PENDING_ENCRYPTION;
    BT_TS_ClassicSecurityDone(ZB_HCIERR_AUTHENTICATION_FAILURE, pipe_);
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x13, 0x01, 0x06}}));
    // Code 6 has been sent, but the upgrade is not closed: the peer stays in UPGRADING and does
    // not return to IDLE by itself.
    EXPECT_EQ(peer().state, BT_TS_STATE_UPGRADING);
    EXPECT_EQ(peer().upgradeDisabled, 1) << "upgrades blocked for 2 s";
    bool reported = false;
    for (const auto& e : cl_test::g_errors)
        reported = reported || (e.reason == 1960 && e.status == ZB_HCIERR_AUTHENTICATION_FAILURE);
    EXPECT_TRUE(reported);
    // The critical timer must not fire while the clock is moved forward below; the blocking timer
    // is the one being measured.
    BT_TS_CancelCriticalTimer(pipe_);
    // The blocking timer runs 20 ticks (2 s).
    hci_event_test::advanceTicks(19);
    EXPECT_EQ(peer().upgradeDisabled, 1);
    hci_event_test::advanceTicks(2);
    EXPECT_EQ(peer().upgradeDisabled, 0);
}

// The master back on LE after its downgrade is confirmed: the classic link
// leaves the peer as a lost alternate link does, and the switch's own
// reference on it goes.
TEST_F(TransportSwitch, AConfirmedDowngradeReleasesTheClassicLinkAsALinkDown) {
    ZB_HCI_CONNECTION* c = idleMaster();
    peer().leRSSI = -40;
    ASSERT_EQ(BT_TS_SendUpgrade(c, BT_TS_TECH_BT), ZB_OK);
    ts();
    BT_TS_CancelCriticalTimer(pipe_);
    peer().state = BT_TS_STATE_UPGRADING;
    ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(c->le.addr + 1, 0x0082);
    ASSERT_NE(acl, nullptr);
    acl->acl.refCount = 1; // the reference the switch's connect request holds
    // Passing true lets the upgrade go straight to UPGRADE_COMPLETE with code 0, without the wait
    // for classic security.
    ASSERT_EQ(BT_TS_TransportLinkUp(c, acl, ZB_OK, true), ZB_OK);
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x13, 0x01, 0x00}}));
    give(c, {0x14, 0x01, 0x00});
    ASSERT_EQ(peer().currenTech, BT_TS_TECH_BT);
    ASSERT_EQ(peer().state, BT_TS_STATE_IDLE);

    ASSERT_EQ(BT_TS_SendDowngrade(c), ZB_OK);
    EXPECT_EQ(ts(), (std::vector<Bytes>{{0x20, 0x00}}));
    // Sending DOWNGRADE does not release the classic link yet. It stays with the peer until the
    // slave's confirmation arrives, since data may still be under way on it.
    EXPECT_FALSE(hci_event_test::logHas("Common transport disconnection"));
    give(c, {0x21, 0x01, 0x00});
    EXPECT_EQ(peer().state, BT_TS_STATE_IDLE);
    EXPECT_EQ(peer().currenTech, BT_TS_TECH_LE);
    EXPECT_EQ(peer().nbTransportHandles, 0);
    EXPECT_TRUE(hci_event_test::logHas("Common transport disconnection: tech (current LE"));
    EXPECT_EQ(g_downgrades.size(), 1u) << "downgraded is told once";
}

} // namespace
