// Where every automatic join attempt starts: the gates that may stop it
// (each with its log line and status), the candidates it works from, the
// scan throttle, and the retry schedule that paces failed attempts.
#include <algorithm>
#include <string>
#include <vector>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

using namespace tessel;
using prim::Ref;

namespace {

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

double numberAt(const prim::Array* intervals, int64_t index, bool* isNumber = nullptr) {
    auto n = intervals && index >= 0 && size_t(index) < intervals->size()
                 ? prim::cast<prim::Number>(intervals->at(size_t(index)))
                 : nullptr;
    if (isNumber) *isNumber = n != nullptr;
    return n ? n->doubleValue() : 0;
}

void emptyArray(prim::Array* a) {
    while (a && !a->empty()) a->removeAt(a->size() - 1);
}

double lastAssociation(const WiFiNetwork* network) {
    auto* date = WiFiNetworkGetLastAssociationDate(network);
    return date ? date->secondsSinceReferenceDate() : -1e300;
}

void sortByLastAssociation(prim::Array* networks) {
    std::vector<Ref<prim::Value>> items(networks->begin(), networks->end());
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return lastAssociation(dynamic_cast<WiFiNetwork*>(a.get())) >
               lastAssociation(dynamic_cast<WiFiNetwork*>(b.get()));
    });
    emptyArray(networks);
    for (auto& item : items) networks->append(item);
}

// "AJScan: Filtered networks - " plus the first five names.
std::string candidateNames(const prim::Array* candidates) {
    std::string text;
    size_t shown = 0;
    for (const auto& item : *candidates) {
        if (shown == 5) {
            text += " ...";
            break;
        }
        auto* n = dynamic_cast<WiFiNetwork*>(item.get());
        auto* ssid = n ? WiFiNetworkGetSSID(n) : nullptr;
        if (!ssid || ssid->value().empty()) {
            auto* bssid = n ? dynamic_cast<prim::String*>(WiFiNetworkGetProperty(n, "BSSID")) : nullptr;
            text += bssid ? bssid->value() : "null-bssid!";
        } else {
            text += ssid->value();
        }
        text += " ";
        ++shown;
    }
    return text;
}

void filterNetworks(WiFiDeviceManager* dm) {
    const char* fn = "__WiFiDeviceManagerFilterNetworks";
    emptyArray(dm->autoJoinCandidates.get());
    emptyArray(dm->suitableBroadcastNetworks.get());
    for (const auto& item : *dm->broadcastNetworks) {
        auto* n = dynamic_cast<WiFiNetwork*>(item.get());
        if (!n) continue;
        if (__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm, n, true)) {
            dm->suitableBroadcastNetworks->append(item);
            dm->autoJoinCandidates->append(item);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ not suitable\n", fn, WiFiNetworkGetSSID(n));
        }
    }
    emptyArray(dm->suitableDirectedNetworks.get());
    for (const auto& item : *dm->directedNetworks) {
        auto* n = dynamic_cast<WiFiNetwork*>(item.get());
        if (!n) continue;
        if (__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm, n, true)) {
            dm->suitableDirectedNetworks->append(item);
            if (!__WiFiDeviceManagerSetContainsNetwork(dm->autoJoinCandidates.get(), n))
                dm->autoJoinCandidates->append(item);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ not suitable\n", fn, WiFiNetworkGetSSID(n));
        }
    }
    sortByLastAssociation(dm->autoJoinCandidates.get());
    WiFiLoggingPrint(kWiFiLogNotice, "AJScan: Filtered networks - %s\n", candidateNames(dm->autoJoinCandidates.get()));
}


} // namespace

int32_t __WiFiDeviceManagerStopRetryTimer(WiFiDeviceManager* dm) {
    if (dm->autoJoinState != kWiFiAutoJoinStateWaitingForRetry) return dm->autoJoinState;
    WiFiDeviceArmTimer(dm->autoJoinRetryTimer, kWiFiDeviceTimerNever);
    return 0;
}

