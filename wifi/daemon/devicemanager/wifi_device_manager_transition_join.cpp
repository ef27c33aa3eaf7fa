// A network transition after its top network is chosen: the gate, the
// scan of at most two of the top network's channels, and the association
// with it. Each step runs on the manager's run loop and ends by starting
// the device command the next one completes; auto-join is off while the
// transition association runs and back on whatever its outcome.
#include <cstdlib>
#include <set>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr double kTransitionSpacing = 30; // seconds after a transition association
constexpr double kLinkUpSettle = 10;      // seconds after the link came up
constexpr int32_t kTransitionAssociationOrigin = 19;

// Elapsed times in the gate come from this same clock, so the stored times it is compared with
// must be seconds since the reference date too.
double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Returns nothing, so the void functions below can leave with "return record(...)". The number
// tells the metrics which check or step stopped the transition.
void record(WiFiDeviceManager* dm, int32_t code) {
    WiFiMetricsManagerRecordNetworkTransitionError(dm, WiFiDeviceManagerGetInterfaceName(dm), code);
}

// The scan's context: the command owns the malloc'd block; the completion
// frees it, and so does a withdrawn command.
struct TransitionScanContext {
    WiFiDeviceManager* deviceManager;
    void* unused1;
    void* unused2;
};

// At most two channel entries of the top network's known BSSs, walked from
// the last; without known BSSs its own channel.
Ref<prim::Array> transitionChannels(WiFiNetwork* top, const char* fn, std::vector<int64_t>* taken) {
    // Two results are built side by side: the returned array holds the dictionaries handed to the
    // scan request, while taken holds bare numbers for the log and for the limit of two.
    auto channels = prim::Array::make();
    auto* bss = WiFiNetworkGetKnownBssList(top);
    // One entry per channel, as the known-BSS list is held by channel.
    std::vector<Ref<prim::Dictionary>> byChannel;
    // The first entry of a channel wins and later ones are dropped, as are entries without a
    // CHANNEL. Entries on 1, 6, 6 and 36 leave 1, 6 and 36.
    std::set<int64_t> seen;
    if (bss)
        for (const auto& item : *bss)
            if (auto entry = prim::cast<prim::Dictionary>(item))
                if (auto ch = entry->getInt("CHANNEL"); ch && seen.insert(*ch).second) byChannel.push_back(entry);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: channel count %d\n", fn, int(byChannel.size()));
    // Walking backwards takes the tail of the list: 1, 6 and 36 give 36 and then 6, and 1 is left
    // out. Reading CHANNEL without a check works here because entries lacking it never entered
    // byChannel.
    for (auto it = byChannel.rbegin(); it != byChannel.rend() && taken->size() < 2; ++it) {
        taken->push_back(*(*it)->getInt("CHANNEL"));
        channels->append(*it);
    }
    // The network's own channel is a fallback, not an addition: one known BSS is enough to skip
    // it. With neither source the returned array is empty, which the caller has to handle.
    if (byChannel.empty())
        if (auto* ch = WiFiNetworkGetProperty(top, "CHANNEL")) {
            auto entry = prim::dict({{"CHANNEL", Ref<prim::Value>::retain(ch)}});
            if (auto* flags = WiFiNetworkGetProperty(top, "CHANNEL_FLAGS"))
                entry->set("CHANNEL_FLAGS", Ref<prim::Value>::retain(flags));
            if (auto n = prim::cast<prim::Number>(Ref<prim::Value>::retain(ch))) taken->push_back(n->int64Value());
            channels->append(entry);
        }
    return channels;
}

} // namespace

