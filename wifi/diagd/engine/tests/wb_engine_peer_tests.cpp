// The engine with a peer transport the test plays: what it sends another
// device for a client's request, and what it makes of the answers.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_manager_factories.h"
#include "wifi/diagd/engine/wb_peer_manager.h"

namespace tessel::brisance {
namespace {

using prim::Ref;
using namespace std::chrono_literals;

// The fake transport names itself with this ID, and the tests use it as server or destination, so
// a request or message carrying it is meant for the device under test.
constexpr const char* kLocalID = "local-device";
constexpr const char* kServerID = "server-device";

// The other device: answers a throughput request with an address and a
// port, and records every message it is sent.
class ScriptedPeer final : public WBPeerManager {
public:
    void startBrowsing() override {}
    void stopBrowsing() override {}
    // Makes a new WBPeer at each call: the ID is the same each time but the object is not, so
    // callers have to compare peer IDs and not pointers.
    WBPeerRef localPeer() const override {
        auto p = WBPeer::make();
        p->setPeerID(kLocalID);
        return p;
    }
    Ref<prim::Array> peerCache() const override { return prim::Array::make(); }
    // The field is a balance and not a tally of calls. Begin raises it and end lowers it, so a
    // value above zero means a transaction is open, and zero after a run means each begin had its
    // end.
    void beginTransactionWithPeer(const WBPeerRef&) override { ++transactions; }
    void endTransactionWithPeer(const WBPeerRef&) override { --transactions; }
    void setUpdatedPeerCallback(std::function<void(WBPeerRef)>) override {}
    // Stored under mu because the tests poll for the handler from their own thread while the
    // engine is installing it.
    void setReceivedMessageCallback(std::function<void(WBPeerMessageRef, WBPeerRef)> cb) override {
        std::lock_guard lock(mu);
        received = std::move(cb);
    }
    // Plays the far device: the message is recorded, acknowledged and, for a throughput request,
    // answered. Both callbacks are posted to queue, the acknowledgement first, so neither runs
    // inside this call or under mu.
    void addRequest(const WBPeerRequestRef& request) override {
        {
            // The lock covers this block alone and is released before anything is posted. Both
            // lists grow together, so one index names the same message in sent and in requests.
            std::lock_guard lock(mu);
            sent.push_back(request->message()->type());
            requests.push_back(request);
        }
        // Every message arrives and is acknowledged.
        if (request->didReceiveAckCallback) queue->async([request] { request->didReceiveAckCallback(); });
        // Anything else, such as a cancel or a notification, ends here: recorded and acknowledged,
        // but without a response.
        if (request->message()->type() != kWBPeerMessageRunPerf || !request->message()->expectsResponse()) return;
        auto response = WBPeerMessage::make();
        response->setType(kWBPeerMessageRunPerf);
        // Ties the answer to this one request, which matters when several throughput requests
        // follow each other.
        response->setResponseUUID(request->message()->uuid());
        // InstantPerf expects exactly this address and port, so a run that receives them shows
        // that the server's answer was used. The two places have to change together.
        response->setInfo(prim::dict({{"ip", "127.0.0.1"}, {"port", prim::Number::fromInt(5203)}}));
        queue->async([request, response] { request->didReceiveResponseCallback(response); });
    }
    // Returns a copy made under the lock, so a test can poll it while the engine goes on sending.
    std::vector<int64_t> types() {
        std::lock_guard lock(mu);
        return sent;
    }

    // A message from the other device, as the transport hands it over.
    void deliver(const WBPeerMessageRef& message, const char* fromID) {
        auto from = WBPeer::make();
        from->setPeerID(fromID);
        std::function<void(WBPeerMessageRef, WBPeerRef)> cb;
        {
            // The handler is copied out under mu and called later without it, so a handler that
            // sends something through addRequest can take mu itself. It has to be installed by
            // now, since calling an empty std::function throws; the tests wait for received before
            // they deliver.
            std::lock_guard lock(mu);
            cb = received;
        }
        queue->async([cb, message, from] { cb(message, from); });
    }

