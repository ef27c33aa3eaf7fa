// The detectors' timelines, the transmit-failure history analysis and the
// dispatcher's processing states.
#include <future>

#include "softerror_support.h"

namespace softerror_test {
namespace {

// Says what accompanies a step: nothing, a transmit-failure history, or a link quality report. For
// the two link quality values the test calls lqm(), which does not use the step's event number.
enum Data { kNone, kLegacyStall, kNoStall, kLqmHighPer, kLqmLowPer };

// One event of a timeline; t is in seconds after the case's start, which the test places at 1000.
struct Step {
    double t;
    int32_t event;
    Data data = kNone;
};

// A case lists its steps and the expected number of detections per type. By default the route is
// up and the signal is -50 dBm, so a case states these only when it depends on them.
struct Timeline {
    const char* name;
    std::vector<Step> steps;
    // Detections of toggle, no networks, slow auto-join, tx and rx stall.
    std::vector<uint32_t> detected;
    std::vector<const char*> logged = {};
    bool reachable = true;
    int32_t rssi = -50;
};

using Detectors = SoftErrorTest;

// Every case starts with a new manager, so no context or processing state carries over. In the
// steps, 0 and 1 are Wi-Fi off and on, 2 is a scan without results, 3 a delayed auto-join, 4 and 5
// transmit and receive stalls, 7 and 8 auto-join on and off, and 12 a link quality report.
TEST_F(Detectors, Timelines) {
    // The cases sit on both sides of each limit. A toggle needs less than 3 s: 2.9 counts, 3.0
    // does not. Four empty scans at 0, 10, 20 and 59 are detected, while a fourth at 61 pushes out
    // the first, and a fifth at 65 then completes 10, 20, 61, 65, which span 55 s. A transmit
    // stall needs instances at least 10 s apart, but at 16 s the earlier one has already been
    // purged. A signal of -70 dBm still counts; -71 does not.
    const Timeline cases[] = {
        {"off then on within 3 s", {{0, 0}, {2.9, 1}}, {1, 0, 0, 0, 0}, {"(Soft Error):WiFi Toggle Error Detected !"}},
        {"off then on after exactly 3 s", {{0, 0}, {3.0, 1}}, {0, 0, 0, 0, 0}, {"Not a WiFi-Toggle: TimeDelta:3.0"}},
        {"auto-join off then Wi-Fi on", {{0, 8}, {0.9, 1}}, {1, 0, 0, 0, 0}},
        {"auto-join off then auto-join on", {{0, 8}, {1, 7}}, {1, 0, 0, 0, 0}},
        {"two on-events", {{0, 1}, {1, 1}}, {0, 0, 0, 0, 0}, {"wifiToggleEventsArray:eventsCount:2"}},
        {"four empty scans within 60 s", {{0, 2}, {10, 2}, {20, 2}, {59, 2}}, {0, 1, 0, 0, 0},
         {"(Soft Error):No Networks Found Detected !"}},
        {"the fourth scan too late, a fifth in the window", {{0, 2}, {10, 2}, {20, 2}, {61, 2}}, {0, 0, 0, 0, 0}},
        {"sliding window", {{0, 2}, {10, 2}, {20, 2}, {61, 2}, {65, 2}}, {0, 1, 0, 0, 0}},
        {"delayed auto-join just after an unpaired on", {{0, 1}, {2, 3}}, {0, 0, 0, 0, 0},
         {"device was just powered on - skipping delayed auto-join detection"}},
        {"delayed auto-join after a toggle closed its context", {{0, 0}, {1, 1}, {2, 3}}, {1, 0, 1, 0, 0},
         {"(Soft Error):Slow AutoJoin Error Detected !"}},
        {"delayed auto-join on its own", {{0, 3}}, {0, 0, 1, 0, 0}},
        {"receive stall with the route up", {{0, 5}}, {0, 0, 0, 0, 1}, {"(Soft Error):RX-Data Stall Error Detected !"}},
        {"receive stall without a route", {{0, 5}}, {0, 0, 0, 0, 0}, {"Not a Rx-Stall"}, false},
        {"receive stall below -70 dBm", {{0, 5}}, {0, 0, 0, 0, 0}, {"SoftErrorEvent Detection Supressed"}, true, -71},
        {"receive stall at -70 dBm", {{0, 5}}, {0, 0, 0, 0, 1}, {}, true, -70},
        {"transmit stall below -70 dBm", {{0, 4, kLegacyStall}, {10, 4, kLegacyStall}}, {0, 0, 0, 0, 0},
         {"ErrorDetection to be filtered:1 for event:4"}, false, -75},
        {"transmit stall: not yet 10 s", {{0, 4, kLegacyStall}, {9.9, 4, kLegacyStall}}, {0, 0, 0, 0, 0}},
        {"transmit stall: 10 s, high TxPER", {{0, 12, kLqmHighPer}, {0, 4, kLegacyStall}, {9.9, 4, kLegacyStall},
                                              {10, 4, kLegacyStall}},
         {0, 0, 0, 1, 0}, {"TxStall Detected due to high TxPER(as per LQM)"}},
        {"transmit stall: 10 s, no route", {{0, 12, kLqmLowPer}, {0, 4, kLegacyStall}, {10, 4, kLegacyStall}},
         {0, 0, 0, 1, 0}, {"TxStall Detected due to Reachability Failure"}, false},
        {"transmit stall: 10 s, route up", {{0, 12, kLqmLowPer}, {0, 4, kLegacyStall}, {10, 4, kLegacyStall}},
         {0, 0, 0, 0, 0}, {"txStall NOT detected"}},
        {"transmit stall instances 16 s apart", {{0, 4, kLegacyStall}, {16, 4, kLegacyStall}}, {0, 0, 0, 0, 0}, {}, false},
        {"transmit failures not on the low rates", {{0, 4, kNoStall}, {10, 4, kNoStall}, {20, 4, kNoStall}},
         {0, 0, 0, 0, 0}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeManager(false);
        WiFiLoggingResetBuffer();
        reachable_ = c.reachable;
        dm_->currentRssi = c.rssi;
        for (const auto& s : c.steps) {
            const double t = 1000 + s.t;
            switch (s.data) {
            case kNone: event(t, s.event); break;
            case kLegacyStall: event(t, s.event, legacyStall().get()); break;
            case kNoStall:
                // Nine of the ten failures lie in the last bin, which must not count as a low
                // rate. Otherwise the ratio would be 1.0 and, with the route down, the case would
                // detect a stall.
                event(t, s.event, txHistory("TX_FAILURE_PHYRATE_SERIES_LEGACY_RATES", {1, 0, 0, 0, 0, 0, 0, 0, 0, 9}).get());
                break;
            // 60 failures in 100 frames are enough to confirm a stall although the route is up.
            // The 10 in 100 of the next value are not, which leaves the decision to reachability.
            case kLqmHighPer: lqm(t, 100, 60); break;
            case kLqmLowPer: lqm(t, 100, 10); break;
            }
        }
        EXPECT_EQ(detected(), c.detected);
        for (const char* text : c.logged) EXPECT_TRUE(logHas(text)) << text;
    }
}

// On-events without a preceding off gather in one open context. The off at 1002 and the on at 1003
// then form a pair, which counts one toggle and removes the context, leaving an empty list instead
// of a null one.
TEST_F(Detectors, ToggleContextKeepsUnpairedOnEventsAndClosesAfterAPair) {
    event(1000, 1);
    event(1001, 1);
    ASSERT_TRUE(softErrors_->wifiToggleErrors);
    ASSERT_EQ(softErrors_->wifiToggleErrors->size(), 1u);
    EXPECT_EQ(softErrors_->wifiToggleErrors->front()->errorContextData->size(), 2u);
    event(1002, 0);
    event(1003, 1);
    EXPECT_TRUE(softErrors_->wifiToggleErrors->empty());
    EXPECT_EQ(counters().wifiToggleErrorCount, 1u);
    // A later toggle opens a new context.
    event(1010, 0);
    EXPECT_EQ(softErrors_->wifiToggleErrors->size(), 1u);
}

// The fourth scan comes 61 s after the first, so the first time is dropped and 1010, 1020 and 1061
// remain. The window slides on without a detection and without being emptied.
TEST_F(Detectors, NoNetworksKeepsAWindowOfThreeTimesAndSnapshotsTheSecond) {
    event(1000, 2);
    event(1010, 2);
    event(1020, 2);
    event(1061, 2);
    auto* context = softErrors_->noNetworkFoundErrors->front().get();
    ASSERT_EQ(context->errorContextData->size(), 3u);
    EXPECT_EQ(context->errorContextData->get<prim::Number>(0)->doubleValue(), 1010);
    EXPECT_EQ(context->statsRecordData.size(), 1u); // the one at the second scan
}

// The ratio is the share of a series' failures that fall on its lowest rates, and it must exceed
// 0.7: exactly 7 of 10 is not a stall. An all-zero series gives a ratio of 0, so its empty total
// does no harm, whereas a history without a known series is refused as bad parameters.
TEST(TxFailHistory, StallRatioTable) {
    struct Case {
        const char* name;
        Ref<Dictionary> history;
        bool stalled;
        const char* logged;
    };
    // The logged 0.1 is 1 of 10 from the 11n series {1, 9}. The legacy series, with its failures
    // mostly in the first nine bins, does not enter the result when both are present.
    auto both = txHistory("TX_FAILURE_PHYRATE_SERIES_LEGACY_RATES", {9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 1});
    both->set("TX_FAILURE_PHYRATE_SERIES_11N_1SS", txHistory("X", {1, 9})->get("X"));
    // The first twelve entries add up to 10, which gives 8 / 10 = 0.8. Counting the two entries of
    // 500 as well would give 8 / 1010 and no stall.
    auto longer = txHistory("TX_FAILURE_PHYRATE_SERIES_11AC_1SS", {8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 500, 500});
    auto mixed = txHistory("TX_FAILURE_PHYRATE_SERIES_11N_2SS", {8, 1});
    // The string adds nothing to the total, so the ratio is 8 / 9, or 0.888.
    mixed->get<prim::Array>("TX_FAILURE_PHYRATE_SERIES_11N_2SS")->append(prim::str("not a count"));
    const Case cases[] = {
        {"legacy 10 of 13 on the low rates", txHistory("TX_FAILURE_PHYRATE_SERIES_LEGACY_RATES", {5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}),
         true, "failureRatio:0.769"},
        {"11ac 2SS exactly 0.7", txHistory("TX_FAILURE_PHYRATE_SERIES_11AC_2SS", {7, 0, 0, 0, 0, 3}), false,
         "failureRatio:0.700000"},
        {"legacy and 11n: the 11n series with the first-bin rule", both, false, "failureRatio:0.100000"},
        {"only the first 12 entries count", longer, true, "failureRatio:0.800000"},
        {"entries that are not numbers count 0", mixed, true, "failureRatio:0.888"},
        {"no series", prim::dict({{"TX_FAILURE_PHYRATE_SERIES_COUNT", 0}}), false, "Bad params!"},
        {"all zero", txHistory("TX_FAILURE_PHYRATE_SERIES_LEGACY_RATES", {0, 0}), false, "failureRatio:0.000000"},
    };
    auto softErrors = Ref<WiFiSoftErrorManager>::adopt(WiFiSoftErrorManagerCreate(nullptr, nullptr, ""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        EXPECT_EQ(softErrors->wifiSoftErrorTxDataStallProcessHistory(c.history.get()), c.stalled);
        EXPECT_TRUE(logHas(c.logged));
    }
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(softErrors->wifiSoftErrorTxDataStallProcessHistory(nullptr));
    EXPECT_TRUE(logHas("txFailHistoryDictionary is NULL"));
}

TEST(TxStallEvents, PurgeKeepsExactlyFifteenSecondsAndZero) {
    auto softErrors = Ref<WiFiSoftErrorManager>::adopt(WiFiSoftErrorManagerCreate(nullptr, nullptr, ""));
    // At time 100 the entry 84.9 is 15.1 s old and goes, while 85.0 is exactly 15 s old and stays.
    // The entry 0.0 is kept in spite of its age.
    auto list = prim::array({prim::num(0.0), prim::num(84.9), prim::num(85.0), prim::num(99.0), prim::num(100.0)});
    softErrors->purgeOutdatedEventsCurrTime(list.get(), 100);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ(list->get<prim::Number>(0)->doubleValue(), 0);
    EXPECT_EQ(list->get<prim::Number>(1)->doubleValue(), 85.0);
    WiFiLoggingResetBuffer();
    softErrors->purgeOutdatedEventsCurrTime(nullptr, 100);
    EXPECT_TRUE(logHas("txStallEvents Array is NULL"));
}

using Dispatch = SoftErrorTest;

// Events 6 and 12 need data and are dropped before the usual line naming the received event is
// logged, so no counter moves. The remaining calls pass a null manager of either kind, and each is
// logged and returns.
TEST_F(Dispatch, EventsWithoutTheirDataAreLoggedAndDropped) {
    WiFiLoggingResetBuffer();
    event(1000, 6);
    event(1000, 12);
    EXPECT_EQ(logCount("without data dropped"), 2u);
    EXPECT_FALSE(logHas("eventType received:6"));
    EXPECT_EQ(counters().triggerDisconnectCount, 0u);
    // A transmit stall without its history reaches its detector, which drops it.
    event(1000, 4);
    EXPECT_TRUE(logHas("deviceRef or data is NULL!"));
    // No manager, no subject.
    WiFiSoftErrorManagerEvent(manager_.get(), nullptr, 1, nullptr);
    EXPECT_TRUE(logHas("SoftErrorManagerRef is NULL!"));
    WiFiSoftErrorManagerEvent(nullptr, softErrors_.get(), 1, nullptr);
    EXPECT_TRUE(logHas("deviceManager is NULL!"));
    EXPECT_FALSE(WiFiSoftErrorManagerGetErrorCounters(nullptr));
}

// The flags hold one bit per error type still being handled. While a bit is set, new detection
// events are dropped without being counted, which is why the delayed auto-join at 1010 leaves its
// counter at 0 and the same event at 1012, after the driver is available again, raises it to 1.
TEST_F(Dispatch, ProcessingStatesDropDetectionEventsUntilTheirClearingEvent) {
    // No networks found: the chip reset leaves bit 2 set.
    for (double t : {0.0, 1.0, 2.0, 3.0}) event(1000 + t, 2);
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 2u);
    WiFiLoggingResetBuffer();
    event(1010, 3);
    EXPECT_TRUE(logHas("Dropping SoftErrorEvent: SoftError in ProcessFlag:0x2"));
    EXPECT_EQ(counters().slowAutoJoinErrorCount, 0u);
    event(1011, 10);
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 0u);
    event(1012, 3);
    EXPECT_EQ(counters().slowAutoJoinErrorCount, 1u);

    // A driver-available event while only bit 8 is set clears everything.
    softErrors_->wifiSoftErrorsInProcessStateSet(8);
    WiFiLoggingResetBuffer();
    event(1020, 10);
    EXPECT_TRUE(logHas("DriverAvailbale event received when not expected.Clearing inProcess State"));
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 0u);
    // Link up and roam status clear bit 8 only.
    softErrors_->wifiSoftErrorsInProcessStateSet(8 | 16);
    event(1021, 11);
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 16u);
    event(1022, 9);
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 16u);
    softErrors_->wifiSoftErrorsInProcessStateUnset(16);
    // Outside a processing state, 9 does nothing.
    event(1023, 9);
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 0u);
    WiFiLoggingResetBuffer();
    // 128 is not a known type, so it is logged and the flags do not change.
    softErrors_->wifiSoftErrorsInProcessStateSet(128);
    EXPECT_TRUE(logHas("Invalid Soft Error"));
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 0u);
}