// Asked twice per transition, before the scan and again before the association, since a call,
// playback or the link can change while the scan runs. The checks run in order and the first that
// fails decides the recorded code, so moving one changes the metrics.
bool __WiFiDeviceManagerIsStateSuitableForNetworkTransition(WiFiDeviceManager* dm) {
    const char* fn = "__WiFiDeviceManagerIsStateSuitableForNetworkTransition";
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager ref is null\n", fn);
        return false;
    }
    // The text is used as the format with fn as its sole argument, so each message passed in needs
    // exactly one %s. The result is always false, which lets a check refuse in one statement.
    auto refuse = [&](int32_t code, const char* line) {
        WiFiLoggingPrint(kWiFiLogNotice, line, fn);
        record(dm, code);
        return false;
    };
    if (!dm->networkStore || !dm->networkStore->isReady()) return refuse(0, "%s: network store not ready yet\n");
    if (!dm->broadcastNetworks) return refuse(1, "%s: no known networks\n");
    if (dm->power != 1) return refuse(2, "%s: wifi is off\n");
    if (!dm->linkUp) return refuse(4, "%s: not associated\n");
    if (dm->currentNetworkIsMoving) return refuse(17, "%s: on a moving network\n");
    // With the home network preferred, a switch forced by the user and the interaction mode no
    // longer block a transition; the checks after this block still apply. The interaction mode
    // refusal is logged but records no code.
    if (!dm->preferAutoJoinHomeNetwork) {
        if (dm->userForced) return refuse(3, "%s: network switched by user\n");
        if (dm->userInteractionMode != 3) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: display is on\n", fn);
            return false;
        }
    }
    // The count goes up just before each association, so the fifth attempt passes here with 4 and
    // the sixth is refused with 5. The value 6, set when the device is already on the top network,
    // closes this gate as well.
    if (dm->transitionAttempts >= 5) return refuse(6, "%s: already tried enough times\n");
    if (dm->currentNetworkIsDashlink) return refuse(5, "%s: in dashlink\n");
    if (dm->callInProgress) return refuse(8, "%s: voip on going\n");
    if (dm->mediaPlaying) return refuse(9, "%s: media playing\n");
    if (dm->pairlaneRealTimeActive) return refuse(10, "%s: Pairlane RealTime is active\n");
    const double t = now();
    // Zero means no transition has been tried yet and skips the wait. The limit is inclusive: 30
    // seconds after the stored time still refuses, 30.5 passes. The time is stamped just before an
    // association, so a scan that found no match does not start the wait.
    if (dm->lastTransitionScanTime != 0 && t - dm->lastTransitionScanTime <= kTransitionSpacing) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: timeSinceLastScan %f\n", fn, t - dm->lastTransitionScanTime);
        record(dm, 11);
        return false;
    }
    // A link that has just come up gets time to settle: at 10 seconds the gate still refuses, just
    // above it passes. A linkUpTime of zero skips the check.
    if (dm->linkUpTime != 0 && t - dm->linkUpTime <= kLinkUpSettle) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: timeSinceLinkUp %f\n", fn, t - dm->linkUpTime);
        record(dm, 18);
        return false;
    }
    return true;
}

void __WiFiDeviceManagerTransitionToNetwork(WiFiDeviceManager* dm, WiFiNetwork* top) {
    const char* fn = "__WiFiDeviceManagerTransitionToNetwork";
    if (!dm || !top) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid input\n", fn);
        return;
    }
    auto* name = WiFiDeviceManagerGetInterfaceName(dm);
    // The copy comes with a reference of its own, which adopt takes over, so it is released on
    // each return below.
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: topNetwork: %@, current: %@\n", fn, WiFiNetworkGetSSID(top),
                     current ? WiFiNetworkGetSSID(current.get()) : nullptr);
    if (!current || !WiFiNetworkGetSSID(current.get())) return record(dm, 4);
    if (WiFiNetworkIsEqual(current.get(), top)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no need for transition...\n", fn);
        // Puts the count past the limit of 5, so the gate refuses further transitions until the
        // count is lowered again.
        dm->transitionAttempts = 6;
        return record(dm, 13);
    }
    std::vector<int64_t> taken;
    auto channels = transitionChannels(top, fn, &taken);
    const bool profile = WiFiNetworkIsProfileBased(top);
    // A profile-based network may go on without channels, because its request is made with a null
    // channel list anyway. Others need at least one channel to scan.
    if (channels->empty() && !profile) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no mru channels found\n", fn);
        return;
    }
    std::string numbers;
    for (int64_t ch : taken) numbers += (numbers.empty() ? "" : ", ") + std::to_string(ch);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: mru channels: (%s)\n", fn, numbers.c_str());
    // The request names a network only when it is profile-based or directed. For the rest the
    // target is null, and the top network is picked out of the results in the scan callback.
    const prim::Value* target = profile || WiFiNetworkIsDirected(top) ? top : nullptr;
    // For a profile-based network the channels found above are not passed on, though they still
    // appear in the log and in the metrics.
    auto request = Ref<prim::Dictionary>::adopt(WiFiDeviceManagerCreateAutoJoinScanRequest(
        target, profile ? nullptr : channels.get(), 0, 0)); // the threshold of auto-join scans
    if (!request) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to create scan request\n", fn);
        return;
    }
    // Checked once the request is ready and before the scan is counted, so a refused transition
    // leaves transitionScanCount and the channel metrics untouched.
    if (!__WiFiDeviceManagerIsStateSuitableForNetworkTransition(dm)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not now...\n", fn);
        return;
    }
    ++dm->transitionScanCount;
    WiFiMetricsManagerRecordNetworkTransitionChannels(dm, name, channels.get());
    auto* context = static_cast<TransitionScanContext*>(std::malloc(sizeof(TransitionScanContext)));
    if (!context) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null scanData\n", fn);
        return;
    }
    *context = {dm, nullptr, nullptr};
    // A non-zero result means the scan did not start, so the context is freed here rather than in
    // the callback. transitionTarget then keeps its earlier value.
    if (int32_t error = WiFiDeviceScanAsync(dm->device.get(), name, request.get(),
                                            __WiFiDeviceManagerNetworkTransitionScanCallback, context)) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Error initiating scan request: %d\n", error);
        std::free(context);
        return;
    }
    // The scan callback compares its results with this network, so it has to be in place before
    // that callback runs. The retained reference keeps it alive after the caller lets go of top.
    dm->transitionTarget = Ref<WiFiNetwork>::retain(top);
}