    // Filled in by makePeerManager in SetUp. Both addRequest and deliver post to it, so neither
    // can be used before the engine has asked for its peer manager.
    dispatch::QueuePtr queue;
    std::atomic<int> transactions{0};
    std::mutex mu;
    std::vector<int64_t> sent;
    std::vector<WBPeerRequestRef> requests;
    std::function<void(WBPeerMessageRef, WBPeerRef)> received;
};

// A throughput client whose runs end at once without error, each with a
// result naming its run.
class InstantPerf final : public WBPerfService {
public:
    void setUpdatedPerfCallback(WBUpdatedPerfCallback cb) override { updated_ = std::move(cb); }
    // Gives a test the callback the engine installed, so that it can raise progress as a
    // throughput service would.
    WBUpdatedPerfCallback updatedPerfCallback() const override { return updated_; }
    // Numbers the ports upward from 5201, so a count of 3 gives 5201, 5202 and 5203. Nothing is
    // marked as taken: the next call gives the same ports again, and only the tally of calls
    // grows. The reply runs before this method returns.
    void reserveAvailablePorts(int64_t count, Ref<prim::UUID>, WBPortsReply reply) override {
        std::vector<int64_t> ports;
        for (int64_t i = 0; i < count; ++i) ports.push_back(5201 + i);
        ++reserved;
        reply(nullptr, ports);
    }
    // The server side of a throughput test is not played here: this method and
    // runPerfServerWithConfiguration answer error 1 at once.
    void reserveMatchingAvailablePort(std::vector<int64_t>, Ref<prim::UUID>, WBPortReply reply) override {
        reply(WBMakeError(1), std::nullopt);
    }
    void relinquishPortsWithUUID(Ref<prim::UUID>, WBErrorReply reply) override {
        ++relinquished;
        if (reply) reply(nullptr);
    }
    // Ends the run before returning, without error and with the run's number as its duration. The
    // first run reports 1.0 and the fifth 5.0, all short of the 30 the test configures, so each
    // one counts as ended early and the result tells which run it came from.
    void runPerfClientWithConfiguration(WBPerfConfigurationRef, std::string address, int64_t port, Ref<prim::UUID>,
                                        WBPerfClientReply reply) override {
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_EQ(port, 5203);
        // Counts a run only if the transport has a transaction open at that moment; a run outside
        // one would leave this tally behind runs.
        if (peer && peer->transactions > 0) ++runsInTransaction;
        auto result = WBPerfResult::make();
        result->setDuration(static_cast<double>(++runs));
        reply(nullptr, result);
    }
    void cancelPerfClientWithUUID(Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(nullptr);
    }
    void runPerfServerWithConfiguration(WBPerfConfigurationRef, int64_t, Ref<prim::UUID>, WBErrorReply reply) override {
        reply(WBMakeError(1));
    }
    void cancelPerfServerWithUUID(Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(nullptr);
    }
    void teardownAndNotify(std::function<void()> done) override { done(); }
    std::vector<int64_t> availablePorts() const override { return {}; }

