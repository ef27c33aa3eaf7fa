// What a scheduled device manager keeps up: creation's failures and the
// sharing key, the sharing state, the call state, the now-playing state of
// an associated interface, and its timers on the run loop.
#include "platform/dialerhook/dialerhook.h"
#include "platform/nowplaying/nowplaying.h"
#include "wifi/daemon/context/tests/noi_support.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/tethershare/tethershare.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Ref;
using DeviceManagerLifeCycleTest = DeviceManagerTest;

TEST_F(DeviceManagerLifeCycleTest, CreationFailsWithoutLocationServicesAndGoesOnWithoutSharingService) {
    WiFiLocationManagerSetUnavailableForTesting(true);
    EXPECT_FALSE(WiFiDeviceManagerCreate(nullptr, device_.get()));
    EXPECT_TRUE(logHas("WiFiDeviceManagerCreate: failed to create wifi location manager"));
    WiFiLocationManagerSetUnavailableForTesting(false);

    // No sharing daemon runs here.
    auto second = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device_.get()));
    ASSERT_TRUE(second);
    EXPECT_TRUE(logHas("Failed to attach to THQ Session with error"));
    EXPECT_FALSE(second->thqServiceOn);
    ASSERT_TRUE(second->thqDefaultChannels);
    EXPECT_EQ(second->thqDefaultChannels->description(), prim::array({1, 6, 11})->description());
    EXPECT_TRUE(second->uuidString);
    EXPECT_EQ(WiFiDeviceManagerCopyNetworks(second.get()), nullptr);
}

using DeviceManagerSharingTest = SharingDeviceManagerTest;

TEST_F(DeviceManagerSharingTest, CreationReadsTheSharingKeyAndKeepsNoClient) {
    ASSERT_TRUE(__WiFiDeviceManagerGetTHQDynamicStoreKey());
    EXPECT_EQ(__WiFiDeviceManagerGetTHQDynamicStoreKey()->value(), "com.corvex.TetherShare");
    EXPECT_FALSE(dm_->thqSession);
    EXPECT_FALSE(logHas("Failed to attach to THQ Session"));
}

TEST_F(DeviceManagerSharingTest, AReleasedManagerDetachesTheClientItStillHolds) {
    ASSERT_EQ(_THQAttach(&dm_->thqSession), 0);
    ASSERT_EQ(_THQSetHostCount(dm_->thqSession, 2, 2), 0);
    EXPECT_EQ(hostsAtService(), 2u);
    dm_ = nullptr;
    // The daemon forgets a client and its hosts when it is destroyed.
    EXPECT_EQ(hostsAtService(), 0u);
}

TEST_F(DeviceManagerSharingTest, SharingStateFollowsTheKeyWhileScheduled) {
    openAndSchedule();
    ASSERT_TRUE(__WiFiDeviceManagerGetTHQDynamicStoreKey());
    const std::string key = __WiFiDeviceManagerGetTHQDynamicStoreKey()->value();
    auto store = netstate::Session::create("devicemanager-lifecycle-tests");
    struct Case {
        prim::ValueArg value;
        bool on;
    } cases[] = {{prim::dict({{"State", 1023}}), true},
                 {prim::dict({{"State", 1022}}), false},
                 {prim::dict({{"State", 1023}}), true},
                 {prim::dict({{"State", "1023"}}), false}, // wrong type: off, nothing else
                 {prim::array({1023}), false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(store->setValue(key, c.value).ok());
        EXPECT_TRUE(loop().runUntil([&] { return dm_->thqServiceOn == c.on; }, 5s)) << c.on;
    }
}

TEST_F(DeviceManagerLifeCycleTest, CallStateComesBackOnTheManagersLoop) {
    dialerhook::dialer::reset();
    auto* calls = WiFiCallService::sharedInstance();
    ASSERT_TRUE(loop().runUntil([&] { return calls->getCurrentCallState() == kWiFiCallStateNone; }, 5s));
    openAndSchedule();
    const auto call = dialerhook::dialer::startCall();
    ASSERT_TRUE(loop().runUntil([&] { return dm_->callInProgress; }, 5s));
    dialerhook::dialer::endCall(call);
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->callInProgress; }, 5s));
    EXPECT_TRUE(logHas("call state changed to 1"));
    // The end of the call is a network-transition moment (trigger 5).
    EXPECT_TRUE(dm_->metrics.transitionTriggers & (1u << 5));

    // Gone before the answer: the block finds no manager.
    const auto late = dialerhook::dialer::startCall();
    dm_ = nullptr;
    loop().runUntil([] { return false; }, 200ms);
    dialerhook::dialer::endCall(late);
    calls->serialCallServiceActivityDispatchQ()->sync([] {});
    dialerhook::dialer::reset();
}

