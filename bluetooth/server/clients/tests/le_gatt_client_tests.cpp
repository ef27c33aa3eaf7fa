// GATT client messages of the LE attribute service: a request the gateway
// cannot run is answered at once; one it runs waits for its completion,
// restricted handles are refused, writes without response complete
// silently, disconnections drop requests.
#include <gtest/gtest.h>

#include <mutex>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_command_access.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using testing::runMainUntil;


// The gateway is the process's and keeps the services and procedures of
// every device: each case talks to a device of its own.
LePeerId freshDevice() {
    static uint8_t next = 0;
    return LePeerId{0xD0, ++next};
}

class LeGattClientTest : public ::testing::Test {
protected:
    hw::Ref<hw::Dictionary> deviceArgs(std::initializer_list<std::pair<const char*, int64_t>> values) const {
        auto d = hw::Dictionary::make();
        d->set(kSHMsgArgDeviceUUID, hw::UUID::make(kDevice));
        for (auto& [k, v] : values) d->setInt64(k, v);
        return d;
    }

    // A client operation's command, as the gateway would queue it.
    struct Started {
        RefPtr<GattCommand> command;
        uintptr_t context = 0;
    };

    void start(std::initializer_list<const char*> entitlements, bool runProcedures = true) {
        // The hook stands for a device link on which the commands run.
        if (runProcedures)
            GattGateway::instance()->setClientCommandHookForTesting(
                [this](const LePeerId&, GattCommand& command, uintptr_t context) {
                    std::lock_guard<std::mutex> lock(mu);
                    started.push_back({RefPtr<GattCommand>::retain(&command), context});
                    return 0;
                });
        client = testing::checkedInClient(&session, "com.test.central", entitlements);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        GattGateway::instance()->setClientCommandHookForTesting(nullptr);
        AppManager::instance()->setPowerStateSource(nullptr);
    }
    std::vector<Started> procedureList() {
        std::lock_guard<std::mutex> lock(mu);
        return started;
    }
    // Waits until `n` procedures have started.
    bool procedures(size_t n) {
        return runMainUntil([&] { return procedureList().size() == n; });
    }
    void complete(int32_t result, const GattResultList& results, size_t index) {
        void* request = reinterpret_cast<void*>(procedureList().at(index).context);
        LeHopwireSession::onManagerQueue([&] { session->gattRequestCompleted(kDevice, result, results, request); });
    }
    template <class Command> static bool is(const Started& s) {
        return dynamic_cast<Command*>(s.command.get()) != nullptr;
    }

    const LePeerId kDevice = freshDevice();
    LeHopwireSession* session = nullptr;
    std::unique_ptr<testing::PairedClient> client;
    std::mutex mu;
    std::vector<Started> started;
};

// The device has no GATT link record in the gateway: each request reaches
// the gateway's client operation and is answered with its reason at once, with the client's own
// arguments, and nothing stays pending.
TEST_F(LeGattClientTest, WithoutALinkEveryRequestIsAnsweredAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start({"com.corvex.Kelpserv.allowRestrictedServices"}, false));
    auto discover = deviceArgs({});
    discover->set("kSHMsgArgUUIDs", hw::Array::make());
    client->send(kSHMsgIdPeripheralDiscoverServices, discover);
    auto read = deviceArgs({{"kSHMsgArgCharacteristicHandle", 0x21}, {"kSHMsgArgCharacteristicValueHandle", 0x22}});
    client->send(kSHMsgIdCharacteristicReadValue, read);
    client->send(kSHMsgIdCharacteristicDiscoverDescriptors, deviceArgs({{"kSHMsgArgCharacteristicHandle", 0x21}}));
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 4; }));
    const int64_t ids[] = {kSHMsgIdPeripheralServicesDiscovered, kSHMsgIdCharacteristicValueUpdated,
                           kSHMsgIdCharacteristicDescriptorsDiscovered};
    for (size_t i = 0; i < std::size(ids); ++i) {
        auto event = client->received()[i + 1];
        EXPECT_EQ(event->getInt64(kSHMsgId), ids[i]) << i;
        auto a = event->getDictionary(kSHMsgArgs);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->getInt64(kSHMsgArgResult), kGattNoLinkRecord) << i;
        ASSERT_TRUE(a->getUUID(kSHMsgArgDeviceUUID));
        EXPECT_EQ(LePeerId(*a->getUUID(kSHMsgArgDeviceUUID)), kDevice);
    }
    EXPECT_EQ(client->received()[2]->getDictionary(kSHMsgArgs)->getInt64("kSHMsgArgCharacteristicValueHandle"), 0x22);
    EXPECT_EQ(session->pendingGattRequestCount(), 0u);
    EXPECT_TRUE(runMainUntil([] {
        return tessel::testing::readFile(tessel::log::logFilePath()).find("Finding all primary services on device") !=
               std::string::npos;
    }));
}