void __WiFiDeviceManagerResetRetryIntervals(WiFiDeviceManager* dm, int32_t kind) {
    if (!dm) return;
    dm->lastRetryResetType = kind;
    if (kind == 2) dm->lastFullScanTime = 0;
    auto* intervals = dm->retryIntervals.get();
    if (!intervals || dm->retryIndex == 0 || kind == 2 || intervals->empty() || dm->lastRetryInterval == 0) {
        dm->retryIndex = 0;
        dm->lastRetryInterval = 0;
        dm->quickRetry = 0;
    } else {
        const int64_t count = int64_t(intervals->size());
        if (dm->retryIndex >= count) dm->retryIndex = count - 1;
        uint32_t q = 1;
        if (kind == 1 && dm->lastRetryInterval >= 5) {
            if (dm->scanThrottleCount == 0)
                dm->lastRetryInterval = 5;
            else
                q = 2;
        }
        while (dm->retryIndex >= 1) {
            bool isNumber = false;
            const double v = numberAt(intervals, dm->retryIndex, &isNumber);
            if (isNumber && v > 0 && v <= dm->lastRetryInterval) break;
            --dm->retryIndex;
        }
        dm->quickRetry = std::max(dm->quickRetry, q);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: resetType=%d, retryIndex=%ld, quickRetry=%d, lastInterval=%f, intervals=(%ld)\n",
                         __func__, kind, long(dm->retryIndex), int(dm->quickRetry), dm->lastRetryInterval, long(count));
    }
    dm->autoJoinState = __WiFiDeviceManagerStopRetryTimer(dm);
}

// Quick one-second retries come first while any are owed (the last of
// them already takes the list's entry); each other retry takes the entry
// at the index and moves the index on, so it stops on the last positive
// entry.
int32_t __WiFiDeviceManagerScheduleNextRetry(WiFiDeviceManager* dm) {
    const char* fn = "__WiFiDeviceManagerScheduleNextRetry";
    auto* intervals = dm->retryIntervals.get();
    if (!intervals) return 0;
    const bool quick = dm->quickRetry > 0;
    if (quick) --dm->quickRetry;
    double delay = 1.0;
    if (!quick || dm->quickRetry == 0) {
        bool isNumber = false;
        delay = numberAt(intervals, dm->retryIndex, &isNumber);
        if (!isNumber || !(delay > 0)) return 0;
        dm->lastRetryInterval = delay;
    }
    dm->aj.metrics.retryIndex = uint32_t(dm->retryIndex);
    dm->metrics.retryIndex = uint32_t(dm->retryIndex);
    // A 2.4 GHz scan still running gets time to end first.
    if (dm->autoJoinState == kWiFiAutoJoinStateScanning2Ghz) delay += 2.0;
    const uint32_t cap = uint32_t(dm->retryCap);
    if (cap != 0) delay = std::min(delay, double(cap));
    WiFiDeviceArmTimer(dm->autoJoinRetryTimer, delay);
    if (cap != 0)
        WiFiLoggingPrint(kWiFiLogNotice, "Performing next automatic assocation in %f seconds, retry cap=%d\n", delay,
                         int(cap));
    else
        WiFiLoggingPrint(kWiFiLogNotice, "Performing next automatic assocation in %f seconds\n", delay);
    dm->aj.metrics.lastRetryDelay = uint32_t(delay);
    // Only the first attempt after a fresh trigger scans in stages.
    if (dm->multiStageAutoJoin && WiFiDeviceIsMultiStageScanCapable(dm->device.get()) &&
        dm->mStageAutoJoinAttempts == 0)
        dm->mStageAutoJoinAttempts = 1;
    if (!quick) {
        if (numberAt(intervals, dm->retryIndex + 1) > 0) ++dm->retryIndex;
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: in quick autojoin retry, %d more remaining.\n", fn, int(dm->quickRetry));
    }
    return kWiFiAutoJoinStateWaitingForRetry;
}

void WiFiDeviceManagerSetOneShotAskToJoin(WiFiDeviceManager* dm, bool on) {
    if (!dm || dm->oneShotAskToJoin == on) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s one-shot ATJ\n", on ? "Enabling" : "Disabling");
    dm->oneShotAskToJoin = on;
    if (!on) return;
    dm->autoJoinTrigger = 1;
    WiFiDeviceManagerTriggerAutoJoin(dm, 2);
}

void __WiFiDeviceManagerPostAutoJoinNotification(WiFiDeviceManager* dm, const char* status, WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerPostAutoJoinNotification";
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn);
        return;
    }
    if (!status) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null status.\n", fn);
        return;
    }
    // The log shows each status where it falls among the machine's steps.
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s, network %@, state %s\n", fn, status,
                     network ? WiFiNetworkGetSSID(network) : nullptr,
                     WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState));
    void* context = nullptr;
    auto slot = WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::AutoJoinStatus>(dm, &context);
    if (!slot) return;
    auto notification = prim::dict({{"autoJoinStatus", status}});
    if (network) notification->set("autoJoinNetwork", Ref<WiFiNetwork>::retain(network));
    slot(dm, dm->device.get(), notification.get(), context);
}

void __WiFiDeviceManagerDelayedAutoJoinNotification(WiFiDeviceManager* dm) {
    const char* fn = "__WiFiDeviceManagerDelayedAutoJoinNotification";
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceManager is NULL!\n", fn);
        return;
    }
    if (!dm->userAutoJoinState) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto-join is disabled.\n", fn);
        return;
    }
    void* context = nullptr;
    auto slot = WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::SoftError>(dm, &context);
    if (!slot) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: softErrorManagerService callback is NULL!\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: __WiFiDeviceManagerDelayedAutoJoinNotification\n", fn);
    slot(dm, 3, nullptr, context);
}

