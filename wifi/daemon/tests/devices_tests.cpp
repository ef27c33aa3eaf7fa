// Devices and their managers: the device over a DevicePorts interface and
// its simulated driver, the device manager's callback table and stored settings, discovery and
// attach of interfaces (with the network-set services), and the manager's
// link, association and device-event callbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/deviceports/deviceports.h"
#include "platform/kdebug/kdebug.h"
#include "platform/log/log.h"
#include "platform/mach/port.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_device_events.h"
#include "wifi/daemon/manager/wifi_manager_devices.h"
#include "wifi/daemon/manager/wifi_manager_link.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

namespace {

using namespace tessel;
using prim::Ref;
using K = WiFiDeviceManagerCallbackKind;

// en0: a Wi-Fi interface; en1: 802.11 media but not an IO80211Interface
// (a virtual one); pdp0: a cellular interface.
void describeHardware() {
    // Unlike the other two interfaces, en0 gives no IOMediaWord here; its superclass marks it as
    // Wi-Fi, and the media query test still expects an 802.11 answer for it.
    auto en0 = prim::dict({{"name", "en0"},
                           {"superclasses", prim::array({"IO80211Interface"})},
                           {"properties", prim::dict({{"BSD Name", "en0"}})}});
    // The media query test expects this word to read as 802.11 and the 0x20 of pdp0 not to. Having
    // that media without the IO80211Interface superclass is what gets en1 refused at attach.
    auto en1 = prim::dict({{"name", "en1"},
                           {"class", "IOSkywalkInterface"},
                           {"properties", prim::dict({{"BSD Name", "en1"}, {"IOMediaWord", 0x80}})}});
    auto pdp0 = prim::dict({{"name", "pdp0"},
                            {"class", "IOCellularInterface"},
                            {"properties", prim::dict({{"BSD Name", "pdp0"}, {"IOMediaWord", 0x20}})}});
    // ProductName sits on the controller, the parent of en0, so a device that reports "sim" has
    // read the entry above its interface. The cellular interface is a sibling of the controller
    // and not its child.
    auto core = prim::dict({{"name", "CorvexBCMWLANCore"},
                            {"superclasses", prim::array({"IO80211Controller"})},
                            {"properties", prim::dict({{"ProductName", "sim"}})},
                            {"children", prim::array({en0, en1})}});
    auto wlan = prim::dict({{"name", "wlan"}, {"services", prim::array({core, pdp0})}});
    auto description = prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})}});
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
}

Ref<prim::String> str(const char* s) { return prim::str(s); }

// The extra keys are merged before the record is created, and one that repeats SSID_STR would
// replace the name. The caller owns the new record.
Ref<WiFiNetwork> network(const char* ssid, Ref<prim::Dictionary> extra = nullptr) {
    auto d = prim::dict({{"SSID_STR", ssid}});
    if (extra)
        for (const auto& [k, v] : *extra) d->set(k, v);
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get()));
}

// Searches everything logged since the last WiFiLoggingResetBuffer. Reset the buffer before
// checking that a line is absent, or that a later step wrote it again.
bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        describeHardware();
        // Opening a device asks its driver.
        driver_ = wifidriver::startSimulatedDriver();
        ASSERT_TRUE(driver_);
        WiFiLoggingResetBuffer();
        // Cleared before the manager opens its preferences, so sets or settings stored by an
        // earlier test cannot leak into this one.
        wifi_core_test::clearWiFiPreferences();
        manager_ = prim::make<WiFiManager>();
        manager_->opened = 1;
        // This is the store that writeNetworkSets fills and setServices reads back, which is why
        // SetUp insists on it.
        manager_->networkPreferences = netstate::Preferences::create("com.corvex.wifi.manager");
        manager_->wifiPreferences = netstate::Preferences::create("com.corvex.wifi.manager", "com.corvex.wifi.plist");
        ASSERT_TRUE(manager_->networkPreferences);
    }
    void TearDown() override {
        // Device managers point back at the manager: drop them first.
        manager_->deviceManagers.clear();
        manager_->devices.clear();
    }

    // Runs the same callback that discovery uses, then looks the interface up by name. The result
    // is borrowed from manager_->deviceManagers and is null when the attach was refused; attaching
    // a name twice returns the entry that is already there.
    WiFiDeviceManager* attach(const char* name) {
        __WiFiManagerDeviceAddedCallback(manager_.get(), str(name).get());
        for (const auto& dm : manager_->deviceManagers) {
            auto* bsd = WiFiDeviceManagerGetInterfaceName(dm.get());
            if (bsd && bsd->value() == name) return dm.get();
        }
        return nullptr;
    }

    // Network configuration with sets: A "Automatic" without a Wi-Fi
    // service, B custom with a correct one, C neither.
    void writeNetworkSets() {
        // S1 counts as a correct Wi-Fi service because its interface names en0 and has the type
        // IEEE80211. Set B refers to it by key alone, with an empty dictionary as the value, while
        // the definition lives under NetworkServices.
        auto services = prim::dict({{"S1", prim::dict({{"UserDefinedName", "Wi-Fi"},
                                                       {"Interface", prim::dict({{"DeviceName", "en0"},
                                                                                 {"Type", "IEEE80211"}})}})}});
        auto set = [](const char* name, Ref<prim::Dictionary> svc) {
            return prim::dict({{"UserDefinedName", name}, {"Network", prim::dict({{"Service", svc}})}});
        };
        auto sets = prim::dict({{"A", set("Automatic", prim::Dictionary::make())},
                                {"B", set("Work", prim::dict({{"S1", prim::Dictionary::make()}}))},
                                {"C", set("Other", prim::Dictionary::make())}});
        auto& prefs = *manager_->networkPreferences;
        // Both values go in under one lock and one commit. Call this before the code under test
        // runs, since attach and the network settings read the sets from this store.
        ASSERT_TRUE(prefs.lock(true));
        ASSERT_TRUE(prefs.setValue("Sets", sets));
        ASSERT_TRUE(prefs.setValue("NetworkServices", services));
        ASSERT_TRUE(prefs.commitChanges());
        ASSERT_TRUE(prefs.unlock());
    }

    // Synchronizes first, so the answer reflects what is stored now. Null means that the set, its
    // Network or its Service dictionary is absent; an empty dictionary means that the set exists
    // without services, and the tests rely on that difference.
    Ref<prim::Dictionary> setServices(const char* setID) {
        manager_->networkPreferences->synchronize();
        auto sets = prim::cast<prim::Dictionary>(manager_->networkPreferences->getValue("Sets"));
        auto set = sets ? sets->getDict(setID) : nullptr;
        auto net = set ? set->getDict("Network") : nullptr;
        return net ? net->getDict("Service") : nullptr;
    }

    // A client of this process on a callback port of its own (the caller
    // destroys the port).
    Ref<WiFiClient> listeningClient(mach::PortName* callback) {
        // The port comes with a send right because the client's callbacks are sent to it from this
        // same process. A null result means that no port was made, so there is nothing to destroy.
        if (mach::portAllocateWithSend(callback) != mach::kSuccess) return nullptr;
        auto token = *tessel::auditTokenForPid(::getpid());
        return Ref<WiFiClient>::adopt(
            WiFiClientCreate(nullptr, 0, manager_.get(), uint32_t(::getpid()), 60, *callback, token));
    }
    // Every callback waiting on `port`, decoded, each waited for up to `waitMs`.
    static std::vector<skein::Callback> receiveCallbacks(mach::PortName port, uint32_t waitMs) {
        // The loop ends at the first receive that fails, normally by timeout, so a call lasts at
        // least waitMs after the last message. With a wait of 0 it takes just what is already
        // queued. Messages that do not decode are skipped without ending the loop.
        std::vector<skein::Callback> out;
        for (;;) {
            // Aligned because it is read as a message header, and declared inside the loop so that
            // each message starts from zeroed memory with nothing left of a longer one before it.
            alignas(8) uint8_t buffer[4096] = {};
            auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
            if (mach::msg(h, mach::kRcvMsg | mach::kRcvTimeout, 0, sizeof buffer, port, waitMs) != mach::kSuccess)
                break;
            skein::Callback cb;
            if (skein::Client::decodeCallback(h, &cb)) out.push_back(cb);
        }
        return out;
    }

    Ref<WiFiManager> manager_;
    // The helper ends when the fixture is destroyed, which is after TearDown, so the device
    // managers and devices are let go while the driver is still running.
    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    wifi_core_test::ShownPrivateValues shownPrivate_; // log lines are checked with their values
};

