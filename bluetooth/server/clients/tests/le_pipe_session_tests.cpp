// The LE pipe service session: check-in and its refusals, endpoints with
// the reliability and encryption a client may ask for, link requirements,
// and the pipe events.
#include <gtest/gtest.h>

#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/pipes/le_pipe_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "bluetooth/server/core/debug_settings.h"

namespace kelp {
namespace {

using testing::runMainUntil;

class LePipeSessionTest : public ::testing::Test {
protected:
    void start(std::initializer_list<const char*> entitlements, int64_t type = 2,
               int64_t version = kShoalkitProtocolVersion) {
        testing::entitle("com.test.pipes", entitlements);
        // The test product's model has no pipes of its own; the debug key gives them.
        DebugSettings::instance()->setBool("LE", "SupportsScalablePipes", true);
        AppManager::instance()->setPowerStateSource([] { return 1; });
        HopwireListenerSet::instance()->setSessionFactory(
            HopwireListenerSet::kPipeService, [this](uint64_t id, const hw::ConnectionPtr& c, tessel::dispatch::QueuePtr q) {
                session = new LePipeHopwireSession(id, c, std::move(q));
            });
        client = std::make_unique<testing::PairedClient>(HopwireListenerSet::kPipeService);
        auto a = hw::Dictionary::make();
        a->setString("kSHMsgArgName", "Pilot");
        a->setInt64("kSHMsgArgType", type);
        a->setInt64("kSHMsgArgVersion", version);
        a->set("kSHMsgArgOptions", hw::Dictionary::make());
        client->send(kSHLePipeMsgIdCheckIn, a);
    }
    void TearDown() override { AppManager::instance()->setPowerStateSource(nullptr); }
    hw::Ref<hw::Dictionary> endpoint(const char* name, bool complete = true) {
        auto e = hw::Dictionary::make();
        e->setString("kSHMsgArgName", name);
        e->setInt64("kSHMsgArgType", 2);
        e->setInt64("kSHLePipeMsgArgPriority", 2);
        e->setInt64("kSHMsgArgOptions", 0);
        e->setInt64("kSHMsgArgRequiresEncryption", 0);
        e->setInt64("kSHDisableBluetoothReliability", 1);
        if (complete) e->setInt64("kSHOptionStayConnectedWhenIdle", 1);
        return e;
    }
    int64_t lastResult() { return client->received().back()->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgResult); }

    LePipeHopwireSession* session = nullptr;
    std::unique_ptr<testing::PairedClient> client;
};

TEST_F(LePipeSessionTest, CheckInNamesTheSessionAndEndpointsStayReliableAndEncrypted) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(runMainUntil([&] { return client->states().size() == 1; }));
    EXPECT_EQ(client->states(), (std::vector<int64_t>{kManagerStateOn}));
    EXPECT_EQ(session->name(), "Pilot-scalablePipe-" + std::to_string(::getpid()) + "-" + std::to_string(session->sessionId()));

    client->send(kSHLePipeMsgIdAddEndpoint, endpoint("ep"));
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 2; }));
    EXPECT_EQ(client->ids().back(), kSHLePipeMsgIdEndpointAdded);
    EXPECT_EQ(lastResult(), 0);
    const ScalablePipeEndpoint* kept = ScalablePipeManager::instance()->endpointOf(session->managerSession(), "ep");
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->requiresEncryption) << "only internal clients may turn encryption off";
    EXPECT_FALSE(kept->disableReliability);
    EXPECT_TRUE(kept->stayConnectedWhenIdle);

    client->send(kSHLePipeMsgIdAddEndpoint, endpoint("partial", false));
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 3; }));
    EXPECT_EQ(lastResult(), 3);
    EXPECT_STREQ(client->received().back()->getDictionary(kSHMsgArgs)->getString("kSHMsgArgName"), "partial")
        << "the request's own arguments";

    auto remove = hw::Dictionary::make();
    remove->setString("kSHMsgArgName", "ep");
    client->send(kSHLePipeMsgIdRemoveEndpoint, remove);
    client->send(kSHLePipeMsgIdRemoveEndpoint, hw::Dictionary::make());
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 5; }));
    EXPECT_EQ(client->received()[3]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgResult), 0);
    EXPECT_EQ(lastResult(), 3);
    client->send(kSHLePipeMsgIdCheckOut);
    ASSERT_TRUE(runMainUntil([&] { return client->ids().back() == kSHLePipeMsgIdFinalized; }));
    EXPECT_EQ(ScalablePipeManager::instance()->sessionCount(), 0u);
}