// Without the GATT side installed, a request is answered as for a device
// with no GATT link, a handle is restricted, and the gateway runs nothing.
TEST_F(LeGattClientTest, WithoutTheGattSideRequestsAnswerNoLinkAndHandlesAreRestricted) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    SessionGatt* installed = &GetSessionGatt();
    SetSessionGatt(nullptr);
    auto discover = deviceArgs({});
    discover->set("kSHMsgArgUUIDs", hw::Array::make());
    client->send(kSHMsgIdPeripheralDiscoverServices, discover);
    client->send(kSHMsgIdCharacteristicReadValue,
                 deviceArgs({{"kSHMsgArgCharacteristicHandle", 0x21}, {"kSHMsgArgCharacteristicValueHandle", 0x22}}));
    const bool answered = runMainUntil([&] { return client->ids().size() == 3; });
    SetSessionGatt(installed);
    ASSERT_TRUE(answered);
    EXPECT_EQ(client->received()[1]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgResult), kGattNoLinkRecord);
    EXPECT_EQ(client->received()[2]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgResult), kRestrictedHandle);
    EXPECT_TRUE(procedureList().empty());
    EXPECT_EQ(session->pendingGattRequestCount(), 0u);
}

TEST_F(LeGattClientTest, ARestrictedHandleIsRefusedWithTheClientsOwnArguments) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    client->send(kSHMsgIdCharacteristicReadValue,
                 deviceArgs({{"kSHMsgArgCharacteristicHandle", 0x21}, {"kSHMsgArgCharacteristicValueHandle", 0x22}}));
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 2; }));
    auto event = client->received()[1];
    EXPECT_EQ(event->getInt64(kSHMsgId), kSHMsgIdCharacteristicValueUpdated);
    auto a = event->getDictionary(kSHMsgArgs);
    EXPECT_EQ(a->getInt64(kSHMsgArgResult), kRestrictedHandle);
    EXPECT_EQ(a->getInt64("kSHMsgArgCharacteristicValueHandle"), 0x22) << "its own arguments, echoed";
    EXPECT_TRUE(procedureList().empty());
    EXPECT_EQ(session->pendingGattRequestCount(), 0u);

    // A known service that is not restricted lets the read start.
    GetShoalkitQueue()->sync([&] {
        GattResults battery;
        battery.push_back(std::make_unique<GattServiceDecl>(true));
        battery[0]->setHandle(0x20);
        battery[0]->setGroupEnd(0x2F);
        static_cast<GattServiceDecl&>(*battery[0]).uuid = UuidValue(uint16_t(0x180F));
        GattGateway::instance()->getDatabase(kDevice, true)->addPrimaryServices(nullptr, battery);
    });
    client->send(kSHMsgIdCharacteristicReadValue,
                 deviceArgs({{"kSHMsgArgCharacteristicHandle", 0x21}, {"kSHMsgArgCharacteristicValueHandle", 0x22}}));
    ASSERT_TRUE(procedures(1));
    EXPECT_EQ(session->pendingGattRequestCount(), 1u);
    GattAttribute level(0x22, ByteBuffer::create("\x64", 1));
    complete(0, {&level}, 0);
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 3; }));
    auto updated = client->received()[2]->getDictionary(kSHMsgArgs);
    EXPECT_EQ(updated->getData("kSHMsgArgData").size(), 1u);
    EXPECT_EQ(updated->getInt64("kSHMsgArgCharacteristicHandle"), 0x21);
    EXPECT_EQ(session->pendingGattRequestCount(), 0u);
}

