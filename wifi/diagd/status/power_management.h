// WBIOPowerManagement: the system's power capabilities, from DevicePorts.
// While monitoring, the power-state notification raises event 16 with
// "SystemPowerStateCaps", built on a global queue after the notification.
#pragma once

#include <cstdint>
#include <memory>

#include "wifi/diagd/status/monitor_support.h"

namespace brisance::status {

inline constexpr int64_t kEventPowerState = 16;
inline constexpr const char* kSystemPowerStateNotification = "com.corvex.powermanagement.systempowerstate";

class WBIOPowerManagement : public EventMonitoring<WBIOPowerManagement> {
public:
    // Null when the queue cannot be made.
    static std::shared_ptr<WBIOPowerManagement> create();
    ~WBIOPowerManagement() override;

    StatusEventCallback updatedPowerManagementCallback() const { return slot_.get(); }
    void setUpdatedPowerManagementCallback(StatusEventCallback callback) { slot_.set(std::move(callback)); }

    // On the caller's thread: the capability bits now.
    uint32_t caps();

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override;
    void __stopEventMonitoring() override;

private:
    WBIOPowerManagement() = default;

    MonitorQueue queue_;
    EventSlot slot_{queue_};
    int notifyToken_ = 0;
};

} // namespace brisance::status
