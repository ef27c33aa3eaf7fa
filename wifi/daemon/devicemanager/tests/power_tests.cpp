// Radio power, wake-on-wireless and the associated-sleep request, and a
// network the user disables for a while, over the simulated driver.
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"

namespace {

using namespace tessel;
using namespace dmtest;

class DeviceManagerPowerTest : public DeviceManagerTest {
protected:
    bool sleepRequested() {
        auto store = netstate::Session::create("devicemanager-power-tests");
        auto value = store->copyValue(
            netstate::networkInterfaceEntityKey(netstate::kDomainState, "en0", "ActiveDuringSleepRequested"));
        return value.ok() && value.value();
    }
    static Ref<prim::Value> interfaceProperty(std::string_view key) {
        return deviceports::matchingService(deviceports::Matching::byBSDName("en0")).property(key);
    }
};

TEST_F(DeviceManagerPowerTest, WakeOnWirelessIsWrittenAndDecidesTheSleepRequest) {
    openAndSchedule();
    EXPECT_TRUE(WiFiDeviceManagerIsWoWCapable(dm_.get()));
    EXPECT_FALSE(WiFiDeviceManagerIsWoWEnabled(dm_.get()));
    EXPECT_FALSE(WiFiDeviceManagerIsWoWCapable(nullptr));
    EXPECT_EQ(WiFiDeviceManagerUpdateAssociatedSleep(nullptr), 0);

    // Not associated: the device is asked not to keep a link in sleep.
    WiFiDeviceManagerSetWoWParams(dm_.get(), true, false, true);
    EXPECT_TRUE(logHas("WoW Capable = YES, Attempting to enable WoW and disable LPAS"));
    EXPECT_TRUE(WiFiDeviceManagerIsWoWEnabled(dm_.get()));
    auto params = prim::cast<Dictionary>(interfaceProperty("IO80211InterfaceWoWParams"));
    ASSERT_TRUE(params);
    EXPECT_EQ(params->getBool("IO80211InterfaceEnableWoW"), true);
    EXPECT_EQ(params->getBool("IO80211InterfaceEnableLowPwrAssocMode"), false);
    EXPECT_EQ(params->getBool("IO80211InterfaceEnableWoWOnCaptive"), true);
    EXPECT_FALSE(sleepRequested());

    // A network the background scan looks for may keep the link under WoW.
    auto network = joined("HomeNet", "correct horse battery");
    ASSERT_TRUE(network);
    dm_->userAutoJoinState = 1;
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({network}).get());
    WiFiDeviceManagerSetUserInteractionMode(dm_.get(), 1);
    ASSERT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->backgroundScanNetworks.get(), network.get()));
    // Programming the background scan asked again by itself.
    EXPECT_TRUE(sleepRequested());
    EXPECT_EQ(WiFiDeviceManagerUpdateAssociatedSleep(dm_.get()), 0);
    EXPECT_TRUE(sleepRequested());

    // WoW off takes the request back; LPAS alone asks for it again.
    WiFiDeviceManagerSetWoWParams(dm_.get(), false, false, false);
    EXPECT_FALSE(WiFiDeviceManagerIsWoWEnabled(dm_.get()));
    EXPECT_FALSE(sleepRequested());
    WiFiDeviceManagerSetWoWParams(dm_.get(), false, true, false);
    EXPECT_TRUE(sleepRequested());
    // A network the background scan no longer looks for cannot wake the
    // device, LPAS or not: the link is not kept in sleep.
    dm_->backgroundScanNetworks = prim::Array::make();
    EXPECT_EQ(WiFiDeviceManagerUpdateAssociatedSleep(dm_.get()), 0);
    EXPECT_FALSE(sleepRequested());
}

