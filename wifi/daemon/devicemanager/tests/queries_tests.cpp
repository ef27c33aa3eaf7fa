// Sharing the current network with a nearby device being set up, the known
// networks among scan results, the foreground application's use of Wi-Fi
// and ranging refusals.
#include "devicemanager_support.h"
#include "platform/eap8021x/eap8021x.h"
#include "platform/primlib/plist.h"
#include "platform/profilepolicy/profilepolicy.h"
#include "wifi/daemon/manager/wifi_context.h"

namespace dmtest {
namespace {

Ref<Dictionary> enterprise(std::initializer_list<int> types, bool oneTimePassword = false) {
    auto accept = Array::make();
    for (int t : types) accept->append(t);
    auto configuration = prim::dict({{"AcceptEAPTypes", accept},
                                     {"UserName", "ana"},
                                     {"UserPassword", "secret"},
                                     {"TLSSaveTrustExceptions", true}});
    if (oneTimePassword) configuration->set("OneTimeUserPassword", true);
    return prim::dict({{"EAPClientConfiguration", configuration}});
}

namespace pp = tessel::profilepolicy;

// Device management as the managed-configuration stand-in and the managed
// defaults file have it.
class NearbySetup : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        pp::profiles::reset();
        setEAPSharingBlocked(false);
        policy_ = Ref<ProfilePolicyWrapper>::adopt(ProfilePolicyWrapper::create());
        policy_->initializeWithHandler(nullptr);
    }
    void TearDown() override {
        policy_ = nullptr;
        pp::profiles::reset();
        std::filesystem::remove(pp::managedGlobalPreferencesPath());
        DeviceManagerTest::TearDown();
    }
    static void setEAPSharingBlocked(bool blocked) {
        auto path = pp::managedGlobalPreferencesPath();
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(prim::writePlistFile(path, *prim::dict({{"EAPCredentialShareDisable", blocked ? 1 : 0}}),
                                         prim::PlistFormat::XML));
    }
    // A management profile that does not carry the test networks' payload.
    static void setManaged(bool managed) {
        if (managed)
            pp::profiles::installProfile({"other", {{"P9"}}, 1});
        else
            pp::profiles::removeProfile("other");
    }
    Ref<ProfilePolicyWrapper> policy_;
};