// ---- Device and device manager -------------------------------------------------

TEST_F(DevicesTest, DeviceOverItsInterfaceService) {
    auto en0 = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
    auto device = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, en0));
    ASSERT_TRUE(device);
    EXPECT_EQ(WiFiDeviceGetBSDName(device.get())->value(), "en0");
    EXPECT_EQ(device->controllerProperties->getString("ProductName"), "sim");
    EXPECT_FALSE(WiFiDeviceCopyVirtualInterfaces(device.get()));
    // An empty registry entry yields no device, so the null result leaves nothing to release.
    EXPECT_FALSE(WiFiDeviceCreate(nullptr, deviceports::Entry()));

    // A property write reaches the interface's registry entry; another
    // interface name is refused.
    WiFiDeviceSetProperty(device.get(), str("en0").get(), "IO80211InterfaceDeviceOverrides", prim::dict({{"x", 1}}));
    // The entry is looked up again and not read through the device, so the value must have reached
    // the registry.
    auto back = deviceports::matchingService(deviceports::Matching::byBSDName("en0"))
                    .property("IO80211InterfaceDeviceOverrides");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*prim::dict({{"x", 1}})));
    // The setter reports nothing back, so the refusal is checked twice: by its log line, and by
    // the key being absent from en0, where a write that ignored the name would have landed.
    WiFiDeviceSetProperty(device.get(), str("en9").get(), "K", 1);
    EXPECT_TRUE(logContains("Unknown interface en9"));
    EXPECT_FALSE(deviceports::matchingService(deviceports::Matching::byBSDName("en0")).property("K"));

    // The calls go through the failures in turn: no device, a buffer of 10 bytes, and then good
    // arguments while the device holds no info yet. The last gives a nonzero status that turns to
    // 0 once otaSystemInfo is set.
    uint8_t buffer[kWiFiDeviceOtaSystemInfoSize];
    EXPECT_EQ(WiFiDeviceCopyOtaSystemInfo(nullptr, buffer, sizeof buffer), kWiFiDeviceErrorBadArgument);
    EXPECT_EQ(WiFiDeviceCopyOtaSystemInfo(device.get(), buffer, 10), kWiFiDeviceErrorBadArgument);
    EXPECT_NE(WiFiDeviceCopyOtaSystemInfo(device.get(), buffer, sizeof buffer), 0);
    // Three bytes are fewer than the buffer holds, and the copy still succeeds. Index 2 is the
    // last byte stored, so finding 3 there shows that the whole value came across.
    device->otaSystemInfo = prim::bytes(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(WiFiDeviceCopyOtaSystemInfo(device.get(), buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[2], 3);
}

TEST_F(DevicesTest, DeviceManagerKeepsWhatItIsGiven) {
    auto en0 = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
    auto device = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, en0));
    // A device manager cannot exist without a device; creation gives null.
    EXPECT_FALSE(WiFiDeviceManagerCreate(nullptr, nullptr));
    auto dm = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device.get()));
    ASSERT_TRUE(dm);
    EXPECT_EQ(WiFiDeviceManagerGetDevice(dm.get()), device.get());

    // Open reads the radio's power from the driver once; a second open only
    // says it is open already.
    EXPECT_NE(WiFiDeviceManagerOpen(dm.get(), 0), 0);
    EXPECT_EQ(WiFiDeviceManagerGetPower(dm.get()), 1u);
    // Neither open returns 0, so the result must not be read as a plain zero-for-success status; 1
    // is the answer for a manager that is already open.
    EXPECT_EQ(WiFiDeviceManagerOpen(dm.get(), 0), 1);

    WiFiDeviceManagerSetJoinMode(dm.get(), 3);
    WiFiDeviceManagerSetJoinMode(dm.get(), 5); // one attempt, not kept
    EXPECT_EQ(dm->joinMode, 3);

    auto list = prim::array({network("a"), network("b")});
    WiFiDeviceManagerSetNetworks(dm.get(), list.get());
    // Shrinking the caller's array must not touch what was handed over. Had the manager kept this
    // same array, the size below would be 1 instead of 2.
    list->removeAt(0);
    EXPECT_EQ(dm->networks->size(), 2u);

    // The first call stores 40, and the second finds the same value and just logs it. The equal
    // value is needed to reach that branch.
    WiFiDeviceManagerSetThermalIndex(dm.get(), 40);
    WiFiDeviceManagerSetThermalIndex(dm.get(), 40);
    EXPECT_TRUE(logContains("thermal index unchanged (40)"));

    // The removed current network is remembered only when it is current.
    dm->currentNetwork = network("home");
    WiFiDeviceManagerSetRemovedCurrentNetwork(dm.get(), str("other").get());
    EXPECT_FALSE(dm->removedCurrentNetworkSSID);
    WiFiDeviceManagerSetRemovedCurrentNetwork(dm.get(), str("home").get());
    ASSERT_TRUE(dm->removedCurrentNetworkSSID);
    // Passing null takes the remembered name back.
    WiFiDeviceManagerSetRemovedCurrentNetwork(dm.get(), nullptr);
    EXPECT_FALSE(dm->removedCurrentNetworkSSID);

    // A policy needs its appPolicyState as well as its UUID. With one of them absent the whole
    // dictionary is refused, and the stored policy stays unset.
    WiFiDeviceManagerSetAppPolicy(dm.get(), prim::dict({{"appPolicyUUID", "X"}}).get());
    EXPECT_TRUE(logContains("policy dict has NULL values"));
    EXPECT_FALSE(dm->appPolicy);
}