TEST_F(DeviceManagerPowerTest, PowerChangeStopsHostingRestartsAutoJoinAndEmptiesOnDemandBlacklist) {
    openAndSchedule();
    std::vector<uint32_t> powered;
    WiFiDeviceManagerRegisterCallback<K::DevicePower>(
        dm_.get(), [](WiFiDeviceManager*, uint32_t power, void* ctx) {
            static_cast<std::vector<uint32_t>*>(ctx)->push_back(power);
        },
        &powered);
    // The same state again changes nothing.
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerSetPower(dm_.get(), 1), 0);
    EXPECT_TRUE(powered.empty());
    EXPECT_FALSE(logHas("Device powering"));

    // A captive network the user disabled outlives the kind-1 reset; only
    // the on-demand wake mode lets go of it when the radio goes off.
    auto a = known("A", prim::dict({{kWiFiNetworkWasCaptiveKey, true}}));
    struct Case {
        int32_t wakeMode;
        bool emptied;
    } cases[] = {{2, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wakeMode);
        ASSERT_EQ(WiFiDeviceManagerSetPower(dm_.get(), 1), 0);
        WiFiDeviceManagerSetWakeMode(dm_.get(), c.wakeMode);
        dm_->thqEnabled = true;
        powered.clear();
        WiFiLoggingResetBuffer();
        ASSERT_EQ(WiFiDeviceManagerSetPower(dm_.get(), 0), 0);
        EXPECT_FALSE(dm_->thqEnabled);
        EXPECT_EQ(powered, std::vector<uint32_t>{0});
        EXPECT_EQ(WiFiDeviceManagerGetPower(dm_.get()), 0u);
        EXPECT_TRUE(logHas("Device powering OFF"));
        __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), a.get(), true, 0, 0);
        ASSERT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), a.get()));
        __WiFiDeviceManagerUpdatePower(dm_.get());
        EXPECT_EQ(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), a.get()), !c.emptied);
        EXPECT_EQ(logHas("unblacklisting for on-demand auto-join disable"), c.emptied);
        dm_->problematicNetworks = Array::make();
    }

    // Back on: the problematic list is reset and auto-join runs with trigger 3.
    auto b = known("B");
    __WiFiDeviceManagerSetAddNetwork(dm_->problematicNetworks.get(), b.get());
    WiFiLoggingResetBuffer();
    ASSERT_EQ(WiFiDeviceManagerSetPower(dm_.get(), 1), 0);
    EXPECT_TRUE(logHas("Device powering ON"));
    EXPECT_TRUE(logHas("trigger 3, reset 2"));
    EXPECT_FALSE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), b.get()));
}

TEST_F(DeviceManagerPowerTest, TemporarilyDisabledNetworkIsFiledAndLeftOnlyWhenJoined) {
    openAndSchedule();
    auto network = joined("HomeNet", "correct horse battery");
    ASSERT_TRUE(network);
    std::vector<int> leaves;
    WiFiDeviceManagerRegisterCallback<K::WillAssociate>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork* n, void* ctx) {
            if (!n) static_cast<std::vector<int>*>(ctx)->push_back(1);
        },
        &leaves);

    struct Case {
        const char* ssid;
        bool blacklistingDisabled;
        bool leaves;
    } cases[] = {{"CoffeeShop", false, false}, {"HomeNet", true, false}, {"HomeNet", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ssid) + (c.blacklistingDisabled ? " blacklisting disabled" : ""));
        dm_->problematicNetworks = Array::make();
        dm_->bgScanBlacklist = Array::make();
        dm_->blacklistingDisabled = c.blacklistingDisabled;
        leaves.clear();
        // The joined network as the known-network list holds it.
        auto target = std::string(c.ssid) == "HomeNet"
                          ? Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network.get()))
                          : known(c.ssid);
        WiFiDeviceManagerTemporarilyDisableNetwork(dm_.get(), target.get());
        // With blacklisting off nothing is filed and the link stays.
        EXPECT_EQ(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), target.get()),
                  !c.blacklistingDisabled);
        auto* filed = __WiFiDeviceManagerSetMemberOf(dm_->bgScanBlacklist.get(), target.get());
        EXPECT_EQ(leaves.size(), c.leaves ? 1u : 0u);
        if (c.blacklistingDisabled) {
            EXPECT_FALSE(filed);
            continue;
        }
        ASSERT_TRUE(filed);
        auto* history = dynamic_cast<Array*>(WiFiNetworkGetProperty(filed, "bgScanBlackListingHistory"));
        ASSERT_TRUE(history && !history->empty());
        auto entry = prim::cast<Dictionary>(history->at(history->size() - 1));
        EXPECT_EQ(entry->getInt("bgScanBlacklistingReasonNum"), 0);
        EXPECT_EQ(*entry->getString("bgScanBlacklistingReason"), "Temporarily Disabled");
    }
    EXPECT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    // Nothing to disable: nothing changes.
    WiFiDeviceManagerTemporarilyDisableNetwork(dm_.get(), nullptr);
    WiFiDeviceManagerTemporarilyDisableNetwork(nullptr, network.get());
}

} // namespace
