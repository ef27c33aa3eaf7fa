/*
 * Argument-checked calls hand geotag work to the network store, and a shared task manager
 * registers two repeating background activities. The retention activity calls the store straight
 * from its handler. The orphaned-set activity goes through a serial queue to the manager's run
 * loop, where a pass edits the manager's network configuration session. That pass first collects
 * the services of the sets to keep, then removes the other sets with their Wi-Fi services,
 * committing and applying set by set, and last clears a preference flag. setWifiManager has to run
 * before the clean-up activity fires, otherwise its handler logs an error and returns.
 */
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"

#include <pthread.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/activityscheduler/activityscheduler.h"
#include "platform/netstate/network_configuration.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;
namespace as = tessel::activityscheduler;

// The function-local static registers the type on the first call and makes concurrent first
// callers wait, so they all get the same id.
prim::TypeID WiFiMaintenanceTaskManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiMaintenanceTaskManager");
    return id;
}

namespace {

// While true, the shared getter answers null although the instance exists. It is a plain bool
// without a lock, so set it before other threads ask for the instance.
bool gMaintenanceUnavailable = false;

constexpr const char* kCleanUpRequiredKey = skein::kWiFiPreferencesIsOrphanedSCCleanUpRequired;
constexpr const char* kAutomaticSetName = "Automatic";
constexpr std::string_view kIEEE80211 = "IEEE80211";

// The text goes in as an argument to "%s", which keeps a percent sign inside it from being read as
// a format.
void errorEverywhere(const std::string& line) { WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s", line); }

// True means the caller has to stop. Callers chain this with missingNetwork through ||, so with
// both pointers null just the manager is reported.
bool missingManager(const char* function, WiFiManager* m) {
    if (m) return false;
    errorEverywhere(std::string(function) + ": manager is NULL");
    return true;
}

bool missingNetwork(const char* function, WiFiNetwork* network) {
    if (network) return false;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network is NULL", function);
    return true;
}

// A location at the coordinates, or null (logged) when they are out of range.
Ref<WiFiLocation> locationAt(const char* function, double latitude, double longitude) {
    // Written as a negated range so that NaN is refused too: it compares false with both bounds,
    // and a test for "below -90 or above 90" would let it pass. 90 is accepted, 90.5 is not.
    if (!(latitude >= -90 && latitude <= 90)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid latitude value", function);
        return nullptr;
    }
    if (!(longitude >= -180 && longitude <= 180)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid longitude value", function);
        return nullptr;
    }
    // adopt takes over the reference the create call returns, so the location goes away with the
    // caller's Ref unless someone else retains it.
    return Ref<WiFiLocation>::adopt(WiFiLocationCreate(latitude, longitude, 0, prim::Date::now().get()));
}

// Null stands for two cases, no location manager and no location yet, and callers treat them
// alike.
Ref<WiFiLocation> latestLocation(WiFiManager* m) {
    return Ref<WiFiLocation>::adopt(m->locationManager ? m->locationManager->latestLocation() : nullptr);
}

// The store the manager retained at creation comes first; the shared one serves a manager that
// holds none.
WiFiNetworkStoreController* store(WiFiManager* m) {
    return m->networkStore ? m->networkStore.get() : sharedWiFiNetworkStoreController();
}

// Both activities share these conditions and differ in timing alone. Both arguments are in
// seconds, and both callers pass a grace period of half the interval.
Ref<prim::Dictionary> criteria(int64_t intervalSeconds, int64_t graceSeconds) {
    return prim::dict({{as::kCriteriaRepeating, true},
                       {as::kCriteriaAllowBattery, true},
                       {as::kCriteriaRequiresClassC, true},
                       {as::kCriteriaPowerNap, false},
                       {as::kCriteriaInterval, intervalSeconds},
                       {as::kCriteriaGracePeriod, graceSeconds},
                       {as::kCriteriaPriority, as::kPriorityMaintenance}});
}

// Compares by value, not by pointer, so an identifier read from another copy of the configuration
// still matches. A null list contains nothing, which means a null exclude list protects no
// service.
bool contains(const prim::Array* list, const prim::Value& value) {
    if (!list) return false;
    for (const auto& item : *list)
        if (item && item->isEqual(value)) return true;
    return false;
}

// A failed result may carry no error object or an empty message; the fixed text keeps the log line
// from ending in nothing.
std::string errorText(const prim::Result<void>& result) {
    return result.error() && !result.error()->message().empty() ? result.error()->message()
                                                                 : std::string("NZSError Unavailable");
}

// The set's identifier is a value of "Custom network settings".
bool isCustomSet(const prim::Value* custom, const prim::String& setID) {
    // The cast needs a non-const reference, hence the const_cast; the dictionary is just read.
    // Custom settings that are not a dictionary match no set.
    auto d = prim::cast<prim::Dictionary>(Ref<prim::Value>::retain(const_cast<prim::Value*>(custom)));
    if (!d) return false;
    // The identifiers sit in the values, so the keys play no part in the match.
    for (const auto& [key, value] : *d)
        if (value && value->isEqual(setID)) return true;
    return false;
}

// Removes the set unless it is the current one, which the configuration keeps.
bool removeSet(netstate::Preferences& prefs, std::string_view setID) {
    // The caller gets false here even though the set's services may already be gone; it therefore
    // looks at both results before deciding that nothing changed.
    if (netstate::currentNetworkSetID(prefs) == setID) return false;
    auto sets = prim::cast<prim::Dictionary>(prefs.getValue("Sets"));
    if (!sets || !sets->contains(setID)) return false;
    // The change is made on a deep copy and written back whole, so the dictionary read from the
    // session is not altered in place. It stays pending until the caller commits.
    auto copy = prim::cast<prim::Dictionary>(sets->deepCopy());
    copy->remove(setID);
    return prefs.setValue("Sets", copy).ok();
}

// Removes a service from the configuration and from every set that uses it.
bool removeService(netstate::Preferences& prefs, const std::string& serviceID) {
    // An identifier the configuration does not know ends here, before any set is touched.
    auto services = prim::cast<prim::Dictionary>(prefs.getValue("NetworkServices"));
    if (!services || !services->contains(serviceID)) return false;
    auto servicesCopy = prim::cast<prim::Dictionary>(services->deepCopy());
    servicesCopy->remove(serviceID);
    // The sets are rewritten before the service entry is dropped. If this write fails, the entry
    // is still there and no set points at a service that has vanished.
    if (auto sets = prim::cast<prim::Dictionary>(prefs.getValue("Sets"))) {
        auto setsCopy = prim::cast<prim::Dictionary>(sets->deepCopy());
        // This relies on networkSetServices handing out the dictionary inside the copied set: the
        // removal has to show up in setsCopy, which is what gets written back.
        for (const auto& [id, set] : *setsCopy)
            if (auto used = netstate::networkSetServices(prim::cast<prim::Dictionary>(set).get()))
                used->remove(serviceID);
        if (!prefs.setValue("Sets", setsCopy).ok()) return false;
    }
    return prefs.setValue("NetworkServices", servicesCopy).ok();
}

// A gap at any level (no services, no such entry, no interface, no type) gives false, so a service
// that cannot be identified as Wi-Fi is kept.
bool isWiFiService(netstate::Preferences& prefs, const std::string& serviceID) {
    auto services = prim::cast<prim::Dictionary>(prefs.getValue("NetworkServices"));
    auto service = services ? services->getDict(serviceID) : nullptr;
    auto interface = service ? service->getDict("Interface") : nullptr;
    return interface && interface->getString("Type") == kIEEE80211;
}

// The pass completed: the flag is cleared where the preferences are kept.
void completeCleanUp(WiFiManager* m) {
    auto done = [](WiFiManager* mm) {
        // The function name is spelled out because __func__ inside the lambda would name the
        // lambda's call operator.
        WiFiLoggingPrint(kWiFiLogNotice, "%s: sc prefs clean up done !!", "WiFiManagerRemoveOrphanedNZSNetworkSets");
        (void)WiFiManagerSetPreferenceValueAndNotify(mm, kCleanUpRequiredKey, prim::Boolean::get(false).get());
    };
    // Without a run loop the flag is cleared at once on the calling thread. With one, the work is
    // queued even when the caller already runs on that loop.
    if (!m->runLoop) return done(m);
    // The block owns a reference, so the manager cannot be finalised between queueing and running.
    auto keep = Ref<WiFiManager>::retain(m);
    m->runLoop->perform([keep, done] { done(keep.get()); },
                        m->runLoopMode.empty() ? runloop::kCommonModes : m->runLoopMode);
    // Queueing a block does not by itself rouse a sleeping loop; without the wake-up the flag
    // could wait for some unrelated event.
    m->runLoop->wakeUp();
}

} // namespace

// ---- Geotags ------------------------------------------------------------------------------------

prim::Array* WiFiManagerCopyGeoTagsForNetwork(WiFiManager* m, WiFiNetwork* network) {
    if (missingManager(__func__, m) || missingNetwork(__func__, network)) return nullptr;
    // There may be no current location; the store is then asked with null instead of the call
    // being dropped.
    auto latest = latestLocation(m);
    return store(m)->copyGeoTagsForNetworkCurrentLocation(network, latest.get());
}

void WiFiManagerSetGeoTagForNetwork(WiFiManager* m, WiFiNetwork* network, double latitude, double longitude) {
    if (missingManager(__func__, m) || missingNetwork(__func__, network)) return;
    // Coordinates out of range end in a log line and leave the store untouched.
    if (auto location = locationAt(__func__, latitude, longitude)) store(m)->setGeoTagForNetwork(location.get(), network);
}

prim::Array* WiFiManagerCopyNetworksAtLocation(WiFiManager* m, double latitude, double longitude) {
    if (missingManager(__func__, m)) return nullptr;
    auto location = locationAt(__func__, latitude, longitude);
    return location ? store(m)->copyNetworksAvailableAtLocation(location.get()) : nullptr;
}

prim::Dictionary* WiFiManagerCopyScoreForNetwork(WiFiManager* m, WiFiNetwork* network) {
    if (missingManager(__func__, m) || missingNetwork(__func__, network)) return nullptr;
    return store(m)->copyPreferenceScoreDictionaryForNetwork(network);
}

prim::Dictionary* WiFiManagerCopyLeechedLocation(WiFiManager* m) {
    if (missingManager(__func__, m)) return nullptr;
    auto latest = latestLocation(m);
    if (!latest) return nullptr;
    auto d = prim::Dictionary::make();
    d->set("latitude", latest->latitude());
    d->set("longitude", latest->longitude());
    // The cast drops the fraction: 65.8 is reported as 65.
    d->set("accuracy", static_cast<int64_t>(latest->horizontalAccuracy()));
    // The difference is timestamp minus now, so a location taken 90 seconds ago gives -90. A
    // location without a timestamp gives 0.
    const double since = latest->timestamp() ? latest->timestamp()->secondsSinceReferenceDate() -
                                                 prim::Date::now()->secondsSinceReferenceDate()
                                           : 0;
    d->set("staleness", static_cast<int64_t>(since));
    // detach gives the caller the one reference, which the caller then has to release.
    return d.detach();
}

void WiFiManagerRemoveUnusedNetworkGeotags(WiFiManager* m, double retentionSeconds) {
    if (missingManager(__func__, m)) return;
    // The negated test refuses NaN along with zero and negative periods.
    if (!(retentionSeconds > 0)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid geoTagsUnusedRetentionPeriodInSeconds %f", __func__,
                         retentionSeconds);
        return;
    }
    store(m)->removeUnusedGeotags(retentionSeconds);
}

