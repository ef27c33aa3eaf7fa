// What the simulated radio hears on a channel (air_frames.h): the beacons
// and probe responses of the fixture's access points on it that are in range.
#pragma once

#include "platform/wifidriver/air_frames.h"
#include "platform/wifidriver/environment.h"

namespace tessel::wifidriver {

// At `now` (seconds since the driver started): per access point on
// `channel` in range, its beacon (a hidden network's with an empty SSID)
// and its probe response to `station`, which names it, hidden or not. The
// radiotap header carries the channel's frequency, the lowest rate of its
// band and the access point's signal and noise of the moment.
Air airOfChannel(const Environment& env, uint32_t channel, const MacAddress& station, double now);

// The channel's centre frequency in MHz (2.4 GHz band for channels 1 to
// 14, else 5 GHz).
uint16_t channelFrequency(uint32_t channel);

} // namespace tessel::wifidriver
