// The Hopwire session base over a real connection pair: one queue per
// client process, session ids, the gate on check-in and manager state,
// events, results and state updates, and the message watchdog.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;

// A service with ids 1 check-in, 2 check-out, 10 allowed when off, 11
// always allowed, 12 only when on, 13 a slow handler.
class TestSession : public LeHopwireSessionBase {
public:
    static std::mutex mu;
    static std::vector<std::string> handled;
    static std::atomic<int> running, overlaps;
    static std::atomic<int> live;
    static std::atomic<bool> release;

    TestSession(uint64_t id, const hw::ConnectionPtr& c, tessel::dispatch::QueuePtr q) : LeHopwireSessionBase(id, c, q) {
        ++live;
        activate();
    }
    ~TestSession() override { --live; }

    Handler handlerFor(uint16_t id) const override {
        switch (id) {
        case 1: return static_cast<Handler>(&TestSession::checkIn);
        case 2: return static_cast<Handler>(&TestSession::checkOut);
        case 10: case 11: case 12: return static_cast<Handler>(&TestSession::record);
        case 13: return static_cast<Handler>(&TestSession::slow);
        default: return nullptr;
        }
    }
    bool isAllowedWhenOff(uint16_t id) const override { return id == 10; }
    bool isAlwaysAllowed(uint16_t id) const override { return id == 11; }
    const char* messageName(uint16_t id) const override {
        static const char* names[] = {"Min", "CheckIn", "CheckOut", "Finalized", "StateUpdated"};
        return id < 5 ? names[id] : "Other";
    }
    void connectionInvalidated() override { setManagerSession(nullptr); }

private:
    void note(const hw::Ref<hw::Dictionary>& m) {
        std::lock_guard<std::mutex> lock(mu);
        handled.push_back(name() + ":" + std::to_string(m->getInt64(kSHMsgId)));
    }
    void checkIn(const hw::Ref<hw::Dictionary>& m) {
        auto args = m->getDictionary(kSHMsgArgs);
        setName(args && args->getString("name") ? args->getString("name") : "anon");
        setManagerSession(this);
        updateState(int32_t(args ? args->getInt64("state") : 5));
        note(m);
    }
    void checkOut(const hw::Ref<hw::Dictionary>& m) {
        note(m);
        connectionInvalidated();
    }
    void record(const hw::Ref<hw::Dictionary>& m) {
        if (running.fetch_add(1) != 0) ++overlaps;
        note(m);
        sendResult(20, m, 7);
        running.fetch_sub(1);
    }
    void slow(const hw::Ref<hw::Dictionary>& m) {
        note(m);
        while (!release) std::this_thread::sleep_for(1ms);
    }
};
std::mutex TestSession::mu;
std::vector<std::string> TestSession::handled;
std::atomic<int> TestSession::running{0}, TestSession::overlaps{0}, TestSession::live{0};
std::atomic<bool> TestSession::release{false};

std::vector<std::string> handled() {
    std::lock_guard<std::mutex> lock(TestSession::mu);
    return TestSession::handled;
}

using Client = testing::PairedClient;
using testing::runMainUntil;

class HopwireSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* s : {HopwireListenerSet::kAttService, HopwireListenerSet::kGeneralService})
            HopwireListenerSet::instance()->setSessionFactory(s, [](uint64_t id, const hw::ConnectionPtr& c,
                                                                   tessel::dispatch::QueuePtr q) {
                new TestSession(id, c, std::move(q));
            });
        // The counts are the process's: an earlier case's sessions finish,
        // and their process record goes, first; this case counts from nothing.
        ASSERT_TRUE(runMainUntil([] {
            return TestSession::live == 0 && HopwireListenerSet::instance()->refCountOf(::getpid()) == 0;
        }));
        std::lock_guard<std::mutex> lock(TestSession::mu);
        TestSession::handled.clear();
        TestSession::overlaps = 0;
        TestSession::release = false;
    }
};

hw::Ref<hw::Dictionary> args(std::initializer_list<std::pair<const char*, int64_t>> values) {
    auto d = hw::Dictionary::make();
    for (auto& [k, v] : values) d->setInt64(k, v);
    return d;
}

TEST_F(HopwireSessionTest, OneQueuePerProcessIdsInOrderAndTheRecordGoesWithTheLastSession) {
    auto* set = HopwireListenerSet::instance();
    const uint64_t first = set->nextSessionId();
    {
        Client att(HopwireListenerSet::kAttService), general(HopwireListenerSet::kGeneralService);
        ASSERT_TRUE(runMainUntil([&] { return TestSession::live == 2; }));
        EXPECT_EQ(set->nextSessionId(), first + 2);
        auto queue = set->queueOf(::getpid());
        ASSERT_TRUE(queue);
        EXPECT_EQ(queue->label(), "Shoalkit-" + std::to_string(::getpid())) << "no bundle identifier";
        EXPECT_EQ(set->refCountOf(::getpid()), 2);
        // Both services' handlers share the queue: they never overlap.
        att.send(1);
        general.send(1);
        for (int i = 0; i < 20; ++i) {
            att.send(12);
            general.send(12);
        }
        ASSERT_TRUE(runMainUntil([&] { return handled().size() == 42; }));
        EXPECT_EQ(TestSession::overlaps.load(), 0);
    }
    // Both ends closed: the sessions are finalized, the record released.
    ASSERT_TRUE(runMainUntil([&] { return TestSession::live == 0 && !set->queueOf(::getpid()); }));
    EXPECT_EQ(set->refCountOf(::getpid()), 0);
    set->releaseClientProcess(::getpid()); // no record: ignored
    ASSERT_TRUE(runMainUntil([&] { return true; }));
}