void WiFiManagerScheduleUnusedNetworkGeotagsRemovalTest(WiFiManager* m, unsigned long intervalMinutes,
                                                        double retentionSeconds) {
    if (missingManager(__func__, m)) return;
    if (!(retentionSeconds > 0)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid geoTagsUnusedRetentionPeriodInSeconds %f", __func__,
                         retentionSeconds);
        return;
    }
    // Zero is refused here because it would become a repeating activity with an interval of 0
    // seconds.
    if (intervalMinutes == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid intervalMinutes %lu", __func__, intervalMinutes);
        return;
    }
    // Without a task manager the request is dropped silently; creation of the manager has already
    // logged that it is missing.
    if (m->maintenanceTaskManager)
        m->maintenanceTaskManager->scheduleGeoTagsRetentionPolicyCheckForRetentionPeriodInSecondsWithIntervalPeriodInMinutes(
            retentionSeconds, intervalMinutes);
}

void WiFiManagerUnScheduleUnusedNetworkGeotagsRemovalTest(WiFiManager* m) {
    if (missingManager(__func__, m)) return;
    // Nothing is unregistered: the privacy schedule is registered under the same activity name and
    // so takes the place of the test schedule.
    if (m->maintenanceTaskManager) m->maintenanceTaskManager->scheduleGeoTagsPrivacyRetentionPolicyCheck();
}

