// Moves to a better known network at the current location while associated,
// at moments when the user will not notice (a call or playback ended, the
// user stopped interacting, a roam, a real-time peer link ended, the home
// network's time came), and the home network's disabling and invalidation.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

using K = WiFiDeviceManagerCallbackKind;

// The comparison is strict, so a move of exactly 30 metres does not count.
constexpr double kSignificantMoveMetres = 30;
// In seconds; an older fix is treated as no valid location.
constexpr double kLocationMaxAge = 60;
constexpr int32_t kTransitionErrorNoLocation = 12;
constexpr int32_t kTriggerNetworkOfInterest = 6;


void recordError(WiFiDeviceManager* dm, int32_t code) {
    WiFiMetricsManagerRecordNetworkTransitionError(dm, WiFiDeviceManagerGetInterfaceName(dm), code);
}

// Picks the network to move to, or null. Normally it takes the best ranked entry that is known and
// not moving; when the home network is preferred it sorts known and ranked networks together by
// interest. The pointer is borrowed from the manager's lists, so it must not be released or kept
// past a change to them.
WiFiNetwork* chooseTarget(WiFiDeviceManager* dm, const char* fn) {
    auto* store = dm->networkStore;
    if (!dm->preferAutoJoinHomeNetwork) {
        if (!dm->scoreSortedNetworks || dm->scoreSortedNetworks->empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no rank sorted networks and not preferAutoJoinHomeNetwork\n", fn);
            return nullptr;
        }
        for (const auto& item : *dm->scoreSortedNetworks) {
            auto* network = dynamic_cast<WiFiNetwork*>(item.get());
            if (!network) continue;
            // A moving network's score says little about this place, so the next ranked one is
            // tried. Without a store the test is skipped.
            if (store && store->isMovingNetwork(network)) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: top network <%@> is a moving network\n", fn,
                                 WiFiNetworkGetSSID(network));
                continue;
            }
            // Returns the member of the known list and not the ranked object, so the caller works
            // on the manager's own entry. A ranked network that is no longer known is passed over.
            if (auto* known = __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), network)) return known;
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: top network <%@> does not exist in known networks list, onto the next one \n", fn,
                             WiFiNetworkGetSSID(network));
        }
        return nullptr;
    }
    std::vector<WiFiNetwork*> all;
    for (auto* list : {dm->broadcastNetworks.get(), dm->scoreSortedNetworks.get()})
        if (list)
            for (const auto& item : *list)
                if (auto* n = dynamic_cast<WiFiNetwork*>(item.get())) all.push_back(n);
    // Stable, so among equals the known networks stay ahead of the ranked ones, as they were added
    // first. A network in both lists appears twice, which does not matter since just the front is
    // used.
    std::stable_sort(all.begin(), all.end(), [](const WiFiNetwork* a, const WiFiNetwork* b) {
        return WiFiNetworkCompareNetworksOfInterest(a, b, nullptr) < 0;
    });
    // Built for the log line alone; the choice is made from the vector.
    auto sorted = prim::Array::make();
    for (auto* n : all) sorted->append(Ref<WiFiNetwork>::retain(n));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: NOI home-state sorted networks %@\n", fn, sorted.get());
    return all.empty() ? nullptr : all.front();
}

} // namespace

// A missing location gives 0, which the caller's threshold reads as "has not moved".
double __WiFiDeviceManagerDistanceBetween(const WiFiLocation* a, const WiFiLocation* b) {
    if (!a || !b) return 0;
    return WiFiLocationGetDistanceFromLocation(a, b);
}

