// The engine and its client service in one process: clients connect
// through the test root's wardend to an engine under a name of the test's
// own, with a status source the test drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/hopwire/interface.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_manager_factories.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"

namespace tessel::brisance {
namespace {

using prim::Ref;
using namespace std::chrono_literals;

// A status manager the test drives: it records what the engine asks and
// raises the events the test gives it.
class FakeStatusSource final : public WBStatusSource {
public:
    bool isReady() const override { return true; }
    // Hands out the snapshot itself and not a copy, so a test that changes it in place changes
    // what the engine reads next. Each call is counted and, once a test has set engineQueue, so is
    // each call made from some other queue.
    WBStatusRef status() override {
        std::lock_guard lock(mu);
        ++statusCalls;
        if (engineQueue && !engineQueue->isCurrent()) ++offEngineQueue;
        return snapshot;
    }
    // Counts calls and not a state: a second start without a stop would read 2. That is how the
    // tests see that several subscribers lead to a single start.
    void startEventMonitoring() override { ++starts; }
    void stopEventMonitoring() override { ++stops; }
    void addEventToHistory(const WBEventRef& e) override {
        std::lock_guard lock(mu);
        history.push_back(e);
    }
    void setStatusEventCallback(WBStatusEventCallback cb) override {
        std::lock_guard lock(mu);
        statusEvents = std::move(cb);
    }
    void setWiFiCallback(WBStatusEventCallback cb) override {
        std::lock_guard lock(mu);
        wifi = std::move(cb);
    }
    void setPowerManagementCallback(WBStatusEventCallback cb) override {
        std::lock_guard lock(mu);
        power = std::move(cb);
    }
    // Clears all three callbacks under one lock, so no reader finds some gone and others still
    // there. The count lets the termination test see that this happened exactly once.
    void clearCallbacks() override {
        std::lock_guard lock(mu);
        statusEvents = wifi = power = nullptr;
        ++clears;
    }
    // This answer and the next come from flags the test sets before it raises an event; the event
    // itself does not say whether the radio is off or the system asleep.
    bool isWiFiPoweredOff() override { return poweredOff; }
    bool isSystemAsleep() override { return asleep; }

    // Calls the engine's handler on the caller's thread. The handler is copied out and called
    // without mu, because it may come back into status() or addEventToHistory(), which take the
    // same lock.
    void raise(int64_t id) {
        WBStatusEventCallback cb;
        {
            std::lock_guard lock(mu);
            cb = statusEvents;
        }
        // Ends raise() here when no handler is installed, so an empty std::function is never
        // called.
        ASSERT_TRUE(cb);
        cb(event(id));
    }
    static WBEventRef event(int64_t id) {
        auto e = WBEvent::make();
        e->setEventID(id);
        e->setTimestamp(WBTimeIntervalSinceReferenceDate());
        return e;
    }

