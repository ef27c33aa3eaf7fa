#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

class ChanMan : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        // Fixed channels register transmit queues; no transmit thread here.
        BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
        ASSERT_EQ(BT_L2CAP_Queue_Init(), ZB_OK);
        ASSERT_EQ(ZB_ChanMan_Init(), ZB_OK);
    }
    void TearDown() override {
        ZB_ChanMan_Shutdown();
        BT_L2CAP_Queue_Terminate();
    }

    // Re-creates the table with `count` records.
    void resize(uint16_t count) {
        config = *static_cast<const ZB_L2capConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP));
        config.maxChannels = count;
        ZB_ConfigTable_SetConfig(&config, ZB_CONFIG_L2CAP);
        ASSERT_EQ(ZB_ChanMan_Init(), ZB_OK);
    }

    ZB_L2CAP_CHANNEL* alloc(uint32_t kind = ZB_L2CAP_CHANNEL_CO, bool le = false) {
        ZB_L2CAP_CHANNEL* c = nullptr;
        EXPECT_EQ(ZB_ChanMan_AllocateChannel(kind, &c, le), ZB_OK);
        return c;
    }

    ZB_L2capConfig config{};
};

void fixedRx(ZB_HCI_CONNECTION*, const uint8_t*, uint16_t) {}

// ---- CID scheme and lookup -------------------------------------------------------------

TEST_F(ChanMan, ClassicCidsCarryAGenerationThatWrapsToOne) {
    ZB_L2CAP_CHANNEL* first = alloc();
    ZB_L2CAP_CHANNEL* second = alloc();
    EXPECT_EQ(first->cid, 0x0100);
    EXPECT_EQ(second->cid, 0x0201);
    ASSERT_EQ(ZB_ChanMan_FreeChannel(first), ZB_OK);
    ASSERT_EQ(ZB_ChanMan_FreeChannel(second), ZB_OK);
    // Two generations used; 253 more bring it to 255, then it wraps to 1.
    std::vector<uint16_t> generations;
    for (int i = 0; i < 256; ++i) {
        ZB_L2CAP_CHANNEL* c = alloc();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->cid & 0xFF, 0);
        generations.push_back(c->cid >> 8);
        ASSERT_EQ(ZB_ChanMan_FreeChannel(c), ZB_OK);
    }
    EXPECT_EQ(generations[0], 3);
    EXPECT_EQ(generations[252], 255);
    EXPECT_EQ(generations[253], 1);
    for (uint16_t g : generations) EXPECT_NE(g, 0);
}

TEST_F(ChanMan, LeCreditCidsAreTheIndexAbove0x40) {
    ZB_L2CAP_CHANNEL* le = alloc(ZB_L2CAP_CHANNEL_CO, true);
    EXPECT_EQ(le->cid, 0x0040);
    ZB_L2CAP_CHANNEL* classic = alloc();
    EXPECT_EQ(classic->cid, 0x0101); // index 1, generation 1: LE took none
    EXPECT_EQ(alloc(ZB_L2CAP_CHANNEL_CO, true)->cid, 0x0042);
}

TEST_F(ChanMan, GetChannelMatchesOnlyTheLiveCid) {
    resize(8);
    ZB_L2CAP_CHANNEL* classic = alloc(); // 0x0100 in index 0
    ASSERT_EQ(ZB_ChanMan_FreeChannel(classic), ZB_OK);
    classic = alloc(); // 0x0200 in index 0
    ASSERT_EQ(classic->cid, 0x0200);
    ZB_L2CAP_CHANNEL* fixed = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_ATT, ZB_L2CAP_LINK_MASK_LE, 8, 5, &fixed,
                                              fixedRx),
              ZB_OK);
    ZB_L2CAP_CHANNEL* le = alloc(ZB_L2CAP_CHANNEL_CO, true); // index 2

    struct Case {
        uint16_t cid;
        ZB_L2CAP_CHANNEL* expected;
    } cases[] = {
        {0x0200, classic},
        {0x0100, nullptr}, // stale generation of the same index
        {0x0300, nullptr}, // future generation
        {0x0004, fixed},
        {0x0005, nullptr}, // fixed CID nobody registered
        {0x0042, le},
        {0x0041, nullptr}, // index 1 holds the fixed channel, not CID 0x41
        {0x0050, nullptr}, // index 16 beyond the 8-record table
        {0x02FF, nullptr}, // index 255 beyond the table
    };
    for (const auto& c : cases) {
        ZB_L2CAP_CHANNEL* found = nullptr;
        ZB_STATUS status = ZB_ChanMan_GetChannel(c.cid, &found);
        if (c.expected) {
            EXPECT_EQ(status, ZB_OK) << std::hex << c.cid;
            EXPECT_EQ(found, c.expected) << std::hex << c.cid;
        } else {
            EXPECT_EQ(status, ZB_STATUS_CID_NOT_FOUND) << std::hex << c.cid;
        }
    }
}

