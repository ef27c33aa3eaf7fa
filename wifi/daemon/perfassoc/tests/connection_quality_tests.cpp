// The connection-quality step: the privacy rules, the record a report
// becomes, its file, and the two most used networks.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/cartolink/cartolink.h"
#include "platform/foundation/gnd_json_serialization.h"
#include "wifi/daemon/context/wifi_loi_manager.h"
#include "wifi/daemon/perfassoc/tests/perfassoc_support.h"
#include "wifi/daemon/perfassoc/wifi_connection_quality.h"

namespace perfassoc_test {
namespace {

// A report that passes every rule but the draw and the authorisation.
Ref<prim::Dictionary> passingReport() {
    return prim::dict({{"ppaBSSIDConnected", "0:1:2:3:4:5"}, {"bytesIn", 40}, {"packetsIn", 100},
                       {"ppaAssociatedTime", 3}, {"ppaIsNoMap", false}, {"ppaIsCorvexPH", false}});
}

// Each rule in order; the first that applies wins, and the draw and the
// analytics authorisation are asked only when their rule is reached.
TEST(ConnectionQualityRulesTest, TheFirstRuleThatAppliesDecides) {
    struct Case {
        const char* name;
        std::function<void(WiFiConnectionQualityCapture&)> change;
        uint32_t draw;
        bool analytics;
        int32_t rule;
        const char* logged; // null: nothing refused
        bool drawn;
    };
    auto set = [](const char* key, prim::ValueArg v) {
        return [key, v](WiFiConnectionQualityCapture& c) { c.report->set(key, v); };
    };
    auto top = [](std::vector<std::string> list) {
        return [list](WiFiConnectionQualityCapture& c) {
            c.topTwoBSSIDs = prim::Array::make();
            for (const auto& b : list) c.topTwoBSSIDs->append(b);
        };
    };
    const Case cases[] = {
        {"privacy switch on: a _nomap network at home is submitted",
         [](WiFiConnectionQualityCapture& c) {
             c.privacyRestrictionsDisabled = true;
             c.report->set("ppaIsNoMap", true);
             c.placeType = kWiFiLOITypeNearType0;
         },
         99, false, kWiFiCQSubmitPrivacyOff, nullptr, false},
        {"_nomap", set("ppaIsNoMap", true), 0, true, kWiFiCQRefuseNoMap, "has the _nomap suffix", false},
        {"maker's hotspot", set("ppaIsCorvexPH", true), 0, true, kWiFiCQRefuseCorvexHotspot, "(IE check)", false},
        {"near home", [](WiFiConnectionQualityCapture& c) { c.placeType = 2; }, 0, true, kWiFiCQRefuseHomeOrWork,
         "likely at home or work", false},
        {"near work", [](WiFiConnectionQualityCapture& c) { c.placeType = 3; }, 0, true, kWiFiCQRefuseHomeOrWork,
         "likely at home or work", false},
        {"near both", [](WiFiConnectionQualityCapture& c) { c.placeType = 4; }, 0, true, kWiFiCQSubmit, nullptr, true},
        {"far from both", [](WiFiConnectionQualityCapture& c) { c.placeType = 1; }, 0, true, kWiFiCQSubmit, nullptr,
         true},
        {"no BSSID, no list", [](WiFiConnectionQualityCapture& c) { c.report->remove("ppaBSSIDConnected"); }, 0, true,
         kWiFiCQRefuseTopTwoNetwork, "top two most used networks (NULL)", false},
        {"one of the two most used", top({"0:9:9:9:9:9", "0:1:2:3:4:5"}), 0, true, kWiFiCQRefuseTopTwoNetwork,
         "matches a BSSID of the top two", false},
        {"not among the only known network", top({"0:9:9:9:9:9"}), 0, true, kWiFiCQSubmit, nullptr, true},
        {"little traffic", set("bytesIn", 30), 0, true, kWiFiCQRefuseLittleTraffic,
         "lacks Rx value (scorecard bytesIn value: 30 packetsIn value 100)", false},
        {"30 MB with 20001 packets", [](WiFiConnectionQualityCapture& c) {
             c.report->set("bytesIn", 30);
             c.report->set("packetsIn", 20001);
         }, 0, true, kWiFiCQSubmit, nullptr, true},
        {"31 MB without packets", [](WiFiConnectionQualityCapture& c) {
             c.report->set("bytesIn", 31);
             c.report->remove("packetsIn");
         }, 0, true, kWiFiCQSubmit, nullptr, true},
        {"under five minutes", set("ppaAssociatedTime", 2), 0, true, kWiFiCQRefuseShortAssociation,
         "(scorecard assoc time value: 2)", false},
        {"no association time", [](WiFiConnectionQualityCapture& c) { c.report->remove("ppaAssociatedTime"); }, 0,
         true, kWiFiCQRefuseShortAssociation, "(scorecard assoc time value: 0)", false},
        {"lost the coin toss", nullptr, 50, true, kWiFiCQRefuseCoinToss, "didn't win the coin toss (50 > 49)", true},
        {"won the coin toss at 49", nullptr, 49, true, kWiFiCQSubmit, nullptr, true},
        {"analytics not authorised", nullptr, 0, false, kWiFiCQRefuseNoAnalyticsLocation,
         "analytics doesn't have location authorization", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiConnectionQualityCapture capture;
        capture.report = passingReport();
        if (c.change) c.change(capture);
        WiFiLoggingResetBuffer();
        bool drawn = false;
        const int32_t rule = WiFiConnectionQualityDecide(
            capture,
            [&] {
                drawn = true;
                return c.draw;
            },
            [&] { return c.analytics; });
        EXPECT_EQ(rule, c.rule);
        EXPECT_EQ(drawn, c.drawn);
        if (c.logged) EXPECT_TRUE(logHas(c.logged)) << WiFiLoggingCopyBufferText();
        else EXPECT_FALSE(logHas("not submitting")) << WiFiLoggingCopyBufferText();
    }
}

TEST(ConnectionQualityRecordTest, ReportKeysBecomeRecordFields) {
    struct Case {
        Ref<prim::Dictionary> report;
        std::vector<int32_t> authTraits;
        std::vector<int32_t> traits;
        int32_t associationReason;
        int32_t origin;
    };
    const Case cases[] = {
        {prim::dict({{"ppaSecType", 1}}), {2}, {}, 1, 1},
        {prim::dict({{"ppaSecType", 3}, {"ppaAssocReason", 4}}), {3}, {}, 5, 1},
        {prim::dict({{"ppaSecType", 6}, {"ppaNetworkOriginator", 2}}), {4}, {}, 1, 3},
        {prim::dict({{"ppaColoState", 5}}), {1}, {1, 3}, 1, 1},
        {prim::dict({{"ppaColoState", 31}}), {1}, {1, 2, 3, 4, 5}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report->description());
        auto q = __WiFiMetricsManagerManagerPrepareConnectionQualityMetric(c.report.get());
        EXPECT_EQ(q->authTraits, c.authTraits);
        EXPECT_EQ(q->traits, c.traits);
        EXPECT_EQ(q->associationReason, c.associationReason);
        EXPECT_EQ(q->networkOrigin, c.origin);
    }
    // The record reads its own names of four counters, not the scorecard's.
    auto q = __WiFiMetricsManagerManagerPrepareConnectionQualityMetric(
        prim::dict({{"faultyStay", 5}, {"faultStay", 6}, {"rxDupeBytes", 7.0}, {"receivedDupes", 8}, {"bytesIn", 40},
                    {"ppaBSSIDConnected", "0:1:2:3:4:5"}, {"ppaLat", 48.1}, {"ppaLon", 11.5}, {"rttAvg", 2.5},
                    {"ppaBSSIDsMatchingSSID", prim::array({prim::dict({{"rssi", -60}, {"uniqueID", "0:1:2:3:4:6"},
                                                                         {"channel", 36}})})}})
            .get());
    EXPECT_EQ(q->faultyStay, 6u);
    EXPECT_EQ(q->receivedDupes, 8u);
    EXPECT_EQ(q->bytesInTotal, 40u);
    EXPECT_EQ(q->uniqueID, "0:1:2:3:4:5");
    ASSERT_TRUE(q->location);
    EXPECT_EQ(q->location->latLng.lng, 11.5);
    EXPECT_FLOAT_EQ(q->roundTripTimeAvg, 2.5f);
    ASSERT_EQ(q->essMembers.size(), 1u);
    EXPECT_EQ(q->essMembers[0].channel, 36u);

    WiFiLoggingResetBuffer();
    auto empty = __WiFiMetricsManagerManagerPrepareConnectionQualityMetric(nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bytesInTotal, 0u);
    EXPECT_TRUE(logHas("metricData is NULL"));
}

TEST(ConnectionQualityFileTest, NamesDropColonsAndStayInTheirDirectory) {
    const double when = 1700000000;
    const std::string date = [&] {
        char buf[32];
        time_t t = static_cast<time_t>(when);
        struct tm parts {};
        localtime_r(&t, &parts);
        strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &parts);
        return std::string(buf);
    }();
    struct Case {
        Ref<prim::Dictionary> report;
        std::string name;
    };
    const Case cases[] = {
        {prim::dict({{"identifier", "Home-0a:1b:2c:3d:4e:5f"}}), "Home-0a1b2c3d4e5f_" + date + ".json"},
        {prim::dict({{"ppaBSSIDConnected", "0a:1b:2c:3d:4e:5f"}}), "0a1b2c3d4e5f_" + date + ".json"},
        {prim::dict({{"identifier", "../../etc/x-0:1"}}), ".._.._etc_x-01_" + date + ".json"},
    };
    for (const auto& c : cases) EXPECT_EQ(WiFiConnectionQualityFileName(c.report.get(), when), c.name);
}

TEST(ConnectionQualityFileTest, TheRecordIsWrittenAsSortedJSONAndReplacedInTheSameSecond) {
    std::error_code ec;
    std::filesystem::remove_all(WiFiConnectionQualityDirectory(), ec);
    WiFiPerfPerAssoc::setClockForTesting([] { return 1700000000.0; });
    auto report = prim::dict({{"identifier", "Home-0:1:2:3:4:5"}, {"ppaBSSIDConnected", "0:1:2:3:4:5"}, {"bytesIn", 40}});
    ASSERT_TRUE(__WiFiMetircsManagerWriteConnectionQualityToFile(report.get()));
    report->set("bytesIn", 50);
    ASSERT_TRUE(__WiFiMetircsManagerWriteConnectionQualityToFile(report.get()));
    const auto path = WiFiConnectionQualityDirectory() / WiFiConnectionQualityFileName(report.get(), 1700000000.0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = prim::cast<prim::Dictionary>(tessel::gnd::GndJSONSerialization::JSONObjectWithData(text.str()));
    ASSERT_TRUE(parsed) << text.str();
    EXPECT_EQ(parsed->getInt("bytesInTotal"), 50) << "the later file replaced the earlier";
    EXPECT_EQ(parsed->getString("uniqueID"), "0:1:2:3:4:5");
    EXPECT_LT(text.str().find("\"associationLength\""), text.str().find("\"bytesInTotal\"")) << "sorted keys";
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(WiFiConnectionQualityDirectory())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);

    WiFiLoggingResetBuffer();
    EXPECT_FALSE(__WiFiMetircsManagerWriteConnectionQualityToFile(prim::dict({{"identifier", "x"}}).get()));
    EXPECT_TRUE(logHas("nil bssid"));
    EXPECT_FALSE(__WiFiMetircsManagerWriteConnectionQualityToFile(nullptr));
    EXPECT_TRUE(logHas("nil scorecard"));
    WiFiPerfPerAssoc::setClockForTesting(nullptr);
}

// Files only with local collection on, whatever the rules decide; records
// only when they pass.
TEST(ConnectionQualityStepTest, LocalCollectionWritesTheFileEvenForARefusedReport) {
    struct Case {
        const char* name;
        bool local, privacyOff, noMap;
        size_t files, records;
    };
    const Case cases[] = {
        {"local collection off, refused", false, false, true, 0, 0},
        {"local collection on, refused", true, false, true, 1, 0},
        {"local collection off, rules off", false, true, true, 0, 1},
        {"local collection on, rules off", true, true, false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(WiFiConnectionQualityDirectory(), ec);
        tessel::cartolink::clearCapturedEvents();
        WiFiConnectionQualityCapture capture;
        capture.report = passingReport();
        capture.report->set("ppaIsNoMap", c.noMap);
        capture.localCollection = c.local;
        capture.privacyRestrictionsDisabled = c.privacyOff;
        WiFiLoggingResetBuffer();
        const int32_t rule = WiFiConnectionQualityAsynchronousStep(capture);
        EXPECT_EQ(rule, c.privacyOff ? kWiFiCQSubmitPrivacyOff : kWiFiCQRefuseNoMap);
        size_t files = 0;
        if (std::filesystem::exists(WiFiConnectionQualityDirectory()))
            for (const auto& e : std::filesystem::directory_iterator(WiFiConnectionQualityDirectory())) {
                (void)e;
                ++files;
            }
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(tessel::cartolink::copyCapturedEvents().size(), c.records);
        if (c.records)
            EXPECT_TRUE(logHas("did submit CTKWiFiConnectionQuality: ")) << "the record is logged with the rules off";
    }
    // A collector that does not take the event drops the record silently.
    tessel::cartolink::clearCapturedEvents();
    tessel::cartolink::setTakesConnectionQualityEventsForTesting(false);
    WiFiConnectionQualityCapture capture;
    capture.report = passingReport();
    capture.privacyRestrictionsDisabled = true;
    WiFiLoggingResetBuffer();
    WiFiConnectionQualitySubmit(capture);
    EXPECT_TRUE(tessel::cartolink::copyCapturedEvents().empty());
    EXPECT_FALSE(logHas("did submit"));
    tessel::cartolink::setTakesConnectionQualityEventsForTesting(true);
    tessel::cartolink::setAvailableForTesting(false);
    WiFiConnectionQualitySubmit(capture);
    EXPECT_TRUE(logHas("couldn't get CTKUsageManager"));
    tessel::cartolink::setAvailableForTesting(true);
}

TEST(ConnectionQualityTopNetworksTest, TheTwoMostUsedNetworksGiveTheirBSSIDs) {
    auto known = [](const std::string& bssid, double usage) {
        auto n = network("Net" + bssid, bssid);
        WiFiNetworkSetNetworkUsage(n.get(), usage);
        return n;
    };
    EXPECT_FALSE(__WiFiMetricsManagerCopyBSSIDsOfTwoMostUsedNetworks(nullptr));
    EXPECT_FALSE(__WiFiMetricsManagerCopyBSSIDsOfTwoMostUsedNetworks(prim::Array::make().get()));
    auto one = __WiFiMetricsManagerCopyBSSIDsOfTwoMostUsedNetworks(prim::array({known("0:0:0:0:0:1", 5)}).get());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    auto two = __WiFiMetricsManagerCopyBSSIDsOfTwoMostUsedNetworks(
        prim::array({known("0:0:0:0:0:1", 5), known("0:0:0:0:0:2", 50), known("0:0:0:0:0:3", 20)}).get());
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(two->get<prim::String>(0)->value(), "0:0:0:0:0:2");
    EXPECT_EQ(two->get<prim::String>(1)->value(), "0:0:0:0:0:3");
}

} // namespace
} // namespace perfassoc_test
