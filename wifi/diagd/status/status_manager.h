// WBStatusManager: the one owner of live state in brisanced. It holds the
// monitors, builds status snapshots, records and forwards every monitor
// event, and refreshes the published snapshot at most once per 5 seconds,
// raising one status-change event per part that changed.
//
// The Wi-Fi interface is read directly. The other monitors (network
// configuration and reachability, Bluetooth, power, 802.1X) are reached
// through WBStatusSources; a source left unset reads as its empty value and
// its monitoring calls do nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_event.h"
#include "wifi/diagd/engine/wb_status.h"
#include "wifi/diagd/status/status_manager_support.h"
#include "wifi/diagd/status/queue_sync.h"
#include "wifi/diagd/status/wifi_interface.h"

namespace tessel::brisance {
class WBBluetoothStatus;
class WBNetworkStatus;
class WBPairlaneStatus;
class WBPowerStatus;
class WBWiFiStatus;
class WBWiFiScanResult;
} // namespace tessel::brisance

namespace brisance::status {

using tessel::brisance::WBEventRef;
using tessel::brisance::WBStatusRef;
using WBEventCallback = std::function<void(WBEventRef)>;

// ---- Seams to the monitors -------------------------------------------------------------

// One monitor as the manager drives it. `setCallback` installs the
// manager's block (null removes it); the monitor calls it, from its own
// queue, for each event it raises.
struct WBMonitorSeam {
    std::function<void()> startEventMonitoring;
    std::function<void()> stopEventMonitoring;
    std::function<void(WBEventCallback)> setCallback;
};

// What a network service configuration answers for its interface.
struct WBNetworkServiceValues {
    std::optional<std::string> serviceID;
    std::optional<int64_t> ipv4ConfigMethod;
    std::optional<int64_t> ipv6ConfigMethod;
    tessel::prim::Ref<tessel::prim::Array> ipv4Addresses;
    tessel::prim::Ref<tessel::prim::Array> ipv6Addresses;
    tessel::prim::Ref<tessel::prim::Array> dnsServerAddresses;
    std::optional<std::string> ipv4Router;
    std::optional<std::string> ipv6Router;
};

// The monitors that belong to one Wi-Fi interface (the main one and its
// peer link): its network interface configuration, its network service
// configuration and its 802.1X monitor.
struct WBInterfaceSources {
    WBMonitorSeam networkInterface;
    std::function<std::optional<std::string>()> hardwareAddress;
    WBMonitorSeam networkService;
    // Unset: the interface has no service configuration.
    std::function<WBNetworkServiceValues()> networkServiceValues;
    WBMonitorSeam eap8021X;
    std::function<int64_t()> eapolControlMode;
    std::function<int64_t()> eapolSupplicantState;
};

// What the global network configuration answers.
struct WBGlobalNetworkValues {
    std::optional<std::string> ipv4InterfaceName;
    std::optional<std::string> ipv4ServiceName;
    std::optional<std::string> ipv4ServiceID;
    std::optional<std::string> ipv6InterfaceName;
    std::optional<std::string> ipv6ServiceName;
    std::optional<std::string> ipv6ServiceID;
    tessel::prim::Ref<tessel::prim::Array> ipv4Addresses;
    tessel::prim::Ref<tessel::prim::Array> ipv6Addresses;
    std::optional<std::string> ipv4Router;
    std::optional<std::string> ipv6Router;
    tessel::prim::Ref<tessel::prim::Array> dnsServerAddresses;
};

// What the power source answers.
struct WBPowerSourceValues {
    int64_t powerSourceType = INT64_MAX;
    int64_t batteryWarningLevel = 1;
    double internalBatteryLevel = 0;
};

// What the Bluetooth controller answers; `devices` holds WBBluetoothDevice.
struct WBBluetoothValues {
    std::optional<std::string> address;
    bool powerOn = false;
    bool isDiscoverable = false;
    bool isConnectable = false;
    bool isScanning = false;
    tessel::prim::Ref<tessel::prim::Array> devices;
};

struct WBBluetoothSources {
    WBMonitorSeam monitor;
    std::function<bool()> isAvailable;
    std::function<WBBluetoothValues()> values;
};

struct WBStatusSources {
    // The monitors of one Wi-Fi interface, made when the manager makes the
    // interface (and again for its peer-link interface).
    std::function<WBInterfaceSources(const std::string& interfaceName)> interfaceSources;
    // Makes the Bluetooth controller on its first use; none when it cannot
    // be made.
    std::function<std::optional<WBBluetoothSources>()> makeBluetoothController;
    WBMonitorSeam global;
    std::function<WBGlobalNetworkValues()> globalValues;
    WBMonitorSeam powerManagement;
    std::function<uint32_t()> powerStateCaps;
    // `powerSource.setCallback` fills the power source's update slot;
    // `setLowBatteryCallback` its low-battery slot.
    WBMonitorSeam powerSource;
    std::function<void(WBEventCallback)> setLowBatteryCallback;
    std::function<WBPowerSourceValues()> powerSourceValues;
    // Reachability of the reference web host (WBReferenceWebHostName()).
    WBMonitorSeam reachability;
    std::function<uint32_t()> reachabilityFlags;
};

// ---- Timers ----------------------------------------------------------------------------

// The two triggers run on the status queue; tests hand in their own clock.
class WBStatusTimer {
public:
    virtual ~WBStatusTimer() = default;
    virtual void cancel() = 0;
};
using WBStatusTimerPtr = std::shared_ptr<WBStatusTimer>;
// A timer on `queue` that first calls `fire` after `first` and then every
// `interval` (zero: once), with no leeway.
using WBStatusTimerFactory =
    std::function<WBStatusTimerPtr(tessel::dispatch::QueuePtr queue, std::chrono::nanoseconds first,
                                   std::chrono::nanoseconds interval, std::function<void()> fire)>;
// Timer sources of platform/dispatch.
WBStatusTimerFactory WBDispatchStatusTimers();

struct WBStatusManagerOptions {
    WBStatusSources sources;
    WiFiInterfaceHooks wifiHooks;
    // Makes the Wi-Fi interface on first use; unset: the default interface.
    std::function<std::shared_ptr<WBWiFiInterface>(const WiFiInterfaceHooks&)> makeWiFiInterface;
    // Unset: dispatch timer sources.
    WBStatusTimerFactory timers;
    // Seconds since the reference date; unset: the system clock.
    std::function<double()> now;
};

// ---- The manager -----------------------------------------------------------------------

// The sixteen callback slots.
enum class WBStatusCallback : size_t {
    // Status changes, raised by the refresh.
    UpdatedWiFiStatus,
    UpdatedPairlaneStatus,
    UpdatedNetworkStatus,
    UpdatedBluetoothStatus,
    UpdatedPowerStatus,
    // Forwarding of every monitor event.
    UpdatedWiFi,
    UpdatedPairlane,
    UpdatedWiFiNetworkInterface,
    UpdatedWiFiNetworkService,
    UpdatedWiFiEAP8021X,
    UpdatedBluetooth,
    UpdatedGlobalNetworkConfiguration,
    UpdatedPowerManagement,
    UpdatedPowerSource,
    LowBattery,
    UpdatedCorvexReachability,
    Count,
};

class WBStatusManager : public std::enable_shared_from_this<WBStatusManager> {
public:
    // Null when the status queue cannot be made.
    static std::shared_ptr<WBStatusManager> init(WBStatusManagerOptions options = {});
    ~WBStatusManager();
    WBStatusManager(const WBStatusManager&) = delete;
    WBStatusManager& operator=(const WBStatusManager&) = delete;