// ---- The maintenance task manager -------------------------------------------------------------------

void WiFiMaintenanceTaskManager::scheduleGeoTagsRetentionPolicyCheckForRetentionPeriodInSecondsWithIntervalPeriodInMinutes(
    double retentionSeconds, unsigned long intervalMinutes) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: intervalMinutes %lu, retentionPeriodSeconds %lf", __func__, intervalMinutes,
                     retentionSeconds);
    // Minutes become seconds, with half the interval as grace: 1440 minutes give 86400 and 43200,
    // 1 minute gives 60 and 30. The cast comes before the multiplication, so the product is
    // computed in 64 bits.
    const auto interval = static_cast<int64_t>(intervalMinutes) * 60;
    const auto grace = static_cast<int64_t>(static_cast<double>(intervalMinutes) * 0.5 * 60);
    // The handler copies the period and uses the shared store, so it needs no Wi-Fi manager. It
    // logs the state but does not branch on it: a call in any state removes geotags.
    const bool registered = as::registerActivity(
        kWiFiGeoTagsRetentionActivity, criteria(interval, grace).get(), [retentionSeconds](as::State state) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: state %ld", "GeoTagsRetentionActivity", static_cast<long>(state));
            sharedWiFiNetworkStoreController()->removeUnusedGeotags(retentionSeconds);
        });
    if (!registered) WiFiLoggingPrint(kWiFiLogError, "%s: failed to register the activity", __func__);
    // The flag follows the latest attempt, so a failed registration also clears a true left by an
    // earlier one.
    geoTagsCheckScheduled = registered;
}

