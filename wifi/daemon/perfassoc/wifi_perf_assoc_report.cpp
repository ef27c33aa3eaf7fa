// The end-of-association report: the network's scorecard over the
// association (end minus start), the tracker's own measurements under
// "ppa" keys, the neighbouring access points, a coarsened location and
// privacy-coarsened byte and packet counts; then the per-association reset.
#include <cmath>
#include <mutex>

#include "wifi/daemon/context/wifi_loi_manager.h"
#include "wifi/daemon/perfassoc/wifi_connection_quality.h"
#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

constexpr const char* kCounterKeys[] = {
    "adminDisables", "bytesIn",    "bytesOut",           "connAttempts",       "connSuccesses", "dataStalls",
    "epochs",        "faultyStay", "lowLqmStay",         "lowqStay",           "lqmTransitionCount",
    "lqmTransitionRate", "overallStay", "packetsIn",     "packetsOut",         "reTxBytes",     "rxDupeBytes",
    "rxOOOBytes",
};

std::mutex gSinkLock;
std::function<void(const prim::Dictionary*)> gSink;

// An access-point record of the report (equal fields collapse in a set).
Ref<prim::Dictionary> accessPointRecord(const prim::Dictionary* entry) {
    return prim::dict({{"rssi", static_cast<int32_t>(WiFiPerfIntValue(entry, "RSSI"))},
                       {"uniqueID", entry->getString("BSSID").value_or("")},
                       {"channel", static_cast<uint32_t>(WiFiPerfUIntValue(entry, "CHANNEL"))}});
}

// Integers of the report are tested against 0 as signed 64-bit values.
int64_t signedValue(const prim::Dictionary* d, std::string_view key) {
    return static_cast<int64_t>(WiFiPerfUIntValue(d, key));
}

} // namespace

void WiFiPerfPerAssoc::setReportSinkForTesting(std::function<void(const prim::Dictionary*)> sink) {
    std::lock_guard<std::mutex> g(gSinkLock);
    gSink = std::move(sink);
}

uint64_t WiFiPerfPerAssoc::_getSingleSigFigForValue(uint64_t value) {
    if (value == 0) return 0;
    const auto p = static_cast<uint64_t>(std::pow(10.0, std::floor(std::log10(static_cast<double>(value)))));
    if (p == 0) return value;
    return (value / p) * p;
}

uint64_t WiFiPerfPerAssoc::_roundPacketCount(uint64_t packets) {
    if (packets > 100000000) return 100000000;
    if (packets >= 100) return _getSingleSigFigForValue(packets);
    return 0;
}

uint64_t WiFiPerfPerAssoc::_roundByteCount(uint64_t bytes) {
    if (bytes > 10000999999ull) return 10000;
    if (bytes >= 1000000) return _getSingleSigFigForValue(bytes / 1000000);
    return 0;
}

Ref<prim::Dictionary> WiFiPerfPerAssoc::_deltaStartScorecardFromEndScorecard(const prim::Dictionary* start,
                                                                             const prim::Dictionary* end) {
    auto delta = end ? prim::deepCopy(Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(end)))
                     : prim::Dictionary::make();
    for (const char* key : kCounterKeys) {
        // Counters that went down (the feed restarted) wrap around.
        const uint64_t difference = WiFiPerfUIntValue(end, key) - WiFiPerfUIntValue(start, key);
        delta->set(key, prim::Number::fromUInt(difference));
    }
    const double endRate = WiFiPerfDoubleValue(end, "topDownloadRate");
    const double startRate = WiFiPerfDoubleValue(start, "topDownloadRate");
    if (std::trunc(endRate) == std::trunc(startRate))
        delta->set("topDownloadRate", static_cast<double>(0.0f));
    return delta;
}

