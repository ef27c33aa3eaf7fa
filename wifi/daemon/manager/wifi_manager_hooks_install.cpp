// The table through which the parts below reach the manager
// (wifi_manager_hooks.h), filled with the manager's functions.
#include "wifi/daemon/context/wifi_locale_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_logging_file.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_device_events.h"
#include "wifi/daemon/manager/wifi_manager_devices.h"
#include "wifi/daemon/manager/wifi_manager_link.h"
#include "wifi/daemon/manager/wifi_manager_policies.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_manager_power_inputs.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_settings.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace prim = tessel::prim;

namespace {

WiFiManagerHooks makeHooks() {
    WiFiManagerHooks h{};
    h.asObject = [](WiFiManager* manager) -> prim::Object* { return manager; };
    h.copyDevices = &WiFiManagerCopyDevices;
    h.notifyCallStarted = &WiFiManagerNotifyCallStarted;
    h.notifyCallEnded = &WiFiManagerNotifyCallEnded;
    h.setCellularTxState = &WiFiManagerSetCellularTxState;
    h.setRNFUserPreference = &WiFiManagerSetRNFUserPreference;
    h.wifiCallingIMSRegistration = &WiFiManagerWiFiCallingIMSRegistrationCallback;
    h.runLoop = [](WiFiManager* manager) -> tessel::runloop::RunLoop* { return manager ? manager->runLoop : nullptr; };
    h.runLoopMode = [](WiFiManager* manager) { return manager ? manager->runLoopMode : tessel::runloop::Mode{}; };
    h.setCoexConnection = &WiFiManagerSetCoexMgrHopwireObj;
    h.preferenceValue = &WiFiManagerGetPreferenceValue;
    h.setPreferenceValueAndNotify = &WiFiManagerSetPreferenceValueAndNotify;
    h.cellularServerConnection = &WiFiManagerGetCellularServerConnection;
    h.hasCapability29 = &WiFiManagerHasCapability29;
    h.powerState = &WiFiManagerGetPowerState;
    h.setLocale = &WiFiManagerSetLocale;
    h.enableNetworksWhitelisting = &WiFiManagerEnableNetworksWhitelisting;
    h.copyDeviceManagers = [](WiFiManager* manager) {
        std::vector<prim::Ref<prim::Object>> all;
        for (const auto& dm : WiFiManagerCopyDeviceManagers(manager)) all.push_back(prim::Ref<prim::Object>::retain(dm.get()));
        return all;
    };
    h.clientName = &WiFiClientGetName;
    h.clientIsPreferences = &WiFiClientIsPreferences;
    h.clientIsTestTool = &WiFiClientIsTestTool;
    h.isSoftErrorReportingDisabled = &WiFiManagerIsSoftErrorReportingDisabled;
    h.deviceBatteryLevel = &WiFiManagerGetDeviceBatteryLevel;
    h.copyCurrentLocation = &WiFiManagerCopyCurrentLocation;
    h.copyDashlinkState = &WiFiManagerCopyDashlinkState;
    h.motionState = &WiFiManagerGetMotionState;
    h.softErrorCounters = &WiFiManagerGetSoftErrorCounters;
    h.userInteractionMode = &WiFiManagerGetUserInteractionMode;
    h.knownNetworksCache = &WiFiManagerGetKnownNetworksCache;
    h.connectionQualityPrivacyRestrictionsDisabled = &WiFiManagerArePrivacyRestrictionsForWiFiConnectionQualityDisabled;
    h.connectionQualityLocalCollectionEnabled = &WiFiManagerIsConnectionQualityLocalCollectionEnabled;
    h.submitBgScanBlacklistingHistory = &WiFiManagerSubmitBgScanBlacklistingHistory;
    h.askToJoinAcceptedCount = &WiFiManagerGetAskToJoinAcceptedCount;
    h.askToJoinDeclinedCount = &WiFiManagerGetAskToJoinDeclinedCount;
    h.copyScoreForNetwork = &WiFiManagerCopyScoreForNetwork;
    h.joinMode = [](WiFiManager* manager) { return manager ? manager->joinMode : int32_t{0}; };
    h.networkPreferences = [](WiFiManager* manager) -> tessel::netstate::Preferences* {
        return manager ? manager->networkPreferences.get() : nullptr;
    };
    h.localeManager = [](WiFiManager* manager) -> WiFiLocaleManager* {
        return manager ? manager->localeManager.get() : nullptr;
    };
    h.writeLogToFile = &__WiFiLoggingWriteToFile;
    return h;
}

const WiFiManagerHooks kHooks = makeHooks();

} // namespace

void WiFiManagerInstallHooks() { WiFiManagerSetHooks(&kHooks); }

namespace {

// The parts below reach the manager through the table from the program's start.
[[maybe_unused]] const bool kManagerHooksInstalled = (WiFiManagerInstallHooks(), true);

} // namespace
