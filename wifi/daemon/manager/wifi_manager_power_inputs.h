// Power source, battery, power adapter, battery saver, Bluetooth activity,
// cellular bearer, audio route, motion and wall-clock inputs.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kelpclient/kelpclient.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/telephony/telephony.h"
#include "wifi/daemon/wifi_cellular_connection.h"

#include <vector>

#include "platform/deviceports/deviceports.h"

struct WiFiManager;

// Message type of the battery handler that also evaluates external power.
inline constexpr uint32_t kWiFiBatteryStatusChangedMessage = 0xE0024100u;

// Interface handler: each service's "BSD Name" goes to the device attach
// operation; a service without one is logged.
void __WiFiManagerInterfaceAdded(WiFiManager* manager, const std::vector<tessel::deviceports::Entry>& services);
// Power-source handler: each service is read at once (battery-status message)
// and gets the general-interest notification on `ioNotifyPort`, whose id
// replaces `powerSourceNotification`.
void __WiFiManagerPowerSourceAdded(WiFiManager* manager, const std::vector<tessel::deviceports::Entry>& services);
// Battery handler for one power-source service; reads the registry at most
// once per (level / 10) minutes.
void __WiFiManagerGetBatteryLevel(WiFiManager* manager, const tessel::deviceports::Entry& service,
                                  uint32_t messageType);
// The same over a power-source property dictionary already read ("CurrentCapacity",
// "MaxCapacity", "ExternalConnected"); null means the read failed.
void __WiFiManagerApplyBatteryProperties(WiFiManager* manager, const tessel::prim::Dictionary* properties,
                                         uint32_t messageType);
uint32_t WiFiManagerGetDeviceBatteryLevel(WiFiManager* manager);

// Power adapter notification handler (main queue): logs when no power source
// describes an adapter ("AdapterDetails", or "ExternalConnected" true).
void __WiFiManagerPowerAdapterCallback(WiFiManager* manager, int32_t token);

// Battery saver: registration, re-read and apply, cancellation.
void WiFiBatterySaveModeConfiguration(WiFiManager* manager);
void __WiFiManagerNotifyBatterySaverModeConfiguration(WiFiManager* manager, int32_t token);
void __WiFiManagerApplyBatterySaverState(WiFiManager* manager, uint64_t state);
void __WiFiManagerCancelBatterySaverNotification(WiFiManager* manager);

// Bluetooth (KelpClient) callbacks; they hop onto the manager's run loop.
void __WiFiManagerBluetoothCallback(tessel::kelpclient::BTSession session, int32_t event, int32_t result,
                                    void* userData);
void __WiFiManagerBluetoothServiceCallback(tessel::kelpclient::BTDevice device, uint32_t services,
                                           int32_t eventType, int32_t event, int32_t result, void* userData);
void __WiFiManagerBluetoothLocalDeviceCallback(tessel::kelpclient::BTLocalDevice localDevice, int32_t event,
                                               int32_t result, void* userData);
// Attaches the KelpClient session "com.corvex.wifi.manager" on the main
// queue; returns the KelpClient result (0 success).
int32_t __WiFiManagerAttachBluetoothSession(WiFiManager* manager);
// Stores the (kind, value) pair and sends command 17 when it changed.
void __WiFiManagerSetBluetoothState(WiFiManager* manager, int32_t kind, int32_t value);

// Telephony: server connection, registration set-up (main queue), the
// perform routine of `cellularIndicatorSource`, and the evaluation.
// The telephony objects the manager keeps in `cellularServerConnection` and
// `cellularRegistrationCenter`.
struct WiFiCellularRegistrationCenter final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::shared_ptr<tessel::telephony::NotificationCenter> center;
    uint64_t observer = 0; // data-status observer id; 0 when none
};
// Get: the manager's connection, created on first use; null without a manager.
WiFiCellularServerConnection* WiFiManagerGetCellularServerConnection(WiFiManager* manager);
void __WiFiManagerSetupCellularRegistration(WiFiManager* manager);
void __WiFiManagerRemoveCellularRegistration(WiFiManager* manager);
void __WiFiManagerCellularIndicatorPerform(void* info);
void __WiFiManagerEvaluateCellularDataIndicator(WiFiManager* manager, const tessel::prim::String* indicator);
// From any thread: on the manager's run loop, a change of either flag is
// kept and handed, with the audio-receiver state, to the device managers.
void WiFiManagerSetCellularTxState(WiFiManager* manager, bool cellularTxStarted, bool isShort);
// The reliable-network-fallback preference, kept and handed to the device
// managers on the manager's run loop.
void WiFiManagerSetRNFUserPreference(WiFiManager* manager, bool allowed);

// Audio route, motion and wall-clock handlers.
struct WiFiAudioRoute;
// The audio route's callback; `context` is the manager.
void __WiFiManagerAudioRouteCallback(WiFiAudioRoute* route, bool builtInReceiver, void* context);
void __WiFiManagerMotionStateCallback(WiFiManager* manager, int32_t motionState, const tessel::prim::Date* date);
void __WiFiManagerSignificantTimeChangeCallback(WiFiManager* manager);
