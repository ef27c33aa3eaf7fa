// Policy, in-car, thermal, diagnostics and maintenance routines of
// "com.corvex.wifi.manager".
#include "wifi/daemon/manager/wifi_routines_policy.h"

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_add_network.h"
#include "wifi/daemon/manager/wifi_manager_link.h"
#include "wifi/daemon/manager/wifi_manager_policies.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// An exclusive upper bound: event types 0 to 12 are accepted.
constexpr int32_t kSoftErrorEventTypeCount = 13;
// Added to the number a client sends to get the metric's id: 5 becomes 0x90005.
constexpr uint32_t kQueryableMetricBase = 0x90000;

prim::String* nameOf(WiFiClient* client) { return WiFiClientGetProcessName(client); }

using Caller = WiFiRoutineCaller;
// Leaves the refusal argument at its default. Routines that need a certain value on refusal call
// entitledClientOr themselves.
Caller caller(WiFiRoutineCall& call) { return WiFiRoutineCallerOf(call); }

// The device manager of the interface argument, logged when missing.
WiFiDeviceManager* deviceManagerOf(WiFiRoutineCall& call, WiFiClient* client, Ref<prim::String>* name) {
    *name = call.plistAs<prim::String>(0);
    // The name goes out through the pointer so that the caller's Ref keeps the string alive for
    // its later uses. A missing or non-string name returns null without a log line; only an
    // unknown interface is logged.
    if (!*name) return nullptr;
    WiFiDeviceManager* dm = WiFiClientGetDeviceManagerForInterface(client, name->get());
    if (!dm)
        WiFiLoggingPrint(kWiFiLogError, "%s: unable to find device manager for interface %@\n", call.info.name,
                         name->get());
    // The pointer is borrowed, so callers must not release it.
    return dm;
}

} // namespace

void WiFiManagerDumpLogs(WiFiManager* m) {
    // The manager only decides whether to dump; the buffer belongs to the logging code and not to
    // one manager.
    if (m) WiFiLoggingDumpBuffer();
}

// ---- Interface diagnostics --------------------------------------------------------------------

void _wifi_device_debug_command(WiFiRoutineCall& call) {
    // The interface routines need just the client, whose interface map leads to the device
    // manager, so they skip the common caller step and its manager.
    auto client = call.entitledClient();
    if (!client) return;
    auto request = call.plistAs<prim::Dictionary>(1);
    // The first argument is only tested for presence here; deviceManagerOf checks that it is a
    // string.
    if (!call.hasPlist(0) || !request) return;
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm) return;
    // Starts null so that a command which writes no answer leaves an empty Ref below and no plist
    // is set.
    prim::Value* raw = nullptr;
    // The numeric result and the optional dictionary are separate answers; the result is set
    // whether or not a dictionary comes back.
    call.setResult(WiFiDeviceManagerDebugCommand(dm, name.get(), request.get(), &raw));
    // The auto-join statistics dump answers with its dictionary.
    if (auto answer = Ref<prim::Value>::adopt(raw)) call.setPlist(answer.get());
}

void _wifi_device_copy_roam_stats(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm) return;
    // Nothing while not associated.
    auto stats = Ref<prim::Dictionary>::adopt(WiFiDeviceManagerCopyRoamStats(dm, name.get()));
    // No statistics means no plist is set at all, instead of a null or empty one.
    if (stats) call.setPlist(stats.get());
}

// The result is always 0; the device manager's response, when it has one,
// is the answer.
void _wifi_device_bgscanblacklist_command(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    // Set once the entitlement has passed and before the other early returns, so a missing
    // interface or request also ends with 0.
    call.setResult(0);
    // Tested here only to log the missing argument, since deviceManagerOf returns quietly when
    // there is no name.
    if (!call.hasPlist(0)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:interface is NULL!\n", call.info.name);
        return;
    }
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm) return;
    auto request = call.plistAs<prim::Dictionary>(1);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Calling WiFiDeviceManagerProcessBGScanBlacklistCommands with request:%@\n",
                     call.info.name, request.get());
    // Tested after the log line on purpose of order: a request that is missing or not a dictionary
    // is still recorded, as null, before the routine stops.
    if (!request) return;
    auto response = Ref<prim::Value>::adopt(WiFiDeviceManagerProcessBGScanBlacklistCommandsAndCopyResponse(dm, request.get()));
    if (response) call.setPlist(response.get());
}

