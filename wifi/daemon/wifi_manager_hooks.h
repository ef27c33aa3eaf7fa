// What the parts below the manager ask of it. The Wi-Fi manager sits in
// manager/, above every other part of the daemon: the context inputs, the
// metrics, the soft-error manager, the per-association tracker, the device
// managers and the shared files here reach it through this table, which the manager
// installs when the program starts, when a manager is made and when skeind
// starts (WiFiManagerInstallHooks, manager/wifi_manager.h). Without it each
// entry answers as its manager function does without a manager.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/netstate/preferences.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_logging.h"

struct WiFiManager;
struct WiFiNetwork;
struct WiFiDevice;
struct WiFiLocaleManager;
struct WiFiClient;
struct WiFiLocation;
struct WiFiCoexConnection;
struct WiFiCellularServerConnection;
struct WiFiSoftErrorCounters;

// Each entry stands for the manager's function of its name (WiFiManager...,
// WiFiClient... for the client entries).
struct WiFiManagerHooks {
    // The manager as the object it is, for holding it while work waits.
    tessel::prim::Object* (*asObject)(WiFiManager* manager);

    // ---- The context inputs ----------------------------------------------------------------
    std::vector<tessel::prim::Ref<WiFiDevice>> (*copyDevices)(WiFiManager* manager);
    void (*notifyCallStarted)(WiFiManager* manager);
    void (*notifyCallEnded)(WiFiManager* manager);
    void (*setCellularTxState)(WiFiManager* manager, bool cellularTxStarted, bool isShort);
    void (*setRNFUserPreference)(WiFiManager* manager, bool allowed);
    void (*wifiCallingIMSRegistration)(WiFiManager* manager, bool active, bool overWiFi);
    // The run loop and mode the manager is scheduled on (null and empty when none).
    tessel::runloop::RunLoop* (*runLoop)(WiFiManager* manager);
    tessel::runloop::Mode (*runLoopMode)(WiFiManager* manager);
    void (*setCoexConnection)(WiFiManager* manager, WiFiCoexConnection* connection);
    tessel::prim::Ref<tessel::prim::Value> (*preferenceValue)(WiFiManager* manager, const char* key);
    bool (*setPreferenceValueAndNotify)(WiFiManager* manager, const char* key, tessel::prim::Value* value);
    // Get: created on first use.
    WiFiCellularServerConnection* (*cellularServerConnection)(WiFiManager* manager);
    bool (*hasCapability29)(WiFiManager* manager);
    int32_t (*powerState)(const WiFiManager* manager);
    void (*setLocale)(WiFiManager* manager, tessel::prim::String* countryCode);
    void (*enableNetworksWhitelisting)(WiFiManager* manager, bool enable);

    // ---- The device managers ----------------------------------------------------------------
    // The manager's device managers, retained, in its order.
    std::vector<tessel::prim::Ref<tessel::prim::Object>> (*copyDeviceManagers)(WiFiManager* manager);
    tessel::prim::String* (*clientName)(const WiFiClient* client);
    bool (*clientIsPreferences)(const WiFiClient* client);
    bool (*clientIsTestTool)(const WiFiClient* client);

    // ---- The soft-error manager --------------------------------------------------------------
    bool (*isSoftErrorReportingDisabled)(WiFiManager* manager, double* timeout);
    uint32_t (*deviceBatteryLevel)(WiFiManager* manager);
    int32_t (*copyCurrentLocation)(WiFiManager* manager, WiFiLocation** location);
    tessel::prim::Dictionary* (*copyDashlinkState)(WiFiManager* manager);
    int32_t (*motionState)(WiFiManager* manager, int32_t* state, double* time);
    WiFiSoftErrorCounters* (*softErrorCounters)(WiFiManager* manager);
    int32_t (*userInteractionMode)(WiFiManager* manager);

    // ---- The per-association tracker -------------------------------------------------------
    tessel::prim::Array* (*knownNetworksCache)(WiFiManager* manager);
    bool (*connectionQualityPrivacyRestrictionsDisabled)(WiFiManager* manager);
    bool (*connectionQualityLocalCollectionEnabled)(WiFiManager* manager);

    // ---- The metrics ------------------------------------------------------------------------
    void (*submitBgScanBlacklistingHistory)(WiFiManager* manager);
    uint32_t (*askToJoinAcceptedCount)();
    uint32_t (*askToJoinDeclinedCount)();
    tessel::prim::Dictionary* (*copyScoreForNetwork)(WiFiManager* manager, WiFiNetwork* network);
    // The manager's `joinMode`, `networkPreferences` and `localeManager`
    // (0 and null without a manager).
    int32_t (*joinMode)(WiFiManager* manager);
    tessel::netstate::Preferences* (*networkPreferences)(WiFiManager* manager);
    WiFiLocaleManager* (*localeManager)(WiFiManager* manager);

    // ---- Logging ----------------------------------------------------------------------------
    // The file logger (__WiFiLoggingWriteToFile): false when the line is not
    // written to a file, and then goes to the ring.
    bool (*writeLogToFile)(WiFiLogLevel level, std::string_view message);
};

// Installs `hooks` (kept, not copied); null puts the defaults back.
void WiFiManagerSetHooks(const WiFiManagerHooks* hooks);
// The installed table, or the defaults.
const WiFiManagerHooks& WiFiManagerCalls();
