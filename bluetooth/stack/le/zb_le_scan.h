// The controller's one LE scan (parameters, enable and disable, restarts
// when the local address or the white list change, each report handed to
// whoever started it, a resolvable address replaced by its identity), and
// GAP discovery over it: advertising data parsed into a discovered-device
// record, limited discovery filtered. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct LE_AdvertisingReport {
    uint8_t eventType; // low four bits: the HCI report type
    uint8_t address[7]; // typed
    uint8_t dataLength; // at most 31
    const uint8_t* data;
    int8_t rssi;
};

using LE_ScanStartedCb = void (*)(void* context);
using LE_ScanReportCb = void (*)(const LE_AdvertisingReport* report, void* context);
using LE_ScanStoppedCb = void (*)(ZB_STATUS status, void* context);

// 118 while a scan runs; 101 for a missing callback or a value out of range.
ZB_STATUS LE_StartScan(uint8_t scanType, uint16_t interval, uint16_t window, uint8_t filterPolicy,
                       uint8_t filterDuplicates, LE_ScanStartedCb started, LE_ScanReportCb report,
                       LE_ScanStoppedCb stopped, void* context);
// 118 while the enable sequence runs.
ZB_STATUS LE_StopScan(void);
ZB_STATUS LE_RestartScan(uint8_t whiteListChange);
bool LE_IsScanning(void);
void LE_ResetScanState(void);
void LE_ScanReport(const LE_AdvertisingReport* report);

// ---- GAP discovery ------------------------------------------------------------------------

struct LE_GAP_DiscoveryParams {
    uint8_t passive; // 0: active scan
    uint8_t limited;
    uint8_t filterPolicy;
    uint8_t filterDuplicates;
    uint16_t interval; // 0: 2048 (1.28 s)
    uint16_t window;   // 0: 18 (11.25 ms)
};

inline constexpr uint8_t LE_GAP_MAX_UUIDS = 14;
inline constexpr uint8_t LE_GAP_MAX_SERVICE_DATA = 7;

struct LE_GAP_ServiceData {
    ZB_UUID uuid;
    uint8_t data[27];
    uint8_t length;
};

struct LE_GAP_DiscoveredDevice {
    uint8_t eventType;
    const uint8_t* address; // typed, valid during the call
    uint8_t flags;
    ZB_UUID serviceUuids[LE_GAP_MAX_UUIDS];
    uint8_t serviceUuidCount;
    char localName[30];
    uint8_t nameKind; // 1 shortened, 2 complete, 0 none
    int8_t txPower;
    uint8_t txPowerPresent;
    int8_t rssi;
    uint16_t advertisingInterval;
    uint16_t appearance;
    uint16_t slaveIntervalMin, slaveIntervalMax;
    ZB_UUID solicitedUuids[LE_GAP_MAX_UUIDS];
    uint8_t solicitedUuidCount;
    LE_GAP_ServiceData serviceData[LE_GAP_MAX_SERVICE_DATA];
    uint8_t serviceDataCount;
    uint8_t manufacturerData[29];
    uint8_t manufacturerDataLength;
    uint8_t leAddressPresent;
    uint8_t leAddress[7]; // typed
    uint8_t eventTypeHigh;
};

struct LE_GAP_DiscoveryCallbacks {
    void (*started)(void* context);
    void (*found)(const LE_GAP_DiscoveredDevice* device, void* context);
    void (*stopped)(ZB_STATUS status, void* context);
};

ZB_STATUS LE_GAP_StartDiscovery(const LE_GAP_DiscoveryParams* params, const LE_GAP_DiscoveryCallbacks* callbacks,
                                void* context);
ZB_STATUS LE_GAP_StopDiscovery(void);
bool LE_GAP_IsDualModeFlags(uint8_t flags);
uint8_t LE_GAP_GetDiscoveryType(void); // 1 limited, 2 general, 0 none
// Parses one report's advertising data into `device` (cleared first): 0, or
// the failure that drops the report (4029, 4030, 4031 for a malformed element).
ZB_STATUS LE_GAP_ParseAdvertisingData(const LE_AdvertisingReport* report, LE_GAP_DiscoveredDevice* device);
