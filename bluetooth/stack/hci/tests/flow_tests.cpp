// HCI data flow control: credit accounting of the ACL, LE and shared pools,
// Number Of Completed Packets, link removal and controller reset, framing
// checks of received data, host receive flow control and the power hold.
#include "bluetooth/stack/hci/zb_hci_flow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_voice.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/support/support.h"

using namespace hci_event_test;

namespace {

struct Received {
    ZB_HCI_CONNECTION* connection;
    uint8_t pb, bc;
    std::vector<uint8_t> data;
};
std::vector<Received> gRx;
std::vector<uint8_t> gReady;  // link kinds told they may send
int gSent = 0;

void onSent(ZB_HCI_CONNECTION*) { ++gSent; }
void onData(ZB_HCI_CONNECTION* c, uint8_t pb, uint8_t bc, const uint8_t* d, uint16_t n) {
    gRx.push_back({c, pb, bc, std::vector<uint8_t>(d, d + n)});
}
void onReady(uint8_t, uint8_t kind) { gReady.push_back(kind); }
void onFlush(ZB_HCI_CONNECTION*, const uint8_t*) {}
std::vector<ZB_HCI_CONNECTION*> gDrained;
void onDrained(ZB_HCI_CONNECTION* c) { gDrained.push_back(c); }
const ZB_HCI_DATA_CALLBACKS kCallbacks = {onSent, onData, onReady, onFlush};

const uint8_t kAddrA[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kAddrB[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

class HciFlowTest : public HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        gRx.clear();
        gReady.clear();
        gSent = 0;
        ASSERT_EQ(ZB_HCI_RegisterDataCallbacks(&kCallbacks, nullptr), ZB_OK);
    }

    // ACL pool of `acl` slots, LE pool of `le` (or shared).
    void pools(uint16_t acl, uint16_t le, uint8_t shared) {
        ASSERT_EQ(ZB_HCIFlow_Init(1021, 64, 251, acl, 8, le, shared), ZB_OK);
    }

    ZB_STATUS send(ZB_HCI_CONNECTION* c, uint8_t pb = ZB_HCIFLOW_PB_FIRST_FLUSHABLE,
                   uint8_t bc = ZB_HCIFLOW_BC_POINT_TO_POINT) {
        const uint8_t payload[] = {0x04, 0x00, 0x40, 0x00, 1, 2, 3, 4};
        ZB_MBUF_Storage s;
        ZB_MBUF_Init(&s.header, 1);
        ZB_MBUF_Append(&s.header, payload, sizeof payload, ZB_MBUF_REF);
        ZB_STATUS status = ZB_HCIAPI_WriteAclData(c, pb, &s.header, bc);
        ZB_MBUF_Reset(&s.header);
        return status;
    }

    void completed(std::vector<std::pair<uint16_t, uint16_t>> pairs, int lengthAdjust = 0) {
        std::vector<uint8_t> ev = {0x13, uint8_t(4 * pairs.size() + 1 + lengthAdjust), uint8_t(pairs.size())};
        for (auto [h, n] : pairs) {
            ev.push_back(uint8_t(h));
            ev.push_back(uint8_t(h >> 8));
            ev.push_back(uint8_t(n));
            ev.push_back(uint8_t(n >> 8));
        }
        deliverEvent(ev);
    }

    const HciFlow& f() { return *ZB_HCIFlow_GetState(); }
};

TEST_F(HciFlowTest, InitSizesPoolsAndFlags) {
    // The transport's 1100-byte packets leave 1096 for an ACL payload.
    ASSERT_EQ(ZB_HCIFlow_Init(2000, 64, 251, 8, 4, 0, 0), ZB_OK);
    EXPECT_EQ(f().MaxAclDataPacketSize, 1096);
    EXPECT_EQ(f().curNumAclSlotsAvail, 8);
    EXPECT_EQ(f().leTransportReady, 0);
    EXPECT_EQ(_ZB_HCIAPI_ReadyToTransmitLe.load(), 0);
    EXPECT_EQ(_ZB_HCIAPI_ReadyToTransmitAcl.load(), 1);
    pools(6, 0, 1);
    EXPECT_EQ(f().MaxAclDataPacketSize, 1021);
    EXPECT_EQ(f().leTransportReady, 1);
    EXPECT_EQ(_ZB_HCIAPI_ReadyToTransmitLe.load(), 1);
    uint16_t max = 0;
    EXPECT_EQ(ZB_HCIFlow_GetMaxAclLength(&max), ZB_OK);
    EXPECT_EQ(max, 1021);
}

TEST_F(HciFlowTest, AclSlotsAreTakenAndTheScoReserveIsKept) {
    pools(3, 8, 0);
    ZB_HCI_CONNECTION* c = connectedAcl(kAddrA, 0x0041);
    ZB_HCIFlow_ReserveForSco();
    EXPECT_EQ(send(c), ZB_OK);  // 3 free: one may go
    ASSERT_EQ(gTx.size(), 1u);
    EXPECT_EQ(gTx[0].type, ZB_HCI_PKT_ACL);
    EXPECT_EQ(gTx[0].handleOrOpcode, 0x2041);
    EXPECT_EQ(f().curNumAclSlotsAvail, 2);
    EXPECT_EQ(send(c), ZB_HCI_TRANSMIT_NOT_READY);  // 2 free are the reserve
    EXPECT_EQ(_ZB_HCIAPI_ReadyToTransmitAcl.load(), 0);
    ZB_HCIFlow_ReleaseScoReserve();
    EXPECT_EQ(_ZB_HCIAPI_ReadyToTransmitAcl.load(), 1);
    EXPECT_EQ(send(c, ZB_HCIFLOW_PB_CONTINUING), ZB_OK);
    EXPECT_EQ(gTx.back().handleOrOpcode, 0x1041);
    EXPECT_EQ(c->packetsInController, 2);
    EXPECT_EQ(f().totalNumOutstandingTransmits, 2);
    EXPECT_EQ(gSent, 2);
}

// The watch tells of its link once the controller holds none of its packets,
// and a removed link is no longer watched.
TEST_F(HciFlowTest, TheDrainWatchTellsWhenItsLinkIsEmptyAndForgetsARemovedLink) {
    pools(8, 8, 0);
    gDrained.clear();
    ZB_HCI_CONNECTION* a = connectedAcl(kAddrA, 0x0041);
    ZB_HCI_CONNECTION* b = connectedAcl(kAddrB, 0x0042);
    for (ZB_HCI_CONNECTION* c : {a, a, b}) ASSERT_EQ(send(c), ZB_OK);
    ZB_HCIFlow_SetDrainedCallback(a, onDrained, 1);
    completed({{0x0041, 1}});
    completed({{0x0042, 1}});
    EXPECT_TRUE(gDrained.empty()) << "one packet of the watched link is left";
    completed({{0x0041, 1}});
    EXPECT_EQ(gDrained, std::vector<ZB_HCI_CONNECTION*>{a});
    ZB_HCIFlow_SetDrainedCallback(nullptr, nullptr, 0);
    EXPECT_EQ(f().drainWatch, nullptr);

    ZB_HCIFlow_SetDrainedCallback(b, onDrained, 1);
    ZB_HCIFlow_ConnectionRemoved(b);
    EXPECT_EQ(f().drainWatch, nullptr);
    EXPECT_EQ(f().drainFunc, nullptr);
}

TEST_F(HciFlowTest, TransmitRefusals) {
    pools(8, 8, 0);
    ZB_HCI_CONNECTION* c = connectedAcl(kAddrA, 0x0041);
    const struct {
        uint8_t pb, bc;
        ZB_STATUS status;
    } cases[] = {
        {ZB_HCIFLOW_PB_FIRST_FLUSHABLE, ZB_HCIFLOW_BC_PICONET, ZB_HCI_NO_SUCH_CONNECTION},
        {ZB_HCIFLOW_PB_FIRST_FLUSHABLE, ZB_HCIFLOW_BC_ACTIVE, ZB_HCI_NO_SUCH_CONNECTION},
        {ZB_HCIFLOW_PB_FIRST_FLUSHABLE, 7, ZB_STATUS_INVALID_PARAMETERS},
        {5, ZB_HCIFLOW_BC_POINT_TO_POINT, ZB_STATUS_INVALID_PARAMETERS},
    };
    for (const auto& k : cases) EXPECT_EQ(send(c, k.pb, k.bc), k.status);
    // The piconet broadcast record sends with its flag.
    EXPECT_EQ(send(ZB_HCI_PiconetBroadcastConnection(), ZB_HCIFLOW_PB_FIRST_FLUSHABLE, ZB_HCIFLOW_BC_PICONET), ZB_OK);
    EXPECT_EQ(gTx.back().handleOrOpcode & 0xF000, 0xA000);
    c->acl.state = ZB_HCI_CONN_DISCONNECTED;
    EXPECT_EQ(send(c), ZB_HCI_NO_SUCH_CONNECTION);
    EXPECT_EQ(f().curNumAclSlotsAvail, 7);
}

TEST_F(HciFlowTest, AcceptedPacketHoldsTheTransportUntilItIsSent) {
    pools(8, 8, 0);
    ZB_HCI_CONNECTION* c = connectedAcl(kAddrA, 0x0041);
    gTxAnswers = {ZB_OK};  // written later
    EXPECT_EQ(send(c), ZB_OK);
    EXPECT_EQ(f().aclTransportReady, 0);
    EXPECT_EQ(send(c), ZB_HCI_TRANSMIT_NOT_READY);
    ZB_HCIIfc_SendCompleted(ZB_HCI_PKT_ACL, ZB_OK);
    EXPECT_EQ(f().aclTransportReady, 1);
    EXPECT_EQ(gReady, std::vector<uint8_t>{ZB_HCIFLOW_LINK_ACL});
    EXPECT_EQ(gSoftAsserts, 0);
    // A report nothing was waiting for is an orphan.
    ZB_HCIIfc_SendCompleted(ZB_HCI_PKT_ACL, ZB_OK);
    EXPECT_EQ(gSoftAsserts, 1);
}

TEST_F(HciFlowTest, OwnLePoolIsReadyAgainAfterItsPacketIsSent) {
    pools(8, 2, 0);
    ZB_HCI_CONNECTION* le = connectedLe(0x01, 0x0050);
    gTxAnswers = {ZB_OK};
    EXPECT_EQ(send(le), ZB_OK);
    EXPECT_EQ(gTx.back().handleOrOpcode, 0x3050);  // LE complete packet
    EXPECT_EQ(f().leTransportReady, 0);
    EXPECT_EQ(f().aclTransportReady, 1);
    EXPECT_EQ(send(le), ZB_HCI_TRANSMIT_NOT_READY);
    ZB_HCIIfc_SendCompleted(ZB_HCI_PKT_ACL, ZB_OK);
    EXPECT_EQ(gSoftAsserts, 0);
    EXPECT_EQ(f().leTransportReady, 1);
    EXPECT_EQ(gReady, std::vector<uint8_t>{ZB_HCIFLOW_LINK_LE});
    EXPECT_EQ(send(le), ZB_OK);
    EXPECT_EQ(f().curNumLeSlotsAvail, 0);
    EXPECT_EQ(_ZB_HCIAPI_ReadyToTransmitLe.load(), 0);
    EXPECT_EQ(f().curNumAclSlotsAvail, 8);
}

TEST_F(HciFlowTest, SharedPoolLeUsesAclSlots) {
    pools(4, 0, 1);
    ZB_HCI_CONNECTION* le = connectedLe(0x01, 0x0050);
    const uint16_t leBefore = f().curNumLeSlotsAvail;
    EXPECT_EQ(send(le), ZB_OK);
    EXPECT_EQ(send(le), ZB_OK);
    EXPECT_EQ(f().curNumAclSlotsAvail, 2);
    EXPECT_EQ(f().curNumLeSlotsAvail, leBefore);
    completed({{0x0050, 2}});
    EXPECT_EQ(f().curNumAclSlotsAvail, 4);
    EXPECT_EQ(f().curNumLeSlotsAvail, leBefore);
    EXPECT_EQ(le->packetsInController, 0);
}

TEST_F(HciFlowTest, NumberOfCompletedPacketsChecksAndClamps) {
    pools(8, 8, 0);
    ZB_HCI_CONNECTION* a = connectedAcl(kAddrA, 0x0041);
    ZB_HCI_CONNECTION* b = connectedAcl(kAddrB, 0x0042);
    ASSERT_EQ(send(a), ZB_OK);
    ASSERT_EQ(send(a), ZB_OK);
    ASSERT_EQ(send(b), ZB_OK);
    // Two pairs need 9 bytes; 8 is refused and changes nothing.
    completed({{0x0041, 1}, {0x0042, 1}}, -1);
    EXPECT_TRUE(logHas("NumCompletedPackets bad parm length: expected 9, got 8"));
    EXPECT_EQ(f().curNumAclSlotsAvail, 5);
    completed({{0x0041, 1}, {0x0042, 1}});
    EXPECT_EQ(f().curNumAclSlotsAvail, 7);
    // 3 reported for 1 outstanding: logged and cut to 1.
    completed({{0x0041, 3}});
    EXPECT_TRUE(logHas("hciflow inconsistency - 3 packets completed for handle 65, but only 1 were outstanding"));
    EXPECT_EQ(f().curNumAclSlotsAvail, 8);
    EXPECT_EQ(f().totalNumOutstandingTransmits, 0);
    // Unknown handles are skipped.
    completed({{0x0099, 1}});
    EXPECT_EQ(f().curNumAclSlotsAvail, 8);
}

TEST_F(HciFlowTest, NumberOfCompletedPacketsNeverReadsPastTheEvent) {
    pools(8, 8, 0);
    ZB_HCI_CONNECTION* a = connectedAcl(kAddrA, 0x0041);
    ASSERT_EQ(send(a), ZB_OK);
    // 64 handles make (4 * 64 + 1) mod 256 = 1: the length byte alone
    // would let the reader run 256 bytes past the packet.
    const uint8_t wrapped[] = {0x13, 0x01, 0x40};
    EXPECT_EQ(ZB_HCIFlow_NumCompletedPackets(wrapped, sizeof wrapped), ZB_STATUS_DATA_ERROR);
    // Declared longer than what arrived.
    const uint8_t cut[] = {0x13, 0x05, 0x01, 0x41, 0x00};
    EXPECT_EQ(ZB_HCIFlow_NumCompletedPackets(cut, sizeof cut), ZB_STATUS_DATA_ERROR);
    EXPECT_TRUE(logHas("NumCompletedPackets short packet expected 7, got 5"));
    EXPECT_EQ(f().curNumAclSlotsAvail, 7);
}

TEST_F(HciFlowTest, LastAclLinkGoneRestoresThePool) {
    pools(8, 8, 0);
    ZB_HCI_CONNECTION* a = connectedAcl(kAddrA, 0x0041);
    ASSERT_EQ(send(a), ZB_OK);
    ASSERT_EQ(send(a), ZB_OK);
    ASSERT_EQ(send(ZB_HCI_ActiveBroadcastConnection(), ZB_HCIFLOW_PB_FIRST_FLUSHABLE, ZB_HCIFLOW_BC_ACTIVE), ZB_OK);
    EXPECT_EQ(f().curNumAclSlotsAvail, 5);
    deliverEvent({0x05, 0x04, 0x00, 0x41, 0x00, 0x13});
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x0041), nullptr);
    EXPECT_EQ(f().curNumAclSlotsAvail, 8);
    EXPECT_EQ(f().totalNumOutstandingTransmits, 0);
    EXPECT_EQ(gSoftAsserts, 0);
}