TEST(WiFiDeviceManagerNames, AutoJoinStates) {
    // States 16 and -1 lie just outside the named range on either side. The state is signed, so a
    // lookup by index needs a check at both ends; 15 is the highest state with a name.
    struct Case {
        int32_t state;
        const char* name;
    } cases[] = {{0, "Idle"}, {12, "Associating"}, {15, "Guessing 2ghz Network"}, {16, "Bogus"}, {-1, "Bogus"}};
    for (const auto& c : cases) EXPECT_STREQ(WiFiDeviceManagerGetAutoJoinStateName(c.state), c.name) << c.state;
}

// ---- Discovery and attach -------------------------------------------------------

TEST(WiFiInterfaceNames, LatinOneAndCutToFifteenBytes) {
    // The UTF-8 input becomes one Latin-1 byte per character, and an empty result means refusal.
    // C3 A9 gives 3 * 64 + 0x29 = 0xE9, one byte; the euro sign is U+20AC, above 0xFF, so that
    // name is refused. C1 81 would decode to 0x41, which has a one-byte form, so it is overlong.
    // Twenty letters are cut after the fifteenth, "o". The name with an embedded NUL is built with
    // its length, as a plain literal would end at the NUL.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"en0", "en0"},
        {"w\xc3\xa9lan0", "w\xe9lan0"},                          // é is Latin-1
        {"e\xe2\x82\xac" "0", ""},                                  // € is not
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},              // cut, not refused
        {"bad\xc3", ""},                                          // truncated sequence
        {"over\xc1\x81", ""},                                     // overlong
        {std::string("nu\0l", 4), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WiFiInterfaceCNameFromString(c.in), c.out) << c.in;
}

TEST_F(DevicesTest, MediaQueryTellsWiFiFromOtherInterfaces) {
    struct Case {
        const char* name;
        bool answers;
        bool wifi;
    } cases[] = {{"en0", true, true}, {"en1", true, true}, {"pdp0", true, false}, {"nope0", false, false}};
    for (const auto& c : cases) {
        // The media value is examined just for interfaces that answer; for nope0 nothing is read
        // from it.
        int media = -1;
        EXPECT_EQ(WiFiInterfaceCopyMediaWord(c.name, &media), c.answers) << c.name;
        if (c.answers)
            EXPECT_EQ((media & kWiFiMediaTypeMask) == kWiFiMediaTypeIEEE80211, c.wifi) << c.name;
    }
}

TEST_F(DevicesTest, AttachWiresTheDeviceManagerOnce) {
    // These values must be on the manager before the attach, since the attach passes them on to
    // the new device manager. They are checked on that side further down.
    manager_->openMode = 0;
    manager_->joinMode = 2;
    manager_->thermalIndex = 60;
    manager_->policies = prim::array({prim::dict({{"PolicyType", 1}})});
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    EXPECT_EQ(manager_->devices.count(), 1u);
    EXPECT_EQ(manager_->deviceManagers.count(), 1u);

    // Every callback is registered with the manager as context.
    for (int k = 0; k < kWiFiDeviceManagerCallbackCount; ++k) {
        // The loop shows that each slot is filled and points at this manager, but not which
        // function it holds; the lookup by kind after it checks that for the link slot.
        EXPECT_TRUE(dm->callbacks[k].function) << k;
        EXPECT_EQ(dm->callbacks[k].context, manager_.get()) << k;
    }
    void* ctx = nullptr;
    EXPECT_EQ(WiFiDeviceManagerGetCallback<K::DeviceLink>(dm, &ctx), &__WiFiManagerDeviceLinkCallback);

    // The settings arrived: command 27 with requester 5, the open, the
    // policies and the thermal index.
    EXPECT_EQ(dm->thqRequester, 5);
    EXPECT_EQ(dm->joinMode, 2);
    EXPECT_TRUE(dm->opened);
    ASSERT_TRUE(dm->policies);
    EXPECT_EQ(dm->policies->size(), 1u);
    EXPECT_EQ(dm->thermalIndex, 60);
    EXPECT_TRUE(logContains("Detected 1 wifi device(s)"));

    // A second attach of the same interface does nothing.
    attach("en0");
    EXPECT_EQ(manager_->devices.count(), 1u);
    EXPECT_EQ(manager_->deviceManagers.count(), 1u);
}

// The device manager's word on the Pairlane link reaches every client as
// a peer-link event.
TEST_F(DevicesTest, PairlaneLinkAvailabilityReachesClients) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    // The Pairlane slot is separate from the callbacks array that the attach test walks, so its
    // context is checked here.
    EXPECT_EQ(dm->pairlaneEventSlot.context, manager_.get());
    mach::PortName callback = 0;
    auto client = listeningClient(&callback);
    ASSERT_TRUE(client);
    manager_->clients.add(client.get());

    // Called directly in place of a driver event. The path is from the device manager through its
    // Pairlane slot to the manager, and from there to the client's port.
    __WiFiDeviceManagerSetPairlaneLinkAvailability(dm);
    std::vector<skein::Callback> heard;
    // Other callbacks may be waiting on the port too, so just the peer-link events are counted,
    // and there must be exactly one.
    for (const auto& cb : receiveCallbacks(callback, 200))
        if (cb.id == kWiFiCallbackPeerLinkEvent) heard.push_back(cb);
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(heard[0].objects.size(), 2u);
    auto event = prim::cast<prim::Dictionary>(heard[0].objects[1]);
    ASSERT_TRUE(event);
    // Checks that the flag is present as a boolean; either value passes.
    EXPECT_TRUE(event->getBool("LINK_CHANGED_IS_AVAILABLE").has_value());
    manager_->clients.remove(client.get());
}