void WiFiMaintenanceTaskManager::scheduleGeoTagsPrivacyRetentionPolicyCheck() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s", __func__);
    scheduleGeoTagsRetentionPolicyCheckForRetentionPeriodInSecondsWithIntervalPeriodInMinutes(
        kWiFiGeoTagsRetentionSeconds, kWiFiGeoTagsRetentionIntervalMinutes);
}

void WiFiMaintenanceTaskManager::unScheduleGeoTagsRetentionPolicyCheck() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s", __func__);
    as::unregisterActivity(kWiFiGeoTagsRetentionActivity);
    geoTagsCheckScheduled = false;
}

void WiFiMaintenanceTaskManager::scheduleOrphanedSetsCleanUp() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s", __func__);
    static const char* const kQueueName = "com.corvex.wifimanager.NZSCleanUpActivity.serialQ";
    // The queue is made once and stays when the activity is unregistered, so a later registration
    // lines up behind blocks still waiting on it.
    if (!serialNZSCleanUpActivityDispatchQ) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: creating serial dispatch Q %s", __func__, kQueueName);
        serialNZSCleanUpActivityDispatchQ = dispatch::Queue::create(kQueueName);
    }
    // The handler captures this shared pointer by value and so keeps the queue alive for itself.
    auto queue = serialNZSCleanUpActivityDispatchQ;
    auto* self = this; // the shared instance lives for the process
    const bool registered =
        as::registerActivity(kWiFiOrphanedSetsCleanUpActivity, criteria(3600, 1800).get(), [self, queue](as::State state) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: state %ld", "OrphanedSetsCleanUpActivity", static_cast<long>(state));
            // Checked here so that a missing manager is logged, and loaded again on the queue
            // because the manager's finaliser may clear the pointer in between.
            if (!self->wifiManager.load()) {
                errorEverywhere("OrphanedSetsCleanUpActivity: null wifi manager ref");
                return;
            }
            // One pass at a time, in order. The pass itself reads and writes
            // what the manager thread owns (its settings, its network
            // configuration session), so it runs on the manager's run loop.
            queue->async([self] {
                WiFiManager* m = self->wifiManager.load();
                if (!m || !m->runLoop) return;
                // The reference travels with the block, so the manager is still there when the run
                // loop gets to the pass.
                auto keep = Ref<WiFiManager>::retain(m);
                m->runLoop->perform([keep] { WiFiManagerRemoveOrphanedNZSNetworkSets(keep.get()); },
                                    m->runLoopMode.empty() ? runloop::kCommonModes : m->runLoopMode);
                m->runLoop->wakeUp();
            });
        });
    if (!registered) WiFiLoggingPrint(kWiFiLogError, "%s: failed to register the activity", __func__);
}

