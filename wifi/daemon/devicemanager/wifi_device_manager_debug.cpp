// Commands of development and test tools: auto-join debugging (module 3),
// the test parameters (roam test, disconnect-reason injection; the device
// takes types 201 and up), the background-scan cache settings, the scan
// back-off report.
#include <cstdint>
#include <limits>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr int64_t kDebugModuleAutoJoin = 3;
constexpr uint32_t kTestRoam = 101;
constexpr uint32_t kTestDisconnectReason = 102;
constexpr uint32_t kFirstDeviceTest = 201;
constexpr int32_t kDefaultRoamLearningPeriod = 259200; // 3 days
constexpr int32_t kDefaultRoamExpiryPeriod = 2592000;  // 30 days

// A number that fits a signed 32-bit field, else nothing.
std::optional<int32_t> int32Of(const prim::Dictionary* d, std::string_view key) {
    auto* n = dynamic_cast<const prim::Number*>(d->get(key).get());
    const auto v = n ? n->exactInt64() : std::nullopt;
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(*v);
}

// A switch given as a number or a boolean.
bool isSet(const prim::Value* value) {
    if (auto* n = dynamic_cast<const prim::Number*>(value)) return n->doubleValue() != 0;
    if (auto* b = dynamic_cast<const prim::Boolean*>(value)) return b->value();
    return false;
}

void applyRoamTest(WiFiDeviceManager* dm, const prim::Dictionary* request) {
    const char* fn = "WiFiDeviceManagerSetTestParams";
    if (auto* enabled = dynamic_cast<const prim::Boolean*>(request->get("enabled").get())) {
        dm->roamTestEnabled = enabled->value() ? 1 : 0;
    } else if (!dm->roamTestEnabled) {
        return;
    }
    if (dm->roamTestEnabled) {
        if (auto v = int32Of(request, "learningPeriod")) dm->roamTestLearningPeriod = *v;
        if (auto v = int32Of(request, "expiryPeriod")) dm->roamTestExpiryPeriod = *v;
        if (auto v = int32Of(request, "envType")) dm->roamTestEnvType = *v;
        WiFiLoggingPrint(
            kWiFiLogNotice, "%s: Roam Test Parameters: enabled %d learningPeriod %d expiryPeriod %d envType %d\n", fn,
            int(dm->roamTestEnabled), dm->roamTestLearningPeriod, dm->roamTestExpiryPeriod, dm->roamTestEnvType);
    } else {
        dm->roamTestLearningPeriod = kDefaultRoamLearningPeriod;
        dm->roamTestExpiryPeriod = kDefaultRoamExpiryPeriod;
        dm->roamTestEnvType = 0;
    }
    auto* device = dm->device.get();
    auto* name = WiFiDeviceGetBSDName(device);
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    auto* known = current ? __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), current.get()) : nullptr;
    if (known) WiFiDeviceSetRoamParams(device, name, __WiFiDeviceManagerEvaluateAPEnvironment(dm, known), 0);
}

void injectDisconnectReason(WiFiDeviceManager* dm, const prim::Dictionary* request) {
    if (!dm->broadcastNetworks) {
        WiFiLoggingPrint(kWiFiLogNotice, "Known broadcast list is NULL!\n");
        return;
    }
    WiFiLoggingPrint(kWiFiLogError, "disconnectReason %@\n", request);
    auto ssid = request->get<prim::String>("SSID_STR");
    if (!ssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "ssid not specified!\n");
        return;
    }
    auto bssid = request->get("BSSID");
    if (!bssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "bssid not specified!\n");
        return;
    }
    auto reason = int32Of(request, "disconnectReason");
    if (!reason) {
        WiFiLoggingPrint(kWiFiLogNotice, "disconnectReason not specified!\n");
        return;
    }
    for (size_t i = 0; i < dm->broadcastNetworks->size(); ++i) {
        auto network = dm->broadcastNetworks->get<WiFiNetwork>(i);
        if (!network) continue;
        auto* knownSSID = WiFiNetworkGetSSID(network.get());
        WiFiLoggingPrint(kWiFiLogNotice, "Updated Network %@\n", knownSSID);
        if (!knownSSID || !knownSSID->isEqual(*ssid)) continue;
        WiFiNetworkSetBssDisconnectReason(network.get(), prim::cast<prim::String>(bssid).get(), *reason);
        __WiFiDeviceManagerPerformKnownNetworkUpdate(dm, network.get());
        return;
    }
}

} // namespace