TEST_F(HciFlowTest, ControllerResetFailsLinksAndRestoresPools) {
    pools(8, 8, 0);
    ZB_HCI_CONNECTION* a = connectedAcl(kAddrA, 0x0041);
    ZB_HCI_CONNECTION* le = connectedLe(0x02, 0x0051);
    ASSERT_EQ(send(a), ZB_OK);
    ASSERT_EQ(send(le), ZB_OK);
    ZB_HCIFlow_ReserveForSco();
    ZB_HCIFlow_Reset();
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x0041), nullptr);
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x0051), nullptr);
    EXPECT_EQ(f().curNumAclSlotsAvail, 8);
    EXPECT_EQ(f().curNumLeSlotsAvail, 8);
    EXPECT_EQ(f().needScoBuffers, 0);
    EXPECT_EQ(f().totalNumOutstandingTransmits, 0);
    EXPECT_EQ(_ZB_HCIAPI_ReadyToTransmitAcl.load(), 1);
    EXPECT_EQ(_ZB_HCIAPI_ReadyToTransmitLe.load(), 1);
}

TEST_F(HciFlowTest, ReceivedAclFramesAreCheckedAndRouted) {
    pools(8, 8, 0);
    ZB_HCI_CONNECTION* a = connectedAcl(kAddrA, 0x0041);
    const struct {
        std::vector<uint8_t> bytes;
        const char* log;
    } bad[] = {
        {{0x41, 0x20, 0x02}, "Short ACL packet received (3 bytes), ignoring packet"},
        {{0x41, 0x20, 0x03, 0x00, 0xAA, 0xBB},
         "Potentially malicious packet received (actually 2 bytes, but claims it is 3 bytes), ignoring packet"},
        {{0x99, 0x20, 0x01, 0x00, 0xAA}, "is invalid, ignoring ACL packet."},
    };
    for (const auto& b : bad) {
        ZB_HCIIfc_DataReceived(ZB_HCI_PKT_ACL, b.bytes.data(), uint16_t(b.bytes.size()));
        EXPECT_TRUE(logHas(b.log)) << b.log;
    }
    EXPECT_TRUE(gRx.empty());
    const uint8_t good[] = {0x41, 0x20, 0x02, 0x00, 0xAA, 0xBB};
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_ACL, good, sizeof good);
    ASSERT_EQ(gRx.size(), 1u);
    EXPECT_EQ(gRx[0].connection, a);
    EXPECT_EQ(gRx[0].pb, 2);
    EXPECT_EQ(gRx[0].bc, 0);
    EXPECT_EQ(gRx[0].data, (std::vector<uint8_t>{0xAA, 0xBB}));
    // A link being torn down gets nothing.
    a->acl.state = ZB_HCI_CONN_DISC_IN_PROGRESS;
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_ACL, good, sizeof good);
    EXPECT_EQ(gRx.size(), 1u);
    EXPECT_TRUE(logHas("Received ACL data for disconnecting handle 65, discarding packet"));
}

