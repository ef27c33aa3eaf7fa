/*
 * Keeps one process-wide pointer to the installed table of manager functions, with a built-in
 * table to fall back on. WiFiManagerCalls chooses between the two on every call, so callers can
 * invoke an entry without testing whether a manager has been installed.
 */
#include "wifi/daemon/wifi_manager_hooks.h"

#include <atomic>

#include "wifi/daemon/wifi_device.h"

namespace prim = tessel::prim;

namespace {

// What each manager function answers without a manager.
WiFiManagerHooks makeDefaults() {
    // The braces set every entry to null, and callers do not test entries before calling them. A
    // field added to WiFiManagerHooks therefore needs a default here too, or calling it before
    // installation jumps through a null pointer.
    WiFiManagerHooks h{};
    h.asObject = [](WiFiManager*) -> prim::Object* { return nullptr; };
    h.copyDevices = [](WiFiManager*) { return std::vector<prim::Ref<WiFiDevice>>{}; };
    h.notifyCallStarted = [](WiFiManager*) {};
    h.notifyCallEnded = [](WiFiManager*) {};
    h.setCellularTxState = [](WiFiManager*, bool, bool) {};
    h.setRNFUserPreference = [](WiFiManager*, bool) {};
    h.wifiCallingIMSRegistration = [](WiFiManager*, bool, bool) {};
    h.runLoop = [](WiFiManager*) -> tessel::runloop::RunLoop* { return nullptr; };
    h.runLoopMode = [](WiFiManager*) { return tessel::runloop::Mode{}; };
    h.setCoexConnection = [](WiFiManager*, WiFiCoexConnection*) {};
    h.preferenceValue = [](WiFiManager*, const char*) { return prim::Ref<prim::Value>{}; };
    h.setPreferenceValueAndNotify = [](WiFiManager*, const char*, prim::Value*) { return false; };
    h.cellularServerConnection = [](WiFiManager*) -> WiFiCellularServerConnection* { return nullptr; };
    h.hasCapability29 = [](WiFiManager*) { return false; };
    h.powerState = [](const WiFiManager*) { return int32_t{0}; };
    h.setLocale = [](WiFiManager*, prim::String*) {};
    h.enableNetworksWhitelisting = [](WiFiManager*, bool) {};
    h.copyDeviceManagers = [](WiFiManager*) { return std::vector<prim::Ref<prim::Object>>{}; };
    h.clientName = [](const WiFiClient*) -> prim::String* { return nullptr; };
    h.clientIsPreferences = [](const WiFiClient*) { return false; };
    h.clientIsTestTool = [](const WiFiClient*) { return false; };
    h.isSoftErrorReportingDisabled = [](WiFiManager*, double*) { return false; };
    h.deviceBatteryLevel = [](WiFiManager*) { return uint32_t{0}; };
    h.copyCurrentLocation = [](WiFiManager*, WiFiLocation** location) {
        // The output is cleared as well as an error returned, so a caller that looks only at the
        // pointer sees no location.
        if (location) *location = nullptr;
        return int32_t{-3900};
    };
    h.copyDashlinkState = [](WiFiManager*) -> prim::Dictionary* { return nullptr; };
    // Returns the same code as copyCurrentLocation but leaves both outputs as they were; they
    // carry no answer when the result is -3900.
    h.motionState = [](WiFiManager*, int32_t*, double*) { return int32_t{-3900}; };
    h.softErrorCounters = [](WiFiManager*) -> WiFiSoftErrorCounters* { return nullptr; };
    // Not zero, unlike the defaults of powerState and joinMode.
    h.userInteractionMode = [](WiFiManager*) { return int32_t{3}; };
    h.knownNetworksCache = [](WiFiManager*) -> prim::Array* { return nullptr; };
    h.connectionQualityPrivacyRestrictionsDisabled = [](WiFiManager*) { return false; };
    h.connectionQualityLocalCollectionEnabled = [](WiFiManager*) { return false; };
    h.submitBgScanBlacklistingHistory = [](WiFiManager*) {};
    h.askToJoinAcceptedCount = [] { return uint32_t{0}; };
    h.askToJoinDeclinedCount = [] { return uint32_t{0}; };
    h.copyScoreForNetwork = [](WiFiManager*, WiFiNetwork*) -> prim::Dictionary* { return nullptr; };
    h.joinMode = [](WiFiManager*) { return int32_t{0}; };
    h.networkPreferences = [](WiFiManager*) -> tessel::netstate::Preferences* { return nullptr; };
    h.localeManager = [](WiFiManager*) -> WiFiLocaleManager* { return nullptr; };
    // False sends the line to the in-memory ring in writeLine, so text logged before a table is
    // installed is still kept there.
    h.writeLogToFile = [](WiFiLogLevel, std::string_view) { return false; };
    return h;
}

// Constant-initialised, so it already reads as null when another file's static initialiser logs a
// line.
std::atomic<const WiFiManagerHooks*> gHooks{nullptr};

} // namespace

// Only the pointer is stored: the table must outlive its installation and any reference
// WiFiManagerCalls has handed out.
void WiFiManagerSetHooks(const WiFiManagerHooks* hooks) { gHooks.store(hooks); }

const WiFiManagerHooks& WiFiManagerCalls() {
    const WiFiManagerHooks* hooks = gHooks.load();
    // Made on first use: a line logged while the program starts may come first.
    static const WiFiManagerHooks defaults = makeDefaults();
    // The choice holds for this call only. A reference kept across WiFiManagerSetHooks still
    // points at the earlier table.
    return hooks ? *hooks : defaults;
}
