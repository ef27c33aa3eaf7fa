// Policy, in-car, thermal, diagnostics and maintenance routines of
// "com.corvex.wifi.manager".
#include "wifi/daemon/wifi_routines_policy.h"

#include "wifi/daemon/wifi_client_record.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_known_networks.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager.h"
#include "wifi/daemon/wifi_manager_link.h"
#include "wifi/daemon/wifi_manager_policies.h"
#include "wifi/daemon/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_user_autojoin.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

constexpr int32_t kSoftErrorEventTypeCount = 13;
constexpr uint32_t kQueryableMetricBase = 0x90000;

prim::String* nameOf(WiFiClient* client) { return WiFiClientGetProcessName(client); }

using Caller = WiFiRoutineCaller;
Caller caller(WiFiRoutineCall& call) { return WiFiRoutineCallerOf(call); }

// The device manager of the interface argument, logged when missing.
WiFiDeviceManager* deviceManagerOf(WiFiRoutineCall& call, WiFiClient* client, Ref<prim::String>* name) {
    *name = call.plistAs<prim::String>(0);
    if (!*name) return nullptr;
    WiFiDeviceManager* dm = WiFiClientGetDeviceManagerForInterface(client, name->get());
    if (!dm)
        WiFiLoggingPrint(kWiFiLogError, "%s: unable to find device manager for interface %@\n", call.info.name,
                         name->get());
    return dm;
}

} // namespace

prim::Dictionary* WiFiManagerCopySoftErrorCounters(WiFiManager* m) {
    if (!m || !m->softErrorManager) return nullptr;
    WiFiSoftErrorCounters* counters = WiFiSoftErrorManagerGetErrorCounters(m->softErrorManager.get());
    if (!counters) return nullptr;
    static const char* const kNames[10] = {
        "WiFiToggleErrorCounter",       "WiFiToggleErrorUserConfirmCounter",       "WiFiNoNetworksFoundErrorCounter",
        "WiFiNoNetworksFoundErrorUserConfirmCounter", "WiFiSlowAutoJoinErrorCounter",
        "WiFiSlowAutoJoinErrorUserConfirmCounter", "WiFiTxDataStallErrorCounter",
        "WiFiTxDataStallErrorUserConfirmCounter", "WiFiRxDataStallErrorCounter",
        "WiFiRxDataStallErrorUserConfirmCounter"};
    auto out = prim::Dictionary::make();
    for (int i = 0; i < 10; ++i) out->set(kNames[i], int32_t(counters->counters[i]));
    return out.detach();
}

void WiFiManagerDumpLogs(WiFiManager* m) {
    if (m) WiFiLoggingDumpBuffer();
}

// ---- Interface diagnostics --------------------------------------------------------------------

void _wifi_device_debug_command(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    auto request = call.plistAs<prim::Dictionary>(1);
    if (!call.hasPlist(0) || !request) return;
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm) return;
    // Module 3 (auto-join debugging) belongs to the auto-join machine, which
    // is not here: it answers as for an unknown command.
    if (request->getInt("DebugModule").value_or(-1) == 3) return;
    call.setResult(WiFiDeviceDebugCommand(WiFiDeviceManagerGetDevice(dm), name.get(), request.get()));
}

void _wifi_device_set_trgdisc_params(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    auto parameters = call.plistAs<prim::Dictionary>(1);
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm || !parameters) return;
    call.setResult(WiFiDeviceManagerSetTriggerDisconnectParams(dm, parameters.get()));
}

void _wifi_device_traffic_registration(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    auto registration = call.plistAs<prim::Dictionary>(1);
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm || !registration) return;
    call.setResult(WiFiDeviceManagerAppTrafficRegistration(dm, registration.get()));
}

void _wifi_device_soft_error_notification(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(1);
    if (!client) return;
    Ref<prim::String> name;
    WiFiDeviceManager* dm = deviceManagerOf(call, client.get(), &name);
    if (!dm) return;
    auto notification = call.plistAs<prim::Dictionary>(1);
    auto type = notification ? notification->getInt("CORVEX80211KEY_SOFT_ERROR_EVENT_TYPE") : std::nullopt;
    if (!type) return;
    const uint32_t eventType = uint32_t(*type);
    if (eventType >= uint32_t(kSoftErrorEventTypeCount))
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid SoftError Event:%u\n", call.info.name, eventType);
    WiFiDeviceManagerNoNetworksFoundNotification(dm, int32_t(eventType));
}