TEST_F(DevicesTest, AttachRefusesWhatIsNotAWiFiInterface) {
    // Each name is stopped at a different stage: en1 exists but is no real Wi-Fi interface, nope0
    // has no registry entry, and the empty name fails before there is anything to look up.
    struct Case {
        const char* name;
        const char* log;
    } cases[] = {{"en1", "en1 is a virtual IO80211 interface"},
                 {"nope0", "No Matching Service Found for interface nope0"},
                 {"", "Failed to create matching service dictionary"}};
    for (const auto& c : cases) {
        // Reset for each case, so a line left by the case before cannot satisfy this one.
        WiFiLoggingResetBuffer();
        attach(c.name);
        EXPECT_TRUE(logContains(c.log)) << c.name;
    }
    EXPECT_TRUE(manager_->devices.empty());
    EXPECT_TRUE(manager_->deviceManagers.empty());
}

TEST_F(DevicesTest, AttachAddsTheWiFiServiceWhereItIsMissing) {
    // The sets must be stored before the attach, because the attach is what checks them for a
    // service.
    writeNetworkSets();
    // Maps the SSID WorkNet to set B, which brings B into the check beside "Automatic". Set C is
    // neither, so it keeps its empty service list although en0 has no service there.
    manager_->customNetworkSettings = prim::dict({{"WorkNet", "B"}});
    ASSERT_TRUE(attach("en0"));

    // "Automatic" gets one new service named "Wi-Fi by skeind" for en0.
    auto automatic = setServices("A");
    ASSERT_TRUE(automatic);
    ASSERT_EQ(automatic->size(), 1u);
    // The identifier of the new service is not known in advance. It is taken from the one key in
    // the set and then used to find the definition under NetworkServices, so both places must have
    // been written with the same key.
    auto id = prim::cast<prim::String>(automatic->keys().front());
    auto services = prim::cast<prim::Dictionary>(manager_->networkPreferences->getValue("NetworkServices"));
    auto svc = services->getDict(id->value());
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->getString("UserDefinedName"), "Wi-Fi by skeind");
    EXPECT_EQ(svc->getDict("Interface")->getString("DeviceName"), "en0");
    // The custom set already had a correct one; the unrelated set is left alone.
    EXPECT_EQ(setServices("B")->size(), 1u);
    EXPECT_TRUE(setServices("C")->empty());
    EXPECT_TRUE(logContains("commitChanges 1"));
}

// ---- Link and association --------------------------------------------------------

TEST_F(DevicesTest, ApplyNetworkSettingsChoosesTheSet) {
    writeNetworkSets();
    // Reads the stored value anew on each call. It gives an empty string while CurrentSet is
    // absent, which is the state writeNetworkSets leaves.
    auto current = [&] {
        manager_->networkPreferences->synchronize();
        auto v = prim::cast<prim::String>(manager_->networkPreferences->getValue("CurrentSet"));
        return v ? v->value() : std::string();
    };
    __WiFiManagerApplyNetworkSettings(manager_.get(), network("WorkNet").get());
    EXPECT_EQ(current(), ""); // no custom settings: nothing changes

    // The same network now has an entry, so WorkNet leads to B and the stored path becomes
    // "/Sets/B". Null has no SSID to look up and falls back to the set named "Automatic", which is
    // A.
    manager_->customNetworkSettings = prim::dict({{"WorkNet", "B"}});
    __WiFiManagerApplyNetworkSettings(manager_.get(), network("WorkNet").get());
    EXPECT_EQ(current(), "/Sets/B");
    __WiFiManagerApplyNetworkSettings(manager_.get(), nullptr); // will-associate without a network
    EXPECT_EQ(current(), "/Sets/A");
}

TEST_F(DevicesTest, LinkUpLeavesDashlinkModeAndHandsClientsPlainRecords) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    // Attaching may have left trace records; after this, a match has to come from the link event.
    kdebug::clearRecords();
    manager_->dashlink.active = 1;
    // The event carries a network record, and the callback rewrites this very dictionary. That is
    // why the check at the end reads the event passed in and not a copy.
    auto event = prim::dict({{"LINK_CHANGED_IS_LINKDOWN", false}, {"LINK_CHANGED_NETWORK", network("car")}});
    __WiFiManagerDeviceLinkCallback(dm, dm->device.get(), event.get(), manager_.get());

    EXPECT_EQ(manager_->dashlink.active, 0);
    // Leaving the mode needs a complete policy on the device manager, with both the UUID and the
    // state, since a partial one would not be stored.
    ASSERT_TRUE(dm->appPolicy);
    EXPECT_EQ(dm->appPolicy->getString("appPolicyUUID"), "DASHLINK_UUID");
    EXPECT_EQ(dm->appPolicy->getBool("appPolicyState"), true);
    bool traced = false;
    for (const auto& r : kdebug::copyRecords()) traced |= r.code == 0x2B98000C;
    EXPECT_TRUE(traced);
    // Clients get the property dictionary, not the record.
    EXPECT_TRUE(event->getDict("LINK_CHANGED_NETWORK"));
    EXPECT_TRUE(manager_->geotagNetwork);
}

TEST_F(DevicesTest, LinkDownRemovesAOneTimePasswordAndStopsTheSessionMonitor) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    dm->currentNetwork = network("otp", prim::dict({{"OneTimePassword", true}}));
    // The session network has a different SSID from the current one, and the link down drops it
    // all the same.
    manager_->sessionBasedNetwork = prim::dict({{"SSID_STR", "session"}});
    auto event = prim::dict({{"LINK_CHANGED_IS_LINKDOWN", true}, {"LINKDOWN_REASON_CODE", 3}});
    __WiFiManagerDeviceLinkCallback(dm, dm->device.get(), event.get(), manager_.get());
    EXPECT_FALSE(manager_->sessionBasedNetwork);
    EXPECT_TRUE(logContains("no longer attached to session based network"));
}

