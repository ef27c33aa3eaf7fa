// Driver notifications that feed the soft-error service, become metric
// records (action frames), answer a query of the device, or go straight on
// to the owner or the link-quality manager.
#include <netinet/ether.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

using K = WiFiDeviceManagerCallbackKind;

WiFiDeviceManager* asManager(void* context) { return static_cast<WiFiDeviceManager*>(context); }


bool noManager(WiFiDeviceManager* dm, const char* fn) {
    if (dm) return false;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceManagerRef is NULL!\n", fn);
    return true;
}

// The first three bytes of a BSSID given as text or as bytes; false when
// there is none or it does not parse.
bool ouiOf(const prim::Value* bssid, uint8_t* oui) {
    if (auto* text = dynamic_cast<const prim::String*>(bssid)) {
        const std::string value = text->value();
        ether_addr address{};
        if (value.size() > 17 || !ether_aton_r(value.c_str(), &address)) return false;
        std::memcpy(oui, address.ether_addr_octet, 3);
        return true;
    }
    if (auto* bytes = dynamic_cast<const prim::Data*>(bssid); bytes && bytes->size() >= 3) {
        std::memcpy(oui, bytes->bytes().data(), 3);
        return true;
    }
    return false;
}

const prim::Value* networkBSSID(WiFiNetwork* network) {
    if (auto* bssid = WiFiNetworkGetProperty(network, "BSSID")) return bssid;
    auto* list = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(network, "networkKnownBSSListKey"));
    if (!list || list->empty()) return nullptr;
    auto last = list->get<prim::Dictionary>(list->size() - 1);
    return last ? last->get("BSSID").get() : nullptr;
}

} // namespace

void __WiFiDeviceManagerMalaiseEventCallback(WiFiDevice*, prim::String*, void* context, uint64_t failureCode) {
    auto* dm = asManager(context);
    if (noManager(dm, __func__)) return;
    auto code = prim::num(failureCode);
    __WiFiDeviceManagerSendSoftError(dm, __func__, 5, code.get());
}

void __WiFiDeviceManagerTxFailEventCallback(WiFiDevice*, prim::String*, void* context, prim::Value* history) {
    auto* dm = asManager(context);
    if (noManager(dm, __func__)) return;
    if (!history) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: txFailHistoryData is NULL!\n", __func__);
        return;
    }
    __WiFiDeviceManagerSendSoftError(dm, __func__, 4, history);
}

void __WiFiDeviceManagerRoamStatusEventCallback(WiFiDevice*, prim::String*, void* context) {
    auto* dm = asManager(context);
    if (noManager(dm, __func__)) return;
    __WiFiDeviceManagerSendSoftError(dm, __func__, 11, nullptr);
}

void __WiFiDeviceManagerActionFrameEventCallback(WiFiDevice*, prim::String* name, void* context, prim::Value* frame) {
    const char* fn = __func__;
    auto* dm = asManager(context);
    if (noManager(dm, fn)) return;
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, name));
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: currentNetwork is NULL!\n", fn);
        return;
    }
    auto* record = static_cast<uint8_t*>(std::calloc(1, kWiFiActionFrameStatsSize));
    if (!record) return;
    auto* d = dynamic_cast<prim::Dictionary*>(frame);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: received action frame event for network %@: %@\n", fn,
                     WiFiNetworkGetSSID(network.get()), frame);
    if (!ouiOf(networkBSSID(network.get()), record)) std::memset(record, 0, 3);
    const int32_t environment = __WiFiDeviceManagerEvaluateAPEnvironment(dm, network.get());
    std::memcpy(record + 4, &environment, 4);
    auto byteAt = [&](size_t offset, const char* key) {
        if (auto v = d ? d->getInt(key) : std::nullopt) record[offset] = static_cast<uint8_t>(*v);
    };
    byteAt(8, "CATEGORY_CODE");
    byteAt(9, "ACTION_CODE");
    byteAt(10, "DIALOG_TOKEN");
    byteAt(11, "BTM_RSP_STATUS");
    if (auto v = d ? d->getInt("DISASSOC_TIMEOUT") : std::nullopt) {
        const auto timer = static_cast<int16_t>(*v);
        std::memcpy(record + 14, &timer, 2);
    }
    byteAt(16, "VALIDITY_INTERVAL");
    byteAt(17, "BSS_TERM_DELAY");
    byteAt(18, "PREF_CANDIDATE_INCLUDED");
    byteAt(19, "ABRIDGED");
    byteAt(20, "DISASSOC_IMMINENT");
    byteAt(21, "BSS_TERM_INCLUDED");
    byteAt(22, "ESS_TERM_INCLUDED");
    WiFiMetricsManagerSubmitActionFrameEvent(record);
}

void __WiFiDeviceManagerQueryAJMetricsCallback(WiFiDevice*, prim::String*, void* context, prim::Value** metrics) {
    auto* dm = asManager(context);
    if (noManager(dm, __func__)) return;
    if (!metrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: AJMetrics is NULL!\n", __func__);
        return;
    }
    *metrics = WiFiDeviceManagerCopyAutoJoinMetrics(dm);
}

void __WiFiDeviceManagerVirtualInterfaceStateCallback(WiFiDevice*, prim::String* name, void* context, bool created) {
    if (!name) return;
    __WiFiDeviceManagerNotify<K::VirtualInterface>(asManager(context), static_cast<prim::Value*>(name), created);
}

void __WiFiDeviceManagerScanBackoffCallback(WiFiDevice*, prim::String*, prim::Value* data, void* context) {
    __WiFiDeviceManagerNotify<K::ScanBackoffReport>(asManager(context),
                                                    static_cast<prim::Value*>(dynamic_cast<prim::Dictionary*>(data)));
}

void __WiFiDeviceManagerPrimaryInterfaceCallback(WiFiDevice*, prim::String*, void* context) {
    if (auto* dm = asManager(context)) WiFiLQAMgrSetWiFiPrimaryInterface(dm->lqaManager.get());
}

void __WiFiDeviceManagerGatewayARPStateCallback(WiFiDevice*, prim::String* name, void* context, int32_t state) {
    if (auto* dm = asManager(context)) WiFiLQAMgrSetGatewayARPState(dm->lqaManager.get(), name, state);
}

