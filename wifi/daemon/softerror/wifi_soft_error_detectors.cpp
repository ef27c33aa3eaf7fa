// The five detectors: Wi-Fi toggle, no networks found, slow auto-join,
// receive and transmit data stalls.
#include <cmath>

#include "platform/netstate/reachability.h"
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

namespace {

// Seconds. A Wi-Fi on less than this after the last off counts as a toggle error, and the slow
// auto-join check uses the same span after Wi-Fi came on.
constexpr double kToggleWindow = 3.0;
// Seconds within which a fourth empty scan must follow the oldest of three stored ones to be
// reported.
constexpr double kNoNetworksWindow = 60.0;
// The list is trimmed as soon as it reaches this length, so nine times remain after an event. The
// receive-stall limit below works the same way and leaves 19.
constexpr size_t kAutoJoinEventsKept = 10;
constexpr size_t kRxStallEventsKept = 20;
constexpr size_t kTxStallEventsKept = 20;
// The oldest recent stall event must be at least this many seconds old before a verdict, while
// events older than kTxStallEventAge are dropped. A verdict is thus reached only when the oldest
// remaining event is 10 to 15 seconds old.
constexpr double kTxStallDuration = 10.0;
constexpr double kTxStallEventAge = 15.0;
constexpr size_t kTxHistoryBins = 12;

// Reads one stored event time. An index past the end and an entry that is not a number both give
// no value, so callers need only one check.
std::optional<double> timeAt(const prim::Array& list, size_t index) {
    if (index >= list.size()) return std::nullopt;
    auto* n = dynamic_cast<prim::Number*>(list.at(index).get());
    if (!n) return std::nullopt;
    return n->doubleValue();
}

} // namespace

// ---- Wi-Fi toggle ---------------------------------------------------------------------------

void WiFiSoftErrorManager::wifiSoftErrorWiFiToggleEventHandlerDeviceContext(int32_t eventType, void* subject) {
    static const char* const fn = "-[WiFiSoftErrorManager wifiSoftErrorWiFiToggleEventHandler:deviceContext:]";
    WiFiLoggingPrint(kWiFiLogNotice, "%s: wifiToggleEvent:%u received", fn, static_cast<uint32_t>(eventType));
    // The context carries the events from one call to the next, which is how an on event can be
    // matched with an earlier off.
    auto* context = openContext(kWiFiSoftErrorWiFiToggle, subject, "wifiToggleErrorArray is NULL!",
                                "failed to alloc wifiToggleError Context");
    if (!context) return;
    prim::Array* events = context->fetchSoftErrorContextData();
    if (!events) {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to alloc wifiToggleError", fn);
        return;
    }
    const double t = now();
    // Turning auto-join off counts as an off event as well. Any other type that reaches this
    // handler is treated as on.
    const bool off = eventType == kWiFiSoftErrorEventUserTriggeredWiFiOff ||
                     eventType == kWiFiSoftErrorEventUserAutoJoinDisabled;
    if (off) {
        // The key tells the two kinds of entry apart, and the slow auto-join handler also reads
        // WiFiONEvent from this list, so the keys must stay in step.
        events->append(prim::dict({{"WiFiOFFEvent", t}}));
        // The snapshot at the off event is the baseline for the one taken at the following on
        // event. The context stays open in between.
        wiFiSoftErrorGetStatsContextDeviceContext(kWiFiSoftErrorWiFiToggle, context, subject);
        return;
    }
    events->append(prim::dict({{"WiFiONEvent", t}}));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: wifiToggleEventsArray:eventsCount:%u %@", fn,
                     static_cast<uint32_t>(events->size()), events);
    std::optional<double> offTime;
    // Walks backwards so that the latest off event is found first; earlier ones don't affect the
    // result.
    for (size_t i = events->size(); i-- > 0;) {
        auto entry = events->get<prim::Dictionary>(i);
        if (!entry) {
            WiFiLoggingPrint(kWiFiLogError, "%s: eventRef at index:%u is NULL!", fn, static_cast<uint32_t>(i));
            return;
        }
        if (auto* n = dynamic_cast<prim::Number*>(entry->get("WiFiOFFEvent").get())) {
            offTime = n->doubleValue();
            break;
        }
    }
    // An on event with no off before it proves nothing, so the context stays open with the event
    // recorded.
    if (!offTime) return;
    // Holds the context until the method returns, so it stays valid while the calls below close it
    // and take it out of its list.
    auto keep = prim::Ref<WiFiSoftErrorContext>::retain(context);
    const double delta = t - *offTime;
    // Off at 100 and on at 102 gives 2, which is an error. A gap of exactly 3 is not.
    if (delta < kToggleWindow) {
        context->errorState = 2;
        // Taken before closeDetected, so that the second snapshot is there when the error is
        // closed.
        wiFiSoftErrorGetStatsContextDeviceContext(kWiFiSoftErrorWiFiToggle, context, subject);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: (Soft Error):WiFi Toggle Error Detected !", fn);
        closeDetected(kWiFiSoftErrorWiFiToggle, context, subject);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Not a WiFi-Toggle: TimeDelta:%f", fn, delta);
        wiFiSoftErrorGetStatsContextDeviceContext(kWiFiSoftErrorWiFiToggle, context, subject);
    }
    // Reached whether or not an error was detected: an off and on pair ends the episode.
    removeContext(kWiFiSoftErrorWiFiToggle, context);
}

