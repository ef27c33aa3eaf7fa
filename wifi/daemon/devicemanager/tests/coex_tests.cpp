// The scan throttle setting, the coexistence channel test, the manager's
// Pairlane and ranging slots and the Pairlane service forwards.
#include "devicemanager_support.h"
#include "platform/log/log.h"

namespace dmtest {
namespace {

using SmallOperations = DeviceManagerTest;

TEST_F(SmallOperations, TheScanThrottleIsLoggedOnlyWhenItChanges) {
    WiFiDeviceManagerSetScanThrottle(dm_.get(), 3, 60);
    EXPECT_EQ(dm_->scanThrottleCount, 3);
    EXPECT_EQ(dm_->scanThrottleInterval, 60);
    EXPECT_TRUE(logHas("scan throttle set to 3 over 60.000000 seconds"));
    WiFiLoggingResetBuffer();
    WiFiDeviceManagerSetScanThrottle(dm_.get(), 3, 60);
    EXPECT_FALSE(logHas("scan throttle set to"));
    WiFiDeviceManagerSetScanThrottle(nullptr, 1, 1);
}

TEST_F(SmallOperations, CoexistenceChannelsAreFoundByTheirNumber) {
    EXPECT_FALSE(WiFiDeviceManagerIsChannelCoexBlacklisted(dm_.get(), 6));
    EXPECT_TRUE(logHas("null blacklistedChannels"));
    EXPECT_FALSE(WiFiDeviceManagerIsChannelCoexBlacklisted(nullptr, 6));
    EXPECT_TRUE(logHas("null deviceManager"));
    EXPECT_FALSE(WiFiDeviceManagerIsChannelCoexBlacklisted(dm_.get(), 0));
    EXPECT_TRUE(logHas("invalid channel 0"));

    auto entry = [](int64_t channel) { return prim::dict({{"MWS_Channel_Number", channel}}); };
    WiFiDeviceManagerSetCoexBlacklistedChannels(
        dm_.get(), prim::array({prim::dict({{"other", 1}}), entry(11), entry(36), entry(11), prim::num(6)}).get());
    struct Case {
        uint32_t channel;
        bool blacklisted;
    };
    for (const auto& c : {Case{11, true}, Case{36, true}, Case{6, false}, Case{1, false}})
        EXPECT_EQ(WiFiDeviceManagerIsChannelCoexBlacklisted(dm_.get(), c.channel), c.blacklisted) << c.channel;

    WiFiDeviceManagerSetCoexBlacklistedChannels(dm_.get(), prim::array({}).get());
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(WiFiDeviceManagerIsChannelCoexBlacklisted(dm_.get(), 11));
    EXPECT_EQ(WiFiLoggingCopyBufferText(), "");
}

TEST_F(SmallOperations, ServiceForwardsWithoutAPairlaneInterfaceAnswer3903) {
    auto key = prim::Data::make("svc", 3), value = prim::Data::make("opt", 3);
    const size_t before = systemLogCount("No Pairlane interface found.");
    EXPECT_EQ(WiFiDeviceManagerStartAdvertisingService(dm_.get(), key.get(), value.get()), -3903);
    EXPECT_EQ(WiFiDeviceManagerStopAdvertisingService(dm_.get(), key.get(), value.get()), -3903);
    EXPECT_EQ(WiFiDeviceManagerStartBrowsingForService(dm_.get(), key.get()), -3903);
    EXPECT_EQ(WiFiDeviceManagerStopBrowsingForService(dm_.get(), key.get()), -3903);
    EXPECT_EQ(WiFiDeviceManagerStartResolvingService(dm_.get(), key.get(), value.get()), -3903);
    EXPECT_EQ(WiFiDeviceManagerStopResolvingService(dm_.get(), key.get(), value.get()), -3903);
    EXPECT_TRUE(logHas("No Pairlane interface found."));
    // Each one also in the system log.
    EXPECT_EQ(systemLogCount("No Pairlane interface found."), before + 6);
    EXPECT_EQ(WiFiDeviceManagerStartBrowsingForService(nullptr, key.get()), -3900);
}

TEST_F(SmallOperations, ThePairlaneAndRangingSlotsAreStored) {
    int context = 0;
    auto interfaceFn = [](WiFiDeviceManager*, prim::Value*, prim::Value*, int32_t, void*) {};
    auto rangingFn = [](WiFiDeviceManager*, prim::Value*, void*) {};
    auto eventFn = [] {};
    WiFiDeviceManagerSetPairlaneInterfaceCallback(dm_.get(), interfaceFn, &context);
    WiFiDeviceManagerSetRangingCallback(dm_.get(), rangingFn, &context);
    WiFiDeviceManagerSetPairlaneEventCallback(dm_.get(), eventFn, &context);
    void* stored = nullptr;
    EXPECT_EQ(WiFiDeviceManagerGetCallback<K::PeerLinkEvent>(dm_.get(), &stored),
              static_cast<WiFiDeviceManagerPeerLinkEventCallback>(interfaceFn));
    EXPECT_EQ(stored, &context);
    EXPECT_EQ(WiFiDeviceManagerGetCallback<K::RangingReport>(dm_.get(), &stored),
              static_cast<WiFiDeviceManagerEventCallback>(rangingFn));
    EXPECT_EQ(dm_->pairlaneEventSlot.function, static_cast<void (*)()>(eventFn));
    EXPECT_EQ(dm_->pairlaneEventSlot.context, &context);
}

} // namespace
} // namespace dmtest
