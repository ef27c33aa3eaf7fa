// WiFiDevice: the daemon's object for one physical 802.11 interface. It owns
// the driver-access session, the controller properties and capability list,
// the command queue through which every long driver operation runs, the
// caches, the virtual-interface table and one callback slot per event kind
// for its single client, the device manager. Everything runs on the manager
// thread's run loop; nothing here is locked.
//
// State that only a later area names lives in that area's state struct
// (wifi_device_<area>_state.h), held here as a member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_device_ip_state.h"
#include "wifi/daemon/wifi_device_vif_state.h"
#include "wifi/daemon/wifi_device_link_state.h"
#include "wifi/daemon/wifi_logging.h"

struct CorvexSession;
struct WiFiNetwork;
struct WiFiDevice;
struct WiFiVirtualInterface;

// ---- Result codes and constants ---------------------------------------------------
inline constexpr int32_t kWiFiDeviceErrorBadArgument = -3900;
inline constexpr int32_t kWiFiDeviceErrorNoMemory = -3901;
inline constexpr int32_t kWiFiDeviceErrorUnknown = -3902;
inline constexpr int32_t kWiFiDeviceErrorUnsupported = -3903;
inline constexpr int32_t kWiFiDeviceErrorTimeout = -3905;
inline constexpr int32_t kWiFiDeviceErrorUnsupportedCapabilities = -3907;
// Platform error number of a device whose radio is off.
inline constexpr int32_t kWiFiDeviceErrorNotPowered = 82;
inline constexpr size_t kWiFiDeviceOtaSystemInfoSize = 1028;
// Timers are parked this far ahead (ten 365-day years) instead of being
// invalidated.
inline constexpr double kWiFiDeviceTimerNever = 315360000.0;
inline constexpr uint32_t kWiFiDevicePowerOn = 1;

// Device timers are made once, repeating every kWiFiDeviceTimerNever seconds
// from a first fire date that far ahead: arming moves the next fire date to
// now plus the delay, disarming parks it again.
tessel::runloop::TimerPtr WiFiDeviceCreateParkedTimer(std::function<void()> fire);
void WiFiDeviceArmTimer(const tessel::runloop::TimerPtr& timer, double seconds);
void WiFiDeviceDisarmTimer(const tessel::runloop::TimerPtr& timer);

// ---- Busy retry ----------------------------------------------------------------------
// Every driver request of a device or virtual interface: sent once and, while
// the answer is -3905, 61 or 16, again after 0.5 s, seven attempts in all;
// the last answer counts.
inline constexpr int kWiFiDeviceBusyRetryAttempts = 7;
inline constexpr double kWiFiDeviceBusyRetryDelay = 0.5;
bool WiFiDeviceIsBusyResult(int32_t result);
int32_t WiFiDeviceRetryWhileBusy(const std::function<int32_t()>& request);
// Tests replace the 0.5 s sleep (seconds in); null restores the real sleep.
void WiFiDeviceSetRetrySleepForTesting(std::function<void(double)> sleep);

// A line for the daemon log that is also written to the system log as
// "WiFi:[%f]: " plus the message without its line end; the message is
// written as it comes, so private values must already be hidden in it.
void WiFiDeviceWriteSystemLog(WiFiLogLevel level, std::string_view message);
template <class... A>
void WiFiDeviceLogMirrored(WiFiLogLevel level, const char* format, const A&... args) {
    WiFiLoggingPrint(level, format, args...);
    WiFiDeviceWriteSystemLog(level, tessel::log::format(format, args...));
}

// ---- Callback slots ------------------------------------------------------------------
// Contexts are passed back unchanged and never retained; an empty slot drops
// the event. WiFiDeviceCallbackPair comes with wifi_device_vif_state.h.
// (device, interface name, context): decryption failure, power, primary wait,
// routability wait, BSSID changed, roamed, blacklist network, resume scan,
// primary interface, roam status, controller terminated.
using WiFiDeviceSimpleCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName, void* context);
// Background-scan discovery (event 31): the discovered networks or null.
using WiFiDeviceNetworksCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                            tessel::prim::Array* networks, void* context);
// Cached networks (63, array or null), scan back-off (90, dictionary or
// null), driver availability (55): (device, interface name, data, context).
using WiFiDeviceEventDataCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                             tessel::prim::Value* data, void* context);
// Scan observer: (device, interface name, full report, trimmed report, null,
// context); both reports hold "scanRequest" and "scanResults".
using WiFiDeviceScanDoneCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                            tessel::prim::Dictionary* report, tessel::prim::Dictionary* trimmedReport,
                                            void* unused, void* context);
