// Where the device is, as auto-join and roaming use it: the access-point
// environment of the joined network (one BSS, a dual-band access point or
// several), from which the driver's roam profile is chosen, and whether
// known higher-band networks are geotagged near the current location
// (when none are, an attempt may scan 2.4 GHz only to save power), the
// wake background-scan list test, and the location-of-interest type a
// newly joined network is tagged with.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "wifi/daemon/context/wifi_loi_manager.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_location.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// Two checks steer roaming and scanning, and two smaller helpers serve wake scans and place
// tagging. The environment check counts a network's known access points per band, drops expired
// ones from the network's list as a side effect, and weighs the counts against time in use. The
// geotag check fills the metrics shared through the device manager and answers true when it can't
// tell. The place query answers later, through a callback that finishes on the main queue.
constexpr int32_t kLearningPeriod = 259200; // seconds of use before an environment is trusted
// In seconds, this is 30 days; the learning period above is 3 days.
constexpr int32_t kExpiryPeriod = 2592000;  // an access point unseen this long is forgotten
constexpr double kLocationMaximumAge = 120; // seconds

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// A null string becomes empty text. The lambda takes an unsigned char because std::tolower is
// undefined for negative values, which a plain char above 127 can have.
std::string lower(const prim::String* s) {
    std::string text = s ? s->value() : std::string();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

// Classifies in two steps: the counts alone can prove several access points, while the smaller
// environments also need enough time in use. Null arguments, a missing list and undecided counts
// all give the learning type.
int32_t __WiFiDeviceManagerEvaluateAPEnvironment(WiFiDeviceManager* dm, WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerEvaluateAPEnvironment";
    if (!dm || !network) return kWiFiAPEnvironmentLearning;
    int32_t learning = kLearningPeriod, expiry = kExpiryPeriod;
    if (dm->roamTestEnabled) {
        // A nonzero forced type returns before the known list is read, so nothing expires in that
        // mode.
        if (dm->roamTestEnvType) {
            WiFiLoggingPrint(kWiFiLogNotice, "Roam test mode enabled. AP Environment is forced to type %d\n",
                             dm->roamTestEnvType);
            return dm->roamTestEnvType;
        }
        // The learning period is taken even when it is 0, which lets the usage test pass at once;
        // an expiry of 0 falls back to the default instead.
        learning = dm->roamTestLearningPeriod;
        expiry = dm->roamTestExpiryPeriod ? dm->roamTestExpiryPeriod : kExpiryPeriod;
    }
    auto* ssid = WiFiNetworkGetSSID(network);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Getting AP environment for %@. Learning period %d secs Expiry period %d secs\n",
                     fn, ssid, learning, expiry);
    auto* current = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network, "BSSID"));
    auto* known = WiFiNetworkGetKnownBssList(network);
    if (!known) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no known BSS for this network. Learning environment.\n", fn);
        return kWiFiAPEnvironmentLearning;
    }
    const double t = now();
    // Expired entries are gathered here and removed after the loop, so the list isn't changed
    // while it is being walked.
    auto stale = prim::Array::make();
    int band24 = 0, band5 = 0, total = 0;
    for (const auto& item : *known) {
        auto entry = prim::cast<prim::Dictionary>(item);
        auto roamed = entry ? prim::cast<prim::Date>(entry->get("lastRoamed")) : nullptr;
        auto bssid = entry ? prim::cast<prim::String>(entry->get("BSSID")) : nullptr;
        // An entry without a date or a BSSID is neither counted nor expired.
        if (!roamed || !bssid) continue;
        // The BSSID in use is exempt however old its date, and letter case is ignored in the
        // comparison. When the network has no current BSSID, nothing expires. An entry exactly
        // `expiry` seconds old is kept.
        if (current && lower(bssid.get()) != lower(current) && t - roamed->secondsSinceReferenceDate() > expiry) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: BSSID %@ has not been seen for more than %d secs.\n", fn, bssid.get(),
                             expiry);
            stale->append(bssid);
            continue;
        }
        const auto channel = entry->getInt("CHANNEL");
        if (!channel || *channel == 0) continue;
        // Channels outside 1 to 200 still count in the total but in neither band, so the total can
        // exceed the sum of the two.
        ++total;
        if (*channel >= 1 && *channel <= 14) ++band24;
        else if (*channel >= 15 && *channel <= 200) ++band5;
    }
    int32_t type = kWiFiAPEnvironmentLearning;
    bool learningReturn = false;
    // No learning time is needed here. Channels 1 and 6 give two on 2.4 GHz and qualify; 6 and 36
    // give one per band and a total of 2, and go on to the usage test.
    if (band24 > 1 || band5 > 1 || total > 2) {
        type = kWiFiAPEnvironmentMultiAP;
    } else {
        // The stored usage is topped up with the time since the last association: 200000 stored
        // plus 60000 since then makes 260000, which passes the default 259200. Without a date only
        // the stored part counts.
        double usage = WiFiNetworkGetNetworkUsage(network);
        if (auto* last = WiFiNetworkGetLastAssociationDate(network))
            usage += t - last->secondsSinceReferenceDate();
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get last association date for %@.\n", fn, ssid);
        if (usage < learning) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: network usage requirement has not been met (%f < %d). Returning learning environment.\n",
                             fn, usage, learning);
            // Only keeps the result line below from being logged as well; the type is already
            // learning.
            learningReturn = true;
        } else if (total == 1) {
            // A total of 0, or of 2 without one in each band, matches neither case and stays
            // learning.
            type = kWiFiAPEnvironmentSingleBSS;
        } else if (band24 == 1 && band5 == 1) {
            type = kWiFiAPEnvironmentDualBand;
        }
    }
    if (!learningReturn)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: AP environment is %d for %@(%@)\n", fn, type, ssid, current);
    if (!stale->empty()) WiFiNetworkRemoveBssFromKnownList(network, stale.get());
    return type;
}