// ---- Logs, policies ---------------------------------------------------------------------------------

void _wifi_manager_dump_logs(WiFiRoutineCall& call) {
    // The manager is tested before the entitlement.
    auto client = call.client();
    if (!client || !WiFiClientGetManager(client.get())) return;
    if (Caller c = caller(call)) WiFiManagerDumpLogs(c.manager);
}

void _wifi_manager_add_policy(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto policy = Ref<prim::Value>::adopt(WiFiPolicyCreateFromClientData(call.plist(0).get()));
    if (!policy || policy->typeID() != WiFiPolicyGetTypeID()) return;
    WiFiManagerAddPolicy(c.manager, static_cast<WiFiPolicy*>(policy.get()));
}

void _wifi_manager_remove_policy(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    auto policy = Ref<prim::Value>::adopt(WiFiPolicyCreateFromClientData(call.plist(0).get()));
    if (policy) WiFiManagerRemovePolicy(c.manager, policy.get());
}

void _wifi_manager_copy_policies(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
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
    auto vehicle = call.plistAs<prim::String>(0);
    WiFiManagerSetInCarState(c.manager, uint8_t(call.integer(0)) != 0, vehicle.get());
}

void _wifi_manager_set_thermal_index(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) WiFiManagerSetThermalIndex(c.manager, uint32_t(call.integer(0)));
}

void _wifi_manager_get_thermal_index(WiFiRoutineCall& call) {
    if (Caller c = caller(call)) call.setResult(c.manager->thermalIndex);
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
    if (!c.manager->metricsManager)
        return WiFiLoggingPrint(kWiFiLogNotice, "%s: Couldn't get WiFiMetricsManagerRef\n", call.info.name);
    WiFiMetricsManagerMetricQueryCallback(uint32_t(call.integer(0)) + kQueryableMetricBase);
}

void _wifi_manager_get_user_auto_join_state(WiFiRoutineCall& call) {
    Caller c = caller(call);
    if (!c) return;
    call.setResult(WiFiManagerGetUserAutoJoinState(c.manager) ? 1 : 0);
    WiFiLoggingPrint(kWiFiLogNotice, "User auto join state queried by \"%@\" is %s\n", nameOf(c.client.get()),
                     call.result() ? "Enable" : "Disable");
}

void _wifi_manager_set_network_property(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(1);
    if (!client) return;
    WiFiManager* manager = WiFiClientGetManager(client.get());
    auto network = call.network(0);
    auto key = call.plistAs<prim::String>(1);
    if (!manager || !network || !key) return;
    auto value = call.plist(2);
    WiFiLoggingPrint(kWiFiLogNotice, "ManagerClient[\"%@\"] setProperty[\"%@\"] = %@\n", nameOf(client.get()),
                     key.get(), value.get());
    if (!WiFiManagerSetNetworkProperty(manager, network.get(), key->value(), value.get()))
        WiFiLoggingPrint(kWiFiLogError, "unable to set property\n");
}

// ---- Table -------------------------------------------------------------------------------------------

WiFiRoutineHandler WiFiPolicyRoutineHandler(int32_t id) {
#define ROUTINE(n, f)                                                                                                  \
    case n: return WiFiRoutineTrampoline<n, f>
    switch (id) {
        ROUTINE(69766, _wifi_device_debug_command);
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
        ROUTINE(69785, _wifi_device_soft_error_notification);
        ROUTINE(69786, _wifi_manager_copy_softerror_counters);
        ROUTINE(69788, _wifi_manager_submit_queryable_metric);
        ROUTINE(69790, _wifi_manager_get_user_auto_join_state);
        ROUTINE(69795, _wifi_manager_set_network_property);
    default: return nullptr;
    }
#undef ROUTINE
}
