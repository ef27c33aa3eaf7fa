// brisanced's nearby-network and named-network tests from end to end on a
// street with a few networks of the kinds they look for, heard faintly on
// channel 11 (below the congestion tests' threshold): a hidden one, one of
// another country, a far one, one with a long beacon interval, a WEP and a
// WPA network, an 802.11b one, one of the maker's base stations, a personal
// hotspot and a Passpoint network. The radio's own country is Germany.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "wifi/diagd/engine/tests/road/brisanced_road_fixture.h"
#include "platform/primlib/plist.h"
#include "wifi/diagd/engine/wb_diagnostics_test_request.h"
#include "wifi/diagd/engine/wb_diagnostics_test_result.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"

namespace tessel::brisance {
namespace {

using namespace road;

class BrisancedStreetRoadTest : public BrisancedRoadTest {
protected:
    fs::path driverFixture() const override {
        return streetVariant("troubled_street.plist", [](prim::Dictionary& en0, prim::Array& aps) {
            en0.set("CountryCode", "DE");
            int n = 0x20;
            using Extra = std::initializer_list<std::pair<const char*, prim::ValueArg>>;
            const auto add = [&](const char* ssid, Extra extra) {
                char bssid[18];
                std::snprintf(bssid, sizeof bssid, "02:0d:0a:00:00:%02x", n++);
                auto ap = prim::dict({{"SSID", ssid}, {"BSSID", std::string(bssid)}, {"Channel", int64_t(11)},
                                      {"RSSI", int64_t(-85)}, {"Security", "open"}});
                for (auto& [key, value] : extra) ap->set(key, value);
                aps.append(ap);
            };
            add("Attic", {{"Hidden", true}});
            // A country element "US", channels 1 to 11 at 20 dBm.
            const uint8_t country[] = {7, 6, 'U', 'S', ' ', 1, 11, 20};
            add("Visitor", {{"InformationElements", prim::Data::make(country, sizeof country)}});
            add("FarAway", {});
            add("SlowBeacon", {{"BeaconInterval", int64_t(300)}});
            add("OldWEP", {{"Security", "wep"}, {"WEPKey", "abcde"}});
            add("OldWPA", {{"Security", "wpa-personal"}, {"Passphrase", "street-pass-old"}});
            add("SlowB", {{"Rates", prim::array({int64_t(1), int64_t(2), int64_t(5), int64_t(11)})}});
            // The maker's base-station element (version 1, product 42), its
            // device element alone (a personal hotspot), and the Hotspot 2.0
            // indication element.
            const uint8_t base[] = {221, 7, 0x02, 0x5C, 0x11, 1, 42, 0, 0};
            add("Landing", {{"InformationElements", prim::Data::make(base, sizeof base)}});
            const uint8_t device[] = {221, 4, 0x02, 0x5C, 0x13, 0};
            add("Phone", {{"InformationElements", prim::Data::make(device, sizeof device)}});
            const uint8_t hotspot20[] = {221, 5, 0x50, 0x6F, 0x9A, 0x10, 0};
            add("Airport", {{"InformationElements", prim::Data::make(hotspot20, sizeof hotspot20)}});
        });
    }
};

TEST_F(BrisancedStreetRoadTest, NearbyAndNamedNetworksAreJudgedAsTheyAre) {
    const auto named = [](const char* name) { return prim::dict({{"NetworkName", name}}); };
    struct Case {
        int64_t id;
        prim::Ref<prim::Dictionary> configuration;
        bool result;
        bool didPass;
    };
    // A condition found is a result without a pass, except for test 33,
    // whose condition is no fault.
    const bool detected = true, clear = false;
    const std::vector<Case> cases = {
        {28, nullptr, detected, clear},            // "Visitor" is of another country
        {28, named("RoadCafe"), clear, detected},  // RoadCafe names none
        {30, nullptr, detected, clear},            // "Attic" is hidden
        {32, named("FarAway"), detected, clear},   // -85 dBm
        {32, named("RoadCafe"), clear, detected},  // -48 dBm
        {33, named("Landing"), true, true},        // the maker's base station
        {33, named("RoadCafe"), false, false},
        {34, named("SlowBeacon"), detected, clear}, // 300 time units
        {34, named("RoadCafe"), clear, detected},
        {39, named("OldWEP"), detected, clear},
        {39, named("Corner2G-A"), clear, detected}, // WPA2
        {40, named("OldWPA"), detected, clear},
        {40, named("Corner2G-A"), clear, detected},
        {41, named("SlowB"), detected, clear},
        {41, named("RoadCafe"), clear, detected},
        {42, named("linksys"), detected, clear},
        {42, nullptr, clear, detected}, // "RoadCafe"
        {44, named("Phone"), detected, clear},
        {44, named("Landing"), clear, detected}, // a base station is no hotspot
        {45, named("Airport"), detected, clear},
        {45, named("RoadCafe"), clear, detected},
    };
    auto tests = prim::Array::make();
    for (const auto& c : cases) tests->append([&] {
        auto t = WBDiagnosticsTestRequest::make();
        t->setTestID(c.id);
        if (c.configuration) t->setConfiguration(c.configuration);
        return t;
    }());
    auto answer = await(client_->send(kWBRunDiagnostics, {tests, nullptr, prim::UUID::random()}), 240s);
    ASSERT_FALSE(answer.transportError) << daemonLog();
    ASSERT_FALSE(answer.error()) << answer.error()->description();
    auto list = answer.reply.size() >= 2 ? prim::cast<prim::Array>(answer.reply[1]) : nullptr;
    ASSERT_TRUE(list && list->size() == cases.size()) << daemonLog();
    std::vector<WBDiagnosticsTestResultRef> results;
    for (const auto& item : *list) results.push_back(prim::cast<WBDiagnosticsTestResult>(item));
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto& r = results[k];
        ASSERT_TRUE(r);
        SCOPED_TRACE(::testing::Message() << "test " << cases[k].id << " (case " << k << ")");
        EXPECT_EQ(r->testID(), cases[k].id);
        EXPECT_EQ(r->result().value_or(0) != 0, cases[k].result) << (r->info() ? r->info()->description() : "no info");
        EXPECT_EQ(r->didPass(), cases[k].didPass);
    }
    const auto ssidsOf = [](const prim::Ref<prim::Dictionary>& info) {
        std::set<std::string> out;
        if (auto l = info ? info->getArray("ScanResults") : nullptr)
            for (const auto& item : *l)
                if (auto s = prim::cast<WBWiFiScanResult>(item)) out.insert(s->ssidString().value_or(""));
        return out;
    };
    ASSERT_TRUE(results[0]->info());
    EXPECT_EQ(ssidsOf(results[0]->info()), std::set<std::string>{"Visitor"});
    EXPECT_EQ(results[0]->info()->getString("AdoptedCountryCode"), "de");
    ASSERT_TRUE(results[2]->info());
    auto hidden = results[2]->info()->getArray("ScanResults");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->size(), 1u);
    ASSERT_TRUE(results[3]->info());
    EXPECT_EQ(results[3]->info()->getInt("RSSI"), -85);
    ASSERT_TRUE(results[5]->info());
    EXPECT_EQ(results[5]->info()->getString("QuaysideModelName"), "42");
    EXPECT_TRUE(results[5]->info()->get<WBWiFiScanResult>("ScanResult"));
    EXPECT_EQ(results[15]->info() ? results[15]->info()->getString("NetworkName") : std::nullopt, "linksys");
}

} // namespace
} // namespace tessel::brisance
