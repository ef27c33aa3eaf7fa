// Manager-wide routines of "com.corvex.wifi.manager". Each runs the common
// steps (client by port, entitlement, arguments unserialized) and hands
// the request to one manager operation; setters drop what it answers.
#include "wifi/daemon/manager/wifi_routines_manager.h"

#include <string>

#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Ref;

#ifndef TESSEL_PROJECT_VERSION
#define TESSEL_PROJECT_VERSION "1.0"
#endif

// ---- Manager operations only these routines reach ----------------------------------------

void WiFiManagerSetRetryCap(WiFiManager* m, int32_t cap) {
    // An unchanged cap returns before the command, so 28 goes out only on a real change: with 3
    // stored, a call with 3 sends nothing and a call with 5 stores 5 and sends.
    if (!m || m->retryCap == cap) return;
    m->retryCap = cap;
    // The command carries no payload, so the field has to hold the new cap before it is sent.
    WiFiManagerSendDeviceManagerCommand(m, 28);
}
// A null manager reads as 0, which a caller can't tell from a stored cap of 0.
int32_t WiFiManagerGetRetryCap(const WiFiManager* m) { return m ? m->retryCap : 0; }

// The range test runs before the join mode is touched: 0 to 4 go through, while -1 and 5 return
// without a trace. The locked flag is handed on as given.
void WiFiManagerSetAssociationMode(WiFiManager* m, int32_t mode, bool locked) {
    if (mode < 0 || mode > 4) return;
    WiFiManagerSetJoinMode(m, mode, locked);
}
// Without a manager the answer is mode 1, not 0, so it does not read as the automatic mode.
int32_t WiFiManagerGetAssociationMode(const WiFiManager* m) { return m ? m->joinMode : 1; }

// Nothing is cached here: each call with a manager asks again through command 62. Any non-zero
// answer is folded to 1, so callers see just 0 or 1, and 0 as well when there is no manager.
uint8_t WiFiManagerGetBgScanCacheState(WiFiManager* m) {
    return m ? uint8_t(WiFiManagerSendDeviceManagerCommand(m, 62) ? 1 : 0) : 0;
}
// A null state sends nothing, so command 53 leaves this function only with a dictionary attached.
void WiFiManagerSetBgScanCacheState(WiFiManager* m, prim::Dictionary* state) {
    if (m && state) WiFiManagerSendDeviceManagerCommand(m, 53, state);
}
void WiFiManagerSetScanBackoffReport(WiFiManager* m, int32_t enable) {
    // The payload is the address of this function's own parameter, good only until the call
    // returns. Whatever handles command 54 has to read the number before then.
    if (m) WiFiManagerSendDeviceManagerCommand(m, 54, &enable);
}
namespace {

// The name is used as a log argument and is not adopted into a Ref, so these routines treat it as
// borrowed and do not release it.
prim::String* nameOf(WiFiClient* client) { return WiFiClientGetProcessName(client); }
// Any non-zero value reads as "Enable". Most callers narrow the argument to its low byte first, so
// that the text agrees with what is applied.
const char* enableText(int32_t v) { return v ? "Enable" : "Disable"; }

using Caller = WiFiRoutineCaller;
// Runs the shared checks and yields the client and manager together. The result must be tested
// before either is used. The flag is turned into the number 1 or 0 that WiFiRoutineCallerOf takes;
// routines that leave it out pass 0.
Caller caller(WiFiRoutineCall& call, bool reportRefusal = false) {
    return WiFiRoutineCallerOf(call, reportRefusal ? 1 : 0);
}

} // namespace

// ---- Devices, properties ---------------------------------------------------------------------