// True means a higher-band network may be near, so every failure answers true and 2.4 GHz alone is
// not chosen on missing data. `considered` becomes true only when the answer rests on the store's
// networks or on the debug switch.
bool __WiFiDeviceManagerIsGeotagged5GhzNetworkPresent(WiFiDeviceManager* dm, bool* considered) {
    const char* fn = "__WiFiDeviceManagerIsGeotagged5GhzNetworkPresent";
    auto error = [](const char* format, auto... args) { WiFiLoggingPrintWithSystemLog(kWiFiLogError, format, args...); };
    if (!dm) return error("%s: Manager is NULL!\n", fn), true;
    if (!considered) return error("%s:LeechLocation field is NULL!\n", fn), true;
    auto& metrics = dm->aj.metrics;
    if (dm->ignoreGeotagsFor5GhzScan) {
        *considered = true;
        error("%s:Debug mode to not consider geotagged results is enabled!\n", fn);
        metrics.leechedLocationAgeMs = 0;
        return false;
    }
    // These index `metrics.expected` and must keep the order documented at that field.
    enum { kVisible, kHidden, kHotspot20, kHotspot };
    // Cleared before the location checks, so an early return below can't leave counts from a
    // previous check.
    std::fill(std::begin(metrics.expected), std::end(metrics.expected), 0);
    *considered = false;
    auto location = Ref<WiFiLocation>::adopt(__WiFiDeviceManagerCopyLeechedLocation(dm));
    // Without a location the last age means nothing any more.
    if (!location) return metrics.leechedLocationAgeMs = 0, error("%s: Location is NULL!\n", fn), true;
    if (!location->timestamp()) {
        metrics.leechedLocationAgeMs = 0;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: location timestamp is nil\n", fn);
        return true;
    }
    const double age = now() - location->timestamp()->secondsSinceReferenceDate();
    // Raised to at least 1 ms because 0 is recorded for no usable location or no network found; an
    // age of 0.0004 s gives 0.4 and is stored as 1.
    const double ageMs = age * 1000 < 1 ? 1 : age * 1000;
    // Exactly 120 seconds is already too old. The age is still recorded, unlike when the location
    // or its timestamp is missing.
    if (age >= kLocationMaximumAge) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: location is older than 120 secs\n", fn);
        metrics.leechedLocationAgeMs = ageMs;
        return true;
    }
    prim::Array* found = nullptr;
    if (!dm->networkStore || !dm->networkStore->copyHigherBandNetworksAvailableAtLocation(location.get(), &found)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed in copying high band networks!\n", fn);
        metrics.leechedLocationAgeMs = ageMs;
        return true;
    }
    // True with no array: the store knows of no 5 GHz network here.
    auto networks = found ? Ref<prim::Array>::adopt(found) : prim::Array::make();
    *considered = true;
    bool present = false;
    for (const auto& item : *networks) {
        auto* n = dynamic_cast<WiFiNetwork*>(item.get());
        if (!n) {
            error("Network NULL from network store!\n");
            continue;
        }
        // The store's object serves only for the lookup; the tests below read the known member,
        // searched for among broadcast networks first, then directed ones.
        auto* known = __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), n);
        if (!known) known = __WiFiDeviceManagerSetMemberOf(dm->directedNetworks.get(), n);
        if (!known) {
            // A stored network outside both known sets still counts as visible and makes the
            // answer true.
            ++metrics.expected[kVisible];
            error("Considering %@ network from store not in known list!\n", WiFiNetworkGetSSID(n));
            present = true;
        } else if (WiFiNetworkIsHotspot20(known)) {
            // Hotspots of either kind are counted but don't make the answer true. Since the first
            // matching test wins, a network that passes several is counted once.
            ++metrics.expected[kHotspot20];
            error("In proximity of Geotagged hotspot20 %@ - Ignoring!\n", WiFiNetworkGetSSID(known));
        } else if (WiFiNetworkIsLikelyHotspot(known)) {
            ++metrics.expected[kHotspot];
            error("In proximity of Geotagged hotspot %@ - Ignoring!\n", WiFiNetworkGetSSID(known));
        } else if (WiFiNetworkSupportsDashlink(known)) {
            // This kind and the personal hotspot below are passed over without a count.
            error("In proximity of Geotagged dashlink nw %@ - Ignoring!\n", WiFiNetworkGetSSID(known));
        } else if (WiFiNetworkIsCorvexPersonalHotspot(known)) {
            error("In proximity of Geotagged PH %@ - Ignoring!\n", WiFiNetworkGetSSID(known));
        } else {
            ++metrics.expected[WiFiNetworkIsHidden(known) ? kHidden : kVisible];
            error("In proximity of Geotagged Network %@\n", WiFiNetworkGetSSID(known));
            present = true;
        }
    }
    // The age is kept only for a positive answer; ignored networks alone leave 0.
    metrics.leechedLocationAgeMs = present ? ageMs : 0;
    return present;
}

