// WiFiDevice itself: creation over the DevicePorts interface service (the
// late BSD name, the controller check), the fresh state, capability tests,
// the virtual-interface table and the callback slots.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/deviceports/deviceports.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"

namespace {

using namespace tessel;
using prim::Ref;

Ref<prim::Dictionary> describe(bool withName, const char* parentClass = "IO80211Controller") {
    auto properties = prim::dict({{"IO80211InterfaceWoWWakeUpParams", 1}});
    if (withName) properties->set("BSD Name", "en0");
    auto en0 = prim::dict({{"name", "en0"},
                           {"superclasses", prim::array({"IO80211Interface"})},
                           {"properties", properties}});
    auto core = prim::dict({{"name", "CorvexBCMWLANCore"},
                            {"superclasses", prim::array({parentClass})},
                            {"properties", prim::dict({{"ProductName", "sim"},
                                                       {"IO80211InterfaceWoWWakeUpParams", true}})},
                            {"children", prim::array({en0})}});
    auto wlan = prim::dict({{"name", "wlan"}, {"services", prim::array({core})}});
    return prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})}});
}

deviceports::Entry interfaceEntry() {
    return deviceports::matchingService(deviceports::Matching::byClass("IO80211Interface"));
}

bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

class DeviceObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        ASSERT_TRUE(deviceports::writeDescription(*describe(true)).ok());
    }
    Ref<WiFiDevice> create() { return Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, interfaceEntry())); }
};

TEST_F(DeviceObjectTest, FreshDeviceState) {
    auto device = create();
    ASSERT_TRUE(device);
    EXPECT_EQ(WiFiDeviceGetInterfaceName(device.get())->value(), "en0");
    EXPECT_EQ(WiFiDeviceGetSignalStrengthThreshold(device.get()), 7);
    EXPECT_EQ(WiFiDeviceGetRSSI(device.get()), -19);
    EXPECT_EQ(device->rssiMin, -19);
    EXPECT_EQ(device->rssiMax, 65);
    EXPECT_EQ(device->settings.powerBudget, 100);
    EXPECT_EQ(WiFiDeviceGetAssociationReason(device.get()), 1u);
    EXPECT_TRUE(device->vif.gasCacheEnabled);
    auto& props = *device->controllerProperties;
    EXPECT_EQ(props.getInt("SignalStrengthThreshold"), 7);
    EXPECT_EQ(props.getString("ProductName"), "sim");
    EXPECT_FALSE(props.get("IO80211InterfaceWoWWakeUpParams"));
    EXPECT_FALSE(props.get("deviceCapabilities"));
    EXPECT_FALSE(device->opened);
    EXPECT_STREQ(WiFiDeviceGetHostApInterfaceName(device.get())->value().c_str(), "ap1");
    EXPECT_STREQ(WiFiDeviceGetHostApInterfaceName(nullptr)->value().c_str(), "ap1");
    EXPECT_FALSE(WiFiDeviceGetInterfaceName(nullptr));
    EXPECT_FALSE(WiFiDeviceSetLinkUpTime(nullptr, 1));
    EXPECT_TRUE(WiFiDeviceSetLinkUpTime(device.get(), 12.5));
    EXPECT_EQ(WiFiDeviceGetLinkUpTime(device.get()), 12.5);
    EXPECT_FALSE(WiFiDeviceCopyScanCacheNetworks(device.get()));
    // The device stands in its own table without keeping itself alive.
    EXPECT_EQ(device->retainCount(), 1);
}

TEST_F(DeviceObjectTest, RefusesAZeroServiceAndAParentThatIsNoController) {
    EXPECT_FALSE(WiFiDeviceCreate(nullptr, deviceports::Entry()));
    ASSERT_TRUE(deviceports::writeDescription(*describe(true, "IOEthernetController")).ok());
    EXPECT_FALSE(create());
    EXPECT_EQ(WiFiLoggingCopyBufferText(), "");
}

TEST_F(DeviceObjectTest, BSDNameThatNeverAppearsIsReadThirtyTwoTimes) {
    ASSERT_TRUE(deviceports::writeDescription(*describe(false)).ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(create());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(31 * 10));
    EXPECT_TRUE(logHas("Could not obtain IO80211Interface bsd name"));
}