void _wifi_manager_copy_devices(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // These are raw pointers borrowed from the manager's own smart pointers, so the vector is only
    // good while the manager keeps its device managers. It is built for this one call and not
    // kept.
    std::vector<WiFiDeviceManager*> deviceManagers;
    for (const auto& dm : c.manager->deviceManagers) deviceManagers.push_back(dm.get());
    // With no device managers the routine ends here: no list is answered and the client's
    // interface list is not built.
    if (deviceManagers.empty()) return;
    // The client is passed in because the list is made for it; the interface routines later
    // resolve names through that client's map, so a client calls this routine before them.
    auto list = WiFiClientCopyInterfaceList(c.client.get(), deviceManagers);
    call.setPlist(list.get());
}

void _wifi_manager_copy_property(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // A first argument that is missing or not a string ends the call without an answer.
    auto key = call.plistAs<prim::String>(0);
    if (!key) return;
    // This key is answered from the manager's current state instead of the preferences, matching
    // _wifi_manager_set_property, which doesn't store it as a preference either.
    if (key->value() == "dashlinkParameters") {
        // The Copy function hands over a reference; adopt takes it without adding another, so it
        // is released when state goes out of scope. The other adopt calls in this file follow the
        // same ownership rule.
        auto state = Ref<prim::Dictionary>::adopt(WiFiManagerCopyDashlinkState(c.manager));
        return call.setPlist(state.get());
    }
    // A preference without a value is not a special case: setPlist is then called with null.
    auto value = WiFiManagerGetPreferenceValue(c.manager, key->value().c_str());
    call.setPlist(value.get());
}

void _wifi_manager_set_property(WiFiRoutineCall& call) {
    // One of the routines that ask for a refusal to be reported, so a client that fails the checks
    // passes 1 where the plain setters pass 0.
    Caller c = caller(call, true);
    if (!c) return;
    // Both arguments are taken as untyped values. The key's type is checked further down, after
    // the log line, so a key of the wrong type still shows in the log.
    auto key = call.plist(0);
    auto value = call.plist(1);
    // A key sent without any value removes the preference, as the client
    // framework promises its callers (the migrator resets settings so); a
    // value that is there but does not parse still changes nothing.
    const bool removal = key && !call.hasPlist(1);
    // Three cases go on or stop here. Key and value both parsed: set. Key parsed and no second
    // argument sent: remove. Key parsed but the second argument present and unreadable: stop,
    // because value is null while removal is false.
    if (!key || (!value && !removal)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "ManagerClient[\"%@\"] setProperty[\"%@\"] = %@\n", nameOf(c.client.get()),
                     key.get(), value.get());
    // Null when the key is some other type than a string; both branches below test it before using
    // the text.
    auto keyText = prim::cast<prim::String>(key);
    if (removal) {
        // The in-car key can't be removed, since it has no stored preference: the test stops
        // before the preference call and the error is logged. A null value is what tells
        // WiFiManagerSetPreferenceValue to remove.
        if (!keyText || keyText->value() == "dashlinkParameters" ||
            !WiFiManagerSetPreferenceValue(c.manager, keyText->value().c_str(), nullptr, false))
            WiFiLoggingPrint(kWiFiLogError, "Unable to Set Property\n");
        return;
    }
    // This must come before the general preference call, or the in-car parameters would be written
    // as a preference. A value that isn't a dictionary is dropped here without an error line.
    if (keyText && keyText->value() == "dashlinkParameters") {
        // In-car parameters drive the in-car mode; they are not a preference.
        if (auto params = prim::cast<prim::Dictionary>(value)) WiFiManagerSetDashlinkParams(c.manager, params.get());
        return;
    }
    // Failure is only logged; the routine does not put it in the call's result.
    if (!keyText || !WiFiManagerSetPreferenceValue(c.manager, keyText->value().c_str(), value.get(), false))
        WiFiLoggingPrint(kWiFiLogError, "Unable to Set Property\n");
}

// ---- Known networks by bundle identifier, network state ---------------------------------------

