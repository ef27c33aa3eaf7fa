/*
 * Keeps the list of known WiFi networks in memory and in step with the preference file, the device
 * managers, the clients and the sync engines. An add, update or removal takes the preference lock,
 * fetches the cached list, edits it and sets it as the cache again, which derives the filtered,
 * priority and disabled lists from it and sends a command to the device managers. Additions of new
 * entries and removals are also written to the file before the unlock commits. Notices to clients,
 * sync and the expiry check follow after the unlock. The revision counter in the manager ties
 * derived data to the cache it was made from, so a change to the list must go through the
 * functions that raise it. A flush drops the cache, and the next fetch reads the file again.
 */
#include "wifi/daemon/manager/wifi_known_networks.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <pthread.h>

#include <filesystem>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/netstate/network_configuration.h"
#include "platform/netstate/preferences.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_cloud_sync.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_preferences_session.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/daemon/wifi_security.h"

using tessel::prim::Array;
using tessel::prim::Boolean;
using tessel::prim::Date;
using tessel::prim::Dictionary;
using tessel::prim::Number;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::Value;

namespace {

// Both the manager's own preferences and the file merged in WiFiManagerMergeKnownNetworks use this
// key. A different string would make existing lists look absent, and the loader answers an absent
// list with an empty one.
constexpr const char* kKnownNetworksKey = "List of known networks";
// The value under this key maps an SSID to the ID of the network set made for it.
// removeNetworkSetting looks up by SSID, and isCustomSet searches the values.
constexpr const char* kCustomNetworkSettingsKey = "Custom network settings";
// Counted from the last load of the cache, not from the last flush. With a load at 100 s, an
// unforced flush at 120 s is skipped, and one at 130 s goes through, as 30 is no longer below the
// limit.
constexpr double kFlushDebounceSeconds = 30.0;
// How far the soonest expiry may drift from the armed fire time before the timer is set again. If
// the timer is due in 3600 s and the soonest expiry is in 3630 s, the difference of 30 leaves it
// alone.
constexpr double kExpiryRearmSlack = 60.0;

// The system log, for the lines that go there alone.
const tessel::log::Logger& systemLog() {
    static const tessel::log::Logger log("com.corvex.wifi", "WiFiManager");
    return log;
}

// Wall-clock seconds, the same scale as the expiry dates and fetch time they are compared with.
// The value can jump when the clock is set, so it does not suit measuring time across such a
// change.
double now() { return Date::now()->secondsSinceReferenceDate(); }

// Steady time, which a change of the wall clock does not move. Its zero point is arbitrary, so a
// value only has meaning against another one from this function.
double monotonicMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Absolute time (seconds since 2001) as a steady-clock fire time.
tessel::runloop::Clock::time_point fireTimeIn(double seconds) {
    // `seconds` is an interval counted from now: it is added to the current clock reading. A
    // caller that holds an absolute date has to subtract the current time first, as the expiry
    // check does before it calls this.
    return tessel::runloop::Clock::now() +
           std::chrono::duration_cast<tessel::runloop::Duration>(std::chrono::duration<double>(seconds));
}

// The -1 that the searches use for "not found" gives null here, as do a null list and an index
// past the end. The pointer is borrowed from the list, so a caller that goes on to edit the list
// has to retain the network first.
WiFiNetwork* networkAt(const Array* list, long index) {
    if (!list || index < 0 || static_cast<size_t>(index) >= list->size()) return nullptr;
    return WiFiNetworkFromValue(list->at(static_cast<size_t>(index)).get());
}

// The SSID as an owned reference, for logs that outlive a record change.
Ref<String> ssidOf(WiFiNetwork* network) {
    // The result is never null, even for a null network or one without an SSID, which is why
    // callers read its value without a check.
    String* s = network ? WiFiNetworkGetSSID(network) : nullptr;
    return s ? Ref<String>::retain(s) : String::make("");
}

bool lockPreferences(WiFiManager* manager) { return WiFiPreferencesLock(manager->wifiPreferences.get()); }
// `commit` makes the changes of the session durable. Callers in this code also unlock with false
// after a lock that failed, so each attempt to lock is paired with an unlock.
bool unlockPreferences(WiFiManager* manager, bool commit) {
    return WiFiPreferencesUnlock(manager->wifiPreferences.get(), commit);
}

// What `argument` means depends on `kind`: a small number packed into the pointer, the address of
// a local, or an object itself. Callers pass addresses of locals and pointers into temporaries, so
// the argument has to be used up before this call returns. A command that kept the pointer for
// later would read dead memory.
intptr_t sendCommand(WiFiManager* manager, int32_t kind, void* argument = nullptr) {
    return WiFiManagerSendDeviceManagerCommand(manager, kind, argument);
}
// The number travels as the pointer value itself, so the receiver must cast it back and never
// dereference it. Commands that take their number by address, such as 75, 8 and 16, cannot use
// this.
void* smallArgument(intptr_t value) { return reinterpret_cast<void*>(value); }
// Command 75 (the device manager's home-network disabling) takes its byte by address.
void sendHomeNetworkCommand(WiFiManager* manager, uint8_t invalidate) { sendCommand(manager, 75, &invalidate); }

// The daemon's idle-exit transaction around the first load of the cache.
struct LongLivedTransaction {
    // Set at the first load and left set after the transaction ends, so later reloads of the cache
    // do not begin another one.
    bool opened = false;
    // Set once the first successful load has decided whether the transaction ends. Later loads,
    // whatever their size, do not decide again.
    bool settled = false;
    bool held = false; // begun and not yet ended
};
// One instance for the process, not one per manager, since the transaction it tracks belongs to
// the process.
LongLivedTransaction gLongLivedTransaction;

void endLongLivedTransaction() {
    // Ends the transaction at most once for each begin. Without the test, a second call would end
    // a transaction that someone else had begun, such as the one a merge holds.
    if (!gLongLivedTransaction.held) return;
    gLongLivedTransaction.held = false;
    WiFiProcessTransactionEnd();
}

// While the expiry timer is armed the manager would observe
// "SignificantTimeChangeNotification" only to signal `timeChangeSource`;
// nothing creates that source, so there is nothing to observe for.
void observeTimeChange(WiFiManager*, bool) {}

// __GetNetworkIndices
void getNetworkIndices(int32_t joinMode, const Array* list, const WiFiNetwork* network, long* existing, long* insert) {
    *existing = -1;
    *insert = 0;
    // An empty list leaves the insert index at 0 in either join mode, since front and end are then
    // the same place.
    if (!list || list->empty()) return;
    if (!network) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: invalid network ref\n", "__GetNetworkIndices");
        return;
    }
    const long count = static_cast<long>(list->size());
    // The join mode picks which end of the list is the newest. Mode 4 appends and searches from
    // the back, the other modes put new networks first and search from the front. With five
    // entries of which 1 and 3 equal the network, mode 4 gives existing 3 and insert 5, the others
    // give existing 1 and insert 0.
    if (joinMode == 4) {
        for (long i = count - 1; i >= 0; --i)
            if (WiFiNetworkIsEqual(networkAt(list, i), network)) {
                *existing = i;
                break;
            }
        *insert = count;
    } else {
        for (long i = 0; i < count; ++i)
            if (WiFiNetworkIsEqual(networkAt(list, i), network)) {
                *existing = i;
                break;
            }
    }
}