// Station arrive (12) and leave (13): the station count.
using WiFiDeviceStationCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName, int32_t count,
                                           void* context);
// Background-scan state: suspended true (37) or false (38).
using WiFiDeviceBGScanStateCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                               bool suspended, void* context);
// Link quality, link event (4): (device, interface name, context, dictionary).
using WiFiDeviceDictionaryCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName, void* context,
                                              tessel::prim::Dictionary* data);
// Leaky AP (81), transmit failure (89), action frame (96): (device,
// interface name, context, event data).
using WiFiDeviceContextDataCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                               void* context, tessel::prim::Value* data);
// Peer-link event (service event 52): (device, peer-link interface name,
// event data, status, context).
using WiFiDevicePairlaneEventCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                 tessel::prim::Value* data, int32_t status, void* context);
// IPv4 change: (device, interface name, the service's IPv4 state, context).
using WiFiDeviceIPv4ChangeCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                              tessel::prim::Dictionary* ipv4State, void* context);
// Gateway ARP: (device, interface name, context, 0 alive / 1 failure).
using WiFiDeviceGatewayARPCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName, void* context,
                                              int32_t state);
// Peer-link state: (device, peer-link interface name, link-state summary or
// null, 0, context).
using WiFiDevicePairlaneAddressCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                   tessel::prim::Dictionary* summary, int32_t result, void* context);
// Virtual-interface change: (device, changed name, context, created).
using WiFiDeviceVirtualInterfaceChangeCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                          void* context, bool created);
// Active-probe statistics are asked for: (device, context).
using WiFiDeviceActiveProbeCallback = void (*)(WiFiDevice* device, void* context);
// Malaise event: (device, interface name, context, failure code).
using WiFiDeviceMalaiseEventCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                void* context, uint64_t failureCode);
// Auto-join metrics query: (device, interface name, context, out value: a new
// reference or null).
using WiFiDeviceAutoJoinMetricsCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                   void* context, tessel::prim::Value** value);

// The report slots, in the device's order. Completion slots of running
// commands live with their area's state (link, vif); the host-AP state,
// ranging-result and controller-terminated slots live in `vif`.
struct WiFiDeviceCallbacks {
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> decryptionFailure;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> power;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> primaryWait;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> routabilityWait;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> bssidChanged;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> roamed;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> blacklistNetwork;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> resumeScan;
    WiFiDeviceCallbackPair<WiFiDeviceNetworksCallback> bgScanNetworkDiscovered;
    WiFiDeviceCallbackPair<WiFiDeviceEventDataCallback> bgScanCachedNetwork;
    WiFiDeviceCallbackPair<WiFiDeviceEventDataCallback> scanBackoffReport;
    WiFiDeviceCallbackPair<WiFiDeviceScanDoneCallback> scanDone;
    WiFiDeviceCallbackPair<WiFiDeviceStationCallback> staArrive;
    WiFiDeviceCallbackPair<WiFiDeviceStationCallback> staLeave;
    WiFiDeviceCallbackPair<WiFiDeviceBGScanStateCallback> bgScanState;
    WiFiDeviceCallbackPair<WiFiDeviceDictionaryCallback> lqm;
    WiFiDeviceCallbackPair<WiFiDevicePairlaneEventCallback> pairlaneEvent;
    WiFiDeviceCallbackPair<WiFiDeviceDictionaryCallback> linkEvent;
    WiFiDeviceCallbackPair<WiFiDeviceEventDataCallback> driverAvailable;
    WiFiDeviceCallbackPair<WiFiDeviceIPv4ChangeCallback> ipv4Change;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> primaryInterface;
    WiFiDeviceCallbackPair<WiFiDeviceGatewayARPCallback> gatewayARP;
    WiFiDeviceCallbackPair<WiFiDevicePairlaneAddressCallback> pairlaneAddress;
    WiFiDeviceCallbackPair<WiFiDeviceVirtualInterfaceChangeCallback> virtualInterfaceChange;
    WiFiDeviceCallbackPair<WiFiDeviceContextDataCallback> leakyAP;
    WiFiDeviceCallbackPair<WiFiDeviceActiveProbeCallback> activeProbe;
    WiFiDeviceCallbackPair<WiFiDeviceMalaiseEventCallback> malaiseEvent;
    WiFiDeviceCallbackPair<WiFiDeviceContextDataCallback> txFail;
    WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback> roamStatus;
    WiFiDeviceCallbackPair<WiFiDeviceContextDataCallback> actionFrame;
    WiFiDeviceCallbackPair<WiFiDeviceAutoJoinMetricsCallback> autoJoinMetrics;
};