TEST_F(NearbySetup, TheFirstRuleThatHoldsDecidesTheShareableStatus) {
    struct Case {
        const char* name;
        Ref<Dictionary> properties;
        bool blockEAPSharing;
        bool managed;
        int32_t status;
        const char* log;
    };
    const Case cases[] = {
        {"personal", prim::dict(), false, false, 1, nullptr},
        {"carrier and one-time password",
         prim::dict({{"NetworkOriginator", 2}, {"EnterpriseProfile", enterprise({25}, true)}}), false, false, 3,
         "is unshareable as it's carrier based."},
        {"application, 802.1X",
         prim::dict({{"BundleIdentifier", "com.example.app"}, {"EnterpriseProfile", enterprise({25})}}), false, false,
         7, "added by a third party"},
        {"application, personal", prim::dict({{"BundleIdentifier", "com.example.app"}}), false, false, 1, nullptr},
        {"one-time password", prim::dict({{"EnterpriseProfile", enterprise({25}, true)}}), false, false, 9,
         "requires a one time password"},
        {"captive", prim::dict({{"CaptiveNetwork", true}}), false, false, 5, "determined to be captive"},
        {"captive before a profile", prim::dict({{"CaptiveNetwork", true}, {"PayloadUUID", "P1"}}), false, false, 5,
         "determined to be captive"},
        {"profile, personal", prim::dict({{"PayloadUUID", "P1"}}), false, false, 6, "is not EAP"},
        {"profile, 802.1X", prim::dict({{"PayloadUUID", "P1"}, {"EnterpriseProfile", enterprise({25})}}), false, false,
         1, nullptr},
        {"802.1X with sharing blocked", prim::dict({{"EnterpriseProfile", enterprise({25})}}), true, false, 8,
         "the profile to block EAP credential sharing is installed"},
        {"personal with sharing blocked", prim::dict(), true, false, 1, nullptr},
        {"managed", prim::dict({{"PayloadUUID", "P1"}, {"EnterpriseProfile", enterprise({25})}}), false, true, 2,
         "is unshareable as it's subject to MDM."},
        {"managed without a payload", prim::dict(), false, true, 1, nullptr},
        {"managed, blocked 802.1X", prim::dict({{"PayloadUUID", "P1"}, {"EnterpriseProfile", enterprise({25})}}), true,
         true, 8, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEAPSharingBlocked(c.blockEAPSharing);
        setManaged(c.managed);
        auto network = known("Office", c.properties);
        WiFiLoggingResetBuffer();
        EXPECT_EQ(WiFiDeviceManagerAddShareableStatusOfNetworkForNearbyDeviceSetupToNetwork(dm_.get(), network.get()),
                  c.status);
        EXPECT_EQ(WiFiNetworkGetIntProperty(network.get(), "ShareableStatus"), c.status);
        if (c.log) EXPECT_TRUE(logHas(c.log) && logHas("Network with SSID: Office is unshareable"));
    }
    EXPECT_EQ(WiFiDeviceManagerAddShareableStatusOfNetworkForNearbyDeviceSetupToNetwork(dm_.get(), nullptr), 0);
    EXPECT_TRUE(logHas("Can't determine shareable status, network argument is NULL"));
}

TEST_F(NearbySetup, AShareable8021XNetworkGetsItsConfigurationAndTrustExceptions) {
    auto network = known("Campus", prim::dict({{"PayloadUUID", "P1"}, {"EnterpriseProfile", enterprise({25, 21})}}));
    ASSERT_EQ(WiFiDeviceManagerAddShareableStatusOfNetworkForNearbyDeviceSetupToNetwork(dm_.get(), network.get()), 1);
    auto bindings = prim::array({prim::Data::make("\x01\x02", 2)});
    ASSERT_TRUE(EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", bindings.get()));
    EXPECT_EQ(WiFiDeviceManagerAppendEAPInformationForNearbyDeviceSetup(dm_.get(), network.get()), 1);
    auto* shared = dynamic_cast<Dictionary*>(WiFiNetworkGetProperty(network.get(), "ShareableEAPConfig"));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->getString("UserName"), "ana");
    EXPECT_FALSE(shared->get("TLSSaveTrustExceptions"));
    auto* trust = dynamic_cast<Array*>(WiFiNetworkGetProperty(network.get(), "ShareableEAPTrustExceptions"));
    ASSERT_TRUE(trust);
    EXPECT_EQ(trust->size(), 1u);
    EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", nullptr);

    // Without trust exceptions the configuration still goes.
    auto other = known("Campus", prim::dict({{"EnterpriseProfile", enterprise({25})}}));
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerAppendEAPInformationForNearbyDeviceSetup(dm_.get(), other.get()), 1);
    EXPECT_TRUE(logHas("failed to copy trust exceptions for network with SSID: Campus"));
    EXPECT_TRUE(WiFiNetworkGetProperty(other.get(), "ShareableEAPConfig"));
    EXPECT_FALSE(WiFiNetworkGetProperty(other.get(), "ShareableEAPTrustExceptions"));
}

