#include "wifi/daemon/wifi_device_settings.h"

#include <cstring>

#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "wifi/daemon/wifi_country_codes.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"

using namespace tessel;

namespace {

// Driver requests used here.
constexpr uint32_t kRequestHardwareVersion = 44;
constexpr uint32_t kRequestBackgroundScan = 47;
constexpr uint32_t kRequestCountryCode = 51;
constexpr uint32_t kRequestWiFiDirectMode = 91;
constexpr uint32_t kRequestRoam = 107;
constexpr uint32_t kRequestPairlaneStatistics = 223;
constexpr uint32_t kRequestLeakyAPLearningMode = 234;
constexpr uint32_t kRequestChipReset = 239;
constexpr uint32_t kRequestLeakyAPInfo = 245;
constexpr uint32_t kRequestAssociationHistory = 248;
constexpr uint32_t kRequestThermalIndex = 258;
constexpr uint32_t kRequestPowerBudget = 261;
constexpr uint32_t kRequestScanBackoffReport = 264;
constexpr uint32_t kRequestBeaconInfo = 267;

// A structured set or container get passes a Primlib value with this size.
constexpr size_t kObjectArgumentSize = 8;

const log::Logger& systemLog() {
    static const log::Logger logger("com.corvex.wifi", "WiFiDevice");
    return logger;
}

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

enum class Lookup { Unknown, Own, Virtual };

Lookup lookUp(WiFiDevice* device, const prim::String* interfaceName, WiFiVirtualInterface** vif) {
    *vif = nullptr;
    prim::Object* entry = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!entry) return Lookup::Unknown;
    if (entry == device) return Lookup::Own;
    if (entry->typeID() == WiFiVirtualInterfaceGetTypeID()) {
        *vif = static_cast<WiFiVirtualInterface*>(entry);
        return Lookup::Virtual;
    }
    return Lookup::Unknown;
}

void logUnknownInterface(const prim::String* interfaceName) {
    WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@\n", interfaceName);
    systemLog().error("WiFi:[%f]: Unknown interface %@", now(), interfaceName);
}

int32_t setInt(WiFiDevice* device, uint32_t request, int32_t value) {
    return __WiFiDeviceSetWithRetry(device, request, 0, &value, sizeof value);
}

int32_t setObject(WiFiDevice* device, uint32_t request, const prim::Value* value) {
    return __WiFiDeviceSetWithRetry(device, request, 0, value, kObjectArgumentSize);
}

prim::String* interfaceNameOf(const WiFiDevice* device) { return device ? device->bsdName.get() : nullptr; }

} // namespace

// ---- Busy retry over the three request forms -----------------------------------------

int32_t __WiFiDeviceSetWithRetry(WiFiDevice* device, uint32_t request, int32_t value, const void* argument,
                                 size_t size) {
    if (!device || !device->session) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceRetryWhileBusy(
        [&] { return Corvex80211Set(device->session, request, value, argument, size); });
}

int32_t __WiFiDeviceGetWithRetry(WiFiDevice* device, uint32_t request, uint32_t index, void* container, size_t size) {
    if (!device || !device->session) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceRetryWhileBusy(
        [&] { return Corvex80211Get(device->session, request, index, container, size); });
}

int32_t __WiFiDeviceGetValueCopyWithRetry(WiFiDevice* device, uint32_t request, const prim::Dictionary* argument,
                                          prim::Value** value) {
    if (value) *value = nullptr;
    if (!device || !device->session) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceRetryWhileBusy([&] {
        // A partial answer of a busy attempt is not kept.
        if (value && *value) {
            (*value)->release();
            *value = nullptr;
        }
        return Corvex80211GetValueCopy(device->session, request, argument, value);
    });
}

// ---- Generic property write ------------------------------------------------------------

