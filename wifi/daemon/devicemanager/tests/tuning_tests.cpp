// Tuning inputs the manager pushes into the device manager, over the
// simulated driver: the thermal decision, the Pairlane link availability,
// application policies, link-quality inputs and driver settings.
#include <chrono>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/primlib/plist.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/daemon/wifi_device_hosted.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

size_t logCount(const std::string& text) {
    const auto log = WiFiLoggingCopyBufferText();
    size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

Ref<prim::Value> interfaceProperty(std::string_view key) {
    return deviceports::matchingService(deviceports::Matching::byBSDName("en0")).property(key);
}

struct Availability {
    int calls = 0;
    std::optional<bool> available;
    std::string interfaceName;
};
void onAvailability(WiFiDeviceManager*, prim::String* name, void* context, Dictionary* availability) {
    auto* a = static_cast<Availability*>(context);
    ++a->calls;
    a->available = availability ? availability->getBool("LINK_CHANGED_IS_AVAILABLE") : std::nullopt;
    a->interfaceName = name ? name->value() : "";
}

const char* const kVistacall = "CB06911C-82BE-44A9-8359-F8C02AAF82DB";

using TuningTest = DeviceManagerTest;

// en0 that can also run Pairlane, dual-power cellular transmission and the
// second link-quality version.
class TuningCapableTest : public DeviceManagerTest {
protected:
    const char* fixture() const override { return "devicemanager_tuning.plist"; }
    prim::String* pairlane() { return WiFiDeviceGetPairlaneInterfaceName(device_.get()); }
    void setPairlaneLinkActive(bool active) {
        ASSERT_TRUE(pairlane());
        auto store = netstate::Session::create("devicemanager-tuning-tests");
        ASSERT_TRUE(store->setValue(pairlaneLinkKey(), prim::dict({{"Active", active}})).ok());
        ASSERT_TRUE(loop().runUntil(
            [&] { return WiFiDeviceGetPairlaneAvailability(device_.get(), pairlane()) == active; }, 5s));
    }
};

TEST_F(TuningTest, ThermalIndexZeroLeavesTheNetworkAndStopsAutoJoinUntilItReturns) {
    openAndSchedule();
    ASSERT_TRUE(joined("HomeNet", "correct horse battery"));
    auto associated = [&] {
        return Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm_.get(), en0_.get())) != nullptr;
    };
    struct Step {
        const char* name;
        int32_t index;
        bool autoJoin;
        bool driverRequest; // the index goes to the driver
        bool leaves;        // disassociates with reason 12
        bool aborts, triggers;
    } steps[] = {
        {"unchanged from open", 100, true, false, false, false, false},
        {"zero while associated", 0, true, true, true, true, false},
        {"zero again", 0, true, false, false, false, false},
        {"back, auto-join on", 40, true, true, false, false, true},
        {"zero, auto-join off, not associated", 0, false, true, false, false, false},
        {"back, auto-join off", 50, false, true, false, false, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        WiFiLoggingResetBuffer();
        dm_->autoJoinEnabled = s.autoJoin;
        device_->lastDisassociationReason = 0;
        EXPECT_EQ(WiFiDeviceManagerSetThermalIndex(dm_.get(), s.index), 0);
        EXPECT_EQ(dm_->thermalIndex, s.index);
        EXPECT_EQ(logCount("WiFiDeviceSetThermalIndex: ifName en0, set " + std::to_string(s.index)), s.driverRequest ? 1u : 0u);
        EXPECT_EQ(logHas("thermal index unchanged (" + std::to_string(s.index) + ")"), !s.driverRequest);
        EXPECT_EQ(logHas("resource no longer available for association. Disassociating..."), s.leaves);
        EXPECT_EQ(device_->lastDisassociationReason, s.leaves ? 12 : 0);
        EXPECT_EQ(logHas("resource no longer available for auto-join. Aborting..."), s.aborts);
        EXPECT_EQ(logHas("resource has become available for auto-join. Triggering auto-join..."), s.triggers);
        EXPECT_EQ(logHas("WiFiDeviceManagerTriggerAutoJoin"), s.triggers);
        if (s.leaves) EXPECT_TRUE(loop().runUntil([&] { return !associated(); }, 5s));
    }
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerSetThermalIndex(nullptr, 3), 0);
    EXPECT_TRUE(logHas("WiFiDeviceManagerSetThermalIndex: null manager."));
}

