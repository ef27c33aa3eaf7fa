// Audio and hands-free as the core sees it: the telephony monitor with its
// listeners (telephony/telephony_monitor.h), and the hands-free audio
// gateway. No hands-free connection exists yet; the gateway fills it in.
#pragma once

#include <cstdint>
#include <string>

#include "bluetooth/server/audio/telephony/telephony_monitor.h"

namespace kelp {

class Device;

// The gateway's object of a device it has a hands-free connection with.
struct HandsfreeDevice {
    uint8_t codec = 0; // the codec in use
};

class HandsfreeAudioGateway {
public:
    // Made once, on first use.
    static HandsfreeAudioGateway* instance();

    // Sends the text on the device's hands-free connection, when it has one.
    void sendVesperStatus(Device* device, const std::string& text);
    bool hasHandsfreeConnection(Device* device) const;
    // The gateway's object for the device; none without a hands-free
    // connection (so none until the hands-free service connects one).
    HandsfreeDevice* findDevice(Device* device);
};

} // namespace kelp