    // Atomic because the engine may call the service on a thread other than the test's, which
    // reads these tallies.
    std::atomic<int> runs{0}, reserved{0}, relinquished{0}, runsInTransaction{0};
    // The transport, whose transactions with the server a run should fall in.
    std::shared_ptr<class ScriptedPeer> peer;

private:
    WBUpdatedPerfCallback updated_;
};

// Diagnostics that run until torn down.
class HoldingDiagnostics final : public WBDiagnosticsService {
public:
    void setCompletedTestCallback(WBCompletedTestCallback cb) override { completed_ = std::move(cb); }
    void setPingCallback(WBEventCallback cb) override { ping_ = std::move(cb); }
    WBCompletedTestCallback completedTestCallback() const override { return completed_; }
    WBEventCallback pingCallback() const override { return ping_; }
    // Keeps the request and never calls its reply, so the work counts as running for as long as
    // the test needs it.
    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) override {
        std::lock_guard lock(mu);
        held.push_back(std::move(request));
    }
    // Answers without error and leaves held alone, so heldCount does not go down after a cancel.
    void cancelRequestWithUUID(Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(nullptr);
    }
    // Reports done at once although held requests are still unanswered, so termination does not
    // have to wait for them here.
    void teardownAndNotify(std::function<void()> done) override { done(); }
    Ref<prim::Dictionary> diagnosticsHistory() override { return prim::Dictionary::make(); }
    const dispatch::QueuePtr& queue() const override { return queue_; }
    size_t heldCount() {
        std::lock_guard lock(mu);
        return held.size();
    }

private:
    std::mutex mu;
    std::vector<std::shared_ptr<WBDiagnosticsTestRequestInternal>> held;
    WBCompletedTestCallback completed_;
    WBEventCallback ping_;
    dispatch::QueuePtr queue_ = dispatch::Queue::create("holding-diagnostics");
};

// A log collection that keeps its requests and lets the test raise its
// collected-item callback.
class HoldingLogs final : public WBLogService {
public:
    // Locked because the engine installs this callback while the test fetches it from its own
    // thread.
    void setCollectedItemCallback(WBCollectedItemCallback cb) override {
        std::lock_guard lock(mu);
        collected_ = std::move(cb);
    }
    void setPingCallback(WBEventCallback cb) override { ping_ = std::move(cb); }
    WBCollectedItemCallback collectedItemCallback() override {
        std::lock_guard lock(mu);
        return collected_;
    }
    WBEventCallback pingCallback() override { return ping_; }
    // Stores the request unanswered. The test then reports items for it by calling the
    // collected-item callback with the request's UUID.
    void addRequest(std::shared_ptr<WBLogItemRequestInternal> request) override {
        std::lock_guard lock(mu);
        held.push_back(std::move(request));
    }
    void cancelRequestWithUUID(Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(nullptr);
    }
    void teardownAndNotify(std::function<void()> done) override { done(); }
    const dispatch::QueuePtr& queue() const override { return queue_; }
    size_t heldCount() {
        std::lock_guard lock(mu);
        return held.size();
    }

private:
    std::mutex mu;
    std::vector<std::shared_ptr<WBLogItemRequestInternal>> held;
    WBCollectedItemCallback collected_;
    WBEventCallback ping_;
    dispatch::QueuePtr queue_ = dispatch::Queue::create("holding-logs");
};

// Runs an engine on the fakes above. The engine owns the managers the factories make, and perf,
// diagnostics and logs are plain pointers to them, which stay good because TearDown stores the
// engine instead of destroying it. The transport is shared between the fixture, the engine and
// InstantPerf.
class WBEnginePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The policy has to be written and reloaded before a client connects, as the test program
        // needs the daemon's entitlement to be accepted. Its key is the canonical path of the
        // running program, which /proc/self/exe resolves to.
        const auto security = testing::testRoot() / "System/Library/Security";
        std::filesystem::create_directories(security);
        auto policy = prim::dict({{std::filesystem::canonical("/proc/self/exe").string(),
                                   prim::dict({{"Entitlements", prim::dict({{kWBEntitlement, prim::boolean(true)}})}})}});
        ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
        security::reloadPolicy();

        // Process ID and counter together keep the names apart: in process 4000 the second test's
        // name ends in 4000.2. A name must not come back, because the engines of earlier tests
        // stay alive.
        static int counter = 0;
        service = "com.corvex.brisanced.peer-test." + std::to_string(::getpid()) + "." + std::to_string(++counter);
        WBManagerFactories factories;
        factories.diagnostics = [this](std::shared_ptr<WBStatusSource>) -> std::unique_ptr<WBDiagnosticsService> {
            auto d = std::make_unique<HoldingDiagnostics>();
            // The address is taken before the return hands ownership to the engine.
            diagnostics = d.get();
            return d;
        };
        factories.perf = [this]() -> std::unique_ptr<WBPerfService> {
            auto p = std::make_unique<InstantPerf>();
            // Lets InstantPerf see whether a transaction is open. It is the same object that
            // makePeerManager gives the engine below.
            p->peer = peer;
            perf = p.get();
            return p;
        };
        factories.logs = [this](std::shared_ptr<WBStatusSource>, WBDiagnosticsService*) -> std::unique_ptr<WBLogService> {
            auto l = std::make_unique<HoldingLogs>();
            // The first one made is the one that serves requests.
            if (!logs) logs = l.get();
            return l;
        };
        WBSetManagerFactories(std::move(factories));
        WBEngineOptions options;
        options.serviceName = service;
        options.makePeerManager = [this](dispatch::QueuePtr queue) {
            // The queue is set before the engine gets the transport back, so the first message it
            // sends already has a queue for its callbacks.
            peer->queue = std::move(queue);
            return peer;
        };
        engine = WBEngine::create(options);
        // The factories capture this fixture, so they are taken away once the engine exists; an
        // engine made later must not call them.
        WBSetManagerFactories({});
        ASSERT_TRUE(engine);
        engine->start();
    }
    void TearDown() override {
        // The client goes first, since its end is what empties the connection list the next line
        // waits for.
        client.reset();
        if (engine) ASSERT_TRUE(testing::waitFor([&] { return engine->hopwireConnections().empty(); }, 20s));
        // Kept, as the daemon keeps its engine: late work finds it there.
        static std::vector<std::shared_ptr<WBEngine>> kept;
        kept.push_back(std::move(engine));
    }

    std::string service;
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
    InstantPerf* perf = nullptr;
    HoldingDiagnostics* diagnostics = nullptr;
    HoldingLogs* logs = nullptr;
    std::shared_ptr<WBEngine> engine;
    std::unique_ptr<test::WBTestClient> client;
};