TEST_F(DevicesTest, FailedTwoGhzGuessesAreCounted) {
    auto known = network("five");
    manager_->knownNetworks = prim::array({known});
    // The counts carry over from step to step, so the order matters. Index 1 twice gives slot 1 a
    // count of 2, index 3 gives slot 3 a count of 1, and then 4 and -1 fall outside the four slots
    // and change nothing.
    struct Step {
        int64_t index;
        int64_t expected[4];
    } steps[] = {{1, {0, 1, 0, 0}}, {1, {0, 2, 0, 0}}, {3, {0, 2, 0, 1}}, {4, {0, 2, 0, 1}}, {-1, {0, 2, 0, 1}}};
    for (const auto& s : steps) {
        // The network passed is a fresh record with the same SSID, so the callback has to find the
        // known network by matching. The device manager and device may be null here; the manager
        // comes in as the context.
        __WiFiDeviceManager2ghzNetworkGuessFailedCallback(nullptr, nullptr, network("five").get(), s.index, -1,
                                                          manager_.get());
        // The counts are read from the manager's cache on each round and not from the local
        // record, so it does not matter whether the update was made in place or on another record.
        auto* cache = WiFiManagerGetKnownNetworksCache(manager_.get());
        ASSERT_TRUE(cache);
        auto entry = cache->get<WiFiNetwork>(0);
        ASSERT_TRUE(entry);
        auto counts = prim::cast<prim::Array>(
            Ref<prim::Value>::retain(WiFiNetworkGetProperty(entry.get(), "Failed2GhzNetworkGuessAttemptsPerBSSIDArray")));
        ASSERT_TRUE(counts) << s.index;
        ASSERT_EQ(counts->size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(counts->get<prim::Number>(i)->int64Value(), s.expected[i]) << "index " << s.index << " slot " << i;
    }
}

TEST_F(DevicesTest, SystemInfoOfAnAccessPointIsAskedForOnlyWhenNeeded) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    auto known = network("ap", prim::dict({{"BSSID", "aa:bb:cc:dd:ee:ff"}}));
    manager_->knownNetworks = prim::array({known});
    // The address differs from the known one just in letter case, and the two must still be taken
    // as the same access point.
    auto joined = network("ap", prim::dict({{"BSSID", "AA:BB:CC:DD:EE:FF"}}));

    // No answer from the driver: nothing stored, tried again next time.
    ASSERT_EQ(wifidriver::control("fail 1 5 267"), 0);
    __WiFiManagerProcessOtaSystemInfoForDeviceIdentification(manager_.get(), joined.get());
    // A failed request must leave no entry behind, or the access point could pass for one already
    // handled and not be asked about again.
    EXPECT_FALSE(WiFiNetworkGetProperty(known.get(), "BEACON_PROBE_INFO_PER_BSSID_LIST"));
    EXPECT_TRUE(logContains("beacon_info iovar failed"));

    // The driver answers: the beacon-only form is submitted and counts as
    // sent; the combined form needs a probe response element, which this
    // network lacks, so it is not offered.
    WiFiLoggingResetBuffer();
    __WiFiManagerProcessOtaSystemInfoForDeviceIdentification(manager_.get(), joined.get());
    EXPECT_TRUE(logContains("OtaSystemInfo submitted beacon only"));
    auto kept = prim::cast<prim::Array>(
        Ref<prim::Value>::retain(WiFiNetworkGetProperty(known.get(), "BEACON_PROBE_INFO_PER_BSSID_LIST")));
    ASSERT_TRUE(kept);
    bool beaconOnlySent = false;
    // The two marks are independent. Setting the combined mark here as well would keep that form
    // from being submitted later, when a probe response element is available.
    for (const auto& item : kept->items())
        if (auto d = prim::cast<prim::Dictionary>(item)) {
            beaconOnlySent |= d->getBool("OTA_SYSTEM_INFO_BEACON_ONLY_SENT").value_or(false);
            EXPECT_FALSE(d->getBool("OTA_SYSTEM_INFO_SENT").value_or(false));
        }
    EXPECT_TRUE(beaconOnlySent);

    // Both forms already sent: the device is not asked.
    known->properties->set("BEACON_PROBE_INFO_PER_BSSID_LIST",
                           prim::array({42, prim::dict({{"BSSID", "aa:bb:cc:dd:ee:ff"},
                                                        {"OTA_SYSTEM_INFO_SENT", true},
                                                        {"OTA_SYSTEM_INFO_BEACON_ONLY_SENT", true}})}));
    WiFiLoggingResetBuffer();
    __WiFiManagerProcessOtaSystemInfoForDeviceIdentification(manager_.get(), joined.get());
    EXPECT_FALSE(logContains("beacon_info iovar failed"));
    // The list is tidied even on the path that asks the device nothing: it went in as the number
    // 42 and one dictionary.
    auto list = prim::cast<prim::Array>(
        Ref<prim::Value>::retain(WiFiNetworkGetProperty(known.get(), "BEACON_PROBE_INFO_PER_BSSID_LIST")));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u); // the non-dictionary entry is dropped
}

// ---- Device events ----------------------------------------------------------------

TEST_F(DevicesTest, PromptsNeedTheDisplayAndAForegroundApplication) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    // Plays the part of a prompt from earlier. It is put back before each case, so every row
    // starts with something to release.
    auto previous = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 0, dm, nullptr, nullptr, nullptr));
    // A password panel needs a network with a password.
    auto wpa = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Home"}, {"WPA_IE", prim::dict({{"IE_KEY_WPA_AUTHSELS", prim::array({2})}})}}).get()));
    // Type 0 is ask-to-join and type 1 the password panel. Of the application states used, 0x01
    // and 0x10 count as foreground and 0x02 does not. An earlier dismissal holds back type 0
    // alone, so the fourth row goes through. In the last row nothing blocks the prompt, but no
    // client is registered to take it, so it does not stay pending.
    struct Case {
        const char* what;
        uint64_t display;
        uint64_t appState;
        uint64_t dismissed;
        int32_t type;
        bool pending;
    } cases[] = {
        {"display off", 0, 0x01, 0, 1, false},
        {"no foreground app", 1, 0x02, 0, 1, false},
        {"ask to join dismissed", 1, 0x01, 1, 0, false},
        {"other type while dismissed", 1, 0x10, 1, 1, true},
        {"ask to join nobody takes", 1, 0x01, 0, 0, false},
    };
    for (const auto& c : cases) {
        manager_->userNotification = previous;
        manager_->displayState = c.display;
        manager_->appState = c.appState;
        manager_->askToJoinDismissed = c.dismissed;
        // The returned prompt is borrowed; the manager's userNotification owns it. When the
        // request is turned down both are null, even though a previous prompt was stored just
        // before.
        auto* prompt = __WiFiManagerRequestCallback(dm, c.type, prim::Dictionary::make().get(),
                                                    c.type == 1 ? wpa.get() : nullptr, manager_.get());
        EXPECT_EQ(prompt != nullptr, c.pending) << c.what;
        EXPECT_EQ(manager_->userNotification.get(), prompt) << c.what; // the previous one is always released
    }
}