    std::mutex mu;
    WBStatusRef snapshot;
    int statusCalls = 0;
    dispatch::QueuePtr engineQueue; // when set: status() counts calls made off it
    int offEngineQueue = 0;
    std::atomic<int> starts{0}, stops{0}, clears{0};
    std::atomic<bool> poweredOff{false}, asleep{false};
    std::vector<WBEventRef> history;
    WBStatusEventCallback statusEvents, wifi, power;
};

// The policy lies under the test root, so the tests leave the system's own directory alone.
std::filesystem::path securityDirectory() { return testing::testRoot() / "System/Library/Security"; }

// Writes a policy whose one entry is the running program, under its canonical path. The file is
// replaced as a whole, so entitlements given earlier are gone and not merged, and the reload makes
// the new ones count. Each fixture SetUp calls this, which undoes what an earlier test granted.
void entitle(std::initializer_list<std::pair<const char*, bool>> entitlements) {
    std::filesystem::create_directories(securityDirectory());
    auto granted = prim::Dictionary::make();
    for (const auto& [key, value] : entitlements) granted->set(key, prim::boolean(value));
    auto policy = prim::Dictionary::make();
    policy->set(std::filesystem::canonical("/proc/self/exe").string(), prim::dict({{"Entitlements", granted}}));
    ASSERT_TRUE(prim::writePlistFile(securityDirectory() / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

using TestClient = test::WBTestClient;
using test::numbers;

// The engine lives for the whole process, as in the daemon (whose end is
// the termination path, never the engine's destruction): work still in
// flight on a manager's queue when a test ends finds it there.
void keepForTheProcess(std::shared_ptr<WBEngine> engine) {
    // Both statics last until the process ends, and the list only grows. The lock lets engines be
    // handed over from more than one thread.
    static std::mutex mu;
    static std::vector<std::shared_ptr<WBEngine>> engines;
    std::lock_guard lock(mu);
    engines.push_back(std::move(engine));
}

// Gives each test its own engine under a fresh service name, with a FakeStatusSource behind it.
// The fixture owns the clients made by connect() and connected(), and TearDown drops them before
// it puts the engine away. A derived fixture must set its manager factories and logOutputLifetime
// before it calls this SetUp, because the engine is created here.
class WBEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        entitle({{kWBEntitlement, true}});
        // The counter is shared by all tests of this fixture and of those derived from it, so a
        // name never comes back within the process. The engines of earlier tests are still alive
        // under theirs.
        service = "com.corvex.brisanced.test." + std::to_string(::getpid()) + "." + std::to_string(++counter);
        status = std::make_shared<FakeStatusSource>();
        WBEngineOptions options;
        options.serviceName = service;
        options.status = status;
        options.monitorResumeDelay = 0.05;
        // Taken from the fixture's field, so a derived fixture can shorten it before this runs.
        options.logOutputLifetime = logOutputLifetime;
        engine = WBEngine::create(options);
        ASSERT_TRUE(engine);
        engine->start();
        // Read after the engine has started and before any client connects. Tests compare against
        // it, so baseTransactions + 1 means one transaction held by the work under test, whatever
        // the process held before.
        baseTransactions = hopwire::processTransactionCount();
    }
    void TearDown() override {
        // Destroying the clients is what makes the engine drop their connections. It does so in
        // its own time, hence the wait below.
        clients.clear();
        if (engine) {
            ASSERT_TRUE(testing::waitFor([&] { return engine->hopwireConnections().empty(); }, 20s));
        }
        // Also reached with a null engine when SetUp stopped early; the list then just gains an
        // empty entry.
        keepForTheProcess(std::move(engine));
    }

    // The reference stays valid when more clients are added, because the vector holds pointers and
    // only those move. It ends with clients.clear(). Nothing has been asked of the engine yet, so
    // it may not hold this connection.
    TestClient& connect(hopwire::InterfacePtr requests = WBHopwireRequestInterface()) {
        clients.push_back(std::make_unique<TestClient>(service, std::move(requests)));
        return *clients.back();
    }
    // A connected client: its first answer proves the engine holds it.
    TestClient& connected() {
        auto& c = connect();
        EXPECT_FALSE(c.call(kWBCancelAllRequests, {}).transportError);
        return c;
    }
    // Indexes the engine's own list of connections. The tests rely on clients appearing there in
    // the order they connected, so that the first one is at 0. An index past the end gives null.
    WBHopwireConnectionPtr engineSide(size_t i) {
        auto all = engine->hopwireConnections();
        return i < all.size() ? all[i] : nullptr;
    }

    static inline int counter = 0;
    std::string service;
    std::shared_ptr<FakeStatusSource> status;
    std::shared_ptr<WBEngine> engine;
    std::vector<std::unique_ptr<TestClient>> clients;
    size_t baseTransactions = 0;
    double logOutputLifetime = 120.0;
};

// ---- Accepting --------------------------------------------------------------

TEST_F(WBEngineTest, EntitlementsDecideTheAccept) {
    // Either entitlement alone is enough, and one that is present but false counts as little as a
    // missing one. Each case writes and reloads the policy before its client connects, because the
    // decision falls when the connection is accepted.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, bool>> entitlements;
        bool accepted;
    };
    const Case cases[] = {
        {"wifibrisance", {{kWBEntitlement, true}}, true},
        {"wireless-diagnostics only", {{kWBDiagnosticsEntitlement, true}}, true},
        {"both false", {{kWBEntitlement, false}, {kWBDiagnosticsEntitlement, false}}, false},
        {"none", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(securityDirectory());
        // Built by hand because entitle() takes an initializer_list, which cannot be made from a
        // case's vector.
        auto granted = prim::Dictionary::make();
        for (const auto& [key, value] : c.entitlements) granted->set(key, prim::boolean(value));
        auto policy = prim::Dictionary::make();
        policy->set(std::filesystem::canonical("/proc/self/exe").string(), prim::dict({{"Entitlements", granted}}));
        ASSERT_TRUE(prim::writePlistFile(securityDirectory() / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
        security::reloadPolicy();
        TestClient client(service);
        // A refused client shows itself by the transport error of this first call.
        auto answer = client.call(kWBCancelAllRequests, {});
        if (c.accepted) {
            EXPECT_FALSE(answer.transportError);
            EXPECT_EQ(engine->hopwireConnections().size(), 1u);
        } else {
            ASSERT_TRUE(answer.transportError);
            EXPECT_TRUE(engine->hopwireConnections().empty());
        }
        // The next case counts connections from zero, so this one has to be gone first.
        client.connection->invalidate();
        ASSERT_TRUE(testing::waitFor([&] { return engine->hopwireConnections().empty(); }, 20s));
    }
}

TEST_F(WBEngineTest, ConnectionKnowsItsClientsProcessName) {
    connected();
    auto c = engineSide(0);
    ASSERT_TRUE(c);
    // Client and engine share one process here, so the expected name and process ID are the test
    // program's own.
    EXPECT_EQ(c->processName(), std::filesystem::canonical("/proc/self/exe").filename().string());
    EXPECT_EQ(c->pid(), ::getpid());
}

// ---- Allowed classes through the service --------------------------------------

TEST_F(WBEngineTest, WrongClassNeverReachesTheEngineAndTheConnectionStaysUsable) {
    // A client whose interface admits anything at every position.
    auto loose = std::make_shared<hopwire::Interface>();
    gnd::GndClassList any = {&gnd::GndStringClass(), &gnd::GndNumberClass(), &WBPeer::modelClass().coding,
                             &gnd::GndErrorClass(), &WBStatus::modelClass().coding, &gnd::GndUUIDClass()};
    auto strict = WBHopwireRequestInterface();
    // Keeps each selector and its number of positions but allows the wide list of classes at all
    // of them. A wrong class then gets past the client's side, and it is the service's strict
    // interface that has to refuse it.
    for (const auto& m : strict->methods()) {
        loose->addMethod(m.selector, std::vector<gnd::GndClassList>(m.argumentClasses.size(), any),
                         std::vector<gnd::GndClassList>(m.replyClasses.size(), any));
    }
    auto& client = connect(loose);
    // A text where a WBPeer belongs, a peer where a UUID belongs.
    auto peer = WBPeer::make();
    auto a = client.call(kWBQueryStatus, {prim::String::make("not a peer")});
    ASSERT_TRUE(a.transportError);
    // The interface's own domain sets this refusal apart from an error the engine would answer.
    EXPECT_TRUE(a.transportError->is(hopwire::kInterfaceErrorDomain, hopwire::kInterfaceCallRefused));
    auto b = client.call(kWBRunDiagnostics, {prim::Array::make(), nullptr, peer});
    ASSERT_TRUE(b.transportError);
    // The status source was not asked and no request was recorded, so both calls were stopped
    // ahead of the engine. The connection only counts them, 2 in all, and stays open.
    EXPECT_EQ(status->statusCalls, 0);
    auto c = engineSide(0);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->activeRequests().empty());
    EXPECT_EQ(c->connection()->refusedCalls(), 2u);
    // Still usable.
    status->snapshot = WBStatus::make();
    auto ok = client.call(kWBQueryStatus, {nullptr});
    EXPECT_FALSE(ok.transportError);
    EXPECT_FALSE(ok.error());
}

// ---- Status requests ----------------------------------------------------------

TEST_F(WBEngineTest, StatusForNoPeerIsTheSnapshotAndAnotherPeerGetsAnError) {
    auto& client = connected();
    auto snapshot = WBStatus::make();
    auto wifi = WBWiFiStatus::make();
    snapshot->setValue("wifi", wifi);
    status->snapshot = snapshot;
    auto local = client.call(kWBQueryStatus, {nullptr});
    ASSERT_FALSE(local.error());
    ASSERT_EQ(local.reply.size(), 2u);
    ASSERT_TRUE(local.reply[1]);
    EXPECT_TRUE(local.reply[1]->isEqual(*snapshot));

    auto other = WBPeer::make();
    other->setPeerID("other-device");
    auto remote = client.call(kWBQueryStatus, {other});
    ASSERT_TRUE(remote.error());
    EXPECT_EQ(remote.error()->domain(), kWBErrorDomain);
    // An error does not shorten the reply: the position of the result is still there and holds
    // null.
    EXPECT_EQ(remote.reply[1], nullptr);
}

// Status replies keep their packed form while the snapshot is unchanged;
// whatever changes it, in place or by a new snapshot, is what the client
// gets next, never the old packed form.
TEST_F(WBEngineTest, ChangedSnapshotIsNeverAnsweredFromTheOldArchive) {
    auto& client = connected();
    auto snapshot = WBStatus::make();
    auto wifi = WBWiFiStatus::make();
    wifi->setSsidString("Home");
    wifi->setRssi(-52);
    snapshot->setValue("wifi", wifi);
    snapshot->setValue("power", WBPowerStatus::make());
    status->snapshot = snapshot;
    // The changes build on each other. The RSSI goes from -52 to -60 and then to the real number
    // -60.0, which differs from the step before in kind alone; after that the name changes, the
    // power part goes and a whole new snapshot takes over.
    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"a nested value", [&] { wifi->setRssi(-60); }},
        {"a number's kind alone", [&] { wifi->setReal("rssi", -60.0); }},
        {"a nested text", [&] { wifi->setSsidString("Work"); }},
        {"a part removed", [&] { snapshot->setValue("power", nullptr); }},
        {"a new snapshot", [&] {
             auto fresh = WBStatus::make();
             fresh->setValue("network", WBNetworkStatus::make());
             // status() reads the pointer under the same mutex, so replacing it needs the lock.
             std::lock_guard lock(status->mu);
             status->snapshot = fresh;
         }},
    };
    // Gives null for a reply without exactly two positions, so a malformed answer fails the
    // caller's check instead of being read past its end.
    auto answered = [&] {
        auto r = client.call(kWBQueryStatus, {nullptr});
        EXPECT_FALSE(r.error());
        return r.reply.size() == 2 ? r.reply[1] : nullptr;
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        // Twice unchanged, so the second is answered from the kept archive.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(answered());
        c.apply();
        WBStatusRef now;
        {
            std::lock_guard lock(status->mu);
            now = status->snapshot;
        }
        auto reply = prim::cast<WBStatus>(answered());
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->isEqual(*now)) << reply->description();
        // Equality reads -60 and -60.0 alike; the client must get the kind too.
        auto kindOfRssi = [](const WBStatusRef& s) {
            // Gives no value for a snapshot without a Wi-Fi part. That is the case after the last
            // change, where the reply has to lack it as well.
            auto w = s->wifi();
            auto n = w ? prim::cast<prim::Number>(w->value("rssi")) : nullptr;
            return n ? std::optional(n->kind()) : std::nullopt;
        };
        EXPECT_EQ(kindOfRssi(reply), kindOfRssi(now));
    }
}

// Compares the returned objects by address, since only the same object shows that nothing was
// packed again. A null value is not packed at all and comes back as null.
TEST(WBReplyArchive, AnUnchangedValueIsPackedOnce) {
    WBReplyArchive archive;
    EXPECT_EQ(archive.argument(nullptr), nullptr);
    auto snapshot = WBStatus::make();
    auto wifi = WBWiFiStatus::make();
    wifi->setRssi(-52);
    snapshot->setValue("wifi", wifi);
    auto first = archive.argument(snapshot);
    ASSERT_TRUE(prim::cast<hopwire::ArchivedArgument>(first));
    // The same snapshot, or a new one just like it: the kept archive.
    EXPECT_EQ(archive.argument(snapshot).get(), first.get());
    // The deep copy is another object with the same content, so reuse must depend on the content
    // and not on the pointer.
    EXPECT_EQ(archive.argument(prim::deepCopy(snapshot)).get(), first.get());
    // The opposite case: the same snapshot object with a nested value changed has to be packed
    // anew.
    wifi->setRssi(-53);
    auto second = archive.argument(snapshot);
    ASSERT_TRUE(prim::cast<hopwire::ArchivedArgument>(second));
    EXPECT_NE(second.get(), first.get());
    // What it holds is what the value archives to.
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*snapshot);
    ASSERT_TRUE(bytes);
    auto held = prim::cast<hopwire::ArchivedArgument>(second)->archive()->bytes();
    // With both ends given, std::equal compares the lengths too, so an archive that is merely the
    // beginning of the other does not pass.
    EXPECT_TRUE(std::equal(held.begin(), held.end(), bytes.value().begin(), bytes.value().end()));
}

