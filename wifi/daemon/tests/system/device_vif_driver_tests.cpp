// Virtual interfaces against the simulated driver (the program wifidriver,
// one interface en0): creation and deletion through the driver, the
// Pairlane interface with its network service, busy answers and the
// peer-link start.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"

namespace prim = tessel::prim;
using prim::Dictionary;
using prim::Ref;
using prim::String;

namespace {

bool logged(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

class VirtualInterfaceDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        WiFiDeviceSetRetrySleepForTesting([this](double) { ++sleeps; });
        driver = std::make_unique<tessel::testing::HelperProcess>("wifidriver", std::vector<std::string>{});
        ASSERT_TRUE(driver->waitForLine("wifidriver ready"));
        device = Ref<WiFiDevice>::adopt(new WiFiDevice);
        device->bsdName = prim::str("en0");
        device->interfaces = prim::dict({{"en0", prim::null()}});
        device->runLoop = &tessel::runloop::RunLoop::current();
        ASSERT_EQ(Corvex80211Open(&device->session), 0);
        ASSERT_EQ(Corvex80211BindToInterface(device->session, device->bsdName.get()), 0);
    }
    void TearDown() override {
        device.reset();
        WiFiDeviceSetRetrySleepForTesting(nullptr);
    }

    WiFiVirtualInterface* entry(std::string_view name) {
        auto value = device->interfaces->get(name);
        return value && value->typeID() == WiFiVirtualInterfaceGetTypeID()
                   ? static_cast<WiFiVirtualInterface*>(value.get())
                   : nullptr;
    }

    int sleeps = 0;
    std::unique_ptr<tessel::testing::HelperProcess> driver;
    Ref<WiFiDevice> device;
};

TEST_F(VirtualInterfaceDriverTest, CreatesAndDeletesAVirtualInterface) {
    auto creation = prim::dict({{"VIRT_IF_ROLE", 3}});
    String* name = nullptr;
    ASSERT_EQ(WiFiDeviceVirtualInterfaceCreate(device.get(), nullptr, creation.get(), &name), 0);
    ASSERT_TRUE(name);
    auto keep = Ref<String>::retain(name);
    auto* vif = entry(name->view());
    ASSERT_TRUE(vif);
    EXPECT_EQ(vif->name, name);
    EXPECT_EQ(WiFiVirtualInterfaceGetRole(vif)->int64Value(), 3);
    EXPECT_TRUE(vif->servicesAttached);
    EXPECT_TRUE(logged("No service required for role 3"));
    ASSERT_TRUE(device->vif.changedVirtualInterfaceName);
    EXPECT_EQ(device->vif.changedVirtualInterfaceName->value(), name->value());
    EXPECT_TRUE(device->vif.virtualInterfaceCreated);

    // Its own session answers for its own interface.
    auto mac = Ref<prim::Data>::adopt(WiFiVirtualInterfaceCopyMACAddress(vif));
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->size(), 6u);
    EXPECT_TRUE(mac->bytes()[0] & 0x02);

    ASSERT_EQ(WiFiDeviceDeleteWiFiDirectInterface(device.get(), keep.get()), 0);
    EXPECT_FALSE(device->interfaces->contains(keep->view()));
    EXPECT_FALSE(device->vif.virtualInterfaceCreated);
    EXPECT_EQ(device->vif.changedVirtualInterfaceName->value(), keep->value());
    EXPECT_EQ(WiFiDeviceDeleteWiFiDirectInterface(device.get(), keep.get()), -3900);
}

TEST_F(VirtualInterfaceDriverTest, BusyDriverIsRetriedSevenTimesInAll) {
    auto creation = prim::dict({{"VIRT_IF_ROLE", 3}});
    String* name = nullptr;
    ASSERT_EQ(tessel::wifidriver::control("fail 2 16 94"), 0);
    EXPECT_EQ(WiFiDeviceVirtualInterfaceCreate(device.get(), nullptr, creation.get(), &name), 0);
    EXPECT_EQ(sleeps, 2);

    sleeps = 0;
    device->vif.changedVirtualInterfaceName.reset();
    ASSERT_EQ(tessel::wifidriver::control("fail 7 16 94"), 0);
    auto again = prim::dict({{"VIRT_IF_ROLE", 3}});
    EXPECT_EQ(WiFiDeviceVirtualInterfaceCreate(device.get(), nullptr, again.get(), &name), 16);
    EXPECT_EQ(sleeps, 6);
    EXPECT_EQ(name, nullptr);
    EXPECT_TRUE(logged("Error creating virtual interface 16"));
    EXPECT_FALSE(device->vif.changedVirtualInterfaceName);
    EXPECT_EQ(device->interfaces->size(), 2u); // en0 and the first one
}

