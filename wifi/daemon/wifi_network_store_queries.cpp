// WiFiNetworkStoreController: questions about places, answered from the
// geotags. Every query reads only, on the child context's queue, and hands
// back values or new network records, never store objects.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

#include "wifi/daemon/wifi_location.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_controller.h"
#include "wifi/daemon/wifi_network_store_model.h"

using tessel::prim::Array;
using tessel::prim::Date;
using tessel::prim::Dictionary;
using tessel::prim::Number;
using tessel::prim::Ref;
using tessel::prim::Set;
using tessel::prim::String;

namespace {

// The limit is inclusive, so a geotag exactly 160 m away still counts. The higher-band query does
// not use it and picks one of the three radii below by the age of the location.
constexpr double kNearRadius = 160; // metres
// The older the location, the wider the circle around it: an age of 10 s searches 160 m, 45 s
// searches 300 m and 90 s searches 500 m.
constexpr double kFreshRadius = 160, kRecentRadius = 300, kOlderRadius = 500;
// Each age is an exclusive upper bound: exactly 30 s already takes the 300 m radius, exactly 60 s
// the 500 m one, and from 120 s on no search is made.
constexpr double kFreshAge = 30, kRecentAge = 60, kOldestAge = 120; // seconds

// Relationship names on a root network, looked up as strings, so they have to match the object
// model letter for letter. A geotag points the other way through lowerBandNetwork and
// higherBandNetwork.
constexpr const char* kLowerBand = "lowerBandGeoTags";
constexpr const char* kHigherBand = "higherBandGeoTags";

// Truncated toward zero, saturating: no location reads as INT32_MAX.
int32_t wholeMetres(double metres) {
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it, so it is sorted out first.
    if (std::isnan(metres)) return 0;
    // Casting a double outside the int32_t range is undefined behaviour, hence the clamping before
    // the cast. 3e9 gives 2147483647, while 159.9 passes through and becomes 159.
    if (metres >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (metres <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(metres);
}

// A missing value leaves its key out instead of storing a null. The value is borrowed from the
// store object, so the dictionary is given a reference of its own.
void setIfPresent(Dictionary* d, const char* key, tessel::prim::Value* value) {
    if (value) d->set(key, Ref<tessel::prim::Value>::retain(value));
}

// The four values a geotag is made of; a tag saved without a BSSID or time
// has no such key.
Ref<Dictionary> geoTagValues(GndManagedObject* tag) {
    auto d = Dictionary::make();
    setIfPresent(d.get(), "bssid", tag->stringValue("bssid"));
    setIfPresent(d.get(), "date", tag->dateValue("date"));
    // The coordinates are set unconditionally, unlike the two values above, so a reader can count
    // on both keys being there.
    d->set("latitude", tag->doubleValue("latitude"));
    d->set("longitude", tag->doubleValue("longitude"));
    return d;
}

// A network record per root network, in the given order.
Array* createNetworkRecords(const char* work, const std::vector<GndManagedObject*>& roots) {
    auto result = Array::make(roots.size());
    for (GndManagedObject* root : roots) {
        // The create call hands over a reference, so it is adopted; retaining it here would leak
        // one record per network.
        auto record = Ref<WiFiNetwork>::adopt(Network::createEquivalentWiFiNetwork(root));
        // A root network that yields no record is passed over, so the array can be shorter than
        // the list of roots, and even empty, but it is not null.
        if (!record) continue;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: created network %@\n", work, record.get());
        result->append(record);
    }
    // Ownership of the array passes to the caller, who has to release it.
    return result.detach();
}

// A set that remembers insertion order: the vector keeps the networks as they were found, the hash
// set answers membership quickly. The pointers are not retained, so a Found must be used up inside
// the queue block that filled it.
struct Found {
    std::vector<GndManagedObject*> order;
    std::unordered_set<GndManagedObject*> members;
    // A null root counts as not found, so a geotag's missing owner can be passed without a check.
    bool has(GndManagedObject* root) const { return root && members.count(root); }
    void add(GndManagedObject* root) {
        // The insert reports false for a network already present, which keeps the vector free of
        // duplicates when several geotags share an owner.
        if (members.insert(root).second) order.push_back(root);
    }
};

// The root networks with a geotag within `radius` of the location, at most
// `limit` of them: the walk ends once every root network was found. A tag
// counts for its higher-band owner when it has one, else its lower-band one.
Found networksNear(const char* work, GndManagedObjectContext* moc, const WiFiLocation* location, double radius,
                   uint64_t limit, bool higherBandOnly, bool logOwnerless, bool* noGeoTags) {
    Found found;
    auto tags = GeoTag::getAllGeoTagsFromMOC(moc);
    *noGeoTags = !tags || tags->empty();
    // A failed fetch and an empty one are treated alike: the flag is set and the empty result
    // returned.
    if (*noGeoTags) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no geotags\n", work);
        return found;
    }
    for (GndManagedObject* tag : *tags) {
        // The test comes before the tag is examined. With 2 root networks and 500 geotags, the
        // walk stops at the tag after the one that produced the second network.
        if (found.order.size() >= limit) break;
        GndManagedObject* higher = tag->toOne("higherBandNetwork");
        // When only the higher band is wanted, the lower owner is left null, so a tag with nothing
        // but a lower-band owner falls into the ownerless case below and is skipped.
        GndManagedObject* lower = higherBandOnly ? nullptr : tag->toOne("lowerBandNetwork");
        // One geotag in range is enough for a network, so tags whose owner is already listed are
        // dropped before the distance is computed.
        if (found.has(higher) || found.has(lower)) continue;
        if (!higher && !lower) {
            if (logOwnerless) WiFiLoggingPrint(kWiFiLogNotice, "%s: both higher and lower band networks are null.\n", work);
            continue;
        }
        // The radius is inclusive. At least one owner is set at this point, so the pointer that is
        // added cannot be null.
        if (GeoTag::getDistanceFromLocation(tag, location) <= radius) found.add(higher ? higher : lower);
    }
    if (found.order.empty()) WiFiLoggingPrint(kWiFiLogNotice, "%s: no networks found\n", work);
    return found;
}

// Better first: a score before none, the higher total, then the higher
// security flags, then the later latest geotag.
struct ScoreOrder {
    // The caller's name for the log lines; the comparator keeps no other state, so copies made by
    // the sort behave alike.
    const char* work;
    // Equal networks give false in both directions, as the standard sort requires of its
    // comparator.
    bool operator()(GndManagedObject* a, GndManagedObject* b) const { return compare(a, b) < 0; }
    int compare(GndManagedObject* a, GndManagedObject* b) const {
        GndManagedObject *sa = a->toOne("score"), *sb = b->toOne("score");
        // Two networks without a score compare equal at once; their security flags and dates are
        // not consulted, and the stable sort leaves them in the order found.
        if (!sa || !sb) return sa ? -1 : sb ? 1 : 0;
        // Each later criterion is read only on a tie. Totals of 7 and 5 decide immediately; totals
        // of 7 and 7 go on to the flags, and equal flags go on to the dates.
        const int64_t ta = Score::getTotalScore(sa), tb = Score::getTotalScore(sb);
        if (ta != tb) return ta > tb ? -1 : 1;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: using security type as tie breaker\n", work);
        // The flags are compared as plain numbers, so the larger value wins whatever the
        // individual bits are.
        const int64_t fa = a->int64Value("authFlag"), fb = b->int64Value("authFlag");
        if (fa != fb) return fa > fb ? -1 : 1;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: using last joined date as tie breaker\n", work);
        Ref<Date> da = RootNetwork::getLatestGeoTagDate(a), db = RootNetwork::getLatestGeoTagDate(b);
        // A network without a dated geotag gets minus infinity and so sorts behind any dated one.
        // Two such networks compare equal, because the values are compared and not subtracted.
        const double ya = da ? da->secondsSinceReferenceDate() : -std::numeric_limits<double>::infinity();
        const double yb = db ? db->secondsSinceReferenceDate() : -std::numeric_limits<double>::infinity();
        if (ya != yb) return ya > yb ? -1 : 1;
        return 0;
    }
};

} // namespace

// ---- geotags of one network -------------------------------------------------------

Array* WiFiNetworkStoreController::copyGeoTagsOfNetwork(const char* work, WiFiNetwork* network,
                                                        const std::function<void(Array*, GndManagedObject*, bool)>& add) {
    // Stays null when the network has no root network or no geotags, so a caller cannot tell these
    // two cases apart except in the log.
    Array* result = nullptr;
    // The call blocks until the block has run, which is why locals and the caller's borrowed
    // arguments can be captured by reference.
    childMOC->performAndWait([&] {
        GndManagedObject* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(network, childMOC.get());
        if (!root) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: did not find any matching root network\n", work);
            return;
        }
        auto lower = root->toMany(kLowerBand), higher = root->toMany(kHigherBand);
        if (lower.empty() && higher.empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: network has no geotags\n", work);
            return;
        }
        auto tags = Array::make(lower.size() + higher.size());
        // Lower-band tags come first, then higher-band ones, and the flag tells the callback which
        // relationship a tag came from. The callback does its own appending and may leave a tag
        // out.
        for (GndManagedObject* tag : lower) add(tags.get(), tag, false);
        for (GndManagedObject* tag : higher) add(tags.get(), tag, true);
        result = tags.detach();
    });
    return result;
}

