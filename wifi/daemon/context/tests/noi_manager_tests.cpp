// Networks of interest over the Network framework stand-in: device
// classes, tracking, the home ranking and marking, the transition date and
// the daily transition timer.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/networkkit/networkkit.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/tests/context_support.h"
#include "wifi/daemon/context/tests/noi_support.h"
#include "wifi/daemon/context/wifi_noi_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace nk = tessel::networkkit;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using prim::Ref;
using namespace std::chrono_literals;

namespace {

bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

Ref<WiFiNetwork> network(const char* ssid) {
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", ssid}}).get()));
}

// Local time today (day offset 0) as seconds since the reference date.
double localTime(int dayOffset, int hour, int minute, int second) {
    time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    local.tm_mday += dayOffset;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<double>(mktime(&local)) - prim::Date::kReferenceToUnix;
}

class NOIManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        nk::noi::reset();
        WiFiLoggingResetBuffer();
    }
    void TearDown() override { nk::noi::reset(); }
};

TEST_F(NOIManagerTest, TrackingWorksOnClassesOneAndThreeOnly) {
    struct Case {
        int32_t deviceClass;
        bool tracks;
    } const cases[] = {{1, true}, {3, true}, {7, false}, {0, false}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceClass);
        nk::noi::reset();
        auto m = noi_test::makeNOIManager(c.deviceClass);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->deviceClass(), c.deviceClass);
        m->asyncTrackNetworksOfInterest(true);
        m->asyncTrackNetworksOfInterest(true); // the same request: nothing more
        m->dispatchQueue()->sync([] {});
        EXPECT_EQ(m->isTracking(), c.tracks);
        EXPECT_EQ(nk::noi::trackRequests(), c.tracks ? 1 : 0);
        auto n = network("Flat");
        EXPECT_FALSE(m->setHomeNetwork(n.get()));
        m->dispatchQueue()->sync([] {});
        EXPECT_FALSE(m->isTracking());
        EXPECT_EQ(nk::noi::stopRequests(), c.tracks ? 1 : 0);
    }
}

TEST_F(NOIManagerTest, StoppingWhileOffDoesNothing) {
    auto m = noi_test::makeNOIManager(1);
    m->asyncTrackNetworksOfInterest(false);
    m->dispatchQueue()->sync([] {});
    EXPECT_EQ(nk::noi::stopRequests(), 0);
    EXPECT_FALSE(logHas("tracking NOIs"));
}

TEST_F(NOIManagerTest, HomeMarkingFollowsTheAttachmentRanking) {
    auto m = noi_test::makeNOIManager(1, {{"A", 10}, {"B", 30}, {"C", 20}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sortedTopHomeNetworks(), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_TRUE(logHas(": SortedKeysArray: (B, C, A)"));
    struct Case {
        const char* ssid;
        int state;
        bool result;
    } const cases[] = {{"B", kWiFiNOIHome, true}, {"A", kWiFiNOINotHome, true}, {"D", kWiFiNOIUnknown, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        auto n = network(c.ssid);
        WiFiNetworkSetNetworkOfInterestType(n.get(), 2);
        m->asyncTrackNetworksOfInterest(true);
        EXPECT_EQ(m->setHomeNetwork(n.get()), c.result);
        EXPECT_EQ(WiFiNetworkGetNetworkOfInterestType(n.get()), c.state);
        EXPECT_TRUE(logHas(std::string("Setting home NOI for ") + c.ssid + " to : " + std::to_string(c.state)));
        EXPECT_FALSE(m->isTracking()); // every marking stops tracking
    }
    EXPECT_FALSE(m->setHomeNetwork(nullptr));
    EXPECT_TRUE(logHas("null network"));
}

TEST_F(NOIManagerTest, AnEmptyRankingMarksNothingAndStillStopsTracking) {
    auto m = noi_test::makeNOIManager(3);
    auto n = network("B");
    WiFiNetworkSetNetworkOfInterestType(n.get(), 1);
    m->asyncTrackNetworksOfInterest(true);
    EXPECT_FALSE(m->setHomeNetwork(n.get()));
    EXPECT_EQ(WiFiNetworkGetNetworkOfInterestType(n.get()), 1);
    EXPECT_FALSE(m->isTracking());
}

TEST_F(NOIManagerTest, OnlyAtHomeNOIsCountAndErrorsKeepTheRanking) {
    auto m = noi_test::makeNOIManager(1, {{"Home1", 5}});
    nk::noi::addBuiltinNOI({1, false, "Work", {{"Office", 50}}, false});
    auto failing = nk::noi::addBuiltinNOI({1, true, "Broken", {}, true});
    m->asyncTrackNetworksOfInterest(true);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return logHas("Broken: error:"); }));
    m->dispatchQueue()->sync([] {});
    EXPECT_EQ(m->sortedTopHomeNetworks(), std::vector<std::string>{"Home1"});
    EXPECT_EQ(m->trackedNetworkCount(), 2u); // the work NOI is not kept
    nk::noi::removeBuiltinNOI(failing);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return m->trackedNetworkCount() == 1; }));
    EXPECT_EQ(m->sortedTopHomeNetworks(), std::vector<std::string>{"Home1"}); // a stop keeps the ranking
}

