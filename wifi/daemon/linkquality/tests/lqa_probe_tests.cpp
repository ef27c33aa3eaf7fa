// Probes: real ICMP echo in a network namespace of the test program's own
// (loopback up): 127.0.0.1 is a router that answers, 192.0.2.1 one that
// never does, and the namespace can make 127.0.0.1 stop answering.
#include <gtest/gtest.h>

#include "platform/testing/network_namespace.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"

namespace dmtest {
namespace {

// Before any thread starts, so that the probe queue's threads are in it.
const std::string kPrivateNetwork = tessel::testing::enterPrivateNetwork();

struct Heard {
    std::vector<uint64_t> order;
    std::vector<Ref<Array>> statistics;
    WiFiLQAMgr* lqa = nullptr;
    std::vector<uint64_t> inFlightAtCallback;
};
Heard* sHeard = nullptr;
void onResult(Array* statistics, int32_t error, void* context) {
    sHeard->order.push_back(reinterpret_cast<uintptr_t>(context));
    sHeard->statistics.push_back(Ref<Array>::retain(statistics));
    sHeard->inFlightAtCallback.push_back(sHeard->lqa->currentProbe ? sHeard->lqa->currentProbe->handle : 0);
    EXPECT_EQ(error, 0);
}

int64_t stat(const Ref<Array>& statistics, size_t i, const char* key) {
    return statistics->get<Dictionary>(i)->getInt(key).value_or(-1);
}

class LQAProbes : public DeviceManagerTest {
protected:
    void SetUp() override {
        ASSERT_EQ(kPrivateNetwork, "") << "the probe tests need root for a network namespace";
        ASSERT_TRUE(tessel::testing::setEchoAnswered(true));
        DeviceManagerTest::SetUp();
        openAndSchedule();
        lqa_ = dm_->lqaManager.get();
        lqa_->lqaEnable = true;
        WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe").get(), 0, false);
        lqa_->routerIPv4Address = prim::str("127.0.0.1");
        heard_.lqa = lqa_;
        sHeard = &heard_;
    }
    void TearDown() override {
        tessel::testing::setEchoAnswered(true);
        // No request may outlive the case on the shared probe queue.
        if (lqa_) {
            for (auto& r : lqa_->pendingProbes) r->ignore = true;
            if (lqa_->currentProbe) lqa_->currentProbe->ignore = true;
            loop().runUntil([&] { return !lqa_->currentProbe; }, 10s);
        }
        sHeard = nullptr;
        DeviceManagerTest::TearDown();
    }
    uint64_t enqueue(Ref<Dictionary> parameters, uintptr_t tag) {
        uint64_t handle = 0;
        EXPECT_EQ(WiFiLQAMgrEnqueueDiagnosticProbe(lqa_, parameters.get(), onResult, &handle,
                                                   reinterpret_cast<void*>(tag)),
                  0);
        return handle;
    }
    bool idle(std::chrono::seconds timeout = 20s) {
        return loop().runUntil([&] { return !lqa_->currentProbe && lqa_->pendingProbes.empty(); }, timeout);
    }
    WiFiLQAMgr* lqa_ = nullptr;
    Heard heard_;
};

TEST_F(LQAProbes, RequestsRunOneAtATimeInOrderWithStatisticsPerSize) {
    const uint64_t first = enqueue(prim::dict({{"kWiFiLqaMgrNumProbes", 2}, {"kWiFiLqaMgrProbeSize", prim::array({32, 1300})}}), 1);
    const uint64_t second = enqueue(prim::dict({{"kWiFiLqaMgrIpv4Addr", "192.0.2.1"}}), 2);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    EXPECT_EQ(lqa_->currentProbe->handle, first);
    ASSERT_EQ(lqa_->pendingProbes.size(), 1u);
    ASSERT_TRUE(idle());
    ASSERT_EQ(heard_.order, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(heard_.inFlightAtCallback, (std::vector<uint64_t>{first, second}))
        << "the next request starts only after the callback";

    const auto& answered = heard_.statistics[0];
    ASSERT_EQ(answered->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(stat(answered, i, "kWiFiLqaMgrNumProbesSent"), 2);
        EXPECT_EQ(stat(answered, i, "kWiFiLqaMgrNumProbesFail"), 0);
        EXPECT_LE(stat(answered, i, "kWiFiLqaMgrMinimumRTT"), stat(answered, i, "kWiFiLqaMgrMaximumRTT"));
    }
    // Defaults: numActProbes pings of the default size; none answered.
    const auto& unanswered = heard_.statistics[1];
    ASSERT_EQ(unanswered->size(), 1u);
    EXPECT_EQ(stat(unanswered, 0, "kWiFiLqaMgrNumProbesSent"), lqa_->numActProbes);
    EXPECT_EQ(stat(unanswered, 0, "kWiFiLqaMgrNumProbesFail"), lqa_->numActProbes);
    for (const char* key : {"kWiFiLqaMgrAverageRTT", "kWiFiLqaMgrMinimumRTT", "kWiFiLqaMgrMaximumRTT"})
        EXPECT_EQ(stat(unanswered, 0, key), 0) << key;
}

TEST_F(LQAProbes, AnIgnoredRequestStopsBeforeItsNextPingAndIsNotReported) {
    ASSERT_TRUE(tessel::testing::setEchoAnswered(false)); // every ping waits its timeout
    const auto start = std::chrono::steady_clock::now();
    const uint64_t slow = enqueue(prim::dict({{"kWiFiLqaMgrNumProbes", 5}, {"kWiFiLqaMgrProbeSize", prim::array({32, 64})}}), 1);
    const uint64_t next = enqueue(prim::dict({{"kWiFiLqaMgrNumProbes", 1}, {"kWiFiLqaMgrIpv4Addr", "192.0.2.1"}}), 2);
    auto slowRequest = lqa_->currentProbe;
    EXPECT_EQ(WiFiLQAMgrIgnoreDiagnosticProbe(lqa_, slow), 0);
    ASSERT_TRUE(idle());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "10 pings of 1 s were not all waited for";
    EXPECT_EQ(heard_.order, (std::vector<uint64_t>{2})) << "only the next request reports";
    EXPECT_EQ(slowRequest->error, 2);
    ASSERT_TRUE(slowRequest->statistics);
    ASSERT_EQ(slowRequest->statistics->size(), 1u) << "the size it stopped in";
    EXPECT_LE(stat(slowRequest->statistics, 0, "kWiFiLqaMgrNumProbesSent"), 1);

    EXPECT_EQ(WiFiLQAMgrIgnoreDiagnosticProbe(lqa_, next), 1) << "released";
    EXPECT_TRUE(logHas("Invalid Handle"));
    EXPECT_EQ(WiFiLQAMgrIgnoreDiagnosticProbe(lqa_, 0), 1);
    EXPECT_EQ(WiFiLQAMgrIgnoreDiagnosticProbe(nullptr, slow), 1);
}

TEST_F(LQAProbes, NothingIsQueuedUnassociatedOrWithoutATarget) {
    WiFiLQAMgrLinkStateNotify(lqa_, nullptr, 1, false);
    uint64_t handle = 77;
    EXPECT_EQ(WiFiLQAMgrEnqueueDiagnosticProbe(lqa_, nullptr, onResult, &handle, nullptr), 1);
    EXPECT_EQ(handle, 77u) << "left unchanged";
    EXPECT_TRUE(logHas("Ignoring diagnostic probe in unassociated state"));
    WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe").get(), 0, false);
    lqa_->routerIPv4Address = nullptr;
    EXPECT_EQ(WiFiLQAMgrEnqueueDiagnosticProbe(lqa_, nullptr, onResult, &handle, nullptr), 1);
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(logHas("DiagProbe ipv4Addr is NULL"));
    EXPECT_FALSE(lqa_->currentProbe);
}

TEST_F(LQAProbes, TheInitProbeLearnsWhetherTheGatewayAnswersOncePerAssociation) {
    lqa_->lqaMode = 2;
    WiFiLQAMgrSetWiFiPrimaryInterface(lqa_);
    EXPECT_TRUE(lqa_->initProbeHappened);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lqa_->gatewayPingable);
    EXPECT_TRUE(logHas("Gateway pingeable"));
    WiFiLQAMgrSetWiFiPrimaryInterface(lqa_);
    EXPECT_FALSE(lqa_->currentProbe) << "once per association";

    // The router stops answering; the next association learns it.
    ASSERT_TRUE(tessel::testing::setEchoAnswered(false));
    WiFiLQAMgrLinkStateNotify(lqa_, nullptr, 1, false);
    WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe").get(), 0, false);
    WiFiLQAMgrSetWiFiPrimaryInterface(lqa_);
    ASSERT_TRUE(lqa_->currentProbe);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(lqa_->gatewayPingable);
    EXPECT_TRUE(logHas("Gateway NOT pingeable"));
}

TEST(LQAInitProbeResult, PingableUnlessEverySentPingFailed) {
    auto lqa = prim::make<WiFiLQAMgr>();
    const struct {
        std::optional<std::pair<int, int>> sentFailed; // none: an empty statistics array
        int32_t error;
        bool before, after;
    } cases[] = {{{{3, 3}}, 0, true, false}, {{{3, 2}}, 0, false, true}, {{{0, 0}}, 0, false, true},
                 {{{3, 3}}, 2, true, true},  {std::nullopt, 0, true, true}};
    for (const auto& c : cases) {
        lqa->gatewayPingable = c.before;
        auto statistics = Array::make();
        if (c.sentFailed)
            statistics->append(prim::dict({{"kWiFiLqaMgrNumProbesSent", c.sentFailed->first},
                                           {"kWiFiLqaMgrNumProbesFail", c.sentFailed->second}}));
        __WiFiLQAMgrInitProbeResultCallBack(statistics.get(), c.error, lqa.get());
        EXPECT_EQ(lqa->gatewayPingable, c.after);
    }
}

// The active-probe cycle on a bad link, with a router that answers and then
// stops answering: each probe's counts go to the decision, which (not built
// yet) keeps the link, so the link goes back to BadLink and waits 10 s.
TEST_F(LQAProbes, ARouterThatStopsAnsweringActiveProbes) {
    lqa_->lqaMode = 2;
    WiFiLQAMgrLQMNotify(lqa_, prim::dict({{"RSSI", -85}, {"LQMTIMESTAMP", prim::Date::now()}}).get());
    ASSERT_EQ(lqa_->lqaState, kLQAStateBadLink);

    // No credits: nothing starts; the timer retries in 10 s.
    __WiFiLQAMgrDoActiveProbe(lqa_);
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink);
    const auto retry = lqa_->activeProbeTimer->nextFireTime() - runloop::Clock::now();
    EXPECT_GT(retry, 9s);
    EXPECT_LE(retry, 10s);