Array* WiFiNetworkStoreController::copyLocationsForNetwork(WiFiNetwork* network) {
    static const char* const kName = "copyLocationsForNetwork";
    if (!gate(kName)) return nullptr;
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid input\n", kName);
        return nullptr;
    }
    // The band flag is ignored here: locations from both bands end up in one array, lower band
    // first.
    return copyGeoTagsOfNetwork("copyLocationsForNetwork_block_invoke", network, [](Array* out, GndManagedObject* tag, bool) {
        auto location = Ref<WiFiLocation>::adopt(
            WiFiLocationCreate(tag->doubleValue("latitude"), tag->doubleValue("longitude"), 0, nullptr));
        if (!location) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null geo tag loc\n", "copyLocationsForNetwork_block_invoke");
            // Only this tag is left out; the remaining ones are still converted.
            return;
        }
        out->append(location);
    });
}

Array* WiFiNetworkStoreController::copyGeoTagsForNetworkCurrentLocation(WiFiNetwork* network, WiFiLocation* location) {
    static const char* const kName = "copyGeoTagsForNetwork";
    if (!gate(kName)) return nullptr;
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid input\n", kName);
        return nullptr;
    }
    return copyGeoTagsOfNetwork("copyGeoTagsForNetwork_block_invoke", network,
                                [location](Array* out, GndManagedObject* tag, bool higherBand) {
        auto d = Dictionary::make();
        setIfPresent(d.get(), "bssid", tag->stringValue("bssid"));
        // The band is stored as the number 1 or 0, taken from the relationship the tag was reached
        // through and not from the tag itself.
        d->set("is5Ghz", higherBand ? 1 : 0);
        setIfPresent(d.get(), "date", tag->dateValue("date"));
        d->set("latitude", tag->doubleValue("latitude"));
        d->set("longitude", tag->doubleValue("longitude"));
        // Fractions are cut off, so 42.9 m is reported as 42.
        d->set("distance", wholeMetres(GeoTag::getDistanceFromLocation(tag, location)));
        out->append(d);
    });
}