void _wifi_device_set_trgdisc_params(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    auto parameters = call.plistAs<prim::Dictionary>(1);
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm) return;
    // The client gets the device manager's answer as its result; an unknown interface returns
    // earlier and sets none.
    call.setResult(WiFiDeviceManagerSetTrgDiscParams(dm, parameters.get()));
}

void _wifi_device_traffic_registration(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    auto registration = call.plistAs<prim::Dictionary>(1);
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    // One test covers both: without a known interface or a registration dictionary nothing is
    // registered and no result is set.
    if (!dm || !registration) return;
    call.setResult(WiFiDeviceManagerAppTrafficRegistration(dm, registration.get()));
}

void _wifi_device_soft_error_notification(WiFiRoutineCall& call) {
    // Asks for 1 as the value on refusal, where the other interface routines use the plain
    // entitledClient.
    auto client = call.entitledClientOr(1);
    if (!client) return;
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm) return;
    auto notification = call.plistAs<prim::Dictionary>(1);
    // Empty both when the dictionary is missing and when it has no such number, so the one test
    // below covers both.
    auto type = notification ? notification->getInt("CORVEX80211KEY_SOFT_ERROR_EVENT_TYPE") : std::nullopt;
    if (!type) return;
    // The unsigned form lets one comparison catch both ends of the range: -1 becomes 4294967295
    // and is refused like 13, while 12 passes.
    const uint32_t eventType = uint32_t(*type);
    if (eventType >= uint32_t(kSoftErrorEventTypeCount))
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid SoftError Event:%u\n", call.info.name, eventType);
    // From here the type is known to be 0 to 12, so casting it back to signed can't change it.
    WiFiDeviceManagerNoNetworksFoundNotification(dm, int32_t(eventType));
}

// ---- Logs, policies ---------------------------------------------------------------------------------

void _wifi_manager_dump_logs(WiFiRoutineCall& call) {
    // The manager is tested before the entitlement.
    auto client = call.client();
    if (!client || !WiFiClientGetManager(client.get())) return;
    // The entitlement is checked in this step, so a client with a manager but no entitlement gets
    // no dump.
    if (Caller c = caller(call)) WiFiManagerDumpLogs(c.manager);
}

void _wifi_manager_add_policy(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto policy = Ref<prim::Value>::adopt(WiFiPolicyCreateFromClientData(call.plist(0).get()));
    // The type id is compared because the value is typed only as a plain Value; the static_cast
    // below does no check of its own and relies on this line.
    if (!policy || policy->typeID() != WiFiPolicyGetTypeID()) return;
    WiFiManagerAddPolicy(c.manager, static_cast<WiFiPolicy*>(policy.get()));
}

void _wifi_manager_remove_policy(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto policy = Ref<prim::Value>::adopt(WiFiPolicyCreateFromClientData(call.plist(0).get()));
    // No type check is needed as in _wifi_manager_add_policy, because the policy is passed on as a
    // plain Value without a cast.
    if (policy) WiFiManagerRemovePolicy(c.manager, policy.get());
}

void _wifi_manager_copy_policies(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // The manager's policies are copied first and then turned into records, since the answer is
    // made of plain values and not policy objects. Both arrays are owned here and released on
    // return.
    auto policies = Ref<prim::Array>::adopt(WiFiManagerCopyPolicies(c.manager));
    if (!policies) return;
    auto records = Ref<prim::Array>::adopt(WiFiPolicyCopyRecordArray(policies.get()));
    call.setPlist(records.get());
}

void _wifi_manager_is_restriction_policy_active(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(WiFiManagerIsRestrictionPolicyActive(c.manager));
}

