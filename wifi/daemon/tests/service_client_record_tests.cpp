// WiFiClient records: identity, entitlements and the gates of the one-way
// callbacks, with this process as the client and a callback port it reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/mach/port.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/tests/service_support.h"
#include "wifi/daemon/wifi_logging.h"
#include <filesystem>

namespace mach = tessel::mach;
namespace prim = tessel::prim;

namespace wsvc {
namespace {

class ClientRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mach::portAllocateWithSend(&callback_), mach::kSuccess);
        token_ = *tessel::auditTokenForPid(::getpid());
        // The record takes the send right; we keep the receive right.
        client_ = WiFiClientCreate(nullptr, 0, nullptr, uint32_t(::getpid()), 60, callback_, token_);
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        if (client_) client_->release();
        mach::portDestroy(callback_);
    }
    // Every callback waiting on the port, decoded.
    std::vector<skein::Callback> drain() {
        std::vector<skein::Callback> out;
        for (;;) {
            alignas(8) uint8_t buffer[512] = {};
            auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
            if (mach::msg(h, mach::kRcvMsg | mach::kRcvTimeout, 0, sizeof buffer, callback_, 0) != mach::kSuccess)
                break;
            skein::Callback cb;
            EXPECT_TRUE(skein::Client::decodeCallback(h, &cb)) << h->id;
            out.push_back(cb);
        }
        return out;
    }

    mach::PortName callback_ = 0;
    tessel::AuditToken token_;
    WiFiClient* client_ = nullptr;
};

TEST_F(ClientRecordTest, CreationRecordsIdentityAndAPortWithASendRight) {
    EXPECT_EQ(WiFiClientGetPid(client_), uint32_t(::getpid()));
    ASSERT_NE(WiFiClientGetProcessName(client_), nullptr);
    EXPECT_FALSE(WiFiClientGetProcessName(client_)->value().empty());
    mach::PortType type = 0;
    ASSERT_EQ(mach::portGetType(WiFiClientGetPort(client_), &type), mach::kSuccess);
    EXPECT_TRUE(type & mach::kPortTypeReceive);
    EXPECT_TRUE(type & mach::kPortTypeSend);
    EXPECT_EQ(WiFiClientGetPendingRequests(client_), 0u);
    EXPECT_TRUE(WiFiClientGetHostedNetworks(client_)->empty());
}

TEST_F(ClientRecordTest, APidThatIsNotTheSendersGetsNoProcessName) {
    WiFiClient* other = WiFiClientCreate(nullptr, 0, nullptr, uint32_t(::getpid()) + 1, 60, 0, token_);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WiFiClientGetProcessName(other), nullptr);
    EXPECT_FALSE(WiFiClientIsPreferences(other));
    other->release();
    EXPECT_EQ(WiFiClientCreate(nullptr, 0, nullptr, 1, 0, 0, token_), nullptr); // no message size
}

TEST_F(ClientRecordTest, EntitlementsSetBitsOrForgetTheCallbackPort) {
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> entitlements;
        int result;
        uint32_t bits;
    };
    const Case cases[] = {
        {"both", prim::dict({{kWiFiManagerAccessEntitlement, true}, {kWiFiEapNearbySetupEntitlement, true}}), 1, 0x11},
        {"access only", prim::dict({{kWiFiManagerAccessEntitlement, true}}), 1, 0x01},
        {"false", prim::dict({{kWiFiManagerAccessEntitlement, false}}), 0, 0},
        {"not a boolean", prim::dict({{kWiFiManagerAccessEntitlement, 1}}), 0, 0},
        {"absent", prim::Dictionary::make(), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSelfPolicy(false);
        // writeSelfPolicy gives the plain set; rewrite with the case's set.
        auto policy = prim::Dictionary::make();
        policy->set(std::filesystem::canonical("/proc/self/exe").string(),
                    prim::dict({{"Entitlements", c.entitlements}}));
        ASSERT_TRUE(prim::writePlistFile(tessel::testing::testRoot() / "System/Library/Security/entitlements.plist",
                                         *policy, prim::PlistFormat::XML)
                        .ok());
        tessel::security::reloadPolicy();
        WiFiClient* client = WiFiClientCreate(nullptr, 0, nullptr, uint32_t(::getpid()), 60, 0, token_);
        client->callbackPort = 12345; // a stand-in name: a refusal must forget it
        EXPECT_EQ(WiFiClientCheckEntitlements(client), c.result);
        EXPECT_EQ(WiFiClientGetEntitlements(client), c.bits);
        if (!c.result) EXPECT_EQ(client->callbackPort, 0u);
        client->callbackPort = 0;
        client->release();
    }
}

