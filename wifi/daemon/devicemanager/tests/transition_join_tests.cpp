// A network transition after its top network is chosen: the gate and its
// codes, the channels of the transition scan, and the move itself over
// the simulated driver.
#include <cstdlib>

#include "devicemanager_support.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/wifi_command_queue.h"

namespace dmtest {
namespace {

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

class TransitionJoinTest : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        store_ = attachLoadedStore(dm_.get());
    }
    void TearDown() override {
        if (dm_) {
            EXPECT_TRUE(loop().runUntil(
                [&] { return WiFiCommandQueueGetCount(device_->commandQueue.get()) == 0; }, 10s));
            dm_->networkStore = nullptr;
        }
        DeviceManagerTest::TearDown();
    }
    // Every condition of the gate met.
    void open() {
        dm_->power = 1;
        dm_->linkUp = true;
        dm_->userInteractionMode = 3;
        dm_->broadcastNetworks = prim::array({known("Known")});
        dm_->transitionAttempts = 0;
        dm_->lastTransitionScanTime = 0;
        dm_->linkUpTime = 0;
    }
    Ref<WiFiNetworkStoreController> store_;
    // One never loaded: the store before the first unlock.
    Ref<WiFiNetworkStoreController> unloaded_ = prim::make<WiFiNetworkStoreController>();
};

// One condition changed from a suitable state: the code recorded (-1: none)
// and the line.
TEST_F(TransitionJoinTest, TheGateRefusesWithTheCodeOfTheFirstFailingCondition) {
    struct Case {
        const char* name;
        std::function<void(WiFiDeviceManager*)> set;
        int32_t code;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"store not ready", [this](WiFiDeviceManager* d) { d->networkStore = unloaded_.get(); }, 0,
         "network store not ready yet"},
        {"no known networks", [](WiFiDeviceManager* d) { d->broadcastNetworks = nullptr; }, 1, "no known networks"},
        {"off", [](WiFiDeviceManager* d) { d->power = 0; }, 2, "wifi is off"},
        {"not associated", [](WiFiDeviceManager* d) { d->linkUp = false; }, 4, "not associated"},
        {"moving", [](WiFiDeviceManager* d) { d->currentNetworkIsMoving = true; }, 17, "on a moving network"},
        {"user's choice", [](WiFiDeviceManager* d) { d->userForced = true; }, 3, "network switched by user"},
        {"display on", [](WiFiDeviceManager* d) { d->userInteractionMode = 1; }, -1, "display is on"},
        {"five attempts", [](WiFiDeviceManager* d) { d->transitionAttempts = 5; }, 6, "already tried enough times"},
        {"dashlink", [](WiFiDeviceManager* d) { d->currentNetworkIsDashlink = true; }, 5, "in dashlink"},
        {"call", [](WiFiDeviceManager* d) { d->callInProgress = true; }, 8, "voip on going"},
        {"media", [](WiFiDeviceManager* d) { d->mediaPlaying = true; }, 9, "media playing"},
        {"real time", [](WiFiDeviceManager* d) { d->pairlaneRealTimeActive = true; }, 10, "Pairlane RealTime is active"},
        {"transition 29 s ago", [](WiFiDeviceManager* d) { d->lastTransitionScanTime = now() - 29; }, 11,
         "timeSinceLastScan 29."},
        {"link up 9 s ago", [](WiFiDeviceManager* d) { d->linkUpTime = now() - 9; }, 18, "timeSinceLinkUp 9."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        dm_->networkStore = store_.get();
        dm_->currentNetworkIsMoving = dm_->userForced = dm_->currentNetworkIsDashlink = false;
        dm_->callInProgress = dm_->mediaPlaying = dm_->pairlaneRealTimeActive = false;
        dm_->metrics.lastTransitionError = -1;
        c.set(dm_.get());
        WiFiLoggingResetBuffer();
        EXPECT_FALSE(__WiFiDeviceManagerIsStateSuitableForNetworkTransition(dm_.get()));
        EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
        EXPECT_EQ(dm_->metrics.lastTransitionError, c.code);
    }
    // Past the spacing and the settling time, and the home preference skips
    // the user's choice and the display.
    open();
    dm_->currentNetworkIsMoving = dm_->userForced = dm_->currentNetworkIsDashlink = false;
    dm_->callInProgress = dm_->mediaPlaying = dm_->pairlaneRealTimeActive = false;
    dm_->lastTransitionScanTime = now() - 31;
    dm_->linkUpTime = now() - 11;
    EXPECT_TRUE(__WiFiDeviceManagerIsStateSuitableForNetworkTransition(dm_.get()));
    dm_->preferAutoJoinHomeNetwork = true;
    dm_->userForced = true;
    dm_->userInteractionMode = 1;
    EXPECT_TRUE(__WiFiDeviceManagerIsStateSuitableForNetworkTransition(dm_.get()));
    EXPECT_FALSE(__WiFiDeviceManagerIsStateSuitableForNetworkTransition(nullptr));
}