    lqa_->failCredits = 1;
    __WiFiLQAMgrDoActiveProbe(lqa_);
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLinkActiveProbe);
    EXPECT_EQ(lqa_->failCredits, 0u);
    EXPECT_TRUE(lqa_->activeProbeOngoing);
    ASSERT_TRUE(lqa_->currentProbe);
    EXPECT_EQ(lqa_->currentProbe->parameters->getArray("kWiFiLqaMgrProbeSize")->get<prim::Number>(0)->int64Value(),
              int64_t(lqa_->activeProbeSize));
    __WiFiLQAMgrDoActiveProbe(lqa_);
    EXPECT_TRUE(logHas("ActProbe ongoing"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink);
    EXPECT_FALSE(lqa_->activeProbeOngoing);
    EXPECT_EQ(lqa_->activeProbeResultCount, 1u);
    EXPECT_TRUE(logHas("Probes Sent 3, Fail 0"));

    // Four seconds after the last probe started, credits wait for the spacing.
    lqa_->failCredits = 1;
    lqa_->lastActiveProbeTime = prim::Date::now()->secondsSinceReferenceDate() - 4;
    __WiFiLQAMgrDoActiveProbe(lqa_);
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink);
    EXPECT_EQ(lqa_->failCredits, 1u);

    ASSERT_TRUE(tessel::testing::setEchoAnswered(false));
    lqa_->lastActiveProbeTime -= 10;
    __WiFiLQAMgrDoActiveProbe(lqa_);
    ASSERT_EQ(lqa_->lqaState, kLQAStateBadLinkActiveProbe);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(logHas("Probes Sent 3, Fail 3"));
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink) << "the link is kept";
    EXPECT_EQ(lqa_->activeProbeResultCount, 2u);
    EXPECT_TRUE(lqa_->currentNetwork);

    // Mode 1 does not probe.
    lqa_->lqaMode = 1;
    lqa_->failCredits = 1;
    lqa_->lastActiveProbeTime -= 10;
    __WiFiLQAMgrDoActiveProbe(lqa_);
    EXPECT_TRUE(logHas("LQA Mode 1"));
    EXPECT_FALSE(lqa_->currentProbe);
}

} // namespace
} // namespace dmtest