void WiFiDeviceSetProperty(WiFiDevice* device, const prim::String* interfaceName, const prim::Value* key,
                           prim::ValueArg value) {
    if (!device) return;
    WiFiVirtualInterface* vif = nullptr;
    switch (lookUp(device, interfaceName, &vif)) {
    case Lookup::Unknown:
        logUnknownInterface(interfaceName);
        return;
    case Lookup::Virtual:
        WiFiVirtualInterfaceSetProperty(vif, key, value.get().get());
        return;
    case Lookup::Own:
        break;
    }
    if (auto* number = dynamic_cast<const prim::Number*>(key)) {
        auto request = static_cast<uint32_t>(number->int64Value());
        const prim::Value* v = value.get().get();
        if (auto* n = dynamic_cast<const prim::Number*>(v))
            (void)setInt(device, request, static_cast<int32_t>(n->int64Value()));
        else if (auto* d = dynamic_cast<const prim::Data*>(v))
            (void)__WiFiDeviceSetWithRetry(device, request, 0, d->bytes().data(), d->size());
        else
            (void)setObject(device, request, v);
        return;
    }
    auto* name = dynamic_cast<const prim::String*>(key);
    if (!name) return;
    const prim::Ref<prim::Value>& v = value.get();
    auto rc = device->service.setProperty(name->view(), v);
    if (rc != deviceports::kReturnSuccess)
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to set %@ on %@ (%s)\n", __func__, name, interfaceName,
                         deviceports::returnName(rc));
    if (name->view() == "IO80211InterfaceWoWParams") {
        WiFiLoggingPrint(kWiFiLogNotice, "Setting WoW params to %@\n", v.get());
        if (auto* params = dynamic_cast<const prim::Dictionary*>(v.get())) {
            device->settings.wowEnabled = params->getBool("IO80211InterfaceEnableWoW").value_or(false);
            device->settings.lowPowerAssocMode =
                params->getBool("IO80211InterfaceEnableLowPwrAssocMode").value_or(false);
        }
    }
}

void WiFiDeviceSetProperty(WiFiDevice* device, const prim::String* interfaceName, std::string_view key,
                           prim::ValueArg value) {
    WiFiDeviceSetProperty(device, interfaceName, prim::str(std::string(key)).get(), std::move(value));
}

void WiFiDeviceSetProperty(WiFiDevice* device, const prim::String* interfaceName, uint32_t request,
                           prim::ValueArg value) {
    WiFiDeviceSetProperty(device, interfaceName, prim::num(request).get(), std::move(value));
}

// ---- Settings --------------------------------------------------------------------------

void WiFiDeviceSetRoamParams(WiFiDevice* device, const prim::String* interfaceName, int32_t roamType,
                             int32_t offsetFlag) {
    if (!device) return;
    int32_t profile = roamType == 4 ? 3 : roamType == 3 ? 2 : roamType == 2 ? 1 : 0;
    auto params = prim::dict({{"IO80211InterfaceRoamMultiAP", roamType == 4},
                              {"IO80211InterfaceRoamProfile", profile},
                              {"IO80211InterfaceRoamProfileOffset", offsetFlag & 1}});
    WiFiLoggingPrint(kWiFiLogNotice, "%s: setting roam profile to type %d\n", __func__, profile);
    WiFiDeviceSetProperty(device, interfaceName, "IO80211InterfaceRoamParams", params);
}

int32_t WiFiDeviceSetWiFiDirectMode(WiFiDevice* device, const prim::String* interfaceName, uint8_t mode) {
    WiFiVirtualInterface* vif = nullptr;
    switch (lookUp(device, interfaceName, &vif)) {
    case Lookup::Unknown:
        logUnknownInterface(interfaceName);
        return kWiFiDeviceErrorBadArgument;
    case Lookup::Virtual:
        WiFiLoggingPrint(kWiFiLogError, "Set WiFi Direct Mode is not supported by %@\n", interfaceName);
        systemLog().error("WiFi:[%f]: Set WiFi Direct Mode is not supported by %@", now(), interfaceName);
        return kWiFiDeviceErrorBadArgument;
    case Lookup::Own:
        break;
    }
    if (mode == device->settings.wifiDirectMode) return 0;
    int32_t rc = setInt(device, kRequestWiFiDirectMode, mode != 0 ? 1 : 0);
    if (rc == 0) device->settings.wifiDirectMode = mode;
    return rc;
}

int32_t WiFiDeviceSetBackgroundScan(WiFiDevice* device, const prim::String* interfaceName,
                                    const prim::Dictionary* configuration) {
    WiFiVirtualInterface* vif = nullptr;
    switch (lookUp(device, interfaceName, &vif)) {
    case Lookup::Unknown:
        logUnknownInterface(interfaceName);
        return kWiFiDeviceErrorBadArgument;
    case Lookup::Virtual:
        WiFiLoggingPrint(kWiFiLogError, "Set Background Scan is not supported by %@\n", interfaceName);
        systemLog().error("WiFi:[%f]: Set Background Scan is not supported by %@", now(), interfaceName);
        return kWiFiDeviceErrorBadArgument;
    case Lookup::Own:
        break;
    }
    return setObject(device, kRequestBackgroundScan, configuration);
}

