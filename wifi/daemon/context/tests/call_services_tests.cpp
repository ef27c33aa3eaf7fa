// Call state inputs: the call agent over the Network framework stand-in's
// agent service, and the call service over the DialerHook stand-in.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/dialerhook/dialerhook.h"
#include "platform/networkkit/networkkit.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/context/tests/context_support.h"
#include "wifi/daemon/context/wifi_call_services.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/wifi_logging.h"

namespace dh = tessel::dialerhook;
namespace nk = tessel::networkkit;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

namespace {

using wifi_context_test::ContextTest;

bool callerTold(const std::string& d, const std::string& t) { return nk::agents::isRegistered(d, t); }

class CallAgentTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        nk::agents::reset();
        WiFiManagerSetCommandObserverForTesting([this](const WiFiManagerCommand& c) {
            if (c.kind != 65) return;
            auto* policy = static_cast<const prim::Dictionary*>(c.argument);
            auto uuid = policy ? policy->getString("appPolicyUUID") : std::nullopt;
            if (uuid && *uuid == kWiFiCallAgentUUID) told.push_back(policy->getBool("appPolicyState").value_or(false));
        });
        handler = prim::Ref<WiFiVistacallCallNotifications>::adopt(WiFiVistacallCallHandlerCreate(m.get()));
        ASSERT_TRUE(handler);
    }
    void TearDown() override {
        WiFiVistacallCallHandlerUnscheduleFromRunLoop(handler.get(), &runloop::RunLoop::current(),
                                                      runloop::kDefaultMode);
        WiFiVistacallCallHandlerRelease(handler.detach());
        nk::agents::reset();
        ContextTest::TearDown();
    }
    void schedule() {
        WiFiVistacallCallHandlerScheduleWithRunLoop(handler.get(), &runloop::RunLoop::current(),
                                                    runloop::kDefaultMode);
    }
    static bool assertCall() { return nk::agents::assertAgent(kWiFiCallAgentDomain, kWiFiCallAgentType); }
    static bool unassertCall() { return nk::agents::unassertAgent(kWiFiCallAgentDomain, kWiFiCallAgentType); }
    static int updates() { return nk::agents::updateCount(kWiFiCallAgentDomain, kWiFiCallAgentType); }

    prim::Ref<WiFiVistacallCallNotifications> handler;
    std::vector<bool> told; // call started (true) or ended, as the device managers were told
};

TEST_F(CallAgentTest, TheAgentIsTheSpecifiedOne) {
    EXPECT_EQ(handler->agentUUID(), "CB06911C-82BE-44A9-8359-F8C02AAF82DB");
    EXPECT_EQ(handler->agentDescription(), "WiFi");
    EXPECT_FALSE(handler->isActive());
    EXPECT_TRUE(handler->isKernelActivated() && handler->isUserActivated() && handler->isVoluntary() &&
                handler->isSpecificUseOnly());
    EXPECT_FALSE(handler->isNetworkProvider());
    EXPECT_EQ(handler->assertCount, 0u);
}

TEST_F(CallAgentTest, AssertsAndUnassertsReachTheDeviceManagersInOrder) {
    addDeviceManager("en0", {});
    schedule();
    EXPECT_EQ(nk::agents::attachedInterface(kWiFiCallAgentDomain, kWiFiCallAgentType), "en0");
    EXPECT_TRUE(logContains("Registered WiFi to NetworkAgent with Interface en0"));

    ASSERT_TRUE(assertCall());
    ASSERT_TRUE(assertCall());
    ASSERT_TRUE(unassertCall());
    EXPECT_EQ(handler->assertCount, 1u);
    EXPECT_TRUE(handler->isActive());
    EXPECT_EQ(updates(), 1); // republished once, on the first assert
    EXPECT_TRUE(told.empty()) << "told on the manager's run loop";
    ASSERT_TRUE(runUntil([&] { return told.size() == 3; }));
    EXPECT_EQ(told, (std::vector<bool>{true, true, false}));

    ASSERT_TRUE(unassertCall());
    EXPECT_FALSE(handler->isActive());
    EXPECT_EQ(updates(), 2);
    ASSERT_TRUE(runUntil([&] { return told.size() == 4; }));
    EXPECT_FALSE(told[3]);
}

TEST_F(CallAgentTest, AnUnassertAtZeroStaysAtZeroAndStillTellsTheEnd) {
    addDeviceManager("en0", {});
    schedule();
    ASSERT_TRUE(unassertCall());
    EXPECT_EQ(handler->assertCount, 0u);
    EXPECT_EQ(updates(), 0);
    ASSERT_TRUE(runUntil([&] { return told.size() == 1; }));
    EXPECT_FALSE(told[0]);
    EXPECT_TRUE(logContains("Vistacall/WiFi Call Terminated"));
}

