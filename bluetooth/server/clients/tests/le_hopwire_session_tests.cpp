// The LE attribute service session over a real connection pair: check-in
// and its refusals, the name, the state events, check-out, the message
// table and its gate lists, and the device dictionary.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;

struct AttClient : testing::PairedClient {
    AttClient() : PairedClient(HopwireListenerSet::kAttService) {}
    void checkIn(int64_t version = kShoalkitProtocolVersion, int64_t type = 0, const char* name = "com.test.app") {
        auto args = hw::Dictionary::make();
        if (name) args->setString("kSHMsgArgName", name);
        args->setInt64("kSHMsgArgType", type);
        args->setInt64("kSHMsgArgVersion", version);
        auto options = hw::Dictionary::make();
        options->setInt64("kSHInitOptionReceiveSystemEvents", 1);
        args->set("kSHMsgArgOptions", options);
        send(kSHMsgIdCheckIn, args);
    }
};
using testing::runMainUntil;

class LeHopwireSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These sessions have no access level: no address events.
        testing::withdrawEntitlements();
        LeHopwireSession::registerWithListenerSet();
        AppManager::instance()->setPowerStateSource([this] { return power; });
    }
    void TearDown() override { AppManager::instance()->setPowerStateSource(nullptr); }
    int32_t power = 1;
};

TEST_F(LeHopwireSessionTest, CheckInRegistersAndReportsThePowerState) {
    AttClient client;
    client.checkIn();
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 1; }));
    EXPECT_EQ(client.states(), (std::vector<int64_t>{kManagerStateOn}));
    EXPECT_EQ(AppManager::instance()->sessionCount(), 1u);
    // Check-out ends the registration and answers Finalized.
    client.send(kSHMsgIdCheckOut);
    ASSERT_TRUE(runMainUntil([&] { return client.ids().size() == 2; }));
    EXPECT_EQ(client.ids().back(), kSHMsgIdFinalized);
    EXPECT_EQ(AppManager::instance()->sessionCount(), 0u);
}

TEST_F(LeHopwireSessionTest, AWrongVersionLeavesTheSessionUnsupportedForGood) {
    AttClient client;
    client.checkIn(kShoalkitProtocolVersion - 1);
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 1; }));
    EXPECT_EQ(client.states(), (std::vector<int64_t>{kManagerStateUnsupported}));
    EXPECT_EQ(AppManager::instance()->sessionCount(), 0u);
    // A later correct check-in registers, but no state event comes any more.
    client.checkIn();
    client.send(kSHMsgIdCheckOut);
    ASSERT_TRUE(runMainUntil([&] { return client.ids().size() == 2; }));
    EXPECT_EQ(client.ids(), (std::vector<int64_t>{kSHMsgIdStateUpdated, kSHMsgIdFinalized}));
}

TEST_F(LeHopwireSessionTest, RefusedCheckInsAndCheckOutWithoutCheckIn) {
    struct Case {
        const char* what;
        std::function<void(AttClient&)> send;
    };
    const Case cases[] = {
        {"no name", [](AttClient& c) { c.checkIn(kShoalkitProtocolVersion, 0, nullptr); }},
        {"type of the wrong type",
         [](AttClient& c) {
             auto args = hw::Dictionary::make();
             args->setString("kSHMsgArgName", "x");
             args->setString("kSHMsgArgType", "central");
             args->setInt64("kSHMsgArgVersion", kShoalkitProtocolVersion);
             args->set("kSHMsgArgOptions", hw::Dictionary::make());
             c.send(kSHMsgIdCheckIn, args);
         }},
        {"no arguments", [](AttClient& c) { c.send(kSHMsgIdCheckIn); }},
    };
    for (const Case& c : cases) {
        AttClient client;
        c.send(client);
        ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 1; })) << c.what;
        EXPECT_EQ(client.states(), (std::vector<int64_t>{kManagerStateUnsupported})) << c.what;
    }
    AttClient fresh;
    fresh.send(kSHMsgIdCheckOut);
    ASSERT_TRUE(runMainUntil([&] { return fresh.ids().size() == 1; }));
    EXPECT_EQ(fresh.ids(), (std::vector<int64_t>{kSHMsgIdFinalized})) << "even without a check-in";
    EXPECT_EQ(AppManager::instance()->sessionCount(), 0u);
}

