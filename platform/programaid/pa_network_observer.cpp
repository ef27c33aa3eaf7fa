#include "platform/programaid/pa_network_observer.h"

#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/reachability.h"
#include "platform/primlib/values.h"

namespace tessel::programaid {

namespace {
// In the default mode reachability depends on the primary interface alone,
// whatever the name: one name stands for the network as a whole.
constexpr const char* kNetworkName = "network.programaid.internal";
} // namespace

PANetworkObserver& PANetworkObserver::sharedInstance() {
    static PANetworkObserver* observer = new PANetworkObserver; // lives as long as the process
    return *observer;
}

gnd::GndNotification PANetworkObserver::reachabilityNotification(bool reachable) {
    gnd::GndNotification n;
    n.name = PANetworkObserverReachabilityChangedNotification;
    n.userInfo = prim::dict({{PANetworkObserverReachable, reachable}});
    return n;
}

void PANetworkObserver::addNetworkReachableObserverSelector(const void* observer, Selector selector) {
    if (!observer || !selector) return;
    for (auto& entry : observers_)
        if (entry.first == observer) {
            entry.second = std::move(selector);
            return;
        }
    observers_.emplace_back(observer, std::move(selector));
    if (reachability_) return;
    reachability_ = netstate::Reachability::createWithName(kNetworkName);
    if (!reachability_) return;
    reachability_->setCallback([this](uint32_t flags) { changed(flags); });
    reachability_->scheduleWithQueue(dispatch::Queue::main());
}

void PANetworkObserver::removeObserver(const void* observer) {
    std::erase_if(observers_, [&](const auto& entry) { return entry.first == observer; });
    if (!observers_.empty() || !reachability_) return;
    reachability_->unschedule();
    reachability_.reset();
    lastReachable_.reset();
}

bool PANetworkObserver::isNetworkReachable() {
    auto r = reachability_ ? reachability_ : netstate::Reachability::createWithName(kNetworkName);
    const bool reachable = r && (r->flags() & netstate::kReachabilityReachable) != 0;
    // Asked before the first report came: the answer is what observers know,
    // so a first report that differs is a change they must hear.
    if (reachability_ && !lastReachable_) lastReachable_ = reachable;
    return reachable;
}

bool PANetworkObserver::isWiFiEnabled() {
    auto session = netstate::Session::create("com.corvex.programaid.network-observer");
    if (!session) return false;
    auto list = session->copyValue(netstate::networkInterfaceKey(netstate::kDomainState));
    auto dict = list ? prim::cast<prim::Dictionary>(list.value()) : nullptr;
    auto names = dict ? dict->getArray("Interfaces") : nullptr;
    return names && names->size() > 0;
}

void PANetworkObserver::changed(uint32_t flags) {
    const bool reachable = (flags & netstate::kReachabilityReachable) != 0;
    // The first report only says how things are, unless someone was told
    // otherwise before it; observers hear of changes.
    const bool first = !lastReachable_;
    if (!first && *lastReachable_ == reachable) return;
    lastReachable_ = reachable;
    if (first) return;
    auto observers = observers_; // selectors may remove themselves
    const auto notification = reachabilityNotification(reachable);
    for (auto& entry : observers) entry.second(notification);
}

} // namespace tessel::programaid