TEST_F(VirtualInterfaceDriverTest, PairlaneInterfaceGetsItsLinkLocalService) {
    {
        auto prefs = tessel::netstate::Preferences::create("device-vif-test");
        ASSERT_TRUE(prefs->lock(true));
        ASSERT_TRUE(prefs->setValue("Sets", prim::dict({{"S1", prim::dict({{"UserDefinedName", "Automatic"}})},
                                                        {"S2", prim::dict({{"UserDefinedName", "Other"}})}})));
        ASSERT_TRUE(prefs->setValue("CurrentSet", "/Sets/S1"));
        ASSERT_TRUE(prefs->commitChanges());
        (void)prefs->unlock();
    }
    EXPECT_EQ(__WiFiDeviceCreatePairlaneInterface(device.get()), 0);
    auto* name = WiFiDeviceGetPairlaneInterfaceName(device.get());
    ASSERT_TRUE(name);
    auto* vif = __WiFiDeviceFindPairlaneInterface(device.get());
    ASSERT_TRUE(vif);
    EXPECT_TRUE(vif->serviceEventCallback);
    EXPECT_TRUE(vif->servicesAttached);
    EXPECT_TRUE(logged("successfully attaching IPv6 local to " + name->value()));

    auto prefs = tessel::netstate::Preferences::create("device-vif-check");
    auto services = prim::cast<Dictionary>(prefs->getValue("NetworkServices"));
    ASSERT_TRUE(services);
    ASSERT_EQ(services->size(), 1u);
    auto service = prim::cast<Dictionary>(services->begin()->value);
    auto serviceID = prim::cast<String>(services->begin()->key);
    EXPECT_EQ(service->getDict("IPv6")->getString("ConfigMethod"), "LinkLocal");
    EXPECT_FALSE(service->contains("IPv4"));
    auto sets = prim::cast<Dictionary>(prefs->getValue("Sets"));
    for (const char* set : {"S1", "S2"})
        EXPECT_TRUE(sets->getDict(set)->getDict("Network")->getDict("Service")->contains(serviceID->view())) << set;
}

TEST_F(VirtualInterfaceDriverTest, PairlaneServiceWaitsForANetworkConfiguration) {
    EXPECT_EQ(__WiFiDeviceCreatePairlaneInterface(device.get()), 0);
    auto* vif = __WiFiDeviceFindPairlaneInterface(device.get());
    ASSERT_TRUE(vif);
    EXPECT_FALSE(vif->servicesAttached);
    EXPECT_TRUE(logged("Unable to copy current network set"));
}

// The driver's supported channels (1-11, 36-48, 149-165) give flags 0x9; a
// 5 GHz channel outside them falls back to what both sides support.
TEST_F(VirtualInterfaceDriverTest, UnsupportedDiscoveryChannelFallsBack) {
    ASSERT_EQ(__WiFiDeviceCreatePairlaneInterface(device.get()), 0);
    auto* vif = __WiFiDeviceFindPairlaneInterface(device.get());
    ASSERT_TRUE(vif);
    EXPECT_EQ(WiFiVirtualInterfaceGetSupportedChannelFlags(vif), 0x9u);
    struct Case {
        int peerFlags;
        int expect;
    } cases[] = {{0x1, 44}, {0x9, 149}, {0x2, 6}};
    for (const auto& c : cases) {
        auto request = prim::dict({{"PAIRLANE_INFO_SELF", prim::dict({{"PAIRLANE_INFO_PREFERRED_CHANNEL", 52},
                                                                     {"PAIRLANE_INFO_PEER_MASTER_CHANNEL", 149}})},
                                   {"PAIRLANE_INFO_PEER_MASTER_CHANNEL", 149},
                                   {"PAIRLANE_INFO_SUPPORTED_CHANNEL_FLAGS", c.peerFlags}});
        auto policy = Ref<Dictionary>::adopt(
            WiFiVirtualInterfaceCreateAssistedDiscoveryPolicyForTesting(vif, vif->name, request.get(), true));
        ASSERT_TRUE(policy);
        EXPECT_EQ(policy->getInt("PAIRLANE_TR_CHANNEL"), c.expect) << c.peerFlags;
        EXPECT_EQ(policy->getInt("PAIRLANE_TR_SEC_CHANNEL"), c.expect) << c.peerFlags;
    }
    EXPECT_TRUE(logged("using fallback channel 44 because preferred channel 52 is not supported (flags 0x1)"));
}