int32_t WiFiDeviceSetScanBackoffReport(WiFiDevice* device, const prim::String* interfaceName, int32_t state) {
    WiFiVirtualInterface* vif = nullptr;
    Lookup kind = lookUp(device, interfaceName, &vif);
    if (kind == Lookup::Unknown) {
        logUnknownInterface(interfaceName);
        return kWiFiDeviceErrorBadArgument;
    }
    if (!devicetraits::boolTrait("corvex-internal-install", false)) {
        WiFiLoggingPrint(kWiFiLogError, "Scan backoff reporting blocked on customer builds\n");
        systemLog().error("WiFi:[%f]: Scan backoff reporting blocked on customer builds", now());
        return kWiFiDeviceErrorBadArgument;
    }
    if (kind == Lookup::Virtual) {
        WiFiLoggingPrint(kWiFiLogError, "Set scan backoff report is not supported by %@\n", interfaceName);
        systemLog().error("WiFi:[%f]: Set scan backoff report is not supported by %@", now(), interfaceName);
        return kWiFiDeviceErrorBadArgument;
    }
    int32_t rc = setInt(device, kRequestScanBackoffReport, state);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ifName %@, state 0x%x, error %d\n", __func__, interfaceName, state, rc);
    return rc;
}

int32_t WiFiDeviceSetLocale(WiFiDevice* device, const prim::Value* code) {
    if (!device || !code) return kWiFiDeviceErrorBadArgument;
    auto* text = dynamic_cast<const prim::String*>(code);
    if (!text || WiFiCountryCodeGetIndex(text) == -1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid iso country code\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    int32_t rc = setObject(device, kRequestCountryCode, text);
    if (rc != 0) {
        WiFiLoggingPrint(kWiFiLogError, "Error setting locale %d\n", rc);
        systemLog().error("WiFi:[%f]: Error setting locale %d", now(), rc);
    }
    return rc;
}

int32_t WiFiDeviceSetThermalIndex(WiFiDevice* device, int32_t index) {
    if (!device || !interfaceNameOf(device)) return kWiFiDeviceErrorBadArgument;
    int32_t rc = setInt(device, kRequestThermalIndex, index);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ifName %@, set %d, error %d\n", __func__, interfaceNameOf(device), index, rc);
    return rc;
}

int32_t WiFiDeviceSetPowerBudget(WiFiDevice* device, int32_t budget) {
    if (!device || !interfaceNameOf(device)) return kWiFiDeviceErrorBadArgument;
    int32_t rc = setInt(device, kRequestPowerBudget, budget);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ifName %@, set %d, error %d\n", __func__, interfaceNameOf(device), budget,
                     rc);
    device->settings.powerBudget = budget;
    return rc;
}

int32_t WiFiDeviceSetLeakyAPLearningMode(WiFiDevice* device, const prim::String* /*interfaceName*/, bool enable) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    auto mode = prim::dict({{"LEAKY_AP_LEARNING_MODE", enable}});
    if (!mode) return kWiFiDeviceErrorNoMemory;
    return __WiFiDeviceSetWithRetry(device, kRequestLeakyAPLearningMode, 0, mode.get(), 0);
}

int32_t WiFiDeviceSetLeakyAPInfo(WiFiDevice* device, const prim::Dictionary* ssidStats) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    int32_t rc = setObject(device, kRequestLeakyAPInfo, ssidStats);
    if (rc != 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s Failed to set leaky ap SSID stats: err %d\n", __func__, rc);
        systemLog().error("WiFi:[%f]: %s Failed to set leaky ap SSID stats: err %d", now(), __func__, rc);
    }
    return rc;
}

int32_t WiFiDeviceSetRoam(WiFiDevice* device, const prim::Dictionary* bssidInfo) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceRef is NULL!\n", __func__);
        return 0;
    }
    if (!bssidInfo) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: bssidInfo is NULL!\n", __func__);
        return 0;
    }
    return setObject(device, kRequestRoam, bssidInfo);
}

