#include "wifi/diagd/status/power_source.h"

#include "platform/deviceports/power.h"
#include "platform/notify/notify.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;
namespace deviceports = tessel::deviceports;

int64_t powerSourceTypeCode(const std::string& providingType) {
    if (providingType == "AC Power") return kPowerSourceTypeAC;
    if (providingType == "Battery Power") return kPowerSourceTypeBattery;
    if (providingType == "UPS Power") return kPowerSourceTypeUPS;
    return kPowerSourceTypeUnknown;
}

double internalBatteryLevelOf(const prim::Array* sources) {
    if (!sources) return 0;
    for (const auto& item : *sources) {
        auto source = prim::cast<prim::Dictionary>(item);
        if (!source || source->getString("Transport Type") != std::string("Internal")) continue;
        const double current = source->getDouble("Current Capacity").value_or(0);
        const double max = source->getDouble("Max Capacity").value_or(0);
        // A source that reports no maximum has no level to give.
        return max > 0 ? current / max * 100.0 : 0;
    }
    return 0;
}

std::shared_ptr<WBIOPowerSource> WBIOPowerSource::create() {
    std::shared_ptr<WBIOPowerSource> self(new WBIOPowerSource());
    if (!self->queue_.create("com.corvex.brisanced.iops")) return nullptr;
    return self;
}

WBIOPowerSource::~WBIOPowerSource() { drainBeforeRelease(queue_); }

int64_t WBIOPowerSource::powerSourceType() {
    return queue_.sync([] { return powerSourceTypeCode(deviceports::providingPowerSourceType()); });
}

double WBIOPowerSource::estimatedTimeRemaining() {
    return queue_.sync([] { return deviceports::timeRemainingEstimate(); });
}

int WBIOPowerSource::batteryWarningLevel() {
    return queue_.sync([] { return deviceports::batteryWarningLevel(); });
}

double WBIOPowerSource::internalBatteryLevel() {
    auto sources = deviceports::copyPowerSources();
    return internalBatteryLevelOf(sources.get());
}

prim::Ref<prim::Dictionary> WBIOPowerSource::powerSourceInfo() {
    auto info = prim::Dictionary::make();
    info->set("PowerSourceType", prim::Number::fromInt(powerSourceType()));
    info->set("BatteryEstimatedTime", prim::Number::fromDouble(estimatedTimeRemaining()));
    info->set("BatteryLevel", prim::Number::fromDouble(internalBatteryLevel()));
    info->set("BatteryWarningLevel", prim::Number::fromUInt(uint64_t(uint32_t(batteryWarningLevel()))));
    return info;
}

void WBIOPowerSource::notified(int64_t eventID) {
    // The getters wait for this queue: the event is built elsewhere.
    dispatch::Queue::global()->async([self = shared_from_this(), eventID] {
        auto event = makeStatusEvent(eventID, self->powerSourceInfo());
        auto receiver = eventID == kEventLowBattery ? self->lowBatteryCallback() : self->updatedPowerSourceCallback();
        if (receiver) receiver(event);
    });
}

void WBIOPowerSource::__startEventMonitoring() {
    std::weak_ptr<WBIOPowerSource> weak = weak_from_this();
    tessel::notify::registerDispatch(tessel::deviceports::kPowerSourceNotification, &notifyPowerSourceUpdateToken_, queue_.queue(), [weak](int) {
        if (auto self = weak.lock()) self->notified(kEventPowerSource);
    });
    tessel::notify::registerDispatch(kLowBatteryNotification, &notifyLowBatteryToken_, queue_.queue(), [weak](int) {
        if (auto self = weak.lock()) self->notified(kEventLowBattery);
    });
}

void WBIOPowerSource::__stopEventMonitoring() {
    tessel::notify::cancel(notifyPowerSourceUpdateToken_);
    tessel::notify::cancel(notifyLowBatteryToken_);
    notifyPowerSourceUpdateToken_ = notifyLowBatteryToken_ = 0;
}

} // namespace brisance::status
