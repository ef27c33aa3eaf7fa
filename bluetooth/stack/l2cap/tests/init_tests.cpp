#include "bluetooth/stack/l2cap/zb_l2cap_init.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/support/support.h"

namespace {

struct Indication {
    uint16_t psm;
    uint16_t cid;
    uint8_t addressFirst;
    bool le;
};
std::vector<Indication> g_indications;

void classicInd(uint16_t psm, const uint8_t* address, uint16_t cid) {
    g_indications.push_back({psm, cid, address[0], false});
}
void leInd(uint16_t spsm, const uint8_t* typedAddress, uint16_t cid) {
    g_indications.push_back({spsm, cid, typedAddress[0], true});
}

// The layers below L2CAP as far as its initialisation needs them: HCI
// counts as up (the receive side installs its operations table there), and
// scheduler passes run only when a test asks (no transmit thread).
void upToL2cap() {
    ZB_InitFlags_Set(ZB_CONFIG_HCI);
    BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
}

class L2capInit : public ::testing::Test {
protected:
    void SetUp() override {
        g_indications.clear();
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        upToL2cap();
        ASSERT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
    }
    void TearDown() override {
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
    }
};

// ---- Initialisation ------------------------------------------------------------------

TEST_F(L2capInit, SecondInitIsANoOpThatKeepsState) {
    ASSERT_TRUE(ZB_L2CAP_IsInitialized());
    ASSERT_EQ(ZB_L2CAP_Register(ZB_L2CAP_PSM_SDP, classicInd), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_Register(ZB_L2CAP_PSM_SDP, classicInd), ZB_STATUS_PSM_ALREADY_REGISTERED);
    EXPECT_EQ(ZB_ChanMan_GetChannelCount(), 64u);
}

TEST(L2capInitConfig, ConfigurationRecordSizesTheTables) {
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    upToL2cap();
    static ZB_L2capConfig config{2, 8, 672, 60, 600, 100, 0, 0};
    ASSERT_EQ(ZB_L2CAP_Init(&config), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_GetConfig(), &config);
    EXPECT_EQ(ZB_ChanMan_GetChannelCount(), 8u);
    uint16_t groups = 0;
    EXPECT_NE(ZB_GroupMan_GetTable(&groups), nullptr);
    EXPECT_EQ(groups, 2);
    EXPECT_EQ(ZB_L2CAP_Register(0x0001, classicInd), ZB_OK);
    EXPECT_EQ(LE_L2CAP_Register(0x0081, leInd), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_Register(0x0003, classicInd), ZB_STATUS_NO_RESOURCES);
    // Neither enhanced retransmission nor FCS configured.
    uint8_t mask[4];
    ASSERT_EQ(ZB_L2CAP_GetExtendedFeatureMask(mask), ZB_OK);
    const uint8_t expected[4] = {0x80, 0x02, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(mask, expected, 4), 0);
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
}

// A failing step ends initialisation with its status; what was set up
// before it stays, and a later attempt may still succeed.
TEST(L2capInitOrder, StopsAtTheFirstFailingStep) {
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
    // HCI is not up: the receive side cannot install its operations table.
    EXPECT_EQ(ZB_L2CAP_Init(nullptr), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_FALSE(ZB_L2CAP_IsInitialized());
    EXPECT_EQ(ZB_ChanMan_GetChannelCount(), 64u);
    EXPECT_EQ(BT_L2CAP_Queue_IsReady(), false);
    upToL2cap();
    EXPECT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
    EXPECT_TRUE(ZB_L2CAP_IsInitialized());
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
}

TEST_F(L2capInit, DefaultExtendedFeatureMaskIs0x2A8) {
    uint8_t mask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(ZB_L2CAP_GetExtendedFeatureMask(mask), ZB_OK);
    const uint8_t expected[4] = {0xA8, 0x02, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(mask, expected, 4), 0);
}

// ---- Signalling identifiers and response timer -----------------------------------------

TEST_F(L2capInit, IdentifiersRunFrom1To255AndSkip0) {
    ASSERT_EQ(ZB_SignalMan_Init(), ZB_OK);
    EXPECT_EQ(ZB_SignalMan_NextIdentifier(), 1);
    for (int i = 2; i <= 255; ++i) ASSERT_EQ(ZB_SignalMan_NextIdentifier(), i);
    EXPECT_EQ(ZB_SignalMan_NextIdentifier(), 1);
    ZB_SignalMan_NextIdentifier();
    ASSERT_EQ(ZB_SignalMan_Init(), ZB_OK); // starts the count again
    EXPECT_EQ(ZB_SignalMan_NextIdentifier(), 1);
}

TEST_F(L2capInit, StartingTheResponseTimerReplacesTheRunningOne) {
    ASSERT_EQ(ZB_Dispatch_Init(nullptr, nullptr), ZB_OK);
    ZB_L2CAP_CHANNEL* c = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &c, false), ZB_OK);
    ASSERT_EQ(ZB_SignalMan_StartResponseTimer(c, 60), ZB_OK);
    const uint32_t first = c->dynamicPart->responseTimer;
    EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(first));
    ASSERT_EQ(ZB_SignalMan_StartResponseTimer(c, 60), ZB_OK);
    EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(first));
    EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(c->dynamicPart->responseTimer));
    // Freeing the channel takes the timer with it.
    const uint32_t second = c->dynamicPart->responseTimer;
    ASSERT_EQ(ZB_ChanMan_FreeChannel(c), ZB_OK);
    EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(second));
}

