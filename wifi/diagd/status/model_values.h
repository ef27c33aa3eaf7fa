// The monitors' values as the diagnostics model's objects, for snapshots
// and for the info of status events alike.
#pragma once

#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_link_quality_update.h"
#include "wifi/diagd/status/wifi_interface.h"

namespace brisance::status {

tessel::prim::Ref<tessel::brisance::WBWiFiChannel> WBModelChannel(const WiFiChannel& channel);
tessel::prim::Ref<tessel::brisance::WBWiFiLinkQualityUpdate> WBModelLinkQualityUpdate(const WiFiLinkQualityUpdate& update);

} // namespace brisance::status