void __WiFiDeviceManagerNetworkTransitionScanCallback(WiFiDevice*, prim::String* name, prim::Array* results,
                                                      int32_t error, void* contextIn) {
    const char* fn = "__WiFiDeviceManagerNetworkTransitionScanCallback";
    auto* context = static_cast<TransitionScanContext*>(contextIn);
    if (!context) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null scanData\n", fn);
        return;
    }
    auto* dm = context->deviceManager;
    // The manager pointer is read out first, then the block is released at once, so none of the
    // returns below has to free it.
    std::free(context);
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", fn);
        return;
    }
    if (error) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Error in scan: %d\n", error);
        return record(dm, 14);
    }
    if (!results || results->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no scan result\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: found %ld networks\n", fn, long(results->size()));
    // Done before the search for a match, so the known networks profit from the scan even when the
    // top network is not among the results.
    __WiFiDeviceManagerUpdateScannedKnownNetworks(dm, results);
    WiFiNetwork* match = nullptr;
    for (const auto& item : *results)
        if (auto* n = WiFiNetworkFromValue(item.get()); n && WiFiNetworkIsEqual(n, dm->transitionTarget.get())) {
            match = n;
            break;
        }
    if (!match) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: did not find the top network\n", fn);
        return record(dm, 15);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: found the top network to match scanned network %@\n", fn,
                     WiFiNetworkGetSSID(match));
    // Second pass through the gate. A refusal here leaves the attempt count and the time stamp as
    // they were, so it uses up neither the five tries nor the 30 seconds.
    if (!__WiFiDeviceManagerIsStateSuitableForNetworkTransition(dm)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not now...\n", fn);
        return;
    }
    // The match is a plain pointer into the results, so a reference is held across the calls
    // below, which change the manager's state.
    auto keep = Ref<WiFiNetwork>::retain(match);
    // Counted and stamped before the outcome is known: an association that fails, or does not even
    // start, still uses one of the five tries and starts the wait.
    ++dm->transitionAttempts;
    dm->lastTransitionScanTime = now();
    // Aborts a running auto-join session so that it cannot compete with this association. From
    // here on each path has to lead to WiFiDeviceManagerEnable, or auto-join stays off.
    WiFiDeviceManagerDisable(dm);
    if (int32_t r = WiFiDeviceManagerAssociateAsync(dm, name ? name : WiFiDeviceManagerGetInterfaceName(dm), keep.get(),
                                                    __WiFiDeviceManagerNetworkTransitionAssociationCallback, nullptr,
                                                    kTransitionAssociationOrigin)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Error returned by Associate Async %d\n", fn, r);
        // A policy refusal's completion follows and enables the manager.
        if (r != kWiFiDeviceManagerErrorPolicy) WiFiDeviceManagerEnable(dm);
    }
}

void __WiFiDeviceManagerNetworkTransitionAssociationCallback(WiFiDeviceManager* dm, prim::String*,
                                                             WiFiNetwork* network, prim::Dictionary*, int32_t error,
                                                             void*) {
    const char* fn = "__WiFiDeviceManagerNetworkTransitionAssociationCallback";
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@, error %d\n", fn, network ? WiFiNetworkGetSSID(network) : nullptr,
                     error);
    // Success is recorded as state 0 through a different metrics call, while a failure goes in as
    // code 16 whatever the error was.
    if (error)
        record(dm, 16);
    else
        WiFiMetricsManagerRecordNetworkTransitionState(dm, WiFiDeviceManagerGetInterfaceName(dm), 0);
    // Runs after both outcomes and balances the disable in the scan callback. Enabling an enabled
    // manager returns at once, so a second call does no harm.
    WiFiDeviceManagerEnable(dm);
}

void __WiFiDeviceManagerApplyPlaybackState(WiFiDeviceManager* dm, bool playing) {
    // Stored before the attempt below, because the gate refuses with code 9 while this is set.
    dm->mediaPlaying = playing;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: media playing %d\n", "__WiFiDeviceManagerNowPlayingStateDidChange",
                     playing ? 1 : 0);
    if (!playing && !dm->preferAutoJoinHomeNetwork) __WiFiDeviceManagerAttemptNetworkTransition(dm, 2);
}

void __WiFiDeviceManagerPairlaneRealTimeModeEventCallback(WiFiDevice*, bool mode, void* context) {
    auto* dm = static_cast<WiFiDeviceManager*>(context);
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: NULL Device Manager !\n", __func__);
        return;
    }
    // Repeated events with the same mode stop here, so a second "off" does not start another
    // transition attempt.
    if (mode == dm->pairlaneRealTimeActive) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: PairlaneRealTime: Before %d, Now %d\n", __func__,
                     dm->pairlaneRealTimeActive ? 1 : 0, mode ? 1 : 0);
    // Has to change before the attempt below: the gate refuses with code 10 while real-time mode
    // is active.
    dm->pairlaneRealTimeActive = mode;
    if (!mode) __WiFiDeviceManagerAttemptNetworkTransition(dm, 3);
}