// A run that ends sooner than the configured duration without error is
// run again, up to five runs in all; each run asks the server anew and is
// followed by a cancel to it, and the client gets the last run's result.
TEST_F(WBEnginePeerTest, ThroughputRunThatEndsEarlyIsRunFiveTimesInAll) {
    client = std::make_unique<test::WBTestClient>(service);
    auto configuration = WBPerfConfiguration::make();
    auto server = WBPeer::make();
    server->setPeerID(kServerID);
    configuration->setServer(server);
    configuration->setDuration(30);
    auto answer = client->call(kWBRunPerformanceTest, {configuration, prim::UUID::random()});
    ASSERT_FALSE(answer.transportError);
    EXPECT_FALSE(answer.error());
    // Position 0 of a reply holds the error and position 1 the result.
    ASSERT_EQ(answer.reply.size(), 2u);
    auto result = prim::cast<WBPerfResult>(answer.reply[1]);
    ASSERT_TRUE(result);
    // InstantPerf numbers its results, so 5.0 is the fifth run's; 1.0 would mean the first result
    // had been passed on.
    EXPECT_EQ(result->duration(), 5.0);
    EXPECT_EQ(perf->runs, 5);
    EXPECT_EQ(perf->runsInTransaction, 5);
    // Ports are reserved anew for each run, not once for the client's request.
    EXPECT_EQ(perf->reserved, 5);
    // Request and cancel alternate, ten messages in all. Comparing the whole list fixes the order
    // and leaves no room for an extra message.
    std::vector<int64_t> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back(kWBPeerMessageRunPerf);
        expected.push_back(kWBPeerMessageCancelPerf);
    }
    EXPECT_EQ(peer->types(), expected);
    // The last transaction may end after the client has its answer, so the balance is waited for
    // and not read once.
    EXPECT_TRUE(testing::waitFor([&] { return peer->transactions == 0; }));
}

// A request naming this device itself is served here: nothing is sent.
TEST_F(WBEnginePeerTest, RequestNamingTheLocalDeviceIsNotForwarded) {
    client = std::make_unique<test::WBTestClient>(service);
    auto own = WBPeer::make();
    own->setPeerID(kLocalID);
    auto answer = client->call(kWBQueryDebugConfiguration, {own});
    ASSERT_FALSE(answer.transportError);
    EXPECT_TRUE(peer->types().empty());
    auto other = WBPeer::make();
    other->setPeerID(kServerID);
    // The counterpart: naming another device does send the request out. It is sent without waiting
    // for an answer, because ScriptedPeer only acknowledges this type and never responds to it.
    client->send(kWBQueryDebugConfiguration, {other});
    EXPECT_TRUE(testing::waitFor([&] { return peer->types() == std::vector<int64_t>{kWBPeerMessageQueryDebugConfiguration}; }));
}

