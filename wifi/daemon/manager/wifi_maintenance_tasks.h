// Geotags of known networks (kept by the network-history store), and the
// daemon's two background chores: dropping geotags not refreshed within the
// retention period, and removing network sets that the network
// configuration keeps for networks that no longer exist. The chores are
// background activities of platform/activityscheduler, registered by the
// shared WiFiMaintenanceTaskManager.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/object.h"

struct WiFiManager;
struct WiFiNetwork;
namespace tessel::prim {
class Array;
class Dictionary;
} // namespace tessel::prim
namespace tessel::netstate {
class Preferences;
}

inline constexpr const char* kWiFiGeoTagsRetentionActivity = "com.corvex.wifimanager.GeoTagsRetentionActivity";
inline constexpr const char* kWiFiOrphanedSetsCleanUpActivity = "com.corvex.wifimanager.OrphanedSetsCleanUpActivity";
// The privacy retention policy: 49 days, checked daily.
inline constexpr double kWiFiGeoTagsRetentionSeconds = 4233600;
inline constexpr unsigned long kWiFiGeoTagsRetentionIntervalMinutes = 1440;

// Copies owned by the caller, or null (also while the store is not loaded).
tessel::prim::Array* WiFiManagerCopyGeoTagsForNetwork(WiFiManager* manager, WiFiNetwork* network);
// Latitude -90 to 90, longitude -180 to 180, both ends allowed.
void WiFiManagerSetGeoTagForNetwork(WiFiManager* manager, WiFiNetwork* network, double latitude, double longitude);
tessel::prim::Array* WiFiManagerCopyNetworksAtLocation(WiFiManager* manager, double latitude, double longitude);
tessel::prim::Dictionary* WiFiManagerCopyScoreForNetwork(WiFiManager* manager, WiFiNetwork* network);
// "latitude", "longitude", "accuracy" and "staleness" of the latest
// location; null without one.
tessel::prim::Dictionary* WiFiManagerCopyLeechedLocation(WiFiManager* manager);

// Drops at once the geotags older than `retentionSeconds` (> 0).
void WiFiManagerRemoveUnusedNetworkGeotags(WiFiManager* manager, double retentionSeconds);
// Replaces the retention activity's schedule (interval > 0 minutes,
// period > 0), and puts the privacy policy's back.
void WiFiManagerScheduleUnusedNetworkGeotagsRemovalTest(WiFiManager* manager, unsigned long intervalMinutes,
                                                        double retentionSeconds);
void WiFiManagerUnScheduleUnusedNetworkGeotagsRemovalTest(WiFiManager* manager);

// One pass of the orphaned-set clean-up. A pass that completes clears
// "IsOrphanedNZSCleanUpRequired" on the manager's run loop; after a failed
// commit or apply it stays set and the next run tries again.
void WiFiManagerRemoveOrphanedNZSNetworkSets(WiFiManager* manager);
// Appends the service identifiers of `set` (a set of the network
// configuration) to `list`.
void __WiFiManagerHelperAddNetworkServicesFromSetToList(tessel::prim::Array* list, const tessel::prim::Dictionary* set);
// Removes the Wi-Fi services of the set `setID` that are not in `exclude`
// from the configuration (from every set that uses them); true when one was
// removed.
bool __WiFiManagerRemoveMatchingServiceForSet(tessel::netstate::Preferences* prefs, std::string_view setID,
                                              const tessel::prim::Array* exclude);

// Registers the geotag retention and orphaned-set activities.
struct WiFiMaintenanceTaskManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    // A weak reference: the manager's finaliser clears it.
    void setWifiManager(WiFiManager* m) { wifiManager.store(m); }
    void scheduleGeoTagsRetentionPolicyCheckForRetentionPeriodInSecondsWithIntervalPeriodInMinutes(
        double retentionSeconds, unsigned long intervalMinutes);
    void unScheduleGeoTagsRetentionPolicyCheck();
    void scheduleGeoTagsPrivacyRetentionPolicyCheck();
    void scheduleOrphanedSetsCleanUp();
    void unScheduleOrphanedSetsCleanUp();

    std::atomic<WiFiManager*> wifiManager{nullptr};
    std::atomic<bool> geoTagsCheckScheduled{false};
    std::shared_ptr<tessel::dispatch::Queue> serialNZSCleanUpActivityDispatchQ;
};
// The shared instance (a Get); null only when made unavailable for tests.
WiFiMaintenanceTaskManager* sharedWiFiMaintenanceTaskManager();
void WiFiMaintenanceTaskManagerSetUnavailableForTesting(bool unavailable);