// ---- No networks found ----------------------------------------------------------------------

void WiFiSoftErrorManager::wifiSoftErrorWiFiScanEventHandler(void* subject) {
    static const char* const fn = "-[WiFiSoftErrorManager wifiSoftErrorWiFiScanEventHandler:]";
    auto* context = openContext(kWiFiSoftErrorNoNetworksFound, subject, "noNetworksErrorArray is NULL!",
                                "failed to allocate noNetworksError ");
    if (!context) return;
    prim::Array* events = context->fetchSoftErrorContextData();
    if (!events) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Received zero scan results Event", fn);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: noNetworksEventsArray:%@", fn, events);
    // The count before this event is added. Both the detection test and the baseline snapshot
    // below depend on that.
    const size_t n = events->size();
    const double t = now();
    // With three times stored, this event is the fourth. Stored times 0, 20 and 40 with an event
    // at 50 are an error, since 50 - 0 is under 60. With an event at 70 the 0 is dropped and 20,
    // 40 and 70 remain.
    if (n > 2) {
        auto oldest = timeAt(*events, 0);
        if (!oldest) {
            WiFiLoggingPrint(kWiFiLogError, "%s: numRef Null", fn);
            return;
        }
        if (t - *oldest < kNoNetworksWindow) {
            // The context and its event array are still used after closeDetected, so a reference
            // is held here.
            auto keep = prim::Ref<WiFiSoftErrorContext>::retain(context);
            while (!events->empty()) events->removeAt(events->size() - 1);
            // Comes before closing, so the baseline from the second event and this snapshot form
            // the pair that is compared.
            wiFiSoftErrorGetStatsContextDeviceContext(kWiFiSoftErrorNoNetworksFound, context, subject);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: (Soft Error):No Networks Found Detected !", fn);
            context->errorState = 2;
            closeDetected(kWiFiSoftErrorNoNetworksFound, context, subject);
            while (!events->empty()) events->removeAt(events->size() - 1);
            removeContext(kWiFiSoftErrorNoNetworksFound, context);
            return;
        }
        // Removing the oldest before appending keeps the list at three, a sliding window over the
        // latest empty scans.
        events->removeAt(0);
    }
    events->append(prim::num(t));
    // Only the second event of an episode takes the baseline. Once three times are stored the
    // count no longer passes through 1.
    if (n == 1) wiFiSoftErrorGetStatsContextDeviceContext(kWiFiSoftErrorNoNetworksFound, context, subject);
}