TEST_F(LePipeSessionTest, AnInternalClientChoosesItsOwnReliability) {
    ASSERT_NO_FATAL_FAILURE(start({"com.corvex.bluetooth.internal"}));
    ASSERT_TRUE(runMainUntil([&] { return client->states().size() == 1; }));
    client->send(kSHLePipeMsgIdAddEndpoint, endpoint("fast"));
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 2; }));
    const ScalablePipeEndpoint* kept = ScalablePipeManager::instance()->endpointOf(session->managerSession(), "fast");
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->requiresEncryption);
    EXPECT_TRUE(kept->disableReliability);
}

TEST_F(LePipeSessionTest, AWrongTypeIsIgnoredAndAnOldVersionIsUnsupported) {
    ASSERT_NO_FATAL_FAILURE(start({}, 1));
    client->send(kSHLePipeMsgIdCheckOut);
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 1; }));
    EXPECT_EQ(client->ids(), (std::vector<int64_t>{kSHLePipeMsgIdFinalized})) << "no state event for type 1";
    client.reset();
    session = nullptr;
    ASSERT_NO_FATAL_FAILURE(start({}, 2, kShoalkitProtocolVersion - 1));
    ASSERT_TRUE(runMainUntil([&] { return client->states().size() == 1; }));
    EXPECT_EQ(client->states(), (std::vector<int64_t>{kManagerStateUnsupported}));
    client->send(kSHLePipeMsgIdAddEndpoint, endpoint("ep"));
    client->send(kSHLePipeMsgIdCheckOut);
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 2; }));
    EXPECT_EQ(client->ids().back(), kSHLePipeMsgIdFinalized) << "the endpoint request was gated";
}

TEST_F(LePipeSessionTest, PipeEventsAndPowerStates) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(runMainUntil([&] { return client->states().size() == 1; }));
    const LePeerId peer{0x9E};
    LeHopwireSession::onManagerQueue([&] {
        session->pipeConnectedWithChannel("ep", peer, 2, 1, std::array<uint8_t, 16>{7}, 100, true);
        session->pipeDisconnected("ep", peer);
        session->hostStateChanged("ep", peer, false);
        session->endpointRemoved("ep");
        session->powerStateChanged(3); // transitional: nothing
        session->powerStateChanged(0);
    });
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 6; }));
    auto events = client->received();
    EXPECT_EQ(events[1]->getInt64(kSHMsgId), kSHLePipeMsgIdPipeConnected);
    auto connected = events[1]->getDictionary(kSHMsgArgs);
    EXPECT_NE(connected->getUUID("kSHLePipeMsgArgSocket"), nullptr) << "a channel pipe names its channel";
    EXPECT_EQ(connected->getInt64("kSHLePipeMsgArgReliable"), 0);
    EXPECT_EQ(connected->getInt64(kSHMsgArgATTMTU), 23);
    EXPECT_EQ(events[3]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgState), 1);
    EXPECT_EQ(events[4]->getDictionary(kSHMsgArgs)->count(), 1u) << "only the name";
    EXPECT_EQ(client->states(), (std::vector<int64_t>{kManagerStateOn, kManagerStateOff}));
}

} // namespace
} // namespace kelp