TEST_F(TuningCapableTest, PairlaneLinkIsAvailableOnlyWithLinkBudgetAndThermalIndex) {
    openAndSchedule();
    ASSERT_TRUE(pairlane());
    Availability heard;
    WiFiDeviceManagerSetPairlaneEventCallback(dm_.get(), reinterpret_cast<void (*)()>(onAvailability), &heard);
    ASSERT_TRUE(thermalbudget::configureService(50));
    auto budget = thermalbudget::VoltraClient::sharedInstanceWithClientRepresentation(kWiFiVoltraAttribute);
    ASSERT_TRUE(budget);
    struct Case {
        const char* name;
        bool linkActive;
        bool budgetClient;
        uint32_t budgetLevel;
        int32_t thermal;
        bool available;
    } cases[] = {
        {"all three", true, false, 0, 60, true},
        {"budget granted", true, true, 1, 70, true},
        {"budget withdrawn", true, true, 0, 80, false},
        {"thermal zero", true, false, 0, 0, false},
        {"link not active", false, false, 0, 90, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPairlaneLinkActive(c.linkActive);
        dm_->voltraClient = c.budgetClient ? budget : nullptr;
        dm_->voltraAvailability = c.budgetLevel;
        dm_->autoJoinEnabled = false;
        heard = {};
        WiFiDeviceManagerSetThermalIndex(dm_.get(), c.thermal);
        EXPECT_EQ(heard.calls, 1) << "each change is told once";
        EXPECT_EQ(heard.available, c.available);
        EXPECT_EQ(heard.interfaceName, pairlane()->value());
    }
    heard = {};
    WiFiDeviceManagerSetThermalIndex(dm_.get(), 90);
    EXPECT_EQ(heard.calls, 0) << "an unchanged index tells nothing";
    // A change of the budget level tells it again; the same level does not.
    setPairlaneLinkActive(true);
    dm_->voltraClient = budget;
    dm_->voltraAvailability = 1;
    WiFiDeviceManagerHandleVoltraAdmissionResponse(dm_.get(), 0);
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.available, false);
    WiFiDeviceManagerHandleVoltraAdmissionResponse(dm_.get(), 0);
    EXPECT_EQ(heard.calls, 1);
    WiFiDeviceManagerHandleVoltraAdmissionResponse(dm_.get(), 1);
    EXPECT_EQ(heard.calls, 2);
    EXPECT_EQ(heard.available, true);
    dm_->voltraClient = nullptr;
    WiFiDeviceManagerSetPairlaneEventCallback(dm_.get(), nullptr, nullptr);
}

TEST_F(TuningCapableTest, ApplicationPoliciesSetCallAndInCarStateAndReachThePairlaneInterface) {
    openAndSchedule();
    ASSERT_TRUE(pairlane());
    struct Case {
        const char* name;
        const char* uuid;
        bool state;
        bool callInProgress, transition, dashlink;
        const char* sentAs; // the identifier the device request carries
    } cases[] = {
        {"call started", kVistacall, true, true, false, false, "VISTACALL_UUID"},
        {"call ended", kVistacall, false, false, true, false, "VISTACALL_UUID"},
        {"in-car on", "DASHLINK_UUID", true, false, false, true, "DASHLINK_UUID"},
        {"in-car off", "DASHLINK_UUID", false, false, false, false, "DASHLINK_UUID"},
        {"call UUID in lower case is another policy", "cb06911c-82be-44a9-8359-f8c02aaf82db", true, false, false,
         false, "cb06911c-82be-44a9-8359-f8c02aaf82db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        dm_->callInProgress = false;
        dm_->currentNetworkIsDashlink = false;
        dm_->metrics.transitionTriggers = 0;
        const bool vistacall = std::string(c.uuid) == kVistacall;
        auto policy = prim::dict({{"appPolicyUUID", c.uuid}, {"appPolicyState", c.state}});
        EXPECT_EQ(WiFiDeviceManagerSetAppPolicy(dm_.get(), policy.get()), 0);
        EXPECT_EQ(dm_->callInProgress, c.callInProgress);
        EXPECT_EQ(dm_->metrics.transitionTriggers == (1u << 1), c.transition) << "one transition, trigger 1";
        EXPECT_EQ(dm_->currentNetworkIsDashlink, c.dashlink);
        EXPECT_TRUE(logHas(std::string("uuid:") + c.sentAs + " interface:")) << "the device's request";
        if (vistacall) {
            EXPECT_EQ(dm_->vistacallCallActive, c.state);
            auto status = prim::cast<Dictionary>(interfaceProperty("IO80211InterfaceVistacallWiFiCallingStatusParams"));
            ASSERT_TRUE(status);
            EXPECT_EQ(status->getBool("IO80211InterfaceCallStatus"), c.state);
        }
    }
    EXPECT_EQ(WiFiDeviceManagerSetAppPolicy(dm_.get(), nullptr), -3900);
    EXPECT_EQ(WiFiDeviceManagerSetAppPolicy(nullptr, prim::dict({{"appPolicyUUID", "X"}, {"appPolicyState", true}}).get()),
              -3900);
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiDeviceManagerSetAppPolicy(dm_.get(), prim::dict({{"appPolicyUUID", kVistacall}}).get()), -3900);
    EXPECT_TRUE(logHas("policy dict has NULL values"));
}