TEST_F(NOIManagerTest, StopAllWhileTrackingResetsAndTracksAgain) {
    auto m = noi_test::makeNOIManager(1, {{"Home1", 5}});
    nk::noi::stopAll("idle"); // not tracking: only logged
    ASSERT_TRUE(tessel::testing::waitFor([&] { return logHas("didStopTrackingAllNOIs type idle"); }));
    EXPECT_EQ(m->sortedTopHomeNetworks(), std::vector<std::string>{"Home1"});
    const int tracks = nk::noi::trackRequests();
    m->asyncTrackNetworksOfInterest(true);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return nk::noi::trackRequests() == tracks + 1; }));
    nk::noi::stopAll("reset");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return nk::noi::trackRequests() == tracks + 2; }));
    EXPECT_TRUE(m->isTracking());
    // Tracking again reports the NOI, whose ranking comes back.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return m->sortedTopHomeNetworks().size() == 1; }));
}

TEST_F(NOIManagerTest, AMissingFrameworkGivesNoManager) {
    nk::noi::setAvailable(false);
    EXPECT_FALSE(noi_test::makeNOIManager(1));
    EXPECT_TRUE(logHas("null _noiManager"));
}

TEST_F(NOIManagerTest, TheTransitionDateIsTheNextFiveOClock) {
    auto m = noi_test::makeNOIManager(7);
    struct Case {
        int hour, minute, second, dayOfResult;
    } const cases[] = {{4, 59, 59, 0}, {5, 0, 0, 1}, {23, 0, 0, 1}, {0, 0, 0, 0}, {10, 0, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour * 10000 + c.minute * 100 + c.second);
        m->nowForTesting = localTime(0, c.hour, c.minute, c.second);
        auto date = Ref<prim::Date>::adopt(m->copyHomeNetworkTransitionDate());
        ASSERT_TRUE(date);
        EXPECT_EQ(date->secondsSinceReferenceDate(), localTime(c.dayOfResult, 5, 0, 0));
    }
    auto today = prim::Date::make(localTime(0, 5, 0, 0));
    auto next = Ref<prim::Date>::adopt(WiFiNOIManager::getHomeNetworkNextTransitionDate(today.get()));
    EXPECT_EQ(next->secondsSinceReferenceDate(), localTime(1, 5, 0, 0));
}

runloop::Duration untilFire(const runloop::TimerPtr& t) { return t->nextFireTime() - runloop::Clock::now(); }

// The timer's cases, with a device manager of the test thread for it to ask.
class NOITimerTest : public wifi_context_test::ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        auto device = prim::make<WiFiDevice>();
        device->bsdName = prim::str("en0");
        dm = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device.get()));
        ASSERT_TRUE(dm);
    }
    void TearDown() override {
        noi = nullptr; // before the device manager it may name
        dm = nullptr;
        ContextTest::TearDown();
    }
    Ref<WiFiDeviceManager> dm;
    std::unique_ptr<WiFiNOIManager> noi;
};

