#include "wifi/daemon/perfassoc/wifi_connection_quality.h"

#include <time.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_json_serialization.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/context/wifi_loi_manager.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace cartolink = tessel::cartolink;
using prim::Ref;

namespace {

constexpr const char* kStepName = "WiFiMetricsManagerSubmitConnectionQualityForAssociation_block_invoke";
constexpr const char* kFileName = "__WiFiMetircsManagerWriteConnectionQualityToFile";

bool boolValue(const prim::Dictionary* d, std::string_view key) {
    if (!d) return false;
    if (auto b = d->getBool(key)) return *b;
    return WiFiPerfIntValue(d, key) != 0;
}

std::vector<cartolink::CTKWiFiAP> accessPoints(const prim::Dictionary* report, std::string_view key) {
    std::vector<cartolink::CTKWiFiAP> out;
    auto value = report->get(key);
    auto add = [&](const prim::Value* item) {
        auto* ap = dynamic_cast<const prim::Dictionary*>(item);
        if (!ap) return;
        out.push_back({static_cast<int32_t>(WiFiPerfIntValue(ap, "rssi")), ap->getString("uniqueID").value_or(""),
                       static_cast<uint32_t>(WiFiPerfUIntValue(ap, "channel"))});
    };
    if (auto* set = dynamic_cast<const prim::Set*>(value.get()))
        for (const auto& item : *set) add(item.get());
    else if (auto* array = dynamic_cast<const prim::Array*>(value.get()))
        for (const auto& item : *array) add(item.get());
    return out;
}

std::string joinBSSIDs(const prim::Array* list) {
    if (!list) return "NULL";
    return list->description();
}

Ref<prim::Array> knownNetworksCopy() {
    Ref<prim::Array> copy;
    WiFiPerfPerAssoc::performOnManagerThread([&](WiFiManager* manager) {
        auto* known = WiFiManagerCalls().knownNetworksCache(manager);
        if (!known) return;
        copy = prim::Array::make();
        for (const auto& item : *known) copy->append(item);
    });
    return copy;
}

uint32_t drawSample() {
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard<std::mutex> g(lock);
    return std::uniform_int_distribution<uint32_t>(0, 98)(engine);
}

} // namespace

// ---- Record --------------------------------------------------------------------------------

