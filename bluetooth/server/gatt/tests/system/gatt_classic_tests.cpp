// GATT over a real classic link: the peer program opens an ATT channel on
// PSM 0x001F to this stack, whose GATT profile accepts it, refuses it or
// holds it until the peer's SDP records are known; the local GATT server
// then serves the peer's requests over it, and a request its client never
// answers is answered 0xF1 once the (shortened) transaction bound passes.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/gatt/gatt_classic.h"
#include "bluetooth/server/gatt/gatt_server.h"
#include "bluetooth/server/services/tests/service_test_support.h"
#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;
using tessel::testing::waitFor;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:6A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:6B";
constexpr LePeerId kPeerId = {0x6B, 0x1B, 0xDC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
constexpr uint32_t kGattMask = kServiceMaskGattClassic;

// A client that never answers: it only counts what reaches it.
struct SilentClient : GattServerListener {
    std::mutex mu;
    std::vector<uint32_t> reads;
    void attributeAccessed(const LePeerId&, uint32_t) override {}
    void readyForUpdates(void*) override {}
    void mtuChanged(const LePeerId&, uint16_t) override {}
    void readRequest(const LePeerId&, uint32_t, uint16_t, const RefPtr<ByteBuffer>&, uint32_t id) override {
        std::lock_guard<std::mutex> lock(mu);
        reads.push_back(id);
    }
    void writeRequests(const LePeerId&, const std::vector<Write>&, uint32_t) override {}
    void subscribed(uint32_t, const LePeerId&, bool) override {}
    void unsubscribed(uint32_t, const LePeerId&) override {}
    std::vector<uint32_t> taken() {
        std::lock_guard<std::mutex> lock(mu);
        return reads;
    }
};

class GattClassic : public l2cap_test::TwoStackTest, public SdpQueryRunner {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        // The channel names the GATT service; neither side asks security of it.
        ASSERT_EQ(replyStatus(local_.command("sec-entity 3 yes 0")), 0);
        ASSERT_EQ(replyStatus(peer_->command("sec-entity 3 yes 0")), 0);
        // The classic link the peer's channels ride on.
        ASSERT_EQ(replyStatus(local_.command(std::string("acl-connect ") + kPeerAddress)), 0);
        ASSERT_EQ(local_.events().take("acl-connected ", 10s), std::string("acl-connected ") + kPeerAddress + " 0");
        model_.install();
        Service::setEventSink(&sink_);
        Profile::setPowerStateSourceForTesting([] { return kPowerStateOn; });
        uint8_t bytes[6];
        ASSERT_TRUE(l2cap_test::parseAddress(kPeerAddress, bytes));
        device_ = DeviceManager::instance()->getDeviceByAddress(BT_ATT_AddressValue(bytes), true);
        ASSERT_NE(device_, nullptr);
        model_.pair(device_);
        GATTProfile::instance()->setSdpQueryRunnerForTesting(this);
        ASSERT_EQ(GATTService::instance()->start(), 0);
    }
    void TearDown() override {
        (void)GATTService::instance()->stop();
        GATTProfile::instance()->setSdpQueryRunnerForTesting(nullptr);
        Profile::setPowerStateSourceForTesting(nullptr);
        Service::setEventSink(nullptr);
        if (device_ != nullptr) {
            device_->clearSdpRecords();
            device_->setSupportedFeatures(0);
        }
        model_.clear();
        l2cap_test::TwoStackTest::TearDown();
    }

    // SdpQueryRunner: the held channel's query, completed by the test.
    void startQuery(Device* device, SdpQueryListener* listener, bool) override {
        std::lock_guard<std::mutex> lock(mu_);
        queries_.push_back({device, listener});
    }
    void allowQueries() override {}
    size_t queryCount() {
        std::lock_guard<std::mutex> lock(mu_);
        return queries_.size();
    }

    void features(bool catt, bool service) {
        device_->setSupportedFeatures((catt ? 1u << kCattFeatureBit : 0) | (service ? 1u << kCattServiceFeatureBit : 0));
    }
    // A cached GATT record naming its protocols.
    void gattRecord() {
        ZB_DataElement protocols{};
        protocols.type = ZB_DATAELEM_UINT;
        protocols.size = 2;
        device_->setSdpAttributes(BT_DataElement_Uuid16(0x1801), SdpAttributeMap{{0x0004, protocols}});
    }
    // The peer opens the ATT channel; its result as the peer saw it.
    std::string peerConnects(std::chrono::milliseconds limit = 10s) {
        EXPECT_EQ(replyStatus(peer_->command(std::string("gatt-classic-connect ") + kLocalAddress)), 0);
        return peer_->events().take("gatt-classic-connected ", limit);
    }
    bool reported(const testing::Report& r) {
        return waitFor([&] {
            for (const testing::Report& seen : sink_.reports())
                if (seen == r) return true;
            return false;
        });
    }
    void dropChannel() {
        EXPECT_EQ(replyStatus(peer_->command(std::string("gatt-classic-drop ") + kLocalAddress)), 0);
        EXPECT_TRUE(waitFor([&] { return !GATTProfile::instance()->isConnected(device_); }, 10s));
    }

    testing::DeviceModel model_;
    testing::RecordingSink sink_;
    Device* device_ = nullptr;
    std::mutex mu_;
    std::vector<std::pair<Device*, SdpQueryListener*>> queries_;
};