TEST_F(TransitionJoinTest, WithoutAssociationOrChannelsNoScanStarts) {
    openAndSchedule();
    open();
    auto top = known("CoffeeShop", prim::dict({{"CHANNEL", 6}}));
    __WiFiDeviceManagerTransitionToNetwork(dm_.get(), top.get());
    EXPECT_EQ(dm_->metrics.lastTransitionError, 4) << "not associated";
    EXPECT_EQ(dm_->transitionScanCount, 0);
    __WiFiDeviceManagerTransitionToNetwork(dm_.get(), nullptr);
    EXPECT_TRUE(logHas("invalid input"));
}

// Joined to one network: the same network is no transition; a network
// without any channel is not scanned; the known BSSs give two channels.
TEST_F(TransitionJoinTest, TheTransitionScanCoversTwoKnownChannelsOfTheTopNetwork) {
    openAndSchedule();
    ASSERT_TRUE(joined("HomeNet", "correct horse battery"));
    open();
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm_.get(), en0_.get()));
    ASSERT_TRUE(current);
    __WiFiDeviceManagerTransitionToNetwork(dm_.get(), current.get());
    EXPECT_TRUE(logHas("no need for transition..."));
    EXPECT_EQ(dm_->transitionAttempts, 6);
    EXPECT_EQ(dm_->metrics.lastTransitionError, 13);
    EXPECT_FALSE(__WiFiDeviceManagerIsStateSuitableForNetworkTransition(dm_.get()));
    EXPECT_EQ(dm_->metrics.lastTransitionError, 6);

    open();
    dm_->metrics.lastTransitionError = -1;
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerTransitionToNetwork(dm_.get(), known("Nowhere").get());
    EXPECT_TRUE(logHas("no mru channels found"));
    EXPECT_EQ(dm_->metrics.lastTransitionError, -1);
    EXPECT_EQ(dm_->transitionScanCount, 0);

    auto bss = prim::array({prim::dict({{"BSSID", "00:1a:2b:00:00:01"}, {"CHANNEL", 1}, {"CHANNEL_FLAGS", 8}}),
                            prim::dict({{"BSSID", "00:1a:2b:00:00:11"}, {"CHANNEL", 6}, {"CHANNEL_FLAGS", 8}}),
                            prim::dict({{"BSSID", "00:1a:2b:00:00:21"}, {"CHANNEL", 6}, {"CHANNEL_FLAGS", 8}}),
                            prim::dict({{"BSSID", "00:1a:2b:00:00:31"}, {"CHANNEL", 11}, {"CHANNEL_FLAGS", 8}})});
    auto top = known("Elsewhere", prim::dict({{"networkKnownBSSListKey", bss}}));
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerTransitionToNetwork(dm_.get(), top.get());
    EXPECT_TRUE(logHas("channel count 3")) << WiFiLoggingCopyBufferText();
    EXPECT_TRUE(logHas("mru channels: (11, 6)"));
    EXPECT_EQ(dm_->transitionScanCount, 1);
    ASSERT_TRUE(dm_->metrics.transitionChannels);
    EXPECT_EQ(dm_->metrics.transitionChannels->size(), 2u);
    EXPECT_EQ(dm_->transitionTarget.get(), top.get());
    // Not among the results: code 15.
    ASSERT_TRUE(loop().runUntil([&] { return logHas("did not find the top network"); }, 10s));
    EXPECT_EQ(dm_->metrics.lastTransitionError, 15);
}

// What a transition scan saw counts for the session's scanned networks and
// the known ones among them.
TEST_F(TransitionJoinTest, TheTransitionScansResultsCountForTheSession) {
    dm_->broadcastNetworks = prim::array({known("Known")});
    dm_->sessionSSIDs.scannedSSIDsThisSession = prim::array({});
    dm_->sessionSSIDs.knownSSIDsScannedThisSession = prim::array({});
    auto* context = static_cast<void**>(std::calloc(3, sizeof(void*))); // the completion frees it
    ASSERT_TRUE(context);
    context[0] = dm_.get();
    auto results = prim::array({known("Known"), known("Other")});
    __WiFiDeviceManagerNetworkTransitionScanCallback(device_.get(), en0_.get(), results.get(), 0, context);
    EXPECT_EQ(dm_->sessionSSIDs.scannedSSIDsThisSession->size(), 2u);
    ASSERT_EQ(dm_->sessionSSIDs.knownSSIDsScannedThisSession->size(), 1u);
    EXPECT_TRUE(dm_->sessionSSIDs.knownSSIDsScannedThisSession->at(0)->isEqual(*prim::str("Known")));
}

