/*
 * Reads one interface's 802.1X supplicant on request and turns store changes into status events.
 * The getters move onto the monitor's queue and go through __read, which asks the supplicant again
 * each time, so no value is cached. A change of the watched key arrives on that same queue, but
 * its event is assembled and handed out on a global queue.
 */
#include "wifi/diagd/status/eap8021x_monitor.h"

#include "platform/eap8021x/eap8021x.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;

std::shared_ptr<WBEAP8021X> WBEAP8021X::initWithInterfaceName(const std::string& interfaceName) {
    if (interfaceName.empty()) return nullptr;
    std::shared_ptr<WBEAP8021X> self(new WBEAP8021X(interfaceName));
    const std::string label = "com.corvex.brisanced.eap8021X-" + interfaceName;
    if (!self->queue_.create(label)) return nullptr;
    // The block holds a weak reference because the monitor owns the session: a strong one could
    // keep the monitor alive through its own session.
    std::weak_ptr<WBEAP8021X> weak = self;
    self->storeRef_ = netstate::Session::create(label, [weak](netstate::Session&, const std::vector<std::string>&) {
        auto me = weak.lock();
        if (!me) return;
        // The getters wait for this queue: the event is built elsewhere.
        tessel::dispatch::Queue::global()->async([me] {
            auto event = makeStatusEvent(kEvent8021X, me->eventInfo());
            // The receiver is copied out of the slot first and then called on the global queue, so
            // one that is cleared right after the copy still gets this event.
            if (auto receiver = me->updatedEAP8021XCallback()) receiver(event);
        });
    });
    if (!self->storeRef_) return nullptr;
    return self;
}

WBEAP8021X::~WBEAP8021X() {
    // Detaching comes before draining, so the drain waits for notifications already queued and no
    // new ones follow. storeRef_ is null when creation stopped early.
    if (storeRef_) (void)storeRef_->setDispatchQueue(nullptr);
    drainBeforeRelease(queue_);
}

int64_t WBEAP8021X::__read(const char* statusKey) {
    int32_t state = 0;
    prim::Dictionary* raw = nullptr;
    if (EAPOLControlCopyStateAndStatus(interfaceName_.c_str(), &state, &raw) != 0) return 0;
    auto status = prim::Ref<prim::Dictionary>::adopt(raw);
    // A null key asks for the control state, which needs no status dictionary. With a key, a
    // missing dictionary or entry gives 0, the same as a failed read.
    if (!statusKey) return state;
    return status ? status->getInt(statusKey).value_or(0) : 0;
}

uint32_t WBEAP8021X::controlState() {
    return queue_.sync([&] { return uint32_t(__read(nullptr)); });
}
uint32_t WBEAP8021X::supplicantState() {
    return queue_.sync([&] { return uint32_t(__read("SupplicantState")); });
}
uint32_t WBEAP8021X::controlMode() {
    return queue_.sync([&] { return uint32_t(__read("Mode")); });
}
int32_t WBEAP8021X::clientStatus() {
    return queue_.sync([&] { return int32_t(__read("ClientStatus")); });
}

prim::Ref<prim::Dictionary> WBEAP8021X::eventInfo() {
    // Each of the four numbers comes from its own read of the supplicant, so they need not belong
    // to the same instant.
    auto info = prim::Dictionary::make();
    info->set("InterfaceName", interfaceName_);
    info->set("EAPControlMode", prim::Number::fromUInt(controlMode()));
    info->set("EAPControlState", prim::Number::fromUInt(controlState()));
    info->set("EAPSupplicantState", prim::Number::fromUInt(supplicantState()));
    info->set("EAPClientStatus", prim::Number::fromInt(clientStatus()));
    return info;
}

void WBEAP8021X::__startEventMonitoring() {
    // Failures leave the monitor on but silent.
    const std::string key = EAPOLControlKeyCreate(interfaceName_.c_str());
    if (key.empty()) return;
    if (storeRef_->setNotificationKeys({key}, {})) (void)storeRef_->setDispatchQueue(queue_.queue());
}

void WBEAP8021X::__stopEventMonitoring() {
    if (storeRef_->setNotificationKeys({}, {})) (void)storeRef_->setDispatchQueue(nullptr);
}

} // namespace brisance::status