TEST_F(LeGattClientTest, WritesNotificationsDiscoveryAndDisconnection) {
    ASSERT_NO_FATAL_FAILURE(start({"com.corvex.Kelpserv.allowRestrictedServices"}));
    auto write = [&](int64_t type) {
        auto a = deviceArgs({{"kSHMsgArgCharacteristicHandle", 0x30},
                               {"kSHMsgArgCharacteristicValueHandle", 0x31},
                               {"kSHMsgArgType", type}});
        a->set("kSHMsgArgData", hw::Data::make(std::vector<uint8_t>{1}));
        client->send(kSHMsgIdCharacteristicWriteValue, a);
    };
    write(1); // without response
    write(0);
    ASSERT_TRUE(procedures(2));
    complete(0, {}, 0);
    complete(0, {}, 1);
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 2; }));
    EXPECT_EQ(client->ids().back(), kSHMsgIdCharacteristicValueWritten) << "only the write with a response answers";

    // A notify request without its value handle is dropped.
    client->send(kSHMsgIdCharacteristicNotifyValue,
                 deviceArgs({{"kSHMsgArgCharacteristicHandle", 0x30}, {"kSHMsgArgState", 1}}));
    // Service discovery: all services for an empty list, else the ones named.
    auto discover = deviceArgs({});
    discover->set("kSHMsgArgUUIDs", hw::Array::make());
    client->send(kSHMsgIdPeripheralDiscoverServices, discover);
    auto named = deviceArgs({});
    auto uuids = hw::Array::make();
    uuids->append(hw::Data::make(std::vector<uint8_t>{0x18, 0x0F}));
    uuids->append(hw::Data::make(std::vector<uint8_t>{0x18, 0x0A}));
    named->set("kSHMsgArgUUIDs", uuids);
    client->send(kSHMsgIdPeripheralDiscoverServices, named);
    ASSERT_TRUE(procedures(4));
    auto list = procedureList();
    EXPECT_TRUE(is<ValidatedWriteCommand>(list[0]) && is<ValidatedWriteCommand>(list[1]));
    EXPECT_TRUE(is<DiscoverAllPrimaryServicesCommand>(list[2])) << "the notify request never started";
    EXPECT_TRUE(is<DiscoverServicesByUuidsCommand>(list[3])) << "the services named";
    EXPECT_EQ(session->pendingGattRequestCount(), 2u);

    // A disconnection drops both silently; their completions are ignored.
    LeHopwireSession::onManagerQueue([&] { session->deviceDisconnected(kDevice); });
    EXPECT_EQ(session->pendingGattRequestCount(), 0u);
    complete(0, {}, 2);
    client->send(kSHMsgIdCheckOut);
    ASSERT_TRUE(runMainUntil([&] { return client->ids().back() == kSHMsgIdFinalized; }));
    EXPECT_EQ(client->ids().size(), 3u) << "no discovery event after the disconnection";
}

TEST_F(LeGattClientTest, RestrictedServicesAreFilteredAndNameChangesReachTheClient) {
    ASSERT_NO_FATAL_FAILURE(start({}, false));
    GattServiceDecl open, hidden;
    open.uuid = UuidValue(uint16_t(0x180F));
    hidden.uuid = UuidValue(uint16_t(0x1812));
    auto kept = session->filterRestrictedServices({&open, &hidden});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], &open);

    // Setting the GAP name of a device the gateway does not know fails
    // quietly for the client; a name change is an event.
    auto name = deviceArgs({});
    name->setString("kSHMsgArgName", "Kitchen");
    client->send(kSHMsgIdPeripheralSetName, name);
    LeHopwireSession::onManagerQueue([&] { session->nameChanged(kDevice); });
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 2; }));
    EXPECT_EQ(client->ids().back(), kSHMsgIdPeripheralNameUpdated);
    EXPECT_TRUE(runMainUntil([] {
        return tessel::testing::readFile(tessel::log::logFilePath()).find("Failed to set GAP name for device") !=
               std::string::npos;
    }));
}

TEST_F(LeGattClientTest, ANotifiedValueReachesTheClientAsAnUpdateOfItsCharacteristic) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    LeHopwireSession::onManagerQueue([&] { session->characteristicValueNotified(kDevice, 0x22, {0x07, 0x08}); });
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 2; }));
    EXPECT_EQ(client->ids().back(), kSHMsgIdCharacteristicValueUpdated);
    auto a = client->received()[1]->getDictionary(kSHMsgArgs);
    EXPECT_EQ(a->getInt64(kSHMsgArgResult), 0);
    EXPECT_EQ(a->getInt64("kSHMsgArgCharacteristicHandle"), 0x21) << "the declaration before the value";
    EXPECT_EQ(a->getData("kSHMsgArgData").size(), 2u);
}

} // namespace
} // namespace kelp