// Checks that the moment suits, refreshes the ranking if the place or the access point changed,
// then moves to the chosen network. The trigger is recorded first, so attempts that are turned
// away are counted too.
void __WiFiDeviceManagerAttemptNetworkTransition(WiFiDeviceManager* dm, int32_t trigger) {
    const char* fn = "__WiFiDeviceManagerAttemptNetworkTransition";
    if (!dm) return;
    WiFiMetricsManagerRecordNetworkTransitionTrigger(dm, WiFiDeviceManagerGetInterfaceName(dm), trigger);
    if (trigger == kTriggerNetworkOfInterest) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s trigger is kWiFiMetricsNetworkTransitionNetworkOfInterest, reset last transtion scan time + "
                         "time since linkup so we attempt transtion regardles of last attempt time\n",
                         fn);
        // This trigger bypasses the suitability test below. Clearing the times and the attempt
        // count also keeps earlier attempts from holding back this one.
        dm->linkUpTime = 0;
        dm->lastTransitionScanTime = 0;
        dm->transitionAttempts = 0;
    } else if (!__WiFiDeviceManagerIsStateSuitableForNetworkTransition(dm)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not now...\n", fn);
        return;
    }

    auto location = Ref<WiFiLocation>::adopt(__WiFiDeviceManagerCopyLeechedLocation(dm));
    bool valid = false;
    if (location) {
        WiFiLocationManager::logLocationAddPrefixString(location.get(), fn);
        valid = WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(location.get(), kLocationMaxAge, true);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: isLocValid %d\n", fn, int(valid));
    }

    bool recompute = false;
    // Three outcomes follow. A valid location after a significant move or a roam, or with no
    // earlier location, asks for a new ranking. An earlier location without a valid one now goes
    // on with the old ranking. Neither location ends the attempt, unless the home network is
    // preferred.
    if (dm->lastTransitionLocation) {
        if (valid) {
            if (__WiFiDeviceManagerDistanceBetween(dm->lastTransitionLocation.get(), location.get()) >
                kSignificantMoveMetres) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: moved significantly since the last location\n", fn);
                recompute = true;
            } else if (dm->transitionAttempts == -1) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: roamed since the last attempt\n", fn);
                dm->transitionAttempts = 0;
                recompute = true;
            }
        }
    } else if (valid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: did not try location based logic last time we auto joined\n", fn);
        recompute = true;
    } else if (dm->preferAutoJoinHomeNetwork) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: did not try location based logic last time we auto joined and don't have a valid "
                         "location. Will attempt transition anyways as preferAutoJoinHomeNetwork\n",
                         fn);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: did not try location based logic last time and don't have valid location to try now\n",
                         fn);
        recordError(dm, kTransitionErrorNoLocation);
        return;
    }

    if (recompute) {
        const auto start = std::chrono::steady_clock::now();
        // Without a network store this is null, which also empties the ranking saved below, and
        // the choice then fails unless the home network is preferred.
        auto ranked = dm->networkStore ? Ref<prim::Array>::adopt(
                                             dm->networkStore->copyScoreSortedNetworksAvailableAtLocation(location.get()))
                                       : nullptr;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        WiFiLoggingPrint(kWiFiLogNotice, "%s: score sorted networks %@ (%lld ms)\n", fn, ranked.get(),
                         static_cast<long long>(ms));
        // Stored together with the ranking it belongs to, so distance is measured from where the
        // ranking was made. Small moves add up: two of 20 metres in one direction give 40, over
        // the limit of 30, though neither alone would be.
        dm->lastTransitionLocation = location;
        dm->scoreSortedNetworks = ranked;
    }

    if (auto* target = chooseTarget(dm, fn))
        __WiFiDeviceManagerTransitionToNetwork(dm, target);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no top network found\n", fn);
}

// Entry point for the home network's time. Having no current network does not stop it here; a
// current network with a forced fix does.
void WiFiDeviceManagerAttemptHomeNetworkTransition(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null manager\n", __func__);
        return;
    }
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, WiFiDeviceManagerGetInterfaceName(dm)));
    if (current && WiFiNetworkGetForcedHomeFix(current.get()) == 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Current network is a Forced Fix network. No need for transition\n",
                         __func__);
        return;
    }
    // Clients are told before the attempt, so the notice goes out even if no target is found.
    __WiFiDeviceManagerNotify<K::HomeNetworkTransition>(dm);
    __WiFiDeviceManagerAttemptNetworkTransition(dm, kTriggerNetworkOfInterest);
}

