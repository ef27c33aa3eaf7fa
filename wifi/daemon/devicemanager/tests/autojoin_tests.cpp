// The auto-join entry: its gates and their statuses, the candidate filter,
// ask-to-join, the scan throttle and the retry schedule; and the power
// budget's admission of auto-join.
#include "platform/thermalbudget/thermalbudget.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using K = WiFiDeviceManagerCallbackKind;

Ref<Array> retryTable(std::initializer_list<double> values) {
    auto a = Array::make();
    for (double v : values) a->append(v);
    return a;
}
const auto kActive = {1.0, 1.0, 1.0, 1.0, 1.0, 5.0, 5.0, 10.0, 10.0, 10.0, 10.0,
                      10.0, 30.0, 30.0, 60.0, 60.0, 120.0, 120.0, 240.0, 240.0, 480.0, 0.0};


class DeviceManagerAutoJoinTest : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        collectAutoJoinStatuses(dm_.get(), &statuses_);
    }
    void TearDown() override {
        thermalbudget::removeService();
        DeviceManagerTest::TearDown();
    }
    // Open, powered, auto-join and the user's switch on: every gate open.
    void ready() {
        openAndSchedule();
        WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
        dm_->autoJoinEnabled = true;
        dm_->joinMode = 3; // no ask-to-join
        // The switch starts an attempt; it scans and ends by itself.
        idle();
        statuses_.clear();
        WiFiLoggingResetBuffer();
    }
    void idle() { ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s)); }
    std::vector<std::string> statuses_;
};

TEST_F(DeviceManagerAutoJoinTest, ResetsRepositionTheRetrySchedule) {
    struct Case {
        const char* name;
        int32_t kind;
        int64_t index;
        double last;
        int64_t throttle;
        int64_t wantIndex;
        double wantLast;
        uint32_t wantQuickAtLeast;
    } cases[] = {
        {"moderate, no throttle: back to the 5 s entries", 1, 12, 30, 0, 6, 5, 1},
        {"moderate with a throttle: stays", 1, 12, 30, 3, 12, 30, 2},
        {"full", 2, 12, 30, 0, 0, 0, 0},
        {"moderate from the start", 1, 0, 30, 0, 0, 0, 0},
        {"index past the end is clamped", 0, 40, 480, 0, 20, 480, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiDeviceManagerSetRetryIntervals(dm_.get(), retryTable(kActive).get(), 0);
        dm_->retryIndex = c.index;
        dm_->lastRetryInterval = c.last;
        dm_->quickRetry = 0;
        dm_->scanThrottleCount = c.throttle;
        dm_->lastFullScanTime = 99;
        __WiFiDeviceManagerResetRetryIntervals(dm_.get(), c.kind);
        EXPECT_EQ(dm_->retryIndex, c.wantIndex);
        EXPECT_EQ(dm_->lastRetryInterval, c.wantLast);
        EXPECT_GE(dm_->quickRetry, c.wantQuickAtLeast);
        if (c.wantQuickAtLeast == 0) EXPECT_EQ(dm_->quickRetry, 0u);
        EXPECT_EQ(dm_->lastFullScanTime, c.kind == 2 ? 0 : 99);
        EXPECT_EQ(dm_->lastRetryResetType, c.kind);
    }
    // A pending retry ends: Idle, the timer ten years away.
    dm_->autoJoinState = kWiFiAutoJoinStateWaitingForRetry;
    WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, 5);
    __WiFiDeviceManagerResetRetryIntervals(dm_.get(), 1);
    EXPECT_EQ(dm_->autoJoinState, 0);
    EXPECT_GT(dm_->autoJoinRetryTimer->nextFireTime(), runloop::Clock::now() + std::chrono::hours(24 * 365));

    // Taking the list away only lets it go: the pending retry, the place in
    // the schedule and the mode stay.
    dm_->retryIndex = 7;
    dm_->lastRetryInterval = 10;
    dm_->autoJoinState = kWiFiAutoJoinStateWaitingForRetry;
    WiFiDeviceManagerSetRetryIntervals(dm_.get(), nullptr, 2);
    EXPECT_FALSE(dm_->retryIntervals);
    EXPECT_EQ(dm_->retryIndex, 7);
    EXPECT_EQ(dm_->lastRetryInterval, 10);
    EXPECT_EQ(dm_->retrySchedule, 0);
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinStateWaitingForRetry);
    dm_->autoJoinState = 0;
}

