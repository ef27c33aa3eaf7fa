// The Bluetooth settings client: the shared manager of the local Bluetooth
// radio (power, address, discoverable and connectable states, scanning,
// paired and connected devices) and the notifications it posts when they
// change.
//
//   shortlink::SettingsClient::setSharedInstanceQueue(queue);
//   auto& manager = shortlink::SettingsClient::sharedInstance();
//   if (manager.available() && manager.powerState() == shortlink::kPowerStateOn) ...
//   gnd::GndNotificationCenter::defaultCenter().addObserver(this,
//       shortlink::kBluetoothPowerChangedNotification, nullptr, handler);
//
// Stand-in: the manager is a client of the Bluetooth daemon's session
// interface (kelpd, "com.corvex.server.bluetooth", started on demand by the
// launcher). It attaches a session on first use, takes the local device and
// registers for its status callbacks; each callback becomes one of the
// notifications below, posted to the default notification centre from the
// shared instance queue. A daemon that cannot be reached makes the manager
// unavailable (every query answers its empty value); the next query tries
// again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mach/message.h"
#include "platform/shortlink/shortlink_wire.h"

namespace tessel::shortlink {

inline constexpr const char* kBluetoothAvailabilityChangedNotification = "BluetoothAvailabilityChangedNotification";
inline constexpr const char* kBluetoothPowerChangedNotification = "BluetoothPowerChangedNotification";
inline constexpr const char* kBluetoothConnectabilityChangedNotification = "BluetoothConnectabilityChangedNotification";
inline constexpr const char* kBluetoothDiscoveryStateChangedNotification = "BluetoothDiscoveryStateChangedNotification";
inline constexpr const char* kBluetoothAdvertisingStateChangedNotification = "BluetoothAdvertisingStateChangedNotification";

enum PowerState : int {
    kPowerStateUnknown = 0, // unavailable, or turning on or off
    kPowerStateOff = 1,
    kPowerStateOn = 2,
};

// A device's type: 48 is a low-energy-only device.
inline constexpr uint32_t kDeviceTypeLowEnergy = 48;

// One remote device, as the daemon described it when it was listed.
class BluetoothDevice {
public:
    std::optional<std::string> name;
    // Needs the caller's Bluetooth system entitlement; none without it.
    std::optional<std::string> address;
    bool paired = false;
    bool connected = false;
    // The daemon keeps no cloud pairings: always false here.
    bool cloudPaired = false;
    // Of the class of device: major (bits 8-12) and minor (bits 2-7).
    uint32_t majorClass = 0;
    uint32_t minorClass = 0;
    uint32_t type = 0;
    // The daemon's handle of the device in this session.
    uint64_t handle = 0;
};
using BluetoothDevicePtr = std::shared_ptr<const BluetoothDevice>;

class SettingsClient {
public:
    // The queue the manager's notifications are posted from; set before
    // the first query.
    static void setSharedInstanceQueue(dispatch::QueuePtr queue);
    static SettingsClient& sharedInstance();

    // Attached to the daemon, with its local device.
    bool available();
    PowerState powerState();
    std::optional<std::string> localAddress();
    bool isDiscoverable();
    bool connectable();
    bool deviceScanningInProgress();
    std::vector<BluetoothDevicePtr> connectedDevices();
    std::vector<BluetoothDevicePtr> pairedDevices();

    // Turns the radio on or off, or makes it discoverable; false when the
    // daemon refuses or cannot be reached.
    bool setPowered(bool on);
    bool setDiscoverable(bool on);

    // Ends the session (tests: the next query attaches again).
    void disconnect();

    ~SettingsClient();

private:
    SettingsClient() = default;
    struct Answer {
        std::vector<uint8_t> message;
        std::vector<uint8_t> region;
    };
    bool __connect();
    void __disconnect(bool announce);
    // One request and its answer; none when either fails.
    std::optional<Answer> __exchange(const std::vector<uint8_t>& request, mach::MsgTimeout timeoutMs);
    // The same; a failure ends the session.
    std::optional<Answer> __call(const std::vector<uint8_t>& request);
    std::optional<uint32_t> __localU32(uint32_t routine);
    bool __localSet(wire::Request request);
    std::optional<std::vector<uint64_t>> __localList(uint32_t routine);
    std::vector<BluetoothDevicePtr> devicesOf(uint32_t routine);
    BluetoothDevicePtr __describe(uint64_t handle);
    void receiveCallbacks(mach::PortName port);
    void post(const char* name);

    std::recursive_mutex mu_;
    std::mutex queueLock_; // the receiving thread posts while a query holds mu_
    dispatch::QueuePtr queue_;
    mach::PortName server_ = 0;
    mach::PortName reply_ = 0;
    mach::PortName callback_ = 0;
    mach::PortName liveness_ = 0;
    uint64_t session_ = 0;
    uint64_t device_ = 0;
    std::atomic<bool> receiving_{false};
    std::thread receiver_;
};

} // namespace tessel::shortlink
