// ProgramAid's network observer: one shared object that tells observers when
// the reachability of a host name changes. An observer registers a selector
// (here a function) for a host name; it is called on the main queue with a
// notification whose user info holds CPNetworkObserverReachable (boolean)
// and CPNetworkObserverReachableFlags (the 32-bit reachability flags of
// platform/netstate), once when the host is first watched and at each change
// after. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"

namespace tessel::netstate {
class Reachability;
}

namespace tessel::programaid {

inline constexpr const char* CPNetworkObserverReachable = "CPNetworkObserverReachable";
inline constexpr const char* CPNetworkObserverReachableFlags = "CPNetworkObserverReachableFlags";
// The name of the notifications the selectors receive.
inline constexpr const char* CPNetworkObserverReachabilityChangedNotification =
    "CPNetworkObserverReachabilityChangedNotification";

class CPNetworkObserver {
public:
    using Selector = std::function<void(const gnd::GndNotification&)>;

    static CPNetworkObserver& sharedNetworkObserver();

    // `observer` is an address that identifies the registration. A second
    // registration of one observer for one host replaces the first.
    void addObserverSelectorForHostname(const void* observer, Selector selector, const std::string& hostname);
    void removeObserverForHostname(const void* observer, const std::string& hostname);
    // Registrations for the host (tests and diagnostics).
    size_t observerCountForHostname(const std::string& hostname) const;

    // The notification a selector receives for `flags`.
    static gnd::GndNotification reachabilityNotification(uint32_t flags);

private:
    struct Host;
    void changed(const std::string& hostname, uint32_t flags);
    std::map<std::string, std::shared_ptr<Host>> hosts_;
};

} // namespace tessel::programaid
