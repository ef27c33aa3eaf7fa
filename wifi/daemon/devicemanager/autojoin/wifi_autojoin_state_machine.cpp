// The auto-join dispatcher: the start of an attempt (with the first
// multi-stage stage), the prompt the machine waits for, and the two
// decisions that end an attempt or move it to its next stage.
#include <chrono>
#include <string>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/metrics/wifi_metrics_autojoin.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

using namespace tessel;
using prim::Ref;

namespace {

// Drives auto-join as a state machine: __WiFiDeviceManagerStateMachineRun reads dm->autoJoinState,
// runs the handler for it and stores the state that handler returns. An attempt starts with either
// a band scan or a scan of one likely channel, taken from location scores or from the previous
// network. A stage whose scan starts is kept in aj.multiStageLastState, from which
// WiFiDeviceManagerContinueMultiStageAutoJoin picks the following stage. For a last state outside
// those stages, WiFiDeviceManagerDetermineNextAction chooses between prompting the user, retrying
// later and going idle.
const char* label(int32_t state) { return WiFiDeviceManagerGetAutoJoinStateName(state); }

WiFiNetwork* networkAt(const prim::Array* list, size_t i) { return dynamic_cast<WiFiNetwork*>(list->at(i).get()); }

// Index 0 is a hit, hence >= 0. A null list or network counts as absent, so callers can pass an
// unset candidate list or a missing previous network.
bool contains(const prim::Array* list, const WiFiNetwork* network) {
    return list && network && WiFiNetworkGetIndexInArray(list, network) >= 0;
}

// The location stage's choice: the first score-sorted network that passes
// the suitability check and is among this attempt's filtered networks.
WiFiNetwork* chooseTopNetwork(WiFiDeviceManager* dm, const prim::Array* scored) {
    const char* fn = "__WiFiDeviceManagerScanPreviousNetworkChannel";
    for (size_t i = 0; scored && i < scored->size(); ++i) {
        auto* network = networkAt(scored, i);
        if (!network) continue;
        // The false selects the rules for a network that was found rather than for building a scan
        // list, so a fully loaded network is refused here.
        const int32_t suitable = __WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm, network, false);
        __WiFiDeviceManagerTrackBlacklistedNetworksExcludedFromAutoJoin(dm, network, suitable);
        if (!suitable) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: top network %@ is not eligible for aj \n", fn,
                             WiFiNetworkGetSSID(network));
            continue;
        }
        // The candidate's own record: the store's knows no channel.
        if (contains(dm->autoJoinCandidates.get(), network))
            return networkAt(dm->autoJoinCandidates.get(),
                             size_t(WiFiNetworkGetIndexInArray(dm->autoJoinCandidates.get(), network)));
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: top network <%@> does not exist in filtered known networks list, onto the next one \n", fn,
                         WiFiNetworkGetSSID(network));
    }
    return nullptr;
}

// Stage 1 from location scores: the target network and state 7, or null.
WiFiNetwork* locationTarget(WiFiDeviceManager* dm) {
    const char* fn = "__WiFiDeviceManagerScanPreviousNetworkChannel";
    auto location = Ref<WiFiLocation>::adopt(__WiFiDeviceManagerCopyLeechedLocation(dm));
    if (!location) return nullptr;
    WiFiLocationManager::logLocationAddPrefixString(location.get(), fn);
    const bool valid = WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(location.get(), 60.0, true);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: isValid %d\n", fn, valid ? 1 : 0);
    if (!valid || !dm->networkStore) return nullptr;
    const auto start = std::chrono::steady_clock::now();
    auto scored = Ref<prim::Array>::adopt(dm->networkStore->copyScoreSortedNetworksAvailableAtLocation(location.get()));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: total time to get location based networks %fms\n", fn, ms);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: score sorted networks %@\n", fn, scored.get());
    dm->aj.scanLocation = location;
    auto* top = chooseTopNetwork(dm, scored.get());
    if (!top) return nullptr;
    dm->aj.metrics.scanKind = 11;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Enter location based AJ's 1st stage - top network %@\n", fn,
                     WiFiNetworkGetSSID(top));
    // The chosen pointer is borrowed from the candidate list. The reference held in aj.topNetwork
    // keeps the network alive for the bare pointer returned here.
    dm->aj.topNetwork = Ref<WiFiNetwork>::retain(top);
    dm->aj.scoreSortedNetworks = scored;
    return top;
}

