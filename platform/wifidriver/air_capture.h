// A monitor-mode capture of the simulated radio: what the interface hears
// on the channel it is tuned to, asked of the driver ("air IFNAME" on its
// control socket), written as a pcap file of 802.11 frames with radiotap
// headers (link type IEEE802_11_RADIO) through libpcap. The probe responses
// to the interface's wildcard probe come first, then each access point's
// beacon every beacon interval, in real time, for the capture's length; the
// driver is asked again every second, so that a network that fades, or a
// new channel, shows. Frames are flushed as they are written, so a capture
// that is killed leaves the frames heard so far.
#pragma once

#include <filesystem>
#include <string>

namespace tessel::wifidriver {

struct AirCaptureResult {
    int status = 0; // 0, or 1 when nothing could be captured
    std::string error;
    size_t frames = 0;
};

AirCaptureResult captureAir(const std::string& interfaceName, double seconds, const std::filesystem::path& file);

} // namespace tessel::wifidriver