bool __WiFiDeviceManagerIsNetworkInWakeScanList(WiFiDeviceManager* dm, const WiFiNetwork* network) {
    if (!dm || !network) return false;
    // Only a device that wakes for background-scan results acts on the list.
    const bool wakes = WiFiDeviceManagerIsWoWEnabled(dm) || WiFiDeviceIsLowPowerAssocModeEnabled(dm->device.get());
    return wakes && __WiFiDeviceManagerSetContainsNetwork(dm->backgroundScanNetworks.get(), network);
}

// Returns before the answer is known, so a caller can't rely on the type being set afterwards.
void __WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation(WiFiDeviceManager* dm, WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation";
    if (!dm) return WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager is null\n", fn);
    if (!network) return WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: network is null\n", fn);
    // The answer comes on the service's queue; the network's property is
    // written on the main queue, which owns it until the block ends.
    WiFiLOIManager* loi = WiFiLOIManager::sharedWiFiLOIManager();
    if (!loi) return WiFiLoggingPrint(kWiFiLogError, "%s: no locations-of-interest manager\n", fn);
    loi->asyncQueryLOITypeAtLatestLocationWithCompletion(
        [network = Ref<WiFiNetwork>::retain(network), fn](int32_t type) {
            dispatch::Queue::main()->async([network, type, fn] {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: LOI Type for '%@' = %d\n", fn, WiFiNetworkGetSSID(network.get()),
                                 type);
                // A type of 0 leaves any type set earlier in place.
                if (type) WiFiNetworkSetLOIType(network.get(), type);
            });
        });
}
