// Device-manager command fan-out: the manager never calls a device manager
// directly for a setting or a query; it builds one command record and applies
// it to every member of `deviceManagers`.
#pragma once

#include <cstdint>
#include <functional>

struct WiFiManager;
struct WiFiDeviceManager;
struct WiFiNetwork;
namespace tessel::prim {
class Array;
class Value;
}

// One fan-out; lives on the sender's stack.
struct WiFiManagerCommand {
    WiFiManager* manager = nullptr;
    int32_t kind = 0;         // 0 to 79; any other kind does nothing
    void* argument = nullptr; // kind-specific: pointer to a value, an object, or a small value itself
    intptr_t result = 1;      // 0 for the query kinds (40-46, 62) and kinds 29, 31, 39, 74; 1 otherwise
    uint8_t state = 0;        // kind 72: the user auto-join state
};

// Application state bits of `appState`.
enum : uint64_t {
    kWiFiAppStateForegroundApp = 0x01,
    kWiFiAppStateBackgroundApp = 0x02,
    kWiFiAppStateShell = 0x04,
    kWiFiAppStateBackgroundClient = 0x08,
    kWiFiAppStateForegroundClient = 0x10,
    kWiFiAppStateForegroundMask = 0x11,
    kWiFiAppStateBackgroundMask = 0x0A,
};

// Argument of kinds 47, 48, 51 and 52 (the two values of a peer-link service request).
struct WiFiManagerServiceRequest {
    const tessel::prim::Value* service = nullptr;
    const tessel::prim::Value* parameters = nullptr;
};

// Applies one command to one device manager.
void __WiFiManagerDeviceManagerApplier(WiFiDeviceManager* deviceManager, WiFiManagerCommand* command);

// The initial `result` a sender puts in a record of `kind`.
intptr_t WiFiManagerCommandInitialResult(int32_t kind);

// Fills a record (result as the kind requires), applies it to every device
// manager of `deviceManagers` and returns the record's result.
intptr_t WiFiManagerSendDeviceManagerCommand(WiFiManager* manager, int32_t kind, void* argument = nullptr,
                                             uint8_t state = 0);
// The same for one device manager alone (the attach path applies kinds 19-39
// then 0-8 to a newly attached device manager).
intptr_t WiFiManagerSendCommandToDeviceManager(WiFiManager* manager, WiFiDeviceManager* deviceManager,
                                               int32_t kind, void* argument = nullptr, uint8_t state = 0);
// Command `kind` with no argument to every device manager.
void WiFiManagerApplyToDeviceManagers(WiFiManager* manager, int32_t kind);
// Command 72 (the user's auto-join state) to every device manager: the
// trigger by address, the location state as the record's result; the
// command observer does not see it.
void WiFiManagerSendUserAutoJoinCommand(WiFiManager* manager, uint8_t state, int32_t trigger, int32_t locationState);

// Selects a retry schedule and sends command 22; nothing when `intervals`
// equals the array in force.
void WiFiManagerSetRetryIntervals(WiFiManager* manager, tessel::prim::Array* intervals, int32_t schedule);

// Recomputes `appState` from the notification state of `appStateToken` and
// the client sets, and chooses schedule, timer and auto-join actions.
void __WiFiManagerUpdateAppState(WiFiManager* manager, int32_t force);

// Tests: sees every record WiFiManagerSendDeviceManagerCommand sends, before
// it is applied (empty function: none).
void WiFiManagerSetCommandObserverForTesting(std::function<void(const WiFiManagerCommand&)> observer);

// Completion of a user-forced association (kind 69); the manager is the
// context. It answers the head add-network request (wifi_manager_add_network.cpp).
void __WiFiDeviceManagerForcedAssociationCallback(WiFiDeviceManager* deviceManager, int32_t error,
                                                  WiFiNetwork* network, void* manager);
