// The context inputs the manager uses, gathered: location, locale, motion,
// audio route, calls, cellular, managed settings, coexistence, downloadable
// assets (context/). The maintenance tasks are wifi_maintenance_tasks.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/wifi_audio_route.h"
#include "wifi/daemon/context/wifi_call_services.h"
#include "wifi/daemon/context/wifi_cellular_notifications.h"
#include "wifi/daemon/context/wifi_coex_manager.h"
#include "wifi/daemon/context/wifi_downloadable_blobs_manager.h"
#include "wifi/daemon/context/wifi_locale_manager.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/context/wifi_motion_services.h"
#include "wifi/daemon/context/wifi_profile_policy_wrapper.h"

struct WiFiManager;
struct WiFiNetwork;

// ---- Location: context/wifi_location_manager.h ---------------------------------------------

// ---- Locale: context/wifi_locale_manager.h -----------------------------------------------

// ---- Motion: context/wifi_motion_services.h ---------------------------------------------

// ---- Audio route: context/wifi_audio_route.h -------------------------------------------

// ---- Managed settings: context/wifi_profile_policy_wrapper.h ----------------------------
// The whitelisting switch of the network policies: wifi_manager_policies.h.

// ---- Calls: context/wifi_call_services.h ---------------------------------------------------

// ---- Downloadable assets: context/wifi_downloadable_blobs_manager.h ------------------------

// ---- Coexistence: context/wifi_coex_manager.h ---------------------------------------------

// ---- Cellular notifications: context/wifi_cellular_notifications.h -----------------------
