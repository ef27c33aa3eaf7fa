// HCI connection records: limits, lookups, broadcast handles, iterators and
// the topology dump.
#include "bluetooth/stack/hci/zb_hci_conn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

int gSoftAsserts = 0;
ZB_STATUS countCapture(uint32_t) {
    ++gSoftAsserts;
    return ZB_OK;
}
void noTimer(uint32_t) {}

using support_test::logCount;
std::string logText() { return support_test::caseLog(); }

struct Addr {
    uint8_t b[7];
};
// A 6-byte address (or typed address with type `type`) that differs by `n`.
Addr addr(uint8_t n, uint8_t type = 0) { return Addr{{type, 0x00, 0x1B, 0xDC, 0x00, 0x00, n}}; }

class HciConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSoftAsserts = 0;
        driver_.name = "test";
        driver_.triggerCapture = countCapture;
        transport_.name = "test";
        ZB_Transport_Install(&driver_, &transport_);
        ZB_SoftAssert_ResetDriver();
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, noTimer), ZB_OK);
        ASSERT_EQ(ZB_HCI_InitConnections(), ZB_OK);
        ASSERT_EQ(ZB_HCIExpEvQ_Init(), ZB_OK);
    }
    void TearDown() override {
        // Give every record back so the leak checker only sees real leaks.
        for (bool (*next)(ZB_HCI_CONNECTION**) : {ZB_HCI_NextScoConnection, ZB_HCI_NextAclConnection,
                                                  ZB_HCI_NextLeConnection}) {
            ZB_HCI_CONNECTION* c = nullptr;
            while (next(&c)) {
                ZB_HCI_ReleaseConnection(c);
                c = nullptr;
            }
        }
        for (ZB_HCI_CONNECTION* c : others_) ZB_HCI_ReleaseConnection(c);
        // The pair is the fixture's own and goes with it.
        ZB_Transport_ClearInstall();
    }

    ZB_HCI_CONNECTION* acl(uint8_t n, uint8_t state = ZB_HCI_CONN_CONNECTED) {
        return ZB_HCI_AllocAclConnection(addr(n).b + 1, state);
    }
    ZB_HCI_CONNECTION* le(uint8_t n, uint8_t type = 1) { return ZB_HCI_AllocLeConnection(addr(n, type).b); }
    ZB_HCI_CONNECTION* other() {
        ZB_HCI_CONNECTION* c = ZB_HCI_AllocOtherConnection(this);
        if (c) others_.push_back(c);
        return c;
    }

    HciDriver_t driver_{};
    HciTransport_t transport_{};
    std::vector<ZB_HCI_CONNECTION*> others_;
};

