// Small events of the device manager: the peer-link (Pairlane) interface's
// availability, link and peer-presence reports, each handed on to the
// owner's peer-link callback; the link-quality manager's active-probe
// results, turned into the probe statistics metric; the end of a
// user-forced association; the blocks a client join and the test command
// path perform on the run loop; and the auto-join counters report.
#include <string>

#include "platform/kdebug/kdebug.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

using K = WiFiDeviceManagerCallbackKind;

// Trace codes of the peer link's link-up and peer-list changes.
constexpr uint32_t kTracePairlaneLinkUp = 0x2B98001C;
constexpr uint32_t kTracePairlanePeerListChanged = 0x2B980020;

constexpr const char* kAvailableKey = "LINK_CHANGED_IS_AVAILABLE";
constexpr const char* kLinkDownKey = "LINK_CHANGED_IS_LINKDOWN";

WiFiDeviceManager* asManager(void* context) { return static_cast<WiFiDeviceManager*>(context); }

bool isTrue(const prim::Value* v) {
    if (auto* b = dynamic_cast<const prim::Boolean*>(v)) return b->value();
    auto* n = dynamic_cast<const prim::Number*>(v);
    return n && n->int64Value() != 0;
}

// The owner hears every peer-link event, also while nobody uses the link.
void handOn(WiFiDeviceManager* dm, prim::String* interfaceName, prim::Dictionary* event) {
    __WiFiDeviceManagerNotify<K::PeerLinkEvent>(dm, static_cast<prim::Value*>(interfaceName),
                                                static_cast<prim::Value*>(event), int32_t{0});
}

// A pointer-width signed count of a probe result; missing counts as 0.
int64_t probeValue(const prim::Dictionary* result, const char* key) {
    auto* n = result ? dynamic_cast<const prim::Number*>(result->get(key).get()) : nullptr;
    return n ? n->int64Value() : 0;
}

} // namespace

// ---- Peer-link events ---------------------------------------------------------------------

void WiFiDeviceManagerPairlaneAvailableCallback(WiFiDevice*, prim::String* interfaceName, prim::Dictionary* event,
                                                int32_t, void* context) {
    auto* dm = asManager(context);
    if (!event || !dm) return;
    const auto reported = event->get(kAvailableKey);
    const bool available = reported && isTrue(reported.get());
    if (reported) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Pairlane availability changed to %s\n", __func__,
                         available ? "TRUE" : "FALSE");
        if (!available && dm->hostingPairlaneSession != 0) dm->hostingPairlaneSession = 0;
        if (!available) {
            // A hosted session does not outlive its interface.
            auto* name = WiFiDeviceGetPairlaneInterfaceName(dm->device.get());
            auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
            if (current) (void)__WiFiDeviceManagerRequestPairlaneTeardown(dm, name, current.get(), nullptr, nullptr);
        }
    }
    if (!WiFiDeviceManagerGetCallback<K::PeerLinkEvent>(dm)) return;
    // Clients may use the link only while the power budget allows it too.
    if (reported && dm->voltraClient) {
        auto gated = prim::cast<prim::Dictionary>(event->deepCopy());
        if (gated) {
            gated->set(kAvailableKey, dm->voltraAvailability != 0 && available);
            handOn(dm, interfaceName, gated.get());
            return;
        }
    }
    handOn(dm, interfaceName, event);
}

void WiFiDeviceManagerPairlaneLinkEventCallback(WiFiDevice*, prim::String* interfaceName, prim::Dictionary* event,
                                                int32_t, void* context) {
    auto* dm = asManager(context);
    if (!event || !dm) return;
    if (const auto linkDown = event->get(kLinkDownKey); linkDown && dm->hostingPairlaneSession != 0) {
        if (isTrue(linkDown.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Pairlane link-down received when refCount is %d\n", __func__,
                             int(dm->hostingPairlaneSession));
        } else {
            kdebug::trace(kTracePairlaneLinkUp);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Pairlane link up, refcount %d\n", __func__,
                             int(dm->hostingPairlaneSession));
        }
    }
    handOn(dm, interfaceName, event);
}

