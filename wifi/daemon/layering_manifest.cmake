# The Wi-Fi daemon's parts, lowest first: a part's own code includes the
# headers of the parts before it only (check_layering.cmake). "." is the
# files right in wifi/daemon.
set(SKEIN_LAYERS
  tethershare
  .
  context
  metrics
  softerror
  perfassoc
  linkquality
  devicemanager
  skeind)

# Upward includes not yet turned into hooks, each by name ("file ->
# header"). The check fails on any other upward include and on an entry that
# no longer happens: this list only shrinks.
set(SKEIN_KNOWN_UPWARD
  "wifi/daemon/metrics/wifi_metrics_relays.cpp -> wifi/daemon/linkquality/wifi_lqa_manager.h"
  "wifi/daemon/wifi_client_record.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_audio_route.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_call_services.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_cellular_notifications.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_coex_manager.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_downloadable_blobs_manager.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_locale_manager.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_location_manager.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_motion_services.h"
  "wifi/daemon/wifi_context.h -> wifi/daemon/context/wifi_profile_policy_wrapper.h"
  "wifi/daemon/wifi_device_scan.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_device_settings.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_known_networks.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_manager.cpp -> wifi/daemon/softerror/wifi_soft_error_manager.h"
  "wifi/daemon/wifi_manager.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_manager_commands.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_manager_device_events.cpp -> wifi/daemon/softerror/wifi_soft_error_manager.h"
  "wifi/daemon/wifi_manager_device_events.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_manager_devices.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_manager_link.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_manager_power.cpp -> wifi/daemon/softerror/wifi_soft_error_manager.h"
  "wifi/daemon/wifi_manager_prefs.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_manager_runloop.cpp -> wifi/daemon/softerror/wifi_soft_error_manager.h"
  "wifi/daemon/wifi_manager_settings.cpp -> wifi/daemon/softerror/wifi_soft_error_manager.h"
  "wifi/daemon/wifi_metrics.cpp -> wifi/daemon/metrics/wifi_metrics_manager.h"
  "wifi/daemon/wifi_metrics.h -> wifi/daemon/metrics/wifi_metrics_autojoin.h"
  "wifi/daemon/wifi_metrics.h -> wifi/daemon/metrics/wifi_metrics_interface_stats.h"
  "wifi/daemon/wifi_metrics.h -> wifi/daemon/metrics/wifi_metrics_link.h"
  "wifi/daemon/wifi_metrics.h -> wifi/daemon/metrics/wifi_metrics_manager.h"
  "wifi/daemon/wifi_metrics.h -> wifi/daemon/metrics/wifi_metrics_networks.h"
  "wifi/daemon/wifi_metrics.h -> wifi/daemon/metrics/wifi_metrics_pairlane.h"
  "wifi/daemon/wifi_metrics.h -> wifi/daemon/metrics/wifi_metrics_relays.h"
  "wifi/daemon/wifi_metrics.h -> wifi/daemon/metrics/wifi_metrics_watchdog.h"
  "wifi/daemon/wifi_notification.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_routines_device.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_routines_manager.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_routines_policy.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
  "wifi/daemon/wifi_user_autojoin.cpp -> wifi/daemon/devicemanager/wifi_device_manager.h"
)