TEST_F(ChanMan, StaleCidDoesNotReachTheNewOccupantOfItsIndex) {
    ZB_L2CAP_CHANNEL* a = alloc();
    uint16_t old = a->cid;
    ASSERT_EQ(ZB_ChanMan_FreeChannel(a), ZB_OK);
    ZB_L2CAP_CHANNEL* b = alloc();
    EXPECT_EQ(a, b); // same record
    EXPECT_NE(b->cid, old);
    EXPECT_EQ(ZB_ChanMan_GetChannel(old, nullptr), ZB_STATUS_CID_NOT_FOUND);
}

// ---- Allocation and release -------------------------------------------------------------

TEST_F(ChanMan, DynamicRecordsStartWithTheirDefaults) {
    ZB_L2CAP_CHANNEL* co = alloc(ZB_L2CAP_CHANNEL_CO);
    ZB_L2CAP_CHANNEL* mag = alloc(ZB_L2CAP_CHANNEL_BRINDLE);
    ASSERT_NE(co->dynamicPart, nullptr);
    ASSERT_NE(mag->dynamicPart, nullptr);
    const ZB_L2CAP_DYNAMIC_INFO& d = *co->dynamicPart;
    EXPECT_EQ(d.inMtu, 1024);
    EXPECT_EQ(d.outMtu, 672);
    EXPECT_EQ(d.outFlushTimeout, 0xFFFF);
    EXPECT_EQ(d.remoteFlushTimeout, 0xFFFF);
    EXPECT_EQ(d.linkTimeout, 5000);
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.closed, 0);
    EXPECT_EQ(co->policyHandle, 0u);
    // The companion link sets its own values: the part stays zero.
    EXPECT_EQ(mag->dynamicPart->inMtu, 0);
    for (ZB_L2CAP_CHANNEL* c : {co, mag}) {
        EXPECT_EQ(c->queueServiceInterval, 0xFFFFFFFFu);
        EXPECT_EQ(c->packetAttribute, 0u);
        EXPECT_EQ(c->fixedPart, nullptr);
    }
    EXPECT_EQ(co->kind, ZB_L2CAP_CHANNEL_CO);
    EXPECT_EQ(mag->kind, ZB_L2CAP_CHANNEL_BRINDLE);
}

TEST_F(ChanMan, FullTableAnswersNoResourcesAndChangesNothing) {
    resize(3);
    alloc();
    alloc();
    alloc();
    ZB_L2CAP_CHANNEL* c = reinterpret_cast<ZB_L2CAP_CHANNEL*>(0x1);
    EXPECT_EQ(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &c, false), ZB_STATUS_NO_RESOURCES);
    EXPECT_EQ(c, reinterpret_cast<ZB_L2CAP_CHANNEL*>(0x1));
    ZB_L2CAP_CHANNEL* fixed = nullptr;
    EXPECT_EQ(ZB_ChanMan_AllocateFixedChannel(4, 1, 8, 5, &fixed, fixedRx), ZB_STATUS_NO_RESOURCES);
    EXPECT_EQ(ZB_ChanMan_GetChannel(4, nullptr), ZB_STATUS_CID_NOT_FOUND);
}

TEST_F(ChanMan, UnknownKindIsRefused) {
    ZB_L2CAP_CHANNEL* c = nullptr;
    EXPECT_NE(ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_FIXED, &c, false), ZB_OK);
    EXPECT_NE(ZB_ChanMan_AllocateChannel(9, &c, false), ZB_OK);
    EXPECT_EQ(c, nullptr);
}