void _wifi_manager_remove_networks_with_bundle_identifier(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // Without a string identifier nothing is removed, so a malformed request can't widen the
    // removal to other networks.
    if (auto bundle = call.plistAs<prim::String>(0)) WiFiManagerRemoveNetworksWithBundleIdentifier(c.manager, bundle.get());
}

void _wifi_manager_set_networks_state_with_bundle_identifier(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto bundle = call.plistAs<prim::String>(0);
    if (!bundle) return;
    // The routine owns this array while it walks it; the Ref releases it at the end.
    auto networks = Ref<prim::Array>::adopt(WiFiManagerCopyNetworksWithBundleIdentifier(c.manager, bundle.get()));
    if (!networks) return;
    // Items that are not networks are skipped and the rest still get the state. Only the low byte
    // of the first integer counts, and the last argument is fixed at 0, where the single-network
    // routine below passes the client's second integer.
    for (const auto& item : *networks)
        if (WiFiNetwork* n = WiFiNetworkFromValue(item.get()))
            WiFiManagerSetNetworkState(c.manager, n, uint8_t(call.integer(0)) != 0, 0);
}

void _wifi_manager_set_network_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto network = call.network(0);
    if (!network) return;
    // Narrowed once, so the log and the change agree: 1 enables, 0 disables, and 256 also disables
    // because its low byte is 0.
    const bool enable = uint8_t(call.integer(0)) != 0;
    WiFiLoggingPrint(kWiFiLogNotice, "Auto join %s by \"%@\" for %@\n", enable ? "ENABLED" : "DISABLED",
                     nameOf(c.client.get()), WiFiNetworkGetSSID(network.get()));
    WiFiManagerSetNetworkState(c.manager, network.get(), enable, uint32_t(call.integer(1)));
}

void _wifi_manager_get_network_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // If the network argument can't be read, no state is looked up and the result is not set here.
    if (auto network = call.network(0)) call.setResult(WiFiManagerGetNetworkState(c.manager, network.get()));
}

// ---- Power, hotspot, wake-on-wireless, quiesce ---------------------------------------------------

void _wifi_manager_set_power(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    const int32_t on = call.integer(0);
    WiFiLoggingPrint(kWiFiLogNotice, "Manager power %s requested by \"%@\"\n", on ? "ON" : "OFF",
                     nameOf(c.client.get()));
    // Only the low byte counts: 256 turns the power off.
    WiFiManagerSetPower(c.manager, uint8_t(on), WiFiClientIsSettingsApp(c.client.get()));
}

void _wifi_manager_get_power(WiFiRoutineCall& call) {
    // The caller lives only inside the if, which is the pattern of the plain getters: a refused
    // client skips the body, and setResult is not reached.
    if (Caller c = caller(call)) call.setResult(int32_t(WiFiManagerGetPower(c.manager)));
}

void _wifi_manager_set_power_ext(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    const int32_t on = call.integer(0);
    WiFiLoggingPrint(kWiFiLogNotice, "Manager power %s requested by \"%@\"\n", on ? "ON" : "OFF",
                     nameOf(c.client.get()));
    // Unlike _wifi_manager_set_power, the whole integer goes down, so 256 arrives as 256 and not
    // as 0. No settings-app flag is passed either.
    WiFiManagerSetPowerExt(c.manager, uint32_t(on));
}

void _wifi_manager_set_thq_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // The narrowed byte serves both the log and the operation: 256 logs "Disable" and applies 0.
    const uint8_t state = uint8_t(call.integer(0));
    WiFiLoggingPrint(kWiFiLogNotice, "%s THQ set state requested by \"%@\"\n", enableText(state), nameOf(c.client.get()));
    // The client goes along with the state, so the request is made in that client's name and not
    // just for the manager.
    WiFiManagerSetTHQState(c.manager, c.client.get(), state);
}

void _wifi_manager_get_thq_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // The result is set before logging because the log line reads it back through call.result().
    call.setResult(WiFiManagerGetTHQState(c.manager));
    WiFiLoggingPrint(kWiFiLogNotice, "THQ state queried by \"%@\" is %s\n", nameOf(c.client.get()),
                     enableText(call.result()));
}

