// Voice links over HCI against a scripted controller: Setup, Accept and
// Reject of synchronous links get Command Status, and each case delivers
// the Synchronous Connection Complete it wants; Exit Sniff Mode is
// answered with a Mode Change to active.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/devmgr/tests/scripted_controller.h"
#include "bluetooth/stack/devmgr/zb_devmgr_links.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace devmgr_test;
using hci_event_test::gTx;

constexpr uint16_t kRejectConnection = 0x040A;
constexpr uint16_t kSetupSync = 0x0428;
constexpr uint16_t kAcceptSync = 0x0429;
constexpr uint16_t kRejectSync = 0x042A;
constexpr uint16_t kExitSniff = 0x0804;

const uint8_t kPeer[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41};
const uint8_t kOther[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};

void runController() {
    answerCommands([](uint16_t op, const Bytes& a) {
        switch (op) {
        case kExitSniff:
            commandStatus(op);
            deliver({0x14, 6, 0, a[0], a[1], ZB_HCI_MODE_ACTIVE, 0, 0});
            break;
        case kSetupSync:
        case kAcceptSync:
        case kRejectSync:
        case kRejectConnection: commandStatus(op); break;
        default: deliver({0x0E, 4, 1, uint8_t(op), uint8_t(op >> 8), 0}); break;
        }
    });
}

void advance(uint32_t tenths) { advanceWith(tenths, runController); }

Bytes wireAddress(const uint8_t* address) {
    Bytes b;
    for (int i = 5; i >= 0; --i) b.push_back(address[i]);
    return b;
}

void syncComplete(uint8_t hciStatus, uint16_t handle, const uint8_t* address, uint8_t linkType) {
    Bytes e = {0x2C, 17, hciStatus, uint8_t(handle), uint8_t(handle >> 8)};
    const Bytes a = wireAddress(address);
    e.insert(e.end(), a.begin(), a.end());
    e.insert(e.end(), {linkType, uint8_t(linkType == 2 ? 6 : 0), uint8_t(linkType == 2 ? 2 : 0), 60, 0, 60, 0, 2});
    deliver(e);
}

void connectionRequest(const uint8_t* address, uint8_t linkType) {
    Bytes e = {0x04, 10};
    const Bytes a = wireAddress(address);
    e.insert(e.end(), a.begin(), a.end());
    e.insert(e.end(), {0x04, 0x04, 0x20, linkType});
    deliver(e);
}

struct Completion {
    ZB_STATUS status;
    ZB_HCI_CONNECTION* connection;
};
std::vector<Completion> g_completions;
std::vector<ZB_STATUS> g_disconnects;
int g_requests = 0;
void onComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t*) {
    g_completions.push_back({status, connection});
}
void onDisconnected(ZB_STATUS, ZB_HCI_CONNECTION*, ZB_STATUS reason) { g_disconnects.push_back(reason); }
ZB_STATUS onRequest(const uint8_t*, uint32_t) {
    ++g_requests;
    return ZB_OK;
}
const ZB_SCO_APP_CALLBACKS kApp = {onComplete, onDisconnected, onRequest};

struct DataSeen {
    std::vector<uint8_t> bytes;
    uintptr_t context = 0;
    uint16_t completed = 0;
    uint8_t interval = 0;
} g_data;
void onData(ZB_HCI_CONNECTION*, uint8_t, const uint8_t* data, uint16_t length, void* context) {
    g_data.bytes.assign(data, data + length);
    g_data.context = reinterpret_cast<uintptr_t>(context);
}
void onPackets(ZB_HCI_CONNECTION*, uint16_t count) { g_data.completed = uint16_t(g_data.completed + count); }
void onConfig(ZB_STATUS, ZB_HCI_CONNECTION*, uint8_t interval, uint8_t, uint16_t, uint16_t, uint8_t, void*) {
    g_data.interval = interval;
}
const ZB_SCO_DATA_CALLBACKS kData = {nullptr, onData, nullptr, onPackets, onConfig};