    // The Wi-Fi interface, made on first use; null when there is none.
    std::shared_ptr<WBWiFiInterface> wifi();
    // The Bluetooth controller, made on first use; null when none can be
    // made. It stays valid as long as the manager.
    const WBBluetoothSources* bluetooth();
    // The monitors handed in: the global configuration, power management,
    // power source and reachability (`global`, `pm`, `ps`, `corvex`).
    const WBStatusSources& sources() const { return options_.sources; }

    // A fresh snapshot, built on each call (request 7).
    WBStatusRef status();
    tessel::prim::Ref<tessel::brisance::WBWiFiStatus> wifiStatus();
    tessel::prim::Ref<tessel::brisance::WBPairlaneStatus> pairlaneStatus();
    tessel::prim::Ref<tessel::brisance::WBBluetoothStatus> bluetoothStatus();
    tessel::prim::Ref<tessel::brisance::WBNetworkStatus> networkStatus();
    tessel::prim::Ref<tessel::brisance::WBPowerStatus> powerStatus();

    // The snapshot a request saw at its first query; null for no UUID.
    WBStatusRef cachedStatusWithUUID(const std::optional<std::string>& uuid);
    void clearCachedStatusWithUUID(const std::string& uuid);

    // Oldest first, at most kEventHistoryLimit events.
    std::vector<WBEventRef> eventHistory();
    // Records an event the engine raised (ping results, dropped connections).
    void addEvent(WBEventRef event);

    void startEventMonitoring();
    void stopEventMonitoring();
    bool isMonitoringEvents();