// A pass already handed to the queue or the run loop still runs; this stops the activity from
// starting further ones.
void WiFiMaintenanceTaskManager::unScheduleOrphanedSetsCleanUp() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s", __func__);
    as::unregisterActivity(kWiFiOrphanedSetsCleanUpActivity);
}

// ---- Orphaned network sets ------------------------------------------------------------------------

void __WiFiManagerHelperAddNetworkServicesFromSetToList(prim::Array* list, const prim::Dictionary* set) {
    if (!list) return errorEverywhere(std::string(__func__) + ": null list.");
    if (!set) return errorEverywhere(std::string(__func__) + ": null set.");
    // Identifiers are appended without looking for duplicates. A service used by two kept sets is
    // listed twice, which does not change the result of the membership test.
    if (auto services = netstate::networkSetServices(set))
        for (const auto& [id, value] : *services) list->append(id);
}

bool __WiFiManagerRemoveMatchingServiceForSet(netstate::Preferences* prefs, std::string_view setID,
                                              const prim::Array* exclude) {
    // A null session, a missing "Sets" and an unknown set all collapse into null services and end
    // in the "no services" branch.
    auto sets = prefs ? prim::cast<prim::Dictionary>(prefs->getValue("Sets")) : nullptr;
    auto services = sets ? netstate::networkSetServices(sets->getDict(setID).get()) : nullptr;
    if (!services || services->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no services", __func__);
        return false;
    }
    // The identifiers are copied out first because removeService rewrites "Sets" on each
    // successful turn, and the loop must not depend on the dictionary being changed.
    std::vector<Ref<prim::String>> ids;
    for (const auto& [id, value] : *services)
        if (auto s = prim::cast<prim::String>(id)) ids.push_back(s);
    bool removed = false;
    for (const auto& id : ids) {
        if (contains(exclude, *id)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: service ID %@ found in exclude list. Not removing it.", __func__, id);
            continue;
        }
        // Services of another type stay in the configuration, even when the set that used them is
        // removed afterwards.
        if (!isWiFiService(*prefs, id->value())) continue;
        const bool ok = removeService(*prefs, id->value());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: service removal status for set %@: %d", __func__, prim::str(std::string(setID)),
                         ok ? 1 : 0);
        // One success is enough for true; a service that could not be removed does not stop the
        // ones after it.
        removed = removed || ok;
    }
    return removed;
}