// ---- In-car, thermal, metrics ---------------------------------------------------------------------

void _wifi_manager_set_incar_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // Optional: without a string the state is still changed, with null as the vehicle.
    auto vehicle = call.plistAs<prim::String>(0);
    // Only the low byte of the integer counts, so 256 means not in a car.
    WiFiManagerSetInCarState(c.manager, uint8_t(call.integer(0)) != 0, vehicle.get());
}

void _wifi_manager_set_thermal_index(WiFiRoutineCall& call) {
    // Unsigned from here on: a client's -1 reaches the manager as 4294967295.
    if (Caller c = caller(call)) WiFiManagerSetThermalIndex(c.manager, uint32_t(call.integer(0)));
}

void _wifi_manager_get_thermal_index(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(WiFiManagerGetThermalIndex(c.manager));
}

void _wifi_manager_copy_softerror_counters(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto counters = Ref<prim::Dictionary>::adopt(WiFiManagerCopySoftErrorCounters(c.manager));
    call.setPlist(counters.get());
}

void _wifi_manager_submit_queryable_metric(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // The metrics manager is only tested as a sign that metrics are available; the query itself
    // goes through the WiFiMetrics() hooks.
    if (!c.manager->metricsManager)
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: Couldn't get WiFiMetricsManagerRef\n", call.info.name);
    // Converted to unsigned before adding, so a negative number wraps instead of overflowing a
    // signed integer: 3 gives 0x90003 and -1 gives 0x8FFFF.
    WiFiMetrics().metricQueryCallback(uint32_t(call.integer(0)) + kQueryableMetricBase);
}

void _wifi_manager_get_user_auto_join_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // Set before the log line, which reads it back, and folded to 1 or 0 for the client.
    call.setResult(WiFiManagerGetUserAutoJoinState(c.manager) ? 1 : 0);
    WiFiLoggingPrint(kWiFiLogNotice, "User auto join state queried by \"%@\" is %s\n", nameOf(c.client.get()),
                     call.result() ? "Enable" : "Disable");
}

void _wifi_manager_set_network_property(WiFiRoutineCall& call) {
    // Does the steps by hand instead of through caller(), to have 1 as the value on refusal.
    auto client = call.entitledClientOr(1);
    if (!client) return;
    WiFiManager* manager = WiFiClientGetManager(client.get());
    auto network = call.network(0);
    auto key = call.plistAs<prim::String>(1);
    // One silent stop for a missing manager, network or key. The value is read afterwards and left
    // out of the test, so a call without one goes on with null.
    if (!manager || !network || !key) return;
    auto value = call.plist(2);
    WiFiLoggingPrint(kWiFiLogNotice, "ManagerClient[\"%@\"] setProperty[\"%@\"] = %@\n", nameOf(client.get()),
                     key.get(), value.get());
    // A failure shows up in the log only; the result isn't changed here.
    if (!WiFiManagerSetNetworkProperty(manager, network.get(), key->value(), value.get()))
        WiFiLoggingPrint(kWiFiLogError, "unable to set property\n");
}

// ---- Location, geotags and scores -----------------------------------------------------------------

namespace {

// Checked before the client is looked up; a value that is not a number is refused.
bool validCoordinates(const WiFiRoutineCall& call, double latitude, double longitude) {
    // Written as a negated range because any comparison with NaN is false: the inner test fails
    // and the value is refused. Testing for below -90 or above 90 would let NaN through. The
    // limits themselves are valid, so 90 passes and 90.5 does not.
    if (!(latitude >= -90 && latitude <= 90)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid latitude value\n", call.info.name);
        return false;
    }
    // Same form for the same reason; -180 and 180 are both accepted.
    if (!(longitude >= -180 && longitude <= 180)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid longitude value\n", call.info.name);
        return false;
    }
    return true;
}

// The network argument of the geotag and score routines, with the request logged.
Ref<WiFiNetwork> requestedNetwork(WiFiRoutineCall& call, const Caller& c) {
    // Null when the argument can't be read as a network. Nothing is logged then, and each caller
    // tests for it before going on.
    auto network = call.network(0);
    if (network)
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%@ requested by \"%@\"\n", call.info.name,
                         WiFiNetworkGetSSID(network.get()), nameOf(c.client.get()));
    return network;
}

} // namespace