Set* WiFiNetworkStoreController::copyBandGeoTagsForNetwork(const char* name, const char* work, WiFiNetwork* network,
                                                           bool higherBand) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid input\n", name);
        return nullptr;
    }
    if (!gate(name)) return nullptr;
    Set* result = nullptr;
    childMOC->performAndWait([&] {
        // The root network and its tags are store objects, so they are looked up and read inside
        // the block and only copied values leave it.
        GndManagedObject* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(network, childMOC.get());
        if (!root) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: did not find any matching root network\n", work);
            return;
        }
        auto tags = root->toMany(higherBand ? kHigherBand : kLowerBand);
        if (tags.empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no geotags\n", work);
            return;
        }
        // The values go into a set, so callers get no order among the geotags.
        auto values = Set::make();
        for (GndManagedObject* tag : tags) values->add(geoTagValues(tag));
        result = values.detach();
    });
    return result;
}

Set* WiFiNetworkStoreController::copyHigherBandGeoTagsForNetwork(WiFiNetwork* network) {
    return copyBandGeoTagsForNetwork("copyHigherBandGeoTagsForNetwork", "copyHigherBandGeoTagsForNetwork_block_invoke",
                                     network, true);
}

Set* WiFiNetworkStoreController::copyLowerBandGeoTagsForNetwork(WiFiNetwork* network) {
    return copyBandGeoTagsForNetwork("copyLowerBandGeoTagsForNetwork", "copyLowerBandGeoTagsForNetwork_block_invoke",
                                     network, false);
}

// ---- networks near a place --------------------------------------------------------

Array* WiFiNetworkStoreController::copyNetworksNear(const char* name, const char* work, WiFiLocation* location,
                                                    bool scoreSorted) {
    if (!location) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: nil location\n", name);
        return nullptr;
    }
    if (!gate(name)) return nullptr;
    // The count serves twice: zero ends the query early, and otherwise it caps the walk, since
    // there cannot be more distinct owners to find than root networks.
    const uint64_t roots = RootNetwork::getAllRootNetworksCountFromMOC(childMOC.get());
    if (roots == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no root networks\n", name);
        return nullptr;
    }
    Array* result = nullptr;
    childMOC->performAndWait([&] {
        bool noGeoTags = false;
        Found found = networksNear(work, childMOC.get(), location, kNearRadius, roots, false, scoreSorted, &noGeoTags);
        // No match leaves the result null instead of an empty array; networksNear has already
        // logged why.
        if (found.order.empty()) return;
        // Sorting has to happen on the queue, because the comparator reads store objects, and
        // before the records are made, because they are created in list order. Ties keep the order
        // in which the geotags led to them.
        if (scoreSorted) std::stable_sort(found.order.begin(), found.order.end(), ScoreOrder{work});
        result = createNetworkRecords(work, found.order);
    });
    return result;
}