// The header's packet-boundary and broadcast bits reach the upper layer
// as the values it reassembles by.
TEST_F(HciFlowTest, ReceivedFlagsReachTheUpperLayer) {
    pools(8, 8, 0);
    ZB_HCI_CONNECTION* a = connectedAcl(kAddrA, 0x0041);
    const struct {
        uint8_t flags; // high octet of the handle word
        uint8_t pb, bc;
    } cases[] = {
        {0x20, 2, 0}, {0x10, 1, 0}, {0x30, 3, 0}, {0x60, 2, 4}, {0x90, 1, 3}, {0xE0, 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.flags));
        gRx.clear();
        const uint8_t frame[] = {0x41, c.flags, 0x01, 0x00, 0x5A};
        ZB_HCIIfc_DataReceived(ZB_HCI_PKT_ACL, frame, sizeof frame);
        ASSERT_EQ(gRx.size(), 1u);
        EXPECT_EQ(gRx[0].connection, a);
        EXPECT_EQ(gRx[0].pb, c.pb);
        EXPECT_EQ(gRx[0].bc, c.bc);
    }
}

TEST_F(HciFlowTest, HostFlowControlReportsEachReceivedPacket) {
    auto* cfg = const_cast<ZB_HciConfig*>(static_cast<const ZB_HciConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_HCI)));
    ASSERT_NE(cfg, nullptr);
    cfg->flags[ZB_HCI_CFG_ACL_FLOW_CONTROL] = 1;
    pools(8, 8, 0);
    connectedAcl(kAddrA, 0x0041);
    const uint8_t good[] = {0x41, 0x20, 0x01, 0x00, 0xAA};
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_ACL, good, sizeof good);
    ASSERT_FALSE(gTx.empty());
    EXPECT_EQ(gTx.back().type, ZB_HCI_PKT_COMMAND);
    EXPECT_EQ(gTx.back().handleOrOpcode, 0x0C35);
    EXPECT_EQ(gTx.back().payload, (std::vector<uint8_t>{0x01, 0x41, 0x00, 0x01, 0x00}));
    EXPECT_EQ(f().aclRx.numOutstandingReceives, 0);
}