TEST_F(TransitionJoinTest, TheTopNetworkFoundIsJoinedWithAutoJoinOffMeanwhile) {
    openAndSchedule();
    ASSERT_TRUE(joined("HomeNet", "correct horse battery"));
    // The store's top network is a known network as it was last seen.
    auto top = scanned("CoffeeShop");
    ASSERT_TRUE(top);
    open();
    dm_->autoJoinEnabled = true;
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerTransitionToNetwork(dm_.get(), top.get());
    EXPECT_TRUE(logHas("mru channels: (6)"));
    ASSERT_TRUE(loop().runUntil([&] { return logHas("found the top network to match scanned network CoffeeShop"); },
                                10s))
        << WiFiLoggingCopyBufferText();
    EXPECT_EQ(dm_->transitionAttempts, 1);
    EXPECT_NE(dm_->lastTransitionScanTime, 0);
    EXPECT_FALSE(dm_->autoJoinEnabled) << "auto-join waits for the transition association";
    ASSERT_TRUE(loop().runUntil(
        [&] { return logHas("__WiFiDeviceManagerNetworkTransitionAssociationCallback: network CoffeeShop, error 0"); },
        15s))
        << WiFiLoggingCopyBufferText();
    EXPECT_EQ(dm_->metrics.transitionState, 0);
    EXPECT_TRUE(dm_->autoJoinEnabled);
    EXPECT_TRUE(loop().runUntil(
        [&] {
            auto now = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm_.get(), en0_.get()));
            return now && WiFiNetworkGetSSID(now.get())->value() == "CoffeeShop";
        },
        10s))
        << driverStatus();
    // Right after it, the next check refuses with the spacing.
    ASSERT_TRUE(loop().runUntil([&] { return dm_->linkUp; }, 5s));
    EXPECT_FALSE(__WiFiDeviceManagerIsStateSuitableForNetworkTransition(dm_.get()));
    EXPECT_EQ(dm_->metrics.lastTransitionError, 11);
    dm_->autoJoinEnabled = false;
}

// Playback over starts an attempt with trigger 2, except on a device that
// prefers its home network; playback only marks the state.
TEST_F(TransitionJoinTest, TheEndOfPlaybackStartsAnAttemptUnlessTheHomeNetworkIsPreferred) {
    struct Case {
        bool playing, preferHome, attempt;
    } cases[] = {{true, false, false}, {false, true, false}, {false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.playing ? "playing" : "stopped") + (c.preferHome ? ", home preferred" : ""));
        dm_->metrics.transitionTriggers = 0;
        dm_->preferAutoJoinHomeNetwork = c.preferHome;
        dm_->mediaPlaying = !c.playing;
        __WiFiDeviceManagerApplyPlaybackState(dm_.get(), c.playing);
        EXPECT_EQ(dm_->mediaPlaying, c.playing);
        EXPECT_EQ((dm_->metrics.transitionTriggers & (1u << 2)) != 0, c.attempt);
    }
}

TEST_F(TransitionJoinTest, TheEndOfRealTimeModeStartsAnAttempt) {
    __WiFiDeviceManagerPairlaneRealTimeModeEventCallback(device_.get(), true, dm_.get());
    EXPECT_TRUE(logHas("PairlaneRealTime: Before 0, Now 1"));
    EXPECT_TRUE(dm_->pairlaneRealTimeActive);
    EXPECT_FALSE(dm_->metrics.transitionTriggers & (1u << 3));
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerPairlaneRealTimeModeEventCallback(device_.get(), true, dm_.get());
    EXPECT_FALSE(logHas("PairlaneRealTime"));
    __WiFiDeviceManagerPairlaneRealTimeModeEventCallback(device_.get(), false, dm_.get());
    EXPECT_FALSE(dm_->pairlaneRealTimeActive);
    EXPECT_TRUE(dm_->metrics.transitionTriggers & (1u << 3));
    __WiFiDeviceManagerPairlaneRealTimeModeEventCallback(device_.get(), false, nullptr);
    EXPECT_TRUE(logHas("NULL Device Manager !"));
}

} // namespace
} // namespace dmtest