// Progress of a throughput run no client here holds reaches the clients
// subscribed to 7 as an event, only for an upload test this device serves.
TEST_F(WBEnginePeerTest, ProgressOfAnUploadServedHereIsAnEventForSubscribers) {
    client = std::make_unique<test::WBTestClient>(service);
    // The call returns with the engine's answer, so the subscription stands before any progress is
    // raised.
    ASSERT_FALSE(client->call(kWBStartMonitoringEvents, {prim::array({prim::Number::fromInt(7)})}).error());
    // Varies the two things that decide whether an update becomes an event, its direction and its
    // server. The bitrate is the same in all of them, so only the UUID tells them apart.
    auto update = [](bool upload, const char* serverID) {
        auto configuration = WBPerfConfiguration::make();
        configuration->setUpload(upload);
        auto server = WBPeer::make();
        server->setPeerID(serverID);
        configuration->setServer(server);
        auto u = WBPerfUpdate::make();
        u->setConfiguration(configuration);
        u->setBitrate(12.5);
        return u;
    };
    // No run was started, so the test takes the place of the throughput service and raises
    // progress under UUIDs that no client holds.
    auto callback = perf->updatedPerfCallback();
    ASSERT_TRUE(callback);
    callback(prim::UUID::random(), update(false, kLocalID)); // a download
    callback(prim::UUID::random(), update(true, kServerID)); // served elsewhere
    const auto uuid = prim::UUID::random();
    callback(uuid, update(true, kLocalID));
    ASSERT_TRUE(testing::waitFor([&] { return !client->eventsReceived().empty(); }));
    // The two before it were dropped: nothing else arrives after it.
    ASSERT_FALSE(client->call(kWBQueryLocalPeer, {}).transportError);
    EXPECT_EQ(client->eventsReceived(), std::vector<int64_t>{7});
    // Calls with other selectors may be in the list too and are passed over; the event is the
    // first argument of the call.
    for (const auto& [selector, args] : client->received()) {
        if (selector != kWBReceivedEvent) continue;
        auto event = prim::cast<WBEvent>(args.at(0));
        ASSERT_TRUE(event && event->info());
        // The event's info carries the whole update under one key and the run's UUID under
        // another, so a subscriber can tell which run it belongs to.
        auto carried = event->info()->get<WBPerfUpdate>("PerfUpdate");
        ASSERT_TRUE(carried);
        EXPECT_EQ(carried->bitrate(), 12.5);
        auto id = event->info()->get<prim::UUID>("UUID");
        ASSERT_TRUE(id);
        EXPECT_TRUE(id->isEqual(*uuid));
    }
}

// Told to end while it serves another device's diagnostics, the engine
// first sends that device a cancel (the request's roles swapped) and waits
// for its acknowledgement.
TEST_F(WBEnginePeerTest, TerminationCancelsTheWorkServedForAnotherDevice) {
    auto message = WBPeerMessage::make();
    message->setType(kWBPeerMessageRunDiagnostics);
    message->setExpectsResponse(true);
    message->setSourcePeerID(kServerID);
    message->setDestinationPeerID(kLocalID);
    message->setInfo(prim::dict({{"uuid", prim::UUID::random()}, {"tests", prim::Array::make()}}));
    // The engine installs its handler once it serves.
    ASSERT_TRUE(testing::waitFor([&] {
        std::lock_guard lock(peer->mu);
        return bool(peer->received);
    }));
    peer->deliver(message, kServerID);
    // One held request shows that the engine has passed the other device's work on. Ending the
    // engine sooner could find nothing to cancel.
    ASSERT_TRUE(testing::waitFor([&] { return diagnostics->heldCount() == 1; }));

    bool notified = false;
    // The wait for the other device ends because ScriptedPeer acknowledges each message it is
    // sent. The check after this line relies on the callback having run by the time the call
    // returns.
    engine->terminateAndNotify([&] { notified = true; });
    EXPECT_TRUE(notified);
    std::lock_guard lock(peer->mu);
    // The diagnostics were never answered, so the cancel is the only message, and requests[0]
    // below is that cancel.
    ASSERT_EQ(peer->sent, std::vector<int64_t>{kWBPeerMessageCancelDiagnostics});
    const auto& cancel = peer->requests[0];
    EXPECT_EQ(cancel->peerID(), kServerID);
    EXPECT_EQ(cancel->message()->sourcePeerID(), kLocalID);
    EXPECT_EQ(cancel->message()->destinationPeerID(), kServerID);
    EXPECT_TRUE(cancel->message()->wantsAck());
    ASSERT_TRUE(cancel->message()->info());
    // The UUID in the info names the work to be cancelled. It is the one the other device gave
    // with its request, not the UUID of the message itself.
    auto uuid = cancel->message()->info()->get<prim::UUID>("uuid");
    ASSERT_TRUE(uuid);
    EXPECT_TRUE(uuid->isEqual(*message->info()->get<prim::UUID>("uuid")));
}