class DevMgrSco : public hci_event_test::HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        g_sent.clear();
        g_completions.clear();
        g_disconnects.clear();
        g_requests = 0;
        g_data = {};
        ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
        ASSERT_EQ(ZB_DEVMGR_RegisterScoApplication(&kApp, nullptr), ZB_OK);
        acl_ = link(kPeer, 0x0040);
        ASSERT_NE(acl_, nullptr);
    }
    void TearDown() override {
        releaseAllLinks();
        HciFixture::TearDown();
    }
    ZB_HCI_CONNECTION* link(const uint8_t* address, uint16_t handle) {
        ZB_HCI_CONNECTION* acl = hci_event_test::connectedAcl(address, handle);
        if (acl != nullptr) {
            acl->acl.role = ZB_HCI_ROLE_MASTER;
            acl->acl.remoteEsco = 1;
            acl->acl.remoteScoHv23 = 1;
            acl->acl.linkPolicy = 0x0005;
        }
        return acl;
    }
    // Starts a creation and runs it up to its first setup command.
    void create() {
        ASSERT_EQ(ZB_DEVMGR_ScoCreateConnection(kPeer), ZB_OK);
        advance(3);
    }
    static std::vector<const Sent*> setups() {
        std::vector<const Sent*> found;
        for (const Sent& s : g_sent)
            if (s.opcode == kSetupSync) found.push_back(&s);
        return found;
    }
    static uint32_t u32At(const Bytes& b, size_t at) {
        return uint32_t(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24));
    }
    static uint16_t u16At(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
    ZB_HCI_CONNECTION* acl_ = nullptr;
};

struct FallBackCase {
    const char* name;
    uint8_t firstError;
    size_t setupsAfterFirst; // setups sent after the first failure
    ZB_STATUS endedWith;     // ZB_OK: still running
};

TEST_F(DevMgrSco, AFailedEscoSetupTriesTheNextEntryThenScoUnlessTheControllerIsOutOfLinks) {
    const ZB_ESCO_PARAMS second = {nullptr, 8000, 8000, 0x000D, 0, 0x02, 0x0380};
    const ZB_ESCO_PARAMS first = {&second, 16000, 16000, 0x000C, 0x0063, 0x01, 0x0008};
    const FallBackCase cases[] = {
        {"unspecified error: the second entry", 0x1F, 2, ZB_OK},
        {"synchronous link limit: the end", 0x0A, 1, ZB_HCIERR_MAX_NUM_OF_SCO_CONNECTIONS},
    };
    for (const FallBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_completions.clear();
        ASSERT_EQ(ZB_DEVMGR_SetScoParams(&first, nullptr, nullptr), ZB_OK);
        const int32_t refs = acl_->acl.refCount;
        create();
        ASSERT_EQ(setups().size(), 1u);
        EXPECT_EQ(u32At(setups()[0]->params, 2), 16000u);
        EXPECT_EQ(u16At(setups()[0]->params, 12), 0x0063) << "the entry's voice setting";
        EXPECT_EQ(u16At(setups()[0]->params, 15), 0x0008);
        syncComplete(c.firstError, 0, kPeer, 2);
        runController();
        ASSERT_EQ(setups().size(), c.setupsAfterFirst);
        if (c.endedWith != ZB_OK) {
            ASSERT_EQ(g_completions.size(), 1u);
            EXPECT_EQ(g_completions[0].status, c.endedWith);
            EXPECT_EQ(acl_->acl.refCount, refs) << "the voice request's reference went back";
            EXPECT_FALSE(ZB_DEVMGR_IsScoBusy(kPeer));
            continue;
        }
        EXPECT_EQ(u16At(setups()[1]->params, 15), 0x0380) << "the second entry";
        // The second fails too: SCO with the last entry's numbers.
        syncComplete(0x1F, 0, kPeer, 2);
        runController();
        ASSERT_EQ(setups().size(), 3u);
        const Bytes& sco = setups()[2]->params;
        EXPECT_EQ(u32At(sco, 2), 8000u);
        EXPECT_EQ(u16At(sco, 10), 0x000D);
        EXPECT_EQ(sco[14], 0x02);
        EXPECT_EQ(u16At(sco, 15), 0x03C6) << "HV2 and HV3";
        syncComplete(0, 0x0050, kPeer, 0);
        ASSERT_EQ(g_completions.size(), 1u);
        EXPECT_EQ(g_completions[0].status, ZB_OK);
        ASSERT_TRUE(ZB_HCI_IsScoConnection(g_completions[0].connection));
        EXPECT_EQ(g_completions[0].connection->sco.aclConnection, acl_);
        EXPECT_EQ(acl_->acl.refCount, refs + 1) << "the voice link holds the ACL link";
        // The link goes: its reference goes back.
        deliver({0x05, 4, 0, 0x50, 0x00, 0x13});
        EXPECT_EQ(g_disconnects.size(), 1u);
        EXPECT_EQ(acl_->acl.refCount, refs);
        g_disconnects.clear();
    }
}