TEST_F(GattClassic, AnAcceptedChannelIsServedAndAnUnansweredReadGetsTheTimeOutStatus) {
    features(true, true);
    gattRecord();
    // The bound comes from the daemon's debug settings, shortened to 500 ms.
    DebugSettings::instance()->setUInt("GATT", "TransactionTimeout", 500);
    std::unique_ptr<GattServer> server = GattServer::createForTesting([] { return true; });
    SilentClient client;
    server->setListener(&client);
    server->stackDidStart();
    ASSERT_TRUE(server->isStarted());
    auto service = std::make_unique<GattServiceDecl>();
    service->attributeId = 0x10001;
    service->uuid = UuidValue(uint16_t(0x180D));
    auto c = std::make_unique<GattCharacteristicDecl>();
    c->attributeId = 0x10002;
    c->valueUuid = UuidValue(uint16_t(0x2A37));
    c->properties = kGattPropRead;
    c->valueAttribute = std::make_unique<GattAttribute>(0, RefPtr<ByteBuffer>());
    c->valueAttribute->attributeId = 0x10002;
    c->valueAttribute->setPermissions(kGattPermReadable);
    service->characteristics.push_back(std::move(c));
    ASSERT_EQ(server->publishService(std::move(service)), 0);
    // The declaration shares the value's identifier.
    auto* declaration = dynamic_cast<GattCharacteristicDecl*>(server->findAttribute(0x10002));
    ASSERT_NE(declaration, nullptr);
    GattAttribute* value = declaration->valueAttribute.get();

    EXPECT_EQ(peerConnects(), std::string("gatt-classic-connected ") + kLocalAddress + " 0");
    EXPECT_TRUE(reported({"started", device_, int32_t(kGattMask), kProfileKindGatt, 1, 0}));
    EXPECT_TRUE(reported({"result", device_, int32_t(kGattMask), kProfileKindGatt, 0, 0}));
    EXPECT_TRUE(GATTProfile::instance()->isConnected(device_));
    {
        // The connection tracker does not report links yet: the test does.
        StackLockGuard stack;
        ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(device_->getAddress().data());
        LE_ATT_DB_LINK* session = LE_ATT_DB_FindLink(acl);
        ASSERT_NE(session, nullptr);
        server->deviceConnected(kPeerId, 0, session);
    }

    char handle[16];
    std::snprintf(handle, sizeof handle, "0x%x", value->handle());
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(replyStatus(peer_->command(std::string("gatt-read ") + kLocalAddress + " " + handle)), 0);
    EXPECT_EQ(peer_->events().take("gatt-read ", 8s), "gatt-read 241 -") << "0xF1 once the bound passed";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s) << "the shortened bound, not 10 s";
    const std::vector<uint32_t> reads = client.taken();
    ASSERT_EQ(reads.size(), 1u) << "the request reached the owning client";
    EXPECT_TRUE(waitFor([&] { return server->pendingTransactionCount() == 0; }));
    // Too late: dropped, and the link serves the next request.
    server->respondToTransaction(reads[0], 0, ByteBuffer::create(nullptr, 0), 0);
    EXPECT_EQ(server->pendingTransactionCount(), 0u);

    dropChannel();
    EXPECT_TRUE(waitFor([&] { return !sink_.reportsOf("disconnected").empty(); }));
    server->stackWillStop();
    DebugSettings::instance()->setUInt("GATT", "TransactionTimeout", 10000);
}

