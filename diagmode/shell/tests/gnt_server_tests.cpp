// The shell's service in this process, with this test program as its
// client: the entitlement levels and what each level can reach, the alert
// class, the time-outs handed to the remote-alerts delegate, and the exit
// request posted to the main queue.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "diagmode/shell/gnt_server.h"
#include "diagmode/shell/gnt_service_protocols.h"
#include "diagmode/shell/tests/gnt_service_test_support.h"
#include "platform/gantryservices/gnts_ui_alert.h"
#include "platform/runloop/runloop.h"

namespace gantry {
namespace {

namespace ts = tessel;
namespace gs = tessel::gantryservices;
using test::ServiceClient;

// Answers at once and remembers what it was asked.
struct RecordingAlerts : GNTRemoteAlertServerDelegate {
    // Guards the records below, because the server may call the delegate methods from a
    // connection's queue while the test's own thread reads.
    std::mutex mu;
    std::vector<std::string> created;
    std::vector<double> createTimeouts;
    std::vector<std::pair<std::string, double>> waits;
    uint64_t answer = 1;
    void serverCreateAlertTimeoutCompletion(GNTServer&, ts::prim::Ref<GNTSUIAlert> alert, double timeout,
                                            std::function<void(bool)> completion) override {
        {
            // The lock covers only the recording and is released before the completion runs. The
            // mutex is not recursive, so a completion that led back to createdCount() would
            // otherwise deadlock.
            std::lock_guard lock(mu);
            // A null alert still leaves an entry, so createdCount() counts each call that reaches
            // the delegate and not only those that carry an alert.
            created.push_back(alert ? alert->identifier() : "(none)");
            createTimeouts.push_back(timeout);
        }
        if (completion) completion(true);
    }
    void serverReceiveResponseFromAlertWithIdentifierTimeoutCompletion(GNTServer&, const std::string& identifier,
                                                                        double timeout,
                                                                        std::function<void(uint64_t)> completion) override {
        uint64_t a;
        {
            std::lock_guard lock(mu);
            waits.emplace_back(identifier, timeout);
            // Copied under the lock so that the completion can run without it.
            a = answer;
        }
        if (completion) completion(a);
    }
    size_t createdCount() {
        std::lock_guard lock(mu);
        return created.size();
    }
};

// Counts exit requests and notes which thread delivered the last one.
struct RecordingSystem : GNTSystemServicesServerDelegate {
    std::atomic<int> exits{0};
    std::atomic<bool> onMainThread{false};
    // Taken at construction, so the object has to be made on the thread that runs the main loop.
    // The fixture does this by holding it as a member.
    std::thread::id mainThread = std::this_thread::get_id();
    void exitRequestedWithServer(GNTServer&) override {
        // Stored before the count is raised: a test that has seen exits reach 1 then reads the
        // thread result of that same call.
        onMainThread = std::this_thread::get_id() == mainThread;
        ++exits;
    }
};

// Builds the entitlement dictionary for one program. An empty list gives an empty dictionary, not
// null.
ts::prim::Ref<ts::prim::Dictionary> entitlements(std::initializer_list<std::pair<const char*, ts::prim::Ref<ts::prim::Value>>> e) {
    auto d = ts::prim::Dictionary::make();
    for (const auto& [k, v] : e) d->set(k, v);
    return d;
}

// The titles give action indices 0 to 2, so a response of 2 stands for "Three".
gs::GNTSUIAlertRef threeActionAlert(const std::string& identifier) {
    auto alert = gs::GNTSUIAlert::make(identifier, "Title", "Message");
    for (const char* t : {"One", "Two", "Three"})
        alert->addAction(gs::GNTSUIAlertAction::make(t, gs::kGNTSUIAlertActionStyleDefault));
    return alert;
}

// Puts recorders in place of the shared server's delegates and reaches them through a real
// connection. Client and server are one process, so the policy written for this executable decides
// what the client may do.
class ServiceLevels : public ::testing::Test {
protected:
    void SetUp() override {
        server = GNTServer::sharedInstance();
        ASSERT_TRUE(server->listener());
        // The shared delegates (if any test made them) come back afterwards.
        previousAlerts = server->remoteAlertsDelegate();
        previousSystem = server->systemServicesDelegate();
        // Both recorders are in place before start(), so the first call to come in already finds
        // them. SetUp runs for each test on the same shared server, so start() has to bear being
        // called again.
        server->setRemoteAlertsDelegate(alerts);
        server->setSystemServicesDelegate(system);
        server->start();
    }
    void TearDown() override {
        server->setRemoteAlertsDelegate(previousAlerts);
        server->setSystemServicesDelegate(previousSystem);
    }
    // Replaces the whole policy with one entry for this executable, so nothing from an earlier
    // grant remains. The /proc/self/exe link is resolved to the real path when the policy is
    // written.
    void grant(ts::prim::Ref<ts::prim::Dictionary> e) {
        ASSERT_TRUE(test::writeEntitlementPolicy({{"/proc/self/exe", e}}));
    }
    // Runs the main queue until `condition` holds.
    static bool runMainUntil(const std::function<bool()>& condition) {
        // Gives up after ten seconds; the result tells whether the condition came true.
        return ts::runloop::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
    }