TEST_F(NOITimerTest, ArmingSetsTheFirstFiringAndAOneDayLaterRepeat) {
    noi = noi_test::makeNOIManager(7);
    noi->armHomeNetworkTransitionTimer(nullptr);
    EXPECT_TRUE(logContains("null manager"));
    EXPECT_FALSE(noi->homeTransitionTimer());

    noi->nowForTesting = localTime(0, 10, 0, 0);
    noi->armHomeNetworkTransitionTimer(dm.get());
    auto timer = noi->homeTransitionTimer();
    ASSERT_TRUE(timer);
    const double first = localTime(1, 5, 0, 0) - localTime(0, 10, 0, 0); // 19 h (18 or 20 across a clock change)
    const double interval = localTime(2, 5, 0, 0) - localTime(0, 10, 0, 0); // 43 h
    EXPECT_NEAR(std::chrono::duration<double>(untilFire(timer)).count(), first, 5);
    EXPECT_EQ(std::chrono::duration<double>(timer->interval()).count(), interval);
    EXPECT_TRUE(logContains("Armed NOI Transition Check Timer. Fire at"));

    // Arming again moves only the fire date.
    auto other = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, dm->device.get()));
    noi->nowForTesting = localTime(0, 12, 0, 0);
    noi->armHomeNetworkTransitionTimer(other.get());
    EXPECT_EQ(noi->homeTransitionTimer(), timer);
    EXPECT_EQ(noi->timerDeviceManager(), dm.get());
    EXPECT_EQ(std::chrono::duration<double>(timer->interval()).count(), interval);
    EXPECT_NEAR(std::chrono::duration<double>(untilFire(timer)).count(), first - 7200, 5);

    noi->disarmHomeNetworkTransitionTimer();
    EXPECT_FALSE(noi->homeTransitionTimer());
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(noi->timerDeviceManager());
    WiFiLoggingResetBuffer();
    noi->disarmHomeNetworkTransitionTimer();
    EXPECT_TRUE(logContains("Disarm NOI Transition Check Timer"));
}

TEST_F(NOITimerTest, TheTimerWorksOnClassSevenOnly) {
    for (int32_t deviceClass : {1, 3, 0}) {
        SCOPED_TRACE(deviceClass);
        noi = noi_test::makeNOIManager(deviceClass);
        noi->armHomeNetworkTransitionTimer(dm.get());
        EXPECT_FALSE(noi->homeTransitionTimer());
        noi->disarmHomeNetworkTransitionTimer();
        noi->attemptHomeNetworkTransition();
    }
    EXPECT_FALSE(logContains("NOI Transition Check"));
}

TEST_F(NOITimerTest, TheFiringAsksTheDeviceManagerToMoveHome) {
    noi = noi_test::makeNOIManager(7);
    int asked = 0;
    WiFiDeviceManagerRegisterCallback<WiFiDeviceManagerCallbackKind::HomeNetworkTransition>(
        dm.get(), [](WiFiDeviceManager*, void* ctx) { ++*static_cast<int*>(ctx); }, &asked);
    // A tenth of a second before five: the timer fires almost at once.
    noi->nowForTesting = localTime(0, 5, 0, 0) - 0.1;
    noi->armHomeNetworkTransitionTimer(dm.get());
    noi->nowForTesting = 0;
    ASSERT_TRUE(runUntil([&] { return asked == 1; }));
    EXPECT_TRUE(logContains("NOI Transition Check Timer fired. Triggering NOI Transition Check."));
    EXPECT_TRUE(noi->homeTransitionTimer()->isValid()); // it repeats
}

TEST_F(NOITimerTest, TheDeviceManagerArmsOnItsRouterAndDisarmsOnALinkChange) {
    noi = noi_test::makeNOIManager(7);
    dm->noiManager = noi.get();
    noi->armHomeNetworkTransitionTimer(dm.get());
    ASSERT_TRUE(noi->homeTransitionTimer());
    auto down = prim::dict({{"LINKDOWN_REASON_CODE", 1}});
    __WiFiDeviceManagerLinkEventCallback(dm->device.get(), prim::str("en0").get(), dm.get(), down.get());
    EXPECT_FALSE(noi->homeTransitionTimer());
    // A manager that goes disarms the timer that would call it.
    noi->armHomeNetworkTransitionTimer(dm.get());
    auto timer = noi->homeTransitionTimer();
    dm = nullptr;
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(noi->timerDeviceManager());
}

} // namespace
