// The routine table of "com.corvex.wifi.manager", shared by the daemon and
// the client library: ids 69690..69795 in order, with the kinds of each
// routine's arguments and results.
//
// Kinds: 'p' a property list as out-of-line data, 'i' a 32-bit integer,
// 'd' a 64-bit float, 'a' an address-sized value, 'P' a port right, 'A' the
// sender's audit token (from the trailer, not in the message body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace skein {

struct RoutineInfo {
    int32_t id;
    const char* name;
    const char* arguments;
    const char* results;
    int32_t defaultResult; // of the integer results, where one other than 0 is given
};

inline constexpr int32_t kFirstRoutineId = 69690;
inline constexpr int32_t kLastRoutineId = 69795;
inline constexpr size_t kRoutineCount = 106;
inline constexpr int32_t kReplyIdOffset = 100;
inline constexpr uint32_t kMaxReplySize = 60;

inline constexpr RoutineInfo kRoutines[kRoutineCount] = {
    {69690, "_wifi_manager_open", "iiPA", "Pi", 0},
    {69691, "_wifi_manager_close", "", "", 0},
    {69692, "_wifi_manager_copy_devices", "", "p", 0},
    {69693, "_wifi_manager_copy_networks", "i", "p", 0},
    {69694, "_wifi_manager_copy_property", "p", "p", 0},
    {69695, "_wifi_manager_set_property", "pp", "i", 0},
    {69696, "_wifi_manager_add_network", "p", "", 0},
    {69697, "_wifi_manager_add_network_async", "pp", "", 0},
    {69698, "_wifi_manager_update_network", "p", "", 0},
    {69699, "_wifi_manager_remove_network", "pi", "", 0},
    {69700, "_wifi_manager_remove_networks_with_bundle_identifier", "p", "", 0},
    {69701, "_wifi_manager_set_networks_state_with_bundle_identifier", "pi", "", 0},
    {69702, "_wifi_manager_set_network_state", "pii", "", 0},
    {69703, "_wifi_manager_get_network_state", "p", "i", 0},
    {69704, "_wifi_manager_dispatch_notification_response", "iip", "", 0},
    {69705, "_wifi_manager_set_enable_state", "i", "", 0},
    {69706, "_wifi_manager_set_power", "i", "", 0},
    {69707, "_wifi_manager_get_power", "", "i", 0},
    {69708, "_wifi_manager_set_power_ext", "i", "", 0},
    {69709, "_wifi_manager_get_ask_to_join_state", "", "i", 0},
    {69710, "_wifi_manager_set_thq_state", "i", "", 0},
    {69711, "_wifi_manager_get_thq_state", "", "i", 0},
    {69712, "_wifi_manager_set_thq_discovery_state", "ii", "", 0},
    {69713, "_wifi_manager_get_thq_discovery_state", "", "i", 0},
    {69714, "_wifi_manager_set_wow_state", "i", "", 0},
    {69715, "_wifi_manager_copy_wow_state", "", "p", 0},
    {69716, "_wifi_manager_set_quiesce_state", "i", "i", 0},
    {69717, "_wifi_manager_get_quiesce_state", "", "i", 0},
    {69718, "_wifi_manager_get_wow_capability", "", "i", 0},
    {69719, "_wifi_manager_get_bgscancache_state", "", "i", 0},
    {69720, "_wifi_manager_set_retry_cap", "i", "", 0},
    {69721, "_wifi_manager_get_retry_cap", "", "i", 0},
    {69722, "_wifi_manager_set_association_mode", "i", "", 0},
    {69723, "_wifi_manager_get_association_mode", "", "i", 1},
    {69724, "_wifi_manager_set_client_type", "i", "", 0},
    {69725, "_wifi_manager_set_event_mask", "i", "", 0},
    {69726, "_wifi_manager_is_tethering_supported", "", "i", 0},
    {69727, "_wifi_manager_thq_set_password", "p", "i", 0},
    {69728, "_wifi_manager_thq_copy_password", "", "p", 0},
    {69729, "_wifi_device_copy_property", "pp", "p", 0},
    {69730, "_wifi_device_set_property", "ppp", "", 0},
    {69731, "_wifi_device_set_coex_parameters", "ppp", "", 0},
    {69732, "_wifi_device_get_power", "p", "i", 0},
    {69733, "_wifi_device_set_power", "pi", "i", 0},
    {69734, "_wifi_device_copy_current_network", "p", "p", 0},
    {69735, "_wifi_device_disassociate", "p", "", 0},
    {69736, "_wifi_device_disassociate_with_reason", "pi", "", 0},
    {69737, "_wifi_device_scan_async", "pp", "i", -3900},
    {69738, "_wifi_device_assoc_async", "pp", "i", 0},
    {69739, "_wifi_device_start_network", "pip", "i", 0},
    {69740, "_wifi_device_stop_network", "pp", "i", 0},
    {69741, "_wifi_device_copy_networks", "pi", "pi", 0},
    {69742, "_wifi_device_set_wifi_direct_state", "pi", "i", 0},
    {69743, "_wifi_device_set_event_mask", "pi", "", 0},
    {69744, "_wifi_manager_set_background_scan_networks", "p", "", 0},
    {69745, "_wifi_manager_set_bgscan_cache_state", "p", "", 0},
    {69746, "_wifi_manager_set_scan_backoff_report", "i", "", 0},
    {69747, "_wifi_manager_set_test_params", "p", "", 0},
    {69748, "_wifi_manager_copy_version_info", "", "p", 0},
    {69749, "_wifi_manager_copy_client_names", "", "p", 0},
    {69750, "_wifi_manager_merge_known_networks", "p", "i", 0},
    {69751, "_wifi_device_create_virtual_if", "pp", "p", 0},
    {69752, "_wifi_device_delete_virtual_if", "p", "", 0},
    {69753, "_wifi_manager_start_advertising_service", "pp", "i", 0},
    {69754, "_wifi_manager_stop_advertising_service", "pp", "i", 0},
    {69755, "_wifi_manager_start_browsing_for_service", "p", "i", 0},
    {69756, "_wifi_manager_stop_browsing_for_service", "p", "i", 0},
    {69757, "_wifi_manager_start_resolving_service", "pp", "i", 0},
    {69758, "_wifi_manager_stop_resolving_service", "pp", "i", 0},
    {69759, "_wifi_manager_retain_service", "a", "i", 0},
    {69760, "_wifi_manager_release_service", "a", "i", 0},
    {69761, "_wifi_device_get_pairlane_sync_state", "p", "i", 0},
    {69762, "_wifi_device_set_pairlane_sync_state", "pi", "i", 0},
    {69763, "_wifi_device_gas_start_async", "ppp", "i", -3900},
    {69764, "_wifi_device_set_rangeable", "pip", "i", 0},
    {69765, "_wifi_device_ranging_start_async", "ppi", "i", -3900},
    {69766, "_wifi_device_debug_command", "pp", "pi", -3900},
    {69767, "_wifi_device_copy_roam_stats", "p", "p", 0},
    {69768, "_wifi_device_set_trgdisc_params", "pp", "i", -3900},
    {69769, "_wifi_device_traffic_registration", "pp", "i", -3900},
    {69770, "_wifi_device_copy_interface_state_info", "pi", "pi", 0},
    {69771, "_wifi_manager_dump_logs", "p", "", 0},
    {69772, "_wifi_manager_add_policy", "pi", "", 0},
    {69773, "_wifi_manager_remove_policy", "pi", "", 0},
    {69774, "_wifi_manager_copy_policies", "", "p", 0},
    {69775, "_wifi_manager_is_restriction_policy_active", "", "i", 0},
    {69776, "_wifi_manager_set_incar_state", "ip", "", 0},
    {69777, "_wifi_manager_set_thermal_index", "i", "", 0},
    {69778, "_wifi_manager_get_thermal_index", "", "i", 100},
    {69779, "_wifi_device_bgscanblacklist_command", "pp", "pi", 0},
    {69780, "_wifi_manager_copy_leeched_location", "", "p", 0},
    {69781, "_wifi_manager_copy_geotags_for_network", "p", "p", 0},
    {69782, "_wifi_manager_set_geotag_for_network", "pdd", "", 0},
    {69783, "_wifi_manager_copy_networks_at_location", "dd", "p", 0},
    {69784, "_wifi_manager_copy_score_for_network", "p", "p", 0},
    {69785, "_wifi_device_soft_error_notification", "pp", "i", 0},
    {69786, "_wifi_manager_copy_softerror_counters", "", "p", 0},
    {69787, "_wifi_manager_copy_current_session_based_network", "", "p", 0},
    {69788, "_wifi_manager_submit_queryable_metric", "i", "", 0},
    {69789, "_wifi_manager_set_user_auto_join_state", "i", "", 0},
    {69790, "_wifi_manager_get_user_auto_join_state", "", "i", 0},
    {69791, "_wifi_manager_remove_orphaned_nts_network_sets", "", "", 0},
    {69792, "_wifi_manager_remove_unused_network_geotags", "d", "", 0},
    {69793, "_wifi_manager_schedule_unused_network_geotags_removal_test", "di", "", 0},
    {69794, "_wifi_manager_unschedule_unused_network_geotags_removal_test", "", "", 0},
    {69795, "_wifi_manager_set_network_property", "ppp", "i", 0},
};

constexpr bool routinesInIdOrder() {
    for (size_t i = 0; i < kRoutineCount; ++i)
        if (kRoutines[i].id != kFirstRoutineId + int32_t(i)) return false;
    return true;
}
static_assert(routinesInIdOrder());

// The routine of `id`, or null outside the table.
constexpr const RoutineInfo* routineInfo(int32_t id) {
    if (id < kFirstRoutineId || id > kLastRoutineId) return nullptr;
    return &kRoutines[size_t(id - kFirstRoutineId)];
}
// The routine named `name`, or null.
constexpr const RoutineInfo* routineNamed(std::string_view name) {
    for (const auto& r : kRoutines)
        if (name == r.name) return &r;
    return nullptr;
}

} // namespace skein
