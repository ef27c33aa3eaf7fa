// Interface discovery through the dynamic store (a real netstated, started
// on demand by the test root's wardend): only 802.11 interfaces listed in
// the store's interface list are attached, each once.
#include <gtest/gtest.h>

#include "platform/deviceports/deviceports.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_devices.h"
#include "wifi/daemon/wifi_logging.h"

namespace {

using namespace tessel;

void describeHardware() {
    auto iface = [](const char* name, const char* cls, int media) {
        auto props = prim::dict({{"BSD Name", name}});
        if (media >= 0) props->set("IOMediaWord", media);
        return prim::dict({{"name", name}, {"class", cls}, {"properties", props}});
    };
    auto wifi = iface("en0", "IO80211Interface", -1);
    auto skywalk = iface("en1", "IOSkywalkInterface", 0x80);
    auto cell = iface("pdp0", "IOCellularInterface", 0x20);
    // A device sits on its 802.11 controller.
    auto controller = prim::dict({{"name", "CorvexBCMWLANCore"},
                                  {"superclasses", prim::array({"IO80211Controller"})},
                                  {"children", prim::array({wifi})}});
    auto wlan = prim::dict({{"name", "wlan"}, {"services", prim::array({controller, skywalk, cell})}});
    ASSERT_TRUE(
        deviceports::writeDescription(*prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})}}))
            .ok());
}

size_t attachedCount(const WiFiManager& m, const char* name) {
    size_t n = 0;
    for (const auto& dm : m.deviceManagers) {
        auto* bsd = WiFiDeviceManagerGetInterfaceName(dm.get());
        if (bsd && bsd->value() == name) ++n;
    }
    return n;
}

TEST(DevicesDiscovery, OnlyListedWiFiInterfacesAreAttachedOnce) {
    describeHardware();
    auto driver = wifidriver::startSimulatedDriver();
    ASSERT_TRUE(driver);
    log::setShowPrivateValues(true);
    WiFiLoggingResetBuffer();
    auto manager = prim::make<WiFiManager>();
    manager->dynamicStore = WiFiManagerCreateDynamicStore(manager.get());
    ASSERT_TRUE(manager->dynamicStore);
    auto key = netstate::networkInterfaceKey(netstate::kDomainState);
    ASSERT_TRUE(manager->dynamicStore->setValue(key, prim::dict({{"Interfaces", prim::array({"en0", "pdp0", "en1"})}})));

    __WiFiManagerDynamicStoreCallback(*manager->dynamicStore, nullptr, manager.get());
    auto log = WiFiLoggingCopyBufferText();
    EXPECT_NE(log.find("Callback reason=Initialization"), std::string::npos);
    EXPECT_NE(log.find("Discovered 2 quayside Interfaces"), std::string::npos); // en0 and en1, not pdp0
    EXPECT_NE(log.find("en1 is a virtual IO80211 interface"), std::string::npos);
    EXPECT_EQ(attachedCount(*manager, "en0"), 1u);
    EXPECT_EQ(manager->deviceManagers.count(), 1u);

    // A change that lists the attached interface again attaches nothing.
    std::vector<std::string> changed{key};
    __WiFiManagerDynamicStoreCallback(*manager->dynamicStore, &changed, manager.get());
    EXPECT_EQ(manager->deviceManagers.count(), 1u);
    EXPECT_EQ(manager->devices.count(), 1u);

    // An interface the store does not list is not attached by matching.
    WiFiLoggingResetBuffer();
    __WiFiManagerDeviceAddedCallback(manager.get(), prim::str("en7").get());
    EXPECT_NE(WiFiLoggingCopyBufferText().find("en7 does not exist in dynamic store"), std::string::npos);

    manager->deviceManagers.clear();
    manager->devices.clear();
    manager->dynamicStore = nullptr;
}

TEST(DevicesDiscovery, WatchesTheInterfaceListAndSurvivesAReconnect) {
    auto manager = prim::make<WiFiManager>();
    manager->dynamicStore = WiFiManagerCreateDynamicStore(manager.get());
    __WiFiManagerDynamicStoreSetNotificationKeys(manager.get());
    WiFiLoggingResetBuffer();
    __WiFiManagerDynamicStoreReconnectCallback(*manager->dynamicStore, nullptr);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("Cannot reconnect to the dynamic store - info is NULL"),
              std::string::npos);

    // The watch delivers a change of the interface list to the callout.
    runloop::RunLoop& loop = runloop::RunLoop::current();
    manager->dynamicStore->scheduleWithRunLoop(loop, runloop::kDefaultMode);
    WiFiLoggingResetBuffer();
    ASSERT_TRUE(manager->dynamicStore->setValue(netstate::networkInterfaceKey(netstate::kDomainState),
                                                prim::dict({{"Interfaces", prim::array({"pdp0"})}})));
    EXPECT_TRUE(loop.runUntil(
        [] { return WiFiLoggingCopyBufferText().find("Callback reason=DyamicStoreChange") != std::string::npos; },
        std::chrono::seconds(10)));
    manager->dynamicStore->unscheduleFromRunLoop(loop, runloop::kDefaultMode);
    manager->dynamicStore = nullptr;
}

} // namespace