TEST_F(DeviceManagerAutoJoinTest, GatesStopTheAttemptWithTheirStatus) {
    ready();
    struct Case {
        const char* name;
        std::function<void(WiFiDeviceManager*)> set;
        const char* line;
        const char* status; // null: none after "Began"
    } cases[] = {
        {"auto-join off", [](WiFiDeviceManager* d) { d->autoJoinEnabled = false; },
         "canceled because auto join is disabled.", "autoJoinNotEnabled"},
        {"user switch off", [](WiFiDeviceManager* d) { d->userAutoJoinState = 0; },
         "canceled because user auto join is disabled.", "autoJoinNotEnabled"},
        {"not powered", [](WiFiDeviceManager* d) { d->power = 0; }, "canceled because device is not powered.",
         "autoJoinNotEnabled"},
        {"tethering", [](WiFiDeviceManager* d) { d->disassociationDisabled = true; },
         "canceled because WiFi tethering is enabled.", "autoJoinNotPermitted"},
        {"Wi-Fi Direct", [](WiFiDeviceManager* d) { d->wifiDirectState = 1; },
         "canceled because WiFi Direct Mode is enabled.", "autoJoinNotPermitted"},
        {"busy scanning 2.4 GHz", [](WiFiDeviceManager* d) { d->autoJoinState = 2; },
         "canceled because auto join state is Scanning 2Ghz Channels.", nullptr},
        {"one sharing client on Bluetooth", [](WiFiDeviceManager* d) { d->thqBtClients = 1; },
         "THQ is enabled. THQ client count: wifi=0 bt=1", "autoJoinNotPermitted"},
        {"Bluetooth SCO", [](WiFiDeviceManager* d) { d->bluetoothState = 102, d->bluetoothFlags = 1; },
         "canceled because BT SCO is enabled", "autoJoinNotPermitted"},
        {"deferral", [](WiFiDeviceManager* d) { d->autoJoinDeferralReasons = 1; },
         "Auto-join deferral is active, will not continue auto-join", "autoJoinNotPermitted"},
        {"thermal", [](WiFiDeviceManager* d) { d->thermalIndex = 0; },
         "thermal index (0) is below disabled threshold (0).", "autoJoinNotPermitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        statuses_.clear();
        WiFiLoggingResetBuffer();
        c.set(dm_.get());
        __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
        EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
        std::vector<std::string> want{"kWiFiAutoJoinStatusBegan"};
        if (c.status) want.push_back(c.status);
        EXPECT_EQ(statuses_, want);
        EXPECT_FALSE(logHas("__WiFiDeviceManagerStateMachineRun"));
        // Back to every gate open.
        dm_->autoJoinEnabled = true, dm_->userAutoJoinState = 1, dm_->power = 1, dm_->disassociationDisabled = false;
        dm_->wifiDirectState = 0, dm_->autoJoinState = 0, dm_->thqBtClients = 0, dm_->bluetoothState = 0;
        dm_->autoJoinDeferralReasons = 0, dm_->thermalIndex = 100;
    }
    EXPECT_TRUE(dm_->forceFullScan);
    // The user's switch does not stop an in-car fast link set-up.
    dm_->userAutoJoinState = 0;
    dm_->inCriticalPhase = true;
    __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
    EXPECT_TRUE(logHas("User auto join preference bypassed because device is in fast-link setup phase/dashlink"));
    EXPECT_TRUE(logHas("__WiFiDeviceManagerStateMachineRun"));
    // The attempt's scan completes into its manager (and frees its context).
    EXPECT_TRUE(loop().runUntil([&] { return dm_->autoJoinState < 2 || dm_->autoJoinState > 11; }, 20s));
}

TEST_F(DeviceManagerAutoJoinTest, CandidatesAreLoggedFiveAtMostAndAskToJoinOnlyWithoutThem) {
    ready();
    auto list = Array::make();
    for (int i = 0; i < 5; ++i)
        list->append(known("Net" + std::to_string(i), prim::dict({{"lastJoined", prim::Date::make(100.0 + i)}})));
    list->append(known("", prim::dict({{"BSSID", "00:1a:2b:00:00:99"}, {"lastJoined", prim::Date::make(200.0)}})));
    WiFiDeviceManagerSetNetworks(dm_.get(), list.get());
    idle(); // new networks start an attempt of their own
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
    EXPECT_TRUE(logHas("AJScan: Filtered networks - 00:1a:2b:00:00:99 Net4 Net3 Net2 Net1  ..."))
        << WiFiLoggingCopyBufferText();
    EXPECT_EQ(dm_->autoJoinCandidates->size(), 6u);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerStateMachineRun"));
    idle();

    // Nothing suitable: ask-to-join only in join mode 0.
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({known("Off", prim::dict({{"enabled", false}}))}).get());
    idle();
    for (int32_t mode : {3, 0}) {
        SCOPED_TRACE(mode);
        dm_->joinMode = mode;
        statuses_.clear();
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
        EXPECT_EQ(logHas("No desired known networks and ATJ is enabled, dispatch ATJ"), mode == 0);
        EXPECT_EQ(logHas("__WiFiDeviceManagerStateMachineRun"), mode != 0);
        // No prompt can be made here (no prompt slot); the ask still ends waiting.
        EXPECT_EQ(statuses_.back(), mode == 0 ? "autoJoinWaiting" : "kWiFiAutoJoinStatusBegan");
        idle();
    }
}

