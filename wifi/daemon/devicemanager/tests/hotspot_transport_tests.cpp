// The hotspot transport metric: the sharing service's clients per transport
// read piece by piece from its dynamic-store entity, kept as the last known
// counts and submitted as three bytes.
#include "devicemanager_support.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace dmtest {
namespace {

// The counts of the last transport submission (after its time stamp).
std::vector<int> lastTransportCounts() {
    uint32_t id = 0;
    std::string payload;
    if (!WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitHotspotTransportType", &id, &payload))
        return {};
    EXPECT_EQ(id, 0x90005u);
    EXPECT_EQ(payload.size(), 8u + 3);
    std::vector<int> counts;
    for (size_t at = 8; at < payload.size(); ++at) counts.push_back(uint8_t(payload[at]));
    return counts;
}

using HotspotTransportTest = SharingDeviceManagerTest; // the key comes from the sharing client

TEST_F(HotspotTransportTest, TheTransportMetricReadsEachPieceAndKeepsMissingCounts) {
    // The manager reads through a session of its own that nothing watches,
    // so that only the call under test reads the entity.
    auto* key = __WiFiDeviceManagerGetTHQDynamicStoreKey();
    ASSERT_TRUE(key);
    dm_->dynamicStore = netstate::Session::create("hotspot-transport-tests");
    ASSERT_TRUE(dm_->dynamicStore);
    auto hosts = [](Ref<prim::Value> type) {
        return prim::dict({{"State", 1023}, {"Hosts", prim::dict({{"Type", type}})}});
    };
    struct Case {
        const char* name;
        Ref<prim::Value> entity; // null: none stored
        const char* line;
        std::vector<int> submitted; // empty: nothing submitted
    };
    const Case cases[] = {
        {"no entity", nullptr, "null thqDict", {}},
        {"entity not a dictionary", prim::str("on"), "invalid thqDict", {}},
        {"no hosts", prim::dict({{"State", 1023}}), "null hostsDict", {}},
        {"hosts not a dictionary", prim::dict({{"State", 1023}, {"Hosts", 3}}), "invalid hostsDict", {}},
        {"no type", prim::dict({{"State", 1023}, {"Hosts", Dictionary::make()}}), "null typeDict", {}},
        {"type not a dictionary", hosts(prim::array({1})), "invalid typeDict", {}},
        {"all three", hosts(prim::dict({{"Quayside", 2}, {"Bluetooth", 1}, {"USB-Ethernet", 3}})),
         "client count: WiFi 2, BT 1, USB 3 ", {2, 1, 3}},
        {"only Bluetooth", hosts(prim::dict({{"Bluetooth", 7}})), "client count: WiFi 4, BT 7, USB 6 ", {4, 7, 6}},
        {"out of range", hosts(prim::dict({{"Quayside", 300}, {"Bluetooth", -2}, {"USB-Ethernet", 0}})),
         "client count: WiFi 255, BT 0, USB 0 ", {255, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.entity)
            ASSERT_TRUE(dm_->dynamicStore->setValue(key->view(), c.entity).ok());
        else
            (void)dm_->dynamicStore->removeValue(key->view());
        dm_->thqWifiClients = 4;
        dm_->thqBtClients = 5;
        dm_->thqUsbClients = 6;
        WiFiLoggingResetBuffer();
        const int64_t before = WiFiMetricsSubmissionCount();
        WiFiDeviceManagerHotspotTransportTypeMetric(dm_.get());
        EXPECT_TRUE(logHas(std::string("WiFiDeviceManagerHotspotTransportTypeMetric: ") + c.line));
        if (c.submitted.empty()) {
            EXPECT_EQ(WiFiMetricsSubmissionCount(), before);
            EXPECT_EQ(std::vector<int>({dm_->thqWifiClients, dm_->thqBtClients, dm_->thqUsbClients}),
                      std::vector<int>({4, 5, 6}));
        } else {
            EXPECT_EQ(lastTransportCounts(), c.submitted);
            EXPECT_EQ(std::vector<int>({dm_->thqWifiClients, dm_->thqBtClients, dm_->thqUsbClients}), c.submitted);
        }
    }
    (void)dm_->dynamicStore->removeValue(key->view());

    // Without a dynamic-store session nothing is read.
    auto bare = prim::make<WiFiDeviceManager>();
    WiFiLoggingResetBuffer();
    WiFiDeviceManagerHotspotTransportTypeMetric(bare.get());
    EXPECT_TRUE(logHas("WiFiDeviceManagerHotspotTransportTypeMetric: null dynamicstoreref keys"));
    WiFiMetricsManagerSubmitHotspotTransportType(nullptr);
}

} // namespace
} // namespace dmtest