TEST_F(DevicesTest, AskToJoinResponses) {
    auto* dm = attach("en0");
    auto prompt = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 0, dm, nullptr, nullptr, nullptr));
    WiFiNotificationInstallResponseCallback(prompt.get(), __WiFiManagerAskToJoinResponseCallback, manager_.get());
    // The count belongs to no object and may already be above zero from other tests, so it is
    // compared with its value from before the answer.
    uint32_t accepted = WiFiManagerGetAskToJoinAcceptedCount();
    // Response 1 accepts. It counts as accepted even with no network given, and the addition is
    // then skipped with a log line.
    WiFiNotificationAnswer(prompt.get(), 1, nullptr);
    EXPECT_EQ(WiFiManagerGetAskToJoinAcceptedCount(), accepted + 1);
    EXPECT_TRUE(logContains("Received Ask to join response accepted but network object is NULL"));

    // Response 2 dismisses. The mark it sets is the one that holds back further ask-to-join
    // prompts in the test above.
    WiFiNotificationAnswer(prompt.get(), 2, nullptr);
    EXPECT_EQ(manager_->askToJoinDismissed, 1u);

    // Other prompt types are not this handler's.
    manager_->askToJoinDismissed = 0;
    // A trust prompt, type 2, is given a network and a certificate chain; an empty chain is enough
    // for one to be created.
    auto details = prim::dict({{"TLSServerCertificateChain", prim::array()}});
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Corp"}}).get()));
    // The same handler and the same answer 2 as before, so the prompt's type is the one thing that
    // can keep the mark at 0.
    auto other = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 2, dm, nullptr, network.get(), details.get()));
    ASSERT_TRUE(other);
    WiFiNotificationInstallResponseCallback(other.get(), __WiFiManagerAskToJoinResponseCallback, manager_.get());
    WiFiNotificationAnswer(other.get(), 2, nullptr);
    EXPECT_EQ(manager_->askToJoinDismissed, 0u);
}

TEST_F(DevicesTest, PowerDetachAndBatteryReports) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    // The two sides start out different, so the manager's state has to come from the callback: 0
    // before, 1 after.
    manager_->powerState = 0;
    dm->power = 1;
    __WiFiManagerDevicePowerCallback(dm, 1, manager_.get());
    EXPECT_EQ(manager_->powerState, 1u);

    manager_->batteryLevel = 42;
    manager_->externalPowerConnected = 1;
    int32_t level = 0;
    uint8_t external = 0;
    __WiFiManagerBatteryInfoCallback(dm, &level, &external, manager_.get());
    EXPECT_EQ(level, 42);
    EXPECT_EQ(external, 1);
    // Set back to 0 first, so that a value written despite the null device manager would show up
    // as 42.
    level = 0;
    __WiFiManagerBatteryInfoCallback(nullptr, &level, &external, manager_.get());
    EXPECT_EQ(level, 0);

    // The list held the device manager, so dm must not be used after this call.
    __WiFiManagerDeviceDetachedCallback(dm, nullptr, manager_.get());
    EXPECT_TRUE(manager_->devices.empty());
    EXPECT_TRUE(manager_->deviceManagers.empty());
}

TEST_F(DevicesTest, SoftErrorsNeedAllThree) {
    auto* dm = attach("en0");
    // The missing pieces are reported one at a time. The last row passes both objects and still
    // stops, because the fixture's manager has no soft error manager.
    struct Case {
        bool manager, deviceManager;
        const char* log;
    } cases[] = {{false, true, "manager is NULL!"},
                 {true, false, "deviceManager is NULL!"},
                 {true, true, "softErrorManager is NULL!"}};
    for (const auto& c : cases) {
        WiFiLoggingResetBuffer();
        __WiFiManagerSoftErrorManagerCallback(c.deviceManager ? dm : nullptr, 3, nullptr,
                                              c.manager ? manager_.get() : nullptr);
        EXPECT_TRUE(logContains(c.log)) << c.log;
    }
}

} // namespace

namespace {

TEST_F(DevicesTest, ScanDataThatCannotBeSerialisedIsDropped) {
    auto* dm = attach("en0");
    // Property lists allow strings alone as dictionary keys, so a number as key makes the
    // serialisation fail while the dictionary itself is valid.
    auto bad = prim::Dictionary::make();
    bad->set(prim::num(1), "a key a property list cannot hold");
    // The full and the trimmed data are serialised separately. Each row spoils one and leaves the
    // other empty but valid, so the log line tells which of the two failed.
    struct Case {
        Ref<prim::Dictionary> scan, trimmed;
        const char* log;
    } cases[] = {{bad, prim::Dictionary::make(), "serialization failed for scan data"},
                 {prim::Dictionary::make(), bad, "serialization failed for trimmed scan data"}};
    for (const auto& c : cases) {
        WiFiLoggingResetBuffer();
        __WiFiManagerDispatchClientScanCacheUpdateEvent(dm, c.scan.get(), c.trimmed.get(), 0, manager_.get());
        EXPECT_TRUE(logContains(c.log)) << c.log;
    }
}

} // namespace

namespace {

TEST_F(DevicesTest, FirstJoinClearsTheDisabledUntilFirstUserJoinMark) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    auto marked = network("new");
    WiFiNetworkDisableAutoJoinUntilFirstUserJoin(marked.get(), true);
    // The mark is held in the known networks and in the adjusted list; the same record goes into
    // both.
    manager_->knownNetworks = prim::array({marked});
    manager_->adjustedKnownNetworks = prim::array({marked});
    // The link event brings a record of its own, with its own mark. Both this one and the stored
    // one must be cleared, otherwise one copy would still hold the network back from auto-join.
    auto joined = network("new");
    WiFiNetworkDisableAutoJoinUntilFirstUserJoin(joined.get(), true);
    auto event = prim::dict({{"LINK_CHANGED_IS_LINKDOWN", false}, {"LINK_CHANGED_NETWORK", joined}});
    __WiFiManagerDeviceLinkCallback(dm, dm->device.get(), event.get(), manager_.get());
    EXPECT_TRUE(logContains("new is joined first time, so now enable it"));
    EXPECT_FALSE(WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(joined.get()));
    // The stored result is read from the cache and not from the local record, which the manager
    // may have replaced by an updated one.
    auto* cache = WiFiManagerGetKnownNetworksCache(manager_.get());
    ASSERT_TRUE(cache && !cache->empty());
    EXPECT_FALSE(WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(cache->get<WiFiNetwork>(0).get()));