// The one-shot join mode starts its ask-to-join attempt at once and leaves
// the kept mode alone.
TEST_F(DeviceManagerAutoJoinTest, TheOneShotJoinModeStartsAnAttemptAtOnce) {
    ready();
    WiFiDeviceManagerSetJoinMode(dm_.get(), 5);
    EXPECT_TRUE(logHas("Enabling one-shot ATJ"));
    EXPECT_TRUE(logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 1, reset 2"));
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.front(), "kWiFiAutoJoinStatusBegan");
    EXPECT_EQ(dm_->joinMode, 3);
    idle();
}

TEST_F(DeviceManagerAutoJoinTest, ScanThrottleSchedulesTheNextRetryInstead) {
    ready();
    WiFiDeviceManagerSetRetryIntervals(dm_.get(), retryTable(kActive).get(), 0);
    const double now = prim::Date::now()->secondsSinceReferenceDate();
    WiFiDeviceManagerSetScanThrottle(dm_.get(), 2, 60);
    dm_->scanThrottleAttempts = prim::array({now - 50, now - 10, now + 100});
    __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
    EXPECT_TRUE(logHas("scan throttle exceeded: there have been 2 attempts in the past 60.000000 seconds"));
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinStateWaitingForRetry);
    EXPECT_EQ(dm_->scanThrottleAttempts->size(), 2u) << "the attempt in the future is dropped";
    EXPECT_FALSE(logHas("__WiFiDeviceManagerStateMachineRun"));

    // One-shot ask-to-join does not consult the throttle.
    dm_->autoJoinState = 0;
    dm_->oneShotAskToJoin = true;
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
    EXPECT_FALSE(logHas("scan throttle exceeded"));
}

TEST_F(DeviceManagerAutoJoinTest, AssociatedInterfaceIsNotJoinedAgain) {
    ready();
    auto network = scanned("CoffeeShop");
    ASSERT_TRUE(network);
    ASSERT_EQ(join(network).error, 0);
    statuses_.clear();
    __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
    EXPECT_EQ(statuses_, (std::vector<std::string>{"kWiFiAutoJoinStatusBegan", "autoJoinAlreadyAssoicated"}));
    EXPECT_TRUE(logHas("Already connected to CoffeeShop."));
}