void _wifi_manager_copy_leeched_location(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto location = Ref<prim::Dictionary>::adopt(WiFiManagerCopyLeechedLocation(c.manager));
    // Returns before the log line, so the request is recorded only when there is a location to
    // hand out.
    if (!location) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s:Leech location requested by \"%@\"\n", call.info.name,
                     nameOf(c.client.get()));
    call.setPlist(location.get());
}

void _wifi_manager_copy_geotags_for_network(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto network = requestedNetwork(call, c);
    if (!network) return;
    // The array goes to setPlist as it is, even if null, so a network without tags needs no branch
    // of its own.
    auto tags = Ref<prim::Array>::adopt(WiFiManagerCopyGeoTagsForNetwork(c.manager, network.get()));
    call.setPlist(tags.get());
}

void _wifi_manager_set_geotag_for_network(WiFiRoutineCall& call) {
    const double latitude = call.real(0), longitude = call.real(1);
    // Comes before the caller step, so bad coordinates are refused and logged without the client
    // being looked up.
    if (!validCoordinates(call, latitude, longitude)) return;
    Caller c = caller(call);
    if (!c) return;
    auto network = requestedNetwork(call, c);
    if (!network) return;
    // Both coordinates are within range here, so the manager does not get a NaN or an out-of-range
    // value from this routine.
    WiFiManagerSetGeoTagForNetwork(c.manager, network.get(), latitude, longitude);
}

void _wifi_manager_copy_networks_at_location(WiFiRoutineCall& call) {
    const double latitude = call.real(0), longitude = call.real(1);
    if (!validCoordinates(call, latitude, longitude)) return;
    Caller c = caller(call);
    if (!c) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s:(%f,%f) requested by \"%@\"\n", call.info.name, latitude, longitude,
                     nameOf(c.client.get()));
    // The networks come back as objects and have to be made into records before they can be the
    // answer. If there is no array, the routine returns without one.
    auto networks = Ref<prim::Array>::adopt(WiFiManagerCopyNetworksAtLocation(c.manager, latitude, longitude));
    if (!networks) return;
    auto records = Ref<prim::Array>::adopt(WiFiNetworkCopyRecordArray(networks.get()));
    call.setPlist(records.get());
}

void _wifi_manager_copy_score_for_network(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto network = requestedNetwork(call, c);
    if (!network) return;
    auto score = Ref<prim::Dictionary>::adopt(WiFiManagerCopyScoreForNetwork(c.manager, network.get()));
    call.setPlist(score.get());
}

void _wifi_manager_copy_current_session_based_network(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // Adopted as a network, not as a dictionary: the record for the client is made from it two
    // lines down, while this Ref still holds it.
    auto network = Ref<WiFiNetwork>::adopt(WiFiManagerCopyCurrentSessionBasedNetwork(c.manager));
    if (!network) return;
    auto record = Ref<prim::Dictionary>::adopt(WiFiNetworkCopyRecord(network.get()));
    call.setPlist(record.get());
}

// ---- Maintenance -------------------------------------------------------------------------------------

void _wifi_manager_remove_orphaned_nts_network_sets(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Orphaned NTS sets removal requested by \"%@\"\n", nameOf(c.client.get()));
    WiFiManagerRemoveOrphanedNZSNetworkSets(c.manager);
}

void _wifi_manager_remove_unused_network_geotags(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // The retention period in seconds, fractions included, handed to the manager as the client
    // sent it.
    const double seconds = call.real(0);
    WiFiLoggingPrint(kWiFiLogNotice, "Unused geotags removal requested by \"%@\", with retention period %f secs\n",
                     nameOf(c.client.get()), seconds);
    WiFiManagerRemoveUnusedNetworkGeotags(c.manager, seconds);
}