// ---- PSM registry ----------------------------------------------------------------------

TEST_F(L2capInit, PsmValuesAreCheckedAndRegisteredOnce) {
    struct Case {
        bool le;
        uint16_t psm;
        ZB_STATUS expected;
    } cases[] = {
        {false, 0x0001, ZB_OK},
        {false, 0x0001, ZB_STATUS_PSM_ALREADY_REGISTERED},
        {false, 0x0100, ZB_L2CAP_INVALID_PSM}, // even
        {false, 0x0101, ZB_L2CAP_INVALID_PSM}, // bit 8 set
        {false, 0x0002, ZB_L2CAP_INVALID_PSM},
        {false, 0x1001, ZB_OK},
        {false, 0x0081, ZB_OK},
        {true, 0x0081, ZB_STATUS_PSM_ALREADY_REGISTERED}, // one value, one registration
        {true, 0x0001, ZB_STATUS_PSM_ALREADY_REGISTERED},
        {true, 0x0000, ZB_L2CAP_INVALID_PSM},
        {true, 0x0100, ZB_L2CAP_INVALID_PSM},
        {true, 0x0080, ZB_OK}, // LE values may be even
    };
    for (const auto& c : cases) {
        ZB_STATUS s = c.le ? LE_L2CAP_Register(c.psm, leInd) : ZB_L2CAP_Register(c.psm, classicInd);
        EXPECT_EQ(s, c.expected) << (c.le ? "LE " : "classic ") << std::hex << c.psm;
    }
    EXPECT_EQ(ZB_L2CAP_Register(0x0005, nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(L2capInit, RegistryOverflowAnswersNoResources) {
    int accepted = 0;
    ZB_STATUS last = ZB_OK;
    for (uint16_t psm = 0x1001; last == ZB_OK; psm += 2) {
        last = ZB_L2CAP_Register(psm, classicInd);
        if (last == ZB_OK) ++accepted;
    }
    EXPECT_EQ(last, ZB_STATUS_NO_RESOURCES);
    EXPECT_EQ(accepted, 32);
    // A freed entry is taken again.
    EXPECT_EQ(ZB_L2CAP_Deregister(0x1001), ZB_OK);
    EXPECT_EQ(LE_L2CAP_Register(0x0090, leInd), ZB_OK);
}

TEST_F(L2capInit, AllocatePsmAnswersTheFirstFreeDynamicLeValueWithoutTakingIt) {
    uint16_t spsm = 0;
    ASSERT_EQ(LE_L2CAP_AllocatePsm(&spsm), ZB_OK);
    EXPECT_EQ(spsm, 0x00C0);
    ASSERT_EQ(LE_L2CAP_AllocatePsm(&spsm), ZB_OK);
    EXPECT_EQ(spsm, 0x00C0);
    ASSERT_EQ(LE_L2CAP_Register(0x00C0, leInd), ZB_OK);
    ASSERT_EQ(LE_L2CAP_AllocatePsm(&spsm), ZB_OK);
    EXPECT_EQ(spsm, 0x00C1);
}

TEST_F(L2capInit, AllocatePsmWithEveryDynamicValueTaken) {
    static ZB_L2capConfig big{80, 64, 672, 60, 600, 100, 1, 1};
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
    ASSERT_EQ(ZB_L2CAP_Init(&big), ZB_OK);
    for (uint16_t v = 0xC0; v <= 0xFF; ++v) ASSERT_EQ(LE_L2CAP_Register(v, leInd), ZB_OK);
    uint16_t spsm = 0;
    EXPECT_EQ(LE_L2CAP_AllocatePsm(&spsm), ZB_STATUS_NO_RESOURCES);
}

TEST_F(L2capInit, DeregisterWaitsForIncomingChannelsToClose) {
    ASSERT_EQ(ZB_L2CAP_Register(0x0019, classicInd), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_Deregister(0x0021), ZB_STATUS_NOT_FOUND);
    EXPECT_EQ(LE_L2CAP_Deregister(0x0019), ZB_STATUS_NOT_FOUND); // registered as classic

    ZB_L2CAP_CHANNEL* outgoing = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &outgoing, false), ZB_OK);
    outgoing->psm = 0x0019;
    outgoing->dynamicPart->state = 4; // ours: does not hold the owner
    EXPECT_EQ(ZB_L2CAP_Deregister(0x0019), ZB_OK);

    ASSERT_EQ(ZB_L2CAP_Register(0x0019, classicInd), ZB_OK);
    ZB_L2CAP_CHANNEL* incoming = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &incoming, false), ZB_OK);
    incoming->psm = 0x0019;
    incoming->dynamicPart->incoming = 1;
    incoming->dynamicPart->state = 4;
    EXPECT_EQ(ZB_L2CAP_Deregister(0x0019), ZB_STATUS_STILL_CONNECTED);
    EXPECT_NE(ZB_L2CAP_FindPsm(0x0019, false), nullptr);
    incoming->dynamicPart->state = 0;
    EXPECT_EQ(ZB_L2CAP_Deregister(0x0019), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_FindPsm(0x0019, false), nullptr);
}