    // A later link up on the same network finds no mark and updates nothing.
    WiFiLoggingResetBuffer();
    manager_->adjustedKnownNetworks = prim::array({network("new")});
    auto again = prim::dict({{"LINK_CHANGED_IS_LINKDOWN", false}, {"LINK_CHANGED_NETWORK", network("new")}});
    __WiFiManagerDeviceLinkCallback(dm, dm->device.get(), again.get(), manager_.get());
    EXPECT_FALSE(logContains("joined first time"));
}

// The first join is the network's own: an open namesake of the marked
// secured network leaves the mark where it is.
TEST_F(DevicesTest, AnOpenNamesakesJoinLeavesTheSecuredNetworksFirstJoinMark) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    auto marked = network("new");
    // The security element is what sets this network apart from the open one of the same name in
    // the event. Matching by SSID alone would clear the mark here.
    WiFiNetworkSetProperty(marked.get(), "RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}}).get());
    WiFiNetworkDisableAutoJoinUntilFirstUserJoin(marked.get(), true);
    manager_->knownNetworks = prim::array({marked});
    manager_->adjustedKnownNetworks = prim::array({marked});
    auto event = prim::dict({{"LINK_CHANGED_IS_LINKDOWN", false}, {"LINK_CHANGED_NETWORK", network("new")}});
    __WiFiManagerDeviceLinkCallback(dm, dm->device.get(), event.get(), manager_.get());
    EXPECT_FALSE(logContains("joined first time"));
    EXPECT_TRUE(WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(marked.get()));
}

} // namespace

// ---- Prompts raised through a device manager's prompt slot ---------------------------------

namespace prompts {

// Records what the device manager's callback was told. The count shows dropped answers as well as
// repeated ones. A pointer to it travels as the callback context, so it has to live until the
// prompt is finished.
struct DeviceSide {
    int calls = 0;
    uint32_t response = 0;
    std::string typed;
};

void deviceManagerCallback(WiFiNotification* prompt, void* context) {
    auto& side = *static_cast<DeviceSide*>(context);
    ++side.calls;
    side.response = WiFiNotificationGetResponse(prompt);
    // The typed text is optional: without a first text field the earlier value stays, while the
    // count and the response are updated on each call.
    auto values = prim::cast<prim::Array>(
        Ref<prim::Value>::retain(WiFiNotificationGetResponseValue(prompt, "TextFieldValues")));
    if (values && values->size()) side.typed = values->get<prim::String>(0)->value();
}

} // namespace prompts

TEST_F(DevicesTest, APasswordPanelFromTheSlotIsShownAndItsPasswordReachesTheDeviceManager) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    auto& loop = runloop::RunLoop::current();
    // The user's answer to the alert comes back through a run loop, so the device manager gets the
    // one that this test spins below.
    dm->runLoop = &loop;
    dm->runLoopMode = runloop::kDefaultMode;
    // Without a lit display and a foreground application the request would be turned down before a
    // panel is made.
    manager_->displayState = 1;
    manager_->appState = 0x01;
    auto wpa = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(
        nullptr, prim::dict({{"SSID_STR", "HomeNet"}, {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}})
                     .get()));
    prompts::DeviceSide side;
    auto* prompt = WiFiDeviceManagerRequestUserPrompt(dm, 1, nullptr, wpa.get(), prompts::deviceManagerCallback, &side);
    ASSERT_TRUE(prompt) << WiFiLoggingCopyBufferText();
    // The pointer handed back is the prompt the manager now holds, so it stays usable for as long
    // as the manager keeps it.
    EXPECT_EQ(manager_->userNotification.get(), prompt);
    auto alerts = tessel::usernotification::copyShownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].contents->getString(tessel::usernotification::kAlertMessageKey),
              "Enter the password for HomeNet.");
    ASSERT_EQ(tessel::usernotification::respond(alerts[0].identifier, tessel::usernotification::kDefaultResponse,
                                                {"correct horse battery"}),
              tessel::usernotification::kOK);
    // The answer is not delivered inside respond; the callback runs once the loop turns.
    ASSERT_TRUE(loop.runUntil([&] { return side.calls > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(side.response, 1u);
    EXPECT_EQ(side.typed, "correct horse battery");
    // The fixture lets private values appear in the log, and the password must be absent even
    // then.
    EXPECT_FALSE(logContains("correct horse battery"));
    EXPECT_TRUE(tessel::usernotification::copyShownAlerts().empty());
}

// Client prompts go out as prompt events (96960) to the clients that ask
// for them; the answer comes back through the manager by prompt id.
TEST_F(DevicesTest, AskToJoinAndTrustPromptsReachClientsAndAreAnsweredById) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    manager_->displayState = 1;
    manager_->appState = 0x01;
    mach::PortName callback = 0;
    auto client = listeningClient(&callback);
    ASSERT_TRUE(client);
    // Added ahead of the listening client, so the walk over the clients has to pass one without
    // the event and still reach the next.
    auto deaf = prim::make<WiFiClient>(); // asks for no prompt events
    manager_->clients.add(deaf.get());
    WiFiClientSetEventMask(client.get(), kWiFiClientEventUserNotification);
    manager_->clients.add(client.get());
    auto receive = [&] { return receiveCallbacks(callback, 200); };

    // Ask-to-join: offered, answered with the chosen network, which is added.
    prompts::DeviceSide side;
    // An ask-to-join prompt concerns no single network, hence the null; the candidates travel in
    // the details.
    auto* askToJoin = WiFiDeviceManagerRequestUserPrompt(dm, 0, prim::dict({{"candidates", prim::array()}}).get(),
                                                         nullptr, prompts::deviceManagerCallback, &side);
    ASSERT_TRUE(askToJoin);
    const uint32_t id = WiFiNotificationGetID(askToJoin);
    // The integers carry the prompt id first and the prompt type second. The client must send that
    // id back with its answer.
    auto events = receive();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 96960);
    ASSERT_GE(events[0].integers.size(), 2u);
    EXPECT_EQ(uint32_t(events[0].integers[0]), id);
    EXPECT_EQ(events[0].integers[1], 0);
    // An id that is not the current prompt's is logged and dropped, and the prompt stays open,
    // which is why the right id still works afterwards.
    WiFiManagerDispatchNotificationResponse(manager_.get(), int32_t(id) + 100, 1, nullptr);
    EXPECT_TRUE(logContains("Homedeck has responded to older request(" + std::to_string(id + 100) + "). Ignoring."));
    EXPECT_EQ(side.calls, 0) << "an answer to another prompt is dropped";
    WiFiManagerDispatchNotificationResponse(manager_.get(), int32_t(id), 1, prim::dict({{"SSID_STR", "Cafe"}}).get());
    EXPECT_EQ(side.calls, 1);
    EXPECT_EQ(side.response, 1u);
    EXPECT_TRUE(logContains("Attempting addition of Cafe."));

    // EAP trust: offered with its certificate chain; a cancelled prompt is
    // finished and a late answer finds nothing.
    auto corp = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "CorpNet"}}).get()));
    auto details = prim::dict({{"TLSServerCertificateChain", prim::array({prim::Data::make(std::vector<uint8_t>{1})})}});
    // Kept apart from the first prompt's record, so that its count starts at 0 and an answer sent
    // to the wrong prompt would be seen.
    prompts::DeviceSide trustSide;
    auto* trust = WiFiDeviceManagerRequestUserPrompt(dm, 2, details.get(), corp.get(), prompts::deviceManagerCallback,
                                                     &trustSide);
    ASSERT_TRUE(trust);
    const uint32_t trustId = WiFiNotificationGetID(trust);
    // The earlier receive emptied the port, so exactly one event here means that the answered
    // ask-to-join prompt sent nothing more.
    events = receive();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].integers[1], 2);
    // Cancelling also runs the device manager's callback, with response 3, so the requester is not
    // left waiting. The count of 1 must then hold when the late answer comes.
    WiFiManagerCancelCurrentPrompt(manager_.get());
    EXPECT_EQ(trustSide.calls, 1);
    EXPECT_EQ(trustSide.response, 3u);
    WiFiManagerDispatchNotificationResponse(manager_.get(), int32_t(trustId), 1, nullptr);
    EXPECT_EQ(trustSide.calls, 1) << "a finished prompt takes no answer";

    // The clients are released before the port they send to is destroyed.
    manager_->clients.clear();
    client.reset();
    mach::portDestroy(callback);
}