// ---- Slow auto-join -------------------------------------------------------------------------

void WiFiSoftErrorManager::wifiSoftErrorWiFiAutoJoinEventHandler(void* subject) {
    static const char* const fn = "-[WiFiSoftErrorManager wifiSoftErrorWiFiAutoJoinEventHandler:]";
    auto* context = openContext(kWiFiSoftErrorSlowAutoJoin, subject, "autoJoinDelayErrorArray is NULL!",
                                "failed to alloc autoJoinDelayedError");
    if (!context) return;
    prim::Array* events = context->fetchSoftErrorContextData();
    if (!events) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Received delayed AutoJoin", fn);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: slowAutoJoinEventsArray:%@", fn, events);
    const double t = now();
    // The time is recorded before the power-on check, so a skipped event still updates the
    // detection time and the list.
    context->detectionTime = t;
    events->append(prim::num(t));
    if (events->size() >= kAutoJoinEventsKept) events->removeAt(0);

    // Just after Wi-Fi came on, auto-join is expected to take a while.
    if (wifiToggleErrors && !wifiToggleErrors->empty()) {
        // Reads the toggle context's array directly, so that looking for a recent on event does
        // not create an array there.
        WiFiSoftErrorContext* toggle = wifiToggleErrors->front().get();
        if (prim::Array* toggles = toggle ? toggle->errorContextData.get() : nullptr) {
            for (size_t i = toggles->size(); i-- > 0;) {
                auto entry = toggles->get<prim::Dictionary>(i);
                auto* on = entry ? dynamic_cast<prim::Number*>(entry->get("WiFiONEvent").get()) : nullptr;
                // Off entries have no WiFiONEvent key and are passed over until the latest on
                // entry is found.
                if (!on) continue;
                // Wi-Fi on at 100 and a delayed join at 102 is skipped; at 103 or later the join
                // counts as slow.
                if (t - on->doubleValue() < kToggleWindow) {
                    WiFiLoggingPrint(kWiFiLogNotice,
                                     "%s: device was just powered on - skipping delayed auto-join detection", fn);
                    return;
                }
                // The latest on event is the only one that matters, since older ones are even
                // further back.
                break;
            }
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: (Soft Error):Slow AutoJoin Error Detected !", fn);
    context->errorState = 2;
    // The error is marked in process before the report and the mitigation start. This method does
    // not itself call closeDetected or removeContext, unlike the toggle and no-networks handlers.
    wifiSoftErrorsInProcessStateSet(kWiFiSoftErrorSlowAutoJoin);
    WiFiSoftErrorReportingDeviceContextDisplayString(kWiFiSoftErrorSlowAutoJoin, subject, nullptr);
    wifiSoftErrorMitigationMitigationContext(kWiFiSoftErrorSlowAutoJoin, subject);
}

// ---- Receive data stall ---------------------------------------------------------------------

void WiFiSoftErrorManager::wifiSoftErrorRxDataStallEventHandlerEventData(void* subject, uint64_t errorCode) {
    static const char* const fn = "-[WiFiSoftErrorManager wifiSoftErrorRxDataStallEventHandler:eventData:]";
    auto* context = openContext(kWiFiSoftErrorRxDataStall, subject, "rxDataStallErrorArray is NULL!",
                                "failed to alloc rxDataStallError");
    if (!context) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Received Rx-Data -Stall Event", fn);
    // The subject is checked after the context is opened, so an event without a device is logged
    // but adds no event time.
    if (!subject) {
        WiFiLoggingPrint(kWiFiLogError, "%s: deviceRef or data is NULL!", fn);
        return;
    }
    prim::Array* events = context->fetchSoftErrorContextData();
    if (!events) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: rxDataStallEventsArray:%@", fn, events);
    // A receive stall is accepted only while the internet is reported reachable. This is the
    // reverse of the transmit handler, where lost reachability is what confirms the stall.
    if (!getReachabilityStatus()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Not a Rx-Stall", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Rx-Stall with errorCode:%lluu", fn, static_cast<unsigned long long>(errorCode));
    const double t = now();
    context->detectionTime = t;
    events->append(prim::num(t));
    // The oldest time goes first. Each accepted event is reported at once, so the length of this
    // list does not influence detection.
    if (events->size() >= kRxStallEventsKept) events->removeAt(0);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: (Soft Error):RX-Data Stall Error Detected !", fn);
    context->errorState = 2;
    wifiSoftErrorsInProcessStateSet(kWiFiSoftErrorRxDataStall);
    WiFiSoftErrorReportingDeviceContextDisplayString(kWiFiSoftErrorRxDataStall, subject, nullptr);
    wifiSoftErrorMitigationMitigationContext(kWiFiSoftErrorRxDataStall, subject);
}

// ---- Transmit data stall --------------------------------------------------------------------

void WiFiSoftErrorManager::populateTxFailHistoryFailureHistoryArrayHistoryArraySz(const prim::Array* series,
                                                                                  uint32_t* bins, size_t size) {
    if (!series || !bins || size == 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Failure History params are invalid", __func__);
        return;
    }
    // Extra series entries are ignored. Bins beyond a short series are not written, so the caller
    // must pass them in as zero.
    const size_t count = std::min(series->size(), size);
    for (size_t i = 0; i < count; ++i) {
        auto* n = dynamic_cast<prim::Number*>(series->at(i).get());
        bins[i] = n ? static_cast<uint32_t>(n->int64Value()) : 0;
    }
}

// Decides whether failures are concentrated in the lowest bins: the first nine for legacy rates,
// only the first for high-throughput ones. For {5, 5, 0, ..., 3} the legacy ratio is 10/13, about
// 0.77, and counts as a stall; the same bins as high throughput give 5/13, about 0.38, and don't.
// With no failures at all the ratio is 0, which avoids dividing by zero.
bool WiFiSoftErrorManager::isTxStalledRateTypeSize(const uint32_t* bins, bool highThroughput, size_t size) {
    const size_t lowBins = highThroughput ? 1 : 9;
    uint64_t total = 0, low = 0;
    for (size_t i = 0; i < size; ++i) {
        if (bins[i] == 0) continue;
        total += bins[i];
        if (i < lowBins) low += bins[i];
    }
    const double ratio = total ? static_cast<double>(low) / static_cast<double>(total) : 0.0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: failureRatio:%f", __func__, ratio);
    return ratio > 0.7;
}

// Judges a single series: the last one in the table order that is present in the history. A
// missing dictionary, or one without a known series, is logged and counts as no stall.
bool WiFiSoftErrorManager::wifiSoftErrorTxDataStallProcessHistory(const prim::Dictionary* history) {
    static const char* const fn = "-[WiFiSoftErrorManager wifiSoftErrorTxDataStallProcessHistory:]";
    if (!history) {
        WiFiLoggingPrint(kWiFiLogError, "%s: txFailHistoryDictionary is NULL", fn);
        return false;
    }
    // The count is only logged. Which series exist is found by looking up each key.
    if (auto* count = dynamic_cast<prim::Number*>(history->get("TX_FAILURE_PHYRATE_SERIES_COUNT").get()))
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Number of RateSeries Present:%u", fn,
                         static_cast<uint32_t>(count->int64Value()));
    struct Series {
        const char* key;
        const char* log;
        bool highThroughput;
    };
    // The order matters, because a later entry takes precedence over an earlier one. Legacy is the
    // only entry without high throughput and stands first, so the combined flag below always fits
    // the series that is judged.
    static const Series kSeries[] = {
        {"TX_FAILURE_PHYRATE_SERIES_LEGACY_RATES", "%s: Legacy Rates TxFail History RateSeries:%@", false},
        {"TX_FAILURE_PHYRATE_SERIES_11N_1SS", "%s: 11n 1SS Rates TxFail History RateSeries:%@", true},
        {"TX_FAILURE_PHYRATE_SERIES_11N_2SS", "%s: 11N 2SS Rates TxFail History RateSeries:%@", true},
        {"TX_FAILURE_PHYRATE_SERIES_11AC_1SS", "%s: 11AC 1SS Rates TxFail History RateSeries:%@", true},
        {"TX_FAILURE_PHYRATE_SERIES_11AC_2SS", "%s: 11AC 2SS Rates TxFail History RateSeries:%@", true},
    };
    // Zeroed at the start, so bins that a short series doesn't fill add nothing to the ratio.
    uint32_t bins[std::size(kSeries)][kTxHistoryBins] = {};
    int last = -1;
    bool highThroughput = false;
    for (size_t s = 0; s < std::size(kSeries); ++s) {
        auto* series = dynamic_cast<prim::Array*>(history->get(kSeries[s].key).get());
        if (!series) continue;
        populateTxFailHistoryFailureHistoryArrayHistoryArraySz(series, bins[s], kTxHistoryBins);
        WiFiLoggingPrint(kWiFiLogNotice, kSeries[s].log, fn, series);
        // All present series are copied and logged, but only this index decides which one is
        // tested.
        last = static_cast<int>(s);
        highThroughput = highThroughput || kSeries[s].highThroughput;
    }
    if (last < 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Bad params!", fn);
        return false;
    }
    const bool stalled = isTxStalledRateTypeSize(bins[last], highThroughput, kTxHistoryBins);
    if (stalled) WiFiLoggingPrint(kWiFiLogNotice, "%s: Possible Tx-Stall", fn);
    return stalled;
}

