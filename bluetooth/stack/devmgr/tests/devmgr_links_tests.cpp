// The device manager's ACL link handling on its own: Connection Complete in
// test and device-under-test mode, a failed page, and a link that went down
// while a user still held it. The two-stack system tests page a real peer.
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/zb_link_services.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Tests device manager link handling by calling its HCI event handlers directly on connection
// records the tests allocate, with no controller underneath. The fixture brings the stack up from
// the dispatcher to the device manager and afterwards releases the ACL records still in the table.
// Work a handler puts off happens when a test calls ZB_Dispatch_Run, so a test can look at a
// record on both sides of the deferred step. Connect answers collect in g_answers and vendor-layer
// calls in g_hdr, both of which outlive a single test and have to be cleared.
void noTimer(uint32_t) {}

const uint8_t kPeer[6] = {0, 0x1B, 0xDC, 0, 0, 9};
constexpr uint8_t kAcl = 1;

std::vector<ZB_STATUS> g_answers;
void onConnect(ZB_STATUS status, const uint8_t*, ZB_HCI_CONNECTION*) { g_answers.push_back(status); }

class DevMgrLinks : public ::testing::Test {
protected:
    // The order follows the layers: configuration and dispatcher first, then the connection table,
    // then the device manager on top. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        g_answers.clear();
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, noTimer), ZB_OK);
        ASSERT_EQ(ZB_HCI_InitConnections(), ZB_OK);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
    }
    void TearDown() override {
        // The mode is global, not part of a link, and the last case of the mode test leaves it
        // switched on.
        ZB_DEVMGR_SetDutMode(false);
        ZB_HCI_CONNECTION* cursor = nullptr;
        // The records are collected first and released afterwards, because releasing one during
        // the walk would take it away from under the cursor.
        std::vector<ZB_HCI_CONNECTION*> left;
        while (ZB_HCI_NextAclConnection(&cursor)) left.push_back(cursor);
        for (ZB_HCI_CONNECTION* c : left) ZB_HCI_ReleaseConnection(c);
    }
};

struct ModeCase {
    const char* name;
    bool testMode;
    bool dutMode;
    uint8_t state;  // of the paging record afterwards
};

TEST_F(DevMgrLinks, ConnectionCompleteIsOnlyLoggedInTestAndDutMode) {
    const ModeCase cases[] = {
        // Without a controller the new-connection reads cannot be sent: the
        // link is up and being taken down again.
        {"normal", false, false, ZB_HCI_CONN_POST_CONNECT_BUSY},
        {"test mode", true, false, ZB_HCI_CONN_CREATING_CONN},
        {"device under test", false, true, ZB_HCI_CONN_CREATING_CONN},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZB_DEVMGR_SetTestMode(c.testMode ? 1 : 0);
        ZB_DEVMGR_SetDutMode(c.dutMode);
        ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_CREATING_CONN);
        ASSERT_NE(acl, nullptr);
        // The last argument is the event's encryption flag; 1 is expected to show up as
        // ZB_HCI_ENCRYPTION_E0 on a link handled normally.
        ZB_HCIEventHandler_ConnectionComplete(ZB_OK, acl, kPeer, kAcl, 1);
        EXPECT_EQ(acl->acl.state, c.state);
        if (c.state == ZB_HCI_CONN_POST_CONNECT_BUSY) {
            EXPECT_EQ(acl->acl.role, ZB_HCI_ROLE_MASTER) << "the pager is master";
            EXPECT_EQ(acl->acl.encryption, ZB_HCI_ENCRYPTION_E0);
        }
        // Gives the record back so that the next case does not start with a second record for the
        // same address.
        ZB_HCI_ReleaseConnection(acl);
    }
}

struct HdrCalls {
    std::vector<std::pair<uint16_t, uint32_t>> packetTypes;
    std::vector<uint16_t> featureReads;
    // Kept instead of being called at once, so the test decides when the answer comes and for
    // which handle.
    void (*featuresDone)(ZB_STATUS, uint16_t, uint32_t) = nullptr;
};
HdrCalls g_hdr;
// Never calls the completion callback, so the test shows that hdrPacketType is set without waiting
// for it.
ZB_STATUS fakeChangePacketType(uint16_t handle, uint32_t packetTypes, void (*)(ZB_STATUS)) {
    g_hdr.packetTypes.push_back({handle, packetTypes});
    return ZB_OK;
}
ZB_STATUS fakeReadPropFeatures(uint16_t handle, void (*done)(ZB_STATUS, uint16_t, uint32_t)) {
    g_hdr.featureReads.push_back(handle);
    g_hdr.featuresDone = done;
    return ZB_OK;
}
const ZB_DEVMGR_HDR_VENDOR_OPS kFakeHdrOps = {fakeChangePacketType, fakeReadPropFeatures};