// ---- The record ------------------------------------------------------------------------
struct WiFiDevice final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    WiFiDevice();
    ~WiFiDevice() override; // __WiFiDeviceRelease

    CorvexSession* session = nullptr;          // owned; opened by WiFiDeviceOpen, closed by WiFiDeviceClose
    tessel::deviceports::Entry service;        // the interface's own service
    tessel::deviceports::Entry controller;     // its parent, conforming to "IO80211Controller"
    uint32_t power = 0;                        // as the driver reports it; 1 = on
    bool opened = false;
    tessel::runloop::RunLoop* runLoop = nullptr; // not retained; null when unscheduled
    tessel::prim::Ref<tessel::prim::String> runLoopMode;
    tessel::runloop::TimerPtr primaryWaitTimer;     // __WiFiDevicePrimaryWaitTimerCallback
    tessel::runloop::TimerPtr routabilityWaitTimer; // __WiFiDeviceRoutabilityWaitTimerCallback
    std::shared_ptr<tessel::deviceports::NotificationPort> notificationPort;
    tessel::deviceports::NotificationId interestNotification = 0; // 0 = not registered
    tessel::prim::Ref<tessel::prim::String> bsdName;              // the interface name
    tessel::prim::Ref<tessel::prim::Dictionary> controllerProperties;
    tessel::prim::Ref<WiFiDeviceEAP> eap; // 802.1X supplicant control
    tessel::prim::Ref<WiFiCommandQueue> commandQueue;
    uint64_t currentCommandId = 0;
    int64_t rssiMin = -19;
    int64_t rssiMax = 65;
    int64_t rssiThreshold = 7; // published as "SignalStrengthThreshold"
    int32_t lastRssi = -19;    // back to rssiMin at link down
    float lastScaledRssi = 0;
    bool snrPresent = false;
    int64_t lastSnr = 0;
    bool noisePresent = false;
    int64_t lastNoise = 0;
    bool perCoreRssiPresent = false;
    int8_t core0Rssi = 0;
    int8_t core1Rssi = 0;
    double linkUpTime = 0; // seconds of the platform clock, set at every link up
    WiFiDeviceCallbacks callbacks;
    tessel::prim::Ref<tessel::prim::Array> supportedChannels;
    // Scans (the cache holds WiFiCacheEntry objects).
    tessel::runloop::SourcePtr scanResultsSource; // __WiFiDeviceScanResultsSourceCallback
    tessel::prim::Ref<tessel::prim::Dictionary> scanInFlight;
    tessel::prim::Ref<tessel::prim::Array> pendingScanResults;
    tessel::prim::Ref<tessel::prim::Array> scanCache;
    tessel::runloop::TimerPtr scanCacheTimer; // __WiFiDeviceScanCacheTimerCallback
    tessel::runloop::TimerPtr scanDeadlineTimer; // __WiFiDeviceScanDeadlineTimerCallback
    bool scanCachePurgeDeferred = false;
    // Interface name → the device itself or a WiFiVirtualInterface.
    tessel::prim::Ref<tessel::prim::Dictionary> interfaces;
    int32_t lastDisassociationReason = 0; // cleared at link up
    bool ipParamsInitialised = false;
    // One-second cache of the driver's current network; dropped at every
    // driver event.
    double currentNetworkTime = 0;
    tessel::prim::Ref<tessel::prim::Dictionary> cachedCurrentNetwork;
    uint32_t associationReason = 1;
    // Last answer of request 267, read by WiFiDeviceCopyOtaSystemInfo; what a
    // device without a driver session answers with.
    tessel::prim::Ref<tessel::prim::Data> otaSystemInfo;

    // State of the later areas.
    WiFiDeviceLinkState link; // events, scans, association, EAP
    WiFiDeviceIPState ip;
    WiFiDeviceSettingsState settings;
    WiFiDeviceLQHistories lq;
    WiFiDeviceVifState vif;
};

// ---- Creation and lifetime -----------------------------------------------------------
tessel::prim::TypeID WiFiDeviceGetTypeID();
// A Create over the DevicePorts service of an "IO80211Interface"; null for an
// invalid service, a missing "BSD Name" (read up to 32 times, 10 ms apart) or
// a parent that is not an "IO80211Controller".
WiFiDevice* WiFiDeviceCreate(const void* allocator, const tessel::deviceports::Entry& service);
// Stores the run loop and mode; when the device is opened, adds its timers,
// sources, event monitoring, EAP object, dynamic store and queue. 0 or the
// error that stopped it (informational).
int32_t WiFiDeviceScheduleWithRunLoop(WiFiDevice* device, tessel::runloop::RunLoop* runLoop,
                                      const tessel::prim::String* mode);