TEST_F(DeviceObjectTest, BSDNameThatAppearsLateIsWaitedFor) {
    ASSERT_TRUE(deviceports::writeDescription(*describe(false)).ok());
    auto entry = interfaceEntry();
    // The name is published once the device has looked for it and found
    // none, so the lookup is late however loaded the machine is.
    const uint64_t before = deviceports::entryFromPathLookupsForTesting();
    std::thread publisher([before] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (deviceports::entryFromPathLookupsForTesting() == before && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        ASSERT_TRUE(deviceports::writeDescription(*describe(true)).ok());
    });
    auto device = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, entry));
    publisher.join();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->bsdName->value(), "en0");
    EXPECT_FALSE(logHas("Could not obtain"));
}

TEST_F(DeviceObjectTest, CapabilityTestsReadTheCapabilityList) {
    auto device = create();
    struct Case {
        bool (*test)(const WiFiDevice*);
        int32_t capability;
    };
    const Case cases[] = {
        {WiFiDeviceIsHostAPCapable, 7},        {WiFiDeviceIsWoWCapable, 20},
        {WiFiDeviceIsMultiStageScanCapable, 29}, {WiFiDeviceIsPairlaneCapable, 32},
        {WiFiDeviceIsFTCapable, 33},           {WiFiDeviceIsHS20Capable, 45},
        {WiFiDeviceIs80211wCapable, 52},       {WiFiDeviceIsDualPowerCellularTxCapable, 54},
        {WiFiDeviceIsRangingCapable, 58},      {WiFiDeviceIsRangingCapable, 62},
        {WiFiDeviceIsFastEnterpriseCapable, 59}, {WiFiDeviceHasCapability66, 66},
        {WiFiDeviceIsRssiGatingCapable, 68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capability);
        device->controllerProperties->remove("deviceCapabilities");
        EXPECT_FALSE(c.test(device.get())); // no list: false
        device->controllerProperties->set("deviceCapabilities", prim::array({1, 2}));
        EXPECT_FALSE(c.test(device.get()));
        device->controllerProperties->set("deviceCapabilities", prim::array({1, c.capability, 90}));
        EXPECT_TRUE(c.test(device.get()));
    }
    EXPECT_FALSE(WiFiDeviceIsWoWCapable(nullptr));
}

TEST_F(DeviceObjectTest, LQACapabilityReportsItsVersion) {
    auto device = create();
    struct Case {
        std::vector<int> capabilities;
        bool capable;
        uint8_t version;
    };
    const Case cases[] = {{{53, 65}, true, 1}, {{53}, true, 0}, {{65}, true, 1}, {{52, 66}, false, 7}};
    for (const auto& c : cases) {
        auto list = prim::Array::make();
        for (int n : c.capabilities) list->append(prim::num(n));
        device->controllerProperties->set("deviceCapabilities", list);
        uint8_t version = 7;
        EXPECT_EQ(WiFiDeviceIsLQACapable(device.get(), &version), c.capable);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(WiFiDeviceIsLQACapable(device.get()), c.capable);
    }
}

TEST_F(DeviceObjectTest, VirtualInterfaceTableNamesTheDeviceItself) {
    auto device = create();
    EXPECT_EQ(__WiFiDeviceVirtualInterfaceGet(device.get(), device->bsdName.get()), device.get());
    EXPECT_FALSE(__WiFiDeviceVirtualInterfaceGet(device.get(), prim::str("en1").get()));
    EXPECT_FALSE(__WiFiDeviceVirtualInterfaceGet(device.get(), nullptr));
    EXPECT_FALSE(__WiFiDeviceVirtualInterfaceGet(nullptr, device->bsdName.get()));

    auto list = Ref<prim::Array>::adopt(WiFiDeviceCopyVirtualInterfaceList(device.get()));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    auto entry = list->get<prim::Dictionary>(0);
    EXPECT_EQ(entry->getString("VIRT_IF_NAME"), "en0");
    EXPECT_EQ(entry->getInt("VIRT_IF_ROLE"), 0);
    // Only real virtual interfaces count for clients.
    EXPECT_FALSE(WiFiDeviceCopyVirtualInterfaces(device.get()));

    device->interfaces = prim::Dictionary::make();
    EXPECT_FALSE(WiFiDeviceCopyVirtualInterfaceList(device.get()));
    EXPECT_TRUE(logHas("No virtual interfaces found"));
}