bool __WiFiDeviceManagerIsScanThrottleLimitExceeded(WiFiDeviceManager* dm) {
    auto* attempts = dm->scanThrottleAttempts.get();
    if (dm->oneShotAskToJoin || !attempts || dm->scanThrottleCount == 0 || dm->scanThrottleInterval == 0)
        return false;
    const double t = now();
    for (size_t i = attempts->size(); i-- > 0;) {
        auto n = prim::cast<prim::Number>(attempts->at(i));
        const double at = n ? n->doubleValue() : t;
        if (!(at < t && t - at < dm->scanThrottleInterval)) attempts->removeAt(i);
    }
    if (int64_t(attempts->size()) < dm->scanThrottleCount) return false;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: scan throttle exceeded: there have been %ld attempts in the past %f seconds\n",
                     __func__, long(attempts->size()), dm->scanThrottleInterval);
    WiFiLoggingPrint(kWiFiLogNotice, "Auto association attempt cancelled because scan throttle is exceeded.\n");
    return true;
}

void __WiFiDeviceManagerUserPromptCallback(WiFiNotification* prompt, void* context) {
    auto* dm = static_cast<WiFiDeviceManager*>(context);
    if (!dm || !prompt || dm->aj.pendingUserPrompt.get() != prompt) return;
    // The machine takes the answer up in state 14; one that comes after the
    // machine moved on (an abort, a new attempt) is dropped.
    if (dm->autoJoinState == kWiFiAutoJoinWaitingForUserInput)
        __WiFiDeviceManagerStateMachineRun(dm);
    else
        dm->aj.pendingUserPrompt = nullptr;
}

int32_t __WiFiDeviceManagerDispatchNotification(WiFiDeviceManager* dm, int32_t kind, WiFiNetwork* network,
                                                prim::Dictionary* details) {
    const char* fn = "__WiFiDeviceManagerDispatchNotification";
    WiFiLoggingPrint(kWiFiLogNotice, "%s: type %d\n", fn, kind);
    if (!dm) return 0;
    const bool password = kind == int32_t(kWiFiNotificationPasswordPanel) || kind == int32_t(kWiFiNotificationPasswordPanelAgain);
    if (!dm->aj.pendingUserPrompt && WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::Request>(dm)) {
        if (password && WiFiNetworkIsCarrierBundleBased(network)) {
            WiFiLoggingPrintWithSystemLog(
                kWiFiLogError, "%s: network is carrier-bundle based. Suppressing user password prompt. (%@)\n", fn,
                network ? WiFiNetworkGetSSID(network) : nullptr);
        } else if (kind == int32_t(kWiFiNotificationPasswordPanel) && WiFiNetworkIsProfileBased(network)) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError,
                                          "%s: network is profile based. Suppressing user password prompt. (%@)\n", fn,
                                          network ? WiFiNetworkGetSSID(network) : nullptr);
        } else if (auto* prompt = WiFiDeviceManagerRequestUserPrompt(dm, kind, details, network,
                                                                     __WiFiDeviceManagerUserPromptCallback, dm)) {
            // The place's offer is used up once it is shown. Places are learned
            // only outside the automatic join mode (where every attempt may ask
            // and no place is kept), so the mark is cleared in every mode.
            if (kind == int32_t(kWiFiNotificationAskToJoin))
                WiFiATJMgrClearUserPromptPending(dm->askToJoinManager.get());
            dm->aj.pendingUserPrompt = Ref<WiFiNotification>::retain(prompt);
            __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinWaiting", network);
            return kWiFiAutoJoinWaitingForUserInput;
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to create notification for type %d\n", fn, kind);
        }
    }
    // Without a prompt, a supplicant that would wait for the answer stops.
    if (network && WiFiNetworkIsEAP(network) &&
        (kind == int32_t(kWiFiNotificationEAPTrust) || WiFiNetworkRequiresOneTimePassword(network)))
        WiFiDeviceCancelEAP(dm->device.get(), network, 1);
    return dm->autoJoinState;
}