// A device that reports WAPI gets the panel header of that variant.
TEST_F(DevicesTest, APasswordPanelForAWAPIDeviceUsesItsHeader) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    auto* device = WiFiDeviceManagerGetDevice(dm);
    ASSERT_TRUE(device && device->controllerProperties);
    // Set on the controller's properties by hand, since the described hardware does not report it.
    device->controllerProperties->set("WAPIEnabled", true);
    auto dir = tessel::testing::testRoot() / "System/Library/PrivateFrameworks/SkeinClient.framework/en.lproj";
    std::filesystem::create_directories(dir);
    // Both titles are in the table with different texts, so the header shown tells which key was
    // looked up.
    ASSERT_TRUE(prim::writePlistFile(dir / "Localizable.strings",
                                     *prim::dict({{"WIFI_PASSWORD_TITLE", "Password"},
                                                  {"WIFI_PASSWORD_TITLE_CH", "WLAN Password"}}),
                                     prim::PlistFormat::XML)
                    .ok());
    // The file must be written before the load, and the load must come before the prompt, which
    // takes its header text from the table.
    WiFiLocalizationTableLoad();
    auto wpa = network("HomeNet", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}));
    auto prompt = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 1, dm, str("en0").get(), wpa.get(), nullptr));
    ASSERT_TRUE(prompt);
    auto alerts = tessel::usernotification::copyShownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].contents->getString(tessel::usernotification::kAlertHeaderKey), "WLAN Password");
    // The table belongs to the process and not to the fixture, so it is released here to keep its
    // texts out of other tests.
    WiFiLocalizationTableRelease();
}

namespace {

// Events whose data is their whole content reach a client that wants every
// event only with that data; without it there is nothing to tell.
TEST_F(DevicesTest, DataEventsWithoutTheirDataAreNotSent) {
    auto* dm = attach("en0");
    ASSERT_TRUE(dm);
    mach::PortName callback = 0;
    auto client = listeningClient(&callback);
    ASSERT_TRUE(client);
    // The client's own mask and its mask for en0 are both fully open, so silence after a raise
    // cannot come from filtering.
    WiFiClientSetEventMask(client.get(), 0xFFFFFFFF);
    WiFiClientSetDeviceEventMask(client.get(), str("en0"), 0xFFFFFFFF);
    manager_->clients.add(client.get());
    auto heardTypes = [&] {
        std::vector<int32_t> types;
        // A wait of 0 is enough because the callbacks have already queued their messages on the
        // port by the time they return.
        for (const auto& cb : receiveCallbacks(callback, 0))
            if (cb.id == kWiFiCallbackDeviceEvent && !cb.integers.empty()) types.push_back(cb.integers[0]);
        return types;
    };
    void* m = manager_.get();
    // Each row pairs the expected event type with the callback that raises it. Types 16 and 17
    // share one callback and differ just in the flag passed to it.
    struct Case {
        int32_t type;
        std::function<void(prim::Value*)> raise;
    } cases[] = {
        {19, [&](prim::Value* d) { __WiFiManagerHostApStateCallback(dm, d, m); }},
        {9, [&](prim::Value* d) { __WiFiManagerBackgroundScanNetworkDiscoveredCallback(dm, d, m); }},
        {16, [&](prim::Value* d) { __WiFiManagerVirtualInterfaceCallback(dm, d, true, m); }},
        {17, [&](prim::Value* d) { __WiFiManagerVirtualInterfaceCallback(dm, d, false, m); }},
        {20, [&](prim::Value* d) { __WiFiManagerDispatchDeviceAvailable(dm, d, m); }},
        {21, [&](prim::Value* d) { __WiFiManagerCachedNetworkAvailableCallback(dm, d, m); }},
        {25, [&](prim::Value* d) { __WiFiManagerScanBackoffReportCallback(dm, d, m); }},
        {24, [&](prim::Value* d) { __WiFiManagerRangingReportCallback(dm, d, m); }},
    };
    // One payload serves every row, since the check is on the event types that arrive and not on
    // their content.
    auto data = prim::dict({{"DRIVER_AVAILABLE", false}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The empty raise comes first and must leave the port silent; the one event heard after
        // the second raise then belongs to the data.
        c.raise(nullptr);
        EXPECT_TRUE(heardTypes().empty());
        c.raise(data.get());
        EXPECT_EQ(heardTypes(), std::vector<int32_t>{c.type});
    }
    manager_->clients.remove(client.get());
    client.reset();
    mach::portDestroy(callback);
}

} // namespace