TEST_F(DeviceManagerAutoJoinTest, WithoutBudgetServiceEnablingStartsAutoJoinAtOnce) {
    openAndSchedule();
    EXPECT_FALSE(dm_->voltraClient);
    EXPECT_TRUE(logHas("No Voltra support."));
    WiFiDeviceManagerEnable(dm_.get());
    EXPECT_TRUE(logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 0, reset 2"));
    EXPECT_TRUE(WiFiDeviceManagerIsVoltraResourceAvailable(dm_.get(), 7));
}

TEST_F(DeviceManagerAutoJoinTest, BudgetAdmitsAutoJoinOnceAndWithdrawingItLeavesTheNetwork) {
    ASSERT_TRUE(thermalbudget::configureService(100));
    openAndSchedule();
    ASSERT_TRUE(dm_->voltraClient);
    EXPECT_TRUE(logHas("Voltra: session created"));
    WiFiDeviceManagerEnable(dm_.get());
    WiFiDeviceManagerEnable(dm_.get());
    EXPECT_TRUE(logHas("Voltra resource request for AutoJoin added. Pending=1."));
    EXPECT_FALSE(logHas("Pending=2"));
    ASSERT_TRUE(loop().runUntil([&] { return dm_->voltraAdmitted != 0; }, 5s));
    EXPECT_TRUE(dm_->voltraPendingRequests.empty());
    EXPECT_TRUE(logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 9, reset 2"));
    EXPECT_FALSE(WiFiDeviceManagerIsVoltraResourceAvailable(dm_.get(), 2));
    EXPECT_TRUE(logHas("unknown resource type Unknown"));

    auto network = scanned("CoffeeShop");
    ASSERT_TRUE(network);
    ASSERT_EQ(join(network).error, 0);
    // Switching auto-join off while joined keeps the resource.
    const uint64_t stopped = dm_->voltraClient->activitiesStopped();
    WiFiDeviceManagerDisable(dm_.get());
    EXPECT_TRUE(logHas("Voltra attached - still connected to CoffeeShop."));
    EXPECT_EQ(dm_->voltraClient->activitiesStopped(), stopped);
    WiFiDeviceManagerEnable(dm_.get());
    ASSERT_TRUE(loop().runUntil([&] { return dm_->voltraPendingRequests.empty(); }, 5s));

    // The budget goes away: the link is left with reason 12.
    ASSERT_TRUE(thermalbudget::postWiFiBudget(0));
    ASSERT_TRUE(loop().runUntil([&] { return dm_->voltraAvailability == 0; }, 5s));
    EXPECT_EQ(dm_->voltraAdmitted, 0u);
    EXPECT_EQ(device_->lastDisassociationReason, 12);
    EXPECT_TRUE(loop().runUntil([] { return driverStatus().find("idle") != std::string::npos; }, 10s));
}

TEST_F(DeviceManagerAutoJoinTest, RefusedBudgetKeepsAutoJoinFromStarting) {
    ASSERT_TRUE(thermalbudget::configureService(50));
    ready();
    ASSERT_TRUE(dm_->voltraClient);
    dm_->autoJoinEnabled = false;
    WiFiDeviceManagerEnable(dm_.get());
    ASSERT_TRUE(loop().runUntil([&] { return dm_->voltraPendingRequests.empty(); }, 5s));
    EXPECT_EQ(dm_->voltraAdmitted, 0u);
    statuses_.clear();
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
    EXPECT_TRUE(logHas("Auto association attempt canceled because Voltra resource is not available."));
    EXPECT_EQ(statuses_, (std::vector<std::string>{"kWiFiAutoJoinStatusBegan", "autoJoinNotPermitted"}));
}

} // namespace