// __GetNetworkWithSameSsid
WiFiNetwork* getNetworkWithSameSsid(const Array* list, WiFiNetwork* network, long* index) {
    *index = -1;
    // The match here is SSID and mode rather than WiFiNetworkIsEqual, so it can find an entry that
    // getNetworkIndices missed, for example one whose security has changed. The first match from
    // the front wins, and the returned pointer is borrowed from the list.
    const long count = list ? static_cast<long>(list->size()) : 0;
    for (long i = 0; i < count; ++i) {
        WiFiNetwork* n = networkAt(list, i);
        if (n && WiFiNetworkIsSameSSIDAndMode(n, network)) {
            *index = i;
            return n;
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@ not found\n", "__GetNetworkWithSameSsid", ssidOf(network));
    return nullptr;
}

// __GetNetworkIndicesMatchingSSIDOnly
long getNetworkIndexMatchingSSIDOnly(const Array* list, WiFiNetwork* network) {
    // Compares the SSID text alone, for removals that arrive by sync. An entry whose record has no
    // "SSID_STR" cannot match, and the first match is taken whatever its mode.
    Ref<String> ssid = ssidOf(network);
    const long count = list ? static_cast<long>(list->size()) : 0;
    for (long i = 0; i < count; ++i) {
        WiFiNetwork* n = networkAt(list, i);
        auto s = n ? n->properties.peek()->getString("SSID_STR") : std::nullopt;
        if (s && *s == ssid->value()) return i;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@ not found\n", "__GetNetworkIndicesMatchingSSIDOnly", ssid);
    return -1;
}

bool storePassword(WiFiNetwork* network, const String* password) {
    if (WiFiNetworkSetPassword(network, password)) return true;
    WiFiLoggingPrint(kWiFiLogError, "%s: failed to store the password of %@\n", "__WiFiManagerStoreNetworkPassword",
                     ssidOf(network));
    return false;
}

// A configuration's 802.1X user password goes to Credstore under the
// network's SSID, unless a plain-text password was given with it (that one
// wins), and the configuration names the item by that account. `keep`: the
// record keeps the password too (the file never does: its records are
// filtered). The updated copy, or null when nothing changes.
Ref<Dictionary> storedEAPPassword(WiFiNetwork* network, const Dictionary* eap, bool passwordGiven, bool keep) {
    if (!eap || !eap->contains("UserPassword")) return nullptr;
    auto* userPassword = dynamic_cast<String*>(eap->get("UserPassword").get());
    String* ssid = WiFiNetworkGetSSID(network);
    bool stored = false;
    // Three cases leave `stored` false: the password is not a string, a plain-text password came
    // with the network, or there is no SSID to file it under.
    if (userPassword && !passwordGiven && ssid) {
        // Reads the current item first, so a password that is already there is not written again.
        // This matters because flushing runs through here for each known network that has an
        // enterprise profile.
        auto current = Ref<String>::adopt(WiFiSecurityCopyPassword(ssid));
        stored = (current && current->isEqual(*userPassword)) || storePassword(network, userPassword);
    }
    auto* item = dynamic_cast<String*>(eap->get("UserPasswordCredstoreItemID").get());
    // With `keep`, a change is needed only when the password is stored and the configuration does
    // not yet name the item. The order of the tests counts: `stored` can be true only with an
    // SSID, so `ssid` is not dereferenced when null.
    if (keep && (!stored || (item && item->isEqual(*ssid)))) return nullptr;
    // The edit is made on a deep copy, because the dictionary passed in still belongs to the
    // network's record. The caller puts the copy back through WiFiNetworkSetProperty.
    auto updated = tessel::prim::deepCopy(Ref<Dictionary>::retain(const_cast<Dictionary*>(eap)));
    // Without `keep` the password leaves the configuration whether or not it was stored. A
    // password that lost to a plain-text one is dropped here, and the item ID is then left as it
    // was.
    if (!keep) updated->remove("UserPassword");
    if (stored) updated->set("UserPasswordCredstoreItemID", Ref<Value>::retain(ssid));
    return updated;
}

// A top-level "EAPClientConfiguration" a client put in the record leaves
// it for Credstore (a plain-text password given with it wins).
void storeTopLevelEAPPassword(WiFiNetwork* network, bool passwordGiven) {
    auto eap = tessel::prim::cast<Dictionary>(Ref<Value>::retain(WiFiNetworkGetProperty(network, "EAPClientConfiguration")));
    if (auto updated = storedEAPPassword(network, eap.get(), passwordGiven, false))
        WiFiNetworkSetProperty(network, "EAPClientConfiguration", updated.get());
}

// The enterprise profile's password of a known network is kept in Credstore
// as well, or it would be gone once the cache is read back from the file
// (which never holds it); the record keeps it too.
void storeProfileEAPPassword(WiFiNetwork* network) {
    auto profile = tessel::prim::cast<Dictionary>(Ref<Value>::retain(WiFiNetworkGetProperty(network, "EnterpriseProfile")));
    if (!profile) return;
    // Passes `keep` as true, so a null answer is the usual one once the item has been named: the
    // profile is then neither copied nor set again.
    if (auto updated = storedEAPPassword(network, profile->getDict("EAPClientConfiguration").get(), false, true)) {
        auto copy = tessel::prim::deepCopy(profile);
        // The configuration sits inside the profile, so a copy of the whole profile is changed and
        // set as one property. Changing the nested dictionary in place would go past the network's
        // own property setter.
        copy->set("EAPClientConfiguration", updated);
        WiFiNetworkSetProperty(network, "EnterpriseProfile", copy.get());
    }
}

// __WiFiManagerStoreNetworkPassword: the plain-text password goes to
// Credstore and leaves the record, so it never reaches the preference file.
void storeNetworkPassword(WiFiNetwork* network) {
    // A value that is not a string gives null here and is not stored, but the property is still
    // removed at the end.
    auto* password = dynamic_cast<String*>(WiFiNetworkGetProperty(network, "WiFiNetworkPasswordString"));
    if (password) storePassword(network, password);
    // An 802.1X password a client put at the top goes the same way.
    storeTopLevelEAPPassword(network, password != nullptr);
    // Whatever its type or the store's answer, the property never stays.
    WiFiNetworkSetProperty(network, "WiFiNetworkPasswordString", nullptr);
}

// A network's record as the file holds it; null for none (no network, or
// a record the filter drops).
Ref<Dictionary> storedRecord(WiFiNetwork* n, int recordKind) {
    // For kind 1 the call may change the cached network as well as read it: the profile step can
    // add the Credstore item's name. It has to run before the record is copied, so that the record
    // written to the file already names the item.
    if (!n) return nullptr;
    // The file never holds an 802.1X password: one the record carries
    // (also one set on the cached record) is in Credstore first, or the
    // next load of the cache would have lost it.
    if (recordKind == 1) storeProfileEAPPassword(n);
    // Every record is written without secrets; kind 0 is the plain
    // record, which still never carries a plain-text password.
    Ref<Dictionary> r = Ref<Dictionary>::adopt(recordKind == 1 ? WiFiNetworkCopyFilteredRecord(n) : WiFiNetworkCopyRecord(n));
    if (r) r->remove("WiFiNetworkPasswordString");
    return r;
}

// __WiFiManagerApplyWhitelistingPolicy
void applyWhitelistingPolicy(WiFiManager* manager, WiFiNetwork* network) {
    // A stored Null counts as no identifier. The "PolicyUUID" set here is what
    // __WiFiManagerCreateRestrictedList compares with the restriction policies, so a profile-based
    // network added without it is filtered out while such a policy applies.
    Ref<Value> uuid = manager->wifiPreferences ? manager->wifiPreferences->getValue("kWiFiWhitelistingUUIDKey") : nullptr;
    if (!uuid || dynamic_cast<tessel::prim::Null*>(uuid.get()) || !WiFiNetworkIsProfileBased(network)) return;
    WiFiNetworkSetProperty(network, "PolicyUUID", uuid.get());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Added policyUUID %@ to network %@\n", "__WiFiManagerApplyWhitelistingPolicy",
                     uuid, network);
}

void copyKey(WiFiNetwork* from, WiFiNetwork* to, std::string_view key) {
    // A key missing in `from` reaches the setter as null, which removes the property from `to`.
    // Callers that want to keep the newer value in that case test for the key before they call.
    WiFiNetworkSetProperty(to, key, WiFiNetworkGetProperty(from, key));
}

// Tells learned data from an empty container. An empty array or dictionary counts as nothing, so
// it does not replace what a newer record holds, while a value of another type counts as present.
bool nonEmpty(const Value* v) {
    if (!v) return false;
    if (auto* a = dynamic_cast<const Array*>(v)) return !a->empty();
    if (auto* d = dynamic_cast<const Dictionary*>(v)) return !d->empty();
    return true;
}

// __AsyncPortalProbeForgetSSID: the captive-network framework forgets the
// SSID off the manager thread, with its own copy of the bytes.
void asyncPortalProbeForgetSSID(WiFiNetwork* network) {
    tessel::prim::Data* bytes = WiFiNetworkGetSSIDData(network);
    if (!bytes) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null ssidDataRef.\n", "__AsyncPortalProbeForgetSSID");
        return;
    }
    // The block captures a raw pointer that owns one reference. The network may be gone by the
    // time the queue runs the block, and this reference keeps the bytes alive until then.
    tessel::prim::Data* retained = Ref<tessel::prim::Data>::retain(bytes).detach();
    // The forget step releases the bytes.
    tessel::dispatch::Queue::global()->async([retained] { __WiFiManagerForgetCaptiveNetwork(retained); });
}

// ---- custom network settings of a removed network ---------------------------
Ref<Dictionary> copySets(tessel::netstate::Preferences& prefs) {
    // Returns a deep copy, so edits to the sets stay private until removeSet writes them back
    // under "Sets". An early return then leaves the stored sets as they were.
    auto sets = tessel::prim::cast<Dictionary>(prefs.getValue("Sets"));
    return sets ? tessel::prim::deepCopy(sets) : nullptr;
}

std::optional<std::string> setName(const Dictionary* set) {
    return set ? set->getString("UserDefinedName") : std::nullopt;
}

// Adds service IDs to what the list already holds, so repeated calls build the union over several
// sets.
void addServicesOfSet(const Dictionary* set, std::set<std::string>* list) {
    Ref<Dictionary> services = tessel::netstate::networkSetServices(set);
    if (!services) return;
    for (const auto& [k, v] : *services)
        if (auto s = tessel::prim::cast<String>(k)) list->insert(s->value());
}

void removeServicesNotIn(Dictionary* set, const std::set<std::string>& exclusion) {
    Ref<Dictionary> services = tessel::netstate::networkSetServices(set);
    if (!services) return;
    // Walks a separate list of the keys because entries are removed from `services` on the way.
    // Removing while iterating over the dictionary itself would disturb the iteration.
    for (const auto& key : services->keys()) {
        auto s = tessel::prim::cast<String>(key);
        if (s && !exclusion.count(s->value())) services->remove(s->view());
    }
}

// The dictionary is keyed by SSID, so finding a set ID means a walk through its values. Two SSIDs
// may name the same set.
bool isCustomSet(const Dictionary* custom, std::string_view setID) {
    if (!custom) return false;
    for (const auto& [k, v] : *custom) {
        auto s = tessel::prim::cast<String>(v);
        if (s && s->view() == setID) return true;
    }
    return false;
}

// Removes the set unless it is the current one (which the configuration refuses).
bool removeSet(tessel::netstate::Preferences& prefs, Dictionary* sets, std::string_view setID) {
    // The current set is refused before anything is changed. False also covers a write that did
    // not succeed, so the answer alone does not tell the two cases apart.
    if (tessel::netstate::currentNetworkSetID(prefs) == setID) return false;
    sets->remove(setID);
    return prefs.setValue("Sets", Ref<Dictionary>::retain(sets)).ok();
}

void removeNetworkSetting(WiFiManager* manager, WiFiNetwork* network) {
    static const char* const fn = "__WiFiManagerRemoveNetworkSetting";
    Ref<String> ssid = ssidOf(network);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@\n", fn, ssid);
    auto custom = tessel::prim::cast<Dictionary>(manager->customNetworkSettings);
    if (!custom) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null wifi network sets\n", fn);
        return;
    }
    // The manager's own dictionary is left alone. The copy loses the entry for this SSID, is
    // written as the preference, and then serves as the list of remaining custom networks for the
    // rest of the function.
    auto copy = tessel::prim::deepCopy(custom);
    auto setIDValue = tessel::prim::cast<String>(copy->get(ssid->view()));
    if (!setIDValue) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not a custom network\n", fn);
        return;
    }
    const std::string setID = setIDValue->value();
    // Removed before the copy is handed to isCustomSet below, so that a set counts as custom only
    // if another SSID still uses it.
    copy->remove(ssid->view());
    // The final true says that the preference lock is already held. It is, because
    // WiFiManagerRemoveNetwork calls this function between its own lock and unlock.
    WiFiManagerSetPreferenceValue(manager, kCustomNetworkSettingsKey, copy.get(), true);

    // A second preference session with a lock of its own, taken inside the WiFi one. The SSID's
    // entry has already been dropped by now, so without this session only the network sets stay as
    // they were.
    auto* prefs = manager->networkPreferences.get();
    if (!prefs) return;
    bool locked = WiFiPreferencesLock(prefs);
    if (!locked) {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to lock the network preferences\n", fn);
        WiFiPreferencesUnlock(prefs, false);
        return;
    }
    Ref<Dictionary> sets = copySets(*prefs);
    if (!sets) {
        WiFiPreferencesUnlock(prefs, false);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: remove set ID %@, total sets %ld\n", fn, setIDValue,
                     static_cast<long>(sets->size()));

    // IDs of services that removeServicesNotIn is to leave alone when it strips the set that is
    // being removed.
    std::set<std::string> exclusion;
    if (!sets->empty()) {
        auto first = sets->begin();
        auto firstID = tessel::prim::cast<String>(first->key);
        auto firstSet = tessel::prim::cast<Dictionary>(first->value);
        if (firstID && firstSet && (setName(firstSet.get()) == "Automatic" || isCustomSet(copy.get(), firstID->view())))
            addServicesOfSet(firstSet.get(), &exclusion);
    }

    Ref<Dictionary> target = sets->getDict(setID);
    if (!target) {
        WiFiPreferencesUnlock(prefs, false);
        return;
    }
    // The set named "Automatic" is the one that becomes current when a custom set goes, so it is
    // kept even if an SSID was mapped to it. Nothing in the network preferences has changed yet,
    // hence the unlock without a commit.
    if (setName(target.get()) == "Automatic") {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: skipping automatic set from removal! automatic/custom network set ID: %@\n", fn,
                         setIDValue);
        WiFiPreferencesUnlock(prefs, false);
        return;
    }
    removeServicesNotIn(target.get(), exclusion);
    bool removed = removeSet(*prefs, sets.get(), setID);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: set removal status %d\n", fn, removed ? 1 : 0);
    if (removed) {
        WiFiPreferencesUnlock(prefs, true);
        return;
    }

    // The set is the current one: make "Automatic" current first
    // (__WiFiManagerRemoveCurrentNetworkSet).
    std::set<std::string> customServices;
    // One pass does two jobs: it makes the automatic set current, and it gathers the services of
    // sets that other custom networks use so that they are spared. A set that is both automatic
    // and custom is skipped for both.
    for (const auto& [k, v] : *sets) {
        auto id = tessel::prim::cast<String>(k);
        auto set = tessel::prim::cast<Dictionary>(v);
        if (!id || !set) continue;
        bool automatic = setName(set.get()) == "Automatic";
        bool customSet = isCustomSet(copy.get(), id->view());
        if (automatic && customSet) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: network set %@ (%@) is in both automatic and custom network sets!!.\n",
                             "__WiFiManagerRemoveCurrentNetworkSet", id, set->get("UserDefinedName"));
            continue;
        }
        if (automatic) {
            // removeSet refuses the current set, so "CurrentSet" has to point elsewhere before the
            // second attempt. If there is no automatic set to switch to, that attempt is refused
            // as well.
            bool ok = prefs->setValue("CurrentSet", tessel::netstate::networkSetPath(id->value())).ok();
            WiFiLoggingPrint(kWiFiLogNotice, "%s: set current set %@: %d\n", "__WiFiManagerRemoveCurrentNetworkSet", id,
                             ok ? 1 : 0);
        } else if (customSet) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Excluding services from set id %@ (%@)\n",
                             "__WiFiManagerRemoveCurrentNetworkSet", id, set->get("UserDefinedName"));
            addServicesOfSet(set.get(), &customServices);
        }
    }
    target = sets->getDict(setID);
    removeServicesNotIn(target.get(), customServices);
    removed = removeSet(*prefs, sets.get(), setID);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: set removal status %d\n", "__WiFiManagerRemoveCurrentNetworkSet",
                     removed ? 1 : 0);
    // Commits only if the set was removed. The switch of the current set and the removal are thus
    // made durable together or not at all.
    WiFiPreferencesUnlock(prefs, removed);
}