TEST_F(HciFlowTest, ScoFramesAndSynchronousWrites) {
    pools(8, 8, 0);
    const uint8_t shortSco[] = {0x60, 0x00};
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_SCO, shortSco, sizeof shortSco);
    EXPECT_TRUE(logHas("Short SCO packet received (2 bytes), ignoring packet."));
    const uint8_t longer[] = {0x60, 0x00, 0x03, 0x01, 0x02};
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_SCO, longer, sizeof longer);
    EXPECT_TRUE(logHas("(actually 2 bytes, but claims it is 3 bytes)"));
    const uint8_t unknown[] = {0x60, 0x00, 0x01, 0x01};
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_SCO, unknown, sizeof unknown);
    EXPECT_TRUE(logHas("Received SCO data for unknown handle 96, discarding packet."));

    ZB_HCI_CONNECTION* acl = connectedAcl(kAddrA, 0x0041);
    ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(kAddrA);
    ASSERT_NE(sco, nullptr);
    sco->sco.aclConnection = acl;
    sco->lmHandle = 0x0060;
    const uint8_t voice[4] = {1, 2, 3, 4};
    // Written at once and not asked to be synchronous: the sent report comes
    // from the dispatcher, and is not taken for an orphan.
    EXPECT_EQ(ZB_HCIFlow_WriteScoData(sco, voice, sizeof voice, 0), ZB_OK);
    EXPECT_EQ(gTx.back().type, ZB_HCI_PKT_SCO);
    EXPECT_EQ(gTx.back().payload, std::vector<uint8_t>(voice, voice + 4));
    ZB_Dispatch_RunPending();
    EXPECT_EQ(gSoftAsserts, 0);
    EXPECT_EQ(ZB_HCIFlow_WriteScoData(sco, voice, sizeof voice, 1), ZB_HCI_TX_COMPLETE);
    gTxAnswers = {ZB_OK};
    EXPECT_EQ(ZB_HCIFlow_WriteScoData(sco, voice, sizeof voice, 0), ZB_OK);
    EXPECT_EQ(ZB_HCIFlow_WriteScoData(sco, voice, sizeof voice, 0), ZB_HCI_TRANSMIT_NOT_READY);
    ZB_HCIIfc_SendCompleted(ZB_HCI_PKT_SCO, ZB_OK);
    EXPECT_TRUE(ZB_HCIAPI_ReadyToTransmitSco());
    EXPECT_EQ(ZB_HCIFlow_WriteScoData(acl, voice, sizeof voice, 0), ZB_HCI_NO_SUCH_CONNECTION);
}