struct EventLog {
    int linkEvents = 0;
    int32_t linkResult = 1234;
    Ref<Dictionary> summary;
    std::vector<bool> realTime;
};

TEST_F(VirtualInterfaceDriverTest, DriverEventsReachTheInterfaceSlots) {
    ASSERT_EQ(__WiFiDeviceCreatePairlaneInterface(device.get()), 0);
    auto* vif = __WiFiDeviceFindPairlaneInterface(device.get());
    ASSERT_TRUE(vif);
    EventLog events;
    WiFiVirtualInterfaceSetLinkEventCallback(
        vif,
        [](WiFiDevice*, String*, Dictionary* summary, int32_t result, void* context) {
            auto* log = static_cast<EventLog*>(context);
            ++log->linkEvents;
            log->linkResult = result;
            log->summary = Ref<Dictionary>::retain(summary);
        },
        &events);
    WiFiVirtualInterfaceSetRealTimeModeCallback(
        vif, [](WiFiDevice*, bool didStart, void* context) { static_cast<EventLog*>(context)->realTime.push_back(didStart); },
        &events);
    const std::string name = vif->name->value();
    for (const char* event : {"46", "67", "68", "22"})
        ASSERT_EQ(tessel::wifidriver::control("event " + name + " " + event), 0) << event;
    auto& loop = tessel::runloop::RunLoop::current();
    EXPECT_TRUE(loop.runUntil([&] { return events.linkEvents == 1 && events.realTime.size() == 2 &&
                                           logged("CORVEX80211_M_P2P_PEER_DETECTED on " + name); },
                              std::chrono::seconds(5)));
    EXPECT_EQ(events.linkResult, 0);
    ASSERT_TRUE(events.summary);
    EXPECT_TRUE(events.summary->getDict("PAIRLANE_INFO"));
    EXPECT_EQ(events.realTime, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logged("didStart 0"));
}

void started(WiFiDevice*, String*, int32_t status, void* context) { *static_cast<int32_t*>(context) = status; }

TEST_F(VirtualInterfaceDriverTest, StartsAndStopsThePeerLink) {
    ASSERT_EQ(__WiFiDeviceCreatePairlaneInterface(device.get()), 0);
    auto name = Ref<String>::retain(WiFiDeviceGetPairlaneInterfaceName(device.get()));
    ASSERT_TRUE(name);
    int32_t status = 1234;
    auto request = prim::dict({{"PAIRLANE_INFO_ASSISTED_DISCOVERY_METRIC", 3},
                               {"PAIRLANE_INFO_PREFERRED_CHANNEL", 6},
                               {"PAIRLANE_IF_MAC_ADDRESS", prim::bytes(std::string_view("\x02\x01\x02\x03\x04\x05"))}});
    EXPECT_EQ(__WiFiDeviceStartPairlaneQueued(device.get(), name.get(), request.get(), started, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(device->vif.pairlaneStart);
    EXPECT_TRUE(logged("Pairlane brought up with skeind assisted policy"));

    // The stop withdraws the assisted policy before deleting the service.
    WiFiLoggingResetBuffer();
    status = 1234;
    EXPECT_EQ(__WiFiDeviceStopPairlaneQueued(device.get(), name.get(), started, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(logged("no Pairlane request"));

    // A refused service request is the start's result; the started report
    // is not made and the completion gets the error.
    ASSERT_EQ(tessel::wifidriver::control("fail 7 16 120"), 0);
    status = 1234;
    EXPECT_EQ(__WiFiDeviceStartPairlaneQueued(device.get(), name.get(), request.get(), started, &status), 16);
    EXPECT_EQ(status, 16);
    EXPECT_TRUE(logged("CORVEX80211_IOC_PAIRLANE_PEER_SERVICE_REQUEST returned error 16."));
    EXPECT_FALSE(device->vif.pairlaneStart);
}

} // namespace
