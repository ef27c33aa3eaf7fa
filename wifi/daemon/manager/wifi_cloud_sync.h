// The daemon's side of the cloud sync of known networks: the callback table
// it registers with the KnownNetRelay engine (platform/knownnetrelay), and
// the manager's forwarding of known-network additions and removals to it.
// Everything here, the engine's callbacks among it, runs on the manager
// thread, the run loop the engine is scheduled on.
#pragma once

#include "platform/knownnetrelay/knownnetrelay.h"

struct WiFiManager;
struct WiFiNetwork;

inline constexpr const char* kWiFiCloudSyncClientName = "com.corvex.skeind";

void CloudSyncInitSyncEngine(WiFiManager* manager, tessel::knownnetrelay::KnownNetRelay* engine);
void CloudSyncAddNetworkToCloud(tessel::knownnetrelay::KnownNetRelay* engine, WiFiNetwork* network);
void CloudSyncRemoveNetworkFromCloud(tessel::knownnetrelay::KnownNetRelay* engine, WiFiNetwork* network);

// The table CloudSyncInitSyncEngine registers (tests call its slots).
tessel::knownnetrelay::KnownNetRelayCallbacks CloudSyncCallbacks();