TEST_F(HciConnTest, EachKindStopsAtItsConfiguredLimitAndRecoversAfterARelease) {
    struct Case {
        const char* kind;
        int limit;
        const char* refusal;
    } cases[] = {
        {"acl", 7, "Max ACL connections reached - refusing to allocate acl connection record"},
        {"sco", 3, "Max SCO connections reached - refusing to allocate sco connection record"},
        {"le", 16, "Max LE connections reached - refusing to allocate LE connection record"},
        {"other", 10, "Max OTHER connections reached - refusing to allocate new OTHER connection record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string kind = c.kind;
        auto alloc = [&](uint8_t n) -> ZB_HCI_CONNECTION* {
            if (kind == "acl") return acl(n);
            if (kind == "sco") return ZB_HCI_AllocScoConnection(addr(n).b + 1);
            if (kind == "le") return le(n);
            return other();
        };
        std::vector<ZB_HCI_CONNECTION*> made;
        for (int i = 0; i < c.limit; ++i) {
            made.push_back(alloc(uint8_t(i)));
            ASSERT_NE(made.back(), nullptr);
        }
        EXPECT_EQ(alloc(99), nullptr);
        EXPECT_EQ(logCount(std::string(c.refusal) + " (status=ZB_STATUS_NONE)"), 1u);
        ZB_HCI_ReleaseConnection(made[2]);
        if (kind == "other") others_.erase(others_.begin() + 2);
        ZB_HCI_CONNECTION* again = alloc(100);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(logCount(c.refusal), 1u);
    }
    EXPECT_EQ(gSoftAsserts, 0);
}

TEST_F(HciConnTest, NewRecordsStartFromTheirDefaults) {
    ZB_HCI_CONNECTION* a = acl(1, ZB_HCI_CONN_CREATING_CONN);
    ZB_HCI_CONNECTION* s = ZB_HCI_AllocScoConnection(addr(1).b + 1);
    ZB_HCI_CONNECTION* orphanSco = ZB_HCI_AllocScoConnection(addr(2).b + 1);
    ZB_HCI_CONNECTION* l = le(3);
    ZB_HCI_CONNECTION* o = other();
    ASSERT_TRUE(a && s && orphanSco && l && o);

    EXPECT_EQ(a->lmHandle, 0xFFFF);
    EXPECT_EQ(a->kind, ZB_HCI_CONN_KIND_ACL);
    EXPECT_EQ(a->acl.state, ZB_HCI_CONN_CREATING_CONN);
    EXPECT_EQ(0, std::memcmp(a->acl.addr, addr(1).b + 1, 6));
    EXPECT_EQ(a->acl.linkPolicy, 5);  // (4 & 6) | 1
    EXPECT_EQ(a->acl.supervisionTimeout, 32000);
    EXPECT_EQ(a->acl.role, ZB_HCI_ROLE_UNKNOWN);
    EXPECT_EQ(a->acl.sniffExitOnTraffic, 1);

    EXPECT_EQ(s->kind, ZB_HCI_CONN_KIND_SCO);
    EXPECT_EQ(s->lmHandle, 0xFFFF);
    EXPECT_EQ(s->sco.aclConnection, a);
    EXPECT_EQ(s->sco.airMode, 255);
    EXPECT_EQ(orphanSco->sco.aclConnection, nullptr);

    EXPECT_EQ(l->kind, ZB_HCI_CONN_KIND_LE);
    EXPECT_EQ(l->lmHandle, 0);
    EXPECT_EQ(0, std::memcmp(l->le.addr, addr(3, 1).b, 7));
    EXPECT_EQ(o->kind, ZB_HCI_CONN_KIND_OTHER);
    EXPECT_EQ(o->other.owner, this);

    // One counter for every kind, the broadcast records included.
    std::set<int32_t> ids = {a->stackId, s->stackId, orphanSco->stackId, l->stackId, o->stackId,
                             ZB_HCI_ActiveBroadcastConnection()->stackId,
                             ZB_HCI_PiconetBroadcastConnection()->stackId};
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_LT(a->stackId, s->stackId);
    EXPECT_LT(l->stackId, o->stackId);
    ZB_HCI_ReleaseConnection(orphanSco);
}

TEST_F(HciConnTest, MembershipAndKind) {
    ZB_HCI_CONNECTION* a = acl(1);
    ZB_HCI_CONNECTION* l = le(2);
    ZB_HCI_CONNECTION* s = ZB_HCI_AllocScoConnection(addr(1).b + 1);
    ZB_HCI_CONNECTION* o = other();
    struct Case {
        ZB_HCI_CONNECTION* c;
        bool isAcl, isSco, isLe, isOther;
        uint8_t kind;
    } cases[] = {
        {a, true, false, false, false, 1},
        {s, false, true, false, false, 0},
        {l, false, false, true, false, 3},
        {o, false, false, false, true, 0},
        {nullptr, false, false, false, false, 0},
        {ZB_HCI_ActiveBroadcastConnection(), false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZB_HCI_IsAclConnection(c.c), c.isAcl);
        EXPECT_EQ(ZB_HCI_IsScoConnection(c.c), c.isSco);
        EXPECT_EQ(ZB_HCI_IsLeConnection(c.c), c.isLe);
        EXPECT_EQ(ZB_HCI_IsOtherConnection(c.c), c.isOther);
        EXPECT_EQ(ZB_HCI_GetConnectionKind(c.c), c.kind);
    }
}

TEST_F(HciConnTest, BroadcastRecordsAnswerTheirHandlesAndMoveAside) {
    // Before flow control re-homes them, both broadcast records hold handle 0.
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0), ZB_HCI_ActiveBroadcastConnection());

    ZB_HCI_CONNECTION* a = acl(1);
    a->lmHandle = 0x702;  // a link already sits on the active record's first choice
    ZB_HCI_CONNECTION* b = acl(2);
    b->lmHandle = 0;
    ZB_HCI_RehomeBroadcastForHandle(0);
    EXPECT_EQ(ZB_HCI_ActiveBroadcastConnection()->lmHandle, 0x704);
    EXPECT_EQ(ZB_HCI_PiconetBroadcastConnection()->lmHandle, 0x703);
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0), b);
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x704), ZB_HCI_ActiveBroadcastConnection());
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x703), ZB_HCI_PiconetBroadcastConnection());

    // Flow control's initialisation re-homes both from the start of their sequences.
    a->lmHandle = 0x10;
    ZB_HCI_RehomeBroadcastConnections();
    EXPECT_EQ(ZB_HCI_ActiveBroadcastConnection()->lmHandle, 0x702);
    EXPECT_EQ(ZB_HCI_PiconetBroadcastConnection()->lmHandle, 0x703);
    // Broadcast records are not links: no handle for them, no release.
    EXPECT_EQ(ZB_HCI_HandleFromConnection(ZB_HCI_ActiveBroadcastConnection()), 0);
    ZB_HCI_ReleaseConnection(ZB_HCI_PiconetBroadcastConnection());
    EXPECT_EQ(gSoftAsserts, 1);
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x703), ZB_HCI_PiconetBroadcastConnection());
}