void WiFiDeviceUnscheduleFromRunLoop(WiFiDevice* device, tessel::runloop::RunLoop* runLoop,
                                     const tessel::prim::String* mode);
void WiFiDeviceClose(WiFiDevice* device);

// ---- Accessors (Get: not owned; Copy: owned by the caller) -----------------------------
tessel::prim::String* WiFiDeviceGetInterfaceName(const WiFiDevice* device);
tessel::prim::String* WiFiDeviceGetBSDName(const WiFiDevice* device);
// Always "ap1".
tessel::prim::String* WiFiDeviceGetHostApInterfaceName(const WiFiDevice* device);
int64_t WiFiDeviceGetSignalStrengthThreshold(const WiFiDevice* device);
int32_t WiFiDeviceGetRSSI(const WiFiDevice* device);
bool WiFiDeviceIsWoWEnabled(const WiFiDevice* device);
bool WiFiDeviceIsLowPowerAssocModeEnabled(const WiFiDevice* device);
double WiFiDeviceGetLinkUpTime(const WiFiDevice* device);
bool WiFiDeviceSetLinkUpTime(WiFiDevice* device, double time);
uint32_t WiFiDeviceGetAssociationReason(const WiFiDevice* device);
// Mutable copies of every network of every scan-cache entry, oldest entry
// first; null when the cache is empty.
tessel::prim::Array* WiFiDeviceCopyScanCacheNetworks(const WiFiDevice* device);
WiFiVirtualInterface* WiFiDeviceGetPairlaneInterface(WiFiDevice* device);
void WiFiDeviceCreatePairlaneInterface(WiFiDevice* device);
// The object when it is a string, else null.
tessel::prim::String* __WiFiDeviceGetStringOrNull(tessel::prim::Value* object);

// Capability tests over "deviceCapabilities" (false without the list).
bool WiFiDeviceHasCapability(const WiFiDevice* device, int32_t capability);
bool WiFiDeviceIsHostAPCapable(const WiFiDevice* device);
bool WiFiDeviceIsWoWCapable(const WiFiDevice* device);
bool WiFiDeviceIsMultiStageScanCapable(const WiFiDevice* device);
bool WiFiDeviceIsPairlaneCapable(const WiFiDevice* device);
bool WiFiDeviceIsFTCapable(const WiFiDevice* device);
bool WiFiDeviceIsHS20Capable(const WiFiDevice* device);
bool WiFiDeviceIs80211wCapable(const WiFiDevice* device);
// 53 or 65; `version` (optional) gets 1 when 65 is present, else 0.
bool WiFiDeviceIsLQACapable(const WiFiDevice* device, uint8_t* version = nullptr);
// Capability 53 (trigger disconnect) or 65 (aggressive trigger disconnect);
// `*aggressive` is set only when 65 is listed.
bool WiFiDeviceSupportsTriggerDisconnect(const WiFiDevice* device, bool* aggressive);
bool WiFiDeviceIsDualPowerCellularTxCapable(const WiFiDevice* device);
bool WiFiDeviceIsRangingCapable(const WiFiDevice* device);
bool WiFiDeviceIsFastEnterpriseCapable(const WiFiDevice* device);
bool WiFiDeviceHasCapability66(const WiFiDevice* device);
bool WiFiDeviceIsRssiGatingCapable(const WiFiDevice* device);

// ---- Virtual-interface table ------------------------------------------------------------
// The table's value for the name: the device itself or a WiFiVirtualInterface
// (not owned); null for a null device or name, a missing table or an unknown
// name.
tessel::prim::Object* __WiFiDeviceVirtualInterfaceGet(const WiFiDevice* device,
                                                      const tessel::prim::String* interfaceName);
// One dictionary per entry: "VIRT_IF_NAME", "VIRT_IF_ROLE" (0 for the
// device's own). Null, with "No virtual interfaces found\n", for an empty table.
tessel::prim::Array* WiFiDeviceCopyVirtualInterfaceList(const WiFiDevice* device);
// The virtual interfaces only (the device's own entry left out); null when
// there is none.
tessel::prim::Array* WiFiDeviceCopyVirtualInterfaces(const WiFiDevice* device);

// Access-point system information (request 267) into a 1028-byte buffer: 0,
// -3900 without device, interface or a buffer of that size, else the
// driver's error after the busy retry.
int32_t WiFiDeviceCopyOtaSystemInfo(WiFiDevice* device, uint8_t* buffer, size_t size);