// What one device shares is what the new device joins with: the shared
// configuration becomes its enterprise profile, through the supplicant
// library's import, and the trust exceptions are bound to the SSID.
TEST_F(NearbySetup, ASharedEnterpriseConfigurationIsImportedOnTheNewDevice) {
    auto sent = known("Campus", prim::dict({{"PayloadUUID", "P1"}, {"EnterpriseProfile", enterprise({25})}}));
    ASSERT_EQ(WiFiDeviceManagerAddShareableStatusOfNetworkForNearbyDeviceSetupToNetwork(dm_.get(), sent.get()), 1);
    ASSERT_TRUE(EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", prim::array({prim::Data::make("\x05", 1)}).get()));
    ASSERT_EQ(WiFiDeviceManagerAppendEAPInformationForNearbyDeviceSetup(dm_.get(), sent.get()), 1);
    auto shared = Ref<Dictionary>::retain(dynamic_cast<Dictionary*>(WiFiNetworkGetProperty(sent.get(), "ShareableEAPConfig")));
    auto trust = Ref<Array>::retain(dynamic_cast<Array*>(WiFiNetworkGetProperty(sent.get(), "ShareableEAPTrustExceptions")));
    ASSERT_TRUE(shared && trust);
    EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", nullptr);

    // The new device receives the network without a profile of its own.
    auto received = known("Campus", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({1})}})},
                                                {"ShareableEAPConfig", shared},
                                                {"ShareableEAPTrustExceptions", trust}}));
    WiFiLoggingResetBuffer();
    ASSERT_TRUE(WiFiDeviceManagerFixAndIngestShareableNetworkIfNecessary(received.get())) << WiFiLoggingCopyBufferText();
    EXPECT_FALSE(logHas("Soft link failed"));
    auto* profile = dynamic_cast<Dictionary*>(WiFiNetworkGetProperty(received.get(), "EnterpriseProfile"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->getBool("EnableUserInterface"), false);
    auto configuration = profile->getDict("EAPClientConfiguration");
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->getString("UserName"), "ana");
    EXPECT_TRUE(configuration->getArray("AcceptEAPTypes"));
    EXPECT_FALSE(WiFiNetworkGetProperty(received.get(), "ShareableEAPConfig"));
    EXPECT_FALSE(WiFiNetworkGetProperty(received.get(), "ShareableEAPTrustExceptions"));
    auto bound = Ref<Array>::adopt(EAPTLSCopyTrustExceptionBindings("WirelessSSID", "Campus"));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->size(), 1u);
    EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", nullptr);

    // Something that is not a shareable configuration is not imported.
    auto bad = known("Campus", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({1})}})},
                                           {"ShareableEAPConfig", prim::dict({{"AcceptEAPTypes", prim::array({13})}})}}));
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(WiFiDeviceManagerFixAndIngestShareableNetworkIfNecessary(bad.get()));
    EXPECT_TRUE(logHas("EAPClientConfigurationCopyAndImport() returned NULL. BAIL (SSID: Campus)"));
    EXPECT_TRUE(WiFiNetworkGetProperty(bad.get(), "ShareableEAPConfig"));
    EXPECT_FALSE(WiFiNetworkGetProperty(bad.get(), "EnterpriseProfile"));
}

