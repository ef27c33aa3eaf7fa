// Auto-join session and network-transition records, per interface. A
// session runs from the auto-join machine's begin status to its result and
// waits in the interface's ring of 10; a transition runs from its trigger to
// state 0 or 1 and waits in the ring of 5. Full rings, and the results that
// matter at once, are submitted (0x9004D, 0x9004F); cumulative counters go
// out on request (0x9004E, 0x90050). Everything runs on the manager thread.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiDeviceManager;

// `unused` is not read. The event's "autoJoinStatus" begins or ends the
// interface's session.
void WiFiMetricsManagerProcessAutoJoinEvent(const void* unused, WiFiDeviceManager* deviceManager,
                                            const tessel::prim::String* interfaceName,
                                            const tessel::prim::Dictionary* event);
void WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric();
void WiFiMetricsManagerSubmitAutoJoinCumulativeMetric(WiFiManager* manager);
// A name adds it to the interface's colocated set; null empties the set.
void WiFiMetricsManagerRecordColocatedSSIDData(WiFiDeviceManager* deviceManager,
                                               const tessel::prim::String* interfaceName,
                                               const tessel::prim::String* networkName);
void WiFiMetricsManagerRecordNetworkTransitionTrigger(WiFiDeviceManager* deviceManager,
                                                      const tessel::prim::String* interfaceName, int32_t trigger);
// Sets the error's bit and ends the transition (state 1).
void WiFiMetricsManagerRecordNetworkTransitionError(WiFiDeviceManager* deviceManager,
                                                    const tessel::prim::String* interfaceName, int32_t error);
// 0 joined and 1 failed end the transition; 2 and above only set their bit.
void WiFiMetricsManagerRecordNetworkTransitionState(WiFiDeviceManager* deviceManager,
                                                    const tessel::prim::String* interfaceName, int32_t state);
// Counts each "CHANNEL" of 1 to 165 of the transition scan.
void WiFiMetricsManagerRecordNetworkTransitionChannels(WiFiDeviceManager* deviceManager,
                                                       const tessel::prim::String* interfaceName,
                                                       const tessel::prim::Array* channels);
void WiFiMetricsManagerSubmitNetworkTransitionSessionRecordsMetric();
void WiFiMetricsManagerSubmitNetworkTransitionCumulativeMetric(WiFiManager* manager);