TEST_F(HopwireSessionTest, TheGateFollowsCheckInAndManagerState) {
    struct Case {
        int64_t state;
        std::vector<int64_t> dispatched; // of 10, 11, 12
    };
    const Case cases[] = {
        {5, {10, 11, 12}}, {10, {10, 11, 12}}, {4, {10, 11}}, {1, {11}}, {3, {11}}, {2, {11}},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(TestSession::mu);
            TestSession::handled.clear();
        }
        Client client(HopwireListenerSet::kAttService);
        // Before check-in only 1 and 2 pass.
        client.send(10);
        client.send(11);
        client.send(99); // no handler
        client.send(0x10000 + 12); // low 16 bits are the id
        client.send(1, [&] {
            auto a = args({{"state", c.state}});
            a->setString("name", "s" + std::to_string(c.state));
            return a;
        }());
        for (int64_t id : {10, 11, 12}) client.send(id, args({{"x", id}}));
        client.send(2);
        const std::string n = "s" + std::to_string(c.state) + ":";
        std::vector<std::string> expected{n + "1"};
        for (int64_t id : c.dispatched) expected.push_back(n + std::to_string(id));
        expected.push_back(n + "2");
        ASSERT_TRUE(runMainUntil([&] { return handled().size() == expected.size(); })) << c.state;
        EXPECT_EQ(handled(), expected) << "state " << c.state;
        // The check-in's state event, then one result per dispatched request.
        ASSERT_TRUE(runMainUntil([&] { return client.received().size() == 1 + c.dispatched.size(); }, 5s))
            << "state " << c.state << " got " << client.received().size();
        auto events = client.received();
        EXPECT_EQ(events[0]->getInt64(kSHMsgId), kSHMsgIdStateUpdated);
        EXPECT_EQ(events[0]->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgState), c.state);
        for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i]->getInt64(kSHMsgId), 20);
    }
}

TEST_F(HopwireSessionTest, ResultsEchoTheArgumentsAndStateUpdatesStopAtUnsupported) {
    Client client(HopwireListenerSet::kAttService);
    client.send(1, args({{"state", 5}}));
    client.send(12, args({{"kSHMsgArgFoo", 42}}));
    client.send(12); // no arguments: no result
    ASSERT_TRUE(runMainUntil([&] { return handled().size() == 3 && client.received().size() == 2; }));
    auto result = client.received()[1]->getDictionary(kSHMsgArgs);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getInt64("kSHMsgArgFoo"), 42);
    EXPECT_EQ(result->getInt64(kSHMsgArgResult), 7);
}

TEST(HopwireSessionStateTest, UpdateStateSendsChangesOnlyUntilUnsupported) {
    struct Probe : LeHopwireSessionBase {
        using LeHopwireSessionBase::LeHopwireSessionBase;
        Handler handlerFor(uint16_t) const override { return nullptr; }
        bool isAllowedWhenOff(uint16_t) const override { return false; }
        bool isAlwaysAllowed(uint16_t) const override { return false; }
        const char* messageName(uint16_t) const override { return "x"; }
        void connectionInvalidated() override {}
    };
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    std::mutex mu;
    std::vector<int64_t> states;
    auto client = hw::Connection::createWithSocket(tessel::UniqueFd(sv[0]), tessel::dispatch::Queue::create("c"));
    client->setEventHandler([&](const hw::Ref<hw::Object>& e) {
        if (auto d = prim::cast<hw::Dictionary>(e)) {
            std::lock_guard<std::mutex> lock(mu);
            states.push_back(d->getDictionary(kSHMsgArgs)->getInt64(kSHMsgArgState));
        }
    });
    client->resume();
    auto server = hw::Connection::createWithSocket(tessel::UniqueFd(sv[1]), tessel::dispatch::Queue::create("s"));
    server->resume();
    {
        Probe probe(0, server, tessel::dispatch::Queue::create("q"));
        for (int32_t s : {5, 5, 4, 2, 5, 4}) probe.updateState(s);
        EXPECT_EQ(probe.state(), 2);
    }
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> lock(mu);
        return states.size() >= 3;
    }));
    std::this_thread::sleep_for(50ms); // nothing more may come
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(states, (std::vector<int64_t>{5, 4, 2}));
    client->cancel();
    server->cancel();
}

TEST_F(HopwireSessionTest, AHandlerThatReturnsBeforeTheSecondTickIsLeftAlone) {
    HopwireMessageWatchdog::setPeriodForTesting(200ms);
    std::atomic<bool> fired{false};
    HopwireMessageWatchdog::setTimeoutHandlerForTesting([&] { fired = true; });
    Client client(HopwireListenerSet::kAttService);
    client.send(1, args({{"state", 5}}));
    TestSession::release = false;
    client.send(13);
    ASSERT_TRUE(runMainUntil([&] { return handled().size() == 2; }));
    // Released within the first period: no time-out.
    TestSession::release = true;
    client.send(12);
    ASSERT_TRUE(runMainUntil([&] { return handled().size() == 3; }));
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(fired.load());
    HopwireMessageWatchdog::setTimeoutHandlerForTesting(nullptr);
}

TEST_F(HopwireSessionTest, AHandlerStillRunningAtTwoTicksEndsTheDaemonWithAStateDump) {
    // Whatever the command line asks: the watchdog that ends the child runs
    // on queue threads of the child's own, which a forked copy lacks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            tessel::log::setMirrorToStderr(true);
            HopwireMessageWatchdog::setPeriodForTesting(100ms);
            TestSession::release = false;
            Client client(HopwireListenerSet::kAttService);
            client.send(1, args({{"state", 5}}));
            client.send(13);
            runMainUntil([] { return false; }, 30s);
        },
        "statedump: ------------------ Session Manager");
}

} // namespace
} // namespace kelp
