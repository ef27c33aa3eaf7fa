#include "wifi/diagd/status/bluetooth_device_internal.h"

namespace brisance::status {

std::unique_ptr<WBBluetoothDeviceInternal> WBBluetoothDeviceInternal::initWithBluetoothDevice(
    tessel::shortlink::BluetoothDevicePtr device) {
    if (!device) return nullptr;
    return std::unique_ptr<WBBluetoothDeviceInternal>(new WBBluetoothDeviceInternal(std::move(device)));
}

BluetoothDeviceSnapshot WBBluetoothDeviceInternal::device() const {
    BluetoothDeviceSnapshot s;
    s.name = device_->name;
    s.address = device_->address;
    s.isPaired = device_->paired;
    s.isConnected = device_->connected;
    s.isCloudPaired = device_->cloudPaired;
    s.majorClass = uint64_t(device_->majorClass);
    s.minorClass = uint64_t(device_->minorClass);
    s.isLowEnergy = device_->type == tessel::shortlink::kDeviceTypeLowEnergy;
    return s;
}

} // namespace brisance::status