int32_t __WiFiDeviceManagerDebugAutoJoin(WiFiDeviceManager* dm, const prim::Dictionary* request, prim::Value** result) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s manager is NULL\n", fn);
        return kWiFiDeviceErrorBadArgument;
    }
    if (!request) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s request is NULL\n", fn);
        return kWiFiDeviceErrorBadArgument;
    }
    auto* number = dynamic_cast<const prim::Number*>(request->get("DebugCommand").get());
    if (!number) return kWiFiDeviceErrorBadArgument;
    const int64_t command = number->int64Value();
    // The switches the auto-join machine reads.
    struct Switch {
        int64_t command;
        uint8_t WiFiDeviceManager::*field;
        uint8_t value;
        const char* log;
    };
    static const Switch kSwitches[] = {
        {4, &WiFiDeviceManager::periodic5GhzScanDisabled, 0, "Enabled Periodic 5Ghz Scan"},
        {5, &WiFiDeviceManager::periodic5GhzScanDisabled, 1, "Disabled Periodic 5Ghz Scan"},
        {6, &WiFiDeviceManager::ignoreGeotagsFor5GhzScan, 0, "Considering geotags for 5Ghz Scan"},
        {7, &WiFiDeviceManager::ignoreGeotagsFor5GhzScan, 1, "Not considering geotags for 5Ghz Scan"},
    };
    for (const auto& sw : kSwitches) {
        if (sw.command != command) continue;
        dm->*sw.field = sw.value;
        WiFiLoggingPrint(kWiFiLogNotice, "%s\n", sw.log);
        return 0;
    }
    switch (command) {
    case 0:
        WiFiLoggingPrint(kWiFiLogError, "Dumping Auto-Join Stats\n");
        if (result) *result = WiFiDeviceManagerCopyAutoJoinMetrics(dm);
        return 0;
    case 1:
        WiFiLoggingPrint(kWiFiLogError, "Reset Auto-Join Stats\n");
        dm->metrics = WiFiDeviceManagerMetricsContext{};
        return 0;
    default:
        WiFiLoggingPrint(kWiFiLogError, "Unknown debug command %d\n", int(command));
        return kWiFiDeviceErrorBadArgument;
    }
}

int32_t WiFiDeviceManagerDebugCommand(WiFiDeviceManager* dm, const prim::String* interfaceName,
                                      const prim::Dictionary* request, prim::Value** result) {
    auto* module = request ? dynamic_cast<const prim::Number*>(request->get("DebugModule").get()) : nullptr;
    if (module && module->exactInt64() == kDebugModuleAutoJoin)
        return __WiFiDeviceManagerDebugAutoJoin(dm, request, result);
    return WiFiDeviceDebugCommand(dm ? dm->device.get() : nullptr, interfaceName, request);
}

void __WiFiDeviceManagerRunTestCommand(WiFiDeviceManager* dm, uint32_t type, const prim::Dictionary* request) {
    if (!dm || !request) return;
    if (type == kTestRoam) applyRoamTest(dm, request);
    if (type == kTestDisconnectReason) injectDisconnectReason(dm, request);
}

void WiFiDeviceManagerSetTestParams(WiFiDeviceManager* dm, prim::Dictionary* request) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceManager\n", fn);
        return;
    }
    if (!request) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null mutableTestParams\n", fn);
        return;
    }
    auto* name = WiFiDeviceGetBSDName(dm->device.get());
    if (!name) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:Current Interface is Null!\n", fn);
        return;
    }
    auto testInterface = request->get<prim::String>("WiFiTestCommandInterfaceName");
    if (!testInterface) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:test Interface is Null!\n", fn);
        return;
    }
    if (!testInterface->isEqual(*name)) {
        // Another interface's manager takes it.
        WiFiLoggingPrint(kWiFiLogNotice, "%s: ignore this device %@, test interface %@\n", fn, name,
                         testInterface.get());
        return;
    }
    auto* number = dynamic_cast<const prim::Number*>(request->get("WiFiTestCommandType").get());
    if (!number) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null cmdNum\n", fn);
        return;
    }
    // Compared as unsigned: negative types belong to the device too.
    const auto type = static_cast<uint32_t>(number->int64Value());
    if (type >= kFirstDeviceTest) {
        WiFiDeviceSetTestParams(dm->device.get(), request);
        return;
    }
    request->remove("WiFiTestCommandType");
    __WiFiDeviceManagerRunTestCommand(dm, type, request);
}

uint8_t WiFiDeviceManagerGetBGScanCacheState(const WiFiDeviceManager* dm) {
    return dm && dm->programmedBGScanCacheState ? 1 : 0;
}

void WiFiDeviceManagerSetBGScanCacheState(WiFiDeviceManager* dm, const prim::Dictionary* settings) {
    if (!dm || !settings) return;
    auto enabled = settings->get("BGSCAN_CACHE");
    if (!enabled) return;
    dm->bgScanCacheEnabled = isSet(enabled.get());
    auto rollover = settings->get("BGSCAN_CACHE_WSB_ROLLOVER");
    if (!rollover) return;
    dm->bgScanCacheWsbRollover = isSet(rollover.get()) ? 1 : 0;
    dm->bgScanCacheChannels = nullptr;
    auto channels = settings->getArray("SCAN_CHANNELS");
    if (!channels) return;
    dm->bgScanCacheChannels = channels;
    auto supported = prim::Array::make();
    const int32_t err =
        WiFiDeviceCopySupportedChannels(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), supported.get());
    if (err == 0 && dm->bgScanCacheEnabled && !channels->empty()) {
        for (const auto& item : *channels) {
            auto* channel = dynamic_cast<const prim::Dictionary*>(item.get());
            auto wanted = channel ? channel->get("CHANNEL") : nullptr;
            bool found = false;
            for (size_t i = 0; wanted && i < supported->size() && !found; ++i) {
                auto entry = supported->get<prim::Dictionary>(i);
                auto value = entry ? entry->get("SUP_CHANNEL") : nullptr;
                found = value && value->isEqual(*wanted);
            }
            if (!found) {
                WiFiLoggingPrint(kWiFiLogNotice, "Client sent Invalid channel %s %@\n", __func__, item.get());
                return;
            }
        }
    }
    __WiFiDeviceManagerSetBackgroundScan(dm);
}

int32_t WiFiDeviceManagerSetScanBackoffReport(WiFiDeviceManager* dm, int32_t state) {
    if (!dm) return 0;
    return WiFiDeviceSetScanBackoffReport(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), state);
}