int32_t WiFiDeviceChipReset(WiFiDevice* device, const prim::Dictionary* triggerReasonInfo) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceRef is NULL!\n", __func__);
        return 0;
    }
    if (!triggerReasonInfo) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: triggerReasonInfo is NULL!\n", __func__);
        return 0;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Calling ChipREset\n", __func__);
    return setObject(device, kRequestChipReset, triggerReasonInfo);
}

void WiFiDeviceSetWapiEnabled(WiFiDevice* device, bool enable) {
    if (!device) return;
    device->settings.wapiEnabled = enable;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Set WAPI %s\n", __func__, enable ? "ENABLED" : "DISABLED");
}


// ---- Reads -------------------------------------------------------------------------------

prim::String* WiFiDeviceGetHardwareVersion(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return nullptr;
    }
    if (device->settings.hardwareVersion) return device->settings.hardwareVersion.get();
    prim::Value* answer = nullptr;
    int32_t rc = __WiFiDeviceGetValueCopyWithRetry(device, kRequestHardwareVersion, nullptr, &answer);
    auto owned = prim::Ref<prim::Value>::adopt(answer);
    auto version = prim::cast<prim::String>(owned);
    if (rc == 0 && version) {
        device->settings.hardwareVersion = version;
        return version.get();
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Error copying hardware version %d\n", __func__, rc);
    return nullptr;
}

int32_t WiFiDeviceGetCLTMIndex(WiFiDevice* device, int32_t* index) {
    if (!device || !interfaceNameOf(device) || !index) return kWiFiDeviceErrorBadArgument;
    return __WiFiDeviceGetWithRetry(device, kRequestThermalIndex, 0, index, sizeof *index);
}

int32_t WiFiDeviceGetBeaconInfo(WiFiDevice* device, uint8_t* buffer) {
    if (!device || !interfaceNameOf(device) || !buffer) return kWiFiDeviceErrorBadArgument;
    return __WiFiDeviceGetWithRetry(device, kRequestBeaconInfo, 0, buffer, kWiFiDeviceBeaconInfoSize);
}

int32_t WiFiDeviceReadPowerBudget(WiFiDevice* device, int32_t* budget) {
    if (!device || !interfaceNameOf(device) || !budget) return kWiFiDeviceErrorBadArgument;
    return __WiFiDeviceGetWithRetry(device, kRequestPowerBudget, 0, budget, sizeof *budget);
}

int32_t WiFiDeviceGetPowerBudget(const WiFiDevice* device) { return device ? device->settings.powerBudget : -1; }

prim::String* WiFiDeviceCopyAssociationHistory(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "%s: device NULL\n", __func__);
        systemLog().error("WiFi:[%f]: %s: device NULL", now(), __func__);
        return nullptr;
    }
    prim::Value* answer = nullptr;
    int32_t rc = __WiFiDeviceGetValueCopyWithRetry(device, kRequestAssociationHistory, nullptr, &answer);
    auto owned = prim::Ref<prim::Value>::adopt(answer);
    auto history = prim::cast<prim::String>(owned);
    if (rc == 0 && history) return history.detach();
    WiFiLoggingPrint(kWiFiLogError, "%s: AssocHistory is Not Valid! Error:0x%0x. AssocHistoryString:%p\n", __func__,
                     rc, static_cast<const void*>(history.get()));
    systemLog().error("WiFi:[%f]: %s: AssocHistory is Not Valid! Error:0x%0x. AssocHistoryString:%p", now(), __func__,
                      rc, static_cast<const void*>(history.get()));
    return history.detach();
}

prim::Dictionary* WiFiDeviceCopyInterfaceStats(WiFiDevice* device, const prim::String* interfaceName) {
    WiFiVirtualInterface* vif = nullptr;
    switch (lookUp(device, interfaceName, &vif)) {
    case Lookup::Unknown:
        WiFiLoggingPrint(kWiFiLogError, "%s: unknown interface %@\n", __func__, interfaceName);
        systemLog().error("WiFi:[%f]: %s: unknown interface %@", now(), __func__, interfaceName);
        return nullptr;
    case Lookup::Own:
        return nullptr;
    case Lookup::Virtual:
        break;
    }
    prim::Value* answer = nullptr;
    int32_t rc = WiFiVirtualInterfaceCopyValue(vif, kRequestPairlaneStatistics, &answer);
    auto owned = prim::Ref<prim::Value>::adopt(answer);
    if (rc != 0) return nullptr;
    return prim::cast<prim::Dictionary>(owned).detach();
}