// The expirable networks of the adjusted list, in its order.
const Array* expirableNetworksOf(WiFiManager* manager) {
    // The result is kept for as long as the adjusted list is the same object. That works because
    // adjusted lists are replaced whole and not edited in place, and because `expirableOf` holds a
    // reference, so a new list cannot turn up at the old address. Code that edited the adjusted
    // list directly would leave this one stale.
    if (manager->expirableOf.get() != manager->adjustedKnownNetworks.get() || !manager->expirableNetworks) {
        auto expirable = Array::make();
        if (manager->adjustedKnownNetworks)
            for (const auto& v : *manager->adjustedKnownNetworks)
                if (WiFiNetwork* n = WiFiNetworkFromValue(v.get()); n && WiFiNetworkIsExpirable(n)) expirable->append(v);
        manager->expirableNetworks = expirable;
        manager->expirableOf = manager->adjustedKnownNetworks;
    }
    return manager->expirableNetworks.get();
}

// The record's own "SSID_STR", read in place.
std::optional<std::string> ssidText(const WiFiNetwork* n) {
    const Dictionary* d = n ? n->properties.peek() : nullptr;
    return d ? d->getString("SSID_STR") : std::nullopt;
}

// True when no network of `list` (the cache) can equal `network` or share
// its SSID: every such network has the same "SSID_STR" (a Hotspot 2.0
// record may equal one of another SSID, so such a network is looked for).
// The SSIDs are gathered once per revision of the cache.
bool ssidUnknown(WiFiManager* manager, const Array* list, WiFiNetwork* network) {
    auto ssid = ssidText(network);
    // False means that the list has to be searched, not that the SSID is known. It is the answer
    // whenever the set of SSIDs cannot settle the question: no SSID text, a list other than the
    // cache, or a Hotspot 2.0 network.
    if (!ssid || list != manager->knownNetworks.get() || WiFiNetworkIsHotspot20(network)) return false;
    // A raised revision makes the gathered SSIDs stale, and they are gathered again at the next
    // question. For a run of additions setCacheAfterInsert keeps the set current, so the walk is
    // not repeated for each one.
    if (manager->knownSSIDsRevision != manager->knownNetworksRevision) {
        manager->knownSSIDs.clear();
        manager->knownSSIDs.reserve(list->size());
        for (const auto& v : *list)
            if (auto s = ssidText(WiFiNetworkFromValue(v.get()))) manager->knownSSIDs.insert(std::move(*s));
        manager->knownSSIDsRevision = manager->knownNetworksRevision;
    }
    return !manager->knownSSIDs.count(*ssid);
}

// `list` (null: an empty one) with `network` first or last, as a new array.
Ref<Array> withNetworkAtEnd(const Array* list, WiFiNetwork* network, bool atFront) {
    // The new array holds the same network objects, not copies of them. A later change to a
    // network therefore shows in the old list as well as in the new one.
    auto out = Array::make();
    out->reserve((list ? list->size() : 0) + 1);
    if (atFront) out->append(Ref<WiFiNetwork>::retain(network));
    if (list)
        for (const auto& v : *list) out->append(v);
    if (!atFront) out->append(Ref<WiFiNetwork>::retain(network));
    return out;
}

// WiFiManagerSetKnownNetworksCache after `network` was put at the front
// (or the end) of the cache itself. Where the adjusted list is the one
// made from the cache before and only WAPI can keep a network out of it,
// that list gets the network at the same end, rather than being built
// again from every known network; otherwise the cache is set as always.
int setCacheAfterInsert(WiFiManager* manager, Array* list, WiFiNetwork* network, bool atFront) {
    // The cache already contains the new network here, but the revision has not been raised yet.
    // Equal revisions thus mean that the adjusted list matches the cache as it was just before the
    // insertion.
    const bool derived = list == manager->knownNetworks.get() && manager->adjustedKnownNetworks &&
                         manager->adjustedKnownNetworksRevision == manager->knownNetworksRevision;
    // Has to be read before either branch below raises the revision. Afterwards the two numbers
    // would differ even where the set of SSIDs lacks nothing but the new one.
    const bool keepsSSIDs =
        list == manager->knownNetworks.get() && manager->knownSSIDsRevision == manager->knownNetworksRevision;
    // These states need the full build: a restriction policy may filter the network out, and an
    // active Dashlink or companion assistance picks a priority network from the list.
    if (!derived || WiFiManagerIsRestrictionPolicyActive(manager) || manager->dashlink.active ||
        manager->companionAssisted.active) {
        if (!WiFiManagerSetKnownNetworksCache(manager, list)) return 0;
    } else {
        // Raised by hand because this branch does not go through WiFiManagerSetKnownNetworksCache.
        // The adjusted list is marked with the new number further down, once it has been brought
        // up to date.
        ++manager->knownNetworksRevision;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Updated %ld known networks in the cache\n", "WiFiManagerSetKnownNetworksCache",
                         static_cast<long>(list->size()));
        // The same test as in the full build. With WAPI off, a WAPI network stays out of the
        // adjusted list, and that list is still right for the new revision without any change.
        if (manager->wapiEnabled != 0 || !WiFiNetworkIsWAPI(network)) {
            // Handed to the device managers: new lists, never the old ones changed.
            const bool expirableKept = manager->expirableOf.get() == manager->adjustedKnownNetworks.get();
            if (expirableKept && manager->expirableNetworks && WiFiNetworkIsExpirable(network))
                manager->expirableNetworks = withNetworkAtEnd(manager->expirableNetworks.get(), network, atFront);
            manager->adjustedKnownNetworks = withNetworkAtEnd(manager->adjustedKnownNetworks.get(), network, atFront);
            // The expirable list has already received the network if it needed it, so it is tied
            // to the new adjusted list. Without this line the next expiry check would gather the
            // list again from all adjusted networks.
            if (expirableKept) manager->expirableOf = manager->adjustedKnownNetworks;
            if (Date* until = WiFiNetworkIsEnabled(network) ? nullptr : WiFiNetworkGetDisabledUntilDate(network)) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: Adding %@ disabled until %@\n", "__WiFiManagerReloadNetworksDisabledUntil",
                                 Ref<WiFiNetwork>::retain(network), Ref<Date>::retain(until));
                manager->disabledUntilNetworks = withNetworkAtEnd(manager->disabledUntilNetworks.get(), network, atFront);
            }
        }
        manager->adjustedKnownNetworksRevision = manager->knownNetworksRevision;
        // Neither Dashlink nor companion assistance is active in this branch, so there is no
        // priority network, the same result as the full build gives.
        manager->priorityNetworks = nullptr;
        sendCommand(manager, 3, smallArgument(0));
    }
    // The cache's SSIDs are those of before and the new one.
    if (keepsSSIDs) {
        // Adding the single SSID spares the next add a walk over the whole cache. It is added even
        // if WAPI kept the network out of the adjusted list, since the set describes the cache.
        if (auto s = ssidText(network)) manager->knownSSIDs.insert(std::move(*s));
        manager->knownSSIDsRevision = manager->knownNetworksRevision;
    }
    return 1;
}

// A new network reaches the file as one insertion into the stored list,
// which the session journals (at the front, or at the end: `index` past
// it), rather than as the whole list written again: an add then costs the
// same whatever the list holds, and the cache stays, holding what the file
// does. False when the record cannot go that way (the whole list is then
// flushed); the commit at the unlock makes it durable.
bool storeAddedNetwork(WiFiManager* manager, WiFiNetwork* network, size_t index) {
    auto record = storedRecord(network, 1);
    if (!record) return false;
    // The index must follow the place the network took in the cache, 0 for the front and past the
    // end otherwise. The cache is not reloaded after this, so a different place would leave memory
    // and file in different orders.
    auto inserted = manager->wifiPreferences->insertValueInArray(kKnownNetworksKey, index, record);
    if (!inserted) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: cannot store %@: %s\n", "WiFiManagerAddNetwork", ssidOf(network),
                                      inserted.error()->message().c_str());
        return false;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ added to the %ld known networks of the plist\n", "WiFiManagerAddNetwork",
                     ssidOf(network), static_cast<long>(manager->knownNetworks ? manager->knownNetworks->size() : 0));
    return true;
}