std::unique_ptr<cartolink::CTKWiFiConnectionQuality> __WiFiMetricsManagerManagerPrepareConnectionQualityMetric(
    const prim::Dictionary* r) {
    auto q = std::make_unique<cartolink::CTKWiFiConnectionQuality>();
    if (!r) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: metricData is NULL\n", __func__);
        return q;
    }
    q->setOverAllStay(WiFiPerfUIntValue(r, "overallStay"));
    q->setLowLQMStay(WiFiPerfUIntValue(r, "lowLqmStay"));
    q->setLowqStay(WiFiPerfUIntValue(r, "lowqStay"));
    q->setFaultyStay(WiFiPerfUIntValue(r, "faultStay"));
    q->setLqmTranCount(WiFiPerfUIntValue(r, "lqmTranCount"));
    q->setPacketsIn(WiFiPerfUIntValue(r, "packetsIn"));
    q->setPacketsOut(WiFiPerfUIntValue(r, "packetsOut"));
    q->setBytesInTotal(WiFiPerfUIntValue(r, "bytesIn"));
    q->setBytesOutTotal(WiFiPerfUIntValue(r, "bytesOut"));
    q->setReTxBytes(WiFiPerfUIntValue(r, "reTxBytes"));
    q->setDataStalls(WiFiPerfUIntValue(r, "dataStalls"));
    q->setReceivedDupes(WiFiPerfUIntValue(r, "receivedDupes"));
    q->setRxOutOfOrderBytes(WiFiPerfUIntValue(r, "rxOutOfOrderBytes"));
    q->setRoundTripTimeMin(static_cast<float>(WiFiPerfDoubleValue(r, "rttMin")));
    q->setRoundTripTimeAvg(static_cast<float>(WiFiPerfDoubleValue(r, "rttAvg")));
    q->setRoundTripTimeVar(static_cast<float>(WiFiPerfDoubleValue(r, "rttVar")));
    q->setBytesInActive(WiFiPerfUIntValue(r, "ppaActiveUseBytesIn"));
    q->setBytesOutActive(WiFiPerfUIntValue(r, "ppaActiveUseBytesOut"));
    q->setRoundTripTimeAvgActive(static_cast<float>(WiFiPerfDoubleValue(r, "ppaActiveUseRttAvg")));
    q->setRoundTripTimeMinActive(static_cast<float>(WiFiPerfDoubleValue(r, "ppaActiveUseRttMin")));
    q->setRoundTripTimeVarActive(static_cast<float>(WiFiPerfDoubleValue(r, "ppaAactiveUseRttVar")));
    q->setCca(WiFiPerfIntValue(r, "ppaCCA"));
    q->setRssi(WiFiPerfIntValue(r, "ppaRSSI"));
    q->setSnr(WiFiPerfIntValue(r, "ppaSNR"));
    if (auto id = r->getString("ppaBSSIDConnected")) q->setUniqueID(*id);
    q->setEssMembers(accessPoints(r, "ppaBSSIDsMatchingSSID"));
    q->setNearbyBSSs(accessPoints(r, "ppaBSSIDsNotMatchSSID"));
    q->setAssociationReason(static_cast<int32_t>(WiFiPerfUIntValue(r, "ppaAssocReason") + 1));
    q->setDisassociationReason(static_cast<uint32_t>(WiFiPerfUIntValue(r, "ppaDisassocReason")));
    q->setCaptiveDetermination(static_cast<uint32_t>(WiFiPerfUIntValue(r, "ppaCaptiveFlag")));
    q->setHotspot20(boolValue(r, "ppaHS2"));
    q->setBand(static_cast<uint32_t>(WiFiPerfUIntValue(r, "ppaBand")));
    q->setChannel(static_cast<uint32_t>(WiFiPerfUIntValue(r, "ppaChannel")));
    q->setChannelWidth(static_cast<uint32_t>(WiFiPerfUIntValue(r, "ppaChWidth")));
    q->setPhyMode(static_cast<uint32_t>(WiFiPerfUIntValue(r, "ppaPhyMode")));
    q->setTimeOfDay(WiFiPerfUIntValue(r, "ppaTimeOfDay"));
    q->setAssociationLength(static_cast<uint32_t>(WiFiPerfUIntValue(r, "ppaAssociatedTime")));
    q->setNetworkType(static_cast<uint32_t>(WiFiPerfUIntValue(r, "ppaAdvertisedNetworkType")));
    q->setWasCaptiveFlag(boolValue(r, "ppaWasCaptive"));
    if (r->contains("ppaLat") || r->contains("ppaLon"))
        q->setLocation(cartolink::CTKLocation{{WiFiPerfDoubleValue(r, "ppaLat"), WiFiPerfDoubleValue(r, "ppaLon")}});
    const uint64_t security = WiFiPerfUIntValue(r, "ppaSecType");
    q->addAuthTraits((security & 4) ? 4 : (security & 2) ? 3 : (security & 1) ? 2 : 1);
    q->setNetworkOrigin(static_cast<int32_t>(WiFiPerfUIntValue(r, "ppaNetworkOriginator") + 1));
    q->setTopDLRate(static_cast<float>(WiFiPerfDoubleValue(r, "topDownloadRate")));
    q->setIsKnownGood(WiFiPerfIntValue(r, "isKnownGood") != 0);
    q->setLowInternetDL(boolValue(r, "isLowInternetDL"));
    q->setLowInternetUL(boolValue(r, "isLowInternetUL"));
    q->setIsEdgeBSS(boolValue(r, "ppaIsEdgeBSS"));
    const uint64_t colo = WiFiPerfUIntValue(r, "ppaColoState");
    for (int n = 1; n <= 5; ++n)
        if (colo & (uint64_t{1} << (n - 1))) q->addTraits(n);
    return q;
}

// ---- Two most used networks -------------------------------------------------------------------

Ref<prim::Array> __WiFiMetricsManagerCopyBSSIDsOfTwoMostUsedNetworks(const prim::Array* knownNetworks) {
    static const char* const fn = "__WiFiMetricsManagerCopyBSSIDsOfTwoMostUsedNetworks";
    if (!knownNetworks || knownNetworks->empty()) return nullptr;
    std::vector<Ref<prim::Value>> sorted(knownNetworks->begin(), knownNetworks->end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Ref<prim::Value>& a, const Ref<prim::Value>& b) {
        return WiFiNetworkCompareNetworkUsage(dynamic_cast<const WiFiNetwork*>(a.get()),
                                              dynamic_cast<const WiFiNetwork*>(b.get())) < 0;
    });
    auto out = prim::Array::make();
    for (size_t i = 0; i < std::min<size_t>(2, sorted.size()); ++i) {
        auto* network = dynamic_cast<const WiFiNetwork*>(sorted[i].get());
        if (!network) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s failed to get WiFiNetworkRef from sorted list\n", fn);
            continue;
        }
        auto* bssid = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network, "BSSID"));
        if (!bssid) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s failed to get BSSID of network from sorted list\n", fn);
            continue;
        }
        out->append(Ref<prim::String>::retain(bssid));
    }
    return out;
}