// A device manager released while its event waits on the queue, or while
// the mitigation it led to waits on the run loop, is still there when they
// run (AddressSanitizer reports the use otherwise).
TEST_F(Dispatch, EventsAndMitigationsKeepTheirDeviceManagerAlive) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    // Holds the queue at the gate, so that the event posted next is still waiting when the test
    // gives up its own reference to the device manager.
    queue_->async([gate] { gate.wait(); });
    WiFiSoftErrorManagerEvent(dm_.get(), softErrors_.get(), kWiFiSoftErrorEventRxDataStall, prim::num(7).get());
    dm_ = nullptr;
    open.set_value();
    drain();
    EXPECT_TRUE(logHas("ErrorDetection to be filtered:0 for event:5"));

    // No networks found three times: the fourth event detects it and posts a chip reset.
    dm_ = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device_.get()));
    ASSERT_TRUE(dm_);
    for (double t : {0.0, 1.0, 2.0}) event(1000 + t, kWiFiSoftErrorEventUserTriggeredScanWithNoResults);
    WiFiLoggingResetBuffer();
    // Called directly, followed by a wait for the queue alone: the detection has then run, but the
    // mitigation it posted still waits on the run loop. Releasing the device manager at this point
    // leaves the posted work to keep it alive.
    WiFiSoftErrorManagerEvent(dm_.get(), softErrors_.get(), kWiFiSoftErrorEventUserTriggeredScanWithNoResults, nullptr);
    queue_->sync([] {});
    dm_ = nullptr;
    // The condition never becomes true, so the loop runs for the full millisecond and handles the
    // posted mitigation.
    runloop::RunLoop::current().runUntil([] { return false; }, 1ms);
    EXPECT_TRUE(logHas("Perform mitigation action: for Event:2"));
    // The bit stays set after the mitigation has run, since only a later driver event ends a chip
    // reset's processing state.
    EXPECT_EQ(softErrors_->softErrorInProcessFlags.load(), 2u);
}