void _wifi_manager_schedule_unused_network_geotags_removal_test(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    const double seconds = call.real(0);
    // Reals and integers are numbered separately, so index 0 here and index 0 in call.real are two
    // different arguments: the interval in minutes and the retention period in seconds.
    const int32_t minutes = call.integer(0);
    WiFiLoggingPrint(kWiFiLogNotice,
                     "Schedule unused geotags removal at interval %d mins requested by \"%@\", with retention period "
                     "%f secs\n",
                     minutes, nameOf(c.client.get()), seconds);
    // Unsigned, as the task manager takes it: a negative interval is a huge one.
    WiFiManagerScheduleUnusedNetworkGeotagsRemovalTest(c.manager, static_cast<uint32_t>(minutes), seconds);
}

void _wifi_manager_unschedule_unused_network_geotags_removal_test(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Unschedule unused network geotags removal test requested by \"%@\"\n",
                     nameOf(c.client.get()));
    // Takes no arguments from the client, so it can't single out one schedule among several.
    WiFiManagerUnScheduleUnusedNetworkGeotagsRemovalTest(c.manager);
}

// ---- Table -------------------------------------------------------------------------------------------

WiFiRoutineHandler WiFiPolicyRoutineHandler(int32_t id) {
// The same scheme as in WiFiManagerRoutineHandler: a new routine needs its handler and one entry
// here, and an id used twice in this switch doesn't compile.
#define ROUTINE(n, f)                                                                                                  \
    case n: return WiFiRoutineTrampoline<n, f>
    // Interface and manager-wide routines are mixed, as the order follows the ids and not the
    // kind: 69779 and 69785 are interface routines among manager ones.
    switch (id) {
        ROUTINE(69766, _wifi_device_debug_command);
        ROUTINE(69767, _wifi_device_copy_roam_stats);
        ROUTINE(69768, _wifi_device_set_trgdisc_params);
        ROUTINE(69769, _wifi_device_traffic_registration);
        ROUTINE(69771, _wifi_manager_dump_logs);
        ROUTINE(69772, _wifi_manager_add_policy);
        ROUTINE(69773, _wifi_manager_remove_policy);
        ROUTINE(69774, _wifi_manager_copy_policies);
        ROUTINE(69775, _wifi_manager_is_restriction_policy_active);
        ROUTINE(69776, _wifi_manager_set_incar_state);
        ROUTINE(69777, _wifi_manager_set_thermal_index);
        ROUTINE(69778, _wifi_manager_get_thermal_index);
        ROUTINE(69779, _wifi_device_bgscanblacklist_command);
        ROUTINE(69780, _wifi_manager_copy_leeched_location);
        ROUTINE(69781, _wifi_manager_copy_geotags_for_network);
        ROUTINE(69782, _wifi_manager_set_geotag_for_network);
        ROUTINE(69783, _wifi_manager_copy_networks_at_location);
        ROUTINE(69784, _wifi_manager_copy_score_for_network);
        ROUTINE(69785, _wifi_device_soft_error_notification);
        ROUTINE(69786, _wifi_manager_copy_softerror_counters);
        ROUTINE(69787, _wifi_manager_copy_current_session_based_network);
        ROUTINE(69788, _wifi_manager_submit_queryable_metric);
        ROUTINE(69790, _wifi_manager_get_user_auto_join_state);
        ROUTINE(69791, _wifi_manager_remove_orphaned_nts_network_sets);
        ROUTINE(69792, _wifi_manager_remove_unused_network_geotags);
        ROUTINE(69793, _wifi_manager_schedule_unused_network_geotags_removal_test);
        ROUTINE(69794, _wifi_manager_unschedule_unused_network_geotags_removal_test);
        ROUTINE(69795, _wifi_manager_set_network_property);
    // Ids such as 69770 and 69789 have no entry and give null, so the result must be tested before
    // it is called.
    default: return nullptr;
    }
#undef ROUTINE
}
