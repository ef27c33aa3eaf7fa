// Snapshots and the metric built from a context's last two.
#include "softerror_support.h"

namespace softerror_test {
namespace {

using namespace qrm::wifi;

// Builds a record whose counters all derive from txframe, so the expected difference of two
// records follows from their arguments: 20 and 35 give 15 frames and 45 probe requests. The
// transmit runts, beacons, antenna requests and other requests are filled in so that the test can
// show they are left out of the metric. Passing false for rxPhy leaves that whole group unset, and
// the signal level is the negated frame count.
Ref<WiFiSoftErrorStatsRecord> snapshot(int64_t txframe, double time, bool rxPhy = true) {
    auto r = prim::make<WiFiSoftErrorStatsRecord>();
    r->chipCounters = std::make_shared<QRMWiFiMetricsManagerChipCounters>();
    r->chipCounters->mutable_txgeneralstats()->set_txframe(txframe);
    r->chipCounters->mutable_txgeneralstats()->set_txrunt(txframe);
    r->chipCounters->mutable_framecounters()->mutable_rxmanagement()->set_proberequest(txframe * 3);
    r->chipCounters->mutable_framecounters()->mutable_rxmanagement()->set_beacon(txframe * 3);
    if (rxPhy) r->chipCounters->mutable_rxphyerrors()->set_rfdisable(txframe);
    r->btCoexStats = std::make_unique<QRMWiFiMetricsManagerBTCoexStats>();
    r->btCoexStats->set_requestsa2dp(txframe);
    r->btCoexStats->set_antennarequests(txframe);
    r->btCoexStats->set_requestsother(txframe);
    r->statsRecordTime = time;
    r->rssi = -txframe;
    return r;
}

// Each case adds its records to a new context in order and then fills one metric. With frames 10,
// 20 and 35 the result is 35 - 20 = 15; using the first record would give 25 or 10. A counter that
// falls from 20 to 5 is reported as -15, neither clamped to zero nor treated as a wrap. A group
// that one of the two records lacks is left out instead of being compared with zero.
TEST(SoftErrorContext, TheMetricUsesTheLastTwoSnapshots) {
    struct Case {
        const char* name;
        std::vector<Ref<WiFiSoftErrorStatsRecord>> records;
        bool filled;
        int64_t txframe;
        bool rxPhy;
    };
    const Case cases[] = {
        {"one snapshot", {snapshot(10, 1)}, false, 0, false},
        {"three snapshots: second and third", {snapshot(10, 1), snapshot(20, 2), snapshot(35, 3)}, true, 15, true},
        {"a counter that went backwards", {snapshot(20, 1), snapshot(5, 2)}, true, -15, true},
        {"a group in one snapshot only", {snapshot(10, 1, false), snapshot(20, 2)}, true, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = Ref<WiFiSoftErrorContext>::adopt(WiFiSoftErrorContext::initWithErrorTypeDeviceContext(8, nullptr, 0));
        for (const auto& r : c.records) context->addStatsRecord(r.get());
        QRMWiFiMetricsManagerSoftError metric;
        WiFiLoggingResetBuffer();
        context->populateQRMMetricMetricRef(8, &metric);
        EXPECT_EQ(metric.has_soft_error_type(), c.filled);
        EXPECT_EQ(metric.has_chip_counters(), c.filled);
        // With fewer than two records there is nothing to subtract: the metric stays without its
        // type and counters, and the log gives the number of records found.
        if (!c.filled) {
            EXPECT_TRUE(logHas("'1' statsRecord count for this Error"));
            continue;
        }
        EXPECT_EQ(metric.chip_counters().txgeneralstats().txframe(), c.txframe);
        EXPECT_EQ(metric.chip_counters().framecounters().rxmanagement().proberequest(), 3 * c.txframe);
        // Counters the soft-error metric does not report stay unset.
        EXPECT_FALSE(metric.chip_counters().framecounters().rxmanagement().has_beacon());
        EXPECT_FALSE(metric.chip_counters().txgeneralstats().has_txrunt());
        EXPECT_FALSE(metric.bt_coex_stats().has_antennarequests());
        EXPECT_FALSE(metric.bt_coex_stats().has_requestsother());
        EXPECT_EQ(metric.chip_counters().has_rxphyerrors(), c.rxPhy);
        EXPECT_EQ(metric.bt_coex_stats().requestsa2dp(), c.txframe);
        // Sample 1 is the older of the last two records and sample 2 the newer, the same order in
        // which the differences are taken.
        const auto& newer = c.records.back();
        const auto& older = c.records[c.records.size() - 2];
        EXPECT_EQ(metric.sample1_rssi(), older->rssi);
        EXPECT_EQ(metric.sample2_rssi(), newer->rssi);
    }
}

// Covers an absent group in one record and a null destination. Each call logs "Invalid Params"
// once and returns, hence the count of two, and the chip message stays empty.
TEST(SoftErrorContext, MissingSourcesLeaveTheGroupEmpty) {
    auto withCounters = snapshot(10, 1);
    auto without = prim::make<WiFiSoftErrorStatsRecord>();
    QRMWiFiMetricsManagerChipCounters chip;
    WiFiLoggingResetBuffer();
    WiFiSoftErrorContext::populateWiFiChipCounterDelta(&chip, withCounters.get(), without.get());
    WiFiSoftErrorContext::populateBtCoexCounterDelta(nullptr, withCounters.get(), withCounters.get());
    EXPECT_EQ(logCount("Invalid Params"), 2u);
    EXPECT_EQ(chip.ByteSizeLong(), 0u);
    auto context = Ref<WiFiSoftErrorContext>::adopt(WiFiSoftErrorContext::initWithErrorTypeDeviceContext(1, nullptr, 0));
    // A null metric is logged and otherwise ignored.
    context->populateQRMMetricMetricRef(1, nullptr);
    EXPECT_TRUE(logHas("SoftErrorMetricRef is NULL!"));
}

using Snapshots = SoftErrorTest;

// The result flags, in order, are sampled, chip counters, frame counters, coexistence and chip
// counters missing. Missing chip counters end the snapshot, so coexistence data is dropped even
// when its own flag is true. A failure of the frame counters or of the coexistence statistics is
// only logged, and both messages stay in the record.
TEST_F(Snapshots, CounterCopyFailuresAreLoggedAndWhatWasCopiedStays) {
    struct Case {
        const char* name;
        WiFiSoftErrorCounterSource::Result result;
        bool chip;
        bool coex;
        std::vector<const char*> logged;
    };
    const Case cases[] = {
        {"no sample", {false, false, false, false}, false, false, {"Failed to gather Sample Stats Dictionary!"}},
        {"no chip counters", {true, false, true, true}, false, false,
         {"failed to get Chip Counters! Exiting", "Failed to Allocate memory for frameCounter object"}},
        {"a sample without chip counters", {true, false, false, true, true}, false, false,
         {"Failed to Allocate memory for chipCounters object"}},
        {"no frame counters", {true, true, false, true}, true, true, {"failed to get Frame Counters! Exiting"}},
        {"no coexistence", {true, true, true, false}, true, true, {"failed to get BTCoex Stats! Exiting"}},
        {"everything", {true, true, true, true}, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiSoftErrorCounterSource source;
        // The lambda fills both messages in every case, so what the record keeps depends on the
        // flags alone. The result is captured by value, which keeps the stored source independent
        // of the loop variable.
        source.copy = [r = c.result](QRMWiFiMetricsManagerChipCounters* chip, QRMWiFiMetricsManagerBTCoexStats* coex) {
            chip->mutable_rxgeneralstats()->set_rxframe(7);
            coex->set_antennagrants(3);
            return r;
        };
        WiFiSoftErrorSetCounterSource(source);
        WiFiLoggingResetBuffer();
        auto record = prim::make<WiFiSoftErrorStatsRecord>();
        record->grabStatsDeviceContextWifiManagerCtxt(1, nullptr, manager_.get());
        EXPECT_EQ(bool(record->chipCounters), c.chip);
        EXPECT_EQ(bool(record->btCoexStats), c.coex);
        if (c.chip) {
            EXPECT_EQ(record->chipCounters->rxgeneralstats().rxframe(), 7);
            // The source never touches the frame counters, so their presence shows that the record
            // creates that group itself, even when the copy reports failure.
            EXPECT_TRUE(record->chipCounters->has_framecounters());
        }
        for (const char* text : c.logged) EXPECT_TRUE(logHas(text)) << text;
        if (c.result.chipCountersMissing) EXPECT_FALSE(logHas("failed to get Chip Counters")) << "the copy itself ran";
    }
    WiFiSoftErrorSetCounterSource({});
}

// The values come from the manager and the test clock at the moment of the call. The time keeps
// its fraction, 4321.75, and the location accuracy stays 0 here.
TEST_F(Snapshots, ContextValuesOfTheManager) {
    manager_->dashlink.active = 1;
    manager_->batteryLevel = 77;
    manager_->motionState = 2;
    now_ = 4321.75;
    auto record = prim::make<WiFiSoftErrorStatsRecord>();
    WiFiLoggingResetBuffer();
    record->grabStatsDeviceContextWifiManagerCtxt(2, nullptr, manager_.get());
    EXPECT_EQ(record->inCarState, 1);
    EXPECT_EQ(record->batteryLevelPercent, 77);
    EXPECT_EQ(record->motionState, 2);
    EXPECT_EQ(record->statsRecordTime, 4321.75);
    EXPECT_EQ(record->locationAccuracy, 0);
    EXPECT_TRUE(logHas("InCarState:1"));
    struct Refused {
        WiFiManager* manager;
        int32_t type;
        const char* logged;
    };
    // A null manager and type 128, one bit above the highest known type 64, are both refused. The
    // record time still being 0 shows that the refusal comes before that field is filled.
    for (const Refused& r : {Refused{nullptr, 1, "deviceRef is NULL!"}, Refused{manager_.get(), 128, "Invalid SoftError Type:128"}}) {
        auto refused = prim::make<WiFiSoftErrorStatsRecord>();
        refused->grabStatsDeviceContextWifiManagerCtxt(r.type, nullptr, r.manager);
        EXPECT_TRUE(logHas(r.logged));
        EXPECT_EQ(refused->statsRecordTime, 0);
    }
}

} // namespace
} // namespace softerror_test