TEST_F(ChanMan, FixedChannelsRegisterOncePerCidAndNeedALinkMask) {
    ZB_L2CAP_CHANNEL* c = nullptr;
    EXPECT_EQ(ZB_ChanMan_AllocateFixedChannel(5, 0, 8, 5, &c, fixedRx), ZB_HCIERR_INVALID_PARAMETERS);
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(5, ZB_L2CAP_LINK_MASK_LE, 8, 5, &c, fixedRx), ZB_OK);
    ASSERT_NE(c->fixedPart, nullptr);
    EXPECT_EQ(c->kind, ZB_L2CAP_CHANNEL_FIXED);
    EXPECT_EQ(c->cid, 5);
    EXPECT_EQ(c->psm, 0);
    EXPECT_EQ(c->fixedPart->mtu, 672);
    EXPECT_EQ(c->fixedPart->flushTimeout, 0xFFFF);
    EXPECT_EQ(c->fixedPart->linkMask, ZB_L2CAP_LINK_MASK_LE);
    EXPECT_EQ(c->fixedPart->mode, 0);
    EXPECT_EQ(c->fixedPart->receiveCb, fixedRx);
    ZB_L2CAP_CHANNEL* again = nullptr;
    EXPECT_EQ(ZB_ChanMan_AllocateFixedChannel(5, ZB_L2CAP_LINK_MASK_ACL, 8, 5, &again, fixedRx),
              ZB_STATUS_PSM_ALREADY_REGISTERED);
    EXPECT_EQ(ZB_ChanMan_GetFixedInfo(c), c->fixedPart);
}

TEST_F(ChanMan, FreedRecordsReleaseTheirPartsAndCanBeReused) {
    ZB_L2CAP_CHANNEL* fixed = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(6, 2, 8, 5, &fixed, fixedRx), ZB_OK);
    ZB_L2CAP_CHANNEL* co = alloc();
    co->reassemblyBuffer = static_cast<uint8_t*>(ZB_Malloc(32)); // freed with the record
    EXPECT_EQ(ZB_ChanMan_FreeChannel(fixed), ZB_OK);
    EXPECT_EQ(ZB_ChanMan_FreeChannel(co), ZB_OK);
    for (ZB_L2CAP_CHANNEL* c : {fixed, co}) {
        EXPECT_EQ(c->kind, ZB_L2CAP_CHANNEL_FREE);
        EXPECT_EQ(c->dynamicPart, nullptr);
        EXPECT_EQ(c->fixedPart, nullptr);
        EXPECT_EQ(c->reassemblyBuffer, nullptr);
    }
    EXPECT_EQ(ZB_ChanMan_GetChannel(6, nullptr), ZB_STATUS_CID_NOT_FOUND);
    ZB_L2CAP_CHANNEL* again = nullptr;
    EXPECT_EQ(ZB_ChanMan_AllocateFixedChannel(6, 2, 8, 5, &again, fixedRx), ZB_OK);
    EXPECT_EQ(again, fixed);
}

// A timer that outlived its channel would run on a freed or reused record.
TEST_F(ChanMan, FreeingADynamicChannelCancelsItsTimers) {
    ASSERT_EQ(ZB_Dispatch_Init(nullptr, nullptr), ZB_OK);
    ZB_L2CAP_CHANNEL* c = alloc();
    auto never = [](ZB_DispatchArg*) { FAIL() << "timer of a freed channel ran"; };
    ZB_DispatchHandle config = 0, response = 0;
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(never, nullptr, 100, &config), ZB_OK);
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(never, nullptr, 60, &response), ZB_OK);
    c->dynamicPart->configTimer = config;
    c->dynamicPart->responseTimer = response;
    ASSERT_EQ(ZB_ChanMan_FreeChannel(c), ZB_OK);
    EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(config));
    EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(response));
}

TEST_F(ChanMan, TableAboveTheCidLimitIsCappedAt256) {
    resize(300);
    EXPECT_EQ(ZB_ChanMan_GetChannelCount(), 256u);
}

// ---- Lookups by other keys --------------------------------------------------------------