void _wifi_manager_set_thq_discovery_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s THQ Discoverability requested by \"%@\" with immediateDisable=%u\n",
                     enableText(uint8_t(call.integer(0))), nameOf(c.client.get()), unsigned(call.integer(1)));
    // Both integers are cut to their low byte: the first is the state, the second the
    // immediateDisable flag.
    WiFiManagerSetTHQDiscoveryState(c.manager, c.client.get(), uint8_t(call.integer(0)), uint8_t(call.integer(1)));
}

void _wifi_manager_get_thq_discovery_state(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(WiFiManagerGetTHQDiscoveryState(c.manager));
}

void _wifi_manager_set_wow_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    const uint8_t enable = uint8_t(call.integer(0));
    WiFiLoggingPrint(kWiFiLogError, "%s WoW requested by \"%@\"\n", enableText(enable), nameOf(c.client.get()));
    // The request has no argument for the captive setting, so the "unchanged" constant is passed
    // in its place.
    WiFiManagerSetWoWState(c.manager, c.client.get(), enable, kWiFiWoWCaptiveUnchanged);
}

void _wifi_manager_copy_wow_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // A missing state is not treated as an error: setPlist gets null, unlike the password routine
    // below, which logs and returns.
    auto state = Ref<prim::Dictionary>::adopt(WiFiManagerCopyWoWState(c.manager));
    call.setPlist(state.get());
}

void _wifi_manager_set_quiesce_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    const uint8_t quiesce = uint8_t(call.integer(0));
    WiFiLoggingPrint(kWiFiLogNotice, "WiFi %s requested by \"%@\"\n", quiesce ? "quiescing" : "unquiescing",
                     nameOf(c.client.get()));
    // This setter, unlike most here, hands the manager's answer back to the client as the result.
    call.setResult(WiFiManagerSetQuiesceState(c.manager, c.client.get(), quiesce));
}

void _wifi_manager_get_quiesce_state(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(WiFiManagerGetQuiesceState(c.manager));
}

void _wifi_manager_get_wow_capability(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(WiFiManagerIsWoWSupported(c.manager));
}

void _wifi_manager_is_tethering_supported(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(WiFiManagerIsTetheringSupported(c.manager));
}

void _wifi_manager_thq_set_password(WiFiRoutineCall& call) {
    Caller c = caller(call, true);
    if (!c) return;
    // A missing or non-string password returns without a log line, before the manager is asked.
    auto password = call.plistAs<prim::String>(0);
    if (!password) return;
    // Zero is the failure value here. It is logged and not copied into the call's result.
    if (WiFiManagerSetTHQPassword(c.manager, password.get()) == 0)
        WiFiLoggingPrint(kWiFiLogError, "Unable to set thq password\n");
}

void _wifi_manager_thq_copy_password(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto password = Ref<prim::String>::adopt(WiFiManagerCopyTHQPassword(c.manager));
    // On failure the routine leaves without calling setPlist, so an absent password is not
    // answered as an empty one.
    if (!password) return WiFiLoggingPrint(kWiFiLogError, "Unable to copy thq password\n");
    call.setPlist(password.get());
}

// ---- Auto-join settings ----------------------------------------------------------------------------

void _wifi_manager_get_bgscancache_state(WiFiRoutineCall& call) {
    // The answer is already 0 or 1, as WiFiManagerGetBgScanCacheState folds it.
    if (Caller c = caller(call)) call.setResult(WiFiManagerGetBgScanCacheState(c.manager));
}

void _wifi_manager_set_retry_cap(WiFiRoutineCall& call) {
    // Sending the same cap again is harmless: WiFiManagerSetRetryCap stops before it sends a
    // command.
    if (Caller c = caller(call)) WiFiManagerSetRetryCap(c.manager, call.integer(0));
}

