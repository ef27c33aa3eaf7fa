// The network-history store's entities over the object-graph store
// (platform/objectgraph): Network with its sub-entities RootNetwork and
// BlacklistedNetwork, GeoTag and Score. The "MOC" arguments are contexts;
// unless a method says otherwise it runs on that context's queue. Results
// are store objects of that context (valid on its queue only) or values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/objectgraph/objectgraph.h"
#include "platform/primlib/values.h"

struct WiFiNetwork;
struct WiFiLocation;

using GndManagedObject = tessel::objectgraph::ManagedObject;
using GndManagedObjectContext = tessel::objectgraph::ManagedObjectContext;
using GndFetchRequest = tessel::objectgraph::FetchRequest;
using GndObjects = std::optional<std::vector<GndManagedObject*>>;

struct Network {
    // A record with the object's SSID and security bits, "AP_MODE" 2; a Create.
    static WiFiNetwork* createEquivalentWiFiNetwork(GndManagedObject* network);
};

struct RootNetwork {
    static GndFetchRequest copyFetchRequest();
    static GndFetchRequest fetchRequest() { return copyFetchRequest(); }
    // By SSID alone; the first in the store's order.
    static GndManagedObject* getRootNetworkMatchingWiFiNetworkFromMOC(WiFiNetwork* network, GndManagedObjectContext* moc);
    static bool removeRootNetworkMatchingWiFiNetworkFromChildMOC(WiFiNetwork* network, GndManagedObjectContext* moc);
    // A new root network with the record's SSID and flags and a new score.
    static GndManagedObject* generateNewRootNetworkObjectForWiFiNetworkFromMOC(WiFiNetwork* network,
                                                                             GndManagedObjectContext* moc);
    static GndObjects getAllRootNetworksFromMOC(GndManagedObjectContext* moc);
    // From any thread (runs on the context's queue).
    static uint64_t getAllRootNetworksCountFromMOC(GndManagedObjectContext* moc);
    // The latest date over both bands' geotags; null without a dated one.
    static tessel::prim::Ref<tessel::prim::Date> getLatestGeoTagDate(GndManagedObject* rootNetwork);
};

struct BlacklistedNetwork {
    static GndFetchRequest newFetchRequest();
    static GndFetchRequest fetchRequest() { return newFetchRequest(); }
    // From any thread.
    static GndManagedObject* generateNewBlacklistedNetworkObjectFromMOC(GndManagedObjectContext* moc);
    static GndObjects getAllBlacklistedNetworksFromMOC(GndManagedObjectContext* moc);
    static void removeAllBlacklistedNetworksFromMOC(GndManagedObjectContext* moc);
    // By SSID and security flags together.
    static GndManagedObject* getBlacklistedNetworkMatchingWiFiNetworkFromChildMoc(WiFiNetwork* network,
                                                                                GndManagedObjectContext* moc);
    static bool removeBlacklistedNetworkMatchingWiFiNetworkFromChildMOC(WiFiNetwork* network, GndManagedObjectContext* moc);
    // As Network's, with the object's "BSSID".
    static WiFiNetwork* createEquivalentWiFiNetwork(GndManagedObject* network);
};

struct Score {
    static GndFetchRequest copyFetchRequest();
    static GndFetchRequest fetchRequest() { return copyFetchRequest(); }
    // From any thread.
    static GndManagedObject* generateNewScoreObjectFromMOC(GndManagedObjectContext* moc);
    static int64_t getTotalScore(GndManagedObject* score);
    static std::string copyScoreLog(GndManagedObject* score);
    static void updateScoreForSwitch(GndManagedObject* score, bool switchedToThisNetwork);
    // Kept for its callers: no bound is applied, so it answers false.
    static bool checkIncrementForOverflowWithMuliplierMultiplier(int64_t count, int64_t multiplier);
};

struct GeoTag {
    static GndFetchRequest copyFetchRequest();
    static GndFetchRequest fetchRequest() { return copyFetchRequest(); }
    static GndObjects getAllGeoTagsFromMOC(GndManagedObjectContext* moc);
    // Metres; the largest finite double without a location.
    static double getDistanceFromLocation(GndManagedObject* geoTag, const WiFiLocation* location);
    // The latest date among the tags; null without a dated one.
    static tessel::prim::Ref<tessel::prim::Date> getLatestDate(const std::vector<GndManagedObject*>& geoTags);
    static void updateWithLocationBssid(GndManagedObject* geoTag, const WiFiLocation* location,
                                        const tessel::prim::String* bssid);
};
