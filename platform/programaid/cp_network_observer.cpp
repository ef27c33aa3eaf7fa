/*
 * Maps each host name to one reachability watch shared by its observers. The first registration
 * for a host creates the watch and schedules it on the main queue; its reports go through
 * changed(), which builds one notification and hands it to each selector. Removing the last
 * observer unschedules the watch and drops the host.
 */
#include "platform/programaid/cp_network_observer.h"

#include "platform/dispatch/dispatch.h"
#include "platform/netstate/reachability.h"
#include "platform/primlib/values.h"

namespace tessel::programaid {

struct CPNetworkObserver::Host {
    std::shared_ptr<netstate::Reachability> reachability;
    std::vector<std::pair<const void*, Selector>> observers;
};

CPNetworkObserver& CPNetworkObserver::sharedNetworkObserver() {
    static CPNetworkObserver observer;
    return observer;
}

gnd::GndNotification CPNetworkObserver::reachabilityNotification(uint32_t flags) {
    gnd::GndNotification n;
    n.name = CPNetworkObserverReachabilityChangedNotification;
    // Widening to int64_t keeps the unsigned value: 0x80000000 arrives as 2147483648, not as a
    // negative number.
    n.userInfo = prim::dict({{CPNetworkObserverReachable, (flags & netstate::kReachabilityReachable) != 0},
                             {CPNetworkObserverReachableFlags, static_cast<int64_t>(flags)}});
    return n;
}

void CPNetworkObserver::addObserverSelectorForHostname(const void* observer, Selector selector,
                                                       const std::string& hostname) {
    if (!observer || !selector || hostname.empty()) return;
    auto& host = hosts_[hostname];
    if (!host) host = std::make_shared<Host>();
    for (auto& entry : host->observers)
        if (entry.first == observer) {
            entry.second = std::move(selector);
            return;
        }
    host->observers.emplace_back(observer, std::move(selector));
    // A later observer joins the existing watch without starting another, and hears from the next
    // report on.
    if (host->reachability) return;
    host->reachability = netstate::Reachability::createWithName(hostname);
    if (!host->reachability) return;
    // `hostname` is captured by value, since the caller's string may be gone when a report comes.
    host->reachability->setCallback([this, hostname](uint32_t flags) { changed(hostname, flags); });
    // Without a store nothing is ever reported: the host stays unknown.
    host->reachability->scheduleWithQueue(dispatch::Queue::main());
}

void CPNetworkObserver::removeObserverForHostname(const void* observer, const std::string& hostname) {
    auto it = hosts_.find(hostname);
    if (it == hosts_.end()) return;
    auto& observers = it->second->observers;
    std::erase_if(observers, [&](const auto& entry) { return entry.first == observer; });
    if (!observers.empty()) return;
    // Stops the watch before its entry goes; a later registration for the host creates a new one.
    if (it->second->reachability) it->second->reachability->unschedule();
    hosts_.erase(it);
}

size_t CPNetworkObserver::observerCountForHostname(const std::string& hostname) const {
    auto it = hosts_.find(hostname);
    return it == hosts_.end() ? 0 : it->second->observers.size();
}

void CPNetworkObserver::changed(const std::string& hostname, uint32_t flags) {
    auto it = hosts_.find(hostname);
    // A report for a host whose last observer has gone is dropped.
    if (it == hosts_.end()) return;
    // Selectors may remove themselves while called.
    auto observers = it->second->observers;
    const auto notification = reachabilityNotification(flags);
    for (auto& entry : observers) entry.second(notification);
}

} // namespace tessel::programaid