TEST_F(NearbySetup, EAPInformationIsNotAppendedWhereItMayNotLeaveTheDevice) {
    struct Case {
        const char* name;
        Ref<Dictionary> properties;
        bool blockEAPSharing;
        const char* log;
    };
    const Case cases[] = {
        {"personal", prim::dict(), false, "does NOT use EAP auth"},
        {"sharing blocked", prim::dict({{"EnterpriseProfile", enterprise({25})}}), true,
         "Will not append EAP credentials"},
        {"application", prim::dict({{"BundleIdentifier", "com.example.app"}, {"EnterpriseProfile", enterprise({25})}}),
         false, "comes from a third party"},
        {"certificate identity", prim::dict({{"EnterpriseProfile", enterprise({13})}}), false,
         "didn't return a shareable EAP config"},
        {"SIM and PEAP", prim::dict({{"EnterpriseProfile", enterprise({18, 25})}}), false,
         "didn't return a shareable EAP config"},
        {"no EAP configuration", prim::dict({{"EnterpriseProfile", prim::dict()}}), false,
         "no kEAPOLControlEAPClientConfiguration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEAPSharingBlocked(c.blockEAPSharing);
        auto network = known("Campus", c.properties);
        WiFiLoggingResetBuffer();
        EXPECT_EQ(WiFiDeviceManagerAppendEAPInformationForNearbyDeviceSetup(dm_.get(), network.get()), 0);
        EXPECT_FALSE(WiFiNetworkGetProperty(network.get(), "ShareableEAPConfig"));
        EXPECT_TRUE(logHas(c.log));
    }
}

TEST_F(DeviceManagerTest, TheKnownNetworksOfAScanKeepTheScanOrder) {
    dm_->broadcastNetworks = prim::array({known("Home"), known("Office")});
    dm_->directedNetworks = prim::array({known("Hidden")});
    auto output = Array::make();
    EXPECT_EQ(WiFiDeviceManagerFilterForKnownNetworksInScanResults(dm_.get(), Array::make().get(), output.get()), 0);
    EXPECT_TRUE(output->empty());

    auto hotspotKnown =
        known("Operator", prim::dict({{"DomainName", "example.net"}, {"HS20AccountName", "Passpoint"}}));
    dm_->broadcastNetworks->append(hotspotKnown);
    auto scan = prim::array({known("Office"), known("Cafe"), known("Hidden"),
                             known("Passpoint", prim::dict({{"HOTSPOT20_IE", prim::Data::make("\x10", 1)}})),
                             known("Home"), prim::str("not a network"), known("Office", prim::dict({{"AP_MODE", 1}}))});
    EXPECT_EQ(WiFiDeviceManagerFilterForKnownNetworksInScanResults(dm_.get(), scan.get(), output.get()), 1);
    std::vector<std::string> names;
    for (const auto& item : *output)
        names.push_back(WiFiNetworkGetSSID(static_cast<WiFiNetwork*>(item.get()))->value());
    EXPECT_EQ(names, (std::vector<std::string>{"Office", "Hidden", "Passpoint", "Home"}));

    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerFilterForKnownNetworksInScanResults(dm_.get(), nullptr, output.get()), 0);
    EXPECT_EQ(WiFiDeviceManagerFilterForKnownNetworksInScanResults(nullptr, scan.get(), output.get()), 0);
    EXPECT_EQ(WiFiDeviceManagerFilterForKnownNetworksInScanResults(dm_.get(), scan.get(), nullptr), 0);
    EXPECT_TRUE(logHas("WiFiDeviceManagerFilterForKnownNetworksInScanResults: "
                       "called with improper arguments!"));
}

TEST_F(DeviceManagerTest, TheForegroundApplicationsUseOfWiFi) {
    // The latest network-health event's impact flags decide it; an audio
    // accessory always counts as using Wi-Fi.
    struct Case {
        int32_t flags;
        bool audioAccessory;
        uint8_t uses;
    };
    const Case cases[] = {{0, false, 0},   {0x20, false, 1}, {0x9, false, 1}, {0xb, false, 0},
                          {0x1, false, 0}, {0x5, false, 1},  {0x4, false, 0}, {0x0, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        dm_->lqaManager->impactFlags = c.flags;
        dm_->lqaManager->audioAccessory = c.audioAccessory;
        EXPECT_EQ(WiFiDeviceManagerAppsUsingWiFi(dm_.get()), c.uses);
    }
    EXPECT_EQ(WiFiDeviceManagerAppsUsingWiFi(nullptr), 0);
}

TEST_F(DeviceManagerTest, RangingWithoutTheCapabilityIsRefusedWithoutCompletion) {
    openAndSchedule();
    int calls = 0;
    auto completion = [](WiFiDeviceManager*, prim::String*, Array*, int32_t, void* context) {
        ++*static_cast<int*>(context);
    };
    auto peers = prim::array({prim::dict({{"PEER_MAC", "02:00:00:00:00:01"}})});
    EXPECT_EQ(WiFiDeviceManagerRangingStartAsync(dm_.get(), en0_.get(), peers.get(), completion, &calls, 0), -3907);
    EXPECT_EQ(WiFiDeviceManagerSetRangeable(dm_.get(), en0_.get(), 1, peers.get()), -3907);
    settle();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace dmtest