// Drops events more than 15 seconds old. At time 100 an event from 84 goes and one from 85 stays.
// Entries that are not numbers or have time 0 are left in place.
void WiFiSoftErrorManager::purgeOutdatedEventsCurrTime(prim::Array* events, double t) {
    if (!events) {
        WiFiLoggingPrint(kWiFiLogError, "%s: txStallEvents Array is NULL", __func__);
        return;
    }
    // Runs from the end so that removing an entry does not shift those still to be visited.
    for (size_t i = events->size(); i-- > 0;) {
        auto when = timeAt(*events, i);
        if (when && *when != 0 && t - *when > kTxStallEventAge) events->removeAt(i);
    }
}

// Judges the latest link quality sample by its share of failed transmissions: 6 failures in 10
// frames give 0.6, which is over the limit, while exactly half is not.
bool WiFiSoftErrorManager::isLQAIndicatingTxStall() {
    // The index points at the next slot to write in a ring of five, so the latest sample lies one
    // before it. Adding 4 modulo 5 steps back without going negative: 0 gives 4 and 3 gives 2.
    const uint8_t slot = static_cast<uint8_t>((primaryInterfaceStatsHistoryIdx + 4) % 5);
    const uint32_t frames = primaryInterfaceTxFrms[slot];
    const uint32_t fails = primaryInterfaceTxFail[slot];
    // With zero frames or zero failures the rate is 0, so a slot without traffic never indicates a
    // stall and there is no division by zero.
    const double txPer = frames && fails ? static_cast<double>(fails) / static_cast<double>(frames) : 0.0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: lastLqaStatsRdIdx:%u lastSampleStats txFrms:%u txFails:%u txPer:%f", __func__,
                     static_cast<uint32_t>(slot), frames, fails, txPer);
    return txPer > 0.5;
}