void __WiFiDeviceManagerAutoAssociate(WiFiDeviceManager* dm, int32_t freshTrigger) {
    if (!dm) return;
    auto notify = [dm](const char* status, WiFiNetwork* network = nullptr) {
        __WiFiDeviceManagerPostAutoJoinNotification(dm, status, network);
    };
    auto cancel = [&](const char* line, const char* status) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s\n", line);
        if (status) notify(status);
    };
    emptyArray(dm->askToJoinScanResults.get());
    notify("kWiFiAutoJoinStatusBegan");
    if (!dm->autoJoinEnabled)
        return cancel("Auto association attempt canceled because auto join is disabled.", "autoJoinNotEnabled");
    const bool userAutoJoin = dm->userAutoJoinState != 0;
    if (!userAutoJoin) {
        if (!dm->inCriticalPhase)
            return cancel("Auto association attempt canceled because user auto join is disabled.",
                          "autoJoinNotEnabled");
        WiFiLoggingPrint(kWiFiLogNotice,
                         "User auto join preference bypassed because device is in fast-link setup phase/dashlink\n");
    }
    if (dm->power != 1)
        return cancel("Auto association attempt canceled because device is not powered.", "autoJoinNotEnabled");
    if (dm->disassociationDisabled)
        return cancel("Auto association attempt canceled because WiFi tethering is enabled.", "autoJoinNotPermitted");
    if (dm->wifiDirectState)
        return cancel("Auto association attempt canceled because WiFi Direct Mode is enabled.", "autoJoinNotPermitted");
    if (dm->autoJoinState != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "Auto association attempt canceled because auto join state is %s.\n",
                         WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState));
        if (dm->autoJoinState == kWiFiAutoJoinStateScanning2Ghz) {
            WiFiLoggingPrint(kWiFiLogNotice, "Setting forced Allband scan flag\n");
            dm->forceFullScan = true;
        }
        return;
    }
    if (dm->thqEnabled || dm->thqStartPending || dm->thqWifiClients + dm->thqBtClients) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "Auto association attempt canceled because THQ is enabled. THQ client count: wifi=%d bt=%d\n",
                         int(dm->thqWifiClients), int(dm->thqBtClients));
        return notify("autoJoinNotPermitted");
    }
    if (dm->bluetoothState == 102 && (dm->bluetoothFlags & 1))
        return cancel("Auto association attempt canceled because BT SCO is enabled", "autoJoinNotPermitted");
    auto* device = dm->device.get();
    if (WiFiDeviceIsRssiGatingCapable(device) && dm->dualPowerCellularTxStarted)
        return cancel("Auto association attempt canceled because Cellular is active.", "autoJoinNotPermitted");
    if (__WiFiDeviceManagerIsHostingPairlaneSession(dm))
        return cancel("Auto association attempt canceled because hosted Pairlane session is active",
                      "autoJoinNotPermitted");
    if (__WiFiDeviceManagerIsAutoJoinDeferred(dm))
        return cancel("Auto-join deferral is active, will not continue auto-join", "autoJoinNotPermitted");
    if (auto current =
            Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, WiFiDeviceManagerGetInterfaceName(dm)))) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Already connected to %@.\n", __func__, WiFiNetworkGetSSID(current.get()));
        return notify("autoJoinAlreadyAssoicated", current.get());
    }
    if (dm->thermalIndex == 0) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "Auto association attempt canceled because thermal index (%d) is below disabled threshold (%d).\n",
                         dm->thermalIndex, 0);
        return notify("autoJoinNotPermitted");
    }
    if (!__WiFiDeviceManagerAutoJoinAdmitted(dm)) return;
    __WiFiDeviceManagerBGScanUnblacklistNetworkOnExpiry(dm);
    filterNetworks(dm);
    if (!userAutoJoin)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: preventing ATJ prompt, user disabled auto join\n", __func__);
    if (dm->suitableBroadcastNetworks->empty() && dm->suitableDirectedNetworks->empty() &&
        dm->hs20EnabledAccounts->empty() && userAutoJoin && (dm->joinMode == 0 || dm->oneShotAskToJoin)) {
        WiFiLoggingPrint(kWiFiLogNotice, "No desired known networks and ATJ is enabled, dispatch ATJ\n");
        // Without a prompt the attempt stays where it was: nothing known is
        // in range, so the next trigger starts the next attempt.
        dm->autoJoinState = __WiFiDeviceManagerDispatchNotification(dm, 0, nullptr);
        WiFiDeviceManagerSetOneShotAskToJoin(dm, false);
        // A shown prompt has posted "autoJoinWaiting" already; it goes out once.
        if (dm->autoJoinState != kWiFiAutoJoinWaitingForUserInput) notify("autoJoinWaiting");
        return;
    }
    if (dm->multiStageAutoJoin && freshTrigger && WiFiDeviceIsMultiStageScanCapable(device))
        dm->mStageAutoJoinAttempts = 0;
    if (__WiFiDeviceManagerIsScanThrottleLimitExceeded(dm)) {
        dm->autoJoinState = __WiFiDeviceManagerScheduleNextRetry(dm);
        if (dm->quickRetry > 0) --dm->quickRetry;
        return;
    }
    __WiFiDeviceManagerStateMachineRun(dm);
}