prim::Dictionary* WiFiDeviceCopyInterfaceStateInfo(WiFiDevice* device, const prim::String* interfaceName) {
    WiFiVirtualInterface* vif = nullptr;
    Lookup kind = lookUp(device, interfaceName, &vif);
    if (kind == Lookup::Unknown) {
        WiFiLoggingPrint(kWiFiLogError, "%s: unknown interface %@\n", __func__, interfaceName);
        systemLog().error("WiFi:[%f]: %s: unknown interface %@", now(), __func__, interfaceName);
        return nullptr;
    }
    prim::Dictionary* info = nullptr;
    int32_t rc = kind == Lookup::Virtual ? WiFiVirtualInterfaceCopyLinkChangedInfo(vif, &info)
                                         : kWiFiDeviceErrorUnsupported;
    auto owned = prim::Ref<prim::Dictionary>::adopt(info);
    if (rc != 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: error %d\n", __func__, rc);
        systemLog().error("WiFi:[%f]: %s: error %d", now(), __func__, rc);
        return nullptr;
    }
    return owned.detach();
}

void WiFiDeviceCopyLastSSIDInfo(WiFiDevice* device, prim::Data** lastSSIDInfo) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Device is NULL!\n", __func__);
        return;
    }
    if (!lastSSIDInfo) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: lastSSIDInfo is NULL!\n", __func__);
        return;
    }
    const auto& s = device->settings;
    if (s.lastAttemptedSSID && s.lastAttemptedSSID->size() != 0)
        lastSSIDInfo[0] = prim::Data::make(s.lastAttemptedSSID->vector()).detach();
    if (s.lastJoinedSSID && s.lastJoinedSSID->size() != 0)
        lastSSIDInfo[1] = prim::Data::make(s.lastJoinedSSID->vector()).detach();
}

// ---- Debug, test and reports ---------------------------------------------------------------

void WiFiDeviceCollectActiveProbeStats(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "%s Device is NULL\n", __func__);
        systemLog().error("WiFi:[%f]: %s Device is NULL", now(), __func__);
        return;
    }
    auto& slot = device->callbacks.activeProbe;
    if (!slot) {
        WiFiLoggingPrint(kWiFiLogError, "%s Callback not registered\n", __func__);
        systemLog().error("WiFi:[%f]: %s Callback not registered", now(), __func__);
        return;
    }
    slot.function(device, slot.context);
}

static int32_t __WiFiDeviceDebugActiveProbe(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "%s Device is NULL\n", __func__);
        systemLog().error("WiFi:[%f]: %s Device is NULL", now(), __func__);
        return 0;
    }
    WiFiDeviceCollectActiveProbeStats(device);
    return 0;
}

static int32_t __WiFiDeviceDebugGasCache(WiFiDevice* device, int64_t command) {
    switch (command) {
    case 0: {
        if (!device) return 0;
        const auto& vif = device->vif;
        if (!vif.gasCacheEnabled) {
            WiFiLoggingPrint(kWiFiLogNotice, "GAS cache is disabled\n");
        } else if (vif.gasCache.empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "GAS cache is empty\n");
        } else {
            for (const auto& entry : vif.gasCache) {
                if (!entry || entry->typeID() != WiFiCacheEntryGetTypeID()) continue;
                auto* cacheEntry = static_cast<const WiFiCacheEntry*>(entry.get());
                prim::Dictionary* key = WiFiCacheEntryGetRequest(cacheEntry);
                prim::Array* value = WiFiCacheEntryGetResults(cacheEntry);
                if (key && value) WiFiLoggingPrint(kWiFiLogNotice, "%@ %@\n", key, value);
            }
        }
        return 0;
    }
    case 1:
        if (device) __WiFiDevicePurgeGasCache(device);
        return 0;
    case 2:
        if (device) {
            device->vif.gasCacheEnabled = false;
            __WiFiDevicePurgeGasCache(device);
        }
        WiFiLoggingPrint(kWiFiLogNotice, "Disabled GAS cache\n");
        return 0;
    case 3:
        if (device) device->vif.gasCacheEnabled = true;
        WiFiLoggingPrint(kWiFiLogNotice, "Enabled GAS cache\n");
        return 0;
    default:
        WiFiLoggingPrint(kWiFiLogError, "Unknown debug command %d\n", static_cast<int>(command));
        systemLog().error("WiFi:[%f]: Unknown debug command %d", now(), static_cast<int>(command));
        return kWiFiDeviceErrorBadArgument;
    }
}