struct ScoOnlyCase {
    const char* name;
    bool hv23;
    bool secondLink;
    uint16_t packetTypes; // 0: fails with 13
};

TEST_F(DevMgrSco, APeerWithoutEscoGetsScoPacketTypesOnly) {
    const ScoOnlyCase cases[] = {
        {"HV2 and HV3", true, false, 0x03C6},
        {"HV1 only, one link", false, false, 0x03C7},
        {"HV1 only, two links", false, true, 0},
    };
    for (const ScoOnlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_completions.clear();
        acl_->acl.remoteEsco = 0;
        acl_->acl.remoteScoHv23 = c.hv23;
        ZB_HCI_CONNECTION* other = c.secondLink ? link(kOther, 0x0041) : nullptr;
        create();
        if (c.packetTypes == 0) {
            EXPECT_TRUE(setups().empty());
            ASSERT_EQ(g_completions.size(), 1u);
            EXPECT_EQ(g_completions[0].status, ZB_STATUS(13));
        } else {
            ASSERT_EQ(setups().size(), 1u);
            EXPECT_EQ(u16At(setups()[0]->params, 15), c.packetTypes);
            syncComplete(0x0D, 0, kPeer, 0);
            ASSERT_EQ(g_completions.size(), 1u);
        }
        if (other != nullptr) ZB_HCI_ReleaseConnection(other);
    }
}

TEST_F(DevMgrSco, ACreationOnASniffingLinkLeavesSniffFirst) {
    acl_->acl.mode = ZB_HCI_MODE_SNIFF;
    acl_->acl.sniffInterval = 800;
    create();
    ASSERT_GE(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].opcode, kExitSniff);
    ASSERT_EQ(setups().size(), 1u) << "set up once the Mode Change made the link active";
    EXPECT_EQ(acl_->acl.mode, ZB_HCI_MODE_ACTIVE);
}

TEST_F(DevMgrSco, ALinkThatStaysInSniffIsAskedOnceAndSetUpAfterThreeDeferredSteps) {
    // This controller answers Exit Sniff Mode with a Mode Change that leaves
    // the link in sniff.
    const auto stayInSniff = [] {
        answerCommands([](uint16_t op, const Bytes& a) {
            commandStatus(op);
            if (op == kExitSniff) deliver({0x14, 6, 0, a[0], a[1], ZB_HCI_MODE_SNIFF, 0x20, 0x03});
        });
    };
    acl_->acl.mode = ZB_HCI_MODE_SNIFF;
    acl_->acl.sniffInterval = 800; // deferred steps 8 tenths apart
    ASSERT_EQ(ZB_DEVMGR_ScoCreateConnection(kPeer), ZB_OK);
    advanceWith(3 * 8 + 4, stayInSniff);
    EXPECT_EQ(countOf(kExitSniff), 1u) << "a deferred step waits for the link rather than asking again";
    EXPECT_EQ(setups().size(), 1u) << "the setup goes ahead once the retries are spent";
    EXPECT_TRUE(g_completions.empty());
}

