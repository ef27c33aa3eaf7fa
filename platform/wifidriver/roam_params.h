// The roam parameters skeind sets on an 802.11 interface's registry entry
// (IO80211InterfaceRoamParams), which the driver reads as a real one would
// get them: each change goes to the driver core.
#pragma once

#include <map>
#include <string>

#include "platform/wifidriver/driver.h"

namespace tessel::wifidriver {

class RoamParamsWatcher {
public:
    // Hands the interfaces' roam parameters that changed since the last look
    // to `driver`.
    void poll(Driver& driver, double now);

private:
    std::map<std::string, RoamParams> seen_; // by interface name
};

} // namespace tessel::wifidriver
