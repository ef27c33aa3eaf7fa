// The device's state for virtual interfaces, the peer link, hosted networks,
// Wi-Fi Direct groups, GAS queries and ranging. WiFiDevice holds one of these
// as its member `vif`; wifi_device_hosted.cpp reads and writes it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiDevice;
struct WiFiNetwork;

// ---- Completion and event callbacks (contexts are passed back, never retained) ----

// Hosted-network start (kind 3), Wi-Fi Direct group start (kind 5) and stop
// (kind 6), peer-link start (kind 10) and stop (kind 11): (device, interface
// name, status, context).
using WiFiDeviceStatusCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                          int32_t status, void* context);
// GAS completion (kind 9): the networks with their responses merged in (or
// null), the status.
using WiFiDeviceGasCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                       tessel::prim::Array* networks, int32_t status, void* context);
// Ranging completion (kind 12).
using WiFiDeviceRangingCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                           tessel::prim::Array* results, int32_t status, void* context);
// Ranging result report: (device, interface name, results, context).
using WiFiDeviceRangingResultCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                 tessel::prim::Array* results, void* context);
// Host-access-point state: (device, null, context, state value).
using WiFiDeviceHostApStateCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                               void* context, int32_t state);
// Controller terminated: (device, interface name, context).
using WiFiDeviceControllerTerminatedCallback = void (*)(WiFiDevice* device, tessel::prim::String* interfaceName,
                                                        void* context);

template <class Fn>
struct WiFiDeviceCallbackPair {
    Fn function = nullptr;
    void* context = nullptr;
    explicit operator bool() const { return function != nullptr; }
    void clear() { *this = {}; }
};

// Age after which GAS-cache entries are dropped and the cache purged.
inline constexpr double kWiFiDeviceGasCacheMaxAge = 3600.0;

struct WiFiDeviceVifState {
    // Set by a successful group start; cleared when the operating mode loses
    // its hosting bit after a hosted-network state change.
    bool wifiDirectGroupActive = false;

    // Stored completions of the running commands; at most one per kind.
    WiFiDeviceCallbackPair<WiFiDeviceStatusCallback> hostedNetworkStart; // kind 3
    WiFiDeviceCallbackPair<WiFiDeviceStatusCallback> groupStart;         // kind 5
    WiFiDeviceCallbackPair<WiFiDeviceStatusCallback> pairlaneStart;      // kind 10
    WiFiDeviceCallbackPair<WiFiDeviceGasCallback> gas;                   // kind 9
    WiFiDeviceCallbackPair<WiFiDeviceRangingCallback> ranging;           // kind 12

    // Report slots (setters: WiFiDeviceSetHostApStateCallback,
    // WiFiDeviceSetRangingResultCallback, WiFiDeviceSetControllerTerminatedCallback).
    WiFiDeviceCallbackPair<WiFiDeviceHostApStateCallback> hostApState;
    WiFiDeviceCallbackPair<WiFiDeviceRangingResultCallback> rangingResult;
    WiFiDeviceCallbackPair<WiFiDeviceControllerTerminatedCallback> controllerTerminated;

    // "RANGING_FEATURES", "RANGING_SUPP_CHANNELS"; read when the Pairlane
    // interface is created, dropped when the device closes.
    tessel::prim::Ref<tessel::prim::Dictionary> rangingCapabilities;

    // GAS: the request of the driver query in flight, networks answered from
    // the cache waiting for the results source, and the cache itself
    // (WiFiCacheEntry objects: key = request, value = results array).
    tessel::prim::Ref<tessel::prim::Dictionary> pendingGasRequest;
    tessel::prim::Ref<tessel::prim::Array> pendingGasResults;
    std::vector<tessel::prim::Ref<tessel::prim::Object>> gasCache;
    bool gasCacheEnabled = true;
    tessel::runloop::SourcePtr gasResultsSource;  // runs __WiFiDeviceGasResultsSourceCallback
    tessel::runloop::TimerPtr gasCacheTimer;      // runs __WiFiDeviceGasCacheTimerCallback

    // Virtual-interface change report: the latest created or deleted name.
    tessel::runloop::SourcePtr virtualInterfaceChangeSource;
    tessel::prim::Ref<tessel::prim::String> changedVirtualInterfaceName;
    bool virtualInterfaceCreated = false;
};