TEST_F(HciConnTest, DisconnectedAclIsInvisibleToLookupsButStillWalked) {
    ZB_HCI_CONNECTION* gone = acl(1);
    ZB_HCI_CONNECTION* live = acl(2);
    gone->lmHandle = 0x20;
    live->lmHandle = 0x21;
    gone->acl.state = ZB_HCI_CONN_DISCONNECTED;
    gone->acl.marker = 1;

    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x20), nullptr);
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x21), live);
    EXPECT_EQ(ZB_HCI_AclConnectionFromAddr(addr(1).b + 1), nullptr);
    EXPECT_EQ(ZB_HCI_AclConnectionFromAddr(addr(2).b + 1), live);
    EXPECT_EQ(ZB_HCI_AclConnectionFromAddr(nullptr), nullptr);
    EXPECT_EQ(ZB_HCI_HandleFromConnection(gone), 0);
    EXPECT_EQ(ZB_HCI_HandleFromConnection(live), 0x21);
    EXPECT_EQ(ZB_HCI_AclConnectionAddr(gone), nullptr);
    EXPECT_EQ(ZB_HCI_AclConnectionAddr(live), live->acl.addr);
    EXPECT_EQ(ZB_HCI_CountAclConnections(), 1u);
    EXPECT_EQ(ZB_HCI_CountMarkedAcl(), 1u);  // markers count whatever the state

    std::vector<ZB_HCI_CONNECTION*> walked;
    for (ZB_HCI_CONNECTION* c = nullptr; ZB_HCI_NextAclConnection(&c);) walked.push_back(c);
    EXPECT_EQ(walked, (std::vector<ZB_HCI_CONNECTION*>{gone, live}));
}

TEST_F(HciConnTest, AStaleCursorEndsTheWalk) {
    ZB_HCI_CONNECTION* first = acl(1);
    acl(2);
    ZB_HCI_CONNECTION* cursor = nullptr;
    ASSERT_TRUE(ZB_HCI_NextAclConnection(&cursor));
    ASSERT_EQ(cursor, first);
    ZB_HCI_ReleaseConnection(first);
    // The released record's memory is gone; the walk must not read it.
    EXPECT_FALSE(ZB_HCI_NextAclConnection(&cursor));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(gSoftAsserts, 1);
    // Restarting from an empty cursor walks what is left.
    EXPECT_TRUE(ZB_HCI_NextAclConnection(&cursor));
}