void WiFiDeviceManagerPairlanePeerPresenceCallback(WiFiDevice*, prim::String* interfaceName, prim::Dictionary* event,
                                                   int32_t, void* context) {
    auto* dm = asManager(context);
    if (!event || !dm) return;
    if (dm->hostingPairlaneSession != 0) {
        kdebug::trace(kTracePairlanePeerListChanged);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: peer list changed\n", __func__);
    }
    handOn(dm, interfaceName, event);
}

// ---- Active probe ---------------------------------------------------------------------------

void WiFiDeviceManagerActiveProbeResultCallback(prim::Array* results, int32_t error, void* context) {
    auto* dm = asManager(context);
    if (!dm) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Null manager\n");
        return;
    }
    dm->pendingActiveProbe = 0;
    if (!results) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Null probeSizeResultArr\n");
        return;
    }
    if (error != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Diagnostic probe failed with %ld error\n", __func__,
                                      long(error));
        return;
    }
    QRMWiFiMetricActiveProbeStats stats;
    // The results come small, medium, large; the record keeps large first.
    for (size_t i = 0; i < results->size() && i < 3; ++i) {
        auto* result = dynamic_cast<const prim::Dictionary*>(results->at(i).get());
        const int64_t sent = probeValue(result, "kWiFiLqaMgrNumProbesSent");
        const int64_t failed = probeValue(result, "kWiFiLqaMgrNumProbesFail");
        const size_t slot = 2 - i;
        stats.averageRtt[slot] = static_cast<uint32_t>(probeValue(result, "kWiFiLqaMgrAverageRTT"));
        stats.minimumRtt[slot] = static_cast<uint32_t>(probeValue(result, "kWiFiLqaMgrMinimumRTT"));
        stats.maximumRtt[slot] = static_cast<uint32_t>(probeValue(result, "kWiFiLqaMgrMaximumRTT"));
        stats.lossPercent[slot] = sent != 0 ? static_cast<uint32_t>(failed * 100 / sent) : 0;
    }
    WiFiMetricsManagerSubmitActiveProbeStats(&stats);
}

// ---- User-forced association ---------------------------------------------------------------

void WiFiDeviceManagerUserForcedAssociationCallback(WiFiDeviceManager* dm, prim::String*, WiFiNetwork* network,
                                                    prim::Dictionary* requestInfo, int32_t error, void*) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: error %d reqInfo %@\n", __func__, error,
                     Ref<prim::Dictionary>::retain(requestInfo));
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: manager is NULL\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: enabling device manager\n", __func__);
    WiFiDeviceManagerEnable(dm);
    if (!network || !dm->forcedAssociationNetwork) {
        WiFiLoggingPrint(kWiFiLogError, "%s: network is NULL\n", __func__);
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, nullptr, kWiFiForcedAssociationJoinFailed);
        return;
    }
    if (error == 0 && WiFiNetworkIsEqual(network, dm->forcedAssociationNetwork.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: finished forced association successfully\n", __func__);
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, network, kWiFiForcedAssociationJoined);
    } else {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed forced association\n", __func__);
        __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm, network, kWiFiForcedAssociationJoinFailed);
    }
}

// ---- Run-loop blocks --------------------------------------------------------------------------

void __WiFiDeviceManagerIngestScanResultsForJoin(WiFiDeviceManager* dm, WiFiNetwork* joined) {
    auto* tracker = WiFiPerfPerAssoc::sharedInstance();
    if (!dm || !joined || !tracker) return;
    auto copy = Ref<prim::Array>::adopt(WiFiDeviceCopyScanCacheNetworks(dm->device.get()));
    if (!copy) copy = prim::Array::make();
    auto* results = copy.get();
    // The reply lets the copy go once the tracker has taken it in.
    tracker->ingestScanResultsCurrentSSIDAndReply(results, WiFiNetworkGetSSID(joined),
                                                  [held = std::move(copy)]() mutable { held = nullptr; });
}

