// Lock, display, first unlock, sleep and wake, and the auto-join rule.
#pragma once

#include <cstdint>

#include "wifi/daemon/manager/wifi_manager_disassociation.h"

struct WiFiManager;
namespace tessel::foredeck {
struct DisplayLayout;
}

// The auto-join rule: the single place that turns automatic association on
// or off for all device managers. Callers that only re-evaluate pass
// `enable.state`.
void __WiFiManagerSetEnableState(WiFiManager* manager, uint8_t requested);
// Start-up enable: the first call sets `enable.setting` and applies the
// rule with true; later calls do nothing.
void WiFiManagerEnable(WiFiManager* manager);

// Command 63 with `lockState`.
void __WiFiManagerPushLockState(WiFiManager* manager);
// Retry reset: while `enable.state` is set, command 8 with the reset type.
void __WiFiManagerResetAutoJoinRetries(WiFiManager* manager, int32_t resetType);
// Problematic-network clearing: type 0 does nothing; otherwise cancels the
// disassociation timer (unless wake mode 2) and sends command 16.
void __WiFiManagerClearProblematicNetworks(WiFiManager* manager, int32_t type);
// Cancels and releases the pending user prompt (`userNotification`).
void __WiFiManagerCancelUserNotification(WiFiManager* manager);

// Handlers wired by the run-loop attachment; they run on the manager's run
// loop (the key-store and layout callbacks hop onto it).
void __WiFiManagerHandleLockState(WiFiManager* manager, int32_t forced);
void __WiFiManagerHandleDisplayState(WiFiManager* manager, int32_t forced);
void __WiFiManagerHandleLockvaultLockStatus(WiFiManager* manager);
void __WiFiManagerForedeckDisplayCallback(WiFiManager* manager, const tessel::foredeck::DisplayLayout* layout);
// System power message (DevicePorts message types); ends with the
// power-change acknowledgement on `systemPowerPort`.
void __WiFiManagerSystemPowerCallback(WiFiManager* manager, uint32_t messageType, uint32_t notificationId);