// The audio-accessory log line and home-network policy of a new entry.
void applyNewNetworkNOI(WiFiManager* manager, WiFiNetwork* network) {
    if (!manager->isAudioAccessory) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s:NOI home-state: %d\n", "WiFiManagerAddNetwork",
                     WiFiNetworkGetNetworkOfInterestType(network));
    __WiFiManagerApplyHomeNetworkPolicy(manager, nullptr, network);
}

void postAddSteps(WiFiManager* manager, WiFiNetwork* network, int32_t reason) {
    static const char* const fn = "WiFiManagerAddNetwork";
    // Networks added by a client or from the ask-to-join prompt are uploaded. Those with another
    // reason are treated as having come from sync and are not sent to the cloud again.
    if (reason == kWiFiKnownNetworkAddClient || reason == kWiFiKnownNetworkAddAskToJoin) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: sync the added network <%@>\n", fn, ssidOf(network));
        CloudSyncAddNetworkToCloud(manager->cloudSyncEngine.get(), network);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: <%@> added due to sync\n", fn, ssidOf(network));
    }
    __WiFiManagerPreferencesCallback(nullptr, 2, manager);
    WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(manager->companionSyncEngine.get());
    // The new network may expire before the time the timer is armed for. This check can also
    // remove networks at once, so lists fetched before it may be out of date afterwards. The
    // preference lock is free at this point, as such a removal takes it again.
    __WiFiManagerCheckNetworkExpiry(manager->networkExpiryTimer.get(), manager);
    WiFiMetrics().submitWiFiKnownNetworksEvent(manager, reason, network);
    __WiFiManagerDispatchClientsNetworksChangedEvent(manager, network, kWiFiNetworksChangedAdded);
    if (manager->isAudioAccessory) {
        WiFiLoggingPrint(kWiFiLogNotice, "Attempting NOI Transition\n");
        if (WiFiNetworkIsProfileBased(network)) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "Added network is profile based, set previous network prior to "
                             "__WiFiManagerAttemptNetworkTransition so skeind transitions to this newly added network "
                             "(%@)\n",
                             ssidOf(network));
            WiFiNetwork* previous = network;
            // Command 79 takes the address of a network pointer, not the network itself. It is
            // sent before command 76, the transition attempt, so that the attempt already sees the
            // previous network.
            sendCommand(manager, 79, &previous);
        }
        sendCommand(manager, 76);
    }
}

} // namespace

// ---- cache, restriction and expiry -------------------------------------------------

Array* WiFiManagerGetKnownNetworksCache(WiFiManager* manager) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL", __func__);
        return nullptr;
    }
    // A hit does not touch the file. A flush clears the member, which makes the next call take the
    // loading path below.
    if (manager->knownNetworks) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Fetched %ld known networks from the cache", __func__,
                         static_cast<long>(manager->knownNetworks->size()));
        return manager->knownNetworks.get();
    }
    if (!gLongLivedTransaction.opened) {
        gLongLivedTransaction.opened = true;
        gLongLivedTransaction.held = true;
        WiFiProcessTransactionBegin();
    }
    // Read in place: each network reads its record there until the record
    // is first changed or handed out, and then takes a copy of its own, so
    // nothing the cache hands out shares a value with the file's contents.
    Ref<const Value> stored =
        manager->wifiPreferences ? manager->wifiPreferences->getSharedValue(kKnownNetworksKey) : nullptr;
    manager->knownNetworks = nullptr;
    if (auto* records = dynamic_cast<const Array*>(stored.get()))
        manager->knownNetworks = Ref<Array>::adopt(WiFiNetworkCreateArrayFromSharedRecords(records));
    else if (!stored && manager->wifiPreferences)
        // No list stored yet (a new device): an empty list, or no network
        // could ever be added. A value of the wrong type stays unreadable.
        manager->knownNetworks = Array::make();
    // Null stays the answer when the stored value has the wrong type. Callers then give up without
    // writing, so the value in the file is not overwritten by a short new list.
    if (manager->knownNetworks) {
        ++manager->knownNetworksRevision;
        // Starts the 30-second period in which an unforced flush is skipped.
        manager->knownNetworksFetchTime = now();
        const long count = static_cast<long>(manager->knownNetworks->size());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Fetched %ld known networks from the plist", __func__, count);
        // The derived lists are built on each load, so after a flush they refer again to the
        // network objects of the new cache.
        __WiFiManagerCreateRestrictedList(manager, manager->knownNetworks.get());
        // Decided once, at the first successful load. A short list ends the transaction right
        // away, and one above the threshold leaves it held, which keeps the daemon from idle exit.
        if (!gLongLivedTransaction.settled) {
            gLongLivedTransaction.settled = true;
            if (count > kWiFiKnownNetworksTransactionThreshold)
                WiFiLoggingPrint(kWiFiLogNotice, "%s PNL greater than theshold (%d), won't end hopwire_transaction",
                                 __func__, static_cast<int>(kWiFiKnownNetworksTransactionThreshold));
            else
                endLongLivedTransaction();
        }
    }
    return manager->knownNetworks.get();
}

void WiFiKnownNetworksResetTransactionForTesting() {
    // Ended before the record is reset. Clearing `held` first would lose track of a transaction
    // that was begun and leave it open.
    endLongLivedTransaction();
    gLongLivedTransaction = {};
}

// Builds what the device managers work from: the adjusted list, the networks disabled until a
// date, and the priority list. A null `networks` leaves these as they are and only sends the
// command at the end. The cache itself is not filtered, so networks hidden here come back when the
// policy or the WAPI setting changes and the lists are built again.
void __WiFiManagerCreateRestrictedList(WiFiManager* manager, Array* networks) {
    if (!manager) return;
    if (networks) {
        // Identifiers of the restriction (type 1) policies.
        std::set<std::string> allowed;
        if (manager->policies)
            for (const auto& v : *manager->policies) {
                if (!v || v->typeID() != WiFiPolicy::staticTypeID()) continue;
                auto* policy = static_cast<const WiFiPolicy*>(v.get());
                if (WiFiPolicyGetType(policy) != 1) continue;
                if (String* id = WiFiPolicyGetUUID(policy)) allowed.insert(id->value());
            }
        auto working = Array::make();
        working->reserve(networks->size());
        for (const auto& v : *networks) {
            WiFiNetwork* n = WiFiNetworkFromValue(v.get());
            if (!n) continue;
            // An empty set means no restriction. Otherwise a network needs a matching
            // "PolicyUUID": with {A} allowed, a network carrying B or no identifier is left out. A
            // network that came with a carrier bundle is left out even if its identifier matches.
            if (!allowed.empty()) {
                auto* id = dynamic_cast<String*>(WiFiNetworkGetProperty(n, "PolicyUUID"));
                if (!id || !allowed.count(id->value()) || WiFiNetworkIsCarrierBundleBased(n)) continue;
                WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@ allowed. Restriction UUID %@", __func__, ssidOf(n), id);
            }
            if (manager->wapiEnabled == 0 && WiFiNetworkIsWAPI(n)) continue;
            working->append(v);
        }

        // __WiFiManagerCopyAdjustedNetworks: the adjusted list holds the
        // same networks as the working one (the adjustment changes the
        // networks themselves), so it is that list. Nothing changes either
        // list after this: both are replaced whole at the next build.
        if (manager->companionAssisted.active && manager->companionAssisted.ssid)
            for (const auto& v : *working) {
                WiFiNetwork* n = WiFiNetworkFromValue(v.get());
                if (ssidOf(n)->value() != manager->companionAssisted.ssid->value()) continue;
                // The list shares its objects with the input, so the new join date is set on the
                // cached network itself. It is renewed at each build while assistance is active.
                WiFiNetworkSetProperty(n, "lastJoined", Date::now().get());
                WiFiLoggingPrint(kWiFiLogNotice, "%s: CompanionAssisted: adjusted autojoin date of network %@",
                                 "__WiFiManagerCopyAdjustedNetworks", ssidOf(n));
            }
        manager->adjustedKnownNetworks = working;
        manager->adjustedKnownNetworksRevision =
            networks == manager->knownNetworks.get() ? manager->knownNetworksRevision : 0;

        __WiFiManagerReloadNetworksDisabledUntil(manager);

        // __WiFiManagerCopyPriorityNetworks
        Ref<Value> match;
        // Dashlink comes first: while it is active, companion assistance is not looked at, even if
        // no Dashlink network is found.
        if (manager->dashlink.active) {
            for (const auto& v : *working) {
                WiFiNetwork* n = WiFiNetworkFromValue(v.get());
                auto* id = dynamic_cast<String*>(WiFiNetworkGetProperty(n, "DASHLINK_UUID"));
                if (id && manager->dashlink.uuid && id->value() == manager->dashlink.uuid->value()) {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: Dashlink: found matching UUID %@ network %@",
                                     "__WiFiManagerCopyPriorityNetworks", id, ssidOf(n));
                    match = v;
                    break;
                }
            }
        } else if (manager->companionAssisted.active) {
            for (const auto& v : *working) {
                WiFiNetwork* n = WiFiNetworkFromValue(v.get());
                if (manager->companionAssisted.ssid && ssidOf(n)->value() == manager->companionAssisted.ssid->value()) {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: CompanionAssisted: found matching SSID network %@",
                                     "__WiFiManagerCopyPriorityNetworks", ssidOf(n));
                    match = v;
                    break;
                }
            }
        }
        if (match) {
            // The priority list holds exactly the one match. Having no match is expressed by null,
            // not by an empty array.
            auto priority = Array::make();
            priority->append(match);
            manager->priorityNetworks = priority;
        } else {
            if (manager->dashlink.active) {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "%s: no matching Dashlink network found for UUID %@. Reverting to normal mode.",
                                 __func__, manager->dashlink.uuid);
                // Without a network to prefer, the mode ends here, or each later build would
                // search for it again. The timer is moved to the dormant interval and stays
                // usable, command 66 with 0 tells the device managers, and the identifier is
                // released last because the log line still needs it.
                manager->dashlink.active = 0;
                if (manager->dashlink.timer) manager->dashlink.timer->setNextFireTime(fireTimeIn(kWiFiManagerDormantInterval));
                sendCommand(manager, 66, smallArgument(0));
                manager->dashlink.uuid = nullptr;
            } else if (manager->companionAssisted.active) {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "%s: no matching autojoin assist network found for SSID %@. Reverting to normal "
                                 "mode. ###STOP_CAAJ",
                                 __func__, manager->companionAssisted.ssid);
                // Ends companion assistance the same way, though no command goes out and the SSID
                // is kept. The leftover SSID has no effect, as the code above tests `active`
                // before it.
                manager->companionAssisted.active = 0;
                if (manager->companionAssisted.timer)
                    manager->companionAssisted.timer->setNextFireTime(fireTimeIn(kWiFiManagerDormantInterval));
            }
            manager->priorityNetworks = nullptr;
        }
    }
    // Sent after the lists are in place, so device managers that react by reading them find the
    // new ones.
    sendCommand(manager, 3, smallArgument(0));
}