Array* WiFiNetworkStoreController::copyNetworksAvailableAtLocation(WiFiLocation* location) {
    return copyNetworksNear("copyNetworksAvailableAtLocation", "copyNetworksAvailableAtLocation_block_invoke", location,
                            false);
}

Array* WiFiNetworkStoreController::copyScoreSortedNetworksAvailableAtLocation(WiFiLocation* location) {
    return copyNetworksNear("copyScoreSortedNetworksAvailableAtLocation",
                            "copyScoreSortedNetworksAvailableAtLocation_block_invoke", location, true);
}

// The return value says whether the question could be asked, not whether something was found: a
// location that is too old still returns true. An array written to networks belongs to the caller.
bool WiFiNetworkStoreController::copyHigherBandNetworksAvailableAtLocation(WiFiLocation* location, Array** networks) {
    static const char* const kName = "copyHigherBandNetworksAvailableAtLocation";
    static const char* const kWork = "copyHigherBandNetworksAvailableAtLocation_block_invoke";
    if (!networks) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: nil networkArray\n", kName);
        return false;
    }
    if (!location) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: nil location\n", kName);
        return false;
    }
    if (!gate(kName)) return false;
    if (!childMOC) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: nil childMOC\n", kName);
        return false;
    }
    // Without a timestamp there is no age, and so no way to choose a radius.
    if (!location->timestamp()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: location timestamp is nil\n", kName);
        return false;
    }
    // The age is in seconds and turns negative when the timestamp lies ahead of the clock.
    const double age = Date::now()->secondsSinceReferenceDate() - location->timestamp()->secondsSinceReferenceDate();
    const uint64_t roots = RootNetwork::getAllRootNetworksCountFromMOC(childMOC.get());
    if (roots == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no root networks\n", kName);
        return true;
    }
    Array* result = nullptr;
    childMOC->performAndWait([&] {
        if (age >= kOldestAge) {
            // Checked after the geotags are known to exist, as the walk would.
            auto tags = GeoTag::getAllGeoTagsFromMOC(childMOC.get());
            if (!tags || tags->empty()) WiFiLoggingPrint(kWiFiLogNotice, "%s: no geotags\n", kWork);
            else WiFiLoggingPrint(kWiFiLogNotice, "%s: location is older than 120 secs\n", kWork);
            return;
        }
        // A fix from the future counts as fresh.
        const double radius = age < kFreshAge ? kFreshRadius : age < kRecentAge ? kRecentRadius : kOlderRadius;
        bool noGeoTags = false;
        // Ownerless tags are not logged here, because with the lower band ignored every tag that
        // has only a lower-band owner would be reported as one.
        Found found = networksNear(kWork, childMOC.get(), location, radius, roots, true, false, &noGeoTags);
        if (!found.order.empty()) result = createNetworkRecords(kWork, found.order);
    });
    *networks = result;
    return true;
}

bool WiFiNetworkStoreController::is5GNetworkAvailableAtLocation(WiFiLocation* location) {
    static const char* const kName = "is5GNetworkAvailableAtLocation";
    static const char* const kWork = "is5GNetworkAvailableAtLocation_block_invoke";
    if (!location) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: nil location\n", kName);
        return false;
    }
    if (!gate(kName)) return false;
    bool available = false;
    childMOC->performAndWait([&] {
        GndFetchRequest request = GeoTag::copyFetchRequest();
        // The filter leaves only tags with a higher-band owner, so the loop does not have to walk
        // the lower-band ones.
        request.predicate = tessel::objectgraph::Predicate::withFormat("higherBandNetwork != nil", {});
        Ref<tessel::prim::Error> error;
        auto tags = childMOC->executeFetchRequest(request, &error);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: fetch result# %lu, error %@\n", kWork,
                         static_cast<unsigned long>(tags ? tags->size() : 0), error ? error->description() : "(null)");
        // A failed fetch answers false, the same as finding no network.
        if (error || !tags) return;
        for (GndManagedObject* tag : *tags) {
            GndManagedObject* owner = tag->toOne("higherBandNetwork");
            // A network without a score is not known to be moving and is therefore still
            // considered.
            GndManagedObject* score = owner ? owner->toOne("score") : nullptr;
            if (score && score->boolValue("isMoving")) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: ignore moving network %@\n", kWork, owner->stringValue("ssid"));
                continue;
            }
            if (GeoTag::getDistanceFromLocation(tag, location) <= kNearRadius) {
                available = true;
                // This leaves only the block; the method then returns the captured flag. The first
                // match is enough, so the other tags are not measured.
                return;
            }
        }
    });
    return available;
}