class ChanManLinks : public ChanMan {
protected:
    void SetUp() override {
        ChanMan::SetUp();
        ASSERT_EQ(ZB_HCI_InitConnections(), ZB_OK);
        acl = ZB_HCI_AllocAclConnection(kAddr, ZB_HCI_CONN_CONNECTED);
        ASSERT_NE(acl, nullptr);
        le = ZB_HCI_AllocLeConnection(kTyped);
        ASSERT_NE(le, nullptr);
    }
    void TearDown() override {
        ChanMan::TearDown();
        ZB_HCI_ReleaseConnection(acl);
        ZB_HCI_ReleaseConnection(le);
    }
    static constexpr uint8_t kAddr[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    static constexpr uint8_t kTyped[7] = {0x01, 0xC0, 0x11, 0x22, 0x33, 0x44, 0x55};
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_HCI_CONNECTION* le = nullptr;
};

TEST_F(ChanManLinks, IdentifierLookupsMatchKindAddressAndIdentifier) {
    ZB_L2CAP_CHANNEL* other = alloc();
    other->dynamicPart->identifier = 7; // same identifier, another device
    ZB_L2CAP_CHANNEL* mine = alloc(ZB_L2CAP_CHANNEL_BRINDLE);
    std::memcpy(mine->dynamicPart->address, kAddr, 6);
    mine->dynamicPart->identifier = 7;
    ZB_L2CAP_CHANNEL* leChan = alloc(ZB_L2CAP_CHANNEL_CO, true);
    std::memcpy(leChan->dynamicPart->address, kTyped + 1, 6);
    leChan->dynamicPart->identifier = 9;

    ZB_L2CAP_CHANNEL* found = nullptr;
    EXPECT_EQ(ZB_ChanMan_FindChannelByIdentifier(acl, 7, &found), ZB_OK);
    EXPECT_EQ(found, mine);
    EXPECT_EQ(ZB_ChanMan_FindChannelByIdentifier(acl, 8, &found), ZB_STATUS_CHANNEL_NOT_FOUND);
    EXPECT_EQ(ZB_ChanMan_FindChannelByIdentifier(le, 9, &found), ZB_STATUS_CHANNEL_NOT_FOUND);
    EXPECT_EQ(ZB_ChanMan_FindLeChannelByIdentifier(le, 9, &found), ZB_OK);
    EXPECT_EQ(found, leChan);
    EXPECT_EQ(ZB_ChanMan_FindLeChannelByIdentifier(acl, 9, &found), ZB_STATUS_CHANNEL_NOT_FOUND);
}

TEST_F(ChanManLinks, RemoteCidLookupIsPerLeConnection) {
    ZB_L2CAP_CHANNEL* a = alloc(ZB_L2CAP_CHANNEL_CO, true);
    a->dynamicPart->remoteCid = 0x0045;
    a->dynamicPart->connection = le;
    ZB_L2CAP_CHANNEL* found = nullptr;
    EXPECT_EQ(ZB_ChanMan_FindLeChannelByRemoteCid(0x0045, le, &found), ZB_OK);
    EXPECT_EQ(found, a);
    EXPECT_EQ(ZB_ChanMan_FindLeChannelByRemoteCid(0x0046, le, &found), ZB_STATUS_CHANNEL_NOT_FOUND);
    EXPECT_EQ(ZB_ChanMan_FindLeChannelByRemoteCid(0x0045, acl, &found), ZB_STATUS_CHANNEL_NOT_FOUND);
}

TEST_F(ChanMan, WaitingAndPolicyLookups) {
    static const uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
    ZB_L2CAP_CHANNEL* busy = alloc();
    std::memcpy(busy->dynamicPart->address, addr, 6);
    busy->dynamicPart->state = 2; // past waiting
    busy->dynamicPart->connectPhase = 1;
    ZB_L2CAP_CHANNEL* waiting = alloc();
    std::memcpy(waiting->dynamicPart->address, addr, 6);
    waiting->dynamicPart->connectPhase = 1;
    waiting->policyHandle = 77;
    ZB_L2CAP_CHANNEL* found = nullptr;
    EXPECT_EQ(ZB_ChanMan_FindWaitingChannel(addr, &found), ZB_OK);
    EXPECT_EQ(found, waiting);
    static const uint8_t elsewhere[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ZB_ChanMan_FindWaitingChannel(elsewhere, &found), ZB_STATUS_CHANNEL_NOT_FOUND);
    EXPECT_EQ(ZB_ChanMan_FindChannelByPolicyHandle(77), waiting);
    EXPECT_EQ(ZB_ChanMan_FindChannelByPolicyHandle(0), nullptr); // free records hold 0
    EXPECT_EQ(ZB_ChanMan_FindChannelByPolicyHandle(78), nullptr);
}

// ---- Accessors and small services -----------------------------------------------------

TEST_F(ChanMan, AccessorsAnswerTheirStatusForUnknownCids) {
    uint8_t addr[6] = {};
    uint16_t psm = 0, mtu = 0;
    uint8_t mode = 0;
    EXPECT_EQ(ZB_L2CAP_GetRemoteAddress(0x0100, addr), ZB_STATUS_INVALID_CID);
    EXPECT_EQ(ZB_L2CAP_getL2CAPChannelInfo(0x0100, &psm, &mtu, &mode), ZB_STATUS_CID_NOT_FOUND);
    EXPECT_EQ(ZB_L2CAP_RegisterFlushCallback(0x0100, [](uint16_t) {}), ZB_STATUS_INVALID_CID);
    EXPECT_NE(ZB_L2CAP_SetDisconnectCallback(0x0100, [](uint16_t, ZB_STATUS) {}), ZB_OK);

    ZB_L2CAP_CHANNEL* c = alloc();
    c->psm = 0x19;
    c->dynamicPart->configuredMode = ZB_L2CAP_MODE_ERTM;
    static const uint8_t peer[6] = {6, 5, 4, 3, 2, 1};
    std::memcpy(c->dynamicPart->address, peer, 6);
    EXPECT_EQ(ZB_L2CAP_GetRemoteAddress(c->cid, addr), ZB_OK);
    EXPECT_EQ(std::memcmp(addr, peer, 6), 0);
    EXPECT_EQ(ZB_L2CAP_getL2CAPChannelInfo(c->cid, &psm, &mtu, &mode), ZB_OK);
    EXPECT_EQ(psm, 0x19);
    EXPECT_EQ(mtu, 1024);
    EXPECT_EQ(mode, ZB_L2CAP_MODE_ERTM);
    auto disconnect = [](uint16_t, ZB_STATUS) {};
    EXPECT_EQ(ZB_L2CAP_SetDisconnectCallback(c->cid, disconnect), ZB_OK);
    EXPECT_EQ(c->dynamicPart->disconnectCb, static_cast<ZB_L2CAP_DISCONNECT_CB>(disconnect));
    // A second flush callback replaces the first.
    auto first = [](uint16_t) {};
    auto second = [](uint16_t) {};
    EXPECT_EQ(ZB_L2CAP_RegisterFlushCallback(c->cid, first), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_RegisterFlushCallback(c->cid, second), ZB_OK);
    EXPECT_EQ(c->flushCallback, static_cast<ZB_L2CAP_FLUSH_CB>(second));
}

TEST_F(ChanMan, FiniteFlushTimeoutExcludesZeroAndInfinite) {
    ZB_L2CAP_CHANNEL* c = alloc();
    struct {
        uint16_t timeout;
        bool finite;
    } cases[] = {{0, false}, {0xFFFF, false}, {1, true}, {0xFFFE, true}};
    for (const auto& t : cases) {
        c->dynamicPart->outFlushTimeout = t.timeout;
        EXPECT_EQ(ZB_ChanMan_HasFiniteFlushTimeout(c), t.finite) << t.timeout;
    }
}

TEST_F(ChanMan, MaxMtuCountsOpenChannelsOfTheLinkAndFixedChannels) {
    ZB_HCI_CONNECTION link{};
    ZB_HCI_CONNECTION otherLink{};
    EXPECT_EQ(ZB_ChanMan_GetMaxMtu(nullptr, true), 48);
    ZB_L2CAP_CHANNEL* opening = alloc(); // state 0: not counted
    opening->dynamicPart->connection = &link;
    EXPECT_EQ(ZB_ChanMan_GetMaxMtu(&link, true), 48);

    ZB_L2CAP_CHANNEL* open = alloc();
    open->dynamicPart->connection = &link;
    open->dynamicPart->state = 4;
    open->dynamicPart->inMtu = 900;
    open->dynamicPart->outMtu = 300;
    ZB_L2CAP_CHANNEL* closed = alloc();
    closed->dynamicPart->connection = &link;
    closed->dynamicPart->state = 4;
    closed->dynamicPart->closed = 1;
    closed->dynamicPart->inMtu = 5000;
    ZB_L2CAP_CHANNEL* elsewhere = alloc();
    elsewhere->dynamicPart->connection = &otherLink;
    elsewhere->dynamicPart->state = 4;
    elsewhere->dynamicPart->inMtu = 4000;
    EXPECT_EQ(ZB_ChanMan_GetMaxMtu(&link, true), 900);
    EXPECT_EQ(ZB_ChanMan_GetMaxMtu(&link, false), 300);

    ZB_L2CAP_CHANNEL* fixed = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(4, 3, 8, 5, &fixed, fixedRx), ZB_OK);
    EXPECT_EQ(ZB_ChanMan_GetMaxMtu(&link, false), 672);
}