void __WiFiManagerCheckNetworkExpiry(tessel::runloop::Timer* timer, WiFiManager* manager) {
    if (!manager) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null manager", __func__);
        return;
    }
    // The check works on the adjusted list, so a network that a policy keeps out of it is not
    // expired here.
    if (!manager->adjustedKnownNetworks) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null networks", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network count %d", __func__,
                     static_cast<int>(manager->adjustedKnownNetworks->size()));
    if (!manager->expiredNetworks) manager->expiredNetworks = Array::make();
    const double t = now();
    // Zero stands for "nothing waiting to expire". An expiry due exactly now counts as expired and
    // does not reach this variable, so a real waiting time is above 0.
    double minT = 0;
    // Sorts the networks into expired ones and the soonest one still to come. At t = 1000 with
    // expiry dates 900, 1300 and 4600, the first gives -100 and is collected, the second sets minT
    // to 300, and the third, at 3600, does not lower it.
    for (const auto& v : *expirableNetworksOf(manager)) {
        WiFiNetwork* n = WiFiNetworkFromValue(v.get());
        if (!n || !WiFiNetworkIsExpirable(n)) continue;
        const double texpire = WiFiNetworkGetExpireDate(n) - t;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@, Texpire %f", __func__, ssidOf(n), texpire);
        if (texpire <= 0) {
            WiFiLoggingPrint(kWiFiLogNotice, "Network %@ has expired. Removing it from known networks list", ssidOf(n));
            manager->expiredNetworks->append(v);
        } else if (minT == 0 || texpire < minT) {
            minT = texpire;
        }
    }
    // Compares the time left on the armed timer with the time it should have. With t = 1000, minT
    // = 300 and a fire date of 1310 the difference is 10 and the timer stays. With a fire date of
    // 5000 it is 3700, and the timer is set to fire in 300 s.
    const double delta = std::fabs(manager->expiryFireDate - t - minT);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: minTexpire %f, deltaTexpire %f", __func__, minT, delta);
    if (minT > 0 && delta > kExpiryRearmSlack) {
        if (timer) timer->setNextFireTime(fireTimeIn(minT));
        auto fireDate = Date::make(t + minT);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: starting expiry timer:: set next fire date %@", __func__, fireDate);
        manager->expiryFireDate = t + minT;
        manager->expiryInterval = minT;
        manager->expiryArmedAt = monotonicMilliseconds();
        observeTimeChange(manager, true);
    } else if (minT == 0 && manager->expiryInterval != 0) {
        // Nothing is left to expire, so the timer is parked at the dormant interval. Clearing the
        // interval keeps later checks from parking it again each time.
        manager->expiryInterval = 0;
        manager->expiryElapsed = 0;
        if (timer) timer->setNextFireTime(fireTimeIn(kWiFiManagerDormantInterval));
        observeTimeChange(manager, false);
    }
    // Removal edits the lists: work on a copy of the expired ones.
    Ref<Array> expired = manager->expiredNetworks;
    // Replaced before the loop, so a check that runs during a removal collects into a new array
    // and not into the one being walked.
    manager->expiredNetworks = Array::make();
    for (const auto& v : *expired)
        WiFiManagerRemoveNetwork(manager, WiFiNetworkFromValue(v.get()), kWiFiKnownNetworkRemoveExpired);
}

void WiFiManagerResetOtaSystemInfoParams(WiFiManager* manager, const String* storedVersion) {
    if (!manager) return;
    // Both versions must be present and equal for the early return. A missing one counts as a
    // change, so a device with no stored version goes through the reset once.
    if (storedVersion && manager->buildVersion && storedVersion->value() == manager->buildVersion->value()) return;
    // The final false says that the lock is not held here, unlike the calls made from within a
    // removal.
    WiFiManagerSetPreferenceValue(manager, "deviceSoftwareVer", manager->buildVersion.get(), false);
    if (manager->adjustedKnownNetworks && !manager->adjustedKnownNetworks->empty()) {
        auto copy = Array::make();
        for (const auto& v : *manager->adjustedKnownNetworks) copy->append(v);
        for (const auto& v : *copy) {
            WiFiNetwork* n = WiFiNetworkFromValue(v.get());
            // The test leaves networks without the property untouched. Setting a property would
            // make a network take its own copy of a record that it otherwise reads in place.
            if (n && WiFiNetworkGetProperty(n, "BEACON_PROBE_INFO_PER_BSSID_LIST"))
                WiFiNetworkSetProperty(n, "BEACON_PROBE_INFO_PER_BSSID_LIST", nullptr);
        }
    }
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: beacon metric related fields cleared from cache because of SW update", __func__);
}

// ---- add, replace, update, remove ---------------------------------------------------

int __WiFiManagerModifyExistingNetwork(WiFiManager* manager, WiFiNetwork* network, Array* list) {
    // Puts `network` in the place of the entry with the same SSID and mode, after carrying over
    // what the daemon had learned about the old one. It returns 0 with nothing changed if there is
    // no such entry. The caller holds the preference lock, and this function sets the cache but
    // does not write the file.
    static const char* const fn = "__WiFiManagerModifyExistingNetwork";
    long index = -1;
    WiFiNetwork* found = getNetworkWithSameSsid(list, network, &index);
    if (index < 0) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Network with the same SSID %@ found at index %ld\n", fn, ssidOf(network), index);
    if (!found) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null existingNetwork\n", fn);
        return 0;
    }
    // The list's reference goes away when the entry is taken out, so the old network is held here
    // while its values are still being read.
    auto old = Ref<WiFiNetwork>::retain(found);
    const int oldFlags = WiFiNetworkGetSecurityFlags(old.get()), newFlags = WiFiNetworkGetSecurityFlags(network);
    if (oldFlags == newFlags)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no change in auth flags\n", fn);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: auth flag changed from 0x%0x to 0x%0x\n", fn, oldFlags, newFlags);

    // Learned data from the old entry wins over the new record's, but only where there is some. An
    // empty list in the old entry leaves the new one's value in place.
    if (nonEmpty(WiFiNetworkGetProperty(old.get(), "networkKnownBSSListKey"))) copyKey(old.get(), network, "networkKnownBSSListKey");
    if (nonEmpty(WiFiNetworkGetProperty(old.get(), "BEACON_PROBE_INFO_PER_BSSID_LIST"))) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: OtaSystemInfo Preserving OtaSystemInfo data for %@\n", fn, ssidOf(network));
        copyKey(old.get(), network, "BEACON_PROBE_INFO_PER_BSSID_LIST");
    }
    // The channel and its flags are copied as a pair so that they describe the same channel. If
    // the old entry has a channel but no flags, the flags of the new record are removed.
    if (WiFiNetworkGetProperty(old.get(), "CHANNEL")) {
        copyKey(old.get(), network, "CHANNEL");
        copyKey(old.get(), network, "CHANNEL_FLAGS");
    }
    // Copied without a test, so an old entry without a BSSID removes the one in the new record.
    copyKey(old.get(), network, "BSSID");
    // An autojoin choice in the new record wins. Without one, the user's earlier choice survives:
    // if the old entry is disabled until a date, the new one gets "enabled" false and the same
    // date.
    if (!WiFiNetworkGetProperty(network, "enabled")) {
        const bool enabled = WiFiNetworkIsEnabled(old.get());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: new network has no autojoin pref, so preserve previous aj state %d\n", fn,
                         enabled ? 1 : 0);
        WiFiNetworkSetProperty(network, "enabled", Boolean::get(enabled).get());
        if (Date* until = enabled ? nullptr : WiFiNetworkGetDisabledUntilDate(old.get())) {
            WiFiNetworkSetDisabledUntilDate(network, until);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Preserved disableduntil for %@ network with %@\n", fn, ssidOf(network),
                             Ref<Date>::retain(until));
        }
    }
    if (WiFiNetworkGetProperty(old.get(), kWiFiNetworkWasCaptiveKey)) copyKey(old.get(), network, kWiFiNetworkWasCaptiveKey);
    if (WiFiNetworkGetProperty(old.get(), kWiFiNetworkCaptiveKey)) copyKey(old.get(), network, kWiFiNetworkCaptiveKey);
    // The hidden setting is carried in one direction. It can be switched on by either network but
    // is not switched off by a replacement that lacks it.
    if (WiFiNetworkIsDirected(old.get()) && !WiFiNetworkIsDirected(network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Force Directed setting for %@\n", fn, ssidOf(network));
        WiFiNetworkSetDirected(network, true);
    }
    if (manager->isAudioAccessory) __WiFiManagerApplyHomeNetworkPolicy(manager, old.get(), network);

    list->removeAt(static_cast<size_t>(index));
    // Passwords are filed by SSID, so the one of a secured network would still be found for an
    // open network of the same name.
    if (WiFiNetworkIsOpen(network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: new network is open, so remove existing password\n", fn);
        WiFiNetworkRemovePassword(network);
    }
    // Goes back in at the index it was taken from, so a replacement does not change the order of
    // the list.
    list->insert(static_cast<size_t>(index), Ref<WiFiNetwork>::retain(network));
    WiFiManagerSetKnownNetworksCache(manager, list);
    return 1;
}

int WiFiManagerAddNetwork(WiFiManager* manager, WiFiNetwork* network, int32_t reason) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return 0;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return 0;
    }
    // The caller may hold the network only through a list that is dropped on the way. This
    // reference keeps it alive until the last notice has gone out.
    auto keep = Ref<WiFiNetwork>::retain(network);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: reason %d, %@\n", __func__, reason, ssidOf(network));
    WiFiDeviceManagerFixAndIngestShareableNetworkIfNecessary(network);
    applyWhitelistingPolicy(manager, network);

    auto record = Ref<Dictionary>::adopt(WiFiNetworkCopyMutableRecord(network));
    if (!record) return 0;
    if (!manager->wifiPreferences) return 0;
    // Runs before the network enters the list, so that neither the cached nor the stored record
    // carries the plain-text password.
    storeNetworkPassword(network);
    if (!lockPreferences(manager)) {
        unlockPreferences(manager, false);
        return 0;
    }
    // Fetched under the lock, because a missing cache is read from the file at this point and
    // edited next.
    Array* list = WiFiManagerGetKnownNetworksCache(manager);
    if (!list) {
        unlockPreferences(manager, false);
        return 0;
    }
    int result = 0;
    // A provisioned Hotspot 2.0 network is accepted without being listed. The result is still 1,
    // and the steps after an addition run for it as for other networks.
    if (WiFiNetworkIsHS20Provisioned(network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Will not add HS2.0 network to known networks list\n", __func__);
        unlockPreferences(manager, true);
        result = 1;
    } else {
        long existing = -1, insert = 0;
        // An SSID no known network has: nothing equal, nothing to replace,
        // known without walking the list.
        const bool unknown = ssidUnknown(manager, list, network);
        // The insert index follows the same rule as in getNetworkIndices, the end for mode 4 and
        // the front otherwise, and `existing` stays at -1.
        if (unknown)
            insert = manager->joinMode == 4 ? static_cast<long>(list->size()) : 0;
        else
            getNetworkIndices(manager->joinMode, list, network, &existing, &insert);
        WiFiLoggingPrint(kWiFiLogNotice, "%s:existingIndex %ld, insertIndex %ld\n", __func__, existing, insert);
        // Both stamps are set before the network goes into the list, so they are part of the
        // record whichever branch stores it.
        WiFiNetworkSetIntProperty(network, "WiFiManagerKnownNetworksEventType", reason);
        WiFiNetworkSetProperty(network, "lastUpdated", Date::now().get());

        if (unknown)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@ not found\n", "__GetNetworkWithSameSsid", ssidOf(network));
        if (existing < 0) {
            // No equal entry exists, but one with the same SSID and mode may. That one is replaced
            // where it stands, and the insert index is not used.
            if (!unknown && __WiFiManagerModifyExistingNetwork(manager, network, list)) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: Different network with same ssid found and replaced\n", __func__);
                unlockPreferences(manager, true);
                result = 1;
            } else {
                // A new entry starts with autojoin on unless it is an ad hoc network, whatever the
                // incoming record said.
                WiFiNetworkSetProperty(network, "enabled", Boolean::get(!WiFiNetworkIsAdHoc(network)).get());
                applyNewNetworkNOI(manager, network);
                WiFiNetworkPrepareKnownBssList(network);
                list->insert(static_cast<size_t>(insert), keep);
                // The list may be the cache itself, which the flush drops.
                auto held = Ref<Array>::retain(list);
                if (!setCacheAfterInsert(manager, held.get(), network, insert == 0)) {
                    unlockPreferences(manager, false);
                    return 0;
                }
                // The single insertion is tried first, and the fallback writes the whole list:
                // filtered records, forced past the 30-second limit, with the lock already held.
                // The flush clears the cache, so `list` must not be used after it unless it was
                // retained.
                if (!storeAddedNetwork(manager, network, insert == 0 ? 0 : SIZE_MAX))
                    WiFiManagerFlushKnownNetworksCache(manager, 1, true, true);
                WiFiLoggingPrint(kWiFiLogNotice, "Added %@ to list of known networks\n", ssidOf(network));
                unlockPreferences(manager, true);
                result = 1;
            }
        } else {
            auto entry = Ref<WiFiNetwork>::retain(networkAt(list, existing));
            if (manager->isAudioAccessory) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s preferAutoJoinHomeNetwork, enabling added network\n", __func__);
                WiFiNetworkSetEnabled(network, true);
                WiFiNetworkSetProperty(entry.get(), "WiFiNetworkDisabledUntilDate", nullptr);
            }
            const bool entryDirected = entry && WiFiNetworkGetIntProperty(entry.get(), "UserDirected") != 0;
            const bool newDirected = WiFiNetworkIsDirected(network);
            // One case out of four avoids the replacement: the new network is hidden and the entry
            // is not. The entry then stays and is merely marked hidden. If both are hidden,
            // neither is, or only the entry is, the new network replaces it, and the replacement
            // keeps the hidden mark.
            if (entryDirected || !newDirected) {
                if (__WiFiManagerModifyExistingNetwork(manager, network, list)) {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: Replaced the existing network\n", __func__);
                    unlockPreferences(manager, true);
                    result = 1;
                    // Returns from here rather than falling through, because the code below sets
                    // "enabled" afresh and would undo the autojoin state that the replacement has
                    // just carried over.
                    postAddSteps(manager, network, reason);
                    return result;
                }
                // Reached when an equal entry exists but none has the same SSID and mode. Nothing
                // was changed, so the unlock below does not commit and no one is notified.
                result = 0;
            } else {
                WiFiNetworkSetDirected(entry.get(), true);
                result = WiFiManagerSetKnownNetworksCache(manager, list);
                if (result) WiFiLoggingPrint(kWiFiLogNotice, "%s: Marked network as hidden\n", __func__);
            }
            WiFiNetworkSetProperty(network, "enabled", Boolean::get(!WiFiNetworkIsAdHoc(network)).get());
            applyNewNetworkNOI(manager, network);
            unlockPreferences(manager, result == 1);
            if (!result) return 0;
        }
    }
    // The lock has been released by now. The expiry check among these steps may remove networks,
    // and each removal takes the lock itself.
    postAddSteps(manager, network, reason);
    return result;
}

