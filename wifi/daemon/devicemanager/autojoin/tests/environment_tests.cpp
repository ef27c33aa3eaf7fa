// The access-point environment of a known network from its known-BSS list
// and use, and the check for geotagged higher-band networks at the
// device's location.
#include "platform/runloop/runloop.h"
#include "platform/visitlearner/visitlearner.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/devicemanager/autojoin/tests/histories_support.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/tests/network_store_support.h"

namespace {

using namespace histtest;

constexpr double kDay = 86400;

Ref<prim::Value> bss(const char* bssid, int channel, double roamedAgo) {
    return prim::dict({{"BSSID", bssid}, {"CHANNEL", channel}, {"lastRoamed", prim::Date::make(now() - roamedAgo)}});
}

Ref<WiFiNetwork> withBss(Ref<Array> list, double usage, const char* current = "00:1a:2b:00:00:01") {
    auto n = network("Home");
    if (current) WiFiNetworkSetProperty(n.get(), "BSSID", prim::str(current).get());
    if (list) WiFiNetworkSetProperty(n.get(), "networkKnownBSSListKey", list.get());
    WiFiNetworkSetNetworkUsage(n.get(), usage);
    return n;
}

TEST(APEnvironment, FromKnownAccessPointsAndUse) {
    struct Case {
        const char* name;
        Ref<WiFiNetwork> network;
        int32_t type;
        const char* line;   // must be logged
        const char* absent; // must not be
    } cases[] = {
        {"no known BSS", withBss(nullptr, 9 * kDay), 1, "no known BSS for this network. Learning environment.", nullptr},
        {"two 2.4 GHz access points: multi-AP without a usage test",
         withBss(prim::array({bss("00:1a:2b:00:00:01", 1, 10), bss("00:1a:2b:00:00:02", 6, 10)}), 0), 4, nullptr,
         "usage requirement"},
        {"three across the bands", withBss(prim::array({bss("a", 1, 1), bss("b", 36, 1), bss("c", 0, 1), bss("d", 149, 1)}), 0), 4,
         nullptr, nullptr},
        {"dual band, used three days", withBss(prim::array({bss("00:1a:2b:00:00:01", 6, 10), bss("b", 36, 10)}), 259200),
         3, "AP environment is 3 for Home(00:1a:2b:00:00:01)", nullptr},
        {"dual band, a second short", withBss(prim::array({bss("00:1a:2b:00:00:01", 6, 10), bss("b", 36, 10)}), 259199),
         1, "network usage requirement has not been met (259199.000000 < 259200)", "AP environment is"},
        {"one BSS, used long enough", withBss(prim::array({bss("00:1a:2b:00:00:01", 6, 10)}), 4 * kDay), 2, nullptr,
         nullptr},
        {"an entry without channel is not counted", withBss(prim::array({bss("00:1a:2b:00:00:01", 6, 10), bss("b", 0, 10)}), 4 * kDay),
         2, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Manager dm;
        EXPECT_EQ(__WiFiDeviceManagerEvaluateAPEnvironment(dm.get(), c.network.get()), c.type);
        if (c.line) EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
        if (c.absent) EXPECT_FALSE(logHas(c.absent)) << WiFiLoggingCopyBufferText();
    }
}

TEST(APEnvironment, StaleAccessPointsAreForgottenAndTheCurrentOneKept) {
    Manager dm;
    // The current BSS was last roamed to 40 days ago, another 31 days ago.
    auto n = withBss(prim::array({bss("00:1a:2b:00:00:01", 6, 40 * kDay), bss("00:1a:2b:00:00:07", 11, 31 * kDay),
                                  bss("00:1a:2b:00:00:08", 36, 29 * kDay)}),
                     4 * kDay, "00:1A:2B:00:00:01");
    EXPECT_EQ(__WiFiDeviceManagerEvaluateAPEnvironment(dm.get(), n.get()), 3) << "the stale 2.4 GHz one is not counted";
    auto* list = WiFiNetworkGetKnownBssList(n.get());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(prim::cast<Dictionary>(list->at(0))->getString("BSSID"), "00:1a:2b:00:00:01");
    EXPECT_EQ(prim::cast<Dictionary>(list->at(1))->getString("BSSID"), "00:1a:2b:00:00:08");
    EXPECT_TRUE(logHas("BSSID 00:1a:2b:00:00:07 has not been seen for more than 2592000 secs."));

    // Without a current BSSID nothing is stale.
    auto unjoined = withBss(prim::array({bss("a", 6, 40 * kDay), bss("b", 11, 40 * kDay)}), 0, nullptr);
    EXPECT_EQ(__WiFiDeviceManagerEvaluateAPEnvironment(dm.get(), unjoined.get()), 4);
    EXPECT_EQ(WiFiNetworkGetKnownBssList(unjoined.get())->size(), 2u);
}

TEST(APEnvironment, RoamTestSettings) {
    Manager dm;
    dm->roamTestEnabled = 1;
    dm->roamTestEnvType = 2;
    EXPECT_EQ(__WiFiDeviceManagerEvaluateAPEnvironment(dm.get(), network("Bare").get()), 2);
    EXPECT_TRUE(logHas("Roam test mode enabled. AP Environment is forced to type 2"));
    // Otherwise its periods: one day of learning, and entries unseen for a
    // day expire.
    dm->roamTestEnvType = 0;
    dm->roamTestLearningPeriod = int32_t(kDay);
    dm->roamTestExpiryPeriod = int32_t(kDay);
    auto n = withBss(prim::array({bss("00:1a:2b:00:00:01", 6, 10), bss("x", 6, 2 * kDay)}), 2 * kDay);
    EXPECT_EQ(__WiFiDeviceManagerEvaluateAPEnvironment(dm.get(), n.get()), 2);
    EXPECT_EQ(WiFiNetworkGetKnownBssList(n.get())->size(), 1u);
}

// The geotag check over a location of a given age and the store's answer.
class Geotags : public ::testing::Test {
protected:
    void SetUp() override {
        store = makeEmptyNetworkStore();
        dm->locationManager = locations.get();
        dm->networkStore = store.get();
        WiFiLocationTestAuthorize(true);
    }
    // Authorisation is the process's, and the fixes reached every updating
    // manager, the shared one too: a later case expects neither.
    void TearDown() override {
        WiFiLocationTestAuthorize(false);
        WiFiLocationTestReport(sharedWiFiLocationManager(), nullptr);
    }
    // The store's 5 GHz networks near the fix: exactly these.
    void storeHigherBand(std::initializer_list<const char*> ssids) {
        store->childMOC->performAndWait([&] {
            auto roots = RootNetwork::getAllRootNetworksFromMOC(store->childMOC.get());
            for (auto* root : *roots) store->childMOC->deleteObject(root);
            store->saveChangesToStore();
        });
        for (const char* ssid : ssids) storeNetworks(store.get(), {{ssid, 37.3, -122.0}});
        drainNetworkStore(store.get());
    }
    void at(double age) {
        auto location = Ref<WiFiLocation>::adopt(WiFiLocationCreate(37.3, -122.0, 10, prim::Date::make(now() - age).get()));
        WiFiLocationTestReport(locations.get(), location.get());
    }
    bool check(bool* considered) { return __WiFiDeviceManagerIsGeotagged5GhzNetworkPresent(dm.get(), considered); }
    std::vector<int32_t> counters() const {
        return {dm->aj.metrics.expected, dm->aj.metrics.expected + 4};
    }
    Manager dm;
    Ref<WiFiLocationManager> locations = prim::make<WiFiLocationManager>();
    Ref<WiFiNetworkStoreController> store;
};

TEST_F(Geotags, KnownHigherBandNetworksNearby) {
    auto hs20 = with(network("Passpoint"), "DomainName", prim::str("example.net"));
    auto hidden = with(network("Attic"), "HIDDEN_NETWORK", prim::boolean(true));
    auto hotspot = with(network("Cafe"), "IsHotspot", prim::boolean(true));
    dm->broadcastNetworks = prim::array({hs20, hotspot});
    dm->directedNetworks = prim::array({hidden});
    struct Case {
        const char* name;
        std::initializer_list<const char*> fromStore;
        bool present;
        std::vector<int32_t> counters; // visible, hidden, Hotspot 2.0, hotspots
        const char* line;
    } cases[] = {
        {"only a Hotspot 2.0 network", {"Passpoint"}, false, {0, 0, 1, 0},
         "In proximity of Geotagged hotspot20 Passpoint - Ignoring!"},
        {"only a hotspot", {"Cafe"}, false, {0, 0, 0, 1}, nullptr},
        {"a network in neither known list", {"Stranger"}, true, {1, 0, 0, 0},
         "Considering Stranger network from store not in known list!"},
        {"a hidden known network", {"Attic", "Passpoint"}, true, {0, 1, 1, 0},
         "In proximity of Geotagged Network Attic"},
        {"nothing", {}, false, {0, 0, 0, 0}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        at(119);
        storeHigherBand(c.fromStore);
        WiFiLoggingResetBuffer();
        bool considered = false;
        EXPECT_EQ(check(&considered), c.present);
        EXPECT_TRUE(considered);
        EXPECT_EQ(counters(), c.counters);
        if (c.present)
            EXPECT_NEAR(dm->aj.metrics.leechedLocationAgeMs, 119000, 5000);
        else
            EXPECT_EQ(dm->aj.metrics.leechedLocationAgeMs, 0);
        if (c.line) EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
    }
}

TEST_F(Geotags, WithoutAUsableLocationOrStoreAnswerHigherBandsAreAssumed) {
    struct Case {
        const char* name;
        bool authorized;
        double age;
        bool storeAnswers;
        const char* line;
    } cases[] = {
        {"location not authorized", false, 10, true, "Location is NULL!"},
        {"location 120 s old", true, 121, true, "location is older than 120 secs"},
        {"the store cannot tell", true, 10, false, "Failed in copying high band networks!"},
    };
    // A store not open yet cannot tell.
    auto closed = prim::make<WiFiNetworkStoreController>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLocationTestAuthorize(c.authorized);
        at(c.age);
        dm->networkStore = c.storeAnswers ? store.get() : closed.get();
        dm->aj.metrics.expected[0] = 7;
        WiFiLoggingResetBuffer();
        bool considered = true;
        EXPECT_TRUE(check(&considered));
        EXPECT_FALSE(considered);
        EXPECT_EQ(counters(), std::vector<int32_t>({0, 0, 0, 0})) << "the counters describe this check only";
        EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
    }
    // The debug switch: geotags never considered as present.
    dm->ignoreGeotagsFor5GhzScan = 1;
    bool considered = false;
    EXPECT_FALSE(check(&considered));
    EXPECT_TRUE(considered);
    EXPECT_TRUE(check(nullptr));
    EXPECT_TRUE(__WiFiDeviceManagerIsGeotagged5GhzNetworkPresent(nullptr, &considered));
}

TEST(WakeScanList, MembershipCountsOnlyOnADeviceThatWakesForIt) {
    struct Case {
        const char* name;
        std::initializer_list<int> capabilities;
        bool wow, lowPower, listed, in;
    } cases[] = {
        {"wake on wireless", {20}, true, false, true, true},
        {"low-power association", {}, false, true, true, true},
        {"wake on wireless off", {20}, false, false, true, false},
        {"not capable", {}, true, false, true, false},
        {"not listed", {20}, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Manager dm(c.capabilities);
        dm->device->settings.wowEnabled = c.wow;
        dm->device->settings.lowPowerAssocMode = c.lowPower;
        dm->backgroundScanNetworks = c.listed ? prim::array({network("Home")}) : Array::make();
        EXPECT_EQ(__WiFiDeviceManagerIsNetworkInWakeScanList(dm.get(), network("Home").get()), c.in);
    }
    Manager dm({20});
    EXPECT_FALSE(__WiFiDeviceManagerIsNetworkInWakeScanList(dm.get(), nullptr));
}

TEST(LocationOfInterest, ANonZeroTypeIsStoredOnTheNetworkFromTheMainQueue) {
    namespace vl = tessel::visitlearner;
    WiFiLocationTestAuthorize(true);
    auto here = Ref<WiFiLocation>::adopt(WiFiLocationCreate(48.1, 11.5, 20, prim::Date::now().get()));
    WiFiLocationTestReport(sharedWiFiLocationManager(), here.get());
    struct Case {
        bool placeNear;
        int64_t answer;
        int64_t stored;
    } cases[] = {{true, 2, 2}, {false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        vl::routine::reset();
        if (c.placeNear) vl::routine::addPlace({0, here->position, 0});
        Manager dm;
        auto n = network("Home");
        __WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation(dm.get(), n.get());
        const std::string line = "LOI Type for 'Home' = " + std::to_string(c.answer);
        EXPECT_TRUE(runloop::RunLoop::current().runUntil([&] { return logHas(line); }, std::chrono::seconds(10)));
        EXPECT_EQ(WiFiNetworkGetLOIType(n.get()), c.stored);
    }
    vl::routine::reset();
    WiFiLocationTestAuthorize(false);
    WiFiLocationTestReport(sharedWiFiLocationManager(), nullptr);
    const int before = vl::routine::queryCount();
    Manager dm;
    __WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation(dm.get(), nullptr);
    __WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation(nullptr, network("Home").get());
    EXPECT_EQ(vl::routine::queryCount(), before);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation: network is null"));
}

} // namespace
