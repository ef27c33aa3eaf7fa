// Handlers of the policy, in-car, thermal, diagnostics and maintenance
// routines (69766..69795).
#pragma once

#include "wifi/daemon/manager/wifi_manager_settings.h"
#include "wifi/daemon/manager/wifi_routine_support.h"

// Writes the log ring to the log file on the logging queue.
void WiFiManagerDumpLogs(WiFiManager* manager);

void _wifi_device_debug_command(WiFiRoutineCall& call);
void _wifi_device_set_trgdisc_params(WiFiRoutineCall& call);
void _wifi_device_traffic_registration(WiFiRoutineCall& call);
void _wifi_manager_dump_logs(WiFiRoutineCall& call);
void _wifi_manager_add_policy(WiFiRoutineCall& call);
void _wifi_manager_remove_policy(WiFiRoutineCall& call);
void _wifi_manager_copy_policies(WiFiRoutineCall& call);
void _wifi_manager_is_restriction_policy_active(WiFiRoutineCall& call);
void _wifi_manager_set_incar_state(WiFiRoutineCall& call);
void _wifi_manager_set_thermal_index(WiFiRoutineCall& call);
void _wifi_manager_get_thermal_index(WiFiRoutineCall& call);
void _wifi_device_soft_error_notification(WiFiRoutineCall& call);
void _wifi_manager_copy_softerror_counters(WiFiRoutineCall& call);
void _wifi_manager_submit_queryable_metric(WiFiRoutineCall& call);
void _wifi_manager_get_user_auto_join_state(WiFiRoutineCall& call);
void _wifi_manager_set_network_property(WiFiRoutineCall& call);
void _wifi_manager_copy_leeched_location(WiFiRoutineCall& call);
void _wifi_manager_copy_geotags_for_network(WiFiRoutineCall& call);
void _wifi_manager_set_geotag_for_network(WiFiRoutineCall& call);
void _wifi_manager_copy_networks_at_location(WiFiRoutineCall& call);
void _wifi_manager_copy_score_for_network(WiFiRoutineCall& call);
void _wifi_manager_copy_current_session_based_network(WiFiRoutineCall& call);
void _wifi_manager_remove_orphaned_nts_network_sets(WiFiRoutineCall& call);
void _wifi_manager_remove_unused_network_geotags(WiFiRoutineCall& call);
void _wifi_manager_schedule_unused_network_geotags_removal_test(WiFiRoutineCall& call);
void _wifi_manager_unschedule_unused_network_geotags_removal_test(WiFiRoutineCall& call);
