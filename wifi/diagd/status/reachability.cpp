/*
 * Watches one host through the platform's reachability service and raises an event when its flags
 * change. Creation makes the queue, then the service object, and yields null if either fails.
 * Starting notes the current flags, installs a callback that holds the object weakly and schedules
 * the service on the queue, where changed() compares and updates the last flags.
 */
#include "wifi/diagd/status/reachability.h"

namespace brisance::status {

namespace prim = tessel::prim;

std::shared_ptr<WBReachability> WBReachability::initWithHostName(const std::string& hostName) {
    if (hostName.empty()) return nullptr;
    std::shared_ptr<WBReachability> self(new WBReachability(hostName));
    if (!self->queue_.create("com.corvex.brisanced.reachability")) return nullptr;
    self->reachabilityRef_ =
        tessel::netstate::Reachability::createWithName(hostName, tessel::netstate::ReachabilityMode::ResolverAndRoutes);
    if (!self->reachabilityRef_) return nullptr;
    return self;
}

WBReachability::~WBReachability() {
    // The reference is null here when creation gave up before or while making it.
    if (reachabilityRef_) reachabilityRef_->unschedule();
    drainBeforeRelease(queue_);
}

uint32_t WBReachability::flags() {
    return queue_.sync([&] { return reachabilityRef_->flags(); });
}

std::string WBReachability::description() {
    return "Hostname: " + hostName_ + "\n" + WBDescriptionForReachabilityFlags(flags(), "");
}

void WBReachability::__startEventMonitoring() {
    // Read before scheduling, so that the service's first callback, if it brings these same flags,
    // raises no event.
    lastFlags_ = reachabilityRef_->flags();
    std::weak_ptr<WBReachability> weak = weak_from_this();
    reachabilityRef_->setCallback([weak](uint32_t flags) {
        if (auto self = weak.lock()) self->changed(flags);
    });
    (void)reachabilityRef_->scheduleWithQueue(queue_.queue());
}

void WBReachability::__stopEventMonitoring() {
    reachabilityRef_->unschedule();
    reachabilityRef_->setCallback(nullptr);
}

void WBReachability::changed(uint32_t flags) {
    // The service calls back on every change of the state it reads from
    // (and once when scheduled); an event is raised only when the flags
    // themselves changed.
    if (flags == lastFlags_) return;
    lastFlags_ = flags;
    slot_.__deliver(makeStatusEvent(kEventReachability, prim::dict({{"NetworkReachability", prim::Number::fromUInt(flags)}})));
}

} // namespace brisance::status