// Uses the environment's hook if one is set and otherwise asks the system. There any nonzero flags
// count as reachable, and failing to create the reachability object counts as unreachable.
bool WiFiSoftErrorManager::getReachabilityStatus() {
    bool up = false;
    if (env.internetReachable) {
        up = env.internetReachable();
    } else if (auto r = tessel::netstate::Reachability::createWithName("0.0.0.0")) {
        const uint32_t flags = r->flags();
        up = flags != 0;
        if (up) WiFiLoggingPrint(kWiFiLogNotice, "%s: NetworkReachabilityFlags :0x%0x", __func__, flags);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Internet Reachability Status :%s", __func__, up ? "YES" : "NO");
    return up;
}

void WiFiSoftErrorManager::wifiSoftErrorTxDataStallEventHandlerEventData(void* subject, prim::Dictionary* history) {
    static const char* const fn = "-[WiFiSoftErrorManager wifiSoftErrorTxDataStallEventHandler:eventData:]";
    // The dispatcher holds the history for the whole event.
    auto* context = openContext(kWiFiSoftErrorTxDataStall, subject, "txDataStallErrorArray is NULL!",
                                "failed to alloc txDataStallError");
    // A transmit stall needs two stages: repeated stall-like histories over at least 10 seconds,
    // then a second sign from the link quality or reachability. Until then the method returns
    // early and leaves the context open.
    if (!context) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Received Tx-Data Stall Event", fn);
    if (!subject || !history) {
        WiFiLoggingPrint(kWiFiLogError, "%s: deviceRef or data is NULL!", fn);
        return;
    }
    prim::Array* events = context->fetchSoftErrorContextData();
    if (!events) return;
    // The baseline snapshot; a run of events that never looks like a stall
    // keeps only the latest few.
    if (events->empty()) {
        // The list stays empty until a history looks like a stall, so the baseline is taken again
        // on each event up to that point and stays close to the start of the stall.
        wiFiSoftErrorGetStatsContextDeviceContext(kWiFiSoftErrorTxDataStall, context, subject);
        constexpr size_t kBaselinesKept = 8;
        // The oldest snapshot is the one to drop, since the metric uses only the last two.
        if (context->statsRecordData.size() > kBaselinesKept)
            context->statsRecordData.erase(context->statsRecordData.begin());
    }
    if (!wifiSoftErrorTxDataStallProcessHistory(history)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Tx-Stall Instance Detected", fn);
    const double t = now();
    context->detectionTime = t;
    // Added before the purge, so the current event, with an age of 0, is always in the list.
    events->append(prim::num(t));
    purgeOutdatedEventsCurrTime(events, t);
    // A single event has no duration. Events at 0 and 20 also end here, since the first is purged
    // at 20 and only one remains.
    if (events->size() < 2) return;
    while (events->size() > kTxStallEventsKept) events->removeAt(1);
    // The trimming above removes index 1 and not 0 because the duration is measured from this
    // first entry. With events at 0, 6 and 12, the first two calls wait, and at 12 the age of 12
    // seconds is enough.
    auto oldest = timeAt(*events, 0);
    if (!oldest || t - *oldest < kTxStallDuration) return;

    // The event array belongs to the context and is emptied after closeDetected, so the context is
    // kept alive until the end.
    auto keep = prim::Ref<WiFiSoftErrorContext>::retain(context);
    bool detect = false;
    // High packet loss settles the matter by itself, so reachability is queried only when the link
    // quality looks normal.
    if (isLQAIndicatingTxStall()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: TxStall Detected due to high TxPER(as per LQM)", fn);
        detect = true;
    } else if (getReachabilityStatus()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: txStall NOT detected", fn);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: TxStall Detected due to Reachability Failure", fn);
        detect = true;
    }
    if (detect) {
        // The second half of the pair that starts with the baseline, so it has to be taken before
        // the error is closed.
        wiFiSoftErrorGetStatsContextDeviceContext(kWiFiSoftErrorTxDataStall, context, subject);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: (Soft Error):TX-Data Stall Error Detected !", fn);
        context->errorState = 2;
        closeDetected(kWiFiSoftErrorTxDataStall, context, subject);
    }
    while (!events->empty()) events->removeAt(events->size() - 1);
    // Both verdicts end the episode. A stall that was not confirmed must build up its 10 seconds
    // of events again before the next check.
    removeContext(kWiFiSoftErrorTxDataStall, context);
}