// ---- File ----------------------------------------------------------------------------------

std::filesystem::path WiFiConnectionQualityDirectory() {
    return tessel::paths::resolve("var/root/Library/Application Support/com.corvex.skeind");
}

std::string WiFiConnectionQualityFileName(const prim::Dictionary* report, double secondsSince1970) {
    std::string identifier = report ? report->getString("identifier").value_or("") : "";
    if (identifier.empty() && report) identifier = report->getString("ppaBSSIDConnected").value_or("");
    std::string name;
    for (char c : identifier) {
        if (c == ':') continue;
        // The identifier holds a network name from the air: it must not
        // name another directory.
        name.push_back(c == '/' || c == '\0' ? '_' : c);
    }
    const time_t whole = static_cast<time_t>(secondsSince1970);
    struct tm parts {};
    localtime_r(&whole, &parts);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d-%H%M%S", &parts);
    return name + "_" + date + ".json";
}

bool __WiFiMetircsManagerWriteConnectionQualityToFile(const prim::Dictionary* report) {
    if (!report) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: nil scorecard\n", kFileName);
        return false;
    }
    if (!report->getString("ppaBSSIDConnected")) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: nil bssid\n", kFileName);
        return false;
    }
    const auto dir = WiFiConnectionQualityDirectory();
    if (!tessel::paths::ensureDirectory(dir)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to create skeind support directory (path %s)\n", kFileName,
                         std::string("(null)"));
        return false;
    }
    const auto path = dir / WiFiConnectionQualityFileName(report, WiFiPerfPerAssoc::now());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: path %s\n", kFileName, path.string());
    auto record = __WiFiMetricsManagerManagerPrepareConnectionQualityMetric(report);
    auto dictionary = record ? record->dictionaryRepresentation() : nullptr;
    if (!dictionary) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: missing instant scorecard\n", kFileName);
        return false;
    }
    auto text = tessel::gnd::GndJSONSerialization::dataWithJSONObject(*dictionary,
                                                                      tessel::gnd::kGndJSONWritingSortedKeys);
    if (!text.ok()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to write to path %s error %s\n", kFileName, path.string(),
                         text.error()->message());
        return false;
    }
    // Atomically: a complete new file replaces one of the same name.
    const auto temp = path.string() + ".tmp";
    std::error_code ec;
    {
        FILE* f = std::fopen(temp.c_str(), "wb");
        const bool ok = f && std::fwrite(text->data(), 1, text->size(), f) == text->size();
        if (f && std::fclose(f) != 0) ec = std::error_code(errno, std::generic_category());
        if (!ok || ec) {
            std::filesystem::remove(temp, ec);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to write to path %s error %s\n", kFileName, path.string(),
                             std::string(std::strerror(errno)));
            return false;
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to write to path %s error %s\n", kFileName, path.string(),
                         ec.message());
        return false;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: local collection is enabled, writing to filesystem path %s\n", kFileName,
                     path.string());
    return true;
}

// ---- Decision and submission ----------------------------------------------------------------------