void _wifi_manager_get_retry_cap(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(WiFiManagerGetRetryCap(c.manager));
}

void _wifi_manager_set_association_mode(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // Logged before the range check, so a request for mode 7 appears in the log although the mode
    // stays as it was.
    WiFiLoggingPrint(kWiFiLogNotice, "%@ requested association mode %d\n", nameOf(c.client.get()), call.integer(0));
    // Clients can't ask for a locked mode through this routine; false is fixed here.
    WiFiManagerSetAssociationMode(c.manager, call.integer(0), false);
}

void _wifi_manager_get_association_mode(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(WiFiManagerGetAssociationMode(c.manager));
}

void _wifi_manager_set_background_scan_networks(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto records = call.plistAs<prim::Array>(0);
    if (!records) return;
    // Clients send networks as plain records, which are turned into network objects before the
    // manager sees them. If that yields null, the networks set earlier are left alone.
    auto networks = Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecords(records.get()));
    if (networks) WiFiManagerSetBackgroundScanNetworks(c.manager, c.client.get(), networks.get());
}

void _wifi_manager_set_bgscan_cache_state(WiFiRoutineCall& call) {
    // The manager is taken first: without one nothing is logged.
    auto client = call.client();
    if (!client || !WiFiClientGetManager(client.get())) return;
    // The entitlement is checked only now, after the test for a manager, so a client without a
    // manager never gets as far as a refusal.
    Caller c = caller(call);
    if (!c) return;
    if (auto state = call.plistAs<prim::Dictionary>(0)) WiFiManagerSetBgScanCacheState(c.manager, state.get());
}

void _wifi_manager_set_scan_backoff_report(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%@ requested scan backoff reporting to be %s\n", nameOf(c.client.get()),
                     call.integer(0) ? "enabled" : "disabled");
    // The integer is passed whole, in step with the log line, which also tests the whole value:
    // 256 counts as enabled in both.
    WiFiManagerSetScanBackoffReport(c.manager, call.integer(0));
}

void _wifi_manager_set_test_params(WiFiRoutineCall& call) {
    auto client = call.client();
    // Same order as in _wifi_manager_set_bgscan_cache_state: a client without a manager leaves
    // quietly before the entitlement check.
    if (!client || !WiFiClientGetManager(client.get())) return;
    Caller c = caller(call);
    if (!c) return;
    if (auto params = call.plistAs<prim::Dictionary>(0)) WiFiManagerSetTestParams(c.manager, params.get());
}

void _wifi_manager_merge_known_networks(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    // The manager's answer becomes the result. Without a string path there is no merge and no
    // result is set.
    if (auto path = call.plistAs<prim::String>(0)) call.setResult(WiFiManagerMergeKnownNetworks(c.manager, path.get()));
}

// ---- Version and clients -----------------------------------------------------------------------------

void _wifi_manager_copy_version_info(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto version = Ref<prim::String>::adopt(WiFiManagerCopyVersionInfo(c.manager));
    call.setPlist(version.get());
}

void _wifi_manager_copy_client_names(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto names = Ref<prim::Array>::adopt(WiFiManagerCopyClientNames(c.manager));
    // Null means the copy failed, so it is logged and no list is answered.
    if (!names) return WiFiLoggingPrint(kWiFiLogError, "Unable to copy client names\n");
    call.setPlist(names.get());
}

// ---- Peer services --------------------------------------------------------------------------------------