// Each item collected for another device's request goes back to that
// device as a notification (the request's roles swapped), as test
// results do.
TEST_F(WBEnginePeerTest, EachLogItemCollectedForAnotherDeviceIsSentBackToIt) {
    ASSERT_TRUE(testing::waitFor([&] {
        std::lock_guard lock(peer->mu);
        return bool(peer->received);
    }));
    const auto uuid = prim::UUID::random();
    auto message = WBPeerMessage::make();
    message->setType(kWBPeerMessageCollectLogs);
    message->setExpectsResponse(true);
    message->setSourcePeerID(kServerID);
    message->setDestinationPeerID(kLocalID);
    message->setInfo(prim::dict({{"uuid", uuid}, {"logItems", prim::Array::make()}}));
    peer->deliver(message, kServerID);
    ASSERT_TRUE(testing::waitFor([&] { return logs->heldCount() == 1; }));

    auto collected = logs->collectedItemCallback();
    ASSERT_TRUE(collected);
    // The test takes the log service's part: one receipt, no error and 50.0 as the completion
    // value, under the UUID of the device's request. That request stays unanswered, so the
    // notification is the only message to expect.
    collected(uuid, WBLogItemReceipt::make(), nullptr, 50.0);
    ASSERT_TRUE(testing::waitFor([&] {
        return peer->types() == std::vector<int64_t>{kWBPeerMessageNotifyCollectLogs};
    }));
    // Locked only after the wait, because types() takes mu as well and a std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard lock(peer->mu);
    const auto& notify = peer->requests[0];
    EXPECT_EQ(notify->peerID(), kServerID);
    EXPECT_EQ(notify->message()->sourcePeerID(), kLocalID);
    EXPECT_EQ(notify->message()->destinationPeerID(), kServerID);
    const auto info = notify->message()->info();
    ASSERT_TRUE(info);
    auto sentUUID = info->get<prim::UUID>("uuid");
    ASSERT_TRUE(sentUUID);
    EXPECT_TRUE(sentUUID->isEqual(*uuid));
    EXPECT_TRUE(info->get<WBLogItemReceipt>("collected"));
    EXPECT_EQ(info->getDouble("completed"), 50.0);
}

// An item another device reports for a collection a client here asked of
// it reaches that client.
TEST_F(WBEnginePeerTest, LogItemAnotherDeviceReportsReachesTheClientWhoAskedForIt) {
    client = std::make_unique<test::WBTestClient>(service);
    const auto uuid = prim::UUID::random();
    auto other = WBPeer::make();
    other->setPeerID(kServerID);
    // The transport acknowledges this request but gives no response, so the client's collection is
    // still open when the report arrives.
    client->send(kWBCollectLogItems, {prim::Array::make(), prim::boolean(true), other, uuid});
    ASSERT_TRUE(testing::waitFor([&] { return peer->types() == std::vector<int64_t>{kWBPeerMessageCollectLogs}; }));

    auto notify = WBPeerMessage::make();
    notify->setType(kWBPeerMessageNotifyCollectLogs);
    notify->setSourcePeerID(kServerID);
    notify->setDestinationPeerID(kLocalID);
    // The UUID the client chose is what connects this report to its request.
    notify->setInfo(prim::dict({{"uuid", uuid}, {"collected", WBLogItemReceipt::make()}, {"completed", prim::num(25.0)}}));
    peer->deliver(notify, kServerID);
    // Looks for a call with a receipt as its first argument and the request's UUID as its fifth;
    // shorter calls are skipped before args[4] is read.
    const auto delivered = [&] {
        for (const auto& [selector, args] : client->received()) {
            if (selector != kWBCollectedLogItem || args.size() < 5) continue;
            auto id = prim::cast<prim::UUID>(args[4]);
            if (id && id->isEqual(*uuid) && prim::cast<WBLogItemReceipt>(args[0])) return true;
        }
        return false;
    };
    EXPECT_TRUE(testing::waitFor(delivered));
}

} // namespace
} // namespace tessel::brisance
