/*
 * Builds the 802.11 frames a monitor-mode listener would receive on one channel of the simulated
 * environment. airOfChannel picks the access points that are on the channel and in range and has
 * frameOf lay out two frames for each, a beacon and a probe response. Every multi-byte field is
 * written little-endian, and the time stamp and sequence number stay zero until stampAirFrame
 * fills them in. The frame size and frame count are held to the limits that parseAirText enforces
 * on the other side.
 */
#include "platform/wifidriver/air.h"

namespace tessel::wifidriver {

namespace {

// Low byte first, as radiotap and 802.11 both want: 2437 (0x0985) goes out as 85 09.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

bool is24GHz(uint32_t channel) { return channel >= 1 && channel <= 14; }

// Radiotap present bits: flags, rate, channel, antenna signal, antenna noise.
constexpr uint32_t kPresent = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6);
constexpr uint16_t kChannel2GHz = 0x0080, kChannel5GHz = 0x0100, kChannelCCK = 0x0020, kChannelOFDM = 0x0040;

std::vector<uint8_t> frameOf(const AccessPoint& ap, uint8_t subtype, const MacAddress& to, bool ssidShown,
                             double now) {
    std::vector<uint8_t> f;
    f.reserve(kMaxAirFrame);
    // Radiotap: version, pad, length, present; then the fields in order.
    f.insert(f.end(), {0, 0});
    // The fields written up to the noise byte must add up to this length: 2 + 2 + 4 for the fixed
    // part, then 1 flags, 1 rate, 4 channel, 1 signal and 1 noise make 16.
    put16(f, uint16_t(kRadiotapLength));
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(kPresent >> (8 * i)));
    f.push_back(0);                                      // flags: no FCS
    f.push_back(is24GHz(ap.channel) ? 2 : 12);           // 1 or 6 Mbit/s, in 500 kbit/s
    put16(f, channelFrequency(ap.channel));
    put16(f, is24GHz(ap.channel) ? kChannel2GHz | kChannelCCK : kChannel5GHz | kChannelOFDM);
    // Signal and noise are signed dBm in one byte, so -55 is stored as 0xc9.
    f.push_back(uint8_t(int8_t(ap.rssiAt(now))));
    f.push_back(uint8_t(int8_t(ap.noiseAt(now))));
    // Management header: frame control, duration, receiver, transmitter,
    // BSSID, sequence control (stamped by the capture).
    f.push_back(uint8_t(subtype << 4));
    f.push_back(0);
    put16(f, 0);
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), ap.bssid.begin(), ap.bssid.end());
    f.insert(f.end(), ap.bssid.begin(), ap.bssid.end());
    put16(f, 0);
    // Body: time stamp (stamped by the capture), interval, capabilities,
    // elements.
    f.insert(f.end(), 8, 0);
    put16(f, ap.beaconInterval);
    put16(f, ap.capabilityInfo());
    const auto elements = beaconElements(ap, ssidShown);
    f.insert(f.end(), elements.begin(), elements.end());
    // bytesOf refuses a longer frame, and one refused frame makes the whole line unreadable, so an
    // oversized body is cut instead.
    if (f.size() > kMaxAirFrame) f.resize(kMaxAirFrame);
    return f;
}

} // namespace

uint16_t channelFrequency(uint32_t channel) {
    // Channel 14 lies off the 5 MHz grid: the formula below would give 2477.
    if (channel == 14) return 2484;
    // Channel 6 gives 2407 + 30 = 2437; above 14, channel 36 gives 5000 + 180 = 5180.
    if (is24GHz(channel)) return uint16_t(2407 + 5 * channel);
    return uint16_t(5000 + 5 * channel);
}

Air airOfChannel(const Environment& env, uint32_t channel, const MacAddress& station, double now) {
    constexpr MacAddress kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    constexpr uint8_t kBeacon = 8, kProbeResponse = 5;
    Air air;
    air.channel = channel;
    for (const auto& ap : env.accessPoints) {
        if (ap.channel != channel || ap.rssiAt(now) < kOutOfRange) continue;
        AirFrame beacon;
        // An interval of zero would be refused by parseAirText, so 100 stands in for it.
        beacon.beaconInterval = ap.beaconInterval ? ap.beaconInterval : 100;
        beacon.bytes = frameOf(ap, kBeacon, kBroadcast, !ap.hidden, now);
        air.frames.push_back(std::move(beacon));
        AirFrame probe;
        probe.kind = AirFrame::Kind::ProbeResponse;
        probe.bytes = frameOf(ap, kProbeResponse, station, true, now);
        air.frames.push_back(std::move(probe));
        // Frames are added in pairs and the limit of 512 is even, so the list stops exactly at it,
        // after 256 access points.
        if (air.frames.size() >= kMaxAirFrames) break;
    }
    return air;
}

} // namespace tessel::wifidriver
