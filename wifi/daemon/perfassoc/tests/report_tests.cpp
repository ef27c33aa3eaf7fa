// The end-of-association report: deltas of the scorecard, the coarsened
// counters, the tracker's "ppa" keys, and the reset after it.
#include <cmath>

#include "wifi/daemon/perfassoc/tests/perfassoc_support.h"

namespace perfassoc_test {
namespace {

// One table drives three functions. The significant figure is found by cutting, not rounding, so
// 99 gives 90 and 4567 gives 4000. Packet counts below 100 become 0 and larger ones stop at
// 100000000. Byte counts come out in whole megabytes and stop at 10000.
TEST(ReportRoundingTest, CountsKeepOneSignificantFigure) {
    struct Case {
        uint64_t in, sigFig, packets, megabytes;
    };
    // The rows sit on both sides of each edge. 99 packets give 0 but 150 give 100; 999999 bytes
    // give 0 megabytes but 1000000 give 1. 9999999999 bytes keep their leading 9 and give 9000
    // megabytes, just under the cap. The largest uint64_t checks that its leading power of ten,
    // 10^19, is reached without overflow.
    const Case cases[] = {
        {0, 0, 0, 0},
        {7, 7, 0, 0},
        {45, 40, 0, 0},
        {99, 90, 0, 0},
        {150, 100, 100, 0},
        {4567, 4000, 4000, 0},
        {99999, 90000, 90000, 0},
        {999999, 900000, 900000, 0},
        {1000000, 1000000, 1000000, 1},
        {45000000, 40000000, 40000000, 40},
        {100000000, 100000000, 100000000, 100},
        {100000001, 100000000, 100000000, 100},
        {9999999999ull, 9000000000ull, 100000000, 9000},
        {10000999999ull, 10000000000ull, 100000000, 10000},
        {10001000000ull, 10000000000ull, 100000000, 10000},
        {UINT64_MAX, 10000000000000000000ull, 100000000, 10000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WiFiPerfPerAssoc::_getSingleSigFigForValue(c.in), c.sigFig) << c.in;
        EXPECT_EQ(WiFiPerfPerAssoc::_roundPacketCount(c.in), c.packets) << c.in;
        EXPECT_EQ(WiFiPerfPerAssoc::_roundByteCount(c.in), c.megabytes) << c.in;
    }
}

// Start and end scorecards of one network, and what the report carries.
TEST_F(TrackerTest, TheReportCarriesCoarsenedDeltasOfTheScorecard) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> start; // null: no start scorecard
        Ref<prim::Dictionary> end;
        std::vector<std::pair<const char*, Ref<prim::Value>>> expected; // null value: key absent
    };
    // The two helpers differ only in the kind of number they build. The loop below compares
    // numbers through doubleValue(), so the kind itself is not tested.
    auto num = [](double v) -> Ref<prim::Value> { return prim::Number::fromDouble(v); };
    auto uint = [](uint64_t v) -> Ref<prim::Value> { return prim::Number::fromUInt(v); };
    // In the first case bytesIn rises by 45000000, cut to 40 megabytes, packetsIn by 150, cut to
    // 100, and rxDupeBytes by 1299, cut to whole hundreds as 1200. connAttempts is a plain
    // difference, while topDownloadRate is the end value 13.1 because 12 and 13 differ as
    // integers. A counter missing from both scorecards is 0 with a start scorecard and absent
    // without one. In the last case 5 - 10 wraps to a huge unsigned value and meets the caps, but
    // rxOOOBytes is signed: -1 cut to hundreds is 0.
    const Case cases[] = {
        {"deltas coarsened",
         prim::dict({{"bytesIn", 5000000}, {"packetsIn", 100}, {"rxDupeBytes", 100}, {"connAttempts", 3},
                     {"topDownloadRate", 12.7}, {"identifier", "Home-0:1:2:3:4:5"}}),
         prim::dict({{"bytesIn", 50000000}, {"packetsIn", 250}, {"rxDupeBytes", 1399}, {"connAttempts", 5},
                     {"topDownloadRate", 13.1}, {"identifier", "Home-0:1:2:3:4:5"}, {"rttVar", 4.5}}),
         {{"bytesIn", uint(40)}, {"packetsIn", uint(100)}, {"rxDupeBytes", num(1200)}, {"connAttempts", uint(2)},
          {"topDownloadRate", num(13.1)}, {"identifier", prim::String::make("Home-0:1:2:3:4:5")},
          {"rttVar", num(4.5)}, {"bytesOut", uint(0)}, {"epochs", uint(0)}}},
        {"no start scorecard: cumulative values",
         nullptr,
         prim::dict({{"bytesIn", 45000000}, {"packetsIn", 99}, {"reTxBytes", -150}, {"topDownloadRate", 12.7}}),
         {{"bytesIn", uint(40)}, {"packetsIn", uint(0)}, {"reTxBytes", num(-100)}, {"topDownloadRate", num(12.7)},
          {"bytesOut", nullptr}}},
        {"same integer part of the download rate",
         prim::dict({{"topDownloadRate", 12.7}, {"packetsOut", 10}}),
         prim::dict({{"topDownloadRate", 12.2}, {"packetsOut", 10}}),
         {{"topDownloadRate", num(0.0)}, {"packetsOut", uint(0)}}},
        {"a counter that went down wraps and is capped",
         prim::dict({{"bytesIn", 10}, {"packetsIn", 10}, {"rxOOOBytes", 99}}),
         prim::dict({{"bytesIn", 5}, {"packetsIn", 5}, {"rxOOOBytes", 98}}),
         {{"bytesIn", uint(10000)}, {"packetsIn", uint(100000000)}, {"rxOOOBytes", num(0)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the reports of earlier cases would still be counted and the size check
        // below would fail from the second case on.
        reports_.clear();
        onQueue([&](WiFiPerfPerAssoc& t) {
            // The start scorecard is planted directly, which skips the association path and lets a
            // case run without one.
            t.historicalScorecardAtAssoc = c.start;
            t.connectedBSSID = "0:1:2:3:4:5";
            t._didDisassocWithEndScorecardConnectedSSID(c.end.get(), "Home");
        });
        auto got = reports();
        ASSERT_EQ(got.size(), 1u);
        for (const auto& [key, value] : c.expected) {
            auto have = got[0]->get(key);
            // This branch must leave the loop body early, because the comparison at its end
            // dereferences the expected value.
            if (!value) {
                EXPECT_FALSE(have) << key;
                continue;
            }
            ASSERT_TRUE(have) << key << " in " << got[0]->description();
            // Numbers are compared as doubles, and anything else, such as the identifier string,
            // through isEqual().
            auto* n = dynamic_cast<prim::Number*>(have.get());
            auto* want = dynamic_cast<prim::Number*>(value.get());
            if (n && want)
                EXPECT_DOUBLE_EQ(n->doubleValue(), want->doubleValue()) << key;
            else
                EXPECT_TRUE(have->isEqual(*value)) << key << ": " << have->description();
        }
    }
}

TEST_F(TrackerTest, TheReportCarriesTheTrackersMeasurementsAndResetsThem) {
    onQueue([](WiFiPerfPerAssoc& t) {
        t.connectedBSSID = "0:1:2:3:4:5";
        t.connectedSSID = "Home";
        // Only the average is set. The minimum and variance keep their "nothing seen" values, so
        // their keys must be missing from the report.
        t.rttAverageActiveSession = 20.5;
        t.ccaAverage = 30;
        t.rssiAverage = -72;
        t.securityType = 2;
        t.channel = 36;
        t.band = 2;
        t.associatedTime = 3;
        t.assocReason = 4;
        // This is coarsened like the scorecard's bytes: 2500000 is cut to 2000000 and reported as
        // 2.
        t.bytesInTotalActiveUsageSession = 2500000;
        // The polled average is there to be ignored: with no location set, the report must keep
        // the scorecard's rttAvg of 3.0.
        t.rttAverageAsPolledViaInstantaneousScorecard = 9.5;
        // The first two records are equal and the third spells the network name in capitals, which
        // separates removal of duplicates from the matching of names.
        t.scanResults->append(prim::dict({{"BSSID", "0:1:2:3:4:6"}, {"RSSI", -60}, {"CHANNEL", 36}, {"SSID_STR", "Home"}}));
        t.scanResults->append(prim::dict({{"BSSID", "0:1:2:3:4:6"}, {"RSSI", -60}, {"CHANNEL", 36}, {"SSID_STR", "Home"}}));
        t.scanResults->append(prim::dict({{"BSSID", "0:1:2:3:4:7"}, {"RSSI", -80}, {"CHANNEL", 1}, {"SSID_STR", "HOME"}}));
        t.deviceIsAssociated = true;
        t._didDisassocWithEndScorecardConnectedSSID(prim::dict({{"rttAvg", 3.0}}).get(), "Home");
    });
    auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    const auto& r = got[0];
    EXPECT_EQ(r->getDouble("ppaActiveUseRttAvg"), 20.5);
    EXPECT_FALSE(r->contains("ppaActiveUseRttMin")) << "no minimum was seen";
    EXPECT_FALSE(r->contains("ppaAactiveUseRttVar")) << "no variance was seen";
    EXPECT_EQ(r->getInt("ppaCCA"), 30);
    EXPECT_EQ(r->getInt("ppaRSSI"), -72);
    EXPECT_FALSE(r->contains("ppaSNR"));
    EXPECT_EQ(r->getString("ppaBSSIDConnected"), "0:1:2:3:4:5");
    // The scan list may hold repeats, but the report puts its records into sets, so three appended
    // records end up as one in each set.
    auto matching = r->get<prim::Set>("ppaBSSIDsMatchingSSID");
    ASSERT_TRUE(matching);
    EXPECT_EQ(matching->size(), 1u) << "equal records collapse";
    auto others = r->get<prim::Set>("ppaBSSIDsNotMatchSSID");
    ASSERT_TRUE(others);
    EXPECT_EQ(others->size(), 1u) << "a name differing in case is another network";
    // No location: neither coordinates nor the polled values.
    EXPECT_FALSE(r->contains("ppaLat"));
    EXPECT_EQ(r->getDouble("rttAvg"), 3.0);
    EXPECT_EQ(r->getInt("ppaSecType"), 2);
    EXPECT_EQ(r->getInt("ppaChannel"), 36);
    EXPECT_EQ(r->getInt("ppaAssociatedTime"), 3);
    EXPECT_EQ(r->getInt("ppaAssocReason"), 4);
    EXPECT_FALSE(r->contains("ppaDisassocReason"));
    EXPECT_FALSE(r->contains("ppaCaptiveFlag"));
    // Nothing in this test sets a value for these keys, yet they must be present, unlike
    // ppaCaptiveFlag and ppaDisassocReason above.
    for (const char* always : {"ppaWasCaptive", "ppaIsNoMap", "ppaIsCorvexPH", "ppaAdvertisedNetworkType",
                               "ppaNetworkOriginator", "ppaIsEdgeBSS"})
        EXPECT_TRUE(r->contains(always)) << always;
    EXPECT_EQ(r->getInt("ppaActiveUseBytesIn"), 2);
    // An active-use total of 0 leaves its key out, whereas a scorecard counter that did not move
    // is reported as 0.
    EXPECT_FALSE(r->contains("ppaActiveUseBytesOut"));

    // The reset belongs to the same call that built the report, so by now the measurements must be
    // back at their starting values.
    onQueue([](WiFiPerfPerAssoc& t) {
        EXPECT_FALSE(t.deviceIsAssociated.load());
        EXPECT_TRUE(t.scanResults->empty());
        EXPECT_EQ(t.rttAverageActiveSession, 0);
        EXPECT_EQ(t.ccaAverage, 0);
        EXPECT_EQ(t.bytesInTotalActiveUsageSession, 0u);
        // The empty minimum and variance are extreme values rather than 0, so a real reading of 0
        // can be told from no reading.
        EXPECT_EQ(t.rttMinActiveSession, kWiFiPerfMaxFloat);
        EXPECT_EQ(t.rttVarianceActiveSession, -kWiFiPerfMaxFloat);
        EXPECT_EQ(t.assocReason, 0u);
        // Network facts survive until the next association replaces them.
        EXPECT_EQ(t.securityType, 2u);
        EXPECT_EQ(t.connectedBSSID, "0:1:2:3:4:5");
    });
}

TEST_F(TrackerTest, ALocationIsCoarsenedAndBringsThePolledRoundTrips) {
    onQueue([](WiFiPerfPerAssoc& t) {
        t.connectedBSSID = "0:1:2:3:4:5";
        t.bestLatitudeReading = 48.137154;
        t.bestLongitudeReading = 11.576124;
        t.accuracyOfBestReading = 20;
        // Only the polled variance is set. It must replace the scorecard's 9.0, while the polled
        // average, still 0, must not replace 3.0.
        t.rttVarianceAsPolledViaInstantaneousScorecard = 2.5;
        t._didDisassocWithEndScorecardConnectedSSID(prim::dict({{"rttVar", 9.0}, {"rttAvg", 3.0}}).get(), "Home");
    });
    auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    const double lat = *got[0]->getDouble("ppaLat");
    const double lon = *got[0]->getDouble("ppaLon");
    // A geohash cell of length 7 is about 150 m wide: the centre, not the reading.
    EXPECT_NE(lat, 48.137154);
    // A length 7 cell spans about 0.00137 degrees each way, so its centre is at most about 0.0007
    // from the reading and the 0.001 limit leaves some room.
    EXPECT_LT(std::fabs(lat - 48.137154), 0.001);
    EXPECT_LT(std::fabs(lon - 11.576124), 0.001);
    EXPECT_EQ(got[0]->getDouble("rttVar"), 2.5);
    EXPECT_EQ(got[0]->getDouble("rttAvg"), 3.0) << "a polled value of 0 keeps the scorecard's";
    // The location is cleared with the rest: latitude 0 stands for no reading, and the accuracy
    // returns to the largest value.
    onQueue([](WiFiPerfPerAssoc& t) {
        EXPECT_EQ(t.bestLatitudeReading.load(), 0);
        EXPECT_EQ(t.accuracyOfBestReading, kWiFiPerfMaxFloat);
    });
}

TEST_F(TrackerTest, WithoutAnEndScorecardThereIsNoReportButTheReset) {
    onQueue([](WiFiPerfPerAssoc& t) {
        t.connectedSSID = "Home";
        t.ccaAverage = 10;
        t.deviceIsAssociated = true;
        // The checks follow in the same block, so the reset must be finished when this call
        // returns, even though there is nothing to report.
        t._didDisassocWithEndScorecardConnectedSSID(nullptr, "Home");
        EXPECT_EQ(t.ccaAverage, 0);
        EXPECT_FALSE(t.deviceIsAssociated.load());
    });
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(logHas("NO SCORECARD FOR NETWORK: Home"));
}

} // namespace
} // namespace perfassoc_test
