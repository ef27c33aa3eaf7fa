// ProgramAid's network observer for the network as a whole: whether any
// network is reachable (with a notification at each change) and whether
// Wi-Fi is on. One shared object, main thread only:
//
//   auto& o = programaid::PANetworkObserver::sharedInstance();
//   o.addNetworkReachableObserverSelector(this, [](const gnd::GndNotification& n) {
//       bool reachable = n.userInfo->getBool(programaid::PANetworkObserverReachable).value_or(false);
//   });
//   o.isNetworkReachable(); o.isWiFiEnabled(); o.removeObserver(this);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"

namespace tessel::netstate {
class Reachability;
}

namespace tessel::programaid {

inline constexpr const char* PANetworkObserverReachable = "PANetworkObserverReachable";
// The name of the notifications the selectors receive.
inline constexpr const char* PANetworkObserverReachabilityChangedNotification =
    "PANetworkObserverReachabilityChangedNotification";

class PANetworkObserver {
public:
    using Selector = std::function<void(const gnd::GndNotification&)>;

    static PANetworkObserver& sharedInstance();

    // `observer` identifies the registration; a second one replaces the
    // first. Selectors run on the main queue at each change of
    // reachability (not when registered: isNetworkReachable answers now).
    void addNetworkReachableObserverSelector(const void* observer, Selector selector);
    void removeObserver(const void* observer);
    size_t observerCount() const { return observers_.size(); }

    // The dynamic store names a primary IPv4 interface. Asked after an
    // observer registered and before the first report came, the answer is
    // where changes count from: a first report that differs is heard.
    bool isNetworkReachable();
    // The Wi-Fi driver publishes at least one 802.11 interface.
    bool isWiFiEnabled();

    static gnd::GndNotification reachabilityNotification(bool reachable);

private:
    void changed(uint32_t flags);
    std::shared_ptr<netstate::Reachability> reachability_;
    std::vector<std::pair<const void*, Selector>> observers_;
    std::optional<bool> lastReachable_;
};

} // namespace tessel::programaid