static int64_t intValue(const prim::Value* value) {
    if (auto* n = dynamic_cast<const prim::Number*>(value)) return n->int64Value();
    if (auto* b = dynamic_cast<const prim::Boolean*>(value)) return b->value() ? 1 : 0;
    return 0;
}

int32_t WiFiDeviceDebugCommand(WiFiDevice* device, const prim::String* /*interfaceName*/,
                               const prim::Dictionary* command) {
    auto module = command ? command->get("DebugModule") : nullptr;
    if (!module) return kWiFiDeviceErrorBadArgument;
    int64_t moduleNumber = intValue(module.get());
    if (moduleNumber == 2) return __WiFiDeviceDebugActiveProbe(device);
    if (moduleNumber != 0) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown debug module %d\n", static_cast<int>(moduleNumber));
        systemLog().error("WiFi:[%f]: Unknown debug module %d", now(), static_cast<int>(moduleNumber));
        return kWiFiDeviceErrorBadArgument;
    }
    auto debugCommand = command->get("DebugCommand");
    if (!debugCommand) return kWiFiDeviceErrorBadArgument;
    return __WiFiDeviceDebugGasCache(device, intValue(debugCommand.get()));
}

static void __WiFiDeviceSetSimulateLinkTestParams(WiFiDevice* device, const prim::Dictionary* params) {
    auto& s = device->settings;
    if (auto enable = params->get("enable")) s.simulateLink = static_cast<uint8_t>(intValue(enable.get()));
    s.simulatedLQM = nullptr;
    if (s.simulateLink) {
        auto lqm = prim::Dictionary::make();
        static const std::pair<const char*, const char*> kKeys[] = {
            {"rssi", "RSSI"},          {"snr", "SNR"},
            {"cca", "CCA"},            {"noise", "NOISE"},
            {"txFail", "TXFAIL"},      {"txFrames", "TXFRAMES"},
            {"txRetries", "TXRETRANS"}, {"rxFrames", "RXFRAMES"},
            {"rxRetries", "RXRETRYFRMS"}, {"bcnRecv", "RXBEACONFRMS"},
            {"bcnSched", "RXBEACONSCHED"}, {"fwFrames", "TXFWFRAMES"},
            {"fwFail", "TXFWFAIL"},    {"fwRetries", "TXFWRETRANS"},
        };
        for (const auto& [from, to] : kKeys)
            if (auto v = params->get(from)) lqm->set(to, v);
        if (auto cur = params->get("curBssRssi")) {
            auto roam = prim::dict({{"RSSI", cur}});
            static const std::pair<const char*, const char*> kRoamKeys[] = {{"roamReason", "ROAM_SCAN_REASON"},
                                                                            {"roamScanAge", "ROAM_SCAN_AGE"},
                                                                            {"roamStatus", "ROAM_LAST_STATUS"},
                                                                            {"roamScanCount", "ROAM_SCAN_COUNT"}};
            for (const auto& [from, to] : kRoamKeys)
                if (auto v = params->get(from)) roam->set(to, v);
            if (auto first = params->get("roamCand1Rssi")) {
                auto cache = prim::Array::make();
                cache->append(prim::dict({{"RSSI", first}}));
                for (const char* key : {"roamCand2Rssi", "roamCand3Rssi"})
                    if (auto v = params->get(key)) cache->append(prim::dict({{"RSSI", v}}));
                roam->set("ROAM_CACHE", cache);
            }
            lqm->set("ROAM_STATE", roam);
        }
        s.simulatedLQM = lqm;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Simulated LQM Dict: %@\n", s.simulatedLQM.get());
    const char* state = s.simulateLink ? "ENABLED" : "DISABLED";
    WiFiLoggingPrint(kWiFiLogError, "Simulate Link Conditions is %s\n", state);
    systemLog().error("WiFi:[%f]: Simulate Link Conditions is %s", now(), state);
}

void WiFiDeviceSetTestParams(WiFiDevice* device, prim::Dictionary* testParams) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    if (!testParams) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null testParams\n", __func__);
        return;
    }
    auto testInterface = testParams->get<prim::String>("WiFiTestCommandInterfaceName");
    if (!testInterface || !device->bsdName || !testInterface->isEqual(*device->bsdName)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: ignore this device %@, test interface %@\n", __func__,
                         device->bsdName.get(), testInterface.get());
        return;
    }
    auto type = testParams->get("WiFiTestCommandType");
    if (!type) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null cmdNum\n", __func__);
        return;
    }
    int64_t commandType = intValue(type.get());
    testParams->remove("WiFiTestCommandType");
    if (commandType == 201) __WiFiDeviceSetSimulateLinkTestParams(device, testParams);
}