// Written without the fixture because it needs another status source than FakeStatusSource. It
// therefore grants the entitlement, waits for the connections to go and stores the engine by
// itself.
TEST(WBEngineNotReady, StatusWithoutAStatusManagerIsNotReady) {
    entitle({{kWBEntitlement, true}});
    WBEngineOptions options;
    // Each run its own name: the engines of earlier runs stay registered.
    static int runs = 0;
    options.serviceName = "com.corvex.brisanced.notready." + std::to_string(::getpid()) + "." + std::to_string(++runs);
    options.status = WBMakeNotReadyStatusSource();
    auto engine = WBEngine::create(options);
    ASSERT_TRUE(engine);
    engine->start();
    {
        // The inner block destroys the client before the wait that follows; otherwise its
        // connection would keep the list from becoming empty.
        TestClient client(options.serviceName);
        auto a = client.call(kWBQueryStatus, {nullptr});
        // The request does reach the engine: the call itself succeeds, and the error comes as part
        // of the answer.
        ASSERT_FALSE(a.transportError);
        ASSERT_TRUE(a.error());
        EXPECT_TRUE(a.error()->is(kWBErrorDomain, 1));
        EXPECT_EQ(a.reply[1], nullptr);
    }
    ASSERT_TRUE(testing::waitFor([&] { return engine->hopwireConnections().empty(); }, 20s));
    keepForTheProcess(std::move(engine));
}

// Work this system cannot do is answered with an error and no results.
TEST_F(WBEngineTest, UnsupportedWorkAnswersAnErrorAndNoResults) {
    // The fixture installs no manager factories, so these requests meet the managers the engine
    // has by default.
    auto& client = connected();
    auto other = WBPeer::make();
    other->setPeerID("other-device");
    auto config = WBPerfConfiguration::make();
    config->setValue("server", other);
    auto channel = WBWiFiChannel::make();
    channel->setInteger("channel", 6);
    struct Case {
        const char* selector;
        hopwire::Arguments args;
        // Number of positions after the error, so the reply must have one more than this: three
        // for a log collection, and a single one for setting the debug configuration.
        size_t results;
    };
    const Case cases[] = {
        {kWBRunPerformanceTest, {config, prim::UUID::random()}, 1},
        {kWBRunDiagnostics, {prim::Array::make(), other, prim::UUID::random()}, 1},
        {kWBRunDiagnostics, {prim::Array::make(), nullptr, prim::UUID::random()}, 1},
        {kWBCollectLogItems, {prim::Array::make(), prim::boolean(true), nullptr, prim::UUID::random()}, 2},
        {kWBRunWiFiSniffer, {channel, prim::Number::fromDouble(10), nullptr, prim::UUID::random()}, 1},
        {kWBQueryDebugConfiguration, {nullptr}, 1},
        {kWBSetDebugConfiguration, {WBDebugConfiguration::make(), nullptr}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        auto a = client.call(c.selector, c.args);
        ASSERT_FALSE(a.transportError);
        ASSERT_TRUE(a.error());
        EXPECT_EQ(a.error()->domain(), kWBErrorDomain);
        ASSERT_EQ(a.reply.size(), c.results + 1);
        // Starts at 1 to skip the error. Each remaining position has to exist and be null; with no
        // results the loop does not run.
        for (size_t i = 1; i < a.reply.size(); ++i) EXPECT_EQ(a.reply[i], nullptr);
    }
    // Every record went with its answer.
    EXPECT_TRUE(engineSide(0)->activeRequests().empty());
    // The peer queries answer no error and nothing.
    for (const char* sel : {kWBQueryPeerCache, kWBQueryLocalPeer}) {
        auto a = client.call(sel, {});
        EXPECT_FALSE(a.error()) << sel;
        EXPECT_EQ(a.reply.at(1), nullptr) << sel;
    }
}

// The callbacks, queue and teardown of the log managers below.
class TestLogService : public WBLogService {
public:
    explicit TestLogService(const char* label) : queue_(dispatch::Queue::create(label)) {}
    void setCollectedItemCallback(WBCollectedItemCallback callback) override { collected_ = std::move(callback); }
    void setPingCallback(WBEventCallback callback) override { ping_ = std::move(callback); }
    WBCollectedItemCallback collectedItemCallback() override { return collected_; }
    WBEventCallback pingCallback() override { return ping_; }
    // Posted behind the work already on the queue, so teardown is reported only after that work
    // has had its turn.
    void teardownAndNotify(std::function<void()> done) override {
        queue_->async([done] { done(); });
    }
    const dispatch::QueuePtr& queue() const override { return queue_; }

protected:
    dispatch::QueuePtr queue_;
    WBCollectedItemCallback collected_;
    WBEventCallback ping_;
};

// A log manager that writes a file where the request's output goes and
// answers at once: an error for a request without items.
class WritingLogManager final : public TestLogService {
public:
    WritingLogManager() : TestLogService("test.writing-log-manager") {}
    void addRequest(std::shared_ptr<WBLogItemRequestInternal> request) override {
        queue_->async([request] {
            // A missing list and an empty one are treated alike. The return ends the block here,
            // so the request is answered once and no file is written.
            if (!request->itemRequests || request->itemRequests->empty())
                return request->reply(WBMakeError(6), nullptr);
            const std::filesystem::path path = request->outputURL->path();
            // An ofstream does not create directories, so the one the output goes into has to be
            // made first.
            std::filesystem::create_directories(path.parent_path());
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the reply lets the engine go on with it.
            std::ofstream(path) << "collected\n";
            request->reply(nullptr, prim::Array::make());
        });
    }
    // Requests are answered as soon as the queue reaches them and none is kept, so there is never
    // anything to cancel and the answer is an error.
    void cancelRequestWithUUID(prim::Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(WBMakeError(1));
    }
};

class WBEngineLogOutputTest : public WBEngineTest {
protected:
    void SetUp() override {
        WBManagerFactories factories;
        factories.logs = [](std::shared_ptr<WBStatusSource>, WBDiagnosticsService*) -> std::unique_ptr<WBLogService> {
            return std::make_unique<WritingLogManager>();
        };
        // The factories and the short lifetime have to be in place before the base SetUp, which
        // creates the engine from both. Afterwards the factories are cleared, so engines of other
        // tests do not get a WritingLogManager.
        WBSetManagerFactories(std::move(factories));
        logOutputLifetime = 0.5;
        WBEngineTest::SetUp();
        WBSetManagerFactories({});
    }
};

// What the client was handed at /var/run (an archive or a directory) is
// removed after the output's lifetime, under a process transaction; a
// failed collection hands nothing and holds none.
TEST_F(WBEngineLogOutputTest, TheOutputHandedToTheClientIsRemovedAfterItsLifetime) {
    auto& client = connected();
    auto item = WBLogItemRequest::make();
    item->setItemID(18);
    item->setUuid(prim::UUID::random());
    // Goes through the archive first and then the plain directory; both must be removed in the
    // same way.
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        auto a = client.call(kWBCollectLogItems, {prim::array({item}),
                                                  prim::boolean(compress), nullptr, prim::UUID::random()});
        ASSERT_FALSE(a.transportError);
        ASSERT_FALSE(a.error());
        ASSERT_EQ(a.reply.size(), 3u);
        auto url = prim::cast<gnd::GndURLValue>(a.reply[2]);
        ASSERT_TRUE(url);
        const std::filesystem::path output = url->path();
        EXPECT_EQ(output.parent_path(), paths::runDir());
        EXPECT_TRUE(std::filesystem::exists(output));
        // Read straight after the answer, while the output still exists. The one transaction above
        // the base is the one that covers the wait for its removal.
        EXPECT_EQ(hopwire::processTransactionCount(), baseTransactions + 1);
        EXPECT_TRUE(testing::waitFor([&] { return !std::filesystem::exists(output); }, 30s));
        // Waited for separately, because the transaction may end a little after the file has gone.
        // The next round needs the count back at the base.
        EXPECT_TRUE(testing::waitFor([&] { return hopwire::processTransactionCount() == baseTransactions; }, 30s));
    }
    // The empty list makes WritingLogManager answer an error. The count is then read without
    // waiting, so no transaction may be left over from the failed request.
    auto failed = client.call(kWBCollectLogItems, {prim::Array::make(), prim::boolean(true), nullptr, prim::UUID::random()});
    ASSERT_TRUE(failed.error());
    EXPECT_EQ(failed.reply.at(2), nullptr);
    EXPECT_EQ(hopwire::processTransactionCount(), baseTransactions);
}

