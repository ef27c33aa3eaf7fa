// Sleep and wake, the lock state, the no-networks soft error and the roam
// and chip reset the soft-error service orders.
#include <chrono>

#include "devicemanager_support.h"

namespace dmtest {
namespace {

struct SoftErrors {
    std::vector<int32_t> events;
};
void onSoftError(WiFiDeviceManager*, int32_t event, prim::Value*, void* context) {
    static_cast<SoftErrors*>(context)->events.push_back(event);
}

size_t occurrences(const std::string& text) {
    const std::string log = WiFiLoggingCopyBufferText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Seconds until the timer fires.
double firesIn(const runloop::TimerPtr& timer) {
    return std::chrono::duration<double>(timer->nextFireTime() - runloop::Clock::now()).count();
}

using Mitigations = DeviceManagerTest;

TEST_F(Mitigations, SleepEndsADeferralThatOnlyWaitedForBitZero) {
    struct Case {
        uint32_t reasons;
        uint32_t left;
        bool parked;
        bool attempt;
    };
    const Case cases[] = {
        {1, 0, true, true},
        {3, 2, false, false},
        {0, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reasons);
        dm_->autoJoinDeferralReasons = c.reasons;
        dm_->autoJoinTrigger = 0;
        WiFiDeviceArmTimer(dm_->autoJoinDeferralTimer, 100);
        WiFiLoggingResetBuffer();
        EXPECT_EQ(WiFiDeviceManagerSetSystemWakeState(dm_.get(), false, nullptr), 0);
        EXPECT_EQ(dm_->autoJoinDeferralReasons, c.left);
        if (c.parked) {
            EXPECT_GT(firesIn(dm_->autoJoinDeferralTimer), 300000000.0);
            EXPECT_TRUE(logHas("Auto-join deferral canceled."));
        } else {
            EXPECT_LT(firesIn(dm_->autoJoinDeferralTimer), 101.0);
            EXPECT_FALSE(logHas("Auto-join deferral canceled."));
        }
        EXPECT_EQ(logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 12, reset 2"), c.attempt);
        EXPECT_EQ(dm_->autoJoinTrigger, c.attempt ? 12u : 0u);
        EXPECT_FALSE(dm_->lqaManager->systemPowerOn);
        dm_->lqaManager->systemPowerOn = true;
    }
    EXPECT_EQ(WiFiDeviceManagerSetSystemWakeState(nullptr, false, nullptr), -3900);
}

TEST_F(Mitigations, SleepTearsDownOnlyTheHostedPairlaneNetworks) {
    auto role = [](const char* ssid, std::optional<int> networkRole) {
        auto extra = Dictionary::make();
        if (networkRole) extra->set("networkRole", *networkRole);
        return known(ssid, extra);
    };
    dm_->startedNetworks = prim::array({role("Tether", 1), role("Pairlane", 4), role("NoRole", std::nullopt)});
    dm_->hostingPairlaneSession = 2;
    EXPECT_EQ(WiFiDeviceManagerSetSystemWakeState(dm_.get(), false, nullptr), 0);
    EXPECT_TRUE(logHas("system is going to sleep. Tearing down hosted Pairlane session."));
    EXPECT_EQ(dm_->hostingPairlaneSession, 0u);
    EXPECT_EQ(occurrences("hosted Pairlane session is down"), 1u);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerHostedPairlaneSessionTearDownApplier: null roleRef."));

    // Not hosting: started networks are left alone. The link-quality
    // manager answers a state it already has with -3900.
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerSetSystemWakeState(dm_.get(), false, nullptr), -3900);
    EXPECT_FALSE(logHas("Tearing down hosted Pairlane session"));

    // Waking: only a missing reason is logged; the link-quality manager hears.
    EXPECT_EQ(WiFiDeviceManagerSetSystemWakeState(dm_.get(), true, prim::str("AutoUnlock").get()), 0);
    EXPECT_FALSE(logHas("null wakeReason."));
    EXPECT_TRUE(dm_->lqaManager->systemPowerOn);
    EXPECT_EQ(WiFiDeviceManagerSetSystemWakeState(dm_.get(), true, nullptr), -3900);
    EXPECT_TRUE(logHas("WiFiLQAMgrSetSystemWakeState, systemPowerOn was set to 1"));
    EXPECT_TRUE(logHas("__WiFiDeviceManagerSystemWokenForAutoUnlock: null wakeReason."));
}

TEST_F(Mitigations, TheLockStateSetsMimoPowerSaveOnlyWhileTheRadioIsOn) {
    auto radioMode = [] {
        auto params = prim::cast<Dictionary>(deviceports::matchingService(deviceports::Matching::byBSDName("en0"))
                                                 .property("IO80211InterfaceMIMOPowerSaveParams"));
        return params ? params->getBool("IO80211InterfaceRadioMODE") : std::nullopt;
    };
    openAndSchedule();
    struct Case {
        const char* name;
        Ref<prim::Value> lockState;
        bool radioMode;
    };
    const Case cases[] = {
        {"locked", prim::Number::fromInt(1), false},
        {"unlocked", prim::Number::fromInt(0), true},
        {"locked as a boolean", prim::Boolean::get(true), false},
        {"no state", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WiFiDeviceManagerLockStateDidChange(dm_.get(), c.lockState.get()), 0);
        EXPECT_EQ(radioMode(), c.radioMode);
    }
    // Radio off: nothing reaches the driver.
    ASSERT_EQ(WiFiDeviceManagerSetPower(dm_.get(), 0), 0);
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerLockStateDidChange(dm_.get(), prim::Number::fromInt(1).get()), 0);
    EXPECT_TRUE(logHas("WiFiDeviceManagerLockStateDidChange: is locked ? 1"));
    EXPECT_TRUE(logHas("MIMO Power Save Configuration cancelled because device is not powered."));
    EXPECT_EQ(radioMode(), true);
    EXPECT_EQ(WiFiDeviceManagerLockStateDidChange(nullptr, nullptr), -3900);
}

TEST_F(Mitigations, NoNetworksFoundIsReportedOnlyWhileNotAssociated) {
    openAndSchedule();
    WiFiDeviceManagerNoNetworksFoundNotification(dm_.get(), 0);
    EXPECT_TRUE(logHas("WiFiDeviceManagerNoNetworksFoundNotification: softErrorManagerService callback is NULL!"));
    SoftErrors heard;
    WiFiDeviceManagerRegisterCallback<K::SoftError>(dm_.get(), onSoftError, &heard);
    WiFiDeviceManagerNoNetworksFoundNotification(dm_.get(), 0);
    EXPECT_EQ(heard.events, (std::vector<int32_t>{2}));
    ASSERT_TRUE(joined("CoffeeShop"));
    WiFiDeviceManagerNoNetworksFoundNotification(dm_.get(), 0);
    EXPECT_TRUE(logHas("associated, not reporting no network soft-error"));
    EXPECT_EQ(heard.events.size(), 1u);
}

TEST_F(Mitigations, TheRoamTargetsTheBroadcastAddressInMultiAccessPointEnvironments) {
    auto bss = [](const char* bssid, int channel) { return prim::dict({{"BSSID", bssid}, {"CHANNEL", channel}}); };
    struct Case {
        const char* name;
        bool associated;
        Ref<prim::Array> knownBss; // of the known record; null: not known
        const char* target;
        bool multiAP;
    };
    const Case cases[] = {
        {"not associated", false, nullptr, "bssidDataRef:<ffffffff ffff>", false},
        {"unknown network", true, nullptr, "bssidDataRef:<001a2b00 0001>", false},
        {"one access point", true, prim::array({bss("00:1a:2b:00:00:01", 6)}), "bssidDataRef:<001a2b00 0001>", false},
        {"2.4 GHz and 5 GHz of one access point", true,
         prim::array({bss("00:1a:2b:00:00:01", 6), bss("00:1a:2b:00:00:11", 36)}), "bssidDataRef:<001a2b00 0001>",
         false},
        {"two on 2.4 GHz", true, prim::array({bss("00:1a:2b:00:00:01", 6), bss("00:1a:2b:00:00:03", 11)}),
         "bssidDataRef:<ffffffff ffff>", true},
        {"two on 5 GHz", true, prim::array({bss("00:1a:2b:00:00:11", 36), bss("00:1a:2b:00:00:13", 149)}),
         "bssidDataRef:<ffffffff ffff>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->currentNetwork =
            c.associated ? known("CoffeeShop", prim::dict({{"BSSID", "00:1a:2b:00:00:01"}})) : nullptr;
        dm_->broadcastNetworks = prim::array({known("Other")});
        if (c.knownBss)
            dm_->broadcastNetworks->append(known("CoffeeShop", prim::dict({{"networkKnownBSSListKey", c.knownBss}})));
        WiFiLoggingResetBuffer();
        WiFiDeviceManagerSetRoam(dm_.get());
        EXPECT_TRUE(logHas(c.target));
        EXPECT_TRUE(
            logHas(c.multiAP ? "WiFiDeviceManagerSetRoam: isMultiAP:1" : "WiFiDeviceManagerSetRoam: isMultiAP:0"));
        EXPECT_EQ(logHas("Detected multiAP environment for CoffeeShop"), c.multiAP);
        EXPECT_EQ(logHas("currentNetwork is NULL"), !c.associated);
    }
    // A current network whose BSSID cannot be read sends nothing.
    dm_->broadcastNetworks = prim::array({known("Other")});
    dm_->currentNetwork = known("CoffeeShop", prim::dict({{"BSSID", "00:1a:2b:00:00"}}));
    WiFiLoggingResetBuffer();
    WiFiDeviceManagerSetRoam(dm_.get());
    EXPECT_TRUE(logHas("WiFiDeviceManagerSetRoam: bssidDataRef is NULL"));
    WiFiDeviceManagerSetRoam(nullptr);
    EXPECT_TRUE(logHas("WiFiDeviceManagerSetRoam: manager is NULL"));
}

TEST_F(Mitigations, TheChipResetGivesItsReason) {
    openAndSchedule();
    WiFiDeviceManagerResetChip(dm_.get());
    EXPECT_TRUE(logHas("WiFiDeviceManagerResetChip: Calling ChipREset with reason:SoftErrorTriggeredChipReset"));
    EXPECT_TRUE(logHas("WiFiDeviceChipReset: Calling ChipREset"));
    WiFiDeviceManagerResetChip(nullptr);
    EXPECT_TRUE(logHas("WiFiDeviceManagerResetChip: manager is NULL"));
    EXPECT_EQ(WiFiDeviceManagerGetCurrentRssi(nullptr), 0);
}

TEST(NetworkBSSIDData, TextAndDataFormsGiveSixBytes) {
    struct Case {
        Ref<prim::Value> bssid;
        const char* bytes; // null: none
    };
    const Case cases[] = {
        {prim::str("00:1a:2b:00:00:01"), "\x00\x1a\x2b\x00\x00\x01"},
        {prim::str("0:1A:2b:0:0:f"), "\x00\x1a\x2b\x00\x00\x0f"},
        {prim::Data::make("\xff\xff\xff\xff\xff\xff", 6), "\xff\xff\xff\xff\xff\xff"},
        {prim::Data::make("\x01\x02\x03", 3), nullptr},
        {prim::str("00:1a:2b:00:00"), nullptr},
        {prim::str("00:1a:2b:00:00:01:02"), nullptr},
        {prim::str("001:1a:2b:00:00:01"), nullptr},
        {prim::str("00-1a-2b-00-00-01"), nullptr},
        {prim::str(""), nullptr},
        {prim::Number::fromInt(7), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bssid->description());
        auto network = known("Cafe", prim::dict({{"BSSID", c.bssid}}));
        auto data = Ref<prim::Data>::adopt(WiFiNetworkCopyBSSIDData(network.get()));
        if (!c.bytes) {
            EXPECT_FALSE(data);
            continue;
        }
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->begin()), data->size()),
                  std::string(c.bytes, 6));
    }
    EXPECT_FALSE(Ref<prim::Data>::adopt(WiFiNetworkCopyBSSIDData(known("Cafe").get())));
}

} // namespace
} // namespace dmtest