TEST_F(HciConnTest, ScoLookupsGoThroughTheAclRecord) {
    ZB_HCI_CONNECTION* a = acl(1);
    ZB_HCI_CONNECTION* s = ZB_HCI_AllocScoConnection(addr(1).b + 1);
    EXPECT_EQ(ZB_HCI_ScoConnectionFromAddr(addr(1).b + 1), s);
    EXPECT_EQ(ZB_HCI_PendingScoFromAddr(addr(1).b + 1), s);
    s->lmHandle = 0x30;
    EXPECT_EQ(ZB_HCI_PendingScoFromAddr(addr(1).b + 1), nullptr);  // has its handle now
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x30), s);
    s->lmHandle = 0xFFFF;
    a->acl.state = ZB_HCI_CONN_DISCONNECTED;
    EXPECT_EQ(ZB_HCI_ScoConnectionFromAddr(addr(1).b + 1), nullptr);
    EXPECT_EQ(ZB_HCI_PendingScoFromAddr(addr(1).b + 1), s);  // whatever the ACL state
    EXPECT_EQ(ZB_HCI_GetScoConnectionCount(), 1u);

    // A SCO record without its ACL record is passed over.
    ZB_HCI_CONNECTION* orphan = ZB_HCI_AllocScoConnection(addr(9).b + 1);
    EXPECT_EQ(ZB_HCI_ScoConnectionFromAddr(addr(9).b + 1), nullptr);
    EXPECT_EQ(gSoftAsserts, 1);
    ZB_HCI_ReleaseConnection(orphan);
}

TEST_F(HciConnTest, LeRecordIsFoundByItsAddressAndByItsIdentity) {
    ZB_HCI_CONNECTION* l = le(1, 1);  // resolvable random address
    const Addr identity = addr(0x77, 0);
    std::memcpy(l->le.identityAddr, identity.b, 7);
    EXPECT_EQ(ZB_HCI_LeConnectionAddr(l), l->le.addr);
    l->le.hasIdentity = 1;

    EXPECT_EQ(ZB_HCI_LeConnectionFromAddr(addr(1, 1).b), l);
    EXPECT_EQ(ZB_HCI_LeConnectionFromAddr(identity.b), l);
    EXPECT_EQ(ZB_HCI_LeConnectionFromAddr(addr(1, 0).b), nullptr);  // the type counts
    EXPECT_EQ(ZB_HCI_LeConnectionAddr(l), l->le.identityAddr);

    uint8_t reversed[7];
    for (int i = 0; i < 7; ++i) reversed[i] = identity.b[6 - i];
    EXPECT_EQ(ZB_HCI_LeConnectionFromIdentity(reversed), l);
    EXPECT_EQ(ZB_HCI_LeConnectionFromIdentity(identity.b), nullptr);

    l->le.state = ZB_HCI_CONN_DISCONNECTED;
    EXPECT_EQ(ZB_HCI_LeConnectionFromAddr(addr(1, 1).b), nullptr);
    EXPECT_EQ(ZB_HCI_LeConnectionAddr(l), nullptr);
    EXPECT_EQ(ZB_HCI_CountLeConnections(), 0u);
}

TEST_F(HciConnTest, CountsAndSettledStates) {
    ZB_HCI_CONNECTION* a = acl(1);
    ZB_HCI_CONNECTION* l1 = le(1);
    ZB_HCI_CONNECTION* l2 = le(2);
    ZB_HCI_CONNECTION* l3 = le(3);
    ZB_HCI_CONNECTION* o1 = other();
    ZB_HCI_CONNECTION* o2 = other();
    l1->le.creditBypassRequested = 1;
    l2->le.creditBypassRequested = 1;
    l3->le.creditBypassRequested = 1;
    l3->le.state = ZB_HCI_CONN_DISCONNECTED;
    o2->other.state = ZB_HCI_OTHER_DISCONNECTED;
    (void)o1;
    EXPECT_EQ(ZB_HCI_CountLeConnections(), 2u);
    EXPECT_EQ(ZB_HCI_CountLeCreditBypass(), 2u);
    EXPECT_EQ(ZB_HCI_CountOtherConnections(), 1u);

    EXPECT_TRUE(ZB_HCI_AclModeSettled(a));
    a->acl.mode = ZB_HCI_MODE_SNIFF | ZB_HCI_MODE_CHANGE_PENDING;
    EXPECT_FALSE(ZB_HCI_AclModeSettled(a));
    EXPECT_TRUE(ZB_HCI_LeEncryptionSettled(l1));
    l1->le.encryptionState = ZB_HCI_LE_ENC_PEND;
    EXPECT_FALSE(ZB_HCI_LeEncryptionSettled(l1));
    EXPECT_EQ(gSoftAsserts, 0);
    // The wrong kind is a failed check and reads nothing of the record.
    EXPECT_TRUE(ZB_HCI_LeEncryptionSettled(a));
    EXPECT_TRUE(ZB_HCI_AclModeSettled(o1));
    EXPECT_EQ(gSoftAsserts, 2);
}

