// How an interface joins and leaves networks: association failures
// (0x90003), address-acquisition latency (0x90007), link changes (0x90009),
// the link-quality history (0x9000A) and the access point's own description
// (0x9005A). All run on the manager thread and submit through
// WiFiQRMManagerSubmitMetric; a missing object logs one line and drops the
// metric.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiNetwork;
struct WiFiDevice;
struct WiFiLqmHistoryRecord;

void WiFiMetricsManagerSubmitAssociationFailure(WiFiDevice* device, int32_t error, WiFiNetwork* network);
// Measured: latency from the device's address-acquisition start (cleared
// once used); not measured: latency 0xFFFFFFFF.
void WiFiMetricsManagerSubmitIPv4DHCPLatency(WiFiDevice* device, int32_t measured, uint32_t leaseMinutes);
// Link up: (association reason, subreason, current network); link down:
// (involuntary, reason, subreason, no network). The link-down record repeats
// the access point's description kept from the link-up.
void WiFiMetricsManagerSubmitWiFiLinkChangeData(WiFiDevice* device, bool linkUp, bool involuntary, int32_t reason,
                                                uint32_t subreason, WiFiNetwork* network);
// Slots 0-29: RSSI word | CCA << 24; then the transmit/receive, per-core RSSI
// and gateway ARP histories. False (logged) at the first reader that fails.
bool __WiFiMetricsManagerPrepareLqmHistoryArray(WiFiDevice* device, WiFiLqmHistoryRecord* record);
// The query 0x9000A of one device.
void __WiFiMetricsManagerSubmitLqmHistory(WiFiDevice* device);
// `combined` false: the beacon only; true: beacon and probe response. The
// beacon data (a u32 length, then the frame) is scrubbed in place. Nonzero
// when submitted.
int WiFiMetricsManagerSubmitWiFiOtaSystemInfo(WiFiManager* manager, WiFiNetwork* network, int32_t combined,
                                              const tessel::prim::Data* beaconData);

// For tests: sets the daemon-wide association start time (absolute
// seconds, 0 when none).
void WiFiMetricsSetAssociationStartTimeForTesting(double time);

// Cipher suite type 1..5 -> 1, 4, 16, 8, 2; anything else 0.
uint32_t WiFiMetricsGetCipherFlags(const tessel::prim::Value* number);
