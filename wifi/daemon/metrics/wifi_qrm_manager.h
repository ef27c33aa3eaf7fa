// The daemon's link to the wireless metrics service (component 9): one
// server connection and one serial queue "WiFiQRMManager". A submission
// turns a metric identifier and its payload (wifi_qrm_payloads.h) into the
// identifier's message on the caller's thread, and hands it to the service
// on the queue, in posting order. Requests of the service (queriable
// metrics, configuration changes) are relayed to the manager thread through
// hooks the metrics manager installs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

inline constexpr uint32_t kWiFiQRMComponentId = 9;
inline constexpr uint32_t kWiFiQRMFirstMetricId = 0x90001;
inline constexpr uint32_t kWiFiQRMLastMetricId = 0x9005B;
inline constexpr uint32_t kWiFiQRMOneStatsAssociationInfo = 0x90024;

// The 24 identifiers the service may ask for at any time, in registration
// order.
inline constexpr uint32_t kWiFiQRMQueriableMetrics[24] = {
    0x9000A, 0x9000B, 0x9000C, 0x9000D, 0x90001, 0x90002, 0x90008, 0x90004, 0x90013, 0x90023, 0x90027, 0x90007,
    0x90024, 0x9004A, 0x90049, 0x9004B, 0x90054, 0x9004E, 0x9004D, 0x90051, 0x90055, 0x90050, 0x9004F, 0x90052};

// What the service's requests reach on the manager thread. Installed by the
// metrics manager before the connection is created; an unset hook drops the
// request.
struct WiFiQRMManagerHooks {
    // WiFiMetricsManagerMetricQueryCallback.
    std::function<void(uint32_t metricId)> metricQuery;
    // WiFiMetricsManagerCollectInterfaceStats: event type, event, device,
    // the cellular data interface name (16 bytes, NUL-filled).
    std::function<void(int32_t eventType, bool event, void* device, const char (&interfaceName)[16])>
        collectInterfaceStats;
    // WiFiMetricsManagerSetLeakyAPMetricConfig.
    std::function<void(bool enabled)> leakyAPMetricConfig;
    // The cellular data interface name of the Wi-Fi manager's telephony
    // connection: false with the error's domain and code (domain -1: no
    // telephony connection).
    std::function<bool(void* wifiManager, std::string* name, int32_t* domain, int32_t* code)>
        copyCellularDataInterfaceName;
};
void WiFiQRMManagerSetHooks(WiFiQRMManagerHooks hooks);

// Carries the three relays that run on the manager thread.
struct WiFiQRMManager final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    static void dispatchMetricQueryCallbackOnMainThread(const tessel::prim::Number* metricId);
    static void dispatchInterfaceStatsCollectionOnMainThread(const tessel::prim::Dictionary* info);
    static void dispatchLeakyAPStatsMetricConfigOnMainThread(const tessel::prim::Boolean* enabled);
};

// On the manager thread, once; the daemon runs on without metrics when it
// fails (logged).
void WiFiQRMManagerCreateServerConnection();
// Safe in any state.
void WiFiQRMManagerReleaseServerConnection();
// Builds the message now; the caller keeps (and frees) the payload.
void WiFiQRMManagerSubmitMetric(uint32_t metricId, void* payload);

// Registered with the service.
void WiFiQRMManagerQueryCallback(uint32_t metricId);
bool WiFiQRMManagerConfigChangeCallback(const void* unused, const std::vector<uint32_t>* metricIds);

// Whether OneStats association metrics are reported (the service's
// configuration switches it).
bool WiFiQRMManagerOneStatsReportingEnabled();
// Sets the switch directly (the association metrics' configured flag).
void WiFiQRMManagerSetOneStatsReporting(bool enabled);

// Keyed hash of a network name: 64 lowercase hex characters of HMAC-SHA256
// under the device's identifier for vendor; null without one (a Create).
tessel::prim::String* __WiFiMetricsManagerCopyHashSSID(const tessel::prim::String* ssid);

// Posted to the main queue: looks the cellular data interface name up and
// has the interface statistics collected on the manager thread, waiting for
// it.
void __WiFiQRMManagerCopyCellularDataInterfaceName(int32_t eventType, bool event, void* device, void* wifiManager);

// For tests: waits until every submission posted so far has reached the
// service; makes message objects fail to be created.
void WiFiQRMManagerDrainForTesting();
void WiFiQRMManagerSetRefusesMessagesForTesting(bool refuse);