TEST_F(ClientRecordTest, DeviceEventsFollowTheirGates) {
    struct Case {
        int32_t type;
        uint32_t eventMask;
        bool sent;
    };
    // Without a device manager the per-interface mask reads 0.
    const Case cases[] = {
        {2, 0, true},   {16, 0, true},          {17, 0, true},  {9, 0, false}, {9, 1u << 9, true},
        {21, 1u << 21, true}, {25, 1u << 25, true}, {1, 0xFFFFFFFF, false}, {20, 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        WiFiClientSetEventMask(client_, c.eventMask);
        WiFiClientDispatchDeviceEvent(client_, nullptr, c.type, WiFiCallbackArg::obj(prim::num(7)));
        auto got = drain();
        ASSERT_EQ(got.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        EXPECT_EQ(got[0].id, kWiFiCallbackDeviceEvent);
        EXPECT_EQ(got[0].integers, std::vector<int32_t>{c.type});
        ASSERT_EQ(got[0].objects.size(), 2u);
        EXPECT_EQ(got[0].objects[0], nullptr); // no interface name
        EXPECT_TRUE(prim::equal(got[0].objects[1], prim::num(7)));
    }
}

TEST_F(ClientRecordTest, MaskedCallbacksOnlyReachInterestedClients) {
    auto extra = prim::dict({{"k", "v"}});
    EXPECT_EQ(WiFiClientDispatchUserNotification(client_, prim::str("en0"), 4, 0, nullptr, extra),
              kWiFiClientNotInterested);
    WiFiClientDispatchNetworksChangedEvent(client_, extra);
    WiFiClientDispatchUserAutoJoinStateChange(client_, 1, nullptr);
    EXPECT_TRUE(drain().empty());

    WiFiClientSetEventMask(client_, kWiFiClientEventUserNotification | kWiFiClientEventNetworksChanged |
                                        kWiFiClientEventUserAutoJoinState);
    EXPECT_EQ(WiFiClientDispatchUserNotification(client_, prim::str("en0"), 4, 2, nullptr, extra), 0);
    WiFiClientDispatchNetworksChangedEvent(client_, extra);
    WiFiClientDispatchUserAutoJoinStateChange(client_, 1, nullptr);
    auto got = drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, kWiFiCallbackUserNotification);
    EXPECT_EQ(got[0].integers, (std::vector<int32_t>{4, 2}));
    EXPECT_TRUE(prim::equal(got[0].objects[0], prim::str("en0")));
    EXPECT_EQ(got[0].objects[1], nullptr); // no network: empty data
    EXPECT_TRUE(prim::equal(got[0].objects[2], extra));
    EXPECT_EQ(got[1].id, kWiFiCallbackNetworksChanged);
    EXPECT_EQ(got[2].id, kWiFiCallbackUserAutoJoinStateChange);
    EXPECT_EQ(got[2].integers, std::vector<int32_t>{1});
}

TEST_F(ClientRecordTest, ResultsAreSentWithoutGates) {
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Home"}}).get()));
    auto networks = prim::array({network});
    WiFiClientDispatchScanResult(client_, nullptr, prim::str("en0"), networks.get(), 0);
    WiFiClientDispatchScanResult(client_, nullptr, nullptr, nullptr, 37);
    WiFiClientDispatchWoWStateChange(client_, 1);
    // Without an interface name a hosted network's result still arrives, the name as empty data.
    WiFiClientDispatchStartNetworkResult(client_, nullptr, nullptr, 82, nullptr, nullptr);
    WiFiClientDispatchStopNetworkResult(client_, nullptr, nullptr, -3900, nullptr);
    WiFiClientDispatchAddNetworkAsyncResult(client_, network.get(), 3);
    auto got = drain();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].id, kWiFiCallbackScanResult);
    auto list = prim::cast<prim::Array>(got[0].objects[1]);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get<prim::Dictionary>(0)->getString("SSID_STR"), "Home");
    EXPECT_EQ(got[1].integers, std::vector<int32_t>{37});
    EXPECT_EQ(got[1].objects[0], nullptr);
    EXPECT_EQ(got[2].id, kWiFiCallbackWoWStateChange);
    EXPECT_EQ(got[2].integers, std::vector<int32_t>{1});
    EXPECT_EQ(got[3].id, kWiFiCallbackStartNetworkResult);
    EXPECT_EQ(got[3].integers, std::vector<int32_t>{82});
    EXPECT_EQ(got[3].objects[0], nullptr);
    EXPECT_EQ(got[4].id, kWiFiCallbackStopNetworkResult);
    EXPECT_EQ(got[4].integers, std::vector<int32_t>{-3900});
    EXPECT_EQ(got[4].objects[0], nullptr);
    EXPECT_EQ(got[5].id, kWiFiCallbackAddNetworkAsyncResult);
    EXPECT_EQ(got[5].integers, std::vector<int32_t>{3});
}