namespace {

// Shared by two different failures, a port without a client and a client without a manager. The
// second also logs "No manager", which is how to tell them apart.
constexpr int32_t kNoClientOrManager = 74;

// The common head of the peer-service routines; false when they stop.
bool peerServiceCaller(WiFiRoutineCall& call, Caller& c, bool withValue) {
    // Starts from success; the failures below overwrite it. Later stops in the routines
    // themselves, such as a missing key, don't, so the client still gets 0 for them.
    call.setResult(0);
    // Tested on its own first so that an unknown client gets 74 and a known one without the
    // entitlement gets 1. With entitledClient alone the two would look the same.
    if (!call.client()) {
        call.setResult(kNoClientOrManager);
        return false;
    }
    // The client and manager are stored in the caller's struct, which is complete only when this
    // function returns true.
    c.client = call.entitledClient();
    if (!c.client) {
        call.setResult(1);
        return false;
    }
    c.manager = WiFiClientGetManager(c.client.get());
    if (!c.manager) {
        call.setResult(kNoClientOrManager);
        WiFiLoggingPrint(kWiFiLogError, "No manager\n");
        return false;
    }
    // The sizes come from the raw arguments, before parsing, so the log shows them even for a key
    // that later fails to parse. An absent argument counts as 0, and the size test keeps the index
    // in range.
    const uint32_t keySize = call.in.plists.size() > 0 ? call.in.plists[0].size : 0;
    if (withValue)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: client %@, key size %d, value size %d\n", call.info.name,
                         nameOf(c.client.get()), int(keySize),
                         int(call.in.plists.size() > 1 ? call.in.plists[1].size : 0));
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: client %@, key size %d\n", call.info.name, nameOf(c.client.get()),
                         int(keySize));
    return true;
}

using ServiceWithValue = void (*)(WiFiManager*, prim::Value*, prim::Value*);
// Shared body of the four routines that need a key and a value; they differ only in the operation
// passed in. An operation of this type gets both values unconverted and non-null.
void keyAndValueRoutine(WiFiRoutineCall& call, ServiceWithValue operation) {
    Caller c;
    if (!peerServiceCaller(call, c, true)) return;
    auto key = call.plist(0);
    auto value = call.plist(1);
    // Either one missing ends the call with just a log line. The result stays at the 0 set by
    // peerServiceCaller.
    if (!key || !value) return WiFiLoggingPrint(kWiFiLogError, "%s: key or value is NULL\n", call.info.name);
    operation(c.manager, key.get(), value.get());
}

} // namespace

void _wifi_manager_start_advertising_service(WiFiRoutineCall& call) {
    keyAndValueRoutine(call, WiFiManagerStartAdvertisingService);
}
void _wifi_manager_stop_advertising_service(WiFiRoutineCall& call) {
    keyAndValueRoutine(call, WiFiManagerStopAdvertisingService);
}
void _wifi_manager_start_resolving_service(WiFiRoutineCall& call) {
    keyAndValueRoutine(call, WiFiManagerStartResolvingService);
}
void _wifi_manager_stop_resolving_service(WiFiRoutineCall& call) {
    keyAndValueRoutine(call, WiFiManagerStopResolvingService);
}

void _wifi_manager_start_browsing_for_service(WiFiRoutineCall& call) {
    Caller c;
    // Passing false only drops the value size from the log line; the checks are the same as for
    // the routines with a value.
    if (!peerServiceCaller(call, c, false)) return;
    auto key = call.plist(0);
    if (!key) return WiFiLoggingPrint(kWiFiLogError, "%s: key is NULL\n", call.info.name);
    WiFiManagerStartBrowsingForService(c.manager, key.get());
}

void _wifi_manager_stop_browsing_for_service(WiFiRoutineCall& call) {
    Caller c;
    if (!peerServiceCaller(call, c, false)) return;
    auto key = call.plist(0);
    WiFiManagerStopBrowsingForService(c.manager, key.get());
}

void _wifi_manager_retain_service(WiFiRoutineCall& call) {
    Caller c = caller(call, true);
    if (!c) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: = %p Not implemented yet\n\n", call.info.name,
                     reinterpret_cast<void*>(uintptr_t(call.address(0))));
}

void _wifi_manager_release_service(WiFiRoutineCall& call) {
    Caller c = caller(call, true);
    if (!c) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s! = %p\n\n", call.info.name, reinterpret_cast<void*>(uintptr_t(call.address(0))));
}