// Values missing from a report are stored as 0. The index names the next slot to write: after the
// first report it is 1, the reports for k = 1 to 4 fill slots 1 to 4, and k = 5 wraps to slot 0
// with 500 frames and 5 failures, leaving the index at 1 again.
TEST_F(Dispatch, LinkQualityReportsFillAFiveSlotRing) {
    event(1000, 12, prim::dict({{"RSSI", -60}}).get());
    EXPECT_EQ(softErrors_->primaryInterfaceRssi, -60);
    EXPECT_EQ(softErrors_->primaryInterfaceSnr, 0);
    EXPECT_EQ(softErrors_->primaryInterfaceCca, 0);
    EXPECT_EQ(softErrors_->primaryInterfaceTxFrms[0], 0u);
    EXPECT_EQ(softErrors_->primaryInterfaceStatsHistoryIdx, 1);
    for (int k = 1; k <= 5; ++k) lqm(1000 + k, 100 * k, k);
    // The sixth report overwrote slot 0.
    EXPECT_EQ(softErrors_->primaryInterfaceTxFrms[0], 500u);
    EXPECT_EQ(softErrors_->primaryInterfaceTxFail[0], 5u);
    EXPECT_EQ(softErrors_->primaryInterfaceStatsHistoryIdx, 1);
    // Narrow fields keep their sign.
    event(1010, 12, prim::dict({{"RSSI", -70}, {"SNR", -3}, {"CCA", 200}}).get());
    EXPECT_EQ(softErrors_->primaryInterfaceSnr, -3);
    // CCA is kept in a signed 8-bit field, so 200 reads back as -56.
    EXPECT_EQ(softErrors_->primaryInterfaceCca, static_cast<int8_t>(200));
}

// A type is a single bit and its index is that bit's position, so 64 gives 6. A value with two
// bits, such as 3, or one beyond the last type gives 255, which callers must not use as an array
// index. Event descriptions exist for 0 to 12; numbers on either side give null.
TEST(SoftErrorNames, TypesAndEvents) {
    struct Case {
        int32_t type;
        uint8_t index;
    };
    const Case types[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {3, 255}, {128, 255}};
    for (const auto& c : types) EXPECT_EQ(WiFiSoftErrorTypeIndex(c.type), c.index) << c.type;
    auto first = Ref<prim::String>::adopt(WiFiSoftErrorCopyEventDescription(0));
    auto last = Ref<prim::String>::adopt(WiFiSoftErrorCopyEventDescription(12));
    EXPECT_EQ(first->value(), "WiFiSoftErrorEventUserTriggeredWiFiOff");
    EXPECT_EQ(last->value(), "WiFiSoftErrorEventLQMInfo");
    EXPECT_FALSE(Ref<prim::String>::adopt(WiFiSoftErrorCopyEventDescription(13)));
    EXPECT_FALSE(Ref<prim::String>::adopt(WiFiSoftErrorCopyEventDescription(-1)));
}

} // namespace
} // namespace softerror_test