TEST_F(LeHopwireSessionTest, PowerOffAndTransitionalStatesAndADuplicateCheckIn) {
    power = 0;
    AttClient client;
    client.checkIn();
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 1; }));
    EXPECT_EQ(client.states(), (std::vector<int64_t>{kManagerStateOff}));
    power = 3; // transitional: nothing is sent
    client.checkIn();
    power = 1;
    client.checkIn();
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 2; }));
    EXPECT_EQ(client.states(), (std::vector<int64_t>{kManagerStateOff, kManagerStateOn}));
    EXPECT_EQ(AppManager::instance()->sessionCount(), 1u) << "a duplicate check-in registers nothing";
}

// A client that checks in while the stack starts hears nothing then, and
// its state once the power state changes.
TEST_F(LeHopwireSessionTest, ASessionCheckedInWhileTheStackStartsHearsTheLaterPowerStates) {
    power = 2;
    AttClient client;
    client.checkIn();
    ASSERT_TRUE(runMainUntil([&] { return AppManager::instance()->sessionCount() == 1; }));
    EXPECT_TRUE(client.states().empty());
    power = 1;
    AppManager::instance()->powerStateChanged(1);
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 1; }));
    AppManager::instance()->powerStateChanged(1); // no change, no event
    power = 0;
    AppManager::instance()->powerStateChanged(0);
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 2; }));
    EXPECT_EQ(client.states(), (std::vector<int64_t>{kManagerStateOn, kManagerStateOff}));
}

TEST(LeHopwireSessionTableTest, NamesAndGateLists) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    auto server = hw::Connection::createWithSocket(tessel::UniqueFd(sv[1]), nullptr);
    ::close(sv[0]);
    // Built only for its tables: the session finalizes with the connection.
    auto* session = new LeHopwireSession(0, server, tessel::dispatch::Queue::create("table"));
    struct Case {
        uint16_t id;
        const char* name;
        bool whenOff, always;
    };
    const Case cases[] = {
        {1, "SHMsgIdCheckIn", false, false},
        {5, "SHMsgIdPairingAgentRegistered", false, true},
        {7, "SHMsgIdPairingAgentRetrievePairedDevices", true, false},
        {17, "SHMsgIdStartAdvertising", true, false},
        {24, "SHMsgIdSupportsMultipleAdvertising", false, true},
        {46, "SHMsgIdScan", false, false},
        {50, "SHMsgIdRetrievePeripheralWithAddress", true, false},
        {75, "SHMsgIdPeripheralHasTag", true, false},
        {92, "SHMsgIdCharacteristicBroadcastValue", false, false},
        {107, "SHMsgIdDebugCommand", false, false},
        {109, "SHMsgIdInvalidMax", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(session->messageName(c.id), c.name);
        EXPECT_EQ(session->isAllowedWhenOff(c.id), c.whenOff) << c.id;
        EXPECT_EQ(session->isAlwaysAllowed(c.id), c.always) << c.id;
    }
    EXPECT_NE(session->handlerFor(1), nullptr);
    EXPECT_NE(session->handlerFor(2), nullptr);
    for (uint16_t id : {92, 104, 105, 0, 109}) EXPECT_EQ(session->handlerFor(id), nullptr) << id;

    const LePeerId device{1, 2, 3};
    auto full = session->deviceDictionary(device, true);
    EXPECT_NE(full->getUUID(kSHMsgArgDeviceUUID), nullptr);
    EXPECT_EQ(full->getInt64("kSHMsgArgPairingState"), 0);
    EXPECT_FALSE(full->contains("kSHMsgArgConnectionState")) << "no connection held";
    EXPECT_FALSE(full->contains("kSHMsgArgName"));
    auto brief = session->deviceDictionary(device, false);
    EXPECT_EQ(brief->count(), 1u);
    EXPECT_EQ(session->deviceDictionary(LePeerId{}, false)->count(), 0u);
    server->cancel();
    server.reset();
}

} // namespace
} // namespace kelp
