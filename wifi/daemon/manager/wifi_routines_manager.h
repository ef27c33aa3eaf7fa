// Handlers of the manager-wide routines (power, hotspot, wake-on-wireless,
// quiesce, settings, known networks by bundle, background-scan networks,
// version and client information, peer services), and the small manager
// operations only they reach.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_manager_clients.h"
#include "wifi/daemon/manager/wifi_manager_settings.h"
#include "wifi/daemon/manager/wifi_routine_support.h"

// Nothing is sent to the device managers when the cap is already the given one, so repeated calls
// cost nothing.
void WiFiManagerSetRetryCap(WiFiManager* manager, int32_t cap);
// Returns 0 for a null manager.
int32_t WiFiManagerGetRetryCap(const WiFiManager* manager);
// Modes 0 automatic .. 4 ranked; others leave the mode unchanged.
void WiFiManagerSetAssociationMode(WiFiManager* manager, int32_t mode, bool locked);
// Returns the stored mode, or 1 for a null manager.
int32_t WiFiManagerGetAssociationMode(const WiFiManager* manager);
// Takes a non-const manager because it reads no field: it sends a command and returns the answer
// as 0 or 1.
uint8_t WiFiManagerGetBgScanCacheState(WiFiManager* manager);
// Does nothing when either argument is null, so passing null does not clear the state.
void WiFiManagerSetBgScanCacheState(WiFiManager* manager, tessel::prim::Dictionary* state);
void WiFiManagerSetScanBackoffReport(WiFiManager* manager, int32_t enable);

// All handlers share this signature because WiFiManagerRoutineHandler passes them to
// WiFiRoutineTrampoline as template arguments. Arguments are read from the call and answers are
// written back into it, so none is returned directly.
void _wifi_manager_copy_devices(WiFiRoutineCall& call);
void _wifi_manager_copy_property(WiFiRoutineCall& call);
// Sets the preference when a value was sent and removes it when only the key was. A value that
// can't be parsed does neither.
void _wifi_manager_set_property(WiFiRoutineCall& call);
void _wifi_manager_remove_networks_with_bundle_identifier(WiFiRoutineCall& call);
void _wifi_manager_set_networks_state_with_bundle_identifier(WiFiRoutineCall& call);
void _wifi_manager_set_network_state(WiFiRoutineCall& call);
void _wifi_manager_get_network_state(WiFiRoutineCall& call);
// Uses the low byte of its integer and also tells the manager whether the client is the settings
// app; the ext variant below passes the whole integer and no such flag.
void _wifi_manager_set_power(WiFiRoutineCall& call);
void _wifi_manager_get_power(WiFiRoutineCall& call);
void _wifi_manager_set_power_ext(WiFiRoutineCall& call);
void _wifi_manager_set_thq_state(WiFiRoutineCall& call);
void _wifi_manager_get_thq_state(WiFiRoutineCall& call);
void _wifi_manager_set_thq_discovery_state(WiFiRoutineCall& call);
void _wifi_manager_get_thq_discovery_state(WiFiRoutineCall& call);
void _wifi_manager_set_wow_state(WiFiRoutineCall& call);
void _wifi_manager_copy_wow_state(WiFiRoutineCall& call);
// Answers with the manager's result, which most of the setters here don't do.
void _wifi_manager_set_quiesce_state(WiFiRoutineCall& call);
void _wifi_manager_get_quiesce_state(WiFiRoutineCall& call);
void _wifi_manager_get_wow_capability(WiFiRoutineCall& call);
void _wifi_manager_get_bgscancache_state(WiFiRoutineCall& call);
void _wifi_manager_set_retry_cap(WiFiRoutineCall& call);
void _wifi_manager_get_retry_cap(WiFiRoutineCall& call);
void _wifi_manager_set_association_mode(WiFiRoutineCall& call);
void _wifi_manager_get_association_mode(WiFiRoutineCall& call);
void _wifi_manager_is_tethering_supported(WiFiRoutineCall& call);
void _wifi_manager_thq_set_password(WiFiRoutineCall& call);
void _wifi_manager_thq_copy_password(WiFiRoutineCall& call);
void _wifi_manager_set_background_scan_networks(WiFiRoutineCall& call);
// This one and _wifi_manager_set_test_params look for the client's manager before the entitlement.
void _wifi_manager_set_bgscan_cache_state(WiFiRoutineCall& call);
void _wifi_manager_set_scan_backoff_report(WiFiRoutineCall& call);
void _wifi_manager_set_test_params(WiFiRoutineCall& call);
void _wifi_manager_copy_version_info(WiFiRoutineCall& call);
void _wifi_manager_copy_client_names(WiFiRoutineCall& call);
void _wifi_manager_merge_known_networks(WiFiRoutineCall& call);
// The peer-service routines that start or stop something set a result even on refusal: 0 once the
// checks pass, 1 without the entitlement, 74 without a client or manager.
void _wifi_manager_start_advertising_service(WiFiRoutineCall& call);
void _wifi_manager_stop_advertising_service(WiFiRoutineCall& call);
void _wifi_manager_start_browsing_for_service(WiFiRoutineCall& call);
void _wifi_manager_stop_browsing_for_service(WiFiRoutineCall& call);
void _wifi_manager_start_resolving_service(WiFiRoutineCall& call);
void _wifi_manager_stop_resolving_service(WiFiRoutineCall& call);
void _wifi_manager_retain_service(WiFiRoutineCall& call);
void _wifi_manager_release_service(WiFiRoutineCall& call);
