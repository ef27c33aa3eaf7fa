// The device manager's neighbours that live elsewhere in the daemon: the
// ask-to-join manager, locations of interest and the internet-sharing
// client library (the networks of interest and the call service are in
// context/).
#pragma once

#include <cstdint>

#include "wifi/daemon/devicemanager/autojoin/wifi_ask_to_join_manager.h" // the ask-to-join manager
#include "wifi/daemon/context/wifi_loi_manager.h"             // locations of interest
#include "wifi/daemon/tethershare/tethershare.h"              // internet sharing

// ---- Internet sharing ------------------------------------------------------------------------
// The sharing state lives in the dynamic store under the key the sharing
// client names (_THQGetDynamicStoreKey); its "State" is 1023 while sharing
// is on.
inline constexpr int64_t kTHQStateOn = 1023;
// The wrapper host type of the hosted network's stations.
inline constexpr int32_t kTHQWiFiHostType = 2;
