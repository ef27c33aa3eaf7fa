// WBBluetoothDeviceInternal: one device object of the Bluetooth settings
// client, turned into the diagnostics snapshot of a Bluetooth device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/shortlink/shortlink.h"

namespace brisance::status {

// The fields of the model's Bluetooth device (until the model classes are
// linked here).
struct BluetoothDeviceSnapshot {
    std::optional<std::string> name;
    std::optional<std::string> address;
    bool isPaired = false;
    bool isConnected = false;
    bool isCloudPaired = false;
    uint64_t majorClass = 0;
    uint64_t minorClass = 0;
    bool isLowEnergy = false;
    friend bool operator==(const BluetoothDeviceSnapshot&, const BluetoothDeviceSnapshot&) = default;
};

class WBBluetoothDeviceInternal {
public:
    // Null for no device.
    static std::unique_ptr<WBBluetoothDeviceInternal> initWithBluetoothDevice(tessel::shortlink::BluetoothDevicePtr device);
    BluetoothDeviceSnapshot device() const;

private:
    explicit WBBluetoothDeviceInternal(tessel::shortlink::BluetoothDevicePtr device) : device_(std::move(device)) {}
    tessel::shortlink::BluetoothDevicePtr device_;
};

} // namespace brisance::status
