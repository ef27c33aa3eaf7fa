#include "wifi/diagd/status/bluetooth_controller.h"

#include <chrono>
#include <set>
#include <thread>

#include "platform/foundation/gnd_notification_center.h"

namespace brisance::status {

namespace shortlink = tessel::shortlink;

namespace {
constexpr int kAvailabilityTries = 10;
constexpr auto kAvailabilityWait = std::chrono::milliseconds(200);

const char* const kNotifications[] = {
    shortlink::kBluetoothAvailabilityChangedNotification,
    shortlink::kBluetoothPowerChangedNotification,
    shortlink::kBluetoothConnectabilityChangedNotification,
    shortlink::kBluetoothDiscoveryStateChangedNotification,
    shortlink::kBluetoothAdvertisingStateChangedNotification,
};

shortlink::SettingsClient& manager() { return shortlink::SettingsClient::sharedInstance(); }
} // namespace

std::shared_ptr<WBBluetoothController> WBBluetoothController::create() {
    std::shared_ptr<WBBluetoothController> self(new WBBluetoothController());
    if (!self->queue_.create("com.corvex.brisanced.bt")) return nullptr;
    shortlink::SettingsClient::setSharedInstanceQueue(self->queue_.queue());
    for (int i = 0; i < kAvailabilityTries; ++i) {
        if (manager().available()) break;
        std::this_thread::sleep_for(kAvailabilityWait);
    }
    return self;
}

WBBluetoothController::~WBBluetoothController() {
    tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    drainBeforeRelease(queue_);
}

bool WBBluetoothController::powerOn() {
    return queue_.sync([] { return manager().powerState() == shortlink::kPowerStateOn; });
}
std::optional<std::string> WBBluetoothController::address() {
    return queue_.sync([] { return manager().localAddress(); });
}
bool WBBluetoothController::isDiscoverable() {
    return queue_.sync([] { return manager().isDiscoverable(); });
}
bool WBBluetoothController::isConnectable() {
    return queue_.sync([] { return manager().connectable(); });
}
bool WBBluetoothController::isAvailable() {
    return queue_.sync([] { return manager().available(); });
}
bool WBBluetoothController::isScanning() {
    return queue_.sync([] { return manager().deviceScanningInProgress(); });
}

std::vector<BluetoothDeviceSnapshot> WBBluetoothController::devices() {
    std::vector<BluetoothDeviceSnapshot> out;
    std::set<uint64_t> seen;
    auto add = [&](const std::vector<shortlink::BluetoothDevicePtr>& list) {
        for (const auto& d : list) {
            if (!d || !seen.insert(d->handle).second) continue;
            if (auto internal = WBBluetoothDeviceInternal::initWithBluetoothDevice(d)) out.push_back(internal->device());
        }
    };
    add(manager().connectedDevices());
    add(manager().pairedDevices());
    return out;
}

void WBBluetoothController::__handleNotification() {
    slot_.__deliver(makeStatusEvent(kEventBluetoothStatus));
}

void WBBluetoothController::__startEventMonitoring() {
    std::weak_ptr<WBBluetoothController> weak = weak_from_this();
    auto& center = tessel::gnd::GndNotificationCenter::defaultCenter();
    for (const char* name : kNotifications) {
        center.addObserver(static_cast<const void*>(this), name, nullptr, [weak](const tessel::gnd::GndNotification&) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_.async([self] { self->__handleNotification(); });
        });
    }
}

void WBBluetoothController::__stopEventMonitoring() {
    tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

} // namespace brisance::status