TEST_F(ChanMan, FixedChannelMapHasSignallingConnectionlessAndEachFixedCid) {
    uint8_t map[8];
    std::memset(map, 0xEE, sizeof map);
    ZB_ChanMan_GetFixedChannelMap(map);
    const uint8_t empty[8] = {0x06, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(map, empty, 8), 0);
    ZB_L2CAP_CHANNEL* c = nullptr;
    for (uint16_t cid : {4, 5, 6, 0x3F}) ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(cid, 1, 8, 5, &c, fixedRx), ZB_OK);
    ZB_ChanMan_GetFixedChannelMap(map);
    const uint8_t full[8] = {0x76, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(std::memcmp(map, full, 8), 0);
}

TEST_F(ChanMan, PriorityChannelsAreCountedPerConnectionAndKind) {
    ZB_HCI_CONNECTION aclA{};
    ZB_HCI_CONNECTION aclB{};
    ZB_HCI_CONNECTION leA{};
    aclA.kind = aclB.kind = ZB_HCI_CONN_KIND_ACL;
    leA.kind = ZB_HCI_CONN_KIND_LE;
    ZB_L2CAP_TX_QUEUE high{};
    high.priority = 12;
    ZB_L2CAP_TX_QUEUE normal{};
    normal.priority = 10; // not above 10
    struct {
        ZB_HCI_CONNECTION* link;
        ZB_L2CAP_TX_QUEUE* queue;
    } channels[] = {{&aclA, &high}, {&aclA, &normal}, {&aclB, &high}, {&leA, &high}, {nullptr, &high}};
    std::vector<ZB_L2CAP_CHANNEL*> made;
    for (const auto& ch : channels) {
        ZB_L2CAP_CHANNEL* c = alloc();
        c->dynamicPart->connection = ch.link;
        c->txQueue = ch.queue;
        made.push_back(c);
    }
    uint32_t sameKind = 0;
    EXPECT_EQ(ZB_ChanMan_CountPriorityChannels(&aclA, &sameKind), 1u);
    EXPECT_EQ(sameKind, 2u);
    EXPECT_EQ(ZB_ChanMan_CountPriorityChannels(&leA, &sameKind), 1u);
    EXPECT_EQ(sameKind, 1u);
    // The queues are the test's: detach them before the records go.
    for (ZB_L2CAP_CHANNEL* c : made) c->txQueue = nullptr;
}