TEST_F(ClientRecordTest, EapPendingAssociationIsRememberedUntilAnotherResult) {
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Corp"}}).get()));
    auto* dm = reinterpret_cast<WiFiDeviceManager*>(0x1); // used only as a key
    WiFiClientDispatchAssociationResult(client_, dm, prim::str("en0"), network.get(), nullptr,
                                        kWiFiAssociationEapPending);
    ASSERT_EQ(WiFiClientGetEapPendingNetworks(client_)->size(), 1u);
    WiFiClientDispatchAssociationResult(client_, dm, prim::str("en0"), network.get(), nullptr, 0);
    EXPECT_TRUE(WiFiClientGetEapPendingNetworks(client_)->empty());
    EXPECT_EQ(drain().size(), 2u);
}

// A ranging report held back for a pending request, and a device attached
// to a client without a manager, are failures: the system log gets them too.
TEST_F(ClientRecordTest, HeldBackEventsReachTheSystemLog) {
    using wifi_core_test::systemLogCount;
    auto* dm = reinterpret_cast<WiFiDeviceManager*>(0x1); // used only as a key
    WiFiClientSetDeviceEventMask(client_, prim::str("en0"), 1u << 24);
    WiFiClientSetPendingRequests(client_, kWiFiClientPendingRanging);
    const char* kRanging = "]: Already ranging, will not dispatch report.";
    const size_t ranging = systemLogCount(kRanging);
    WiFiClientDispatchRangingReportEvent(client_, dm, prim::str("en0"), prim::num(1));
    EXPECT_TRUE(drain().empty()) << "the pending request gets the result instead";
    EXPECT_EQ(systemLogCount(kRanging), ranging + 1);

    const char* kNoManager = "]: Error gettitng manager";
    const size_t noManager = systemLogCount(kNoManager);
    WiFiClientDispatchDeviceAttached(client_, nullptr);
    EXPECT_EQ(drain().size(), 1u) << "the event goes either way";
    EXPECT_EQ(systemLogCount(kNoManager), noManager + 1);
}

TEST_F(ClientRecordTest, AFullOrDeadCallbackPortNeverBlocks) {
    mach::PortName dead;
    ASSERT_EQ(mach::portAllocateWithSend(&dead), mach::kSuccess);
    mach::portModRefs(dead, mach::kRightReceive, -1); // only a dead send right remains
    EXPECT_NE(WiFiClientCallbackSend(kWiFiCallbackWoWStateChange, dead, {WiFiCallbackArg::i32(1)}), mach::kSuccess);
    EXPECT_NE(WiFiClientCallbackSend(kWiFiCallbackWoWStateChange, callback_, {}), mach::kSuccess); // wrong arity
    mach::portDeallocate(dead);
}

TEST_F(ClientRecordTest, ProcessNameTests) {
    client_->processName = prim::str("preferences");
    EXPECT_TRUE(WiFiClientIsPreferences(client_));
    EXPECT_FALSE(WiFiClientIsHomedeck(client_));
    client_->processName = prim::str("homedeck");
    EXPECT_FALSE(WiFiClientIsHomedeck(client_)); // exact
    client_->processName = prim::str("Homedeck");
    EXPECT_TRUE(WiFiClientIsHomedeck(client_));
    EXPECT_FALSE(WiFiClientIsPreferences(nullptr));
}

} // namespace
} // namespace wsvc
