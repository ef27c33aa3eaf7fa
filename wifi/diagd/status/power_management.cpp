#include "wifi/diagd/status/power_management.h"

#include "platform/deviceports/power.h"
#include "platform/notify/notify.h"

namespace brisance::status {

namespace prim = tessel::prim;

std::shared_ptr<WBIOPowerManagement> WBIOPowerManagement::create() {
    std::shared_ptr<WBIOPowerManagement> self(new WBIOPowerManagement());
    if (!self->queue_.create("com.corvex.brisanced.iopm")) return nullptr;
    return self;
}

WBIOPowerManagement::~WBIOPowerManagement() { drainBeforeRelease(queue_); }

uint32_t WBIOPowerManagement::caps() { return tessel::deviceports::systemPowerCapabilities(); }

void WBIOPowerManagement::__startEventMonitoring() {
    std::weak_ptr<WBIOPowerManagement> weak = weak_from_this();
    tessel::notify::registerDispatch(kSystemPowerStateNotification, &notifyToken_, queue_.queue(), [weak](int) {
        auto self = weak.lock();
        if (!self) return;
        tessel::dispatch::Queue::global()->async([self] {
            auto event = makeStatusEvent(
                kEventPowerState, prim::dict({{"SystemPowerStateCaps", prim::Number::fromUInt(self->caps())}}));
            if (auto receiver = self->updatedPowerManagementCallback()) receiver(event);
        });
    });
}

void WBIOPowerManagement::__stopEventMonitoring() {
    tessel::notify::cancel(notifyToken_);
    notifyToken_ = 0;
}

} // namespace brisance::status