int WiFiManagerUpdateNetwork(WiFiManager* manager, WiFiNetwork* network, bool merge) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return 0;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return 0;
    }
    auto keep = Ref<WiFiNetwork>::retain(network);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <thread %p> merge %d, %@\n", __func__,
                     reinterpret_cast<const void*>(pthread_self()), merge ? 1 : 0, ssidOf(network));
    storeNetworkPassword(network);
    if (!manager->wifiPreferences || !lockPreferences(manager)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to get prefs lock\n", __func__);
        if (manager->wifiPreferences) unlockPreferences(manager, false);
        return 0;
    }
    Array* cache = WiFiManagerGetKnownNetworksCache(manager);
    if (!cache) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Null networks\n", __func__);
        unlockPreferences(manager, false);
        return 0;
    }
    // Holds the array itself, not a copy, so the edits below are made in the cache. The reference
    // keeps it valid if setting the cache switches to another array.
    auto list = Ref<Array>::retain(cache);
    long existing = -1, insert = 0;
    getNetworkIndices(manager->joinMode, list.get(), network, &existing, &insert);
    if (existing < 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ does not  exist\n", __func__, ssidOf(network));
        unlockPreferences(manager, false);
        return 0;
    }
    auto entry = Ref<WiFiNetwork>::retain(networkAt(list.get(), existing));
    if (!entry) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Null existingNetwork\n", __func__);
        unlockPreferences(manager, false);
        return 0;
    }
    bool captiveChanged = false;
    // A state of 0 means that the update says nothing about captivity, so it never counts as a
    // change. The comparison has to come before the merge, which writes the incoming values into
    // the entry.
    if (int incoming = WiFiNetworkGetCaptiveState(network)) {
        captiveChanged = incoming != WiFiNetworkGetCaptiveState(entry.get()) ||
                         WiFiNetworkWasCaptive(network) != WiFiNetworkWasCaptive(entry.get());
    }
    bool hiddenChanged = false;
    Ref<WiFiNetwork> changed;
    if (merge) {
        // Read before the merge for the same reason: afterwards the entry no longer shows whether
        // it was hidden.
        const bool wasDirected = WiFiNetworkIsDirected(entry.get());
        WiFiNetworkMerge(entry.get(), network);
        // The merge leaves the entry's date in place when the update has none. Clearing it here
        // lets an update without a date lift an earlier "disabled until".
        if (WiFiNetworkGetDisabledUntilDate(entry.get()) && !WiFiNetworkGetDisabledUntilDate(network))
            WiFiNetworkSetDisabledUntilDate(entry.get(), nullptr);
        list->removeAt(static_cast<size_t>(existing));
        // A merged network moves to the newest end of the list. The size is taken after the
        // removal: with five entries in mode 4, four remain and the network goes in at 4, the end.
        const size_t position = manager->joinMode == 4 ? list->size() : 0;
        list->insert(position, entry);
        hiddenChanged = wasDirected != WiFiNetworkIsDirected(entry.get());
        // The event gets a copy of the entry as it is now. The expiry check runs before the event
        // goes out and may change the lists, but not this copy.
        changed = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, entry.get()));
    } else {
        // Without a merge the caller's network takes over the same index, so it must carry
        // everything that is to survive. Properties it lacks are gone from the list.
        list->set(static_cast<size_t>(existing), keep);
        changed = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network));
    }
    const int result = WiFiManagerSetKnownNetworksCache(manager, list.get());
    unlockPreferences(manager, result == 1);
    if (result == 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: hiddenChanged=%d captiveChanged=%d\n", __func__, hiddenChanged ? 1 : 0,
                         captiveChanged ? 1 : 0);
        // The companion and the cloud hear about an update only if the hidden or the captive state
        // changed. An autojoin switch alone does not reach them, though clients still get the
        // event.
        if (hiddenChanged || captiveChanged) {
            WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(manager->companionSyncEngine.get());
            CloudSyncAddNetworkToCloud(manager->cloudSyncEngine.get(), network);
        }
        __WiFiManagerCheckNetworkExpiry(manager->networkExpiryTimer.get(), manager);
        __WiFiManagerPreferencesCallback(nullptr, 2, manager);
        __WiFiManagerDispatchClientsNetworksChangedEvent(manager, changed.get(), kWiFiNetworksChangedModified);
    }
    return result;
}