TEST_F(CallAgentTest, NoNamedDeviceRegistersWithoutAttaching) {
    addDeviceManager("", {});
    m->devices.begin()->get()->bsdName = nullptr;
    schedule();
    EXPECT_TRUE(callerTold(kWiFiCallAgentDomain, kWiFiCallAgentType));
    EXPECT_EQ(nk::agents::attachedInterface(kWiFiCallAgentDomain, kWiFiCallAgentType), "");
    EXPECT_FALSE(logContains("Registered WiFi to NetworkAgent"));
}

TEST_F(CallAgentTest, AFailedRegistrationOrMissingServiceHearsNoCalls) {
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing);
        WiFiLoggingResetBuffer();
        nk::agents::reset();
        if (missing)
            nk::agents::setAvailable(false);
        else
            nk::agents::failRegistration(true);
        addDeviceManager("en0", {});
        schedule();
        EXPECT_TRUE(logContains("Failed to Register WiFi to NetworkAgent"));
        EXPECT_FALSE(assertCall());
        drainRunLoop();
        EXPECT_TRUE(told.empty());
        WiFiVistacallCallHandlerUnscheduleFromRunLoop(handler.get(), &runloop::RunLoop::current(),
                                                      runloop::kDefaultMode);
    }
}

TEST_F(CallAgentTest, UnschedulingDetachesAndReleaseLogsWhatIsMissing) {
    addDeviceManager("en0", {});
    schedule();
    WiFiVistacallCallHandlerUnscheduleFromRunLoop(handler.get(), &runloop::RunLoop::current(), runloop::kDefaultMode);
    EXPECT_FALSE(callerTold(kWiFiCallAgentDomain, kWiFiCallAgentType));
    EXPECT_FALSE(assertCall());
    EXPECT_FALSE(handler->runLoop);
    WiFiVistacallCallHandlerRelease(nullptr); // the registration goes
    EXPECT_TRUE(logContains("null voiceOverWiFiForCalling"));
    WiFiLoggingResetBuffer();
    WiFiVistacallCallHandlerRelease(nullptr);
    EXPECT_TRUE(logContains("null fMiMoPSRegistrationObject"));
}

// ---- Call service -------------------------------------------------------------------------------

class CallServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dh::dialer::reset();
        WiFiLoggingResetBuffer();
    }
    void TearDown() override { dh::dialer::reset(); }
    struct Seen {
        std::mutex mu;
        std::vector<std::pair<int32_t, void*>> calls;
        size_t size() {
            std::lock_guard<std::mutex> g(mu);
            return calls.size();
        }
    };
    static void watch(WiFiCallService& s, Seen& seen, void* context) {
        s.registerStateChangeCallbackWithCallbackContext(
            [&seen](int32_t state, void* ctx) {
                std::lock_guard<std::mutex> g(seen.mu);
                seen.calls.emplace_back(state, ctx);
            },
            context);
    }
};

TEST_F(CallServiceTest, ClientsHearRealChangesOnly) {
    int a = 0, b = 0;
    auto service = WiFiCallService::create();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return service->getCurrentCallState() == kWiFiCallStateNone; }));
    Seen seen;
    watch(*service, seen, &a);
    watch(*service, seen, &b);
    const auto first = dh::dialer::startCall();
    const auto second = dh::dialer::startCall(); // still 2: nobody told
    dh::dialer::touchCall(first);
    dh::dialer::endCall(first); // one still running: 2
    service->serialCallServiceActivityDispatchQ()->sync([] {});
    EXPECT_EQ(service->getCurrentCallState(), kWiFiCallStateActive);
    {
        std::lock_guard<std::mutex> g(seen.mu);
        EXPECT_EQ(seen.calls, (std::vector<std::pair<int32_t, void*>>{{2, &a}, {2, &b}}));
    }
    dh::dialer::endCall(second);
    service->serialCallServiceActivityDispatchQ()->sync([] {});
    EXPECT_EQ(service->getCurrentCallState(), kWiFiCallStateNone);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.calls[2], (std::pair<int32_t, void*>{1, &a}));
    EXPECT_EQ(seen.calls[3], (std::pair<int32_t, void*>{1, &b}));
    EXPECT_TRUE(WiFiLoggingCopyBufferText().find("new state 2, prev state 2") != std::string::npos);

    service->unregisterStateChangeCallbackContext(&a);
    dh::dialer::startCall();
    service->serialCallServiceActivityDispatchQ()->sync([] {});
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.calls[4], (std::pair<int32_t, void*>{2, &b}));
}

TEST_F(CallServiceTest, WithoutACallObserverTheStateStaysUnknown) {
    dh::dialer::setAvailable(false);
    auto none = WiFiCallService::create();
    Seen seen;
    watch(*none, seen, nullptr);
    dh::dialer::setAvailable(true);
    dh::dialer::startCall();
    none->serialCallServiceActivityDispatchQ()->sync([] {});
    EXPECT_EQ(none->getCurrentCallState(), kWiFiCallStateUnknown);
    EXPECT_EQ(seen.size(), 0u);
    EXPECT_TRUE(WiFiLoggingCopyBufferText().find("no call observer") != std::string::npos);
}

} // namespace