TEST_F(HciFlowTest, PowerHoldFollowsReceivedAcl) {
    pools(8, 8, 0);
    connectedAcl(kAddrA, 0x0041);
    const uint8_t good[] = {0x41, 0x20, 0x01, 0x00, 0xAA};
    const int32_t before = ZB_PowerAssertion_Count();
    for (int s = 0; s < 5; ++s) {
        ZB_HCIIfc_DataReceived(ZB_HCI_PKT_ACL, good, sizeof good);
        EXPECT_EQ(ZB_PowerAssertion_Count(), before + 1) << s;
        advanceTicks(10);
    }
    EXPECT_EQ(ZB_PowerAssertion_Count(), before + 1);
    // Released 2 to 4 seconds after the last packet.
    advanceTicks(10);
    advanceTicks(20);
    EXPECT_EQ(ZB_PowerAssertion_Count(), before);
}

TEST_F(HciFlowTest, LinkKindOfHandle) {
    pools(8, 8, 0);
    connectedAcl(kAddrA, 0x0041);
    connectedLe(0x03, 0x0052);
    EXPECT_EQ(ZB_HCIFlow_LinkKindOfHandle(0x2041), ZB_HCIFLOW_KIND_ACL);
    EXPECT_EQ(ZB_HCIFlow_LinkKindOfHandle(0x2052), ZB_HCIFLOW_KIND_LE);
    EXPECT_EQ(ZB_HCIFlow_LinkKindOfHandle(0x3052), ZB_HCIFLOW_KIND_LE_COMPLETE);
    EXPECT_EQ(ZB_HCIFlow_LinkKindOfHandle(0x0077), ZB_HCIFLOW_KIND_UNKNOWN);
}

// The profiles' voice buffer: held, it leaves a lone free buffer to voice.
TEST_F(HciFlowTest, TheVoiceBufferIsAvailableWithTwoFreeOrNoneHeld) {
    pools(2, 8, 0);
    ZB_HCI_CONNECTION* c = connectedAcl(kAddrA, 0x0041);
    EXPECT_TRUE(ZB_HCI_IsVoiceBufferAvailable());
    ZB_HCI_ReserveVoiceBuffer();
    EXPECT_TRUE(ZB_HCI_IsVoiceBufferAvailable()) << "two free";
    ZB_HCI_ReleaseVoiceBuffer();
    EXPECT_EQ(send(c), ZB_OK);
    EXPECT_TRUE(ZB_HCI_IsVoiceBufferAvailable()) << "one free, none held";
    ZB_HCI_ReserveVoiceBuffer();
    EXPECT_FALSE(ZB_HCI_IsVoiceBufferAvailable());
    EXPECT_EQ(send(c), ZB_HCI_TRANSMIT_NOT_READY) << "ACL keeps off the held buffer";
    ZB_HCI_ReleaseVoiceBuffer();
    EXPECT_TRUE(ZB_HCI_IsVoiceBufferAvailable());
}

} // namespace