int WiFiManagerRemoveNetwork(WiFiManager* manager, WiFiNetwork* network, int32_t reason) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return 0;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return 0;
    }
    auto keep = Ref<WiFiNetwork>::retain(network);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: reason %d, %@\n", __func__, reason, ssidOf(network));
    // A network of kind 2 is both a Dashlink network and one the user configured, so a removal
    // takes away one side and leaves the entry in the list. A client's removal clears the join
    // date, and a removal of the Dashlink settings clears the two Dashlink properties.
    if (WiFiNetworkGetKind(network) == 2) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Dashlink network + UserConfigured\n", __func__);
        if (reason == kWiFiKnownNetworkRemoveClient) {
            WiFiNetworkSetProperty(network, "lastJoined", nullptr);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: removed kWiFiPreferenceLastJoinedKey\n", __func__);
        } else if (reason == kWiFiKnownNetworkRemoveDashlinkSettings) {
            WiFiNetworkSetProperty(network, "DASHLINK_NETWORK", nullptr);
            WiFiNetworkSetProperty(network, "DASHLINK_UUID", nullptr);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: removed Dashlink settings\n", __func__);
        } else {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: unexpected reason %d\n", __func__, reason);
        }
        // Updates without merging, since a merge would bring the properties just removed back from
        // the entry.
        return WiFiManagerUpdateNetwork(manager, network, false);
    }
    if (!manager->wifiPreferences) return 0;
    if (!lockPreferences(manager)) {
        unlockPreferences(manager, false);
        return 0;
    }
    Array* cache = WiFiManagerGetKnownNetworksCache(manager);
    if (!cache) {
        unlockPreferences(manager, false);
        return 0;
    }
    auto list = Ref<Array>::retain(cache);
    long index = -1;
    if (reason == kWiFiKnownNetworkRemoveSync) {
        index = getNetworkIndexMatchingSSIDOnly(list.get(), network);
        // Sent even when no entry was found. The string is a temporary that lives until the end of
        // this statement, so the pointer is good only during the call.
        sendCommand(manager, 77, ssidOf(network).get());
    } else {
        long insert = 0;
        // Passes join mode 1 rather than the manager's own, so the search runs from the front. The
        // insert index has no use in a removal.
        getNetworkIndices(1, list.get(), network, &index, &insert);
    }
    if (index < 0) {
        unlockPreferences(manager, false);
        return 0;
    }
    // Metrics and the network store need the entry itself, which may differ from the network the
    // caller passed, as a sync removal matches by SSID alone. It is held because the list lets go
    // of it below.
    auto entry = Ref<WiFiNetwork>::retain(networkAt(list.get(), index));
    WiFiMetrics().submitWiFiKnownNetworksEvent(manager, reason, entry.get());
    if (manager->networkStore) manager->networkStore->removeNetwork(entry.get());
    asyncPortalProbeForgetSSID(network);
    sendCommand(manager, 78, ssidOf(network).get());
    // Must stay between the lock and the unlock, as it writes a preference on the footing that the
    // lock is held.
    removeNetworkSetting(manager, network);

    list->removeAt(static_cast<size_t>(index));
    if (!WiFiManagerSetKnownNetworksCache(manager, list.get())) {
        unlockPreferences(manager, false);
        return 0;
    }
    // Clears the cache once the list is written, so the next fetch builds new network objects from
    // the file. Pointers taken from the old cache are good only if they were retained.
    WiFiManagerFlushKnownNetworksCache(manager, 1, true, true);
    WiFiLoggingPrint(kWiFiLogNotice, "Removed %@ from list of known networks\n", ssidOf(network));
    unlockPreferences(manager, true);
    __WiFiManagerPreferencesCallback(nullptr, 2, manager);
    // A removal by a client is passed on to the cloud. Other reasons, expiry and a removed app
    // among them, stay on this device.
    if (reason == kWiFiKnownNetworkRemoveClient) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: sync the removal of <%@>\n", __func__, ssidOf(network));
        CloudSyncRemoveNetworkFromCloud(manager->cloudSyncEngine.get(), network);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: <%@> removed due to sync\n", __func__, ssidOf(network));
    }
    WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(manager->companionSyncEngine.get());
    __WiFiManagerDispatchClientsNetworksChangedEvent(manager, network, kWiFiNetworksChangedRemoved);
    return 1;
}

void WiFiManagerRemoveNetworksWithBundleIdentifier(WiFiManager* manager, const String* bundleId) {
    if (!manager || !bundleId) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: bundleId %@\n", __func__, Ref<String>::retain(const_cast<String*>(bundleId)));
    Array* cache = WiFiManagerGetKnownNetworksCache(manager);
    if (!cache) return;
    // Each removal edits the cache and its flush then drops it, so the loop runs over a copy that
    // keeps the networks alive. `cache` must not be used once the loop has started.
    auto copy = Array::make();
    for (const auto& v : *cache) copy->append(v);
    for (const auto& v : *copy) {
        WiFiNetwork* n = WiFiNetworkFromValue(v.get());
        String* id = WiFiNetworkGetBundleIdentifier(n);
        if (!id || id->value() != bundleId->value()) continue;
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Network %@ is no longer app owned, removing...\n", ssidOf(n));
        WiFiManagerRemoveNetwork(manager, n, kWiFiKnownNetworkRemoveBundle);
        // WiFiManagerRemoveNetwork makes no such call itself, so the password of an app's network
        // is removed here, after the entry has gone.
        WiFiNetworkRemovePassword(n);
    }
}

int WiFiManagerSetNetworkState(WiFiManager* manager, WiFiNetwork* network, bool enable, uint32_t flags) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return 0;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return 0;
    }
    // Bit 0 asks for a temporary change. It is handed to the device managers without touching the
    // record, so nothing of it is stored.
    if (flags & 1) {
        sendCommand(manager, 18, network);
        WiFiLoggingPrint(kWiFiLogNotice, "Temporarily %s %@ from list of know networks\n",
                         enable ? "Enabling" : "Disabling", ssidOf(network));
        return 1;
    }
    WiFiNetworkSetProperty(network, "enabled", Boolean::get(enable).get());
    // Merging lets the caller pass a partial network: the entry keeps its other properties and
    // takes over the new "enabled" value.
    const int result = WiFiManagerUpdateNetwork(manager, network, true);
    if (result) WiFiLoggingPrint(kWiFiLogNotice, "%s auto join for %@\n", enable ? "Enabled" : "Disabled", ssidOf(network));
    // Runs whether or not the update succeeded. Enabling also cancels a pending disassociation,
    // except in wake mode 2, and command 8 is sent only while the manager's enable state is not 0.
    if (enable) {
        if (manager->wakeMode != 2) WiFiManagerCancelDisassociationTimer(manager);
        int32_t clear = 1, reset = 2;
        sendCommand(manager, 16, &clear);
        if (manager->enable.state) sendCommand(manager, 8, &reset);
    }
    return result;
}

namespace {
// Searches the adjusted list and not the cache, so a network held back by a restriction policy or
// by the WAPI setting is not found. The pointer is borrowed from that list.
WiFiNetwork* adjustedEntryEqualTo(WiFiManager* manager, WiFiNetwork* network) {
    if (!manager || !network || !manager->adjustedKnownNetworks) return nullptr;
    for (const auto& v : *manager->adjustedKnownNetworks) {
        WiFiNetwork* n = WiFiNetworkFromValue(v.get());
        if (WiFiNetworkIsEqual(n, network)) return n;
    }
    return nullptr;
}
} // namespace

int WiFiManagerGetNetworkState(WiFiManager* manager, WiFiNetwork* network) {
    WiFiNetwork* entry = adjustedEntryEqualTo(manager, network);
    // Zero stands both for a disabled network and for one that is not in the adjusted list.
    return entry && WiFiNetworkIsEnabled(entry) ? 1 : 0;
}

int WiFiManagerIsNetworkAutoJoinDisabledUntilFirstUserJoin(WiFiManager* manager, WiFiNetwork* network) {
    WiFiNetwork* entry = adjustedEntryEqualTo(manager, network);
    return entry && WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(entry) ? 1 : 0;
}

int WiFiManagerSetNetworkProperty(WiFiManager* manager, WiFiNetwork* network, std::string_view key, const Value* value) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return 0;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return 0;
    }
    Array* list = WiFiManagerGetKnownNetworksCache(manager);
    if (!list) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null networks\n", __func__);
        return 0;
    }
    long existing = -1, insert = 0;
    getNetworkIndices(manager->joinMode, list, network, &existing, &insert);
    if (existing < 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ does not  exist\n", __func__, ssidOf(network));
        return 0;
    }
    WiFiNetwork* entry = networkAt(list, existing);
    if (!entry) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null existingNetwork\n", __func__);
        return 0;
    }
    // The property is set on a copy so that the update can still compare old and new state. Had
    // the entry been changed directly, it would be compared with itself, and a hidden or captive
    // change would go unnoticed.
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, entry));
    if (!copy) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null networkCopy\n", __func__);
        return 0;
    }
    WiFiNetworkSetProperty(copy.get(), key, value);
    // A merge would put a removed property back from the entry and still
    // answer success: for a removal the copy, which is the entry without
    // that property, takes the entry's place.
    return WiFiManagerUpdateNetwork(manager, copy.get(), value != nullptr);
}

int WiFiManagerSetKnownNetworksCache(WiFiManager* manager, Array* list) {
    if (!manager || !list) return 0;
    // Equal contents keep the present array, which is the normal case when a caller has edited the
    // cache in place. Another list is copied into a new array, so later edits to the caller's
    // array do not reach the cache, though the networks in it are shared.
    if (!manager->knownNetworks || !manager->knownNetworks->isEqual(*list)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Switching cached list from %ld to %ld known networks\n", __func__,
                         static_cast<long>(manager->knownNetworks ? manager->knownNetworks->size() : 0),
                         static_cast<long>(list->size()));
        auto copy = Array::make();
        for (const auto& v : *list) copy->append(v);
        manager->knownNetworks = copy;
    }
    // Raised even if the array stayed the same, since networks may have been added or changed in
    // place. Data tied to the old number, such as the set of known SSIDs, is then built again.
    ++manager->knownNetworksRevision;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Updated %ld known networks in the cache\n", __func__,
                     static_cast<long>(manager->knownNetworks->size()));
    __WiFiManagerCreateRestrictedList(manager, manager->knownNetworks.get());
    return 1;
}

int WiFiManagerFlushKnownNetworksCache(WiFiManager* manager, int recordKind, bool force, bool locked) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL\n", __func__);
        return 0;
    }
    // With no cache there is nothing that the file lacks, so this is a 0 without a write, even
    // when the flush is forced.
    if (!manager->knownNetworks) return 0;
    const double elapsed = now() - manager->knownNetworksFetchTime;
    if (!force && elapsed < kFlushDebounceSeconds) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: Skip this flush attempt, flush %d seconds later, networks were fetched from the plist "
                         "just %f seconds ago\n",
                         __func__, static_cast<int>(kFlushDebounceSeconds), elapsed);
        return 0;
    }
    // Networks whose record the filter drops are left out of the file. As the cache is cleared
    // below, they are missing from the next load too.
    auto records = Array::make();
    for (const auto& v : *manager->knownNetworks)
        if (auto r = storedRecord(WiFiNetworkFromValue(v.get()), recordKind)) records->append(r);
    const long count = static_cast<long>(records->size());
    const bool result = WiFiManagerSetPreferenceValue(manager, kKnownNetworksKey, records.get(), locked);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s %ld known networks to the plist\n", __func__,
                     result ? "Successfully flushed" : "Failed to flush", count);
    // Cleared whatever the result of the write, so the next fetch shows what the file holds. A
    // caller still working with the array must have retained it.
    manager->knownNetworks = nullptr;
    return result ? 1 : 0;
}