// Runs the same Connection Complete for a plain ACL and an ACL HDR link; the plain one must not
// reach the vendor layer.
TEST_F(DevMgrLinks, AnAclHdrLinkGetsItsPacketTypeAndProprietaryFeaturesFromTheVendorLayer) {
    ZB_DEVMGR_SetHdrVendorOps(&kFakeHdrOps);
    const uint32_t configured = ZB_DEVMGR_Config().aclPacketTypes;
    for (uint8_t linkType : {kAcl, ZB_DEVMGR_LINK_ACLHDR}) {
        SCOPED_TRACE(int(linkType));
        g_hdr = {};
        ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_CREATING_CONN);
        ASSERT_NE(acl, nullptr);
        // Set by hand because the handler is not passed a handle, while the vendor calls are made
        // by handle.
        acl->lmHandle = 0x0042;
        ZB_HCIEventHandler_ConnectionComplete(ZB_OK, acl, kPeer, linkType, 1);
        if (linkType == kAcl) {
            EXPECT_TRUE(g_hdr.packetTypes.empty());
            EXPECT_TRUE(g_hdr.featureReads.empty());
        } else {
            EXPECT_EQ(g_hdr.packetTypes, (std::vector<std::pair<uint16_t, uint32_t>>{{0x0042, configured}}));
            EXPECT_EQ(acl->acl.hdrPacketType, configured);
            ASSERT_EQ(g_hdr.featureReads, std::vector<uint16_t>{0x0042});
            ASSERT_NE(g_hdr.featuresDone, nullptr);
            g_hdr.featuresDone(ZB_OK, 0x0042, 0x00A5A5A5);
            EXPECT_EQ(acl->acl.hdrRemoteFeatures, 0x00A5A5A5u);
            // An answer for a handle that names no link changes nothing.
            g_hdr.featuresDone(ZB_OK, 0x0077, 1);
            EXPECT_EQ(acl->acl.hdrRemoteFeatures, 0x00A5A5A5u);
        }
        ZB_HCI_ReleaseConnection(acl);
    }
    ZB_DEVMGR_SetHdrVendorOps(nullptr);
}

TEST_F(DevMgrLinks, FailedPageGivesBackTheRecord) {
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_CREATING_CONN);
    ASSERT_NE(acl, nullptr);
    // The failure status is all that marks the page as failed. The record must be gone on return,
    // without a dispatcher run.
    ZB_HCIEventHandler_ConnectionComplete(ZB_HCI_ErrorToStatus(0x04), acl, kPeer, kAcl, 0);
    EXPECT_EQ(ZB_HCI_CountAclConnections(), 0u);
    EXPECT_EQ(ZB_DEVMGR_CountWaitingConnects(), 0u);
}

TEST_F(DevMgrLinks, LinkDownWithAUserIsReleasedWhenTheUserLetsGo) {
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_CONNECTED);
    ASSERT_NE(acl, nullptr);
    // The link is already up, so no page is needed: the answer comes from the dispatcher and the
    // requester counts as one reference.
    ASSERT_EQ(ZB_LP_ConnectReq(onConnect, kPeer, ZB_LP_REQUESTER_L2CAP), ZB_OK);
    ZB_Dispatch_Run();
    ASSERT_EQ(g_answers, std::vector<ZB_STATUS>{ZB_OK});
    ASSERT_EQ(acl->acl.refCount, 1);

    // HCI marks the record and, as a user holds it, leaves it in place.
    acl->acl.state = ZB_HCI_CONN_DISCONNECTED;
    // The first status says the event itself succeeded; the last argument is the reason the link
    // went down.
    ZB_HCIEventHandler_DisconnectionComplete(ZB_OK, acl, ZB_HCI_ErrorToStatus(0x13));
    ZB_Dispatch_Run();
    EXPECT_TRUE(ZB_HCI_IsAclConnection(acl));

    // The user's release hands it back, after the caller is done with it.
    EXPECT_EQ(ZB_LP_DisconnectReq(acl, 0x13), ZB_OK);
    EXPECT_TRUE(ZB_HCI_IsAclConnection(acl));
    ZB_Dispatch_Run();
    EXPECT_FALSE(ZB_HCI_IsAclConnection(acl));
}

// A refused Disconnect leaves the link up and L2CAP's channels alone.
TEST_F(DevMgrLinks, RefusedDisconnectKeepsTheLink) {
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_DISC_IN_PROGRESS);
    ASSERT_NE(acl, nullptr);
    // Here the first status is an error, so the link never went down and the state goes from
    // DISC_IN_PROGRESS back to CONNECTED.
    ZB_HCIEventHandler_DisconnectionComplete(ZB_HCI_ErrorToStatus(0x0C), acl, ZB_HCI_ErrorToStatus(0x13));
    EXPECT_EQ(acl->acl.state, ZB_HCI_CONN_CONNECTED);
    // Runs deferred work too, to show that no release of the record was queued.
    ZB_Dispatch_Run();
    EXPECT_TRUE(ZB_HCI_IsAclConnection(acl));
}

// No address is ever put on a list here: switching the blacklist on is enough to have kPeer
// refused, and switching it off lifts that.
TEST_F(DevMgrLinks, BlacklistOnRefusesEveryAddress) {
    EXPECT_FALSE(ZB_DEVMGR_IsBlacklistRejected(kPeer));
    ZB_DEVMGR_EnableBlacklist();
    EXPECT_TRUE(ZB_DEVMGR_IsBlacklistRejected(kPeer));
    ZB_DEVMGR_DisableBlacklist();
    EXPECT_FALSE(ZB_DEVMGR_IsBlacklistRejected(kPeer));
}

} // namespace