// A capture that answers at once with the file it was asked to write.
class AnsweringSniffManager final : public WBSniffService {
public:
    // Reports success without writing a capture. That is enough here, as the test looks only at
    // the name in the URL and not for the file.
    void addRequest(std::shared_ptr<WBWiFiSnifferRequest> request) override {
        queue_->async([request] { request->reply(nullptr); });
    }
    void cancelRequestWithUUID(prim::Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(WBMakeError(1));
    }
    void teardownAndNotify(std::function<void()> done) override {
        queue_->async([done] { done(); });
    }
    const dispatch::QueuePtr& queue() const override { return queue_; }

private:
    dispatch::QueuePtr queue_ = dispatch::Queue::create("test.answering-sniff-manager");
};

class WBEngineCaptureTest : public WBEngineTest {
protected:
    void SetUp() override {
        WBManagerFactories factories;
        factories.sniff = [](std::shared_ptr<WBStatusSource>) -> std::unique_ptr<WBSniffService> {
            return std::make_unique<AnsweringSniffManager>();
        };
        // The base SetUp creates the engine, so the sniffer factory has to be set before it and is
        // taken away right after.
        WBSetManagerFactories(std::move(factories));
        WBEngineTest::SetUp();
        WBSetManagerFactories({});
    }
};

// Without a local peer the capture file at /var/run carries the null text
// where the device's name goes.
TEST_F(WBEngineCaptureTest, TheCaptureFileIsNamedByChannelAndTheMissingLocalPeer) {
    auto& client = connected();
    auto channel = WBWiFiChannel::make();
    channel->setInteger("channel", 6);
    auto a = client.call(kWBRunWiFiSniffer, {channel, prim::Number::fromDouble(1), nullptr, prim::UUID::random()});
    ASSERT_FALSE(a.transportError);
    ASSERT_FALSE(a.error()) << a.error()->description();
    ASSERT_EQ(a.reply.size(), 2u);
    auto url = prim::cast<gnd::GndURLValue>(a.reply[1]);
    ASSERT_TRUE(url);
    const std::filesystem::path file = url->path();
    EXPECT_EQ(file.parent_path(), paths::runDir());
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the name begins with this text. What follows varies from run to run and is left unchecked.
    EXPECT_EQ(file.filename().string().rfind("(null)_ch6_", 0), 0u) << file;
    EXPECT_EQ(file.extension(), ".pcap");
}