    std::shared_ptr<GNTServer> server;
    std::shared_ptr<GNTRemoteAlertServerDelegate> previousAlerts;
    std::shared_ptr<GNTSystemServicesServerDelegate> previousSystem;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<RecordingSystem> system = std::make_shared<RecordingSystem>();
};

// Each row writes a policy, opens a connection and sends an exit request followed by an alert. The
// rows fix the precedence: services wins over both others, and system services wins over remote
// alerts. With the last two granted together, exit gets through and the alert is refused, so the
// levels do not add up.
TEST_F(ServiceLevels, EntitlementsGiveTheLevelInTheTestedOrder) {
    auto yes = ts::prim::boolean(true);
    struct Case {
        const char* name;
        ts::prim::Ref<ts::prim::Dictionary> granted;
        bool createReaches; // an alert call reaches the delegate
        bool exitReaches;   // exitGantry reaches the system
        bool refused;       // the connection itself is refused
    };
    // Only a boolean true counts as granted. The number 1 and the strings "YES" and "true" leave
    // the client with no level, the same as false or an absent key.
    const Case cases[] = {
        {"services", entitlements({{gs::kGantryServicesEntitlement, yes}}), true, true, false},
        {"remote alerts", entitlements({{gs::kGantryRemoteAlertsEntitlement, yes}}), true, false, false},
        {"system services", entitlements({{gs::kGantrySystemServicesEntitlement, yes}}), false, true, false},
        {"services with the others", entitlements({{gs::kGantryServicesEntitlement, yes},
                                                    {gs::kGantryRemoteAlertsEntitlement, yes},
                                                    {gs::kGantrySystemServicesEntitlement, yes}}),
         true, true, false},
        {"system before alerts", entitlements({{gs::kGantryRemoteAlertsEntitlement, yes},
                                               {gs::kGantrySystemServicesEntitlement, yes}}),
         false, true, false},
        {"none", entitlements({}), false, false, true},
        {"not booleans", entitlements({{gs::kGantryServicesEntitlement, ts::prim::num(1)},
                                       {gs::kGantryRemoteAlertsEntitlement, ts::prim::str("YES")},
                                       {gs::kGantrySystemServicesEntitlement, ts::prim::str("true")}}),
         false, false, true},
        {"false", entitlements({{gs::kGantryServicesEntitlement, ts::prim::boolean(false)}}), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grant(c.granted);
        // The recorders live through the whole table, so each row starts them from zero. Without
        // this the second row would count 2 created alerts instead of 1.
        alerts->created.clear();
        system->exits = 0;
        // Made after grant(), so that this connection is judged by the row's policy and not by the
        // one before.
        ServiceClient client;
        client.call(kGNTSExitGantrySelector, {}, false);
        auto created = client.call(kGNTSCreateAlertSelector, {threeActionAlert(c.name), ts::prim::num(3)});
        ASSERT_TRUE(created->wait());
        // boolReply() is empty after an error, so a refusal and a false reply both compare unequal
        // to true. Only an explicit true counts as having reached the delegate.
        EXPECT_EQ(created->boolReply() == std::optional<bool>(true), c.createReaches);
        if (!c.createReaches) EXPECT_TRUE(created->error);
        // The error code separates two kinds of refusal. With system services alone the connection
        // stands and just the alert call fails, with kInterfaceCallRefused. With no entitlement
        // the connection itself is turned away and the code is a different one.
        if (c.refused) {
            EXPECT_NE(created->error->code(), ts::hopwire::kInterfaceCallRefused) << "refused as a connection";
        } else if (!c.createReaches) {
            EXPECT_EQ(created->error->code(), ts::hopwire::kInterfaceCallRefused);
        }
        EXPECT_EQ(alerts->createdCount(), c.createReaches ? 1u : 0u);
        // The connection's calls run in order: once the alert call is
        // answered, the exit request before it has been taken or dropped;
        // a taken one reaches the main queue.
        if (c.exitReaches) {
            EXPECT_TRUE(runMainUntil([&] { return system->exits.load() == 1; }));
            EXPECT_TRUE(system->onMainThread.load());
        } else {
            // An absent call gives nothing to wait for, so the main loop runs for 50 ms to let a
            // wrongly posted exit request show itself.
            ts::runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
            EXPECT_EQ(system->exits.load(), 0);
        }
    }
}

TEST_F(ServiceLevels, NoConnectionMeansNoEntitlement) {
    // Services is granted on purpose: the results below then come from the missing connection and
    // the empty token, not from a policy that grants nothing.
    grant(entitlements({{gs::kGantryServicesEntitlement, ts::prim::boolean(true)}}));
    EXPECT_EQ(GNTServer::_getEntitlementLevelForConnection(nullptr), GNTServerEntitlementLevelNone);
    EXPECT_FALSE(server->listenerShouldAcceptNewConnection(nullptr));
    EXPECT_FALSE(GNTServer::_auditTokenHasEntitlement(ts::AuditToken{}, gs::kGantryServicesEntitlement));
}

TEST_F(ServiceLevels, AnAlertOfAnotherClassIsRejected) {
    // The services level reaches the alert calls, so a refusal here is due to the argument's class
    // and not to the entitlement.
    grant(entitlements({{gs::kGantryServicesEntitlement, ts::prim::boolean(true)}}));
    // A client whose interface lets it send anything a property list holds.
    ServiceClient client(std::make_shared<ts::hopwire::Interface>(GNTSServerProtocolInterface()));
    // A string, a dictionary with keys like an alert's, and an array: looking like an alert is not
    // enough.
    for (auto wrong : std::vector<ts::prim::Ref<ts::prim::Value>>{
             ts::prim::str("alert"), ts::prim::dict({{"identifier", "x"}, {"actions", ts::prim::array({"One"})}}),
             ts::prim::array({"x"})}) {
        SCOPED_TRACE(wrong->description());
        auto answer = client.call(kGNTSCreateAlertSelector, {wrong, ts::prim::num(1)});
        ASSERT_TRUE(answer->wait());
        ASSERT_TRUE(answer->error);
        EXPECT_EQ(answer->error->code(), ts::hopwire::kInterfaceCallRefused);
    }
    EXPECT_EQ(alerts->createdCount(), 0u);
    // No alert at all (null travels at every position) shows nothing.
    ServiceClient plain;
    auto none = plain.call(kGNTSCreateAlertSelector, {nullptr, ts::prim::num(1)});
    ASSERT_TRUE(none->wait());
    // Null gets a false reply and no error, unlike a wrong class. The delegate is not asked: the
    // recorder would have replied true and stored "(none)".
    EXPECT_EQ(none->boolReply(), std::optional<bool>(false));
    EXPECT_EQ(alerts->createdCount(), 0u);
    // The connection goes on.
    auto alert = client.call(kGNTSCreateAlertSelector, {threeActionAlert("after"), ts::prim::num(1)});
    // This goes through the client whose three calls were refused, so a refused call does not cost
    // the connection.
    ASSERT_TRUE(alert->wait());
    EXPECT_EQ(alert->boolReply(), std::optional<bool>(true));
}

TEST_F(ServiceLevels, TimeOutsAndAnswersTravelUnchanged) {
    // Remote alerts alone is enough for both creating an alert and waiting for its response.
    grant(entitlements({{gs::kGantryRemoteAlertsEntitlement, ts::prim::boolean(true)}}));
    ServiceClient client;
    // The time-out leaves as an unsigned integer, and the delegate must receive it as the double
    // 42.0.
    auto created = client.call(kGNTSCreateAlertSelector, {threeActionAlert("t"), ts::prim::Number::fromUInt(42)});
    ASSERT_TRUE(created->wait());
    // The first index, a later one and the value for no answer must all come back as they were
    // given, so the last is not turned into an error or an empty reply.
    for (uint64_t answer : {uint64_t{0}, uint64_t{2}, kGNTSNoAlertResponse}) {
        alerts->answer = answer;
        auto waited = client.call(kGNTSReceiveResponseSelector, {ts::prim::str("t"), ts::prim::num(2.5)});
        ASSERT_TRUE(waited->wait());
        EXPECT_EQ(waited->unsignedReply(), std::optional<uint64_t>(answer));
    }
    std::lock_guard lock(alerts->mu);
    EXPECT_EQ(alerts->createTimeouts, std::vector<double>{42.0});
    ASSERT_FALSE(alerts->waits.empty());
    EXPECT_EQ(alerts->waits[0], (std::pair<std::string, double>{"t", 2.5}));
}

TEST_F(ServiceLevels, CallsWithoutDelegatesDoNothing) {
    grant(entitlements({{gs::kGantryServicesEntitlement, ts::prim::boolean(true)}}));
    server->setRemoteAlertsDelegate({});
    server->setSystemServicesDelegate({});
    bool called = false;
    // The server is called directly, without a connection. With no delegate the completion is
    // dropped, not called with a default, so a caller cannot count on being answered.
    server->createAlertTimeoutCompletion(threeActionAlert("x"), 1, [&](bool) { called = true; });
    server->receiveResponseFromAlertWithIdentifierTimeoutCompletion("x", 1, [&](uint64_t) { called = true; });
    server->exitGantry();
    // Gives anything posted to the main queue 20 ms to run before the checks.
    ts::runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(called);
    EXPECT_EQ(system->exits.load(), 0);
}

} // namespace
} // namespace gantry