int32_t WiFiConnectionQualityDecide(const WiFiConnectionQualityCapture& c, const std::function<uint32_t()>& draw,
                                    const std::function<bool()>& analyticsAuthorized) {
    const prim::Dictionary* r = c.report.get();
    if (c.privacyRestrictionsDisabled) return kWiFiCQSubmitPrivacyOff;
    if (boolValue(r, "ppaIsNoMap")) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not submitting CTKWiFiConnectionQuality as current SSID has the _nomap suffix\n",
                         kStepName);
        return kWiFiCQRefuseNoMap;
    }
    if (boolValue(r, "ppaIsCorvexPH")) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not submitting CTKWiFiConnectionQuality as this association was to an Corvex device (IE "
                         "check)\n",
                         kStepName);
        return kWiFiCQRefuseCorvexHotspot;
    }
    if (c.placeType == kWiFiLOITypeNearType0 || c.placeType == kWiFiLOITypeNearType1) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not submitting CTKWiFiConnectionQuality as VisitLearner feels this device is likely at "
                         "home or work\n",
                         kStepName);
        return kWiFiCQRefuseHomeOrWork;
    }
    auto b = r ? r->get("ppaBSSIDConnected") : nullptr;
    if (!b || (c.topTwoBSSIDs && c.topTwoBSSIDs->contains(*b))) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not submitting CTKWiFiConnectionQuality as BSSID for network described (%s) in scorecard "
                         "matches a BSSID of the top two most used networks (%s)\n",
                         kStepName, b ? b->description() : std::string("(null)"), joinBSSIDs(c.topTwoBSSIDs.get()));
        return kWiFiCQRefuseTopTwoNetwork;
    }
    const int64_t bytesIn = WiFiPerfIntValue(r, "bytesIn");
    const int64_t packetsIn = WiFiPerfIntValue(r, "packetsIn");
    if (bytesIn <= 30 && packetsIn <= 20000) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not submitting CTKWiFiConnectionQuality as scorecard lacks Rx value (scorecard bytesIn "
                         "value: %ld packetsIn value %ld)\n",
                         kStepName, bytesIn, packetsIn);
        return kWiFiCQRefuseLittleTraffic;
    }
    const int64_t assocTime = WiFiPerfIntValue(r, "ppaAssociatedTime");
    if (assocTime <= 2) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not submitting CTKWiFiConnectionQuality as scorecard lacks associated time value, or "
                         "(likely) we weren't associated for > 5 mins (scorecard assoc time value: %ld)\n",
                         kStepName, assocTime);
        return kWiFiCQRefuseShortAssociation;
    }
    const uint32_t toss = draw ? draw() : drawSample();
    if (toss > 49) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not submitting CTKWiFiConnectionQuality as this sample didn't win the coin toss (%u > %d)\n",
                         kStepName, toss, 49);
        return kWiFiCQRefuseCoinToss;
    }
    if (!(analyticsAuthorized ? analyticsAuthorized() : WiFiLocationManager::isAnalyticsAuthorizedForLocation())) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not submitting CTKWiFiConnectionQuality since analytics doesn't have location "
                         "authorization\n",
                         kStepName);
        return kWiFiCQRefuseNoAnalyticsLocation;
    }
    return kWiFiCQSubmit;
}

void WiFiConnectionQualitySubmit(const WiFiConnectionQualityCapture& c) {
    auto* usage = cartolink::CTKUsageManager::sharedManager();
    if (!usage) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s couldn't get CTKUsageManager\n", kStepName);
        return;
    }
    auto record = __WiFiMetricsManagerManagerPrepareConnectionQualityMetric(c.report.get());
    if (!usage->respondsToCaptureWiFiConnectionQualityEvent()) return;
    usage->captureWiFiConnectionQualityEvent(*record);
    if (c.privacyRestrictionsDisabled || c.localCollection)
        WiFiLoggingPrint(kWiFiLogNotice, "%s did submit CTKWiFiConnectionQuality: %s constructed form scorecard: %s\n",
                         kStepName, record->dictionaryRepresentation()->description(),
                         c.report ? c.report->description() : std::string("(null)"));
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s did submit CTKWiFiConnectionQuality to CTKUsageManager.\n", kStepName);
}

void WiFiMetricsManagerSubmitConnectionQualityForAssociation(const prim::Dictionary* report) {
    static const char* const fn = "WiFiMetricsManagerSubmitConnectionQualityForAssociation";
    auto copy = report ? prim::deepCopy(Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(report))) : nullptr;
    auto metrics = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, nullptr));
    if (!metrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: metrics manager is NULL, dropping the report\n", fn);
        return;
    }
    WiFiConnectionQualityCapture capture;
    capture.report = copy;
    capture.localCollection = WiFiManagerCalls().connectionQualityLocalCollectionEnabled(metrics->manager);
    capture.privacyRestrictionsDisabled =
        WiFiManagerCalls().connectionQualityPrivacyRestrictionsDisabled(metrics->manager);
    if (!WiFiPerfPerAssoc::sharedInstance()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s WiFiConnectionQuality doesn't seem to be tasked\n", fn);
        return;
    }
    auto known = knownNetworksCopy();
    capture.topTwoBSSIDs = __WiFiMetricsManagerCopyBSSIDsOfTwoMostUsedNetworks(known.get());

    tessel::dispatch::Queue::main()->async([capture]() mutable { WiFiConnectionQualityAsynchronousStep(std::move(capture)); });
}

int32_t WiFiConnectionQualityAsynchronousStep(WiFiConnectionQualityCapture capture) {
    // A refused submission still leaves its file.
    if (capture.localCollection) __WiFiMetircsManagerWriteConnectionQualityToFile(capture.report.get());
    auto* loi = WiFiLOIManager::sharedWiFiLOIManager();
    capture.placeType = loi ? loi->queryLOITypeAtLastLocation() : kWiFiLOITypeNone;
    const int32_t rule = WiFiConnectionQualityDecide(capture, nullptr, nullptr);
    if (rule == kWiFiCQSubmitPrivacyOff || rule == kWiFiCQSubmit) WiFiConnectionQualitySubmit(capture);
    return rule;
}