// Feature 23 without 12: the service records the device as supporting GATT
// over classic, yet its channels are refused and none is opened to it.
TEST_F(GattClassic, FeatureTwentyThreeAloneIsSupportedButRefusedBothWays) {
    features(false, true);
    gattRecord();
    GATTService::instance()->evaluateSupport(device_);
    EXPECT_EQ(device_->getServiceSupport(kGattMask), uint32_t(kServiceSupportSupported));
    bool supported = false;
    GATTService::instance()->isSupported(device_, &supported);
    EXPECT_TRUE(supported);

    const std::string refused = peerConnects();
    EXPECT_NE(refused, "");
    EXPECT_NE(refused, std::string("gatt-classic-connected ") + kLocalAddress + " 0");
    EXPECT_FALSE(GATTProfile::instance()->isConnected(device_));
    EXPECT_EQ(GATTProfile::instance()->connect(device_), kServiceConnectionEnded) << "no outgoing channel";
}

// No cached records: the channel is neither accepted nor refused until the
// SDP query ends, then decided by the same rule.
TEST_F(GattClassic, WithoutSdpRecordsTheChannelWaitsForTheQuery) {
    features(true, true);
    EXPECT_EQ(replyStatus(peer_->command(std::string("gatt-classic-connect ") + kLocalAddress)), 0);
    ASSERT_TRUE(waitFor([&] { return queryCount() == 1; }, 10s));
    EXPECT_EQ(peer_->events().count("gatt-classic-connected "), 0u) << "unanswered while SDP runs";
    EXPECT_FALSE(GATTProfile::instance()->isConnected(device_));

    gattRecord();
    queries_[0].second->queryComplete(queries_[0].first, 0);
    EXPECT_EQ(peer_->events().take("gatt-classic-connected ", 10s),
              std::string("gatt-classic-connected ") + kLocalAddress + " 0");
    EXPECT_TRUE(reported({"result", device_, int32_t(kGattMask), kProfileKindGatt, 0, 0}));
    dropChannel();
}

// A channel the stack no longer has cannot be closed: the refusal reports
// the device gone with 122, and it is not left waiting for a disconnection
// that never comes, so the next connection can be closed in turn.
TEST_F(GattClassic, ARefusedDisconnectionReportsTheDeviceGoneAndLeavesItFree) {
    features(true, true);
    const uint64_t address = BT_ATT_AddressValue(device_->getAddress().data());
    const testing::Report gone{"disconnected", device_, int32_t(kGattMask), kProfileKindGatt, 0,
                      MapStackStatus(ZB_STATUS(122), 10000)};
    for (size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Connected as fast connect brings ATT up, with no channel behind it.
        {
            StackLockGuard stack;
            GATTProfile::instance()->fastConnectStarted(device_);
        }
        GATTProfile::instance()->connectConfirmed(address, ZB_OK);
        ASSERT_TRUE(waitFor([&] { return GATTProfile::instance()->isConnected(device_); }));
        tessel::testing::FileMark log(tessel::log::logFilePath());
        EXPECT_EQ(GATTProfile::instance()->disconnect(device_), 0);
        EXPECT_TRUE(waitFor([&] { return sink_.reportsOf("disconnected").size() == round; }, 10s));
        EXPECT_EQ(sink_.reportsOf("disconnected").back(), gone);
        EXPECT_FALSE(GATTProfile::instance()->isConnected(device_));
        EXPECT_TRUE(log.has("GATT Failed to disconnect GATT profile from device ")) << log.text();
    }
    EXPECT_TRUE(sink_.reportsOf("disconnecting").empty()) << "never disconnecting after it was gone";
}

} // namespace
} // namespace kelp