void __WiFiDeviceManagerPerformDidAssociate(WiFiDeviceManager* dm, WiFiNetwork* joined, prim::Dictionary* info) {
    if (!dm || !WiFiDeviceManagerGetCallback<K::DidAssociate>(dm)) return;
    __WiFiDeviceManagerPerformLater(dm, [keep = Ref<WiFiDeviceManager>::retain(dm),
                                         network = Ref<WiFiNetwork>::retain(joined),
                                         details = Ref<prim::Dictionary>::retain(info)] {
        __WiFiDeviceManagerNotify<K::DidAssociate>(keep.get(), keep->device.get(), network.get(), details.get());
    });
}

void __WiFiDeviceManagerPerformKnownNetworkUpdate(WiFiDeviceManager* dm, const WiFiNetwork* network) {
    if (!dm || !network || !WiFiDeviceManagerGetCallback<K::NetworkChanged>(dm)) return;
    // A copy: the owner merges it later, while this record may still change.
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network));
    if (!copy) return;
    __WiFiDeviceManagerPerformLater(dm, [keep = Ref<WiFiDeviceManager>::retain(dm), copy] {
        __WiFiDeviceManagerNotify<K::NetworkChanged>(keep.get(), copy.get());
    });
}

// ---- Auto-join counters report --------------------------------------------------------------

prim::Dictionary* WiFiDeviceManagerCopyAutoJoinMetrics(const WiFiDeviceManager* dm) {
    if (!dm) return nullptr;
    static const char* const kScanKinds[13] = {
        "PrevChannelScan",          "MRUChannelScan",          "RemChannelScan",
        "Broadcast24GScan",         "Broadcast5GScan",         "BroadcastGeoBasedAllBandScan",
        "BroadcastPeriodicAllBandScan", "BroadcastLegacyAllBandScan", "BroadcastLocnInvalidAllBandScan",
        "BroadcastFake5GScan",      "HiddenNetworkScan",       "LocnPrevChannelScan",
        "LocnMRUChannelScan"};
    static const char* const kTriggers[15] = {
        "DeviceEnable",        "ATJOneShot",        "BTStateChange",   "PowerStateChange", "LinkStateChange",
        "DiscoveredKnownNetwork", "WiFiDirectDisabled", "ClientAssociateCallback", "AdhocNetworkStopped",
        "VoltraResource",      "PairlaneBringup",   "PairlaneBringdown", "AJDeferralTimer", "THQEvent",
        "SetNetworkCall"};
    static const char* const kResetTypes[3] = {"ResetTypeNone", "ResetTypeModerate", "ResetTypeFull"};
    const auto& m = dm->aj.metrics;
    auto report = prim::Dictionary::make();
    auto put = [&](const char* key, uint32_t count) { report->set(key, prim::num(static_cast<int32_t>(count))); };
    for (size_t i = 0; i < 13; ++i) put(kScanKinds[i], m.kindCount32[i]);
    for (size_t i = 0; i < 15; ++i) put(kTriggers[i], m.triggerAttempts[i]);
    for (size_t i = 0; i < 3; ++i) put(kResetTypes[i], m.resetAttempts[i]);
    put("NetworkTransitionScan", static_cast<uint32_t>(dm->transitionScanCount));
    put("AJNum5GhzOnlyNetworks", m.num5GhzOnly);
    put("AJNumDualBandNetworks", m.numDualBand);
    put("AJNum24GhzOnlyNetworks", m.num24GhzOnly);
    // The 5 GHz triggers are kept hidden, visible, hotspots, Hotspot 2.0,
    // busy channel; the report lists them the other way round.
    put("AJ5GhzTriggerForBusy24GhzBand", m.trigger5Ghz[4]);
    put("AJ5GhzTriggerForHS20Networks", m.trigger5Ghz[3]);
    put("AJ5GhzTriggerForLegacyHSNetworks", m.trigger5Ghz[2]);
    put("AJ5GhzTriggerForNetworks", m.trigger5Ghz[1]);
    put("AJ5GhzTriggerForHiddenNetworks", m.trigger5Ghz[0]);
    return report.detach();
}