    // Callback slots. A setter called on the status queue sets the slot at
    // once, so a callback may replace itself.
    void setCallback(WBStatusCallback slot, WBEventCallback callback);
    WBEventCallback callback(WBStatusCallback slot);
    void setUpdatedWiFiStatusCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedWiFiStatus, std::move(c)); }
    void setUpdatedPairlaneStatusCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedPairlaneStatus, std::move(c)); }
    void setUpdatedNetworkStatusCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedNetworkStatus, std::move(c)); }
    void setUpdatedBluetoothStatusCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedBluetoothStatus, std::move(c)); }
    void setUpdatedPowerStatusCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedPowerStatus, std::move(c)); }
    void setUpdatedWiFiCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedWiFi, std::move(c)); }
    void setUpdatedPairlaneCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedPairlane, std::move(c)); }
    void setUpdatedWiFiNetworkInterfaceCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedWiFiNetworkInterface, std::move(c)); }
    void setUpdatedWiFiNetworkServiceCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedWiFiNetworkService, std::move(c)); }
    void setUpdatedWiFiEAP8021XCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedWiFiEAP8021X, std::move(c)); }
    void setUpdatedBluetoothCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedBluetooth, std::move(c)); }
    void setUpdatedGlobalNetworkConfigurationCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedGlobalNetworkConfiguration, std::move(c)); }
    void setUpdatedPowerManagementCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedPowerManagement, std::move(c)); }
    void setUpdatedPowerSourceCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedPowerSource, std::move(c)); }
    void setLowBatteryCallback(WBEventCallback c) { setCallback(WBStatusCallback::LowBattery, std::move(c)); }
    void setUpdatedCorvexReachabilityCallback(WBEventCallback c) { setCallback(WBStatusCallback::UpdatedCorvexReachability, std::move(c)); }

    // Returns once the work queued on the status queue so far has run.
    void waitForQueue();

    static constexpr size_t kEventHistoryLimit = 100;
    static constexpr std::chrono::seconds kCoalesceDelay{5};
    static constexpr std::chrono::seconds kForceUpdateInterval{10};

private:
    explicit WBStatusManager(WBStatusManagerOptions options);
    bool setUp();

    bool onQueue() const;
    template <class F>
    auto onQueueSync(F&& f) {
        return syncOnQueue(queue_, onQueue(), std::forward<F>(f));
    }

    // On the status queue.
    std::shared_ptr<WBWiFiInterface> __wifi();
    const WBBluetoothSources* __bluetooth();
    WBStatusRef __status();
    tessel::prim::Ref<tessel::brisance::WBWiFiStatus> __wifiStatus();
    tessel::prim::Ref<tessel::brisance::WBPairlaneStatus> __pairlaneStatus();
    tessel::prim::Ref<tessel::brisance::WBBluetoothStatus> __bluetoothStatus();
    tessel::prim::Ref<tessel::brisance::WBNetworkStatus> __networkStatus();
    tessel::prim::Ref<tessel::brisance::WBPowerStatus> __powerStatus();
    void __setupCallbacks();
    void __recordEvent(WBEventRef event);
    void __requestCoalescedUpdate();
    void __armForceUpdateTimer();
    void __updateStatus();
    void __forEachMonitor(bool start);
    WBEventRef __makeEvent(int64_t id, const char* key, tessel::prim::Ref<tessel::prim::Value> part);
    // The block a monitor calls: queues the refresh request, the recording
    // and the forwarding to `slot`.
    WBEventCallback monitorBlock(WBStatusCallback slot);

    WBStatusManagerOptions options_;
    tessel::dispatch::QueuePtr queue_;
    WBStatusTimerPtr forceUpdateTimer_;
    WBStatusTimerPtr coalesceUpdateTimer_;
    WBStatusRef updateStatus_;
    std::map<std::string, WBStatusRef> cachedStatusUUIDMap_;
    std::vector<WBEventRef> eventHistory_;
    std::shared_ptr<WBWiFiInterface> wifi_;
    std::optional<WBInterfaceSources> wifiSources_;
    std::optional<WBInterfaceSources> pairlaneSources_;
    std::optional<WBBluetoothSources> bluetooth_;
    bool bluetoothAvailable_ = false;
    bool isMonitoringEvents_ = false;
    std::array<WBEventCallback, size_t(WBStatusCallback::Count)> callbacks_;
};

// A scan result of the model from a driver or Wi-Fi daemon scan record;
// null for no record.
tessel::prim::Ref<tessel::brisance::WBWiFiScanResult> WBWiFiScanResultWithScanRecord(
    const tessel::prim::Ref<tessel::prim::Dictionary>& record);
// The scan results of a list of scan records; records that make none are
// skipped, and an empty list is none.
tessel::prim::Ref<tessel::prim::Array> WBWiFiScanResultsWithScanRecords(const tessel::prim::Ref<tessel::prim::Array>& records);

// The status event of the model for an event of the Wi-Fi interface.
WBEventRef WBEventFromStatusEvent(const WiFiStatusEvent& event);

} // namespace brisance::status