void WiFiPerfPerAssoc::_didDisassocWithEndScorecardConnectedSSID(const prim::Dictionary* endScorecard,
                                                                  const std::string& ssid) {
    if (!endScorecard) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s NO SCORECARD FOR NETWORK: %s\n",
                                      "-[WiFiPerfPerAssoc _didDisassocWithEndScorecard:connectedSSID:]",
                                      connectedSSID.value_or("<nil>"));
    } else {
        Ref<prim::Dictionary> report =
            historicalScorecardAtAssoc
                ? _deltaStartScorecardFromEndScorecard(historicalScorecardAtAssoc.get(), endScorecard)
                : prim::deepCopy(Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(endScorecard)));
        if (rttMinActiveSession != kWiFiPerfMaxFloat) report->set("ppaActiveUseRttMin", rttMinActiveSession);
        if (rttVarianceActiveSession > 0) report->set("ppaAactiveUseRttVar", rttVarianceActiveSession);
        if (rttAverageActiveSession != 0) report->set("ppaActiveUseRttAvg", rttAverageActiveSession);
        if (ccaAverage != 0) report->set("ppaCCA", ccaAverage);
        if (rssiAverage != 0) report->set("ppaRSSI", rssiAverage);
        if (snrAverage != 0) report->set("ppaSNR", snrAverage);
        if (connectedBSSID) report->set("ppaBSSIDConnected", *connectedBSSID);

        auto matching = prim::Set::make();
        auto others = prim::Set::make();
        for (const auto& item : *scanResults) {
            auto* entry = dynamic_cast<const prim::Dictionary*>(item.get());
            if (!entry) continue;
            (entry->getString("SSID_STR") == ssid ? matching : others)->add(accessPointRecord(entry));
        }
        if (!matching->empty()) report->set("ppaBSSIDsMatchingSSID", prim::deepCopy(matching));
        if (!others->empty()) report->set("ppaBSSIDsNotMatchSSID", prim::deepCopy(others));

        const double lat = bestLatitudeReading.load();
        const double lon = bestLongitudeReading.load();
        if (lat != 0 && lon != 0) {
            auto location = Ref<WiFiLocation>::adopt(WiFiLocationCreate(lat, lon, accuracyOfBestReading, nullptr));
            const auto coarse = WiFiLocationRoundCoordinateValuesToGeohashOfLength(location.get(), 7);
            report->set("ppaLat", coarse.latitude);
            report->set("ppaLon", coarse.longitude);
            if (rttVarianceAsPolledViaInstantaneousScorecard != 0)
                report->set("rttVar", rttVarianceAsPolledViaInstantaneousScorecard);
            if (rttAverageAsPolledViaInstantaneousScorecard != 0)
                report->set("rttAvg", rttAverageAsPolledViaInstantaneousScorecard);
        }

        if (securityType) report->set("ppaSecType", securityType);
        if (captiveFlag) report->set("ppaCaptiveFlag", captiveFlag);
        if (colocatedState) report->set("ppaColoState", colocatedState);
        if (isHS2) report->set("ppaHS2", isHS2);
        if (band) report->set("ppaBand", band);
        if (channel) report->set("ppaChannel", channel);
        if (channelWidth) report->set("ppaChWidth", channelWidth);
        if (phyMode) report->set("ppaPhyMode", phyMode);
        if (timeOfDay) report->set("ppaTimeOfDay", timeOfDay);
        if (associatedTime) report->set("ppaAssociatedTime", associatedTime);
        if (assocReason) report->set("ppaAssocReason", assocReason);
        if (disAssocReason) report->set("ppaDisassocReason", disAssocReason);
        report->set("ppaWasCaptive", wasCaptive);
        report->set("ppaIsNoMap", assocIsToNoMap);
        report->set("ppaIsCorvexPH", assocIsToCorvexPH);
        report->set("ppaAdvertisedNetworkType", static_cast<uint32_t>(networkType));
        report->set("ppaNetworkOriginator", static_cast<uint32_t>(networkOriginator));
        report->set("ppaIsEdgeBSS", isEdgeBSS);

        for (const char* key : {"bytesIn", "bytesOut"})
            if (signedValue(report.get(), key) != 0)
                report->set(key, prim::Number::fromUInt(_roundByteCount(WiFiPerfUIntValue(report.get(), key))));
        if (bytesInTotalActiveUsageSession)
            report->set("ppaActiveUseBytesIn", prim::Number::fromUInt(_roundByteCount(bytesInTotalActiveUsageSession)));
        if (bytesOutTotalActiveUsageSession)
            report->set("ppaActiveUseBytesOut",
                        prim::Number::fromUInt(_roundByteCount(bytesOutTotalActiveUsageSession)));
        for (const char* key : {"packetsIn", "packetsOut"})
            if (signedValue(report.get(), key) != 0)
                report->set(key, prim::Number::fromUInt(_roundPacketCount(WiFiPerfUIntValue(report.get(), key))));
        for (const char* key : {"rxDupeBytes", "rxOOOBytes", "reTxBytes"}) {
            const int64_t v = signedValue(report.get(), key);
            if (v != 0) report->set(key, static_cast<double>((v / 100) * 100));
        }

        auto handed = prim::deepCopy(report);
        std::function<void(const prim::Dictionary*)> sink;
        {
            std::lock_guard<std::mutex> g(gSinkLock);
            sink = gSink;
        }
        if (sink)
            sink(handed.get());
        else
            WiFiMetricsManagerSubmitConnectionQualityForAssociation(handed.get());
    }

    historicalScorecardAtAssoc = nullptr;
    bytesInTotalActiveUsageSession = 0;
    bytesOutTotalActiveUsageSession = 0;
    rttMinActiveSession = kWiFiPerfMaxFloat;
    rttVarianceActiveSession = -kWiFiPerfMaxFloat;
    rttVarianceAsPolledViaInstantaneousScorecard = 0;
    rttAverageAsPolledViaInstantaneousScorecard = 0;
    rttAverageActiveSession = 0;
    ccaAverage = 0;
    rssiAverage = 0;
    snrAverage = 0;
    bestLatitudeReading = 0;
    bestLongitudeReading = 0;
    epochAtAssoc = 0;
    accuracyOfBestReading = kWiFiPerfMaxFloat;
    assocReason = 0;
    disAssocReason = 0;
    networkOriginator = 0;
    isEdgeBSS = false;
    scanResults->clear();
    deviceIsAssociated = false;
}