TEST_F(ChanMan, BrindleCountersSumOnlyCompanionChannels) {
    ZB_L2CAP_CHANNEL* a = alloc(ZB_L2CAP_CHANNEL_BRINDLE);
    ZB_L2CAP_CHANNEL* b = alloc(ZB_L2CAP_CHANNEL_BRINDLE);
    ZB_L2CAP_CHANNEL* co = alloc(ZB_L2CAP_CHANNEL_CO);
    a->bytesReceived = 10;
    b->bytesReceived = 5;
    co->bytesReceived = 1000;
    a->bytesWritten = 7;
    co->bytesWritten = 1000;
    EXPECT_EQ(ZB_ChanMan_GetBrindleBytesReceived(), 15u);
    EXPECT_EQ(ZB_ChanMan_GetBrindleBytesWritten(), 7u);
}

TEST_F(ChanMan, DumpHasOneBlockPerRecordInUse) {
    ZB_L2CAP_CHANNEL* fixed = nullptr;
    ASSERT_EQ(ZB_ChanMan_AllocateFixedChannel(4, 2, 8, 5, &fixed, fixedRx), ZB_OK);
    ZB_L2CAP_CHANNEL* co = alloc();
    co->psm = 0x19;
    co->dynamicPart->remoteCid = 0x0041;
    static const uint8_t addr[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    std::memcpy(co->dynamicPart->address, addr, 6);
    ZB_L2CAP_CHANNEL* mag = alloc(ZB_L2CAP_CHANNEL_BRINDLE);
    ZB_VarString vs{};
    ASSERT_EQ(ZB_VarString_Alloc(&vs, 64), ZB_OK);
    ASSERT_EQ(ZB_ChanMan_FormatChannels(&vs), ZB_OK);
    std::string text = ZB_VarString_GetString(&vs);
    ZB_VarString_Free(&vs);
    // The stack formatter writes %x with eight digits.
    EXPECT_EQ(text.rfind("L2CAP data dump:\n", 0), 0u) << text;
    EXPECT_NE(text.find("FX cid=0x00000004 mtu=672 flushTO=65535 L2CAP basic mode\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("CO localCID=0x00000101 remoteCID=0x00000041 psm=0x00000019 addr="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" inMTU=1024 outMTU=672 outFlushTO=65535 linkTO=5000 \n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("MAGlocalCID=0x00000202 "), std::string::npos) << text;
    EXPECT_NE(text.find("\n3 channels in use\n"), std::string::npos) << text;
    (void)mag;
}

} // namespace
