// Soft-error types (one bit each) and the events that feed the soft-error
// manager; shared by its senders (the Wi-Fi manager, the device managers).
#pragma once

#include <cstdint>

inline constexpr int32_t kWiFiSoftErrorWiFiToggle = 1;
inline constexpr int32_t kWiFiSoftErrorNoNetworksFound = 2;
inline constexpr int32_t kWiFiSoftErrorSlowAutoJoin = 4;
inline constexpr int32_t kWiFiSoftErrorTxDataStall = 8;
inline constexpr int32_t kWiFiSoftErrorRxDataStall = 16;
inline constexpr int32_t kWiFiSoftErrorTriggerDisconnect = 32;
inline constexpr int32_t kWiFiSoftErrorUserDisconnect = 64;

inline constexpr int kWiFiSoftErrorTypeCount = 7;
inline constexpr uint8_t kWiFiSoftErrorInvalidIndex = 255;

inline constexpr int32_t kWiFiSoftErrorEventUserTriggeredWiFiOff = 0;
inline constexpr int32_t kWiFiSoftErrorEventUserTriggeredWiFiOn = 1;
inline constexpr int32_t kWiFiSoftErrorEventUserTriggeredScanWithNoResults = 2;
inline constexpr int32_t kWiFiSoftErrorEventAutoJoinDelayed = 3;
inline constexpr int32_t kWiFiSoftErrorEventTxDataStall = 4;
inline constexpr int32_t kWiFiSoftErrorEventRxDataStall = 5;
inline constexpr int32_t kWiFiSoftErrorEventTriggerDisconnect = 6;
inline constexpr int32_t kWiFiSoftErrorEventUserAutoJoinEnabled = 7;
inline constexpr int32_t kWiFiSoftErrorEventUserAutoJoinDisabled = 8;
inline constexpr int32_t kWiFiSoftErrorEventLinkup = 9;
inline constexpr int32_t kWiFiSoftErrorEventDriverAvailable = 10;
inline constexpr int32_t kWiFiSoftErrorEventRoamStatus = 11;
inline constexpr int32_t kWiFiSoftErrorEventLQMInfo = 12;