TEST_F(DeviceObjectTest, SettersFillAndEmptyTheirSlots) {
    auto device = create();
    int context = 0;
    auto simple = [](WiFiDevice*, prim::String*, void*) {};
    WiFiDeviceSetPowerCallback(device.get(), simple, &context);
    EXPECT_TRUE(device->callbacks.power);
    EXPECT_EQ(device->callbacks.power.context, &context);
    WiFiDeviceSetPowerCallback(device.get(), nullptr, nullptr);
    EXPECT_FALSE(device->callbacks.power);
    WiFiDeviceSetPairlaneAddressCallback(device.get(), prim::str("ignored").get(),
                                         [](WiFiDevice*, prim::String*, prim::Dictionary*, int32_t, void*) {},
                                         &context);
    EXPECT_TRUE(device->callbacks.pairlaneAddress);
    // A name the table lacks sets nothing (and does not crash).
    WiFiDeviceSetPairlaneRealTimeModeCallback(device.get(), prim::str("p2p0").get(),
                                              [](WiFiDevice*, bool, void*) {}, &context);
    WiFiDeviceSetPowerCallback(nullptr, simple, &context);
}

TEST_F(DeviceObjectTest, PeerLinkStateGoesToTheAddressCallback) {
    auto device = create();
    __WiFiDeviceReportPairlaneInterfaceState(device.get()); // no callback: nothing
    static int calls = 0;
    static int32_t lastResult = -1;
    calls = 0;
    int context = 0;
    WiFiDeviceSetPairlaneAddressCallback(device.get(), nullptr,
                                         [](WiFiDevice*, prim::String*, prim::Dictionary*, int32_t result, void* ctx) {
                                             ++calls;
                                             lastResult = result;
                                             EXPECT_NE(ctx, nullptr);
                                         },
                                         &context);
    __WiFiDeviceReportPairlaneInterfaceState(device.get());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastResult, 0);
}

TEST_F(DeviceObjectTest, SchedulingBeforeOpeningOnlyStoresTheRunLoop) {
    auto device = create();
    auto mode = prim::str(runloop::kDefaultMode);
    EXPECT_EQ(WiFiDeviceScheduleWithRunLoop(device.get(), &runloop::RunLoop::current(), mode.get()), 0);
    EXPECT_EQ(device->runLoop, &runloop::RunLoop::current());
    EXPECT_EQ(device->runLoopMode->value(), runloop::kDefaultMode);
    EXPECT_FALSE(device->primaryWaitTimer);
    EXPECT_FALSE(device->scanResultsSource);
    WiFiDeviceClose(device.get());
    EXPECT_FALSE(device->runLoop);
}

TEST_F(DeviceObjectTest, ParkedTimersFireOnlyWhenArmed) {
    int fired = 0;
    auto timer = WiFiDeviceCreateParkedTimer([&] { ++fired; });
    auto& loop = runloop::RunLoop::current();
    loop.addTimer(timer);
    loop.runInMode(runloop::kDefaultMode, std::chrono::milliseconds(30));
    EXPECT_EQ(fired, 0);
    WiFiDeviceArmTimer(timer, 0.01);
    ASSERT_TRUE(loop.runUntil([&] { return fired == 1; }, std::chrono::seconds(2)));
    // Still valid after firing, and armed again as often as needed.
    WiFiDeviceArmTimer(timer, 0.01);
    WiFiDeviceDisarmTimer(timer);
    loop.runInMode(runloop::kDefaultMode, std::chrono::milliseconds(50));
    EXPECT_EQ(fired, 1);
    WiFiDeviceArmTimer(timer, 0.01);
    ASSERT_TRUE(loop.runUntil([&] { return fired == 2; }, std::chrono::seconds(2)));
    loop.removeTimer(timer);
}

} // namespace
