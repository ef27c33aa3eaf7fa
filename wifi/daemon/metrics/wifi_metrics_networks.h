// The user's known networks as metrics: the known-network list with its
// five most-used networks (0x90004), the custom network settings (0x9000C),
// both on the metrics service's request, and an event for each network
// added to or removed from the list (0x90011).
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

struct WiFiManager;
struct WiFiNetwork;

void __WiFiMetricsManagerSubmitMostUsedNetworks(WiFiManager* manager);
void __WiFiMetricsManagerPrepareCustomNetworkSettingMetric(WiFiManager* manager);
// `eventType` is the reason the Wi-Fi manager added or removed the network.
void WiFiMetricsManagerSubmitWiFiKnownNetworksEvent(WiFiManager* manager, int32_t eventType, WiFiNetwork* network);

// Bits 0-4: "isMoving", "isOmniPresent", "isSecured", "isTCPGood",
// "isLongTermNetwork" (set when the value is neither -1 nor 0).
uint32_t getColocatedStateFromDictionary(const tessel::prim::Dictionary* dict);
