// WBBluetoothController: the local Bluetooth radio as the settings client
// sees it. While monitoring, each of the client's five notifications raises
// event 3 (no info) on the controller's queue; the receiver reads the new
// state through the getters.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wifi/diagd/status/bluetooth_device_internal.h"
#include "wifi/diagd/status/monitor_support.h"

namespace brisance::status {

inline constexpr int64_t kEventBluetoothStatus = 3;

class WBBluetoothController : public EventMonitoring<WBBluetoothController> {
public:
    // Hands the queue to the settings client and waits for it to become
    // available (ten tries, 200 ms apart); the controller is made either
    // way. Null only when the queue cannot be made.
    static std::shared_ptr<WBBluetoothController> create();
    ~WBBluetoothController() override;

    StatusEventCallback updatedBluetoothCallback() const { return slot_.get(); }
    void setUpdatedBluetoothCallback(StatusEventCallback callback) { slot_.set(std::move(callback)); }

    // Each waits for the controller's queue.
    bool powerOn();
    std::optional<std::string> address();
    bool isDiscoverable();
    bool isConnectable();
    bool isAvailable();
    bool isScanning();
    // On the caller's thread: connected and paired devices, each once.
    std::vector<BluetoothDeviceSnapshot> devices();

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override;
    void __stopEventMonitoring() override;

private:
    WBBluetoothController() = default;
    void __handleNotification();

    MonitorQueue queue_;
    EventSlot slot_{queue_};
};

} // namespace brisance::status
