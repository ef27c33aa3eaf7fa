// SharedTools' Wi-Fi manager, as the system's background work asks it:
// whether Wi-Fi is associated with a network now.
//
//   if (sharedtools::STWiFiManager::sharedInstance().isAssociated()) ...
//
// The association is the state value of the system notification
// kWiFiAssociationNotification (platform/notify, non-zero = associated),
// which the Wi-Fi side (here: tests and tools) sets and posts, so every
// process reads the same answer.
#pragma once

namespace tessel::sharedtools {

inline constexpr const char* kWiFiAssociationNotification = "com.corvex.sharedtools.wifi.associated";

class STWiFiManager {
public:
    static STWiFiManager& sharedInstance();
    // False when never set, or when the hub cannot be reached.
    bool isAssociated() const;
    // Sets the association and announces it. False when the hub cannot be
    // reached.
    static bool setAssociated(bool associated);
};

} // namespace tessel::sharedtools
