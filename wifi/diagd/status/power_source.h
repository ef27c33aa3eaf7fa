// WBIOPowerSource: the providing power source, the battery estimates and the
// internal battery's level, from DevicePorts. While monitoring, the
// system's power-source notification raises event 15 and its low-battery
// notification event 17, both with "PowerSourceType", "BatteryEstimatedTime",
// "BatteryLevel" and "BatteryWarningLevel", built on a global queue after
// the notification.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/diagd/status/monitor_support.h"

namespace brisance::status {

inline constexpr int64_t kEventPowerSource = 15;
inline constexpr int64_t kEventLowBattery = 17;
inline constexpr const char* kLowBatteryNotification = "com.corvex.system.powersources.lowbattery";

// Power-source types: 1 AC, 2 battery, 3 UPS; any other (or none): the
// largest signed 64-bit value.
inline constexpr int64_t kPowerSourceTypeAC = 1;
inline constexpr int64_t kPowerSourceTypeBattery = 2;
inline constexpr int64_t kPowerSourceTypeUPS = 3;
inline constexpr int64_t kPowerSourceTypeUnknown = INT64_MAX;
int64_t powerSourceTypeCode(const std::string& providingType);
// Current over maximum capacity, in percent, of the first source whose
// "Transport Type" is "Internal"; a missing number reads as 0, and so does
// a maximum of 0. 0 without a list or an internal source.
double internalBatteryLevelOf(const tessel::prim::Array* sources);

class WBIOPowerSource : public EventMonitoring<WBIOPowerSource> {
public:
    // Null when the queue cannot be made.
    static std::shared_ptr<WBIOPowerSource> create();
    ~WBIOPowerSource() override;

    StatusEventCallback updatedPowerSourceCallback() const { return sourceSlot_.get(); }
    void setUpdatedPowerSourceCallback(StatusEventCallback callback) { sourceSlot_.set(std::move(callback)); }
    StatusEventCallback lowBatteryCallback() const { return lowBatterySlot_.get(); }
    void setLowBatteryCallback(StatusEventCallback callback) { lowBatterySlot_.set(std::move(callback)); }

    int64_t powerSourceType();
    double estimatedTimeRemaining();
    int batteryWarningLevel();
    // On the caller's thread.
    double internalBatteryLevel();

    // The info of events 15 and 17, read now.
    tessel::prim::Ref<tessel::prim::Dictionary> powerSourceInfo();

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override;
    void __stopEventMonitoring() override;

private:
    WBIOPowerSource() = default;
    void notified(int64_t eventID);

    MonitorQueue queue_;
    EventSlot sourceSlot_{queue_};
    EventSlot lowBatterySlot_{queue_};
    int notifyPowerSourceUpdateToken_ = 0;
    int notifyLowBatteryToken_ = 0;
};

} // namespace brisance::status