TEST_F(HciConnTest, ReleaseOfUnknownOrNullRecordIsLoggedAndSurvived) {
    ZB_HCI_ReleaseConnection(nullptr);
    EXPECT_EQ(logCount("connection handle is null"), 1u);
    ZB_HCI_CONNECTION* a = acl(1);
    ASSERT_EQ(RemoveAclHandleFromList(a), ZB_OK);
    EXPECT_EQ(RemoveAclHandleFromList(a), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(logCount("RemoveAclHandleFromList: invalid handle"), 1u);
    // Out of its list: a failed check, logged, and freed all the same.
    ZB_HCI_ReleaseConnection(a);
    EXPECT_EQ(logCount("ZB_HCI_ReleaseConnection: "), 1u);
    EXPECT_EQ(gSoftAsserts, 2);
}

TEST_F(HciConnTest, StateNames) {
    const char* names[] = {"CONNECTED",        "CREATING_CONN", "ACCEPTING_CONNECT", "POST_CONNECT_BUSY",
                           "ENFORCING_POLICY", "SETTING_ROLE",  "DISC_IN_PROGRESS",  "DISCONNECTED"};
    for (uint8_t s = 0; s < 8; ++s) EXPECT_STREQ(ZB_HCI_ConnectionStateName(s), names[s]);
    EXPECT_STREQ(ZB_HCI_ConnectionStateName(8), "unknown");
}

TEST_F(HciConnTest, TopologyDumpPrintsOnlyTheSectionsThatHaveRecords) {
    other();  // OTHER links are not part of the topology
    ZB_HCI_DumpTopology();
    EXPECT_EQ(logCount("-Topology------------"), 0u);

    ZB_HCI_CONNECTION* a = acl(1);
    a->lmHandle = 0x0B;
    a->acl.refCount = 2;
    a->acl.role = ZB_HCI_ROLE_SLAVE;
    a->acl.mode = ZB_HCI_MODE_SNIFF;
    a->acl.encryption = ZB_HCI_ENCRYPTION_E0;
    a->acl.sniffInterval = 800;
    a->acl.gentleMasterWaiting = 1;
    ZB_HCI_CONNECTION* l = le(2);
    l->lmHandle = 0x40;
    l->le.interval = 24;
    l->le.readyState = LE_READY_IDLE;
    l->le.encryptionState = ZB_HCI_LE_ENC_ON;
    ZB_HCI_DumpTopology();

    const std::string text = logText();
    EXPECT_EQ(logCount("-Topology------------"), 1u);
    EXPECT_EQ(logCount("---------------------"), 1u);
    EXPECT_EQ(logCount("ACL lmhandle     BD ADDR"), 1u);
    EXPECT_EQ(logCount("SCO lmhandle"), 0u);
    EXPECT_NE(text.find("CONNECTED   SLAVE    sniff   Encryption E0 enabled  20000ms  8ms\n"), std::string::npos);
    EXPECT_EQ(logCount("] Gentle Master waiting for security on this link\n"), 1u);
    EXPECT_NE(text.find("[interval 30 latency 0 CE 0], [Tx 0 Rx 0], MASTER, Ready 6(LE_READY_IDLE), State 0(CONNECTED), Enc ON LSTO 0"),
              std::string::npos);
}

} // namespace
