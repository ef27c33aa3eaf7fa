// Per-device state of the IP tracking, the settings and diagnostics and the
// link-quality histories of a WiFiDevice. The device record holds one of
// each as a member (`ip`, `settings`, `lq`); all start zero or empty except
// where an initialiser says otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/netstate/netstate.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

// ---- IP state (dynamic store) ---------------------------------------------------
struct WiFiDeviceIPState {
    // Session "WiFiDevice", created when the device is first scheduled; it is
    // its own run-loop source (added to the device's run loop).
    std::shared_ptr<tessel::netstate::Session> dynamicStore;
    // Copies of the exact keys and patterns last registered.
    tessel::prim::Ref<tessel::prim::Array> notificationKeys;
    tessel::prim::Ref<tessel::prim::Array> notificationPatterns;
    // First IPv4 address, its four bytes in network order; 0 = none.
    uint32_t ipv4Address = 0;
    bool ipv6Routable = false;
    bool hasNoGateway = false;
    // 0 no IPv4 address, 1 link-local (169.254/16), 2 any other address.
    int32_t ipState = 0;
};

// ---- Settings and diagnostics -----------------------------------------------------
struct WiFiDeviceSettingsState {
    uint8_t wifiDirectMode = 0; // the mode last accepted by the driver
    bool wowEnabled = false;
    bool lowPowerAssocMode = false;
    uint8_t simulateLink = 0;
    // Replaces the driver's link-quality dictionary while simulateLink is on.
    tessel::prim::Ref<tessel::prim::Dictionary> simulatedLQM;
    // Answer of request 44, kept after the first successful read.
    tessel::prim::Ref<tessel::prim::String> hardwareVersion;
    bool wapiEnabled = false;
    int32_t powerBudget = 100;
    // Recorded by association for every attempt and every successful join.
    tessel::prim::Ref<tessel::prim::Data> lastAttemptedSSID;
    tessel::prim::Ref<tessel::prim::Data> lastJoinedSSID;
};

// ---- Link-quality histories ----------------------------------------------------------
inline constexpr int64_t kWiFiLQHistorySlots = 30;

struct WiFiRssiSample {
    int64_t rssi = 0;
    int64_t noise = 0;
    int64_t snr = 0;
    double time = 0;
};

struct WiFiPerCoreRssiSample {
    int8_t core0 = 0;
    int8_t core1 = 0;
    double time = 0;
};

struct WiFiCCASample {
    int8_t cca = 0;
    double time = 0;
};

struct WiFiTxRxSample {
    int64_t txFrames = 0;
    int8_t txFailPercent = 0;
    int64_t fwTxFrames = 0;
    int8_t fwTxFailPercent = 0;
    int64_t beaconsScheduled = 0;
    int8_t beaconLossPercent = 0;
    double time = 0;
};

// Ring bookkeeping of the RSSI, per-core RSSI and CCA rings.
struct WiFiLQRingIndex {
    int64_t oldest = 0;
    int64_t count = 0; // 0 to 30
    int64_t next = 0;  // 0 to 30; 30: the next write wraps to 0
};

struct WiFiDeviceLQHistories {
    WiFiRssiSample rssi[kWiFiLQHistorySlots] = {};
    WiFiLQRingIndex rssiIndex;
    WiFiPerCoreRssiSample perCoreRssi[kWiFiLQHistorySlots] = {};
    WiFiLQRingIndex perCoreRssiIndex;
    WiFiCCASample cca[kWiFiLQHistorySlots] = {};
    WiFiLQRingIndex ccaIndex;
    WiFiTxRxSample txRx[kWiFiLQHistorySlots] = {};
    int64_t txRxCount = 0;
    int64_t txRxNext = 0;
    // Gateway ARP: one bit per second, newest in bit 0; 1 = no ARP answer.
    uint32_t gatewayARPBitmap = 0;
    double gatewayARPLastUpdate = 0; // 0 = never
    int32_t gatewayARPLastState = 0; // 0 alive, 1 failure
};