// Replaces the lists of the last attempt, then starts the first scan and returns its state. The
// multi-stage path needs the setting, a capable device and a stage count of 0; otherwise the
// attempt begins with a band scan.
int32_t startAttempt(WiFiDeviceManager* dm) {
    dm->aj.hs20Candidates = prim::Array::make();
    dm->aj.deferredNetworks = prim::Array::make();
    __WiFiDeviceManagerResetTemporarilyDisabledNetworks(dm);
    bool considered = false;
    const bool geotagged = __WiFiDeviceManagerIsGeotagged5GhzNetworkPresent(dm, &considered);
    if (dm->optimizedAutoJoin && dm->hasCapability66 && dm->userInteractionMode == 3 && !geotagged && considered &&
        !dm->forceFullScan && dm->autoJoinTrigger != 14) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Falling to 2Ghz scan to save power\n");
        // A count of 1 fails the == 0 test below, which is what routes this attempt to the band
        // scan.
        dm->mStageAutoJoinAttempts = 1;
    }
    if (dm->multiStageAutoJoin && WiFiDeviceIsMultiStageScanCapable(dm->device.get()) &&
        dm->mStageAutoJoinAttempts == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "Attempting multi-stage auto join mStageAutoJoinAttempts=%d\n", 0);
        return __WiFiDeviceManagerScanPreviousNetworkChannel(dm);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Fallback to existing auto-join mStageAutoJoinAttempts=%d\n",
                     int(dm->mStageAutoJoinAttempts));
    return __WiFiDeviceManagerScanNextBand(dm);
}

// State 14: the answer of the prompt the machine waits for.
int32_t handlePrompt(WiFiDeviceManager* dm) {
    // With no prompt to handle, the same state is returned, so the caller writes back state 14 and
    // the machine keeps waiting.
    if (!dm->aj.pendingUserPrompt) return kWiFiAutoJoinWaitingForUserInput;
    dm->autoJoinState = kWiFiAutoJoinAssociating;
    auto prompt = std::move(dm->aj.pendingUserPrompt);
    int32_t next = kWiFiAutoJoinAssociating;
    switch (WiFiNotificationGetType(prompt.get())) {
    case kWiFiNotificationAskToJoin:
        if (WiFiNotificationGetResponse(prompt.get()) == kWiFiNotificationResponseAccepted) {
            void* context = nullptr;
            auto didAssociate = WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::DidAssociate>(dm, &context);
            if (didAssociate) {
                // The report is queued and the local prompt is gone once this function returns, so
                // the closure holds its own references to the manager and the network.
                Ref<WiFiDeviceManager> keepManager = Ref<WiFiDeviceManager>::retain(dm);
                Ref<WiFiNetwork> chosen = Ref<WiFiNetwork>::retain(WiFiNotificationGetNetwork(prompt.get()));
                __WiFiDeviceManagerPerformLater(dm, [keepManager, chosen] {
                    __WiFiDeviceManagerReportAskToJoinChoice(keepManager.get(), chosen.get());
                });
            }
            next = kWiFiAutoJoinIdle;
        } else {
            next = __WiFiDeviceManagerScheduleNextRetry(dm);
        }
        break;
    case kWiFiNotificationPasswordPanel:
    case kWiFiNotificationPasswordPanelAgain:
        next = __WiFiDeviceManagerHandlePasswordPromptResponse(dm, prompt.get());
        break;
    case kWiFiNotificationEAPTrust:
        next = __WiFiDeviceManagerHandleEAPTrustPromptResponse(dm, prompt.get());
        break;
    default:
        break;
    }
    return next;
}

} // namespace