int WiFiManagerMergeKnownNetworks(WiFiManager* manager, const String* path) {
    if (!manager || !path) return 0;
    WiFiProcessTransactionBegin();
    // Ends the transaction on each way out of the function, the early returns included.
    struct EndTransaction {
        ~EndTransaction() { WiFiProcessTransactionEnd(); }
    } endTransaction;
    // Brings the file up to date first, because the merge below reads this manager's stored
    // records and not its cache. The lock is not held yet, hence the final false.
    WiFiManagerFlushKnownNetworksCache(manager, 1, true, false);

    // Only files of the preference directory: a path elsewhere is refused
    // rather than followed.
    std::filesystem::path given(path->value());
    tessel::netstate::PreferencesPtr other;
    // A bare file name or a path directly in the preference directory is accepted, and only the
    // file name is passed on. "known.plist" is opened, while "/tmp/known.plist" is refused unless
    // /tmp is that directory.
    if (!given.has_parent_path() || given.parent_path() == tessel::netstate::preferencesDirectory())
        other = tessel::netstate::Preferences::create("com.corvex.wifi.manager", given.filename().string());
    if (!other) {
        WiFiLoggingPrint(kWiFiLogNotice, "Error creating preferences from %@\n", Ref<String>::retain(const_cast<String*>(path)));
        return 0;
    }
    WiFiPreferencesLock(other.get());
    auto otherRecords = tessel::prim::cast<Array>(other->getValue(kKnownNetworksKey));
    if (!otherRecords) {
        WiFiLoggingPrint(kWiFiLogNotice, "Unable to get key %@\n", String::make(kKnownNetworksKey));
        WiFiPreferencesUnlock(other.get(), true);
        return 0;
    }
    auto otherNetworks = Ref<Array>::adopt(WiFiNetworkCreateArrayFromRecords(otherRecords.get()));
    if (!otherNetworks) {
        WiFiLoggingPrint(kWiFiLogNotice, "Unable to convert records to networks\n");
        WiFiPreferencesUnlock(other.get(), true);
        return 0;
    }
    if (!lockPreferences(manager)) {
        unlockPreferences(manager, false);
        WiFiPreferencesUnlock(other.get(), true);
        return 0;
    }
    auto ownRecords = tessel::prim::cast<Array>(manager->wifiPreferences->getValue(kKnownNetworksKey));
    auto own = ownRecords ? Ref<Array>::adopt(WiFiNetworkCreateArrayFromRecords(ownRecords.get())) : nullptr;
    int result = 0;
    // The merge goes one way: networks of this manager are added to the other file, and its own
    // list is not changed. With no networks of its own the result stays 0.
    if (own && !own->empty()) {
        // __MergeNetworkLists: compared with the other list as it was at the start.
        const size_t originalCount = otherNetworks->size();
        bool appended = false;
        for (const auto& v : *own) {
            WiFiNetwork* n = WiFiNetworkFromValue(v.get());
            bool present = false;
            // Stops at the other list's original length, so networks appended during the loop are
            // not compared. If the other list has A and this one has A and B, A is found at index
            // 0 and B is appended, giving A, B.
            for (size_t i = 0; i < originalCount && !present; ++i)
                present = WiFiNetworkIsEqual(networkAt(otherNetworks.get(), static_cast<long>(i)), n);
            if (present) continue;
            otherNetworks->append(v);
            appended = true;
            WiFiLoggingPrint(kWiFiLogNotice, "%s: added network %@ to the list\n", "__MergeNetworkLists", ssidOf(n));
        }
        if (appended) {
            // The whole list is converted again, the other file's own networks included, so the
            // filter applies to those records as well.
            auto records = Array::make();
            for (const auto& v : *otherNetworks)
                if (auto r = Ref<Dictionary>::adopt(WiFiNetworkCopyFilteredRecord(WiFiNetworkFromValue(v.get())))) {
                    r->remove("WiFiNetworkPasswordString");
                    records->append(r);
                }
            result = other->setValue(kKnownNetworksKey, records).ok() ? 1 : 0;
        } else {
            // Nothing to add counts as success, and the other file is not written.
            WiFiLoggingPrint(kWiFiLogNotice, "No new networks found in known networks list\n");
            result = 1;
        }
    }
    // Nothing was written through the manager's own session here, so there is nothing to commit.
    // The other session is committed next.
    unlockPreferences(manager, false);
    WiFiPreferencesUnlock(other.get(), true);
    return result;
}

void __WiFiManagerApplyHomeNetworkPolicy(WiFiManager* manager, WiFiNetwork* existing, WiFiNetwork* network) {
    static const char* const fn = "__WiFiManagerApplyHomeNetworkPolicy";
    if (!manager || !network) return;
    auto clearAndEnable = [](WiFiNetwork* n) {
        WiFiNetworkSetDisabledUntilDate(n, nullptr);
        WiFiNetworkSetEnabled(n, true);
    };
    // A network with a forced fix skips the comparison with `existing`. Command 75 then carries 1
    // only if the network's type of interest is already 1.
    if (WiFiNetworkGetForcedHomeFix(network) == 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Forced fix network. Setting '%@' as NOI\n", fn, ssidOf(network));
        WiFiNetworkSetForcedHomeFix(network, 1);
        sendHomeNetworkCommand(manager, WiFiNetworkGetNetworkOfInterestType(network) == 1 ? 1 : 0);
        return;
    }
    bool bothHome = false;
    // The comparison decides how the new network is marked. With 1 it becomes type 1 after command
    // 75 has gone out with 1, with -1 it becomes type 2 and is enabled. If both are home networks
    // it is type 1 and enabled, and otherwise its type stays and the command carries 0. `existing`
    // is null for a new entry.
    const int c = WiFiNetworkCompareNetworksOfInterest(existing, network, &bothHome);
    if (c == 1) {
        sendHomeNetworkCommand(manager, 1);
        WiFiNetworkSetNetworkOfInterestType(network, 1);
    } else if (c == -1) {
        WiFiNetworkSetNetworkOfInterestType(network, 2);
        clearAndEnable(network);
    } else if (bothHome) {
        // Two home networks with the same SSID are the same home and need no command. Different
        // names mean that the earlier one has to give way to the new one.
        if (existing && ssidOf(existing)->value() != ssidOf(network)->value()) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "NOI home-state: ERROR Multiple home networks exist '%@' , '%@' \n",
                             ssidOf(existing), ssidOf(network));
            sendHomeNetworkCommand(manager, 1);
        }
        WiFiNetworkSetNetworkOfInterestType(network, 1);
        clearAndEnable(network);
    } else {
        sendHomeNetworkCommand(manager, 0);
    }
}

void __WiFiManagerDispatchClientsNetworksChangedEvent(WiFiManager* manager, WiFiNetwork* network, int32_t type) {
    static const char* const fn = "__WiFiManagerDispatchClientsNetworksChangedEvent";
    if (!manager) return;
    if (!network) {
        systemLog().error("WiFi:[%f]: %s: network is null", now(), fn);
        return;
    }
    auto record = Ref<Dictionary>::adopt(WiFiNetworkCopyRecord(network));
    if (!record) {
        systemLog().error("WiFi:[%f]: %s: network attributes is null", now(), fn);
        return;
    }
    // An unknown type gives no key, and nothing is sent. Otherwise clients get a dictionary with
    // one key and a list of one record, for example "added" with the record of the new network.
    const char* key = type == kWiFiNetworksChangedAdded     ? "added"
                      : type == kWiFiNetworksChangedRemoved ? "removed"
                      : type == kWiFiNetworksChangedModified ? "modified"
                                                             : nullptr;
    if (!key) {
        systemLog().error("WiFi:[%f]: %s: failed to create changeTypeKey", now(), fn);
        return;
    }
    auto changes = Array::make();
    changes->append(record);
    auto change = Dictionary::make();
    change->set(key, changes);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: type %d network %@\n", fn, type, ssidOf(network));
    // Walks a snapshot, so a client that comes or goes while events are being sent does not
    // disturb the loop. The clients are handed the same dictionary.
    for (const auto& client : manager->clients.snapshot()) WiFiClientDispatchNetworksChangedEvent(client.get(), change);
}

int __WiFiManagerCopyAdjustedNetworkWithSameSsid(WiFiManager* manager, WiFiNetwork* network, WiFiNetwork** out) {
    // Cleared first, so the caller finds null on each failing path and need not look at the result
    // to know whether there is something to release.
    if (out) *out = nullptr;
    if (!manager || !network || !out || !manager->adjustedKnownNetworks) return 0;
    long index = -1;
    WiFiNetwork* found = getNetworkWithSameSsid(manager->adjustedKnownNetworks.get(), network, &index);
    if (!found) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "Network with the same SSID %@ found at index %ld\n", ssidOf(network), index);
    // The caller receives a reference of its own and has to release it. The network then stays
    // valid after the adjusted list is replaced.
    found->retain();
    *out = found;
    return 1;
}

int WiFiManagerIsRestrictionPolicyActive(WiFiManager* manager) {
    if (!manager || !manager->policies) return 0;
    // Looks for the same policy type as __WiFiManagerCreateRestrictedList. setCacheAfterInsert
    // relies on the answer to choose the full build, so the two tests have to stay alike.
    for (const auto& v : *manager->policies)
        if (v && v->typeID() == WiFiPolicy::staticTypeID() && WiFiPolicyGetType(static_cast<const WiFiPolicy*>(v.get())) == 1)
            return 1;
    return 0;
}

// ---- requests handed to the device managers ---------------------------------------------


void WiFiManagerStartAdvertisingService(WiFiManager* manager, Value* service, Value* parameters) {
    // The request lives on the stack and its address is passed, so it is valid only until the
    // command returns. The other advertising and resolving requests work the same way.
    WiFiManagerServiceRequest r{service, parameters};
    if (manager) sendCommand(manager, 47, &r);
}
void WiFiManagerStopAdvertisingService(WiFiManager* manager, Value* service, Value* parameters) {
    WiFiManagerServiceRequest r{service, parameters};
    if (manager) sendCommand(manager, 48, &r);
}
void WiFiManagerStartResolvingService(WiFiManager* manager, Value* service, Value* parameters) {
    WiFiManagerServiceRequest r{service, parameters};
    if (manager) sendCommand(manager, 51, &r);
}
void WiFiManagerStopResolvingService(WiFiManager* manager, Value* service, Value* parameters) {
    WiFiManagerServiceRequest r{service, parameters};
    if (manager) sendCommand(manager, 52, &r);
}
void WiFiManagerStartBrowsingForService(WiFiManager* manager, Value* service) {
    // Browsing takes no parameters, so the service object itself is the argument, without a
    // request structure around it.
    if (manager) sendCommand(manager, 49, service);
}
void WiFiManagerStopBrowsingForService(WiFiManager* manager, Value* service) {
    if (manager) sendCommand(manager, 50, service);
}

void WiFiManagerSetLocale(WiFiManager* manager, String* countryCode) {
    if (!manager || !countryCode) return;
    // The device managers get the country code first, then the companion. A null code is ignored,
    // so this function cannot clear a locale that was set before.
    sendCommand(manager, 9, countryCode);
    WiFiPeerRelaySyncEngineNotifyLocaleChange(manager->companionSyncEngine.get(), countryCode);
}

void __WiFiManagerStoreNetworkPassword(WiFiNetwork* network) { storeNetworkPassword(network); }