// A throughput test reserves ports for its server first: with none free it
// answers the manager's error; otherwise the request to the server fails
// and the ports go back to the pool.
TEST_F(WBEngineTest, ThroughputTestReservesPortsFirstAndGivesThemBack) {
    auto& client = connected();
    auto& perf = engine->perfManager();
    const auto pool = perf.availablePorts();
    ASSERT_EQ(pool.size(), static_cast<size_t>(WBUnavailablePerf::kPortCount));
    // Sends a configuration without a server and returns only the error. In passing it checks that
    // the reply still has its result position and that it is null.
    auto run = [&] {
        auto a = client.call(kWBRunPerformanceTest, {WBPerfConfiguration::make(), prim::UUID::random()});
        EXPECT_FALSE(a.transportError);
        EXPECT_EQ(a.reply.size(), 2u);
        if (a.reply.size() == 2) EXPECT_EQ(a.reply[1], nullptr);
        return a.error();
    };
    auto unsupported = run();
    ASSERT_TRUE(unsupported);
    EXPECT_TRUE(unsupported->is(kWBErrorDomain, 1));
    // Read without waiting: when the client has its error, the ports must already be back.
    auto back = perf.availablePorts();
    // The ports may come back in another order, so they are sorted first. The pool is not, which
    // means the comparison also relies on it starting out in ascending order.
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, pool);

    // Every port taken by another test: the manager's "no ports".
    auto holder = prim::UUID::random();
    // The callback holds its own reference to the semaphore, so the semaphore is still there if
    // the wait times out and the answer comes after the test has left.
    auto reserved = dispatch::Semaphore::create(0);
    perf.reserveAvailablePorts(WBUnavailablePerf::kPortCount, holder,
                               [reserved](Ref<prim::Error>, std::vector<int64_t>) { reserved->signal(); });
    ASSERT_TRUE(reserved->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    ASSERT_TRUE(perf.availablePorts().empty());
    // With the pool empty the test already fails at the reservation, and the error is the one for
    // missing ports instead of error 1 as before.
    auto noPorts = run();
    ASSERT_TRUE(noPorts);
    EXPECT_TRUE(noPorts->is(kWBErrorDomain, kWBErrorNoPorts));
    auto relinquished = dispatch::Semaphore::create(0);
    perf.relinquishPortsWithUUID(holder, [relinquished](Ref<prim::Error>) { relinquished->signal(); });
    ASSERT_TRUE(relinquished->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    // Giving back by UUID returns everything that holder had, so the pool has its full size again.
    EXPECT_EQ(perf.availablePorts().size(), pool.size());
    EXPECT_TRUE(engineSide(0)->activeRequests().empty());
}

// ---- Subscriptions and monitoring ---------------------------------------------

TEST_F(WBEngineTest, SubscriptionsAreAllOrNothingAndCountEveryOccurrence) {
    auto& client = connected();
    auto c = engineSide(0);
    struct Step {
        const char* selector;
        std::initializer_list<int64_t> ids;
        std::vector<int64_t> after;
    };
    // Each step starts from the list the one before it left. The IDs 0 and 36 are turned down
    // while 1 and 35 are taken, and one bad ID sinks the whole list: {3, 36} adds nothing. {7, 7}
    // is kept twice, and a single stop of 7 removes both. Stopping {1, 99} leaves 1 in place. None
    // of these answers an error.
    const Step steps[] = {
        {kWBStartMonitoringEvents, {3, 36}, {}},
        {kWBStartMonitoringEvents, {0}, {}},
        {kWBStartMonitoringEvents, {7, 7}, {7, 7}},
        {kWBStopMonitoringEvents, {7}, {}},
        {kWBStartMonitoringEvents, {1, 35}, {1, 35}},
        {kWBStopMonitoringEvents, {1, 99}, {1, 35}},
        {kWBStopMonitoringEvents, {1, 35}, {}},
    };
    for (const auto& s : steps) {
        auto a = client.call(s.selector, {numbers(s.ids)});
        ASSERT_FALSE(a.transportError);
        EXPECT_FALSE(a.error());
        EXPECT_EQ(c->eventIDs(), s.after);
    }
}

TEST_F(WBEngineTest, MonitoringSwitchesHoldOneTransactionEach) {
    auto& a = connected();
    auto& b = connected();
    EXPECT_FALSE(engine->isMonitoring());
    a.call(kWBStartMonitoringEvents, {numbers({5})});
    b.call(kWBStartMonitoringEvents, {numbers({5, 9})});
    // Two clients with three subscriptions between them still mean one start and one transaction,
    // because only the step from no subscriber to the first one switches monitoring on. The values
    // are read without waiting, so the switch must be done before the client gets its answer.
    EXPECT_TRUE(engine->isMonitoring());
    EXPECT_FALSE(engine->isMonitoringWiFiConnection());
    EXPECT_EQ(status->starts.load(), 1);
    EXPECT_EQ(hopwire::processTransactionCount(), baseTransactions + 1);

    // Event 35 turns on the second switch, the connection monitor, which holds a transaction of
    // its own: two above the base.
    b.call(kWBStartMonitoringEvents, {numbers({35})});
    EXPECT_TRUE(engine->isMonitoringWiFiConnection());
    EXPECT_TRUE(engine->connectionMonitor().isMonitoring());
    EXPECT_EQ(hopwire::processTransactionCount(), baseTransactions + 2);

    // The other client still subscribes to 5, so monitoring must go on.
    a.call(kWBStopMonitoringEvents, {numbers({5})});
    EXPECT_TRUE(engine->isMonitoring());
    // The last subscriptions go in one call, which turns both switches off and gives back both
    // transactions.
    b.call(kWBStopMonitoringEvents, {numbers({5, 9, 35})});
    EXPECT_FALSE(engine->isMonitoring());
    EXPECT_FALSE(engine->isMonitoringWiFiConnection());
    EXPECT_EQ(status->starts.load(), 1);
    EXPECT_EQ(status->stops.load(), 1);
    EXPECT_EQ(hopwire::processTransactionCount(), baseTransactions);
}

TEST_F(WBEngineTest, SubscriptionToTheDroppedConnectionEventAloneStartsBoth) {
    auto& a = connected();
    // Counts as an ordinary subscription as well, so it starts the general monitoring along with
    // the connection monitor.
    a.call(kWBStartMonitoringEvents, {numbers({35})});
    EXPECT_TRUE(engine->isMonitoring());
    EXPECT_TRUE(engine->isMonitoringWiFiConnection());
    // The client going away stops both.
    a.connection->invalidate();
    ASSERT_TRUE(testing::waitFor([&] { return !engine->isMonitoring() && !engine->isMonitoringWiFiConnection(); }));
    EXPECT_EQ(hopwire::processTransactionCount(), baseTransactions);
}

TEST_F(WBEngineTest, BrowsingSwitchCallsTheEngineOncePerClient) {
    auto& a = connected();
    auto& b = connected();
    EXPECT_FALSE(a.call(kWBStartBrowsing, {}).error());
    // The repeated start from the same client must not count twice: below, one stop from it is
    // enough to end its share.
    EXPECT_FALSE(a.call(kWBStartBrowsing, {}).error());
    EXPECT_FALSE(b.call(kWBStartBrowsing, {}).error());
    EXPECT_TRUE(engine->isBrowsing());
    EXPECT_EQ(hopwire::processTransactionCount(), baseTransactions + 1);
    a.call(kWBStopBrowsing, {});
    // The second client has not stopped yet, so browsing and its single transaction stay until it
    // does.
    EXPECT_TRUE(engine->isBrowsing());
    b.call(kWBStopBrowsing, {});
    EXPECT_FALSE(engine->isBrowsing());
    EXPECT_EQ(hopwire::processTransactionCount(), baseTransactions);
}

// ---- Fan-out --------------------------------------------------------------------

TEST_F(WBEngineTest, EventsGoToEverySubscriberAndNoOneElse) {
    auto& a = connected();
    auto& b = connected();
    auto& none = connected();
    a.call(kWBStartMonitoringEvents, {numbers({1, 5})});
    b.call(kWBStartMonitoringEvents, {numbers({5})});
    status->raise(5);
    status->raise(1);
    status->raise(9);
    // A marker that every subscriber of 5 gets last.
    status->raise(5);
    ASSERT_TRUE(testing::waitFor([&] { return a.eventsReceived().size() == 3 && b.eventsReceived().size() == 2; }));
    // Of the events 5, 1, 9 and 5, the first client gets three and the second two. The closing 5
    // also bounds the check for 9: sent by mistake, it would stand ahead of that 5 and show up in
    // these lists.
    EXPECT_EQ(a.eventsReceived(), (std::vector<int64_t>{5, 1, 5}));
    EXPECT_EQ(b.eventsReceived(), (std::vector<int64_t>{5, 5}));
    EXPECT_TRUE(none.eventsReceived().empty());
}

TEST_F(WBEngineTest, PingEventsAreRecordedInTheHistoryAndFannedOut) {
    auto& a = connected();
    a.call(kWBStartMonitoringEvents, {numbers({34})});
    // No ping is run. The test fetches the handler the engine installed on the log manager and
    // calls it in the manager's place.
    auto ping = engine->logManager().pingCallback();
    ASSERT_TRUE(ping);
    ping(FakeStatusSource::event(34));
    ASSERT_TRUE(testing::waitFor([&] { return a.eventsReceived().size() == 1; }));
    std::lock_guard lock(status->mu);
    // Exactly one entry: the event is recorded once, no matter how it is fanned out.
    ASSERT_EQ(status->history.size(), 1u);
    EXPECT_EQ(status->history[0]->eventID(), 34);
}

// Holds the diagnostics manager's queue so that requests stay running
// while the test looks at them.
struct HeldQueue {
    // Suspends the queue on construction and resumes it in release(), or in the destructor if an
    // assertion ends the test early, so no queue is left suspended. The tests use it on a
    // connection's queue and on the engine's as well.
    explicit HeldQueue(dispatch::QueuePtr q) : queue(std::move(q)) { queue->suspend(); }
    ~HeldQueue() { release(); }
    void release() {
        // Suspend and resume have to balance. The flag lets the destructor run after an explicit
        // release() without resuming a second time.
        if (held) queue->resume();
        held = false;
    }
    dispatch::QueuePtr queue;
    bool held = true;
};

// A client's requests run one at a time on its connection's queue: while
// that queue is busy none is answered, and afterwards they have run in the
// order sent.
TEST_F(WBEngineTest, RequestsWaitForTheConnectionsQueueAndRunInOrder) {
    auto& a = connected();
    auto c = engineSide(0);
    ASSERT_TRUE(c && c->queue());
    HeldQueue held(c->queue());
    // With false the line is written without a time stamp, which allows the exact comparison of
    // the file at the end.
    auto first = a.send(kWBLog, {prim::String::make("first"), prim::boolean(false)});
    auto second = a.send(kWBLog, {prim::String::make("second"), prim::boolean(false)});
    // Passes only after the full 300 ms without an answer, time enough for a request that did not
    // wait for the queue to show itself.
    EXPECT_FALSE(testing::waitFor([&] { return TestClient::answered(first) || TestClient::answered(second); }, 300ms))
        << "a request ran beside the connection's queue";
    held.release();
    ASSERT_TRUE(testing::waitFor([&] { return TestClient::answered(first) && TestClient::answered(second); }, 20s));
    auto url = c->additionalLog();
    ASSERT_TRUE(url);
    std::ifstream in(url->path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "first\nsecond\n");
}

// A status request is answered on the engine queue, and never before a
// request of its connection that waits there: while the engine queue is
// held neither is answered, and the status comes second.
TEST_F(WBEngineTest, StatusIsReadOnTheEngineQueueBehindWhatWaitsThere) {
    auto& a = connected();
    status->snapshot = WBStatus::make();
    {
        // status() reads this field under the same lock. From here on, calls made off the engine
        // queue are counted.
        std::lock_guard lock(status->mu);
        status->engineQueue = engine->queue();
    }
    // Answered before the queue is held, so the later request is a repeat for an unchanged
    // snapshot. That one too must read the status on the engine queue, which is why at least two
    // calls are expected below.
    ASSERT_FALSE(a.call(kWBQueryStatus, {nullptr}).error());
    HeldQueue held(engine->queue());
    auto peer = a.send(kWBQueryLocalPeer, {});
    auto snapshot = a.send(kWBQueryStatus, {nullptr});
    EXPECT_FALSE(testing::waitFor([&] { return TestClient::answered(peer) || TestClient::answered(snapshot); }, 300ms))
        << "a request ran beside the held engine queue";
    held.release();
    ASSERT_TRUE(testing::waitFor([&] { return TestClient::answered(snapshot); }, 20s));
    // Checked without a wait: if the status really comes second, the answer to the earlier request
    // is already here.
    EXPECT_TRUE(TestClient::answered(peer)) << "the status overtook the request before it";
    std::lock_guard lock(status->mu);
    EXPECT_GE(status->statusCalls, 2);
    EXPECT_EQ(status->offEngineQueue, 0);
}

TEST_F(WBEngineTest, ResultsGoOnlyToTheFirstConnectionHoldingTheUUID) {
    auto& a = connected();
    auto& b = connected();
    auto completed = engine->diagnosticsManager().completedTestCallback();
    ASSERT_TRUE(completed);
    auto uuid = prim::UUID::random();
    // While the manager's queue is held neither request can finish, so both connections have a
    // record with the same UUID when the result is raised.
    HeldQueue held(engine->diagnosticsManager().queue());
    auto ra = a.send(kWBRunDiagnostics, {prim::Array::make(), nullptr, uuid});
    auto rb = b.send(kWBRunDiagnostics, {prim::Array::make(), nullptr, uuid});
    ASSERT_TRUE(testing::waitFor(
        [&] { return engineSide(0)->activeRequests().size() == 1 && engineSide(1)->activeRequests().size() == 1; }));

    auto result = WBDiagnosticsTestResult::make();
    result->setInteger("testID", 3);
    // The test raises the result itself. Both clients hold this UUID, and the connection that
    // comes first in the engine's list is the one that gets it.
    completed(uuid, result, nullptr, 50.0);
    // A UUID nobody holds is dropped.
    completed(prim::UUID::random(), result, nullptr, 100.0);
    ASSERT_TRUE(testing::waitFor([&] { return a.received().size() == 1; }));
    auto [sel, args] = a.received()[0];
    EXPECT_EQ(sel, kWBCompletedDiagnosticsTest);
    // The result comes first, the completion value fourth and the request's UUID last. The third
    // is the null passed above.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_TRUE(args[0]->isEqual(*result));
    EXPECT_EQ(args[2], nullptr);
    EXPECT_DOUBLE_EQ(prim::cast<prim::Number>(args[3])->doubleValue(), 50.0);
    EXPECT_TRUE(args[4]->isEqual(*uuid));

    held.release();
    ASSERT_TRUE(testing::waitFor([&] { return TestClient::answered(ra) && TestClient::answered(rb); }));
    // Looked at only after both requests have been answered, which gives a stray result time to
    // arrive.
    EXPECT_TRUE(b.received().empty());
    EXPECT_TRUE(engineSide(0)->activeRequests().empty());
}

// ---- Cancels ---------------------------------------------------------------------

TEST_F(WBEngineTest, CancelByUUIDRemovesTheRecordFirstAndTheRequestGetsTheCancelError) {
    auto& a = connected();
    auto uuid = prim::UUID::random();
    HeldQueue held(engine->diagnosticsManager().queue());
    auto running = a.send(kWBRunDiagnostics, {prim::Array::make(), nullptr, uuid});
    ASSERT_TRUE(testing::waitFor([&] { return engineSide(0)->activeRequests().size() == 1; }));
    // Answered while the manager's queue is still suspended, so the cancel does not wait for the
    // work to end, and the record is gone by the time the client hears back.
    auto cancel = a.call(kWBCancelRequest, {uuid});
    ASSERT_FALSE(cancel.transportError);
    EXPECT_FALSE(cancel.error());
    EXPECT_TRUE(engineSide(0)->activeRequests().empty());
    held.release();
    ASSERT_TRUE(testing::waitFor([&] { return TestClient::answered(running); }));
    std::lock_guard lock(running->mu);
    ASSERT_TRUE(running->answer->error());
    // Losing its record does not leave the request without an answer: once the queue runs again,
    // it ends with the cancel error.
    EXPECT_TRUE(running->answer->error()->is(kWBErrorDomain, kWBErrorCancelled));
}

TEST_F(WBEngineTest, CancelOfAnUnknownUUIDAndCancelAllAnswerNoError) {
    auto& a = connected();
    EXPECT_FALSE(a.call(kWBCancelRequest, {prim::UUID::random()}).error());
    // A null UUID is treated like an unknown one: there is nothing to cancel, and that is no
    // error.
    EXPECT_FALSE(a.call(kWBCancelRequest, {nullptr}).error());

    HeldQueue held(engine->diagnosticsManager().queue());
    auto uuid = prim::UUID::random();
    // A repeated UUID gives a second record.
    auto r1 = a.send(kWBRunDiagnostics, {prim::Array::make(), nullptr, uuid});
    auto r2 = a.send(kWBRunDiagnostics, {prim::Array::make(), nullptr, uuid});
    // The two requests are not merged although their UUID is the same, so cancelling all has two
    // records to remove and two requests to bring to an answer.
    ASSERT_TRUE(testing::waitFor([&] { return engineSide(0)->activeRequests().size() == 2; }));
    EXPECT_FALSE(a.call(kWBCancelAllRequests, {}).error());
    EXPECT_TRUE(engineSide(0)->activeRequests().empty());
    held.release();
    ASSERT_TRUE(testing::waitFor([&] { return TestClient::answered(r1) && TestClient::answered(r2); }));
}

// ---- Additional log and invalidation ----------------------------------------------

TEST_F(WBEngineTest, AdditionalLogStampsLinesAndIsDeletedWhenTheClientGoes) {
    auto& a = connected();
    EXPECT_FALSE(a.call(kWBLog, {prim::String::make("first"), prim::boolean(true)}).error());
    EXPECT_FALSE(a.call(kWBLog, {prim::String::make("second"), prim::boolean(false)}).error());
    auto c = engineSide(0);
    auto url = c->additionalLog();
    ASSERT_TRUE(url);
    const std::string path = url->path();
    EXPECT_EQ(std::filesystem::path(path).extension(), ".log");
    std::ifstream in(path);
    std::string l1, l2;
    std::getline(in, l1);
    std::getline(in, l2);
    // A line such as 01/02/21 13:05:09.123 first matches. The pattern fixes the digits and
    // separators but not which of the date's numbers is the day.
    EXPECT_TRUE(std::regex_match(l1, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d first)"))) << l1;
    EXPECT_EQ(l2, "second");

    // The client holds a running request when it goes: the work is
    // cancelled, the file deleted and monitoring re-evaluated.
    a.call(kWBStartMonitoringEvents, {numbers({2})});
    HeldQueue held(engine->diagnosticsManager().queue());
    a.send(kWBRunDiagnostics, {prim::Array::make(), nullptr, prim::UUID::random()});
    ASSERT_TRUE(testing::waitFor([&] { return c->activeRequests().size() == 1; }));
    a.connection->invalidate();
    ASSERT_TRUE(testing::waitFor([&] { return engine->hopwireConnections().empty(); }));
    // Read without waiting once the connection has left the engine's list, so by then the file
    // must be deleted and monitoring switched off.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(engine->isMonitoring());
    // Released only after the checks, which shows that the cleanup does not depend on the
    // cancelled work coming to its end first.
    held.release();
}

// Work held by the managers below until it is cancelled: what was handed
// on and what was cancelled, each as "<manager>:<request UUID>".
struct HeldWork {
    // Shared and static because the engine makes and owns the managers, so the test has no pointer
    // to them. The state outlives any one engine, which is why it has to be cleared before it is
    // used again.
    static inline std::mutex mu;
    static inline std::vector<std::string> added, cancelled;
    static inline std::vector<std::pair<std::string, std::function<void()>>> held;

    // The manager's name is part of the key, so one UUID used with both managers gives two
    // different entries. A null UUID leaves just the name and the colon.
    static std::string name(const char* manager, const prim::Ref<prim::UUID>& uuid) {
        return std::string(manager) + ":" + (uuid ? uuid->string() : "");
    }
    // Held answers are dropped without being run, so a request still held at this point gets no
    // answer from here.
    static void clear() {
        std::lock_guard lock(mu);
        added.clear();
        cancelled.clear();
        held.clear();
    }
    // `cancelledAnswer` ends the request as cancelled.
    static void hold(const std::string& key, std::function<void()> cancelledAnswer) {
        std::lock_guard lock(mu);
        // A cancel takes its entry out of held but not out of added, which goes on listing
        // everything that was handed over.
        added.push_back(key);
        held.emplace_back(key, std::move(cancelledAnswer));
    }
    // Ends each request held under this key, since a UUID may have been used more than once. The
    // answers are moved out under the lock and run after it is released, because they lead back
    // into the engine, which may call in here again. The cancel's own reply comes last. A key that
    // is not held is still noted and answered without error.
    static void cancel(const std::string& key, const WBErrorReply& reply) {
        std::vector<std::function<void()>> ended;
        {
            std::lock_guard lock(mu);
            cancelled.push_back(key);
            for (auto it = held.begin(); it != held.end();) {
                if (it->first == key) {
                    ended.push_back(std::move(it->second));
                    // erase() returns the following entry, so the iterator is advanced by hand
                    // only in the other branch.
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& answer : ended) answer();
        if (reply) reply(nullptr);
    }
    // Takes the list by reference, so a caller can name it without reading it, and the copy is
    // made under the lock that guards it.
    static std::vector<std::string> copy(const std::vector<std::string>& list) {
        std::lock_guard lock(mu);
        return list;
    }
};

// A diagnostics manager and a log manager that hold every request.
class HoldingDiagnostics final : public WBDiagnosticsService {
public:
    void setCompletedTestCallback(WBCompletedTestCallback callback) override { completed_ = std::move(callback); }
    void setPingCallback(WBEventCallback callback) override { ping_ = std::move(callback); }
    WBCompletedTestCallback completedTestCallback() const override { return completed_; }
    WBEventCallback pingCallback() const override { return ping_; }
    // The stored answer captures the request and so keeps it alive until it is cancelled or
    // dropped. It carries the cancel error and no results.
    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) override {
        queue_->async([request] {
            HeldWork::hold(HeldWork::name("diagnostics", request->uuid),
                           [request] { request->reply(WBMakeError(kWBErrorCancelled), nullptr); });
        });
    }
    // Goes through the same queue as addRequest, so a cancel finds a request that was handed over
    // before it already held.
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override {
        queue_->async([uuid, reply] { HeldWork::cancel(HeldWork::name("diagnostics", uuid), reply); });
    }
    void teardownAndNotify(std::function<void()> done) override {
        queue_->async([done] { done(); });
    }
    prim::Ref<prim::Dictionary> diagnosticsHistory() override { return prim::Dictionary::make(); }
    const dispatch::QueuePtr& queue() const override { return queue_; }

private:
    dispatch::QueuePtr queue_ = dispatch::Queue::create("test.holding-diagnostics");
    WBCompletedTestCallback completed_;
    WBEventCallback ping_;
};

// Holds log requests in the way HoldingDiagnostics holds its own, under keys beginning with logs.
// The callbacks and the teardown come from TestLogService.
class HoldingLogManager final : public TestLogService {
public:
    HoldingLogManager() : TestLogService("test.holding-log-manager") {}
    void addRequest(std::shared_ptr<WBLogItemRequestInternal> request) override {
        queue_->async([request] {
            HeldWork::hold(HeldWork::name("logs", request->uuid),
                           [request] { request->reply(WBMakeError(kWBErrorCancelled), nullptr); });
        });
    }
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override {
        queue_->async([uuid, reply] { HeldWork::cancel(HeldWork::name("logs", uuid), reply); });
    }
};

class WBEngineHeldWorkTest : public WBEngineTest {
protected:
    void SetUp() override {
        // Cleared before the new engine exists, so the lists hold nothing from an earlier test.
        HeldWork::clear();
        WBManagerFactories factories;
        factories.diagnostics = [](std::shared_ptr<WBStatusSource>) -> std::unique_ptr<WBDiagnosticsService> {
            return std::make_unique<HoldingDiagnostics>();
        };
        factories.logs = [](std::shared_ptr<WBStatusSource>, WBDiagnosticsService*) -> std::unique_ptr<WBLogService> {
            return std::make_unique<HoldingLogManager>();
        };
        WBSetManagerFactories(std::move(factories));
        WBEngineTest::SetUp();
        WBSetManagerFactories({});
    }
};

// A client that goes while its work runs has that work cancelled, and only
// it: another client's work of the same kind goes on.
TEST_F(WBEngineHeldWorkTest, AClientThatGoesHasItsRunningWorkCancelled) {
    struct Case {
        const char* manager;
        const char* selector;
        // Builds the arguments around a given UUID, because its place differs: third for
        // diagnostics, fourth for a log collection.
        std::function<hopwire::Arguments(const prim::Ref<prim::UUID>&)> args;
    };
    const Case cases[] = {
        {"diagnostics", kWBRunDiagnostics,
         [](const prim::Ref<prim::UUID>& uuid) -> hopwire::Arguments { return {prim::Array::make(), nullptr, uuid}; }},
        {"logs", kWBCollectLogItems,
         [](const prim::Ref<prim::UUID>& uuid) -> hopwire::Arguments {
             return {prim::array({WBLogItemRequest::make()}), prim::boolean(true), nullptr, uuid};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manager);
        HeldWork::clear();
        auto& a = connected();
        auto& b = connected();
        const auto mine = prim::UUID::random();
        const auto theirs = prim::UUID::random();
        // The work that must survive is sent first and is of the same kind. A cancel that took the
        // first request, or all requests of that kind, would hit it and show in the checks below.
        auto running = b.send(c.selector, c.args(theirs));
        a.send(c.selector, c.args(mine));
        // Both requests have to be held before the client goes, or there might be no work to
        // cancel yet.
        ASSERT_TRUE(testing::waitFor([&] { return HeldWork::copy(HeldWork::added).size() == 2; }, 20s))
            << "the engine never handed both requests on";

        a.connection->invalidate();
        ASSERT_TRUE(testing::waitFor([&] { return !HeldWork::copy(HeldWork::cancelled).empty(); }, 20s))
            << "the work of the client that went was never cancelled";
        // Exactly one entry, under the UUID of the client that left; a second would mean the other
        // client's work had been cancelled with it.
        EXPECT_EQ(HeldWork::copy(HeldWork::cancelled), std::vector<std::string>{HeldWork::name(c.manager, mine)});
        EXPECT_FALSE(TestClient::answered(running)) << "the other client's work was ended with it";
        // Destroys both clients, so the references to them are dead from here on. The next case
        // starts with no connections.
        clients.clear();
        ASSERT_TRUE(testing::waitFor([&] { return engine->hopwireConnections().empty(); }, 20s));
    }
}

// ---- Power events and the dropped-connection monitor --------------------------------

TEST_F(WBEngineTest, WiFiPowerEventPausesOrResumesTheConnectionMonitor) {
    auto& a = connected();
    a.call(kWBStartMonitoringEvents, {numbers({18})});
    // raise() uses the general status handler, while this event has to come by the Wi-Fi one, so
    // the test takes that handler from the source and calls it directly.
    WBStatusEventCallback wifi;
    {
        std::lock_guard lock(status->mu);
        wifi = status->wifi;
    }
    ASSERT_TRUE(wifi);
    // The flag is set before the event is raised, because the engine asks the source for the state
    // when the event arrives; the same event 18 pauses now and resumes further down.
    status->asleep = true;
    wifi(FakeStatusSource::event(18));
    ASSERT_TRUE(testing::waitFor([&] { return engine->connectionMonitor().isPaused(); }));
    status->asleep = false;
    wifi(FakeStatusSource::event(18));
    ASSERT_TRUE(testing::waitFor([&] { return !engine->connectionMonitor().isPaused(); }));
    // Both events also reach the subscriber, so deciding on a pause does not use them up.
    ASSERT_TRUE(testing::waitFor([&] { return a.eventsReceived().size() == 2; }));
}

// Every power-management event decides pause or resume; a Wi-Fi event
// other than the radio's power leaves the monitor as it is. Both are
// fanned out to their subscribers either way.
TEST_F(WBEngineTest, PowerManagementEventsPauseOrResumeAndOtherWiFiEventsDoNot) {
    auto& a = connected();
    a.call(kWBStartMonitoringEvents, {numbers({17, 18})});
    WBStatusEventCallback wifi, power;
    {
        std::lock_guard lock(status->mu);
        wifi = status->wifi;
        power = status->power;
    }
    ASSERT_TRUE(wifi && power);
    // The system already counts as asleep, so a Wi-Fi event that did decide would pause the
    // monitor. That it stays unpaused shows that event 17 is passed over on this path.
    status->asleep = true;
    wifi(FakeStatusSource::event(17));
    // Waits for the event to reach the client, so that the engine has had the chance to act on it
    // before the monitor is looked at.
    ASSERT_TRUE(testing::waitFor([&] { return a.eventsReceived().size() == 1; }));
    EXPECT_FALSE(engine->connectionMonitor().isPaused());
    // The same ID pauses the monitor when it comes by the power-management handler: what counts
    // there is the way it came and not its number.
    power(FakeStatusSource::event(17));
    ASSERT_TRUE(testing::waitFor([&] { return engine->connectionMonitor().isPaused(); }));
    status->asleep = false;
    // Awake but with the radio off. The monitor is not looked at for this event; it only has to
    // reach the subscriber. The next one, with both flags clear, is the one that must resume.
    status->poweredOff = true;
    power(FakeStatusSource::event(17));
    status->poweredOff = false;
    power(FakeStatusSource::event(17));
    ASSERT_TRUE(testing::waitFor([&] { return !engine->connectionMonitor().isPaused(); }));
    // One event by the Wi-Fi handler and three by the power-management one, all delivered whatever
    // they did to the monitor.
    ASSERT_TRUE(testing::waitFor([&] { return a.eventsReceived().size() == 4; }));
}

// ---- Termination --------------------------------------------------------------------

TEST_F(WBEngineTest, TerminationTearsDownAndClearsEveryCallbackBeforeNotifying) {
    auto& a = connected();
    a.call(kWBStartMonitoringEvents, {numbers({3})});
    bool notified = false;
    // The checks sit inside the callback, so they see the state at the moment of notification. The
    // flag proves that they ran, and ran before the call returned.
    engine->terminateAndNotify([&] {
        notified = true;
        EXPECT_EQ(status->clears.load(), 1);
        EXPECT_FALSE(engine->connectionMonitor().callback());
        EXPECT_FALSE(engine->diagnosticsManager().completedTestCallback());
        EXPECT_FALSE(engine->logManager().collectedItemCallback());
        EXPECT_FALSE(engine->perfManager().updatedPerfCallback());
    });
    EXPECT_TRUE(notified);
    // At least one stop is asked for, as the subscription above had switched monitoring on.
    EXPECT_GE(status->stops.load(), 1);
}

// Teardown waits for each manager in turn: while the diagnostics manager
// is busy the log manager is already torn down and nothing is notified;
// the notification comes only once the throughput-test manager is done.
TEST_F(WBEngineTest, TerminationWaitsForEachManagerInOrder) {
    std::atomic<bool> notified{false};
    HeldQueue diagnostics(engine->diagnosticsManager().queue());
    // The call does not return until the teardown is over, so it gets a thread of its own while
    // this one looks at the state halfway.
    std::thread terminator([&] { engine->terminateAndNotify([&] { notified = true; }); });
    // The log manager's callbacks are cleared once its teardown is over.
    ASSERT_TRUE(testing::waitFor([&] { return !engine->logManager().collectedItemCallback(); }));
    EXPECT_FALSE(notified.load());
    // Has to come before the join, since the other thread cannot finish while the diagnostics
    // queue is suspended.
    diagnostics.release();
    terminator.join();
    EXPECT_TRUE(notified.load());
    EXPECT_FALSE(engine->diagnosticsManager().completedTestCallback());
}

TEST(WBEngineNames, LogArchiveAndCaptureNames) {
    // These names depend only on their arguments, so they can be compared whole and without an
    // engine. The flag decides about the .tgz at the end: an archive has it and a directory does
    // not.
    EXPECT_EQ(WBEngine::logArchiveName("C02XYZ", "2021-01-31_13.05.09", true),
              "WiFiDiagnostics-C02XYZ-2021-01-31_13.05.09.tgz");
    EXPECT_EQ(WBEngine::logArchiveName("C02XYZ", "2021-01-31_13.05.09", false), "WiFiDiagnostics-C02XYZ-2021-01-31_13.05.09");
    EXPECT_EQ(WBEngine::captureFileName("Local", 36, "2021-01-31_13.05.09"), "Local_ch36_2021-01-31_13.05.09.pcap");
}

} // namespace
} // namespace tessel::brisance