TEST_F(TuningCapableTest, TrafficRegistrationLogsEachPeerAndReachesThePairlaneInterface) {
    openAndSchedule();
    ASSERT_TRUE(pairlane());
    auto peer = [](uint8_t last) {
        auto address = prim::Data::make(std::vector<uint8_t>{2, 0, 0, 0, 0, last});
        return prim::dict({{"TR_PEER_ADDRESS", address}, {"TR_IFNAME", "pl0"}, {"TR_APP_PEER_FLAGS", 2}});
    };
    struct Case {
        const char* name;
        Ref<Dictionary> registration;
        std::vector<std::string> logged;
    } cases[] = {
        {"active, two peers and one that is not a record",
         prim::dict({{"TR_SRV_NAME", "Sync"}, {"TR_ACTIVE", true}, {"TR_SESSION_FLAGS", 1},
                     {"TR_PEER_CONTEXTS", prim::array({peer(1), prim::str("stray"), peer(2)})}}),
         {"Sync active with peer", "on pl0 inf with session flags 1 and peer flags 2"}},
        {"no TR_ACTIVE counts as inactive",
         prim::dict({{"TR_SRV_NAME", "Sync"}, {"TR_PEER_CONTEXTS", prim::array({peer(3)})}}),
         {"Sync inactive with peer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        EXPECT_EQ(WiFiDeviceManagerAppTrafficRegistration(dm_.get(), c.registration.get()), 0);
        for (const auto& line : c.logged) EXPECT_TRUE(logHas(line)) << line;
        EXPECT_EQ(logCount(" with peer "), c.registration->getArray("TR_PEER_CONTEXTS")->size() == 3 ? 2u : 1u)
            << "one line per peer record";
    }
    EXPECT_EQ(WiFiDeviceManagerAppTrafficRegistration(dm_.get(), nullptr), -3900);
    EXPECT_EQ(WiFiDeviceManagerAppTrafficRegistration(nullptr, Dictionary::make().get()), -3900);
}

TEST_F(TuningTest, PoliciesWithoutPairlaneInterfaceAreRefusedByTheDevice) {
    openAndSchedule();
    auto policy = prim::dict({{"appPolicyUUID", "SOME-APP"}, {"appPolicyState", true}});
    EXPECT_EQ(WiFiDeviceManagerSetAppPolicy(dm_.get(), policy.get()), -3903);
}

// Link-quality inputs and driver settings, with and without the
// capabilities they depend on.
template <class Fixture>
class TuningInputs : public Fixture {};
using TuningFixtures = ::testing::Types<TuningTest, TuningCapableTest>;
TYPED_TEST_SUITE(TuningInputs, TuningFixtures);

TYPED_TEST(TuningInputs, LinkQualityInputsAndDriverSettingsFollowTheCapabilities) {
    this->openAndSchedule();
    auto* dm = this->dm_.get();
    const bool capable = WiFiDeviceHasCapability(this->device_.get(), 65);
    ASSERT_EQ(capable, WiFiDeviceHasCapability(this->device_.get(), 54)) << "the fixtures have both or neither";
    auto* lqa = dm->lqaManager.get();

    WiFiDeviceManagerLQAConfig config{3, 1, 1, 1};
    EXPECT_EQ(WiFiDeviceManagerSetLQAConfig(dm, &config), 0);
    EXPECT_EQ(dm->softErrorOnTriggeredDisconnect, 1);
    EXPECT_EQ(lqa->lqaMode, 3);
    EXPECT_TRUE(lqa->override);
    EXPECT_EQ(lqa->aggrTD, capable);
    EXPECT_EQ(config.aggressiveTriggerDisconnect, 1) << "the manager's record stays as it was";
    config.askIfAppropriateDisconnect = 0;
    EXPECT_EQ(WiFiDeviceManagerSetLQAConfig(dm, &config), 0);
    EXPECT_EQ(dm->softErrorOnTriggeredDisconnect, 0);

    EXPECT_EQ(WiFiDeviceManagerSetRNFState(dm, 2), 0);
    EXPECT_TRUE(lqa->rnfState);
    const uint64_t usage = 0x1234;
    EXPECT_EQ(WiFiDeviceManagerSetAppNetworkUsageState(dm, &usage), 0);
    EXPECT_EQ(WiFiDeviceManagerSetAppNetworkUsageState(dm, &usage), 0);
    EXPECT_EQ(lqa->appNetworkUsageState, usage);
    EXPECT_EQ(lqa->appNetworkUsageUpdates, 1u) << "an unchanged state is not passed on";
    EXPECT_EQ(WiFiDeviceManagerSetMotionState(dm, 4, 2.5), 0);
    // Motion reaches an assessing manager only: the device must be able to
    // trigger disconnects.
    EXPECT_EQ(lqa->lqaEnable, capable);
    EXPECT_EQ(lqa->motionState, capable ? 4 : 0);
    EXPECT_DOUBLE_EQ(lqa->motionStateTime, capable ? 2.5 : 0);
    for (int32_t r : {WiFiDeviceManagerSetLQAConfig(nullptr, &config), WiFiDeviceManagerSetRNFState(nullptr, 1),
                      WiFiDeviceManagerSetAppNetworkUsageState(nullptr, &usage),
                      WiFiDeviceManagerSetAppNetworkUsageState(dm, nullptr), WiFiDeviceManagerSetMotionState(nullptr, 1, 0)})
        EXPECT_EQ(r, -3900);

    // Dual power: written only with capability 54.
    dm->dualPowerCellularTxStarted = false;
    WiFiDeviceManagerSetDualPowerParams(dm, 1, 1, true);
    auto dual = prim::cast<Dictionary>(interfaceProperty("IO80211InterfaceDualPowerParams"));
    EXPECT_EQ(dm->dualPowerCellularTxStarted, capable);
    EXPECT_EQ(static_cast<bool>(dual), capable);
    if (dual) {
        EXPECT_EQ(dual->getInt("IO80211InterfaceDualPowerCallInProgress"), 1);
        EXPECT_EQ(dual->getInt("IO80211InterfaceDualPowerCellularTxStarted"), 1);
        EXPECT_EQ(dual->getBool("IO80211InterfaceDualPowerCellularTxShort"), true);
        WiFiDeviceManagerSetDualPowerParams(dm, 0, 2, false);
        EXPECT_FALSE(dm->dualPowerCellularTxStarted) << "started only for value 1";
    }

    EXPECT_EQ(WiFiDeviceManagerSetBatterySaverModeConfiguration(dm, 1), 0);
    auto saver = prim::cast<Dictionary>(interfaceProperty("IO80211InterfaceBatterySaveModeParams"));
    ASSERT_TRUE(saver);
    EXPECT_EQ(saver->getBool("IO80211InterfaceBatterySaveModeState"), true);
    EXPECT_EQ(WiFiDeviceManagerSetBypassTxPowerCap(dm, true), 0);
    EXPECT_EQ(prim::equal(interfaceProperty("IO80211InterfaceBypassTxPowerCap"), prim::boolean(true)), true);
    WiFiDeviceManagerSendHeartBeat(dm);
    auto beat = prim::cast<Dictionary>(interfaceProperty("IO80211InterfaceHeartBeat"));
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->getBool("IO80211InterfaceHeartBeatParams"), true);
}

// The fallback preference sets the driver's triggered-disconnect switch to
// its opposite and reaches the link-quality manager: the value handed over
// before the open (as at attach), later ones only while it assesses.
TYPED_TEST(TuningInputs, FallbackPreferenceReachesTheDriverAndTheLinkQualityManager) {
    auto* dm = this->dm_.get();
    auto* lqa = dm->lqaManager.get();
    WiFiDeviceManagerSetFallbackPreference(dm, 0);
    this->openAndSchedule();
    const bool assessing = lqa->lqaEnable;
    EXPECT_EQ(assessing, WiFiDeviceHasCapability(this->device_.get(), 65));
    EXPECT_FALSE(lqa->fallbackPref) << "the value handed over before the open";

    const struct {
        uint32_t value;
        bool prefersFallback;
    } cases[] = {{2, true}, {0, false}, {1, true}};
    for (const auto& c : cases) {
        WiFiDeviceManagerSetFallbackPreference(dm, c.value);
        EXPECT_EQ(dm->fallbackPreference, c.value);
        EXPECT_TRUE(prim::equal(interfaceProperty("IO80211InterfaceTriggeredDisconnectEn"),
                                prim::boolean(!c.prefersFallback)))
            << c.value;
        EXPECT_EQ(lqa->fallbackPref, assessing && c.prefersFallback) << c.value;
    }
    WiFiDeviceManagerSetFallbackPreference(nullptr, 0); // no manager: nothing happens
}

TEST_F(TuningTest, DeviceInfoIsWrittenOnlyWithProductTypeAndVersion) {
    openAndSchedule();
    // The machine's description as the fixture wrote it, with these traits.
    auto describe = [](Ref<Dictionary> traits) {
        auto read = prim::readPlistFile(deviceports::descriptionPath());
        ASSERT_TRUE(read.ok());
        auto description = prim::deepCopy(prim::cast<Dictionary>(*read));
        ASSERT_TRUE(description);
        description->set("Traits", traits);
        ASSERT_TRUE(deviceports::writeDescription(*description).ok());
        devicetraits::reload();
    };
    struct Case {
        const char* name;
        Ref<Dictionary> traits;
        const char* logged;
        bool written;
    } cases[] = {
        {"no type", prim::dict({{"ProductVersion", "7.1"}}), "productType is NULL", false},
        {"no version", prim::dict({{"ProductType", "Phone9,1"}}), "tesselVersion is NULL", false},
        {"both", prim::dict({{"ProductType", "Phone9,1"}, {"ProductVersion", "7.1"}}),
         "productType:Phone9,1 tesselVersion:7.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.traits);
        WiFiLoggingResetBuffer();
        WiFiDeviceManagerSetDeviceInfo(dm_.get());
        EXPECT_TRUE(logHas(c.logged));
        auto info = prim::cast<Dictionary>(interfaceProperty("IO80211InterfaceProductInfo"));
        ASSERT_EQ(static_cast<bool>(info), c.written);
        if (info) {
            EXPECT_EQ(info->getString("IO80211InterfaceProductType"), "Phone9,1");
            EXPECT_EQ(info->getString("IO80211InterfaceOSVersion"), "7.1");
        }
    }
}

TEST_F(TuningTest, CriticalPhaseArmsItsTimerAndOffParksItTenYearsOut) {
    openAndSchedule();
    auto secondsAhead = [&] {
        return std::chrono::duration<double>(dm_->fastLinkSetupPhaseTimer->nextFireTime() - runloop::Clock::now())
            .count();
    };
    // The manager's in-car (Dashlink) mode command is what starts and ends the phase.
    WiFiDeviceManagerSetDashlinkState(dm_.get(), 1);
    EXPECT_TRUE(dm_->inCriticalPhase);
    EXPECT_NEAR(secondsAhead(), 10, 2);
    WiFiDeviceManagerSetDashlinkState(dm_.get(), 0);
    EXPECT_FALSE(dm_->inCriticalPhase);
    EXPECT_TRUE(dm_->fastLinkSetupPhaseTimer->isValid()) << "parked, not removed";
    EXPECT_NEAR(secondsAhead(), kWiFiDeviceTimerNever, 60);
    WiFiDeviceManagerSetCriticalPhase(nullptr, 1);
}

TEST_F(TuningTest, PoliciesAreKeptAsAnImmutableCopy) {
    auto policies = prim::array({Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(1).get(), prim::str("U1").get(), nullptr))});
    WiFiDeviceManagerSetPolicies(dm_.get(), policies.get());
    ASSERT_TRUE(dm_->policies);
    EXPECT_NE(dm_->policies.get(), policies.get());
    policies->append(prim::str("later"));
    EXPECT_EQ(dm_->policies->size(), 1u);
    WiFiDeviceManagerSetPolicies(dm_.get(), nullptr);
    EXPECT_FALSE(dm_->policies);
}

// The country code the manager hands down reaches the driver, and the
// answer says whether it did.
TEST_F(TuningTest, CountryCodeReachesTheDriverAndItsRefusalIsReported) {
    openAndSchedule();
    auto driverCountry = [&] {
        Ref<prim::String> code = prim::str("");
        EXPECT_EQ(Corvex80211Get(device_->session, 51, 0, &code, 8), 0);
        return code ? code->value() : std::string("<none>");
    };
    EXPECT_TRUE(WiFiDeviceManagerSetCountryCode(dm_.get(), prim::str("ID").get()));
    EXPECT_EQ(driverCountry(), "ID");
    EXPECT_FALSE(WiFiDeviceManagerSetCountryCode(dm_.get(), prim::str("Q1").get()));
    std::string reply;
    ASSERT_EQ(wifidriver::control("fail 1 5 51", &reply), 0);
    EXPECT_FALSE(WiFiDeviceManagerSetCountryCode(dm_.get(), prim::str("DE").get()));
    EXPECT_EQ(driverCountry(), "ID");
    EXPECT_FALSE(WiFiDeviceManagerSetCountryCode(dm_.get(), nullptr));
}

} // namespace