TEST_F(DeviceManagerLifeCycleTest, AssociatedAtSchedulingWatchesThePlaybackState) {
    openAndSchedule();
    auto network = scanned("HomeNet");
    ASSERT_TRUE(network);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("correct horse battery").get()));
    ASSERT_EQ(join(network).error, 0);
    WiFiDeviceManagerUnscheduleFromRunLoop(dm_.get(), &loop(), mode_.get());
    ASSERT_EQ(dm_->runLoop, nullptr);
    WiFiLoggingResetBuffer();
    WiFiDeviceManagerScheduleWithRunLoop(dm_.get(), &loop(), mode_.get());
    EXPECT_TRUE(logHas("associated to HomeNet, isDashlink 0"));
    EXPECT_TRUE(dm_->linkUp);
    EXPECT_NE(dm_->nowPlayingObserver, 0);
    ASSERT_TRUE(nowplaying::setPlaybackState(nowplaying::PlaybackState::Playing));
    EXPECT_TRUE(loop().runUntil([&] { return dm_->mediaPlaying; }, 5s));
    ASSERT_TRUE(nowplaying::setPlaybackState(nowplaying::PlaybackState::Paused));
    EXPECT_TRUE(loop().runUntil([&] { return !dm_->mediaPlaying; }, 5s));
}

// A network the store calls moving (a train's) is not watched for media, at
// link-up nor when scheduling finds the link up.
TEST_F(DeviceManagerLifeCycleTest, AMovingNetworkIsNotWatchedForPlayback) {
    auto store = attachLoadedStore(dm_.get());
    storeNetworks(store.get(), {{"HomeNet", 0, 0, 2, 0, true}});
    openAndSchedule();
    joined("HomeNet", "correct horse battery");
    EXPECT_TRUE(dm_->currentNetworkIsMoving);
    EXPECT_EQ(dm_->nowPlayingObserver, 0);
    WiFiDeviceManagerUnscheduleFromRunLoop(dm_.get(), &loop(), mode_.get());
    dm_->currentNetworkIsMoving = false;
    WiFiDeviceManagerScheduleWithRunLoop(dm_.get(), &loop(), mode_.get());
    EXPECT_TRUE(dm_->currentNetworkIsMoving);
    EXPECT_EQ(dm_->nowPlayingObserver, 0);
    dm_->networkStore = nullptr;
}

TEST_F(DeviceManagerLifeCycleTest, TimersFireOnlyWhileScheduled) {
    openAndSchedule();
    // Six times the timer's delay shows a timer that fires while unscheduled.
    constexpr double delay = 0.02;
    dm_->inCriticalPhase = true;
    WiFiDeviceArmTimer(dm_->fastLinkSetupPhaseTimer, delay);
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->inCriticalPhase; }, 5s));

    dm_->autoJoinDeferralReasons = 0x2;
    WiFiDeviceManagerUnscheduleFromRunLoop(dm_.get(), &loop(), mode_.get());
    WiFiDeviceArmTimer(dm_->autoJoinDeferralTimer, delay);
    loop().runUntil([] { return false; }, std::chrono::milliseconds(int(6 * delay * 1000)));
    EXPECT_EQ(dm_->autoJoinDeferralReasons, 0x2u);
    WiFiDeviceManagerScheduleWithRunLoop(dm_.get(), &loop(), mode_.get());
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinDeferralReasons == 0; }, 5s));
    EXPECT_EQ(dm_->autoJoinTrigger, 12u);
}

TEST_F(DeviceManagerLifeCycleTest, EnablingStartsAutoJoinAndDisassociationWithoutSlotsPostsNothing) {
    auto noi = noi_test::makeNOIManager(1); // a class that tracks networks of interest
    ASSERT_TRUE(noi);
    noi_test::SlotRestore keep(dm_->noiManager);
    dm_->noiManager = noi.get();
    openAndSchedule();
    WiFiDeviceManagerEnable(dm_.get());
    EXPECT_TRUE(dm_->autoJoinEnabled);
    EXPECT_TRUE(logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 0, reset 2"));
    EXPECT_EQ(WiFiDeviceManagerGetAutoJoinState(dm_.get()), 0);
    WiFiDeviceManagerDisassociate(dm_.get(), device_.get(), 7);
    EXPECT_EQ(device_->lastDisassociationReason, 7);
    EXPECT_TRUE(noi->isTracking());
}

} // namespace