// ---- Table ----------------------------------------------------------------------------------------------------

WiFiRoutineHandler WiFiManagerRoutineHandler(int32_t id) {
// Each entry makes a trampoline instance with the id and the handler as template arguments, so
// both are fixed at compile time. Entering an id twice is a compile error, as it repeats a case
// label.
#define ROUTINE(n, f)                                                                                                  \
    case n: return WiFiRoutineTrampoline<n, f>
    // The ids are those of the request messages, so a number must not be moved to another handler
    // without changing the clients. The gaps are ids this table does not handle.
    switch (id) {
        ROUTINE(69692, _wifi_manager_copy_devices);
        ROUTINE(69694, _wifi_manager_copy_property);
        ROUTINE(69695, _wifi_manager_set_property);
        ROUTINE(69700, _wifi_manager_remove_networks_with_bundle_identifier);
        ROUTINE(69701, _wifi_manager_set_networks_state_with_bundle_identifier);
        ROUTINE(69702, _wifi_manager_set_network_state);
        ROUTINE(69703, _wifi_manager_get_network_state);
        ROUTINE(69706, _wifi_manager_set_power);
        ROUTINE(69707, _wifi_manager_get_power);
        ROUTINE(69708, _wifi_manager_set_power_ext);
        ROUTINE(69710, _wifi_manager_set_thq_state);
        ROUTINE(69711, _wifi_manager_get_thq_state);
        ROUTINE(69712, _wifi_manager_set_thq_discovery_state);
        ROUTINE(69713, _wifi_manager_get_thq_discovery_state);
        ROUTINE(69714, _wifi_manager_set_wow_state);
        ROUTINE(69715, _wifi_manager_copy_wow_state);
        ROUTINE(69716, _wifi_manager_set_quiesce_state);
        ROUTINE(69717, _wifi_manager_get_quiesce_state);
        ROUTINE(69718, _wifi_manager_get_wow_capability);
        ROUTINE(69719, _wifi_manager_get_bgscancache_state);
        ROUTINE(69720, _wifi_manager_set_retry_cap);
        ROUTINE(69721, _wifi_manager_get_retry_cap);
        ROUTINE(69722, _wifi_manager_set_association_mode);
        ROUTINE(69723, _wifi_manager_get_association_mode);
        ROUTINE(69726, _wifi_manager_is_tethering_supported);
        ROUTINE(69727, _wifi_manager_thq_set_password);
        ROUTINE(69728, _wifi_manager_thq_copy_password);
        ROUTINE(69744, _wifi_manager_set_background_scan_networks);
        ROUTINE(69745, _wifi_manager_set_bgscan_cache_state);
        ROUTINE(69746, _wifi_manager_set_scan_backoff_report);
        ROUTINE(69747, _wifi_manager_set_test_params);
        ROUTINE(69748, _wifi_manager_copy_version_info);
        ROUTINE(69749, _wifi_manager_copy_client_names);
        ROUTINE(69750, _wifi_manager_merge_known_networks);
        ROUTINE(69753, _wifi_manager_start_advertising_service);
        ROUTINE(69754, _wifi_manager_stop_advertising_service);
        ROUTINE(69755, _wifi_manager_start_browsing_for_service);
        ROUTINE(69756, _wifi_manager_stop_browsing_for_service);
        ROUTINE(69757, _wifi_manager_start_resolving_service);
        ROUTINE(69758, _wifi_manager_stop_resolving_service);
        ROUTINE(69759, _wifi_manager_retain_service);
        ROUTINE(69760, _wifi_manager_release_service);
    // Null means the id isn't in this table, not that the request failed: 69771, for one, is found
    // by WiFiPolicyRoutineHandler. The caller has to test for it before calling.
    default: return nullptr;
    }
#undef ROUTINE
}