TEST_F(DevMgrSco, ACommonConfigurationWithoutExitSniffSetsUpOnTheSniffingLink) {
    // The common configuration is replaceable only while no module is
    // initialised: the flags go back once it is in place.
    std::vector<uint32_t> initialised;
    for (uint32_t module = 0; module < ZB_CONFIG_MODULE_COUNT; ++module)
        if (ZB_InitFlags_IsSet(module)) initialised.push_back(module);
    static ZB_CommonConfig common;
    common = *static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    common.aclExitSniffForData = 0;
    ZB_InitFlags_Clear();
    ZB_ConfigTable_SetConfig(&common, ZB_CONFIG_COMMON);
    for (uint32_t module : initialised) ZB_InitFlags_Set(module);
    ASSERT_EQ(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON), &common);

    acl_->acl.mode = ZB_HCI_MODE_SNIFF;
    acl_->acl.sniffInterval = 800;
    create();
    for (const Sent& s : g_sent) EXPECT_NE(s.opcode, kExitSniff);
    EXPECT_EQ(setups().size(), 1u);
    EXPECT_EQ(acl_->acl.mode, ZB_HCI_MODE_SNIFF);
}

TEST_F(DevMgrSco, AnIncomingEscoRequestIsAcceptedAndItsLinkHoldsTheAclLink) {
    ASSERT_EQ(ZB_DEVMGR_RegisterScoDataApplication(&kData, kPeer, reinterpret_cast<void*>(5)), ZB_OK);
    const int32_t refs = acl_->acl.refCount;
    connectionRequest(kPeer, 2);
    EXPECT_EQ(g_requests, 1);
    EXPECT_FALSE(ZB_DEVMGR_IsScoBusy(kPeer)) << "waiting for the application is not busy";
    ASSERT_EQ(ZB_DEVMGR_ScoConnectAccept(kPeer, true), ZB_OK);
    runController();
    const Sent* accept = lastOf(kAcceptSync);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(u32At(accept->params, 6), 8000u) << "CVSD";
    EXPECT_EQ(u16At(accept->params, 14), 0xFFFF);
    EXPECT_EQ(accept->params[18], 0xFF);
    EXPECT_EQ(u16At(accept->params, 19), 0x003F);
    EXPECT_TRUE(ZB_DEVMGR_IsScoBusy(kPeer));
    syncComplete(0, 0x0051, kPeer, 2);
    ASSERT_EQ(g_completions.size(), 1u);
    EXPECT_EQ(g_completions[0].status, ZB_OK);
    EXPECT_EQ(acl_->acl.refCount, refs + 1);
    EXPECT_EQ(g_data.interval, 6);
    // Data and completions reach the link's own data callbacks.
    ZB_HCI_CONNECTION* sco = g_completions[0].connection;
    const uint8_t voice[3] = {1, 2, 3};
    ZB_DEVMGR_ScoDataReceived(sco, voice, 3, 0);
    EXPECT_EQ(g_data.bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(g_data.context, 5u);
    ZB_HCIEventHandler_ScoPacketComplete(sco, 2);
    EXPECT_EQ(g_data.completed, 2);
    EXPECT_EQ(ZB_DEVMGR_DeregisterScoDataApplication(kPeer), ZB_STATUS_STILL_CONNECTED);
    EXPECT_EQ(ZB_DEVMGR_ScoDisconnect(sco), ZB_OK);
    EXPECT_TRUE(ZB_DEVMGR_IsScoBusy(kPeer)) << "the local disconnection is pending";
}

struct RequestCase {
    const char* name;
    uint8_t role;
    bool toApplication;
};

TEST_F(DevMgrSco, AnIncomingRequestDuringACreationWinsOnlyWhenThePeerIsMaster) {
    const RequestCase cases[] = {
        {"local master: rejected", ZB_HCI_ROLE_MASTER, false},
        {"local slave: the creation gives way", ZB_HCI_ROLE_SLAVE, true},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
        ASSERT_EQ(ZB_DEVMGR_RegisterScoApplication(&kApp, nullptr), ZB_OK);
        g_sent.clear();
        g_requests = 0;
        acl_->acl.role = c.role;
        create();
        ASSERT_EQ(setups().size(), 1u);
        connectionRequest(kPeer, 2);
        runController();
        EXPECT_EQ(g_requests, c.toApplication ? 1 : 0);
        const Sent* reject = lastOf(kRejectSync);
        if (c.toApplication) {
            EXPECT_EQ(reject, nullptr);
            EXPECT_EQ(ZB_HCI_PendingScoFromAddr(kPeer), nullptr) << "the local attempt's record went";
        } else {
            ASSERT_NE(reject, nullptr);
            EXPECT_EQ(reject->params[6], 0x0D);
        }
        while (ZB_HCI_CONNECTION* sco = ZB_HCI_PendingScoFromAddr(kPeer)) ZB_HCI_ReleaseConnection(sco);
    }
}

TEST_F(DevMgrSco, RequestsBeyondTheLimitOrForAnotherDeviceAreRejected) {
    for (uint16_t i = 0; i < 3; ++i) {
        ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(kPeer);
        ASSERT_NE(sco, nullptr);
        sco->lmHandle = uint16_t(0x0060 + i);
        sco->sco.aclConnection = acl_;
    }
    connectionRequest(kPeer, 0);
    runController();
    EXPECT_EQ(g_requests, 0);
    ASSERT_NE(lastOf(kRejectConnection), nullptr) << "a SCO request is rejected as a connection request";
    // Its Connection Complete is absorbed.
    Bytes complete = {0x03, 11, 0x0D, 0, 0};
    const Bytes a = wireAddress(kPeer);
    complete.insert(complete.end(), a.begin(), a.end());
    complete.insert(complete.end(), {0, 0});
    deliver(complete);
    EXPECT_TRUE(g_completions.empty());
    EXPECT_FALSE(ZB_DEVMGR_IsScoBusy(nullptr));

    // Accepting for a device other than the one that asked rejects it.
    while (ZB_HCI_CONNECTION* sco = ZB_HCI_ScoConnectionFromAddr(kPeer)) ZB_HCI_ReleaseConnection(sco);
    g_sent.clear();
    connectionRequest(kPeer, 2);
    EXPECT_EQ(g_requests, 1);
    EXPECT_EQ(ZB_DEVMGR_ScoConnectAccept(kOther, true), ZB_DEVMGR_NO_SUCH_CONNECTION);
    runController();
    EXPECT_NE(lastOf(kRejectSync), nullptr);
    EXPECT_EQ(ZB_DEVMGR_ScoConnectAccept(kPeer, true), ZB_DEVMGR_NO_SUCH_CONNECTION) << "nothing waits now";
}

TEST_F(DevMgrSco, RegistrationsNeedALinkAndAreOnePerPlace) {
    EXPECT_EQ(ZB_DEVMGR_RegisterScoApplication(&kApp, nullptr), ZB_DEVMGR_SCO_ALREADY_REGISTERED);
    EXPECT_EQ(ZB_DEVMGR_RegisterScoApplication(nullptr, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_DEVMGR_RegisterScoApplication(&kApp, kOther), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_EQ(ZB_DEVMGR_RegisterScoApplication(&kApp, kPeer), ZB_OK);
    EXPECT_EQ(ZB_DEVMGR_RegisterScoApplication(&kApp, kPeer), ZB_DEVMGR_SCO_ALREADY_REGISTERED);
    EXPECT_EQ(ZB_DEVMGR_DeregisterScoApplicationByAddr(kPeer), ZB_OK);
    EXPECT_EQ(ZB_DEVMGR_SetScoParams(nullptr, nullptr, kOther), ZB_DEVMGR_NO_CONNECTION);
    // Without any application a creation is refused.
    ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
    ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
    EXPECT_EQ(ZB_DEVMGR_ScoCreateConnection(kPeer), ZB_DEVMGR_SCO_NOT_REGISTERED);
    ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
    EXPECT_EQ(ZB_DEVMGR_ScoCreateConnection(kPeer), ZB_STATUS_NOT_INITIALIZED);
    ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
}

} // namespace