// Performs one step and returns; it does not loop, so acting on the state stored here takes
// another call. The association, GAS and prompt branches return early and so skip the not-found
// notification at the end.
void __WiFiDeviceManagerStateMachineRun(WiFiDeviceManager* dm) {
    if (!dm) return;
    const int32_t state = dm->autoJoinState;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: current state: %s\n", __func__, label(state));
    if (state < 0 || state >= kWiFiAutoJoinStateCount) return;
    switch (state) {
    case kWiFiAutoJoinIdle:
    case kWiFiAutoJoinWaitingForRetry:
        // A new attempt: the networks seen together so far are forgotten.
        WiFiMetricsManagerRecordColocatedSSIDData(dm, WiFiDeviceManagerGetInterfaceName(dm), nullptr);
        dm->autoJoinState = startAttempt(dm);
        return;
    case kWiFiAutoJoinAssociating:
    case kWiFiAutoJoinGuessing2ghz: {
        // Local references keep the network and its info alive even if processing the result
        // replaces or clears dm->aj.assoc.
        auto network = dm->aj.assoc.network;
        auto info = dm->aj.assoc.info;
        dm->autoJoinState =
            __WiFiDeviceManagerProcessAssociationResult(dm, network.get(), info.get(), dm->aj.assoc.error);
        return;
    }
    case kWiFiAutoJoinWaitingForGAS:
        dm->autoJoinState = __WiFiDeviceManagerProcessGasResponses(dm);
        return;
    case kWiFiAutoJoinWaitingForUserInput:
        dm->autoJoinState = handlePrompt(dm);
        return;
    default:
        break;
    }
    // States 2 to 11: a scan completed.
    int32_t next;
    // These comparisons rely on the numeric order of the states: band scans up to
    // ScanningBroadcast, then ScanningHidden, then the multi-stage scans. A state inserted out of
    // place would go to the wrong handler.
    if (state <= kWiFiAutoJoinScanningBroadcast)
        next = __WiFiDeviceManagerProcessBandScanResults(dm);
    else if (state == kWiFiAutoJoinScanningHidden)
        next = __WiFiDeviceManagerProcessHiddenScanResults(dm);
    else
        next = __WiFiDeviceManagerProcessMultiStageScanResults(dm);
    // Stored before the notification is posted, so code reacting to it reads the new state.
    dm->autoJoinState = next;
    if (next == kWiFiAutoJoinIdle || next == kWiFiAutoJoinWaitingForRetry)
        __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinNetworkNotFound", nullptr);
}

// Scans the one channel of a single target network. If there is no target, no channel information
// or the scan does not start, it moves on to the MRU stage within the same call and returns that
// stage's state.
int32_t __WiFiDeviceManagerScanPreviousNetworkChannel(WiFiDeviceManager* dm) {
    auto& aj = dm->aj;
    aj.scan.candidates.networks = nullptr;
    aj.topNetwork = nullptr;
    aj.scoreSortedNetworks = nullptr;
    aj.scanLocation = nullptr;
    // startAttempt has already read this flag by the time it calls here, so clearing it does not
    // alter the power-saving decision of the current attempt.
    dm->forceFullScan = false;
    aj.scannedChannels = prim::Array::make();
    aj.metrics.scanKind = 0;

    int32_t targetState = kWiFiAutoJoinScanningLocationPreviousChannels;
    WiFiNetwork* target = locationTarget(dm);
    if (!target) {
        targetState = kWiFiAutoJoinScanningPreviousChannel;
        auto* filtered = dm->autoJoinCandidates.get();
        auto* previous = WiFiDeviceManagerGetPreviousNetwork(dm);
        // The previous network is looked up in the filtered list and that list's record is used,
        // so one that was filtered out is not scanned for. The first candidate then takes its
        // place.
        if (contains(filtered, previous))
            target = networkAt(filtered, size_t(WiFiNetworkGetIndexInArray(filtered, previous)));
        else if (filtered && !filtered->empty())
            target = networkAt(filtered, 0);
    }
    if (!target) {
        WiFiLoggingPrint(kWiFiLogNotice, "multi-stage auto-join: No previous network\n");
        return __WiFiDeviceManagerScanMRUNetworkChannels(dm);
    }
    int32_t error = 0;
    auto* channel = WiFiNetworkGetProperty(target, "CHANNEL");
    auto* flags = WiFiNetworkGetProperty(target, "CHANNEL_FLAGS");
    if (!channel || !flags) {
        WiFiLoggingPrint(kWiFiLogNotice, "multi-stage auto-join: No channel info for %@\n", WiFiNetworkGetSSID(target));
        // Any nonzero value would do for the flow below: it bypasses the success return, is
        // logged, and leads to the MRU stage just as a scan that failed to start does.
        error = -3900;
    } else {
        auto entry = WiFiAutoJoinChannelEntry(channel, flags);
        auto channels = prim::array({entry});
        WiFiLoggingPrint(kWiFiLogNotice, "multi-stage auto-join: Scanning for previous network %@ on channel %@\n",
                         WiFiNetworkGetSSID(target), entry.get());
        error = __WiFiDeviceManagerScan(dm, dm->suitableDirectedNetworks.get(), channels.get(), 110);
        // Listed only once the scan has started, so a channel whose scan was refused does not
        // count as scanned.
        if (error == 0) aj.scannedChannels->append(entry);
    }
    if (error == 0) {
        aj.multiStageLastState = targetState;
        return targetState;
    }
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "multi-stage auto-join: Error scanning for previous network, err=%d\n",
                                  error);
    return __WiFiDeviceManagerScanMRUNetworkChannels(dm);
}