void WiFiManagerRemoveOrphanedNZSNetworkSets(WiFiManager* m) {
    if (missingManager(__func__, m)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <thread %p>", __func__, reinterpret_cast<const void*>(pthread_self()));
    auto exclude = prim::Array::make();
    auto* prefs = m->networkPreferences.get();
    auto sets = prefs ? prim::cast<prim::Dictionary>(prefs->getValue("Sets")) : nullptr;
    // This return skips completeCleanUp: with no session or no sets nothing could be examined, so
    // the flag stays as it was and a later run looks again.
    if (!sets || sets->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid scSets", __func__);
        return;
    }
    // Sorting out and removing are separate loops because the exclude list has to be whole before
    // the first removal. Otherwise a service shared with a kept set that comes later in the
    // dictionary would be lost.
    std::vector<std::pair<Ref<prim::String>, std::string>> purge; // identifier, name
    for (const auto& [key, value] : *sets) {
        auto id = prim::cast<prim::String>(key);
        auto set = prim::cast<prim::Dictionary>(value);
        if (!set) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid set", __func__);
            continue;
        }
        if (!id) continue;
        // A set without a name counts as "" and is purged, unless its identifier is among the
        // custom settings.
        const std::string name = set->getString("UserDefinedName").value_or("");
        if (name == kAutomaticSetName || isCustomSet(m->customNetworkSettings.get(), *id)) {
            __WiFiManagerHelperAddNetworkServicesFromSetToList(exclude.get(), set.get());
            continue;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: adding to purge list %@<%@>", __func__, id, prim::str(name));
        purge.emplace_back(id, name);
    }
    for (const auto& [id, name] : purge) {
        if (name == kAutomaticSetName) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: skipping automatic set from removal! automatic/custom network set ID: %@", __func__,
                             id);
            continue;
        }
        // Services go before the set: their identifiers are read from the set's entry, which
        // removeSet deletes.
        const bool servicesRemoved = __WiFiManagerRemoveMatchingServiceForSet(prefs, id->value(), exclude.get());
        const bool setRemoved = removeSet(*prefs, id->value());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: set removal status for %@: %d", __func__, id, setRemoved ? 1 : 0);
        // The typical case is the current set when it has no removable Wi-Fi service: both results
        // are false and there is nothing to commit.
        if (!servicesRemoved && !setRemoved) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no change", __func__);
            continue;
        }
        // Committing per set limits a failure to the set at hand: sets handled earlier stay
        // removed, later ones are not tried in this pass.
        if (auto r = prefs->commitChanges(); !r.ok()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to commit changes %s", __func__, errorText(r));
            return;
        }
        if (auto r = prefs->applyChanges(); !r.ok()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to apply changes %s", __func__, errorText(r));
            return;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: successfully commited removal of set(%@) and its associated services",
                         __func__, id);
    }
    // Reached also when nothing was purged or a set was kept because it is current, so such a pass
    // counts as complete.
    completeCleanUp(m);
}

// The instance is created on the first call even if the answer is null, and it is never deleted,
// which the raw pointer in the clean-up handler depends on.
WiFiMaintenanceTaskManager* sharedWiFiMaintenanceTaskManager() {
    static WiFiMaintenanceTaskManager* shared = new WiFiMaintenanceTaskManager;
    return gMaintenanceUnavailable ? nullptr : shared;
}

void WiFiMaintenanceTaskManagerSetUnavailableForTesting(bool unavailable) { gMaintenanceUnavailable = unavailable; }