// ---- Callback setters: (device, function, context); null empties the slot ----------------
void WiFiDeviceSetDecryptionFailureCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetPowerCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetPrimaryWaitCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetRoutabilityWaitCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetBSSIDChangedCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetRoamedCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetBlacklistNetworkCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetResumeScanCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetBGScanNetworkDiscoveredCallback(WiFiDevice* device, WiFiDeviceNetworksCallback callback,
                                                  void* context);
void WiFiDeviceSetBGScanCachedNetworkCallback(WiFiDevice* device, WiFiDeviceEventDataCallback callback, void* context);
void WiFiDeviceSetScanBackoffReportCallback(WiFiDevice* device, WiFiDeviceEventDataCallback callback, void* context);
void WiFiDeviceSetScanDoneCallback(WiFiDevice* device, WiFiDeviceScanDoneCallback callback, void* context);
void WiFiDeviceSetSTAArriveCallback(WiFiDevice* device, WiFiDeviceStationCallback callback, void* context);
void WiFiDeviceSetSTALeaveCallback(WiFiDevice* device, WiFiDeviceStationCallback callback, void* context);
void WiFiDeviceSetBGScanStateCallback(WiFiDevice* device, WiFiDeviceBGScanStateCallback callback, void* context);
void WiFiDeviceSetLQMCallback(WiFiDevice* device, WiFiDeviceDictionaryCallback callback, void* context);
void WiFiDeviceSetPairlaneEventCallback(WiFiDevice* device, WiFiDevicePairlaneEventCallback callback, void* context);
void WiFiDeviceSetLinkEventCallback(WiFiDevice* device, WiFiDeviceDictionaryCallback callback, void* context);
void WiFiDeviceSetDriverAvailableCallback(WiFiDevice* device, WiFiDeviceEventDataCallback callback, void* context);
void WiFiDeviceSetIPv4ChangeCallback(WiFiDevice* device, WiFiDeviceIPv4ChangeCallback callback, void* context);
void WiFiDeviceSetPrimaryInterfaceCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetGatewayARPCallback(WiFiDevice* device, WiFiDeviceGatewayARPCallback callback, void* context);
// The interface name is ignored.
void WiFiDeviceSetPairlaneAddressCallback(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                          WiFiDevicePairlaneAddressCallback callback, void* context);
void WiFiDeviceSetVirtualInterfaceChangeCallback(WiFiDevice* device, WiFiDeviceVirtualInterfaceChangeCallback callback,
                                                 void* context);
void WiFiDeviceSetLeakyAPCallback(WiFiDevice* device, WiFiDeviceContextDataCallback callback, void* context);
void WiFiDeviceSetActiveProbeCallback(WiFiDevice* device, WiFiDeviceActiveProbeCallback callback, void* context);
void WiFiDeviceSetMalaiseEventCallback(WiFiDevice* device, WiFiDeviceMalaiseEventCallback callback, void* context);
void WiFiDeviceSetTxFailCallback(WiFiDevice* device, WiFiDeviceContextDataCallback callback, void* context);
void WiFiDeviceSetRoamStatusCallback(WiFiDevice* device, WiFiDeviceSimpleCallback callback, void* context);
void WiFiDeviceSetActionFrameCallback(WiFiDevice* device, WiFiDeviceContextDataCallback callback, void* context);
void WiFiDeviceSetAutoJoinMetricsCallback(WiFiDevice* device, WiFiDeviceAutoJoinMetricsCallback callback,
                                          void* context);
// Slots of a virtual interface, looked up by name: the peer-link link event
// (46), peer presence (47) and real-time mode (67/68). An unknown name sets
// nothing.
using WiFiDevicePairlaneLinkEventCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                     tessel::prim::Dictionary* summary, int32_t result, void* context);
using WiFiDevicePairlaneRealTimeModeCallback = void (*)(WiFiDevice* device, bool didStart, void* context);
void WiFiDeviceSetPairlaneLinkEventCallback(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                            WiFiDevicePairlaneLinkEventCallback callback, void* context);
void WiFiDeviceSetPairlanePeerPresenceCallback(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                               WiFiDevicePairlaneLinkEventCallback callback, void* context);
void WiFiDeviceSetPairlaneRealTimeModeCallback(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                               WiFiDevicePairlaneRealTimeModeCallback callback, void* context);

// The rest of the device's own operations: commands and the queue (Parts of
// command execution), open, power and interface queries.
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_power.h"
// Long-standing callers reach the property write and the 802.1X cancel
// through this header.
#include "wifi/daemon/wifi_device_settings.h"