// Applies to home networks in both the broadcast and the directed list. Only the value 1
// invalidates; any other value, including other nonzero ones, disables.
void WiFiDeviceManagerDisableHomeNetwork(WiFiDeviceManager* dm, uint8_t invalidate) {
    if (!dm) return;
    const char* action = invalidate == 1 ? "Invalidating" : "Disabling";
    struct List {
        prim::Array* networks;
        const char* line;
    };
    for (const List list : {List{dm->broadcastNetworks.get(), "%s %s home NOI for broadcast network '%@'\n"},
                            List{dm->directedNetworks.get(), "%s:%s home NOI for directed network '%@'\n"}}) {
        if (!list.networks) continue;
        for (const auto& item : *list.networks) {
            auto* network = dynamic_cast<WiFiNetwork*>(item.get());
            // Type 1 is what this function treats as home. Invalidating changes the type to 2, so
            // a repeated call skips that network, while a disabled one keeps its type and is
            // matched again.
            if (!network || WiFiNetworkGetNetworkOfInterestType(network) != 1) continue;
            WiFiLoggingPrint(kWiFiLogNotice, list.line, "WiFiDeviceManagerDisableHomeNetwork", action,
                             WiFiNetworkGetSSID(network));
            __WiFiDeviceManagerDisableHomeNetworkHelper(dm, network, invalidate);
        }
    }
}

void __WiFiDeviceManagerDisableHomeNetworkHelper(WiFiDeviceManager* dm, WiFiNetwork* network, uint8_t invalidate) {
    const char* fn = __func__;
    if (!dm || !network) return;
    if (invalidate == 1) {
        WiFiNetworkSetNetworkOfInterestType(network, 2);
    } else {
        // Without an interest manager there is no date, and the network is disabled with a null
        // one.
        auto until = Ref<prim::Date>::adopt(dm->noiManager ? dm->noiManager->copyHomeNetworkTransitionDate() : nullptr);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Disabling NOI home network '%@' until %@\n", fn,
                         WiFiNetworkGetSSID(network), until.get());
        WiFiNetworkSetDisabledUntilDate(network, until.get());
        WiFiNetworkSetEnabled(network, false);
    }
    // With nobody listening, the copy and the deferred work are spared; the change to the network
    // has already been made.
    if (!WiFiDeviceManagerGetCallback<K::NetworkChanged>(dm)) return;
    // Copied after the change, so the later notice reports the type as it is now, whatever happens
    // to the network before the work runs.
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network));
    // The closure holds its own reference to the manager and to the copy, since it runs after this
    // function has returned and the locals are gone.
    __WiFiDeviceManagerPerformLater(dm, [self = Ref<WiFiDeviceManager>::retain(dm), copy] {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Updating NOI home-state key for '%@' to %d\n",
                         "__WiFiDeviceManagerDisableHomeNetworkHelper", WiFiNetworkGetSSID(copy.get()),
                         WiFiNetworkGetNetworkOfInterestType(copy.get()));
        __WiFiDeviceManagerNotify<K::NetworkChanged>(self.get(), copy.get());
    });
}

// Returns the latest location already held by the location manager, or null without a manager or
// authorization. The caller adopts the result, and must judge its age and accuracy itself, as
// nothing is checked here.
WiFiLocation* __WiFiDeviceManagerCopyLeechedLocation(WiFiDeviceManager* dm) {
    if (!dm || !dm->locationManager) return nullptr;
    if (!dm->locationManager->isAuthorized()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not authorized to use location\n", __func__);
        return nullptr;
    }
    return dm->locationManager->latestLocation();
}