// Expects a non-null dm. Apart from the abort and a prompt that is now waiting for the user, the
// outcome is a scheduled retry.
int32_t WiFiDeviceManagerDetermineNextAction(WiFiDeviceManager* dm, int32_t error) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: current state: %s\n", __func__, label(dm->autoJoinState));
    if (error == 82) {
        WiFiDeviceManagerAbortAutoJoin(dm);
        return kWiFiAutoJoinIdle;
    }
    if (error != 0) return __WiFiDeviceManagerScheduleNextRetry(dm);
    if (dm->motionState == 4) {
        WiFiLoggingPrint(kWiFiLogNotice, "Not prompting ATJ, driving\n");
        return __WiFiDeviceManagerScheduleNextRetry(dm);
    }
    if (dm->motionState == 3) {
        WiFiLoggingPrint(kWiFiLogNotice, "Not prompting ATJ, running\n");
        return __WiFiDeviceManagerScheduleNextRetry(dm);
    }
    if (!__WiFiDeviceManagerGetUserAutoJoin(dm)) {
        WiFiLoggingPrint(kWiFiLogNotice, "Not prompting ATJ, due to user disabled auto join\n");
        return __WiFiDeviceManagerScheduleNextRetry(dm);
    }
    // The history call stands first because || stops at the first true operand: swapped, a
    // one-shot request would skip adding the entry.
    if (WiFiATJMgrATJHistTblAddEntry(dm->askToJoinManager.get(), dm->askToJoinScanResults.get(),
                                     dm->broadcastNetworks.get()) ||
        dm->oneShotAskToJoin) {
        const int32_t r = __WiFiDeviceManagerDispatchNotification(dm, 0, nullptr);
        // Cleared whatever the dispatch returned, so a one-shot request gives one try at
        // prompting, even if no prompt is now waiting.
        WiFiDeviceManagerSetOneShotAskToJoin(dm, false);
        return r == kWiFiAutoJoinWaitingForUserInput ? r : __WiFiDeviceManagerScheduleNextRetry(dm);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Not prompting ATJ\n");
    return __WiFiDeviceManagerScheduleNextRetry(dm);
}

// Advances by the last stage scanned, not by autoJoinState. For example, a last state of
// ScanningLocationPreviousChannels leads to the MRU scan, just as ScanningPreviousChannel does.
// The error matters only in the default branch; the stage cases ignore it.
int32_t WiFiDeviceManagerContinueMultiStageAutoJoin(WiFiDeviceManager* dm, int32_t error) {
    switch (dm->aj.multiStageLastState) {
    case kWiFiAutoJoinScanningPreviousChannel:
    case kWiFiAutoJoinScanningLocationPreviousChannels:
        return __WiFiDeviceManagerScanMRUNetworkChannels(dm);
    case kWiFiAutoJoinScanningMRUChannels:
    case kWiFiAutoJoinScanningLocationMRUChannels:
        return __WiFiDeviceManagerScanRemainingChannels(dm);
    case kWiFiAutoJoinScanningRemainingChannels:
    case kWiFiAutoJoinScanningLocationRemainingChannels:
        return __WiFiDeviceManagerProcessDeferredNetworks(dm);
    default:
        return WiFiDeviceManagerDetermineNextAction(dm, error);
    }
}
