// Channels of the model as the diagnostics tests build them.
#pragma once

#include <cstdint>

#include "wifi/diagd/engine/wb_wifi_channel.h"

namespace tessel::brisance {

inline WBWiFiChannelRef channel(int64_t number, int64_t flags) {
    auto c = WBWiFiChannel::make();
    c->setChannel(number);
    c->setFlags(flags);
    return c;
}

} // namespace tessel::brisance