void WiFiDeviceReportMalaiseEvent(WiFiDevice* device, const prim::String* interfaceName, uint64_t failureCode) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceRef is NULL!\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Reporting Malaise Event:failureCode:%llu\n", __func__,
                     static_cast<unsigned long long>(failureCode));
    auto& slot = device->callbacks.malaiseEvent;
    if (slot) slot.function(device, const_cast<prim::String*>(interfaceName), slot.context, failureCode);
}

// ---- Command entry points --------------------------------------------------------------

namespace {

// Retains the name and the word-1 object for the record; gives both back
// when the command is not queued.
int32_t enqueueWithObject(WiFiDevice* device, uint32_t kind, const prim::String* interfaceName,
                          const prim::Value* object, uintptr_t word2, uintptr_t word3, uint64_t* commandId) {
    if (interfaceName) interfaceName->retain();
    if (object) object->retain();
    int32_t rc = __WiFiDeviceCommandEnqueue(device, kind, interfaceName, reinterpret_cast<uintptr_t>(object), word2,
                                            word3, commandId);
    if (rc != 0) {
        if (object) object->release();
        if (interfaceName) interfaceName->release();
    }
    return rc;
}

} // namespace

int32_t WiFiDeviceGasStartAsyncWithId(WiFiDevice* device, const prim::String* interfaceName,
                                      const prim::Dictionary* gasParameters, WiFiDeviceGasCallback callback,
                                      void* context, uint64_t* commandId) {
    return enqueueWithObject(device, kWiFiDeviceCommandGas, interfaceName, gasParameters,
                             reinterpret_cast<uintptr_t>(callback), reinterpret_cast<uintptr_t>(context), commandId);
}

int32_t WiFiDeviceGasStartAsync(WiFiDevice* device, const prim::String* interfaceName,
                                const prim::Dictionary* gasParameters, WiFiDeviceGasCallback callback, void* context) {
    return WiFiDeviceGasStartAsyncWithId(device, interfaceName, gasParameters, callback, context, nullptr);
}

int32_t WiFiDeviceRangingStartAsyncWithId(WiFiDevice* device, const prim::String* interfaceName,
                                          const prim::Value* rangingParameters, WiFiDeviceRangingCallback callback,
                                          void* context, uint64_t* commandId) {
    if (!device || !interfaceName) return kWiFiDeviceErrorBadArgument;
    if (!WiFiDeviceHasCapability(device, 58)) return kWiFiDeviceErrorUnsupportedCapabilities;
    return enqueueWithObject(device, kWiFiDeviceCommandStartRanging, interfaceName, rangingParameters,
                             reinterpret_cast<uintptr_t>(callback), reinterpret_cast<uintptr_t>(context), commandId);
}

int32_t WiFiDeviceRangingStartAsync(WiFiDevice* device, const prim::String* interfaceName,
                                    const prim::Value* rangingParameters, WiFiDeviceRangingCallback callback,
                                    void* context) {
    return WiFiDeviceRangingStartAsyncWithId(device, interfaceName, rangingParameters, callback, context, nullptr);
}

int32_t WiFiDeviceSetBTState(WiFiDevice* device, const prim::String* interfaceName, int32_t request, int32_t value) {
    if (interfaceName) interfaceName->retain();
    int32_t rc = __WiFiDeviceCommandEnqueue(device, kWiFiDeviceCommandSetBTState, interfaceName,
                                            static_cast<uintptr_t>(static_cast<uint32_t>(request)),
                                            static_cast<uintptr_t>(static_cast<uint32_t>(value)), 0, nullptr);
    if (rc != 0 && interfaceName) interfaceName->release();
    return rc;
}
