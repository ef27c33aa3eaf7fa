// Link-quality histories of a WiFiDevice: the last 30 samples of RSSI,
// per-core RSSI, CCA and transmit/receive counters, and a gateway ARP bitmap,
// read out as one-sample-per-second arrays for the metrics' history record.
// Recording allocates nothing; everything runs on the manager thread.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device_ip_state.h"

struct WiFiDevice;

// The metric record the histories are read into.
inline constexpr int kWiFiLqmHistoryRecordSlots = 211;
struct WiFiLqmHistoryRecord {
    int32_t slots[kWiFiLqmHistoryRecordSlots] = {};
};

void __WiFiDeviceResetLqmHistories(WiFiDevice* device);

// Recording (called by the driver event processing). `now` is absolute time
// in seconds. The RSSI sample is refused (false) within 1 s of the previous
// one; the whole RSSI event is then skipped.
bool __WiFiDeviceUpdateRssiHistory(WiFiDevice* device, int64_t rssi, int64_t noise, int64_t snr, double now);
// TXFRAMES, TXFAIL, TXFWFRAMES, TXFWFAIL, RXBEACONSCHED, RXBEACONFRMS of a
// link-quality event.
void __WiFiDeviceUpdateTransmitReceiveHistory(WiFiDevice* device, const tessel::prim::Dictionary* event, double now);
// `perCoreRssi`: the event's PER_CORE_RSSI; both cores 0 unless it is an
// array of exactly two numbers.
void __WiFiDeviceUpdatePerCoreRssiHistory(WiFiDevice* device, const tessel::prim::Value* perCoreRssi, double now);
// `cca`: the home-channel-quality event's CCA number (read as signed 8-bit).
void __WiFiDeviceUpdateCCAHistory(WiFiDevice* device, const tessel::prim::Value* cca, double now);
// One accepted RSSI event in order: RSSI sample, transmit/receive sample,
// per-core sample when the event has PER_CORE_RSSI. False when refused.
bool __WiFiDeviceRecordRssiEventHistories(WiFiDevice* device, const tessel::prim::Dictionary* event, int64_t noise,
                                          int64_t snr, double now);
// State 0 alive, 1 failure; uses the current absolute time.
void __WiFiDeviceUpdateGatewayARPHistory(WiFiDevice* device, int32_t state);

// Readers. `selector` non-zero: RSSI history, 0: CCA history.
bool WiFiDevicePrepareLqmHistoryArray(WiFiDevice* device, int32_t* output /* [30] */, int selector);
bool WiFiDevicePrepareTxRxHistoryArray(WiFiDevice* device, WiFiLqmHistoryRecord* record);
bool WiFiDevicePrepareEncodedPerCoreRssiHistoryArray(WiFiDevice* device, WiFiLqmHistoryRecord* record);
bool WiFiDevicePrepareGatewayARPHistory(WiFiDevice* device, WiFiLqmHistoryRecord* record);

// The absolute time the histories use (seconds since 2001); tests may fix
// it (a negative value restores the real clock).
double __WiFiDeviceLqmCurrentTime();
void WiFiDeviceLqmSetTimeForTesting(double now);
