// The two interfaces of the daemon's client service: the requests a client
// calls (exported by the daemon) and the callbacks the daemon calls (the
// client's), each position with the classes it admits.
#pragma once

#include "platform/hopwire/interface.h"

namespace tessel::brisance {

// Requests, in the order of the service's table.
inline constexpr const char* kWBStartBrowsing = "startBrowsingAndReply:";
inline constexpr const char* kWBStopBrowsing = "stopBrowsingAndReply:";
inline constexpr const char* kWBStartMonitoringEvents = "startMonitoringEvents:reply:";
inline constexpr const char* kWBStopMonitoringEvents = "stopMonitoringEvents:reply:";
inline constexpr const char* kWBQueryPeerCache = "queryPeerCacheAndReply:";
inline constexpr const char* kWBQueryLocalPeer = "queryLocalPeerAndReply:";
inline constexpr const char* kWBQueryStatus = "queryStatusForPeer:reply:";
inline constexpr const char* kWBRunDiagnostics = "runDiagnosticsTests:peer:uuid:reply:";
inline constexpr const char* kWBQueryDebugConfiguration = "queryDebugConfigurationForPeer:reply:";
inline constexpr const char* kWBSetDebugConfiguration = "setDebugConfiguration:peer:reply:";
inline constexpr const char* kWBCollectLogItems = "collectLogItems:compress:peer:uuid:reply:";
inline constexpr const char* kWBRunWiFiSniffer = "runWiFiSnifferOnChannel:duration:peer:uuid:reply:";
inline constexpr const char* kWBRunPerformanceTest = "runPerformanceTest:uuid:reply:";
inline constexpr const char* kWBCancelRequest = "cancelRequestWithUUID:reply:";
inline constexpr const char* kWBCancelAllRequests = "cancelAllRequestsAndReply:";
inline constexpr const char* kWBLog = "log:timestamp:reply:";

// Callbacks.
inline constexpr const char* kWBReceivedEvent = "receivedEvent:";
inline constexpr const char* kWBCompletedDiagnosticsTest = "completedDiagnosticsTest:next:peer:completed:uuid:";
inline constexpr const char* kWBCollectedLogItem = "collectedLogItem:next:peer:completed:uuid:";
inline constexpr const char* kWBUpdatedPerformanceTest = "updatedPerformanceTest:uuid:";

// `WBHopwireRequestDelegate` and `WBHopwireEventDelegate`, built anew for
// each call (each accepted connection gets its own).
hopwire::InterfacePtr WBHopwireRequestInterface();
hopwire::InterfacePtr WBHopwireEventInterface();

} // namespace tessel::brisance
