// Start-up of kelpd: everything main does, as functions a test can call.
#pragma once

#include <array>
#include <cstdint>

#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/le/le_security_manager.h"

namespace kelp {

inline constexpr const char* kServiceName = "com.corvex.server.bluetooth";
inline constexpr const char* kDynamicStoreSessionName = "com.corvex.Kelpserv";
inline constexpr const char* kDynamicStoreKey = "com.corvex.KelpClient";
inline constexpr const char* kLocalSessionName = "com.corvex.kelpd";
// Reason given to the server state dump when one is asked for.
inline constexpr uint32_t kStateDumpReason = 3700;
// The platform's explicit state request.
inline constexpr int kStateRequestExplicit = 3;

// The LE security manager's resolving-list commands over the controller
// object: 2 (not supported) with no controller object, which sends nothing.
LeSecurityManager::ResolvingListCommands ControllerResolvingListCommands();

// "Off", "On", "Transitioning", "Unknown", "Terminated"; "Off" for others.
const char* modulePowerName(uint32_t value);

// The controller address read at start-up; all zero means no Bluetooth.
const std::array<uint8_t, 6>& localAddress();
bool ReadLocalMacAddress(const char* nodeName);

// Opens the dynamic-store session on the main queue and removes any old
// value of the power key (step 3 of start-up).
void OpenDynamicStore();
void UpdateDynamicStorePower(uint32_t modulePower);
void DynamicStoreDisconnected();

// The daemon's own session's local-device callback (first slot).
void LocalPowerCallback(uint64_t device, uint32_t event, uint32_t result, void* context);
void SignalHandler(int signo);
void StateDumpHandler(int request);

// The kernel-pipe driver's trace, capture and debug operations go to the
// transport driver's management service "CorvexBTMgmt".
void InstallDriverManagementClient();

// Whether the keep-alive "PowerTransaction" is held (Bluetooth is on).
bool holdsPowerTransaction();

// main: 0 after the run loop ends, 1 when a start-up step fails; exits
// with 0 when there is no Bluetooth and 1 when the server cannot start.
int daemonMain();

} // namespace kelp