TEST_F(L2capInit, IndicationsGoToTheOwnerOfTheRightKind) {
    ASSERT_EQ(ZB_L2CAP_Register(0x0003, classicInd), ZB_OK);
    ASSERT_EQ(LE_L2CAP_Register(0x0025, leInd), ZB_OK);
    static const uint8_t addr[6] = {0xAA, 1, 2, 3, 4, 5};
    static const uint8_t typed[7] = {0x01, 0xBB, 1, 2, 3, 4, 5};
    EXPECT_EQ(ZB_L2CAP_IndicateConnect(addr, 0x0140, 0x0003), ZB_OK);
    EXPECT_EQ(LE_L2CAP_IndicateConnect(typed, 0x0041, 0x0025), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_IndicateConnect(addr, 0x0141, 0x0025), ZB_STATUS_PSM_NOT_FOUND);
    EXPECT_EQ(LE_L2CAP_IndicateConnect(typed, 0x0042, 0x0003), ZB_STATUS_PSM_NOT_FOUND);
    EXPECT_EQ(ZB_L2CAP_IndicateConnect(nullptr, 0x0143, 0x0005), ZB_STATUS_PSM_NOT_FOUND);
    ASSERT_EQ(g_indications.size(), 2u);
    EXPECT_EQ(g_indications[0].psm, 0x0003);
    EXPECT_EQ(g_indications[0].cid, 0x0140);
    EXPECT_EQ(g_indications[0].addressFirst, 0xAA);
    EXPECT_FALSE(g_indications[0].le);
    EXPECT_EQ(g_indications[1].psm, 0x0025);
    EXPECT_EQ(g_indications[1].cid, 0x0041);
    EXPECT_EQ(g_indications[1].addressFirst, 0x01); // the typed address, type byte first
    EXPECT_TRUE(g_indications[1].le);
}

// ---- Fixed-channel information callbacks ----------------------------------------------

std::vector<uint16_t> g_infoCids;
void infoA(const uint8_t*, uint16_t cid) { g_infoCids.push_back(0xA000 | cid); }
void infoB(const uint8_t*, uint16_t cid) { g_infoCids.push_back(0xB000 | cid); }
void infoC(const uint8_t*, uint16_t cid) { g_infoCids.push_back(0xC000 | cid); }
void infoD(const uint8_t*, uint16_t cid) { g_infoCids.push_back(0xD000 | cid); }

TEST_F(L2capInit, FixedChannelInfoSlots) {
    g_infoCids.clear();
    ASSERT_EQ(ZB_ConnectMan_Register_FixedChannelInfo_callback(infoA, 4), ZB_OK);
    // The same callback again keeps one slot, with the newer CID.
    ASSERT_EQ(ZB_ConnectMan_Register_FixedChannelInfo_callback(infoA, 6), ZB_OK);
    ASSERT_EQ(ZB_ConnectMan_Register_FixedChannelInfo_callback(infoB, 5), ZB_OK);
    ASSERT_EQ(ZB_ConnectMan_Register_FixedChannelInfo_callback(infoC, 0x3A), ZB_OK);
    EXPECT_EQ(ZB_ConnectMan_Register_FixedChannelInfo_callback(infoD, 4), ZB_STATUS_NO_RESOURCES);

    static const uint8_t addr[6] = {};
    const uint8_t peerMap[8] = {0x46, 0, 0, 0, 0, 0, 0, 0x04}; // CIDs 1, 2, 6 and 0x3A
    ZB_ConnectMan_NotifyFixedChannelInfo(addr, peerMap);
    EXPECT_EQ(g_infoCids, (std::vector<uint16_t>{0xA006, 0xC03A}));

    EXPECT_EQ(ZB_ConnectMan_Deregister_FixedChannelInfo_callback(infoB), ZB_OK);
    EXPECT_EQ(ZB_ConnectMan_Deregister_FixedChannelInfo_callback(infoB), ZB_STATUS_CID_NOT_FOUND);
    EXPECT_EQ(ZB_ConnectMan_Register_FixedChannelInfo_callback(infoD, 4), ZB_OK);
}

} // namespace
